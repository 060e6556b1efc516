// The test framework: case registry, option handling, the run loop with
// TAP output and the binary log stream, assertions and results.
#define Y_LOG_DOMAIN "Yexa"
#include <yexa.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "ytestlog-private.h"

namespace {

struct TestCase {
  std::string path;
  ysize fixture_size = 0;
  yconstpointer data = nullptr;
  YTestFixtureFunc setup = nullptr;
  YTestFixtureFunc test = nullptr;
  YTestFixtureFunc teardown = nullptr;
  YTestFunc func = nullptr;           // y_test_add_func
  YTestDataFunc data_func = nullptr;  // y_test_add_data_func
};

enum class Phase { kSetup, kTest, kTeardown, kDone };

struct State {
  bool initialized = false;
  std::string prgname;
  std::vector<std::string> paths, skip_paths;
  bool mode_quick = true, mode_perf = false, mode_undefined = true;
  bool list = false, quiet = false, verbose = false, keep_going = false;
  int log_fd = -1;
  unsigned long skip_count = 0;
  std::string seed;
  std::vector<TestCase> cases;
  std::string bug_base;
  uint64_t rng = 0;

  // The running case.
  bool in_case = false;
  bool case_failed = false;
  bool case_skipped = false;
  std::string skip_reason;
  Phase phase = Phase::kDone;
  sigjmp_buf jump;
};

State& st() {
  static State* s = new State;  // never destroyed: cases may run from exit handlers
  return *s;
}

// ---- output ----

void log_send(YTestLogType type, const std::vector<std::string>& strings,
              const std::vector<double>& nums = {}) {
  State& s = st();
  if (s.log_fd < 0) return;
  std::string rec = ytest::log_encode(type, strings, nums);
  size_t off = 0;
  while (off < rec.size()) {
    ssize_t n = write(s.log_fd, rec.data() + off, rec.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the runner went away; TAP still tells the story
    off += static_cast<size_t>(n);
  }
}

void tap_line(const std::string& line) {
  if (st().quiet) return;
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Every line of text as a TAP comment.
void tap_comment(const std::string& text) {
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    tap_line("# " + text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
}

std::string vformat(const char* format, va_list ap) {
  ychar* s = y_strdup_vprintf(format, ap);
  std::string out = s ? s : "";
  y_free(s);
  return out;
}

// ---- pseudo-random numbers (splitmix64) ----

uint64_t hash_text(const std::string& text, uint64_t h = 14695981039346656037ull) {
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

uint64_t rng_next() {
  uint64_t z = (st().rng += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// ---- options ----

// Matches "NAME=VALUE" or "NAME" followed by the value word (consumed).
// A bare NAME at the end has no value: matched, *value stays null.
bool option_value(int argc, char** argv, int* i, const char* name, const char** value) {
  const char* word = argv[*i];
  size_t n = std::strlen(name);
  if (std::strncmp(word, name, n) != 0) return false;
  if (word[n] == '=') {
    *value = word + n + 1;
    return true;
  }
  if (word[n] != '\0') return false;
  *value = nullptr;
  if (*i + 1 < argc) {
    argv[*i] = nullptr;
    *value = argv[++*i];
  }
  return true;
}

void set_mode(const char* mode) {
  State& s = st();
  std::string m = mode ? mode : "";
  if (m == "perf")
    s.mode_perf = true;
  else if (m == "slow" || m == "thorough")
    s.mode_quick = false;
  else if (m == "quick")
    s.mode_quick = true, s.mode_perf = false;
  else if (m == "undefined")
    s.mode_undefined = true;
  else if (m == "no-undefined")
    s.mode_undefined = false;
  else
    y_error("unknown test mode: -m %s", m.c_str());
}

unsigned long parse_count(const char* option, const char* text) {
  char* end = nullptr;
  errno = 0;
  yuint64 v = text && *text ? y_ascii_strtoull(text, &end, 10) : 0;
  if (!text || !*text || *end || errno || v > 0x7fffffffu)
    y_error("invalid value for %s: %s", option, text ? text : "(none)");
  return static_cast<unsigned long>(v);
}

void print_help(const char* prg) {
  std::printf(
      "Usage:\n"
      "  %s [OPTION...]\n\n"
      "Options:\n"
      "  -h, --help          Show this help message\n"
      "  -l                  List the test case paths\n"
      "  -p TESTPATH         Run only the test cases at or below TESTPATH\n"
      "  -s TESTPATH         Skip the test cases at or below TESTPATH\n"
      "  -m MODE             quick, slow, thorough, perf, undefined or no-undefined\n"
      "  --seed SEEDSTRING   Seed of the random numbers\n"
      "  -k, --keep-going    Run every test case even after a failure\n"
      "  --quiet             No TAP output\n"
      "  --verbose           Verbose test output\n",
      prg);
}

// Handles one word; returns whether it was a framework option.
bool parse_word(int argc, char** argv, int* i) {
  State& s = st();
  const char* word = argv[*i];
  const char* value = nullptr;
  if (!std::strcmp(word, "-h") || !std::strcmp(word, "--help")) {
    print_help(s.prgname.c_str());
    std::exit(0);
  }
  if (!std::strcmp(word, "-l"))
    s.list = true;
  else if (!std::strcmp(word, "--quiet"))
    s.quiet = true, s.verbose = false;
  else if (!std::strcmp(word, "--verbose"))
    s.verbose = true, s.quiet = false;
  else if (!std::strcmp(word, "--keep-going") || !std::strcmp(word, "-k"))
    s.keep_going = true;
  else if (option_value(argc, argv, i, "-p", &value)) {
    if (value) s.paths.push_back(value);
  } else if (option_value(argc, argv, i, "-s", &value)) {
    if (value) s.skip_paths.push_back(value);
  } else if (option_value(argc, argv, i, "-m", &value))
    set_mode(value);
  else if (option_value(argc, argv, i, "--seed", &value)) {
    if (value) s.seed = value;
  } else if (option_value(argc, argv, i, "--YTestLogFD", &value)) {
    s.log_fd = static_cast<int>(parse_count("--YTestLogFD", value));
  } else if (option_value(argc, argv, i, "--YTestSkipCount", &value)) {
    s.skip_count = parse_count("--YTestSkipCount", value);
  } else
    return false;
  return true;
}

void parse_args(int* argc, char*** argv) {
  int n = *argc;
  char** v = *argv;
  for (int i = 1; i < n; ++i) {
    if (v[i] && parse_word(n, v, &i)) v[i] = nullptr;
  }
  int out = 1;
  for (int i = 1; i < n; ++i)
    if (v[i]) v[out++] = v[i];
  for (int i = out; i < n; ++i) v[i] = nullptr;
  *argc = out;
}

// ---- running ----

// "/a/b" matches "/a/b", "/a/b/c" and, for "/a/", everything below it.
bool path_matches(const std::string& path, const std::string& prefix) {
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  return path.size() == prefix.size() || prefix.empty() || prefix.back() == '/' ||
         path[prefix.size()] == '/';
}

bool matches_any(const std::string& path, const std::vector<std::string>& prefixes) {
  for (const auto& p : prefixes)
    if (path_matches(path, p)) return true;
  return false;
}

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void case_add(TestCase tc) {
  State& s = st();
  y_return_if_fail(!tc.path.empty() && tc.path[0] == '/');
  s.cases.push_back(std::move(tc));
}

// Runs the steps of one case; a failed assertion comes back here through
// siglongjmp. The steps run with the state's phase telling how far it got.
void case_body(const TestCase& tc, void* fixture) {
  State& s = st();
  s.phase = Phase::kSetup;
  if (sigsetjmp(s.jump, 1) == 0) {
    if (tc.setup) tc.setup(fixture, tc.data);
    s.phase = Phase::kTest;
    if (tc.func)
      tc.func();
    else if (tc.data_func)
      tc.data_func(tc.data);
    else if (tc.test)
      tc.test(fixture, tc.data);
    s.phase = Phase::kTeardown;
    if (tc.teardown) tc.teardown(fixture, tc.data);
    s.phase = Phase::kDone;
    return;
  }
  // The fixture was set up, so it is torn down even though the test failed.
  if (s.phase == Phase::kTest && tc.teardown) {
    s.phase = Phase::kTeardown;
    if (sigsetjmp(s.jump, 1) == 0) tc.teardown(fixture, tc.data);
  }
  s.phase = Phase::kDone;
}

// Returns whether the case passed (or skipped itself).
bool case_run(const TestCase& tc, int number) {
  State& s = st();
  log_send(Y_TEST_LOG_START_CASE, {tc.path});
  s.rng = hash_text(tc.path, hash_text(s.seed));
  s.in_case = true;
  s.case_failed = s.case_skipped = false;
  s.skip_reason.clear();
  void* fixture = tc.fixture_size ? y_malloc0(tc.fixture_size) : nullptr;
  double start = now_seconds();
  case_body(tc, fixture);
  double elapsed = now_seconds() - start;
  y_free(fixture);
  s.in_case = false;

  bool failed = s.case_failed;
  log_send(Y_TEST_LOG_STOP_CASE, {}, {failed ? 1.0 : 0.0, 0.0, elapsed});
  std::string line = (failed ? "not ok " : "ok ") + std::to_string(number) + " " + tc.path;
  if (!failed && s.case_skipped) line += " # SKIP " + s.skip_reason;
  tap_line(line);
  return !failed;
}

int run_list() {
  State& s = st();
  log_send(Y_TEST_LOG_START_SUITE, {"/"});
  for (const auto& tc : s.cases) {
    if (!s.paths.empty() && !matches_any(tc.path, s.paths)) continue;
    log_send(Y_TEST_LOG_LIST_CASE, {tc.path});
    if (!s.quiet) std::printf("%s\n", tc.path.c_str());
  }
  std::fflush(stdout);
  log_send(Y_TEST_LOG_STOP_SUITE, {"/"}, {0.0});
  return 0;
}

[[noreturn]] void leave_case() {
  siglongjmp(st().jump, 1);
}

// Reports a failure of the running case; outside a case it is fatal.
void failure_report(const char* domain, const std::string& text) {
  State& s = st();
  if (!domain) domain = Y_LOG_DOMAIN;
  if (!s.in_case) y_log(domain, Y_LOG_LEVEL_ERROR, "%s", text.c_str());
  y_log_default_handler(domain, Y_LOG_LEVEL_ERROR, text.c_str(), nullptr);
  log_send(Y_TEST_LOG_ERROR, {text});
  s.case_failed = true;
}

std::string number_text(long double v, char numtype) {
  char buf[64];
  switch (numtype) {
    case 'x':
      std::snprintf(buf, sizeof buf, "0x%08llx", static_cast<unsigned long long>(v));
      break;
    case 'f':
      std::snprintf(buf, sizeof buf, "%.9Lg", v);
      break;
    default:
      std::snprintf(buf, sizeof buf, "%.0Lf", v);
  }
  return buf;
}

std::string quoted(const char* s) {
  if (!s) return "NULL";
  std::string out = "\"";
  for (const char* p = s; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\')
      out += '\\', out += *p;
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c < 0x20 || c == 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out += esc;
    } else
      out += *p;
  }
  return out + "\"";
}

std::string where(const char* file, int line, const char* func) {
  return std::string(file ? file : "?") + ":" + std::to_string(line) + ":" + (func ? func : "?") +
         ": ";
}

void perf_result(YTestLogType type, double value, const char* format, va_list ap) {
  std::string text = vformat(format, ap);
  log_send(type, {text}, {value});
  char num[40];
  std::snprintf(num, sizeof num, "%.16g", value);
  tap_comment(std::string(type == Y_TEST_LOG_MIN_RESULT ? "minimized" : "maximized") + " result (" +
              text + "): " + num);
}

}  // namespace

extern "C" {

void y_test_init(yint* argc, ychar*** argv, ...) {
  State& s = st();
  y_return_if_fail(argc != nullptr && argv != nullptr && *argv != nullptr);
  y_return_if_fail(!s.initialized);
  s.initialized = true;
  s.prgname = *argc > 0 && (*argv)[0] ? (*argv)[0] : "test";
  if (!y_get_prgname()) y_set_prgname(s.prgname.c_str());
  parse_args(argc, argv);

  if (s.seed.empty()) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "Y1S%016llx",
                  static_cast<unsigned long long>(
                      hash_text(std::to_string(now_seconds()) + ":" + std::to_string(getpid()))));
    s.seed = buf;
  }
  s.rng = hash_text(s.seed);

  // A warning inside a test is a failure: it ends the program in the case.
  YLogLevelFlags fatal =
      y_log_set_always_fatal(static_cast<YLogLevelFlags>(Y_LOG_FLAG_RECURSION | Y_LOG_LEVEL_ERROR));
  y_log_set_always_fatal(
      static_cast<YLogLevelFlags>(fatal | Y_LOG_LEVEL_WARNING | Y_LOG_LEVEL_CRITICAL));

  if (s.log_fd >= 0) {
    int flags = fcntl(s.log_fd, F_GETFD);
    if (flags < 0) y_error("invalid value for --YTestLogFD: %d is not open", s.log_fd);
    fcntl(s.log_fd, F_SETFD, flags | FD_CLOEXEC);  // not for programs that the tests start
    log_send(Y_TEST_LOG_START_BINARY, {s.prgname, s.seed});
  }
}

yboolean y_test_initialized(void) {
  return st().initialized;
}

void y_test_add_func(const ychar* testpath, YTestFunc test_func) {
  y_return_if_fail(testpath != nullptr && test_func != nullptr);
  TestCase tc;
  tc.path = testpath;
  tc.func = test_func;
  case_add(std::move(tc));
}

void y_test_add_data_func(const ychar* testpath, yconstpointer test_data, YTestDataFunc test_func) {
  y_return_if_fail(testpath != nullptr && test_func != nullptr);
  TestCase tc;
  tc.path = testpath;
  tc.data = test_data;
  tc.data_func = test_func;
  case_add(std::move(tc));
}

void y_test_add_vtable(const ychar* testpath, ysize data_size, yconstpointer test_data,
                       YTestFixtureFunc data_setup, YTestFixtureFunc data_test,
                       YTestFixtureFunc data_teardown) {
  y_return_if_fail(testpath != nullptr);
  TestCase tc;
  tc.path = testpath;
  tc.fixture_size = data_size;
  tc.data = test_data;
  tc.setup = data_setup;
  tc.test = data_test;
  tc.teardown = data_teardown;
  case_add(std::move(tc));
}

yint y_test_run(void) {
  State& s = st();
  y_return_val_if_fail(s.initialized, 1);
  y_return_val_if_fail(!s.in_case, 1);
  if (s.list) return run_list();

  std::vector<const TestCase*> selected;
  for (const auto& tc : s.cases)
    if (s.paths.empty() || matches_any(tc.path, s.paths)) selected.push_back(&tc);

  // The plan comes last: a run that stops at the first failure then still
  // gives a plan that matches the cases it reported.
  tap_comment("random seed: " + s.seed);
  log_send(Y_TEST_LOG_START_SUITE, {"/"});
  unsigned long started = 0;
  int number = 0, n_failed = 0;
  for (const TestCase* tc : selected) {
    ++number;
    if (matches_any(tc->path, s.skip_paths)) {
      log_send(Y_TEST_LOG_SKIP_CASE, {tc->path});
      tap_line("ok " + std::to_string(number) + " " + tc->path + " # SKIP by request");
      continue;
    }
    if (started++ < s.skip_count) {
      log_send(Y_TEST_LOG_SKIP_CASE, {tc->path});
      tap_line("ok " + std::to_string(number) + " " + tc->path + " # SKIP already run");
      continue;
    }
    if (case_run(*tc, number)) continue;
    ++n_failed;
    if (!s.keep_going) {
      tap_comment("stopping after the first failure (--keep-going runs the rest)");
      break;
    }
  }
  tap_line("1.." + std::to_string(number));
  log_send(Y_TEST_LOG_STOP_SUITE, {"/"}, {static_cast<double>(n_failed)});
  return n_failed ? 1 : 0;
}

void y_test_message(const ychar* format, ...) {
  y_return_if_fail(format != nullptr);
  va_list ap;
  va_start(ap, format);
  std::string text = vformat(format, ap);
  va_end(ap);
  log_send(Y_TEST_LOG_MESSAGE, {text});
  tap_comment(text);
}

void y_test_bug_base(const ychar* uri_pattern) {
  st().bug_base = uri_pattern ? uri_pattern : "";
}

void y_test_bug(const ychar* bug_id) {
  y_return_if_fail(bug_id != nullptr);
  std::string uri = st().bug_base;
  size_t at = uri.find("%s");
  if (at != std::string::npos)
    uri.replace(at, 2, bug_id);
  else
    uri += bug_id;
  y_test_message("Bug Reference: %s", uri.c_str());
}

void y_test_skip(const ychar* msg) {
  State& s = st();
  y_return_if_fail(s.in_case);
  s.case_skipped = true;
  s.skip_reason = msg ? msg : "";
  y_test_message("skipped: %s", s.skip_reason.c_str());
}

void y_test_fail(void) {
  y_return_if_fail(st().in_case);
  st().case_failed = true;
}

void y_test_fail_printf(const ychar* format, ...) {
  y_return_if_fail(format != nullptr);
  y_return_if_fail(st().in_case);
  va_list ap;
  va_start(ap, format);
  std::string text = vformat(format, ap);
  va_end(ap);
  failure_report(Y_LOG_DOMAIN, text);
}

yboolean y_test_failed(void) {
  return st().case_failed;
}

void y_test_minimized_result(ydouble minimized_quantity, const ychar* format, ...) {
  y_return_if_fail(format != nullptr);
  va_list ap;
  va_start(ap, format);
  perf_result(Y_TEST_LOG_MIN_RESULT, minimized_quantity, format, ap);
  va_end(ap);
}

void y_test_maximized_result(ydouble maximized_quantity, const ychar* format, ...) {
  y_return_if_fail(format != nullptr);
  va_list ap;
  va_start(ap, format);
  perf_result(Y_TEST_LOG_MAX_RESULT, maximized_quantity, format, ap);
  va_end(ap);
}

yboolean y_test_quick(void) {
  return st().mode_quick;
}
yboolean y_test_slow(void) {
  return !st().mode_quick;
}
yboolean y_test_thorough(void) {
  return !st().mode_quick;
}
yboolean y_test_perf(void) {
  return st().mode_perf;
}
yboolean y_test_undefined(void) {
  return st().mode_undefined;
}
yboolean y_test_verbose(void) {
  return st().verbose;
}
yboolean y_test_quiet(void) {
  return st().quiet;
}

yint32 y_test_rand_int(void) {
  return static_cast<yint32>(rng_next() >> 32);
}

yint32 y_test_rand_int_range(yint32 begin, yint32 end) {
  if (end <= begin) return begin;
  uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(end) - begin);
  return static_cast<yint32>(begin + static_cast<int64_t>(rng_next() % span));
}

ydouble y_test_rand_double(void) {
  return static_cast<double>(rng_next() >> 11) * 0x1.0p-53;
}

ydouble y_test_rand_double_range(ydouble range_start, ydouble range_end) {
  return range_start + (range_end - range_start) * y_test_rand_double();
}

const ychar* y_test_get_seed(void) {
  return st().seed.c_str();
}

yint y_test_strcmp0(const ychar* str1, const ychar* str2) {
  if (!str1) return -(str1 != str2);
  if (!str2) return 1;
  return std::strcmp(str1, str2);
}

void y_assertion_message(const ychar* domain, const ychar* file, yint line, const ychar* func,
                         const ychar* message) {
  {
    std::string text = where(file, line, func) + "assertion failed: " + (message ? message : "");
    failure_report(domain, text);
  }
  leave_case();
}

void y_assertion_message_cmpnum(const ychar* domain, const ychar* file, yint line,
                                const ychar* func, const ychar* expr, long double arg1,
                                const ychar* cmp, long double arg2, ychar numtype) {
  {
    std::string text = where(file, line, func) + "assertion failed (" + (expr ? expr : "") +
                       "): (" + number_text(arg1, numtype) + " " + (cmp ? cmp : "?") + " " +
                       number_text(arg2, numtype) + ")";
    failure_report(domain, text);
  }
  leave_case();
}

void y_assertion_message_cmpstr(const ychar* domain, const ychar* file, yint line,
                                const ychar* func, const ychar* expr, const ychar* arg1,
                                const ychar* cmp, const ychar* arg2) {
  {
    std::string text = where(file, line, func) + "assertion failed (" + (expr ? expr : "") +
                       "): (" + quoted(arg1) + " " + (cmp ? cmp : "?") + " " + quoted(arg2) + ")";
    failure_report(domain, text);
  }
  leave_case();
}

}  // extern "C"
