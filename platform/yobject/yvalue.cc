// Implements a container that holds one value of a runtime type chosen when it is initialised.
// y_type says what is inside, with 0 for empty; data[0] carries the payload and a bit in data[1]
// marks a pointer the container does not own. A value goes through init, then sets and gets, then
// unset, and the accessors check the fundamental type before touching the data. Strings, boxed
// values and counted references are replaced through store_pointer, which releases the old content
// first. The last part moves values in and out of variable argument lists using the same
// accessors.
#define Y_LOG_DOMAIN "Yexa-YObject"
#include "yobject-private.h"

#include <cstring>

namespace {

// data[1].v_uint bit: the pointer is not owned by the value (static string
// or static boxed), so unset leaves it alone.
constexpr yuint kNoCopyContents = 1u << 27;

// Consulted for strings and boxed values only; params, objects and variants are counted, so a
// value holding one has a reference of its own.
bool owns_pointer(const YValue* v) {
  return !(v->data[1].v_uint & kNoCopyContents);
}

// Lets go of the content according to the fundamental type and leaves y_type alone, so the value
// is still initialised afterwards. Scalars and plain pointers own nothing and are just cleared.
void release_contents(YValue* v) {
  YType fundamental = y_type_fundamental(v->y_type);
  ypointer p = v->data[0].v_pointer;
  switch (fundamental) {
    case Y_TYPE_STRING:
      if (owns_pointer(v)) y_free(p);
      break;
    case Y_TYPE_BOXED:
      if (p && owns_pointer(v)) y_boxed_free(v->y_type, p);
      break;
    case Y_TYPE_PARAM:
      y_param_spec_unref(static_cast<YParamSpec*>(p));
      break;
    case Y_TYPE_OBJECT:
      y_object_unref(p);
      break;
    case Y_TYPE_VARIANT:
      if (p) y_variant_unref(static_cast<YVariant*>(p));
      break;
    default:
      break;
  }
  // Also clears the kNoCopyContents bit. If it survived, the next owned string would be taken for
  // a static one and not freed.
  std::memset(v->data, 0, sizeof v->data);
}

// Matches on the fundamental, so a value of a particular enum type passes for Y_TYPE_ENUM. False
// for null and for an empty value.
bool holds_fundamental(const YValue* v, YType fundamental) {
  return v && v->y_type && y_type_fundamental(v->y_type) == fundamental;
}

}  // namespace

extern "C" {

yboolean y_value_holds(const YValue* value, YType type) {
  if (!value || value->y_type == 0) return FALSE;
  // The equality test answers the common case without going through the type lock.
  return value->y_type == type || y_type_is_a(value->y_type, type);
}

// The direction matters: a value of a derived object type can go into a YObject value, but not the
// reverse. There is no conversion between unrelated types, so a yint does not fit a ylong.
yboolean y_value_type_compatible(YType src_type, YType dest_type) {
  return y_type_is_value_type(src_type) && y_type_is_value_type(dest_type) &&
         y_type_is_a(src_type, dest_type);
}

// y_type must be 0 on entry, so the memory has to be zeroed or unset beforehand. Afterwards the
// payload is zero or null. A refused type is logged and the value is returned untouched, so the
// result does not tell success from failure.
YValue* y_value_init(YValue* value, YType y_type) {
  y_return_val_if_fail(value != nullptr, nullptr);
  if (!y_type_is_value_type(y_type)) {
    const char* name = y_type_name(y_type);
    y_critical("cannot initialise YValue with type '%s', which is not a value type",
               name ? name : "<invalid>");
    return value;
  }
  // Starting over here would drop the old content without releasing it.
  if (value->y_type != 0) {
    y_critical("cannot initialise YValue of type '%s' as '%s': it holds a value already",
               y_type_name(value->y_type), y_type_name(y_type));
    return value;
  }
  std::memset(value->data, 0, sizeof value->data);
  value->y_type = y_type;
  return value;
}

// Returns the value to the empty state, ready for another y_value_init. A second unset does
// nothing.
void y_value_unset(YValue* value) {
  y_return_if_fail(value != nullptr);
  if (value->y_type == 0) return;
  release_contents(value);
  // Cleared last, because release_contents picks the way to free by this type.
  value->y_type = 0;
}

// Drops the content but keeps the type, leaving the value as it was right after y_value_init. An
// empty value is rejected.
YValue* y_value_reset(YValue* value) {
  y_return_val_if_fail(value != nullptr && value->y_type != 0, nullptr);
  release_contents(value);
  return value;
}

// Both values must be initialised, and dest keeps its own type, which may be an ancestor of the
// source's. The copy owns its content independently, except for static strings and boxed values,
// where both point at the same data.
void y_value_copy(const YValue* src_value, YValue* dest_value) {
  y_return_if_fail(src_value != nullptr && src_value->y_type != 0);
  y_return_if_fail(dest_value != nullptr && dest_value->y_type != 0);
  y_return_if_fail(y_value_type_compatible(src_value->y_type, dest_value->y_type));
  // Must come before the release below, which would destroy the content that is about to be
  // copied.
  if (src_value == dest_value) return;
  YType keep = dest_value->y_type;
  // Leaves data all zero, so the branches below need to touch data[1] only for a pointer that is
  // not owned.
  release_contents(dest_value);
  dest_value->y_type = keep;
  ypointer p = src_value->data[0].v_pointer;
  switch (y_type_fundamental(src_value->y_type)) {
    case Y_TYPE_STRING:
      if (owns_pointer(src_value)) {
        dest_value->data[0].v_pointer = y_strdup(static_cast<const char*>(p));
      } else {
        // A static pointer is shared and stays marked as such, so neither value frees it.
        dest_value->data[0].v_pointer = p;
        dest_value->data[1].v_uint = kNoCopyContents;
      }
      break;
    case Y_TYPE_BOXED:
      if (owns_pointer(src_value)) {
        dest_value->data[0].v_pointer = y_boxed_copy(src_value->y_type, p);
      } else {
        dest_value->data[0].v_pointer = p;
        dest_value->data[1].v_uint = kNoCopyContents;
      }
      break;
    case Y_TYPE_PARAM:
      // Adds a reference instead of copying, so both values show the same spec. Objects and
      // variants below work the same way.
      dest_value->data[0].v_pointer = p ? y_param_spec_ref(static_cast<YParamSpec*>(p)) : nullptr;
      break;
    case Y_TYPE_OBJECT:
      dest_value->data[0].v_pointer = p ? y_object_ref(p) : nullptr;
      break;
    case Y_TYPE_VARIANT:
      dest_value->data[0].v_pointer = p ? y_variant_ref(static_cast<YVariant*>(p)) : nullptr;
      break;
    default:
      // Scalars and plain pointers are copied bit for bit; a plain pointer's target is shared and
      // belongs to neither value.
      std::memcpy(dest_value->data, src_value->data, sizeof dest_value->data);
      break;
  }
}

// Returns a heap value to be released with y_value_free.
YValue* y_value_dup(const YValue* value) {
  y_return_val_if_fail(value != nullptr && value->y_type != 0, nullptr);
  // Zeroed memory matters here: y_value_init accepts only a value whose y_type is 0.
  YValue* copy = y_new0(YValue, 1);
  y_value_init(copy, value->y_type);
  y_value_copy(value, copy);
  return copy;
}

// Only for values that were themselves allocated on the heap, as by y_value_dup. A value on the
// stack or inside another structure needs y_value_unset instead.
void y_value_free(YValue* value) {
  if (!value) return;
  y_value_unset(value);
  y_free(value);
}

// An empty value has type 0, whose fundamental is 0, and so ends in the default branch as FALSE.
yboolean y_value_fits_pointer(const YValue* value) {
  y_return_val_if_fail(value != nullptr, FALSE);
  switch (y_type_fundamental(value->y_type)) {
    case Y_TYPE_STRING:
    case Y_TYPE_POINTER:
    case Y_TYPE_BOXED:
    case Y_TYPE_PARAM:
    case Y_TYPE_OBJECT:
    case Y_TYPE_VARIANT:
      return TRUE;
    default:
      return FALSE;
  }
}

// The pointer is lent: no copy is made and no reference added, so it is good only while the value
// keeps its content.
ypointer y_value_peek_pointer(const YValue* value) {
  y_return_val_if_fail(value != nullptr, nullptr);
  if (!y_value_fits_pointer(value)) {
    y_critical("value of type '%s' holds no pointer",
               value->y_type ? y_type_name(value->y_type) : "<invalid>");
    return nullptr;
  }
  return value->data[0].v_pointer;
}

// Generates a setter and getter pair for a type that fits in data[0]. Nothing needs releasing, so
// the setter simply overwrites. On a type mismatch the setter leaves the value as it was and the
// getter returns 0.
#define SCALAR_ACCESSORS(name, ctype, fundamental, field, store_type) \
  void y_value_set_##name(YValue* value, ctype v) {                   \
    y_return_if_fail(holds_fundamental(value, fundamental));          \
    value->data[0].field = static_cast<store_type>(v);                \
  }                                                                   \
  ctype y_value_get_##name(const YValue* value) {                     \
    y_return_val_if_fail(holds_fundamental(value, fundamental), 0);   \
    return static_cast<ctype>(value->data[0].field);                  \
  }

// Both char pairs store through yint8, so they agree whatever the sign of plain char: the byte 200
// is kept as -56 either way. Enums and flags are widened for storage and narrowed again on
// reading; an enum of -1 is held as a long -1 and read back as -1.
SCALAR_ACCESSORS(boolean, yboolean, Y_TYPE_BOOLEAN, v_int, yint)
SCALAR_ACCESSORS(char, ychar, Y_TYPE_CHAR, v_int, yint8)
SCALAR_ACCESSORS(schar, yint8, Y_TYPE_CHAR, v_int, yint8)
SCALAR_ACCESSORS(uchar, yuchar, Y_TYPE_UCHAR, v_uint, yuchar)
SCALAR_ACCESSORS(int, yint, Y_TYPE_INT, v_int, yint)
SCALAR_ACCESSORS(uint, yuint, Y_TYPE_UINT, v_uint, yuint)
SCALAR_ACCESSORS(long, ylong, Y_TYPE_LONG, v_long, ylong)
SCALAR_ACCESSORS(ulong, yulong, Y_TYPE_ULONG, v_ulong, yulong)
SCALAR_ACCESSORS(int64, yint64, Y_TYPE_INT64, v_int64, yint64)
SCALAR_ACCESSORS(uint64, yuint64, Y_TYPE_UINT64, v_uint64, yuint64)
SCALAR_ACCESSORS(enum, yint, Y_TYPE_ENUM, v_long, ylong)
SCALAR_ACCESSORS(flags, yuint, Y_TYPE_FLAGS, v_ulong, yulong)
SCALAR_ACCESSORS(float, yfloat, Y_TYPE_FLOAT, v_float, yfloat)
SCALAR_ACCESSORS(double, ydouble, Y_TYPE_DOUBLE, v_double, ydouble)
#undef SCALAR_ACCESSORS

// Strings.

static void store_pointer(YValue* value, ypointer p, bool owned) {
  YType keep = value->y_type;
  // The old content goes before the new pointer is stored, so a caller whose new pointer may be
  // the current one must copy it or add a reference before calling.
  release_contents(value);
  value->y_type = keep;
  value->data[0].v_pointer = p;
  // The owned case needs no write, since the release has just cleared data[1].
  if (!owned) value->data[1].v_uint = kNoCopyContents;
}

void y_value_set_string(YValue* value, const ychar* v_string) {
  y_return_if_fail(holds_fundamental(value, Y_TYPE_STRING));
  // Copy first: v_string may be the value's own string.
  ychar* copy = y_strdup(v_string);
  store_pointer(value, copy, true);
}

// Stores the pointer without copying. The string must outlive this value and any value copied from
// it, as y_value_copy shares it too.
void y_value_set_static_string(YValue* value, const ychar* v_string) {
  y_return_if_fail(holds_fundamental(value, Y_TYPE_STRING));
  store_pointer(value, const_cast<ychar*>(v_string), false);
}

// Takes over the caller's string, which is later freed with y_free and so must have been allocated
// to match. It must not be the string the value already owns, because that one is freed before the
// new pointer is stored.
void y_value_take_string(YValue* value, ychar* v_string) {
  y_return_if_fail(holds_fundamental(value, Y_TYPE_STRING));
  store_pointer(value, v_string, true);
}

// The string still belongs to the value and is lost at the next set, reset or unset.
const ychar* y_value_get_string(const YValue* value) {
  y_return_val_if_fail(holds_fundamental(value, Y_TYPE_STRING), nullptr);
  return static_cast<const ychar*>(value->data[0].v_pointer);
}

// Makes a copy even of a static string, so the caller can free the result without knowing how it
// was stored.
ychar* y_value_dup_string(const YValue* value) {
  y_return_val_if_fail(holds_fundamental(value, Y_TYPE_STRING), nullptr);
  return y_strdup(static_cast<const ychar*>(value->data[0].v_pointer));
}

void y_value_set_pointer(YValue* value, ypointer v_pointer) {
  y_return_if_fail(holds_fundamental(value, Y_TYPE_POINTER));
  // Plain overwrite: the value does not own what it points at, so there is nothing to release and
  // the caller keeps looking after the target.
  value->data[0].v_pointer = v_pointer;
}

ypointer y_value_get_pointer(const YValue* value) {
  y_return_val_if_fail(holds_fundamental(value, Y_TYPE_POINTER), nullptr);
  return value->data[0].v_pointer;
}

// Boxed values.

void y_value_set_boxed(YValue* value, yconstpointer v_boxed) {
  y_return_if_fail(holds_fundamental(value, Y_TYPE_BOXED));
  // Copied before the old content is released, so v_boxed may be the very pointer this value
  // holds. Null is stored as null and not passed to the copy function.
  ypointer copy = v_boxed ? y_boxed_copy(value->y_type, v_boxed) : nullptr;
  store_pointer(value, copy, true);
}

// Nothing is copied and nothing will be freed, so the data must outlive this value and its copies.
void y_value_set_static_boxed(YValue* value, yconstpointer v_boxed) {
  y_return_if_fail(holds_fundamental(value, Y_TYPE_BOXED));
  store_pointer(value, const_cast<ypointer>(v_boxed), false);
}

// Ownership passes to the value despite the const: the data is later released with y_boxed_free
// for the value's type, so it must be something that function can free.
void y_value_take_boxed(YValue* value, yconstpointer v_boxed) {
  y_return_if_fail(holds_fundamental(value, Y_TYPE_BOXED));
  store_pointer(value, const_cast<ypointer>(v_boxed), true);
}

ypointer y_value_get_boxed(const YValue* value) {
  y_return_val_if_fail(holds_fundamental(value, Y_TYPE_BOXED), nullptr);
  return value->data[0].v_pointer;
}

// Gives the caller a copy of its own, made by the value's boxed type, even where the value only
// borrows the data. Null stays null.
ypointer y_value_dup_boxed(const YValue* value) {
  y_return_val_if_fail(holds_fundamental(value, Y_TYPE_BOXED), nullptr);
  ypointer p = value->data[0].v_pointer;
  return p ? y_boxed_copy(value->y_type, p) : nullptr;
}

// Parameter specs.

static bool instance_fits(const YValue* value, ypointer instance) {
  // Null fits any type and clears the value when it is stored.
  if (!instance) return true;
  // Compares with the value's exact type, not just its fundamental: a value declared for one
  // object type refuses an instance of a sibling type.
  if (y_type_check_instance_is_a(static_cast<YTypeInstance*>(instance), value->y_type)) return true;
  y_critical("cannot store an instance of '%s' in a value of type '%s'",
             y_type_check_instance(static_cast<YTypeInstance*>(instance))
                 ? y_type_name(Y_TYPE_FROM_INSTANCE(instance))
                 : "<invalid>",
             y_type_name(value->y_type));
  return false;
}

void y_value_set_param(YValue* value, YParamSpec* param) {
  y_return_if_fail(holds_fundamental(value, Y_TYPE_PARAM));
  if (!instance_fits(value, param)) return;
  // The new reference is added before the old one is dropped. Setting the spec the value already
  // holds then goes from 1 to 2 and back to 1 instead of touching 0.
  if (param) y_param_spec_ref(param);
  store_pointer(value, param, true);
}

// Moves the caller's reference into the value without adding one. If the type check fails, the
// value is unchanged and the reference stays with the caller.
void y_value_take_param(YValue* value, YParamSpec* param) {
  y_return_if_fail(holds_fundamental(value, Y_TYPE_PARAM));
  if (!instance_fits(value, param)) return;
  store_pointer(value, param, true);
}

// Borrowed: a caller that needs the spec for longer than the value holds it should use
// y_value_dup_param.
YParamSpec* y_value_get_param(const YValue* value) {
  y_return_val_if_fail(holds_fundamental(value, Y_TYPE_PARAM), nullptr);
  return static_cast<YParamSpec*>(value->data[0].v_pointer);
}

YParamSpec* y_value_dup_param(const YValue* value) {
  y_return_val_if_fail(holds_fundamental(value, Y_TYPE_PARAM), nullptr);
  auto* p = static_cast<YParamSpec*>(value->data[0].v_pointer);
  return p ? y_param_spec_ref(p) : nullptr;
}

// Objects.

void y_value_set_object(YValue* value, ypointer v_object) {
  y_return_if_fail(holds_fundamental(value, Y_TYPE_OBJECT));
  if (!instance_fits(value, v_object)) return;
  // Referenced before the old object is released, for the case where both are the same object.
  if (v_object) y_object_ref(v_object);
  store_pointer(value, v_object, true);
}

// On success the caller's reference now belongs to the value and must not be dropped by the
// caller. On a type mismatch nothing is taken over.
void y_value_take_object(YValue* value, ypointer v_object) {
  y_return_if_fail(holds_fundamental(value, Y_TYPE_OBJECT));
  if (!instance_fits(value, v_object)) return;
  store_pointer(value, v_object, true);
}

// No reference is added, so the object may go away once the value is changed or unset.
ypointer y_value_get_object(const YValue* value) {
  y_return_val_if_fail(holds_fundamental(value, Y_TYPE_OBJECT), nullptr);
  return value->data[0].v_pointer;
}

// The caller gets a reference of its own and has to release it; null is returned as it is.
ypointer y_value_dup_object(const YValue* value) {
  y_return_val_if_fail(holds_fundamental(value, Y_TYPE_OBJECT), nullptr);
  ypointer p = value->data[0].v_pointer;
  return p ? y_object_ref(p) : nullptr;
}

// Variants.

void y_value_set_variant(YValue* value, YVariant* variant) {
  y_return_if_fail(holds_fundamental(value, Y_TYPE_VARIANT));
  // Done before the release in store_pointer, so passing the variant already held does not lose
  // it.
  if (variant) y_variant_ref_sink(variant);
  store_pointer(value, variant, true);
}

void y_value_take_variant(YValue* value, YVariant* variant) {
  y_return_if_fail(holds_fundamental(value, Y_TYPE_VARIANT));
  // A floating value becomes the value's; a plain reference is taken over.
  if (variant && y_variant_is_floating(variant)) y_variant_ref_sink(variant);
  store_pointer(value, variant, true);
}

// Lent by the value, like the other getters; y_value_dup_variant returns a reference the caller
// owns.
YVariant* y_value_get_variant(const YValue* value) {
  y_return_val_if_fail(holds_fundamental(value, Y_TYPE_VARIANT), nullptr);
  return static_cast<YVariant*>(value->data[0].v_pointer);
}

YVariant* y_value_dup_variant(const YValue* value) {
  y_return_val_if_fail(holds_fundamental(value, Y_TYPE_VARIANT), nullptr);
  auto* v = static_cast<YVariant*>(value->data[0].v_pointer);
  return v ? y_variant_ref(v) : nullptr;
}

// Variable argument lists.

yboolean y_value_collect(YValue* value, va_list* args, yboolean static_scope) {
  // Passing a pointer to the list, not the list itself, lets the caller carry on with the argument
  // after this one.
  return yobject::value_collect(value, args, static_scope);
}

yboolean y_value_lcopy(const YValue* value, va_list* args) {
  return yobject::value_lcopy(value, args);
}

}  // extern "C"

namespace yobject {

// Reads the next argument as the value's type dictates and stores it through the public setter.
// static_scope matters only for strings and boxed data, which are then stored without copying. The
// value must already be initialised. True means an argument was consumed, not that it was
// accepted: an object of the wrong type is logged by its setter and still gives true.
bool value_collect(YValue* value, va_list* args, bool static_scope) {
  y_return_val_if_fail(value != nullptr && value->y_type != 0 && args != nullptr, false);
  switch (y_type_fundamental(value->y_type)) {
    case Y_TYPE_BOOLEAN:
      // Any nonzero argument becomes 1: passing 5 stores 1, whereas y_value_set_boolean stores the
      // number it is given.
      y_value_set_boolean(value, va_arg(*args, yint) != 0);
      return true;
    case Y_TYPE_CHAR:
      // Types narrower than int are promoted to int when passed through "...", so they must be
      // read at the wider type and narrowed here.
      y_value_set_schar(value, static_cast<yint8>(va_arg(*args, yint)));
      return true;
    case Y_TYPE_UCHAR:
      y_value_set_uchar(value, static_cast<yuchar>(va_arg(*args, yuint)));
      return true;
    case Y_TYPE_INT:
      y_value_set_int(value, va_arg(*args, yint));
      return true;
    case Y_TYPE_UINT:
      y_value_set_uint(value, va_arg(*args, yuint));
      return true;
    case Y_TYPE_ENUM:
      y_value_set_enum(value, va_arg(*args, yint));
      return true;
    case Y_TYPE_FLAGS:
      y_value_set_flags(value, va_arg(*args, yuint));
      return true;
    case Y_TYPE_LONG:
      y_value_set_long(value, va_arg(*args, ylong));
      return true;
    case Y_TYPE_ULONG:
      y_value_set_ulong(value, va_arg(*args, yulong));
      return true;
    case Y_TYPE_INT64:
      y_value_set_int64(value, va_arg(*args, yint64));
      return true;
    case Y_TYPE_UINT64:
      y_value_set_uint64(value, va_arg(*args, yuint64));
      return true;
    case Y_TYPE_FLOAT:
      // A float passed through "..." arrives as a double; reading it as yfloat would be undefined.
      y_value_set_float(value, static_cast<yfloat>(va_arg(*args, ydouble)));
      return true;
    case Y_TYPE_DOUBLE:
      y_value_set_double(value, va_arg(*args, ydouble));
      return true;
    case Y_TYPE_STRING: {
      const char* s = va_arg(*args, const char*);
      // With static_scope the caller promises that the string outlives the value.
      if (static_scope)
        y_value_set_static_string(value, s);
      else
        y_value_set_string(value, s);
      return true;
    }
    case Y_TYPE_POINTER:
      y_value_set_pointer(value, va_arg(*args, ypointer));
      return true;
    case Y_TYPE_BOXED: {
      ypointer p = va_arg(*args, ypointer);
      if (static_scope)
        y_value_set_static_boxed(value, p);
      else
        y_value_set_boxed(value, p);
      return true;
    }
    case Y_TYPE_PARAM:
      // The setter adds a reference of its own, so the caller's is untouched and still the
      // caller's to release. The object case below does the same.
      y_value_set_param(value, static_cast<YParamSpec*>(va_arg(*args, ypointer)));
      return true;
    case Y_TYPE_OBJECT:
      y_value_set_object(value, va_arg(*args, ypointer));
      return true;
    case Y_TYPE_VARIANT:
      y_value_set_variant(value, static_cast<YVariant*>(va_arg(*args, ypointer)));
      return true;
    default:
      // No argument has been read at this point, since its size is unknown, so the caller cannot
      // go on to later arguments.
      y_critical("cannot collect an argument of type '%s'", y_type_name(value->y_type));
      return false;
  }
}

// The reverse of value_collect: the next argument is the address of a variable, and the content is
// written there. The variable must have the type that matches the value's fundamental. Strings,
// boxed data and references are handed out as copies or new references, which the caller must
// release.
bool value_lcopy(const YValue* value, va_list* args) {
  y_return_val_if_fail(value != nullptr && value->y_type != 0 && args != nullptr, false);
  ypointer target = va_arg(*args, ypointer);
  // The argument has been consumed by now even though nothing is written.
  if (!target) {
    y_critical("value location for '%s' passed as NULL", y_type_name(value->y_type));
    return false;
  }
  const auto& d = value->data[0];
  switch (y_type_fundamental(value->y_type)) {
    case Y_TYPE_BOOLEAN:
      *static_cast<yboolean*>(target) = d.v_int;
      return true;
    case Y_TYPE_CHAR:
      *static_cast<ychar*>(target) = static_cast<ychar>(d.v_int);
      return true;
    case Y_TYPE_UCHAR:
      *static_cast<yuchar*>(target) = static_cast<yuchar>(d.v_uint);
      return true;
    case Y_TYPE_INT:
      *static_cast<yint*>(target) = d.v_int;
      return true;
    case Y_TYPE_UINT:
      *static_cast<yuint*>(target) = d.v_uint;
      return true;
    // Held as a long but written as a yint, because the caller's variable is only that wide;
    // writing the stored width could overrun it. Flags are narrowed in the same way.
    case Y_TYPE_ENUM:
      *static_cast<yint*>(target) = static_cast<yint>(d.v_long);
      return true;
    case Y_TYPE_FLAGS:
      *static_cast<yuint*>(target) = static_cast<yuint>(d.v_ulong);
      return true;
    case Y_TYPE_LONG:
      *static_cast<ylong*>(target) = d.v_long;
      return true;
    case Y_TYPE_ULONG:
      *static_cast<yulong*>(target) = d.v_ulong;
      return true;
    case Y_TYPE_INT64:
      *static_cast<yint64*>(target) = d.v_int64;
      return true;
    case Y_TYPE_UINT64:
      *static_cast<yuint64*>(target) = d.v_uint64;
      return true;
    case Y_TYPE_FLOAT:
      *static_cast<yfloat*>(target) = d.v_float;
      return true;
    case Y_TYPE_DOUBLE:
      *static_cast<ydouble*>(target) = d.v_double;
      return true;
    // Duplicates through the public function, so the caller owns the string and may free it even
    // if the value holds a static one.
    case Y_TYPE_STRING:
      *static_cast<ychar**>(target) = y_value_dup_string(value);
      return true;
    // The bare address is copied, with no ownership attached, unlike the pointer kinds that
    // follow.
    case Y_TYPE_POINTER:
      *static_cast<ypointer*>(target) = d.v_pointer;
      return true;
    case Y_TYPE_BOXED:
      *static_cast<ypointer*>(target) = y_value_dup_boxed(value);
      return true;
    case Y_TYPE_PARAM:
      *static_cast<YParamSpec**>(target) = y_value_dup_param(value);
      return true;
    // Writes null for an empty object value; otherwise the caller receives one new reference.
    case Y_TYPE_OBJECT:
      *static_cast<ypointer*>(target) = y_value_dup_object(value);
      return true;
    case Y_TYPE_VARIANT:
      *static_cast<YVariant**>(target) = y_value_dup_variant(value);
      return true;
    default:
      // The target has been read from the list but is left unwritten, so the caller must not use
      // the variable after a false result.
      y_critical("cannot copy out a value of type '%s'", y_type_name(value->y_type));
      return false;
  }
}

}  // namespace yobject
