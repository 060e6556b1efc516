// Compiled key records, laid out directly, against the same records built
// from values by the constructors: every member kind, fixed and
// variable-size defaults, and offsets of every width.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <yexa/ycxx.hpp>

#include "schema-parser.h"

namespace {

std::string bytes_of(YVariant* v) {
  const char* data = static_cast<const char*>(y_variant_get_data(v));
  return data ? std::string(data, y_variant_get_size(v)) : std::string();
}

YVariant* tagged(char tag, YVariant* content) {
  YVariant* items[2] = {y_variant_new_byte(yuint8(tag)), content};
  return y_variant_new_tuple(items, 2);
}

YVariant* pair(YVariant* a, YVariant* b) {
  YVariant* items[2] = {a, b};
  return y_variant_new_tuple(items, 2);
}

// The record rebuilt by the value constructors from its members, as the
// platform's checked reader finds them in the record's bytes: wrong framing
// would hand out other members (or defaults), and the rebuilt bytes would
// differ.
VariantPtr record_by_constructors(YVariant* read) {
  if (!y_variant_is_container(read)) return VariantPtr(own(y_variant_ref(read)));
  std::vector<VariantPtr> held;
  for (ysize i = 0; i < y_variant_n_children(read); i++) {
    VariantPtr member(y_variant_get_child_value(read, i));
    if (i == 0) {
      held.push_back(std::move(member));
      continue;
    }
    VariantPtr tag(y_variant_get_child_value(member.get(), 0));
    VariantPtr content(y_variant_get_child_value(member.get(), 1));
    YVariant* rebuilt = nullptr;
    if (y_variant_get_byte(tag.get()) == 'r' || y_variant_get_byte(tag.get()) == 'l') {
      VariantPtr first(y_variant_get_child_value(content.get(), 0));
      VariantPtr second(y_variant_get_child_value(content.get(), 1));
      rebuilt = pair(first.get(), second.get());
    } else {
      ysize n = 0;
      const void* words = y_variant_get_fixed_array(content.get(), &n, sizeof(yuint32));
      rebuilt = y_variant_new_fixed_array(Y_VARIANT_TYPE_UINT32, words, n, sizeof(yuint32));
    }
    held.emplace_back(own(tagged(char(y_variant_get_byte(tag.get())), rebuilt)));
  }
  std::vector<YVariant*> items;
  for (const auto& v : held) items.push_back(v.get());
  return VariantPtr(own(y_variant_new_tuple(items.data(), items.size())));
}

std::string string_list(size_t n, size_t length) {
  std::string s = "[";
  for (size_t i = 0; i < n; i++) s += (i ? ", '" : "'") + std::string(length, 'a' + i % 26) + "'";
  return s + "]";
}

struct Case {
  const char* name;
  std::string key;  // the <key> element, or a <child>
  // The default in text notation, typed, read by the platform's parser
  // (or the child schema's id).
  std::string default_value;
};

const Case kCases[] = {
    {"fixed_default", "<key name='k' type='b'><default>true</default></key>", "true"},
    {"fixed_tuple", "<key name='k' type='(yi)'><default>(1, 2)</default></key>", "(byte 1, 2)"},
    {"unit", "<key name='k' type='()'><default>()</default></key>", "()"},
    {"string", "<key name='k' type='s'><default>'plain'</default></key>", "'plain'"},
    {"empty_array", "<key name='k' type='as'><default>[]</default></key>", "@as []"},
    {"maybe_nothing", "<key name='k' type='ms'><default>nothing</default></key>", "@ms nothing"},
    {"maybe_fixed", "<key name='k' type='mi'><default>just 3</default></key>", "@mi just 3"},
    {"variant", "<key name='k' type='v'><default>&lt;int64 5&gt;</default></key>", "<int64 5>"},
    {"dictionary",
     "<key name='k' type='a{sv}'><default>{'a': &lt;1&gt;, 'b': &lt;'x'&gt;}</default></key>",
     "{'a': <1>, 'b': <'x'>}"},
    {"nested", "<key name='k' type='(sasmv)'><default>('s', ['t'], nothing)</default></key>",
     "('s', ['t'], @mv nothing)"},
    {"range_byte", "<key name='k' type='y'><default>5</default><range min='1' max='9'/></key>",
     "byte 5"},
    {"range_int16", "<key name='k' type='n'><default>-5</default><range/></key>", "int16 -5"},
    {"range_uint32", "<key name='k' type='u'><default>5</default><range min='1'/></key>",
     "uint32 5"},
    {"range_int64", "<key name='k' type='x'><default>5</default><range/></key>", "int64 5"},
    {"range_double", "<key name='k' type='d'><default>0.5</default><range/></key>", "0.5"},
    {"translated", "<key name='k' type='s'><default l10n='messages'>  'hi'  </default></key>",
     "'hi'"},
    {"translated_context",
     "<key name='k' type='s'><default l10n='time' context='ctx'>'hi'</default></key>", "'hi'"},
    {"translated_fixed", "<key name='k' type='i'><default l10n='messages'>7</default></key>", "7"},
    {"translated_range",
     "<key name='k' type='q'><default l10n='messages'>7</default><range max='9'/></key>",
     "uint16 7"},
    {"choices",
     "<key name='k' type='as'><default>['a']</default>"
     "<choices><choice value='a'/><choice value='bb'/></choices></key>",
     "['a']"},
    {"choices_translated_aliases",
     "<key name='k' type='s'><default l10n='messages'>'a'</default>"
     "<choices><choice value='a'/></choices><aliases><alias value='z' target='a'/></aliases>"
     "</key>",
     "'a'"},
    {"enum", "<key name='k' enum='e'><default>'red'</default></key>", "'red'"},
    {"flags", "<key name='k' flags='f'><default>['rd', 'wr']</default></key>", "['rd', 'wr']"},
    {"child", "<child name='c' schema='org.a'/>", "'org.a'"},
    // Offsets of two and four bytes, in the default and in the record.
    {"offsets_past_255",
     "<key name='k' type='as'><default l10n='messages'>" + string_list(30, 10) + "</default></key>",
     string_list(30, 10)},
    {"offsets_past_65535",
     "<key name='k' type='as'><default l10n='messages'>" + string_list(700, 100) +
         "</default></key>",
     string_list(700, 100)},
};

class Record : public ::testing::TestWithParam<Case> {};

TEST_P(Record, IsTheConstructorsRecord) {
  const std::string text =
      "<schemalist gettext-domain='d'>"
      "<enum id='e'><value nick='red' value='0'/><value nick='green' value='1'/></enum>"
      "<flags id='f'><value nick='rd' value='1'/><value nick='wr' value='2'/></flags>"
      "<schema id='org.a'>" +
      GetParam().key + "</schema></schemalist>";
  ParseState state;
  y::Error error;
  ASSERT_TRUE(parse_state_parse_file(&state, text.c_str(), text.size(), error.out()))
      << error.message();
  SchemaState* schema = state.schema_table.at("org.a").get();
  ASSERT_EQ(schema->keys.size(), 1u);
  const Entry& entry = schema->keys.begin()->second;
  VariantPtr read(own(y_variant_new_from_data(Y_VARIANT_TYPE(entry.record_type()), entry.boxed,
                                              entry.record_size, FALSE, nullptr, nullptr)));
  ASSERT_TRUE(read);
  EXPECT_TRUE(y_variant_is_normal_form(read.get()));
  VariantPtr expected = record_by_constructors(read.get());
  EXPECT_EQ(entry.record_type(), std::string(y_variant_get_type_string(expected.get())));
  EXPECT_EQ(std::string(entry.record()), bytes_of(expected.get()));
  // The default (or the child's id) is the first member, as the parser reads it.
  VariantPtr first(entry.is_child() ? y_variant_ref(read.get())
                                    : y_variant_get_child_value(read.get(), 0));
  VariantPtr wanted(parse_whole(nullptr, GetParam().default_value.c_str(), error.out()));
  ASSERT_TRUE(wanted) << error.message();
  EXPECT_TRUE(y_variant_equal(first.get(), wanted.get()))
      << y::take_string(y_variant_print(first.get(), TRUE));
  // What the record says of the key comes back out of it.
  if (!entry.is_child()) {
    KeyState key;
    entry_unpack(entry, &key);
    EXPECT_EQ(key.type_string, y_variant_get_type_string(first.get()));
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Record, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A new default (from an override file) goes into the record in place of
// the old one; the other members stay as they were, their framing laid out
// again for the new size.
struct Replacement {
  const char* name;
  const char* key;
  const char* value;  // the new default, in the key's type
};

const Replacement kReplacements[] = {
    {"fixed", "<key name='k' type='i'><default>1</default><range max='9'/></key>", "7"},
    {"longer_string",
     "<key name='k' type='s'><default l10n='messages'>'a'</default>"
     "<choices><choice value='a'/><choice value='bb'/></choices></key>",
     "'bb'"},
    {"offsets_grow", "<key name='k' enum='e'><default l10n='messages'>'red'</default></key>",
     "'green'"},
    {"array_past_255", "<key name='k' type='as'><default>['x']</default></key>",
     "['aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', "
     "'bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb', "
     "'cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc', "
     "'dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd']"},
};

class DefaultReplaced : public ::testing::TestWithParam<Replacement> {};

TEST_P(DefaultReplaced, KeepsTheOtherMembers) {
  const std::string text =
      "<schemalist gettext-domain='d'>"
      "<enum id='e'><value nick='red' value='0'/><value nick='green' value='1'/></enum>"
      "<schema id='org.a'>" +
      std::string(GetParam().key) + "</schema></schemalist>";
  ParseState state;
  y::Error error;
  ASSERT_TRUE(parse_state_parse_file(&state, text.c_str(), text.size(), error.out()))
      << error.message();
  Entry* entry = &state.schema_table.at("org.a")->keys.begin()->second;
  VariantPtr old(entry_record_value(*entry));
  KeyState key;
  entry_unpack(*entry, &key);
  VariantPtr value(parse_whole(key.type(), GetParam().value, error.out()));
  ASSERT_TRUE(value) << error.message();
  parse_state_set_default(&state, entry, value.get());

  std::vector<VariantPtr> held;
  std::vector<YVariant*> items = {value.get()};
  for (ysize i = 1; i < y_variant_n_children(old.get()); i++) {
    held.emplace_back(y_variant_get_child_value(old.get(), i));
    items.push_back(held.back().get());
  }
  VariantPtr expected(own(y_variant_new_tuple(items.data(), items.size())));
  EXPECT_EQ(entry->record_type(), std::string(y_variant_get_type_string(expected.get())));
  EXPECT_EQ(std::string(entry->record()), bytes_of(expected.get()));
}

INSTANTIATE_TEST_SUITE_P(Records, DefaultReplaced, ::testing::ValuesIn(kReplacements),
                         [](const auto& info) { return std::string(info.param.name); });

// A schema's entry table on both sides of the size where it stops scanning
// and starts indexing: every name is found as the entry it was added with,
// near misses are not, and after the sort the table walks in name order
// and still finds every entry.
TEST(EntryTables, FindAddAndSortAcrossTheIndexThreshold) {
  for (size_t count : {0, 1, 15, 16, 17, 32, 33, 200}) {
    SCOPED_TRACE(count);
    std::vector<std::string> names;
    for (size_t i = 0; i < count; i++)
      names.push_back((i % 3 ? "key-" : "k") + std::to_string(i * 7919 % 1009) +
                      (i % 5 ? "" : "/"));
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; i++) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(unsigned(count)));
    EntryTable table;
    for (size_t i : order) {
      Entry entry;
      entry.record_size = yuint32(i);  // which name the entry was added under
      ASSERT_EQ(table.add(names[i], entry)->record_size, i);
    }
    ASSERT_EQ(table.size(), count);
    auto check_finds = [&] {
      for (size_t i = 0; i < count; i++) {
        const Entry* found = table.find(names[i]);
        ASSERT_NE(found, nullptr) << names[i];
        EXPECT_EQ(found->record_size, i) << names[i];
        EXPECT_EQ(table.find(names[i] + "x"), nullptr);
        std::string changed = names[i];
        changed.back() = '\x01';  // no name has this byte
        EXPECT_EQ(table.find(changed), nullptr);
      }
      EXPECT_EQ(table.find(""), nullptr);
    };
    check_finds();
    table.sort_by_name();
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> walked;
    for (const auto& [name, entry] : table) {
      walked.emplace_back(name);
      EXPECT_EQ(name, names[entry.record_size]);
    }
    EXPECT_EQ(walked, sorted);
    check_finds();
  }
}

// Schemas large enough to be indexed, through the parser: a repeated key,
// key or child is still refused with its message, and overrides and
// shadowing checks find keys of a large base schema.
TEST(EntryTables, LargeSchemasKeepTheirChecks) {
  std::string keys;
  for (int i = 0; i < 40; i++)
    keys += "<key name='k" + std::to_string(i) + "' type='i'><default>" + std::to_string(i) +
            "</default></key>";
  const std::string base = "<schema id='org.base'>" + keys + "<child name='c' schema='org.base'/>";
  struct Case {
    const char* tail;     // ends the base schema, then whatever follows it
    const char* problem;  // null: the file parses
  } cases[] = {
      {"<key name='k3' type='s'><default>''</default></key></schema>",
       "<key name='k3'> already specified"},
      {"<child name='c' schema='org.x'/></schema>", "<child name='c'> already specified"},
      {"</schema><schema id='org.sub' extends='org.base'><key name='k37' type='i'>"
       "<default>1</default></key></schema>",
       "<key name='k37'> shadows <key name='k37'> in <schema id='org.base'>"},
      {"</schema><schema id='org.sub' extends='org.base'><override name='k38'>7</override>"
       "<override name='k38'>8</override></schema>",
       "<override name='k38'> already specified"},
      {"</schema><schema id='org.sub' extends='org.base'><override name='k40'>7</override>"
       "</schema>",
       "no <key name='k40'> to override"},
      {"</schema><schema id='org.sub' extends='org.base'><override name='k38'>7</override>"
       "</schema>",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    const std::string text = "<schemalist>" + base + c.tail + "</schemalist>";
    ParseState state;
    y::Error error;
    const bool ok = parse_state_parse_file(&state, text.c_str(), text.size(), error.out());
    if (!c.problem) {
      ASSERT_TRUE(ok) << error.message();
      SchemaState* sub = state.schema_table.at("org.sub").get();
      ASSERT_EQ(sub->keys.size(), 1u);
      Entry* entry = find_entry(sub, "k38");
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->kind, Entry::kOverride);
      EXPECT_EQ(state.schema_table.at("org.base")->keys.size(), 41u);
      continue;
    }
    ASSERT_FALSE(ok);
    EXPECT_NE(std::string(error.message()).find(c.problem), std::string::npos) << error.message();
  }
}

}  // namespace
