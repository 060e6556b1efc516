/* Logging by domain and level, assertions and precondition reports. */
#ifndef YEXA_YLOG_H
#define YEXA_YLOG_H

#include <stdio.h>
#include <yexa/ytypes.h>

Y_BEGIN_DECLS

typedef enum {
  Y_LOG_FLAG_RECURSION = 1 << 0,
  Y_LOG_FLAG_FATAL = 1 << 1,
  Y_LOG_LEVEL_ERROR = 1 << 2, /* always fatal */
  Y_LOG_LEVEL_CRITICAL = 1 << 3,
  Y_LOG_LEVEL_WARNING = 1 << 4,
  Y_LOG_LEVEL_MESSAGE = 1 << 5,
  Y_LOG_LEVEL_INFO = 1 << 6,
  Y_LOG_LEVEL_DEBUG = 1 << 7,
  Y_LOG_LEVEL_MASK = ~(Y_LOG_FLAG_RECURSION | Y_LOG_FLAG_FATAL)
} YLogLevelFlags;

typedef void (*YLogFunc)(const ychar* log_domain, YLogLevelFlags log_level, const ychar* message,
                         ypointer user_data);

void y_log(const ychar* log_domain, YLogLevelFlags log_level, const ychar* format, ...)
    Y_GNUC_PRINTF(3, 4);
void y_logv(const ychar* log_domain, YLogLevelFlags log_level, const ychar* format, va_list args);

/* Levels that abort the process in every domain; returns the previous mask.
 * The default is Y_LOG_FLAG_RECURSION | Y_LOG_LEVEL_ERROR, and those two
 * are always part of the mask. */
YLogLevelFlags y_log_set_always_fatal(YLogLevelFlags fatal_mask);
/* Levels that abort in one domain only; returns the previous mask. */
YLogLevelFlags y_log_set_fatal_mask(const ychar* log_domain, YLogLevelFlags fatal_mask);

/* Replaces the handler for every domain; returns the previous one. NULL
 * restores the default, which writes
 *   "(PRGNAME:PID): DOMAIN-LEVEL **: MESSAGE\n"
 * to standard error (debug and info only when YEXA_MESSAGES_DEBUG names the
 * domain or is "all"). */
YLogFunc y_log_set_default_handler(YLogFunc log_func, ypointer user_data);
void y_log_default_handler(const ychar* log_domain, YLogLevelFlags log_level, const ychar* message,
                           ypointer unused_data);

/* The program name shown in messages and help; defaults to nothing until
 * set (the option parser sets it from argv[0] when it is unset). */
void y_set_prgname(const ychar* prgname);
const ychar* y_get_prgname(void);

/* Standard output and error, through the C library's streams. */
void y_print(const ychar* format, ...) Y_GNUC_PRINTF(1, 2);
void y_printerr(const ychar* format, ...) Y_GNUC_PRINTF(1, 2);
yint y_fprintf(FILE* file, const ychar* format, ...) Y_GNUC_PRINTF(2, 3);

/* A library or program defines Y_LOG_DOMAIN before including this header
 * to name its messages; otherwise they carry no domain. */
#ifndef Y_LOG_DOMAIN
#define Y_LOG_DOMAIN ((ychar*)0)
#endif

#define y_error(...)                                     \
  do {                                                   \
    y_log(Y_LOG_DOMAIN, Y_LOG_LEVEL_ERROR, __VA_ARGS__); \
    __builtin_unreachable();                             \
  } while (0)
#define y_critical(...) y_log(Y_LOG_DOMAIN, Y_LOG_LEVEL_CRITICAL, __VA_ARGS__)
#define y_warning(...) y_log(Y_LOG_DOMAIN, Y_LOG_LEVEL_WARNING, __VA_ARGS__)
#define y_message(...) y_log(Y_LOG_DOMAIN, Y_LOG_LEVEL_MESSAGE, __VA_ARGS__)
#define y_info(...) y_log(Y_LOG_DOMAIN, Y_LOG_LEVEL_INFO, __VA_ARGS__)
#define y_debug(...) y_log(Y_LOG_DOMAIN, Y_LOG_LEVEL_DEBUG, __VA_ARGS__)

/* Precondition reports: a critical message "FUNC: assertion 'EXPR' failed"
 * in the caller's log domain, then the function returns. */
void y_return_if_fail_warning(const ychar* log_domain, const ychar* pretty_function,
                              const ychar* expression);
#define y_return_if_fail(expr)                                 \
  do {                                                         \
    if (Y_LIKELY(expr)) {                                      \
    } else {                                                   \
      y_return_if_fail_warning(Y_LOG_DOMAIN, __func__, #expr); \
      return;                                                  \
    }                                                          \
  } while (0)
#define y_return_val_if_fail(expr, val)                        \
  do {                                                         \
    if (Y_LIKELY(expr)) {                                      \
    } else {                                                   \
      y_return_if_fail_warning(Y_LOG_DOMAIN, __func__, #expr); \
      return (val);                                            \
    }                                                          \
  } while (0)
#define y_return_if_reached()                                                                 \
  do {                                                                                        \
    y_log(Y_LOG_DOMAIN, Y_LOG_LEVEL_CRITICAL, "file %s: line %d (%s): should not be reached", \
          __FILE__, __LINE__, __func__);                                                      \
    return;                                                                                   \
  } while (0)
#define y_return_val_if_reached(val)                                                          \
  do {                                                                                        \
    y_log(Y_LOG_DOMAIN, Y_LOG_LEVEL_CRITICAL, "file %s: line %d (%s): should not be reached", \
          __FILE__, __LINE__, __func__);                                                      \
    return (val);                                                                             \
  } while (0)

/* Internal consistency checks: abort with the expression and place. */
void y_assertion_message_expr(const ychar* domain, const ychar* file, yint line, const ychar* func,
                              const ychar* expr) Y_GNUC_NORETURN;
#define y_assert(expr)                                                             \
  do {                                                                             \
    if (Y_LIKELY(expr)) {                                                          \
    } else {                                                                       \
      y_assertion_message_expr(Y_LOG_DOMAIN, __FILE__, __LINE__, __func__, #expr); \
    }                                                                              \
  } while (0)
#define y_assert_not_reached() \
  y_assertion_message_expr(Y_LOG_DOMAIN, __FILE__, __LINE__, __func__, (const ychar*)0)

Y_END_DECLS

#endif
