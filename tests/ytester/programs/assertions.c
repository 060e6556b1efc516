/* One failing assertion of each kind, one case each. */
#include <yexa.h>

static void test_int(void) { y_assert_cmpint(-5, >, 7); }
/* 18446744073709551615 is 2^64-1. Compared as signed numbers it would be -1 < 1 and pass, so the
   case fails only if the comparison is unsigned. */
static void test_uint(void) { y_assert_cmpuint(18446744073709551615u, <, 1u); }
static void test_hex(void) { y_assert_cmphex(0xbeefu, ==, 0xcafeu); }
static void test_float(void) { y_assert_cmpfloat(2.5, <=, 1.25); }
/* The left string holds a quote and a newline and the right one is NULL, so the failure text has
   to show characters that need escaping as well as a missing string. */
static void test_str(void) { y_assert_cmpstr("a\"b\n", ==, NULL); }
static void test_true(void) { y_assert_true(1 > 2); }
static void test_false(void) { y_assert_false(2 > 1); }
static void test_null(void) { y_assert_null("x"); }
static void test_nonnull(void) { y_assert_nonnull(NULL); }

int main(int argc, char **argv) {
  y_test_init(&argc, &argv, NULL);
  y_test_add_func("/assert/int", test_int);
  y_test_add_func("/assert/uint", test_uint);
  y_test_add_func("/assert/hex", test_hex);
  y_test_add_func("/assert/float", test_float);
  y_test_add_func("/assert/str", test_str);
  y_test_add_func("/assert/true", test_true);
  y_test_add_func("/assert/false", test_false);
  y_test_add_func("/assert/null", test_null);
  y_test_add_func("/assert/nonnull", test_nonnull);
  return y_test_run();
}
