// ydbus: calls methods, emits signals, introspects and monitors objects on a
// D-Bus message bus or a peer, and answers shell-completion requests.
#define Y_LOG_DOMAIN "Yexa-YIO"
#define YEXA_I18N_MACROS
#include <yio/yio.h>
#include <yexa/yi18n.h>
#include <yexa/ycxx.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using y::VariantPtr;
using ConnectionPtr = y::Owned<YDBusConnection, y_dbus_connection_unref>;
using NodeInfoPtr = y::Owned<YDBusNodeInfo, y_dbus_node_info_unref>;
using OptionContextPtr = y::Owned<YOptionContext, y_option_context_free>;

constexpr int kListerTimeoutMs = 3000;

/* ---- connection options --------------------------------------------- */

yboolean opt_connection_system = FALSE;
yboolean opt_connection_session = FALSE;
ychar* opt_connection_address = nullptr;

const YOptionEntry connection_entries[] = {
    {"system", 'y', 0, Y_OPTION_ARG_NONE, &opt_connection_system, N_("Connect to the system bus"), nullptr},
    {"session", 'e', 0, Y_OPTION_ARG_NONE, &opt_connection_session, N_("Connect to the session bus"), nullptr},
    {"address", 'a', 0, Y_OPTION_ARG_STRING, &opt_connection_address, N_("Connect to given D-Bus address"), nullptr},
    Y_OPTION_ENTRY_NULL};

YOptionGroup* connection_get_group() {
  YOptionGroup* g = y_option_group_new("connection", N_("Connection Endpoint Options:"),
                                       N_("Options specifying the connection endpoint"), nullptr, nullptr);
  y_option_group_set_translation_domain(g, Y_GETTEXT_PACKAGE);
  y_option_group_add_entries(g, connection_entries);
  return g;
}

YDBusConnection* connection_get_dbus_connection(YError** error) {
  int count = (opt_connection_system ? 1 : 0) + (opt_connection_session ? 1 : 0) + (opt_connection_address ? 1 : 0);
  if (count == 0) {
    y_set_error_literal(error, Y_IO_ERROR, Y_IO_ERROR_FAILED, _("No connection endpoint specified"));
    return nullptr;
  }
  if (count > 1) {
    y_set_error_literal(error, Y_IO_ERROR, Y_IO_ERROR_FAILED, _("Multiple connection endpoints specified"));
    return nullptr;
  }
  if (opt_connection_system) return y_bus_get_sync(Y_BUS_TYPE_SYSTEM, nullptr, error);
  if (opt_connection_session) return y_bus_get_sync(Y_BUS_TYPE_SESSION, nullptr, error);
  return y_dbus_connection_new_for_address_sync(opt_connection_address,
                                                Y_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, nullptr,
                                                error);
}

/* ---- argument vector -------------------------------------------------- */

void remove_arg(int num, int* argc, char** argv[]) {
  y_assert(num <= *argc);
  for (int n = num; (*argv)[n] != nullptr; ++n) (*argv)[n] = (*argv)[n + 1];
  (*argv)[*argc - 1] = nullptr;
  (*argc)--;
}

void modify_argv0_for_command(int* argc, char** argv[], const char* command) {
  y_assert(std::strcmp((*argv)[1], command) == 0);
  remove_arg(1, argc, argv);
  // argv[0] now owns a heap string for the rest of the process.
  (*argv)[0] = y_strdup_printf("%s %s", (*argv)[0], command);
}

void usage(int* argc, char** argv[], bool use_stdout) {
  OptionContextPtr o(y_option_context_new(_("COMMAND")));
  y_option_context_set_help_enabled(o.get(), FALSE);
  // Parsing only lets the context learn the program name; the result does
  // not matter.
  y_option_context_parse(o.get(), argc, argv, nullptr);
  y::CharPtr program(y_path_get_basename((*argv)[0]));
  y::CharPtr description(y_strdup_printf(
      _("Commands:\n"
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

/* ---- completion listers ----------------------------------------------- */

YVariant* call_bus(YDBusConnection* c, const char* method, YError** error) {
  return y_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     method, nullptr, Y_VARIANT_TYPE("(as)"), Y_DBUS_CALL_FLAGS_NONE,
                                     kListerTimeoutMs, nullptr, error);
}

void print_names(YDBusConnection* c, bool include_unique_names) {
  std::set<std::string> names;
  for (const char* method : {"ListNames", "ListActivatableNames"}) {
    y::Error err;
    VariantPtr result(call_bus(c, method, err.out()));
    if (!result) {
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
    if (!include_unique_names && name[0] == ':') continue;
    y_print("%s \n", name.c_str());
  }
}

// The introspection XML of (name, path): a "(s)" reply.
YVariant* call_introspect(YDBusConnection* c, const char* name, const char* path, YError** error) {
  return y_dbus_connection_call_sync(c, name, path, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                                     Y_VARIANT_TYPE("(s)"), Y_DBUS_CALL_FLAGS_NONE, kListerTimeoutMs, nullptr, error);
}

// Introspects (name, path); prints the lister's error lines itself.
YDBusNodeInfo* introspect_for_listing(YDBusConnection* c, const char* name, const char* path) {
  y::Error err;
  VariantPtr result(call_introspect(c, name, path, err.out()));
  if (!result) {
    y_printerr(_("Error: %s\n"), err.message());
    return nullptr;
  }
  const char* xml = nullptr;
  y_variant_get(result.get(), "(&s)", &xml);
  YDBusNodeInfo* node = y_dbus_node_info_new_for_xml(xml, err.out());
  if (!node) y_printerr(_("Error parsing introspection XML: %s\n"), err.message());
  return node;
}

void print_paths(YDBusConnection* c, const char* name, const char* path) {
  if (!y_dbus_is_object_path(path)) {
    y_printerr(_("Error: %s is not a valid object path\n"), path);
    return;
  }
  if (name && !y_dbus_is_name(name)) {
    y_printerr(_("Error: %s is not a valid bus name\n"), name);
    return;
  }
  NodeInfoPtr node(introspect_for_listing(c, name, path));
  if (!node) return;
  // Only objects that describe interfaces are candidates.
  if (node->interfaces && node->interfaces[0]) y_print("%s \n", path);
  for (YDBusNodeInfo** child = node->nodes; child && *child; ++child) {
    std::string child_path = std::strcmp(path, "/") == 0 ? std::string("/") + ((*child)->path ? (*child)->path : "")
                                                         : std::string(path) + "/" + ((*child)->path ? (*child)->path : "");
    print_paths(c, name, child_path.c_str());
  }
}

void print_methods(YDBusConnection* c, const char* name, const char* path) {
  if (!y_dbus_is_object_path(path)) {
    y_printerr(_("Error: %s is not a valid object path\n"), path);
    return;
  }
  if (name && !y_dbus_is_name(name)) {
    y_printerr(_("Error: %s is not a valid bus name\n"), name);
    return;
  }
  NodeInfoPtr node(introspect_for_listing(c, name, path));
  if (!node) return;
  for (YDBusInterfaceInfo** i = node->interfaces; i && *i; ++i)
    for (YDBusMethodInfo** m = (*i)->methods; m && *m; ++m) y_print("%s.%s \n", (*i)->name, (*m)->name);
}

/* ---- the command preamble ---------------------------------------------- */

enum class Command { EMIT, CALL, INTROSPECT, MONITOR };

struct Preamble {
  Command command;
  const char* summary;
  const YOptionEntry* entries;
  char** dest;         // the command's --dest variable
  char** object_path;  // the command's --object-path variable
};

// The shared start of a command. Returns false when the handler must stop
// (with the handler's result in *result); on true, *connection is set.
bool run_preamble(const Preamble& p, int* argc, char** argv[], bool request_completion, const char* completion_prev,
                  const char* command_word, ConnectionPtr* connection, bool* complete_methods, bool* result) {
  *result = false;
  modify_argv0_for_command(argc, argv, command_word);

  OptionContextPtr o(y_option_context_new(nullptr));
  if (request_completion && (p.command == Command::INTROSPECT || p.command == Command::MONITOR))
    y_option_context_set_ignore_unknown_options(o.get(), TRUE);
  y_option_context_set_help_enabled(o.get(), FALSE);
  y_option_context_set_summary(o.get(), _(p.summary));
  y_option_context_add_main_entries(o.get(), p.entries, Y_GETTEXT_PACKAGE);
  y_option_context_add_group(o.get(), connection_get_group());

  bool complete_names = false, complete_paths = false;
  if (request_completion && p.command != Command::EMIT) {
    if (*argc > 1 && std::strcmp((*argv)[*argc - 1], "--dest") == 0) {
      complete_names = true;
      remove_arg(*argc - 1, argc, argv);
    }
    if (*argc > 1 && std::strcmp((*argv)[*argc - 1], "--object-path") == 0) {
      complete_paths = true;
      remove_arg(*argc - 1, argc, argv);
    }
    if (p.command == Command::CALL && *argc > 1 && std::strcmp((*argv)[*argc - 1], "--method") == 0) {
      *complete_methods = true;
      remove_arg(*argc - 1, argc, argv);
    }
  }

  if (!y_option_context_parse(o.get(), argc, argv, nullptr) && !request_completion) {
    y::CharPtr s(y_option_context_get_help(o.get(), FALSE, nullptr));
    y_printerr("%s", s.get());
    return false;
  }

  y::Error err;
  connection->reset(connection_get_dbus_connection(err.out()));
  if (!*connection) {
    if (request_completion) {
      if (completion_prev && std::strcmp(completion_prev, "--address") == 0)
        y_print("unix:\ntcp:\nnonce-tcp:\n");
      else
        y_print("--system \n--session \n--address \n");
    } else {
      y_printerr(_("Error connecting: %s\n"), err.message());
      if (!opt_connection_system && !opt_connection_session && !opt_connection_address)
        y_printerr(_("Add --session or --system, or --address ADDRESS for a peer\n"));
    }
    return false;
  }
  if (p.command == Command::EMIT) {
    if (request_completion) return false;
    return true;
  }

  YDBusConnection* c = connection->get();
  const char* dest = *p.dest;
  if (y_dbus_connection_get_unique_name(c) != nullptr) {
    if (complete_names) {
      print_names(c, false);
      return false;
    }
    if (!dest) {
      if (request_completion)
        y_print("--dest \n");
      else
        y_printerr(_("Error: Destination is not specified\n"));
      return false;
    }
    if (request_completion && completion_prev && std::strcmp(completion_prev, "--dest") == 0) {
      print_names(c, dest[0] == ':');
      return false;
    }
  }

  const char* path = *p.object_path;
  if (complete_paths) {
    print_paths(c, dest, "/");
    return false;
  }
  if (!path) {
    if (request_completion) {
      y_print("--object-path \n");
      return false;
    }
    if (p.command != Command::MONITOR) {
      y_printerr(_("Error: Object path is not specified\n"));
      return false;
    }
  }
  if (request_completion && completion_prev && std::strcmp(completion_prev, "--object-path") == 0) {
    std::string partial = path;
    size_t slash = partial.rfind('/');
    if (slash == 0)
      partial.resize(1);
    else if (slash != std::string::npos)
      partial.resize(slash);
    print_paths(c, dest, partial.c_str());
    return false;
  }
  if (!request_completion && path && !y_dbus_is_object_path(path)) {
    y_printerr(_("Error: %s is not a valid object path\n"), path);
    return false;
  }
  return true;
}

/* ---- parsing arguments -------------------------------------------------- */

YVariant* _y_variant_parse_me_harder(const YVariantType* type, const char* given_str, YError** error) {
  std::string s = "\"";
  for (const char* p = given_str; *p; ++p) {
    if (*p == '"')
      s += "\\\"";
    else
      s += *p;
  }
  s += "\"";
  return y_variant_parse(type, s.c_str(), nullptr, nullptr, error);
}

// Parses one positional argument, retrying it as a quoted string. On
// failure *context holds the first attempt's error context.
YVariant* parse_argument(const YVariantType* type, const char* arg, std::string* context) {
  y::Error err;
  YVariant* value = y_variant_parse(type, arg, nullptr, nullptr, err.out());
  if (value) return value;
  *context = y::take_string(y_variant_parse_error_print_context(err.get(), arg));
  return _y_variant_parse_me_harder(type, arg, nullptr);
}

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
    {"dest", 'd', 0, Y_OPTION_ARG_STRING, &opt_emit_dest, N_("Optional destination for signal (unique name)"), nullptr},
    {"object-path", 'o', 0, Y_OPTION_ARG_STRING, &opt_emit_object_path, N_("Object path to emit signal on"), nullptr},
    {"signal", 's', 0, Y_OPTION_ARG_STRING, &opt_emit_signal, N_("Signal and interface name"), nullptr},
    Y_OPTION_ENTRY_NULL};

bool handle_emit(int* argc, char** argv[], bool request_completion, const char*, const char* completion_prev) {
  Preamble p{Command::EMIT, N_("Emit a signal."), emit_entries, &opt_emit_dest, &opt_emit_object_path};
  ConnectionPtr c;
  bool complete_methods = false, result;
  if (!run_preamble(p, argc, argv, request_completion, completion_prev, "emit", &c, &complete_methods, &result))
    return result;
  if (!opt_emit_object_path) {
    y_printerr(_("Error: object path not specified.\n"));
    return false;
  }
  if (!y_dbus_is_object_path(opt_emit_object_path)) {
    y_printerr(_("Error: %s is not a valid object path\n"), opt_emit_object_path);
    return false;
  }
  if (!opt_emit_signal) {
    y_printerr(_("Error: signal not specified.\n"));
    return false;
  }
  std::string interface_name, signal_name;
  if (!split_member(opt_emit_signal, &interface_name, &signal_name)) {
    y_printerr(_("Error: signal must be the fully-qualified name.\n"));
    return false;
  }
  if (!y_dbus_is_interface_name(interface_name.c_str())) {
    y_printerr(_("Error: %s is not a valid interface name\n"), interface_name.c_str());
    return false;
  }
  if (!y_dbus_is_member_name(signal_name.c_str())) {
    y_printerr(_("Error: %s is not a valid member name\n"), signal_name.c_str());
    return false;
  }
  if (opt_emit_dest && !y_dbus_is_unique_name(opt_emit_dest)) {
    y_printerr(_("Error: %s is not a valid unique bus name.\n"), opt_emit_dest);
    return false;
  }
  YVariantBuilder builder;
  y_variant_builder_init(&builder, Y_VARIANT_TYPE_TUPLE);
  for (int n = 1; n < *argc; ++n) {
    std::string context;
    YVariant* value = parse_argument(nullptr, (*argv)[n], &context);
    if (!value) {
      y_printerr(_("Error parsing parameter %d: %s\n"), n, context.c_str());
      y_variant_builder_clear(&builder);
      return false;
    }
    y_variant_builder_add_value(&builder, value);
  }
  y::Error err;
  if (!y_dbus_connection_emit_signal(c.get(), opt_emit_dest, opt_emit_object_path, interface_name.c_str(),
                                     signal_name.c_str(), y_variant_builder_end(&builder), err.out())) {
    y_printerr(_("Error: %s\n"), err.message());
    return false;
  }
  if (!y_dbus_connection_flush_sync(c.get(), nullptr, err.out())) {
    y_printerr(_("Error flushing connection: %s\n"), err.message());
    return false;
  }
  return true;
}

/* ---- call ------------------------------------------------------------------ */

ychar* opt_call_dest = nullptr;
ychar* opt_call_object_path = nullptr;
ychar* opt_call_method = nullptr;
yint opt_call_timeout = -1;

const YOptionEntry call_entries[] = {
    {"dest", 'd', 0, Y_OPTION_ARG_STRING, &opt_call_dest, N_("Destination name to invoke method on"), nullptr},
    {"object-path", 'o', 0, Y_OPTION_ARG_STRING, &opt_call_object_path, N_("Object path to invoke method on"), nullptr},
    {"method", 'm', 0, Y_OPTION_ARG_STRING, &opt_call_method, N_("Method and interface name"), nullptr},
    {"timeout", 't', 0, Y_OPTION_ARG_INT, &opt_call_timeout, N_("Timeout in seconds"), nullptr},
    Y_OPTION_ENTRY_NULL};

struct TypeList {
  std::vector<YVariantType*> types;
  ~TypeList() {
    for (auto* t : types) y_variant_type_free(t);
  }
};

bool call_helper_get_method_in_signature(YDBusConnection* c, const char* dest, const char* path,
                                         const char* interface_name, const char* method_name, TypeList* out,
                                         YError** error) {
  VariantPtr result(call_introspect(c, dest, path, error));
  if (!result) return false;
  const char* xml = nullptr;
  y_variant_get(result.get(), "(&s)", &xml);
  NodeInfoPtr node(y_dbus_node_info_new_for_xml(xml, error));
  if (!node) return false;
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
  for (YDBusArgInfo** a = method->in_args; a && *a; ++a) {
    // Signatures in introspection data come from the peer; one that is not
    // a single type gives no hint rather than a bad one.
    if (!y_variant_type_string_is_valid((*a)->signature)) {
      y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_FAILED, "Invalid signature %s", (*a)->signature);
      for (auto* t : out->types) y_variant_type_free(t);
      out->types.clear();
      return false;
    }
    out->types.push_back(y_variant_type_new((*a)->signature));
  }
  return true;
}

bool handle_call(int* argc, char** argv[], bool request_completion, const char*, const char* completion_prev) {
  Preamble p{Command::CALL, N_("Invoke a method on a remote object."), call_entries, &opt_call_dest,
             &opt_call_object_path};
  ConnectionPtr c;
  bool complete_methods = false, result;
  if (!run_preamble(p, argc, argv, request_completion, completion_prev, "call", &c, &complete_methods, &result))
    return result;

  if (complete_methods) {
    print_methods(c.get(), opt_call_dest, opt_call_object_path);
    return false;
  }
  if (!opt_call_method) {
    if (request_completion)
      y_print("--method \n");
    else
      y_printerr(_("Error: Method name is not specified\n"));
    return false;
  }
  if (request_completion) {
    if (completion_prev && std::strcmp(completion_prev, "--method") == 0)
      print_methods(c.get(), opt_call_dest, opt_call_object_path);
    return false;
  }
  std::string interface_name, method_name;
  if (!split_member(opt_call_method, &interface_name, &method_name)) {
    y_printerr(_("Error: Method name '%s' is invalid\n"), opt_call_method);
    return false;
  }

  TypeList hints;
  bool have_hints = call_helper_get_method_in_signature(c.get(), opt_call_dest, opt_call_object_path,
                                                        interface_name.c_str(), method_name.c_str(), &hints, nullptr);

  YVariantBuilder builder;
  y_variant_builder_init(&builder, Y_VARIANT_TYPE_TUPLE);
  for (int n = 1; n < *argc; ++n) {
    size_t index = static_cast<size_t>(n - 1);
    const YVariantType* type = nullptr;
    if (have_hints && index < hints.types.size()) type = hints.types[index];
    if (have_hints && index == hints.types.size())
      y_printerr("Warning: Introspection data indicates %d parameters but more was passed\n",
                 static_cast<int>(hints.types.size()));
    std::string context;
    YVariant* value = parse_argument(type, (*argv)[n], &context);
    if (!value) {
      if (type) {
        y::CharPtr s(y_variant_type_dup_string(type));
        y_printerr(_("Error parsing parameter %d of type '%s': %s\n"), n, s.get(), context.c_str());
      } else {
        y_printerr(_("Error parsing parameter %d: %s\n"), n, context.c_str());
      }
      y_variant_builder_clear(&builder);
      return false;
    }
    y_variant_builder_add_value(&builder, value);
  }

  int timeout = opt_call_timeout;
  if (opt_call_timeout > 0) {
    // The call takes milliseconds in a signed 32-bit value; clamp rather
    // than overflow.
    timeout = opt_call_timeout > INT32_MAX / 1000 ? INT32_MAX : opt_call_timeout * 1000;
  }
  // The platform refuses invalid names with a precondition report; check
  // them here so that the user gets a plain message.
  if ((opt_call_dest && !y_dbus_is_name(opt_call_dest)) || !y_dbus_is_interface_name(interface_name.c_str()) ||
      !y_dbus_is_member_name(method_name.c_str())) {
    y_variant_builder_clear(&builder);
    if (opt_call_dest && !y_dbus_is_name(opt_call_dest))
      y_printerr(_("Error: %s is not a valid bus name\n"), opt_call_dest);
    else if (!y_dbus_is_interface_name(interface_name.c_str()))
      y_printerr(_("Error: %s is not a valid interface name\n"), interface_name.c_str());
    else
      y_printerr(_("Error: %s is not a valid member name\n"), method_name.c_str());
    return false;
  }
  y::Error err;
  VariantPtr reply(y_dbus_connection_call_sync(c.get(), opt_call_dest, opt_call_object_path, interface_name.c_str(),
                                               method_name.c_str(), y_variant_builder_end(&builder), nullptr,
                                               Y_DBUS_CALL_FLAGS_NONE, timeout, nullptr, err.out()));
  if (!reply) {
    if (err) y_printerr(_("Error: %s\n"), err.message());
    if (have_hints) {
      std::string sig;
      for (auto* t : hints.types) sig += y::take_string(y_variant_type_dup_string(t));
      y_printerr("(According to introspection data, you need to pass '%s')\n", sig.c_str());
    }
    return false;
  }
  y::CharPtr s(y_variant_print(reply.get(), TRUE));
  y_print("%s\n", s.get());
  return true;
}

/* ---- introspect ------------------------------------------------------------ */

ychar* opt_introspect_dest = nullptr;
ychar* opt_introspect_object_path = nullptr;
yboolean opt_introspect_xml = FALSE;
yboolean opt_introspect_recurse = FALSE;
yboolean opt_introspect_only_properties = FALSE;

const YOptionEntry introspect_entries[] = {
    {"dest", 'd', 0, Y_OPTION_ARG_STRING, &opt_introspect_dest, N_("Destination name to introspect"), nullptr},
    {"object-path", 'o', 0, Y_OPTION_ARG_STRING, &opt_introspect_object_path, N_("Object path to introspect"), nullptr},
    {"xml", 'x', 0, Y_OPTION_ARG_NONE, &opt_introspect_xml, N_("Print XML"), nullptr},
    {"recurse", 'r', 0, Y_OPTION_ARG_NONE, &opt_introspect_recurse, N_("Introspect children"), nullptr},
    {"only-properties", 'p', 0, Y_OPTION_ARG_NONE, &opt_introspect_only_properties, N_("Only print properties"), nullptr},
    Y_OPTION_ENTRY_NULL};

template <typename T>
unsigned count_args(T** list) {
  unsigned n = 0;
  for (; list && list[n]; ++n) {}
  return n;
}

void dump_annotation(const YDBusAnnotationInfo* a, int indent, bool ignore_indent) {
  y_print("%*s@%s(\"%s\")\n", ignore_indent ? 0 : indent, "", a->key, a->value);
  for (YDBusAnnotationInfo** n = a->annotations; n && *n; ++n) dump_annotation(*n, indent + 2, false);
}

void dump_arg(const YDBusArgInfo* arg, int indent, const char* direction, bool ignore_indent, bool include_newline) {
  for (YDBusAnnotationInfo** a = arg->annotations; a && *a; ++a) {
    dump_annotation(*a, indent, ignore_indent);
    ignore_indent = false;
  }
  // An argument without a name prints its type alone.
  y_print("%*s%s%s %s%s", ignore_indent ? 0 : indent, "", direction, arg->signature, arg->name ? arg->name : "",
          include_newline ? ",\n" : "");
}

void dump_member_args(const char* name, int indent, YDBusArgInfo** first, const char* first_dir,
                      YDBusArgInfo** second, const char* second_dir) {
  y_print("%*s%s(", indent, "", name);
  int column = indent + static_cast<int>(std::strlen(name)) + 1;
  unsigned total = count_args(first) + count_args(second);
  unsigned m = 0;
  for (YDBusArgInfo** a = first; a && *a; ++a, ++m) dump_arg(*a, column, first_dir, m == 0, m != total - 1);
  for (YDBusArgInfo** a = second; a && *a; ++a, ++m) dump_arg(*a, column, second_dir, m == 0, m != total - 1);
  y_print(");\n");
}

void dump_method(const YDBusMethodInfo* m, int indent) {
  for (YDBusAnnotationInfo** a = m->annotations; a && *a; ++a) dump_annotation(*a, indent, false);
  dump_member_args(m->name, indent, m->in_args, "in  ", m->out_args, "out ");
}

void dump_signal(const YDBusSignalInfo* s, int indent) {
  for (YDBusAnnotationInfo** a = s->annotations; a && *a; ++a) dump_annotation(*a, indent, false);
  dump_member_args(s->name, indent, s->args, "", nullptr, "");
}

void dump_property(const YDBusPropertyInfo* p, int indent, YVariant* value) {
  const char* access;
  bool r = p->flags & Y_DBUS_PROPERTY_INFO_FLAGS_READABLE, w = p->flags & Y_DBUS_PROPERTY_INFO_FLAGS_WRITABLE;
  if (r && w) access = "readwrite";
  else if (r) access = "readonly";
  else if (w) access = "writeonly";
  else access = "none";
  for (YDBusAnnotationInfo** a = p->annotations; a && *a; ++a) dump_annotation(*a, indent, false);
  if (value) {
    y::CharPtr s(y_variant_print(value, FALSE));
    y_print("%*s%s %s %s = %s;\n", indent, "", access, p->signature, p->name, s.get());
  } else {
    y_print("%*s%s %s %s;\n", indent, "", access, p->signature, p->name);
  }
}

using PropertyValues = std::map<std::string, VariantPtr>;

void fetch_properties(YDBusConnection* c, const char* name, const YDBusInterfaceInfo* iface, const char* path,
                      PropertyValues* values) {
  VariantPtr all(y_dbus_connection_call_sync(c, name, path, "org.freedesktop.DBus.Properties", "GetAll",
                                             y_variant_new("(s)", iface->name), nullptr, Y_DBUS_CALL_FLAGS_NONE,
                                             kListerTimeoutMs, nullptr, nullptr));
  if (all) {
    if (!y_variant_is_of_type(all.get(), Y_VARIANT_TYPE("(a{sv})"))) return;
    VariantPtr dict(y_variant_get_child_value(all.get(), 0));
    size_t n = y_variant_n_children(dict.get());
    for (size_t i = 0; i < n; ++i) {
      VariantPtr entry(y_variant_get_child_value(dict.get(), i));
      VariantPtr key(y_variant_get_child_value(entry.get(), 0));
      VariantPtr boxed(y_variant_get_child_value(entry.get(), 1));
      (*values)[y_variant_get_string(key.get(), nullptr)] = VariantPtr(y_variant_get_variant(boxed.get()));
    }
    return;
  }
  for (YDBusPropertyInfo** p = iface->properties; p && *p; ++p) {
    VariantPtr r(y_dbus_connection_call_sync(c, name, path, "org.freedesktop.DBus.Properties", "Get",
                                             y_variant_new("(ss)", iface->name, (*p)->name), Y_VARIANT_TYPE("(v)"),
                                             Y_DBUS_CALL_FLAGS_NONE, kListerTimeoutMs, nullptr, nullptr));
    if (!r) continue;
    VariantPtr boxed(y_variant_get_child_value(r.get(), 0));
    (*values)[(*p)->name] = VariantPtr(y_variant_get_variant(boxed.get()));
  }
}

void dump_interface(YDBusConnection* c, const char* name, const YDBusInterfaceInfo* iface, int indent,
                    const char* object_path) {
  PropertyValues values;
  if (c && name && object_path && iface->properties) fetch_properties(c, name, iface, object_path, &values);
  for (YDBusAnnotationInfo** a = iface->annotations; a && *a; ++a) dump_annotation(*a, indent, false);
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
      auto it = values.find((*p)->name);
      dump_property(*p, indent + 4, it == values.end() ? nullptr : it->second.get());
    }
  }
  y_print("%*s};\n", indent, "");
}

bool introspect_do(YDBusConnection* c, const char* object_path, int indent);

void dump_node(YDBusConnection* c, const char* name, const YDBusNodeInfo* node, int indent, const char* object_path,
               bool recurse) {
  const char* object_path_to_print = node->path ? node->path : object_path;
  for (YDBusAnnotationInfo** a = node->annotations; a && *a; ++a) dump_annotation(*a, indent, false);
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
  for (YDBusNodeInfo** child = node->nodes; child && *child; ++child) {
    const char* child_name = (*child)->path ? (*child)->path : "";
    if (recurse) {
      if (y_dbus_is_object_path(child_name)) {
        if (y_str_has_prefix(child_name, object_path))
          introspect_do(c, child_name, indent + 2);
        else
          y_print("Skipping path %s that is not enclosed by parent %s\n", child_name, object_path);
      } else {
        std::string child_path = std::strcmp(object_path, "/") == 0 ? std::string("/") + child_name
                                                                     : std::string(object_path) + "/" + child_name;
        introspect_do(c, child_path.c_str(), indent + 2);
      }
    } else {
      dump_node(nullptr, nullptr, *child, indent + 2, nullptr, false);
    }
  }
  y_print("%*s};\n", indent, "");
}

bool introspect_do(YDBusConnection* c, const char* object_path, int indent) {
  y::Error err;
  if (opt_introspect_dest && !y_dbus_is_name(opt_introspect_dest)) {
    y_printerr(_("Error: %s is not a valid bus name\n"), opt_introspect_dest);
    return false;
  }
  if (!y_dbus_is_object_path(object_path)) {
    y_printerr(_("Error: %s is not a valid object path\n"), object_path);
    return false;
  }
  VariantPtr result(call_introspect(c, opt_introspect_dest, object_path, err.out()));
  if (!result) {
    y_printerr(_("Error: %s\n"), err.message());
    return false;
  }
  const char* xml = nullptr;
  y_variant_get(result.get(), "(&s)", &xml);
  if (opt_introspect_xml) {
    y_print("%s", xml);
    return true;
  }
  NodeInfoPtr node(y_dbus_node_info_new_for_xml(xml, err.out()));
  if (!node) {
    y_printerr(_("Error parsing introspection XML: %s\n"), err.message());
    return false;
  }
  dump_node(c, opt_introspect_dest, node.get(), indent, object_path, opt_introspect_recurse);
  return true;
}

bool handle_introspect(int* argc, char** argv[], bool request_completion, const char*, const char* completion_prev) {
  Preamble p{Command::INTROSPECT, N_("Introspect a remote object."), introspect_entries, &opt_introspect_dest,
             &opt_introspect_object_path};
  ConnectionPtr c;
  bool complete_methods = false, result;
  if (!run_preamble(p, argc, argv, request_completion, completion_prev, "introspect", &c, &complete_methods, &result))
    return result;
  if (request_completion) {
    if (!opt_introspect_recurse) y_print("--recurse \n");
    if (!opt_introspect_only_properties) y_print("--only-properties \n");
    return false;
  }
  return introspect_do(c.get(), opt_introspect_object_path, 0);
}

/* ---- monitor --------------------------------------------------------------- */

ychar* opt_monitor_dest = nullptr;
ychar* opt_monitor_object_path = nullptr;
yuint monitor_filter_id = 0;

const YOptionEntry monitor_entries[] = {
    {"dest", 'd', 0, Y_OPTION_ARG_STRING, &opt_monitor_dest, N_("Destination name to monitor"), nullptr},
    {"object-path", 'o', 0, Y_OPTION_ARG_STRING, &opt_monitor_object_path, N_("Object path to monitor"), nullptr},
    Y_OPTION_ENTRY_NULL};

void monitor_signal_cb(YDBusConnection*, const ychar*, const ychar* object_path, const ychar* interface_name,
                       const ychar* signal_name, YVariant* parameters, ypointer) {
  y::CharPtr s(y_variant_print(parameters, TRUE));
  y_print("%s: %s.%s %s\n", object_path, interface_name, signal_name, s.get());
  fflush(stdout);
}

void monitor_on_name_appeared(YDBusConnection* c, const ychar* name, const ychar* name_owner, ypointer) {
  y_print("The name %s is owned by %s\n", name, name_owner);
  fflush(stdout);
  y_assert(monitor_filter_id == 0);
  monitor_filter_id = y_dbus_connection_signal_subscribe(c, name_owner, nullptr, nullptr, opt_monitor_object_path,
                                                         nullptr, Y_DBUS_SIGNAL_FLAGS_NONE, monitor_signal_cb,
                                                         nullptr, nullptr);
}

void monitor_on_name_vanished(YDBusConnection* c, const ychar* name, ypointer) {
  y_print("The name %s does not have an owner\n", name);
  fflush(stdout);
  if (monitor_filter_id != 0) {
    y_dbus_connection_signal_unsubscribe(c, monitor_filter_id);
    monitor_filter_id = 0;
  }
}

bool handle_monitor(int* argc, char** argv[], bool request_completion, const char*, const char* completion_prev) {
  Preamble p{Command::MONITOR, N_("Monitor a remote object."), monitor_entries, &opt_monitor_dest,
             &opt_monitor_object_path};
  ConnectionPtr c;
  bool complete_methods = false, result;
  if (!run_preamble(p, argc, argv, request_completion, completion_prev, "monitor", &c, &complete_methods, &result))
    return result;
  if (request_completion) return false;
  // A name watch needs a bus and a valid name: refuse anything else before
  // monitoring starts.
  if (!opt_monitor_dest) {
    y_printerr(_("Error: Destination is not specified\n"));
    return false;
  }
  if (!y_dbus_is_name(opt_monitor_dest)) {
    y_printerr(_("Error: %s is not a valid bus name\n"), opt_monitor_dest);
    return false;
  }
  if (y_dbus_connection_get_unique_name(c.get()) == nullptr) {
    y_printerr(_("Error: can't monitor a peer-to-peer connection\n"));
    return false;
  }
  if (opt_monitor_object_path)
    y_print("Monitoring signals on object %s owned by %s\n", opt_monitor_object_path, opt_monitor_dest);
  else
    y_print("Monitoring signals from all objects owned by %s\n", opt_monitor_dest);
  fflush(stdout);
  YMainLoop* loop = y_main_loop_new(nullptr, FALSE);
  y_bus_watch_name_on_connection(c.get(), opt_monitor_dest, Y_BUS_NAME_WATCHER_FLAGS_AUTO_START,
                                 monitor_on_name_appeared, monitor_on_name_vanished, nullptr, nullptr);
  y_main_loop_run(loop);
  y_main_loop_unref(loop);
  return true;
}

/* ---- completion and dispatch ------------------------------------------------ */

char* pick_word_at(const char* s, int cursor, int* out_word_begins_at) {
  if (s[0] == '\0') {
    if (out_word_begins_at) *out_word_begins_at = -1;
    return nullptr;
  }
  if (y_ascii_isspace(s[cursor]) && (cursor == 0 || y_ascii_isspace(s[cursor - 1]))) {
    if (out_word_begins_at) *out_word_begins_at = cursor;
    return y_strdup("");
  }
  while (cursor > 0 && !y_ascii_isspace(s[cursor - 1])) cursor--;
  int begin = cursor;
  int end = begin;
  while (s[end] != '\0' && !y_ascii_isspace(s[end])) end++;
  if (out_word_begins_at) *out_word_begins_at = begin;
  return y_strndup(s + begin, static_cast<size_t>(end - begin));
}

int run(int argc, char** argv) {
  int ret = 1;
  y::CharPtr completion_cur, completion_prev;
  y::StrvPtr completion_words;
  std::vector<char*> completion_argv;
  bool request_completion = false;
  if (argc < 2) {
    usage(&argc, &argv, false);
    return 1;
  }
  for (;;) {
    const char* command = argv[1];
    if (command && std::strcmp(command, "help") == 0) {
      if (request_completion) {
        ret = 0;
      } else {
        usage(&argc, &argv, true);
        ret = 0;
      }
    } else if (command && std::strcmp(command, "emit") == 0) {
      if (handle_emit(&argc, &argv, request_completion, completion_cur.get(), completion_prev.get())) ret = 0;
    } else if (command && std::strcmp(command, "call") == 0) {
      if (handle_call(&argc, &argv, request_completion, completion_cur.get(), completion_prev.get())) ret = 0;
    } else if (command && std::strcmp(command, "introspect") == 0) {
      if (handle_introspect(&argc, &argv, request_completion, completion_cur.get(), completion_prev.get())) ret = 0;
    } else if (command && std::strcmp(command, "monitor") == 0) {
      if (handle_monitor(&argc, &argv, request_completion, completion_cur.get(), completion_prev.get())) ret = 0;
    } else if (command && std::strcmp(command, "complete") == 0 && argc == 4 && !request_completion) {
      request_completion = true;
      const char* line = argv[2];
      const char* point_text = argv[3];
      char* endp = nullptr;
      long long point = y_ascii_strtoll(point_text, &endp, 10);
      if (endp == point_text || *endp != '\0') return 1;
      int words_count = 0;
      char** words = nullptr;
      if (!y_shell_parse_argv(line, &words_count, &words, nullptr)) return 1;
      completion_words.reset(words);
      // Handlers rewrite the vector; they work on a copy of the pointers so
      // that every word is still released at the end.
      completion_argv.assign(words, words + words_count + 1);
      // A position outside the line is clamped to its ends.
      long long len = static_cast<long long>(std::strlen(line));
      if (point < 0) point = 0;
      if (point > len) point = len;
      int begin = -1;
      completion_cur.reset(pick_word_at(line, static_cast<int>(point), &begin));
      if (begin > 0) {
        for (int i = begin - 1; i >= 0; --i) {
          if (!y_ascii_isspace(line[i])) {
            completion_prev.reset(pick_word_at(line, i, nullptr));
            break;
          }
        }
      }
      argc = words_count;
      argv = completion_argv.data();
      ret = 0;
      continue;
    } else {
      if (request_completion) {
        y_print("help \nemit \ncall \nintrospect \nmonitor \n");
        ret = 0;
      } else {
        y_printerr("Unknown command '%s'\n", command ? command : "");
        usage(&argc, &argv, false);
        ret = 1;
      }
    }
    break;
  }
  if (request_completion) ret = 0;
  return ret;
}

}  // namespace

int main(int argc, char* argv[]) {
  y_i18n_init_tool();
  return run(argc, argv);
}
