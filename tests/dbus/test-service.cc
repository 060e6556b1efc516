// A D-Bus test service written directly against libdbus-1, so that it checks
// the project's own D-Bus layer independently.
//
//   ydbus-test-service --bus ADDRESS --name NAME   join a bus, own NAME
//   ydbus-test-service --listen ADDRESS            be a peer-to-peer server
//
// It prints one line when ready: its unique name on a bus, or the address it
// listens on. Objects:
//   /obj      the demo.Counter object of the introspection sample
//   /echo     demo.Echo: Echo(s) -> s, Raw (anything, not introspected),
//             Hang (never answers), Refuse (declared, answers an error), Emit(s) emits
//             demo.Echo.Ping(s), Quit
//   /props    demo.Good (GetAll works), demo.Bad (GetAll fails, Get works),
//             demo.Wrong (GetAll answers with the wrong type)
//   /tree     children: a (with interfaces), b (none), /tree/abs (absolute),
//             /elsewhere (absolute, not enclosed)
//   /nointro  no introspection data; Ping works
//   /badxml   answers Introspect with malformed XML
//   /deep/N   answers Introspect with N <node> elements nested in each other
//   /chain... every object has one child "c", without end
//   /echo Vanish  ends the service without an answer
//   /doctype  demo.Typed: Take(u) answers with what it got; its introspection
//             data has a document type declaration that declares entities
//   /installed  answers Introspect with the file that the environment
//             variable YDBUS_TEST_INTERFACE_FILE names
#include <dbus/dbus.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Describes more than the service answers for: on /obj, Get serves Label alone, so Total gets "No
// such property", and GetAll is refused. Introspecting the announced children gives an error, as
// handle() has no data for them.
const char* kObjXml =
    "<node>\n"
    "  <interface name=\"org.freedesktop.DBus.Properties\">\n"
    "    <method name=\"Get\">\n"
    "      <arg type=\"s\" name=\"interface_name\" direction=\"in\"/>\n"
    "      <arg type=\"s\" name=\"property_name\" direction=\"in\"/>\n"
    "      <arg type=\"v\" name=\"value\" direction=\"out\"/>\n"
    "    </method>\n"
    "    <signal name=\"PropertiesChanged\">\n"
    "      <arg type=\"s\" name=\"interface_name\"/>\n"
    "      <arg type=\"a{sv}\" name=\"changed_properties\"/>\n"
    "      <arg type=\"as\" name=\"invalidated_properties\"/>\n"
    "    </signal>\n"
    "  </interface>\n"
    "  <interface name=\"demo.Counter\">\n"
    "    <annotation name=\"org.freedesktop.DBus.Deprecated\" value=\"true\"/>\n"
    "    <method name=\"Reset\"/>\n"
    "    <method name=\"Add\">\n"
    "      <arg type=\"u\" name=\"amount\" direction=\"in\">\n"
    "        <annotation name=\"demo.Min\" value=\"1\"/>\n"
    "        <annotation name=\"demo.Max\" value=\"9\"/>\n"
    "      </arg>\n"
    "      <arg type=\"u\" name=\"total\" direction=\"out\"/>\n"
    "    </method>\n"
    "    <property type=\"s\" name=\"Label\" access=\"readwrite\"/>\n"
    "    <property type=\"u\" name=\"Total\" access=\"read\"/>\n"
    "  </interface>\n"
    "  <node name=\"child\">\n"
    "  </node>\n"
    "  <node name=\"leaf\"/>\n"
    "</node>\n";

// Raw, Vanish and Fail are served by handle() but left out here, so a client can reach them only
// without the help of introspection. Pair declares no output, yet its reply carries both arguments
// back.
const char* kEchoXml =
    "<node>\n"
    "  <interface name=\"demo.Echo\">\n"
    "    <method name=\"Echo\">\n"
    "      <arg type=\"s\" name=\"text\" direction=\"in\"/>\n"
    "      <arg type=\"s\" name=\"text\" direction=\"out\"/>\n"
    "    </method>\n"
    "    <method name=\"Pair\">\n"
    "      <arg type=\"s\" name=\"key\" direction=\"in\"/>\n"
    "      <arg type=\"i\" name=\"value\" direction=\"in\"/>\n"
    "    </method>\n"
    "    <method name=\"Hang\"/>\n"
    "    <method name=\"Refuse\"/>\n"
    "    <method name=\"Emit\">\n"
    "      <arg type=\"s\" name=\"text\" direction=\"in\"/>\n"
    "    </method>\n"
    "    <method name=\"Quit\"/>\n"
    "    <signal name=\"Ping\">\n"
    "      <arg type=\"s\" name=\"text\"/>\n"
    "    </signal>\n"
    "  </interface>\n"
    "</node>\n";

// Each interface leads handle_properties() down another path. The types of Count and Names match
// what GetAll sends for demo.Good. For demo.Bad, GetAll is an error and Get works for Works but
// not for Fails. demo.Empty has no properties at all.
const char* kPropsXml =
    "<node>\n"
    "  <interface name=\"demo.Good\">\n"
    "    <property type=\"i\" name=\"Count\" access=\"read\"/>\n"
    "    <property type=\"as\" name=\"Names\" access=\"readwrite\"/>\n"
    "  </interface>\n"
    "  <interface name=\"demo.Bad\">\n"
    "    <property type=\"s\" name=\"Works\" access=\"read\"/>\n"
    "    <property type=\"s\" name=\"Fails\" access=\"write\"/>\n"
    "  </interface>\n"
    "  <interface name=\"demo.Wrong\">\n"
    "    <property type=\"s\" name=\"Value\" access=\"read\"/>\n"
    "  </interface>\n"
    "  <interface name=\"demo.Empty\">\n"
    "    <method name=\"Nothing\"/>\n"
    "  </interface>\n"
    "</node>\n";

// Mixes relative and absolute child names. The children a, b and /tree/abs have introspection data
// of their own in handle(); /elsewhere lies outside /tree and has none.
const char* kTreeXml =
    "<node>\n"
    "  <interface name=\"demo.Tree\">\n"
    "    <method name=\"Root\"/>\n"
    "  </interface>\n"
    "  <node name=\"a\"/>\n"
    "  <node name=\"b\"/>\n"
    "  <node name=\"/tree/abs\"/>\n"
    "  <node name=\"/elsewhere\"/>\n"
    "</node>\n";

const char* kTreeAXml =
    "<node>\n"
    "  <interface name=\"demo.Leaf\">\n"
    "    <method name=\"Hello\"/>\n"
    "  </interface>\n"
    "</node>\n";

// The declaration has an internal subset with an entity, so a parser must get past the square
// brackets to reach the root element. Nothing in the document uses the entity.
const char* kDoctypeXml =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
    "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\" [\n"
    "  <!ENTITY ERROR_DENIED \"demo.Error.Denied\">\n"
    "]>\n"
    "<node>\n"
    "  <interface name=\"demo.Typed\">\n"
    "    <method name=\"Take\">\n"
    "      <arg type=\"u\" name=\"count\" direction=\"in\"/>\n"
    "    </method>\n"
    "  </interface>\n"
    "</node>\n";

// A null path, which is what getenv gives for an unset variable, and a file that cannot be opened
// both yield an empty string; /installed then answers with empty text and not with an error.
std::string file_contents(const char* path) {
  std::string data;
  if (FILE* f = path ? std::fopen(path, "rb") : nullptr) {
    char buf[4096];
    // Reads block by block until fread returns 0, so the size need not be known, and a short last
    // block adds just the bytes it has.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.append(buf, n);
    std::fclose(f);
  }
  return data;
}

const char* kNoInterfacesXml = "<node>\n  <node name=\"deeper\"/>\n</node>\n";

// One total for the whole process, shared by all callers and kept between calls until Reset. Being
// unsigned, it wraps around to 0 after 4294967295.
unsigned counter_total = 0;
// Set by the Quit method inside handle() and tested by both main loops between rounds, so the
// message being handled is finished first.
bool quit = false;

void reply_introspect(DBusConnection* c, DBusMessage* m, const char* xml) {
  DBusMessage* r = dbus_message_new_method_return(m);
  // libdbus takes the address of the string pointer and copies the text into the message. That is
  // why callers may pass the c_str() of a temporary.
  dbus_message_append_args(r, DBUS_TYPE_STRING, &xml, DBUS_TYPE_INVALID);
  dbus_connection_send(c, r, nullptr);
  // The connection keeps its own reference to a queued message, so ours is dropped right after
  // sending. The other reply functions do the same.
  dbus_message_unref(r);
}

std::string nested_nodes(unsigned long depth) {
  std::string xml;
  // "<node>" has 6 characters and "</node>" has 7, so each level takes 13. Depth 2 gives
  // <node><node></node></node>, 26 characters; depth 0 gives an empty string.
  xml.reserve(depth * 13);
  for (unsigned long i = 0; i < depth; ++i) xml += "<node>";
  for (unsigned long i = 0; i < depth; ++i) xml += "</node>";
  return xml;
}

void reply_error(DBusConnection* c, DBusMessage* m, const char* name, const char* text) {
  DBusMessage* r = dbus_message_new_error(m, name, text);
  dbus_connection_send(c, r, nullptr);
  dbus_message_unref(r);
}

// A method return without arguments still matters: it ends the caller's wait and tells it that the
// call worked.
void reply_empty(DBusConnection* c, DBusMessage* m) {
  DBusMessage* r = dbus_message_new_method_return(m);
  dbus_connection_send(c, r, nullptr);
  dbus_message_unref(r);
}

// Appends a variant holding one basic value.
template <typename T>
void append_variant(DBusMessageIter* it, int type, const char* sig, T value) {
  DBusMessageIter v;
  // `sig` describes the content and must agree with `type`, for example "i" with DBUS_TYPE_INT32.
  // For strings T is a char pointer, so &value is the pointer to a pointer that libdbus expects.
  dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, sig, &v);
  dbus_message_iter_append_basic(&v, type, &value);
  dbus_message_iter_close_container(it, &v);
}

// Adds one {sv} entry: the key, then the value wrapped in a variant. `dict` must be an open array
// of such entries, and the entry is closed before the caller goes on with the array.
void append_dict_entry_int(DBusMessageIter* dict, const char* key, int value) {
  DBusMessageIter e;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
  dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
  append_variant(&e, DBUS_TYPE_INT32, "i", value);
  dbus_message_iter_close_container(dict, &e);
}

void append_dict_entry_names(DBusMessageIter* dict, const char* key) {
  DBusMessageIter e, v, a;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
  dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
  // The signature argument depends on the container: a variant is given its whole content, "as",
  // the array inside it just its element type, "s", and a dictionary entry none.
  dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, "as", &v);
  dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "s", &a);
  for (const char* n : {"x", "y"}) dbus_message_iter_append_basic(&a, DBUS_TYPE_STRING, &n);
  // Containers are closed in the reverse order of opening, each on the iterator of its parent; the
  // outer one cannot be closed while an inner one is still open.
  dbus_message_iter_close_container(&v, &a);
  dbus_message_iter_close_container(&e, &v);
  dbus_message_iter_close_container(dict, &e);
}

void handle_properties(DBusConnection* c, DBusMessage* m, const std::string& path,
                       const std::string& member) {
  // Both names start as empty strings because the errors of dbus_message_get_args are ignored
  // here; if it fills in nothing, the std::string copies below are still built from valid text.
  const char* iface = "";
  const char* prop = "";
  if (member == "GetAll") {
    dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &iface, DBUS_TYPE_INVALID);
    std::string i = iface;
    if (path == "/props" && i == "demo.Good") {
      DBusMessage* r = dbus_message_new_method_return(m);
      DBusMessageIter it, dict;
      dbus_message_iter_init_append(r, &it);
      // "{sv}" is the element type, so the reply as a whole has the signature a{sv}. It holds
      // Count = 3 and Names = ["x", "y"].
      dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
      append_dict_entry_int(&dict, "Count", 3);
      append_dict_entry_names(&dict, "Names");
      dbus_message_iter_close_container(&it, &dict);
      dbus_connection_send(c, r, nullptr);
      dbus_message_unref(r);
    } else if (path == "/props" && i == "demo.Wrong") {
      DBusMessage* r = dbus_message_new_method_return(m);
      const char* s = "not a dictionary";
      dbus_message_append_args(r, DBUS_TYPE_STRING, &s, DBUS_TYPE_INVALID);
      dbus_connection_send(c, r, nullptr);
      dbus_message_unref(r);
    } else {
      reply_error(c, m, "org.freedesktop.DBus.Error.NotSupported", "GetAll is not supported here");
    }
    return;
  }
  if (member == "Get") {
    dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &prop,
                          DBUS_TYPE_INVALID);
    std::string i = iface, p = prop;
    // Stays null when no branch knows the property, which the end of this block turns into an
    // error reply. Each request is thus answered exactly once.
    DBusMessage* r = nullptr;
    if (path == "/obj" && i == "demo.Counter" && p == "Label") {
      r = dbus_message_new_method_return(m);
      DBusMessageIter it;
      dbus_message_iter_init_append(r, &it);
      append_variant(&it, DBUS_TYPE_STRING, "s", "hello");
    } else if (path == "/props" && i == "demo.Bad" && p == "Works") {
      r = dbus_message_new_method_return(m);
      DBusMessageIter it;
      dbus_message_iter_init_append(r, &it);
      append_variant(&it, DBUS_TYPE_STRING, "s", "fetched alone");
    } else if (path == "/props" && i == "demo.Wrong") {
      // GetAll succeeds for this interface, with the wrong type. A client that then falls back to
      // single Get calls would show this text, whereas for demo.Bad, where GetAll is an error, the
      // fallback is what brings "fetched alone".
      r = dbus_message_new_method_return(m);
      DBusMessageIter it;
      dbus_message_iter_init_append(r, &it);
      append_variant(&it, DBUS_TYPE_STRING, "s", "must not be asked");
    }
    if (r) {
      dbus_connection_send(c, r, nullptr);
      dbus_message_unref(r);
    } else {
      reply_error(c, m, "org.freedesktop.DBus.Error.InvalidArgs", "No such property");
    }
    return;
  }
  // Set ends here too, even for the properties that the introspection data calls readwrite.
  reply_error(c, m, "org.freedesktop.DBus.Error.UnknownMethod", "Unknown method");
}

// Sends the message's own arguments back.
void reply_echo(DBusConnection* c, DBusMessage* m) {
  DBusMessage* r = dbus_message_copy(m);
  DBusMessage* ret = dbus_message_new_method_return(m);
  DBusMessageIter in, out;
  dbus_message_iter_init_append(ret, &out);
  // Returns false when the message has no arguments; the reply then goes out empty. Otherwise the
  // iterator already stands on the first argument, hence the do-while loop.
  if (dbus_message_iter_init(r, &in)) {
    do {
      // Copy each argument as a whole through a nested recursive copy.
      int type = dbus_message_iter_get_arg_type(&in);
      if (dbus_type_is_basic(type)) {
        // The union has room for any basic type. For strings it holds a pointer into `r`, which
        // therefore has to live until the value has been appended.
        DBusBasicValue v;
        dbus_message_iter_get_basic(&in, &v);
        dbus_message_iter_append_basic(&out, type, &v);
      } else {
        // Containers: libdbus can copy a whole message body only, so for
        // containers answer with the signature of what arrived.
        char* sig = dbus_message_iter_get_signature(&in);
        // An array of int32, for example, comes back as the signature value "ai". The string was
        // allocated by libdbus, so it is released with dbus_free once it has been appended.
        dbus_message_iter_append_basic(&out, DBUS_TYPE_SIGNATURE, &sig);
        dbus_free(sig);
      }
    } while (dbus_message_iter_next(&in));
  }
  dbus_connection_send(c, ret, nullptr);
  dbus_message_unref(ret);
  dbus_message_unref(r);
}

// Routes each method call by interface, path and member, in this order: introspection, properties,
// then the demo interfaces. Signals and replies are left to libdbus. Calls that match nothing get
// UnknownMethod at the end, so apart from Hang and Vanish a caller is given an answer.
DBusHandlerResult handle(DBusConnection* c, DBusMessage* m, void*) {
  if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_CALL)
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  // These getters return null for a header field that is absent, and a std::string cannot be built
  // from null. A method call may leave out its interface, so the empty string is an ordinary case
  // for it.
  std::string path = dbus_message_get_path(m) ? dbus_message_get_path(m) : "";
  std::string iface = dbus_message_get_interface(m) ? dbus_message_get_interface(m) : "";
  std::string member = dbus_message_get_member(m) ? dbus_message_get_member(m) : "";

  if (iface == "org.freedesktop.DBus.Introspectable" && member == "Introspect") {
    // The last two paths are matched by prefix. "/deep/500" skips the 6 characters of "/deep/" and
    // nests 500 elements; a rest that is no number counts as 0 and gives an empty document. Each
    // path starting with "/chain" gets the same answer, so a client following child "c" meets
    // /chain/c, /chain/c/c and so on. /nointro has no branch and ends in the error.
    if (path == "/obj")
      reply_introspect(c, m, kObjXml);
    else if (path == "/echo")
      reply_introspect(c, m, kEchoXml);
    else if (path == "/props")
      reply_introspect(c, m, kPropsXml);
    else if (path == "/tree")
      reply_introspect(c, m, kTreeXml);
    else if (path == "/tree/a")
      reply_introspect(c, m, kTreeAXml);
    else if (path == "/tree/b" || path == "/")
      reply_introspect(c, m,
                       path == "/"
                           ? "<node>\n  <node name=\"obj\"/>\n  <node name=\"tree\"/>\n</node>\n"
                           : kNoInterfacesXml);
    else if (path == "/tree/abs")
      reply_introspect(c, m, kTreeAXml);
    else if (path == "/badxml")
      reply_introspect(c, m, "<node><interface name=\"x\"></node>");
    else if (path == "/doctype")
      reply_introspect(c, m, kDoctypeXml);
    else if (path == "/installed")
      reply_introspect(c, m, file_contents(std::getenv("YDBUS_TEST_INTERFACE_FILE")).c_str());
    else if (path.rfind("/deep/", 0) == 0)
      reply_introspect(c, m, nested_nodes(std::strtoul(path.c_str() + 6, nullptr, 10)).c_str());
    else if (path.rfind("/chain", 0) == 0)
      reply_introspect(c, m,
                       "<node><interface name=\"demo.Link\"><method name=\"M\"/></interface>"
                       "<node name=\"c\"/></node>");
    else
      reply_error(c, m, "org.freedesktop.DBus.Error.UnknownObject", "No introspection data here");
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  if (iface == "org.freedesktop.DBus.Properties") {
    handle_properties(c, m, path, member);
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  if (path == "/obj" && iface == "demo.Counter") {
    if (member == "Reset") {
      counter_total = 0;
      reply_empty(c, m);
    } else if (member == "Add") {
      dbus_uint32_t amount = 0;
      DBusError err;
      dbus_error_init(&err);
      // A missing argument or one of another type fails here, and libdbus's own explanation
      // becomes the text of the reply. The error owns that text, so it is freed after the reply
      // has been built.
      if (!dbus_message_get_args(m, &err, DBUS_TYPE_UINT32, &amount, DBUS_TYPE_INVALID)) {
        reply_error(c, m, "org.freedesktop.DBus.Error.InvalidArgs", err.message);
        dbus_error_free(&err);
      } else {
        // The limits 1 and 9 from the introspection data are not enforced: after a Reset, adding 5
        // and then 20 answers 5 and 25.
        counter_total += amount;
        DBusMessage* r = dbus_message_new_method_return(m);
        dbus_message_append_args(r, DBUS_TYPE_UINT32, &counter_total, DBUS_TYPE_INVALID);
        dbus_connection_send(c, r, nullptr);
        dbus_message_unref(r);
      }
    } else {
      reply_error(c, m, "org.freedesktop.DBus.Error.UnknownMethod", "Unknown method");
    }
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  if (path == "/doctype" && iface == "demo.Typed" && member == "Take") {
    reply_echo(c, m);
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  // /nointro serves the same methods as /echo, so calls can be tried without introspection data. A
  // call that names no interface is accepted as well.
  if ((path == "/echo" || path == "/nointro") && (iface == "demo.Echo" || iface.empty())) {
    if (member == "Echo" || member == "Raw" || member == "Pair" || member == "Ping") {
      reply_echo(c, m);
    } else if (member == "Hang") {
      // never answers
    } else if (member == "Vanish") {
      // Gone without a word: the bus answers for us.
      std::_Exit(0);
    } else if (member == "Emit") {
      const char* text = "";
      dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
      // The signal names /echo as its path even if Emit was called on /nointro. It is queued
      // before the empty reply, so it leaves this connection first.
      DBusMessage* s = dbus_message_new_signal("/echo", "demo.Echo", "Ping");
      dbus_message_append_args(s, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
      dbus_connection_send(c, s, nullptr);
      dbus_message_unref(s);
      reply_empty(c, m);
    } else if (member == "Quit") {
      // The reply is queued before the flag is set; run_bus() flushes the connection after its
      // loop, so the caller still gets it.
      reply_empty(c, m);
      quit = true;
    } else if (member == "Fail") {
      reply_error(c, m, "demo.Error.Failed", "it failed on purpose");
    } else if (member == "Refuse") {
      reply_error(c, m, "demo.Error.Refused", "declared, and refused");
    } else {
      reply_error(c, m, "org.freedesktop.DBus.Error.UnknownMethod", "Unknown method");
    }
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  reply_error(c, m, "org.freedesktop.DBus.Error.UnknownMethod", "Unknown method");
  return DBUS_HANDLER_RESULT_HANDLED;
}

std::vector<DBusConnection*> peers;

// Without this function libdbus would admit just root and the user that the service runs as.
dbus_bool_t allow_any_user(DBusConnection*, unsigned long, void*) {
  return TRUE;
}

void on_new_connection(DBusServer*, DBusConnection* c, void*) {
  // libdbus drops a new connection when this callback returns unless someone has taken a
  // reference, so the one stored in `peers` has to be taken here.
  dbus_connection_ref(c);
  dbus_connection_set_allow_anonymous(c, TRUE);
  dbus_connection_set_unix_user_function(c, allow_any_user, nullptr, nullptr);
  dbus_connection_add_filter(c, handle, nullptr, nullptr);
  peers.push_back(c);
}

int run_bus(const char* address, const char* name) {
  DBusError err;
  dbus_error_init(&err);
  // A private connection belongs to this function alone, so it may be closed at the end; libdbus
  // does not allow that for shared ones.
  DBusConnection* c = dbus_connection_open_private(address, &err);
  // Registering says Hello to the bus and obtains the unique name. It has to come before the name
  // request and before the unique name is printed.
  if (!c || !dbus_bus_register(c, &err)) {
    std::fprintf(stderr, "cannot connect: %s\n", err.message);
    return 1;
  }
  // Without DO_NOT_QUEUE the service could wait in line behind another owner. Any result but being
  // the owner now ends the program, since callers of the name would reach someone else.
  if (dbus_bus_request_name(c, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) !=
      DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    std::fprintf(stderr, "cannot own %s\n", name);
    return 1;
  }
  dbus_connection_add_filter(c, handle, nullptr, nullptr);
  std::printf("%s\n", dbus_bus_get_unique_name(c));
  // Output to a pipe is buffered, so without the flush the starting test would go on waiting for
  // the ready line. The message filter is already in place by then.
  std::fflush(stdout);
  // Dispatching returns false once the connection is lost, which ends the loop just as Quit does.
  while (!quit && dbus_connection_read_write_dispatch(c, 200)) {
  }
  dbus_connection_flush(c);
  dbus_connection_close(c);
  dbus_connection_unref(c);
  return 0;
}

// The server's watches, polled by hand: libdbus has no blocking accept.
std::vector<DBusWatch*> server_watches;

dbus_bool_t add_watch(DBusWatch* w, void*) {
  server_watches.push_back(w);
  // TRUE reports success; FALSE would tell libdbus that memory ran out.
  return TRUE;
}

void remove_watch(DBusWatch* w, void*) {
  for (size_t i = 0; i < server_watches.size(); ++i)
    if (server_watches[i] == w) server_watches.erase(server_watches.begin() + static_cast<long>(i));
}

// Nothing to record: serve_once() asks each watch whether it is enabled every time it builds its
// poll list.
void toggle_watch(DBusWatch*, void*) {}

// Waits up to 200 ms for the server or a peer, then serves what arrived.
void serve_once() {
  std::vector<pollfd> fds;
  for (DBusWatch* w : server_watches)
    if (dbus_watch_get_enabled(w)) fds.push_back({dbus_watch_get_unix_fd(w), POLLIN, 0});
  for (DBusConnection* p : peers) {
    int fd = -1;
    // Yields no descriptor for a peer that has disconnected, so such a peer is left out of the
    // poll.
    if (dbus_connection_get_unix_fd(p, &fd)) fds.push_back({fd, POLLIN, 0});
  }
  poll(fds.data(), fds.size(), 200);
  // Loops over a copy, because handling a watch can make libdbus call add_watch or remove_watch
  // and change the list meanwhile. A new client also enters here, through on_new_connection.
  for (DBusWatch* w : std::vector<DBusWatch*>(server_watches)) {
    int fd = dbus_watch_get_unix_fd(w);
    for (auto& p : fds)
      if (p.fd == fd && (p.revents & POLLIN)) dbus_watch_handle(w, DBUS_WATCH_READABLE);
  }
  // Each peer gets a turn, not just those that poll reported: a message that libdbus has already
  // read no longer makes the descriptor readable. The timeout of 0 keeps a quiet peer from holding
  // up the others.
  for (DBusConnection* p : std::vector<DBusConnection*>(peers))
    dbus_connection_read_write_dispatch(p, 0);
}

int run_server(const char* address) {
  DBusError err;
  dbus_error_init(&err);
  DBusServer* server = dbus_server_listen(address, &err);
  if (!server) {
    std::fprintf(stderr, "cannot listen: %s\n", err.message);
    return 1;
  }
  dbus_server_set_new_connection_function(server, on_new_connection, nullptr, nullptr);
  // libdbus hands over its existing listening watches through add_watch during this call, so
  // server_watches is filled before the first round of serve_once().
  dbus_server_set_watch_functions(server, add_watch, remove_watch, toggle_watch, nullptr, nullptr);
  // Printed in place of the argument because the real address can say more, such as the port the
  // system chose when none was fixed. The caller owns the string.
  char* real = dbus_server_get_address(server);
  std::printf("%s\n", real);
  std::fflush(stdout);
  dbus_free(real);
  while (!quit) serve_once();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The options are recognised by position, so --bus has to come before --name. Anything else
  // prints the usage and returns 2, apart from the 1 that a failed start gives.
  if (argc == 5 && std::strcmp(argv[1], "--bus") == 0 && std::strcmp(argv[3], "--name") == 0)
    return run_bus(argv[2], argv[4]);
  if (argc == 3 && std::strcmp(argv[1], "--listen") == 0) return run_server(argv[2]);
  std::fprintf(stderr, "usage: %s --bus ADDRESS --name NAME | --listen ADDRESS\n", argv[0]);
  return 2;
}
