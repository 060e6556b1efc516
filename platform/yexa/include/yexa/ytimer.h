/* Timers and clocks. */
#ifndef YEXA_YTIMER_H
#define YEXA_YTIMER_H

#include <yexa/ytypes.h>

Y_BEGIN_DECLS

#define Y_USEC_PER_SEC 1000000

typedef struct _YTimer YTimer;

/* A running timer on the monotonic clock. */
YTimer* y_timer_new(void);
void y_timer_destroy(YTimer* timer); /* accepts NULL */
/* Starts from zero (also when running). */
void y_timer_start(YTimer* timer);
void y_timer_stop(YTimer* timer);
/* Resumes a stopped timer, keeping the time already counted. */
void y_timer_continue(YTimer* timer);
/* Zero elapsed time; a running timer keeps running. */
void y_timer_reset(YTimer* timer);
/* Seconds counted (up to now when running, to the stop otherwise);
 * microseconds (may be NULL) gets the fractional part in microseconds. */
ydouble y_timer_elapsed(YTimer* timer, yulong* microseconds);
yboolean y_timer_is_active(YTimer* timer);

/* Microseconds on the monotonic clock and since the epoch. */
yint64 y_get_monotonic_time(void);
yint64 y_get_real_time(void);
void y_usleep(yulong microseconds);

Y_END_DECLS

#endif
