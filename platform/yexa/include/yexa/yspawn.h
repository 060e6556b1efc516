/* Starting processes (not written yet) */
#ifndef YEXA_YSPAWN_H
#define YEXA_YSPAWN_H
#include <yexa/ytypes.h>
#endif
