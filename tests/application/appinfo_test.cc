// The application information of libyio called directly: file arguments
// as URIs, the action-name check, and desktop entries found in temporary
// data folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <yio/ycxx-io.hpp>
#include <yio/yio.h>

#include "temp_dir.h"

using namespace yexa_test;

namespace {

// "(null)" for none, so that an expectation shows the difference.
std::string take(char* s) {
  // The null check comes first because a std::string cannot be built from a null pointer. The
  // marker starts with neither a slash nor a scheme, so it cannot pass for a real path or URI.
  return s ? y::take_string(s) : "(null)";
}

// A relative argument is resolved against the process's working folder, so a test that passes one
// has to be an InFolder test.
std::string uri_of(const std::string& arg) {
  y::FilePtr file(y_file_new_for_commandline_arg(arg.c_str()));
  return take(y_file_get_uri(file.get()));
}

std::string path_of(const std::string& arg) {
  y::FilePtr file(y_file_new_for_commandline_arg(arg.c_str()));
  return take(y_file_get_path(file.get()));
}

// Runs in a folder of its own so that relative names resolve predictably.
struct InFolder : ::testing::Test {
  TempDir dir;
  // The working folder belongs to the whole process, so the previous one is kept here for
  // TearDown. Without it, later tests in the same program would start in this test's folder.
  std::string old_cwd;
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_cwd = buf;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
  }
  // gtest calls this before it destroys the fixture, so the process leaves the folder while `dir`
  // still exists.
  void TearDown() override { ASSERT_EQ(chdir(old_cwd.c_str()), 0); }
};

}  // namespace

TEST_F(InFolder, CommandLineArgumentsAsUris) {
  // The folder's path goes in unescaped, so the expectations hold as long as it consists of
  // characters that the URI conversion leaves alone.
  const std::string here = "file://" + dir.path();
  // A path is normalised, then escaped byte by byte. In "./a/../b//c/." the dots vanish, "a/.."
  // cancels out and the double slash collapses, which leaves "b/c" below the folder. Surplus ".."
  // steps stop at the root.
  struct Case {
    std::string arg, uri;
  } cases[] = {
      {"a.txt", here + "/a.txt"},
      {"./a/../b//c/.", here + "/b/c"},
      {"../../../../../../../../../..", "file:///"},
      {"/", "file:///"},
      {"/x/./y/../z", "file:///x/z"},
      {"//twice//slashed", "file:///twice/slashed"},
      {"/sp ace/pct%/q?#h", "file:///sp%20ace/pct%25/q%3F%23h"},
      {"/keep-._~/AZaz09", "file:///keep-._~/AZaz09"},
      {"/sub;delims!$&'()*+,=:@", "file:///sub%3Bdelims%21%24%26%27%28%29%2A%2B%2C%3D%3A%40"},
      {"/caf\xc3\xa9/\xff", "file:///caf%C3%A9/%FF"},
      {"/tab\there\n", "file:///tab%09here%0A"},
      // Words with a scheme stay as they are.
      {"http://example.org/a b", "http://example.org/a b"},
      {"file:///x/../y", "file:///x/../y"},
      {"mailto:someone@example.org", "mailto:someone@example.org"},
      {"a+b-c.d:rest", "a+b-c.d:rest"},
      // Not a scheme: a path relative to the folder.
      {"1abc:x", here + "/1abc%3Ax"},
      {":x", here + "/%3Ax"},
      {"a_b:c", here + "/a_b%3Ac"},
      {"no-colon", here + "/no-colon"},
  };
  for (const Case& c : cases) EXPECT_EQ(uri_of(c.arg), c.uri) << c.arg;
}

TEST_F(InFolder, LocalPathsOfFiles) {
  // The "(null)" rows are URIs without a local path: one names a host, one ends in a cut-off
  // escape, one decodes to a NUL byte that a C string cannot hold, and one has another scheme.
  // "FILE:" shows that the scheme's case does not matter.
  struct Case {
    std::string arg, path;
  } cases[] = {
      {"rel/../x", dir.path() + "/x"},
      {"/a b", "/a b"},
      {"file:///a%20b/%C3%A9", "/a b/\xc3\xa9"},
      {"FILE:///up", "/up"},
      {"file://host/x", "(null)"},
      {"file:///bad%2", "(null)"},
      {"file:///nul%00byte", "(null)"},
      {"https://example.org/x", "(null)"},
  };
  for (const Case& c : cases) EXPECT_EQ(path_of(c.arg), c.path) << c.arg;
}

// A name needs at least one character, each an ASCII letter, a digit, '-' or '.'. Nothing more is
// asked of its form, so "-" and ".." pass.
TEST(ActionNames, Validity) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"quit", true}, {"zoom-in", true},   {"a.b.c", true},  {"-", true},    {"..", true},
      {"X9", true},   {"", false},         {"a b", false},   {"a_b", false}, {"a/b", false},
      {"a:b", false}, {"\xc3\xa9", false}, {"tab\t", false},
  };
  for (const Case& c : cases) EXPECT_EQ(bool(y_action_name_is_valid(c.name)), c.valid) << c.name;
}

TEST(DesktopEntries, SearchOrderAndLookup) {
  TempDir dir;
  dir.write("home/applications/demo.A.desktop", "[Desktop Entry]\nDBusActivatable=true\n");
  dir.write("one/applications/demo.A.desktop", "[Desktop Entry]\nName=shadowed\n");
  dir.write("one/applications/x/y/demo.Deep.desktop", "[Desktop Entry]\nActions=one;two\n");
  dir.write("one/applications/demo.Hidden.desktop", "[Desktop Entry]\nHidden=true\n");
  dir.write("two/applications/demo.Hidden.desktop", "[Desktop Entry]\nName=not seen\n");
  dir.write("two/applications/demo.B.desktop",
            "[Desktop Entry]\nDBusActivatable=false\nOther=true\n");
  // A line with an empty key spoils the whole file: the entry is missing from the listing and from
  // the lookup.
  dir.write("two/applications/demo.Bad.desktop", "[Desktop Entry]\n=no key\n");
  // Both variables have to be set before the library calls below, which find the data folders
  // through them.
  setenv("XDG_DATA_HOME", dir.file("home").c_str(), 1);
  setenv("XDG_DATA_DIRS", (dir.file("one") + ":" + dir.file("two")).c_str(), 1);

  y::AppInfoListPtr all(y_app_info_get_all());
  std::vector<std::string> ids, files;
  for (YAppInfo** p = all.get(); *p; p++) {
    ids.push_back(y_app_info_get_id(*p));
    files.push_back(y_desktop_app_info_get_filename(y_app_info_get_desktop(*p)));
  }
  // The order is that of the folders: home, one, two. Each id appears once, from the first folder
  // that has it, and demo.Hidden in "one" also hides its namesake in "two".
  EXPECT_EQ(
      ids, (std::vector<std::string>{"demo.A.desktop", "x-y-demo.Deep.desktop", "demo.B.desktop"}));
  EXPECT_EQ(files, (std::vector<std::string>{dir.file("home/applications/demo.A.desktop"),
                                             dir.file("one/applications/x/y/demo.Deep.desktop"),
                                             dir.file("two/applications/demo.B.desktop")}));

  // Rows that give two values leave the rest false or empty. The loop does not compare those,
  // because it moves on when nothing is found.
  struct Case {
    const char* id;
    bool found;
    bool activatable, other;
    std::vector<std::string> actions;
  } cases[] = {
      {"demo.A.desktop", true, true, false, {}},
      {"demo.B.desktop", true, false, true, {}},
      {"x-y-demo.Deep.desktop", true, false, false, {"one", "two"}},
      {"demo.Hidden.desktop", false},
      {"demo.Bad.desktop", false},
      {"x/y/demo.Deep.desktop", false},
      {"demo.A", false},
      {"", false},
  };
  for (const Case& c : cases) {
    YDesktopAppInfo* info = y_desktop_app_info_new(c.id);
    // The desktop record lives as long as its app record's reference.
    y::AppInfoPtr app(info ? y_desktop_app_info_get_app_info(info) : nullptr);
    ASSERT_EQ(info != nullptr, c.found) << c.id;
    if (!info) continue;
    EXPECT_STREQ(y_app_info_get_id(y_desktop_app_info_get_app_info(info)), c.id);
    // A key that the entry lacks reads as false, as for demo.Deep, which sets neither of the two.
    EXPECT_EQ(bool(y_desktop_app_info_get_boolean(info, "DBusActivatable")), c.activatable) << c.id;
    EXPECT_EQ(bool(y_desktop_app_info_get_boolean(info, "Other")), c.other) << c.id;
    EXPECT_EQ(y::take_strv(y_desktop_app_info_list_actions(info)), c.actions) << c.id;
  }
}
