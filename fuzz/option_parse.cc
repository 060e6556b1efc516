// Option parser on arbitrary command lines: the input is split into words at
// newlines; the first byte picks whether unknown options are kept.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <yexa/ycxx.hpp>

// The input becomes an argument vector that is parsed against a main set of options and a separate
// connection group. Success must leave a consistent argument list, and failure must leave an error
// from the option domain. Help is then built whatever the outcome, and the option values are
// freed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<std::string> words{"prog"};
  std::string cur;
  for (size_t i = 1; i < size; i++) {
    if (data[i] == '\n') {
      words.push_back(cur);
      cur.clear();
    } else {
      cur += (char)data[i];
    }
  }
  // The last word has no newline after it and is added here, even when empty: an input of one byte
  // gives "prog" and "".
  words.push_back(cur);
  std::vector<char*> argv;
  // These pointers lead into the strings in words, so words must not grow or change from here on.
  for (auto& w : words) argv.push_back(w.data());  // no terminator: it must not be written

  // The pointers start out null so that the frees at the end are valid for options that never
  // appeared. The reversed switch starts TRUE, so that using it makes a visible change.
  yboolean flag = FALSE, rev = TRUE, sys = FALSE;
  char *str = nullptr, *file = nullptr, *addr = nullptr;
  char **files = nullptr, **strs = nullptr, **rest = nullptr;
  yint num = 0;
  yint64 big = 0;
  double dbl = 0;
  YOptionEntry entries[] = {
      {"flag", 'f', 0, Y_OPTION_ARG_NONE, &flag, "a switch", nullptr},
      {"rev", 'r', Y_OPTION_FLAG_REVERSE, Y_OPTION_ARG_NONE, &rev, "a reversed switch", nullptr},
      {"str", 's', 0, Y_OPTION_ARG_STRING, &str, "a string", "S"},
      {"file", 'F', 0, Y_OPTION_ARG_FILENAME, &file, "a file", "FILE"},
      {"files", 0, Y_OPTION_FLAG_HIDDEN, Y_OPTION_ARG_FILENAME_ARRAY, &files, "files", "FILE"},
      {"strs", 'S', 0, Y_OPTION_ARG_STRING_ARRAY, &strs, "strings", "S"},
      {"num", 'n', 0, Y_OPTION_ARG_INT, &num, "a number", "N"},
      {"big", 0, 0, Y_OPTION_ARG_INT64, &big, "a big number", "N"},
      {"dbl", 'd', 0, Y_OPTION_ARG_DOUBLE, &dbl, "a double", "D"},
      {Y_OPTION_REMAINING, 0, 0, Y_OPTION_ARG_FILENAME_ARRAY, &rest, nullptr, nullptr},
      Y_OPTION_ENTRY_NULL};
  YOptionEntry conn[] = {{"system", 'y', 0, Y_OPTION_ARG_NONE, &sys, "system bus", nullptr},
                         {"address", 'a', 0, Y_OPTION_ARG_STRING, &addr, "address", nullptr},
                         Y_OPTION_ENTRY_NULL};
  YOptionContext* ctx = y_option_context_new("ARGS");
  y_option_context_set_help_enabled(ctx, FALSE);  // help would end the process
  y_option_context_set_ignore_unknown_options(ctx, data[0] & 1);
  // Entry 9 is the one for remaining arguments, so with bit 1 clear the main set holds just that
  // entry and its terminator, and words such as --num are no longer known there.
  y_option_context_add_main_entries(ctx, (data[0] & 2) ? entries : entries + 9, nullptr);
  YOptionGroup* g =
      y_option_group_new("connection", "Connection:", "connection options", nullptr, nullptr);
  y_option_group_add_entries(g, conn);
  y_option_context_add_group(ctx, g);
  int argc = (int)argv.size();
  char** av = argv.data();
  YError* err = nullptr;
  if (y_option_context_parse(ctx, &argc, &av, &err)) {
    // Parsing may shorten the list but must keep at least one word and never add any; the slots
    // still counted must not be null.
    if (argc < 1 || argc > (int)argv.size()) __builtin_trap();
    for (int i = 0; i < argc; i++)
      if (!av[i]) __builtin_trap();
  } else if (!err || err->domain != Y_OPTION_ERROR) {
    __builtin_trap();
  }
  y_error_free(err);
  y_free(y_option_context_get_help(ctx, FALSE, nullptr));
  y_option_context_free(ctx);
  y_free(str);
  y_free(file);
  y_free(addr);
  y_strfreev(files);
  y_strfreev(strs);
  y_strfreev(rest);
  return 0;
}
