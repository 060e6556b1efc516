// Runs the D-Bus test service in the background for one test.
#pragma once

#include <string>
#include <sys/types.h>

namespace yexa_test {

class TestService {
 public:
  // On a bus: joins `bus_address` and owns `name`; ready() is its unique name.
  TestService(const std::string& bus_address, const std::string& name);
  // Peer-to-peer: listens on `listen_address`; ready() is the real address.
  explicit TestService(const std::string& listen_address);
  ~TestService();
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  const std::string& ready() const { return ready_; }
  // Ends the service now (as if it crashed).
  void kill_now();

 private:
  void start(const char* const* argv);
  pid_t pid_ = -1;
  std::string ready_;
};

}  // namespace yexa_test
