// The D-Bus wire form: message framing, header fields, marshalling of
// values in either byte order, and the checks every received message passes
// before any of its fields is used. No I/O here; the connection code and the
// fuzz targets feed it bytes.
#pragma once

#include <yexa.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

namespace ydbus {

enum MessageType : uint8_t {
  kMethodCall = 1,
  kMethodReturn = 2,
  kErrorReply = 3,
  kSignal = 4,
};

enum MessageFlags : uint8_t {
  kNoReplyExpected = 0x1,
  kNoAutoStart = 0x2,
};

// Limits on everything received.
constexpr size_t kMaxMessageSize = size_t{1} << 27;  // 128 MiB
constexpr size_t kMaxArraySize = size_t{1} << 26;    // 64 MiB
constexpr int kMaxArrayDepth = 32;
constexpr int kMaxStructDepth = 32;
constexpr int kMaxTotalDepth = 64;  // arrays, structs and variants together
constexpr size_t kMaxSignatureLength = 255;
constexpr size_t kMaxUnixFds = 253;  // what one sendmsg carries on Linux
constexpr size_t kFixedHeaderSize = 16;

// Part of an outgoing body that stays in the value it came from: size
// bytes at data go in front of body[at].
struct BodySegment {
  size_t at;
  const char* data;
  size_t size;
  YVariant* owner;  // holds the bytes (a reference)
};

// A received or outgoing message. Strings are empty when the field is absent.
struct Message {
  uint8_t type = 0;
  uint8_t flags = 0;
  bool big_endian = false;  // byte order of body
  uint32_t serial = 0;
  uint32_t reply_serial = 0;  // 0: none
  uint32_t n_fds = 0;
  std::string path, interface, member, error_name, destination, sender, signature;
  std::string body;                   // outgoing messages, and small received ones
  YBytes* body_bytes = nullptr;       // or: the received body, shared with values
  std::vector<BodySegment> segments;  // outgoing: large arrays, by reference
  std::vector<int> fds;               // owned; closed with the message
  std::vector<int> fds_given;         // handed over to handle values (not owned)

  Message() = default;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  Message(Message&&) = default;
  ~Message();

  // A received body (contiguous).
  const uint8_t* body_data() const;
  // Any body: its size, and its bytes in one piece.
  size_t body_size() const;
  size_t external_size() const;
  std::string body_flat() const;
};
using MessagePtr = std::unique_ptr<Message>;

// ---- names and signatures ----

// One complete type at p (no further than end): its end, or nullptr.
const char* signature_scan_one(const char* p, const char* end);
// A valid signature: complete types only, length and depth within limits.
bool signature_is_valid(std::string_view sig);

// ---- framing ----

// Given at least the fixed header (16 bytes), the whole message size, or 0
// with error set when the header announces something invalid.
size_t message_frame_size(const uint8_t* data, size_t n, YError** error);

// Parses and validates one whole message (header and body) of size bytes.
// On success fills *out (fds stay with the caller until assigned). With
// frame (the bytes data points into) the body is shared, not copied, and
// large fixed-size arrays read from it without a copy.
bool message_parse(const uint8_t* data, size_t size, Message* out, YError** error,
                   YBytes* frame = nullptr);

// Checks a body against its signature (n_fds handles available).
bool body_validate(std::string_view signature, const uint8_t* body, size_t size, bool big_endian,
                   uint32_t n_fds, YError** error);

// Serialises a message in host byte order (its body must be in host order
// too, as body_append_tuple writes it). The header fields come from m.
std::string message_serialize(const Message& m);
// The header alone (with its padding): the body follows it on the wire.
std::string message_header(const Message& m);

// ---- values ----

// Appends the members of the tuple `parameters` to m->body and m->signature;
// handles ('h') take the descriptor the value holds into m->fds (duplicated).
bool body_append_tuple(Message* m, YVariant* parameters, YError** error);

// The body of a validated message as one tuple (a new, non-floating
// reference). Handle values receive the descriptors the message carried:
// their ownership passes to the caller with the value, and m->fds gives
// them up.
YVariant* body_read_tuple(Message* m, YError** error);

// ---- authentication ----

// The client side of the authentication exchange, fed with the server's
// lines. It never waits itself: the caller moves bytes and enforces time.
class AuthClient {
 public:
  // kRetry: a pipelined start was not taken; connect again and start
  // without pipelining (the server may offer another mechanism).
  enum class State { kWaiting, kDone, kFailed, kRetry };

  AuthClient(bool offer_unix_fd, uint32_t uid);
  // The bytes to send first (the nul byte and the first AUTH line).
  std::string start();
  // The whole exchange at once, for servers that take EXTERNAL (any local
  // bus): AUTH, NEGOTIATE_UNIX_FD and BEGIN in one write, after which the
  // first message may follow at once. Saves the round trips of the
  // exchange; any first answer but OK asks for a retry.
  std::string start_pipelined();
  // Feeds received bytes. Appends what to send next to *out; the server's
  // bytes after its last line (none is expected before BEGIN) stay unread.
  State feed(const char* data, size_t n, std::string* out);
  bool unix_fd_agreed() const { return unix_fd_; }
  // What came after the last line of the exchange: after a pipelined
  // start, the answer to the first message may follow in the same read.
  std::string take_rest() { return std::exchange(pending_, std::string()); }
  const std::string& guid() const { return guid_; }
  const std::string& failure() const { return failure_; }

 private:
  State line(std::string_view line, std::string* out);
  State fail(const std::string& why);

  bool offer_unix_fd_;
  uint32_t uid_;
  bool tried_anonymous_ = false;
  bool pipelined_ = false;
  bool negotiating_ = false;
  bool unix_fd_ = false;
  int lines_ = 0;
  std::string pending_;
  std::string guid_;
  std::string failure_;
  State state_ = State::kWaiting;
};

}  // namespace ydbus
