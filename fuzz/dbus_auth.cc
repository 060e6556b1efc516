// The server's side of the authentication exchange from untrusted input,
// fed in pieces whose sizes the input picks. The exchange must end within a
// bounded number of lines and never answer with more than it was given cause to.
#include <cstdint>
#include <string>

#include <yio/yio.h>

#include "ydbus-wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ydbus::AuthClient auth(data[0] & 1, 1000);
  std::string sent = auth.start();
  size_t off = 1;
  size_t lines = 0;
  auto state = ydbus::AuthClient::State::kWaiting;
  while (off < size && state == ydbus::AuthClient::State::kWaiting) {
    size_t piece = 1 + data[off] % 64;
    ++off;
    if (piece > size - off) piece = size - off;
    std::string chunk(reinterpret_cast<const char*>(data + off), piece);
    for (char c : chunk) lines += c == '\n';
    off += piece;
    state = auth.feed(chunk.data(), chunk.size(), &sent);
  }
  // Each of our lines answers one of the server's; at most a few dozen.
  size_t ours = 0;
  for (char c : sent) ours += c == '\n';
  if (ours > lines + 1 || ours > 40) __builtin_trap();
  if (state == ydbus::AuthClient::State::kFailed && auth.failure().empty()) __builtin_trap();
  return 0;
}
