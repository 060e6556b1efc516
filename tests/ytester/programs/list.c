/* Cases with nested paths, for listing and path selection. */
#include <yexa.h>

static void test_nothing(void) {}

int main(int argc, char **argv) {
  y_test_init(&argc, &argv, NULL);
  y_test_add_func("/list/a", test_nothing);
  y_test_add_func("/list/a/b", test_nothing);
  y_test_add_func("/list/ab", test_nothing);
  y_test_add_func("/list/c", test_nothing);
  return y_test_run();
}
