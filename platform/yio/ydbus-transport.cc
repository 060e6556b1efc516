// D-Bus addresses and the transports they name: unix path and abstract
// sockets, tcp. Entries separated by ";" are tried in order.
#define Y_LOG_DOMAIN "Yexa-YIO"
#include "ydbus-private.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ydbus {
namespace {

// Turns a D-Bus address string into a connected, non-blocking stream socket. transport_open parses
// the whole address first, so a malformed later entry fails the call before a socket is opened.
// parse_address splits the string at ";" and parse_entry turns each piece into an AddressEntry,
// whose keys keep their order. open_unix or open_tcp then works on one entry at a time, and both
// finish through connect_wait, which waits in wait_fd against the one deadline that the entries
// share. Failures travel up as false or -1 with *error describing them.
struct AddressEntry {
  std::string transport;
  std::vector<std::pair<std::string, std::string>> keys;

  // Returns the first match, or null if the key is missing; a key with an empty value gives an
  // empty string instead. The pointer leads into keys, so it lasts only while the entry is
  // unchanged.
  const std::string* get(const char* key) const {
    for (const auto& kv : keys)
      if (kv.first == key) return &kv.second;
    return nullptr;
  }
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unescape(std::string_view in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out->push_back(in[i]);
      continue;
    }
    // Missing digits count as -1, so an escape cut off at the end, such as "%2", fails like one
    // with a wrong digit. "%2f" gives 2 * 16 + 15 = 47, the byte '/'.
    int hi = i + 1 < in.size() ? hex_value(in[i + 1]) : -1;
    int lo = i + 2 < in.size() ? hex_value(in[i + 2]) : -1;
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// The result is false in every case, so that a parser can set the error and leave in one
// statement.
bool address_error(YError** error, const char* address, const std::string& why) {
  y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_INVALID_ARGUMENT, "Error in address “%s”: %s", address,
              why.c_str());
  return false;
}

bool parse_entry(const char* address, std::string_view text, AddressEntry* e, YError** error) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return address_error(error, address, "no transport given");
  e->transport.assign(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  while (!rest.empty()) {
    // The split comes before unescaping, so a comma written as "%2c" stays inside its value.
    size_t comma = rest.find(',');
    std::string_view pair = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // Only the first "=" separates: "path=/a=b" has the key "path" and the value "/a=b".
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos || eq == 0)
      return address_error(error, address,
                           "key-value pair “" + std::string(pair) + "” has no key or no “=”");
    std::string value;
    if (!unescape(pair.substr(eq + 1), &value))
      return address_error(error, address, "bad escape in “" + std::string(pair) + "”");
    e->keys.emplace_back(std::string(pair.substr(0, eq)), std::move(value));
  }
  return true;
}

bool parse_address(const char* address, std::vector<AddressEntry>* entries, YError** error) {
  std::string_view s(address);
  while (!s.empty()) {
    size_t semi = s.find(';');
    std::string_view one = s.substr(0, semi);
    s = semi == std::string_view::npos ? std::string_view() : s.substr(semi + 1);
    // Empty pieces are skipped, so a trailing ";" does no harm; an address made only of them is
    // refused after the loop.
    if (one.empty()) continue;
    AddressEntry e;
    if (!parse_entry(address, one, &e, error)) return false;
    entries->push_back(std::move(e));
  }
  if (entries->empty()) return address_error(error, address, "no transport given");
  return true;
}

bool connect_error(YError** error, const std::string& where, int err) {
  y_set_error(error, Y_IO_ERROR, y_io_error_from_errno(err), "Could not connect: %s: %s",
              where.c_str(), std::strerror(err));
  return false;
}

// Finishes a non-blocking connect by the deadline.
bool connect_wait(int fd, const sockaddr* sa, socklen_t len, Deadline deadline,
                  const std::string& where, YError** error) {
  if (connect(fd, sa, len) == 0) return true;
  if (errno != EINPROGRESS && errno != EAGAIN) return connect_error(error, where, errno);
  short revents = 0;
  int n = wait_fd(fd, POLLOUT, deadline, &revents);
  if (n == 0) {
    y_set_error_literal(error, Y_IO_ERROR, Y_IO_ERROR_TIMED_OUT, "Timeout was reached");
    return false;
  }
  // Becoming writable only means that the attempt has ended. SO_ERROR tells how: 0 is a
  // connection, anything else the errno of the failure.
  int err = 0;
  socklen_t el = sizeof err;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el);
  if (n < 0 || err) return connect_error(error, where, n < 0 ? errno : err);
  return true;
}

int open_unix(const AddressEntry& e, Deadline deadline, YError** error) {
  const std::string* path = e.get("path");
  const std::string* abstract = e.get("abstract");
  // The two tests are equal when both keys are given or neither is, and both cases are refused.
  if ((path != nullptr) == (abstract != nullptr)) {
    y_set_error_literal(error, Y_IO_ERROR, Y_IO_ERROR_INVALID_ARGUMENT,
                        "Error in address: a unix address needs exactly one of path= or abstract=");
    return -1;
  }
  const std::string& name = path ? *path : *abstract;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  size_t offset = path ? 0 : 1;  // abstract names start after a nul byte
  // With a sun_path of 108 bytes, as on Linux, a path may have 107 bytes, which leaves room for
  // its nul, and an abstract name 106 after its leading nul.
  if (name.empty() || name.size() + offset >= sizeof sa.sun_path) {
    y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_INVALID_ARGUMENT,
                "Error in address: socket name “%s” is too long", name.c_str());
    return -1;
  }
  std::memcpy(sa.sun_path + offset, name.data(), name.size());
  // A path counts its terminating nul. An abstract name is delimited by this length alone, so a
  // nul counted at its end would become part of the name.
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size() +
                                         (path ? 1 : 0));
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return connect_error(error, name, errno), -1;
  if (!connect_wait(fd, reinterpret_cast<sockaddr*>(&sa), len, deadline, name, error)) {
    close(fd);
    return -1;
  }
  return fd;
}

int open_tcp(const AddressEntry& e, Deadline deadline, YError** error) {
  const std::string* host = e.get("host");
  const std::string* port = e.get("port");
  const std::string* family = e.get("family");
  if (!port) {
    y_set_error_literal(error, Y_IO_ERROR, Y_IO_ERROR_INVALID_ARGUMENT,
                        "Error in address: a tcp address needs port=");
    return -1;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  if (family && *family == "ipv4")
    hints.ai_family = AF_INET;
  else if (family && *family == "ipv6")
    hints.ai_family = AF_INET6;
  else if (family) {
    y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_INVALID_ARGUMENT,
                "Error in address: unknown address family “%s”", family->c_str());
    return -1;
  }
  std::string h = host ? *host : "localhost";
  addrinfo* list = nullptr;
  int rc = getaddrinfo(h.c_str(), port->c_str(), &hints, &list);
  if (rc != 0) {
    y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_FAILED, "Could not connect: %s:%s: %s", h.c_str(),
                port->c_str(), gai_strerror(rc));
    return -1;
  }
  int fd = -1;
  // The resolved addresses are tried in list order until one connects. The error of an earlier
  // attempt is cleared first, so it neither survives a success nor gets in the way of the next
  // error.
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (error && *error) y_clear_error(error);
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) continue;
    if (connect_wait(fd, ai->ai_addr, ai->ai_addrlen, deadline, h + ":" + *port, error)) break;
    close(fd);
    fd = -1;
  }
  freeaddrinfo(list);
  if (fd >= 0) {
    int one = 1;
    // Turns off the delay that TCP may add to small writes while earlier data is unacknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  } else if (error && !*error) {
    connect_error(error, h + ":" + *port, ECONNREFUSED);
  }
  return fd;
}

// Large socket buffers let a big message go out and come in with one call
// each instead of a write-wait-write cycle; the kernel caps the request.
void enlarge_buffers(int fd) {
  int size = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

}  // namespace

int wait_fd(int fd, short events, Deadline deadline, short* revents) {
  while (true) {
    // Recomputed in each round, so interrupted polls do not extend the total wait.
    int64_t left_us = deadline - y_get_monotonic_time();
    if (left_us <= 0) return 0;
    pollfd p{fd, events, 0};
    // Rounds up to whole milliseconds: 1 microsecond left becomes 1 ms, where rounding down would
    // give 0 and make the loop spin. The cap keeps the value within an int.
    int ms = static_cast<int>(std::min<int64_t>((left_us + 999) / 1000, 1 << 30));
    int n = poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) *revents = p.revents;
    // A poll() that timed out goes round again, and the deadline test at the top decides whether
    // to return 0.
    if (n != 0) return n;
  }
}

int transport_open(const char* address, Deadline deadline, bool* unix_socket, std::string* guid,
                   YError** error) {
  std::vector<AddressEntry> entries;
  if (!parse_address(address, &entries, error)) return -1;
  for (size_t i = 0; i < entries.size(); ++i) {
    const AddressEntry& e = entries[i];
    if (error && *error) y_clear_error(error);  // keep only the last entry's failure
    int fd = -1;
    if (e.transport == "unix") {
      fd = open_unix(e, deadline, error);
      *unix_socket = true;
    } else if (e.transport == "tcp") {
      fd = open_tcp(e, deadline, error);
      *unix_socket = false;
    } else {
      y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_INVALID_ARGUMENT,
                  "Unknown or unsupported transport “%s” for address “%s”", e.transport.c_str(),
                  address);
    }
    if (fd >= 0) {
      enlarge_buffers(fd);
      // The guid is only handed back here, not compared with anything.
      const std::string* g = e.get("guid");
      *guid = g ? *g : "";
      return fd;
    }
  }
  return -1;
}

}  // namespace ydbus
