/* Timers (not written yet) */
#ifndef YEXA_YTIMER_H
#define YEXA_YTIMER_H
#include <yexa/ytypes.h>
#endif
