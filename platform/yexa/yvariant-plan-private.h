// Running compiled format strings over serialised bytes: the steps that
// store leaves, strings and values through the caller's pointers. Inline,
// so that the iterators (yvariant-format.cc) run an element's steps inside
// their own step instead of through a call per element; the slow paths
// (new records, unusual "v" contents, strings that need checking) stay out
// of line in yvariant-cursor.cc.
//
// Every window is bounded by the framing exactly as view_child would bound
// it, so hostile bytes read the same defaults on either path.
#pragma once

#include "yvariant-private.h"

namespace yv {

// The same view that view_child would give for this span.
View span_view(const Span& s, const SpanSource& src, uint16_t depth);
// A new record for a window of the bytes.
YVariant* record_new(const Span& s, const SpanSource& src, uint16_t depth);
// The value boxed in a "v" window, through the view.
YVariant* span_unbox_slow(const Span& s, const SpanSource& src, uint16_t depth);
// The record of the type string of len bytes at ts (not necessarily a
// valid type) among those this thread met a moment ago, or nullptr; as
// info_peek_recent, with the types held for the life of the process that
// boxed values had last tried first.
TypeInfo* info_boxed(const char* ts, size_t len);
// The string of an untrusted window whose text needs a full check.
const char* span_string_checked(const Span& s);

// span_frames, inline: every iterator of an array reads it first.
[[gnu::always_inline]] inline Frames span_array_frames(const Span& s) {
  Frames f;
  TypeInfo* e = s.info->element;
  if (!s.data || s.size == 0) return f;
  if (size_t es = e->fixed_size) {
    // Fixed sizes are mostly powers of two: a mask and a shift, no division.
    if ((es & (es - 1)) == 0)
      f.n = s.size & (es - 1) ? 0 : s.size >> __builtin_ctzll(es);
    else
      f.n = s.size % es ? 0 : s.size / es;
    return f;
  }
  size_t w = offset_width(s.size);
  uint64_t last_end = read_offset(s.data + s.size - w, w);
  if (last_end > s.size - w) return f;
  size_t tbl = s.size - size_t(last_end);
  if (tbl % w) return f;
  f.n = tbl / w;
  f.table = size_t(last_end);
  f.width = f.n ? w : 0;
  return f;
}

// A member window [pos, end) of the parent span; fixed-size members whose
// window has the wrong size read as their default.
[[gnu::always_inline]] inline Span span_window(TypeInfo* info, const uint8_t* data, size_t pos,
                                               size_t len) {
  if (info->fixed_size && len != info->fixed_size) return Span{info, nullptr, 0};
  return Span{info, data + pos, len};
}

// The members of a tuple in order, each starting where the one before it
// ended: the walk of MemberCursor over a plain span.
class MemberWalk {
 public:
  explicit MemberWalk(const Span& s) : s_(s) {
    const TypeInfo* t = s.info;
    if (!s.data || (t->fixed_size && s.size != t->fixed_size)) return;
    w_ = offset_width(s.size);
    if (t->n_frames * w_ > s.size) return;
    content_end_ = s.size - t->n_frames * w_;
    whole_ = true;
  }

  [[gnu::always_inline]] Span next(const Member& m) {
    if (!whole_) return Span{m.info, nullptr, 0};
    uint64_t pos = pos_ > content_end_ ? pos_ : align_up(size_t(pos_), m.info->align);
    uint64_t end;
    if (m.info->fixed_size)
      end = pos + m.info->fixed_size;
    else if (m.own_frame >= 0)
      end = read_offset(s_.data + s_.size - size_t(m.own_frame + 1) * w_, w_);
    else
      end = content_end_;
    // Past the content the position stays put, so that adding to it cannot
    // wrap; the next framed end starts the following member afresh.
    if (pos_ <= content_end_ || m.own_frame >= 0) pos_ = end;
    if (pos > end || end > content_end_) return Span{m.info, nullptr, 0};
    return span_window(m.info, s_.data, size_t(pos), size_t(end - pos));
  }

 private:
  const Span& s_;
  size_t w_ = 0;
  size_t content_end_ = 0;
  uint64_t pos_ = 0;
  bool whole_ = false;
};

// The two members of a pair whose first member is framed and of variable
// size (a dictionary entry with a string key): both windows come from the
// one framing offset, as MemberWalk would find them.
[[gnu::always_inline]] inline void span_pair(const Span& s, Span& first, Span& second) {
  const Member* m = s.info->members.data();
  first = Span{m[0].info, nullptr, 0};
  second = Span{m[1].info, nullptr, 0};
  size_t w = offset_width(s.size);
  if (!s.data || w > s.size) return;
  size_t content_end = s.size - w;
  uint64_t split = read_offset(s.data + content_end, w);
  if (split <= content_end) first = span_window(m[0].info, s.data, 0, size_t(split));
  const TypeInfo* si = m[1].info;
  uint64_t pos = split > content_end ? split : align_up(size_t(split), si->align);
  uint64_t end = si->fixed_size ? pos + si->fixed_size : content_end;
  if (pos <= end && end <= content_end)
    second = span_window(m[1].info, s.data, size_t(pos), size_t(end - pos));
}

// The string of a window: trusted bytes and short ASCII keys here, the
// rest through the full check.
[[gnu::always_inline]] inline const char* span_string(const Span& s, bool trusted) {
  if (s.data && s.size > 0 && s.data[s.size - 1] == 0) {
    const char* p = reinterpret_cast<const char*>(s.data);
    if (trusted || (s.info->kind == 's' && s.size <= 17 && text_is_short_ascii(s.data, s.size - 1)))
      return p;
  }
  return span_string_checked(s);
}

inline uint64_t span_bits(const Span& s, size_t n) {
  uint64_t r = 0;
  if (s.data) std::memcpy(&r, s.data, n);
  return r;
}

// Whether the record r, given back by its holder, can be rewritten as a
// window on the bytes of src: a plain window on the same shared bytes whose
// last reference is ours, so that no other thread can reach it. The fence
// orders our writes after whatever the threads that dropped their
// references did.
[[gnu::always_inline]] inline bool record_is_reusable(YVariant* r, const SpanSource& src) {
  YVariant* owner = src.keep ? nullptr : src.owner;
  bool plain = r->serialised && !r->floating && !r->n_children &&
               !r->cache.load(std::memory_order_relaxed) && (r->bytes || r->owner);
  if (!plain || r->bytes != src.keep || r->owner != owner || r->refs.load() != 1) return false;
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
}

// Makes the reusable record r (same bytes as src) the window s.
[[gnu::always_inline]] inline void record_reuse(YVariant* r, const Span& s, const SpanSource& src,
                                                uint16_t depth) {
  if (r->info != s.info) {
    // Records of basic types are immortal: no counting, no call.
    TypeInfo* old = r->info;
    r->info = s.info->immortal.load(std::memory_order_relaxed) ? s.info : info_ref_counted(s.info);
    if (!old->immortal.load(std::memory_order_relaxed)) info_unref_counted(old);
  }
  size_t size = s.data ? s.size : 0;
  r->trusted.store(src.trusted, std::memory_order_relaxed);
  r->depth = depth;
  r->data = size ? s.data : nullptr;
  r->size = size;
}

// A value record for a window of the bytes: a recycled record of the same
// bytes when there is one, else a new one.
[[gnu::always_inline]] inline YVariant* record_for(const Span& s, const SpanSource& src,
                                                   uint16_t depth, Recycled* spare) {
  YBytes* keep = src.keep;
  YVariant* owner = keep ? nullptr : src.owner;
  for (unsigned k = 0; spare && k < spare->n; k++) {
    YVariant* r = spare->r[k];
    if (r->bytes != keep || r->owner != owner) continue;
    spare->r[k] = spare->r[--spare->n];
    record_reuse(r, s, src, depth);
    return r;
  }
  return record_new(s, src, depth);
}

// The window of the value boxed in a "v" window, for the types that need no
// scan (one letter, or a type string this thread met a moment ago) and
// bytes that something keeps: false for the rest, which go through the
// view. The value's depth is depth + 1.
[[gnu::always_inline]] inline bool span_boxed(const Span& s, const SpanSource& src, uint16_t depth,
                                              Span& inner) {
  if (!s.data || s.size < 2 || !(src.keep || src.owner)) return false;
  size_t nul = s.size - 1;
  // Most boxed values are of a one-letter type: its 0 byte is found at once.
  if (s.data[nul] != 0 && s.data[nul - 1] == 0)
    nul--;
  else
    while (nul > 0 && s.data[nul] != 0) nul--;
  if (s.data[nul] != 0) return false;
  const char* ts = reinterpret_cast<const char*>(s.data + nul + 1);
  size_t len = s.size - nul - 1;
  int start_depth = depth + 1;
  if (len == 1) {
    if (!(kind_is_basic(ts[0]) || ts[0] == 'v') || start_depth >= Y_VARIANT_MAX_RECURSION_DEPTH)
      return false;
    // The record of a basic type, without a call once it exists.
    TypeInfo* info = basic_infos[int(ts[0]) & 127].load(std::memory_order_acquire);
    inner = span_window(info ? info : info_basic_slow(ts[0]), s.data, 0, nul);
    return inner.data != nullptr;
  }
  if (len == 0) return false;
  // Borrowed: the record made of it takes its own reference before any
  // other lookup.
  TypeInfo* info = info_boxed(ts, len);
  if (!info || start_depth + info->depth > Y_VARIANT_MAX_RECURSION_DEPTH) return false;
  inner = span_window(info, s.data, 0, nul);
  return inner.data != nullptr;
}

// The value boxed in a "v" window: view_child of the variant, made a value.
[[gnu::always_inline]] inline YVariant* span_unbox(const Span& s, const SpanSource& src,
                                                   uint16_t depth, Recycled* spare) {
  Span inner;
  if (span_boxed(s, src, depth, inner)) return record_for(inner, src, uint16_t(depth + 1), spare);
  return span_unbox_slow(s, src, depth);
}

template <typename T>
inline void span_put(va_list* ap, T value) {
  T* p = va_arg(*ap, T*);
  if (p) *p = value;
}

// Stores the window through the next argument, as step `op` says. With
// give_back (a loop reading its next element through the same steps) what
// the last call stored there is freed first, or goes to `spare`.
[[gnu::always_inline]] inline void op_run(uint8_t op, const Span& s, const SpanSource& src,
                                          uint16_t depth, va_list* ap, Recycled* spare,
                                          bool give_back) {
  switch (op) {
    case kPlanFixed1:
      span_put<yuint8>(ap, yuint8(span_bits(s, 1)));
      return;
    case kPlanFixed2:
      span_put<yuint16>(ap, yuint16(span_bits(s, 2)));
      return;
    case kPlanFixed4:
      span_put<yuint32>(ap, yuint32(span_bits(s, 4)));
      return;
    case kPlanFixed8:
      span_put<yuint64>(ap, span_bits(s, 8));
      return;
    case kPlanBool:
      span_put<yboolean>(ap, span_bits(s, 1) != 0);
      return;
    case kPlanDouble: {
      uint64_t bits = span_bits(s, 8);
      double d;
      std::memcpy(&d, &bits, 8);
      span_put<double>(ap, d);
      return;
    }
    case kPlanBorrow:
      span_put<const char*>(ap, span_string(s, src.trusted));
      return;
    case kPlanDup: {
      auto** p = va_arg(*ap, char**);
      if (!p) return;
      if (give_back) y_free(*p);
      *p = y_strdup(span_string(s, src.trusted));
      return;
    }
    case kPlanVariant: {
      auto** p = va_arg(*ap, YVariant**);
      if (!p) return;
      if (give_back && *p) spare->give(*p);
      *p = span_unbox(s, src, depth, spare);
      return;
    }
    case kPlanValue: {
      auto** p = va_arg(*ap, YVariant**);
      if (!p) return;
      if (give_back && *p) spare->give(*p);
      *p = s.data && (src.keep || src.owner) ? record_for(s, src, depth, spare)
                                             : view_to_variant(span_view(s, src, depth));
      return;
    }
    default:
      y_assert_not_reached();
  }
}

// Reads the span (at nesting depth `depth`) through flat steps: plan_run,
// inline.
[[gnu::always_inline]] inline void steps_run(const PlanSteps& p, const Span& s,
                                             const SpanSource& src, uint16_t depth, va_list* ap,
                                             Recycled* spare, bool give_back = false) {
  if (!p.tuple) {
    op_run(p.ops[0], s, src, depth, ap, spare, give_back);
    return;
  }
  if (p.framed_pair) {
    Span first, second;
    span_pair(s, first, second);
    op_run(p.ops[0], first, src, uint16_t(depth + 1), ap, spare, give_back);
    op_run(p.ops[1], second, src, uint16_t(depth + 1), ap, spare, give_back);
    return;
  }
  const Member* m = s.info->members.data();
  MemberWalk walk(s);
  for (unsigned k = 0; k < p.n_ops; k++)
    op_run(p.ops[k], walk.next(m[k]), src, uint16_t(depth + 1), ap, spare, give_back);
}

}  // namespace yv
