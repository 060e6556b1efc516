/* Variant values: serialised form and text notation (not written yet) */
#ifndef YEXA_YVARIANT_H
#define YEXA_YVARIANT_H
#include <yexa/ytypes.h>
#endif
