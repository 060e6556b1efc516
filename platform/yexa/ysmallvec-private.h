// A vector that keeps its first N elements inside itself: the short lists
// of framing offsets and child values that nearly every container has never
// reach the allocator. Elements are trivially copyable (offsets, pointers),
// so growing is one memcpy and nothing is constructed or destroyed.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace y {

template <typename T, size_t N>
class SmallVec {
  static_assert(std::is_trivially_copyable_v<T>, "SmallVec holds plain values");
  static_assert(N > 0);

 public:
  // User-provided, so that a value-initialised vector leaves its inline
  // storage alone instead of zeroing it.
  SmallVec() noexcept {}
  SmallVec(const SmallVec&) = delete;
  SmallVec& operator=(const SmallVec&) = delete;
  // Moving takes over a heap buffer, or copies the inline elements.
  SmallVec(SmallVec&& o) noexcept { take(o); }
  SmallVec& operator=(SmallVec&& o) noexcept {
    if (this != &o) {
      if (p_ != local_) std::free(p_);
      p_ = local_;
      cap_ = N;
      take(o);
    }
    return *this;
  }
  ~SmallVec() {
    if (p_ != local_) std::free(p_);
  }

  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  T* data() { return p_; }
  const T* data() const { return p_; }
  T* begin() { return p_; }
  T* end() { return p_ + n_; }
  const T* begin() const { return p_; }
  const T* end() const { return p_ + n_; }
  T& operator[](size_t i) {
    assert(i < n_);
    return p_[i];
  }
  const T& operator[](size_t i) const {
    assert(i < n_);
    return p_[i];
  }
  T& back() {
    assert(n_ > 0);
    return p_[n_ - 1];
  }

  void push_back(const T& x) {
    if (n_ == cap_) grow(n_ + 1);
    p_[n_++] = x;
  }
  void pop_back() {
    assert(n_ > 0);
    n_--;
  }
  // Keeps the storage: a cleared vector is refilled without allocating.
  void clear() { n_ = 0; }
  void reserve(size_t n) {
    if (n > cap_) grow(n);
  }
  // New elements are left uninitialised.
  void resize(size_t n) {
    reserve(n);
    n_ = n;
  }

 private:
  void take(SmallVec& o) {
    if (o.p_ == o.local_) {
      std::memcpy(static_cast<void*>(local_), o.local_, o.n_ * sizeof(T));
    } else {
      p_ = o.p_;
      cap_ = o.cap_;
      o.p_ = o.local_;
      o.cap_ = N;
    }
    n_ = o.n_;
    o.n_ = 0;
  }
  // Out of line: the callers' common path calls nothing.
  [[gnu::noinline, gnu::cold]] void grow(size_t need) {
    size_t cap = cap_ * 2 > need ? cap_ * 2 : need;
    T* p = static_cast<T*>(std::malloc(cap * sizeof(T)));
    if (!p) throw std::bad_alloc();
    std::memcpy(static_cast<void*>(p), p_, n_ * sizeof(T));
    if (p_ != local_) std::free(p_);
    p_ = p;
    cap_ = cap;
  }

  T local_[N];
  T* p_ = local_;
  size_t n_ = 0;
  size_t cap_ = N;
};

}  // namespace y
