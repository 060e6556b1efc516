// Reading serialised bytes through format strings without value records:
// a format string is compiled once per thread against the type it reads
// (a plan), and the plan then drives a walk over the bytes that stores
// leaves and string pointers straight through the caller's pointers. Only
// the items that hand out values ("v", "@T", "*", "?", "r") make records.
//
// Every window is bounded by the framing exactly as view_child would bound
// it, so hostile bytes read the same defaults on either path.
#define Y_LOG_DOMAIN "Yexa"
#include "yvariant-private.h"

namespace yv {

namespace {

// A member window [pos, end) of the parent span; fixed-size members whose
// window has the wrong size read as their default.
inline Span span_window(TypeInfo* info, const uint8_t* data, size_t pos, size_t len) {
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

  __attribute__((always_inline)) Span next(const Member& m) {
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

// The same view that view_child would give for this span.
View span_view(const Span& s, const SpanSource& src, uint16_t depth) {
  View v;
  v.info = s.info;
  v.keep = src.keep;
  v.owner = src.owner;
  v.depth = depth;
  if (s.data) {
    v.data = s.data;
    v.size = s.size;
    v.trusted = src.trusted;
  } else {
    v.size = s.info->fixed_size;
  }
  return v;
}

const char* span_string(const Span& s, bool trusted) {
  if (s.data && s.size > 0 && s.data[s.size - 1] == 0) {
    const char* p = reinterpret_cast<const char*>(s.data);
    if (trusted) return p;
    char k = s.info->kind;
    if ((text_is_short_ascii(s.data, s.size - 1) || text_is_clean(s.data, s.size - 1)) &&
        (k == 's' || (k == 'o' && y_variant_is_object_path(p)) ||
         (k == 'g' && y_variant_is_signature(p))))
      return p;
  }
  // The default object path is the root; other strings default to "".
  return s.info->kind == 'o' ? "/" : "";
}

inline uint64_t span_bits(const Span& s, size_t n) {
  uint64_t r = 0;
  if (s.data) std::memcpy(&r, s.data, n);
  return r;
}

// A new record for a window of the bytes: out of line, so that reusing a
// recycled record (every element after the first) saves no registers.
[[gnu::noinline, gnu::cold]] YVariant* record_new(const Span& s, const SpanSource& src,
                                                  uint16_t depth) {
  YBytes* keep = src.keep;
  YVariant* owner = keep ? nullptr : src.owner;
  YVariant* r = variant_new_serialised(info_ref(s.info), keep, owner, s.data, s.data ? s.size : 0,
                                       src.trusted, depth);
  r->floating = false;
  return r;
}

// A value record for a window of the bytes: a recycled record of the same
// bytes when there is one, else a new one.
inline YVariant* record_for(const Span& s, const SpanSource& src, uint16_t depth, Recycled* spare) {
  YBytes* keep = src.keep;
  YVariant* owner = keep ? nullptr : src.owner;
  size_t size = s.data ? s.size : 0;
  for (unsigned k = 0; spare && k < spare->n; k++) {
    YVariant* r = spare->r[k];
    if (r->bytes != keep || r->owner != owner) continue;
    spare->r[k] = spare->r[--spare->n];
    if (r->info != s.info) {
      TypeInfo* old = r->info;
      r->info = info_ref(s.info);
      info_unref(old);
    }
    r->trusted.store(src.trusted, std::memory_order_relaxed);
    r->depth = depth;
    r->data = size ? s.data : nullptr;
    r->size = size;
    return r;
  }
  return record_new(s, src, depth);
}

// The value boxed in a "v" window, through the view: hostile or unusual
// bytes, kept apart from the common case below.
[[gnu::noinline, gnu::cold]] YVariant* span_unbox_slow(const Span& s, const SpanSource& src,
                                                       uint16_t depth) {
  return view_to_variant(view_child(span_view(s, src, depth), 0));
}

// The value boxed in a "v" window: view_child of the variant, made a value,
// for the types that need no scan (one letter, or a type string this
// thread met a moment ago); the rest through the view.
YVariant* span_unbox(const Span& s, const SpanSource& src, uint16_t depth, Recycled* spare) {
  if (s.data && s.size >= 2 && (src.keep || src.owner)) {
    size_t nul = s.size - 1;
    while (nul > 0 && s.data[nul] != 0) nul--;
    const char* ts = reinterpret_cast<const char*>(s.data + nul + 1);
    size_t len = s.size - nul - 1;
    int start_depth = depth + 1;
    if (s.data[nul] == 0 && len == 1 && (kind_is_basic(ts[0]) || ts[0] == 'v') &&
        start_depth < Y_VARIANT_MAX_RECURSION_DEPTH) {
      Span inner = span_window(info_basic(ts[0]), s.data, 0, nul);
      if (inner.data) return record_for(inner, src, uint16_t(depth + 1), spare);
    } else if (s.data[nul] == 0 && len > 1) {
      // Borrowed: record_for takes its own reference before any lookup.
      TypeInfo* info = info_peek_recent(ts, len);
      if (info && start_depth + info->depth <= Y_VARIANT_MAX_RECURSION_DEPTH) {
        Span inner = span_window(info, s.data, 0, nul);
        if (inner.data) return record_for(inner, src, uint16_t(depth + 1), spare);
      }
    }
  }
  return span_unbox_slow(s, src, depth);
}

template <typename T>
inline void put(va_list* ap, T value) {
  T* p = va_arg(*ap, T*);
  if (p) *p = value;
}

__attribute__((always_inline)) inline void op_run(uint8_t op, const Span& s, const SpanSource& src,
                                                  uint16_t depth, va_list* ap, Recycled* spare) {
  switch (op) {
    case kPlanFixed1:
      put<yuint8>(ap, yuint8(span_bits(s, 1)));
      return;
    case kPlanFixed2:
      put<yuint16>(ap, yuint16(span_bits(s, 2)));
      return;
    case kPlanFixed4:
      put<yuint32>(ap, yuint32(span_bits(s, 4)));
      return;
    case kPlanFixed8:
      put<yuint64>(ap, span_bits(s, 8));
      return;
    case kPlanBool:
      put<yboolean>(ap, span_bits(s, 1) != 0);
      return;
    case kPlanDouble: {
      uint64_t bits = span_bits(s, 8);
      double d;
      std::memcpy(&d, &bits, 8);
      put<double>(ap, d);
      return;
    }
    case kPlanBorrow:
      put<const char*>(ap, span_string(s, src.trusted));
      return;
    case kPlanDup: {
      auto** p = va_arg(*ap, char**);
      if (p) *p = y_strdup(span_string(s, src.trusted));
      return;
    }
    case kPlanVariant: {
      auto** p = va_arg(*ap, YVariant**);
      if (p) *p = span_unbox(s, src, depth, spare);
      return;
    }
    case kPlanValue: {
      auto** p = va_arg(*ap, YVariant**);
      if (!p) return;
      *p = s.data && (src.keep || src.owner) ? record_for(s, src, depth, spare)
                                             : view_to_variant(span_view(s, src, depth));
      return;
    }
    default:
      y_assert_not_reached();
  }
}

// The plan step of one format item, or 0 when the item needs the general
// reader (maybes, arrays, nested tuples, string arrays).
uint8_t op_of(const char*& f) {
  switch (*f) {
    case 'b':
      f++;
      return kPlanBool;
    case 'y':
      f++;
      return kPlanFixed1;
    case 'n':
    case 'q':
      f++;
      return kPlanFixed2;
    case 'i':
    case 'u':
    case 'h':
      f++;
      return kPlanFixed4;
    case 'x':
    case 't':
      f++;
      return kPlanFixed8;
    case 'd':
      f++;
      return kPlanDouble;
    case '&':
      if (!kind_is_string(f[1])) return 0;
      f += 2;
      return kPlanBorrow;
    case 's':
    case 'o':
    case 'g':
      f++;
      return kPlanDup;
    case 'v':
      f++;
      return kPlanVariant;
    case '*':
    case '?':
    case 'r':
      f++;
      return kPlanValue;
    case '@': {
      const char* e = type_scan(f + 1, nullptr);
      if (!e) return 0;
      f = e;
      return kPlanValue;
    }
    default:
      return 0;
  }
}

void plan_note_frees(PlanSteps& p) {
  p.frees = 0;
  for (unsigned k = 0; k < p.n_ops; k++) {
    uint8_t op = p.ops[k];
    uint32_t c = op == kPlanDup ? 1 : op == kPlanVariant || op == kPlanValue ? 2 : 0;
    p.frees |= c << (2 * k);
  }
}

// Compiles a format string already known to fit `type`.
void plan_compile(PlanSteps& p, const char* format, TypeInfo* type) {
  p.flat = false;
  p.tuple = false;
  p.framed_pair = false;
  p.n_ops = 0;
  p.frees = 0;
  const char* f = format;
  if (*f == '(' || *f == '{') {
    if (type->kind != '(' && type->kind != '{') return;
    f++;
    while (*f != ')' && *f != '}') {
      if (p.n_ops == kPlanMaxOps) return;
      uint8_t op = op_of(f);
      if (!op) return;
      p.ops[p.n_ops++] = op;
    }
    if (f[1] != '\0' || p.n_ops != type->members.size()) return;
    plan_note_frees(p);
    const std::vector<Member>& m = type->members;
    p.framed_pair = m.size() == 2 && type->n_frames == 1 && !m[0].info->fixed_size &&
                    m[0].own_frame == 0 && m[1].own_frame < 0;
    p.tuple = true;
    p.flat = true;
    return;
  }
  uint8_t op = op_of(f);
  if (!op || *f != '\0') return;
  p.ops[p.n_ops++] = op;
  plan_note_frees(p);
  p.flat = true;
}

// Plans of this thread, tried from the last one that matched: walks repeat
// one format per level. Plain data (see the block pool in yvariant.cc);
// each entry holds a reference to its type, so that the pointer compared
// cannot name a different type later.
struct PlanCache {
  Plan slot[8];
  unsigned last;
  unsigned next;
};
thread_local PlanCache plans;

inline bool same_string(const char* a, const char* b) {
  while (*a && *a == *b) a++, b++;
  return *a == *b;
}

}  // namespace

const Plan* plan_find(const char* format, TypeInfo* type) {
  // The last one first (one format read again and again), then the ones
  // after it among the slots in use: nested walks cycle through their
  // levels' formats in the order they first met them.
  PlanCache& c = plans;
  unsigned used = c.next < 8 ? c.next : 8;
  unsigned i = c.last;
  for (unsigned k = 0; k < used; k++) {
    const Plan& p = c.slot[i];
    if (p.type == type && same_string(p.format, format)) {
      c.last = i;
      return &p;
    }
    if (++i >= used) i = 0;
  }
  return nullptr;
}

const Plan* plan_add(const char* format, TypeInfo* type, Plan& scratch) {
  size_t flen = std::strlen(format);
  bool keep = flen < sizeof scratch.format;
  Plan& p = keep ? plans.slot[plans.next++ & 7] : scratch;
  if (keep) {
    info_unref(p.type);
    p.type = info_ref(type);
    std::memcpy(p.format, format, flen + 1);
    plans.last = unsigned(&p - plans.slot);
  } else {
    p.type = type;
    p.format[0] = '\0';
  }
  plan_compile(p.steps, format, type);
  return &p;
}

void plan_run(const PlanSteps& p, const Span& s, const SpanSource& src, uint16_t depth, va_list* ap,
              Recycled* spare) {
  y_assert(p.flat);
  if (!p.tuple) {
    op_run(p.ops[0], s, src, depth, ap, spare);
    return;
  }
  const Member* m = s.info->members.data();
  if (p.framed_pair) {
    // MemberWalk for this shape: the first member ends at the one framing
    // offset, the second starts after it (aligned) and ends the content.
    Span first{m[0].info, nullptr, 0}, second{m[1].info, nullptr, 0};
    size_t w = offset_width(s.size);
    if (s.data && w <= s.size) {
      size_t content_end = s.size - w;
      uint64_t split = read_offset(s.data + content_end, w);
      if (split <= content_end) first = span_window(m[0].info, s.data, 0, size_t(split));
      const TypeInfo* si = m[1].info;
      uint64_t pos = split > content_end ? split : align_up(size_t(split), si->align);
      uint64_t end = si->fixed_size ? pos + si->fixed_size : content_end;
      if (pos <= end && end <= content_end)
        second = span_window(m[1].info, s.data, size_t(pos), size_t(end - pos));
    }
    op_run(p.ops[0], first, src, uint16_t(depth + 1), ap, spare);
    op_run(p.ops[1], second, src, uint16_t(depth + 1), ap, spare);
    return;
  }
  MemberWalk walk(s);
  for (unsigned k = 0; k < p.n_ops; k++)
    op_run(p.ops[k], walk.next(m[k]), src, uint16_t(depth + 1), ap, spare);
}

void Recycled::drop() {
  for (unsigned k = 0; k < n; k++) y_variant_unref(r[k]);
  n = 0;
}

Span span_of_view(const View& v) {
  return Span{v.info, v.data, v.data ? v.size : 0};
}

Frames span_frames(const Span& s) {
  Frames f;
  TypeInfo* e = s.info->element;
  if (!s.data || s.size == 0) return f;
  if (e->fixed_size) {
    f.n = s.size % e->fixed_size ? 0 : s.size / e->fixed_size;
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

YVariant* span_value(const Span& s, const SpanSource& src, uint16_t depth) {
  return record_for(s, src, depth, nullptr);
}

Span span_array_child(const Span& s, const Frames& f, size_t i) {
  TypeInfo* e = s.info->element;
  size_t es = e->fixed_size;
  if (es) {
    if (!s.data || s.size % es || i >= s.size / es) return Span{e, nullptr, 0};
    return Span{e, s.data + i * es, es};
  }
  return span_framed_element(e, s.data, f, i);
}

}  // namespace yv
