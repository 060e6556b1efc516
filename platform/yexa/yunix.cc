// Unix descriptor helpers.
#define Y_LOG_DOMAIN "Yexa"
#include <yexa.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

extern "C" {

// Creates pipes and switches O_NONBLOCK on descriptors, turning a failed system call into a
// Y_FILE_ERROR made from errno.
yboolean y_unix_open_pipe(yint* fds, yint flags, YError** error) {
  y_return_val_if_fail(fds != nullptr, FALSE);
  y_return_val_if_fail((flags & ~(FD_CLOEXEC | O_CLOEXEC | O_NONBLOCK)) == 0, FALSE);
  // FD_CLOEXEC is an fcntl descriptor flag, not a pipe2 one, so either spelling becomes O_CLOEXEC.
  int pipe_flags = (flags & O_NONBLOCK) | ((flags & (FD_CLOEXEC | O_CLOEXEC)) ? O_CLOEXEC : 0);
  if (pipe2(fds, pipe_flags) != 0) {
    int e = errno;
    y_set_error(error, Y_FILE_ERROR, y_file_error_from_errno(e), "Failed to create a pipe: %s",
                y_strerror(e));
    return FALSE;
  }
  return TRUE;
}

yboolean y_unix_set_fd_nonblocking(yint fd, yboolean nonblock, YError** error) {
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) {
    int want = nonblock ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
    // No second call when the mode already matches; a failure of either fcntl reaches the error
    // code below.
    if (want == fl || fcntl(fd, F_SETFL, want) == 0) return TRUE;
  }
  int e = errno;
  y_set_error(error, Y_FILE_ERROR, y_file_error_from_errno(e),
              "Failed to change the flags of descriptor %d: %s", fd, y_strerror(e));
  return FALSE;
}

}  // extern "C"
