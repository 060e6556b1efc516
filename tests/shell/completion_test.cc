// Bash completion, run in real bash: the script is sourced, the line and the
// cursor are set as bash sets them for a TAB, and the completion function's
// replies are read back, one per line in brackets (so that a reply with a
// line break in it shows).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "private_bus.h"
#include "run_program.h"
#include "temp_dir.h"

using yexa_test::describe;
using yexa_test::run_program;
using yexa_test::RunOptions;
using yexa_test::TempDir;

namespace {

// The three streams are kept apart because a completion function should return its answers in
// COMPREPLY alone; anything it prints would end up in the middle of the user's line. The replies
// keep the order in which the function gave them.
struct Completion {
  std::vector<std::string> replies;
  std::string err;     // what the function wrote to the terminal's error stream
  std::string output;  // what it wrote to standard output besides the replies
};

// Completes `line` (cursor at its end) with the function registered for
// its first word.
Completion complete(const std::string& line, const RunOptions& base = {}) {
  // The caller's environment and working directory are kept, but PATH, YEXA_LINE and the arguments
  // are replaced, so setting those in base has no effect.
  RunOptions o = base;
  // The directory of the tools under test comes first, so the script finds them ahead of installed
  // ones with the same names.
  o.env["PATH"] = std::string(YEXA_TEST_BINDIR) + ":/usr/bin:/bin";
  o.env["YEXA_LINE"] = line;
  // The script's path follows the -c text and so becomes $0. The function name is cut from what
  // 'complete -p' prints after -F. The function's output goes through a temporary file because
  // $(...) around the call would run it in a subshell, and COMPREPLY would be lost with it.
  o.args = {"--norc", "--noprofile", "-c",
            "source \"$0\" || exit 9\n"
            "COMP_LINE=$YEXA_LINE; COMP_POINT=${#COMP_LINE}\n"
            "read -r -a w <<<\"$COMP_LINE\"\n"
            "fn=$(complete -p \"${w[0]}\" | sed 's/.*-F \\([^ ]*\\) .*/\\1/')\n"
            "f=$(mktemp); \"$fn\" >\"$f\"; out=$(cat \"$f\"); rm -f \"$f\"\n"
            "printf 'OUT:%s\\n' \"$out\"\n"
            "for r in \"${COMPREPLY[@]}\"; do printf '[%s]\\n' \"$r\"; done",
            std::string(YEXA_TEST_SRCDIR) + "/completion/yexa-tools.bash"};
  auto r = run_program("bash", o);
  Completion c;
  c.err = r.err;
  EXPECT_EQ(r.status, 0) << line << "\n" << describe(r);
  std::string rest = r.out;
  size_t out_end = rest.find('\n');
  // The first line is 'OUT:' followed by what the function printed, and 4 is the length of that
  // mark. If the function printed several lines, the rest would fail the bracket check below.
  c.output = rest.substr(4, out_end - 4);
  rest.erase(0, out_end + 1);
  // Each round takes one '[reply]' and its newline off the front. For "[list]\n" the end is at 5,
  // so substr(1, 4) gives 'list' and 7 characters are erased. A line break inside a reply does not
  // end it, since the search is for a bracket and newline together.
  while (!rest.empty()) {
    EXPECT_EQ(rest[0], '[') << rest;
    size_t end = rest.find("]\n");
    // Leaving here keeps malformed output from looping for ever or being cut at a position that
    // was not found; the checks then fail on the missing replies.
    if (rest[0] != '[' || end == std::string::npos) break;
    c.replies.push_back(rest.substr(1, end - 1));
    rest.erase(0, end + 2);
  }
  return c;
}

using Replies = std::vector<std::string>;

// The names are chosen to overlap: alpha and also share an 'a' while beta does not, and the three
// schema ids share 'org.example.' and part at the next letter. Enum, flags and boolean keys have
// values that can be offered, an integer has none.
const char kSchemas[] = R"(<schemalist>
  <enum id="org.example.Mode">
    <value nick="quiet" value="0"/>
    <value nick="loud" value="1"/>
  </enum>
  <flags id="org.example.Parts">
    <value nick="head" value="1"/>
    <value nick="tail" value="2"/>
  </flags>
  <schema id="org.example.one" path="/org/example/one/">
    <key name="alpha" type="s"><default>'a'</default></key>
    <key name="also" type="b"><default>true</default></key>
    <key name="beta" type="i"><default>1</default></key>
    <key name="mode" enum="org.example.Mode"><default>'quiet'</default></key>
    <key name="parts" flags="org.example.Parts"><default>[]</default></key>
  </schema>
  <schema id="org.example.two" path="/org/example/two/">
    <key name="gamma" type="s"><default>'g'</default></key>
  </schema>
  <schema id="org.example.reloc">
    <key name="delta" type="s"><default>'d'</default></key>
  </schema>
</schemalist>
)";

}  // namespace

TEST(Completion, Settings) {
  TempDir t;
  t.write("schemas/org.example.yschema.xml", kSchemas);
  // The nested folders serve the rows that complete a directory name, and the inner one shows that
  // a finished folder can be followed further down.
  mkdir(t.file("schemas/sub").c_str(), 0755);
  mkdir(t.file("schemas/sub/deeper").c_str(), 0755);
  auto compiled =
      run_program(yexa_test::tool_path("yexa-compile-schemas"), {.args = {t.file("schemas")}});
  ASSERT_TRUE(compiled.exited_ok()) << describe(compiled);
  RunOptions env;
  // The data directories point at a folder that does not exist, so schemas installed on the
  // machine cannot add replies. The memory back end keeps the user's own settings out of it.
  env.env = {{"YSETTINGS_BACKEND", "memory"},
             {"XDG_DATA_DIRS", t.file("none")},
             {"XDG_DATA_HOME", t.file("none")}};
  const std::string dir = t.file("schemas");
  const std::string sd = "ysettings --schemadir " + dir + " ";
  // When a reloc id is among the replies it ends in ':' as a path must follow, and the finished
  // ids beside it then carry their own blank. A lone 'org.example.one' has none. The replies for
  // parts include double quotes, so that the shell passes brackets and single quotes on as one
  // word.
  struct Case {
    std::string line;
    Replies replies;
  } cases[] = {
      {"ysettings list-",
       {"list-schemas", "list-relocatable-schemas", "list-keys", "list-children",
        "list-recursively"}},
      {"ysettings ran", {"range"}},
      {"ysettings --sch", {"--schemadir"}},
      {"ysettings nothing", {}},
      {"ysettings help res", {"reset", "reset-recursively"}},
      {sd + "get org.example.", {"org.example.one ", "org.example.two ", "org.example.reloc:"}},
      {sd + "get org.example.o", {"org.example.one"}},
      {sd + "get org.example.r", {"org.example.reloc:"}},
      // After the ':' bash replaces only what follows it.
      {sd + "get org.example.reloc:", {"/"}},
      {sd + "get org.example.one a", {"alpha", "also"}},
      {sd + "get org.example.one x", {}},
      {sd + "set org.example.one mode ", {"quiet", "loud"}},
      {sd + "set org.example.one also ", {"true", "false"}},
      {sd + "set org.example.one parts ", {"\"['head']\"", "\"['tail']\""}},
      {sd + "set org.example.one beta ", {}},
      {"ysettings --schemadir=" + dir + " get org.example.t", {"org.example.two"}},
      // Folders, each with its '/', so that TAB goes on into them.
      {"ysettings --schemadir " + dir + "/s", {dir + "/sub/"}},
      {"ysettings --schemadir " + dir + "/sub/", {dir + "/sub/deeper/"}},
      {"ysettings --schemadir=" + dir + "/su", {dir + "/sub/"}},
  };
  for (const auto& c : cases) {
    Completion got = complete(c.line, env);
    // The order is part of the check here, so the replies are compared unsorted, unlike in the
    // tests for resources and compilers.
    EXPECT_EQ(got.replies, c.replies) << c.line;
    EXPECT_EQ(got.err, "") << c.line;
    EXPECT_EQ(got.output, "") << c.line;
  }
}

TEST(Completion, Resources) {
  TempDir t;
  t.write("a.txt", "a");
  // One file appears under three paths through its aliases, two of them below icons/, so a prefix
  // can select some and leave out others.
  t.write("res.yresource.xml",
          "<yresources><yresource prefix=\"/org/app\"><file>a.txt</file>"
          "<file alias=\"icons/b.png\">a.txt</file><file alias=\"icons/c.png\">a.txt</file>"
          "</yresource></yresources>");
  RunOptions in_dir;
  // The compiler and the completions both run in this directory, so the lines can use bare file
  // names.
  in_dir.cwd = t.path();
  in_dir.args = {"--target", "res.yresource", "res.yresource.xml"};
  auto compiled = run_program(yexa_test::tool_path("yexa-compile-resources"), in_dir);
  ASSERT_TRUE(compiled.exited_ok()) << describe(compiled);
  RunOptions opts;
  opts.cwd = t.path();
  struct Case {
    std::string line;
    Replies replies;
  } cases[] = {
      {"yresource l", {"list"}},
      {"yresource ", {"help", "sections", "list", "details", "extract", "--section"}},
      {"yresource list res.yr", {"res.yresource", "res.yresource.xml"}},
      {"yresource extract res.yresource /org/app/icons/",
       {"/org/app/icons/b.png", "/org/app/icons/c.png"}},
      {"yresource details res.yresource /org/app/a", {"/org/app/a.txt"}},
      {"yresource extract res.yresource /none", {}},
      {"yresource list missing.yresource /", {}},
  };
  for (const auto& c : cases) {
    Completion got = complete(c.line, opts);
    // Both sides are sorted because just the set of replies matters in this test.
    std::sort(got.replies.begin(), got.replies.end());
    Replies want = c.replies;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got.replies, want) << c.line;
    // The row with missing.yresource makes this check count: a file that cannot be read must give
    // no replies and no error text.
    EXPECT_EQ(got.err, "") << c.line;
  }
}

TEST(Completion, CompilersAndRunners) {
  TempDir t;
  // These entries let the rows tell the filters apart: 'app' starts two file names, and data/ is
  // the only folder.
  t.write("app.yresource.xml", "<yresources/>");
  t.write("app.list", "VOID:INT\n");
  t.write("data/x.txt", "x");
  RunOptions opts;
  opts.cwd = t.path();
  // After an '=' the reply is just the part behind it, so '--sourcedir=d' gives 'data/' without
  // the option. '--target=app.' offers both files, while a plain 'app.y' gives the resource
  // description. yio-querymodules takes folders alone, so 'app' gives nothing although two files
  // begin with it.
  struct Case {
    std::string line;
    Replies replies;
  } cases[] = {
      {"yexa-compile-resources --generate-",
       {"--generate-header", "--generate-source", "--generate-dependencies"}},
      {"yexa-compile-resources --tar", {"--target="}},
      {"yexa-compile-resources --sourcedir=d", {"data/"}},
      {"yexa-compile-resources --target=app.", {"app.yresource.xml", "app.list"}},
      {"yexa-compile-resources app.y", {"app.yresource.xml"}},
      {"yexa-compile-resources --nothing", {}},
      // One reply that takes no blank: every reply then says whether it does.
      {"yexa-compile-schemas --s", {"--strict ", "--schema-file="}},
      {"yexa-compile-schemas d", {"data/"}},
      {"yexa-genmarshal --h", {"--help", "--header"}},
      {"yexa-genmarshal app.l", {"app.list"}},
      {"ytester --ke", {"--keep-going"}},
      {"ytester -o d", {"data/"}},
      {"yobject-query t", {"tree"}},
      {"yobject-query -", {"-r", "-n", "-h", "-b", "-i", "-s"}},
      {"yobject-query -r Y", {}},
      {"yio-querymodules d", {"data/"}},
      {"yio-querymodules app", {}},
  };
  for (const auto& c : cases) {
    Completion got = complete(c.line, opts);
    std::sort(got.replies.begin(), got.replies.end());
    Replies want = c.replies;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got.replies, want) << c.line;
    EXPECT_EQ(got.err, "") << c.line;
  }
}

// ydbus answers from the bus itself; the script only passes the line on and
// keeps the tool's error output off the terminal.
TEST(Completion, DBus) {
  // Declared outside the try block so that the bus lives until the end of the test; the
  // constructor throws when no bus can be started, and the test is then skipped and not failed.
  std::unique_ptr<yexa_test::PrivateBus> bus;
  try {
    bus = std::make_unique<yexa_test::PrivateBus>();
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no private bus: " << e.what();
  }
  RunOptions opts;
  opts.env["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
  // Finished words come back with a blank at the end, even when there is just one. The fourth row
  // goes as far as completing a method name, which needs an answer from the running bus.
  struct Case {
    std::string line;
    Replies replies;
  } cases[] = {
      {"ydbus i", {"introspect "}},
      {"ydbus call --session --dest org.freedesktop.D", {"org.freedesktop.DBus "}},
      {"ydbus call --", {"--system ", "--session ", "--address "}},
      {"ydbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
       "--method org.freedesktop.DBus.GetNameO",
       {"org.freedesktop.DBus.GetNameOwner "}},
      {"ydbus call --session --dest org.none.", {}},
  };
  for (const auto& c : cases) {
    Completion got = complete(c.line, opts);
    EXPECT_EQ(got.replies, c.replies) << c.line;
    EXPECT_EQ(got.err, "") << c.line;
  }
  // Without a bus the tool fails; nothing of that reaches the terminal.
  RunOptions no_bus;
  // No socket exists at this address, so the tool cannot connect. The completion has to end with
  // no replies and an empty error stream.
  no_bus.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus";
  Completion got = complete("ydbus call --session --dest org.", no_bus);
  EXPECT_EQ(got.replies, Replies{});
  EXPECT_EQ(got.err, "");
}
