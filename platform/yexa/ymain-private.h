// The inside of event sources, shared by the main loop and the I/O
// channels (whose watches are descriptor sources with their own callback).
#pragma once

#include <yexa.h>

#include <atomic>
#include <poll.h>

// A source is polymorphic: each kind says when it is ready and how its
// callback is called. The context holds one reference to each attached
// source; the source's `context` is a plain back pointer.
struct _YSource {
  _YSource() = default;
  virtual ~_YSource() = default;
  _YSource(const _YSource&) = delete;
  _YSource& operator=(const _YSource&) = delete;

  // Before polling: true when the source is ready now; may lower
  // *timeout_ms (-1 means no limit).
  virtual bool prepare(int* timeout_ms) {
    (void)timeout_ms;
    return false;
  }
  // After polling, with `revents` filled in: true when ready.
  virtual bool check() { return false; }
  // Calls the callback; false removes the source.
  virtual bool dispatch(YSourceFunc callback, ypointer data) = 0;

  std::atomic<int> ref_count{1};
  int priority = Y_PRIORITY_DEFAULT;
  yuint id = 0;
  YMainContext* context = nullptr;
  std::atomic<bool> destroyed{false};
  bool in_dispatch = false;  // not dispatched again from a nested iteration

  YSourceFunc callback = nullptr;
  ypointer callback_data = nullptr;
  YDestroyNotify callback_notify = nullptr;

  // One descriptor to poll (-1: none), its events and what poll reported.
  int poll_fd = -1;
  short poll_events = 0;
  short revents = 0;
};

namespace yexa::internal {

inline short poll_events_from_condition(YIOCondition c) {
  short e = 0;
  if (c & Y_IO_IN) e |= POLLIN;
  if (c & Y_IO_PRI) e |= POLLPRI;
  if (c & Y_IO_OUT) e |= POLLOUT;
  return e;
}

inline YIOCondition condition_from_revents(short r) {
  int c = 0;
  if (r & POLLIN) c |= Y_IO_IN;
  if (r & POLLPRI) c |= Y_IO_PRI;
  if (r & POLLOUT) c |= Y_IO_OUT;
  if (r & POLLERR) c |= Y_IO_ERR;
  if (r & POLLHUP) c |= Y_IO_HUP;
  if (r & POLLNVAL) c |= Y_IO_NVAL;
  return static_cast<YIOCondition>(c);
}

// A source watching one descriptor; ready when poll reports one of the
// asked conditions or an error, hang-up or invalid descriptor.
struct FdSource : _YSource {
  FdSource(int fd, YIOCondition condition) {
    poll_fd = fd;
    poll_events = poll_events_from_condition(condition);
    wanted = condition;
  }
  bool check() override { return (revents & (poll_events | POLLERR | POLLHUP | POLLNVAL)) != 0; }
  // The conditions that hold, limited to the asked ones and the
  // always-reported ones.
  YIOCondition ready_condition() const {
    return static_cast<YIOCondition>(condition_from_revents(revents) &
                                     (wanted | Y_IO_ERR | Y_IO_HUP | Y_IO_NVAL));
  }
  bool dispatch(YSourceFunc cb, ypointer data) override;
  YIOCondition wanted;
};

}  // namespace yexa::internal
