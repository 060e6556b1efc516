// The hash-table database writer: in-memory tables, then one pass that lays
// the file out chunk by chunk and writes it atomically.
#define Y_LOG_DOMAIN "Yexa-YIO"

#include "yvdb-builder.h"
#include "yrefcount-private.h"
#include "yvdb-format.h"

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>
#include <algorithm>
#include <vector>

#include <yexa.h>

#include <unistd.h>

struct _YvdbDeferredValue {
  std::string type;
  std::string head, tail;
  ysize size;
  YvdbValueWriter write;
  ypointer user_data;
  YDestroyNotify destroy;
  ~_YvdbDeferredValue() {
    if (destroy) destroy(user_data);
  }
};

// The boxed form of a value given as bytes ("v": the value's bytes, a zero
// byte, its type string), followed in the same block by a 0 that ends the
// type string.
// The bytes are the caller's (yvdb_item_set_serialised_static) or follow
// the record in its block.
struct _YvdbBoxedValue {
  const yuchar* data;
  ysize child_size;  // the value's bytes
  ysize size;        // the whole boxed form
  const yuchar* bytes() const { return data; }
  const ychar* type() const { return reinterpret_cast<const ychar*>(data + child_size + 1); }
};

struct _YvdbTableSource {
  YvdbTableMaker make;
  ypointer user_data;
};

struct _YvdbTable {
  y::RefCount ref_count;
  // The items, their keys and the values given as bytes: made in the
  // table's own blocks and released with the table, not one by one.
  static constexpr size_t kFirstBlock = 512;
  explicit _YvdbTable(size_t first_block = kFirstBlock) : arena(first_block) {}
  std::pmr::monotonic_buffer_resource arena;
  // Items in insertion order: enumeration is deterministic, so two runs over
  // the same input write the same bytes.
  std::vector<YvdbItem*> items;
  // Open addressing over the items' own hashes: one probe array, no node
  // per key, and growing never rehashes a string.
  struct Slot {
    yuint32 hash;
    YvdbItem* item;
  };
  std::vector<Slot> slots;  // size a power of two, at most half full
  bool being_written = false;

  static yuint32 mix(yuint32 h) {  // djb_hash alone clusters badly for similar keys
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    return h ^ (h >> 16);
  }

  // The slot holding `key`, or the empty slot where it belongs.
  Slot* find_slot(const ychar* key, ysize length, yuint32 hash) {
    if (slots.empty()) return nullptr;
    ysize mask = slots.size() - 1;
    for (ysize i = mix(hash) & mask;; i = (i + 1) & mask) {
      Slot& s = slots[i];
      if (!s.item) return &s;
      if (s.hash == hash && s.item->key_length == length &&
          std::memcmp(s.item->key, key, length) == 0)
        return &s;
    }
  }

  // Room for n items in all, made at once.
  void reserve(ysize n) {
    items.reserve(n);
    ysize size = 16;
    while (size < 2 * n) size *= 2;
    if (size > slots.size()) rehash(size);
  }

  void rehash(ysize size) {
    std::vector<Slot> old(size);
    old.swap(slots);
    ysize mask = slots.size() - 1;
    for (const Slot& s : old) {
      if (!s.item) continue;
      ysize i = mix(s.hash) & mask;
      while (slots[i].item) i = (i + 1) & mask;
      slots[i] = s;
    }
  }

  void add(YvdbItem* item) {
    if (2 * (items.size() + 1) > slots.size()) rehash(std::max<ysize>(16, 2 * slots.size()));
    *find_slot(item->key, item->key_length, item->hash_value) = {item->hash_value, item};
    // Most tables hold a handful of items: room for them at once.
    if (items.empty()) items.reserve(16);
    items.push_back(item);
  }
};

namespace {

namespace fmt = yvdb::format;

bool host_is_big_endian() {
  return std::endian::native == std::endian::big;
}

yuint32 to_le32(yuint32 v) {
  return host_is_big_endian() ? __builtin_bswap32(v) : v;
}

void put_u32(yuchar* at, yuint32 v) {
  fmt::store_u32(at, v);
}

void put_u16(yuchar* at, yuint16 v) {
  fmt::store_u16(at, v);
}

std::string_view item_key(const YvdbItem* item) {
  return {item->key, item->key_length};
}

// Byte-wise comparison as unsigned bytes (std::string_view compares chars
// through char_traits<char>, which already compares as unsigned char).
int compare_keys(const YvdbItem* a, const YvdbItem* b) {
  return item_key(a).compare(item_key(b));
}

// Releases what the item holds; its memory goes back with the table's blocks.
void item_release(YvdbItem* item) {
  if (item->value) y_variant_unref(item->value);
  delete item->deferred;
  yvdb_hash_table_unref(item->table);
}

// Stable merge sort of a child list: used once per list that was linked
// out of order, so that linking stays O(1) and writing O(n log n).
YvdbItem* merge_sorted(YvdbItem* a, YvdbItem* b) {
  YvdbItem head{};
  YvdbItem* tail = &head;
  while (a && b) {
    if (compare_keys(b, a) < 0) {
      tail->sibling = b;
      b = b->sibling;
    } else {
      tail->sibling = a;
      a = a->sibling;
    }
    tail = tail->sibling;
  }
  tail->sibling = a ? a : b;
  return head.sibling;
}

YvdbItem* sort_list(YvdbItem* list, ysize length) {
  if (length < 2) return list;
  ysize half = length / 2;
  YvdbItem* cut = list;
  for (ysize i = 1; i < half; i++) cut = cut->sibling;
  YvdbItem* second = cut->sibling;
  cut->sibling = nullptr;
  return merge_sorted(sort_list(list, half), sort_list(second, length - half));
}

void item_sort_children(YvdbItem* item) {
  if (!item->children_unsorted) return;
  ysize n = 0;
  for (YvdbItem* c = item->child; c; c = c->sibling) n++;
  item->child = sort_list(item->child, n);
  YvdbItem* last = item->child;
  while (last && last->sibling) last = last->sibling;
  item->last_child = last;
  item->children_unsorted = FALSE;
}

// ---------------------------------------------------------------- writing
//
// The file is laid out in one walk of the tree, each chunk written straight
// into its place in one growing buffer, whose end is the file's end: the
// buffer is written out as it stands. Places in the buffer are kept as
// positions, not addresses, since growing may move it.

// The bucket layout of one table while it is written. The items are held
// in index order as well as in chains, so that the passes over them read
// memory independently instead of one dependent load after another.
struct HashTable {
  std::vector<yuint32> buckets;  // index of each bucket's first item
  std::vector<YvdbItem*> items;  // the items in index order
  yuint32 n_buckets = 0;
  // Each item's bucket, each bucket's next free index, and each item's
  // index, in one block.
  std::vector<yuint32> scratch;
};

// Puts each item in bucket hash_value % n and numbers the items bucket by
// bucket (a counting sort; within a bucket, in enumeration order). Links
// each bucket's chain through `next` and sets `assigned_index`.
void hash_table_fill(HashTable* ht, YvdbTable* table) {
  yuint32 n = yuint32(table->items.size());
  ht->n_buckets = n;
  ht->buckets.assign(n, 0);
  ht->items.resize(n);
  ht->scratch.resize(3 * ysize(n));
  yuint32* bucket_of = ht->scratch.data();
  yuint32* fill = bucket_of + n;
  yuint32* index_of = fill + n;
  for (yuint32 k = 0; k < n; k++) {
    bucket_of[k] = table->items[k]->hash_value % n;
    ht->buckets[bucket_of[k]]++;
  }
  yuint32 start = 0;
  for (yuint32& b : ht->buckets) start += std::exchange(b, start);
  std::copy(ht->buckets.begin(), ht->buckets.end(), fill);
  // Both passes go over the items in insertion order, the order they lie
  // in memory, rather than in index order.
  for (yuint32 k = 0; k < n; k++) {
    yuint32 i = index_of[k] = fill[bucket_of[k]]++;
    ht->items[i] = table->items[k];
  }
  for (yuint32 k = 0; k < n; k++) {
    YvdbItem* item = table->items[k];
    yuint32 i = index_of[k];
    item->assigned_index = to_le32(i);
    bool last_in_bucket = fill[bucket_of[k]] == i + 1;
    item->next = last_in_bucket ? nullptr : ht->items[i + 1];
  }
}

// A place in the buffer; kNowhere for none (no pointer to fill in, or a
// chunk that could not be laid out).
using Place = yuint64;
constexpr Place kNowhere = ~Place(0);

struct FileBuilder {
  yuint64 offset = 0;  // end of the chunks laid out so far, in the file
  yboolean byteswap = FALSE;
  // The file without the bytes of deferred values: `used` bytes of
  // `capacity`. Nothing more is laid out once `failure` is set.
  yuchar* out = nullptr;
  yuint64 used = 0;
  yuint64 capacity = 0;
  std::string failure;  // first reason the tree cannot be written, if any
  YFileError failure_code = Y_FILE_ERROR_INVAL;
  // The bytes of deferred values laid out so far: they have no place in the
  // buffer, which holds the file without them.
  yuint64 skipped = 0;
  // The deferred values, in file order, with the file offset of their bytes.
  std::vector<std::pair<yuint64, const YvdbDeferredValue*>> deferred;
  // The bucket layouts of the tables being written, one per level of
  // nesting: a table's buffers serve every later table at its level.
  std::vector<std::unique_ptr<HashTable>> levels;
  ysize depth = 0;

  ~FileBuilder() { std::free(out); }

  bool failed() const { return !failure.empty(); }
  void fail(std::string reason) {
    if (!failed()) failure = std::move(reason);
  }
  // The bytes at a place; null for kNowhere or after a failure, so that
  // writes to it can be skipped.
  yuchar* at(Place place) const { return place == kNowhere || failed() ? nullptr : out + place; }
};

void file_builder_put_u32(FileBuilder* fb, Place place, yuint32 v) {
  if (yuchar* p = fb->at(place)) put_u32(p, v);
}

// Rounds the offset up and lays out a chunk of `size` bytes there: zeroes
// the gap before it, stores its pointer at `pointer` (8 bytes, may be
// kNowhere) and returns the chunk's place, which the caller fills. Of the
// chunk's bytes, `in_file_only` take no room in the buffer (a deferred
// value's own bytes, written straight to the file).
Place file_builder_allocate(FileBuilder* fb, ysize alignment, ysize size, Place pointer,
                            ysize in_file_only = 0) {
  const yuint64 start = (fb->offset + alignment - 1) & ~yuint64(alignment - 1);
  const yuint64 end = start + size;
  // Offsets are 32-bit: a larger file cannot say where its chunks are.
  if (end > 0xFFFFFFFFu) fb->fail("database larger than 4 GiB");
  if (fb->failed()) return kNowhere;
  const yuint64 used = end - fb->skipped - in_file_only;
  if (used > fb->capacity) {
    // Doubling: a large buffer grows by remapping, without a copy.
    const yuint64 capacity = std::max<yuint64>({used, 2 * fb->capacity, 64 * 1024});
    auto* grown = static_cast<yuchar*>(std::realloc(fb->out, capacity));
    if (!grown) {
      fb->fail("not enough memory to lay out " + std::to_string(end) + " bytes");
      fb->failure_code = Y_FILE_ERROR_NOMEM;
      return kNowhere;
    }
    fb->out = grown;
    fb->capacity = capacity;
  }
  const Place place = start - fb->skipped;
  std::memset(fb->out + fb->used, 0, place - fb->used);
  fb->used = used;
  fb->skipped += in_file_only;
  file_builder_put_u32(fb, pointer == kNowhere ? kNowhere : pointer + fmt::kPointerStart,
                       yuint32(start));
  file_builder_put_u32(fb, pointer == kNowhere ? kNowhere : pointer + fmt::kPointerEnd,
                       yuint32(end));
  fb->offset = end;
  return place;
}

// The serialised bytes of `value` boxed in a variant ("v"), without making
// the boxed value: a value in normal form boxes as its own bytes, a zero
// byte and its type string. Anything else (bytes that were not checked, a
// value without bytes of its own) takes the general path.
class BoxedValue {
 public:
  BoxedValue(YVariant* value, yboolean byteswap)
      : child_(byteswap ? y_variant_byteswap(value) : y_variant_ref(value)) {
    if (y_variant_is_normal_form(child_) && y_variant_get_data(child_)) {
      type_ = y_variant_get_type_string(child_);
      child_size_ = y_variant_get_size(child_);
      size_ = child_size_ + 1 + std::strlen(type_);
    } else {
      YVariant* boxed = y_variant_ref_sink(y_variant_new_variant(child_));
      whole_ = y_variant_get_normal_form(boxed);
      y_variant_unref(boxed);
      size_ = y_variant_get_size(whole_);
    }
  }
  ~BoxedValue() {
    if (whole_) y_variant_unref(whole_);
    y_variant_unref(child_);
  }
  BoxedValue(const BoxedValue&) = delete;
  BoxedValue& operator=(const BoxedValue&) = delete;

  ysize size() const { return size_; }

  // Writes size() bytes.
  void store(yuchar* out) const {
    if (whole_) {
      y_variant_store(whole_, out);
      return;
    }
    std::memcpy(out, y_variant_get_data(child_), child_size_);
    out[child_size_] = 0;
    std::memcpy(out + child_size_ + 1, type_, size_ - child_size_ - 1);
  }

 private:
  YVariant* child_;
  YVariant* whole_ = nullptr;  // the boxed value in normal form, on the general path
  const ychar* type_ = nullptr;
  ysize child_size_ = 0;
  ysize size_ = 0;
};

void file_builder_add_value(FileBuilder* fb, YVariant* value, Place pointer) {
  BoxedValue boxed(value, fb->byteswap);
  if (yuchar* data = fb->at(file_builder_allocate(fb, fmt::kAlignValue, boxed.size(), pointer)))
    boxed.store(data);
}

// Lays out a value given as bytes, boxed. Bytes in the host's order go in
// as they are; for the other order, the value is made from them and swapped.
void file_builder_add_boxed(FileBuilder* fb, YvdbBoxedValue* boxed, Place pointer) {
  if (fb->byteswap) {
    YVariant* value = y_variant_ref_sink(y_variant_new_from_data(
        Y_VARIANT_TYPE(boxed->type()), boxed->bytes(), boxed->child_size, TRUE, nullptr, nullptr));
    file_builder_add_value(fb, value, pointer);
    y_variant_unref(value);
    return;
  }
  if (yuchar* data = fb->at(file_builder_allocate(fb, fmt::kAlignValue, boxed->size, pointer)))
    std::memcpy(data, boxed->bytes(), boxed->size);
}

// Lays out a deferred value's box: the value's bytes (left for its writer),
// a zero byte and the type string. In the buffer the chunk is its head and,
// right after it, its tail.
void file_builder_add_deferred(FileBuilder* fb, const YvdbDeferredValue* value, Place pointer) {
  ysize head = value->head.size(), tail = value->tail.size() + 1 + value->type.size();
  // The value's bytes are not in the buffer: the tail comes right after the
  // head there.
  const Place place = file_builder_allocate(fb, 8, head + value->size + tail, pointer, value->size);
  const yuint64 start = fb->offset - value->size - tail;
  yuchar* data = fb->at(place);
  if (!data) return;
  std::memcpy(data, value->head.data(), head);
  yuchar* after = data + head;
  std::memcpy(after, value->tail.data(), value->tail.size());
  after[value->tail.size()] = 0;
  std::memcpy(after + value->tail.size() + 1, value->type.data(), value->type.size());
  fb->deferred.emplace_back(start, value);
}

// Stores key bytes unaligned; sets key_start and key_size of the record.
void file_builder_add_string(FileBuilder* fb, std::string_view key, Place record) {
  if (key.size() > fmt::kMaxKeySize)
    fb->fail("key too long for the database format (" + std::to_string(key.size()) + " bytes)");
  file_builder_put_u32(fb, record == kNowhere ? kNowhere : record + fmt::kItemKeyStart,
                       yuint32(fb->offset));
  if (yuchar* r = fb->at(record)) put_u16(r + fmt::kItemKeySize, yuint16(key.size()));
  yuchar* data = fb->at(file_builder_allocate(fb, fmt::kAlignKey, key.size(), kNowhere));
  if (data && !key.empty()) std::memcpy(data, key.data(), key.size());
}

// Lays out a hash-table block with its header; returns its place, where
// the bucket array starts kBlockHeaderSize + 4 * n_bloom_words bytes in and
// the items 4 * n_buckets bytes after that.
Place file_builder_allocate_for_hash(FileBuilder* fb, yuint32 n_buckets, yuint32 n_items,
                                     yuint32 bloom_shift, yuint32 n_bloom_words, Place pointer) {
  y_assert(n_bloom_words <= fmt::kBloomWordsMask);
  ysize size = fmt::kBlockHeaderSize + 4 * ysize(n_bloom_words) + 4 * ysize(n_buckets) +
               fmt::kItemSize * ysize(n_items);
  const Place place = file_builder_allocate(fb, fmt::kAlignBlock, size, pointer);
  yuchar* block = fb->at(place);
  if (!block) return kNowhere;
  put_u32(block + fmt::kBlockBloom, (bloom_shift << fmt::kBloomShiftBit) | n_bloom_words);
  put_u32(block + fmt::kBlockBuckets, n_buckets);
  std::memset(block + fmt::kBlockHeaderSize, 0, 4 * ysize(n_bloom_words));
  return place;
}

void file_builder_add_hash(FileBuilder* fb, YvdbTable* table, Place pointer);

void file_builder_add_children(FileBuilder* fb, YvdbItem* item, Place record) {
  item_sort_children(item);
  ysize n = 0;
  for (YvdbItem* c = item->child; c; c = c->sibling) n++;
  yuchar* list = fb->at(file_builder_allocate(
      fb, fmt::kAlignList, 4 * n, record == kNowhere ? kNowhere : record + fmt::kItemValue));
  if (!list) return;
  ysize copied = 0;
  for (YvdbItem* c = item->child; c; c = c->sibling, copied++)
    std::memcpy(list + 4 * copied, &c->assigned_index, 4);
  y_assert(copied == n);
  if (yuchar* r = fb->at(record)) r[fmt::kItemType] = fmt::kTypeList;
}

void file_builder_set_type(FileBuilder* fb, Place record, yuchar type) {
  if (yuchar* r = fb->at(record)) r[fmt::kItemType] = type;
}

// Writes the item's record and lays out its key and payload.
void file_builder_add_item(FileBuilder* fb, YvdbItem* item, Place record) {
  if (yuchar* r = fb->at(record)) {
    put_u32(r + fmt::kItemHash, item->hash_value);
    if (item->parent)
      std::memcpy(r + fmt::kItemParent, &item->parent->assigned_index, 4);
    else
      put_u32(r + fmt::kItemParent, fmt::kNoParent);
    r[fmt::kItemUnused] = 0;
  }
  std::string_view key = item_key(item);
  if (item->parent) key.remove_prefix(item->parent->key_length);
  file_builder_add_string(fb, key, record);
  const Place payload = record == kNowhere ? kNowhere : record + fmt::kItemValue;
  if (item->value) {
    file_builder_set_type(fb, record, fmt::kTypeValue);
    file_builder_add_value(fb, item->value, payload);
  } else if (item->deferred) {
    file_builder_set_type(fb, record, fmt::kTypeValue);
    file_builder_add_deferred(fb, item->deferred, payload);
  } else if (item->boxed) {
    file_builder_set_type(fb, record, fmt::kTypeValue);
    file_builder_add_boxed(fb, item->boxed, payload);
  } else if (item->child) {
    file_builder_add_children(fb, item, record);
  } else if (item->table) {
    file_builder_set_type(fb, record, fmt::kTypeTable);
    file_builder_add_hash(fb, item->table, payload);
  } else if (item->source) {
    file_builder_set_type(fb, record, fmt::kTypeTable);
    YvdbTable* made = item->source->make(item->source->user_data);
    file_builder_add_hash(fb, made, payload);
    yvdb_hash_table_unref(made);
  } else {
    file_builder_set_type(fb, record, fmt::kTypeNone);
    if (yuchar* p = fb->at(payload)) std::memset(p, 0, fmt::kPointerSize);
  }
}

void file_builder_add_hash(FileBuilder* fb, YvdbTable* table, Place pointer) {
  if (table->being_written) {
    // A table nested inside itself would never end.
    fb->fail("a table contains itself");
    return;
  }
  if (fb->failed()) return;
  table->being_written = true;
  yuint32 n = yuint32(table->items.size());
  if (fb->depth == fb->levels.size()) fb->levels.push_back(std::make_unique<HashTable>());
  HashTable& ht = *fb->levels[fb->depth++];
  hash_table_fill(&ht, table);

  const Place block = file_builder_allocate_for_hash(fb, n, n, fmt::kBloomShift, 0, pointer);
  const Place buckets = block == kNowhere ? kNowhere : block + fmt::kBlockHeaderSize;
  if (yuchar* b = fb->at(buckets))
    for (yuint32 i = 0; i < n; i++) put_u32(b + 4 * ysize(i), ht.buckets[i]);
  for (yuint32 i = 0; i < n; i++) {
    if (i + 8 < n) __builtin_prefetch(ht.items[i + 8]);
    YvdbItem* item = ht.items[i];
    y_assert(item->assigned_index == to_le32(i));
    const Place record =
        buckets == kNowhere ? kNowhere : buckets + 4 * ysize(n) + fmt::kItemSize * ysize(i);
    file_builder_add_item(fb, item, record);
  }
  fb->depth--;
  table->being_written = false;
}

// Lays out the header and every chunk.
void file_builder_fill(FileBuilder* fb, YvdbTable* table) {
  yuchar* header = fb->at(file_builder_allocate(fb, 1, fmt::kHeaderSize, kNowhere));
  const bool big = fb->byteswap != host_is_big_endian();
  std::memcpy(header + fmt::kHeaderSignature, big ? fmt::kSignatureBig : fmt::kSignatureLittle,
              fmt::kSignatureSize);
  put_u32(header + fmt::kHeaderVersion, 0);
  put_u32(header + fmt::kHeaderOptions, 0);
  file_builder_add_hash(fb, table, fmt::kHeaderRoot);
}

bool item_is_bare(const YvdbItem* item) {
  return !item->value && !item->deferred && !item->boxed && !item->table && !item->source &&
         !item->child;
}

// An item takes one payload, and none once it has children: `setter` names
// the call refused in the warning.
bool item_takes_payload(const YvdbItem* item, const char* setter) {
  if (item_is_bare(item)) return true;
  y_warning("%s: the item '%s' already has a payload or children", setter, item->key);
  return false;
}

int write_bytes(int fd, const yuchar* data, yuint64 length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data += n;
    length -= yuint64(n);
  }
  return 0;
}

}  // namespace

struct _YvdbSink {
  static constexpr ysize kCapacity = 1 << 20;
  int fd;
  std::unique_ptr<yuchar[]> buffer{new yuchar[kCapacity]};
  ysize used = 0;
  yuint64 committed = 0;  // bytes of the file so far

  bool flush(YError** error) {
    if (int e = write_bytes(fd, buffer.get(), used)) {
      y_set_error(error, Y_FILE_ERROR, y_file_error_from_errno(e), "write() failed: %s",
                  y_strerror(e));
      return false;
    }
    used = 0;
    return true;
  }
  bool append(const yuchar* data, yuint64 length, YError** error) {
    while (length > 0) {
      ysize room = 0;
      yuchar* space = yvdb_sink_get_space(this, &room, error);
      if (!space) return false;
      ysize n = ysize(std::min<yuint64>(room, length));
      std::memcpy(space, data, n);
      yvdb_sink_commit(this, n);
      data += n;
      length -= n;
    }
    return true;
  }
};

yuchar* yvdb_sink_get_space(YvdbSink* sink, ysize* size, YError** error) {
  y_return_val_if_fail(sink != nullptr && size != nullptr, nullptr);
  if (sink->used == YvdbSink::kCapacity && !sink->flush(error)) return nullptr;
  *size = YvdbSink::kCapacity - sink->used;
  return sink->buffer.get() + sink->used;
}

void yvdb_sink_commit(YvdbSink* sink, ysize n) {
  y_return_if_fail(sink != nullptr && n <= YvdbSink::kCapacity - sink->used);
  sink->used += n;
  sink->committed += n;
}

namespace {

// Streams a filled file: the buffer's bytes, with each deferred value's
// writer run at its place.
struct StreamedFile {
  const FileBuilder* fb;
};

yboolean streamed_file_write(yint fd, ypointer user_data, YError** error) {
  const FileBuilder* fb = static_cast<StreamedFile*>(user_data)->fb;
  YvdbSink sink{fd};
  const yuchar* from = fb->out;  // the buffer's bytes at the sink's offset
  auto append_upto = [&](yuint64 end) {
    yuint64 n = end - sink.committed;
    if (!sink.append(from, n, error)) return false;
    from += n;
    return true;
  };
  for (const auto& [start, value] : fb->deferred) {
    if (!append_upto(start)) return FALSE;
    if (!value->write(&sink, value->user_data, error)) return FALSE;
    // A writer that placed more or less than it announced would shift every
    // later offset: the file would lie about its own layout.
    if (sink.committed != start + value->size) {
      y_set_error(error, Y_FILE_ERROR, Y_FILE_ERROR_FAILED,
                  "a value of %zu bytes was written with %llu bytes", value->size,
                  (unsigned long long)(sink.committed - start));
      return FALSE;
    }
  }
  return append_upto(fb->offset) && sink.flush(error);
}

}  // namespace

yuint32 djb_hash(const ychar* key) {
  return fmt::key_hash_blocks(key);
}

YvdbTable* yvdb_hash_table_new(YvdbTable* parent, const ychar* name_in_parent) {
  y_return_val_if_fail(parent == nullptr || name_in_parent != nullptr, nullptr);
  YvdbTable* table = new YvdbTable;
  if (parent) yvdb_item_set_hash_table(yvdb_hash_table_insert(parent, name_in_parent), table);
  return table;
}

YvdbTable* yvdb_hash_table_new_sized(YvdbTable* parent, const ychar* name_in_parent, yuint n_items,
                                     ysize key_bytes) {
  y_return_val_if_fail(parent == nullptr || name_in_parent != nullptr, nullptr);
  // Each item takes its record, its key and the key's zero, plus a little
  // for the value records that the table keeps beside them.
  const ysize per_item = sizeof(YvdbItem) + 1 + sizeof(YvdbBoxedValue) + alignof(YvdbItem);
  YvdbTable* table = new YvdbTable(std::max<ysize>(64, n_items * per_item + key_bytes));
  table->reserve(n_items);
  if (parent) yvdb_item_set_hash_table(yvdb_hash_table_insert(parent, name_in_parent), table);
  return table;
}

YvdbTable* yvdb_hash_table_ref(YvdbTable* table) {
  y_return_val_if_fail(table != nullptr, nullptr);
  table->ref_count.ref();
  return table;
}

void yvdb_hash_table_unref(YvdbTable* table) {
  if (!table || !table->ref_count.unref()) return;
  for (YvdbItem* item : table->items) item_release(item);
  delete table;
}

YvdbItem* yvdb_hash_table_insert(YvdbTable* table, const ychar* key) {
  y_return_val_if_fail(table != nullptr, nullptr);
  y_return_val_if_fail(key != nullptr, nullptr);
  ysize length = std::strlen(key);
  yuint32 hash = djb_hash(key);
  _YvdbTable::Slot* found = table->find_slot(key, length, hash);
  if (found && found->item) {
    y_warning("yvdb_hash_table_insert: the key '%s' is already in the table", key);
    return found->item;
  }
  // The key lives in the item's own block, right after the item.
  void* block = table->arena.allocate(sizeof(YvdbItem) + length + 1, alignof(YvdbItem));
  auto* item = static_cast<YvdbItem*>(std::memset(block, 0, sizeof(YvdbItem)));
  item->key = reinterpret_cast<ychar*>(item + 1);
  std::memcpy(item->key, key, length + 1);
  item->key_length = length;
  item->hash_value = hash;
  item->owner = table;
  table->add(item);
  return item;
}

void yvdb_hash_table_insert_string(YvdbTable* table, const ychar* key, const ychar* string) {
  y_return_if_fail(table != nullptr);
  y_return_if_fail(key != nullptr && string != nullptr);
  YvdbItem* item = yvdb_hash_table_insert(table, key);
  if (item) yvdb_item_set_value(item, y_variant_new_string(string));
}

YvdbItem* yvdb_hash_table_lookup(YvdbTable* table, const ychar* key) {
  y_return_val_if_fail(table != nullptr && key != nullptr, nullptr);
  _YvdbTable::Slot* found = table->find_slot(key, std::strlen(key), djb_hash(key));
  return found ? found->item : nullptr;
}

yuint yvdb_hash_table_size(YvdbTable* table) {
  y_return_val_if_fail(table != nullptr, 0);
  return yuint(table->items.size());
}

void yvdb_item_set_value(YvdbItem* item, YVariant* value) {
  y_return_if_fail(item != nullptr && value != nullptr);
  if (!item_takes_payload(item, "yvdb_item_set_value")) {
    // The caller handed the value over: a floating one must not leak.
    if (y_variant_is_floating(value)) y_variant_unref(y_variant_ref_sink(value));
    return;
  }
  item->value = y_variant_ref_sink(value);
}

void yvdb_item_set_serialised(YvdbItem* item, const ychar* type, yconstpointer data, ysize size) {
  y_return_if_fail(item != nullptr && type != nullptr && (data != nullptr || size == 0));
  y_return_if_fail(y_variant_type_string_is_valid(type));
  if (!item_takes_payload(item, "yvdb_item_set_serialised")) return;
  const ysize type_length = std::strlen(type);
  const ysize size_boxed = size + 1 + type_length;
  auto* boxed = static_cast<YvdbBoxedValue*>(item->owner->arena.allocate(
      sizeof(YvdbBoxedValue) + size_boxed + 1, alignof(YvdbBoxedValue)));
  yuchar* out = reinterpret_cast<yuchar*>(boxed + 1);
  boxed->data = out;
  boxed->child_size = size;
  boxed->size = size_boxed;
  if (size) std::memcpy(out, data, size);
  out[size] = 0;
  std::memcpy(out + size + 1, type, type_length + 1);
  item->boxed = boxed;
}

void yvdb_item_set_serialised_static(YvdbItem* item, yconstpointer boxed, ysize size,
                                     ysize boxed_size) {
  y_return_if_fail(item != nullptr && boxed != nullptr && size < boxed_size);
  const auto* bytes = static_cast<const yuchar*>(boxed);
  y_return_if_fail(bytes[size] == 0 && bytes[boxed_size] == 0);
  if (!item_takes_payload(item, "yvdb_item_set_serialised_static")) return;
  auto* record = static_cast<YvdbBoxedValue*>(
      item->owner->arena.allocate(sizeof(YvdbBoxedValue), alignof(YvdbBoxedValue)));
  *record = {bytes, size, boxed_size};
  item->boxed = record;
}

void yvdb_item_set_value_writer(YvdbItem* item, const YvdbValueParts* parts) {
  y_return_if_fail(parts != nullptr);
  // Made first so that user_data is released on every early return.
  auto bytes = [](const void* p, ysize n) {
    return p ? std::string(static_cast<const char*>(p), n) : std::string();
  };
  std::unique_ptr<YvdbDeferredValue> value(
      new YvdbDeferredValue{parts->type ? parts->type : "", bytes(parts->head, parts->head_size),
                            bytes(parts->tail, parts->tail_size), parts->size, parts->write,
                            parts->user_data, parts->destroy});
  y_return_if_fail(item != nullptr && parts->type != nullptr && parts->write != nullptr);
  if (!item_takes_payload(item, "yvdb_item_set_value_writer")) return;
  item->deferred = value.release();
}

void yvdb_item_set_hash_table(YvdbItem* item, YvdbTable* table) {
  y_return_if_fail(item != nullptr && table != nullptr);
  if (!item_takes_payload(item, "yvdb_item_set_hash_table")) return;
  item->table = yvdb_hash_table_ref(table);
}

void yvdb_item_set_hash_table_maker(YvdbItem* item, YvdbTableMaker make, ypointer user_data) {
  y_return_if_fail(item != nullptr && make != nullptr);
  if (!item_takes_payload(item, "yvdb_item_set_hash_table_maker")) return;
  auto* source = static_cast<YvdbTableSource*>(
      item->owner->arena.allocate(sizeof(YvdbTableSource), alignof(YvdbTableSource)));
  *source = {make, user_data};
  item->source = source;
}

void yvdb_item_set_parent(YvdbItem* item, YvdbItem* parent) {
  y_return_if_fail(item != nullptr && parent != nullptr);
  // A proper prefix: an item cannot be its own parent.
  if (parent->key_length >= item->key_length ||
      std::memcmp(parent->key, item->key, parent->key_length) != 0) {
    y_warning("yvdb_item_set_parent: the key '%s' is not a prefix of '%s'", parent->key, item->key);
    return;
  }
  if (parent->value || parent->deferred || parent->boxed || parent->table || parent->source) {
    y_warning("yvdb_item_set_parent: the parent '%s' has a value or a table", parent->key);
    return;
  }
  if (item->parent || item->sibling) {
    y_warning("yvdb_item_set_parent: the item '%s' already has a parent", item->key);
    return;
  }
  if (item->owner != parent->owner) {
    y_warning("yvdb_item_set_parent: '%s' and '%s' are in different tables", parent->key,
              item->key);
    return;
  }
  // Children arriving in order (or in reverse order) are linked in O(1);
  // any other order is sorted once, before the list is written.
  if (!parent->child) {
    parent->child = parent->last_child = item;
  } else if (parent->children_unsorted || compare_keys(parent->last_child, item) < 0) {
    parent->last_child->sibling = item;
    parent->last_child = item;
  } else if (compare_keys(item, parent->child) < 0) {
    item->sibling = parent->child;
    parent->child = item;
  } else {
    parent->last_child->sibling = item;
    parent->last_child = item;
    parent->children_unsorted = TRUE;
  }
  item->parent = parent;
}

yboolean yvdb_table_write_contents(YvdbTable* table, const ychar* filename, yboolean byteswap,
                                   YError** error) {
  y_return_val_if_fail(table != nullptr, FALSE);
  y_return_val_if_fail(filename != nullptr, FALSE);
  y_return_val_if_fail(error == nullptr || *error == nullptr, FALSE);

  FileBuilder fb;
  fb.byteswap = byteswap;
  file_builder_fill(&fb, table);
  if (fb.failed()) {
    y_set_error(error, Y_FILE_ERROR, fb.failure_code, "%s: %s", filename, fb.failure.c_str());
    return FALSE;
  }
  if (!fb.deferred.empty()) {
    StreamedFile streamed{&fb};
    YError* stream_error = nullptr;
    if (y_file_set_contents_stream(filename, streamed_file_write, &streamed, &stream_error))
      return TRUE;
    y_propagate_error(error, stream_error);
    y_prefix_error(error, "%s: ", filename);
    return FALSE;
  }
  y_assert(fb.used == fb.offset);
  return y_file_set_contents(filename, reinterpret_cast<const ychar*>(fb.out), yssize(fb.used),
                             error);
}

yboolean yvdb_byteswap_for_little_endian(void) {
  return host_is_big_endian();
}
