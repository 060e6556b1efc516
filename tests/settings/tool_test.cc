// ysettings as a whole: its help texts, the dispatcher's checks and
// messages, and every command, against schemas compiled by the real
// compiler and a real key file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <string>
#include <vector>

#include "settings_env.h"

namespace {

using settings_test::kSchemas;
using settings_test::SettingsEnv;
using yexa_test::describe;
using yexa_test::read_file;
using yexa_test::RunResult;

// Every byte counts, since the tests compare whole outputs. The text ends in two newlines. The
// help command prints it as it stands, while the error cases expect one more newline after it, so
// they append "\n" themselves and do not use a second copy.
const char kGeneralUsage[] =
    "Usage:\n"
    "  ysettings --version\n"
    "  ysettings [--schemadir SCHEMADIR] COMMAND [ARGS...]\n"
    "\n"
    "Commands:\n"
    "  help                      Show this information\n"
    "  list-schemas              List installed schemas\n"
    "  list-relocatable-schemas  List relocatable schemas\n"
    "  list-keys                 List keys in a schema\n"
    "  list-children             List children of a schema\n"
    "  list-recursively          List keys and values, recursively\n"
    "  range                     Queries the range of a key\n"
    "  get                       Get the value of a key\n"
    "  set                       Set the value of a key\n"
    "  reset                     Reset the value of a key\n"
    "  reset-recursively         Reset all values in a given schema\n"
    "  writable                  Check if a key is writable\n"
    "  monitor                   Watch for changes\n"
    "\n"
    "Use 'ysettings help COMMAND' to get detailed help.\n"
    "\n";

// Google Test builds a new fixture for each test, so each one starts with its own temporary
// directory, freshly compiled schemas and no key file. Within one test the runs share that key
// file, so the order of set, reset and get calls matters. expect_out checks exit and standard
// output but lets text on standard error pass; expect_fail demands status 1, the exact error text
// and an empty standard output.
class ToolTest : public settings_test::ToolFixture {};

// Help

TEST_F(ToolTest, NoWordPrintsUsageOnStandardError) {
  // Running without a command counts as a failure: status 1, nothing on standard output, and the
  // usage followed by three newlines in all.
  expect_fail({}, std::string(kGeneralUsage) + "\n");
}

TEST_F(ToolTest, HelpPrintsUsageOnStandardOutput) {
  // Asking for help is a success, so the same text moves to standard output and loses the extra
  // newline.
  expect_out({"help"}, kGeneralUsage);
}

TEST_F(ToolTest, HelpForCommands) {
  // Each text must match to the last byte, including the doubled blank lines after the longer
  // descriptions of monitor and list-recursively. The Arguments part lists just the words that the
  // command takes, so --version shows SCHEMADIR alone.
  struct Case {
    std::string command, text;
  } cases[] = {
      {"get",
       "Usage:\n  ysettings [--schemadir SCHEMADIR] get SCHEMA[:PATH] KEY\n\nGet the value of "
       "KEY\n\n"
       "Arguments:\n  SCHEMADIR A directory to search for additional schemas\n"
       "  SCHEMA    The name of the schema\n  PATH      The path, for relocatable schemas\n"
       "  KEY       The key within the schema\n\n"},
      {"--version",
       "Usage:\n  ysettings [--schemadir SCHEMADIR] --version \n\nPrint version information and "
       "exit\n\n"
       "Arguments:\n  SCHEMADIR A directory to search for additional schemas\n\n"},
      {"help",
       "Usage:\n  ysettings [--schemadir SCHEMADIR] help [COMMAND]\n\nPrint help\n\n"
       "Arguments:\n  SCHEMADIR A directory to search for additional schemas\n"
       "  COMMAND   The (optional) command to explain\n\n"},
      {"monitor",
       "Usage:\n  ysettings [--schemadir SCHEMADIR] monitor SCHEMA[:PATH] [KEY]\n\n"
       "Monitor KEY for changes.\nIf no KEY is specified, monitor all keys in SCHEMA.\n"
       "Use ^C to stop monitoring.\n\n\n"
       "Arguments:\n  SCHEMADIR A directory to search for additional schemas\n"
       "  SCHEMA    The name of the schema\n  PATH      The path, for relocatable schemas\n"
       "  KEY       The (optional) key within the schema\n\n"},
      {"set",
       "Usage:\n  ysettings [--schemadir SCHEMADIR] set SCHEMA[:PATH] KEY VALUE\n\n"
       "Set the value of KEY to VALUE\n\n"
       "Arguments:\n  SCHEMADIR A directory to search for additional schemas\n"
       "  SCHEMA    The name of the schema\n  PATH      The path, for relocatable schemas\n"
       "  KEY       The key within the schema\n  VALUE     The value to set\n\n"},
      {"list-recursively",
       "Usage:\n  ysettings [--schemadir SCHEMADIR] list-recursively [SCHEMA[:PATH]]\n\n"
       "List keys and values, recursively\nIf no SCHEMA is given, list all keys\n\n\n"
       "Arguments:\n  SCHEMADIR A directory to search for additional schemas\n"
       "  SCHEMA    The name of the schema\n  PATH      The path, for relocatable schemas\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The surplus third word checks that help explains the first word after it and accepts further
    // ones without an error.
    expect_out({"help", c.command, "ignored"}, c.text);
  }
}

TEST_F(ToolTest, UsageErrors) {
  // This ends in three newlines where the help text for get ends in two, the same extra newline
  // that the general usage gets on standard error.
  const std::string get_usage =
      "Usage:\n  ysettings [--schemadir SCHEMADIR] get SCHEMA[:PATH] KEY\n\nGet the value of "
      "KEY\n\n"
      "Arguments:\n  SCHEMADIR A directory to search for additional schemas\n"
      "  SCHEMA    The name of the schema\n  PATH      The path, for relocatable schemas\n"
      "  KEY       The key within the schema\n\n\n";
  // One word short: the schema is not even looked up.
  // Too few words: what is missing comes first, then the usage.
  expect_fail({"get", "no.such.schema"}, "Missing KEY after 'get'\n" + get_usage);
  // One word too many gives the usage alone, with no message ahead of it to say what is wrong.
  expect_fail({"get", "a", "b", "c"}, get_usage);
  expect_fail({"frobnicate"}, "Unknown command frobnicate\n\n" + std::string(kGeneralUsage) + "\n");
  // Help for an unknown command must fail just as running that command does, with the same message
  // and status.
  expect_fail({"help", "frobnicate"},
              "Unknown command frobnicate\n\n" + std::string(kGeneralUsage) + "\n");
  // Two words only: not a schema directory but an unknown command.
  expect_fail({"--schemadir", env.schema_dir()},
              "Unknown command --schemadir\n\n" + std::string(kGeneralUsage) + "\n");
}

TEST_F(ToolTest, Version) {
  expect_out({"--version"}, "2.0.0\n");
  // The --schemadir pair is taken off before the command is chosen, so --version is still
  // recognised as the third word.
  expect_out({"--schemadir", env.schema_dir(), "--version"}, "2.0.0\n");
}

// The dispatcher's checks

TEST_F(ToolTest, SchemaAndPathChecks) {
  // A row with an empty err is one that must succeed. The others name the exact message, which
  // also fixes the order of the checks: 'no.such:/x/' reports the unknown schema and not the path,
  // and 'x/' and 'x' both report the missing leading slash before anything about the end of the
  // path.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"list-keys", ""}, "Empty schema name given\n"},
      {{"list-keys", "no.such"}, "No such schema 'no.such'\n"},
      {{"get", "no.such", "no-key"}, "No such schema 'no.such'\n"},
      {{"list-keys", "org.test.reloc"},
       "Schema 'org.test.reloc' is relocatable (path must be specified)\n"},
      {{"list-keys", "org.test.plain:/x/"},
       "Schema 'org.test.plain' is not relocatable (path must not be specified)\n"},
      {{"list-keys", "org.test.plain:"},
       "Schema 'org.test.plain' is not relocatable (path must not be specified)\n"},
      {{"list-keys", "no.such:/x/"}, "No such schema 'no.such'\n"},
      {{"list-keys", "org.test.reloc:"}, "Empty path given.\n"},
      {{"list-keys", "org.test.reloc:x/"}, "Path must begin with a slash (/)\n"},
      {{"list-keys", "org.test.reloc:x"}, "Path must begin with a slash (/)\n"},
      {{"list-keys", "org.test.reloc:/x"}, "Path must end with a slash (/)\n"},
      {{"list-keys", "org.test.reloc:/x//y/"}, "Path must not contain two adjacent slashes (//)\n"},
      {{"list-keys", "org.test.reloc:/a:b/"}, ""},
      {{"get", "org.test.plain", "nokey"}, "No such key 'nokey'\n"},
      {{"get", "org.test.reloc:/r/", "count"}, "No such key 'count'\n"},
  };
  for (const Case& c : cases) {
    // The trace reads the first two words, so every row needs at least two arguments.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    // The run is made directly because expect_fail would not fit the one row that succeeds.
    RunResult r = env.run(c.args);
    if (c.err.empty()) {
      // Everything after the first colon is the path, colons included.
      EXPECT_TRUE(r.exited_ok()) << describe(r);
      // For 'org.test.reloc:/a:b/' the schema is org.test.reloc and the path is /a:b/. Splitting
      // at the last colon would give the schema name 'org.test.reloc:/a' and fail.
      EXPECT_EQ(r.out, "size\n");
    } else {
      EXPECT_EQ(r.status, 1) << describe(r);
      EXPECT_EQ(r.err, c.err);
    }
  }
}

TEST_F(ToolTest, SchemaDirectoryThatCannotBeLoaded) {
  // The folder has to exist but hold no yschemas.compiled, so that the failure comes from the
  // missing database.
  env.dir.write("empty/readme", "no database here\n");
  RunResult r = env.run({"--schemadir", env.dir.file("empty"), "list-schemas"});
  EXPECT_EQ(r.status, 1) << describe(r);
  const std::string head = "Could not load schemas from " + env.dir.file("empty") + ": ";
  // Just the tool's own beginning of the message is compared exactly. What follows comes from the
  // platform, so the next check asks merely that it names the database file.
  EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
  EXPECT_NE(r.err.find(env.dir.file("empty") + "/yschemas.compiled"), std::string::npos) << r.err;
}

// Commands

TEST_F(ToolTest, ListSchemas) {
  // The two lists do not overlap: a schema without a fixed path appears in the second and is left
  // out of the first. Each list is in alphabetical order here.
  expect_out({"list-schemas"}, "org.test.child\norg.test.derived\norg.test.plain\n");
  expect_out({"list-relocatable-schemas"}, "org.test.base\norg.test.reloc\n");
}

TEST_F(ToolTest, ListKeysIncludesInheritedKeys) {
  expect_out({"list-keys", "org.test.plain"}, "color\ncount\ngreeting\nmode\nname\nratio\nstyle\n");
  RunResult r = env.run({"list-keys", "org.test.derived"});
  ASSERT_TRUE(r.exited_ok()) << describe(r);
  // Its own entries first, then those of the schema it extends.
  EXPECT_EQ(r.out, "count\nextra\nname\n");
  // The derived schema's count has a default of 9 and a range of 0 to 20, unlike the count of
  // org.test.plain with 5 and 0 to 10. The name below is not its own but comes from the schema it
  // extends, default included.
  expect_out({"get", "org.test.derived", "count"}, "9\n");
  expect_out({"range", "org.test.derived", "count"}, "range i 0 20\n");
  expect_out({"get", "org.test.derived", "name"}, "'base'\n");
  expect_out({"list-keys", "org.test.reloc:/r/"}, "size\n");
}

TEST_F(ToolTest, ListChildrenPadsNames) {
  // Names are padded to the longest one plus three blanks: 'longer-child' has 12 letters, so the
  // second column starts after 15 characters, and 'sub' gets 12 blanks. A relocatable child is
  // shown with the path it gets below its parent, while a child with a fixed path shows its id
  // alone.
  expect_out({"list-children", "org.test.plain"},
             "longer-child   org.test.reloc:/org/test/plain/longer-child/\n"
             "sub            org.test.child\n");
  // A schema without children is no error; it prints nothing and exits with success.
  expect_out({"list-children", "org.test.child"}, "");
}

TEST_F(ToolTest, ListRecursively) {
  // The schema's own keys come first, then those of its children, each line under the child's
  // schema id and not the parent's. An int32 such as count prints bare, while size carries
  // 'int64', because the bare number would read back as an int32.
  const std::string plain =
      "org.test.plain color 'red'\n"
      "org.test.plain count 5\n"
      "org.test.plain greeting 'Hello'\n"
      "org.test.plain mode 'fast'\n"
      "org.test.plain name 'hello'\n"
      "org.test.plain ratio 0.5\n"
      "org.test.plain style ['bold']\n"
      "org.test.reloc size int64 7\n"
      "org.test.child flag true\n";
  expect_out({"list-recursively", "org.test.plain"}, plain);
  // A relocatable schema can be listed when a path is given, and then covers that path alone.
  expect_out({"list-recursively", "org.test.reloc:/r/"}, "org.test.reloc size int64 7\n");
  const std::string derived =
      "org.test.derived count 9\n"
      "org.test.derived extra uint32 3\n"
      "org.test.derived name 'base'\n";
  // Without a schema, just those with a fixed path are starting points. org.test.child therefore
  // appears twice, once by itself and once as the child of org.test.plain, and org.test.reloc
  // appears merely as a child.
  expect_out({"list-recursively"}, "org.test.child flag true\n" + derived + plain);
}

TEST_F(ToolTest, ExtraSchemaDirectory) {
  // The second schema reuses the id org.test.plain with a single key, so the runs below can tell
  // which directory an answer came from.
  env.add_schema_file("extra.yschema.xml",
                      "<schemalist><schema id='org.extra' path='/org/extra/'>"
                      "<key name='level' type='q'><default>4</default></key></schema>"
                      "<schema id='org.test.plain' path='/shadow/'>"
                      "<key name='only' type='b'><default>false</default></key></schema>"
                      "</schemalist>",
                      "extra");
  const std::string dir = env.dir.file("extra");
  // The extra directory comes first; the default source stays behind it.
  expect_out({"--schemadir", dir, "list-schemas"},
             "org.extra\norg.test.plain\norg.test.child\norg.test.derived\n");
  // The first get is answered by the extra directory, the second by the default source behind it.
  // In the third run the shadowing org.test.plain must hide the usual one completely: its key
  // 'only' is listed and none of the seven usual keys is merged in.
  expect_out({"--schemadir", dir, "get", "org.extra", "level"}, "uint16 4\n");
  expect_out({"--schemadir", dir, "get", "org.test.child", "flag"}, "true\n");
  expect_out({"--schemadir", dir, "list-keys", "org.test.plain"}, "only\n");
  RunResult r = env.run({"--schemadir", dir, "list-recursively"});
  ASSERT_TRUE(r.exited_ok()) << describe(r);
  // 51 is the length of the two expected lines, 25 and 26 characters with their newlines. Changing
  // either line means changing this number too.
  EXPECT_EQ(r.out.substr(0, 51), "org.extra level uint16 4\norg.test.plain only false\n") << r.out;
  // The search starts with a newline so that it matches a whole line, and proves that the listing
  // goes on into the default source.
  EXPECT_NE(r.out.find("\norg.test.derived extra uint32 3\n"), std::string::npos) << r.out;
  // Without the directory its schemas are unknown.
  expect_fail({"get", "org.extra", "level"}, "No such schema 'org.extra'\n");
}

TEST_F(ToolTest, RangeOfEachKind) {
  // A key without limits answers with its type string alone. The limited kinds start with a word
  // for the kind: range with type and both bounds on one line, enum or flags with one quoted
  // member per line.
  expect_out({"range", "org.test.plain", "name"}, "type s\n");
  expect_out({"range", "org.test.plain", "ratio"}, "type d\n");
  expect_out({"range", "org.test.plain", "count"}, "range i 0 10\n");
  // The alias 'crimson', which SetFailures tries to set, is not among the members listed.
  expect_out({"range", "org.test.plain", "color"}, "enum\n'red'\n'green'\n'blue'\n");
  expect_out({"range", "org.test.plain", "style"}, "flags\n'bold'\n'italic'\n");
  expect_out({"range", "org.test.plain", "mode"}, "enum\n'fast'\n'slow'\n");
  expect_out({"range", "org.test.reloc:/r/", "size"}, "type x\n");
}

TEST_F(ToolTest, SetGetReset) {
  // text is the single argument handed to set, and printed is what get must return afterwards. The
  // values 10 and 0 are the two ends of the range of count, so both bounds are allowed. An empty
  // array prints as '@as []' because without elements its type could not be told.
  struct Case {
    std::string key, text, printed;
  } cases[] = {
      {"name", "'world'", "'world'"},
      {"name", "bare words", "'bare words'"},  // the unquoted retry
      {"name", "it's", "\"it's\""},
      {"count", "10", "10"},
      {"count", "0", "0"},
      {"color", "'blue'", "'blue'"},
      {"color", "green", "'green'"},
      {"style", "['italic', 'bold']", "['italic', 'bold']"},
      {"style", "@as []", "@as []"},
      {"mode", "slow", "'slow'"},
      {"ratio", "2.25", "2.25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + c.text);
    // All rows write to the same key file, so a later row for a key replaces the earlier one.
    // Count is set to 10, then 0, and the check after the loop relies on that 0.
    RunResult r = env.run({"set", "org.test.plain", c.key, c.text});
    ASSERT_TRUE(r.exited_ok()) << describe(r);
    EXPECT_EQ(r.out, "");
    expect_out({"get", "org.test.plain", c.key}, c.printed + "\n");
  }
  // Reset touches the one key: name goes back to its default while count keeps the 0 from the
  // table.
  expect_out({"reset", "org.test.plain", "name"}, "");
  expect_out({"get", "org.test.plain", "name"}, "'hello'\n");
  expect_out({"get", "org.test.plain", "count"}, "0\n");
  // The key file holds one group per path, values in annotated notation.
  const std::string kf = read_file(env.keyfile());
  // The group name is the schema's path without its outer slashes.
  EXPECT_NE(kf.find("[org/test/plain]\n"), std::string::npos) << kf;
  EXPECT_NE(kf.find("ratio=2.25\n"), std::string::npos) << kf;
  // Resetting removes the entry and does not store the default. The plain search is enough because
  // no other key of this schema ends in 'name'.
  EXPECT_EQ(kf.find("name="), std::string::npos) << kf;
}

TEST_F(ToolTest, SetRelocatableAndChild) {
  // The value belongs to the path and not to the schema: /one/ has 12, and /two/ still has the
  // default 7.
  expect_out({"set", "org.test.reloc:/one/", "size", "12"}, "");
  expect_out({"get", "org.test.reloc:/one/", "size"}, "int64 12\n");
  expect_out({"get", "org.test.reloc:/two/", "size"}, "int64 7\n");
  // The child at the parent's path and the same schema at its own path
  // are the same keys.
  expect_out({"set", "org.test.reloc:/org/test/plain/longer-child/", "size", "3"}, "");
  // Both children are changed without naming the parent, and the listing of the parent below must
  // show size 3 and flag false.
  expect_out({"set", "org.test.child", "flag", "false"}, "");
  expect_out({"list-recursively", "org.test.plain"},
             "org.test.plain color 'red'\norg.test.plain count 5\norg.test.plain greeting 'Hello'\n"
             "org.test.plain mode 'fast'\norg.test.plain name 'hello'\norg.test.plain ratio 0.5\n"
             "org.test.plain style ['bold']\norg.test.reloc size int64 3\n"
             "org.test.child flag false\n");
}

TEST_F(ToolTest, SetFailures) {
  // The stored 4 differs from the default 5, so the last checks can tell a value left untouched
  // from one that was lost.
  expect_out({"set", "org.test.plain", "count", "4"}, "");
  struct Case {
    std::string key, text, err;
  } cases[] = {
      {"count", "11", "The provided value is outside of the valid range\n"},
      {"count", "-1", "The provided value is outside of the valid range\n"},
      {"color", "purple", "The provided value is outside of the valid range\n"},
      // An alias is not a member when it is set.
      {"color", "crimson", "The provided value is outside of the valid range\n"},
      {"style", "['bold', 'underline']", "The provided value is outside of the valid range\n"},
      {"mode", "medium", "The provided value is outside of the valid range\n"},
  };
  // These texts are all readable as values, or become so by quoting, and are then turned down by
  // the range check. 11 and -1 lie just outside 0 to 10.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + c.text);
    expect_fail({"set", "org.test.plain", c.key, c.text}, c.err);
  }
  // Parse errors: the platform's context, unchanged.
  for (std::string text : {"x", "1.5"}) {
    // The message must repeat the rejected text on a line of its own, indented by two blanks, with
    // a caret under its first character. '1.5' is a number but not one for an int32 key.
    RunResult r = env.run({"set", "org.test.plain", "count", text});
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_NE(r.err.find("\n  " + text + "\n  ^"), std::string::npos) << r.err;
  }
  // A text that starts with a quote is never retried.
  for (std::string text : {"'open", "\"open"}) {
    // The key takes strings, so quoting these texts and trying again would accept them. An
    // unclosed quote is taken as a mistake and must fail.
    RunResult r = env.run({"set", "org.test.plain", "name", text});
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_NE(r.err.find("  " + text + "\n"), std::string::npos) << r.err;
  }
  // Nothing of it was written.
  expect_out({"get", "org.test.plain", "count"}, "4\n");
  // Name and color were never set successfully, so they must still give their defaults.
  expect_out({"get", "org.test.plain", "name"}, "'hello'\n");
  expect_out({"get", "org.test.plain", "color"}, "'red'\n");
}

TEST_F(ToolTest, WritableWithLockdown) {
  // This is asked before any lock file exists, so the later 'false' is due to the files written
  // below.
  expect_out({"writable", "org.test.plain", "name"}, "true\n");
  // The file mixes a comment, a blank line, one key and one path ending in a slash. A line with
  // the slash at the end locks everything below it, a line without it just that key.
  env.dir.write("locks/00-site",
                "# locked by the site\n/org/test/plain/name\n\n/org/test/plain/sub/\n");
  // A second file shows that the directory is read as a whole and the locks add up.
  env.dir.write("locks/10-more", "/org/test/reloc-at/\n");
  expect_out({"writable", "org.test.plain", "name"}, "false\n");
  expect_out({"writable", "org.test.plain", "count"}, "true\n");
  // The flag lies below /org/test/plain/sub/, so the path line locks it although the key itself is
  // not named.
  expect_out({"writable", "org.test.child", "flag"}, "false\n");
  expect_out({"writable", "org.test.reloc:/org/test/reloc-at/", "size"}, "false\n");
  // /org/test/reloc/ resembles the locked /org/test/reloc-at/ but is a different path and stays
  // writable.
  expect_out({"writable", "org.test.reloc:/org/test/reloc/", "size"}, "true\n");
  // Writing to a locked key fails with a message and status 1, and the get below shows that the
  // default is still in force.
  expect_fail({"set", "org.test.plain", "name", "x"}, "The key is not writable\n");
  expect_out({"get", "org.test.plain", "name"}, "'hello'\n");
}

TEST_F(ToolTest, ResetRecursivelyAppliesTheSchemaOnce) {
  // Every value differs from its default, so a key that the reset misses would show up in the
  // listing. The last entry lies one level below a child and must survive.
  for (auto [schema, key, value] : std::vector<std::array<std::string, 3>>{
           {"org.test.plain", "name", "a"},
           {"org.test.plain", "count", "1"},
           {"org.test.plain", "color", "blue"},
           {"org.test.child", "flag", "false"},
           {"org.test.reloc:/org/test/plain/longer-child/", "size", "1"},
           {"org.test.reloc:/org/test/plain/longer-child/deeper/", "size", "2"}})
    ASSERT_TRUE(env.run({"set", schema, key, value}).exited_ok());
  // One command resets the schema's own keys and those of its direct children, which the recursive
  // listing then shows in one go.
  expect_out({"reset-recursively", "org.test.plain"}, "");
  expect_out({"list-recursively", "org.test.plain"},
             "org.test.plain color 'red'\norg.test.plain count 5\norg.test.plain greeting 'Hello'\n"
             "org.test.plain mode 'fast'\norg.test.plain name 'hello'\norg.test.plain ratio 0.5\n"
             "org.test.plain style ['bold']\norg.test.reloc size int64 7\n"
             "org.test.child flag true\n");
  // Only the direct children are reset.
  expect_out({"get", "org.test.reloc:/org/test/plain/longer-child/deeper/", "size"}, "int64 2\n");
}

TEST_F(ToolTest, TranslatedDefaultWithoutCatalogue) {
  // No catalogue for the schema's domain: the untranslated default.
  expect_out({"get", "org.test.plain", "greeting"}, "'Hello'\n");
}

}  // namespace

namespace {

TEST_F(ToolTest, BackEndChoice) {
  // The options are taken as a copy and changed, since run() offers no way to add to the
  // environment. The same o serves several runs, so its variables stay set until it is assigned
  // anew.
  auto o = env.options({"set", "org.test.plain", "count", "2"});
  o.env["YSETTINGS_BACKEND"] = "memory";
  RunResult r = yexa_test::run_program(yexa_test::tool_path("ysettings"), o);
  EXPECT_TRUE(r.exited_ok()) << describe(r);
  // Nothing persists, and the key file is left alone.
  o.args = {"get", "org.test.plain", "count"};
  // Each run is a process of its own, so a value kept in memory is gone when the first one ends,
  // and get returns the default 5.
  r = yexa_test::run_program(yexa_test::tool_path("ysettings"), o);
  EXPECT_EQ(r.out, "5\n") << describe(r);
  EXPECT_FALSE(yexa_test::file_exists(env.keyfile()));
  // Every key is writable there, lockdown or not.
  env.dir.write("locks/all", "/org/\n");
  // The same question is put to both back ends while everything below /org/ is locked: o still
  // selects memory and gets true, whereas expect_out uses the plain environment and gets false.
  o.args = {"writable", "org.test.plain", "name"};
  EXPECT_EQ(yexa_test::run_program(yexa_test::tool_path("ysettings"), o).out, "true\n");
  expect_out({"writable", "org.test.plain", "name"}, "false\n");

  // YSETTINGS_KEYFILE names the file; an unknown back end falls back to it.
  o = env.options({"set", "org.test.plain", "count", "6"});
  // An unknown name is a warning and not a failure: the run exits with success, mentions the name
  // on standard error and writes to the key file.
  o.env["YSETTINGS_BACKEND"] = "nonesuch";
  o.env["YSETTINGS_KEYFILE"] = env.dir.file("elsewhere/settings.ini");
  // The lock on /org/ must be emptied first, or the set below would be refused as not writable.
  env.dir.write("locks/all", "");
  r = yexa_test::run_program(yexa_test::tool_path("ysettings"), o);
  EXPECT_TRUE(r.exited_ok()) << describe(r);
  EXPECT_NE(r.err.find("nonesuch"), std::string::npos) << r.err;
  // The whole file is compared: one group for the path and one entry, with nothing else added.
  EXPECT_EQ(read_file(env.dir.file("elsewhere/settings.ini")), "[org/test/plain]\ncount=6\n");
  struct stat st;
  ASSERT_EQ(stat(env.dir.file("elsewhere/settings.ini").c_str(), &st), 0);
  // The mask leaves just the permission bits, since st_mode also holds the file type. 0600 lets
  // the owner alone read and write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace

namespace {

TEST_F(ToolTest, PathsTheKeyFileMustHold) {
  // The root path has a group of its own.
  expect_out({"set", "org.test.reloc:/", "size", "4"}, "");
  expect_out({"get", "org.test.reloc:/", "size"}, "int64 4\n");
  // A value at the root must not show through at a path below it.
  expect_out({"get", "org.test.reloc:/a/", "size"}, "int64 7\n");
  // Taken after a successful write, so the comparison at the end shows both that nothing was added
  // and that the earlier entry survived.
  const std::string before = read_file(env.keyfile());
  // A path the key file cannot hold is refused, not dropped in silence.
  for (std::string path : {"/a[b]/", "/a\tb/"}) {
    // A group header stands in square brackets on one line, so brackets or a tab in the path
    // cannot be part of its name. The run has to report this with status 1.
    RunResult r = env.run({"set", "org.test.reloc:" + path, "size", "5"});
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_NE(r.err.find("cannot hold the key"), std::string::npos) << r.err;
  }
  EXPECT_EQ(read_file(env.keyfile()), before);
}

}  // namespace

namespace {

TEST_F(ToolTest, NoSchemasInstalled) {
  auto o = env.options({"list-schemas"});
  // The main schema directory is compiled as usual, but this variable points the tool at a folder
  // that does not exist, which leaves it without a default source.
  o.env["YSETTINGS_SCHEMA_DIR"] = env.dir.file("nowhere");
  auto ysettings = yexa_test::tool_path("ysettings");
  RunResult r = yexa_test::run_program(ysettings, o);
  // Having nothing to list is a success with empty output, for both listing commands. Naming a
  // schema is what fails, with the same message as for any unknown id.
  EXPECT_TRUE(r.exited_ok()) << describe(r);
  EXPECT_EQ(r.out, "");
  o.args = {"list-recursively"};
  EXPECT_TRUE(yexa_test::run_program(ysettings, o).exited_ok());
  o.args = {"get", "org.test.plain", "name"};
  r = yexa_test::run_program(ysettings, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "No such schema 'org.test.plain'\n");
  // An extra directory still works without anything behind it.
  o.args = {"--schemadir", env.schema_dir(), "get", "org.test.plain", "name"};
  // With no default source, the directory given on the command line has to serve as the only one.
  r = yexa_test::run_program(ysettings, o);
  EXPECT_TRUE(r.exited_ok()) << describe(r);
  EXPECT_EQ(r.out, "'hello'\n");
}

}  // namespace
