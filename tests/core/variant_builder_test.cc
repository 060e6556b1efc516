// Builders of a definite type write serialised bytes as children arrive;
// the constructors (y_variant_new_array, _tuple, _dict_entry, _maybe,
// _variant) make values from values. For every case the same content is
// made both ways - with children added as values, with leaves added through
// format strings, and with containers opened and closed - and the bytes
// must be the same.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <yexa/ycxx.hpp>

#include "value_text.h"

namespace {

using y::VariantPtr;

// Each VariantPtr takes over the reference that y_variant_get_child_value returns, so the children
// are released with the vector.
std::vector<VariantPtr> children_of(YVariant* v) {
  std::vector<VariantPtr> kids;
  for (size_t i = 0, n = y_variant_n_children(v); i < n; i++)
    kids.emplace_back(y_variant_get_child_value(v, i));
  return kids;
}

// The constructor path: the value rebuilt from its leaves, bottom up.
YVariant* construct(YVariant* v) {
  const char* t = y_variant_get_type_string(v);
  // A leaf is remade over v's own bytes, marked trusted and with no destroy function, so v's data
  // has to stay alive while the result is in use; expect_builders_agree holds source until its
  // built values are gone.
  if (!y_variant_is_container(v))
    return y_variant_new_from_data(Y_VARIANT_TYPE(t), y_variant_get_data(v), y_variant_get_size(v),
                                   TRUE, nullptr, nullptr);
  std::vector<VariantPtr> kids = children_of(v);
  std::vector<YVariant*> made;
  for (auto& k : kids) made.push_back(construct(k.get()));
  switch (t[0]) {
    case 'v':
      return y_variant_new_variant(made[0]);
    case 'm':
      // Nothing has no child to take a type from, so the type after the 'm' is passed instead:
      // "ms" gives "s". With a child, the child supplies the type.
      return made.empty() ? y_variant_new_maybe(Y_VARIANT_TYPE(t + 1), nullptr)
                          : y_variant_new_maybe(nullptr, made[0]);
    case 'a':
      // The element type is given even when there are children, because an empty "as" has none
      // that could supply it.
      return y_variant_new_array(Y_VARIANT_TYPE(t + 1), made.data(), made.size());
    case '{':
      return y_variant_new_dict_entry(made[0], made[1]);
    default:
      // Only tuples are left here. "()" arrives with no children and a size of 0.
      return y_variant_new_tuple(made.data(), made.size());
  }
}

// The two modes differ only in how leaves, boxed values and {sv} entries go in; other containers
// are opened and closed in both.
enum class Feed { Values, Formats };

// Adds child c (a value of the builder's next child type) to b.
void feed(YVariantBuilder* b, YVariant* c, Feed how);

// Calls feed, which calls back here for each nested container. build starts with the root's
// children because its builder already stands for the root.
void feed_children(YVariantBuilder* b, YVariant* v, Feed how) {
  for (auto& k : children_of(v)) feed(b, k.get(), how);
}

// Leaves go in through their own format string.
bool feed_leaf_format(YVariantBuilder* b, YVariant* c) {
  const char* t = y_variant_get_type_string(c);
  // A second character means a container such as "as" or "()", which feed has to open. Boxed
  // values have the one-letter type "v" and so stay here.
  if (t[1]) return false;
  switch (t[0]) {
    case 'b':
      y_variant_builder_add(b, "b", y_variant_get_boolean(c));
      return true;
    case 'y':
      y_variant_builder_add(b, "y", int(y_variant_get_byte(c)));
      return true;
    case 'n':
      y_variant_builder_add(b, "n", int(y_variant_get_int16(c)));
      return true;
    case 'q':
      // Small integers travel through variable arguments as int, which holds the whole uint16
      // range: 65535 stays 65535.
      y_variant_builder_add(b, "q", int(y_variant_get_uint16(c)));
      return true;
    case 'i':
      y_variant_builder_add(b, "i", y_variant_get_int32(c));
      return true;
    case 'h':
      y_variant_builder_add(b, "h", y_variant_get_handle(c));
      return true;
    case 'u':
      y_variant_builder_add(b, "u", y_variant_get_uint32(c));
      return true;
    case 'x':
      y_variant_builder_add(b, "x", y_variant_get_int64(c));
      return true;
    case 't':
      y_variant_builder_add(b, "t", y_variant_get_uint64(c));
      return true;
    case 'd':
      y_variant_builder_add(b, "d", y_variant_get_double(c));
      return true;
    case 's':
      y_variant_builder_add(b, "s", y_variant_get_string(c, nullptr));
      return true;
    case 'o':
      y_variant_builder_add(b, "o", y_variant_get_string(c, nullptr));
      return true;
    case 'g':
      y_variant_builder_add(b, "g", y_variant_get_string(c, nullptr));
      return true;
    case 'v': {
      VariantPtr inner(y_variant_get_variant(c));
      // The "v" format adds the box itself, so it gets the content and not c, which would end up
      // boxed twice. For <<int64 5>> the argument is <int64 5>.
      y_variant_builder_add(b, "v", construct(inner.get()));
      return true;
    }
    default:
      return false;
  }
}

void feed(YVariantBuilder* b, YVariant* c, Feed how) {
  const char* t = y_variant_get_type_string(c);
  if (how == Feed::Formats) {
    if (feed_leaf_format(b, c)) return;
    // Entries of a string and a variant, as properties are written.
    if (std::string(t) == "{sv}") {
      VariantPtr key(y_variant_get_child_value(c, 0));
      VariantPtr boxed(y_variant_get_child_value(c, 1));
      VariantPtr inner(y_variant_get_variant(boxed.get()));
      // Here too the format adds the box: for 'a': <1> the call gets "a" and a plain int32 1.
      y_variant_builder_add(b, "{sv}", y_variant_get_string(key.get(), nullptr),
                            construct(inner.get()));
      return;
    }
  }
  // 'v' is left out on purpose: a boxed value is never opened, but made whole by construct.
  // Opening with the child's full type keeps the type of an empty container.
  if (std::strchr("am({", t[0])) {
    y_variant_builder_open(b, Y_VARIANT_TYPE(t));
    feed_children(b, c, how);
    y_variant_builder_close(b);
    return;
  }
  y_variant_builder_add_value(b, construct(c));
}

// root_type may be looser than the type of v, such as "a*" for an "as"; the children alone then
// settle the type of the result.
VariantPtr build(const char* root_type, YVariant* v, Feed how) {
  YVariantBuilder b;
  y_variant_builder_init(&b, Y_VARIANT_TYPE(root_type));
  feed_children(&b, v, how);
  return y::sink(y_variant_builder_end(&b));
}

void expect_builders_agree(const char* type, const std::string& text) {
  // The text is cut because some callers pass strings of more than 65536 characters.
  SCOPED_TRACE(std::string(type) + " <- " + text.substr(0, 100));
  VariantPtr source = value_parsed(type, text);
  ASSERT_TRUE(source);
  VariantPtr reference = y::sink(construct(source.get()));
  std::string want = value_bytes(reference.get());
  for (Feed how : {Feed::Values, Feed::Formats}) {
    VariantPtr built = build(type, source.get(), how);
    ASSERT_TRUE(built);
    // Equal bytes do not prove equal types: an empty "as" and an empty "ai" are both zero bytes
    // long.
    EXPECT_STREQ(y_variant_get_type_string(built.get()), type);
    EXPECT_EQ(value_bytes(built.get()), want);
    EXPECT_TRUE(y_variant_is_normal_form(built.get()));
  }
  // An indefinite root keeps its children as values: the other path.
  const char* loose = type[0] == 'a' ? "a*" : type[0] == '(' ? "r" : nullptr;
  // An empty array is left out since "a*" would have no child to learn its element type from.
  // Roots that are maybes or entries have no loose form here.
  if (loose && y_variant_n_children(source.get()) > 0) {
    VariantPtr built = build(loose, source.get(), Feed::Values);
    ASSERT_TRUE(built);
    EXPECT_EQ(value_bytes(built.get()), want);
  }
}

// The type must be a container, because build opens its builder on it and feeds only children.
struct Case {
  const char* type;
  const char* text;
};

// The layouts differ on purpose: "(yx)" needs seven padding bytes before the x, and a present "ms"
// ends in an extra zero byte where a present "mi" does not.
const Case kCases[] = {
    {"ai", "[]"},
    {"ai", "[1, -2, 3]"},
    {"ay", "[1, 2, 3]"},
    {"ab", "[true, false]"},
    {"ad", "[0.5, -1e300]"},
    {"ax", "[1, -9223372036854775808]"},
    {"aq", "[65535]"},
    {"as", "[]"},
    {"as", "['', 'a', 'bc']"},
    {"ao", "['/', '/a/b']"},
    {"ag", "['', 'a{sv}']"},
    {"aas", "[[], ['a'], [], ['b', 'c']]"},
    {"av", "[<1>, <'x'>, <(1, 'y')>, <<int64 5>>, <@ms nothing>, <@a{sv} {}>]"},
    {"a{sv}", "{}"},
    {"a{sv}", "{'a': <1>, 'b': <'x'>, 'c': <[1, 2]>, 'd': <{'x': <true>}>}"},
    {"a{is}", "{1: 'one', -2: 'two'}"},
    {"a{ii}", "{1: 2, 3: 4}"},
    {"a{sa{si}}", "{'outer': {'x': 1, 'y': -1}, 'none': {}}"},
    {"ams", "['a', nothing, '']"},
    {"ami", "[1, nothing, 3]"},
    {"amai", "[nothing, [], [1]]"},
    {"a(yi)", "[(1, 2), (3, 4)]"},
    {"a(si)", "[('a', 1), ('bb', 2)]"},
    {"a(ays)", "[([1], 'z'), ([], '')]"},
    {"a()", "[(), ()]"},
    {"aa{sv}", "[{'name': <'item'>, 'n': <int64 5>}, {}]"},
    // Seven, eight and nine framing offsets: each count writes its own way.
    {"as", "['a', 'bb', '', 'ccc', 'd', 'ee', 'f']"},
    {"as", "['a', 'bb', '', 'ccc', 'd', 'ee', 'f', 'gggg']"},
    {"as", "['a', 'bb', '', 'ccc', 'd', 'ee', 'f', 'gggg', 'h']"},
    {"aa{sv}",
     "[{'a': <1>, 'b': <'x'>, 'c': <int64 3>, 'd': <0.5>, 'e': <true>, 'f': <[1, 2]>, 'g': <{'x': "
     "1}>}, {'a': <1>, 'b': <'x'>, 'c': <int64 3>, 'd': <0.5>, 'e': <true>, 'f': <[1, 2]>, 'g': "
     "<{'x': 1}>, 'h': <'last'>}, {'k': <2>}]"},
    {"(i)", "(5,)"},
    {"(yx)", "(1, 2)"},
    {"(sy)", "('a', 1)"},
    {"(ssi)", "('a', 'b', 3)"},
    {"(vv)", "(<1>, <'two'>)"},
    {"(asa{sv})", "(['x'], {'k': <1>})"},
    {"(msmi)", "(nothing, 5)"},
    {"(()i)", "((), 7)"},
    {"((si)(ys))", "(('a', 1), (2, 'b'))"},
    {"{si}", "{'k', 5}"},
    {"{is}", "{5, 'k'}"},
    {"{sv}", "{'k', <[1]>}"},
    {"ms", "nothing"},
    {"ms", "'x'"},
    {"mi", "5"},
    {"mmi", "just nothing"},
    {"m(is)", "(1, 'a')"},
    {"mas", "['a']"},
};

// A failed ASSERT leaves only the helper, so the remaining cases still run.
TEST(VariantBuilder, DirectBytesMatchTheConstructors) {
  for (const Case& c : kCases) expect_builders_agree(c.type, c.text);
}

// Children long enough that the framing offsets need one, two and four bytes.
TEST(VariantBuilder, OffsetsAcrossTheirWidths) {
  // Offsets count towards the size that decides their width. In ['s', 'y'] the strings take len +
  // 3 bytes: 200 gives 205 with two one-byte offsets, while 251 would give 256 and needs two-byte
  // ones. The inner ['s'] of "aas" turns later, between 253 and 254, and again between 65532 and
  // 65533.
  for (size_t len :
       {200, 251, 252, 253, 254, 255, 256, 65500, 65530, 65532, 65533, 65534, 65535, 65536}) {
    std::string s(len, 'x');
    expect_builders_agree("as", "['" + s + "', 'y']");
    expect_builders_agree("(si)", "('" + s + "', 1)");
    expect_builders_agree("(sis)", "('" + s + "', 1, 'z')");
    expect_builders_agree("a{sv}", "{'" + s + "': <'v'>, 'k': <['" + s + "']>}");
    expect_builders_agree("aas", "[['" + s + "'], [], ['a', 'b']]");
  }
}

// A builder is reusable after end, and the value it made does not change
// when the builder writes the next one.
TEST(VariantBuilder, ValuesOutliveTheirBuilder) {
  YVariantBuilder b;
  std::vector<VariantPtr> made;
  for (int round = 0; round < 3; round++) {
    y_variant_builder_init(&b, Y_VARIANT_TYPE("a{sv}"));
    // The rounds write 1, 41 and 81 entries, so each later value is longer than the one before and
    // would overwrite it if they shared memory.
    for (int i = 0; i <= round * 40; i++)
      y_variant_builder_add(&b, "{sv}", ("k" + std::to_string(i)).c_str(),
                            y_variant_new_int32(round));
    made.push_back(y::sink(y_variant_builder_end(&b)));
  }
  // Checked only after the last round, when every earlier value has had later writes follow it.
  for (int round = 0; round < 3; round++) {
    ASSERT_EQ(y_variant_n_children(made[round].get()), size_t(round * 40 + 1));
    // -1 matches no round, so a lookup that stores nothing cannot pass as round 0.
    int32_t x = -1;
    EXPECT_TRUE(y_variant_lookup(made[round].get(), "k0", "i", &x));
    EXPECT_EQ(x, round);
  }
}

}  // namespace
