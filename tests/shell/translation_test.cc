// Translations: the template is up to date with the sources, and an
// installed tool finds a catalogue under its installation prefix and speaks
// its language, in its messages and in its option help.
#include <gtest/gtest.h>

#include <yexa.h>

#include <set>
#include <sstream>

#include "run_program.h"
#include "temp_dir.h"

using yexa_test::describe;
using yexa_test::read_file;
using yexa_test::run_program;
using yexa_test::RunOptions;
using yexa_test::TempDir;

namespace {

bool have(const char* program) {
  return run_program("sh", {.args = {"-c", std::string("command -v ") + program}}).exited_ok();
}

// The message ids of a catalogue or template, one-line ones as written.
std::set<std::string> msgids(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  std::string line, id;
  bool in_id = false;
  while (std::getline(in, line)) {
    if (line.rfind("msgid ", 0) == 0) {
      id = line.substr(6);
      in_id = true;
    } else if (in_id && !line.empty() && line[0] == '"') {
      id += line;
    } else if (in_id) {
      out.insert(id);
      in_id = false;
    }
  }
  return out;
}

}  // namespace

TEST(Translations, TemplateMatchesTheSources) {
  if (!have("xgettext")) GTEST_SKIP() << "xgettext is not installed";
  TempDir t;
  std::string src = YEXA_TEST_SRCDIR;
  auto r = run_program("bash", {.args = {src + "/po/update-pot.sh", src, t.file("fresh.pot")}});
  ASSERT_TRUE(r.exited_ok()) << describe(r);
  auto fresh = msgids(read_file(t.file("fresh.pot")));
  auto kept = msgids(read_file(src + "/po/yexa20.pot"));
  // Texts of the tools, of their option tables and of the option parser.
  for (const char* id :
       {"\"You should give exactly one file name\\n\"", "\"name of the output file\"",
        "\"Show help options\"", "\"No connection endpoint specified\"", "\"Usage:\""})
    EXPECT_TRUE(fresh.count(id)) << id;
  EXPECT_EQ(fresh, kept) << "po/yexa20.pot is out of date: build the target yexa20-pot";
}

TEST(Translations, InstalledToolSpeaksTheCatalogue) {
  if (!have("msgfmt")) GTEST_SKIP() << "msgfmt is not installed";
  TempDir t;
  // A build configured with its locale directory at /tmp/NAME/share/locale
  // is installed to /tmp/NAME, where its tools look; any other build to a
  // fresh prefix, which shows whether the tools follow the prefix.
  const std::string localedir = y_i18n_get_localedir();
  const std::string suffix = "/share/locale";
  const bool dedicated =
      localedir.rfind("/tmp/", 0) == 0 && localedir.size() > suffix.size() &&
      localedir.compare(localedir.size() - suffix.size(), suffix.size(), suffix) == 0;
  const std::string prefix =
      dedicated ? localedir.substr(0, localedir.size() - suffix.size()) : t.file("prefix");
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      if (!dir.empty()) run_program("rm", {.args = {"-rf", dir}});
    }
  } cleanup{dedicated ? prefix : ""};
  auto installed =
      run_program(YEXA_TEST_CMAKE, {.args = {"--install", YEXA_TEST_BUILDDIR, "--prefix", prefix}});
  ASSERT_TRUE(installed.exited_ok()) << describe(installed);

  t.write("xx.po",
          "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
          "msgid \"You should give exactly one file name\\n\"\n"
          "msgstr \"Donnez exactement un nom de fichier\\n\"\n\n"
          "msgid \"name of the output file\"\nmsgstr \"nom du fichier produit\"\n\n"
          "msgid \"Usage:\"\nmsgstr \"Emploi :\"\n");
  const std::string mo_dir = prefix + "/share/locale/xx/LC_MESSAGES";
  auto mkdir = run_program("mkdir", {.args = {"-p", mo_dir}});
  ASSERT_TRUE(mkdir.exited_ok());
  auto compiled =
      run_program("msgfmt", {.args = {"--check", "-o", mo_dir + "/yexa20.mo", t.file("xx.po")}});
  ASSERT_TRUE(compiled.exited_ok()) << describe(compiled);

  RunOptions o;
  o.env = {{"LANGUAGE", "xx"},
           {"LC_ALL", "C.UTF-8"},
           {"LD_LIBRARY_PATH", prefix + "/" YEXA_TEST_INSTALL_LIBDIR}};
  const std::string tool = prefix + "/bin/yexa-compile-resources";
  auto error = run_program(tool, o);
  o.args = {"--help"};
  auto help = run_program(tool, o);
  EXPECT_EQ(error.status, 1) << describe(error);

  const bool translated = error.err == "Donnez exactement un nom de fichier\n";
  if (!translated && localedir.rfind(prefix, 0) != 0)
    GTEST_SKIP() << "this build looks for catalogues in " << localedir
                 << ", not under the installation prefix; configure with "
                    "-DYEXA_LOCALEDIR=PREFIX/share/locale, or a prefix-relative locale directory";
  EXPECT_EQ(error.err, "Donnez exactement un nom de fichier\n") << describe(error);
  EXPECT_EQ(help.status, 0) << describe(help);
  EXPECT_EQ(help.out.rfind("Emploi :\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("nom du fichier produit"), std::string::npos) << help.out;
  // Untranslated texts stay as they are.
  EXPECT_NE(help.out.find("Generate source header"), std::string::npos) << help.out;
}
