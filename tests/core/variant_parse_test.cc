// Parsing straight into serialised bytes must give what the general reader
// (syntax tree, type inference) gives. Against an indefinite expected type
// only the general reader runs, and "@T text" against "*" makes it read the
// text as T: each case is parsed both ways and the results compared byte
// for byte, errors included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <yexa/ycxx.hpp>

#include "value_text.h"

namespace {

using y::VariantPtr;

struct Outcome {
  VariantPtr value;
  std::string error;
  size_t consumed = 0;
};

Outcome parse(const char* type, const std::string& text, bool with_end) {
  Outcome o;
  y::Error err;
  const char* end = nullptr;
  o.value =
      y::sink(y_variant_parse(type ? Y_VARIANT_TYPE(type) : nullptr, text.data(),
                              text.data() + text.size(), with_end ? &end : nullptr, err.out()));
  if (err) o.error = err.message();
  if (end) o.consumed = size_t(end - text.data());
  return o;
}

// Parses text as type (nullptr: inferred) on the direct path and through
// the general reader, and checks that both agree.
void expect_same(const char* type, const std::string& text) {
  SCOPED_TRACE(std::string(type ? type : "(inferred)") + " <- " + text.substr(0, 120));
  Outcome direct = parse(type, text, false);
  std::string general_text = type ? std::string("@") + type + " " + text : text;
  Outcome general = parse("*", general_text, false);
  ASSERT_EQ(bool(direct.value), bool(general.value)) << direct.error << " | " << general.error;
  if (!direct.value) {
    // The range differs by the "@T " prefix; the reason must not.
    std::string a = direct.error.substr(direct.error.find(':'));
    std::string b = general.error.substr(general.error.find(':'));
    EXPECT_EQ(a, b);
    return;
  }
  EXPECT_STREQ(y_variant_get_type_string(direct.value.get()),
               y_variant_get_type_string(general.value.get()));
  EXPECT_EQ(value_bytes(direct.value.get()), value_bytes(general.value.get()));
  EXPECT_TRUE(y_variant_is_normal_form(direct.value.get()));
  EXPECT_TRUE(y_variant_equal(direct.value.get(), general.value.get()));
}

struct Case {
  const char* type;  // nullptr: inferred
  const char* text;
};

const Case kCases[] = {
    // leaves, every numeric type at its limits and in every radix
    {"b", "true"},
    {"b", "boolean false"},
    {"y", "0xff"},
    {"y", "byte 7"},
    {"n", "-32768"},
    {"n", "int16 0x7fff"},
    {"q", "65535"},
    {"i", "-2147483648"},
    {"i", "017"},
    {"i", "+5"},
    {"u", "4294967295"},
    {"x", "-9223372036854775808"},
    {"t", "18446744073709551615"},
    {"h", "handle 3"},
    {"d", "5"},
    {"d", "-0.5e-3"},
    {"d", ".25"},
    {"d", "-inf"},
    {"d", "nan"},
    {"d", "1e400"},
    {nullptr, "3"},
    {nullptr, "2.5"},
    {nullptr, "int64 -7"},
    {nullptr, "uint32 7"},
    {nullptr, "double 7"},
    // strings: both quotes, escapes, UTF-8, paths and signatures
    {"s", "'it'"},
    {"s", "\"it's\""},
    {"s", "'tab\\there\\n\\\\ \\' \\u00e9 \\U0001F600'"},
    {"s", "'caf\xc3\xa9'"},
    {"s", "''"},
    {"o", "'/org/x'"},
    {"o", "objectpath '/'"},
    {"g", "'a{sv}'"},
    {nullptr, "'plain'"},
    {nullptr, "string 'typed'"},
    {nullptr, "@o '/a/b'"},
    // variants, nested
    {"v", "<5>"},
    {"v", "<<'deep'>>"},
    {"av", "[<1>, <'a'>, <(1, 'x')>, <[int64 1]>]"},
    {nullptr, "<@mi 5>"},
    // arrays: fixed and variable elements, empty, trailing comma
    {"ai", "[1, 2, 3,]"},
    {"ai", "[]"},
    {"as", "[]"},
    {"as", "['a', 'bc']"},
    {"aai", "[[], [1], [2, 3]]"},
    {"ay", "[1, 2, 0xff]"},
    {"a(yi)", "[(1, 2), (3, 4)]"},
    {"a(si)", "[('a', 1), ('bb', 2)]"},
    {nullptr, "[[1, 2], [3]]"},
    {nullptr, "[(1, 'a'), (2, 'b')]"},
    // dictionaries and entries
    {"a{sv}", "{'a': <1>, 'b': <'x'>,}"},
    {"a{sv}", "{}"},
    {"a{is}", "{1: 'one', 2: 'two'}"},
    {"a{ii}", "{1: 2, 3: 4}"},
    {"a{sa{si}}", "{'outer': {'x': 1, 'y': -1}, 'none': {}}"},
    {"{si}", "{'k', 5}"},
    {"{is}", "{5, 'k'}"},
    {nullptr, "{'name': <'item'>, 'n': <int64 5>, 'v': <[0, 1]>, 'd': <{'x': 0}>}"},
    {nullptr, "{1, 'x'}"},
    // tuples: empty, one member with and without comma, fixed-size padding
    {"()", "()"},
    {"(i)", "(5)"},
    {"(i)", "(5,)"},
    {"(yx)", "(1, 2)"},
    {"(sy)", "('a', 1)"},
    {"(ssi)", "('a', 'b', 3)"},
    {"(ays)", "([1, 2], 'z')"},
    {nullptr, "(1, 'two', 3.0, true, <4>)"},
    {nullptr, "()"},
    // maybes, with and without the words
    {"mi", "5"},
    {"ms", "'x'"},
    {"mi", "just 5"},
    {"ms", "nothing"},
    {"mmi", "just nothing"},
    {"ami", "[1, nothing, 3]"},
    {"(msi)", "('a', 1)"},
    // element types that only agree after unification
    {nullptr, "[2.5, 1]"},
    {nullptr, "[[2.5], [1, 2]]"},
    {nullptr, "{'a': 1.5, 'b': 2}"},
    {nullptr, "[@o '/a', '/b']"},
    {nullptr, "['/b', @o '/a']"},
    {nullptr, "[@o '/a', 'not a path']"},
    {nullptr, "[@mi 5, 6]"},
    {nullptr, "[(1, 'a'), (2.5, 'b')]"},
    {nullptr, "(1, [2.5, 3], 'x', {'k': <[1]>})"},
    {nullptr, "[<1>, <'a'>]"},
    {nullptr, "[string 'a', 'b']"},
    {nullptr, "['a', string 'b']"},
    {nullptr, "[int64 1, int64 2]"},
    {nullptr, "[1, 5000000000]"},
    // texts the direct path leaves to the general reader
    {nullptr, "[1, 2.5]"},
    {nullptr, "[int64 1, 2]"},
    {nullptr, "[]"},
    {nullptr, "b'bytes'"},
    {"ay", "b'bytes'"},
    {"a{si}", "[{'a', 1}]"},
    // errors: both readers must refuse, for the same reason
    {"y", "256"},
    {"u", "-1"},
    {"i", "2147483648"},
    {"i", "1.5"},
    {"s", "5"},
    {"o", "'not a path'"},
    {"g", "'a{'"},
    {"s", "'unterminated"},
    {"s", "'\\u0000'"},
    {"s", "'bad \xff byte'"},
    {"ai", "[1, 2"},
    {"ai", "[1 2]"},
    {"(ii)", "(1)"},
    {"(ii)", "(1, 2, 3)"},
    {"{si}", "{'k': 1}"},
    {"a{sv}", "{'a': 1}"},
    {"v", "5"},
    {"i", "5 6"},
    {nullptr, "[1, 'a']"},
    {nullptr, "{<1>: 2}"},
    {nullptr, "nope"},
};

TEST(VariantParse, DirectReadingMatchesTheGeneralReader) {
  for (const Case& c : kCases) expect_same(c.type, c.text);
}

// Members, elements and variant children written as bare literals are read
// in place; type words, "@T", other radixes and out-of-range numbers in the
// same positions take the longer way. Either way the bytes and the errors
// are the general reader's.
TEST(VariantParse, LiteralsInPlaceAndTheirNeighbours) {
  const Case cases[] = {
      {"av",
       "[<true>, <false>, <boolean true>, <byte 5>, <int16 -3>, <uint64 7>, <-5>, <0>, <-0>,"
       " <05>, <0x1f>, <1.5e3>, <-2.5>, <+3>, <string 'w'>, <@s 'at'>, <objectpath '/p'>]"},
      {"av", "[<[1, 2]>, <{'x': 1}>, <{'k', 2}>, <[<1>]>, <@as []>, <('a', [1.5])>, <[int64 1]>]"},
      {"av", "[<{'x': 1, 'y': 2.5}>, <[1, 2.5]>, <[2.5, 1]>]"},
      {"a{sv}", "{string 'k': <1>, @s 'l': <2>, 'm': @v <3>, 'n': variant}"},
      {"a{sv}", "{'a': <int64 5000015000>, 'b': <0.7142857142857143>, 'c': <true>}"},
      {"a{is}", "{-1: 'a', 01: 'b', 0x2: 'c'}"},
      {"ai", "[0, -0, 012, 0x10, +7, -2147483648, 2147483647, int32 5, @i 6]"},
      {"ax", "[123456789012345678, 1234567890123456789, -9223372036854775808]"},
      {"ax", "[9223372036854775807, -123456789012345678]"},
      // each digit count, at both of its ends
      {"at", kEveryDigitCount},
      {"ax", kEveryNegativeDigitCount},
      {"ad", kEveryDigitCount},
      {"at", "[18446744073709551615, 0, 00]"},
      {"ad", "[1, -2, 0.5, 1e3, 0, -0, 123456789012345678901234567890]"},
      {"ay", "[255, 0x0]"},
      {"an", "[-32768, 32767]"},
      {"au", "[-0, 4294967295]"},
      {"ad",
       "[.5, -.5, +.5, 5., 00.5, 1e3, 1E+3, 1e-3, -1.5e300, 1e400, 0.1, 2.2250738585072014e-308]"},
      {"av", "[<.5>, <-1e3>, <1.5e+3>, <0x1e5>, <+2.5>, <0.7142857142857143>]"},
      {"(iv)", "(5, <5>)"},
      {"(dvs)", "(5, <5.>, 'x')"},
      {"mv", "<5>"},
      {"(bi)", "(true,-1)"},
      {"ai", "[ 1 ,\t2\n, 3 ]"},
      // refused in place and by the general reader alike
      {"ay", "[256]"},
      {"ai", "[2147483648]"},
      {"ai", "[-2147483649]"},
      {"an", "[-32769]"},
      {"au", "[-1]"},
      {"at", "[18446744073709551616]"},
      {"ax", "[9223372036854775808]"},
      {"ai", "[5x]"},
      {"ad", "[1.5.3]"},
      {"ad", "[1e]"},
      {"ad", "[1e+]"},
      {"ad", "[1.5x]"},
      {"av", "[<1e>]"},
      {"av", "[<2.5_0>]"},
      {"ai", "[5_000]"},
      {"ai", "[1e3]"},
      {"ai", "[1.5]"},
      {"ai", "[08]"},
      {"ai", "[-]"},
      {"ai", "[--1]"},
      {"av", "[<5x>]"},
      {"av", "[<3000000000>]"},
      {"av", "[<boolean 5>]"},
      {"a{sv}", "{'k': <1>, 5: <2>}"},
      {"a{sv}", "{'k' <1>}"},
      {"(iv)", "(5 <5>)"},
  };
  for (const Case& c : cases) expect_same(c.type, c.text);
}

// Digits are read a word at a time, type words by their length, and the
// printer's separators as a pair: runs that end at every place in a word,
// at the end of the text and at a letter, words one letter off, and white
// space other than the one space the separators expect.
TEST(VariantParse, DigitRunsWordsAndSeparators) {
  const Case cases[] = {
      {"t", "12345678"},
      {"t", "123456789"},
      {"t", "1234567890123456"},
      {"t", "12345678901234567"},
      {"t", "123456789012345678"},
      {"t", "1234567890123456789"},
      {"x", "-98765432"},
      {"i", "7"},
      {"i", "-0"},
      {"i", "00000008"},
      {"t", "1234567;"},
      {"t", "12:45678"},
      {"t", "1234567812345?"},
      {"at",
       "[1, 12, 123, 1234, 12345, 123456, 1234567, 12345678, 123456789, 1234567890, "
       "98765432101, 987654321012, 9876543210123, 98765432101234, 987654321012345, "
       "9876543210123456, 98765432101234567, 987654321012345678, 9876543210123456789]"},
      {"ax", "[-1234567, -12345678, -123456789, -1234567812345678, -12345678123456781]"},
      {"ai", "[12345678x]"},
      {"at", "[1234567812345678_]"},
      {"at", "[12345678.5]"},
      {"ad", "[12345678.5, 1234567812345678.25, 12345678e2]"},
      {"ad",
       "[1.23456789, 1234567.8, .12345678, 1234567., 123456789012.123456789012, 0.5,"
       " 0.1234567812345678e-5, 1.7142857142857142, 12345678.12345678e12]"},
      {"d", "1.2345678"},
      {"d", "1.23456789012345"},
      {"d", "12345678.1234567"},
      {"ad", "[1.1234567x]"},
      {"ad", "[1.12345678x]"},
      {"ad", "[12345678.1234567_]"},
      {"av", "[<1.23456789>, <-12345678.5>, <1.2345678e-300>, <1.2345678.5>]"},
      {"v", "<0.14285714285714285>"},
      {"ad", "[.]"},
      {"d", "-."},
      {"ad", "[.e5]"},
      {nullptr, "<int64 12345678901>"},
      {"v", "<uint64 1234567890123456789>"},
      {"av",
       "[<byte 1>, <int16 -2>, <uint16 3>, <int32 4>, <uint32 5>, <int64 6>, <uint64 7>,"
       " <handle 8>, <double 9>, <string 'a'>, <objectpath '/b'>, <signature 'g'>,"
       " <boolean true>, <int64  5>, <int64\t-5>, <int64 int64 5>, <int64 @x 5>,"
       " <int64 uint64 5>, <int64 'x'>, <string 5>, <double 2.5>]"},
      {"av", "[<byte>]"},
      {"av", "[<int64>]"},
      {"av", "[<int64 >]"},
      {nullptr, "<bytes 1>"},
      {nullptr, "<byt 1>"},
      {nullptr, "<int8 1>"},
      {nullptr, "<int65 1>"},
      {nullptr, "<uint 1>"},
      {nullptr, "<uint63 1>"},
      {nullptr, "<handles 1>"},
      {nullptr, "<doubles 1>"},
      {nullptr, "<strin 'a'>"},
      {nullptr, "<objectpaths '/'>"},
      {nullptr, "<signatur 'g'>"},
      {nullptr, "<Int64 1>"},
      {"x", "int64 5"},
      {"x", "uint64 5"},
      {"a{sv}", "{'a': <1>, 'b': <2>}"},
      {"a{sv}", "{'a':<1>,'b':<2>}"},
      {"a{sv}", "{'a' : <1> , 'b' :  <2>}"},
      {"a{sv}", "{'a':\t<1>,\n'b': <2>, }"},
      {"a{sv}", "{'a': <1>, }"},
      {"a{sv}", "{'a': <1>,  }"},
      {"a{sv}", "{'a': <1>, 'b': }"},
      {"a{sv}", "{'a': <1>, 'b': "},
      {"a{sv}", "{'a': "},
      {"a{sv}", "{'a': <1>, "},
      {"a{sv}", "{'a': <1>, ,}"},
      {"a{sv}", "{'a': <1>, : <2>}"},
      {"a{sv}", "{'a': : <2>}"},
      {"a{si}", "{'a': 1, 'b': 2}"},
      {"a{ss}", "{'a': 'x', 'b': 'y'}"},
      {"a{is}", "{1: 'x', 2: 'y'}"},
      {"a{iv}", "{1: <'x'>, 2: <2>}"},
      {"a{sv}", "{string 'a': <1>, 'b': variant <2>}"},
      {"ai", "[1, 2, ]"},
      {"ai", "[1, ]"},
      {"ai", "[1, 2,  3]"},
      {"ai", "[1, "},
      {"ai", "[1, ,2]"},
  };
  for (const Case& c : cases) expect_same(c.type, c.text);
}

// Strings are scanned four characters at a time: an escape, the other
// quote, a non-ASCII or a control character at each place of the first
// words, and the closing quote at each distance from the end of the text.
TEST(VariantParse, StringScanAtEveryPlace) {
  const char* specials[] = {"\\n", "\"", "\xc3\xa9", "\x01", "\\'", "\xff"};
  for (size_t len = 0; len <= 9; len++) {
    for (size_t at = 0; at <= len; at++) {
      for (const char* special : specials) {
        std::string body(len, 'k');
        body.insert(at, special);
        std::string lit = "'" + body + "'";
        expect_same("s", lit);
        expect_same(nullptr, lit);
        expect_same("a{sv}", "{" + lit + ": <" + lit + ">}");
      }
    }
    std::string plain = "'" + std::string(len, 'p') + "'";
    expect_same("s", plain);
    expect_same("s", plain.substr(0, plain.size() - 1));
    expect_same("as", "[" + plain + "]");
    expect_same("o", "'/" + std::string(len, 'p') + "'");
  }
}

// The arrays and dictionaries inside variants whose type a look at their
// first element gives, and their near neighbours, which need the whole
// inference or the general reader.
TEST(VariantParse, ContainersInVariants) {
  const Case cases[] = {
      {"v", "<[1, 2]>"},
      {"v", "<[-1]>"},
      {"v", "<['a', \"b\"]>"},
      {"v", "<{'k': 1, 'l': -2}>"},
      {"v", "<{'k': 'v'}>"},
      {"v", "<{\"k\": <1>, 'l': <'x'>}>"},
      {"v", "<{'k\\'': 1}>"},
      {"v", "<{ 'k' : 1 }>"},
      {"v", "<[ 1 ]>"},
      {nullptr, "<{'x': 1}>"},
      {"av", "[<[1]>, <['s']>, <{'a': 1}>, <{'a': 's'}>, <{'a': <1>}>, <[1]>, <{'b': 2}>]"},
      {"v", "<[01, 2]>"},
      {"v", "<[0x1]>"},
      {"v", "<[1.5, 2]>"},
      {"v", "<[1, 2.5]>"},
      {"v", "<[1, 'a']>"},
      {"v", "<['a', 1]>"},
      {"v", "<[int64 1]>"},
      {"v", "<[[1]]>"},
      {"v", "<[]>"},
      {"v", "<{}>"},
      {"v", "<{'k', 1}>"},
      {"v", "<{'k': 1, 'l': 'x'}>"},
      {"v", "<{'k': 1, 'l': 2.5}>"},
      {"v", "<{'k': 1.5}>"},
      {"v", "<{'k': [1]}>"},
      {"v", "<{'k': -}>"},
      {"v", "<{1: 'k'}>"},
      {"v", "<{'k'}>"},
      {"v", "<{'k': }>"},
      {"v", "<{'k': 1"},
      {"v", "<{'k"},
      {"v", "<{'k'"},
      {"v", "<{"},
      {"v", "<["},
      {"v", "<[1"},
  };
  for (const Case& c : cases) expect_same(c.type, c.text);
  // Near the depth where the direct path hands over.
  for (int depth : {60, 61, 62, 63, 64, 65}) {
    std::string open, close;
    for (int i = 0; i < depth; i++) open += '<', close += '>';
    for (const char* inner : {"[1]", "['a']", "{'k': 1}", "{'k': <2>}"})
      expect_same(nullptr, open + inner + close);
  }
}

// Around the depth where the direct path hands over to the general reader,
// with leaves and variants innermost, typed and inferred.
TEST(VariantParse, NestingAroundTheHandOver) {
  for (int depth : {62, 63, 64, 65, 66, 70, 100}) {
    std::string type(size_t(depth), 'a');
    std::string open(size_t(depth), '['), close(size_t(depth), ']');
    for (const char* leaf : {"i", "s", "v", "d"}) {
      const char* text = *leaf == 'i' ? "1" : *leaf == 's' ? "'x'" : *leaf == 'v' ? "<1>" : "2.5";
      expect_same((type + leaf).c_str(), open + text + close);
      expect_same(nullptr, open + text + ", " + text + close);
    }
  }
}

// Long strings and many elements push the framing offsets across the one-
// and two-byte widths; the direct path writes the offsets itself.
TEST(VariantParse, FramingOffsetsAcrossTheirWidths) {
  for (size_t len :
       {200, 250, 252, 253, 254, 255, 256, 300, 65000, 65530, 65533, 65534, 65535, 65536, 70000}) {
    std::string s(len, 'x');
    expect_same("as", "['" + s + "', 'y']");
    expect_same("(si)", "('" + s + "', 1)");
    expect_same("a{sv}", "{'" + s + "': <'v'>, 'k': <['" + s + "']>}");
    expect_same(nullptr, "<('" + s + "', <'z'>)>");
  }
  std::string many = "[";
  for (int i = 0; i < 30000; i++) many += "'e" + std::to_string(i) + "', ";
  many += "'last']";
  expect_same("as", many);
  expect_same(nullptr, many);
}

// The dictionaries the tools print: parsing the printed text gives back the
// value's bytes exactly, through the direct path.
TEST(VariantParse, PrintedValuesReadBack) {
  YVariantBuilder b;
  y_variant_builder_init(&b, Y_VARIANT_TYPE("aa{sv}"));
  for (int i = 0; i < 300; i++) {
    y_variant_builder_open(&b, Y_VARIANT_TYPE("a{sv}"));
    std::string name = "item-" + std::to_string(i) + (i % 7 ? "" : " it's \"quoted\"\n");
    y_variant_builder_add(&b, "{sv}", "name", y_variant_new_string(name.c_str()));
    y_variant_builder_add(&b, "{sv}", "big", y_variant_new_int64(int64_t(i) * -1000003));
    y_variant_builder_add(&b, "{sv}", "ratio", y_variant_new_double(i / 7.0));
    y_variant_builder_add(&b, "{sv}", "ok", y_variant_new_boolean(i % 2));
    y_variant_builder_add(&b, "{sv}", "pair", y_variant_new("(ub)", unsigned(i), i % 3 == 0));
    y_variant_builder_close(&b);
  }
  VariantPtr v = y::sink(y_variant_builder_end(&b));
  for (bool annotate : {false, true}) {
    std::string text = y::take_string(y_variant_print(v.get(), annotate));
    Outcome typed = parse("aa{sv}", text, false);
    ASSERT_TRUE(typed.value) << typed.error;
    EXPECT_EQ(value_bytes(typed.value.get()), value_bytes(v.get()));
    Outcome inferred = parse(nullptr, text, false);
    ASSERT_TRUE(inferred.value) << inferred.error;
    EXPECT_EQ(value_bytes(inferred.value.get()), value_bytes(v.get()));
    expect_same("aa{sv}", text);
  }
}

// With an end pointer the reader stops after the value and its white space.
TEST(VariantParse, EndPointerOnTheDirectPath) {
  const struct {
    const char* type;
    std::string text;
    size_t consumed;
  } cases[] = {
      {"i", "5  rest", 3},
      {"as", "['a'] ,", 6},
      {nullptr, "<1>>", 3},
      {"(is)", "(1, 'x')", 8},
  };
  for (const auto& c : cases) {
    Outcome o = parse(c.type, c.text, true);
    ASSERT_TRUE(o.value) << c.text << ": " << o.error;
    EXPECT_EQ(o.consumed, c.consumed) << c.text;
  }
}

}  // namespace
