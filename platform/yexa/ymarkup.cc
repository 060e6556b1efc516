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

#include "ymarkup-private.h"

#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#define P_(s) y_dgettext(Y_GETTEXT_PACKAGE, s)

namespace {

using yexa::markup::DoctypeFilter;
using yexa::markup::Position;
using yexa::markup::Utf8Scanner;

// The position of an event: known, or a mark (expat's byte index of the
// event) in the input of the running call, counted only when asked for.
// Mostly nobody asks, and counting lines at every tag was a good part of
// the parse.
struct Place {
  Position pos;
  XML_Index mark = -1;
};

// Input that expat is parsing in the current call, where a mark can be
// turned into a position: from the start (or from the last mark counted),
// or back from the end when that is nearer.
struct Span {
  // expat's index of data[0]; past any index when there is no span
  XML_Index base = std::numeric_limits<XML_Index>::max();
  const char* data = nullptr;
  ysize len = 0;
  Position start, end;    // positions at data[0] and data[len]
  bool start_cr = false;  // the byte before data[0] was a CR
  // where counting last stopped, and whether the byte before was a CR
  ysize at_off = 0;
  Position at;
  bool at_cr = false;

  bool covers(XML_Index m) const { return m >= base && m - base <= (XML_Index)len; }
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

}  // namespace

// The scanner and the filter are the library's own (hidden); the context
// that holds them is opaque to callers, so its wider visibility exposes
// nothing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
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
  Place text_pos;
  bool text_delivered = false;  // text is the run last handed over
  bool in_cdata = false;
  std::string cdata;
  Position cdata_pos;

  // Position of the event being reported. For a text run it is where the
  // run's leading blanks end, worked out only when asked for (pos_in_run):
  // mostly the next event comes first.
  Place pos;
  bool pos_in_run = false;
  Span span;       // the input of the running expat call, while positions can be counted in it
  yint64 fed = 0;  // bytes handed to expat so far: its index of the next byte

  // Once the root element has closed with only blanks after it, expat is
  // stopped (epilog): going on, it would only count the lines of the whole
  // input at the end of the call. Markup that still comes goes to a second
  // parser, primed past a root element of its own, which takes xp's place
  // (the stopped one is kept in stopped_xp); its positions are moved by
  // epilog_at, the position of its first byte.
  bool epilog = false;
  bool may_stop = false;  // the bytes expat has now are the last of the call
  XML_Parser stopped_xp = nullptr;
  Position epilog_at;
  YError* error = nullptr;
  bool error_reported = false;
  bool seen_root = false;
  bool in_parse = false;
  bool ended = false;
  Utf8Scanner utf8;
  DoctypeFilter doctype;
};
#pragma GCC diagnostic pop

namespace {

Position skip_leading_space(Position p, const std::string& s);

// expat's line and (0-based) column, moved for the epilog parser: its input
// starts with the four characters of its primer on line 1.
Position expat_to_position(YMarkupParseContext* ctx, XML_Size line, XML_Size column) {
  Position p;
  p.line = (yint)line;
  p.chr = (yint)column + 1;
  if (!ctx->stopped_xp) return p;
  if (p.line == 1) p.chr = ctx->epilog_at.chr + p.chr - 5;
  p.line += ctx->epilog_at.line - 1;
  return p;
}

// Where the current event starts, from expat (which counts the lines from
// where it last counted to there).
Position expat_position(YMarkupParseContext* ctx) {
  return expat_to_position(ctx, XML_GetCurrentLineNumber(ctx->xp),
                           XML_GetCurrentColumnNumber(ctx->xp));
}

Position count_forward(const char* data, ysize len, Position at, bool* prev_cr) {
  Utf8Scanner counter;
  counter.pos = at;
  counter.prev_cr = *prev_cr;
  counter.seen_nonblank = true;  // only for its fast path
  counter.scan(reinterpret_cast<const yuchar*>(data), len);
  *prev_cr = counter.prev_cr;
  return counter.pos;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_line_end(char c) {
  return c == '\n' || c == '\r';
}

ysize count_chars(const char* data, ysize len) {
  ysize n = 0;
  for (ysize i = 0; i < len; i++) n += ((yuchar)data[i] & 0xC0) != 0x80;
  return n;
}

// The position at data[off], counted back from the end of the span: the
// line ends after the start of off's line, and the characters before off on it.
Position count_backward(const Span& span, ysize off) {
  ysize k = off;
  while (k > 0 && !is_line_end(span.data[k - 1])) k--;
  Position p;
  if (k == 0) {  // no line end in the span before off
    p.line = span.start.line;
    p.chr = span.start.chr + (yint)count_chars(span.data, off);
    return p;
  }
  yint ends = 0;
  for (ysize i = k; i < span.len; i++) {
    char c = span.data[i];
    if (c == '\r' || (c == '\n' && span.data[i - 1] != '\r')) ends++;
  }
  p.line = span.end.line - ends;
  p.chr = 1 + (yint)count_chars(span.data + k, off - k);
  return p;
}

Position span_position(Span* span, XML_Index mark) {
  ysize off = (ysize)(mark - span->base);
  if (off < span->at_off) {
    span->at_off = 0;
    span->at = span->start;
    span->at_cr = span->start_cr;
  }
  if (span->len - off < off - span->at_off) return count_backward(*span, off);
  span->at = count_forward(span->data + span->at_off, off - span->at_off, span->at, &span->at_cr);
  span->at_off = off;
  return span->at;
}

// The place of the current event: a mark when the span can count it later,
// else the position from expat now.
Place place_now(YMarkupParseContext* ctx) {
  Place p;
  XML_Index mark = XML_GetCurrentByteIndex(ctx->xp);
  if (ctx->span.covers(mark))
    p.mark = mark;
  else
    p.pos = expat_position(ctx);
  return p;
}

Position place_resolve(YMarkupParseContext* ctx, Place* p) {
  if (p->mark >= 0) {
    p->pos = span_position(&ctx->span, p->mark);
    p->mark = -1;
  }
  return p->pos;
}

void pos_set(YMarkupParseContext* ctx, Place p) {
  ctx->pos = p;
  ctx->pos_in_run = false;
}

void pos_set(YMarkupParseContext* ctx, Position at) {
  Place p;
  p.pos = at;
  pos_set(ctx, p);
}

Position pos_get(YMarkupParseContext* ctx) {
  if (ctx->pos_in_run)
    pos_set(ctx, skip_leading_space(place_resolve(ctx, &ctx->text_pos), ctx->text));
  return place_resolve(ctx, &ctx->pos);
}

// Records err as the error that ends the parse (the first one wins), with
// the position in front when the context asks for it.
void fail_at(YMarkupParseContext* ctx, YError* err, Position at) {
  if (ctx->error) {
    y_error_free(err);
    return;
  }
  pos_set(ctx, at);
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
  if (err) fail_at(ctx, err, pos_get(ctx));
}

bool is_qualified(const ychar* name) {
  return strchr(name, ':') != nullptr;
}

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

// Hands the collected run to the text handler. The run stays until the
// next one starts, for the position; the buffer keeps its capacity.
void flush_text(YMarkupParseContext* ctx) {
  if (ctx->text.empty() || ctx->text_delivered) return;
  ctx->text_delivered = true;
  if (!ctx->error && ctx->parser.text) {
    ctx->pos_in_run = true;
    YError* err = nullptr;
    ctx->parser.text(ctx, ctx->text.data(), ctx->text.size(), ctx->user_data, &err);
    check_handler(ctx, err);
  }
}

// Makes room for a new run.
void text_start(YMarkupParseContext* ctx) {
  // the last run's position, if it is still the one reported, while its bytes are there
  if (ctx->pos_in_run) pos_get(ctx);
  ctx->text.clear();
  ctx->text_delivered = false;
  ctx->text_pos = place_now(ctx);
}

void passthrough(YMarkupParseContext* ctx, const std::string& s, Position at) {
  if (ctx->error || !ctx->parser.passthrough) return;
  pos_set(ctx, at);
  YError* err = nullptr;
  ctx->parser.passthrough(ctx, s.data(), s.size(), ctx->user_data, &err);
  check_handler(ctx, err);
}

YMarkupParseContext* context_of(void* data) {
  return static_cast<YMarkupParseContext*>(data);
}

void on_start(void* data, const XML_Char* name, const XML_Char** atts) {
  YMarkupParseContext* ctx = context_of(data);
  if (ctx->error) return;
  Place at = place_now(ctx);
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
  pos_set(ctx, at);
  YError* err = nullptr;
  ctx->parser.start_element(ctx, name, names.data(), values.data(), ctx->user_data, &err);
  check_handler(ctx, err);
}

// Whether only blanks follow the end tag being reported, in what expat has
// been given. The event's bytes end the tag (none for an empty element's
// end: expat then reports it from the end of the tag).
bool only_blanks_follow(XML_Parser xp) {
  int offset = 0, size = 0;
  const char* buf = XML_GetInputContext(xp, &offset, &size);
  const int count = XML_GetCurrentByteCount(xp);
  if (!buf || count < 0 || offset < 0 || offset > size - count) return false;
  for (const char* p = buf + offset + count; p < buf + size; p++)
    if (!is_blank(*p)) return false;
  return true;
}

void on_end(void* data, const XML_Char* name) {
  YMarkupParseContext* ctx = context_of(data);
  if (ctx->error) return;
  Place at = place_now(ctx);
  flush_text(ctx);
  if (ctx->error) return;
  if (ctx->ignore_depth > 0) {
    ctx->stack.pop();
    ctx->ignore_depth--;
  } else {
    if (ctx->parser.end_element) {
      pos_set(ctx, at);
      YError* err = nullptr;
      ctx->parser.end_element(ctx, name, ctx->user_data, &err);
      check_handler(ctx, err);
    }
    ctx->stack.pop();
  }
  if (ctx->stack.depth() == 0 && !ctx->error && ctx->may_stop && only_blanks_follow(ctx->xp)) {
    ctx->epilog = true;
    XML_StopParser(ctx->xp, XML_FALSE);
  }
}

void on_chars(void* data, const XML_Char* s, int len) {
  YMarkupParseContext* ctx = context_of(data);
  if (ctx->error || ctx->ignore_depth > 0 || len <= 0) return;
  if (ctx->in_cdata && !(ctx->flags & Y_MARKUP_TREAT_CDATA_AS_TEXT)) {
    ctx->cdata.append(s, (size_t)len);
    return;
  }
  if (ctx->text.empty() || ctx->text_delivered) text_start(ctx);
  ctx->text.append(s, (size_t)len);
}

void on_cdata_start(void* data) {
  YMarkupParseContext* ctx = context_of(data);
  if (ctx->error || ctx->ignore_depth > 0) return;
  ctx->in_cdata = true;
  if (ctx->flags & Y_MARKUP_TREAT_CDATA_AS_TEXT) return;
  Position at = expat_position(ctx);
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
  Position at = expat_position(ctx);
  flush_text(ctx);
  passthrough(ctx, std::string("<!--") + text + "-->", at);
}

void on_pi(void* data, const XML_Char* target, const XML_Char* pi_data) {
  YMarkupParseContext* ctx = context_of(data);
  if (ctx->error || ctx->ignore_depth > 0) return;
  Position at = expat_position(ctx);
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
  fail(ctx, Y_MARKUP_ERROR_PARSE, expat_position(ctx), msg.get());
}

void on_skipped_entity(void* data, const XML_Char* name, int) {
  YMarkupParseContext* ctx = context_of(data);
  if (ctx->error) return;
  y::CharPtr msg(y_strdup_printf(P_("Entity '&%s;' is not defined"), name));
  fail(ctx, Y_MARKUP_ERROR_PARSE, expat_position(ctx), msg.get());
}

void on_xml_decl(void* data, const XML_Char*, const XML_Char* encoding, int) {
  YMarkupParseContext* ctx = context_of(data);
  if (ctx->error || !encoding) return;
  if (y_ascii_strcasecmp(encoding, "UTF-8") == 0 || y_ascii_strcasecmp(encoding, "US-ASCII") == 0)
    return;
  y::CharPtr msg(y_strdup_printf(
      P_("Document is declared in the encoding '%s'; only UTF-8 is supported"), encoding));
  fail(ctx, Y_MARKUP_ERROR_BAD_UTF8, expat_position(ctx), msg.get());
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

std::string quoted_or_unknown(const std::string& s) {
  return s.empty() ? "?" : s;
}

// Turns expat's error into ours, in words that say what is wrong.
void fail_from_expat(YMarkupParseContext* ctx) {
  XML_Error code = XML_GetErrorCode(ctx->xp);
  Position at =
      expat_to_position(ctx, XML_GetErrorLineNumber(ctx->xp), XML_GetErrorColumnNumber(ctx->xp));
  std::string msg;
  yint kind = Y_MARKUP_ERROR_PARSE;
  switch (code) {
    case XML_ERROR_TAG_MISMATCH: {
      std::string closed = name_at_error(ctx->xp, 1);
      std::string open =
          ctx->stack.depth() == 0 ? std::string() : ctx->stack.at(ctx->stack.depth() - 1);
      y::CharPtr m(
          y_strdup_printf(P_("Element '%s' was closed, but the currently open element is '%s'"),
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
    ctx->may_stop = n == len;
    XML_Status status = XML_Parse(ctx->xp, data, (int)n, last ? XML_TRUE : XML_FALSE);
    ctx->fed += (yint64)n;
    if (status != XML_STATUS_OK) {
      if (ctx->epilog && !ctx->error) break;  // stopped after the root element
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

// Making an expat parser costs more than parsing a small document (its
// pools, and a random hash salt read from the kernel), and tools parse
// thousands of files in a row. Each thread keeps the parser of the last
// context it freed, reset, for the next one, and one salt for all of them:
// the salt only has to be unknown to the documents' authors. The context
// itself is kept too, for the room its buffers have grown to.
struct SpareParser {
  XML_Parser xp = nullptr;
  unsigned long salt = 0;
  YMarkupParseContext* ctx = nullptr;
  ~SpareParser() {
    if (xp) XML_ParserFree(xp);
    delete ctx;
  }
};

thread_local SpareParser spare_parser;

unsigned long thread_salt() {
  SpareParser& spare = spare_parser;
  if (spare.salt == 0) {
    // Without a salt from the kernel, expat falls back to its own.
    unsigned long salt = 0;
    if (getrandom(&salt, sizeof salt, 0) == (ssize_t)sizeof salt) spare.salt = salt;
  }
  return spare.salt;
}

XML_Parser parser_take() {
  XML_Parser xp = spare_parser.xp;
  spare_parser.xp = nullptr;
  if (!xp) xp = XML_ParserCreate("UTF-8");
  if (!xp) y_error("out of memory creating the XML parser");
  unsigned long salt = thread_salt();
  if (salt != 0) XML_SetHashSalt(xp, salt);
  return xp;
}

void parser_give_back(XML_Parser xp) {
  if (!spare_parser.xp && XML_ParserReset(xp, "UTF-8")) {
    spare_parser.xp = xp;
    return;
  }
  XML_ParserFree(xp);
}

YMarkupParseContext* context_take() {
  YMarkupParseContext* ctx = spare_parser.ctx;
  spare_parser.ctx = nullptr;
  return ctx ? ctx : new YMarkupParseContext();
}

// Buffers that grew past this (a huge text run) are not kept for the next
// context: the room would stay taken for as long as the thread lives.
constexpr ysize kKeptBufferBytes = 64 * 1024;

template <typename Buffer>
void buffer_clear_for_next(Buffer* b) {
  if (b->capacity() * sizeof((*b)[0]) > kKeptBufferBytes)
    *b = Buffer();
  else
    b->clear();
}

// Puts every field back to its first state but keeps the buffers' room.
void context_give_back(YMarkupParseContext* ctx) {
  if (spare_parser.ctx) {
    delete ctx;
    return;
  }
  ElementStack stack = std::move(ctx->stack);
  std::vector<const ychar*> stack_view = std::move(ctx->stack_view);
  std::vector<const ychar*> attr_names = std::move(ctx->attr_names);
  std::vector<const ychar*> attr_values = std::move(ctx->attr_values);
  std::string text = std::move(ctx->text), cdata = std::move(ctx->cdata);
  *ctx = YMarkupParseContext();
  buffer_clear_for_next(&stack.names);
  buffer_clear_for_next(&stack.starts);
  buffer_clear_for_next(&stack_view);
  buffer_clear_for_next(&attr_names);
  buffer_clear_for_next(&attr_values);
  buffer_clear_for_next(&text);
  buffer_clear_for_next(&cdata);
  ctx->stack = std::move(stack);
  ctx->stack_view = std::move(stack_view);
  ctx->attr_names = std::move(attr_names);
  ctx->attr_values = std::move(attr_values);
  ctx->text = std::move(text);
  ctx->cdata = std::move(cdata);
  spare_parser.ctx = ctx;
}

void parser_set_handlers(YMarkupParseContext* ctx, XML_Parser xp) {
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
}

// Input after the root element once expat has stopped: blanks are all a
// document may have there but comments and processing instructions, so
// anything else goes to the epilog parser, which reports (or rejects) it as
// expat would have. at is the position of data[0], after_cr whether the
// byte before it was a CR.
bool epilog_input(YMarkupParseContext* ctx, const char* data, ysize len, Position at,
                  bool after_cr) {
  ysize i = 0;
  while (i < len && is_blank(data[i])) i++;
  if (i == len) return true;
  // The LF of a CR LF: the line it ends is counted in at already.
  if (after_cr && data[0] == '\n') {
    data++;
    len--;
  }
  static const char primer[] = "<r/>";
  XML_Parser xp = parser_take();
  if (XML_Parse(xp, primer, (int)strlen(primer), XML_FALSE) != XML_STATUS_OK)
    y_error("the XML parser refused its primer");
  parser_set_handlers(ctx, xp);
  ctx->stopped_xp = ctx->xp;
  ctx->xp = xp;
  ctx->epilog = false;
  ctx->epilog_at = at;
  return feed(ctx, data, len, false);
}

// Feeds the text of a parse call to expat, with a span over it so that
// events get marks (start: the position of data[0] and whether a CR came
// just before; the scanner has counted up to data[counted]).
bool feed_text(YMarkupParseContext* ctx, const char* data, ysize len, Position start, bool start_cr,
               ysize counted) {
  if (ctx->epilog) return epilog_input(ctx, data, len, start, start_cr);
  if (!ctx->stopped_xp) {
    Span& span = ctx->span;
    span.base = (XML_Index)ctx->fed;
    span.data = data;
    span.len = counted;
    span.start = span.at = start;
    span.start_cr = span.at_cr = start_cr;
    span.at_off = 0;
    span.end = ctx->utf8.pos;
  }
  bool ok = feed(ctx, data, len, false);
  // The span goes with the call: what it marked is counted now.
  place_resolve(ctx, &ctx->pos);
  place_resolve(ctx, &ctx->text_pos);
  ctx->span = Span();
  return ok;
}

}  // namespace

extern "C" {

YMarkupParseContext* y_markup_parse_context_new(const YMarkupParser* parser,
                                                YMarkupParseFlags flags, ypointer user_data,
                                                YDestroyNotify user_data_dnotify) {
  y_return_val_if_fail(parser != nullptr, nullptr);
  XML_Parser xp = parser_take();
  YMarkupParseContext* ctx = context_take();
  ctx->parser = *parser;
  ctx->flags = flags;
  ctx->user_data = user_data;
  ctx->user_data_dnotify = user_data_dnotify;
  ctx->xp = xp;
  parser_set_handlers(ctx, xp);
  return ctx;
}

void y_markup_parse_context_free(YMarkupParseContext* context) {
  if (!context) return;
  y_return_if_fail(!context->in_parse);
  if (context->user_data_dnotify) context->user_data_dnotify(context->user_data);
  parser_give_back(context->xp);
  if (context->stopped_xp) parser_give_back(context->stopped_xp);
  y_error_free(context->error);
  context_give_back(context);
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

  // Where the text starts, for the marks of its events; a character cut by
  // the last call leaves no start to count from (its events ask expat).
  const Position start = context->utf8.pos;
  const bool start_cr = context->utf8.prev_cr;
  const bool whole_chars = context->utf8.n_pending == 0;
  ysize valid = context->utf8.scan(reinterpret_cast<const yuchar*>(text), len);
  std::string prolog;
  ysize filtered = context->doctype.filter(text, valid, &prolog);
  // Mostly the filter gives back the bytes it took (the "<" of the root
  // element): expat then gets them with the rest, in one call.
  const bool unchanged = !context->doctype.refused() && prolog.size() == filtered &&
                         memcmp(prolog.data(), text, filtered) == 0;
  if (unchanged) {
    filtered = 0;
  } else if (!prolog.empty()) {
    feed(context, prolog.data(), prolog.size(), false);
  }
  if (!context->error && context->doctype.refused())
    fail(context, Y_MARKUP_ERROR_PARSE, context->doctype.refused_at(),
         P_("Document has more than one document type declaration"));
  if (!context->error && filtered < valid) {
    if (whole_chars) {
      Position at = start;
      bool at_cr = start_cr;
      if (filtered > 0) at = count_forward(text, filtered, start, &at_cr);
      const ysize whole = valid - context->utf8.n_pending;
      const ysize counted = whole > filtered ? whole - filtered : 0;
      feed_text(context, text + filtered, valid - filtered, at, at_cr, counted);
    } else if (context->epilog) {
      epilog_input(context, text + filtered, valid - filtered, start, start_cr);
    } else {
      feed(context, text + filtered, valid - filtered, false);
    }
  }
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
  if (!context->error && !context->epilog) feed(context, "", 0, true);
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
  Position at = pos_get(context);
  if (line_number) *line_number = at.line;
  if (char_number) *char_number = at.chr;
}

ypointer y_markup_parse_context_get_user_data(YMarkupParseContext* context) {
  y_return_val_if_fail(context != nullptr, nullptr);
  return context->user_data;
}

}  // extern "C"
