// Shell-style words: quoting and word splitting as a POSIX shell reads a
// command line, without any expansion.
#define Y_LOG_DOMAIN "Yexa"
#include <yexa.h>

#include <string>
#include <vector>

namespace {

// Splits command lines into words and adds or removes shell quoting. split_words() and
// y_shell_unquote() walk the text with one index and hand quotes and backslashes to read_quoted()
// and read_backslash(), which append to the caller's string and move the index past what they
// used. On bad quoting these helpers set the error and return false, and the callers then drop the
// partial result.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

void set_bad_quoting(YError** error, char quote, const char* text) {
  y_set_error(error, Y_SHELL_ERROR, Y_SHELL_ERROR_BAD_QUOTING,
              "Text ended before matching quote was found for %c. (The text was “%s”)", quote,
              text);
}

// Reads the quoted part that starts at text[*i] (a quote character) and
// appends its unquoted content to out. Returns false at an unmatched quote.
bool read_quoted(const char* text, size_t* i, std::string* out, YError** error) {
  const char quote = text[*i];
  size_t p = *i + 1;
  // A backslash is an ordinary character inside single quotes, so 'a\b' keeps it and no single
  // quote can appear in the content.
  if (quote == '\'') {
    while (text[p] && text[p] != '\'') out->push_back(text[p++]);
  } else {
    while (text[p] && text[p] != '"') {
      // A backslash as the very last character is copied like any other, after which the loop
      // meets the terminator and the missing quote is reported.
      if (text[p] == '\\' && text[p + 1]) {
        char next = text[p + 1];
        if (next == '\n') {
          p += 2;  // line continuation
          continue;
        }
        if (next == '$' || next == '`' || next == '"' || next == '\\') {
          out->push_back(next);
          p += 2;
          continue;
        }
      }
      // A backslash before any other character stays, so "a\nb" yields the four characters a, \, n
      // and b.
      out->push_back(text[p++]);
    }
  }
  if (!text[p]) {
    set_bad_quoting(error, quote, text);
    return false;
  }
  *i = p + 1;
  return true;
}

// A backslash outside quotes at text[*i]: quotes the next character, and
// disappears together with a following newline. Sets *word_started when it
// contributed a character.
bool read_backslash(const char* text, size_t* i, std::string* out, bool* word_started,
                    YError** error) {
  char next = text[*i + 1];
  if (!next) {
    y_set_error(error, Y_SHELL_ERROR, Y_SHELL_ERROR_BAD_QUOTING,
                "Text ended just after a “\\” character. (The text was “%s”)", text);
    return false;
  }
  // After a backslash and newline *word_started keeps its value, so a continuation neither starts
  // a word nor ends one.
  if (next != '\n') {
    out->push_back(next);
    *word_started = true;
  }
  *i += 2;
  return true;
}

bool split_words(const char* text, std::vector<std::string>* words, YError** error) {
  size_t i = 0;
  std::string word;
  // Tells an empty quoted word from no word at all: a"b c" '' gives two words, "ab c" and an empty
  // one. It also limits comments to a # at the start of a word, so a#b stays whole.
  bool in_word = false;
  while (text[i]) {
    char c = text[i];
    if (is_blank(c)) {
      if (in_word) words->push_back(word);
      word.clear();
      in_word = false;
      ++i;
    } else if (c == '#' && !in_word) {
      while (text[i] && text[i] != '\n') ++i;
    } else if (c == '\\') {
      if (!read_backslash(text, &i, &word, &in_word, error)) return false;
    } else if (c == '\'' || c == '"') {
      if (!read_quoted(text, &i, &word, error)) return false;
      in_word = true;
    } else {
      word.push_back(c);
      in_word = true;
      ++i;
    }
  }
  if (in_word) words->push_back(word);
  return true;
}

}  // namespace

extern "C" {

YQuark y_shell_error_quark(void) {
  return y_quark_from_static_string("y-shell-error-quark");
}

yboolean y_shell_parse_argv(const ychar* command_line, yint* argcp, ychar*** argvp,
                            YError** error) {
  y_return_val_if_fail(command_line != nullptr, FALSE);
  // Cleared before parsing, so a failed parse leaves 0 and null behind.
  if (argcp) *argcp = 0;
  if (argvp) *argvp = nullptr;
  std::vector<std::string> words;
  if (!split_words(command_line, &words, error)) return FALSE;
  if (words.empty()) {
    y_set_error_literal(error, Y_SHELL_ERROR, Y_SHELL_ERROR_EMPTY_STRING,
                        "Text was empty (or contained only whitespace)");
    return FALSE;
  }
  if (argcp) *argcp = static_cast<yint>(words.size());
  if (argvp) {
    // The extra zeroed slot is the null that ends the vector.
    ychar** argv = y_new0(ychar*, words.size() + 1);
    for (size_t k = 0; k < words.size(); ++k) argv[k] = y_strndup(words[k].data(), words[k].size());
    *argvp = argv;
  }
  return TRUE;
}

ychar* y_shell_quote(const ychar* unquoted_string) {
  y_return_val_if_fail(unquoted_string != nullptr, nullptr);
  std::string out = "'";
  for (const char* p = unquoted_string; *p; ++p) {
    // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'. An empty
    // string becomes ''.
    if (*p == '\'')
      out += "'\\''";
    else
      out.push_back(*p);
  }
  out.push_back('\'');
  return y_strndup(out.data(), out.size());
}

ychar* y_shell_unquote(const ychar* quoted_string, YError** error) {
  y_return_val_if_fail(quoted_string != nullptr, nullptr);
  std::string out;
  size_t i = 0;
  while (quoted_string[i]) {
    char c = quoted_string[i];
    if (c == '\\') {
      // There are no words here: blanks and # outside quotes are copied as they are, so whether a
      // word started does not matter.
      bool unused = false;
      if (!read_backslash(quoted_string, &i, &out, &unused, error)) return nullptr;
    } else if (c == '\'' || c == '"') {
      if (!read_quoted(quoted_string, &i, &out, error)) return nullptr;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return y_strndup(out.data(), out.size());
}

}  // extern "C"
