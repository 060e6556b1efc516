// The installed shell side of yapplication: its bash completion, driven by
// real bash with the tool on PATH, and its manual page rendered by man.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "run_program.h"
#include "temp_dir.h"

using namespace yexa_test;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Desktop files to complete from, and bash to complete with.
struct Completion {
  TempDir dir;

  Completion() {
    const char activatable[] = "[Desktop Entry]\nDBusActivatable=true\n";
    dir.write("data/applications/demo.Viewer.desktop",
              std::string(activatable) + "Actions=zoom-in;zoom-out;quit;\n");
    dir.write("data/applications/demo.Editor.desktop",
              std::string(activatable) + "Actions=save;\n");
    dir.write("data/applications/other.Tool.desktop", activatable);
    // A name that a completion evaluating its word list would run.
    dir.write("data/applications/$(touch PWNED).desktop", activatable);
    dir.write("work/notes.txt", "");
    dir.write("work/notebook/x", "");
  }

  // The candidates for the words, the last one being the word completed.
  std::vector<std::string> complete(const std::vector<std::string>& words) {
    std::string script =
        "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1));"
        " _yapplication; printf '%s\\n' \"${COMPREPLY[@]}\"";
    RunOptions o;
    o.args = {"-c", script, "bash",
              std::string(YEXA_TEST_SRCDIR) + "/completion/yapplication.bash"};
    o.args.insert(o.args.end(), words.begin(), words.end());
    o.env = {{"PATH", std::string(YEXA_TEST_BINDIR) + ":" + std::getenv("PATH")},
             {"XDG_DATA_HOME", dir.file("data")},
             {"XDG_DATA_DIRS", dir.file("none")},
             {"LC_ALL", "C"}};
    o.cwd = dir.file("work");
    RunResult r = run_program("bash", o);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> got = lines_of(r.out);
    // printf prints one empty line for an empty reply.
    if (got == std::vector<std::string>{""}) got.clear();
    return got;
  }
};

using Words = std::vector<std::string>;

}  // namespace

TEST(YapplicationCompletion, CommandsIdsActionsAndFiles) {
  Completion c;
  struct Case {
    Words words;
    Words candidates;
  } cases[] = {
      {{"yapplication", ""}, {"help", "version", "list-apps", "launch", "action", "list-actions"}},
      {{"yapplication", "l"}, {"list-apps", "launch", "list-actions"}},
      {{"yapplication", "ver"}, {"version"}},
      {{"yapplication", "zz"}, {}},
      {{"yapplication", "help", "list-a"}, {"list-apps", "list-actions"}},
      {{"yapplication", "launch", "demo."}, {"demo.Editor", "demo.Viewer"}},
      {{"yapplication", "action", "demo.V"}, {"demo.Viewer"}},
      {{"yapplication", "list-actions", "x"}, {}},
      {{"yapplication", "launch", "$("}, {"$(touch PWNED)"}},
      {{"yapplication", "action", "demo.Viewer", "zoom"}, {"zoom-in", "zoom-out"}},
      {{"yapplication", "action", "demo.Viewer", "q"}, {"quit"}},
      {{"yapplication", "action", "demo.Viewer", "x"}, {}},
      {{"yapplication", "action", "demo.Absent", ""}, {}},
      {{"yapplication", "launch", "demo.Viewer", "note"}, {"notebook", "notes.txt"}},
      {{"yapplication", "launch", "demo.Viewer", "notes.txt", "notes"}, {"notes.txt"}},
      {{"yapplication", "launch", "demo.Viewer", "q"}, {}},
      {{"yapplication", "version", ""}, {}},
      {{"yapplication", "list-actions", "demo.Viewer", ""}, {}},
  };
  for (const Case& k : cases) {
    Words got = c.complete(k.words);
    std::sort(got.begin(), got.end());
    Words want = k.candidates;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << k.words[1] << " ... '" << k.words.back() << "'";
  }
  // The ids were matched, never run.
  EXPECT_FALSE(file_exists(c.dir.file("work/PWNED")));
  EXPECT_FALSE(file_exists(c.dir.file("PWNED")));
}

TEST(YapplicationManual, RendersWithoutWarningsAndMatchesTheHelp) {
  RunOptions o;
  o.args = {"--warnings", "-l", std::string(YEXA_TEST_SRCDIR) + "/man/yapplication.1"};
  o.env = {{"MANWIDTH", "80"},
           {"MAN_KEEP_FORMATTING", ""},
           {"LC_ALL", "C"},
           {"MANPAGER", "cat"},
           {"PAGER", "cat"}};
  RunResult man = run_program("man", o);
  ASSERT_EQ(man.status, 0) << describe(man);
  EXPECT_EQ(man.err, "");
  // Plain text: drop the overstrike that man may still use for bold.
  std::string page;
  for (size_t i = 0; i < man.out.size(); i++) {
    if (i + 1 < man.out.size() && man.out[i + 1] == '\b') {
      i++;
      continue;
    }
    page += man.out[i];
  }
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "ENVIRONMENT", "FILES",
                              "EXIT STATUS", "EXAMPLES"})
    EXPECT_NE(page.find("\n" + std::string(section) + "\n"), std::string::npos) << section;
  for (const char* word : {"DESKTOP_STARTUP_ID", "XDG_DATA_DIRS", "org.freedesktop.Application"})
    EXPECT_NE(page.find(word), std::string::npos) << word;

  // Every command's usage line, as the tool's own help gives it, is a line
  // of the synopsis.
  for (const char* command : {"help", "version", "list-apps", "launch", "action", "list-actions"}) {
    RunOptions h;
    h.args = {"help", command};
    h.env = {{"LC_ALL", "C"}};
    RunResult help = run_program(tool_path("yapplication"), h);
    ASSERT_EQ(help.status, 0) << describe(help);
    std::string usage = lines_of(help.out).at(2);  // "  yapplication COMMAND SYNOPSIS"
    while (!usage.empty() && usage.back() == ' ') usage.pop_back();
    usage.erase(0, usage.find_first_not_of(' '));
    EXPECT_NE(page.find("\n       " + usage + "\n"), std::string::npos) << usage;
    EXPECT_NE(page.find("\n       " + std::string(command)), std::string::npos) << command;
  }
}
