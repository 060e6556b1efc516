// The option parser: word forms, errors, groups, remaining words and the
// help text.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <yexa/ycxx.hpp>

#include "../support/temp_dir.h"

namespace {

// The words of a command line as a writable argv.
struct Argv {
  // Copying is deleted because ptrs holds addresses of characters owned by this object's own
  // strings; a copied ptrs would still point into the source object.
  Argv(const Argv&) = delete;
  Argv& operator=(const Argv&) = delete;
  std::vector<std::string> storage;
  std::vector<char*> ptrs;
  // The words are moved into storage before any address is taken, and storage is not resized
  // afterwards, so the pointers stay valid as long as the object lives. The words {"p", "x"} give
  // three pointers, the last one null, as a real argv has.
  explicit Argv(std::vector<std::string> words) : storage(std::move(words)) {
    for (auto& s : storage) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
  // The closing null is not counted: three pointers mean an argc of 2. The value is worked out
  // from ptrs, so take it before a parse, which changes only the caller's own argc variable.
  int argc() const { return (int)ptrs.size() - 1; }
};

// Reads exactly argc entries and does not stop at a null, so a comparison with the result also
// checks the count that the parser wrote back.
std::vector<std::string> words_of(int argc, char** argv) {
  std::vector<std::string> v;
  for (int i = 0; i < argc; i++) v.push_back(argv[i]);
  return v;
}

std::vector<std::string> strv_of(char** v) {
  std::vector<std::string> out;
  // A null list gives an empty vector, the same as a list that holds nothing but its terminator.
  for (char** p = v; p && *p; p++) out.push_back(*p);
  return out;
}

// The option table of a typical tool.
struct Options {
  // The pointer fields start as null and receive allocated memory from the parser, which the
  // destructor releases. Null therefore also means that the option was not given.
  char* targetdir = nullptr;
  yboolean strict = FALSE;
  yboolean verbose = FALSE;
  // Starts as TRUE because "loud" has the reverse flag and stores FALSE here; with FALSE as the
  // start a test could not see that the option had any effect.
  yboolean quiet = TRUE;
  // The start value of -1 lets a test tell an untouched target from one that was set, since the
  // failing command lines also contain "-n 7".
  yint count = -1;
  yint64 big = 0;
  double ratio = 0;
  char* output = nullptr;
  char** schema_files = nullptr;
  char** tags = nullptr;
  // Frees what the parser stored. A field whose option was not given is still null at this point.
  ~Options() {
    y_free(targetdir);
    y_free(output);
    y_strfreev(schema_files);
    y_strfreev(tags);
  }
  // The entries hold the addresses of this object's fields, so the object must stay where it is
  // and outlive each parse that uses the table. The last element marks the end, as the table is
  // passed on as a bare pointer without a length.
  std::vector<YOptionEntry> entries() {
    return {
        {"targetdir", 0, 0, Y_OPTION_ARG_FILENAME, &targetdir, "where to store the file",
         "DIRECTORY"},
        {"strict", 0, 0, Y_OPTION_ARG_NONE, &strict, "Abort on any errors", nullptr},
        {"verbose", 'v', 0, Y_OPTION_ARG_NONE, &verbose, "Say more", nullptr},
        {"loud", 'l', Y_OPTION_FLAG_REVERSE, Y_OPTION_ARG_NONE, &quiet, "Say it loudly", nullptr},
        {"count", 'n', 0, Y_OPTION_ARG_INT, &count, "How many", "N"},
        {"big", 0, 0, Y_OPTION_ARG_INT64, &big, "A big number", "N"},
        {"ratio", 0, 0, Y_OPTION_ARG_DOUBLE, &ratio, "A ratio", "R"},
        {"output", 'o', 0, Y_OPTION_ARG_STRING, &output, "Output name", "NAME"},
        {"schema-file", 0, Y_OPTION_FLAG_HIDDEN, Y_OPTION_ARG_FILENAME_ARRAY, &schema_files, "file",
         "FILE"},
        {"tag", 't', 0, Y_OPTION_ARG_STRING_ARRAY, &tags, "A tag", "TAG"},
        Y_OPTION_ENTRY_NULL,
    };
  }
};

using y::OptionContextPtr;

// The status is the exit code, or -1 if the child did not end by exiting, for example after a
// signal.
struct Child {
  int status;
  std::string out;
};

// Runs f in a child process and returns its exit status and standard output.
template <typename F>
Child run_in_child(F f) {
  // The pipe must exist before the fork, so that both processes hold its ends: the child writes to
  // fds[1] and the parent reads from fds[0].
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  // Text still buffered in the parent would be copied by fork, and the child could then write it
  // into the pipe as if f had printed it.
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    // From here on, all that f prints to standard output goes into the pipe, including output from
    // the library code it calls.
    dup2(fds[1], 1);
    close(fds[0]);
    f();
    // Reached only if f returns. A test that expects status 0 thereby proves that the called code
    // ended the process itself. _exit also keeps the child from going on with the parent's
    // remaining tests.
    _exit(99);
  }
  // The parent has to give up its own write end, or the read loop below would never see the end of
  // the output.
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
  close(fds[0]);
  int status = 0;
  // Waiting comes after reading to the end: a child that filled the pipe would block in its write
  // and never exit if the parent waited first.
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace

// Each case is one command line, the words that must be left in argv and a check of the stored
// values. The program name stays first in every result.
TEST(Option, WordFormsAreRecognisedAndRemoved) {
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> rest;
    void (*check)(const Options&);
  } cases[] = {
      {{"prog", "--targetdir=/tmp/x", "dir"},
       {"prog", "dir"},
       [](const Options& o) { EXPECT_STREQ(o.targetdir, "/tmp/x"); }},
      {{"prog", "a", "--targetdir", "/t", "b"},
       {"prog", "a", "b"},
       [](const Options& o) { EXPECT_STREQ(o.targetdir, "/t"); }},
      {{"prog", "-n", "5", "x"}, {"prog", "x"}, [](const Options& o) { EXPECT_EQ(o.count, 5); }},
      {{"prog", "-n-12"}, {"prog"}, [](const Options& o) { EXPECT_EQ(o.count, -12); }},
      {{"prog", "-onamed"}, {"prog"}, [](const Options& o) { EXPECT_STREQ(o.output, "named"); }},
      {{"prog", "-vl"},
       {"prog"},
       [](const Options& o) {
         // Letters can share a word: in "-vl" the first stores TRUE in verbose, and the second,
         // being reversed, stores FALSE in quiet.
         EXPECT_TRUE(o.verbose);
         EXPECT_FALSE(o.quiet);
       }},
      {{"prog", "-vo", "out", "-vn3"},
       {"prog"},
       [](const Options& o) {
         // A letter that needs a value ends the bundle. In "-vo" nothing follows the o, so the
         // next word "out" is its value; in "-vn3" the rest of the word, "3", is the value of n.
         EXPECT_TRUE(o.verbose);
         EXPECT_STREQ(o.output, "out");
         EXPECT_EQ(o.count, 3);
       }},
      {{"prog", "--strict", "--", "--verbose", "-n", "--"},
       {"prog", "--verbose", "-n", "--"},
       [](const Options& o) {
         // The first "--" ends option parsing and is itself removed. What follows is kept word for
         // word, even the second "--", so verbose stays FALSE.
         EXPECT_TRUE(o.strict);
         EXPECT_FALSE(o.verbose);
       }},
      {{"prog", "--schema-file", "a.xml", "x", "--schema-file=b.xml", "--schema-file", "a.xml"},
       {"prog", "x"},
       [](const Options& o) {
         // An array option appends one string per use, in command line order, and keeps
         // duplicates: "a.xml" is there twice.
         EXPECT_EQ(strv_of(o.schema_files), (std::vector<std::string>{"a.xml", "b.xml", "a.xml"}));
       }},
      {{"prog", "-t", "a", "-tb", "--tag=", "-"},
       {"prog", "-"},
       [](const Options& o) {
         // The three uses show a value in the next word, one attached to the letter, and an empty
         // one after "=", which still counts as an element. A lone "-" is an ordinary word and
         // stays in argv.
         EXPECT_EQ(strv_of(o.tags), (std::vector<std::string>{"a", "b", ""}));
       }},
      {{"prog", "--output", "first", "--output", "last"},
       {"prog"},
       [](const Options& o) { EXPECT_STREQ(o.output, "last"); }},
      {{"prog", "--count", "-2147483648", "--big=-9223372036854775808", "--ratio", "2.5"},
       {"prog"},
       [](const Options& o) {
         // Both numbers are the lowest their types can hold, so the range check must include the
         // limit itself, and a separate word that starts with "-" must be accepted as a number.
         EXPECT_EQ(o.count, INT32_MIN);
         EXPECT_EQ(o.big, INT64_MIN);
         EXPECT_DOUBLE_EQ(o.ratio, 2.5);
       }},
      {{"prog", "--targetdir", "--strict"},
       {"prog"},  // a value may look like an option
       [](const Options& o) {
         // The word after "--targetdir" is taken as its value without looking at its form, so
         // "--strict" is used up here and does not set the flag.
         EXPECT_STREQ(o.targetdir, "--strict");
         EXPECT_FALSE(o.strict);
       }},
      {{"prog"},
       {"prog"},
       [](const Options& o) {
         // With no options on the line, every target keeps the value it had before the parse.
         EXPECT_EQ(o.targetdir, nullptr);
         EXPECT_EQ(o.count, -1);
         EXPECT_TRUE(o.quiet);
         EXPECT_EQ(o.tags, nullptr);
       }},
  };
  for (auto& c : cases) {
    // A new Options for each case keeps values from leaking into the next one. It is declared
    // before the context, so it is destroyed after it and the addresses in the table stay valid
    // throughout.
    Options o;
    auto entries = o.entries();
    OptionContextPtr ctx(y_option_context_new("DIRECTORY"));
    y_option_context_add_main_entries(ctx.get(), entries.data(), nullptr);
    Argv a(c.argv);
    int argc = a.argc();
    // The parser is given the address of this local pointer, while the array and the strings still
    // belong to the Argv object.
    char** argv = a.ptrs.data();
    y::Error err;
    ASSERT_TRUE(y_option_context_parse(ctx.get(), &argc, &argv, err.out()))
        << c.argv[1] << ": " << err.message();
    EXPECT_EQ(words_of(argc, argv), c.rest) << (c.argv.size() > 1 ? c.argv[1] : "");
    // When words were removed, the shortened list must again end with a null at the new argc. If
    // nothing was removed, the null there is the one Argv put in, and checking it would show
    // nothing.
    if ((size_t)argc < c.argv.size()) {
      EXPECT_EQ(argv[argc], nullptr);
    }
    c.check(o);
  }
}

// Each bad command line is placed after valid options. The test checks the error domain, the code
// and the exact message, which names the option the way it was typed: "-n" for the short form and
// "--count" for the long one.
TEST(Option, BadCommandLinesFailAndLeaveTargetsAlone) {
  struct Case {
    std::vector<std::string> argv;
    int code;
    const char* message;
  } cases[] = {
      {{"p", "--foo"}, Y_OPTION_ERROR_UNKNOWN_OPTION, "Unknown option --foo"},
      {{"p", "--foo=bar"}, Y_OPTION_ERROR_UNKNOWN_OPTION, "Unknown option --foo"},
      {{"p", "-vx"}, Y_OPTION_ERROR_UNKNOWN_OPTION, "Unknown option -x"},
      {{"p", "--targetdir"}, Y_OPTION_ERROR_BAD_VALUE, "Missing argument for --targetdir"},
      {{"p", "-v", "-o"}, Y_OPTION_ERROR_BAD_VALUE, "Missing argument for -o"},
      {{"p", "--count=abc"},
       Y_OPTION_ERROR_BAD_VALUE,
       "Cannot parse integer value “abc” for --count"},
      {{"p", "-n", "12x"}, Y_OPTION_ERROR_BAD_VALUE, "Cannot parse integer value “12x” for -n"},
      {{"p", "--count", ""}, Y_OPTION_ERROR_BAD_VALUE, "Cannot parse integer value “” for --count"},
      {{"p", "--count=2147483648"},
       Y_OPTION_ERROR_BAD_VALUE,
       "Integer value “2147483648” for --count out of range"},
      {{"p", "--big=99999999999999999999"},
       Y_OPTION_ERROR_BAD_VALUE,
       "Integer value “99999999999999999999” for --big out of range"},
      {{"p", "--ratio=x"}, Y_OPTION_ERROR_BAD_VALUE, "Cannot parse double value “x” for --ratio"},
      {{"p", "--strict=yes"}, Y_OPTION_ERROR_BAD_VALUE, "Option --strict does not take a value"},
      {{"p", "--output=\xff"}, Y_OPTION_ERROR_BAD_VALUE, "Value for --output is not valid UTF-8"},
      {{"p", "--help"},
       Y_OPTION_ERROR_UNKNOWN_OPTION,
       "Unknown option --help"},  // help is off here
  };
  // The out of range cases lie beyond the limits: 2147483648 is one more than a 32-bit signed
  // integer can hold, and 99999999999999999999 is above the 64-bit limit of 9223372036854775807.
  // They have a different text from words that are no number at all.
  for (const auto& c : cases) {
    Options o;
    auto entries = o.entries();
    OptionContextPtr ctx(y_option_context_new(nullptr));
    // With help left on, the "--help" case would print the help text and end the test process
    // instead of failing as an unknown option.
    y_option_context_set_help_enabled(ctx.get(), FALSE);
    y_option_context_add_main_entries(ctx.get(), entries.data(), nullptr);
    // Good options first: a failure later on must not let them through.
    std::vector<std::string> w{"p", "--strict", "-n", "7"};
    // The case's own program name is skipped, as w already starts with one: {"p", "--foo"} becomes
    // p --strict -n 7 --foo.
    w.insert(w.end(), c.argv.begin() + 1, c.argv.end());
    Argv a(w);
    int argc = a.argc();
    char** argv = a.ptrs.data();
    y::Error err;
    EXPECT_FALSE(y_option_context_parse(ctx.get(), &argc, &argv, err.out())) << c.message;
    EXPECT_TRUE(err.matches(Y_OPTION_ERROR, c.code)) << c.message;
    EXPECT_STREQ(err.message(), c.message);
    // Both "--strict" and "-n 7" were valid and came first, yet the targets must still hold their
    // start values: a parse that fails has no effect on them.
    EXPECT_FALSE(o.strict);
    EXPECT_EQ(o.count, -1);
  }
}

TEST(Option, UnknownOptionsCanBeKept) {
  Options o;
  auto entries = o.entries();
  OptionContextPtr ctx(y_option_context_new(nullptr));
  // Now an unknown option is no error; the parse succeeds and the word stays in argv for someone
  // else to handle.
  y_option_context_set_ignore_unknown_options(ctx.get(), TRUE);
  y_option_context_add_main_entries(ctx.get(), entries.data(), nullptr);
  Argv a({"p", "--foo", "x", "-vzq", "--bar=1", "-n", "2", "-zz"});
  int argc = a.argc();
  char** argv = a.ptrs.data();
  ASSERT_TRUE(y_option_context_parse(ctx.get(), &argc, &argv, nullptr));
  // Known letters are taken out of a mixed word: "-vzq" sets verbose and leaves "-zq". The words
  // "-n" and "2" both go, and "-zz", with no known letter, is kept whole. The shortened word needs
  // memory of its own, since the caller's string must not change.
  EXPECT_EQ(words_of(argc, argv),
            (std::vector<std::string>{"p", "--foo", "x", "-zq", "--bar=1", "-zz"}));
  EXPECT_TRUE(o.verbose);
  EXPECT_EQ(o.count, 2);
  // The caller's words are not written to.
  EXPECT_EQ(a.storage[3], "-vzq");
}

TEST(Option, ArgvWithoutRoomForATerminatorIsNotOverrun) {
  // An argv exactly argc long: the parser must not write argv[argc].
  Options o;
  auto entries = o.entries();
  OptionContextPtr ctx(y_option_context_new(nullptr));
  y_option_context_add_main_entries(ctx.get(), entries.data(), nullptr);
  std::string w0 = "p", w1 = "x";
  // The block has room for exactly two pointers, so a write to argv[2] would land outside it,
  // where a memory checker can report it. The Argv helper would hide this, as it has a third slot.
  char** argv = static_cast<char**>(malloc(2 * sizeof(char*)));
  argv[0] = w0.data();
  argv[1] = w1.data();
  int argc = 2;
  // The parser works on a copy of the pointer, so free below still gets the address that malloc
  // returned.
  char** av = argv;
  EXPECT_TRUE(y_option_context_parse(ctx.get(), &argc, &av, nullptr));
  EXPECT_EQ(argc, 2);
  free(argv);
}

TEST(Option, GroupsCallbacksAndRemainingWords) {
  // These are static because the callbacks in the table must be plain function pointers, and a
  // lambda that captures locals cannot be turned into one.
  static yboolean system_bus = FALSE;
  static char* address = nullptr;
  static std::vector<std::string> seen;
  // Static values survive if the test runs again in the same process, so they are set back by
  // hand.
  system_bus = FALSE;
  address = nullptr;
  seen.clear();
  // The table stores every target as a void pointer. The plus sign in front of each lambda turns
  // it into a function pointer, which can then be cast.
  YOptionEntry conn[] = {
      {"system", 'y', 0, Y_OPTION_ARG_NONE, &system_bus, "Connect to the system bus", nullptr},
      {"address", 'a', 0, Y_OPTION_ARG_STRING, &address, "Connect to given D-Bus address", nullptr},
      {"trace", 0, 0, Y_OPTION_ARG_CALLBACK,
       (void*)+[](const char* name, const char* value, void* data, YError**) -> yboolean {
         // The value is null when none was given, and a std::string must not be built from null.
         // The name arrives with its dashes and data is the group's user data, so "--trace=v" is
         // recorded as "--trace=v@conn".
         seen.push_back(std::string(name) + "=" + (value ? value : "(none)") + "@" +
                        static_cast<const char*>(data));
         return TRUE;
       },
       "trace", nullptr},
      {"fail", 0, Y_OPTION_FLAG_NO_ARG, Y_OPTION_ARG_CALLBACK,
       (void*)+[](const char*, const char*, void*, YError** e) -> yboolean {
         // A callback that refuses sets the error itself and returns FALSE; the parse then fails
         // with that same error, as checked further down.
         y_set_error(e, Y_OPTION_ERROR, Y_OPTION_ERROR_FAILED, "callback refused");
         return FALSE;
       },
       "fail", nullptr},
      Y_OPTION_ENTRY_NULL};
  char** rest = nullptr;
  // The special entry collects the words that are not options, so they leave argv and only the
  // program name remains there.
  YOptionEntry main_entries[] = {
      {Y_OPTION_REMAINING, 0, 0, Y_OPTION_ARG_FILENAME_ARRAY, &rest, nullptr, nullptr},
      Y_OPTION_ENTRY_NULL};
  static int destroyed = 0;
  destroyed = 0;
  {
    // The context lives in a block of its own so that the count of destroy calls can be checked
    // both before and after it is freed.
    OptionContextPtr ctx(y_option_context_new(nullptr));
    y_option_context_add_main_entries(ctx.get(), main_entries, nullptr);
    // The group is not freed here. Once added to the context it goes away with it, and its destroy
    // callback then runs for the user data.
    YOptionGroup* g = y_option_group_new(
        "connection", "Connection Endpoint Options:", "Options specifying the connection endpoint",
        (void*)"conn", [](void*) { destroyed++; });
    y_option_group_add_entries(g, conn);
    y_option_context_add_group(ctx.get(), g);
    // Group options work with the group name in front, as in "--connection-system", and without
    // it, as in "--trace=v". After "--" the word "-y" is no longer the short form of "system" but
    // one more remaining word.
    Argv a(
        {"p", "one", "--connection-system", "--trace=v", "-a", "unix:path=/x", "two", "--", "-y"});
    int argc = a.argc();
    char** argv = a.ptrs.data();
    y::Error err;
    ASSERT_TRUE(y_option_context_parse(ctx.get(), &argc, &argv, err.out())) << err.message();
    EXPECT_EQ(words_of(argc, argv), std::vector<std::string>{"p"});
    EXPECT_EQ(strv_of(rest), (std::vector<std::string>{"one", "two", "-y"}));
    EXPECT_TRUE(system_bus);
    EXPECT_STREQ(address, "unix:path=/x");
    EXPECT_EQ(seen, std::vector<std::string>{"--trace=v@conn"});

    // The same context parses a second command line, so it must stay usable after the first.
    Argv b({"p", "--fail"});
    argc = b.argc();
    argv = b.ptrs.data();
    EXPECT_FALSE(y_option_context_parse(ctx.get(), &argc, &argv, err.out()));
    EXPECT_TRUE(err.matches(Y_OPTION_ERROR, Y_OPTION_ERROR_FAILED));
    EXPECT_STREQ(err.message(), "callback refused");
    // Neither the successful nor the failed parse may release the group's user data.
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
  // The stored strings belong to the caller and outlive the context, which is already gone here.
  y_free(address);
  y_strfreev(rest);
}

TEST(Option, ParseStrvFreesTheRemovedWords) {
  Options o;
  auto entries = o.entries();
  OptionContextPtr ctx(y_option_context_new(nullptr));
  y_option_context_set_ignore_unknown_options(ctx.get(), TRUE);
  y_option_context_add_main_entries(ctx.get(), entries.data(), nullptr);
  // Here the list and each of its words are allocated, unlike in the other tests, so the parser
  // must free "--count", "4" and the old "-vq", which is replaced by "-q". The caller then frees
  // what is left with one call.
  char** v = y_strsplit("p --count 4 x -vq", " ", 0);
  ASSERT_TRUE(y_option_context_parse_strv(ctx.get(), &v, nullptr));
  EXPECT_EQ(strv_of(v), (std::vector<std::string>{"p", "x", "-q"}));
  EXPECT_EQ(o.count, 4);
  y_strfreev(v);  // the sanitizer build checks that nothing leaks or is freed twice
}

namespace {

// Builds the context shared by the help tests; the caller owns the result. The entry table is
// handed back through a parameter so that it stays alive next to the context, and the group tables
// are static for the same reason.
YOptionContext* help_context(Options& o, std::vector<YOptionEntry>& entries) {
  static yboolean sys = FALSE, ses = FALSE;
  static char* addr = nullptr;
  static YOptionEntry conn[] = {
      {"system", 'y', 0, Y_OPTION_ARG_NONE, &sys, "Connect to the system bus", nullptr},
      {"session", 'e', 0, Y_OPTION_ARG_NONE, &ses, "Connect to the session bus", nullptr},
      {"address", 'a', 0, Y_OPTION_ARG_STRING, &addr, "Connect to given D-Bus address", nullptr},
      Y_OPTION_ENTRY_NULL};
  // A group with nothing but hidden options must leave no trace: the expected texts have neither a
  // "--help-hidden" line nor a "Hidden:" section.
  static YOptionEntry hidden_only[] = {
      {"secret", 0, Y_OPTION_FLAG_HIDDEN, Y_OPTION_ARG_NONE, &sys, "Never shown", nullptr},
      Y_OPTION_ENTRY_NULL};
  entries = o.entries();
  YOptionContext* ctx = y_option_context_new("DIRECTORY");
  y_option_context_set_summary(ctx, "Compile all schema files into a cache.\nSecond line.");
  y_option_context_set_description(ctx, "Report bugs to nobody.");
  y_option_context_add_main_entries(ctx, entries.data(), nullptr);
  YOptionGroup* g = y_option_group_new(
      "connection", "Connection Endpoint Options:", "Options specifying the connection endpoint",
      nullptr, nullptr);
  y_option_group_add_entries(g, conn);
  y_option_context_add_group(ctx, g);
  YOptionGroup* h = y_option_group_new("hidden", "Hidden:", "Only hidden things", nullptr, nullptr);
  y_option_group_add_entries(h, hidden_only);
  y_option_context_add_group(ctx, h);
  return ctx;
}

// The expected output is put together from three pieces: the head alone starts every help text,
// and the group and main parts are added according to which help was asked for.
const char kHelpHead[] =
    "Usage:\n"
    "  yexa-compile-schemas [OPTION…] DIRECTORY\n"
    "\n"
    "Compile all schema files into a cache.\n"
    "Second line.\n"
    "\n"
    "Help Options:\n"
    "  -h, --help             Show help options\n"
    "  --help-all             Show all help options\n"
    "  --help-connection      Options specifying the connection endpoint\n"
    "\n";
// "--address" takes a value, but its entry names no placeholder, so the line has no "=NAME" part.
const char kHelpGroup[] =
    "Connection Endpoint Options:\n"
    "  -y, --system           Connect to the system bus\n"
    "  -e, --session          Connect to the session bus\n"
    "  -a, --address          Connect to given D-Bus address\n"
    "\n";
// "--schema-file" is missing because its entry is hidden. The closing description belongs to this
// piece, as the help for a single group ends without it.
const char kHelpMain[] =
    "Application Options:\n"
    "  --targetdir=DIRECTORY  where to store the file\n"
    "  --strict               Abort on any errors\n"
    "  -v, --verbose          Say more\n"
    "  -l, --loud             Say it loudly\n"
    "  -n, --count=N          How many\n"
    "  --big=N                A big number\n"
    "  --ratio=R              A ratio\n"
    "  -o, --output=NAME      Output name\n"
    "  -t, --tag=TAG          A tag\n"
    "\n"
    "Report bugs to nobody.\n";

}  // namespace

TEST(Option, HelpTextLayout) {
  Options o;
  std::vector<YOptionEntry> entries;
  OptionContextPtr ctx(help_context(o, entries));
  // The usage line shows the last path component of the first word, which is why the expected head
  // says "yexa-compile-schemas" without the directory.
  Argv a({"/usr/bin/yexa-compile-schemas"});
  int argc = a.argc();
  char** argv = a.ptrs.data();
  ASSERT_TRUE(y_option_context_parse(ctx.get(), &argc, &argv, nullptr));

  // The widest option text is "--targetdir=DIRECTORY" (21 characters), so
  // the descriptions start two spaces after it, in every section.
  EXPECT_EQ(y::take_string(y_option_context_get_help(ctx.get(), TRUE, nullptr)),
            std::string(kHelpHead) + kHelpMain);
  // With FALSE the sections of all groups appear between the head and the main options; with TRUE
  // they are left out.
  EXPECT_EQ(y::take_string(y_option_context_get_help(ctx.get(), FALSE, nullptr)),
            std::string(kHelpHead) + kHelpGroup + kHelpMain);

  // Without help options and groups the column follows the widest entry.
  Options o2;
  auto e2 = o2.entries();
  OptionContextPtr plain(y_option_context_new(nullptr));
  y_option_context_set_help_enabled(plain.get(), FALSE);
  y_option_context_add_main_entries(plain.get(), e2.data(), nullptr);
  // A first word with a space is shown unchanged, so a tool can pass its name and subcommand
  // together.
  Argv b({"ydbus call"});
  argc = b.argc();
  argv = b.ptrs.data();
  ASSERT_TRUE(y_option_context_parse(plain.get(), &argc, &argv, nullptr));
  std::string help = y::take_string(y_option_context_get_help(plain.get(), FALSE, nullptr));
  // Only the part before the first section is compared. The context was made without a parameter
  // text, so nothing follows "[OPTION…]".
  EXPECT_EQ(help.substr(0, help.find("Application")), "Usage:\n  ydbus call [OPTION…]\n\n");
  EXPECT_NE(help.find("\n  --targetdir=DIRECTORY  where to store the file\n"), std::string::npos)
      << help;
  EXPECT_EQ(help.find("Help Options"), std::string::npos);
}

// Every form of the help option must print its text and end the process with status 0, so each one
// runs in a child.
TEST(Option, HelpOptionsPrintToStandardOutputAndExit) {
  struct Case {
    const char* word;
    std::string want;
  } cases[] = {
      {"--help", std::string(kHelpHead) + kHelpMain},
      {"-h", std::string(kHelpHead) + kHelpMain},
      {"--help-all", std::string(kHelpHead) + kHelpGroup + kHelpMain},
      {"--help-connection", std::string(kHelpHead) + kHelpGroup},
  };
  for (const auto& c : cases) {
    Child r = run_in_child([&] {
      Options o;
      std::vector<YOptionEntry> entries;
      YOptionContext* ctx = help_context(o, entries);
      // The unknown option stands after the help word and must not matter: the help is printed
      // before it could cause an error. The "./" is dropped from the name as well.
      Argv a({"./yexa-compile-schemas", "x", c.word, "--no-such-option"});
      int argc = a.argc();
      char** argv = a.ptrs.data();
      // There is no exit or flush after this call. If the parser returned, the child would end
      // with 99, and if it left text in the buffer, the parent would read too little.
      y_option_context_parse(ctx, &argc, &argv, nullptr);
    });
    EXPECT_EQ(r.status, 0) << c.word;
    EXPECT_EQ(r.out, c.want) << c.word;
  }
}

TEST(Option, ParseSetsTheProgramNameOnce) {
  // The program name belongs to the whole process, so it is changed in a child where later tests
  // cannot see it.
  Child r = run_in_child([] {
    y_set_prgname(nullptr);  // as in a fresh process
    OptionContextPtr ctx(y_option_context_new(nullptr));
    Argv a({"/some/dir/mytool", "x"});
    int argc = a.argc();
    char** argv = a.ptrs.data();
    y_option_context_parse(ctx.get(), &argc, &argv, nullptr);
    // The second command line has another name, but the one already set, "mytool" from
    // "/some/dir/mytool", must win.
    Argv b({"/else/other"});
    argc = b.argc();
    argv = b.ptrs.data();
    y_option_context_parse(ctx.get(), &argc, &argv, nullptr);
    printf("%s", y_get_prgname());
    // _exit does not write out stdio buffers, so without the flush the parent would read nothing.
    fflush(stdout);
    _exit(0);
  });
  EXPECT_EQ(r.out, "mytool");
}

TEST(Option, DescriptionsAreTranslatedThroughTheDomain) {
  yexa_test::TempDir dir;
  std::string po = dir.write("t.po",
                             "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                             "msgid \"Say more\"\nmsgstr \"Mehr sagen\"\n\n"
                             "msgid \"NAME\"\nmsgstr \"NÄMLICH\"\n\n"
                             "msgid \"FILES\"\nmsgstr \"DATEIEN\"\n");
  // gettext looks for catalogs under the bound directory as language/LC_MESSAGES/domain.mo, so the
  // compiled file has to be in exactly this place.
  std::string mo_dir = dir.path() + "/de/LC_MESSAGES";
  std::string cmd =
      "mkdir -p " + mo_dir + " && msgfmt -o " + mo_dir + "/yexa-test-options.mo " + po;
  ASSERT_EQ(system(cmd.c_str()), 0);
  // The environment, the locale and the bound domain are all process-wide, so they are changed
  // only in a child.
  Child r = run_in_child([&] {
    setenv("LANGUAGE", "de", 1);
    setlocale(LC_ALL, "C.UTF-8");
    bindtextdomain("yexa-test-options", dir.path().c_str());
    bind_textdomain_codeset("yexa-test-options", "UTF-8");
    Options o;
    auto entries = o.entries();
    OptionContextPtr ctx(y_option_context_new("FILES"));
    // The parameter text "FILES" belongs to the context and the option texts to the entry table,
    // so the domain is given once for each.
    y_option_context_set_translation_domain(ctx.get(), "yexa-test-options");
    y_option_context_set_help_enabled(ctx.get(), FALSE);
    y_option_context_add_main_entries(ctx.get(), entries.data(), "yexa-test-options");
    Argv a({"t"});
    int argc = a.argc();
    char** argv = a.ptrs.data();
    y_option_context_parse(ctx.get(), &argc, &argv, nullptr);
    printf("%s", y::take_string(y_option_context_get_help(ctx.get(), TRUE, nullptr)).c_str());
    fflush(stdout);
    _exit(0);
  });
  EXPECT_NE(r.out.find("  t [OPTION…] DATEIEN\n"), std::string::npos) << r.out;
  // The text "-v, --verbose" has 13 characters and is followed by 10 spaces, which puts the
  // description in the same column as in the untranslated help.
  EXPECT_NE(r.out.find("\n  -v, --verbose          Mehr sagen\n"), std::string::npos) << r.out;
  // Widths count characters: "-o, --output=NÄMLICH" is 20 of them (21 bytes).
  EXPECT_NE(r.out.find("\n  -o, --output=NÄMLICH   Output name\n"), std::string::npos) << r.out;
}

TEST(Option, InMainEntriesAndAliases) {
  yboolean a = FALSE, b = FALSE;
  // The two flags pull in different directions: "alpha" belongs to the group but is listed with
  // the main options, while "beta" stays in the group's section and has no form with the group
  // name in front.
  YOptionEntry entries[] = {
      {"alpha", 0, Y_OPTION_FLAG_IN_MAIN, Y_OPTION_ARG_NONE, &a, "Shown with the main options",
       nullptr},
      {"beta", 0, Y_OPTION_FLAG_NOALIAS, Y_OPTION_ARG_NONE, &b, "Only as --beta", nullptr},
      Y_OPTION_ENTRY_NULL};
  OptionContextPtr ctx(y_option_context_new(nullptr));
  y_option_context_set_help_enabled(ctx.get(), FALSE);
  YOptionGroup* g = y_option_group_new("grp", "Group Options:", "Group things", nullptr, nullptr);
  y_option_group_add_entries(g, entries);
  y_option_context_add_group(ctx.get(), g);
  // Nothing has been parsed with this context yet, so the usage line falls back to the process
  // name, or to "<unknown>" if none is set. Which one applies depends on what ran earlier in the
  // process.
  EXPECT_EQ(y::take_string(y_option_context_get_help(ctx.get(), FALSE, nullptr)),
            "Usage:\n  " + std::string(y_get_prgname() ? y_get_prgname() : "<unknown>") +
                " [OPTION…]\n\n"
                "Group Options:\n"
                "  --beta   Only as --beta\n"
                "\n"
                "Application Options:\n"
                "  --alpha  Shown with the main options\n"
                "\n");
  Argv ok({"p", "--grp-alpha", "--beta"});
  int argc = ok.argc();
  char** argv = ok.ptrs.data();
  ASSERT_TRUE(y_option_context_parse(ctx.get(), &argc, &argv, nullptr));
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  // The same prefix that worked for "alpha" must be refused for "beta", as an unknown option.
  Argv bad({"p", "--grp-beta"});
  argc = bad.argc();
  argv = bad.ptrs.data();
  y::Error err;
  EXPECT_FALSE(y_option_context_parse(ctx.get(), &argc, &argv, err.out()));
  EXPECT_STREQ(err.message(), "Unknown option --grp-beta");
}
