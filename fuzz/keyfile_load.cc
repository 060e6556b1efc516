// Key file loader on arbitrary bytes. A file that loads must read back
// through every getter without harm, and what it writes out must load again
// to the same groups, keys and values.
#include <cstdint>
#include <string>
#include <vector>

#include <yexa/ycxx.hpp>

// Input that is refused must leave an error from the key file domain. Input that loads is read
// through the getters, then written, loaded and written again, and the two outputs must match byte
// for byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  y::KeyFilePtr kf(y_key_file_new());
  y::Error err;
  if (!y_key_file_load_from_data(kf.get(), reinterpret_cast<const char*>(data), size,
                                 Y_KEY_FILE_KEEP_COMMENTS, err.out())) {
    if (!err || err.get()->domain != Y_KEY_FILE_ERROR) __builtin_trap();
    return 0;
  }
  for (const std::string& g : y::take_strv(y_key_file_get_groups(kf.get(), nullptr))) {
    y_free(y_key_file_get_comment(kf.get(), g.c_str(), nullptr, nullptr));
    for (const std::string& k :
         y::take_strv(y_key_file_get_keys(kf.get(), g.c_str(), nullptr, nullptr))) {
      const char* gc = g.c_str();
      const char* kc = k.c_str();
      // A key that was just listed must have a raw value. The typed getters below may fail, since
      // the text need not be a number or a boolean, so their results are only released or dropped.
      if (!y::CharPtr(y_key_file_get_value(kf.get(), gc, kc, nullptr))) __builtin_trap();
      y_free(y_key_file_get_string(kf.get(), gc, kc, nullptr));
      y_free(y_key_file_get_locale_string(kf.get(), gc, kc, "de_DE.UTF-8@euro", nullptr));
      y_key_file_get_boolean(kf.get(), gc, kc, nullptr);
      y_key_file_get_integer(kf.get(), gc, kc, nullptr);
      y_key_file_get_double(kf.get(), gc, kc, nullptr);
      y_strfreev(y_key_file_get_string_list(kf.get(), gc, kc, nullptr, nullptr));
      y_free(y_key_file_get_comment(kf.get(), gc, kc, nullptr));
    }
  }
  ysize len = 0;
  y::CharPtr out(y_key_file_to_data(kf.get(), &len, nullptr));
  y::KeyFilePtr again(y_key_file_new());
  // The length is passed along with the text, so the reload does not depend on a terminator. What
  // the loader accepted and the writer produced has to be accepted again.
  if (!y_key_file_load_from_data(again.get(), out.get(), len, Y_KEY_FILE_KEEP_COMMENTS, nullptr))
    __builtin_trap();
  ysize len2 = 0;
  y::CharPtr out2(y_key_file_to_data(again.get(), &len2, nullptr));
  if (std::string(out.get(), len) != std::string(out2.get(), len2)) __builtin_trap();
  return 0;
}
