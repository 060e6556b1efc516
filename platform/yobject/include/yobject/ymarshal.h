/* The standard marshallers of the platform, for the most common signal
 * signatures (RETURN__PARAMETERS, named as yexa-genmarshal names them), each
 * with its variable-argument-list form (name ending in "v"). */
#ifndef YOBJECT_YMARSHAL_H
#define YOBJECT_YMARSHAL_H

#include <yobject/yclosure.h>

/* Declares functions that hand a signal's arguments to a closure, in pairs stamped out by one
   macro. The plain form reads them from an array of YValues, while the "v" form takes the instance
   separately and pulls the rest from a va_list, guided by param_types. */
Y_BEGIN_DECLS

#define Y_CCLOSURE_MARSHAL_DECLARE(name)                                                        \
  void y_cclosure_marshal_##name(YClosure* closure, YValue* return_value, yuint n_param_values, \
                                 const YValue* param_values, ypointer invocation_hint,          \
                                 ypointer marshal_data);                                        \
  void y_cclosure_marshal_##name##v(YClosure* closure, YValue* return_value, ypointer instance, \
                                    va_list args, ypointer marshal_data, int n_params,          \
                                    YType* param_types)

Y_CCLOSURE_MARSHAL_DECLARE(VOID__VOID);
/* The name is pasted as it stands, so this line declares y_cclosure_marshal_VOID__BOOLEAN and
   y_cclosure_marshal_VOID__BOOLEANv. */
Y_CCLOSURE_MARSHAL_DECLARE(VOID__BOOLEAN);
Y_CCLOSURE_MARSHAL_DECLARE(VOID__CHAR);
Y_CCLOSURE_MARSHAL_DECLARE(VOID__UCHAR);
Y_CCLOSURE_MARSHAL_DECLARE(VOID__INT);
Y_CCLOSURE_MARSHAL_DECLARE(VOID__UINT);
Y_CCLOSURE_MARSHAL_DECLARE(VOID__LONG);
Y_CCLOSURE_MARSHAL_DECLARE(VOID__ULONG);
Y_CCLOSURE_MARSHAL_DECLARE(VOID__ENUM);
Y_CCLOSURE_MARSHAL_DECLARE(VOID__FLAGS);
Y_CCLOSURE_MARSHAL_DECLARE(VOID__FLOAT);
Y_CCLOSURE_MARSHAL_DECLARE(VOID__DOUBLE);
Y_CCLOSURE_MARSHAL_DECLARE(VOID__STRING);
Y_CCLOSURE_MARSHAL_DECLARE(VOID__PARAM);
Y_CCLOSURE_MARSHAL_DECLARE(VOID__BOXED);
Y_CCLOSURE_MARSHAL_DECLARE(VOID__POINTER);
Y_CCLOSURE_MARSHAL_DECLARE(VOID__OBJECT);
Y_CCLOSURE_MARSHAL_DECLARE(VOID__VARIANT);
Y_CCLOSURE_MARSHAL_DECLARE(VOID__UINT_POINTER);
/* Spelled BOOL here but BOOLEAN as a parameter above; pasting keeps the difference, so callers
   must write y_cclosure_marshal_BOOL__FLAGS. */
Y_CCLOSURE_MARSHAL_DECLARE(BOOL__FLAGS);
Y_CCLOSURE_MARSHAL_DECLARE(STRING__OBJECT_POINTER);
Y_CCLOSURE_MARSHAL_DECLARE(BOOL__BOXED_BOXED);

/* The declaring macro is not undefined, so it stays visible to every includer. */
Y_END_DECLS

#endif
