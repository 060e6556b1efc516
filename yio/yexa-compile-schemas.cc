// yexa-compile-schemas: compiles the settings schema files of a directory,
// with the vendor override files beside them, into the settings database
// "yschemas.compiled".
#define Y_LOG_DOMAIN "Yexa-YIO"
#define YEXA_I18N_MACROS

#include <malloc.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yexa.h>
#include <yexa/ycxx.hpp>

#include "schema-parser.h"
#include "yvdb-builder.h"

namespace {

using y::KeyFilePtr;
using y::VdbTablePtr;

// The schema table is state->schema_table; the enum and flags tables are
// not used after parsing.
bool parse_yschema_files(const std::vector<std::string>& files, bool strict, ParseState* state) {
  for (const auto& file : files) {
    y::Error error;
    char* raw = nullptr;
    ysize length = 0;
    if (!y_file_get_contents(file.c_str(), &raw, &length, error.out())) {
      y_printerr("%s\n", error.message());
      continue;
    }
    y::CharPtr contents(raw);
    if (!parse_state_parse_file(state, contents.get(), length, error.out())) {
      parse_state_drop_file(state);
      y_printerr("%s: %s.  ", file.c_str(), error.message());
      if (strict) {
        y_printerr("%s", _("--strict was specified; exiting.\n"));
        return false;
      }
      y_printerr("%s", _("This entire file has been ignored.\n"));
    }
    parse_state_forget_file(state);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Override files

// Prints the ending of an override message; true when the run goes on.
bool override_problem_ending(bool strict) {
  y_printerr("%s", strict ? _(" and --strict was specified; exiting.\n")
                          : _("; ignoring override for this key.\n"));
  return !strict;
}

// One key of an override file; false when the run must stop.
bool set_override(ParseState* state, SchemaState* schema, const char* key_name, YKeyFile* key_file,
                  const char* group, const std::string& file, bool strict) {
  const char* id = schema->id;
  Entry* entry = find_entry(schema, key_name);
  // A child entry has no default to replace: it counts as a missing key.
  if (!entry || entry->is_child()) {
    y_printerr(_("No such key '%s' in schema '%s' as specified in override file '%s'"), key_name,
               id, file.c_str());
    return override_problem_ending(strict);
  }
  KeyState unpacked;
  KeyState* key = &unpacked;
  entry_unpack(*entry, key);
  y::CharPtr raw(y_key_file_get_value(key_file, group, key_name, nullptr));
  y::Error error;
  VariantPtr value(raw ? parse_whole(key->type(), raw.get(), error.out()) : nullptr);
  if (!value) {
    y_printerr(_("error parsing key '%s' in schema '%s' as specified in override file '%s': %s."),
               key_name, id, file.c_str(), error.message());
    y_printerr("%s", strict ? _("--strict was specified; exiting.\n")
                            : _("Ignoring override for this key.\n"));
    return !strict;
  }
  if (key->minimum && (y_variant_compare(value.get(), key->minimum.get()) < 0 ||
                       y_variant_compare(value.get(), key->maximum.get()) > 0)) {
    y_printerr(_("override for key '%s' in schema '%s' in override file '%s' is outside the range "
                 "given in the schema"),
               key_name, id, file.c_str());
    return override_problem_ending(strict);
  }
  if (!key->minimum && key->has_strinfo() && !is_valid_choices(value.get(), key->strinfo.get())) {
    y_printerr(_("override for key '%s' in schema '%s' in override file '%s' is not in the list of "
                 "valid choices"),
               key_name, id, file.c_str());
    return override_problem_ending(strict);
  }
  parse_state_set_default(state, entry, value.get());
  return true;
}

bool set_overrides(ParseState* state, const std::vector<std::string>& files, bool strict) {
  SchemaTable* schemas = &state->schema_table;
  for (const auto& file : files) {
    KeyFilePtr key_file(y_key_file_new());
    y::Error error;
    if (!y_key_file_load_from_file(key_file.get(), file.c_str(), Y_KEY_FILE_NONE, error.out())) {
      y_printerr("%s: %s.  ", file.c_str(), error.message());
      if (strict) {
        y_printerr("%s", _("--strict was specified; exiting.\n"));
        return false;
      }
      y_printerr("%s", _("Ignoring this file.\n"));
      continue;
    }
    y::StrvPtr groups(y_key_file_get_groups(key_file.get(), nullptr));
    for (char** group = groups.get(); group && *group; group++) {
      auto it = schemas->find(*group);
      if (it == schemas->end()) continue;
      y::StrvPtr keys(y_key_file_get_keys(key_file.get(), *group, nullptr, nullptr));
      for (char** key = keys.get(); key && *key; key++)
        if (!set_override(state, it->second.get(), *key, key_file.get(), *group, file, strict))
          return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// The database

struct YvdbPair {
  VdbTablePtr table;
  YvdbItem* root;
};

// A pair whose table has room for n items (besides "") holding key_bytes
// of keys.
YvdbPair yvdb_pair_init(yuint n_items, ysize key_bytes) {
  YvdbPair pair;
  pair.table.reset(yvdb_hash_table_new_sized(nullptr, nullptr, n_items + 1, key_bytes));
  pair.root = yvdb_hash_table_insert(pair.table.get(), "");
  return pair;
}

// Names in the entry table end with a zero (schema-parser.h).
void output_key(const YvdbPair& pair, std::string_view name, const Entry& entry,
                bool* has_translations) {
  YvdbItem* item = yvdb_hash_table_insert(pair.table.get(), name.data());
  yvdb_item_set_parent(item, pair.root);
  // The parse state, which holds the record, outlives the table.
  yvdb_item_set_serialised_static(item, entry.boxed, entry.record_size, entry.boxed_size);
  if (entry.translated) *has_translations = true;
}

// The schema's table, made while the database is written (once per pass of
// the writer) and released right after: only one is in memory at a time.
YvdbTable* output_schema(ypointer user_data) {
  const SchemaState& schema = *static_cast<const SchemaState*>(user_data);
  // The entries, and the metadata items (".gettext-domain" the longest).
  constexpr yuint kMetadata = 4;
  ysize key_bytes = kMetadata * sizeof(".gettext-domain");
  for (const auto& entry : schema.keys) key_bytes += entry.first.size() + 1;
  YvdbPair pair = yvdb_pair_init(yuint(schema.keys.size()) + kMetadata, key_bytes);
  bool has_translations = false;
  for (const auto& [name, entry] : schema.keys) output_key(pair, name, entry, &has_translations);
  YvdbTable* table = pair.table.get();
  if (schema.path) yvdb_hash_table_insert_string(table, ".path", schema.path);
  if (schema.extends_name)
    yvdb_hash_table_insert_string(table, ".extends", schema.extends_name->c_str());
  if (schema.list_of) yvdb_hash_table_insert_string(table, ".list-of", schema.list_of->c_str());
  if (has_translations && schema.gettext_domain)
    yvdb_hash_table_insert_string(table, ".gettext-domain", schema.gettext_domain->c_str());
  return pair.table.release();
}

// Child entries that name no schema, in the order the schemas are written.
void warn_undefined_children(const SchemaTable& schemas) {
  for (const auto& [id, schema] : schemas)
    for (const auto& [name, entry] : schema->keys) {
      if (!entry.is_child()) continue;
      const std::string child(entry.child_schema());
      if (!schemas.count(child))
        y_printerr("warning: undefined reference to <schema id='%s'/>\n", child.c_str());
    }
}

// The tables of a run live until the process ends: releasing them item by
// item would cost a good part of the whole write, and the kernel takes the
// memory back at once. Held here, they stay reachable for leak checkers.
struct KeptForExit {
  ParseState* parse = nullptr;
  YvdbTable* database = nullptr;
};
KeptForExit kept_for_exit;

bool write_to_file(SchemaTable& schemas, const char* filename, YError** error) {
  ysize id_bytes = 0;
  for (auto& [id, schema] : schemas) {
    id_bytes += id.size();
    // The warnings and every schema's table follow the entries' names.
    schema->keys.sort_by_name();
  }
  YvdbPair root = yvdb_pair_init(yuint(schemas.size()), id_bytes);
  warn_undefined_children(schemas);
  for (const auto& [id, schema] : schemas) {
    // The ids are kept with a zero after them.
    YvdbItem* item = yvdb_hash_table_insert(root.table.get(), id.data());
    yvdb_item_set_parent(item, root.root);
    yvdb_item_set_hash_table_maker(item, output_schema, schema.get());
  }
  // The database always holds little-endian values.
  const bool ok = yvdb_table_write_contents(root.table.get(), filename,
                                            yvdb_byteswap_for_little_endian(), error);
  kept_for_exit.database = root.table.release();
  return ok;
}

// ---------------------------------------------------------------------------
// The program

// Enum files first, then schema files, each in byte order (std::string
// compares bytes as unsigned, as strcmp does).
bool compare_strings(const std::string& a, const std::string& b) {
  const bool a_enums = a.ends_with(".enums.xml");
  const bool b_enums = b.ends_with(".enums.xml");
  if (a_enums != b_enums) return a_enums;
  return a < b;
}

struct Options {
  char* targetdir = nullptr;
  yboolean strict = FALSE;
  yboolean dry_run = FALSE;
  yboolean allow_any_name = FALSE;
  char** schema_files = nullptr;
  ~Options() {
    y_free(targetdir);
    y_strfreev(schema_files);
  }
};

bool parse_options(Options* options, int* argc, char*** argv) {
  const YOptionEntry entries[] = {
      {"targetdir", 0, 0, Y_OPTION_ARG_FILENAME, &options->targetdir,
       N_("where to store the yschemas.compiled file"), N_("DIRECTORY")},
      {"strict", 0, 0, Y_OPTION_ARG_NONE, &options->strict, N_("Abort on any errors in schemas"),
       nullptr},
      {"dry-run", 0, 0, Y_OPTION_ARG_NONE, &options->dry_run,
       N_("Do not write the yschema.compiled file"), nullptr},
      {"allow-any-name", 0, 0, Y_OPTION_ARG_NONE, &options->allow_any_name,
       N_("Do not enforce key name restrictions"), nullptr},
      {"schema-file", 0, Y_OPTION_FLAG_HIDDEN, Y_OPTION_ARG_FILENAME_ARRAY, &options->schema_files,
       nullptr, nullptr},
      {nullptr, 0, 0, Y_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  y::OptionContextPtr context(y_option_context_new(N_("DIRECTORY")));
  y_option_context_set_translation_domain(context.get(), Y_GETTEXT_PACKAGE);
  y_option_context_set_summary(context.get(),
                               N_("Compile all YSettings schema files into a schema cache.\n"
                                  "Schema files are required to have the extension .yschema.xml,\n"
                                  "and the cache file is called yschemas.compiled."));
  y_option_context_add_main_entries(context.get(), entries, Y_GETTEXT_PACKAGE);
  y::Error error;
  if (!y_option_context_parse(context.get(), argc, argv, error.out())) {
    y_printerr("%s\n", error.message());
    return false;
  }
  return true;
}

enum class Scan { kFiles, kNone, kFailed };

Scan scan_directory(const char* srcdir, std::vector<std::string>* schema_files,
                    std::vector<std::string>* override_files) {
  y::Error error;
  y::DirPtr dir(y_dir_open(srcdir, 0, error.out()));
  if (!dir) {
    y_printerr("%s\n", error.message());
    return Scan::kFailed;
  }
  // An entry name holds no separator, so the platform's join of the
  // directory with any name is one prefix followed by the name: the prefix
  // is worked out once, from a join with a one-letter name.
  std::string prefix = y::take_string(y_build_filename(srcdir, "x", nullptr));
  prefix.pop_back();
  while (const char* name = y_dir_read_name(dir.get())) {
    const std::string_view entry(name);
    std::vector<std::string>* list = nullptr;
    if (entry.ends_with(".yschema.xml") || entry.ends_with(".enums.xml"))
      list = schema_files;
    else if (entry.ends_with(".yschema.override"))
      list = override_files;
    if (list) list->push_back(prefix + name);
  }
  if (schema_files->empty()) return Scan::kNone;
  std::sort(schema_files->begin(), schema_files->end(), compare_strings);
  std::sort(override_files->begin(), override_files->end(), compare_strings);
  return Scan::kFiles;
}

int run(int argc, char** argv) {
  Options options;
  if (!parse_options(&options, &argc, &argv)) return 1;
  allow_any_name = options.allow_any_name;
  const bool use_schema_files = options.schema_files != nullptr;
  if (!use_schema_files && argc != 2) {
    y_printerr("%s", _("You should give exactly one directory name\n"));
    return 1;
  }
  const char* srcdir = argc > 1 ? argv[1] : nullptr;
  const char* targetdir = options.targetdir ? options.targetdir : srcdir;
  if (!targetdir && !options.dry_run) {
    y_printerr("%s", _("No place to write yschemas.compiled: give a directory name or "
                       "--targetdir\n"));
    return 1;
  }
  std::string target =
      targetdir ? y::take_string(y_build_filename(targetdir, "yschemas.compiled", nullptr)) : "";

  std::vector<std::string> schema_files;
  std::vector<std::string> override_files;
  if (use_schema_files) {
    for (char** f = options.schema_files; *f; f++) schema_files.push_back(*f);
  } else {
    switch (scan_directory(srcdir, &schema_files, &override_files)) {
      case Scan::kFailed:
        return 1;
      case Scan::kNone:
        y_print("%s", _("No schema files found: "));
        if (y_unlink(target.c_str()) != 0)
          y_print("%s", _("doing nothing.\n"));
        else
          y_print("%s", _("removed existing output file.\n"));
        return 0;
      case Scan::kFiles:
        break;
    }
  }

  kept_for_exit.parse = new ParseState;
  SchemaTable& schemas = kept_for_exit.parse->schema_table;
  if (!parse_yschema_files(schema_files, options.strict, kept_for_exit.parse)) return 1;
  if (!use_schema_files && !set_overrides(kept_for_exit.parse, override_files, options.strict))
    return 1;
  if (!options.dry_run) {
    y::Error error;
    if (!write_to_file(schemas, target.c_str(), error.out())) {
      y_printerr("%s\n", error.message());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  y::exit_on_out_of_memory();
  // Each file makes and releases many small records. With glibc's fast bins,
  // every release of a file's buffer sweeps all of them back together
  // (malloc_consolidate); without them the run is a fifth faster.
  mallopt(M_MXFAST, 0);
  y_i18n_init_tool();
  return run(argc, argv);
}
