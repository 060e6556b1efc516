/* Error records: filled in by the callee, printed by the caller.
 *
 * Convention: a function that can fail takes a `YError **error` as its last
 * argument (which may be NULL when the caller does not care) and returns a
 * failure value (FALSE, NULL or -1). On failure *error is set to a new
 * record that the caller owns and releases with y_error_free or
 * y_clear_error. *error must be NULL on entry. */
#ifndef YEXA_YERROR_H
#define YEXA_YERROR_H

#include <yexa/ytypes.h>
#include <yexa/yquark.h>

Y_BEGIN_DECLS

typedef struct _YError {
  YQuark domain;
  yint code;
  ychar* message;
} YError;

YError* y_error_new(YQuark domain, yint code, const ychar* format, ...) Y_GNUC_PRINTF(3, 4);
YError* y_error_new_literal(YQuark domain, yint code, const ychar* message);
YError* y_error_new_valist(YQuark domain, yint code, const ychar* format, va_list args);
void y_error_free(YError* error); /* accepts NULL */
YError* y_error_copy(const YError* error);
yboolean y_error_matches(const YError* error, YQuark domain, yint code);

/* Sets *err when err is not NULL; warns when *err is already set. */
void y_set_error(YError** err, YQuark domain, yint code, const ychar* format, ...)
    Y_GNUC_PRINTF(4, 5);
void y_set_error_literal(YError** err, YQuark domain, yint code, const ychar* message);
/* Moves src into *dest (or frees it when dest is NULL). */
void y_propagate_error(YError** dest, YError* src);
/* Frees *err and sets it to NULL. */
void y_clear_error(YError** err);
/* Puts printf-formatted text in front of (*err)->message. */
void y_prefix_error(YError** err, const ychar* format, ...) Y_GNUC_PRINTF(2, 3);

/* The file (system call) error domain: codes from errno values. */
#define Y_FILE_ERROR (y_file_error_quark())
YQuark y_file_error_quark(void);

typedef enum {
  Y_FILE_ERROR_EXIST,
  Y_FILE_ERROR_ISDIR,
  Y_FILE_ERROR_ACCES,
  Y_FILE_ERROR_NAMETOOLONG,
  Y_FILE_ERROR_NOENT,
  Y_FILE_ERROR_NOTDIR,
  Y_FILE_ERROR_NXIO,
  Y_FILE_ERROR_NODEV,
  Y_FILE_ERROR_ROFS,
  Y_FILE_ERROR_TXTBSY,
  Y_FILE_ERROR_FAULT,
  Y_FILE_ERROR_LOOP,
  Y_FILE_ERROR_NOSPC,
  Y_FILE_ERROR_NOMEM,
  Y_FILE_ERROR_MFILE,
  Y_FILE_ERROR_NFILE,
  Y_FILE_ERROR_BADF,
  Y_FILE_ERROR_INVAL,
  Y_FILE_ERROR_PIPE,
  Y_FILE_ERROR_AGAIN,
  Y_FILE_ERROR_INTR,
  Y_FILE_ERROR_IO,
  Y_FILE_ERROR_PERM,
  Y_FILE_ERROR_NOSYS,
  Y_FILE_ERROR_FAILED
} YFileError;

YFileError y_file_error_from_errno(yint err_no);

/* The markup error domain. The schema and resource compilers raise
 * UNKNOWN_ELEMENT (3) and INVALID_CONTENT (5) from their handlers. */
#define Y_MARKUP_ERROR (y_markup_error_quark())
YQuark y_markup_error_quark(void);

typedef enum {
  Y_MARKUP_ERROR_BAD_UTF8 = 0,
  Y_MARKUP_ERROR_EMPTY = 1,
  Y_MARKUP_ERROR_PARSE = 2,
  Y_MARKUP_ERROR_UNKNOWN_ELEMENT = 3,
  Y_MARKUP_ERROR_UNKNOWN_ATTRIBUTE = 4,
  Y_MARKUP_ERROR_INVALID_CONTENT = 5,
  Y_MARKUP_ERROR_MISSING_ATTRIBUTE = 6
} YMarkupError;

Y_END_DECLS

#endif
