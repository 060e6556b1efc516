// ysettings: lists schemas, keys and children, and gets, sets, resets,
// checks and watches settings keys through the platform's settings facility.
#define Y_LOG_DOMAIN "Yexa-YIO"
#define YEXA_I18N_MACROS

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <yexa.h>
#include <yexa/ycxx.hpp>
#include <yexa/yi18n.h>
#include <yio/yio.h>

namespace {

// The tool state, filled by main before a command runs.
YSettingsSchemaSource* global_schema_source;
// Set by resolve_schema, like global_settings, from the first word after the command. Both stay
// null when no schema was given, which list-recursively allows.
YSettingsSchema* global_schema;
YSettings* global_settings;
// Points into argv, so it is not freed. Null means that no key was named, which monitor takes as
// all keys.
const ychar* global_key;
// Set together with global_key, after the schema was found to have that key. Owned here and
// released at the end of main.
YSettingsSchemaKey* global_schema_key;
// The raw text from the command line; ysettings_set parses it by the key's type.
const ychar* global_value;

using StrvPtr = y::StrvPtr;
using y::VariantPtr;
using CharPtr = y::CharPtr;

// A schema without a fixed path needs one from the user. This test decides whether resolve_schema
// accepts SCHEMA or SCHEMA:PATH.
bool is_relocatable_schema(YSettingsSchema* schema) {
  return y_settings_schema_get_path(schema) == nullptr;
}

// Check for the SCHEMA:PATH form. A null schema is a failed lookup and must be caught first,
// because the second test reads the schema. The reason is printed here, so the caller only has to
// give up.
bool check_relocatable_schema(YSettingsSchema* schema, const ychar* schema_id) {
  if (!schema) {
    y_printerr(_("No such schema '%s'\n"), schema_id);
    return false;
  }
  if (!is_relocatable_schema(schema)) {
    y_printerr(_("Schema '%s' is not relocatable (path must not be specified)\n"), schema_id);
    return false;
  }
  return true;
}

// Counterpart for a bare SCHEMA, which must have a path of its own.
bool check_schema(YSettingsSchema* schema, const ychar* schema_id) {
  if (!schema) {
    y_printerr(_("No such schema '%s'\n"), schema_id);
    return false;
  }
  if (is_relocatable_schema(schema)) {
    y_printerr(_("Schema '%s' is relocatable (path must be specified)\n"), schema_id);
    return false;
  }
  return true;
}

// Accepts "/" and "/a/b/"; refuses "", "a/", "/a" and "/a//b/", each with its own message. The
// first failing test decides the message, so an empty path is reported as empty and not as lacking
// a slash.
bool check_path(const ychar* path) {
  if (path[0] == '\0') {
    y_printerr(_("Empty path given.\n"));
    return false;
  }
  if (path[0] != '/') {
    y_printerr(_("Path must begin with a slash (/)\n"));
    return false;
  }
  if (!y_str_has_suffix(path, "/")) {
    y_printerr(_("Path must end with a slash (/)\n"));
    return false;
  }
  if (std::strstr(path, "//")) {
    y_printerr(_("Path must not contain two adjacent slashes (//)\n"));
    return false;
  }
  return true;
}

// Stops at the terminating null entry; a null list prints nothing.
void output_list(ychar** list) {
  for (ychar** p = list; p && *p; p++) y_print("%s\n", *p);
}

// Commands

void ysettings_print_version() {
  y_print("%d.%d.%d\n", int(yexa_major_version), int(yexa_minor_version), int(yexa_micro_version));
}

// The source fills two separate lists, and the one that is not wanted is passed as null. TRUE
// includes the parent sources, so with --schemadir the default schemas are listed as well.
void list_schemas(bool relocatable) {
  if (!global_schema_source) return;
  ychar** ids = nullptr;
  if (relocatable)
    y_settings_schema_source_list_schemas(global_schema_source, TRUE, nullptr, &ids);
  else
    y_settings_schema_source_list_schemas(global_schema_source, TRUE, &ids, nullptr);
  StrvPtr owner(ids);
  output_list(ids);
}

void ysettings_list_schemas() {
  list_schemas(false);
}
void ysettings_list_relocatable_schemas() {
  list_schemas(true);
}

void ysettings_list_keys() {
  StrvPtr keys(y_settings_list_keys(global_settings));
  output_list(keys.get());
}

// Goes through the names twice, since the column width must be known before the first line is
// printed.
void ysettings_list_children() {
  StrvPtr children(y_settings_list_children(global_settings));
  int width = 0;
  // The width counts bytes of the longest name: children "a" and "window" give 6, so "a" is padded
  // with five spaces.
  for (ychar** p = children.get(); *p; p++) width = std::max(width, int(std::strlen(*p)));
  for (ychar** p = children.get(); *p; p++) {
    YSettings* child = y_settings_get_child(global_settings, *p);
    if (!child) continue;
    YSettingsSchema* schema = nullptr;
    ychar* path = nullptr;
    // The schema and path obtained here belong to this function, hence the two releases at the end
    // of the pass.
    y_object_get(child, "settings-schema", &schema, "path", &path, nullptr);
    // A child without a fixed path is printed as SCHEMA:PATH, the same form that resolve_schema
    // accepts as a command word.
    if (y_settings_schema_get_path(schema) != nullptr)
      y_print("%-*s   %s\n", width, *p, y_settings_schema_get_id(schema));
    else
      y_print("%-*s   %s:%s\n", width, *p, y_settings_schema_get_id(schema), path);
    y_object_unref(child);
    y_settings_schema_unref(schema);
    y_free(path);
  }
}

// Prints "SCHEMA KEY VALUE" for the keys of this one object; list_recursively is what adds the
// children. TRUE keeps type annotations in the value where the text alone would be ambiguous, as
// in "uint32 5".
void enumerate(YSettings* settings) {
  ychar* schema_id = nullptr;
  y_object_get(settings, "schema-id", &schema_id, nullptr);
  CharPtr id_owner(schema_id);
  StrvPtr keys(y_settings_list_keys(settings));
  for (ychar** p = keys.get(); *p; p++) {
    VariantPtr value(y_settings_get_value(settings, *p));
    CharPtr printed(y_variant_print(value.get(), TRUE));
    y_print("%s %s %s\n", schema_id, *p, printed.get());
  }
}

// Depth first: an object's own keys come before those of its children. The caller keeps ownership
// of settings; a child obtained here is released once its subtree is printed.
void list_recursively(YSettings* settings) {
  enumerate(settings);
  StrvPtr children(y_settings_list_children(settings));
  for (ychar** p = children.get(); *p; p++) {
    YSettings* child = y_settings_get_child(settings, *p);
    if (!child) continue;
    list_recursively(child);
    y_object_unref(child);
  }
}

// With a schema word only that tree is printed. Without one, the non-relocatable schemas are
// opened one after another at their own paths; relocatable ones are left out, as there is no path
// to open them at.
void ysettings_list_recursively() {
  if (global_settings) {
    list_recursively(global_settings);
    return;
  }
  if (!global_schema_source) return;
  ychar** ids = nullptr;
  y_settings_schema_source_list_schemas(global_schema_source, TRUE, &ids, nullptr);
  StrvPtr owner(ids);
  for (ychar** p = ids; *p; p++) {
    // Opened from the source that listed it, so that schemas found only in
    // the extra directory are listed like the others.
    YSettingsSchema* schema = y_settings_schema_source_lookup(global_schema_source, *p, TRUE);
    if (!schema) continue;
    YSettings* settings = y_settings_new_full(schema, nullptr, nullptr);
    y_settings_schema_unref(schema);
    if (!settings) continue;
    list_recursively(settings);
    y_object_unref(settings);
  }
}

// The range is a pair of a kind and a boxed detail, and the kind decides how the detail is read.
// "&s" lends the kind's text out of range, so range must live as long as type is used.
void ysettings_range() {
  VariantPtr range(y_settings_schema_key_get_range(global_schema_key));
  const ychar* type;
  YVariant* detail_raw = nullptr;
  y_variant_get(range.get(), "(&sv)", &type, &detail_raw);
  VariantPtr detail(detail_raw);
  if (std::strcmp(type, "type") == 0) {
    // The +1 skips the first character of the detail's type string: a detail of type "ai" is
    // printed as "type i".
    y_print("type %s\n", y_variant_get_type_string(detail.get()) + 1);
  } else if (std::strcmp(type, "range") == 0) {
    YVariant *min_raw = nullptr, *max_raw = nullptr;
    // The detail is a pair of bounds of the key's type. Bounds 0 and 100 of an int32 key print as
    // "range i 0 100".
    y_variant_get(detail.get(), "(**)", &min_raw, &max_raw);
    VariantPtr min(min_raw), max(max_raw);
    CharPtr smin(y_variant_print(min.get(), FALSE));
    CharPtr smax(y_variant_print(max.get(), FALSE));
    y_print("range %s %s %s\n", y_variant_get_type_string(min.get()), smin.get(), smax.get());
  } else if (std::strcmp(type, "enum") == 0 || std::strcmp(type, "flags") == 0) {
    y_print("%s\n", type);
    YVariantIter iter;
    y_variant_iter_init(&iter, detail.get());
    YVariant* element;
    while (y_variant_iter_loop(&iter, "*", &element)) {
      CharPtr printed(y_variant_print(element, FALSE));
      y_print("%s\n", printed.get());
    }
  }
}

void ysettings_get() {
  VariantPtr value(y_settings_get_value(global_settings, global_key));
  CharPtr printed(y_variant_print(value.get(), TRUE));
  y_print("%s\n", printed.get());
}

// Waits for the writes to reach the store; a write that the store refused
// (a full disk, an unreadable key file) ends the run with its reason.
void sync_or_exit() {
  y::Error error;
  if (y_settings_sync_checked(error.out())) return;
  y_printerr("%s\n", error.message());
  // Ends the process here because the command functions return nothing and main returns 0 after
  // them.
  std::exit(1);
}

void ysettings_set() {
  // Parsing against the key's own type makes "5" a uint32 for a key of type u, and makes text of
  // another type an error at this point.
  const YVariantType* type = y_settings_schema_key_get_value_type(global_schema_key);
  y::Error error;
  VariantPtr value = y::sink(y_variant_parse(type, global_value, nullptr, nullptr, error.out()));
  // A string may be given without its quotes; a text that starts with a
  // quote must be a correctly quoted string.
  if (!value && y_variant_type_equal(type, Y_VARIANT_TYPE_STRING) && global_value[0] != '\'' &&
      global_value[0] != '"' && y_utf8_validate(global_value, -1, nullptr)) {
    y_clear_error(error.out());
    value = y::sink(y_variant_new_string(global_value));
  }
  if (!value) {
    CharPtr context(y_variant_parse_error_print_context(error.get(), global_value));
    y_printerr("%s", context.get());
    std::exit(1);
  }
  // A value of the right type may still lie outside the key's limits or choices. Checking before
  // the write gives this case its own message.
  if (!y_settings_schema_key_range_check(global_schema_key, value.get())) {
    y_printerr(_("The provided value is outside of the valid range\n"));
    std::exit(1);
  }
  if (!y_settings_set_value(global_settings, global_key, value.get())) {
    // A store that refused the write has the real reason; otherwise the
    // key is locked.
    sync_or_exit();
    y_printerr(_("The key is not writable\n"));
    std::exit(1);
  }
  // An accepted value may still be on its way to the store, so success is also confirmed by a
  // sync.
  sync_or_exit();
}

void ysettings_reset() {
  y_settings_reset(global_settings, global_key);
  sync_or_exit();
}

// Only queues the resets; the caller has to apply and sync them.
void reset_all_keys(YSettings* settings) {
  StrvPtr keys(y_settings_list_keys(settings));
  for (ychar** p = keys.get(); *p; p++) y_settings_reset(settings, *p);
}

void ysettings_reset_recursively() {
  // From here on changes are held back, so the resets of the schema's own keys and of its direct
  // children go out together at the apply.
  y_settings_delay(global_settings);
  reset_all_keys(global_settings);
  StrvPtr children(y_settings_list_children(global_settings));
  for (ychar** p = children.get(); *p; p++) {
    YSettings* child = y_settings_get_child(global_settings, *p);
    if (!child) continue;
    reset_all_keys(child);
    y_object_unref(child);
  }
  // Must come before the sync: until the changes are applied there is nothing for the sync to wait
  // for.
  y_settings_apply(global_settings);
  sync_or_exit();
}

void ysettings_writable() {
  y_print("%s\n", y_settings_is_writable(global_settings, global_key) ? "true" : "false");
}

// Handler for the "changed" signal connected in ysettings_monitor; the parameters follow that
// signal, and the user data is not needed. It reads the value again, because the signal brings
// only the key's name.
void value_changed(YSettings* settings, const ychar* key, ypointer) {
  VariantPtr value(y_settings_get_value(settings, key));
  CharPtr printed(y_variant_print(value.get(), TRUE));
  y_print("%s: %s\n", key, printed.get());
  // Someone is watching: every change is shown as it happens.
  std::fflush(stdout);
}

[[noreturn]] void ysettings_monitor() {
  // The signal detail limits the handler to one key: key "size" gives "changed::size", while the
  // plain "changed" fires for any key of the schema.
  std::string name = global_key ? std::string("changed::") + global_key : std::string("changed");
  y_signal_connect_data(global_settings, name.c_str(), Y_CALLBACK(value_changed), nullptr, nullptr,
                        Y_CONNECT_DEFAULT);
  // TRUE makes the call wait for an event instead of spinning. The loop has no way out, so main's
  // releases are not reached after this command.
  for (;;) y_main_context_iteration(nullptr, TRUE);
}

// Help

struct HelpEntry {
  const char* command;
  // Also serves as data: ysettings_help looks in it for SCHEMA, KEY and VALUE to choose the
  // argument descriptions, so a new entry has to use these words.
  const char* synopsis;
  const char* description;
};

// Keep in step with commands below: a command without a row here would run, but its help would
// call it unknown.
const HelpEntry help_table[] = {
    {"help", N_("[COMMAND]"), N_("Print help")},
    {"--version", "", N_("Print version information and exit")},
    {"list-schemas", "", N_("List the installed (non-relocatable) schemas")},
    {"list-relocatable-schemas", "", N_("List the installed relocatable schemas")},
    {"list-keys", N_("SCHEMA[:PATH]"), N_("List the keys in SCHEMA")},
    {"list-children", N_("SCHEMA[:PATH]"), N_("List the children of SCHEMA")},
    {"list-recursively", N_("[SCHEMA[:PATH]]"),
     N_("List keys and values, recursively\nIf no SCHEMA is given, list all keys\n")},
    {"get", N_("SCHEMA[:PATH] KEY"), N_("Get the value of KEY")},
    {"range", N_("SCHEMA[:PATH] KEY"), N_("Query the range of valid values for KEY")},
    {"set", N_("SCHEMA[:PATH] KEY VALUE"), N_("Set the value of KEY to VALUE")},
    {"reset", N_("SCHEMA[:PATH] KEY"), N_("Reset KEY to its default value")},
    {"reset-recursively", N_("SCHEMA[:PATH]"), N_("Reset all keys in SCHEMA to their defaults")},
    {"writable", N_("SCHEMA[:PATH] KEY"), N_("Check if KEY is writable")},
    {"monitor", N_("SCHEMA[:PATH] [KEY]"),
     N_("Monitor KEY for changes.\nIf no KEY is specified, monitor all keys in SCHEMA.\n"
        "Use ^C to stop monitoring.\n")},
};

const char general_usage[] =
    N_("Usage:\n"
       "  ysettings --version\n"
       "  ysettings [--schemadir SCHEMADIR] COMMAND [ARGS...]\n"
       "\n"
       "Commands:\n"
       "  help                      Show this information\n"
       "  list-schemas              List installed schemas\n"
       "  list-relocatable-schemas  List relocatable schemas\n"
       "  list-keys                 List keys in a schema\n"
       "  list-children             List children of a schema\n"
       "  list-recursively          List keys and values, recursively\n"
       "  range                     Queries the range of a key\n"
       "  get                       Get the value of a key\n"
       "  set                       Set the value of a key\n"
       "  reset                     Reset the value of a key\n"
       "  reset-recursively         Reset all values in a given schema\n"
       "  writable                  Check if a key is writable\n"
       "  monitor                   Watch for changes\n"
       "\n"
       "Use 'ysettings help COMMAND' to get detailed help.\n"
       "\n");

// Help that was asked for goes to stdout with status 0, anything else to stderr with status 1. A
// null command gives the general usage.
int ysettings_help(bool requested, const ychar* command) {
  YString* text = y_string_new(nullptr);
  if (!command) {
    y_string_append(text, _(general_usage));
  } else {
    const HelpEntry* entry = nullptr;
    for (const HelpEntry& e : help_table)
      if (std::strcmp(e.command, command) == 0) entry = &e;
    if (entry) {
      // An empty synopsis is not passed to the translation, because gettext answers an empty
      // message with the header of its catalog.
      const char* synopsis = entry->synopsis[0] ? _(entry->synopsis) : "";
      y_string_append_printf(text, _("Usage:\n  ysettings [--schemadir SCHEMADIR] %s %s\n\n%s\n\n"),
                             entry->command, synopsis, _(entry->description));
      y_string_append(text, _("Arguments:\n"));
      y_string_append(text, _("  SCHEMADIR A directory to search for additional schemas\n"));
      // The search runs on the untranslated synopsis, so it works in any locale. Below, "[KEY]" is
      // tried before "KEY", which it contains.
      if (std::strstr(entry->synopsis, "[COMMAND]"))
        y_string_append(text, _("  COMMAND   The (optional) command to explain\n"));
      else if (std::strstr(entry->synopsis, "SCHEMA"))
        y_string_append(text, _("  SCHEMA    The name of the schema\n"
                                "  PATH      The path, for relocatable schemas\n"));
      if (std::strstr(entry->synopsis, "[KEY]"))
        y_string_append(text, _("  KEY       The (optional) key within the schema\n"));
      else if (std::strstr(entry->synopsis, "KEY"))
        y_string_append(text, _("  KEY       The key within the schema\n"));
      if (std::strstr(entry->synopsis, "VALUE"))
        y_string_append(text, _("  VALUE     The value to set\n"));
      y_string_append(text, "\n");
    } else {
      // Replaces the text instead of adding to it, so it comes before the usage is appended.
      // Clearing requested sends both to stderr, even for "help foo".
      y_string_printf(text, _("Unknown command %s\n\n"), command);
      requested = false;
      y_string_append(text, _(general_usage));
    }
  }
  if (requested)
    y_print("%s", text->str);
  else
    y_printerr("%s\n", text->str);
  y_string_free(text, TRUE);
  return requested ? 0 : 1;
}

// Dispatch

struct Command {
  const char* name;
  // Bounds, both included, on the number of words after the command name.
  int min_words, max_words;
  // Takes no arguments: main puts the schema, key and value into the globals before the call.
  void (*run)();
};

// Words are assigned by position: schema, then key, then value. ysettings_get and the others use
// the globals without null checks, so min_words must cover what a command reads.
const Command commands[] = {
    {"--version", 0, 0, ysettings_print_version},
    {"list-schemas", 0, 0, ysettings_list_schemas},
    {"list-relocatable-schemas", 0, 0, ysettings_list_relocatable_schemas},
    {"list-keys", 1, 1, ysettings_list_keys},
    {"list-children", 1, 1, ysettings_list_children},
    {"list-recursively", 0, 1, ysettings_list_recursively},
    {"range", 2, 2, ysettings_range},
    {"get", 2, 2, ysettings_get},
    {"set", 3, 3, ysettings_set},
    {"reset", 2, 2, ysettings_reset},
    {"reset-recursively", 1, 1, ysettings_reset_recursively},
    {"writable", 2, 2, ysettings_writable},
    {"monitor", 1, 2, ysettings_monitor},
};

// Before the usage of a known command given too few words, names what is
// missing, so that the reader need not compare the usage with the line.
void print_missing_words(const ychar* name, int words) {
  // Indexed by word position. The largest min_words in commands is 3, so a command that needs a
  // fourth word needs a fourth entry here.
  static const char* const pieces[] = {"SCHEMA", "KEY", "VALUE"};
  for (const Command& c : commands) {
    // An unknown name or too many words leads to no message; the usage that main prints next has
    // to do.
    if (std::strcmp(c.name, name) != 0 || words >= c.min_words) continue;
    std::string missing;
    // "set" with one word starts at index 1 and ends before 3, which gives "Missing KEY VALUE
    // after 'set'".
    for (int i = words; i < c.min_words; ++i)
      missing += std::string(missing.empty() ? "" : " ") + pieces[i];
    y_printerr(_("Missing %s after '%s'\n"), missing.c_str(), name);
    return;
  }
}

// Resolves SCHEMA[:PATH] into the schema and its settings object.
bool resolve_schema(const ychar* word) {
  // Must precede the split: splitting an empty string gives no parts, and id would be null.
  if (word[0] == '\0') {
    y_printerr(_("Empty schema name given\n"));
    return false;
  }
  // Splits at the first colon only. Without a colon path is null; "org.x:" gives an empty path,
  // which check_path refuses.
  StrvPtr parts(y_strsplit(word, ":", 2));
  const ychar* id = parts.get()[0];
  const ychar* path = parts.get()[1];
  global_schema = global_schema_source
                      ? y_settings_schema_source_lookup(global_schema_source, id, TRUE)
                      : nullptr;
  if (path) {
    if (!check_relocatable_schema(global_schema, id) || !check_path(path)) return false;
    global_settings = y_settings_new_full(global_schema, nullptr, path);
  } else {
    if (!check_schema(global_schema, id)) return false;
    global_settings = y_settings_new_full(global_schema, nullptr, nullptr);
  }
  return global_settings != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  y::exit_on_out_of_memory();
  y_i18n_init_tool();
  if (argc < 2) return ysettings_help(false, nullptr);

  YSettingsSchemaSource* source = y_settings_schema_source_get_default();
  global_schema_source = source ? y_settings_schema_source_ref(source) : nullptr;

  // Requires a word after the directory, so that a command is left once the option is dropped.
  if (argc > 3 && std::strcmp(argv[1], "--schemadir") == 0) {
    YSettingsSchemaSource* parent = global_schema_source;
    y::Error error;
    global_schema_source =
        y_settings_schema_source_new_from_directory(argv[2], parent, FALSE, error.out());
    y_settings_schema_source_unref(parent);
    if (!global_schema_source) {
      y_printerr(_("Could not load schemas from %s: %s\n"), argv[2], error.message());
      return 1;
    }
    // Puts the command back at argv[1]: with four arguments, argc becomes 2 and argv[1] is the
    // former argv[3].
    argv += 2;
    argc -= 2;
  }

  if (std::strcmp(argv[1], "help") == 0) return ysettings_help(true, argc > 2 ? argv[2] : nullptr);

  const int words = argc - 2;
  const Command* command = nullptr;
  for (const Command& c : commands)
    if (std::strcmp(c.name, argv[1]) == 0 && words >= c.min_words && words <= c.max_words)
      command = &c;
  // Reached for an unknown name and for a known one with the wrong number of words.
  if (!command) {
    print_missing_words(argv[1], words);
    return ysettings_help(false, argv[1]);
  }

  // The commands that take no schema have max_words 0, so any word at this position is a schema.
  if (argc > 2 && !resolve_schema(argv[2])) return 1;
  if (argc > 3) {
    // Asked first because fetching a key that the schema lacks is a programming error, not a
    // reportable failure.
    if (!y_settings_schema_has_key(global_schema, argv[3])) {
      y_printerr(_("No such key '%s'\n"), argv[3]);
      return 1;
    }
    global_key = argv[3];
    global_schema_key = y_settings_schema_get_key(global_schema, argv[3]);
  }
  if (argc > 4) global_value = argv[4];

  command->run();

  // The null checks are needed because a command may run with only some of the globals set, as
  // list-schemas does.
  if (global_schema_source) y_settings_schema_source_unref(global_schema_source);
  if (global_schema_key) y_settings_schema_key_unref(global_schema_key);
  if (global_schema) y_settings_schema_unref(global_schema);
  if (global_settings) y_object_unref(global_settings);
  return 0;
}
