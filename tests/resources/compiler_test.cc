// yexa-compile-resources: output kinds and names, the description, the
// preprocessing programs, the bundle's content and layout, and the messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "bundle_reader.h"

using restest::BundleFile;
using restest::Project;
using yexa_test::describe;
using yexa_test::read_file;
using yexa_test::RunOptions;

namespace {

// The compiler prints this even when no file asks for xml-stripblanks, so a test comparing the
// whole of standard error has to include it. It is an array, not a pointer, so sizeof gives the
// text's length plus its NUL.
const char kSkipXml[] =
    "XMLLINT not set and xmllint not found in path; skipping xml preprocessing.\n";

// An environment in which neither preprocessing program can be found.
RunOptions without_programs() {
  RunOptions o;
  // Both steps are needed: a variable would name its program directly, and PATH would let the
  // compiler search for it. Without this the results would depend on what the machine has
  // installed.
  o.unset_env = {"XMLLINT", "MURL_PIXBUF_PIXDATA"};
  o.env["PATH"] = "/nonexistent";
  return o;
}

// Writes an executable script.
std::string write_script(const Project& p, const std::string& name, const std::string& body) {
  std::string path = p.write(name, "#!/bin/sh\n" + body);
  // The compiler starts these scripts as programs through XMLLINT or MURL_PIXBUF_PIXDATA, so they
  // need execute permission.
  chmod(path.c_str(), 0755);
  return path;
}

bool starts_with(const std::string& s, const std::string& prefix) {
  // compare stops at the end of s, so a string shorter than the prefix gives false instead of
  // throwing.
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Compiles one small description under many names and options, and checks where the output lands
// and what it is. The names "dir/app", "dir/app.xml" and "dir/app.yresource" all lead to
// "dir/app.yresource". Plain --generate picks the kind from the target's ending, and ".cpp" or no
// target at all falls back to a bundle.
TEST(CompileResources, OutputNamesAndKinds) {
  struct Case {
    std::string description;  // written under this name
    std::vector<std::string> args;
    std::string output;  // expected output file
    char kind;           // 'b' bundle, 'h' header, 'c' source
  } cases[] = {
      {"app.yresource.xml", {}, "app.yresource", 'b'},
      {"dir/app.xml", {}, "dir/app.yresource", 'b'},
      {"dir/app", {}, "dir/app.yresource", 'b'},
      {"dir/app.yresource", {}, "dir/app.yresource", 'b'},
      {"dir/app.yresource.xml", {"--generate-source"}, "dir/app.c", 'c'},
      {"dir/app.yresource.xml", {"--generate-header"}, "dir/app.yresource", 'h'},
      {"app.yresource.xml", {"--generate", "--target", "out.h"}, "out.h", 'h'},
      {"app.yresource.xml", {"--generate", "--target", "out.c"}, "out.c", 'c'},
      {"app.yresource.xml", {"--generate", "--target", "out.cpp"}, "out.cpp", 'b'},
      {"app.yresource.xml", {"--target", "out.h"}, "out.h", 'b'},
      {"app.yresource.xml", {"--generate"}, "app.yresource", 'b'},
      // Both kinds asked for: the header is written, under the source's name.
      {"app.yresource.xml", {"--generate-source", "--generate-header"}, "app.c", 'h'},
  };
  for (const auto& c : cases) {
    // A fresh folder per case, so an output left by an earlier case can't satisfy the existence
    // check.
    Project p;
    p.write("a.txt", "hello");
    p.describe("<yresource><file>a.txt</file></yresource>", c.description);
    // The description goes last, after the options, as the single file name the compiler accepts.
    std::vector<std::string> args = c.args;
    args.push_back(c.description);
    auto r = p.compile(args, without_programs());
    ASSERT_EQ(r.status, 0) << c.description << "\n" << describe(r);
    ASSERT_TRUE(yexa_test::file_exists(p.file(c.output))) << c.output;
    std::string out = read_file(p.file(c.output));
    // The kind is told from the opening bytes, because the file name proves nothing: the table has
    // a bundle called out.h and a header called app.c.
    switch (c.kind) {
      case 'b':
        EXPECT_TRUE(starts_with(out, "YVariant")) << c.output;
        break;
      case 'h':
        EXPECT_TRUE(starts_with(out, "#ifndef __RESOURCE_")) << c.output;
        break;
      case 'c':
        EXPECT_TRUE(starts_with(out, "#include <yio/yio.h>\n")) << c.output;
        break;
    }
  }
}

// The C name ends at the first dot, turns "-" into "_", and drops a leading digit and other
// characters. So "9-lives" gives "_lives", "a b-c9" gives "ab_c9" with its later digit kept, and
// "my.app" gives "my". A name given with --c-name is used as it is, even when it is no C
// identifier.
TEST(CompileResources, CNameDerivation) {
  struct Case {
    std::string description;
    std::vector<std::string> extra;
    std::string c_name;
  } cases[] = {
      {"app.yresource.xml", {}, "app"},
      {"9-lives.yresource.xml", {}, "_lives"},
      {"my.app.yresource.xml", {}, "my"},
      {"a b-c9.xml", {}, "ab_c9"},
      {"x+y.yresource.xml", {}, "xy"},
      {"app.yresource.xml", {"--c-name", "__x"}, "__x"},
      {"app.yresource.xml", {"--c-name", "not-an.identifier"}, "not-an.identifier"},
  };
  for (const auto& c : cases) {
    Project p;
    p.describe("", c.description);
    // A fixed target keeps the output's name the same while the description's name varies.
    std::vector<std::string> args = {"--generate-header", "--target", "out.h"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(c.description);
    auto r = p.compile(args, without_programs());
    ASSERT_EQ(r.status, 0) << describe(r);
    std::string header = read_file(p.file("out.h"));
    // The closing "_H__" and newline pin the whole name; a derived name with extra characters at
    // its end would not match.
    EXPECT_TRUE(starts_with(header, "#ifndef __RESOURCE_" + c.c_name + "_H__\n")) << header;
    EXPECT_NE(header.find(" YResource *" + c.c_name + "_get_resource (void);"), std::string::npos);
  }
}

// Compares whole files, so blank lines count too: the manual-register header has an empty line
// before #endif and the plain one has none. With --internal, Y_GNUC_INTERNAL takes the place of
// extern on all three declarations.
TEST(CompileResources, HeaderTextIsExact) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{},
       "#ifndef __RESOURCE_app_H__\n#define __RESOURCE_app_H__\n\n#include <yio/yio.h>\n\n"
       "extern YResource *app_get_resource (void);\n#endif\n"},
      {{"--manual-register"},
       "#ifndef __RESOURCE_app_H__\n#define __RESOURCE_app_H__\n\n#include <yio/yio.h>\n\n"
       "extern YResource *app_get_resource (void);\n\n"
       "extern void app_register_resource (void);\nextern void app_unregister_resource (void);\n\n"
       "#endif\n"},
      {{"--internal", "--manual-register"},
       "#ifndef __RESOURCE_app_H__\n#define __RESOURCE_app_H__\n\n#include <yio/yio.h>\n\n"
       "Y_GNUC_INTERNAL YResource *app_get_resource (void);\n\n"
       "Y_GNUC_INTERNAL void app_register_resource (void);\n"
       "Y_GNUC_INTERNAL void app_unregister_resource (void);\n\n#endif\n"},
  };
  for (const auto& c : cases) {
    Project p;
    p.describe("");
    std::vector<std::string> args = {"--generate-header", "--target", "app.h"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("app.yresource.xml");
    auto r = p.compile(args, without_programs());
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(read_file(p.file("app.h")), c.text);
  }
}

namespace {

// Decodes the initialiser lines of a generated source file, checking their
// layout: two blanks, eight "0xNN" per line, ", " between bytes.
std::string decode_byte_lines(const std::string& source, size_t begin, size_t end) {
  // Both begin and end have to be starts of lines: pos moves from one line start to the next and
  // has to land exactly on end.
  std::string bytes;
  size_t pos = begin;
  while (pos < end) {
    size_t nl = source.find('\n', pos);
    std::string line = source.substr(pos, nl - pos);
    EXPECT_TRUE(starts_with(line, "  0x")) << line;
    size_t count = 0;
    // A byte takes six columns, "0xNN, ", starting at column 2. A full line therefore has its
    // bytes at columns 2, 8 and so on up to 44, and the last one ends at column 48.
    for (size_t i = 2; i + 4 <= line.size(); i += 6) {
      EXPECT_EQ(line.substr(i, 2), "0x");
      bytes += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
      ++count;
      // The separator is looked for while text remains after the byte, so the last byte of a line
      // may stand without one.
      if (i + 4 < line.size()) {
        EXPECT_EQ(line.substr(i + 4, 2), ", ");
      }
    }
    // The last line may be short: 20 bytes would come as lines of 8, 8 and 4.
    if (nl + 1 < end) {
      EXPECT_EQ(count, 8u) << line;
    }
    pos = nl + 1;
  }
  return bytes;
}

}  // namespace

// Builds the same description twice, first as a bundle and then as source, and checks that the
// array in the source decodes to the bundle's bytes. This relies on both runs laying out the
// bundle identically.
TEST(CompileResources, SourceEmbedsTheBundleBytes) {
  Project p;
  p.write("a.txt", "some text that is long enough to need several lines of bytes");
  p.describe("<yresource prefix=\"/x\"><file>a.txt</file></yresource>");
  ASSERT_EQ(
      p.compile({"--target", "app.yresource", "app.yresource.xml"}, without_programs()).status, 0);
  std::string bundle = read_file(p.file("app.yresource"));

  // The source is made from a temporary bundle. Giving that its own empty folder lets the check at
  // the end see whatever this run leaves behind.
  mkdir(p.file("tmp").c_str(), 0755);
  RunOptions opts = without_programs();
  opts.env["TMPDIR"] = p.file("tmp");
  auto r = p.compile(
      {"--generate-source", "--c-name", "_x", "--manual-register", "app.yresource.xml"}, opts);
  ASSERT_EQ(r.status, 0) << describe(r);
  std::string src = read_file(p.file("app.c"));
  // The expected head contains the bundle's size in decimal, so matching it also checks the
  // declared array length.
  std::string head =
      "#include <yio/yio.h>\n\n#if defined (__ELF__) && ( __GNUC__ > 2 || (__GNUC__ == 2 && "
      "__GNUC_MINOR__ >= 6))\n# define SECTION __attribute__ ((section (\".yresource.x\"), "
      "aligned (8)))\n#else\n# define SECTION\n#endif\n\nstatic const SECTION union { const "
      "yuint8 data[" +
      std::to_string(bundle.size()) +
      "]; const double alignment; void * const ptr;}  _x_resource_data = { {\n";
  ASSERT_TRUE(starts_with(src, head)) << src.substr(0, 600);
  // Byte lines hold hex digits, commas and blanks, so the first closing braces after the head end
  // the data. data_end points at the braces themselves, which is why the expected tail begins with
  // them.
  size_t data_end = src.find("} };\n", head.size());
  ASSERT_NE(data_end, std::string::npos);
  EXPECT_EQ(decode_byte_lines(src, head.size(), data_end), bundle);

  std::string tail =
      "} };\n\nstatic YStaticResource static_resource = { _x_resource_data.data, sizeof "
      "(_x_resource_data.data), NULL, NULL, NULL };\nextern YResource *_x_get_resource (void);\n"
      "YResource *_x_get_resource (void)\n{\n  return y_static_resource_get_resource "
      "(&static_resource);\n}\n\nextern void _x_unregister_resource (void);\nvoid "
      "_x_unregister_resource (void)\n{\n  y_static_resource_fini (&static_resource);\n}\n\n"
      "extern void _x_register_resource (void);\nvoid _x_register_resource (void)\n{\n  "
      "y_static_resource_init (&static_resource);\n}\n";
  // The comparison runs to the end of the file, so nothing may follow the register function.
  EXPECT_EQ(src.substr(data_end), tail);
  EXPECT_EQ(src.find("Y_HAS_CONSTRUCTORS"), std::string::npos);
  // The temporary bundle behind the source is gone.
  EXPECT_TRUE(restest::list_dir(p.file("tmp")).empty());
}

// Without --manual-register the source has to register itself through constructor and destructor
// functions, with a branch for the compilers that support them and a warning for the rest. The
// checks take the public function first, then the preprocessor lines, then the exact ending.
TEST(CompileResources, AutomaticRegistrationBlock) {
  Project p;
  p.describe("");
  auto r = p.compile({"--generate-source", "--internal", "app.yresource.xml"}, without_programs());
  ASSERT_EQ(r.status, 0) << describe(r);
  std::string src = read_file(p.file("app.c"));
  EXPECT_NE(src.find("\nY_GNUC_INTERNAL YResource *app_get_resource (void);\nYResource "
                     "*app_get_resource (void)\n"),
            std::string::npos);
  // This one search rules out both public functions, since "unregister_resource" contains the same
  // text.
  EXPECT_EQ(src.find("register_resource"), std::string::npos);
  // A newline at both ends of the expected text makes the search match complete lines, not parts
  // of longer ones.
  for (const char* line : {"\n#if  __GNUC__ > 2 || (__GNUC__ == 2 && __GNUC_MINOR__ >= 7)\n",
                           "\n#define Y_DEFINE_CONSTRUCTOR(_func) static void "
                           "__attribute__((constructor)) _func (void);\n",
                           "\n#define Y_DEFINE_DESTRUCTOR(_func) static void "
                           "__attribute__((destructor)) _func (void);\n",
                           "\n#elif defined (_MSC_VER) && (_MSC_VER >= 1500)\n",
                           "\n#elif defined (_MSC_VER)\n", "\n#elif defined(__SUNPRO_C)\n",
                           "\n/* constructors not supported for this compiler */\n"}) {
    EXPECT_NE(src.find(line), std::string::npos) << line;
  }
  const std::string ending =
      "\n#ifdef Y_HAS_CONSTRUCTORS\n\n#ifdef Y_DEFINE_CONSTRUCTOR_NEEDS_PRAGMA\n#pragma "
      "Y_DEFINE_CONSTRUCTOR_PRAGMA_ARGS(resource_constructor)\n#endif\nY_DEFINE_CONSTRUCTOR("
      "resource_constructor)\n#ifdef Y_DEFINE_DESTRUCTOR_NEEDS_PRAGMA\n#pragma "
      "Y_DEFINE_DESTRUCTOR_PRAGMA_ARGS(resource_destructor)\n#endif\nY_DEFINE_DESTRUCTOR("
      "resource_destructor)\n\n#else\n#warning \"Constructor not supported on this compiler, "
      "linking in resources will not work\"\n#endif\n\nstatic void resource_constructor "
      "(void)\n{\n  y_static_resource_init (&static_resource);\n}\n\nstatic void "
      "resource_destructor (void)\n{\n  y_static_resource_fini (&static_resource);\n}\n";
  // This has to stop the test: with a shorter source the unsigned subtraction below would wrap
  // round and substr would throw.
  ASSERT_GE(src.size(), ending.size());
  EXPECT_EQ(src.substr(src.size() - ending.size()), ending);
  EXPECT_EQ(src.find("http"), std::string::npos);
}

// Prefixes and aliases are joined with exactly one slash at each seam. The prefix "org/app/" and
// the alias "/icons/b.png" give "/org/app/icons/b.png", and a file in a section without a prefix
// lands directly under "/".
TEST(CompileResources, KeysFromPrefixesAndAliases) {
  Project p;
  p.write("a.png", "A");
  p.write("b.png", "B");
  p.write("c.txt", "C");
  p.write("data/x.txt", "X");
  p.describe(
      "<yresource prefix=\"/org/app\"><file>a.png</file></yresource>\n"
      "<yresource prefix=\"org/app/\"><file alias=\"/icons/b.png\">b.png</file></yresource>\n"
      "<yresource><file>c.txt</file></yresource>\n"
      "<yresource prefix=\"/p\"><file alias=\"x\">data/x.txt</file></yresource>");
  auto r = p.compile({"app.yresource.xml"}, without_programs());
  ASSERT_EQ(r.status, 0) << describe(r);
  BundleFile b(p.file("app.yresource"));
  ASSERT_TRUE(b.ok());
  // Besides the four files, the bundle holds a key for each folder level, ending in a slash. The
  // two sections for org/app share one set of folder keys although their prefixes are written
  // differently.
  EXPECT_EQ(b.keys(),
            (std::vector<std::string>{"/", "/c.txt", "/org/", "/org/app/", "/org/app/a.png",
                                      "/org/app/icons/", "/org/app/icons/b.png", "/p/", "/p/x"}));
  // The explicit length keeps the NUL stored after the file's contents; building the string from
  // the literal alone would stop before it.
  EXPECT_EQ(b.entry("/p/x")->data, std::string("X\0", 2));
  EXPECT_EQ(b.entry("/org/app/icons/b.png")->data, std::string("B\0", 2));
}

// Checks the tree and the stored triples for the four combinations of plain or compressed with
// filled or empty. The sources "a" and "b" are used twice under different aliases, so the plain
// and compressed entries can be compared.
TEST(CompileResources, BundleLayout) {
  Project p;
  p.write("a", "0123456789");
  p.write("b", "");
  p.describe(
      "<yresource prefix=\"/org/app\"><file>a</file></yresource>"
      "<yresource prefix=\"/org\"><file>b</file><file alias=\"a.z\" compressed=\"true\">a</file>"
      "<file alias=\"e.z\" compressed=\"yes\">b</file></yresource>");
  auto r = p.compile({"app.yresource.xml"}, without_programs());
  ASSERT_EQ(r.status, 0) << describe(r);
  BundleFile b(p.file("app.yresource"));
  ASSERT_TRUE(b.ok());
  using V = std::vector<std::string>;
  // Child names are relative to their folder, and a folder among them keeps its trailing slash.
  EXPECT_EQ(b.children("/"), V{"org/"});
  EXPECT_EQ(b.children("/org/"), (V{"a.z", "app/", "b", "e.z"}));
  EXPECT_EQ(b.children("/org/app/"), V{"a"});
  EXPECT_EQ(b.parent("/"), "");
  EXPECT_EQ(b.parent("/org/"), "/");
  EXPECT_EQ(b.parent("/org/app/a"), "/org/app/");
  // Folder keys exist and have children but hold no file value.
  for (const char* dir : {"/", "/org/", "/org/app/"}) EXPECT_FALSE(b.entry(dir)) << dir;

  auto plain = b.entry("/org/app/a");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size, 10u);
  EXPECT_EQ(plain->flags, 0u);
  // The size field says 10 while 11 bytes are stored: the added NUL isn't counted.
  EXPECT_EQ(plain->data, std::string("0123456789\0", 11));

  auto empty = b.entry("/org/b");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size, 0u);
  EXPECT_EQ(empty->flags, 0u);
  EXPECT_EQ(empty->data, std::string("\0", 1));

  auto packed = b.entry("/org/a.z");
  ASSERT_TRUE(packed);
  // For a compressed file the size is that of the inflated contents, not of the stored stream;
  // flag value 1 marks the compression.
  EXPECT_EQ(packed->size, 10u);
  EXPECT_EQ(packed->flags, 1u);
  // Stops the test before the two header bytes are indexed in a stream that is too short.
  ASSERT_GE(packed->data.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(packed->data[0]), 0x78);  // zlib header, level 9
  EXPECT_EQ(static_cast<unsigned char>(packed->data[1]), 0xda);
  EXPECT_EQ(restest::inflate_zlib(packed->data, 10), "0123456789");

  auto packed_empty = b.entry("/org/e.z");
  ASSERT_TRUE(packed_empty);
  EXPECT_EQ(packed_empty->size, 0u);
  EXPECT_EQ(packed_empty->flags, 1u);
  // An empty file marked as compressed is still stored as a zlib stream, one that inflates to
  // nothing, instead of as a bare NUL.
  EXPECT_EQ(restest::inflate_zlib(packed_empty->data, 0), "");
}

// A section with a prefix but no files creates no keys for that prefix, and the run still succeeds
// with a bundle of fixed size.
TEST(CompileResources, NoFilesGivesAnEmptyRootTable) {
  Project p;
  p.describe("<yresource prefix=\"/x\"></yresource>");
  ASSERT_EQ(p.compile({"app.yresource.xml"}, without_programs()).status, 0);
  std::string bundle = read_file(p.file("app.yresource"));
  EXPECT_EQ(bundle.size(), 32u);
  // These are the last 8 of the 32 bytes. The length is passed explicitly because the literal
  // begins with NULs.
  EXPECT_EQ(bundle.substr(24), std::string("\0\0\0\x28\0\0\0\0", 8));
}

TEST(CompileResources, LargeCompressedFileRoundTrips) {
  Project p;
  std::string text;
  // The numbers run 0, 7919, 5831 and so on, and start over after 10007 lines. The text varies
  // from line to line but still repeats enough to shrink below half its size. The size is tested
  // before a line is added, so the text ends slightly above 3 MiB.
  for (long i = 0; text.size() < 3 * 1024 * 1024; ++i)
    text += "line " + std::to_string(i * 7919 % 10007) + "\n";
  p.write("big.txt", text);
  p.describe("<yresource><file compressed=\"true\">big.txt</file></yresource>");
  ASSERT_EQ(p.compile({"app.yresource.xml"}, without_programs()).status, 0);
  BundleFile b(p.file("app.yresource"));
  auto e = b.entry("/big.txt");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->size, text.size());
  EXPECT_LT(e->data.size(), text.size() / 2);
  // The true length is passed as the expected size; a stream inflating to more than one byte
  // beyond it would give nothing.
  EXPECT_EQ(restest::inflate_zlib(e->data, text.size()), text);
}

// Folders are searched in the order of the options and the first match wins: a.txt exists in both
// and comes from "first", while b.txt is found in "second". An absolute name is used directly.
TEST(CompileResources, SourceDirectories) {
  Project p;
  p.write("first/a.txt", "first");
  p.write("second/a.txt", "second");
  p.write("second/b.txt", "b");
  std::string abs = p.write("elsewhere/c.txt", "c");
  // The alias gives the absolute file a short, known key; without it the key would come from the
  // scratch folder's path.
  p.describe("<yresource><file>a.txt</file><file>b.txt</file><file alias=\"c\">" + abs +
             "</file></yresource>");
  auto r = p.compile({"--sourcedir", "first", "--sourcedir", "second", "app.yresource.xml"},
                     without_programs());
  ASSERT_EQ(r.status, 0) << describe(r);
  BundleFile b(p.file("app.yresource"));
  EXPECT_EQ(b.entry("/a.txt")->data, std::string("first\0", 6));
  EXPECT_EQ(b.entry("/b.txt")->data, std::string("b\0", 2));
  EXPECT_EQ(b.entry("/c")->data, std::string("c\0", 2));

  auto deps = p.compile({"--generate-dependencies", "--sourcedir", "first", "--sourcedir", "second",
                         "app.yresource.xml"},
                        without_programs());
  ASSERT_EQ(deps.status, 0) << describe(deps);
  // The list names files where they were found, one per line in the description's order, so the
  // chosen folder shows in front of the name.
  EXPECT_EQ(deps.out, "first/a.txt\nsecond/b.txt\n" + abs + "\n");
  EXPECT_FALSE(yexa_test::file_exists(p.file("app.yresource.c")));
}

// An unknown preprocess option and a folder in place of a file both make a normal build fail, yet
// both pass here. The list needs the files to be located, not opened or converted.
TEST(CompileResources, DependencyListReadsNothing) {
  Project p;
  p.write("a.txt", "a");
  mkdir(p.file("adir").c_str(), 0755);
  p.describe("<yresource><file preprocess=\"bogus\">a.txt</file><file>adir</file></yresource>");
  auto r = p.compile({"--generate-dependencies", "app.yresource.xml"}, without_programs());
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.out, "a.txt\nadir\n");
  EXPECT_FALSE(yexa_test::file_exists(p.file("app.yresource")));

  // With source output as well, the list is all that is made.
  auto with_source = p.compile(
      {"--generate-dependencies", "--generate-source", "app.yresource.xml"}, without_programs());
  EXPECT_EQ(with_source.status, 0) << describe(with_source);
  EXPECT_EQ(with_source.out, "a.txt\nadir\n");
  EXPECT_FALSE(yexa_test::file_exists(p.file("app.c")));

  // Replaces the description in the same folder for the failing case.
  p.describe("<yresource><file>a.txt</file><file>gone.txt</file></yresource>");
  auto missing = p.compile({"--generate-dependencies", "app.yresource.xml"}, without_programs());
  EXPECT_EQ(missing.status, 1);
  // Although a.txt is found before gone.txt fails, nothing is printed: a caller gets the full list
  // or none of it.
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("Failed to locate 'gone.txt' in current directory"), std::string::npos)
      << missing.err;
}

TEST(CompileResources, FileNameIsTakenAsWritten) {
  Project p;
  p.write(" a.txt ", "spaced");
  p.describe("<yresource><file> a.txt </file><file><![CDATA[ a.txt ]]></file></yresource>");
  // The same name twice: once as text, once as CDATA, giving the same key.
  auto r = p.compile({"app.yresource.xml"}, without_programs());
  EXPECT_EQ(r.status, 1);
  // There are two blanks after "a.txt": the first belongs to the file name and the second to the
  // message. The leading blank is kept in the key as well, directly after the slash.
  EXPECT_NE(r.err.find("File / a.txt  appears multiple times in the resource"), std::string::npos)
      << r.err;

  p.describe("<yresource><file> a.txt </file></yresource>");
  ASSERT_EQ(p.compile({"app.yresource.xml"}, without_programs()).status, 0);
  BundleFile b(p.file("app.yresource"));
  EXPECT_EQ(b.entry("/ a.txt ")->data, std::string("spaced\0", 7));
}

// Each entry is one way for a description to go wrong, with a piece of the message it has to
// cause. The loop adds what the failures share: status 1, empty standard output, the description's
// name in front, a full stop at the end, and no bundle.
TEST(CompileResources, DescriptionErrors) {
  struct Case {
    std::string body;     // inside <yresources>, or a whole document when it starts with '!'
    std::string message;  // expected on standard error after "app.yresource.xml: "
  } cases[] = {
      {"!<resources/>", "Error on line 1 char "},
      {"!<resources/>", "Element <resources> not allowed at toplevel."},
      {"<file>a.txt</file>", "Element <file> not allowed inside <yresources>."},
      {"<yresource><yresource/></yresource>",
       "Element <yresource> not allowed inside <yresource>."},
      {"<yresource><file>a.txt<x/></file></yresource>", "Element <x> not allowed inside <file>."},
      {"<yresource/> word <yresource/>", "text may not appear inside <yresources>."},
      {"<yresource>word</yresource>", "text may not appear inside <yresource>."},
      {"<yresource prefix=\"/a\" bogus=\"1\"/>", "bogus"},
      {"<yresource><file size=\"1\">a.txt</file></yresource>", "size"},
      {"<yresource><file compressed=\"maybe\">a.txt</file></yresource>", "maybe"},
      {"<yresource><file>a.txt</file><file alias=\"a.txt\">b.txt</file></yresource>",
       "File /a.txt appears multiple times in the resource."},
      {"<yresource prefix=\"/p\"><file alias=\"x\">a.txt</file><file "
       "alias=\"x\">b.txt</file></yresource>",
       "File /p/x appears multiple times in the resource."},
      {"<yresource><file>none.txt</file></yresource>",
       "Failed to locate 'none.txt' in current directory."},
      {"<yresource><file preprocess=\"xml-stripblanks, to-pixdata\">a.txt</file></yresource>",
       "Unknown processing option \" to-pixdata\"."},
      {"<yresource><file preprocess=\"compress\">a.txt</file></yresource>",
       "Unknown processing option \"compress\"."},
      {"<yresource><file>adir</file></yresource>", "Error reading file adir: "},
      // Exists, but every read fails (even for root).
      {"<yresource><file>/proc/self/mem</file></yresource>", "Error reading file /proc/self/mem: "},
      {"<yresource><file preprocess=\"to-pixdata\">a.txt</file></yresource>",
       "to-pixbuf preprocessing requested but MURL_PIXBUF_PIXDATA not set and murl-pixbuf-pixdata "
       "not found in path."},
      {"<yresource><file alias=\"dir/\">a.txt</file></yresource>", "/dir/"},
      {"<yresource><file>a.txt</file>", "Error on line"},
      {"!", "app.yresource.xml: "},
  };
  for (const auto& c : cases) {
    Project p;
    p.write("a.txt", "a");
    p.write("b.txt", "b");
    mkdir(p.file("adir").c_str(), 0755);
    // After a "!" the rest is written without the usual wrapper, so a wrong root element can be
    // tested; "!" alone makes an empty document.
    if (c.body.size() && c.body[0] == '!')
      p.write("app.yresource.xml", c.body.substr(1));
    else
      p.describe(c.body);
    auto r = p.compile({"app.yresource.xml"}, without_programs());
    EXPECT_EQ(r.status, 1) << c.body;
    EXPECT_EQ(r.out, "");
    // The notice about the missing xmllint comes first even when the description can't be parsed,
    // so the error is expected directly after it.
    EXPECT_TRUE(starts_with(r.err, std::string(kSkipXml) + "app.yresource.xml: ")) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.body << "\n" << r.err;
    // The size test keeps the subtraction from wrapping when the error text is very short.
    EXPECT_TRUE(r.err.size() > 2 && r.err.substr(r.err.size() - 2) == ".\n") << r.err;
    EXPECT_FALSE(yexa_test::file_exists(p.file("app.yresource"))) << c.body;
  }
}

// Written without describe, so that the line breaks are exactly those shown and the stray word has
// a line to itself. The check accepts whatever line number is reported.
TEST(CompileResources, PositionPrefixNamesTheLine) {
  Project p;
  p.write("app.yresource.xml", "<yresources>\n  <yresource/>\n  stray\n</yresources>\n");
  auto r = p.compile({"app.yresource.xml"}, without_programs());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("app.yresource.xml: Error on line "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("text may not appear inside <yresources>.\n"), std::string::npos) << r.err;
}

// The file exists under src, but "other" is the folder searched. With --sourcedir given, the
// message speaks of source directories instead of the current directory.
TEST(CompileResources, MissingFileInSourceDirectories) {
  Project p;
  p.write("src/a.txt", "a");
  p.describe("<yresource><file>a.txt</file></yresource>");
  auto r = p.compile({"--sourcedir", "other", "app.yresource.xml"}, without_programs());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("app.yresource.xml: Error on line "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": Failed to locate 'a.txt' in any source directory.\n"), std::string::npos)
      << r.err;
}

// These runs fail before any description is needed; the folder is empty. For errors in the options
// the table asks just for the option's name, leaving the rest of the wording open.
TEST(CompileResources, CommandLineErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "You should give exactly one file name\n"},
      {{"a.xml", "b.xml"}, "You should give exactly one file name\n"},
      {{"--bogus", "a.xml"}, "bogus"},
      {{"--target"}, "target"},
  };
  for (const auto& c : cases) {
    Project p;
    auto r = p.compile(c.args, without_programs());
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  Project p;
  // Here the command line is correct and the description itself is absent, so the error has to
  // name that file.
  auto missing = p.compile({"nothere.xml"}, without_programs());
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("nothere.xml"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.err.back(), '\n');
}

// Help goes to standard output with status 0, while the command line errors go to standard error
// with status 1.
TEST(CompileResources, HelpListsTheOptions) {
  Project p;
  auto r = p.compile({"--help"}, without_programs());
  EXPECT_EQ(r.status, 0) << describe(r);
  for (const char* text :
       {"Compile a resource specification into a resource file.\nResource specification files "
        "have the extension .yresource.xml,\nand the resource file have the extension called "
        ".yresource.",
        "--target=FILE", "--sourcedir=DIRECTORY", "--generate-dependencies", "--manual-register",
        "--internal", "--c-name", "Don't export functions; declare them Y_GNUC_INTERNAL"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  }
}

TEST(CompileResources, OutputThatCannotBeWritten) {
  Project p;
  p.describe("");
  auto header = p.compile({"--generate-header", "--target", "no/such/dir/x.h", "app.yresource.xml"},
                          without_programs());
  EXPECT_EQ(header.status, 1);
  // The comparison is exact, and this message ends without a newline, unlike the one for the
  // bundle below.
  EXPECT_EQ(header.err, std::string(kSkipXml) + "can't write to file no/such/dir/x.h");

  auto bundle =
      p.compile({"--target", "no/such/dir/x.yresource", "app.yresource.xml"}, without_programs());
  EXPECT_EQ(bundle.status, 1);
  EXPECT_TRUE(starts_with(bundle.err, kSkipXml)) << bundle.err;
  // sizeof counts the array's NUL, so this asks for at least two characters after the notice: some
  // message besides its newline.
  EXPECT_GT(bundle.err.size(), sizeof kSkipXml);
  EXPECT_EQ(bundle.err.back(), '\n');
}

TEST(CompileResources, NoTemporaryFileForTheSource) {
  Project p;
  p.describe("");
  RunOptions opts = without_programs();
  // The folder named here does not exist, so the temporary bundle that source output is made from
  // can't be created. The run has to stop there and leave no app.c.
  opts.env["TMPDIR"] = p.file("no-such-dir");
  auto r = p.compile({"--generate-source", "app.yresource.xml"}, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(kSkipXml) + "Can't open temp file\n");
  EXPECT_FALSE(yexa_test::file_exists(p.file("app.c")));
}

TEST(CompileResources, XmlStripBlanksWithTheRealXmllint) {
  Project p;
  p.write("ui.xml", "<a>\n  <b>x</b>\n  <c/>\n</a>\n");
  p.describe("<yresource><file preprocess=\"xml-stripblanks\">ui.xml</file></yresource>");
  RunOptions opts;
  // PATH stays as it is, so the compiler finds the installed xmllint by searching. This test
  // therefore needs that program on the machine; without it the skip notice would appear in
  // standard error.
  opts.unset_env = {"XMLLINT", "MURL_PIXBUF_PIXDATA"};
  auto r = p.compile({"app.yresource.xml"}, opts);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.err, "");
  BundleFile b(p.file("app.yresource"));
  auto e = b.entry("/ui.xml");
  ASSERT_TRUE(e);
  // The blanks between elements have to go while the text inside <b> stays. The expected markup is
  // searched for, not compared whole, so whatever xmllint writes around it doesn't matter.
  EXPECT_EQ(e->data.find("\n  <b>"), std::string::npos) << e->data;
  EXPECT_NE(e->data.find("<a><b>x</b><c/></a>"), std::string::npos) << e->data;
  // The size is taken after preprocessing, so it matches the stripped text; the one byte of
  // difference is the stored NUL.
  EXPECT_EQ(e->size + 1, e->data.size());
  // Preprocessing writes temporary files named "resource-..." into the working folder, and they
  // have to be removed again.
  EXPECT_TRUE(p.files_starting_with("resource-").empty());
}

// A missing xmllint is no error: the notice is printed, the run succeeds and the file is stored
// with its blanks untouched. A missing pixdata converter, by contrast, stops the run, as
// DescriptionErrors shows.
TEST(CompileResources, XmlStripBlanksWithoutXmllint) {
  Project p;
  const std::string xml = "<a>\n  <b/>\n</a>\n";
  p.write("ui.xml", xml);
  p.describe("<yresource><file preprocess=\"xml-stripblanks\">ui.xml</file></yresource>");
  auto r = p.compile({"app.yresource.xml"}, without_programs());
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.err, kSkipXml);
  BundleFile b(p.file("app.yresource"));
  EXPECT_EQ(b.entry("/ui.xml")->data, xml + std::string(1, '\0'));
}

TEST(CompileResources, PreprocessingPrograms) {
  Project p;
  // The converter tags its input and records its arguments.
  std::string conv = write_script(
      p, "tools/conv", "printf 'PIX:' > \"$2\"; cat \"$1\" >> \"$2\"; echo \"$1\" >> conv.log\n");
  // The script insists on the exact options and exits with 3 otherwise. Output is $4 and input is
  // $5; the line it echoes is there to show that its standard output is thrown away.
  std::string lint = write_script(p, "tools/lint",
                                  "[ \"$1 $2 $3\" = '--nonet --noblanks --output' ] || exit 3\n"
                                  "tr -d ' \\n' < \"$5\" > \"$4\"; echo lint-said-this\n");
  p.write("img.png", "raw image");
  p.write("both.xml", "<a> <b/> </a>\n");
  p.write("-dash.png", "dash");
  // For both.xml the two programs run in turn: "<a> <b/> </a>" becomes "<a><b/></a>", the
  // converter puts "PIX:" in front, and the result is compressed last.
  p.describe(
      "<yresource><file preprocess=\"to-pixdata\">img.png</file>"
      "<file preprocess=\"xml-stripblanks,to-pixdata\" compressed=\"true\">both.xml</file>"
      "<file preprocess=\"to-pixdata\">-dash.png</file></yresource>");
  // without_programs is not used, because the scripts call cat and tr and need a working PATH.
  RunOptions opts;
  opts.env["XMLLINT"] = lint;
  opts.env["MURL_PIXBUF_PIXDATA"] = conv;
  auto r = p.compile({"app.yresource.xml"}, opts);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.out, "");  // the programs' standard output is discarded
  EXPECT_EQ(r.err, "");
  BundleFile b(p.file("app.yresource"));
  // The length 14 is made up of 4 for "PIX:", 9 for "raw image" and 1 for the NUL.
  EXPECT_EQ(b.entry("/img.png")->data, std::string("PIX:raw image\0", 14));
  auto both = b.entry("/both.xml");
  ASSERT_TRUE(both);
  EXPECT_EQ(restest::inflate_zlib(both->data, both->size), "PIX:<a><b/></a>");
  EXPECT_EQ(b.entry("/-dash.png")->data, std::string("PIX:dash\0", 9));
  // The converter read the XML program's temporary output, then the files by name.
  std::string log = read_file(p.file("conv.log"));
  // The log keeps the order of the calls, so the line after img.png is the temporary file made for
  // both.xml.
  EXPECT_NE(log.find("img.png\nresource-"), std::string::npos) << log;
  // The "./" in front keeps a program from taking a file name that begins with a dash for an
  // option.
  EXPECT_NE(log.find("./-dash.png\n"), std::string::npos) << log;
  EXPECT_TRUE(p.files_starting_with("resource-").empty());
}

// Covers a converter that exits with an error, one killed by a signal, and one that isn't there.
// In each case the temporary files have to go and no bundle may appear.
TEST(CompileResources, FailingOrMissingConverter) {
  struct Case {
    std::string converter;
    std::string message;
  } cases[] = {
      {"#!/bin/sh\nexit 4\n", "4"},
      {"#!/bin/sh\nkill -9 $$\n", "9"},
      {"", "Failed to execute"},
  };
  for (const auto& c : cases) {
    Project p;
    std::string conv = p.file("conv");
    // An empty script text means that no file is written, so the variable names a program that
    // doesn't exist.
    if (!c.converter.empty()) {
      p.write("conv", c.converter);
      chmod(conv.c_str(), 0755);
    }
    p.write("img.png", "raw");
    p.describe("<yresource><file preprocess=\"to-pixdata\">img.png</file></yresource>");
    // The scripts still run with this PATH: their interpreter is given by its full path, and exit
    // and kill are built into the shell.
    RunOptions opts = without_programs();
    opts.env["MURL_PIXBUF_PIXDATA"] = conv;
    auto r = p.compile({"app.yresource.xml"}, opts);
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_NE(r.err.find("app.yresource.xml: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(p.files_starting_with("resource-").empty()) << c.converter;
    EXPECT_FALSE(yexa_test::file_exists(p.file("app.yresource")));
  }
}

TEST(CompileResources, UnreadableFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  Project p;
  p.write("secret.txt", "x");
  // The file can still be located without permission to read it, so the error comes from reading
  // and not from the search.
  chmod(p.file("secret.txt").c_str(), 0);
  p.describe("<yresource><file>secret.txt</file></yresource>");
  auto r = p.compile({"app.yresource.xml"}, without_programs());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error reading file secret.txt: "), std::string::npos) << r.err;
}

// An earlier file under the output's name is replaced as a whole, and no working file may be left
// next to it.
TEST(CompileResources, ReplacesAnExistingBundleWhole) {
  Project p;
  p.write("a.txt", "new");
  p.write("app.yresource", "old contents");
  p.describe("<yresource><file>a.txt</file></yresource>");
  ASSERT_EQ(p.compile({"app.yresource.xml"}, without_programs()).status, 0);
  BundleFile b(p.file("app.yresource"));
  EXPECT_EQ(b.entry("/a.txt")->data, std::string("new\0", 4));
  // A leftover whose name begins like the bundle's would be counted as a third file.
  EXPECT_EQ(p.files_starting_with("app.yresource").size(), 2u);  // the bundle and the description
}

// Plain files go from the source into the bundle, and the bundle into the
// generated source, without being held in memory: both outputs are made
// under an address-space limit far below their size.
#if defined(__SANITIZE_ADDRESS__)
#define RESTEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test for __has_feature has an #if of its own because a compiler that lacks it couldn't parse
// the call, even behind a defined() on the same line.
#define RESTEST_ADDRESS_SANITIZER 1
#endif
#endif

TEST(CompileResources, LargeOutputsUnderAMemoryLimit) {
#if defined(RESTEST_ADDRESS_SANITIZER)
  GTEST_SKIP() << "the sanitizer runtime reserves more address space than the limit";
#endif
  Project p;
  // 48 MiB, more than the whole address space allowed below, so not even one of the two big files
  // fits in memory.
  std::string big(48 << 20, '\0');
  // The cast keeps bits 13 to 20 of the product, which depend on the low 21 bits of i. The pattern
  // repeats after 2 MiB, so a misplaced or repeated small block shows up in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  p.write("big1.bin", big);
  // The same length as big1.bin but shifted by one byte, so mixing up the two entries can't go
  // unnoticed.
  p.write("big2.bin", big.substr(1) + "!");
  p.write("small.txt", "small");
  p.describe(
      "<yresource prefix=\"/m\"><file>big1.bin</file><file>small.txt</file>"
      "<file>big2.bin</file></yresource>");
  const std::string tool = yexa_test::tool_path("yexa-compile-resources");
  for (const char* args : {"--target app.yresource", "--generate-source --target app.c"}) {
    RunOptions o = without_programs();
    o.cwd = p.path();
    o.env["PATH"] = "/usr/bin:/bin";
    // ulimit -v counts in KiB, which makes the limit about 39 MiB. exec puts the tool in the place
    // of the shell that set the limit, and passing its path as $0 avoids quoting it inside the
    // command.
    o.args = {"-c", "ulimit -v 40000 && exec \"$0\" " + std::string(args) + " app.yresource.xml",
              tool};
    auto r = yexa_test::run_program("bash", o);
    ASSERT_EQ(r.status, 0) << args << "\n" << describe(r);
  }
  BundleFile bundle(p.file("app.yresource"));
  ASSERT_TRUE(bundle.ok());
  auto first = bundle.entry("/m/big1.bin");
  auto second = bundle.entry("/m/big2.bin");
  auto small = bundle.entry("/m/small.txt");
  ASSERT_TRUE(first && second && small);
  EXPECT_EQ(first->size, big.size());
  // Compared with == inside EXPECT_TRUE, so a mismatch doesn't print tens of megabytes.
  EXPECT_TRUE(first->data == big + std::string(1, '\0'));
  EXPECT_TRUE(second->data == big.substr(1) + "!" + std::string(1, '\0'));
  // Five letters and a length of 6: the last byte is the literal's own NUL, matching the stored
  // one.
  EXPECT_EQ(small->data, std::string("small", 6));

  // A compressed file has to be in memory: under the limit that fails with
  // a message and status 1, never the runtime's text or an abort.
  p.describe("<yresource prefix=\"/m\"><file compressed=\"true\">big1.bin</file></yresource>",
             "packed.yresource.xml");
  RunOptions o = without_programs();
  o.cwd = p.path();
  // The same limit as above; the one change that matters is compressed="true" on the file.
  o.args = {"-c", "ulimit -v 40000 && exec \"$0\" --target packed.yresource packed.yresource.xml",
            tool};
  auto packed = yexa_test::run_program("bash", o);
  EXPECT_EQ(packed.status, 1) << describe(packed);
  EXPECT_NE(packed.err.find("packed.yresource.xml: "), std::string::npos) << packed.err;
  EXPECT_NE(packed.err.find("Not enough memory to read file big1.bin."), std::string::npos)
      << packed.err;
  for (const char* raw : {"std::", "terminate", "CRITICAL"})
    EXPECT_EQ(packed.err.find(raw), std::string::npos) << packed.err;
  EXPECT_FALSE(yexa_test::file_exists(p.file("packed.yresource")));

  // The source embeds exactly the bundle's bytes, across every buffer.
  std::string src = read_file(p.file("app.c"));
  // The searched text is six characters long, hence the + 6 below to reach the first byte line. If
  // it is missing, the next search starts past the end and fails too, so the single assertion
  // covers both.
  size_t head_end = src.find("= { {\n");
  size_t data_end = src.find("} };\n", head_end);
  ASSERT_NE(data_end, std::string::npos);
  EXPECT_TRUE(decode_byte_lines(src, head_end + 6, data_end) == read_file(p.file("app.yresource")));
}

// --dependency-file writes a make rule: the output, then the description and
// each listed file as found, escaped as make reads names.
TEST(CompileResources, DependencyFileNamesEveryInput) {
  // The rule's target follows the output in all kinds. With no options it is derived from the
  // description and keeps its folder, "sub dir", which then needs escaping.
  struct Case {
    std::vector<std::string> args;
    std::string target;  // the rule's target
  } cases[] = {
      {{"--target", "out.yresource"}, "out.yresource"},
      {{"--generate-source", "--target", "out.c"}, "out.c"},
      {{"--generate-header", "--target", "out.h"}, "out.h"},
      {{}, "sub dir/app.yresource"},
  };
  for (const auto& c : cases) {
    Project p;
    p.write("sub dir/a.txt", "a");
    p.write("sub dir/$b.txt", "b");
    p.describe("<yresource><file>sub dir/a.txt</file><file>sub dir/$b.txt</file></yresource>",
               "sub dir/app.yresource.xml");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--dependency-file=deps.d", "sub dir/app.yresource.xml"});
    auto r = p.compile(args, without_programs());
    ASSERT_EQ(r.status, 0) << describe(r);
    std::string target = c.target;
    // Puts a backslash before each blank. In "sub dir/app.yresource" the blank at 3 moves to 4, so
    // the search goes on from 5; starting sooner would find the same blank again without end.
    for (size_t at = target.find(' '); at != std::string::npos; at = target.find(' ', at + 2))
      target.insert(at, "\\");
    // In make a lone "$" begins a variable, so "$b.txt" has to be written "$$b.txt". A backslash
    // ends every line but the last, joining them into one rule.
    EXPECT_EQ(read_file(p.file("deps.d")), target +
                                               ": sub\\ dir/app.yresource.xml \\\n"
                                               " sub\\ dir/a.txt \\\n"
                                               " sub\\ dir/$$b.txt\n");
  }
  // The option is hidden from the help; a failed run writes no rule.
  Project p;
  EXPECT_EQ(p.compile({"--help"}).out.find("dependency-file"), std::string::npos);
  p.describe("<yresource><file>missing.txt</file></yresource>");
  EXPECT_EQ(p.compile({"--dependency-file=deps.d", "app.yresource.xml"}, without_programs()).status,
            1);
  EXPECT_FALSE(yexa_test::file_exists(p.file("deps.d")));
}

// A plain file is measured when the description is read and copied when the
// bundle is written. One that changes in between would shift every later
// offset, or be stored half old, half new: the run fails instead, and the
// old bundle stays. Here the XML program of a later file plays the other
// writer.
TEST(CompileResources, FileChangedBeforeItIsCopied) {
  // The 27 bytes of plain.txt shrink to 7, grow to 36, or disappear. Shrinking and growing give
  // the same message, while a removed file gives the system's own error.
  struct Case {
    std::string change;   // what the other writer does to plain.txt
    std::string message;  // on standard error
  } cases[] = {
      {"printf 'shorter' > plain.txt",
       "Error reading file plain.txt: the file changed while it was read"},
      {"printf ' and more' >> plain.txt",
       "Error reading file plain.txt: the file changed while it was read"},
      {"rm plain.txt", "Error reading file plain.txt: No such file or directory"},
  };
  for (const auto& c : cases) {
    Project p;
    p.write("plain.txt", "a plain file of some length");
    p.write("doc.xml", "<a/>");
    p.write("app.yresource", "the old bundle");
    // The script runs for doc.xml, when plain.txt has already been measured. It makes the change
    // and then copies its input to its output, so that preprocessing itself succeeds and the
    // failure can come from plain.txt alone.
    std::string lint = write_script(p, "tools/lint", c.change + "\ncp \"$5\" \"$4\"\n");
    p.describe(
        "<yresource><file>plain.txt</file>"
        "<file preprocess=\"xml-stripblanks\">doc.xml</file></yresource>");
    // PATH is left alone because the script needs cp and rm.
    RunOptions opts;
    opts.env["XMLLINT"] = lint;
    auto r = p.compile({"app.yresource.xml"}, opts);
    EXPECT_EQ(r.status, 1) << c.change << "\n" << describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The old text has to survive, which shows that the output isn't touched until the new bundle
    // is complete.
    EXPECT_EQ(read_file(p.file("app.yresource")), "the old bundle") << c.change;
    EXPECT_TRUE(p.files_starting_with("app.yresource.").size() == 1) << c.change;  // the .xml only
  }
}
