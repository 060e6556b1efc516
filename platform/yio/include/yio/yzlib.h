/* One-shot compression in the zlib stream format (RFC 1950: a two-byte
 * header, the deflate data and an Adler-32 trailer). */
#ifndef YIO_YZLIB_H
#define YIO_YZLIB_H

#include <yexa.h>

Y_BEGIN_DECLS

/* Compresses size bytes at level (0 to 9, or -1 for zlib's default).
 * Errors are in the Y_IO_ERROR domain. */
YBytes* y_zlib_compress(yconstpointer data, ysize size, yint level, YError** error);

/* Inflates one zlib stream that must decode to exactly expected_size bytes
 * and end with the input. The result holds expected_size bytes; its buffer
 * carries one zero byte beyond them, so text can be used in place as a C
 * string. A damaged stream, a wrong length or trailing bytes fail with
 * Y_IO_ERROR_INVALID_DATA. */
YBytes* y_zlib_decompress(yconstpointer data, ysize size, ysize expected_size, YError** error);

Y_END_DECLS

#endif
