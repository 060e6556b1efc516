// The main loop: contexts that poll their sources' descriptors and dispatch
// the ready sources of the most urgent priority.
#define Y_LOG_DOMAIN "Yexa"
#include "ymain-private.h"
#include "yrefcount-private.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using yexa::internal::fd_source_check;
using yexa::internal::fd_source_new;
using yexa::internal::fd_source_ready_condition;
using yexa::internal::SourceKind;

// Runs event loops: each pass asks the attached sources whether they are ready, polls their
// descriptors, and calls back the ready ones of the lowest priority number. context_iterate does
// that work for the public iteration, pending and loop-run calls, and reaches timeouts, idles,
// child watches and descriptor watches through their SourceKind tables. Attaching gives a source
// an id and a context reference; destroying it takes both back and runs its notify once. The list
// and id map change only under `mutex`, which is released before polling and callbacks, while
// `iterate` stays held for the whole pass. Wake-ups go through an eventfd, child exits through a
// SIGCHLD pipe shared by the contexts.
struct _YMainContext {
  y::RefCount ref_count;
  std::recursive_mutex mutex;     // guards the source list and the id map
  std::recursive_mutex iterate;   // one iteration at a time (nesting allowed)
  std::vector<YSource*> sources;  // attach order; one reference each
  // Holds no reference of its own: an entry is valid only while the same source is in `sources`,
  // so both must change together under mutex.
  std::map<yuint, YSource*> by_id;
  // Made by the first iteration: a program that attaches sources but never
  // runs the loop (a one-shot settings read) needs no descriptor. A wake-up
  // before then is kept in wake_pending, both guarded by mutex.
  std::atomic<int> wake_fd{-1};
  bool wake_pending = false;
};

// Owns one reference to its context. `running` is atomic because a quit may come from another
// thread while the loop is blocked in poll.
struct _YMainLoop {
  y::RefCount ref_count;
  YMainContext* context;
  std::atomic<bool> running;
};

namespace {

std::atomic<yuint> next_source_id{1};

// Skips 0 when the counter wraps, since 0 is what the attach and add functions return on failure.
yuint allocate_id() {
  yuint id;
  do id = next_source_id.fetch_add(1);
  while (id == 0);
  return id;
}

// Child exits: the SIGCHLD handler bumps a generation counter and writes a
// byte to a self-pipe that every context with a child watch polls, so a
// blocked poll wakes up and the watches try waitpid for their own pid.
std::atomic<unsigned> sigchld_generation{0};
int sigchld_pipe[2] = {-1, -1};
std::once_flag sigchld_once;

// Runs in signal context, so it keeps to atomics and write, and restores errno for the code it
// interrupted. The generation is bumped before the byte is written, so whoever sees the byte also
// finds a new generation to act on.
void sigchld_handler(int) {
  int saved = errno;
  sigchld_generation.fetch_add(1);
  if (sigchld_pipe[1] >= 0) {
    char b = 'c';
    ssize_t r = write(sigchld_pipe[1], &b, 1);  // a full pipe already wakes the reader
    (void)r;
  }
  errno = saved;
}

// Both pipe ends are non-blocking: the handler must not hang on a full pipe, and drain_fd relies
// on the failing read to end its loop.
void install_sigchld_handler() {
  std::call_once(sigchld_once, [] {
    if (pipe2(sigchld_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
      y_error("Creating the child-exit pipe failed: %s", y_strerror(errno));
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = sigchld_handler;
    sigemptyset(&sa.sa_mask);
    // SA_NOCLDSTOP leaves out children that merely stop. SA_RESTART spares unrelated system calls
    // an EINTR, though poll still returns early with it.
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &sa, nullptr);
  });
}

// Every live context, so that the one that drains the child-exit pipe can
// wake the others (their child watches may be waiting in poll too).
std::mutex contexts_mutex;
// Allocated once and not destroyed at exit, so contexts used during static destruction still find
// a valid list.
std::vector<YMainContext*>& live_contexts() {
  static auto* list = new std::vector<YMainContext*>;
  return *list;
}

// Takes contexts_mutex and then, inside the wake-up, possibly a context's own mutex. Code that
// already holds a context's mutex must not take contexts_mutex, or the two orders could deadlock.
void wake_other_contexts(YMainContext* self) {
  std::lock_guard<std::mutex> lock(contexts_mutex);
  for (YMainContext* c : live_contexts())
    if (c != self) y_main_context_wakeup(c);
}

// Needs a non-blocking descriptor, as the loop ends on the read that finds nothing. The buffer
// also has to hold at least the 8 bytes an eventfd read demands.
void drain_fd(int fd) {
  char buf[256];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

bool timeout_prepare(YSource* s, int* timeout_ms) {
  yint64 now = y_get_monotonic_time();
  if (now >= s->expiry_us) return true;
  // Rounds up to whole milliseconds: 1500 us left gives (1500 + 999) / 1000 = 2 ms. Rounding down
  // would wake the poll before the expiry and make the loop spin through the last fraction.
  yint64 ms = (s->expiry_us - now + 999) / 1000;
  // A wait too long for poll's int is cut short; the poll then ends early, the check finds nothing
  // due, and the next pass computes the rest.
  int t = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
  // Only ever lowers the limit, so the nearest expiry among the sources decides; a negative value
  // means no one has set one yet.
  if (*timeout_ms < 0 || t < *timeout_ms) *timeout_ms = t;
  return false;
}

bool timeout_check(YSource* s) {
  return y_get_monotonic_time() >= s->expiry_us;
}

bool timeout_dispatch(YSource* s, YSourceFunc cb, ypointer data) {
  if (!cb) return false;
  bool again = cb(data);
  // The next expiry counts from the end of the callback, so missed periods are not made up. With a
  // 100 ms interval, a callback that starts at 100 and takes 30 ms is next due at 230.
  s->expiry_us = y_get_monotonic_time() + s->interval_us;
  return again;
}

const SourceKind timeout_kind = {timeout_prepare, timeout_check, timeout_dispatch, nullptr};

YSource* timeout_source_new(yint64 interval_us) {
  auto* s = new _YSource;
  s->kind = &timeout_kind;
  s->interval_us = interval_us;
  s->expiry_us = y_get_monotonic_time() + interval_us;
  return s;
}

bool idle_prepare(YSource*, int* timeout_ms) {
  *timeout_ms = 0;
  return true;
}

bool idle_check(YSource*) {
  return true;
}

bool idle_dispatch(YSource*, YSourceFunc cb, ypointer data) {
  return cb ? cb(data) : false;
}

const SourceKind idle_kind = {idle_prepare, idle_check, idle_dispatch, nullptr};

// Tries waitpid whenever a SIGCHLD has come since the last try (and on the
// first try, for a child that ended before the watch existed).
bool child_poll(YSource* s) {
  if (s->child_exited) return true;
  // Read before waitpid: a child that exits after this load bumps the generation past the stored
  // value, so the next call tries again. Loading it afterwards could record that exit as already
  // handled.
  unsigned gen = sigchld_generation.load();
  if (s->child_checked && gen == s->child_generation) return false;
  s->child_checked = true;
  s->child_generation = gen;
  int status = 0;
  pid_t r;
  do r = waitpid(s->pid, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  // With WNOHANG a result of 0 means the child is still running, and the source stays unready
  // until the generation changes.
  if (r == s->pid) {
    s->child_exited = true;
    s->wait_status = status;
  } else if (r < 0) {
    // A failed wait, for instance because other code already reaped the child, counts as an exit
    // with status -1; otherwise the callback would never come.
    y_warning("waitpid(pid:%d) failed: %s", static_cast<int>(s->pid), y_strerror(errno));
    s->child_exited = true;
    s->wait_status = -1;
  }
  return s->child_exited;
}

bool child_prepare(YSource* s, int*) {
  return child_poll(s);
}

// The callback was stored as a YSourceFunc but has the child-watch signature, so it is cast back
// before the call. Returning false removes the source: a child exits only once.
bool child_dispatch(YSource* s, YSourceFunc cb, ypointer data) {
  if (cb)
    reinterpret_cast<YChildWatchFunc>(reinterpret_cast<void (*)(void)>(cb))(s->pid, s->wait_status,
                                                                            data);
  return false;
}

const SourceKind child_kind = {child_prepare, child_poll, child_dispatch, nullptr};

bool unix_fd_dispatch(YSource* s, YSourceFunc cb, ypointer data) {
  if (!cb) return false;
  auto f = reinterpret_cast<YUnixFDSourceFunc>(reinterpret_cast<void (*)(void)>(cb));
  return f(s->poll_fd, fd_source_ready_condition(s), data);
}

const SourceKind unix_fd_kind = {nullptr, fd_source_check, unix_fd_dispatch, nullptr};

YMainContext* context_or_default(YMainContext* ctx) {
  return ctx ? ctx : y_main_context_default();
}

void source_set_callback(YSource* s, YSourceFunc f, ypointer data, YDestroyNotify notify) {
  s->callback = f;
  s->callback_data = data;
  s->callback_notify = notify;
}

// Takes over the creator's reference: attaching adds the context's own, then the first is dropped,
// leaving the context as the sole owner.
yuint add_to_default(YSource* s, yint priority, YSourceFunc f, ypointer data,
                     YDestroyNotify notify) {
  s->priority = priority;
  source_set_callback(s, f, data, notify);
  yuint id = y_source_attach(s, nullptr);
  y_source_unref(s);
  return id;
}

// Clears the fields before calling out, so the notify runs at most once even though both destroy
// and the last unref come here, or if the notify itself destroys the source.
void call_notify(YSource* s) {
  YDestroyNotify notify = s->callback_notify;
  ypointer data = s->callback_data;
  s->callback_notify = nullptr;
  s->callback = nullptr;
  if (notify) notify(data);
}

// Detaches the source from ctx (mutex held by the caller); returns whether
// it was attached there. The caller drops the context's reference.
bool detach_locked(YMainContext* ctx, YSource* s) {
  auto it = std::find(ctx->sources.begin(), ctx->sources.end(), s);
  if (it == ctx->sources.end()) return false;
  ctx->sources.erase(it);
  ctx->by_id.erase(s->id);
  return true;
}

// One entry of a pass, holding a reference to its source; `ready` is set by prepare or, failing
// that, by check.
struct Ready {
  YSource* source;
  bool ready;
};

void wake_fd_write(int fd) {
  uint64_t one = 1;
  ssize_t r = write(fd, &one, sizeof one);
  (void)r;  // a saturated counter still wakes the poll
}

// The caller holds ctx->mutex.
void wake_fd_make(YMainContext* ctx) {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) y_error("Creating a main context's wake-up descriptor failed: %s", y_strerror(errno));
  // Replays a wake-up requested before the descriptor existed, so that the first poll returns at
  // once instead of losing it.
  if (ctx->wake_pending) wake_fd_write(fd);
  ctx->wake_pending = false;
  // Published last, as y_main_context_wakeup reads it without the mutex and writes to it as soon
  // as it is not negative.
  ctx->wake_fd.store(fd, std::memory_order_release);
}

// One pass of prepare, poll and check; dispatches the ready sources of
// the most urgent priority when `dispatch` is set. Returns whether a
// source was ready.
bool context_iterate(YMainContext* ctx, bool may_block, bool dispatch) {
  std::lock_guard<std::recursive_mutex> iterating(ctx->iterate);
  std::vector<Ready> list;
  int timeout = -1;
  int best = INT_MAX;
  {
    std::lock_guard<std::recursive_mutex> lock(ctx->mutex);
    if (ctx->wake_fd < 0) wake_fd_make(ctx);
    for (YSource* s : ctx->sources) {
      // A source whose callback is running is left out, so a nested iteration started from that
      // callback cannot enter it again.
      if (s->destroyed || s->in_dispatch) continue;
      // The reference keeps the source alive once the mutex is released, even if a callback or
      // another thread destroys it meanwhile.
      y_source_ref(s);
      // Cleared each pass because a source left out of the poll would otherwise be checked against
      // old results.
      s->revents = 0;
      bool ready = s->kind->prepare && s->kind->prepare(s, &timeout);
      if (ready) best = std::min(best, s->priority);
      list.push_back({s, ready});
    }
  }

  // Poll the descriptors of the sources that could still win: when one is
  // ready, only those of equal or more urgent priority, without waiting.
  std::vector<pollfd> fds;
  std::vector<YSource*> polled;
  // The wake-up descriptor takes slot 0, so polled[i] matches fds[i + 1] below.
  fds.push_back({ctx->wake_fd, POLLIN, 0});
  bool any_child_pipe = false;
  for (const Ready& r : list) {
    // Suppose a source of priority 5 is ready from prepare. One of priority 10 is not polled,
    // while one of priority 0 is; if that has input, best becomes 0 and the source of priority 5
    // waits for a later pass.
    if (r.source->poll_fd < 0 || r.source->priority > best) continue;
    fds.push_back({r.source->poll_fd, r.source->poll_events, 0});
    polled.push_back(r.source);
    if (r.source->poll_fd == sigchld_pipe[0]) any_child_pipe = true;
  }
  if (best != INT_MAX || !may_block) timeout = 0;
  int n = poll(fds.data(), fds.size(), timeout);
  // An interrupted poll is no error: the checks below still run, and a child exit may be what
  // interrupted it.
  if (n < 0 && errno != EINTR && errno != EAGAIN)
    y_warning("poll(2) failed: %s", y_strerror(errno));
  if (n > 0) {
    if (fds[0].revents) drain_fd(ctx->wake_fd);
    bool child_pipe_ready = false;
    for (size_t i = 0; i < polled.size(); ++i) {
      polled[i]->revents = fds[i + 1].revents;
      if (any_child_pipe && fds[i + 1].fd == sigchld_pipe[0] && fds[i + 1].revents)
        child_pipe_ready = true;
    }
    if (child_pipe_ready) {
      // The byte is gone for every context sharing the pipe, so the others are woken to try their
      // own children. This context's watches are tried by the checks that follow.
      drain_fd(sigchld_pipe[0]);
      wake_other_contexts(ctx);
    }
  }

  best = INT_MAX;
  for (Ready& r : list) {
    // Runs for unpolled sources and after a timed-out poll too, since timeouts and child watches
    // decide by clock and generation rather than by revents.
    if (!r.ready && !r.source->destroyed) r.ready = r.source->kind->check(r.source);
    if (r.ready && !r.source->destroyed) best = std::min(best, r.source->priority);
  }
  bool any = best != INT_MAX;
  if (dispatch && any) {
    for (Ready& r : list) {
      YSource* s = r.source;
      // `destroyed` is tested again here because an earlier callback in this same pass may have
      // removed a later source.
      if (!r.ready || s->priority != best || s->destroyed) continue;
      // Callbacks run without ctx->mutex, so they may attach, remove or iterate; only `iterate` is
      // held, and it is recursive for the same thread.
      s->in_dispatch = true;
      bool keep = s->kind->dispatch(s, s->callback, s->callback_data);
      s->in_dispatch = false;
      if (!keep) y_source_destroy(s);
    }
  }
  // Dropped only now, so a source destroyed during the pass is freed here at the earliest.
  for (Ready& r : list) y_source_unref(r.source);
  return any;
}

}  // namespace

namespace yexa::internal {

YSource* fd_source_new(const SourceKind* kind, int fd, YIOCondition condition) {
  auto* s = new _YSource;
  s->kind = kind;
  s->poll_fd = fd;
  s->poll_events = poll_events_from_condition(condition);
  s->wanted = condition;
  return s;
}

bool fd_source_check(YSource* s) {
  // poll reports errors, hang-ups and invalid descriptors unasked, so a watch for input alone
  // still becomes ready on POLLHUP and its callback can learn of the end.
  return (s->revents & (s->poll_events | POLLERR | POLLHUP | POLLNVAL)) != 0;
}

YIOCondition fd_source_ready_condition(YSource* s) {
  return static_cast<YIOCondition>(condition_from_revents(s->revents) &
                                   (s->wanted | Y_IO_ERR | Y_IO_HUP | Y_IO_NVAL));
}

}  // namespace yexa::internal

extern "C" {

YMainContext* y_main_context_new(void) {
  auto* ctx = new _YMainContext;
  std::lock_guard<std::mutex> lock(contexts_mutex);
  live_contexts().push_back(ctx);
  return ctx;
}

YMainContext* y_main_context_ref(YMainContext* ctx) {
  y_return_val_if_fail(ctx != nullptr, nullptr);
  ctx->ref_count.ref();
  return ctx;
}

// The context leaves the live list before anything is freed, so wake_other_contexts, which walks
// that list under the same mutex, cannot reach a dying one.
void y_main_context_unref(YMainContext* ctx) {
  if (!ctx || !ctx->ref_count.unref()) return;
  {
    std::lock_guard<std::mutex> lock(contexts_mutex);
    auto& list = live_contexts();
    list.erase(std::remove(list.begin(), list.end(), ctx), list.end());
  }
  std::vector<YSource*> sources;
  {
    std::lock_guard<std::recursive_mutex> lock(ctx->mutex);
    // Swapped out so that the notifies run without the mutex held.
    sources.swap(ctx->sources);
    ctx->by_id.clear();
  }
  for (YSource* s : sources) {
    // Marked and unlinked before the notify, so a y_source_destroy from inside it does nothing and
    // does not touch the context.
    s->destroyed = true;
    s->context = nullptr;
    call_notify(s);
    y_source_unref(s);
  }
  if (ctx->wake_fd >= 0) close(ctx->wake_fd);
  delete ctx;
}

// The first reference is kept for the life of the process, so callers get a borrowed pointer and
// should take their own before unreferencing.
YMainContext* y_main_context_default(void) {
  static YMainContext* def = y_main_context_new();
  return def;
}

yboolean y_main_context_iteration(YMainContext* ctx, yboolean may_block) {
  return context_iterate(context_or_default(ctx), may_block, true);
}

// Makes a full pass without waiting or calling back. A ready source stays attached and is found
// again by the next iteration.
yboolean y_main_context_pending(YMainContext* ctx) {
  return context_iterate(context_or_default(ctx), false, false);
}

void y_main_context_wakeup(YMainContext* ctx) {
  ctx = context_or_default(ctx);
  int fd = ctx->wake_fd.load(std::memory_order_acquire);
  if (fd < 0) {
    std::lock_guard<std::recursive_mutex> lock(ctx->mutex);
    // Looked at again under the mutex, because an iteration may have made the descriptor since the
    // first load. Either it is seen here, or wake_pending is set before wake_fd_make reads it.
    fd = ctx->wake_fd;
    if (fd < 0) {
      ctx->wake_pending = true;
      return;
    }
  }
  wake_fd_write(fd);
}

// The result is borrowed: it stays valid only while the source remains attached or the caller
// otherwise keeps it alive.
YSource* y_main_context_find_source_by_id(YMainContext* ctx, yuint tag) {
  ctx = context_or_default(ctx);
  std::lock_guard<std::recursive_mutex> lock(ctx->mutex);
  auto it = ctx->by_id.find(tag);
  return it == ctx->by_id.end() ? nullptr : it->second;
}

YMainLoop* y_main_loop_new(YMainContext* ctx, yboolean is_running) {
  auto* loop = new _YMainLoop;
  loop->context = y_main_context_ref(context_or_default(ctx));
  loop->running = is_running != FALSE;
  return loop;
}

YMainLoop* y_main_loop_ref(YMainLoop* loop) {
  y_return_val_if_fail(loop != nullptr, nullptr);
  loop->ref_count.ref();
  return loop;
}

void y_main_loop_unref(YMainLoop* loop) {
  if (!loop || !loop->ref_count.unref()) return;
  y_main_context_unref(loop->context);
  delete loop;
}

void y_main_loop_run(YMainLoop* loop) {
  y_return_if_fail(loop != nullptr);
  // Keeps the loop alive if a callback drops the caller's last reference while it runs.
  y_main_loop_ref(loop);
  loop->running = true;
  while (loop->running) context_iterate(loop->context, true, true);
  y_main_loop_unref(loop);
}

void y_main_loop_quit(YMainLoop* loop) {
  y_return_if_fail(loop != nullptr);
  // Cleared before the wake-up, so the woken loop sees it. If poll has not started yet, the
  // eventfd stays readable and poll returns at once.
  loop->running = false;
  y_main_context_wakeup(loop->context);
}

yboolean y_main_loop_is_running(YMainLoop* loop) {
  y_return_val_if_fail(loop != nullptr, FALSE);
  return loop->running;
}

YMainContext* y_main_loop_get_context(YMainLoop* loop) {
  y_return_val_if_fail(loop != nullptr, nullptr);
  return loop->context;
}

YSource* y_timeout_source_new(yuint interval_ms) {
  // Widened before multiplying: 5,000,000 ms is 5,000,000,000 us, more than 32 bits hold.
  return timeout_source_new(static_cast<yint64>(interval_ms) * 1000);
}

YSource* y_timeout_source_new_seconds(yuint interval) {
  return timeout_source_new(static_cast<yint64>(interval) * Y_USEC_PER_SEC);
}

YSource* y_idle_source_new(void) {
  auto* s = new _YSource;
  s->kind = &idle_kind;
  s->priority = Y_PRIORITY_DEFAULT_IDLE;
  return s;
}

YSource* y_child_watch_source_new(YPid pid) {
  // waitpid gives zero and negative values a process-group meaning, and child_poll compares its
  // result with this very pid.
  y_return_val_if_fail(pid > 0, nullptr);
  // Installed before the watch exists, so an exit from here on is signalled; an earlier one is
  // caught by the first waitpid.
  install_sigchld_handler();
  auto* s = new _YSource;
  s->kind = &child_kind;
  s->pid = pid;
  s->poll_fd = sigchld_pipe[0];
  s->poll_events = POLLIN;
  return s;
}

// The descriptor remains the caller's: this kind has no finalize, and destroying the source does
// not close it.
YSource* y_unix_fd_source_new(yint fd, YIOCondition condition) {
  y_return_val_if_fail(fd >= 0, nullptr);
  return fd_source_new(&unix_fd_kind, fd, condition);
}

void y_source_set_callback(YSource* source, YSourceFunc func, ypointer data,
                           YDestroyNotify notify) {
  y_return_if_fail(source != nullptr);
  YDestroyNotify old_notify = source->callback_notify;
  ypointer old_data = source->callback_data;
  // The new callback is in place before the old notify runs, so a notify that calls back into this
  // source finds it consistent.
  source_set_callback(source, func, data, notify);
  if (old_notify) old_notify(old_data);
}

void y_source_set_priority(YSource* source, yint priority) {
  y_return_if_fail(source != nullptr);
  source->priority = priority;
}

yint y_source_get_priority(YSource* source) {
  y_return_val_if_fail(source != nullptr, 0);
  return source->priority;
}

yuint y_source_attach(YSource* source, YMainContext* ctx) {
  y_return_val_if_fail(source != nullptr, 0);
  // A source can be attached once only: one that already has a context or has been destroyed is
  // refused with 0.
  y_return_val_if_fail(source->context == nullptr && !source->destroyed, 0);
  ctx = context_or_default(ctx);
  {
    std::lock_guard<std::recursive_mutex> lock(ctx->mutex);
    source->id = allocate_id();
    source->context = ctx;
    ctx->sources.push_back(y_source_ref(source));
    ctx->by_id[source->id] = source;
  }
  // A poll already blocked in another thread does not know the new source, so it is woken to start
  // a fresh pass.
  y_main_context_wakeup(ctx);
  return source->id;
}

void y_source_destroy(YSource* source) {
  y_return_if_fail(source != nullptr);
  YMainContext* ctx = source->context;
  if (!ctx) {
    // Destroying an unattached source still releases its callback data, and the flag makes a later
    // attach fail.
    if (!source->destroyed.exchange(true)) call_notify(source);
    return;
  }
  bool attached;
  {
    std::lock_guard<std::recursive_mutex> lock(ctx->mutex);
    // Of several concurrent callers only the one that flips the flag goes on, so the context's
    // reference is dropped once.
    if (source->destroyed.exchange(true)) return;
    attached = detach_locked(ctx, source);
  }
  // Run after the mutex is released, since the notify is caller code, and before the unref that
  // may free the source.
  call_notify(source);
  if (attached) y_source_unref(source);
}

yboolean y_source_is_destroyed(YSource* source) {
  y_return_val_if_fail(source != nullptr, TRUE);
  return source->destroyed;
}

yuint y_source_get_id(YSource* source) {
  y_return_val_if_fail(source != nullptr, 0);
  return source->id;
}

YSource* y_source_ref(YSource* source) {
  y_return_val_if_fail(source != nullptr, nullptr);
  source->ref_count.ref();
  return source;
}

void y_source_unref(YSource* source) {
  if (!source || !source->ref_count.unref()) return;
  // Covers sources that were never destroyed; after a destroy the notify is already cleared and
  // nothing happens.
  call_notify(source);
  if (source->kind->finalize) source->kind->finalize(source);
  delete source;
}

// Searches the default context alone; a source attached elsewhere needs y_source_destroy.
yboolean y_source_remove(yuint tag) {
  y_return_val_if_fail(tag > 0, FALSE);
  YMainContext* ctx = y_main_context_default();
  YSource* s;
  {
    std::lock_guard<std::recursive_mutex> lock(ctx->mutex);
    auto it = ctx->by_id.find(tag);
    // Referenced under the mutex, so another thread cannot free the source between the lookup and
    // the destroy.
    s = it == ctx->by_id.end() ? nullptr : y_source_ref(it->second);
  }
  if (!s) {
    y_critical("Source ID %u was not found when attempting to remove it", tag);
    return FALSE;
  }
  y_source_destroy(s);
  y_source_unref(s);
  return TRUE;
}

yuint y_timeout_add_full(yint priority, yuint interval_ms, YSourceFunc function, ypointer data,
                         YDestroyNotify notify) {
  // Tested before a source is made, so a refused call leaves nothing behind; notify is not called
  // then and data stays with the caller.
  y_return_val_if_fail(function != nullptr, 0);
  return add_to_default(y_timeout_source_new(interval_ms), priority, function, data, notify);
}

yuint y_timeout_add(yuint interval_ms, YSourceFunc function, ypointer data) {
  return y_timeout_add_full(Y_PRIORITY_DEFAULT, interval_ms, function, data, nullptr);
}

yuint y_timeout_add_seconds_full(yint priority, yuint interval, YSourceFunc function, ypointer data,
                                 YDestroyNotify notify) {
  y_return_val_if_fail(function != nullptr, 0);
  return add_to_default(y_timeout_source_new_seconds(interval), priority, function, data, notify);
}

yuint y_timeout_add_seconds(yuint interval, YSourceFunc function, ypointer data) {
  return y_timeout_add_seconds_full(Y_PRIORITY_DEFAULT, interval, function, data, nullptr);
}

yuint y_idle_add_full(yint priority, YSourceFunc function, ypointer data, YDestroyNotify notify) {
  y_return_val_if_fail(function != nullptr, 0);
  return add_to_default(y_idle_source_new(), priority, function, data, notify);
}

yuint y_idle_add(YSourceFunc function, ypointer data) {
  return y_idle_add_full(Y_PRIORITY_DEFAULT_IDLE, function, data, nullptr);
}

yuint y_child_watch_add_full(yint priority, YPid pid, YChildWatchFunc function, ypointer data,
                             YDestroyNotify notify) {
  y_return_val_if_fail(function != nullptr, 0);
  y_return_val_if_fail(pid > 0, 0);
  // Y_SOURCE_FUNC only changes the stored pointer's type; child_dispatch turns it back before
  // calling.
  return add_to_default(y_child_watch_source_new(pid), priority, Y_SOURCE_FUNC(function), data,
                        notify);
}

yuint y_child_watch_add(YPid pid, YChildWatchFunc function, ypointer data) {
  return y_child_watch_add_full(Y_PRIORITY_DEFAULT, pid, function, data, nullptr);
}

yuint y_unix_fd_add_full(yint priority, yint fd, YIOCondition condition, YUnixFDSourceFunc function,
                         ypointer data, YDestroyNotify notify) {
  y_return_val_if_fail(function != nullptr, 0);
  y_return_val_if_fail(fd >= 0, 0);
  // The callback is kept under the general type, and unix_fd_dispatch restores its real signature
  // to pass the descriptor and the conditions that hold.
  return add_to_default(y_unix_fd_source_new(fd, condition), priority, Y_SOURCE_FUNC(function),
                        data, notify);
}

yuint y_unix_fd_add(yint fd, YIOCondition condition, YUnixFDSourceFunc function, ypointer data) {
  return y_unix_fd_add_full(Y_PRIORITY_DEFAULT, fd, condition, function, data, nullptr);
}

}  // extern "C"
