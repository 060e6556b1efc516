// Starting processes: fork, set up the child's descriptors, exec, and learn
// through a close-on-exec pipe whether the exec worked.
#define Y_LOG_DOMAIN "Yexa"
#include <yexa.h>
#include <yexa/ycxx.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ypath-private.h"

// Runs a program, either waiting for it and collecting its output or leaving it to run. The public
// calls check argv and go through spawn(), which fills a ChildPlan, opens close-on-exec pipes and
// forks; child_exec() carries out the plan in the child. A complete ChildReport in the report pipe
// means the start failed, while end of file without one counts as a successful exec.
// y_spawn_sync() keeps a direct child, drains it with read_outputs() and then waits for it; the
// asynchronous calls use an intermediate child unless the caller asked to do the reaping.
extern char** environ;

namespace {

// What the child reports through the error pipe before it gives up.
enum ChildStage : int { kStageChdir = 1, kStageExec = 2, kStageDup = 3, kStageFork = 4 };

// Travels through the pipe as raw bytes, which works because both ends run the same program image.
// err is the errno of the step that stage names.
struct ChildReport {
  int stage;
  int err;
};

using y::Fd;

// Everything the child needs, prepared before fork so that the child only
// makes async-signal-safe calls.
struct ChildPlan {
  // sh_argv holds a pointer into this string, so it must not change once that vector is filled.
  std::string path;             // the file to execute
  char* const* argv = nullptr;  // the child's argument vector
  char* const* envp = nullptr;
  // Built before fork because filling a vector allocates memory, which is not async-signal-safe.
  std::vector<char*> sh_argv;  // for a script without a #! line
  const char* working_directory = nullptr;
  int stdio[3] = {-1, -1, -1};  // descriptor for 0, 1, 2; -1: inherit
  // When false, the close-on-exec flags of other descriptors stay as they are, and those without
  // the flag reach the program.
  bool close_descriptors = true;
  YSpawnChildSetupFunc child_setup = nullptr;
  ypointer user_data = nullptr;
};

// An errno without a code of its own becomes Y_SPAWN_ERROR_FAILED; the message in set_exec_error()
// still carries its text.
YSpawnError spawn_error_from_errno(int e) {
  switch (e) {
    case EACCES:
      return Y_SPAWN_ERROR_ACCES;
    case EPERM:
      return Y_SPAWN_ERROR_PERM;
    case E2BIG:
      return Y_SPAWN_ERROR_TOO_BIG;
    case ENOEXEC:
      return Y_SPAWN_ERROR_NOEXEC;
    case ENAMETOOLONG:
      return Y_SPAWN_ERROR_NAMETOOLONG;
    case ENOENT:
      return Y_SPAWN_ERROR_NOENT;
    case ENOMEM:
      return Y_SPAWN_ERROR_NOMEM;
    case ENOTDIR:
      return Y_SPAWN_ERROR_NOTDIR;
    case ELOOP:
      return Y_SPAWN_ERROR_LOOP;
    case ETXTBSY:
      return Y_SPAWN_ERROR_TXTBUSY;
    case EIO:
      return Y_SPAWN_ERROR_IO;
    case ENFILE:
      return Y_SPAWN_ERROR_NFILE;
    case EMFILE:
      return Y_SPAWN_ERROR_MFILE;
    case EINVAL:
      return Y_SPAWN_ERROR_INVAL;
    case EISDIR:
      return Y_SPAWN_ERROR_ISDIR;
    case ELIBBAD:
      return Y_SPAWN_ERROR_LIBBAD;
    default:
      return Y_SPAWN_ERROR_FAILED;
  }
}

void set_exec_error(YError** error, const char* program, int e) {
  y_set_error(error, Y_SPAWN_ERROR, spawn_error_from_errno(e),
              "Failed to execute child process “%s” (%s)", program, y_strerror(e));
}

// The stage selects code and wording. An exec failure takes the default branch, where the errno
// selects the code: stage 2 with ENOENT gives Y_SPAWN_ERROR_NOENT.
void set_report_error(YError** error, const ChildReport& r, const char* program, const char* wd) {
  switch (r.stage) {
    case kStageChdir:
      y_set_error(error, Y_SPAWN_ERROR, Y_SPAWN_ERROR_CHDIR,
                  "Failed to change to directory “%s” (%s)", wd ? wd : "", y_strerror(r.err));
      break;
    case kStageDup:
      y_set_error(error, Y_SPAWN_ERROR, Y_SPAWN_ERROR_FAILED,
                  "Failed to redirect output or input of child process (%s)", y_strerror(r.err));
      break;
    case kStageFork:
      y_set_error(error, Y_SPAWN_ERROR, Y_SPAWN_ERROR_FORK, "Failed to fork child process (%s)",
                  y_strerror(r.err));
      break;
    default:
      set_exec_error(error, program, r.err);
  }
}

// The regular-file test matters because a directory usually passes the X_OK check too.
bool is_executable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The file to run: a name with '/' as it stands, otherwise (with
// SEARCH_PATH) the first executable in PATH. Returns 0 or an errno.
int resolve_program(const char* program, bool search, char** envp, std::string* path) {
  if (!*program) return ENOENT;
  // The name is not checked here, so a missing file shows up later as the errno of execve() in the
  // child.
  if (!search || strchr(program, '/')) {
    *path = program;
    return 0;
  }
  // envp is non-null only with SEARCH_PATH_FROM_ENVP; otherwise the caller's own PATH is searched,
  // even if the child gets another environment.
  const char* p = envp ? y_environ_getenv(envp, "PATH") : getenv("PATH");
  int result = ENOENT;
  for (std::string& candidate : y::path_candidates(p, program)) {
    if (is_executable(candidate)) {
      *path = std::move(candidate);
      return 0;
    }
    // The search goes on after a file that cannot be run. With PATH=/a:/b and a non-executable
    // /a/x, an executable /b/x is still chosen; without one the result is EACCES, not ENOENT.
    if (access(candidate.c_str(), F_OK) == 0) result = EACCES;  // as execvp reports
  }
  return result;
}

// A report is far smaller than PIPE_BUF, so the pipe takes it in one piece and only an interrupted
// call needs repeating.
void write_report(int fd, int stage, int err) {
  ChildReport r{stage, err};
  ssize_t n;
  do n = write(fd, &r, sizeof r);
  while (n < 0 && errno == EINTR);
}

// Sets close-on-exec on every descriptor from 3 up.
void mark_descriptors_cloexec() {
  // Marking rather than closing keeps the report pipe usable until the exec, which then closes
  // everything marked in one step.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  struct rlimit rl;
  int max = 4096;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < 1048576)
    max = static_cast<int>(rl.rlim_cur);
  // With a limit of 1024 this visits descriptors 3 to 1023. F_GETFD fails on unused numbers, which
  // are passed over.
  for (int fd = 3; fd < max; ++fd) {
    int fl = fcntl(fd, F_GETFD);
    if (fl >= 0 && !(fl & FD_CLOEXEC)) fcntl(fd, F_SETFD, fl | FD_CLOEXEC);
  }
}

// Runs in the child after fork; never returns.
[[noreturn]] void child_exec(const ChildPlan& plan, int report_fd) {
  // Keep the descriptors that are about to be moved out of the way of 0-2.
  int src[3];
  // If the parent runs with 0-2 closed, its new pipes can get these numbers. Were src[1] equal to
  // 0, the dup2() onto 0 below would overwrite it before its turn. Moving sources to 3 or above
  // also avoids a dup2() onto itself, which would leave close-on-exec set.
  for (int i = 0; i < 3; ++i) {
    src[i] = plan.stdio[i];
    if (src[i] >= 0 && src[i] < 3) src[i] = fcntl(src[i], F_DUPFD_CLOEXEC, 3);
  }
  // The report pipe needs the same move, or redirecting 0-2 could replace it and a later failure
  // would go unreported.
  if (report_fd < 3) report_fd = fcntl(report_fd, F_DUPFD_CLOEXEC, 3);

  // Happens before the exec, so a relative program path with a slash is looked up from the new
  // directory.
  if (plan.working_directory && chdir(plan.working_directory) != 0) {
    write_report(report_fd, kStageChdir, errno);
    _exit(127);
  }
  for (int i = 0; i < 3; ++i) {
    if (src[i] < 0) continue;
    // The copy made by dup2() has no close-on-exec flag, so 0-2 survive the exec while the
    // originals are closed by it.
    if (dup2(src[i], i) < 0) {
      write_report(report_fd, kStageDup, errno);
      _exit(127);
    }
  }
  if (plan.close_descriptors) mark_descriptors_cloexec();
  // Signal dispositions set to "ignore" survive exec; the parent's SIGPIPE
  // choice is not the child's business.
  signal(SIGPIPE, SIG_DFL);
  // Runs after the marking, so the function can clear close-on-exec on a descriptor that the
  // program should inherit. It runs in the child: its changes to memory are not seen by the
  // parent.
  if (plan.child_setup) plan.child_setup(plan.user_data);

  execve(plan.path.c_str(), plan.argv, plan.envp);
  // Saved before the shell is tried, so the report carries the first error even if the second
  // execve() fails differently.
  int e = errno;
  if (e == ENOEXEC && !plan.sh_argv.empty()) {
    execve("/bin/sh", plan.sh_argv.data(), plan.envp);
  }
  write_report(report_fd, kStageExec, e);
  // _exit() skips the exit handlers and stdio buffers copied from the parent, which would
  // otherwise run or be flushed twice.
  _exit(127);
}

// Reads the child's report: true when none came (the exec went through),
// false when the child failed before or at exec.
bool read_report(int fd, ChildReport* report) {
  size_t got = 0;
  char* p = reinterpret_cast<char*>(report);
  while (got < sizeof *report) {
    ssize_t n = read(fd, p + got, sizeof *report - got);
    if (n < 0 && errno == EINTR) continue;
    // End of file comes once every copy of the write end is closed, either by the exec or by the
    // child's exit. This read therefore blocks until the start is decided.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got < sizeof *report;
}

bool read_pid(int fd, pid_t* pid) {
  size_t got = 0;
  char* p = reinterpret_cast<char*>(pid);
  while (got < sizeof *pid) {
    ssize_t n = read(fd, p + got, sizeof *pid - got);
    if (n < 0 && errno == EINTR) continue;
    // End of file here means the intermediate child exited without passing on a pid.
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Returns the pid, or -1 with errno set when there is no such child to wait for. Signals do not
// cut the wait short.
pid_t wait_for(pid_t pid, int* status) {
  pid_t r;
  do r = waitpid(pid, status, 0);
  while (r < 0 && errno == EINTR);
  return r;
}

// Index 0 is the read end and 1 the write end. The child uses in[0], out[1] and err[1]; the parent
// keeps the opposite ends.
struct Pipes {
  Fd in[2], out[2], err[2];
};

bool open_pipe(Fd* ends, YError** error) {
  int fds[2];
  // Setting the flag at creation leaves no moment in which a fork and exec in another thread could
  // inherit the pipe.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    int e = errno;
    y_set_error(error, Y_SPAWN_ERROR, Y_SPAWN_ERROR_FAILED,
                "Failed to create pipe for communicating with child process (%s)", y_strerror(e));
    return false;
  }
  ends[0].reset(fds[0]);
  ends[1].reset(fds[1]);
  return true;
}

bool open_dev_null(Fd* fd, int flags, YError** error) {
  fd->reset(open("/dev/null", flags | O_CLOEXEC));
  if (fd->get() < 0) {
    int e = errno;
    y_set_error(error, Y_SPAWN_ERROR, Y_SPAWN_ERROR_FAILED, "Failed to open file “%s” (%s)",
                "/dev/null", y_strerror(e));
    return false;
  }
  return true;
}

// The whole start: resolve, prepare descriptors, fork (twice when the
// library reaps the child itself), and collect the exec result. On
// success *pid_out is the program's pid and the requested parent pipe
// ends are handed over.
bool spawn(const char* working_directory, char** argv, char** envp, YSpawnFlags flags,
           YSpawnChildSetupFunc child_setup, ypointer user_data, bool intermediate, pid_t* pid_out,
           int* in_fd, int* out_fd, int* err_fd, YError** error) {
  const char* program = argv[0];
  // With this flag argv[0] is only the file to run. {"/opt/run", "run", "-v"} executes /opt/run
  // with the arguments run and -v.
  char* const* child_argv = (flags & Y_SPAWN_FILE_AND_ARGV_ZERO) ? argv + 1 : argv;
  bool search = flags & (Y_SPAWN_SEARCH_PATH | Y_SPAWN_SEARCH_PATH_FROM_ENVP);

  ChildPlan plan;
  int e = resolve_program(program, search, (flags & Y_SPAWN_SEARCH_PATH_FROM_ENVP) ? envp : nullptr,
                          &plan.path);
  if (e) {
    set_exec_error(error, program, e);
    return false;
  }
  plan.argv = child_argv;
  plan.envp = envp ? envp : environ;
  plan.sh_argv.push_back(const_cast<char*>("/bin/sh"));
  plan.sh_argv.push_back(plan.path.data());
  // Leaves out the child's argv[0], whose place the script path takes. For the arguments run and
  // -v with the path /opt/run, the shell gets /bin/sh, /opt/run, -v.
  for (char* const* a = child_argv[0] ? child_argv + 1 : child_argv; *a; ++a)
    plan.sh_argv.push_back(*a);
  plan.sh_argv.push_back(nullptr);
  plan.working_directory = working_directory;
  plan.close_descriptors = !(flags & Y_SPAWN_LEAVE_DESCRIPTORS_OPEN);
  plan.child_setup = child_setup;
  plan.user_data = user_data;

  Pipes pipes;
  Fd null_in, null_out, null_err;
  // A requested pipe takes precedence over the /dev/null flag, and with neither the entry stays -1
  // and the descriptor is inherited. Output and error follow the same pattern. On an early return
  // the Fd objects close what was opened so far.
  if (in_fd) {
    if (!open_pipe(pipes.in, error)) return false;
    plan.stdio[0] = pipes.in[0].get();
  } else if (flags & Y_SPAWN_STDIN_FROM_DEV_NULL) {
    if (!open_dev_null(&null_in, O_RDONLY, error)) return false;
    plan.stdio[0] = null_in.get();
  }
  if (out_fd) {
    if (!open_pipe(pipes.out, error)) return false;
    plan.stdio[1] = pipes.out[1].get();
  } else if (flags & Y_SPAWN_STDOUT_TO_DEV_NULL) {
    if (!open_dev_null(&null_out, O_WRONLY, error)) return false;
    plan.stdio[1] = null_out.get();
  }
  if (err_fd) {
    if (!open_pipe(pipes.err, error)) return false;
    plan.stdio[2] = pipes.err[1].get();
  } else if (flags & Y_SPAWN_STDERR_TO_DEV_NULL) {
    if (!open_dev_null(&null_err, O_WRONLY, error)) return false;
    plan.stdio[2] = null_err.get();
  }

  Fd report[2], pid_pipe[2];
  if (!open_pipe(report, error)) return false;
  // Carries the program's pid back, since the parent's own fork() only yields the pid of the
  // intermediate child.
  if (intermediate && !open_pipe(pid_pipe, error)) return false;

  pid_t pid = fork();
  if (pid < 0) {
    e = errno;
    y_set_error(error, Y_SPAWN_ERROR, Y_SPAWN_ERROR_FORK, "Failed to fork (%s)", y_strerror(e));
    return false;
  }
  if (pid == 0) {
    // child_exec() does not return, so the code below belongs to the intermediate child alone.
    if (!intermediate) child_exec(plan, report[1].get());
    // The intermediate child starts the program and exits at once, so the
    // program is adopted by init and never becomes our zombie.
    pid_t grandchild = fork();
    if (grandchild == 0) child_exec(plan, report[1].get());
    // No pid is written in this case; the parent learns the reason from the report instead.
    if (grandchild < 0) {
      write_report(report[1].get(), kStageFork, errno);
      _exit(1);
    }
    ssize_t n;
    do n = write(pid_pipe[1].get(), &grandchild, sizeof grandchild);
    while (n < 0 && errno == EINTR);
    _exit(0);
  }

  // The parent must drop its copies of the child's ends. With report[1] still open read_report()
  // would never see end of file, and with out[1] or err[1] open the reader of the output would
  // wait forever.
  report[1].reset();
  pid_pipe[1].reset();
  pipes.in[0].reset();
  pipes.out[1].reset();
  pipes.err[1].reset();

  pid_t program_pid = pid;
  if (intermediate) {
    int status;
    // The intermediate child exits right after its fork and one small write, so this wait is short
    // and leaves no zombie. The pid stays in the pipe buffer until it is read.
    wait_for(pid, &status);
    if (!read_pid(pid_pipe[0].get(), &program_pid)) program_pid = 0;
  }
  ChildReport r{};
  // False means a full report arrived. A direct child is then on its way out and is reaped here;
  // an intermediate one has been reaped above.
  if (read_report(report[0].get(), &r) == false) {
    if (!intermediate) {
      int status;
      wait_for(pid, &status);
    }
    set_report_error(error, r, program, working_directory);
    return false;
  }
  // Reached when neither a report nor a pid came through, for example if the intermediate child
  // was killed early. No errno is known then, so EAGAIN supplies the text.
  if (program_pid <= 0) {
    y_set_error(error, Y_SPAWN_ERROR, Y_SPAWN_ERROR_FORK, "Failed to fork child process (%s)",
                y_strerror(EAGAIN));
    return false;
  }
  *pid_out = program_pid;
  // release() passes ownership to the caller, who must close the descriptor; otherwise the Fd
  // would close it on return.
  if (in_fd) *in_fd = pipes.in[1].release();
  if (out_fd) *out_fd = pipes.out[0].release();
  if (err_fd) *err_fd = pipes.err[0].release();
  return true;
}

// Reads both descriptors (either may be -1) to their ends.
bool read_outputs(int out_fd, int err_fd, std::string* out, std::string* err, YError** error) {
  // Both pipes are watched together because a child that fills one blocks until it is read;
  // reading them one after the other could leave both processes waiting. poll() ignores entries
  // with a descriptor of -1.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* dest[2] = {out, err};
  char buf[4096];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      y_set_error(error, Y_SPAWN_ERROR, Y_SPAWN_ERROR_READ,
                  "Unexpected error in reading data from a child process (%s)", y_strerror(e));
      return false;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN, since a closed pipe may report only POLLHUP.
      // The read then returns 0 and retires the entry.
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) {
        int e = errno;
        y_set_error(error, Y_SPAWN_ERROR, Y_SPAWN_ERROR_READ,
                    "Failed to read data from child process (%s)", y_strerror(e));
        return false;
      }
      if (n == 0)
        fds[i].fd = -1;
      else
        dest[i]->append(buf, static_cast<size_t>(n));
    }
  }
  return true;
}

// With FILE_AND_ARGV_ZERO both the file and the child's own argv[0] must be present.
bool argv_ok(char** argv, YSpawnFlags flags) {
  return argv && argv[0] && (!(flags & Y_SPAWN_FILE_AND_ARGV_ZERO) || argv[1]);
}

}  // namespace

extern "C" {

YQuark y_spawn_error_quark(void) {
  return y_quark_from_static_string("y-exec-error-quark");
}
YQuark y_spawn_exit_error_quark(void) {
  return y_quark_from_static_string("y-spawn-exit-error-quark");
}

// Takes the raw status from waitpid(), not an exit code. On Linux an exit with code 3 arrives as
// 768 and gives an error in the Y_SPAWN_EXIT_ERROR domain whose code is 3.
yboolean y_spawn_check_wait_status(yint wait_status, YError** error) {
  if (WIFEXITED(wait_status)) {
    if (WEXITSTATUS(wait_status) == 0) return TRUE;
    y_set_error(error, Y_SPAWN_EXIT_ERROR, WEXITSTATUS(wait_status),
                "Child process exited with code %d", WEXITSTATUS(wait_status));
  } else if (WIFSIGNALED(wait_status)) {
    y_set_error(error, Y_SPAWN_ERROR, Y_SPAWN_ERROR_FAILED, "Child process killed by signal %d",
                WTERMSIG(wait_status));
  } else if (WIFSTOPPED(wait_status)) {
    y_set_error(error, Y_SPAWN_ERROR, Y_SPAWN_ERROR_FAILED, "Child process stopped by signal %d",
                WSTOPSIG(wait_status));
  } else {
    y_set_error_literal(error, Y_SPAWN_ERROR, Y_SPAWN_ERROR_FAILED,
                        "Child process exited abnormally");
  }
  return FALSE;
}

yboolean y_spawn_check_exit_status(yint wait_status, YError** error) {
  return y_spawn_check_wait_status(wait_status, error);
}

yboolean y_spawn_sync(const ychar* working_directory, ychar** argv, ychar** envp, YSpawnFlags flags,
                      YSpawnChildSetupFunc child_setup, ypointer user_data, ychar** standard_output,
                      ychar** standard_error, yint* wait_status, YError** error) {
  y_return_val_if_fail(argv_ok(argv, flags), FALSE);
  if (standard_output) *standard_output = nullptr;
  if (standard_error) *standard_error = nullptr;

  pid_t pid;
  int out_fd = -1, err_fd = -1;
  // The intermediate child is turned off because the program must be our direct child for
  // waitpid() to work. No input pipe is requested, so standard input is inherited unless a flag
  // redirects it.
  if (!spawn(working_directory, argv, envp, flags, child_setup, user_data, false, &pid, nullptr,
             standard_output ? &out_fd : nullptr, standard_error ? &err_fd : nullptr, error))
    return FALSE;
  Fd out_owner(out_fd), err_owner(err_fd);
  std::string out, err;
  YError* read_error = nullptr;
  // Draining comes before waiting: a child with more output than a pipe holds would never exit if
  // nobody read it. With both descriptors at -1 this returns at once.
  bool read_ok = read_outputs(out_fd, err_fd, &out, &err, &read_error);
  if (!read_ok) kill(pid, SIGKILL);  // it would block on a pipe nobody reads
  out_owner.reset();
  err_owner.reset();
  int status = 0;
  // Can fail with ECHILD, for instance when the process ignores SIGCHLD and the kernel discards
  // the status.
  if (wait_for(pid, &status) < 0) {
    int e = errno;
    y_error_free(read_error);
    y_set_error(error, Y_SPAWN_ERROR, Y_SPAWN_ERROR_FAILED, "Unexpected error in waitpid() (%s)",
                y_strerror(e));
    return FALSE;
  }
  if (wait_status) *wait_status = status;
  // Reported only after the wait, so the killed child does not remain as a zombie.
  if (!read_ok) {
    y_propagate_error(error, read_error);
    return FALSE;
  }
  if (!y_spawn_check_wait_status(status, error)) return FALSE;
  if (standard_output) *standard_output = y_strndup(out.data(), out.size());
  if (standard_error) *standard_error = y_strndup(err.data(), err.size());
  return TRUE;
}

yboolean y_spawn_async_with_pipes(const ychar* working_directory, ychar** argv, ychar** envp,
                                  YSpawnFlags flags, YSpawnChildSetupFunc child_setup,
                                  ypointer user_data, YPid* child_pid, yint* standard_input,
                                  yint* standard_output, yint* standard_error, YError** error) {
  y_return_val_if_fail(argv_ok(argv, flags), FALSE);
  if (child_pid) *child_pid = 0;
  pid_t pid = 0;
  // By default the program is detached through the intermediate child. With DO_NOT_REAP_CHILD it
  // is a direct child, and the caller has to wait for the pid it receives.
  bool reap_ourselves = !(flags & Y_SPAWN_DO_NOT_REAP_CHILD);
  if (!spawn(working_directory, argv, envp, flags, child_setup, user_data, reap_ourselves, &pid,
             standard_input, standard_output, standard_error, error))
    return FALSE;
  if (child_pid) *child_pid = pid;
  return TRUE;
}

yboolean y_spawn_async(const ychar* working_directory, ychar** argv, ychar** envp,
                       YSpawnFlags flags, YSpawnChildSetupFunc child_setup, ypointer user_data,
                       YPid* child_pid, YError** error) {
  return y_spawn_async_with_pipes(working_directory, argv, envp, flags, child_setup, user_data,
                                  child_pid, nullptr, nullptr, nullptr, error);
}

// A pid is a plain number here and holds no resource, so there is nothing to release.
void y_spawn_close_pid(YPid pid) {
  (void)pid;
}

yboolean y_spawn_command_line_sync(const ychar* command_line, ychar** standard_output,
                                   ychar** standard_error, yint* wait_status, YError** error) {
  y_return_val_if_fail(command_line != nullptr, FALSE);
  ychar** argv = nullptr;
  if (!y_shell_parse_argv(command_line, nullptr, &argv, error)) return FALSE;
  // The null directory and environment mean that the child takes over the caller's own.
  yboolean ok = y_spawn_sync(nullptr, argv, nullptr, Y_SPAWN_SEARCH_PATH, nullptr, nullptr,
                             standard_output, standard_error, wait_status, error);
  y_strfreev(argv);
  return ok;
}

yboolean y_spawn_command_line_async(const ychar* command_line, YError** error) {
  y_return_val_if_fail(command_line != nullptr, FALSE);
  ychar** argv = nullptr;
  if (!y_shell_parse_argv(command_line, nullptr, &argv, error)) return FALSE;
  // DO_NOT_REAP_CHILD is not set, so although the pid is not handed out, no zombie is left to
  // collect.
  yboolean ok =
      y_spawn_async(nullptr, argv, nullptr, Y_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, error);
  // The child got its own copy of this memory at fork, so a program that is still running does not
  // depend on argv.
  y_strfreev(argv);
  return ok;
}

}  // extern "C"
