// Defaults and range bounds read by the schema parser, against the platform's
// text parser on the same text: the quick reading of plain numbers,
// booleans and strings must make the very value (type and bytes) that the
// text parser makes, and leave everything else, errors included, to it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <yexa/ycxx.hpp>

#include "schema-parser.h"

namespace {

struct Literal {
  const char* type;
  const char* text;
};

std::string bytes_of(YVariant* v) {
  const char* data = static_cast<const char*>(y_variant_get_data(v));
  return data ? std::string(data, y_variant_get_size(v)) : std::string();
}

class SchemaLiteral : public ::testing::TestWithParam<Literal> {};

TEST_P(SchemaLiteral, IsTheTextParsersValue) {
  const Literal& c = GetParam();
  const YVariantType* type = Y_VARIANT_TYPE(c.type);
  const char* end = c.text + std::strlen(c.text);
  YError* raw = nullptr;
  VariantPtr expected(own(y_variant_parse(type, c.text, end, nullptr, &raw)));
  y::ErrorPtr expected_error(raw);
  raw = nullptr;
  VariantPtr got(parse_text(type, c.text, end, &raw));
  y::ErrorPtr error(raw);
  VariantPtr whole(parse_whole(type, c.text, nullptr));
  if (!expected) {
    ASSERT_FALSE(got) << y::CharPtr(y_variant_print(got.get(), TRUE)).get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, expected_error->domain);
    EXPECT_EQ(error->code, expected_error->code);
    EXPECT_STREQ(error->message, expected_error->message);
    EXPECT_FALSE(whole);
    return;
  }
  ASSERT_TRUE(got) << error->message;
  EXPECT_FALSE(error);
  EXPECT_FALSE(y_variant_is_floating(got.get()));
  EXPECT_STREQ(y_variant_get_type_string(got.get()), y_variant_get_type_string(expected.get()));
  EXPECT_EQ(bytes_of(got.get()), bytes_of(expected.get()));
  EXPECT_TRUE(y_variant_equal(got.get(), expected.get()));
  ASSERT_TRUE(whole);
  EXPECT_EQ(bytes_of(whole.get()), bytes_of(expected.get()));
}

constexpr Literal kLiterals[] = {
    // Each integer type at and past its bounds, and its negative zero.
    {"y", "0"},
    {"y", "255"},
    {"y", "256"},
    {"y", "-0"},
    {"y", "-1"},
    {"n", "-32768"},
    {"n", "32767"},
    {"n", "-32769"},
    {"n", "32768"},
    {"q", "65535"},
    {"q", "65536"},
    {"q", "-1"},
    {"i", "-2147483648"},
    {"i", "2147483647"},
    {"i", "-2147483649"},
    {"i", "2147483648"},
    {"u", "4294967295"},
    {"u", "4294967296"},
    {"u", "-0"},
    {"u", "-5"},
    {"x", "-999999999999999999"},
    {"x", "-9223372036854775808"},
    {"x", "9223372036854775807"},
    {"x", "9223372036854775808"},
    {"t", "999999999999999999"},
    {"t", "18446744073709551615"},
    {"t", "18446744073709551616"},
    {"t", "-0"},
    {"t", "-1"},
    // Spellings that only the text parser reads, or rejects.
    {"i", "  42\n"},
    {"i", "\t-7 "},
    {"i", "007"},
    {"i", "0x10"},
    {"i", "+5"},
    {"i", "1e3"},
    {"i", "5 6"},
    {"i", "-"},
    {"i", ""},
    {"i", "   "},
    {"i", "int32 5"},
    {"i", "@i 5"},
    {"i", "5,"},
    {"i", "12a"},
    {"u", "uint32 9"},
    {"d", "5"},
    {"d", "2.5"},
    {"h", "3"},
    // Booleans.
    {"b", "true"},
    {"b", " false\n"},
    {"b", "True"},
    {"b", "truex"},
    {"b", "1"},
    {"b", "boolean true"},
    {"b", "true false"},
    // Strings.
    {"s", "'plain'"},
    {"s", "\"double\""},
    {"s", "''"},
    {"s", "  'spaced out'  "},
    {"s", "'it\\'s'"},
    {"s", "\"it's\""},
    {"s", "'say \"hi\"'"},
    {"s", "'a\\nb'"},
    {"s", "'\\u00e9'"},
    {"s", "'caf\xc3\xa9'"},
    {"s", "'bad \xff'"},
    {"s", "'unterminated"},
    {"s", "'a' 'b'"},
    {"s", "'a\"'"},
    {"s", "'"},
    {"s", "'tab\there'"},
    {"s", "plain"},
    {"s", "string 'x'"},
    // Lists of strings, and one whose framing offsets take two bytes: the
    // text parser's to read.
    {"as", "[]"},
    {"as", " [ ] "},
    {"as", "['plain']"},
    {"as", "['plain', \"bold\"]"},
    {"as", "[ 'a' ,'b' ]"},
    {"as", "['a',]"},
    {"as", "['a' 'b']"},
    {"as", "['a',,'b']"},
    {"as", "[,]"},
    {"as", "['it\\'s']"},
    {"as", "['a\xc3\xa9']"},
    {"as", "['a']x"},
    {"as", "[['a']]"},
    {"as", "@as []"},
    {"as", "['a', 5]"},
    {"as", "['unterminated]"},
    {"as",
     "['aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 'bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb', "
     "'cccccccccccccccccccccccccccccc', 'dddddddddddddddddddddddddddddd', "
     "'eeeeeeeeeeeeeeeeeeeeeeeeeeeeee', 'ffffffffffffffffffffffffffffff', "
     "'gggggggggggggggggggggggggggggg', 'hhhhhhhhhhhhhhhhhhhhhhhhhhhhhh', "
     "'iiiiiiiiiiiiiiiiiiiiiiiiiiiiii', 'jjjjjjjjjjjjjjjjjjjjjjjjjjjjjj']"},
    // Types the quick path does not take.
    {"o", "'/a/b'"},
    {"as", "['plain', 'bold']"},
    {"ms", "'x'"},
    {"(ii)", "(1, 2)"},
};

INSTANTIATE_TEST_SUITE_P(Defaults, SchemaLiteral, ::testing::ValuesIn(kLiterals));

}  // namespace
