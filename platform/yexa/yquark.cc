#include <yexa.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Quark n is names[n - 1]. Every short tool run interns a few dozen names
// (type names, error domains), so a quark is cheap to make: one hash, one
// probe of an open-addressed table of quark numbers, and a copy of the text
// into a block that is never freed (static texts are not copied at all).
struct Name {
  const char* text;
  size_t length;
  uint32_t hash;
};

struct QuarkTable {
  std::mutex lock;
  std::vector<Name> names;
  std::unique_ptr<YQuark[]> slots;  // 0 where free; capacity is a power of two
  size_t capacity = 0;
  char* block = nullptr;  // free space of the current text block
  size_t block_left = 0;
};

constexpr size_t kFirstCapacity = 128;
constexpr size_t kBlockSize = 4096;

QuarkTable& table() {
  static QuarkTable* t = new QuarkTable;  // lives for the whole process
  return *t;
}

// FNV-1a: short names, no set-up; the length comes out of the same pass.
uint32_t name_hash(const char* s, size_t* length) {
  uint32_t h = 2166136261u;
  const char* p = s;
  for (; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
  *length = static_cast<size_t>(p - s);
  return h;
}

// The slot that holds the quark of s, or the free slot where it would go.
// Hash and length are compared first: the texts only when they match.
YQuark* slot_find(QuarkTable& t, const char* s, size_t length, uint32_t hash) {
  size_t mask = t.capacity - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    YQuark q = t.slots[i];
    if (q == 0) return &t.slots[i];
    const Name& name = t.names[q - 1];
    if (name.hash == hash && name.length == length && std::memcmp(name.text, s, length) == 0)
      return &t.slots[i];
  }
}

void table_grow(QuarkTable& t) {
  size_t capacity = t.capacity ? t.capacity * 2 : kFirstCapacity;
  std::unique_ptr<YQuark[]> slots(new YQuark[capacity]());
  t.slots.swap(slots);
  t.capacity = capacity;
  for (size_t q = 1; q <= t.names.size(); ++q) {
    const Name& name = t.names[q - 1];
    *slot_find(t, name.text, name.length, name.hash) = static_cast<YQuark>(q);
  }
}

const char* text_copy(QuarkTable& t, const char* s, size_t length) {
  size_t size = length + 1;
  if (size > kBlockSize / 4) return static_cast<char*>(std::memcpy(new char[size], s, size));
  if (size > t.block_left) {
    t.block = new char[kBlockSize];
    t.block_left = kBlockSize;
  }
  char* copy = static_cast<char*>(std::memcpy(t.block, s, size));
  t.block += size;
  t.block_left -= size;
  return copy;
}

YQuark quark_intern(const char* s, bool copy) {
  QuarkTable& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  // At most half full, so that probes stay short and always end.
  if ((t.names.size() + 1) * 2 > t.capacity) table_grow(t);
  size_t length;
  uint32_t hash = name_hash(s, &length);
  YQuark* slot = slot_find(t, s, length, hash);
  if (*slot) return *slot;
  t.names.push_back({copy ? text_copy(t, s, length) : s, length, hash});
  *slot = static_cast<YQuark>(t.names.size());
  return *slot;
}

}  // namespace

extern "C" {

YQuark y_quark_try_string(const ychar* string) {
  if (!string) return 0;
  QuarkTable& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  if (t.capacity == 0) return 0;
  size_t length;
  uint32_t hash = name_hash(string, &length);
  return *slot_find(t, string, length, hash);
}

YQuark y_quark_from_string(const ychar* string) {
  return string ? quark_intern(string, true) : 0;
}

YQuark y_quark_from_static_string(const ychar* string) {
  return string ? quark_intern(string, false) : 0;
}

const ychar* y_quark_to_string(YQuark quark) {
  QuarkTable& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  if (quark == 0 || quark > t.names.size()) return nullptr;
  return t.names[quark - 1].text;
}

}  // extern "C"
