// Internals shared by the variant sources: interned type records, the
// value record, and views that read a value in either of its two forms
// (a tree of child values, or serialised bytes) without making objects.
#pragma once

#include <yexa.h>

#include "yrefcount-private.h"
#include "ysmallvec-private.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace yv {

// Scans one type from [s, limit); returns the end or nullptr. depth counts
// the enclosing containers.
const char* type_scan(const char* s, const char* limit, int depth = 0);
// Length of the (valid) type at s.
size_t type_len(const char* s);
bool type_is_definite(const char* s, size_t len);

struct TypeInfo;

struct Member {
  TypeInfo* info;
  // The framing offset (index into the tuple's offset table) that gives the
  // end of the closest variable-size member before this one; -1: none.
  long prev_frame;
  // The member right after that variable-size member (0 when none): the
  // walk to this member's start goes through fixed-size members from there.
  size_t walk_from;
  // This member's own framing offset index, or -1 (fixed, or last).
  long own_frame;
};

// One record per distinct definite type, shared and reference counted.
struct TypeInfo {
  std::string str;              // the type string, NUL-terminated
  char kind;                    // first character
  size_t align;                 // alignment mask (alignment - 1)
  size_t fixed_size;            // 0: variable size
  int depth;                    // nesting depth (1 for basic types)
  TypeInfo* element = nullptr;  // arrays and maybes
  std::vector<Member> members;  // tuples and dictionary entries
  size_t n_frames = 0;          // framing offsets of a variable-size tuple
  y::RefCount refs;
  // Held for the life of the process: no counting. Set once, before the
  // record is shared or (pinned records) while it is: a reader that still
  // sees false counts a reference that the pin's own reference outlives.
  std::atomic<bool> immortal{false};
  std::atomic<uint32_t> uses{0};  // references taken, counted up to the pin threshold
};

// A new reference to the record of a valid definite type (len chars at s).
TypeInfo* info_get(const char* s, size_t len);
// A new reference to a record among the last few looked up by this thread
// whose type string is exactly the len bytes at s (which need not be a
// valid type); nullptr when there is none.
TypeInfo* info_find_recent(const char* s, size_t len);
// The same record without a new reference: it stays valid until this thread
// looks up another type (the recent records hold their own references).
TypeInfo* info_peek_recent(const char* s, size_t len);
TypeInfo* info_ref_counted(TypeInfo* info);
void info_unref_counted(TypeInfo* info);
// Immortal records (basic, pinned) are passed over without a call.
inline TypeInfo* info_ref(TypeInfo* info) {
  if (info->immortal.load(std::memory_order_relaxed)) return info;
  return info_ref_counted(info);
}
inline void info_unref(TypeInfo* info) {
  if (info && !info->immortal.load(std::memory_order_relaxed)) info_unref_counted(info);
}
// Records of frequent types, held for the life of the process.
TypeInfo* info_basic_slow(char c);
// Filled once by info_basic_slow; zero-initialised, so usable at any time.
extern std::atomic<TypeInfo*> basic_infos[128];
inline TypeInfo* info_basic(char c) {
  if (TypeInfo* t = basic_infos[int(c) & 127].load(std::memory_order_acquire)) return t;
  return info_basic_slow(c);
}
TypeInfo* info_unit();
// Records referenced often are pinned (made immortal), at most
// kMaxPinnedInfos per process: a peer may send any number of distinct types.
constexpr uint32_t kPinInfoAfter = 256;
constexpr size_t kMaxPinnedInfos = 64;
size_t info_n_pinned();

inline bool kind_is_string(char c) {
  return c == 's' || c == 'o' || c == 'g';
}
inline bool kind_is_container(char c) {
  return c == 'v' || c == 'a' || c == 'm' || c == '(' || c == '{';
}
inline bool kind_is_basic(char c) {
  switch (c) {
    case 'b':
    case 'y':
    case 'n':
    case 'q':
    case 'i':
    case 'u':
    case 'x':
    case 't':
    case 'h':
    case 'd':
    case 's':
    case 'o':
    case 'g':
      return true;
    default:
      return false;
  }
}

}  // namespace yv

struct _YVariant {
  yv::TypeInfo* info;  // owned reference
  y::RefCount refs;
  bool floating = true;
  bool pooled = false;  // the record's memory goes back to the block pool
  bool serialised = false;
  std::atomic<bool> trusted{false};  // serialised bytes known to be normal
  uint16_t depth = 0;                // nesting below the root of the bytes
  // A leaf from the record pool with its bytes inline, of a type held for
  // the life of the process: it holds nothing else, and never will. Its
  // bytes are right after the record, in room for kPlainRoom of them.
  bool plain = false;
  // serialised form
  const uint8_t* data = nullptr;  // nullptr: the type's default (zeros)
  size_t size = 0;
  YBytes* bytes = nullptr;    // keeps data alive, or
  YVariant* owner = nullptr;  // the value whose inline bytes these are (a reference)
                              // (both nullptr: data is inline in this record)
  // tree form
  YVariant** children = nullptr;
  size_t n_children = 0;
  std::atomic<YBytes*> cache{nullptr};  // serialised tree, made on demand
};

namespace yv {

// A read-only window on a value. `self` is set when the view is exactly a
// value record; otherwise the view is a window into `keep`'s bytes.
class View {
 public:
  TypeInfo* info = nullptr;
  YVariant* self = nullptr;
  YVariant* tree = nullptr;  // tree form
  const uint8_t* data = nullptr;
  size_t size = 0;
  YBytes* keep = nullptr;     // keeps data alive, or
  YVariant* owner = nullptr;  // the value holding data inline
  uint16_t depth = 0;
  bool trusted = false;

  View() = default;
  View(const View& o) { *this = o; }
  View& operator=(const View& o);
  // Moves hand the info reference over instead of counting it again.
  View(View&& o) noexcept { *this = std::move(o); }
  View& operator=(View&& o) noexcept;
  // Inline: views are made and dropped for every child read.
  ~View() {
    if (owned_) info_unref(info);
  }
  // The view owns a reference to info (children read out of a "v").
  void own_info() { owned_ = true; }

 private:
  bool owned_ = false;
};

View view_of(YVariant* v);
size_t view_n_children(const View& v);
View view_child(const View& v, size_t i);

// The framing of a container, read once so that walking its children does
// not re-read the offset table's size and width for each child.
struct Frames {
  size_t n = 0;      // number of children
  size_t table = 0;  // start of the offset table (arrays of variable-size elements)
  size_t width = 0;  // offset width there; 0: children are reached through view_child
};
Frames view_frames(const View& v);
View view_child_framed(const View& v, const Frames& f, size_t i);
// The members of a tuple or dictionary entry in order, its framing read
// once: each member starts where the one before it ended, which is where
// view_child would find it too, bad framing included.
class MemberCursor {
 public:
  explicit MemberCursor(const View& v);
  View next();

 private:
  const View& v_;
  size_t i_ = 0;
  size_t w_ = 0;
  size_t content_end_ = 0;
  uint64_t pos_ = 0;
  bool whole_ = false;  // framing usable at all
};

// A value record for the view: a new (non-floating) reference.
YVariant* view_to_variant(const View& v);

// Leaves
uint64_t view_fixed_bits(const View& v);  // raw little-endian bits of a fixed leaf
bool view_get_boolean(const View& v);
double view_get_double(const View& v);
int64_t view_get_signed(const View& v);     // y n i h x
uint64_t view_get_unsigned(const View& v);  // b y q u t
// s o g: pointer and length (never nullptr).
const char* view_get_string(const View& v, size_t* len);
// The "ay" bytes as a C string (or "" when they do not end in 0).
const char* view_get_bytestring(const View& v);

// Output buffer for serialising.
struct Buf {
  uint8_t* p = nullptr;
  size_t len = 0;
  size_t cap = 0;
  ~Buf() { y_free(p); }
  void reserve(size_t extra) {
    if (cap - len < extra) grow(extra);
  }
  void grow(size_t extra);
  void put(const void* d, size_t n) {
    reserve(n);
    if (n) std::memcpy(p + len, d, n);
    len += n;
  }
  void put_byte(uint8_t b) {
    reserve(1);
    p[len++] = b;
  }
  // Alignments are at most 8: the padding is one store of zeros.
  void pad(size_t align_mask) {
    size_t n = (0 - len) & align_mask;
    if (!n) return;
    static constexpr uint64_t zero = 0;
    reserve(8);
    std::memcpy(p + len, &zero, 8);
    len += n;
  }
  uint8_t* release() {
    uint8_t* r = p;
    p = nullptr;
    len = cap = 0;
    return r;
  }
};

// Copies n bytes; runs of up to 16 bytes (names, leaves, type strings,
// small containers) with two overlapping loads and stores instead of a call.
inline void copy_small(uint8_t* d, const void* src, size_t n) {
  const auto* s = static_cast<const uint8_t*>(src);
  if (n >= 8 && n <= 16) {
    uint64_t x, y;
    std::memcpy(&x, s, 8);
    std::memcpy(&y, s + n - 8, 8);
    std::memcpy(d, &x, 8);
    std::memcpy(d + n - 8, &y, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t x, y;
    std::memcpy(&x, s, 4);
    std::memcpy(&y, s + n - 4, 4);
    std::memcpy(d, &x, 4);
    std::memcpy(d + n - 4, &y, 4);
  } else if (n > 16) {
    std::memcpy(d, s, n);
  } else {
    for (size_t i = 0; i < n; i++) d[i] = s[i];
  }
}

// The same for the bytes of a whole value, which are often a small
// container: up to 32 bytes with two overlapping copies instead of a call.
inline void copy_value(uint8_t* d, const void* src, size_t n) {
  if (n > 16 && n <= 32) {
    const auto* s = static_cast<const uint8_t*>(src);
    std::memcpy(d, s, 16);
    std::memcpy(d + n - 16, s + n - 16, 16);
    return;
  }
  copy_small(d, src, n);
}

// Framing offsets are little-endian, all of one width, the smallest that
// can hold the container's size.
inline size_t offset_width(size_t size) {
  if (size == 0) return 0;
  if (size <= 0xff) return 1;
  if (size <= 0xffff) return 2;
  if (size <= 0xffffffffu) return 4;
  return 8;
}

inline uint64_t read_offset(const uint8_t* p, size_t w) {
  // One byte first: the framing of every container smaller than 256 bytes.
  if (w == 1) return p[0];
  switch (w) {
    case 2:
      return uint64_t(p[0]) | uint64_t(p[1]) << 8;
    case 4:
      return uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24;
    default: {
      uint64_t r = 0;
      for (size_t i = 0; i < w; i++) r |= uint64_t(p[i]) << (8 * i);
      return r;
    }
  }
}

inline size_t align_up(size_t x, size_t mask) {
  return (x + mask) & ~mask;
}

// Appends the framing offsets of a container that starts at `start` and
// whose content ends at b.len: ends[] are end offsets from the start,
// written last first when reverse (tuples), in the smallest width that fits.
void put_offsets(Buf& b, size_t start, const size_t* ends, size_t n, bool reverse);

// The length of the C string s when it is all ASCII (1 to 0x7f) and
// shorter than Limit, or SIZE_MAX: four bytes a round, each looked at in
// order, so that no byte past the string's 0 is read.
template <size_t Limit = SIZE_MAX>
[[gnu::always_inline]] inline size_t ascii_len(const char* s) {
  static_assert(Limit == SIZE_MAX || Limit % 4 == 0);
  for (size_t i = 0; Limit == SIZE_MAX || i < Limit; i += 4) {
    if (int8_t(s[i]) <= 0) return s[i] ? SIZE_MAX : i;
    if (int8_t(s[i + 1]) <= 0) return s[i + 1] ? SIZE_MAX : i + 1;
    if (int8_t(s[i + 2]) <= 0) return s[i + 2] ? SIZE_MAX : i + 2;
    if (int8_t(s[i + 3]) <= 0) return s[i + 3] ? SIZE_MAX : i + 3;
  }
  return SIZE_MAX;
}

// No 0 byte and valid UTF-8 (checked byte-wise while the text is ASCII).
bool text_is_clean(const uint8_t* p, size_t n);
// Most strings read (dictionary keys, names) are short ASCII: checked
// without a call (1 to 0x7f), a word at a time: a byte outside that range
// sets its top bit in x | (x - 0x01..01), and a borrow only ever starts at
// a 0 byte, which is caught itself. False says nothing: the text then goes
// to text_is_clean.
[[gnu::always_inline]] inline bool text_is_short_ascii(const uint8_t* p, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kTops = 0x8080808080808080u;
  uint64_t a, b;
  if (n > 16) {
    return false;
  } else if (n >= 8) {
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
  } else if (n >= 4) {
    uint32_t x, y;
    std::memcpy(&x, p, 4);
    std::memcpy(&y, p + n - 4, 4);
    a = x | uint64_t(0x01010101u) << 32;
    b = y | uint64_t(0x01010101u) << 32;
  } else if (n > 0) {
    // Bytes 0, n / 2 and n - 1 are every byte of up to three.
    a = b = kOnes << 24 | uint64_t(p[0]) << 16 | uint64_t(p[n / 2]) << 8 | p[n - 1];
  } else {
    return true;
  }
  return (((a | (a - kOnes)) | (b | (b - kOnes))) & kTops) == 0;
}
// The length of the C string s when it is valid UTF-8, or SIZE_MAX; ASCII
// is checked in the same pass that finds the end, the rest from byte i on.
size_t text_clean_len_from(const char* s, size_t i);
inline size_t text_clean_len(const char* s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s);
  size_t i = 0;
  while (p[i] && p[i] < 0x80) i++;
  return p[i] ? text_clean_len_from(s, i) : i;
}

// Writes the normal form of v (byte-swapped leaves when swap).
void write_view(Buf& b, const View& v, bool swap = false);

// Compare/hash helpers
bool view_equal(const View& a, const View& b);
unsigned view_hash(const View& v);

// Text
void print_view(std::string& out, const View& v, bool annotate);

// Constructors used internally
YVariant* variant_new_leaf(TypeInfo* info, const void* data, size_t size);  // takes info ref
// A container of the children (floating ones are taken over), written out
// in its serialised form at once; takes the info reference.
YVariant* variant_new_packed(TypeInfo* info, YVariant* const* children, size_t n);
YVariant* variant_new_serialised(TypeInfo* info, YBytes* bytes, YVariant* owner,
                                 const uint8_t* data, size_t size, bool trusted,
                                 uint16_t depth);  // takes info ref, refs bytes or owner
// Frees a record whose last reference was dropped.
void variant_free(YVariant* v);
// Puts a record that holds nothing else back in this thread's pool.
void record_free(_YVariant* v);
void variant_consume_slow(YVariant* v);
// Plain records given back whole (yvariant.cc): the next plain leaf takes
// one and sets only what differs. Up to `limit` of them: 0 until this
// thread's record pool is armed (so that they are freed when the thread
// ends), and again once it is closed. Plain data, constant-initialised, so
// that any source file reaches it without a call.
struct PlainSpares {
  _YVariant* r[32];
  size_t n;
  size_t limit;
};
extern thread_local constinit PlainSpares plain_spares;
void variant_drop_plain_slow(YVariant* v);
// The most bytes a plain record holds; all of them may be read at once.
constexpr size_t kPlainRoom = 24;
// A plain leaf of `info` (a type held for the life of the process) with a
// copy of the `size` bytes at data (at most kPlainRoom), made from one of
// this thread's spares, which have all else set already; nullptr when
// there is none.
// One of this thread's spares made a fresh floating leaf of `info` and
// `size` bytes, whose room the caller fills; nullptr when there is none.
[[gnu::always_inline]] inline YVariant* plain_spare_take(TypeInfo* info, size_t size) {
  PlainSpares& s = plain_spares;
  if (!s.n) return nullptr;
  _YVariant* v = s.r[--s.n];
  v->info = info;
  v->refs.reset(1);
  v->floating = true;
  v->data = size ? reinterpret_cast<uint8_t*>(v + 1) : nullptr;
  v->size = size;
  return v;
}
inline YVariant* plain_leaf_from_spare(TypeInfo* info, const void* data, size_t size) {
  YVariant* v = plain_spare_take(info, size);
  if (v) copy_value(reinterpret_cast<uint8_t*>(v + 1), data, size);
  return v;
}
// The same for bytes whose source may be read kPlainRoom bytes whole
// (what lies past `size` is copied too, and is not the value's): one copy
// of fixed length, with no test of the size.
inline YVariant* plain_leaf_from_room(TypeInfo* info, const uint8_t* room, size_t size) {
  YVariant* v = plain_spare_take(info, size);
  if (v) std::memcpy(reinterpret_cast<uint8_t*>(v + 1), room, kPlainRoom);
  return v;
}
// Puts a plain record back in this thread's spares, or its pool.
inline void variant_drop_plain(YVariant* v) {
  PlainSpares& s = plain_spares;
  if (s.n < s.limit) {
    s.r[s.n++] = v;
    return;
  }
  variant_drop_plain_slow(v);
}
inline const uint8_t* plain_bytes(const YVariant* v) {
  return reinterpret_cast<const uint8_t*>(v + 1);
}
// Takes over a floating argument once its content was copied, and drops
// it; a value that is not floating stays with its holder. A plain floating
// leaf that nobody else took a reference to is ours alone: it goes straight
// back to the pool, with no atomic round trip and no type record work.
inline void variant_consume(YVariant* v) {
  if (!v->floating) return;
  if (v->plain && v->refs.load() == 1) {
    variant_drop_plain(v);
    return;
  }
  variant_consume_slow(v);
}
// The value written into `b` (trusted, normal form): small values live
// inside their record, large ones take the buffer over. Takes the info ref.
YVariant* variant_new_from_buf(TypeInfo* info, Buf& b);

// --- reading through compiled format strings (yvariant-cursor.cc)

// A window on serialised bytes: data nullptr reads as the type's default.
struct Span {
  TypeInfo* info;
  const uint8_t* data;
  size_t size;
};
// What the windows of one value share: what keeps the bytes alive, and
// whether they are known to be normal.
struct SpanSource {
  YBytes* keep;
  YVariant* owner;
  bool trusted;
};
Span span_of_view(const View& v);
// The framing of an array span, as view_frames reads it.
Frames span_frames(const Span& s);
// A new (non-floating) value for a window that has bytes (data set) and a
// source that keeps them.
YVariant* span_value(const Span& s, const SpanSource& src, uint16_t depth);
// Element i of an array span whose framing is f (view_frames).
Span span_array_child(const Span& s, const Frames& f, size_t i);
// Element i of variable size of an array whose bytes start at data.
// Inline: iterators call it for every element.
inline Span span_framed_element(TypeInfo* e, const uint8_t* data, const Frames& f, size_t i) {
  if (i >= f.n || !f.width) return Span{e, nullptr, 0};
  size_t w = f.width;
  const uint8_t* tbl = data + f.table;
  uint64_t end = read_offset(tbl + i * w, w);
  uint64_t start = i == 0 ? 0 : read_offset(tbl + (i - 1) * w, w);
  if (start > f.table || end > f.table) return Span{e, nullptr, 0};
  start = (start + e->align) & ~uint64_t(e->align);
  if (start > end) return Span{e, nullptr, 0};
  size_t len = size_t(end - start);
  // A fixed-size element in a window of the wrong size reads as its default.
  if (e->fixed_size && len != e->fixed_size) return Span{e, nullptr, 0};
  return Span{e, data + start, len};
}

// Steps of a plan: one per format item, storing through one pointer each.
enum : uint8_t {
  kPlanFixed1 = 1,
  kPlanFixed2,
  kPlanFixed4,
  kPlanFixed8,
  kPlanBool,
  kPlanDouble,
  kPlanBorrow,   // &s &o &g
  kPlanDup,      // s o g: a copy the caller frees
  kPlanVariant,  // v: the boxed value, a new reference
  kPlanValue,    // @T * ? r: the value itself, a new reference
};
constexpr unsigned kPlanMaxOps = 16;

// The steps of a format string compiled against the type it reads (the
// pair is known to fit). Flat steps read one item, or one tuple or
// dictionary entry of items that each store through one pointer; other
// formats go through the general reader.
struct PlanSteps {
  bool flat;
  bool tuple;  // ops[k] reads member k
  // A pair whose first member is framed and variable-size (a dictionary
  // entry with a string key): both windows come from the one offset.
  bool framed_pair;
  uint8_t n_ops;
  uint8_t ops[kPlanMaxOps];
  // What a loop frees of what step k stored, two bits from bit 2k: 1 a
  // string copy, 2 a value.
  uint32_t frees;
};
struct Plan {
  TypeInfo* type;
  char format[48];
  uint8_t format_len;  // of a remembered format
  PlanSteps steps;
  // A format shorter than kKeptFormat as an iterator keeps it: at the end,
  // its 0 byte last (zeros before it).
  char kept[16];
};
constexpr size_t kKeptFormat = sizeof Plan::kept;
// Values a loop took back from its caller while it held their last
// reference: the next values of the same bytes reuse these records instead
// of freeing them and making new ones. Whatever is left is dropped.
struct Recycled {
  YVariant* r[4];
  unsigned n = 0;
  Recycled() = default;
  Recycled(const Recycled&) = delete;
  Recycled& operator=(const Recycled&) = delete;
  ~Recycled() {
    if (n) drop();
  }
  // Takes the reference to v: kept for reuse, or dropped. Inline: loops
  // give back one value per element.
  [[gnu::always_inline]] void give(YVariant* v) {
    // Only a plain window on shared bytes whose last reference is ours:
    // then no other thread can reach the record, and the fence orders our
    // writes after whatever the threads that dropped their references did.
    bool plain = v->serialised && !v->floating && !v->n_children &&
                 !v->cache.load(std::memory_order_relaxed) && (v->bytes || v->owner);
    if (n < 4 && plain && v->refs.load() == 1) {
      std::atomic_thread_fence(std::memory_order_acquire);
      r[n++] = v;
      return;
    }
    y_variant_unref(v);
  }

 private:
  void drop();
};
// The plan of this thread for exactly this format and type; nullptr: none yet.
const Plan* plan_find(const char* format, TypeInfo* type);
// The plan this thread used last for values of exactly this type, or nullptr.
const Plan* plan_of_type(const TypeInfo* type);
// Compiles and remembers a plan for a pair known to fit; formats too long to
// remember are compiled into `scratch`.
const Plan* plan_add(const char* format, TypeInfo* type, Plan& scratch);
// Reads the span (at nesting depth `depth`) through flat steps.
void plan_run(const PlanSteps& p, const Span& s, const SpanSource& src, uint16_t depth, va_list* ap,
              Recycled* spare = nullptr);
}  // namespace yv
