// What a process says when memory runs out, or a log message is printed,
// before anything set the program's name: the name it was started under.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <yexa.h>
#include <yexa/ycxx.hpp>

namespace {

// Each case runs in a fresh copy of this program (the "threadsafe" style
// starts it again), so the sanitizer runtime reads the options set here.
class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("ASAN_OPTIONS", "allocator_may_return_null=1:detect_leaks=0", 1);
  }
};

volatile size_t huge = SIZE_MAX / 2;

// AddressSanitizer's operator new reports a failure itself instead of
// calling the new-handler.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kNewCallsTheHandler = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kNewCallsTheHandler = false;
#else
constexpr bool kNewCallsTheHandler = true;
#endif
#else
constexpr bool kNewCallsTheHandler = true;
#endif

TEST_F(Messages, AllocationFailuresNameTheProgram) {
  ASSERT_EQ(y_get_prgname(), nullptr);
  struct Case {
    void (*allocate)();
    const char* pattern;
  } cases[] = {
      {[] { y_free(y_malloc(huge)); }, "(^|\n)core-memory_test: failed to allocate [0-9]+ bytes\n"},
      {[] { y_free(y_malloc0(huge)); },
       "(^|\n)core-memory_test: failed to allocate [0-9]+ bytes\n"},
      {[] { y_free(y_realloc(nullptr, huge)); },
       "(^|\n)core-memory_test: failed to allocate [0-9]+ bytes\n"},
      {[] { y_free(y_malloc_n(huge, 4)); },
       "(^|\n)core-memory_test: allocation of [0-9]+ x 4 bytes overflows\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_DEATH(c.allocate(), c.pattern);
  }
  // Once set, the name given is used.
  EXPECT_DEATH(
      {
        y_set_prgname("named");
        y_free(y_malloc(huge));
      },
      "(^|\n)named: failed to allocate");
}

// A program that asks for it (every tool does) ends with a message and
// status 1 when y_malloc or operator new fails, never by an abort or an
// exception's text.
TEST_F(Messages, ProgramsThatAskForItExitWithStatusOne) {
  struct Case {
    const char* what;
    void (*allocate)();
  } cases[] = {
      {"y_malloc", [] { y_free(y_malloc(huge)); }},
      {"y_realloc", [] { y_free(y_realloc(nullptr, huge)); }},
      {"operator new",
       [] {
         void* volatile p = ::operator new(huge);
         ::operator delete(p);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!kNewCallsTheHandler && std::string(c.what) == "operator new") continue;
    EXPECT_EXIT(
        {
          y::exit_on_out_of_memory();
          c.allocate();
          std::exit(0);
        },
        ::testing::ExitedWithCode(1), "(^|\n)core-memory_test: out of memory\n");
  }
}

TEST_F(Messages, LogMessagesNameTheProgram) {
  EXPECT_EXIT(
      {
        y_warning("something odd");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "\\(core-memory_test:[0-9]+\\): WARNING \\*\\*: something odd\n");
}

}  // namespace
