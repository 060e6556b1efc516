// Runs the D-Bus test service in the background for one test.
#pragma once

#include <memory>
#include <string>

#include "background.h"

namespace yexa_test {

class TestService {
 public:
  // On a bus: joins `bus_address` and owns `name`; ready() is its unique name.
  TestService(const std::string& bus_address, const std::string& name);
  // Peer-to-peer: listens on `listen_address`; ready() is the real address.
  explicit TestService(const std::string& listen_address);

  const std::string& ready() const { return ready_; }
  // Ends the service now (as if it crashed).
  void kill_now() { process_->kill_now(); }

 private:
  void start(const std::vector<std::string>& args);
  std::unique_ptr<Background> process_;
  std::string ready_;
};

}  // namespace yexa_test
