// Compiled key records, laid out directly, against the same records built
// from values by the constructors: every member kind, fixed and
// variable-size defaults, and offsets of every width.
#include <gtest/gtest.h>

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

// The record as the value constructors build it, member by member.
VariantPtr record_by_constructors(const KeyState& key) {
  if (key.child_schema) return VariantPtr(own(y_variant_new_string(key.child_schema->c_str())));
  YVariant* items[4] = {key.default_value.get()};
  size_t n = 1;
  if (key.l10n) {
    std::string text(key.unparsed_default_value->str, key.unparsed_default_value->len);
    const size_t first = text.find_first_not_of(" \t\n\v\f\r");
    text = first == std::string::npos ? "" : text.substr(first);
    text.erase(text.find_last_not_of(" \t\n\v\f\r") + 1);
    if (key.l10n_context) text = *key.l10n_context + '\x04' + text;
    items[n++] =
        tagged('l', pair(y_variant_new_byte(yuint8(key.l10n)), y_variant_new_string(text.c_str())));
  }
  if (key.has_strinfo()) {
    std::vector<yuint32> words(key.strinfo->len / 4);
    memcpy(words.data(), key.strinfo->str, key.strinfo->len);
    items[n++] = tagged(key.is_flags  ? 'f'
                        : key.is_enum ? 'e'
                                      : 'c',
                        y_variant_new_fixed_array(Y_VARIANT_TYPE_UINT32, words.data(), words.size(),
                                                  sizeof(yuint32)));
  }
  if (key.minimum) items[n++] = tagged('r', pair(key.minimum.get(), key.maximum.get()));
  return VariantPtr(own(y_variant_new_tuple(items, n)));
}

std::string string_list(size_t n, size_t length) {
  std::string s = "[";
  for (size_t i = 0; i < n; i++) s += (i ? ", '" : "'") + std::string(length, 'a' + i % 26) + "'";
  return s + "]";
}

struct Case {
  const char* name;
  std::string key;  // the <key> element, or a <child>
};

const Case kCases[] = {
    {"fixed_default", "<key name='k' type='b'><default>true</default></key>"},
    {"fixed_tuple", "<key name='k' type='(yi)'><default>(1, 2)</default></key>"},
    {"unit", "<key name='k' type='()'><default>()</default></key>"},
    {"string", "<key name='k' type='s'><default>'plain'</default></key>"},
    {"empty_array", "<key name='k' type='as'><default>[]</default></key>"},
    {"maybe_nothing", "<key name='k' type='ms'><default>nothing</default></key>"},
    {"maybe_fixed", "<key name='k' type='mi'><default>just 3</default></key>"},
    {"variant", "<key name='k' type='v'><default>&lt;int64 5&gt;</default></key>"},
    {"dictionary",
     "<key name='k' type='a{sv}'><default>{'a': &lt;1&gt;, 'b': &lt;'x'&gt;}</default></key>"},
    {"nested", "<key name='k' type='(sasmv)'><default>('s', ['t'], nothing)</default></key>"},
    {"range_byte", "<key name='k' type='y'><default>5</default><range min='1' max='9'/></key>"},
    {"range_int16", "<key name='k' type='n'><default>-5</default><range/></key>"},
    {"range_uint32", "<key name='k' type='u'><default>5</default><range min='1'/></key>"},
    {"range_int64", "<key name='k' type='x'><default>5</default><range/></key>"},
    {"range_double", "<key name='k' type='d'><default>0.5</default><range/></key>"},
    {"translated", "<key name='k' type='s'><default l10n='messages'>  'hi'  </default></key>"},
    {"translated_context",
     "<key name='k' type='s'><default l10n='time' context='ctx'>'hi'</default></key>"},
    {"translated_fixed", "<key name='k' type='i'><default l10n='messages'>7</default></key>"},
    {"translated_range",
     "<key name='k' type='q'><default l10n='messages'>7</default><range max='9'/></key>"},
    {"choices",
     "<key name='k' type='as'><default>['a']</default>"
     "<choices><choice value='a'/><choice value='bb'/></choices></key>"},
    {"choices_translated_aliases",
     "<key name='k' type='s'><default l10n='messages'>'a'</default>"
     "<choices><choice value='a'/></choices><aliases><alias value='z' target='a'/></aliases>"
     "</key>"},
    {"enum", "<key name='k' enum='e'><default>'red'</default></key>"},
    {"flags", "<key name='k' flags='f'><default>['rd', 'wr']</default></key>"},
    {"child", "<child name='c' schema='org.a'/>"},
    // Offsets of two and four bytes, in the default and in the record.
    {"offsets_past_255", "<key name='k' type='as'><default l10n='messages'>" + string_list(30, 10) +
                             "</default></key>"},
    {"offsets_past_65535", "<key name='k' type='as'><default l10n='messages'>" +
                               string_list(700, 100) + "</default></key>"},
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
  KeyState* key = schema->keys.begin()->second.get();
  VariantPtr expected = record_by_constructors(*key);
  std::string type, bytes;
  key_state_record(key, &type, &bytes);
  EXPECT_EQ(type, y_variant_get_type_string(expected.get()));
  EXPECT_EQ(bytes, bytes_of(expected.get()));
  YVariant* as_value = key_state_serialise(key);
  EXPECT_TRUE(y_variant_equal(as_value, expected.get()));
  EXPECT_TRUE(y_variant_is_normal_form(as_value));
}

INSTANTIATE_TEST_SUITE_P(Layouts, Record, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
