// Received bytes framed and parsed as D-Bus messages, in either byte order:
// the first input byte picks the byte order mark and whether the input is
// taken as is. Every message that passes the checks is read into a value,
// written back out and must parse again to the same value.
#include <cstdint>
#include <cstring>
#include <string>

#include <yexa/ycxx.hpp>
#include <yio/yio.h>

#include "ydbus-wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  y_log_set_always_fatal(YLogLevelFlags(Y_LOG_LEVEL_CRITICAL | Y_LOG_LEVEL_WARNING));
  if (size < 1) return 0;
  uint8_t mode = data[0];
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (bytes.size() >= 1 && (mode & 1)) bytes[0] = (mode & 2) ? 'B' : 'l';
  size_t off = 0;
  // Several messages back to back, as a stream delivers them.
  while (bytes.size() - off >= ydbus::kFixedHeaderSize) {
    // An exact-size copy of the rest, so that any read past the end is caught.
    size_t left = bytes.size() - off;
    auto* copy = static_cast<uint8_t*>(y_memdup2(bytes.data() + off, left));
    size_t frame = ydbus::message_frame_size(copy, left, nullptr);
    if (frame == 0 || frame > left) {
      y_free(copy);
      break;
    }
    ydbus::Message m;
    bool ok = ydbus::message_parse(copy, frame, &m, nullptr);
    y_free(copy);
    off += frame;
    if (!ok || m.type > ydbus::kSignal) continue;
    m.n_fds = 0;  // no descriptors travel with fuzz input
    if (m.signature.find('h') != std::string::npos) continue;
    y::VariantPtr v(ydbus::body_read_tuple(&m, nullptr));
    ydbus::Message out;
    out.type = ydbus::kMethodCall;
    out.serial = 1;
    out.path = "/f";
    out.member = "F";
    if (!ydbus::body_append_tuple(&out, v.get(), nullptr)) __builtin_trap();
    std::string wire = ydbus::message_serialize(out);
    ydbus::Message again;
    if (!ydbus::message_parse(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), &again,
                              nullptr))
      __builtin_trap();
    y::VariantPtr w(ydbus::body_read_tuple(&again, nullptr));
    if (!y_variant_equal(v.get(), w.get())) __builtin_trap();
  }
  return 0;
}
