// Arguments a builder takes through format strings are written straight
// into its bytes, by a path chosen from the shape of the expected type: one
// leaf, an entry of a string key and a leaf or variant, or any tuple of
// leaves, variants and tuples. Each shape must give the bytes the
// constructors give for the same content, and an argument that is not
// acceptable must be refused without leaving anything behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <yexa/ycxx.hpp>

#include "log_capture.h"
#include "value_text.h"

namespace {

using y::VariantPtr;

// The value of `type` with `adds` applied to a builder of it.
VariantPtr built(const char* type, const std::function<void(YVariantBuilder*)>& adds) {
  YVariantBuilder b;
  y_variant_builder_init(&b, Y_VARIANT_TYPE(type));
  adds(&b);
  return y::sink(y_variant_builder_end(&b));
}

// The reference: the same content as text, read by the parser, with its
// members made again by the constructors.
std::string reference_bytes(const char* type, const std::string& text) {
  VariantPtr v = value_parsed(type, text);
  if (!v) return "";
  std::vector<YVariant*> kids;
  for (size_t i = 0, n = y_variant_n_children(v.get()); i < n; i++)
    kids.push_back(y_variant_get_child_value(v.get(), i));
  VariantPtr again = y::sink(y_variant_new_array(
      Y_VARIANT_TYPE(y_variant_get_type_string(v.get()) + 1), kids.data(), kids.size()));
  for (YVariant* k : kids) y_variant_unref(k);
  return value_bytes(again.get());
}

struct ArgsCase {
  const char* type;  // an array type
  std::string text;  // its content
  std::function<void(YVariantBuilder*)> adds;
};

void expect_same_bytes(const ArgsCase& c) {
  SCOPED_TRACE(std::string(c.type) + " <- " + c.text.substr(0, 80));
  VariantPtr v = built(c.type, c.adds);
  ASSERT_TRUE(v);
  EXPECT_STREQ(y_variant_get_type_string(v.get()), c.type);
  EXPECT_EQ(value_bytes(v.get()), reference_bytes(c.type, c.text));
  EXPECT_TRUE(y_variant_is_normal_form(v.get()));
}

TEST(VariantBuilderArgs, LeavesAndEntriesOfEveryBasicType) {
  const std::string k300(300, 'k');
  // Strings at the edge of the room a small record keeps its bytes in.
  const std::string s22(22, 'a'), s23(23, 'b'), s24(24, 'c');
  const std::string edge_text = "{'a': <'" + s22 + "'>, 'b': <'" + s23 + "'>, 'c': <'" + s24 +
                                "'>, 'e': <@ai []>, 'x': <int64 -1>}";
  const auto edge_adds = [&](YVariantBuilder* b) {
    y_variant_builder_add(b, "{sv}", "a", y_variant_new_string(s22.c_str()));
    y_variant_builder_add(b, "{sv}", "b", y_variant_new_string(s23.c_str()));
    y_variant_builder_add(b, "{sv}", "c", y_variant_new_string(s24.c_str()));
    y_variant_builder_add(b, "{sv}", "e", y_variant_new_array(Y_VARIANT_TYPE("i"), nullptr, 0));
    y_variant_builder_add(b, "{sv}", "x", y_variant_new_int64(-1));
  };
  const ArgsCase cases[] = {
      // Any nonzero int is true; a byte or 16-bit leaf keeps only its bits.
      {"ab", "[true, false, true]",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "b", TRUE);
         y_variant_builder_add(b, "b", FALSE);
         y_variant_builder_add(b, "b", 2);
       }},
      {"ay", "[0, 255, 1]",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "y", 0);
         y_variant_builder_add(b, "y", 255);
         y_variant_builder_add(b, "y", 257);
       }},
      {"an", "[-32768, 7]",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "n", -32768);
         y_variant_builder_add(b, "n", 7);
       }},
      {"aq", "[65535]", [](YVariantBuilder* b) { y_variant_builder_add(b, "q", 65535); }},
      {"ai", "[-1, 2147483647]",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "i", -1);
         y_variant_builder_add(b, "i", 2147483647);
       }},
      {"au", "[4294967295]",
       [](YVariantBuilder* b) { y_variant_builder_add(b, "u", 4294967295u); }},
      {"ah", "[handle 3]", [](YVariantBuilder* b) { y_variant_builder_add(b, "h", 3); }},
      {"ax", "[-9223372036854775808]",
       [](YVariantBuilder* b) { y_variant_builder_add(b, "x", INT64_MIN); }},
      {"at", "[18446744073709551615]",
       [](YVariantBuilder* b) { y_variant_builder_add(b, "t", UINT64_MAX); }},
      {"ad", "[0.5, -1e300]",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "d", 0.5);
         y_variant_builder_add(b, "d", -1e300);
       }},
      {"as", "['', 'é']",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "s", "");
         y_variant_builder_add(b, "s", "é");
       }},
      {"a{sb}", "{'a': true, '': false, 'c': true}",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "{sb}", "a", TRUE);
         y_variant_builder_add(b, "{sb}", "", FALSE);
         y_variant_builder_add(b, "{sb}", "c", 4);
       }},
      {"a{sy}", "{'a': 1}", [](YVariantBuilder* b) { y_variant_builder_add(b, "{sy}", "a", 1); }},
      {"a{sn}", "{'abc': -2}",
       [](YVariantBuilder* b) { y_variant_builder_add(b, "{sn}", "abc", -2); }},
      {"a{sq}", "{'a': 2}", [](YVariantBuilder* b) { y_variant_builder_add(b, "{sq}", "a", 2); }},
      {"a{si}", "{'x': 1, 'yyyyyyyyyyyyy': -1}",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "{si}", "x", 1);
         y_variant_builder_add(b, "{si}", "yyyyyyyyyyyyy", -1);
       }},
      {"a{su}", "{'a': 5}", [](YVariantBuilder* b) { y_variant_builder_add(b, "{su}", "a", 5u); }},
      {"a{sh}", "{'a': handle 1}",
       [](YVariantBuilder* b) { y_variant_builder_add(b, "{sh}", "a", 1); }},
      {"a{sx}", "{'a': -5, 'bcdefgh': 6}",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "{sx}", "a", int64_t(-5));
         y_variant_builder_add(b, "{sx}", "bcdefgh", int64_t(6));
       }},
      {"a{st}", "{'a': 5}",
       [](YVariantBuilder* b) { y_variant_builder_add(b, "{st}", "a", uint64_t(5)); }},
      {"a{sd}", "{'a': 1.5}",
       [](YVariantBuilder* b) { y_variant_builder_add(b, "{sd}", "a", 1.5); }},
      {"a{ss}", "{'a': '', '': 'bcd'}",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "{ss}", "a", "");
         y_variant_builder_add(b, "{ss}", "", "bcd");
       }},
      {"a{so}", "{'a': '/x'}",
       [](YVariantBuilder* b) { y_variant_builder_add(b, "{so}", "a", "/x"); }},
      {"a{sg}", "{'a': 'a{sv}'}",
       [](YVariantBuilder* b) { y_variant_builder_add(b, "{sg}", "a", "a{sv}"); }},
      // Variants of every kind of content: leaves, containers, values that
      // are not in serialised form, nested variants, empty containers.
      {"a{sv}",
       "{'i': <1>, 's': <'x'>, 'e': <@as []>, 'm': <@mi nothing>, 'n': <<<byte 3>>>,"
       " 't': <(1, 'z')>, 'u': <()>}",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "{sv}", "i", y_variant_new_int32(1));
         y_variant_builder_add(b, "{sv}", "s", y_variant_new_string("x"));
         y_variant_builder_add(b, "{sv}", "e",
                               y_variant_new_array(Y_VARIANT_TYPE("s"), nullptr, 0));
         y_variant_builder_add(b, "{sv}", "m", y_variant_new_maybe(Y_VARIANT_TYPE("i"), nullptr));
         y_variant_builder_add(b, "{sv}", "n",
                               y_variant_new_variant(y_variant_new_variant(y_variant_new_byte(3))));
         YVariant* members[] = {y_variant_new_int32(1), y_variant_new_string("z")};
         y_variant_builder_add(b, "{sv}", "t", y_variant_new_tuple(members, 2));
         y_variant_builder_add(b, "{sv}", "u", y_variant_new_tuple(nullptr, 0));
       }},
      {"a{sv}", edge_text, edge_adds},
      // Keys long enough that the entry's framing offset needs two bytes.
      {"a{si}", "{'" + k300 + "': 1, 'k': 2}",
       [&](YVariantBuilder* b) {
         y_variant_builder_add(b, "{si}", k300.c_str(), 1);
         y_variant_builder_add(b, "{si}", "k", 2);
       }},
      {"a{sv}", "{'" + k300 + "': <'" + k300 + "'>}",
       [&](YVariantBuilder* b) {
         y_variant_builder_add(b, "{sv}", k300.c_str(), y_variant_new_string(k300.c_str()));
       }},
  };
  for (const ArgsCase& c : cases) expect_same_bytes(c);
}

// Keys and strings are measured a few bytes at a time: every short length,
// all ASCII or with a character above it at each place, must be measured
// to its end exactly, in each kind of entry and in a string leaf.
TEST(VariantBuilderArgs, KeysAndStringsOfEachShortLength) {
  std::vector<std::string> texts;
  for (size_t n = 0; n <= 9; n++) {
    std::string ascii;
    for (size_t i = 0; i < n; i++) ascii += char('a' + i);
    texts.push_back(ascii);
    for (size_t at = 0; at < n; at++)
      texts.push_back(ascii.substr(0, at) + "\u00e9" + ascii.substr(at + 1));
  }
  for (const std::string& t : texts) {
    const char* k = t.c_str();
    // Three builders of each type: later ones start light.
    for (int round = 0; round < 3; round++) {
      const ArgsCase cases[] = {
          {"a{sv}", "{'" + t + "': <'" + t + "'>}",
           [&](YVariantBuilder* b) {
             y_variant_builder_add(b, "{sv}", k, y_variant_new_string(k));
           }},
          {"a{si}", "{'" + t + "': 7}",
           [&](YVariantBuilder* b) { y_variant_builder_add(b, "{si}", k, 7); }},
          {"a{ss}", "{'" + t + "': '" + t + "'}",
           [&](YVariantBuilder* b) { y_variant_builder_add(b, "{ss}", k, k); }},
      };
      for (const ArgsCase& c : cases) expect_same_bytes(c);
    }
  }
}

// Entries and tuples whose offsets cross the one-byte and two-byte limits,
// through each path that writes them.
TEST(VariantBuilderArgs, OffsetWidthsInEntriesAndTuples) {
  for (size_t len : {250, 251, 252, 253, 254, 255, 256, 65529, 65530, 65531, 65532, 65533, 65534,
                     65535, 65536}) {
    SCOPED_TRACE(len);
    std::string s(len, 'x');
    const ArgsCase cases[] = {
        {"a{ss}", "{'" + s + "': 'v'}",
         [&](YVariantBuilder* b) { y_variant_builder_add(b, "{ss}", s.c_str(), "v"); }},
        {"a{sv}", "{'k': <'" + s + "'>}",
         [&](YVariantBuilder* b) {
           y_variant_builder_add(b, "{sv}", "k", y_variant_new_string(s.c_str()));
         }},
        {"a{sx}", "{'" + s + "': 1}",
         [&](YVariantBuilder* b) { y_variant_builder_add(b, "{sx}", s.c_str(), int64_t(1)); }},
        {"a(sis)", "[('" + s + "', 1, 'z')]",
         [&](YVariantBuilder* b) { y_variant_builder_add(b, "(sis)", s.c_str(), 1, "z"); }},
        {"a(s(ss))", "[('a', ('" + s + "', 'b'))]",
         [&](YVariantBuilder* b) { y_variant_builder_add(b, "(s(ss))", "a", s.c_str(), "b"); }},
    };
    for (const ArgsCase& c : cases) expect_same_bytes(c);
  }
}

TEST(VariantBuilderArgs, TuplesOfLeavesVariantsAndTuples) {
  const ArgsCase cases[] = {
      {"a(yx)", "[(1, 2), (3, -4)]",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "(yx)", 1, int64_t(2));
         y_variant_builder_add(b, "(yx)", 3, int64_t(-4));
       }},
      {"a(sv)", "[('a', <1>), ('', <@ms nothing>)]",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "(sv)", "a", y_variant_new_int32(1));
         y_variant_builder_add(b, "(sv)", "", y_variant_new_maybe(Y_VARIANT_TYPE("s"), nullptr));
       }},
      {"a(vv)", "[(<1>, <'two'>)]",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "(vv)", y_variant_new_int32(1), y_variant_new_string("two"));
       }},
      {"a{is}", "{1: 'one', -2: ''}",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "{is}", 1, "one");
         y_variant_builder_add(b, "{is}", -2, "");
       }},
      {"a{s(ii)}", "{'p': (1, 2)}",
       [](YVariantBuilder* b) { y_variant_builder_add(b, "{s(ii)}", "p", 1, 2); }},
      {"a((si)(ys))", "[(('a', 1), (2, 'b'))]",
       [](YVariantBuilder* b) { y_variant_builder_add(b, "((si)(ys))", "a", 1, 2, "b"); }},
      {"a(()i)", "[((), 7)]", [](YVariantBuilder* b) { y_variant_builder_add(b, "(()i)", 7); }},
      {"a()", "[(), ()]",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "()");
         y_variant_builder_add(b, "()");
       }},
      {"a(ybd)", "[(1, true, 0.25)]",
       [](YVariantBuilder* b) { y_variant_builder_add(b, "(ybd)", 1, TRUE, 0.25); }},
      {"a(ogs)", "[(objectpath '/a', signature 'ai', 's')]",
       [](YVariantBuilder* b) { y_variant_builder_add(b, "(ogs)", "/a", "ai", "s"); }},
  };
  for (const ArgsCase& c : cases) expect_same_bytes(c);
}

// Builders one after another reuse what the last one knew of its type: a
// type that differs from an earlier one only near its end, at every length,
// is still a type of its own.
TEST(VariantBuilderArgs, TypesThatDifferOnlyAtTheEnd) {
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"a(u)", "a(i)"},         {"a{si}", "a{su}"},       {"a(iii)", "a(iiu)"},
      {"a(iiiii)", "a(iiiiu)"}, {"a{s(ii)}", "a{s(iu)}"}, {"a(iiiiii)", "a(iiiiiu)"},
  };
  // Arrays of arrays differ in their very last character.
  for (size_t depth = 1; depth <= 10; depth++)
    pairs.emplace_back(std::string(depth, 'a') + "i", std::string(depth, 'a') + "u");
  for (int round = 0; round < 2; round++) {
    for (const auto& pair : pairs) {
      for (const std::string& type : {pair.first, pair.second}) {
        SCOPED_TRACE(type);
        VariantPtr v = built(type.c_str(), [](YVariantBuilder*) {});
        ASSERT_TRUE(v);
        EXPECT_EQ(y_variant_get_type_string(v.get()), type);
        // An element of the type asked for is taken, and only that.
        VariantPtr one = built(type.c_str(), [&](YVariantBuilder* b) {
          y_variant_builder_add_value(
              b, y_variant_new_from_data(Y_VARIANT_TYPE(type.c_str() + 1), nullptr, 0, TRUE,
                                         nullptr, nullptr));
        });
        ASSERT_TRUE(one);
        EXPECT_EQ(y_variant_get_type_string(one.get()), type);
        EXPECT_EQ(y_variant_n_children(one.get()), 1u);
      }
    }
  }
}

// A builder of a type this thread last built large starts with room for as
// much; a value smaller than that room, or larger, is still exactly its bytes.
TEST(VariantBuilderArgs, SizesOfEarlierValuesOfTheType) {
  for (int n : {20000, 20000, 3, 50, 0, 40000, 1}) {
    SCOPED_TRACE(n);
    std::string text = "{";
    for (int i = 0; i < n; i++)
      text += (i ? ", '" : "'") + std::to_string(i) + "': <" + std::to_string(i) + ">";
    text += "}";
    VariantPtr v = built("a{sv}", [n](YVariantBuilder* b) {
      for (int i = 0; i < n; i++)
        y_variant_builder_add(b, "{sv}", std::to_string(i).c_str(), y_variant_new_int32(i));
    });
    ASSERT_TRUE(v);
    EXPECT_EQ(value_bytes(v.get()), reference_bytes("a{sv}", text));
  }
}

// Tuples nested deep, and tuples with many framing offsets, through one
// format string each.
TEST(VariantBuilderArgs, DeepAndWideTuples) {
  std::string deep_type = "s", deep_text = "'x'";
  for (int i = 0; i < 12; i++) {
    deep_type = "(" + deep_type + "i)";
    deep_text = "(" + deep_text + ", " + std::to_string(i) + ")";
  }
  std::string deep_array = "a" + deep_type;
  expect_same_bytes({deep_array.c_str(), "[" + deep_text + "]", [&](YVariantBuilder* b) {
                       y_variant_builder_add(b, deep_type.c_str(), "x", 0, 1, 2, 3, 4, 5, 6, 7, 8,
                                             9, 10, 11);
                     }});
  const std::string wide_type = "(" + std::string(20, 's') + ")", wide_array = "a" + wide_type;
  std::string wide_text = "(";
  for (int i = 0; i < 20; i++) wide_text += (i ? ", '" : "'") + std::string(i * 20, 'w') + "'";
  wide_text += ")";
  std::vector<std::string> w;
  for (int i = 0; i < 20; i++) w.push_back(std::string(i * 20, 'w'));
  expect_same_bytes({wide_array.c_str(), "[" + wide_text + "]", [&](YVariantBuilder* b) {
                       y_variant_builder_add(
                           b, wide_type.c_str(), w[0].c_str(), w[1].c_str(), w[2].c_str(),
                           w[3].c_str(), w[4].c_str(), w[5].c_str(), w[6].c_str(), w[7].c_str(),
                           w[8].c_str(), w[9].c_str(), w[10].c_str(), w[11].c_str(), w[12].c_str(),
                           w[13].c_str(), w[14].c_str(), w[15].c_str(), w[16].c_str(),
                           w[17].c_str(), w[18].c_str(), w[19].c_str());
                     }});
}

// An argument that is not acceptable is reported and adds nothing; the
// entries around it are kept, and a floating variant that was refused with
// its entry is not leaked (the leak checker of the sanitizer build sees it).
TEST(VariantBuilderArgs, RefusedArgumentsLeaveNothingBehind) {
  struct Refusal {
    const char* what;
    std::function<void(YVariantBuilder*)> add;
  };
  const Refusal refusals[] = {
      {"key not UTF-8", [](YVariantBuilder* b) { y_variant_builder_add(b, "{ss}", "\xff", "v"); }},
      {"key missing",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "{ss}", static_cast<char*>(nullptr), "v");
       }},
      {"value not UTF-8",
       [](YVariantBuilder* b) { y_variant_builder_add(b, "{ss}", "k", "a\xc3"); }},
      {"value missing",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "{ss}", "k", static_cast<char*>(nullptr));
       }},
      // Formats that start like the entry type but are not it.
      {"format longer than the type",
       [](YVariantBuilder* b) { y_variant_builder_add(b, "{ss}s", "k", "v", "w"); }},
      {"format of another entry",
       [](YVariantBuilder* b) { y_variant_builder_add(b, "{sy}", "k", 1); }},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    LogCapture log;
    VariantPtr v = built("a{ss}", [&](YVariantBuilder* b) {
      y_variant_builder_add(b, "{ss}", "before", "1");
      r.add(b);
      y_variant_builder_add(b, "{ss}", "after", "2");
    });
    EXPECT_TRUE(log.has_level(Y_LOG_LEVEL_CRITICAL));
    ASSERT_TRUE(v);
    EXPECT_EQ(value_bytes(v.get()), reference_bytes("a{ss}", "{'before': '1', 'after': '2'}"));
  }
  const Refusal tuple_refusals[] = {
      {"object path",
       [](YVariantBuilder* b) { y_variant_builder_add(b, "(ogs)", "no/path", "s", "s"); }},
      {"signature", [](YVariantBuilder* b) { y_variant_builder_add(b, "(ogs)", "/", "z", "s"); }},
      {"string", [](YVariantBuilder* b) { y_variant_builder_add(b, "(ogs)", "/", "s", "\xfe"); }},
      {"variant missing",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "(ogv)", "/", "s", static_cast<YVariant*>(nullptr));
       }},
  };
  for (const Refusal& r : tuple_refusals) {
    SCOPED_TRACE(r.what);
    LogCapture log;
    bool variant = std::string(r.what) == "variant missing";
    VariantPtr v = built(variant ? "a(ogv)" : "a(ogs)", [&](YVariantBuilder* b) {
      r.add(b);
      if (variant)
        y_variant_builder_add(b, "(ogv)", "/ok", "ai", y_variant_new_string("fine"));
      else
        y_variant_builder_add(b, "(ogs)", "/ok", "ai", "fine");
    });
    EXPECT_TRUE(log.has_level(Y_LOG_LEVEL_CRITICAL));
    ASSERT_TRUE(v);
    EXPECT_EQ(value_bytes(v.get()),
              variant ? reference_bytes("a(ogv)", "[(objectpath '/ok', signature 'ai', <'fine'>)]")
                      : reference_bytes("a(ogs)", "[(objectpath '/ok', signature 'ai', 'fine')]"));
  }
  // A floating variant whose key is refused: the entry is not added.
  LogCapture log;
  VariantPtr v = built("a{sv}", [](YVariantBuilder* b) {
    y_variant_builder_add(b, "{sv}", "\xff", y_variant_new_int32(1));
    y_variant_builder_add(b, "{sv}", "k", y_variant_new_int32(2));
  });
  EXPECT_TRUE(log.has_level(Y_LOG_LEVEL_CRITICAL));
  ASSERT_TRUE(v);
  EXPECT_EQ(value_bytes(v.get()), reference_bytes("a{sv}", "{'k': <2>}"));
}

// Small arrays of leaves or entries built on their own and ended at once
// start without a builder state of their own once this thread has built
// their type; every way of using them must give what the first builder of
// the type gave: the reference bytes, in a value that owns them.
struct ChildCase {
  const char* what;
  const char* type;  // an array type
  std::string text;  // what the adds make
  std::function<void(YVariantBuilder*)> adds;
  bool critical = false;  // an add is refused on the way
};

TEST(VariantBuilderArgs, ChildBuildersOfSmallArrays) {
  std::string many_ints = "[", many_entries = "{", long_entries = "{";
  for (int i = 0; i < 30; i++) many_ints += (i ? ", " : "") + std::to_string(i * 1000);
  const std::string nineteen_ints = many_ints.substr(0, many_ints.find(", 19000"));
  for (int i = 0; i < 20; i++)
    many_entries += (i ? ", '" : "'") + std::to_string(i) + "': " + std::to_string(-i);
  std::string many_bytes = "[byte 122";
  for (int i = 1; i < 300; i++) many_bytes += ", 122";
  many_bytes += "]";
  const std::string long_key(70, 'k'), long_value(200, 'v');
  const std::string unchecked_bytes = value_bytes(value_parsed("ai", "[7, 8]").get());
  VariantPtr unchecked = value_from_bytes("ai", unchecked_bytes, false);
  long_entries += "'a': 'b', '" + long_key + "': '" + long_value + "'}";
  const ChildCase cases[] = {
      {"empty", "ai", "@ai []", [](YVariantBuilder*) {}},
      {"a few leaves", "ai", "[1, -2, 3, 2147483647]",
       [](YVariantBuilder* b) {
         for (int v : {1, -2, 3, 2147483647}) y_variant_builder_add(b, "i", v);
       }},
      {"leaves past the room", "ai", many_ints + "]",
       [](YVariantBuilder* b) {
         for (int i = 0; i < 30; i++) y_variant_builder_add(b, "i", i * 1000);
       }},
      {"leaves up to the end of the room", "ai", nineteen_ints + "]",
       [](YVariantBuilder* b) {
         for (int i = 0; i < 19; i++) y_variant_builder_add(b, "i", i * 1000);
       }},
      {"aligned leaves", "ax", "[int64 -1, 4294967296]",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "x", yint64(-1));
         y_variant_builder_add(b, "x", yint64(1) << 32);
       }},
      {"bytes past 255 elements", "ay", many_bytes,
       [](YVariantBuilder* b) {
         for (int i = 0; i < 300; i++) y_variant_builder_add(b, "y", 'z');
       }},
      {"entries", "a{si}", "{'x': 10, 'y': -20}",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "{si}", "x", 10);
         y_variant_builder_add(b, "{si}", "y", -20);
       }},
      {"as many entries as the room takes, and one more", "a{si}",
       "{'a': 1, 'bcdefgh': 2, 'ijklmnopqrstuvwxy': 3, '': 4}",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "{si}", "a", 1);
         y_variant_builder_add(b, "{si}", "bcdefgh", 2);
         y_variant_builder_add(b, "{si}", "ijklmnopqrstuvwxy", 3);
         y_variant_builder_add(b, "{si}", "", 4);
       }},
      {"entries past the offsets", "a{si}", many_entries + "}",
       [](YVariantBuilder* b) {
         for (int i = 0; i < 20; i++)
           y_variant_builder_add(b, "{si}", std::to_string(i).c_str(), -i);
       }},
      {"an entry larger than the room", "a{ss}", long_entries,
       [&](YVariantBuilder* b) {
         y_variant_builder_add(b, "{ss}", "a", "b");
         y_variant_builder_add(b, "{ss}", long_key.c_str(), long_value.c_str());
       }},
      {"padded entries", "a{sd}", "{'abc': 0.5, 'de': -2.25}",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "{sd}", "abc", 0.5);
         y_variant_builder_add(b, "{sd}", "de", -2.25);
       }},
      {"variants of every size a small record holds", "a{sv}",
       "{'a': <'" + std::string(22, 'a') + "'>, 'b': <'" + std::string(23, 'b') + "'>, 'c': <'" +
           std::string(24, 'c') + "'>, 'e': <@ai []>}",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "{sv}", "a", y_variant_new_string(std::string(22, 'a').c_str()));
         y_variant_builder_add(b, "{sv}", "b", y_variant_new_string(std::string(23, 'b').c_str()));
         y_variant_builder_add(b, "{sv}", "c", y_variant_new_string(std::string(24, 'c').c_str()));
         y_variant_builder_add(b, "{sv}", "e",
                               y_variant_new_array(Y_VARIANT_TYPE("i"), nullptr, 0));
       }},
      {"variants taken over", "a{sv}", "{'n': <int64 5>, 's': <'text'>, 'b': <true>}",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "{sv}", "n", y_variant_new_int64(5));
         y_variant_builder_add(b, "{sv}", "s", y_variant_new_string("text"));
         y_variant_builder_add(b, "{sv}", "b", y_variant_new_boolean(TRUE));
       }},
      {"a variant whose bytes are not known to be normal", "a{sv}", "{'a': <1>, 'u': <[7, 8]>}",
       [&](YVariantBuilder* b) {
         y_variant_builder_add(b, "{sv}", "a", y_variant_new_int32(1));
         y_variant_builder_add(b, "{sv}", "u", unchecked.get());
       }},
      {"a value added between leaves", "ai", "[1, 2, 3]",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "i", 1);
         y_variant_builder_add_value(b, y_variant_new_int32(2));
         y_variant_builder_add(b, "i", 3);
       }},
      {"another format for the same type", "ai", "[1, 2]",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "i", 1);
         y_variant_builder_add(b, "@i", y_variant_new_int32(2));
       }},
      {"leaves after a refused add", "ai", "[1, 2]",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "i", 1);
         y_variant_builder_add(b, "s", "not an int");
         y_variant_builder_add(b, "i", 2);
       },
       true},
      {"entries after a refused key", "a{sv}", "{'k': <2>}",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "{sv}", "\xff", y_variant_new_int32(1));
         y_variant_builder_add(b, "{sv}", "k", y_variant_new_int32(2));
       },
       true},
      {"a container opened in an array of leaves", "ai", "[7]",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "i", 7);
         y_variant_builder_open(b, Y_VARIANT_TYPE("ai"));
         y_variant_builder_close(b);
       },
       true},
  };
  for (const ChildCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string want = value_bytes(value_parsed(c.type, c.text).get());
    // The first builder of the type in this thread, and later ones.
    for (int round = 0; round < 3; round++) {
      SCOPED_TRACE(round);
      LogCapture log;
      VariantPtr v = built(c.type, c.adds);
      EXPECT_EQ(log.has_level(Y_LOG_LEVEL_CRITICAL), c.critical);
      ASSERT_TRUE(v);
      EXPECT_STREQ(y_variant_get_type_string(v.get()), c.type);
      EXPECT_EQ(value_bytes(v.get()), want);
      EXPECT_TRUE(y_variant_is_normal_form(v.get()));
    }
  }
}

// A thread remembers where its callers keep the type strings of the small
// arrays it builds most often. A type string rewritten in place at that
// address is another type all the same, whether it is shorter, longer or
// as long as the one before it.
TEST(VariantBuilderArgs, TypeStringsRewrittenInPlace) {
  const ChildCase steps[] = {
      {"leaves", "ai", "[1, -2]",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "i", 1);
         y_variant_builder_add(b, "i", -2);
       }},
      {"leaves of another type as long", "ay", "[byte 3, 4]",
       [](YVariantBuilder* b) {
         y_variant_builder_add(b, "y", 3);
         y_variant_builder_add(b, "y", 4);
       }},
      {"entries, longer", "a{si}", "{'k': 5}",
       [](YVariantBuilder* b) { y_variant_builder_add(b, "{si}", "k", 5); }},
      {"leaves again, shorter", "ai", "[6]",
       [](YVariantBuilder* b) { y_variant_builder_add(b, "i", 6); }},
  };
  char type[8] = {};
  for (const ChildCase& c : steps) {
    SCOPED_TRACE(c.what);
    std::snprintf(type, sizeof type, "%s", c.type);
    const std::string want = value_bytes(value_parsed(c.type, c.text).get());
    // Enough builders of the type for it to be among those remembered.
    for (int round = 0; round < 600; round++) {
      YVariantBuilder b;
      y_variant_builder_init(&b, Y_VARIANT_TYPE(type));
      c.adds(&b);
      VariantPtr v = y::sink(y_variant_builder_end(&b));
      ASSERT_TRUE(v);
      ASSERT_STREQ(y_variant_get_type_string(v.get()), c.type) << round;
      ASSERT_EQ(value_bytes(v.get()), want) << round;
    }
  }
}

// A child array ended and handed on: consumed by its parent at once, kept
// and added twice, built while another child is open, or ended after the
// thread that began it has gone. Each parent holds the bytes it was given.
TEST(VariantBuilderArgs, ChildBuildersHandedOn) {
  auto ints = [](std::initializer_list<int> vs) {
    YVariantBuilder b;
    y_variant_builder_init(&b, Y_VARIANT_TYPE("ai"));
    for (int v : vs) y_variant_builder_add(&b, "i", v);
    return y_variant_builder_end(&b);
  };
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    // Consumed: the floating result is taken by the parent's entry.
    VariantPtr consumed = built("a{sv}", [&](YVariantBuilder* b) {
      y_variant_builder_add(b, "{sv}", "a", ints({1, 2}));
      y_variant_builder_add(b, "{sv}", "b", ints({}));
    });
    EXPECT_EQ(value_bytes(consumed.get()),
              value_bytes(value_parsed("a{sv}", "{'a': <[1, 2]>, 'b': <@ai []>}").get()));

    // Kept, added twice, then read again: still its own bytes.
    VariantPtr kept = y::sink(ints({5, 6, 7}));
    ASSERT_FALSE(y_variant_is_floating(kept.get()));
    VariantPtr twice = built("a{sv}", [&](YVariantBuilder* b) {
      y_variant_builder_add(b, "{sv}", "x", kept.get());
      y_variant_builder_add(b, "{sv}", "y", kept.get());
    });
    EXPECT_EQ(value_bytes(twice.get()),
              value_bytes(value_parsed("a{sv}", "{'x': <[5, 6, 7]>, 'y': <[5, 6, 7]>}").get()));
    EXPECT_EQ(value_text(kept.get()), "[5, 6, 7]");
    EXPECT_EQ(value_bytes(kept.get()), value_bytes(value_parsed("ai", "[5, 6, 7]").get()));

    // Nested: a child of entries holding a child of leaves, both open at
    // once, and the result added under an outer array.
    YVariantBuilder outer;
    y_variant_builder_init(&outer, Y_VARIANT_TYPE("aa{sv}"));
    YVariantBuilder entries, leaves;
    y_variant_builder_init(&entries, Y_VARIANT_TYPE("a{sv}"));
    y_variant_builder_init(&leaves, Y_VARIANT_TYPE("ai"));
    y_variant_builder_add(&leaves, "i", 3);
    y_variant_builder_add(&entries, "{sv}", "n", y_variant_new_int32(1));
    y_variant_builder_add(&leaves, "i", 4);
    y_variant_builder_add(&entries, "{sv}", "l", y_variant_builder_end(&leaves));
    y_variant_builder_add_value(&outer, y_variant_builder_end(&entries));
    y_variant_builder_open(&outer, Y_VARIANT_TYPE("a{sv}"));
    y_variant_builder_add(&outer, "{sv}", "m", ints({8}));
    y_variant_builder_close(&outer);
    VariantPtr nested = y::sink(y_variant_builder_end(&outer));
    EXPECT_EQ(
        value_bytes(nested.get()),
        value_bytes(value_parsed("aa{sv}", "[{'n': <1>, 'l': <[3, 4]>}, {'m': <[8]>}]").get()));

    // A builder of its own (new, ref, unref), and one cleared unended.
    YVariantBuilder* heap = y_variant_builder_new(Y_VARIANT_TYPE("a{si}"));
    y_variant_builder_ref(heap);
    y_variant_builder_add(heap, "{si}", "k", 1);
    y_variant_builder_unref(heap);
    VariantPtr from_heap = y::sink(y_variant_builder_end(heap));
    y_variant_builder_unref(heap);
    EXPECT_EQ(value_bytes(from_heap.get()), value_bytes(value_parsed("a{si}", "{'k': 1}").get()));
    YVariantBuilder dropped;
    y_variant_builder_init(&dropped, Y_VARIANT_TYPE("a{sv}"));
    y_variant_builder_add(&dropped, "{sv}", "k", y_variant_new_string("gone"));
    y_variant_builder_clear(&dropped);
  }

  // Begun in a thread that ends before the builder does: the builder does
  // not depend on what that thread kept.
  YVariantBuilder moved;
  std::thread([&] {
    for (int i = 0; i < 2; i++) {
      y_variant_builder_init(&moved, Y_VARIANT_TYPE("a{ss}"));
      y_variant_builder_add(&moved, "{ss}", "k", "v");
      if (i == 0) y_variant_builder_clear(&moved);
    }
  }).join();
  y_variant_builder_add(&moved, "{ss}", "l", "w");
  VariantPtr v = y::sink(y_variant_builder_end(&moved));
  EXPECT_EQ(value_bytes(v.get()), value_bytes(value_parsed("a{ss}", "{'k': 'v', 'l': 'w'}").get()));
}

}  // namespace

// A "v" argument is taken over only when it is floating and nobody else
// holds it; every other way it can arrive must leave it whole for its
// holders (the sanitizer build sees a record freed or reused too early, or
// one that is never given back). The same leaf kinds are then made afresh,
// so that a record handed back to the pool too early would be overwritten
// while a holder still reads it.
TEST(VariantBuilderArgs, VariantArgumentsOfEveryHolding) {
  struct Holding {
    const char* what;
    const char* text;  // the leaf as text
    std::function<YVariant*()> make;
    bool held;  // the caller keeps a reference of its own
  };
  const std::string long_string(40, 'L');
  VariantPtr parent = value_parsed("(ix)", "(7, 8)");
  const Holding holdings[] = {
      {"floating int32", "<5>", [] { return y_variant_new_int32(5); }, false},
      {"floating double", "<2.5>", [] { return y_variant_new_double(2.5); }, false},
      {"floating string", "<'short'>", [] { return y_variant_new_string("short"); }, false},
      {"floating string too long for a pooled record",
       "<'LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL'>",
       [&] { return y_variant_new_string(long_string.c_str()); }, false},
      {"floating, also referenced", "<int64 9>",
       [] { return y_variant_ref(y_variant_new_int64(9)); }, true},
      {"sunk", "<true>", [] { return y_variant_ref_sink(y_variant_new_boolean(TRUE)); }, true},
      {"a child of a container", "<int64 8>",
       [&] { return y_variant_get_child_value(parent.get(), 1); }, true},
      {"floating array of a child builder", "<[1, 2]>",
       [] {
         YVariantBuilder c;
         y_variant_builder_init(&c, Y_VARIANT_TYPE("ai"));
         y_variant_builder_add(&c, "i", 1);
         y_variant_builder_add(&c, "i", 2);
         return y_variant_builder_end(&c);
       },
       false},
  };
  for (const Holding& h : holdings) {
    SCOPED_TRACE(h.what);
    // Twice: the second round finds the first round's records in the pool.
    for (int round = 0; round < 2; round++) {
      YVariant* arg = h.make();
      std::string before = value_text(arg);
      VariantPtr v = built("a{sv}", [&](YVariantBuilder* b) {
        y_variant_builder_add(b, "{sv}", "k", arg);
        y_variant_builder_add(b, "{sv}", "n", y_variant_new_int32(round));
      });
      ASSERT_TRUE(v);
      EXPECT_EQ(value_bytes(v.get()),
                reference_bytes("a{sv}", std::string("{'k': ") + h.text + ", 'n': <" +
                                             std::to_string(round) + ">}"));
      if (!h.held) continue;
      EXPECT_FALSE(y_variant_is_floating(arg));
      VariantPtr fresh[] = {y::sink(y_variant_new_int64(-1)), y::sink(y_variant_new_boolean(FALSE)),
                            y::sink(y_variant_new_int32(-2))};
      EXPECT_EQ(value_text(arg), before);
      y_variant_unref(arg);
    }
  }
}

// A container opened in an array must be of the array's element type; one
// of another type, even one that shares the start of it, is refused and
// leaves the parent as it was.
TEST(VariantBuilderArgs, OpenedContainersOfAnotherTypeAreRefused) {
  const struct {
    const char* parent;
    const char* opened;
  } refusals[] = {
      {"aa{sv}", "ai"}, {"aa{sv}", "a{si}"}, {"aa{sv}", "aa{sv}"}, {"aai", "ay"},
      {"aai", "aai"},   {"a(ii)", "(iu)"},   {"a{sai}", "{say}"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(std::string(r.parent) + " <- " + r.opened);
    LogCapture log;
    VariantPtr v = built(
        r.parent, [&](YVariantBuilder* b) { y_variant_builder_open(b, Y_VARIANT_TYPE(r.opened)); });
    EXPECT_TRUE(log.has_level(Y_LOG_LEVEL_CRITICAL));
    ASSERT_TRUE(v);
    EXPECT_EQ(y_variant_n_children(v.get()), 0u);
    EXPECT_STREQ(y_variant_get_type_string(v.get()), r.parent);
  }
}

// Containers opened inside a parent end with their framing offsets written
// there in place: every short count, and parents whose children alternate
// between types.
TEST(VariantBuilderArgs, OpenedContainersOfEachShortLength) {
  for (int n = 0; n <= 9; n++) {
    SCOPED_TRACE(n);
    std::string entries = "{", strings = "[";
    for (int i = 0; i < n; i++) {
      entries += (i ? ", '" : "'") + std::to_string(i) + "': <" + std::to_string(i * 3) + ">";
      strings += (i ? ", '" : "'") + std::string(size_t(i), 's') + "'";
    }
    entries += "}";
    strings += "]";
    const auto fill = [n](YVariantBuilder* b) {
      y_variant_builder_open(b, Y_VARIANT_TYPE("a{sv}"));
      for (int i = 0; i < n; i++)
        y_variant_builder_add(b, "{sv}", std::to_string(i).c_str(), y_variant_new_int32(i * 3));
      y_variant_builder_close(b);
      y_variant_builder_open(b, Y_VARIANT_TYPE("as"));
      for (int i = 0; i < n; i++)
        y_variant_builder_add(b, "s", std::string(size_t(i), 's').c_str());
      y_variant_builder_close(b);
    };
    expect_same_bytes({"aa{sv}", "[" + entries + ", " + entries + "]", [&](YVariantBuilder* b) {
                         for (int k = 0; k < 2; k++) {
                           y_variant_builder_open(b, Y_VARIANT_TYPE("a{sv}"));
                           for (int i = 0; i < n; i++)
                             y_variant_builder_add(b, "{sv}", std::to_string(i).c_str(),
                                                   y_variant_new_int32(i * 3));
                           y_variant_builder_close(b);
                         }
                       }});
    expect_same_bytes({"a(a{sv}as)",
                       "[(" + entries + ", " + strings + "), (" + entries + ", " + strings + ")]",
                       [&](YVariantBuilder* b) {
                         for (int k = 0; k < 2; k++) {
                           y_variant_builder_open(b, Y_VARIANT_TYPE("(a{sv}as)"));
                           fill(b);
                           y_variant_builder_close(b);
                         }
                       }});
  }
}

// Value records and packing space are kept per thread for reuse; a thread
// that ends gives them back, also those released by its other thread-local
// objects once its spares are gone (the sanitizer build's leak check sees
// what is kept). Values made there and read or freed elsewhere stay whole.
TEST(VariantRecords, AThreadThatEndsGivesItsSparesBack) {
  struct Holder {
    YVariant* value = nullptr;
    ~Holder() { y_variant_unref(value); }
  };
  for (int round = 0; round < 4; round++) {
    std::vector<YVariant*> kept;
    std::thread worker([&] {
      static thread_local Holder holder;  // made before the thread keeps any record
      holder.value = y_variant_ref_sink(y_variant_new_int32(round));
      for (int i = 0; i < 300; i++) {
        YVariant* pair[2] = {y_variant_new_int32(i), y_variant_new_string("x")};
        YVariant* tuple = y_variant_ref_sink(y_variant_new_tuple(pair, 2));
        int32_t n = -1;
        y_variant_get(tuple, "(is)", &n, nullptr);  // plans are kept per thread too
        EXPECT_EQ(n, i);
        if (i % 3 == 0)
          kept.push_back(tuple);
        else
          y_variant_unref(tuple);
      }
    });
    worker.join();
    for (size_t i = 0; i < kept.size(); i++) {
      int32_t n = -1;
      const char* s = nullptr;
      y_variant_get(kept[i], "(i&s)", &n, &s);
      EXPECT_EQ(n, int32_t(i * 3));
      EXPECT_STREQ(s, "x");
      y_variant_unref(kept[i]);
    }
  }
}

// Records of small leaves are given back to the thread and made into the
// next leaves; however the last reference went (dropped to none, or taken
// over by a builder), a leaf made from one is new: floating, and counting
// its references afresh. A record given back too early would be taken by
// the next leaf made, and read as that leaf.
TEST(VariantRecords, LeavesFromGivenBackRecordsAreNew) {
  const std::function<YVariant*(int)> makers[] = {
      [](int i) { return y_variant_new_int32(i); },
      [](int i) { return y_variant_new_boolean(i % 2); },
      [](int i) { return y_variant_new_string(std::to_string(i).c_str()); },
      [](int i) {
        YVariantBuilder b;
        y_variant_builder_init(&b, Y_VARIANT_TYPE("ai"));
        y_variant_builder_add(&b, "i", i);
        return y_variant_builder_end(&b);
      },
  };
  for (const auto& make : makers) {
    for (int round = 0; round < 300; round++) {
      y_variant_unref(y_variant_ref_sink(make(1)));
      VariantPtr taken = built(
          "a{sv}", [&](YVariantBuilder* b) { y_variant_builder_add(b, "{sv}", "k", make(2)); });
      const std::string want = value_text(y::sink(make(3)).get());
      YVariant* v = make(3);
      ASSERT_TRUE(y_variant_is_floating(v));
      y_variant_ref_sink(v);
      y_variant_unref(y_variant_ref(v));
      VariantPtr later[] = {y::sink(make(4)), y::sink(make(5))};
      ASSERT_EQ(value_text(v), want) << round;
      y_variant_unref(v);
    }
  }
}
