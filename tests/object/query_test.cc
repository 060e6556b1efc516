// yobject-query: usage, failures and the shapes of the printed trees. A
// preloaded module adds Alpha and Beta below YObject, Gamma below Alpha
// and the one-letter Q below Beta.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <yexa-object.h>

#include "run_program.h"

using yexa_test::RunOptions;
using yexa_test::RunResult;

namespace {

RunResult query(std::vector<std::string> args, bool preload = true) {
  RunOptions opts;
  opts.args = std::move(args);
  if (preload) opts.env["LD_PRELOAD"] = QUERY_TYPES_MODULE;
  return yexa_test::run_program(yexa_test::tool_path("yobject-query"), opts);
}

const std::string kUsage =
    "usage: yobject-query <qualifier> [-r <type>] [-{i|b} \"\"] [-s #] [-{h|x|y}]\n"
    "       -r       specifiy root type\n"
    "       -n       don't descend type tree\n"
    "       -h       guess what ;)\n"
    "       -b       specify indent string\n"
    "       -i       specify incremental indent string\n"
    "       -s       specify line spacing\n"
    "qualifiers:\n"
    "       froots   iterate over fundamental roots\n"
    "       tree     print type tree\n";

const std::string kObjectTree =
    " YObject\n"
    "  |\n"
    "  +YInitiallyUnowned\n"
    "  |\n"
    "  +Alpha\n"
    "  | |\n"
    "  | `Gamma\n"
    "  |\n"
    "  `Beta\n"
    "    |\n"
    "    `Q_\n";

// The fundamental types, in id order.
std::vector<std::string> fundamental_names() {
  std::vector<std::string> names;
  for (YType id = 4; id <= Y_TYPE_FUNDAMENTAL_MAX; id += 4)
    if (const char* n = y_type_name(id)) names.push_back(n);
  return names;
}

}  // namespace

TEST(ObjectQuery, HelpAndFailures) {
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"-h"}, 0}, {{"--help"}, 0},        {{"tree", "-h"}, 0}, {{"-x"}, 1}, {{"tree", "bogus"}, 1},
      {{}, 1},     {{"-n", "-s", "2"}, 1}, {{"-s"}, 1},
  };
  for (const auto& c : cases) {
    RunResult r = query(c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args) << yexa_test::describe(r);
    EXPECT_EQ(r.err, kUsage) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
  }
  // A root that names no type prints nothing and succeeds.
  RunResult r = query({"-r", "NoSuchType", "tree"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(ObjectQuery, TreeBelowTheObjectType) {
  RunResult r = query({"tree"});
  EXPECT_EQ(r.status, 0) << yexa_test::describe(r);
  EXPECT_EQ(r.out, kObjectTree);

  // Without the preloaded types only the library's own child is there.
  r = query({"tree"}, false);
  EXPECT_EQ(r.out, " YObject\n  |\n  `YInitiallyUnowned\n");
}

TEST(ObjectQuery, SpacingIndentBaseRootAndRecursion) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"tree", "-s", "0"},
       " YObject\n  +YInitiallyUnowned\n  +Alpha\n  | `Gamma\n  `Beta\n    `Q_\n"},
      {{"-s", "3", "-r", "Alpha", "tree"}, " Alpha\n  |\n  |\n  |\n  `Gamma\n"},
      {{"-s", "x", "-r", "Beta", "tree"}, " Beta\n  `Q_\n"},
      {{"tree", "-n"}, " YObject\n"},
      {{"-b", "##", "-r", "Alpha", "tree"}, "## Alpha\n##  |\n##  `Gamma\n"},
      {{"-i", "", "-r", "Beta", "tree"}, " Beta\n |\n `Q\n"},
      {{"-i", "abc", "-r", "Beta", "tree"}, " Beta\n    |\n    `Q___\n"},
      {{"-r", "Q", "tree"}, " Q_\n"},
  };
  for (const auto& c : cases) {
    RunResult r = query(c.args);
    EXPECT_EQ(r.status, 0) << yexa_test::describe(r);
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
  }

  // An increment of 20 characters: each level is 21 deeper and short names
  // are padded with underscores to 21.
  std::string inc(20, 'x');
  RunResult r = query({"-i", inc, "-r", "Alpha", "tree"});
  std::string deep(21, ' ');
  EXPECT_EQ(r.out, " Alpha" + std::string(21 - 5, '_') + "\n" + deep + "|\n" + deep + "`Gamma" +
                       std::string(21 - 5, '_') + "\n");
}

TEST(ObjectQuery, FundamentalRoots) {
  std::vector<std::string> names = fundamental_names();
  ASSERT_EQ(names.size(), 21u);
  std::string flat;
  for (const auto& n : names) flat += "|\n`" + n + "\n";
  RunResult r = query({"froots", "-n"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, flat);

  // With descent, each root is followed by its subtree; YObject's now has
  // the grave accent as the root is none of them.
  r = query({"froots"});
  const std::string object_part =
      "|\n`YObject\n"
      "  |\n  +YInitiallyUnowned\n  |\n  +Alpha\n  | |\n  | `Gamma\n  |\n  `Beta\n    |\n    `Q_\n"
      "|\n`YVariant\n";
  EXPECT_NE(r.out.find(object_part), std::string::npos) << r.out;
  EXPECT_EQ(r.out.rfind("|\n`void\n|\n`YInterface\n|\n`ychar\n", 0), 0u) << r.out;
  size_t boxed = r.out.find("`YBoxed\n");
  ASSERT_NE(boxed, std::string::npos);
  EXPECT_NE(r.out.find("  |\n  +YStrv\n", boxed), std::string::npos) << r.out;

  // Both listings: the tree first, whatever their order.
  r = query({"froots", "-n", "tree"});
  EXPECT_EQ(r.out, " YObject\n" + flat);
}
