// The example test program runs under ytester as the README shows: every
// case passes and lands in a well-formed report.
#include <gtest/gtest.h>

#include "run_program.h"
#include "temp_dir.h"

using yexa_test::describe;
using yexa_test::read_file;
using yexa_test::run_program;
using yexa_test::RunOptions;

// Runs the built example program under ytester in a temporary directory and checks the exit
// status, the PASS line on standard output and the XML report, in that order. The report checks
// search for each case's element by its path and then look only forward from there. A second run
// with -l checks the listing of cases.
TEST(Examples, TestProgramUnderYtester) {
  const std::string program = std::string(YEXA_TEST_BUILDDIR) + "/examples/variant-tests";
  yexa_test::TempDir t;
  RunOptions o;
  o.cwd = t.path();
  o.args = {"-o", t.file("report.xml"), program};
  auto r = run_program(yexa_test::tool_path("ytester"), o);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_NE(r.out.find("PASS: " + program), std::string::npos) << r.out;
  std::string report = read_file(t.file("report.xml"));
  for (const char* path :
       {"/variant/text-roundtrip", "/variant/parse-errors", "/variant/skipped"}) {
    std::string head = std::string("<testcase path=\"") + path + "\">";
    size_t at = report.find(head);
    ASSERT_NE(at, std::string::npos) << path << "\n" << report;
    size_t status = report.find("<status ", at);
    EXPECT_NE(report.find("result=\"success\"", status), std::string::npos) << path;
    // When a case has no success of its own, the search runs on to a later case's result, past
    // this closing tag, and the comparison fails.
    EXPECT_LT(report.find("result=\"success\"", status), report.find("</testcase>", at)) << path;
  }
  EXPECT_NE(report.find("skipped: shows how a skipped case is reported"), std::string::npos);
  // The XML check runs only where the shell finds xmllint.
  if (run_program("sh", {.args = {"-c", "command -v xmllint"}}).exited_ok()) {
    auto lint = run_program("xmllint", {.args = {"--noout", t.file("report.xml")}});
    EXPECT_TRUE(lint.exited_ok()) << describe(lint);
  }

  // The list of cases, as ytester -l asks the program for it.
  o.args = {"-l", program};
  auto listed = run_program(yexa_test::tool_path("ytester"), o);
  EXPECT_EQ(listed.status, 0) << describe(listed);
  EXPECT_NE(listed.out.find("/variant/parse-errors"), std::string::npos) << listed.out;
}
