// Connections: the socket, the authentication handshake and Hello,
// synchronous calls, signal emission and subscription. Incoming messages are
// read while a call waits for its reply and, once someone listens for
// signals, from the default main context.
#define Y_LOG_DOMAIN "Yexa-YIO"
#include "ydbus-private.h"
#include "ydbus-wire.h"
#include "yrefcount-private.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <yexa/ycxx.hpp>

namespace {

using y::VariantPtr;
using ydbus::Deadline;
using ydbus::Message;
using ydbus::MessagePtr;

constexpr int kDefaultTimeoutMs = 25000;
constexpr const char* kDefaultSystemBus = "unix:path=/var/run/dbus/system_bus_socket";
constexpr size_t kReadChunk = 64 * 1024;
// From this size on, conn_frame may give the whole receive buffer to the message.
constexpr size_t kHandOverSize = 256 * 1024;
constexpr size_t kMaxParts = 64;  // iovecs per write, well under IOV_MAX
constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

// One subscriber and its filter. An empty filter string matches any value. The free_func, if set,
// releases user_data once, on unsubscribing or when the connection is freed.
struct Subscription {
  std::string sender, interface_name, member, path, arg0;
  std::string match_rule;  // empty when no rule was added
  YDBusSignalCallback callback;
  void* user_data;
  YDestroyNotify free_func;
};

// Phases only move forward; a connection that is not to a bus skips kHello. Before kReady,
// conn_write must not read, because incoming bytes still belong to the authentication exchange.
enum class Phase { kAuthenticating, kHello, kReady };

// Turns milliseconds into an absolute time in microseconds: 1000 gives now + 1000000. A negative
// timeout means the default and 0 means a deadline that is due at once. The multiplication is done
// in 64 bits so a large timeout cannot overflow an int.
Deadline deadline_after(int timeout_ms) {
  return y_get_monotonic_time() + int64_t{timeout_ms < 0 ? kDefaultTimeoutMs : timeout_ms} * 1000;
}

}  // namespace

// The state of one connection. An fd below 0 means closed, and the object outlives its socket
// until the last reference goes. Operations first pass through conn_ready, which moves phase on to
// kReady.
struct _YDBusConnection {
  y::RefCount ref_count;
  int fd = -1;
  bool is_bus = false;
  bool unix_socket = false;
  bool unix_fd = false;  // descriptors may pass (negotiated)
  Phase phase = Phase::kAuthenticating;
  std::unique_ptr<ydbus::AuthClient> auth;
  bool auth_pipelined = false;  // the exchange (and Hello) went out in one write
  std::string address;          // for connecting again when that was not taken
  std::string expected_guid;
  // Recorded when Hello is serialized, so that conn_hello can pick out its answer.
  uint32_t hello_serial = 0;
  std::string unique_name;
  std::string close_reason;  // why it closed; empty while open
  // Never 0: D-Bus forbids that serial, and conn_frame takes a wanted serial of 0 to mean that
  // nobody waits.
  uint32_t next_serial = 1;
  // Received bytes not yet framed: [in_pos, in_len) of in (a y_malloc
  // block of in_cap bytes, handed over whole to a large message).
  uint8_t* in = nullptr;
  size_t in_cap = 0, in_pos = 0, in_len = 0;
  // Received descriptors in order of arrival, owned here until conn_frame gives each message the
  // number it announces.
  std::deque<int> in_fds;
  std::deque<MessagePtr> incoming;  // waiting for dispatch
  // The main-loop watch on fd, 0 when there is none. It is created by the first subscription and
  // also tells schedule_dispatch whether the main loop delivers messages.
  unsigned fd_source = 0;
  unsigned idle_source = 0;
  // Set while on_readable runs, which then ends its own watch through its return value.
  bool in_fd_callback = false;
  // Ordered by id, and ids grow, so callbacks run in the order of subscribing.
  std::map<unsigned, Subscription> subscriptions;
  unsigned next_subscription = 1;
};

namespace {

bool is_closed(YDBusConnection* c) {
  return c->fd < 0;
}

// Can be called repeatedly; the first reason is the one kept for later errors. Only the socket and
// unclaimed descriptors are released: messages already queued in incoming can still be dispatched.
void conn_close(YDBusConnection* c, const std::string& reason) {
  if (is_closed(c)) return;
  c->close_reason = reason;
  // Inside on_readable the watch is left alone, since that callback removes it by returning
  // Y_SOURCE_REMOVE and clears fd_source itself.
  if (c->fd_source && !c->in_fd_callback) {
    y_source_remove(c->fd_source);
    c->fd_source = 0;
  }
  close(c->fd);
  c->fd = -1;
  for (int fd : c->in_fds) close(fd);
  c->in_fds.clear();
}

// Returns false in every case so that callers can fail and set the error in one statement.
bool set_closed_error(YDBusConnection* c, YError** error) {
  if (c->close_reason.empty() || c->close_reason == "closed")
    y_set_error_literal(error, Y_IO_ERROR, Y_IO_ERROR_CLOSED, "The connection is closed");
  else
    y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_CLOSED, "The connection is closed: %s",
                c->close_reason.c_str());
  return false;
}

bool set_timeout_error(YError** error) {
  y_set_error_literal(error, Y_IO_ERROR, Y_IO_ERROR_TIMED_OUT, "Timeout was reached");
  return false;
}

// Runs when the last reference goes or when opening fails. Both main-loop sources hold a bare
// pointer to c, so they are removed before the memory is released.
void connection_free(YDBusConnection* c) {
  if (c->idle_source) y_source_remove(c->idle_source);
  conn_close(c, "closed");
  for (auto& [id, s] : c->subscriptions)
    if (s.free_func) s.free_func(s.user_data);
  y_free(c->in);
  delete c;
}

// ---- bytes in and out ------------------------------------------------------

// Room for `room` more bytes after the unframed ones, which move to the
// front first. No zero-filling: every byte is written before it is read.
void in_reserve(YDBusConnection* c, size_t room) {
  // With nothing left unframed, resetting the offsets frees the whole block without moving a byte.
  if (c->in_pos == c->in_len) c->in_pos = c->in_len = 0;
  // Moves the rest forward only when at least half of the filled part is used up or the tail is
  // too short, so small messages do not cause a move each. With in_pos 60000 and in_len 100000,
  // 40000 bytes move and in_len becomes 40000.
  if (c->in_pos > 0 && (c->in_pos >= c->in_len / 2 || c->in_cap - c->in_len < room)) {
    std::memmove(c->in, c->in + c->in_pos, c->in_len - c->in_pos);
    c->in_len -= c->in_pos;
    c->in_pos = 0;
  }
  if (c->in_cap - c->in_len >= room) return;
  // Doubling keeps the number of reallocations low, while the second term covers one big request:
  // capacity 65536, in_len 1000 and room 200000 give 201000. Pointers into the old block are
  // invalid afterwards.
  c->in_cap = std::max(c->in_cap * 2, c->in_len + room);
  c->in = static_cast<uint8_t*>(y_realloc(c->in, c->in_cap));
}

// Reads what the socket has (once). False when the connection closed.
bool conn_read_some(YDBusConnection* c, size_t want) {
  // want is only a hint for the buffer size; the call may read less or more. True is also returned
  // when the socket had nothing to give, so callers have to look at in_len for progress.
  in_reserve(c, std::max(want, kReadChunk));
  iovec iov{c->in + c->in_len, c->in_cap - c->in_len};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * ydbus::kMaxUnixFds)];
  msghdr mh{};
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  mh.msg_control = control;
  mh.msg_controllen = sizeof control;
  ssize_t n;
  // MSG_CMSG_CLOEXEC marks received descriptors close-on-exec in the same step, so a child started
  // by another thread cannot inherit them.
  do n = recvmsg(c->fd, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  for (cmsghdr* cm = CMSG_FIRSTHDR(&mh); n > 0 && cm; cm = CMSG_NXTHDR(&mh, cm)) {
    if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS) continue;
    // The payload length gives the count: for two descriptors cmsg_len is CMSG_LEN(8), and 8 / 4 =
    // 2 where int has four bytes.
    size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      // Copied byte by byte because the control data need not be aligned for an int.
      std::memcpy(&fd, CMSG_DATA(cm) + i * sizeof(int), sizeof fd);
      if (c->unix_fd)
        c->in_fds.push_back(fd);
      else
        close(fd);  // never negotiated: not ours to keep
    }
  }
  if (n < 0) {
    conn_close(c, std::strerror(errno));
    return false;
  }
  // The buffer offered is never empty, so 0 can only mean an orderly end of the stream.
  if (n == 0) {
    conn_close(c, "the peer closed the connection");
    return false;
  }
  // Once a descriptor is missing, the count in in_fds no longer fits what the messages announce,
  // and later messages would be given the wrong ones. So the connection ends here.
  if (mh.msg_flags & MSG_CTRUNC) {
    conn_close(c, "file descriptors were lost in transit");
    return false;
  }
  c->in_len += static_cast<size_t>(n);
  return true;
}

// Writes the parts in order (fds with the first bytes) by the deadline,
// reading meanwhile so that two peers writing at once cannot block each
// other.
bool conn_write(YDBusConnection* c, std::vector<iovec> parts, const std::vector<int>& fds,
                Deadline deadline, YError** error) {
  size_t first = 0;  // parts before this one are written
  // Turns true with the first byte sent. Until then each retry attaches the descriptors again;
  // afterwards they must not be sent a second time, and giving up would leave half a message in
  // the stream.
  bool started = false;
  while (true) {
    while (first < parts.size() && parts[first].iov_len == 0) ++first;
    if (first == parts.size()) return true;
    if (is_closed(c)) return set_closed_error(c, error);
    msghdr mh{};
    mh.msg_iov = parts.data() + first;
    mh.msg_iovlen = parts.size() - first;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * ydbus::kMaxUnixFds)];
    if (!started && !fds.empty()) {
      mh.msg_control = control;
      mh.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
      cmsghdr* cm = CMSG_FIRSTHDR(&mh);
      cm->cmsg_level = SOL_SOCKET;
      cm->cmsg_type = SCM_RIGHTS;
      cm->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
      std::memcpy(CMSG_DATA(cm), fds.data(), sizeof(int) * fds.size());
    }
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // could end the process.
    ssize_t n = sendmsg(c->fd, &mh, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      started = true;
      // Takes the bytes sent off the front parts. With parts of 100 and 50 bytes and 120 sent, the
      // first is used up, the second keeps its last 30 bytes, and the break leaves first pointing
      // at it.
      for (size_t left = static_cast<size_t>(n); left > 0; ++first) {
        size_t take = std::min(left, parts[first].iov_len);
        parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + take;
        parts[first].iov_len -= take;
        left -= take;
        if (parts[first].iov_len) break;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      conn_close(c, std::strerror(errno));
      return set_closed_error(c, error);
    }
    short revents = 0;
    // Reached when the socket takes no more for now. If the deadline passes before any byte went
    // out, the connection stays open and usable.
    if (ydbus::wait_fd(c->fd, POLLOUT | POLLIN, deadline, &revents) == 0) {
      // Part of a message went out: the stream cannot carry another.
      if (started) conn_close(c, "a write timed out");
      return set_timeout_error(error);
    }
    // Only buffers the bytes. They are framed later, by whoever next waits for a reply or
    // dispatches, so no callback runs in the middle of a write.
    if (revents & POLLIN && c->phase == Phase::kReady && !conn_read_some(c, 0))
      return set_closed_error(c, error);
  }
}

bool conn_write_string(YDBusConnection* c, const std::string& bytes, Deadline deadline,
                       YError** error) {
  return conn_write(c, {{const_cast<char*>(bytes.data()), bytes.size()}}, {}, deadline, error);
}

// Gives the message its serial and writes it whole. The caller reads m->serial afterwards to
// recognize the reply. The handshake must be finished, which callers ensure with conn_ready.
bool conn_send(YDBusConnection* c, Message* m, Deadline deadline, YError** error) {
  if (is_closed(c)) return set_closed_error(c, error);
  m->serial = c->next_serial++;
  // After 4294967295 the counter wraps to 0, which is skipped.
  if (c->next_serial == 0) c->next_serial = 1;
  if (!m->fds.empty() && !c->unix_fd) {
    y_set_error_literal(error, Y_IO_ERROR, Y_IO_ERROR_INVALID_ARGUMENT,
                        "File descriptors cannot be sent on this connection");
    return false;
  }
  // Built only now because the header depends on the serial set above. head has to stay alive
  // until conn_write returns, since the parts point into it.
  std::string head = ydbus::message_header(*m);
  // The header, then the body with the arrays it refers to in place.
  std::vector<iovec> parts{{head.data(), head.size()}};
  // Each segment belongs at offset seg.at of the body. A 20-byte body with one segment at 8 is
  // sent as header, bytes 0 to 7, the segment, bytes 8 to 19. This needs the segments in ascending
  // order of at.
  size_t at = 0;
  char* body = m->body.data();
  for (const auto& seg : m->segments) {
    parts.push_back({body + at, seg.at - at});
    parts.push_back({const_cast<char*>(seg.data), seg.size});
    at = seg.at;
  }
  parts.push_back({body + at, m->body.size() - at});
  // There are 2 * segments + 2 parts, so 31 segments still fit in 64 and 32 do not. Then the body
  // is copied into one block and two parts are enough.
  if (parts.size() > kMaxParts) {
    std::string flat = m->body_flat();
    return conn_write(c, {{head.data(), head.size()}, {flat.data(), flat.size()}}, m->fds, deadline,
                      error);
  }
  return conn_write(c, std::move(parts), m->fds, deadline, error);
}

// ---- framing ---------------------------------------------------------------

// Frames the received bytes into messages. A message answering want_serial
// goes to *reply; the others queue for dispatch. An invalid message closes
// the connection: the stream cannot be trusted after it.
bool conn_frame(YDBusConnection* c, uint32_t want_serial, MessagePtr* reply) {
  // Runs until less than a header or less than a whole message is left, without stopping at the
  // wanted reply, so messages behind it are queued as well. True means the stream is still good,
  // not that a reply was found.
  while (c->in_len - c->in_pos >= ydbus::kFixedHeaderSize) {
    const uint8_t* p = c->in + c->in_pos;
    size_t have = c->in_len - c->in_pos;
    y::Error err;
    size_t size = ydbus::message_frame_size(p, have, err.out());
    if (size == 0) {
      conn_close(c, err.message());
      return false;
    }
    // The partial message stays in the buffer for the next read. in_reserve may move the block, so
    // p must not be used after it.
    if (size > have) {
      in_reserve(c, size - have);  // room for the whole message at once
      return true;
    }
    auto m = std::make_unique<Message>();
    bool ok;
    // The hand-over needs the message to fill the buffer exactly: bytes of a following message
    // would otherwise leave with it.
    if (c->in_pos == 0 && size == c->in_len && size >= kHandOverSize) {
      // A large message alone in the buffer: its values may point into it,
      // so the buffer goes with the message instead of being copied.
      YBytes* frame = y_bytes_new_take(c->in, size);
      // The block now belongs to frame. The connection starts over with no buffer, and in_reserve
      // allocates one for the next read.
      c->in = nullptr;
      c->in_cap = c->in_len = 0;
      ok = ydbus::message_parse(static_cast<const uint8_t*>(y_bytes_get_data(frame, nullptr)), size,
                                m.get(), err.out(), frame);
      y_bytes_unref(frame);
    } else {
      ok = ydbus::message_parse(p, size, m.get(), err.out());
      c->in_pos += size;
    }
    // Descriptors travel with the first bytes of their message, so once the message is complete
    // they must all be here.
    if (ok && m->n_fds > c->in_fds.size()) {
      ok = false;
      y_set_error_literal(err.out(), Y_IO_ERROR, Y_IO_ERROR_INVALID_DATA,
                          "Invalid D-Bus message: announces descriptors that did not arrive");
    }
    if (!ok) {
      conn_close(c, err.message());
      return false;
    }
    // Taken from the front, since descriptors arrive in the same order as the messages that carry
    // them. From here on conn_close no longer closes them.
    for (uint32_t i = 0; i < m->n_fds; ++i) {
      m->fds.push_back(c->in_fds.front());
      c->in_fds.pop_front();
    }
    if (m->type > ydbus::kSignal) continue;  // unknown kinds are ignored
    bool is_reply = m->type == ydbus::kMethodReturn || m->type == ydbus::kErrorReply;
    // Only the first answer to the wanted serial is taken. Dispatching passes 0 and no reply
    // pointer, so replies are then dropped below.
    if (is_reply && want_serial && m->reply_serial == want_serial && reply && !*reply) {
      *reply = std::move(m);
      continue;
    }
    if (is_reply) continue;  // an answer nobody waits for any more
    // Dropping signals without a listener keeps the queue from growing in programs that only make
    // calls. What remains in incoming is method calls and signals.
    if (m->type == ydbus::kSignal && c->subscriptions.empty()) continue;
    c->incoming.push_back(std::move(m));
  }
  return true;
}

// Waits by the deadline for the reply to serial.
MessagePtr conn_wait_reply(YDBusConnection* c, uint32_t serial, Deadline deadline, YError** error) {
  MessagePtr reply;
  while (true) {
    // Framing comes before waiting because the reply may be in the buffer already, read during a
    // write. A reply found just before an invalid message is still returned; the next operation
    // then sees the closed connection.
    if (!conn_frame(c, serial, &reply) || reply) break;
    size_t need = 0;
    // Asks for the rest of a partly received message in one go: with 65536 of 300000 bytes here,
    // the read makes room for 234464 more.
    if (c->in_len - c->in_pos >= ydbus::kFixedHeaderSize)
      need = ydbus::message_frame_size(c->in + c->in_pos, c->in_len - c->in_pos, nullptr);
    short revents = 0;
    // A timeout leaves the connection open. If the reply comes later, conn_frame discards it
    // because nobody wants its serial any more.
    if (ydbus::wait_fd(c->fd, POLLIN, deadline, &revents) == 0) {
      set_timeout_error(error);
      return nullptr;
    }
    if (!conn_read_some(c, need > c->in_len - c->in_pos ? need - (c->in_len - c->in_pos) : 0))
      break;
  }
  if (!reply) set_closed_error(c, error);
  return reply;
}

// ---- handshake -------------------------------------------------------------

bool set_auth_error(YDBusConnection* c, const std::string& why, YError** error) {
  // A failed authentication is final for this connection: it is closed, and later operations
  // report why as the closing reason.
  conn_close(c, why);
  y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_FAILED, "Could not connect: authentication failed: %s",
              why.c_str());
  return false;
}

// The serial is left to the caller, which must also store it in hello_serial.
Message hello_message() {
  Message m;
  m.type = ydbus::kMethodCall;
  m.destination = kBusName;
  m.path = kBusPath;
  m.interface = kBusName;
  m.member = "Hello";
  return m;
}

// Starts the exchange on a fresh socket. On a unix socket, where EXTERNAL
// is what every local server takes, it all goes out at once, Hello
// included; elsewhere it is line by line, ANONYMOUS allowed.
bool conn_auth_start(YDBusConnection* c, bool pipelined, Deadline deadline, YError** error) {
  // Passing descriptors is offered on unix sockets only, as other transports cannot carry them. A
  // restart gets a fresh client, with nothing left from the first attempt.
  c->auth = std::make_unique<ydbus::AuthClient>(c->unix_socket, static_cast<uint32_t>(getuid()));
  c->auth_pipelined = pipelined;
  if (!pipelined) return conn_write_string(c, c->auth->start(), deadline, error);
  std::string out = c->auth->start_pipelined();
  if (c->is_bus) {
    Message hello = hello_message();
    hello.serial = c->hello_serial = c->next_serial++;
    out += ydbus::message_serialize(hello);
  }
  return conn_write_string(c, out, deadline, error);
}

// The server did not take the pipelined exchange: connect again and go
// line by line, so that its other mechanisms get their chance.
bool conn_auth_restart(YDBusConnection* c, Deadline deadline, YError** error) {
  // Closes the descriptor directly: conn_close would record a reason and mark the connection as
  // closed, but it lives on with a new socket.
  close(c->fd);
  c->fd = ydbus::transport_open(c->address.c_str(), deadline, &c->unix_socket, &c->expected_guid,
                                error);
  if (c->fd < 0) {
    conn_close(c, "could not connect again");
    return false;
  }
  // This clears auth_pipelined, so a restart happens at most once. A Hello sent with the first
  // attempt is lost with its socket, and the new one gets the next serial.
  return conn_auth_start(c, false, deadline, error);
}

// Feeds the server's lines to the AuthClient and sends its answers until it is done. It reads with
// plain recv, not conn_read_some, because these bytes are text lines and not messages. After a
// timeout the phase is unchanged, so the next operation carries on from the same point.
bool conn_authenticate(YDBusConnection* c, Deadline deadline, YError** error) {
  char buf[4096];
  while (true) {
    short revents = 0;
    if (ydbus::wait_fd(c->fd, POLLIN, deadline, &revents) == 0) return set_timeout_error(error);
    ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0 && c->auth_pipelined) {
      // Closed on the pipelined bytes: try the exchange line by line.
      if (!conn_auth_restart(c, deadline, error)) return false;
      continue;
    }
    if (n <= 0)
      return set_auth_error(c, n == 0 ? "the peer closed the connection" : std::strerror(errno),
                            error);
    std::string out;
    auto state = c->auth->feed(buf, static_cast<size_t>(n), &out);
    if (state == ydbus::AuthClient::State::kRetry) {
      if (!conn_auth_restart(c, deadline, error)) return false;
      continue;
    }
    if (state == ydbus::AuthClient::State::kFailed)
      return set_auth_error(c, c->auth->failure(), error);
    if (state == ydbus::AuthClient::State::kDone) {
      // An address may name the guid of the server it means. Another guid means that a different
      // server answered, so nothing more is sent to it.
      if (!c->expected_guid.empty() && c->expected_guid != c->auth->guid())
        return set_auth_error(c, "the server's guid is not the one in the address", error);
      c->unix_fd = c->auth->unix_fd_agreed();
      // What follows the last authentication line is the start of the message stream, such as the
      // answer to a pipelined Hello. It goes into the receive buffer, or framing would begin in
      // the middle of a message.
      std::string rest = c->auth->take_rest();
      if (!rest.empty()) {
        in_reserve(c, rest.size());
        std::memcpy(c->in + c->in_len, rest.data(), rest.size());
        c->in_len += rest.size();
      }
      c->auth.reset();
      c->phase = c->is_bus ? Phase::kHello : Phase::kReady;
      if (c->auth_pipelined) return true;  // BEGIN and Hello are out already
      if (c->is_bus) {
        // Hello goes out with BEGIN: one write, no extra round trip.
        Message hello = hello_message();
        hello.serial = c->hello_serial = c->next_serial++;
        out += ydbus::message_serialize(hello);
      }
      // out already holds the BEGIN that the AuthClient added, so it must be sent even when there
      // is no Hello.
      return conn_write_string(c, out, deadline, error);
    }
    // An answer in the middle of the exchange, such as NEGOTIATE_UNIX_FD or the ANONYMOUS attempt.
    if (!out.empty() && !conn_write_string(c, out, deadline, error)) return false;
  }
}

void set_error_from_reply(YError** error, Message* reply);

// Waits for the answer to the Hello already sent by the authentication step and keeps the unique
// name from it. Any answer but a single string closes the connection.
bool conn_hello(YDBusConnection* c, Deadline deadline, YError** error) {
  c->phase = Phase::kReady;
  MessagePtr reply = conn_wait_reply(c, c->hello_serial, deadline, error);
  if (!reply) return false;
  if (reply->type == ydbus::kErrorReply) {
    set_error_from_reply(error, reply.get());
    conn_close(c, "Hello failed");
    return false;
  }
  VariantPtr r(ydbus::body_read_tuple(reply.get(), nullptr));
  if (!y_variant_is_of_type(r.get(), Y_VARIANT_TYPE("(s)"))) {
    conn_close(c, "Hello answered with the wrong type");
    return set_closed_error(c, error);
  }
  VariantPtr name(y_variant_get_child_value(r.get(), 0));
  c->unique_name = y_variant_get_string(name.get(), nullptr);
  return true;
}

// Finishes the handshake (authentication, then Hello on a bus) by the
// deadline of the operation that needs it.
bool conn_ready(YDBusConnection* c, Deadline deadline, YError** error) {
  // Does nothing on a ready connection, so each operation can call it first. The phases are
  // checked in order because authentication moves a bus connection on to kHello.
  if (is_closed(c)) return set_closed_error(c, error);
  if (c->phase == Phase::kAuthenticating && !conn_authenticate(c, deadline, error)) return false;
  if (c->phase == Phase::kHello && !conn_hello(c, deadline, error)) return false;
  return true;
}

// Returns a connection owned by the caller. One default timeout covers connecting, authentication
// and Hello together, not each of them.
YDBusConnection* open_connection(const char* address, bool register_on_bus, YError** error) {
  Deadline deadline = deadline_after(-1);
  auto* c = new _YDBusConnection;
  c->is_bus = register_on_bus;
  c->fd = ydbus::transport_open(address, deadline, &c->unix_socket, &c->expected_guid, error);
  if (c->fd < 0) {
    // Nothing but the object exists yet, so a plain delete is enough; later failures need
    // connection_free.
    delete c;
    return nullptr;
  }
  c->address = address;
  if (!conn_auth_start(c, c->unix_socket, deadline, error)) {
    connection_free(c);
    return nullptr;
  }
  // A bus connection registers now, so that it has its unique name. A peer
  // connection finishes the handshake in its first operation, within that
  // operation's timeout: a peer that never answers cannot hold us longer.
  if (register_on_bus && !conn_ready(c, deadline, error)) {
    connection_free(c);
    return nullptr;
  }
  return c;
}

// An empty result means failure, with error set. The starter type prefers DBUS_STARTER_ADDRESS and
// otherwise uses the session address; the system type cannot fail, since an unset or empty
// variable gives the default path.
std::string bus_address(YBusType type, YError** error) {
  const char* env = nullptr;
  if (type == Y_BUS_TYPE_SESSION || type == Y_BUS_TYPE_STARTER) {
    env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (type == Y_BUS_TYPE_STARTER && std::getenv("DBUS_STARTER_ADDRESS"))
      env = std::getenv("DBUS_STARTER_ADDRESS");
    if (!env || !*env) {
      y_set_error_literal(
          error, Y_IO_ERROR, Y_IO_ERROR_FAILED,
          "Cannot determine session bus address (DBUS_SESSION_BUS_ADDRESS is not set)");
      return "";
    }
    return env;
  }
  env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return env && *env ? env : kDefaultSystemBus;
}

// Guards shared_buses. It is held while connecting too, so threads asking at the same time end up
// with one connection.
std::mutex bus_lock;
YDBusConnection* shared_buses[3];  // indexed by YBusType (system 1, session 2)

// ---- errors ----------------------------------------------------------------

void set_error_from_reply(YError** error, Message* reply) {
  // By convention the first argument of an error reply is its text. When it is not a string the
  // text stays empty and only the error name is reported.
  std::string text;
  VariantPtr body(ydbus::body_read_tuple(reply, nullptr));
  if (y_variant_n_children(body.get()) > 0) {
    VariantPtr first(y_variant_get_child_value(body.get(), 0));
    if (y_variant_is_of_type(first.get(), Y_VARIANT_TYPE_STRING))
      text = y_variant_get_string(first.get(), nullptr);
  }
  ydbus::set_remote_error(error, reply->error_name, text);
}

// ---- dispatch --------------------------------------------------------------

bool field_matches(const std::string& want, const std::string& got) {
  return want.empty() || want == got;
}

// Signals carry the sender's unique name, such as ":1.5", so a subscription to a well-known name
// cannot be compared here. It passes this test, and the choice of sender is left to the bus's
// match rule.
bool subscription_matches(const Subscription& s, const Message& m, const char* arg0) {
  return field_matches(s.interface_name, m.interface) && field_matches(s.member, m.member) &&
         field_matches(s.path, m.path) && (s.arg0.empty() || (arg0 && s.arg0 == arg0)) &&
         (s.sender.empty() || s.sender[0] != ':' || s.sender == m.sender);
}

// Works in two passes, first collecting the matching ids and then calling back, because a callback
// may change the subscription map. The body is decoded at most once, and not at all when no
// subscription needs it.
void dispatch_signal(YDBusConnection* c, Message* m) {
  VariantPtr params;
  const char* arg0 = nullptr;
  VariantPtr first;
  std::vector<unsigned> hits;
  for (auto& [id, s] : c->subscriptions) {
    if (!s.arg0.empty() && !params) {
      params.reset(ydbus::body_read_tuple(m, nullptr));
      // Without a string as first argument arg0 stays null, and subscriptions that ask for an arg0
      // do not match.
      if (m->signature[0] == 's') {
        first.reset(y_variant_get_child_value(params.get(), 0));
        arg0 = y_variant_get_string(first.get(), nullptr);
      }
    }
    if (subscription_matches(s, *m, arg0)) hits.push_back(id);
  }
  if (hits.empty()) return;
  if (!params) params.reset(ydbus::body_read_tuple(m, nullptr));
  for (unsigned id : hits) {
    auto it = c->subscriptions.find(id);  // an earlier callback may have unsubscribed it
    if (it == c->subscriptions.end()) continue;
    it->second.callback(c, m->sender.empty() ? nullptr : m->sender.c_str(), m->path.c_str(),
                        m->interface.c_str(), m->member.c_str(), params.get(),
                        it->second.user_data);
  }
  // Callbacks only borrow the values: descriptors they did not duplicate
  // go with the signal.
  for (int& fd : m->fds_given)
    if (fd >= 0) close(std::exchange(fd, -1));
}

// We export no objects: calls get the standard refusal, Peer.Ping an answer.
void answer_call(YDBusConnection* c, Message* call) {
  if (call->flags & ydbus::kNoReplyExpected) return;
  Message r;
  r.reply_serial = call->serial;
  r.destination = call->sender;
  if (call->interface == "org.freedesktop.DBus.Peer" && call->member == "Ping") {
    r.type = ydbus::kMethodReturn;
  } else {
    r.type = ydbus::kErrorReply;
    r.error_name = "org.freedesktop.DBus.Error.UnknownMethod";
    VariantPtr text(y_variant_ref_sink(y_variant_new("(s)", "No such object or method here")));
    ydbus::body_append_tuple(&r, text.get(), nullptr);
  }
  // The short limit keeps a peer that does not read its socket from holding the main loop for the
  // default 25 seconds. A failure is ignored, as there is no caller to tell.
  conn_send(c, &r, deadline_after(1000), nullptr);
}

void dispatch_queued(YDBusConnection* c) {
  while (!c->incoming.empty()) {
    // Taken off the queue before it is handled: a callback may make calls that queue more messages
    // or dispatch again, and must not meet this one a second time.
    MessagePtr m = std::move(c->incoming.front());
    c->incoming.pop_front();
    if (m->type == ydbus::kSignal)
      dispatch_signal(c, m.get());
    else if (m->type == ydbus::kMethodCall)
      answer_call(c, m.get());
  }
}

yboolean on_idle_dispatch(ypointer data) {
  auto* c = static_cast<YDBusConnection*>(data);
  // Cleared first, so that a call made by a callback can schedule another round, and
  // connection_free does not remove a source that is already ending.
  c->idle_source = 0;
  // A callback may drop the last outside reference; this one keeps c alive until dispatching is
  // over.
  y_dbus_connection_ref(c);
  conn_frame(c, 0, nullptr);
  dispatch_queued(c);
  y_dbus_connection_unref(c);
  return Y_SOURCE_REMOVE;
}

// After a call, messages it read on the way wait for the main loop; with
// nobody listening, calls to us are answered at once.
void schedule_dispatch(YDBusConnection* c) {
  // Nothing is queued and the buffer cannot hold even a message header, so there is nothing to
  // deliver.
  if (c->incoming.empty() && c->in_len - c->in_pos < ydbus::kFixedHeaderSize) return;
  if (c->fd_source) {
    // These bytes have already left the socket, so the watch would not fire for them. The idle
    // source delivers them, and callbacks do not run inside the caller's synchronous call. One
    // pending source is enough for the whole queue.
    if (!c->idle_source) c->idle_source = y_idle_add(on_idle_dispatch, c);
    return;
  }
  conn_frame(c, 0, nullptr);
  dispatch_queued(c);
}

// Called by the main loop when the socket has data or was closed by the peer. The extra reference
// protects c from callbacks that release it.
yboolean on_readable(yint, YIOCondition, ypointer data) {
  auto* c = static_cast<YDBusConnection*>(data);
  y_dbus_connection_ref(c);
  c->in_fd_callback = true;
  // A bounded amount per turn keeps the loop's other sources going.
  for (int round = 0; round < 16 && !is_closed(c); ++round) {
    size_t before = c->in_len;
    if (!conn_read_some(c, 0)) break;
    conn_frame(c, 0, nullptr);
    dispatch_queued(c);
    // An unchanged length is taken to mean that the socket is drained.
    if (c->in_len == before) break;
  }
  c->in_fd_callback = false;
  // A callback or a read may have closed the connection. conn_close left the watch in place, so it
  // ends here and fd_source is cleared to match.
  bool keep = !is_closed(c);
  if (!keep) c->fd_source = 0;
  y_dbus_connection_unref(c);
  return keep ? Y_SOURCE_CONTINUE : Y_SOURCE_REMOVE;
}

// Has no effect when a watch exists or the connection is closed. Unsubscribing does not remove the
// watch; it stays until the connection closes.
void ensure_dispatching(YDBusConnection* c) {
  if (c->fd_source || is_closed(c)) return;
  // The watch holds no reference to c, so that it does not keep an abandoned connection alive;
  // conn_close removes it in time. HUP and ERR are included so that a lost peer is noticed without
  // data.
  c->fd_source = y_unix_fd_add_full(Y_PRIORITY_DEFAULT, c->fd,
                                    static_cast<YIOCondition>(Y_IO_IN | Y_IO_HUP | Y_IO_ERR),
                                    on_readable, c, nullptr);
}

// ---- match rules -----------------------------------------------------------

// A value in a match rule: quoted, with apostrophes outside the quotes.
std::string match_quote(const std::string& v) {
  // A backslash has no special meaning inside the quotes, so the quotes are closed around each
  // apostrophe: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char ch : v) {
    if (ch == '\'')
      out += "'\\''";
    else
      out += ch;
  }
  return out + "'";
}

// Leaves out empty fields, which match anything. A subscription with only the member Changed gives
// type='signal',member='Changed'. RemoveMatch needs the same text as AddMatch, so the result is
// kept in match_rule.
std::string match_rule_for(const Subscription& s) {
  std::string rule = "type='signal'";
  auto add = [&](const char* key, const std::string& v) {
    if (!v.empty()) rule += std::string(",") + key + "=" + match_quote(v);
  };
  add("sender", s.sender);
  add("interface", s.interface_name);
  add("member", s.member);
  add("path", s.path);
  add("arg0", s.arg0);
  return rule;
}

// AddMatch and RemoveMatch go out without waiting: the bus handles them
// before anything we send later.
void bus_send_match(YDBusConnection* c, const char* method, const std::string& rule) {
  Message m;
  m.type = ydbus::kMethodCall;
  m.flags = ydbus::kNoReplyExpected;
  m.destination = kBusName;
  m.path = kBusPath;
  m.interface = kBusName;
  m.member = method;
  VariantPtr args(y_variant_ref_sink(y_variant_new("(s)", rule.c_str())));
  ydbus::body_append_tuple(&m, args.get(), nullptr);
  Deadline deadline = deadline_after(-1);
  // Failures are not reported: the caller has no error to fill, and a broken connection shows up
  // in its next operation.
  if (conn_ready(c, deadline, nullptr)) conn_send(c, &m, deadline, nullptr);
}

// Fills in what calls and signals have in common; the caller sets the type. An empty string stands
// for an absent field, so a signal without a bus name has no destination.
bool build_call(Message* m, const char* bus_name, const char* path, const char* iface,
                const char* member, YVariant* params, YError** error) {
  m->destination = bus_name ? bus_name : "";
  m->path = path;
  m->interface = iface ? iface : "";
  m->member = member;
  return ydbus::body_append_tuple(m, params, error);
}

}  // namespace

namespace ydbus {

void set_remote_error(YError** error, const std::string& name, const std::string& text) {
  static const struct {
    const char* name;
    YDBusError code;
  } known[] = {
      {"org.freedesktop.DBus.Error.NoReply", Y_DBUS_ERROR_NO_REPLY},
      {"org.freedesktop.DBus.Error.ServiceUnknown", Y_DBUS_ERROR_SERVICE_UNKNOWN},
      {"org.freedesktop.DBus.Error.UnknownMethod", Y_DBUS_ERROR_UNKNOWN_METHOD},
      {"org.freedesktop.DBus.Error.UnknownObject", Y_DBUS_ERROR_UNKNOWN_OBJECT},
      {"org.freedesktop.DBus.Error.UnknownInterface", Y_DBUS_ERROR_UNKNOWN_INTERFACE},
      {"org.freedesktop.DBus.Error.InvalidArgs", Y_DBUS_ERROR_INVALID_ARGS},
      {"org.freedesktop.DBus.Error.AccessDenied", Y_DBUS_ERROR_ACCESS_DENIED},
      {"org.freedesktop.DBus.Error.NameHasNoOwner", Y_DBUS_ERROR_NAME_HAS_NO_OWNER},
      {"org.freedesktop.DBus.Error.Timeout", Y_DBUS_ERROR_TIMEOUT},
      {"org.freedesktop.DBus.Error.Disconnected", Y_DBUS_ERROR_DISCONNECTED},
      {"org.freedesktop.DBus.Error.Failed", Y_DBUS_ERROR_FAILED},
  };
  // Names not in the table keep this general code; the exact name can still be read from the
  // message text.
  YDBusError code = Y_DBUS_ERROR_REMOTE;
  for (const auto& k : known)
    if (name == k.name) code = k.code;
  // y_dbus_error_get_remote_error parses this format, so the prefix and the ": " after the name
  // must stay the same in both places.
  y_set_error(error, Y_DBUS_ERROR, code, "YDBus.Error:%s: %s", name.c_str(), text.c_str());
}

}  // namespace ydbus

extern "C" {

YQuark y_dbus_error_quark(void) {
  return y_quark_from_static_string("y-dbus-error-quark");
}

// Returns a new string, or null when the error did not come from a remote peer in the expected
// format.
ychar* y_dbus_error_get_remote_error(const YError* error) {
  y_return_val_if_fail(error != nullptr, nullptr);
  if (error->domain != Y_DBUS_ERROR) return nullptr;
  const char* prefix = "YDBus.Error:";
  if (std::strncmp(error->message, prefix, std::strlen(prefix)) != 0) return nullptr;
  const char* start = error->message + std::strlen(prefix);
  // Error names contain no colon, so the first ": " ends the name even when the text has more of
  // them. "YDBus.Error:org.freedesktop.DBus.Error.Failed: disk: full" gives
  // org.freedesktop.DBus.Error.Failed.
  const char* end = std::strstr(start, ": ");
  return end ? y_strndup(start, static_cast<size_t>(end - start)) : y_strdup(start);
}

YDBusConnection* y_bus_get_sync(YBusType bus_type, ypointer, YError** error) {
  y_return_val_if_fail(bus_type == Y_BUS_TYPE_SYSTEM || bus_type == Y_BUS_TYPE_SESSION ||
                           bus_type == Y_BUS_TYPE_STARTER,
                       nullptr);
  // Starter and session share a slot, so whichever is asked for first decides the address for both
  // while that connection is open.
  int slot = bus_type == Y_BUS_TYPE_SYSTEM ? 1 : 2;
  std::lock_guard<std::mutex> g(bus_lock);
  YDBusConnection*& shared = shared_buses[slot];
  // A closed shared connection is replaced on the next request. Others who still hold the old one
  // keep a valid, closed object.
  if (shared && is_closed(shared)) {
    y_dbus_connection_unref(shared);
    shared = nullptr;
  }
  if (!shared) {
    std::string address = bus_address(bus_type, error);
    if (address.empty()) return nullptr;
    shared = open_connection(address.c_str(), true, error);
    if (!shared) return nullptr;
  }
  // The table keeps its own reference, so callers releasing theirs do not close the shared
  // connection.
  return y_dbus_connection_ref(shared);
}

// Gives each caller a connection of its own. Without the message-bus flag the handshake may still
// be unfinished on return, so an authentication failure can first appear in a later operation.
YDBusConnection* y_dbus_connection_new_for_address_sync(const ychar* address,
                                                        YDBusConnectionFlags flags, ypointer,
                                                        ypointer, YError** error) {
  y_return_val_if_fail(address != nullptr, nullptr);
  return open_connection(address, (flags & Y_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION) != 0,
                         error);
}

YDBusConnection* y_dbus_connection_ref(YDBusConnection* connection) {
  y_return_val_if_fail(connection != nullptr, nullptr);
  connection->ref_count.ref();
  return connection;
}

void y_dbus_connection_unref(YDBusConnection* connection) {
  if (!connection) return;
  if (connection->ref_count.unref()) connection_free(connection);
}

// The string belongs to the connection. Peer connections have no unique name and give null.
const ychar* y_dbus_connection_get_unique_name(YDBusConnection* connection) {
  y_return_val_if_fail(connection != nullptr, nullptr);
  return connection->is_bus ? connection->unique_name.c_str() : nullptr;
}

yboolean y_dbus_connection_is_closed(YDBusConnection* connection) {
  y_return_val_if_fail(connection != nullptr, TRUE);
  return is_closed(connection);
}

YVariant* y_dbus_connection_call_sync(YDBusConnection* connection, const ychar* bus_name,
                                      const ychar* object_path, const ychar* interface_name,
                                      const ychar* method_name, YVariant* parameters,
                                      const YVariantType* reply_type, YDBusCallFlags flags,
                                      yint timeout_msec, ypointer, YError** error) {
  // Takes over a floating parameters value before the checks, so that it is released on each way
  // out, a failed check included.
  VariantPtr params(parameters ? y_variant_ref_sink(parameters) : nullptr);
  y_return_val_if_fail(connection != nullptr, nullptr);
  y_return_val_if_fail(bus_name == nullptr || y_dbus_is_name(bus_name), nullptr);
  y_return_val_if_fail(object_path != nullptr && y_dbus_is_object_path(object_path), nullptr);
  y_return_val_if_fail(interface_name == nullptr || y_dbus_is_interface_name(interface_name),
                       nullptr);
  y_return_val_if_fail(method_name != nullptr && y_dbus_is_member_name(method_name), nullptr);
  YDBusConnection* c = connection;
  // One deadline for the whole call, the handshake included.
  Deadline deadline = deadline_after(timeout_msec);
  Message m;
  m.type = ydbus::kMethodCall;
  if (flags & Y_DBUS_CALL_FLAGS_NO_AUTO_START) m.flags |= ydbus::kNoAutoStart;
  // The body is built before the connection is touched, so parameters that cannot be sent cost no
  // traffic.
  if (!build_call(&m, bus_name, object_path, interface_name, method_name, params.get(), error))
    return nullptr;
  if (!conn_ready(c, deadline, error) || !conn_send(c, &m, deadline, error)) return nullptr;
  MessagePtr reply = conn_wait_reply(c, m.serial, deadline, error);
  // Done even when no reply came, since messages read during the wait would otherwise stay in the
  // queue until something else arrived.
  schedule_dispatch(c);
  if (!reply) return nullptr;
  if (reply->type == ydbus::kErrorReply) {
    set_error_from_reply(error, reply.get());
    return nullptr;
  }
  YVariant* result = ydbus::body_read_tuple(reply.get(), error);
  // Checked only when the caller named a type. A mismatch is an error and the result is dropped,
  // so callers can unpack what they get without a check of their own.
  if (result && reply_type && !y_variant_is_of_type(result, reply_type)) {
    y::CharPtr want(y_variant_type_dup_string(reply_type));
    y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_INVALID_ARGUMENT,
                "Method '%s' returned type '%s', but expected '%s'", method_name,
                y_variant_get_type_string(result), want.get());
    y_variant_unref(result);
    return nullptr;
  }
  return result;
}

yboolean y_dbus_connection_emit_signal(YDBusConnection* connection,
                                       const ychar* destination_bus_name, const ychar* object_path,
                                       const ychar* interface_name, const ychar* signal_name,
                                       YVariant* parameters, YError** error) {
  // As in a method call, a floating value is taken over first so that failed checks release it
  // too.
  VariantPtr params(parameters ? y_variant_ref_sink(parameters) : nullptr);
  y_return_val_if_fail(connection != nullptr, FALSE);
  y_return_val_if_fail(destination_bus_name == nullptr || y_dbus_is_name(destination_bus_name),
                       FALSE);
  y_return_val_if_fail(object_path != nullptr && y_dbus_is_object_path(object_path), FALSE);
  y_return_val_if_fail(interface_name != nullptr && y_dbus_is_interface_name(interface_name),
                       FALSE);
  y_return_val_if_fail(signal_name != nullptr && y_dbus_is_member_name(signal_name), FALSE);
  Message m;
  m.type = ydbus::kSignal;
  if (!build_call(&m, destination_bus_name, object_path, interface_name, signal_name, params.get(),
                  error))
    return FALSE;
  Deadline deadline = deadline_after(-1);
  // True means that the signal was written to the socket, not that somebody received it.
  return conn_ready(connection, deadline, error) && conn_send(connection, &m, deadline, error);
}

yboolean y_dbus_connection_flush_sync(YDBusConnection* connection, ypointer, YError** error) {
  y_return_val_if_fail(connection != nullptr, FALSE);
  // Messages are written whole when sent; only the handshake may be left.
  return conn_ready(connection, deadline_after(-1), error);
}

// Returns an id above 0, or 0 when a check fails, in which case user_data stays with the caller.
// Callbacks come from the main loop, not from within this function, as long as the connection is
// open.
yuint y_dbus_connection_signal_subscribe(YDBusConnection* connection, const ychar* sender,
                                         const ychar* interface_name, const ychar* member,
                                         const ychar* object_path, const ychar* arg0,
                                         YDBusSignalFlags flags, YDBusSignalCallback callback,
                                         ypointer user_data, YDestroyNotify user_data_free_func) {
  y_return_val_if_fail(connection != nullptr && callback != nullptr, 0);
  y_return_val_if_fail(sender == nullptr || y_dbus_is_name(sender), 0);
  y_return_val_if_fail(interface_name == nullptr || y_dbus_is_interface_name(interface_name), 0);
  y_return_val_if_fail(member == nullptr || y_dbus_is_member_name(member), 0);
  y_return_val_if_fail(object_path == nullptr || y_dbus_is_object_path(object_path), 0);
  Subscription s{sender ? sender : "",
                 interface_name ? interface_name : "",
                 member ? member : "",
                 object_path ? object_path : "",
                 arg0 ? arg0 : "",
                 "",
                 callback,
                 user_data,
                 user_data_free_func};
  // Only a bus knows match rules. Otherwise match_rule stays empty, which tells unsubscribing to
  // send no RemoveMatch.
  if (connection->is_bus && !(flags & Y_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE)) {
    s.match_rule = match_rule_for(s);
    bus_send_match(connection, "AddMatch", s.match_rule);
  }
  unsigned id = connection->next_subscription++;
  connection->subscriptions.emplace(id, std::move(s));
  // The watch has to exist first: schedule_dispatch would otherwise deliver waiting messages at
  // once, before the caller has its id.
  ensure_dispatching(connection);
  schedule_dispatch(connection);
  return id;
}

void y_dbus_connection_signal_unsubscribe(YDBusConnection* connection, yuint subscription_id) {
  y_return_if_fail(connection != nullptr);
  auto it = connection->subscriptions.find(subscription_id);
  y_return_if_fail(it != connection->subscriptions.end());
  // Moved out and erased before anything else runs, so free_func may use the connection again and
  // a dispatch in progress no longer finds this id.
  Subscription s = std::move(it->second);
  connection->subscriptions.erase(it);
  if (!s.match_rule.empty()) bus_send_match(connection, "RemoveMatch", s.match_rule);
  if (s.free_func) s.free_func(s.user_data);
}

}  // extern "C"

/* ---- name watching ---------------------------------------------------- */

namespace {

// One watched name, with its own reference to the connection. reported tells a name not yet looked
// up from one known to have no owner, as owner is empty in both cases.
struct NameWatcher {
  YDBusConnection* connection;
  std::string name;
  std::string owner;  // empty: vanished
  bool reported = false;
  YBusNameAppearedCallback appeared;
  YBusNameVanishedCallback vanished;
  void* user_data;
  YDestroyNotify free_func;
  unsigned subscription = 0;
};

// Allocated once and never destroyed, so it stays usable while other static objects are torn down
// at exit.
std::map<unsigned, NameWatcher*>& watchers() {
  static auto* m = new std::map<unsigned, NameWatcher*>;
  return *m;
}
unsigned next_watcher = 1;

// Both the first lookup and later signals end here, and repeats of the known owner are dropped. A
// change from ":1.5" to ":1.9" is reported as vanished and then appeared, so users can drop state
// tied to the old owner.
void report_owner(NameWatcher* w, const std::string& owner) {
  if (w->reported && owner == w->owner) return;
  bool was_there = w->reported && !w->owner.empty();
  // The new state is stored before the callbacks run, so a report made from within them is
  // compared with the right owner.
  w->reported = true;
  w->owner = owner;
  if (!owner.empty()) {
    if (was_there && w->vanished) w->vanished(w->connection, w->name.c_str(), w->user_data);
    if (w->appeared) w->appeared(w->connection, w->name.c_str(), owner.c_str(), w->user_data);
  } else if (w->vanished) {
    w->vanished(w->connection, w->name.c_str(), w->user_data);
  }
}

void on_name_owner_changed(YDBusConnection*, const ychar*, const ychar*, const ychar*, const ychar*,
                           YVariant* params, ypointer data) {
  auto* w = static_cast<NameWatcher*>(data);
  if (!y_variant_is_of_type(params, Y_VARIANT_TYPE("(sss)"))) return;
  VariantPtr name(y_variant_get_child_value(params, 0));
  // NameOwnerChanged carries the name, the old owner and the new owner. Index 2 is the new one,
  // empty when the name was given up.
  VariantPtr owner(y_variant_get_child_value(params, 2));
  if (w->name != y_variant_get_string(name.get(), nullptr)) return;
  report_owner(w, y_variant_get_string(owner.get(), nullptr));
}

}  // namespace

extern "C" {

yuint y_bus_watch_name_on_connection(YDBusConnection* connection, const ychar* name,
                                     YBusNameWatcherFlags flags,
                                     YBusNameAppearedCallback name_appeared_handler,
                                     YBusNameVanishedCallback name_vanished_handler,
                                     ypointer user_data, YDestroyNotify user_data_free_func) {
  y_return_val_if_fail(connection != nullptr && name != nullptr && y_dbus_is_name(name), 0);
  auto* w = new NameWatcher{y_dbus_connection_ref(connection),
                            name,
                            "",
                            false,
                            name_appeared_handler,
                            name_vanished_handler,
                            user_data,
                            user_data_free_func,
                            0};
  // Subscribed before the owner is looked up, so a change between the two is not lost. The name as
  // arg0 makes the bus send only changes of this name. No free function is passed, because
  // y_bus_unwatch_name deletes w.
  w->subscription = y_dbus_connection_signal_subscribe(
      connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
      "/org/freedesktop/DBus", name, Y_DBUS_SIGNAL_FLAGS_NONE, on_name_owner_changed, w, nullptr);
  // The outcome is ignored: whether the service started is seen from the owner lookup and the
  // change signals. The call blocks until the bus answers or the default timeout ends.
  if (flags & Y_BUS_NAME_WATCHER_FLAGS_AUTO_START) {
    VariantPtr r(y_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "StartServiceByName", y_variant_new("(su)", name, 0u), nullptr, Y_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr));
  }
  unsigned id = next_watcher++;
  watchers()[id] = w;
  // The first answer comes from the current owner, reported from the loop
  // like every later change.
  y_idle_add(
      [](ypointer d) -> yboolean {
        // The idle source carries the id and not the watcher, so a watch removed before the loop
        // runs is simply not found.
        unsigned wid = static_cast<unsigned>(reinterpret_cast<uintptr_t>(d));
        auto it = watchers().find(wid);
        if (it == watchers().end()) return Y_SOURCE_REMOVE;
        NameWatcher* nw = it->second;
        VariantPtr r(y_dbus_connection_call_sync(
            nw->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetNameOwner", y_variant_new("(s)", nw->name.c_str()), Y_VARIANT_TYPE("(s)"),
            Y_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
        // Stays empty when the call fails, which includes the bus's answer that the name has no
        // owner, and is then reported as vanished.
        std::string owner;
        if (r) {
          VariantPtr o(y_variant_get_child_value(r.get(), 0));
          owner = y_variant_get_string(o.get(), nullptr);
        }
        // A change signal may have been delivered before this source ran; its report stands.
        if (!nw->reported) report_owner(nw, owner);
        return Y_SOURCE_REMOVE;
      },
      reinterpret_cast<ypointer>(static_cast<uintptr_t>(id)));
  return id;
}

void y_bus_unwatch_name(yuint watcher_id) {
  auto it = watchers().find(watcher_id);
  y_return_if_fail(it != watchers().end());
  NameWatcher* w = it->second;
  // Erased first, so that a pending first lookup finds nothing. The subscription goes next, before
  // w is deleted, because its callback data is w.
  watchers().erase(it);
  y_dbus_connection_signal_unsubscribe(w->connection, w->subscription);
  if (w->free_func) w->free_func(w->user_data);
  y_dbus_connection_unref(w->connection);
  delete w;
}

}  // extern "C"
