// Creates property descriptions and checks values against them. A table with one row per kind
// drives on-demand type registration, and the kinds share a single instance struct, with their
// limits and default in a private block. The constructors go through param_new and then add what
// their kind needs; y_param_value_validate later switches on the stored kind, forces a value into
// those limits and reports whether it had to change it. Descriptions are reference-counted and
// start out floating, so the first owner to sink one takes over the initial reference.
#define Y_LOG_DOMAIN "Yexa-YObject"
#include "yobject-private.h"
#include "yrefcount-private.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

using namespace yobject;

namespace {

// The enumerators index the kinds table, so both must keep the same order; Count stays last to
// give the number of rows.
enum class Kind {
  Boolean,
  Char,
  UChar,
  Int,
  UInt,
  Long,
  ULong,
  Int64,
  UInt64,
  Enum,
  Flags,
  Float,
  Double,
  String,
  Param,
  Boxed,
  Pointer,
  Object,
  Variant,
  Count
};

struct KindInfo {
  const char* type_name;
  // Zero until the kind is first used; afterwards read without the lock, through atomic
  // operations.
  YType type = 0;
};

KindInfo kinds[] = {
    {"YParamBoolean"}, {"YParamChar"},    {"YParamUChar"},  {"YParamInt"},     {"YParamUInt"},
    {"YParamLong"},    {"YParamULong"},   {"YParamInt64"},  {"YParamUInt64"},  {"YParamEnum"},
    {"YParamFlags"},   {"YParamFloat"},   {"YParamDouble"}, {"YParamString"},  {"YParamParam"},
    {"YParamBoxed"},   {"YParamPointer"}, {"YParamObject"}, {"YParamVariant"},
};
// Catches a kind added to only one of the two lists. It compares lengths only, so the order has to
// be kept by hand.
static_assert(sizeof kinds / sizeof kinds[0] == static_cast<size_t>(Kind::Count));

// Tests the id again under the lock, since another thread may have registered the kind after the
// caller read zero. The release store pairs with the acquire load in kind_type, so whoever sees
// the id also sees the finished registration.
YType kind_register(KindInfo& k) {
  Guard g(lock());
  if (!k.type) {
    YType id = register_library_type(Y_TYPE_PARAM, k.type_name, sizeof(YTypeClass),
                                     sizeof(YParamSpec), TypeExtra{});
    __atomic_store_n(&k.type, id, __ATOMIC_RELEASE);
  }
  return k.type;
}

// Once a kind is registered this costs one atomic load and no lock.
YType kind_type(Kind kind) {
  KindInfo& k = kinds[static_cast<int>(kind)];
  YType id = __atomic_load_n(&k.type, __ATOMIC_ACQUIRE);
  return id ? id : kind_register(k);
}

}  // namespace

// Owned by one description and deleted with its last reference. The public name field points into
// the string kept here.
struct _YParamSpecPrivate {
  y::RefCount ref_count;
  // Starts out true; the first sink clears it, and the exchange makes sure that only one caller
  // does.
  std::atomic<bool> floating{true};
  Kind kind = Kind::Pointer;
  std::string name, nick, blurb;
  // Tell a null argument from an empty string: an empty nick is returned as it is, while a missing
  // one falls back to the name.
  bool has_nick = false, has_blurb = false;
  YValue default_value = Y_VALUE_INIT;
  // Ranges of the numeric kinds, in the widest type of their family.
  yint64 imin = 0, imax = 0;
  // Separate from the signed pair because the upper half of the unsigned 64-bit range, such as
  // 18446744073709551615, does not fit in yint64.
  yuint64 umin = 0, umax = 0;
  // The constructors accept a range only if all comparisons hold, so a NaN as bound or default is
  // rejected.
  ydouble dmin = 0, dmax = 0;
  std::string variant_type;  // variant kind: the type string values must match
};

namespace yobject {

void param_class_init(ypointer) {}

// Registers the matching kind as a side effect, so a type can be found by name before anything has
// used it. Returns 0 for a name that is not in the table.
YType param_type_from_name(const char* name) {
  if (std::strncmp(name, "YParam", 6) != 0) return 0;
  for (KindInfo& k : kinds)
    if (std::strcmp(k.type_name, name) == 0) return kind_type(static_cast<Kind>(&k - kinds));
  return 0;
}

// Needed before listing the children of the fundamental type, which would otherwise miss kinds not
// used yet. Repeated calls change nothing.
void param_types_register_all() {
  for (KindInfo& k : kinds) kind_type(static_cast<Kind>(&k - kinds));
}

}  // namespace yobject

namespace {

// Common part of the constructors. It copies the strings and leaves the default as y_value_init
// sets it, for the caller to overwrite. Returns null after a critical message when the name is
// invalid, so callers must test the result.
YParamSpec* param_new(Kind kind, YType value_type, const char* name, const char* nick,
                      const char* blurb, YParamFlags flags) {
  if (!y_param_spec_is_valid_name(name)) {
    y_critical("invalid property name '%s'", name ? name : "(null)");
    return nullptr;
  }
  auto* pspec = reinterpret_cast<YParamSpec*>(y_type_create_instance(kind_type(kind)));
  if (!pspec) return nullptr;
  auto* priv = new YParamSpecPrivate;
  priv->kind = kind;
  priv->name = name;
  // Stores "max_width" as "max-width", the spelling that property lookups convert to as well.
  for (char& c : priv->name)
    if (c == '_') c = '-';
  if (nick) priv->nick = nick, priv->has_nick = true;
  if (blurb) priv->blurb = blurb, priv->has_blurb = true;
  pspec->priv = priv;
  // Points into the private string, which must therefore not be modified from here on.
  pspec->name = priv->name.c_str();
  pspec->flags = flags;
  pspec->value_type = value_type;
  y_value_init(&priv->default_value, value_type);
  return pspec;
}

// Discards a half-built description by giving up its initial reference. The message comes first
// because it reads the name, and the null result lets constructors return this call directly.
YParamSpec* reject_default(YParamSpec* pspec, const char* what) {
  y_critical("default value of property '%s' is outside its %s", pspec->name, what);
  pspec->priv->floating = false;
  y_param_spec_unref(pspec);
  return nullptr;
}

}  // namespace

extern "C" {

// Each generated function registers its type on the first call and returns the same id afterwards.
#define PARAM_GETTER(fn, kind)    \
  YType fn(void) {                \
    return kind_type(Kind::kind); \
  }
PARAM_GETTER(y_param_spec_boolean_get_type, Boolean)
PARAM_GETTER(y_param_spec_char_get_type, Char)
PARAM_GETTER(y_param_spec_uchar_get_type, UChar)
PARAM_GETTER(y_param_spec_int_get_type, Int)
PARAM_GETTER(y_param_spec_uint_get_type, UInt)
PARAM_GETTER(y_param_spec_long_get_type, Long)
PARAM_GETTER(y_param_spec_ulong_get_type, ULong)
PARAM_GETTER(y_param_spec_int64_get_type, Int64)
PARAM_GETTER(y_param_spec_uint64_get_type, UInt64)
PARAM_GETTER(y_param_spec_enum_get_type, Enum)
PARAM_GETTER(y_param_spec_flags_get_type, Flags)
PARAM_GETTER(y_param_spec_float_get_type, Float)
PARAM_GETTER(y_param_spec_double_get_type, Double)
PARAM_GETTER(y_param_spec_string_get_type, String)
PARAM_GETTER(y_param_spec_param_get_type, Param)
PARAM_GETTER(y_param_spec_boxed_get_type, Boxed)
PARAM_GETTER(y_param_spec_pointer_get_type, Pointer)
PARAM_GETTER(y_param_spec_object_get_type, Object)
PARAM_GETTER(y_param_spec_variant_get_type, Variant)
#undef PARAM_GETTER

yboolean y_param_spec_is_valid_name(const ychar* name) {
  // The first character must be an ASCII letter, followed by letters, digits, dashes or
  // underscores: "x-pos_2" passes, while "2x" and the empty string fail.
  if (!name || !y_ascii_isalpha(name[0])) return FALSE;
  for (const char* p = name + 1; *p; ++p)
    if (!(y_ascii_isalnum(*p) || *p == '-' || *p == '_')) return FALSE;
  return TRUE;
}

YParamSpec* y_param_spec_boolean(const ychar* name, const ychar* nick, const ychar* blurb,
                                 yboolean default_value, YParamFlags flags) {
  YParamSpec* p = param_new(Kind::Boolean, Y_TYPE_BOOLEAN, name, nick, blurb, flags);
  // Any non-zero default is stored as TRUE, so the default itself passes validation unchanged.
  if (p) y_value_set_boolean(&p->priv->default_value, default_value ? TRUE : FALSE);
  return p;
}

// The integer kinds share one shape: check the range, keep it, store the default.
#define RANGE_PARAM(fn, kind, ctype, vtype, setter, lo, hi)                               \
  YParamSpec* fn(const ychar* name, const ychar* nick, const ychar* blurb, ctype minimum, \
                 ctype maximum, ctype default_value, YParamFlags flags) {                 \
    YParamSpec* p = param_new(Kind::kind, vtype, name, nick, blurb, flags);               \
    if (!p) return nullptr;                                                               \
    if (minimum > maximum || default_value < minimum || default_value > maximum)          \
      return reject_default(p, "range");                                                  \
    p->priv->lo = minimum;                                                                \
    p->priv->hi = maximum;                                                                \
    setter(&p->priv->default_value, default_value);                                       \
    return p;                                                                             \
  }
// The last two arguments name the fields that keep the bounds. Widening to yint64 loses nothing: a
// yint8 range of -5 to 5 is stored as the same numbers.
#define SIGNED_PARAM(fn, kind, ctype, vtype, setter) \
  RANGE_PARAM(fn, kind, ctype, vtype, setter, imin, imax)
#define UNSIGNED_PARAM(fn, kind, ctype, vtype, setter) \
  RANGE_PARAM(fn, kind, ctype, vtype, setter, umin, umax)
// Both bounds belong to the range: with 0 to 10 a default of 10 is accepted, while 11 gives a
// critical message and null.
SIGNED_PARAM(y_param_spec_char, Char, yint8, Y_TYPE_CHAR, y_value_set_schar)
UNSIGNED_PARAM(y_param_spec_uchar, UChar, yuint8, Y_TYPE_UCHAR, y_value_set_uchar)
SIGNED_PARAM(y_param_spec_int, Int, yint, Y_TYPE_INT, y_value_set_int)
UNSIGNED_PARAM(y_param_spec_uint, UInt, yuint, Y_TYPE_UINT, y_value_set_uint)
SIGNED_PARAM(y_param_spec_long, Long, ylong, Y_TYPE_LONG, y_value_set_long)
UNSIGNED_PARAM(y_param_spec_ulong, ULong, yulong, Y_TYPE_ULONG, y_value_set_ulong)
SIGNED_PARAM(y_param_spec_int64, Int64, yint64, Y_TYPE_INT64, y_value_set_int64)
UNSIGNED_PARAM(y_param_spec_uint64, UInt64, yuint64, Y_TYPE_UINT64, y_value_set_uint64)
#undef SIGNED_PARAM
#undef UNSIGNED_PARAM
#undef RANGE_PARAM

#define FLOAT_PARAM(fn, kind, ctype, vtype, setter)                                       \
  YParamSpec* fn(const ychar* name, const ychar* nick, const ychar* blurb, ctype minimum, \
                 ctype maximum, ctype default_value, YParamFlags flags) {                 \
    YParamSpec* p = param_new(Kind::kind, vtype, name, nick, blurb, flags);               \
    if (!p) return nullptr;                                                               \
    if (!(minimum <= maximum && default_value >= minimum && default_value <= maximum))    \
      return reject_default(p, "range");                                                  \
    p->priv->dmin = minimum;                                                              \
    p->priv->dmax = maximum;                                                              \
    setter(&p->priv->default_value, default_value);                                       \
    return p;                                                                             \
  }
FLOAT_PARAM(y_param_spec_float, Float, yfloat, Y_TYPE_FLOAT, y_value_set_float)
FLOAT_PARAM(y_param_spec_double, Double, ydouble, Y_TYPE_DOUBLE, y_value_set_double)
#undef FLOAT_PARAM

YParamSpec* y_param_spec_enum(const ychar* name, const ychar* nick, const ychar* blurb,
                              YType enum_type, yint default_value, YParamFlags flags) {
  // The bare fundamental type is refused because the default, and values checked later, are looked
  // up in the class of a concrete enumeration.
  y_return_val_if_fail(Y_TYPE_IS_ENUM(enum_type) && enum_type != Y_TYPE_ENUM, nullptr);
  YParamSpec* p = param_new(Kind::Enum, enum_type, name, nick, blurb, flags);
  if (!p) return nullptr;
  // The default has to be a listed member: 0 is rejected for an enumeration that has only 1 and 2.
  if (!y_enum_get_value(static_cast<YEnumClass*>(y_type_class_ref(enum_type)), default_value))
    return reject_default(p, "enumeration");
  y_value_set_enum(&p->priv->default_value, default_value);
  return p;
}

YParamSpec* y_param_spec_flags(const ychar* name, const ychar* nick, const ychar* blurb,
                               YType flags_type, yuint default_value, YParamFlags flags) {
  y_return_val_if_fail(Y_TYPE_IS_FLAGS(flags_type) && flags_type != Y_TYPE_FLAGS, nullptr);
  YParamSpec* p = param_new(Kind::Flags, flags_type, name, nick, blurb, flags);
  if (!p) return nullptr;
  auto* klass = static_cast<YFlagsClass*>(y_type_class_ref(flags_type));
  // Bits outside the class mask are refused: with mask 0x7, a default of 0x9 leaves 0x8 over and
  // fails.
  if ((default_value & ~klass->mask) != 0) return reject_default(p, "flags");
  y_value_set_flags(&p->priv->default_value, default_value);
  return p;
}

YParamSpec* y_param_spec_string(const ychar* name, const ychar* nick, const ychar* blurb,
                                const ychar* default_value, YParamFlags flags) {
  // No limits are kept for strings, and validation accepts each one as it is.
  YParamSpec* p = param_new(Kind::String, Y_TYPE_STRING, name, nick, blurb, flags);
  if (p) y_value_set_string(&p->priv->default_value, default_value);
  return p;
}

YParamSpec* y_param_spec_param(const ychar* name, const ychar* nick, const ychar* blurb,
                               YType param_type, YParamFlags flags) {
  // The fundamental type itself is allowed here, unlike for boxed properties. There is no default
  // argument, so the default stays as param_new initialised it.
  y_return_val_if_fail(y_type_fundamental(param_type) == Y_TYPE_PARAM, nullptr);
  return param_new(Kind::Param, param_type, name, nick, blurb, flags);
}

YParamSpec* y_param_spec_boxed(const ychar* name, const ychar* nick, const ychar* blurb,
                               YType boxed_type, YParamFlags flags) {
  // Requires a registered boxed type below the fundamental one, not the fundamental itself.
  y_return_val_if_fail(y_type_fundamental(boxed_type) == Y_TYPE_BOXED && boxed_type != Y_TYPE_BOXED,
                       nullptr);
  return param_new(Kind::Boxed, boxed_type, name, nick, blurb, flags);
}

YParamSpec* y_param_spec_pointer(const ychar* name, const ychar* nick, const ychar* blurb,
                                 YParamFlags flags) {
  // Pointers carry no type to check, so validation lets them through.
  return param_new(Kind::Pointer, Y_TYPE_POINTER, name, nick, blurb, flags);
}

YParamSpec* y_param_spec_object(const ychar* name, const ychar* nick, const ychar* blurb,
                                YType object_type, YParamFlags flags) {
  // Accepts the base object type and anything derived from it; the default stays as param_new
  // initialised it.
  y_return_val_if_fail(y_type_is_a(object_type, Y_TYPE_OBJECT), nullptr);
  return param_new(Kind::Object, object_type, name, nick, blurb, flags);
}

YParamSpec* y_param_spec_variant(const ychar* name, const ychar* nick, const ychar* blurb,
                                 const ychar* type_string, YVariant* default_value,
                                 YParamFlags flags) {
  // Tested first, because the Y_VARIANT_TYPE conversion in the next check relies on a valid type
  // string.
  y_return_val_if_fail(type_string != nullptr && y_variant_type_string_is_valid(type_string),
                       nullptr);
  // Checked before the description is created, so a failure here leaves nothing to release.
  y_return_val_if_fail(
      default_value == nullptr || y_variant_is_of_type(default_value, Y_VARIANT_TYPE(type_string)),
      nullptr);
  YParamSpec* p = param_new(Kind::Variant, Y_TYPE_VARIANT, name, nick, blurb, flags);
  if (!p) return nullptr;
  // Kept as a copy, so that validation can compare later values with it after the caller's string
  // is gone.
  p->priv->variant_type = type_string;
  // Without a default the stored value stays null, and validation then accepts null values too.
  if (default_value) y_value_set_variant(&p->priv->default_value, default_value);
  return p;
}

// Leaves the floating mark alone; use y_param_spec_ref_sink to take ownership of a new
// description.
YParamSpec* y_param_spec_ref(YParamSpec* pspec) {
  y_return_val_if_fail(Y_IS_PARAM_SPEC(pspec), nullptr);
  pspec->priv->ref_count.ref();
  return pspec;
}

void y_param_spec_unref(YParamSpec* pspec) {
  if (!pspec) return;
  y_return_if_fail(Y_IS_PARAM_SPEC(pspec));
  if (!pspec->priv->ref_count.unref()) return;
  // The default value lives in the private block, so it is unset before the block is deleted. The
  // instance goes last, because its priv pointer is needed until then.
  y_value_unset(&pspec->priv->default_value);
  delete pspec->priv;
  y_type_free_instance(&pspec->y_type_instance);
}

void y_param_spec_sink(YParamSpec* pspec) {
  y_return_if_fail(Y_IS_PARAM_SPEC(pspec));
  // Drops the floating reference and does nothing if it was already claimed. A description without
  // any other reference is destroyed by this.
  if (pspec->priv->floating.exchange(false)) y_param_spec_unref(pspec);
}

YParamSpec* y_param_spec_ref_sink(YParamSpec* pspec) {
  y_return_val_if_fail(Y_IS_PARAM_SPEC(pspec), nullptr);
  // A floating reference becomes the caller's; otherwise add one.
  if (!pspec->priv->floating.exchange(false)) y_param_spec_ref(pspec);
  return pspec;
}

yboolean y_param_spec_is_floating(YParamSpec* pspec) {
  y_return_val_if_fail(Y_IS_PARAM_SPEC(pspec), FALSE);
  return pspec->priv->floating.load();
}

// The string belongs to the description and is valid until its last reference is dropped.
const ychar* y_param_spec_get_name(YParamSpec* pspec) {
  y_return_val_if_fail(Y_IS_PARAM_SPEC(pspec), nullptr);
  return pspec->name;
}

const ychar* y_param_spec_get_nick(YParamSpec* pspec) {
  y_return_val_if_fail(Y_IS_PARAM_SPEC(pspec), nullptr);
  return pspec->priv->has_nick ? pspec->priv->nick.c_str() : pspec->name;
}

// Unlike the nick there is no fallback: null means that no blurb was given.
const ychar* y_param_spec_get_blurb(YParamSpec* pspec) {
  y_return_val_if_fail(Y_IS_PARAM_SPEC(pspec), nullptr);
  return pspec->priv->has_blurb ? pspec->priv->blurb.c_str() : nullptr;
}

// Borrowed from the private block, so it must not be unset or kept beyond the description's
// lifetime. Object construction uses it for construct properties that were not given.
const YValue* y_param_spec_get_default_value(YParamSpec* pspec) {
  y_return_val_if_fail(Y_IS_PARAM_SPEC(pspec), nullptr);
  return &pspec->priv->default_value;
}

void y_param_value_set_default(YParamSpec* pspec, YValue* value) {
  y_return_if_fail(Y_IS_PARAM_SPEC(pspec));
  // The value must already be initialised, with a type that can receive the property's type.
  y_return_if_fail(value != nullptr && y_value_type_compatible(pspec->value_type, value->y_type));
  y_value_copy(&pspec->priv->default_value, value);
}

namespace {

// v limited to [lo, hi] as fmax(lo, fmin(hi, v)) does it (a NaN becomes
// hi), written out so that the tools linking this need nothing of the maths
// library: one library less for the loader to map at every start.
double clamp_real(double v, double lo, double hi) {
  // With limits 0 and 1, 1.5 becomes 1 here, while -2 passes this line and becomes 0 in the next.
  // The operand order matters: comparisons with NaN are false, so writing v > hi ? hi : v would
  // end in lo instead of hi.
  double below_hi = v < hi ? v : hi;
  return below_hi > lo ? below_hi : lo;
}

}  // namespace

yboolean y_param_value_validate(YParamSpec* pspec, YValue* value) {
  y_return_val_if_fail(Y_IS_PARAM_SPEC(pspec), FALSE);
  y_return_val_if_fail(value != nullptr && y_value_holds(value, pspec->value_type), FALSE);
  YParamSpecPrivate* p = pspec->priv;
  // The active member depends on the kind, so each case below must read the one its value type is
  // stored in.
  auto& d = value->data[0];
  // Clamps in place and tells whether that made a difference: with 0 to 10, 15 becomes 10 and
  // gives true, while 7 stays and gives false. Casting the bounds back loses nothing, as they came
  // from the kind's own type.
  auto clamp_signed = [&](auto& field) {
    auto old = field;
    if (field < p->imin) field = static_cast<std::decay_t<decltype(field)>>(p->imin);
    if (field > p->imax) field = static_cast<std::decay_t<decltype(field)>>(p->imax);
    return old != field;
  };
  // Separate from the signed version so that comparisons stay in yuint64 and large values are
  // never read as negative.
  auto clamp_unsigned = [&](auto& field) {
    auto old = field;
    if (field < p->umin) field = static_cast<std::decay_t<decltype(field)>>(p->umin);
    if (field > p->umax) field = static_cast<std::decay_t<decltype(field)>>(p->umax);
    return old != field;
  };
  switch (p->kind) {
    // A 5 becomes 1 and counts as changed; 0 and 1 pass untouched.
    case Kind::Boolean: {
      bool changed = d.v_int != 0 && d.v_int != 1;
      d.v_int = d.v_int != 0;
      return changed;
    }
    // Characters are checked in the int member, so they share the code of the int kind.
    case Kind::Char:
    case Kind::Int:
      return clamp_signed(d.v_int);
    case Kind::UChar:
    case Kind::UInt:
      return clamp_unsigned(d.v_uint);
    case Kind::Long:
      return clamp_signed(d.v_long);
    case Kind::ULong:
      return clamp_unsigned(d.v_ulong);
    case Kind::Int64:
      return clamp_signed(d.v_int64);
    case Kind::UInt64:
      return clamp_unsigned(d.v_uint64);
    case Kind::Float: {
      yfloat old = d.v_float;
      // Clamped as a double and narrowed again; the bounds were floats to begin with, so they
      // survive this exactly.
      d.v_float = static_cast<yfloat>(clamp_real(d.v_float, p->dmin, p->dmax));
      // A NaN compares unequal to everything, so it is replaced by the maximum and reported as
      // changed.
      return old != d.v_float;
    }
    case Kind::Double: {
      ydouble old = d.v_double;
      d.v_double = clamp_real(d.v_double, p->dmin, p->dmax);
      return old != d.v_double;
    }
    // Enumerations are held in the long member. There is no nearest value to clamp to, so an
    // unlisted one is replaced by the default.
    case Kind::Enum: {
      auto* klass = static_cast<YEnumClass*>(y_type_class_ref(pspec->value_type));
      if (y_enum_get_value(klass, static_cast<yint>(d.v_long))) return FALSE;
      d.v_long = p->default_value.data[0].v_long;
      return TRUE;
    }
    case Kind::Flags: {
      auto* klass = static_cast<YFlagsClass*>(y_type_class_ref(pspec->value_type));
      yulong old = d.v_ulong;
      // Drops unknown bits and keeps the rest: with mask 0x7, 0x9 becomes 0x1 and counts as
      // changed.
      d.v_ulong &= klass->mask;
      return old != d.v_ulong;
    }
    case Kind::Object:
    case Kind::Param: {
      auto* inst = static_cast<YTypeInstance*>(d.v_pointer);
      // Null is always accepted. Otherwise the instance's actual type decides, since a value
      // declared with a fitting type may carry an instance of another one.
      if (!inst || y_type_check_instance_is_a(inst, pspec->value_type)) return FALSE;
      y_value_reset(value);
      return TRUE;
    }
    case Kind::Variant: {
      auto* v = static_cast<YVariant*>(d.v_pointer);
      if (v && y_variant_is_of_type(v, Y_VARIANT_TYPE(p->variant_type.c_str()))) return FALSE;
      // Null is valid only when the default is null too; otherwise the default replaces it, as it
      // replaces a variant of the wrong type.
      if (!v && !p->default_value.data[0].v_pointer) return FALSE;
      y_value_copy(&p->default_value, value);
      return TRUE;
    }
    // Strings, boxed values and plain pointers have no limits to enforce.
    default:
      return FALSE;
  }
}

}  // extern "C"
