// Iteration through format strings: the check that a format fits the
// children is remembered by the format's text, not by its address, so a
// caller that writes its formats into one reused buffer is still checked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <yexa/ycxx.hpp>

#include "log_capture.h"

namespace {

TEST(VariantIter, FormatsAreCheckedByTheirText) {
  y::VariantPtr v =
      y::sink(y_variant_parse(Y_VARIANT_TYPE("ai"), "[1, 2, 3]", nullptr, nullptr, nullptr));
  ASSERT_TRUE(v);
  LogCapture log;
  char format[8];
  YVariantIter iter;
  y_variant_iter_init(&iter, v.get());
  std::strcpy(format, "i");
  int32_t x = 0;
  EXPECT_TRUE(y_variant_iter_next(&iter, format, &x));
  EXPECT_EQ(x, 1);
  // Same buffer, another format: a string pointer must not be written
  // through as if it were an int32.
  std::strcpy(format, "s");
  char* s = nullptr;
  EXPECT_FALSE(y_variant_iter_next(&iter, format, &s));
  EXPECT_EQ(s, nullptr);
  std::strcpy(format, "i");
  EXPECT_TRUE(y_variant_iter_next(&iter, format, &x));
  EXPECT_EQ(x, 2);
  std::vector<std::string> messages = log.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("does not fit"), std::string::npos) << messages[0];
}

// Many short-lived iterators over children of different types, in turn:
// each keeps reading its own children correctly.
TEST(VariantIter, ShortIteratorsOfMixedTypes) {
  y::VariantPtr v = y::sink(
      y_variant_parse(Y_VARIANT_TYPE("a(aiasa{si})"),
                      "[([1, 2], ['a'], {'k': 7}), ([], ['b', 'c'], {}), ([3], [], {'x': -1})]",
                      nullptr, nullptr, nullptr));
  ASSERT_TRUE(v);
  std::string seen;
  YVariantIter outer;
  y_variant_iter_init(&outer, v.get());
  YVariantIter *ints, *strs, *dict;
  while (y_variant_iter_next(&outer, "(aiasa{si})", &ints, &strs, &dict)) {
    int32_t x;
    while (y_variant_iter_next(ints, "i", &x)) seen += std::to_string(x) + " ";
    const char* s;
    while (y_variant_iter_next(strs, "&s", &s)) seen += std::string(s) + " ";
    while (y_variant_iter_next(dict, "{&si}", &s, &x))
      seen += std::string(s) + "=" + std::to_string(x) + " ";
    seen += "| ";
    y_variant_iter_free(ints);
    y_variant_iter_free(strs);
    y_variant_iter_free(dict);
  }
  EXPECT_EQ(seen, "1 2 a k=7 | b c | 3 x=-1 | ");
}

}  // namespace
