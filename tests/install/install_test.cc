// The installed tree as its users meet it: installed to a prefix chosen at
// install time (and then moved), its programs run from there with nothing
// on the loader's path, its libraries opened late by a host that links none
// of them, exporting only what their headers declare, and used by C and
// CMake projects through pkg-config and the CMake package alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "private_bus.h"
#include "run_program.h"
#include "temp_dir.h"

using namespace yexa_test;
namespace fs = std::filesystem;

namespace {

// Base names without "lib" and ".so.0"; Installed::lib() adds both, so "yio-2.0" becomes
// <prefix>/lib/libyio-2.0.so.0. The export test walks this list, so a library left out of it has
// its symbols unchecked.
const char* const kLibraries[] = {"yexa-2.0", "yobject-2.0", "ymodule-2.0", "yio-2.0"};

// Runs a shell command line in dir; the result for assertions.
RunResult shell(const std::string& dir, const std::string& line,
                std::map<std::string, std::string> env = {}) {
  RunOptions o;
  // The line goes to sh as it stands, so callers can use && and $(...), but a path put into it is
  // split at spaces unless the caller quotes it.
  o.args = {"-c", line};
  o.cwd = dir;
  o.env = std::move(env);
  // Cleared so that another installation named in the caller's environment can't satisfy a build.
  // Tests that pass PKG_CONFIG_PATH in env rely on a value set there winning over this list.
  o.unset_env = {"LD_LIBRARY_PATH", "PKG_CONFIG_PATH", "CMAKE_PREFIX_PATH"};
  // 300000 ms is five minutes, as one line may configure or build a whole project.
  o.timeout_ms = 300000;
  return run_program("/bin/sh", o);
}

// `cmake --install` of the build tree into prefix.
void install_to(const std::string& prefix) {
  // Returns void because gtest's ASSERT macros leave the function with a plain return.
  RunResult r =
      run_program(YEXA_TEST_CMAKE, {.args = {"--install", YEXA_TEST_BUILDDIR, "--prefix", prefix}});
  ASSERT_TRUE(r.exited_ok()) << describe(r);
}

// One installed tree per test program run, installed to one place and then
// renamed, so that every test sees a tree that was moved after installing.
class Installed : public ::testing::Test {
 protected:
  // gtest calls this once, before the suite's first test, so the install is paid for once and the
  // members it fills have to be static.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    std::string first = dir_->file("first");
    install_to(first);
    prefix_ = dir_->file("moved");
    // Both names lie in the same temporary directory, so this is a plain rename within one file
    // system. Afterwards "first" no longer exists, and a path fixed at install time leads nowhere.
    fs::rename(first, prefix_);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string lib(const std::string& name) { return prefix_ + "/lib/lib" + name + ".so.0"; }

  // Shared by all tests of the suite, which may run in any order or alone. A test that adds
  // something under prefix_ has to take it out again, as the catalogue test does.
  static TempDir* dir_;
  static std::string prefix_;
};
TempDir* Installed::dir_ = nullptr;
std::string Installed::prefix_;

// Strips the end only; leading blanks stay. "-lyio-2.0 \n" becomes "-lyio-2.0", and a string of
// nothing but blanks and newlines becomes empty.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Every name that the installed headers declare as a function or as extern
// data, read from the headers as a C compiler sees them (preprocessed, so
// that declarations written through macros count).
std::set<std::string> header_names(const std::string& include_dir) {
  TempDir work;
  work.write(
      "all.c",
      "#include <yexa.h>\n#include <yexa-object.h>\n#include <ymodule.h>\n#include <yio/yio.h>\n");
  // -E stops after preprocessing and -P leaves out the line markers, so the patterns below see
  // nothing but declarations with their macros expanded.
  RunResult pp =
      shell(work.path(), std::string(YEXA_TEST_C_COMPILER) + " -E -P -I" + include_dir + " all.c");
  // A function that returns a value can't use ASSERT. On failure the scan goes on with whatever
  // was printed, and the caller notices by looking for a name it knows.
  EXPECT_TRUE(pp.exited_ok()) << describe(pp);
  std::set<std::string> names;
  // Takes any identifier followed by an opening parenthesis, so the set also holds names from
  // system headers and words such as sizeof. That is enough here, because the set is only asked
  // whether it contains a given exported symbol.
  static const std::regex function(R"(([A-Za-z_]\w*)\s*\()");
  // Captures the last identifier before the semicolon: "extern const int a_b;" gives a_b, and the
  // \b keeps the match from starting inside the word. Empty brackets may follow, as in "extern
  // const char name[];". Excluding "(" leaves functions to the first pattern.
  static const std::regex data(R"(extern[^;(]*\b([A-Za-z_]\w*)\s*(\[\s*\])?\s*;)");
  // Both patterns keep the name in group 1, which lets one loop serve them. The iterators point
  // into pp.out, so that string must stay unchanged while they run.
  for (const std::regex* re : {&function, &data})
    for (std::sregex_iterator it(pp.out.begin(), pp.out.end(), *re), end; it != end; ++it)
      names.insert((*it)[1]);
  return names;
}

// The path after flag (e.g. "-I") in a pkg-config output, made canonical.
std::string flag_path(const std::string& out, const std::string& flag) {
  // Finds the first word that begins with flag and has the path attached to it. Resolving it makes
  // differently spelled paths comparable: "-I/p/lib/pkgconfig/../../include" gives "/p/include" if
  // no links are involved. With no such word the result is empty, which equals no real directory.
  std::istringstream words(out);
  for (std::string w; words >> w;)
    if (w.rfind(flag, 0) == 0) return fs::weakly_canonical(w.substr(flag.size()));
  return "";
}

}  // namespace

TEST_F(Installed, EveryToolRunsFromTheMovedPrefixWithoutALoaderPath) {
  TempDir work;
  work.write("schemas/t.yschema.xml",
             "<schemalist><schema id='org.test.inst' path='/org/test/inst/'>"
             "<key name='n' type='i'><default>41</default></key></schema></schemalist>");
  work.write("res/a.txt", "alpha\n");
  work.write("res/r.yresource.xml",
             "<yresources><yresource prefix='/t'><file>a.txt</file></yresource></yresources>");
  std::string schemas = work.file("schemas"), res = work.file("res");
  // The order of the cases matters: ysettings reads what yexa-compile-schemas wrote, and yresource
  // lists the bundle that yexa-compile-resources made just before it.
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    // An empty text is found at position 0 of any output, so for those cases the exit status alone
    // decides.
    const char* want_out;  // a piece of what it prints
  } cases[] = {
      {"yexa-compile-schemas", {schemas}, ""},
      {"ysettings", {"--schemadir", schemas, "get", "org.test.inst", "n"}, "41\n"},
      {"yexa-compile-resources",
       {"--sourcedir=" + res, "--target=" + work.file("r.yresource"), res + "/r.yresource.xml"},
       ""},
      {"yresource", {"list", work.file("r.yresource")}, "/t/a.txt\n"},
      {"ydbus", {"help"}, "ydbus [OPTION"},
      {"yapplication", {"help"}, "yapplication COMMAND [ARGS...]"},
      {"ytester", {"--help"}, "ytester [OPTIONS]"},
      {"yexa-genmarshal", {"--version"}, "yexa-genmarshal version 2.0.0"},
      {"yobject-query", {"tree"}, "YObject"},
      {"yio-querymodules", {work.path()}, ""},
  };
  for (const Case& c : cases) {
    RunOptions o;
    o.args = c.args;
    o.unset_env = {"LD_LIBRARY_PATH", "LD_PRELOAD"};
    // An empty configuration directory keeps a stored user value from hiding the schema's default
    // of 41, and the C locale keeps the help texts in the wording that the cases look for.
    o.env = {{"XDG_CONFIG_HOME", work.file("config")}, {"LC_ALL", "C"}};
    RunResult r = run_program(prefix_ + "/bin/" + c.tool, o);
    EXPECT_TRUE(r.exited_ok()) << c.tool << ": " << describe(r);
    // Both streams are searched, so it doesn't matter on which of them a tool prints its help.
    EXPECT_NE((r.out + r.err).find(c.want_out), std::string::npos) << c.tool << ": " << describe(r);
  }
  // The case for yexa-compile-schemas has no text to look for, so its product is checked here.
  EXPECT_TRUE(file_exists(schemas + "/yschemas.compiled"));
}

TEST_F(Installed, ABareCHostOpensEachLibraryLateAndCallsIt) {
  TempDir work;
  // The host links nothing of the platform; each library is opened alone,
  // after start-up, as a plugin host or a language binding would.
  work.write("host.c",
             "#include <dlfcn.h>\n#include <stdio.h>\n#include <string.h>\n"
             "int main(int argc, char **argv) {\n"
             "  (void)argc;\n"
             "  void *h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);\n"
             "  if (!h) { printf(\"dlopen: %s\\n\", dlerror()); return 1; }\n"
             "  void *f = dlsym(h, argv[2]);\n"
             "  if (!f) { printf(\"dlsym: %s\\n\", dlerror()); return 1; }\n"
             "  if (!strcmp(argv[3], \"s\")) { const char *(*g)(void) = (const char *(*)(void))f;"
             " const char *s = g(); printf(\"%s\\n\", s ? s : \"NULL\"); }\n"
             "  else if (!strcmp(argv[3], \"v\")) { int (*g)(void) = (int (*)(void))f; "
             "printf(\"%d\\n\", g()); }\n"
             "  else { int (*g)(const char *) = (int (*)(const char *))f; printf(\"%d\\n\", "
             "g(argv[4])); }\n"
             "  return dlclose(h);\n}\n");
  // The host is compiled without any platform header or library; it reaches the functions through
  // dlsym and casts them to the signature that the kind letter selects.
  RunResult cc =
      shell(work.path(), std::string(YEXA_TEST_C_COMPILER) +
                             " -std=c11 -Wall -Werror host.c -o host -ldl " + YEXA_TEST_C_SANITIZE);
  ASSERT_TRUE(cc.exited_ok()) << describe(cc);
  // The entries of call become argv[2] onwards of the host. Kind "i" reads argv[4], so such a case
  // needs a third entry, while "s" and "v" stop at the kind.
  struct Case {
    const char* lib;
    // function, its kind ("s" text of nothing, "v" int of nothing, "i" int
    // of a text) and argument
    std::vector<std::string> call;
    // The host prints a null text as NULL, which is the answer expected from y_get_prgname in a
    // process that has set no program name.
    const char* want;
  } cases[] = {
      {"yexa-2.0", {"y_get_prgname", "s"}, "NULL\n"},
      {"yexa-2.0", {"y_variant_type_string_is_valid", "i", "a{sv}"}, "1\n"},
      {"yobject-2.0", {"y_type_from_name", "i", "NoSuchType"}, "0\n"},
      {"ymodule-2.0", {"y_module_supported", "v"}, "1\n"},
      {"yio-2.0", {"y_dbus_is_unique_name", "i", ":1.42"}, "1\n"},
  };
  for (const Case& c : cases) {
    RunOptions o;
    // argv[1] is the full path of the library, so the loader needn't search for this file. What
    // the library itself depends on must still be found, with LD_LIBRARY_PATH unset.
    o.args = {lib(c.lib)};
    o.args.insert(o.args.end(), c.call.begin(), c.call.end());
    o.unset_env = {"LD_LIBRARY_PATH", "LD_PRELOAD"};
    RunResult r = run_program(work.file("host"), o);
    // The host returns the result of dlclose, so a zero status also means that the library could
    // be closed again. A failed dlopen or dlsym exits with 1 and leaves its reason in the output.
    EXPECT_TRUE(r.exited_ok()) << c.lib << " " << c.call[0] << ": " << describe(r);
    EXPECT_EQ(r.out, c.want) << c.lib << " " << c.call[0];
  }
}

TEST_F(Installed, LibrariesExportOnlyNamesTheirHeadersDeclare) {
  std::set<std::string> declared = header_names(prefix_ + "/include/yexa-2.0");
  // A name known to be in the headers proves that preprocessing and patterns worked. Without this
  // stop, an empty set would make each exported symbol look like a stray.
  ASSERT_TRUE(declared.count("y_variant_new_string")) << "the header scan found nothing";
  for (const char* name : kLibraries) {
    // -D reads the dynamic symbol table, which is what other programs can link to, and
    // --defined-only drops the symbols that the library imports.
    RunResult nm = run_program("nm", {.args = {"-D", "--defined-only", lib(name)}});
    ASSERT_TRUE(nm.exited_ok()) << describe(nm);
    std::istringstream lines(nm.out);
    std::string line;
    size_t exported = 0;
    // Strays are gathered rather than reported one at a time, so a single failure names all of
    // them for that library.
    std::vector<std::string> strays;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string addr, kind, sym;
      // A defined symbol is printed as address, kind and name, for example "0000000000001a20 T
      // y_free@@YEXA_2.0".
      fields >> addr >> kind >> sym;
      if (kind == "A") continue;  // the version node, YEXA_2.0
      // Cuts the version suffix, so "y_free@@YEXA_2.0" becomes "y_free" as the headers spell it.
      // Without an "@", find gives npos and the name stays whole.
      sym = sym.substr(0, sym.find('@'));
      ++exported;
      if (!declared.count(sym)) strays.push_back(sym);
    }
    // An empty symbol list has no strays either, so the count keeps such a library from passing.
    EXPECT_GT(exported, 0u) << name;
    std::string list;
    for (const auto& s : strays) list += " " + s;
    EXPECT_TRUE(strays.empty()) << name << " exports names no header declares:" << list;
  }
}

TEST_F(Installed, ACProgramBuildsFromThePkgConfigFilesAlone) {
  TempDir work;
  work.write(
      "prog.c",
      "#include <yexa.h>\n#include <yexa-object.h>\n#include <ymodule.h>\n#include <yio/yio.h>\n"
      "int main(void) {\n"
      "  YVariant *v = y_variant_ref_sink(y_variant_new_string(\"installed\"));\n"
      "  char *s = y_variant_print(v, TRUE);\n"
      "  y_print(\"%s %u.%u.%u\\n\", s, yexa_major_version, yexa_minor_version, "
      "yexa_micro_version);\n"
      "  y_free(s);\n  y_variant_unref(v);\n  return 0;\n}\n");
  // No --define-prefix: the files find their prefix from where they are.
  std::map<std::string, std::string> env = {{"PKG_CONFIG_PATH", prefix_ + "/lib/pkgconfig"}};
  RunResult flags = shell(work.path(), "pkg-config --cflags --libs yio-2.0 ymodule-2.0", env);
  ASSERT_TRUE(flags.exited_ok()) << describe(flags);
  // Compares resolved paths, since flags worked out from the place of the .pc files may contain
  // ".." steps.
  EXPECT_EQ(flag_path(flags.out, "-I"), fs::weakly_canonical(prefix_ + "/include/yexa-2.0"))
      << flags.out;
  EXPECT_EQ(flag_path(flags.out, "-L"), fs::weakly_canonical(prefix_ + "/lib")) << flags.out;
  // The flags come after prog.c because a linker may drop a library that nothing before it has
  // asked for. Under -Wextra, -pedantic and -Werror, a warning from an installed header fails the
  // build as well.
  RunResult cc =
      shell(work.path(), std::string(YEXA_TEST_C_COMPILER) +
                             " -std=c11 -Wall -Wextra -Werror -pedantic prog.c -o prog " +
                             YEXA_TEST_C_SANITIZE + " " + trim(flags.out));
  ASSERT_TRUE(cc.exited_ok()) << describe(cc);
  RunOptions run;
  // -L counts at link time only, so the run is told separately where the shared libraries are.
  run.env = {{"LD_LIBRARY_PATH", prefix_ + "/lib"}};
  RunResult r = run_program(work.file("prog"), run);
  EXPECT_TRUE(r.exited_ok()) << describe(r);
  // The quotes come from y_variant_print, which writes a string in the text form of variants. The
  // three version numbers are read by name from the installed platform, not written into the
  // program.
  EXPECT_EQ(r.out, "'installed' 2.0.0\n");
}

TEST_F(Installed, ACMakeProjectBuildsWithThePackageAloneAndRebuildsWhatChanged) {
  TempDir work;
  std::string src = work.file("app");
  // The example is copied because the test edits its data and schema further down, and the source
  // tree must stay as it was.
  fs::copy(std::string(YEXA_TEST_SRCDIR) + "/examples/app", src, fs::copy_options::recursive);
  std::string build = work.file("build");
  // app and build are relative to the work directory in which shell() runs. The prefix goes in as
  // a -D option, since shell() clears CMAKE_PREFIX_PATH from the environment.
  std::string configure = std::string(YEXA_TEST_CMAKE) +
                          " -S app -B build -G Ninja -DCMAKE_PREFIX_PATH=" + prefix_ +
                          " -DCMAKE_C_COMPILER=" + YEXA_TEST_C_COMPILER + " -DCMAKE_C_FLAGS='" +
                          YEXA_TEST_C_SANITIZE + "'";
  RunResult c = shell(work.path(), configure);
  ASSERT_TRUE(c.exited_ok()) << describe(c);
  std::string make = std::string(YEXA_TEST_CMAKE) + " --build build";
  RunResult b = shell(work.path(), make);
  ASSERT_TRUE(b.exited_ok()) << describe(b);

  // The application prints who owns the bus, so it needs one to talk to. The object lives to the
  // end of the test and serves both runs.
  PrivateBus bus;
  auto run_app = [&] {
    RunOptions o;
    o.env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    // With no schema directory or backend given from outside, the application has to find its
    // compiled schema by its own means.
    o.unset_env = {"LD_LIBRARY_PATH", "YSETTINGS_SCHEMA_DIR", "YSETTINGS_BACKEND"};
    return run_program(build + "/example-app", o);
  };
  RunResult r = run_app();
  EXPECT_TRUE(r.exited_ok()) << describe(r);
  EXPECT_EQ(r.out,
            "Hello from the resources\n"
            "An example application on the Yexa platform.\n"
            "title Example, launches 0 -> 1\n"
            "the bus is owned by org.freedesktop.DBus\n");

  // An edited resource file and an edited schema are compiled again by the
  // next build, with no new configure step asked for.
  std::ofstream(src + "/data/greeting.txt") << "Edited greeting\n";
  // The file is read in full before it is opened for writing below, because opening it that way
  // empties it.
  std::string schema = read_file(src + "/schemas/org.example.app.yschema.xml");
  // 9 is the length of 'Example' with its two quotes. If the text were missing, find would give
  // npos and replace would throw, so a changed example can't go unnoticed.
  schema.replace(schema.find("'Example'"), 9, "'Renamed'");
  std::ofstream(src + "/schemas/org.example.app.yschema.xml") << schema;
  b = shell(work.path(), make);
  ASSERT_TRUE(b.exited_ok()) << describe(b);
  r = run_app();
  EXPECT_TRUE(r.exited_ok()) << describe(r);
  // The greeting and the title change, while the line between them, which comes from an unedited
  // file, stays. The launch count again goes from 0 to 1, so the first run must leave no stored
  // count for the second.
  EXPECT_EQ(r.out,
            "Edited greeting\n"
            "An example application on the Yexa platform.\n"
            "title Renamed, launches 0 -> 1\n"
            "the bus is owned by org.freedesktop.DBus\n");
}

TEST_F(Installed, AMovedToolTranslatesWithTheCataloguesOfItsNewPrefix) {
  TempDir work;
  if (shell(work.path(), "command -v msgfmt").status != 0)
    GTEST_SKIP() << "msgfmt is not installed";
  work.write("de.po",
             "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
             "msgid \"No such schema '%s'\\n\"\nmsgstr \"Kein Schema »%s«\\n\"\n");
  // The catalogue is added after the move and exists under the new prefix only, so a tool that
  // still looked below the install-time path would print English.
  std::string dir = prefix_ + "/share/locale/de/LC_MESSAGES";
  fs::create_directories(dir);
  RunResult mo = shell(work.path(), "msgfmt -o " + dir + "/yexa20.mo de.po");
  ASSERT_TRUE(mo.exited_ok()) << describe(mo);
  // A schema without keys is enough: ysettings needs a compiled file to search before it can
  // report that org.none isn't in it.
  work.write("schemas/a.yschema.xml", "<schemalist><schema id='org.a'/></schemalist>");
  RunResult compiled =
      run_program(prefix_ + "/bin/yexa-compile-schemas", {.args = {work.file("schemas")}});
  ASSERT_TRUE(compiled.exited_ok()) << describe(compiled);
  RunOptions o;
  o.args = {"--schemadir", work.file("schemas"), "get", "org.none", "k"};
  // GNU gettext ignores LANGUAGE in the plain C locale, hence C.UTF-8, which also lets the » and «
  // of the translation come out as UTF-8.
  o.env = {{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "de"}, {"XDG_CONFIG_HOME", work.file("config")}};
  o.unset_env = {"LD_LIBRARY_PATH"};
  RunResult r = run_program(prefix_ + "/bin/ysettings", o);
  // Other tests share this tree, so the added language is removed as soon as the tool has run,
  // ahead of the checks.
  fs::remove_all(prefix_ + "/share/locale/de");
  EXPECT_EQ(r.status, 1) << describe(r);
  // Compares the whole error stream, so a further warning would fail the test too. The %s of the
  // translated text is filled with the schema that was asked for.
  EXPECT_EQ(r.err, "Kein Schema »org.none«\n") << describe(r);
}

TEST_F(Installed, TheModuleCacheToolLoadsAModuleBuiltAgainstTheMovedTree) {
  // yio-querymodules finds the shared libraries from the moved tree, and the
  // module (which needs libyio and names no place to look) shares the copy
  // the tool loaded.
  TempDir work;
  std::map<std::string, std::string> env = {{"PKG_CONFIG_PATH", prefix_ + "/lib/pkgconfig"}};
  std::string src = std::string(YEXA_TEST_SRCDIR) + "/tests/module/data/mod_three.c";
  // --no-as-needed stands before the libraries because it affects those that follow. It keeps
  // libyio recorded as a dependency although the module's own code calls only y_strdupv. The shell
  // expands $(pkg-config ...) with the path given in env.
  RunResult cc =
      shell(work.path(),
            "mkdir mods && " + std::string(YEXA_TEST_C_COMPILER) +
                " -std=c11 -Wall -Werror -shared -fPIC " + src + " -o mods/libthree.so " +
                YEXA_TEST_C_SANITIZE + " -Wl,--no-as-needed $(pkg-config --cflags --libs yio-2.0)",
            env);
  ASSERT_TRUE(cc.exited_ok()) << describe(cc);
  RunOptions o;
  o.args = {work.file("mods")};
  o.unset_env = {"LD_LIBRARY_PATH", "LD_PRELOAD"};
  RunResult r = run_program(prefix_ + "/bin/yio-querymodules", o);
  EXPECT_TRUE(r.exited_ok()) << describe(r);
  // The tool writes its cache into the directory it scanned: one line per module, with the file
  // name, a colon and the extension points in the order in which the module's query lists them.
  EXPECT_EQ(read_file(work.file("mods/yiomodule.cache")),
            "libthree.so: ext-alpha,ext-beta,ext-gamma\n");
}
