#include "service.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace yexa_test {

TestService::TestService(const std::string& bus_address, const std::string& name) {
  const char* argv[] = {YDBUS_TEST_SERVICE, "--bus", bus_address.c_str(), "--name", name.c_str(), nullptr};
  start(argv);
}

TestService::TestService(const std::string& listen_address) {
  const char* argv[] = {YDBUS_TEST_SERVICE, "--listen", listen_address.c_str(), nullptr};
  start(argv);
}

void TestService::start(const char* const* argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(fds[1], 1);
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  close(fds[1]);
  char buf[256];
  struct pollfd p = {fds[0], POLLIN, 0};
  while (ready_.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    ready_.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (ready_.find('\n') == std::string::npos) {
    kill_now();
    throw std::runtime_error("test service did not start");
  }
  ready_.resize(ready_.find('\n'));
}

void TestService::kill_now() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
  pid_ = -1;
}

TestService::~TestService() { kill_now(); }

}  // namespace yexa_test
