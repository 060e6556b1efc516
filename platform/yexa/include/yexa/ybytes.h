/* YBytes: an immutable, reference-counted byte container. */
#ifndef YEXA_YBYTES_H
#define YEXA_YBYTES_H

#include <yexa/ytypes.h>

Y_BEGIN_DECLS

typedef struct _YBytes YBytes;

YBytes* y_bytes_new(yconstpointer data, ysize size);        /* copies */
YBytes* y_bytes_new_take(ypointer data, ysize size);        /* takes over a y_malloc buffer */
YBytes* y_bytes_new_static(yconstpointer data, ysize size); /* data outlives the bytes */
YBytes* y_bytes_new_with_free_func(yconstpointer data, ysize size, YDestroyNotify free_func,
                                   ypointer user_data);
/* A window into bytes, holding a reference to it. */
YBytes* y_bytes_new_from_bytes(YBytes* bytes, ysize offset, ysize length);
yconstpointer y_bytes_get_data(YBytes* bytes, ysize* size);
ysize y_bytes_get_size(YBytes* bytes);
YBytes* y_bytes_ref(YBytes* bytes);
void y_bytes_unref(YBytes* bytes); /* accepts NULL */
/* Hands back the data as a y_malloc buffer (copied when shared). */
ypointer y_bytes_unref_to_data(YBytes* bytes, ysize* size);

Y_END_DECLS

#endif
