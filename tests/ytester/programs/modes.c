/* Reports the modes and a few random numbers as test messages. */
#include <yexa.h>

static void report(void) {
  y_test_message("quick=%d slow=%d thorough=%d perf=%d undefined=%d verbose=%d quiet=%d", y_test_quick(),
                 y_test_slow(), y_test_thorough(), y_test_perf(), y_test_undefined(), y_test_verbose(),
                 y_test_quiet());
  y_test_message("seed=%s", y_test_get_seed());
  int in_range = 1;
  for (int i = 0; i < 1000; i++) {
    /* The upper bound is excluded, so the seven values -3 to 3 are allowed. A single bad draw
       among the 1000 clears in_range for good. */
    yint32 v = y_test_rand_int_range(-3, 4);
    double d = y_test_rand_double_range(2.0, 2.5);
    if (v < -3 || v >= 4 || d < 2.0 || d >= 2.5) in_range = 0;
  }
  y_assert_true(in_range);
  /* An empty range has no value to draw, and the lower bound is expected back. */
  y_assert_cmpint(y_test_rand_int_range(5, 5), ==, 5);
  y_test_message("rand=%d %d %d", y_test_rand_int(), y_test_rand_int(), y_test_rand_int_range(0, 1000000));
}

int main(int argc, char **argv) {
  y_test_init(&argc, &argv, NULL);
  y_test_add_func("/modes/report", report);
  /* The same function runs as a second case, so the output also shows what a later case in the
     process draws. */
  y_test_add_func("/modes/again", report);
  return y_test_run();
}
