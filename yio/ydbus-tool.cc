// ydbus: calls methods, emits signals, introspects and monitors objects on a
// D-Bus message bus or a peer, and answers shell-completion requests.
#define Y_LOG_DOMAIN "Yexa-YIO"
#define YEXA_I18N_MACROS
#include <yio/yio.h>
#include <yexa/yi18n.h>
#include <yexa/ycxx.hpp>
#include <yio/ycxx-io.hpp>

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using y::DBusConnectionPtr;
using y::DBusNodeInfoPtr;
using y::OptionContextPtr;
using y::VariantPtr;
using y::VariantTypePtr;

// Bounds each helper round trip on its own: bus name lists, introspection and property reads. A
// walk over many objects can therefore take much longer than 3 seconds in total. The user's own
// method call takes its limit from call_timeout_ms instead.
constexpr int kListerTimeoutMs = 3000;

/* ---- connection options --------------------------------------------- */

yboolean opt_connection_system = FALSE;
yboolean opt_connection_session = FALSE;
// Stays null until the parser stores a value; connection_get_dbus_connection counts a non-null
// pointer as a chosen endpoint.
ychar* opt_connection_address = nullptr;

// The parser writes through these addresses, so the variables must outlive each parse. N_ just
// marks the texts; they are translated when help is printed.
const YOptionEntry connection_entries[] = {
    {"system", 'y', 0, Y_OPTION_ARG_NONE, &opt_connection_system, N_("Connect to the system bus"),
     nullptr},
    {"session", 'e', 0, Y_OPTION_ARG_NONE, &opt_connection_session,
     N_("Connect to the session bus"), nullptr},
    {"address", 'a', 0, Y_OPTION_ARG_STRING, &opt_connection_address,
     N_("Connect to given D-Bus address"), nullptr},
    Y_OPTION_ENTRY_NULL};

// Builds a fresh group for each option context. preamble_context adds it to each command, so the
// endpoint options work the same after any of them.
YOptionGroup* connection_get_group() {
  YOptionGroup* g =
      y_option_group_new("connection", N_("Connection Endpoint Options:"),
                         N_("Options specifying the connection endpoint"), nullptr, nullptr);
  y_option_group_set_translation_domain(g, Y_GETTEXT_PACKAGE);
  y_option_group_add_entries(g, connection_entries);
  return g;
}

// Requires exactly one endpoint choice and reports any other count before a connection is tried:
// --system together with --address gives a count of 2 and fails. On failure the result is null and
// *error says why.
DBusConnectionPtr connection_get_dbus_connection(YError** error) {
  int count = (opt_connection_system ? 1 : 0) + (opt_connection_session ? 1 : 0) +
              (opt_connection_address ? 1 : 0);
  if (count == 0) {
    y_set_error_literal(error, Y_IO_ERROR, Y_IO_ERROR_FAILED,
                        _("No connection endpoint specified"));
    return nullptr;
  }
  if (count > 1) {
    y_set_error_literal(error, Y_IO_ERROR, Y_IO_ERROR_FAILED,
                        _("Multiple connection endpoints specified"));
    return nullptr;
  }
  // Exactly one of the three is set from here on, so the last return is reached with a non-null
  // address.
  if (opt_connection_system)
    return DBusConnectionPtr(y_bus_get_sync(Y_BUS_TYPE_SYSTEM, nullptr, error));
  if (opt_connection_session)
    return DBusConnectionPtr(y_bus_get_sync(Y_BUS_TYPE_SESSION, nullptr, error));
  // The flags ask for client authentication but not for registration with a bus, so this
  // connection gets no unique name. preamble_destination and handle_monitor test for that to
  // recognise a peer.
  return DBusConnectionPtr(y_dbus_connection_new_for_address_sync(
      opt_connection_address, Y_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, nullptr,
      error));
}

/* ---- argument vector -------------------------------------------------- */

void remove_arg(int num, int* argc, char** argv[]) {
  // Needs a vector that ends in a null pointer, because the loop shifts until it meets one. With
  // {ydbus, call, --dest, null}, argc 3 and num 1, the result is {ydbus, --dest, null, null} and
  // argc 2. The removed string is not freed here.
  y_assert(num <= *argc);
  for (int n = num; (*argv)[n] != nullptr; ++n) (*argv)[n] = (*argv)[n + 1];
  (*argv)[*argc - 1] = nullptr;
  (*argc)--;
}

// Folds the command word into the program name, so that the parser sees just options and arguments
// while the help can still name the command, as in "ydbus call". The positional arguments then
// start at index 1, which parse_parameters relies on. dispatch has matched argv[1] before a
// handler runs, so the assertion holds.
void modify_argv0_for_command(int* argc, char** argv[], const char* command) {
  y_assert(std::strcmp((*argv)[1], command) == 0);
  remove_arg(1, argc, argv);
  // argv[0] now owns a heap string for the rest of the process.
  (*argv)[0] = y_strdup_printf("%s %s", (*argv)[0], command);
}

// Prints the list of commands: to standard output when the user asked for it, to standard error
// when it accompanies a mistake, so that a pipe does not receive it as a result.
void usage(int* argc, char** argv[], bool use_stdout) {
  OptionContextPtr o(y_option_context_new(_("COMMAND")));
  // With the built-in help enabled, a --help among the arguments would make the parse below print
  // its own text and exit.
  y_option_context_set_help_enabled(o.get(), FALSE);
  // Parsing only lets the context learn the program name; the result does
  // not matter.
  y_option_context_parse(o.get(), argc, argv, nullptr);
  y::CharPtr program(y_path_get_basename((*argv)[0]));
  y::CharPtr description(
      y_strdup_printf(_("Commands:\n"
                        "  help         Shows this information\n"
                        "  introspect   Introspect a remote object\n"
                        "  monitor      Monitor a remote object\n"
                        "  call         Invoke a method on a remote object\n"
                        "  emit         Emit a signal\n"
                        "\n"
                        "Use \"%s COMMAND --help\" to get help on each command.\n"),
                      program.get()));
  y_option_context_set_description(o.get(), description.get());
  y::CharPtr s(y_option_context_get_help(o.get(), FALSE, nullptr));
  if (use_stdout)
    y_print("%s", s.get());
  else
    y_printerr("%s", s.get());
}

/* ---- name checks ------------------------------------------------------- */

// The platform refuses invalid names with a precondition report; these give
// the user a plain message instead. Each prints its error and returns false.

bool check_bus_name(const char* name) {
  // A null name passes, because a peer connection needs no destination. On a bus the preamble has
  // already refused a missing one.
  if (!name || y_dbus_is_name(name)) return true;
  y_printerr(_("Error: %s is not a valid bus name\n"), name);
  return false;
}

// Unlike check_bus_name this makes no allowance for null; callers establish that there is a path
// before they ask.
bool check_object_path(const char* path) {
  if (y_dbus_is_object_path(path)) return true;
  y_printerr(_("Error: %s is not a valid object path\n"), path);
  return false;
}

// Gets the part of a qualified name before its last dot. An interface name needs a dot of its own,
// so "Foo.Bar" given as a method is refused here, its interface part being just "Foo".
bool check_interface_name(const char* name) {
  if (y_dbus_is_interface_name(name)) return true;
  y_printerr(_("Error: %s is not a valid interface name\n"), name);
  return false;
}

// Gets the part after the last dot; this is where a name that ends in a dot is refused, since
// split_member lets the empty member through.
bool check_member_name(const char* name) {
  if (y_dbus_is_member_name(name)) return true;
  y_printerr(_("Error: %s is not a valid member name\n"), name);
  return false;
}

/* ---- completion listers ----------------------------------------------- */

VariantPtr call_bus(YDBusConnection* c, const char* method, YError** error) {
  // The expected type "(as)" turns any other reply into an error, so print_names can read child 0
  // as an array of strings without testing it.
  return VariantPtr(y_dbus_connection_call_sync(
      c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, nullptr,
      Y_VARIANT_TYPE("(as)"), Y_DBUS_CALL_FLAGS_NONE, kListerTimeoutMs, nullptr, error));
}

// Gathers both lists before printing anything. The set sorts the names and drops duplicates: a
// service that is running and also activatable is in both replies but is offered once.
void print_names(YDBusConnection* c, bool include_unique_names) {
  std::set<std::string> names;
  for (const char* method : {"ListNames", "ListActivatableNames"}) {
    y::Error err;
    VariantPtr result = call_bus(c, method, err.out());
    if (!result) {
      // An error in the second request also discards the names of the first, because nothing has
      // been printed yet.
      y_printerr(_("Error: %s\n"), err.message());
      return;
    }
    VariantPtr list(y_variant_get_child_value(result.get(), 0));
    size_t n = y_variant_n_children(list.get());
    for (size_t i = 0; i < n; ++i) {
      VariantPtr name(y_variant_get_child_value(list.get(), i));
      names.insert(y_variant_get_string(name.get(), nullptr));
    }
  }
  for (const auto& name : names) {
    // Unique names such as ":1.42" are numerous and mean little to a user, so they are left out
    // unless the caller asks for them.
    if (!include_unique_names && name[0] == ':') continue;
    // The trailing space belongs to the candidate and ends the word. Candidates that need more
    // text after them, such as "unix:" in preamble_connect, are printed without it.
    y_print("%s \n", name.c_str());
  }
}

// The introspection XML of (name, path): a "(s)" reply.
VariantPtr call_introspect(YDBusConnection* c, const char* name, const char* path, YError** error) {
  // A null name is used for a peer. Because the reply must be "(s)", the callers can read the
  // string with "(&s)" without checking the type.
  return VariantPtr(y_dbus_connection_call_sync(
      c, name, path, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
      Y_VARIANT_TYPE("(s)"), Y_DBUS_CALL_FLAGS_NONE, kListerTimeoutMs, nullptr, error));
}

// Introspects (name, path); prints the lister's error lines itself.
DBusNodeInfoPtr introspect_for_listing(YDBusConnection* c, const char* name, const char* path) {
  // Returns null after printing the error, so callers just stop. Both the call and the parse can
  // fail; err is still empty when the parse begins, since a failed call has returned by then.
  y::Error err;
  VariantPtr result = call_introspect(c, name, path, err.out());
  if (!result) {
    y_printerr(_("Error: %s\n"), err.message());
    return nullptr;
  }
  const char* xml = nullptr;
  // "&s" borrows the text: xml points into result, which must stay alive until the parser has read
  // it.
  y_variant_get(result.get(), "(&s)", &xml);
  DBusNodeInfoPtr node(y_dbus_node_info_new_for_xml(xml, err.out()));
  if (!node) y_printerr(_("Error parsing introspection XML: %s\n"), err.message());
  return node;
}

// Walks the object tree depth first, with one introspection call per object, and prints an object
// before its children. An object that fails to answer ends its own branch, while its siblings are
// still visited.
void print_paths_below(YDBusConnection* c, const char* name, const std::string& path) {
  // Child names come from the peer: a bad one ends that branch.
  if (!check_object_path(path.c_str())) return;
  DBusNodeInfoPtr node = introspect_for_listing(c, name, path.c_str());
  if (!node) return;
  // Only objects that describe interfaces are candidates.
  if (node->interfaces && node->interfaces[0]) y_print("%s \n", path.c_str());
  for (YDBusNodeInfo** child = node->nodes; child && *child; ++child) {
    const char* child_name = (*child)->path ? (*child)->path : "";
    // The root needs its own case, or its children would start with two slashes: "/" and "org"
    // give "/org", while "/org" and "a" give "/org/a". An empty child name gives "/org/", which
    // the path check of the next level refuses.
    print_paths_below(c, name,
                      path == "/" ? "/" + std::string(child_name) : path + "/" + child_name);
  }
}

// The name is the same for the whole walk, so it is checked once here; the path changes and is
// checked at each level.
void print_paths(YDBusConnection* c, const char* name, const char* path) {
  if (check_bus_name(name)) print_paths_below(c, name, path);
}

// Prints candidates as "interface.method", the form that --method takes and split_member later
// divides again.
void print_methods(YDBusConnection* c, const char* name, const char* path) {
  if (!check_object_path(path) || !check_bus_name(name)) return;
  DBusNodeInfoPtr node = introspect_for_listing(c, name, path);
  if (!node) return;
  for (YDBusInterfaceInfo** i = node->interfaces; i && *i; ++i)
    for (YDBusMethodInfo** m = (*i)->methods; m && *m; ++m)
      y_print("%s.%s \n", (*i)->name, (*m)->name);
}

/* ---- the command deadline ------------------------------------------------ */

// `call --timeout` bounds the whole command. The platform's connect and
// authentication steps take no timeout, so a timer ends the process when the
// time is up; the method call itself gets what is left and reports its own
// timeout as usual. The messages are made before the timer runs: the signal
// handler only writes and exits.
std::string deadline_connect_message, deadline_message;
// Selects the message the handler writes; null means that no deadline is running. The pointer
// itself is volatile because the handler reads it while the main flow changes it. The strings must
// be complete before it points to them and stay unchanged while the timer runs.
const std::string* volatile deadline_current = nullptr;
// The end of the allowed time on the monotonic clock, in microseconds, so that a change of the
// wall clock does not alter what deadline_disarm finds left.
yint64 deadline_usec = 0;

// Runs as a signal handler at any point of the program, so it keeps to write and _exit, which are
// permitted there. Formatting, translating or allocating here could deadlock on a lock the
// interrupted code holds. _exit also skips destructors and the flushing of stdio buffers.
void deadline_expired(int) {
  const std::string* m = deadline_current;
  if (m && write(STDERR_FILENO, m->data(), m->size()) < 0) {
    // nothing more to do: the status says it all
  }
  _exit(1);
}

// Unlike deadline_current this is not cleared when the timer stops. handle_call reads it to decide
// whether to fetch the argument types before the call.
bool deadline_armed = false;  // --timeout was given

// Needs a positive number of seconds: a zero timer value would switch the timer off rather than
// let it expire at once. run_preamble tests for that.
void deadline_arm(int seconds) {
  deadline_armed = true;
  deadline_connect_message =
      y::take_string(y_strdup_printf(_("Error connecting: %s\n"), "Timeout was reached"));
  deadline_message = y::take_string(y_strdup_printf(_("Error: %s\n"), "Timeout was reached"));
  // Until deadline_connected runs, running out of time counts as a failure to connect.
  deadline_current = &deadline_connect_message;
  deadline_usec = y_get_monotonic_time() + static_cast<yint64>(seconds) * 1000000;
  // The handler goes in before the timer starts, because the default action of SIGALRM would end
  // the process without a message.
  struct sigaction sa = {};
  sa.sa_handler = deadline_expired;
  sigaction(SIGALRM, &sa, nullptr);
  // The zeroed interval makes the timer fire once.
  itimerval t = {};
  t.it_value.tv_sec = seconds;
  setitimer(ITIMER_REAL, &t, nullptr);
}

// From here a timeout is reported as a plain error instead of a connection error. Without a
// deadline the pointer is null and stays so, which keeps deadline_disarm returning -1.
void deadline_connected() {
  if (deadline_current) deadline_current = &deadline_message;
}

// Stops the timer; returns the milliseconds left (at least 1), or -1 when
// no deadline was set.
int deadline_disarm() {
  if (!deadline_current) return -1;
  itimerval t = {};
  // The timer stops before the pointer is cleared; in the other order an expiry in between would
  // exit without a message.
  setitimer(ITIMER_REAL, &t, nullptr);
  deadline_current = nullptr;
  // With 1,999,400 microseconds left this gives 1999 ms. The lower clamp matters when the time has
  // just run out: 0 or a negative number would not mean "almost none" to the call, where -1
  // selects the default timeout. The upper clamp keeps a very large --timeout within the int that
  // the call accepts.
  yint64 left_ms = (deadline_usec - y_get_monotonic_time()) / 1000;
  return static_cast<int>(std::clamp<yint64>(left_ms, 1, INT32_MAX));
}

/* ---- the command preamble ---------------------------------------------- */

// What a command handler learns from main about a completion request.
struct Completion {
  // False for an ordinary run. When true, the handlers print candidates instead of errors and
  // return false before doing their real work.
  bool requested = false;
  const char* cur = nullptr;  // the word under the cursor (the shell filters by it)
  const char* prev = nullptr;

  // False outside completion and when no word precedes the cursor, so callers need not test for
  // either case.
  bool prev_is(const char* word) const { return requested && prev && std::strcmp(prev, word) == 0; }
};

// How one command runs the shared start.
struct Preamble {
  // The command word, which must equal argv[1] when run_preamble starts.
  const char* command;
  const char* summary;
  const YOptionEntry* entries;
  // The address of the variable rather than its value, because the Preamble is filled in before
  // the options are parsed. The path and timeout pointers below follow the same rule.
  char** dest;                              // the command's --dest variable
  char** object_path;                       // the command's --object-path variable
  bool targets_object = false;              // destination and object-path steps (all but emit)
  bool completion_ignores_unknown = false;  // introspect and monitor
  bool completes_methods = false;           // a trailing "--method" asks for methods (call)
  bool path_optional = false;               // monitor
  const int* timeout_seconds = nullptr;     // call's --timeout, bounding the whole command
};

// What the shared start leaves for the handler.
struct Started {
  // Holds the reference behind the raw connection pointer that the handlers use, so it has to live
  // until the handler returns.
  DBusConnectionPtr connection;
  bool complete_methods = false;
};

OptionContextPtr preamble_context(const Preamble& p, const Completion& completion) {
  OptionContextPtr o(y_option_context_new(nullptr));
  // While completing, the last word may be a half-typed option such as "--rec". Ignoring it lets
  // the parse succeed with the options before it.
  if (completion.requested && p.completion_ignores_unknown)
    y_option_context_set_ignore_unknown_options(o.get(), TRUE);
  // With the built-in help off, --help is an unknown option like any other: in an ordinary run the
  // parse fails and run_preamble prints the help text to standard error.
  y_option_context_set_help_enabled(o.get(), FALSE);
  y_option_context_set_summary(o.get(), _(p.summary));
  y_option_context_add_main_entries(o.get(), p.entries, Y_GETTEXT_PACKAGE);
  y_option_context_add_group(o.get(), connection_get_group());
  return o;
}

// Leaves argv[0] alone even if it equals the word, since the program name must remain for the
// parser.
bool strip_last(int* argc, char** argv[], const char* word) {
  if (*argc <= 1 || std::strcmp((*argv)[*argc - 1], word) != 0) return false;
  remove_arg(*argc - 1, argc, argv);
  return true;
}

// A trailing option word without its value asks for candidates for that
// value; removing it keeps the parser from failing on the missing value.
void strip_markers(const Preamble& p, int* argc, char** argv[], bool* complete_names,
                   bool* complete_paths, bool* complete_methods) {
  *complete_names = strip_last(argc, argv, "--dest");
  *complete_paths = strip_last(argc, argv, "--object-path");
  *complete_methods = p.completes_methods && strip_last(argc, argv, "--method");
}

// While completing, a failed parse keeps what the words before the failure
// set: the parser sets nothing unless it succeeds, so the longest leading
// part of the vector that parses stands for the whole.
bool parse_options(YOptionContext* o, int* argc, char** argv[], bool completing) {
  // The parser's own error is not requested; run_preamble answers a failure with the command's
  // help text.
  if (!completing) return y_option_context_parse(o, argc, argv, nullptr);
  // Each attempt gets its own copy, because the parser removes the words it has used. For the
  // words "ydbus call", --session, --dest, a, --fo the attempt with 5 words fails on --fo; the one
  // with 4 succeeds and leaves the session flag and the destination set.
  for (int n = *argc; n >= 1; --n) {
    std::vector<char*> words(*argv, *argv + n);
    words.push_back(nullptr);
    int count = n;
    char** v = words.data();
    if (!y_option_context_parse(o, &count, &v, nullptr)) continue;
    // Copies the remaining words and the null after them (count + 1 pointers) over the start of
    // the caller's vector, which has room because parsing does not add words.
    std::copy(v, v + count + 1, *argv);
    *argc = count;
    return true;
  }
  return false;
}

// Connects and, when that fails, reports it itself: an error for an ordinary run, or the possible
// endpoint options while completing, where a line without an endpoint is simply not finished yet.
// A null result tells run_preamble to stop.
DBusConnectionPtr preamble_connect(const Completion& completion) {
  y::Error err;
  DBusConnectionPtr c = connection_get_dbus_connection(err.out());
  // A peer connection finishes its handshake in its first operation: do
  // that here, so that a peer that never authenticates, or refuses us, is a
  // failure to connect (and under the connect part of the deadline).
  if (c && !y_dbus_connection_flush_sync(c.get(), nullptr, err.out())) c.reset();
  if (c) {
    deadline_connected();
  } else if (!completion.requested) {
    y_printerr(_("Error connecting: %s\n"), err.message());
    if (!opt_connection_system && !opt_connection_session && !opt_connection_address)
      y_printerr(_("Add --session or --system, or --address ADDRESS for a peer\n"));
  } else if (completion.prev_is("--address")) {
    // These are the beginnings of addresses, so no space follows that would end the word.
    y_print("unix:\ntcp:\nnonce-tcp:\n");
  } else {
    y_print("--system \n--session \n--address \n");
  }
  return c;
}

// The destination step, on bus connections only; false: stop.
bool preamble_destination(YDBusConnection* c, const char* dest, bool complete_names,
                          const Completion& completion) {
  // No unique name means a peer: there is no list of names to offer and no destination to require.
  if (y_dbus_connection_get_unique_name(c) == nullptr) return true;
  // Tested before dest is, because the bare --dest was stripped before parsing and an unset
  // variable would otherwise lead to offering "--dest" again.
  if (complete_names) {
    print_names(c, false);
    return false;
  }
  if (!dest) {
    if (completion.requested)
      y_print("--dest \n");
    else
      y_printerr(_("Error: Destination is not specified\n"));
    return false;
  }
  // The cursor is on a partial name that the parser took as the value. Unique names are included
  // when that part starts with ':'; the shell filters the rest.
  if (completion.prev_is("--dest")) {
    print_names(c, dest[0] == ':');
    return false;
  }
  return true;
}

// The object-path step; false: stop.
bool preamble_object_path(const Preamble& p, YDBusConnection* c, bool complete_paths,
                          const Completion& completion) {
  // Read here rather than earlier because the option parser has filled the variables by now.
  const char* dest = *p.dest;
  const char* path = *p.object_path;
  // There is no partial path to start from, so the listing begins at the root.
  if (complete_paths) {
    print_paths(c, dest, "/");
    return false;
  }
  if (!path) {
    if (completion.requested) {
      y_print("--object-path \n");
      return false;
    }
    if (p.path_optional) return true;
    y_printerr(_("Error: Object path is not specified\n"));
    return false;
  }
  if (completion.prev_is("--object-path")) {
    // Candidates start at the parent of the partial path.
    std::string partial = path;
    // "/org/fre" has its last slash at 4 and becomes "/org"; "/or" has it at 0 and keeps one
    // character, "/", since cutting at 0 would leave an empty path. Text without a slash stays as
    // typed and is refused by the path check in the lister.
    size_t slash = partial.rfind('/');
    if (slash == 0)
      partial.resize(1);
    else if (slash != std::string::npos)
      partial.resize(slash);
    print_paths(c, dest, partial.c_str());
    return false;
  }
  // While completing, a bad path is let through here; print_methods checks it again before using
  // it.
  return completion.requested || check_object_path(path);
}

// The shared start of a command; false when the handler must stop (its
// result is then false).
bool run_preamble(const Preamble& p, int* argc, char** argv[], const Completion& completion,
                  Started* started) {
  // The order of the steps matters. The command word must be gone before parsing, and bare markers
  // must be stripped before the parser can trip over them. The timeout must be known before the
  // connection starts, and the destination must be settled before paths are listed from it.
  modify_argv0_for_command(argc, argv, p.command);
  OptionContextPtr o = preamble_context(p, completion);
  bool complete_names = false, complete_paths = false;
  if (completion.requested && p.targets_object)
    strip_markers(p, argc, argv, &complete_names, &complete_paths, &started->complete_methods);
  // A failed parse while completing is not fatal: the steps below then offer what is missing from
  // whatever was understood.
  if (!parse_options(o.get(), argc, argv, completion.requested) && !completion.requested) {
    y::CharPtr s(y_option_context_get_help(o.get(), FALSE, nullptr));
    y_printerr("%s", s.get());
    return false;
  }
  // Armed before connecting so that the time spent on connecting counts too. The default of -1,
  // like 0, leaves the command without a deadline.
  if (!completion.requested && p.timeout_seconds && *p.timeout_seconds > 0)
    deadline_arm(*p.timeout_seconds);
  started->connection = preamble_connect(completion);
  YDBusConnection* c = started->connection.get();
  if (!c) return false;
  // emit has no destination or path steps, so completing it ends here, after the endpoint options
  // at most. An ordinary run goes on and checks its own options.
  if (!p.targets_object) return !completion.requested;
  // The path step runs after the destination step has succeeded, because listing paths means
  // asking that destination.
  return preamble_destination(c, *p.dest, complete_names, completion) &&
         preamble_object_path(p, c, complete_paths, completion);
}

/* ---- parsing arguments -------------------------------------------------- */

VariantPtr _y_variant_parse_me_harder(const YVariantType* type, const char* given_str,
                                      YError** error) {
  // Wraps the text in double quotes and escapes the quotes inside it, so that say "hi" is parsed
  // as "say \"hi\"". This lets a user type plain words for string arguments without quoting them
  // twice for the shell.
  std::string s = "\"";
  for (const char* p = given_str; *p; ++p) {
    if (*p == '"')
      s += "\\\"";
    else
      s += *p;
  }
  s += "\"";
  return y::take(y_variant_parse(type, s.c_str(), nullptr, nullptr, error));
}

// Parses one positional argument, retrying it as a quoted string. On
// failure *context holds the first attempt's error context.
VariantPtr parse_argument(const YVariantType* type, const char* arg, std::string* context) {
  // Without a type, 5 parses at once as a 32-bit integer. With the hint "s" the same 5 fails here
  // and the retry makes it the string "5". A bare word such as hello also fails first and then
  // becomes a string.
  y::Error err;
  VariantPtr value = y::take(y_variant_parse(type, arg, nullptr, nullptr, err.out()));
  if (value) return value;
  *context = y::take_string(y_variant_parse_error_print_context(err.get(), arg));
  // The retry's error is dropped: it would refer to the quoted copy, which is not the text the
  // user typed.
  return _y_variant_parse_me_harder(type, arg, nullptr);
}

using TypeList = std::vector<VariantTypePtr>;

// The positional arguments as one tuple, each parsed against its hint when
// there is one (hints: none without introspection data). Prints the error
// and returns nothing when an argument does not parse.
VariantPtr parse_parameters(int argc, char** argv, const TypeList* hints) {
  // Owns the parsed values until the tuple has been built from them.
  std::vector<VariantPtr> values;
  // argv[0] is the program name, so argument n is matched with hint n - 1, and n is also the
  // number shown in messages.
  for (int n = 1; n < argc; ++n) {
    size_t index = static_cast<size_t>(n - 1);
    const YVariantType* type = hints && index < hints->size() ? (*hints)[index].get() : nullptr;
    // The test is for equality so that the warning appears once, at the first surplus argument:
    // with 2 hints and 4 arguments it is printed at index 2 and not at 3. Surplus arguments are
    // still parsed, without a type. Too few arguments are not reported here.
    if (hints && index == hints->size())
      y_printerr("Warning: Introspection data indicates %d parameters but more was passed\n",
                 static_cast<int>(hints->size()));
    std::string context;
    VariantPtr value = parse_argument(type, argv[n], &context);
    if (!value) {
      if (type) {
        y::CharPtr s(y_variant_type_dup_string(type));
        y_printerr(_("Error parsing parameter %d of type '%s': %s\n"), n, s.get(), context.c_str());
      } else {
        y_printerr(_("Error parsing parameter %d: %s\n"), n, context.c_str());
      }
      return nullptr;
    }
    values.push_back(std::move(value));
  }
  // These are borrowed pointers, so values has to outlive the construction of the tuple. Without
  // arguments the result is the empty tuple "()", not null, so that null can mean a parse error.
  // Taking the reference turns the new floating tuple into one that VariantPtr can own.
  std::vector<YVariant*> children;
  for (const auto& v : values) children.push_back(v.get());
  return VariantPtr(y_variant_take_ref(y_variant_new_tuple(children.data(), children.size())));
}

// Divides at the last dot: "org.example.Viewer.Open" gives "org.example.Viewer" and "Open". It
// just requires that there is a dot; the name checks of the callers judge the two parts.
bool split_member(const char* qualified, std::string* interface_name, std::string* member) {
  const char* dot = std::strrchr(qualified, '.');
  if (!dot) return false;
  interface_name->assign(qualified, static_cast<size_t>(dot - qualified));
  member->assign(dot + 1);
  return true;
}

/* ---- emit ---------------------------------------------------------------- */

ychar* opt_emit_dest = nullptr;
ychar* opt_emit_object_path = nullptr;
ychar* opt_emit_signal = nullptr;

const YOptionEntry emit_entries[] = {
    {"dest", 'd', 0, Y_OPTION_ARG_STRING, &opt_emit_dest,
     N_("Optional destination for signal (unique name)"), nullptr},
    {"object-path", 'o', 0, Y_OPTION_ARG_STRING, &opt_emit_object_path,
     N_("Object path to emit signal on"), nullptr},
    {"signal", 's', 0, Y_OPTION_ARG_STRING, &opt_emit_signal, N_("Signal and interface name"),
     nullptr},
    Y_OPTION_ENTRY_NULL};

// Leaves targets_object false because both differ for a signal: the destination is optional and
// the path has to be checked here, after the shared start.
bool handle_emit(int* argc, char** argv[], const Completion& completion) {
  const Preamble p{.command = "emit",
                   .summary = N_("Emit a signal."),
                   .entries = emit_entries,
                   .dest = &opt_emit_dest,
                   .object_path = &opt_emit_object_path};
  Started started;
  if (!run_preamble(p, argc, argv, completion, &started)) return false;
  if (!opt_emit_object_path) {
    y_printerr(_("Error: object path not specified.\n"));
    return false;
  }
  if (!check_object_path(opt_emit_object_path)) return false;
  if (!opt_emit_signal) {
    y_printerr(_("Error: signal not specified.\n"));
    return false;
  }
  std::string interface_name, signal_name;
  if (!split_member(opt_emit_signal, &interface_name, &signal_name)) {
    y_printerr(_("Error: signal must be the fully-qualified name.\n"));
    return false;
  }
  if (!check_interface_name(interface_name.c_str()) || !check_member_name(signal_name.c_str()))
    return false;
  // Without a destination the signal is broadcast. With one it must be a unique name such as
  // ":1.42"; a well-known name that other commands accept is refused.
  if (opt_emit_dest && !y_dbus_is_unique_name(opt_emit_dest)) {
    y_printerr(_("Error: %s is not a valid unique bus name.\n"), opt_emit_dest);
    return false;
  }
  // No introspection is done for signals, so each argument's type comes from its text alone: 5 is
  // a 32-bit signed integer, and another type has to be written out, as in "uint32 5".
  VariantPtr parameters = parse_parameters(*argc, *argv, nullptr);
  if (!parameters) return false;
  YDBusConnection* c = started.connection.get();
  y::Error err;
  if (!y_dbus_connection_emit_signal(c, opt_emit_dest, opt_emit_object_path, interface_name.c_str(),
                                     signal_name.c_str(), parameters.get(), err.out())) {
    y_printerr(_("Error: %s\n"), err.message());
    return false;
  }
  // Emitting just queues the message. Without the flush the process could exit before the signal
  // has been sent.
  if (!y_dbus_connection_flush_sync(c, nullptr, err.out())) {
    y_printerr(_("Error flushing connection: %s\n"), err.message());
    return false;
  }
  return true;
}

/* ---- call ------------------------------------------------------------------ */

ychar* opt_call_dest = nullptr;
ychar* opt_call_object_path = nullptr;
ychar* opt_call_method = nullptr;
// In seconds. -1 selects the platform's default timeout for the call. Values of 0 or below arm no
// deadline and reach the call unchanged.
yint opt_call_timeout = -1;

const YOptionEntry call_entries[] = {
    {"dest", 'd', 0, Y_OPTION_ARG_STRING, &opt_call_dest,
     N_("Destination name to invoke method on"), nullptr},
    {"object-path", 'o', 0, Y_OPTION_ARG_STRING, &opt_call_object_path,
     N_("Object path to invoke method on"), nullptr},
    {"method", 'm', 0, Y_OPTION_ARG_STRING, &opt_call_method, N_("Method and interface name"),
     nullptr},
    {"timeout", 't', 0, Y_OPTION_ARG_INT, &opt_call_timeout, N_("Timeout in seconds"), nullptr},
    Y_OPTION_ENTRY_NULL};

// Looks up the types of a method's input arguments in the introspection data of its object. A true
// result with an empty list means the method takes no arguments, which differs from false, where
// nothing is known. handle_call passes a null error and treats a failure as having no hints.
bool call_helper_get_method_in_signature(YDBusConnection* c, const char* dest, const char* path,
                                         const char* interface_name, const char* method_name,
                                         TypeList* out, YError** error) {
  VariantPtr result = call_introspect(c, dest, path, error);
  if (!result) return false;
  const char* xml = nullptr;
  y_variant_get(result.get(), "(&s)", &xml);
  DBusNodeInfoPtr node(y_dbus_node_info_new_for_xml(xml, error));
  if (!node) return false;
  // The interface and method records belong to node and are valid as long as it is.
  YDBusInterfaceInfo* iface = y_dbus_node_info_lookup_interface(node.get(), interface_name);
  if (!iface) {
    y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_FAILED, "No interface with name %s", interface_name);
    return false;
  }
  YDBusMethodInfo* method = y_dbus_interface_info_lookup_method(iface, method_name);
  if (!method) {
    y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_FAILED, "No method with name %s", method_name);
    return false;
  }
  // Collected separately and moved out at the end, so that *out is left untouched when a later
  // signature turns out invalid.
  TypeList types;
  for (YDBusArgInfo** a = method->in_args; a && *a; ++a) {
    // Signatures in introspection data come from the peer; one that is not
    // a single type gives no hint rather than a bad one.
    if (!y_variant_type_string_is_valid((*a)->signature)) {
      y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_FAILED, "Invalid signature %s", (*a)->signature);
      return false;
    }
    types.emplace_back(y_variant_type_new((*a)->signature));
  }
  *out = std::move(types);
  return true;
}

// The call's timeout in milliseconds: what --timeout leaves after the steps
// before the call, or the option's value when it asks for the default.
int call_timeout_ms() {
  // Stops the timer as well as reading it, so from here the call's own timeout is in charge. With
  // --timeout 5 and 1.2 seconds already spent, about 3800 ms are left for the call.
  int left = deadline_disarm();
  if (left >= 0) return left;
  // The call takes milliseconds in a signed 32-bit value; clamp rather
  // than overflow.
  if (opt_call_timeout > 0)
    return opt_call_timeout > INT32_MAX / 1000 ? INT32_MAX : opt_call_timeout * 1000;
  return opt_call_timeout;
}

// Completion after the object path; false: stop.
bool call_method_step(YDBusConnection* c, bool complete_methods, const Completion& completion) {
  // A true result means an ordinary run with a method name; each completion request ends here,
  // whether or not it had something to offer.
  if (complete_methods) {
    print_methods(c, opt_call_dest, opt_call_object_path);
    return false;
  }
  if (!opt_call_method) {
    if (completion.requested)
      y_print("--method \n");
    else
      y_printerr(_("Error: Method name is not specified\n"));
    return false;
  }
  if (completion.requested) {
    // Nothing is completed after the method.
    if (completion.prev_is("--method")) print_methods(c, opt_call_dest, opt_call_object_path);
    return false;
  }
  return true;
}

// Runs the shared start, parses the arguments against introspected types when there are some,
// makes the call and prints the reply. When the call fails, the same introspection data is used to
// tell the user which arguments were expected.
bool handle_call(int* argc, char** argv[], const Completion& completion) {
  const Preamble p{.command = "call",
                   .summary = N_("Invoke a method on a remote object."),
                   .entries = call_entries,
                   .dest = &opt_call_dest,
                   .object_path = &opt_call_object_path,
                   .targets_object = true,
                   .completes_methods = true,
                   .timeout_seconds = &opt_call_timeout};
  Started started;
  if (!run_preamble(p, argc, argv, completion, &started)) return false;
  YDBusConnection* c = started.connection.get();
  // Must come before the split below, which needs a non-null method name.
  if (!call_method_step(c, started.complete_methods, completion)) return false;
  std::string interface_name, method_name;
  if (!split_member(opt_call_method, &interface_name, &method_name)) {
    y_printerr(_("Error: Method name '%s' is invalid\n"), opt_call_method);
    return false;
  }

  // The hints type the arguments; without arguments they only matter for
  // the message of a failed call, so they are asked for then, and a call
  // that succeeds makes one round trip instead of two. Under --timeout they
  // come first all the same: a call that used up the time leaves none to
  // ask for them afterwards.
  const bool hints_first = *argc > 1 || deadline_armed;
  TypeList hints;
  bool have_hints =
      hints_first && call_helper_get_method_in_signature(c, opt_call_dest, opt_call_object_path,
                                                         interface_name.c_str(),
                                                         method_name.c_str(), &hints, nullptr);
  // A null list means that nothing is known, so arguments are parsed untyped and no warning is
  // given. An empty list does warn about the first argument.
  VariantPtr parameters = parse_parameters(*argc, *argv, have_hints ? &hints : nullptr);
  if (!parameters) return false;
  if (!check_bus_name(opt_call_dest) || !check_interface_name(interface_name.c_str()) ||
      !check_member_name(method_name.c_str()))
    return false;
  y::Error err;
  // No reply type is demanded, so whatever the method returns is printed. call_timeout_ms runs as
  // part of this call, after parsing and introspection, so their time has already been subtracted.
  VariantPtr reply(y_dbus_connection_call_sync(
      c, opt_call_dest, opt_call_object_path, interface_name.c_str(), method_name.c_str(),
      parameters.get(), nullptr, Y_DBUS_CALL_FLAGS_NONE, call_timeout_ms(), nullptr, err.out()));
  if (!reply) {
    if (err) y_printerr(_("Error: %s\n"), err.message());
    // Fetched late when there were no arguments and no --timeout; otherwise the first attempt has
    // already settled have_hints.
    if (!hints_first)
      have_hints = call_helper_get_method_in_signature(c, opt_call_dest, opt_call_object_path,
                                                       interface_name.c_str(), method_name.c_str(),
                                                       &hints, nullptr);
    if (have_hints) {
      // Joins the single types into one signature: arguments of types "s" and "u" are shown as
      // 'su', and a method without arguments as ''.
      std::string sig;
      for (const auto& t : hints) sig += y::take_string(y_variant_type_dup_string(t.get()));
      y_printerr("(According to introspection data, you need to pass '%s')\n", sig.c_str());
    }
    return false;
  }
  // TRUE asks for type annotations, so the printed text keeps the types that the values had, as in
  // (uint32 5,).
  y::CharPtr s(y_variant_print(reply.get(), TRUE));
  y_print("%s\n", s.get());
  return true;
}

/* ---- introspect ------------------------------------------------------------ */

ychar* opt_introspect_dest = nullptr;
ychar* opt_introspect_object_path = nullptr;
// Takes precedence over the two flags below: introspect_do prints the raw text and returns before
// it parses it or visits children.
yboolean opt_introspect_xml = FALSE;
yboolean opt_introspect_recurse = FALSE;
// Hides methods and signals, and leaves out interfaces that have no properties.
yboolean opt_introspect_only_properties = FALSE;

const YOptionEntry introspect_entries[] = {
    {"dest", 'd', 0, Y_OPTION_ARG_STRING, &opt_introspect_dest,
     N_("Destination name to introspect"), nullptr},
    {"object-path", 'o', 0, Y_OPTION_ARG_STRING, &opt_introspect_object_path,
     N_("Object path to introspect"), nullptr},
    {"xml", 'x', 0, Y_OPTION_ARG_NONE, &opt_introspect_xml, N_("Print XML"), nullptr},
    {"recurse", 'r', 0, Y_OPTION_ARG_NONE, &opt_introspect_recurse, N_("Introspect children"),
     nullptr},
    {"only-properties", 'p', 0, Y_OPTION_ARG_NONE, &opt_introspect_only_properties,
     N_("Only print properties"), nullptr},
    Y_OPTION_ENTRY_NULL};

// Counts the entries of a list that ends in null; a null list counts as empty, which dump_signal
// relies on for its missing second list.
template <typename T>
unsigned count_args(T** list) {
  unsigned n = 0;
  for (; list && list[n]; ++n) {
  }
  return n;
}

// ignore_indent is for an annotation that continues a line already begun, such as the first one
// after "name(". Nested annotations start lines of their own and are indented by two more.
void dump_annotation(const YDBusAnnotationInfo* a, int indent, bool ignore_indent) {
  y_print("%*s@%s(\"%s\")\n", ignore_indent ? 0 : indent, "", a->key, a->value);
  for (YDBusAnnotationInfo** n = a->annotations; n && *n; ++n)
    dump_annotation(*n, indent + 2, false);
}

void dump_arg(const YDBusArgInfo* arg, int indent, const char* direction, bool ignore_indent,
              bool include_newline) {
  // After an annotation has ended the current line, the argument itself starts a new one and needs
  // its indentation again.
  for (YDBusAnnotationInfo** a = arg->annotations; a && *a; ++a) {
    dump_annotation(*a, indent, ignore_indent);
    ignore_indent = false;
  }
  // An argument without a name prints its type alone.
  y_print("%*s%s%s %s%s", ignore_indent ? 0 : indent, "", direction, arg->signature,
          arg->name ? arg->name : "", include_newline ? ",\n" : "");
}

void dump_member_args(const char* name, int indent, YDBusArgInfo** first, const char* first_dir,
                      YDBusArgInfo** second, const char* second_dir) {
  y_print("%*s%s(", indent, "", name);
  // The column just after the opening parenthesis, where later arguments line up: indent 6 and the
  // name "Get" give 6 + 3 + 1 = 10.
  int column = indent + static_cast<int>(std::strlen(name)) + 1;
  unsigned total = count_args(first) + count_args(second);
  // Runs on across both lists, so that the first argument overall shares the line with the name
  // and the last overall has no comma. With no arguments the loops do not run and total - 1 is not
  // evaluated.
  unsigned m = 0;
  for (YDBusArgInfo** a = first; a && *a; ++a, ++m)
    dump_arg(*a, column, first_dir, m == 0, m != total - 1);
  for (YDBusArgInfo** a = second; a && *a; ++a, ++m)
    dump_arg(*a, column, second_dir, m == 0, m != total - 1);
  y_print(");\n");
}

void dump_method(const YDBusMethodInfo* m, int indent) {
  for (YDBusAnnotationInfo** a = m->annotations; a && *a; ++a) dump_annotation(*a, indent, false);
  // The direction words are padded to equal width so that the types line up.
  dump_member_args(m->name, indent, m->in_args, "in  ", m->out_args, "out ");
}

void dump_signal(const YDBusSignalInfo* s, int indent) {
  for (YDBusAnnotationInfo** a = s->annotations; a && *a; ++a) dump_annotation(*a, indent, false);
  dump_member_args(s->name, indent, s->args, "", nullptr, "");
}

// value is null when it was not or could not be read. The line then ends after the name, as in
// "writeonly s Name;", instead of "readonly u Count = 5;".
void dump_property(const YDBusPropertyInfo* p, int indent, YVariant* value) {
  const char* access;
  bool r = p->flags & Y_DBUS_PROPERTY_INFO_FLAGS_READABLE,
       w = p->flags & Y_DBUS_PROPERTY_INFO_FLAGS_WRITABLE;
  if (r && w)
    access = "readwrite";
  else if (r)
    access = "readonly";
  else if (w)
    access = "writeonly";
  else
    access = "none";
  for (YDBusAnnotationInfo** a = p->annotations; a && *a; ++a) dump_annotation(*a, indent, false);
  if (value) {
    y::CharPtr s(y_variant_print(value, FALSE));
    y_print("%*s%s %s %s = %s;\n", indent, "", access, p->signature, p->name, s.get());
  } else {
    y_print("%*s%s %s %s;\n", indent, "", access, p->signature, p->name);
  }
}

using PropertyValues = std::map<std::string, VariantPtr>;

// Tries GetAll first, which needs one round trip, and falls back to one Get per property if that
// call fails. Errors are not reported: a property without an entry in *values is printed without a
// value.
void fetch_properties(YDBusConnection* c, const char* name, const YDBusInterfaceInfo* iface,
                      const char* path, PropertyValues* values) {
  VariantPtr all(y_dbus_connection_call_sync(
      c, name, path, "org.freedesktop.DBus.Properties", "GetAll", y_variant_new("(s)", iface->name),
      nullptr, Y_DBUS_CALL_FLAGS_NONE, kListerTimeoutMs, nullptr, nullptr));
  if (all) {
    // The call accepts any reply type, so the type is checked here. A reply of another type yields
    // no values and does not start the fallback.
    if (!y_variant_is_of_type(all.get(), Y_VARIANT_TYPE("(a{sv})"))) return;
    VariantPtr dict(y_variant_get_child_value(all.get(), 0));
    size_t n = y_variant_n_children(dict.get());
    for (size_t i = 0; i < n; ++i) {
      // Each entry is a string key with a boxed value; the box is removed so that the value prints
      // without its variant wrapper.
      VariantPtr entry(y_variant_get_child_value(dict.get(), i));
      VariantPtr key(y_variant_get_child_value(entry.get(), 0));
      VariantPtr boxed(y_variant_get_child_value(entry.get(), 1));
      (*values)[y_variant_get_string(key.get(), nullptr)] =
          VariantPtr(y_variant_get_variant(boxed.get()));
    }
    return;
  }
  for (YDBusPropertyInfo** p = iface->properties; p && *p; ++p) {
    VariantPtr r(y_dbus_connection_call_sync(c, name, path, "org.freedesktop.DBus.Properties",
                                             "Get", y_variant_new("(ss)", iface->name, (*p)->name),
                                             Y_VARIANT_TYPE("(v)"), Y_DBUS_CALL_FLAGS_NONE,
                                             kListerTimeoutMs, nullptr, nullptr));
    // One unreadable property, for example a write-only one, does not keep the others from being
    // read.
    if (!r) continue;
    VariantPtr boxed(y_variant_get_child_value(r.get(), 0));
    (*values)[(*p)->name] = VariantPtr(y_variant_get_variant(boxed.get()));
  }
}

void dump_interface(YDBusConnection* c, const char* name, const YDBusInterfaceInfo* iface,
                    int indent, const char* object_path) {
  PropertyValues values;
  // Values need a connection, a destination and a path. Nodes embedded in their parent's data come
  // with nulls, and a peer usually has no destination, so their properties are printed without
  // values.
  if (c && name && object_path && iface->properties)
    fetch_properties(c, name, iface, object_path, &values);
  for (YDBusAnnotationInfo** a = iface->annotations; a && *a; ++a)
    dump_annotation(*a, indent, false);
  y_print("%*sinterface %s {\n", indent, "", iface->name);
  if (iface->methods && !opt_introspect_only_properties) {
    y_print("%*s  methods:\n", indent, "");
    for (YDBusMethodInfo** m = iface->methods; *m; ++m) dump_method(*m, indent + 4);
  }
  if (iface->signals && !opt_introspect_only_properties) {
    y_print("%*s  signals:\n", indent, "");
    for (YDBusSignalInfo** s = iface->signals; *s; ++s) dump_signal(*s, indent + 4);
  }
  if (iface->properties) {
    y_print("%*s  properties:\n", indent, "");
    for (YDBusPropertyInfo** p = iface->properties; *p; ++p) {
      // The introspection data decides what is printed; a value whose name is not declared there
      // is not shown.
      auto it = values.find((*p)->name);
      dump_property(*p, indent + 4, it == values.end() ? nullptr : it->second.get());
    }
  }
  y_print("%*s};\n", indent, "");
}

// Declared early because the functions call each other in a circle: introspect_do prints a node,
// dump_node prints its children, and dump_children calls introspect_do again when recursing.
bool introspect_do(YDBusConnection* c, const char* object_path, int depth);
void dump_node(YDBusConnection* c, const char* name, const YDBusNodeInfo* node, int indent,
               const char* object_path, bool recurse);

// Children of children are fetched one call each: a peer can answer without
// end, so the walk stops at a fixed depth.
constexpr int kMaxRecursionDepth = 128;
// Carries the stop upwards through the printing functions that return nothing. It ends the loop at
// each level and makes handle_introspect fail; other errors below the first object are printed but
// do not change the result.
bool introspect_too_deep = false;

void dump_children(YDBusConnection* c, const YDBusNodeInfo* node, int depth,
                   const char* object_path, bool recurse) {
  for (YDBusNodeInfo** child = node->nodes; child && *child; ++child) {
    const char* child_name = (*child)->path ? (*child)->path : "";
    if (!recurse) {
      // Prints just what the parent's data says about the child. The null connection, name and
      // path keep dump_interface from reading property values.
      dump_node(nullptr, nullptr, *child, 2 * (depth + 1), nullptr, false);
    } else if (!y_dbus_is_object_path(child_name)) {
      // A relative name is joined to its parent: "b" under "/a" becomes "/a/b", and under "/" it
      // becomes "/b" without a doubled slash.
      std::string child_path = std::strcmp(object_path, "/") == 0
                                   ? std::string("/") + child_name
                                   : std::string(object_path) + "/" + child_name;
      introspect_do(c, child_path.c_str(), depth + 1);
    } else if (y_str_has_prefix(child_name, object_path)) {
      // The child gave an absolute path, which is used as it stands.
      introspect_do(c, child_name, depth + 1);
    } else {
      // A path that does not begin with the parent's could lead the walk elsewhere in the tree or
      // back to an object already visited.
      y_print("Skipping path %s that is not enclosed by parent %s\n", child_name, object_path);
    }
    if (introspect_too_deep) return;
  }
}

void dump_node(YDBusConnection* c, const char* name, const YDBusNodeInfo* node, int indent,
               const char* object_path, bool recurse) {
  // The path written in the data wins over the one that was asked for.
  const char* object_path_to_print = node->path ? node->path : object_path;
  for (YDBusAnnotationInfo** a = node->annotations; a && *a; ++a)
    dump_annotation(*a, indent, false);
  y_print("%*snode %s", indent, "", object_path_to_print ? object_path_to_print : "(not set)");
  if (!node->interfaces && !node->nodes) {
    y_print("\n");
    return;
  }
  y_print(" {\n");
  for (YDBusInterfaceInfo** i = node->interfaces; i && *i; ++i) {
    if (opt_introspect_only_properties && !((*i)->properties && (*i)->properties[0])) continue;
    dump_interface(c, name, *i, indent + 2, object_path);
  }
  // Indentation is two spaces per level, so halving it recovers the depth that dump_children
  // counts from.
  dump_children(c, node, indent / 2, object_path, recurse);
  y_print("%*s};\n", indent, "");
}

bool introspect_do(YDBusConnection* c, const char* object_path, int depth) {
  // The first object has depth 0, so depths 0 to 128 are fetched and 129 is refused.
  if (depth > kMaxRecursionDepth) {
    y_printerr(_("Error: %s is nested more than %d objects deep\n"), object_path,
               kMaxRecursionDepth);
    introspect_too_deep = true;
    return false;
  }
  if (!check_object_path(object_path)) return false;
  y::Error err;
  VariantPtr result = call_introspect(c, opt_introspect_dest, object_path, err.out());
  if (!result) {
    y_printerr(_("Error: %s\n"), err.message());
    return false;
  }
  const char* xml = nullptr;
  y_variant_get(result.get(), "(&s)", &xml);
  if (opt_introspect_xml) {
    // xml still points into result here, so it is printed before the function returns and result
    // goes away.
    y_print("%s", xml);
    return true;
  }
  DBusNodeInfoPtr node(y_dbus_node_info_new_for_xml(xml, err.out()));
  if (!node) {
    y_printerr(_("Error parsing introspection XML: %s\n"), err.message());
    return false;
  }
  dump_node(c, opt_introspect_dest, node.get(), 2 * depth, object_path, opt_introspect_recurse);
  return true;
}

bool handle_introspect(int* argc, char** argv[], const Completion& completion) {
  const Preamble p{.command = "introspect",
                   .summary = N_("Introspect a remote object."),
                   .entries = introspect_entries,
                   .dest = &opt_introspect_dest,
                   .object_path = &opt_introspect_object_path,
                   .targets_object = true,
                   .completion_ignores_unknown = true};
  Started started;
  if (!run_preamble(p, argc, argv, completion, &started)) return false;
  if (completion.requested) {
    // Offers the flags that are not on the line yet.
    if (!opt_introspect_recurse) y_print("--recurse \n");
    if (!opt_introspect_only_properties) y_print("--only-properties \n");
    return false;
  }
  if (!check_bus_name(opt_introspect_dest)) return false;
  // The second test catches a walk that hit the depth limit below the first object, where
  // introspect_do itself still returns true.
  return introspect_do(started.connection.get(), opt_introspect_object_path, 0) &&
         !introspect_too_deep;
}

/* ---- monitor --------------------------------------------------------------- */

ychar* opt_monitor_dest = nullptr;
ychar* opt_monitor_object_path = nullptr;
// The current signal subscription, 0 when there is none. It is set when the name gets an owner and
// cleared when it loses it, so there is at most one at a time.
yuint monitor_filter_id = 0;

const YOptionEntry monitor_entries[] = {
    {"dest", 'd', 0, Y_OPTION_ARG_STRING, &opt_monitor_dest, N_("Destination name to monitor"),
     nullptr},
    {"object-path", 'o', 0, Y_OPTION_ARG_STRING, &opt_monitor_object_path,
     N_("Object path to monitor"), nullptr},
    Y_OPTION_ENTRY_NULL};

void monitor_signal_cb(YDBusConnection*, const ychar*, const ychar* object_path,
                       const ychar* interface_name, const ychar* signal_name, YVariant* parameters,
                       ypointer) {
  y::CharPtr s(y_variant_print(parameters, TRUE));
  y_print("%s: %s.%s %s\n", object_path, interface_name, signal_name, s.get());
  // The command runs until it is stopped, and a pipe is fully buffered; without the flush its
  // reader would not see a signal until much later.
  fflush(stdout);
}

void monitor_on_name_appeared(YDBusConnection* c, const ychar* name, const ychar* name_owner,
                              ypointer) {
  y_print("The name %s is owned by %s\n", name, name_owner);
  fflush(stdout);
  // A change of owner is reported as vanished first and then appeared, so the old subscription is
  // gone by now.
  y_assert(monitor_filter_id == 0);
  // Subscribes to the owner's unique name, which ties the subscription to this owner; the next one
  // gets a new subscription. A null object path matches signals from any object.
  monitor_filter_id = y_dbus_connection_signal_subscribe(
      c, name_owner, nullptr, nullptr, opt_monitor_object_path, nullptr, Y_DBUS_SIGNAL_FLAGS_NONE,
      monitor_signal_cb, nullptr, nullptr);
}

void monitor_on_name_vanished(YDBusConnection* c, const ychar* name, ypointer) {
  y_print("The name %s does not have an owner\n", name);
  fflush(stdout);
  // Also called at the start when nobody owns the name, and then there is nothing to remove.
  if (monitor_filter_id != 0) {
    y_dbus_connection_signal_unsubscribe(c, monitor_filter_id);
    monitor_filter_id = 0;
  }
}

// Validates everything first, then watches the name and leaves the rest to the callbacks, which
// run from the main loop and subscribe while the name has an owner.
bool handle_monitor(int* argc, char** argv[], const Completion& completion) {
  const Preamble p{.command = "monitor",
                   .summary = N_("Monitor a remote object."),
                   .entries = monitor_entries,
                   .dest = &opt_monitor_dest,
                   .object_path = &opt_monitor_object_path,
                   .targets_object = true,
                   .completion_ignores_unknown = true,
                   .path_optional = true};
  Started started;
  if (!run_preamble(p, argc, argv, completion, &started)) return false;
  // The shared start has already offered the destination and path; monitor has no further options.
  if (completion.requested) return false;
  YDBusConnection* c = started.connection.get();
  // A name watch needs a bus and a valid name: refuse anything else before
  // monitoring starts.
  if (!opt_monitor_dest) {
    y_printerr(_("Error: Destination is not specified\n"));
    return false;
  }
  if (!check_bus_name(opt_monitor_dest)) return false;
  if (y_dbus_connection_get_unique_name(c) == nullptr) {
    y_printerr(_("Error: can't monitor a peer-to-peer connection\n"));
    return false;
  }
  if (opt_monitor_object_path)
    y_print("Monitoring signals on object %s owned by %s\n", opt_monitor_object_path,
            opt_monitor_dest);
  else
    y_print("Monitoring signals from all objects owned by %s\n", opt_monitor_dest);
  fflush(stdout);
  y::MainLoopPtr loop(y_main_loop_new(nullptr, FALSE));
  y_bus_watch_name_on_connection(c, opt_monitor_dest, Y_BUS_NAME_WATCHER_FLAGS_AUTO_START,
                                 monitor_on_name_appeared, monitor_on_name_vanished, nullptr,
                                 nullptr);
  // Neither callback quits the loop, so monitoring normally ends with the process.
  y_main_loop_run(loop.get());
  return true;
}

/* ---- completion and dispatch ------------------------------------------------ */

y::CharPtr pick_word_at(const char* s, int cursor, int* out_word_begins_at) {
  // Finds the word at a cursor between 0 and the length of s, and where it begins. Empty text has
  // no word at all: null and -1.
  if (s[0] == '\0') {
    if (out_word_begins_at) *out_word_begins_at = -1;
    return nullptr;
  }
  // Between two spaces a new, still empty word starts at the cursor. A cursor directly after a
  // word falls through and picks that word: in "ydbus call" position 5 gives "ydbus".
  if (y_ascii_isspace(s[cursor]) && (cursor == 0 || y_ascii_isspace(s[cursor - 1]))) {
    if (out_word_begins_at) *out_word_begins_at = cursor;
    return y::CharPtr(y_strdup(""));
  }
  while (cursor > 0 && !y_ascii_isspace(s[cursor - 1])) cursor--;
  // Equal to the cursor when the text ends in a space: "ydbus " with cursor 6 gives an empty word
  // that begins at 6.
  int begin = cursor;
  int end = begin;
  while (s[end] != '\0' && !y_ascii_isspace(s[end])) end++;
  if (out_word_begins_at) *out_word_begins_at = begin;
  return y::CharPtr(y_strndup(s + begin, static_cast<size_t>(end - begin)));
}

// The commands in the order their names are offered while completing.
struct Command {
  const char* name;
  bool (*handle)(int* argc, char** argv[], const Completion& completion);  // nullptr: help
};

const Command commands[] = {
    {"help", nullptr},           {"emit", handle_emit},
    {"call", handle_call},       {"introspect", handle_introspect},
    {"monitor", handle_monitor},
};

// A null word matches nothing, which happens when a completed line holds just the program name.
const Command* command_find(const char* word) {
  for (const Command& c : commands)
    if (word && std::strcmp(word, c.name) == 0) return &c;
  return nullptr;
}

// The words of a completion request ("complete", line, point) and the
// words around the cursor; false when the request is malformed.
struct CompletionRequest {
  // Owns the strings that argv points to, so it must outlive each use of argv.
  y::StrvPtr words;
  std::vector<char*> argv;  // handlers rewrite it; words keeps every string
  y::CharPtr cur, prev;
};

// The point must be a whole decimal number; empty text or trailing characters are refused.
bool completion_start(const char* line, const char* point_text, CompletionRequest* request) {
  char* endp = nullptr;
  long long point = y_ascii_strtoll(point_text, &endp, 10);
  if (endp == point_text || *endp != '\0') return false;
  int words_count = 0;
  char** words = nullptr;
  // Splits with the shell's quoting rules. A line with an unclosed quote fails, and the request
  // then yields no candidates.
  if (!y_shell_parse_argv(line, &words_count, &words, nullptr)) return false;
  request->words.reset(words);
  // One more than the count, to copy the null that remove_arg and the parser rely on.
  request->argv.assign(words, words + words_count + 1);
  // A position outside the line is clamped to its ends.
  point = std::clamp<long long>(point, 0, static_cast<long long>(std::strlen(line)));
  int begin = -1;
  request->cur = pick_word_at(line, static_cast<int>(point), &begin);
  // Goes back over the spaces before the current word. In "ydbus call --dest org" with point 21
  // the current word "org" begins at 18, the scan stops at 16 and the previous word is "--dest".
  // For the first word nothing is found and prev stays null.
  for (int i = begin - 1; i >= 0; --i) {
    if (!y_ascii_isspace(line[i])) {
      request->prev = pick_word_at(line, i, nullptr);
      break;
    }
  }
  return true;
}

// Runs the command named by argv[1] and turns its result into an exit status. A command without a
// handler is help. While completing, an unknown or partial word lists the command names and the
// shell does the filtering.
int dispatch(int argc, char** argv, const Completion& completion) {
  const Command* command = command_find(argv[1]);
  if (command && command->handle) return command->handle(&argc, &argv, completion) ? 0 : 1;
  if (command || completion.requested) {
    if (!completion.requested) {
      usage(&argc, &argv, true);
    } else if (!command) {
      for (const Command& c : commands) y_print("%s \n", c.name);
    }
    return 0;
  }
  y_printerr("Unknown command '%s'\n", argv[1] ? argv[1] : "");
  usage(&argc, &argv, false);
  return 1;
}

int run(int argc, char** argv) {
  if (argc < 2) {
    usage(&argc, &argv, false);
    return 1;
  }
  // Any other number of arguments makes "complete" an ordinary word, which dispatch reports as an
  // unknown command.
  if (std::strcmp(argv[1], "complete") != 0 || argc != 4) return dispatch(argc, argv, Completion{});
  CompletionRequest request;
  if (!completion_start(argv[2], argv[3], &request)) return 1;
  // cur and prev are borrowed from request, which lives until dispatch has returned.
  Completion completion{.requested = true, .cur = request.cur.get(), .prev = request.prev.get()};
  // A second "complete" inside the line is no command: it lists them.
  dispatch(static_cast<int>(request.argv.size()) - 1, request.argv.data(), completion);
  // Handlers return false to end a completion, which is no failure, so the status of dispatch is
  // ignored.
  return 0;
}

}  // namespace

// Translation is set up before run, whose messages and help texts go through it.
int main(int argc, char* argv[]) {
  y::exit_on_out_of_memory();
  y_i18n_init_tool();
  return run(argc, argv);
}
