/* String functions. Results are newly allocated (y_free) unless noted;
 * string vectors end with NULL and are released with y_strfreev. */
#ifndef YEXA_YSTRFUNCS_H
#define YEXA_YSTRFUNCS_H

#include <yexa/ytypes.h>
#include <yexa/yerror.h>

Y_BEGIN_DECLS

ychar* y_strdup(const ychar* str); /* NULL gives NULL */
ychar* y_strndup(const ychar* str, ysize n);
ychar* y_strdup_printf(const ychar* format, ...) Y_GNUC_PRINTF(1, 2);
ychar* y_strdup_vprintf(const ychar* format, va_list args);
ychar* y_strconcat(const ychar* string1, ...) Y_GNUC_NULL_TERMINATED;
ychar* y_strjoin(const ychar* separator, ...) Y_GNUC_NULL_TERMINATED;
ychar* y_strjoinv(const ychar* separator, ychar** str_array);

/* Splits at every occurrence of delimiter; max_tokens < 1 means no limit,
 * otherwise the last piece holds the rest of the string. An empty string
 * gives an empty vector. */
ychar** y_strsplit(const ychar* string, const ychar* delimiter, yint max_tokens);
void y_strfreev(ychar** str_array); /* accepts NULL */
ychar** y_strdupv(ychar** str_array);
yuint y_strv_length(ychar** str_array);
yboolean y_strv_contains(const ychar* const* strv, const ychar* str);

yboolean y_str_has_prefix(const ychar* str, const ychar* prefix);
yboolean y_str_has_suffix(const ychar* str, const ychar* suffix);
yboolean y_str_equal(yconstpointer a, yconstpointer b);
ychar* y_strstrip(ychar* string); /* in place: leading and trailing white space */
ychar* y_strchug(ychar* string);
ychar* y_strchomp(ychar* string);
ychar* y_ascii_strdown(const ychar* str, yssize len);
ychar* y_ascii_strup(const ychar* str, yssize len);
yint y_ascii_strcasecmp(const ychar* s1, const ychar* s2);
yint y_ascii_strncasecmp(const ychar* s1, const ychar* s2, ysize n);

/* The text for an errno value, as the C library gives it. The string is
 * owned by the platform and stays valid for the life of the process. */
const ychar* y_strerror(yint errnum);

/* ASCII character classes: never affected by the locale. */
yboolean y_ascii_isalnum(ychar c);
yboolean y_ascii_isalpha(ychar c);
yboolean y_ascii_isdigit(ychar c);
yboolean y_ascii_isxdigit(ychar c);
yboolean y_ascii_islower(ychar c);
yboolean y_ascii_isupper(ychar c);
yboolean y_ascii_isspace(ychar c);
yboolean y_ascii_isprint(ychar c);
yboolean y_ascii_ispunct(ychar c);
yboolean y_ascii_iscntrl(ychar c);
ychar y_ascii_tolower(ychar c);
ychar y_ascii_toupper(ychar c);
yint y_ascii_digit_value(ychar c);
yint y_ascii_xdigit_value(ychar c);

/* Locale-independent strtoll/strtoull. Base 0 takes "0x"/"0X" as
 * hexadecimal and a leading "0" as octal, else decimal; an optional sign
 * comes first. On overflow the result is clamped and errno set to ERANGE;
 * when nothing was converted, *endptr == nptr and the result is 0. */
yint64 y_ascii_strtoll(const ychar* nptr, ychar** endptr, yuint base);
yuint64 y_ascii_strtoull(const ychar* nptr, ychar** endptr, yuint base);
/* Locale-independent strtod ('.' is always the decimal point). */
ydouble y_ascii_strtod(const ychar* nptr, ychar** endptr);
/* Formats d with "%.17g" semantics in the C locale. */
ychar* y_ascii_dtostr(ychar* buffer, yint buf_len, ydouble d);

/* UTF-8 */
yboolean y_utf8_validate(const ychar* str, yssize max_len, const ychar** end);
yboolean y_utf8_validate_len(const ychar* str, ysize max_len, const ychar** end);
/* Appends the UTF-8 form of c to outbuf (at least 6 bytes); returns the count. */
yint y_unichar_to_utf8(yunichar c, ychar* outbuf);
/* Decodes one character; (yunichar)-1 when malformed or incomplete. */
yunichar y_utf8_get_char_validated(const ychar* p, yssize max_len);

Y_END_DECLS

#endif
