/* I/O channels: a reference-counted handle on a descriptor that reads and
 * writes raw bytes without buffering or text conversion, and that can be
 * watched in a main context. */
#ifndef YEXA_YIOCHANNEL_H
#define YEXA_YIOCHANNEL_H

#include <yexa/ytypes.h>
#include <yexa/yerror.h>
#include <yexa/ymain.h>

Y_BEGIN_DECLS

typedef struct _YIOChannel YIOChannel;

typedef enum {
  Y_IO_STATUS_ERROR,
  Y_IO_STATUS_NORMAL,
  Y_IO_STATUS_EOF,
  Y_IO_STATUS_AGAIN
} YIOStatus;

typedef enum {
  Y_IO_FLAG_NONE = 0,
  Y_IO_FLAG_APPEND = 1 << 0,
  Y_IO_FLAG_NONBLOCK = 1 << 1,
  Y_IO_FLAG_IS_READABLE = 1 << 2, /* read only */
  Y_IO_FLAG_IS_WRITABLE = 1 << 3, /* read only */
  Y_IO_FLAG_IS_SEEKABLE = 1 << 4, /* read only */
  Y_IO_FLAG_SET_MASK = Y_IO_FLAG_APPEND | Y_IO_FLAG_NONBLOCK
} YIOFlags;

#define Y_IO_CHANNEL_ERROR (y_io_channel_error_quark())
YQuark y_io_channel_error_quark(void);

typedef enum {
  Y_IO_CHANNEL_ERROR_FBIG,
  Y_IO_CHANNEL_ERROR_INVAL,
  Y_IO_CHANNEL_ERROR_IO,
  Y_IO_CHANNEL_ERROR_ISDIR,
  Y_IO_CHANNEL_ERROR_NOSPC,
  Y_IO_CHANNEL_ERROR_NXIO,
  Y_IO_CHANNEL_ERROR_OVERFLOW,
  Y_IO_CHANNEL_ERROR_PIPE,
  Y_IO_CHANNEL_ERROR_FAILED
} YIOChannelError;

typedef yboolean (*YIOFunc)(YIOChannel* source, YIOCondition condition, ypointer user_data);

/* A channel on fd with one reference. The descriptor is not closed when the
 * last reference goes unless close-on-unref is set. */
YIOChannel* y_io_channel_unix_new(yint fd);
yint y_io_channel_unix_get_fd(YIOChannel* channel);
YIOChannel* y_io_channel_ref(YIOChannel* channel);
void y_io_channel_unref(YIOChannel* channel); /* accepts NULL */

/* Only APPEND and NONBLOCK can be changed. */
YIOStatus y_io_channel_set_flags(YIOChannel* channel, YIOFlags flags, YError** error);
YIOFlags y_io_channel_get_flags(YIOChannel* channel);
/* Channels carry raw bytes: NULL is accepted; any encoding name fails with
 * Y_IO_CHANNEL_ERROR_INVAL. */
YIOStatus y_io_channel_set_encoding(YIOChannel* channel, const ychar* encoding, YError** error);
const ychar* y_io_channel_get_encoding(YIOChannel* channel); /* always NULL */
/* Channels never buffer; the setting is recorded and reported only. */
void y_io_channel_set_buffered(YIOChannel* channel, yboolean buffered);
yboolean y_io_channel_get_buffered(YIOChannel* channel);
void y_io_channel_set_close_on_unref(YIOChannel* channel, yboolean do_close);
yboolean y_io_channel_get_close_on_unref(YIOChannel* channel);

/* One read of at most count bytes: NORMAL with *bytes_read > 0, EOF at the
 * end of the stream, AGAIN when a non-blocking descriptor has nothing now,
 * ERROR otherwise (count 0 reads nothing and gives NORMAL). */
YIOStatus y_io_channel_read_chars(YIOChannel* channel, ychar* buf, ysize count, ysize* bytes_read,
                                  YError** error);
/* Writes count bytes (-1: buf is NUL-terminated); AGAIN with the part that
 * was written when a non-blocking descriptor is full. */
YIOStatus y_io_channel_write_chars(YIOChannel* channel, const ychar* buf, yssize count,
                                   ysize* bytes_written, YError** error);
/* Closes the descriptor (flush: nothing to flush, channels do not buffer). */
YIOStatus y_io_channel_shutdown(YIOChannel* channel, yboolean flush, YError** error);

/* Watches the channel's descriptor in the default context; the source holds
 * a reference to the channel. */
yuint y_io_add_watch(YIOChannel* channel, YIOCondition condition, YIOFunc func, ypointer user_data);
yuint y_io_add_watch_full(YIOChannel* channel, yint priority, YIOCondition condition, YIOFunc func,
                          ypointer user_data, YDestroyNotify notify);
YSource* y_io_create_watch(YIOChannel* channel, YIOCondition condition);

Y_END_DECLS

#endif
