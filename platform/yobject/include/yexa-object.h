/* The Yexa type and object library, libyobject-2.0 (not written yet). */
#ifndef YEXA_OBJECT_H
#define YEXA_OBJECT_H
#include <yexa.h>
#endif
