// The D-Bus wire form: framing, header fields, checks and marshalling.
#define Y_LOG_DOMAIN "Yexa-YIO"
#include "ydbus-wire.h"

#include <yio/yio.h>
#include <yexa/ycxx.hpp>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ydbus {
namespace {

// Header field codes and the one type each must have.
enum FieldCode : uint8_t {
  kFieldPath = 1,
  kFieldInterface = 2,
  kFieldMember = 3,
  kFieldErrorName = 4,
  kFieldReplySerial = 5,
  kFieldDestination = 6,
  kFieldSender = 7,
  kFieldSignature = 8,
  kFieldUnixFds = 9,
};
// Indexed by field code. Slot 0 is a filler, as code 0 is refused, and read_fields takes the
// table's size, 10, as the first unknown code. A new code needs an entry here, and a slot in
// read_fields if its value is text.
constexpr char kFieldTypes[] = {0, 'o', 's', 's', 's', 'u', 's', 's', 'g', 'u'};

// Arrays of at least this many bytes may be shared or referenced instead of copied, in reading and
// in writing. For type "at", 512 elements make 4096 bytes and are written as a segment, while 511
// make 4088 and are copied into the body.
constexpr size_t kShareArraySize = 4096;
constexpr bool kHostBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

bool set_invalid(YError** error, const char* what) {
  y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_INVALID_DATA, "Invalid D-Bus message: %s", what);
  return false;
}

size_t type_alignment(char c) {
  switch (c) {
    case 'n':
    case 'q':
      return 2;
    case 'b':
    case 'i':
    case 'u':
    case 'h':
    case 's':
    case 'o':
    case 'a':
      return 4;
    case 'x':
    case 't':
    case 'd':
    case '(':
    case '{':
      return 8;
    default:
      return 1;  // y, g, v
  }
}

// Size of the fixed-size basic types whose wire form equals their
// serialised form (so that arrays of them copy in one step), else 0.
size_t plain_fixed_size(char c) {
  switch (c) {
    case 'y':
      return 1;
    case 'n':
    case 'q':
      return 2;
    case 'i':
    case 'u':
      return 4;
    case 'x':
    case 't':
    case 'd':
      return 8;
    // 'b' and 'h' give 0 although they take four bytes on the wire: check_value has to look at
    // each boolean and each handle index, and read_value has to assign a descriptor per handle, so
    // arrays of them cannot be taken as one block.
    default:
      return 0;
  }
}

bool is_basic(char c) {
  // strchr also finds the terminating nul, so a nul character needs the extra test to be refused.
  return std::strchr("ybnqiuxtdhsog", c) != nullptr && c != '\0';
}

// Nesting is bounded per kind, as the reference implementation counts it:
// 32 array codes, 32 open parentheses and 32 dictionary entries.
const char* scan_one(const char* p, const char* end, int arrays, int structs, int entries) {
  // The result is the position just after one complete type, or null. Running out of text is a
  // failure, so a lone "a" is refused when the recursion looks for its element type.
  if (p >= end) return nullptr;
  char c = *p;
  if (is_basic(c) || c == 'v') return p + 1;
  if (c == 'a') {
    if (arrays + 1 > kMaxArrayDepth) return nullptr;
    if (p + 1 < end && p[1] == '{') {
      if (entries + 1 > kMaxStructDepth) return nullptr;
      const char* k = p + 2;
      // A key has to be a basic type, with exactly one value type after it. For "a{sv}" the key is
      // 's', the recursive call returns the position of '}', and the result points past that;
      // "a{s}" and "a{svv}" fail.
      if (k >= end || !is_basic(*k)) return nullptr;
      const char* v = scan_one(k + 1, end, arrays + 1, structs, entries + 1);
      if (!v || v >= end || *v != '}') return nullptr;
      return v + 1;
    }
    return scan_one(p + 1, end, arrays + 1, structs, entries);
  }
  if (c == '(') {
    if (structs + 1 > kMaxStructDepth) return nullptr;
    const char* q = p + 1;
    if (q < end && *q == ')') return nullptr;  // no empty structs
    // Each round consumes one member, and reaching the end without ')' gives null. The counters
    // are passed by value, so sibling members start from the same depth.
    while (q < end && *q != ')') {
      q = scan_one(q, end, arrays, structs + 1, entries);
      if (!q) return nullptr;
    }
    return q < end ? q + 1 : nullptr;
  }
  // A '{' outside an array ends here too, which is why code that scans an array's type starts from
  // its 'a' and not from the element.
  return nullptr;
}

uint16_t swap16(uint16_t v) {
  return __builtin_bswap16(v);
}
uint32_t swap32(uint32_t v) {
  return __builtin_bswap32(v);
}
uint64_t swap64(uint64_t v) {
  return __builtin_bswap64(v);
}

// ---- reading --------------------------------------------------------------

// A bounded cursor over received bytes. Every read checks the offset first;
// the first failure sticks and is reported once.
struct Reader {
  const uint8_t* data;
  size_t size;
  // Offsets count from data, and alignment follows them. This also works for a body read on its
  // own, because a body starts on an 8-byte boundary of its message.
  size_t pos = 0;
  // True when the byte order of the data differs from the host's.
  bool swap;
  // Stays 0 for the Readers that message_parse sets up, so a handle inside an unknown header field
  // is refused.
  uint32_t n_fds = 0;
  const char* failure = nullptr;

  bool fail(const char* why) {
    if (!failure) failure = why;
    return false;
  }
  bool align(size_t a) {
    // Rounds up to a multiple of a, which has to be a power of two: pos 5 with a = 4 gives (5 + 3)
    // & ~3 = 8, so bytes 5 to 7 must be zero.
    size_t to = (pos + a - 1) & ~(a - 1);
    if (to > size) return fail("truncated");
    for (; pos < to; ++pos)
      if (data[pos] != 0) return fail("non-zero padding");
    return true;
  }
  // Compares with what is left instead of adding to pos, so a huge n cannot wrap around. This
  // relies on pos not being beyond size.
  bool need(size_t n) { return n <= size - pos ? true : fail("truncated"); }
  // u8 to u64 check no bounds: the caller must have used need(), or know from an earlier check
  // that the bytes are there. The wider ones go through memcpy, so data itself need not be aligned
  // in memory.
  uint8_t u8() { return data[pos++]; }
  uint16_t u16() {
    uint16_t v;
    std::memcpy(&v, data + pos, 2);
    pos += 2;
    return swap ? swap16(v) : v;
  }
  uint32_t u32() {
    uint32_t v;
    std::memcpy(&v, data + pos, 4);
    pos += 4;
    return swap ? swap32(v) : v;
  }
  uint64_t u64() {
    uint64_t v;
    std::memcpy(&v, data + pos, 8);
    pos += 8;
    return swap ? swap64(v) : v;
  }
  bool read_u32(uint32_t* v) {
    if (!align(4) || !need(4)) return false;
    *v = u32();
    return true;
  }
  // A string of kind s, o or g: checked, nul-terminated in place.
  bool read_string(char kind, std::string_view* out) {
    size_t len;
    if (kind == 'g') {
      if (!need(1)) return false;
      len = u8();
    } else {
      uint32_t n;
      if (!read_u32(&n)) return false;
      len = n;
    }
    // Equality fails as well, because the terminator needs a byte after the text: with 5 bytes
    // left, len may be 4 at most.
    if (len >= size - pos) return fail("truncated string");
    const char* s = reinterpret_cast<const char*>(data + pos);
    if (s[len] != '\0') return fail("string without terminator");
    // With no nul inside and one at the end, the C-string functions used on this text here and in
    // read_value see all of it.
    if (std::memchr(s, '\0', len)) return fail("string with a nul byte");
    std::string_view v(s, len);
    if (kind == 's' && !y_utf8_validate_len(s, len, nullptr))
      return fail("string is not valid UTF-8");
    if (kind == 'o' && !y_dbus_is_object_path(s)) return fail("invalid object path");
    if (kind == 'g' && !signature_is_valid(v)) return fail("invalid signature");
    pos += len + 1;
    *out = v;
    return true;
  }
};

// Checks one value of the type at *sig and moves past both. depth counts
// enclosing arrays, structs and variants.
bool check_value(Reader& r, const char*& sig, int depth) {
  // sig is a reference, so the caller carries on after this type. The signature must have passed
  // scan_one already and be nul-terminated, as its own end is not tested here.
  char c = *sig++;
  switch (c) {
    case 'y':
      if (!r.need(1)) return false;
      r.pos += 1;
      return true;
    case 'n':
    case 'q':
      if (!r.align(2) || !r.need(2)) return false;
      r.pos += 2;
      return true;
    case 'i':
    case 'u':
      if (!r.align(4) || !r.need(4)) return false;
      r.pos += 4;
      return true;
    case 'b':
    case 'h': {
      uint32_t v;
      if (!r.read_u32(&v)) return false;
      if (c == 'b' && v > 1) return r.fail("boolean neither 0 nor 1");
      if (c == 'h' && v >= r.n_fds) return r.fail("handle without a descriptor");
      return true;
    }
    case 'x':
    case 't':
    case 'd':
      if (!r.align(8) || !r.need(8)) return false;
      r.pos += 8;
      return true;
    case 's':
    case 'o':
    case 'g': {
      std::string_view s;
      return r.read_string(c, &s);
    }
    case 'v': {
      std::string_view inner;
      if (!r.read_string('g', &inner)) return false;
      const char* end = inner.data() + inner.size();
      // The signature must be exactly one complete type: for "su" the scan stops after 's', short
      // of the end, and the variant is refused.
      if (inner.empty() || scan_one(inner.data(), end, 0, 0, 0) != end)
        return r.fail("variant without one type");
      // Each variant brings a fresh signature with its own nesting limits, so this count is what
      // bounds the recursion through variants inside variants.
      if (depth + 1 > kMaxTotalDepth) return r.fail("nested too deeply");
      const char* p = inner.data();
      return check_value(r, p, depth + 1);
    }
    case 'a': {
      uint32_t len;
      if (!r.read_u32(&len)) return false;
      if (len > kMaxArraySize) return r.fail("array too long");
      char ec = *sig;
      // The padding before the first element is required even for an empty array and is not part
      // of len. An empty "at" at offset 0 takes 8 bytes: 4 of length and 4 of padding.
      if (!r.align(type_alignment(ec))) return false;
      if (len > r.size - r.pos) return r.fail("truncated array");
      if (depth + 1 > kMaxTotalDepth) return r.fail("nested too deeply");
      size_t end = r.pos + len;
      const char* elem_end = nullptr;
      if (size_t fixed = plain_fixed_size(ec)) {
        if (len % fixed) return r.fail("array length not a multiple of its elements");
        // These types have no invalid bit patterns, so the elements are stepped over as one block.
        r.pos = end;
        elem_end = sig + 1;
      } else {
        // With no element to walk, the type has to be scanned to find where it ends. The scan
        // starts at the 'a' because scan_one accepts '{' only after one.
        if (len == 0) elem_end = scan_one(sig - 1, sig + std::strlen(sig), 0, 0, 0);
        // The narrowed copy stops an element from reading past the array into what follows. Its
        // failure is separate from r's and has to be carried over.
        Reader sub = r;
        sub.size = end;
        // Every element starts again at the same type code. The loop makes progress because each
        // element takes at least one byte, empty structs being refused by scan_one.
        while (sub.pos < end) {
          const char* p = sig;
          if (!check_value(sub, p, depth + 1)) return r.fail(sub.failure);
          elem_end = p;
        }
        if (sub.pos != end) return r.fail("array elements overrun its length");
        r.pos = end;
      }
      sig = elem_end;
      return true;
    }
    case '(':
    case '{': {
      if (!r.align(8)) return false;
      if (depth + 1 > kMaxTotalDepth) return r.fail("nested too deeply");
      char close = c == '(' ? ')' : '}';
      while (*sig != close)
        if (!check_value(r, sig, depth + 1)) return false;
      ++sig;
      return true;
    }
    default:
      return r.fail("unknown type code");
  }
}

// ---- values from the wire -------------------------------------------------

YVariant* read_value(Reader& r, const char*& sig, Message* m);

// Fixed-size elements have the same bytes on the wire and in the serialised
// form: large arrays share the received buffer, others are copied at once.
YVariant* read_fixed_array(Reader& r, const char* elem, size_t len, size_t size, Message* m) {
  const uint8_t* src = r.data + r.pos;
  size_t at = r.pos;
  r.pos += len;
  // Foreign byte order rules out sharing for all but single bytes, since the elements have to be
  // reversed. Without body_bytes there is no reference-counted buffer to share, so the bytes are
  // copied.
  if (m->body_bytes && len >= kShareArraySize && (!r.swap || size == 1)) {
    YBytes* part = y_bytes_new_from_bytes(m->body_bytes, at, len);
    // elem - 1 is the 'a', so this names the array type, while the y_variant_new_fixed_array calls
    // below are given the element type.
    YVariant* v = y_variant_new_from_bytes(Y_VARIANT_TYPE(elem - 1), part, TRUE);
    y_bytes_unref(part);
    return v;
  }
  if (!r.swap || size == 1)
    return y_variant_new_fixed_array(Y_VARIANT_TYPE(elem), src, len / size, size);
  std::vector<uint8_t> copy(src, src + len);
  // Reversing the bytes of each element changes its byte order: with size 4, the bytes 1 2 3 4
  // become 4 3 2 1.
  for (size_t i = 0; i < len; i += size) std::reverse(copy.data() + i, copy.data() + i + size);
  return y_variant_new_fixed_array(Y_VARIANT_TYPE(elem), copy.data(), len / size, size);
}

YVariant* read_array(Reader& r, const char*& sig, Message* m) {
  // This runs on a body that body_validate has accepted, so the length is used as it stands and
  // the result of align() is ignored.
  uint32_t len = r.u32();
  const char* elem = sig;
  r.align(type_alignment(*elem));
  size_t end = r.pos + len;
  sig = scan_one(elem - 1, elem + std::strlen(elem), 0, 0, 0);  // from the 'a'
  if (size_t fixed = plain_fixed_size(*elem)) return read_fixed_array(r, elem, len, fixed, m);
  std::vector<YVariant*> children;
  while (r.pos < end) {
    const char* p = elem;
    children.push_back(read_value(r, p, m));
  }
  // The element type is passed explicitly because children may be empty.
  return y_variant_new_array(Y_VARIANT_TYPE(elem), children.data(), children.size());
}

YVariant* read_value(Reader& r, const char*& sig, Message* m) {
  char c = *sig++;
  switch (c) {
    case 'y':
      return y_variant_new_byte(r.u8());
    case 'b':
      r.align(4);
      return y_variant_new_boolean(r.u32() != 0);
    case 'n':
      r.align(2);
      return y_variant_new_int16(static_cast<int16_t>(r.u16()));
    case 'q':
      r.align(2);
      return y_variant_new_uint16(r.u16());
    case 'i':
      r.align(4);
      return y_variant_new_int32(static_cast<int32_t>(r.u32()));
    case 'u':
      r.align(4);
      return y_variant_new_uint32(r.u32());
    case 'x':
      r.align(8);
      return y_variant_new_int64(static_cast<int64_t>(r.u64()));
    case 't':
      r.align(8);
      return y_variant_new_uint64(r.u64());
    case 'd': {
      r.align(8);
      uint64_t bits = r.u64();
      double d;
      std::memcpy(&d, &bits, 8);
      return y_variant_new_double(d);
    }
    case 'h': {
      r.align(4);
      uint32_t i = r.u32();
      // The value takes the descriptor; a second handle on the same index
      // gets a duplicate so that each value owns what it holds.
      if (m->fds_given.size() < m->fds.size()) m->fds_given.resize(m->fds.size(), -1);
      // Taking the descriptor out of fds also keeps ~Message from closing it. fds_given only
      // remembers the number as the source for later duplicates and is not closed there.
      int fd = m->fds[i];
      if (fd >= 0) {
        m->fds[i] = -1;
        m->fds_given[i] = fd;
      } else {
        fd = fcntl(m->fds_given[i], F_DUPFD_CLOEXEC, 3);
      }
      return y_variant_new_handle(fd);
    }
    case 's':
    case 'o':
    case 'g': {
      std::string_view s;
      r.read_string(c, &s);
      if (c == 's') return y_variant_new_string(s.data());
      if (c == 'o') return y_variant_new_object_path(s.data());
      return y_variant_new_signature(s.data());
    }
    case 'v': {
      std::string_view inner;
      r.read_string('g', &inner);
      const char* p = inner.data();
      return y_variant_new_variant(read_value(r, p, m));
    }
    case 'a':
      r.align(4);
      return read_array(r, sig, m);
    case '(':
    case '{': {
      r.align(8);
      char close = c == '(' ? ')' : '}';
      std::vector<YVariant*> members;
      while (*sig != close) members.push_back(read_value(r, sig, m));
      ++sig;
      // scan_one admits only one key and one value between the braces, so both members exist.
      if (c == '{') return y_variant_new_dict_entry(members[0], members[1]);
      return y_variant_new_tuple(members.data(), members.size());
    }
    default:
      y_assert_not_reached();
  }
}

// ---- writing --------------------------------------------------------------

// Writes into buf; large fixed-size arrays may instead be referenced in
// place (segments), counted in the offsets but never copied.
struct Writer {
  std::string& buf;
  // Null means that everything is copied into buf, as message_header does.
  std::vector<BodySegment>* segments = nullptr;
  size_t external = 0;  // bytes in segments so far
  // The position in the finished bytes, not an index into buf. After 2 bytes in buf and a segment
  // of 4096, pos() is 4098, and align(8) appends 6 bytes to reach 4104.
  size_t pos() const { return buf.size() + external; }
  void align(size_t a) { buf.append(((pos() + a - 1) & ~(a - 1)) - pos(), '\0'); }
  template <typename T>
  void put(T v) {
    align(sizeof(T));
    buf.append(reinterpret_cast<const char*>(&v), sizeof(T));
  }
  void put_string(char kind, const char* s, size_t len) {
    // A signature has a one-byte length and no alignment, the other kinds an aligned 32-bit
    // length. The nul at the end is written but not counted.
    if (kind == 'g')
      buf.push_back(static_cast<char>(len));
    else
      put<uint32_t>(static_cast<uint32_t>(len));
    buf.append(s, len);
    buf.push_back('\0');
  }
};

bool fail_arg(YError** error, const char* format, const char* detail) {
  y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_INVALID_ARGUMENT, format, detail);
  return false;
}

bool check_sendable(const char* type, YError** error) {
  // Tested first to give the more precise message; scan_one would refuse 'm' as well.
  if (std::strchr(type, 'm'))
    return fail_arg(error, "Values of type '%s' cannot be sent over D-Bus: D-Bus has no maybe type",
                    type);
  if (!signature_is_valid(type))
    return fail_arg(error, "Values of type '%s' cannot be sent over D-Bus", type);
  return true;
}

bool write_value(Writer& w, YVariant* v, Message* m, YError** error);

bool write_children(Writer& w, YVariant* v, Message* m, YError** error) {
  size_t n = y_variant_n_children(v);
  for (size_t i = 0; i < n; ++i) {
    y::VariantPtr child(y_variant_get_child_value(v, i));
    if (!write_value(w, child.get(), m, error)) return false;
  }
  return true;
}

bool write_array(Writer& w, YVariant* v, Message* m, YError** error) {
  const char* elem = y_variant_get_type_string(v) + 1;
  w.align(4);
  // An index into buf for the later patch, unlike start, which is a position that counts segments
  // too. start is taken after the padding, which the length leaves out: an "at" with one element,
  // written at offset 0, has its length at 0, start 8 and a length of 8.
  size_t len_at = w.buf.size();
  w.put<uint32_t>(0);
  w.align(type_alignment(*elem));
  size_t start = w.pos();
  size_t fixed = plain_fixed_size(*elem);
  if (fixed) {
    size_t n = 0;
    const void* data = y_variant_get_fixed_array(v, &n, fixed);
    if (w.segments && n * fixed >= kShareArraySize) {
      // The segment records where in buf its bytes belong. It also holds a reference on v, because
      // data points into it; ~Message drops that reference.
      w.segments->push_back(
          {w.buf.size(), static_cast<const char*>(data), n * fixed, y_variant_ref(v)});
      w.external += n * fixed;
    } else if (n) {
      w.buf.append(static_cast<const char*>(data), n * fixed);
    }
  } else if (!write_children(w, v, m, error)) {
    return false;
  }
  size_t len = w.pos() - start;
  if (len > kMaxArraySize)
    return fail_arg(error, "An array of type '%s' is too long for D-Bus", elem - 1);
  uint32_t len32 = static_cast<uint32_t>(len);
  // Patched through the index, not a saved pointer, as buf may have been reallocated while the
  // elements were added.
  std::memcpy(&w.buf[len_at], &len32, 4);
  return true;
}

bool write_handle(Writer& w, YVariant* v, Message* m, YError** error) {
  int fd = y_variant_get_handle(v);
  // Tested before duplicating, so that a refused handle leaves no extra descriptor open.
  if (m->fds.size() >= kMaxUnixFds)
    return fail_arg(error, "Too many file descriptors in one message%s", "");
  int copy = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
  if (copy < 0)
    return fail_arg(error, "Handle %s is not an open file descriptor", std::to_string(fd).c_str());
  // The message owns the duplicate from here on, and the caller keeps its own descriptor. The wire
  // carries only the index into fds, so the first handle is written as 0.
  m->fds.push_back(copy);
  w.put<uint32_t>(static_cast<uint32_t>(m->fds.size() - 1));
  return true;
}

bool write_value(Writer& w, YVariant* v, Message* m, YError** error) {
  switch (y_variant_classify(v)) {
    case Y_VARIANT_CLASS_BOOLEAN:
      w.put<uint32_t>(y_variant_get_boolean(v) ? 1 : 0);
      return true;
    case Y_VARIANT_CLASS_BYTE:
      w.buf.push_back(static_cast<char>(y_variant_get_byte(v)));
      return true;
    case Y_VARIANT_CLASS_INT16:
      w.put<int16_t>(y_variant_get_int16(v));
      return true;
    case Y_VARIANT_CLASS_UINT16:
      w.put<uint16_t>(y_variant_get_uint16(v));
      return true;
    case Y_VARIANT_CLASS_INT32:
      w.put<int32_t>(y_variant_get_int32(v));
      return true;
    case Y_VARIANT_CLASS_UINT32:
      w.put<uint32_t>(y_variant_get_uint32(v));
      return true;
    case Y_VARIANT_CLASS_INT64:
      w.put<int64_t>(y_variant_get_int64(v));
      return true;
    case Y_VARIANT_CLASS_UINT64:
      w.put<uint64_t>(y_variant_get_uint64(v));
      return true;
    case Y_VARIANT_CLASS_DOUBLE:
      w.put<double>(y_variant_get_double(v));
      return true;
    case Y_VARIANT_CLASS_HANDLE:
      return write_handle(w, v, m, error);
    case Y_VARIANT_CLASS_STRING:
    case Y_VARIANT_CLASS_OBJECT_PATH:
    case Y_VARIANT_CLASS_SIGNATURE: {
      size_t len = 0;
      const char* s = y_variant_get_string(v, &len);
      char kind = y_variant_get_type_string(v)[0];
      if (kind == 's' && !y_utf8_validate_len(s, len, nullptr))
        return fail_arg(error, "String value is not valid UTF-8%s", "");
      if (kind == 'g' && !signature_is_valid(std::string_view(s, len)))
        return fail_arg(error, "'%s' is not a valid D-Bus signature", s);
      w.put_string(kind, s, len);
      return true;
    }
    case Y_VARIANT_CLASS_VARIANT: {
      y::VariantPtr child(y_variant_get_variant(v));
      const char* type = y_variant_get_type_string(child.get());
      // The outer signature shows only 'v', so the check in body_append_tuple has not seen the
      // type inside.
      if (!check_sendable(type, error)) return false;
      w.put_string('g', type, std::strlen(type));
      return write_value(w, child.get(), m, error);
    }
    case Y_VARIANT_CLASS_ARRAY:
      return write_array(w, v, m, error);
    case Y_VARIANT_CLASS_TUPLE:
    case Y_VARIANT_CLASS_DICT_ENTRY:
      w.align(8);
      return write_children(w, v, m, error);
    case Y_VARIANT_CLASS_MAYBE:
      break;
  }
  // Reached for a maybe value, whose type string contains 'm', so check_sendable sets the error
  // and returns false.
  return check_sendable(y_variant_get_type_string(v), error);
}

// ---- header ---------------------------------------------------------------

void put_field(Writer& w, uint8_t code, const std::string& value) {
  // An empty string stands for an absent field.
  if (value.empty()) return;
  w.align(8);
  w.buf.push_back(static_cast<char>(code));
  char type = kFieldTypes[code];
  // The value is a variant, so its signature comes first: length 1, type code, nul. With the field
  // at offset 16, the code is at 16, the signature at 17 to 19, and the length of a string at 20,
  // already aligned.
  w.buf.push_back(1);
  w.buf.push_back(type);
  w.buf.push_back('\0');
  w.put_string(type, value.data(), value.size());
}

void put_field_u32(Writer& w, uint8_t code, uint32_t value) {
  w.align(8);
  w.buf.push_back(static_cast<char>(code));
  // The explicit length keeps the nul at the end of the signature, where append would otherwise
  // stop.
  w.buf.append("\1u\0", 3);
  w.put<uint32_t>(value);
}

bool check_name(const std::string& s, yboolean (*check)(const ychar*)) {
  // An absent field passes here; whether it may be absent depends on the message type and is
  // decided at the end of check_header.
  return s.empty() || check(s.c_str());
}

bool check_header(const Message& m, YError** error) {
  // The syntax of the path and the signature is not tested here, because read_string has already
  // checked both by their type codes.
  if (!check_name(m.interface, y_dbus_is_interface_name))
    return set_invalid(error, "invalid interface name");
  if (!check_name(m.member, y_dbus_is_member_name))
    return set_invalid(error, "invalid member name");
  if (!check_name(m.error_name, y_dbus_is_error_name))
    return set_invalid(error, "invalid error name");
  if (!check_name(m.destination, y_dbus_is_name)) return set_invalid(error, "invalid destination");
  if (!check_name(m.sender, y_dbus_is_name)) return set_invalid(error, "invalid sender");
  if (m.path == "/org/freedesktop/DBus/Local" || m.interface == "org.freedesktop.DBus.Local")
    return set_invalid(error, "reserved local path or interface");
  bool ok = true;
  switch (m.type) {
    case kMethodCall:
      ok = !m.path.empty() && !m.member.empty();
      break;
    case kMethodReturn:
      ok = m.reply_serial != 0;
      break;
    case kErrorReply:
      ok = m.reply_serial != 0 && !m.error_name.empty();
      break;
    case kSignal:
      ok = !m.path.empty() && !m.interface.empty() && !m.member.empty();
      break;
    default:
      break;  // unknown types are dropped later, unread
  }
  return ok ? true : set_invalid(error, "a required header field is missing");
}

bool read_fields(Reader& r, size_t end, Message* m, YError** error) {
  uint32_t seen = 0;
  while (r.pos < end) {
    // Each break in this loop leaves r.failure set, and the test after the loop turns it into the
    // error.
    if (!r.align(8) || !r.need(1)) break;
    uint8_t code = r.u8();
    std::string_view sig;
    if (!r.read_string('g', &sig)) break;
    const char* p = sig.data();
    const char* sig_end = p + sig.size();
    if (sig.empty() || scan_one(p, sig_end, 0, 0, 0) != sig_end)
      return set_invalid(error, "header field without one type");
    if (code == 0) return set_invalid(error, "header field code 0");
    if (code >= sizeof kFieldTypes) {  // unknown fields are skipped
      // The value is still checked, since only walking over it finds where the next field starts.
      // The depth begins at 1 to count the variant it sits in.
      if (!check_value(r, p, 1)) break;
      continue;
    }
    if (sig.size() != 1 || sig[0] != kFieldTypes[code])
      return set_invalid(error, "header field of the wrong type");
    // One bit per code; code is below 10 here, so the shift stays within 32 bits.
    if (seen & (1u << code)) return set_invalid(error, "repeated header field");
    seen |= 1u << code;
    if (sig[0] == 'u') {
      uint32_t v;
      if (!r.read_u32(&v)) break;
      if (code == kFieldReplySerial) {
        if (v == 0) return set_invalid(error, "reply serial 0");
        m->reply_serial = v;
      } else {
        m->n_fds = v;
      }
      continue;
    }
    std::string_view s;
    if (!r.read_string(sig[0], &s)) break;
    // Indexed by field code. The null slots are not reached: code 0 was refused above, and code 5
    // has type 'u' and was handled there, as was 9.
    std::string* slot[] = {nullptr, &m->path,        &m->interface, &m->member,   &m->error_name,
                           nullptr, &m->destination, &m->sender,    &m->signature};
    slot[code]->assign(s);
  }
  if (r.failure) return set_invalid(error, r.failure);
  if (r.pos != end) return set_invalid(error, "header fields overrun their length");
  return true;
}

}  // namespace

Message::~Message() {
  for (int fd : fds)
    if (fd >= 0) close(fd);
  if (body_bytes) y_bytes_unref(body_bytes);
  for (auto& seg : segments) y_variant_unref(seg.owner);
}

size_t Message::external_size() const {
  size_t n = 0;
  for (const auto& seg : segments) n += seg.size;
  return n;
}

std::string Message::body_flat() const {
  std::string out;
  out.reserve(body_size());
  size_t at = 0;
  for (const auto& seg : segments) {
    // seg.at is an index into body, so the bytes before the segment go first. A body of 12 bytes
    // with a segment of 4096 at index 8 gives 8 + 4096 + 4 = 4108 bytes.
    out.append(body, at, seg.at - at);
    out.append(seg.data, seg.size);
    at = seg.at;
  }
  out.append(body, at, std::string::npos);
  return out;
}

const uint8_t* Message::body_data() const {
  // Segments are not visible through this pointer; a body written with large arrays is complete
  // only in body_flat().
  if (body_bytes) return static_cast<const uint8_t*>(y_bytes_get_data(body_bytes, nullptr));
  return reinterpret_cast<const uint8_t*>(body.data());
}

size_t Message::body_size() const {
  size_t n = body.size() + external_size();
  // A shared body replaces the sum above instead of adding to it.
  if (body_bytes) y_bytes_get_data(body_bytes, &n);
  return n;
}

const char* signature_scan_one(const char* p, const char* end) {
  return scan_one(p, end, 0, 0, 0);
}

bool signature_is_valid(std::string_view sig) {
  if (sig.size() > kMaxSignatureLength) return false;
  const char* p = sig.data();
  const char* end = p + sig.size();
  // An empty signature skips the loop and is valid: it stands for a body without values.
  while (p < end) {
    p = scan_one(p, end, 0, 0, 0);
    if (!p) return false;
  }
  return true;
}

size_t message_frame_size(const uint8_t* data, size_t n, YError** error) {
  y_assert(n >= kFixedHeaderSize);
  // 0 marks a failure and cannot be mistaken for a size, as a valid total includes the fixed
  // header.
  if (data[0] != 'l' && data[0] != 'B') return set_invalid(error, "unknown byte order mark"), 0;
  if (data[3] != 1) return set_invalid(error, "unknown protocol version"), 0;
  Reader r{data, n, 4, (data[0] == 'B') != kHostBigEndian};
  // The sums are done in 64 bits, so that 32-bit lengths near their maximum cannot wrap round to a
  // total below the limit.
  uint64_t body = r.u32();
  r.pos = 12;
  uint64_t fields = r.u32();
  if (fields > kMaxArraySize) return set_invalid(error, "header fields too long"), 0;
  // The fields are padded to a multiple of 8, the body is not: 61 bytes of fields and a body of 10
  // give 16 + 64 + 10 = 90.
  uint64_t total = kFixedHeaderSize + ((fields + 7) & ~uint64_t{7}) + body;
  if (total > kMaxMessageSize) return set_invalid(error, "message too large"), 0;
  return static_cast<size_t>(total);
}

bool message_parse(const uint8_t* data, size_t size, Message* m, YError** error, YBytes* frame) {
  if (size < kFixedHeaderSize) return set_invalid(error, "truncated header");
  // Equality is what makes the later offsets hold: header, padded fields and body_len fill size
  // exactly. The second message is set only if message_frame_size itself reported nothing.
  if (message_frame_size(data, size, error) != size) {
    if (error && !*error) set_invalid(error, "length does not match the header");
    return false;
  }
  m->big_endian = data[0] == 'B';
  m->type = data[1];
  m->flags = data[2];
  Reader r{data, size, 4, m->big_endian != kHostBigEndian};
  uint32_t body_len = r.u32();
  m->serial = r.u32();
  uint32_t fields_len = r.u32();
  if (m->type == 0) return set_invalid(error, "message type 0");
  if (m->serial == 0) return set_invalid(error, "serial 0");
  // This Reader ends with the fields, so a field with a wrong length cannot run into the body.
  Reader f{data, kFixedHeaderSize + fields_len, kFixedHeaderSize, r.swap};
  if (!read_fields(f, f.size, m, error)) return false;
  r.pos = f.pos;
  if (!r.align(8)) return set_invalid(error, r.failure);
  if (!check_header(*m, error)) return false;
  if (m->n_fds > kMaxUnixFds) return set_invalid(error, "too many file descriptors");
  if (m->type > kSignal) return true;  // dropped by the caller, body unread
  if (!body_validate(m->signature, data + r.pos, body_len, m->big_endian, m->n_fds, error))
    return false;
  // With a frame the body is a slice of the received buffer, which lets read_fixed_array and
  // body_share_tuple share large arrays later. Without one it is copied into m.
  if (frame)
    m->body_bytes = y_bytes_new_from_bytes(frame, r.pos, body_len);
  else
    m->body.assign(reinterpret_cast<const char*>(data + r.pos), body_len);
  return true;
}

bool body_validate(std::string_view signature, const uint8_t* body, size_t size, bool big_endian,
                   uint32_t n_fds, YError** error) {
  Reader r{body, size, 0, big_endian != kHostBigEndian};
  r.n_fds = n_fds;
  std::string sig(signature);  // nul-terminated for the walk
  const char* p = sig.c_str();
  while (*p)
    if (!check_value(r, p, 0)) return set_invalid(error, r.failure);
  // This also means that an empty signature requires an empty body.
  if (r.pos != size) return set_invalid(error, "body longer than its signature");
  return true;
}

std::string message_serialize(const Message& m) {
  return message_header(m) + m.body_flat();
}

std::string message_header(const Message& m) {
  std::string out;
  out.reserve(128);
  Writer w{out};
  out.push_back(kHostBigEndian ? 'B' : 'l');
  out.push_back(static_cast<char>(m.type));
  out.push_back(static_cast<char>(m.flags));
  out.push_back(1);
  // body_size() counts the segments too, so the length matches what body_flat() produces.
  w.put<uint32_t>(static_cast<uint32_t>(m.body_size()));
  w.put<uint32_t>(m.serial);
  w.put<uint32_t>(0);  // fields length, patched below
  put_field(w, kFieldPath, m.path);
  put_field(w, kFieldInterface, m.interface);
  put_field(w, kFieldMember, m.member);
  put_field(w, kFieldErrorName, m.error_name);
  if (m.reply_serial) put_field_u32(w, kFieldReplySerial, m.reply_serial);
  put_field(w, kFieldDestination, m.destination);
  put_field(w, kFieldSender, m.sender);
  put_field(w, kFieldSignature, m.signature);
  // The count comes from the descriptors held in fds, not from n_fds, which read_fields sets from
  // a received header.
  if (!m.fds.empty()) put_field_u32(w, kFieldUnixFds, static_cast<uint32_t>(m.fds.size()));
  // Taken before the final padding, which the length leaves out; the align(8) after it puts the
  // body on its boundary.
  uint32_t fields_len = static_cast<uint32_t>(out.size() - kFixedHeaderSize);
  std::memcpy(&out[12], &fields_len, 4);
  w.align(8);
  return out;
}

bool body_append_tuple(Message* m, YVariant* parameters, YError** error) {
  if (!parameters) return true;
  if (!y_variant_is_of_type(parameters, Y_VARIANT_TYPE_TUPLE))
    return fail_arg(error, "Parameters must be a tuple, not a value of type '%s'",
                    y_variant_get_type_string(parameters));
  const char* type = y_variant_get_type_string(parameters);
  if (std::strcmp(type, "()") == 0) return true;
  if (!check_sendable(type, error)) return false;
  // A body signature lists the members without the parentheses of the tuple: "(su)" becomes "su".
  std::string sig(type + 1, std::strlen(type) - 2);
  if (!signature_is_valid(sig))
    return fail_arg(error, "Values of type '%s' cannot be sent over D-Bus", type);
  // Passing external_size() makes positions count the segments that the message already holds,
  // which the padding depends on.
  Writer w{m->body, &m->segments, m->external_size()};
  if (!write_children(w, parameters, m, error)) return false;
  if (m->body_size() > kMaxMessageSize)
    return fail_arg(error, "The message is too large for D-Bus%s", "");
  // Set last, so a failed call leaves the signature as it was. Part of the body and some
  // descriptors may have been added by then, so the message is not fit to send.
  m->signature = std::move(sig);
  return true;
}

namespace {

// A large body of one fixed-size array or one string has, after its
// length, the very bytes of the serialised tuple: the tuple shares them.
// (Building it from members would pack a copy of the whole array.)
YVariant* body_share_tuple(Message* m, bool swap) {
  const std::string& sig = m->signature;
  // Foreign byte order matters only for elements wider than a byte. A string is text and its
  // length is left out of the shared part, so it qualifies in either order.
  bool one_array =
      sig.size() == 2 && sig[0] == 'a' && plain_fixed_size(sig[1]) && (!swap || sig[1] == 'y');
  bool one_string = sig == "s" || sig == "o";
  if (!m->body_bytes || m->body_size() < kShareArraySize || !(one_array || one_string))
    return nullptr;
  // The data follows the 4-byte length, and for 8-byte elements 4 more bytes of padding. An "at"
  // of 1000 elements has a body of 8008 bytes, so start is 8 and len is 8000.
  size_t start = one_array ? (sig[1] == 'x' || sig[1] == 't' || sig[1] == 'd' ? 8 : 4) : 4;
  size_t len = m->body_size() - start;  // validated: the array or string fills the body
  YBytes* part = y_bytes_new_from_bytes(m->body_bytes, start, len);
  std::string type = "(" + sig + ")";
  YVariant* v = y_variant_new_from_bytes(Y_VARIANT_TYPE(type.c_str()), part, TRUE);
  y_bytes_unref(part);
  return y_variant_ref_sink(v);
}

}  // namespace

// Needs a body that body_validate has accepted, since read_value relies on its checks. Reading a
// handle moves its descriptor out of m->fds, so m changes.
YVariant* body_read_tuple(Message* m, YError**) {
  if (YVariant* shared = body_share_tuple(m, m->big_endian != kHostBigEndian)) return shared;
  Reader r{m->body_data(), m->body_size(), 0, m->big_endian != kHostBigEndian};
  r.n_fds = m->n_fds;
  const char* p = m->signature.c_str();
  std::vector<YVariant*> members;
  while (*p) members.push_back(read_value(r, p, m));
  // Sunk here as in body_share_tuple, so the caller gets a full reference to release on either
  // path.
  return y_variant_ref_sink(y_variant_new_tuple(members.data(), members.size()));
}

}  // namespace ydbus
