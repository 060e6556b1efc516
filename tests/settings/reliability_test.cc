// The key file under stress and damage, and change monitoring across
// processes: real ysettings processes (and a small writer program) on a
// real key file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "background.h"
#include "fault_points.h"
#include "settings_env.h"

namespace {

using yexa_test::kFaultPoints;
using yexa_test::write_temporaries;

using settings_test::kSchemas;
using settings_test::SettingsEnv;
using yexa_test::Background;
using yexa_test::describe;
using yexa_test::file_exists;
using yexa_test::read_file;
using yexa_test::RunResult;

// Extends the tool fixture for tests that run ysettings alongside themselves: it gives the tool's
// path, for background runs and runs with altered options, and a way to learn that a monitor is
// really watching.
class ReliabilityTest : public settings_test::ToolFixture {
 protected:
  std::string ysettings() const { return yexa_test::tool_path("ysettings"); }

  // Sets the key again and again until the monitor shows it: the monitor
  // watches only once it has started.
  bool until_monitor_ready(Background& monitor, const std::string& key) {
    // Each try writes a different value, so every set is a real change and the awaited line cannot
    // come from an earlier try. The key is left at the last "ready-N", and the output may already
    // hold several such lines.
    for (int i = 0; i < 50; i++) {
      std::string value = "ready-" + std::to_string(i);
      if (!env.run({"set", "org.test.plain", key, value}).exited_ok()) return false;
      if (monitor.wait_for(key + ": '" + value + "'\n", 200)) return true;
    }
    return false;
  }
};

// Monitoring

TEST_F(ReliabilityTest, MonitorOneKey) {
  Background monitor(ysettings(), {"monitor", "org.test.plain", "name"}, env.environment());
  ASSERT_TRUE(until_monitor_ready(monitor, "name")) << monitor.output();
  // This write comes before the one to name on purpose. Once the line for name has shown, a
  // wrongly reported count would already stand before it, so its absence can be checked without a
  // further wait.
  ASSERT_TRUE(env.run({"set", "org.test.plain", "count", "3"}).exited_ok());
  ASSERT_TRUE(env.run({"set", "org.test.plain", "name", "final word"}).exited_ok());
  // A generous bound that only keeps a broken monitor from hanging the test.
  ASSERT_TRUE(monitor.wait_for("name: 'final word'\n", 5000)) << monitor.output();
  EXPECT_EQ(monitor.output().find("count"), std::string::npos) << monitor.output();
  ASSERT_TRUE(env.run({"reset", "org.test.plain", "name"}).exited_ok());
  // The expected text begins with the end of the previous line, so it matches only if the default
  // 'hello' is reported directly after 'final word', with nothing in between.
  EXPECT_TRUE(monitor.wait_for("'final word'\nname: 'hello'\n", 5000)) << monitor.output();
}

TEST_F(ReliabilityTest, MonitorWholeSchema) {
  Background monitor(ysettings(), {"monitor", "org.test.plain"}, env.environment());
  ASSERT_TRUE(until_monitor_ready(monitor, "name")) << monitor.output();
  // The child's path /org/test/plain/sub/ lies below /org/test/plain/, so a monitor that compared
  // only path prefixes would report this change. It is made first so that a wrong line would
  // precede the two awaited below.
  ASSERT_TRUE(env.run({"set", "org.test.child", "flag", "false"}).exited_ok());
  ASSERT_TRUE(env.run({"set", "org.test.plain", "count", "3"}).exited_ok());
  ASSERT_TRUE(env.run({"set", "org.test.plain", "style", "['italic']"}).exited_ok());
  ASSERT_TRUE(monitor.wait_for("count: 3\nstyle: ['italic']\n", 5000)) << monitor.output();
  // Another schema's key (even the child's) is not this schema's.
  EXPECT_EQ(monitor.output().find("flag"), std::string::npos) << monitor.output();
}

// Many writers at once

TEST_F(ReliabilityTest, EightWritersLoseNothing) {
  // The schema has no path, so each writer can use the same 200 keys at a path of its own. The
  // default -1 is a value no writer is expected to store, so a lost write shows up in the listing.
  std::string xml = "<schemalist><schema id='org.test.many'>";
  for (int i = 0; i < 200; i++)
    xml += "<key name='k" + std::to_string(i) + "' type='i'><default>-1</default></key>";
  xml += "</schema></schemalist>";
  env.add_schema_file("many.yschema.xml", xml);
  const std::string writer = std::string(YEXA_TEST_BUILDDIR) + "/tests/settings/settings-writer";
  std::vector<std::unique_ptr<Background>> writers;
  // All eight processes share one key file but write to separate paths, /w/0/ to /w/7/. The file
  // must end up with 8 * 200 = 1600 values; a writer that put back a stale copy of the file would
  // drop values of the others.
  for (int w = 0; w < 8; w++)
    writers.push_back(std::make_unique<Background>(
        writer, std::vector<std::string>{"org.test.many", "/w/" + std::to_string(w) + "/", "200"},
        env.environment()));
  // Waiting begins only after all writers have been started, so that they overlap. The -1 is ruled
  // out first because it is not a wait status the macros could decode.
  for (auto& w : writers) {
    int st = w->wait_status(false, 280000);
    ASSERT_TRUE(st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
  }
  for (int w = 0; w < 8; w++) {
    std::string expected;
    // Each key holds its own index, so the line for k7 is "org.test.many k7 7".
    for (int i = 0; i < 200; i++)
      expected += "org.test.many k" + std::to_string(i) + " " + std::to_string(i) + "\n";
    RunResult r = env.run({"list-recursively", "org.test.many:/w/" + std::to_string(w) + "/"});
    ASSERT_TRUE(r.exited_ok()) << describe(r);
    // Keys are listed in the schema's order (k0, k1, k10, ...): compare sorted.
    auto lines = [](const std::string& s) {
      std::vector<std::string> v;
      size_t p = 0;
      while (p < s.size()) {
        size_t e = s.find('\n', p);
        v.push_back(s.substr(p, e - p));
        p = e + 1;
      }
      // Both sides are sorted as text, so k10 comes before k2 in each and only the content
      // matters. Repeated lines are kept, so a key listed twice would fail the comparison.
      std::sort(v.begin(), v.end());
      return v;
    };
    EXPECT_EQ(lines(r.out), lines(expected)) << "writer " << w;
  }
}

// Crashes and damage

TEST_F(ReliabilityTest, WriterKilledAtEachStepLeavesOldFile) {
  if (!kFaultPoints) GTEST_SKIP() << "built without YEXA_FAULT_POINTS";
  // Stopped with the temporary file made but empty, and with it complete
  // but not yet renamed over the key file.
  struct Case {
    const char* point;
    bool temp_complete;
  } cases[] = {{"1", false}, {"3", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("fault point ") + c.point);
    // In the second round this also replaces the 'newer' left by the first, so both cases start
    // from the same stored name.
    ASSERT_TRUE(env.run({"set", "org.test.plain", "name", "old"}).exited_ok());
    const std::string before = read_file(env.keyfile());
    // The fault variable goes into this writer's own copy of the environment. The commands started
    // through env.run never see it and run normally.
    auto vars = env.environment();
    vars.push_back(std::string("YEXA_FAULT_POINT=") + c.point + ":stop:/keyfile");
    Background writer(ysettings(), {"set", "org.test.plain", "name", "new"}, vars);
    // Passing true makes the wait return for a stopped process too. The writer is then frozen at
    // the fault point, and its files can be examined without a race.
    int st = writer.wait_status(true, 30000);
    ASSERT_TRUE(st != -1 && WIFSTOPPED(st)) << "status " << st;
    std::vector<std::string> temps = write_temporaries(env.keyfile());
    // Exactly one temporary also proves that the previous round left none behind.
    ASSERT_EQ(temps.size(), 1u);
    const std::string temp = temps[0];
    // The two sides are compared as booleans: at point 1 the new value must be missing from the
    // temporary, at point 3 it must be there.
    EXPECT_EQ(read_file(temp).find("name='new'") != std::string::npos, c.temp_complete)
        << read_file(temp);
    // SIGKILL also ends a stopped process and cannot be caught, so the writer gets no chance to
    // tidy up after itself.
    kill(writer.pid(), SIGKILL);
    st = writer.wait_status(false, 30000);
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(read_file(env.keyfile()), before);
    expect_out({"get", "org.test.plain", "name"}, "'old'\n");
    // The dead writer's locks went with it; its temporary file goes with
    // the next write.
    ASSERT_TRUE(env.run({"set", "org.test.plain", "name", "newer"}).exited_ok());
    expect_out({"get", "org.test.plain", "name"}, "'newer'\n");
    EXPECT_EQ(write_temporaries(env.keyfile()), std::vector<std::string>{});
  }
}

// A store that refuses a write makes every writing command fail with the
// reason, and the key file stays as it was.
void expect_refused_writes(SettingsEnv& env, const std::string& keyfile,
                           const std::map<std::string, std::string>& vars,
                           const std::string& reason) {
  // The resets need a stored count to remove, which the callers provide. As each command is
  // refused, that count is still there for the next one.
  const std::vector<std::vector<std::string>> commands = {
      {"set", "org.test.plain", "name", "lost"},
      {"reset", "org.test.plain", "count"},
      {"reset-recursively", "org.test.plain"},
  };
  const std::string before = read_file(keyfile);
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    auto o = env.options(args);
    o.env["YSETTINGS_KEYFILE"] = keyfile;
    // These are applied last, so a caller's variable wins over one that options() has set.
    for (auto& [k, v] : vars) o.env[k] = v;
    RunResult r = yexa_test::run_program(yexa_test::tool_path("ysettings"), o);
    EXPECT_EQ(r.status, 1) << describe(r);
    // The tool's own last line names the reason (the facility's warning
    // comes before it).
    std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
    // The search for the last line starts two characters from the end, to step over the final
    // newline: in "a\nb\n" it finds the newline at index 1 and leaves "b\n". With a single line
    // nothing is found, and npos + 1 gives 0, the whole text.
    EXPECT_NE(last.find(reason), std::string::npos) << r.err;
    EXPECT_NE(last.find("Cannot write the settings file"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("The key is not writable"), std::string::npos) << r.err;
    // A refusal must leave the same bytes in the key file and no temporary beside it.
    EXPECT_EQ(read_file(keyfile), before);
    EXPECT_EQ(write_temporaries(keyfile), std::vector<std::string>{});
  }
}

TEST_F(ReliabilityTest, RefusedWritesFailWithTheReason) {
  if (!kFaultPoints) GTEST_SKIP() << "built without YEXA_FAULT_POINTS";
  ASSERT_TRUE(env.run({"set", "org.test.plain", "count", "3"}).exited_ok());
  ASSERT_TRUE(env.run({"set", "org.test.child", "flag", "false"}).exited_ok());
  // The reasons are the C library's messages for these error codes. They can be compared literally
  // because options() sets LC_ALL to C.
  struct Case {
    const char *fault, *reason;
  } cases[] = {
      {"2:ENOSPC", "No space left on device"},
      {"2:EDQUOT", "Disk quota exceeded"},
      {"4:EIO", "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    expect_refused_writes(env, env.keyfile(), {{"YEXA_FAULT_POINT", c.fault}}, c.reason);
  }
  // After three faults with three commands each, both stored values must still read back. They
  // differ from the defaults 5 and true, so a lost value would be noticed.
  expect_out({"get", "org.test.plain", "count"}, "3\n");
  expect_out({"get", "org.test.child", "flag"}, "false\n");
}

// A real full disk: a small tmpfs, filled up.
TEST_F(ReliabilityTest, FullDiskFailsWithTheReason) {
  const std::string mnt = env.dir.file("small");
  ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
  // Mounting is tried only as root, and a mount that fails for another reason skips the test as
  // well.
  if (geteuid() != 0 ||
      yexa_test::run_program("mount", {.args = {"-t", "tmpfs", "-o", "size=256k", "tmpfs", mnt}})
              .status != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  // The destructor unmounts on every way out of the test from here on, including a failed ASSERT,
  // while env and its directory still exist.
  struct Unmount {
    std::string dir;
    ~Unmount() { yexa_test::run_program("umount", {.args = {dir}}); }
  } unmount{mnt};
  // The settings directory does not exist yet on the new file system; the first set below has to
  // create it.
  const std::string keyfile = mnt + "/settings/keyfile";
  // A key outside what the commands reset, so that every one of them has
  // a file to write.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"set", "org.test.plain", "count", "3"},
        {"set", "org.test.derived", "count", "5"}}) {
    auto o = env.options(args);
    o.env["YSETTINGS_KEYFILE"] = keyfile;
    RunResult r = yexa_test::run_program(ysettings(), o);
    ASSERT_TRUE(r.exited_ok()) << describe(r);
  }
  const std::string before = read_file(keyfile);
  // Fill what is left.
  {
    std::string filler = mnt + "/filler";
    FILE* f = fopen(filler.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::string block(4096, 'x');
    // Flushing after every block makes a full disk show up here instead of staying hidden in the
    // stdio buffer. The size limit ends the loop after at most 256k / 4096 = 64 blocks. The filler
    // stays in place, so the space remains taken.
    while (fwrite(block.data(), 1, block.size(), f) == block.size() && fflush(f) == 0) {
    }
    fclose(f);
  }
  // No fault variable is passed, since the error comes from the kernel. This test therefore also
  // runs in builds without fault points.
  expect_refused_writes(env, keyfile, {}, "No space left on device");
}

TEST_F(ReliabilityTest, KeyFileThatIsNotARegularFile) {
  // Reads see defaults within a second; writes refuse to replace it.
  const std::string settings_dir = env.dir.path() + "/config/yexa-2.0/settings";
  ASSERT_EQ(yexa_test::run_program("mkdir", {.args = {"-p", settings_dir}}).status, 0);
  // Opening a FIFO for reading normally blocks until a writer appears. A tool that simply opened
  // the key file would hang, which the shorter timeout below turns into a failure.
  ASSERT_EQ(mkfifo(env.keyfile().c_str(), 0600), 0);
  auto o = env.options({"get", "org.test.plain", "name"});
  o.timeout_ms = 5000;
  RunResult r = yexa_test::run_program(ysettings(), o);
  EXPECT_TRUE(r.exited_ok()) << describe(r);
  EXPECT_EQ(r.out, "'hello'\n");
  EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
  o.args = {"set", "org.test.plain", "name", "x"};
  r = yexa_test::run_program(ysettings(), o);
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_NE(r.err.find("“" + env.keyfile() + "”: not a regular file\n"), std::string::npos)
      << r.err;
  // The FIFO must still be there: a write that renamed its temporary over the path would have left
  // a regular file.
  struct stat st;
  ASSERT_EQ(lstat(env.keyfile().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(ReliabilityTest, DatabaseThatIsNotARegularFile) {
  // In the search path it is skipped with a warning; given with
  // --schemadir it is reported. Either way at once.
  env.dir.write("special/placeholder", "");
  ASSERT_EQ(mkfifo(env.dir.file("special/yschemas.compiled").c_str(), 0600), 0);
  auto o = env.options({"list-schemas"});
  // The unusable directory comes first, so the tool meets it before the good one and has to carry
  // on past it.
  o.env["YSETTINGS_SCHEMA_DIR"] = env.dir.file("special") + ":" + env.schema_dir();
  o.timeout_ms = 5000;
  RunResult r = yexa_test::run_program(ysettings(), o);
  EXPECT_TRUE(r.exited_ok()) << describe(r);
  // Only schemas with a fixed path are listed; org.test.base and org.test.reloc have none and do
  // not appear.
  EXPECT_EQ(r.out, "org.test.child\norg.test.derived\norg.test.plain\n");
  EXPECT_NE(r.err.find(env.dir.file("special/yschemas.compiled")), std::string::npos) << r.err;

  r = env.run({"--schemadir", env.dir.file("special"), "list-schemas"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1) << describe(r);
  // rfind with position 0 can match only at the start, so this checks that the error output begins
  // with the message.
  EXPECT_EQ(r.err.rfind("Could not load schemas from " + env.dir.file("special") + ": ", 0), 0u)
      << r.err;
}

TEST_F(ReliabilityTest, DamagedKeyFileIsKeptAndDefaultsUsed) {
  // The group header lacks its closing bracket and the last line has no equals sign. The name line
  // looks valid by itself, so a lenient reader would return 'lost'.
  const std::string garbage = "[org/test/plain\nname='lost'\nthis is not a key file\n";
  env.dir.write("config/yexa-2.0/settings/keyfile", garbage);
  RunResult r = env.run({"get", "org.test.plain", "name"});
  EXPECT_TRUE(r.exited_ok()) << describe(r);
  EXPECT_EQ(r.out, "'hello'\n");
  EXPECT_NE(r.err.find("is damaged"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(env.keyfile()), garbage);  // reading changes nothing

  // The first write after the damage moves on to a usable key file, but must keep the old bytes
  // under a new name and say where they are.
  r = env.run({"set", "org.test.plain", "count", "3"});
  EXPECT_TRUE(r.exited_ok()) << describe(r);
  EXPECT_NE(r.err.find(env.keyfile() + ".damaged"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(env.keyfile() + ".damaged"), garbage);
  expect_out({"get", "org.test.plain", "count"}, "3\n");

  // A second damaged file does not replace the first one kept.
  env.dir.write("config/yexa-2.0/settings/keyfile", "[broken\n");
  ASSERT_TRUE(env.run({"set", "org.test.plain", "count", "4"}).exited_ok());
  EXPECT_EQ(read_file(env.keyfile() + ".damaged"), garbage);
  EXPECT_EQ(read_file(env.keyfile() + ".damaged.1"), "[broken\n");
}

TEST_F(ReliabilityTest, StoredValuesOfTheWrongKindGiveDefaults) {
  // The entries fail in different ways: wrong type (count, name, ratio), unknown enum nick
  // (color), value outside the choices (mode), and 30 against the inherited range 0 to 20. The
  // derived count falls back to the override 9, not to the base default 1. The style differs: bold
  // is a known flag, and the repeated value is read back as stored.
  env.dir.write("config/yexa-2.0/settings/keyfile",
                "[org/test/plain]\ncount='many'\nname=5\ncolor='purple'\nmode='medium'\n"
                "style=['bold', 'bold']\nratio=int32 4\n[org/test/derived]\ncount=30\n");
  struct Case {
    std::string schema, key, printed;
  } cases[] = {
      {"org.test.plain", "count", "5"},
      {"org.test.plain", "name", "'hello'"},
      {"org.test.plain", "color", "'red'"},
      {"org.test.plain", "mode", "'fast'"},
      {"org.test.plain", "style", "['bold', 'bold']"},
      {"org.test.plain", "ratio", "0.5"},
      {"org.test.derived", "count", "9"},  // outside the range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    RunResult r = env.run({"get", c.schema, c.key});
    EXPECT_TRUE(r.exited_ok()) << describe(r);
    EXPECT_EQ(r.out, c.printed + "\n");
  }
  // A stored alias reads as the value it stands for.
  env.dir.write("config/yexa-2.0/settings/keyfile", "[org/test/plain]\ncolor='crimson'\n");
  expect_out({"get", "org.test.plain", "color"}, "'red'\n");
}

TEST_F(ReliabilityTest, UnwritableConfigurationDirectory) {
  // A plain file in place of the directory makes creation fail even for root, whom permission bits
  // would not stop.
  env.dir.write("not-a-dir", "a file\n");
  auto o = env.options({"set", "org.test.plain", "name", "x"});
  o.env["XDG_CONFIG_HOME"] = env.dir.file("not-a-dir");
  RunResult r = yexa_test::run_program(ysettings(), o);
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_NE(r.err.find("Cannot create the settings directory"), std::string::npos) << r.err;
  // The reason, not the lockdown message.
  EXPECT_NE(r.err.find("Not a directory\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("The key is not writable"), std::string::npos) << r.err;
  // Reading needs no directory, so the same setup still gives the default and succeeds.
  o.args = {"get", "org.test.plain", "name"};
  r = yexa_test::run_program(ysettings(), o);
  EXPECT_TRUE(r.exited_ok()) << describe(r);
  EXPECT_EQ(r.out, "'hello'\n");
}

TEST_F(ReliabilityTest, DamagedDatabases) {
  const std::string good = read_file(env.schema_dir() + "/yschemas.compiled");
  std::vector<std::string> variants;
  // These seven lengths become variants 0 to 6: the first six are the ones that must be refused
  // below, the seventh lacks only its last byte.
  for (size_t len : {size_t(0), size_t(7), size_t(16), size_t(24), good.size() / 3, good.size() / 2,
                     good.size() - 1})
    variants.push_back(good.substr(0, len));
  // The fixed seed gives the same damage in every run, so the variant number in a failure is
  // enough to reproduce it.
  unsigned seed = 12345;
  for (int i = 0; i < 40; i++) {
    std::string bad = good;
    for (int j = 0; j < 4; j++) {
      // Unsigned arithmetic wraps, which the generator relies on. The top eight bits become the
      // new byte, and the bits from 8 upwards choose its position anywhere in the file.
      seed = seed * 1103515245 + 12345;
      bad[(seed >> 8) % bad.size()] = char(seed >> 24);
    }
    variants.push_back(bad);
  }
  for (size_t i = 0; i < variants.size(); i++) {
    SCOPED_TRACE("variant " + std::to_string(i));
    env.dir.write("bad/yschemas.compiled", variants[i]);
    // The commands read different parts of the database: all keys, an enum with an alias, a flags
    // type, and the child list.
    for (std::vector<std::string> args : {std::vector<std::string>{"list-recursively"},
                                          {"get", "org.test.plain", "color"},
                                          {"range", "org.test.plain", "style"},
                                          {"list-children", "org.test.plain"}}) {
      args.insert(args.begin(), {"--schemadir", env.dir.file("bad")});
      RunResult r = env.run(args);
      // Damaged bytes may change an answer or cause an error, so both 0 and 1 are accepted, but no
      // variant may end the tool by a signal.
      EXPECT_EQ(r.signal, 0) << describe(r);
      EXPECT_TRUE(r.status == 0 || r.status == 1) << describe(r);
      if (i < 6) {
        // Cut short before its tables: refused as a whole. (Cut by one
        // byte, only the last table is lost.)
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("Could not load schemas from " + env.dir.file("bad") + ": ", 0), 0u)
            << r.err;
      }
    }
  }
  // Through the search path a damaged database is skipped with a warning.
  env.dir.write("bad/yschemas.compiled", good.substr(0, 16));
  auto o = env.options({"list-schemas"});
  o.env["YSETTINGS_SCHEMA_DIR"] = env.dir.file("bad") + ":" + env.schema_dir();
  RunResult r = yexa_test::run_program(ysettings(), o);
  EXPECT_TRUE(r.exited_ok()) << describe(r);
  EXPECT_EQ(r.out, "org.test.child\norg.test.derived\norg.test.plain\n");
  EXPECT_NE(r.err.find("yschemas.compiled"), std::string::npos) << r.err;
}

}  // namespace
