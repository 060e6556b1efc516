// Translates errno values into the I/O error codes and supplies the quark for their error domain.
#define Y_LOG_DOMAIN "Yexa-YIO"
#include <yio/yio.h>

#include <cerrno>

extern "C" {

YQuark y_io_error_quark(void) {
  return y_quark_from_static_string("y-io-error-quark");
}

YIOErrorEnum y_io_error_from_errno(yint err_no) {
  switch (err_no) {
    case ENOENT:
      return Y_IO_ERROR_NOT_FOUND;
    case EEXIST:
      return Y_IO_ERROR_EXISTS;
    case EISDIR:
      return Y_IO_ERROR_IS_DIRECTORY;
    case ENOTDIR:
      return Y_IO_ERROR_NOT_DIRECTORY;
    case EINVAL:
      return Y_IO_ERROR_INVALID_ARGUMENT;
    case EACCES:
    case EPERM:
      return Y_IO_ERROR_PERMISSION_DENIED;
    // On Linux EOPNOTSUPP has the same value, so a separate case for it would not compile there.
    case ENOTSUP:
      return Y_IO_ERROR_NOT_SUPPORTED;
    case ETIMEDOUT:
      return Y_IO_ERROR_TIMED_OUT;
    // Every unlisted value lands here, even 0, so the result never means success.
    default:
      return Y_IO_ERROR_FAILED;
  }
}

}  // extern "C"
