#define Y_LOG_DOMAIN "Yexa"
#include <yexa.h>

#include <atomic>
#include <cstring>
#include <new>
#include "yrefcount-private.h"

struct _YBytes {
  const void* data;
  size_t size;
  y::RefCount ref_count;
  YDestroyNotify free_func;
  void* user_data;
};

namespace {

// Windows on a mapped file are made and dropped once per lookup: a small
// per-thread stack of spare records spares the allocator. A thread that
// ends gives its spares back.
struct RecordPool {
  void* spare[64];
  size_t n = 0;
  ~RecordPool() {
    while (n) ::operator delete(spare[--n]);
  }
};
thread_local RecordPool pool;

void* record_allocate() {
  if (pool.n) return pool.spare[--pool.n];
  return ::operator new(sizeof(_YBytes));
}

void record_free(_YBytes* b) {
  b->~_YBytes();
  if (pool.n < sizeof pool.spare / sizeof pool.spare[0])
    pool.spare[pool.n++] = b;
  else
    ::operator delete(b);
}

}  // namespace

extern "C" {

YBytes* y_bytes_new_with_free_func(yconstpointer data, ysize size, YDestroyNotify free_func,
                                   ypointer user_data) {
  return new (record_allocate()) _YBytes{data, size, y::RefCount{}, free_func, user_data};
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
  // The only holder drops its reference without an atomic round trip: no
  // one else can take one meanwhile. The fence pairs with the release of
  // the references dropped before, as the last atomic drop would.
  if (bytes->ref_count.load() == 1)
    std::atomic_thread_fence(std::memory_order_acquire);
  else if (!bytes->ref_count.unref())
    return;
  if (bytes->free_func) bytes->free_func(bytes->user_data);
  record_free(bytes);
}

ypointer y_bytes_unref_to_data(YBytes* bytes, ysize* size) {
  y_return_val_if_fail(bytes != nullptr, nullptr);
  if (size) *size = bytes->size;
  void* copy = y_memdup2(bytes->data, bytes->size);
  y_bytes_unref(bytes);
  return copy;
}

}  // extern "C"
