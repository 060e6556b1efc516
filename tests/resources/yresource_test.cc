// yresource: listing, details, extraction, help and exit statuses.
#include <gtest/gtest.h>

#include "bundle_reader.h"

using restest::Project;
using yexa_test::describe;
using yexa_test::read_file;

namespace {

// Printed by help as it stands; after a usage error the tool writes it to stderr with one more
// newline.
const char kUsage[] =
    "Usage:\n  yresource [--section SECTION] COMMAND [ARGS...]\n\nCommands:\n"
    "  help                      Show this information\n"
    "  sections                  List resource sections\n"
    "  list                      List resources\n"
    "  details                   List resources with details\n"
    "  extract                   Extract a resource\n\n"
    "Use 'yresource help COMMAND' to get detailed help.\n\n";

const char kListHelp[] =
    "Usage:\n  yresource [--section SECTION] list FILE [PATH]\n\nList resources\n"
    "If SECTION is given, only list resources in this section\n"
    "If PATH is given, only list matching resources\n\n"
    "Arguments:\n"
    "  SECTION   An (optional) elf section name\n"
    "  FILE      An elf file (a binary or a shared library)\n"
    "            or a compiled resource file\n"
    "  PATH      An (optional) resource path (may be partial)\n\n";

// A bundle compiled from three prefixes in one description. /org/app and /org/apple share their
// first letters, which lets the tests tell a textual prefix match from one by path component; the
// alias stores the content of a as /org/b.
class Inspect : public ::testing::Test {
 protected:
  void SetUp() override {
    p_.write("a", "12345");
    p_.write("big", std::string(123456, 'x'));
    // The explicit length matters: the content starts with a zero byte, so a plain C string would
    // end before its first character.
    p_.write("bin", std::string("\0\1\2\n", 4));
    p_.describe(
        "<yresource prefix=\"/org/app\"><file>a</file><file "
        "compressed=\"true\">big</file></yresource>"
        "<yresource prefix=\"/org/apple\"><file>bin</file></yresource>"
        "<yresource prefix=\"/org\"><file alias=\"b\">a</file></yresource>");
    yexa_test::RunOptions o;
    o.unset_env = {"XMLLINT"};
    // A fatal failure in SetUp() keeps the test body from running, so no test works on a missing
    // bundle.
    ASSERT_EQ(p_.compile({"--target", "app.yresource", "app.yresource.xml"}, o).status, 0);
  }
  Project p_;
};

}  // namespace

TEST_F(Inspect, ListAndPrefixes) {
  // PATH is matched as text: /org/ap also lists /org/apple/bin, while /org/app/ does not. An entry
  // shorter than the path is listed too when the path continues it, as /org/b for /org/b/more.
  // --section changes nothing here, and details shows the size in six columns, then c for the
  // compressed file and u for the others.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"list", "app.yresource"}, "/org/app/a\n/org/app/big\n/org/apple/bin\n/org/b\n"},
      {{"list", "app.yresource", "/org/app/"}, "/org/app/a\n/org/app/big\n"},
      {{"list", "app.yresource", "/org/ap"}, "/org/app/a\n/org/app/big\n/org/apple/bin\n"},
      {{"list", "app.yresource", "/org/b/more"}, "/org/b\n"},
      {{"list", "app.yresource", "/nothing"}, ""},
      {{"--section", "S", "list", "app.yresource"},
       "/org/app/a\n/org/app/big\n/org/apple/bin\n/org/b\n"},
      {{"details", "app.yresource"},
       "     5 u /org/app/a\n123456 c /org/app/big\n     4 u /org/apple/bin\n     5 u /org/b\n"},
      {{"details", "app.yresource", "/org/app/a"}, "     5 u /org/app/a\n"},
      {{"sections", "app.yresource"}, ""},
  };
  for (const auto& c : cases) {
    auto r = p_.yresource(c.args);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(r.err, "") << c.args.back();
  }
}

TEST_F(Inspect, Extract) {
  struct Case {
    std::string path;
    std::string out;
  } cases[] = {
      {"/org/app/a", "12345"},
      {"/org/app/big", std::string(123456, 'x')},
      {"/org/apple/bin", std::string("\0\1\2\n", 4)},
  };
  // Extracted data must be the original bytes, without a newline added, also for the compressed
  // entry and the one that starts with a zero byte.
  for (const auto& c : cases) {
    auto r = p_.yresource({"extract", "app.yresource", c.path});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, c.out) << c.path;
    EXPECT_EQ(r.err, "");
  }
  // A directory, with or without its slash, is no resource, and a relative path is not completed.
  // The tool reports each on stderr but still exits with 0.
  for (const char* missing : {"/org/app/", "/org/app", "/none", "relative"}) {
    auto r = p_.yresource({"extract", "app.yresource", missing});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("Can't find resource path ") + missing + "\n");
  }
}

TEST_F(Inspect, FilesThatAreNotBundles) {
  p_.write("junk", "this is no bundle at all, just some text");
  // Text, a name that does not exist and a directory get the same message and status 0, so the
  // status alone does not show the failure.
  for (const char* file : {"junk", "missing-file", "."}) {
    for (const char* cmd : {"list", "details", "sections"}) {
      auto r = p_.yresource({cmd, file});
      EXPECT_EQ(r.status, 0) << describe(r);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.err, std::string("Don't know how to handle ") + file +
                           "\nyresource is built without elf support\n")
          << cmd << " " << file;
    }
    // extract stands outside the loop because it needs a path argument as well.
    auto r = p_.yresource({"extract", file, "/org/app/a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, std::string("Don't know how to handle ") + file +
                         "\nyresource is built without elf support\n");
  }
}

TEST_F(Inspect, TruncatedBundlesNeverCrash) {
  std::string bundle = read_file(p_.file("app.yresource"));
  // Cuts at 0, 3, 6 and so on up to 399 bytes, so at most 134 lengths with two commands each. What
  // the tool prints for a cut bundle is left open; it must exit normally.
  for (size_t n = 0; n < bundle.size() && n < 400; n += 3) {
    p_.write("cut", bundle.substr(0, n));
    for (const char* cmd : {"list", "details"}) {
      auto r = p_.yresource({cmd, "cut"});
      EXPECT_EQ(r.status, 0) << n << describe(r);
      EXPECT_EQ(r.signal, 0) << n;
    }
  }
}

TEST(YResourceHelp, RequestedAndUsageErrors) {
  Project p;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"help"}, 0, kUsage, ""},
      {{}, 1, "", std::string(kUsage) + "\n"},
      {{"help", "list"}, 0, kListHelp, ""},
      {{"help", "sections"},
       0,
       "Usage:\n  yresource sections FILE\n\nList sections containing resources in an elf FILE\n\n"
       "Arguments:\n  FILE      An elf file (a binary or a shared library)\n\n",
       ""},
      {{"help", "help"},
       0,
       "Usage:\n  yresource help [COMMAND]\n\nPrint help\n\nArguments:\n"
       "  COMMAND   The (optional) command to explain\n\n",
       ""},
      {{"help", "extract"},
       0,
       "Usage:\n  yresource [--section SECTION] extract FILE PATH\n\nExtract a resource file to "
       "stdout\n\nArguments:\n  SECTION   An (optional) elf section name\n"
       "  FILE      An elf file (a binary or a shared library)\n"
       "            or a compiled resource file\n  PATH      A resource path\n\n",
       ""},
      {{"help", "frob"}, 1, "", std::string("Unknown command frob\n\n") + kUsage + "\n"},
      {{"list", "f", "a", "b"}, 1, "", std::string(kListHelp) + "\n"},
      {{"list"}, 1, "", std::string(kListHelp) + "\n"},
      {{"extract", "f"}, 1, "", "Usage:\n  yresource [--section SECTION] extract FILE PATH"},
      {{"sections", "f", "x"}, 1, "", "Usage:\n  yresource sections FILE\n"},
      {{"frob", "x"}, 1, "", std::string("Unknown command frob\n\n") + kUsage + "\n"},
      {{"--section", "S"}, 1, "", std::string("Unknown command --section\n\n") + kUsage + "\n"},
      {{"--section", "S", "help"}, 0, kUsage, ""},
  };
  for (const auto& c : cases) {
    auto r = p.yresource(c.args);
    EXPECT_EQ(r.status, c.status) << describe(r);
    EXPECT_EQ(r.out, c.out) << describe(r);
    // Usage errors print the whole usage text; a few cases check its start.
    EXPECT_EQ(r.err.compare(0, c.err.size(), c.err), 0) << describe(r);
    if (c.status != 0) {
      // kUsage and kListHelp end in a blank line and the error path adds one more newline, so
      // three in a row close the message. This also covers the cases that give just the start of
      // the text.
      EXPECT_EQ(r.err.substr(r.err.size() - 3), "\n\n\n") << describe(r);
    } else {
      // An empty prefix matches anything, so a successful run needs this check of its own.
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST(YResourceHostile, ChildNamedByAZeroByteEnds) {
  // A damaged bundle in which "/" lists a child whose key is a zero byte:
  // read as a C string it names "/" again.
  Project p;
  yexa_test::RunOptions o;
  o.args = {"list", YEXA_TEST_SRCDIR "/tests/resources/data/nul-child.yresource"};
  // A tool that went down into / again and again would not end; the time limit turns that into a
  // failure of this test.
  o.timeout_ms = 20000;
  auto r = yexa_test::run_program(yexa_test::tool_path("yresource"), o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << describe(r);
  // The zero byte key leads to no resource, so nothing is listed.
  EXPECT_EQ(r.out, "");
}
