/* Test framework: test programs register test cases by path, run them,
 * speak TAP on standard output and, when a test runner hands them a pipe,
 * write a binary log stream that the runner decodes with YTestLogBuffer.
 *
 * A test program:
 *
 *   static void test_sum(void) { y_assert_cmpint(1 + 1, ==, 2); }
 *   int main(int argc, char **argv) {
 *     y_test_init(&argc, &argv, NULL);
 *     y_test_add_func("/math/sum", test_sum);
 *     return y_test_run();
 *   }
 *
 * Options that y_test_init takes out of the argument vector (a value is
 * given as "-p=VALUE" or as the next word "-p VALUE"):
 *   -p PATH          run only the cases at PATH or below it (repeatable)
 *   -s PATH          skip the cases at PATH or below it (repeatable)
 *   -m MODE          quick (default), slow, thorough, perf, undefined,
 *                    no-undefined; any other mode is a fatal error
 *   -l               list the case paths instead of running them
 *   --seed SEED      seed of the y_test_rand_ functions
 *   --quiet          no TAP output on standard output
 *   --verbose        y_test_verbose() is TRUE
 *   -k, --keep-going run every case; without it the run stops after the
 *                    first failed case
 *   --YTestLogFD N   write the binary log stream (below) to descriptor N
 *   --YTestSkipCount N  skip the first N cases that would be started
 *   -h, --help       print these options and exit
 * Other words are left in place, in their order, after argv[0].
 *
 * A failed assertion reports its message on standard error (through the
 * default log handler, in the caller's log domain) and in the log stream,
 * marks the case as failed and leaves the case with a long jump: the rest of
 * the test function does not run (nor do destructors of C++ objects that it
 * holds). A failure in the test function still runs the fixture's teardown;
 * a failure in setup or teardown does not. Outside a running case a failed
 * assertion aborts the process. y_test_init makes warning and critical log
 * messages fatal, so that they end the program inside the case.
 *
 * ---------------------------------------------------------------------
 * The log stream. A sequence of records, each self-describing:
 *
 *   offset  size  field
 *   0       2     magic "YT" (0x59 0x54)
 *   2       1     format version, 1
 *   3       1     message kind (YTestLogType, 0..11)
 *   4       4     record length in bytes, header included, unsigned
 *                 little-endian; 12 <= length <= Y_TEST_LOG_MAX_RECORD
 *   8       2     number of strings S, unsigned little-endian
 *   10      2     number of numbers N, unsigned little-endian
 *   12      ...   S strings, each: 4-byte unsigned little-endian byte
 *                 count C, then C bytes of text (no terminator, no NUL)
 *   ...     8*N   N numbers, each an IEEE 754 binary64 value, little-endian
 *
 * The record ends exactly where its length says. A decoder checks the
 * magic, the version, the kind and the length before it waits for the rest
 * of a record, and checks every count and string length against the bytes
 * that remain in the record; any mismatch makes the stream corrupt (there is
 * no way to find the next record after a bad one).
 *
 * Worked example: START_CASE with the one string "/a" is 18 bytes:
 *   59 54 01 05  12 00 00 00  01 00 00 00  02 00 00 00  2f 61
 *   magic v1 k5  length 18    S=1   N=0    C=2          "/a"
 * STOP_CASE with the numbers 0 (status), 0 (forks), 0.25 (seconds) is 36:
 *   59 54 01 06  24 00 00 00  00 00 03 00
 *   00 00 00 00 00 00 00 00   00 00 00 00 00 00 00 00
 *   00 00 00 00 00 00 d0 3f
 *
 * What each kind carries (strings; numbers):
 *   ERROR        (message text;)
 *   START_BINARY (program name, random seed;)
 *   LIST_CASE    (case path;)
 *   SKIP_CASE    (case path;)
 *   START_CASE   (case path;)
 *   STOP_CASE    (; status (0 success, 1 failure), forks, seconds)
 *   MIN_RESULT   (description; value)
 *   MAX_RESULT   (description; value)
 *   MESSAGE      (text;)
 *   START_SUITE  (suite path;)
 *   STOP_SUITE   (suite path; number of failed cases)
 * ---------------------------------------------------------------------
 */
#ifndef YEXA_YTESTUTILS_H
#define YEXA_YTESTUTILS_H

#include <yexa/ytypes.h>

Y_BEGIN_DECLS

typedef void (*YTestFunc)(void);
typedef void (*YTestDataFunc)(yconstpointer user_data);
typedef void (*YTestFixtureFunc)(ypointer fixture, yconstpointer user_data);

/* Takes the framework's options out of argc and argv (see above). The
 * variable arguments are reserved and must be a single NULL. */
void y_test_init(yint* argc, ychar*** argv, ...) Y_GNUC_NULL_TERMINATED;
yboolean y_test_initialized(void);

void y_test_add_func(const ychar* testpath, YTestFunc test_func);
void y_test_add_data_func(const ychar* testpath, yconstpointer test_data, YTestDataFunc test_func);
/* A fixture test: a zero-filled block of data_size bytes is handed to
 * data_setup, data_test and data_teardown (each may be NULL) in turn, with
 * test_data, and freed afterwards. */
void y_test_add_vtable(const ychar* testpath, ysize data_size, yconstpointer test_data,
                       YTestFixtureFunc data_setup, YTestFixtureFunc data_test,
                       YTestFixtureFunc data_teardown);
/* Convenience form: Fixture is the fixture's type; the functions take a
 * Fixture * and a yconstpointer. */
#define y_test_add(testpath, Fixture, tdata, fsetup, ftest, fteardown)                \
  y_test_add_vtable((testpath), sizeof(Fixture), (tdata), (YTestFixtureFunc)(fsetup), \
                    (YTestFixtureFunc)(ftest), (YTestFixtureFunc)(fteardown))

/* Runs the registered cases in registration order; 0 when none failed,
 * otherwise 1. */
yint y_test_run(void);

/* Inside a case. */
void y_test_message(const ychar* format, ...) Y_GNUC_PRINTF(1, 2);
/* The bug-tracker address that y_test_bug completes: a "%s" in it is
 * replaced by the bug id, otherwise the id is appended. */
void y_test_bug_base(const ychar* uri_pattern);
void y_test_bug(const ychar* bug_id);
/* Marks the running case as skipped; the case goes on (return to leave). */
void y_test_skip(const ychar* msg);
/* Marks the running case as failed; the case goes on. */
void y_test_fail(void);
void y_test_fail_printf(const ychar* format, ...) Y_GNUC_PRINTF(1, 2);
yboolean y_test_failed(void);
/* Performance results of the running case. */
void y_test_minimized_result(ydouble minimized_quantity, const ychar* format, ...)
    Y_GNUC_PRINTF(2, 3);
void y_test_maximized_result(ydouble maximized_quantity, const ychar* format, ...)
    Y_GNUC_PRINTF(2, 3);

/* The modes chosen with -m and the output options. */
yboolean y_test_quick(void);
yboolean y_test_slow(void);
yboolean y_test_thorough(void);
yboolean y_test_perf(void);
yboolean y_test_undefined(void);
yboolean y_test_verbose(void);
yboolean y_test_quiet(void);

/* Pseudo-random numbers, reseeded from the seed and the case path at the
 * start of every case, so that a case repeats its numbers when the same
 * seed is given again with --seed. */
yint32 y_test_rand_int(void);
yint32 y_test_rand_int_range(yint32 begin, yint32 end); /* [begin, end) */
ydouble y_test_rand_double(void);                       /* [0, 1) */
ydouble y_test_rand_double_range(ydouble range_start, ydouble range_end);
#define y_test_rand_bit() (0 != (y_test_rand_int() & (1 << 15)))
const ychar* y_test_get_seed(void);

/* Assertion reports. Inside a running case they fail the case and leave
 * it; outside one they abort the process. They never return. */
void y_assertion_message(const ychar* domain, const ychar* file, yint line, const ychar* func,
                         const ychar* message) Y_GNUC_NORETURN;
void y_assertion_message_cmpnum(const ychar* domain, const ychar* file, yint line,
                                const ychar* func, const ychar* expr, long double arg1,
                                const ychar* cmp, long double arg2, ychar numtype) Y_GNUC_NORETURN;
void y_assertion_message_cmpstr(const ychar* domain, const ychar* file, yint line,
                                const ychar* func, const ychar* expr, const ychar* arg1,
                                const ychar* cmp, const ychar* arg2) Y_GNUC_NORETURN;

/* The numeric comparisons: both sides converted once to CTYPE, the message
 * naming the kind ('i', 'u', 'x', 'f'). The text is made by each caller, so
 * that it shows the expressions as written, before macro expansion. */
#define y__assert_cmpnum(ctype, n1, cmp, n2, text, kind)                              \
  do {                                                                                \
    ctype y__n1 = (ctype)(n1), y__n2 = (ctype)(n2);                                   \
    if (y__n1 cmp y__n2) {                                                            \
    } else {                                                                          \
      y_assertion_message_cmpnum(Y_LOG_DOMAIN, __FILE__, __LINE__, __func__, text,    \
                                 (long double)y__n1, #cmp, (long double)y__n2, kind); \
    }                                                                                 \
  } while (0)
#define y_assert_cmpint(n1, cmp, n2) \
  y__assert_cmpnum(yint64, n1, cmp, n2, #n1 " " #cmp " " #n2, 'i')
#define y_assert_cmpuint(n1, cmp, n2) \
  y__assert_cmpnum(yuint64, n1, cmp, n2, #n1 " " #cmp " " #n2, 'u')
#define y_assert_cmphex(n1, cmp, n2) \
  y__assert_cmpnum(yuint64, n1, cmp, n2, #n1 " " #cmp " " #n2, 'x')
#define y_assert_cmpfloat(n1, cmp, n2) \
  y__assert_cmpnum(long double, n1, cmp, n2, #n1 " " #cmp " " #n2, 'f')
/* Compares with strcmp; NULL sorts before every string. */
yint y_test_strcmp0(const ychar* str1, const ychar* str2);
#define y_assert_cmpstr(s1, cmp, s2)                                                               \
  do {                                                                                             \
    const ychar *y__s1 = (s1), *y__s2 = (s2);                                                      \
    if (y_test_strcmp0(y__s1, y__s2) cmp 0) {                                                      \
    } else {                                                                                       \
      y_assertion_message_cmpstr(Y_LOG_DOMAIN, __FILE__, __LINE__, __func__, #s1 " " #cmp " " #s2, \
                                 y__s1, #cmp, y__s2);                                              \
    }                                                                                              \
  } while (0)
#define y_assert_true(expr)                                           \
  do {                                                                \
    if (Y_LIKELY(expr)) {                                             \
    } else {                                                          \
      y_assertion_message(Y_LOG_DOMAIN, __FILE__, __LINE__, __func__, \
                          "'" #expr "' should be TRUE");              \
    }                                                                 \
  } while (0)
#define y_assert_false(expr)                                          \
  do {                                                                \
    if (Y_LIKELY(!(expr))) {                                          \
    } else {                                                          \
      y_assertion_message(Y_LOG_DOMAIN, __FILE__, __LINE__, __func__, \
                          "'" #expr "' should be FALSE");             \
    }                                                                 \
  } while (0)
#define y_assert_null(expr)                                           \
  do {                                                                \
    if (Y_LIKELY((expr) == NULL)) {                                   \
    } else {                                                          \
      y_assertion_message(Y_LOG_DOMAIN, __FILE__, __LINE__, __func__, \
                          "'" #expr "' should be NULL");              \
    }                                                                 \
  } while (0)
#define y_assert_nonnull(expr)                                        \
  do {                                                                \
    if (Y_LIKELY((expr) != NULL)) {                                   \
    } else {                                                          \
      y_assertion_message(Y_LOG_DOMAIN, __FILE__, __LINE__, __func__, \
                          "'" #expr "' should not be NULL");          \
    }                                                                 \
  } while (0)

/* ---- Decoding the log stream ---- */

typedef enum {
  Y_TEST_LOG_NONE = 0,
  Y_TEST_LOG_ERROR = 1,
  Y_TEST_LOG_START_BINARY = 2,
  Y_TEST_LOG_LIST_CASE = 3,
  Y_TEST_LOG_SKIP_CASE = 4,
  Y_TEST_LOG_START_CASE = 5,
  Y_TEST_LOG_STOP_CASE = 6,
  Y_TEST_LOG_MIN_RESULT = 7,
  Y_TEST_LOG_MAX_RESULT = 8,
  Y_TEST_LOG_MESSAGE = 9,
  Y_TEST_LOG_START_SUITE = 10,
  Y_TEST_LOG_STOP_SUITE = 11
} YTestLogType;

#define Y_TEST_LOG_FORMAT_VERSION 1
#define Y_TEST_LOG_HEADER_SIZE 12
#define Y_TEST_LOG_MAX_RECORD (1024u * 1024u)

typedef struct {
  YTestLogType log_type;
  yuint n_strings;
  ychar** strings; /* n_strings texts, NUL-terminated, then a NULL */
  yuint n_nums;
  long double* nums;
} YTestLogMsg;

typedef struct _YTestLogBuffer YTestLogBuffer;

YTestLogBuffer* y_test_log_buffer_new(void);
void y_test_log_buffer_free(YTestLogBuffer* tbuffer); /* accepts NULL */
/* Adds bytes in whatever pieces they arrive; decodes every record that is
 * complete. Returns FALSE once the stream is corrupt (a bad header, an
 * oversized record, a count or length that does not fit): the bytes from
 * there on are dropped, while records decoded before stay poppable. */
yboolean y_test_log_buffer_push(YTestLogBuffer* tbuffer, yuint n_bytes, const yuint8* bytes);
/* The oldest decoded record (y_test_log_msg_free), or NULL. */
YTestLogMsg* y_test_log_buffer_pop(YTestLogBuffer* tbuffer);
yboolean y_test_log_buffer_is_corrupt(const YTestLogBuffer* tbuffer);
/* Bytes held that do not yet make a whole record: not 0 at the end of a
 * stream means that the stream was cut short. */
ysize y_test_log_buffer_pending(const YTestLogBuffer* tbuffer);
void y_test_log_msg_free(YTestLogMsg* tmsg); /* accepts NULL */
/* The kind's name, such as "start-case"; "unknown" for other values. */
const ychar* y_test_log_type_name(YTestLogType log_type);

Y_END_DECLS

#endif
