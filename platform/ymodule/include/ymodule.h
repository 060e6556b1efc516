/* The Yexa module loader, libymodule-2.0 (not written yet). */
#ifndef YMODULE_H
#define YMODULE_H
#include <yexa.h>
#endif
