// Builds, reads, normalises and compares typed values that are held either as a tree of child
// records or as one block of serialised bytes. Readers turn a record into a View and descend
// through child views; bytes whose framing does not hold give default values instead of errors.
// Constructors check their arguments, pack the children's bytes into a new record and drop the
// children; write_view is the general writer, which turns a view of either form into normal form.
// The trusted flag ties these together: bytes that carry it are copied, compared and hashed
// without being checked again. Spare records and one packing buffer are kept per thread, and they
// are given back when the thread ends.
#define Y_LOG_DOMAIN "Yexa"
#include "yvariant-private.h"

#include <new>

namespace yv {

// ---------------------------------------------------------------------------
// Views

View& View::operator=(const View& o) {
  // Without this test a self-assignment would drop the view's own reference on info, perhaps the
  // last one, before taking it again.
  if (this == &o) return *this;
  if (owned_) info_unref(info);
  info = o.info;
  self = o.self;
  tree = o.tree;
  data = o.data;
  size = o.size;
  keep = o.keep;
  owner = o.owner;
  depth = o.depth;
  trusted = o.trusted;
  owned_ = o.owned_;
  if (owned_) info_ref(info);
  return *this;
}

// The reference on info moves across without touching its count. Clearing o.owned_ leaves exactly
// one view that will release it.
View& View::operator=(View&& o) noexcept {
  if (this == &o) return *this;
  if (owned_) info_unref(info);
  info = o.info;
  self = o.self;
  tree = o.tree;
  data = o.data;
  size = o.size;
  keep = o.keep;
  owner = o.owner;
  depth = o.depth;
  trusted = o.trusted;
  owned_ = o.owned_;
  o.owned_ = false;
  return *this;
}

// The view borrows from v and takes no reference, so v has to outlive it. Setting self lets
// view_to_variant hand back this same record instead of making another.
View view_of(YVariant* v) {
  View r;
  r.info = v->info;
  r.self = v;
  if (!v->serialised) {
    r.tree = v;
  } else {
    r.data = v->data;
    r.size = v->size;
    r.keep = v->bytes;
    // With no bytes object the data lies inside a record: in v itself when it is a leaf, or in the
    // record that v already keeps alive. Child views copy this pointer, so a grandchild names the
    // holder directly and no chain of owners builds up.
    if (!v->bytes) r.owner = v->owner ? v->owner : v;
    r.depth = v->depth;
    r.trusted = v->trusted.load(std::memory_order_relaxed);
  }
  return r;
}

namespace {

// A view without data stands for the default value of its type. The fixed size is still filled in,
// so that view_to_variant and the readers know how many zero bytes it represents.
View default_child(const View& parent, TypeInfo* info) {
  View c;
  c.info = info;
  c.keep = parent.keep;
  c.owner = parent.owner;
  c.depth = uint16_t(parent.depth + 1);
  c.size = info->fixed_size;
  return c;
}

// Narrows the parent to len bytes from start. The range is not checked against the parent here, so
// callers must have done that. The child shares the parent's keeper and inherits its trust.
View window(const View& parent, TypeInfo* info, size_t start, size_t len) {
  View c;
  c.info = info;
  c.keep = parent.keep;
  c.owner = parent.owner;
  c.depth = uint16_t(parent.depth + 1);
  c.trusted = parent.trusted;
  c.data = parent.data + start;
  c.size = len;
  // A fixed-size type can only be read from exactly its own number of bytes: a window of 3 bytes
  // for a 4-byte integer becomes the default, with size 4 and no data.
  if (info->fixed_size && len != info->fixed_size) {
    c.data = nullptr;
    c.size = info->fixed_size;
    c.trusted = false;
  }
  return c;
}

// Number of elements of a serialised array of variable-size elements and
// where its offset table starts; 0 when the framing does not hold.
size_t array_frames(const View& v, size_t* table) {
  // The table at the end holds one end offset for each element, and its last entry is also where
  // the table starts. For the strings "a" and "bc" the bytes are a 0 b c 0 2 5: the size is 7, the
  // width 1, the last entry 5, so the table takes 7 - 5 = 2 bytes and there are 2 elements.
  if (!v.data || v.size == 0) return 0;
  size_t w = offset_width(v.size);
  uint64_t last_end = read_offset(v.data + v.size - w, w);
  // The last element has to end before the last table entry, so a count that is returned from
  // below is at least 1.
  if (last_end > v.size - w) return 0;
  size_t tbl = v.size - size_t(last_end);
  if (tbl % w) return 0;
  *table = size_t(last_end);
  return tbl / w;
}

// Child i of an array of variable-size elements whose framing is f.
View framed_array_child(const View& v, const Frames& f, size_t i) {
  TypeInfo* e = v.info->element;
  // This also catches a frame count of 0, in which case the table position means nothing and must
  // not be read.
  if (i >= f.n) return default_child(v, e);
  size_t w = f.width;
  const uint8_t* tbl = v.data + f.table;
  uint64_t end = read_offset(tbl + i * w, w);
  uint64_t start = i == 0 ? 0 : read_offset(tbl + (i - 1) * w, w);
  // Both ends are held to the start of the table, so that no element can reach into the offsets.
  if (start > f.table || end > f.table) return default_child(v, e);
  // The recorded end of the previous element does not include the padding after it. An element
  // aligned to 8 whose predecessor ended at 3 starts at 8; if its own end says 5, the next test
  // turns it into a default.
  start = align_up(size_t(start), e->align);
  if (start > end) return default_child(v, e);
  return window(v, e, size_t(start), size_t(end - start));
}

// Fixed-size elements are found by multiplication. For the others the table is worked out again on
// each call, so loops do better with view_frames and view_child_framed.
View array_child(const View& v, size_t i) {
  TypeInfo* e = v.info->element;
  if (e->fixed_size) {
    // A size that is not a multiple of the element size spoils the whole array and not just its
    // tail, in agreement with view_n_children, which counts 0 elements then.
    if (!v.data || v.size % e->fixed_size || i >= v.size / e->fixed_size)
      return default_child(v, e);
    return window(v, e, i * e->fixed_size, e->fixed_size);
  }
  Frames f;
  f.n = array_frames(v, &f.table);
  f.width = offset_width(v.size);
  return framed_array_child(v, f, i);
}

// Where member `m` of a tuple ends when it starts at `pos`: fixed members
// by their size, framed ones by their own offset, the last one at the end
// of the content. `frame(k)` reads the k-th framing offset.
template <typename Frame>
uint64_t member_end(const Member& m, uint64_t pos, Frame frame, uint64_t content_end) {
  if (m.info->fixed_size) return pos + m.info->fixed_size;
  if (m.own_frame >= 0) return frame(m.own_frame);
  return content_end;
}

// Finds a member without visiting all earlier ones: it starts at the end of the nearest framed
// member before it and steps over the fixed-size members in between. Take (si) holding "hi" and an
// integer aligned to 4: the text ends at 3, the integer is at 4 to 8, and the byte 3 follows as
// the only offset, 9 bytes in all. Member 1 starts from base 3, aligns to 4 and ends at 8.
View tuple_child(const View& v, size_t i) {
  const TypeInfo* t = v.info;
  if (i >= t->members.size()) return View();
  const Member& m = t->members[i];
  // A fixed-size tuple of the wrong size gives defaults for all its members, since no member
  // position can be relied on.
  if (!v.data || (t->fixed_size && v.size != t->fixed_size)) return default_child(v, m.info);
  size_t w = offset_width(v.size);
  // The offsets alone would not fit in the bytes, so the subtraction below would wrap.
  if (t->n_frames * w > v.size) return default_child(v, m.info);
  size_t content_end = v.size - t->n_frames * w;
  // Tuple offsets are stored last first: offset 0 is in the final w bytes and offset 1 just before
  // it. The array table runs the other way.
  auto frame = [&](long k) { return read_offset(v.data + v.size - size_t(k + 1) * w, w); };
  uint64_t base = m.prev_frame < 0 ? 0 : frame(m.prev_frame);
  if (base > content_end) return default_child(v, m.info);
  size_t pos = size_t(base);
  for (size_t j = m.walk_from; j < i; j++) {
    pos = align_up(pos, t->members[j].info->align) + t->members[j].info->fixed_size;
    // Checking at each step keeps pos within the content, so that adding sizes cannot carry it far
    // beyond the data.
    if (pos > content_end) return default_child(v, m.info);
  }
  pos = align_up(pos, m.info->align);
  uint64_t end = member_end(m, pos, frame, content_end);
  // A framed end may lie before the aligned start or past the content when the bytes are not
  // normal; either way only this member falls back to its default.
  if (pos > end || end > content_end) return default_child(v, m.info);
  return window(v, m.info, pos, size_t(end - pos));
}

// A variant is stored as the child's bytes, a 0 byte and the child's type string. A type string
// holds no 0 byte, so the search from the back finds the separator even when the child's bytes
// contain zeros. Whatever fails here yields the unit value.
View variant_child(const View& v) {
  auto unit = [&v] { return default_child(v, info_unit()); };
  if (!v.data || v.size == 0) return unit();
  size_t p = v.size;
  while (p > 0 && v.data[p - 1] != 0) p--;
  if (p == 0) return unit();
  size_t nul = p - 1;
  const char* ts = reinterpret_cast<const char*>(v.data + nul + 1);
  size_t len = v.size - nul - 1;
  if (len == 0) return unit();
  // The depth counts nested variants as well as the containers in their type strings, so that
  // bytes cannot make readers recurse without bound. It is capped at the maximum so that the
  // checks below compare against a value in range.
  int start_depth = std::min<int>(v.depth + 1, Y_VARIANT_MAX_RECURSION_DEPTH);
  TypeInfo* info;
  if (len == 1 && (kind_is_basic(ts[0]) || ts[0] == 'v') &&
      start_depth < Y_VARIANT_MAX_RECURSION_DEPTH) {
    info = info_basic(ts[0]);  // the usual one-letter type: nothing to scan
  } else if ((info = info_find_recent(ts, len)) &&
             start_depth + info->depth <= Y_VARIANT_MAX_RECURSION_DEPTH) {
    // A type string seen a moment ago is valid: no need to scan it again.
  } else {
    // The lookup may have found a record whose nesting is too deep at this place. That record is
    // let go before the type string is judged by a scan that starts from the current depth.
    info_unref(info);
    // The scan has to end exactly at the end of the string: "ii" is two types and is refused,
    // though its first letter alone is valid.
    if (type_scan(ts, ts + len, start_depth) != ts + len || !type_is_definite(ts, len))
      return unit();
    info = len == 1 && (kind_is_basic(ts[0]) || ts[0] == 'v') ? info_ref(info_basic(ts[0]))
                                                              : info_get(ts, len);
  }
  View c = window(v, info, 0, nul);
  // This type was named by the bytes and not by the parent's type record, so nothing else is sure
  // to keep it while the view is in use.
  c.own_info();
  return c;
}

}  // namespace

// The count is derived from the bytes on each call. Arrays and maybes with bad framing count as
// empty, while a tuple reports all its members whatever its bytes are, because its type fixes the
// number.
size_t view_n_children(const View& v) {
  if (v.tree) return v.tree->n_children;
  switch (v.info->kind) {
    case 'v':
      return 1;
    case '(':
    case '{':
      return v.info->members.size();
    case 'm':
      if (!v.data) return 0;
      if (v.info->element->fixed_size) return v.size == v.info->element->fixed_size ? 1 : 0;
      // A maybe whose child has no fixed size ends in one extra 0 byte, so that a present empty
      // value differs from an absent one: the string "" is stored as two 0 bytes, nothing as no
      // bytes at all.
      return v.size > 0 ? 1 : 0;
    case 'a': {
      if (!v.data) return 0;
      size_t es = v.info->element->fixed_size;
      if (es) return v.size % es ? 0 : v.size / es;
      size_t table;
      return array_frames(v, &table);
    }
    default:
      return 0;
  }
}

// A tree insists on an index in range. For serialised bytes an index too large gives a default or
// empty view, so callers that must tell the difference compare with view_n_children first.
View view_child(const View& v, size_t i) {
  if (v.tree) {
    y_assert(i < v.tree->n_children);
    return view_of(v.tree->children[i]);
  }
  switch (v.info->kind) {
    case 'v':
      return variant_child(v);
    case '(':
    case '{':
      return tuple_child(v, i);
    case 'a':
      return array_child(v, i);
    case 'm': {
      TypeInfo* e = v.info->element;
      if (view_n_children(v) == 0) return default_child(v, e);
      // The last byte is the marker of a present child and not part of it, hence size - 1; a
      // fixed-size child has no marker.
      return window(v, e, 0, e->fixed_size ? e->fixed_size : v.size - 1);
    }
    default:
      y_assert_not_reached();
  }
}

// Works out once the figures that tuple_child computes on every call. When the framing does not
// hold, whole_ is left as it was and next() then gives defaults.
MemberCursor::MemberCursor(const View& v) : v_(v) {
  const TypeInfo* t = v.info;
  if (v.tree || !v.data || (t->fixed_size && v.size != t->fixed_size)) return;
  w_ = offset_width(v.size);
  if (t->n_frames * w_ > v.size) return;
  content_end_ = v.size - t->n_frames * w_;
  whole_ = true;
}

// Hands out the members in order and remembers where the last one ended, so that a full pass does
// no repeated stepping over earlier members. After the last member it returns an empty view.
View MemberCursor::next() {
  if (v_.tree) return view_child(v_, i_++);
  const TypeInfo* t = v_.info;
  if (i_ >= t->members.size()) return View();
  const Member& m = t->members[i_++];
  if (!whole_) return default_child(v_, m.info);
  auto frame = [&](long k) { return read_offset(v_.data + v_.size - size_t(k + 1) * w_, w_); };
  // Past the content the position stays put, so that adding to it cannot
  // wrap; the next framed end starts the following member afresh.
  uint64_t pos = pos_ > content_end_ ? pos_ : align_up(size_t(pos_), m.info->align);
  uint64_t end = member_end(m, pos, frame, content_end_);
  // A fixed-size member met beyond the content leaves the position alone, while a framed one moves
  // it to its recorded end. One bad offset therefore spoils the members up to the next framed one
  // and not those after it.
  if (pos_ <= content_end_ || m.own_frame >= 0) pos_ = end;
  if (pos > end || end > content_end_) return default_child(v_, m.info);
  return window(v_, m.info, size_t(pos), size_t(end - pos));
}

// Reads an array's framing once for a whole loop. A width is set just for arrays that have an
// offset table; view_child_framed takes a zero width as the sign to use the ordinary route.
Frames view_frames(const View& v) {
  Frames f;
  if (!v.tree && v.info->kind == 'a' && !v.info->element->fixed_size) {
    f.n = array_frames(v, &f.table);
    if (f.n) f.width = offset_width(v.size);
    return f;
  }
  f.n = view_n_children(v);
  return f;
}

// f must come from view_frames on this same view, since the table position and width are used
// without being checked against v again.
View view_child_framed(const View& v, const Frames& f, size_t i) {
  if (f.width) return framed_array_child(v, f, i);
  return view_child(v, i);
}

// Returns a reference that belongs to the caller and is not floating. The bytes are shared with
// the parent and not copied, except for a fixed-size default, which has no bytes to share.
YVariant* view_to_variant(const View& v) {
  if (v.self) return y_variant_ref(v.self);
  // The record for a missing fixed-size value gets real zero bytes, so that asking it for its data
  // and size gives a proper value.
  if (!v.data && v.info->fixed_size) {
    std::vector<uint8_t> zeros(v.info->fixed_size);
    YVariant* r = variant_new_leaf(info_ref(v.info), zeros.data(), zeros.size());
    r->floating = false;
    return r;
  }
  // A record that points at bytes needs something that keeps them alive, either a bytes object or
  // an owning record.
  y_assert(v.keep != nullptr || v.owner != nullptr || v.data == nullptr);
  YVariant* r = variant_new_serialised(info_ref(v.info), v.keep, v.owner, v.data,
                                       v.data ? v.size : 0, v.trusted, v.depth);
  r->floating = false;
  return r;
}

// Accepts valid UTF-8 with no 0 byte inside, so that the text has the same length for C string
// functions as its serialised size says.
bool text_is_clean(const uint8_t* p, size_t n) {
  // Eight bytes at a time while they are ASCII without a 0 byte: a word has
  // a 0 byte when (w - 0x01..01) & ~w & 0x80..80 is set, and a byte above
  // 0x7f when w & 0x80..80 is.
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    // For a byte of 0x00 the subtraction gives 0xff and the complement 0xff, so the top bit stays
    // set; for 0x41 it is 0x40 & 0xbe, whose top bit is clear. A hit only ends the fast loop, and
    // the byte loop then finds the exact place.
    if (((w - kOnes) & ~w & kHighs) | (w & kHighs)) break;
  }
  while (i < n && p[i] != 0 && p[i] < 0x80) i++;
  if (i == n) return true;
  if (p[i] == 0) return false;
  const char* s = reinterpret_cast<const char*>(p);
  // All before i is ASCII, so i cannot fall inside a multi-byte character and the validation may
  // begin there. The search for a 0 byte covers the rest, which the word loop has not passed.
  return std::memchr(p + i, 0, n - i) == nullptr && y_utf8_validate(s + i, yssize(n - i), nullptr);
}

// The caller vouches that the first i bytes are ASCII. The length returned counts from the start
// of s, and SIZE_MAX means the rest is not valid UTF-8.
size_t text_clean_len_from(const char* s, size_t i) {
  size_t len = i + std::strlen(s + i);
  return y_utf8_validate(s + i, yssize(len - i), nullptr) ? len : SIZE_MAX;
}

// Bytes that are absent or of the wrong size read as 0, the default of every numeric type. The
// narrowing casts of the callers expect the value in the low bytes of the result, which is where
// this copy puts it on a little-endian machine.
uint64_t view_fixed_bits(const View& v) {
  if (!v.data || v.size != v.info->fixed_size || v.size > 8) return 0;
  uint64_t r = 0;
  std::memcpy(&r, v.data, v.size);
  return r;
}

// Any non-zero byte counts as true, and write_view stores the answer as 1, so a byte of 2 is
// written back as 1.
bool view_get_boolean(const View& v) {
  return view_fixed_bits(v) != 0;
}

double view_get_double(const View& v) {
  uint64_t bits = view_fixed_bits(v);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// The bits arrive zero-extended, so the sign has to be restored by width: the single byte 0xff
// becomes -1 here, but 255 in view_get_unsigned.
int64_t view_get_signed(const View& v) {
  uint64_t bits = view_fixed_bits(v);
  switch (v.info->fixed_size) {
    case 1:
      return int8_t(bits);
    case 2:
      return int16_t(bits);
    case 4:
      return int32_t(bits);
    default:
      return int64_t(bits);
  }
}

uint64_t view_get_unsigned(const View& v) {
  return view_fixed_bits(v);
}

// Returns a pointer into the view's bytes, or a constant default, so the text lasts as long as
// those bytes. It must end in a 0 byte; text that fails its check is replaced as a whole and not
// repaired.
const char* view_get_string(const View& v, size_t* len) {
  if (v.data && v.size > 0 && v.data[v.size - 1] == 0) {
    const char* s = reinterpret_cast<const char*>(v.data);
    bool ok = true;
    if (!v.trusted) {
      // This check comes first because the two below stop at the first 0 byte. Once an inner 0 is
      // ruled out, they have looked at the entire text.
      ok = text_is_clean(v.data, v.size - 1);
      if (ok && v.info->kind == 'o') ok = y_variant_is_object_path(s);
      if (ok && v.info->kind == 'g') ok = y_variant_is_signature(s);
    }
    if (ok) {
      if (len) *len = v.size - 1;
      return s;
    }
  }
  // The default object path is the root; other strings default to "".
  const char* d = v.info->kind == 'o' ? "/" : "";
  if (len) *len = std::strlen(d);
  return d;
}

// Only the final 0 byte is required. Zeros inside are let through, so a caller reading a C string
// sees the part before the first one.
const char* view_get_bytestring(const View& v) {
  if (v.data && v.size > 0 && v.data[v.size - 1] == 0) return reinterpret_cast<const char*>(v.data);
  return "";
}

// ---------------------------------------------------------------------------
// Writing the normal form

void Buf::grow(size_t extra) {
  // Doubling keeps the cost of many small appends low. With len 60, cap 64 and 100 bytes wanted,
  // 128 leaves just 68, so the loop goes on to 256. The difference cannot wrap, as the new
  // capacity is never below len.
  size_t ncap = cap ? cap * 2 : 64;
  while (ncap - len < extra) ncap *= 2;
  p = static_cast<uint8_t*>(y_realloc(p, ncap));
  cap = ncap;
}

// Appends the table for content that began at start. The reader works out the width from the total
// size alone, so it is chosen here with the table counted in: 253 bytes with 2 offsets make 255
// and use one byte each, while 254 bytes make 256 and need two.
void put_offsets(Buf& b, size_t start, const size_t* ends, size_t n, bool reverse) {
  // No offsets means no table, which is why an empty array takes no bytes.
  if (n == 0) return;
  size_t content = b.len - start;
  size_t w = 1;
  if (content + n > 0xff) w = 2;
  if (w == 2 && content + 2 * n > 0xffff) w = 4;
  if (w == 4 && content + 4 * n > 0xffffffffu) w = 8;
  // The room is made before out is taken, because growing may move the buffer.
  b.reserve(n * w);
  uint8_t* out = b.p + b.len;
  b.len += n * w;
  // One loop per width: the common one-byte tables are a plain store each.
  switch (w) {
    case 1:
      for (size_t k = 0; k < n; k++) out[k] = uint8_t(ends[reverse ? n - 1 - k : k]);
      return;
    case 2:
      for (size_t k = 0; k < n; k++) {
        uint16_t o = uint16_t(ends[reverse ? n - 1 - k : k]);
        std::memcpy(out + 2 * k, &o, 2);
      }
      return;
    case 4:
      for (size_t k = 0; k < n; k++) {
        uint32_t o = uint32_t(ends[reverse ? n - 1 - k : k]);
        std::memcpy(out + 4 * k, &o, 4);
      }
      return;
    default:
      for (size_t k = 0; k < n; k++) {
        uint64_t o = ends[reverse ? n - 1 - k : k];
        std::memcpy(out + 8 * k, &o, 8);
      }
      return;
  }
}

namespace {

// Short offset lists stay off the heap.
using Ends = y::SmallVec<size_t, 16>;

}  // namespace

// Appends v to b in normal form by reading it through the views, so that missing or malformed
// parts come out as defaults. It recurses into containers, and with swap set it reverses the byte
// order of each number on the way.
void write_view(Buf& b, const View& v, bool swap) {
  // Swapping has to reach every number, so even trusted bytes take the long way then. A tree has
  // no bytes of its own to copy.
  if (!v.tree && v.trusted && v.data && !swap) {
    b.put(v.data, v.size);
    return;
  }
  const TypeInfo* t = v.info;
  switch (t->kind) {
    case 'b': {
      b.put_byte(view_get_boolean(v) ? 1 : 0);
      return;
    }
    case 'y':
    case 'n':
    case 'q':
    case 'i':
    case 'u':
    case 'h':
    case 'x':
    case 't':
    case 'd': {
      uint64_t bits = view_fixed_bits(v);
      if (swap) {
        switch (t->fixed_size) {
          case 2:
            bits = __builtin_bswap16(uint16_t(bits));
            break;
          case 4:
            bits = __builtin_bswap32(uint32_t(bits));
            break;
          case 8:
            bits = __builtin_bswap64(bits);
            break;
          default:
            break;
        }
      }
      b.put(&bits, t->fixed_size);
      return;
    }
    case 's':
    case 'o':
    case 'g': {
      size_t len;
      const char* s = view_get_string(v, &len);
      b.put(s, len);
      b.put_byte(0);
      return;
    }
    case 'v': {
      // The view c stays in scope until its type string is written, since it may be what holds
      // that type record.
      View c = view_child(v, 0);
      write_view(b, c, swap);
      b.put_byte(0);
      b.put(c.info->str.data(), c.info->str.size());
      return;
    }
    case 'm': {
      if (view_n_children(v) == 0) return;
      View c = view_child(v, 0);
      write_view(b, c, swap);
      if (!c.info->fixed_size) b.put_byte(0);
      return;
    }
    case 'a': {
      size_t n = view_n_children(v);
      if (t->element->fixed_size) {
        for (size_t i = 0; i < n; i++) write_view(b, view_child(v, i), swap);
        return;
      }
      // Offsets count from where this array begins in b and not from the start of the buffer,
      // because the array may be nested in something already partly written.
      size_t start = b.len;
      Ends ends;
      Frames f = view_frames(v);
      for (size_t i = 0; i < n; i++) {
        // Padding goes in before each element, so the end recorded for the element ahead of it
        // does not include it; the reader aligns the start again by itself.
        b.pad(t->element->align);
        write_view(b, view_child_framed(v, f, i), swap);
        ends.push_back(b.len - start);
      }
      put_offsets(b, start, ends.data(), ends.size(), false);
      return;
    }
    case '(':
    case '{': {
      size_t start = b.len;
      Ends ends;
      for (size_t i = 0; i < t->members.size(); i++) {
        b.pad(t->members[i].info->align);
        write_view(b, view_child(v, i), swap);
        // Only members with a frame of their own get an offset. The end of a fixed-size member
        // follows from its start, and the last member ends where the content does.
        if (t->members[i].own_frame >= 0) ends.push_back(b.len - start);
      }
      // A fixed-size tuple has no offsets and is filled with zeros to its full size: a 4-byte
      // integer and one byte take 5 bytes and are padded to 8, so that the next one in an array is
      // aligned too.
      if (t->fixed_size) {
        while (b.len - start < t->fixed_size) b.put_byte(0);
        return;
      }
      put_offsets(b, start, ends.data(), ends.size(), true);
      return;
    }
    default:
      y_assert_not_reached();
  }
}

// ---------------------------------------------------------------------------
// Value records

// Value records are made and dropped by the million when a large value is
// read; a small per-thread pool of equal-sized blocks spares the allocator.
constexpr size_t kInlineMax = 24;
// The extra byte matches the size + 1 that leaf_new_slow asks for, so a leaf of exactly 24 bytes
// still fits a pooled block.
constexpr size_t kBlockSize = sizeof(_YVariant) + kInlineMax + 1;
static_assert(kInlineMax >= kPlainRoom, "a plain record's room is read whole");

// Plain data in thread-local storage of the default model, so that the shared
// library can be opened late (dlopen) when the static TLS block is full; the
// tools link the archive, where the linker turns the access into a fixed
// offset. `limit` is how many blocks the pool takes: 0 until the first
// release arms it (making the one object below, whose destructor gives the
// blocks back when the thread ends), and again once it is closed.
constexpr size_t kPoolBlocks = 256;
constexpr size_t kPlainBlocks = sizeof(PlainSpares::r) / sizeof(PlainSpares::r[0]);
// The state moves one way, from unarmed to armed to closed. A closed pool is not armed again,
// since the object that would empty it has already been destroyed.
enum : unsigned char { kPoolUnarmed, kPoolArmed, kPoolClosed };
struct BlockPool {
  void* free_blocks[kPoolBlocks];
  size_t n;
  size_t limit;
  unsigned char state;
};
thread_local BlockPool pool;

// Scratch space for packing, reused by each thread; plain data so that it
// needs no initialisation call. Large buffers are let go after use.
struct Scratch {
  uint8_t* p;
  size_t cap;
};
thread_local Scratch scratch;

// Gives this thread's spare blocks and scratch buffer back when it ends;
// records released later (by other destructors) are freed at once.
struct ThreadSparesCloser {
  ~ThreadSparesCloser() {
    // The pool is closed and the limits are set to 0 before anything is freed, so that no later
    // release can put a block into a list nobody will empty again.
    pool.state = kPoolClosed;
    pool.limit = 0;
    plain_spares.limit = 0;
    while (pool.n) ::operator delete(pool.free_blocks[--pool.n]);
    while (plain_spares.n) ::operator delete(plain_spares.r[--plain_spares.n]);
    y_free(scratch.p);
    scratch.p = nullptr;
    scratch.cap = 0;
  }
};
thread_local ThreadSparesCloser thread_spares_closer;

// A block the pool has no place for, or the first one of this thread.
// (nullptr only arms the pool).
[[gnu::noinline]] void block_release_slow(void* block) {
  // After closing, this test fails and the limit stays 0, so the block falls through to the plain
  // delete at the end.
  if (pool.state == kPoolUnarmed) {
    (void)&thread_spares_closer;  // constructs it, so that its destructor runs
    pool.state = kPoolArmed;
    pool.limit = kPoolBlocks;
    plain_spares.limit = kPlainBlocks;
  }
  if (!block) return;
  // Tested again because arming may just have raised the limit: the first block a thread releases
  // is kept as well.
  if (pool.n < pool.limit)
    pool.free_blocks[pool.n++] = block;
  else
    ::operator delete(block);
}

// Keeps b's buffer as this thread's scratch space (b gives it up).
void scratch_keep(Buf& b) {
  // Passing nullptr arms the pool without releasing a block. The scratch buffer depends on the
  // same closer to be freed at thread end.
  if (pool.state == kPoolUnarmed) block_release_slow(nullptr);  // arms the closer
  if (pool.state == kPoolClosed) return;                        // b frees its buffer
  y_free(scratch.p);
  scratch.cap = b.cap;  // read before release() clears it
  scratch.p = b.release();
}

// A single comparison covers every state, as the limit is 0 both before arming and after closing.
inline void block_release(void* block) {
  if (pool.n < pool.limit)
    pool.free_blocks[pool.n++] = block;
  else
    block_release_slow(block);
}

// Allocates a record with inline_size bytes directly behind it. Up to 25 bytes it uses the common
// block size and can be reused; a leaf of 25 bytes asks for 26 and gets a block of its own.
_YVariant* record_new(size_t inline_size) {
  void* mem;
  bool pooled = inline_size <= kInlineMax + 1;
  if (pooled && pool.n)
    mem = pool.free_blocks[--pool.n];
  else
    mem = ::operator new(pooled ? kBlockSize : sizeof(_YVariant) + inline_size);
  auto* v = new (mem) _YVariant();
  // The flag records the size of the block and not where it came from: a freshly allocated block
  // of the common size is pooled too, and goes to the pool when it is released.
  v->pooled = pooled;
  return v;
}

void record_free(_YVariant* v) {
  // Read before the destructor runs, because the record's fields are gone afterwards.
  bool pooled = v->pooled;
  v->~_YVariant();
  if (pooled)
    block_release(v);
  else
    ::operator delete(v);
}

constinit thread_local PlainSpares plain_spares{};

// No reference on the type record is dropped: a record is plain only when its type is held for the
// life of the process. It is also always in a block of the common size, so it may go straight to
// the pool.
void variant_drop_plain_slow(YVariant* v) {
  v->~_YVariant();
  block_release(v);
}

// The buffer must already hold normal form, since the new value is marked trusted. Up to 64 bytes
// are copied in behind the record; a larger buffer is taken from b without a copy.
YVariant* variant_new_from_buf(TypeInfo* info, Buf& b) {
  if (b.len <= 64) return variant_new_leaf(info, b.p, b.len);
  // The length is saved first, because release() gives the buffer away and b no longer describes
  // it.
  size_t n = b.len;
  YBytes* bytes = y_bytes_new_take(b.release(), n);
  auto* data = static_cast<const uint8_t*>(y_bytes_get_data(bytes, nullptr));
  YVariant* v = variant_new_serialised(info, bytes, nullptr, data, n, true, 0);
  // The new value holds its own reference on the bytes, so the one from creation is dropped.
  y_bytes_unref(bytes);
  return v;
}

// Fills in a new record of a leaf with its bytes inline. `held`: the caller
// knows the type record is held for the life of the process, so the record
// is plain when it is small.
inline YVariant* leaf_fill(_YVariant* v, TypeInfo* info, const void* data, size_t size, bool held) {
  v->info = info;
  v->serialised = true;
  // The bytes are marked as normal form without a look, so write_view and the comparisons will
  // later use them as they are.
  v->trusted.store(true, std::memory_order_relaxed);
  auto* inline_data = reinterpret_cast<uint8_t*>(v + 1);
  copy_value(inline_data, data, size);
  // Empty values have a null data pointer here as in variant_new_serialised, and readers take null
  // to mean that there is nothing to read.
  v->data = size ? inline_data : nullptr;
  v->size = size;
  // A plain record needs nothing released but its block, so both conditions matter: the block must
  // be of the common size and the type must not be counted.
  v->plain = v->pooled && (held || info->immortal.load(std::memory_order_relaxed));
  return v;
}

[[gnu::noinline]] YVariant* leaf_new_slow(TypeInfo* info, const void* data, size_t size,
                                          bool held) {
  return leaf_fill(record_new(size + 1), info, data, size, held);
}

// A small leaf takes a spare block with no call on the way, so that its
// constructor saves fewer registers; anything else goes the long way round.
// A plain one takes a plain record given back, and sets only what differs.
inline YVariant* leaf_new(TypeInfo* info, const void* data, size_t size, bool held) {
  // The spares are tried in order of cost: a plain record that is still set up, then a raw block
  // that needs constructing, then the allocator.
  if (size <= kInlineMax && plain_spares.n &&
      (held || info->immortal.load(std::memory_order_relaxed)))
    return plain_leaf_from_spare(info, data, size);
  if (size <= kInlineMax && pool.n) {
    auto* v = new (pool.free_blocks[--pool.n]) _YVariant();
    v->pooled = true;
    return leaf_fill(v, info, data, size, held);
  }
  return leaf_new_slow(info, data, size, held);
}

// Copies the data and takes over the caller's reference on info, which is released when the value
// is freed.
YVariant* variant_new_leaf(TypeInfo* info, const void* data, size_t size) {
  return leaf_new(info, data, size, false);
}

namespace {

// Bytes of a child that are already in normal form; false when the child
// must go through write_view (tree form, unchecked bytes, defaults).
inline bool normal_bytes(const YVariant* c) {
  if (!c->serialised || !c->trusted.load(std::memory_order_relaxed)) return false;
  // Having no bytes is a normal form just for an empty array or an absent maybe. For other types a
  // null pointer stands for a default that does take up bytes, as the string "" is written as one
  // 0 byte.
  return c->data != nullptr || (c->size == 0 && (c->info->kind == 'a' || c->info->kind == 'm'));
}

inline void put_child(Buf& b, const YVariant* c) {
  if (c->size) b.put(c->data, c->size);
}

// Packs a container whose children all hold normal-form bytes by copying
// them straight into place, without the generic walk.
bool pack_direct(Buf& b, const TypeInfo* t, YVariant* const* kids, size_t n) {
  // All children are checked before a byte is written. The layout has to match that of write_view
  // exactly, since the result is marked trusted.
  for (size_t i = 0; i < n; i++)
    if (!normal_bytes(kids[i])) return false;
  switch (t->kind) {
    case 'v':
      if (n != 1) return false;
      put_child(b, kids[0]);
      b.put_byte(0);
      b.put(kids[0]->info->str.data(), kids[0]->info->str.size());
      return true;
    case 'm':
      if (n == 0) return true;
      if (n != 1) return false;
      put_child(b, kids[0]);
      if (!kids[0]->info->fixed_size) b.put_byte(0);
      return true;
    case 'a': {
      if (t->element->fixed_size) {
        for (size_t i = 0; i < n; i++) put_child(b, kids[i]);
        return true;
      }
      Ends ends;
      for (size_t i = 0; i < n; i++) {
        b.pad(t->element->align);
        put_child(b, kids[i]);
        // The position serves directly as the offset, which holds because b is empty when the
        // packing starts.
        ends.push_back(b.len);
      }
      put_offsets(b, 0, ends.data(), ends.size(), false);
      return true;
    }
    case '(':
    case '{': {
      if (n != t->members.size()) return false;
      Ends ends;
      for (size_t i = 0; i < n; i++) {
        b.pad(t->members[i].info->align);
        put_child(b, kids[i]);
        if (t->members[i].own_frame >= 0) ends.push_back(b.len);
      }
      if (t->fixed_size) {
        while (b.len < t->fixed_size) b.put_byte(0);
        return true;
      }
      put_offsets(b, 0, ends.data(), ends.size(), true);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

// Takes over the reference on info and sinks the children, so floating children passed straight
// from a constructor need no release by the caller. They are let go once their bytes have been
// copied.
YVariant* variant_new_packed(TypeInfo* info, YVariant* const* children, size_t n) {
  // Containers are packed into their serialised form as they are made: the
  // children's bytes are copied once per level, and a finished value is one
  // block that serialises by copying and reads without chasing pointers.
  y::SmallVec<YVariant*, 8> held;
  held.resize(n);
  YVariant** kids = held.data();
  // Each child is held for the length of the packing; a floating one is taken over, any other
  // gains a reference, and both are dropped again below.
  for (size_t i = 0; i < n; i++) kids[i] = y_variant_ref_sink(children[i]);
  Buf b;
  b.p = scratch.p;
  b.cap = scratch.cap;
  // The scratch space is emptied while b has the buffer, so that it never has two holders that
  // would both free it.
  scratch.p = nullptr;
  scratch.cap = 0;
  if (!pack_direct(b, info, kids, n)) {
    // Starts over from an empty buffer, whatever the direct packing has left in it.
    b.len = 0;
    // A temporary tree record on the stack lets the general writer read the children through the
    // usual views. It only borrows info and the child pointers, so they are cleared again before
    // it goes out of scope.
    _YVariant tree;
    tree.info = info;
    tree.children = kids;
    tree.n_children = n;
    write_view(b, view_of(&tree));
    tree.children = nullptr;
    tree.n_children = 0;
    tree.info = nullptr;
  }
  for (size_t i = 0; i < n; i++) y_variant_unref(kids[i]);
  // The leaf gets a copy of the bytes in its own block of the right size, which is what leaves the
  // buffer free to be kept for the next packing.
  YVariant* v = variant_new_leaf(info, b.p, b.len);
  // Buffers of more than 1 MiB (1048576 bytes) are not kept, so one large value does not tie up
  // memory for the rest of the thread.
  if (b.cap <= (1u << 20)) scratch_keep(b);
  return v;
}

// Takes over the caller's reference on info but adds its own on whatever keeps the bytes. The data
// has to lie inside bytes, or inside owner when there is no bytes object.
YVariant* variant_new_serialised(TypeInfo* info, YBytes* bytes, YVariant* owner,
                                 const uint8_t* data, size_t size, bool trusted, uint16_t depth) {
  auto* v = record_new(0);
  v->info = info;
  v->serialised = true;
  v->trusted.store(trusted, std::memory_order_relaxed);
  v->depth = depth;
  v->data = size ? data : nullptr;
  v->size = size;
  v->bytes = bytes ? y_bytes_ref(bytes) : nullptr;
  // One keeper is enough, so the owner is ignored when there is a bytes object.
  v->owner = !bytes && owner ? y_variant_ref(owner) : nullptr;
  return v;
}

// Bytes known to be in normal form are their own normal form: compared and
// hashed where they lie.
static bool view_in_place(const View& v) {
  return !v.tree && v.trusted && v.data;
}

// Type records are interned, so different pointers mean different types. Unless both sides are
// trusted bytes they are compared in normal form, which makes a tree equal to its serialised twin,
// and malformed bytes equal to the defaults they read as.
bool view_equal(const View& a, const View& b) {
  if (a.info != b.info) return false;
  if (view_in_place(a) && view_in_place(b))
    return a.size == b.size && std::memcmp(a.data, b.data, a.size) == 0;
  Buf ba, bb;
  write_view(ba, a);
  write_view(bb, b);
  // An empty buffer may never have been allocated, so memcmp is not given its pointer.
  return ba.len == bb.len && (ba.len == 0 || std::memcmp(ba.p, bb.p, ba.len) == 0);
}

unsigned view_hash(const View& v) {
  Buf b;
  const uint8_t* p = v.data;
  size_t n = v.size;
  // Hashing the normal form keeps this in step with view_equal: values that compare equal give the
  // same hash, whatever form they are held in.
  if (!view_in_place(v)) {
    write_view(b, v);
    p = b.p;
    n = b.len;
  }
  uint32_t h = 2166136261u;
  for (char c : v.info->str) h = (h ^ uint8_t(c)) * 16777619u;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
  return h;
}

}  // namespace yv

using namespace yv;

namespace {

// Serialises a tree on first use and keeps the result in the value, so the returned pointer is
// borrowed and lasts as long as v does.
YBytes* tree_bytes(YVariant* v) {
  YBytes* c = v->cache.load(std::memory_order_acquire);
  if (c) return c;
  Buf b;
  write_view(b, view_of(v));
  size_t len = b.len;
  YBytes* nb = y_bytes_new_take(b.release(), len);
  YBytes* expected = nullptr;
  // Two threads may both serialise the tree. The one that comes second finds the cache filled,
  // drops its own copy and returns the first one, so that pointers already handed out stay valid.
  if (!v->cache.compare_exchange_strong(expected, nb, std::memory_order_acq_rel)) {
    y_bytes_unref(nb);
    return expected;
  }
  return nb;
}

// Gives the bytes of either form, with null for an empty value. The pointer belongs to the value.
const uint8_t* variant_data(YVariant* v, size_t* size) {
  if (v->serialised) {
    *size = v->size;
    return v->data;
  }
  YBytes* b = tree_bytes(v);
  size_t n = 0;
  const void* d = y_bytes_get_data(b, &n);
  *size = n;
  return n ? static_cast<const uint8_t*>(d) : nullptr;
}

TypeInfo* info_for(const std::string& s) {
  return info_get(s.data(), s.size());
}

// The record of `prefix` followed by the len chars at t ("a" + t, "m" + t).
TypeInfo* info_wrap(char prefix, const char* t, size_t len) {
  // A type of up to 63 characters plus its prefix fits on the stack. No terminator is written,
  // because the length is passed along.
  char local[64];
  std::string heap;
  char* s = local;
  if (len + 1 > sizeof local) {
    heap.resize(len + 1);
    s = heap.data();
  }
  s[0] = prefix;
  std::memcpy(s + 1, t, len);
  return info_get(s, len + 1);
}

// The records of the basic types (held for the life of the process, so
// taken without counting), looked up once per type by each leaf
// constructor: a load instead of a call.
std::atomic<TypeInfo*> basic_records[128];

TypeInfo* basic_record(char kind) {
  // The mask keeps the index inside the table of 128. Threads that race on an empty slot each
  // store what info_basic returns for the same kind.
  std::atomic<TypeInfo*>& slot = basic_records[kind & 127];
  TypeInfo* t = slot.load(std::memory_order_acquire);
  if (!t) {
    t = info_basic(kind);
    slot.store(t, std::memory_order_release);
  }
  return t;
}

YVariant* new_fixed(char kind, const void* p, size_t n) {
  return leaf_new(basic_record(kind), p, n, true);
}

// Null is refused here too, so CHECK_KIND needs no separate test for it.
bool is_type(YVariant* v, char kind) {
  return v && v->info->kind == kind;
}

// A YBytes owned by a value that made it from a raw buffer.
struct NotifyData {
  YDestroyNotify notify;
  void* user_data;
};

}  // namespace

extern "C" {

YVariant* y_variant_ref(YVariant* value) {
  y_return_val_if_fail(value != nullptr, nullptr);
  value->refs.ref();
  return value;
}

void y_variant_unref(YVariant* value) {
  if (!value) return;
  // A sole holder skips the atomic decrement. Otherwise only the call that drops the last
  // reference goes on to free the value.
  if (!value->refs.only() && !value->refs.unref()) return;
  yv::variant_free(value);
}

}  // extern "C"

void yv::variant_free(YVariant* value) {
  if (value->plain) {
    variant_drop_plain(value);
    return;
  }
  // Leaves with their bytes inline are most of what is freed: nothing else
  // to let go of.
  if (!value->bytes && !value->owner && !value->children &&
      !value->cache.load(std::memory_order_relaxed)) {
    // An immortal type record is not counted, so there is nothing to give back for it.
    if (!value->info->immortal) info_unref(value->info);
    record_free(value);
    return;
  }
  info_unref(value->info);
  y_bytes_unref(value->bytes);
  y_variant_unref(value->owner);
  y_bytes_unref(value->cache.load(std::memory_order_relaxed));
  // The tree holds one reference for each child. The array of pointers is released separately,
  // after the loop has finished with it.
  for (size_t i = 0; i < value->n_children; i++) y_variant_unref(value->children[i]);
  y_free(value->children);
  record_free(value);
}

void yv::variant_consume_slow(YVariant* value) {
  // A floating value nobody else took a reference to is ours alone: no
  // atomic round trip to drop it.
  if (value->refs.load() == 1) {
    variant_free(value);
    return;
  }
  // Somebody else still holds the value. The floating reference is about to go, so the flag is
  // cleared first; otherwise a later sink would take over a reference that no longer exists.
  value->floating = false;
  y_variant_unref(value);
}

namespace yv {
namespace {

// The length of a C string argument when it is valid UTF-8, or SIZE_MAX:
// ASCII four bytes a round (each byte looked at in order, never one past
// the end), any other text checked whole.
inline size_t text_arg_len(const char* s) {
  const size_t n = ascii_len(s);
  return n != SIZE_MAX ? n : text_clean_len_from(s, 0);
}

}  // namespace
}  // namespace yv

extern "C" {

// A new value has one reference that nobody owns yet. The first sink claims it and leaves the
// count at 1; a second sink finds the flag clear and raises it to 2.
YVariant* y_variant_ref_sink(YVariant* value) {
  y_return_val_if_fail(value != nullptr, nullptr);
  if (value->floating)
    value->floating = false;
  else
    y_variant_ref(value);
  return value;
}

// Unlike a sink, this never adds a reference: it claims the one the caller was given, whether or
// not the value was still floating.
YVariant* y_variant_take_ref(YVariant* value) {
  y_return_val_if_fail(value != nullptr, nullptr);
  value->floating = false;
  return value;
}

yboolean y_variant_is_floating(YVariant* value) {
  y_return_val_if_fail(value != nullptr, FALSE);
  return value->floating;
}

// The returned type points into the value's type record and must not be freed; it is good for as
// long as the value is held.
const YVariantType* y_variant_get_type(YVariant* value) {
  y_return_val_if_fail(value != nullptr, nullptr);
  return Y_VARIANT_TYPE(value->info->str.c_str());
}

const ychar* y_variant_get_type_string(YVariant* value) {
  y_return_val_if_fail(value != nullptr, nullptr);
  return value->info->str.c_str();
}

yboolean y_variant_is_of_type(YVariant* value, const YVariantType* type) {
  y_return_val_if_fail(value != nullptr && type != nullptr, FALSE);
  return y_variant_type_is_subtype_of(Y_VARIANT_TYPE(value->info->str.c_str()), type);
}

yboolean y_variant_is_container(YVariant* value) {
  y_return_val_if_fail(value != nullptr, FALSE);
  return kind_is_container(value->info->kind);
}

YVariantClass y_variant_classify(YVariant* value) {
  y_return_val_if_fail(value != nullptr, Y_VARIANT_CLASS_BOOLEAN);
  return YVariantClass(value->info->kind);
}

// --- leaves ---------------------------------------------------------------

YVariant* y_variant_new_boolean(yboolean value) {
  // Any non-zero argument becomes 1, since the byte is stored as trusted normal form.
  uint8_t b = value ? 1 : 0;
  return new_fixed('b', &b, 1);
}
YVariant* y_variant_new_byte(yuint8 value) {
  return new_fixed('y', &value, 1);
}
YVariant* y_variant_new_int16(yint16 value) {
  return new_fixed('n', &value, 2);
}
YVariant* y_variant_new_uint16(yuint16 value) {
  return new_fixed('q', &value, 2);
}
YVariant* y_variant_new_int32(yint32 value) {
  return new_fixed('i', &value, 4);
}
YVariant* y_variant_new_uint32(yuint32 value) {
  return new_fixed('u', &value, 4);
}
YVariant* y_variant_new_int64(yint64 value) {
  return new_fixed('x', &value, 8);
}
YVariant* y_variant_new_uint64(yuint64 value) {
  return new_fixed('t', &value, 8);
}
YVariant* y_variant_new_handle(yint32 value) {
  return new_fixed('h', &value, 4);
}
YVariant* y_variant_new_double(ydouble value) {
  return new_fixed('d', &value, 8);
}

}  // extern "C"

namespace {

[[gnu::noinline]] YVariant* new_string_slow(const char* string) {
  y_return_val_if_fail(string != nullptr, nullptr);
  // The text is validated before it is stored, because the leaf is marked trusted and later reads
  // do not check it.
  size_t len = yv::text_arg_len(string);
  y_return_val_if_fail(len != SIZE_MAX, nullptr);
  return new_fixed('s', string, len + 1);
}

}  // namespace

extern "C" {

// Short ASCII text (most strings) goes into a plain record given back, with
// no call on the way; anything else the long way.
YVariant* y_variant_new_string(const ychar* string) {
  if (string && plain_spares.n) {
    const size_t len = ascii_len<kPlainRoom>(string);
    TypeInfo* info = basic_records[size_t('s')].load(std::memory_order_acquire);
    // The slot is empty until the first string has gone through new_string_slow, which fills it by
    // way of basic_record. The strict comparison leaves room for the terminating 0 byte.
    if (len < kPlainRoom && info) return plain_leaf_from_spare(info, string, len + 1);
  }
  return new_string_slow(string);
}

// The argument is used up even when it is refused and null is returned, so the caller must not
// free it.
YVariant* y_variant_new_take_string(ychar* string) {
  YVariant* v = y_variant_new_string(string);
  y_free(string);
  return v;
}

// Accepts "/" alone, or names of ASCII letters, digits and underscores that each follow one slash:
// "/a/b_1" passes, while "/a//b", "/a/" and "a" fail.
yboolean y_variant_is_object_path(const ychar* string) {
  y_return_val_if_fail(string != nullptr, FALSE);
  if (string[0] != '/') return FALSE;
  if (string[1] == '\0') return TRUE;
  bool prev_slash = true;
  for (const char* p = string + 1; *p; p++) {
    if (*p == '/') {
      if (prev_slash) return FALSE;
      prev_slash = true;
    } else if (y_ascii_isalnum(*p) || *p == '_') {
      prev_slash = false;
    } else {
      return FALSE;
    }
  }
  return !prev_slash;
}

// A signature is a run of complete definite types, each scan going on where the last one ended.
// The empty string passes, and so does "ia{sv}", which is an integer followed by a dictionary.
yboolean y_variant_is_signature(const ychar* string) {
  y_return_val_if_fail(string != nullptr, FALSE);
  const char* p = string;
  while (*p) {
    const char* e = type_scan(p, nullptr);
    if (!e || !type_is_definite(p, size_t(e - p))) return FALSE;
    p = e;
  }
  return TRUE;
}

YVariant* y_variant_new_object_path(const ychar* object_path) {
  y_return_val_if_fail(object_path != nullptr && y_variant_is_object_path(object_path), nullptr);
  return new_fixed('o', object_path, std::strlen(object_path) + 1);
}

YVariant* y_variant_new_signature(const ychar* signature) {
  y_return_val_if_fail(signature != nullptr && y_variant_is_signature(signature), nullptr);
  return new_fixed('g', signature, std::strlen(signature) + 1);
}

// --- containers -----------------------------------------------------------

YVariant* y_variant_new_variant(YVariant* value) {
  y_return_val_if_fail(value != nullptr, nullptr);
  return variant_new_packed(info_ref(info_basic('v')), &value, 1);
}

// The type may be left out only when there is a child to take it from. When both are given, the
// child's type must equal it exactly and not merely match as a subtype.
YVariant* y_variant_new_maybe(const YVariantType* child_type, YVariant* child) {
  y_return_val_if_fail(child_type != nullptr || child != nullptr, nullptr);
  std::string ct = child_type ? std::string(reinterpret_cast<const char*>(child_type),
                                            type_len(reinterpret_cast<const char*>(child_type)))
                              : child->info->str;
  y_return_val_if_fail(type_is_definite(ct.data(), ct.size()), nullptr);
  y_return_val_if_fail(child == nullptr || child->info->str == ct, nullptr);
  TypeInfo* info = info_for("m" + ct);
  return variant_new_packed(info, &child, child ? 1 : 0);
}

YVariant* y_variant_new_array(const YVariantType* child_type, YVariant* const* children,
                              ysize n_children) {
  // An empty array has no child to take a type from, so the element type is required then.
  y_return_val_if_fail(child_type != nullptr || n_children > 0, nullptr);
  y_return_val_if_fail(children != nullptr || n_children == 0, nullptr);
  const char* ct =
      child_type ? reinterpret_cast<const char*>(child_type) : children[0]->info->str.c_str();
  size_t ct_len = child_type ? type_len(ct) : children[0]->info->str.size();
  // All checks come before the type record is fetched and the children are sunk, so a refused call
  // leaves the children's references as they were.
  y_return_val_if_fail(type_is_definite(ct, ct_len), nullptr);
  // Records are interned: children of one type share one record.
  const TypeInfo* first = n_children ? children[0]->info : nullptr;
  for (ysize i = 0; i < n_children; i++)
    y_return_val_if_fail(children[i] && children[i]->info == first, nullptr);
  if (first)
    y_return_val_if_fail(
        first->str.size() == ct_len && std::memcmp(first->str.data(), ct, ct_len) == 0, nullptr);
  return variant_new_packed(info_wrap('a', ct, ct_len), children, n_children);
}

YVariant* y_variant_new_tuple(YVariant* const* children, ysize n_children) {
  y_return_val_if_fail(children != nullptr || n_children == 0, nullptr);
  // The tuple's type string, on the stack when it is short (most are).
  size_t len = 2;
  // The first pass checks the children and adds up the length: 2 for the parentheses plus each
  // child's type, so 4 for "(si)". The second pass then copies without further checks.
  for (ysize i = 0; i < n_children; i++) {
    y_return_val_if_fail(children[i] != nullptr, nullptr);
    len += children[i]->info->str.size();
  }
  char local[128];
  std::string heap;
  char* t = local;
  if (len > sizeof local) {
    heap.resize(len);
    t = heap.data();
  }
  size_t at = 0;
  t[at++] = '(';
  for (ysize i = 0; i < n_children; i++) {
    const std::string& c = children[i]->info->str;
    std::memcpy(t + at, c.data(), c.size());
    at += c.size();
  }
  t[at] = ')';
  return variant_new_packed(info_get(t, len), children, n_children);
}

YVariant* y_variant_new_dict_entry(YVariant* key, YVariant* value) {
  y_return_val_if_fail(key != nullptr && value != nullptr, nullptr);
  // Only basic types may be keys. The new entry takes over both references when they are floating.
  y_return_val_if_fail(kind_is_basic(key->info->kind), nullptr);
  YVariant* c[2] = {key, value};
  const std::string& k = key->info->str;
  const std::string& v = value->info->str;
  char local[64];
  std::string heap;
  char* t = local;
  size_t len = k.size() + v.size() + 2;
  if (len > sizeof local) {
    heap.resize(len);
    t = heap.data();
  }
  t[0] = '{';
  std::memcpy(t + 1, k.data(), k.size());
  std::memcpy(t + 1 + k.size(), v.data(), v.size());
  t[len - 1] = '}';
  return variant_new_packed(info_get(t, len), c, 2);
}

static YVariant* new_string_array(char kind, const ychar* const* strv, yssize length) {
  y_return_val_if_fail(strv != nullptr || length == 0, nullptr);
  size_t n = 0;
  // A negative length means that the list ends at a null pointer; otherwise exactly length strings
  // are read.
  if (length < 0) {
    while (strv[n]) n++;
  } else {
    n = size_t(length);
  }
  // Written straight into the serialised form: one record, not one per string.
  Buf b;
  std::vector<size_t> ends(n);
  for (size_t i = 0; i < n; i++) {
    if (kind == 'o')
      y_return_val_if_fail(y_variant_is_object_path(strv[i]), nullptr);
    else
      y_return_val_if_fail(y_utf8_validate(strv[i], -1, nullptr), nullptr);
    // Each string is stored with its 0 byte, which its end offset includes: "hi" and "x" give 5
    // bytes and the ends 3 and 5. Strings need no alignment, so there is no padding between them.
    b.put(strv[i], std::strlen(strv[i]) + 1);
    ends[i] = b.len;
  }
  put_offsets(b, 0, ends.data(), n, false);
  size_t len = b.len;
  YBytes* bytes = y_bytes_new_take(b.release(), len);
  const char ts[3] = {'a', kind, '\0'};
  YVariant* v = variant_new_serialised(
      info_get(ts, 2), bytes, nullptr,
      static_cast<const uint8_t*>(y_bytes_get_data(bytes, nullptr)), len, true, 0);
  y_bytes_unref(bytes);
  return v;
}

YVariant* y_variant_new_strv(const ychar* const* strv, yssize length) {
  return new_string_array('s', strv, length);
}
YVariant* y_variant_new_objv(const ychar* const* strv, yssize length) {
  return new_string_array('o', strv, length);
}

// The bytes are not checked as UTF-8, as this is an array of bytes and not a string. The
// terminating 0 becomes its last element, so "" makes an array of one.
YVariant* y_variant_new_bytestring(const ychar* string) {
  y_return_val_if_fail(string != nullptr, nullptr);
  return variant_new_leaf(info_get("ay", 2), string, std::strlen(string) + 1);
}

YVariant* y_variant_new_fixed_array(const YVariantType* element_type, yconstpointer elements,
                                    ysize n_elements, ysize element_size) {
  y_return_val_if_fail(element_type != nullptr, nullptr);
  const char* et = reinterpret_cast<const char*>(element_type);
  size_t len = type_len(et);
  y_return_val_if_fail(len > 0 && type_is_definite(et, len), nullptr);
  TypeInfo* info = info_wrap('a', et, len);
  // The caller's element size has to agree with the type, or the copy below would read the wrong
  // number of bytes. The type record is already held at this point, so it is released before the
  // check that reports the failure and returns.
  if (info->element->fixed_size != element_size || (n_elements && !elements)) {
    info_unref(info);
    y_return_val_if_fail(FALSE, nullptr);
  }
  return variant_new_leaf(info, elements, n_elements * element_size);
}

// --- leaf access ----------------------------------------------------------

#define CHECK_KIND(v, k, val) y_return_val_if_fail(is_type(v, k), val)

// The bits of a fixed-size leaf of n bytes straight from its record, as
// view_fixed_bits reads them: a record without bytes, or a window of the
// wrong size (non-normal bytes), reads as 0.
static inline uint64_t leaf_bits(YVariant* v, size_t n) {
  if (!v->serialised || !v->data || v->size != n) return 0;
  uint64_t r = 0;
  // Copied and not read through a typed pointer, because a record may point at any place in a
  // larger block.
  std::memcpy(&r, v->data, n);
  return r;
}

yboolean y_variant_get_boolean(YVariant* value) {
  CHECK_KIND(value, 'b', FALSE);
  return leaf_bits(value, 1) != 0;
}
yuint8 y_variant_get_byte(YVariant* value) {
  CHECK_KIND(value, 'y', 0);
  return yuint8(leaf_bits(value, 1));
}
yint16 y_variant_get_int16(YVariant* value) {
  CHECK_KIND(value, 'n', 0);
  return yint16(leaf_bits(value, 2));
}
yuint16 y_variant_get_uint16(YVariant* value) {
  CHECK_KIND(value, 'q', 0);
  return yuint16(leaf_bits(value, 2));
}
yint32 y_variant_get_int32(YVariant* value) {
  CHECK_KIND(value, 'i', 0);
  return yint32(uint32_t(leaf_bits(value, 4)));
}
yuint32 y_variant_get_uint32(YVariant* value) {
  CHECK_KIND(value, 'u', 0);
  return yuint32(leaf_bits(value, 4));
}
yint64 y_variant_get_int64(YVariant* value) {
  CHECK_KIND(value, 'x', 0);
  return yint64(leaf_bits(value, 8));
}
yuint64 y_variant_get_uint64(YVariant* value) {
  CHECK_KIND(value, 't', 0);
  return leaf_bits(value, 8);
}
yint32 y_variant_get_handle(YVariant* value) {
  CHECK_KIND(value, 'h', 0);
  return yint32(uint32_t(leaf_bits(value, 4)));
}
ydouble y_variant_get_double(YVariant* value) {
  CHECK_KIND(value, 'd', 0.0);
  uint64_t bits = leaf_bits(value, 8);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

const ychar* y_variant_get_string(YVariant* value, ysize* length) {
  y_return_val_if_fail(value != nullptr && kind_is_string(value->info->kind), nullptr);
  // Trusted bytes and plain strings straight from the record; object paths
  // and signatures of untrusted bytes through the view, which checks them.
  const uint8_t* d = value->data;
  size_t n = value->size;
  if (value->serialised && d && n > 0 && d[n - 1] == 0 &&
      (value->trusted.load(std::memory_order_relaxed) ||
       (value->info->kind == 's' && (text_is_short_ascii(d, n - 1) || text_is_clean(d, n - 1))))) {
    if (length) *length = n - 1;
    return reinterpret_cast<const char*>(d);
  }
  return view_get_string(view_of(value), length);
}

ychar* y_variant_dup_string(YVariant* value, ysize* length) {
  size_t len = 0;
  const char* s = y_variant_get_string(value, &len);
  if (!s) return nullptr;
  if (length) *length = len;
  // The copy includes the terminating 0 byte, which the length does not count.
  return static_cast<char*>(y_memdup2(s, len + 1));
}

// The caller frees the returned array but not the strings, which point into the value. It ends
// with a null pointer that length leaves out.
static const ychar** get_strv_of(YVariant* value, ysize* length, const char* kinds) {
  y_return_val_if_fail(value != nullptr && value->info->kind == 'a' &&
                           std::strchr(kinds, value->info->element->kind),
                       nullptr);
  View v = view_of(value);
  size_t n = view_n_children(v);
  auto** r = y_new(const ychar*, n + 1);
  // The child view is gone after each round, but the text it gave lies in bytes that the value
  // keeps, or is a constant default.
  for (size_t i = 0; i < n; i++) r[i] = view_get_string(view_child(v, i), nullptr);
  r[n] = nullptr;
  if (length) *length = n;
  return r;
}

const ychar** y_variant_get_strv(YVariant* value, ysize* length) {
  return get_strv_of(value, length, "sog");
}
const ychar** y_variant_get_objv(YVariant* value, ysize* length) {
  return get_strv_of(value, length, "o");
}

// Here the strings are copied as well, so the result outlives the value and the caller owns both
// the array and each string in it.
ychar** y_variant_dup_strv(YVariant* value, ysize* length) {
  ysize n = 0;
  const ychar** s = y_variant_get_strv(value, &n);
  if (!s) return nullptr;
  auto** r = y_new(ychar*, n + 1);
  for (ysize i = 0; i < n; i++) r[i] = y_strdup(s[i]);
  r[n] = nullptr;
  y_free(s);
  if (length) *length = n;
  return r;
}

const ychar* y_variant_get_bytestring(YVariant* value) {
  y_return_val_if_fail(value != nullptr && value->info->str == "ay", nullptr);
  size_t size = 0;
  const uint8_t* d = variant_data(value, &size);
  if (d && size > 0 && d[size - 1] == 0) return reinterpret_cast<const char*>(d);
  return "";
}

ychar* y_variant_dup_bytestring(YVariant* value, ysize* length) {
  const ychar* s = y_variant_get_bytestring(value);
  if (!s) return nullptr;
  // The length stops at the first 0 byte, so an array with zeros inside is copied only up to
  // there.
  size_t n = std::strlen(s);
  if (length) *length = n;
  return static_cast<char*>(y_memdup2(s, n + 1));
}

// --- container access -----------------------------------------------------

YVariant* y_variant_get_variant(YVariant* value) {
  CHECK_KIND(value, 'v', nullptr);
  return view_to_variant(view_child(view_of(value), 0));
}

YVariant* y_variant_get_maybe(YVariant* value) {
  CHECK_KIND(value, 'm', nullptr);
  View v = view_of(value);
  // Null is the normal answer for an absent child here and not a sign of misuse.
  if (view_n_children(v) == 0) return nullptr;
  return view_to_variant(view_child(v, 0));
}

ysize y_variant_n_children(YVariant* value) {
  y_return_val_if_fail(value != nullptr && y_variant_is_container(value), 0);
  return view_n_children(view_of(value));
}

// The caller owns the result. For a serialised parent each call makes a new record over the shared
// bytes, so two calls with the same index may return different pointers.
YVariant* y_variant_get_child_value(YVariant* value, ysize index_) {
  y_return_val_if_fail(value != nullptr && y_variant_is_container(value), nullptr);
  View v = view_of(value);
  y_return_val_if_fail(index_ < view_n_children(v), nullptr);
  return view_to_variant(view_child(v, index_));
}

// Searches the entries in order and stops at the first matching key, so the cost grows with the
// size of the dictionary and later duplicates are not seen.
YVariant* y_variant_lookup_value(YVariant* dictionary, const ychar* key,
                                 const YVariantType* expected_type) {
  y_return_val_if_fail(dictionary != nullptr && key != nullptr, nullptr);
  y_return_val_if_fail(dictionary->info->kind == 'a' && dictionary->info->element->kind == '{',
                       nullptr);
  char kk = dictionary->info->element->members[0].info->kind;
  y_return_val_if_fail(kk == 's' || kk == 'o', nullptr);
  View d = view_of(dictionary);
  size_t n = view_n_children(d);
  for (size_t i = 0; i < n; i++) {
    View e = view_child(d, i);
    if (std::strcmp(view_get_string(view_child(e, 0), nullptr), key) != 0) continue;
    View val = view_child(e, 1);
    // Values wrapped in a variant are unwrapped one level, and the expected type is compared with
    // what is inside. A mismatch returns null at once without looking for another entry.
    if (val.info->kind == 'v') val = view_child(val, 0);
    if (expected_type &&
        !y_variant_type_is_subtype_of(Y_VARIANT_TYPE(val.info->str.c_str()), expected_type))
      return nullptr;
    return view_to_variant(val);
  }
  return nullptr;
}

yconstpointer y_variant_get_fixed_array(YVariant* value, ysize* n_elements, ysize element_size) {
  y_return_val_if_fail(value != nullptr && value->info->kind == 'a', nullptr);
  y_return_val_if_fail(value->info->element->fixed_size == element_size && element_size > 0,
                       nullptr);
  size_t size = 0;
  const uint8_t* d = variant_data(value, &size);
  // A size that does not divide evenly counts as no elements, as in view_n_children. The pointer
  // is null for an empty array and otherwise belongs to the value.
  size_t n = size % element_size ? 0 : size / element_size;
  if (n_elements) *n_elements = n;
  return n ? d : nullptr;
}

// --- serialised form ------------------------------------------------------

ysize y_variant_get_size(YVariant* value) {
  y_return_val_if_fail(value != nullptr, 0);
  size_t size = 0;
  variant_data(value, &size);
  return size;
}

// The destination must have room for y_variant_get_size bytes; nothing is written for an empty
// value.
void y_variant_store(YVariant* value, ypointer data) {
  y_return_if_fail(value != nullptr);
  size_t size = 0;
  const uint8_t* d = variant_data(value, &size);
  if (size) std::memcpy(data, d, size);
}

yconstpointer y_variant_get_data(YVariant* value) {
  y_return_val_if_fail(value != nullptr, nullptr);
  size_t size = 0;
  return variant_data(value, &size);
}

static void unref_holder(ypointer p) {
  y_variant_unref(static_cast<YVariant*>(p));
}

// The caller gets a reference of its own, and the value's bytes are shared with it where there are
// any, so the result stays good after the value is released.
YBytes* y_variant_get_data_as_bytes(YVariant* value) {
  y_return_val_if_fail(value != nullptr, nullptr);
  if (!value->serialised) return y_bytes_ref(tree_bytes(value));
  if (!value->data) return y_bytes_new(nullptr, 0);
  if (!value->bytes) {
    // Inline bytes: the bytes object keeps the value that holds them.
    YVariant* holder = y_variant_ref(value->owner ? value->owner : value);
    return y_bytes_new_with_free_func(value->data, value->size, unref_holder, holder);
  }
  size_t total = 0;
  const uint8_t* base = static_cast<const uint8_t*>(y_bytes_get_data(value->bytes, &total));
  // A value that covers its whole buffer returns that same object. Otherwise a slice is made: a
  // child that starts 8 bytes in and is 4 long gives offset 8 and size 4.
  if (base == value->data && total == value->size) return y_bytes_ref(value->bytes);
  return y_bytes_new_from_bytes(value->bytes, size_t(value->data - base), value->size);
}

static void notify_free(ypointer p) {
  // The record is deleted after the callback, since it holds the callback's argument.
  auto* nd = static_cast<NotifyData*>(p);
  if (nd->notify) nd->notify(nd->user_data);
  delete nd;
}

YVariant* y_variant_new_from_data(const YVariantType* type, yconstpointer data, ysize size,
                                  yboolean trusted, YDestroyNotify notify, ypointer user_data) {
  y_return_val_if_fail(type != nullptr && (data != nullptr || size == 0), nullptr);
  YBytes* bytes = notify ? y_bytes_new_with_free_func(data, size, notify_free,
                                                      new NotifyData{notify, user_data})
                         : y_bytes_new_static(data, size);
  YVariant* v = y_variant_new_from_bytes(type, bytes, trusted);
  // The value holds its own reference by now. If the type was refused there is no value, and this
  // drops the last reference, so the caller's notify runs in that case as well.
  y_bytes_unref(bytes);
  return v;
}

YVariant* y_variant_new_from_bytes(const YVariantType* type, YBytes* bytes, yboolean trusted) {
  y_return_val_if_fail(type != nullptr && bytes != nullptr, nullptr);
  const char* ts = reinterpret_cast<const char*>(type);
  size_t len = type_len(ts);
  y_return_val_if_fail(len > 0 && type_is_definite(ts, len), nullptr);
  size_t size = 0;
  const auto* d = static_cast<const uint8_t*>(y_bytes_get_data(bytes, &size));
  // The bytes are shared and not parsed here. When trusted is false, damage shows up only on
  // reading, as default values.
  return variant_new_serialised(info_get(ts, len), bytes, nullptr, d, size, trusted, 0);
}

yboolean y_variant_is_normal_form(YVariant* value) {
  y_return_val_if_fail(value != nullptr, FALSE);
  if (value->serialised && value->trusted.load(std::memory_order_relaxed)) return TRUE;
  // A tree has no bytes that could be malformed, so the answer depends on its children alone.
  if (!value->serialised) {
    for (size_t i = 0; i < value->n_children; i++)
      if (!y_variant_is_normal_form(value->children[i])) return FALSE;
    return TRUE;
  }
  Buf b;
  write_view(b, view_of(value));
  // Bytes are in normal form exactly when writing them afresh reproduces them. A positive answer
  // is remembered in the flag, so the work is not repeated for this record.
  bool normal = b.len == value->size && (b.len == 0 || std::memcmp(b.p, value->data, b.len) == 0);
  if (normal) value->trusted.store(true, std::memory_order_relaxed);
  return normal;
}

// Writes the value afresh and wraps the buffer without a copy. The result is trusted, owned by the
// caller and not floating.
static YVariant* serialise_new(YVariant* value, bool swap) {
  Buf b;
  write_view(b, view_of(value), swap);
  size_t len = b.len;
  YBytes* bytes = y_bytes_new_take(b.release(), len);
  const auto* d = static_cast<const uint8_t*>(y_bytes_get_data(bytes, nullptr));
  YVariant* r = variant_new_serialised(info_ref(value->info), bytes, nullptr, d, len, true, 0);
  y_bytes_unref(bytes);
  r->floating = false;
  return r;
}

YVariant* y_variant_get_normal_form(YVariant* value) {
  y_return_val_if_fail(value != nullptr, nullptr);
  if (value->serialised && value->trusted.load(std::memory_order_relaxed)) {
    return y_variant_ref(value);
  }
  return serialise_new(value, false);
}

// Numbers are reversed at every level, a 32-bit 1 becoming 0x01000000, while strings and framing
// offsets are written as usual. Even a value already in normal form gives a new record.
YVariant* y_variant_byteswap(YVariant* value) {
  y_return_val_if_fail(value != nullptr, nullptr);
  return serialise_new(value, true);
}

// --- comparison -----------------------------------------------------------

yint y_variant_compare(YVariant* one, YVariant* two) {
  y_return_val_if_fail(one != nullptr && two != nullptr, 0);
  // Both values must share one basic type. Otherwise the call is refused with 0, which cannot be
  // told apart from equality.
  y_return_val_if_fail(one->info == two->info && kind_is_basic(one->info->kind), 0);
  View a = view_of(one), b = view_of(two);
  switch (one->info->kind) {
    case 'b':
    case 'y':
    case 'q':
    case 'u':
    case 't': {
      uint64_t x = view_get_unsigned(a), y = view_get_unsigned(b);
      return x < y ? -1 : x > y;
    }
    case 'n':
    case 'i':
    case 'h':
    case 'x': {
      int64_t x = view_get_signed(a), y = view_get_signed(b);
      return x < y ? -1 : x > y;
    }
    case 'd': {
      double x = view_get_double(a), y = view_get_double(b);
      // If either side is a NaN both comparisons are false and the result is 0, so this is not a
      // full ordering for such values.
      return x < y ? -1 : x > y;
    }
    default: {
      int c = std::strcmp(view_get_string(a, nullptr), view_get_string(b, nullptr));
      // The result of strcmp is reduced to -1, 0 or 1, like the numeric cases.
      return c < 0 ? -1 : c > 0;
    }
  }
}

yboolean y_variant_equal(YVariant* one, YVariant* two) {
  y_return_val_if_fail(one != nullptr && two != nullptr, FALSE);
  return view_equal(view_of(one), view_of(two));
}

yuint y_variant_hash(YVariant* value) {
  y_return_val_if_fail(value != nullptr, 0);
  return view_hash(view_of(value));
}

}  // extern "C"
