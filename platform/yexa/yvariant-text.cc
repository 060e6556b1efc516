// The text notation of values: printing and parsing.
#define Y_LOG_DOMAIN "Yexa"
#include "yvariant-private.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <memory>
#include <string_view>

#include <sys/mman.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace yv {

namespace {

template <typename Out>
void append_double(Out& out, double d) {
  if (std::isnan(d)) {
    out += "nan";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view s(buf, size_t(r.ptr - buf));
  out += s;
  // Keep it a float literal when it would read as an integer.
  if (s.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// Bytes that stand for themselves between either quote: one table load per
// byte instead of five comparisons in the loop over a run.
struct PlainBytes {
  bool is[256];
  constexpr PlainBytes() : is() {
    for (int c = 0x20; c < 0x7f; c++) is[c] = c != '\\' && c != '\'' && c != '"';
    for (int c = 0x80; c < 0x100; c++) is[c] = true;
  }
};
constexpr PlainBytes kPlain;

template <typename Out>
void append_quoted(Out& out, const char* s, size_t len) {
  // Most strings hold nothing to escape and no quote: one scan settles
  // both, and the text goes in whole.
  size_t plain = 0;
  while (plain < len && kPlain.is[static_cast<unsigned char>(s[plain])]) plain++;
  if (plain == len) {
    out += '\'';
    out.append(s, len);
    out += '\'';
    return;
  }
  char q = std::memchr(s, '\'', len) ? '"' : '\'';
  out += q;
  for (size_t i = 0; i < len; i++) {
    // Runs of characters that stand for themselves go in at once.
    size_t run = i;
    while (run < len && kPlain.is[static_cast<unsigned char>(s[run])]) run++;
    if (run > i) {
      out.append(s + i, run - i);
      i = run;
      if (i == len) break;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\n':
        out += "\\n";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\v':
        out += "\\v";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      default:
        break;
    }
    if (c == static_cast<unsigned char>(q)) {
      out += '\\';
      out += q;
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  out += q;
}

template <typename Out>
void append_bytestring(Out& out, const uint8_t* s, size_t len) {
  char q = std::memchr(s, '\'', len) ? '"' : '\'';
  out += 'b';
  out += q;
  for (size_t i = 0; i < len; i++) {
    uint8_t c = s[i];
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\\')
      out += "\\\\";
    else if (c == uint8_t(q))
      (out += '\\') += q;
    else if (c >= 0x20 && c < 0x7f)
      out += char(c);
    else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  out += q;
}

// The bytes of an "ay" value, contiguous.
std::string array_bytes(const View& v) {
  if (!v.tree)
    return v.data ? std::string(reinterpret_cast<const char*>(v.data), v.size) : std::string();
  size_t n = view_n_children(v);
  std::string r(n, '\0');
  for (size_t i = 0; i < n; i++) r[i] = char(view_get_unsigned(view_child(v, i)));
  return r;
}

void annotate_type(std::string& out, const View& v) {
  out += '@';
  out += v.info->str;
  out += ' ';
}

template <typename Out, typename T>
void append_int(Out& out, T x) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  out.append(buf, size_t(r.ptr - buf));
}

template <typename Out>
void print_int(Out& out, const char* word, bool annotate, long long x) {
  if (annotate) {
    out += word;
    out += ' ';
  }
  append_int(out, x);
}

}  // namespace

void print_view(std::string& out, const View& v, bool annotate) {
  switch (v.info->kind) {
    case 'b':
      out += view_get_boolean(v) ? "true" : "false";
      return;
    case 'y':
      if (annotate) out += "byte ";
      {
        static const char hex[] = "0123456789abcdef";
        unsigned b = unsigned(view_get_unsigned(v)) & 0xff;
        const char digits[4] = {'0', 'x', hex[b >> 4], hex[b & 15]};
        out.append(digits, 4);
      }
      return;
    case 'n':
      print_int(out, "int16", annotate, view_get_signed(v));
      return;
    case 'q':
      print_int(out, "uint16", annotate, (long long)view_get_unsigned(v));
      return;
    case 'i':
      print_int(out, "", false, view_get_signed(v));
      return;
    case 'u':
      print_int(out, "uint32", annotate, (long long)view_get_unsigned(v));
      return;
    case 'x':
      print_int(out, "int64", annotate, view_get_signed(v));
      return;
    case 'h':
      print_int(out, "handle", annotate, view_get_signed(v));
      return;
    case 't':
      if (annotate) out += "uint64 ";
      append_int(out, (unsigned long long)view_get_unsigned(v));
      return;
    case 'd':
      append_double(out, view_get_double(v));
      return;
    case 's':
    case 'o':
    case 'g': {
      if (annotate && v.info->kind == 'o') out += "objectpath ";
      if (annotate && v.info->kind == 'g') out += "signature ";
      size_t len;
      const char* s = view_get_string(v, &len);
      append_quoted(out, s, len);
      return;
    }
    case 'v':
      out += '<';
      print_view(out, view_child(v, 0), true);
      out += '>';
      return;
    case 'm': {
      if (annotate) annotate_type(out, v);
      View cur = v;
      size_t justs = 0;
      while (cur.info->kind == 'm' && view_n_children(cur) == 1) {
        cur = view_child(cur, 0);
        justs++;
      }
      if (cur.info->kind == 'm') {
        for (size_t i = 0; i < justs; i++) out += "just ";
        out += "nothing";
      } else {
        print_view(out, cur, false);
      }
      return;
    }
    case 'a': {
      Frames f = view_frames(v);
      size_t n = f.n;
      bool dict = v.info->element->kind == '{';
      if (n == 0) {
        if (annotate) annotate_type(out, v);
        out += dict ? "{}" : "[]";
        return;
      }
      if (v.info->element->kind == 'y') {
        std::string bytes = array_bytes(v);
        if (bytes.back() == '\0' && bytes.find('\0') == bytes.size() - 1) {
          append_bytestring(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - 1);
          return;
        }
      }
      out += dict ? '{' : '[';
      for (size_t i = 0; i < n; i++) {
        if (i) out += ", ";
        View c = view_child_framed(v, f, i);
        if (dict) {
          print_view(out, view_child(c, 0), annotate && i == 0);
          out += ": ";
          print_view(out, view_child(c, 1), annotate && i == 0);
        } else {
          print_view(out, c, annotate && i == 0);
        }
      }
      out += dict ? '}' : ']';
      return;
    }
    case '(': {
      size_t n = v.info->members.size();
      out += '(';
      for (size_t i = 0; i < n; i++) {
        if (i) out += ", ";
        print_view(out, view_child(v, i), annotate);
      }
      if (n == 1) out += ',';
      out += ')';
      return;
    }
    case '{':
      out += '{';
      print_view(out, view_child(v, 0), annotate);
      out += ", ";
      print_view(out, view_child(v, 1), annotate);
      out += '}';
      return;
    default:
      y_assert_not_reached();
  }
}

// --- printing trusted bytes ----------------------------------------------------
//
// A value in normal form prints by walking its bytes with a cursor: leaves
// are read in place and children are windows (type record, start, size),
// never value records, and the text goes into one buffer that grows by
// doubling. Each leaf asks for room once and is then written through a
// plain pointer. The bytes are trusted, but every offset is still checked
// before use; a value that does not hold together is printed by the
// general path instead, which reads such bytes as defaults.

// A large output buffer is fresh memory, touched page by page as it is
// written: asking for huge pages turns thousands of page faults into a few.
static void advise_huge(void* p, size_t n) {
#ifdef MADV_HUGEPAGE
  constexpr size_t kHuge = size_t(2) << 20;
  if (n < 2 * kHuge) return;
  uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t to = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHuge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

// Output for the printers: appends without the bookkeeping of std::string.
// The end of the text and the end of the room are kept as pointers, so a
// request for room is one comparison and a commit one store.
class TextOut {
 public:
  TextOut() = default;
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;
  ~TextOut() { y_free(p_); }

  [[gnu::always_inline]] void reserve(size_t n) {
    if (size_t(lim_ - cur_) < n) [[unlikely]]
      grow(n);
  }
  // Room for a text of about n bytes, made once.
  void reserve_estimate(size_t n) {
    reserve(n);
    advise_huge(p_, size_t(lim_ - p_));
  }
  // Room for n more bytes: where they go. commit() takes the end of what
  // was written there.
  [[gnu::always_inline]] char* room(size_t n) {
    reserve(n);
    return cur_;
  }
  [[gnu::always_inline]] void commit(char* end) { cur_ = end; }
  [[gnu::always_inline]] TextOut& append(const char* s, size_t n) {
    reserve(n);
    std::memcpy(cur_, s, n);
    cur_ += n;
    return *this;
  }
  [[gnu::always_inline]] TextOut& operator+=(char c) {
    reserve(1);
    *cur_++ = c;
    return *this;
  }
  TextOut& operator+=(std::string_view s) { return append(s.data(), s.size()); }
  TextOut& operator+=(const char* s) { return append(s, std::strlen(s)); }
  size_t size() const { return size_t(cur_ - p_); }
  void truncate(size_t n) { cur_ = p_ + n; }
  const char* data() const { return p_; }
  // The text, NUL-terminated, for y_free.
  char* release() {
    reserve(1);
    *cur_ = '\0';
    char* r = p_;
    p_ = cur_ = lim_ = nullptr;
    return r;
  }

 private:
  [[gnu::noinline]] void grow(size_t n) {
    size_t len = size(), cap = std::max(size_t(lim_ - p_) * 2, len + n + 64);
    p_ = static_cast<char*>(y_realloc(p_, cap));
    cur_ = p_ + len;
    lim_ = p_ + cap;
  }
  char* p_ = nullptr;
  char* cur_ = nullptr;
  char* lim_ = nullptr;
};

struct Inconsistent {};

template <typename T>
T load(const uint8_t* p) {
  T x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// Short constant texts, copied by a fixed-size move.
template <size_t N>
[[gnu::always_inline]] inline char* put_lit(char* o, const char (&s)[N]) {
  std::memcpy(o, s, N - 1);
  return o + N - 1;
}

// The word that names a leaf's type in annotated text ("int64 5"), by kind;
// kinds that read back as themselves have none.
struct TypeWordOf {
  char word[128][12];  // room for a fixed-size move of 8 bytes from any of them
  uint8_t len[128];
  constexpr TypeWordOf() : word(), len() {
    set('y', "byte ");
    set('n', "int16 ");
    set('q', "uint16 ");
    set('u', "uint32 ");
    set('x', "int64 ");
    set('t', "uint64 ");
    set('h', "handle ");
    set('o', "objectpath ");
    set('g', "signature ");
  }
  constexpr void set(char k, const char* w) {
    size_t n = 0;
    for (; w[n]; n++) word[int(k)][n] = w[n];
    len[int(k)] = uint8_t(n);
  }
};
constexpr TypeWordOf kTypeWordOf;

// Decimal digits two at a time, from a table of the hundred pairs. Numbers
// are cut into blocks of four and eight digits by products, not divisions:
// only the first block has a variable length, the others are written whole.
struct DigitPairs {
  char pair[200];
  constexpr DigitPairs() : pair() {
    for (int i = 0; i < 100; i++) {
      pair[2 * i] = char('0' + i / 10);
      pair[2 * i + 1] = char('0' + i % 10);
    }
  }
};
constexpr DigitPairs kDigits;

[[gnu::always_inline]] inline void put_pair(char* o, uint32_t x) {
  std::memcpy(o, kDigits.pair + 2 * x, 2);
}

// x / 100 for x < 43699, as a product.
[[gnu::always_inline]] inline uint32_t hundreds(uint32_t x) {
  return (x * 5243) >> 19;
}

// x < 10000 as exactly four digits.
[[gnu::always_inline]] inline void put_four(char* o, uint32_t x) {
  uint32_t hi = hundreds(x);
  put_pair(o, hi);
  put_pair(o + 2, x - hi * 100);
}

// x < 100000000 as exactly eight digits.
[[gnu::always_inline]] inline void put_eight(char* o, uint32_t x) {
  uint32_t hi = x / 10000;
  put_four(o, hi);
  put_four(o + 4, x - hi * 10000);
}

// x < 10000 in as many digits as it has.
[[gnu::always_inline]] inline char* put_small(char* o, uint32_t x) {
  if (x < 10) {
    *o = char('0' + x);
    return o + 1;
  }
  if (x < 100) {
    put_pair(o, x);
    return o + 2;
  }
  if (x < 1000) {
    uint32_t hi = hundreds(x);
    *o = char('0' + hi);
    put_pair(o + 1, x - hi * 100);
    return o + 3;
  }
  put_four(o, x);
  return o + 4;
}

inline char* put_u32(char* o, uint32_t v) {
  if (v < 10000) return put_small(o, v);
  if (v < 100000000) {
    uint32_t hi = v / 10000;
    o = put_small(o, hi);
    put_four(o, v - hi * 10000);
    return o + 4;
  }
  uint32_t hi = v / 100000000;
  o = put_small(o, hi);
  put_eight(o, v - hi * 100000000);
  return o + 8;
}

inline char* put_unsigned(char* o, uint64_t v) {
  if (v <= 0xffffffffu) return put_u32(o, uint32_t(v));
  constexpr uint64_t e8 = 100000000, e16 = e8 * e8;
  if (v < e16) {
    o = put_u32(o, uint32_t(v / e8));
    put_eight(o, uint32_t(v % e8));
    return o + 8;
  }
  uint64_t rest = v % e16;
  o = put_small(o, uint32_t(v / e16));
  put_eight(o, uint32_t(rest / e8));
  put_eight(o + 8, uint32_t(rest % e8));
  return o + 16;
}

inline char* put_signed(char* o, int64_t v) {
  if (v < 0) {
    *o++ = '-';
    return put_unsigned(o, 0 - uint64_t(v));
  }
  return put_unsigned(o, uint64_t(v));
}

// Room any fixed-size leaf needs, its type word included: the longest is
// a double of 24 characters with ".0" after it.
constexpr size_t kLeafRoom = 40;

// Writes the fixed-size leaf of kind k at d (its size checked by the
// caller); returns the end. false, 'b' bytes other than 0 and 1.
[[gnu::always_inline]] inline char* put_leaf(char* o, char k, const uint8_t* d, bool annotate) {
  if (annotate && kTypeWordOf.len[int(k)]) {
    std::memcpy(o, kTypeWordOf.word[int(k)], 8);  // the words are at most 8 bytes...
    o += kTypeWordOf.len[int(k)];                 // ...and room is reserved past them
  }
  switch (k) {
    case 'b':
      if (d[0] > 1) throw Inconsistent();
      std::memcpy(o, d[0] ? "true " : "false", 5);
      return o + 5 - d[0];
    case 'y': {
      static const char hex[] = "0123456789abcdef";
      o[0] = '0';
      o[1] = 'x';
      o[2] = hex[d[0] >> 4];
      o[3] = hex[d[0] & 15];
      return o + 4;
    }
    case 'n':
      return put_signed(o, load<int16_t>(d));
    case 'q':
      return put_unsigned(o, load<uint16_t>(d));
    case 'i':
    case 'h':
      return put_signed(o, load<int32_t>(d));
    case 'u':
      return put_unsigned(o, load<uint32_t>(d));
    case 'x':
      return put_signed(o, load<int64_t>(d));
    case 't':
      return put_unsigned(o, load<uint64_t>(d));
    case 'd': {
      double x = load<double>(d);
      if (std::isnan(x)) return put_lit(o, "nan");
      if (std::isinf(x)) return x < 0 ? put_lit(o, "-inf") : put_lit(o, "inf");
      char* e = std::to_chars(o, o + 32, x).ptr;
      // Keep it a float literal when it would read as an integer. Only an
      // integer can: below 2^52 each integer is a double of its own, so a
      // number with a fraction never prints as one.
      if (std::fabs(x) < 0x1p52 && double(int64_t(x)) != x) return e;
      for (char* c = o; c < e; c++)
        if (*c == '.' || *c == 'e') return e;
      return put_lit(e, ".0");
    }
    default:
      y_assert_not_reached();
  }
}

#ifdef __SSE2__
// The bytes of x that a quoted string cannot hold as they are (controls,
// DEL, the backslash and both quotes), as 0xff.
inline __m128i block_escapes(__m128i x) {
  __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1f)), x);
  __m128i quote =
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\'')), _mm_cmpeq_epi8(x, _mm_set1_epi8('"')));
  __m128i other =
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7f)));
  return _mm_or_si128(control, _mm_or_si128(quote, other));
}
#endif

// The key of a variant's type of 1 to 8 characters among the types met
// before: its bytes in one word, read whole (the caller checks that eight
// bytes are there) and masked to the type.
inline uint64_t short_key(const uint8_t* at, size_t len) {
  return load<uint64_t>(at) & (~uint64_t(0) >> (64 - 8 * len));
}

// What the printer does with a child of each kind, in one table load.
enum class Shape : uint8_t { Other, Leaf, String, Variant };
struct ShapeOf {
  Shape shape[128];
  uint8_t size[128];  // leaves: their size
  constexpr ShapeOf() : shape(), size() {
    const char* leaves = "bynqiuxthd";
    const uint8_t sizes[] = {1, 1, 2, 2, 4, 4, 8, 8, 4, 8};
    for (int i = 0; leaves[i]; i++) {
      shape[int(leaves[i])] = Shape::Leaf;
      size[int(leaves[i])] = sizes[i];
    }
    shape[int('s')] = shape[int('o')] = shape[int('g')] = Shape::String;
    shape[int('v')] = Shape::Variant;
  }
};
constexpr ShapeOf kShapeOf;

inline Shape shape_of(char k) {
  return kShapeOf.shape[k & 127];
}

class BytesPrinter {
 public:
  // end: where the value's bytes end; every read stays before it.
  BytesPrinter(TextOut& out, const uint8_t* end) : out_(out), end_(end) {}
  BytesPrinter(const BytesPrinter&) = delete;
  BytesPrinter& operator=(const BytesPrinter&) = delete;
  ~BytesPrinter() {
    for (TypeInfo* t : types_) info_unref(t);
  }
  void print(const TypeInfo* t, const uint8_t* d, size_t n, bool annotate);

 private:
  // A variant's child type among the few a value holds: found by its
  // bytes, packed into one word when they fit in one.
  struct Known {
    uint64_t key;
    size_t len;
    const TypeInfo* info;
  };
  const TypeInfo* type_of(const char* s, size_t len);
  // The same, a type met before found without a call.
  [[gnu::always_inline]] const TypeInfo* type_known(const char* s, size_t len) {
    const uint8_t* at = reinterpret_cast<const uint8_t*>(s);
    if (std::endian::native == std::endian::little && len - 1 < 8 && size_t(end_ - at) >= 8) {
      uint64_t key = short_key(at, len);
      for (const Known& k : known_)
        if (k.key == key && k.len == len) return k.info;
    }
    return type_of(s, len);
  }
  // Children are printed here when they are leaves, strings or variants of
  // those, the bulk of most values; only containers take a call.
  [[gnu::always_inline]] void child(const TypeInfo* t, const uint8_t* d, size_t n, bool annotate) {
    child(shape_of(t->kind), t, d, n, annotate);
  }
  // The same when the caller knows the child's shape already.
  [[gnu::always_inline]] void child(Shape shape, const TypeInfo* t, const uint8_t* d, size_t n,
                                    bool annotate) {
    switch (shape) {
      case Shape::Leaf:
        if (n != t->fixed_size) throw Inconsistent();
        out_.commit(put_leaf(out_.room(kLeafRoom), t->kind, d, annotate));
        return;
      case Shape::String:
        print_string(t->kind, d, n, annotate);
        return;
      case Shape::Variant:
        print_variant(d, n);
        return;
      default:
        print(t, d, n, annotate);
    }
  }
  // A string; a dictionary key (Key) with the ": " after it, in the same
  // request for room.
  template <bool Key = false>
  [[gnu::always_inline]] void print_string(char k, const uint8_t* d, size_t n, bool annotate) {
    if (n == 0 || d[n - 1] != 0) throw Inconsistent();
    size_t len = n - 1;
    if (annotate && kTypeWordOf.len[int(k)]) [[unlikely]]
      out_.append(kTypeWordOf.word[int(k)], kTypeWordOf.len[int(k)]);
    // Most strings hold nothing to escape and no quote: they are copied
    // while they are scanned, and only the others take the escaping path.
    char* o = out_.room(len + 2 + 16);
    *o++ = '\'';
    if (!copy_plain(o, d, len)) [[unlikely]] {
      // A 0 inside is not a string the general path would print.
      if (std::memchr(d, 0, len)) throw Inconsistent();
      append_quoted(out_, reinterpret_cast<const char*>(d), len);
      if (Key) out_.append(": ", 2);
      return;
    }
    o[len] = '\'';
    if (Key) {
      o[len + 1] = ':';
      o[len + 2] = ' ';
    }
    out_.commit(o + len + 1 + (Key ? 2 : 0));
  }
  // Copies the len bytes at d to o (which has room for 16 more) while they
  // are plain; false at the first byte that is not. Sixteen bytes at a
  // time while the value's bytes go on that far: the bytes past the string
  // are copied too, then written over.
  [[gnu::always_inline]] bool copy_plain(char* o, const uint8_t* d, size_t len) {
    size_t i = 0;
#ifdef __SSE2__
    // The first byte that is not plain, 16 when there is none, must lie
    // past the string's part of the block.
    auto block = [&](size_t at) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + at));
      unsigned bad = unsigned(_mm_movemask_epi8(block_escapes(x)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + at), x);
      return size_t(std::countr_zero(bad | 0x10000u)) >= len - at;
    };
    size_t avail = size_t(end_ - d);
    if (len < 16 && avail >= 16) [[likely]]
      return block(0);  // most strings: one block
    for (; i < len && i + 16 <= avail; i += 16)
      if (!block(i)) return false;
    if (i >= len) return true;
#endif
    for (; i < len; i++) {
      if (!kPlain.is[d[i]]) return false;
      o[i] = char(d[i]);
    }
    return true;
  }
  [[gnu::always_inline]] void print_variant(const uint8_t* d, size_t n) {
    // Most types are one character: the 0 before it is checked first.
    size_t z = n;
    if (n >= 2 && d[n - 2] == 0 && d[n - 1] != 0)
      z = n - 1;
    else
      while (z > 0 && d[z - 1] != 0) z--;
    if (z == 0) throw Inconsistent();
    char k = char(d[z]);
    // A type of one character is a leaf or a string, mostly.
    if (z == n - 1 && shape_of(k) == Shape::Leaf) {
      if (z - 1 != kShapeOf.size[int(k)]) throw Inconsistent();
      char* o = out_.room(kLeafRoom + 2);
      *o++ = '<';
      o = put_leaf(o, k, d, true);
      *o++ = '>';
      out_.commit(o);
      return;
    }
    out_ += '<';
    if (z == n - 1 && shape_of(k) == Shape::String)
      print_string(k, d, z - 1, true);
    else if (const TypeInfo* t = type_known(reinterpret_cast<const char*>(d + z), n - z);
             t->kind == 'a')
      print_array(t, d, z - 1, true);  // the usual container, without a dispatch
    else
      print(t, d, z - 1, true);
    out_ += '>';
  }
  // What an array's walk needs of its element type, read once into locals:
  // the type records stay where they are while the text is written.
  struct Element {
    const TypeInfo* info;
    const TypeInfo* key = nullptr;  // dictionary entries: their two members
    const TypeInfo* value = nullptr;
    size_t align, fixed, frames, key_fixed = 0, value_align = 0, value_fixed = 0;
    Shape shape, key_shape = Shape::Other, value_shape = Shape::Other;
    bool dict;
    explicit Element(const TypeInfo* e)
        : info(e),
          align(e->align),
          fixed(e->fixed_size),
          frames(e->n_frames),
          shape(shape_of(e->kind)),
          dict(e->kind == '{') {
      if (dict) {
        key = e->members[0].info;
        value = e->members[1].info;
        key_fixed = key->fixed_size;
        value_align = value->align;
        value_fixed = value->fixed_size;
        key_shape = shape_of(key->kind);
        value_shape = shape_of(value->kind);
      }
    }
  };

  // A dictionary entry as "key: value": its two members' bounds follow
  // from the one framing offset a variable-size key has.
  [[gnu::always_inline]] void print_entry(const Element& e, const uint8_t* d, size_t n,
                                          bool annotate) {
    if (e.fixed && n != e.fixed) throw Inconsistent();
    size_t w = offset_width(n);
    if (e.frames * w > n) throw Inconsistent();
    size_t content = n - e.frames * w;
    size_t key_end = e.key_fixed ? e.key_fixed : read_offset(d + n - w, w);
    size_t at = (key_end + e.value_align) & ~e.value_align;
    size_t end = e.value_fixed ? at + e.value_fixed : content;
    if (key_end > content || at > end || end > content) throw Inconsistent();
    if (e.key_shape == Shape::String) {
      print_string<true>(e.key->kind, d, key_end, annotate);
    } else {
      child(e.key_shape, e.key, d, key_end, annotate);
      char* o = out_.room(2);
      o[0] = ':';
      o[1] = ' ';
      out_.commit(o + 2);
    }
    child(e.value_shape, e.value, d + at, end - at, annotate);
  }
  // The elements of a variable-size type, their ends in a table of
  // offsets W bytes wide at d + table.
  template <size_t W>
  void print_framed(const Element& e, const uint8_t* d, size_t table, size_t count, bool annotate) {
    const uint8_t* ends = d + table;
    size_t start = 0;
    for (size_t i = 0; i < count; i++) {
      if (i) {
        char* o = out_.room(2);
        o[0] = ',';
        o[1] = ' ';
        out_.commit(o + 2);
      }
      start = (start + e.align) & ~e.align;
      size_t end = size_t(read_offset(ends + i * W, W));
      if (start > end || end > table) throw Inconsistent();
      if (e.dict)
        print_entry(e, d + start, end - start, annotate && i == 0);
      else
        child(e.shape, e.info, d + start, end - start, annotate && i == 0);
      start = end;
    }
  }
  void print_array(const TypeInfo* t, const uint8_t* d, size_t n, bool annotate);
  void print_members(const TypeInfo* t, const uint8_t* d, size_t n, bool annotate);

  TextOut& out_;
  const uint8_t* end_;
  y::SmallVec<TypeInfo*, 8> types_;
  y::SmallVec<Known, 8> known_;
};

const TypeInfo* BytesPrinter::type_of(const char* s, size_t len) {
  uint64_t key = 0;
  if (len <= 8) {
    // The type ends the variant's bytes, but the value's usually go on.
    const uint8_t* at = reinterpret_cast<const uint8_t*>(s);
    if (std::endian::native == std::endian::little && len > 0 && size_t(end_ - at) >= 8)
      key = short_key(at, len);
    else
      for (size_t i = 0; i < len; i++) key |= uint64_t(uint8_t(s[i])) << (8 * i);
    for (const Known& k : known_)
      if (k.key == key && k.len == len) return k.info;
  } else {
    for (const Known& k : known_)
      if (k.len == len && std::memcmp(k.info->str.data(), s, len) == 0) return k.info;
  }
  const TypeInfo* info;
  if (len == 1 && kind_is_basic(s[0])) {
    info = info_basic(s[0]);
  } else {
    if (type_scan(s, s + len) != s + len || !type_is_definite(s, len)) throw Inconsistent();
    types_.push_back(info_get(s, len));
    info = types_.back();
  }
  known_.push_back({len <= 8 ? key : 0, len, info});
  return info;
}

void BytesPrinter::print(const TypeInfo* t, const uint8_t* d, size_t n, bool annotate) {
  if (t->fixed_size && n != t->fixed_size) throw Inconsistent();
  switch (t->kind) {
    case 'm': {
      if (annotate) {
        out_ += '@';
        out_ += std::string_view(t->str);
        out_ += ' ';
      }
      size_t justs = 0;
      while (t->kind == 'm' && n > 0) {
        t = t->element;
        if (!t->fixed_size) n--;  // the 0 byte after a variable-size child
        justs++;
      }
      if (t->kind == 'm') {
        for (size_t i = 0; i < justs; i++) out_.append("just ", 5);
        out_.append("nothing", 7);
      } else {
        print(t, d, n, false);
      }
      return;
    }
    case 'a':
      print_array(t, d, n, annotate);
      return;
    case '(':
    case '{':
      print_members(t, d, n, annotate);
      return;
    default:
      if (shape_of(t->kind) == Shape::Other) throw Inconsistent();
      child(t, d, n, annotate);
      return;
  }
}

void BytesPrinter::print_array(const TypeInfo* t, const uint8_t* d, size_t n, bool annotate) {
  TextOut& out = out_;
  const TypeInfo* e = t->element;
  bool dict = e->kind == '{';
  if (n == 0) {
    if (annotate) {
      out += '@';
      out += std::string_view(t->str);
      out += ' ';
    }
    out += dict ? std::string_view("{}") : std::string_view("[]");
    return;
  }
  if (e->kind == 'y' && d[n - 1] == 0 && std::memchr(d, 0, n) == d + n - 1) {
    append_bytestring(out, d, n - 1);
    return;
  }
  if (shape_of(e->kind) == Shape::Leaf) {
    // Numbers and booleans: one request for room per element.
    size_t size = e->fixed_size;
    if (n % size) throw Inconsistent();
    char k = e->kind;
    char* o = out.room(kLeafRoom + 1);
    *o++ = '[';
    out.commit(put_leaf(o, k, d, annotate));
    for (size_t at = size; at < n; at += size) {
      o = out.room(kLeafRoom + 2);
      o[0] = ',';
      o[1] = ' ';
      out.commit(put_leaf(o + 2, k, d + at, false));
    }
    out += ']';
    return;
  }
  Element el(e);
  out += dict ? '{' : '[';
  if (el.fixed) {
    if (n % el.fixed) throw Inconsistent();
    size_t count = n / el.fixed;
    for (size_t i = 0; i < count; i++) {
      if (i) out.append(", ", 2);
      const uint8_t* at = d + i * el.fixed;
      if (dict)
        print_entry(el, at, el.fixed, annotate && i == 0);
      else
        child(e, at, el.fixed, annotate && i == 0);
    }
  } else {
    size_t w = offset_width(n);
    size_t table = read_offset(d + n - w, w);
    if (table > n - w || (n - table) % w) throw Inconsistent();
    size_t count = (n - table) / w;
    switch (w) {
      case 1:
        print_framed<1>(el, d, table, count, annotate);
        break;
      case 2:
        print_framed<2>(el, d, table, count, annotate);
        break;
      case 4:
        print_framed<4>(el, d, table, count, annotate);
        break;
      default:
        print_framed<8>(el, d, table, count, annotate);
        break;
    }
  }
  out += dict ? '}' : ']';
}

void BytesPrinter::print_members(const TypeInfo* t, const uint8_t* d, size_t n, bool annotate) {
  TextOut& out = out_;
  size_t count = t->members.size();
  if (t->fixed_size && n != t->fixed_size) throw Inconsistent();
  size_t w = offset_width(n);
  if (t->n_frames * w > n) throw Inconsistent();
  size_t content = n - t->n_frames * w;
  out += t->kind == '(' ? '(' : '{';
  size_t pos = 0;
  for (size_t i = 0; i < count; i++) {
    const Member& m = t->members[i];
    if (i) {
      char* o = out.room(2);
      o[0] = ',';
      o[1] = ' ';
      out.commit(o + 2);
    }
    pos = (pos + m.info->align) & ~m.info->align;
    size_t end;
    if (m.info->fixed_size)
      end = pos + m.info->fixed_size;
    else if (m.own_frame >= 0)
      end = read_offset(d + n - size_t(m.own_frame + 1) * w, w);
    else
      end = content;
    if (pos > end || end > content) throw Inconsistent();
    child(m.info, d + pos, end - pos, annotate);
    pos = end;
  }
  if (t->kind == '(' && count == 1) out += ',';
  out += t->kind == '(' ? ')' : '}';
}

// Whether the cursor printed a value: not at all (the value is not in
// normal form), in full, or not because its bytes do not hold together.
enum class Cursor { Skipped, Printed, Broken };

// Prints v through the cursor when it is serialised and in normal form;
// otherwise out stays as it was.
Cursor print_trusted(TextOut& out, YVariant* v, bool annotate) {
  if (!v->serialised || !v->trusted.load(std::memory_order_relaxed)) return Cursor::Skipped;
  size_t mark = out.size();
  try {
    static const uint8_t zeros[8] = {};
    const uint8_t* d = v->data ? v->data : zeros;
    BytesPrinter p(out, v->data ? d + v->size : zeros + sizeof zeros);
    // A record without bytes holds the default value of a fixed-size type.
    if (!v->data && v->info->fixed_size > sizeof zeros) return Cursor::Skipped;
    p.print(v->info, d, v->size, annotate);
    return Cursor::Printed;
  } catch (const Inconsistent&) {
    out.truncate(mark);
    return Cursor::Broken;
  }
}

// The view the general printer reads: bytes that were said to be normal
// but proved not to be are read as unchecked bytes are, with defaults for
// what does not hold together.
View print_view_of(YVariant* v, Cursor c) {
  View view = view_of(v);
  if (c == Cursor::Broken) view.trusted = false;
  return view;
}

// ---------------------------------------------------------------------------
// Parsing: text -> syntax tree -> (type inference) -> value

namespace {

// ASCII classes, inline: the scanner asks them for every character.
inline bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
inline bool ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool ascii_alnum(char c) {
  return ascii_digit(c) || ascii_alpha(c);
}

enum class K {
  Number,
  String,
  Bytes,
  Bool,
  Array,
  Dict,
  Tuple,
  Entry,
  Variant,
  Nothing,
  Just,
  Typed
};

struct Node;

// Children chained through the nodes themselves: no allocation per node.
struct KidList {
  Node* head = nullptr;
  Node* tail = nullptr;
  size_t n = 0;
  struct iterator {
    Node* p;
    Node* operator*() const { return p; }
    iterator& operator++();
    bool operator!=(const iterator& o) const { return p != o.p; }
  };
  void push_back(Node* k);
  size_t size() const { return n; }
  Node* operator[](size_t i) const;
  iterator begin() const { return {head}; }
  iterator end() const { return {nullptr}; }
};

struct Node {
  K kind;
  size_t start = 0, end = 0;
  std::string text;      // number literal, decoded string or bytes, type of Typed
  bool flag = false;     // Bool: value; Number: float literal
  KidList kids;          // Dict: key, value, key, value...
  Node* next = nullptr;  // the next child of the same parent
};

KidList::iterator& KidList::iterator::operator++() {
  p = p->next;
  return *this;
}
void KidList::push_back(Node* k) {
  if (tail)
    tail->next = k;
  else
    head = k;
  tail = k;
  n++;
}
Node* KidList::operator[](size_t i) const {
  Node* p = head;
  while (i--) p = p->next;
  return p;
}

struct ParseFailure {};

class Parser {
 public:
  Parser(const char* text, const char* limit, YError** error)
      : base_(text), p_(text), lim_(limit), error_(error) {}

  Node* parse_value();
  void skip_ws() {
    // Most tokens follow a separator directly or after one space.
    if (p_<lim_&& static_cast<unsigned char>(*p_)> ' ') return;
    while (p_ < lim_ &&
           (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r' || *p_ == '\f' || *p_ == '\v'))
      p_++;
  }
  size_t pos() const { return size_t(p_ - base_); }
  const char* ptr() const { return p_; }
  bool at_end() const { return p_ >= lim_; }

  [[noreturn]] void fail(size_t start, size_t end, YVariantParseError code, const char* reason) {
    if (start == end)
      y_set_error(error_, Y_VARIANT_PARSE_ERROR, code, "%zu:%s", start, reason);
    else
      y_set_error(error_, Y_VARIANT_PARSE_ERROR, code, "%zu-%zu:%s", start, end, reason);
    throw ParseFailure();
  }
  [[noreturn]] void fail(const Node* n, YVariantParseError code, const char* reason) {
    fail(n->start, n->end, code, reason);
  }

  std::string pattern(const Node* n);
  YVariant* build(const Node* n, const std::string& type);
  YVariant* build_inferred(const Node* n, const char* expected);

 private:
  char peek(size_t k = 0) const { return p_ + k < lim_ ? p_[k] : '\0'; }
  Node* make(K kind, size_t start) {
    if (used_ == kChunk) {
      chunks_.emplace_back(new Node[kChunk]);
      used_ = 0;
    }
    Node* n = &chunks_.back()[used_++];
    n->kind = kind;
    n->start = start;
    return n;
  }
  Node* parse_list(K kind, char close, size_t start);
  Node* parse_brace(size_t start);
  Node* parse_string(size_t start, bool bytes);
  Node* parse_number(size_t start);
  Node* parse_word(size_t start);
  YVariant* build_number(const Node* n, char kind);

  const char* base_;
  const char* p_;
  const char* lim_;
  YError** error_;
  // Nodes come from large chunks: one allocation per thousand nodes.
  static constexpr size_t kChunk = 1024;
  std::vector<std::unique_ptr<Node[]>> chunks_;
  size_t used_ = kChunk;
  int depth_ = 0;
};

struct TypeWord {
  std::string_view word;  // with its length: no strlen per comparison
  char type;
};
const TypeWord kTypeWords[] = {
    {"boolean", 'b'}, {"byte", 'y'},       {"int16", 'n'},    {"uint16", 'q'}, {"int32", 'i'},
    {"uint32", 'u'},  {"int64", 'x'},      {"uint64", 't'},   {"handle", 'h'}, {"double", 'd'},
    {"string", 's'},  {"objectpath", 'o'}, {"signature", 'g'}};

bool is_word_char(char c) {
  return ascii_alnum(c) || c == '_';
}

Node* Parser::parse_value() {
  struct DepthGuard {
    int& d;
    explicit DepthGuard(int& x) : d(x) { d++; }
    ~DepthGuard() { d--; }
  } guard(depth_);
  skip_ws();
  size_t s = pos();
  if (depth_ > Y_VARIANT_MAX_RECURSION_DEPTH)
    fail(s, s + 1, Y_VARIANT_PARSE_ERROR_RECURSION, "nested too deeply");
  char c = peek();
  Node* n;
  if (at_end()) fail(s, s, Y_VARIANT_PARSE_ERROR_VALUE_EXPECTED, "expected a value");
  switch (c) {
    case '[':
      p_++;
      n = parse_list(K::Array, ']', s);
      break;
    case '(':
      p_++;
      n = parse_list(K::Tuple, ')', s);
      break;
    case '{':
      p_++;
      n = parse_brace(s);
      break;
    case '<': {
      p_++;
      n = make(K::Variant, s);
      n->kids.push_back(parse_value());
      skip_ws();
      if (peek() != '>')
        fail(pos(), pos() + (at_end() ? 0 : 1), Y_VARIANT_PARSE_ERROR_UNEXPECTED_TOKEN,
             "expected '>'");
      p_++;
      break;
    }
    case '@': {
      p_++;
      const char* e = type_scan(p_, lim_);
      if (!e) {
        const char* q = p_;
        while (q < lim_ && (ascii_alnum(*q) || std::strchr("(){}*?", *q))) q++;
        fail(s, size_t(q - base_) > s + 1 ? size_t(q - base_) : s + 1,
             Y_VARIANT_PARSE_ERROR_INVALID_TYPE_STRING, "invalid type string");
      }
      n = make(K::Typed, s);
      n->text.assign(p_, e);
      p_ = e;
      n->kids.push_back(parse_value());
      break;
    }
    case '\'':
    case '"':
      n = parse_string(s, false);
      break;
    default:
      if (ascii_digit(c) ||
          ((c == '-' || c == '+' || c == '.') && (ascii_digit(peek(1)) || peek(1) == '.')))
        n = parse_number(s);
      else if (c == '-' || c == '+' || ascii_alpha(c) || c == '_')
        n = parse_word(s);
      else
        fail(s, s + 1, Y_VARIANT_PARSE_ERROR_INVALID_CHARACTER, "unexpected character");
  }
  n->end = std::max(n->end, pos());
  return n;
}

Node* Parser::parse_list(K kind, char close, size_t start) {
  Node* n = make(kind, start);
  skip_ws();
  while (peek() != close || at_end()) {
    n->kids.push_back(parse_value());
    skip_ws();
    if (peek() == ',') {
      p_++;
      skip_ws();
      continue;
    }
    if (peek() == close && !at_end()) break;
    fail(pos(), at_end() ? pos() : pos() + 1, Y_VARIANT_PARSE_ERROR_UNEXPECTED_TOKEN,
         close == ']' ? "expected ',' or ']'" : "expected ',' or ')'");
  }
  p_++;
  return n;
}

Node* Parser::parse_brace(size_t start) {
  skip_ws();
  if (peek() == '}') {
    p_++;
    return make(K::Dict, start);
  }
  Node* first = parse_value();
  skip_ws();
  if (peek() == ',') {
    p_++;
    Node* n = make(K::Entry, start);
    n->kids.push_back(first);
    n->kids.push_back(parse_value());
    skip_ws();
    if (peek() != '}' || at_end())
      fail(pos(), at_end() ? pos() : pos() + 1, Y_VARIANT_PARSE_ERROR_UNEXPECTED_TOKEN,
           "expected '}'");
    p_++;
    return n;
  }
  Node* n = make(K::Dict, start);
  Node* key = first;
  for (;;) {
    skip_ws();
    if (peek() != ':' || at_end())
      fail(pos(), at_end() ? pos() : pos() + 1, Y_VARIANT_PARSE_ERROR_UNEXPECTED_TOKEN,
           "expected ':'");
    p_++;
    n->kids.push_back(key);
    n->kids.push_back(parse_value());
    skip_ws();
    if (peek() == ',') {
      p_++;
      skip_ws();
      if (peek() == '}') break;
      key = parse_value();
      continue;
    }
    if (peek() == '}' && !at_end()) break;
    fail(pos(), at_end() ? pos() : pos() + 1, Y_VARIANT_PARSE_ERROR_UNEXPECTED_TOKEN,
         "expected ',' or '}'");
  }
  p_++;
  return n;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character a one-letter escape (\n, \t, ...) stands for; 0 for the
// other escapes, which are read apart or stand for themselves.
char escape_value(char c) {
  switch (c) {
    case 'n':
      return '\n';
    case 't':
      return '\t';
    case 'r':
      return '\r';
    case 'f':
      return '\f';
    case 'v':
      return '\v';
    case 'a':
      return '\a';
    case 'b':
      return '\b';
    default:
      return 0;
  }
}

// Reads the `digits` hex digits of a \u or \U escape at p, stopping at the
// first one missing. The character, or 0 when a digit is missing or the code
// point is 0, a surrogate or beyond U+10FFFF.
yunichar unicode_escape(const char*& p, const char* lim, int digits) {
  yunichar u = 0;
  for (int i = 0; i < digits; i++) {
    int h = p < lim ? hex_value(*p) : -1;
    if (h < 0) return 0;
    u = u * 16 + yunichar(h);
    p++;
  }
  if (u == 0 || u > 0x10ffff || (u >= 0xd800 && u < 0xe000)) return 0;
  return u;
}

Node* Parser::parse_string(size_t start, bool bytes) {
  Node* n = make(bytes ? K::Bytes : K::String, start);
  char q = peek();
  p_++;
  std::string& out = n->text;
  for (;;) {
    if (at_end())
      fail(start, pos(), Y_VARIANT_PARSE_ERROR_UNTERMINATED_STRING_CONSTANT,
           "unterminated string constant");
    char c = *p_;
    if (c == q) {
      p_++;
      break;
    }
    if (c != '\\') {
      // Copy the run up to the next quote or escape at once.
      const char* run = p_ + 1;
      while (run < lim_ && *run != q && *run != '\\') run++;
      out.append(p_, run);
      p_ = run;
      continue;
    }
    size_t esc = pos();
    p_++;
    if (at_end())
      fail(start, pos(), Y_VARIANT_PARSE_ERROR_UNTERMINATED_STRING_CONSTANT,
           "unterminated string constant");
    c = *p_++;
    switch (c) {
      case 'u':
      case 'U': {
        if (bytes)
          fail(esc, pos(), Y_VARIANT_PARSE_ERROR_INVALID_CHARACTER,
               "invalid escape in a byte string");
        yunichar u = unicode_escape(p_, lim_, c == 'u' ? 4 : 8);
        if (!u) fail(esc, pos(), Y_VARIANT_PARSE_ERROR_INVALID_CHARACTER, "invalid unicode escape");
        char buf[8];
        int len = y_unichar_to_utf8(u, buf);
        out.append(buf, size_t(len));
        break;
      }
      default:
        if (char e = escape_value(c)) {
          out += e;
        } else if (bytes && c >= '0' && c <= '7') {
          unsigned v = unsigned(c - '0');
          for (int i = 0; i < 2 && peek() >= '0' && peek() <= '7'; i++)
            v = v * 8 + unsigned(*p_++ - '0');
          if (v > 255)
            fail(esc, pos(), Y_VARIANT_PARSE_ERROR_INVALID_CHARACTER, "octal escape out of range");
          out += char(v);
        } else {
          out += c;  // \\, \', \" and any other character stand for themselves
        }
    }
  }
  n->end = pos();
  if (!bytes) {
    // Plain ASCII without 0 bytes needs no UTF-8 walk.
    bool ascii = true;
    for (char ch : out) ascii &= uint8_t(static_cast<unsigned char>(ch) - 1) < 0x7f;
    if (!ascii && !y_utf8_validate(out.data(), yssize(out.size()), nullptr))
      fail(start, pos(), Y_VARIANT_PARSE_ERROR_INVALID_CHARACTER, "string is not valid UTF-8");
    if (out.find('\0') != std::string::npos)
      fail(start, pos(), Y_VARIANT_PARSE_ERROR_INVALID_CHARACTER, "string contains a 0 byte");
  }
  return n;
}

bool int_syntax(std::string_view t) {
  size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i >= t.size()) return false;
  if (t.size() > i + 2 && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    for (size_t k = i + 2; k < t.size(); k++)
      if (hex_value(t[k]) < 0) return false;
    return true;
  }
  bool octal = t[i] == '0';
  for (size_t k = i; k < t.size(); k++)
    if (!ascii_digit(t[k]) || (octal && t[k] > '7')) return false;
  return true;
}

bool float_syntax(std::string_view t) {
  size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  size_t digits = 0;
  bool marked = false;
  while (i < t.size() && ascii_digit(t[i])) i++, digits++;
  if (i < t.size() && t[i] == '.') {
    marked = true;
    i++;
    while (i < t.size() && ascii_digit(t[i])) i++, digits++;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    marked = true;
    i++;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) i++;
    size_t e = 0;
    while (i < t.size() && ascii_digit(t[i])) i++, e++;
    if (e == 0) return false;
  }
  return marked && i == t.size();
}

Node* Parser::parse_number(size_t start) {
  const char* b = p_;
  if (*p_ == '-' || *p_ == '+') p_++;
  bool hex = peek() == '0' && (peek(1) == 'x' || peek(1) == 'X');
  while (!at_end()) {
    char c = *p_;
    if (ascii_alnum(c) || c == '.' || c == '_') {
      p_++;
    } else if ((c == '+' || c == '-') && !hex && (p_[-1] == 'e' || p_[-1] == 'E')) {
      p_++;
    } else {
      break;
    }
  }
  Node* n = make(K::Number, start);
  n->text.assign(b, p_);
  n->end = pos();
  if (int_syntax(n->text)) return n;
  if (!float_syntax(n->text)) fail(n, Y_VARIANT_PARSE_ERROR_INVALID_CHARACTER, "invalid number");
  n->flag = true;
  return n;
}

Node* Parser::parse_word(size_t start) {
  const char* b = p_;
  if (*p_ == '-' || *p_ == '+') p_++;
  while (!at_end() && is_word_char(*p_)) p_++;
  std::string w(b, p_);
  size_t end = pos();
  if (w == "b" && (peek() == '\'' || peek() == '"')) return parse_string(start, true);
  if (w == "inf" || w == "-inf" || w == "+inf" || w == "nan" || w == "-nan" || w == "+nan") {
    Node* n = make(K::Number, start);
    n->text = w;
    n->flag = true;
    n->end = end;
    return n;
  }
  if (w == "true" || w == "false") {
    Node* n = make(K::Bool, start);
    n->flag = w == "true";
    n->end = end;
    return n;
  }
  if (w == "nothing") {
    Node* n = make(K::Nothing, start);
    n->end = end;
    return n;
  }
  if (w == "just") {
    Node* n = make(K::Just, start);
    n->kids.push_back(parse_value());
    return n;
  }
  for (const TypeWord& tw : kTypeWords) {
    if (w == tw.word) {
      Node* n = make(K::Typed, start);
      n->text = std::string(1, tw.type);
      n->kids.push_back(parse_value());
      return n;
    }
  }
  fail(start, end, Y_VARIANT_PARSE_ERROR_UNKNOWN_KEYWORD, "unknown keyword");
}

// --- type inference ----------------------------------------------------------
//
// A pattern is a type string that may also hold N (any number), D (a float
// literal: double), S (a string literal: s, o or g) besides '*', '?', 'r'.

size_t pattern_len(const char* p) {
  switch (*p) {
    case 'a':
    case 'm':
      return 1 + pattern_len(p + 1);
    case '(':
    case '{': {
      char close = *p == '(' ? ')' : '}';
      size_t i = 1;
      while (p[i] && p[i] != close) i += pattern_len(p + i);
      return p[i] ? i + 1 : i;
    }
    default:
      return *p ? 1 : 0;
  }
}

bool is_numeric(char c) {
  return c && std::strchr("ynqiuxthdND", c);
}
bool is_basic_pattern(char c) {
  return c && std::strchr("bynqiuxthdsogNDS?", c);
}

bool merge(const char*& a, const char*& b, std::string& out) {
  char ca = *a, cb = *b;
  if (!ca || !cb) return false;
  if (ca == '*' || cb == '*') {
    const char*& other = ca == '*' ? b : a;
    size_t len = pattern_len(other);
    out.append(other, len);
    other += len;
    (ca == '*' ? a : b)++;
    return true;
  }
  if (ca == '?' || cb == '?') {
    char o = ca == '?' ? cb : ca;
    if (!is_basic_pattern(o)) return false;
    out += o;
    a++, b++;
    return true;
  }
  if (ca == 'r' || cb == 'r') {
    const char*& other = ca == 'r' ? b : a;
    if (*other == 'r') {
      out += 'r';
      a++, b++;
      return true;
    }
    if (*other != '(') return false;
    size_t len = pattern_len(other);
    out.append(other, len);
    other += len;
    (ca == 'r' ? a : b)++;
    return true;
  }
  if (is_numeric(ca) && is_numeric(cb)) {
    char r;
    if (ca == cb)
      r = ca;
    else if (ca == 'N')
      r = cb == 'D' ? 'D' : cb;
    else if (cb == 'N')
      r = ca == 'D' ? 'D' : ca;
    else if ((ca == 'D' && cb == 'd') || (ca == 'd' && cb == 'D'))
      r = 'd';
    else
      return false;
    out += r;
    a++, b++;
    return true;
  }
  if ((ca == 'S' && std::strchr("sogS", cb)) || (cb == 'S' && std::strchr("sog", ca))) {
    out += ca == 'S' ? cb : ca;
    a++, b++;
    return true;
  }
  if (ca != cb) return false;
  out += ca;
  a++, b++;
  if (ca == 'a' || ca == 'm') return merge(a, b, out);
  if (ca == '(' || ca == '{') {
    char close = ca == '(' ? ')' : '}';
    while (*a != close || *b != close) {
      if (*a == close || *b == close) return false;
      if (!merge(a, b, out)) return false;
    }
    out += close;
    a++, b++;
  }
  return true;
}

bool merge_patterns(const std::string& x, const std::string& y, std::string& out) {
  const char* a = x.c_str();
  const char* b = y.c_str();
  out.clear();
  return merge(a, b, out) && !*a && !*b;
}

std::string Parser::pattern(const Node* n) {
  switch (n->kind) {
    case K::Number:
      return n->flag ? "D" : "N";
    case K::String:
      return "S";
    case K::Bytes:
      return "ay";
    case K::Bool:
      return "b";
    case K::Variant:
      return "v";
    case K::Nothing:
      return "m*";
    case K::Just:
      return "m" + pattern(n->kids[0]);
    case K::Typed:
      return n->text;
    case K::Entry:
      return "{" + pattern(n->kids[0]) + pattern(n->kids[1]) + "}";
    case K::Tuple: {
      std::string r = "(";
      for (const Node* k : n->kids) r += pattern(k);
      return r + ")";
    }
    case K::Array:
    case K::Dict: {
      bool dict = n->kind == K::Dict;
      std::string key = "*", value = "*", tmp;
      size_t i = 0;
      for (const Node* k : n->kids) {
        i++;
        bool is_key = dict && i % 2 == 1;
        std::string& acc = is_key ? key : value;
        std::string p = pattern(k);
        if (p == acc) continue;  // the usual case: elements written alike
        if (!merge_patterns(acc, p, tmp))
          fail(k, Y_VARIANT_PARSE_ERROR_NO_COMMON_TYPE, "unable to find a common type");
        acc.swap(tmp);
      }
      if (!dict) return "a" + value;
      if (!is_basic_pattern(key[0]) && key != "*")
        fail(n->kids[0], Y_VARIANT_PARSE_ERROR_BASIC_TYPE_EXPECTED,
             "dictionary keys must be of a basic type");
      return "a{" + key + value + "}";
    }
  }
  return "*";
}

YVariant* Parser::build_inferred(const Node* n, const char* expected) {
  std::string t;
  if (expected && type_is_definite(expected, std::strlen(expected))) {
    t = expected;
  } else {
    std::string p = pattern(n);
    if (expected && !merge_patterns(std::string(p), expected, t))
      fail(n, Y_VARIANT_PARSE_ERROR_TYPE_ERROR, "value does not have the expected type");
    if (!expected) t = p;
    for (char& c : t) {
      if (c == 'N')
        c = 'i';
      else if (c == 'D')
        c = 'd';
      else if (c == 'S')
        c = 's';
    }
    if (!type_is_definite(t.c_str(), t.size()))
      fail(n, Y_VARIANT_PARSE_ERROR_CANNOT_INFER_TYPE, "unable to infer the type");
  }
  if (type_scan(t.c_str(), t.c_str() + t.size()) != t.c_str() + t.size())
    fail(n, Y_VARIANT_PARSE_ERROR_RECURSION, "type nested too deeply");
  return build(n, t);
}

bool parse_magnitude(std::string_view text, bool* neg, uint64_t* mag) {
  size_t i = 0;
  *neg = false;
  if (text[0] == '-' || text[0] == '+') {
    *neg = text[0] == '-';
    i = 1;
  }
  unsigned base = 10;
  if (text.size() > i + 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (text.size() > i + 1 && text[i] == '0') {
    base = 8;
  }
  uint64_t v = 0;
  for (; i < text.size(); i++) {
    uint64_t d = uint64_t(hex_value(text[i]));
    if (v > (UINT64_MAX - d) / base) return false;
    v = v * base + d;
  }
  *mag = v;
  return true;
}

// The text has the float syntax checked above and no sign.
double parse_double(std::string_view body) {
  double d = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), d);
  // Out of range: let strtod give the infinity or zero it rounds to.
  if (r.ec != std::errc() || r.ptr != body.data() + body.size())
    d = y_ascii_strtod(std::string(body).c_str(), nullptr);
  return d;
}

YVariant* Parser::build_number(const Node* n, char kind) {
  if (kind == 'd') {
    if (n->flag) {
      const std::string& t = n->text;
      bool neg = t[0] == '-';
      std::string body = (t[0] == '-' || t[0] == '+') ? t.substr(1) : t;
      double d;
      if (body == "inf")
        d = INFINITY;
      else if (body == "nan")
        return y_variant_new_double(NAN);  // one NaN, whatever the sign written
      else
        d = parse_double(body);
      return y_variant_new_double(neg ? -d : d);
    }
    bool neg;
    uint64_t mag;
    if (!parse_magnitude(n->text, &neg, &mag))
      fail(n, Y_VARIANT_PARSE_ERROR_NUMBER_TOO_BIG, "number too big");
    double d = double(mag);
    return y_variant_new_double(neg ? -d : d);
  }
  if (n->flag)
    fail(n, Y_VARIANT_PARSE_ERROR_TYPE_ERROR,
         "a floating-point number where an integer is expected");
  bool neg;
  uint64_t mag;
  if (!parse_magnitude(n->text, &neg, &mag))
    fail(n, Y_VARIANT_PARSE_ERROR_NUMBER_TOO_BIG, "number too big");
  uint64_t max;
  bool is_signed = false;
  switch (kind) {
    case 'y':
      max = 0xff;
      break;
    case 'q':
      max = 0xffff;
      break;
    case 'u':
      max = 0xffffffffu;
      break;
    case 't':
      max = UINT64_MAX;
      break;
    case 'n':
      max = 0x7fff;
      is_signed = true;
      break;
    case 'i':
    case 'h':
      max = 0x7fffffff;
      is_signed = true;
      break;
    default:
      max = INT64_MAX;
      is_signed = true;
      break;
  }
  bool ok = neg ? (is_signed ? mag <= max + 1 : mag == 0) : mag <= max;
  if (!ok) fail(n, Y_VARIANT_PARSE_ERROR_NUMBER_OUT_OF_RANGE, "number out of range for its type");
  int64_t sv = neg ? int64_t(0 - mag) : int64_t(mag);
  switch (kind) {
    case 'y':
      return y_variant_new_byte(uint8_t(mag));
    case 'q':
      return y_variant_new_uint16(uint16_t(mag));
    case 'u':
      return y_variant_new_uint32(uint32_t(mag));
    case 't':
      return y_variant_new_uint64(mag);
    case 'n':
      return y_variant_new_int16(int16_t(sv));
    case 'i':
      return y_variant_new_int32(int32_t(sv));
    case 'h':
      return y_variant_new_handle(int32_t(sv));
    default:
      return y_variant_new_int64(sv);
  }
}

// A string value of a checked literal.
YVariant* string_leaf(char kind, const std::string& text) {
  return variant_new_leaf(info_ref(info_basic(kind)), text.c_str(), text.size() + 1);
}

// Owns the partial results of a container while its children are built.
struct Kids {
  y::SmallVec<YVariant*, 8> held;
  ~Kids() {
    for (YVariant* k : held) y_variant_unref(k);
  }
  void add(YVariant* k) { held.push_back(y_variant_ref_sink(k)); }
  YVariant** data() { return held.data(); }
  size_t size() const { return held.size(); }
};

YVariant* Parser::build(const Node* n, const std::string& type) {
  char t = type[0];
  bool maybe_form = n->kind == K::Nothing || n->kind == K::Just ||
                    (n->kind == K::Typed && (n->text[0] == 'm' || n->text[0] == '*'));
  if (t == 'm' && !maybe_form) {
    // A value written without "just" stands for just that value.
    YVariant* c = build(n, type.substr(1));
    return y_variant_new_maybe(nullptr, c);
  }
  auto mismatch = [&]() -> YVariant* {
    std::string reason = "value can not be of type '" + type + "'";
    fail(n, Y_VARIANT_PARSE_ERROR_TYPE_ERROR, reason.c_str());
  };
  switch (n->kind) {
    case K::Typed:
      if (!y_variant_type_is_subtype_of(Y_VARIANT_TYPE(type.c_str()),
                                        Y_VARIANT_TYPE(n->text.c_str())))
        return mismatch();
      return build(n->kids[0], type);
    case K::Nothing:
      if (t != 'm') return mismatch();
      return y_variant_new_maybe(Y_VARIANT_TYPE(type.c_str() + 1), nullptr);
    case K::Just:
      if (t != 'm') return mismatch();
      return y_variant_new_maybe(nullptr, build(n->kids[0], type.substr(1)));
    case K::Number:
      if (!is_numeric(t)) return mismatch();
      return build_number(n, t);
    case K::Bool:
      if (t != 'b') return mismatch();
      return y_variant_new_boolean(n->flag);
    case K::String:
      // The literal was checked for UTF-8 and 0 bytes when it was read.
      if (t == 's') return string_leaf('s', n->text);
      if (t == 'o') {
        if (!y_variant_is_object_path(n->text.c_str()))
          fail(n, Y_VARIANT_PARSE_ERROR_INVALID_OBJECT_PATH, "not a valid object path");
        return string_leaf('o', n->text);
      }
      if (t == 'g') {
        if (!y_variant_is_signature(n->text.c_str()))
          fail(n, Y_VARIANT_PARSE_ERROR_INVALID_SIGNATURE, "not a valid signature");
        return string_leaf('g', n->text);
      }
      return mismatch();
    case K::Bytes: {
      if (type != "ay") return mismatch();
      std::string b = n->text;
      b += '\0';
      return y_variant_new_fixed_array(Y_VARIANT_TYPE("y"), b.data(), b.size(), 1);
    }
    case K::Variant: {
      if (t != 'v') return mismatch();
      YVariant* c = build_inferred(n->kids[0], nullptr);
      return y_variant_new_variant(c);
    }
    case K::Entry: {
      if (t != '{') return mismatch();
      Kids kids;
      const char* k = type.c_str() + 1;
      kids.add(build(n->kids[0], std::string(k, 1)));
      kids.add(build(n->kids[1], std::string(k + 1, type.size() - 3)));
      return y_variant_new_dict_entry(kids.data()[0], kids.data()[1]);
    }
    case K::Tuple: {
      if (t != '(') return mismatch();
      Kids kids;
      const YVariantType* m = y_variant_type_first(Y_VARIANT_TYPE(type.c_str()));
      for (const Node* k : n->kids) {
        if (!m) return mismatch();
        kids.add(build(k, std::string(reinterpret_cast<const char*>(m),
                                      type_len(reinterpret_cast<const char*>(m)))));
        m = y_variant_type_next(m);
      }
      if (m) return mismatch();
      return y_variant_new_tuple(kids.data(), kids.size());
    }
    case K::Array:
    case K::Dict: {
      if (t != 'a') return mismatch();
      std::string elem = type.substr(1);
      Kids kids;
      if (n->kind == K::Array) {
        for (const Node* k : n->kids) kids.add(build(k, elem));
      } else {
        if (elem[0] != '{') return mismatch();
        std::string key(1, elem[1]);
        std::string value = elem.substr(2, elem.size() - 3);
        for (const Node* k = n->kids.head; k && k->next; k = k->next->next) {
          Kids pair;
          pair.add(build(k, key));
          pair.add(build(k->next, value));
          kids.add(y_variant_new_dict_entry(pair.data()[0], pair.data()[1]));
        }
      }
      return y_variant_new_array(Y_VARIANT_TYPE(elem.c_str()), kids.data(), kids.size());
    }
  }
  return mismatch();
}

// --- the direct path ---------------------------------------------------------
//
// Most texts are written the way the printer writes them: against a known
// type, or with types that a glance at the literals settles. For those the
// direct reader writes the serialised bytes as it reads, into one growing
// buffer, and patches nothing but the framing offsets when a container
// closes: no syntax tree, no value per leaf. It accepts only what it is sure
// of and reads the same bytes the tree path would make. Anything else (an
// error, maybes of maybes, indefinite types, literals whose common type
// needs unification) makes it give up, and the tree path reads the text
// again from the start, so that what is accepted, and every error with its
// range, stays that path's.

struct GiveUp {};

// Letters, digits, '.' and '_': the characters of a number token.
struct NumberChars {
  bool is[256];
  constexpr NumberChars() : is() {
    for (int c = 0; c < 256; c++)
      is[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '.' || c == '_';
  }
};
constexpr NumberChars kNumberChar;

// Letters, digits and '_': the characters of a word.
struct WordChars {
  bool is[256];
  constexpr WordChars() : is() {
    for (int c = 0; c < 256; c++)
      is[c] =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  }
};
constexpr WordChars kWordChar;

// The white space between tokens, by table.
struct SpaceChars {
  bool is[256];
  constexpr SpaceChars() : is() {
    for (char c : {' ', '\t', '\n', '\r', '\f', '\v'}) is[static_cast<unsigned char>(c)] = true;
  }
};
constexpr SpaceChars kSpace;

// Characters that stand for themselves inside either quote and need no
// check of their own: printable ASCII but quotes and backslashes.
struct QuotedChars {
  bool is[256];
  constexpr QuotedChars() : is() {
    for (int c = 0x20; c < 0x7f; c++) is[c] = c != '\\' && c != '\'' && c != '"';
  }
};
constexpr QuotedChars kQuoted;

// Decimal digits eight at a time. A word of text, its bytes XORed with '0',
// holds digits as the byte values 0-9; any other byte has a high nibble or
// reaches 0x10 when 6 is added to its low one. Little-endian words only:
// the first character is the lowest byte.
constexpr bool kDigitWords = std::endian::native == std::endian::little;
constexpr uint64_t kOnes = 0x0101010101010101u;

inline uint64_t digit_word(const char* p) {
  return load<uint64_t>(reinterpret_cast<const uint8_t*>(p)) ^ (kOnes * '0');
}

// How many of the word's bytes, from the first, are digits: 0 to 8.
inline unsigned digit_run(uint64_t d) {
  uint64_t bad = (d & (kOnes * 0xf0)) | (((d & (kOnes * 0x0f)) + kOnes * 6) & (kOnes * 0xf0));
  return bad ? unsigned(std::countr_zero(bad)) / 8 : 8;
}

// The number that the first n (1 to 8) digits of the word spell: the others
// are shifted out, and zeros come in before the digits, where they change
// nothing. Three multiplications join pairs, then fours, then the eight.
inline uint64_t digit_value(uint64_t d, unsigned n) {
  uint64_t v = d << (64 - 8 * n);
  v = (v * (1 + (10 << 8))) >> 8;
  v = ((v & 0x00ff00ff00ff00ffu) * (1 + (100 << 16))) >> 16;
  return ((v & 0x0000ffff0000ffffu) * (1 + (10000ull << 32))) >> 32;
}

constexpr uint64_t kPow10[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Buf::pad writes a byte at a time, each with its own capacity check.
[[gnu::always_inline]] inline void pad_to(Buf& b, size_t align_mask) {
  size_t len = b.len;
  if (!(len & align_mask)) return;
  // Alignments are at most 8: one fixed-size store covers any padding.
  b.reserve(8);
  std::memset(b.p + len, 0, 8);
  b.len = (len + align_mask) & ~align_mask;
}

// The one framing offset of a dictionary entry with a variable-size key:
// almost always a single byte, stored in place.
inline void put_offset(Buf& b, size_t start, size_t end) {
  if (b.len - start + 1 > 0xff) {
    put_offsets(b, start, &end, 1, false);
    return;
  }
  b.put_byte(uint8_t(end));
}

// The 0 and the one-letter type that end a variant's bytes, in one store.
[[gnu::always_inline]] inline void put_kind(Buf& b, char kind) {
  b.reserve(2);
  b.p[b.len] = 0;
  b.p[b.len + 1] = uint8_t(kind);
  b.len += 2;
}

// The same for a type of any length; short ones without a call.
[[gnu::always_inline]] inline void put_type(Buf& b, const char* t, size_t n) {
  b.reserve(n + 1);
  b.p[b.len] = 0;
  copy_small(b.p + b.len + 1, t, n);
  b.len += n + 1;
}

// A container's framing offsets; the usual short table of one-byte
// offsets without a call.
[[gnu::always_inline]] inline void put_ends(Buf& b, size_t start, const size_t* ends, size_t n,
                                            bool reverse) {
  if (n > 16 || b.len - start + n > 0xff) {
    put_offsets(b, start, ends, n, reverse);
    return;
  }
  b.reserve(16);
  uint8_t* out = b.p + b.len;
  for (size_t k = 0; k < n; k++) out[k] = uint8_t(ends[reverse ? n - 1 - k : k]);
  b.len += n;
}

// A type string being inferred, in place: a type too long for it is one
// the direct reader does not take anyway.
struct TypeText {
  char s[256];
  size_t n = 0;
  void add(char c) {
    if (n == sizeof s) throw GiveUp();
    s[n++] = c;
  }
  void add(std::string_view t) {
    if (t.size() > sizeof s - n) throw GiveUp();
    std::memcpy(s + n, t.data(), t.size());
    n += t.size();
  }
};

class DirectReader {
 public:
  DirectReader(const char* text, const char* limit) : p_(text), lim_(limit) {}
  DirectReader(const DirectReader&) = delete;
  DirectReader& operator=(const DirectReader&) = delete;
  ~DirectReader() {
    for (TypeInfo* t : types_) info_unref(t);
  }

  // The bytes of the value of type `t` (definite) at the current position.
  void value(Buf& b, const TypeInfo* t, int depth);
  // The same once prefix() has found nothing more in front of it.
  void unprefixed(Buf& b, const TypeInfo* t, int depth);
  // Appends the type of the value at the current position to out.
  void infer(TypeText& out, int depth, bool consume);
  // The same for a container's member or element, read through: literals
  // that say their own type are taken here, without a call.
  [[gnu::always_inline]] void infer_element(TypeText& out, int depth) {
    skip_ws();
    if (p_ < lim_) {
      char c = *p_;
      if (c == '\'' || c == '"') {
        for (p_++; p_ < lim_ && *p_ != c; p_++)
          if (*p_ == '\\' && p_ + 1 < lim_) p_++;
        if (p_ >= lim_) throw GiveUp();
        p_++;
        out.add('s');
        return;
      }
      bool neg;
      uint64_t mag;
      if ((ascii_digit(c) || c == '-') && short_decimal(&neg, &mag)) {
        out.add('i');
        return;
      }
    }
    infer(out, depth, true);
  }

  void skip_ws() {
    while (p_ < lim_ && kSpace.is[static_cast<unsigned char>(*p_)]) p_++;
  }
  const char* ptr() const { return p_; }
  void seek(const char* p) { p_ = p; }
  bool at_end() const { return p_ >= lim_; }

 private:
  // Deep values are rare: the tree path handles them and their errors.
  static constexpr int kMaxDepth = 64;

  char peek(size_t k = 0) const { return p_ + k < lim_ ? p_[k] : '\0'; }
  // The character c, after any white space; most often there is none.
  [[gnu::always_inline]] void expect(char c) {
    if (p_ < lim_ && *p_ == c) [[likely]] {
      p_++;
      return;
    }
    skip_ws();
    if (at_end() || *p_ != c) throw GiveUp();
    p_++;
  }
  // A separator after an element: true when the list goes on. A comma
  // before the closing character is allowed, as in the tree path.
  bool next_element(char close) {
    if (separator(',')) {
      if (*p_ != close) return true;
      p_++;
      return false;
    }
    skip_ws();
    if (at_end()) throw GiveUp();
    if (*p_ == ',') {
      p_++;
      skip_ws();
      if (!at_end() && *p_ == close) {
        p_++;
        return false;
      }
      return true;
    }
    if (*p_ == close) {
      p_++;
      return false;
    }
    throw GiveUp();
  }
  // The separators as the printer writes them, c and one space, with at
  // least one byte after them: true when they were read. More white space
  // may follow; whatever reads the next token skips it.
  [[gnu::always_inline]] bool separator(char c) {
    if (lim_ - p_ < 3) return false;
    // Both characters in one comparison.
    uint16_t pair;
    std::memcpy(&pair, p_, 2);
    uint8_t want[2] = {uint8_t(c), uint8_t(' ')};
    uint16_t wanted;
    std::memcpy(&wanted, want, 2);
    if (pair != wanted) return false;
    p_ += 2;
    return true;
  }
  // A key's ':' and the white space around it.
  [[gnu::always_inline]] void colon() {
    if (separator(':')) return;
    expect(':');
    skip_ws();
  }
  std::string_view word() {
    const char* b = p_;
    if (p_ < lim_ && (*p_ == '-' || *p_ == '+')) p_++;
    while (p_ < lim_ && kWordChar.is[static_cast<unsigned char>(*p_)]) p_++;
    return std::string_view(b, size_t(p_ - b));
  }
  std::string_view number_token() {
    const char* b = p_;
    if (*p_ == '-' || *p_ == '+') p_++;
    bool hex = peek() == '0' && (peek(1) == 'x' || peek(1) == 'X');
    while (p_ < lim_) {
      char c = *p_;
      if (kNumberChar.is[static_cast<unsigned char>(c)])
        p_++;
      else if ((c == '+' || c == '-') && !hex && (p_[-1] == 'e' || p_[-1] == 'E'))
        p_++;
      else
        break;
    }
    return std::string_view(b, size_t(p_ - b));
  }
  bool at_number() const {
    char c = peek();
    return ascii_digit(c) ||
           ((c == '-' || c == '+' || c == '.') && (ascii_digit(peek(1)) || peek(1) == '.'));
  }
  // The value of a container's member or element: the literals that most
  // values are made of, written without a type word or "@T" in front, are
  // read here directly; anything else goes through value().
  // The caller has skipped the white space before it.
  [[gnu::always_inline]] void child(Buf& b, const TypeInfo* t, int depth) {
    if (p_ < lim_) [[likely]] {
      char c = *p_;
      switch (t->kind) {
        case 's':
          if (c == '\'' || c == '"') {
            string(b, 's');
            return;
          }
          break;
        case 'v':
          if (c == '<' && depth <= kMaxDepth) {
            pad_to(b, t->align);
            variant(b, depth);
            return;
          }
          break;
        // Containers opened right away have no word or "@T" to look for.
        case 'a':
          if ((c == '[' || c == '{') && depth <= kMaxDepth) {
            pad_to(b, t->align);
            array(b, t, depth);
            return;
          }
          break;
        case '(':
        case '{':
          if (c == t->kind && depth <= kMaxDepth) {
            pad_to(b, t->align);
            tuple(b, t, depth);
            return;
          }
          break;
        case 'y':
        case 'n':
        case 'q':
        case 'i':
        case 'u':
        case 'x':
        case 't':
        case 'h':
        case 'd': {
          bool neg;
          uint64_t mag;
          if (ascii_digit(c) || c == '-') {
            pad_to(b, t->align);
            if (short_decimal(&neg, &mag)) {
              put_integer(b, t->kind, neg, mag);
              return;
            }
          }
          break;
        }
        default:
          break;
      }
    }
    value(b, t, depth);
  }
  // A type word or "@T" in front of a value written against type t: only an
  // exact match is taken here.
  void prefix(const TypeInfo* t);
  void number(Buf& b, char kind);
  void number_write(Buf& b, char kind, std::string_view tok);
  void put_float(Buf& b, std::string_view tok);
  // The integer of kind (or a double) for the magnitude read.
  [[gnu::always_inline]] void put_integer(Buf& b, char kind, bool neg, uint64_t mag);
  // A decimal integer of up to 18 digits, at most a '-' before it and no
  // leading zero, read where it stands: the common literal, in one pass
  // over its digits. False (and nothing consumed) for any other token.
  [[gnu::always_inline]] bool short_decimal(bool* neg, uint64_t* mag) {
    const char* s = p_;
    *neg = s < lim_ && *s == '-';
    s += *neg;
    if (s >= lim_ || unsigned(*s - '0') > 9 || (*s == '0' && s + 1 < lim_ && ascii_digit(s[1])))
      return false;
    const char* q = s;
    const char* stop = lim_ - q > 18 ? q + 18 : lim_;
    uint64_t v = 0;
    // Two words cover sixteen digits; the last two and the few bytes before
    // the limit go one at a time.
    if (kDigitWords && lim_ - q >= 8) {
      uint64_t d = digit_word(q);
      unsigned n = digit_run(d);
      v = digit_value(d, n);
      q += n;
      if (n == 8 && lim_ - q >= 8) {
        d = digit_word(q);
        n = digit_run(d);
        if (n) v = v * kPow10[n] + digit_value(d, n);
        q += n;
      }
    }
    while (q < stop && unsigned(*q - '0') <= 9) v = v * 10 + unsigned(*q++ - '0');
    // What follows must end the token: no more digits, letters, '.' or '_'.
    if (q < lim_ && kNumberChar.is[static_cast<unsigned char>(*q)]) return false;
    *mag = v;
    p_ = q;
    return true;
  }
  // The end of the run of digits at q, a word at a time where the text
  // has eight bytes left.
  const char* skip_digits(const char* q) const {
    if (kDigitWords)
      while (lim_ - q >= 8) {
        unsigned n = digit_run(digit_word(q));
        q += n;
        if (n < 8) return q;
      }
    while (q < lim_ && ascii_digit(*q)) q++;
    return q;
  }
  // A decimal float literal ("2.5", "-1e-3", ".5") read where it stands, in
  // one pass that checks its syntax on the way; false (and nothing
  // consumed) for any other token, such as a hexadecimal integer.
  bool short_float(double* d) {
    const char* q = p_;
    bool neg = q < lim_ && *q == '-';
    if (q < lim_ && (*q == '-' || *q == '+')) q++;
    const char* body = q;
    bool marked = false;
    const char* int_end = skip_digits(q);
    bool digits = int_end != q;
    q = int_end;
    if (q < lim_ && *q == '.') {
      marked = true;
      const char* frac_end = skip_digits(++q);
      digits |= frac_end != q;
      q = frac_end;
    }
    if (!digits) return false;
    if (q < lim_ && (*q == 'e' || *q == 'E')) {
      marked = true;
      q++;
      if (q < lim_ && (*q == '+' || *q == '-')) q++;
      const char* exp = q;
      while (q < lim_ && ascii_digit(*q)) q++;
      if (q == exp) return false;
    }
    // What follows must end the token, as number_token() would end it.
    if (!marked || (q < lim_ && kNumberChar.is[static_cast<unsigned char>(*q)])) return false;
    double v = parse_double(std::string_view(body, size_t(q - body)));
    *d = neg ? -v : v;
    p_ = q;
    return true;
  }
  // The end of the characters from q on that stand for themselves in a
  // quoted string: four at a time, each a table load, while four remain.
  [[gnu::always_inline]] const char* quoted_run(const char* q) const {
    auto plain = [](char c) { return kQuoted.is[static_cast<unsigned char>(c)]; };
    while (lim_ - q >= 4) {
      if (!plain(q[0])) return q;
      if (!plain(q[1])) return q + 1;
      if (!plain(q[2])) return q + 2;
      if (!plain(q[3])) return q + 3;
      q += 4;
    }
    while (q < lim_ && plain(*q)) q++;
    return q;
  }
  // A string literal of kind s, o or g. Plain 's' literals, the bulk of
  // most texts, are read here; the rest by string_general().
  [[gnu::always_inline]] void string(Buf& b, char kind) {
    char q = peek();
    if (q != '\'' && q != '"') throw GiveUp();
    const char* from = p_ + 1;
    const char* run = from;
    run = quoted_run(run);
    if (kind != 's' || run >= lim_ || *run != q) {
      string_general(b, kind);
      return;
    }
    put_plain(b, from, run);
  }
  // The characters [from, end) and the 0 after them, from before the
  // closing quote at end; one fixed-size move for short ones.
  [[gnu::always_inline]] void put_plain(Buf& b, const char* from, const char* end) {
    size_t n = size_t(end - from);
    b.reserve(std::max<size_t>(n, 16) + 1);
    if (n <= 16 && lim_ - from >= 16)
      std::memcpy(b.p + b.len, from, 16);
    else
      std::memcpy(b.p + b.len, from, n);
    b.p[b.len + n] = 0;
    b.len += n + 1;
    p_ = end + 1;
  }
  void string_general(Buf& b, char kind);
  using Ends = y::SmallVec<size_t, 16>;
  void array(Buf& b, const TypeInfo* t, int depth);
  // The entries of a dictionary, from the first key to the closing brace.
  void entries(Buf& b, const TypeInfo* e, size_t start, Ends& ends, int depth);
  void tuple(Buf& b, const TypeInfo* t, int depth);
  void variant(Buf& b, int depth);

  // The record of a variant's child type, or nullptr when it is not a valid
  // type. A text's variants hold a handful of types: each is looked up once.
  const TypeInfo* type_of(std::string_view t);
  enum class Shape { None, Ints, Strings, StringToInt, StringToString, StringToVariant, Count };
  const TypeInfo* shape(char open);

  const char* p_;
  const char* lim_;
  y::SmallVec<TypeInfo*, 8> types_;
  const TypeInfo* shapes_[size_t(Shape::Count)] = {};
};

const TypeInfo* DirectReader::type_of(std::string_view t) {
  if (t.size() == 1 && kind_is_basic(t[0])) return info_basic(t[0]);
  for (const TypeInfo* i : types_)
    if (i->str.size() == t.size() && std::memcmp(i->str.data(), t.data(), t.size()) == 0) return i;
  if (t.size() > 255 || type_scan(t.data(), t.data() + t.size()) != t.data() + t.size())
    return nullptr;
  types_.push_back(info_get(t.data(), t.size()));
  return types_.back();
}

// Words are short: a byte loop beats a call into memcmp.
inline bool same(std::string_view w, std::string_view lit) {
  if (w.size() != lit.size()) return false;
  for (size_t i = 0; i < w.size(); i++)
    if (w[i] != lit[i]) return false;
  return true;
}

// A word against a literal of the same length: a comparison of a constant
// size, which the compiler turns into a load or two.
template <size_t N>
inline bool word_is(const char* w, const char (&lit)[N]) {
  return std::memcmp(w, lit, N - 1) == 0;
}

// The type a word names, by its length and then its letters: most words
// are not type words ("true", "just") and are settled by the length alone.
char type_word_kind(std::string_view w) {
  const char* s = w.data();
  switch (w.size()) {
    case 4:
      return word_is(s, "byte") ? 'y' : 0;
    case 5:
      if (!word_is(s, "int")) return 0;
      if (word_is(s + 3, "16")) return 'n';
      if (word_is(s + 3, "32")) return 'i';
      return word_is(s + 3, "64") ? 'x' : 0;
    case 6:
      if (word_is(s, "uint")) {
        if (word_is(s + 4, "16")) return 'q';
        if (word_is(s + 4, "32")) return 'u';
        return word_is(s + 4, "64") ? 't' : 0;
      }
      if (word_is(s, "handle")) return 'h';
      if (word_is(s, "double")) return 'd';
      return word_is(s, "string") ? 's' : 0;
    case 7:
      return word_is(s, "boolean") ? 'b' : 0;
    case 9:
      return word_is(s, "signature") ? 'g' : 0;
    case 10:
      return word_is(s, "objectpath") ? 'o' : 0;
    default:
      return 0;
  }
}

void DirectReader::prefix(const TypeInfo* t) {
  for (;;) {
    skip_ws();
    char c = peek();
    if (c == '@') {
      const char* e = type_scan(p_ + 1, lim_);
      if (!e || size_t(e - p_ - 1) != t->str.size() ||
          std::memcmp(p_ + 1, t->str.data(), t->str.size()) != 0)
        throw GiveUp();
      p_ = e;
      continue;
    }
    if (!ascii_alpha(c)) return;
    const char* save = p_;
    char k = type_word_kind(word());
    if (!k) {
      p_ = save;
      return;
    }
    if (t->str.size() != 1 || t->kind != k) throw GiveUp();
  }
}

void DirectReader::value(Buf& b, const TypeInfo* t, int depth) {
  if (depth > kMaxDepth) throw GiveUp();
  prefix(t);
  unprefixed(b, t, depth);
}

void DirectReader::unprefixed(Buf& b, const TypeInfo* t, int depth) {
  pad_to(b, t->align);
  switch (t->kind) {
    case 'b': {
      std::string_view w = word();
      if (!same(w, "true") && !same(w, "false")) throw GiveUp();
      b.put_byte(w[0] == 't');
      return;
    }
    case 'y':
    case 'n':
    case 'q':
    case 'i':
    case 'u':
    case 'x':
    case 't':
    case 'h':
    case 'd':
      number(b, t->kind);
      return;
    case 's':
    case 'o':
    case 'g':
      string(b, t->kind);
      return;
    case 'v':
      variant(b, depth);
      return;
    case 'a':
      array(b, t, depth);
      return;
    case '(':
    case '{':
      tuple(b, t, depth);
      return;
    case 'm': {
      // Maybes of maybes read "just" and "nothing" in ways that need the
      // tree; so do maybes written with either word.
      if (t->element->kind == 'm') throw GiveUp();
      skip_ws();
      if (ascii_alpha(peek())) {
        const char* save = p_;
        std::string_view w = word();
        if (same(w, "just") || same(w, "nothing")) throw GiveUp();
        p_ = save;
      }
      value(b, t->element, depth + 1);
      if (!t->element->fixed_size) b.put_byte(0);
      return;
    }
    default:
      throw GiveUp();
  }
}

void DirectReader::number(Buf& b, char kind) {
  bool neg;
  uint64_t mag;
  if (short_decimal(&neg, &mag)) {
    put_integer(b, kind, neg, mag);
    return;
  }
  double d;
  if (kind == 'd' && short_float(&d)) {
    b.put(&d, 8);
    return;
  }
  if (!at_number()) {
    std::string_view w = word();
    if (kind != 'd') throw GiveUp();
    double d;
    if (same(w, "inf") || same(w, "+inf"))
      d = INFINITY;
    else if (same(w, "-inf"))
      d = -INFINITY;
    else if (same(w, "nan") || same(w, "+nan") || same(w, "-nan"))
      d = NAN;
    else
      throw GiveUp();
    b.put(&d, 8);
    return;
  }
  number_write(b, kind, number_token());
}

// Plain decimal integers, by far the most common literal, in one pass;
// false for anything else (radix prefixes, floats, overflow).
bool decimal_value(std::string_view tok, bool* neg, uint64_t* mag) {
  size_t i = tok[0] == '-' || tok[0] == '+';
  *neg = tok[0] == '-';
  if (i == tok.size() || (tok[i] == '0' && tok.size() > i + 1)) return false;
  // Nineteen digits always fit: only longer literals check for overflow,
  // which keeps a division out of the loop of the common short ones.
  uint64_t v = 0;
  size_t safe = std::min(tok.size(), i + 19);
  for (; i < safe; i++) {
    unsigned d = unsigned(tok[i] - '0');
    if (d > 9) return false;
    v = v * 10 + d;
  }
  for (; i < tok.size(); i++) {
    unsigned d = unsigned(tok[i] - '0');
    if (d > 9 || v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *mag = v;
  return true;
}

void DirectReader::number_write(Buf& b, char kind, std::string_view tok) {
  bool neg;
  uint64_t mag;
  bool integer = decimal_value(tok, &neg, &mag);
  if (!integer && !int_syntax(tok)) {
    if (kind != 'd' || !float_syntax(tok)) throw GiveUp();
    put_float(b, tok);
    return;
  }
  if (!integer && !parse_magnitude(tok, &neg, &mag)) throw GiveUp();
  put_integer(b, kind, neg, mag);
}

// A float literal, its syntax checked.
void DirectReader::put_float(Buf& b, std::string_view tok) {
  bool neg = tok[0] == '-';
  double d = parse_double((tok[0] == '-' || tok[0] == '+') ? tok.substr(1) : tok);
  d = neg ? -d : d;
  b.put(&d, 8);
}

inline void DirectReader::put_integer(Buf& b, char kind, bool neg, uint64_t mag) {
  if (kind == 'd') {
    double d = double(mag);
    d = neg ? -d : d;
    b.put(&d, 8);
    return;
  }
  uint64_t max;
  bool is_signed = true;
  size_t size;
  switch (kind) {
    case 'y':
      max = 0xff, is_signed = false, size = 1;
      break;
    case 'q':
      max = 0xffff, is_signed = false, size = 2;
      break;
    case 'u':
      max = 0xffffffffu, is_signed = false, size = 4;
      break;
    case 't':
      max = UINT64_MAX, is_signed = false, size = 8;
      break;
    case 'n':
      max = 0x7fff, size = 2;
      break;
    case 'i':
    case 'h':
      max = 0x7fffffff, size = 4;
      break;
    default:
      max = INT64_MAX, size = 8;
      break;
  }
  bool ok = neg ? (is_signed ? mag <= max + 1 : mag == 0) : mag <= max;
  if (!ok) throw GiveUp();
  uint64_t bits = neg ? 0 - mag : mag;  // two's complement, little-endian below
  // Fixed-size moves: a variable one would be a call into memcpy.
  b.reserve(8);
  switch (size) {
    case 1:
      b.p[b.len] = uint8_t(bits);
      break;
    case 2:
      std::memcpy(b.p + b.len, &bits, 2);
      break;
    case 4:
      std::memcpy(b.p + b.len, &bits, 4);
      break;
    default:
      std::memcpy(b.p + b.len, &bits, 8);
      break;
  }
  b.len += size;
}

void DirectReader::string_general(Buf& b, char kind) {
  char q = peek();
  if (q != '\'' && q != '"') throw GiveUp();
  p_++;
  size_t start = b.len;
  // The usual literal, plain characters up to its closing quote, goes in
  // at once.
  const char* run = p_;
  run = quoted_run(run);
  if (run < lim_ && *run == q) {
    put_plain(b, p_, run);
    const char* s = reinterpret_cast<const char*>(b.p + start);
    if (kind == 'o' && !y_variant_is_object_path(s)) throw GiveUp();
    if (kind == 'g' && !y_variant_is_signature(s)) throw GiveUp();
    return;
  }
  bool ascii = true;
  for (;;) {
    if (at_end()) throw GiveUp();
    char c = *p_;
    if (c == q) {
      p_++;
      break;
    }
    if (c != '\\') {
      // Printable ASCII other than quotes and backslashes needs no look
      // beyond one table load; the rest is sorted out byte by byte.
      const char* run = p_;
      while (run < lim_) {
        unsigned char r = static_cast<unsigned char>(*run);
        if (!kPlain.is[r] || r >= 0x80) {
          if (r == static_cast<unsigned char>(q) || r == '\\') break;
          ascii &= uint8_t(r - 1) < 0x7f;
        }
        run++;
      }
      b.put(p_, size_t(run - p_));
      p_ = run;
      continue;
    }
    p_++;
    if (at_end()) throw GiveUp();
    c = *p_++;
    if (c == 'u' || c == 'U') {
      yunichar u = unicode_escape(p_, lim_, c == 'u' ? 4 : 8);
      if (!u) throw GiveUp();
      char buf[8];
      b.put(buf, size_t(y_unichar_to_utf8(u, buf)));
      ascii &= u < 0x80;
    } else if (char e = escape_value(c)) {
      b.put_byte(uint8_t(e));
    } else {
      ascii &= uint8_t(static_cast<unsigned char>(c) - 1) < 0x7f;
      b.put_byte(uint8_t(c));
    }
  }
  const char* s = reinterpret_cast<const char*>(b.p + start);
  size_t n = b.len - start;
  if (!ascii && (!y_utf8_validate(s, yssize(n), nullptr) || std::memchr(s, 0, n))) throw GiveUp();
  b.put_byte(0);
  s = reinterpret_cast<const char*>(b.p + start);
  if (kind == 'o' && !y_variant_is_object_path(s)) throw GiveUp();
  if (kind == 'g' && !y_variant_is_signature(s)) throw GiveUp();
}

void DirectReader::array(Buf& b, const TypeInfo* t, int depth) {
  const TypeInfo* e = t->element;
  char open = peek();  // after the white space, skipped by prefix()
  // Dictionaries are written {k: v, ...}; arrays of entries written as a
  // list go through the tree.
  char close = e->kind == '{' ? '}' : ']';
  if (open != (e->kind == '{' ? '{' : '[')) throw GiveUp();
  p_++;
  size_t start = b.len;
  Ends ends;
  skip_ws();
  if (peek() == close) {
    p_++;
    return;
  }
  if (at_end()) throw GiveUp();
  if (e->kind == '{') {
    entries(b, e, start, ends, depth + 1);
  } else {
    const bool fixed = e->fixed_size;
    do {
      child(b, e, depth + 1);
      if (!fixed) ends.push_back(b.len - start);
    } while (next_element(close));
  }
  put_ends(b, start, ends.data(), ends.size(), false);
}

void DirectReader::entries(Buf& b, const TypeInfo* e, size_t start, Ends& ends, int depth) {
  // What the loop asks of the types is read once: each store into the
  // buffer would otherwise make the compiler read it again.
  const TypeInfo* kt = e->members[0].info;
  const TypeInfo* vt = e->members[1].info;
  const bool string_key = kt->kind == 's';
  const bool variant_value = vt->kind == 'v' && depth <= kMaxDepth;
  const size_t align = e->align, value_align = vt->align;
  const bool fixed = e->fixed_size, key_fixed = kt->fixed_size;
  do {
    pad_to(b, align);
    size_t entry = b.len;
    if (string_key && p_ < lim_ && (*p_ == '\'' || *p_ == '"'))
      string(b, 's');
    else
      child(b, kt, depth);
    size_t key_end = b.len - entry;
    colon();
    if (variant_value && p_ < lim_ && *p_ == '<') {
      pad_to(b, value_align);
      variant(b, depth);
    } else {
      child(b, vt, depth);
    }
    if (fixed)
      pad_to(b, align);
    else if (!key_fixed)
      put_offset(b, entry, key_end);
    if (!fixed) ends.push_back(b.len - start);
  } while (next_element('}'));
}

void DirectReader::tuple(Buf& b, const TypeInfo* t, int depth) {
  char close = t->kind == '(' ? ')' : '}';
  expect(t->kind);
  size_t start = b.len;
  size_t n = t->members.size();
  y::SmallVec<size_t, 8> ends;
  if (n == 0) {
    expect(close);
    b.put_byte(0);
    return;
  }
  for (size_t i = 0; i < n; i++) {
    skip_ws();
    child(b, t->members[i].info, depth + 1);
    if (t->members[i].own_frame >= 0) ends.push_back(b.len - start);
    if (i + 1 < n) {
      expect(',');
      continue;
    }
    // A tuple may end in a comma, as in (5,); an entry may not.
    skip_ws();
    if (t->kind == '(' && peek() == ',') p_++;
  }
  expect(close);
  if (t->fixed_size) {
    pad_to(b, t->align);
    return;
  }
  put_ends(b, start, ends.data(), ends.size(), true);
}

void DirectReader::variant(Buf& b, int depth) {
  // Callers have skipped the white space before the '<'.
  if (at_end() || *p_ != '<') throw GiveUp();
  p_++;
  skip_ws();
  const char* child = p_;
  char c = peek();
  // Strings and numbers, the usual children, are read in one pass: the
  // literal itself says which type it has.
  if (c == '\'' || c == '"') {
    string(b, 's');
    expect('>');
    put_kind(b, 's');
    return;
  }
  if (at_number()) {
    bool neg;
    uint64_t mag;
    if (short_decimal(&neg, &mag)) {
      pad_to(b, 3);
      put_integer(b, 'i', neg, mag);
      expect('>');
      put_kind(b, 'i');
      return;
    }
    double d;
    if (short_float(&d)) {
      pad_to(b, 7);
      b.put(&d, 8);
      expect('>');
      put_kind(b, 'd');
      return;
    }
    std::string_view tok = number_token();
    char kind = decimal_value(tok, &neg, &mag) || int_syntax(tok) ? 'i'
                : float_syntax(tok)                               ? 'd'
                                                                  : 0;
    if (!kind) throw GiveUp();
    pad_to(b, kind == 'i' ? 3 : 7);
    if (kind == 'd')
      put_float(b, tok);
    else
      number_write(b, kind, tok);
    expect('>');
    put_kind(b, kind);
    return;
  }
  if (ascii_alpha(c)) {
    std::string_view w = word();
    if (same(w, "true") || same(w, "false")) {
      b.put_byte(w[0] == 't');
      expect('>');
      put_kind(b, 'b');
      return;
    }
    if (char kind = type_word_kind(w)) {
      // "boolean" is read again by the value, which checks its word.
      if (kind == 'b') p_ = child;
      // The usual "int64 5": nothing but the literal after the word, so
      // the word is not looked up a second time.
      skip_ws();
      if (kind != 'b' && depth < kMaxDepth && !ascii_alpha(peek()) && peek() != '@')
        unprefixed(b, info_basic(kind), depth + 1);
      else
        value(b, info_basic(kind), depth + 1);
      expect('>');
      put_kind(b, kind);
      return;
    }
    p_ = child;
  }
  if ((c == '[' || c == '{') && depth + 1 < kMaxDepth) {
    if (const TypeInfo* info = shape(c)) {
      unprefixed(b, info, depth + 1);
      expect('>');
      put_type(b, info->str.data(), info->str.size());
      return;
    }
  }
  TypeText type;
  infer(type, depth + 1, false);
  const TypeInfo* info = type_of(std::string_view(type.s, type.n));
  if (!info) throw GiveUp();
  p_ = child;
  value(b, info, depth + 1);
  expect('>');
  put_type(b, type.s, type.n);
}

// The arrays and dictionaries that variants usually hold, [1, ...],
// ['a', ...], {'k': 1, ...}, {'k': 'v', ...} and {'k': <v>, ...}: their type,
// as infer() would find it, from a look at the first element, or nullptr for
// any other text. Nothing is consumed.
const TypeInfo* DirectReader::shape(char open) {
  const char* start = p_;
  p_++;
  skip_ws();
  Shape s = Shape::None;
  bool neg;
  uint64_t mag;
  char c = peek();
  if (open == '[') {
    s = c == '\'' || c == '"'                                       ? Shape::Strings
        : (ascii_digit(c) || c == '-') && short_decimal(&neg, &mag) ? Shape::Ints
                                                                    : Shape::None;
  } else if (c == '\'' || c == '"') {
    for (p_++; p_ < lim_ && *p_ != c; p_++)
      if (*p_ == '\\' && p_ + 1 < lim_) p_++;
    if (p_ < lim_) {
      p_++;
      skip_ws();
      if (peek() == ':') {
        p_++;
        skip_ws();
        char v = peek();
        s = v == '<'                                                    ? Shape::StringToVariant
            : v == '\'' || v == '"'                                     ? Shape::StringToString
            : (ascii_digit(v) || v == '-') && short_decimal(&neg, &mag) ? Shape::StringToInt
                                                                        : Shape::None;
      }
    }
  }
  p_ = start;
  if (s == Shape::None) return nullptr;
  static constexpr std::string_view kTypes[] = {"", "ai", "as", "a{si}", "a{ss}", "a{sv}"};
  const TypeInfo*& info = shapes_[size_t(s)];
  if (!info) info = type_of(kTypes[size_t(s)]);
  return info;
}

// The type of an array follows from its first element: the others must then
// read as that type, which is what unifying them would give (a float first
// and integers after it is an array of doubles either way), and anything
// they cannot be read as makes the whole text go to the tree. Without
// `consume` the reader may stop anywhere inside the value (the caller reads
// it again from its start), so the rest of an array is not even looked at.
void DirectReader::infer(TypeText& out, int depth, bool consume) {
  if (depth > kMaxDepth) throw GiveUp();
  skip_ws();
  char c = peek();
  if (at_end()) throw GiveUp();
  switch (c) {
    case '\'':
    case '"': {
      out.add('s');
      if (!consume) return;
      char q = c;
      for (p_++; p_ < lim_ && *p_ != q; p_++)
        if (*p_ == '\\' && p_ + 1 < lim_) p_++;
      if (p_ >= lim_) throw GiveUp();
      p_++;
      return;
    }
    case '<': {
      out.add('v');
      if (!consume) return;
      p_++;
      size_t mark = out.n;
      infer(out, depth + 1, true);
      out.n = mark;
      expect('>');
      return;
    }
    case '[':
    case '{':
    case '(': {
      p_++;
      skip_ws();
      char close = c == '[' ? ']' : c == '{' ? '}' : ')';
      if (peek() == close) {
        // An empty tuple is a type of its own; empty arrays are not.
        if (c != '(') throw GiveUp();
        p_++;
        out.add("()");
        return;
      }
      if (c == '(') {
        out.add('(');
        for (;;) {
          infer_element(out, depth + 1);
          if (!next_element(')')) break;
        }
        out.add(')');
        return;
      }
      size_t at = out.n;
      out.add(c == '{' ? "a{" : "a");
      size_t key = out.n;
      infer_element(out, depth + 1);
      if (c == '{') {
        if (out.n != key + 1 || !kind_is_basic(out.s[key])) throw GiveUp();
        skip_ws();
        bool entry = peek() == ',';  // {k, v}: a single entry
        if (entry)
          p_++;
        else
          expect(':');
        if (consume || entry)
          infer_element(out, depth + 1);
        else
          infer(out, depth + 1, false);
        out.add('}');
        if (entry) {
          expect('}');
          // An entry, not a dictionary: no 'a' in front.
          std::memmove(out.s + at, out.s + at + 1, out.n - at - 1);
          out.n--;
          return;
        }
      }
      if (!consume) return;
      size_t mark = out.n;
      while (next_element(close)) {
        infer_element(out, depth + 1);
        out.n = mark;
        if (c == '{') {
          expect(':');
          infer_element(out, depth + 1);
          out.n = mark;
        }
      }
      return;
    }
    case '@': {
      const char* e = type_scan(p_ + 1, lim_);
      if (!e || !type_is_definite(p_ + 1, size_t(e - p_ - 1))) throw GiveUp();
      std::string_view t(p_ + 1, size_t(e - p_ - 1));
      // A maybe type here would take bare values after it as "just"; the
      // tree does not unify those with it.
      if (t.find('m') != std::string_view::npos) throw GiveUp();
      p_ = e;
      out.add(t);
      if (!consume) return;
      size_t mark = out.n;
      infer(out, depth + 1, true);
      out.n = mark;
      return;
    }
    default:
      break;
  }
  if (at_number()) {
    bool neg;
    uint64_t mag;
    if (short_decimal(&neg, &mag)) {
      out.add('i');
      return;
    }
    std::string_view tok = number_token();
    if (int_syntax(tok))
      out.add('i');
    else if (float_syntax(tok))
      out.add('d');
    else
      throw GiveUp();
    return;
  }
  std::string_view w = word();
  if (same(w, "true") || same(w, "false")) {
    out.add('b');
    return;
  }
  if (char k = type_word_kind(w)) {
    // The literal after the word is checked when it is read.
    out.add(k);
    if (!consume) return;
    size_t mark = out.n;
    infer(out, depth + 1, true);
    out.n = mark;
    return;
  }
  throw GiveUp();
}

// The value of the text, or nullptr when the tree path must read it.
YVariant* parse_direct(const char* type, const char* text, const char* limit, const char** endptr) {
  try {
    DirectReader r(text, limit);
    std::string inferred;
    if (!type) {
      TypeText t;
      r.infer(t, 0, false);
      r.seek(text);
      inferred.assign(t.s, t.n);
      type = inferred.c_str();
    } else if (!type_is_definite(type, std::strlen(type))) {
      return nullptr;
    }
    size_t len = std::strlen(type);
    if (type_scan(type, type + len) != type + len) return nullptr;
    TypeInfo* info = info_get(type, len);
    Buf b;
    // Serialised values are a little shorter than their text.
    b.reserve(size_t(limit - text) + 16);
    advise_huge(b.p, b.cap);
    try {
      r.value(b, info, 0);
    } catch (...) {
      info_unref(info);
      throw;
    }
    r.skip_ws();
    if (!endptr && !r.at_end()) {
      info_unref(info);
      return nullptr;
    }
    if (endptr) *endptr = r.ptr();
    return variant_new_from_buf(info, b);
  } catch (const GiveUp&) {
    return nullptr;
  }
}

}  // namespace
}  // namespace yv

using namespace yv;

extern "C" {

YQuark y_variant_parse_error_quark(void) {
  return y_quark_from_static_string("y-variant-parse-error-quark");
}

ychar* y_variant_print(YVariant* value, yboolean type_annotate) {
  y_return_val_if_fail(value != nullptr, nullptr);
  // The text is usually a little longer than the bytes: grow once, not
  // by doubling through a large value.
  Cursor c = Cursor::Skipped;
  if (value->serialised) {
    TextOut text;
    text.reserve_estimate(value->size + value->size / 4 + 64);
    c = print_trusted(text, value, type_annotate);
    if (c == Cursor::Printed) return text.release();
  }
  std::string out;
  if (value->serialised) out.reserve(value->size + value->size / 4 + 64);
  print_view(out, print_view_of(value, c), type_annotate);
  return static_cast<char*>(y_memdup2(out.c_str(), out.size() + 1));
}

YString* y_variant_print_string(YVariant* value, YString* string, yboolean type_annotate) {
  y_return_val_if_fail(value != nullptr, string);
  TextOut text;
  Cursor c = print_trusted(text, value, type_annotate);
  if (c == Cursor::Printed) {
    if (!string) string = y_string_sized_new(text.size() + 1);
    y_string_append_len(string, text.data(), yssize(text.size()));
    return string;
  }
  std::string out;
  print_view(out, print_view_of(value, c), type_annotate);
  if (!string) string = y_string_sized_new(out.size() + 1);
  y_string_append_len(string, out.data(), yssize(out.size()));
  return string;
}

YVariant* y_variant_parse(const YVariantType* type, const ychar* text, const ychar* limit,
                          const ychar** endptr, YError** error) {
  y_return_val_if_fail(text != nullptr, nullptr);
  std::string expected;
  if (type) {
    const char* ts = reinterpret_cast<const char*>(type);
    size_t len = type_len(ts);
    y_return_val_if_fail(len > 0, nullptr);
    expected.assign(ts, len);
  }
  if (!limit) limit = text + std::strlen(text);
  if (YVariant* v = parse_direct(type ? expected.c_str() : nullptr, text, limit, endptr)) return v;
  Parser p(text, limit, error);
  try {
    const Node* n = p.parse_value();
    p.skip_ws();
    if (!endptr && !p.at_end())
      p.fail(p.pos(), size_t(limit - text), Y_VARIANT_PARSE_ERROR_INPUT_NOT_AT_END,
             "expected end of input");
    YVariant* v = p.build_inferred(n, type ? expected.c_str() : nullptr);
    if (endptr) *endptr = p.ptr();
    return v;
  } catch (const ParseFailure&) {
    return nullptr;
  }
}

ychar* y_variant_parse_error_print_context(YError* error, const ychar* source_str) {
  y_return_val_if_fail(error != nullptr && source_str != nullptr, nullptr);
  y_return_val_if_fail(error->domain == Y_VARIANT_PARSE_ERROR, nullptr);
  const char* msg = error->message;
  char* e = nullptr;
  unsigned long long a = std::strtoull(msg, &e, 10);
  unsigned long long b = a;
  bool ok = e != msg && e;
  if (ok && *e == '-') {
    const char* s = e + 1;
    b = std::strtoull(s, &e, 10);
    ok = e != s;
  }
  ok = ok && *e == ':' && y_ascii_isdigit(msg[0]);
  std::string out = msg;
  out += '\n';
  if (!ok) return static_cast<char*>(y_memdup2(out.c_str(), out.size() + 1));
  size_t len = std::strlen(source_str);
  size_t start = std::min<size_t>(a, len);
  size_t end = std::max<size_t>(std::min<size_t>(b, len), start);
  out += '\n';
  // Show every line that the range touches, with carets under the range.
  size_t ls = 0;
  while (ls <= len) {
    size_t le = ls;
    while (le < len && source_str[le] != '\n') le++;
    bool touches = (start < le + 1 && end > ls) || (start == end && start >= ls && start <= le);
    if (touches) {
      out += "  ";
      out.append(source_str + ls, le - ls);
      out += "\n  ";
      size_t from = std::max(start, ls), to = std::min(end, le);
      for (size_t i = ls; i < from; i++)
        if ((static_cast<unsigned char>(source_str[i]) & 0xc0) != 0x80)
          out += source_str[i] == '\t' ? '\t' : ' ';
      size_t carets = 0;
      for (size_t i = from; i < to; i++)
        if ((static_cast<unsigned char>(source_str[i]) & 0xc0) != 0x80) carets++;
      out.append(std::max<size_t>(carets, 1), '^');
      out += '\n';
    }
    if (le >= len) break;
    ls = le + 1;
  }
  return static_cast<char*>(y_memdup2(out.c_str(), out.size() + 1));
}

}  // extern "C"
