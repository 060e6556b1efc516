// A settings world in a temporary directory: schemas compiled by the real
// yexa-compile-schemas, a key file under a private XDG_CONFIG_HOME, a
// private lockdown directory, and the real ysettings run against it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"
#include "temp_dir.h"

namespace settings_test {

// The schemas most tests use: every kind of key, children, a relocatable
// schema and one that extends another.
extern const char kSchemas[];

class SettingsEnv {
 public:
  SettingsEnv();

  // Writes NAME into a schema directory (default: the main one) and
  // compiles that directory; fails the test when the compiler does.
  void add_schema_file(const std::string& name, const std::string& xml,
                       const std::string& subdir = "schemas");
  std::string schema_dir(const std::string& subdir = "schemas") const {
    return dir.path() + "/" + subdir;
  }
  std::string keyfile() const { return dir.path() + "/config/yexa-2.0/settings/keyfile"; }
  std::string locks_dir() const { return dir.path() + "/locks"; }

  // The environment of every run: only our schemas, our key file.
  yexa_test::RunOptions options(std::vector<std::string> args) const;
  yexa_test::RunResult run(std::vector<std::string> args) const;
  // The environment as "NAME=value" strings, for programs started in the
  // background.
  std::vector<std::string> environment() const;

  yexa_test::TempDir dir;
};

// A test on the usual schemas that runs the real ysettings.
class ToolFixture : public ::testing::Test {
 protected:
  void SetUp() override { env.add_schema_file("test.yschema.xml", kSchemas); }

  // Runs and expects success with exactly this output.
  void expect_out(std::vector<std::string> args, const std::string& out) {
    yexa_test::RunResult r = env.run(args);
    EXPECT_TRUE(r.exited_ok()) << yexa_test::describe(r);
    EXPECT_EQ(r.out, out) << yexa_test::describe(r);
  }
  // Runs and expects failure with exactly this on standard error.
  void expect_fail(std::vector<std::string> args, const std::string& err) {
    yexa_test::RunResult r = env.run(args);
    EXPECT_EQ(r.status, 1) << yexa_test::describe(r);
    EXPECT_EQ(r.err, err) << yexa_test::describe(r);
    EXPECT_EQ(r.out, "");
  }

  SettingsEnv env;
};

}  // namespace settings_test
