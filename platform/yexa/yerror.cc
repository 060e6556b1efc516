#define Y_LOG_DOMAIN "Yexa"
#include <yexa.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>

#include <malloc.h>

namespace {

// Errors are made on common paths (a missed lookup) and most are dropped
// unread, so a few dropped records are kept per thread for the next error,
// each with its message buffer when that is of a common size. The message
// stays an allocation of its own (from y_malloc): callers own the record's
// fields and may replace the message with one of theirs, even at the
// address of the one they freed, so what a spare buffer holds is measured
// when it is kept, never assumed.
constexpr size_t kSpareMessageMin = 32, kSpareMessageMax = 512;

// A kept record: a YError of the caller's size (any record made by
// y_malloc may be freed here) and its message buffer, or none.
struct Spare {
  YError* record;
  char* message;
  size_t room;  // the bytes `message` holds; 0 without one
};

// Plain data, so that every use is a thread-local load without an
// initialisation check. `limit` is how many records the list takes: 0
// until the first release arms it (making the one object below, whose
// destructor empties the list when the thread ends), and again once it is
// closed.
enum : unsigned char { kSparesUnarmed, kSparesArmed, kSparesClosed };
struct SpareList {
  Spare spares[8];
  unsigned n;
  unsigned limit;
  unsigned char state;
};
thread_local SpareList spares;
constexpr unsigned kSpareRecordsMax = sizeof spares.spares / sizeof spares.spares[0];

void record_destroy(YError* e) {
  y_free(e->message);
  y_free(e);
}

struct SpareListCloser {
  ~SpareListCloser() {
    spares.state = kSparesClosed;  // later releases (other destructors) free
    spares.limit = 0;
    while (spares.n) {
      const Spare& s = spares.spares[--spares.n];
      y_free(s.message);
      y_free(s.record);
    }
  }
};
thread_local SpareListCloser spare_list_closer;

void record_keep(YError* e, char* message, size_t room) {
  spares.spares[spares.n++] = {e, message, room};
}

// A record that the list has no place for, or kept without its buffer.
[[gnu::noinline]] void record_release_slow(YError* e, size_t room) {
  if (spares.state == kSparesUnarmed) {
    (void)&spare_list_closer;  // constructs it, so that its destructor runs
    spares.state = kSparesArmed;
    spares.limit = kSpareRecordsMax;
  }
  if (spares.n == spares.limit) return record_destroy(e);
  if (room >= kSpareMessageMin && room <= kSpareMessageMax) return record_keep(e, e->message, room);
  y_free(e->message);
  record_keep(e, nullptr, 0);
}

// The message is measured whatever it is: the caller may have replaced it
// (0 for none).
void record_release(YError* e) {
  const size_t room = malloc_usable_size(e->message);
  if (Y_LIKELY(spares.n < spares.limit &&
               room - kSpareMessageMin <= kSpareMessageMax - kSpareMessageMin))
    return record_keep(e, e->message, room);
  record_release_slow(e, room);
}

// A kept record with its buffer or none (message nullptr), or a new one.
Spare record_pop() {
  if (spares.n) return spares.spares[--spares.n];
  return {static_cast<YError*>(y_malloc(sizeof(YError))), nullptr, 0};
}

[[gnu::noinline]] YError* record_take_slow(size_t size) {
  Spare s = record_pop();
  y_free(s.message);
  // Room for the common messages, so that the buffer is worth keeping.
  s.record->message = static_cast<char*>(y_malloc(std::max(size, kSpareMessageMin)));
  return s.record;
}

// A record whose message buffer holds at least `size` bytes; its other
// fields are for the caller to fill.
YError* record_take(size_t size) {
  if (Y_LIKELY(spares.n)) {
    const Spare& s = spares.spares[spares.n - 1];
    if (Y_LIKELY(s.room >= size)) {
      spares.n--;
      s.record->message = s.message;
      return s.record;
    }
  }
  return record_take_slow(size);
}

YError* record_fill(YError* e, YQuark domain, yint code) {
  e->domain = domain;
  e->code = code;
  return e;
}

}  // namespace

extern "C" {

YError* y_error_new_literal(YQuark domain, yint code, const ychar* message) {
  if (!message) message = "";
  const size_t size = std::strlen(message) + 1;
  YError* e = record_take(size);
  std::memcpy(e->message, message, size);
  return record_fill(e, domain, code);
}

YError* y_error_new_valist(YQuark domain, yint code, const ychar* format, va_list args) {
  if (spares.n && spares.spares[spares.n - 1].room) {
    const Spare& s = spares.spares[spares.n - 1];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(s.message, s.room, format, copy);
    va_end(copy);
    if (n >= 0 && size_t(n) < s.room) return record_fill(record_take(size_t(n) + 1), domain, code);
  }
  ychar* message = y_strdup_vprintf(format, args);
  Spare s = record_pop();
  y_free(s.message);
  s.record->message = message;
  return record_fill(s.record, domain, code);
}

YError* y_error_new(YQuark domain, yint code, const ychar* format, ...) {
  va_list ap;
  va_start(ap, format);
  YError* e = y_error_new_valist(domain, code, format, ap);
  va_end(ap);
  return e;
}

void y_error_free(YError* error) {
  if (error) record_release(error);
}

YError* y_error_copy(const YError* error) {
  y_return_val_if_fail(error != nullptr, nullptr);
  return y_error_new_literal(error->domain, error->code, error->message);
}

yboolean y_error_matches(const YError* error, YQuark domain, yint code) {
  return error && error->domain == domain && error->code == code;
}

static void set_error_record(YError** err, YError* e) {
  if (!err) {
    y_error_free(e);
    return;
  }
  if (*err) {
    y_warning(
        "YError set over the top of a previous YError or uninitialized memory.\n"
        "The overwriting error message was: %s",
        e->message);
    y_error_free(e);
    return;
  }
  *err = e;
}

void y_set_error(YError** err, YQuark domain, yint code, const ychar* format, ...) {
  if (!err) return;
  va_list ap;
  va_start(ap, format);
  YError* e = y_error_new_valist(domain, code, format, ap);
  va_end(ap);
  set_error_record(err, e);
}

void y_set_error_literal(YError** err, YQuark domain, yint code, const ychar* message) {
  if (!err) return;
  set_error_record(err, y_error_new_literal(domain, code, message));
}

void y_propagate_error(YError** dest, YError* src) {
  if (!src) return;
  set_error_record(dest, src);
}

void y_clear_error(YError** err) {
  if (err && *err) {
    y_error_free(*err);
    *err = nullptr;
  }
}

void y_prefix_error(YError** err, const ychar* format, ...) {
  if (!err || !*err) return;
  va_list ap;
  va_start(ap, format);
  ychar* prefix = y_strdup_vprintf(format, ap);
  va_end(ap);
  ychar* joined = y_strconcat(prefix, (*err)->message, nullptr);
  y_free(prefix);
  y_free((*err)->message);
  (*err)->message = joined;
}

YQuark y_file_error_quark(void) {
  return y_quark_from_static_string("y-file-error-quark");
}
YQuark y_markup_error_quark(void) {
  return y_quark_from_static_string("y-markup-error-quark");
}

YFileError y_file_error_from_errno(yint err_no) {
  switch (err_no) {
    case EEXIST:
      return Y_FILE_ERROR_EXIST;
    case EISDIR:
      return Y_FILE_ERROR_ISDIR;
    case EACCES:
      return Y_FILE_ERROR_ACCES;
    case ENAMETOOLONG:
      return Y_FILE_ERROR_NAMETOOLONG;
    case ENOENT:
      return Y_FILE_ERROR_NOENT;
    case ENOTDIR:
      return Y_FILE_ERROR_NOTDIR;
    case ENXIO:
      return Y_FILE_ERROR_NXIO;
    case ENODEV:
      return Y_FILE_ERROR_NODEV;
    case EROFS:
      return Y_FILE_ERROR_ROFS;
    case ETXTBSY:
      return Y_FILE_ERROR_TXTBSY;
    case EFAULT:
      return Y_FILE_ERROR_FAULT;
    case ELOOP:
      return Y_FILE_ERROR_LOOP;
    case ENOSPC:
      return Y_FILE_ERROR_NOSPC;
    case ENOMEM:
      return Y_FILE_ERROR_NOMEM;
    case EMFILE:
      return Y_FILE_ERROR_MFILE;
    case ENFILE:
      return Y_FILE_ERROR_NFILE;
    case EBADF:
      return Y_FILE_ERROR_BADF;
    case EINVAL:
      return Y_FILE_ERROR_INVAL;
    case EPIPE:
      return Y_FILE_ERROR_PIPE;
    case EAGAIN:
      return Y_FILE_ERROR_AGAIN;
    case EINTR:
      return Y_FILE_ERROR_INTR;
    case EIO:
      return Y_FILE_ERROR_IO;
    case EPERM:
      return Y_FILE_ERROR_PERM;
    case ENOSYS:
      return Y_FILE_ERROR_NOSYS;
    default:
      return Y_FILE_ERROR_FAILED;
  }
}

}  // extern "C"
