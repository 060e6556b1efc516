// `ydbus monitor` receiving a burst of signals: an sd-bus emitter sends N
// signals as fast as it can on a private bus; the monitor's lines are
// counted. Prints the time until the last line arrived, the monitor's
// rate, and its peak memory (which must stay bounded, not grow with N).
//
//   bench-dbus_signals YDBUS [N]
#include <systemd/sd-bus.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

namespace {

double now_s() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Gives the rest of the first line that starts with key, with its leading blanks and unit, so the
// result is text for printing and not a number. A process that is gone, or a missing field, gives
// "?".
std::string status_field(pid_t pid, const char* key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return line.substr(std::strlen(key));
  return "?";
}

// argv must end with a null pointer. A negative out_fd leaves the child's standard output as
// inherited.
pid_t spawn(const char* const argv[], int out_fd) {
  pid_t pid = fork();
  if (pid == 0) {
    if (out_fd >= 0) dup2(out_fd, 1);
    execvp(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s YDBUS [N]\n", argv[0]);
    return 2;
  }
  long n = argc > 2 ? std::atol(argv[2]) : 100000;
  char tmpl[] = "/tmp/bench-signals-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string conf = dir + "/bus.conf";
  // The raised byte limits let the daemon queue a long burst for a monitor that reads more slowly
  // than the emitter sends.
  FILE* f = std::fopen(conf.c_str(), "w");
  std::fprintf(
      f,
      "<busconfig><type>session</type><listen>unix:path=%s/bus</listen><auth>EXTERNAL</auth>"
      "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
      "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
      "<limit name=\"max_incoming_bytes\">1000000000</limit>"
      "<limit name=\"max_outgoing_bytes\">1000000000</limit></busconfig>\n",
      dir.c_str());
  std::fclose(f);
  int p[2];
  if (pipe(p) != 0) return 1;
  std::string conf_arg = "--config-file=" + conf;
  const char* daemon_argv[] = {"dbus-daemon", conf_arg.c_str(),    "--nofork",
                               "--nopidfile", "--print-address=3", nullptr};
  pid_t daemon = fork();
  if (daemon == 0) {
    dup2(p[1], 3);
    execvp(daemon_argv[0], const_cast<char* const*>(daemon_argv));
    _exit(127);
  }
  close(p[1]);
  char buf[512];
  ssize_t got = read(p[0], buf, sizeof buf - 1);
  close(p[0]);
  if (got <= 0) return 1;
  buf[got] = 0;
  std::string address(buf, std::strcspn(buf, "\n"));
  // Has to come before the monitor is spawned, which inherits it and so finds the private bus
  // through --session.
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  sd_bus* bus = nullptr;
  sd_bus_new(&bus);
  sd_bus_set_address(bus, address.c_str());
  sd_bus_set_bus_client(bus, true);
  // The name is owned before the monitor starts, so it has an owner from the outset.
  if (sd_bus_start(bus) < 0 || sd_bus_request_name(bus, "bench.Emitter", 0) < 0) return 1;

  int out[2];
  if (pipe(out) != 0) return 1;
  const char* monitor_argv[] = {argv[1],  "monitor",       "--session",
                                "--dest", "bench.Emitter", nullptr};
  pid_t monitor = spawn(monitor_argv, out[1]);
  // With this copy closed, the pipe reports its end when the monitor exits.
  close(out[1]);
  // The monitor prints a line once it watches the name; then the burst.
  std::string text;
  long lines = 0;
  // Waits once and reads at most one 64 KiB chunk, adding its newlines to lines. False means
  // silence for timeout_ms, the end of the pipe or an error.
  auto read_lines = [&](int timeout_ms) {
    pollfd pf{out[0], POLLIN, 0};
    if (poll(&pf, 1, timeout_ms) <= 0) return false;
    char chunk[65536];
    ssize_t k = read(out[0], chunk, sizeof chunk);
    if (k <= 0) return false;
    for (ssize_t i = 0; i < k; ++i) lines += chunk[i] == '\n';
    return true;
  };
  while (lines == 0 && read_lines(5000)) {
  }
  // Lines printed before the burst are subtracted from the later counts.
  long start_lines = lines;
  usleep(200000);  // the monitor's match rules are in place
  double t0 = now_s();
  for (long i = 0; i < n; ++i) {
    sd_bus_emit_signal(bus, "/bench", "bench.E", "Tick", "ui", static_cast<uint32_t>(i), -1);
    // Flushing every 256 signals keeps the emitter's own queue short; the flush after the loop
    // sends the last partial batch.
    if (i % 256 == 0) sd_bus_flush(bus);
  }
  sd_bus_flush(bus);
  double t_sent = now_s();
  // Nothing has read the pipe since the burst began, so the monitor may be blocked on a full pipe;
  // this samples its memory in that state.
  std::string rss_mid = status_field(monitor, "VmRSS:");
  // Ends at n lines, or earlier after 10 s of silence, in which case the printed count falls short
  // of n.
  while (lines - start_lines < n && read_lines(10000)) {
  }
  double t1 = now_s();
  // Read while the monitor still runs, since its memory fields go away with the process.
  std::string hwm = status_field(monitor, "VmHWM:");
  std::printf(
      "signals: %ld sent in %.3f s; monitor printed %ld of them in %.3f s (%.0f signals/s)\n", n,
      t_sent - t0, lines - start_lines, t1 - t0, (lines - start_lines) / (t1 - t0));
  std::printf("monitor memory: RSS %s during the burst, peak %s\n", rss_mid.c_str(), hwm.c_str());
  kill(monitor, SIGTERM);
  waitpid(monitor, nullptr, 0);
  sd_bus_flush_close_unref(bus);
  kill(daemon, SIGTERM);
  waitpid(daemon, nullptr, 0);
  std::string cmd = "rm -rf '" + dir + "'";
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
