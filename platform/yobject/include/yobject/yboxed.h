/* Boxed types: plain C structures with a copy and a free function,
 * registered below YBoxed. */
#ifndef YOBJECT_YBOXED_H
#define YOBJECT_YBOXED_H

#include <yobject/ytype.h>

Y_BEGIN_DECLS

typedef ypointer (*YBoxedCopyFunc)(ypointer boxed);
typedef void (*YBoxedFreeFunc)(ypointer boxed);

YType y_boxed_type_register_static(const ychar* name, YBoxedCopyFunc boxed_copy,
                                   YBoxedFreeFunc boxed_free);
/* Copy and release through the type's functions; NULL gives NULL. */
ypointer y_boxed_copy(YType boxed_type, yconstpointer src_boxed);
void y_boxed_free(YType boxed_type, ypointer boxed); /* accepts NULL */

/* The library's boxed types, registered at load. */
YType y_closure_get_type(void);      /* "YClosure": y_closure_ref / y_closure_unref */
YType y_value_get_type(void);        /* "YValue": y_value_dup / y_value_free */
YType y_strv_get_type(void);         /* "YStrv": y_strdupv / y_strfreev */
YType y_bytes_get_type(void);        /* "YBytes": y_bytes_ref / y_bytes_unref */
YType y_string_get_type(void);       /* "YString": copied text / y_string_free */
YType y_error_get_type(void);        /* "YError": y_error_copy / y_error_free */
YType y_variant_type_get_type(void); /* "YVariantType": y_variant_type_copy / y_variant_type_free */
#define Y_TYPE_CLOSURE (y_closure_get_type())
#define Y_TYPE_VALUE (y_value_get_type())
#define Y_TYPE_STRV (y_strv_get_type())
#define Y_TYPE_BYTES (y_bytes_get_type())
#define Y_TYPE_YSTRING (y_string_get_type())
#define Y_TYPE_ERROR (y_error_get_type())
#define Y_TYPE_VARIANT_TYPE (y_variant_type_get_type())

Y_END_DECLS

#endif
