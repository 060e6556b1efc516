/* Unix descriptor helpers. Errors are in the Y_FILE_ERROR domain. */
#ifndef YEXA_YUNIX_H
#define YEXA_YUNIX_H

#include <yexa/ytypes.h>
#include <yexa/yerror.h>
#include <yexa/ymain.h>

Y_BEGIN_DECLS

/* Opens a pipe: fds[0] the read end, fds[1] the write end. flags: 0 or
 * FD_CLOEXEC (both ends close-on-exec) or O_CLOEXEC / O_NONBLOCK as for
 * pipe2. */
yboolean y_unix_open_pipe(yint* fds, yint flags, YError** error);
yboolean y_unix_set_fd_nonblocking(yint fd, yboolean nonblock, YError** error);

Y_END_DECLS

#endif
