// Generated marshallers compiled by a real C compiler against the build
// tree's headers, linked with the object library and run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"
#include "temp_dir.h"

using yexa_test::RunOptions;
using yexa_test::RunResult;

namespace {

const std::string kData = std::string(YEXA_TEST_SRCDIR) + "/tests/object/data";

// Writes the generator's output for one mode into dir/name.
void generate(const yexa_test::TempDir& dir, const std::string& list, const std::string& name,
              std::vector<std::string> args) {
  RunOptions opts;
  // The vector is the function's own copy, so adding the list file after the options leaves the
  // caller's arguments alone.
  args.push_back(list);
  opts.args = args;
  RunResult r = yexa_test::run_program(yexa_test::tool_path("yexa-genmarshal"), opts);
  // A failed ASSERT only returns from this helper, which is why the callers wrap it in
  // ASSERT_NO_FATAL_FAILURE: otherwise they would go on to compile a missing file.
  ASSERT_EQ(r.status, 0) << yexa_test::describe(r);
  ASSERT_EQ(r.err, "");
  dir.write(name, r.out);
}

void build_and_run(bool valist, bool debug_getters) {
  yexa_test::TempDir dir;
  std::vector<std::string> mode = {"--prefix=test_marshal"};
  if (valist) mode.push_back("--valist-marshallers");
  auto with = [&](const char* m) {
    std::vector<std::string> a = mode;
    a.push_back(m);
    return a;
  };
  ASSERT_NO_FATAL_FAILURE(
      generate(dir, kData + "/marshal_sigs.list", "marshal.h", with("--header")));
  ASSERT_NO_FATAL_FAILURE(generate(dir, kData + "/marshal_sigs.list", "marshal.c", with("--body")));
  std::vector<std::string> cc = {"-std=c11",
                                 "-Wall",
                                 "-Werror",
                                 "-I" + std::string(YEXA_TEST_SRCDIR) + "/platform/yexa/include",
                                 "-I" + std::string(YEXA_TEST_SRCDIR) + "/platform/yobject/include",
                                 "-I" + dir.path()};
  if (valist) cc.push_back("-DVALIST");
  // The generated text is the same either way; this macro makes its y_marshal_value_peek_* macros
  // call the y_value_get_* functions instead of reading data[0] directly.
  if (debug_getters) cc.push_back("-DY_ENABLE_DEBUG");
  std::vector<std::string> sources = {dir.file("marshal.c"), kData + "/marshal_check.c"};
  cc.insert(cc.end(), sources.begin(), sources.end());
  // The libraries come after the sources that use them because a linker may resolve symbols from
  // left to right. The rpath lets the finished program find the shared libraries when it runs.
  for (const char* a :
       {"-L" YEXA_TEST_LIBDIR, "-Wl,-rpath," YEXA_TEST_LIBDIR, "-lyobject-2.0", "-lyexa-2.0"})
    cc.push_back(a);
#ifdef GCC_TEST_SANITIZE
  // The libraries were built with the sanitizers, whose runtime (with its
  // C++ part) the program must carry.
  for (const char* a : {"-fsanitize=address,undefined", "-fsanitize-link-c++-runtime", "-lstdc++"})
    cc.push_back(a);
#endif
  cc.push_back("-o");
  cc.push_back(dir.file("check"));

  RunOptions compile;
  compile.args = cc;
  RunResult built = yexa_test::run_program(YEXA_TEST_C_COMPILER, compile);
  ASSERT_EQ(built.status, 0) << yexa_test::describe(built);

  RunResult run = yexa_test::run_program(dir.file("check"));
  EXPECT_EQ(run.status, 0) << yexa_test::describe(run);
  // The text is 9 characters long, so starting at size - 10 leaves room for just one more, the
  // final newline: in 30 characters of output it must start at 20. The leading space keeps "10
  // failed" from matching.
  EXPECT_EQ(run.out.find(" 0 failed"), run.out.size() - 10) << run.out;
  EXPECT_EQ(run.err, "");
}

}  // namespace

TEST(GenmarshalCompiled, PlainMarshallers) {
  build_and_run(false, false);
}
TEST(GenmarshalCompiled, PlainAndListMarshallers) {
  build_and_run(true, false);
}
TEST(GenmarshalCompiled, ListMarshallersWithCheckedValueAccess) {
  build_and_run(true, true);
}
