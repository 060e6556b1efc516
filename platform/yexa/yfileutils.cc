// Files, paths, directories, temporary files and the environment.
#define Y_LOG_DOMAIN "Yexa"
#include <yexa.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "yfault-private.h"
#include "ypath-private.h"

extern char** environ;

namespace {

// The message is only formatted for a caller that takes the error: the
// text of errno comes from the translated message catalogue.
void set_file_error(YError** error, int err_no, const char* format, const char* name) {
  if (!error) return;
  y_set_error(error, Y_FILE_ERROR, y_file_error_from_errno(err_no), format, name,
              y_strerror(err_no));
}

// Closes a descriptor, retrying nothing (a retried close may hit another
// thread's descriptor); returns the errno of a failed close or 0.
int close_fd(int fd) {
  if (close(fd) == 0 || errno == EINTR) return 0;
  return errno;
}

// Writes all of data; returns 0 or the errno of the failure.
int write_all(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

// Strings returned as `const char*` for the life of the process. The
// environment is read on every call, so each distinct value is kept once.
std::mutex intern_mutex;

const char* intern(const std::string& s) {
  static std::set<std::string>* strings = new std::set<std::string>;
  std::lock_guard<std::mutex> lock(intern_mutex);
  return strings->insert(s).first->c_str();
}

const char* const* intern_list(const std::vector<std::string>& items) {
  static std::map<std::vector<std::string>, std::vector<const char*>>* lists =
      new std::map<std::vector<std::string>, std::vector<const char*>>;
  std::vector<const char*> ptrs;
  for (const auto& it : items) ptrs.push_back(intern(it));
  ptrs.push_back(nullptr);
  std::lock_guard<std::mutex> lock(intern_mutex);
  auto [pos, inserted] = lists->emplace(items, std::move(ptrs));
  return pos->second.data();
}

std::string env_or_empty(const char* name) {
  const char* v = getenv(name);
  return v ? std::string(v) : std::string();
}

// Paths are joined at every start-up (schema and data folders): views into
// the elements, one result string, no copy of each element.
std::string build_path(const char* separator, const std::vector<const char*>& elements) {
  const std::string_view sep(separator);
  std::string_view first, last;
  for (const char* e : elements) {
    if (!e || !*e) continue;
    if (first.empty()) first = e;
    last = e;
  }
  std::string out;
  if (first.empty()) return out;
  size_t room = 0;
  for (const char* e : elements)
    if (e) room += std::strlen(e) + sep.size();
  out.reserve(room);
  if (sep.empty()) {
    for (const char* e : elements)
      if (e) out += e;
    return out;
  }
  auto starts_at = [&](std::string_view s, size_t pos) {
    return s.size() - pos >= sep.size() && s.compare(pos, sep.size(), sep) == 0;
  };
  auto ends_at = [&](std::string_view s, size_t end, size_t floor) {
    return end >= floor + sep.size() && s.compare(end - sep.size(), sep.size(), sep) == 0;
  };
  // The leading separators of the first element and the trailing ones of
  // the last element are kept; inside, exactly one separator joins two
  // elements.
  size_t lead = 0;
  while (starts_at(first, lead)) lead += sep.size();
  size_t trail = last.size();
  while (ends_at(last, trail, 0)) trail -= sep.size();
  out.append(first, 0, lead);
  bool joined = false;
  for (const char* e : elements) {
    if (!e || !*e) continue;
    std::string_view item(e);
    size_t b = 0, end = item.size();
    while (starts_at(item, b)) b += sep.size();
    while (ends_at(item, end, b)) end -= sep.size();
    if (end <= b) continue;
    if (joined) out += sep;
    out.append(item, b, end - b);
    joined = true;
  }
  if (!joined) return lead ? std::string(first.substr(0, lead)) : std::string(last.substr(trail));
  out.append(last, trail);
  return out;
}

std::vector<const char*> collect_va(const char* first, va_list ap) {
  std::vector<const char*> v;
  v.reserve(8);
  for (const char* e = first; e; e = va_arg(ap, const char*)) v.push_back(e);
  return v;
}

char* dup_string(const std::string& s) {
  return y_strndup(s.data(), s.size());
}

const char kUniqueChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

void fill_random(char* where, size_t count) {
  unsigned char bytes[64];
  while (count > 0) {
    size_t n = count < sizeof bytes ? count : sizeof bytes;
    if (getrandom(bytes, n, 0) != static_cast<ssize_t>(n)) {
      // Without the random source, mix the clock and the pid; uniqueness
      // is still guaranteed by O_EXCL and the retry loop.
      static unsigned long long counter = 0;
      unsigned long long x = static_cast<unsigned long long>(y_get_real_time()) ^
                             (static_cast<unsigned long long>(getpid()) << 32) ^
                             ++counter * 0x9E3779B97F4A7C15ull;
      for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        bytes[i] = static_cast<unsigned char>(x);
      }
    }
    for (size_t i = 0; i < n; ++i) where[i] = kUniqueChars[bytes[i] % (sizeof kUniqueChars - 1)];
    where += n;
    count -= n;
  }
}

// Replaces the six X characters at xpos of tmpl until `create` succeeds or
// fails with anything but EEXIST. Returns create's result (-1, errno set).
template <typename Create>
int create_unique(char* tmpl, size_t xpos, Create create) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    fill_random(tmpl + xpos, 6);
    int r = create(tmpl);
    if (r >= 0 || errno != EEXIST) return r;
  }
  errno = EEXIST;
  return -1;
}

// Position of the trailing "XXXXXX" of tmpl, or npos.
size_t trailing_x_position(const char* tmpl) {
  size_t len = strlen(tmpl);
  if (len < 6) return std::string::npos;
  for (size_t i = len - 6; i < len; ++i)
    if (tmpl[i] != 'X') return std::string::npos;
  return len - 6;
}

// Checks a template for y_file_open_tmp / y_dir_make_tmp and returns the
// path in the temporary directory with the position of its X run.
bool tmp_template_path(const char* tmpl, std::string* path, size_t* xpos, YError** error) {
  std::string t;
  if (tmpl) {
    t = tmpl;
  } else {
    const char* prg = y_get_prgname();
    std::string base = prg && *prg ? prg : "yexa";
    for (char& c : base)
      if (c == '/') c = '_';
    t = base + ".XXXXXX";
  }
  if (t.find('/') != std::string::npos) {
    y_set_error(error, Y_FILE_ERROR, Y_FILE_ERROR_FAILED,
                "Template “%s” invalid, should not contain a “/”", t.c_str());
    return false;
  }
  size_t x = t.rfind("XXXXXX");
  if (x == std::string::npos) {
    y_set_error(error, Y_FILE_ERROR, Y_FILE_ERROR_FAILED, "Template “%s” doesn’t contain XXXXXX",
                t.c_str());
    return false;
  }
  std::string dir = y_get_tmp_dir();
  std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  *path = prefix + t;
  *xpos = prefix.size() + x;
  return true;
}

// Whole-file reads of files that report no size (see y_file_get_contents).
constexpr size_t kMaxUnsizedRead = size_t(64) << 20;

// The temporary file of a whole-file write: ".NAME.XXXXXX.tmp" beside the
// target NAME, so that the rename stays inside one file system, shell
// patterns skip it, and nobody takes it for one of their own files. Its
// writer holds an exclusive flock on it from its creation to its rename.
struct TempName {
  explicit TempName(const char* target) {
    char* d = y_path_get_dirname(target);
    char* b = y_path_get_basename(target);
    dir = d;
    // Room for the decoration within the file system's name limit.
    prefix = "." + std::string(b).substr(0, 200) + ".";
    y_free(d);
    y_free(b);
    path = dir + "/" + prefix + "XXXXXX" + kTempSuffix;
  }
  static constexpr const char* kTempSuffix = ".tmp";
  std::string dir;     // the target's directory
  std::string prefix;  // ".NAME."
  std::string path;    // the temporary file once made
};

// Whether an entry of the target's directory is named like one of its
// temporary files.
bool temp_name_matches(const TempName& name, const char* entry) {
  size_t n = strlen(entry), p = name.prefix.size(), s = strlen(TempName::kTempSuffix);
  if (n != p + 6 + s || name.prefix.compare(0, p, entry, p) != 0) return false;
  if (strcmp(entry + p + 6, TempName::kTempSuffix) != 0) return false;
  for (size_t i = p; i < p + 6; ++i)
    if (!strchr(kUniqueChars, entry[i])) return false;
  return true;
}

bool same_file(int fd, const char* path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Creates the temporary file and locks it; -1 with errno set on failure.
int temp_create(TempName* name, int mode) {
  const size_t xpos = name->path.size() - 6 - strlen(TempName::kTempSuffix);
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = create_unique(name->path.data(), xpos, [&](const char* p) {
      return open(p, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    });
    if (fd < 0) return -1;
    // File systems without flock leave the file unlocked; their cleaners
    // cannot lock either and so never remove anything.
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // A cleaner that opened the new file before it was locked may have
    // removed it: start again under another name.
    if (same_file(fd, name->path.c_str())) return fd;
    close(fd);
  }
  errno = EEXIST;
  return -1;
}

// Removes the temporary files of earlier writes of the same target whose
// writers died before their rename. A file is abandoned when nobody holds
// its lock: every live writer holds it until its rename, and the lock goes
// with the process.
void temp_remove_abandoned(const TempName& name) {
  DIR* d = opendir(name.dir.c_str());
  if (!d) return;
  std::vector<std::string> found;
  while (struct dirent* e = readdir(d))
    if (temp_name_matches(name, e->d_name)) found.emplace_back(e->d_name);
  closedir(d);
  for (const std::string& entry : found) {
    std::string path = name.dir + "/" + entry;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        same_file(fd, path.c_str()))
      unlink(path.c_str());
    close(fd);
  }
}

bool is_executable_file(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return (st.st_mode & 0111) != 0 && access(path, X_OK) == 0;
}

std::string home_dir() {
  std::string h = env_or_empty("HOME");
  if (!h.empty()) return h;
  struct passwd pw, *result = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
    return result->pw_dir;
  return "/";
}

std::string xdg_dir(const char* var, const char* home_relative) {
  std::string v = env_or_empty(var);
  if (!v.empty()) return v;
  return build_path("/", {home_dir().c_str(), home_relative});
}

std::vector<std::string> split_dirs(const std::string& value, std::vector<std::string> fallback) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(':', start);
    if (end == std::string::npos) end = value.size();
    if (end > start) out.push_back(value.substr(start, end - start));
    start = end + 1;
  }
  return out.empty() ? fallback : out;
}

bool valid_env_name(const char* name) {
  return name && *name && !strchr(name, '=');
}

}  // namespace

struct _YDir {
  DIR* dir;
};

extern "C" {

// Whole-file reads are for regular files only: a FIFO would block the
// reader until some writer appears, and a device such as /dev/zero never
// ends. The file is opened without blocking so that a FIFO is refused at
// once, and read up to the size it had when it was opened, so that a file
// that keeps growing cannot hold the reader either. Files that report no
// size (those of /proc) are read up to kMaxUnsizedRead.
yboolean y_file_get_contents(const ychar* filename, ychar** contents, ysize* length,
                             YError** error) {
  y_return_val_if_fail(filename != nullptr, FALSE);
  y_return_val_if_fail(contents != nullptr, FALSE);
  *contents = nullptr;
  if (length) *length = 0;

  int fd = open(filename, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    set_file_error(error, errno, "Failed to open file “%s”: %s", filename);
    return FALSE;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    set_file_error(error, e, "Failed to get attributes of file “%s”: fstat() failed: %s", filename);
    return FALSE;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    if (S_ISDIR(st.st_mode)) {
      set_file_error(error, EISDIR, "Failed to read from file “%s”: %s", filename);
    } else {
      y_set_error(error, Y_FILE_ERROR, Y_FILE_ERROR_INVAL,
                  "Failed to read from file “%s”: not a regular file", filename);
    }
    return FALSE;
  }
  // Only regular files get here, and O_NONBLOCK (there so that opening a
  // FIFO does not wait) has no effect on them: reads proceed as usual.
  const bool sized = st.st_size > 0;
  if (sized && static_cast<unsigned long long>(st.st_size) >= SIZE_MAX / 2) {
    close(fd);
    y_set_error(error, Y_FILE_ERROR, Y_FILE_ERROR_FAILED, "File “%s” is too large", filename);
    return FALSE;
  }
  const size_t limit = sized ? static_cast<size_t>(st.st_size) : kMaxUnsizedRead;
  size_t cap = sized ? limit + 1 : 4096;
  size_t used = 0;
  char* buf = static_cast<char*>(y_malloc(cap));
  while (used < limit) {
    if (cap - used < 2) {
      cap = std::min(cap * 2, limit + 1);
      buf = static_cast<char*>(y_realloc(buf, cap));
    }
    ssize_t n = read(fd, buf + used, std::min(cap - used - 1, limit - used));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      y_free(buf);
      close(fd);
      set_file_error(error, e, "Failed to read from file “%s”: %s", filename);
      return FALSE;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  if (!sized && used == limit) {
    char probe;
    if (read(fd, &probe, 1) > 0) {
      y_free(buf);
      close(fd);
      y_set_error(error, Y_FILE_ERROR, Y_FILE_ERROR_FAILED, "File “%s” is too large", filename);
      return FALSE;
    }
  }
  close(fd);
  buf[used] = '\0';
  *contents = buf;
  if (length) *length = used;
  return TRUE;
}

yboolean y_file_set_contents(const ychar* filename, const ychar* contents, yssize length,
                             YError** error) {
  return y_file_set_contents_full(filename, contents, length,
                                  static_cast<YFileSetContentsFlags>(
                                      Y_FILE_SET_CONTENTS_CONSISTENT | Y_FILE_SET_CONTENTS_DURABLE),
                                  0666, error);
}

static yboolean write_in_place(const char* filename, const char* contents, size_t length, bool sync,
                               int mode, YError** error) {
  int fd = open(filename, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    set_file_error(error, errno, "Failed to open file “%s”: %s", filename);
    return FALSE;
  }
  int e = write_all(fd, contents, length);
  if (e) {
    close(fd);
    set_file_error(error, e, "Failed to write file “%s”: write() failed: %s", filename);
    return FALSE;
  }
  if (sync && fsync(fd) != 0) {
    e = errno;
    close(fd);
    set_file_error(error, e, "Failed to write file “%s”: fsync() failed: %s", filename);
    return FALSE;
  }
  if ((e = close_fd(fd)) != 0) {
    set_file_error(error, e, "Failed to write file “%s”: close() failed: %s", filename);
    return FALSE;
  }
  return TRUE;
}

static void sync_dir(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)fsync(fd);  // best effort: not every file system syncs directories
    close(fd);
  }
}

namespace {

// Fills the temporary file: 0 on success, an errno for a failed write
// (reported as one), or -1 when `error` is already filled in.
using ContentsWriter = int (*)(int fd, ypointer user_data, YError** error);

struct BufferContents {
  const char* data;
  size_t length;
};

int buffer_contents_write(int fd, ypointer user_data, YError**) {
  const auto* b = static_cast<const BufferContents*>(user_data);
  return write_all(fd, b->data, b->length);
}

struct StreamContents {
  YFileWriteFunc write;
  ypointer user_data;
};

int stream_contents_write(int fd, ypointer user_data, YError** error) {
  const auto* c = static_cast<const StreamContents*>(user_data);
  return c->write(fd, c->user_data, error) ? 0 : -1;
}

// The one durable replacement of a file: a locked temporary beside the
// target, filled by `write`, synced, renamed over the target, then the
// directory synced. Every step carries its numbered fault point. Messages
// name the target: the temporary file is this call's business.
yboolean file_replace(const char* filename, int mode, bool durable, ContentsWriter write,
                      ypointer user_data, YError** error) {
  TempName name(filename);
  int fd = temp_create(&name, mode);
  if (fd < 0) {
    set_file_error(error, errno, "Failed to create file “%s”: %s", name.path.c_str());
    return FALSE;
  }
  // A second descriptor keeps the lock from the close (which reports the
  // file system's late write errors) to the rename.
  int lock_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  auto release = [&]() {
    if (fd >= 0) close(fd);
    if (lock_fd >= 0) close(lock_fd);
    fd = lock_fd = -1;
  };
  auto fail = [&](int e, const char* format) {
    unlink(name.path.c_str());
    release();
    set_file_error(error, e, format, filename);
    return FALSE;
  };
  int e = Y_FAULT_POINT(yexa::internal::kFaultTempCreated, filename);
  if (e) return fail(e, "Failed to write file “%s”: %s");
  e = Y_FAULT_POINT(yexa::internal::kFaultWriteData, filename);
  if (!e) e = write(fd, user_data, error);
  if (e < 0) {
    unlink(name.path.c_str());
    release();
    return FALSE;
  }
  if (e) return fail(e, "Failed to write file “%s”: write() failed: %s");
  if (durable && fsync(fd) != 0)
    return fail(errno, "Failed to write file “%s”: fsync() failed: %s");
  e = close_fd(fd);
  fd = -1;
  if (e) return fail(e, "Failed to write file “%s”: close() failed: %s");
  if ((e = Y_FAULT_POINT(yexa::internal::kFaultBeforeRename, filename)) != 0)
    return fail(e, "Failed to write file “%s”: %s");
  e = Y_FAULT_POINT(yexa::internal::kFaultRename, filename);
  if (!e && rename(name.path.c_str(), filename) != 0) e = errno;
  if (e) {
    unlink(name.path.c_str());
    release();
    y_set_error(error, Y_FILE_ERROR, y_file_error_from_errno(e),
                "Failed to rename file “%s” to “%s”: rename() failed: %s", name.path.c_str(),
                filename, y_strerror(e));
    return FALSE;
  }
  release();
  temp_remove_abandoned(name);
  if (durable) sync_dir(name.dir);
  return TRUE;
}

}  // namespace

yboolean y_file_set_contents_full(const ychar* filename, const ychar* contents, yssize length,
                                  YFileSetContentsFlags flags, yint mode, YError** error) {
  y_return_val_if_fail(filename != nullptr, FALSE);
  y_return_val_if_fail(contents != nullptr || length == 0, FALSE);
  y_return_val_if_fail(length >= -1, FALSE);
  size_t len = length < 0 ? strlen(contents) : static_cast<size_t>(length);
  if (!contents) contents = "";

  bool durable = (flags & Y_FILE_SET_CONTENTS_DURABLE) != 0;
  if (durable && (flags & Y_FILE_SET_CONTENTS_ONLY_EXISTING)) {
    struct stat st;
    durable = lstat(filename, &st) == 0;
  }
  if (!(flags & Y_FILE_SET_CONTENTS_CONSISTENT))
    return write_in_place(filename, contents, len, durable, mode, error);
  BufferContents buffer{contents, len};
  return file_replace(filename, mode, durable, buffer_contents_write, &buffer, error);
}

yboolean y_file_set_contents_stream(const ychar* filename, YFileWriteFunc write, ypointer user_data,
                                    YError** error) {
  y_return_val_if_fail(filename != nullptr, FALSE);
  y_return_val_if_fail(write != nullptr, FALSE);
  y_return_val_if_fail(error == nullptr || *error == nullptr, FALSE);
  StreamContents stream{write, user_data};
  return file_replace(filename, 0666, true, stream_contents_write, &stream, error);
}

yboolean y_file_test(const ychar* filename, YFileTest test) {
  y_return_val_if_fail(filename != nullptr, FALSE);
  if ((test & Y_FILE_TEST_EXISTS) && access(filename, F_OK) == 0) return TRUE;
  if ((test & Y_FILE_TEST_IS_EXECUTABLE) && is_executable_file(filename)) return TRUE;
  if (test & Y_FILE_TEST_IS_SYMLINK) {
    struct stat st;
    if (lstat(filename, &st) == 0 && S_ISLNK(st.st_mode)) return TRUE;
  }
  if (test & (Y_FILE_TEST_IS_REGULAR | Y_FILE_TEST_IS_DIR)) {
    struct stat st;
    if (stat(filename, &st) == 0) {
      if ((test & Y_FILE_TEST_IS_REGULAR) && S_ISREG(st.st_mode)) return TRUE;
      if ((test & Y_FILE_TEST_IS_DIR) && S_ISDIR(st.st_mode)) return TRUE;
    }
  }
  return FALSE;
}

ychar* y_build_path(const ychar* separator, const ychar* first_element, ...) {
  y_return_val_if_fail(separator != nullptr, nullptr);
  va_list ap;
  va_start(ap, first_element);
  std::vector<const char*> v = collect_va(first_element, ap);
  va_end(ap);
  return dup_string(build_path(separator, v));
}

ychar* y_build_pathv(const ychar* separator, ychar** args) {
  y_return_val_if_fail(separator != nullptr, nullptr);
  std::vector<const char*> v;
  for (ychar** p = args; p && *p; ++p) v.push_back(*p);
  return dup_string(build_path(separator, v));
}

ychar* y_build_filename(const ychar* first_element, ...) {
  va_list ap;
  va_start(ap, first_element);
  std::vector<const char*> v = collect_va(first_element, ap);
  va_end(ap);
  return dup_string(build_path("/", v));
}

ychar* y_build_filenamev(ychar** args) {
  return y_build_pathv("/", args);
}

ychar* y_path_get_basename(const ychar* file_name) {
  y_return_val_if_fail(file_name != nullptr, nullptr);
  std::string s(file_name);
  if (s.empty()) return y_strdup(".");
  size_t end = s.find_last_not_of('/');
  if (end == std::string::npos) return y_strdup("/");
  size_t start = s.rfind('/', end);
  start = start == std::string::npos ? 0 : start + 1;
  return dup_string(s.substr(start, end + 1 - start));
}

ychar* y_path_get_dirname(const ychar* file_name) {
  y_return_val_if_fail(file_name != nullptr, nullptr);
  std::string s(file_name);
  size_t end = s.find_last_not_of('/');
  if (end == std::string::npos) return y_strdup(s.empty() ? "." : "/");
  size_t slash = s.rfind('/', end);
  if (slash == std::string::npos) return y_strdup(".");
  size_t dir_end = s.find_last_not_of('/', slash);
  if (dir_end == std::string::npos) return y_strdup("/");
  return dup_string(s.substr(0, dir_end + 1));
}

yboolean y_path_is_absolute(const ychar* file_name) {
  y_return_val_if_fail(file_name != nullptr, FALSE);
  return file_name[0] == '/';
}

const ychar* y_path_skip_root(const ychar* file_name) {
  y_return_val_if_fail(file_name != nullptr, nullptr);
  if (file_name[0] != '/') return nullptr;
  while (*file_name == '/') ++file_name;
  return file_name;
}

ychar* y_get_current_dir(void) {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    if (getcwd(buf.data(), buf.size())) return y_strdup(buf.data());
    if (errno != ERANGE || buf.size() > (1u << 20)) break;
    buf.resize(buf.size() * 2);
  }
  const char* pwd = getenv("PWD");
  return y_strdup(pwd && pwd[0] == '/' ? pwd : "/");
}

ychar* y_canonicalize_filename(const ychar* filename, const ychar* relative_to) {
  y_return_val_if_fail(filename != nullptr, nullptr);
  std::string full;
  if (filename[0] == '/') {
    full = filename;
  } else {
    char* base = relative_to ? y_canonicalize_filename(relative_to, nullptr) : y_get_current_dir();
    full = std::string(base) + "/" + filename;
    y_free(base);
  }
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < full.size()) {
    size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    std::string part = full.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return dup_string(out.empty() ? "/" : out);
}

yint y_mkstemp_full(ychar* tmpl, yint flags, yint mode) {
  y_return_val_if_fail(tmpl != nullptr, -1);
  size_t x = trailing_x_position(tmpl);
  if (x == std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  flags &= ~O_ACCMODE;
  return create_unique(tmpl, x, [&](const char* path) {
    return open(path, flags | O_RDWR | O_CREAT | O_EXCL, mode);
  });
}

yint y_mkstemp(ychar* tmpl) {
  return y_mkstemp_full(tmpl, O_CLOEXEC, 0600);
}

yint y_file_open_tmp(const ychar* tmpl, ychar** name_used, YError** error) {
  if (name_used) *name_used = nullptr;
  std::string path;
  size_t x;
  if (!tmp_template_path(tmpl, &path, &x, error)) return -1;
  int fd = create_unique(path.data(), x, [](const char* p) {
    return open(p, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  });
  if (fd < 0) {
    set_file_error(error, errno, "Failed to create file “%s”: %s", path.c_str());
    return -1;
  }
  if (name_used) *name_used = dup_string(path);
  return fd;
}

ychar* y_dir_make_tmp(const ychar* tmpl, YError** error) {
  std::string path;
  size_t x;
  if (!tmp_template_path(tmpl, &path, &x, error)) return nullptr;
  int r = create_unique(path.data(), x, [](const char* p) { return mkdir(p, 0700); });
  if (r < 0) {
    set_file_error(error, errno, "Failed to create directory “%s”: %s", path.c_str());
    return nullptr;
  }
  return dup_string(path);
}

const ychar* y_get_tmp_dir(void) {
  std::string t = env_or_empty("TMPDIR");
  return intern(t.empty() ? std::string("/tmp") : t);
}

const ychar* y_get_home_dir(void) {
  return intern(home_dir());
}
const ychar* y_get_user_config_dir(void) {
  return intern(xdg_dir("XDG_CONFIG_HOME", ".config"));
}
const ychar* y_get_user_data_dir(void) {
  return intern(xdg_dir("XDG_DATA_HOME", ".local/share"));
}
const ychar* y_get_user_cache_dir(void) {
  return intern(xdg_dir("XDG_CACHE_HOME", ".cache"));
}

const ychar* y_get_user_runtime_dir(void) {
  std::string r = env_or_empty("XDG_RUNTIME_DIR");
  return r.empty() ? y_get_user_cache_dir() : intern(r);
}

const ychar* const* y_get_system_data_dirs(void) {
  return intern_list(split_dirs(env_or_empty("XDG_DATA_DIRS"), {"/usr/local/share", "/usr/share"}));
}

const ychar* const* y_get_system_config_dirs(void) {
  return intern_list(split_dirs(env_or_empty("XDG_CONFIG_DIRS"), {"/etc/xdg"}));
}

ychar* y_find_program_in_path(const ychar* program) {
  y_return_val_if_fail(program != nullptr, nullptr);
  if (!*program) return nullptr;
  if (strchr(program, '/')) return is_executable_file(program) ? y_strdup(program) : nullptr;
  for (const std::string& candidate : y::path_candidates(getenv("PATH"), program))
    if (is_executable_file(candidate.c_str())) return dup_string(candidate);
  return nullptr;
}

YDir* y_dir_open(const ychar* path, yuint flags, YError** error) {
  (void)flags;
  y_return_val_if_fail(path != nullptr, nullptr);
  DIR* d = opendir(path);
  if (!d) {
    set_file_error(error, errno, "Error opening directory “%s”: %s", path);
    return nullptr;
  }
  YDir* dir = y_new(YDir, 1);
  dir->dir = d;
  return dir;
}

const ychar* y_dir_read_name(YDir* dir) {
  y_return_val_if_fail(dir != nullptr, nullptr);
  for (;;) {
    struct dirent* ent = readdir(dir->dir);
    if (!ent) return nullptr;
    const char* n = ent->d_name;
    if (strcmp(n, ".") == 0 || strcmp(n, "..") == 0) continue;
    return n;
  }
}

void y_dir_rewind(YDir* dir) {
  y_return_if_fail(dir != nullptr);
  rewinddir(dir->dir);
}

void y_dir_close(YDir* dir) {
  if (!dir) return;
  closedir(dir->dir);
  y_free(dir);
}

yint y_unlink(const ychar* filename) {
  return unlink(filename);
}
yint y_remove(const ychar* filename) {
  return remove(filename);
}
yint y_rename(const ychar* oldfilename, const ychar* newfilename) {
  return rename(oldfilename, newfilename);
}
yint y_mkdir(const ychar* filename, yint mode) {
  return mkdir(filename, static_cast<mode_t>(mode));
}
yint y_rmdir(const ychar* filename) {
  return rmdir(filename);
}
yint y_chdir(const ychar* path) {
  return chdir(path);
}

yint y_mkdir_with_parents(const ychar* pathname, yint mode) {
  if (!pathname || !*pathname) {
    errno = EINVAL;
    return -1;
  }
  std::string path(pathname);
  size_t pos = 0;
  for (;;) {
    while (pos < path.size() && path[pos] == '/') ++pos;
    if (pos >= path.size()) break;
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    std::string prefix = path.substr(0, next);
    if (mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0) {
      int e = errno;
      struct stat st;
      if (stat(prefix.c_str(), &st) != 0) {
        errno = e;
        return -1;
      }
      if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
      }
    }
    pos = next;
  }
  return 0;
}

const ychar* y_getenv(const ychar* variable) {
  y_return_val_if_fail(variable != nullptr, nullptr);
  return getenv(variable);
}

yboolean y_setenv(const ychar* variable, const ychar* value, yboolean overwrite) {
  y_return_val_if_fail(valid_env_name(variable), FALSE);
  y_return_val_if_fail(value != nullptr, FALSE);
  return setenv(variable, value, overwrite ? 1 : 0) == 0;
}

void y_unsetenv(const ychar* variable) {
  y_return_if_fail(valid_env_name(variable));
  unsetenv(variable);
}

ychar** y_get_environ(void) {
  return y_strdupv(environ);
}

static ychar** environ_find(ychar** envp, const ychar* variable) {
  size_t n = strlen(variable);
  for (ychar** p = envp; p && *p; ++p)
    if (strncmp(*p, variable, n) == 0 && (*p)[n] == '=') return p;
  return nullptr;
}

const ychar* y_environ_getenv(ychar** envp, const ychar* variable) {
  y_return_val_if_fail(valid_env_name(variable), nullptr);
  ychar** p = environ_find(envp, variable);
  return p ? *p + strlen(variable) + 1 : nullptr;
}

ychar** y_environ_setenv(ychar** envp, const ychar* variable, const ychar* value,
                         yboolean overwrite) {
  y_return_val_if_fail(valid_env_name(variable), nullptr);
  y_return_val_if_fail(value != nullptr, nullptr);
  ychar** copy = y_strdupv(envp);
  if (!copy) copy = y_new0(ychar*, 1);
  ychar** p = environ_find(copy, variable);
  if (p) {
    if (overwrite) {
      y_free(*p);
      *p = y_strconcat(variable, "=", value, nullptr);
    }
    return copy;
  }
  yuint n = y_strv_length(copy);
  copy = y_renew(ychar*, copy, n + 2);
  copy[n] = y_strconcat(variable, "=", value, nullptr);
  copy[n + 1] = nullptr;
  return copy;
}

ychar** y_environ_unsetenv(ychar** envp, const ychar* variable) {
  y_return_val_if_fail(valid_env_name(variable), nullptr);
  size_t n = strlen(variable);
  yuint count = y_strv_length(envp);
  ychar** out = y_new0(ychar*, count + 1);
  yuint j = 0;
  for (yuint i = 0; i < count; ++i)
    if (!(strncmp(envp[i], variable, n) == 0 && envp[i][n] == '=')) out[j++] = y_strdup(envp[i]);
  return out;
}

}  // extern "C"
