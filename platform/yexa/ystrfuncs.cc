#define Y_LOG_DOMAIN "Yexa"
#include <yexa.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

extern "C" {

ychar* y_strdup(const ychar* str) {
  if (!str) return nullptr;
  size_t n = std::strlen(str) + 1;
  auto* p = static_cast<ychar*>(y_malloc(n));
  std::memcpy(p, str, n);
  return p;
}

ychar* y_strndup(const ychar* str, ysize n) {
  if (!str) return nullptr;
  auto* p = static_cast<ychar*>(y_malloc(n + 1));
  std::strncpy(p, str, n);
  p[n] = '\0';
  return p;
}

ychar* y_strdup_vprintf(const ychar* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return y_strdup("");
  auto* p = static_cast<ychar*>(y_malloc(static_cast<size_t>(n) + 1));
  std::vsnprintf(p, static_cast<size_t>(n) + 1, format, args);
  return p;
}

ychar* y_strdup_printf(const ychar* format, ...) {
  va_list ap;
  va_start(ap, format);
  ychar* s = y_strdup_vprintf(format, ap);
  va_end(ap);
  return s;
}

ychar* y_strconcat(const ychar* string1, ...) {
  if (!string1) return nullptr;
  std::string out = string1;
  va_list ap;
  va_start(ap, string1);
  while (const char* s = va_arg(ap, const char*)) out += s;
  va_end(ap);
  return y_strdup(out.c_str());
}

ychar* y_strjoin(const ychar* separator, ...) {
  std::string out;
  va_list ap;
  va_start(ap, separator);
  bool first = true;
  while (const char* s = va_arg(ap, const char*)) {
    if (!first && separator) out += separator;
    out += s;
    first = false;
  }
  va_end(ap);
  return y_strdup(out.c_str());
}

ychar* y_strjoinv(const ychar* separator, ychar** str_array) {
  y_return_val_if_fail(str_array != nullptr, nullptr);
  std::string out;
  for (ychar** s = str_array; *s; ++s) {
    if (s != str_array && separator) out += separator;
    out += *s;
  }
  return y_strdup(out.c_str());
}

ychar** y_strsplit(const ychar* string, const ychar* delimiter, yint max_tokens) {
  y_return_val_if_fail(string != nullptr, nullptr);
  y_return_val_if_fail(delimiter != nullptr && delimiter[0] != '\0', nullptr);
  if (max_tokens < 1) max_tokens = INT32_MAX;
  std::vector<std::string> parts;
  if (*string) {
    size_t dlen = std::strlen(delimiter);
    const char* rest = string;
    while (--max_tokens > 0) {
      const char* hit = std::strstr(rest, delimiter);
      if (!hit) break;
      parts.emplace_back(rest, hit);
      rest = hit + dlen;
    }
    parts.emplace_back(rest);
  }
  ychar** v = y_new(ychar*, parts.size() + 1);
  for (size_t i = 0; i < parts.size(); ++i) v[i] = y_strdup(parts[i].c_str());
  v[parts.size()] = nullptr;
  return v;
}

void y_strfreev(ychar** str_array) {
  if (!str_array) return;
  for (ychar** s = str_array; *s; ++s) y_free(*s);
  y_free(str_array);
}

ychar** y_strdupv(ychar** str_array) {
  if (!str_array) return nullptr;
  yuint n = y_strv_length(str_array);
  ychar** v = y_new(ychar*, n + 1);
  for (yuint i = 0; i < n; ++i) v[i] = y_strdup(str_array[i]);
  v[n] = nullptr;
  return v;
}

yuint y_strv_length(ychar** str_array) {
  y_return_val_if_fail(str_array != nullptr, 0);
  yuint n = 0;
  while (str_array[n]) ++n;
  return n;
}

yboolean y_strv_contains(const ychar* const* strv, const ychar* str) {
  y_return_val_if_fail(strv != nullptr && str != nullptr, FALSE);
  for (; *strv; ++strv)
    if (std::strcmp(*strv, str) == 0) return TRUE;
  return FALSE;
}

yboolean y_str_has_prefix(const ychar* str, const ychar* prefix) {
  y_return_val_if_fail(str != nullptr && prefix != nullptr, FALSE);
  return std::strncmp(str, prefix, std::strlen(prefix)) == 0;
}

yboolean y_str_has_suffix(const ychar* str, const ychar* suffix) {
  y_return_val_if_fail(str != nullptr && suffix != nullptr, FALSE);
  size_t n = std::strlen(str), m = std::strlen(suffix);
  return n >= m && std::strcmp(str + n - m, suffix) == 0;
}

yboolean y_str_equal(yconstpointer a, yconstpointer b) {
  return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0;
}

ychar* y_strchug(ychar* string) {
  y_return_val_if_fail(string != nullptr, nullptr);
  ychar* start = string;
  while (*start && y_ascii_isspace(*start)) ++start;
  std::memmove(string, start, std::strlen(start) + 1);
  return string;
}

ychar* y_strchomp(ychar* string) {
  y_return_val_if_fail(string != nullptr, nullptr);
  size_t n = std::strlen(string);
  while (n > 0 && y_ascii_isspace(string[n - 1])) string[--n] = '\0';
  return string;
}

ychar* y_strstrip(ychar* string) {
  return y_strchomp(y_strchug(string));
}

ychar* y_ascii_strdown(const ychar* str, yssize len) {
  y_return_val_if_fail(str != nullptr, nullptr);
  size_t n = len < 0 ? std::strlen(str) : static_cast<size_t>(len);
  ychar* r = y_strndup(str, n);
  for (size_t i = 0; i < n; ++i) r[i] = y_ascii_tolower(r[i]);
  return r;
}

ychar* y_ascii_strup(const ychar* str, yssize len) {
  y_return_val_if_fail(str != nullptr, nullptr);
  size_t n = len < 0 ? std::strlen(str) : static_cast<size_t>(len);
  ychar* r = y_strndup(str, n);
  for (size_t i = 0; i < n; ++i) r[i] = y_ascii_toupper(r[i]);
  return r;
}

yint y_ascii_strncasecmp(const ychar* s1, const ychar* s2, ysize n) {
  y_return_val_if_fail(s1 != nullptr && s2 != nullptr, 0);
  for (; n > 0; --n, ++s1, ++s2) {
    int c1 = static_cast<unsigned char>(y_ascii_tolower(*s1));
    int c2 = static_cast<unsigned char>(y_ascii_tolower(*s2));
    if (c1 != c2 || !c1) return c1 - c2;
  }
  return 0;
}

yint y_ascii_strcasecmp(const ychar* s1, const ychar* s2) {
  return y_ascii_strncasecmp(s1, s2, SIZE_MAX);
}

const ychar* y_strerror(yint errnum) {
  // Kept for the life of the process so callers need not copy.
  static std::mutex lock;
  static auto* texts = new std::unordered_map<int, std::string>;
  std::lock_guard<std::mutex> g(lock);
  auto it = texts->find(errnum);
  if (it != texts->end()) return it->second.c_str();
  char buf[256];
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  return texts->emplace(errnum, msg ? msg : "Unknown error").first->second.c_str();
}

/* ASCII classes */
yboolean y_ascii_isdigit(ychar c) {
  return c >= '0' && c <= '9';
}
yboolean y_ascii_islower(ychar c) {
  return c >= 'a' && c <= 'z';
}
yboolean y_ascii_isupper(ychar c) {
  return c >= 'A' && c <= 'Z';
}
yboolean y_ascii_isalpha(ychar c) {
  return y_ascii_islower(c) || y_ascii_isupper(c);
}
yboolean y_ascii_isalnum(ychar c) {
  return y_ascii_isalpha(c) || y_ascii_isdigit(c);
}
yboolean y_ascii_isxdigit(ychar c) {
  return y_ascii_isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
yboolean y_ascii_isspace(ychar c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
yboolean y_ascii_isprint(ychar c) {
  return c >= 0x20 && c < 0x7f;
}
yboolean y_ascii_iscntrl(ychar c) {
  return (c >= 0 && c < 0x20) || c == 0x7f;
}
yboolean y_ascii_ispunct(ychar c) {
  return c > 0x20 && c < 0x7f && !y_ascii_isalnum(c);
}
ychar y_ascii_tolower(ychar c) {
  return y_ascii_isupper(c) ? static_cast<ychar>(c - 'A' + 'a') : c;
}
ychar y_ascii_toupper(ychar c) {
  return y_ascii_islower(c) ? static_cast<ychar>(c - 'a' + 'A') : c;
}
yint y_ascii_digit_value(ychar c) {
  return y_ascii_isdigit(c) ? c - '0' : -1;
}
yint y_ascii_xdigit_value(ychar c) {
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return y_ascii_digit_value(c);
}

}  // extern "C"

namespace {

// Reads an unsigned magnitude. Returns false when no digit was read.
bool parse_magnitude(const char*& p, unsigned base, uint64_t& value, bool& overflow) {
  if (base == 0) {
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && y_ascii_isxdigit(p[2])) {
      base = 16;
      p += 2;
    } else if (p[0] == '0') {
      base = 8;
    } else {
      base = 10;
    }
  } else if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && y_ascii_isxdigit(p[2])) {
    p += 2;
  }
  value = 0;
  overflow = false;
  const char* start = p;
  for (;; ++p) {
    int d = y_ascii_xdigit_value(*p);
    if (d < 0 || static_cast<unsigned>(d) >= base) break;
    uint64_t next;
    if (__builtin_mul_overflow(value, base, &next) ||
        __builtin_add_overflow(next, static_cast<uint64_t>(d), &next))
      overflow = true;
    else
      value = next;
  }
  return p != start;
}

template <typename Result>
Result parse_integer(const char* nptr, char** endptr, unsigned base, bool is_signed) {
  if (base == 1 || base > 36) {
    errno = EINVAL;
    if (endptr) *endptr = const_cast<char*>(nptr);
    return 0;
  }
  const char* p = nptr;
  while (y_ascii_isspace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint64_t mag;
  bool overflow;
  if (!parse_magnitude(p, base, mag, overflow)) {
    if (endptr) *endptr = const_cast<char*>(nptr);
    return 0;
  }
  if (endptr) *endptr = const_cast<char*>(p);
  if (is_signed) {
    if (overflow || (!negative && mag > static_cast<uint64_t>(INT64_MAX)) ||
        (negative && mag > static_cast<uint64_t>(INT64_MAX) + 1)) {
      errno = ERANGE;
      return static_cast<Result>(negative ? INT64_MIN : INT64_MAX);
    }
    return static_cast<Result>(negative ? static_cast<int64_t>(0 - mag)
                                        : static_cast<int64_t>(mag));
  }
  if (overflow) {
    errno = ERANGE;
    return static_cast<Result>(UINT64_MAX);
  }
  return static_cast<Result>(negative ? 0 - mag : mag);
}

locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

extern "C" {

yint64 y_ascii_strtoll(const ychar* nptr, ychar** endptr, yuint base) {
  y_return_val_if_fail(nptr != nullptr, 0);
  return parse_integer<yint64>(nptr, endptr, base, true);
}

yuint64 y_ascii_strtoull(const ychar* nptr, ychar** endptr, yuint base) {
  y_return_val_if_fail(nptr != nullptr, 0);
  return parse_integer<yuint64>(nptr, endptr, base, false);
}

ydouble y_ascii_strtod(const ychar* nptr, ychar** endptr) {
  y_return_val_if_fail(nptr != nullptr, 0);
  return strtod_l(nptr, endptr, c_locale());
}

ychar* y_ascii_dtostr(ychar* buffer, yint buf_len, ydouble d) {
  locale_t old = uselocale(c_locale());
  std::snprintf(buffer, static_cast<size_t>(buf_len), "%.17g", d);
  uselocale(old);
  return buffer;
}

/* UTF-8 */

yunichar y_utf8_get_char_validated(const ychar* p, yssize max_len) {
  if (max_len == 0) return static_cast<yunichar>(-2);
  size_t avail = max_len < 0 ? 4 : static_cast<size_t>(max_len);
  auto u = reinterpret_cast<const unsigned char*>(p);
  unsigned c = u[0];
  if (c < 0x80) return c;
  int len;
  yunichar min;
  if ((c & 0xe0) == 0xc0) {
    len = 2;
    c &= 0x1f;
    min = 0x80;
  } else if ((c & 0xf0) == 0xe0) {
    len = 3;
    c &= 0x0f;
    min = 0x800;
  } else if ((c & 0xf8) == 0xf0) {
    len = 4;
    c &= 0x07;
    min = 0x10000;
  } else
    return static_cast<yunichar>(-1);
  for (int i = 1; i < len; ++i) {
    if (static_cast<size_t>(i) >= avail) return static_cast<yunichar>(-2);
    if (max_len < 0 && u[i] == 0) return static_cast<yunichar>(-2);
    if ((u[i] & 0xc0) != 0x80) return static_cast<yunichar>(-1);
    c = (c << 6) | (u[i] & 0x3f);
  }
  if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return static_cast<yunichar>(-1);
  return c;
}

static int utf8_seq_len(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xe0) == 0xc0) return 2;
  if ((c & 0xf0) == 0xe0) return 3;
  return 4;
}

yboolean y_utf8_validate_len(const ychar* str, ysize max_len, const ychar** end) {
  const ychar* p = str;
  size_t left = max_len;
  while (left > 0) {
    if (*p == '\0') break;
    yunichar c = y_utf8_get_char_validated(p, static_cast<yssize>(left));
    if (c >= 0x110000) break;
    int n = utf8_seq_len(static_cast<unsigned char>(*p));
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (end) *end = p;
  return left == 0;
}

yboolean y_utf8_validate(const ychar* str, yssize max_len, const ychar** end) {
  if (max_len >= 0) return y_utf8_validate_len(str, static_cast<ysize>(max_len), end);
  const ychar* p = str;
  while (*p) {
    yunichar c = y_utf8_get_char_validated(p, -1);
    if (c >= 0x110000) break;
    p += utf8_seq_len(static_cast<unsigned char>(*p));
  }
  if (end) *end = p;
  return *p == '\0';
}

yint y_unichar_to_utf8(yunichar c, ychar* outbuf) {
  unsigned char b[4];
  int n;
  if (c < 0x80) {
    b[0] = static_cast<unsigned char>(c);
    n = 1;
  } else if (c < 0x800) {
    b[0] = static_cast<unsigned char>(0xc0 | (c >> 6));
    b[1] = static_cast<unsigned char>(0x80 | (c & 0x3f));
    n = 2;
  } else if (c < 0x10000) {
    b[0] = static_cast<unsigned char>(0xe0 | (c >> 12));
    b[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3f));
    b[2] = static_cast<unsigned char>(0x80 | (c & 0x3f));
    n = 3;
  } else {
    b[0] = static_cast<unsigned char>(0xf0 | (c >> 18));
    b[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3f));
    b[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3f));
    b[3] = static_cast<unsigned char>(0x80 | (c & 0x3f));
    n = 4;
  }
  if (outbuf) std::memcpy(outbuf, b, static_cast<size_t>(n));
  return n;
}

}  // extern "C"
