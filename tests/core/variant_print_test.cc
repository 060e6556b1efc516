// Values in normal form print by walking their bytes; values whose bytes
// have not been checked print through the general path. Both must write the
// same text: each case is printed from a built value and from a copy of its
// bytes given as unchecked data.
#include <gtest/gtest.h>

#include <string>

#include <yexa/ycxx.hpp>

#include "value_text.h"

namespace {

using y::VariantPtr;

std::string print(YVariant* v, bool annotate) {
  return value_text(v, annotate);
}

std::string print_string(YVariant* v, bool annotate) {
  YString* s = y_variant_print_string(v, y_string_new("> "), annotate);
  return y::take_string(y_string_free(s, FALSE));
}

void expect_same_text(const char* type, const std::string& text) {
  SCOPED_TRACE(std::string(type) + " <- " + text.substr(0, 100));
  VariantPtr built = value_parsed(type, text);
  ASSERT_TRUE(built);
  std::string bytes = value_bytes(built.get());
  for (bool annotate : {false, true}) {
    VariantPtr unchecked = value_from_bytes(type, bytes, false);
    std::string general = print(unchecked.get(), annotate);
    EXPECT_EQ(print(built.get(), annotate), general);
    EXPECT_EQ(print_string(built.get(), annotate), "> " + general);
  }
}

struct Case {
  const char* type;
  const char* text;
};

const Case kCases[] = {
    {"b", "true"},
    {"b", "false"},
    {"y", "0x2a"},
    {"n", "-32768"},
    {"q", "65535"},
    {"i", "-5"},
    {"u", "4294967295"},
    {"x", "-9223372036854775808"},
    {"t", "18446744073709551615"},
    {"h", "7"},
    {"d", "1e20"},
    {"d", "-0.0"},
    {"d", "nan"},
    {"d", "-inf"},
    {"d", "0.1"},
    {"s", "'it'"},
    {"s", "\"it's \\\"x\\\"\""},
    {"s", "'\\n\\t\\r\\f\\v\\a\\b \\\\ \\u0001 \\u007f caf\xc3\xa9'"},
    {"s", "''"},
    {"o", "'/org/x'"},
    {"g", "'a{sv}'"},
    {"v", "<uint32 5>"},
    {"v", "<<@ms nothing>>"},
    {"ms", "nothing"},
    {"ms", "'x'"},
    {"mi", "5"},
    {"mmi", "just nothing"},
    {"mmi", "just just 5"},
    {"mmms", "just just nothing"},
    {"ami", "[1, nothing, 3]"},
    {"ay", "b'abc'"},
    {"ay", "b\"it's\""},
    {"ay", "[1, 0, 2]"},
    {"ay", "[0]"},
    {"ay", "[]"},
    {"ay", "b'\\n\\t\\\\ \\001\\377'"},
    {"as", "[]"},
    {"as", "['a', 'bc']"},
    {"au", "[1, 2]"},
    {"aai", "[[], [1], [2, 3]]"},
    {"a{sv}", "{}"},
    {"a{sv}", "{'a': <1>, 'b': <'x'>, 'c': <[int64 1]>}"},
    {"a{us}", "{1: 'one', 2: 'two'}"},
    {"a{ss}", "{'k': 'v'}"},
    {"a{os}", "{'/a': 'x', '/b/c': 'it\\'s'}"},
    {"a{gv}", "{'s': <1>, 'a{sv}': <@a{sv} {}>}"},
    {"a{ys}", "{1: 'one'}"},
    {"{si}", "{'k', 5}"},
    {"{is}", "{5, 'k'}"},
    {"()", "()"},
    {"(i)", "(5,)"},
    {"(s)", "('x',)"},
    {"(yx)", "(1, 2)"},
    {"(sy)", "('a', 1)"},
    {"(ssi)", "('a', 'b', 3)"},
    {"(ayms)", "([1, 2], nothing)"},
    {"a(sai)", "[('a', [1]), ('', [])]"},
    {"av", "[<(1, 'x')>, <{'k': <2>}>, <@a{sv} {}>]"},
};

TEST(VariantPrint, CursorMatchesTheGeneralPrinter) {
  for (const Case& c : kCases) expect_same_text(c.type, c.text);
}

// Leaves printed in place: every fixed-size kind as an array element (only
// the first carries its type word when annotated) and as a variant's child,
// strings of each kind inside variants, and doubles that need ".0" to stay
// floats.
TEST(VariantPrint, LeavesInArraysAndVariants) {
  const Case cases[] = {
      {"ab", "[true, false, true]"},
      {"ay", "[1, 2, 255]"},
      {"an", "[-32768, 0, 32767]"},
      {"aq", "[0, 65535]"},
      {"ai", "[-2147483648, 2147483647]"},
      {"ah", "[0, -1]"},
      {"au", "[4294967295]"},
      {"ax", "[-9223372036854775808, 9223372036854775807]"},
      {"at", "[18446744073709551615, 0]"},
      {"ad", "[1, -2.5, 1e300, 5e-324, 1e16, 123456789012345680, -0.0, inf, nan]"},
      // either side of 2^52, where doubles stop having fractions
      {"ad",
       "[4503599627370495.5, 4503599627370496, -4503599627370497, -2251799813685247.5,"
       " 1e15, 0.5, 9007199254740992, 1e22]"},
      {"av",
       "[<true>, <byte 0x10>, <int16 -3>, <uint16 3>, <-7>, <handle 2>, <uint32 7>, <int64 -8>,"
       " <uint64 9>, <2.0>, <'s'>, <objectpath '/o'>, <signature 'a{sv}'>, <'it\\'s'>]"},
      {"a{sv}", "{'a': <int64 5000015000>, 'b': <0.7142857142857143>, 'c': <[5, 6]>}"},
      {"(bynqiuxthd)", "(true, 1, 2, 3, 4, 5, 6, 7, 8, 9.5)"},
      // each digit count, at both of its ends
      {"at", kEveryDigitCount},
      {"ax", kEveryNegativeDigitCount},
      {"a(id)", "[(1, 2.0), (3, 4.5)]"},
  };
  for (const Case& c : cases) expect_same_text(c.type, c.text);
}

// Plain strings are copied in blocks: every byte that needs escaping, at
// every place in strings around one and two blocks long, as a key, as an
// element and as the last bytes of the value (where no whole block can be
// read past the string). A byte missed by the block test prints unescaped.
TEST(VariantPrint, EscapesAtEveryPlaceOfAString) {
  const char* escapes[] = {"\\n", "\\u0001", "\\u001f", "\\u007f", "\\\\", "\\'", "\""};
  for (size_t len : {1, 7, 15, 16, 17, 31, 32, 33}) {
    for (size_t at = 0; at < len; at++) {
      for (const char* esc : escapes) {
        std::string s = "'" + std::string(at, 'a') + esc + std::string(len - at - 1, 'b') + "'";
        expect_same_text("s", s);
        expect_same_text("(is)", "(1, " + s + ")");
        expect_same_text("a{sv}", "{" + s + ": <" + s + ">, 'k': <1>}");
      }
    }
    // and none at all, with bytes either side of the 0x20 and 0x80 bounds
    const char* plains[] = {"~", " ", "!", "#", "&", "(", "[", "]", "\xc3\xbf", "\xef\xbf\xbd"};
    std::string plain;
    for (size_t i = 0; plain.size() < len; i++) plain += plains[i % 10];
    expect_same_text("s", "'" + plain + "'");
    expect_same_text("a{sv}", "{'" + plain + "': <'" + plain + "'>}");
  }
}

// A variant's type is looked up among the types met before in the same
// value: types that differ only in their last character, of up to eight
// characters and longer, far from the end of the value's bytes and right at
// it, must each print as themselves.
TEST(VariantPrint, VariantTypesThatDifferAtTheEnd) {
  const Case cases[] = {
      {"av", "[<[1]>, <[int64 2]>, <[uint32 3]>, <[1]>]"},
      {"a{sv}", "{'a': <[1]>, 'b': <[int64 2]>, 'c': <{'k': 1}>, 'd': <{'k': 'v'}>, 'e': <[5]>}"},
      {"av",
       "[<{'k': (1, 2, 3)}>, <{'k': (1, 2, int64 3)}>, <(1, 2, 3, 4, 5, 6, 7, 8)>,"
       " <(1, 2, 3, 4, 5, 6, 7, int64 8)>, <{'k': (1, 2, 3)}>]"},
      {"av", "[<{'k': (1, 2)}>, <{'k': (1, int64 2)}>, <{'k': (1, 2)}>]"},
      {"(vv)", "(<[1]>, <[int64 2]>)"},
      {"v", "<[byte 0x01]>"},
  };
  for (const Case& c : cases) expect_same_text(c.type, c.text);
}

// Offsets one, two and four bytes wide, in arrays, tuples and dictionaries.
TEST(VariantPrint, OffsetsOfEveryWidth) {
  for (size_t len : {250, 252, 253, 254, 255, 256, 65530, 65533, 65534, 65535, 65536}) {
    std::string s(len, 'x');
    expect_same_text("as", "['" + s + "', 'y']");
    expect_same_text("(si)", "('" + s + "', 1)");
    expect_same_text("a{sv}", "{'" + s + "': <'v'>, 'k': <['" + s + "']>}");
  }
}

// Bytes wrongly marked as normal print as the same bytes given unchecked.
void expect_printed_as_unchecked(const char* type, const std::string& bytes) {
  SCOPED_TRACE(type);
  VariantPtr lying = value_from_bytes(type, bytes, true);
  VariantPtr honest = value_from_bytes(type, bytes, false);
  for (bool annotate : {false, true})
    EXPECT_EQ(print(lying.get(), annotate), print(honest.get(), annotate));
}

// Bytes handed in as normal although they are not: the cursor must notice
// the broken framing and leave the value to the general path, which reads
// what cannot be read as defaults, instead of reading outside the bytes.
TEST(VariantPrint, BytesWronglyMarkedNormal) {
  const struct {
    const char* type;
    std::string bytes;
  } cases[] = {
      {"as", std::string("a\0bc\0\x02\x09", 7)},  // last offset past the end
      {"as", std::string("ab\0\x07", 4)},         // offset table longer than the value
      {"(si)", std::string("ab\0\x00\x01\x00\x00\x00\x09", 9)},
      {"s", std::string("abc", 3)},  // no terminating 0
      {"v", std::string("\x01\x02\x03", 3)},
      {"v", std::string("\x05\x00\x00\x00\x00{zz", 8)},
      {"a{sv}", std::string("\xff\xff\xff", 3)},
      {"ai", std::string("\x01\x02\x03", 3)},
  };
  for (const auto& c : cases) expect_printed_as_unchecked(c.type, c.bytes);
}

// The same for leaves that the cursor prints in place: a leaf of the wrong
// size or with a value its type does not have is noticed there too.
TEST(VariantPrint, LeavesWronglyMarkedNormal) {
  const struct {
    const char* type;
    std::string bytes;
  } cases[] = {
      {"ab", std::string("\x01\x02", 2)},                     // a boolean byte of 2
      {"v", std::string("\x01\x00\x00i", 4)},                 // an int32 of three bytes
      {"v", std::string("\x02\x00b", 3)},                     // a boolean byte of 2
      {"v", std::string("\x01\x00\x00\x00\x00s", 6)},         // a 0 inside the string
      {"av", std::string("\x05\x00\x00\x00\x00x\x06", 7)},    // an int64 of four bytes
      {"a{sv}", std::string("k\0\x01\x00\x00i\x02\x07", 8)},  // a short int32 in an entry
  };
  for (const auto& c : cases) expect_printed_as_unchecked(c.type, c.bytes);
}

}  // namespace
