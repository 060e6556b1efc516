// yio-querymodules over module directories filled with the modules built
// for the tests.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "run_program.h"
#include "temp_dir.h"

using yexa_test::RunOptions;
using yexa_test::RunResult;
namespace fs = std::filesystem;

namespace {

RunResult querymodules(std::vector<std::string> args) {
  RunOptions opts;
  opts.args = std::move(args);
  return yexa_test::run_program(yexa_test::tool_path("yio-querymodules"), opts);
}

void install(const std::string& from, const std::string& dir, const std::string& name) {
  fs::copy_file(from, dir + "/" + name, fs::copy_options::overwrite_existing);
}

// The entry names of a directory in the order that the system lists them.
std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  return names;
}

const std::string kThree = "ext-alpha,ext-beta,ext-gamma";

}  // namespace

TEST(QueryModules, Usage) {
  RunResult r = querymodules({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Usage: yio-querymodules <directory1> [<directory2> ...]\n"
            "Will update yiomodule.cache in the listed directories\n");
  EXPECT_EQ(r.err, "");
}

TEST(QueryModules, CacheLinesFollowTheDirectoryListing) {
  yexa_test::TempDir dir;
  // What each file answers, when it is a module that answers.
  std::map<std::string, std::string> answers = {{"libthree.so", kThree},
                                                {"libanother.so", kThree},
                                                {"libzz.so", kThree},
                                                {"lib.so", ""},
                                                {"libempty.so", ""}};
  for (const auto& [name, answer] : answers)
    install(answer.empty() ? MOD_EMPTY : MOD_THREE, dir.path(), name);
  install(MOD_NULL, dir.path(), "libnull.so");
  install(MOD_PLAIN, dir.path(), "libplain.so");  // no query entry point
  install(MOD_LAZY, dir.path(), "liblazy.so");    // loads lazily, no entry point
  dir.write("libbroken.so", "not a shared object");
  // Names that are not module names, though these are answering modules.
  for (const char* name : {"libx.so.1", "x.so", "libx.la", "lib.sox", "libthree.so.bak"})
    install(MOD_THREE, dir.path(), name);

  std::string want;
  for (const std::string& name : listing(dir.path())) {
    auto it = answers.find(name);
    if (it != answers.end()) want += name + ": " + it->second + "\n";
  }

  RunResult r = querymodules({dir.path()});
  EXPECT_EQ(r.status, 0) << yexa_test::describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "") << "modules that fail or do not answer are skipped silently";
  EXPECT_EQ(yexa_test::read_file(dir.file("yiomodule.cache")), want);
  EXPECT_NE(want.find("lib.so: \n"), std::string::npos);
  EXPECT_NE(want.find("libthree.so: " + kThree + "\n"), std::string::npos);

  // Written whole: nothing but the cache was added to the directory.
  size_t before = answers.size() + 9;
  EXPECT_EQ(listing(dir.path()).size(), before + 1);

  // A second run replaces the file with the same content.
  r = querymodules({dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(yexa_test::read_file(dir.file("yiomodule.cache")), want);
}

TEST(QueryModules, ACacheWithoutAnswersIsRemoved) {
  yexa_test::TempDir dir;
  install(MOD_PLAIN, dir.path(), "libplain.so");
  install(MOD_NULL, dir.path(), "libnull.so");
  install(MOD_THREE, dir.path(), "libthree.so.1");
  dir.write("yiomodule.cache", "libold.so: stale\n");
  RunResult r = querymodules({dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(yexa_test::file_exists(dir.file("yiomodule.cache")));

  // Nothing to remove: still no message.
  r = querymodules({dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(yexa_test::file_exists(dir.file("yiomodule.cache")));
}

TEST(QueryModules, SeveralDirectoriesAndAMissingOne) {
  yexa_test::TempDir a, b;
  install(MOD_THREE, a.path(), "libone.so");
  install(MOD_EMPTY, b.path(), "libtwo.so");
  std::string missing = a.file("no-such-dir");
  RunResult r = querymodules({a.path(), missing, b.path()});
  EXPECT_EQ(r.status, 0) << yexa_test::describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Unable to open directory " + missing +
                       ": Error opening directory \xe2\x80\x9c" + missing +
                       "\xe2\x80\x9d: No such file or directory\n");
  EXPECT_EQ(yexa_test::read_file(a.file("yiomodule.cache")), "libone.so: " + kThree + "\n");
  EXPECT_EQ(yexa_test::read_file(b.file("yiomodule.cache")), "libtwo.so: \n");
}

TEST(QueryModules, CacheThatCannotBeWrittenOrRemoved) {
  // A directory in the cache's place can neither be replaced nor unlinked.
  yexa_test::TempDir answering, silent;
  install(MOD_THREE, answering.path(), "libone.so");
  answering.write("yiomodule.cache/keep", "x");
  silent.write("yiomodule.cache/keep", "x");
  std::string cache_a = answering.file("yiomodule.cache");
  std::string cache_s = silent.file("yiomodule.cache");

  RunResult r = querymodules({answering.path(), silent.path()});
  EXPECT_EQ(r.status, 0) << yexa_test::describe(r);
  EXPECT_EQ(r.err.rfind("Unable to create " + cache_a + ": ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\nUnable to unlink " + cache_s + ": Is a directory\n"), std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_directory(cache_a));
  EXPECT_TRUE(fs::is_directory(cache_s));
}

TEST(QueryModules, EntriesThatAreNotRegularFilesAreSkipped) {
  yexa_test::TempDir dir;
  install(MOD_THREE, dir.path(), "libone.so");
  // Loading any of these would block (the FIFO) or fail; all are skipped
  // without a message. A link to a module is a module.
  ASSERT_EQ(mkfifo(dir.file("libfifo.so").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.file("libdir.so").c_str(), 0700), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.file("libzero.so").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("libfifo.so").c_str(), dir.file("libtofifo.so").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("libone.so").c_str(), dir.file("liblink.so").c_str()), 0);

  std::string want;
  for (const std::string& name : listing(dir.path()))
    if (name == "libone.so" || name == "liblink.so") want += name + ": " + kThree + "\n";
  RunOptions opts;
  opts.args = {dir.path()};
  opts.timeout_ms = 5000;
  RunResult r = yexa_test::run_program(yexa_test::tool_path("yio-querymodules"), opts);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << yexa_test::describe(r);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(yexa_test::read_file(dir.file("yiomodule.cache")), want);
}
