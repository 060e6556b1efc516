// Array elements read through a format string (in place, without a value
// per leaf) must be exactly what reading by index gives, for normal bytes
// and for damaged ones: truncated, framing bytes set to any value, and
// single bytes inside replaced by small numbers, a stray UTF-8 byte or a
// type letter.
// Both y_variant_iter_next and y_variant_iter_loop, whose loop reuses the
// records of the values it takes back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <yexa/ycxx.hpp>

#include "log_capture.h"
#include "value_text.h"

namespace {

struct Case {
  const char* type;  // an array
  const char* text;
  // The element's format: one item, or a tuple/entry of items; each item
  // stores through one pointer.
  const char* format;
};

const Case kCases[] = {
    {"a{sv}",
     "{'name': <'item-1'>, 'n': <int32 3>, 'big': <int64 -9>, 'r': <0.5>, 'ok': <true>, "
     "'vals': <[1, 2]>, 'nested': <{'x': 1, 'y': -1}>, 'deep': <<uint16 7>>}",
     "{&sv}"},
    // Boxed values of types that are not one letter, counted or not, after
    // and before leaves, and a boxed value read as its type's default.
    {"a{sv}",
     "{'t': <(int16 1, 'a')>, 'y': <byte 3>, 'm': <@mi 5>, 'n': <@ms nothing>, 'o': "
     "<objectpath '/x'>, 'e': <@a{sv} {}>, 'g': <signature 'a(ii)'>, 'h': <@(yv) (1, <@mb "
     "true>)>}",
     "{&sv}"},
    {"a{sv}", "{'a': <'x'>, 'b': <@ay [0x01]>, 'c': <('t', 2)>}", "{sv}"},
    {"a{si}", "{'x': 1, 'yy': -2, '': 3}", "{&si}"},
    // A borrowed key and a fixed-size leaf of every width; keys long or
    // not ASCII take the full text check.
    {"a{sy}", "{'a': byte 0x01, 'b': 0xff}", "{&sy}"},
    {"a{sb}", "{'t': true, 'f': false, 'u': true}", "{&sb}"},
    {"a{sn}", "{'a': int16 -2, 'b': 300}", "{&sn}"},
    {"a{sq}", "{'a': uint16 65535, 'b': 1}", "{&sq}"},
    {"a{su}", "{'d\u00e9f': uint32 7, 'a-key-longer-than-16': 8, 'x': 9}", "{&su}"},
    {"a{sx}", "{'a': int64 -9, 'b': 9223372036854775807}", "{&sx}"},
    {"a{sd}", "{'a': 0.5, 'b': -1.25}", "{&sd}"},
    {"a{ot}", "{objectpath '/a': uint64 1, '/b/c': 2}", "{&ot}"},
    {"a{gi}", "{signature 'ai': 1, '(sv)': 2}", "{&gi}"},
    {"ai", "[1, -2, 3, 2147483647]", "i"},
    {"ay", "[byte 0x01, 0xff, 0x00]", "y"},
    {"an", "[int16 -2, 3]", "n"},
    {"at", "[uint64 1, 18446744073709551615]", "t"},
    {"ab", "[true, false, true]", "b"},
    {"ad", "[0.5, -1.25]", "d"},
    {"as", "['a', 'bc', '', 'd\u00e9f']", "&s"},
    {"as", "['a', 'bc', '', 'd\u00e9f']", "s"},
    {"ao", "[objectpath '/a', objectpath '/b/c']", "&o"},
    {"ag", "[signature 'ai', signature '(sv)']", "&g"},
    {"av", "[<1>, <'s'>, <(1, 'a')>, <[<byte 0x02>]>]", "v"},
    {"av", "[<1>, <'s'>]", "@v"},
    {"a(ybnqiuxtd)",
     "[(byte 0x01, true, int16 -2, uint16 3, 4, uint32 5, int64 -6, uint64 7, 8.5)]",
     "(ybnqiuxtd)"},
    {"a(sib)", "[('one', 1, true), ('two', 2, false)]", "(&sib)"},
    {"a(xs)", "[(int64 1, 'a'), (int64 2, 'bb')]", "(x&s)"},
    {"a(si)", "[('a', 1), ('b', 2)]", "(&s*)"},
};

// The items of a format string, each storing through one pointer.
std::vector<std::string> items_of(const char* format, bool* tuple) {
  std::vector<std::string> items;
  const char* f = format;
  *tuple = *f == '(' || *f == '{';
  if (*tuple) f++;
  while (*f && *f != ')' && *f != '}') {
    size_t n = (*f == '&' || *f == '@') ? 2 : 1;
    items.emplace_back(f, n);
    f += n;
  }
  return items;
}

// Storage for any one item, read back through the member of its type.
union Slot {
  yboolean b;
  yuint8 y;
  yint16 n;
  yuint16 q;
  yint32 i;
  yuint32 u;
  yint64 x;
  yuint64 t;
  double d;
  const char* str;
  char* dup;
  YVariant* value;
};

// The text of what one item stored, as a value; values and copies that the
// caller owns are freed unless a loop owns them.
std::string item_text(const std::string& item, Slot& s, bool owned) {
  switch (item[0]) {
    case 'b':
      return value_text(y::sink(y_variant_new_boolean(s.b)).get());
    case 'y':
      return value_text(y::sink(y_variant_new_byte(s.y)).get());
    case 'n':
      return value_text(y::sink(y_variant_new_int16(s.n)).get());
    case 'q':
      return value_text(y::sink(y_variant_new_uint16(s.q)).get());
    case 'i':
      return value_text(y::sink(y_variant_new_int32(s.i)).get());
    case 'u':
      return value_text(y::sink(y_variant_new_uint32(s.u)).get());
    case 'x':
      return value_text(y::sink(y_variant_new_int64(s.x)).get());
    case 't':
      return value_text(y::sink(y_variant_new_uint64(s.t)).get());
    case 'd':
      return value_text(y::sink(y_variant_new_double(s.d)).get());
    case '&':
    case 's':
    case 'o':
    case 'g': {
      bool copy = item[0] != '&';
      char kind = copy ? item[0] : item[1];
      const char* p = copy ? s.dup : s.str;
      YVariant* v = kind == 'o'   ? y_variant_new_object_path(p)
                    : kind == 'g' ? y_variant_new_signature(p)
                                  : y_variant_new_string(p);
      std::string r = value_text(y::sink(v).get());
      if (copy && owned) y_free(s.dup);
      return r;
    }
    default: {
      std::string r = value_text(s.value);
      if (owned) y_variant_unref(s.value);
      return r;
    }
  }
}

// Every element, item by item, read through the format.
std::vector<std::string> read_by_format(YVariant* array, const char* format, bool loop) {
  bool tuple;
  std::vector<std::string> items = items_of(format, &tuple);
  std::vector<std::string> r;
  YVariantIter iter;
  y_variant_iter_init(&iter, array);
  // Not cleared between calls: a loop frees what it stored here before.
  Slot s[10] = {};
  auto next = [&] {
    return loop ? y_variant_iter_loop(&iter, format, &s[0], &s[1], &s[2], &s[3], &s[4], &s[5],
                                      &s[6], &s[7], &s[8], &s[9])
                : y_variant_iter_next(&iter, format, &s[0], &s[1], &s[2], &s[3], &s[4], &s[5],
                                      &s[6], &s[7], &s[8], &s[9]);
  };
  while (next())
    for (size_t k = 0; k < items.size(); k++) r.push_back(item_text(items[k], s[k], !loop));
  return r;
}

// Every element, item by item, read by index (or as the iterator's next
// value): a "v" item is the value inside the boxed member.
std::vector<std::string> read_by_index(YVariant* array, const char* format,
                                       bool next_value = false) {
  bool tuple;
  std::vector<std::string> items = items_of(format, &tuple);
  std::vector<std::string> r;
  YVariantIter iter;
  y_variant_iter_init(&iter, array);
  for (size_t i = 0; i < y_variant_n_children(array); i++) {
    y::VariantPtr e(next_value ? y_variant_iter_next_value(&iter)
                               : y_variant_get_child_value(array, i));
    if (!e) {
      ADD_FAILURE() << "no element " << i;
      break;
    }
    // The caller owns what the iterator hands out: a plain reference.
    if (next_value) {
      EXPECT_FALSE(y_variant_is_floating(e.get())) << "element " << i;
    }
    for (size_t k = 0; k < items.size(); k++) {
      y::VariantPtr m(tuple ? y_variant_get_child_value(e.get(), k) : y_variant_ref(e.get()));
      if (items[k] == "v") m = y::VariantPtr(y_variant_get_variant(m.get()));
      r.push_back(value_text(m.get()));
    }
  }
  if (next_value) {
    EXPECT_EQ(y_variant_iter_next_value(&iter), nullptr);
  }
  return r;
}

// Compares the readers over untrusted bytes; returns the elements read.
size_t expect_alike(const Case& c, const std::string& bytes, const std::string& what) {
  y::VariantPtr v = value_from_bytes(c.type, bytes, false);
  std::vector<std::string> expected = read_by_index(v.get(), c.format);
  EXPECT_EQ(read_by_format(v.get(), c.format, false), expected) << c.type << " " << what;
  EXPECT_EQ(read_by_format(v.get(), c.format, true), expected) << c.type << " loop, " << what;
  EXPECT_EQ(read_by_index(v.get(), c.format, true), expected) << c.type << " next value, " << what;
  return expected.size();
}

std::string normal_bytes(const Case& c) {
  y::VariantPtr v =
      y::sink(y_variant_parse(Y_VARIANT_TYPE(c.type), c.text, nullptr, nullptr, nullptr));
  EXPECT_TRUE(v) << c.text;
  return v ? value_bytes(v.get()) : std::string();
}

TEST(VariantCursor, NormalBytesReadAsParsed) {
  for (const Case& c : kCases) {
    std::string good = normal_bytes(c);
    ASSERT_FALSE(good.empty()) << c.type;
    y::VariantPtr parsed =
        y::sink(y_variant_parse(Y_VARIANT_TYPE(c.type), c.text, nullptr, nullptr, nullptr));
    std::vector<std::string> expected = read_by_index(parsed.get(), c.format);
    ASSERT_FALSE(expected.empty()) << c.type;
    y::VariantPtr v = value_from_bytes(c.type, good, false);
    EXPECT_EQ(read_by_format(v.get(), c.format, false), expected) << c.type;
    EXPECT_EQ(read_by_format(v.get(), c.format, true), expected) << c.type;
    y::VariantPtr trusted = value_from_bytes(c.type, good, true);
    EXPECT_EQ(read_by_format(trusted.get(), c.format, true), expected) << c.type << " trusted";
    EXPECT_EQ(read_by_index(v.get(), c.format, true), expected) << c.type << " next value";
  }
}

TEST(VariantCursor, DamagedBytesReadAlikeBothWays) {
  for (const Case& c : kCases) {
    const std::string good = normal_bytes(c);
    for (size_t len = 0; len < good.size(); len++)
      expect_alike(c, good.substr(0, len), "cut to " + std::to_string(len));
    // The framing offsets sit at the end: every value of the last two bytes.
    for (size_t back = 1; back <= 2 && back <= good.size(); back++)
      for (int b = 0; b < 256; b++) {
        std::string bad = good;
        bad[bad.size() - back] = char(b);
        expect_alike(c, bad, "byte -" + std::to_string(back) + " = " + std::to_string(b));
      }
    // Inside: small numbers move the framing offsets of the elements, a 0
    // byte cuts a string, 0x80 breaks UTF-8, letters change the type of a
    // boxed value.
    std::string values = "vi(a";
    values += {'\x80', '\xff'};
    for (int b = 0; b <= 24; b++) values += char(b);
    for (size_t at = 0; at < good.size(); at++)
      for (char b : values) {
        std::string bad = good;
        bad[at] = b;
        expect_alike(c, bad, "byte " + std::to_string(at) + " = " + std::to_string(uint8_t(b)));
      }
  }
}

// Offsets two bytes wide (an array longer than 255 bytes) pointing anywhere.
TEST(VariantCursor, WideFramingReadsAlikeBothWays) {
  std::string text = "{'" + std::string(300, 'k') + "': <'" + std::string(20, 'v') +
                     "'>, 'b': <int32 2>, 'c': <'x'>}";
  const Case c = {"a{sv}", text.c_str(), "{&sv}"};
  const std::string good = normal_bytes(c);
  ASSERT_GT(good.size(), 300u);
  EXPECT_EQ(expect_alike(c, good, "normal"), 6u);
  for (int hi = 0; hi < 256; hi += 3)
    for (int lo = 0; lo < 256; lo += 7) {
      std::string bad = good;
      bad[bad.size() - 2] = char(lo);
      bad[bad.size() - 1] = char(hi);
      expect_alike(c, bad, "last offset " + std::to_string(hi * 256 + lo));
    }
}

// An array of boxed values that sits as deep as values may go: unboxing
// its elements (read through a format or as the iterator's next values)
// must stop at the nesting limit exactly where reading by index stops, for
// boxed elements and boxed members of entries.
TEST(VariantCursor, NestingLimitOfBoxedValues) {
  struct Deep {
    Case c;
    int deepest;  // the most boxes around the array that still hold it
  };
  const Deep kDeep[] = {
      {{"av", "[<int32 5>, <[int32 1]>]", "v"}, Y_VARIANT_MAX_RECURSION_DEPTH - 2},
      {{"a{sv}", "{'a': <int32 5>, 'b': <[int32 1]>, 'c': <<<int32 5>>>}", "{&sv}"},
       Y_VARIANT_MAX_RECURSION_DEPTH - 3},
  };
  for (const Deep& d : kDeep) {
    const Case& c = d.c;
    const std::string array = normal_bytes(c);
    for (int k = d.deepest - 4; k <= d.deepest; k++) {
      // The array boxed k times.
      std::string bytes = array + '\0' + c.type;
      for (int j = 1; j < k; j++) bytes += std::string("\0v", 2);
      y::VariantPtr v = value_from_bytes("v", bytes, false);
      while (std::string(y_variant_get_type_string(v.get())) == "v")
        v = y::VariantPtr(y_variant_get_variant(v.get()));
      ASSERT_STREQ(y_variant_get_type_string(v.get()), c.type) << k;
      std::vector<std::string> expected = read_by_index(v.get(), c.format);
      ASSERT_EQ(expected.size(), std::string(c.format) == "v" ? 2u : 6u) << k;
      EXPECT_EQ(read_by_format(v.get(), c.format, false), expected) << c.type << " " << k;
      EXPECT_EQ(read_by_format(v.get(), c.format, true), expected) << c.type << " " << k;
      EXPECT_EQ(read_by_index(v.get(), c.format, true), expected) << c.type << " next value " << k;
    }
  }
}

// A loop reuses the records of the values it takes back, but never one
// that the caller kept a reference to: kept values stay what they were.
TEST(VariantCursor, ValuesKeptFromALoopStayIntact) {
  const Case& c = kCases[0];
  const std::string bytes = normal_bytes(c);
  y::VariantPtr v = value_from_bytes(c.type, bytes, false);
  std::vector<std::string> expected;
  for (size_t i = 0; i < y_variant_n_children(v.get()); i++) {
    y::VariantPtr entry(y_variant_get_child_value(v.get(), i));
    y::VariantPtr boxed(y_variant_get_child_value(entry.get(), 1));
    expected.push_back(value_text(y::VariantPtr(y_variant_get_variant(boxed.get())).get()));
  }
  for (size_t every : {1, 2, 3}) {
    std::vector<y::VariantPtr> kept;
    std::vector<size_t> kept_at;
    YVariantIter iter;
    y_variant_iter_init(&iter, v.get());
    const char* key;
    YVariant* value;
    for (size_t i = 0; y_variant_iter_loop(&iter, "{&sv}", &key, &value); i++)
      if (i % every == 0) {
        kept.emplace_back(y_variant_ref(value));
        kept_at.push_back(i);
      }
    ASSERT_FALSE(kept.empty());
    for (size_t k = 0; k < kept.size(); k++)
      EXPECT_EQ(value_text(kept[k].get()), expected[kept_at[k]]) << "every " << every;
  }
}

// A loop frees what its last call stored as it stores the next element:
// only through the pointers it is given, and only what is still there.
// Items passed no pointer are skipped; copies and values the caller took
// over (clearing its pointer) stay the caller's. Sanitised builds catch a
// double free or a leak here.
TEST(VariantCursor, LoopTakesBackOnlyWhatItStillHolds) {
  const Case kLoops[] = {
      {"a{sv}", "{'a': <'x'>, 'b': <@ay [0x01]>, 'c': <('t', 2)>, 'd': <1>}", "{sv}"},
      {"a{sv}", "{'a': <'x'>, 'b': <@ay [0x01]>, 'c': <('t', 2)>, 'd': <1>}", "{&sv}"},
      {"a(si)", "[('a', 1), ('bb', 2), ('ccc', 3)]", "(s*)"},
      {"a(svs)", "[('a', <1>, 'b'), ('c', <'d'>, 'e')]", "(svs)"},
      {"av", "[<1>, <'s'>, <(1, 'a')>]", "v"},
      {"as", "['a', 'bc', '']", "s"},
  };
  for (const Case& c : kLoops) {
    bool tuple;
    std::vector<std::string> items = items_of(c.format, &tuple);
    const std::string bytes = normal_bytes(c);
    y::VariantPtr v = value_from_bytes(c.type, bytes, false);
    std::vector<std::string> by_index = read_by_index(v.get(), c.format);
    // Mode k < items: item k gets no pointer; mode items: the caller takes
    // every copy and value over after each call.
    for (size_t mode = 0; mode <= items.size(); mode++) {
      bool take = mode == items.size();
      std::vector<std::string> want, got;
      for (size_t i = 0; i < by_index.size(); i++)
        if (i % items.size() != mode) want.push_back(by_index[i]);
      Slot s[3];
      std::memset(s, 0, sizeof s);
      Slot* p[3] = {&s[0], &s[1], &s[2]};
      if (!take) p[mode] = nullptr;
      YVariantIter iter;
      y_variant_iter_init(&iter, v.get());
      while (y_variant_iter_loop(&iter, c.format, p[0], p[1], p[2]))
        for (size_t k = 0; k < items.size(); k++) {
          if (!p[k]) continue;
          got.push_back(item_text(items[k], s[k], take));
          if (take) std::memset(&s[k], 0, sizeof s[k]);  // the pointer, whole
        }
      EXPECT_EQ(got, want) << c.type << " mode " << mode;
    }
  }
}

// The format an iterator keeps is matched by its text, never by its
// address: formats rewritten in one buffer between calls, of every length
// around what the iterator keeps and differing in a single character, read
// what y_variant_get reads from the same element.
TEST(VariantCursor, KeptFormatFollowsTheTextOfAReusedBuffer) {
  std::vector<std::string> formats = {"(*iiiiiii)", "(iiiiiii*)", "r", "*", "(iiiiiiii)"};
  for (size_t m = 1; m <= 8; m++) {
    std::string f = "(";
    for (size_t k = 0; k < 8; k++) f += k < m ? "@i" : "i";
    formats.push_back(f + ")");  // 11 to 18 characters
  }
  std::string text = "[";
  for (int e = 0; e < 40; e++)
    text += std::string(e ? ", " : "") + "(" + std::to_string(e) + ", 1, 2, 3, 4, 5, 6, " +
            std::to_string(-e) + ")";
  text += "]";
  const Case c = {"a(iiiiiiii)", text.c_str(), ""};
  const std::string bytes = normal_bytes(c);
  for (bool trusted : {false, true}) {
    y::VariantPtr v = value_from_bytes(c.type, bytes, trusted);
    char buffer[32];
    YVariantIter iter;
    y_variant_iter_init(&iter, v.get());
    for (size_t e = 0;; e++) {
      const std::string& f = formats[(e * 7) % formats.size()];
      std::memcpy(buffer, f.c_str(), f.size() + 1);
      bool tuple;
      std::vector<std::string> items = items_of(f.c_str(), &tuple);
      Slot got[8] = {}, want[8] = {};
      if (!y_variant_iter_next(&iter, buffer, &got[0], &got[1], &got[2], &got[3], &got[4], &got[5],
                               &got[6], &got[7]))
        break;
      y::VariantPtr child(y_variant_get_child_value(v.get(), e));
      y_variant_get(child.get(), f.c_str(), &want[0], &want[1], &want[2], &want[3], &want[4],
                    &want[5], &want[6], &want[7]);
      for (size_t k = 0; k < items.size(); k++)
        EXPECT_EQ(item_text(items[k], got[k], true), item_text(items[k], want[k], true))
            << f << " element " << e << " item " << k;
    }
  }
}

// A new iterator starts with the steps its thread last read the element
// type through; an iterator read through another format, one after the
// other over arrays of one type, must still read by its own format.
TEST(VariantCursor, NewIteratorsOfOneTypeReadTheirOwnFormat) {
  const char* kFormats[] = {"(&si)", "(s*)", "(&s*)", "(si)", "*", "r", "(&s@i)", "(@s@i)"};
  const Case c = {"a(si)", "[('a', 1), ('bc', -2), ('', 3)]", ""};
  const std::string bytes = normal_bytes(c);
  y::VariantPtr v = value_from_bytes(c.type, bytes, false);
  for (int round = 0; round < 3; round++)
    for (const char* f : kFormats) {
      std::vector<std::string> want = read_by_index(v.get(), f);
      EXPECT_EQ(read_by_format(v.get(), f, false), want) << f;
      EXPECT_EQ(read_by_format(v.get(), f, true), want) << f << " loop";
    }
}

// Iterators of many element types, one after the other, read through one
// format whose steps depend on the type (where each member starts): each
// must read with the steps of its own type, whatever the thread read
// before it.
TEST(VariantCursor, IteratorsOfManyTypesReadWithTheirOwnSteps) {
  struct Leaf {
    char type;
    const char* text;
  };
  const Leaf kLeaves[] = {{'s', "'ab'"},   {'i', "-1"},  {'x', "int64 2"},
                          {'y', "byte 3"}, {'d', "0.5"}, {'g', "signature 'ai'"}};
  std::vector<std::pair<std::string, std::string>> arrays;  // type, text
  for (const Leaf& a : kLeaves)
    for (const Leaf& b : kLeaves)
      arrays.emplace_back(std::string("a(") + a.type + b.type + ")",
                          std::string("[(") + a.text + ", " + b.text + ")]");
  for (int round = 0; round < 3; round++)
    for (const auto& [type, text] : arrays) {
      const Case c = {type.c_str(), text.c_str(), "(**)"};
      const std::string bytes = normal_bytes(c);
      y::VariantPtr v = value_from_bytes(c.type, bytes, false);
      std::vector<std::string> want = read_by_index(v.get(), c.format);
      ASSERT_EQ(want.size(), 2u) << type;
      EXPECT_EQ(read_by_format(v.get(), c.format, false), want) << type;
      EXPECT_EQ(read_by_format(v.get(), c.format, true), want) << type << " loop";
    }
}

// Boxed values of types that differ in one letter only, read often enough
// that their type records are held for the life of the process (and found
// among the few kept for boxed values): each reads as its own type.
TEST(VariantCursor, BoxedTypesThatDifferInOneLetter) {
  const Case c = {"a{sv}",
                  "{'a': <@aai [[1]]>, 'b': <@ami [2]>, 'c': <@(ii) (3, 4)>, 'd': <@(iu) (5, 6)>, "
                  "'e': <@(iiiiiiiii) (1, 2, 3, 4, 5, 6, 7, 8, 9)>, "
                  "'f': <@(iiiiiiiiu) (1, 2, 3, 4, 5, 6, 7, 8, 9)>, 'g': <@aai [[7]]>, "
                  "'h': <@(iiii) (1, 2, 3, 4)>, 'i': <@(iiiu) (1, 2, 3, 4)>}",
                  "{&sv}"};
  const std::string bytes = normal_bytes(c);
  y::VariantPtr v = value_from_bytes(c.type, bytes, false);
  const std::vector<std::string> want = read_by_index(v.get(), c.format);
  ASSERT_EQ(want.size(), 18u);
  // More reads than it takes for a type record to be held for good.
  for (int round = 0; round < 300; round++) {
    ASSERT_EQ(read_by_format(v.get(), c.format, true), want) << "round " << round;
    ASSERT_EQ(read_by_format(v.get(), c.format, false), want) << "round " << round;
  }
}

// Strings of every length around the short-text check, with one byte
// replaced at each position: only ASCII 0x01..0x7f and whole UTF-8
// sequences keep the string; a 0 byte, a stray or a truncated sequence
// make it read as "". Read in place ("&s" of an array) and as a value.
TEST(VariantCursor, StringCheckAtEveryLengthAndPosition) {
  struct Byte {
    const char* bytes;
    bool keeps;
  };
  const Byte kBytes[] = {{"\x01", true},  {"\x7f", true},  {"\xc3\xa9", true}, {"\x80", false},
                         {"\xff", false}, {"\xc3", false}, {"", false} /* a 0 byte */};
  for (size_t len = 1; len <= 24; len++)
    for (size_t at = 0; at < len; at++)
      for (const Byte& b : kBytes) {
        std::string text(len, 'a');
        text.replace(at, 1, *b.bytes ? b.bytes : std::string(1, '\0'));
        // One element of "as": the text, its 0 byte, the end offset.
        std::string bytes = text + '\0' + char(text.size() + 1);
        const std::string want = b.keeps ? text : "";
        y::VariantPtr v = value_from_bytes("as", bytes, false);
        YVariantIter iter;
        y_variant_iter_init(&iter, v.get());
        const char* s = nullptr;
        ASSERT_TRUE(y_variant_iter_next(&iter, "&s", &s));
        EXPECT_EQ(std::string(s), want) << "len " << len << " at " << at;
        y::VariantPtr child(y_variant_get_child_value(v.get(), 0));
        EXPECT_EQ(std::string(y_variant_get_string(child.get(), nullptr)), want)
            << "len " << len << " at " << at;
      }
}

// The leaf getters read the record's own bytes: a window of the right size
// gives the little-endian value, any other size (non-normal bytes) the
// default 0, for every fixed-size type.
TEST(VariantCursor, LeafGettersReadTheirWindowOrZero) {
  const uint8_t kBytes[9] = {0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0x87, 0x42};
  struct Leaf {
    const char* type;
    size_t size;
    int64_t (*get)(YVariant*);
    int64_t want;  // of kBytes read at the right size
  };
  const Leaf kLeaves[] = {
      {"b", 1, [](YVariant* v) { return int64_t(y_variant_get_boolean(v)); }, 1},
      {"y", 1, [](YVariant* v) { return int64_t(y_variant_get_byte(v)); }, 0xf1},
      {"n", 2, [](YVariant* v) { return int64_t(y_variant_get_int16(v)); }, int16_t(0xf2f1)},
      {"q", 2, [](YVariant* v) { return int64_t(y_variant_get_uint16(v)); }, 0xf2f1},
      {"i", 4, [](YVariant* v) { return int64_t(y_variant_get_int32(v)); }, int32_t(0xf4f3f2f1)},
      {"h", 4, [](YVariant* v) { return int64_t(y_variant_get_handle(v)); }, int32_t(0xf4f3f2f1)},
      {"u", 4, [](YVariant* v) { return int64_t(y_variant_get_uint32(v)); }, 0xf4f3f2f1},
      {"x", 8, [](YVariant* v) { return int64_t(y_variant_get_int64(v)); },
       int64_t(0x87f7f6f5f4f3f2f1ull)},
      {"t", 8, [](YVariant* v) { return int64_t(y_variant_get_uint64(v)); },
       int64_t(0x87f7f6f5f4f3f2f1ull)},
      {"d", 8,
       [](YVariant* v) {
         double d = y_variant_get_double(v);
         int64_t bits;
         std::memcpy(&bits, &d, 8);
         return bits;
       },
       int64_t(0x87f7f6f5f4f3f2f1ull)},
  };
  for (const Leaf& l : kLeaves)
    for (size_t size : {l.size, l.size - 1, l.size + 1, size_t(0)})
      for (bool trusted : {false, true}) {
        if (trusted && size != l.size) continue;
        std::string bytes(reinterpret_cast<const char*>(kBytes), size);
        y::VariantPtr v = value_from_bytes(l.type, bytes, trusted);
        EXPECT_EQ(l.get(v.get()), size == l.size ? l.want : 0) << l.type << " size " << size;
      }
}

}  // namespace

// An iterator starts on any container, in serialised or tree form, with
// as many children as the value has; anything else is refused with a
// critical message and no children.
TEST(VariantCursor, IteratorsStartOnContainersOnly) {
  struct Start {
    const char* type;
    const char* text;
    bool container;
  };
  const Start kStarts[] = {
      {"ai", "[1, 2, 3]", true},  {"a{sv}", "{'a': <1>}", true},
      {"(is)", "(1, 'x')", true}, {"{sv}", "{'k', <2>}", true},
      {"v", "<int32 4>", true},   {"mi", "just 5", true},
      {"i", "7", false},          {"s", "'abc'", false},
      {"b", "true", false},       {"d", "0.5", false},
  };
  for (const Start& s : kStarts) {
    y::VariantPtr parsed =
        y::sink(y_variant_parse(Y_VARIANT_TYPE(s.type), s.text, nullptr, nullptr, nullptr));
    ASSERT_TRUE(parsed) << s.text;
    const std::string bytes = value_bytes(parsed.get());  // borrowed by from_bytes
    y::VariantPtr from_bytes = value_from_bytes(s.type, bytes, false);
    for (YVariant* v : {parsed.get(), from_bytes.get()}) {
      LogCapture log;
      YVariantIter iter;
      ysize n = y_variant_iter_init(&iter, v);
      EXPECT_EQ(log.has_level(Y_LOG_LEVEL_CRITICAL), !s.container) << s.type;
      EXPECT_EQ(n, s.container ? y_variant_n_children(v) : 0u) << s.type;
      if (s.container) {
        EXPECT_EQ(y_variant_iter_n_children(&iter), n) << s.type;
      }
    }
  }
}
