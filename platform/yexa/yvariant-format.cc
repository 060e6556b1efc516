// Format strings (y_variant_new / y_variant_get), iterators and builders.
#define Y_LOG_DOMAIN "Yexa"
#include "yvariant-plan-private.h"

#include <array>

using namespace yv;

namespace {

// Skips one format item; nullptr when it is not a valid item.
const char* fmt_skip(const char* f) {
  switch (*f) {
    case '&':
      return kind_is_string(f[1]) ? f + 2 : nullptr;
    case '@': {
      const char* e = type_scan(f + 1, nullptr);
      return e;
    }
    case '^': {
      static const char* const forms[] = {"a&s", "a&o", "as", "ao", "&ay", "ay"};
      for (const char* form : forms)
        if (std::strncmp(f + 1, form, std::strlen(form)) == 0) return f + 1 + std::strlen(form);
      return nullptr;
    }
    case 'm':
      return fmt_skip(f + 1);
    case 'a':
      return type_scan(f, nullptr);
    case '(': {
      const char* p = f + 1;
      while (*p && *p != ')') {
        p = fmt_skip(p);
        if (!p) return nullptr;
      }
      return *p ? p + 1 : nullptr;
    }
    case '{': {
      if (!(kind_is_basic(f[1]) || f[1] == '?' || (f[1] == '&' && kind_is_string(f[2])) ||
            f[1] == '@'))
        return nullptr;
      const char* p = fmt_skip(f + 1);
      if (!p) return nullptr;
      p = fmt_skip(p);
      return p && *p == '}' ? p + 1 : nullptr;
    }
    default:
      return kind_is_basic(*f) || *f == 'v' || *f == '*' || *f == '?' || *f == 'r' ? f + 1
                                                                                   : nullptr;
  }
}

// The type string that a format item stands for.
void fmt_type(const char* f, const char* end, std::string& out) {
  while (f < end) {
    if (*f == '&' || *f == '@') {
      f++;
    } else if (*f == '^') {
      const char* e = fmt_skip(f);
      std::string item(f, e);
      out += item.find('y') != std::string::npos   ? "ay"
             : item.find('o') != std::string::npos ? "ao"
                                                   : "as";
      f = e;
    } else {
      out += *f++;
    }
  }
}

// Items passed and returned through pointers: maybes of them take NULL.
bool fmt_is_pointer(const char* f) {
  switch (*f) {
    case 's':
    case 'o':
    case 'g':
    case 'v':
    case '@':
    case '*':
    case '?':
    case 'r':
    case 'a':
    case '^':
    case '&':
    case 'm':
      return true;
    default:
      return false;
  }
}

// Consumes the arguments of one item without building anything.
void fmt_consume(const char*& f, va_list* ap) {
  switch (*f) {
    case 'b':
    case 'y':
    case 'n':
    case 'q':
    case 'i':
    case 'h':
    case 'u':
      (void)va_arg(*ap, int);
      f++;
      return;
    case 'x':
    case 't':
      (void)va_arg(*ap, yint64);
      f++;
      return;
    case 'd':
      (void)va_arg(*ap, double);
      f++;
      return;
    case 'm':
      if (fmt_is_pointer(f + 1)) {
        (void)va_arg(*ap, void*);
        f = fmt_skip(f);
      } else {
        (void)va_arg(*ap, int);
        f++;
        fmt_consume(f, ap);
      }
      return;
    case '(':
    case '{':
      f++;
      while (*f != ')' && *f != '}') fmt_consume(f, ap);
      f++;
      return;
    default:
      (void)va_arg(*ap, void*);
      f = fmt_skip(f);
      return;
  }
}

YVariant* fmt_new(const char*& f, va_list* ap);

YVariant* fmt_new_maybe(const char*& f, va_list* ap) {
  const char* item = f + 1;
  const char* end = fmt_skip(item);
  std::string t;
  fmt_type(item, end, t);
  if (fmt_is_pointer(item)) {
    va_list aq;
    va_copy(aq, *ap);
    void* p = va_arg(aq, void*);
    va_end(aq);
    if (!p) {
      (void)va_arg(*ap, void*);
      f = end;
      return y_variant_new_maybe(Y_VARIANT_TYPE(t.c_str()), nullptr);
    }
    f = item;
    YVariant* c = fmt_new(f, ap);
    return y_variant_new_maybe(nullptr, c);
  }
  bool just = va_arg(*ap, int) != 0;
  f = item;
  if (!just) {
    fmt_consume(f, ap);
    return y_variant_new_maybe(Y_VARIANT_TYPE(t.c_str()), nullptr);
  }
  return y_variant_new_maybe(nullptr, fmt_new(f, ap));
}

YVariant* fmt_new(const char*& f, va_list* ap) {
  char c = *f;
  switch (c) {
    case 'b':
      f++;
      return y_variant_new_boolean(va_arg(*ap, int));
    case 'y':
      f++;
      return y_variant_new_byte(yuint8(va_arg(*ap, int)));
    case 'n':
      f++;
      return y_variant_new_int16(yint16(va_arg(*ap, int)));
    case 'q':
      f++;
      return y_variant_new_uint16(yuint16(va_arg(*ap, int)));
    case 'i':
      f++;
      return y_variant_new_int32(va_arg(*ap, int));
    case 'h':
      f++;
      return y_variant_new_handle(va_arg(*ap, int));
    case 'u':
      f++;
      return y_variant_new_uint32(va_arg(*ap, unsigned));
    case 'x':
      f++;
      return y_variant_new_int64(va_arg(*ap, yint64));
    case 't':
      f++;
      return y_variant_new_uint64(va_arg(*ap, yuint64));
    case 'd':
      f++;
      return y_variant_new_double(va_arg(*ap, double));
    case '&':
      f++;
      return fmt_new(f, ap);
    case 's':
      f++;
      return y_variant_new_string(va_arg(*ap, const char*));
    case 'o':
      f++;
      return y_variant_new_object_path(va_arg(*ap, const char*));
    case 'g':
      f++;
      return y_variant_new_signature(va_arg(*ap, const char*));
    case 'v':
      f++;
      return y_variant_new_variant(va_arg(*ap, YVariant*));
    case '*':
    case '?':
    case 'r':
    case '@': {
      const char* end = fmt_skip(f);
      std::string t;
      fmt_type(f, end, t);
      if (c != '@') t = std::string(1, c);
      f = end;
      YVariant* v = va_arg(*ap, YVariant*);
      y_return_val_if_fail(v != nullptr, nullptr);
      if (!y_variant_is_of_type(v, Y_VARIANT_TYPE(t.c_str()))) {
        y_critical("y_variant_new: value of type '%s' where '%s' was expected",
                   v->info->str.c_str(), t.c_str());
        return nullptr;
      }
      return v;
    }
    case '^': {
      const char* end = fmt_skip(f);
      bool bytes = std::memchr(f, 'y', size_t(end - f)) != nullptr;
      bool objs = std::memchr(f, 'o', size_t(end - f)) != nullptr;
      f = end;
      if (bytes) return y_variant_new_bytestring(va_arg(*ap, const char*));
      const char* const* strv = va_arg(*ap, const char* const*);
      return objs ? y_variant_new_objv(strv, -1) : y_variant_new_strv(strv, -1);
    }
    case 'a': {
      const char* end = fmt_skip(f);
      std::string t(f, end);
      f = end;
      YVariantBuilder* b = va_arg(*ap, YVariantBuilder*);
      if (!b) return y_variant_new_array(Y_VARIANT_TYPE(t.c_str() + 1), nullptr, 0);
      YVariant* v = y_variant_builder_end(b);
      if (v && !y_variant_is_of_type(v, Y_VARIANT_TYPE(t.c_str()))) {
        y_critical("y_variant_new: builder made '%s' where '%s' was expected", v->info->str.c_str(),
                   t.c_str());
        y_variant_unref(y_variant_ref_sink(v));
        return nullptr;
      }
      return v;
    }
    case 'm':
      return fmt_new_maybe(f, ap);
    case '(':
    case '{': {
      char close = c == '(' ? ')' : '}';
      f++;
      // Short tuples and entries keep their members on the stack.
      y::SmallVec<YVariant*, 8> held;
      bool ok = true;
      while (*f != close) {
        YVariant* k = fmt_new(f, ap);
        if (!k) {
          ok = false;
          continue;
        }
        held.push_back(y_variant_ref_sink(k));
      }
      YVariant** kids = held.data();
      size_t n = held.size();
      f++;
      YVariant* r = nullptr;
      if (ok)
        r = c == '(' ? y_variant_new_tuple(kids, n) : y_variant_new_dict_entry(kids[0], kids[1]);
      for (size_t i = 0; i < n; i++) y_variant_unref(kids[i]);
      return r;
    }
    default:
      y_critical("y_variant_new: bad format string at '%s'", f);
      return nullptr;
  }
}

// Frees what an earlier fmt_get stored through the pointers of one item.
void fmt_free(const char*& f, va_list* ap) {
  char c = *f;
  switch (c) {
    case 'b':
    case 'y':
    case 'n':
    case 'q':
    case 'i':
    case 'h':
    case 'u':
    case 'x':
    case 't':
    case 'd':
      (void)va_arg(*ap, void*);
      f++;
      return;
    case '&':
      (void)va_arg(*ap, void*);
      f += 2;
      return;
    case 's':
    case 'o':
    case 'g': {
      auto** p = va_arg(*ap, char**);
      if (p) y_free(*p);
      f++;
      return;
    }
    case 'v':
    case '*':
    case '?':
    case 'r':
    case '@': {
      auto** p = va_arg(*ap, YVariant**);
      if (p) y_variant_unref(*p);
      f = fmt_skip(f);
      return;
    }
    case '^': {
      const char* end = fmt_skip(f);
      bool borrowed = std::memchr(f, '&', size_t(end - f)) != nullptr;
      bool bytes = std::memchr(f, 'y', size_t(end - f)) != nullptr;
      void* p = va_arg(*ap, void*);
      f = end;
      if (!p) return;
      if (bytes) {
        if (!borrowed) y_free(*static_cast<char**>(p));
      } else if (borrowed) {
        y_free(*static_cast<void**>(p));
      } else {
        y_strfreev(*static_cast<char***>(p));
      }
      return;
    }
    case 'a': {
      auto** p = va_arg(*ap, YVariantIter**);
      if (p) y_variant_iter_free(*p);
      f = fmt_skip(f);
      return;
    }
    case 'm':
      if (!fmt_is_pointer(f + 1)) (void)va_arg(*ap, void*);
      f++;
      fmt_free(f, ap);
      return;
    case '(':
    case '{':
      f++;
      while (*f != ')' && *f != '}') fmt_free(f, ap);
      f++;
      return;
    default:
      y_assert_not_reached();
  }
}

template <typename T>
void store(va_list* ap, T value) {
  T* p = va_arg(*ap, T*);
  if (p) *p = value;
}

void fmt_get(const View& v, const char*& f, va_list* ap) {
  char c = *f;
  switch (c) {
    case 'b':
      f++;
      store<yboolean>(ap, view_get_boolean(v));
      return;
    case 'y':
      f++;
      store<yuint8>(ap, yuint8(view_get_unsigned(v)));
      return;
    case 'n':
      f++;
      store<yint16>(ap, yint16(view_get_signed(v)));
      return;
    case 'q':
      f++;
      store<yuint16>(ap, yuint16(view_get_unsigned(v)));
      return;
    case 'i':
    case 'h':
      f++;
      store<yint32>(ap, yint32(view_get_signed(v)));
      return;
    case 'u':
      f++;
      store<yuint32>(ap, yuint32(view_get_unsigned(v)));
      return;
    case 'x':
      f++;
      store<yint64>(ap, view_get_signed(v));
      return;
    case 't':
      f++;
      store<yuint64>(ap, view_get_unsigned(v));
      return;
    case 'd':
      f++;
      store<double>(ap, view_get_double(v));
      return;
    case '&': {
      f += 2;
      auto** p = va_arg(*ap, const char**);
      if (p) *p = view_get_string(v, nullptr);
      return;
    }
    case 's':
    case 'o':
    case 'g': {
      f++;
      auto** p = va_arg(*ap, char**);
      if (p) *p = y_strdup(view_get_string(v, nullptr));
      return;
    }
    case 'v': {
      f++;
      auto** p = va_arg(*ap, YVariant**);
      if (p) *p = view_to_variant(view_child(v, 0));
      return;
    }
    case '*':
    case '?':
    case 'r':
    case '@': {
      f = fmt_skip(f);
      auto** p = va_arg(*ap, YVariant**);
      if (p) *p = view_to_variant(v);
      return;
    }
    case '^': {
      const char* end = fmt_skip(f);
      bool borrowed = std::memchr(f, '&', size_t(end - f)) != nullptr;
      bool bytes = std::memchr(f, 'y', size_t(end - f)) != nullptr;
      f = end;
      void* p = va_arg(*ap, void*);
      if (!p) return;
      if (bytes) {
        const char* s = view_get_bytestring(v);
        if (v.tree) s = y_variant_get_bytestring(v.tree);
        if (borrowed)
          *static_cast<const char**>(p) = s;
        else
          *static_cast<char**>(p) = y_strdup(s);
        return;
      }
      size_t n = view_n_children(v);
      if (borrowed) {
        auto** r = y_new(const char*, n + 1);
        for (size_t i = 0; i < n; i++) r[i] = view_get_string(view_child(v, i), nullptr);
        r[n] = nullptr;
        *static_cast<const char***>(p) = r;
      } else {
        auto** r = y_new(char*, n + 1);
        for (size_t i = 0; i < n; i++) r[i] = y_strdup(view_get_string(view_child(v, i), nullptr));
        r[n] = nullptr;
        *static_cast<char***>(p) = r;
      }
      return;
    }
    case 'a': {
      f = fmt_skip(f);
      auto** p = va_arg(*ap, YVariantIter**);
      if (p) {
        YVariant* a = view_to_variant(v);
        *p = y_variant_iter_new(a);
        y_variant_unref(a);
      }
      return;
    }
    case 'm': {
      bool just = view_n_children(v) > 0;
      const char* item = f + 1;
      if (fmt_is_pointer(item)) {
        if (!just) {
          f = fmt_skip(item);
          void** p = va_arg(*ap, void**);
          if (p) *p = nullptr;
          return;
        }
        f = item;
        fmt_get(view_child(v, 0), f, ap);
        return;
      }
      store<yboolean>(ap, just);
      f = item;
      fmt_get(view_child(v, 0), f, ap);
      return;
    }
    case '(':
    case '{': {
      f++;
      MemberCursor members(v);
      while (*f != ')' && *f != '}') fmt_get(members.next(), f, ap);
      f++;
      return;
    }
    default:
      y_assert_not_reached();
  }
}

// TRUE when the format string is one item that values of `type` can fill.
bool format_fits(const char* format, const std::string& type, bool copy_only, const char** endptr) {
  const char* end = fmt_skip(format);
  if (!end) return false;
  if (endptr)
    *endptr = end;
  else if (*end)
    return false;
  if (copy_only && std::memchr(format, '&', size_t(end - format))) return false;
  std::string t;
  fmt_type(format, end, t);
  return y_variant_type_string_is_valid(t.c_str()) &&
         y_variant_type_is_subtype_of(Y_VARIANT_TYPE(type.c_str()), Y_VARIANT_TYPE(t.c_str()));
}

constexpr uint32_t kIterMagic = 0x59566974;
constexpr yuintptr kBuilderMagic = 0x59566275;

struct IterState {
  YVariant* value;
  size_t i;
  uint32_t magic;
  // Where the kept format starts in `format` (kNoFormat: none kept).
  uint8_t format_at;
  uint8_t flags;  // kIterOwned, kIterTrusted
  // A serialised array: the nesting depth of its elements.
  uint16_t depth;
  // What the last y_variant_iter_loop call stored, for the next call to
  // free: 0 when not looping; kLoopGeneral: free through the format string;
  // else kLoopPlan, the number of plan steps from bit 2 and two bits per
  // step from bit 8 (see loop_code).
  uint64_t looping;
  Frames frames;  // read once at init; frames.n is the number of children
  // The last format read from a serialised array and its steps: every
  // element has the array's element type, so the format's text is the key.
  // The text ends at the end of the buffer, 0 byte included, so that the
  // check of the next call unrolls from where it starts.
  char format[16];
  PlanSteps steps;
  // A serialised array: its element type and bytes (else nullptr), and
  // what keeps them (as source_of gives it), so that the next element is
  // found without reading the value record again.
  TypeInfo* element;
  const uint8_t* data;
  YBytes* keep;
  YVariant* owner;
};
static_assert(sizeof(IterState) <= sizeof(YVariantIter));

constexpr uint8_t kNoFormat = sizeof IterState::format;
constexpr uint8_t kIterOwned = 1;    // the iterator holds a reference to the value
constexpr uint8_t kIterTrusted = 2;  // the array's bytes are known to be normal

IterState* iter_state(YVariantIter* iter) {
  return reinterpret_cast<IterState*>(iter);
}

Span span_of(YVariant* v) {
  return Span{v->info, v->data, v->data ? v->size : 0};
}

// What the windows of a serialised value's bytes share.
SpanSource source_of(YVariant* v) {
  YVariant* owner = v->bytes ? nullptr : v->owner ? v->owner : v;
  return SpanSource{v->bytes, owner, v->trusted.load(std::memory_order_relaxed)};
}

constexpr uint64_t kLoopPlan = 1;
constexpr uint64_t kLoopGeneral = 2;

// The loop state after a call through n_ops steps that store what `frees`
// says (PlanSteps::frees).
constexpr uint64_t loop_code_of(unsigned n_ops, uint32_t frees) {
  return kLoopPlan | uint64_t(n_ops) << 2 | uint64_t(frees) << 8;
}
// The loop state after a "{&sv}" step: two steps, the second a value to
// give back.
constexpr uint64_t kLoopBoxedEntry = loop_code_of(2, 2u << 2);
// The loop state after a call through plan p.
uint64_t loop_code(const PlanSteps& p) {
  return loop_code_of(p.n_ops, p.frees);
}

// Frees what a loop call through kept steps stored, by the loop code's
// two bits per argument (1 a string, 2 a value), reading the pointers from
// `ap`; each value goes to `give`.
template <class Give>
[[gnu::always_inline]] inline void free_stored(uint64_t code, va_list* ap, Give give) {
  unsigned n = unsigned(code >> 2) & 63;
  for (unsigned k = 0; k < n; k++) {
    void* p = va_arg(*ap, void*);
    unsigned c = unsigned(code >> (8 + 2 * k)) & 3;
    if (!p || !c) continue;
    if (c == 1)
      y_free(*static_cast<char**>(p));
    else if (YVariant* v = *static_cast<YVariant**>(p))
      give(v);
  }
}

// Frees what the last loop call stored, reading the pointers from `prev`
// (a second walk of the caller's arguments: a copy of a list just started
// would be read back at once, as a whole, from the separate stores that
// started it); values whose last reference this takes back go to `spare`
// for the next values to reuse.
void loop_free(uint64_t code, const char* format, va_list* prev, Recycled& spare) {
  if (code & kLoopGeneral) {
    const char* f = format;
    fmt_free(f, prev);
    return;
  }
  free_stored(code, prev, [&](YVariant* v) { spare.give(v); });
}

}  // namespace

extern "C" {

YVariant* y_variant_new_va(const ychar* format_string, const ychar** endptr, va_list* app) {
  y_return_val_if_fail(format_string != nullptr && app != nullptr, nullptr);
  const char* end = fmt_skip(format_string);
  y_return_val_if_fail(end != nullptr && (endptr != nullptr || *end == '\0'), nullptr);
  const char* f = format_string;
  YVariant* v = fmt_new(f, app);
  if (endptr) *endptr = f;
  return v;
}

YVariant* y_variant_new(const ychar* format_string, ...) {
  va_list ap;
  va_start(ap, format_string);
  YVariant* v = y_variant_new_va(format_string, nullptr, &ap);
  va_end(ap);
  return v;
}

yboolean y_variant_check_format_string(YVariant* value, const ychar* format_string,
                                       yboolean copy_only) {
  y_return_val_if_fail(value != nullptr && format_string != nullptr, FALSE);
  return format_fits(format_string, value->info->str, copy_only, nullptr);
}

void y_variant_get_va(YVariant* value, const ychar* format_string, const ychar** endptr,
                      va_list* app) {
  y_return_if_fail(value != nullptr && format_string != nullptr && app != nullptr);
  // Serialised values are read through a plan of the whole format string;
  // a caller that wants the end of the item back goes the general way.
  bool planned = !endptr && value->serialised;
  const Plan* plan = planned ? plan_find(format_string, value->info) : nullptr;
  if (!plan && !format_fits(format_string, value->info->str, false, endptr)) {
    y_critical("y_variant_get: format '%s' does not fit a value of type '%s'", format_string,
               value->info->str.c_str());
    return;
  }
  Plan scratch;
  if (planned && !plan) plan = plan_add(format_string, value->info, scratch);
  YVariant* hold = y_variant_ref_sink(value);
  // "*" and its kind stand for the value itself: a new reference to it.
  if (plan && plan->steps.flat && (plan->steps.tuple || plan->steps.ops[0] != kPlanValue)) {
    plan_run(plan->steps, span_of(value), source_of(value), value->depth, app);
  } else {
    const char* f = format_string;
    fmt_get(view_of(value), f, app);
  }
  y_variant_unref(hold);
}

void y_variant_get(YVariant* value, const ychar* format_string, ...) {
  va_list ap;
  va_start(ap, format_string);
  y_variant_get_va(value, format_string, nullptr, &ap);
  va_end(ap);
}

void y_variant_get_child(YVariant* value, ysize index_, const ychar* format_string, ...) {
  YVariant* child = y_variant_get_child_value(value, index_);
  if (!child) return;
  va_list ap;
  va_start(ap, format_string);
  y_variant_get_va(child, format_string, nullptr, &ap);
  va_end(ap);
  y_variant_unref(child);
}

yboolean y_variant_lookup(YVariant* dictionary, const ychar* key, const ychar* format_string, ...) {
  y_return_val_if_fail(format_string != nullptr, FALSE);
  YVariant* v = y_variant_lookup_value(dictionary, key, nullptr);
  if (!v) return FALSE;
  // A "v" item means the boxed value itself; lookup_value already unboxed it.
  YVariant* target = v;
  if (format_string[0] == 'v' && format_string[1] == '\0')
    target = y_variant_ref_sink(y_variant_new_variant(v));
  if (!format_fits(format_string, target->info->str, false, nullptr)) {
    if (target != v) y_variant_unref(target);
    y_variant_unref(v);
    return FALSE;
  }
  va_list ap;
  va_start(ap, format_string);
  y_variant_get_va(target, format_string, nullptr, &ap);
  va_end(ap);
  if (target != v) y_variant_unref(target);
  y_variant_unref(v);
  return TRUE;
}

// --- iterators ------------------------------------------------------------

namespace {

// A new iterator of a serialised array starts with the steps this thread
// last read a value of the element type through: walks over many arrays of
// one type then find their format kept from the first element on. The
// format is still checked on every call; the plan's reference to its type
// ensures that the pointer compared names this type.
void iter_keep_recent(IterState* s) {
  const Plan* p = plan_of_type(s->element);
  static_assert(sizeof s->format == kKeptFormat);
  if (!p || !p->steps.flat || p->format_len >= sizeof s->format) return;
  s->format_at = uint8_t(sizeof s->format - (p->format_len + 1u));
  std::memcpy(s->format, p->kept, sizeof s->format);
  s->steps = p->steps;
}

// What the windows of a serialised array's bytes share, kept at init.
inline SpanSource iter_source(const IterState* s) {
  return SpanSource{s->keep, s->owner, (s->flags & kIterTrusted) != 0};
}

// The window of the next element of a serialised array. Fixed-size
// elements: the count read at init already proved that the bytes hold
// element i whole.
inline Span element_span(const IterState* s) {
  TypeInfo* e = s->element;
  return e->fixed_size ? Span{e, s->data + s->i * e->fixed_size, e->fixed_size}
                       : span_framed_element(e, s->data, s->frames, s->i);
}

// An iterator of a tree or of a container other than an array, whose
// children are read through views. Out of line, so that an array's
// iterator starts without the frame a view needs.
[[gnu::noinline]] ysize iter_init_other(IterState* s, YVariant* value) {
  Frames f = view_frames(view_of(value));
  s->value = value;
  s->i = 0;
  s->magic = kIterMagic;
  s->format_at = kNoFormat;
  s->flags = 0;
  s->looping = 0;
  s->frames = f;
  s->element = nullptr;
  s->data = value->data;
  return f.n;
}

// The next child as a value, through a view: trees, other containers and
// elements read as their type's default.
[[gnu::noinline]] YVariant* iter_next_child_value(IterState* s) {
  size_t i = s->i++;
  return view_to_variant(view_child_framed(view_of(s->value), s->frames, i));
}

}  // namespace

ysize y_variant_iter_init(YVariantIter* iter, YVariant* value) {
  // An array first: most iterators are of arrays, and an array is a
  // container without the test of the other kinds.
  y_return_val_if_fail(iter != nullptr && value != nullptr &&
                           (value->info->kind == 'a' || kind_is_container(value->info->kind)),
                       0);
  IterState* s = iter_state(iter);
  if (value->info->kind != 'a' || !value->serialised) return iter_init_other(s, value);
  Frames f = span_array_frames(span_of(value));
  SpanSource src = source_of(value);
  // Field by field: the kept steps are only read once a format is kept.
  s->value = value;
  s->i = 0;
  s->magic = kIterMagic;
  s->format_at = kNoFormat;
  s->flags = src.trusted ? kIterTrusted : 0;
  s->depth = uint16_t(value->depth + 1);
  s->looping = 0;
  s->frames = f;
  s->element = value->info->element;
  s->data = value->data;
  s->keep = src.keep;
  s->owner = src.owner;
  iter_keep_recent(s);
  return f.n;
}

YVariantIter* y_variant_iter_new(YVariant* value) {
  y_return_val_if_fail(value != nullptr && y_variant_is_container(value), nullptr);
  auto* iter = y_new0(YVariantIter, 1);
  y_variant_iter_init(iter, y_variant_ref_sink(value));
  iter_state(iter)->flags |= kIterOwned;
  return iter;
}

YVariantIter* y_variant_iter_copy(YVariantIter* iter) {
  y_return_val_if_fail(iter != nullptr && iter_state(iter)->magic == kIterMagic, nullptr);
  auto* copy = y_new0(YVariantIter, 1);
  *iter_state(copy) = *iter_state(iter);
  iter_state(copy)->looping = 0;
  iter_state(copy)->flags |= kIterOwned;
  y_variant_ref(iter_state(copy)->value);
  return copy;
}

void y_variant_iter_free(YVariantIter* iter) {
  if (!iter) return;
  if (iter_state(iter)->flags & kIterOwned) y_variant_unref(iter_state(iter)->value);
  y_free(iter);
}

ysize y_variant_iter_n_children(YVariantIter* iter) {
  y_return_val_if_fail(iter != nullptr && iter_state(iter)->magic == kIterMagic, 0);
  return iter_state(iter)->frames.n;
}

YVariant* y_variant_iter_next_value(YVariantIter* iter) {
  y_return_val_if_fail(iter != nullptr && iter_state(iter)->magic == kIterMagic, nullptr);
  IterState* s = iter_state(iter);
  if (s->i >= s->frames.n) return nullptr;
  // A serialised array: its element type and bytes, kept at init.
  if (s->element) {
    Span c = element_span(s);
    SpanSource src = iter_source(s);
    if (c.data && (src.keep || src.owner)) {
      s->i++;
      // Made here rather than through record_new: this is the common case,
      // one record per element, and the wrapper's frame costs as much.
      YVariant* r =
          variant_new_serialised(info_ref(c.info), src.keep, src.keep ? nullptr : src.owner, c.data,
                                 c.size, src.trusted, s->depth);
      r->floating = false;
      return r;
    }
  }
  return iter_next_child_value(s);
}

}  // extern "C"

namespace {

// The plan for reading a value of `type` through the format; nullptr (and
// a critical message) when the format does not fit.
const Plan* plan_for(const char* format, TypeInfo* type, Plan& scratch) {
  // Plans are found by content: a caller may build formats in a reused
  // buffer, so the same address does not mean the same format.
  if (const Plan* p = plan_find(format, type)) return p;
  if (!format_fits(format, type->str, false, nullptr)) {
    y_critical("y_variant_iter_next: format '%s' does not fit a value of type '%s'", format,
               type->str.c_str());
    return nullptr;
  }
  return plan_add(format, type, scratch);
}

// Stores a fixed-size leaf of `size` bytes (1, 2, 4 or 8) whole.
inline void store_fixed(void* p, const uint8_t* d, size_t size) {
  switch (size) {
    case 1:
      std::memcpy(p, d, 1);
      return;
    case 2:
      std::memcpy(p, d, 2);
      return;
    case 4:
      std::memcpy(p, d, 4);
      return;
    default:
      std::memcpy(p, d, 8);
      return;
  }
}

// Reads the next element of a serialised array through flat steps; with
// give_back, what the last call stored through the same steps is taken
// back as the same pointers are stored again.
[[gnu::always_inline]] inline yboolean element_run(IterState* s, const PlanSteps& steps,
                                                   va_list* ap, bool loop, Recycled& spare,
                                                   bool give_back = false) {
  TypeInfo* e = s->element;
  Span span = element_span(s);
  s->i++;
  // A fixed-size leaf of a fixed-size element: the bytes are all there.
  if (!steps.tuple && steps.ops[0] <= kPlanFixed8 && e->fixed_size) {
    void* p = va_arg(*ap, void*);
    if (p) store_fixed(p, span.data, e->fixed_size);
  } else {
    steps_run(steps, span, iter_source(s), s->depth, ap, &spare, give_back);
  }
  // Steps that stored nothing to free leave the next call nothing to walk.
  s->looping = loop && steps.frees ? loop_code(steps) : 0;
  return TRUE;
}

// The format is the one kept. Compared byte by byte in order, so that a
// shorter format stops at its own 0 byte before anything past it is read;
// from where the kept text starts, one compare per byte without a loop.
[[gnu::always_inline]] inline bool format_is_kept(const IterState* s, const char* f) {
  const char* k = s->format;
  size_t at = s->format_at;
  // g[j] is f[j - at]: one base address for every compare below.
  const char* g = reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(f) - at);
#define Y_KEPT_BYTE(j)              \
  case j:                           \
    if (g[j] != k[j]) return false; \
    [[fallthrough]]
  switch (at) {
    Y_KEPT_BYTE(0);
    Y_KEPT_BYTE(1);
    Y_KEPT_BYTE(2);
    Y_KEPT_BYTE(3);
    Y_KEPT_BYTE(4);
    Y_KEPT_BYTE(5);
    Y_KEPT_BYTE(6);
    Y_KEPT_BYTE(7);
    Y_KEPT_BYTE(8);
    Y_KEPT_BYTE(9);
    Y_KEPT_BYTE(10);
    Y_KEPT_BYTE(11);
    Y_KEPT_BYTE(12);
    Y_KEPT_BYTE(13);
    Y_KEPT_BYTE(14);
    case 15:
      return g[15] == k[15];
    default:
      return false;
  }
#undef Y_KEPT_BYTE
}

// The first element read through a format (or one too long to keep): finds
// or compiles its plan, kept in the iterator for the elements after it. Out
// of line, so that the elements after it save no registers for it.
[[gnu::noinline]] yboolean element_first(IterState* s, const char* format, va_list* ap, bool loop,
                                         Recycled& spare) {
  Plan scratch;
  const Plan* plan = plan_for(format, s->element, scratch);
  if (!plan) return FALSE;
  s->format_at = kNoFormat;
  if (!plan->steps.flat) {
    size_t i = s->i++;
    const char* f = format;
    fmt_get(view_child_framed(view_of(s->value), s->frames, i), f, ap);
    s->looping = loop ? kLoopGeneral : 0;
    return TRUE;
  }
  size_t len = 0;
  while (len < sizeof s->format && format[len]) len++;
  if (len >= sizeof s->format) return element_run(s, plan->steps, ap, loop, spare);
  s->format_at = uint8_t(sizeof s->format - (len + 1));
  copy_small(reinterpret_cast<uint8_t*>(s->format) + s->format_at, format, len + 1);
  s->steps = plan->steps;
  return element_run(s, s->steps, ap, loop, spare);
}

// The next child of any other container (and of trees), through a view,
// which holds what the child's type needs.
[[gnu::noinline]] yboolean iter_next_child(IterState* s, const char* format, va_list* ap, bool loop,
                                           Recycled& spare) {
  View child = view_child_framed(view_of(s->value), s->frames, s->i);
  Plan scratch;
  const Plan* plan = plan_for(format, child.info, scratch);
  if (!plan) return FALSE;
  s->i++;
  if (plan->steps.flat && !child.tree) {
    plan_run(plan->steps, span_of_view(child), SpanSource{child.keep, child.owner, child.trusted},
             child.depth, ap, &spare);
  } else {
    const char* f = format;
    fmt_get(child, f, ap);
  }
  s->looping = !loop               ? 0
               : !plan->steps.flat ? kLoopGeneral
               : plan->steps.frees ? loop_code(plan->steps)
                                   : 0;
  return TRUE;
}

}  // namespace

extern "C" {}  // extern "C"

namespace {

// A dictionary entry of a borrowed string key and a fixed-size leaf (a
// "{&si}" walk): the two windows and the two steps as steps_run would take
// them, without the record-making steps' state kept in the frame.
[[gnu::always_inline]] inline yboolean entry_next_leaf(IterState* s, va_list* ap) {
  Span key, leaf;
  span_pair(element_span(s), key, leaf);
  s->i++;
  s->looping = 0;
  auto** kp = va_arg(*ap, const char**);
  if (kp) *kp = span_string(key, (s->flags & kIterTrusted) != 0);
  void* p = va_arg(*ap, void*);
  if (!p) return TRUE;
  switch (s->steps.ops[1]) {
    case kPlanFixed1:
      *static_cast<yuint8*>(p) = yuint8(span_bits(leaf, 1));
      break;
    case kPlanFixed2:
      *static_cast<yuint16*>(p) = yuint16(span_bits(leaf, 2));
      break;
    case kPlanFixed4:
      *static_cast<yuint32*>(p) = yuint32(span_bits(leaf, 4));
      break;
    case kPlanBool:
      *static_cast<yboolean*>(p) = span_bits(leaf, 1) != 0;
      break;
    default: {  // kPlanFixed8, kPlanDouble: the same eight bytes
      uint64_t bits = span_bits(leaf, 8);
      std::memcpy(p, &bits, 8);
      break;
    }
  }
  return TRUE;
}

// A dictionary entry of a borrowed string key and a boxed value (a "{&sv}"
// loop), as steps_run would read it: the value record the last call stored
// becomes the next value in place when its holder gave it back unshared.
[[gnu::always_inline]] inline yboolean entry_loop_boxed(IterState* s, va_list* ap, bool give_back) {
  Span key, boxed;
  span_pair(element_span(s), key, boxed);
  s->i++;
  s->looping = kLoopBoxedEntry;
  SpanSource src = iter_source(s);
  auto** kp = va_arg(*ap, const char**);
  if (kp) *kp = span_string(key, src.trusted);
  auto** p = va_arg(*ap, YVariant**);
  if (!p) return TRUE;
  uint16_t depth = uint16_t(s->depth + 1);
  YVariant* prev = give_back ? *p : nullptr;
  Span inner;
  if (prev && record_is_reusable(prev, src) && span_boxed(boxed, src, depth, inner)) {
    record_reuse(prev, inner, src, uint16_t(depth + 1));
    return TRUE;
  }
  Recycled spare;
  if (prev) spare.give(prev);
  *p = span_unbox(boxed, src, depth, &spare);
  return TRUE;
}

// Any other element of y_variant_iter_next through kept steps.
[[gnu::noinline]] yboolean element_next_steps(IterState* s, va_list* ap) {
  // Zeroed whole: without a record to give back it stays empty, but the
  // compiler cannot see that its slots are never read.
  Recycled spare{};
  return element_run(s, s->steps, ap, false, spare);
}

// The rest of y_variant_iter_next, out of line: its fixed-size leaves then
// run in a function small enough to save no registers.
[[gnu::noinline]] yboolean element_next(IterState* s, va_list* ap) {
  const PlanSteps& p = s->steps;
  if (p.framed_pair && p.ops[0] == kPlanBorrow && p.ops[1] <= kPlanDouble)
    return entry_next_leaf(s, ap);
  return element_next_steps(s, ap);
}

// Any other element of y_variant_iter_loop through kept steps.
[[gnu::noinline]] yboolean element_loop(IterState* s, va_list* ap, bool give_back) {
  Recycled spare;
  return element_run(s, s->steps, ap, true, spare, give_back);
}

// The end of a loop through kept steps: what the last call stored is freed
// through the same arguments, which store nothing more.
[[gnu::noinline]] yboolean loop_end(IterState* s, va_list* ap) {
  uint64_t code = s->looping;
  s->looping = 0;
  if (code == kLoopBoxedEntry) {
    va_arg(*ap, void*);
    auto** p = va_arg(*ap, YVariant**);
    if (p && *p) y_variant_unref(*p);
    return FALSE;
  }
  free_stored(code, ap, [](YVariant* v) { y_variant_unref(v); });
  return FALSE;
}

// The rest of y_variant_iter_loop: `prev` holds the same arguments as `ap`,
// to free what the last call stored through them.
[[gnu::noinline]] yboolean iter_loop_other(IterState* s, const char* format, va_list* ap,
                                           va_list* prev) {
  Recycled spare;
  if (s->looping) loop_free(s->looping, format, prev, spare);
  if (s->i >= s->frames.n) {
    s->looping = 0;
    return FALSE;
  }
  if (s->element) return element_first(s, format, ap, true, spare);
  return iter_next_child(s, format, ap, true, spare);
}

[[gnu::noinline]] yboolean iter_next_other(IterState* s, const char* format, va_list* ap) {
  Recycled spare;
  if (s->i >= s->frames.n) {
    s->looping = 0;
    return FALSE;
  }
  if (s->element) return element_first(s, format, ap, false, spare);
  return iter_next_child(s, format, ap, false, spare);
}

}  // namespace

extern "C" {

yboolean y_variant_iter_next(YVariantIter* iter, const ychar* format_string, ...) {
  y_return_val_if_fail(
      iter != nullptr && iter_state(iter)->magic == kIterMagic && format_string != nullptr, FALSE);
  IterState* s = iter_state(iter);
  va_list ap;
  va_start(ap, format_string);
  yboolean r = TRUE;
  if (!s->element || s->i >= s->frames.n || !format_is_kept(s, format_string)) {
    r = iter_next_other(s, format_string, &ap);
  } else if (!s->steps.tuple && s->steps.ops[0] <= kPlanFixed8 && s->element->fixed_size) {
    // A fixed-size leaf of a fixed-size element, as element_run stores it:
    // the count read at init proved that the bytes hold element i whole.
    size_t es = s->element->fixed_size;
    void* p = va_arg(ap, void*);
    if (p) store_fixed(p, s->data + s->i * es, es);
    s->i++;
    s->looping = 0;
  } else {
    r = element_next(s, &ap);
  }
  va_end(ap);
  return r;
}

yboolean y_variant_iter_loop(YVariantIter* iter, const ychar* format_string, ...) {
  y_return_val_if_fail(
      iter != nullptr && iter_state(iter)->magic == kIterMagic && format_string != nullptr, FALSE);
  IterState* s = iter_state(iter);
  va_list ap;
  va_start(ap, format_string);
  yboolean r;
  if (s->element && s->i < s->frames.n && format_is_kept(s, format_string)) {
    // The next element of a serialised array, through the steps kept from
    // the last call: what that call stored is freed as the same pointers
    // are stored again, instead of walking the arguments twice.
    bool give_back = (s->looping & kLoopPlan) != 0;
    const PlanSteps& p = s->steps;
    if (p.framed_pair && p.ops[0] == kPlanBorrow && p.ops[1] == kPlanVariant)
      r = entry_loop_boxed(s, &ap, give_back);
    else
      r = element_loop(s, &ap, give_back);
  } else if (s->i >= s->frames.n && (s->looping & kLoopPlan)) {
    r = loop_end(s, &ap);
  } else {
    va_list prev;
    va_start(prev, format_string);
    r = iter_loop_other(s, format_string, &ap, &prev);
    va_end(prev);
  }
  va_end(ap);
  return r;
}

}  // extern "C"

// --- builders ---------------------------------------------------------------

namespace {

// What each element of an array of quick elements is, read once when the
// array opens so that adding one is a few stores: a fixed-size leaf, or an
// entry of a string key and a fixed-size leaf, a string or a variant. A
// fixed-size leaf is told by how its argument is passed: an int (kept as
// its low bytes, or as 0 or 1 for a boolean), a 64-bit integer, a double.
constexpr uint8_t kArgInt = 0, kArgBool = 1, kArg64 = 2, kArgDouble = 3;
constexpr uint8_t kShapeNone = 0;
constexpr uint8_t kShapeLeaf = 1;     // + the argument's class
constexpr uint8_t kShapeKeyLeaf = 5;  // + the leaf argument's class
constexpr uint8_t kShapeKeyString = 9;
constexpr uint8_t kShapeKeyVariant = 10;
inline bool shape_is_entry(uint8_t form) {
  return form >= kShapeKeyLeaf;
}
inline uint8_t arg_class(char kind) {
  return kind == 'd'                  ? kArgDouble
         : kind == 'x' || kind == 't' ? kArg64
         : kind == 'b'                ? kArgBool
                                      : kArgInt;
}
// Trivial, so that the thread-local records holding shapes need no
// construction: a shape made with {} is none.
struct Shape {
  uint8_t form;
  char kind;      // the leaf's type character (an entry's value's)
  uint8_t align;  // the element's alignment mask (an entry's is its value's)
  uint8_t size;   // the leaf's fixed size (an entry's value's; 0: none)
};
static_assert(sizeof(Shape) == 4);

// A builder whose type is definite writes serialised bytes as children
// arrive, into one buffer shared by all its open containers: a container
// is the tail of the buffer from its start, and closing it only appends
// its framing offsets. Containers of an indefinite type ("a*", "r") and
// variants (whose child may be of any type) keep their children as values
// instead, and everything inside them does too.
struct Frame {
  std::string type;  // may be indefinite
  std::vector<YVariant*> kids;
  // Direct frames only:
  bool direct = false;
  const TypeInfo* info = nullptr;  // the frame's type (held by the builder)
  size_t pre = 0;                  // buffer length before the frame's padding
  size_t start = 0;                // where the frame's bytes start
  size_t n = 0;                    // children written
  y::SmallVec<size_t, 16> ends;    // framing offsets, from start
  bool quick = false;              // arrays: the elements take the quick path
  Shape shape{};                   // arrays: what each element is

  size_t count() const { return direct ? n : kids.size(); }
  // A direct frame opened with a held record keeps no copy of its type.
  const char* type_str() const { return direct ? info->str.c_str() : type.c_str(); }
};

bool kind_is_direct(char c) {
  return c == 'a' || c == 'm' || c == '(' || c == '{';
}

// The open containers, innermost last. Frames stay when they close, so that
// the next container opened reuses their lists and strings.
class FrameStack {
 public:
  Frame& push(const char* type, size_t len) {
    Frame& f = next();
    f.type.assign(type, len);
    f.direct = false;
    f.info = nullptr;
    f.pre = f.start = f.n = 0;
    f.ends.clear();
    f.quick = false;
    f.shape = Shape{};
    return f;
  }
  // A frame of a held type that will be direct: frame_open_direct sets the
  // rest. Its type string is left as it was; a direct frame reads its type
  // from its record.
  Frame& push_direct() {
    Frame& f = next();
    f.n = 0;
    f.ends.clear();
    return f;
  }
  // True when a frame of this type pushed now is direct.
  bool next_is_direct(const TypeInfo* t) const {
    return kind_is_direct(t->kind) && (n_ == 0 || slots_[n_ - 1].direct);
  }
  void pop() {
    slots_[--n_].kids.clear();
    top_ = n_ ? &slots_[n_ - 1] : nullptr;
  }
  void clear() {
    n_ = 0;
    top_ = nullptr;
  }
  Frame& back() { return *top_; }
  Frame& operator[](size_t i) { return slots_[i]; }
  size_t size() const { return n_; }
  Frame* begin() { return slots_.data(); }
  Frame* end() { return slots_.data() + n_; }

 private:
  // Slots above the top hold no children: pop and impl_free clear them.
  Frame& next() {
    if (n_ == slots_.size()) add_slot();
    top_ = &slots_[n_++];
    return *top_;
  }
  [[gnu::noinline]] void add_slot() { slots_.emplace_back(); }

  std::vector<Frame> slots_;
  size_t n_ = 0;
  Frame* top_ = nullptr;  // the innermost open frame, read on every add
};

bool quick_fits(const TypeInfo* t);

// The shape of the elements of an array of type t; none for other types.
Shape shape_of(const TypeInfo* t) {
  Shape s{};
  if (t->kind != 'a' || !quick_fits(t->element)) return s;
  const TypeInfo* e = t->element;
  const TypeInfo* leaf = e;
  if (e->kind == '{') {
    leaf = e->members[1].info;
    s.form = leaf->kind == 'v'   ? kShapeKeyVariant
             : leaf->kind == 's' ? kShapeKeyString
                                 : uint8_t(kShapeKeyLeaf + arg_class(leaf->kind));
  } else {
    s.form = uint8_t(kShapeLeaf + arg_class(leaf->kind));
  }
  s.kind = leaf->kind;
  s.align = uint8_t(e->align);
  s.size = uint8_t(leaf->fixed_size);
  return s;
}

// A type record a builder state holds, with what its frames need to know
// of it every time one opens.
struct Held {
  TypeInfo* info;
  bool quick;  // an array whose elements take the quick path
  Shape shape;
};

Held held_of(TypeInfo* info) {
  Shape s = shape_of(info);
  return Held{info, s.form != kShapeNone, s};
}

// True when the first N characters at a and b are equal, compared in
// order up to the first difference (so never past the end of a shorter
// string); unrolled, as N is known.
template <size_t N>
inline bool chars_equal_n(const char* a, const char* b) {
  for (size_t i = 0; i < N; i++)
    if (a[i] != b[i]) return false;
  return true;
}

// The same for a length known only at run time: the lengths of the types
// builders are made of ("ai", "a{sv}", "aa{sv}"...) without a loop.
inline bool chars_equal(const char* a, const char* b, size_t n) {
  switch (n) {
    case 1:
      return chars_equal_n<1>(a, b);
    case 2:
      return chars_equal_n<2>(a, b);
    case 3:
      return chars_equal_n<3>(a, b);
    case 4:
      return chars_equal_n<4>(a, b);
    case 5:
      return chars_equal_n<5>(a, b);
    case 6:
      return chars_equal_n<6>(a, b);
    case 7:
      return chars_equal_n<7>(a, b);
    case 8:
      return chars_equal_n<8>(a, b);
    default:
      for (size_t i = 0; i < n; i++)
        if (a[i] != b[i]) return false;
      return true;
  }
}

struct BuilderImpl {
  FrameStack stack;
  Buf buf;                     // the bytes of the direct frames
  y::SmallVec<Held, 8> types;  // records the direct frames point to
  // The type last opened as a parent's next child, part of a held type
  // (so alive while this state is in use; impl_free forgets it).
  Held opened{nullptr, false, Shape{}};

  ~BuilderImpl() {
    for (Held& h : types) info_unref(h.info);
  }
  // A record this state already holds for the type at t (a valid type
  // string, not NUL-terminated). A complete type is no prefix of another,
  // so equal leading characters are the same type.
  const Held* held_type_at(const char* t) const {
    for (const Held& h : types)
      if (chars_equal(h.info->str.data(), t, h.info->str.size())) return &h;
    return nullptr;
  }
  // The record of a definite type, held until the builder goes.
  const Held* type_info(const std::string& t) {
    if (const Held* h = held_type_at(t.c_str())) return h;
    TypeInfo* info = info_get(t.data(), t.size());
    types.push_back(held_of(info));
    return &types.back();
  }
};

// Short-lived builders (one per small array) are the common case: their
// state comes from a small per-thread cache, buffers and all.
// Also the array types this thread built whose builders may start light
// (see LightState), each holding a reference.
struct ImplCache {
  BuilderImpl* free[4] = {};
  size_t n = 0;
  TypeInfo* light[4] = {};
  Shape light_shape[4] = {};
  unsigned light_next = 0;
  ~ImplCache() {
    while (n) delete free[--n];
    for (TypeInfo* t : light) info_unref(t);
  }
};
thread_local ImplCache impl_cache;

BuilderImpl* impl_new() {
  return impl_cache.n ? impl_cache.free[--impl_cache.n] : new BuilderImpl;
}

void impl_free(BuilderImpl* impl) {
  for (Frame& fr : impl->stack)
    if (!fr.direct) fr.kids.clear();
  impl->stack.clear();
  impl->buf.len = 0;
  impl->opened.info = nullptr;
  if (impl->types.size() > 8) {
    for (Held& h : impl->types) info_unref(h.info);
    impl->types.clear();
  }
  // Large buffers are not kept for the next small builder.
  if (impl_cache.n == 4 || impl->buf.cap > (64u << 10)) {
    delete impl;
    return;
  }
  impl_cache.free[impl_cache.n++] = impl;
}

// True when arguments of type t go through the quick path: one fixed-size
// leaf, or an entry of a string key and a fixed-size leaf, a string or a
// variant.
bool quick_fits(const TypeInfo* t) {
  if (t->fixed_size) return kind_is_basic(t->kind);
  if (t->kind != '{') return false;
  const TypeInfo* k = t->members[0].info;
  const TypeInfo* v = t->members[1].info;
  return k->kind == 's' &&
         (v->kind == 'v' || v->kind == 's' || (v->fixed_size && kind_is_basic(v->kind)));
}

// Makes the top frame direct (its bytes start at the buffer's end) when its
// type allows and its parent, if any, is direct too.
// `known` is the frame type's record when the caller has it at hand.
// Sets up the top frame as a direct one of the held type h.
void frame_open_direct(BuilderImpl* impl, const Held* h) {
  Frame& fr = impl->stack.back();
  const TypeInfo* info = h->info;
  fr.direct = true;
  fr.info = info;
  fr.quick = h->quick;
  fr.shape = h->shape;
  fr.pre = impl->buf.len;
  impl->buf.pad(info->align);
  fr.start = impl->buf.len;
}

void frame_make_direct(BuilderImpl* impl, const Held* known = nullptr) {
  Frame& fr = impl->stack.back();
  if (!kind_is_direct(known ? known->info->kind : fr.type[0])) return;
  if (!known && !type_is_definite(fr.type.data(), fr.type.size())) return;
  if (impl->stack.size() > 1 && !impl->stack[impl->stack.size() - 2].direct) return;
  frame_open_direct(impl, known ? known : impl->type_info(fr.type));
}

// The type record the next child of a direct frame must have; nullptr when
// the frame takes no more children.
const TypeInfo* frame_child_info(const Frame& fr) {
  const TypeInfo* t = fr.info;
  switch (t->kind) {
    case 'a':
      return t->element;
    case 'm':
      return fr.n == 0 ? t->element : nullptr;
    default:
      return fr.n < t->members.size() ? t->members[fr.n].info : nullptr;
  }
}

// Bookkeeping after a child's bytes were written at the end of the buffer.
void frame_child_done(Frame& fr, Buf& b) {
  const TypeInfo* t = fr.info;
  switch (t->kind) {
    case 'a':
      if (!t->element->fixed_size) fr.ends.push_back(b.len - fr.start);
      break;
    case 'm':
      if (!t->element->fixed_size) b.put_byte(0);
      break;
    default:
      if (t->members[fr.n].own_frame >= 0) fr.ends.push_back(b.len - fr.start);
      break;
  }
  fr.n++;
}

// Appends the framing offsets of a direct array. Small arrays (the common
// case: a few entries) take one byte per offset, written here in place.
inline void frame_put_ends(const Frame& fr, Buf& b) {
  const size_t n = fr.ends.size();
  if (n == 0) return;
  if (b.len - fr.start + n > 0xff || b.cap - b.len < n) {
    put_offsets(b, fr.start, fr.ends.data(), n, false);
    return;
  }
  uint8_t* out = b.p + b.len;
  const size_t* e = fr.ends.data();
  if (n <= 8 && b.cap - b.len >= 8) {
    // Up to eight (a dictionary of a few entries): one word of their low
    // bytes, gathered with no loop. The bytes past n go past the buffer's
    // length, so they are not the value's.
    uint64_t w = 0;
    switch (n) {
      case 8:
        w |= uint64_t(e[7]) << 56;
        [[fallthrough]];
      case 7:
        w |= uint64_t(e[6]) << 48;
        [[fallthrough]];
      case 6:
        w |= uint64_t(e[5]) << 40;
        [[fallthrough]];
      case 5:
        w |= uint64_t(e[4]) << 32;
        [[fallthrough]];
      case 4:
        w |= uint64_t(e[3]) << 24;
        [[fallthrough]];
      case 3:
        w |= uint64_t(e[2]) << 16;
        [[fallthrough]];
      case 2:
        w |= uint64_t(e[1]) << 8;
        [[fallthrough]];
      default:
        w |= uint64_t(e[0]);
    }
    std::memcpy(out, &w, 8);
    b.len += n;
    return;
  }
  size_t k = 0;
  // Longer ones four at a time.
  for (; k + 4 <= n; k += 4) {
    uint32_t w = uint32_t(e[k]) | uint32_t(e[k + 1]) << 8 | uint32_t(e[k + 2]) << 16 |
                 uint32_t(e[k + 3]) << 24;
    std::memcpy(out + k, &w, 4);
  }
  for (; k < n; k++) out[k] = uint8_t(e[k]);
  b.len += n;
}

// Appends the framing of a direct frame; false (bytes dropped) when the
// frame is incomplete.
bool frame_finish_direct(Frame& fr, Buf& b) {
  const TypeInfo* t = fr.info;
  switch (t->kind) {
    case 'a':
      frame_put_ends(fr, b);
      return true;
    case 'm':
      return true;
    case '(':
      if (fr.n != t->members.size()) {
        y_critical("y_variant_builder_end: tuple '%s' with %zu members", fr.type_str(), fr.n);
        b.len = fr.pre;
        return false;
      }
      break;
    default:
      if (fr.n != 2) {
        y_critical("y_variant_builder_end: dictionary entry with %zu members", fr.n);
        b.len = fr.pre;
        return false;
      }
      break;
  }
  if (t->members.empty()) {
    b.put_byte(0);  // the empty tuple
  } else if (t->fixed_size) {
    b.pad(t->align);
  } else {
    put_offsets(b, fr.start, fr.ends.data(), fr.ends.size(), true);
  }
  return true;
}

// --- plans: the steps that write a plain format's arguments ---------------

// Formats that are exactly the type string of a type made of basic values,
// variants and tuples are written straight into a direct frame, without a
// value for each argument. The type is flattened into the steps that write
// its arguments, so that an argument costs a step and a store, not a walk
// over type records. Leaves are steps named by their type character; tuples
// are a start step, their members, and an end step.
enum : uint8_t {
  kStepStart = '(',  // arg: the tuple's alignment mask
  kStepFrame = 'F',  // the member just written ends a framing offset
  kStepFixed = ')',  // end of a fixed-size tuple; arg: its alignment mask
  kStepUnit = 'U',   // the empty tuple
  kStepTable = 'T',  // end of a variable-size tuple: its framing offsets
};

struct Plan {
  TypeInfo* info = nullptr;  // a reference; nullptr: the slot is free
  // The type is made of basic values, variants and tuples only (so its
  // string is a plain format string); false: the general path writes it.
  bool usable = false;
  std::vector<uint8_t> step, arg;
  size_t bound = 16;  // the most bytes all steps but strings and variants write
};

void plan_step(Plan& p, uint8_t step, uint8_t arg, size_t bytes) {
  p.step.push_back(step);
  p.arg.push_back(arg);
  p.bound += bytes;
}

bool plan_add(Plan& p, const TypeInfo* t) {
  if (kind_is_basic(t->kind) || t->kind == 'v') {
    plan_step(p, uint8_t(t->kind), uint8_t(t->align), 16);
    return true;
  }
  if (t->kind != '(' && t->kind != '{') return false;
  plan_step(p, kStepStart, uint8_t(t->align), 8);
  for (const Member& m : t->members) {
    if (!plan_add(p, m.info)) return false;
    if (m.own_frame >= 0) plan_step(p, kStepFrame, 0, 8);
  }
  if (t->members.empty())
    plan_step(p, kStepUnit, 0, 1);
  else if (t->fixed_size)
    plan_step(p, kStepFixed, uint8_t(t->align), 8);
  else
    plan_step(p, kStepTable, 0, 0);
  return true;
}

void plan_make(Plan& p, TypeInfo* info) {
  p.info = info;
  p.step.clear();
  p.arg.clear();
  p.bound = 16;
  p.usable = plan_add(p, info);
}

// The plans of the types this thread wrote last, each holding its type.
struct PlanCache {
  Plan slot[8];
  unsigned last = 0, next = 0;
  ~PlanCache() {
    for (Plan& p : slot) info_unref(p.info);
  }
  const Plan& get(const TypeInfo* info) {
    if (slot[last].info == info) return slot[last];
    for (unsigned i = 0; i < 8; i++)
      if (slot[i].info == info) return slot[last = i];
    last = next++ % 8;
    info_unref(slot[last].info);
    plan_make(slot[last], info_ref(const_cast<TypeInfo*>(info)));
    return slot[last];
  }
};
thread_local PlanCache plan_cache;

// True when the format is exactly the type string. The type's length is
// known, so the common short ones are compared without a loop; a type holds
// no NUL, so the comparison stops at the end of a shorter format.
inline bool fmt_is(const char* f, const std::string& type) {
  const char* t = type.data();
  switch (type.size()) {
    case 1:
      return f[0] == t[0] && !f[1];
    case 2:
      return f[0] == t[0] && f[1] == t[1] && !f[2];
    case 3:
      return f[0] == t[0] && f[1] == t[1] && f[2] == t[2] && !f[3];
    case 4:
      return f[0] == t[0] && f[1] == t[1] && f[2] == t[2] && f[3] == t[3] && !f[4];
    default:
      break;
  }
  size_t i = 0;
  while (t[i] && t[i] == f[i]) i++;
  return t[i] == f[i];
}

// Runs plan p over the arguments at ap, writing at the end of b. False, with
// b.len unchanged, when an argument is not acceptable. The "v" arguments
// are put in `taken`.
bool plan_run(const Plan& p, Buf& b, va_list* ap, y::SmallVec<YVariant*, 8>& taken) {
  size_t pos = b.len;
  auto room = [&](size_t n) {
    if (b.cap - pos < n + p.bound) {
      b.len = pos;
      b.grow(n + p.bound);
    }
    return b.p;
  };
  uint8_t* base = room(0);
  auto pad = [&](size_t align) {
    static constexpr uint64_t zero = 0;
    std::memcpy(base + pos, &zero, 8);
    pos += (0 - pos) & align;
  };
  auto put = [&](auto x) {
    std::memcpy(base + pos, &x, sizeof x);
    pos += sizeof x;
  };
  // Per open tuple: where it starts and its first framing offset in ends.
  y::SmallVec<size_t, 8> starts, first_end;
  y::SmallVec<size_t, 16> ends;
  const size_t mark = b.len;
  for (size_t i = 0; i < p.step.size(); i++) {
    pad(p.arg[i]);
    switch (p.step[i]) {
      case 'b':
        put(uint8_t(va_arg(*ap, int) ? 1 : 0));
        break;
      case 'y':
        put(uint8_t(va_arg(*ap, int)));
        break;
      case 'n':
      case 'q':
        put(uint16_t(va_arg(*ap, int)));
        break;
      case 'i':
      case 'h':
      case 'u':
        put(uint32_t(va_arg(*ap, unsigned)));
        break;
      case 'x':
      case 't':
        put(uint64_t(va_arg(*ap, yuint64)));
        break;
      case 'd':
        put(va_arg(*ap, double));
        break;
      case 's':
      case 'o':
      case 'g': {
        const char* str = va_arg(*ap, const char*);
        size_t len =
            !str               ? SIZE_MAX
            : p.step[i] == 's' ? text_clean_len(str)
            : (p.step[i] == 'o' ? y_variant_is_object_path(str) : y_variant_is_signature(str))
                ? std::strlen(str)
                : SIZE_MAX;
        if (len == SIZE_MAX) {
          b.len = mark;
          return false;
        }
        base = room(len + 1);
        copy_small(base + pos, str, len + 1);
        pos += len + 1;
        break;
      }
      case 'v': {
        YVariant* v = va_arg(*ap, YVariant*);
        if (!v) {
          b.len = mark;
          return false;
        }
        const std::string& ts = v->info->str;
        if (v->serialised && v->trusted.load(std::memory_order_relaxed) && (v->data || !v->size)) {
          base = room(v->size + 1 + ts.size());
          copy_small(base + pos, v->data, v->size);
          base[pos + v->size] = 0;
          copy_small(base + pos + v->size + 1, ts.data(), ts.size());
          pos += v->size + 1 + ts.size();
        } else {
          b.len = pos;
          write_view(b, view_of(v));
          b.put_byte(0);
          b.put(ts.data(), ts.size());
          pos = b.len;
          base = room(0);
        }
        taken.push_back(v);
        break;
      }
      case kStepStart:
        starts.push_back(pos);
        first_end.push_back(ends.size());
        break;
      case kStepFrame:
        ends.push_back(pos - starts.back());
        break;
      case kStepUnit:
        put(uint8_t(0));
        starts.pop_back();
        first_end.pop_back();
        break;
      case kStepFixed:
        starts.pop_back();
        first_end.pop_back();
        break;
      default: {  // kStepTable
        size_t start = starts.back(), first = first_end.back();
        starts.pop_back();
        first_end.pop_back();
        size_t k = ends.size() - first;
        if (pos - start + k <= 0xff) {
          for (size_t j = 0; j < k; j++) base[pos + j] = uint8_t(ends[first + k - 1 - j]);
          pos += k;
        } else {
          b.len = pos;
          put_offsets(b, start, ends.data() + first, k, true);
          pos = b.len;
          base = room(0);
        }
        ends.resize(first);
        break;
      }
    }
  }
  b.len = pos;
  return true;
}

// --- the quick path: a leaf, or an entry of a string and a leaf -----------

// Most arguments a builder takes are one leaf ("i" into "ai") or an entry of
// a string key and a leaf or variant ("{sv}", "{si}" into "a{sv}"): written
// here with one check of the room and no walk over steps.

// The little-endian bits of a fixed-size leaf argument of kind c.
inline uint64_t fixed_arg(char c, va_list* ap) {
  switch (c) {
    case 'b':
      return va_arg(*ap, int) ? 1 : 0;
    case 'y':
      return uint8_t(va_arg(*ap, int));
    case 'n':
    case 'q':
      return uint16_t(va_arg(*ap, int));
    case 'i':
    case 'h':
    case 'u':
      return uint32_t(va_arg(*ap, unsigned));
    case 'd': {
      double d = va_arg(*ap, double);
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      return bits;
    }
    default:  // x t
      return va_arg(*ap, yuint64);
  }
}

// A variant argument whose normal bytes are at hand in its record (a plain
// leaf always has them, so it is told by one flag).
inline bool variant_is_flat(const YVariant* v) {
  return v->plain ||
         (v->serialised && v->trusted.load(std::memory_order_relaxed) && (v->data || !v->size));
}

// Where quick_write puts its bytes: a builder's growing buffer, or the
// fixed room of a light builder (below), which refuses what does not fit.
inline bool out_room(Buf& b, size_t n) {
  b.reserve(n);
  return true;
}

// The fixed room inside a light builder's state.
struct FixedOut {
  uint8_t* p;
  size_t len;
  size_t cap;
};
inline bool out_room(FixedOut& b, size_t n) {
  return b.cap - b.len >= n;
}
// The one framing offset of an entry too large for one-byte offsets; a
// fixed room is far smaller than that.
inline void out_entry_offset(Buf& b, size_t start, size_t end) {
  put_offsets(b, start, &end, 1, true);
}
inline void out_entry_offset(FixedOut&, size_t, size_t) {
  y_assert_not_reached();
}

// Copies a type string to d, which has room for 16 bytes more than it.
// A string whose buffer holds 16 bytes (short ones always do: capacity
// counts the characters, not the terminating NUL) is copied in one go.
inline void copy_type(uint8_t* d, const std::string& t) {
  if (t.size() <= 16 && t.capacity() >= 15) {
    std::memcpy(d, t.data(), 16);
    return;
  }
  std::memcpy(d, t.data(), t.size());
}

// Writes the argument of type t (quick_fits) at the end of b; false when it
// is not acceptable here or does not fit, with b unchanged. A "v" argument
// is put in *taken.
template <class Out>
bool quick_write(Out& b, const TypeInfo* t, va_list* ap, YVariant** taken) {
  static constexpr uint64_t zero = 0;
  if (t->fixed_size) {
    if (!out_room(b, 16)) return false;
    std::memcpy(b.p + b.len, &zero, 8);
    size_t pos = (b.len + t->align) & ~t->align;
    uint64_t bits = fixed_arg(t->kind, ap);
    std::memcpy(b.p + pos, &bits, 8);
    b.len = pos + t->fixed_size;
    return true;
  }
  const TypeInfo* vt = t->members[1].info;
  const char* key = va_arg(*ap, const char*);
  size_t klen = key ? text_clean_len(key) : SIZE_MAX;
  if (klen == SIZE_MAX) return false;
  uint64_t bits = 0;
  const void* src = &bits;
  size_t vlen = vt->fixed_size;
  YVariant* v = nullptr;
  if (vt->kind == 'v') {
    v = va_arg(*ap, YVariant*);
    if (!v || !variant_is_flat(v)) return false;
    src = v->data;
    vlen = v->size;
  } else if (vt->kind == 's') {
    src = va_arg(*ap, const char*);
    vlen = src ? text_clean_len(static_cast<const char*>(src)) : SIZE_MAX;
    if (vlen == SIZE_MAX) return false;
    vlen++;
  } else {
    bits = fixed_arg(vt->kind, ap);
  }
  const size_t tlen = v ? v->info->str.size() : 0;
  if (!out_room(b, klen + vlen + tlen + 48)) return false;
  uint8_t* p = b.p;
  std::memcpy(p + b.len, &zero, 8);
  const size_t start = (b.len + t->align) & ~t->align;
  copy_small(p + start, key, klen + 1);
  const size_t key_end = start + klen + 1;
  std::memcpy(p + key_end, &zero, 8);
  size_t pos = (key_end + vt->align) & ~vt->align;
  if (vt->fixed_size) {
    std::memcpy(p + pos, &bits, 8);
  } else if (v && v->plain) {
    // The whole room at once: what lies past the value is written over
    // next, and the buffer has room for it (48 bytes more than asked).
    static_assert(kPlainRoom <= 24);
    std::memcpy(p + pos, plain_bytes(v), kPlainRoom);
  } else {
    copy_value(p + pos, src, vlen);
  }
  pos += vlen;
  if (v) {
    p[pos++] = 0;
    copy_type(p + pos, v->info->str);
    pos += tlen;
    *taken = v;
  }
  // The one framing offset: where the key ends.
  b.len = pos;
  if (pos - start + 1 <= 0xff) {
    p[b.len++] = uint8_t(key_end - start);
  } else {
    out_entry_offset(b, start, key_end - start);
  }
  return true;
}

// The quick path of y_variant_builder_add into a direct frame; false when
// it does not apply or an argument is not acceptable.
inline bool add_quick(BuilderImpl* impl, const char* format, va_list* ap) {
  Frame& fr = impl->stack.back();
  const TypeInfo* want;
  if (fr.quick) {
    // An element of an array whose elements all take the quick path.
    want = fr.info->element;
  } else {
    // A member of a tuple or entry, or what a maybe holds (never an array
    // element: an array is quick or not for all its elements).
    want = fr.info->kind == 'a' ? nullptr : frame_child_info(fr);
    if (!want || !quick_fits(want)) return false;
  }
  YVariant* taken = nullptr;
  if (!fmt_is(format, want->str) || !quick_write(impl->buf, want, ap, &taken)) return false;
  if (!fr.quick) {
    frame_child_done(fr, impl->buf);
  } else {
    if (!want->fixed_size) fr.ends.push_back(impl->buf.len - fr.start);
    fr.n++;
  }
  if (taken) variant_consume(taken);
  return true;
}

// The other plain formats into a direct frame, by the steps of their type;
// kept out of line so that the quick path stays small.
[[gnu::noinline]] bool add_direct(BuilderImpl* impl, const char* format, va_list* ap) {
  Frame& fr = impl->stack.back();
  const TypeInfo* want = frame_child_info(fr);
  if (!want) return false;
  const Plan& plan = plan_cache.get(want);
  if (!plan.usable || !fmt_is(format, want->str)) return false;
  y::SmallVec<YVariant*, 8> taken;
  if (!plan_run(plan, impl->buf, ap, taken)) return false;
  frame_child_done(fr, impl->buf);
  // Floating arguments are taken over, as a container would.
  for (YVariant* v : taken) variant_consume(v);
  return true;
}

// --- the fast path: an element of an array of quick elements ---------------

// The little-endian bits of a fixed-size leaf argument of class C. Only the
// leaf's own bytes are kept of them (the rest is written over next).
template <uint8_t C>
inline uint64_t leaf_arg(va_list* ap) {
  if constexpr (C == kArgDouble) {
    double d = va_arg(*ap, double);
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return bits;
  } else if constexpr (C == kArg64) {
    return va_arg(*ap, yuint64);
  } else if constexpr (C == kArgBool) {
    return va_arg(*ap, int) ? 1 : 0;
  } else {
    return va_arg(*ap, unsigned);
  }
}

// Writes one element of shape s, of form F, from the arguments at ap at the
// end of b, with no call on the way: the format must be exactly the
// element's type, strings ASCII, a variant a plain leaf, and the room and
// one-byte framing enough. False, with b unchanged, otherwise (the quick
// path then reads the arguments afresh and takes care of the rest).
template <uint8_t F, class Out>
[[gnu::always_inline]] inline bool shape_put(Out& b, const Shape s, const char* f, va_list* ap,
                                             YVariant** taken) {
  static constexpr uint64_t zero = 0;
  const size_t mask = s.align;
  if constexpr (F < kShapeKeyLeaf) {
    if (f[0] != s.kind || f[1] || b.cap - b.len < 16) return false;
    std::memcpy(b.p + b.len, &zero, 8);
    const size_t pos = (b.len + mask) & ~mask;
    const uint64_t bits = leaf_arg<F - kShapeLeaf>(ap);
    std::memcpy(b.p + pos, &bits, 8);
    b.len = pos + s.size;
    return true;
  } else {
    // The format is compared in order, so never read past its end.
    if (f[0] != '{' || f[1] != 's' || f[2] != s.kind || f[3] != '}' || f[4]) return false;
    const char* key = va_arg(*ap, const char*);
    const size_t klen = key ? ascii_len(key) : SIZE_MAX;
    if (klen == SIZE_MAX) return false;
    [[maybe_unused]] uint64_t bits = 0;
    [[maybe_unused]] const char* str = nullptr;
    [[maybe_unused]] YVariant* v = nullptr;
    size_t vlen = s.size, tail = 0;
    if constexpr (F == kShapeKeyVariant) {
      v = va_arg(*ap, YVariant*);
      if (!v || !v->plain) return false;
      vlen = v->size;
      tail = 1 + v->info->str.size();  // the NUL and the type
    } else if constexpr (F == kShapeKeyString) {
      str = va_arg(*ap, const char*);
      vlen = str ? ascii_len(str) : SIZE_MAX;
      if (vlen == SIZE_MAX) return false;
      vlen++;
    } else {
      bits = leaf_arg<F - kShapeKeyLeaf>(ap);
    }
    // Where everything goes, known before anything is written.
    const size_t start = (b.len + mask) & ~mask;
    const size_t key_end = start + klen + 1;
    const size_t at = (key_end + mask) & ~mask;
    const size_t end = at + vlen + tail;
    // The room covers the whole-word stores past the value too; the
    // entry's one framing offset must fit in a byte.
    if (b.cap - b.len < end - b.len + 32 || end - start + 1 > 0xff) return false;
    uint8_t* p = b.p;
    std::memcpy(p + b.len, &zero, 8);
    copy_small(p + start, key, klen + 1);
    std::memcpy(p + key_end, &zero, 8);
    if constexpr (F == kShapeKeyVariant) {
      static_assert(kPlainRoom <= 24);
      std::memcpy(p + at, plain_bytes(v), kPlainRoom);
      p[at + vlen] = 0;
      // A one-character type (most leaves) is its kind.
      if (tail == 2)
        p[at + vlen + 1] = uint8_t(v->info->kind);
      else
        copy_type(p + at + vlen + 1, v->info->str);
      *taken = v;
    } else if constexpr (F == kShapeKeyString) {
      copy_small(p + at, str, vlen);
    } else {
      std::memcpy(p + at, &bits, 8);
    }
    p[end] = uint8_t(key_end - start);
    b.len = end + 1;
    return true;
  }
}

// The same, by the form read at run time: one dispatch, then straight code,
// ending with done(entry) for the frame's bookkeeping once the element is
// written (entry: the element is an entry, which the array frames).
template <class Out, class Done>
[[gnu::always_inline]] inline bool shape_write(Out& b, const Shape s, const char* f, va_list* ap,
                                               YVariant** taken, Done&& done) {
  switch (s.form) {
#define Y_SHAPE_CASE(F)                                  \
  case F:                                                \
    if (!shape_put<F>(b, s, f, ap, taken)) return false; \
    done(std::bool_constant<(F) >= kShapeKeyLeaf>{});    \
    return true;
    Y_SHAPE_CASE(kShapeLeaf + kArgInt)
    Y_SHAPE_CASE(kShapeLeaf + kArgBool)
    Y_SHAPE_CASE(kShapeLeaf + kArg64)
    Y_SHAPE_CASE(kShapeLeaf + kArgDouble)
    Y_SHAPE_CASE(kShapeKeyLeaf + kArgInt)
    Y_SHAPE_CASE(kShapeKeyLeaf + kArgBool)
    Y_SHAPE_CASE(kShapeKeyLeaf + kArg64)
    Y_SHAPE_CASE(kShapeKeyLeaf + kArgDouble)
    Y_SHAPE_CASE(kShapeKeyString)
    Y_SHAPE_CASE(kShapeKeyVariant)
#undef Y_SHAPE_CASE
    default:
      return false;
  }
}

// What the fast path did: whether it added the argument, and the floating
// value it took, for the caller to consume.
struct Added {
  bool done;
  YVariant* taken;
};

struct BuilderState {
  BuilderImpl* impl;
  yuintptr magic;
  yuintptr refs;  // heap builders only
};
static_assert(sizeof(BuilderState) <= sizeof(YVariantBuilder));

BuilderState* bstate(YVariantBuilder* b) {
  return reinterpret_cast<BuilderState*>(b);
}

BuilderImpl* bimpl(YVariantBuilder* b) {
  BuilderState* s = bstate(b);
  return s->magic == kBuilderMagic ? s->impl : nullptr;
}

// --- light builders: small arrays of quick elements ------------------------

// Most builders of their own are a few leaves or entries ("ai", "a{si}")
// ended at once and handed to a parent. Such a builder starts light: its
// bytes and framing offsets live in the caller's builder words, with no
// state, frame or buffer of its own, and ending it copies them into the
// value's record (so the value owns its bytes, whatever becomes of it).
// Anything else - an element that does not fit, a value added, a container
// opened - first turns it into a full builder with the same content.
constexpr yuintptr kLightMagic = 0x5956626c;
constexpr size_t kLightEnds = 13;
constexpr size_t kLightBytes = 84;

struct LightState {
  TypeInfo* info;  // a reference; an array whose elements are quick
  yuintptr magic;
  yuintptr refs;  // as BuilderState's
  uint8_t len;    // bytes written
  uint8_t n;      // elements written
  uint8_t n_ends;
  Shape shape;               // of the elements
  uint8_t ends[kLightEnds];  // framing offsets of variable-size elements
  uint8_t bytes[kLightBytes];
};
static_assert(sizeof(LightState) <= sizeof(YVariantBuilder));
static_assert(offsetof(LightState, magic) == offsetof(BuilderState, magic));
static_assert(offsetof(LightState, refs) == offsetof(BuilderState, refs));
static_assert(offsetof(LightState, ends) + 16 <= sizeof(LightState));

LightState* lstate(YVariantBuilder* b) {
  return reinterpret_cast<LightState*>(b);
}

// The slot of the light type at t (a valid type string) noted by this
// thread, or -1.
int light_slot_at(const char* t) {
  for (int i = 0; i < 4; i++) {
    const TypeInfo* info = impl_cache.light[i];
    if (info && chars_equal(info->str.data(), t, info->str.size())) return i;
  }
  return -1;
}

// Light types whose records are pinned, so that a builder starts light
// with no reference to count and no guard of a thread-local object to
// pass (this is plain data). Each is found by the address the caller last
// passed for it, its characters compared to be sure.
struct LightMemoSlot {
  const char* at;     // where the caller passed the type last
  const char* chars;  // the record's type string, and its length
  size_t len;
  TypeInfo* info;
  Shape shape;
};
struct LightMemo {
  LightMemoSlot slot[4];
  unsigned next;
};
thread_local LightMemo light_memo;

// The memo's slot for the type at t, or nullptr.
inline const LightMemoSlot* light_memo_at(const char* t) {
  for (const LightMemoSlot& m : light_memo.slot)
    if (m.at == t && chars_equal(m.chars, t, m.len)) return &m;
  return nullptr;
}

// Remembers that the pinned light type info is passed at t.
[[gnu::noinline]] void light_memo_note(const char* t, TypeInfo* info, Shape shape) {
  LightMemo& m = light_memo;
  unsigned i = 0;
  while (i < 4 && m.slot[i].info != info) i++;
  if (i == 4) i = m.next++ % 4;
  m.slot[i] = LightMemoSlot{t, info->str.data(), info->str.size(), info, shape};
}

// Notes the type of a root frame that could have started light.
void light_type_note(const Frame& fr) {
  if (!fr.direct || !fr.quick || fr.info->kind != 'a' || light_slot_at(fr.info->str.c_str()) >= 0)
    return;
  unsigned i = impl_cache.light_next++ % 4;
  info_unref(impl_cache.light[i]);
  impl_cache.light[i] = info_ref(const_cast<TypeInfo*>(fr.info));
  impl_cache.light_shape[i] = fr.shape;
}

// Adds one element; false (nothing written or taken) when the format is
// not the element type, the argument is not acceptable or it does not fit.
bool light_add(LightState* l, const char* format, va_list* ap) {
  const TypeInfo* want = l->info->element;
  if (!fmt_is(format, want->str) || l->n == UINT8_MAX) return false;
  const bool framed = !want->fixed_size;
  if (framed && l->n_ends == kLightEnds) return false;
  FixedOut out{l->bytes, l->len, kLightBytes};
  YVariant* taken = nullptr;
  if (!quick_write(out, want, ap, &taken)) return false;
  l->len = uint8_t(out.len);
  if (framed) l->ends[l->n_ends++] = uint8_t(out.len);
  l->n++;
  if (taken) variant_consume(taken);
  return true;
}

// A light builder's value the long way: a record of its own.
[[gnu::noinline]] YVariant* light_end_slow(TypeInfo* info, const uint8_t* bytes, size_t n) {
  return variant_new_leaf(info, bytes, n);
}

// The array value: the bytes, then one-byte framing offsets (the whole is
// far below 256 bytes). An element is only written with room for much more
// than the offsets to follow, so they go in place after the bytes.
YVariant* light_end(LightState* l) {
  const size_t len = l->len, n = len + l->n_ends;
  y_assert(n <= kLightBytes);
  if (len + 16 <= kLightBytes) {
    // All the offsets' room at once (read whole before it is written: the
    // room runs on into the bytes); what lies past them is not the value's.
    uint8_t ends[16];
    std::memcpy(ends, reinterpret_cast<const uint8_t*>(l) + offsetof(LightState, ends), 16);
    std::memcpy(l->bytes + len, ends, 16);
  } else {
    std::memcpy(l->bytes + len, l->ends, l->n_ends);
  }
  TypeInfo* info = l->info;
  l->info = nullptr;
  l->magic = 0;
  // A pinned type (as the memo's are): a plain leaf, made here. The bytes
  // are read a whole record's room at a time.
  static_assert(kPlainRoom <= kLightBytes);
  YVariant* v = nullptr;
  if (n <= kPlainRoom && info->immortal.load(std::memory_order_relaxed))
    v = plain_leaf_from_room(info, l->bytes, n);
  return v ? v : light_end_slow(info, l->bytes, n);
}

void light_clear(LightState* l) {
  info_unref(l->info);
  l->info = nullptr;
  l->magic = 0;
}

// Turns a light builder into a full one holding the same elements.
[[gnu::noinline, gnu::cold]] BuilderImpl* light_promote(YVariantBuilder* b) {
  LightState* l = lstate(b);
  BuilderImpl* impl = impl_new();
  const Held* h = impl->type_info(l->info->str);
  impl->stack.push_direct();
  frame_open_direct(impl, h);
  Frame& fr = impl->stack.back();
  impl->buf.put(l->bytes, l->len);
  fr.n = l->n;
  for (size_t i = 0; i < l->n_ends; i++) fr.ends.push_back(l->ends[i]);
  info_unref(l->info);
  *bstate(b) = BuilderState{impl, kBuilderMagic, l->refs};
  return impl;
}

// The full state of a builder, made from its light one if need be.
BuilderImpl* bimpl_full(YVariantBuilder* b) {
  if (bstate(b)->magic == kLightMagic) return light_promote(b);
  return bimpl(b);
}

// The type that the next child of frame must have (possibly indefinite).
bool frame_next_type(const Frame& fr, std::string* out) {
  const char* t = fr.type_str();
  size_t n = fr.count();
  switch (t[0]) {
    case 'a':
      *out = n && !fr.direct ? fr.kids[0]->info->str : std::string(t + 1);
      return true;
    case 'm':
      *out = t + 1;
      return n == 0;
    case 'v':
      out->assign(1, '*');
      return n == 0;
    case 'r':
      out->assign(1, '*');
      return true;
    case '*':
      y_assert_not_reached();
    case '(':
    case '{': {
      const YVariantType* m = y_variant_type_first(Y_VARIANT_TYPE(t));
      for (size_t i = 0; m && i < n; i++) m = y_variant_type_next(m);
      if (!m) return false;
      *out =
          std::string(reinterpret_cast<const char*>(m), type_len(reinterpret_cast<const char*>(m)));
      return true;
    }
    default:
      return false;
  }
}

YVariant* frame_end(Frame& fr) {
  const char* t = fr.type.c_str();
  YVariant* r = nullptr;
  switch (t[0]) {
    case 'a':
      if (fr.kids.empty() && !type_is_definite(t + 1, fr.type.size() - 1)) {
        y_critical("y_variant_builder_end: an empty array of the indefinite type '%s'", t);
        break;
      }
      r = y_variant_new_array(
          Y_VARIANT_TYPE(fr.kids.empty() ? t + 1 : fr.kids[0]->info->str.c_str()), fr.kids.data(),
          fr.kids.size());
      break;
    case 'm':
      if (fr.kids.empty() && !type_is_definite(t + 1, fr.type.size() - 1)) {
        y_critical("y_variant_builder_end: nothing of the indefinite type '%s'", t);
        break;
      }
      r = y_variant_new_maybe(fr.kids.empty() ? Y_VARIANT_TYPE(t + 1) : nullptr,
                              fr.kids.empty() ? nullptr : fr.kids[0]);
      break;
    case 'v':
      if (fr.kids.size() == 1) r = y_variant_new_variant(fr.kids[0]);
      break;
    case '(':
    case 'r': {
      if (t[0] == '(' && fr.kids.size() != y_variant_type_n_items(Y_VARIANT_TYPE(t))) {
        y_critical("y_variant_builder_end: tuple '%s' with %zu members", t, fr.kids.size());
        break;
      }
      r = y_variant_new_tuple(fr.kids.data(), fr.kids.size());
      break;
    }
    case '{':
      if (fr.kids.size() == 2)
        r = y_variant_new_dict_entry(fr.kids[0], fr.kids[1]);
      else
        y_critical("y_variant_builder_end: dictionary entry with %zu members", fr.kids.size());
      break;
    default:
      break;
  }
  for (YVariant* k : fr.kids) y_variant_unref(k);
  fr.kids.clear();
  return r;
}

// The value of a finished direct root frame (nullptr when incomplete).
// The sizes of the last large values this thread built, by type: a builder
// of the same type reserves that much at once instead of growing its
// buffer by copies. The record is only compared, never read.
struct SizeHint {
  const TypeInfo* type;
  size_t size;
};
constexpr size_t kHintMin = 64u << 10;
constexpr size_t kHintMax = 256u << 20;
thread_local SizeHint size_hints[4];

size_t size_hint(const TypeInfo* t) {
  for (const SizeHint& h : size_hints)
    if (h.type == t) return h.size;
  return 0;
}

// Notes the size under the type's slot, or in place of the smallest.
void size_hint_note(const TypeInfo* t, size_t size) {
  SizeHint* slot = &size_hints[0];
  for (SizeHint& h : size_hints) {
    if (h.type == t) {
      slot = &h;
      break;
    }
    if (h.size < slot->size) slot = &h;
  }
  *slot = SizeHint{t, size < kHintMax ? size : kHintMax};
}

// Room for n more bytes in one allocation of exactly that size: a large
// reservation rounded up to a power of two would be shrunk again when the
// value takes it, and the allocator would then map the next one afresh
// (a page fault per page) instead of reusing the memory of the last.
void buf_reserve_exact(Buf& b, size_t n) {
  if (b.cap - b.len >= n) return;
  b.p = static_cast<uint8_t*>(y_realloc(b.p, b.len + n));
  b.cap = b.len + n;
}

YVariant* frame_end_direct(BuilderImpl* impl) {
  Frame& fr = impl->stack.back();
  Buf& b = impl->buf;
  if (!frame_finish_direct(fr, b)) return nullptr;
  if (b.len >= kHintMin) size_hint_note(fr.info, b.len);
  // A reservation much larger than the value is not kept with it: also
  // when a smaller value follows large ones of its type. Values of up to
  // 64 bytes are copied into their record and leave the buffer here.
  if (b.cap > kHintMin && b.len > 64 && b.cap - b.len > b.len / 4) {
    b.p = static_cast<uint8_t*>(y_realloc(b.p, b.len));
    b.cap = b.len;
  }
  TypeInfo* info = info_ref(const_cast<TypeInfo*>(fr.info));
  return variant_new_from_buf(info, b);
}

bool builder_type_ok(const char* t) {
  return t && y_variant_type_string_is_valid(t) && std::strchr("am({vr", t[0]);
}

// A builder that does not start light: its state from the cache. False
// when the type cannot be built.
[[gnu::noinline]] bool builder_init_full(YVariantBuilder* builder, const char* ts) {
  BuilderImpl* impl = impl_new();
  // A type the cached state already holds a record for is valid and
  // definite: builders of one type in a row skip checking it again.
  const Held* known = impl->held_type_at(ts);
  if (known && impl->stack.next_is_direct(known->info)) {
    impl->stack.push_direct();
    frame_open_direct(impl, known);
  } else {
    known = nullptr;
    std::string t(ts, type_len(ts));
    if (!builder_type_ok(t.c_str())) {
      impl_free(impl);
      return false;
    }
    impl->stack.push(t.data(), t.size());
    frame_make_direct(impl);
  }
  if (impl->stack.back().direct) {
    size_t hint = size_hint(impl->stack.back().info);
    if (hint) buf_reserve_exact(impl->buf, hint + hint / 8);
    light_type_note(impl->stack.back());
  }
  // Only the state words of the caller's builder are used.
  *bstate(builder) = BuilderState{impl, kBuilderMagic, 0};
  return true;
}

void light_start(LightState* l, TypeInfo* info, Shape shape) {
  l->info = info;
  l->magic = kLightMagic;
  l->refs = 0;
  l->len = l->n = l->n_ends = 0;
  l->shape = shape;
}

// A builder of a type not in the memo: light when this thread noted the
// type before, full otherwise.
[[gnu::noinline]] void builder_init_slow(YVariantBuilder* builder, const char* ts) {
  y_return_if_fail(builder != nullptr && ts != nullptr);
  int slot = light_slot_at(ts);
  if (slot >= 0) {
    TypeInfo* info = impl_cache.light[slot];
    if (info->immortal.load(std::memory_order_relaxed))
      light_memo_note(ts, info, impl_cache.light_shape[slot]);
    light_start(lstate(builder), info_ref(info), impl_cache.light_shape[slot]);
    return;
  }
  if (!builder_init_full(builder, ts)) {
    std::string t(ts, type_len(ts));
    y_return_if_fail(builder_type_ok(t.c_str()));
  }
}

[[gnu::noinline]] YVariant* builder_end_full(YVariantBuilder* builder, BuilderImpl* impl) {
  if (impl->stack.back().direct) {
    // A direct root holds no child values: its state goes back as it is.
    YVariant* v = frame_end_direct(impl);
    impl_free(impl);
    bstate(builder)->impl = nullptr;
    bstate(builder)->magic = 0;
    return v;
  }
  YVariant* v = frame_end(impl->stack.back());
  yuintptr refs = bstate(builder)->refs;
  y_variant_builder_clear(builder);
  bstate(builder)->refs = refs;
  return v;
}

}  // namespace

extern "C" {

void y_variant_builder_init(YVariantBuilder* builder, const YVariantType* type) {
  const char* ts = reinterpret_cast<const char*>(type);
  const LightMemoSlot* m = builder && ts ? light_memo_at(ts) : nullptr;
  if (!m) {
    builder_init_slow(builder, ts);
    return;
  }
  // Pinned: no reference to take.
  light_start(lstate(builder), m->info, m->shape);
}

YVariantBuilder* y_variant_builder_new(const YVariantType* type) {
  auto* b = y_new0(YVariantBuilder, 1);
  y_variant_builder_init(b, type);
  bstate(b)->refs = 1;
  return b;
}

YVariantBuilder* y_variant_builder_ref(YVariantBuilder* builder) {
  y_return_val_if_fail(builder != nullptr && bstate(builder)->refs > 0, nullptr);
  bstate(builder)->refs++;
  return builder;
}

void y_variant_builder_clear(YVariantBuilder* builder) {
  if (!builder) return;
  if (bstate(builder)->magic == kLightMagic) {
    light_clear(lstate(builder));
    return;
  }
  BuilderImpl* impl = bimpl(builder);
  if (!impl) return;
  for (auto& fr : impl->stack)
    for (YVariant* k : fr.kids) y_variant_unref(k);
  impl_free(impl);
  bstate(builder)->impl = nullptr;
  bstate(builder)->magic = 0;
}

void y_variant_builder_unref(YVariantBuilder* builder) {
  if (!builder) return;
  y_return_if_fail(bstate(builder)->refs > 0);
  if (--bstate(builder)->refs > 0) return;
  y_variant_builder_clear(builder);
  y_free(builder);
}

void y_variant_builder_add_value(YVariantBuilder* builder, YVariant* value) {
  y_return_if_fail(builder != nullptr && value != nullptr);
  BuilderImpl* impl = bimpl_full(builder);
  y_return_if_fail(impl != nullptr);
  Frame& fr = impl->stack.back();
  if (fr.direct) {
    const TypeInfo* want = frame_child_info(fr);
    // Type records are shared: one record per type string.
    if (!want || value->info != want) {
      y_critical("y_variant_builder_add_value: a value of type '%s' does not fit '%s'",
                 value->info->str.c_str(), fr.type_str());
      y_variant_unref(y_variant_ref_sink(value));
      return;
    }
    impl->buf.pad(want->align);
    write_view(impl->buf, view_of(value));
    frame_child_done(fr, impl->buf);
    variant_consume(value);
    return;
  }
  YVariant* v = y_variant_ref_sink(value);
  std::string expected;
  // Children usually have exactly the expected type: skip the subtype walk.
  if (!frame_next_type(fr, &expected) ||
      (v->info->str != expected &&
       !y_variant_type_is_subtype_of(Y_VARIANT_TYPE(v->info->str.c_str()),
                                     Y_VARIANT_TYPE(expected.c_str())))) {
    y_critical("y_variant_builder_add_value: a value of type '%s' does not fit '%s'",
               v->info->str.c_str(), fr.type.c_str());
    y_variant_unref(v);
    return;
  }
  fr.kids.push_back(v);
}

}  // extern "C"

namespace {

// One element of an array of quick elements, in a light builder or the top
// frame of a full one; nothing done when anything is out of the ordinary.
// Kept apart from the variadic entry and calling nothing, so that it needs
// no registers saved; a null builder or format goes the slow way.
[[gnu::flatten]] inline Added add_fast(YVariantBuilder* builder, const char* format, va_list* ap) {
  if (!builder || !format) return Added{false, nullptr};
  BuilderState* st = bstate(builder);
  YVariant* taken = nullptr;
  if (st->magic == kBuilderMagic) {
    BuilderImpl* impl = st->impl;
    Frame& fr = impl->stack.back();
    // Only a direct array frame has a shape.
    auto done = [&](auto entry) __attribute__((always_inline)) {
      if constexpr (entry) fr.ends.push_back(impl->buf.len - fr.start);
      fr.n++;
    };
    if (fr.shape.form == kShapeNone || !fr.direct ||
        !shape_write(impl->buf, fr.shape, format, ap, &taken, done))
      return Added{false, nullptr};
    return Added{true, taken};
  }
  if (st->magic != kLightMagic) return Added{false, nullptr};
  LightState* l = lstate(builder);
  const bool framed = shape_is_entry(l->shape.form);
  if (l->n == UINT8_MAX || (framed && l->n_ends == kLightEnds)) return Added{false, nullptr};
  FixedOut out{l->bytes, l->len, kLightBytes};
  auto done = [&](auto entry) __attribute__((always_inline)) {
    l->len = uint8_t(out.len);
    if constexpr (entry) l->ends[l->n_ends++] = uint8_t(out.len);
    l->n++;
  };
  if (!shape_write(out, l->shape, format, ap, &taken, done)) return Added{false, nullptr};
  return Added{true, taken};
}

// Everything else, each path reading the arguments afresh from a copy.
[[gnu::noinline]] void add_slow(YVariantBuilder* builder, const char* format_string,
                                va_list* args) {
  va_list ap;
  bool done;
  if (builder && format_string && bstate(builder)->magic == kLightMagic) {
    va_copy(ap, *args);
    done = light_add(lstate(builder), format_string, &ap);
    va_end(ap);
    if (done) return;
    light_promote(builder);
  }
  va_copy(ap, *args);
  BuilderImpl* impl = builder && format_string ? bimpl(builder) : nullptr;
  done = impl && impl->stack.back().direct && add_quick(impl, format_string, &ap);
  va_end(ap);
  if (done) return;
  if (impl && impl->stack.back().direct) {
    va_copy(ap, *args);
    done = add_direct(impl, format_string, &ap);
    va_end(ap);
    if (done) return;
  }
  // The general path reports a faulty argument as it always has.
  va_copy(ap, *args);
  YVariant* v = y_variant_new_va(format_string, nullptr, &ap);
  va_end(ap);
  if (v) y_variant_builder_add_value(builder, v);
}

}  // namespace

extern "C" {

void y_variant_builder_add(YVariantBuilder* builder, const ychar* format_string, ...) {
  va_list ap;
  va_start(ap, format_string);
  Added a = add_fast(builder, format_string, &ap);
  va_end(ap);
  if (a.done) {
    if (a.taken) variant_consume(a.taken);
    return;
  }
  va_start(ap, format_string);
  add_slow(builder, format_string, &ap);
  va_end(ap);
}

}  // extern "C"

namespace {

// The common cases of opening and closing, apart from the rest so that they
// save few registers: the very type a direct array takes next, and an
// array closed inside an array.
inline bool open_fast(YVariantBuilder* builder, const char* ts) {
  if (!builder || !ts || bstate(builder)->magic != kBuilderMagic) return false;
  BuilderImpl* impl = bstate(builder)->impl;
  Frame& top = impl->stack.back();
  if (!top.direct || top.info->kind != 'a') return false;
  TypeInfo* want = top.info->element;
  if (!kind_is_direct(want->kind) || !chars_equal(want->str.data(), ts, want->str.size()))
    return false;
  // Its record is part of the parent's, which the state holds.
  if (impl->opened.info != want) impl->opened = held_of(want);
  impl->stack.push_direct();
  frame_open_direct(impl, &impl->opened);
  return true;
}

inline bool close_fast(YVariantBuilder* builder) {
  if (!builder || bstate(builder)->magic != kBuilderMagic) return false;
  BuilderImpl* impl = bstate(builder)->impl;
  if (impl->stack.size() < 2) return false;
  Frame& fr = impl->stack.back();
  Frame& parent = impl->stack[impl->stack.size() - 2];
  Buf& b = impl->buf;
  if (!fr.direct || fr.info->kind != 'a' || parent.info->kind != 'a') return false;
  frame_put_ends(fr, b);
  impl->stack.pop();
  if (!parent.info->element->fixed_size) parent.ends.push_back(b.len - parent.start);
  parent.n++;
  return true;
}

[[gnu::noinline]] void builder_open_slow(YVariantBuilder* builder, const YVariantType* type) {
  y_return_if_fail(builder != nullptr && type != nullptr);
  BuilderImpl* impl = bimpl_full(builder);
  y_return_if_fail(impl != nullptr);
  const char* ts = reinterpret_cast<const char*>(type);
  // The common case: the very type a direct parent takes next. Its record
  // is part of the parent's, which the state holds.
  Frame& top = impl->stack.back();
  if (const TypeInfo* want = top.direct ? frame_child_info(top) : nullptr) {
    if (kind_is_direct(want->kind) && chars_equal(want->str.data(), ts, want->str.size())) {
      if (impl->opened.info != want) impl->opened = held_of(const_cast<TypeInfo*>(want));
      impl->stack.push_direct();
      frame_open_direct(impl, &impl->opened);
      return;
    }
  }
  const Held* known = impl->held_type_at(ts);
  // A type this state holds already.
  if (known && impl->stack.back().direct && known->info == frame_child_info(impl->stack.back()) &&
      impl->stack.next_is_direct(known->info)) {
    impl->stack.push_direct();
    frame_open_direct(impl, known);
    return;
  }
  std::string t(ts, type_len(ts));
  if (!(known ? std::strchr("am({v", t[0]) != nullptr : builder_type_ok(t.c_str()))) {
    y_return_if_fail(builder_type_ok(t.c_str()));
    return;
  }
  std::string expected;
  y_return_if_fail(frame_next_type(impl->stack.back(), &expected));
  // The opened type must be able to produce a value the parent takes.
  if (t != expected) {
    y_return_if_fail(
        y_variant_type_is_subtype_of(Y_VARIANT_TYPE(t.c_str()), Y_VARIANT_TYPE(expected.c_str())) ||
        y_variant_type_is_subtype_of(Y_VARIANT_TYPE(expected.c_str()), Y_VARIANT_TYPE(t.c_str())));
    if (y_variant_type_is_subtype_of(Y_VARIANT_TYPE(expected.c_str()), Y_VARIANT_TYPE(t.c_str()))) {
      t = expected;
      known = nullptr;
    }
  }
  impl->stack.push(t.data(), t.size());
  frame_make_direct(impl, known);
}

[[gnu::noinline]] void builder_close_slow(YVariantBuilder* builder) {
  y_return_if_fail(builder != nullptr);
  BuilderImpl* impl = bimpl_full(builder);
  y_return_if_fail(impl != nullptr && impl->stack.size() > 1);
  Frame& fr = impl->stack.back();
  if (fr.direct && fr.info->kind == 'a') {
    // The common case, an array inside an array, without the calls.
    frame_put_ends(fr, impl->buf);
    impl->stack.pop();
    Frame& parent = impl->stack.back();
    if (parent.info->kind != 'a') {
      frame_child_done(parent, impl->buf);
      return;
    }
    if (!parent.info->element->fixed_size) parent.ends.push_back(impl->buf.len - parent.start);
    parent.n++;
    return;
  }
  if (fr.direct) {
    // The bytes are in place: the parent (direct too) only counts them.
    bool ok = frame_finish_direct(fr, impl->buf);
    impl->stack.pop();
    if (ok) frame_child_done(impl->stack.back(), impl->buf);
    return;
  }
  YVariant* v = frame_end(fr);
  impl->stack.pop();
  if (v) y_variant_builder_add_value(builder, v);
}

}  // namespace

extern "C" {

void y_variant_builder_open(YVariantBuilder* builder, const YVariantType* type) {
  if (!open_fast(builder, reinterpret_cast<const char*>(type))) builder_open_slow(builder, type);
}

void y_variant_builder_close(YVariantBuilder* builder) {
  if (!close_fast(builder)) builder_close_slow(builder);
}

YVariant* y_variant_builder_end(YVariantBuilder* builder) {
  y_return_val_if_fail(builder != nullptr, nullptr);
  if (bstate(builder)->magic == kLightMagic) return light_end(lstate(builder));
  BuilderImpl* impl = bimpl(builder);
  y_return_val_if_fail(impl != nullptr && impl->stack.size() == 1, nullptr);
  return builder_end_full(builder, impl);
}

}  // extern "C"
