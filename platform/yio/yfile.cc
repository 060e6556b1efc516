// Files named on a command line: a URI as it stands, or a path made
// absolute and written as a file:// URI.
#define Y_LOG_DOMAIN "Yexa-YIO"
#include <yio/yio.h>

#include <atomic>
#include <string>

#include <yexa/ycxx.hpp>
#include "yrefcount-private.h"

struct _YFile {
  y::RefCount ref_count;
  std::string uri;   // set for a file named by a URI
  std::string path;  // set for a local path (absolute, normalised)
};

namespace {

constexpr const char kFileScheme[] = "file://";

// RFC 3986: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ":".
bool has_uri_scheme(const ychar* text) {
  if (!y_ascii_isalpha(text[0])) return false;
  const ychar* p = text + 1;
  while (y_ascii_isalnum(*p) || *p == '+' || *p == '-' || *p == '.') p++;
  return *p == ':';
}

bool is_unreserved(unsigned char c) {
  return y_ascii_isalnum(static_cast<ychar>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

std::string path_escape(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (is_unreserved(c) || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xf];
    }
  }
  return out;
}

// The bytes of a percent-escaped text; false when an escape is malformed
// or stands for a 0 byte, which no path can hold.
bool uri_unescape(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    int hi = y_ascii_xdigit_value(text[i + 1]);
    int lo = hi < 0 ? -1 : y_ascii_xdigit_value(text[i + 2]);
    if (hi < 0 || lo < 0 || (hi | lo) == 0) return false;
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return true;
}

YFile* file_new() {
  return new YFile;
}

}  // namespace

YFile* y_file_new_for_path(const ychar* path) {
  y_return_val_if_fail(path != nullptr, nullptr);
  YFile* file = file_new();
  file->path = y::take_string(y_canonicalize_filename(path, nullptr));
  return file;
}

YFile* y_file_new_for_commandline_arg(const ychar* arg) {
  y_return_val_if_fail(arg != nullptr, nullptr);
  if (!has_uri_scheme(arg)) return y_file_new_for_path(arg);
  YFile* file = file_new();
  file->uri = arg;
  return file;
}

YFile* y_file_ref(YFile* file) {
  y_return_val_if_fail(file != nullptr, nullptr);
  file->ref_count.ref();
  return file;
}

void y_file_unref(YFile* file) {
  if (file && file->ref_count.unref()) delete file;
}

ychar* y_file_get_uri(YFile* file) {
  y_return_val_if_fail(file != nullptr, nullptr);
  if (!file->uri.empty()) return y_strdup(file->uri.c_str());
  return y_strdup((kFileScheme + path_escape(file->path)).c_str());
}

ychar* y_file_get_path(YFile* file) {
  y_return_val_if_fail(file != nullptr, nullptr);
  if (file->uri.empty()) return y_strdup(file->path.c_str());
  // Only file URIs without a host (file:///path) name a local file.
  const size_t n = sizeof kFileScheme - 1;
  if (y_ascii_strncasecmp(file->uri.c_str(), kFileScheme, n) != 0 || file->uri.size() <= n ||
      file->uri[n] != '/')
    return nullptr;
  std::string path;
  if (!uri_unescape(file->uri.substr(n), path)) return nullptr;
  return y_strdup(path.c_str());
}
