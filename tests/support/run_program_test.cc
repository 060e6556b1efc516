/*
 * Drives run_program with small shell commands and standard tools, and checks the output, status,
 * signal and timeout it reports. The last test uses it to question a private message bus. The
 * tests need /bin/sh, /bin/cat and /bin/sleep, and dbus-send on PATH.
 */
#include <gtest/gtest.h>

#include "run_program.h"
#include "temp_dir.h"

using namespace yexa_test;

TEST(RunProgram, CollectsOutputStatusAndInput) {
  RunOptions o;
  o.args = {"-c", "cat; echo err >&2; exit 3"};
  o.stdin_text = "hello";
  RunResult r = run_program("/bin/sh", o);
  EXPECT_EQ(r.out, "hello");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.signal, 0);
}

TEST(RunProgram, ReportsTheSignalThatEndedTheChild) {
  RunResult r = run_program("/bin/sh", {.args = {"-c", "kill -SEGV $$"}});
  EXPECT_EQ(r.signal, SIGSEGV);
  EXPECT_EQ(r.status, -1);
}

TEST(RunProgram, EnvironmentAndWorkingDirectory) {
  TempDir dir;
  RunOptions o;
  // The ${HOME-unset} form prints "unset" only when HOME is absent. Had HOME merely been emptied,
  // the last line would be blank and the test would fail.
  o.args = {"-c", "pwd; echo \"$YX_A\"; echo \"${HOME-unset}\""};
  o.env = {{"YX_A", "one"}};
  o.unset_env = {"HOME"};
  o.cwd = dir.path();
  RunResult r = run_program("/bin/sh", o);
  EXPECT_EQ(r.out, dir.path() + "\none\nunset\n");
}

TEST(RunProgram, KillsAChildThatRunsTooLong) {
  RunResult r = run_program("/bin/sleep", {.args = {"10"}, .timeout_ms = 200});
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
}

TEST(RunProgram, LargeInputAndOutputDoNotDeadlock) {
  // 1 MiB is more than a pipe normally holds, so cat blocks unless its output is read while its
  // input is still being written.
  std::string big(1 << 20, 'x');
  RunResult r = run_program("/bin/cat", {.stdin_text = big});
  EXPECT_EQ(r.out.size(), big.size());
}

#include "private_bus.h"

TEST(PrivateBus, StartsADaemonThatAnswersOnItsAddress) {
  PrivateBus bus;
  ASSERT_NE(bus.address().find("unix:path="), std::string::npos);
  // dbus-send is only a witness here: the bus answers its own name.
  RunResult r = run_program(
      "dbus-send",
      {.args = {"--bus=" + bus.address(), "--print-reply", "--dest=org.freedesktop.DBus",
                "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"}});
  EXPECT_TRUE(r.exited_ok()) << describe(r);
}
