/* Enumeration and flags types: named integer values, registered below
 * YEnum and YFlags. */
#ifndef YOBJECT_YENUMS_H
#define YOBJECT_YENUMS_H

#include <yobject/ytype.h>

Y_BEGIN_DECLS

typedef struct _YEnumValue {
  yint value;
  const ychar* value_name;
  const ychar* value_nick;
} YEnumValue;

typedef struct _YFlagsValue {
  yuint value;
  const ychar* value_name;
  const ychar* value_nick;
} YFlagsValue;

typedef struct _YEnumClass {
  YTypeClass y_type_class;
  yint minimum;
  yint maximum;
  yuint n_values;
  YEnumValue* values;
} YEnumClass;

typedef struct _YFlagsClass {
  YTypeClass y_type_class;
  yuint mask;
  yuint n_values;
  YFlagsValue* values;
} YFlagsClass;

#define Y_TYPE_IS_ENUM(type) (y_type_fundamental(type) == Y_TYPE_ENUM)
#define Y_TYPE_IS_FLAGS(type) (y_type_fundamental(type) == Y_TYPE_FLAGS)
#define Y_ENUM_CLASS(klass) (Y_TYPE_CHECK_CLASS_CAST((klass), Y_TYPE_ENUM, YEnumClass))
#define Y_FLAGS_CLASS(klass) (Y_TYPE_CHECK_CLASS_CAST((klass), Y_TYPE_FLAGS, YFlagsClass))

/* values: an array ended by an entry with a NULL name; it must stay valid
 * for the life of the process. */
YType y_enum_register_static(const ychar* name, const YEnumValue* const_static_values);
YType y_flags_register_static(const ychar* name, const YFlagsValue* const_static_values);

YEnumValue* y_enum_get_value(YEnumClass* enum_class, yint value);
YEnumValue* y_enum_get_value_by_name(YEnumClass* enum_class, const ychar* name);
YEnumValue* y_enum_get_value_by_nick(YEnumClass* enum_class, const ychar* nick);
/* The first value whose bits are all set in value (a zero value only for 0). */
YFlagsValue* y_flags_get_first_value(YFlagsClass* flags_class, yuint value);
YFlagsValue* y_flags_get_value_by_name(YFlagsClass* flags_class, const ychar* name);
YFlagsValue* y_flags_get_value_by_nick(YFlagsClass* flags_class, const ychar* nick);

Y_END_DECLS

#endif
