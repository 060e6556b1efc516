// Starting processes: synchronous runs and their errors, asynchronous
// starts with pipes, child setup, descriptors and child watches.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <yexa/ycxx.hpp>

#include "temp_dir.h"

namespace {

// A NULL-ended argument vector over std::strings.
struct Argv {
  std::vector<std::string> words;
  std::vector<char*> ptrs;
  // The pointers refer to this object's own strings, so they are valid only while it lives. The
  // words are complete before the first address is taken.
  Argv(std::initializer_list<std::string> w) : words(w) {
    for (auto& s : words) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
  char** get() { return ptrs.data(); }
};

// The status starts at -1, so a test can tell whether the call filled it in.
struct SyncResult {
  bool ok;
  std::string out, err;
  int status = -1;
  y::Error error;
};

void run_sync(SyncResult* r, Argv argv, YSpawnFlags flags = Y_SPAWN_DEFAULT,
              const char* wd = nullptr, char** envp = nullptr) {
  // Both start as null and are turned into strings after the call, so a run that hands out no
  // output shows up as empty text.
  char* out = nullptr;
  char* err = nullptr;
  r->ok = y_spawn_sync(wd, argv.get(), envp, flags, nullptr, nullptr, &out, &err, &r->status,
                       r->error.out());
  r->out = y::take_string(out);
  r->err = y::take_string(err);
}

// Collects everything up to the end of the stream, which comes only when every copy of the write
// end is closed. A caller that holds one must close it first, or this blocks for good. An
// interrupted read is tried again.
std::string read_all(int fd) {
  std::string s;
  char buf[256];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

// Passed as the child setup function, with data pointing at the descriptor number. It clears only
// the close-on-exec bit and keeps the other flags, so the program started next inherits the
// descriptor.
void clear_cloexec(ypointer data) {
  int fd = *static_cast<int*>(data);
  int fl;
  while ((fl = fcntl(fd, F_GETFD)) < 0 && errno == EINTR) {
  }
  fcntl(fd, F_SETFD, fl & ~FD_CLOEXEC);
}

}  // namespace

TEST(SpawnSync, SuccessCapturesBothStreams) {
  SyncResult r;
  run_sync(&r, {"/bin/sh", "-c", "echo out; echo err >&2"});
  ASSERT_TRUE(r.ok) << r.error.message();
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
}

TEST(SpawnSync, LargeOutputOnBothStreamsDoesNotDeadlock) {
  SyncResult r;
  run_sync(&r, {"/bin/sh", "-c",
                "i=0; while [ $i -lt 3000 ]; do echo 0123456789abcdef; echo fedcba9876543210 >&2; "
                "i=$((i+1)); done"});
  ASSERT_TRUE(r.ok) << r.error.message();
  // Each line has 16 characters and a newline, so 3000 lines make 51000 bytes on each stream. The
  // caller must drain both streams while the child runs, not one after the other.
  EXPECT_EQ(r.out.size(), 3000u * 17);
  EXPECT_EQ(r.err.size(), 3000u * 17);
}

// A non-zero exit is reported in its own domain with the exit status as the code, so "exit 3"
// gives code 3. Death by a signal is a general failure, and the signal number is found only in the
// message.
TEST(SpawnSync, HowTheChildEndedIsTheError) {
  struct Case {
    const char* script;
    YQuark domain;
    int code;
    std::string message;
  } cases[] = {
      {"exit 3", Y_SPAWN_EXIT_ERROR, 3, "Child process exited with code 3"},
      {"exit 255", Y_SPAWN_EXIT_ERROR, 255, "Child process exited with code 255"},
      {"kill -TERM $$", Y_SPAWN_ERROR, Y_SPAWN_ERROR_FAILED, "Child process killed by signal 15"},
      {"kill -KILL $$", Y_SPAWN_ERROR, Y_SPAWN_ERROR_FAILED, "Child process killed by signal 9"},
  };
  for (const auto& c : cases) {
    SyncResult r;
    // Each script prints something first, so that there is output which the failed call could
    // wrongly hand out.
    run_sync(&r, {"/bin/sh", "-c", std::string("echo partial; ") + c.script});
    EXPECT_FALSE(r.ok) << c.script;
    EXPECT_TRUE(r.error.matches(c.domain, c.code)) << c.script << ": " << r.error.message();
    EXPECT_EQ(std::string(r.error.message()), c.message);
    EXPECT_EQ(r.out, "");  // outputs are not handed out on failure
    y::Error again;
    // The wait status is filled in even though the call failed, and checking it separately must
    // produce the same error again.
    EXPECT_FALSE(y_spawn_check_wait_status(r.status, again.out()));
    EXPECT_EQ(std::string(again.message()), c.message);
  }
  EXPECT_TRUE(y_spawn_check_wait_status(0, nullptr));
}

TEST(SpawnSync, ProgramThatCannotStart) {
  yexa_test::TempDir dir;
  // The script exists but is not made executable, so starting it fails for lack of permission and
  // not because it is missing. A directory as the program gives the same error.
  std::string not_exec = dir.write("script", "#!/bin/sh\nexit 0\n");
  struct Case {
    std::string program;
    YSpawnFlags flags;
    int code;
    std::string reason;
  } cases[] = {
      {"/nonexistent/prog", Y_SPAWN_DEFAULT, Y_SPAWN_ERROR_NOENT, "No such file or directory"},
      {"yexa-no-such-program-here", Y_SPAWN_SEARCH_PATH, Y_SPAWN_ERROR_NOENT,
       "No such file or directory"},
      {not_exec, Y_SPAWN_DEFAULT, Y_SPAWN_ERROR_ACCES, "Permission denied"},
      {dir.path(), Y_SPAWN_DEFAULT, Y_SPAWN_ERROR_ACCES, "Permission denied"},
  };
  for (const auto& c : cases) {
    SyncResult r;
    run_sync(&r, {c.program}, c.flags);
    EXPECT_FALSE(r.ok) << c.program;
    EXPECT_TRUE(r.error.matches(Y_SPAWN_ERROR, c.code)) << r.error.message();
    EXPECT_EQ(std::string(r.error.message()),
              "Failed to execute child process “" + c.program + "” (" + c.reason + ")");
  }
  // Running a program without SEARCH_PATH does not look in PATH.
  SyncResult r;
  // Without the search flag "sh" is taken as a path relative to the current directory, where it is
  // not found; the second run differs only in the flag.
  run_sync(&r, {"sh", "-c", "exit 0"});
  EXPECT_TRUE(r.error.matches(Y_SPAWN_ERROR, Y_SPAWN_ERROR_NOENT)) << r.error.message();
  SyncResult searched;
  run_sync(&searched, {"sh", "-c", "exit 0"}, Y_SPAWN_SEARCH_PATH);
  EXPECT_TRUE(searched.ok) << searched.error.message();
}

TEST(SpawnSync, WorkingDirectoryEnvironmentAndDevNull) {
  yexa_test::TempDir dir;
  SyncResult r;
  run_sync(&r, {"/bin/sh", "-c", "pwd"}, Y_SPAWN_DEFAULT, dir.path().c_str());
  ASSERT_TRUE(r.ok) << r.error.message();
  EXPECT_EQ(r.out, dir.path() + "\n");

  SyncResult bad;
  // This path is never created, so the child fails before it gets to the program, and the error
  // names the directory instead of the command.
  std::string missing = dir.file("none");
  run_sync(&bad, {"/bin/sh", "-c", "pwd"}, Y_SPAWN_DEFAULT, missing.c_str());
  EXPECT_TRUE(bad.error.matches(Y_SPAWN_ERROR, Y_SPAWN_ERROR_CHDIR));
  EXPECT_EQ(std::string(bad.error.message()),
            "Failed to change to directory “" + missing + "” (No such file or directory)");

  // The given list replaces the environment and does not add to it: HOME is gone, so the shell
  // prints the fallback "unset".
  char* envp[] = {const_cast<char*>("ONLY=this"), nullptr};
  SyncResult env;
  run_sync(&env, {"/bin/sh", "-c", "echo \"$ONLY:${HOME-unset}\""}, Y_SPAWN_DEFAULT, nullptr, envp);
  ASSERT_TRUE(env.ok) << env.error.message();
  EXPECT_EQ(env.out, "this:unset\n");

  // Standard output discarded: the child's descriptor 1 is /dev/null.
  char* err = nullptr;
  y::Error e;
  // readlink sends its answer to standard error, since standard output is discarded, and that
  // redirection changes its own descriptor 1. Descriptor 3 is a copy made beforehand, so it still
  // shows where the child's output went.
  Argv argv{"/bin/sh", "-c", "exec 3>&1; readlink /proc/self/fd/3 >&2"};
  ASSERT_TRUE(y_spawn_sync(nullptr, argv.get(), nullptr, Y_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                           nullptr, nullptr, &err, nullptr, e.out()))
      << e.message();
  y::CharPtr owner(err);
  EXPECT_STREQ(err, "/dev/null\n");
}

TEST(SpawnSync, DescriptorsAreClosedUnlessLeftOpen) {
  int fd = open("/dev/null", O_RDONLY);  // deliberately inheritable
  // Descriptors 0 to 2 are the child's standard streams and would be open in any case, so the test
  // needs a higher number.
  ASSERT_GE(fd, 3);
  std::string script =
      "if [ -e /proc/self/fd/" + std::to_string(fd) + " ]; then echo open; else echo closed; fi";
  SyncResult closed, open_;
  // The descriptor is not marked close-on-exec, so it is missing in the child only if the spawn
  // code closes it.
  run_sync(&closed, {"/bin/sh", "-c", script});
  run_sync(&open_, {"/bin/sh", "-c", script}, Y_SPAWN_LEAVE_DESCRIPTORS_OPEN);
  close(fd);
  EXPECT_EQ(closed.out, "closed\n");
  EXPECT_EQ(open_.out, "open\n");
}

TEST(SpawnAsync, PipesAndChildSetupPassADescriptor) {
  // The runner's pattern: a close-on-exec pipe whose write end the child
  // setup makes inheritable.
  int report[2];
  y::Error err;
  ASSERT_TRUE(y_unix_open_pipe(report, FD_CLOEXEC, err.out())) << err.message();
  EXPECT_TRUE(fcntl(report[0], F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fcntl(report[1], F_GETFD) & FD_CLOEXEC);

  // A child keeps the parent's descriptor numbers, so the number can be written straight into the
  // script.
  std::string script = "read line; echo \"got $line\"; echo report >&" + std::to_string(report[1]);
  Argv argv{"/bin/sh", "-c", script};
  YPid pid = 0;
  int in = -1, out = -1;
  ASSERT_TRUE(y_spawn_async_with_pipes(nullptr, argv.get(), nullptr, Y_SPAWN_DO_NOT_REAP_CHILD,
                                       clear_cloexec, &report[1], &pid, &in, &out, nullptr,
                                       err.out()))
      << err.message();
  // The child has its own copy by now. If the parent kept this one, reading report[0] to the end
  // would never finish.
  close(report[1]);
  EXPECT_GT(pid, 0);
  // The parent's ends are marked close-on-exec, so programs started later do not inherit them and
  // hold the pipes open.
  EXPECT_TRUE(fcntl(in, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fcntl(out, F_GETFD) & FD_CLOEXEC);
  ASSERT_EQ(write(in, "hello\n", 6), 6);
  close(in);
  EXPECT_EQ(read_all(out), "got hello\n");
  EXPECT_EQ(read_all(report[0]), "report\n");
  close(out);
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  y_spawn_close_pid(pid);
}

TEST(SpawnAsync, WithoutSetupTheCloseOnExecPipeIsNotInherited) {
  int report[2];
  ASSERT_TRUE(y_unix_open_pipe(report, FD_CLOEXEC, nullptr));
  // Writing to the closed descriptor makes the shell complain, and that message is sent to
  // /dev/null. The parent then reads an empty stream.
  std::string script = "echo report 2>/dev/null >&" + std::to_string(report[1]) + "; exit 0";
  Argv argv{"/bin/sh", "-c", script};
  YPid pid = 0;
  ASSERT_TRUE(y_spawn_async(nullptr, argv.get(), nullptr, Y_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                            nullptr, &pid, nullptr));
  close(report[1]);
  EXPECT_EQ(read_all(report[0]), "");
  close(report[0]);
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
}

TEST(SpawnAsync, StartFailureIsReportedAndLeavesNoPid) {
  Argv argv{"/nonexistent/prog"};
  // Both variables start with values that no success would leave: a failed start must set the pid
  // to 0 but must not touch the pipe variable.
  YPid pid = 1234;
  int out = -7;
  y::Error err;
  EXPECT_FALSE(y_spawn_async_with_pipes(nullptr, argv.get(), nullptr, Y_SPAWN_DO_NOT_REAP_CHILD,
                                        nullptr, nullptr, &pid, nullptr, &out, nullptr, err.out()));
  EXPECT_EQ(pid, 0);
  EXPECT_EQ(out, -7);
  EXPECT_EQ(std::string(err.message()),
            "Failed to execute child process “/nonexistent/prog” (No such file or directory)");
  // The same without DO_NOT_REAP_CHILD (the start goes through a helper).
  EXPECT_FALSE(y_spawn_async(nullptr, argv.get(), nullptr, Y_SPAWN_DEFAULT, nullptr, nullptr, &pid,
                             err.out()));
  // The failure happens in a process that is not a direct child, and its reason must still reach
  // the caller.
  EXPECT_TRUE(err.matches(Y_SPAWN_ERROR, Y_SPAWN_ERROR_NOENT));
}

TEST(SpawnAsync, ChildrenNotLeftToTheCallerAreNeverOurZombies) {
  int out = -1;
  YPid pid = 0;
  Argv argv{"/bin/sh", "-c", "echo $$"};
  y::Error err;
  ASSERT_TRUE(y_spawn_async_with_pipes(nullptr, argv.get(), nullptr, Y_SPAWN_DEFAULT, nullptr,
                                       nullptr, &pid, nullptr, &out, nullptr, err.out()))
      << err.message();
  std::string printed = read_all(out);
  close(out);
  // The shell prints its own process number, which shows that the pid handed back is that of the
  // program and not of the helper that started it.
  EXPECT_EQ(printed, std::to_string(pid) + "\n");  // the pid is the program's own
  int status;
  errno = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), -1);  // not our child: someone else reaps it
  EXPECT_EQ(errno, ECHILD);
}

TEST(SpawnAsync, DoNotReapChildWithChildWatch) {
  Argv argv{"/bin/sh", "-c", "exit 7"};
  YPid pid = 0;
  y::Error err;
  ASSERT_TRUE(y_spawn_async(nullptr, argv.get(), nullptr, Y_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                            nullptr, &pid, err.out()))
      << err.message();
  // The callback writes into this local object, so the loop below must run until it has fired,
  // before the object goes out of scope.
  struct Seen {
    YPid pid = 0;
    int status = -1;
    bool fired = false;
  } seen;
  y_child_watch_add(
      pid,
      [](YPid p, yint status, ypointer data) {
        auto* s = static_cast<Seen*>(data);
        s->pid = p;
        s->status = status;
        s->fired = true;
      },
      &seen);
  while (!seen.fired) y_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(seen.pid, pid);
  EXPECT_TRUE(WIFEXITED(seen.status));
  EXPECT_EQ(WEXITSTATUS(seen.status), 7);
  int status;
  // waitpid fails because the exit status can be collected only once, so callers that use a watch
  // must not wait for the child themselves.
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), -1);  // the watch reaped it
}

TEST(SpawnCommandLine, SplitsAndSearches) {
  char* out = nullptr;
  y::Error err;
  // The line is split by the shell quoting rules, so the inner quotes and the two spaces reach sh
  // in one argument. The bare name "sh" is looked up in PATH.
  ASSERT_TRUE(y_spawn_command_line_sync("sh -c 'echo \"a  b\"'", &out, nullptr, nullptr, err.out()))
      << err.message();
  y::CharPtr owner(out);
  EXPECT_STREQ(out, "a  b\n");
  EXPECT_FALSE(
      y_spawn_command_line_sync("sh -c 'unbalanced", nullptr, nullptr, nullptr, err.out()));
  // The line cannot be split, so the error comes from the shell parser and its domain, not from
  // the spawn domain.
  EXPECT_TRUE(err.matches(Y_SHELL_ERROR, Y_SHELL_ERROR_BAD_QUOTING));
}

TEST(Unix, NonBlockingFlag) {
  int fds[2];
  ASSERT_TRUE(y_unix_open_pipe(fds, 0, nullptr));
  EXPECT_FALSE(fcntl(fds[0], F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(y_unix_set_fd_nonblocking(fds[0], TRUE, nullptr));
  EXPECT_TRUE(fcntl(fds[0], F_GETFL) & O_NONBLOCK);
  char c;
  errno = 0;
  // The write end is still open, so the empty pipe is not at its end: a blocking read would hang
  // here, and a non-blocking one fails with EAGAIN.
  EXPECT_EQ(read(fds[0], &c, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_TRUE(y_unix_set_fd_nonblocking(fds[0], FALSE, nullptr));
  EXPECT_FALSE(fcntl(fds[0], F_GETFL) & O_NONBLOCK);
  close(fds[0]);
  close(fds[1]);
  y::Error err;
  // The number in fds[0] was closed just above, so changing its flags must fail with the bad
  // descriptor error.
  EXPECT_FALSE(y_unix_set_fd_nonblocking(fds[0], TRUE, err.out()));
  EXPECT_TRUE(err.matches(Y_FILE_ERROR, Y_FILE_ERROR_BADF));
}
