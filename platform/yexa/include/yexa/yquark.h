/* Quarks: small integers standing for strings, used as error domains. */
#ifndef YEXA_YQUARK_H
#define YEXA_YQUARK_H

#include <yexa/ytypes.h>

Y_BEGIN_DECLS

typedef yuint32 YQuark;

/* 0 stands for no string. The same text always gives the same quark. The
 * static form keeps the pointer it is given instead of a copy: the text must
 * live as long as the process (a literal). */
YQuark y_quark_from_string(const ychar* string);
YQuark y_quark_from_static_string(const ychar* string);
YQuark y_quark_try_string(const ychar* string);
const ychar* y_quark_to_string(YQuark quark);

Y_END_DECLS

#endif
