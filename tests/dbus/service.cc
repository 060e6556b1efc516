/*
 * Starts the D-Bus test service as a background process, either on a bus or listening for peers,
 * and keeps its first output line as the ready text, throwing if that line is empty.
 */
#include "service.h"

#include <stdexcept>

#include "run_program.h"

namespace yexa_test {

TestService::TestService(const std::string& bus_address, const std::string& name) {
  start({"--bus", bus_address, "--name", name});
}

TestService::TestService(const std::string& listen_address) {
  start({"--listen", listen_address});
}

// The service prints one line when it is ready.
void TestService::start(const std::vector<std::string>& args) {
  process_ = std::make_unique<Background>(YDBUS_TEST_SERVICE, args, child_environment({}));
  ready_ = process_->line(10000);
  if (ready_.empty()) throw std::runtime_error("test service did not start");
}

}  // namespace yexa_test
