/*
 * Turns what the test programs and the runner emit into plain values that tests can compare. A
 * captured log stream goes through decode, which copies the records into Msg values, and summary
 * then renders those as one text line each. Splitting text into lines and building program paths
 * are independent helpers, and nothing here keeps state between calls.
 */
#include "support.h"

#include <cmath>

#include <yexa/ycxx.hpp>

namespace ytest_support {

std::string program(const std::string& name) {
  return std::string(YTEST_PROGRAM_DIR) + "/" + name;
}

Decoded decode(const std::string& bytes, size_t chunk) {
  Decoded d;
  y::TestLogBufferPtr owner(y_test_log_buffer_new());
  YTestLogBuffer* buf = owner.get();
  // chunk must be above zero, because off advances by it. With 4096, a stream of 10000 bytes goes
  // in as 4096, 4096 and 1808.
  for (size_t off = 0; off < bytes.size(); off += chunk) {
    size_t n = std::min(chunk, bytes.size() - off);
    y_test_log_buffer_push(buf, static_cast<yuint>(n),
                           reinterpret_cast<const yuint8*>(bytes.data() + off));
    // Drains the buffer after each push. A record cut by a piece boundary comes out in a later
    // round, once its remaining bytes are in.
    while (y::TestLogMsgPtr m = y::TestLogMsgPtr(y_test_log_buffer_pop(buf))) {
      Msg msg;
      msg.type = m->log_type;
      for (yuint i = 0; i < m->n_strings; ++i) msg.strings.push_back(m->strings[i]);
      for (yuint i = 0; i < m->n_nums; ++i) msg.nums.push_back(m->nums[i]);
      d.msgs.push_back(msg);
    }
  }
  d.corrupt = y_test_log_buffer_is_corrupt(buf);
  d.pending = y_test_log_buffer_pending(buf);
  return d;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    // A last line without a newline still counts. "a\n\nb" gives "a", "" and "b", while "a\n"
    // gives only "a".
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

std::vector<std::string> summary(const std::vector<Msg>& msgs) {
  std::vector<std::string> out;
  for (const Msg& m : msgs) {
    std::string line = y_test_log_type_name(static_cast<YTestLogType>(m.type));
    for (const auto& s : m.strings) line += " " + s;
    // The third number of a stop-case is its duration, which differs between runs.
    size_t n_nums =
        m.type == Y_TEST_LOG_STOP_CASE ? std::min<size_t>(2, m.nums.size()) : m.nums.size();
    for (size_t i = 0; i < n_nums; ++i) {
      long double v = m.nums[i];
      // Below 1e18 a whole number fits a long long, so 2 prints as "2", while 0.25 prints as
      // "0.250000".
      line += " " + (v == std::floor(v) && std::fabs(v) < 1e18L
                         ? std::to_string(static_cast<long long>(v))
                         : std::to_string(static_cast<double>(v)));
    }
    out.push_back(line);
  }
  return out;
}

}  // namespace ytest_support
