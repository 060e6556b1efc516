/* A test program on the platform's test framework, run by ytester:
 *
 *   ytester -o report.xml ./variant-tests
 *
 * Each case is one path; a failing assertion ends the program, and ytester
 * starts it again past the failing case and puts every case in the report.
 * Run it alone to see the framework's own output:
 *
 *   ./variant-tests --verbose
 */
#include <yexa.h>

/* A value printed and parsed again is the same value. */
static void test_text_roundtrip(void) {
  static const char* const texts[] = {"uint32 5", "['a', 'b']", "{'k': <(1, true)>}",
                                      "@mi nothing"};
  for (size_t i = 0; i < sizeof texts / sizeof texts[0]; i++) {
    YVariant* value = y_variant_parse(NULL, texts[i], NULL, NULL, NULL);
    y_assert_nonnull(value);
    y_variant_ref_sink(value);
    ychar* printed = y_variant_print(value, TRUE);
    YVariant* again = y_variant_parse(NULL, printed, NULL, NULL, NULL);
    y_assert_nonnull(again);
    y_variant_ref_sink(again);
    y_assert_true(y_variant_equal(value, again));
    y_free(printed);
    y_variant_unref(again);
    y_variant_unref(value);
  }
}

/* Text that is not a value is refused with an error, not a guess. */
static void test_parse_errors(void) {
  static const char* const bad[] = {"[1, 'a']", "(1,", "uint8 300"};
  for (size_t i = 0; i < sizeof bad / sizeof bad[0]; i++) {
    YError* error = NULL;
    YVariant* value = y_variant_parse(NULL, bad[i], NULL, NULL, &error);
    y_assert_null(value);
    y_assert_nonnull(error);
    y_error_free(error);
  }
}

/* Needs a machine this example does not assume: skipped, and reported so. */
static void test_skipped(void) {
  y_test_skip("shows how a skipped case is reported");
}

int main(int argc, char** argv) {
  y_test_init(&argc, &argv, NULL);
  y_test_add_func("/variant/text-roundtrip", test_text_roundtrip);
  y_test_add_func("/variant/parse-errors", test_parse_errors);
  y_test_add_func("/variant/skipped", test_skipped);
  return y_test_run();
}
