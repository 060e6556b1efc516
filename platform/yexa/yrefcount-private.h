// The one reference count of the platform's shared records. Taking a
// reference needs no ordering (the taker already holds one); dropping one
// is acquire-release, so that the thread that frees a record sees every
// write made through the other references before they were dropped.
#pragma once

#include <atomic>
#include <cassert>

namespace y {

class RefCount {
 public:
  explicit RefCount(int initial = 1) : n_(initial) {}
  RefCount(const RefCount&) = delete;
  RefCount& operator=(const RefCount&) = delete;

  void ref() {
    [[maybe_unused]] int old = n_.fetch_add(1, std::memory_order_relaxed);
    assert(old > 0);
  }
  // True when this was the last reference: the caller frees the record.
  [[nodiscard]] bool unref() {
    int old = n_.fetch_sub(1, std::memory_order_acq_rel);
    assert(old > 0);
    return old == 1;
  }
  // Drops a reference only when it is not the last one; false leaves the
  // count alone, for records whose last release must happen under a lock
  // (a table that hands out new references to them).
  [[nodiscard]] bool unref_shared() {
    int old = n_.load(std::memory_order_relaxed);
    while (old > 1)
      if (n_.compare_exchange_weak(old, old - 1, std::memory_order_acq_rel,
                                   std::memory_order_relaxed))
        return true;
    return false;
  }
  // Sets the count of a record that nobody else can see yet.
  void reset(int n) { n_.store(n, std::memory_order_relaxed); }
  int load() const { return n_.load(std::memory_order_relaxed); }
  // True when the caller's reference is the only one: nobody else can take
  // a new one, so the caller may free without a read-modify-write. Acquire,
  // to see what the threads that dropped theirs did before.
  bool only() const { return n_.load(std::memory_order_acquire) == 1; }

 private:
  std::atomic<int> n_;
};

// The same count over a plain integer field, for the records whose count is
// part of a public C struct (objects, closures, interface descriptions): the
// field stays a plain yuint/yint for C readers, and every change to it goes
// through here with the orderings above.
template <typename T>
void refcount_ref(T& field) {
  [[maybe_unused]] T old = std::atomic_ref<T>(field).fetch_add(1, std::memory_order_relaxed);
  assert(old > 0);
}
template <typename T>
[[nodiscard]] bool refcount_unref(T& field) {
  T old = std::atomic_ref<T>(field).fetch_sub(1, std::memory_order_acq_rel);
  assert(old > 0);
  return old == 1;
}
template <typename T>
T refcount_load(T& field) {
  return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}
// True when the caller holds the only reference. Acquire, so that the
// clean-up a sole owner runs before its own release (disposing an object)
// sees what the other holders wrote before they let go.
template <typename T>
bool refcount_is_sole(T& field) {
  return std::atomic_ref<T>(field).load(std::memory_order_acquire) == 1;
}

}  // namespace y
