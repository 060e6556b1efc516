// The main loop: priorities, timeouts, idles, descriptor and child
// watches; I/O channels; timers.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <yexa/ycxx.hpp>

#include "log_capture.h"

namespace {

// Callbacks of several sources append to one vector, so its order is the dispatch order that the
// tests compare.
struct Recorder {
  std::vector<std::string> events;
};

// User data for one source. Callbacks and the notify write through a raw pointer to it, so it must
// outlive the source; the tests keep it on the stack and see the source gone before returning.
struct Tagged {
  Recorder* rec;
  std::string name;
  int remaining;  // dispatches before the source removes itself
  int notified = 0;
};

// Counts instead of setting a flag, so a second notification would show up as 2.
void count_notify(ypointer data) {
  ++static_cast<Tagged*>(data)->notified;
}

// The decrement comes before the comparison: starting from 3 the results are 2, 1 and 0, so the
// third dispatch removes the source. Starting from 1, it runs once.
yboolean record_once(ypointer data) {
  auto* t = static_cast<Tagged*>(data);
  t->rec->events.push_back(t->name);
  return --t->remaining > 0 ? Y_SOURCE_CONTINUE : Y_SOURCE_REMOVE;
}

// Iterates the default context without blocking until nothing is ready.
void drain_default_context() {
  // The cap of 1000 keeps a source that stays ready from hanging the test; normally a FALSE return
  // ends the loop first.
  for (int i = 0; i < 1000 && y_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

// Waits until a child has exited without reaping it.
void wait_exited_unreaped(pid_t pid) {
  siginfo_t info;
  // WNOWAIT leaves the child waitable, so a child watch added later can still collect its status.
  // A signal interrupting the call is retried; another error ends the loop.
  while (waitid(P_PID, pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

}  // namespace

// The sources are added in an order that differs from the expected one, so order of addition alone
// cannot produce the result.
TEST(MainLoop, OnlyTheMostUrgentReadyPriorityIsDispatchedPerIteration) {
  Recorder rec;
  Tagged low{&rec, "idle-default", 1}, high{&rec, "idle-high", 1}, def1{&rec, "timeout-a", 1},
      def2{&rec, "timeout-b", 1};
  y_idle_add(record_once, &low);
  // An interval of 0 makes the timeout ready at once, which lets the non-blocking iterations below
  // dispatch it.
  y_timeout_add(0, record_once, &def1);
  y_idle_add_full(Y_PRIORITY_HIGH, record_once, &high, nullptr);
  y_timeout_add_full(Y_PRIORITY_DEFAULT, 0, record_once, &def2, nullptr);

  EXPECT_TRUE(y_main_context_pending(nullptr));
  ASSERT_TRUE(y_main_context_iteration(nullptr, FALSE));
  EXPECT_EQ(rec.events, (std::vector<std::string>{"idle-high"}));
  ASSERT_TRUE(y_main_context_iteration(nullptr, FALSE));
  // Both timeouts have the default priority: they share one iteration and run in the order they
  // were added, while the ready idle source still waits.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"idle-high", "timeout-a", "timeout-b"}));
  ASSERT_TRUE(y_main_context_iteration(nullptr, FALSE));
  EXPECT_EQ(rec.events.back(), "idle-default");
  // Each source removed itself after one dispatch. Tests here share the default context, so a
  // leftover source would disturb the next one.
  EXPECT_FALSE(y_main_context_pending(nullptr));
  EXPECT_FALSE(y_main_context_iteration(nullptr, FALSE));
}

TEST(MainLoop, SourcesRepeatUntilRemovedAndNotifyOnRemoval) {
  Recorder rec;
  Tagged t{&rec, "tick", 3};
  // With an interval of 1 ms and remaining at 3, the callback runs three times, yet the notify
  // must run once, at removal.
  y_timeout_add_full(Y_PRIORITY_DEFAULT, 1, record_once, &t, count_notify);
  // Blocking iterations wait for the timeout instead of spinning.
  while (rec.events.size() < 3) y_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(rec.events.size(), 3u);
  EXPECT_EQ(t.notified, 1);
  EXPECT_FALSE(y_main_context_pending(nullptr));

  Tagged never{&rec, "never", 1};
  yuint id = y_idle_add_full(Y_PRIORITY_DEFAULT_IDLE, record_once, &never, count_notify);
  // Same user data but no notify, so removing both sources must leave never.notified at 1, not 2.
  yuint id2 = y_idle_add_full(Y_PRIORITY_DEFAULT_IDLE, record_once, &never, nullptr);
  (void)id2;
  ASSERT_GT(id, 0u);
  EXPECT_NE(id, id2);
  EXPECT_NE(y_main_context_find_source_by_id(nullptr, id), nullptr);
  EXPECT_TRUE(y_source_remove(id));
  EXPECT_TRUE(y_source_remove(id2));
  EXPECT_EQ(never.notified, 1);
  EXPECT_EQ(y_main_context_find_source_by_id(nullptr, id), nullptr);
  // Had a removal left its idle source attached, this would dispatch it and the event count would
  // pass 3.
  drain_default_context();
  EXPECT_EQ(rec.events.size(), 3u);

  std::vector<std::string> messages;
  {
    // The messages are copied out because the capture ends with this block; the checks on them run
    // after it. Removing the same id twice returns FALSE and logs one message containing that id.
    LogCapture cap;
    EXPECT_FALSE(y_source_remove(id));
    messages = cap.messages();
  }
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find(std::to_string(id)), std::string::npos);
}

TEST(MainLoop, TimeoutsFireInExpiryOrder) {
  Recorder rec;
  Tagged later{&rec, "later", 1}, sooner{&rec, "sooner", 1};
  // The longer timeout is added first, so dispatch in order of addition would fail the check.
  y_timeout_add(40, record_once, &later);
  y_timeout_add(5, record_once, &sooner);
  while (rec.events.size() < 2) y_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"sooner", "later"}));
}

TEST(MainLoop, RunUntilQuitAndWakeFromAnotherThread) {
  YMainLoop* loop = y_main_loop_new(nullptr, FALSE);
  EXPECT_FALSE(y_main_loop_is_running(loop));
  // A lambda converts to a plain function pointer only without captures, so the loop travels as
  // user data. The timeout is attached before the run call, which otherwise would have nothing to
  // end it.
  y_timeout_add(
      1,
      [](ypointer l) -> yboolean {
        EXPECT_TRUE(y_main_loop_is_running(static_cast<YMainLoop*>(l)));
        y_main_loop_quit(static_cast<YMainLoop*>(l));
        return Y_SOURCE_REMOVE;
      },
      loop);
  y_main_loop_run(loop);
  EXPECT_FALSE(y_main_loop_is_running(loop));

  // A source added by another thread wakes the blocked loop.
  std::thread other([loop] {
    // The 20 ms give the main thread time to enter the second run and block. If the idle source
    // came earlier, the loop would still quit, but without having been woken.
    y_usleep(20000);
    y_idle_add(
        [](ypointer l) -> yboolean {
          y_main_loop_quit(static_cast<YMainLoop*>(l));
          return Y_SOURCE_REMOVE;
        },
        loop);
  });
  y_main_loop_run(loop);
  // Destroying a std::thread that is still joinable terminates the process, so the join has to
  // come first.
  other.join();
  EXPECT_FALSE(y_main_loop_is_running(loop));
  y_main_loop_unref(loop);
}

// A context makes its wake-up descriptor on its first iteration; a wake-up
// asked for before then, from this thread or another, still ends the first
// blocking iteration instead of being lost.
TEST(MainLoop, WakeUpBeforeTheFirstIterationIsKept) {
  // Each round needs a new context, since the case concerns one that has not iterated yet.
  for (bool from_thread : {false, true}) {
    YMainContext* ctx = y_main_context_new();
    if (from_thread) {
      // Joining at once makes sure the wake-up request is complete before the iterating thread
      // starts.
      std::thread([ctx] { y_main_context_wakeup(ctx); }).join();
    } else {
      y_main_context_wakeup(ctx);
    }
    // Written by the iterating thread while this one polls it, hence atomic.
    std::atomic<bool> returned{false};
    std::thread iterating([ctx, &returned] {
      y_main_context_iteration(ctx, TRUE);
      returned = true;
    });
    // Polls for at most 500 times 10 ms, about 5 seconds, so that a lost wake-up fails the check
    // instead of hanging the test.
    for (int i = 0; i < 500 && !returned; ++i) y_usleep(10000);
    EXPECT_TRUE(returned) << (from_thread ? "from a thread" : "from this thread");
    if (!returned) y_main_context_wakeup(ctx);  // the descriptor exists now: release it
    iterating.join();
    // Later wake-ups go through the descriptor the iteration made.
    std::thread later([ctx] {
      y_usleep(20000);
      y_main_context_wakeup(ctx);
    });
    // The context has no sources, so this blocking call depends on the wake-up from the other
    // thread.
    y_main_context_iteration(ctx, TRUE);
    later.join();
    y_main_context_unref(ctx);
  }
}

TEST(MainLoop, FdWatchSeesDataThenHangUp) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  struct State {
    std::string data;
    std::vector<int> conditions;
  } st;
  // The watch asks just for Y_IO_IN, yet the callback is also told of the hang-up, and uses that
  // to remove itself.
  yuint id = y_unix_fd_add_full(
      Y_PRIORITY_DEFAULT, fds[0], Y_IO_IN,
      [](yint fd, YIOCondition c, ypointer d) -> yboolean {
        auto* s = static_cast<State*>(d);
        s->conditions.push_back(c);
        char buf[64];
        ssize_t n = read(fd, buf, sizeof buf);
        // After the hang-up the pipe is empty and read returns 0, so nothing is appended then.
        if (n > 0) s->data.append(buf, static_cast<size_t>(n));
        return (c & Y_IO_HUP) ? Y_SOURCE_REMOVE : Y_SOURCE_CONTINUE;
      },
      &st, nullptr);
  ASSERT_GT(id, 0u);
  EXPECT_FALSE(y_main_context_iteration(nullptr, FALSE));  // nothing written yet
  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  ASSERT_TRUE(y_main_context_iteration(nullptr, TRUE));
  EXPECT_EQ(st.data, "abc");
  ASSERT_EQ(st.conditions.size(), 1u);
  // The write end is still open here, so the condition is exactly Y_IO_IN with no hang-up bit.
  EXPECT_EQ(st.conditions[0], Y_IO_IN);
  // This is the last write end, so closing it makes the read end report a hang-up.
  close(fds[1]);
  ASSERT_TRUE(y_main_context_iteration(nullptr, TRUE));
  ASSERT_EQ(st.conditions.size(), 2u);
  EXPECT_TRUE(st.conditions[1] & Y_IO_HUP);
  EXPECT_EQ(y_main_context_find_source_by_id(nullptr, id), nullptr);  // removed itself
  close(fds[0]);
}

TEST(MainLoop, ChildWatchFiresForChildThatExitedBeforeTheWatch) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // _exit leaves the child without running exit handlers or flushing stdio buffers inherited from
  // the test process.
  if (pid == 0) _exit(5);
  wait_exited_unreaped(pid);  // its SIGCHLD came and went before the watch
  int status = -1;
  bool fired = false;
  // The callback takes one user data pointer, so the two result pointers are bundled here.
  struct S {
    int* status;
    bool* fired;
  } s{&status, &fired};
  y_child_watch_add(
      pid,
      [](YPid, yint st, ypointer d) {
        auto* p = static_cast<S*>(d);
        *p->status = st;
        *p->fired = true;
      },
      &s);
  while (!fired) y_main_context_iteration(nullptr, TRUE);
  // The callback gets the raw wait status, not the exit code, so the macros must decode it. The
  // code 5 cannot be mistaken for a default of 0.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
  EXPECT_FALSE(y_main_context_pending(nullptr));  // the watch is gone
}

TEST(MainLoop, ChildWatchWakesABlockedIteration) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Gives the parent time to attach the watch and block before the exit happens.
    y_usleep(30000);
    _exit(0);
  }
  bool fired = false;
  y_child_watch_add(
      pid, [](YPid, yint, ypointer d) { *static_cast<bool*>(d) = true; }, &fired);
  // Nothing else is attached: only the child's exit can end this wait.
  while (!fired) y_main_context_iteration(nullptr, TRUE);
  EXPECT_TRUE(fired);
}

// Two contexts each wait for a different child. The exit of one must reach its own watch without
// using up the other's.
TEST(MainLoop, ChildWatchesInTwoThreadsBothFire) {
  auto spawn_sleeper = [](int usec) {
    pid_t pid = fork();
    if (pid == 0) {
      y_usleep(static_cast<yulong>(usec));
      _exit(0);
    }
    return pid;
  };
  // The children live about 60 ms and 10 ms, so the default context's child ends first while the
  // other thread is still waiting.
  pid_t late = spawn_sleeper(60000), early = spawn_sleeper(10000);
  ASSERT_GT(late, 0);
  ASSERT_GT(early, 0);
  // A plain bool is enough: the other thread writes and reads it, and this thread looks at it
  // after the join.
  bool late_fired = false;
  std::thread other([&] {
    // Its own context, iterated in its own thread.
    YMainContext* ctx = y_main_context_new();
    YSource* s = y_child_watch_source_new(late);
    // The unary plus turns the lambda into a plain function pointer, which can then be cast to the
    // general callback type.
    y_source_set_callback(
        s, Y_SOURCE_FUNC(+[](YPid, yint, ypointer d) { *static_cast<bool*>(d) = true; }),
        &late_fired, nullptr);
    y_source_attach(s, ctx);
    // Drops the creator's reference; the attached source stays alive through the context and still
    // fires below.
    y_source_unref(s);
    while (!late_fired) y_main_context_iteration(ctx, TRUE);
    y_main_context_unref(ctx);
  });
  bool early_fired = false;
  y_child_watch_add(
      early, [](YPid, yint, ypointer d) { *static_cast<bool*>(d) = true; }, &early_fired);
  while (!early_fired) y_main_context_iteration(nullptr, TRUE);
  other.join();
  EXPECT_TRUE(late_fired);
}

TEST(MainLoop, LogDataIsDispatchedBeforeTheExitNotification) {
  // The test runner's arrangement: pipe watch at -1, child watch at 1.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    if (write(fds[1], "log", 3) != 3) _exit(2);
    _exit(0);
  }
  // The parent must close its copy of the write end, or the read end would not reach end of file
  // after the child exits.
  close(fds[1]);
  // With the child already gone, data, end of file and exit status are all available before the
  // first iteration, so priority decides the order.
  wait_exited_unreaped(pid);
  Recorder rec;
  y_unix_fd_add_full(
      -1, fds[0], static_cast<YIOCondition>(Y_IO_IN | Y_IO_HUP | Y_IO_ERR),
      [](yint fd, YIOCondition, ypointer d) -> yboolean {
        char buf[16];
        ssize_t n = read(fd, buf, sizeof buf);
        auto* r = static_cast<Recorder*>(d);
        // The first read returns 3 bytes and gives "data:log"; the next returns 0, gives "eof" and
        // removes the watch. The child watch at 1 gets its turn after that.
        r->events.push_back(n > 0 ? "data:" + std::string(buf, static_cast<size_t>(n)) : "eof");
        return n > 0 ? Y_SOURCE_CONTINUE : Y_SOURCE_REMOVE;
      },
      &rec, nullptr);
  y_child_watch_add_full(
      1, pid, [](YPid, yint, ypointer d) { static_cast<Recorder*>(d)->events.push_back("exit"); },
      &rec, nullptr);
  while (rec.events.empty() || rec.events.back() != "exit") y_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"data:log", "eof", "exit"}));
  close(fds[0]);
}

TEST(MainLoop, PrivateContextsAreSeparate) {
  YMainContext* ctx = y_main_context_new();
  Recorder rec;
  Tagged t{&rec, "private", 1};
  YSource* s = y_idle_source_new();
  y_source_set_callback(s, record_once, &t, nullptr);
  yuint id = y_source_attach(s, ctx);
  EXPECT_EQ(y_source_get_id(s), id);
  EXPECT_FALSE(y_main_context_pending(nullptr));
  EXPECT_TRUE(y_main_context_pending(ctx));
  EXPECT_TRUE(y_main_context_iteration(ctx, FALSE));
  EXPECT_EQ(rec.events, std::vector<std::string>{"private"});
  // The source removed itself when dispatched, but the reference still held here keeps the object
  // valid for this query.
  EXPECT_TRUE(y_source_is_destroyed(s));
  y_source_unref(s);

  // Unreferencing the context destroys what is still attached.
  Tagged pending{&rec, "pending", 1};
  // A timeout of 100 seconds does not expire during the test, so the notification below can come
  // just from destroying the context.
  YSource* t2 = y_timeout_source_new_seconds(100);
  y_source_set_callback(t2, record_once, &pending, count_notify);
  y_source_attach(t2, ctx);
  y_main_context_unref(ctx);
  EXPECT_TRUE(y_source_is_destroyed(t2));
  EXPECT_EQ(pending.notified, 1);
  y_source_unref(t2);
}

// The second pipe is a handshake: the child holds back "second" until the reader has found the
// data pipe empty, which forces an AGAIN between the two writes.
TEST(IOChannel, ReadsUntilEndWithAgainInBetween) {
  int data[2], go[2];
  ASSERT_EQ(pipe(data), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(data[0]);
    close(go[1]);
    char c;
    if (write(data[1], "first", 5) != 5) _exit(2);
    if (read(go[0], &c, 1) != 1) _exit(3);  // the reader has seen AGAIN
    if (write(data[1], "second", 6) != 6) _exit(4);
    _exit(0);
  }
  // While the parent held this write end open, the channel would report AGAIN instead of the end.
  close(data[1]);
  close(go[0]);

  struct State {
    std::string text;
    std::vector<YIOStatus> statuses;
    int go_fd;
    bool done = false;
  } st;
  st.go_fd = go[1];
  YIOChannel* ch = y_io_channel_unix_new(data[0]);
  y::Error err;
  // Adds the non-blocking flag to the current ones. Without it, the read loop in the callback
  // would block on the empty pipe and the go byte would not be sent.
  EXPECT_EQ(
      y_io_channel_set_flags(
          ch, static_cast<YIOFlags>(y_io_channel_get_flags(ch) | Y_IO_FLAG_NONBLOCK), err.out()),
      Y_IO_STATUS_NORMAL);
  EXPECT_TRUE(y_io_channel_get_flags(ch) & Y_IO_FLAG_NONBLOCK);
  EXPECT_TRUE(y_io_channel_get_flags(ch) & Y_IO_FLAG_IS_READABLE);
  EXPECT_EQ(y_io_channel_set_encoding(ch, nullptr, err.out()), Y_IO_STATUS_NORMAL);
  y_io_channel_set_buffered(ch, FALSE);
  y_io_add_watch_full(
      ch, -1, static_cast<YIOCondition>(Y_IO_IN | Y_IO_ERR | Y_IO_HUP),
      [](YIOChannel* c, YIOCondition, ypointer d) -> yboolean {
        auto* s = static_cast<State*>(d);
        // Reads until the status is no longer NORMAL. "first" takes two reads, 4 bytes and 1,
        // before AGAIN.
        for (;;) {
          char buf[4];  // small: several reads per wake-up
          ysize n = 0;
          YIOStatus status = y_io_channel_read_chars(c, buf, sizeof buf, &n, nullptr);
          // Repeated statuses are folded into one entry, so the list does not depend on how many
          // reads a write takes.
          if (s->statuses.empty() || s->statuses.back() != status) s->statuses.push_back(status);
          s->text.append(buf, n);
          if (status == Y_IO_STATUS_AGAIN) {
            // The go byte is sent at the first AGAIN; setting go_fd to -1 keeps later ones from
            // writing to the closed descriptor.
            if (s->go_fd >= 0) {
              EXPECT_EQ(write(s->go_fd, "g", 1), 1);
              close(s->go_fd);
              s->go_fd = -1;
            }
            return Y_SOURCE_CONTINUE;
          }
          if (status != Y_IO_STATUS_NORMAL) {
            s->done = true;
            return Y_SOURCE_REMOVE;
          }
        }
      },
      &st, nullptr);
  y_io_channel_unref(ch);  // the watch keeps the channel
  while (!st.done) y_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(st.text, "firstsecond");
  // "first", then AGAIN (the writer waits for us), then "second" and the
  // end; the writer may still be exiting after "second" (another AGAIN).
  ASSERT_GE(st.statuses.size(), 4u);
  EXPECT_EQ(st.statuses[0], Y_IO_STATUS_NORMAL);
  EXPECT_EQ(st.statuses[1], Y_IO_STATUS_AGAIN);
  EXPECT_EQ(st.statuses[2], Y_IO_STATUS_NORMAL);
  EXPECT_EQ(st.statuses.back(), Y_IO_STATUS_EOF);
  // With four entries this loop checks nothing; with five it checks the entry at index 3, just
  // before the end.
  for (size_t i = 3; i + 1 < st.statuses.size(); ++i) EXPECT_EQ(st.statuses[i], Y_IO_STATUS_AGAIN);
  // close-on-unref is off by default: the descriptor outlives the channel.
  EXPECT_NE(fcntl(data[0], F_GETFD), -1);
  close(data[0]);
  int status;
  // Reaps the child. Its exit codes 2, 3 and 4 tell which step of the handshake failed.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(IOChannel, WritesReferencesAndErrors) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  YIOChannel* w = y_io_channel_unix_new(fds[1]);
  EXPECT_EQ(y_io_channel_unix_get_fd(w), fds[1]);
  EXPECT_FALSE(y_io_channel_get_close_on_unref(w));
  ysize written = 0;
  // A length of -1 takes the string up to its terminator, here 5 bytes.
  EXPECT_EQ(y_io_channel_write_chars(w, "hello", -1, &written, nullptr), Y_IO_STATUS_NORMAL);
  EXPECT_EQ(written, 5u);
  y_io_channel_ref(w);
  y_io_channel_set_close_on_unref(w, TRUE);
  y_io_channel_unref(w);
  EXPECT_NE(fcntl(fds[1], F_GETFD), -1);  // one reference left
  y_io_channel_unref(w);
  // fcntl returns -1 for a descriptor that is no longer open, which is how these checks observe
  // the close.
  EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);  // closed with the last one

  YIOChannel* r = y_io_channel_unix_new(fds[0]);
  char buf[16];
  ysize n = 0;
  EXPECT_EQ(y_io_channel_read_chars(r, buf, sizeof buf, &n, nullptr), Y_IO_STATUS_NORMAL);
  EXPECT_EQ(std::string(buf, n), "hello");
  // The write end was closed with its channel, so once the 5 buffered bytes are read, the next
  // read reports the end.
  EXPECT_EQ(y_io_channel_read_chars(r, buf, sizeof buf, &n, nullptr), Y_IO_STATUS_EOF);
  EXPECT_EQ(n, 0u);
  y::Error err;
  EXPECT_EQ(y_io_channel_set_encoding(r, "UTF-8", err.out()), Y_IO_STATUS_ERROR);
  EXPECT_TRUE(err.matches(Y_IO_CHANNEL_ERROR, Y_IO_CHANNEL_ERROR_INVAL));
  EXPECT_EQ(y_io_channel_shutdown(r, TRUE, err.out()), Y_IO_STATUS_NORMAL);
  // Shutdown closes the descriptor although the channel object still has a reference; a later read
  // then returns an error.
  EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
  EXPECT_EQ(y_io_channel_read_chars(r, buf, sizeof buf, &n, err.out()), Y_IO_STATUS_ERROR);
  EXPECT_TRUE(err.matches(Y_IO_CHANNEL_ERROR, Y_IO_CHANNEL_ERROR_FAILED)) << err.message();
  y_io_channel_unref(r);
}

TEST(Timer, StopFreezesAndResetRestarts) {
  YTimer* t = y_timer_new();
  EXPECT_TRUE(y_timer_is_active(t));
  y_usleep(2000);
  y_timer_stop(t);
  EXPECT_FALSE(y_timer_is_active(t));
  yulong us1 = 0, us2 = 0;
  double e1 = y_timer_elapsed(t, &us1);
  y_usleep(2000);
  double e2 = y_timer_elapsed(t, &us2);
  EXPECT_EQ(e1, e2);  // a stopped timer does not count
  EXPECT_EQ(us1, us2);
  EXPECT_GT(e1, 0.0);
  EXPECT_LT(us1, 1000000u);
  // The microseconds hold just the fraction of a second: 0.002345 s gives 2345. The tolerance of 1
  // allows for rounding.
  EXPECT_NEAR(static_cast<double>(us1), (e1 - std::floor(e1)) * 1e6, 1.0);

  y_timer_continue(t);
  y_usleep(1000);
  // e1 covers at least the first 2 ms sleep, so a timer that restarted from zero would show about
  // 1 ms here and normally fail.
  EXPECT_GT(y_timer_elapsed(t, nullptr), e1);  // continued from where it stopped
  y_timer_stop(t);
  // The timer is stopped first, because a running one would already have counted some time by the
  // next reading, which must be exactly 0.
  y_timer_reset(t);
  EXPECT_EQ(y_timer_elapsed(t, nullptr), 0.0);
  y_timer_start(t);
  EXPECT_TRUE(y_timer_is_active(t));
  y_timer_destroy(t);
  y_timer_destroy(nullptr);

  yint64 a = y_get_monotonic_time();
  yint64 b = y_get_monotonic_time();
  EXPECT_LE(a, b);
  // The clock counts microseconds: 1600000000 seconds is 1.6e15 of them, a moment in 2020. The
  // cast comes before the multiplication because the product overflows a 32-bit int.
  EXPECT_GT(y_get_real_time(), static_cast<yint64>(1600000000) * 1000000);
}
