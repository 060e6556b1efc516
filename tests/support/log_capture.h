// Collects what the platform logs while an object is alive, so that tests
// can check precondition reports and warnings instead of printing them.
#pragma once

#include <string>
#include <vector>

#include <yexa.h>

// Gathers log messages in memory while a LogCapture is alive. The constructor installs a static
// handler with the object as its user data, and the handler turns each call into a LogRecord that
// the query methods search. The destructor puts the earlier handler function back.
struct LogRecord {
  std::string domain;
  YLogLevelFlags level;
  std::string message;
};

class LogCapture {
 public:
  LogCapture() { previous_ = y_log_set_default_handler(&LogCapture::handler, this); }
  ~LogCapture() { y_log_set_default_handler(previous_, nullptr); }
  // The log system holds this object's address, so a copy would receive no messages yet would
  // reset the handler when destroyed.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<LogRecord>& records() const { return records_; }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& r : records_) out.push_back(r.message);
    return out;
  }
  bool contains(const std::string& part) const {
    for (const auto& r : records_)
      if (r.message.find(part) != std::string::npos) return true;
    return false;
  }
  bool has_level(YLogLevelFlags level) const {
    for (const auto& r : records_)
      if (r.level == level) return true;
    return false;
  }
  void clear() { records_.clear(); }

 private:
  static void handler(const ychar* domain, YLogLevelFlags level, const ychar* message,
                      ypointer self) {
    auto* capture = static_cast<LogCapture*>(self);
    // Bits outside the level mask are dropped so that has_level() can compare with ==. A null
    // domain or message is stored as an empty string.
    capture->records_.push_back(LogRecord{domain ? domain : "",
                                          static_cast<YLogLevelFlags>(level & Y_LOG_LEVEL_MASK),
                                          message ? message : ""});
  }
  YLogFunc previous_;
  std::vector<LogRecord> records_;
};
