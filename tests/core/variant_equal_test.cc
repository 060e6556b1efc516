// Equality and hashing compare normal forms. Values whose bytes are known
// to be normal are compared and hashed where their bytes lie; other values
// are normalised first. Both must agree: a value and a non-normal copy of
// it are equal and hash alike.
#include <gtest/gtest.h>

#include <string>

#include <yexa/ycxx.hpp>

#include "value_text.h"

namespace {

using y::VariantPtr;

TEST(VariantEqual, NormalAndNonNormalCopiesAgree) {
  const struct {
    const char* type;
    std::string normal, loose;  // loose: the same value with non-zero padding
  } cases[] = {
      {"(yi)", std::string("\x01\0\0\0\x05\0\0\0", 8),
       std::string("\x01\xff\x7f\x01\x05\0\0\0", 8)},
      {"a(yx)", std::string("\x02\0\0\0\0\0\0\0\x09\0\0\0\0\0\0\0", 16),
       std::string("\x02\x33\x33\x33\x33\x33\x33\x33\x09\0\0\0\0\0\0\0", 16)},
      {"(sx)", std::string("ab\0\0\0\0\0\0\x07\0\0\0\0\0\0\0\x03", 17),
       std::string("ab\0\x01\x02\x03\x04\x05\x07\0\0\0\0\0\0\0\x03", 17)},
      {"(yv)", std::string("\x01\0\0\0\0\0\0\0\x05\0\0\0\0i", 14),
       std::string("\x01\x09\x09\x09\x09\x09\x09\x09\x05\0\0\0\0i", 14)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    VariantPtr normal = value_from_bytes(c.type, c.normal, true);
    VariantPtr checked = value_from_bytes(c.type, c.normal, false);
    VariantPtr loose = value_from_bytes(c.type, c.loose, false);
    ASSERT_FALSE(y_variant_is_normal_form(loose.get()));
    EXPECT_TRUE(y_variant_equal(normal.get(), loose.get()));
    EXPECT_TRUE(y_variant_equal(loose.get(), normal.get()));
    EXPECT_TRUE(y_variant_equal(normal.get(), checked.get()));
    EXPECT_EQ(y_variant_hash(normal.get()), y_variant_hash(loose.get()));
    EXPECT_EQ(y_variant_hash(normal.get()), y_variant_hash(checked.get()));
    // A child window of normal bytes is normal too.
    VariantPtr child(y_variant_get_child_value(normal.get(), 0));
    VariantPtr loose_child(y_variant_get_child_value(loose.get(), 0));
    EXPECT_TRUE(y_variant_equal(child.get(), loose_child.get()));
    EXPECT_EQ(y_variant_hash(child.get()), y_variant_hash(loose_child.get()));
  }
}

TEST(VariantEqual, DifferentValuesAndTypesDiffer) {
  const struct {
    const char* type_a;
    const char* text_a;
    const char* type_b;
    const char* text_b;
  } cases[] = {
      {"i", "5", "i", "6"},
      {"i", "5", "u", "5"},
      {"as", "['a']", "as", "['a', '']"},
      {"a{sv}", "{'a': <1>}", "a{sv}", "{'a': <uint32 1>}"},
      {"ay", "[]", "as", "[]"},
      {"ms", "nothing", "ms", "''"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text_a) + " / " + c.text_b);
    VariantPtr a =
        y::sink(y_variant_parse(Y_VARIANT_TYPE(c.type_a), c.text_a, nullptr, nullptr, nullptr));
    VariantPtr b =
        y::sink(y_variant_parse(Y_VARIANT_TYPE(c.type_b), c.text_b, nullptr, nullptr, nullptr));
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(y_variant_equal(a.get(), b.get()));
    VariantPtr a2 =
        y::sink(y_variant_parse(Y_VARIANT_TYPE(c.type_a), c.text_a, nullptr, nullptr, nullptr));
    EXPECT_TRUE(y_variant_equal(a.get(), a2.get()));
    EXPECT_EQ(y_variant_hash(a.get()), y_variant_hash(a2.get()));
  }
}

}  // namespace
