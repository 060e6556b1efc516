// A thin C++ layer over the C interface: ownership that is visible where a
// variable is declared. C++ only; not part of the C headers.
#pragma once

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <yexa.h>

namespace y {

// unique_ptr deleter calling a release function that accepts null.
template <auto Release>
struct Deleter {
  template <typename T>
  void operator()(T* p) const noexcept {
    Release(p);
  }
};

template <typename T, auto Release>
using Owned = std::unique_ptr<T, Deleter<Release>>;

namespace detail {
inline void string_release(YString* s) {
  y_string_free(s, TRUE);
}
}  // namespace detail

// One owner per releasable core type. unique_ptr calls the release function
// only for a non-null pointer.
using CharPtr = Owned<char, y_free>;
using StrvPtr = Owned<char*, y_strfreev>;
using StringPtr = Owned<YString, detail::string_release>;
using BytesPtr = Owned<YBytes, y_bytes_unref>;
using ErrorPtr = Owned<YError, y_error_free>;
using VariantPtr = Owned<YVariant, y_variant_unref>;
using VariantTypePtr = Owned<YVariantType, y_variant_type_free>;
using VariantIterPtr = Owned<YVariantIter, y_variant_iter_free>;
using VariantBuilderPtr = Owned<YVariantBuilder, y_variant_builder_unref>;
using KeyFilePtr = Owned<YKeyFile, y_key_file_free>;
using MarkupContextPtr = Owned<YMarkupParseContext, y_markup_parse_context_free>;
using OptionContextPtr = Owned<YOptionContext, y_option_context_free>;
using OptionGroupPtr = Owned<YOptionGroup, y_option_group_unref>;
using MainContextPtr = Owned<YMainContext, y_main_context_unref>;
using MainLoopPtr = Owned<YMainLoop, y_main_loop_unref>;
using SourcePtr = Owned<YSource, y_source_unref>;
using IOChannelPtr = Owned<YIOChannel, y_io_channel_unref>;
using DirPtr = Owned<YDir, y_dir_close>;
using ScannerPtr = Owned<YScanner, y_scanner_destroy>;
using TimerPtr = Owned<YTimer, y_timer_destroy>;
using TestLogBufferPtr = Owned<YTestLogBuffer, y_test_log_buffer_free>;
using TestLogMsgPtr = Owned<YTestLogMsg, y_test_log_msg_free>;
// Takes over a value, sinking a floating reference (y_variant_ref_sink).
inline VariantPtr sink(YVariant* v) {
  return VariantPtr(v ? y_variant_ref_sink(v) : nullptr);
}
// Takes over the caller's reference as it is, floating or not: the owner of
// a value a function returned (y_variant_take_ref), adding no reference.
inline VariantPtr take(YVariant* v) {
  return VariantPtr(v ? y_variant_take_ref(v) : nullptr);
}

// An error record owned by the caller; pass `err.out()` where a function
// takes YError**.
class Error {
 public:
  Error() = default;
  ~Error() { y_clear_error(&e_); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  Error(Error&& o) noexcept : e_(std::exchange(o.e_, nullptr)) {}

  YError** out() {
    y_clear_error(&e_);
    return &e_;
  }
  YError* get() const { return e_; }
  explicit operator bool() const { return e_ != nullptr; }
  const char* message() const { return e_ ? e_->message : ""; }
  bool matches(YQuark domain, int code) const { return y_error_matches(e_, domain, code); }
  // Hands the record to a C caller's YError** (moved, or freed when dest is null).
  void propagate(YError** dest) { y_propagate_error(dest, std::exchange(e_, nullptr)); }

 private:
  YError* e_ = nullptr;
};

// A builder on the stack, cleared on every path out of its scope; end()
// hands the built value over (floating) and leaves the builder empty.
class ScopedBuilder {
 public:
  explicit ScopedBuilder(const YVariantType* type) { y_variant_builder_init(&b_, type); }
  ~ScopedBuilder() { y_variant_builder_clear(&b_); }
  ScopedBuilder(const ScopedBuilder&) = delete;
  ScopedBuilder& operator=(const ScopedBuilder&) = delete;

  YVariantBuilder* get() { return &b_; }
  YVariant* end() { return y_variant_builder_end(&b_); }

 private:
  YVariantBuilder b_{};
};

// A file descriptor closed when its holder goes; release() hands it over.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(o.release());
    return *this;
  }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1);
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// For programs: an allocation that fails (y_malloc and operator new alike)
// ends the process with "PROGRAM: out of memory" and status 1, instead of an
// abort or the text of an uncaught exception.
inline void exit_on_out_of_memory() {
  std::set_new_handler([] {
    const char* name = y_get_prgname();
    std::fprintf(stderr, "%s: out of memory\n", name ? name : program_invocation_short_name);
    _exit(1);
  });
}

// Takes over a y_malloc'd string.
inline std::string take_string(char* s) {
  CharPtr owner(s);
  return s ? std::string(s) : std::string();
}

// Takes over a null-terminated string list (y_strfreev); null is empty.
inline std::vector<std::string> take_strv(char** v) {
  StrvPtr owner(v);
  std::vector<std::string> out;
  for (char** p = v; p && *p; p++) out.emplace_back(*p);
  return out;
}

inline void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace y
