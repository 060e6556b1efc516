// Markup parser on arbitrary bytes: the first byte picks the flags and the
// split point, the rest is the document. It is parsed whole and in two
// pieces; both must report the same events and the same outcome.
#include <cstdint>
#include <cstring>
#include <string>

#include <yexa/ycxx.hpp>

namespace {

void on_start(YMarkupParseContext* ctx, const char* name, const char** names, const char** values,
              void* ud, YError** error) {
  std::string* events = static_cast<std::string*>(ud);
  *events += "<" + std::string(name);
  for (int i = 0; names[i]; i++) *events += " " + std::string(names[i]) + "=" + values[i];
  *events += ">";
  const char* const* stack = y_markup_parse_context_get_element_stack(ctx);
  if (!stack[0] || strcmp(stack[0], name) != 0) __builtin_trap();
  const char* a = nullptr;
  yboolean b = FALSE;
  // Collecting may fail; either way it must not touch memory it does not own.
  y_markup_collect_attributes(
      name, names, values, nullptr,
      (YMarkupCollectType)(Y_MARKUP_COLLECT_STRING | Y_MARKUP_COLLECT_OPTIONAL), "a", &a,
      (YMarkupCollectType)(Y_MARKUP_COLLECT_BOOLEAN | Y_MARKUP_COLLECT_OPTIONAL), "b", &b,
      Y_MARKUP_COLLECT_INVALID);
  if (strcmp(name, "stop") == 0)
    y_set_error(error, Y_MARKUP_ERROR, Y_MARKUP_ERROR_UNKNOWN_ELEMENT, "stop");
}

void on_end(YMarkupParseContext* ctx, const char* name, void* ud, YError**) {
  *static_cast<std::string*>(ud) += "</" + std::string(name) + ">";
  const char* cur = y_markup_parse_context_get_element(ctx);
  if (!cur || strcmp(cur, name) != 0) __builtin_trap();
}

void on_text(YMarkupParseContext* ctx, const char* text, size_t len, void* ud, YError**) {
  *static_cast<std::string*>(ud) += "[" + std::string(text, len) + "]";
  y_free(y_markup_escape_text(text, (yssize)len));
  yint line = 0, chr = 0;
  y_markup_parse_context_get_position(ctx, &line, &chr);
  if (line < 1 || chr < 1) __builtin_trap();
}

const YMarkupParser kParser = {on_start, on_end, on_text, nullptr, nullptr};

// Parses doc in pieces cut at split (len: whole); returns whether it
// succeeded, with the events seen.
bool run(const char* doc, size_t len, size_t split, int flags, std::string& events) {
  YMarkupParseContext* ctx =
      y_markup_parse_context_new(&kParser, (YMarkupParseFlags)flags, &events, nullptr);
  YError* err = nullptr;
  bool ok = y_markup_parse_context_parse(ctx, doc, (yssize)split, &err) &&
            y_markup_parse_context_parse(ctx, doc + split, (yssize)(len - split), &err) &&
            y_markup_parse_context_end_parse(ctx, &err);
  if (!ok && (!err || err->domain != Y_MARKUP_ERROR || !err->message)) __builtin_trap();
  if (ok && err) __builtin_trap();
  if (err && (flags & Y_MARKUP_PREFIX_ERROR_POSITION) &&
      strncmp(err->message, "Error on line ", 14) != 0)
    __builtin_trap();
  y_error_free(err);
  y_markup_parse_context_free(ctx);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int flags = (data[0] & 0x0e);
  const char* doc = reinterpret_cast<const char*>(data + 1);
  size_t len = size - 1;
  size_t split = len ? (data[0] * 7u) % (len + 1) : 0;
  std::string whole, pieces;
  bool ok_whole = run(doc, len, len, flags, whole);
  bool ok_pieces = run(doc, len, split, flags, pieces);
  if (ok_whole != ok_pieces || whole != pieces) __builtin_trap();
  return 0;
}
