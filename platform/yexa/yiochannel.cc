// I/O channels on descriptors: raw, unbuffered reads and writes, and
// watches in a main context.
#define Y_LOG_DOMAIN "Yexa"
#include "ymain-private.h"
#include "yrefcount-private.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Wraps a file descriptor in a reference-counted channel whose reads and writes go straight to the
// system calls, and turns conditions on it into main-context sources. Creation looks at the
// descriptor once and keeps its access mode and seekability, while the append and nonblocking
// flags are asked of the kernel on each query. A watch owns a channel reference from its creation
// until its finalizer runs, so a channel outlives its watches. Shutdown sets the descriptor to -1,
// after which no new watch can be made and the last unref closes nothing.
struct _YIOChannel {
  y::RefCount ref_count;
  int fd = -1;
  bool close_on_unref = false;
  bool buffered = false;
  // These two are a snapshot from creation. F_SETFL cannot change the access mode, so
  // y_io_channel_set_flags has no need to refresh them.
  bool readable = false;
  bool writable = false;
  bool seekable = false;
};

namespace {

// Errors without a code of their own, such as EBADF, become FAILED; set_channel_error still puts
// their exact text in the message.
YIOChannelError channel_error_from_errno(int e) {
  switch (e) {
    case EFBIG:
      return Y_IO_CHANNEL_ERROR_FBIG;
    case EINVAL:
      return Y_IO_CHANNEL_ERROR_INVAL;
    case EIO:
      return Y_IO_CHANNEL_ERROR_IO;
    case EISDIR:
      return Y_IO_CHANNEL_ERROR_ISDIR;
    case ENOSPC:
      return Y_IO_CHANNEL_ERROR_NOSPC;
    case ENXIO:
      return Y_IO_CHANNEL_ERROR_NXIO;
    case EOVERFLOW:
      return Y_IO_CHANNEL_ERROR_OVERFLOW;
    case EPIPE:
      return Y_IO_CHANNEL_ERROR_PIPE;
    default:
      return Y_IO_CHANNEL_ERROR_FAILED;
  }
}

void set_channel_error(YError** error, int e) {
  y_set_error_literal(error, Y_IO_CHANNEL_ERROR, channel_error_from_errno(e), y_strerror(e));
}

// A watch on a channel's descriptor: holds a reference to the channel and
// calls a YIOFunc.
bool io_watch_dispatch(YSource* s, YSourceFunc cb, ypointer data) {
  if (!cb) return false;
  // y_io_add_watch_full stored the YIOFunc as a plain YSourceFunc, so it must get its real type
  // back before the call. The step through void (*)(void) keeps compilers from warning about
  // mismatched function types.
  auto f = reinterpret_cast<YIOFunc>(reinterpret_cast<void (*)(void)>(cb));
  return f(s->channel, yexa::internal::fd_source_ready_condition(s), data);
}

// Gives back the reference taken in y_io_create_watch. If it was the last one, the channel goes
// too, and its descriptor with it when close_on_unref is set.
void io_watch_finalize(YSource* s) {
  y_io_channel_unref(s->channel);
}

const yexa::internal::SourceKind io_watch_kind = {nullptr, yexa::internal::fd_source_check,
                                                  io_watch_dispatch, io_watch_finalize};

}  // namespace

extern "C" {

YQuark y_io_channel_error_quark(void) {
  return y_quark_from_static_string("y-io-channel-error-quark");
}

// A bad descriptor is not refused here: the channel comes back neither readable nor writable, and
// the first read or write reports the error. The caller keeps ownership of fd unless
// close_on_unref is set later.
YIOChannel* y_io_channel_unix_new(yint fd) {
  auto* ch = new _YIOChannel;
  ch->fd = fd;
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) {
    // The access mode is a small number and not a set of bits (O_RDONLY is 0 on Linux), so it is
    // masked out and compared.
    int mode = fl & O_ACCMODE;
    ch->readable = mode == O_RDONLY || mode == O_RDWR;
    ch->writable = mode == O_WRONLY || mode == O_RDWR;
  }
  struct stat st;
  ch->seekable =
      fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode));
  return ch;
}

yint y_io_channel_unix_get_fd(YIOChannel* channel) {
  y_return_val_if_fail(channel != nullptr, -1);
  return channel->fd;
}

YIOChannel* y_io_channel_ref(YIOChannel* channel) {
  y_return_val_if_fail(channel != nullptr, nullptr);
  channel->ref_count.ref();
  return channel;
}

void y_io_channel_unref(YIOChannel* channel) {
  if (!channel || !channel->ref_count.unref()) return;
  if (channel->close_on_unref && channel->fd >= 0) close(channel->fd);
  delete channel;
}

YIOStatus y_io_channel_set_flags(YIOChannel* channel, YIOFlags flags, YError** error) {
  y_return_val_if_fail(channel != nullptr, Y_IO_STATUS_ERROR);
  int fl = fcntl(channel->fd, F_GETFL);
  if (fl < 0) {
    set_channel_error(error, errno);
    return Y_IO_STATUS_ERROR;
  }
  // F_SETFL replaces all status flags, hence the start from the current ones. A flag missing from
  // the argument is switched off: passing only APPEND also clears O_NONBLOCK.
  fl &= ~(O_APPEND | O_NONBLOCK);
  if (flags & Y_IO_FLAG_APPEND) fl |= O_APPEND;
  if (flags & Y_IO_FLAG_NONBLOCK) fl |= O_NONBLOCK;
  if (fcntl(channel->fd, F_SETFL, fl) != 0) {
    set_channel_error(error, errno);
    return Y_IO_STATUS_ERROR;
  }
  return Y_IO_STATUS_NORMAL;
}

YIOFlags y_io_channel_get_flags(YIOChannel* channel) {
  y_return_val_if_fail(channel != nullptr, Y_IO_FLAG_NONE);
  int out = 0;
  int fl = fcntl(channel->fd, F_GETFL);
  if (fl >= 0) {
    if (fl & O_APPEND) out |= Y_IO_FLAG_APPEND;
    if (fl & O_NONBLOCK) out |= Y_IO_FLAG_NONBLOCK;
  }
  if (channel->readable) out |= Y_IO_FLAG_IS_READABLE;
  if (channel->writable) out |= Y_IO_FLAG_IS_WRITABLE;
  if (channel->seekable) out |= Y_IO_FLAG_IS_SEEKABLE;
  return static_cast<YIOFlags>(out);
}

YIOStatus y_io_channel_set_encoding(YIOChannel* channel, const ychar* encoding, YError** error) {
  y_return_val_if_fail(channel != nullptr, Y_IO_STATUS_ERROR);
  if (!encoding) return Y_IO_STATUS_NORMAL;
  y_set_error(error, Y_IO_CHANNEL_ERROR, Y_IO_CHANNEL_ERROR_INVAL,
              "Conversion to character set “%s” is not supported: channels carry raw bytes",
              encoding);
  return Y_IO_STATUS_ERROR;
}

const ychar* y_io_channel_get_encoding(YIOChannel* channel) {
  y_return_val_if_fail(channel != nullptr, nullptr);
  return nullptr;
}

void y_io_channel_set_buffered(YIOChannel* channel, yboolean buffered) {
  y_return_if_fail(channel != nullptr);
  channel->buffered = buffered != FALSE;
}

yboolean y_io_channel_get_buffered(YIOChannel* channel) {
  y_return_val_if_fail(channel != nullptr, FALSE);
  return channel->buffered;
}

void y_io_channel_set_close_on_unref(YIOChannel* channel, yboolean do_close) {
  y_return_if_fail(channel != nullptr);
  channel->close_on_unref = do_close != FALSE;
}

yboolean y_io_channel_get_close_on_unref(YIOChannel* channel) {
  y_return_val_if_fail(channel != nullptr, FALSE);
  return channel->close_on_unref;
}

YIOStatus y_io_channel_read_chars(YIOChannel* channel, ychar* buf, ysize count, ysize* bytes_read,
                                  YError** error) {
  y_return_val_if_fail(channel != nullptr, Y_IO_STATUS_ERROR);
  y_return_val_if_fail(buf != nullptr || count == 0, Y_IO_STATUS_ERROR);
  if (bytes_read) *bytes_read = 0;
  // A zero-byte read would return 0 and be taken for end of file below.
  if (count == 0) return Y_IO_STATUS_NORMAL;
  for (;;) {
    // One successful read is enough: asking for 100 bytes when 7 are waiting gives NORMAL with 7.
    ssize_t n = read(channel->fd, buf, count);
    if (n > 0) {
      if (bytes_read) *bytes_read = static_cast<ysize>(n);
      return Y_IO_STATUS_NORMAL;
    }
    if (n == 0) return Y_IO_STATUS_EOF;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Y_IO_STATUS_AGAIN;
    set_channel_error(error, errno);
    return Y_IO_STATUS_ERROR;
  }
}

YIOStatus y_io_channel_write_chars(YIOChannel* channel, const ychar* buf, yssize count,
                                   ysize* bytes_written, YError** error) {
  y_return_val_if_fail(channel != nullptr, Y_IO_STATUS_ERROR);
  y_return_val_if_fail(buf != nullptr || count == 0, Y_IO_STATUS_ERROR);
  if (bytes_written) *bytes_written = 0;
  // A negative count means buf is NUL-terminated; the check above has already ruled out a null buf
  // here.
  size_t total = count < 0 ? strlen(buf) : static_cast<size_t>(count);
  size_t done = 0;
  while (done < total) {
    ssize_t n = write(channel->fd, buf + done, total - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      // Kept current on each round so that a partial write is reported. If 4 of 10 bytes go out
      // before EAGAIN, the caller sees 4 and can resume at buf + 4.
      if (bytes_written) *bytes_written = done;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Y_IO_STATUS_AGAIN;
    set_channel_error(error, errno);
    return Y_IO_STATUS_ERROR;
  }
  return Y_IO_STATUS_NORMAL;
}

YIOStatus y_io_channel_shutdown(YIOChannel* channel, yboolean flush, YError** error) {
  (void)flush;  // nothing is buffered
  y_return_val_if_fail(channel != nullptr, Y_IO_STATUS_ERROR);
  if (channel->fd < 0) return Y_IO_STATUS_NORMAL;
  int fd = channel->fd;
  // Forgotten before the close, so a failed close is never repeated. Linux frees the number even
  // when close reports an error, and another thread may already have it again; EINTR therefore
  // counts as closed.
  channel->fd = -1;
  if (close(fd) != 0 && errno != EINTR) {
    set_channel_error(error, errno);
    return Y_IO_STATUS_ERROR;
  }
  return Y_IO_STATUS_NORMAL;
}

YSource* y_io_create_watch(YIOChannel* channel, YIOCondition condition) {
  y_return_val_if_fail(channel != nullptr, nullptr);
  y_return_val_if_fail(channel->fd >= 0, nullptr);
  YSource* s = yexa::internal::fd_source_new(&io_watch_kind, channel->fd, condition);
  s->channel = y_io_channel_ref(channel);
  return s;
}

yuint y_io_add_watch_full(YIOChannel* channel, yint priority, YIOCondition condition, YIOFunc func,
                          ypointer user_data, YDestroyNotify notify) {
  y_return_val_if_fail(channel != nullptr, 0);
  y_return_val_if_fail(func != nullptr, 0);
  YSource* s = y_io_create_watch(channel, condition);
  // On this path notify has not been registered, so user_data stays with the caller.
  if (!s) return 0;
  y_source_set_priority(s, priority);
  y_source_set_callback(s, Y_SOURCE_FUNC(func), user_data, notify);
  // Attached only once priority and callback are set, since a loop in another thread may dispatch
  // the source at once.
  yuint id = y_source_attach(s, nullptr);
  y_source_unref(s);
  return id;
}

yuint y_io_add_watch(YIOChannel* channel, YIOCondition condition, YIOFunc func,
                     ypointer user_data) {
  // Without a destroy notification, user_data has to stay valid as long as the watch can fire.
  return y_io_add_watch_full(channel, Y_PRIORITY_DEFAULT, condition, func, user_data, nullptr);
}

}  // extern "C"
