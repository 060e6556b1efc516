/* Messages, bug references, errors, performance results and a skip. */
#include <yexa.h>

static void test_escape(void) {
  y_test_message("a <tag> & \"quotes\"");
  /* A base without %s gets the bug number appended and ends in id=123. The second base has %s in
     the middle, which the number replaces, giving issues/456/details. */
  y_test_bug_base("https://bugs.example.org/show?id=");
  y_test_bug("123");
  y_test_bug_base("https://tracker.example.org/issues/%s/details");
  y_test_bug("456");
  y_test_minimized_result(0.25, "seconds per %s", "run");
  y_test_maximized_result(1234.5, "runs <per> second");
}

/* The runner writes one error element per line of the text. This case gives two, and the next one,
   with its trailing newline, gives its text and then an empty error. */
static void test_two_lines(void) { y_test_fail_printf("first line\nsecond line"); }

static void test_trailing_newline(void) { y_test_fail_printf("ends with a newline\n"); }

static void test_skip(void) {
  y_test_skip("not today");
  return;
}

int main(int argc, char **argv) {
  y_test_init(&argc, &argv, NULL);
  y_test_add_func("/messages/a&b<c\"d", test_escape);
  y_test_add_func("/messages/two-lines", test_two_lines);
  y_test_add_func("/messages/trailing-newline", test_trailing_newline);
  y_test_add_func("/messages/skip", test_skip);
  return y_test_run();
}
