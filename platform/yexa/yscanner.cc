// Splits text into tokens under a per-scanner configuration, from a copied buffer or a file
// descriptor read on demand. Bytes pass through a peek/get pair that keeps line and column, then
// scan_token picks the token kind and fills a local Token. Peeking parks that result in the
// scanner's next_* fields, and getting moves it into the current ones, so there is one token of
// lookahead. Heap strings in token values belong to the scanner and are released as tokens are
// replaced. Symbols live in per-scope tables consulted while identifiers are scanned, and the
// message functions describe the current token, not the peeked one.
#define Y_LOG_DOMAIN "Yexa"
#include <yexa.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

struct _YScannerPrivate {
  std::string skip, id_first, id_nth, comment_pair;  // owned copies of the config's sets
  // Input: either a buffer (text) or a descriptor that refills it.
  std::string buffer;
  // Index of the next unread byte in buffer. Bytes before it are already consumed and are erased
  // at the next refill.
  size_t pos = 0;
  // Stays -1 for text input, which keeps peek_at from trying to read.
  int fd = -1;
  bool fd_eof = false;
  // Where the next character sits.
  yuint cur_line = 1;
  // Bytes consumed since the last newline. Tokens report this plus one, so the first byte of a
  // line is at position 1.
  yuint cur_col = 0;
  yuint scope = 0;
  // Scope id, then key as made by symbol_key, then the caller's value. The values are borrowed and
  // are not freed here.
  std::map<yuint, std::map<std::string, ypointer>> symbols;
  std::string token_text, next_text;  // spelling of the current / peeked token
};

namespace {

// Flags not set here are zero, hence off. With scan_identifier_1char off, for example, a lone "x"
// before a space comes out as a character, while "xy" is an identifier.
const YScannerConfig kDefaultConfig = [] {
  YScannerConfig c{};
  c.cset_skip_characters = " \t\n";
  c.cset_identifier_first = "abcdefghijklmnopqrstuvwxyz_ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  c.cset_identifier_nth = "abcdefghijklmnopqrstuvwxyz_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // First byte opens the comment, second byte ends it.
  c.cpair_comment_single = "#\n";
  c.case_sensitive = 0;
  c.skip_comment_multi = 1;
  c.skip_comment_single = 1;
  c.scan_comment_multi = 1;
  c.scan_identifier = 1;
  c.scan_symbols = 1;
  c.scan_octal = 1;
  c.scan_float = 1;
  c.scan_hex = 1;
  c.scan_string_sq = 1;
  c.scan_string_dq = 1;
  c.numbers_2_int = 1;
  c.char_2_token = 1;
  return c;
}();

// The token types whose value holds a heap string. A new type that stores a y_strdup result must
// be added here, or its string is not released.
bool owns_string(YTokenType t) {
  return t == Y_TOKEN_STRING || t == Y_TOKEN_IDENTIFIER || t == Y_TOKEN_COMMENT_SINGLE ||
         t == Y_TOKEN_COMMENT_MULTI;
}

// Frees through v_string whichever string member was set, so the string members must share
// storage. The type has to be the one the value was stored with, so call this before overwriting
// the token type. Zeroing leaves no stale pointer for a later release.
void free_value(YTokenType t, YTokenValue* v) {
  if (owns_string(t)) y_free(v->v_string);
  v->v_int64 = 0;
}

// Looks at a byte without consuming it, reading more while the wanted index is beyond the buffer.
// With pos 4095 in a 4096-byte buffer and ahead 1, the one unread byte is kept, pos becomes 0 and
// the next chunk is appended behind it. Returns -1 when the input ends before that byte.
int peek_at(YScanner* s, size_t ahead) {
  YScannerPrivate* p = s->priv;
  while (p->pos + ahead >= p->buffer.size() && p->fd >= 0 && !p->fd_eof) {
    // Drop what was consumed before growing the buffer.
    p->buffer.erase(0, p->pos);
    p->pos = 0;
    char chunk[4096];
    ssize_t n = read(p->fd, chunk, sizeof chunk);
    // An interrupted read delivered nothing, so try again instead of taking it for the end.
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the input just as a zero-byte read does; no separate error is reported.
    if (n <= 0) {
      p->fd_eof = true;
      break;
    }
    p->buffer.append(chunk, static_cast<size_t>(n));
  }
  if (p->pos + ahead >= p->buffer.size()) return -1;
  // The cast keeps byte 0xff at 255, distinct from the -1 that means end of input.
  return static_cast<unsigned char>(p->buffer[p->pos + ahead]);
}

int peek(YScanner* s) {
  return peek_at(s, 0);
}

// Consumes one byte. The scanning functions advance through here so that line and column stay in
// step with pos. At the end it returns -1 and moves nothing, so it can be called again.
int get(YScanner* s) {
  int c = peek(s);
  if (c < 0) return c;
  YScannerPrivate* p = s->priv;
  ++p->pos;
  if (c == '\n') {
    ++p->cur_line;
    p->cur_col = 0;
  } else {
    ++p->cur_col;
  }
  return c;
}

// The test c > 0 rejects both end of input and a zero byte, so loops that run while a byte is in a
// set stop at the end.
bool in_set(const std::string& set, int c) {
  return c > 0 && set.find(static_cast<char>(c)) != std::string::npos;
}

// Adding, removing and looking up must all build the key here, or entries would not match. The
// flag is read at each call, so settle case_sensitive before adding symbols: "Foo" stored while it
// is on is not found once lookups ask for "foo".
std::string symbol_key(YScanner* s, const char* symbol) {
  std::string key = symbol;
  if (!s->config->case_sensitive)
    for (char& c : key) c = y_ascii_tolower(c);
  return key;
}

// Searches the given scope, then scope 0 if scope_0_fallback is set. Writes *value only on
// success, so a symbol stored with a null value still counts as found.
bool lookup(YScanner* s, yuint scope, const std::string& text, ypointer* value) {
  auto& scopes = s->priv->symbols;
  std::string key = symbol_key(s, text.c_str());
  // For scope 5 with the fallback on this tries 5, then 0. For scope 0 the break below stops after
  // the first round, so the same table is not searched twice.
  for (yuint sc : {scope, 0u}) {
    auto it = scopes.find(sc);
    if (it != scopes.end()) {
      auto f = it->second.find(key);
      if (f != it->second.end()) {
        *value = f->second;
        return true;
      }
    }
    if (!s->config->scope_0_fallback || scope == 0) break;
  }
  return false;
}

// Result of one scan before it is handed to the scanner. It has no destructor for the value: the
// heap string passes to next_value when the token is peeked.
struct Token {
  YTokenType type = Y_TOKEN_NONE;
  YTokenValue value{};
  yuint line = 0, position = 0;
  std::string text;
};

// Leaves line and position alone, so the error carries the place where the token began.
YTokenType error_token(Token& t, YErrorType e) {
  t.value.v_error = e;
  return t.type = Y_TOKEN_ERROR;
}

// Expects the caller to have seen a digit, a '.' before a digit, or a '$' before a hex digit.
// Strips the base prefix, collects digits, then converts. The token text leaves the prefix out:
// "0x1F" gives text "1F" and value 31.
void scan_number(YScanner* s, Token& t) {
  YScannerConfig* cfg = s->config;
  std::string digits;
  int base = 10;
  YTokenType kind = Y_TOKEN_INT;
  int c = peek(s);
  if (c == '$') {
    get(s);
    base = 16;
    kind = Y_TOKEN_HEX;
  } else if (c == '0' && cfg->scan_hex && (peek_at(s, 1) == 'x' || peek_at(s, 1) == 'X')) {
    get(s), get(s);
    base = 16;
    kind = Y_TOKEN_HEX;
  } else if (c == '0' && cfg->scan_binary && (peek_at(s, 1) == 'b' || peek_at(s, 1) == 'B')) {
    get(s), get(s);
    base = 2;
    kind = Y_TOKEN_BINARY;
  } else if (c == '0' && cfg->scan_octal && y_ascii_isdigit(static_cast<char>(peek_at(s, 1)))) {
    get(s);
    // Taken only when another digit follows the zero, so "0" and "0.5" stay decimal while "017"
    // becomes 15.
    base = 8;
    kind = Y_TOKEN_OCTAL;
  }
  if (base != 10) {
    // Accepts hex digits whatever the base, so a digit too large is reported instead of quietly
    // ending the number: "0b102" fails at the 2.
    while ((c = peek(s)) >= 0 && y_ascii_isxdigit(static_cast<char>(c))) {
      int d = y_ascii_xdigit_value(static_cast<char>(c));
      if (d >= base) {
        get(s);
        // The offending digit has already been consumed, so the next scan starts after it.
        error_token(t, Y_ERR_DIGIT_RADIX);
        return;
      }
      digits += static_cast<char>(get(s));
    }
    // A prefix with nothing usable behind it, such as "0xg". The g is left for the next token.
    if (digits.empty()) {
      error_token(t, Y_ERR_NON_DIGIT_IN_CONST);
      return;
    }
  } else {
    bool is_float = false;
    while ((c = peek(s)) >= 0) {
      if (y_ascii_isdigit(static_cast<char>(c))) {
        digits += static_cast<char>(get(s));
      } else if (cfg->scan_float && c == '.' && !is_float) {
        // A second point, or one after an exponent, ends the number: "1.2.3" gives 1.2 and then
        // .3.
        is_float = true;
        digits += static_cast<char>(get(s));
      } else if (cfg->scan_float && (c == 'e' || c == 'E') && !digits.empty()) {
        is_float = true;
        digits += static_cast<char>(get(s));
        if (peek(s) == '+' || peek(s) == '-') digits += static_cast<char>(get(s));
        // An exponent needs at least one digit, so "1e+" is an error with all three characters
        // consumed.
        if (!y_ascii_isdigit(static_cast<char>(peek(s)))) {
          error_token(t, Y_ERR_FLOAT_MALFORMED);
          return;
        }
      } else {
        break;
      }
    }
    if (is_float) {
      char* end = nullptr;
      ydouble d = y_ascii_strtod(digits.c_str(), &end);
      // The loop above lets a second exponent through, as in "1e5e3"; the conversion stops at the
      // second e, and the text left over makes it malformed.
      if (digits == "." || !end || *end) {
        error_token(t, Y_ERR_FLOAT_MALFORMED);
        return;
      }
      t.value.v_float = d;
      t.type = Y_TOKEN_FLOAT;
      t.text = digits;
      return;
    }
  }
  yuint64 v = y_ascii_strtoull(digits.c_str(), nullptr, static_cast<yuint>(base));
  t.text = digits;
  // Must come before the int_2_float test: with both flags set, "0x10" turns into an integer first
  // and then into the float 16.
  if (cfg->numbers_2_int) kind = Y_TOKEN_INT;
  if (cfg->int_2_float && kind == Y_TOKEN_INT) {
    t.value.v_float = static_cast<ydouble>(v);
    t.type = Y_TOKEN_FLOAT;
    return;
  }
  // Whoever reads the value must check the same flag to pick the member, as describe_found does.
  if (cfg->store_int64)
    t.value.v_int64 = v;
  else
    t.value.v_int = static_cast<yulong>(v);
  t.type = kind;
}

// Backslash escapes work only between double quotes. Between single quotes a backslash is an
// ordinary character and cannot protect a quote. Newlines are allowed inside either kind.
void scan_string(YScanner* s, Token& t, int quote) {
  get(s);
  std::string text;
  for (;;) {
    int c = get(s);
    if (c < 0) {
      error_token(t, Y_ERR_UNEXP_EOF_IN_STRING);
      return;
    }
    if (c == quote) break;
    if (quote == '"' && c == '\\') {
      int e = get(s);
      switch (e) {
        // The input ended right after a backslash. Without this case the -1 would reach the
        // default branch and be added as a byte.
        case -1:
          error_token(t, Y_ERR_UNEXP_EOF_IN_STRING);
          return;
        case 'n':
          text += '\n';
          break;
        case 't':
          text += '\t';
          break;
        case 'r':
          text += '\r';
          break;
        case 'b':
          text += '\b';
          break;
        case 'f':
          text += '\f';
          break;
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7': {
          // Up to three octal digits in all: \101 gives 1, then 8, then 65, the letter A. In \18
          // the 8 is not octal, so the result is byte 1 followed by the character 8.
          int v = e - '0';
          for (int i = 0; i < 2 && peek(s) >= '0' && peek(s) <= '7'; ++i)
            v = v * 8 + (get(s) - '0');
          text += static_cast<char>(v);
          break;
        }
        default:
          text += static_cast<char>(e);
          break;
      }
      continue;
    }
    text += static_cast<char>(c);
  }
  t.type = Y_TOKEN_STRING;
  t.value.v_string = y_strdup(text.c_str());
  t.text = text;
}

// Tries comments, strings, numbers and identifiers in that order, and falls back to a single
// character. The order decides which wins when a byte fits several. A skipped comment restarts the
// loop, so skipping runs again before the next attempt.
void scan_token(YScanner* s, Token& t) {
  YScannerConfig* cfg = s->config;
  YScannerPrivate* p = s->priv;
  for (;;) {
    while (in_set(p->skip, peek(s))) get(s);
    int c = peek(s);
    // Recorded on each round after skipping, so a token after a comment gets its own place, not
    // the comment's.
    t.line = p->cur_line;
    t.position = p->cur_col + 1;
    if (c < 0) {
      t.type = Y_TOKEN_EOF;
      return;
    }
    // Fewer than two bytes in the pair turns these comments off.
    if (p->comment_pair.size() >= 2 && c == static_cast<unsigned char>(p->comment_pair[0])) {
      get(s);
      std::string text;
      int end = static_cast<unsigned char>(p->comment_pair[1]);
      while (peek(s) >= 0 && peek(s) != end) text += static_cast<char>(get(s));
      // The closing byte is still unread. With the default pair it is the newline, which the skip
      // set then swallows; a closing byte outside that set would be scanned as part of what
      // follows.
      if (cfg->skip_comment_single) continue;
      t.type = Y_TOKEN_COMMENT_SINGLE;
      t.value.v_comment = y_strdup(text.c_str());
      return;
    }
    if (cfg->scan_comment_multi && c == '/' && peek_at(s, 1) == '*') {
      get(s), get(s);
      std::string text;
      for (;;) {
        int d = get(s);
        if (d < 0) {
          error_token(t, Y_ERR_UNEXP_EOF_IN_COMMENT);
          return;
        }
        if (d == '*' && peek(s) == '/') {
          get(s);
          break;
        }
        text += static_cast<char>(d);
      }
      if (cfg->skip_comment_multi) continue;
      t.type = Y_TOKEN_COMMENT_MULTI;
      t.value.v_comment = y_strdup(text.c_str());
      return;
    }
    // A quote whose flag is off goes on to the tests below.
    if ((c == '\'' && cfg->scan_string_sq) || (c == '"' && cfg->scan_string_dq)) {
      scan_string(s, t, c);
      return;
    }
    bool digit = y_ascii_isdigit(static_cast<char>(c));
    if (digit ||
        (cfg->scan_float && c == '.' && y_ascii_isdigit(static_cast<char>(peek_at(s, 1)))) ||
        (cfg->scan_hex_dollar && c == '$' && y_ascii_isxdigit(static_cast<char>(peek_at(s, 1))))) {
      scan_number(s, t);
      return;
    }
    // Unless scan_identifier_1char is set, a second identifier character must follow: in "x=1" the
    // x fails this test and becomes a character token.
    if (cfg->scan_identifier && in_set(p->id_first, c) &&
        (cfg->scan_identifier_1char || in_set(p->id_nth, peek_at(s, 1)))) {
      std::string text(1, static_cast<char>(get(s)));
      while (in_set(p->id_nth, peek(s))) text += static_cast<char>(get(s));
      t.text = text;
      ypointer symbol = nullptr;
      // Checked before the symbol table, so with this flag on a symbol named NULL is not matched.
      // The comparison is exact even when symbols ignore case.
      if (cfg->scan_identifier_NULL && text == "NULL") {
        t.type = Y_TOKEN_IDENTIFIER_NULL;
      } else if (cfg->scan_symbols && lookup(s, p->scope, text, &symbol)) {
        t.value.v_symbol = symbol;
        // With symbol_2_token the stored pointer is itself the token number: a symbol added with
        // value 300 is returned as token type 300.
        t.type = cfg->symbol_2_token ? static_cast<YTokenType>(reinterpret_cast<yuintptr>(symbol))
                                     : Y_TOKEN_SYMBOL;
      } else {
        // Both types are in owns_string, so the copy made below is released either way.
        t.type = cfg->identifier_2_string ? Y_TOKEN_STRING : Y_TOKEN_IDENTIFIER;
        t.value.v_identifier = y_strdup(text.c_str());
      }
      return;
    }
    get(s);
    t.text.assign(1, static_cast<char>(c));
    // With char_2_token the byte is its own token type, so '+' is returned as 43. Otherwise the
    // type is Y_TOKEN_CHAR and the byte is in the value.
    if (cfg->char_2_token) {
      t.type = static_cast<YTokenType>(c);
    } else {
      t.type = Y_TOKEN_CHAR;
      t.value.v_char = static_cast<yuchar>(c);
    }
    return;
  }
}

// Prints the line of the current token, even if another one has been peeked.
void default_msg_handler(YScanner* scanner, ychar* message, yboolean error) {
  std::fprintf(stderr, "%s:%u: %s%s\n", scanner->input_name ? scanner->input_name : "<memory>",
               scanner->line, error ? "error: " : "warning: ", message);
}

// Puts the scanner at the start of an empty input. Configuration, symbols, scope and the error
// count are kept.
void reset_input(YScanner* s) {
  YScannerPrivate* p = s->priv;
  // Done before the types are reset below, because they tell whether there is a string to free.
  free_value(s->token, &s->value);
  free_value(s->next_token, &s->next_value);
  s->token = Y_TOKEN_NONE;
  // Peeking scans only when it finds this value, so a new scanner depends on it too.
  s->next_token = Y_TOKEN_NONE;
  s->line = 1;
  s->position = 0;
  s->next_line = 1;
  s->next_position = 0;
  p->buffer.clear();
  p->pos = 0;
  // The descriptor is forgotten, not closed; closing it stays with the caller.
  p->fd = -1;
  p->fd_eof = false;
  p->cur_line = 1;
  p->cur_col = 0;
}

// Printable ASCII is shown quoted, a newline by name and other bytes in hex, so byte 7 reads
// "character 0x07".
std::string describe_char(int c) {
  if (c == '\n') return "newline";
  if (c >= 32 && c < 127) return std::string("character '") + static_cast<char>(c) + "'";
  char buf[32];
  std::snprintf(buf, sizeof buf, "character 0x%02x", c & 0xff);
  return buf;
}

const char* error_text(yuint e) {
  switch (e) {
    case Y_ERR_UNEXP_EOF:
      return "unexpected end of input";
    case Y_ERR_UNEXP_EOF_IN_STRING:
      return "unterminated string";
    case Y_ERR_UNEXP_EOF_IN_COMMENT:
      return "unterminated comment";
    case Y_ERR_NON_DIGIT_IN_CONST:
      return "number without digits";
    case Y_ERR_DIGIT_RADIX:
      return "digit out of range for the number's base";
    case Y_ERR_FLOAT_RADIX:
      return "floating-point number in a base other than 10";
    case Y_ERR_FLOAT_MALFORMED:
      return "malformed floating-point number";
    default:
      return "unknown error";
  }
}

// Describes the current token, so a parser has to get the unexpected token, not just peek at it,
// before reporting.
std::string describe_found(YScanner* s, const char* identifier_spec, const char* symbol_spec) {
  const std::string& text = s->priv->token_text;
  char buf[64];
  switch (s->token) {
    case Y_TOKEN_EOF:
      return "end of input";
    case Y_TOKEN_ERROR:
      return std::string("invalid input (") + error_text(s->value.v_error) + ")";
    case Y_TOKEN_CHAR:
      return describe_char(s->value.v_char);
    case Y_TOKEN_BINARY:
    case Y_TOKEN_OCTAL:
    case Y_TOKEN_INT:
    case Y_TOKEN_HEX:
      std::snprintf(buf, sizeof buf, "%llu",
                    static_cast<unsigned long long>(s->config->store_int64 ? s->value.v_int64
                                                                           : s->value.v_int));
      return std::string("number ") + buf;
    case Y_TOKEN_FLOAT:
      std::snprintf(buf, sizeof buf, "%g", s->value.v_float);
      return std::string("number ") + buf;
    case Y_TOKEN_STRING:
      return "string \"" + std::string(s->value.v_string ? s->value.v_string : "") + "\"";
    case Y_TOKEN_IDENTIFIER:
      return std::string(identifier_spec) + " '" + text + "'";
    case Y_TOKEN_IDENTIFIER_NULL:
      return std::string(identifier_spec) + " 'NULL'";
    case Y_TOKEN_SYMBOL:
      return std::string(symbol_spec) + " '" + text + "'";
    case Y_TOKEN_COMMENT_SINGLE:
    case Y_TOKEN_COMMENT_MULTI:
      return "comment";
    case Y_TOKEN_NONE:
      return "nothing";
    default:
      // Types below Y_TOKEN_NONE are single characters from char_2_token. Larger unknown ones are
      // treated as symbols and shown with their spelling.
      if (s->token < Y_TOKEN_NONE) return describe_char(s->token);
      return std::string(symbol_spec) + (text.empty() ? "" : " '" + text + "'");
  }
}

// The counterpart for a token that was not found: only its type is known, so all number kinds read
// alike.
std::string describe_expected(YTokenType t, const char* identifier_spec, const char* symbol_spec,
                              const char* symbol_name) {
  switch (t) {
    case Y_TOKEN_EOF:
      return "end of input";
    case Y_TOKEN_CHAR:
      return "character";
    case Y_TOKEN_BINARY:
    case Y_TOKEN_OCTAL:
    case Y_TOKEN_INT:
    case Y_TOKEN_HEX:
    case Y_TOKEN_FLOAT:
      return "number";
    case Y_TOKEN_STRING:
      return "string";
    case Y_TOKEN_IDENTIFIER:
    case Y_TOKEN_IDENTIFIER_NULL:
      return identifier_spec;
    case Y_TOKEN_COMMENT_SINGLE:
    case Y_TOKEN_COMMENT_MULTI:
      return "comment";
    case Y_TOKEN_SYMBOL:
    default:
      if (t < Y_TOKEN_NONE) return describe_char(t);
      return std::string(symbol_spec) + (symbol_name ? std::string(" '") + symbol_name + "'" : "");
  }
}

// Errors are counted before the handler runs, so it sees the new total, and are counted even
// without a handler. The message is freed on return, so a handler that keeps it must copy it.
void report(YScanner* scanner, bool error, const char* format, va_list args) {
  ychar* message = y_strdup_vprintf(format, args);
  if (error) ++scanner->parse_errors;
  if (scanner->msg_handler) scanner->msg_handler(scanner, message, error);
  y_free(message);
}

}  // namespace

extern "C" {

// The template need not outlive the call: its flags and sets are both copied. Flags are read from
// the scanner's config during scanning and can be changed later.
YScanner* y_scanner_new(const YScannerConfig* config_templ) {
  if (!config_templ) config_templ = &kDefaultConfig;
  auto* s = y_new0(YScanner, 1);
  s->priv = new YScannerPrivate;
  s->config = y_new0(YScannerConfig, 1);
  *s->config = *config_templ;
  YScannerPrivate* p = s->priv;
  // A null set becomes empty, which turns its feature off. Scanning reads these strings, so
  // pointing the config's set fields elsewhere later does not change what is matched.
  p->skip = config_templ->cset_skip_characters ? config_templ->cset_skip_characters : "";
  p->id_first = config_templ->cset_identifier_first ? config_templ->cset_identifier_first : "";
  p->id_nth = config_templ->cset_identifier_nth ? config_templ->cset_identifier_nth : "";
  p->comment_pair = config_templ->cpair_comment_single ? config_templ->cpair_comment_single : "";
  // The copy's sets point at the scanner's own strings.
  s->config->cset_skip_characters = p->skip.c_str();
  s->config->cset_identifier_first = p->id_first.c_str();
  s->config->cset_identifier_nth = p->id_nth.c_str();
  s->config->cpair_comment_single = p->comment_pair.c_str();
  s->max_parse_errors = 1;
  s->msg_handler = default_msg_handler;
  reset_input(s);
  return s;
}

// Frees both the current and the peeked value, since a token that was peeked but not fetched still
// owns its string. Symbol values stay with the caller.
void y_scanner_destroy(YScanner* scanner) {
  if (!scanner) return;
  free_value(scanner->token, &scanner->value);
  free_value(scanner->next_token, &scanner->next_value);
  delete scanner->priv;
  y_free(scanner->config);
  y_free(scanner);
}

// Nothing is read until the first token is wanted. Reads come in chunks of up to 4096 bytes, so
// the descriptor may already be well past the last token returned.
void y_scanner_input_file(YScanner* scanner, yint input_fd) {
  y_return_if_fail(scanner != nullptr);
  y_return_if_fail(input_fd >= 0);
  reset_input(scanner);
  scanner->priv->fd = input_fd;
}

void y_scanner_input_text(YScanner* scanner, const ychar* text, yuint text_len) {
  y_return_if_fail(scanner != nullptr);
  y_return_if_fail(text != nullptr || text_len == 0);
  reset_input(scanner);
  // The text is copied, so the caller may release it at once. With length 0 the buffer stays empty
  // and the first token is the end of input.
  if (text_len) scanner->priv->buffer.assign(text, text_len);
}

YTokenType y_scanner_peek_next_token(YScanner* scanner) {
  y_return_val_if_fail(scanner != nullptr, Y_TOKEN_EOF);
  // Repeated peeks return the same stored token without reading further.
  if (scanner->next_token == Y_TOKEN_NONE) {
    Token t;
    scan_token(scanner, t);
    scanner->next_token = t.type;
    scanner->next_value = t.value;
    scanner->next_line = t.line;
    scanner->next_position = t.position;
    scanner->priv->next_text = std::move(t.text);
  }
  return scanner->next_token;
}

YTokenType y_scanner_get_next_token(YScanner* scanner) {
  y_return_val_if_fail(scanner != nullptr, Y_TOKEN_EOF);
  // Ends the life of any string the caller obtained from the previous token's value.
  free_value(scanner->token, &scanner->value);
  y_scanner_peek_next_token(scanner);
  scanner->token = scanner->next_token;
  scanner->value = scanner->next_value;
  scanner->line = scanner->next_line;
  scanner->position = scanner->next_position;
  scanner->priv->token_text = std::move(scanner->priv->next_text);
  // Ownership has moved to the current token; clearing the next slot keeps the string from being
  // freed twice and makes the next peek scan afresh.
  scanner->next_token = Y_TOKEN_NONE;
  scanner->next_value.v_int64 = 0;
  return scanner->token;
}

YTokenType y_scanner_cur_token(YScanner* scanner) {
  y_return_val_if_fail(scanner != nullptr, Y_TOKEN_EOF);
  return scanner->token;
}

// The union is copied but a string inside it still belongs to the scanner. Duplicate it to keep it
// past the next get, new input or destroy.
YTokenValue y_scanner_cur_value(YScanner* scanner) {
  YTokenValue none{};
  y_return_val_if_fail(scanner != nullptr, none);
  return scanner->value;
}

yuint y_scanner_cur_line(YScanner* scanner) {
  y_return_val_if_fail(scanner != nullptr, 0);
  return scanner->line;
}

yuint y_scanner_cur_position(YScanner* scanner) {
  y_return_val_if_fail(scanner != nullptr, 0);
  return scanner->position;
}

// An error token counts as the end too, so a loop on this test stops at the first malformed token.
yboolean y_scanner_eof(YScanner* scanner) {
  y_return_val_if_fail(scanner != nullptr, TRUE);
  return scanner->token == Y_TOKEN_EOF || scanner->token == Y_TOKEN_ERROR;
}

// Applies to tokens scanned from now on. One already peeked keeps the meaning it was given under
// the old scope.
yuint y_scanner_set_scope(YScanner* scanner, yuint scope_id) {
  y_return_val_if_fail(scanner != nullptr, 0);
  yuint old = scanner->priv->scope;
  scanner->priv->scope = scope_id;
  return old;
}

// Creates the scope on first use and replaces the value of an existing symbol.
void y_scanner_scope_add_symbol(YScanner* scanner, yuint scope_id, const ychar* symbol,
                                ypointer value) {
  y_return_if_fail(scanner != nullptr && symbol != nullptr);
  scanner->priv->symbols[scope_id][symbol_key(scanner, symbol)] = value;
}

void y_scanner_scope_remove_symbol(YScanner* scanner, yuint scope_id, const ychar* symbol) {
  y_return_if_fail(scanner != nullptr && symbol != nullptr);
  auto it = scanner->priv->symbols.find(scope_id);
  if (it != scanner->priv->symbols.end()) it->second.erase(symbol_key(scanner, symbol));
}

// Looks in exactly this scope, without falling back to scope 0. A symbol stored with a null value
// looks the same as a missing one.
ypointer y_scanner_scope_lookup_symbol(YScanner* scanner, yuint scope_id, const ychar* symbol) {
  y_return_val_if_fail(scanner != nullptr, nullptr);
  if (!symbol) return nullptr;
  auto it = scanner->priv->symbols.find(scope_id);
  if (it == scanner->priv->symbols.end()) return nullptr;
  auto f = it->second.find(symbol_key(scanner, symbol));
  return f == it->second.end() ? nullptr : f->second;
}

// Unlike the scoped lookup, starts from the current scope and follows scope_0_fallback, as
// scanning does.
ypointer y_scanner_lookup_symbol(YScanner* scanner, const ychar* symbol) {
  y_return_val_if_fail(scanner != nullptr, nullptr);
  if (!symbol) return nullptr;
  ypointer value = nullptr;
  return lookup(scanner, scanner->priv->scope, symbol, &value) ? value : nullptr;
}

void y_scanner_error(YScanner* scanner, const ychar* format, ...) {
  y_return_if_fail(scanner != nullptr && format != nullptr);
  va_list ap;
  va_start(ap, format);
  report(scanner, true, format, ap);
  va_end(ap);
}

void y_scanner_warn(YScanner* scanner, const ychar* format, ...) {
  y_return_if_fail(scanner != nullptr && format != nullptr);
  va_list ap;
  va_start(ap, format);
  report(scanner, false, format, ap);
  va_end(ap);
}

// Builds text such as "unexpected number 5, expected string - message". Passing Y_TOKEN_NONE as
// the expected type leaves out the middle part.
void y_scanner_unexp_token(YScanner* scanner, YTokenType expected_token,
                           const ychar* identifier_spec, const ychar* symbol_spec,
                           const ychar* symbol_name, const ychar* message, yint is_error) {
  y_return_if_fail(scanner != nullptr);
  if (!identifier_spec) identifier_spec = "identifier";
  if (!symbol_spec) symbol_spec = "symbol";
  std::string text = "unexpected " + describe_found(scanner, identifier_spec, symbol_spec);
  if (expected_token != Y_TOKEN_NONE)
    text += ", expected " +
            describe_expected(expected_token, identifier_spec, symbol_spec, symbol_name);
  if (message && *message) text += std::string(" - ") + message;
  // The text may hold percent signs from the input, so it is passed as an argument and not as the
  // format.
  if (is_error)
    y_scanner_error(scanner, "%s", text.c_str());
  else
    y_scanner_warn(scanner, "%s", text.c_str());
}

}  // extern "C"
