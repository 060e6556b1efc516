// yapplication as a user runs it: desktop entries in temporary data
// folders, and a private bus that starts the test application from a
// .service file. Launches and actions are checked through the record that
// the application writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <yexa.h>

#include "private_bus.h"
#include "run_program.h"
#include "temp_dir.h"

using namespace yexa_test;

namespace {

// The text ends in an empty line of its own. After an error it goes to stderr with one more
// newline, which the expectations add themselves.
const char kGeneralHelp[] =
    "Usage:\n"
    "\n"
    "  yapplication COMMAND [ARGS...]\n"
    "\n"
    "Commands:\n"
    "  help           Print help\n"
    "  version        Print version\n"
    "  list-apps      List applications\n"
    "  launch         Launch an application\n"
    "  action         Activate an action\n"
    "  list-actions   List available actions\n"
    "\n"
    "Use 'yapplication help COMMAND' to get detailed help.\n"
    "\n";

// The descriptions line up three blanks after the longest name. PARAMETER has 9 letters, so they
// start 12 characters after the names do, and APPID is followed by 7 blanks.
const char kActionHelp[] =
    "Usage:\n"
    "\n"
    "  yapplication action APPID ACTION [PARAMETER]\n"
    "\n"
    "Invoke an action on the application\n"
    "\n"
    "Arguments:\n"
    "  APPID       Application identifier in D-Bus format (eg: org.example.Viewer)\n"
    "  ACTION      The action name to invoke\n"
    "  PARAMETER   Optional parameter to the action invocation, in YVariant format\n"
    "\n";

const char kLaunchHelp[] =
    "Usage:\n"
    "\n"
    "  yapplication launch APPID [FILE...]\n"
    "\n"
    "Launch the application (with optional files to open)\n"
    "\n"
    "Arguments:\n"
    "  APPID   Application identifier in D-Bus format (eg: org.example.Viewer)\n"
    "  FILE    Optional relative or relative filenames, or URIs to open\n"
    "\n";

const char kHelpHelp[] =
    "Usage:\n"
    "\n"
    "  yapplication help [COMMAND]\n"
    "\n"
    "Print help\n"
    "\n"
    "Arguments:\n"
    "  COMMAND   The command to print detailed help for\n"
    "\n";

// Also expected on stderr when list-actions gets a surplus word, so a change here affects the
// tests of help and of refusals alike.
const char kListActionsHelp[] =
    "Usage:\n"
    "\n"
    "  yapplication list-actions APPID\n"
    "\n"
    "List static actions for an application (from .desktop file)\n"
    "\n"
    "Arguments:\n"
    "  APPID   Application identifier in D-Bus format (eg: org.example.Viewer)\n"
    "\n";

// The usage line of a command without arguments ends in a blank.
std::string no_argument_help(const std::string& command, const std::string& description) {
  // For "version" the second line reads "  yapplication version " with its final blank. The tests
  // compare whole outputs, so an editor that strips trailing blanks must not touch this.
  return "Usage:\n\n  yapplication " + command + " \n\n" + description + "\n\n";
}

const std::string kVersionHelp = no_argument_help("version", "Print version information and exit");
const std::string kListAppsHelp = no_argument_help(
    "list-apps", "List the installed D-Bus activatable applications (by .desktop files)");

// Data folders, a service folder and, once started, a private bus.
struct Desktop {
  // Declared before `bus` so that it is destroyed after it: the bus object is gone before the
  // folder that holds its service files.
  TempDir dir;
  // Empty until start_bus. Tests that leave it empty run the tool against the missing socket named
  // in `env`.
  std::optional<PrivateBus> bus;
  // The environment shared by all runs of one test. run() works on a copy, so what one run adds
  // does not reach the next.
  std::map<std::string, std::string> env;

  // Data folders and HOME all point below the temporary folder, so entries installed on the
  // machine cannot show up in a listing. "home" is searched first, then "sys1", then "sys2".
  Desktop() {
    env = {{"LC_ALL", "C"},
           {"HOME", dir.path()},
           {"XDG_DATA_HOME", dir.file("home")},
           {"XDG_DATA_DIRS", dir.file("sys1") + ":" + dir.file("sys2")},
           // Nothing reaches a bus the test did not start.
           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.file("no-bus")}};
  }

  // An entry in the applications folder of a data folder ("home", "sys1", "sys2").
  void entry(const std::string& folder, const std::string& name, const std::string& contents) {
    // `name` may contain subfolders, as in "sub/demo.Nested.desktop"; the tool turns their slashes
    // into dashes in the identifier.
    dir.write(folder + "/applications/" + name, contents);
  }

  // Each bus name has a file of its own, so calls to different applications do not mix.
  std::string record_file(const std::string& name) const { return dir.file("record-" + name); }

  // A service file that starts the test application as `name`.
  void service(const std::string& name, const std::string& extra = "") {
    // `extra` is appended directly to the record file's path, so it must begin with a blank, as "
    // --refuse" does. Otherwise it would become part of the file name.
    service_exec(name, std::string(YAPP_TEST_APP) + " --name " + name + " --record " +
                           record_file(name) + extra);
  }
  // Used directly for commands that do not claim the name, to provoke failures while the bus
  // starts them.
  void service_exec(const std::string& name, const std::string& exec) {
    dir.write("services/" + name + ".service",
              "[D-BUS Service]\nName=" + name + "\nExec=" + exec + "\n");
  }

  // Starts the bus with the service files written so far.
  void start_bus() {
    // A test may have written no service file, so the folder may not exist yet. If it does, mkdir
    // fails, which is harmless, and the result is not looked at.
    mkdir(dir.file("services").c_str(), 0700);
    bus.emplace("  <servicedir>" + dir.file("services") + "</servicedir>\n");
    // From here on run() reaches the private bus; until this point the address leads to a socket
    // that does not exist.
    env["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
  }

  RunResult run(std::vector<std::string> args, std::map<std::string, std::string> extra = {},
                std::optional<std::string> cwd = std::nullopt) {
    RunOptions o;
    o.args = std::move(args);
    o.env = env;
    // The values of this run replace those of the shared environment, so a test can change a
    // single variable, such as XDG_DATA_DIRS.
    for (auto& [k, v] : extra) o.env[k] = v;
    // The session that runs the tests may have a startup identifier itself, which would then
    // appear in the recorded calls. It is removed unless the test passes one, and even an empty
    // one counts as passed.
    o.unset_env = {"DESKTOP_STARTUP_ID"};
    if (extra.count("DESKTOP_STARTUP_ID")) o.unset_env.clear();
    o.cwd = cwd;
    o.timeout_ms = 30000;
    return run_program(tool_path("yapplication"), o);
  }

  // No file means that the application was never called, which gives an empty list and not an
  // error. The application writes its line before it replies, and the tool waits for the reply to
  // report its outcome, so a call's line is there once run() returns.
  std::vector<std::string> record(const std::string& name) const {
    std::vector<std::string> lines;
    if (!file_exists(record_file(name))) return lines;
    std::istringstream in(read_file(record_file(name)));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

// An entry that list-apps shows. Tests for entries that it should leave out write their own
// contents.
const char kActivatable[] = "[Desktop Entry]\nType=Application\nName=App\nDBusActivatable=true\n";

}  // namespace

TEST(YapplicationHelp, TextsAndStatuses) {
  Desktop d;
  // Both streams are compared in full, so a help text that appears on the wrong one fails. Help
  // that was asked for goes to stdout with status 0; after a wrong command it follows the message
  // on stderr with status 1. "Launch" shows that case matters, and "--help" is taken as a command
  // word like any other.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{}, 0, kGeneralHelp, ""},
      {{"help"}, 0, kGeneralHelp, ""},
      {{"help", "action"}, 0, kActionHelp, ""},
      {{"help", "launch"}, 0, kLaunchHelp, ""},
      {{"help", "help"}, 0, kHelpHelp, ""},
      {{"help", "list-actions"}, 0, kListActionsHelp, ""},
      {{"help", "version"}, 0, kVersionHelp, ""},
      {{"help", "list-apps"}, 0, kListAppsHelp, ""},
      // Words after the topic are ignored.
      {{"help", "action", "launch", "x"}, 0, kActionHelp, ""},
      {{"help", "frob"}, 1, "", std::string("Unknown command frob\n\n") + kGeneralHelp + "\n"},
      {{"help", "Launch"}, 1, "", std::string("Unknown command Launch\n\n") + kGeneralHelp + "\n"},
      {{"frob"}, 1, "", std::string("unrecognised command: frob\n\n") + kGeneralHelp + "\n"},
      {{"--help"}, 1, "", std::string("unrecognised command: --help\n\n") + kGeneralHelp + "\n"},
      {{"version", "x"}, 1, "", "'version' takes no arguments\n\n" + kVersionHelp + "\n"},
      {{"list-apps", "x", "y"}, 1, "", "'list-apps' takes no arguments\n\n" + kListAppsHelp + "\n"},
      {{"version"}, 0, "2.0.0\n", ""},
  };
  for (const Case& c : cases) {
    RunResult r = d.run(c.args);
    // The label is made of the first two words at most. The row without arguments needs its own
    // label, since an empty vector has no element 0.
    std::string what =
        c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.status, c.status) << what << "\n" << describe(r);
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
}

// The checks that come before any bus call: a bus that does not exist
// shows that none was tried.
TEST(YapplicationArguments, RefusalsBeforeAnyCall) {
  Desktop d;
  // With the "a." in front the identifier has 302 bytes. Its form is valid, but D-Bus limits names
  // to 255 bytes, so it is the length that gets it refused.
  const std::string long_id(300, 'a');
  // The messages are compared in full. One that spoke of the connection would show that a check
  // came too late.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"launch"}, "launch command requires an application id to directly follow\n\n"},
      {{"action"}, "action command requires an application id to directly follow\n\n"},
      {{"list-actions"}, "list-actions command requires an application id to directly follow\n\n"},
      {{"launch", "demo"}, "invalid application id: 'demo'\n"},
      {{"launch", "demo..viewer"}, "invalid application id: 'demo..viewer'\n"},
      {{"action", "1demo.viewer", "x"}, "invalid application id: '1demo.viewer'\n"},
      {{"list-actions", "demo/viewer"}, "invalid application id: 'demo/viewer'\n"},
      {{"launch", ""}, "invalid application id: ''\n"},
      {{"launch", "a." + long_id}, "invalid application id: 'a." + long_id + "'\n"},
      {{"action", "demo.Viewer"}, "action name must be given after application id\n"},
      {{"list-actions", "demo.Viewer", "x"},
       "list-actions command takes only the application id\n\n" + std::string(kListActionsHelp) +
           "\n"},
      {{"list-actions", "demo.Viewer"},
       "unable to find desktop file for application demo.Viewer\n"},
      {{"action", "demo.Viewer", "go", "5", "6"}, "actions accept a maximum of one parameter\n"},
      // The first check that fails speaks: identifier, action name,
      // parameter, then the surplus (which is never parsed).
      {{"launch", "demo", "file"}, "invalid application id: 'demo'\n"},
      {{"action", "demo..x", "bad name", "[1,"}, "invalid application id: 'demo..x'\n"},
      {{"action", "demo.Viewer", "bad name", "[1,", "x"},
       "invalid action name: 'bad name'\naction names must consist of only alphanumerics, '-' and "
       "'.'\n"},
      {{"action", "demo.Viewer", "go", "[1, 2]", "[1,"},
       "actions accept a maximum of one parameter\n"},
      {{"list-actions", "demo", "x"}, "invalid application id: 'demo'\n"},
  };
  for (const Case& c : cases) {
    RunResult r = d.run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0] << "\n" << describe(r);
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }

  // The empty word differs from a missing one: it was given, so the answer is that the name is
  // invalid, not that a name must be given. The other names each hold a character outside the
  // permitted set, and the message repeats them unchanged, line break included.
  const char* bad_names[] = {"", "a b", "a/b", "a_b", "caf\xc3\xa9", "a:b", "x\n", "a,b"};
  for (const char* name : bad_names) {
    RunResult r = d.run({"action", "demo.Viewer", name});
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.err, "invalid action name: '" + std::string(name) +
                         "'\naction names must consist of only alphanumerics, '-' and '.'\n");
  }
  // Valid names get as far as the bus, which is not there.
  const std::string long_name(100000, 'a');
  // The last name has 100000 characters: this check sets no upper limit on the length.
  for (const std::string& name : {std::string("-"), std::string("zoom-in"), std::string("quit.now"),
                                  std::string("A1"), std::string(".."), long_name}) {
    RunResult r = d.run({"action", "demo.Viewer", name});
    EXPECT_EQ(r.status, 1);
    // Searching backwards from position 0 can match only at position 0, so this tests that the
    // message begins with the text. What follows is the reason for the failure, which the test
    // does not fix.
    EXPECT_EQ(r.err.rfind("unable to connect to D-Bus: ", 0), 0u) << r.err;
  }
}

namespace {

// The parser's own rendering of its error for `text`.
std::string parse_error_context(const std::string& text) {
  // The test parses the same text itself and asks for the same rendering, so it need not spell out
  // the parser's wording. The tool's output then has to match it exactly.
  YError* error = nullptr;
  YVariant* value = y_variant_parse(nullptr, text.c_str(), nullptr, nullptr, &error);
  // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
  // function that returns a string. The cleanup below therefore has to cope with a value that did
  // parse.
  EXPECT_EQ(value, nullptr) << text.substr(0, 20);
  if (value) y_variant_unref(value);
  if (!error) return "";
  char* context = y_variant_parse_error_print_context(error, text.c_str());
  // The text is copied before the C string is released.
  std::string out = context;
  y_free(context);
  y_error_free(error);
  return out;
}

}  // namespace

TEST(YapplicationArguments, UnparsableParameters) {
  Desktop d;
  // `parameter` repeats the fourth word, from which the expected error is worked out. The two rows
  // of 100000 opening brackets make sure that deep nesting ends in a parse error and does not
  // exhaust the stack.
  struct Case {
    std::vector<std::string> args;
    std::string parameter;
  } cases[] = {
      {{"action", "demo.Viewer", "go", "[1,"}, "[1,"},
      // The parameter is parsed before a surplus one is refused.
      {{"action", "demo.Viewer", "go", "'unterminated", "surplus"}, "'unterminated"},
      // Strings need their quotes.
      {{"action", "demo.Viewer", "go", "hello"}, "hello"},
      {{"action", "demo.Viewer", "go", "[1, 'a']"}, "[1, 'a']"},
      {{"action", "demo.Viewer", "go", std::string(100000, '[')}, std::string(100000, '[')},
      {{"action", "demo.Viewer", "go", std::string(100000, '<')}, std::string(100000, '<')},
  };
  for (const Case& c : cases) {
    RunResult r = d.run(c.args);
    // Some parameters are 100000 characters long, so failure messages show the first 20.
    std::string shown = c.parameter.substr(0, 20);
    EXPECT_EQ(r.status, 1) << shown << "\n" << describe(r);
    // The process has to end by itself; a crash in the parser would show up here as a signal.
    EXPECT_EQ(r.signal, 0) << shown;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error parsing action parameter: " + parse_error_context(c.parameter) + "\n")
        << r.err.substr(0, 200);
    // The context shows the text with the fault marked.
    EXPECT_NE(r.err.find("^"), std::string::npos) << r.err.substr(0, 200);
    // This matters for the row with a surplus word: both complaints would apply there, and the one
    // about the parameter has to win.
    EXPECT_EQ(r.err.find("maximum of one parameter"), std::string::npos) << shown;
  }
}

TEST(YapplicationListApps, FoldersPrecedenceAndBrokenEntries) {
  Desktop d;
  d.entry("home", "demo.Home.desktop", kActivatable);
  // The user's entry hides the system's, even when it is hidden itself or
  // not activatable.
  d.entry("home", "demo.Shadowed.desktop", "[Desktop Entry]\nName=x\nDBusActivatable=false\n");
  // Activatable and yet missing from the expected output, because the entry of the same name in
  // "home" is the one that counts, and that one says false.
  d.entry("sys1", "demo.Shadowed.desktop", kActivatable);
  d.entry("home", "demo.Gone.desktop", "[Desktop Entry]\nDBusActivatable=true\nHidden=true\n");
  d.entry("sys2", "demo.Gone.desktop", kActivatable);
  d.entry("sys1", "demo.Sys1.desktop", kActivatable);
  d.entry("sys1", "sub/demo.Nested.desktop", kActivatable);
  d.entry("sys1", "a/b/demo.Deep.desktop", kActivatable);
  d.entry("sys1", "demo.Plain.desktop", "[Desktop Entry]\nName=Plain\n");
  // "yes" is not a boolean in a desktop entry, where the values are true and false, so this
  // application does not count as activatable.
  d.entry("sys1", "demo.NotBool.desktop", "[Desktop Entry]\nDBusActivatable=yes\n");
  // The key counts in the group [Desktop Entry] and not in another one.
  d.entry("sys1", "demo.OtherGroup.desktop", "[Something Else]\nDBusActivatable=true\n");
  // Broken twice: a key stands before any group, and the group's header lacks its closing bracket.
  // The entry is dropped without a message, since stderr must stay empty.
  d.entry("sys1", "demo.Broken.desktop", "DBusActivatable=true\n[Desktop Entry\n");
  d.entry("sys1", "demo.Binary.desktop",
          std::string("[Desktop Entry]\nDBusActivatable=true\nName=\xff\xfe\n"));
  d.entry("sys1", "demo.Empty.desktop", "");
  d.entry("sys1", "demo.Text.txt", kActivatable);
  // Without the suffix nothing would be left as the identifier, so the file is not listed.
  d.entry("sys1", ".desktop", kActivatable);
  d.entry("sys2", "demo.Sys2.desktop", kActivatable);
  // A folder that links back to its parent, a pipe that would block a
  // reader, a dangling link: none of them stops the listing.
  ASSERT_EQ(symlink(d.dir.file("sys2/applications").c_str(),
                    d.dir.file("sys2/applications/loop").c_str()),
            0);
  // Opening a pipe for reading waits for a writer, and none comes here. A tool that opened it
  // would hang and not just print a wrong line.
  ASSERT_EQ(mkfifo(d.dir.file("sys2/applications/demo.Fifo.desktop").c_str(), 0644), 0);
  ASSERT_EQ(symlink(d.dir.file("nowhere").c_str(),
                    d.dir.file("sys2/applications/demo.Dangling.desktop").c_str()),
            0);

  RunResult r = d.run({"list-apps"});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.err, "");
  // Folders come in search order, and within sys1 the identifiers are sorted after the subfolders
  // have become part of them: "a-b-demo.Deep", "demo.Sys1", "sub-demo.Nested".
  EXPECT_EQ(r.out,
            "demo.Home\n"
            "a-b-demo.Deep\n"
            "demo.Sys1\n"
            "sub-demo.Nested\n"
            "demo.Sys2\n");
}

// Folders and files the reader may not open are passed over. Root reads
// everything, so as root the tool runs as the user "nobody".
TEST(YapplicationListApps, UnreadableFoldersAndFiles) {
  Desktop d;
  d.entry("home", "demo.Home.desktop", kActivatable);
  d.entry("home", "locked/demo.Locked.desktop", kActivatable);
  d.entry("sys1", "demo.Secret.desktop", kActivatable);
  d.entry("sys1", "demo.Open.desktop", kActivatable);
  d.entry("sys2", "demo.Sys2.desktop", kActivatable);
  // Desktop sets up two system folders. This third one is added through XDG_DATA_DIRS in both
  // branches below, to show what an unreadable entry in an earlier folder does to a later one.
  d.dir.write("sys3/applications/demo.Secret.desktop", kActivatable);
  d.dir.write("sys3/applications/demo.Sys3.desktop", kActivatable);
  // The other user must be able to pass through the top folder, or every entry would be out of
  // reach and the listing empty for the wrong reason.
  chmod(d.dir.path().c_str(), 0755);
  chmod(d.dir.file("home/applications/locked").c_str(), 0);
  chmod(d.dir.file("sys1/applications/demo.Secret.desktop").c_str(), 0);
  // With mode 0311 a known name inside could still be opened, but the listing has to find names by
  // reading the folder. So demo.Sys2 does not appear in the output.
  chmod(d.dir.file("sys2/applications").c_str(), 0311);  // entered, not listed
  RunResult r;
  if (geteuid() == 0) {
    RunOptions o;
    // The supplementary groups are dropped as well, because through them the process could keep
    // access that the user "nobody" does not have.
    o.args = {"--reuid=65534", "--regid=65534", "--clear-groups", tool_path("yapplication"),
              "list-apps"};
    // This run does not go through run(), so the environment has to be handed over here.
    o.env = d.env;
    o.env["XDG_DATA_DIRS"] =
        d.dir.file("sys1") + ":" + d.dir.file("sys2") + ":" + d.dir.file("sys3");
    r = run_program("setpriv", o);
  } else {
    r = d.run({"list-apps"}, {{"XDG_DATA_DIRS", d.dir.file("sys1") + ":" + d.dir.file("sys2") +
                                                    ":" + d.dir.file("sys3")}});
  }
  // The modes are restored before the checks, since an ordinary user cannot empty a folder that he
  // may not list. demo.Secret can stay as it is: deleting a file needs rights on its folder, not
  // on the file.
  chmod(d.dir.file("home/applications/locked").c_str(), 0755);
  chmod(d.dir.file("sys2/applications").c_str(), 0755);
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.err, "");
  // The unreadable demo.Secret in sys1 still hides the one in sys3.
  EXPECT_EQ(r.out,
            "demo.Home\n"
            "demo.Open\n"
            "demo.Sys3\n");
}

TEST(YapplicationListApps, DataFoldersThatHoldNothing) {
  Desktop d;
  d.entry("sys2", "demo.Found.desktop", kActivatable);
  // "plain-file" is itself a folder; what is not a folder is the "applications" inside it, where
  // the tool looks for entries.
  d.dir.write("plain-file/applications", "not a folder");
  // The runs start in the temporary folder, so "rel" would lead to this entry if relative data
  // folders were followed. Its absence from the output shows that they are not.
  d.dir.write("rel/applications/demo.Relative.desktop", kActivatable);
  // HOME is the temporary folder, so this is where the default data folder lies. The entry shows
  // up just in the row with an empty XDG_DATA_HOME; the relative value "rel" is passed over
  // without a return to the default.
  d.dir.write(".local/share/applications/demo.Default.desktop", kActivatable);
  // Split at the colons this gives two empty names, "missing", "plain-file", "rel" and "sys2". The
  // one that holds an entry comes last, so the search has to get past all the others.
  std::string dirs =
      "::" + d.dir.file("missing") + ":" + d.dir.file("plain-file") + ":rel:" + d.dir.file("sys2");
  struct Case {
    std::map<std::string, std::string> env;
    std::string out;
  } cases[] = {
      // Empty, missing, non-folder and relative folders are passed over.
      {{{"XDG_DATA_DIRS", dirs}}, "demo.Found\n"},
      {{{"XDG_DATA_DIRS", dirs}, {"XDG_DATA_HOME", "rel"}}, "demo.Found\n"},
      {{{"XDG_DATA_DIRS", d.dir.file("missing")}}, ""},
      // An empty XDG_DATA_HOME means the default below HOME, searched first.
      {{{"XDG_DATA_HOME", ""}, {"XDG_DATA_DIRS", d.dir.file("sys2")}},
       "demo.Default\ndemo.Found\n"},
  };
  for (const Case& c : cases) {
    RunResult r = d.run({"list-apps"}, c.env, d.dir.path());
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(YapplicationListActions, ActionsOfTheEntryThatCounts) {
  Desktop d;
  // The actions are printed in the order of the file, not sorted, and the final semicolon adds no
  // empty action. None of the entries in this test is D-Bus activatable; list-actions does not ask
  // for it.
  d.entry("sys1", "demo.Viewer.desktop", "[Desktop Entry]\nActions=zoom-in;print;quit.now;\n");
  d.entry("sys1", "demo.NoTrailing.desktop", "[Desktop Entry]\nActions=b;a\n");
  d.entry("sys1", "demo.None.desktop", "[Desktop Entry]\nName=x\n");
  d.entry("sys1", "demo.EmptyList.desktop", "[Desktop Entry]\nActions=\n");
  d.entry("home", "demo.Over.desktop", "[Desktop Entry]\nActions=mine;\n");
  d.entry("sys2", "demo.Over.desktop", "[Desktop Entry]\nActions=theirs;\n");
  // A hidden entry counts as deleted, and it still covers the one in sys2. The result is an error,
  // not the action "y".
  d.entry("home", "demo.Hidden.desktop", "[Desktop Entry]\nHidden=true\nActions=x;\n");
  d.entry("sys2", "demo.Hidden.desktop", "[Desktop Entry]\nActions=y;\n");
  d.entry("sys1", "demo.Broken.desktop", "[Desktop Entry\nActions=x;\n");
  d.entry("sys1", "sub/demo.Nested.desktop", "[Desktop Entry]\nActions=deep;\n");
  // Listing actions never needs the bus.
  struct Case {
    std::string id;
    int status;
    std::string out, err;
  } cases[] = {
      {"demo.Viewer", 0, "zoom-in\nprint\nquit.now\n", ""},
      {"demo.NoTrailing", 0, "b\na\n", ""},
      {"demo.None", 0, "", ""},
      {"demo.EmptyList", 0, "", ""},
      {"demo.Over", 0, "mine\n", ""},
      {"demo.Hidden", 1, "", "unable to find desktop file for application demo.Hidden\n"},
      {"demo.Broken", 1, "", "unable to find desktop file for application demo.Broken\n"},
      {"sub-demo.Nested", 0, "deep\n", ""},
      {"demo.Missing", 1, "", "unable to find desktop file for application demo.Missing\n"},
  };
  for (const Case& c : cases) {
    RunResult r = d.run({"list-actions", c.id});
    EXPECT_EQ(r.status, c.status) << c.id << "\n" << describe(r);
    EXPECT_EQ(r.out, c.out) << c.id;
    EXPECT_EQ(r.err, c.err) << c.id;
  }
}

TEST(YapplicationLaunch, ActivateWithAndWithoutStartupId) {
  Desktop d;
  d.service("demo.Viewer");
  // The object path is made from the identifier, with dots turned into slashes. D-Bus paths allow
  // no dash, so each becomes an underscore: "my-app.example-one" gives "/my_app/example_one".
  d.service("my-app.example-one");
  d.start_bus();
  RunResult plain = d.run({"launch", "demo.Viewer"});
  EXPECT_EQ(plain.status, 0) << describe(plain);
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(plain.err, "");
  RunResult with_id = d.run({"launch", "demo.Viewer"}, {{"DESKTOP_STARTUP_ID", "start-42 x"}});
  EXPECT_EQ(with_id.status, 0) << describe(with_id);
  // Each line holds the member, the path, the signature and the arguments. Activate has one
  // argument, the dictionary a{sv}, which is empty unless a startup identifier was set. The extra
  // parentheses keep the commas of the list from splitting the macro's arguments.
  EXPECT_EQ(d.record("demo.Viewer"),
            (std::vector<std::string>{
                "Activate /demo/Viewer a{sv} {}",
                "Activate /demo/Viewer a{sv} {'desktop-startup-id': <'start-42 x'>}"}));

  // An empty identifier is still one; one that is not UTF-8 cannot travel
  // as a D-Bus string and is left out.
  for (const char* startup_id : {"", "\xff\xfe"}) {
    RunResult r = d.run({"launch", "demo.Viewer"}, {{"DESKTOP_STARTUP_ID", startup_id}});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, "");
  }
  std::vector<std::string> got = d.record("demo.Viewer");
  // Two calls from above and two from the loop. The size is asserted first, because the lines
  // after it index into the list.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[2], "Activate /demo/Viewer a{sv} {'desktop-startup-id': <''>}");
  EXPECT_EQ(got[3], "Activate /demo/Viewer a{sv} {}");

  RunResult dashed = d.run({"launch", "my-app.example-one"});
  EXPECT_EQ(dashed.status, 0) << describe(dashed);
  EXPECT_EQ(d.record("my-app.example-one"),
            std::vector<std::string>{"Activate /my_app/example_one a{sv} {}"});
}

TEST(YapplicationLaunch, OpenSendsFileUrisInOrder) {
  Desktop d;
  d.service("demo.Viewer");
  d.start_bus();
  // The blank in the name shows that the working folder's own path is escaped too, as
  // "work%20dir".
  const std::string cwd = d.dir.file("work dir");
  mkdir(cwd.c_str(), 0755);
  // Paths are made absolute and normalised: "/abs/./x/../y z.png" becomes "/abs/y%20z.png", and
  // "../up/..." leaves "work dir". The '#' in a path turns into %23, while words with a scheme
  // keep even their blank. Nothing checks that the files exist.
  RunResult r = d.run(
      {"launch", "demo.Viewer", "notes.txt", "/abs/./x/../y z.png", "https://example.org/a b?q=1",
       "file:///already%20escaped", "../up/caf\xc3\xa9#1", "sub/./", "does-not-exist"},
      {{"DESKTOP_STARTUP_ID", "sid"}}, cwd);
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.err, "");
  // The temporary folder's name holds only unreserved characters.
  const std::string base = "file://" + d.dir.path();
  std::string uris = "['" + base +
                     "/work%20dir/notes.txt', 'file:///abs/y%20z.png', "
                     "'https://example.org/a b?q=1', 'file:///already%20escaped', '" +
                     base + "/up/caf%C3%A9%231', '" + base + "/work%20dir/sub', '" + base +
                     "/work%20dir/does-not-exist']";
  // The signature asa{sv} is the list of URIs followed by the dictionary with the startup
  // identifier. All files travel in one call, so there is a single line.
  EXPECT_EQ(d.record("demo.Viewer"), std::vector<std::string>{"Open /demo/Viewer asa{sv} " + uris +
                                                              ", {'desktop-startup-id': <'sid'>}"});

  // A URI is sent as it stands, so it must be UTF-8; a path never needs to be.
  RunResult bad_uri = d.run({"launch", "demo.Viewer", "a.txt", "http://example.org/\xff"});
  // One bad URI refuses the whole launch. The good "a.txt" before it is not opened either, as the
  // count of records below confirms.
  EXPECT_EQ(bad_uri.status, 1) << describe(bad_uri);
  EXPECT_EQ(bad_uri.err, "invalid file or URI: 'http://example.org/\xff'\n");
  RunResult bad_path = d.run({"launch", "demo.Viewer", "/tmp/\xff"});
  EXPECT_EQ(bad_path.status, 0) << describe(bad_path);
  std::vector<std::string> got = d.record("demo.Viewer");
  // The first launch and the one with the odd path; the refused launch in between left no line.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], "Open /demo/Viewer asa{sv} ['file:///tmp/%FF'], {}");
}

TEST(YapplicationAction, ParametersInTheTextNotation) {
  Desktop d;
  d.service("demo.Viewer");
  d.start_bus();
  // `recorded` is the part after the fixed beginning of the line. A bare 5 is an int32, and the
  // list in the middle holds the parameter in a variant, or nothing if none was given. A parameter
  // that is a variant itself is wrapped once more: <<'/a/b'>>. An empty array needs its type,
  // hence "@as []".
  struct Case {
    std::vector<std::string> args;
    std::string recorded;
  } cases[] = {
      {{"quit"}, "'quit', [], {}"},
      {{"zoom", "5"}, "'zoom', [<int32 5>], {}"},
      {{"go-to", "\"it's\""}, "'go-to', [<'it\\'s'>], {}"},
      {{"set", "uint64 7"}, "'set', [<uint64 7>], {}"},
      {{"set", "[1, 2]"}, "'set', [<[int32 1, int32 2]>], {}"},
      {{"set", "{'a': <true>, 'b': <byte 0x10>}"}, "'set', [<{'a': <true>, 'b': <byte 16>}>], {}"},
      {{"set", "(1.5, 'x', @as [])"}, "'set', [<(double 1.5, 'x', [])>], {}"},
      {{"set", "<objectpath '/a/b'>"}, "'set', [<<'/a/b'>>], {}"},
  };
  // Collected over all runs and compared once at the end, so a lost, doubled or reordered call is
  // noticed as well.
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    std::vector<std::string> args = {"action", "demo.Viewer"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = d.run(args);
    EXPECT_EQ(r.status, 0) << c.args[0] << "\n" << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // The signature sava{sv} stands for the action's name, the list of parameters and the
    // dictionary, which is empty because no startup identifier is set.
    expected.push_back("ActivateAction /demo/Viewer sava{sv} " + c.recorded);
  }
  EXPECT_EQ(d.record("demo.Viewer"), expected);
}

TEST(YapplicationFailures, CallsThatFail) {
  Desktop d;
  // The blank at the start separates the option from the record file's path.
  d.service("demo.Refuser", " --refuse");
  // Starts and exits at once without taking the name, so the bus reports a failed start. The next
  // service names a program that does not exist, and demo.Absent has no service file at all.
  d.service_exec("demo.Crasher", "/bin/false");
  d.service_exec("demo.Missing.Program", d.dir.file("no-such-program"));
  d.start_bus();
  // An application's own error is known word for word, so those rows give the full message. Errors
  // made by the bus are fixed up to their name, and up to "Spawn." for failed starts, since the
  // rest depends on the bus.
  struct Case {
    std::vector<std::string> args;
    std::string err_start;  // the message up to the remote error's text
    std::string err_has;    // part of the remote error's text
  } cases[] = {
      {{"launch", "demo.Refuser"},
       "error sending Activate message to application: "
       "YDBus.Error:demo.Error.Refused: the application refused\n",
       ""},
      {{"launch", "demo.Refuser", "/f"},
       "error sending Open message to application: "
       "YDBus.Error:demo.Error.Refused: the application refused\n",
       ""},
      {{"action", "demo.Refuser", "go", "1"},
       "error sending ActivateAction message to application: "
       "YDBus.Error:demo.Error.Refused: the application refused\n",
       ""},
      {{"launch", "demo.Absent"},
       "error sending Activate message to application: "
       "YDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: ",
       "demo.Absent"},
      {{"action", "demo.Crasher", "go"},
       "error sending ActivateAction message to application: "
       "YDBus.Error:org.freedesktop.DBus.Error.Spawn.",
       ""},
      {{"launch", "demo.Missing.Program"},
       "error sending Activate message to application: "
       "YDBus.Error:org.freedesktop.DBus.Error.Spawn.",
       ""},
      // A unique name passes the identifier check but has no object path.
      {{"launch", ":1.5"},
       "error sending Activate message to application: '/:1/5' is not a valid object path\n",
       ""},
      {{"action", "demo.Absent", std::string(100000, 'a')},
       "error sending ActivateAction message to application: "
       "YDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: ",
       ""},
      {{"launch", "demo.Absent", std::string(100000, 'f')},
       "error sending Open message to application: "
       "YDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: ",
       ""},
  };
  for (const Case& c : cases) {
    RunResult r = d.run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1] << "\n" << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << c.args[1];
    // Rows with an empty `err_has` pass here, because an empty string is found in any text.
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    // The first line break is also the last character, so the message is exactly one line whatever
    // text the remote error carried.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
  // The refusing application got every call it refused.
  EXPECT_EQ(d.record("demo.Refuser").size(), 3u);
}

TEST(YapplicationFailures, NoSessionBus) {
  Desktop d;
  // The first address is well formed, but no socket is there; the second is not an address at all.
  // Both have to end in the same message.
  struct Case {
    std::map<std::string, std::string> env;
  } cases[] = {
      {{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + d.dir.file("no-bus")}}},
      {{{"DBUS_SESSION_BUS_ADDRESS", "nonsense"}}},
  };
  for (const Case& c : cases)
    for (auto args : {std::vector<std::string>{"launch", "demo.Viewer"},
                      {"launch", "demo.Viewer", "f"},
                      {"action", "demo.Viewer", "go", "5"}}) {
      RunResult r = d.run(args, c.env);
      EXPECT_EQ(r.status, 1) << describe(r);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind("unable to connect to D-Bus: ", 0), 0u) << r.err;
      // Longer than the bare message with its newline, so some reason has to stand after the
      // colon.
      EXPECT_GT(r.err.size(), std::string("unable to connect to D-Bus: \n").size()) << r.err;
    }
}

namespace {

// `open` and `close` are repeated as whole strings: nested("[<", "1", ">]", 2) gives "[<[<1>]>]".
// With an empty `close` it just builds a prefix, such as 33 times "a" before "i".
std::string nested(const std::string& open, const std::string& inner, const std::string& close,
                   int depth) {
  std::string out;
  for (int i = 0; i < depth; i++) out += open;
  out += inner;
  for (int i = 0; i < depth; i++) out += close;
  return out;
}

// tuple_of_ones(3) gives "(1,1,1,)". Each 1 adds one "i" to the type and the parentheses add two,
// so 253 ones make a signature of 255 bytes, the most that D-Bus allows, and 254 make one too
// many.
std::string tuple_of_ones(int n) {
  std::string out = "(";
  for (int i = 0; i < n; i++) out += "1,";
  return out + ")";
}

}  // namespace

// Values that parse but that D-Bus cannot carry: refused with status 1,
// never handed to the connection (where they would abort the process).
TEST(YapplicationFailures, ParametersThatDBusCannotCarry) {
  Desktop d;
  d.service("demo.Viewer");
  d.start_bus();
  // One message covers all these causes, so a row's expectation does not tell which limit was hit.
  // The limits are pinned by pairs of rows on either side, such as 32 and 33.
  const std::string too_deep =
      "error sending ActivateAction message to application: "
      "the parameter does not fit in a D-Bus message (nested too deeply, a type over 255 bytes, "
      "an empty tuple or a dictionary entry outside an array)\n";
  // Arrays and structures may each nest 32 deep. For variants the total of 64 counts: 62 in the
  // parameter plus the two around it just fit. In the row with 5 and 62 variants the list adds one
  // level, making 65, and the shallow first element must not hide the deep second one. "just 5"
  // and "[@ms nothing]" fail with a text of their own, so just the beginning is compared.
  struct Case {
    std::string parameter;
    bool sent;
    std::string err_start;
  } cases[] = {
      {nested("[", "1", "]", 32), true, ""},
      {nested("[", "1", "]", 33), false, too_deep},
      {nested("(", "1", ",)", 32), true, ""},
      {nested("(", "1", ",)", 33), false, too_deep},
      {"[<" + nested("[", "1", "]", 33) + ">]", false, too_deep},
      {"{'k': <" + nested("(", "1", ",)", 33) + ">}", false, too_deep},
      {"@a{s" + nested("(", "i", ")", 33) + "} {}", false, too_deep},
      // A dictionary entry is not a structure: 32 of them around one entry fit.
      {"{'k': " + nested("(", "1", ",)", 32) + "}", true, ""},
      {nested("(", "{'k': 1}", ",)", 32), true, ""},
      // D-Bus has no empty structure, and no dictionary entry on its own.
      {"()", false, too_deep},
      {"[(), ()]", false, too_deep},
      {"{'k': <()>}", false, too_deep},
      {"@a(i()) []", false, too_deep},
      {"{1, 'x'}", false, too_deep},
      {"[<{1, 'x'}>]", false, too_deep},
      // Signature values follow the same rules.
      {"signature '" + nested("(", "i", ")", 32) + "ai'", true, ""},
      {"signature '" + nested("(", "i", ")", 33) + "'", false, too_deep},
      {"[signature 'i', signature '()']", false, too_deep},
      {"<(1, signature 'a{s" + nested("a", "i", "", 33) + "}')>", false, too_deep},
      // A message nests at most 64 containers, variants included; the
      // "av" list and the parameter's own variant take two of them.
      {nested("<", "1", ">", 62), true, ""},
      {nested("<", "1", ">", 63), false, too_deep},
      {nested("[<", "1", ">]", 31), true, ""},
      {nested("[<", "1", ">]", 32), false, too_deep},
      {nested("[<", "@ai []", ">]", 31), true, ""},  // an empty array holds nothing deeper
      {"[" + nested("<", "1", ">", 5) + ", " + nested("<", "1", ">", 62) + "]", false, too_deep},
      {tuple_of_ones(253), true, ""},  // a signature of 255 bytes
      {tuple_of_ones(254), false, too_deep},
      {"just 5", false, "error sending ActivateAction message to application: "},
      {"[@ms nothing]", false, "error sending ActivateAction message to application: "},
      {nested("<", "1", ">", 100), false, too_deep},
  };
  // Counts the rows that should arrive, for comparison with the application's record at the end.
  size_t sent = 0;
  for (const Case& c : cases) {
    RunResult r = d.run({"action", "demo.Viewer", "go", c.parameter});
    std::string shown = c.parameter.substr(0, 40);
    // libdbus can abort the process when it is given invalid data, and that would end the run by a
    // signal and not by status 1.
    EXPECT_EQ(r.signal, 0) << shown;
    EXPECT_EQ(r.status, c.sent ? 0 : 1) << shown << "\n" << describe(r);
    EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << shown;
    if (c.sent) {
      sent++;
      // Rows that are sent have an empty `err_start`, which matches any output, so the silence of
      // a success needs this check of its own.
      EXPECT_EQ(r.err, "");
    }
  }
  // The statuses alone would not show a refused value that was sent anyway. Equal counts show that
  // the application got as many calls as there are rows meant to be sent.
  EXPECT_EQ(d.record("demo.Viewer").size(), sent);
}
