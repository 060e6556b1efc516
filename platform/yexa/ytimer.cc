// Timers and clocks.
#define Y_LOG_DOMAIN "Yexa"
#include <yexa.h>

#include <cerrno>
#include <ctime>

// Keeps stopwatch timers on the monotonic clock, beside plain clock readers and a sleep. A timer's
// total is the microseconds banked in `counted` plus, while it is active, the time since `start`.
// Stopping banks the open span, continuing opens a new one, and starting discards what was banked.
struct _YTimer {
  yint64 start;    // monotonic time when counting (re)started
  yint64 counted;  // microseconds counted before `start`
  bool active;
};

extern "C" {

yint64 y_get_monotonic_time(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<yint64>(ts.tv_sec) * Y_USEC_PER_SEC + ts.tv_nsec / 1000;
}

yint64 y_get_real_time(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<yint64>(ts.tv_sec) * Y_USEC_PER_SEC + ts.tv_nsec / 1000;
}

void y_usleep(yulong microseconds) {
  struct timespec req = {static_cast<time_t>(microseconds / Y_USEC_PER_SEC),
                         static_cast<long>(microseconds % Y_USEC_PER_SEC) * 1000};
  // nanosleep writes the unslept remainder back into req, so a signal resumes the sleep instead of
  // restarting it.
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

YTimer* y_timer_new(void) {
  YTimer* t = y_new(YTimer, 1);
  t->counted = 0;
  t->start = y_get_monotonic_time();
  t->active = true;
  return t;
}

void y_timer_destroy(YTimer* timer) {
  y_free(timer);
}

void y_timer_start(YTimer* timer) {
  y_return_if_fail(timer != nullptr);
  timer->counted = 0;
  timer->start = y_get_monotonic_time();
  timer->active = true;
}

void y_timer_stop(YTimer* timer) {
  y_return_if_fail(timer != nullptr);
  // A second stop would otherwise bank the same span again.
  if (!timer->active) return;
  timer->counted += y_get_monotonic_time() - timer->start;
  timer->active = false;
}

void y_timer_continue(YTimer* timer) {
  y_return_if_fail(timer != nullptr);
  if (timer->active) return;
  timer->start = y_get_monotonic_time();
  timer->active = true;
}

void y_timer_reset(YTimer* timer) {
  y_return_if_fail(timer != nullptr);
  timer->counted = 0;
  // `active` is left alone: a running timer counts on from zero, a stopped one stays at zero until
  // continued.
  timer->start = y_get_monotonic_time();
}

ydouble y_timer_elapsed(YTimer* timer, yulong* microseconds) {
  y_return_val_if_fail(timer != nullptr, 0.0);
  yint64 total = timer->counted + (timer->active ? y_get_monotonic_time() - timer->start : 0);
  if (total < 0) total = 0;
  // Only the part below a second goes here; the return value holds the whole: 2500000 gives 500000
  // and 2.5.
  if (microseconds) *microseconds = static_cast<yulong>(total % Y_USEC_PER_SEC);
  return static_cast<ydouble>(total) / Y_USEC_PER_SEC;
}

yboolean y_timer_is_active(YTimer* timer) {
  y_return_val_if_fail(timer != nullptr, FALSE);
  return timer->active;
}

}  // extern "C"
