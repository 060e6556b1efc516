// Configuring the project from a copy of its source tree: complete, it
// configures; with a tool's driver or a library's listed source removed it
// stops with a message naming the file, rather than building less.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "run_program.h"
#include "temp_dir.h"

using namespace yexa_test;
namespace fs = std::filesystem;

namespace {

// The source tree without build trees and version control.
void copy_sources(const std::string& to) {
  for (const auto& e : fs::directory_iterator(YEXA_TEST_SRCDIR)) {
    std::string name = e.path().filename();
    if (name.rfind("build", 0) == 0 || name == ".git") continue;
    fs::copy(e.path(), to + "/" + name, fs::copy_options::recursive);
  }
}

RunResult configure(const std::string& src, const std::string& build) {
  RunOptions o;
  o.args = {
      "-S", src, "-B", build, "-G", YEXA_TEST_GENERATOR, "-DYEXA_TESTS=OFF", "-DYEXA_BENCH=OFF"};
  o.timeout_ms = 120000;
  return run_program(YEXA_TEST_CMAKE, o);
}

}  // namespace

TEST(Configure, AMissingSourceStopsTheConfigureStepAndIsNamed) {
  struct Case {
    const char* remove;   // from the copy
    const char* message;  // what the configure step must say
  } cases[] = {
      {nullptr, nullptr},
      {"yio/ysettings-tool.cc", "tool ysettings: source file yio/ysettings-tool.cc is missing"},
      {"yexa/ytester.cc", "tool ytester: source file yexa/ytester.cc is missing"},
      {"platform/yio/yresource.cc",
       "yio-2.0: source file platform/yio/yresource.cc is listed but missing"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string src = dir.file("src");
    fs::create_directory(src);
    copy_sources(src);
    if (c.remove) fs::remove(src + "/" + c.remove);
    RunResult r = configure(src, dir.file("build"));
    if (!c.remove) {
      EXPECT_TRUE(r.exited_ok()) << "the complete tree: " << describe(r);
      continue;
    }
    EXPECT_NE(r.status, 0) << c.remove << ": " << describe(r);
    // CMake wraps long messages; compare with the line breaks folded.
    std::string err = r.err;
    for (size_t i; (i = err.find("\n  ")) != std::string::npos;) err.replace(i, 3, " ");
    EXPECT_NE(err.find(c.message), std::string::npos) << c.remove << ": " << describe(r);
  }
}
