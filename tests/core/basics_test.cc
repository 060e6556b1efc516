// Strings, error records, logging and byte containers of the core library.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <yexa/ycxx.hpp>

#include "log_capture.h"

TEST(Strings, SplitKeepsEmptyPiecesAndHonoursMaxTokens) {
  struct Case {
    const char* text;
    const char* delim;
    int max;
    std::vector<std::string> want;
  } cases[] = {
      {"a,b,,c", ",", 0, {"a", "b", "", "c"}}, {"", ",", 0, {}},         {",", ",", 0, {"", ""}},
      {"a::b::c", "::", 2, {"a", "b::c"}},     {"abc", ",", 0, {"abc"}},
  };
  for (const auto& c : cases) {
    y::StrvPtr v(y_strsplit(c.text, c.delim, c.max));
    std::vector<std::string> got;
    for (char** p = v.get(); *p; ++p) got.push_back(*p);
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(Strings, PrefixSuffixConcatAndPrintf) {
  EXPECT_TRUE(y_str_has_suffix("x.yschema.xml", ".yschema.xml"));
  EXPECT_FALSE(y_str_has_suffix("xml", ".yschema.xml"));
  EXPECT_TRUE(y_str_has_prefix("--foo", "--"));
  EXPECT_EQ(y::take_string(y_strconcat("a", "b", "c", nullptr)), "abc");
  EXPECT_EQ(y::take_string(y_strdup_printf("%s-%d", "x", 5)), "x-5");
  EXPECT_EQ(y::take_string(y_strjoin(", ", "a", "b", nullptr)), "a, b");
}

TEST(Strings, AsciiStrtollBaseZero) {
  struct Case {
    const char* text;
    long long value;
    size_t consumed;
    int err;
  } cases[] = {
      {"42", 42, 2, 0},
      {"-42", -42, 3, 0},
      {"+7", 7, 2, 0},
      {"0x1F", 31, 4, 0},
      {"0X1f", 31, 4, 0},
      {"017", 15, 3, 0},
      {"0", 0, 1, 0},
      {"08", 0, 1, 0},
      {"0x", 0, 1, 0},
      {"abc", 0, 0, 0},
      {"", 0, 0, 0},
      {"  12x", 12, 4, 0},
      {"9223372036854775807", LLONG_MAX, 19, 0},
      {"9223372036854775808", LLONG_MAX, 19, ERANGE},
      {"-9223372036854775808", LLONG_MIN, 20, 0},
  };
  for (const auto& c : cases) {
    char* end = nullptr;
    errno = 0;
    long long v = y_ascii_strtoll(c.text, &end, 0);
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << c.text;
    EXPECT_EQ(errno, c.err) << c.text;
  }
}

TEST(Strings, Utf8Validation) {
  EXPECT_TRUE(y_utf8_validate("h\xc3\xa9llo", -1, nullptr));
  const char* end = nullptr;
  EXPECT_FALSE(y_utf8_validate("ab\xc3", -1, &end));
  EXPECT_EQ(std::string(end), "\xc3");
  EXPECT_FALSE(y_utf8_validate("\xed\xa0\x80", -1, nullptr));  // surrogate
  EXPECT_FALSE(y_utf8_validate("\xc0\x80", -1, nullptr));      // overlong
  EXPECT_FALSE(y_utf8_validate("a\0b", 3, nullptr));           // inner NUL
  EXPECT_TRUE(y_utf8_validate("abc", 2, nullptr));
}

TEST(Strings, YStringGrowsAndFormats) {
  YString* s = y_string_new("a");
  for (int i = 0; i < 1000; ++i) y_string_append_c(s, 'b');
  y_string_append_printf(s, "%d", 12);
  y_string_prepend(s, ">");
  EXPECT_EQ(s->len, 1004u);
  EXPECT_EQ(std::string(s->str, 2), ">a");
  EXPECT_EQ(std::string(s->str + 1002), "12");
  y::take_string(y_string_free(s, FALSE));
}

TEST(Errors, RecordsPrefixPropagateAndQuarks) {
  y::Error err;
  y_set_error(err.out(), Y_FILE_ERROR, y_file_error_from_errno(ENOENT), "no %s", "file");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.matches(Y_FILE_ERROR, Y_FILE_ERROR_NOENT));
  YError* raw = y_error_copy(err.get());
  y_prefix_error(&raw, "x: ");
  EXPECT_STREQ(raw->message, "x: no file");
  y_error_free(raw);
  EXPECT_STREQ(err.message(), "no file");
  YError* moved = nullptr;
  err.propagate(&moved);
  EXPECT_FALSE(err);
  ASSERT_NE(moved, nullptr);
  y_error_free(moved);
  y_error_free(nullptr);
  EXPECT_EQ(y_quark_from_string("abc"), y_quark_from_string("abc"));
  EXPECT_STREQ(y_quark_to_string(y_quark_from_string("abc")), "abc");
  EXPECT_EQ(y_quark_try_string("never-made-quark"), 0u);
}

// Records of every message length, made literally and formatted, prefixed,
// copied, shortened in place and dropped in another order than made: each
// keeps its own text, also when its memory held an earlier record.
TEST(Errors, MessagesOfEveryLengthKeepTheirText) {
  const size_t lengths[] = {0, 1, 40, 150, 175, 176, 177, 500, 5000};
  std::vector<std::pair<YError*, std::string>> live;
  for (int round = 0; round < 3; round++) {
    for (size_t n : lengths) {
      const std::string text(n, char('a' + n % 26));
      live.push_back({y_error_new_literal(Y_FILE_ERROR, int(n), text.c_str()), text});
      live.push_back({y_error_new(Y_MARKUP_ERROR, 1, "%s!", text.c_str()), text + "!"});
      YError* prefixed = y_error_copy(live.back().first);
      y_prefix_error(&prefixed, "%d: ", round);
      y_prefix_error(&prefixed, "p ");
      live.push_back({prefixed, "p " + std::to_string(round) + ": " + text + "!"});
    }
    // A long message cut short in place, then dropped with every other one
    // (odd ones first); the next round reuses what they held.
    YError* cut = y_error_new_literal(Y_FILE_ERROR, 0, std::string(300, 'c').c_str());
    cut->message[2] = '\0';
    live.push_back({cut, "cc"});
    // Messages the caller replaced with its own, shorter and longer.
    for (size_t n : {size_t(3), size_t(90), size_t(700)}) {
      YError* replaced = y_error_new_literal(Y_FILE_ERROR, 1, "first");
      y_free(replaced->message);
      const std::string text(n, 'r');
      replaced->message = y_strdup(text.c_str());
      live.push_back({replaced, text});
    }
    for (auto& [e, want] : live) EXPECT_EQ(std::string(e->message), want) << want.size();
    for (size_t i = 1; i < live.size(); i += 2) y_error_free(live[i].first);
    for (size_t i = 0; i < live.size(); i += 2) y_error_free(live[i].first);
    live.clear();
  }
  EXPECT_EQ(std::string(y::Error().message()), "");
  YError* none = y_error_new_literal(Y_FILE_ERROR, 3, nullptr);
  EXPECT_STREQ(none->message, "");
  EXPECT_TRUE(y_error_matches(none, Y_FILE_ERROR, 3));
  y_error_free(none);
}

// Records made on one thread and freed on another are kept by the second
// for its next errors, which keep their own text; a thread that ends keeps
// nothing, also of records freed by its other thread-local objects after
// its kept ones are gone (the sanitizer build's leak check sees those).
TEST(Errors, RecordsFreedOnAnotherThreadServeItsNextErrors) {
  const size_t lengths[] = {0, 20, 31, 40, 100, 511, 600};
  auto text_of = [&](size_t i, char c) { return std::string(lengths[i % 7] + i / 7, c); };
  struct Holder {
    YError* error = nullptr;
    ~Holder() { y_error_free(error); }
  };
  for (int round = 0; round < 3; round++) {
    std::vector<YError*> made;
    std::thread maker([&] {
      for (size_t i = 0; i < 20; i++) {
        const std::string text = text_of(i, 'm');
        made.push_back(i % 2 ? y_error_new_literal(Y_FILE_ERROR, int(i), text.c_str())
                             : y_error_new(Y_FILE_ERROR, int(i), "%s", text.c_str()));
      }
    });
    maker.join();
    std::vector<std::string> wrong;
    std::thread freer([&] {
      static thread_local Holder holder;  // made before the thread keeps any record
      holder.error = y_error_new_literal(Y_MARKUP_ERROR, 1, "held");
      for (size_t i = 0; i < made.size(); i++) {
        if (made[i]->code != int(i) || made[i]->message != text_of(i, 'm'))
          wrong.push_back(made[i]->message);
        y_error_free(made[i]);
      }
      std::vector<YError*> next;
      for (size_t i = 0; i < 20; i++) {
        const std::string text = text_of(19 - i, 'n');
        next.push_back(i % 2 ? y_error_new(Y_MARKUP_ERROR, int(i), "%s", text.c_str())
                             : y_error_new_literal(Y_MARKUP_ERROR, int(i), text.c_str()));
      }
      for (size_t i = 0; i < next.size(); i++) {
        if (next[i]->message != text_of(19 - i, 'n')) wrong.push_back(next[i]->message);
        y_error_free(next[i]);
      }
    });
    freer.join();
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, first " << wrong.front().size();
  }
}

// Enough names to grow the table several times and to fill many text
// blocks, some longer than a block holds; the caller's buffer is reused for
// every name, so a quark that kept the pointer instead of a copy shows.
TEST(Quarks, ManyNamesFromThreadsKeepTheirTextAndNumber) {
  auto name_of = [](int i) {
    std::string n = "quark-test-" + std::to_string(i);
    if (i % 97 == 0) n.append(1500 + i % 3000, static_cast<char>('a' + i % 26));
    return n;
  };
  constexpr int kNames = 6000;
  std::vector<YQuark> first(kNames);
  std::thread workers[4];
  std::vector<YQuark> seen[4];
  for (int w = 0; w < 4; ++w) {
    workers[w] = std::thread([&, w] {
      std::string buffer;
      for (int i = 0; i < kNames; ++i) {
        int k = (w % 2) ? kNames - 1 - i : i;  // two threads from each end
        buffer = name_of(k);
        seen[w].push_back(y_quark_from_string(buffer.c_str()));
        buffer.assign(buffer.size(), '#');
      }
    });
  }
  for (auto& t : workers) t.join();
  std::set<YQuark> distinct;
  for (int i = 0; i < kNames; ++i) {
    YQuark q = seen[0][i];
    ASSERT_NE(q, 0u);
    EXPECT_EQ(seen[1][kNames - 1 - i], q);
    EXPECT_EQ(seen[2][i], q);
    EXPECT_EQ(seen[3][kNames - 1 - i], q);
    ASSERT_STREQ(y_quark_to_string(q), name_of(i).c_str());
    EXPECT_EQ(y_quark_try_string(name_of(i).c_str()), q);
    distinct.insert(q);
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kNames));
  EXPECT_EQ(y_quark_try_string("quark-test-6000"), 0u);
  EXPECT_EQ(y_quark_try_string("quark-test-"), 0u);
  EXPECT_EQ(y_quark_to_string(0), nullptr);
  EXPECT_EQ(y_quark_from_string(nullptr), 0u);

  static const char kStatic[] = "quark-test-static-text";
  YQuark s = y_quark_from_static_string(kStatic);
  EXPECT_EQ(y_quark_to_string(s), kStatic);  // kept, not copied
  EXPECT_EQ(y_quark_from_string("quark-test-static-text"), s);
  EXPECT_EQ(y_quark_from_string(""), y_quark_from_static_string(""));
  EXPECT_NE(y_quark_from_string(""), 0u);
}

namespace {
int precondition_checked(int x) {
  y_return_val_if_fail(x > 0, -1);
  return x;
}
}  // namespace

TEST(Logging, HandlerSeesDomainLevelAndPreconditionReports) {
  std::vector<std::string> captured;
  {
    LogCapture cap;
    y_log("Dom", Y_LOG_LEVEL_WARNING, "w %d", 1);
    EXPECT_EQ(precondition_checked(0), -1);
    for (const LogRecord& r : cap.records())
      captured.push_back(r.domain + "|" + std::to_string(r.level) + "|" + r.message);
  }
  ASSERT_EQ(captured.size(), 2u);
  EXPECT_EQ(captured[0], "Dom|16|w 1");
  EXPECT_EQ(captured[1], "|8|precondition_checked: assertion 'x > 0' failed");
}

TEST(Logging, AlwaysFatalReturnsPreviousMaskAndAborts) {
  YLogLevelFlags prev = y_log_set_always_fatal(static_cast<YLogLevelFlags>(Y_LOG_LEVEL_WARNING));
  EXPECT_EQ(prev, Y_LOG_FLAG_RECURSION | Y_LOG_LEVEL_ERROR);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    y_set_prgname("child");
    y_log("Dom", Y_LOG_LEVEL_WARNING, "boom");
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
  EXPECT_EQ(y_log_set_always_fatal(prev),
            Y_LOG_FLAG_RECURSION | Y_LOG_LEVEL_ERROR | Y_LOG_LEVEL_WARNING);
}

// Byte records are reused once dropped: every record, whoever made it and
// whichever thread drops it (alone, or in a race with another holder),
// runs its free function exactly once, and a reused record carries nothing
// of its last use.
TEST(Bytes, EveryRecordIsReleasedOnceHoweverItIsDropped) {
  constexpr int kRecords = 300;  // more than a thread keeps spare
  static std::atomic<int> released[kRecords];
  for (auto& r : released) r = 0;
  auto on_free = +[](ypointer p) { released[reinterpret_cast<intptr_t>(p)]++; };
  static const char text[] = "0123456789";
  auto make = [&](int i) {
    return y_bytes_new_with_free_func(text + i % 10, 1, on_free,
                                      reinterpret_cast<ypointer>(intptr_t(i)));
  };
  std::vector<YBytes*> all;
  for (int i = 0; i < kRecords; i++) all.push_back(make(i));
  // Dropped here, in another thread, and by two holders at once.
  for (int i = 0; i < kRecords; i += 3) y_bytes_unref(all[i]);
  std::thread other([&] {
    for (int i = 1; i < kRecords; i += 3) y_bytes_unref(all[i]);
  });
  other.join();
  for (int i = 2; i < kRecords; i += 3) y_bytes_ref(all[i]);
  std::thread a([&] {
    for (int i = 2; i < kRecords; i += 3) y_bytes_unref(all[i]);
  });
  std::thread b([&] {
    for (int i = 2; i < kRecords; i += 3) y_bytes_unref(all[i]);
  });
  a.join();
  b.join();
  for (int i = 0; i < kRecords; i++) EXPECT_EQ(released[i].load(), 1) << i;
  // New records (reused ones among them) start with one reference and
  // their own contents.
  for (int i = 0; i < kRecords; i++) {
    YBytes* again = y_bytes_new_static(text + i % 10, 1);
    EXPECT_EQ(*static_cast<const char*>(y_bytes_get_data(again, nullptr)), text[i % 10]);
    y_bytes_ref(again);
    y_bytes_unref(again);
    EXPECT_EQ(y_bytes_get_size(again), 1u);
    y_bytes_unref(again);
  }
  for (int i = 0; i < kRecords; i++) EXPECT_EQ(released[i].load(), 1) << i;
}

TEST(Bytes, WindowsKeepTheParentAlive) {
  YBytes* b = y_bytes_new("hello world", 11);
  YBytes* w = y_bytes_new_from_bytes(b, 6, 5);
  y_bytes_unref(b);
  size_t n = 0;
  const char* d = static_cast<const char*>(y_bytes_get_data(w, &n));
  EXPECT_EQ(std::string(d, n), "world");
  y_bytes_unref(w);
  y_bytes_unref(nullptr);
}
