// The client side of the D-Bus authentication exchange: EXTERNAL with our
// uid, ANONYMOUS when the server refuses that but offers it, then unix fd
// negotiation. A line-at-a-time state machine with a bounded number of lines
// and bounded line length, so a chatty or hostile server cannot keep us here.
#define Y_LOG_DOMAIN "Yexa-YIO"
#include "ydbus-wire.h"

#include <cstdio>

namespace ydbus {
namespace {

constexpr size_t kMaxLine = 16 * 1024;
constexpr int kMaxLines = 16;

std::string hex_encode(std::string_view s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The words after a command, e.g. the mechanisms of REJECTED.
bool has_word(std::string_view list, std::string_view word) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t sp = list.find(' ', start);
    if (list.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start) ==
        word)
      return true;
    if (sp == std::string_view::npos) break;
    start = sp + 1;
  }
  return false;
}

bool is_hex(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!y_ascii_isxdigit(c)) return false;
  return true;
}

}  // namespace

AuthClient::AuthClient(bool offer_unix_fd, uint32_t uid)
    : offer_unix_fd_(offer_unix_fd), uid_(uid) {}

std::string AuthClient::start() {
  std::string out(1, '\0');
  out += "AUTH EXTERNAL " + hex_encode(std::to_string(uid_)) + "\r\n";
  return out;
}

std::string AuthClient::start_pipelined() {
  pipelined_ = true;
  std::string out = start();
  if (offer_unix_fd_) out += "NEGOTIATE_UNIX_FD\r\n";
  out += "BEGIN\r\n";
  return out;
}

AuthClient::State AuthClient::fail(const std::string& why) {
  failure_ = why;
  return state_ = State::kFailed;
}

AuthClient::State AuthClient::feed(const char* data, size_t n, std::string* out) {
  if (state_ != State::kWaiting) return state_;
  pending_.append(data, n);
  size_t start = 0;
  while (state_ == State::kWaiting) {
    size_t eol = pending_.find("\r\n", start);
    if (eol == std::string::npos) break;
    if (++lines_ > kMaxLines) return fail("the server sent too many authentication lines");
    state_ = line(std::string_view(pending_).substr(start, eol - start), out);
    start = eol + 2;
  }
  pending_.erase(0, start);
  if (state_ == State::kWaiting && pending_.size() > kMaxLine)
    return fail("the server sent an overlong line");
  return state_;
}

AuthClient::State AuthClient::line(std::string_view l, std::string* out) {
  if (negotiating_) {
    if (l == "AGREE_UNIX_FD") {
      unix_fd_ = true;
    } else if (!starts_with(l, "ERROR")) {
      return fail("unexpected answer to unix fd negotiation");
    }
    if (!pipelined_) *out += "BEGIN\r\n";
    return State::kDone;
  }
  if (pipelined_ && !starts_with(l, "OK ")) {
    failure_ = "the server did not take EXTERNAL at once";
    return State::kRetry;
  }
  if (starts_with(l, "OK ")) {
    std::string_view guid = l.substr(3);
    if (!is_hex(guid)) return fail("the server's OK carries no valid guid");
    guid_.assign(guid);
    if (offer_unix_fd_) {
      negotiating_ = true;
      if (!pipelined_) *out += "NEGOTIATE_UNIX_FD\r\n";
      return State::kWaiting;
    }
    if (!pipelined_) *out += "BEGIN\r\n";
    return State::kDone;
  }
  if (l == "REJECTED" || starts_with(l, "REJECTED ")) {
    std::string_view mechs = l.size() > 9 ? l.substr(9) : std::string_view();
    if (!tried_anonymous_ && has_word(mechs, "ANONYMOUS")) {
      tried_anonymous_ = true;
      *out += "AUTH ANONYMOUS " + hex_encode("yexa") + "\r\n";
      return State::kWaiting;
    }
    return fail("the server refused authentication (it offers: " + std::string(mechs) + ")");
  }
  if (l == "DATA" || starts_with(l, "DATA ")) {
    // EXTERNAL's answer already went with AUTH; an empty reply confirms it.
    *out += "DATA\r\n";
    return State::kWaiting;
  }
  if (l == "ERROR" || starts_with(l, "ERROR ")) {
    *out += "CANCEL\r\n";  // the server answers with REJECTED and its list
    return State::kWaiting;
  }
  return fail("unexpected authentication line from the server");
}

}  // namespace ydbus
