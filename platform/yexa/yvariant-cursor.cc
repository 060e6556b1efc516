// Reading serialised bytes through format strings without value records:
// a format string is compiled once per thread against the type it reads
// (a plan), and the plan then drives a walk over the bytes that stores
// leaves and string pointers straight through the caller's pointers. Only
// the items that hand out values ("v", "@T", "*", "?", "r") make records.
// The steps themselves are inline, in yvariant-plan-private.h; their slow
// paths are here.
#define Y_LOG_DOMAIN "Yexa"
#include "yvariant-plan-private.h"

namespace yv {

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

const char* span_string_checked(const Span& s) {
  if (s.data && s.size > 0 && s.data[s.size - 1] == 0) {
    const char* p = reinterpret_cast<const char*>(s.data);
    char k = s.info->kind;
    if ((text_is_short_ascii(s.data, s.size - 1) || text_is_clean(s.data, s.size - 1)) &&
        (k == 's' || (k == 'o' && y_variant_is_object_path(p)) ||
         (k == 'g' && y_variant_is_signature(p))))
      return p;
  }
  // The default object path is the root; other strings default to "".
  return s.info->kind == 'o' ? "/" : "";
}

namespace {

// Types of boxed values held for the life of the process (pinned), so that
// the pointers need no reference. Plain data, like the plan cache.
struct BoxedTypes {
  TypeInfo* slot[4];
  unsigned next;
};
thread_local BoxedTypes boxed_types;

// Whether the n >= 2 bytes at a and b are the same: up to eight in two
// overlapping words, up to three in three bytes that cover them.
inline bool same_type_string(const char* a, const char* b, size_t n) {
  if (n >= 4 && n <= 8) {
    uint32_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 4);
    std::memcpy(&a1, a + n - 4, 4);
    std::memcpy(&b0, b, 4);
    std::memcpy(&b1, b + n - 4, 4);
    return a0 == b0 && a1 == b1;
  }
  if (n < 4) return a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1];
  return std::memcmp(a, b, n) == 0;
}

}  // namespace

TypeInfo* info_boxed(const char* ts, size_t len) {
  BoxedTypes& c = boxed_types;
  for (TypeInfo* t : c.slot)
    if (t && t->str.size() == len && same_type_string(t->str.data(), ts, len)) return t;
  TypeInfo* t = info_peek_recent(ts, len);
  if (t && t->immortal.load(std::memory_order_relaxed)) c.slot[c.next++ & 3] = t;
  return t;
}

// Out of line, so that reusing a recycled record (every element after the
// first) saves no registers for it.
[[gnu::noinline, gnu::cold]] YVariant* record_new(const Span& s, const SpanSource& src,
                                                  uint16_t depth) {
  YBytes* keep = src.keep;
  YVariant* owner = keep ? nullptr : src.owner;
  YVariant* r = variant_new_serialised(info_ref(s.info), keep, owner, s.data, s.data ? s.size : 0,
                                       src.trusted, depth);
  r->floating = false;
  return r;
}

// Hostile or unusual bytes, kept apart from the common case.
[[gnu::noinline, gnu::cold]] YVariant* span_unbox_slow(const Span& s, const SpanSource& src,
                                                       uint16_t depth) {
  return view_to_variant(view_child(span_view(s, src, depth), 0));
}

namespace {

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
  // The slot (plus one) of the plan used last for a type, by a hash of the
  // type record's address: a new iterator finds its element type's plan in
  // one probe. A collision only costs the next lookup by format.
  uint8_t by_type[16];
};
thread_local PlanCache plans;

inline unsigned type_hash(const TypeInfo* type) {
  return unsigned((uint64_t(reinterpret_cast<uintptr_t>(type)) * 0x9e3779b97f4a7c15u) >> 60);
}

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
      c.by_type[type_hash(type)] = uint8_t(i + 1);
      return &p;
    }
    if (++i >= used) i = 0;
  }
  return nullptr;
}

const Plan* plan_of_type(const TypeInfo* type) {
  PlanCache& c = plans;
  unsigned k = c.by_type[type_hash(type)];
  return k && c.slot[k - 1].type == type ? &c.slot[k - 1] : nullptr;
}

const Plan* plan_add(const char* format, TypeInfo* type, Plan& scratch) {
  size_t flen = std::strlen(format);
  bool keep = flen < sizeof scratch.format;
  Plan& p = keep ? plans.slot[plans.next++ & 7] : scratch;
  if (keep) {
    info_unref(p.type);
    p.type = info_ref(type);
    std::memcpy(p.format, format, flen + 1);
    p.format_len = uint8_t(flen);
    std::memset(p.kept, 0, sizeof p.kept);
    if (flen < sizeof p.kept) std::memcpy(p.kept + sizeof p.kept - (flen + 1), format, flen + 1);
    plans.last = unsigned(&p - plans.slot);
    plans.by_type[type_hash(type)] = uint8_t(plans.last + 1);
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
  steps_run(p, s, src, depth, ap, spare);
}

void Recycled::drop() {
  for (unsigned k = 0; k < n; k++) y_variant_unref(r[k]);
  n = 0;
}

Span span_of_view(const View& v) {
  return Span{v.info, v.data, v.data ? v.size : 0};
}

Frames span_frames(const Span& s) {
  return span_array_frames(s);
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
