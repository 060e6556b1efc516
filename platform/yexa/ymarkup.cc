// Markup parser: the platform's element-handler interface over expat.
//
// expat does the tokenising and well-formedness checks; this layer adds what
// callers rely on: text runs delivered whole, the element stack, ignoring
// qualified names, CDATA handling, UTF-8 checking with our own error codes,
// errors that carry the position, and an end-of-input check.
#define Y_LOG_DOMAIN "Yexa"
#include <yexa.h>

#include <yexa/ycxx.hpp>

#include <expat.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define P_(s) y_dgettext(Y_GETTEXT_PACKAGE, s)

namespace {

struct Position {
  yint line = 1;
  yint chr = 1;
};

// Incremental UTF-8 checker that also counts lines and characters the way
// expat does (CR, LF and CR LF each end one line), so that an invalid byte
// can be reported at its position.
struct Utf8Scanner {
  yuchar pending[4] = {0, 0, 0, 0};
  ysize n_pending = 0;
  Position pos;
  bool prev_cr = false;
  bool seen_nonblank = false;
  yuchar bad_byte = 0;  // first byte of the invalid sequence

  // Length of the valid sequence at s (avail bytes), 0 when the bytes are a
  // valid but incomplete start, -1 when invalid.
  static int sequence_length(const yuchar* s, ysize avail) {
    yuchar c = s[0];
    if (c < 0x80) return 1;
    int len;
    yuchar lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;       // overlong
      if (c == 0xED) hi = 0x9F;       // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;       // overlong
      if (c == 0xF4) hi = 0x8F;       // beyond U+10FFFF
    } else {
      return -1;
    }
    for (int i = 1; i < len; i++) {
      if ((ysize)i >= avail) return 0;
      yuchar b = s[i];
      if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return -1;
    }
    return len;
  }

  void count(yuchar c) {
    if (c == '\n') {
      if (!prev_cr) {
        pos.line++;
        pos.chr = 1;
      }
      prev_cr = false;
      return;
    }
    prev_cr = false;
    if (c == '\r') {
      pos.line++;
      pos.chr = 1;
      prev_cr = true;
      return;
    }
    if (c != ' ' && c != '\t') seen_nonblank = true;
    pos.chr++;
  }

  // 0x80 in each byte of v that is zero, 0 in the others (exact: no borrow
  // runs from one byte into the next).
  static yuint64 zero_bytes(yuint64 v) {
    const yuint64 low7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((v & low7) + low7) | v | low7);
  }

  // Counts the eight bytes at s in one step when they are ASCII without a
  // CR (the common case: text and markup, now and then an LF). False when
  // they need the byte-by-byte path.
  bool count_ascii_word(const yuchar* s) {
    const yuint64 ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    yuint64 w;
    memcpy(&w, s, sizeof w);
    if ((w & highs) != 0 || zero_bytes(w ^ (ones * '\r')) != 0) return false;
    const yuint64 lf = zero_bytes(w ^ (ones * '\n'));
    if (lf == 0) {
      pos.chr += 8;
      prev_cr = false;
      return true;
    }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (prev_cr) return false;  // an LF right after a CR ends no line
    // Byte i of the input is byte i of w counting from the low end.
    const int last_lf = (63 - std::countl_zero(lf)) / 8;
    pos.line += std::popcount(lf);
    pos.chr = 1 + (7 - last_lf);
    return true;
#else
    return false;
#endif
  }

  // Scans len bytes; returns the number of bytes that are valid (or a valid
  // incomplete tail, kept in pending). Returns less than len on an invalid
  // sequence, with pos at that sequence.
  ysize scan(const yuchar* data, ysize len) {
    ysize i = 0;
    if (n_pending > 0) {
      yuchar buf[8];
      ysize n = n_pending;
      memcpy(buf, pending, n);
      while (n < 4 && i + (n - n_pending) < len) {
        buf[n] = data[n - n_pending];
        n++;
      }
      int l = sequence_length(buf, n);
      if (l < 0) {
        bad_byte = buf[0];
        return 0;
      }
      if (l == 0) {  // still incomplete: everything went into pending
        memcpy(pending, buf, n);
        i = n - n_pending;
        n_pending = n;
        return i;
      }
      i = (ysize)l - n_pending;
      n_pending = 0;
      count(buf[0]);
    }
    while (i < len) {
      if (seen_nonblank && len - i >= 8 && count_ascii_word(data + i)) {
        i += 8;
        continue;
      }
      // The slow path for the next word (a sequence may run past it).
      const ysize word_end = len - i >= 8 ? i + 8 : len;
      while (i < word_end) {
        int l = sequence_length(data + i, len - i);
        if (l < 0) {
          bad_byte = data[i];
          return i;
        }
        if (l == 0) {
          n_pending = len - i;
          memcpy(pending, data + i, n_pending);
          return len;
        }
        count(data[i]);
        i += (ysize)l;
      }
    }
    return len;
  }
};

// The names of the open elements, back to back in one buffer (each ended by
// NUL), outermost first: opening and closing an element allocates nothing
// once the buffers have grown to the document's depth.
struct ElementStack {
  std::string names;
  std::vector<ysize> starts;  // offset of each name in names

  ysize depth() const { return starts.size(); }
  const ychar* at(ysize i) const { return names.data() + starts[i]; }
  void push(const ychar* name) {
    starts.push_back(names.size());
    names.append(name);
    names.push_back('\0');
  }
  void pop() {
    if (starts.empty()) return;
    names.resize(starts.back());
    starts.pop_back();
  }
  void clear() {
    names.clear();
    starts.clear();
  }
};

// Takes the document type declaration out of what expat sees. Nothing it
// declares is then known to expat: no entity can be expanded (the five
// predefined ones and character references aside, a reference to any entity
// is "not defined"), and nothing external is ever loaded. Its bytes turn into
// spaces, one per character, line ends kept, so that positions after it stay
// true. Only the prolog goes through here; once the first element starts,
// the rest of the input passes untouched.
class DoctypeFilter {
 public:
  // Appends what expat is to see of the first bytes of data to out and
  // returns how many were taken; the rest passes unchanged.
  ysize filter(const char* data, ysize len, std::string* out) {
    for (ysize i = 0; i < len; ++i) {
      if (state_ == PASS || state_ == REFUSED) return i;
      if (state_ == PROLOG && data[i] == '<') held_at_ = at_;
      if (!step(data[i], out)) return i;  // the byte starts the pass-through
      count(data[i]);
    }
    return len;
  }

  // Where the refused declaration starts.
  Position refused_at() const { return held_at_; }

  // At the end of the input: the bytes held back for a decision, if any.
  void flush(std::string* out) {
    out->append(held_);
    held_.clear();
  }

  bool inside_declaration() const { return state_ >= DECL; }
  // A second declaration was met; nothing more may be parsed.
  bool refused() const { return state_ == REFUSED; }

 private:
  enum State {
    PROLOG,
    LT,
    BANG,
    BANG_DASH,
    KEYWORD,
    COMMENT,
    PI,
    PASS,
    REFUSED,
    // from here on inside the declaration
    DECL,
    DECL_QUOTE,
    SUBSET,
    SUBSET_QUOTE,
    SUBSET_LT,
    SUBSET_BANG,
    SUBSET_BANG_DASH,
    SUBSET_COMMENT,
    SUBSET_PI,
    SUBSET_MARKUP,
    SUBSET_MARKUP_QUOTE,
    AFTER_SUBSET
  };

  void count(char c) {
    if (c == '\n' && prev_cr_) {
      prev_cr_ = false;
      return;
    }
    prev_cr_ = c == '\r';
    if (c == '\n' || c == '\r') {
      at_.line++;
      at_.chr = 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      at_.chr++;
    }
  }

  void blank(char c, std::string* out) {
    if (c == '\n' || c == '\r')
      out->push_back(c);
    else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
      out->push_back(' ');
  }

  void give_back(std::string* out) {
    out->append(held_);
    held_.clear();
  }

  // The end of a comment or processing instruction ("-->", "?>").
  bool ends(char c, char closer) {
    bool done = c == '>' && (closer == '-' ? run_ >= 2 : run_ >= 1);
    run_ = c == closer ? run_ + 1 : 0;
    return done;
  }

  // One byte; false when it is the first byte to pass untouched.
  bool step(char c, std::string* out) {
    static const char kKeyword[] = "DOCTYPE";
    switch (state_) {
      case PROLOG:
        if (c != '<') {
          out->push_back(c);
          return true;
        }
        held_ = "<";
        state_ = LT;
        return true;
      case LT:
        if (c == '!') {
          held_ += c;
          state_ = BANG;
          return true;
        }
        give_back(out);
        if (c != '?') {
          state_ = PASS;  // the first element, or something expat will refuse
          return false;
        }
        out->push_back(c);
        run_ = 0;
        state_ = PI;
        return true;
      case BANG:
        if (c == '-') {
          give_back(out);
          out->push_back(c);
          state_ = BANG_DASH;
          return true;
        }
        if (c == 'D') {
          held_ += c;
          state_ = KEYWORD;
          return true;
        }
        give_back(out);
        state_ = PASS;
        return false;
      case BANG_DASH:
        if (c != '-') {
          state_ = PASS;
          return false;
        }
        out->push_back(c);
        run_ = 0;
        state_ = COMMENT;
        return true;
      case KEYWORD:
        if (c != kKeyword[held_.size() - 2]) {
          give_back(out);
          state_ = PASS;
          return false;
        }
        held_ += c;
        if (held_.size() - 2 == sizeof kKeyword - 1) {
          if (seen_) {
            state_ = REFUSED;  // what it declared could reach expat
            return false;
          }
          out->append(held_.size(), ' ');
          held_.clear();
          seen_ = true;
          state_ = DECL;
        }
        return true;
      case COMMENT:
      case PI:
        out->push_back(c);
        if (ends(c, state_ == COMMENT ? '-' : '?')) state_ = PROLOG;
        return true;
      case PASS:
      case REFUSED:
        return false;
      default:
        blank(c, out);
        declaration_step(c);
        return true;
    }
  }

  void declaration_step(char c) {
    const bool quote = c == '"' || c == '\'';
    switch (state_) {
      case DECL:
        if (quote)
          quote_ = c, state_ = DECL_QUOTE;
        else if (c == '[')
          state_ = SUBSET;
        else if (c == '>')
          state_ = PROLOG;
        break;
      case DECL_QUOTE:
        if (c == quote_) state_ = DECL;
        break;
      case SUBSET:
        if (quote)
          quote_ = c, state_ = SUBSET_QUOTE;
        else if (c == '<')
          state_ = SUBSET_LT;
        else if (c == ']')
          state_ = AFTER_SUBSET;
        break;
      case SUBSET_QUOTE:
        if (c == quote_) state_ = SUBSET;
        break;
      case SUBSET_LT:
        run_ = 0;
        state_ = c == '!' ? SUBSET_BANG : c == '?' ? SUBSET_PI : SUBSET_MARKUP;
        break;
      case SUBSET_BANG:
        state_ = c == '-' ? SUBSET_BANG_DASH : SUBSET_MARKUP;
        break;
      case SUBSET_BANG_DASH:
        run_ = 0;
        state_ = c == '-' ? SUBSET_COMMENT : SUBSET_MARKUP;
        break;
      case SUBSET_COMMENT:
      case SUBSET_PI:
        if (ends(c, state_ == SUBSET_COMMENT ? '-' : '?')) state_ = SUBSET;
        break;
      case SUBSET_MARKUP:
        if (quote)
          quote_ = c, state_ = SUBSET_MARKUP_QUOTE;
        else if (c == '>')
          state_ = SUBSET;
        break;
      case SUBSET_MARKUP_QUOTE:
        if (c == quote_) state_ = SUBSET_MARKUP;
        break;
      case AFTER_SUBSET:
        if (c == '>') state_ = PROLOG;
        break;
      default:
        break;
    }
  }

  State state_ = PROLOG;
  std::string held_;  // bytes whose fate the next ones decide ("<", "<!", "<!DOC"...)
  int run_ = 0;       // closing characters in a row
  char quote_ = 0;
  bool seen_ = false;
  Position at_, held_at_;
  bool prev_cr_ = false;
};

}  // namespace

struct _YMarkupParseContext {
  YMarkupParser parser{};
  YMarkupParseFlags flags = Y_MARKUP_DEFAULT_FLAGS;
  ypointer user_data = nullptr;
  YDestroyNotify user_data_dnotify = nullptr;
  XML_Parser xp = nullptr;

  // Every open element. An ignored element ignores all inside it, so the
  // reported elements are the outer depth() - ignore_depth ones.
  ElementStack stack;
  int ignore_depth = 0;                  // > 0 inside an ignored element
  std::vector<const ychar*> stack_view;  // reported elements, innermost first, NULL-ended
  std::vector<const ychar*> attr_names;  // the reported attributes of the start tag
  std::vector<const ychar*> attr_values;

  ysize reported_depth() const { return stack.depth() - (ysize)ignore_depth; }

  std::string text;  // the text run being collected
  Position text_pos;
  bool in_cdata = false;
  std::string cdata;
  Position cdata_pos;

  Position pos;  // position of the event being reported
  YError* error = nullptr;
  bool error_reported = false;
  bool seen_root = false;
  bool in_parse = false;
  bool ended = false;
  Utf8Scanner utf8;
  DoctypeFilter doctype;
};

namespace {

Position expat_position(XML_Parser xp) {
  Position p;
  p.line = (yint)XML_GetCurrentLineNumber(xp);
  p.chr = (yint)XML_GetCurrentColumnNumber(xp) + 1;
  return p;
}

// Records err as the error that ends the parse (the first one wins), with
// the position in front when the context asks for it.
void fail_at(YMarkupParseContext* ctx, YError* err, Position at) {
  if (ctx->error) {
    y_error_free(err);
    return;
  }
  ctx->pos = at;
  if (ctx->flags & Y_MARKUP_PREFIX_ERROR_POSITION)
    y_prefix_error(&err, P_("Error on line %d char %d: "), at.line, at.chr);
  ctx->error = err;
  if (ctx->in_parse) XML_StopParser(ctx->xp, XML_FALSE);
}

void fail(YMarkupParseContext* ctx, yint code, Position at, const ychar* message) {
  fail_at(ctx, y_error_new_literal(Y_MARKUP_ERROR, code, message), at);
}

// Runs a handler's result: a set error stops the parse.
void check_handler(YMarkupParseContext* ctx, YError* err) {
  if (err) fail_at(ctx, err, ctx->pos);
}

bool is_qualified(const ychar* name) { return strchr(name, ':') != nullptr; }

Position skip_leading_space(Position p, const std::string& s) {
  bool prev_cr = false;
  for (char c : s) {
    if (c == '\n') {
      if (!prev_cr) {
        p.line++;
        p.chr = 1;
      }
      prev_cr = false;
    } else if (c == '\r') {
      p.line++;
      p.chr = 1;
      prev_cr = true;
    } else if (c == ' ' || c == '\t') {
      p.chr++;
      prev_cr = false;
    } else {
      break;
    }
  }
  return p;
}

// Hands the collected run to the text handler. The buffer keeps its
// capacity for the next run.
void flush_text(YMarkupParseContext* ctx) {
  if (ctx->text.empty()) return;
  if (!ctx->error && ctx->parser.text) {
    ctx->pos = skip_leading_space(ctx->text_pos, ctx->text);
    YError* err = nullptr;
    ctx->parser.text(ctx, ctx->text.data(), ctx->text.size(), ctx->user_data, &err);
    check_handler(ctx, err);
  }
  ctx->text.clear();
}

void passthrough(YMarkupParseContext* ctx, const std::string& s, Position at) {
  if (ctx->error || !ctx->parser.passthrough) return;
  ctx->pos = at;
  YError* err = nullptr;
  ctx->parser.passthrough(ctx, s.data(), s.size(), ctx->user_data, &err);
  check_handler(ctx, err);
}

YMarkupParseContext* context_of(void* data) { return static_cast<YMarkupParseContext*>(data); }

void on_start(void* data, const XML_Char* name, const XML_Char** atts) {
  YMarkupParseContext* ctx = context_of(data);
  if (ctx->error) return;
  Position at = expat_position(ctx->xp);
  flush_text(ctx);
  if (ctx->error) return;
  ctx->seen_root = true;
  ctx->stack.push(name);
  const bool ignore_qualified = (ctx->flags & Y_MARKUP_IGNORE_QUALIFIED) != 0;
  if (ctx->ignore_depth > 0 || (ignore_qualified && is_qualified(name))) {
    ctx->ignore_depth++;
    return;
  }
  if (!ctx->parser.start_element) return;
  std::vector<const ychar*>& names = ctx->attr_names;
  std::vector<const ychar*>& values = ctx->attr_values;
  names.clear();
  values.clear();
  for (const XML_Char** a = atts; a[0]; a += 2) {
    if (ignore_qualified && is_qualified(a[0])) continue;
    names.push_back(a[0]);
    values.push_back(a[1]);
  }
  names.push_back(nullptr);
  values.push_back(nullptr);
  ctx->pos = at;
  YError* err = nullptr;
  ctx->parser.start_element(ctx, name, names.data(), values.data(), ctx->user_data, &err);
  check_handler(ctx, err);
}

void on_end(void* data, const XML_Char* name) {
  YMarkupParseContext* ctx = context_of(data);
  if (ctx->error) return;
  Position at = expat_position(ctx->xp);
  flush_text(ctx);
  if (ctx->error) return;
  if (ctx->ignore_depth > 0) {
    ctx->stack.pop();
    ctx->ignore_depth--;
    return;
  }
  if (ctx->parser.end_element) {
    ctx->pos = at;
    YError* err = nullptr;
    ctx->parser.end_element(ctx, name, ctx->user_data, &err);
    check_handler(ctx, err);
  }
  ctx->stack.pop();
}

void on_chars(void* data, const XML_Char* s, int len) {
  YMarkupParseContext* ctx = context_of(data);
  if (ctx->error || ctx->ignore_depth > 0 || len <= 0) return;
  if (ctx->in_cdata && !(ctx->flags & Y_MARKUP_TREAT_CDATA_AS_TEXT)) {
    ctx->cdata.append(s, (size_t)len);
    return;
  }
  if (ctx->text.empty()) ctx->text_pos = expat_position(ctx->xp);
  ctx->text.append(s, (size_t)len);
}

void on_cdata_start(void* data) {
  YMarkupParseContext* ctx = context_of(data);
  if (ctx->error || ctx->ignore_depth > 0) return;
  ctx->in_cdata = true;
  if (ctx->flags & Y_MARKUP_TREAT_CDATA_AS_TEXT) return;
  Position at = expat_position(ctx->xp);
  flush_text(ctx);
  ctx->cdata.clear();
  ctx->cdata_pos = at;
}

void on_cdata_end(void* data) {
  YMarkupParseContext* ctx = context_of(data);
  if (ctx->error || ctx->ignore_depth > 0) return;
  ctx->in_cdata = false;
  if (ctx->flags & Y_MARKUP_TREAT_CDATA_AS_TEXT) return;
  std::string s = "<![CDATA[" + ctx->cdata + "]]>";
  ctx->cdata.clear();
  passthrough(ctx, s, ctx->cdata_pos);
}

void on_comment(void* data, const XML_Char* text) {
  YMarkupParseContext* ctx = context_of(data);
  if (ctx->error || ctx->ignore_depth > 0) return;
  Position at = expat_position(ctx->xp);
  flush_text(ctx);
  passthrough(ctx, std::string("<!--") + text + "-->", at);
}

void on_pi(void* data, const XML_Char* target, const XML_Char* pi_data) {
  YMarkupParseContext* ctx = context_of(data);
  if (ctx->error || ctx->ignore_depth > 0) return;
  Position at = expat_position(ctx->xp);
  flush_text(ctx);
  std::string s = std::string("<?") + target;
  if (pi_data && *pi_data) s += std::string(" ") + pi_data;
  s += "?>";
  passthrough(ctx, s, at);
}

// Entities beyond the predefined ones are refused: declaring them is the
// door to expansion bombs and external files, and documents we read never
// need them.
void on_entity_decl(void* data, const XML_Char* name, int, const XML_Char*, int, const XML_Char*,
                    const XML_Char*, const XML_Char*, const XML_Char*) {
  YMarkupParseContext* ctx = context_of(data);
  if (ctx->error) return;
  y::CharPtr msg(y_strdup_printf(P_("Entity '%s' is declared in the document; entity declarations "
                                    "are not supported"),
                                 name));
  fail(ctx, Y_MARKUP_ERROR_PARSE, expat_position(ctx->xp), msg.get());
}

void on_skipped_entity(void* data, const XML_Char* name, int) {
  YMarkupParseContext* ctx = context_of(data);
  if (ctx->error) return;
  y::CharPtr msg(y_strdup_printf(P_("Entity '&%s;' is not defined"), name));
  fail(ctx, Y_MARKUP_ERROR_PARSE, expat_position(ctx->xp), msg.get());
}

void on_xml_decl(void* data, const XML_Char*, const XML_Char* encoding, int) {
  YMarkupParseContext* ctx = context_of(data);
  if (ctx->error || !encoding) return;
  if (y_ascii_strcasecmp(encoding, "UTF-8") == 0 || y_ascii_strcasecmp(encoding, "US-ASCII") == 0)
    return;
  y::CharPtr msg(y_strdup_printf(
      P_("Document is declared in the encoding '%s'; only UTF-8 is supported"), encoding));
  fail(ctx, Y_MARKUP_ERROR_BAD_UTF8, expat_position(ctx->xp), msg.get());
}

bool is_name_char(char c) {
  return c != '\0' && c != '>' && c != '/' && c != '=' && c != '<' && c != ';' &&
         !y_ascii_isspace(c);
}

// The name that starts at the current error position (expat keeps the bytes
// around the position), or "" when there is none.
std::string name_at_error(XML_Parser xp, int skip_prefix) {
  int offset = 0, size = 0;
  const char* buf = XML_GetInputContext(xp, &offset, &size);
  if (!buf || offset < 0 || offset > size) return std::string();
  int i = offset;
  // step over the markup characters in front of the name ("</", "<", "&")
  while (skip_prefix > 0 && i < size && (buf[i] == '<' || buf[i] == '/' || buf[i] == '&')) i++;
  int start = i;
  while (i < size && i - start < 256 && is_name_char(buf[i])) i++;
  return std::string(buf + start, (size_t)(i - start));
}

// The entity named at the error position: there in text, somewhere in the
// start tag when the reference is in an attribute value (expat then points
// at the tag).
std::string entity_at_error(XML_Parser xp) {
  int offset = 0, size = 0;
  const char* buf = XML_GetInputContext(xp, &offset, &size);
  if (!buf || offset < 0 || offset > size) return std::string();
  int i = offset;
  while (i < size && buf[i] != '&' && (i == offset || buf[i] != '>')) i++;
  if (i >= size || buf[i] != '&') return std::string();
  int start = ++i;
  while (i < size && i - start < 256 && is_name_char(buf[i])) i++;
  return std::string(buf + start, (size_t)(i - start));
}

char byte_at_error(XML_Parser xp, int delta) {
  int offset = 0, size = 0;
  const char* buf = XML_GetInputContext(xp, &offset, &size);
  if (!buf) return '\0';
  long i = (long)offset + delta;
  if (i < 0 || i >= size) return '\0';
  return buf[i];
}

std::string quoted_or_unknown(const std::string& s) { return s.empty() ? "?" : s; }

// Turns expat's error into ours, in words that say what is wrong.
void fail_from_expat(YMarkupParseContext* ctx) {
  XML_Error code = XML_GetErrorCode(ctx->xp);
  Position at;
  at.line = (yint)XML_GetErrorLineNumber(ctx->xp);
  at.chr = (yint)XML_GetErrorColumnNumber(ctx->xp) + 1;
  std::string msg;
  yint kind = Y_MARKUP_ERROR_PARSE;
  switch (code) {
    case XML_ERROR_TAG_MISMATCH: {
      std::string closed = name_at_error(ctx->xp, 1);
      std::string open = ctx->stack.depth() == 0 ? std::string() : ctx->stack.at(ctx->stack.depth() - 1);
      y::CharPtr m(y_strdup_printf(P_("Element '%s' was closed, but the currently open element is '%s'"),
                                   quoted_or_unknown(closed).c_str(), quoted_or_unknown(open).c_str()));
      msg = m.get();
      break;
    }
    case XML_ERROR_JUNK_AFTER_DOC_ELEMENT:
    case XML_ERROR_SYNTAX:
    case XML_ERROR_INVALID_TOKEN: {
      char c = byte_at_error(ctx->xp, 0), prev = byte_at_error(ctx->xp, -1);
      bool after_root = ctx->seen_root && ctx->stack.depth() == 0;
      if (after_root && (c == '/' && prev == '<')) {
        std::string closed = name_at_error(ctx->xp, 1);
        if (closed.empty()) {
          msg = P_("An element was closed, no element is currently open");
        } else {
          y::CharPtr m(y_strdup_printf(P_("Element '%s' was closed, no element is currently open"),
                                       closed.c_str()));
          msg = m.get();
        }
      } else if (after_root && (c == '<' || prev == '<')) {
        msg = P_("Document has more than one top-level element");
      } else if (after_root) {
        msg = P_("Text is not allowed after the end of the top-level element");
      } else if (!ctx->seen_root && c != '<' && prev != '<') {
        msg = P_("Document must begin with an element (e.g. <book>)");
      } else if (code == XML_ERROR_INVALID_TOKEN) {
        msg = P_("Document is not well-formed: invalid character or markup");
      } else {
        msg = P_("Syntax error in markup");
      }
      break;
    }
    case XML_ERROR_UNDEFINED_ENTITY: {
      y::CharPtr m(y_strdup_printf(P_("Entity '&%s;' is not defined"),
                                   quoted_or_unknown(entity_at_error(ctx->xp)).c_str()));
      msg = m.get();
      break;
    }
    case XML_ERROR_DUPLICATE_ATTRIBUTE:
      msg = P_("An attribute was given twice in one element");
      break;
    case XML_ERROR_BAD_CHAR_REF:
      msg = P_("Character reference does not denote a permitted character");
      break;
    case XML_ERROR_MISPLACED_XML_PI:
      msg = P_("The XML declaration is only allowed at the very start of the document");
      break;
    case XML_ERROR_UNCLOSED_TOKEN:
      msg = P_("Document ended unexpectedly inside markup");
      break;
    case XML_ERROR_UNCLOSED_CDATA_SECTION:
      msg = P_("Document ended unexpectedly inside a CDATA section");
      break;
    case XML_ERROR_PARTIAL_CHAR:
      kind = Y_MARKUP_ERROR_BAD_UTF8;
      msg = P_("Document ended in the middle of a UTF-8 character");
      break;
    case XML_ERROR_INCORRECT_ENCODING:
    case XML_ERROR_UNKNOWN_ENCODING:
      kind = Y_MARKUP_ERROR_BAD_UTF8;
      msg = P_("Document is not UTF-8 encoded");
      break;
    case XML_ERROR_NO_ELEMENTS:
      if (ctx->stack.depth() > 0) {
        y::CharPtr m(y_strdup_printf(P_("Document ended unexpectedly with elements still open; "
                                        "'%s' was the last element opened"),
                                     ctx->stack.at(ctx->stack.depth() - 1)));
        msg = m.get();
      } else {
        msg = P_("Document must begin with an element (e.g. <book>)");
      }
      break;
    default: {
      const XML_LChar* s = XML_ErrorString(code);
      msg = s ? s : "markup error";
      if (!msg.empty()) msg[0] = y_ascii_toupper(msg[0]);
      break;
    }
  }
  fail(ctx, kind, at, msg.c_str());
}

bool finish_call(YMarkupParseContext* ctx, YError** error) {
  if (!ctx->error) return true;
  if (!ctx->error_reported) {
    ctx->error_reported = true;
    if (ctx->parser.error) ctx->parser.error(ctx, ctx->error, ctx->user_data);
  }
  if (error) y_propagate_error(error, y_error_copy(ctx->error));
  return false;
}

// Feeds bytes to expat; false when the parse has stopped.
bool feed(YMarkupParseContext* ctx, const char* data, ysize len, bool final) {
  ctx->in_parse = true;
  // expat takes an int length: feed huge inputs in slices.
  const ysize slice = 1u << 30;
  bool ok = true;
  do {
    ysize n = len > slice ? slice : len;
    bool last = final && n == len;
    if (XML_Parse(ctx->xp, data, (int)n, last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      if (!ctx->error) fail_from_expat(ctx);
      ok = false;
      break;
    }
    data += n;
    len -= n;
  } while (len > 0);
  ctx->in_parse = false;
  return ok && !ctx->error;
}

}  // namespace

extern "C" {

YMarkupParseContext* y_markup_parse_context_new(const YMarkupParser* parser, YMarkupParseFlags flags,
                                                ypointer user_data, YDestroyNotify user_data_dnotify) {
  y_return_val_if_fail(parser != nullptr, nullptr);
  XML_Parser xp = XML_ParserCreate("UTF-8");
  if (!xp) y_error("out of memory creating the XML parser");
  auto* ctx = new YMarkupParseContext();
  ctx->parser = *parser;
  ctx->flags = flags;
  ctx->user_data = user_data;
  ctx->user_data_dnotify = user_data_dnotify;
  ctx->xp = xp;
  XML_SetUserData(xp, ctx);
  XML_SetElementHandler(xp, on_start, on_end);
  XML_SetCharacterDataHandler(xp, on_chars);
  XML_SetCdataSectionHandler(xp, on_cdata_start, on_cdata_end);
  XML_SetCommentHandler(xp, on_comment);
  XML_SetProcessingInstructionHandler(xp, on_pi);
  XML_SetEntityDeclHandler(xp, on_entity_decl);
  XML_SetSkippedEntityHandler(xp, on_skipped_entity);
  XML_SetXmlDeclHandler(xp, on_xml_decl);
  XML_SetParamEntityParsing(xp, XML_PARAM_ENTITY_PARSING_NEVER);
  return ctx;
}

void y_markup_parse_context_free(YMarkupParseContext* context) {
  if (!context) return;
  y_return_if_fail(!context->in_parse);
  if (context->user_data_dnotify) context->user_data_dnotify(context->user_data);
  XML_ParserFree(context->xp);
  y_error_free(context->error);
  delete context;
}

yboolean y_markup_parse_context_parse(YMarkupParseContext* context, const ychar* text,
                                      yssize text_len, YError** error) {
  y_return_val_if_fail(context != nullptr, FALSE);
  y_return_val_if_fail(text != nullptr || text_len == 0, FALSE);
  y_return_val_if_fail(!context->in_parse, FALSE);
  y_return_val_if_fail(!context->ended, FALSE);
  if (context->error) return finish_call(context, error);
  ysize len = text_len < 0 ? strlen(text) : (ysize)text_len;
  if (len == 0) return TRUE;

  ysize valid = context->utf8.scan(reinterpret_cast<const yuchar*>(text), len);
  std::string prolog;
  ysize filtered = context->doctype.filter(text, valid, &prolog);
  if (!prolog.empty()) feed(context, prolog.data(), prolog.size(), false);
  if (!context->error && context->doctype.refused())
    fail(context, Y_MARKUP_ERROR_PARSE, context->doctype.refused_at(),
         P_("Document has more than one document type declaration"));
  if (!context->error && filtered < valid) feed(context, text + filtered, valid - filtered, false);
  if (!context->error && valid < len) {
    y::CharPtr msg(y_strdup_printf(P_("Invalid UTF-8 encoded text in the document (byte 0x%02x)"),
                                   (unsigned)context->utf8.bad_byte));
    fail(context, Y_MARKUP_ERROR_BAD_UTF8, context->utf8.pos, msg.get());
  }
  return finish_call(context, error);
}

yboolean y_markup_parse_context_end_parse(YMarkupParseContext* context, YError** error) {
  y_return_val_if_fail(context != nullptr, FALSE);
  y_return_val_if_fail(!context->in_parse, FALSE);
  y_return_val_if_fail(!context->ended, FALSE);
  if (context->error) return finish_call(context, error);
  if (!context->utf8.seen_nonblank && context->utf8.n_pending == 0) {
    fail(context, Y_MARKUP_ERROR_EMPTY, context->utf8.pos,
         P_("Document was empty or contained only whitespace"));
    return finish_call(context, error);
  }
  if (context->utf8.n_pending > 0) {
    fail(context, Y_MARKUP_ERROR_BAD_UTF8, context->utf8.pos,
         P_("Document ended in the middle of a UTF-8 character"));
    return finish_call(context, error);
  }
  if (context->doctype.inside_declaration()) {
    fail(context, Y_MARKUP_ERROR_PARSE, context->utf8.pos,
         P_("Document ended unexpectedly inside the document type declaration"));
    return finish_call(context, error);
  }
  std::string held;
  context->doctype.flush(&held);
  if (!held.empty()) feed(context, held.data(), held.size(), false);
  if (!context->error) feed(context, "", 0, true);
  if (!context->error) {
    context->ended = true;
    context->stack.clear();
    context->ignore_depth = 0;
  }
  return finish_call(context, error);
}

const ychar* y_markup_parse_context_get_element(YMarkupParseContext* context) {
  y_return_val_if_fail(context != nullptr, nullptr);
  ysize n = context->reported_depth();
  return n == 0 ? nullptr : context->stack.at(n - 1);
}

const ychar* const* y_markup_parse_context_get_element_stack(YMarkupParseContext* context) {
  y_return_val_if_fail(context != nullptr, nullptr);
  context->stack_view.clear();
  for (ysize i = context->reported_depth(); i > 0; i--)
    context->stack_view.push_back(context->stack.at(i - 1));
  context->stack_view.push_back(nullptr);
  return context->stack_view.data();
}

void y_markup_parse_context_get_position(YMarkupParseContext* context, yint* line_number,
                                         yint* char_number) {
  y_return_if_fail(context != nullptr);
  if (line_number) *line_number = context->pos.line;
  if (char_number) *char_number = context->pos.chr;
}

ypointer y_markup_parse_context_get_user_data(YMarkupParseContext* context) {
  y_return_val_if_fail(context != nullptr, nullptr);
  return context->user_data;
}

}  // extern "C"

// ---- attribute collection ----

namespace {

struct Wanted {
  YMarkupCollectType type;  // without the OPTIONAL bit
  bool optional;
  const ychar* name;
  ypointer target;
  int found;     // index into the attribute list, -1 until seen
  yint boolean;  // the parsed value of a boolean or tristate
};

// The wanted attributes of one call: on the stack for the usual few, on the
// heap past that. Entries past size() are never read, so the inline ones
// start uninitialised.
class WantedList {
 public:
  void push_back(const Wanted& w) {
    if (size_ < kInline) {
      inline_[size_++] = w;
      return;
    }
    if (size_ == kInline) heap_.assign(inline_, inline_ + kInline);
    heap_.push_back(w);
    size_++;
  }
  ysize size() const { return size_; }
  Wanted* begin() { return size_ <= kInline ? inline_ : heap_.data(); }
  Wanted* end() { return begin() + size_; }
  Wanted& operator[](ysize i) { return begin()[i]; }

 private:
  static constexpr ysize kInline = 16;
  Wanted inline_[kInline];
  std::vector<Wanted> heap_;
  ysize size_ = 0;
};

bool parse_boolean(const ychar* s, yboolean* out) {
  static const char* const yes[] = {"true", "t", "yes", "y", "1"};
  static const char* const no[] = {"false", "f", "no", "n", "0"};
  for (const char* w : yes)
    if (y_ascii_strcasecmp(s, w) == 0) return *out = TRUE, true;
  for (const char* w : no)
    if (y_ascii_strcasecmp(s, w) == 0) return *out = FALSE, true;
  return false;
}

}  // namespace

extern "C" yboolean y_markup_collect_attributes(const ychar* element_name,
                                                const ychar** attribute_names,
                                                const ychar** attribute_values, YError** error,
                                                YMarkupCollectType first_type,
                                                const ychar* first_attr, ...) {
  y_return_val_if_fail(element_name != nullptr, FALSE);
  y_return_val_if_fail(attribute_names != nullptr && attribute_values != nullptr, FALSE);

  WantedList wanted;
  va_list ap;
  va_start(ap, first_attr);
  YMarkupCollectType type = first_type;
  const ychar* name = first_attr;
  bool bad_call = false;
  while (type != Y_MARKUP_COLLECT_INVALID) {
    auto base = (YMarkupCollectType)(type & ~Y_MARKUP_COLLECT_OPTIONAL);
    if (!name || base < Y_MARKUP_COLLECT_STRING || base > Y_MARKUP_COLLECT_TRISTATE) {
      bad_call = true;
      break;
    }
    Wanted w{base, (type & Y_MARKUP_COLLECT_OPTIONAL) != 0, name, va_arg(ap, ypointer), -1, 0};
    // A tristate is absent by nature: it is always optional.
    if (base == Y_MARKUP_COLLECT_TRISTATE) w.optional = true;
    wanted.push_back(w);
    type = (YMarkupCollectType)va_arg(ap, int);
    if (type != Y_MARKUP_COLLECT_INVALID) name = va_arg(ap, const ychar*);
  }
  va_end(ap);
  y_return_val_if_fail(!bad_call, FALSE);

  auto set_err = [&](yint code, const ychar* fmt, auto... args) {
    y_set_error(error, Y_MARKUP_ERROR, code, fmt, args...);
    return FALSE;
  };

  for (int i = 0; attribute_names[i]; i++) {
    // The last entry of a name wins, as the caller's later variable would.
    Wanted* w = nullptr;
    for (Wanted* c = wanted.end(); c != wanted.begin();) {
      if (strcmp((--c)->name, attribute_names[i]) == 0) {
        w = c;
        break;
      }
    }
    if (!w)
      return set_err(Y_MARKUP_ERROR_UNKNOWN_ATTRIBUTE, P_("Attribute '%s' is not valid for element '%s'"),
                     attribute_names[i], element_name);
    if (w->found >= 0)
      return set_err(Y_MARKUP_ERROR_INVALID_CONTENT,
                     P_("Attribute '%s' is given more than once in element '%s'"), attribute_names[i],
                     element_name);
    w->found = i;
  }

  for (Wanted& w : wanted) {
    if (w.found < 0) {
      if (!w.optional)
        return set_err(Y_MARKUP_ERROR_MISSING_ATTRIBUTE,
                       P_("Element '%s' requires the attribute '%s'"), element_name, w.name);
      w.boolean = w.type == Y_MARKUP_COLLECT_TRISTATE ? -1 : FALSE;
      continue;
    }
    if (w.type == Y_MARKUP_COLLECT_BOOLEAN || w.type == Y_MARKUP_COLLECT_TRISTATE) {
      yboolean b = FALSE;
      const ychar* v = attribute_values[w.found] ? attribute_values[w.found] : "";
      if (!parse_boolean(v, &b))
        return set_err(Y_MARKUP_ERROR_INVALID_CONTENT,
                       P_("Element '%s', attribute '%s': value '%s' is not a boolean (use true or "
                          "false)"),
                       element_name, w.name, v);
      w.boolean = b ? 1 : 0;
    }
  }

  // Everything checked: only now touch the caller's variables.
  for (Wanted& w : wanted) {
    if (!w.target) continue;
    const ychar* v = w.found >= 0 ? attribute_values[w.found] : nullptr;
    switch (w.type) {
      case Y_MARKUP_COLLECT_STRING:
        *static_cast<const ychar**>(w.target) = v;
        break;
      case Y_MARKUP_COLLECT_STRDUP:
        *static_cast<ychar**>(w.target) = y_strdup(v);
        break;
      case Y_MARKUP_COLLECT_BOOLEAN:
        *static_cast<yboolean*>(w.target) = w.boolean ? TRUE : FALSE;
        break;
      case Y_MARKUP_COLLECT_TRISTATE:
        *static_cast<yint*>(w.target) = w.boolean;
        break;
      default:
        break;
    }
  }
  return TRUE;
}

// ---- escaping ----

namespace {

void append_escaped(std::string& out, const ychar* text, ysize len) {
  const auto* s = reinterpret_cast<const yuchar*>(text);
  for (ysize i = 0; i < len; i++) {
    yuchar c = s[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default:
        if ((c >= 0x01 && c <= 0x08) || c == 0x0b || c == 0x0c || (c >= 0x0e && c <= 0x1f) ||
            c == 0x7f) {
          char buf[16];
          snprintf(buf, sizeof buf, "&#x%x;", (unsigned)c);
          out += buf;
        } else if (c == 0xC2 && i + 1 < len && s[i + 1] >= 0x80 && s[i + 1] <= 0x9F) {
          // C1 control characters are discouraged in XML: write them as references.
          char buf[16];
          snprintf(buf, sizeof buf, "&#x%x;", (unsigned)s[i + 1]);
          out += buf;
          i++;
        } else {
          out += (char)c;
        }
    }
  }
}

// One conversion of a printf format: its text and what
// kind of argument it consumes.
enum class ArgKind { None, Int, Long, LongLong, Size, Intmax, Ptrdiff, Double, LongDouble, String, Pointer, Char };

}  // namespace

extern "C" ychar* y_markup_escape_text(const ychar* text, yssize length) {
  y_return_val_if_fail(text != nullptr || length == 0, nullptr);
  ysize len = length < 0 ? strlen(text) : (ysize)length;
  std::string out;
  out.reserve(len);
  append_escaped(out, text, len);
  return y_strndup(out.data(), out.size());
}

extern "C" ychar* y_markup_vprintf_escaped(const ychar* format, va_list args) {
  y_return_val_if_fail(format != nullptr, nullptr);
  std::string out;
  va_list ap;
  va_copy(ap, args);
  const char* p = format;
  bool ok = true;
  while (*p && ok) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      p += 2;
      continue;
    }
    // Collect one conversion: %[flags][width][.precision][length]conv
    std::string conversion = "%";
    const char* q = p + 1;
    int stars[2] = {0, 0};
    int n_stars = 0;
    while (*q && strchr("-+ #0'", *q)) conversion += *q++;
    if (*q == '*') {
      stars[n_stars++] = va_arg(ap, int);
      conversion += *q++;
    } else {
      while (y_ascii_isdigit(*q)) conversion += *q++;
    }
    if (*q == '.') {
      conversion += *q++;
      if (*q == '*') {
        stars[n_stars++] = va_arg(ap, int);
        conversion += *q++;
      } else {
        while (y_ascii_isdigit(*q)) conversion += *q++;
      }
    }
    ArgKind kind = ArgKind::Int;
    if (q[0] == 'h' && q[1] == 'h') { conversion += "hh"; q += 2; }
    else if (q[0] == 'h') { conversion += 'h'; q++; }
    else if (q[0] == 'l' && q[1] == 'l') { conversion += "ll"; q += 2; kind = ArgKind::LongLong; }
    else if (q[0] == 'l') { conversion += 'l'; q++; kind = ArgKind::Long; }
    else if (q[0] == 'q') { conversion += "ll"; q++; kind = ArgKind::LongLong; }
    else if (q[0] == 'L') { conversion += 'L'; q++; kind = ArgKind::LongDouble; }
    else if (q[0] == 'z') { conversion += 'z'; q++; kind = ArgKind::Size; }
    else if (q[0] == 'j') { conversion += 'j'; q++; kind = ArgKind::Intmax; }
    else if (q[0] == 't') { conversion += 't'; q++; kind = ArgKind::Ptrdiff; }
    char conv = *q;
    if (!conv) {
      ok = false;
      break;
    }
    conversion += conv;
    q++;
    switch (conv) {
      case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
        break;
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        if (kind != ArgKind::LongDouble) kind = ArgKind::Double;
        break;
      // Wide strings and characters (%ls, %lc) are not supported.
      case 's': ok = kind == ArgKind::Int; kind = ArgKind::String; break;
      case 'c': ok = kind == ArgKind::Int; kind = ArgKind::Char; break;
      case 'p': kind = ArgKind::Pointer; break;
      default: ok = false; break;  // %n and unknown conversions are refused
    }
    if (!ok) break;
    std::string piece;
    auto format_one = [&](auto value) {
      int n;
      if (n_stars == 2) n = snprintf(nullptr, 0, conversion.c_str(), stars[0], stars[1], value);
      else if (n_stars == 1) n = snprintf(nullptr, 0, conversion.c_str(), stars[0], value);
      else n = snprintf(nullptr, 0, conversion.c_str(), value);
      if (n < 0) {
        ok = false;
        return;
      }
      piece.resize((size_t)n + 1);
      if (n_stars == 2) snprintf(piece.data(), piece.size(), conversion.c_str(), stars[0], stars[1], value);
      else if (n_stars == 1) snprintf(piece.data(), piece.size(), conversion.c_str(), stars[0], value);
      else snprintf(piece.data(), piece.size(), conversion.c_str(), value);
      piece.resize((size_t)n);
    };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    switch (kind) {
      case ArgKind::Int: format_one(va_arg(ap, int)); break;
      case ArgKind::Long: format_one(va_arg(ap, long)); break;
      case ArgKind::LongLong: format_one(va_arg(ap, long long)); break;
      case ArgKind::Size: format_one(va_arg(ap, size_t)); break;
      case ArgKind::Intmax: format_one(va_arg(ap, intmax_t)); break;
      case ArgKind::Ptrdiff: format_one(va_arg(ap, ptrdiff_t)); break;
      case ArgKind::Double: format_one(va_arg(ap, double)); break;
      case ArgKind::LongDouble: format_one(va_arg(ap, long double)); break;
      case ArgKind::Pointer: format_one(va_arg(ap, void*)); break;
      case ArgKind::Char: format_one(va_arg(ap, int)); break;
      case ArgKind::String: {
        const char* s = va_arg(ap, const char*);
        format_one(s ? s : "(null)");
        break;
      }
      case ArgKind::None: break;
    }
#pragma GCC diagnostic pop
    if (kind == ArgKind::String || kind == ArgKind::Char)
      append_escaped(out, piece.data(), piece.size());
    else
      out += piece;
    p = q;
  }
  va_end(ap);
  y_return_val_if_fail(ok, nullptr);
  return y_strndup(out.data(), out.size());
}

extern "C" ychar* y_markup_printf_escaped(const ychar* format, ...) {
  va_list ap;
  va_start(ap, format);
  ychar* s = y_markup_vprintf_escaped(format, ap);
  va_end(ap);
  return s;
}
