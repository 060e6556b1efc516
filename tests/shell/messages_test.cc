// Messages that say what is missing and what to do.
#include <gtest/gtest.h>

#include "run_program.h"
#include "temp_dir.h"

using yexa_test::describe;
using yexa_test::run_program;
using yexa_test::RunOptions;
using yexa_test::tool_path;

// Runs the tools with incomplete or wrong arguments, table row by table row, and compares the exit
// status and the text on standard error. The expected texts must come in the order given, but
// other output may stand between them. A last run with complete arguments checks that the word
// "Missing" is absent.
TEST(Messages, NameWhatIsMissing) {
  yexa_test::TempDir t;
  std::string list = t.write("sigs.list", "VOID:INT\n# a comment\nVOID:INT,FROB\nNADA:VOID\n");
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;  // each on standard error, in this order
  } cases[] = {
      {"ysettings", {"get", "org.example.any"}, 1, {"Missing KEY after 'get'\n", "Usage:\n"}},
      {"ysettings", {"set", "org.example.any"}, 1, {"Missing KEY VALUE after 'set'\n", "Usage:\n"}},
      {"ysettings", {"list-keys"}, 1, {"Missing SCHEMA after 'list-keys'\n"}},
      {"ydbus",
       {"call", "--dest", "org.example", "--object-path", "/", "--method", "a.b"},
       1,
       {"Error connecting: No connection endpoint specified\n",
        "Add --session or --system, or --address ADDRESS for a peer\n"}},
      {"yexa-genmarshal",
       {"--header", list},
       1,
       {list + ":3: 'FROB' is not a type name", "unknown type: FROB",
        list + ":4: 'NADA' is not a type name", "unknown type: NADA"}},
  };
  for (const auto& c : cases) {
    RunOptions o;
    o.args = c.args;
    o.env = {{"LC_ALL", "C"}, {"YSETTINGS_BACKEND", "memory"}};
    auto r = run_program(tool_path(c.tool), o);
    EXPECT_EQ(r.status, c.status) << c.tool << "\n" << describe(r);
    // Each search starts just past the previous match, so "Usage:" printed before "Missing KEY"
    // would not count. A text that is not found leaves the position as it was.
    size_t at = 0;
    for (const auto& line : c.lines) {
      size_t found = r.err.find(line, at);
      EXPECT_NE(found, std::string::npos) << c.tool << ": no '" << line << "' in\n" << r.err;
      if (found != std::string::npos) at = found + line.size();
    }
  }
  // A complete line names nothing as missing.
  auto r = run_program(tool_path("ysettings"), {.args = {"get", "org.example.any", "key"}});
  EXPECT_EQ(r.err.find("Missing"), std::string::npos) << r.err;
}
