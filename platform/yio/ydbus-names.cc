// Name and path checks of the D-Bus protocol.
#define Y_LOG_DOMAIN "Yexa-YIO"
#include <yio/yio.h>

#include "ydbus-wire.h"

#include <cstring>
#include <string_view>

namespace {

// Counted in bytes; object paths are not held to it.
constexpr size_t kMaxNameLength = 255;

bool is_name_char(char c, bool allow_dash) {
  return y_ascii_isalnum(c) || c == '_' || (allow_dash && c == '-');
}

// Dot-separated elements, at least two, none empty; elements may start with
// a digit only when digits_first is set.
bool check_dotted(std::string_view s, bool allow_dash, bool digits_first) {
  if (s.empty() || s.size() > kMaxNameLength) return false;
  size_t elements = 0;
  size_t start = 0;
  while (true) {
    // Takes one element per turn; the last one runs to the end of the string.
    size_t dot = s.find('.', start);
    std::string_view e =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches ".a", "a..b" and also "a.", where start equals the length and substr gives an empty
    // view.
    if (e.empty()) return false;
    if (!digits_first && y_ascii_isdigit(e[0])) return false;
    for (char c : e)
      if (!is_name_char(c, allow_dash)) return false;
    ++elements;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return elements >= 2;
}

}  // namespace

extern "C" {

yboolean y_dbus_is_unique_name(const ychar* string) {
  y_return_val_if_fail(string != nullptr, FALSE);
  std::string_view s(string);
  // The length limit includes the colon, which is cut off before the elements are checked. ":1.42"
  // passes, while ":1" fails for want of a second element.
  if (s.size() > kMaxNameLength || s.size() < 2 || s[0] != ':') return FALSE;
  return check_dotted(s.substr(1), true, true);
}

yboolean y_dbus_is_name(const ychar* string) {
  y_return_val_if_fail(string != nullptr, FALSE);
  // Only unique names may have elements that start with a digit, so they take their own path.
  if (string[0] == ':') return y_dbus_is_unique_name(string);
  return check_dotted(string, true, false);
}

// Stricter than a bus name: dashes are refused as well.
yboolean y_dbus_is_interface_name(const ychar* string) {
  y_return_val_if_fail(string != nullptr, FALSE);
  return check_dotted(string, false, false);
}

yboolean y_dbus_is_error_name(const ychar* string) {
  return y_dbus_is_interface_name(string);
}

yboolean y_dbus_is_member_name(const ychar* string) {
  y_return_val_if_fail(string != nullptr, FALSE);
  std::string_view s(string);
  // A member is a single element, so a dot fails in the loop below like any other foreign
  // character.
  if (s.empty() || s.size() > kMaxNameLength || y_ascii_isdigit(s[0])) return FALSE;
  for (char c : s)
    if (!is_name_char(c, false)) return FALSE;
  return TRUE;
}

// Accepts "/" and paths such as "/a/1"; a trailing slash is refused, and so is an empty element.
// Elements may start with a digit.
yboolean y_dbus_is_object_path(const ychar* string) {
  y_return_val_if_fail(string != nullptr, FALSE);
  std::string_view s(string);
  if (s.empty() || s[0] != '/') return FALSE;
  if (s.size() == 1) return TRUE;
  if (s.back() == '/') return FALSE;
  // Stands for the leading slash, so that "//a" already fails at index 1.
  char prev = '/';
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '/') {
      if (prev == '/') return FALSE;
    } else if (!is_name_char(c, false)) {
      return FALSE;
    }
    prev = c;
  }
  return TRUE;
}

yboolean y_dbus_is_signature(const ychar* string) {
  y_return_val_if_fail(string != nullptr, FALSE);
  return ydbus::signature_is_valid(string);
}

}  // extern "C"
