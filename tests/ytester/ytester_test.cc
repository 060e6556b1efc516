// ytester driving real test programs: console lines, exit status,
// restarts, the XML report line by line, the command line and bad streams.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "run_program.h"
#include "support.h"
#include "temp_dir.h"

using yexa_test::describe;
using yexa_test::read_file;
using yexa_test::run_program;
using yexa_test::RunOptions;
using yexa_test::RunResult;
using yexa_test::TempDir;
using yexa_test::tool_path;
using ytest_support::lines;
using ytest_support::program;

namespace {

// The 30 second limit turns a runner that hangs or restarts programs forever into a result with
// timed_out set, which several tests check. An empty cwd leaves the default of RunOptions in
// place.
RunResult ytester(std::vector<std::string> args, const std::string& cwd = "") {
  RunOptions o;
  o.args = std::move(args);
  o.timeout_ms = 30000;
  if (!cwd.empty()) o.cwd = cwd;
  return run_program(tool_path("ytester"), o);
}

// The report's lines with the varying durations and pids replaced, after
// checking that they have the expected form.
std::vector<std::string> report_lines(const std::string& path) {
  std::vector<std::string> out;
  // Needs exactly six decimals, so 0.000123 matches and 0.12 does not.
  static const std::regex duration("<duration>[0-9]+\\.[0-9]{6}</duration>");
  for (std::string l : lines(read_file(path))) {
    if (l.find("<duration>") != std::string::npos) {
      // A duration in the wrong form fails the test here but does not stop it. The line is then
      // kept unchanged, so the comparison in the caller shows it as well.
      EXPECT_TRUE(std::regex_search(l, duration)) << l;
      l = std::regex_replace(l, duration, "<duration>D</duration>");
    }
    out.push_back(l);
  }
  return out;
}

// A case closed by the runner because the program died in it has the
// duration 0.
void expect_forced_closes_last_zero(const std::string& path, size_t count) {
  // Reads the file directly, because report_lines would already have replaced the durations that
  // are checked here.
  auto raw = lines(read_file(path));
  size_t seen = 0;
  // Starts at 1 because a match looks at the line before it. The duration element comes directly
  // before the status element.
  for (size_t i = 1; i < raw.size(); ++i) {
    if (raw[i].find("exit-status=\"-256\"") == std::string::npos) continue;
    ++seen;
    EXPECT_EQ(raw[i - 1], "      <duration>0.000000</duration>");
  }
  // Without the count, a report with no forced close at all would pass.
  EXPECT_EQ(seen, count);
}

std::string pids_replaced(const std::string& text) {
  // Process ids differ from run to run. "(pid=4711)" becomes "(pid=N)", so whole console outputs
  // can be compared as one string.
  return std::regex_replace(text, std::regex("\\(pid=[0-9]+\\)"), "(pid=N)");
}

// The lines of one passing case in the report, at the indentation of a
// case inside a test program element.
std::vector<std::string> passing_case(const std::string& path) {
  // The path goes in as given, so one with XML special characters would have to be passed already
  // escaped. D is the placeholder that report_lines puts in for a duration.
  return {"    <testcase path=\"" + path + "\">", "      <duration>D</duration>",
          "      <status exit-status=\"0\" n-forks=\"0\" result=\"success\"/>", "    </testcase>"};
}

// Joins the parts in order, which lets a test mix the helpers above with literal lines and compare
// the whole report in one step.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The seed is part of the report, so tests that compare whole reports fix it with --seed. A
// restarted program gets this head again, since each launch has its own element.
std::vector<std::string> binary_head(const std::string& prog, const std::string& seed) {
  return {"  <testbinary path=\"" + prog + "\">", "    <binary file=\"" + prog + "\"/>",
          "    <random-seed>" + seed + "</random-seed>"};
}

const std::vector<std::string> kBinaryTail = {"    <duration>D</duration>", "  </testbinary>"};

}  // namespace

TEST(Ytester, PassingProgramReport) {
  TempDir dir;
  std::string pass = program("pass");
  auto r = ytester({"-o", dir.file("report.xml"), "--seed=abc", pass});
  ASSERT_TRUE(r.exited_ok()) << describe(r);
  // Without --verbose the console shows only the program's start and its result, with no line per
  // case.
  EXPECT_EQ(pids_replaced(r.out), "TEST: " + pass + "... (pid=N)\nPASS: " + pass + "\n");
  // Cases appear in the order in which pass.c registers them. The last one succeeds only if its
  // fixture was zero-filled again after the first fixture case had filled it with other bytes.
  EXPECT_EQ(report_lines(dir.file("report.xml")), concat({{"<?xml version=\"1.0\"?>", "<ytester>"},
                                                          binary_head(pass, "abc"),
                                                          passing_case("/pass/fixture"),
                                                          passing_case("/pass/numbers"),
                                                          passing_case("/pass/data"),
                                                          passing_case("/pass/fixture-again"),
                                                          kBinaryTail,
                                                          {"</ytester>"}}));
}

TEST(Ytester, FailedAssertionInKeepGoingAndFatalMode) {
  TempDir dir;
  std::string fail = program("fail"), pass = program("pass");
  // Shared by both modes, because the failing case is reported in full either way. The error comes
  // first and the teardown message after it, which shows that teardown runs once the assertion has
  // failed. The message after the assertion in fail.c must not appear.
  const std::vector<std::string> failed_case = {
      "    <testcase path=\"/fail/second\">",
      "      <error>" YEXA_TEST_SRCDIR
      "/tests/ytester/programs/fail.c:18:second_test: assertion failed (1 + 1 == 3): (2 == "
      "3)</error>",
      "      <message>",
      "teardown ran with setup_done=1",
      "      </message>",
      "      <duration>D</duration>",
      "      <status exit-status=\"1\" n-forks=\"0\" result=\"failed\"/>",
      "    </testcase>"};

  auto r = ytester({"-k", "-o", dir.file("k.xml"), "--seed=s", fail, pass});
  // One failed program is enough for exit status 1, even though the program after it passes.
  EXPECT_EQ(r.status, 1) << describe(r);
  // The seed is printed when the case fails, so it stands before the FAIL line of the program.
  EXPECT_EQ(pids_replaced(r.out), "TEST: " + fail +
                                      "... (pid=N)\nYTester: last random seed: s\nFAIL: " + fail +
                                      "\nTEST: " + pass + "... (pid=N)\nPASS: " + pass + "\n");
  auto report = report_lines(dir.file("k.xml"));
  auto want = concat(
      {{"<?xml version=\"1.0\"?>", "<ytester>"},
       binary_head(fail, "s"),
       passing_case("/fail/first"),
       failed_case,
       {"    <testcase path=\"/fail/third\">", "      <message>", "third ran", "      </message>",
        "      <duration>D</duration>",
        "      <status exit-status=\"0\" n-forks=\"0\" result=\"success\"/>", "    </testcase>"},
       kBinaryTail});
  // Must hold before the iterator range below is formed, which would otherwise run past the end.
  // The report is longer than want because the elements of the second program follow, and those
  // are not compared here.
  ASSERT_GT(report.size(), want.size());
  EXPECT_EQ(
      std::vector<std::string>(report.begin(), report.begin() + static_cast<long>(want.size())),
      want);
  EXPECT_EQ(report.back(), "</ytester>");

  // Fatal mode: the runner ends itself at the failure; the report stays open
  // and the second program never runs.
  r = ytester({"-o", dir.file("f.xml"), "--seed=s", fail, pass});
  // The result carries a signal here and not an exit status, since the runner does not return
  // normally from the failure.
  EXPECT_EQ(r.signal, SIGTERM) << describe(r);
  EXPECT_EQ(pids_replaced(r.out), "TEST: " + fail + "... (pid=N)\nYTester: last random seed: s\n");
  // Nothing follows the failed case: no /fail/third, no closing tags and no second program. What
  // was written up to the failure is still in the file.
  EXPECT_EQ(report_lines(dir.file("f.xml")), concat({{"<?xml version=\"1.0\"?>", "<ytester>"},
                                                     binary_head(fail, "s"),
                                                     passing_case("/fail/first"),
                                                     failed_case}));
}

TEST(Ytester, CrashInsideACaseRestartsPastIt) {
  // Both kinds of death must give the same console output and the same report. crash.c checks only
  // for "segv", so "abort" simply takes its other branch.
  for (const char* how : {"abort", "segv"}) {
    TempDir dir;
    std::string crash = program("crash");
    auto r =
        ytester({"--keep-going", "--test-arg", how, "--seed=s", "-o", dir.file("r.xml"), crash});
    EXPECT_EQ(r.status, 1) << how << describe(r);
    // The second "(pid=N)" has no TEST: in front of it because it belongs to the restart of the
    // same program. Two launches still end in a single FAIL line.
    EXPECT_EQ(pids_replaced(r.out),
              "TEST: " + crash +
                  "... (pid=N)\nYTester: last random seed: s\n(pid=N)\nFAIL: " + crash + "\n");
    // Each launch has its own testbinary element. The first ends with /crash/second closed by the
    // runner with status -256. The second lists the two cases already started as skipped and goes
    // on with /crash/third.
    EXPECT_EQ(report_lines(dir.file("r.xml")),
              concat({{"<?xml version=\"1.0\"?>", "<ytester>"},
                      binary_head(crash, "s"),
                      passing_case("/crash/first"),
                      {"    <testcase path=\"/crash/second\">", "      <message>", "about to crash",
                       "      </message>", "      <duration>D</duration>",
                       "      <status exit-status=\"-256\" n-forks=\"0\" result=\"failed\"/>",
                       "    </testcase>"},
                      kBinaryTail,
                      binary_head(crash, "s"),
                      {"    <testcase path=\"/crash/first\" skipped=\"1\"/>",
                       "    <testcase path=\"/crash/second\" skipped=\"1\"/>",
                       "    <testcase path=\"/crash/third\">", "      <message>", "third ran",
                       "      </message>", "      <duration>D</duration>",
                       "      <status exit-status=\"0\" n-forks=\"0\" result=\"success\"/>",
                       "    </testcase>"},
                      kBinaryTail,
                      {"</ytester>"}}))
        << how;
    // Only /crash/second was left open, so exactly one forced close is expected, with a duration
    // of zero.
    expect_forced_closes_last_zero(dir.file("r.xml"), 1);
  }
  // Fatal mode: no restart; the forced close ends the runner.
  TempDir dir;
  auto r = ytester({"-o", dir.file("r.xml"), program("crash")});
  EXPECT_EQ(r.signal, SIGTERM) << describe(r);
  auto report = report_lines(dir.file("r.xml"));
  // Stops the test on an empty report, since back() and the index below need lines to look at.
  ASSERT_FALSE(report.empty());
  // The report ends right after the forced close, without the closing lines of the program or of
  // the report.
  EXPECT_EQ(report.back(), "    </testcase>");
  EXPECT_EQ(report[report.size() - 2],
            "      <status exit-status=\"-256\" n-forks=\"0\" result=\"failed\"/>");
}

TEST(Ytester, ExitZeroWithACaseOpenIsRestartedAndFails) {
  TempDir dir;
  std::string open = program("open");
  auto r = ytester({"-k", "--seed=s", "-o", dir.file("r.xml"), open});
  // The program itself exits with 0, yet the run fails, because /open/second was started and never
  // stopped.
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(
      pids_replaced(r.out),
      "TEST: " + open + "... (pid=N)\nYTester: last random seed: s\n(pid=N)\nFAIL: " + open + "\n");
  // Same shape as after a crash: a forced close with status -256, then a second launch that skips
  // two cases and runs the third. The open case has neither message nor error, since the program
  // sent none for it.
  EXPECT_EQ(report_lines(dir.file("r.xml")),
            concat({{"<?xml version=\"1.0\"?>", "<ytester>"},
                    binary_head(open, "s"),
                    passing_case("/open/first"),
                    {"    <testcase path=\"/open/second\">", "      <duration>D</duration>",
                     "      <status exit-status=\"-256\" n-forks=\"0\" result=\"failed\"/>",
                     "    </testcase>"},
                    kBinaryTail,
                    binary_head(open, "s"),
                    {"    <testcase path=\"/open/first\" skipped=\"1\"/>",
                     "    <testcase path=\"/open/second\" skipped=\"1\"/>"},
                    passing_case("/open/third"),
                    kBinaryTail,
                    {"</ytester>"}}));
  expect_forced_closes_last_zero(dir.file("r.xml"), 1);
}

TEST(Ytester, MessagesErrorsResultsAndEscaping) {
  TempDir dir;
  std::string msgs = program("messages");
  auto r = ytester({"-k", "--verbose", "--seed=s", "-o", dir.file("r.xml"), msgs});
  // The two cases that call y_test_fail_printf make the whole program fail. The skipped case does
  // not count as a failure.
  EXPECT_EQ(r.status, 1) << describe(r);
  // Builds the start of a verbose line: the path, indented and followed by a colon, padded to 70
  // columns plus one space. "/messages/skip" takes 2 + 14 + 1 = 17 columns and gets 53 spaces. The
  // subtraction is unsigned, so a path may have at most 67 characters.
  auto padded = [](const std::string& path) {
    std::string s = "  " + path + ":";
    return s + std::string(70 - s.size(), ' ') + " ";
  };
  // The console shows paths unescaped, unlike the report. The seed line is repeated after each
  // failed case, not once per program.
  EXPECT_EQ(lines(pids_replaced(r.out)),
            (std::vector<std::string>{
                "TEST: " + msgs + "... (pid=N)", padded("/messages/a&b<c\"d") + "OK",
                padded("/messages/two-lines") + "FAIL", "YTester: last random seed: s",
                padded("/messages/trailing-newline") + "FAIL", "YTester: last random seed: s",
                padded("/messages/skip") + "OK", "FAIL: " + msgs}));
  // Expected lines of a failed case, with one error element for each entry in errors. An empty
  // entry stands for the empty line after a trailing newline.
  auto failed = [](const std::string& path, std::vector<std::string> errors) {
    std::vector<std::string> out = {"    <testcase path=\"" + path + "\">"};
    for (const auto& e : errors) out.push_back("      <error>" + e + "</error>");
    out.insert(out.end(), {"      <duration>D</duration>",
                           "      <status exit-status=\"1\" n-forks=\"0\" result=\"failed\"/>",
                           "    </testcase>"});
    return out;
  };
  // The characters & < > and the double quote are escaped in paths, messages and performance texts
  // alike. The performance text arrives with its format filled in, as "seconds per run". The
  // skipped case is reported as a success that carries a "skipped:" message.
  EXPECT_EQ(
      report_lines(dir.file("r.xml")),
      concat(
          {{"<?xml version=\"1.0\"?>", "<ytester>"},
           binary_head(msgs, "s"),
           {"    <testcase path=\"/messages/a&amp;b&lt;c&quot;d\">", "      <message>",
            "a &lt;tag&gt; &amp; &quot;quotes&quot;", "      </message>", "      <message>",
            "Bug Reference: https://bugs.example.org/show?id=123", "      </message>",
            "      <message>", "Bug Reference: https://tracker.example.org/issues/456/details",
            "      </message>", "      <performance minimize=\"1\" maximize=\"0\" value=\"0.25\">",
            "        seconds per run", "      </performance>",
            "      <performance minimize=\"0\" maximize=\"1\" value=\"1234.5\">",
            "        runs &lt;per&gt; second", "      </performance>",
            "      <duration>D</duration>",
            "      <status exit-status=\"0\" n-forks=\"0\" result=\"success\"/>",
            "    </testcase>"},
           failed("/messages/two-lines", {"first line", "second line"}),
           failed("/messages/trailing-newline", {"ends with a newline", ""}),
           {"    <testcase path=\"/messages/skip\">", "      <message>", "skipped: not today",
            "      </message>", "      <duration>D</duration>",
            "      <status exit-status=\"0\" n-forks=\"0\" result=\"success\"/>",
            "    </testcase>"},
           kBinaryTail,
           {"</ytester>"}}));
}

TEST(Ytester, ListModeAndQuietMode) {
  TempDir dir;
  std::string list = program("list");
  auto r = ytester({"-l", "--seed=s", "-o", dir.file("r.xml"), list});
  ASSERT_TRUE(r.exited_ok()) << describe(r);
  // In list mode the paths come from the test program and stand between the runner's own TEST and
  // PASS lines.
  EXPECT_EQ(
      pids_replaced(r.out),
      "TEST: " + list + "... (pid=N)\n/list/a\n/list/a/b\n/list/ab\n/list/c\nPASS: " + list + "\n");
  // Listing runs no case, so the program element holds only its head and its duration.
  EXPECT_EQ(report_lines(dir.file("r.xml")), concat({{"<?xml version=\"1.0\"?>", "<ytester>"},
                                                     binary_head(list, "s"),
                                                     kBinaryTail,
                                                     {"</ytester>"}}));

  r = ytester({"-q", "-l", "-p", "/list/a", list});
  ASSERT_TRUE(r.exited_ok()) << describe(r);
  // A -p path matches the case itself and the cases below it. /list/a selects /list/a and
  // /list/a/b but not /list/ab, which only shares the first letters. -q removes the TEST and PASS
  // lines, and the listed paths remain.
  EXPECT_EQ(r.out, "/list/a\n/list/a/b\n");

  // Quiet changes the console only; "--verbose" before "-q" loses, after it wins.
  r = ytester({"--verbose", "-q", "--seed=s", "-o", dir.file("q.xml"), list});
  ASSERT_TRUE(r.exited_ok()) << describe(r);
  // Nothing at all is printed, yet the report compared below still holds all four cases.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(report_lines(dir.file("q.xml")), concat({{"<?xml version=\"1.0\"?>", "<ytester>"},
                                                     binary_head(list, "s"),
                                                     passing_case("/list/a"),
                                                     passing_case("/list/a/b"),
                                                     passing_case("/list/ab"),
                                                     passing_case("/list/c"),
                                                     kBinaryTail,
                                                     {"</ytester>"}}));
  r = ytester({"-q", "--verbose", list});
  // Only parts are searched for, since the full output has a process id that varies. The indented
  // path proves verbose lines, and PASS: proves that quiet mode is off.
  EXPECT_NE(r.out.find("  /list/ab:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PASS: "), std::string::npos) << r.out;
}

// Fixes which words the runner hands to a test program, and in which order. Repeated --test-arg,
// -p and -s values arrive last one first, so A and B become B and A. Of several seeds the last one
// wins. The modes perf, quick, thorough and undefined, given in that order, end up as a single
// -m=slow.
TEST(Ytester, ArgumentVectorOfTestPrograms) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> want;  // after the program path; FD stands for the descriptor
  } cases[] = {
      {{}, {"--quiet", "-m=quick", "--YTestLogFD=FD"}},
      {{"--keep-going", "-m=slow"}, {"--quiet", "--keep-going", "-m=slow", "--YTestLogFD=FD"}},
      {{"--test-arg=A", "--test-arg", "B", "-p", "/x", "-p=/y", "-s", "/z", "-s=", "-m", "perf",
        "-m=no-undefined", "-l", "--seed=S", "-k"},
       {"B", "A", "--quiet", "--keep-going", "-m=quick", "-m=perf", "-m=no-undefined", "-l",
        "--seed=S", "--YTestLogFD=FD", "-p=/y", "-p=/x", "-s=", "-s=/z"}},
      {{"-m", "perf", "-m", "quick", "-m", "thorough", "-m", "undefined"},
       {"--quiet", "-m=slow", "--YTestLogFD=FD"}},
      {{"--seed", "one", "--seed=two", "-p="},
       {"--quiet", "-m=quick", "--seed=two", "--YTestLogFD=FD", "-p="}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    RunOptions o;
    o.args = c.options;
    o.args.push_back(program("argv"));
    o.args.push_back("-p");  // last word without a value: no effect
    // Names the file where the argv program leaves the words it was started with, one per line.
    // Each round has its own directory, so no words remain from the round before.
    o.env["YTEST_ARGV_FILE"] = dir.file("argv");
    auto r = run_program(tool_path("ytester"), o);
    EXPECT_TRUE(r.exited_ok()) << describe(r);
    auto got = lines(read_file(dir.file("argv")));
    // front() and back() need at least one line, so an empty file has to end the test here.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), program("argv"));
    EXPECT_EQ(got.back(), "--");
    // Drops the program path and the closing "--", both checked just above, and leaves the words
    // that want lists.
    got = std::vector<std::string>(got.begin() + 1, got.end() - 1);
    // The descriptor number depends on what the runner has open, so only its form is compared.
    for (auto& w : got)
      w = std::regex_replace(w, std::regex("^--YTestLogFD=[0-9]+$"), "--YTestLogFD=FD");
    EXPECT_EQ(got, c.want) << testing::PrintToString(c.options);
  }
}

TEST(Ytester, SkipCountIsPassedOnlyOnRestart) {
  TempDir dir;
  RunOptions o;
  o.args = {"-k", "-p=/argv", "-o", dir.file("r.xml"), program("argv")};
  // Asks the argv program to leave a case open, which makes the runner launch it a second time.
  o.env = {{"YTEST_ARGV_FILE", dir.file("argv")}, {"YTEST_ARGV_OPEN_CASE", "1"}};
  auto r = run_program(tool_path("ytester"), o);
  EXPECT_EQ(r.status, 1) << describe(r);  // the case left open failed
  auto got = lines(read_file(dir.file("argv")));
  for (auto& w : got)
    w = std::regex_replace(w, std::regex("^--YTestLogFD=[0-9]+$"), "--YTestLogFD=FD");
  // Both launches write to the same file, and the "--" marks where each one ends. The words are
  // equal except for --YTestSkipCount=2, which appears only in the second launch, between the
  // descriptor and the path.
  EXPECT_EQ(got, (std::vector<std::string>{program("argv"), "--quiet", "--keep-going", "-m=quick",
                                           "--YTestLogFD=FD", "-p=/argv", "--", program("argv"),
                                           "--quiet", "--keep-going", "-m=quick", "--YTestLogFD=FD",
                                           "--YTestSkipCount=2", "-p=/argv", "--"}));
}

TEST(Ytester, ProgramThatIgnoresTheSkipCountIsNotRestartedForever) {
  TempDir dir;
  // In this mode badlog starts /badlog/forever on every launch and exits with the case open, so a
  // runner that relied on the skip count alone would never finish.
  auto r = ytester({"-k", "--test-arg=repeat", "-o", dir.file("r.xml"), program("badlog")});
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_FALSE(r.timed_out);
  auto report = report_lines(dir.file("r.xml"));
  int launches = 0;
  // The comparison adds 1 for each line that opens a program element. The closing tag begins with
  // "</" and is not counted.
  for (const auto& l : report) launches += l.find("<testbinary ") != std::string::npos;
  // One normal launch and one restart. The restart starts a case that was already run, which the
  // runner reports as an error before it gives up on the program.
  EXPECT_EQ(launches, 2);
  EXPECT_NE(std::find(report.begin(), report.end(),
                      "    <error>ytester: a test case already run was started again</error>"),
            report.end())
      << read_file(dir.file("r.xml"));
  // Giving up on a program still leaves a complete report with its closing tag.
  EXPECT_EQ(report.back(), "</ytester>");
}

// Each mode breaks the stream in its own way. Undecodable or incomplete data gives one message,
// while a descriptor closed early after valid records gives another, because everything that did
// arrive could be read.
TEST(Ytester, BadLogStreamsFailTheProgram) {
  struct Case {
    const char* mode;
    const char* error;
  } cases[] = {
      {"garbage", "the log stream is corrupt or cut short"},
      {"oversize", "the log stream is corrupt or cut short"},
      {"truncated", "the log stream is corrupt or cut short"},
      {"close", "the log stream ended before the test run did"},
  };
  std::string badlog = program("badlog");
  for (const auto& c : cases) {
    TempDir dir;
    auto r =
        ytester({"-k", "--test-arg", c.mode, "-o", dir.file("r.xml"), badlog, program("pass")});
    EXPECT_EQ(r.status, 1) << c.mode << describe(r);
    EXPECT_FALSE(r.timed_out) << c.mode;
    EXPECT_NE(r.out.find("FAIL: " + badlog + "\n"), std::string::npos) << c.mode << describe(r);
    EXPECT_NE(r.out.find("PASS: " + program("pass") + "\n"), std::string::npos)
        << c.mode << describe(r);
    // On stderr the message names the program. In the report it does not, because there the error
    // element is inside the element of that program.
    EXPECT_NE(r.err.find("ytester: " + badlog + ": " + c.error), std::string::npos)
        << c.mode << describe(r);
    auto report = report_lines(dir.file("r.xml"));
    EXPECT_NE(std::find(report.begin(), report.end(),
                        std::string("    <error>ytester: ") + c.error + "</error>"),
              report.end())
        << c.mode << read_file(dir.file("r.xml"));
    EXPECT_EQ(report.back(), "</ytester>") << c.mode;
  }
  // In fatal mode the bad program ends the run.
  auto r = ytester({"--test-arg=garbage", badlog, program("pass")});
  // The FAIL line is still printed before the runner ends itself, and the next program is never
  // announced.
  EXPECT_EQ(r.signal, SIGTERM) << describe(r);
  EXPECT_NE(r.out.find("FAIL: " + badlog), std::string::npos);
  EXPECT_EQ(r.out.find("TEST: " + program("pass")), std::string::npos);
}

TEST(Ytester, ProtocolErrorsWarnAndFatalWarningsAbort) {
  auto r = ytester({"--test-arg=protocol", program("badlog")});
  // The stream opens /badlog/b while /badlog/a is open and then stops twice. The extra start and
  // the extra stop each give a critical message, but without --y-fatal-warnings neither makes the
  // run fail.
  EXPECT_TRUE(r.exited_ok()) << describe(r);
  EXPECT_NE(r.err.find("Yexa-CRITICAL **: testcase_start: assertion 'testcase_open == 0' failed"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("assertion 'testcase_open > 0' failed"), std::string::npos) << r.err;

  r = ytester({"--y-fatal-warnings", "--test-arg=protocol", program("badlog")});
  // The first critical message, about the extra start, already aborts the runner, so the one about
  // the extra stop cannot appear.
  EXPECT_EQ(r.signal, SIGABRT) << describe(r);
  EXPECT_EQ(r.err.find("testcase_open > 0"), std::string::npos) << r.err;  // ended at the first
}

TEST(Ytester, ProgramThatCannotStart) {
  TempDir dir;
  // -x is not an option the runner knows, so it is taken as the name of a program. Both names fail
  // to start, which shows that keep-going mode moves on to the next one.
  auto r = ytester({"-k", "-x", dir.file("missing")});
  EXPECT_EQ(r.status, 1) << describe(r);
  // The pid is 0 because no process was started. pids_replaced is not used here, so that the 0
  // itself is compared.
  EXPECT_EQ(r.out, "TEST: -x... (pid=0)\nFAIL: -x\nTEST: " + dir.file("missing") +
                       "... (pid=0)\nFAIL: " + dir.file("missing") + "\n");
  EXPECT_NE(r.err.find("Yexa-WARNING **: Failed to execute test binary: -x: "), std::string::npos)
      << r.err;

  r = ytester({dir.file("missing")});
  // Without -k the same failure is an error and not a warning, and it aborts the runner.
  EXPECT_EQ(r.signal, SIGABRT) << describe(r);
  EXPECT_NE(
      r.err.find("Yexa-ERROR **: Failed to execute test binary: " + dir.file("missing") + ": "),
      std::string::npos)
      << r.err;
}

TEST(Ytester, ProgramPathIsEscapedInTheReport) {
  TempDir dir;
  std::string odd = dir.file("a&b<c\"d");
  // Copies a working program to a name with XML special characters, so that only the name is
  // unusual.
  ASSERT_TRUE(run_program("cp", {.args = {program("list"), odd}}).exited_ok());
  auto r = ytester({"--seed=s", "-o", dir.file("r.xml"), odd});
  ASSERT_TRUE(r.exited_ok()) << describe(r);
  std::string esc = dir.file("a&amp;b&lt;c&quot;d");
  auto report = report_lines(dir.file("r.xml"));
  ASSERT_GT(report.size(), 4u);
  EXPECT_EQ(report[2], "  <testbinary path=\"" + esc + "\">");
  EXPECT_EQ(report[3], "    <binary file=\"" + esc + "\"/>");
  // The console shows the path unescaped. The 10 extra characters are "TEST: " with 6 and "... "
  // with 4, so the comparison stops before the process id.
  EXPECT_EQ(r.out.substr(0, odd.size() + 10), "TEST: " + odd + "... ");
}

TEST(Ytester, PipeThatCannotBeOpened) {
  // Every descriptor but one in use (enough to load the program, not
  // enough for a pipe): a warning and a failed program in keep-going mode,
  // an abort in fatal mode.
  std::string cmd =
      "ulimit -n 16; for i in $(seq 3 14); do eval \"exec $i</dev/null\"; done; exec " +
      tool_path("ytester") + " ";
  // A limit of 16 allows descriptors 0 to 15. The loop takes 3 to 14, so only 15 is left, while a
  // pipe needs two. The exec keeps these descriptors open in the runner that replaces the shell.
  auto r = run_program("bash", {.args = {"-c", cmd + "-k " + program("pass")}});
  EXPECT_EQ(r.status, 1) << describe(r);
  // The failure comes before any process exists, so no "(pid=...)" is printed and FAIL follows on
  // the same line.
  EXPECT_EQ(r.out, "TEST: " + program("pass") + "... FAIL: " + program("pass") + "\n");
  EXPECT_NE(
      r.err.find("Yexa-WARNING **: Failed to open pipe for test binary: " + program("pass") + ": "),
      std::string::npos)
      << r.err;
  r = run_program("bash", {.args = {"-c", cmd + program("pass")}});
  EXPECT_EQ(r.signal, SIGABRT) << describe(r);
  EXPECT_NE(r.err.find("Yexa-ERROR **: Failed to open pipe for test binary: "), std::string::npos)
      << r.err;
}

TEST(Ytester, ReportFileOptional) {
  TempDir dir;
  // The report name is relative, so it is created in the working directory given as the second
  // argument.
  auto with = ytester({"-k", "--seed=s", "-o", "r.xml", program("fail")}, dir.path());
  TempDir empty;
  auto without = ytester({"-k", "--seed=s", program("fail")}, empty.path());
  EXPECT_EQ(with.status, 1);
  EXPECT_EQ(without.status, 1) << describe(without);
  EXPECT_TRUE(yexa_test::file_exists(dir.file("r.xml")));
  // Whether a report is written must not change the console output.
  EXPECT_EQ(pids_replaced(with.out), pids_replaced(without.out));
  auto r = run_program("ls", {.args = {"-A", empty.path()}});
  // ls -A also lists hidden files, so empty output proves that the run without -o left nothing
  // behind.
  EXPECT_EQ(r.out, "");

  r = ytester({"-o", dir.file("no/such/dir/r.xml"), program("pass")});
  // A report that cannot be opened aborts the runner, so the run does not go on without it.
  EXPECT_EQ(r.signal, SIGABRT) << describe(r);
  EXPECT_NE(r.err.find("Failed to open log file '" + dir.file("no/such/dir/r.xml") +
                       "': No such file or directory"),
            std::string::npos)
      << r.err;
}

TEST(Ytester, UsageVersionAndTestModes) {
  const std::string usage =
      "Usage:\n"
      "ytester [OPTIONS] testprogram...\n\n"
      "Help Options:\n"
      "  -h, --help                    Show this help message\n\n"
      "Utility Options:\n"
      "  -v, --version                 Print version informations\n"
      "  --y-fatal-warnings            Make warnings fatal (abort)\n"
      "  -k, --keep-going              Continue running after tests failed\n"
      "  -l                            List paths of available test cases\n"
      "  -m {perf|slow|thorough|quick} Run test cases according to mode\n"
      "  -m {undefined|no-undefined}   Run test cases according to mode\n"
      "  -p=TESTPATH                   Only start test cases matching TESTPATH\n"
      "  -s=TESTPATH                   Skip test cases matching TESTPATH\n"
      "  --seed=SEEDSTRING             Start tests with random seed SEEDSTRING\n"
      "  -o=LOGFILE                    Write the test log to LOGFILE\n"
      "  -q, --quiet                   Suppress per test binary output\n"
      "  --verbose                     Report success per testcase\n";
  auto r = ytester({"--help"});
  EXPECT_TRUE(r.exited_ok());
  EXPECT_EQ(r.out, usage);
  r = ytester({"-k", "-h", program("pass")});
  // Help wins over the program named after it, and the run counts as a success.
  EXPECT_TRUE(r.exited_ok());
  EXPECT_EQ(r.out, usage);  // nothing ran
  r = ytester({});
  // The same text as for --help, but with status 1, because no program was named. Options without
  // a program are treated alike below.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, usage);
  r = ytester({"-k", "-o", "x"});  // options but no program
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, usage);
  for (const char* v : {"-v", "--version"}) {
    r = ytester({v, program("pass")});
    EXPECT_TRUE(r.exited_ok());
    EXPECT_EQ(r.out, "ytester version 2.0.0\n");
  }

  // A mode that is unknown, empty or missing at the end of the line is an error. This differs from
  // a trailing -p, which has no effect.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } bad[] = {
      {{"-m", "fast", program("pass")}, "unknown test mode: -m fast\n"},
      {{"-m=", program("pass")}, "unknown test mode: -m \n"},
      {{program("pass"), "-m"}, "unknown test mode: -m \n"},
  };
  for (const auto& c : bad) {
    r = ytester(c.args);
    EXPECT_EQ(r.signal, SIGABRT) << describe(r);
    EXPECT_NE(r.err.find("Yexa-ERROR **: " + c.message), std::string::npos) << r.err;
    // Each row names a program that would run. The empty output shows that parsing ends before the
    // first program is announced.
    EXPECT_EQ(r.out, "");  // aborted while parsing
  }
}

TEST(Ytester, SelfTest) {
  auto r = ytester({"--ytester-selftest", "--seed=x"});
  EXPECT_TRUE(r.exited_ok()) << describe(r);
  // The self-test writes its results as text to stdout, including the seed, so the seed is fixed
  // to x for the comparison.
  EXPECT_EQ(lines(r.out), (std::vector<std::string>{
                              "# random seed: x", "# This is a test message API test message.",
                              "# Bug Reference: http://bugs.example.org/show_bug.cgi?id=123",
                              "# Bug Reference: http://bugs.example.org/query?bug=456;format=full",
                              "ok 1 /ytester/fixture-test", "1..1"}));
  // Every word after it, runner options included, belongs to the framework.
  r = ytester({"-q", "--ytester-selftest", "-l", "-q"});
  EXPECT_EQ(r.signal, 0) << describe(r);
  // The -l after the self-test option is read as the framework's own list option, so only the path
  // of the case is printed.
  EXPECT_EQ(r.out, "/ytester/fixture-test\n");
  // Descriptor 1 is stdout, so the log records land in r.out and can be decoded like any captured
  // stream.
  r = ytester({"--ytester-selftest", "--quiet", "--YTestLogFD=1"});
  EXPECT_TRUE(r.exited_ok()) << describe(r);
  auto d = ytest_support::decode(r.out);
  auto s = ytest_support::summary(d.msgs);
  // Eight records are needed before the fixed positions below are read. Printing the whole summary
  // shows which one is missing or extra.
  ASSERT_EQ(s.size(), 8u) << testing::PrintToString(s);
  EXPECT_EQ(s[2], "start-case /ytester/fixture-test");
  EXPECT_EQ(s[3], "message This is a test message API test message.");
  // Status 0 and no forks. summary leaves out the duration that the record also carries.
  EXPECT_EQ(s[6], "stop-case 0 0");
  EXPECT_EQ(s[7], "stop-suite / 0");
}

TEST(Ytester, ProgramThatDiesInANewCaseEveryLaunchIsNotRestartedForever) {
  // Each launch ignores the skip count and dies inside a case of a new
  // name: the relaunch got no further than the first launch, so it ends
  // the program.
  TempDir dir;
  std::string badlog = program("badlog");
  // The case name contains the process id, so it is new on every launch and the check for repeated
  // cases cannot notice it. The healthy second program shows that the run goes on afterwards.
  auto r = ytester({"-k", "--test-arg=fresh", "-o", dir.file("r.xml"), badlog, program("pass")});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_NE(r.out.find("FAIL: " + badlog + "\n"), std::string::npos) << describe(r);
  EXPECT_NE(r.out.find("PASS: " + program("pass") + "\n"), std::string::npos) << describe(r);
  // A different message from the one for a repeated case: here the restarted program is stopped
  // because it skipped nothing.
  EXPECT_NE(r.err.find("ytester: " + badlog +
                       ": a restarted test program did not skip the test cases already run"),
            std::string::npos)
      << r.err;
  auto report = report_lines(dir.file("r.xml"));
  int launches = 0;
  // Counts only elements with the path of badlog, because the second program has an element of its
  // own in the same report.
  for (const auto& l : report)
    launches += l.find("<testbinary path=\"" + badlog + "\"") != std::string::npos;
  EXPECT_EQ(launches, 2);
  EXPECT_EQ(report.back(), "</ytester>");
}

TEST(Ytester, ReportIsWellFormedWhateverTheProgramSends) {
  TempDir dir;
  // The program's own path is not UTF-8 either.
  std::string odd = dir.file(
      "bad\xfe"
      "log");
  // Copies badlog under a name with a byte that is not UTF-8, so the path attribute needs the same
  // treatment as the text the program sends.
  ASSERT_TRUE(run_program("cp", {.args = {program("badlog"), odd}}).exited_ok());
  auto r = ytester({"-k", "--test-arg=oddtext", "-o", dir.file("r.xml"), odd});
  ASSERT_FALSE(r.timed_out) << describe(r);
  // xmllint parses the report independently of the string checks below. --noout suppresses the
  // parsed document, so only errors are printed, and a file that is not well formed gives a
  // failing exit status.
  auto lint = run_program("xmllint", {.args = {"--noout", dir.file("r.xml")}});
  EXPECT_TRUE(lint.exited_ok()) << lint.err << read_file(dir.file("r.xml"));
  // Each bad byte and each forbidden character shows as U+FFFD; valid text
  // around it is kept.
  const std::string R = "\xEF\xBF\xBD";
  std::string report = read_file(dir.file("r.xml"));
  // Invalid input is replaced byte by byte: the cut sequence E2 82 and the overlong C0 AF give two
  // marks each. U+FFFE is properly encoded in three bytes but forbidden in XML, so it gives one.
  // The accented letter and the tab stay, and <&> is escaped as usual.
  for (const std::string& want : {
           "<testbinary path=\"" + dir.file("bad" + R + "log") + "\">",
           "<testcase path=\"/badlog/odd" + R + R + "path\">",
           "cut " + R + R + " short, bell " + R + ", escape " + R + ", U+FFFE " + R +
               ", kept \xc3\xa9\t&lt;&amp;&gt;",
           "<error>error " + R + R + " overlong</error>",
       })
    EXPECT_NE(report.find(want), std::string::npos) << want << "\n" << report;
}
