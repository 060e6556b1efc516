#define Y_LOG_DOMAIN "Yexa"
#include <yexa.h>

#include <atomic>
#include <cstring>
#include "yrefcount-private.h"

struct _YBytes {
  const void* data;
  size_t size;
  y::RefCount ref_count;
  YDestroyNotify free_func;
  void* user_data;
};

extern "C" {

YBytes* y_bytes_new_with_free_func(yconstpointer data, ysize size, YDestroyNotify free_func,
                                   ypointer user_data) {
  auto* b = new _YBytes{data, size, y::RefCount{}, free_func, user_data};
  return b;
}

YBytes* y_bytes_new_take(ypointer data, ysize size) {
  return y_bytes_new_with_free_func(data, size, y_free, data);
}

YBytes* y_bytes_new(yconstpointer data, ysize size) {
  y_return_val_if_fail(data != nullptr || size == 0, nullptr);
  return y_bytes_new_take(y_memdup2(data, size), size);
}

YBytes* y_bytes_new_static(yconstpointer data, ysize size) {
  return y_bytes_new_with_free_func(data, size, nullptr, nullptr);
}

static void unref_bytes_cb(ypointer p) {
  y_bytes_unref(static_cast<YBytes*>(p));
}

YBytes* y_bytes_new_from_bytes(YBytes* bytes, ysize offset, ysize length) {
  y_return_val_if_fail(bytes != nullptr, nullptr);
  y_return_val_if_fail(offset <= bytes->size && length <= bytes->size - offset, nullptr);
  return y_bytes_new_with_free_func(static_cast<const char*>(bytes->data) + offset, length,
                                    unref_bytes_cb, y_bytes_ref(bytes));
}

yconstpointer y_bytes_get_data(YBytes* bytes, ysize* size) {
  y_return_val_if_fail(bytes != nullptr, nullptr);
  if (size) *size = bytes->size;
  return bytes->data;
}

ysize y_bytes_get_size(YBytes* bytes) {
  y_return_val_if_fail(bytes != nullptr, 0);
  return bytes->size;
}

YBytes* y_bytes_ref(YBytes* bytes) {
  y_return_val_if_fail(bytes != nullptr, nullptr);
  bytes->ref_count.ref();
  return bytes;
}

void y_bytes_unref(YBytes* bytes) {
  if (!bytes) return;
  if (!bytes->ref_count.unref()) return;
  if (bytes->free_func) bytes->free_func(bytes->user_data);
  delete bytes;
}

ypointer y_bytes_unref_to_data(YBytes* bytes, ysize* size) {
  y_return_val_if_fail(bytes != nullptr, nullptr);
  if (size) *size = bytes->size;
  void* copy = y_memdup2(bytes->data, bytes->size);
  y_bytes_unref(bytes);
  return copy;
}

}  // extern "C"
