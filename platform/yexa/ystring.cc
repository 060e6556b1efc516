#define Y_LOG_DOMAIN "Yexa"
#include <yexa.h>

#include <cstdio>
#include <cstring>

namespace {

void ensure_room(YString* s, size_t extra) {
  size_t need = s->len + extra + 1;
  if (need <= s->allocated_len) return;
  size_t cap = s->allocated_len ? s->allocated_len : 16;
  while (cap < need) cap *= 2;
  s->str = static_cast<ychar*>(y_realloc(s->str, cap));
  s->allocated_len = cap;
}

}  // namespace

extern "C" {

YString* y_string_sized_new(ysize dfl_size) {
  YString* s = y_new0(YString, 1);
  ensure_room(s, dfl_size);
  s->str[0] = '\0';
  return s;
}

YString* y_string_new_len(const ychar* init, yssize len) {
  if (!init) return y_string_sized_new(0);
  size_t n = len < 0 ? std::strlen(init) : static_cast<size_t>(len);
  YString* s = y_string_sized_new(n);
  return y_string_append_len(s, init, static_cast<yssize>(n));
}

YString* y_string_new(const ychar* init) {
  return y_string_new_len(init, -1);
}

ychar* y_string_free(YString* string, yboolean free_segment) {
  if (!string) return nullptr;
  ychar* text = string->str;
  y_free(string);
  if (free_segment) {
    y_free(text);
    return nullptr;
  }
  return text;
}

YString* y_string_append_len(YString* string, const ychar* val, yssize len) {
  y_return_val_if_fail(string != nullptr, nullptr);
  if (!val) return string;
  size_t n = len < 0 ? std::strlen(val) : static_cast<size_t>(len);
  ensure_room(string, n);
  std::memcpy(string->str + string->len, val, n);
  string->len += n;
  string->str[string->len] = '\0';
  return string;
}

YString* y_string_append(YString* string, const ychar* val) {
  return y_string_append_len(string, val, -1);
}

YString* y_string_append_c(YString* string, ychar c) {
  return y_string_append_len(string, &c, 1);
}

YString* y_string_append_unichar(YString* string, yunichar wc) {
  ychar buf[8];
  yint n = y_unichar_to_utf8(wc, buf);
  return y_string_append_len(string, buf, n);
}

YString* y_string_append_vprintf(YString* string, const ychar* format, va_list args) {
  y_return_val_if_fail(string != nullptr, nullptr);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return string;
  ensure_room(string, static_cast<size_t>(n));
  std::vsnprintf(string->str + string->len, static_cast<size_t>(n) + 1, format, args);
  string->len += static_cast<size_t>(n);
  return string;
}

YString* y_string_append_printf(YString* string, const ychar* format, ...) {
  va_list ap;
  va_start(ap, format);
  y_string_append_vprintf(string, format, ap);
  va_end(ap);
  return string;
}

YString* y_string_printf(YString* string, const ychar* format, ...) {
  y_string_truncate(string, 0);
  va_list ap;
  va_start(ap, format);
  y_string_append_vprintf(string, format, ap);
  va_end(ap);
  return string;
}

YString* y_string_prepend(YString* string, const ychar* val) {
  y_return_val_if_fail(string != nullptr && val != nullptr, string);
  size_t n = std::strlen(val);
  ensure_room(string, n);
  std::memmove(string->str + n, string->str, string->len + 1);
  std::memcpy(string->str, val, n);
  string->len += n;
  return string;
}

YString* y_string_insert_c(YString* string, yssize pos, ychar c) {
  y_return_val_if_fail(string != nullptr, nullptr);
  size_t at =
      pos < 0 || static_cast<size_t>(pos) > string->len ? string->len : static_cast<size_t>(pos);
  ensure_room(string, 1);
  std::memmove(string->str + at + 1, string->str + at, string->len - at + 1);
  string->str[at] = c;
  string->len++;
  return string;
}

YString* y_string_truncate(YString* string, ysize len) {
  y_return_val_if_fail(string != nullptr, nullptr);
  if (len < string->len) {
    string->len = len;
    string->str[len] = '\0';
  }
  return string;
}

YString* y_string_set_size(YString* string, ysize len) {
  y_return_val_if_fail(string != nullptr, nullptr);
  if (len > string->len) ensure_room(string, len - string->len);
  string->len = len;
  string->str[len] = '\0';
  return string;
}

YString* y_string_assign(YString* string, const ychar* rval) {
  y_string_truncate(string, 0);
  return y_string_append(string, rval);
}

}  // extern "C"
