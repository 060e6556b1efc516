// Key file loader on arbitrary bytes. A file that loads must read back
// through every getter without harm, and what it writes out must load again
// to the same groups, keys and values.
#include <cstdint>
#include <string>
#include <vector>

#include <yexa/ycxx.hpp>

namespace {

std::vector<std::string> take(char** v) {
  std::vector<std::string> out;
  for (char** p = v; p && *p; p++) out.push_back(*p);
  y_strfreev(v);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  YKeyFile* kf = y_key_file_new();
  YError* err = nullptr;
  if (!y_key_file_load_from_data(kf, reinterpret_cast<const char*>(data), size, Y_KEY_FILE_KEEP_COMMENTS, &err)) {
    if (!err || err->domain != Y_KEY_FILE_ERROR) __builtin_trap();
    y_error_free(err);
    y_key_file_free(kf);
    return 0;
  }
  for (const std::string& g : take(y_key_file_get_groups(kf, nullptr))) {
    y_free(y_key_file_get_comment(kf, g.c_str(), nullptr, nullptr));
    for (const std::string& k : take(y_key_file_get_keys(kf, g.c_str(), nullptr, nullptr))) {
      const char* gc = g.c_str();
      const char* kc = k.c_str();
      char* raw = y_key_file_get_value(kf, gc, kc, nullptr);
      if (!raw) __builtin_trap();
      y_free(raw);
      y_free(y_key_file_get_string(kf, gc, kc, nullptr));
      y_free(y_key_file_get_locale_string(kf, gc, kc, "de_DE.UTF-8@euro", nullptr));
      y_key_file_get_boolean(kf, gc, kc, nullptr);
      y_key_file_get_integer(kf, gc, kc, nullptr);
      y_key_file_get_double(kf, gc, kc, nullptr);
      y_strfreev(y_key_file_get_string_list(kf, gc, kc, nullptr, nullptr));
      y_free(y_key_file_get_comment(kf, gc, kc, nullptr));
    }
  }
  ysize len = 0;
  char* out = y_key_file_to_data(kf, &len, nullptr);
  YKeyFile* again = y_key_file_new();
  if (!y_key_file_load_from_data(again, out, len, Y_KEY_FILE_KEEP_COMMENTS, nullptr)) __builtin_trap();
  ysize len2 = 0;
  char* out2 = y_key_file_to_data(again, &len2, nullptr);
  if (std::string(out, len) != std::string(out2, len2)) __builtin_trap();
  y_free(out);
  y_free(out2);
  y_key_file_free(again);
  y_key_file_free(kf);
  return 0;
}
