// A thin C++ layer over the C interface: ownership that is visible where a
// variable is declared. C++ only; not part of the C headers.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <yexa.h>

namespace y {

// unique_ptr deleter calling a release function that accepts null.
template <auto Release>
struct Deleter {
  template <typename T>
  void operator()(T* p) const noexcept { Release(p); }
};

template <typename T, auto Release>
using Owned = std::unique_ptr<T, Deleter<Release>>;

using CharPtr = Owned<char, y_free>;
using StrvPtr = Owned<char*, y_strfreev>;
using BytesPtr = Owned<YBytes, y_bytes_unref>;
using VariantPtr = Owned<YVariant, y_variant_unref>;
using VariantTypePtr = Owned<YVariantType, y_variant_type_free>;
// Takes over a value, sinking a floating reference (y_variant_ref_sink).
inline VariantPtr sink(YVariant* v) { return VariantPtr(v ? y_variant_ref_sink(v) : nullptr); }

// An error record owned by the caller; pass `err.out()` where a function
// takes YError**.
class Error {
 public:
  Error() = default;
  ~Error() { y_clear_error(&e_); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  Error(Error&& o) noexcept : e_(std::exchange(o.e_, nullptr)) {}

  YError** out() { y_clear_error(&e_); return &e_; }
  YError* get() const { return e_; }
  explicit operator bool() const { return e_ != nullptr; }
  const char* message() const { return e_ ? e_->message : ""; }
  bool matches(YQuark domain, int code) const { return y_error_matches(e_, domain, code); }
  // Hands the record to a C caller's YError** (moved, or freed when dest is null).
  void propagate(YError** dest) { y_propagate_error(dest, std::exchange(e_, nullptr)); }

 private:
  YError* e_ = nullptr;
};

// Takes over a y_malloc'd string.
inline std::string take_string(char* s) {
  CharPtr owner(s);
  return s ? std::string(s) : std::string();
}

}  // namespace y
