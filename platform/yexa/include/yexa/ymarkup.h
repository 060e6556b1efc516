/* Markup parser (not written yet) */
#ifndef YEXA_YMARKUP_H
#define YEXA_YMARKUP_H
#include <yexa/ytypes.h>
#endif
