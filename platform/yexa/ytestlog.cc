// The test log stream: the encoder used by the framework and the decoder
// (YTestLogBuffer) used by the test runner. Every field of a record is
// checked against the record's own length before it is used.
#define Y_LOG_DOMAIN "Yexa"
#include <yexa.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "ytestlog-private.h"

namespace {

constexpr unsigned char kMagic0 = 0x59;  // 'Y'
constexpr unsigned char kMagic1 = 0x54;  // 'T'
constexpr unsigned kMaxType = Y_TEST_LOG_STOP_SUITE;

void put_u16(std::string& out, unsigned v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint16_t get_u16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t get_u32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t get_u64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

namespace ytest {

std::string log_encode(YTestLogType type, const std::vector<std::string>& strings,
                       const std::vector<double>& nums) {
  size_t n_strings = std::min<size_t>(strings.size(), 0xffff);
  size_t n_nums = std::min<size_t>(nums.size(), 0xffff);
  // Room left for string bytes once the fixed parts are counted.
  size_t fixed = Y_TEST_LOG_HEADER_SIZE + 4 * n_strings + 8 * n_nums;
  // 16-bit counts keep the fixed parts well below the limit.
  size_t room = Y_TEST_LOG_MAX_RECORD - fixed;

  std::string body;
  for (size_t i = 0; i < n_strings; ++i) {
    std::string s = strings[i].substr(0, room);
    room -= s.size();
    for (char& c : s)
      if (c == '\0') c = '?';
    put_u32(body, static_cast<uint32_t>(s.size()));
    body += s;
  }
  for (size_t i = 0; i < n_nums; ++i) {
    uint64_t bits;
    std::memcpy(&bits, &nums[i], sizeof bits);
    put_u64(body, bits);
  }

  std::string out;
  out.push_back(static_cast<char>(kMagic0));
  out.push_back(static_cast<char>(kMagic1));
  out.push_back(static_cast<char>(Y_TEST_LOG_FORMAT_VERSION));
  out.push_back(static_cast<char>(type));
  put_u32(out, static_cast<uint32_t>(Y_TEST_LOG_HEADER_SIZE + body.size()));
  put_u16(out, static_cast<unsigned>(n_strings));
  put_u16(out, static_cast<unsigned>(n_nums));
  out += body;
  return out;
}

}  // namespace ytest

struct _YTestLogBuffer {
  std::string data;               // bytes not yet decoded
  std::deque<YTestLogMsg*> msgs;  // decoded, not yet popped
  bool corrupt = false;
};

namespace {

void msg_free(YTestLogMsg* m) {
  if (!m) return;
  if (m->strings)
    for (yuint i = 0; i < m->n_strings; ++i) y_free(m->strings[i]);
  y_free(m->strings);
  y_free(m->nums);
  y_free(m);
}

// Checks the fixed header; the record's length when it is sound, else 0.
uint32_t header_length(const unsigned char* p) {
  if (p[0] != kMagic0 || p[1] != kMagic1 || p[2] != Y_TEST_LOG_FORMAT_VERSION || p[3] > kMaxType)
    return 0;
  uint32_t len = get_u32(p + 4);
  if (len < Y_TEST_LOG_HEADER_SIZE || len > Y_TEST_LOG_MAX_RECORD) return 0;
  return len;
}

// Decodes one whole record of len bytes (header already checked); NULL when
// its contents do not fit its length.
YTestLogMsg* record_decode(const unsigned char* p, uint32_t len) {
  const size_t n_strings = get_u16(p + 8);
  const size_t n_nums = get_u16(p + 10);
  size_t pos = Y_TEST_LOG_HEADER_SIZE;
  // The counts alone must fit before any allocation is sized by them.
  if (4 * n_strings + 8 * n_nums > len - pos) return nullptr;

  auto* m = static_cast<YTestLogMsg*>(y_malloc0(sizeof(YTestLogMsg)));
  m->log_type = static_cast<YTestLogType>(p[3]);
  m->strings = static_cast<ychar**>(y_malloc0_n(n_strings + 1, sizeof(ychar*)));
  m->nums = static_cast<long double*>(y_malloc0_n(n_nums + 1, sizeof(long double)));
  for (size_t i = 0; i < n_strings; ++i) {
    if (len - pos < 4) break;
    uint32_t slen = get_u32(p + pos);
    pos += 4;
    if (slen > len - pos || std::memchr(p + pos, '\0', slen)) {
      pos = len + 1;  // marks the failure below
      break;
    }
    m->strings[i] = y_strndup(reinterpret_cast<const char*>(p + pos), slen);
    m->n_strings = static_cast<yuint>(i + 1);
    pos += slen;
  }
  if (m->n_strings != n_strings || pos > len || len - pos != 8 * n_nums) {
    msg_free(m);
    return nullptr;
  }
  for (size_t i = 0; i < n_nums; ++i, pos += 8) {
    uint64_t bits = get_u64(p + pos);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    m->nums[i] = d;
  }
  m->n_nums = static_cast<yuint>(n_nums);
  return m;
}

void buffer_decode(YTestLogBuffer* b) {
  size_t start = 0;
  const auto* base = reinterpret_cast<const unsigned char*>(b->data.data());
  while (b->data.size() - start >= Y_TEST_LOG_HEADER_SIZE) {
    uint32_t len = header_length(base + start);
    if (len == 0) {
      b->corrupt = true;
      break;
    }
    if (b->data.size() - start < len) break;  // wait for the rest
    YTestLogMsg* m = record_decode(base + start, len);
    if (!m) {
      b->corrupt = true;
      break;
    }
    b->msgs.push_back(m);
    start += len;
  }
  if (b->corrupt)
    b->data.clear();
  else
    b->data.erase(0, start);
}

}  // namespace

extern "C" {

YTestLogBuffer* y_test_log_buffer_new(void) {
  return new YTestLogBuffer;
}

void y_test_log_buffer_free(YTestLogBuffer* tbuffer) {
  if (!tbuffer) return;
  for (YTestLogMsg* m : tbuffer->msgs) msg_free(m);
  delete tbuffer;
}

yboolean y_test_log_buffer_push(YTestLogBuffer* tbuffer, yuint n_bytes, const yuint8* bytes) {
  y_return_val_if_fail(tbuffer != nullptr, FALSE);
  y_return_val_if_fail(bytes != nullptr || n_bytes == 0, FALSE);
  if (tbuffer->corrupt) return FALSE;
  tbuffer->data.append(reinterpret_cast<const char*>(bytes), n_bytes);
  buffer_decode(tbuffer);
  return !tbuffer->corrupt;
}

YTestLogMsg* y_test_log_buffer_pop(YTestLogBuffer* tbuffer) {
  y_return_val_if_fail(tbuffer != nullptr, nullptr);
  if (tbuffer->msgs.empty()) return nullptr;
  YTestLogMsg* m = tbuffer->msgs.front();
  tbuffer->msgs.pop_front();
  return m;
}

yboolean y_test_log_buffer_is_corrupt(const YTestLogBuffer* tbuffer) {
  y_return_val_if_fail(tbuffer != nullptr, FALSE);
  return tbuffer->corrupt;
}

ysize y_test_log_buffer_pending(const YTestLogBuffer* tbuffer) {
  y_return_val_if_fail(tbuffer != nullptr, 0);
  return tbuffer->data.size();
}

void y_test_log_msg_free(YTestLogMsg* tmsg) {
  msg_free(tmsg);
}

const ychar* y_test_log_type_name(YTestLogType log_type) {
  switch (log_type) {
    case Y_TEST_LOG_NONE:
      return "none";
    case Y_TEST_LOG_ERROR:
      return "error";
    case Y_TEST_LOG_START_BINARY:
      return "start-binary";
    case Y_TEST_LOG_LIST_CASE:
      return "list-case";
    case Y_TEST_LOG_SKIP_CASE:
      return "skip-case";
    case Y_TEST_LOG_START_CASE:
      return "start-case";
    case Y_TEST_LOG_STOP_CASE:
      return "stop-case";
    case Y_TEST_LOG_MIN_RESULT:
      return "min-result";
    case Y_TEST_LOG_MAX_RESULT:
      return "max-result";
    case Y_TEST_LOG_MESSAGE:
      return "message";
    case Y_TEST_LOG_START_SUITE:
      return "start-suite";
    case Y_TEST_LOG_STOP_SUITE:
      return "stop-suite";
  }
  return "unknown";
}

}  // extern "C"
