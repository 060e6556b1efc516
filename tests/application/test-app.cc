// A D-Bus-activatable test application written directly on libdbus-1, so
// that it checks the project's own D-Bus layer independently. The bus
// starts it from a .service file:
//
//   yapplication-test-app --name NAME --record FILE [--refuse]
//
// It owns NAME and answers every call of "org.freedesktop.Application"
// (Activate, Open, ActivateAction) on any object, appending one line for
// each to FILE before the reply; it exits when the bus goes away. A line
// reads
//
//   MEMBER PATH SIGNATURE ARGUMENTS
//
// with the arguments in a small notation of its own: 'text', int32 5,
// [a, b], {key: value}, <variant>, (tuple). With --refuse it answers with
// the error demo.Error.Refused instead.
#include <dbus/dbus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kInterface[] = "org.freedesktop.Application";

std::string quote(const char* s) {
  std::string out = "'";
  for (; *s; s++) {
    if (*s == '\'' || *s == '\\') out += '\\';
    out += *s;
  }
  return out + "'";
}

std::string print_iter(DBusMessageIter* it);

// Every value from `it` on, joined by ", ".
std::string print_all(DBusMessageIter* it) {
  std::string out;
  bool first = true;
  while (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_INVALID) {
    if (!first) out += ", ";
    out += print_iter(it);
    first = false;
    dbus_message_iter_next(it);
  }
  return out;
}

template <typename T>
T basic(DBusMessageIter* it) {
  T v{};
  dbus_message_iter_get_basic(it, &v);
  return v;
}

std::string print_iter(DBusMessageIter* it) {
  DBusMessageIter sub;
  switch (dbus_message_iter_get_arg_type(it)) {
    case DBUS_TYPE_STRING:
    case DBUS_TYPE_OBJECT_PATH:
    case DBUS_TYPE_SIGNATURE:
      return quote(basic<const char*>(it));
    case DBUS_TYPE_BOOLEAN:
      return basic<dbus_bool_t>(it) ? "true" : "false";
    case DBUS_TYPE_BYTE:
      return "byte " + std::to_string(basic<unsigned char>(it));
    case DBUS_TYPE_INT16:
      return "int16 " + std::to_string(basic<dbus_int16_t>(it));
    case DBUS_TYPE_UINT16:
      return "uint16 " + std::to_string(basic<dbus_uint16_t>(it));
    case DBUS_TYPE_INT32:
      return "int32 " + std::to_string(basic<dbus_int32_t>(it));
    case DBUS_TYPE_UINT32:
      return "uint32 " + std::to_string(basic<dbus_uint32_t>(it));
    case DBUS_TYPE_INT64:
      return "int64 " + std::to_string(basic<dbus_int64_t>(it));
    case DBUS_TYPE_UINT64:
      return "uint64 " + std::to_string(basic<dbus_uint64_t>(it));
    case DBUS_TYPE_DOUBLE: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "double %g", basic<double>(it));
      return buf;
    }
    case DBUS_TYPE_VARIANT:
      dbus_message_iter_recurse(it, &sub);
      return "<" + print_iter(&sub) + ">";
    case DBUS_TYPE_STRUCT:
      dbus_message_iter_recurse(it, &sub);
      return "(" + print_all(&sub) + ")";
    case DBUS_TYPE_ARRAY: {
      bool dict = dbus_message_iter_get_element_type(it) == DBUS_TYPE_DICT_ENTRY;
      dbus_message_iter_recurse(it, &sub);
      std::string out;
      bool first = true;
      while (dbus_message_iter_get_arg_type(&sub) != DBUS_TYPE_INVALID) {
        if (!first) out += ", ";
        if (dict) {
          DBusMessageIter entry;
          dbus_message_iter_recurse(&sub, &entry);
          out += print_iter(&entry) + ": ";
          dbus_message_iter_next(&entry);
          out += print_iter(&entry);
        } else {
          out += print_iter(&sub);
        }
        first = false;
        dbus_message_iter_next(&sub);
      }
      return dict ? "{" + out + "}" : "[" + out + "]";
    }
    default:
      return "?";
  }
}

std::string describe_call(DBusMessage* msg) {
  DBusMessageIter it;
  std::string args;
  if (dbus_message_iter_init(msg, &it)) args = print_all(&it);
  return std::string(dbus_message_get_member(msg)) + " " + dbus_message_get_path(msg) + " " +
         dbus_message_get_signature(msg) + " " + args;
}

bool is_application_call(DBusMessage* msg) {
  if (dbus_message_get_type(msg) != DBUS_MESSAGE_TYPE_METHOD_CALL) return false;
  const char* iface = dbus_message_get_interface(msg);
  const char* member = dbus_message_get_member(msg);
  if (!iface || std::strcmp(iface, kInterface) != 0 || !member) return false;
  return std::strcmp(member, "Activate") == 0 || std::strcmp(member, "Open") == 0 ||
         std::strcmp(member, "ActivateAction") == 0;
}

void record(const char* file, const std::string& line) {
  FILE* f = std::fopen(file, "a");
  if (!f) {
    std::perror(file);
    std::exit(2);
  }
  std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  const char* name = nullptr;
  const char* record_file = nullptr;
  bool refuse = false;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--name") == 0 && i + 1 < argc)
      name = argv[++i];
    else if (std::strcmp(argv[i], "--record") == 0 && i + 1 < argc)
      record_file = argv[++i];
    else if (std::strcmp(argv[i], "--refuse") == 0)
      refuse = true;
  }
  if (!name || !record_file) {
    std::fprintf(stderr, "usage: %s --name NAME --record FILE [--refuse]\n", argv[0]);
    return 2;
  }
  DBusError err;
  dbus_error_init(&err);
  // The bus that started us; the session bus when run by hand.
  DBusBusType bus = std::getenv("DBUS_STARTER_ADDRESS") ? DBUS_BUS_STARTER : DBUS_BUS_SESSION;
  DBusConnection* conn = dbus_bus_get_private(bus, &err);
  if (!conn) {
    std::fprintf(stderr, "connect: %s\n", err.message);
    return 2;
  }
  if (dbus_bus_request_name(conn, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) !=
      DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    std::fprintf(stderr, "cannot own %s\n", name);
    return 2;
  }
  // Serves until the bus goes away (the test's daemon is stopped), or after
  // 30 s without a call, so as never to outlive a test that went wrong.
  for (int idle_ms = 0; idle_ms < 30000;) {
    if (!dbus_connection_read_write(conn, 100)) break;
    idle_ms += 100;
    while (DBusMessage* msg = dbus_connection_pop_message(conn)) {
      if (is_application_call(msg)) {
        idle_ms = 0;
        record(record_file, describe_call(msg));
        DBusMessage* reply =
            refuse ? dbus_message_new_error(msg, "demo.Error.Refused", "the application refused")
                   : dbus_message_new_method_return(msg);
        dbus_connection_send(conn, reply, nullptr);
        dbus_connection_flush(conn);
        dbus_message_unref(reply);
      }
      dbus_message_unref(msg);
    }
  }
  dbus_connection_close(conn);
  dbus_connection_unref(conn);
  return 0;
}
