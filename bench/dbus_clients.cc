// D-Bus clients side by side: our client (through the public C API),
// sd-bus and libdbus-1 calling one echo service on a private bus. Rounds
// interleave the clients; the medians of calls/s and of client CPU per call
// are printed with the ratios against sd-bus.
//
//   bench-dbus_clients [CALLS [ROUNDS [ONLY]]]
//
// ONLY (a client name) runs that client alone, e.g. under a profiler.
//
// The echo service is sd-bus (a forked child), so that the service is no
// slower than any of the clients measured.
#include <dbus/dbus.h>
#include <systemd/sd-bus.h>
#include <yio/yio.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kName = "bench.Echo";
constexpr const char* kPath = "/echo";

// Wall time for the rates. The monotonic clock is not moved by changes to the system time, so a
// difference of two readings is a true duration.
double now_s() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// CPU time of this process over its threads, user and system together. The daemon and the echo
// service are forked children, so their work does not count towards a client's cost.
double cpu_s() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Echoes the arguments; strings and byte arrays the fast way (sd-bus copies
// arrays element by element otherwise, which would make the service the
// bottleneck of the byte-array measurement).
int echo_handler(sd_bus_message* m, void*, sd_bus_error*) {
  sd_bus_message* r = nullptr;
  if (sd_bus_message_new_method_return(m, &r) < 0) return -1;
  // Asking for the complete signature covers the whole argument list, so "s" matches a single
  // string and not a list that starts with one.
  const char* sig = sd_bus_message_get_signature(m, true);
  if (std::strcmp(sig, "ay") == 0) {
    const void* p;
    size_t n;
    // p points into m; the append copies the bytes into the reply while m is still alive.
    sd_bus_message_read_array(m, 'y', &p, &n);
    sd_bus_message_append_array(r, 'y', p, n);
  } else if (std::strcmp(sig, "s") == 0) {
    const char* s;
    sd_bus_message_read(m, "s", &s);
    sd_bus_message_append(r, "s", s);
  } else {
    sd_bus_message_copy(r, m, true);
  }
  // With a null bus, sd-bus sends on the bus the message belongs to. The unref that follows drops
  // this function's reference.
  sd_bus_send(nullptr, r, nullptr);
  sd_bus_message_unref(r);
  // A positive result tells sd-bus that the call has been handled; 0 would let it go on looking
  // for another handler.
  return 1;
}

// Runs in the forked child and leaves through _exit, so the parent's exit handlers and stdio
// buffers, copied by fork, are not run or flushed a second time.
[[noreturn]] void run_service(const std::string& address) {
  prctl(PR_SET_NAME, "bench-echo");  // apart from the clients in profiles
  sd_bus* bus = nullptr;
  sd_bus_new(&bus);
  sd_bus_set_address(bus, address.c_str());
  sd_bus_set_bus_client(bus, true);
  if (sd_bus_start(bus) < 0) _exit(1);
  // The object is registered before the name is requested: whoever sees the name owned can call
  // the handler at once.
  sd_bus_add_object(bus, nullptr, kPath, echo_handler, nullptr);
  if (sd_bus_request_name(bus, kName, 0) < 0) _exit(1);
  while (true) {
    // A positive result means something was processed and more may be queued, so the loop waits
    // only on 0. A negative one means the connection is gone, which ends the service.
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) _exit(0);
    if (r == 0) sd_bus_wait(bus, UINT64_MAX);
  }
}

// Owns the private bus for the length of main: a temporary directory, the daemon and the echo
// service. The constructor returns after it has waited for the service's name, so clients are to
// be made after it.
struct Bus {
  std::string dir, address;
  pid_t daemon = -1, service = -1;

  Bus() {
    char tmpl[] = "/tmp/bench-dbus-XXXXXX";
    dir = mkdtemp(tmpl);
    std::string conf = dir + "/bus.conf";
    FILE* f = std::fopen(conf.c_str(), "w");
    std::fprintf(
        f,
        "<busconfig><type>session</type><listen>unix:path=%s/bus</listen><auth>EXTERNAL</auth>"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
        dir.c_str());
    std::fclose(f);
    // The daemon writes its address to descriptor 3, which is the write end of this pipe in the
    // child.
    int p[2];
    if (pipe(p) != 0) std::abort();
    daemon = fork();
    if (daemon == 0) {
      dup2(p[1], 3);
      execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + conf).c_str(), "--nofork",
             "--nopidfile", "--print-address=3", nullptr);
      _exit(127);
    }
    // Without closing this copy of the write end, the read below would hang instead of returning 0
    // when the daemon dies before printing.
    close(p[1]);
    char buf[512];
    ssize_t n = read(p[0], buf, sizeof buf - 1);
    close(p[0]);
    if (n <= 0) std::abort();
    buf[n] = 0;
    address.assign(buf, std::strcspn(buf, "\n"));
    service = fork();
    if (service == 0) run_service(address);
    // Wait until the service owns its name.
    sd_bus* b = nullptr;
    sd_bus_new(&b);
    sd_bus_set_address(b, address.c_str());
    sd_bus_set_bus_client(b, true);
    sd_bus_start(b);
    // Up to 200 tries with 10 ms between them, so about 2 s plus the time of the calls.
    for (int i = 0; i < 200; ++i) {
      sd_bus_message* r = nullptr;
      int has = 0;
      if (sd_bus_call_method(b, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "NameHasOwner", nullptr, &r, "s",
                             kName) >= 0) {
        sd_bus_message_read(r, "b", &has);
        sd_bus_message_unref(r);
      }
      if (has) break;
      usleep(10000);
    }
    sd_bus_flush_close_unref(b);
  }
  // Both children are reaped before the directory goes, so neither still uses the socket or the
  // configuration in it.
  ~Bus() {
    kill(service, SIGTERM);
    kill(daemon, SIGTERM);
    waitpid(service, nullptr, 0);
    waitpid(daemon, nullptr, 0);
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
};

// ---- the clients: one call with a string, one with a byte array ----

struct Client {
  const char* name;
  // True when the echo came back; measure() ends the program on the first false.
  std::function<bool()> call_string;
  std::function<bool()> call_bytes;
};

// 1 << 20 is 1,048,576 bytes. The clients share this one buffer and only read it.
std::vector<unsigned char> payload(1 << 20, 0x5a);

Client ours(const std::string& address) {
  YError* err = nullptr;
  YDBusConnection* c = y_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<YDBusConnectionFlags>(Y_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        Y_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!c) {
    std::fprintf(stderr, "ours: %s\n", err->message);
    std::exit(1);
  }
  // The answer must come back whole: the size of its first member is checked.
  auto call = [c](YVariant* args, size_t want) {
    YVariant* r = y_dbus_connection_call_sync(c, kName, kPath, kName, "Echo", args, nullptr,
                                              Y_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!r) return false;
    // The child is a reference of its own, so it is released as well as the reply.
    YVariant* first = y_variant_get_child_value(r, 0);
    bool whole = y_variant_get_size(first) == want;
    y_variant_unref(first);
    y_variant_unref(r);
    return whole;
  };
  // 13 is the 12 characters of "hello, world" and the terminating nul, which counts in the size of
  // a string value.
  return {"yexa", [call] { return call(y_variant_new("(s)", "hello, world"), 13); },
          [call] {
            YVariant* a =
                y_variant_new_fixed_array(Y_VARIANT_TYPE_BYTE, payload.data(), payload.size(), 1);
            return call(y_variant_new_tuple(&a, 1), payload.size());
          }};
}

Client sdbus(const std::string& address) {
  sd_bus* b = nullptr;
  sd_bus_new(&b);
  sd_bus_set_address(b, address.c_str());
  sd_bus_set_bus_client(b, true);
  if (sd_bus_start(b) < 0) std::exit(1);
  return {"sd-bus",
          [b] {
            sd_bus_message* r = nullptr;
            if (sd_bus_call_method(b, kName, kPath, kName, "Echo", nullptr, &r, "s",
                                   "hello, world") < 0)
              return false;
            const char* s;
            sd_bus_message_read(r, "s", &s);
            sd_bus_message_unref(r);
            return true;
          },
          [b] {
            sd_bus_message *m = nullptr, *r = nullptr;
            sd_bus_message_new_method_call(b, &m, kName, kPath, kName, "Echo");
            sd_bus_message_append_array(m, 'y', payload.data(), payload.size());
            // A timeout of 0 selects sd-bus's default. The request is released before rc is looked
            // at, so the failure path does not leak it.
            int rc = sd_bus_call(b, m, 0, nullptr, &r);
            sd_bus_message_unref(m);
            if (rc < 0) return false;
            const void* p;
            size_t n;
            sd_bus_message_read_array(r, 'y', &p, &n);
            sd_bus_message_unref(r);
            return n == payload.size();
          }};
}

Client libdbus(const std::string& address) {
  DBusConnection* c = dbus_connection_open_private(address.c_str(), nullptr);
  // A connection opened by address has not yet said Hello to the bus; registering does that, and
  // the daemon accepts no other calls before it.
  if (!c || !dbus_bus_register(c, nullptr)) std::exit(1);
  // Takes over the caller's reference to m. An error reply also arrives as null, so it counts as a
  // failed call.
  auto call = [c](DBusMessage* m) {
    DBusMessage* r = dbus_connection_send_with_reply_and_block(c, m, -1, nullptr);
    dbus_message_unref(m);
    if (!r) return false;
    dbus_message_unref(r);
    return true;
  };
  return {"libdbus-1",
          [call] {
            DBusMessage* m = dbus_message_new_method_call(kName, kPath, kName, "Echo");
            const char* s = "hello, world";
            dbus_message_append_args(m, DBUS_TYPE_STRING, &s, DBUS_TYPE_INVALID);
            return call(m);
          },
          [call] {
            DBusMessage* m = dbus_message_new_method_call(kName, kPath, kName, "Echo");
            const unsigned char* p = payload.data();
            // libdbus takes the address of the pointer to the first element, then the count;
            // DBUS_TYPE_INVALID closes the list.
            dbus_message_append_args(m, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE, &p,
                                     static_cast<int>(payload.size()), DBUS_TYPE_INVALID);
            return call(m);
          }};
}

// Sorts its own copy. With an even count it takes the upper of the two middle values: of four
// samples, the third smallest. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void measure(const char* what, std::vector<Client>& clients, bool bytes, int calls, int rounds) {
  std::vector<std::vector<double>> rate(clients.size()), cpu(clients.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < clients.size(); ++i) {
      auto& fn = bytes ? clients[i].call_bytes : clients[i].call_string;
      double t0 = now_s(), c0 = cpu_s();
      for (int n = 0; n < calls; ++n)
        if (!fn()) {
          std::fprintf(stderr, "%s: call failed\n", clients[i].name);
          std::exit(1);
        }
      double t1 = now_s(), c1 = cpu_s();
      // For example, 4000 calls in 0.2 s give 20,000 calls/s, and 0.08 s of CPU for them gives 20
      // us per call.
      rate[i].push_back(calls / (t1 - t0));
      cpu[i].push_back((c1 - c0) / calls * 1e6);
    }
  }
  std::printf("%s (%d calls x %d rounds, medians)\n", what, calls, rounds);
  // Relies on main listing sd-bus second. When one client is left it is its own base, and both
  // ratios print as 1.00.
  size_t base = clients.size() > 1 ? 1 : 0;  // sd-bus
  double base_rate = median(rate[base]), base_cpu = median(cpu[base]);
  for (size_t i = 0; i < clients.size(); ++i)
    std::printf("  %-10s %10.0f calls/s  %8.1f us CPU/call   x%.2f calls/s, x%.2f CPU vs sd-bus\n",
                clients[i].name, median(rate[i]), median(cpu[i]), median(rate[i]) / base_rate,
                median(cpu[i]) / base_cpu);
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 20000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  Bus bus;
  // The clients connect here, outside the measured time, and even those that the filter below
  // removes.
  std::vector<Client> clients{ours(bus.address), sdbus(bus.address), libdbus(bus.address)};
  if (argc > 3) {
    std::string only = argv[3];
    // Names must match exactly; an unknown one leaves no client and ends with status 2.
    std::erase_if(clients, [&](const Client& c) { return only != c.name; });
    if (clients.empty()) return 2;
  }
  // A fourth argument "bytes" measures the byte arrays alone.
  if (argc <= 4 || std::strcmp(argv[4], "bytes") != 0)
    measure("short string echo", clients, false, calls / rounds, rounds);
  // CALLS is the total over the rounds for strings but sets the count per round here: with 20000
  // and 5, strings get 4000 calls a round and arrays 20.
  measure("1 MiB ay echo", clients, true, std::max(1, calls / 1000), rounds);
  return 0;
}
