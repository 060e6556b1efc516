// A deliberately misbehaving D-Bus peer for the client's tests. It shares no
// code with the library: plain sockets, messages assembled byte by byte.
//
//   ydbus-rogue-peer unix DIR MODE | tcp MODE
//
// It listens (a unix socket in DIR, or tcp on 127.0.0.1 with a free port),
// prints its D-Bus address, accepts clients one at a time, authenticates each (or not, as
// MODE says), reads one method call and answers as MODE says:
//   ok            a valid reply ('s' "fine"), little-endian
//   big-endian    the same reply in big-endian byte order
//   anonymous     refuses EXTERNAL, offers and accepts ANONYMOUS, then ok
//   reject        refuses every mechanism
//   stall-auth    never answers the authentication
//   chatty-auth   answers AUTH with an endless stream of lines
//   bad-signature, bad-endian, bad-version, truncated, oversized, bad-utf8,
//   bad-length, deep-nesting, bad-bool, bad-path, no-reply-serial, disconnect
//                 a malformed reply of that kind (or none)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string mode;

bool read_line(int fd, std::string* line) {
  line->clear();
  char c;
  while (read(fd, &c, 1) == 1) {
    if (c == '\n') return true;
    if (c != '\r') line->push_back(c);
  }
  return false;
}

void send_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// The server side of authentication; false when the client is not let in.
bool authenticate(int fd, bool unix_socket) {
  char nul;
  if (read(fd, &nul, 1) != 1) return false;
  std::string line;
  const std::string ok = "OK 0123456789abcdef0123456789abcdef\r\n";
  while (read_line(fd, &line)) {
    if (mode == "stall-auth") {
      pause();
      return false;
    }
    if (mode == "chatty-auth") {
      for (int i = 0; i < 100000; ++i) send_all(fd, "DATA 00\r\nERROR bla\r\n");
      return false;
    }
    if (line.rfind("AUTH EXTERNAL", 0) == 0) {
      if (mode == "reject")
        send_all(fd, "REJECTED DBUS_COOKIE_SHA1\r\n");
      else if (mode == "anonymous")
        send_all(fd, "REJECTED ANONYMOUS\r\n");
      else
        send_all(fd, ok);
    } else if (line.rfind("AUTH ANONYMOUS", 0) == 0 && mode == "anonymous") {
      send_all(fd, ok);
    } else if (line.rfind("AUTH", 0) == 0) {
      send_all(fd, "REJECTED DBUS_COOKIE_SHA1\r\n");
    } else if (line == "NEGOTIATE_UNIX_FD") {
      send_all(fd, unix_socket ? "AGREE_UNIX_FD\r\n" : "ERROR not on tcp\r\n");
    } else if (line == "BEGIN") {
      return true;
    } else if (line == "CANCEL") {
      send_all(fd, "REJECTED DBUS_COOKIE_SHA1\r\n");
    } else {
      send_all(fd, "ERROR\r\n");
    }
  }
  return false;
}

// A message writer in either byte order.
struct Out {
  std::string b;
  bool big;
  void pad(size_t a) {
    while (b.size() % a) b.push_back('\0');
  }
  void u32(uint32_t v) {
    pad(4);
    if (big) v = htonl(v);
    b.append(reinterpret_cast<const char*>(&v), 4);
  }
  void str(const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    b += s;
    b.push_back('\0');
  }
  void sig(const std::string& s) {
    b.push_back(static_cast<char>(s.size()));
    b += s;
    b.push_back('\0');
  }
  void field(uint8_t code, const std::string& type) {
    pad(8);
    b.push_back(static_cast<char>(code));
    sig(type);
  }
};

// Reads one whole message; returns its serial (0 on failure).
uint32_t read_call(int fd) {
  std::string m;
  char buf[4096];
  size_t want = 16;
  while (m.size() < want) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return 0;
    m.append(buf, static_cast<size_t>(n));
    if (m.size() >= 16) {
      uint32_t body, fields;
      std::memcpy(&body, &m[4], 4);
      std::memcpy(&fields, &m[12], 4);
      want = 16 + ((fields + 7) & ~7u) + body;
    }
  }
  uint32_t serial;
  std::memcpy(&serial, &m[8], 4);
  return serial;
}

std::string reply_for(uint32_t serial) {
  Out o{"", mode == "big-endian"};
  std::string signature = "s";
  std::string text = "fine";
  if (mode == "bad-signature") signature = "a";
  if (mode == "deep-nesting") signature = std::string(33, 'a') + "y";
  if (mode == "bad-utf8") text = "bad \xff\xfe byte";
  if (mode == "bad-bool") signature = "b";
  if (mode == "bad-path") signature = "o";
  o.b.push_back(o.big ? 'B' : 'l');
  if (mode == "bad-endian") o.b[0] = 'X';
  o.b.push_back(2);  // method return
  o.b.push_back(0);
  o.b.push_back(mode == "bad-version" ? 2 : 1);
  o.u32(0);  // body length, patched
  o.u32(1);
  o.u32(0);  // fields length, patched
  if (mode != "no-reply-serial") {
    o.field(5, "u");
    o.u32(serial);
  }
  o.field(8, "g");
  o.sig(signature);
  uint32_t fields = static_cast<uint32_t>(o.b.size() - 16);
  o.pad(8);
  size_t body_start = o.b.size();
  if (mode == "bad-bool")
    o.u32(7);
  else if (mode == "bad-path")
    o.str("/not//valid");
  else if (mode == "deep-nesting" || mode == "bad-signature")
    o.u32(0);
  else
    o.str(text);
  uint32_t body = static_cast<uint32_t>(o.b.size() - body_start);
  if (mode == "oversized") body = 200u << 20;
  if (mode == "bad-length") body = 3;
  Out patch{"", o.big};
  patch.u32(body);
  o.b.replace(4, 4, patch.b);
  patch.b.clear();
  patch.u32(fields);
  o.b.replace(12, 4, patch.b);
  if (mode == "bad-length") o.b.resize(body_start + 3);
  return o.b;
}

void serve(int fd, bool unix_socket) {
  if (!authenticate(fd, unix_socket)) return;
  uint32_t serial = read_call(fd);
  if (!serial || mode == "disconnect") return;
  std::string reply = reply_for(serial);
  if (mode == "truncated") reply.resize(reply.size() / 2);
  send_all(fd, reply);
  if (mode == "truncated") return;  // hang up mid-reply
  if (mode == "oversized" || mode == "bad-length") {
    pause();  // keep the connection open: the client must not wait for more
  }
  // Let the client read before the socket goes.
  char c;
  while (read(fd, &c, 1) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  bool unix_socket = argc == 4 && std::strcmp(argv[1], "unix") == 0;
  bool tcp = argc == 3 && std::strcmp(argv[1], "tcp") == 0;
  if (!unix_socket && !tcp) {
    std::fprintf(stderr, "usage: %s unix DIR MODE | tcp MODE\n", argv[0]);
    return 2;
  }
  mode = argv[argc - 1];
  int s;
  if (unix_socket) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::string path = std::string(argv[2]) + "/rogue";
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    s = socket(AF_UNIX, SOCK_STREAM, 0);
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(s, 1) != 0) return 1;
    std::printf("unix:path=%s\n", path.c_str());
  } else {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    s = socket(AF_INET, SOCK_STREAM, 0);
    socklen_t len = sizeof sa;
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(s, 1) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
      return 1;
    std::printf("tcp:host=127.0.0.1,port=%u,family=ipv4\n", ntohs(sa.sin_port));
  }
  std::fflush(stdout);
  // One client after another: a client that finds its first attempt
  // refused connects again.
  for (;;) {
    int c = accept(s, nullptr, nullptr);
    if (c < 0) return 1;
    serve(c, unix_socket);
    close(c);
  }
}
