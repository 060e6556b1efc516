/* The I/O library's error domain. */
#ifndef YIO_YIOERROR_H
#define YIO_YIOERROR_H

#include <yexa.h>

Y_BEGIN_DECLS

/* The I/O error domain of the I/O library. */
#define Y_IO_ERROR (y_io_error_quark())
YQuark y_io_error_quark(void);

typedef enum {
  Y_IO_ERROR_FAILED = 0,
  Y_IO_ERROR_NOT_FOUND = 1,
  Y_IO_ERROR_EXISTS = 2,
  Y_IO_ERROR_IS_DIRECTORY = 3,
  Y_IO_ERROR_NOT_DIRECTORY = 4,
  Y_IO_ERROR_INVALID_ARGUMENT = 13,
  Y_IO_ERROR_PERMISSION_DENIED = 14,
  Y_IO_ERROR_NOT_SUPPORTED = 15,
  Y_IO_ERROR_CLOSED = 18,
  Y_IO_ERROR_TIMED_OUT = 24,
  Y_IO_ERROR_INVALID_DATA = 35,
  Y_IO_ERROR_DBUS_ERROR = 36
} YIOErrorEnum;

/* The code that best describes an errno value (FAILED when none fits). */
YIOErrorEnum y_io_error_from_errno(yint err_no);

Y_END_DECLS

#endif
