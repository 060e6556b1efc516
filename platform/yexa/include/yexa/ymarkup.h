/* Markup (XML) parser with element handlers, built on expat.
 *
 * Documents are UTF-8: invalid UTF-8, or an XML declaration naming another
 * encoding, fails with BAD_UTF8. Only the predefined entities and character
 * references are known; a document that declares entities is refused, and
 * an undefined entity is a PARSE error. An empty (or white-space-only)
 * document fails end_parse with EMPTY. Text between two pieces of markup
 * reaches the text handler as one run with entities decoded, however the
 * input was split into parse calls. An error raised by a handler (or a
 * syntax error) stops the parse; later parse calls fail with the same
 * error, and the handler's domain and code come back unchanged. With
 * Y_MARKUP_PREFIX_ERROR_POSITION every message reads
 * "Error on line L char C: message" (L, C counted from 1, C in characters;
 * the position of the tag, or of the first non-blank character of a text
 * run, at which the error was raised). */
#ifndef YEXA_YMARKUP_H
#define YEXA_YMARKUP_H

#include <yexa/ytypes.h>
#include <yexa/yerror.h>

Y_BEGIN_DECLS

typedef enum {
  Y_MARKUP_DEFAULT_FLAGS = 0,
  /* CDATA sections go to the text handler (otherwise to passthrough). */
  Y_MARKUP_TREAT_CDATA_AS_TEXT = 1 << 1,
  Y_MARKUP_PREFIX_ERROR_POSITION = 1 << 2,
  /* Elements and attributes whose name contains ':' are not reported, nor
   * is anything inside such an element. */
  Y_MARKUP_IGNORE_QUALIFIED = 1 << 3
} YMarkupParseFlags;

typedef struct _YMarkupParseContext YMarkupParseContext;

/* Any handler may be NULL. A handler reports failure by setting *error. */
typedef struct _YMarkupParser {
  void (*start_element)(YMarkupParseContext* context, const ychar* element_name,
                        const ychar** attribute_names, const ychar** attribute_values,
                        ypointer user_data, YError** error);
  void (*end_element)(YMarkupParseContext* context, const ychar* element_name, ypointer user_data,
                      YError** error);
  void (*text)(YMarkupParseContext* context, const ychar* text, ysize text_len, ypointer user_data,
               YError** error);
  /* Comments, processing instructions, CDATA sections (unless treated as
   * text), given as they stand in the document. */
  void (*passthrough)(YMarkupParseContext* context, const ychar* passthrough_text, ysize text_len,
                      ypointer user_data, YError** error);
  /* Told of the error that ends the parse. */
  void (*error)(YMarkupParseContext* context, YError* error, ypointer user_data);
} YMarkupParser;

YMarkupParseContext* y_markup_parse_context_new(const YMarkupParser* parser,
                                                YMarkupParseFlags flags, ypointer user_data,
                                                YDestroyNotify user_data_dnotify);
void y_markup_parse_context_free(YMarkupParseContext* context); /* accepts NULL */
/* text_len -1: NUL-terminated. */
yboolean y_markup_parse_context_parse(YMarkupParseContext* context, const ychar* text,
                                      yssize text_len, YError** error);
/* Checks that the document was complete: not empty, no element left open. */
yboolean y_markup_parse_context_end_parse(YMarkupParseContext* context, YError** error);
/* The innermost open element (NULL when none). Inside an end-element
 * handler it is the element being closed. */
const ychar* y_markup_parse_context_get_element(YMarkupParseContext* context);
/* The open elements, innermost first, NULL-ended; valid until the next parse call. */
const ychar* const* y_markup_parse_context_get_element_stack(YMarkupParseContext* context);
/* Position of the current event (1-based line and character). */
void y_markup_parse_context_get_position(YMarkupParseContext* context, yint* line_number,
                                         yint* char_number);
ypointer y_markup_parse_context_get_user_data(YMarkupParseContext* context);

/* Attribute collection: a list of (type, name, target) triples ended by
 * Y_MARKUP_COLLECT_INVALID. Or a type with Y_MARKUP_COLLECT_OPTIONAL for an
 * attribute that may be absent.
 *   STRING    const ychar **  (NULL when an optional one is absent)
 *   STRDUP    ychar **        (y_malloc'd; NULL when absent)
 *   BOOLEAN   yboolean *      (FALSE when absent)
 *   TRISTATE  yint *          (-1 when absent, else 0 or 1)
 * Booleans accept true/false, yes/no, t/f, y/n, 1/0 in any case.
 * Fails (Y_MARKUP_ERROR) on an attribute not listed (UNKNOWN_ATTRIBUTE), a
 * repeated one (INVALID_CONTENT), a missing required one
 * (MISSING_ATTRIBUTE) or a malformed boolean (INVALID_CONTENT); then no
 * target is changed. A NULL target skips the attribute's value. */
typedef enum {
  Y_MARKUP_COLLECT_INVALID,
  Y_MARKUP_COLLECT_STRING,
  Y_MARKUP_COLLECT_STRDUP,
  Y_MARKUP_COLLECT_BOOLEAN,
  Y_MARKUP_COLLECT_TRISTATE,
  Y_MARKUP_COLLECT_OPTIONAL = 1 << 16
} YMarkupCollectType;

yboolean y_markup_collect_attributes(const ychar* element_name, const ychar** attribute_names,
                                     const ychar** attribute_values, YError** error,
                                     YMarkupCollectType first_type, const ychar* first_attr, ...);

/* Escapes &, <, >, ' and " (and control characters as character
 * references) so that the result is valid in text and attribute values.
 * length -1: NUL-terminated. */
ychar* y_markup_escape_text(const ychar* text, yssize length);
/* printf in which every %s argument is escaped; the format is not. */
ychar* y_markup_printf_escaped(const ychar* format, ...) Y_GNUC_PRINTF(1, 2);
ychar* y_markup_vprintf_escaped(const ychar* format, va_list args);

Y_END_DECLS

#endif
