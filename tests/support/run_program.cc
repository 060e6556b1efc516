/*
 * Runs a program to its end and returns its output, exit status or signal. The child's environment
 * and argument arrays are built before the fork; the child then sets up its descriptors, directory
 * and signals and calls exec. Meanwhile the parent feeds standard input and drains both outputs in
 * one poll loop under a single deadline, then reaps the child.
 */
#include "run_program.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace yexa_test {
namespace {

void set_nonblocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Child side: never returns.
[[noreturn]] void exec_child(const std::string& program, const RunOptions& opts, int in_fd,
                             int out_fd, int err_fd, std::vector<char*>& argv,
                             std::vector<char*>& envp) {
  dup2(in_fd, 0);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  // Status 126 marks a directory that could not be entered, 127 a program that could not be
  // executed.
  if (opts.cwd && chdir(opts.cwd->c_str()) != 0) _exit(126);
  // A test process may have blocked or ignored signals; the child starts clean.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // An ignored signal stays ignored across exec, and run_program() ignores SIGPIPE in the test
  // process.
  signal(SIGPIPE, SIG_DFL);
  // A name without a slash is looked up in the PATH of the test process, not the one in envp.
  if (program.find('/') != std::string::npos)
    execve(program.c_str(), argv.data(), envp.data());
  else
    execvpe(program.c_str(), argv.data(), envp.data());
  _exit(127);
}

}  // namespace

// Later steps win: inherited variables, the ASAN_OPTIONS addition, unset_env, then env. A name in
// both unset_env and env therefore ends up set.
std::vector<std::string> child_environment(const RunOptions& opts) {
  std::map<std::string, std::string> vars;
  if (!opts.clear_env) {
    for (char** e = environ; *e; ++e) {
      const char* eq = std::strchr(*e, '=');
      if (eq) vars[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
  }
  // Tools may end early without releasing what they hold, which is fine for
  // a process about to exit; leak reports are for the library tests.
  if (!opts.env.count("ASAN_OPTIONS")) {
    std::string& asan = vars["ASAN_OPTIONS"];
    // Appended to an inherited value, so "a=1" becomes "a=1:detect_leaks=0".
    asan += asan.empty() ? "detect_leaks=0" : ":detect_leaks=0";
  }
  for (const auto& name : opts.unset_env) vars.erase(name);
  for (const auto& [k, v] : opts.env) vars[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

RunResult run_program(const std::string& program, const RunOptions& opts) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

  std::vector<std::string> env = child_environment(opts);
  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : opts.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // These pointers refer to the strings in env, which must stay unchanged until exec.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    int in_fd = in_pipe[0];
    if (!opts.stdin_text) in_fd = open("/dev/null", O_RDONLY);
    exec_child(program, opts, in_fd, out_pipe[1], err_pipe[1], argv, envp);
  }
  close(in_pipe[0]);
  // The output pipes reach their end only when no write end is left open, including the parent's.
  close(out_pipe[1]);
  close(err_pipe[1]);

  RunResult r;
  std::string input = opts.stdin_text.value_or("");
  size_t written = 0;
  int in_fd = in_pipe[1];
  if (!opts.stdin_text || input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    // A blocking write of a large input could hang while the child itself waits for its output to
    // be read.
    set_nonblocking(in_fd);
  }
  set_nonblocking(out_pipe[0]);
  set_nonblocking(err_pipe[0]);

  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(opts.timeout_ms);
  // Writing to a child that has closed its input then fails with EPIPE instead of killing the test
  // process. The setting remains after the return.
  signal(SIGPIPE, SIG_IGN);
  // The end of both outputs finishes the loop, not the end of the child; a descendant that holds a
  // pipe open keeps it going.
  while (out_fd >= 0 || err_fd >= 0) {
    struct pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      r.timed_out = true;
      break;
    }
    int rc = poll(fds, n, static_cast<int>(left));
    // After an interruption the revents fields are still 0, so nothing is read and the time left
    // is computed afresh.
    if (rc < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      int fd = fds[i].fd;
      if (fd == in_fd) {
        ssize_t w = write(fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // On a real error the rest of the input is given up by counting it as written, which
        // closes the pipe below.
        if (w < 0 && errno != EAGAIN) written = input.size();
        if (written == input.size()) {
          // Closing the pipe is what gives the child its end of input.
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0) {
        (fd == out_fd ? r.out : r.err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EAGAIN) {
        close(fd);
        (fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);

  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  return r;
}

std::string tool_path(const std::string& name) {
  return std::string(YEXA_TEST_BINDIR) + "/" + name;
}

std::string describe(const RunResult& r) {
  std::ostringstream s;
  s << "status " << r.status << ", signal " << r.signal << (r.timed_out ? ", timed out" : "")
    << "\n--- stdout ---\n"
    << r.out << "\n--- stderr ---\n"
    << r.err;
  return s.str();
}

}  // namespace yexa_test
