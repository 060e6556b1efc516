// Reading hash-table databases in place, checking every offset first.
#define Y_LOG_DOMAIN "Yexa-YIO"

#include "yvdb-reader.h"

#include <yvdb-format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace yvdb {

namespace {

namespace fmt = yvdb::format;
using fmt::kHeaderSize;
using fmt::kItemSize;
using fmt::kNoParent;

bool host_is_big_endian() {
  return std::endian::native == std::endian::big;
}

struct Mapping {
  void* address;
  size_t length;
};

void mapping_free(void* data) {
  auto* m = static_cast<Mapping*>(data);
  munmap(m->address, m->length);
  delete m;
}

void set_invalid(YError** error, const char* name) {
  y_set_error(error, Y_FILE_ERROR, Y_FILE_ERROR_INVAL, "%s: not a valid database", name);
}

}  // namespace

uint32_t key_hash(std::string_view key) {
  return fmt::key_hash_blocks(key);
}

struct Table::Record {
  uint32_t hash = 0;
  uint32_t parent = 0;
  uint32_t key_start = 0;
  uint16_t key_size = 0;
  char type = 0;
  uint32_t value_start = 0;
  uint32_t value_end = 0;
};

Table::Table(const Table& other)
    : bytes_(other.bytes_ ? y_bytes_ref(other.bytes_) : nullptr),
      data_(other.data_),
      size_(other.size_),
      swap_values_(other.swap_values_),
      buckets_(other.buckets_),
      n_buckets_(other.n_buckets_),
      items_(other.items_),
      n_items_(other.n_items_) {}

Table::Table(Table&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      swap_values_(other.swap_values_),
      buckets_(other.buckets_),
      n_buckets_(std::exchange(other.n_buckets_, 0)),
      items_(other.items_),
      n_items_(std::exchange(other.n_items_, 0)) {}

Table& Table::operator=(Table other) noexcept {
  std::swap(bytes_, other.bytes_);
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(swap_values_, other.swap_values_);
  std::swap(buckets_, other.buckets_);
  std::swap(n_buckets_, other.n_buckets_);
  std::swap(items_, other.items_);
  std::swap(n_items_, other.n_items_);
  return *this;
}

Table::~Table() {
  y_bytes_unref(bytes_);
}

inline uint32_t Table::read_u32(size_t offset) const {
  return fmt::load_u32(data_ + offset);
}

bool Table::open_file(const char* filename, Table* out, YError** error) {
  y_return_val_if_fail(filename != nullptr && out != nullptr, false);
  // Without blocking: a FIFO in the database's place is refused below
  // instead of holding the reader until someone writes to it.
  int fd = open(filename, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    int saved = errno;
    y_set_error(error, Y_FILE_ERROR, y_file_error_from_errno(saved), "Failed to open file '%s': %s",
                filename, y_strerror(saved));
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < off_t(kHeaderSize)) {
    close(fd);
    set_invalid(error, filename);
    return false;
  }
  size_t length = size_t(st.st_size);
  void* address = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
  if (address == MAP_FAILED) {
    int saved = errno;
    close(fd);
    y_set_error(error, Y_FILE_ERROR, y_file_error_from_errno(saved), "Failed to map file '%s': %s",
                filename, y_strerror(saved));
    return false;
  }
  YBytes* bytes =
      y_bytes_new_with_free_func(address, length, mapping_free, new Mapping{address, length});
  bool ok = open_mapped(bytes, filename, fd, out, error);
  close(fd);
  y_bytes_unref(bytes);
  return ok;
}

bool Table::open_bytes(YBytes* bytes, const char* name, Table* out, YError** error) {
  y_return_val_if_fail(bytes != nullptr && out != nullptr, false);
  return open_mapped(bytes, name, -1, out, error);
}

// `fd`, when not -1, holds the same bytes as `bytes` (the file they map).
bool Table::open_mapped(YBytes* bytes, const char* name, int fd, Table* out, YError** error) {
  if (!name) name = "database";
  Table t;
  t.bytes_ = y_bytes_ref(bytes);
  t.data_ = static_cast<const unsigned char*>(y_bytes_get_data(bytes, &t.size_));
  if (!t.open_root(name, fd, error)) return false;
  *out = std::move(t);
  return true;
}

bool Table::open_static(const void* data, size_t size, const char* name, Table* out,
                        YError** error) {
  y_return_val_if_fail(data != nullptr || size == 0, false);
  YBytes* bytes = y_bytes_new_static(data, size);
  bool ok = open_bytes(bytes, name, out, error);
  y_bytes_unref(bytes);
  return ok;
}

bool Table::open_root(const char* name, int fd, YError** error) {
  if (size_ < kHeaderSize || !data_) {
    set_invalid(error, name);
    return false;
  }
  bool values_big_endian;
  if (std::memcmp(data_ + fmt::kHeaderSignature, fmt::kSignatureLittle, fmt::kSignatureSize) == 0) {
    values_big_endian = false;
  } else if (std::memcmp(data_ + fmt::kHeaderSignature, fmt::kSignatureBig, fmt::kSignatureSize) ==
             0) {
    values_big_endian = true;
  } else {
    set_invalid(error, name);
    return false;
  }
  swap_values_ = values_big_endian != host_is_big_endian();
  const size_t root = fmt::kHeaderRoot;
  if (read_u32(fmt::kHeaderVersion) != 0 ||
      !set_block(read_u32(root + fmt::kPointerStart), read_u32(root + fmt::kPointerEnd)) ||
      !tail_fits(fd)) {
    set_invalid(error, name);
    return false;
  }
  return true;
}

// Points this table at the block [start, end) after checking that its
// bloom words and bucket array fit and that the rest is whole items.
bool Table::set_block(uint32_t start, uint32_t end) {
  if (start > end || end > size_ || end - start < fmt::kBlockHeaderSize) return false;
  uint64_t n_bloom_words = read_u32(size_t(start) + fmt::kBlockBloom) & fmt::kBloomWordsMask;
  uint64_t n_buckets = read_u32(size_t(start) + fmt::kBlockBuckets);
  uint64_t fixed = fmt::kBlockHeaderSize + 4 * n_bloom_words + 4 * n_buckets;
  uint64_t length = end - start;
  if (fixed > length || (length - fixed) % kItemSize != 0) return false;
  buckets_ = size_t(start + fmt::kBlockHeaderSize + 4 * n_bloom_words);
  n_buckets_ = uint32_t(n_buckets);
  items_ = size_t(start + fixed);
  n_items_ = uint32_t((length - fixed) / kItemSize);
  return true;
}

// Checks this block's bucket entries and item records against the data;
// the blocks of 'H' payloads are handed back for the caller to check.
bool Table::check_items(std::vector<std::pair<uint32_t, uint32_t>>* nested) const {
  for (uint32_t b = 0; b < n_buckets_; b++)
    if (read_u32(buckets_ + 4 * size_t(b)) > n_items_) return false;
  // One pass over the records, folding every test into one flag so that
  // opening a large file stays a linear scan.
  const uint64_t size = size_;
  bool bad = false;
  for (uint32_t i = 0; i < n_items_; i++) {
    const unsigned char* r = data_ + items_ + size_t(i) * kItemSize;
    uint32_t parent = fmt::load_u32(r + fmt::kItemParent);
    uint64_t key_end =
        uint64_t(fmt::load_u32(r + fmt::kItemKeyStart)) + fmt::load_u16(r + fmt::kItemKeySize);
    char type = char(r[fmt::kItemType]);
    uint32_t start = fmt::load_u32(r + fmt::kItemValue + fmt::kPointerStart);
    uint32_t end = fmt::load_u32(r + fmt::kItemValue + fmt::kPointerEnd);
    bad |= parent != kNoParent && parent >= n_items_;
    bad |= key_end > size;
    if (type == fmt::kTypeNone) continue;
    bad |= start > end || end > size;
    if (type == fmt::kTypeList) {
      bad |= (end - start) % 4 != 0;
    } else if (type == fmt::kTypeTable) {
      nested->emplace_back(start, end);
    } else if (type != fmt::kTypeValue) {
      bad = true;
    }
  }
  return !bad;
}

// Checks every block reachable from this one, each once however often it
// is listed (so that blocks nested in each other end the walk; readers
// that descend bound their own depth).
bool Table::check() const {
  std::vector<std::pair<uint32_t, uint32_t>> pending;
  if (!check_items(&pending)) return false;
  std::unordered_set<uint64_t> seen;
  while (!pending.empty()) {
    auto [start, end] = pending.back();
    pending.pop_back();
    if (!seen.insert(uint64_t(start) << 32 | end).second) continue;
    Table t;
    t.data_ = data_;
    t.size_ = size_;
    if (!t.set_block(start, end) || !t.check_items(&pending)) return false;
  }
  return true;
}

inline void Table::record_decode(const unsigned char* r, Record* out) {
  out->hash = fmt::load_u32(r + fmt::kItemHash);
  out->parent = fmt::load_u32(r + fmt::kItemParent);
  out->key_start = fmt::load_u32(r + fmt::kItemKeyStart);
  out->key_size = fmt::load_u16(r + fmt::kItemKeySize);
  out->type = char(r[fmt::kItemType]);
  out->value_start = fmt::load_u32(r + fmt::kItemValue + fmt::kPointerStart);
  out->value_end = fmt::load_u32(r + fmt::kItemValue + fmt::kPointerEnd);
}

inline bool Table::record(uint32_t index, Record* out) const {
  if (index >= n_items_) return false;
  record_decode(data_ + items_ + size_t(index) * kItemSize, out);
  return true;
}

// The same from the file that the data maps (`fd`, or the data itself for
// -1): read so, a record far into a large file costs one read instead of a
// fault in the mapping, and the unmapping of the pages around it.
bool Table::record_from(int fd, uint32_t index, Record* out) const {
  if (fd < 0) return record(index, out);
  if (index >= n_items_) return false;
  unsigned char r[kItemSize];
  const size_t at = items_ + size_t(index) * kItemSize;
  if (pread(fd, r, sizeof r, off_t(at)) != ssize_t(sizeof r)) return false;
  record_decode(r, out);
  return true;
}

inline bool Table::payload(const Record& r, uint32_t* start, uint32_t* end) const {
  if (r.value_start > r.value_end || r.value_end > size_) return false;
  *start = r.value_start;
  *end = r.value_end;
  return true;
}

namespace {

// Byte comparison for the short pieces of keys, without a library call:
// pieces of up to 16 bytes take two overlapping loads per side.
template <typename T>
inline T load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline bool bytes_equal(const unsigned char* a, const char* b, size_t n) {
  if (n >= 8) {
    for (; n > 16; a += 8, b += 8, n -= 8)
      if (load<uint64_t>(a) != load<uint64_t>(b)) return false;
    return load<uint64_t>(a) == load<uint64_t>(b) &&
           load<uint64_t>(a + n - 8) == load<uint64_t>(b + n - 8);
  }
  if (n >= 4)
    return load<uint32_t>(a) == load<uint32_t>(b) &&
           load<uint32_t>(a + n - 4) == load<uint32_t>(b + n - 4);
  for (; n; a++, b++, n--)
    if (*a != static_cast<unsigned char>(*b)) return false;
  return true;
}

}  // namespace

// Compares the stored keys along the parent chain with the end of `key`,
// moving towards its front; from a parent whose full key is known, that
// key with what is left. A chain longer than the table has items is a
// cycle.
inline bool Table::key_matches(uint32_t index, std::string_view key, const Index* known) const {
  size_t remaining = key.size();
  for (uint32_t steps = 0; steps <= n_items_; steps++) {
    Record r;
    if (!record(index, &r) || r.key_size > remaining || size_t(r.key_start) + r.key_size > size_)
      return false;
    if (!bytes_equal(data_ + r.key_start, key.data() + remaining - r.key_size, r.key_size))
      return false;
    remaining -= r.key_size;
    if (r.parent == kNoParent) return remaining == 0;
    if (known)
      if (const std::string* prefix = known->parent_key(r.parent))
        return prefix->size() == remaining &&
               bytes_equal(reinterpret_cast<const unsigned char*>(prefix->data()), key.data(),
                           remaining);
    index = r.parent;
  }
  return false;
}

// Follows the last item of each table down to the last chunk of the data.
// A writer lays chunks out in item order, so that chunk ends where the file
// ends: if any of it lies outside the data, the file was cut.
bool Table::tail_fits(int fd) const {
  Table t;
  t.data_ = data_;
  t.size_ = size_;
  t.buckets_ = buckets_;
  t.n_buckets_ = n_buckets_;
  t.items_ = items_;
  t.n_items_ = n_items_;
  // A hostile file may nest a block in itself: the walk is bounded, and
  // check() judges such a file.
  for (int depth = 0; depth < 64 && t.n_items_ > 0; depth++) {
    Record r;
    if (!t.record_from(fd, t.n_items_ - 1, &r)) return false;
    if (uint64_t(r.key_start) + r.key_size > size_) return false;
    if (r.type == fmt::kTypeNone) return true;
    if (r.value_start > r.value_end || r.value_end > size_) return false;
    if (r.type != fmt::kTypeTable) return true;
    if (!t.set_block(r.value_start, r.value_end)) return false;
  }
  return true;
}

namespace {

// The filter bit of a hash: bits of it that the bucket (the hash modulo
// the bucket count) does not decide, mixed.
inline uint32_t hash_filter_bit(uint32_t hash) {
  return 1u << ((hash * 0x9e3779b1u) >> 27);
}

// a % d from a multiplier made once for d (exact for every 32-bit a and d):
// two multiplications instead of a division on the way to the bucket.
inline uint64_t remainder_multiplier(uint32_t d) {
  return UINT64_MAX / d + 1;
}

inline uint32_t remainder_of(uint32_t a, uint64_t multiplier, uint32_t d) {
  return uint32_t((static_cast<unsigned __int128>(multiplier * a) * d) >> 64);
}

}  // namespace

// With the index: a bucket's filter answers most misses, and the hashes
// are compared without reading the records.
[[gnu::always_inline]] inline std::optional<uint32_t> Table::find_indexed(
    std::string_view key, uint32_t hash, const Index& index) const {
  const uint32_t bucket = remainder_of(hash, index.bucket_divisor_, n_buckets_);
  // A hit reads the bucket's head next: fetched along with the filter,
  // which a miss does not wait for.
  const Index::Head* head = index.heads_.get() + bucket;
  __builtin_prefetch(head);
  if (!(index.filters_[bucket] & hash_filter_bit(hash))) return std::nullopt;
  const uint32_t first = head[0].first;
  const uint32_t last = std::min(head[1].first, n_items_);
  // The first candidate's record and key are fetched while its hash is
  // compared.
  if (first < last) {
    __builtin_prefetch(data_ + items_ + size_t(first) * kItemSize);
    __builtin_prefetch(data_ + head[0].key_start);
    __builtin_prefetch(data_ + head[0].key_start + 64);
  }
  const Index::Lead* leads = index.leads_.get();
  for (uint32_t i = first; i < last; i++) {
    if (leads[i].hash != hash) continue;
    // The key, and the payload that usually follows it, its last line too
    // (where a boxed value's type string is read), along with the record.
    // A prefetch never faults, whatever the offsets.
    const unsigned char* r = data_ + items_ + size_t(i) * kItemSize;
    __builtin_prefetch(data_ + leads[i].key_start);
    __builtin_prefetch(data_ + leads[i].key_start + 64);
    __builtin_prefetch(data_ + fmt::load_u32(r + fmt::kItemValue + fmt::kPointerStart));
    __builtin_prefetch(data_ + fmt::load_u32(r + fmt::kItemValue + fmt::kPointerEnd) - 1);
    if (key_matches(i, key, &index)) return i;
  }
  return std::nullopt;
}

// Inlined into both callers: a miss then returns without a call or a
// second test of the answer.
[[gnu::always_inline]] inline std::optional<uint32_t> Table::find(std::string_view key,
                                                                  const Index* index) const {
  if (n_buckets_ == 0 || n_items_ == 0) return std::nullopt;
  uint32_t hash = fmt::key_hash_blocks(key);
  if (index && index->n_buckets_ == n_buckets_) return find_indexed(key, hash, *index);
  uint32_t bucket = hash % n_buckets_;
  uint32_t first = read_u32(buckets_ + 4 * size_t(bucket));
  uint32_t last = bucket + 1 < n_buckets_ ? read_u32(buckets_ + 4 * size_t(bucket + 1)) : n_items_;
  if (last > n_items_) last = n_items_;
  const Index::Lead* leads = index ? index->leads_.get() : nullptr;
  // With the leads apart, the first candidate's record is fetched while
  // its hash is compared.
  if (leads && first < last) __builtin_prefetch(data_ + items_ + size_t(first) * kItemSize);
  for (uint32_t i = first; i < last; i++) {
    const unsigned char* r = data_ + items_ + size_t(i) * kItemSize;
    if (leads) {
      if (leads[i].hash != hash) continue;
      // The key, and the payload that usually follows it, along with the
      // record. A prefetch never faults, whatever the offsets.
      __builtin_prefetch(data_ + leads[i].key_start);
      __builtin_prefetch(data_ + leads[i].key_start + 64);
    } else if (fmt::load_u32(r + fmt::kItemHash) != hash) {
      continue;
    }
    // The payload usually follows the key: fetch it with the key, its last
    // line too (where a boxed value's type string is read), rather than
    // one after the other.
    __builtin_prefetch(data_ + fmt::load_u32(r + fmt::kItemValue + fmt::kPointerStart));
    __builtin_prefetch(data_ + fmt::load_u32(r + fmt::kItemValue + fmt::kPointerEnd) - 1);
    if (key_matches(i, key, index)) return i;
  }
  return std::nullopt;
}

namespace {

inline size_t parent_slot(uint32_t item, size_t mask) {
  return size_t((item * 0x9e3779b1u) >> 7) & mask;
}

}  // namespace

const std::string* Table::Index::parent_key(uint32_t item) const {
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  for (size_t i = parent_slot(item, mask); slots_[i].key; i = (i + 1) & mask)
    if (slots_[i].item == item) return &keys_[slots_[i].key - 1];
  return nullptr;
}

// Each bucket's filter and head. An item can only match a key of its own
// hash, which is looked for in the bucket of that hash: the filters are
// made from the hashes alone, whatever ranges of items the bucket array
// gives (in a damaged table they may overlap or run backwards). The heads
// copy those ranges as they stand, so that a lookup scans what it would
// have scanned without the index.
void Table::index_buckets(Index* index) const {
  const uint32_t n_buckets = n_buckets_;
  if (n_buckets == 0) return;
  const uint64_t divisor = remainder_multiplier(n_buckets);
  index->filters_.assign(n_buckets, 0);
  uint32_t* filters = index->filters_.data();
  const Index::Lead* leads = index->leads_.get();
  const uint32_t n_leads = index->n_leads_;
  for (uint32_t i = 0; i < n_leads; i++)
    filters[remainder_of(leads[i].hash, divisor, n_buckets)] |= hash_filter_bit(leads[i].hash);
  index->heads_.reset(new Index::Head[size_t(n_buckets) + 1]);
  Index::Head* heads = index->heads_.get();
  for (uint32_t b = 0; b < n_buckets; b++) {
    const uint32_t first = read_u32(buckets_ + 4 * size_t(b));
    heads[b] = {first, first < n_leads ? leads[first].key_start : 0};
  }
  heads[n_buckets] = {n_items_, 0};
  index->bucket_divisor_ = divisor;
  index->n_buckets_ = n_buckets;
}

// One pass over the records for the leads and the parents named; then the
// full key of each parent, made from its own parent's (every item on a
// parent's chain is a parent too), so that the work is linear in the
// items. The keys together hold at most as many bytes as the data: a
// hostile file whose chains repeat long pieces gets the rest of its
// parents walked at lookup time instead. Parents on a cycle, or whose
// chain leaves the table, get no key.
Table::Index Table::make_index() const {
  Index index;
  index.leads_.reset(new Index::Lead[n_items_]);
  index.n_leads_ = n_items_;
  enum : uint32_t {
    kNotParent = UINT32_MAX,
    kWanted = kNotParent - 1,
    kVisiting = kWanted - 1,
    kNoKey = kVisiting - 1
  };  // below these: the key's place in keys_
  std::vector<uint32_t> state(n_items_, kNotParent);
  for (uint32_t i = 0; i < n_items_; i++) {
    const unsigned char* r = data_ + items_ + size_t(i) * kItemSize;
    index.leads_[i] = {fmt::load_u32(r + fmt::kItemHash), fmt::load_u32(r + fmt::kItemKeyStart)};
    const uint32_t parent = fmt::load_u32(r + fmt::kItemParent);
    if (parent < n_items_) state[parent] = kWanted;
  }
  index_buckets(&index);
  size_t budget = size_;
  std::vector<uint32_t> path;
  std::vector<uint32_t> parents;  // the item of each key, in keys_'s order
  for (uint32_t p = 0; p < n_items_; p++) {
    if (state[p] != kWanted) continue;
    // Up to the root or to a parent already done.
    bool sound = true;
    for (uint32_t at = p;;) {
      if (state[at] == kVisiting || state[at] == kNoKey) {
        sound = false;
        break;
      }
      if (state[at] < kNoKey) break;
      state[at] = kVisiting;
      path.push_back(at);
      Record r;
      record(at, &r);
      if (r.parent == kNoParent) break;
      if (r.parent >= n_items_) {
        sound = false;
        break;
      }
      at = r.parent;
    }
    // Back down, each key its parent's and its own piece.
    while (!path.empty()) {
      const uint32_t j = path.back();
      path.pop_back();
      Record r;
      record(j, &r);
      const std::string* prefix = nullptr;
      if (sound && r.parent != kNoParent) prefix = &index.keys_[state[r.parent]];
      const size_t length = (prefix ? prefix->size() : 0) + r.key_size;
      if (!sound || size_t(r.key_start) + r.key_size > size_ || length > budget) {
        sound = false;
        state[j] = kNoKey;
        continue;
      }
      budget -= length;
      std::string key;
      key.reserve(length);
      if (prefix) key = *prefix;
      key.append(reinterpret_cast<const char*>(data_) + r.key_start, r.key_size);
      index.keys_.push_back(std::move(key));
      parents.push_back(j);
      state[j] = uint32_t(index.keys_.size() - 1);
    }
  }
  size_t n_slots = 16;
  while (n_slots < 2 * index.keys_.size()) n_slots *= 2;
  index.slots_.assign(n_slots, Index::Slot{0, 0});
  // Only the parents with a key: not another pass over every item.
  for (uint32_t k = 0; k < parents.size(); k++) {
    size_t i = parent_slot(parents[k], n_slots - 1);
    while (index.slots_[i].key) i = (i + 1) & (n_slots - 1);
    index.slots_[i] = {parents[k], k + 1};
  }
  return index;
}

std::optional<uint32_t> Table::lookup(std::string_view key) const {
  return find(key);
}

bool Table::item_key(uint32_t index, std::string* key) const {
  // Collect the stored pieces leaf first. The pieces of a sound file lie in
  // distinct chunks, so a full key longer than the data is damage.
  std::vector<std::string_view> pieces;
  size_t total = 0;
  for (uint32_t steps = 0; steps <= n_items_; steps++) {
    Record r;
    if (!record(index, &r) || size_t(r.key_start) + r.key_size > size_) return false;
    total += r.key_size;
    if (total > size_) return false;
    pieces.emplace_back(reinterpret_cast<const char*>(data_) + r.key_start, r.key_size);
    if (r.parent == kNoParent) {
      key->clear();
      key->reserve(total);
      for (auto p = pieces.rbegin(); p != pieces.rend(); ++p) key->append(*p);
      return true;
    }
    index = r.parent;
  }
  return false;
}

char Table::item_type(uint32_t index) const {
  Record r;
  return record(index, &r) ? r.type : 0;
}

YVariant* Table::item_value(uint32_t index) const {
  Record r;
  uint32_t start, end;
  if (!record(index, &r) || r.type != fmt::kTypeValue || !payload(r, &start, &end)) return nullptr;
  YBytes* window;
  if (reinterpret_cast<uintptr_t>(data_ + start) % 8 == 0)
    window = y_bytes_new_from_bytes(bytes_, start, end - start);
  else  // values want 8-aligned data; a misplaced one is copied
    window = y_bytes_new(data_ + start, end - start);
  YVariant* boxed =
      y_variant_ref_sink(y_variant_new_from_bytes(Y_VARIANT_TYPE_VARIANT, window, FALSE));
  y_bytes_unref(window);
  if (swap_values_) {
    YVariant* swapped = y_variant_byteswap(boxed);
    y_variant_unref(boxed);
    boxed = swapped;
  }
  YVariant* value = y_variant_get_variant(boxed);
  y_variant_unref(boxed);
  return value;
}

// A boxed value: the child's bytes, one zero byte, the child's type string
// (which holds no zero byte).
inline bool Table::value_bytes(const Record& r, ValueBytes* out) const {
  uint32_t start, end;
  if (r.type != fmt::kTypeValue || !payload(r, &start, &end)) return false;
  const unsigned char* data = data_ + start;
  size_t size = end - start;
  const void* zero = size ? memrchr(data, 0, size) : nullptr;
  if (!zero) return false;
  size_t child = size_t(static_cast<const unsigned char*>(zero) - data);
  out->data = data;
  out->size = child;
  out->type = std::string_view(reinterpret_cast<const char*>(data) + child + 1, size - child - 1);
  return !out->type.empty();
}

bool Table::item_value_bytes(uint32_t index, ValueBytes* out) const {
  Record r;
  return record(index, &r) && value_bytes(r, out);
}

Table::Find Table::find_value(std::string_view key, std::string_view type, ValueBytes* out,
                              const Index* known) const {
  auto index = find(key, known);
  Record r;
  uint32_t start, end;
  if (!index || !record(*index, &r) || r.type != fmt::kTypeValue) return Find::none;
  if (!payload(r, &start, &end)) return Find::broken;
  // The boxed value must end in a zero byte and exactly this type string.
  const unsigned char* data = data_ + start;
  const size_t size = end - start;
  if (type.empty() || size <= type.size() || data[size - type.size() - 1] != 0 ||
      !bytes_equal(data + size - type.size(), type.data(), type.size()))
    return Find::broken;
  out->data = data;
  out->size = size - type.size() - 1;
  out->type = std::string_view(reinterpret_cast<const char*>(data) + out->size + 1, type.size());
  return Find::found;
}

bool Table::item_table(uint32_t index, Table* out) const {
  Record r;
  uint32_t start, end;
  if (!record(index, &r) || r.type != fmt::kTypeTable || !payload(r, &start, &end)) return false;
  Table t(*this);
  if (!t.set_block(start, end)) return false;
  *out = std::move(t);
  return true;
}

bool Table::item_children(uint32_t index, std::vector<uint32_t>* children) const {
  Record r;
  uint32_t start, end;
  if (!record(index, &r) || r.type != fmt::kTypeList || !payload(r, &start, &end) ||
      (end - start) % 4 != 0)
    return false;
  std::vector<uint32_t> list;
  list.reserve((end - start) / 4);
  for (uint32_t at = start; at < end; at += 4) {
    uint32_t child = read_u32(at);
    if (child >= n_items_) return false;
    list.push_back(child);
  }
  *children = std::move(list);
  return true;
}

YVariant* Table::get_value(std::string_view key) const {
  auto index = lookup(key);
  return index ? item_value(*index) : nullptr;
}

bool Table::get_table(std::string_view key, Table* out) const {
  auto index = lookup(key);
  return index && item_table(*index, out);
}

bool Table::list(std::string_view key, std::vector<std::string>* names) const {
  auto index = lookup(key);
  std::vector<uint32_t> children;
  if (!index || !item_children(*index, &children)) return false;
  std::vector<std::string> result;
  result.reserve(children.size());
  std::string full;
  for (uint32_t child : children) {
    if (!item_key(child, &full) || full.size() < key.size() ||
        full.compare(0, key.size(), key) != 0)
      return false;
    result.push_back(full.substr(key.size()));
  }
  *names = std::move(result);
  return true;
}

std::vector<std::string> Table::names() const {
  // Each key is its parent's key plus its own piece: built once per item,
  // parents first, so a whole walk is linear in the output.
  enum State : uint8_t { kUnknown, kVisiting, kDone, kBad };
  std::vector<uint8_t> state(n_items_, kUnknown);
  std::vector<std::string> keys(n_items_);
  std::vector<uint32_t> path;
  for (uint32_t i = 0; i < n_items_; i++) {
    uint32_t at = i;
    bool bad = false, at_root = false;
    // Walk up to a known item, the root or damage.
    while (state[at] == kUnknown) {
      state[at] = kVisiting;
      path.push_back(at);
      Record r;
      record(at, &r);
      if (r.parent == kNoParent) {
        at_root = true;
        break;
      }
      if (r.parent >= n_items_) {
        bad = true;
        break;
      }
      at = r.parent;
    }
    // Stopping anywhere but at the root or at a finished item is a cycle
    // (an item on this walk) or damage found before.
    if (!at_root && !bad && state[at] != kDone) bad = true;
    // Unwind from the top of the path down to i.
    while (!path.empty()) {
      uint32_t j = path.back();
      path.pop_back();
      Record r;
      record(j, &r);
      const std::string* prefix = nullptr;
      if (!bad && r.parent != kNoParent) {
        if (state[r.parent] != kDone)
          bad = true;
        else
          prefix = &keys[r.parent];
      }
      if (!bad && (size_t(r.key_start) + r.key_size > size_ ||
                   (prefix ? prefix->size() : 0) + r.key_size > size_))
        bad = true;
      if (bad) {
        state[j] = kBad;
        continue;
      }
      std::string key = prefix ? *prefix : std::string();
      key.append(reinterpret_cast<const char*>(data_) + r.key_start, r.key_size);
      keys[j] = std::move(key);
      state[j] = kDone;
    }
  }
  std::vector<std::string> result;
  for (uint32_t i = 0; i < n_items_; i++)
    if (state[i] == kDone) result.push_back(std::move(keys[i]));
  return result;
}

}  // namespace yvdb
