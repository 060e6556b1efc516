// The tools' successful runs with the leak checker on. Test runs normally
// switch it off for tools (run_program.h), since a tool that stops on an
// error need not release what it holds; a run that succeeds releases
// everything, so that a real leak in the code it shares with the libraries
// shows. Meaningful in the sanitizer build; elsewhere the runs still have
// to succeed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "run_program.h"
#include "temp_dir.h"

using yexa_test::describe;
using yexa_test::RunOptions;
using yexa_test::RunResult;

namespace {

// One test for the whole chain, because the runs share a directory: a bundle must be compiled
// before it is listed, and the schemas before settings are written. A failed run does not stop the
// later ones, so one broken step can show up as several failures.
TEST(SuccessfulRuns, ReleaseEverything) {
  yexa_test::TempDir dir;
  const std::string root = dir.path();
  // An enum, a range and a child reference bring more than plain keys into the compiled database,
  // and the ysettings runs below read it back.
  dir.write(
      "schemas/a.yschema.xml",
      "<schemalist>"
      "<enum id='org.t.mode'><value nick='slow' value='0'/><value nick='fast' value='1'/></enum>"
      "<schema id='org.t' path='/org/t/'>"
      "<key name='name' type='s'><default>'x'</default></key>"
      "<key name='count' type='i'><range min='0' max='9'/><default>1</default></key>"
      "<key name='mode' enum='org.t.mode'><default>'fast'</default></key>"
      "<child name='sub' schema='org.t.sub'/></schema>"
      "<schema id='org.t.sub' path='/org/t/sub/'>"
      "<key name='flag' type='b'><default>true</default></key></schema></schemalist>");
  // The value lies in the range 0 to 9 of count, so the --strict run below accepts it.
  dir.write("schemas/vendor.yschema.override", "[org.t]\ncount=2\n");
  dir.write("res/a.txt", "resource text\n");
  // b.txt is a compressed alias of a.txt, so extracting /x/b.txt also goes through decompression.
  dir.write("res/app.yresource.xml",
            "<yresources><yresource prefix='/x'><file>a.txt</file>"
            "<file alias='b.txt' compressed='true'>a.txt</file></yresource></yresources>\n");
  dir.write("marshal.list", "VOID:INT,STRING\nBOOLEAN:BOXED,FLAGS\n");
  std::filesystem::create_directories(root + "/mods");
  // The module is copied because yio-querymodules works on a whole directory and leaves its cache
  // there.
  std::filesystem::copy_file(MOD_THREE, root + "/mods/libthree.so");

  // Keep ysettings inside the temporary directory: it reads the schemas compiled by the first run
  // and has its key file and locks next to them.
  const std::map<std::string, std::string> settings = {
      {"YSETTINGS_SCHEMA_DIR", root + "/schemas"},
      {"YSETTINGS_KEYFILE", root + "/config/keyfile"},
      {"YSETTINGS_LOCKS_DIR", root + "/locks"},
  };
  const std::string desc = root + "/res/app.yresource.xml";
  const std::string bundle = root + "/res/app.yresource";
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  } cases[] = {
      // In order: later runs read what earlier ones wrote.
      {"yexa-compile-schemas", {root + "/schemas"}, {}},
      {"yexa-compile-schemas", {"--strict", "--dry-run", root + "/schemas"}, {}},
      {"yexa-compile-resources", {"--sourcedir", root + "/res", "--target", bundle, desc}, {}},
      {"yexa-compile-resources",
       {"--sourcedir", root + "/res", "--generate-source", "--target", root + "/app.c", desc},
       {}},
      {"yexa-compile-resources",
       {"--sourcedir", root + "/res", "--generate-header", "--target", root + "/app.h", desc},
       {}},
      {"yexa-compile-resources",
       {"--sourcedir", root + "/res", "--generate-dependencies", desc},
       {}},
      {"yresource", {"list", bundle}, {}},
      {"yresource", {"details", bundle}, {}},
      {"yresource", {"extract", bundle, "/x/b.txt"}, {}},
      {"yio-querymodules", {root + "/mods"}, {}},
      {"ysettings", {"set", "org.t", "name", "'new'"}, settings},
      {"ysettings", {"set", "org.t", "mode", "slow"}, settings},
      {"ysettings", {"get", "org.t", "name"}, settings},
      {"ysettings", {"range", "org.t", "mode"}, settings},
      {"ysettings", {"list-recursively", "org.t"}, settings},
      {"ysettings", {"list-schemas"}, settings},
      {"ysettings", {"reset", "org.t", "name"}, settings},
      {"ysettings", {"reset-recursively", "org.t"}, settings},
      {"yexa-genmarshal", {"--header", root + "/marshal.list"}, {}},
      {"yexa-genmarshal", {"--body", root + "/marshal.list"}, {}},
      {"yobject-query", {"froots"}, {}},
      {"yobject-query", {"tree"}, {}},
  };
  for (const Case& c : cases) {
    std::string line = c.tool;
    for (const auto& a : c.args) line += " " + a;
    // Names the whole command in a failure, since the same tool is run several times with
    // different arguments.
    SCOPED_TRACE(line);
    RunOptions o;
    o.args = c.args;
    o.env = c.env;
    // Set after the case's own variables, so that leak checking is on for each run whatever they
    // hold.
    o.env["ASAN_OPTIONS"] = "detect_leaks=1";
    RunResult r = yexa_test::run_program(yexa_test::tool_path(c.tool), o);
    // A leak report normally makes the process exit with an error; looking for the checker's name
    // as well catches a report whatever the status.
    EXPECT_TRUE(r.exited_ok()) << describe(r);
    EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
  }
}

}  // namespace
