// Formats printf-style log messages and hands them to one process-wide handler, which by default
// writes to stderr. The settings sit in one shared, mutex-guarded state: fatal masks, handler and
// program name. Logging calls funnel into y_logv, which copies what it needs from that state, runs
// the handler without holding the lock, and aborts afterwards if the level is fatal. The plain
// print functions bypass all of this and write straight to their stream.
#define Y_LOG_DOMAIN "Yexa"
#include <yexa.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// Acts as a floor: y_log_set_always_fatal ORs these bits back in, so callers cannot make errors
// non-fatal.
constexpr int kAlwaysFatal = Y_LOG_FLAG_RECURSION | Y_LOG_LEVEL_ERROR;

struct LogState {
  std::recursive_mutex lock;
  int always_fatal = kAlwaysFatal;
  std::map<std::string, int> domain_fatal;
  YLogFunc handler = y_log_default_handler;
  void* handler_data = nullptr;
  std::string prgname;
  // Keeps a null name apart from an empty one, since prgname stores "" for both.
  bool prgname_set = false;
};

LogState& state() {
  static LogState* s = new LogState;  // outlives static destructors that still log
  return *s;
}

// Counted per thread, so a handler running in one thread does not make another thread's message
// look recursive.
thread_local int log_depth = 0;

// Tests single bits, so added flags do not matter; if several level bits are set, the first match
// in this order wins.
const char* level_name(int level) {
  if (level & Y_LOG_LEVEL_ERROR) return "ERROR";
  if (level & Y_LOG_LEVEL_CRITICAL) return "CRITICAL";
  if (level & Y_LOG_LEVEL_WARNING) return "WARNING";
  if (level & Y_LOG_LEVEL_MESSAGE) return "Message";
  if (level & Y_LOG_LEVEL_INFO) return "INFO";
  if (level & Y_LOG_LEVEL_DEBUG) return "DEBUG";
  return "LOG";
}

bool debug_enabled(const char* domain) {
  const char* env = std::getenv("YEXA_MESSAGES_DEBUG");
  if (!env) return false;
  if (std::strcmp(env, "all") == 0) return true;
  if (!domain) return false;
  // Padding both sides with spaces forces whole-name matches: "Foo,Bar" becomes " Foo Bar ", which
  // contains " Foo " but not " Fo ".
  std::string list = std::string(" ") + env + " ";
  for (char& c : list)
    if (c == ',') c = ' ';
  return list.find(std::string(" ") + domain + " ") != std::string::npos;
}

}  // namespace

extern "C" {

void y_set_prgname(const ychar* prgname) {
  LogState& s = state();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  s.prgname = prgname ? prgname : "";
  s.prgname_set = prgname != nullptr;
}

const ychar* y_get_prgname(void) {
  LogState& s = state();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  return s.prgname_set ? s.prgname.c_str() : nullptr;
}

YLogLevelFlags y_log_set_always_fatal(YLogLevelFlags fatal_mask) {
  LogState& s = state();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  int old = s.always_fatal;
  s.always_fatal = (fatal_mask & Y_LOG_LEVEL_MASK) | kAlwaysFatal;
  return static_cast<YLogLevelFlags>(old);
}

// Replaces the domain's earlier mask and returns it, or 0 if there was none. A null domain shares
// the "" entry. y_logv ORs this mask with the global one, so it can only add fatal levels.
YLogLevelFlags y_log_set_fatal_mask(const ychar* log_domain, YLogLevelFlags fatal_mask) {
  LogState& s = state();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  std::string key = log_domain ? log_domain : "";
  int old = s.domain_fatal.count(key) ? s.domain_fatal[key] : 0;
  s.domain_fatal[key] = fatal_mask & Y_LOG_LEVEL_MASK;
  return static_cast<YLogLevelFlags>(old);
}

// Null restores the built-in handler and drops user_data. Only the old function is returned, not
// its data, so a caller who reinstates it must supply the data again.
YLogFunc y_log_set_default_handler(YLogFunc log_func, ypointer user_data) {
  LogState& s = state();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  YLogFunc old = s.handler;
  s.handler = log_func ? log_func : y_log_default_handler;
  s.handler_data = log_func ? user_data : nullptr;
  return old;
}

void y_log_default_handler(const ychar* log_domain, YLogLevelFlags log_level, const ychar* message,
                           ypointer) {
  if ((log_level & (Y_LOG_LEVEL_INFO | Y_LOG_LEVEL_DEBUG)) && !debug_enabled(log_domain)) return;
  const char* prg = y_get_prgname();
  // Built as one string and written with one call, for example "(tool:42): Yexa-WARNING **: text",
  // with a blank line before warnings and worse.
  std::string line;
  if (log_level & (Y_LOG_LEVEL_ERROR | Y_LOG_LEVEL_CRITICAL | Y_LOG_LEVEL_WARNING)) line = "\n";
  line += "(";
  // Most tools never set a program name: they are still named as started.
  line += prg ? prg : program_invocation_short_name;
  line += ":" + std::to_string(getpid()) + "): ";
  if (log_domain && *log_domain) line += std::string(log_domain) + "-";
  line += level_name(log_level);
  line += " **: ";
  line += message ? message : "(NULL) message";
  line += "\n";
  // Pushes out pending normal output first, so it appears before the message when both streams
  // share a terminal.
  std::fflush(stdout);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void y_logv(const ychar* log_domain, YLogLevelFlags log_level, const ychar* format, va_list args) {
  LogState& s = state();
  // The message belongs to this function and is freed once the handler returns, so a handler that
  // wants to keep it must copy it.
  ychar* message = y_strdup_vprintf(format, args);
  YLogFunc handler;
  void* data;
  int fatal;
  {
    std::lock_guard<std::recursive_mutex> g(s.lock);
    handler = s.handler;
    data = s.handler_data;
    fatal = s.always_fatal;
    auto it = s.domain_fatal.find(log_domain ? log_domain : "");
    if (it != s.domain_fatal.end()) fatal |= it->second;
  }
  int level = log_level;
  bool is_fatal = (level & Y_LOG_FLAG_FATAL) || (level & Y_LOG_LEVEL_MASK & fatal);
  if (is_fatal) level |= Y_LOG_FLAG_FATAL;
  if (log_depth > 0) {
    // A handler that logs again gets the plain default handler.
    level |= Y_LOG_FLAG_RECURSION;
    handler = y_log_default_handler;
    data = nullptr;
  }
  ++log_depth;
  handler(log_domain, static_cast<YLogLevelFlags>(level), message, data);
  --log_depth;
  y_free(message);
  // Aborting comes last so that the handler has already reported the reason.
  if (is_fatal) std::abort();
}

void y_log(const ychar* log_domain, YLogLevelFlags log_level, const ychar* format, ...) {
  va_list ap;
  va_start(ap, format);
  y_logv(log_domain, log_level, format, ap);
  va_end(ap);
}

void y_return_if_fail_warning(const ychar* log_domain, const ychar* pretty_function,
                              const ychar* expression) {
  y_log(log_domain, Y_LOG_LEVEL_CRITICAL, "%s: assertion '%s' failed",
        pretty_function ? pretty_function : "?", expression ? expression : "?");
}

void y_assertion_message_expr(const ychar* domain, const ychar* file, yint line, const ychar* func,
                              const ychar* expr) {
  if (expr)
    y_log(domain, Y_LOG_LEVEL_ERROR, "file %s: line %d (%s): assertion failed: (%s)", file, line,
          func, expr);
  else
    y_log(domain, Y_LOG_LEVEL_ERROR, "file %s: line %d (%s): should not be reached", file, line,
          func);
  // Errors are always fatal, so y_log should already have aborted; this makes sure the function
  // never returns to the failed caller.
  std::abort();
}

void y_print(const ychar* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stdout, format, ap);
  va_end(ap);
}

void y_printerr(const ychar* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
  std::fflush(stderr);
}

yint y_fprintf(FILE* file, const ychar* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = std::vfprintf(file, format, ap);
  va_end(ap);
  return n;
}

}  // extern "C"
