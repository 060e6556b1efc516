/* The second of three cases ends the program with status 0, leaving the
 * case open. */
#include <stdlib.h>
#include <yexa.h>

static void test_first(void) {}
static void test_second(void) { exit(0); }
static void test_third(void) {}

int main(int argc, char **argv) {
  y_test_init(&argc, &argv, NULL);
  y_test_add_func("/open/first", test_first);
  y_test_add_func("/open/second", test_second);
  y_test_add_func("/open/third", test_third);
  return y_test_run();
}
