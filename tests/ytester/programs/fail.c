/* The second of three cases fails an assertion; its teardown still runs. */
#include <yexa.h>

typedef struct {
  int setup_done;
} Fixture;

static void test_first(void) { y_assert_cmpint(1, ==, 1); }

static void second_setup(Fixture *fx, yconstpointer data) {
  (void)data;
  fx->setup_done = 1;
}

static void second_test(Fixture *fx, yconstpointer data) {
  (void)data;
  /* Holds only because second_setup ran on this same fixture first, which leaves the next
     assertion as the one that fails. */
  y_assert_cmpint(fx->setup_done, ==, 1);
  /* Compares 2 with 3 and leaves the function. The expected error text in ytester_test.cc includes
     this assertion's position in the file, so moving it means changing that text too. */
  y_assert_cmpint(1 + 1, ==, 3);
  y_test_message("not reached");
}

static void second_teardown(Fixture *fx, yconstpointer data) {
  (void)data;
  y_test_message("teardown ran with setup_done=%d", fx->setup_done);
}

static void test_third(void) { y_test_message("third ran"); }

int main(int argc, char **argv) {
  y_test_init(&argc, &argv, NULL);
  y_test_add_func("/fail/first", test_first);
  y_test_add("/fail/second", Fixture, NULL, second_setup, second_test, second_teardown);
  y_test_add_func("/fail/third", test_third);
  return y_test_run();
}
