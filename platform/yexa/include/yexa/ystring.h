/* YString: a growable text buffer, always NUL-terminated. */
#ifndef YEXA_YSTRING_H
#define YEXA_YSTRING_H

#include <yexa/ytypes.h>

/* Declares a text buffer built up in steps through calls on one record, then ended with
   y_string_free, which can hand the finished text to the caller. */
Y_BEGIN_DECLS

typedef struct _YString {
  /* Growth may move the block, so read this pointer again after a call that lengthens the text. */
  ychar* str;
  ysize len; /* bytes used, not counting the terminator */
  /* Must exceed len, because the terminator needs a byte too: "abc" has len 3 and takes at least
     4. */
  ysize allocated_len;
} YString;

YString* y_string_new(const ychar* init);
YString* y_string_new_len(const ychar* init, yssize len);
YString* y_string_sized_new(ysize dfl_size);
/* Frees the record; with free_segment FALSE hands back the text (y_free). */
ychar* y_string_free(YString* string, yboolean free_segment);
YString* y_string_append(YString* string, const ychar* val);
YString* y_string_append_len(YString* string, const ychar* val, yssize len);
YString* y_string_append_c(YString* string, ychar c);
YString* y_string_append_unichar(YString* string, yunichar wc);
YString* y_string_append_printf(YString* string, const ychar* format, ...) Y_GNUC_PRINTF(2, 3);
/* Treat args as used up afterwards; a caller needing the arguments again must va_copy them first. */
YString* y_string_append_vprintf(YString* string, const ychar* format, va_list args);
YString* y_string_prepend(YString* string, const ychar* val);
YString* y_string_insert_c(YString* string, yssize pos, ychar c);
YString* y_string_truncate(YString* string, ysize len);
YString* y_string_set_size(YString* string, ysize len);
YString* y_string_assign(YString* string, const ychar* rval);
YString* y_string_printf(YString* string, const ychar* format, ...) Y_GNUC_PRINTF(2, 3);

Y_END_DECLS

#endif
