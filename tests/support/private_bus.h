// A private D-Bus message bus for one test: a real dbus-daemon with its own
// configuration and socket in a temporary directory, stopped by its process
// id when the object goes away.
#pragma once

#include <string>
#include <sys/types.h>

#include "temp_dir.h"

namespace yexa_test {

class PrivateBus {
 public:
  PrivateBus();  // throws std::runtime_error when the daemon does not start
  // extra_config: more elements inside <busconfig>, for example a
  // <servicedir> from which the bus starts services on demand.
  explicit PrivateBus(const std::string& extra_config);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The bus address, e.g. "unix:path=/tmp/yexa-test-.../bus,guid=...".
  const std::string& address() const { return address_; }
  pid_t pid() const { return pid_; }
  const std::string& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace yexa_test
