#define Y_LOG_DOMAIN "Yexa"
#include <yexa.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <malloc.h>

namespace {

// Errors are made on common paths (a missed lookup) and most are dropped
// unread, so a few dropped records are kept per thread for the next error,
// each with its message buffer when that is of a common size. The message
// stays an allocation of its own (from y_malloc): callers own the record's
// fields and may replace the message with one of theirs, so what a spare
// buffer holds is measured when it is kept, never assumed.
constexpr size_t kSpareMessageMin = 32, kSpareMessageMax = 512;

struct Spare {
  YError* record;
  char* message;  // nullptr, or a buffer of `room` bytes
  size_t room;
};

struct SpareRecords {
  Spare spares[8];
  size_t n = 0;
  ~SpareRecords() {
    while (n) {
      n--;
      y_free(spares[n].message);
      y_free(spares[n].record);
    }
  }
};
thread_local SpareRecords spare_records;

// A spare record (and maybe its buffer), or a new record without one.
Spare spare_take() {
  if (spare_records.n) return spare_records.spares[--spare_records.n];
  return {y_new(YError, 1), nullptr, 0};
}

YError* error_fill(const Spare& s, YQuark domain, yint code, char* message) {
  YError* e = s.record;
  e->domain = domain;
  e->code = code;
  e->message = message;
  return e;
}

void error_release(YError* e) {
  if (spare_records.n == sizeof spare_records.spares / sizeof spare_records.spares[0]) {
    y_free(e->message);
    y_free(e);
    return;
  }
  Spare& s = spare_records.spares[spare_records.n++];
  s.record = e;
  s.message = nullptr;
  s.room = 0;
  if (!e->message) return;
  const size_t room = malloc_usable_size(e->message);
  if (room >= kSpareMessageMin && room <= kSpareMessageMax) {
    s.message = e->message;
    s.room = room;
  } else {
    y_free(e->message);
  }
}

}  // namespace

extern "C" {

YError* y_error_new_literal(YQuark domain, yint code, const ychar* message) {
  if (!message) message = "";
  const size_t size = std::strlen(message) + 1;
  Spare s = spare_take();
  if (s.room < size) {
    y_free(s.message);
    s.message = static_cast<char*>(y_malloc(size));
  }
  std::memcpy(s.message, message, size);
  return error_fill(s, domain, code, s.message);
}

YError* y_error_new_valist(YQuark domain, yint code, const ychar* format, va_list args) {
  Spare s = spare_take();
  if (s.message) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(s.message, s.room, format, copy);
    va_end(copy);
    if (n >= 0 && size_t(n) < s.room) return error_fill(s, domain, code, s.message);
    y_free(s.message);
  }
  return error_fill(s, domain, code, y_strdup_vprintf(format, args));
}

YError* y_error_new(YQuark domain, yint code, const ychar* format, ...) {
  va_list ap;
  va_start(ap, format);
  YError* e = y_error_new_valist(domain, code, format, ap);
  va_end(ap);
  return e;
}

void y_error_free(YError* error) {
  if (error) error_release(error);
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
