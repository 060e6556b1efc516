/*
 * Starts a child with its standard output on a pipe and collects what it prints in out_. Both
 * wait_for() and line() pull more output through read_some() until they are satisfied, the
 * deadline passes or the output ends. The reaped_ flag is shared by wait_status() and kill_now(),
 * so that a process already waited for is not signalled again.
 */
#include "background.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace yexa_test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll() takes a negative timeout as no limit.
int ms_left(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Background::Background(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& envp) {
  int fds[2];
  // Close-on-exec drops both original ends in the child at exec; the copy that dup2 puts on
  // descriptor 1 stays open.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (const auto& e : envp) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(fds[1], 1);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    execve(program.c_str(), argv.data(), env.data());
    _exit(127);
  }
  // While the parent held a write end, read() would not see the end of the output.
  close(fds[1]);
  fd_ = fds[0];
}

Background::~Background() {
  kill_now();
  if (fd_ >= 0) close(fd_);
}

void Background::kill_now() {
  // A reaped process id may be given to another process, so it must not be signalled.
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  reaped_ = true;
}

bool Background::read_some(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  // A timeout also returns true; the callers notice it when they compute the time left.
  if (poll(&p, 1, timeout_ms) <= 0) return true;
  char buf[4096];
  ssize_t n = read(fd_, buf, sizeof buf);
  if (n <= 0) return false;
  out_.append(buf, static_cast<size_t>(n));
  return true;
}

// Searches all output from the start, including lines that line() has handed out.
bool Background::wait_for(const std::string& text, int timeout_ms) {
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (out_.find(text) == std::string::npos) {
    int left = ms_left(end);
    if (left == 0 || !read_some(left)) return out_.find(text) != std::string::npos;
  }
  return true;
}

// An unfinished last line stays in out_ and is not returned.
std::string Background::line(int timeout_ms) {
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    size_t nl = out_.find('\n', consumed_);
    if (nl != std::string::npos) {
      std::string l = out_.substr(consumed_, nl - consumed_);
      consumed_ = nl + 1;
      return l;
    }
    int left = ms_left(end);
    if (left == 0 || !read_some(left)) return "";
  }
}

int Background::wait_status(bool stopped_ok, int timeout_ms) {
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG | (stopped_ok ? WUNTRACED : 0));
    if (r == pid_) {
      // A stopped child still exists and must be killed and reaped later.
      if (!WIFSTOPPED(st)) reaped_ = true;
      return st;
    }
    usleep(2000);
  }
  return -1;
}

}  // namespace yexa_test
