// String-info tables and enumerated types, against hand-built byte tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <yexa/ycxx.hpp>

#include "strinfo.h"

namespace {

// Checks the packed string tables, and the enumerated types built on them, against bytes written
// out by hand. An entry is a little-endian number word, a marker byte (0xFF for a value, 0xFE for
// an alias), the text, zero bytes and a closing 0xFF, filled up to whole words. Tables are grown
// in a Builder, copied into Words so that the search functions get aligned memory, and searched by
// word position. The EnumState tests feed pairs of nick and value text through add_values, then
// look at the error text or at the table the state has collected.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(char(b));
  return s;
}

// The enum red = 0, green = 1 with an alias crimson for red.
const std::string kRedGreenCrimson = bytes({
    0x00, 0x00, 0x00, 0x00, 0xFF, 0x72, 0x65, 0x64, 0x00, 0x00, 0x00, 0xFF, 0x01, 0x00,
    0x00, 0x00, 0xFF, 0x67, 0x72, 0x65, 0x65, 0x6E, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00,
    0xFE, 0x63, 0x72, 0x69, 0x6D, 0x73, 0x6F, 0x6E, 0x00, 0x00, 0x00, 0xFF,
});

// A table held in word-aligned memory, as the searching functions expect.
struct Words {
  // Rounds up to whole words, so 9 bytes take 3; the vector starts zeroed, which leaves unfilled
  // tail bytes at 0.
  explicit Words(const std::string& b) : w((b.size() + 3) / 4) {
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!b.empty()) memcpy(w.data(), b.data(), b.size());
  }
  const yuint32* data() const { return w.data(); }
  yuint length() const { return yuint(w.size()); }
  std::vector<yuint32> w;
};

struct Builder {
  Builder() : s(y_string_new(nullptr)) {}
  ~Builder() { y_string_free(s, TRUE); }
  // Passes the length along, since the table contains zero bytes that would otherwise end the
  // string early.
  std::string str() const { return std::string(s->str, s->len); }
  YString* s;
};

TEST(Strinfo, ItemsAreEncodedWithMarkerTerminatorAndPadding) {
  // Marker, text, terminator and closing byte round up to a multiple of 4. "abcde" needs 1+5+1+1 =
  // 8 and gets no padding, "abcdef" needs 9 and grows to 12, and the empty string needs 3 but
  // still takes 8.
  struct Case {
    const char* string;
    std::string want;  // after the number word
  } cases[] = {
      {"ab", bytes({0xFF, 'a', 'b', 0, 0, 0, 0, 0xFF})},
      {"abcdef", bytes({0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 0, 0, 0, 0, 0xFF})},
      {"", bytes({0xFF, 0, 0, 0, 0, 0, 0, 0xFF})},
      {"abcde", bytes({0xFF, 'a', 'b', 'c', 'd', 'e', 0, 0xFF})},
  };
  for (const auto& c : cases) {
    Builder b;
    strinfo_builder_append_item(b.s, c.string, 0x01020304);
    EXPECT_EQ(b.str(), bytes({4, 3, 2, 1}) + c.want) << c.string;
  }
}

TEST(Strinfo, BuilderProducesTheWorkedExample) {
  Builder b;
  strinfo_builder_append_item(b.s, "red", 0);
  strinfo_builder_append_item(b.s, "green", 1);
  ASSERT_TRUE(strinfo_builder_append_alias(b.s, "crimson", "red"));
  EXPECT_EQ(b.str(), kRedGreenCrimson);

  EXPECT_TRUE(strinfo_builder_contains(b.s, "green"));
  // Here an alias counts as contained, whereas strinfo_find_string keeps values and aliases apart.
  EXPECT_TRUE(strinfo_builder_contains(b.s, "crimson"));
  EXPECT_FALSE(strinfo_builder_contains(b.s, "blue"));
  EXPECT_TRUE(strinfo_builder_contains_value(b.s, 1));
  EXPECT_FALSE(strinfo_builder_contains_value(b.s, 2));
}

TEST(Strinfo, AliasWithUnknownTargetAppendsNothing) {
  Builder b;
  strinfo_builder_append_item(b.s, "red", 0);
  const std::string before = b.str();
  EXPECT_FALSE(strinfo_builder_append_alias(b.s, "crimson", "blue"));
  // An alias is not a valid target.
  ASSERT_TRUE(strinfo_builder_append_alias(b.s, "crimson", "red"));
  const std::string with_alias = b.str();
  EXPECT_FALSE(strinfo_builder_append_alias(b.s, "scarlet", "crimson"));
  EXPECT_EQ(b.str(), with_alias);
  EXPECT_EQ(with_alias.substr(0, before.size()), before);
}

TEST(Strinfo, SearchesTheWorkedExample) {
  Words t(kRedGreenCrimson);
  ASSERT_EQ(t.length(), 10u);
  // The last argument picks whether values or aliases are searched. Results are positions of the
  // number word, counted in words: red and green take 12 bytes, or 3 words, so they start at 0 and
  // 3, and crimson starts at 6.
  EXPECT_EQ(strinfo_find_string(t.data(), t.length(), "red", FALSE), 0);
  EXPECT_EQ(strinfo_find_string(t.data(), t.length(), "green", FALSE), 3);
  EXPECT_EQ(strinfo_find_string(t.data(), t.length(), "crimson", FALSE), -1);
  EXPECT_EQ(strinfo_find_string(t.data(), t.length(), "crimson", TRUE), 6);
  EXPECT_EQ(strinfo_find_string(t.data(), t.length(), "red", TRUE), -1);
  // A match must cover the whole stored text, so neither a prefix of green nor a longer word
  // starting with it is found.
  EXPECT_EQ(strinfo_find_string(t.data(), t.length(), "gree", FALSE), -1);
  EXPECT_EQ(strinfo_find_string(t.data(), t.length(), "greenish", FALSE), -1);

  EXPECT_EQ(strinfo_find_integer(t.data(), t.length(), 1), 3);
  EXPECT_EQ(strinfo_find_integer(t.data(), t.length(), 0), 0);
  EXPECT_EQ(strinfo_find_integer(t.data(), t.length(), 7), -1);

  EXPECT_TRUE(strinfo_is_string_valid(t.data(), t.length(), "green"));
  EXPECT_FALSE(strinfo_is_string_valid(t.data(), t.length(), "crimson"));

  EXPECT_STREQ(strinfo_string_from_enum(t.data(), t.length(), 1), "green");
  EXPECT_STREQ(strinfo_string_from_enum(t.data(), t.length(), 0), "red");
  EXPECT_EQ(strinfo_string_from_enum(t.data(), t.length(), 5), nullptr);

  yuint n = 99;
  EXPECT_TRUE(strinfo_enum_from_string(t.data(), t.length(), "green", &n));
  EXPECT_EQ(n, 1u);
  EXPECT_FALSE(strinfo_enum_from_string(t.data(), t.length(), "crimson", &n));

  EXPECT_STREQ(strinfo_string_from_alias(t.data(), t.length(), "crimson"), "red");
  EXPECT_EQ(strinfo_string_from_alias(t.data(), t.length(), "red"), nullptr);

  y::VariantPtr list(y_variant_ref_sink(strinfo_enumerate(t.data(), t.length())));
  EXPECT_STREQ(y_variant_get_type_string(list.get()), "as");
  ysize count = 0;
  y::Owned<const ychar*, y_free> strv(y_variant_get_strv(list.get(), &count));
  // Aliases are left out of the enumeration, so three entries give two strings.
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(strv.get()[0], "red");
  EXPECT_STREQ(strv.get()[1], "green");
}

TEST(Strinfo, EmptyTableFindsNothing) {
  Words t("");
  EXPECT_EQ(strinfo_find_string(t.data(), 0, "", FALSE), -1);
  EXPECT_EQ(strinfo_find_integer(t.data(), 0, 0), -1);
  y::VariantPtr list(y_variant_ref_sink(strinfo_enumerate(t.data(), 0)));
  EXPECT_EQ(y_variant_n_children(list.get()), 0u);
}

TEST(Strinfo, AliasNumberWordIsNotAValue) {
  // "crimson"'s number word holds 0, like red's, but is followed by the
  // alias marker; the number 6 never appears as a number word.
  Words t(kRedGreenCrimson);
  // 6 is the word position where crimson's entry starts, so a hit would mean that a position was
  // taken for a value.
  EXPECT_EQ(strinfo_find_integer(t.data(), t.length(), 6), -1);
}

TEST(Strinfo, StringsOfUpTo65BytesFitAndLongerOnesNeverMatch) {
  const std::string fits(65, 'x');
  const std::string too_long(66, 'x');
  EXPECT_TRUE(strinfo_string_fits(fits.c_str()));
  EXPECT_FALSE(strinfo_string_fits(too_long.c_str()));

  Builder b;
  strinfo_builder_append_item(b.s, fits.c_str(), 3);
  // One number word plus 1+65+1+1 = 68 bytes, which is exactly 17 words; a 66th character would
  // need an 18th.
  EXPECT_EQ(b.s->len, 4u + 17 * 4);
  Words t(b.str());
  EXPECT_EQ(strinfo_find_string(t.data(), t.length(), fits.c_str(), FALSE), 0);
  EXPECT_EQ(strinfo_find_string(t.data(), t.length(), too_long.c_str(), FALSE), -1);
  EXPECT_FALSE(strinfo_builder_contains(b.s, too_long.c_str()));
  // The target exists here, so the length of the new name is the reason for the refusal.
  EXPECT_FALSE(strinfo_builder_append_alias(b.s, too_long.c_str(), fits.c_str()));
  EXPECT_EQ(b.s->len, 4u + 17 * 4);
}

// Adds values one by one; returns the first error message, or "".
std::string add_values(EnumState* e, std::vector<std::pair<const char*, const char*>> values) {
  for (const auto& [nick, value] : values) {
    y::Error error;
    if (!enum_state_add_value(e, nick, value, error.out())) {
      EXPECT_TRUE(error.matches(Y_MARKUP_ERROR, Y_MARKUP_ERROR_INVALID_CONTENT));
      return error.message();
    }
  }
  return "";
}

TEST(EnumState, ValueTextsAndTheirChecks) {
  // Enum values are held to the signed 32-bit range and flags to the unsigned one: 4294967295 is
  // within the flags range but has 32 bits set, while 4294967296 is outside it. Duplicates are
  // compared as numbers, so 0x1 clashes with 1. Flags may repeat 0, because a zero flag is not
  // stored.
  struct Case {
    bool flags;
    std::vector<std::pair<const char*, const char*>> values;
    std::string error;
  } cases[] = {
      {false, {{"aa", "7"}, {"bb", "0x10"}, {"cc", "010"}, {"dd", " 5"}, {"ee", "-1"}}, ""},
      {false, {{"aa", "5 "}}, "invalid numeric value"},
      {false, {{"aa", "5x"}}, "invalid numeric value"},
      {false, {{"aa", ""}}, "invalid numeric value"},
      {false, {{"aa", "2147483648"}}, "invalid numeric value"},
      {false, {{"aa", "-2147483648"}}, ""},
      {false, {{"aa", "-2147483649"}}, "invalid numeric value"},
      {false, {{"aa", "99999999999999999999"}}, "invalid numeric value"},
      {true, {{"aa", "-1"}}, "invalid numeric value"},
      {true, {{"aa", "4294967295"}}, "flags values must have at most 1 bit set"},
      {true, {{"aa", "4294967296"}}, "invalid numeric value"},
      {true, {{"aa", "3"}}, "flags values must have at most 1 bit set"},
      {true, {{"aa", "2147483648"}}, ""},
      {false, {{"aa", "1"}, {"bb", "0x1"}}, "value='0x1' already specified"},
      {false, {{"aa", "1"}, {"aa", "2"}}, "<value nick='aa'/> already specified"},
      {false, {{"a", "1"}}, "nick must be a minimum of 2 characters"},
      {false, {{"", "1"}}, "nick must be a minimum of 2 characters"},
      {false, {{"ab", "1"}}, ""},
      {false,
       {{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "1"}},
       "<value nick='aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'/> is too "
       "long: at most 65 bytes are allowed"},
      {true, {{"none", "0"}, {"zero", "0"}, {"aa", "1"}}, ""},
  };
  for (const auto& c : cases) {
    EnumPtr e(enum_state_new(c.flags));
    EXPECT_EQ(add_values(e.get(), c.values), c.error)
        << (c.flags ? "flags " : "enum ") << c.values.back().first << "=" << c.values.back().second;
  }
}

TEST(EnumState, FlagsZeroIsDroppedAndValuesBuildTheTable) {
  EnumPtr e(enum_state_new(TRUE));
  ASSERT_EQ(add_values(e.get(), {{"none", "0"}, {"a1", "1"}, {"b2", "2"}}), "");
  // none=0 leaves no entry, so the table opens with a1. The length is passed because zero bytes
  // follow the first byte.
  EXPECT_EQ(std::string(e->strinfo->str, e->strinfo->len),
            bytes({1, 0, 0, 0, 0xFF, 'a', '1', 0, 0, 0, 0, 0xFF,
                   2, 0, 0, 0, 0xFF, 'b', '2', 0, 0, 0, 0, 0xFF}));

  EnumPtr n(enum_state_new(FALSE));
  ASSERT_EQ(add_values(n.get(), {{"neg", "-1"}}), "");
  // A negative value is stored in two's complement, so -1 fills the number word with 0xFF.
  EXPECT_EQ(std::string(n->strinfo->str, 4), bytes({0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(EnumState, EndFailsOnAnEmptyTypeAndClearsTheCurrentType) {
  // A flags type given just none=0 counts as empty because zero is dropped, while an enum with the
  // single value 0 is complete.
  struct Case {
    bool flags;
    std::vector<std::pair<const char*, const char*>> values;
    std::string error;
  } cases[] = {
      {false, {}, "<enum> must contain at least one <value>"},
      {true, {}, "<flags> must contain at least one <value>"},
      {true, {{"none", "0"}}, "<flags> must contain at least one <value>"},
      {false, {{"aa", "0"}}, ""},
  };
  for (const auto& c : cases) {
    EnumPtr owner(enum_state_new(c.flags));
    ASSERT_EQ(add_values(owner.get(), c.values), "");
    // A second pointer for the call to clear. The owner still releases the state, so
    // enum_state_end must null this pointer without freeing what it points to.
    EnumState* current = owner.get();
    y::Error error;
    EXPECT_EQ(bool(enum_state_end(&current, error.out())), c.error.empty());
    EXPECT_EQ(current, nullptr);
    EXPECT_EQ(std::string(error.message()), c.error);
  }
}

}  // namespace
