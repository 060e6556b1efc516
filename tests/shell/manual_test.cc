// Manual pages: each page in man/ renders without a warning, has the common
// header and sections, and names every option its tool's help shows.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <regex>
#include <set>

#include "run_program.h"
#include "temp_dir.h"

using yexa_test::describe;
using yexa_test::read_file;
using yexa_test::run_program;
using yexa_test::RunOptions;
using yexa_test::tool_path;

namespace {

std::string man_dir() {
  return std::string(YEXA_TEST_SRCDIR) + "/man";
}

std::vector<std::string> pages() {
  std::vector<std::string> out;
  if (DIR* d = opendir(man_dir().c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 2 && n.compare(n.size() - 2, 2, ".1") == 0) out.push_back(n);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool have_man() {
  return run_program("man", {.args = {"--version"}}).exited_ok();
}

// The long options a help text lists ("--name" or "--name=ARG").
std::set<std::string> help_options(const std::string& help) {
  std::set<std::string> out;
  std::regex option("(^|[ ,\\[])--([a-z][a-z-]*)");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
       it != std::sregex_iterator(); ++it)
    out.insert((*it)[2]);
  return out;
}

// An option as troff source writes it: every "-" escaped.
std::string troff_option(const std::string& name) {
  std::string out = "\\-\\-";
  for (char c : name) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

}  // namespace

TEST(ManualPages, RenderWithoutWarnings) {
  if (!have_man()) GTEST_SKIP() << "man is not installed";
  auto names = pages();
  ASSERT_FALSE(names.empty());
  for (const auto& n : names) {
    RunOptions o;
    o.args = {"--warnings", "-l", man_dir() + "/" + n};
    o.env = {{"MANWIDTH", "80"}, {"MAN_KEEP_FORMATTING", "0"}, {"LC_ALL", "C.UTF-8"}};
    auto r = run_program("man", o);
    EXPECT_EQ(r.status, 0) << n << "\n" << describe(r);
    EXPECT_EQ(r.err, "") << n;
    // Bold and underline come as overstrikes ("N\bN") when not on a terminal.
    std::string plain = std::regex_replace(r.out, std::regex(".\b"), "");
    EXPECT_NE(plain.find("EXIT STATUS"), std::string::npos) << n << "\n" << plain.substr(0, 300);
  }
}

// One header form, and the sections a reader looks for, on every page.
TEST(ManualPages, CommonHeaderAndSections) {
  for (const auto& n : pages()) {
    std::string text = read_file(man_dir() + "/" + n);
    std::string tool = n.substr(0, n.size() - 2);
    std::string upper = tool;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    std::regex header("^\\.TH " + upper +
                      " 1 \"[A-Z][a-z]+ [0-9]{4}\" \"Yexa [0-9]+\\.[0-9]+\\.[0-9]+\" \"Yexa "
                      "platform tools\"\n");
    EXPECT_TRUE(std::regex_search(text, header)) << n << ": " << text.substr(0, 80);
    for (const char* section :
         {"NAME", "SYNOPSIS", "DESCRIPTION", "ENVIRONMENT", "FILES", "EXIT STATUS", "EXAMPLES"})
      EXPECT_NE(text.find(std::string("\n.SH ") + section + "\n"), std::string::npos)
          << n << " has no " << section;
    EXPECT_EQ(text.find(".SH NAME\n" + tool + " \\- "), 0u + text.find(".SH NAME\n")) << n;
  }
}

// Every option that --help shows, and the hidden ones, are documented.
TEST(ManualPages, EveryOptionOfTheHelp) {
  struct Case {
    std::string tool;
    std::vector<std::vector<std::string>> help_runs;  // argument lists that print help
    std::vector<std::string> hidden;                  // options --help leaves out
  } cases[] = {
      {"yexa-compile-resources", {{"--help"}}, {"dependency-file"}},
      {"yexa-compile-schemas", {{"--help"}}, {"schema-file"}},
      {"ydbus",
       {{"call", "--help"}, {"emit", "--help"}, {"introspect", "--help"}, {"monitor", "--help"}},
       {}},
      {"yexa-genmarshal", {{"--help"}}, {"y-fatal-warnings"}},
      {"ytester", {{"--help"}}, {}},
  };
  for (const auto& c : cases) {
    std::string page = man_dir() + "/" + c.tool + ".1";
    if (!yexa_test::file_exists(page)) continue;
    std::string text = read_file(page);
    std::set<std::string> options(c.hidden.begin(), c.hidden.end());
    for (const auto& args : c.help_runs) {
      auto r = run_program(tool_path(c.tool), {.args = args});
      auto found = help_options(r.out + r.err);
      EXPECT_FALSE(found.empty()) << c.tool << " " << args[0] << "\n" << describe(r);
      options.insert(found.begin(), found.end());
    }
    for (const auto& o : options)
      EXPECT_NE(text.find(troff_option(o)), std::string::npos) << c.tool << ".1 lacks --" << o;
  }
}

// Every command that a tool's usage lists has its entry in the page, under
// COMMANDS, as a tagged paragraph or in the synopsis.
TEST(ManualPages, EveryCommandOfTheUsage) {
  struct Case {
    std::string tool;
    std::vector<std::string> args;  // prints the usage with its command list
    std::vector<std::string> hidden;
  } cases[] = {
      {"ysettings", {"help"}, {"--version"}},
      {"yresource", {"help"}, {}},
      {"ydbus", {"help"}, {"complete"}},
  };
  for (const auto& c : cases) {
    std::string page = man_dir() + "/" + c.tool + ".1";
    if (!yexa_test::file_exists(page)) continue;
    std::string text = read_file(page);
    auto r = run_program(tool_path(c.tool), {.args = c.args});
    std::string usage = r.out + r.err;
    size_t list = usage.find("Commands:\n");
    ASSERT_NE(list, std::string::npos) << c.tool << "\n" << describe(r);
    std::set<std::string> commands(c.hidden.begin(), c.hidden.end());
    std::regex line("\n  ([a-z][a-z-]*) +[A-Z]");
    for (auto it = std::sregex_iterator(usage.begin() + list, usage.end(), line);
         it != std::sregex_iterator(); ++it)
      commands.insert((*it)[1]);
    EXPECT_GE(commands.size(), 4u) << c.tool << "\n" << usage;
    for (const auto& command : commands) {
      std::string troff = std::regex_replace(command, std::regex("-"), "\\-");
      bool tagged = text.find(".B " + troff + "\n") != std::string::npos ||
                    text.find(".BI " + troff + " ") != std::string::npos ||
                    text.find(".B " + troff + " ") != std::string::npos ||
                    text.find(".BR " + troff + " ") != std::string::npos;
      EXPECT_TRUE(tagged) << c.tool << ".1 has no entry for " << command;
    }
  }
}
