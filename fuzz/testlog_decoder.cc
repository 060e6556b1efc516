// The test log decoder on arbitrary bytes, pushed in pieces whose sizes come
// from the input itself, so that records split at every position are tried.
#include <cstddef>
#include <cstdint>

#include <yexa.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  YTestLogBuffer* buf = y_test_log_buffer_new();
  size_t off = 0;
  while (off < size) {
    size_t n = 1 + data[off] % 64;
    if (n > size - off) n = size - off;
    y_test_log_buffer_push(buf, static_cast<yuint>(n), data + off);
    off += n;
    while (YTestLogMsg* m = y_test_log_buffer_pop(buf)) {
      // Touch everything that the decoder promises to be there.
      size_t total = 0;
      for (yuint i = 0; i < m->n_strings; ++i)
        for (const char* p = m->strings[i]; *p; ++p) total += static_cast<unsigned char>(*p);
      if (m->strings[m->n_strings] != nullptr) __builtin_trap();
      for (yuint i = 0; i < m->n_nums; ++i) total += m->nums[i] > 0;
      if (m->log_type > Y_TEST_LOG_STOP_SUITE) __builtin_trap();
      (void)total;
      y_test_log_msg_free(m);
    }
  }
  if (y_test_log_buffer_pending(buf) >= Y_TEST_LOG_MAX_RECORD) __builtin_trap();
  y_test_log_buffer_free(buf);
  return 0;
}
