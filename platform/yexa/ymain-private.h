// The inside of event sources, shared by the main loop and the I/O
// channels (whose watches are descriptor sources with their own callback).
#pragma once

#include <yexa.h>

#include <atomic>
#include <poll.h>

#include "yrefcount-private.h"

// A source's kind says when it is ready and how its callback is called
// (a table of functions rather than virtual methods, so that the library
// stays plain to link from C). The context holds one reference to each
// attached source; the source's `context` is a plain back pointer.
namespace yexa::internal {

struct SourceKind {
  // Before polling: true when the source is ready now; may lower
  // *timeout_ms (-1 means no limit). NULL: never ready before polling.
  bool (*prepare)(YSource* source, int* timeout_ms);
  // After polling, with `revents` filled in: true when ready.
  bool (*check)(YSource* source);
  // Calls the callback; false removes the source.
  bool (*dispatch)(YSource* source, YSourceFunc callback, ypointer data);
  // Releases what the kind holds (may be NULL).
  void (*finalize)(YSource* source);
};

}  // namespace yexa::internal

struct _YSource {
  const yexa::internal::SourceKind* kind = nullptr;
  y::RefCount ref_count;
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

  // Timeouts.
  yint64 interval_us = 0;
  yint64 expiry_us = 0;
  // Child watches.
  YPid pid = 0;
  bool child_checked = false;
  bool child_exited = false;
  unsigned child_generation = 0;
  yint wait_status = 0;
  // Descriptor and channel watches.
  YIOCondition wanted = static_cast<YIOCondition>(0);
  YIOChannel* channel = nullptr;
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

// Descriptor watches: ready when poll reports one of the asked conditions
// or an error, hang-up or invalid descriptor.
YSource* fd_source_new(const SourceKind* kind, int fd, YIOCondition condition);
bool fd_source_check(YSource* source);
// The conditions that hold, limited to the asked ones and the
// always-reported ones.
YIOCondition fd_source_ready_condition(YSource* source);

}  // namespace yexa::internal
