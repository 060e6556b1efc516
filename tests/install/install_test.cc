#include <gtest/gtest.h>

#include "run_program.h"
#include "temp_dir.h"

using namespace yexa_test;

TEST(InstallTree, ACProgramBuildsFromThePkgConfigFiles) {
  TempDir dir;
  std::string prefix = dir.file("prefix");
  RunResult inst = run_program(YEXA_TEST_CMAKE, {.args = {"--install", YEXA_TEST_BUILDDIR, "--prefix", prefix}});
  ASSERT_TRUE(inst.exited_ok()) << describe(inst);
  for (const char* tool : {"ydbus", "yexa-compile-schemas", "yexa-compile-resources", "yresource", "ytester",
                           "yexa-genmarshal", "yobject-query", "yio-querymodules"})
    EXPECT_TRUE(file_exists(prefix + "/bin/" + tool)) << tool;

  dir.write("prog.c",
            "#include <yexa.h>\n#include <yexa-object.h>\n#include <ymodule.h>\n#include <yio/yio.h>\n"
            "int main(void) {\n"
            "  YVariant *v = y_variant_ref_sink(y_variant_new_string(\"installed\"));\n"
            "  char *s = y_variant_print(v, TRUE);\n"
            "  y_print(\"%s %u.%u.%u\\n\", s, yexa_major_version, yexa_minor_version, yexa_micro_version);\n"
            "  y_free(s);\n  y_variant_unref(v);\n  return 0;\n}\n");
  RunOptions pc;
  pc.args = {"--define-prefix", "--cflags", "--libs", "yio-2.0", "ymodule-2.0"};
  pc.env = {{"PKG_CONFIG_PATH", prefix + "/lib/pkgconfig"}};
  RunResult flags = run_program("pkg-config", pc);
  ASSERT_TRUE(flags.exited_ok()) << describe(flags);
  std::string cflags = flags.out.substr(0, flags.out.find_last_not_of("\n") + 1);
  RunResult cc = run_program("/bin/sh", {.args = {"-c", std::string(YEXA_TEST_C_COMPILER) +
                                                          " -std=c11 -Wall -Wextra -Werror -pedantic prog.c -o prog " +
                                                          YEXA_TEST_C_SANITIZE + " " + cflags},
                                        .cwd = dir.path()});
  ASSERT_TRUE(cc.exited_ok()) << describe(cc);
  RunOptions run;
  run.env = {{"LD_LIBRARY_PATH", prefix + "/lib"}};
  RunResult r = run_program(dir.file("prog"), run);
  EXPECT_TRUE(r.exited_ok()) << describe(r);
  EXPECT_EQ(r.out, "'installed' 2.0.0\n");
}
