/* YValue: a typed holder for one value of a registered value type.
 *
 * The layout is public because generated marshallers read the first data
 * slot directly. Where each fundamental type keeps its value:
 *
 *   type                         slot
 *   yboolean, ychar, yint        data[0].v_int   (ychar sign-extended)
 *   yuchar, yuint                data[0].v_uint
 *   ylong, YEnum                 data[0].v_long
 *   yulong, YFlags               data[0].v_ulong
 *   yint64 / yuint64             data[0].v_int64 / v_uint64
 *   yfloat / ydouble             data[0].v_float / v_double
 *   ychararray, ypointer, YBoxed,
 *   YParam, YObject, YVariant    data[0].v_pointer (data[1] holds private flags)
 *
 * A value is zero-initialised (Y_VALUE_INIT), then y_value_init gives it a
 * type and that type's default (0, FALSE, NULL); y_value_unset releases what
 * it holds and makes it zero again.
 */
#ifndef YOBJECT_YVALUE_H
#define YOBJECT_YVALUE_H

#include <yobject/ytype.h>

Y_BEGIN_DECLS

typedef struct _YVariant YVariant;
typedef struct _YParamSpec YParamSpec;

typedef struct _YValue {
  YType y_type;
  union {
    yint v_int;
    yuint v_uint;
    ylong v_long;
    yulong v_ulong;
    yint64 v_int64;
    yuint64 v_uint64;
    yfloat v_float;
    ydouble v_double;
    ypointer v_pointer;
  } data[2];
} YValue;

#define Y_VALUE_INIT \
  {                  \
    0, {             \
      { 0 }          \
    }                \
  }

#define Y_VALUE_TYPE(value) (((YValue*)(value))->y_type)
#define Y_VALUE_TYPE_NAME(value) (y_type_name(Y_VALUE_TYPE(value)))
#define Y_VALUE_HOLDS(value, type) (y_value_holds((const YValue*)(value), (type)))
#define Y_VALUE_HOLDS_CHAR(value) (Y_VALUE_HOLDS((value), Y_TYPE_CHAR))
#define Y_VALUE_HOLDS_UCHAR(value) (Y_VALUE_HOLDS((value), Y_TYPE_UCHAR))
#define Y_VALUE_HOLDS_BOOLEAN(value) (Y_VALUE_HOLDS((value), Y_TYPE_BOOLEAN))
#define Y_VALUE_HOLDS_INT(value) (Y_VALUE_HOLDS((value), Y_TYPE_INT))
#define Y_VALUE_HOLDS_UINT(value) (Y_VALUE_HOLDS((value), Y_TYPE_UINT))
#define Y_VALUE_HOLDS_LONG(value) (Y_VALUE_HOLDS((value), Y_TYPE_LONG))
#define Y_VALUE_HOLDS_ULONG(value) (Y_VALUE_HOLDS((value), Y_TYPE_ULONG))
#define Y_VALUE_HOLDS_INT64(value) (Y_VALUE_HOLDS((value), Y_TYPE_INT64))
#define Y_VALUE_HOLDS_UINT64(value) (Y_VALUE_HOLDS((value), Y_TYPE_UINT64))
#define Y_VALUE_HOLDS_ENUM(value) (Y_VALUE_HOLDS((value), Y_TYPE_ENUM))
#define Y_VALUE_HOLDS_FLAGS(value) (Y_VALUE_HOLDS((value), Y_TYPE_FLAGS))
#define Y_VALUE_HOLDS_FLOAT(value) (Y_VALUE_HOLDS((value), Y_TYPE_FLOAT))
#define Y_VALUE_HOLDS_DOUBLE(value) (Y_VALUE_HOLDS((value), Y_TYPE_DOUBLE))
#define Y_VALUE_HOLDS_STRING(value) (Y_VALUE_HOLDS((value), Y_TYPE_STRING))
#define Y_VALUE_HOLDS_POINTER(value) (Y_VALUE_HOLDS((value), Y_TYPE_POINTER))
#define Y_VALUE_HOLDS_BOXED(value) (Y_VALUE_HOLDS((value), Y_TYPE_BOXED))
#define Y_VALUE_HOLDS_PARAM(value) (Y_VALUE_HOLDS((value), Y_TYPE_PARAM))
#define Y_VALUE_HOLDS_OBJECT(value) (Y_VALUE_HOLDS((value), Y_TYPE_OBJECT))
#define Y_VALUE_HOLDS_VARIANT(value) (Y_VALUE_HOLDS((value), Y_TYPE_VARIANT))

/* Whether values of the type can be made: every fundamental except void,
 * YInterface and the abstract YEnum, YFlags and YBoxed, and every derived
 * type that is not abstract. */
yboolean y_type_is_value_type(YType type);
yboolean y_value_holds(const YValue* value, YType type);
/* A value of src_type can be copied into a value of dest_type. */
yboolean y_value_type_compatible(YType src_type, YType dest_type);

YValue* y_value_init(YValue* value, YType y_type);
void y_value_unset(YValue* value);
YValue* y_value_reset(YValue* value);                           /* back to the type's default */
void y_value_copy(const YValue* src_value, YValue* dest_value); /* dest initialised, compatible */
YValue* y_value_dup(const YValue* value);                       /* new YValue (y_value_free) */
void y_value_free(YValue* value);

/* The pointer of a value whose type keeps one (see the table above). */
yboolean y_value_fits_pointer(const YValue* value);
ypointer y_value_peek_pointer(const YValue* value);

void y_value_set_boolean(YValue* value, yboolean v_boolean);
yboolean y_value_get_boolean(const YValue* value);
void y_value_set_char(YValue* value, ychar v_char);
ychar y_value_get_char(const YValue* value);
void y_value_set_schar(YValue* value, yint8 v_char);
yint8 y_value_get_schar(const YValue* value);
void y_value_set_uchar(YValue* value, yuchar v_uchar);
yuchar y_value_get_uchar(const YValue* value);
void y_value_set_int(YValue* value, yint v_int);
yint y_value_get_int(const YValue* value);
void y_value_set_uint(YValue* value, yuint v_uint);
yuint y_value_get_uint(const YValue* value);
void y_value_set_long(YValue* value, ylong v_long);
ylong y_value_get_long(const YValue* value);
void y_value_set_ulong(YValue* value, yulong v_ulong);
yulong y_value_get_ulong(const YValue* value);
void y_value_set_int64(YValue* value, yint64 v_int64);
yint64 y_value_get_int64(const YValue* value);
void y_value_set_uint64(YValue* value, yuint64 v_uint64);
yuint64 y_value_get_uint64(const YValue* value);
void y_value_set_enum(YValue* value, yint v_enum);
yint y_value_get_enum(const YValue* value);
void y_value_set_flags(YValue* value, yuint v_flags);
yuint y_value_get_flags(const YValue* value);
void y_value_set_float(YValue* value, yfloat v_float);
yfloat y_value_get_float(const YValue* value);
void y_value_set_double(YValue* value, ydouble v_double);
ydouble y_value_get_double(const YValue* value);

/* Strings: set copies, set_static keeps the caller's string (which must
 * outlive the value), take takes over a y_malloc'd string. */
void y_value_set_string(YValue* value, const ychar* v_string);
void y_value_set_static_string(YValue* value, const ychar* v_string);
void y_value_take_string(YValue* value, ychar* v_string);
const ychar* y_value_get_string(const YValue* value);
ychar* y_value_dup_string(const YValue* value);

void y_value_set_pointer(YValue* value, ypointer v_pointer);
ypointer y_value_get_pointer(const YValue* value);

/* Boxed: set copies with the type's copy function, set_static keeps the
 * caller's pointer, take takes over a copy the caller owns. */
void y_value_set_boxed(YValue* value, yconstpointer v_boxed);
void y_value_set_static_boxed(YValue* value, yconstpointer v_boxed);
void y_value_take_boxed(YValue* value, yconstpointer v_boxed);
ypointer y_value_get_boxed(const YValue* value);
ypointer y_value_dup_boxed(const YValue* value);

/* Parameter specs, objects and variants: set adds a reference, take takes
 * over the caller's reference, dup returns a new reference. A floating
 * variant is sunk by both set and take. */
void y_value_set_param(YValue* value, YParamSpec* param);
void y_value_take_param(YValue* value, YParamSpec* param);
YParamSpec* y_value_get_param(const YValue* value);
YParamSpec* y_value_dup_param(const YValue* value);

void y_value_set_object(YValue* value, ypointer v_object);
void y_value_take_object(YValue* value, ypointer v_object);
ypointer y_value_get_object(const YValue* value);
ypointer y_value_dup_object(const YValue* value);

void y_value_set_variant(YValue* value, YVariant* variant);
void y_value_take_variant(YValue* value, YVariant* variant);
YVariant* y_value_get_variant(const YValue* value);
YVariant* y_value_dup_variant(const YValue* value);

/* Reading and writing a value through a variable argument list, as the
 * property and signal functions do. collect reads one argument of the
 * value's type (promoted as C passes it) into the value: strings and boxed
 * values are copied and references added unless static_scope is set, in which
 * case strings and boxed values are kept as given. lcopy reads one pointer
 * and stores a copy (strings, boxed), a new reference (objects, parameter
 * specs, variants) or the plain value through it. Both return FALSE, with a
 * critical message, for a type that cannot be passed this way. */
yboolean y_value_collect(YValue* value, va_list* args, yboolean static_scope);
yboolean y_value_lcopy(const YValue* value, va_list* args);

Y_END_DECLS

#endif
