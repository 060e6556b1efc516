/* Resource bundles (not written yet) */
#ifndef YIO_YRESOURCE_H
#define YIO_YRESOURCE_H
#include <yexa.h>
#endif
