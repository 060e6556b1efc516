// ytester: runs test programs built on the test framework, reads the log
// stream that each one writes into a pipe, restarts a program that died
// inside a test case past that case, and writes an XML report.
#define Y_LOG_DOMAIN "Yexa"
#include <yexa.h>
#include <yexa/ycxx.hpp>

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// ---- runner state: the command line fills the options ----

bool ytester_quiet = false;
bool ytester_verbose = false;
bool ytester_list_tests = false;
bool ytester_selftest = false;
bool subtest_quiet = true;
bool subtest_mode_fatal = true;
bool subtest_mode_perf = false;
bool subtest_mode_quick = true;
bool subtest_mode_undefined = true;
const char* subtest_seedstr = nullptr;
// Newest option first; passed to test programs in this order.
std::vector<const char*> subtest_paths;
std::vector<const char*> skipped_paths;
std::vector<const char*> subtest_args;
const char* output_filename = nullptr;
int log_fd = -1;
unsigned log_indent = 0;

bool subtest_running = false;
int subtest_exitstatus = 0;
bool subtest_io_pending = false;
YIOChannel* ioc_report = nullptr;
y::CharPtr subtest_last_seed;
int testcase_open = 0;
int testcase_count = 0;
int testcase_fail_count = 0;

// What a launch learnt about its log stream, beyond its messages: a test
// program that garbles it, cuts it short or ignores the skip count fails.
struct StreamCheck {
  bool corrupt = false;      // the decoder refused the bytes
  bool began = false;        // the framework announced the program
  bool finished = false;     // and ended its run
  bool repeated = false;     // a case already run by an earlier launch began again
  unsigned skip_count = 0;   // the cases this launch was told to skip
  unsigned skipped = 0;      // the cases it said it skipped
  bool no_progress = false;  // it started a case before skipping those already run
};
StreamCheck stream_check;
std::set<std::string> started_cases;  // over every launch of the current program

void terminate();

// ---- the report (written with one write call per piece) ----

void test_log_printfe(const char* format, ...) Y_GNUC_PRINTF(1, 2);
void test_log_printfe(const char* format, ...) {
  va_list args;
  va_start(args, format);
  y::CharPtr text(y_markup_vprintf_escaped(format, args));
  va_end(args);
  if (!text) return;
  ssize_t r;
  do {
    r = write(log_fd, text.get(), std::strlen(text.get()));
  } while (r < 0 && errno == EINTR);
}

const char* sindent(unsigned n) {
  static const char spaces[] =
      "                                                  "
      "                                                  ";
  const unsigned len = sizeof spaces - 1;  // 100
  return spaces + len - std::min(n, len);
}

// ---- messages from the test program ----

// The report is XML 1.0, whatever a test program sends: a byte that does
// not belong to a valid UTF-8 sequence, and a character that XML does not
// allow (the controls but tab, line feed and carriage return; U+FFFE,
// U+FFFF), each become U+FFFD REPLACEMENT CHARACTER.
std::string report_text(const char* s) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    int len = *p < 0x80                  ? 1
              : *p >= 0xC2 && *p <= 0xDF ? 2
              : *p >= 0xE0 && *p <= 0xEF ? 3
              : *p >= 0xF0 && *p <= 0xF4 ? 4
                                         : 0;
    yunichar c = len == 1 ? *p : len == 2 ? *p & 0x1F : len == 3 ? *p & 0x0F : *p & 0x07;
    for (int i = 1; i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80) {
        len = 0;  // also stops at the terminating NUL
        break;
      }
      c = (c << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static const yunichar kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (len > 1 && (c < kMin[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)) len = 0;
    bool allowed =
        len > 0 && (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') && c != 0xFFFE && c != 0xFFFF;
    if (allowed)
      out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
    else
      out += kReplacement;
    p += len > 0 ? len : 1;
  }
  return out;
}

const char* msg_string(const YTestLogMsg* msg, yuint i) {
  return i < msg->n_strings ? msg->strings[i] : "";
}

std::string report_string(const YTestLogMsg* msg, yuint i) {
  return report_text(msg_string(msg, i));
}

long double msg_num(const YTestLogMsg* msg, yuint i) {
  return i < msg->n_nums ? msg->nums[i] : 0;
}

// The integer part of a number from the stream; out-of-range values are
// clamped and a NaN counts as a failure status.
int msg_int(const YTestLogMsg* msg, yuint i) {
  long double v = msg_num(msg, i);
  if (std::isnan(v)) return -1;
  if (v >= static_cast<long double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<long double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

void testcase_close(long double duration, int exit_status, int n_forks) {
  y_return_if_fail(testcase_open > 0);
  test_log_printfe("%s<duration>%.6Lf</duration>\n", sindent(log_indent), duration);
  test_log_printfe("%s<status exit-status=\"%d\" n-forks=\"%d\" result=\"%s\"/>\n",
                   sindent(log_indent), exit_status, n_forks, exit_status ? "failed" : "success");
  log_indent -= 2;
  test_log_printfe("%s</testcase>\n", sindent(log_indent));
  testcase_open--;
  if (ytester_verbose) y_print("%s\n", exit_status ? "FAIL" : "OK");
  if (exit_status && subtest_last_seed)
    y_print("YTester: last random seed: %s\n", subtest_last_seed.get());
  std::fflush(stdout);
  if (exit_status) testcase_fail_count++;
  if (subtest_mode_fatal && exit_status) terminate();
}

void testcase_start(const char* path) {
  testcase_count++;
  if (!started_cases.insert(path).second) stream_check.repeated = true;
  if (ytester_verbose) {
    y::CharPtr sc(y_strconcat(path, ":", nullptr));
    y::CharPtr sleft(y_strdup_printf("%-68s", sc.get()));
    y::CharPtr sright(y_strdup_printf("%70s ", sleft.get()));
    y_print("%s", sright.get());
    std::fflush(stdout);
  }
  y_return_if_fail(testcase_open == 0);
  testcase_open++;
  test_log_printfe("%s<testcase path=\"%s\">\n", sindent(log_indent), report_text(path).c_str());
  log_indent += 2;
}

void test_log_msg(YTestLogMsg* msg) {
  switch (msg->log_type) {
    case Y_TEST_LOG_NONE:
    case Y_TEST_LOG_START_SUITE:
      break;
    case Y_TEST_LOG_ERROR: {
      y::StrvPtr lines(y_strsplit(report_string(msg, 0).c_str(), "\n", -1));
      for (char** l = lines.get(); *l; ++l)
        test_log_printfe("%s<error>%s</error>\n", sindent(log_indent), *l);
      break;
    }
    case Y_TEST_LOG_START_BINARY:
      stream_check.began = true;
      test_log_printfe("%s<binary file=\"%s\"/>\n", sindent(log_indent),
                       report_string(msg, 0).c_str());
      subtest_last_seed.reset(y_strdup(report_string(msg, 1).c_str()));
      test_log_printfe("%s<random-seed>%s</random-seed>\n", sindent(log_indent),
                       subtest_last_seed.get());
      break;
    case Y_TEST_LOG_LIST_CASE:
      y_print("%s\n", msg_string(msg, 0));
      std::fflush(stdout);
      break;
    case Y_TEST_LOG_SKIP_CASE:
      stream_check.skipped++;
      test_log_printfe("%s<testcase path=\"%s\" skipped=\"1\"/>\n", sindent(log_indent),
                       report_string(msg, 0).c_str());
      break;
    case Y_TEST_LOG_START_CASE:
      if (stream_check.skipped < stream_check.skip_count) stream_check.no_progress = true;
      testcase_start(msg_string(msg, 0));
      break;
    case Y_TEST_LOG_STOP_CASE:
      testcase_close(msg_num(msg, 2), msg_int(msg, 0), msg_int(msg, 1));
      break;
    case Y_TEST_LOG_MIN_RESULT:
    case Y_TEST_LOG_MAX_RESULT:
      test_log_printfe("%s<performance minimize=\"%d\" maximize=\"%d\" value=\"%.16Lg\">\n",
                       sindent(log_indent), msg->log_type == Y_TEST_LOG_MIN_RESULT,
                       msg->log_type == Y_TEST_LOG_MAX_RESULT, msg_num(msg, 0));
      test_log_printfe("%s%s\n", sindent(log_indent + 2), report_string(msg, 0).c_str());
      test_log_printfe("%s</performance>\n", sindent(log_indent));
      break;
    case Y_TEST_LOG_MESSAGE:
      test_log_printfe("%s<message>\n%s\n%s</message>\n", sindent(log_indent),
                       report_string(msg, 0).c_str(), sindent(log_indent));
      break;
    case Y_TEST_LOG_STOP_SUITE:
      stream_check.finished = true;
      break;
  }
}

// ---- one launch ----

yboolean child_report_cb(YIOChannel* source, YIOCondition condition, ypointer data) {
  auto* tlb = static_cast<YTestLogBuffer*>(data);
  bool first_read_eof = false, first_read = true;
  ysize length;
  do {
    char buffer[4096];
    length = 0;
    y_io_channel_read_chars(source, buffer, sizeof buffer, &length, nullptr);  // errors: ignored
    if (first_read && (condition & Y_IO_IN) && length == 0) first_read_eof = true;
    first_read = false;
    if (length) {
      if (!y_test_log_buffer_push(tlb, static_cast<yuint>(length),
                                  reinterpret_cast<const yuint8*>(buffer)))
        stream_check.corrupt = true;
      while (y::TestLogMsgPtr msg = y::TestLogMsgPtr(y_test_log_buffer_pop(tlb)))
        test_log_msg(msg.get());
    }
  } while (length > 0);
  if (first_read_eof || (condition & (Y_IO_ERR | Y_IO_HUP))) {
    subtest_io_pending = false;
    return Y_SOURCE_REMOVE;
  }
  return Y_SOURCE_CONTINUE;
}

void child_watch_cb(YPid pid, yint wait_status, ypointer) {
  y_spawn_close_pid(pid);
  if ((wait_status & 0xff) == 0)  // exited normally
    subtest_exitstatus = (wait_status >> 8) & 0xff;
  else
    subtest_exitstatus = -1;
  subtest_running = false;
}

// Runs in the child between fork and exec.
void unset_cloexec_fdp(ypointer fdp_data) {
  int* fdp = static_cast<int*>(fdp_data);
  int result;
  do {
    result = fcntl(*fdp, F_SETFD, 0);
  } while (result < 0 && errno == EINTR);
}

// Keeps a built argument alive for the launch.
char* keep(std::vector<y::CharPtr>& list, char* string) {
  list.emplace_back(string);
  return string;
}

bool launch_test_binary(const char* binary, unsigned skip_tests) {
  y::Error error;
  int report_pipe[2] = {-1, -1};
  if (!y_unix_open_pipe(report_pipe, FD_CLOEXEC, error.out())) {
    if (subtest_mode_fatal)
      y_error("Failed to open pipe for test binary: %s: %s", binary, error.message());
    y_warning("Failed to open pipe for test binary: %s: %s", binary, error.message());
    return false;
  }

  size_t argc = 1 + subtest_args.size() + 1 /* quiet */ + !subtest_mode_fatal +
                1 /* quick or slow */ + subtest_mode_perf + !subtest_mode_undefined +
                ytester_list_tests + (subtest_seedstr != nullptr) + 1 /* log fd */ +
                (skip_tests != 0) + subtest_paths.size() + skipped_paths.size() + 1 /* end */;
  std::vector<char*> argv(argc);
  std::vector<y::CharPtr> built;
  size_t i = 0;
  argv[i++] = const_cast<char*>(binary);
  for (const char* a : subtest_args) argv[i++] = const_cast<char*>(a);
  if (subtest_quiet) argv[i++] = const_cast<char*>("--quiet");
  if (!subtest_mode_fatal) argv[i++] = const_cast<char*>("--keep-going");
  argv[i++] = const_cast<char*>(subtest_mode_quick ? "-m=quick" : "-m=slow");
  if (subtest_mode_perf) argv[i++] = const_cast<char*>("-m=perf");
  if (!subtest_mode_undefined) argv[i++] = const_cast<char*>("-m=no-undefined");
  if (ytester_list_tests) argv[i++] = const_cast<char*>("-l");
  if (subtest_seedstr) argv[i++] = keep(built, y_strdup_printf("--seed=%s", subtest_seedstr));
  argv[i++] = keep(built, y_strdup_printf("--YTestLogFD=%u", report_pipe[1]));
  if (skip_tests) argv[i++] = keep(built, y_strdup_printf("--YTestSkipCount=%u", skip_tests));
  for (const char* p : subtest_paths) argv[i++] = keep(built, y_strdup_printf("-p=%s", p));
  for (const char* p : skipped_paths) argv[i++] = keep(built, y_strdup_printf("-s=%s", p));
  argv[i++] = nullptr;
  y_assert(i == argc);

  YPid pid = 0;
  y_spawn_async_with_pipes(nullptr, argv.data(), nullptr, Y_SPAWN_DO_NOT_REAP_CHILD,
                           unset_cloexec_fdp, &report_pipe[1], &pid, nullptr, nullptr, nullptr,
                           error.out());
  built.clear();
  close(report_pipe[1]);

  if (!ytester_quiet) {
    y_print("(pid=%lu)\n", static_cast<unsigned long>(pid));
    std::fflush(stdout);
  }

  if (error) {
    close(report_pipe[0]);
    if (subtest_mode_fatal)
      y_error("Failed to execute test binary: %s: %s", argv[0], error.message());
    y_warning("Failed to execute test binary: %s: %s", argv[0], error.message());
    return false;
  }

  subtest_running = true;
  subtest_io_pending = true;
  y::TestLogBufferPtr tlb(y_test_log_buffer_new());
  yuint report_watch = 0;
  if (report_pipe[0] >= 0) {
    // The watch keeps the channel for as long as it reads.
    y::IOChannelPtr channel(y_io_channel_unix_new(report_pipe[0]));
    ioc_report = channel.get();
    y_io_channel_set_flags(ioc_report, Y_IO_FLAG_NONBLOCK, nullptr);
    y_io_channel_set_encoding(ioc_report, nullptr, nullptr);
    y_io_channel_set_buffered(ioc_report, FALSE);
    report_watch = y_io_add_watch_full(ioc_report, -1,
                                       static_cast<YIOCondition>(Y_IO_IN | Y_IO_ERR | Y_IO_HUP),
                                       child_report_cb, tlb.get(), nullptr);
  }
  y_child_watch_add_full(1, pid, child_watch_cb, nullptr, nullptr);

  // Log data outranks the exit notification, so the stream is read to its
  // end first; a grandchild holding the pipe open does not hold us up.
  bool loop_pending = y_main_context_pending(nullptr);
  while (subtest_running || subtest_io_pending || loop_pending) {
    if (!subtest_running && subtest_io_pending && !loop_pending) break;
    y_main_context_iteration(nullptr, TRUE);
    loop_pending = y_main_context_pending(nullptr);
  }

  if (subtest_io_pending) y_source_remove(report_watch);
  ioc_report = nullptr;
  close(report_pipe[0]);
  if (y_test_log_buffer_is_corrupt(tlb.get()) || y_test_log_buffer_pending(tlb.get()) != 0)
    stream_check.corrupt = true;
  return true;
}

// Reports what is wrong with the stream of the launch that just ended;
// returns whether anything was. A stream that stops inside a case is
// already accounted for by the case left open.
bool stream_check_report(const char* binary, bool case_left_open) {
  std::vector<const char*> problems;
  if (stream_check.corrupt)
    problems.push_back("the log stream is corrupt or cut short");
  else if (stream_check.began && !stream_check.finished && !case_left_open)
    problems.push_back("the log stream ended before the test run did");
  if (stream_check.repeated) problems.push_back("a test case already run was started again");
  if (stream_check.no_progress)
    problems.push_back("a restarted test program did not skip the test cases already run");
  for (const char* p : problems) {
    test_log_printfe("%s<error>ytester: %s</error>\n", sindent(log_indent), p);
    y_printerr("ytester: %s: %s\n", binary, p);
  }
  return !problems.empty();
}

void launch_test(const char* binary) {
  bool success = true;
  y::TimerPtr btimer(y_timer_new());
  testcase_count = 0;
  started_cases.clear();
  const int failures_before = testcase_fail_count;
  if (!ytester_quiet) {
    y_print("TEST: %s... ", binary);
    std::fflush(stdout);
  }

  bool need_restart;
  do {
    test_log_printfe("%s<testbinary path=\"%s\">\n", sindent(log_indent),
                     report_text(binary).c_str());
    log_indent += 2;
    y_timer_start(btimer.get());
    subtest_exitstatus = 0;
    stream_check = StreamCheck();
    stream_check.skip_count = static_cast<unsigned>(testcase_count);
    success &= launch_test_binary(binary, static_cast<unsigned>(testcase_count));
    success &= subtest_exitstatus == 0;
    need_restart = testcase_open != 0;
    if (need_restart) {
      testcase_close(0, -256, 0);
      success = false;  // the program died inside a case, whatever its exit status
    }
    if (stream_check_report(binary, need_restart)) success = false;
    // A relaunch that does not get past the cases already run would be
    // restarted forever.
    if (stream_check.repeated || stream_check.no_progress) need_restart = false;
    y_timer_stop(btimer.get());
    test_log_printfe("%s<duration>%.6f</duration>\n", sindent(log_indent),
                     y_timer_elapsed(btimer.get(), nullptr));
    log_indent -= 2;
    test_log_printfe("%s</testbinary>\n", sindent(log_indent));
    subtest_last_seed.reset();
  } while (need_restart);

  // A failed program counts once, unless one of its cases already counted
  // (a program that exits with an error after passing cases is no success).
  if (!success && testcase_fail_count == failures_before) testcase_fail_count++;
  if (!ytester_quiet) {
    y_print("%s: %s\n", success ? "PASS" : "FAIL", binary);
    std::fflush(stdout);
  }
  if (subtest_mode_fatal && !success) terminate();
}

void terminate() {
  std::fflush(stdout);
  kill(getpid(), SIGTERM);
  std::abort();
}

// ---- command line ----

void usage(bool just_version) {
  if (just_version) {
    y_print("ytester version %d.%d.%d\n", YEXA_MAJOR_VERSION, YEXA_MINOR_VERSION,
            YEXA_MICRO_VERSION);
    return;
  }
  y_print("Usage:\n");
  y_print("ytester [OPTIONS] testprogram...\n\n");
  y_print("Help Options:\n");
  y_print("  -h, --help                    Show this help message\n\n");
  y_print("Utility Options:\n");
  y_print("  -v, --version                 Print version informations\n");
  y_print("  --y-fatal-warnings            Make warnings fatal (abort)\n");
  y_print("  -k, --keep-going              Continue running after tests failed\n");
  y_print("  -l                            List paths of available test cases\n");
  y_print("  -m {perf|slow|thorough|quick} Run test cases according to mode\n");
  y_print("  -m {undefined|no-undefined}   Run test cases according to mode\n");
  y_print("  -p=TESTPATH                   Only start test cases matching TESTPATH\n");
  y_print("  -s=TESTPATH                   Skip test cases matching TESTPATH\n");
  y_print("  --seed=SEEDSTRING             Start tests with random seed SEEDSTRING\n");
  y_print("  -o=LOGFILE                    Write the test log to LOGFILE\n");
  y_print("  -q, --quiet                   Suppress per test binary output\n");
  y_print("  --verbose                     Report success per testcase\n");
}

// "NAME=VALUE", or "NAME" with the value in the next word (consumed). A
// bare NAME at the end matches with no value.
bool option_value(int argc, char** argv, int* i, const char* name, const char** value) {
  const char* word = argv[*i];
  size_t n = std::strlen(name);
  if (std::strncmp(word, name, n) != 0) return false;
  *value = nullptr;
  if (word[n] == '=') {
    *value = word + n + 1;
  } else if (word[n] != '\0') {
    return false;
  } else if (*i + 1 < argc) {
    argv[*i] = nullptr;
    *value = argv[++*i];
  }
  argv[*i] = nullptr;
  return true;
}

void set_test_mode(const char* mode) {
  if (!std::strcmp(mode, "perf"))
    subtest_mode_perf = true;
  else if (!std::strcmp(mode, "slow") || !std::strcmp(mode, "thorough"))
    subtest_mode_quick = false;
  else if (!std::strcmp(mode, "quick"))
    subtest_mode_quick = true, subtest_mode_perf = false;
  else if (!std::strcmp(mode, "undefined"))
    subtest_mode_undefined = true;
  else if (!std::strcmp(mode, "no-undefined"))
    subtest_mode_undefined = false;
  else
    y_error("unknown test mode: -m %s", mode);
}

void parse_args(int* argc_p, char*** argv_p) {
  int argc = *argc_p;
  char** argv = *argv_p;
  for (int i = 1; i < argc; i++) {
    const char* word = argv[i];
    const char* value = nullptr;
    if (!std::strcmp(word, "--y-fatal-warnings")) {
      int mask = y_log_set_always_fatal(
          static_cast<YLogLevelFlags>(Y_LOG_FLAG_RECURSION | Y_LOG_LEVEL_ERROR));
      y_log_set_always_fatal(
          static_cast<YLogLevelFlags>(mask | Y_LOG_LEVEL_WARNING | Y_LOG_LEVEL_CRITICAL));
      argv[i] = nullptr;
    } else if (!std::strcmp(word, "--ytester-selftest")) {
      ytester_selftest = true;
      argv[i] = nullptr;
      break;
    } else if (!std::strcmp(word, "-h") || !std::strcmp(word, "--help")) {
      usage(false);
      std::exit(0);
    } else if (!std::strcmp(word, "-v") || !std::strcmp(word, "--version")) {
      usage(true);
      std::exit(0);
    } else if (!std::strcmp(word, "--keep-going") || !std::strcmp(word, "-k")) {
      subtest_mode_fatal = false;
      argv[i] = nullptr;
    } else if (option_value(argc, argv, &i, "-p", &value)) {
      if (value) subtest_paths.insert(subtest_paths.begin(), value);
    } else if (option_value(argc, argv, &i, "-s", &value)) {
      if (value) skipped_paths.insert(skipped_paths.begin(), value);
    } else if (option_value(argc, argv, &i, "--test-arg", &value)) {
      if (value) subtest_args.insert(subtest_args.begin(), value);
    } else if (option_value(argc, argv, &i, "-o", &value)) {
      if (value) output_filename = value;
    } else if (option_value(argc, argv, &i, "-m", &value)) {
      set_test_mode(value ? value : "");
    } else if (!std::strcmp(word, "-q") || !std::strcmp(word, "--quiet")) {
      ytester_quiet = true;
      ytester_verbose = false;
      argv[i] = nullptr;
    } else if (!std::strcmp(word, "--verbose")) {
      ytester_quiet = false;
      ytester_verbose = true;
      argv[i] = nullptr;
    } else if (!std::strcmp(word, "-l")) {
      ytester_list_tests = true;
      argv[i] = nullptr;
    } else if (option_value(argc, argv, &i, "--seed", &value)) {
      if (value) subtest_seedstr = value;
    }
  }
  int e = 1;
  for (int i = 1; i < argc; i++) {
    if (argv[i]) {
      argv[e++] = argv[i];
      if (i >= e) argv[i] = nullptr;
    }
  }
  *argc_p = e;
}

// ---- self-test ----

// The steps take the framework's own types, so that they are called through
// a pointer of exactly their type.
void fixture_setup(ypointer fixture_data, yconstpointer) {
  auto* fixture = static_cast<yuint32*>(fixture_data);
  y_assert_cmphex(*fixture, ==, 0);
  *fixture = 0xdeadbeef;
}

void fixture_test(ypointer fixture_data, yconstpointer) {
  auto* fixture = static_cast<yuint32*>(fixture_data);
  y_assert_cmphex(*fixture, ==, 0xdeadbeef);
  y_test_message("This is a test message API test message.");
  y_test_bug_base("http://bugs.example.org/show_bug.cgi?id=");
  y_test_bug("123");
  y_test_bug_base("http://bugs.example.org/query?bug=%s;format=full");
  y_test_bug("456");
}

void fixture_teardown(ypointer fixture_data, yconstpointer) {
  auto* fixture = static_cast<yuint32*>(fixture_data);
  y_assert_cmphex(*fixture, ==, 0xdeadbeef);
}

int main_selftest(int argc, char** argv) {
  y_test_init(&argc, &argv, nullptr);
  y_test_add_vtable("/ytester/fixture-test", sizeof(yuint32), nullptr, fixture_setup, fixture_test,
                    fixture_teardown);
  return y_test_run();
}

}  // namespace

int main(int argc, char** argv) {
  y::exit_on_out_of_memory();
  y_set_prgname(argv[0]);
  parse_args(&argc, &argv);
  if (ytester_selftest) return main_selftest(argc, argv);
  if (argc <= 1) {
    usage(false);
    return 1;
  }
  if (output_filename) {
    log_fd = open(output_filename, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (log_fd < 0) y_error("Failed to open log file '%s': %s", output_filename, y_strerror(errno));
  }
  test_log_printfe("<?xml version=\"1.0\"?>\n");
  test_log_printfe("%s<ytester>\n", sindent(log_indent));
  log_indent += 2;
  for (int i = 1; i < argc; i++) launch_test(argv[i]);
  log_indent -= 2;
  test_log_printfe("%s</ytester>\n", sindent(log_indent));
  if (log_fd >= 0) close(log_fd);
  return testcase_fail_count > 0 ? 1 : 0;
}
