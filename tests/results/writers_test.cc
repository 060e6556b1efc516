// Every tool's result file under a writer killed at each step of the
// whole-file write, under refused writes, and with inputs that are not
// regular files. The writers are stopped at the fault points of the test
// build (YEXA_FAULT_POINT), so each case hits exactly the moment it names.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "background.h"
#include "run_program.h"
#include "fault_points.h"
#include "temp_dir.h"

using yexa_test::describe;
using yexa_test::read_file;
using yexa_test::RunOptions;
using yexa_test::RunResult;

namespace {

using yexa_test::kFaultPoints;
using yexa_test::write_temporaries;

// One tool run that writes one result file.
struct Writer {
  std::string name;
  std::string tool;
  std::vector<std::string> args;
  std::string target;
  std::map<std::string, std::string> env;
  int failure_status;  // the exit status when its write fails
  bool names_reason;   // whether its message carries the system's reason
};

// Tells a replaced file from a rewritten one: a rename brings a new inode number, writing in place
// keeps the old. Gives 0 when the file cannot be examined.
ino_t inode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string base_of(const std::string& path) {
  // Gives app.c for /t/res/app.c. Without a slash, npos + 1 wraps to 0 and the whole name is
  // returned.
  return path.substr(path.rfind('/') + 1);
}

// Builds the input for six writers, one table entry each, so the tests can put each tool through
// the same steps. run() lets a writer finish, environment() prepares one that is to be stopped in
// the background.
class Writers : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string root = dir.path();
    dir.write("schemas/a.yschema.xml",
              "<schemalist><schema id='org.t' path='/org/t/'>"
              "<key name='name' type='s'><default>'x'</default></key></schema></schemalist>");
    dir.write("res/a.txt", "resource text\n");
    dir.write("res/app.yresource.xml",
              "<yresources><yresource prefix='/x'><file>a.txt</file></yresource></yresources>\n");
    std::filesystem::create_directories(root + "/mods");
    std::filesystem::copy_file(MOD_THREE, root + "/mods/libthree.so");
    // ysettings gets a schema directory of its own, compiled right here, so that the schema
    // compiler's runs in schemas/ do not touch what the key file writer depends on.
    dir.write("settings-schemas/a.yschema.xml",
              "<schemalist><schema id='org.t' path='/org/t/'>"
              "<key name='name' type='s'><default>'x'</default></key></schema></schemalist>");
    RunResult r = yexa_test::run_program(tool("yexa-compile-schemas"),
                                         {.args = {root + "/settings-schemas"}});
    ASSERT_EQ(r.status, 0) << describe(r);

    const std::string desc = root + "/res/app.yresource.xml";
    const std::vector<std::string> res = {"--sourcedir", root + "/res"};
    auto with = [&](std::vector<std::string> a, std::vector<std::string> b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
    };
    const std::map<std::string, std::string> settings_env = {
        {"YSETTINGS_SCHEMA_DIR", root + "/settings-schemas"},
        {"YSETTINGS_KEYFILE", root + "/config/keyfile"},
        {"YSETTINGS_LOCKS_DIR", root + "/locks"},
        {"LC_ALL", "C"},
    };
    // The last two values differ by tool: a failed cache write leaves yio-querymodules with status
    // 0, and the two writers of C files must name the target but are not expected to give the
    // system's reason.
    writers = {
        {"schema compiler",
         "yexa-compile-schemas",
         {root + "/schemas"},
         root + "/schemas/yschemas.compiled",
         {},
         1,
         true},
        {"bundle",
         "yexa-compile-resources",
         with(res, {"--target", root + "/res/app.yresource", desc}),
         root + "/res/app.yresource",
         {},
         1,
         true},
        {"generated source",
         "yexa-compile-resources",
         with(res, {"--generate-source", "--target", root + "/res/app.c", desc}),
         root + "/res/app.c",
         {},
         1,
         false},
        {"generated header",
         "yexa-compile-resources",
         with(res, {"--generate-header", "--target", root + "/res/app.h", desc}),
         root + "/res/app.h",
         {},
         1,
         false},
        {"module cache",
         "yio-querymodules",
         {root + "/mods"},
         root + "/mods/yiomodule.cache",
         {},
         0,
         true},
        {"key file",
         "ysettings",
         {"set", "org.t", "name", "new"},
         root + "/config/keyfile",
         settings_env,
         1,
         true},
    };
  }

  static std::string tool(const std::string& name) { return yexa_test::tool_path(name); }

  RunResult run(const Writer& w, const std::map<std::string, std::string>& extra = {}) const {
    RunOptions o;
    o.args = w.args;
    o.env = w.env;
    for (const auto& [k, v] : extra) o.env[k] = v;
    o.timeout_ms = 20000;
    return yexa_test::run_program(tool(w.tool), o);
  }

  // Background takes a ready environment list instead of RunOptions, so the writer's variables and
  // the fault setting are merged here.
  std::vector<std::string> environment(const Writer& w, const std::string& fault) const {
    RunOptions o;
    o.env = w.env;
    o.env["YEXA_FAULT_POINT"] = fault;
    return yexa_test::child_environment(o);
  }

  yexa_test::TempDir dir;
  std::vector<Writer> writers;
};

TEST_F(Writers, KilledAtEachStepLeavesTheOldFileAndTheNextRunCleansUp) {
  if (!kFaultPoints) GTEST_SKIP() << "built without YEXA_FAULT_POINTS";
  // Point 1: the temporary file is made, nothing written. Point 3: it is
  // complete and synced, the rename is next.
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    // This complete run makes the old file and the expected content. Later runs have the same
    // input, so they must give the same bytes.
    RunResult r = run(w);
    ASSERT_EQ(r.status, 0) << describe(r);
    const std::string result = read_file(w.target);
    ASSERT_FALSE(result.empty());
    for (const char* point : {"1", "3"}) {
      SCOPED_TRACE(std::string("stopped at point ") + point);
      // Read anew for each point, because the clean run at the end of the previous round has
      // replaced the file.
      const ino_t old_inode = inode_of(w.target);
      // For the bundle at point 3 this gives 3:stop:/app.yresource: the point, what to do there,
      // and the end of the path concerned.
      const std::string fault = std::string(point) + ":stop:/" + base_of(w.target);
      yexa_test::Background writer(tool(w.tool), w.args, environment(w, fault));
      int st = writer.wait_status(true, 20000);
      ASSERT_TRUE(st != -1 && WIFSTOPPED(st)) << "status " << st << "\n" << writer.output();
      std::vector<std::string> temps = write_temporaries(w.target);
      ASSERT_EQ(temps.size(), 1u);
      // Stopped at point 1 the file must be empty; at point 3 it must already hold the full
      // result, as the rename adds nothing more.
      EXPECT_EQ(read_file(temps[0]), point[0] == '1' ? "" : result);
      // SIGKILL also ends a stopped process and cannot be caught, so the writer has no chance to
      // remove its temporary file.
      kill(writer.pid(), SIGKILL);
      st = writer.wait_status(false, 20000);
      ASSERT_TRUE(WIFSIGNALED(st)) << "status " << st;
      // The old file, untouched; the dead writer's file is still there.
      EXPECT_EQ(inode_of(w.target), old_inode);
      EXPECT_EQ(read_file(w.target), result);
      EXPECT_EQ(write_temporaries(w.target), temps);
      // The next run replaces the file and removes what the dead one left.
      r = run(w);
      ASSERT_EQ(r.status, 0) << describe(r);
      // The old inode is still in use while the new file is made, so the numbers must differ if
      // the file was really replaced.
      EXPECT_NE(inode_of(w.target), old_inode);
      EXPECT_EQ(read_file(w.target), result);
      EXPECT_EQ(write_temporaries(w.target), std::vector<std::string>{});
    }
  }
}

TEST_F(Writers, RefusedWritesKeepTheOldFileAndSaySo) {
  if (!kFaultPoints) GTEST_SKIP() << "built without YEXA_FAULT_POINTS";
  // setting holds the fault point and the error to produce there, reason the system's text for
  // that error.
  struct Fault {
    const char* setting;
    const char* reason;
  } faults[] = {
      {"1:EIO", "Input/output error"},
      {"2:ENOSPC", "No space left on device"},
      {"3:EDQUOT", "Disk quota exceeded"},
      {"4:EROFS", "Read-only file system"},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    RunResult r = run(w);
    ASSERT_EQ(r.status, 0) << describe(r);
    const std::string result = read_file(w.target);
    const ino_t inode = inode_of(w.target);
    for (const Fault& f : faults) {
      SCOPED_TRACE(f.setting);
      // For the generated source and the second fault this becomes 2:ENOSPC:/app.c, naming the
      // result file as the one concerned.
      r = run(w, {{"YEXA_FAULT_POINT", std::string(f.setting) + ":/" + base_of(w.target)}});
      EXPECT_EQ(r.status, w.failure_status) << describe(r);
      EXPECT_FALSE(r.err.empty());
      if (w.names_reason) {
        EXPECT_NE(r.err.find(f.reason), std::string::npos) << r.err;
      }
      EXPECT_NE(r.err.find(w.target), std::string::npos) << r.err;
      EXPECT_EQ(inode_of(w.target), inode);
      EXPECT_EQ(read_file(w.target), result);
      // A writer that lives through the error removes its own temporary file, unlike the killed
      // one above.
      EXPECT_EQ(write_temporaries(w.target), std::vector<std::string>{});
    }
  }
}

// Inputs that are FIFOs or devices: refused at once with a message naming
// them, never read until memory runs out.
TEST_F(Writers, InputsThatAreNotRegularFiles) {
  const std::string root = dir.path();
  // Nothing opens the other end, so a plain blocking open of the FIFO for reading would wait until
  // the timeout.
  ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::string tool;
    std::vector<std::string> args;
    std::string input;  // the file the message must name
    int status;
  };
  std::vector<Case> cases;
  for (const char* special : {"/fifo", "/dev/zero"}) {
    // The second character tells them apart: f means the FIFO, which lies under root, while
    // /dev/zero is used as it is.
    const std::string path = special[1] == 'f' ? root + special : std::string(special);
    // Gives fifo or dev/zero; the slash in the second makes nested directories, which
    // create_directories() handles.
    const std::string tag = special + 1;
    // A schema file (the run goes on without it), a resource description,
    // a file named in a description.
    std::string sdir = root + "/schemas-" + tag;
    std::filesystem::create_directories(sdir);
    // A good schema next to the special file, so the run has something left to compile and can end
    // with 0, even with --strict.
    dir.write("schemas-" + tag + "/b.yschema.xml", "<schemalist><schema id='org.b'/></schemalist>");
    std::filesystem::create_symlink(path, sdir + "/a.yschema.xml");
    cases.push_back({"schema file " + tag,
                     "yexa-compile-schemas",
                     {"--strict", sdir},
                     sdir + "/a.yschema.xml",
                     0});
    cases.push_back({"description " + tag,
                     "yexa-compile-resources",
                     {"--target", root + "/out.yresource", path},
                     path,
                     1});
    std::string rdir = root + "/res-" + tag;
    std::filesystem::create_directories(rdir);
    std::filesystem::create_symlink(path, rdir + "/special");
    dir.write("res-" + tag + "/app.yresource.xml",
              "<yresources><yresource prefix='/x'><file>special</file></yresource></yresources>\n");
    // The message must name the link as found through --sourcedir, not the file it points to.
    cases.push_back(
        {"resource file " + tag,
         "yexa-compile-resources",
         {"--sourcedir", rdir, "--target", rdir + "/app.yresource", rdir + "/app.yresource.xml"},
         rdir + "/special",
         1});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions o;
    o.args = c.args;
    o.timeout_ms = 10000;
    // The refusal must come within one second; the timeout of ten ends a run that hangs.
    auto start = std::chrono::steady_clock::now();
    RunResult r = yexa_test::run_program(tool(c.tool), o);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << describe(r);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0) << describe(r);
    EXPECT_NE(r.err.find(c.input), std::string::npos) << describe(r);
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << describe(r);
    EXPECT_EQ(r.status, c.status) << describe(r);
  }
}

}  // namespace
