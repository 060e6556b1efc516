// ydbus as a user runs it, against a private bus and the test service.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "background.h"
#include "private_bus.h"
#include "run_program.h"
#include "service.h"

using namespace yexa_test;

namespace {

// Runs the tool to its end and hands back its exit status and both output streams. LC_ALL is set
// after the caller's env has been moved in, so it replaces a value the caller may have passed; the
// tests compare messages word for word and depend on the C locale.
RunResult ydbus(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  RunOptions o;
  o.args = std::move(args);
  o.env = std::move(env);
  o.env["LC_ALL"] = "C";
  return run_program(tool_path("ydbus"), o);
}

// The same text is expected in two places: on standard output with status 0 after help, and on
// standard error with status 1 after a missing or unknown command. The ellipsis is a multi-byte
// character and must come out unchanged even under the C locale.
const char* kUsage =
    "Usage:\n"
    "  ydbus [OPTION…] COMMAND\n"
    "\n"
    "Commands:\n"
    "  help         Shows this information\n"
    "  introspect   Introspect a remote object\n"
    "  monitor      Monitor a remote object\n"
    "  call         Invoke a method on a remote object\n"
    "  emit         Emit a signal\n"
    "\n"
    "Use \"ydbus COMMAND --help\" to get help on each command.\n"
    "\n";

// Googletest builds a new fixture object for each test, so a test may kill the service or start
// others on the bus without affecting the next one.
struct OnBus : ::testing::Test {
  // Must stay declared before service: members are built in declaration order and the service's
  // initializer reads bus.address(). Destruction runs the other way, so the service goes before
  // its bus.
  PrivateBus bus;
  TestService service{bus.address(), "demo.Service"};
  std::string a() const { return "--address=" + bus.address(); }
  // A bus connection through --address would be peer-to-peer; bus tests
  // use --session with the private bus as the session bus.
  RunResult run(std::vector<std::string> args) {
    // --session finds its bus through this variable, so the tool reaches the private bus and not
    // the one of the user running the tests.
    return ydbus(std::move(args), {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  }
};

}  // namespace

TEST(YdbusDispatch, UsageAndUnknownCommands) {
  RunResult none = ydbus({});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, kUsage);

  // The second list shows that help ignores whatever follows it, even something that looks like an
  // unknown option.
  for (auto args : {std::vector<std::string>{"help"}, {"help", "--bogus", "x"}}) {
    RunResult help = ydbus(args);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, kUsage);
  }

  // The first argument is taken as the command whatever it looks like, so --help alone is an
  // unknown command. complete counts as known only with exactly two arguments, a line and a
  // position: one or three make it unknown too.
  struct Case {
    std::vector<std::string> args;
    std::string word;
  } unknown[] = {{{"--help"}, "--help"},
                 {{"frob"}, "frob"},
                 {{"complete", "x"}, "complete"},
                 {{"complete", "a", "b", "c"}, "complete"}};
  for (const auto& c : unknown) {
    RunResult r = ydbus(c.args);
    EXPECT_EQ(r.status, 1);
    // The complaint comes first and the complete usage text follows it on the same stream.
    EXPECT_EQ(r.err, "Unknown command '" + c.word + "'\n" + kUsage);
  }
}

TEST(YdbusDispatch, CommandHelpGoesToStandardErrorOnAParseFailure) {
  RunResult r = ydbus({"call", "--help"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Only fragments are compared, so the column widths and the rest of the option list may change
  // without breaking this test. The output is appended to the failure message, since find alone
  // would not show what was printed.
  EXPECT_NE(r.err.find("Usage:\n  ydbus call [OPTION…]\n\nInvoke a method on a remote object.\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Connection Endpoint Options:\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  -y, --system "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  -t, --timeout "), std::string::npos) << r.err;
}

TEST(YdbusDispatch, ConnectionEndpointChecks) {
  // Destination and path are valid here, so the missing endpoint is the only thing left to
  // complain about besides the method, and the connection error is the one reported.
  RunResult none = ydbus({"call", "--dest", "a.b", "--object-path", "/"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err,
            "Error connecting: No connection endpoint specified\n"
            "Add --session or --system, or --address ADDRESS for a peer\n");
  RunResult both = ydbus({"introspect", "--system", "--address", "unix:path=/x", "-o", "/"});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.err, "Error connecting: Multiple connection endpoints specified\n");
  RunResult bad = ydbus({"introspect", "--address", "nonsense", "-o", "/"});
  EXPECT_EQ(bad.status, 1);
  // rfind with position 0 can match only at index 0, which makes this a test for a prefix. The
  // text after it is left open; the same idiom is used wherever a message ends in details that are
  // not fixed here.
  EXPECT_EQ(bad.err.rfind("Error connecting: ", 0), 0u) << bad.err;
}

// These lines can be completed without connecting: commands, endpoint options and address prefixes
// are fixed lists. As long as no endpoint is given, the endpoint options are offered, even
// directly after --dest, because names can't be listed without a bus.
TEST(YdbusCompletion, WithoutABus) {
  struct Case {
    std::string line;
    // Kept as text so that malformed positions can be passed: "x", "3x" and the empty string must
    // end in status 1 with no candidates.
    std::string point;
    int status;
    // One candidate per line. A trailing space marks a finished word; the address prefixes such as
    // unix: have none because the user still has to type the rest. Candidates are not narrowed to
    // the word begun: "ydbus c" at 7 still lists help and emit.
    std::string out;
  } cases[] = {
      {"ydbus ", "6", 0, "help \nemit \ncall \nintrospect \nmonitor \n"},
      {"ydbus c", "7", 0, "help \nemit \ncall \nintrospect \nmonitor \n"},
      {"ydbus help ", "11", 0, ""},
      {"ydbus call --dest ", "18", 0, "--system \n--session \n--address \n"},
      {"ydbus call --address ", "21", 0, "unix:\ntcp:\nnonce-tcp:\n"},
      {"ydbus emit ", "11", 0, "--system \n--session \n--address \n"},
      {"ydbus call", "x", 1, ""},
      {"ydbus call", "3x", 1, ""},
      {"ydbus call", "", 1, ""},
      {"ydbus call 'oops", "5", 1, ""},
      {"   ", "1", 1, ""},
      {"ydbus complete a 1", "18", 0, "help \nemit \ncall \nintrospect \nmonitor \n"},
  };
  for (const auto& c : cases) {
    // Line and position are two separate arguments, the only count that complete accepts; the line
    // itself is split into words by the tool, which is why an unclosed quote in it fails.
    RunResult r = ydbus({"complete", c.line, c.point});
    EXPECT_EQ(r.status, c.status) << c.line << "|" << c.point;
    EXPECT_EQ(r.out, c.out) << c.line << "|" << c.point;
  }
}

// The cases walk through a command in the order completion leads the user: after the endpoint
// comes --dest, then the names, --object-path, the paths, --method and the methods. Once nothing
// required is left, introspect offers its remaining flags, leaving out those already present,
// while call, monitor and emit offer nothing.
TEST_F(OnBus, CompletionOfNamesPathsAndMethods) {
  struct Case {
    std::string line;
    std::string out;
  } cases[] = {
      {"ydbus call --session ", "--dest \n"},
      {"ydbus call --session --dest ", "demo.Service \norg.freedesktop.DBus \n"},
      {"ydbus call --session --dest demo.Se", "demo.Service \norg.freedesktop.DBus \n"},
      {"ydbus call --session --dest demo.Service ", "--object-path \n"},
      {"ydbus introspect --session --dest demo.Service --object-path ",
       "/obj \n/tree \n/tree/a \n"},
      {"ydbus call --session --dest demo.Service --object-path /tree/", "/tree \n/tree/a \n"},
      {"ydbus call --session --dest demo.Service --object-path /echo ", "--method \n"},
      {"ydbus call --session --dest demo.Service --object-path /echo --method ",
       "demo.Echo.Echo \ndemo.Echo.Pair \ndemo.Echo.Hang \ndemo.Echo.Refuse \ndemo.Echo.Emit "
       "\ndemo.Echo.Quit \n"},
      {"ydbus call --session --dest demo.Service --object-path /echo --method demo.Echo.Echo ", ""},
      {"ydbus introspect --session --dest demo.Service --object-path /obj ",
       "--recurse \n--only-properties \n"},
      {"ydbus introspect --session --dest demo.Service --object-path /obj --recurse ",
       "--only-properties \n"},
      {"ydbus monitor --session --dest demo.Service --object-path /obj ", ""},
      {"ydbus emit --session ", ""},
  };
  for (const auto& c : cases) {
    // The position is the size of the line in bytes, which puts the cursor at its end.
    RunResult r = run({"complete", c.line, std::to_string(c.line.size())});
    EXPECT_EQ(r.status, 0) << c.line;
    EXPECT_EQ(r.out, c.out) << c.line << "\n" << r.err;
  }
  // Unique names only when the partial name starts with ":".
  RunResult r = run({"complete", "ydbus call --session --dest :", "29"});
  // The position 29 passed above is the length of that line, so the cursor stands right after the
  // colon. On a bus, ready() gives the service's unique name, which the plain name lists above
  // don't contain.
  EXPECT_NE(r.out.find(service.ready() + " \n"), std::string::npos) << r.out;
}

TEST_F(OnBus, CallPrintsTheReplyAnnotated) {
  RunResult r = run({"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                     "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetNameOwner",
                     "demo.Service"});
  EXPECT_EQ(r.status, 0) << describe(r);
  // The reply is printed as a tuple, and a tuple of one value keeps its trailing comma. That the
  // bus names the same owner also confirms what ready() returns, which later tests build on.
  EXPECT_EQ(r.out, "('" + service.ready() + "',)\n");

  // The bus's own ListNames, against dbus-send as a witness.
  RunResult ours = run({"call", "--session", "-d", "org.freedesktop.DBus", "-o",
                        "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.ListNames"});
  RunResult witness = run_program(
      "dbus-send",
      {.args = {"--bus=" + bus.address(), "--print-reply", "--dest=org.freedesktop.DBus",
                "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"}});
  // Stops the test if dbus-send did not run properly, since comparing with a failed witness would
  // prove nothing.
  ASSERT_TRUE(witness.exited_ok());
  EXPECT_NE(witness.out.find("\"demo.Service\""), std::string::npos);
  // The two programs quote strings differently, dbus-send with double and ydbus with single
  // quotes, so the lists are searched for known names and not compared as text.
  EXPECT_NE(ours.out.find("'demo.Service'"), std::string::npos) << ours.out;
  EXPECT_NE(ours.out.find("'" + service.ready() + "'"), std::string::npos) << ours.out;

  RunResult empty =
      run({"call", "--session", "-d", "demo.Service", "-o", "/obj", "-m", "demo.Counter.Reset"});
  // A method without results still prints a line, the empty tuple.
  EXPECT_EQ(empty.out, "()\n");
}

// Shows how one argument text gets its type. Echo declares a string, so 5 comes back as '5'; Raw
// is not declared, so the same 5 comes back as a number. Arguments beyond the declared ones cause
// a warning on standard error, but the call is still made and succeeds.
TEST_F(OnBus, ArgumentsUseIntrospectionHintsAndTheStringRetry) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      // declared string: 5 fails as a string, the retry makes it '5'
      {{"-m", "demo.Echo.Echo", "5"}, 0, "('5',)\n", ""},
      {{"-m", "demo.Echo.Echo", "hello"}, 0, "('hello',)\n", ""},
      {{"-m", "demo.Echo.Echo", "say \"hi\""}, 0, "('say \"hi\"',)\n", ""},
      // not introspected: 5 is a number, a bare word a string
      {{"-m", "demo.Echo.Raw", "5", "hello"}, 0, "(5, 'hello')\n", ""},
      {{"-m", "demo.Echo.Echo", "a", "b", "c"},
       0,
       "('a', 'b', 'c')\n",
       "Warning: Introspection data indicates 1 parameters but more was passed\n"},
      {{"-m", "demo.Echo.Pair", "k", "x"},
       1,
       "",
       "Error parsing parameter 2 of type 'i': 0-1:can't parse 'x' as a value of type 'i'\n"},
      {{"-m", "Echo"}, 1, "", "Error: Method name 'Echo' is invalid\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"call",         "--session",     "--dest",
                                     "demo.Service", "--object-path", "/echo"};
    // The case's arguments go after the common ones and begin with -m, so c.args[1] is the method
    // name; the failure messages and the special case below rely on that position.
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(args);
    // Standard error is added to the message because a wrong status is usually explained there.
    EXPECT_EQ(r.status, c.status) << c.args[1] << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
    if (c.args[1] == "demo.Echo.Pair") {
      // The context comes from the first attempt; its exact layout is the
      // value parser's, so check only the start.
      EXPECT_EQ(r.err.rfind("Error parsing parameter 2 of type 'i': ", 0), 0u) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err) << c.args[1];
    }
  }
}

TEST_F(OnBus, FailedCallsPrintTheErrorAndTheHint) {
  RunResult r = run(
      {"call", "--session", "-d", "demo.Service", "-o", "/obj", "-m", "demo.Counter.Add", "'x'"});
  EXPECT_EQ(r.status, 1);
  // The inner quotes are part of the argument, making it a string literal, while the method
  // declares a u. The retry as a string helps only where a string is declared, so this ends as a
  // parse error.
  EXPECT_EQ(r.err.rfind("Error parsing parameter 1 of type 'u': ", 0), 0u) << r.err;

  RunResult wrong =
      run({"call", "--session", "-d", "demo.Service", "-o", "/echo", "-m", "demo.Echo.Fail"});
  EXPECT_EQ(wrong.status, 1);
  // The remote error name and its message are both shown. No hint line follows, because Fail is
  // not in the introspection data; Refuse below is declared and does get one.
  EXPECT_EQ(wrong.err, "Error: YDBus.Error:demo.Error.Failed: it failed on purpose\n");

  RunResult hinted =
      run({"call", "--session", "-d", "demo.Service", "-o", "/obj", "-m", "demo.Counter.Nope"});
  EXPECT_EQ(hinted.status, 1);
  // Despite its name, this case expects no hint: Nope is not declared on demo.Counter, so there is
  // no signature to suggest.
  EXPECT_EQ(hinted.err,
            "Error: YDBus.Error:org.freedesktop.DBus.Error.UnknownMethod: Unknown method\n");

  RunResult add = run(
      {"call", "--session", "-d", "demo.Service", "-o", "/props", "-m", "demo.Empty.Nothing", "1"});
  EXPECT_EQ(add.status, 1);
  // With an argument present the hints are needed before the call, so the warning comes ahead of
  // the remote error. The hint closes the output, and its empty quotes are the signature of a
  // method that takes no parameters.
  EXPECT_EQ(add.err,
            "Warning: Introspection data indicates 0 parameters but more was passed\n"
            "Error: YDBus.Error:org.freedesktop.DBus.Error.UnknownMethod: Unknown method\n"
            "(According to introspection data, you need to pass '')\n");

  // Without arguments the hints are asked for once the call has failed.
  RunResult refused =
      run({"call", "--session", "-d", "demo.Service", "-o", "/echo", "-m", "demo.Echo.Refuse"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "Error: YDBus.Error:demo.Error.Refused: declared, and refused\n"
            "(According to introspection data, you need to pass '')\n");

  RunResult pair =
      run({"call", "--session", "-d", "demo.Service", "-o", "/props", "-m", "demo.Good.Missing"});
  EXPECT_EQ(pair.err,
            "Error: YDBus.Error:org.freedesktop.DBus.Error.UnknownMethod: Unknown method\n");

  // The timeout is given in seconds. Hang is a declared method, so the hint line follows a timeout
  // just as it follows a remote error.
  RunResult timeout = run({"call", "--session", "-d", "demo.Service", "-o", "/echo", "-m",
                           "demo.Echo.Hang", "-t", "1"});
  EXPECT_EQ(timeout.status, 1);
  EXPECT_EQ(timeout.err,
            "Error: Timeout was reached\n(According to introspection data, you need to pass '')\n");

  // Each case leaves out or spoils one thing only, so the expected message does not depend on the
  // order of the tool's checks.
  struct Miss {
    std::vector<std::string> args;
    std::string err;
  } misses[] = {
      {{"call", "--session", "-o", "/x", "-m", "a.b"}, "Error: Destination is not specified\n"},
      {{"call", "--session", "-d", "demo.Service", "-m", "a.b"},
       "Error: Object path is not specified\n"},
      {{"call", "--session", "-d", "demo.Service", "-o", "x/y", "-m", "a.b"},
       "Error: x/y is not a valid object path\n"},
      {{"call", "--session", "-d", "demo.Service", "-o", "/x"},
       "Error: Method name is not specified\n"},
  };
  for (const auto& m : misses) {
    RunResult e = run(m.args);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, m.err);
  }
}

TEST_F(OnBus, IntrospectionMatchesTheSampleLayout) {
  // Without --recurse, children are listed by the names the data gives them, here child and leaf,
  // not by full paths.
  RunResult r = run({"introspect", "--session", "--dest", "demo.Service", "--object-path", "/obj"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The layout is compared to the last space. Further arguments line up under the first one, so
  // their indent depends on the name: "Get(" takes 4 columns after an indent of 6, which gives 10.
  // "in" is padded to the width of "out" to keep the types in one column. The headings for signals
  // and properties appear even with nothing below them.
  EXPECT_EQ(r.out,
            "node /obj {\n"
            "  interface org.freedesktop.DBus.Properties {\n"
            "    methods:\n"
            "      Get(in  s interface_name,\n"
            "          in  s property_name,\n"
            "          out v value);\n"
            "    signals:\n"
            "      PropertiesChanged(s interface_name,\n"
            "                        a{sv} changed_properties,\n"
            "                        as invalidated_properties);\n"
            "    properties:\n"
            "  };\n"
            "  @org.freedesktop.DBus.Deprecated(\"true\")\n"
            "  interface demo.Counter {\n"
            "    methods:\n"
            "      Reset();\n"
            "      Add(@demo.Min(\"1\")\n"
            "          @demo.Max(\"9\")\n"
            "          in  u amount,\n"
            "          out u total);\n"
            "    signals:\n"
            "    properties:\n"
            "      readwrite s Label = 'hello';\n"
            "      readonly u Total;\n"
            "  };\n"
            "  node child {\n"
            "  };\n"
            "  node leaf\n"
            "};\n");
}

TEST_F(OnBus, PropertyValuesFromGetAllOrGet) {
  RunResult r =
      run({"introspect", "--session", "-d", "demo.Service", "-o", "/props", "--only-properties"});
  EXPECT_EQ(r.status, 0) << r.err;
  // With --only-properties the methods and signals headings disappear as well. A property without
  // an obtained value, such as Fails or Value, is still listed with its access and type but
  // without "= ...", and the exit status stays 0.
  EXPECT_EQ(r.out,
            "node /props {\n"
            "  interface demo.Good {\n"
            "    properties:\n"
            "      readonly i Count = 3;\n"
            "      readwrite as Names = ['x', 'y'];\n"
            "  };\n"
            "  interface demo.Bad {\n"
            "    properties:\n"
            "      readonly s Works = 'fetched alone';\n"
            "      writeonly s Fails;\n"
            "  };\n"
            "  interface demo.Wrong {\n"
            "    properties:\n"
            "      readonly s Value;\n"
            "  };\n"
            "};\n");
}

TEST_F(OnBus, XmlIsPrintedByteForByte) {
  RunResult r =
      run({"introspect", "--session", "-d", "demo.Service", "-o", "/tree", "--xml", "--recurse"});
  EXPECT_EQ(r.status, 0);
  // --recurse changes nothing together with --xml: only the data of /tree itself is printed, and
  // children stay bare names although a and /tree/abs have an interface of their own.
  EXPECT_EQ(r.out,
            "<node>\n"
            "  <interface name=\"demo.Tree\">\n"
            "    <method name=\"Root\"/>\n"
            "  </interface>\n"
            "  <node name=\"a\"/>\n"
            "  <node name=\"b\"/>\n"
            "  <node name=\"/tree/abs\"/>\n"
            "  <node name=\"/elsewhere\"/>\n"
            "</node>\n");
}

TEST_F(OnBus, RecursionFollowsRelativeAndEnclosedAbsoluteChildren) {
  RunResult r = run({"introspect", "--session", "-d", "demo.Service", "-o", "/tree", "--recurse"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The names in the data become full paths: the relative a turns into /tree/a, while the absolute
  // /tree/abs is kept because it lies below the parent. /elsewhere does not, so it is reported and
  // not visited; that notice goes to standard output without indentation.
  EXPECT_EQ(r.out,
            "node /tree {\n"
            "  interface demo.Tree {\n"
            "    methods:\n"
            "      Root();\n"
            "    signals:\n"
            "    properties:\n"
            "  };\n"
            "  node /tree/a {\n"
            "    interface demo.Leaf {\n"
            "      methods:\n"
            "        Hello();\n"
            "      signals:\n"
            "      properties:\n"
            "    };\n"
            "  };\n"
            "  node /tree/b {\n"
            "  };\n"
            "  node /tree/abs {\n"
            "    interface demo.Leaf {\n"
            "      methods:\n"
            "        Hello();\n"
            "      signals:\n"
            "      properties:\n"
            "    };\n"
            "  };\n"
            "Skipping path /elsewhere that is not enclosed by parent /tree\n"
            "};\n");
  // /tree/b/deeper has no introspection data: its error is printed and the
  // command still succeeds.
  EXPECT_EQ(
      r.err,
      "Error: YDBus.Error:org.freedesktop.DBus.Error.UnknownObject: No introspection data here\n");
}

TEST_F(OnBus, IntrospectionFailures) {
  RunResult none = run({"introspect", "--session", "-d", "demo.Service", "-o", "/nointro"});
  // A failure on the object asked for fails the command, unlike one met further down during a
  // recursive walk.
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(
      none.err,
      "Error: YDBus.Error:org.freedesktop.DBus.Error.UnknownObject: No introspection data here\n");
  RunResult bad = run({"introspect", "--session", "-d", "demo.Service", "-o", "/badxml"});
  EXPECT_EQ(bad.status, 1);
  // Only the line and the wording up to the character position are fixed; what follows depends on
  // the XML reader.
  EXPECT_EQ(bad.err.rfind("Error parsing introspection XML: Error on line 1 char ", 0), 0u)
      << bad.err;
  // A failing call on an object without introspection data: only the error.
  RunResult call =
      run({"call", "--session", "-d", "demo.Service", "-o", "/nointro", "-m", "demo.Echo.Fail"});
  // The hints can't be fetched for /nointro, and that second failure is kept quiet so that it does
  // not hide the error of the call itself.
  EXPECT_EQ(call.err, "Error: YDBus.Error:demo.Error.Failed: it failed on purpose\n");
}

TEST(YdbusPeer, AddressConnectionNeedsNoDestination) {
  TempDir dir;
  // Given an address and no bus name, the service listens for direct connections. ready() then
  // returns the address to connect to, not a unique name.
  TestService service("unix:path=" + dir.file("peer"));
  RunResult r =
      ydbus({"call", "--address", service.ready(), "-o", "/echo", "-m", "demo.Echo.Echo", "peer"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "('peer',)\n");
  RunResult i = ydbus({"introspect", "--address", service.ready(), "-o", "/tree", "--xml"});
  EXPECT_EQ(i.status, 0);
  EXPECT_NE(i.out.find("demo.Tree"), std::string::npos);
  RunResult c =
      ydbus({"complete", "ydbus call --address " + service.ready() + " -o /echo ", "200"});
  // A peer connection has no bus names, so completion moves on from the path to --method without
  // asking for --dest.
  EXPECT_EQ(c.out, "--method \n");
}

// The cases go from a missing path to a bad parameter, each supplying what the one before lacked.
// The signal is split at its last dot: ".Changed" leaves an empty interface, hence the two spaces
// in the message, and "a.b.9x" gives the interface a.b and the member 9x, which can't start with a
// digit.
TEST_F(OnBus, EmitChecksAndSends) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "Error: object path not specified.\n"},
      {{"-o", "bad"}, "Error: bad is not a valid object path\n"},
      {{"-o", "/a"}, "Error: signal not specified.\n"},
      {{"-o", "/a", "-s", "Ping"}, "Error: signal must be the fully-qualified name.\n"},
      {{"-o", "/a", "-s", ".Changed"}, "Error:  is not a valid interface name\n"},
      {{"-o", "/a", "-s", "a.b.9x"}, "Error: 9x is not a valid member name\n"},
      {{"-o", "/a", "-s", "a.b.C", "-d", "demo.Service"},
       "Error: demo.Service is not a valid unique bus name.\n"},
      {{"-o", "/a", "-s", "a.b.C", "\\"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"emit", "--session"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    // An empty err stands for the parameter case, a lone backslash, where only the start of the
    // message is checked. Emit has no type hints, so unlike call the message names no type.
    if (!c.err.empty())
      EXPECT_EQ(r.err, c.err);
    else
      EXPECT_EQ(r.err.rfind("Error parsing parameter 1: ", 0), 0u) << r.err;
  }
  // A destination has to be a unique name, so ready() is accepted here where demo.Service was
  // refused above.
  RunResult ok =
      run({"emit", "--session", "-o", "/a", "-s",
           "org.freedesktop.DBus.Properties.PropertiesChanged", "-d", service.ready(), "hello"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "");
}

namespace {

// A running `ydbus monitor` on the private bus.
struct Monitor : Background {
  // Started directly and not through ydbus(), because monitor keeps running; the locale and the
  // bus address therefore have to be set here again.
  Monitor(const std::string& bus, std::vector<std::string> args)
      : Background(
            tool_path("ydbus"), args,
            child_environment({.env = {{"DBUS_SESSION_BUS_ADDRESS", bus}, {"LC_ALL", "C"}}})) {}
  // The next line, or "" after 5 seconds without one.
  std::string line() { return Background::line(5000); }
};

}  // namespace

TEST_F(OnBus, MonitorFollowsTheOwnerAndPrintsItsSignals) {
  Monitor m(bus.address(), {"monitor", "--session", "--dest", "demo.Service"});
  EXPECT_EQ(m.line(), "Monitoring signals from all objects owned by demo.Service");
  // Both opening lines are read before a signal is triggered. Otherwise Emit could run before the
  // monitor knows the owner, and the signal would be missed.
  EXPECT_EQ(m.line(), "The name demo.Service is owned by " + service.ready());
  RunResult emit = run(
      {"call", "--session", "-d", "demo.Service", "-o", "/echo", "-m", "demo.Echo.Emit", "one"});
  // Stops here on failure, since without an emitted signal the next read would only wait for its
  // timeout.
  ASSERT_EQ(emit.status, 0) << emit.err;
  EXPECT_EQ(m.line(), "/echo: demo.Echo.Ping ('one',)");
  // Another peer's signal with the same interface is not the owner's.
  run({"emit", "--session", "-o", "/echo", "-s", "demo.Echo.Ping", "other"});
  service.kill_now();
  // Also proves that the foreign signal sent before the kill was dropped: had it been printed, it
  // would be the line read here.
  EXPECT_EQ(m.line(), "The name demo.Service does not have an owner");
  TestService again(bus.address(), "demo.Service");
  // The new process gets a unique name of its own, so this line and the signal after it show that
  // the monitor has switched from the old owner to the new one.
  EXPECT_EQ(m.line(), "The name demo.Service is owned by " + again.ready());
  run({"call", "--session", "-d", "demo.Service", "-o", "/echo", "-m", "demo.Echo.Emit", "two"});
  EXPECT_EQ(m.line(), "/echo: demo.Echo.Ping ('two',)");
}

TEST_F(OnBus, MonitorWithAPathAndItsRefusals) {
  Monitor m(bus.address(), {"monitor", "--session", "-d", "demo.Service", "-o", "/echo"});
  EXPECT_EQ(m.line(), "Monitoring signals on object /echo owned by demo.Service");
  // A refused path ends the command at once, so this one can be run to its end like the other
  // commands.
  RunResult bad = run({"monitor", "--session", "-d", "demo.Service", "-o", "nope"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Error: nope is not a valid object path\n");
}

// ---- hostile and unlucky peers ----

namespace {

// A unix socket that takes connections and never says a word: the client's
// authentication waits for an answer that does not come.
class SilentServer {
 public:
  // Listening is enough to let clients in: the kernel completes connections up to the backlog
  // without accept being called. A client thus connects successfully and gets stuck one step
  // later, in authentication. The path must fit into sun_path, including its final zero.
  explicit SilentServer(const std::string& path)
      : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    // The order matters: bind is tried only with a valid descriptor, and listen only on a bound
    // socket. Throwing makes the test fail here and not later with a misleading connection error.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd_, 8) != 0)
      throw std::runtime_error("cannot listen on " + path);
  }
  ~SilentServer() { close(fd_); }

 private:
  // Stays open as long as the object lives; closing it earlier would end the waiting connections
  // and give the client an error in place of silence.
  int fd_;
};

// Uses the steady clock, so a change of the system time during a test can't distort the measured
// span.
long long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

}  // namespace

TEST_F(OnBus, DeepIntrospectionIsRefusedNotACrash) {
  // Far past the reader's nesting limit: a clear parse error from every
  // command that reads the data, never a crash.
  RunResult deep = run({"introspect", "--session", "-d", "demo.Service", "-o", "/deep/1000000"});
  // A signal of 0 means the process exited by itself, which tells a refusal from a crash. The
  // message is cut to 500 characters so that a failure doesn't flood the log.
  EXPECT_EQ(deep.signal, 0) << deep.err.substr(0, 500);
  EXPECT_EQ(deep.status, 1);
  EXPECT_EQ(deep.err.rfind("Error parsing introspection XML: Error on line 1 char ", 0), 0u)
      << deep.err;
  EXPECT_NE(deep.err.find("Introspection data is nested deeper than 256 elements"),
            std::string::npos)
      << deep.err;

  // The type hints come from the same data: the call goes on without them.
  RunResult call =
      run({"call", "--session", "-d", "demo.Service", "-o", "/deep/1000000", "-m", "demo.X.Y"});
  EXPECT_EQ(call.signal, 0);
  // The unreadable data is not mentioned at all here; only the error of the call itself is shown.
  EXPECT_EQ(call.err,
            "Error: YDBus.Error:org.freedesktop.DBus.Error.UnknownMethod: Unknown method\n");

  // Within the limit the whole tree is printed: one line in and one out
  // per level, the innermost (no content) on one line.
  RunResult ok = run({"introspect", "--session", "-d", "demo.Service", "-o", "/deep/200"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out.rfind("node /deep/200 {\n  node (not set) {\n", 0), 0u) << ok.out.substr(0, 200);
  // 200 nested nodes make 199 that open and close on separate lines plus the innermost on one, so
  // 2 * 199 + 1 = 399 lines. Each level adds two spaces, which puts the innermost node behind 398.
  EXPECT_EQ(std::count(ok.out.begin(), ok.out.end(), '\n'), 2 * 199 + 1);
  EXPECT_NE(ok.out.find(std::string(2 * 199, ' ') + "node (not set)\n"), std::string::npos);
}

TEST_F(OnBus, RecursionIntoAnEndlessTreeStops) {
  // Every object has a child: the walk stops at a fixed depth with an
  // error instead of running out of stack.
  RunResult r = run({"introspect", "--session", "-d", "demo.Service", "-o", "/chain", "--recurse"});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  // Builds the first path that is refused. /chain counts as depth 0 and each "/c" adds one, so 129
  // of them are one more than the 128 allowed.
  std::string deepest = "/chain";
  for (int i = 0; i < 129; ++i) deepest += "/c";
  EXPECT_EQ(r.err, "Error: " + deepest + " is nested more than 128 objects deep\n");
  EXPECT_EQ(r.out.rfind("node /chain {\n", 0), 0u);
  // Dropping the last two characters removes one "/c" and gives the object at depth 128, the last
  // one still printed, with 2 * 128 = 256 spaces before it. What was found before the limit is
  // therefore not lost, although the command fails.
  EXPECT_NE(r.out.find(std::string(2 * 128, ' ') + "node " + deepest.substr(0, deepest.size() - 2) +
                       " {\n"),
            std::string::npos);
}

TEST_F(OnBus, ServiceThatLeavesWithoutAnAnswerIsARemoteError) {
  auto start = std::chrono::steady_clock::now();
  // The timeout of 20 seconds is well above the 10 seconds checked below, so a quick end can only
  // come from the service leaving and not from the tool giving up.
  RunResult r = run({"call", "--session", "-d", "demo.Service", "-o", "/echo", "-m",
                     "demo.Echo.Vanish", "-t", "20"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: YDBus.Error:org.freedesktop.DBus.Error.NoReply: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("Timeout was reached"), std::string::npos) << r.err;
  EXPECT_LT(elapsed_ms(start), 10000);
}

TEST(YdbusPeer, TimeoutBoundsConnectingAndAuthenticating) {
  TempDir dir;
  SilentServer server(dir.file("silent"));
  // Both cases use the same silent socket, once as a direct peer and once as the session bus,
  // because the two ways of connecting must both respect -t.
  const std::string address = "unix:path=" + dir.file("silent");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"peer", {"call", "--address", address, "-o", "/x", "-m", "a.b.c", "-t", "1"}, {}},
      {"bus",
       {"call", "--session", "-d", "a.b", "-o", "/x", "-m", "a.b.c", "-t", "1"},
       {{"DBUS_SESSION_BUS_ADDRESS", address}}},
  };
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    RunResult r = ydbus(c.args, c.env);
    long long ms = elapsed_ms(start);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, "Error connecting: Timeout was reached\n") << c.what;
    // The lower bound shows that the tool really waited and did not fail at once; it lies a little
    // under the 1 second requested to allow for rounding. The upper one leaves room for a slow
    // machine.
    EXPECT_GE(ms, 900) << c.what;
    EXPECT_LT(ms, 5000) << c.what;
  }
}

TEST_F(OnBus, CompletionKeepsTheOptionsParsedBeforeAFailure) {
  // The value of the last option is still missing: the options before it
  // hold, so the bus option is not offered again.
  struct Case {
    // The lines end in an option whose value is not typed yet. Completion does not suggest that
    // value but the next required option, for example --object-path once --dest is known, and for
    // emit nothing.
    std::string line;
    std::string out;
  } cases[] = {
      {"ydbus emit --session --dest ", ""},
      {"ydbus emit --session --signal ", ""},
      {"ydbus call --session --timeout ", "--dest \n"},
      {"ydbus call --session --dest demo.Service --timeout ", "--object-path \n"},
      {"ydbus call --session --dest demo.Service --object-path /echo --timeout ", "--method \n"},
  };
  for (const auto& c : cases) {
    RunResult r = run({"complete", c.line, std::to_string(c.line.size())});
    EXPECT_EQ(r.status, 0) << c.line;
    EXPECT_EQ(r.out, c.out) << c.line;
  }
}

TEST_F(OnBus, DocumentTypeDeclarationsKeepTheTypeHints) {
  // The declaration (with entities it never uses) is skipped: the hint
  // makes the argument a uint32, not the int32 of an unhinted 5.
  RunResult r = run(
      {"call", "--session", "-d", "demo.Service", "-o", "/doctype", "-m", "demo.Typed.Take", "5"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Without a hint the argument would be an int32 and print as a plain 5, as with demo.Echo.Raw;
  // the uint32 prefix proves that the declared type was read.
  EXPECT_EQ(r.out, "(uint32 5,)\n");
  RunResult i = run({"introspect", "--session", "-d", "demo.Service", "-o", "/doctype"});
  EXPECT_EQ(i.status, 0) << i.err;
  // Checks the same document through the other command that reads it, this time for the layout of
  // the method.
  EXPECT_NE(i.out.find("  interface demo.Typed {\n    methods:\n      Take(in  u count);\n"),
            std::string::npos)
      << i.out;
}

TEST_F(OnBus, InstalledInterfaceFilesAreIntrospected) {
  const std::string dir = "/usr/share/dbus-1/interfaces";
  // ls writes one name per line when its output is not a terminal, which the loop below depends
  // on.
  RunResult ls = run_program("ls", {.args = {dir}});
  if (!ls.exited_ok()) GTEST_SKIP() << dir << " is not there";
  int files = 0;
  // Each pass takes the text from at up to the next newline. With "a.xml\nb\n", at is 0 and nl 5,
  // then 6 and 7, and at 8 no newline is found and the loop ends.
  for (size_t at = 0, nl; (nl = ls.out.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string name = ls.out.substr(at, nl - at);
    // The length is tested first because size() - 4 would wrap around for a shorter name.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".xml") != 0) continue;
    ++files;
    // Set before the service is constructed so that it is already there when the service starts.
    // The last argument makes it replace the value from the previous file.
    setenv("YDBUS_TEST_INTERFACE_FILE", (dir + "/" + name).c_str(), 1);
    // Lives for one pass only, so each file gets its own service under the same name, next to the
    // fixture's demo.Service.
    TestService installed(bus.address(), "demo.Installed");
    RunResult r = run({"introspect", "--session", "-d", "demo.Installed", "-o", "/installed"});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    // The checks don't stop the loop: one bad file is reported by name and the remaining ones are
    // still tried.
    EXPECT_NE(r.out.find("  interface "), std::string::npos) << name;
  }
  // The variable belongs to the whole test process, so it is removed to keep it from services that
  // later tests start.
  unsetenv("YDBUS_TEST_INTERFACE_FILE");
  // A directory without XML files would otherwise count as a pass although nothing was checked.
  if (files == 0) GTEST_SKIP() << "no interface files in " << dir;
}
