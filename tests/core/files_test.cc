// Files, paths, directories and temporary files of the core library.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <yexa/ycxx.hpp>

#include "fault_points.h"
#include "temp_dir.h"

using yexa_test::TempDir;

namespace {

using yexa_test::kFaultPoints;

// Exercises whole-file reads and writes, path building, temporary files, directory calls, program
// lookup and environment access against the real file system. Tests that touch files do so in a
// TempDir and compare the library's answer with plain POSIX calls; this readdir listing is the
// independent view that reveals leftover temporaries and tells what list_with_ydir should return.
// Several tests change state of the whole process, such as environment variables or the current
// directory, so they must put it back: an EnvGuard has to be built before the first setenv,
// because it saves the value it finds then.
std::vector<std::string> list_with_readdir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  return names;
}

// Keeps the order in which y_dir_read_name hands out names, because
// ListingMatchesReaddirWithoutDotEntries compares it unsorted with the readdir listing. A
// directory that can't be opened gives an empty list, the same as an empty one.
std::vector<std::string> list_with_ydir(const std::string& dir) {
  std::vector<std::string> names;
  y::Error err;
  y::DirPtr d(y_dir_open(dir.c_str(), 0, err.out()));
  if (!d) return names;
  while (const char* n = y_dir_read_name(d.get())) names.push_back(n);
  return names;
}

// Restores an environment variable when the test ends.
class EnvGuard {
 public:
  // Copies the value, since the pointer from getenv may no longer be valid after the test calls
  // setenv.
  explicit EnvGuard(const char* name) : name_(name) {
    const char* v = getenv(name);
    had_ = v != nullptr;
    if (had_) old_ = v;
  }
  // Runs on every way out of the test body, including the early return of a failed ASSERT.
  ~EnvGuard() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  // Tells an unset variable from one set to the empty string; without it an unset variable would
  // come back as set but empty.
  bool had_;
};

}  // namespace

TEST(FileContents, ReadsBinaryDataWithTerminatorAndLength) {
  TempDir dir;
  // The length 5 keeps the NUL: a, NUL, b, newline, c. Built from the literal alone, the string
  // would end after "a".
  std::string data("a\0b\nc", 5);
  std::string path = dir.write("bin", data);
  char* contents = nullptr;
  ysize length = 0;
  y::Error err;
  ASSERT_TRUE(y_file_get_contents(path.c_str(), &contents, &length, err.out())) << err.message();
  // Takes over the buffer only once the read is known to have worked; contents stays usable for
  // the checks below.
  y::CharPtr owner(contents);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(std::string(contents, length), data);
  // Index 5 is one past the data, so the terminator is extra and not counted in length.
  EXPECT_EQ(contents[5], '\0');
}

TEST(FileContents, ReadErrorsNameTheFile) {
  TempDir dir;
  std::string missing = dir.file("missing");
  // Starts as a non-null dummy, so the null check below proves that the failing call itself
  // cleared the output.
  char* contents = reinterpret_cast<char*>(1);
  y::Error err;
  EXPECT_FALSE(y_file_get_contents(missing.c_str(), &contents, nullptr, err.out()));
  EXPECT_EQ(contents, nullptr);
  EXPECT_TRUE(err.matches(Y_FILE_ERROR, Y_FILE_ERROR_NOENT));
  EXPECT_EQ(std::string(err.message()),
            "Failed to open file “" + missing + "”: No such file or directory");

  // err still holds the missing-file error here; matching ISDIR shows that the second call's error
  // took its place. The null length pointer is allowed.
  EXPECT_FALSE(y_file_get_contents(dir.path().c_str(), &contents, nullptr, err.out()));
  EXPECT_TRUE(err.matches(Y_FILE_ERROR, Y_FILE_ERROR_ISDIR)) << err.message();
  EXPECT_NE(std::string(err.message()).find(dir.path()), std::string::npos);
}

TEST(FileContents, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::string path = dir.write("target", "old contents");
  y::Error err;
  // A length of -1 means up to the terminator, so three bytes are written.
  ASSERT_TRUE(y_file_set_contents(path.c_str(), "new", -1, err.out())) << err.message();
  EXPECT_EQ(yexa_test::read_file(path), "new");
  // Compares the whole listing with a single name, so a leftover temporary fails the test whatever
  // it is called.
  EXPECT_EQ(list_with_readdir(dir.path()), std::vector<std::string>{"target"});

  // Explicit length: embedded NULs are written.
  ASSERT_TRUE(y_file_set_contents(path.c_str(), "x\0y", 3, err.out()));
  EXPECT_EQ(yexa_test::read_file(path), std::string("x\0y", 3));
  // An empty write leaves an empty file.
  ASSERT_TRUE(y_file_set_contents(path.c_str(), "", 0, err.out()));
  EXPECT_EQ(yexa_test::read_file(path), "");
}

TEST(FileContents, FullFormAppliesMode) {
  TempDir dir;
  std::string path = dir.file("private");
  y::Error err;
  ASSERT_TRUE(
      y_file_set_contents_full(path.c_str(), "secret", -1,
                               static_cast<YFileSetContentsFlags>(Y_FILE_SET_CONTENTS_CONSISTENT |
                                                                  Y_FILE_SET_CONTENTS_DURABLE),
                               0600, err.out()))
      << err.message();
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask 0777 strips the file type bits, which st_mode holds next to the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(yexa_test::read_file(path), "secret");

  // Written in place (no CONSISTENT flag) the content is replaced as well.
  ASSERT_TRUE(y_file_set_contents_full(path.c_str(), "plain", -1, Y_FILE_SET_CONTENTS_NONE, 0644,
                                       err.out()));
  EXPECT_EQ(yexa_test::read_file(path), "plain");
}

TEST(FileContents, NonRegularFilesAreRefusedAtOnce) {
  TempDir dir;
  std::string fifo = dir.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO with no writer blocks an ordinary open; devices never end.
  struct Case {
    // An owning string, because the FIFO and directory paths are built at run time.
    std::string path;
    YFileError code;
  } cases[] = {
      {fifo, Y_FILE_ERROR_INVAL},           {"/dev/zero", Y_FILE_ERROR_INVAL},
      {"/dev/urandom", Y_FILE_ERROR_INVAL}, {"/dev/null", Y_FILE_ERROR_INVAL},
      {dir.path(), Y_FILE_ERROR_ISDIR},
  };
  // Should the read block after all, the test process ends instead of hanging.
  alarm(20);
  // Each entry must fail quickly, clear the output pointer, give its own error code and name the
  // path. The directory has a code of its own, ISDIR, while the FIFO and the devices share INVAL.
  for (const Case& c : cases) {
    // Passes over a device that is absent or unreadable where the test runs, instead of reporting
    // it as a failure.
    if (access(c.path.c_str(), R_OK) != 0) continue;
    SCOPED_TRACE(c.path);
    char* contents = reinterpret_cast<char*>(1);
    y::Error err;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(y_file_get_contents(c.path.c_str(), &contents, nullptr, err.out()));
    // Catches a read that does end but only after waiting or draining a device for a while; the
    // alarm covers only a complete hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(contents, nullptr);
    EXPECT_TRUE(err.matches(Y_FILE_ERROR, c.code)) << err.message();
    EXPECT_NE(std::string(err.message()).find("“" + c.path + "”"), std::string::npos)
        << err.message();
  }
  // Cancels the pending alarm. Left running, it would kill the process during some later test.
  alarm(0);
  // A symbolic link to a regular file reads as the file.
  std::string target = dir.write("real", "through the link");
  ASSERT_EQ(symlink(target.c_str(), dir.file("link").c_str()), 0);
  char* contents = nullptr;
  y::Error err;
  ASSERT_TRUE(y_file_get_contents(dir.file("link").c_str(), &contents, nullptr, err.out()))
      << err.message();
  y::CharPtr owner(contents);
  EXPECT_STREQ(contents, "through the link");
}

TEST(FileContents, FilesWithoutASizeAreReadWhole) {
  // /proc files report no size but have contents.
  char* contents = nullptr;
  // The size of this file can't be known beforehand, so the checks rely on its first field and on
  // the terminator sitting at the reported length.
  ysize length = 0;
  y::Error err;
  ASSERT_TRUE(y_file_get_contents("/proc/self/status", &contents, &length, err.out()))
      << err.message();
  y::CharPtr owner(contents);
  EXPECT_GT(length, 0u);
  // rfind with position 0 can match only at the very start, so it works as a prefix test: 0 on a
  // match, npos otherwise. Later tests use the same form.
  EXPECT_EQ(std::string(contents).rfind("Name:", 0), 0u) << contents;
  EXPECT_EQ(contents[length], '\0');
}

// Each step of the whole-file write failing, through the fault points of
// the test build: the old file stays, no temporary file remains, and the
// error names the file and the reason.
TEST(FileContents, EveryFailingStepKeepsOldFileAndRemovesTemporary) {
  if (!kFaultPoints) GTEST_SKIP() << "built without YEXA_FAULT_POINTS";
  struct Case {
    // Goes into YEXA_FAULT_POINT. The name after the colon is the errno whose text is expected in
    // reason, as 2:ENOSPC goes with "No space left on device".
    const char* fault;
    // EDQUOT and EXDEV both end up as the general FAILED, so for them only the reason text tells
    // what happened.
    YFileError code;
    const char* reason;
  } cases[] = {
      {"1:EIO", Y_FILE_ERROR_IO, "Input/output error"},
      {"2:ENOSPC", Y_FILE_ERROR_NOSPC, "No space left on device"},
      {"2:EDQUOT", Y_FILE_ERROR_FAILED, "Disk quota exceeded"},
      {"3:EIO", Y_FILE_ERROR_IO, "Input/output error"},
      {"4:EXDEV", Y_FILE_ERROR_FAILED, "Invalid cross-device link"},
      {"4:EACCES", Y_FILE_ERROR_ACCES, "Permission denied"},
  };
  // One guard outside the loop is enough: each round unsets the variable, and the value from
  // before the test returns at the end.
  EnvGuard guard("YEXA_FAULT_POINT");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // A new directory for each round, so that something left behind by one fault can't show up in
    // the listing of the next.
    TempDir dir;
    std::string path = dir.write("target", "old contents");
    setenv("YEXA_FAULT_POINT", c.fault, 1);
    y::Error err;
    bool ok = y_file_set_contents(path.c_str(), "new contents", -1, err.out());
    // Cleared straight after the call and before the expectations, so the fault can't reach the
    // file operations of the checks or the next round's set-up.
    unsetenv("YEXA_FAULT_POINT");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(err.matches(Y_FILE_ERROR, c.code)) << err.message();
    EXPECT_NE(std::string(err.message()).find("“" + path + "”"), std::string::npos)
        << err.message();
    EXPECT_NE(std::string(err.message()).find(c.reason), std::string::npos) << err.message();
    EXPECT_EQ(yexa_test::read_file(path), "old contents");
    EXPECT_EQ(list_with_readdir(dir.path()), std::vector<std::string>{"target"});
  }
  // A fault meant for another file leaves this write alone.
  TempDir dir;
  std::string path = dir.write("target", "old");
  setenv("YEXA_FAULT_POINT", "2:ENOSPC:other", 1);
  y::Error err;
  EXPECT_TRUE(y_file_set_contents(path.c_str(), "new", -1, err.out())) << err.message();
  EXPECT_EQ(yexa_test::read_file(path), "new");
}

TEST(FileContents, AbandonedTemporariesOfTheTargetAreRemoved) {
  TempDir dir;
  std::string path = dir.write("target", "old");
  // Left by writers that died before their rename: nobody holds them.
  dir.write(".target.Ab3dE9.tmp", "torn");
  // A temporary's name is a dot, the target's name, a dot, six letters or digits, and ".tmp". This
  // one and the one above fit and carry no lock, so the write below must delete both.
  dir.write(".target.zzzzzz.tmp", "torn");
  // Not temporaries of this target, or not temporaries at all.
  const std::vector<std::string> kept_names = {
      ".other.Ab3dE9.tmp", ".target.Ab3dE.tmp",  ".target.Ab3dE9",
      "target.Ab3dE9",     ".target.Ab-dE9.tmp", "target.backup",
  };
  // Each name misses the pattern somewhere: another target, five characters instead of six, no
  // ".tmp", no leading dot, or a hyphen among the six. A looser match would delete someone else's
  // file.
  for (const auto& n : kept_names) dir.write(n, "someone's");
  // One held by a live writer (its lock) stays as well.
  std::string live = dir.write(".target.L1veW7.tmp", "being written");
  // A read-only descriptor is enough for flock. The lock belongs to this open file, so a separate
  // open of the same path meets it even within one process; that lets the test play the other
  // writer.
  int live_fd = open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live_fd, 0);
  ASSERT_EQ(flock(live_fd, LOCK_EX), 0);

  y::Error err;
  ASSERT_TRUE(y_file_set_contents(path.c_str(), "new", -1, err.out())) << err.message();
  // Closing drops the lock, so it must come after the write; dropped earlier, the file would count
  // as abandoned and be removed.
  close(live_fd);
  EXPECT_EQ(yexa_test::read_file(path), "new");
  // The expected listing is the six kept names, the locked temporary and the target, eight in all;
  // the two "torn" files are missing from it.
  std::vector<std::string> want = kept_names;
  want.push_back(".target.L1veW7.tmp");
  want.push_back("target");
  std::vector<std::string> got = list_with_readdir(dir.path());
  // readdir promises no order, so both lists are sorted before they are compared.
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

TEST(FileContents, UnwritableDirectoryKeepsOldFile) {
  TempDir dir;
  std::string sub = dir.path() + "/ro";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  std::string path = dir.write("ro/target", "old");
  // Comes after the target has been written, because mode 0555 lets no ordinary user create
  // entries in the directory.
  ASSERT_EQ(chmod(sub.c_str(), 0555), 0);

  // Root writes anywhere: run the write as an unprivileged user then.
  auto attempt = [&]() -> int {
    // Reports its result as a small number, since it may run in a forked child: a gtest failure
    // recorded there would be lost to the parent, but an exit status gets through.
    y::Error err;
    if (y_file_set_contents(path.c_str(), "new", -1, err.out())) return 1;
    if (!err.matches(Y_FILE_ERROR, Y_FILE_ERROR_ACCES)) return 2;
    std::string msg = err.message();
    // The path in the message is that of the temporary, whose last part is random. The text is
    // therefore checked in two pieces, before and after that part.
    if (msg.rfind("Failed to create file “" + sub + "/.target.", 0) != 0) return 3;
    if (msg.find("”: Permission denied") == std::string::npos) return 4;
    return 0;
  };
  if (geteuid() != 0) {
    EXPECT_EQ(attempt(), 0);
  } else {
    // Lets other users pass through the temporary directory, so that the refusal comes from the
    // 0555 mode of "ro" and not from a parent the child can't enter.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The group has to change first: once setuid has given up root, setgid would no longer be
      // permitted.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
      // _exit ends the child on the spot. Returning would run the destructors and the remaining
      // tests a second time in the child.
      _exit(attempt());
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: succeeded, 2: wrong code, 3/4: wrong message, 10: no setuid";
  }
  // Reached by both branches; the parent looks at the files after the child has ended.
  EXPECT_EQ(yexa_test::read_file(path), "old");
  EXPECT_EQ(list_with_readdir(sub), std::vector<std::string>{"target"});
}

TEST(Paths, BuildPathJoinsWithOneSeparator) {
  struct Case {
    // Empty elements are skipped, and separators where two elements meet shrink to one. Those at
    // the front of the first element, at the end of the last and inside an element stay: "//a" and
    // "b//" give "//a/b//", and "a//b" with "c" gives "a//b/c".
    std::vector<const char*> elements;
    const char* want;
  } cases[] = {
      {{"/", "/org/app", "a.png"}, "/org/app/a.png"},
      {{"/", "org/app/", "/icons/b.png"}, "/org/app/icons/b.png"},
      {{"/", "c.txt"}, "/c.txt"},
      {{"/", "/", "/"}, "/"},
      {{"/"}, "/"},
      {{"a/", "b/"}, "a/b/"},
      {{"//a", "b//"}, "//a/b//"},
      {{"", "a", "", "b"}, "a/b"},
      {{"a", "///", "b"}, "a/b"},
      {{"a//b", "c"}, "a//b/c"},
      {{"a", "b", "///"}, "a/b///"},
      {{"///", "a"}, "///a"},
      {{"//", ""}, "//"},
      {{"", "", ""}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    std::vector<char*> v;
    for (const char* e : c.elements) v.push_back(const_cast<char*>(e));
    // The null pointer ends the array. For the case without elements it is the only entry, and the
    // result is an empty string, not null.
    v.push_back(nullptr);
    y::CharPtr got(y_build_pathv("/", v.data()));
    // c refers to the array element itself, so subtracting the array's start gives the case
    // number.
    EXPECT_STREQ(got.get(), c.want) << "case " << &c - cases;
    // The file name form must agree with the path form for separator "/" in each case.
    y::CharPtr got2(y_build_filenamev(v.data()));
    EXPECT_STREQ(got2.get(), c.want);
  }
  y::CharPtr variadic(y_build_path("/", "/", "org/app/", "/icons/b.png", nullptr));
  EXPECT_STREQ(variadic.get(), "/org/app/icons/b.png");
  y::CharPtr fname(y_build_filename("dir", "file.txt", nullptr));
  EXPECT_STREQ(fname.get(), "dir/file.txt");
  // A separator of several characters is matched as a whole: the "::" after a and the "::" before
  // b become one, while the outer ones stay.
  y::CharPtr multi(y_build_path("::", "::a::", "::b::", "c::", nullptr));
  EXPECT_STREQ(multi.get(), "::a::b::c::");
  // With an empty separator there is nothing to strip or insert, so the elements are simply put
  // together.
  y::CharPtr none(y_build_path("", "a", "b", nullptr));
  EXPECT_STREQ(none.get(), "ab");
}

TEST(Paths, BaseNameAndDirName) {
  // Trailing slashes don't count: "a/b/" gives "b" and "a". A run between the parts is dropped
  // from the directory, but a leading run stays, so "//a//b//" gives "//a". Without any name the
  // answers are "." for an empty path and "/" for one made of slashes.
  struct Case {
    const char* path;
    const char* base;
    const char* dir;
  } cases[] = {
      {"/usr/lib/libx.so", "libx.so", "/usr/lib"},
      {"file", "file", "."},
      {"", ".", "."},
      {"/", "/", "/"},
      {"///", "/", "/"},
      {"/a", "a", "/"},
      {"a/b/", "b", "a"},
      {"a//b", "b", "a"},
      {"//a//b//", "b", "//a"},
  };
  for (const auto& c : cases) {
    y::CharPtr base(y_path_get_basename(c.path));
    y::CharPtr dir(y_path_get_dirname(c.path));
    EXPECT_STREQ(base.get(), c.base) << c.path;
    EXPECT_STREQ(dir.get(), c.dir) << c.path;
  }
  EXPECT_TRUE(y_path_is_absolute("/x"));
  EXPECT_FALSE(y_path_is_absolute("x/y"));
  EXPECT_FALSE(y_path_is_absolute(""));
  // Resolved against the second argument: ".." takes "y" off "/x/y", then "." and the doubled
  // slash vanish, which leaves "/x/b/c/d".
  y::CharPtr canon(y_canonicalize_filename("../b/./c//d", "/x/y"));
  EXPECT_STREQ(canon.get(), "/x/b/c/d");
  y::CharPtr cwd(y_get_current_dir());
  char buf[4096];
  ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
  EXPECT_STREQ(cwd.get(), buf);
}

TEST(TempFiles, MkstempFillsTemplateInPlaceWithMode0600) {
  TempDir dir;
  // Two equal templates, so the second call has to come up with a different name. y_mkstemp writes
  // into the string's own buffer and doesn't change its length.
  std::string t1 = dir.path() + "/item-XXXXXX", t2 = t1;
  int fd1 = y_mkstemp(t1.data());
  int fd2 = y_mkstemp(t2.data());
  ASSERT_GE(fd1, 0);
  ASSERT_GE(fd2, 0);
  close(fd1);
  close(fd2);
  EXPECT_NE(t1, t2);
  const std::string prefix = dir.path() + "/item-";
  ASSERT_EQ(t1.rfind(prefix, 0), 0u);
  std::string filled = t1.substr(prefix.size());
  EXPECT_EQ(filled.size(), 6u);
  EXPECT_NE(filled, "XXXXXX");
  // Only letters and digits may take the place of the X's.
  for (char c : filled) EXPECT_TRUE(y_ascii_isalnum(c)) << t1;
  struct stat st;
  ASSERT_EQ(stat(t1.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto names = list_with_readdir(dir.path());
  EXPECT_EQ(names.size(), 2u);

  // Fewer than six X's are refused, and so are X's that don't end the name. y_file_open_tmp,
  // tested below, does accept a suffix after them.
  for (const char* bad : {"noXs", "fiveXXXXX", "XXXXXXmiddle"}) {
    std::string t = dir.path() + "/" + bad;
    // Cleared first, so that an EINVAL left over from the previous round can't pass for this one.
    errno = 0;
    EXPECT_EQ(y_mkstemp(t.data()), -1) << bad;
    EXPECT_EQ(errno, EINVAL);
  }
}

TEST(TempFiles, MkstempWithoutDirectoryUsesCurrentDirectory) {
  TempDir dir;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // Has more X's than the required six. The listing is compared with t as filled in, so the test
  // doesn't depend on how many get replaced.
  std::string t = "resource-XXXXXXXX";
  int fd = y_mkstemp(t.data());
  // Goes back before fd is checked; a failed ASSERT would otherwise leave the later tests in a
  // directory that belongs to this one.
  ASSERT_EQ(chdir(old), 0);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(list_with_readdir(dir.path()), std::vector<std::string>{t});
}

TEST(TempFiles, OpenTmpUsesTmpdirAndChecksTemplate) {
  TempDir dir;
  EnvGuard guard("TMPDIR");
  setenv("TMPDIR", dir.path().c_str(), 1);
  EXPECT_EQ(std::string(y_get_tmp_dir()), dir.path());

  char* name = nullptr;
  y::Error err;
  int fd = y_file_open_tmp("data-XXXXXX.txt", &name, err.out());
  ASSERT_GE(fd, 0) << err.message();
  close(fd);
  // Owns the first name, because the next call stores a new string in the same variable.
  y::CharPtr owner(name);
  std::string n = name;
  EXPECT_EQ(n.rfind(dir.path() + "/data-", 0), 0u) << n;
  EXPECT_TRUE(y_str_has_suffix(name, ".txt"));
  struct stat st;
  ASSERT_EQ(stat(name, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A null template selects a default name, so only the directory part can be checked.
  fd = y_file_open_tmp(nullptr, &name, err.out());
  ASSERT_GE(fd, 0) << err.message();
  close(fd);
  y::CharPtr owner2(name);
  EXPECT_EQ(std::string(name).rfind(dir.path() + "/", 0), 0u);

  // A template is a plain file name: a slash is refused and the output pointer cleared. The string
  // it pointed to is still owned by owner2.
  EXPECT_EQ(y_file_open_tmp("a/bXXXXXX", &name, err.out()), -1);
  EXPECT_EQ(name, nullptr);
  EXPECT_STREQ(err.message(), "Template “a/bXXXXXX” invalid, should not contain a “/”");
  // The name pointer may be null when the caller doesn't want the path.
  EXPECT_EQ(y_file_open_tmp("plain", nullptr, err.out()), -1);
  EXPECT_STREQ(err.message(), "Template “plain” doesn’t contain XXXXXX");

  y::CharPtr tmpdir(y_dir_make_tmp("work-XXXXXX", err.out()));
  ASSERT_TRUE(tmpdir) << err.message();
  ASSERT_EQ(stat(tmpdir.get(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // A directory gets 0700 where a file gets 0600, as its owner needs the execute bit to enter it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The variable is changed in mid-test and must take effect on the next call, so the directory
  // can't be remembered from the calls above.
  setenv("TMPDIR", (dir.path() + "/absent").c_str(), 1);
  EXPECT_EQ(y_file_open_tmp(nullptr, nullptr, err.out()), -1);
  EXPECT_TRUE(err.matches(Y_FILE_ERROR, Y_FILE_ERROR_NOENT));
  EXPECT_EQ(
      std::string(err.message()).rfind("Failed to create file “" + dir.path() + "/absent/", 0), 0u)
      << err.message();
}

TEST(Directories, ListingMatchesReaddirWithoutDotEntries) {
  TempDir dir;
  // ".hidden" shows that only "." and ".." are left out, not names with a leading dot in general.
  // With "sub" there are six entries.
  for (const char* n : {"b", "a", ".hidden", "c.so", "zz"}) dir.write(n, "x");
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  auto want = list_with_readdir(dir.path());
  auto got = list_with_ydir(dir.path());
  // Compared unsorted: both listings read the same unchanged directory, so the order should agree
  // too.
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.size(), 6u);
  EXPECT_EQ(std::count(got.begin(), got.end(), "."), 0);

  YDir* d = y_dir_open(dir.path().c_str(), 0, nullptr);
  ASSERT_NE(d, nullptr);
  int n = 0;
  while (y_dir_read_name(d)) ++n;
  // The loop has already met the end once; reading again must go on giving null until the rewind.
  EXPECT_EQ(y_dir_read_name(d), nullptr);
  y_dir_rewind(d);
  EXPECT_NE(y_dir_read_name(d), nullptr);
  y_dir_close(d);
  EXPECT_EQ(n, 6);
  // Closing a null directory must be harmless.
  y_dir_close(nullptr);

  std::string missing = dir.file("none");
  y::Error err;
  EXPECT_EQ(y_dir_open(missing.c_str(), 0, err.out()), nullptr);
  EXPECT_TRUE(err.matches(Y_FILE_ERROR, Y_FILE_ERROR_NOENT));
  EXPECT_EQ(std::string(err.message()),
            "Error opening directory “" + missing + "”: No such file or directory");
}

TEST(Directories, MkdirWithParentsAndRemoval) {
  TempDir dir;
  // The doubled and the trailing slash must not yield empty path parts; the result is checked
  // under the plain spelling "/a/b/c".
  std::string deep = dir.path() + "/a/b//c/";
  EXPECT_EQ(y_mkdir_with_parents(deep.c_str(), 0700), 0);
  EXPECT_TRUE(y_file_test((dir.path() + "/a/b/c").c_str(), Y_FILE_TEST_IS_DIR));
  EXPECT_EQ(y_mkdir_with_parents(deep.c_str(), 0700), 0);  // already there

  std::string file = dir.write("f", "x");
  errno = 0;
  // "f" is a regular file, so it can't serve as a parent directory.
  EXPECT_EQ(y_mkdir_with_parents((file + "/sub").c_str(), 0700), -1);
  EXPECT_EQ(errno, ENOTDIR);

  EXPECT_EQ(y_rename(file.c_str(), dir.file("g").c_str()), 0);
  EXPECT_FALSE(y_file_test(file.c_str(), Y_FILE_TEST_EXISTS));
  EXPECT_EQ(y_unlink(dir.file("g").c_str()), 0);
  errno = 0;
  EXPECT_EQ(y_unlink(dir.file("g").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  // y_remove also takes an empty directory; the files above went through y_unlink.
  EXPECT_EQ(y_remove((dir.path() + "/a/b/c").c_str()), 0);
  EXPECT_FALSE(y_file_test((dir.path() + "/a/b/c").c_str(), Y_FILE_TEST_EXISTS));
}

TEST(Files, FileTestKinds) {
  TempDir dir;
  std::string reg = dir.write("reg", "x");
  std::string exe = dir.write("exe", "#!/bin/sh\n");
  chmod(exe.c_str(), 0755);
  std::string link = dir.file("link");
  ASSERT_EQ(symlink(reg.c_str(), link.c_str()), 0);
  EXPECT_TRUE(y_file_test(reg.c_str(), Y_FILE_TEST_IS_REGULAR));
  EXPECT_FALSE(y_file_test(reg.c_str(), Y_FILE_TEST_IS_EXECUTABLE));
  EXPECT_TRUE(y_file_test(exe.c_str(), Y_FILE_TEST_IS_EXECUTABLE));
  // The directory's execute bit means search permission and must not make it count as a program.
  EXPECT_FALSE(y_file_test(dir.path().c_str(), Y_FILE_TEST_IS_EXECUTABLE));
  EXPECT_TRUE(y_file_test(link.c_str(), Y_FILE_TEST_IS_SYMLINK));
  // Only the symlink test looks at the link itself; the others follow it, so one path is both a
  // symlink and a regular file.
  EXPECT_TRUE(y_file_test(link.c_str(), Y_FILE_TEST_IS_REGULAR));
  EXPECT_FALSE(y_file_test(reg.c_str(), Y_FILE_TEST_IS_SYMLINK));
  EXPECT_TRUE(y_file_test(dir.path().c_str(), Y_FILE_TEST_IS_DIR));
  EXPECT_FALSE(y_file_test(dir.file("none").c_str(), Y_FILE_TEST_EXISTS));
  // Flags can be combined in one call. None of them holds for a missing path, and the result must
  // be exactly FALSE.
  EXPECT_TRUE(y_file_test(dir.file("none").c_str(),
                          static_cast<YFileTest>(Y_FILE_TEST_EXISTS | Y_FILE_TEST_IS_DIR)) ==
              FALSE);
}

TEST(Files, FindProgramInPath) {
  TempDir dir;
  std::string tool = dir.write("bin1/tool", "#!/bin/sh\n");
  chmod(tool.c_str(), 0755);
  std::string later = dir.write("bin2/tool", "#!/bin/sh\n");
  chmod(later.c_str(), 0755);
  dir.write("bin1/data", "not executable");
  EnvGuard guard("PATH");
  // The first entry doesn't exist and must be passed over. "tool" is in both bin1 and bin2, so
  // finding the bin1 copy proves that the order of PATH counts.
  setenv("PATH", (dir.path() + "/missing:" + dir.path() + "/bin1:" + dir.path() + "/bin2").c_str(),
         1);

  y::CharPtr found(y_find_program_in_path("tool"));
  ASSERT_TRUE(found);
  EXPECT_EQ(std::string(found.get()), tool);
  // The file is there but has no execute permission, so the search goes on and finds nothing.
  EXPECT_EQ(y_find_program_in_path("data"), nullptr);
  EXPECT_EQ(y_find_program_in_path("absent"), nullptr);
  EXPECT_EQ(y_find_program_in_path(""), nullptr);
  // A name with a slash is checked as it stands, not searched.
  y::CharPtr direct(y_find_program_in_path(later.c_str()));
  EXPECT_STREQ(direct.get(), later.c_str());
  EXPECT_EQ(y_find_program_in_path("bin1/tool"), nullptr);  // relative to the cwd, not PATH
}

TEST(Environment, XdgDirectoriesFollowTheEnvironment) {
  // All four variables are saved before the first change.
  EnvGuard g1("XDG_CONFIG_HOME"), g2("XDG_DATA_HOME"), g3("XDG_DATA_DIRS"), g4("HOME");
  setenv("HOME", "/home/someone", 1);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_DATA_DIRS");
  EXPECT_STREQ(y_get_home_dir(), "/home/someone");
  EXPECT_STREQ(y_get_user_config_dir(), "/home/someone/.config");
  EXPECT_STREQ(y_get_user_data_dir(), "/home/someone/.local/share");
  const char* const* dirs = y_get_system_data_dirs();
  ASSERT_NE(dirs, nullptr);
  // Without XDG_DATA_DIRS the list falls back to these two directories and ends with a null
  // pointer.
  EXPECT_STREQ(dirs[0], "/usr/local/share");
  EXPECT_STREQ(dirs[1], "/usr/share");
  EXPECT_EQ(dirs[2], nullptr);

  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  setenv("XDG_DATA_HOME", "/data", 1);
  // The empty entries, between the two colons and after the last one, are dropped, which leaves
  // two directories. These answers differ from those above, so the functions must read the
  // environment anew.
  setenv("XDG_DATA_DIRS", "/one::/two:", 1);
  EXPECT_STREQ(y_get_user_config_dir(), "/cfg");
  EXPECT_STREQ(y_get_user_data_dir(), "/data");
  dirs = y_get_system_data_dirs();
  EXPECT_STREQ(dirs[0], "/one");
  EXPECT_STREQ(dirs[1], "/two");
  EXPECT_EQ(dirs[2], nullptr);
}

TEST(Environment, SetGetAndVectors) {
  EnvGuard g("YEXA_TEST_VARIABLE");
  EXPECT_TRUE(y_setenv("YEXA_TEST_VARIABLE", "one", TRUE));
  // FALSE means don't overwrite. Keeping the old value still counts as success, so the call
  // returns TRUE while the variable stays "one".
  EXPECT_TRUE(y_setenv("YEXA_TEST_VARIABLE", "two", FALSE));
  EXPECT_STREQ(y_getenv("YEXA_TEST_VARIABLE"), "one");
  y_unsetenv("YEXA_TEST_VARIABLE");
  EXPECT_EQ(y_getenv("YEXA_TEST_VARIABLE"), nullptr);

  // "AB" begins with "A", so a lookup or removal that compared only the first letters would hit
  // the wrong entry.
  char* base[] = {const_cast<char*>("A=1"), const_cast<char*>("AB=2"), nullptr};
  EXPECT_STREQ(y_environ_getenv(base, "A"), "1");
  EXPECT_EQ(y_environ_getenv(base, "B"), nullptr);
  // Each result gets an owner of its own while the input keeps its own, so these calls must not
  // free or take over the vector they are given. base is a local array of literals and could not
  // be freed at all.
  y::StrvPtr set(y_environ_setenv(base, "B", "3", TRUE));
  EXPECT_STREQ(y_environ_getenv(set.get(), "B"), "3");
  y::StrvPtr kept(y_environ_setenv(set.get(), "A", "9", FALSE));
  EXPECT_STREQ(y_environ_getenv(kept.get(), "A"), "1");
  y::StrvPtr unset(y_environ_unsetenv(kept.get(), "A"));
  EXPECT_EQ(y_environ_getenv(unset.get(), "A"), nullptr);
  EXPECT_STREQ(y_environ_getenv(unset.get(), "AB"), "2");
}
