/* Loadable I/O modules (not written yet) */
#ifndef YIO_YIOMODULE_H
#define YIO_YIOMODULE_H
#include <yexa.h>
#endif
