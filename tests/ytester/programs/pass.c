/* Three passing cases: a plain function, a data function and a fixture. */
#include <string.h>
#include <yexa.h>

typedef struct {
  int value;
  char bytes[256];
} Fixture;

static void fixture_setup(Fixture *fx, yconstpointer data) {
  (void)data;
  /* The fixture has to arrive zero-filled. This must be checked before the assignments below
     overwrite it. */
  for (size_t i = 0; i < sizeof fx->bytes; i++) y_assert_cmpint(fx->bytes[i], ==, 0);
  y_assert_cmpint(fx->value, ==, 0);
  fx->value = 42;
  /* Leaves the memory dirty on purpose. If the second fixture case got this block back uncleared,
     the zero checks above would fail. */
  memset(fx->bytes, 0xff, sizeof fx->bytes);
}

static void fixture_test(Fixture *fx, yconstpointer data) {
  y_assert_cmpint(fx->value, ==, 42);
  y_assert_cmpstr((const char *)data, ==, "fixture data");
}

static void fixture_teardown(Fixture *fx, yconstpointer data) {
  (void)data;
  /* 0x2a is 42, the value from setup, so teardown sees the same fixture as the test did. */
  y_assert_cmphex(fx->value, ==, 0x2a);
}

static void test_numbers(void) {
  y_assert_cmpint(-3, <, 2);
  /* The low 32 bits of this value are all zero, so a comparison cut to 32 bits would see 0 < 0 and
     fail. */
  y_assert_cmpint(Y_MININT64, <, 0);
  y_assert_cmpuint(3u, >=, 3u);
  y_assert_cmpuint(Y_MAXUINT64, >, 0);
  y_assert_cmphex(0xdeadbeefu, ==, 0xdeadbeefu);
  y_assert_cmpfloat(0.5, <, 1.0);
  /* NULL is a valid operand and sorts before a real string. */
  y_assert_cmpstr(NULL, <, "a");
  y_assert_cmpstr("abc", !=, "abd");
  y_assert_true(1 == 1);
  y_assert_false(1 == 2);
  y_assert_null(NULL);
  y_assert_nonnull("x");
}

static void test_data(yconstpointer data) { y_assert_cmpstr((const char *)data, ==, "plain data"); }

int main(int argc, char **argv) {
  y_test_init(&argc, &argv, NULL);
  y_test_add("/pass/fixture", Fixture, "fixture data", fixture_setup, fixture_test, fixture_teardown);
  y_test_add_func("/pass/numbers", test_numbers);
  y_test_add_data_func("/pass/data", "plain data", test_data);
  /* The same fixture twice: the second one must be zero-filled again. */
  y_test_add("/pass/fixture-again", Fixture, "fixture data", fixture_setup, fixture_test,
             fixture_teardown);
  return y_test_run();
}
