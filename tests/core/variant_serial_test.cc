// Variant values: type strings, construction and access, and the
// serialised byte form (exact bytes, offset widths, normal form, byte swap,
// reading untrusted bytes in place).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <yexa/ycxx.hpp>

#include "log_capture.h"
#include "value_text.h"

namespace {

using y::sink;
using y::VariantPtr;

// Gives lower-case pairs with one space between them and none at the ends, the form the byte
// tables below use; no bytes give "". The buffer holds a space, two digits and the terminating NUL
// exactly, so a longer format needs a larger one.
std::string hex(const void* data, size_t n) {
  std::string r;
  char buf[4];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x",
                  static_cast<const unsigned char*>(data)[i]);
    r += buf;
  }
  return r;
}

// Serialises into a buffer one byte larger than the value, so that data() is a real pointer even
// for values of size 0 such as "nothing" or an empty array. The spare byte is left out of the
// text.
std::string bytes_of(YVariant* v) {
  std::vector<unsigned char> buf(y_variant_get_size(v) + 1);
  y_variant_store(v, buf.data());
  return hex(buf.data(), y_variant_get_size(v));
}

// Reverses hex(): each step of 3 skips two digits and the space after them. It depends on that
// exact spacing, and "" gives an empty vector.
std::vector<unsigned char> unhex(const std::string& h) {
  std::vector<unsigned char> r;
  for (size_t i = 0; i < h.size(); i += 3)
    r.push_back((unsigned char)std::stoul(h.substr(i, 2), nullptr, 16));
  return r;
}

// A failed parse is recorded but does not end the test, and a null pointer comes back. Callers
// that go on to use the value in a loop check it with ASSERT_TRUE first.
VariantPtr parse(const char* type, const char* text) {
  y::Error err;
  VariantPtr v = sink(
      y_variant_parse(type ? Y_VARIANT_TYPE(type) : nullptr, text, nullptr, nullptr, err.out()));
  EXPECT_TRUE(v) << text << ": " << err.message();
  return v;
}

// Annotated by default, so comparing texts compares types as well: an empty string array prints as
// "@as []", not just "[]".
std::string print(YVariant* v, bool annotate = true) {
  return value_text(v, annotate);
}

// A value over an exact-size heap copy, so that the sanitizer build catches
// any read past the end.
struct Untrusted {
  std::vector<unsigned char> owned;
  VariantPtr value;
  // The value takes the copy with y_free as its release function, so the caller's vector may go
  // away at once. Empty input has no heap copy: it passes "" with size 0 and no release function.
  // FALSE marks the bytes as unchecked, which makes the reading code do its own validation.
  Untrusted(const char* type, const std::vector<unsigned char>& bytes) {
    void* copy = bytes.empty() ? nullptr : y_memdup2(bytes.data(), bytes.size());
    value = sink(y_variant_new_from_data(Y_VARIANT_TYPE(type), copy ? copy : "", bytes.size(),
                                         FALSE, copy ? y_free : nullptr, copy));
  }
};

TEST(VariantType, ValidityTable) {
  // Besides definite types this holds the indefinite ones: "*", "?", "r" and containers of them
  // are valid type strings too. "{?*}" passes because "?" can stand for a key.
  const char* valid[] = {"b",    "y",        "n",     "q",    "i",  "u",  "x",    "t",
                         "h",    "d",        "s",     "o",    "g",  "v",  "*",    "?",
                         "r",    "as",       "a{sv}", "(ii)", "()", "m*", "mmas", "a(s(ia{?*}))",
                         "{?*}", "a{s(iv)}", "ar"};
  // A string must be exactly one complete type, so "" and "ii" fail like the unclosed ones do.
  // "{vi}", "{(i)s}" and "a{*s}" fail on the key, which has to be a basic type.
  const char* invalid[] = {"",       "z",   "a",     "m",    "(", "(i",   "ii",  "{ii", "{vi}",
                           "{(i)s}", "{i}", "{iii}", "a{sv", ")", "(i))", "as)", "A",   "a{*s}"};
  for (const char* t : valid) EXPECT_TRUE(y_variant_type_string_is_valid(t)) << t;
  for (const char* t : invalid) EXPECT_FALSE(y_variant_type_string_is_valid(t)) << t;
  // Nesting is bounded, so that deep strings cannot exhaust the stack.
  std::string deep(Y_VARIANT_MAX_RECURSION_DEPTH - 1, 'a');
  // The 'a's fill all levels but one and "i" takes the last, so this is the deepest string
  // accepted; the "ai" on the next line goes one level over.
  EXPECT_TRUE(y_variant_type_string_is_valid((deep + "i").c_str()));
  EXPECT_FALSE(y_variant_type_string_is_valid((deep + "ai").c_str()));
  std::string parens(100000, '(');
  EXPECT_FALSE(y_variant_type_string_is_valid(parens.c_str()));

  const char* end = nullptr;
  const char* s = "a{sv}iextra";
  // A scan takes one complete type from the front and reports where it stops: "a{sv}" is 5
  // characters, and "iextra" is left alone. With the limit at s + 4 the closing brace is out of
  // reach, so the same text fails.
  ASSERT_TRUE(y_variant_type_string_scan(s, nullptr, &end));
  EXPECT_EQ(end, s + 5);
  EXPECT_FALSE(y_variant_type_string_scan(s, s + 4, &end));
}

TEST(VariantType, MembersEqualityAndSubtypes) {
  const YVariantType* t = Y_VARIANT_TYPE("(sa{sv}mi)");
  EXPECT_EQ(y_variant_type_n_items(t), 3u);
  const YVariantType* m = y_variant_type_first(t);
  // The length must be that of the member "s" alone, not of the rest of the tuple string that
  // follows it.
  EXPECT_EQ(y_variant_type_get_string_length(m), 1u);
  m = y_variant_type_next(m);
  EXPECT_EQ(y::take_string(y_variant_type_dup_string(m)), "a{sv}");
  EXPECT_TRUE(y_variant_type_is_array(m));
  const YVariantType* entry = y_variant_type_element(m);
  EXPECT_TRUE(y_variant_type_is_dict_entry(entry));
  // Only the first character is looked at, because a member type need not be followed by a NUL
  // where it ends.
  EXPECT_EQ(*y_variant_type_peek_string(y_variant_type_key(entry)), 's');
  EXPECT_TRUE(y_variant_type_is_variant(y_variant_type_value(entry)));
  m = y_variant_type_next(m);
  EXPECT_TRUE(y_variant_type_is_maybe(m));
  // Stepping past the last member gives null, and so does asking the empty tuple for its first
  // one; a loop over members can end on that.
  EXPECT_EQ(y_variant_type_next(m), nullptr);
  EXPECT_EQ(y_variant_type_first(Y_VARIANT_TYPE("()")), nullptr);

  EXPECT_TRUE(
      y_variant_type_equal(Y_VARIANT_TYPE("as"), y_variant_type_element(Y_VARIANT_TYPE("aas"))));
  EXPECT_FALSE(y_variant_type_equal(Y_VARIANT_TYPE("as"), Y_VARIANT_TYPE("ao")));
  EXPECT_TRUE(y_variant_type_is_definite(Y_VARIANT_TYPE("a{sv}")));
  EXPECT_FALSE(y_variant_type_is_definite(Y_VARIANT_TYPE("a{?v}")));
  EXPECT_TRUE(y_variant_type_is_basic(Y_VARIANT_TYPE("o")));
  EXPECT_FALSE(y_variant_type_is_basic(Y_VARIANT_TYPE("v")));

  // "?" covers basic types only, so "v" is not below it. "r" covers a tuple of any length, while
  // "(**)" asks for exactly two members. The relation has a direction: "i" is below "*", but "*"
  // is not below "i".
  struct Case {
    const char* type;
    const char* super;
    bool sub;
  } cases[] = {
      {"i", "*", true},         {"i", "?", true},         {"v", "?", false},
      {"(is)", "r", true},      {"as", "r", false},       {"a{sv}", "a*", true},
      {"a{sv}", "a{?*}", true}, {"a{sv}", "a{s*}", true}, {"(i*)", "(**)", true},
      {"(ii)", "(**)", true},   {"(iii)", "(**)", false}, {"(i)", "(**)", false},
      {"mas", "m*", true},      {"as", "as", true},       {"as", "ao", false},
      {"*", "i", false},        {"a(ii)", "ar", true},    {"{si}", "{?*}", true},
      {"r", "*", true},         {"()", "r", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bool(y_variant_type_is_subtype_of(Y_VARIANT_TYPE(c.type), Y_VARIANT_TYPE(c.super))),
              c.sub)
        << c.type << " of " << c.super;

  // The length of -1 below makes the null entry end the list.
  const YVariantType* items[] = {Y_VARIANT_TYPE("s"), Y_VARIANT_TYPE("av"), nullptr};
  y::VariantTypePtr tuple(y_variant_type_new_tuple(items, -1));
  EXPECT_STREQ(y_variant_type_peek_string(tuple.get()), "(sav)");
  y::VariantTypePtr dict(y_variant_type_new_dict_entry(Y_VARIANT_TYPE("s"), tuple.get()));
  y::VariantTypePtr arr(y_variant_type_new_array(dict.get()));
  y::VariantTypePtr may(y_variant_type_new_maybe(arr.get()));
  EXPECT_STREQ(y_variant_type_peek_string(may.get()), "ma{s(sav)}");
}

// One serialised form per type class, checked by hand, including the
// examples of the format notes.
TEST(VariantSerial, ExactBytesForEachTypeClass) {
  // Variable-size members are framed by end offsets at the back. In ['a', 'bc'] the strings end at
  // 2 and 5, hence the final 02 05. In {'a': <byte 1>} the key takes 2 bytes, zeros pad to 8 for
  // the variant 01 00 79, then 02 is the key's end and 0c the entry's end. Fixed-size tuples have
  // no offsets but are padded to their alignment, so (2, 1) as "(iy)" takes 8 bytes.
  struct Case {
    const char* type;
    const char* text;
    const char* bytes;
  } cases[] = {
      {"b", "true", "01"},
      {"y", "0x2a", "2a"},
      {"n", "-2", "fe ff"},
      {"q", "513", "01 02"},
      {"i", "-1", "ff ff ff ff"},
      {"u", "16909060", "04 03 02 01"},
      {"x", "-2", "fe ff ff ff ff ff ff ff"},
      {"t", "1", "01 00 00 00 00 00 00 00"},
      {"h", "3", "03 00 00 00"},
      {"d", "1.0", "00 00 00 00 00 00 f0 3f"},
      {"s", "'ab'", "61 62 00"},
      {"o", "'/a'", "2f 61 00"},
      {"g", "'ii'", "69 69 00"},
      {"(s)", "('ab',)", "61 62 00"},
      {"v", "<('ab',)>", "61 62 00 00 28 73 29"},
      {"v", "<uint32 5>", "05 00 00 00 00 75"},
      {"(uuay)", "(10, 0, b'AB')", "0a 00 00 00 00 00 00 00 41 42 00"},
      {"as", "['a', 'bc']", "61 00 62 63 00 02 05"},
      {"as", "[]", ""},
      {"ai", "[1, 2]", "01 00 00 00 02 00 00 00"},
      {"ms", "nothing", ""},
      {"ms", "'a'", "61 00 00"},
      {"mi", "5", "05 00 00 00"},
      {"mmi", "just nothing", "00"},
      {"mmi", "5", "05 00 00 00 00"},
      {"mas", "['a']", "61 00 02 00"},
      {"()", "()", "00"},
      {"(yi)", "(1, 2)", "01 00 00 00 02 00 00 00"},
      {"(iy)", "(2, 1)", "02 00 00 00 01 00 00 00"},
      {"{ys}", "{1, 'a'}", "01 61 00"},
      {"(sy)", "('a', 7)", "61 00 07 02"},
      {"(ss)", "('a', 'b')", "61 00 62 00 02"},
      {"(asi)", "(['a'], 5)", "61 00 02 00 05 00 00 00 03"},
      {"aas", "[[], ['a']]", "61 00 02 00 03"},
      {"a(sai)", "[('a', [1])]", "61 00 00 00 01 00 00 00 02 09"},
      {"a{sv}", "{'a': <byte 1>}", "61 00 00 00 00 00 00 00 01 00 79 02 0c"},
      {"a()", "[(), ()]", "00 00"},
  };
  for (const auto& c : cases) {
    VariantPtr v = parse(c.type, c.text);
    // bytes_of() needs a value, so a text that did not parse ends the test here.
    ASSERT_TRUE(v);
    EXPECT_EQ(bytes_of(v.get()), c.bytes) << c.type << " " << c.text;
    // Read back from exactly those bytes: same value, already normal.
    Untrusted back(c.type, unhex(c.bytes));
    EXPECT_TRUE(y_variant_equal(back.value.get(), v.get()))
        << c.text << " read back as " << print(back.value.get());
    EXPECT_TRUE(y_variant_is_normal_form(back.value.get())) << c.text;
    EXPECT_EQ(print(back.value.get()), print(v.get()));
  }
}

TEST(VariantSerial, BuiltValuesMatchParsedOnes) {
  YVariantBuilder b;
  // The builder is given the full type, so each entry added must fit "{sv}". The first entry is
  // added in one call and the second is opened piece by piece; both ways must lead to the same
  // bytes.
  y_variant_builder_init(&b, Y_VARIANT_TYPE("a{sv}"));
  y_variant_builder_add(&b, "{sv}", "name", y_variant_new_string("x"));
  y_variant_builder_open(&b, Y_VARIANT_TYPE("{sv}"));
  y_variant_builder_add(&b, "s", "list");
  y_variant_builder_open(&b, Y_VARIANT_TYPE("v"));
  // The element type is left open and settled by the first child: adding a "u" makes this an "au".
  // The three closes below then end the array, the variant and the entry, innermost first.
  y_variant_builder_open(&b, Y_VARIANT_TYPE("a*"));
  y_variant_builder_add(&b, "u", 7u);
  y_variant_builder_close(&b);
  y_variant_builder_close(&b);
  y_variant_builder_close(&b);
  VariantPtr built = sink(y_variant_builder_end(&b));
  ASSERT_TRUE(built);
  VariantPtr parsed = parse(nullptr, "{'name': <'x'>, 'list': <[uint32 7]>}");
  EXPECT_EQ(bytes_of(built.get()), bytes_of(parsed.get()));
  EXPECT_TRUE(y_variant_equal(built.get(), parsed.get()));
  // Equal values must hash alike, even though one was built and the other parsed.
  EXPECT_EQ(y_variant_hash(built.get()), y_variant_hash(parsed.get()));

  // An empty array needs a definite element type; a tuple builder needs
  // every member.
  y_variant_builder_init(&b, Y_VARIANT_TYPE("as"));
  VariantPtr empty = sink(y_variant_builder_end(&b));
  EXPECT_EQ(print(empty.get()), "@as []");
  y_variant_builder_clear(&b);  // harmless after end
}

// The offset width follows the container's total size: 1 byte up to 0xff,
// 2 up to 0xffff, then 4.
TEST(VariantSerial, OffsetWidthsAroundTheirLimits) {
  // The offset itself counts towards the total. A string of 253 takes 254 bytes with its NUL, and
  // one offset byte makes 255, which still fits. A string of 254 would come to 256 with one byte,
  // so it gets two and ends at 257. In the same way 65532 gives 65533 + 2 = 65535, but 65533 would
  // give 65536 and moves to four bytes, 65538.
  struct Case {
    size_t string_len;
    size_t total;
    size_t width;
  } cases[] = {{253, 255, 1}, {254, 257, 2}, {65532, 65535, 2}, {65533, 65538, 4}};
  for (const auto& c : cases) {
    std::string s(c.string_len, 'x');
    const char* strv[] = {s.c_str(), nullptr};
    // Built two ways: straight from strings and as a tuple (s, ...) tree.
    VariantPtr a = sink(y_variant_new_strv(strv, -1));
    // The child is floating and the array takes that reference over, so it is not released here.
    // The null element type leaves the array's type to be taken from the child.
    YVariant* kid = y_variant_new_string(s.c_str());
    VariantPtr tree = sink(y_variant_new_array(nullptr, &kid, 1));
    for (YVariant* v : {a.get(), tree.get()}) {
      // This has to stop the test on a mismatch: the store below writes the value's real size into
      // a buffer of c.total bytes.
      ASSERT_EQ(y_variant_get_size(v), c.total) << c.string_len;
      std::vector<unsigned char> buf(c.total);
      y_variant_store(v, buf.data());
      uint64_t off = 0;
      // Puts the last c.width bytes together with the lowest byte first. For a string of 254 they
      // are ff 00, giving 255, the end of the string including its NUL.
      for (size_t i = 0; i < c.width; i++) off |= uint64_t(buf[c.total - c.width + i]) << (8 * i);
      EXPECT_EQ(off, c.string_len + 1) << c.string_len;
      Untrusted back("as", buf);
      ASSERT_EQ(y_variant_n_children(back.value.get()), 1u);
      // The child comes with a full reference, so it goes straight into the pointer without
      // sink().
      VariantPtr child(y_variant_get_child_value(back.value.get(), 0));
      EXPECT_EQ(y_variant_get_string(child.get(), nullptr), s);
    }
    // A tuple (si): the string's end offset sits after the int.
    VariantPtr t = sink(y_variant_new("(si)", s.c_str(), 9));
    // The string with its NUL is rounded up to a multiple of 4 for the int, which adds 4 more. A
    // length of 253 gives 254, rounded to 256, and so 260 bytes of content. That is already too
    // much for one-byte offsets, so these tuples only meet the widths 2 and 4.
    size_t content = (c.string_len + 1 + 3) / 4 * 4 + 4;
    size_t w = content + 1 <= 0xff ? 1 : content + 2 <= 0xffff ? 2 : 4;
    EXPECT_EQ(y_variant_get_size(t.get()), content + w);
    std::vector<unsigned char> tb(y_variant_get_size(t.get()));
    y_variant_store(t.get(), tb.data());
    Untrusted tback("(si)", tb);
    const char* got;
    int n;
    // "&s" lends a pointer into the value instead of a copy: nothing is freed, and got is good
    // only while tback lives.
    y_variant_get(tback.value.get(), "(&si)", &got, &n);
    EXPECT_EQ(got, s);
    EXPECT_EQ(n, 9);
  }
}

TEST(VariantSerial, NonNormalInputReadsAsDefaultsAndNormalises) {
  // Each row gives broken bytes, the text they read as, and the bytes after normalising. For "as"
  // with 61 00 62 00 03 04 the last offset, 4, says the table starts there and holds two entries.
  // The first string is then 61 00 62, which has no terminator and reads as ''. Normalising writes
  // two empty strings ending at 1 and 2: 00 00 01 02. The damage stays local: in the "(si)" row
  // with bad padding both members keep their values.
  struct Case {
    const char* type;
    const char* bytes;
    const char* printed;
    const char* normal;
  } cases[] = {
      {"b", "02", "true", "01"},
      {"i", "01 02 03", "0", "00 00 00 00"},                   // wrong size for a fixed type
      {"s", "61 62", "''", "00"},                              // no terminator
      {"s", "ff 00", "''", "00"},                              // not UTF-8
      {"s", "61 00 62 00", "''", "00"},                        // inner 0 byte
      {"o", "61 00", "objectpath '/'", "2f 00"},               // not an object path
      {"mi", "01 02", "@mi nothing", ""},                      // maybe of the wrong size
      {"v", "01 00 7a", "<()>", "00 00 28 29"},                // unknown type in a variant
      {"v", "01 02 03", "<()>", "00 00 28 29"},                // no separator
      {"v", "00 61 7b", "<()>", "00 00 28 29"},                // truncated type string
      {"as", "61 00 09", "@as []", ""},                        // offset past the end
      {"as", "61 00 62 00 03 04", "['', '']", "00 00 01 02"},  // framing that splits the strings
      {"ai", "01 00 00 00 02", "@ai []", ""},                  // not a multiple of the element size
      {"(si)", "61 00 ff ff 05 00 00 00 02", "('a', 5)", "61 00 00 00 05 00 00 00 02"},  // padding
      {"(yi)", "01 00 00 00 02 00 00 00 00", "(byte 0x00, 0)",
       "00 00 00 00 00 00 00 00"},                         // fixed tuple too long
      {"(ss)", "61 00 62 00 07", "('', '')", "00 00 01"},  // frame past the content
      {"a{sv}", "61 00 00 00 00 00 00 00 01 00 79 09 0c", "{'': <()>}",
       "00 00 00 00 00 00 00 00 00 00 28 29 01 0d"},  // an entry frame past the key
  };
  for (const auto& c : cases) {
    Untrusted u(c.type, unhex(c.bytes));
    EXPECT_EQ(print(u.value.get()), c.printed) << c.type << " " << c.bytes;
    // A value can print sensibly and still not be normal, as the boolean byte 02 does when it
    // reads as true.
    EXPECT_FALSE(y_variant_is_normal_form(u.value.get())) << c.type << " " << c.bytes;
    VariantPtr normal(y_variant_get_normal_form(u.value.get()));
    EXPECT_EQ(bytes_of(normal.get()), c.normal) << c.type << " " << c.bytes;
    EXPECT_TRUE(y_variant_is_normal_form(normal.get()));
    // Equality goes by the values read, not by the raw bytes, which differ in these rows.
    EXPECT_TRUE(y_variant_equal(normal.get(), u.value.get()));
  }
}

TEST(VariantSerial, ByteSwapRoundTrip) {
  VariantPtr v =
      parse(nullptr, "(int16 258, uint32 16909060, int64 1, 1.5, 'ab', [uint16 1, 2], <handle 7>)");
  VariantPtr swapped(y_variant_byteswap(v.get()));
  std::string sb = bytes_of(swapped.get());
  // The first five characters of the hex text are the first two bytes.
  EXPECT_EQ(sb.substr(0, 5), "01 02");  // int16 258 = 02 01 in little-endian
  int16_t n;
  uint32_t u;
  // A null argument skips its member. Each "*" still needs one, so the five nulls must match the
  // five stars.
  y_variant_get(swapped.get(), "(nu*****)", &n, &u, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(n, 0x0201);
  // 16909060 is 0x01020304, so reversing its four bytes gives 0x04030201.
  EXPECT_EQ(u, 0x04030201u);
  VariantPtr back(y_variant_byteswap(swapped.get()));
  // The second swap must restore every byte, including those of the array elements and of the
  // handle inside the variant, which are not checked one by one above.
  EXPECT_EQ(bytes_of(back.get()), bytes_of(v.get()));
  EXPECT_TRUE(y_variant_equal(back.get(), v.get()));
}

// Every prefix of a valid serialisation, read as untrusted bytes, must give
// some value of the type without reading outside the bytes.
TEST(VariantSerial, TruncatedBytesNeverReadOutside) {
  VariantPtr v =
      parse(nullptr,
            "{'name': <'x'>, 'list': <[uint32 7, 8]>, 'nest': <{'a': <(1, 'b', [1.5])>}>, "
            "'m': <@mas ['q']>, 'bytes': <b'zz'>}");
  std::vector<unsigned char> full(y_variant_get_size(v.get()));
  y_variant_store(v.get(), full.data());
  // Runs from no bytes at all up to and including the whole value.
  for (size_t n = 0; n <= full.size(); n++) {
    for (int flip = 0; flip < 2; flip++) {
      std::vector<unsigned char> part(full.begin(), full.begin() + long(n));
      // The second pass also inverts the middle byte, so damage inside the data or the framing is
      // met as well as a cut. With no bytes there is nothing to invert, and both passes are the
      // same.
      if (flip && n) part[n / 2] ^= 0xff;
      Untrusted u("a{sv}", part);
      // Printing visits every child, which makes it the read that would step outside a short
      // buffer.
      std::string text = print(u.value.get());
      VariantPtr normal(y_variant_get_normal_form(u.value.get()));
      EXPECT_TRUE(y_variant_is_normal_form(normal.get()));
      // The normal form prints the same as what was read.
      EXPECT_EQ(print(normal.get()), text);
      // Only the complete, unchanged bytes have to give the original value back; the others just
      // have to give some value.
      if (n == full.size() && !flip) {
        EXPECT_TRUE(y_variant_equal(u.value.get(), v.get()));
      }
    }
  }
}

TEST(VariantSerial, ChildrenAreWindowsIntoTheSameBytes) {
  VariantPtr v = parse(nullptr, "[('abc', 1), ('de', 2)]");
  std::vector<unsigned char> buf(y_variant_get_size(v.get()));
  y_variant_store(v.get(), buf.data());
  // The value borrows buf: there is no release function, and buf is declared first so that it
  // outlives the values made from it.
  VariantPtr r = sink(y_variant_new_from_data(Y_VARIANT_TYPE("a(si)"), buf.data(), buf.size(), TRUE,
                                              nullptr, nullptr));
  VariantPtr second(y_variant_get_child_value(r.get(), 1));
  const char* s = nullptr;
  y_variant_get(second.get(), "(&si)", &s, nullptr);
  // A pointer within buf shows that neither the child nor its string was copied on the way.
  EXPECT_GE(reinterpret_cast<const unsigned char*>(s), buf.data());
  EXPECT_LT(reinterpret_cast<const unsigned char*>(s), buf.data() + buf.size());
  EXPECT_STREQ(s, "de");
  y::BytesPtr bytes(y_variant_get_data_as_bytes(second.get()));
  EXPECT_EQ(y_bytes_get_size(bytes.get()), y_variant_get_size(second.get()));
}

// Bytes taken from a value (or from a child of it) stay valid after the
// values are gone, and read back as the same value.
TEST(VariantSerial, DataAsBytesOutlivesTheValue) {
  VariantPtr v = parse(nullptr, "[('abc', <1>), ('de', <[2]>)]");
  VariantPtr child(y_variant_get_child_value(v.get(), 1));
  y::BytesPtr whole(y_variant_get_data_as_bytes(v.get()));
  y::BytesPtr part(y_variant_get_data_as_bytes(child.get()));
  // The texts are taken now because both values are released before anything is compared. From
  // then on only the two byte objects can keep the data alive.
  std::string want_whole = print(v.get()), want_part = print(child.get());
  child.reset();
  v.reset();
  VariantPtr a = sink(y_variant_new_from_bytes(Y_VARIANT_TYPE("a(sv)"), whole.get(), FALSE));
  VariantPtr b = sink(y_variant_new_from_bytes(Y_VARIANT_TYPE("(sv)"), part.get(), FALSE));
  EXPECT_EQ(print(a.get()), want_whole);
  EXPECT_EQ(print(b.get()), want_part);
  EXPECT_TRUE(y_variant_is_normal_form(b.get()));
}

TEST(VariantValues, FloatingReferencesAreTakenOver) {
  YVariant* leaf = y_variant_new_int32(5);
  // Leaf now has two references, one of them floating. The variant takes over the floating one, so
  // exactly one is left for this test to drop at the end.
  y_variant_ref(leaf);  // our own reference, beside the floating one
  EXPECT_TRUE(y_variant_is_floating(leaf));
  YVariant* boxed = y_variant_new_variant(leaf);  // takes over the floating reference
  EXPECT_FALSE(y_variant_is_floating(leaf));
  EXPECT_TRUE(y_variant_is_floating(boxed));
  VariantPtr owner = sink(boxed);
  EXPECT_FALSE(y_variant_is_floating(boxed));
  // Sinking a value that no longer floats adds a reference, which the next line gives back; owner
  // keeps its own.
  EXPECT_EQ(y_variant_ref_sink(boxed), boxed);  // not floating: a second reference
  y_variant_unref(boxed);
  y_variant_unref(leaf);  // a leak or a double free here shows in the sanitizer build

  VariantPtr kept = sink(y_variant_new_string("k"));  // not floating: containers add a reference
  YVariant* kids[] = {kept.get(), kept.get()};
  VariantPtr arr = sink(y_variant_new_array(nullptr, kids, 2));
  // The array must hold two references of its own, one for each place the same string takes in it,
  // or printing it would use freed memory.
  kept.reset();
  EXPECT_EQ(print(arr.get()), "['k', 'k']");
}

// Strings of each length around a small record's room, each ASCII, with a
// two-byte character and with a stray byte at the start, middle and end:
// the text and its NUL are kept whole, and text that is not UTF-8 is
// refused whatever its length.
TEST(VariantValues, StringsOfEachLengthAroundTheRecordRoom) {
  for (size_t n = 0; n <= 34; n++) {
    std::string ascii;
    for (size_t i = 0; i < n; i++) ascii += char('a' + i % 26);
    // For lengths 0 and 1 the three places are all 0, so the same case just runs three times.
    for (size_t at : {size_t(0), n / 2, n ? n - 1 : 0}) {
      SCOPED_TRACE("length " + std::to_string(n) + ", at " + std::to_string(at));
      // Replaces one character by two bytes, so the text is n + 1 bytes long and reaches each size
      // from the other side. An empty string has nothing to replace and becomes the two bytes
      // alone.
      std::string wide = n ? ascii.substr(0, at) + "\u00e9" + ascii.substr(at + 1) : "\u00e9";
      std::string stray = n ? ascii.substr(0, at) + "\xff" + ascii.substr(at + 1) : "\xff";
      // Twice: the second value takes the record the first gave back.
      for (int round = 0; round < 2; round++) {
        for (const std::string& t : {ascii, wide}) {
          VariantPtr v = sink(y_variant_new_string(t.c_str()));
          ASSERT_TRUE(v);
          size_t len = 0;
          EXPECT_EQ(std::string(y_variant_get_string(v.get(), &len)), t);
          // The reported length leaves out the NUL, while the serialised size two lines down
          // includes it.
          EXPECT_EQ(len, t.size());
          ASSERT_EQ(y_variant_get_size(v.get()), t.size() + 1);
          EXPECT_EQ(static_cast<const char*>(y_variant_get_data(v.get()))[t.size()], '\0');
        }
        // A new capture each round, so a message from an earlier refusal cannot satisfy this
        // check.
        LogCapture log;
        EXPECT_EQ(y_variant_new_string(stray.c_str()), nullptr);
        EXPECT_TRUE(log.has_level(Y_LOG_LEVEL_CRITICAL));
      }
    }
  }
}

TEST(VariantValues, FormatStrings) {
  // The same dictionary is used in two forms, as the parser built it and over stored bytes marked
  // unchecked. The loop below expects the same answers from both. buf has no release function and
  // must outlive ser.
  VariantPtr dict = parse(nullptr, "{'a': <int32 1>, 'b': <'two'>, 'c': <['x', 'y']>}");
  std::vector<unsigned char> buf(y_variant_get_size(dict.get()));
  y_variant_store(dict.get(), buf.data());
  VariantPtr ser = sink(y_variant_new_from_data(Y_VARIANT_TYPE("a{sv}"), buf.data(), buf.size(),
                                                FALSE, nullptr, nullptr));
  for (YVariant* d : {dict.get(), ser.get()}) {
    YVariantIter iter;
    ASSERT_EQ(y_variant_iter_init(&iter, d), 3u);
    const char* key;
    YVariant* value;
    std::string seen;
    // The loop call releases the value it handed out the time before, so the body must not.
    // Leaving the loop early would leave the last value to the caller.
    while (y_variant_iter_loop(&iter, "{&sv}", &key, &value))
      seen += std::string(key) + "=" + print(value) + ";";
    EXPECT_EQ(seen, "a=1;b='two';c=['x', 'y'];");

    // The lookup takes the value out of its variant and gives it only if it has the type asked
    // for. A wrong type and a missing key both give null, as the checks below show.
    VariantPtr c(y_variant_lookup_value(d, "c", Y_VARIANT_TYPE("as")));
    ASSERT_TRUE(c);
    y::StrvPtr strv(y_variant_dup_strv(c.get(), nullptr));
    EXPECT_STREQ(strv.get()[1], "y");
    EXPECT_EQ(y_variant_lookup_value(d, "c", Y_VARIANT_TYPE("s")), nullptr);
    EXPECT_EQ(y_variant_lookup_value(d, "zz", nullptr), nullptr);
    const char* two = nullptr;
    EXPECT_TRUE(y_variant_lookup(d, "b", "&s", &two));
    EXPECT_STREQ(two, "two");

    YVariantIter* it = nullptr;
    // "@" puts an existing value in as it is. Since d does not float, the tuple adds a reference
    // and d stays usable.
    VariantPtr wrapped = sink(y_variant_new("(@a{sv})", d));
    y_variant_get(wrapped.get(), "(a{sv})", &it);
    ASSERT_TRUE(it);
    EXPECT_EQ(y_variant_iter_n_children(it), 3u);
    char* k2 = nullptr;
    YVariant* v2 = nullptr;
    // Unlike the loop call, this one hands over ownership: the key is a copy to free and the value
    // a reference to drop. The iterator made by the get above is freed separately.
    ASSERT_TRUE(y_variant_iter_next(it, "{sv}", &k2, &v2));
    EXPECT_STREQ(k2, "a");
    EXPECT_EQ(y_variant_get_int32(v2), 1);
    y_free(k2);
    y_variant_unref(v2);
    y_variant_iter_free(it);
  }

  VariantPtr t = sink(y_variant_new("(sv)", "k", y_variant_new_uint32(3)));
  const char* k;
  YVariant* inner;
  y_variant_get(t.get(), "(&sv)", &k, &inner);
  EXPECT_STREQ(k, "k");
  EXPECT_EQ(y_variant_get_uint32(inner), 3u);
  y_variant_unref(inner);
  YVariant *m0, *m1;
  // "*" gives the member itself, so the second one is still the variant box. The "v" in the call
  // above opened the box and gave the uint32.
  y_variant_get(t.get(), "(**)", &m0, &m1);
  EXPECT_STREQ(y_variant_get_type_string(m0), "s");
  EXPECT_STREQ(y_variant_get_type_string(m1), "v");
  y_variant_unref(m0);
  y_variant_unref(m1);
  YVariant* whole;
  y_variant_get(t.get(), "*", &whole);
  // "*" over the whole value gives the very same object with one more reference, not a copy.
  EXPECT_EQ(whole, t.get());
  y_variant_unref(whole);

  const char* names[] = {"p", "q", nullptr};
  VariantPtr as = sink(y_variant_new("(^as)", names));
  EXPECT_EQ(print(as.get()), "(['p', 'q'],)");
  YVariantIter* ai;
  y_variant_get(as.get(), "(as)", &ai);
  char* first;
  ASSERT_TRUE(y_variant_iter_next(ai, "s", &first));
  EXPECT_STREQ(first, "p");
  y_free(first);
  y_variant_iter_free(ai);
  const char** borrowed;
  // "^a&s" makes a new array of borrowed strings, so only the array is freed and its strings live
  // as long as the tuple.
  y_variant_get(as.get(), "(^a&s)", &borrowed);
  EXPECT_STREQ(borrowed[1], "q");
  EXPECT_EQ(borrowed[2], nullptr);
  y_free(borrowed);

  VariantPtr s1 = sink(y_variant_new("(s)", "only"));
  char* only;
  y_variant_get(s1.get(), "(s)", &only);
  EXPECT_STREQ(only, "only");
  y_free(only);
  VariantPtr v1 = sink(y_variant_new("(v)", y_variant_new_boolean(TRUE)));
  YVariant* b;
  y_variant_get(v1.get(), "(v)", &b);
  EXPECT_TRUE(y_variant_get_boolean(b));
  y_variant_unref(b);

  // The arguments are variadic and not converted to the format's types, so the 64-bit ones need
  // their casts: a plain int would be read with the wrong width.
  VariantPtr nums = sink(
      y_variant_new("(bynqiuxthd)", TRUE, 0x2a, -3, 4, -5, 6u, (yint64)-7, (yuint64)8, 9, 1.25));
  EXPECT_EQ(
      print(nums.get()),
      "(true, byte 0x2a, int16 -3, uint16 4, -5, uint32 6, int64 -7, uint64 8, handle 9, 1.25)");
  // Each variable must have exactly the width its letter writes, as nothing checks the pointers
  // passed to a variadic call.
  yboolean bb;
  yuint8 yy;
  yint16 nn;
  yuint16 qq;
  yint32 ii, hh;
  yuint32 uu;
  yint64 xx;
  yuint64 tt;
  double dd;
  y_variant_get(nums.get(), "(bynqiuxthd)", &bb, &yy, &nn, &qq, &ii, &uu, &xx, &tt, &hh, &dd);
  EXPECT_TRUE(bb && yy == 0x2a && nn == -3 && qq == 4 && ii == -5 && uu == 6 && xx == -7 &&
              tt == 8 && hh == 9 && dd == 1.25);

  // A maybe string takes one argument, with null for nothing. A maybe int has no spare value to
  // mean nothing, so it takes two: a flag and then the number. Reading back below follows the same
  // pattern.
  VariantPtr maybes = sink(y_variant_new("(msmsmi)", "x", nullptr, TRUE, 4));
  EXPECT_EQ(print(maybes.get()), "(@ms 'x', @ms nothing, @mi 4)");
  char *mx, *mn;
  yboolean just;
  int mi;
  y_variant_get(maybes.get(), "(msmsmi)", &mx, &mn, &just, &mi);
  EXPECT_STREQ(mx, "x");
  EXPECT_EQ(mn, nullptr);
  EXPECT_TRUE(just);
  EXPECT_EQ(mi, 4);
  y_free(mx);

  YVariantBuilder ab;
  y_variant_builder_init(&ab, Y_VARIANT_TYPE("a{sv}"));
  y_variant_builder_add(&ab, "{sv}", "z", y_variant_new_int64(1));
  // An "a{sv}" can be filled from a builder, which the call ends itself, and a null builder
  // pointer gives an empty dictionary.
  VariantPtr wrapped = sink(y_variant_new("(a{sv}a{sv})", &ab, nullptr));
  EXPECT_EQ(print(wrapped.get()), "({'z': <int64 1>}, @a{sv} {})");
  EXPECT_TRUE(y_variant_check_format_string(wrapped.get(), "(@a{sv}*)", TRUE));
  EXPECT_FALSE(y_variant_check_format_string(wrapped.get(), "(as*)", FALSE));
}

TEST(VariantValues, CompareEqualAndAccess) {
  // The unsigned rows catch a signed comparison: 18446744073709551615 would read as -1 and sort
  // below 1, and byte 0xff likewise. The result is checked as exactly -1, 0 or 1, not just by its
  // sign.
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {{"int16 -5", "int16 3", -1}, {"uint64 18446744073709551615", "uint64 1", 1},
               {"2.5", "2.5", 0},           {"'abc'", "'abd'", -1},
               {"true", "false", 1},        {"byte 0xff", "byte 0x01", 1},
               {"int64 -1", "int64 -2", 1}};
  for (const auto& c : cases) {
    VariantPtr a = parse(nullptr, c.a), b = parse(nullptr, c.b);
    EXPECT_EQ(y_variant_compare(a.get(), b.get()), c.want) << c.a << " vs " << c.b;
  }
  VariantPtr x = parse(nullptr, "[1, 2]"), y2 = parse(nullptr, "[1, 2]"),
             z = parse(nullptr, "[1, 3]");
  EXPECT_TRUE(y_variant_equal(x.get(), y2.get()));
  EXPECT_FALSE(y_variant_equal(x.get(), z.get()));
  // The bytes are the same as those of [1, 2], but the type is "au" and not "ai", and that alone
  // must make the values unequal.
  VariantPtr wrong = parse(nullptr, "[uint32 1, 2]");
  EXPECT_FALSE(y_variant_equal(x.get(), wrong.get()));

  size_t n = 0;
  // The 4 is the element size in bytes and n counts elements, not bytes. The pointer belongs to x
  // and is not freed.
  const int32_t* fixed = static_cast<const int32_t*>(y_variant_get_fixed_array(x.get(), &n, 4));
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(fixed[1], 2);
  VariantPtr bs = sink(y_variant_new_bytestring("hi"));
  EXPECT_STREQ(y_variant_get_bytestring(bs.get()), "hi");
  EXPECT_EQ(y_variant_classify(bs.get()), Y_VARIANT_CLASS_ARRAY);
  // The type has to be given, since "nothing" alone does not say what it is a maybe of. An empty
  // maybe has no child and counts as 0 children.
  VariantPtr maybe = parse("mi", "nothing");
  EXPECT_EQ(y_variant_get_maybe(maybe.get()), nullptr);
  EXPECT_EQ(y_variant_n_children(maybe.get()), 0u);
}

}  // namespace
