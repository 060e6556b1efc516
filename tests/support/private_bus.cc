/*
 * Starts a dbus-daemon on a socket in the object's temporary directory and learns its address
 * through a pipe. The constructor writes the configuration, forks, and returns only once a full
 * address line has arrived, so clients can connect straight away. The destructor ends the daemon
 * and waits for it before the directory member is destroyed.
 */
#include "private_bus.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace yexa_test {

namespace {

// The extra text goes in unescaped after the policy, so it must be well-formed XML elements.
std::string bus_config(const std::string& socket_path, const std::string& extra) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:path=" +
         socket_path +
         "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n" +
         extra + "</busconfig>\n";
}

}  // namespace

PrivateBus::PrivateBus() : PrivateBus(std::string()) {}

PrivateBus::PrivateBus(const std::string& extra_config) {
  std::string conf = dir_.write("bus.conf", bus_config(dir_.file("bus"), extra_config));
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(fds[1], 3);  // dup2 clears close-on-exec on the copy
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    std::string conf_arg = "--config-file=" + conf;
    // With --nofork the daemon keeps the forked process id, which the destructor signals.
    execlp("dbus-daemon", "dbus-daemon", conf_arg.c_str(), "--nofork", "--nopidfile",
           "--print-address=3", static_cast<char*>(nullptr));
    _exit(127);
  }
  // With this end closed, a daemon that exits early ends the read loop at once instead of after
  // the timeout.
  close(fds[1]);
  std::string got;
  char buf[512];
  struct pollfd p = {fds[0], POLLIN, 0};
  while (got.find('\n') == std::string::npos) {
    // The 10 seconds apply to each wait for data, not to the whole start.
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  size_t nl = got.find('\n');
  if (nl == std::string::npos) {
    // The destructor does not run when the constructor throws, so the child is killed and reaped
    // here.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("dbus-daemon did not start");
  }
  address_ = got.substr(0, nl);
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace yexa_test
