// The settings facility in process: schema sources, schemas and keys read
// from a database compiled by the real compiler, settings objects on the
// memory and key file back ends, signals, properties and delayed apply.
#include <gtest/gtest.h>

#include <libintl.h>
#include <locale.h>

#include <chrono>
#include <string>
#include <vector>

#include <yexa/ycxx.hpp>
#include <yio/ycxx-io.hpp>
#include <yio/yio.h>

#include "log_capture.h"
#include "settings_env.h"
#include "value_text.h"

namespace {

using settings_test::kSchemas;
using settings_test::SettingsEnv;

using y::SettingsBackendPtr;
using y::SettingsPtr;
using y::SettingsSchemaKeyPtr;
using y::SettingsSchemaPtr;
using y::SettingsSchemaSourcePtr;
using y::VariantPtr;

// Drives the settings library from schema XML to stored values, mostly in this process and in
// places through the ysettings tool. The fixture puts a schema set into the environment's
// directory, opens the compiled database as a source and makes an empty memory back end; its
// helpers join the two into settings objects. Several tests write through one object and read
// through another on the same path, which shows that values live in the back end and not in the
// object. Others cover damaged databases, key records that outlast their schema, translated
// defaults and the process-wide default source.
class FacilityTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so no stored value carries over from one to the next. A
  // failed assertion here makes gtest skip the test body, which lets the tests use source without
  // checking it.
  void SetUp() override {
    env.add_schema_file("test.yschema.xml", kSchemas);
    y::Error err;
    source.reset(y_settings_schema_source_new_from_directory(env.schema_dir().c_str(), nullptr,
                                                             FALSE, err.out()));
    ASSERT_TRUE(source) << err.message();
    backend.reset(y_memory_settings_backend_new());
  }
  SettingsSchemaPtr schema(const char* id) {
    return SettingsSchemaPtr(y_settings_schema_source_lookup(source.get(), id, TRUE));
  }
  // A null path means the path fixed in the schema, as for org.test.plain; org.test.reloc has none
  // and must be given one. The objects share the fixture's back end, so two of them on one path
  // see the same values.
  SettingsPtr settings(const char* id, const char* path = nullptr) {
    SettingsSchemaPtr s = schema(id);
    return SettingsPtr(y_settings_new_full(s.get(), backend.get(), path));
  }

  // Declared first and so destroyed last: the source is released before the environment whose
  // directory it was opened from.
  SettingsEnv env;
  SettingsSchemaSourcePtr source;
  SettingsBackendPtr backend;
};

TEST_F(FacilityTest, SourceErrorsNameTheFile) {
  // This file is there to create the directory, so that the database is what is missing and not
  // the directory.
  env.dir.write("nodb/readme", "x");
  y::Error err;
  EXPECT_EQ(y_settings_schema_source_new_from_directory(env.dir.file("nodb").c_str(), nullptr, TRUE,
                                                        err.out()),
            nullptr);
  EXPECT_TRUE(err.matches(Y_SETTINGS_ERROR, Y_SETTINGS_ERROR_NO_DATABASE));
  EXPECT_NE(std::string(err.message()).find(env.dir.file("nodb/yschemas.compiled")),
            std::string::npos)
      << err.message();
  // The file is present but its content is no database, which must give a different code from a
  // missing file.
  env.dir.write("bad/yschemas.compiled", "not a database at all, not even close");
  EXPECT_EQ(y_settings_schema_source_new_from_directory(env.dir.file("bad").c_str(), nullptr, TRUE,
                                                        err.out()),
            nullptr);
  EXPECT_TRUE(err.matches(Y_SETTINGS_ERROR, Y_SETTINGS_ERROR_DAMAGED));
  EXPECT_NE(std::string(err.message()).find(env.dir.file("bad/yschemas.compiled")),
            std::string::npos)
      << err.message();
}

// A database cut short must not read as a smaller one: the source refuses
// it, the tool's --schemadir reports it, and the default source skips it
// with a warning naming the file and goes on to the next directory.
TEST_F(FacilityTest, TruncatedDatabasesAreDamagedAsAWhole) {
  const std::string whole = yexa_test::read_file(env.schema_dir() + "/yschemas.compiled");
  // Above 100 bytes the four cuts below all differ: 101 bytes would give 100, 80, 50 and 40.
  ASSERT_GT(whole.size(), 100u);
  // A whole database in a directory of its own, with one schema that the cut one does not have, so
  // the listing tells which database was used.
  env.add_schema_file("other.yschema.xml",
                      "<schemalist><schema id='org.other' path='/org/other/'>"
                      "<key name='k' type='i'><default>1</default></key></schema></schemalist>",
                      "fallback");
  for (size_t length : {whole.size() - 1, whole.size() * 4 / 5, whole.size() / 2, size_t(40)}) {
    SCOPED_TRACE(length);
    const std::string dir = env.dir.path() + "/cut" + std::to_string(length);
    env.dir.write("cut" + std::to_string(length) + "/yschemas.compiled", whole.substr(0, length));
    const std::string file = dir + "/yschemas.compiled";

    y::Error err;
    EXPECT_EQ(y_settings_schema_source_new_from_directory(dir.c_str(), nullptr, TRUE, err.out()),
              nullptr);
    EXPECT_TRUE(err.matches(Y_SETTINGS_ERROR, Y_SETTINGS_ERROR_DAMAGED)) << err.message();
    EXPECT_NE(std::string(err.message()).find(file), std::string::npos) << err.message();

    auto r = env.run({"--schemadir", dir, "list-schemas"});
    EXPECT_EQ(r.status, 1) << yexa_test::describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Could not load schemas from " + dir + ": ", 0), 0u) << r.err;

    auto o = env.options({"list-schemas"});
    // The directories are searched in this order, split at the colon: the cut database comes first
    // and has to be passed over for org.other to be listed.
    o.env["YSETTINGS_SCHEMA_DIR"] = dir + ":" + env.schema_dir("fallback");
    auto d = yexa_test::run_program(yexa_test::tool_path("ysettings"), o);
    EXPECT_EQ(d.status, 0) << yexa_test::describe(d);
    // Exactly one line: not a single schema may leak out of the readable part of the cut file.
    EXPECT_EQ(d.out, "org.other\n");
    EXPECT_NE(d.err.find(file), std::string::npos) << d.err;
  }
}

TEST_F(FacilityTest, LookupAndListThroughParents) {
  env.add_schema_file("extra.yschema.xml",
                      "<schemalist><schema id='org.extra' path='/e/'/>"
                      "<schema id='org.extra.reloc'/></schemalist>",
                      "extra");
  y::Error err;
  // source becomes the parent of extra, so a lookup can stop at extra or go on to the parent,
  // depending on its last argument.
  SettingsSchemaSourcePtr extra(y_settings_schema_source_new_from_directory(
      env.schema_dir("extra").c_str(), source.get(), FALSE, err.out()));
  ASSERT_TRUE(extra) << err.message();
  EXPECT_EQ(
      SettingsSchemaPtr(y_settings_schema_source_lookup(extra.get(), "org.test.plain", FALSE)),
      nullptr);
  EXPECT_NE(SettingsSchemaPtr(y_settings_schema_source_lookup(extra.get(), "org.test.plain", TRUE)),
            nullptr);
  ychar **fixed = nullptr, **reloc = nullptr;
  y_settings_schema_source_list_schemas(extra.get(), FALSE, &fixed, &reloc);
  // These take ownership of the two arrays, so fixed can be overwritten by the next call while the
  // first array is still freed.
  y::StrvPtr f(fixed), r(reloc);
  EXPECT_EQ(y::take_string(y_strjoinv(",", fixed)), "org.extra");
  EXPECT_EQ(y::take_string(y_strjoinv(",", reloc)), "org.extra.reloc");
  y_settings_schema_source_list_schemas(extra.get(), TRUE, &fixed, nullptr);
  y::StrvPtr f2(fixed);
  EXPECT_EQ(y::take_string(y_strjoinv(",", fixed)),
            "org.extra,org.test.child,org.test.derived,org.test.plain");
}

TEST_F(FacilityTest, SchemasAndKeys) {
  SettingsSchemaPtr plain = schema("org.test.plain");
  ASSERT_TRUE(plain);
  EXPECT_STREQ(y_settings_schema_get_id(plain.get()), "org.test.plain");
  EXPECT_STREQ(y_settings_schema_get_path(plain.get()), "/org/test/plain/");
  EXPECT_EQ(y_settings_schema_get_path(schema("org.test.reloc").get()), nullptr);
  EXPECT_TRUE(y_settings_schema_has_key(plain.get(), "count"));
  // Children and dotted entries are not keys, even though sub is a child of this schema.
  EXPECT_FALSE(y_settings_schema_has_key(plain.get(), "sub/"));
  EXPECT_FALSE(y_settings_schema_has_key(plain.get(), ".path"));
  y::StrvPtr children(y_settings_schema_list_children(plain.get()));
  EXPECT_EQ(y::take_string(y_strjoinv(",", children.get())), "longer-child,sub");

  // The range is a pair of kind and detail: 'type' with an empty list sets no limit, 'range' holds
  // the two bounds, and 'enum' and 'flags' hold the permitted strings. A flags key has an array
  // type, since several strings may be set at once.
  struct Case {
    const char *key, *type, *default_value, *range;
  } cases[] = {
      {"name", "s", "'hello'", "('type', <@as []>)"},
      {"count", "i", "5", "('range', <(0, 10)>)"},
      {"color", "s", "'red'", "('enum', <['red', 'green', 'blue']>)"},
      {"style", "as", "['bold']", "('flags', <['bold', 'italic']>)"},
      {"mode", "s", "'fast'", "('enum', <['fast', 'slow']>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    SettingsSchemaKeyPtr key(y_settings_schema_get_key(plain.get(), c.key));
    ASSERT_TRUE(key);
    EXPECT_STREQ(y_settings_schema_key_get_name(key.get()), c.key);
    EXPECT_TRUE(y_variant_type_equal(y_settings_schema_key_get_value_type(key.get()),
                                     Y_VARIANT_TYPE(c.type)));
    EXPECT_EQ(value_text(VariantPtr(y_settings_schema_key_get_default_value(key.get())).get()),
              c.default_value);
    EXPECT_EQ(value_text(VariantPtr(y_settings_schema_key_get_range(key.get())).get(), false),
              c.range);
  }
  SettingsSchemaKeyPtr derived_count(
      y_settings_schema_get_key(schema("org.test.derived").get(), "count"));
  EXPECT_EQ(
      value_text(VariantPtr(y_settings_schema_key_get_default_value(derived_count.get())).get()),
      "9");
}

TEST_F(FacilityTest, RangeCheck) {
  SettingsSchemaPtr plain = schema("org.test.plain");
  // Both bounds belong to the range, so 0 and 10 pass while -1 and 11 fail. An empty flags array
  // passes, but one unknown member fails the whole array. Strings are compared with case, so
  // 'Slow' is not 'slow'.
  struct Case {
    const char *key, *value;
    bool in_range;
  } cases[] = {
      {"count", "0", true},
      {"count", "10", true},
      {"count", "11", false},
      {"count", "-1", false},
      {"color", "'blue'", true},
      {"color", "'crimson'", false},
      {"color", "'pink'", false},
      {"style", "@as []", true},
      {"style", "['italic', 'bold']", true},
      {"style", "['bold', 'x']", false},
      {"mode", "'slow'", true},
      {"mode", "'Slow'", false},
      {"name", "'anything'", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    SettingsSchemaKeyPtr key(y_settings_schema_get_key(plain.get(), c.key));
    // Parsing with the key's own type keeps type errors out of this test, so the outcome depends
    // on the range alone.
    VariantPtr v = y::sink(y_variant_parse(y_settings_schema_key_get_value_type(key.get()), c.value,
                                           nullptr, nullptr, nullptr));
    ASSERT_TRUE(v);
    EXPECT_EQ(bool(y_settings_schema_key_range_check(key.get(), v.get())), c.in_range);
  }
}

// Many keys, read in one order and then another: every read finds its own
// key however the cache has grown, including names that share a prefix.
TEST(SettingsKeyCache, ManyKeysEachReadTheirOwnValue) {
  SettingsEnv env;
  std::string xml = "<schemalist><schema id='org.test.many' path='/org/test/many/'>";
  // Key number i has the default i, so a record mixed up with another shows as a wrong number; k1
  // shares its prefix with k10 to k19.
  const int n = 70;
  for (int i = 0; i < n; i++)
    xml += "<key name='k" + std::to_string(i) + "' type='i'><default>" + std::to_string(i) +
           "</default></key>";
  env.add_schema_file("many.yschema.xml", xml + "</schema></schemalist>");
  y::Error err;
  SettingsSchemaSourcePtr source(y_settings_schema_source_new_from_directory(
      env.schema_dir().c_str(), nullptr, FALSE, err.out()));
  ASSERT_TRUE(source) << err.message();
  SettingsSchemaPtr schema(y_settings_schema_source_lookup(source.get(), "org.test.many", FALSE));
  SettingsBackendPtr backend(y_memory_settings_backend_new());
  SettingsPtr settings(y_settings_new_full(schema.get(), backend.get(), nullptr));
  // -1 stands for a null result and is no key's value, so a failed read cannot pass for a correct
  // one.
  auto read = [&](int i) {
    VariantPtr v(y_settings_get_value(settings.get(), ("k" + std::to_string(i)).c_str()));
    return v ? y_variant_get_int32(v.get()) : -1;
  };
  for (int i = 0; i < n; i++) EXPECT_EQ(read(i), i) << i;
  for (int i = 0; i < n; i += 3)
    ASSERT_TRUE(y_settings_set_value(settings.get(), ("k" + std::to_string(i)).c_str(),
                                     y_variant_new_int32(1000 + i)));
  // Read backwards after every third key was changed: k69 must give 1069 and k68 still 68.
  for (int i = n - 1; i >= 0; i--) EXPECT_EQ(read(i), i % 3 == 0 ? 1000 + i : i) << i;
  LogCapture log;
  EXPECT_EQ(y_settings_get_value(settings.get(), "k70"), nullptr);
  EXPECT_TRUE(log.has_level(Y_LOG_LEVEL_CRITICAL));
}

// Two schemas share one path of one memory back end, with a key "v" of
// another type in each and a key "w" that only one of them bounds. Each
// step changes the store through one object and reads every key through
// all of them: a reader that has read a key before must see every later
// change (a new value, a reset, a key that comes back, a value of the
// other schema's type that it must ignore) on its next read.
TEST(SettingsKeyCache, StoredValuesChangedByOthersAreSeenOnTheNextRead) {
  SettingsEnv env;
  env.add_schema_file("shared.yschema.xml", R"(<schemalist>
    <schema id="org.test.ints">
      <key name="v" type="i"><default>1</default></key>
      <key name="w" type="i"><default>2</default><range min="0" max="10"/></key>
    </schema>
    <schema id="org.test.other">
      <key name="v" type="s"><default>'x'</default></key>
      <key name="w" type="i"><default>3</default></key>
    </schema></schemalist>)");
  y::Error err;
  SettingsSchemaSourcePtr source(y_settings_schema_source_new_from_directory(
      env.schema_dir().c_str(), nullptr, FALSE, err.out()));
  ASSERT_TRUE(source) << err.message();
  SettingsBackendPtr backend(y_memory_settings_backend_new());
  // Neither schema has a path, so both can be placed at /shared/, where equal key names meet in
  // one stored value.
  auto make = [&](const char* id) {
    SettingsSchemaPtr schema(y_settings_schema_source_lookup(source.get(), id, FALSE));
    return SettingsPtr(y_settings_new_full(schema.get(), backend.get(), "/shared/"));
  };
  SettingsPtr ints = make("org.test.ints"), ints2 = make("org.test.ints"),
              other = make("org.test.other");
  YSettings* readers[] = {ints.get(), ints2.get(), other.get()};
  // A stored value that a schema cannot accept reads as that schema's default. When other stores
  // 't' in v, the ints objects fall back to 1; when it stores 50 in w, above their maximum of 10,
  // they read 2, but 7 is within bounds and is seen by all three. Writing 8 to v replaces 't', so
  // other falls back to 'x'.
  struct Step {
    YSettings* writer;
    const char* key;
    const char* value;       // text notation; null resets the key
    const char* want[3][2];  // "v" and "w" as each reader reads them
  } steps[] = {
      {nullptr, nullptr, nullptr, {{"1", "2"}, {"1", "2"}, {"'x'", "3"}}},
      {ints.get(), "v", "5", {{"5", "2"}, {"5", "2"}, {"'x'", "3"}}},
      {ints2.get(), "v", "6", {{"6", "2"}, {"6", "2"}, {"'x'", "3"}}},
      {other.get(), "v", "'t'", {{"1", "2"}, {"1", "2"}, {"'t'", "3"}}},
      {other.get(), "w", "50", {{"1", "2"}, {"1", "2"}, {"'t'", "50"}}},
      {other.get(), "w", "7", {{"1", "7"}, {"1", "7"}, {"'t'", "7"}}},
      {ints.get(), "v", "8", {{"8", "7"}, {"8", "7"}, {"'x'", "7"}}},
      {ints2.get(), "v", nullptr, {{"1", "7"}, {"1", "7"}, {"'x'", "7"}}},
      {ints.get(), "w", nullptr, {{"1", "2"}, {"1", "2"}, {"'x'", "3"}}},
      {ints.get(), "v", "9", {{"9", "2"}, {"9", "2"}, {"'x'", "3"}}},
  };
  for (const Step& step : steps) {
    // The first step has no writer and checks the defaults before anything is stored. With no type
    // given, the parser infers one from the text: 5 becomes an int32 and 't' a string.
    if (step.writer && step.value)
      ASSERT_TRUE(y_settings_set_value(
          step.writer, step.key, y_variant_parse(nullptr, step.value, nullptr, nullptr, nullptr)));
    else if (step.writer)
      y_settings_reset(step.writer, step.key);
    // Twice: the first read after a change and one that finds it again.
    for (int round = 0; round < 2; round++)
      for (int r = 0; r < 3; r++)
        for (int k = 0; k < 2; k++) {
          VariantPtr v(y_settings_get_value(readers[r], k ? "w" : "v"));
          EXPECT_EQ(value_text(v.get(), false), step.want[r][k])
              << "after " << (step.key ? step.key : "nothing") << " = "
              << (step.value ? step.value : "(reset)") << ", reader " << r << ", key "
              << (k ? "w" : "v");
        }
  }
}

// Key records are read once and then shared: each settings object still
// reads its own path, a key inherited through extends keeps its own
// schema's default, and a key handle outlives the schema and source it
// came from.
TEST_F(FacilityTest, CachedKeysStayPerPathAndOutliveTheirSchema) {
  SettingsPtr a = settings("org.test.reloc", "/a/");
  // Same schema as a but at another path, so both use one key definition with separate stored
  // values.
  SettingsPtr b = settings("org.test.reloc", "/b/");
  SettingsPtr derived = settings("org.test.derived");
  ASSERT_TRUE(y_settings_set_value(a.get(), "size", y_variant_new_int64(1)));
  struct Case {
    YSettings* settings;
    const char* key;
    const char* want;
  } cases[] = {
      {a.get(), "size", "int64 1"},         {b.get(), "size", "int64 7"},
      {derived.get(), "count", "9"},        {derived.get(), "name", "'base'"},
      {derived.get(), "extra", "uint32 3"},
  };
  for (int round = 0; round < 3; round++) {
    for (const Case& c : cases) {
      VariantPtr v(y_settings_get_value(c.settings, c.key));
      ASSERT_TRUE(v) << c.key;
      EXPECT_EQ(value_text(v.get()), c.want) << c.key << " round " << round;
    }
    // A change after the first reads is seen by the next ones.
    if (round == 0) {
      // Written after round 0 has read the default 7, so rounds 1 and 2 must see 2 although the
      // key has been read before.
      ASSERT_TRUE(y_settings_set_value(b.get(), "size", y_variant_new_int64(2)));
    }
    cases[1].want = "int64 2";
  }
  y_settings_reset(a.get(), "size");
  VariantPtr reset(y_settings_get_value(a.get(), "size"));
  EXPECT_EQ(value_text(reset.get()), "int64 7");

  // Declared outside the block so that it survives the schema handle s. A second handle to the
  // same key is released there as well and must not take this one with it.
  SettingsSchemaKeyPtr key;
  {
    SettingsSchemaPtr s = schema("org.test.derived");
    key.reset(y_settings_schema_get_key(s.get(), "name"));
    SettingsSchemaKeyPtr again(y_settings_schema_get_key(s.get(), "name"));
    EXPECT_TRUE(y_settings_schema_has_key(s.get(), "count"));
    EXPECT_FALSE(y_settings_schema_has_key(s.get(), "nothing"));
  }
  // Drops the settings object and the source too, so the key must keep the name and default read
  // below available by itself.
  derived.reset();
  source.reset();
  ASSERT_TRUE(key);
  EXPECT_STREQ(y_settings_schema_key_get_name(key.get()), "name");
  VariantPtr def(y_settings_schema_key_get_default_value(key.get()));
  EXPECT_EQ(value_text(def.get()), "'base'");
}

TEST_F(FacilityTest, ValuesAndSignals) {
  SettingsPtr s = settings("org.test.plain");
  ASSERT_TRUE(s);
  struct Seen {
    std::vector<std::string> all, name_only;
  } seen;
  // The plus sign turns the lambda into a plain function pointer, which Y_CALLBACK can cast. This
  // works because nothing is captured; the state comes in through data.
  auto on_all = +[](YSettings*, const ychar* key, ypointer data) {
    static_cast<Seen*>(data)->all.push_back(key);
  };
  auto on_name = +[](YSettings*, const ychar* key, ypointer data) {
    static_cast<Seen*>(data)->name_only.push_back(key);
  };
  y_signal_connect_data(s.get(), "changed", Y_CALLBACK(on_all), &seen, nullptr, Y_CONNECT_DEFAULT);
  // The part after the double colon limits the handler to one key, so the write to count does not
  // reach it.
  y_signal_connect_data(s.get(), "changed::name", Y_CALLBACK(on_name), &seen, nullptr,
                        Y_CONNECT_DEFAULT);
  EXPECT_TRUE(y_settings_set_value(s.get(), "count", y_variant_new_int32(7)));
  EXPECT_TRUE(y_settings_set_value(s.get(), "name", y_variant_new_string("n")));
  EXPECT_EQ(value_text(VariantPtr(y_settings_get_value(s.get(), "count")).get()), "7");
  EXPECT_EQ(seen.all, (std::vector<std::string>{"count", "name"}));
  EXPECT_EQ(seen.name_only, (std::vector<std::string>{"name"}));
  y_settings_reset(s.get(), "count");
  EXPECT_EQ(value_text(VariantPtr(y_settings_get_value(s.get(), "count")).get()), "5");
  EXPECT_TRUE(y_settings_is_writable(s.get(), "count"));

  // Another object on the same back end and path sees the value and hears
  // of the change.
  SettingsPtr other = settings("org.test.plain");
  Seen other_seen;
  // Connected after the writes to count and name, so mode is the one change it hears.
  y_signal_connect_data(other.get(), "changed", Y_CALLBACK(on_all), &other_seen, nullptr,
                        Y_CONNECT_DEFAULT);
  EXPECT_EQ(value_text(VariantPtr(y_settings_get_value(other.get(), "name")).get()), "'n'");
  y_settings_set_value(s.get(), "mode", y_variant_new_string("slow"));
  // No main loop has run in this test, so the memory back end reports the change before
  // y_settings_set_value returns.
  EXPECT_EQ(other_seen.all, (std::vector<std::string>{"mode"}));
}

TEST_F(FacilityTest, WrongValuesAreRefusedWithAReport) {
  SettingsPtr s = settings("org.test.plain");
  LogCapture log;
  // Three refusals follow: a string for an integer key, 70 against a maximum of 10, and a colour
  // outside the enum. Type and range are both checked before anything is stored.
  EXPECT_FALSE(y_settings_set_value(s.get(), "count", y_variant_new_string("7")));
  EXPECT_TRUE(log.has_level(Y_LOG_LEVEL_CRITICAL));
  // Without clearing, the first report would satisfy the later checks as well.
  log.clear();
  EXPECT_FALSE(y_settings_set_value(s.get(), "count", y_variant_new_int32(70)));
  EXPECT_TRUE(log.has_level(Y_LOG_LEVEL_CRITICAL));
  log.clear();
  EXPECT_FALSE(y_settings_set_value(s.get(), "color", y_variant_new_string("pink")));
  EXPECT_TRUE(log.has_level(Y_LOG_LEVEL_CRITICAL));
  EXPECT_EQ(value_text(VariantPtr(y_settings_get_value(s.get(), "count")).get()), "5");
  EXPECT_EQ(value_text(VariantPtr(y_settings_get_value(s.get(), "color")).get()), "'red'");
}

TEST_F(FacilityTest, Properties) {
  SettingsPtr s = settings("org.test.reloc", "/some/where/");
  YSettingsSchema* schema_out = nullptr;
  ychar *path = nullptr, *id = nullptr;
  // The argument list is read until the closing null. The caller owns what comes back, which is
  // why the three results go straight into owning pointers.
  y_object_get(s.get(), "settings-schema", &schema_out, "path", &path, "schema-id", &id, nullptr);
  SettingsSchemaPtr held(schema_out);
  y::CharPtr p(path), i(id);
  ASSERT_TRUE(held);
  EXPECT_STREQ(y_settings_schema_get_id(held.get()), "org.test.reloc");
  EXPECT_STREQ(path, "/some/where/");
  EXPECT_STREQ(id, "org.test.reloc");
}

TEST_F(FacilityTest, ChildrenAndKeys) {
  SettingsPtr s = settings("org.test.plain");
  y::StrvPtr keys(y_settings_list_keys(s.get()));
  EXPECT_EQ(y::take_string(y_strjoinv(",", keys.get())),
            "color,count,greeting,mode,name,ratio,style");
  SettingsPtr child(y_settings_get_child(s.get(), "longer-child"));
  ASSERT_TRUE(child);
  ychar* path = nullptr;
  y_object_get(child.get(), "path", &path, nullptr);
  // The child's path is the parent's path plus the child name and a slash.
  EXPECT_EQ(y::take_string(path), "/org/test/plain/longer-child/");
  EXPECT_TRUE(y_settings_set_value(child.get(), "size", y_variant_new_int64(99)));
  // A separately made object on that path reads 99, so the child uses its parent's back end and
  // has no store of its own.
  SettingsPtr same = settings("org.test.reloc", "/org/test/plain/longer-child/");
  EXPECT_EQ(value_text(VariantPtr(y_settings_get_value(same.get(), "size")).get()), "int64 99");
}

TEST_F(FacilityTest, DelayedApply) {
  SettingsPtr s = settings("org.test.plain");
  SettingsPtr watcher = settings("org.test.plain");
  std::vector<std::string> heard;
  auto on_changed = +[](YSettings*, const ychar* key, ypointer data) {
    static_cast<std::vector<std::string>*>(data)->push_back(key);
  };
  y_signal_connect_data(watcher.get(), "changed", Y_CALLBACK(on_changed), &heard, nullptr,
                        Y_CONNECT_DEFAULT);
  y_settings_delay(s.get());
  y_settings_set_value(s.get(), "count", y_variant_new_int32(2));
  y_settings_set_value(s.get(), "name", y_variant_new_string("later"));
  EXPECT_TRUE(y_settings_get_has_unapplied(s.get()));
  // The delayed object sees its own changes; the store does not yet.
  EXPECT_EQ(value_text(VariantPtr(y_settings_get_value(s.get(), "count")).get()), "2");
  EXPECT_EQ(value_text(VariantPtr(y_settings_get_value(watcher.get(), "count")).get()), "5");
  EXPECT_TRUE(heard.empty());
  y_settings_apply(s.get());
  EXPECT_FALSE(y_settings_get_has_unapplied(s.get()));
  EXPECT_EQ(value_text(VariantPtr(y_settings_get_value(watcher.get(), "count")).get()), "2");
  EXPECT_EQ(value_text(VariantPtr(y_settings_get_value(watcher.get(), "name")).get()), "'later'");
  EXPECT_EQ(heard, (std::vector<std::string>{"count", "name"}));
  // Revert drops what is waiting.
  y_settings_set_value(s.get(), "count", y_variant_new_int32(3));
  // s is still in delayed mode after apply, so the 3 was merely waiting; what remains is the
  // applied 2, not the default 5.
  y_settings_revert(s.get());
  EXPECT_EQ(value_text(VariantPtr(y_settings_get_value(s.get(), "count")).get()), "2");
}

TEST_F(FacilityTest, KeyFileBackEndsSeeEachOthersWrites) {
  const std::string file = env.dir.file("kf/keyfile");
  // Two back ends on one file, each with its own state, so b has to learn of a change through the
  // file, as it would from another process.
  SettingsBackendPtr a(y_keyfile_settings_backend_new(file.c_str(), nullptr));
  SettingsBackendPtr b(y_keyfile_settings_backend_new(file.c_str(), nullptr));
  SettingsSchemaPtr plain = schema("org.test.plain");
  SettingsPtr sa(y_settings_new_full(plain.get(), a.get(), nullptr));
  SettingsPtr sb(y_settings_new_full(plain.get(), b.get(), nullptr));
  std::vector<std::string> heard;
  auto on_changed = +[](YSettings*, const ychar* key, ypointer data) {
    static_cast<std::vector<std::string>*>(data)->push_back(key);
  };
  y_signal_connect_data(sb.get(), "changed::count", Y_CALLBACK(on_changed), &heard, nullptr,
                        Y_CONNECT_DEFAULT);
  // The back ends watch once the main loop runs.
  y_main_context_iteration(nullptr, FALSE);
  ASSERT_TRUE(y_settings_set_value(sa.get(), "count", y_variant_new_int32(8)));
  // b hears of it through inotify, from the main loop.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The iteration does not block, so the deadline is checked on every turn and a lost change fails
  // the test after 5 seconds instead of hanging it.
  while (heard.empty() && std::chrono::steady_clock::now() < end)
    y_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(heard, (std::vector<std::string>{"count"}));
  EXPECT_EQ(value_text(VariantPtr(y_settings_get_value(sb.get(), "count")).get()), "8");
}

TEST_F(FacilityTest, TranslatedDefault) {
  // A catalogue for the schema's domain, with the context the schema gives.
  env.dir.write("po/ytest.po",
                "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                "msgctxt \"ctx\"\nmsgid \"'Hello'\"\nmsgstr \"'Hallo'\"\n");
  // gettext finds a catalogue by language, LC_MESSAGES and domain below the bound directory, hence
  // de and ytest.mo.
  const std::string mo_dir = env.dir.path() + "/locale/de/LC_MESSAGES";
  ASSERT_EQ(system(("mkdir -p " + mo_dir + " && msgfmt -o " + mo_dir + "/ytest.mo " +
                    env.dir.file("po/ytest.po"))
                       .c_str()),
            0);
  bindtextdomain("ytest", (env.dir.path() + "/locale").c_str());
  // Copied, because a later setlocale call may overwrite the string it returned.
  const std::string old_locale = setlocale(LC_ALL, nullptr);
  if (!setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  setenv("LANGUAGE", "de", 1);
  // gettext catalogues join context and message with the byte 4. The quotes belong to the message
  // because the default is translated as value text. Asking gettext directly shows whether the
  // platform translates in this locale at all.
  const bool catalogue_used = std::string(dgettext("ytest", "ctx\004'Hello'")) == "'Hallo'";
  SettingsSchemaKeyPtr key(y_settings_schema_get_key(schema("org.test.plain").get(), "greeting"));
  const std::string value =
      value_text(VariantPtr(y_settings_schema_key_get_default_value(key.get())).get());
  // Restored ahead of the skip and the final check, so neither way out leaves the locale changed
  // for later tests.
  unsetenv("LANGUAGE");
  setlocale(LC_ALL, old_locale.c_str());
  if (!catalogue_used) GTEST_SKIP() << "gettext does not translate in this locale";
  EXPECT_EQ(value, "'Hallo'");
}

}  // namespace

namespace {

// Each case runs in its own process, so the default source and back end
// are made here, from this environment.
TEST_F(FacilityTest, DefaultSourceAndBackEnd) {
  // The variables have to be set before the first call that makes the default source or back end.
  // Nothing here creates the first directory, so the search has to go on to the second.
  setenv("YSETTINGS_SCHEMA_DIR", (env.dir.file("missing") + ":" + env.schema_dir()).c_str(), 1);
  // A data directory that this test leaves unfilled keeps schemas installed on the machine out of
  // the result.
  setenv("XDG_DATA_HOME", env.dir.file("data").c_str(), 1);
  setenv("XDG_DATA_DIRS", env.dir.file("data").c_str(), 1);
  setenv("YSETTINGS_BACKEND", "memory", 1);
  ASSERT_NE(y_settings_schema_source_get_default(), nullptr);
  SettingsPtr s(y_settings_new("org.test.plain"));
  ASSERT_TRUE(s);
  EXPECT_TRUE(y_settings_set_value(s.get(), "name", y_variant_new_string("by id")));
  y_settings_sync();
  // A second object made by id reads the value, so both share the default back end.
  SettingsPtr again(y_settings_new("org.test.plain"));
  EXPECT_EQ(value_text(VariantPtr(y_settings_get_value(again.get(), "name")).get()), "'by id'");
  SettingsPtr at(y_settings_new_with_path("org.test.reloc", "/x/"));
  ASSERT_TRUE(at);
  EXPECT_EQ(value_text(VariantPtr(y_settings_get_value(at.get(), "size")).get()), "int64 7");
  LogCapture log;
  EXPECT_EQ(y_settings_new("org.test.reloc"), nullptr);  // needs a path
  EXPECT_EQ(y_settings_new("no.such.schema"), nullptr);
  EXPECT_TRUE(log.has_level(Y_LOG_LEVEL_CRITICAL));
}

}  // namespace
