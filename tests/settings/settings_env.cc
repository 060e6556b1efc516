/*
 * Gives each settings test a private place to run the tools in: sample schemas, its own
 * configuration, data and lock directories, and an environment that points to them. Schema files
 * are written and compiled before the tool can use them. The environment is defined in one place,
 * options(); run() uses it for a complete run, and environment() merges it with this process's
 * variables for programs started by other means.
 */
#include "settings_env.h"

#include <sys/stat.h>

#include <map>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace settings_test {

// Tests compare output with these ids, defaults and ranges literally, so a change here changes
// expected results. The base and reloc schemas have no path on purpose, and derived overrides an
// inherited default.
const char kSchemas[] = R"(<schemalist gettext-domain="ytest">
  <enum id="org.test.Color">
    <value nick="red" value="0"/><value nick="green" value="1"/><value nick="blue" value="2"/>
  </enum>
  <flags id="org.test.Style"><value nick="bold" value="1"/><value nick="italic" value="2"/></flags>
  <schema id="org.test.plain" path="/org/test/plain/">
    <key name="name" type="s"><default>'hello'</default></key>
    <key name="count" type="i"><default>5</default><range min="0" max="10"/></key>
    <key name="color" enum="org.test.Color"><default>'red'</default>
      <aliases><alias value="crimson" target="red"/></aliases></key>
    <key name="style" flags="org.test.Style"><default>['bold']</default></key>
    <key name="mode" type="s"><choices><choice value="fast"/><choice value="slow"/></choices>
      <default>'fast'</default></key>
    <key name="greeting" type="s"><default l10n="messages" context="ctx">'Hello'</default></key>
    <key name="ratio" type="d"><default>0.5</default></key>
    <child name="sub" schema="org.test.child"/>
    <child name="longer-child" schema="org.test.reloc"/>
  </schema>
  <schema id="org.test.child" path="/org/test/plain/sub/">
    <key name="flag" type="b"><default>true</default></key>
  </schema>
  <schema id="org.test.reloc">
    <key name="size" type="x"><default>7</default></key>
  </schema>
  <schema id="org.test.base">
    <key name="name" type="s"><default>'base'</default></key>
    <key name="count" type="i"><default>1</default><range min="0" max="20"/></key>
  </schema>
  <schema id="org.test.derived" path="/org/test/derived/" extends="org.test.base">
    <key name="extra" type="u"><default>3</default></key>
    <override name="count">9</override>
  </schema>
</schemalist>
)";

// Only the top directories are made; the key file's own directory below config is left to the tool
// or the test.
SettingsEnv::SettingsEnv() {
  mkdir((dir.path() + "/config").c_str(), 0700);
  mkdir((dir.path() + "/data").c_str(), 0700);
  mkdir(locks_dir().c_str(), 0700);
}

void SettingsEnv::add_schema_file(const std::string& name, const std::string& xml,
                                  const std::string& subdir) {
  dir.write(subdir + "/" + name, xml);
  yexa_test::RunOptions o;
  o.args = {schema_dir(subdir)};
  o.env["LC_ALL"] = "C";
  auto r = yexa_test::run_program(yexa_test::tool_path("yexa-compile-schemas"), o);
  // Any compiler message counts as failure, even with a successful exit. A failed ASSERT returns
  // only from this function, so the caller carries on.
  ASSERT_TRUE(r.exited_ok() && r.err.empty()) << yexa_test::describe(r);
}

yexa_test::RunOptions SettingsEnv::options(std::vector<std::string> args) const {
  yexa_test::RunOptions o;
  o.args = std::move(args);
  o.env["LC_ALL"] = "C";
  o.env["YSETTINGS_SCHEMA_DIR"] = schema_dir();
  o.env["XDG_DATA_HOME"] = dir.path() + "/data";
  // The system data directories are replaced too, so schemas installed on the machine cannot get
  // into the results.
  o.env["XDG_DATA_DIRS"] = dir.path() + "/data";
  o.env["XDG_CONFIG_HOME"] = dir.path() + "/config";
  o.env["YSETTINGS_LOCKS_DIR"] = locks_dir();
  o.unset_env = {"LANGUAGE", "LANG", "YSETTINGS_BACKEND", "YSETTINGS_KEYFILE"};
  o.timeout_ms = 30000;
  return o;
}

yexa_test::RunResult SettingsEnv::run(std::vector<std::string> args) const {
  return yexa_test::run_program(yexa_test::tool_path("ysettings"), options(std::move(args)));
}

std::vector<std::string> SettingsEnv::environment() const {
  auto o = options({});
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; e++) {
    std::string s(*e);
    // Splitting at the first equals sign keeps later ones in the value: "A=b=c" gives A the value
    // "b=c".
    auto eq = s.find('=');
    if (eq != std::string::npos) vars[s.substr(0, eq)] = s.substr(eq + 1);
  }
  // Erasing comes before setting, so a name in both lists would keep its new value.
  for (auto& u : o.unset_env) vars.erase(u);
  for (auto& [k, v] : o.env) vars[k] = v;
  std::vector<std::string> out;
  for (auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

}  // namespace settings_test
