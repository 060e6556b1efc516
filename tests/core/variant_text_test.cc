// The text notation of values: printing (annotated and plain), parsing with
// and without an expected type, and parse errors with their ranges.
#include <gtest/gtest.h>

#include <string>

#include <yexa/ycxx.hpp>

#include "value_text.h"

namespace {

using y::sink;
using y::VariantPtr;

// One row drives three parses in PrintTable: text is read under type, then both expected outputs
// are fed back to the parser. So annotated and plain must each be valid input as well as exact
// output, and a new row has to satisfy both uses.
struct Printed {
  // May be indefinite, such as "a*" or "?". The value then gets a definite type from its text,
  // which is why the plain text is later read back under the type of the value and not under this
  // one.
  const char* type;  // expected type, or nullptr to infer
  const char* text;
  // Has to hold enough type information to be read with no expected type. Under "t" the text 5
  // gives "uint64 5", because a bare 5 would be inferred as int32.
  const char* annotated;
  // Drops the type words and "@" prefixes outside variants, so different types can share one text:
  // "uint32 5" and "int64 5" both become "5". Inside "<...>" they stay, as nothing else would
  // record the type of the child.
  const char* plain;
};

// Backslashes are doubled for C++, so "\\n" is a backslash and an n in the parsed text. In arrays
// only the first element carries the type word, wherever the input had it: "[1, uint32 2]" prints
// as "[uint32 1, 2]". A byte array prints as a string when one zero ends it, so 0x61, 0x62, 0
// becomes b'ab', while 0, 0 stays a list. "just" is printed only before "nothing", where it shows
// the depth: "just just 5" under "mmi" prints as "@mmi 5".
const Printed kPrinted[] = {
    // booleans, int32, doubles
    {nullptr, "true", "true", "true"},
    {nullptr, "false", "false", "false"},
    {nullptr, "-5", "-5", "-5"},
    {nullptr, "1.0", "1.0", "1.0"},
    {nullptr, "0.5", "0.5", "0.5"},
    {nullptr, "1e20", "1e+20", "1e+20"},
    {nullptr, "inf", "inf", "inf"},
    {nullptr, "-inf", "-inf", "-inf"},
    {nullptr, "nan", "nan", "nan"},
    {"d", "3", "3.0", "3.0"},
    {nullptr, "0.1", "0.1", "0.1"},
    {nullptr, "1.5e3", "1500.0", "1500.0"},
    // other numbers carry a type word when annotated
    {nullptr, "byte 0x2a", "byte 0x2a", "0x2a"},
    {nullptr, "int16 5", "int16 5", "5"},
    {nullptr, "uint16 5", "uint16 5", "5"},
    {nullptr, "uint32 5", "uint32 5", "5"},
    {nullptr, "int64 5", "int64 5", "5"},
    {nullptr, "uint64 5", "uint64 5", "5"},
    {nullptr, "handle 5", "handle 5", "5"},
    {"t", "5", "uint64 5", "5"},
    {"y", "255", "byte 0xff", "0xff"},
    {"n", "-32768", "int16 -32768", "-32768"},
    {"x", "-9223372036854775808", "int64 -9223372036854775808", "-9223372036854775808"},
    {"t", "18446744073709551615", "uint64 18446744073709551615", "18446744073709551615"},
    {nullptr, "010", "8", "8"},
    {nullptr, "0x10", "16", "16"},
    {nullptr, "-0x10", "-16", "-16"},
    {nullptr, "+7", "7", "7"},
    // strings
    {nullptr, "'it'", "'it'", "'it'"},
    {nullptr, "\"it\"", "'it'", "'it'"},
    {nullptr, "\"it's\"", "\"it's\"", "\"it's\""},
    {nullptr, "\"it's \\\"x\\\"\"", "\"it's \\\"x\\\"\"", "\"it's \\\"x\\\"\""},
    {nullptr, "'back\\\\slash'", "'back\\\\slash'", "'back\\\\slash'"},
    {nullptr, "'a\\nb\\tc\\rd\\fe\\vf\\ag\\bh'", "'a\\nb\\tc\\rd\\fe\\vf\\ag\\bh'",
     "'a\\nb\\tc\\rd\\fe\\vf\\ag\\bh'"},
    {nullptr, "'\\u0001\\u007f'", "'\\u0001\\u007f'", "'\\u0001\\u007f'"},
    {nullptr, "'caf\\u00e9 \xe2\x82\xac'", "'caf\xc3\xa9 \xe2\x82\xac'",
     "'caf\xc3\xa9 \xe2\x82\xac'"},
    {nullptr, "string 'x'", "'x'", "'x'"},
    // object paths and signatures
    {nullptr, "objectpath '/a'", "objectpath '/a'", "'/a'"},
    {"o", "'/a/b_c'", "objectpath '/a/b_c'", "'/a/b_c'"},
    {nullptr, "signature 'ii'", "signature 'ii'", "'ii'"},
    // variants: the child always annotated
    {nullptr, "<uint32 5>", "<uint32 5>", "<uint32 5>"},
    {nullptr, "<'x'>", "<'x'>", "<'x'>"},
    {nullptr, "<<byte 1>>", "<<byte 0x01>>", "<<byte 0x01>>"},
    {"v", "<@ms nothing>", "<@ms nothing>", "<@ms nothing>"},
    // maybes
    {"ms", "nothing", "@ms nothing", "nothing"},
    {nullptr, "@ms nothing", "@ms nothing", "nothing"},
    {"mi", "5", "@mi 5", "5"},
    {nullptr, "just 5", "@mi 5", "5"},
    {"mmi", "just nothing", "@mmi just nothing", "just nothing"},
    {"mmi", "just just 5", "@mmi 5", "5"},
    {"mmmi", "just just nothing", "@mmmi just just nothing", "just just nothing"},
    {"mas", "['xy']", "@mas ['xy']", "['xy']"},
    {nullptr, "[@mi 5, nothing]", "[@mi 5, nothing]", "[5, nothing]"},
    // arrays
    {nullptr, "[1, 2]", "[1, 2]", "[1, 2]"},
    {nullptr, "[uint32 1, 2]", "[uint32 1, 2]", "[1, 2]"},
    {nullptr, "[1, uint32 2]", "[uint32 1, 2]", "[1, 2]"},
    {"as", "[]", "@as []", "[]"},
    {nullptr, "@as []", "@as []", "[]"},
    {nullptr, "[1, 2.5]", "[1.0, 2.5]", "[1.0, 2.5]"},
    {nullptr, "[[], [1]]", "[@ai [], [1]]", "[[], [1]]"},
    {nullptr, "  [ 1 ,\n\t2 , ]  ", "[1, 2]", "[1, 2]"},
    {"ao", "['/a', '/b']", "[objectpath '/a', '/b']", "['/a', '/b']"},
    // byte strings and byte arrays
    {nullptr, "b'abc'", "b'abc'", "b'abc'"},
    {nullptr, "b\"abc\"", "b'abc'", "b'abc'"},
    {nullptr, "b\"it's\"", "b\"it's\"", "b\"it's\""},
    {nullptr, "b'a\\nb\\tc\\\\d\\001\\377'", "b'a\\nb\\tc\\\\d\\001\\377'",
     "b'a\\nb\\tc\\\\d\\001\\377'"},
    {nullptr, "b\"q\\\"'\"", "b\"q\\\"'\"", "b\"q\\\"'\""},
    {nullptr, "[byte 0x61, 0x62, 0]", "b'ab'", "b'ab'"},
    {nullptr, "[byte 0x01, 0x02]", "[byte 0x01, 0x02]", "[0x01, 0x02]"},
    {nullptr, "[byte 0, 0]", "[byte 0x00, 0x00]", "[0x00, 0x00]"},
    {"ay", "[]", "@ay []", "[]"},
    // dictionaries and entries
    {nullptr, "{'a': 1, 'b': 2}", "{'a': 1, 'b': 2}", "{'a': 1, 'b': 2}"},
    {nullptr, "{'a': uint32 1, 'b': 2}", "{'a': uint32 1, 'b': 2}", "{'a': 1, 'b': 2}"},
    {nullptr, "{uint16 1: 'a', 2: 'b',}", "{uint16 1: 'a', 2: 'b'}", "{1: 'a', 2: 'b'}"},
    {"a{ss}", "{}", "@a{ss} {}", "{}"},
    {nullptr, "@a{ss} {}", "@a{ss} {}", "{}"},
    {nullptr, "{1, 'x'}", "{1, 'x'}", "{1, 'x'}"},
    {nullptr, "{uint32 1, 'x'}", "{uint32 1, 'x'}", "{1, 'x'}"},
    {"a{sv}", "{'k': <[1]>, 'j': <true>}", "{'k': <[1]>, 'j': <true>}",
     "{'k': <[1]>, 'j': <true>}"},
    {"a{ia{sv}}", "{1: {}}", "{1: @a{sv} {}}", "{1: {}}"},
    // tuples
    {nullptr, "(1, 'a')", "(1, 'a')", "(1, 'a')"},
    {nullptr, "(5,)", "(5,)", "(5,)"},
    {nullptr, "()", "()", "()"},
    {"(uq)", "(1, 2)", "(uint32 1, uint16 2)", "(1, 2)"},
    {"(msas)", "(nothing, [])", "(@ms nothing, @as [])", "(nothing, [])"},
    {nullptr, "(<1>, [(true, {1, 2})])", "(<1>, [(true, {1, 2})])", "(<1>, [(true, {1, 2})])"},
    // expected types, including indefinite ones
    {"?", "5", "5", "5"},
    {"*", "[1]", "[1]", "[1]"},
    {"a*", "[uint32 1]", "[uint32 1]", "[1]"},
    {"r", "(1, 'x')", "(1, 'x')", "(1, 'x')"},
    {"ad", "[1, 2]", "[1.0, 2.0]", "[1.0, 2.0]"},
    {"a{?*}", "{'a': 1}", "{'a': 1}", "{'a': 1}"},
};

std::string print(YVariant* v, bool annotate) {
  return value_text(v, annotate);
}

TEST(VariantText, PrintTable) {
  for (const auto& c : kPrinted) {
    y::Error err;
    VariantPtr v = sink(y_variant_parse(c.type ? Y_VARIANT_TYPE(c.type) : nullptr, c.text, nullptr,
                                        nullptr, err.out()));
    // Stops the test instead of going on, since the lines below read the type and text of the
    // value. A failing row therefore also keeps the rows after it from running.
    ASSERT_TRUE(v) << c.text << ": " << err.message();
    EXPECT_EQ(print(v.get(), true), c.annotated) << c.text;
    EXPECT_EQ(print(v.get(), false), c.plain) << c.text;
    // The annotated text reads back as the same value without a type.
    VariantPtr again = sink(y_variant_parse(nullptr, c.annotated, nullptr, nullptr, err.out()));
    ASSERT_TRUE(again) << c.annotated << ": " << err.message();
    // Compares values, not texts, so a type lost in the annotated form shows up here. A NaN is not
    // equal to itself under floating-point rules, so a row whose source text contains "nan" passes
    // whatever the comparison returns.
    EXPECT_TRUE(y_variant_equal(again.get(), v.get()) ||
                std::string(c.text).find("nan") != std::string::npos)
        << c.annotated << " read back as " << print(again.get(), true);
    // And the plain text reads back under the value's own type.
    VariantPtr typed =
        sink(y_variant_parse(y_variant_get_type(v.get()), c.plain, nullptr, nullptr, err.out()));
    ASSERT_TRUE(typed) << c.plain << ": " << err.message();
    // Comparing the annotated form checks type and value together: plain "5" read under "t" must
    // print as "uint64 5" again. Being a text comparison, it covers the nan row too.
    EXPECT_EQ(print(typed.get(), true), c.annotated);
  }
  // print_string appends.
  VariantPtr v = sink(y_variant_new_int32(3));
  YString* s = y_string_new("x=");
  // Annotation is on, yet the result is only "3", because int32 is the type inferred for a bare
  // integer and needs no word.
  y_variant_print_string(v.get(), s, TRUE);
  // FALSE frees the string object but hands back its characters, which take_string then receives.
  // The "x=" in front proves that printing kept the existing contents.
  EXPECT_EQ(y::take_string(y_string_free(s, FALSE)), "x=3");
}

TEST(VariantText, ParseFailuresCarryTheirRange) {
  struct Case {
    const char* type;
    const char* text;
    // Neighbouring codes differ in small ways: 2147483648 can be read as a number but does not fit
    // int32, so it is out of range, while 99999999999999999999 exceeds even 64 bits and is too
    // big.
    YVariantParseError code;
    // Byte offsets into text, with the end exclusive: in "[1, 'a']" the string covers bytes 4 to
    // 6, giving "4-7". A single number marks a point, as when input runs out: "[1, 2" fails at 5,
    // its length.
    const char* range;
  } cases[] = {
      {nullptr, "", Y_VARIANT_PARSE_ERROR_VALUE_EXPECTED, "0"},
      {nullptr, "   ", Y_VARIANT_PARSE_ERROR_VALUE_EXPECTED, "3"},
      {nullptr, "[1, 'a']", Y_VARIANT_PARSE_ERROR_NO_COMMON_TYPE, "4-7"},
      {nullptr, "[[1], ['a']]", Y_VARIANT_PARSE_ERROR_NO_COMMON_TYPE, "6-11"},
      {nullptr, "[]", Y_VARIANT_PARSE_ERROR_CANNOT_INFER_TYPE, "0-2"},
      {nullptr, "nothing", Y_VARIANT_PARSE_ERROR_CANNOT_INFER_TYPE, "0-7"},
      {"y", "256", Y_VARIANT_PARSE_ERROR_NUMBER_OUT_OF_RANGE, "0-3"},
      {"u", "-1", Y_VARIANT_PARSE_ERROR_NUMBER_OUT_OF_RANGE, "0-2"},
      {"n", "32768", Y_VARIANT_PARSE_ERROR_NUMBER_OUT_OF_RANGE, "0-5"},
      {nullptr, "2147483648", Y_VARIANT_PARSE_ERROR_NUMBER_OUT_OF_RANGE, "0-10"},
      {nullptr, "[1, 99999999999999999999]", Y_VARIANT_PARSE_ERROR_NUMBER_TOO_BIG, "4-24"},
      {nullptr, "'abc", Y_VARIANT_PARSE_ERROR_UNTERMINATED_STRING_CONSTANT, "0-4"},
      {nullptr, "[1, 2", Y_VARIANT_PARSE_ERROR_UNEXPECTED_TOKEN, "5"},
      {nullptr, "[1 2]", Y_VARIANT_PARSE_ERROR_UNEXPECTED_TOKEN, "3-4"},
      {nullptr, "{'a' 1}", Y_VARIANT_PARSE_ERROR_UNEXPECTED_TOKEN, "5-6"},
      {nullptr, "1 2", Y_VARIANT_PARSE_ERROR_INPUT_NOT_AT_END, "2-3"},
      {nullptr, "foo", Y_VARIANT_PARSE_ERROR_UNKNOWN_KEYWORD, "0-3"},
      {nullptr, "@z 5", Y_VARIANT_PARSE_ERROR_INVALID_TYPE_STRING, "0-2"},
      {"o", "'a'", Y_VARIANT_PARSE_ERROR_INVALID_OBJECT_PATH, "0-3"},
      {"o", "'/a/'", Y_VARIANT_PARSE_ERROR_INVALID_OBJECT_PATH, "0-5"},
      {"g", "'z'", Y_VARIANT_PARSE_ERROR_INVALID_SIGNATURE, "0-3"},
      {"i", "'x'", Y_VARIANT_PARSE_ERROR_TYPE_ERROR, "0-3"},
      {"i", "1.5", Y_VARIANT_PARSE_ERROR_TYPE_ERROR, "0-3"},
      {"s", "<1>", Y_VARIANT_PARSE_ERROR_TYPE_ERROR, "0-3"},
      {"(ii)", "(1,)", Y_VARIANT_PARSE_ERROR_TYPE_ERROR, "0-4"},
      {"as", "{}", Y_VARIANT_PARSE_ERROR_TYPE_ERROR, "0-2"},
      {"r", "[1]", Y_VARIANT_PARSE_ERROR_TYPE_ERROR, "0-3"},
      {nullptr, "@u 'x'", Y_VARIANT_PARSE_ERROR_TYPE_ERROR, "3-6"},
      {nullptr, "{[1]: 2}", Y_VARIANT_PARSE_ERROR_BASIC_TYPE_EXPECTED, "1-4"},
      {nullptr, "#", Y_VARIANT_PARSE_ERROR_INVALID_CHARACTER, "0-1"},
      {nullptr, "1.5.5", Y_VARIANT_PARSE_ERROR_INVALID_CHARACTER, "0-5"},
      {nullptr, "09", Y_VARIANT_PARSE_ERROR_INVALID_CHARACTER, "0-2"},
      {nullptr, "'\\u0000'", Y_VARIANT_PARSE_ERROR_INVALID_CHARACTER, "1-7"},
      {nullptr, "'\xff'", Y_VARIANT_PARSE_ERROR_INVALID_CHARACTER, "0-3"},
      {nullptr, "<1", Y_VARIANT_PARSE_ERROR_UNEXPECTED_TOKEN, "2"},
  };
  for (const auto& c : cases) {
    y::Error err;
    VariantPtr v = sink(y_variant_parse(c.type ? Y_VARIANT_TYPE(c.type) : nullptr, c.text, nullptr,
                                        nullptr, err.out()));
    EXPECT_FALSE(v) << c.text;
    // The error must be set before its code and message are examined below.
    ASSERT_TRUE(err) << c.text;
    EXPECT_TRUE(err.matches(Y_VARIANT_PARSE_ERROR, c.code)) << c.text << ": " << err.message();
    std::string msg = err.message();
    // The range is whatever precedes the first colon of the message. With no colon, find returns
    // npos and substr yields the whole message, so the comparison fails and shows it.
    EXPECT_EQ(msg.substr(0, msg.find(':')), c.range) << c.text << ": " << msg;
  }

  // Nesting beyond the limit is refused, not a stack overflow.
  std::string deep(100000, '[');
  y::Error err;
  // The brackets are never closed, so a parser that reached the end would report an unexpected
  // token. Expecting the recursion code shows that the depth check comes first.
  EXPECT_EQ(y_variant_parse(nullptr, deep.c_str(), nullptr, nullptr, err.out()), nullptr);
  EXPECT_TRUE(err.matches(Y_VARIANT_PARSE_ERROR, Y_VARIANT_PARSE_ERROR_RECURSION));
  std::string boxes(100000, '<');
  // Variants nest through a different syntax than arrays, so their depth has to be limited as
  // well.
  EXPECT_EQ(y_variant_parse(nullptr, boxes.c_str(), nullptr, nullptr, err.out()), nullptr);
  EXPECT_TRUE(err.matches(Y_VARIANT_PARSE_ERROR, Y_VARIANT_PARSE_ERROR_RECURSION));
}

TEST(VariantText, ErrorContextMarksTheRange) {
  struct Case {
    const char* text;
    // The message, a blank line, the source line indented by two spaces, then carets under the
    // range. Only the line holding the error is shown: in the third case bytes 5-8 become column 1
    // of the second line. Carets count characters while ranges count bytes: in the last case the
    // two-byte letter puts the 1 at byte 7 but column 6, so eight spaces precede the caret.
    const char* want;
  } cases[] = {
      {"[1, 'a']", "4-7:unable to find a common type\n\n  [1, 'a']\n      ^^^\n"},
      {"[1, 2", "5:expected ',' or ']'\n\n  [1, 2\n       ^\n"},
      {"[1,\n 'a']", "5-8:unable to find a common type\n\n   'a']\n   ^^^\n"},
      {"['\xc3\xa9', 1]", "7-8:unable to find a common type\n\n  ['\xc3\xa9', 1]\n        ^\n"},
  };
  for (const auto& c : cases) {
    y::Error err;
    EXPECT_EQ(y_variant_parse(nullptr, c.text, nullptr, nullptr, err.out()), nullptr);
    ASSERT_TRUE(err);
    // The error holds offsets and not the source, so the text that was parsed has to be passed
    // again.
    EXPECT_EQ(y::take_string(y_variant_parse_error_print_context(err.get(), c.text)), c.want)
        << c.text;
  }
}

TEST(VariantText, LimitAndEndPointer) {
  const char* text = "[1, 2] rest";
  const char* end = nullptr;
  y::Error err;
  VariantPtr v = sink(y_variant_parse(nullptr, text, nullptr, &end, err.out()));
  ASSERT_TRUE(v) << err.message();
  // With an end pointer, leftover text is no error, unlike "1 2" in the failure table. The pointer
  // lands after the space that follows the bracket, at offset 7 and not 6.
  EXPECT_STREQ(end, "rest");
  // A limit ends the text even without a terminator.
  VariantPtr w = sink(y_variant_parse(Y_VARIANT_TYPE("ai"), text, text + 6, nullptr, err.out()));
  // The limit is exclusive, and text + 6 lies just past the closing bracket. No end pointer is
  // given, so reading on into " rest" would make the parse fail.
  ASSERT_TRUE(w) << err.message();
  EXPECT_EQ(print(w.get(), false), "[1, 2]");
  // One byte less cuts off the closing bracket, although it is still there in memory. The parse
  // must fail as if the text ended after the 2.
  EXPECT_EQ(y_variant_parse(nullptr, text, text + 5, nullptr, err.out()), nullptr);
  EXPECT_TRUE(err.matches(Y_VARIANT_PARSE_ERROR, Y_VARIANT_PARSE_ERROR_UNEXPECTED_TOKEN));
  // The context printer takes no limit, so it gets a literal equal to the five bytes that were
  // parsed. Offset 5 is its end, which puts the caret one place after the 2.
  EXPECT_EQ(y::take_string(y_variant_parse_error_print_context(err.get(), "[1, 2")),
            "5:expected ',' or ']'\n\n  [1, 2\n       ^\n");
}

}  // namespace
