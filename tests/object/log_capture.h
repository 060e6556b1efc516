// Collects the messages that the platform logs while an object is alive,
// so that tests can check precondition reports and warnings.
#pragma once

#include <string>
#include <vector>

#include <yexa.h>

class LogCapture {
 public:
  LogCapture() { previous_ = y_log_set_default_handler(&LogCapture::handler, this); }
  ~LogCapture() { y_log_set_default_handler(previous_, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::string>& messages() const { return messages_; }
  bool contains(const std::string& part) const {
    for (const auto& m : messages_)
      if (m.find(part) != std::string::npos) return true;
    return false;
  }
  void clear() { messages_.clear(); }

 private:
  static void handler(const ychar*, YLogLevelFlags, const ychar* message, ypointer self) {
    static_cast<LogCapture*>(self)->messages_.emplace_back(message ? message : "");
  }
  YLogFunc previous_;
  std::vector<std::string> messages_;
};
