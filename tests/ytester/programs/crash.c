/* The second of three cases dies: by abort(), or by SIGSEGV when the first
 * remaining argument is "segv". */
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <yexa.h>

static int use_segv;

static void test_first(void) {}

static void test_second(void) {
  y_test_message("about to crash");
  if (use_segv) {
    signal(SIGSEGV, SIG_DFL); /* a sanitizer's handler would turn it into an exit */
    raise(SIGSEGV);
  }
  else
    abort();
}

static void test_third(void) { y_test_message("third ran"); }

int main(int argc, char **argv) {
  y_test_init(&argc, &argv, NULL);
  use_segv = argc > 1 && strcmp(argv[1], "segv") == 0;
  y_test_add_func("/crash/first", test_first);
  y_test_add_func("/crash/second", test_second);
  y_test_add_func("/crash/third", test_third);
  return y_test_run();
}
