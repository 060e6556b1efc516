// Reading hash-table databases (the format of yvdb/yvdb-format.h) in
// place. Internal to the I/O library: the settings and
// resource facilities use it; it is not installed.
//
// The data is never trusted. Opening checks the header, the root block and
// the chain of last items down to the end of the data: chunks follow each
// other in item order, so a file cut anywhere fails to open ("NAME: not a
// valid database") instead of reading as a smaller database, at a cost
// that does not grow with the file. check() then tests every table block,
// bucket entry, parent index, key and payload pointer of the whole tree;
// callers run it once before they trust a table as a whole (the settings
// source on opening, the resource facility before its first answer). What
// neither follows (parent chains, child-list entries, the values' own
// framing) is checked where it is used, and nothing is ever read outside
// the data.
//
// A lookup hashes the key, scans its bucket and compares the candidate's
// key along its parent chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yexa.h>

namespace yvdb {

// One hash table of a database. Copies are cheap and share the bytes
// through a YBytes reference, which also keeps a file mapping alive; values
// read from a table keep those bytes alive in the same way.
class Table {
 public:
  Table() = default;  // a table without items
  Table(const Table& other);
  Table(Table&& other) noexcept;
  Table& operator=(Table other) noexcept;
  ~Table();

  // Opens the root table. `name` names the data in error messages
  // ("database" when NULL). From a file: mapped read-only.
  static bool open_file(const char* filename, Table* out, YError** error);
  // From bytes: takes a reference.
  static bool open_bytes(YBytes* bytes, const char* name, Table* out, YError** error);
  // From memory that outlives every Table and value made from it (such as
  // data compiled into a program); nothing is copied.
  static bool open_static(const void* data, size_t size, const char* name, Table* out,
                          YError** error);

  // Whether every block, bucket entry, parent index, key and payload
  // pointer reachable from this table lies inside the data. Linear in the
  // number of items.
  bool check() const;

  // Whether the stored values are in the host's byte order reversed; such
  // values are swapped when read.
  bool byteswapped() const { return swap_values_; }

  // Items by index, 0 .. n_items() - 1.
  uint32_t n_items() const { return n_items_; }
  // The index of the item with this full key.
  std::optional<uint32_t> lookup(std::string_view key) const;
  // The full key of an item; false when its parent chain is damaged.
  bool item_key(uint32_t index, std::string* key) const;
  // 'v', 'L', 'H', or 0 for no payload (and for an index out of range).
  char item_type(uint32_t index) const;
  // The 'v' payload, unboxed, as a new reference; NULL when there is none
  // or it is damaged.
  YVariant* item_value(uint32_t index) const;
  // The 'v' payload in place, without making a value: the boxed value's
  // own bytes (in the stored byte order, see byteswapped()) and its type
  // string. False when there is none or its framing is broken; the type
  // string is not checked here.
  struct ValueBytes {
    const unsigned char* data;
    size_t size;
    std::string_view type;
  };
  bool item_value_bytes(uint32_t index, ValueBytes* out) const;
  // What a caller that looks many keys up in a checked table keeps beside
  // it (made once, by make_index(); 8 bytes an item, 4 a bucket, and the
  // parents' keys): the stored hash and key offset of every item in index
  // order, so that candidates are tested without reading their records,
  // and a match's key and payload are fetched along with its record
  // instead of after it; a one-word filter of each bucket's hashes, so
  // that most misses are answered from that word alone, one read of a
  // small array instead of the bucket array's and the hashes' one after
  // the other; and the full key of every item that is a parent, so that a
  // candidate's key is compared in two pieces instead of along its chain.
  class Index {
   public:
    // The full key of parent item `index`; null for one not listed (its
    // chain is then followed).
    const std::string* parent_key(uint32_t index) const;

   private:
    friend class Table;
    struct Lead {
      uint32_t hash;
      uint32_t key_start;  // unchecked: only ever prefetched
    };
    // Every entry is written when the index is made: no zero-filling first.
    std::unique_ptr<Lead[]> leads_;
    uint32_t n_leads_ = 0;
    // A word a bucket: bit hash_filter_bit(h) set for the hash h of each
    // item whose bucket is that hash's. Small (4 bytes a bucket), so that
    // the words of a large table stay in the processor's cache between the
    // misses that read them.
    std::vector<uint32_t> filters_;
    // A bucket's first item, as the bucket array gives it, and that item's
    // key offset (unchecked: only ever prefetched), with one more entry
    // whose first item is n_items(): a hit fetches its bucket's range and
    // its first candidate's key along with the filter, instead of the
    // bucket array, then the leads, then the key one after the other.
    struct Head {
      uint32_t first;
      uint32_t key_start;
    };
    std::unique_ptr<Head[]> heads_;
    uint32_t n_buckets_ = 0;       // 0 for a table without buckets
    uint64_t bucket_divisor_ = 0;  // for the bucket of a hash without a division
    // Open addressing on the parent index, a power of two at most half
    // full; `keys_` holds the keys, each slot one of them.
    struct Slot {
      uint32_t item;
      uint32_t key;  // into keys_, plus one; 0 for an empty slot
    };
    std::vector<Slot> slots_;
    std::vector<std::string> keys_;
  };
  Index make_index() const;

  // lookup() and item_value_bytes() in one, for a value of a known type:
  // `none` when there is no item with this key or it has no 'v' payload,
  // `broken` when the payload's framing is broken or its type is another.
  enum class Find { found, none, broken };
  Find find_value(std::string_view key, std::string_view type, ValueBytes* out,
                  const Index* index = nullptr) const;
  // The bytes that hold the database; values and windows may refer to them.
  YBytes* bytes() const { return bytes_; }
  // The 'H' payload.
  bool item_table(uint32_t index, Table* out) const;
  // The 'L' payload: child indexes, each checked to be in range.
  bool item_children(uint32_t index, std::vector<uint32_t>* children) const;

  // The same by full key.
  bool has(std::string_view key) const { return lookup(key).has_value(); }
  YVariant* get_value(std::string_view key) const;
  bool get_table(std::string_view key, Table* out) const;
  // The children listed by the 'L' payload of `key`, as their keys relative
  // to `key` (for the item "" of a table: the table's top-level names), in
  // stored order. False when `key` has no list or a child's key does not
  // extend `key`.
  bool list(std::string_view key, std::vector<std::string>* names) const;
  // The full key of every item whose parent chain is sound, in index order.
  std::vector<std::string> names() const;

 private:
  struct Record;
  static bool open_mapped(YBytes* bytes, const char* name, int fd, Table* out, YError** error);
  bool open_root(const char* name, int fd, YError** error);
  bool set_block(uint32_t start, uint32_t end);
  bool tail_fits(int fd) const;
  std::optional<uint32_t> find(std::string_view key, const Index* index = nullptr) const;
  std::optional<uint32_t> find_indexed(std::string_view key, uint32_t hash,
                                       const Index& index) const;
  void index_buckets(Index* index) const;
  bool check_items(std::vector<std::pair<uint32_t, uint32_t>>* nested) const;
  static void record_decode(const unsigned char* at, Record* out);
  bool record(uint32_t index, Record* out) const;
  bool record_from(int fd, uint32_t index, Record* out) const;
  bool value_bytes(const Record& r, ValueBytes* out) const;
  bool payload(const Record& r, uint32_t* start, uint32_t* end) const;
  bool key_matches(uint32_t index, std::string_view key, const Index* known = nullptr) const;
  uint32_t read_u32(size_t offset) const;

  YBytes* bytes_ = nullptr;
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
  bool swap_values_ = false;
  size_t buckets_ = 0;  // offset of the bucket array
  uint32_t n_buckets_ = 0;
  size_t items_ = 0;  // offset of the hash items
  uint32_t n_items_ = 0;
};

// The key hash of the format (see yvdb-builder.h).
uint32_t key_hash(std::string_view key);

}  // namespace yvdb
