/* Parameter specs: the description of one object property (name, nick,
 * blurb, flags, value type, default and, for numbers, the range).
 *
 * A YParamSpec is reference counted and starts floating: the first owner
 * (usually y_object_class_install_property) sinks it. Each kind is its own
 * type below YParam (YParamInt, YParamString, ...).
 */
#ifndef YOBJECT_YPARAM_H
#define YOBJECT_YPARAM_H

#include <yobject/ytype.h>
#include <yobject/yvalue.h>

Y_BEGIN_DECLS

typedef enum {
  Y_PARAM_READABLE = 1 << 0,
  Y_PARAM_WRITABLE = 1 << 1,
  Y_PARAM_READWRITE = (Y_PARAM_READABLE | Y_PARAM_WRITABLE),
  Y_PARAM_CONSTRUCT = 1 << 2,      /* set at construction, to the default unless given */
  Y_PARAM_CONSTRUCT_ONLY = 1 << 3, /* settable at construction only */
  Y_PARAM_EXPLICIT_NOTIFY = 1 << 4 /* "notify" only by y_object_notify, not on every set */
} YParamFlags;

typedef struct _YParamSpecPrivate YParamSpecPrivate;

struct _YParamSpec {
  YTypeInstance y_type_instance;
  const ychar* name; /* letters, digits and '-', '_' turned into '-' */
  YParamFlags flags;
  YType value_type;
  YType owner_type; /* the class that installed it */
  yuint param_id;   /* the id given at installation */
  /*< private >*/
  YParamSpecPrivate* priv;
};

#define Y_IS_PARAM_SPEC(pspec) (Y_TYPE_CHECK_INSTANCE_TYPE((pspec), Y_TYPE_PARAM))
#define Y_PARAM_SPEC(pspec) (Y_TYPE_CHECK_INSTANCE_CAST((pspec), Y_TYPE_PARAM, YParamSpec))
#define Y_PARAM_SPEC_TYPE(pspec) (Y_TYPE_FROM_INSTANCE(pspec))
#define Y_PARAM_SPEC_VALUE_TYPE(pspec) (Y_PARAM_SPEC(pspec)->value_type)

/* The YParamSpec types, registered below YParam at load. */
YType y_param_spec_boolean_get_type(void);
YType y_param_spec_char_get_type(void);
YType y_param_spec_uchar_get_type(void);
YType y_param_spec_int_get_type(void);
YType y_param_spec_uint_get_type(void);
YType y_param_spec_long_get_type(void);
YType y_param_spec_ulong_get_type(void);
YType y_param_spec_int64_get_type(void);
YType y_param_spec_uint64_get_type(void);
YType y_param_spec_enum_get_type(void);
YType y_param_spec_flags_get_type(void);
YType y_param_spec_float_get_type(void);
YType y_param_spec_double_get_type(void);
YType y_param_spec_string_get_type(void);
YType y_param_spec_param_get_type(void);
YType y_param_spec_boxed_get_type(void);
YType y_param_spec_pointer_get_type(void);
YType y_param_spec_object_get_type(void);
YType y_param_spec_variant_get_type(void);
#define Y_TYPE_PARAM_BOOLEAN (y_param_spec_boolean_get_type())
#define Y_TYPE_PARAM_CHAR (y_param_spec_char_get_type())
#define Y_TYPE_PARAM_UCHAR (y_param_spec_uchar_get_type())
#define Y_TYPE_PARAM_INT (y_param_spec_int_get_type())
#define Y_TYPE_PARAM_UINT (y_param_spec_uint_get_type())
#define Y_TYPE_PARAM_LONG (y_param_spec_long_get_type())
#define Y_TYPE_PARAM_ULONG (y_param_spec_ulong_get_type())
#define Y_TYPE_PARAM_INT64 (y_param_spec_int64_get_type())
#define Y_TYPE_PARAM_UINT64 (y_param_spec_uint64_get_type())
#define Y_TYPE_PARAM_ENUM (y_param_spec_enum_get_type())
#define Y_TYPE_PARAM_FLAGS (y_param_spec_flags_get_type())
#define Y_TYPE_PARAM_FLOAT (y_param_spec_float_get_type())
#define Y_TYPE_PARAM_DOUBLE (y_param_spec_double_get_type())
#define Y_TYPE_PARAM_STRING (y_param_spec_string_get_type())
#define Y_TYPE_PARAM_PARAM (y_param_spec_param_get_type())
#define Y_TYPE_PARAM_BOXED (y_param_spec_boxed_get_type())
#define Y_TYPE_PARAM_POINTER (y_param_spec_pointer_get_type())
#define Y_TYPE_PARAM_OBJECT (y_param_spec_object_get_type())
#define Y_TYPE_PARAM_VARIANT (y_param_spec_variant_get_type())

/* Constructors. nick and blurb may be NULL; a bad name or a default outside
 * the range gives NULL with a critical message. */
YParamSpec* y_param_spec_boolean(const ychar* name, const ychar* nick, const ychar* blurb,
                                 yboolean default_value, YParamFlags flags);
YParamSpec* y_param_spec_char(const ychar* name, const ychar* nick, const ychar* blurb,
                              yint8 minimum, yint8 maximum, yint8 default_value, YParamFlags flags);
YParamSpec* y_param_spec_uchar(const ychar* name, const ychar* nick, const ychar* blurb,
                               yuint8 minimum, yuint8 maximum, yuint8 default_value,
                               YParamFlags flags);
YParamSpec* y_param_spec_int(const ychar* name, const ychar* nick, const ychar* blurb, yint minimum,
                             yint maximum, yint default_value, YParamFlags flags);
YParamSpec* y_param_spec_uint(const ychar* name, const ychar* nick, const ychar* blurb,
                              yuint minimum, yuint maximum, yuint default_value, YParamFlags flags);
YParamSpec* y_param_spec_long(const ychar* name, const ychar* nick, const ychar* blurb,
                              ylong minimum, ylong maximum, ylong default_value, YParamFlags flags);
YParamSpec* y_param_spec_ulong(const ychar* name, const ychar* nick, const ychar* blurb,
                               yulong minimum, yulong maximum, yulong default_value,
                               YParamFlags flags);
YParamSpec* y_param_spec_int64(const ychar* name, const ychar* nick, const ychar* blurb,
                               yint64 minimum, yint64 maximum, yint64 default_value,
                               YParamFlags flags);
YParamSpec* y_param_spec_uint64(const ychar* name, const ychar* nick, const ychar* blurb,
                                yuint64 minimum, yuint64 maximum, yuint64 default_value,
                                YParamFlags flags);
YParamSpec* y_param_spec_enum(const ychar* name, const ychar* nick, const ychar* blurb,
                              YType enum_type, yint default_value, YParamFlags flags);
YParamSpec* y_param_spec_flags(const ychar* name, const ychar* nick, const ychar* blurb,
                               YType flags_type, yuint default_value, YParamFlags flags);
YParamSpec* y_param_spec_float(const ychar* name, const ychar* nick, const ychar* blurb,
                               yfloat minimum, yfloat maximum, yfloat default_value,
                               YParamFlags flags);
YParamSpec* y_param_spec_double(const ychar* name, const ychar* nick, const ychar* blurb,
                                ydouble minimum, ydouble maximum, ydouble default_value,
                                YParamFlags flags);
YParamSpec* y_param_spec_string(const ychar* name, const ychar* nick, const ychar* blurb,
                                const ychar* default_value, YParamFlags flags);
YParamSpec* y_param_spec_param(const ychar* name, const ychar* nick, const ychar* blurb,
                               YType param_type, YParamFlags flags);
YParamSpec* y_param_spec_boxed(const ychar* name, const ychar* nick, const ychar* blurb,
                               YType boxed_type, YParamFlags flags);
YParamSpec* y_param_spec_pointer(const ychar* name, const ychar* nick, const ychar* blurb,
                                 YParamFlags flags);
YParamSpec* y_param_spec_object(const ychar* name, const ychar* nick, const ychar* blurb,
                                YType object_type, YParamFlags flags);
/* type_string: the variant type string the values must have ("*" for any);
 * default_value may be NULL (then the default is NULL) and is sunk. */
YParamSpec* y_param_spec_variant(const ychar* name, const ychar* nick, const ychar* blurb,
                                 const ychar* type_string, YVariant* default_value,
                                 YParamFlags flags);

YParamSpec* y_param_spec_ref(YParamSpec* pspec);
void y_param_spec_unref(YParamSpec* pspec); /* accepts NULL */
YParamSpec* y_param_spec_ref_sink(YParamSpec* pspec);
void y_param_spec_sink(YParamSpec* pspec);
yboolean y_param_spec_is_floating(YParamSpec* pspec);

const ychar* y_param_spec_get_name(YParamSpec* pspec);
const ychar* y_param_spec_get_nick(YParamSpec* pspec);  /* the name when no nick was given */
const ychar* y_param_spec_get_blurb(YParamSpec* pspec); /* may be NULL */
const YValue* y_param_spec_get_default_value(YParamSpec* pspec);

/* Sets value (initialised to the YParamSpec's value type) to the default. */
void y_param_value_set_default(YParamSpec* pspec, YValue* value);
/* Brings value into the YParamSpec's range (numbers clamped, enum values outside
 * the enum replaced by the default, variants of the wrong type replaced by
 * the default); returns whether it had to change it. */
yboolean y_param_value_validate(YParamSpec* pspec, YValue* value);
/* Whether the name is valid: a letter, then letters, digits, '-' and '_'. */
yboolean y_param_spec_is_valid_name(const ychar* name);

Y_END_DECLS

#endif
