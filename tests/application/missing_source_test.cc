// A tool whose source file is missing stops the configuration with a
// message that names the file, instead of quietly building fewer tools.
#include <gtest/gtest.h>

#include "run_program.h"
#include "temp_dir.h"

using namespace yexa_test;

namespace {

// CMake wraps its messages: compare with every run of white space as one blank.
std::string squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    bool blank = c == ' ' || c == '\n';
    if (blank && !out.empty() && out.back() == ' ') continue;
    out += blank ? ' ' : c;
  }
  return out;
}

}  // namespace

TEST(ToolBuild, MissingSourceStopsTheConfiguration) {
  TempDir dir;
  dir.write("src/present.cc", "int main() { return 0; }\n");
  struct Case {
    std::string sources;
    bool configures;
  } cases[] = {
      {"present.cc", true},
      {"present.cc absent.cc", false},
      {"absent.cc", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string src = "src" + std::to_string(n);
    std::string build = "build" + std::to_string(n++);
    dir.write(src + "/present.cc", "int main() { return 0; }\n");
    dir.write(src + "/CMakeLists.txt",
              "cmake_minimum_required(VERSION 3.25)\nproject(probe CXX)\n"
              "include(" YEXA_TEST_SRCDIR
              "/cmake/Yexa.cmake)\n"
              "yexa_add_tool(probe-tool SOURCES " +
                  c.sources + ")\n");
    RunResult r = run_program("cmake", {.args = {"-S", dir.file(src), "-B", dir.file(build)}});
    if (c.configures) {
      EXPECT_EQ(r.status, 0) << describe(r);
      continue;
    }
    EXPECT_NE(r.status, 0) << c.sources;
    EXPECT_NE(squeezed(r.err).find("Tool probe-tool: source file " + dir.file(src) +
                                   "/absent.cc is missing"),
              std::string::npos)
        << r.err;
  }
}
