/* Variant type strings (not written yet) */
#ifndef YEXA_YVARIANTTYPE_H
#define YEXA_YVARIANTTYPE_H
#include <yexa/ytypes.h>
#endif
