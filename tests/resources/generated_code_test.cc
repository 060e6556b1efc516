// Generated resource code compiled by the C compiler, linked with the I/O
// library and run: the embedded bundle is found, byte for byte, and
// registered automatically or by the generated calls.
#include <gtest/gtest.h>

#include <algorithm>

#include "bundle_reader.h"

using restest::Project;
using yexa_test::describe;
using yexa_test::run_program;
using yexa_test::RunOptions;

namespace {

// Prints, for each path given, "PATH: N BYTES\n" with the data found through
// the registered set, or "PATH: missing\n". With manual registration the
// paths are looked up before registering, after it, and after unregistering.
const char kProgram[] = R"(#include <stdio.h>
#include <string.h>
#include "demo.h"

static void show (int argc, char **argv, const char *stage)
{
  int i;
  for (i = 1; i < argc; i++)
    {
      YBytes *bytes = y_resources_lookup_data (argv[i], Y_RESOURCE_LOOKUP_FLAGS_NONE, NULL);
      printf ("%s %s: ", stage, argv[i]);
      if (bytes)
        {
          ysize size = 0;
          const char *data = y_bytes_get_data (bytes, &size);
          printf ("%u ", (unsigned) size);
          fwrite (data, 1, size, stdout);
          printf ("\n");
          y_bytes_unref (bytes);
        }
      else
        printf ("missing\n");
    }
}

int main (int argc, char **argv)
{
  YResource *own = demo_get_resource ();
  YBytes *direct;
  if (own == NULL)
    return 2;
  direct = y_resource_lookup_data (own, argv[1], Y_RESOURCE_LOOKUP_FLAGS_NONE, NULL);
  printf ("direct: %s\n", direct ? "found" : "missing");
  y_bytes_unref (direct);
#ifdef MANUAL
  show (argc, argv, "before");
  demo_register_resource ();
  show (argc, argv, "registered");
  demo_unregister_resource ();
  show (argc, argv, "after");
#else
  show (argc, argv, "auto");
#endif
  return 0;
}
)";

// Each test has its own project directory p_ and big_, the exact text of big.txt. build_and_run()
// turns the directory into a running C program, while found() and missing() compute the output
// expected from it, so the lines they build must follow the printf formats in kProgram.
class GeneratedCode : public ::testing::Test {
 protected:
  void SetUp() override {
    big_ = "";
    // Gives 16890 bytes: 2000 lines of 5 fixed bytes plus 10 + 180 + 2700 + 4000 digits. found()
    // takes the length from big_, so the loop may change without touching the tests.
    for (int i = 0; i < 2000; ++i) big_ += "row " + std::to_string(i) + "\n";
    p_.write("files/a.txt", "alpha");
    p_.write("files/big.txt", big_);
    // A compressed entry of length zero: the lookup must still give bytes, not a missing resource,
    // and the program then prints 0 and no data.
    p_.write("files/empty", "");
    p_.describe(
        "<yresource prefix=\"/gen\"><file>a.txt</file><file compressed=\"true\">big.txt</file>"
        "<file compressed=\"true\">empty</file></yresource>",
        "demo.yresource.xml");
    p_.write("main.c", kProgram);
  }

  // Generates demo.c and demo.h, builds the program and runs it.
  yexa_test::RunResult build_and_run(const std::vector<std::string>& extra) {
    RunOptions quiet;
    quiet.unset_env = {"XMLLINT"};
    // Both files come from the same options and description, because main.c includes the header
    // and is linked with the source; an option given to one run only could make them disagree.
    for (const char* target : {"demo.c", "demo.h"}) {
      std::vector<std::string> args = {"--generate", "--target", target, "--sourcedir", "files"};
      args.insert(args.end(), extra.begin(), extra.end());
      args.push_back("demo.yresource.xml");
      auto r = p_.compile(args, quiet);
      // The ASSERT macros need a function returning void, so a failure here is recorded and the
      // build goes on.
      EXPECT_EQ(r.status, 0) << describe(r);
    }
    std::string src = YEXA_TEST_SRCDIR;
    std::vector<std::string> cc = {"-std=c11", "-Wall", "-Werror"};
    for (const char* lib : {"yexa", "yobject", "ymodule", "yio"})
      cc.push_back("-I" + src + "/platform/" + lib + "/include");
    // The define has to follow the generator option: with it kProgram calls the register and
    // unregister functions itself and looks the paths up at three stages instead of one.
    if (std::find(extra.begin(), extra.end(), "--manual-register") != extra.end())
      cc.push_back("-DMANUAL");
#ifdef RESTEST_SANITIZE
    cc.push_back("-fsanitize=address,undefined");
    cc.push_back("-fsanitize-link-c++-runtime");
#endif
    for (const char* a : {"-o", "prog", "main.c", "demo.c"}) cc.push_back(a);
    // The libraries follow the sources, as the linker takes symbols in order, and the rpath lets
    // the program find the shared libraries when it runs.
    for (const char* a : {"-L" YEXA_TEST_LIBDIR, "-Wl,-rpath," YEXA_TEST_LIBDIR, "-lyio-2.0",
                          "-lyobject-2.0", "-lyexa-2.0"})
      cc.push_back(a);
#ifdef RESTEST_SANITIZE
    cc.push_back("-lstdc++");  // the sanitizers' C++ runtime needs it
#endif
    RunOptions build;
    build.args = cc;
    build.cwd = p_.path();
    auto compiled = run_program(YEXA_TEST_C_COMPILER, build);
    EXPECT_EQ(compiled.status, 0) << describe(compiled);

    RunOptions run;
    // The first path is also the one kProgram looks up directly, so it must exist; /gen/none is in
    // no bundle and shows the missing case.
    run.args = {"/gen/a.txt", "/gen/big.txt", "/gen/empty", "/gen/none"};
    run.cwd = p_.path();
    return run_program(p_.file("prog"), run);
  }

  std::string found(const std::string& stage) {
    // big_ ends in a newline and the program adds another, and an empty file leaves the space
    // after its 0; both show in the expected text.
    return stage + " /gen/a.txt: 5 alpha\n" + stage +
           " /gen/big.txt: " + std::to_string(big_.size()) + " " + big_ + "\n" + stage +
           " /gen/empty: 0 \n" + stage + " /gen/none: missing\n";
  }
  std::string missing(const std::string& stage) {
    std::string out;
    for (const char* path : {"/gen/a.txt", "/gen/big.txt", "/gen/empty", "/gen/none"})
      out += stage + " " + path + ": missing\n";
    return out;
  }

  Project p_;
  std::string big_;
};

}  // namespace

TEST_F(GeneratedCode, RegistersItselfWhenLoaded) {
  auto r = build_and_run({});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.out, "direct: found\n" + found("auto"));
  EXPECT_EQ(r.err, "");
}

TEST_F(GeneratedCode, InternalLinkageBuildsToo) {
  auto r = build_and_run({"--internal"});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.out, "direct: found\n" + found("auto"));
}

TEST_F(GeneratedCode, ManualRegistration) {
  auto r = build_and_run({"--manual-register"});
  ASSERT_EQ(r.status, 0) << describe(r);
  // The direct lookup succeeds before anything is registered, as it goes through the bundle
  // itself; the last stage shows that unregistering undoes the registration.
  EXPECT_EQ(r.out, "direct: found\n" + missing("before") + found("registered") + missing("after"));
  EXPECT_EQ(r.err, "");
}
