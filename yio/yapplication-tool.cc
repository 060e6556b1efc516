// yapplication: lists the D-Bus-activatable applications, launches them
// (optionally with files to open), and lists and invokes their actions.
// Launching and actions are calls on "org.freedesktop.Application" of the
// application's object on the session bus; the bus starts an application
// that is not running.
#define Y_LOG_DOMAIN "Yexa-YIO"
#define YEXA_I18N_MACROS

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <yexa.h>
#include <yexa/ycxx.hpp>
#include <yexa/yi18n.h>
#include <yio/ycxx-io.hpp>
#include <yio/yio.h>

namespace {

using y::CharPtr;
using y::StrvPtr;

constexpr const char kProgram[] = "yapplication";
constexpr const char kInterface[] = "org.freedesktop.Application";

// Help

struct help_topic {
  const char* command;
  const char* summary;
  const char* description;
  const char* synopsis;  // nullptr: the command takes no arguments
};

const help_topic topics[] = {
    {"help", N_("Print help"), N_("Print help"), N_("[COMMAND]")},
    {"version", N_("Print version"), N_("Print version information and exit"), nullptr},
    {"list-apps", N_("List applications"),
     N_("List the installed D-Bus activatable applications (by .desktop files)"), nullptr},
    {"launch", N_("Launch an application"),
     N_("Launch the application (with optional files to open)"), N_("APPID [FILE...]")},
    {"action", N_("Activate an action"), N_("Invoke an action on the application"),
     N_("APPID ACTION [PARAMETER]")},
    {"list-actions", N_("List available actions"),
     N_("List static actions for an application (from .desktop file)"), N_("APPID")},
};

struct help_substvar {
  const char* var;
  const char* description;
};

const help_substvar substvars[] = {
    {N_("COMMAND"), N_("The command to print detailed help for")},
    {N_("APPID"), N_("Application identifier in D-Bus format (eg: org.example.Viewer)")},
    {N_("FILE"), N_("Optional relative or relative filenames, or URIs to open")},
    {N_("ACTION"), N_("The action name to invoke")},
    {N_("PARAMETER"), N_("Optional parameter to the action invocation, in YVariant format")},
};

const help_topic* topic_find(const char* command) {
  for (const help_topic& t : topics)
    if (std::strcmp(t.command, command) == 0) return &t;
  return nullptr;
}

void help_append_topic(YString* text, const help_topic& topic) {
  y_string_append_printf(text, "\n  %s %s %s\n\n", kProgram, topic.command,
                         topic.synopsis ? _(topic.synopsis) : "");
  y_string_append_printf(text, "%s\n\n", _(topic.description));
  if (!topic.synopsis) return;
  y_string_append(text, _("Arguments:\n"));
  // The placeholders are those named in the (untranslated) synopsis.
  int width = 0;
  for (const help_substvar& s : substvars)
    if (std::strstr(topic.synopsis, s.var)) width = std::max(width, int(std::strlen(_(s.var))));
  for (const help_substvar& s : substvars)
    if (std::strstr(topic.synopsis, s.var))
      y_string_append_printf(text, "  %-*.*s   %s\n", width, width, _(s.var), _(s.description));
  y_string_append(text, "\n");
}

void help_append_commands(YString* text) {
  y_string_append_printf(text, "\n  %s %s %s\n\n", kProgram, _("COMMAND"), _("[ARGS...]"));
  y_string_append(text, _("Commands:\n"));
  int width = 0;
  for (const help_topic& t : topics) width = std::max(width, int(std::strlen(t.command)));
  for (const help_topic& t : topics)
    y_string_append_printf(text, "  %-*.*s   %s\n", width, width, t.command, _(t.summary));
  y_string_append(text, "\n");
  y_string_append_printf(text, _("Use '%s help COMMAND' to get detailed help.\n\n"), kProgram);
}

// Prints the general help, or one command's: to standard output when it
// was asked for (0), else to standard error (1).
int app_help(bool requested, const char* command) {
  y::StringPtr holder(y_string_new(nullptr));
  YString* text = holder.get();
  const help_topic* topic = nullptr;
  if (command) {
    topic = topic_find(command);
    if (!topic) {
      y_string_printf(text, _("Unknown command %s\n\n"), command);
      requested = false;
    }
  }
  y_string_append(text, _("Usage:\n"));
  if (topic)
    help_append_topic(text, *topic);
  else
    help_append_commands(text);
  if (requested)
    y_print("%s", text->str);
  else
    y_printerr("%s\n", text->str);
  return requested ? 0 : 1;
}

// Argument checks

bool app_check_name(char** args, const char* command) {
  if (!args[0]) {
    y_printerr(_("%s command requires an application id to directly follow\n\n"), command);
    return false;
  }
  if (!y_dbus_is_name(args[0])) {
    y_printerr(_("invalid application id: '%s'\n"), args[0]);
    return false;
  }
  return true;
}

int app_no_args(const char* command) {
  y_printerr(_("'%s' takes no arguments\n\n"), command);
  return app_help(false, command);
}

// Calls

// "/" and the identifier with "." as "/" and "-" as "_".
CharPtr app_path_for_id(const char* app_id) {
  CharPtr path(y_strconcat("/", app_id, nullptr));
  for (char* p = path.get(); *p; p++) {
    if (*p == '.') *p = '/';
    if (*p == '-') *p = '_';
  }
  return path;
}

YVariant* app_get_platform_data() {
  YVariantBuilder builder;
  y_variant_builder_init(&builder, Y_VARIANT_TYPE_VARDICT);
  const char* startup_id = y_getenv("DESKTOP_STARTUP_ID");
  // A D-Bus string is UTF-8: an identifier that is not cannot be sent,
  // and the launch goes ahead without it.
  if (startup_id && y_utf8_validate(startup_id, -1, nullptr))
    y_variant_builder_add(&builder, "{sv}", "desktop-startup-id", y_variant_new_string(startup_id));
  return y_variant_builder_end(&builder);
}

// Takes over `parameters` (floating or not); the call takes its own reference.
int app_call(const char* app_id, const char* method_name, YVariant* parameters) {
  y::VariantPtr params = y::sink(parameters);
  y::Error error;
  y::DBusConnectionPtr session(y_bus_get_sync(Y_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!session) {
    y_printerr(_("unable to connect to D-Bus: %s\n"), error.message());
    return 1;
  }
  CharPtr object_path = app_path_for_id(app_id);
  int status = 0;
  if (!y_dbus_is_object_path(object_path.get())) {
    // A unique name passes the identifier check but maps to no object.
    CharPtr reason(y_strdup_printf(_("'%s' is not a valid object path"), object_path.get()));
    y_printerr(_("error sending %s message to application: %s\n"), method_name, reason.get());
    status = 1;
  } else {
    y::VariantPtr reply(y_dbus_connection_call_sync(
        session.get(), app_id, object_path.get(), kInterface, method_name, params.get(),
        Y_VARIANT_TYPE_UNIT, Y_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
    if (!reply) {
      y_printerr(_("error sending %s message to application: %s\n"), method_name,
                 error ? error.message() : _("the call failed"));
      status = 1;
    }
  }
  return status;
}

YVariant* tuple_of(std::vector<YVariant*> members) {
  return y_variant_new_tuple(members.data(), members.size());
}

int app_activate(const char* app_id) {
  return app_call(app_id, "Activate", tuple_of({app_get_platform_data()}));
}

// Commands

int app_version(char** args) {
  if (args[0]) return app_no_args("version");
  y_print("%d.%d.%d\n", int(yexa_major_version), int(yexa_minor_version), int(yexa_micro_version));
  return 0;
}

int app_list(char** args) {
  if (args[0]) return app_no_args("list-apps");
  y::AppInfoListPtr apps(y_app_info_get_all());
  const size_t n = sizeof ".desktop" - 1;
  for (YAppInfo** app = apps.get(); *app; app++) {
    YDesktopAppInfo* desktop = y_app_info_get_desktop(*app);
    if (!desktop || !y_desktop_app_info_get_boolean(desktop, "DBusActivatable")) continue;
    const char* id = y_app_info_get_id(*app);
    if (!y_str_has_suffix(id, ".desktop")) continue;
    y_print("%.*s\n", int(std::strlen(id) - n), id);
  }
  return 0;
}

int app_launch(char** args) {
  if (!app_check_name(args, "launch")) return 1;
  if (!args[1]) return app_activate(args[0]);
  std::vector<std::string> uris;
  for (char** arg = args + 1; *arg; arg++) {
    y::FilePtr file(y_file_new_for_commandline_arg(*arg));
    uris.push_back(y::take_string(y_file_get_uri(file.get())));
    // A path always comes out escaped; a URI given as it stands must be
    // UTF-8 to travel as a D-Bus string.
    if (!y_utf8_validate(uris.back().c_str(), -1, nullptr)) {
      y_printerr(_("invalid file or URI: '%s'\n"), *arg);
      return 1;
    }
  }
  std::vector<const char*> strv;
  for (const std::string& uri : uris) strv.push_back(uri.c_str());
  YVariant* files = y_variant_new_strv(strv.data(), yssize(strv.size()));
  return app_call(args[0], "Open", tuple_of({files, app_get_platform_data()}));
}

// What a D-Bus message can carry. Each variant's content, and each
// signature value, is a signature of its own: at most 255 bytes, at most
// 32 nested arrays and 32 nested structures (a dictionary entry is no
// structure; being an array element, the arrays bound it), no empty
// structure, no dictionary entry outside an array. A whole message nests
// at most 64 containers, variants included. The parser accepts all of
// these, and the connection must never be handed one: it takes an invalid
// signature for a programming error and aborts, and the bus closes the
// connection of a sender whose message nests too deeply.
constexpr int kDBusMaxNesting = 32;
constexpr int kDBusMaxMessageDepth = 64;
constexpr size_t kDBusMaxSignature = 255;

bool type_fits_dbus(const YVariantType* type, int arrays, int structs, bool array_element) {
  if (y_variant_type_is_array(type) || y_variant_type_is_maybe(type))
    return arrays < kDBusMaxNesting &&
           type_fits_dbus(y_variant_type_element(type), arrays + 1, structs, true);
  const bool entry = y_variant_type_is_dict_entry(type);
  if (entry && !array_element) return false;
  if (y_variant_type_is_tuple(type)) {
    if (structs >= kDBusMaxNesting || y_variant_type_n_items(type) == 0) return false;
    structs++;
  } else if (!entry) {
    return true;
  }
  for (const YVariantType* t = y_variant_type_first(type); t; t = y_variant_type_next(t))
    if (!type_fits_dbus(t, arrays, structs, false)) return false;
  return true;
}

bool type_string_fits_dbus(const char* type, size_t length) {
  y::VariantTypePtr t(y_variant_type_new(std::string(type, length).c_str()));
  return type_fits_dbus(t.get(), 0, 0, false);
}

// A signature value is a list of complete types, under the same rules.
bool signature_fits_dbus(const char* signature) {
  const char* end = signature + std::strlen(signature);
  if (size_t(end - signature) > kDBusMaxSignature) return false;
  for (const char *p = signature, *next; p < end; p = next)
    if (!y_variant_type_string_scan(p, end, &next) || !type_string_fits_dbus(p, next - p))
      return false;
  return true;
}

// Checks every type that `value` carries inside it: the content type of
// each variant (itself included when it is one) and each signature value.
bool inner_types_fit_dbus(YVariant* value) {
  const char* type = y_variant_get_type_string(value);
  if (!std::strpbrk(type, "vg")) return true;
  if (y_variant_is_of_type(value, Y_VARIANT_TYPE_SIGNATURE))
    return signature_fits_dbus(y_variant_get_string(value, nullptr));
  if (y_variant_is_of_type(value, Y_VARIANT_TYPE_VARIANT)) {
    y::VariantPtr child(y_variant_get_variant(value));
    const YVariantType* child_type = y_variant_get_type(child.get());
    return y_variant_type_get_string_length(child_type) <= kDBusMaxSignature &&
           type_fits_dbus(child_type, 0, 0, false) && inner_types_fit_dbus(child.get());
  }
  for (ysize i = 0, n = y_variant_n_children(value); i < n; i++) {
    y::VariantPtr child(y_variant_get_child_value(value, i));
    if (!inner_types_fit_dbus(child.get())) return false;
  }
  return true;
}

// The containers on the deepest path into `value`, variants included; an
// empty container holds nothing deeper. Past `limit` the count stops early
// (at some value over the limit).
int value_height(YVariant* value, int limit) {
  if (!y_variant_is_container(value)) return 0;
  const ysize n = y_variant_n_children(value);
  if (n == 0) return 0;
  const YVariantType* type = y_variant_get_type(value);
  if (limit <= 0 ||
      (y_variant_type_is_array(type) && y_variant_type_is_basic(y_variant_type_element(type))))
    return 1;
  int height = 1;
  for (ysize i = 0; i < n && height <= limit; i++) {
    y::VariantPtr child(y_variant_get_child_value(value, i));
    height = std::max(height, 1 + value_height(child.get(), limit - 1));
  }
  return height;
}

// `boxed` is the parameter in its variant, an element of the "av"
// argument: one container down from the top of the message.
bool parameter_fits_dbus(YVariant* boxed) {
  const int room = kDBusMaxMessageDepth - 1;
  return inner_types_fit_dbus(boxed) && value_height(boxed, room) <= room;
}

int app_action(char** args) {
  if (!app_check_name(args, "action")) return 1;
  if (!args[1]) {
    y_printerr(_("action name must be given after application id\n"));
    return 1;
  }
  if (!y_action_name_is_valid(args[1])) {
    y_printerr(_("invalid action name: '%s'\naction names must consist of only alphanumerics, '-' "
                 "and '.'\n"),
               args[1]);
    return 1;
  }
  y::VariantPtr boxed;
  if (args[2]) {
    y::Error error;
    YVariant* parameter = y_variant_parse(nullptr, args[2], nullptr, nullptr, error.out());
    if (!parameter) {
      CharPtr context(y_variant_parse_error_print_context(error.get(), args[2]));
      y_printerr(_("error parsing action parameter: %s\n"), context.get());
      return 1;
    }
    boxed = y::sink(y_variant_new_variant(parameter));
    if (args[3]) {
      y_printerr(_("actions accept a maximum of one parameter\n"));
      return 1;
    }
    if (!parameter_fits_dbus(boxed.get())) {
      y_printerr(_("error sending %s message to application: %s\n"), "ActivateAction",
                 _("the parameter does not fit in a D-Bus message (nested too deeply, a type "
                   "over 255 bytes, an empty tuple or a dictionary entry outside an array)"));
      return 1;
    }
  }
  YVariant* members[] = {boxed.get()};
  YVariant* list = y_variant_new_array(Y_VARIANT_TYPE_VARIANT, members, boxed ? 1 : 0);
  return app_call(args[0], "ActivateAction",
                  tuple_of({y_variant_new_string(args[1]), list, app_get_platform_data()}));
}

int app_list_actions(char** args) {
  if (!app_check_name(args, "list-actions")) return 1;
  if (args[1]) {
    y_printerr(_("list-actions command takes only the application id"));
    y_printerr("\n\n");
    return app_help(false, "list-actions");
  }
  CharPtr desktop_id(y_strconcat(args[0], ".desktop", nullptr));
  YDesktopAppInfo* info = y_desktop_app_info_new(desktop_id.get());
  // The desktop record lives as long as its app record's reference.
  y::AppInfoPtr app(info ? y_desktop_app_info_get_app_info(info) : nullptr);
  if (!info) {
    y_printerr(_("unable to find desktop file for application %s\n"), args[0]);
    return 1;
  }
  StrvPtr actions(y_desktop_app_info_list_actions(info));
  for (char** a = actions.get(); *a; a++) y_print("%s\n", *a);
  return 0;
}

// Dispatch

struct Command {
  const char* name;
  int (*run)(char** args);
};

const Command commands[] = {
    {"version", app_version},
    {"list-apps", app_list},
    {"launch", app_launch},
    {"action", app_action},
    {"list-actions", app_list_actions},
};

}  // namespace

int main(int argc, char** argv) {
  y::exit_on_out_of_memory();
  y_i18n_init_tool();
  if (argc < 2) return app_help(true, nullptr);
  if (std::strcmp(argv[1], "help") == 0) return app_help(true, argv[2]);
  for (const Command& c : commands)
    if (std::strcmp(c.name, argv[1]) == 0) return c.run(argv + 2);
  y_printerr(_("unrecognised command: %s\n\n"), argv[1]);
  return app_help(false, nullptr);
}
