// Shell-style word splitting, quoting and unquoting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <yexa/ycxx.hpp>

namespace {

// Splits one line and returns the words. On failure it returns an empty vector and checks that
// argc, which starts at -1, was set to 0 and that argv stayed null; the caller then looks at err.
std::vector<std::string> words_of(const char* line, y::Error* err) {
  int argc = -1;
  char** argv = nullptr;
  std::vector<std::string> out;
  if (!y_shell_parse_argv(line, &argc, &argv, err->out())) {
    EXPECT_EQ(argc, 0);
    EXPECT_EQ(argv, nullptr);
    return out;
  }
  // The owner takes the list before anything else happens, so it is freed on return.
  y::StrvPtr owner(argv);
  for (int i = 0; i < argc; ++i) out.push_back(argv[i]);
  EXPECT_EQ(argv[argc], nullptr);
  return out;
}

}  // namespace

// Quoted and unquoted pieces that touch form one word: ab'cd'"ef"gh becomes "abcdefgh". A "#"
// starts a comment only at the beginning of a word, and the comment ends at the newline.
TEST(ShellParse, WordsQuotesEscapesAndComments) {
  struct Case {
    const char* line;
    std::vector<std::string> want;
  } cases[] = {
      {"a b  c", {"a", "b", "c"}},
      {"  \tlead\ntrail  ", {"lead", "trail"}},
      {"'single  quoted' x", {"single  quoted", "x"}},
      {"'a\\b$c\"d'", {"a\\b$c\"d"}},
      {"\"double  quoted\"", {"double  quoted"}},
      {"\"\\$ \\` \\\" \\\\\"", {"$ ` \" \\"}},
      {"\"\\a\\n\"", {"\\a\\n"}},          // other escapes keep the backslash
      {"\"line\\\ncont\"", {"linecont"}},  // backslash-newline vanishes inside "..."
      {"a\\ b c", {"a b", "c"}},
      {"\\'x\\\"", {"'x\""}},
      {"one\\\ntwo", {"onetwo"}},  // and outside quotes
      {"x \\\n y", {"x", "y"}},
      {"ab'cd'\"ef\"gh", {"abcdefgh"}},
      {"'' \"\"", {"", ""}},  // empty quoted words count
      {"cmd # a comment 'unbalanced", {"cmd"}},
      {"a#b", {"a#b"}},  // '#' inside a word is literal
      {"a '#b' \\#c", {"a", "#b", "#c"}},
      {"# whole line\nnext", {"next"}},
      {"call --dest org.Foo /org/Foo 'org.Foo.Method' \"a b\"",
       {"call", "--dest", "org.Foo", "/org/Foo", "org.Foo.Method", "a b"}},
      {"caf\xc3\xa9 \xff", {"caf\xc3\xa9", "\xff"}},
  };
  for (const auto& c : cases) {
    y::Error err;
    EXPECT_EQ(words_of(c.line, &err), c.want) << "line: " << c.line << " error: " << err.message();
    // The last case contains the byte 0xff, which is not valid UTF-8, and it must still pass
    // without an error.
    EXPECT_FALSE(err) << c.line;
  }
}

// Two kinds of failure are told apart: lines that yield no word at all, and quoting that never
// ends. In "\"escaped end\\\"" the final quote is escaped, so the string is still open.
TEST(ShellParse, Errors) {
  struct Case {
    const char* line;
    int code;
  } cases[] = {
      {"", Y_SHELL_ERROR_EMPTY_STRING},
      {" \t\n ", Y_SHELL_ERROR_EMPTY_STRING},
      {"# only a comment", Y_SHELL_ERROR_EMPTY_STRING},
      {"\\\n", Y_SHELL_ERROR_EMPTY_STRING},
      {"a 'open", Y_SHELL_ERROR_BAD_QUOTING},
      {"a \"open", Y_SHELL_ERROR_BAD_QUOTING},
      {"\"escaped end\\\"", Y_SHELL_ERROR_BAD_QUOTING},
      {"trailing\\", Y_SHELL_ERROR_BAD_QUOTING},
  };
  for (const auto& c : cases) {
    y::Error err;
    EXPECT_TRUE(words_of(c.line, &err).empty());
    EXPECT_TRUE(err.matches(Y_SHELL_ERROR, c.code))
        << "line: " << c.line << " error: " << err.message();
  }
  y::Error err;
  words_of("   ", &err);
  EXPECT_STREQ(err.message(), "Text was empty (or contained only whitespace)");
  // Counting only, or only checking, is allowed.
  int argc = 0;
  // Each output pointer may be null; the line is checked in full either way.
  EXPECT_TRUE(y_shell_parse_argv("a b", &argc, nullptr, nullptr));
  EXPECT_EQ(argc, 2);
  EXPECT_TRUE(y_shell_parse_argv("a", nullptr, nullptr, nullptr));
}

TEST(ShellQuote, QuoteRoundTripsThroughParseAndUnquote) {
  for (const char* s :
       {"", "plain", "with space", "it's", "''", "\"$HOME\" `x` \\n", "#hash", "new\nline"}) {
    y::CharPtr quoted(y_shell_quote(s));
    y::Error err;
    y::CharPtr back(y_shell_unquote(quoted.get(), err.out()));
    ASSERT_TRUE(back) << quoted.get() << ": " << err.message();
    EXPECT_STREQ(back.get(), s) << quoted.get();
    std::vector<std::string> words = words_of(quoted.get(), &err);
    // The quoted form must come back as exactly one word, even for the empty string and for text
    // with spaces or a newline.
    EXPECT_EQ(words, std::vector<std::string>{s}) << quoted.get();
  }
  y::CharPtr q(y_shell_quote("it's"));
  // No escape works inside single quotes, so the quote is closed, an escaped quote is added, and a
  // new quoted part is opened.
  EXPECT_STREQ(q.get(), "'it'\\''s'");
}

TEST(ShellQuote, UnquoteRemovesOneLevel) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"a b", "a b"},
      {"'a b'\\ c", "a b c"},
      {"\"\\\"x\\\"\" y", "\"x\" y"},
      {"x\\\ny", "xy"},
  };
  for (const auto& c : cases) {
    y::Error err;
    y::CharPtr got(y_shell_unquote(c.in, err.out()));
    EXPECT_STREQ(got.get(), c.want) << c.in;
  }
  y::Error err;
  // An open quote and a backslash at the very end both return null with the same error code.
  EXPECT_EQ(y_shell_unquote("'open", err.out()), nullptr);
  EXPECT_TRUE(err.matches(Y_SHELL_ERROR, Y_SHELL_ERROR_BAD_QUOTING));
  EXPECT_EQ(y_shell_unquote("end\\", err.out()), nullptr);
  EXPECT_TRUE(err.matches(Y_SHELL_ERROR, Y_SHELL_ERROR_BAD_QUOTING));
}
