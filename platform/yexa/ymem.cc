#include <yexa.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The program that ran out of memory, named as its user started it: most
// tools never set a program name.
const char* program_name() {
  const char* p = y_get_prgname();
  return p ? p : program_invocation_short_name;
}

[[noreturn]] void out_of_memory(size_t n) {
  std::fprintf(stderr, "%s: failed to allocate %zu bytes\n", program_name(), n);
  std::abort();
}

// As operator new does: a program that installed a new-handler (the tools
// do, to end with a message and status 1) has it called and the allocation
// retried when it returns; without one the process aborts with a message.
template <typename Allocate>
void* allocate_or_fail(size_t n, Allocate allocate) {
  for (;;) {
    if (void* p = allocate()) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) out_of_memory(n);
    handler();
  }
}

size_t checked_product(size_t a, size_t b) {
  size_t r;
  if (__builtin_mul_overflow(a, b, &r)) {
    std::fprintf(stderr, "%s: allocation of %zu x %zu bytes overflows\n", program_name(), a, b);
    std::abort();
  }
  return r;
}

}  // namespace

extern "C" {

const yuint yexa_major_version = YEXA_MAJOR_VERSION;
const yuint yexa_minor_version = YEXA_MINOR_VERSION;
const yuint yexa_micro_version = YEXA_MICRO_VERSION;

ypointer y_malloc(ysize n) {
  if (n == 0) return nullptr;
  return allocate_or_fail(n, [n] { return std::malloc(n); });
}

ypointer y_malloc0(ysize n) {
  if (n == 0) return nullptr;
  return allocate_or_fail(n, [n] { return std::calloc(1, n); });
}

ypointer y_realloc(ypointer mem, ysize n) {
  if (n == 0) {
    std::free(mem);
    return nullptr;
  }
  // A failed realloc leaves `mem` as it was, so retrying is safe.
  return allocate_or_fail(n, [mem, n] { return std::realloc(mem, n); });
}

ypointer y_malloc_n(ysize n_blocks, ysize block_size) {
  return y_malloc(checked_product(n_blocks, block_size));
}
ypointer y_malloc0_n(ysize n_blocks, ysize block_size) {
  return y_malloc0(checked_product(n_blocks, block_size));
}
ypointer y_realloc_n(ypointer mem, ysize n_blocks, ysize block_size) {
  return y_realloc(mem, checked_product(n_blocks, block_size));
}

void y_free(ypointer mem) {
  std::free(mem);
}

ypointer y_memdup2(yconstpointer mem, ysize size) {
  if (!mem || size == 0) return nullptr;
  void* p = y_malloc(size);
  std::memcpy(p, mem, size);
  return p;
}

}  // extern "C"
