// The core's lexical scanner: tokens under a configuration, lines, comments
// and the unexpected-token report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <yexa.h>

#include "temp_dir.h"

namespace {

// The configuration that the marshaller generator uses.
YScannerConfig genmarshal_config() {
  // Value-initialisation sets every switch not named below to zero. One of them,
  // scan_identifier_1char, decides how a lone letter is read: "y" comes back as the character
  // token 'y', not as an identifier.
  YScannerConfig c{};
  // Newline is kept out of the skipped set, so it arrives as a token of its own and marks the end
  // of a signature line.
  c.cset_skip_characters = " \t\r";
  c.cset_identifier_first = "abcdefghijklmnopqrstuvwxyz_ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  c.cset_identifier_nth = "abcdefghijklmnopqrstuvwxyz_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  c.cpair_comment_single = "#\n";
  c.skip_comment_multi = c.skip_comment_single = c.scan_comment_multi = 1;
  c.scan_identifier = c.scan_symbols = 1;
  c.scan_octal = c.scan_float = c.scan_hex = 1;
  c.scan_string_sq = c.scan_string_dq = 1;
  // Integer constants in any base share one token type: 0x1f and 017 both arrive as Y_TOKEN_INT,
  // with the values 31 and 15.
  c.numbers_2_int = 1;
  // Makes a single character its own token code, so the expected lists can say ':' or '\n'
  // directly. With the switch off, the same input gives Y_TOKEN_CHAR.
  c.char_2_token = 1;
  return c;
}

struct Tok {
  int token;
  std::string text;
  unsigned line;
  // Compares all three members, so one check on a whole vector covers token kind, text and line
  // number.
  bool operator==(const Tok&) const = default;
};

// Picks the value member that belongs to the current token and copies it into a string, so the
// text outlives the next scan step. Must be called before the scanner moves on.
std::string token_text(YScanner* s) {
  switch (s->token) {
    case Y_TOKEN_IDENTIFIER:
      return s->value.v_identifier;
    case Y_TOKEN_STRING:
      return s->value.v_string;
    case Y_TOKEN_INT:
      return std::to_string(s->value.v_int);
    case Y_TOKEN_FLOAT:
      return std::to_string(s->value.v_float);
    case Y_TOKEN_ERROR:
      return "error " + std::to_string(s->value.v_error);
    default:
      return "";
  }
}

std::vector<Tok> scan_all(const std::string& text, const YScannerConfig& config) {
  YScanner* s = y_scanner_new(&config);
  y_scanner_input_text(s, text.data(), static_cast<yuint>(text.size()));
  std::vector<Tok> out;
  for (;;) {
    int t = y_scanner_get_next_token(s);
    // The final EOF or error token is stored before the loop ends, so back() on the result is what
    // stopped the scan.
    out.push_back({t, token_text(s), y_scanner_cur_line(s)});
    if (t == Y_TOKEN_EOF || t == Y_TOKEN_ERROR) break;
  }
  y_scanner_destroy(s);
  return out;
}

// Shared by all calls of collect, as the handler has no user data argument. A test has to clear it
// before scanning.
std::vector<std::string> reports;
void collect(YScanner* s, ychar* message, yboolean error) {
  reports.push_back(std::string(s->input_name ? s->input_name : "?") + ":" +
                    std::to_string(s->line) + (error ? ": error: " : ": warning: ") + message);
}

}  // namespace

TEST(Scanner, SignatureLinesWithCommentsAndNewlines) {
  auto toks =
      scan_all("VOID:INT64,\tBOOL # comment\r\n\n/* long\ncomment */ x_1:y\n", genmarshal_config());
  std::vector<Tok> want = {
      {Y_TOKEN_IDENTIFIER, "VOID", 1},
      {':', "", 1},
      {Y_TOKEN_IDENTIFIER, "INT64", 1},
      {',', "", 1},
      {Y_TOKEN_IDENTIFIER, "BOOL", 1},
      {'\n', "", 1},
      {'\n', "", 2},
      {Y_TOKEN_IDENTIFIER, "x_1", 4},
      {':', "", 4},
      {'y', "", 4},
      {'\n', "", 4},
      {Y_TOKEN_EOF, "", 5},
  };
  EXPECT_EQ(toks, want);
}

TEST(Scanner, NumbersStringsAndErrors) {
  YScannerConfig c = genmarshal_config();
  // Single quotes keep the backslash and the n as two characters. Double quotes decode escapes: \t
  // becomes a tab and octal \101 is 65, the letter A.
  auto toks = scan_all("42 0x1f 017 1.5 'a\\n' \"b\\tc\\101\"", c);
  std::vector<Tok> want = {{Y_TOKEN_INT, "42", 1},      {Y_TOKEN_INT, "31", 1},
                           {Y_TOKEN_INT, "15", 1},      {Y_TOKEN_FLOAT, std::to_string(1.5), 1},
                           {Y_TOKEN_STRING, "a\\n", 1}, {Y_TOKEN_STRING, "b\tcA", 1},
                           {Y_TOKEN_EOF, "", 1}};
  EXPECT_EQ(toks, want);
  EXPECT_EQ(scan_all("\"open", c).back(),
            (Tok{Y_TOKEN_ERROR, "error " + std::to_string(Y_ERR_UNEXP_EOF_IN_STRING), 1}));
  EXPECT_EQ(scan_all("/* open", c).back(),
            (Tok{Y_TOKEN_ERROR, "error " + std::to_string(Y_ERR_UNEXP_EOF_IN_COMMENT), 1}));
  EXPECT_EQ(scan_all("0x", c).back(),
            (Tok{Y_TOKEN_ERROR, "error " + std::to_string(Y_ERR_NON_DIGIT_IN_CONST), 1}));
  // The leading 0 selects octal, where 8 is not a digit.
  EXPECT_EQ(scan_all("089", c).back(),
            (Tok{Y_TOKEN_ERROR, "error " + std::to_string(Y_ERR_DIGIT_RADIX), 1}));
}

TEST(Scanner, SymbolsAndSwitches) {
  YScannerConfig c = genmarshal_config();
  // A matched symbol is returned as its stored value, here 300, instead of the general symbol
  // token. 300 lies above 255, so it cannot be confused with a character.
  c.symbol_2_token = 1;
  YScanner* s = y_scanner_new(&c);
  y_scanner_scope_add_symbol(s, 0, "Begin", reinterpret_cast<ypointer>(static_cast<yuintptr>(300)));
  const char text[] = "begin BEGIN Begun";
  y_scanner_input_text(s, text, sizeof text - 1);
  EXPECT_EQ(y_scanner_get_next_token(s), 300) << "case-insensitive symbols";
  // Peeking reads "BEGIN" without consuming it, so the next get returns the same token.
  EXPECT_EQ(y_scanner_peek_next_token(s), 300);
  EXPECT_EQ(y_scanner_get_next_token(s), 300);
  EXPECT_EQ(y_scanner_get_next_token(s), Y_TOKEN_IDENTIFIER);
  EXPECT_STREQ(s->value.v_identifier, "Begun") << "identifiers keep their spelling";
  EXPECT_EQ(y_scanner_lookup_symbol(s, "BEGIN"),
            reinterpret_cast<ypointer>(static_cast<yuintptr>(300)));
  y_scanner_destroy(s);

  c = genmarshal_config();
  c.char_2_token = 0;
  c.scan_identifier_1char = 1;
  // Applies after the one-letter identifier has been accepted, which is why "a" ends up as a
  // string token.
  c.identifier_2_string = 1;
  auto toks = scan_all("a:", c);
  EXPECT_EQ(toks[0], (Tok{Y_TOKEN_STRING, "a", 1}));
  EXPECT_EQ(toks[1].token, Y_TOKEN_CHAR);
}

TEST(Scanner, ReadsDescriptorsAndReportsUnexpectedTokens) {
  yexa_test::TempDir dir;
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "VOID:INT\n";  // several buffer fills
  text += "VOID INT\n";
  std::string path = dir.write("in.list", text);
  FILE* f = fopen(path.c_str(), "r");
  YScannerConfig c = genmarshal_config();
  YScanner* s = y_scanner_new(&c);
  s->input_name = "in.list";
  s->msg_handler = collect;
  reports.clear();
  y_scanner_input_file(s, fileno(f));
  unsigned identifiers = 0;
  while (y_scanner_get_next_token(s) != Y_TOKEN_EOF)
    if (s->token == Y_TOKEN_IDENTIFIER && y_scanner_peek_next_token(s) == Y_TOKEN_IDENTIFIER)
      break;
    else if (s->token == Y_TOKEN_IDENTIFIER)
      ++identifiers;
  EXPECT_EQ(identifiers, 4000u);
  // Moves on to INT, because the report describes the current token. The next two steps move to
  // the newline and then to the end of input.
  y_scanner_get_next_token(s);
  y_scanner_unexp_token(s, static_cast<YTokenType>(':'), "type name", nullptr, nullptr, nullptr,
                        TRUE);
  y_scanner_get_next_token(s);
  y_scanner_unexp_token(s, Y_TOKEN_IDENTIFIER, nullptr, nullptr, nullptr, "more text", FALSE);
  y_scanner_get_next_token(s);
  y_scanner_unexp_token(s, Y_TOKEN_SYMBOL, nullptr, "keyword", "begin", nullptr, TRUE);
  EXPECT_EQ(reports,
            (std::vector<std::string>{
                "in.list:2001: error: unexpected type name 'INT', expected character ':'",
                "in.list:2001: warning: unexpected newline, expected identifier - more text",
                "in.list:2002: error: unexpected end of input, expected keyword 'begin'"}));
  // Three reports were made, but only the two with a final TRUE count as errors.
  EXPECT_EQ(s->parse_errors, 2u);
  y_scanner_destroy(s);
  fclose(f);
}
