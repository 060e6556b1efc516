// Shell-word parsing and unquoting of arbitrary text: errors, never
// crashes; every accepted line re-quotes to the same words.
#include <yexa.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // Cuts the text at its first zero byte: the bytes "a\0b" are tested as just "a".
  text = text.c_str();  // the interface takes C strings
  y_log_set_always_fatal(static_cast<YLogLevelFlags>(Y_LOG_LEVEL_CRITICAL | Y_LOG_LEVEL_WARNING));

  int argc = 0;
  char** argv = nullptr;
  YError* error = nullptr;
  if (y_shell_parse_argv(text.c_str(), &argc, &argv, &error)) {
    // Success must mean at least one word and a null-terminated vector, so blank input has to fail
    // instead.
    if (argc <= 0 || !argv || argv[argc]) abort();
    std::string requoted;
    for (int i = 0; i < argc; ++i) {
      char* q = y_shell_quote(argv[i]);
      requoted += q;
      // The space keeps neighbouring words apart; the one left after the last word must not add to
      // argc2.
      requoted += ' ';
      y_free(q);
    }
    int argc2 = 0;
    char** argv2 = nullptr;
    if (!y_shell_parse_argv(requoted.c_str(), &argc2, &argv2, nullptr) || argc2 != argc) abort();
    for (int i = 0; i < argc; ++i)
      if (std::string(argv[i]) != argv2[i]) abort();
    y_strfreev(argv2);
    y_strfreev(argv);
  } else {
    if (!error || error->domain != Y_SHELL_ERROR) abort();
    y_error_free(error);
    // The unquote call below reuses this variable, and an error pointer must be null on entry.
    error = nullptr;
  }
  char* unquoted = y_shell_unquote(text.c_str(), &error);
  y_free(unquoted);
  y_error_free(error);
  return 0;
}
