/* Lexical scanner (not written yet) */
#ifndef YEXA_YSCANNER_H
#define YEXA_YSCANNER_H
#include <yexa/ytypes.h>
#endif
