// Schema sources, schemas and keys: the settings database read in place.
//
// The database (a hash-table database) holds a root table whose item ""
// lists the schema ids and whose item ID carries each schema's table. A
// schema table lists its entries under "", each entry holding the compiled
// key record, or for a child entry ("name/") the child schema's id; the
// items ".path", ".extends", ".list-of" and ".gettext-domain" carry the
// schema's metadata. A key record is a tuple: the default value, then any
// of ('l', (category, text)), (kind, table) with kind 'e', 'f' or 'c' and a
// string-info table, and ('r', (min, max)).
#define Y_LOG_DOMAIN "Yexa-YIO"

#include <libintl.h>
#include <locale.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>

#include "strinfo.h"
#include "ysettings-private.h"
#include "yrefcount-private.h"

using y::VariantPtr;

struct _YSettingsSchemaSource {
  y::RefCount ref_count;
  YSettingsSchemaSource* parent = nullptr;
  yvdb::Table table;
};

namespace {

// A compiled key record, read once and then shared by every key handle and
// settings object that uses it.
struct KeyRecord {
  std::string name;
  std::string type;
  VariantPtr default_value;
  char l10n = 0;
  std::string l10n_text;
  ysettings::Strinfo kind = ysettings::Strinfo::none;
  VariantPtr strinfo;  // "au"
  VariantPtr minimum, maximum;
};

// A record with the schema of the extends chain that defines it (not a
// reference: the caching schema holds its chain).
struct CachedRecord {
  std::shared_ptr<const KeyRecord> record;
  YSettingsSchema* owner;
};

// Lets the cache be searched with a C string without making a std::string.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

}  // namespace

struct _YSettingsSchema {
  y::RefCount ref_count;
  YSettingsSchemaSource* source = nullptr;  // held: where .extends and children are found
  std::string id;
  yvdb::Table table;
  std::optional<std::string> path;
  std::optional<std::string> gettext_domain;
  YSettingsSchema* extends = nullptr;  // held
  std::once_flag entries_once;
  std::vector<std::string> entries;  // of the whole extends chain, once read
  // Key records by name, each parsed on first use.
  std::mutex records_lock;
  std::unordered_map<std::string, CachedRecord, NameHash, std::equal_to<>> records;
};

struct _YSettingsSchemaKey {
  y::RefCount ref_count;
  YSettingsSchema* schema = nullptr;  // held: the schema that defines the key
  std::shared_ptr<const KeyRecord> record;
};

YQuark y_settings_error_quark(void) {
  return y_quark_from_static_string("y-settings-error-quark");
}

namespace {

std::optional<std::string> table_string(const yvdb::Table& table, const char* key) {
  VariantPtr v(table.get_value(key));
  if (!v || !y_variant_is_of_type(v.get(), Y_VARIANT_TYPE_STRING)) return std::nullopt;
  return std::string(y_variant_get_string(v.get(), nullptr));
}

// Walks a string-info table entry by entry: a number word, then a string of
// 2 to 17 words that starts with a marker, holds a terminator and ends in
// 0xFF; aliases must point at a number word. Only whole, sound tables are
// searched, so that no search can run past the end.
bool strinfo_is_sound(const yuint32* words, ysize n_words) {
  const auto* bytes = reinterpret_cast<const yuint8*>(words);
  std::set<yuint32> numbers;
  std::vector<yuint32> alias_targets;
  ysize i = 0;
  while (i < n_words) {
    if (i + 3 > n_words) return false;
    const yuint8* s = bytes + 4 * (i + 1);
    if (s[0] != 0xFF && s[0] != 0xFE) return false;
    ysize avail = 4 * (n_words - i - 1);
    const void* nul = std::memchr(s + 1, 0, avail - 1);
    if (!nul) return false;
    ysize len = ysize(static_cast<const yuint8*>(nul) - s - 1);
    ysize n = std::max<ysize>(2, (len + 6) / 4);
    if (n > 17 || i + 1 + n > n_words || s[4 * n - 1] != 0xFF) return false;
    yuint32 number;
    std::memcpy(&number, bytes + 4 * i, 4);
    number = yuint32(bytes[4 * i]) | yuint32(bytes[4 * i + 1]) << 8 |
             yuint32(bytes[4 * i + 2]) << 16 | yuint32(bytes[4 * i + 3]) << 24;
    if (s[0] == 0xFE) alias_targets.push_back(number);
    numbers.insert(yuint32(i));
    i += 1 + n;
  }
  for (yuint32 t : alias_targets)
    if (!numbers.count(t)) return false;
  return true;
}

// Reads one key record; false when it is not a sound record.
bool key_parse_record(KeyRecord* key, YVariant* record) {
  if (!y_variant_type_is_tuple(y_variant_get_type(record)) || y_variant_n_children(record) < 1)
    return false;
  key->default_value.reset(y_variant_get_child_value(record, 0));
  key->type = y_variant_get_type_string(key->default_value.get());
  const ysize n = y_variant_n_children(record);
  for (ysize i = 1; i < n; i++) {
    VariantPtr item(y_variant_get_child_value(record, i));
    const char* t = y_variant_get_type_string(item.get());
    if (t[0] != '(' || t[1] != 'y') return false;
    yuint8 tag;
    y_variant_get_child(item.get(), 0, "y", &tag);
    if (tag == 'l' && std::strcmp(t, "(y(ys))") == 0) {
      const char* text;
      yuint8 category;
      y_variant_get(item.get(), "(y(y&s))", nullptr, &category, &text);
      key->l10n = char(category);
      key->l10n_text = text;
    } else if ((tag == 'e' || tag == 'f' || tag == 'c') && std::strcmp(t, "(yau)") == 0) {
      key->strinfo.reset(y_variant_get_child_value(item.get(), 1));
      ysize n_words = 0;
      const void* w = y_variant_get_fixed_array(key->strinfo.get(), &n_words, 4);
      if (n_words > 0 && !strinfo_is_sound(static_cast<const yuint32*>(w), n_words)) return false;
      key->kind = ysettings::Strinfo(tag);
    } else if (tag == 'r') {
      VariantPtr pair(y_variant_get_child_value(item.get(), 1));
      if (y_variant_n_children(pair.get()) != 2) return false;
      key->minimum.reset(y_variant_get_child_value(pair.get(), 0));
      key->maximum.reset(y_variant_get_child_value(pair.get(), 1));
      if (key->type != y_variant_get_type_string(key->minimum.get()) ||
          key->type != y_variant_get_type_string(key->maximum.get()) ||
          !y_variant_type_is_basic(y_variant_get_type(key->minimum.get())))
        return false;
    } else {
      return false;
    }
  }
  return true;
}

const yuint32* key_words(const KeyRecord* key, yuint* length) {
  ysize n = 0;
  const void* w = key->strinfo ? y_variant_get_fixed_array(key->strinfo.get(), &n, 4) : nullptr;
  *length = yuint(n);
  return static_cast<const yuint32*>(w);
}

// Every string of the value (a string, or arrays and maybes of strings) is
// a value or choice of the table.
bool strings_valid(YVariant* value, const yuint32* words, yuint length) {
  if (y_variant_is_of_type(value, Y_VARIANT_TYPE_STRING))
    return strinfo_is_string_valid(words, length, y_variant_get_string(value, nullptr));
  if (!y_variant_is_container(value)) return false;
  YVariantIter iter;
  y_variant_iter_init(&iter, value);
  while (YVariant* child = y_variant_iter_next_value(&iter)) {
    VariantPtr owner(child);
    if (!strings_valid(child, words, length)) return false;
  }
  return true;
}

YSettingsSchemaSource* source_new(yvdb::Table table, YSettingsSchemaSource* parent) {
  auto* source = new YSettingsSchemaSource;
  source->table = std::move(table);
  source->parent = parent ? y_settings_schema_source_ref(parent) : nullptr;
  return source;
}

YSettingsSchemaSource* default_source_build() {
  std::vector<std::string> dirs;
  if (const char* env = y_getenv("YSETTINGS_SCHEMA_DIR")) {
    y::StrvPtr parts(y_strsplit(env, ":", 0));
    for (char** p = parts.get(); *p; p++)
      if (**p) dirs.emplace_back(*p);
  }
  dirs.push_back(
      y::take_string(y_build_filename(y_get_user_data_dir(), "yexa-2.0", "schemas", nullptr)));
  for (const char* const* d = y_get_system_data_dirs(); *d; d++)
    dirs.push_back(y::take_string(y_build_filename(*d, "yexa-2.0", "schemas", nullptr)));
  // The last directory is searched last: it is the root of the chain.
  YSettingsSchemaSource* source = nullptr;
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
    y::CharPtr file(y_build_filename(it->c_str(), "yschemas.compiled", nullptr));
    if (!y_file_test(file.get(), Y_FILE_TEST_EXISTS)) continue;
    y::Error err;
    YSettingsSchemaSource* next =
        y_settings_schema_source_new_from_directory(it->c_str(), source, TRUE, err.out());
    if (!next) {
      y_warning("Ignoring the settings database: %s", err.message());
      continue;
    }
    y_settings_schema_source_unref(source);
    source = next;
  }
  return source;
}

}  // namespace

// Schema sources

YSettingsSchemaSource* y_settings_schema_source_get_default(void) {
  static YSettingsSchemaSource* source = default_source_build();
  return source;
}

YSettingsSchemaSource* y_settings_schema_source_ref(YSettingsSchemaSource* source) {
  y_return_val_if_fail(source != nullptr, nullptr);
  source->ref_count.ref();
  return source;
}

void y_settings_schema_source_unref(YSettingsSchemaSource* source) {
  while (source && source->ref_count.unref()) {
    YSettingsSchemaSource* parent = source->parent;
    delete source;
    source = parent;
  }
}

YSettingsSchemaSource* y_settings_schema_source_new_from_directory(const ychar* directory,
                                                                   YSettingsSchemaSource* parent,
                                                                   yboolean trusted,
                                                                   YError** error) {
  y_return_val_if_fail(directory != nullptr, nullptr);
  y_return_val_if_fail(error == nullptr || *error == nullptr, nullptr);
  (void)trusted;  // the reader checks every offset either way
  y::CharPtr file(y_build_filename(directory, "yschemas.compiled", nullptr));
  yvdb::Table table;
  y::Error err;
  if (!yvdb::Table::open_file(file.get(), &table, err.out())) {
    const bool missing = err.matches(Y_FILE_ERROR, Y_FILE_ERROR_NOENT);
    y_set_error_literal(error, Y_SETTINGS_ERROR,
                        missing ? Y_SETTINGS_ERROR_NO_DATABASE : Y_SETTINGS_ERROR_DAMAGED,
                        err.message());
    return nullptr;
  }
  if (!table.check()) {
    y_set_error(error, Y_SETTINGS_ERROR, Y_SETTINGS_ERROR_DAMAGED, "%s: not a valid database",
                file.get());
    return nullptr;
  }
  if (table.n_items() > 0 && !table.has("")) {
    y_set_error(error, Y_SETTINGS_ERROR, Y_SETTINGS_ERROR_DAMAGED, "%s: not a settings database",
                file.get());
    return nullptr;
  }
  return source_new(std::move(table), parent);
}

YSettingsSchema* y_settings_schema_source_lookup(YSettingsSchemaSource* source,
                                                 const ychar* schema_id, yboolean recursive) {
  y_return_val_if_fail(source != nullptr, nullptr);
  y_return_val_if_fail(schema_id != nullptr, nullptr);
  for (YSettingsSchemaSource* s = source; s; s = recursive ? s->parent : nullptr) {
    yvdb::Table table;
    if (!*schema_id || schema_id[0] == '.' || !s->table.get_table(schema_id, &table)) continue;
    auto* schema = new YSettingsSchema;
    schema->source = y_settings_schema_source_ref(s);
    schema->id = schema_id;
    schema->table = std::move(table);
    schema->path = table_string(schema->table, ".path");
    schema->gettext_domain = table_string(schema->table, ".gettext-domain");
    if (auto ext = table_string(schema->table, ".extends"); ext && *ext != schema->id) {
      // A database may not chain a schema back to itself; the compiler
      // only lets a schema extend one defined before it, so a loop is
      // damage: stop at a depth no real chain reaches.
      static thread_local int depth = 0;
      if (depth < 64) {
        depth++;
        schema->extends = y_settings_schema_source_lookup(s, ext->c_str(), TRUE);
        depth--;
      }
    }
    return schema;
  }
  return nullptr;
}

void y_settings_schema_source_list_schemas(YSettingsSchemaSource* source, yboolean recursive,
                                           ychar*** non_relocatable, ychar*** relocatable) {
  y_return_if_fail(source != nullptr);
  std::vector<const char*> fixed_ids, reloc_ids;
  std::vector<std::string> storage;
  std::set<std::string> seen;
  std::vector<std::pair<std::string, bool>> found;
  for (YSettingsSchemaSource* s = source; s; s = recursive ? s->parent : nullptr) {
    std::vector<std::string> ids;
    if (s->table.n_items() == 0 || !s->table.list("", &ids)) continue;
    for (auto& id : ids) {
      if (!seen.insert(id).second) continue;
      yvdb::Table table;
      if (!s->table.get_table(id, &table)) continue;
      found.emplace_back(id, table.has(".path"));
    }
  }
  auto vector_of = [&](bool with_path) {
    ychar** v = y_new0(ychar*, found.size() + 1);
    ysize n = 0;
    for (auto& [id, has_path] : found)
      if (has_path == with_path) v[n++] = y_strdup(id.c_str());
    return v;
  };
  if (non_relocatable) *non_relocatable = vector_of(true);
  if (relocatable) *relocatable = vector_of(false);
}

// Schemas

static YSettingsSchema* schema_copy(YSettingsSchema* schema) {
  return y_settings_schema_ref(schema);
}
static void schema_free(YSettingsSchema* schema) {
  y_settings_schema_unref(schema);
}

YType y_settings_schema_get_type(void) {
  static YType type =
      y_boxed_type_register_static("YSettingsSchema", reinterpret_cast<YBoxedCopyFunc>(schema_copy),
                                   reinterpret_cast<YBoxedFreeFunc>(schema_free));
  return type;
}

YSettingsSchema* y_settings_schema_ref(YSettingsSchema* schema) {
  y_return_val_if_fail(schema != nullptr, nullptr);
  schema->ref_count.ref();
  return schema;
}

void y_settings_schema_unref(YSettingsSchema* schema) {
  if (!schema || !schema->ref_count.unref()) return;
  y_settings_schema_unref(schema->extends);
  y_settings_schema_source_unref(schema->source);
  delete schema;
}

const ychar* y_settings_schema_get_id(YSettingsSchema* schema) {
  y_return_val_if_fail(schema != nullptr, nullptr);
  return schema->id.c_str();
}

const ychar* y_settings_schema_get_path(YSettingsSchema* schema) {
  y_return_val_if_fail(schema != nullptr, nullptr);
  return schema->path ? schema->path->c_str() : nullptr;
}

YSettingsSchemaSource* ysettings_schema_get_source(YSettingsSchema* schema) {
  return schema->source;
}

namespace {

// The schema in the extends chain that defines the entry `name`.
YSettingsSchema* schema_find_entry(YSettingsSchema* schema, const std::string& name) {
  for (YSettingsSchema* s = schema; s; s = s->extends)
    if (s->table.has(name)) return s;
  return nullptr;
}

// Entry names of the whole chain, own first, each once.
const std::vector<std::string>& schema_entries(YSettingsSchema* schema) {
  std::call_once(schema->entries_once, [schema] {
    std::set<std::string> seen;
    for (YSettingsSchema* s = schema; s; s = s->extends) {
      std::vector<std::string> names;
      if (!s->table.list("", &names)) continue;
      for (auto& n : names)
        if (!n.empty() && n[0] != '.' && seen.insert(n).second) schema->entries.push_back(n);
    }
  });
  return schema->entries;
}

ychar** strv_from(const std::vector<std::string>& names) {
  ychar** v = y_new0(ychar*, names.size() + 1);
  for (ysize i = 0; i < names.size(); i++) v[i] = y_strdup(names[i].c_str());
  return v;
}

bool entry_is_key_name(const char* name) {
  return name && *name && name[0] != '.' && name[std::strlen(name) - 1] != '/';
}

// The parsed record of key `name`, from the cache or read and cached now;
// null when there is no such key or its record is damaged.
CachedRecord record_find(YSettingsSchema* schema, const char* name) {
  std::lock_guard<std::mutex> guard(schema->records_lock);
  auto it = schema->records.find(std::string_view(name));
  if (it != schema->records.end()) return it->second;
  YSettingsSchema* owner = schema_find_entry(schema, name);
  if (!owner) return {nullptr, nullptr};
  VariantPtr value(owner->table.get_value(name));
  auto record = std::make_shared<KeyRecord>();
  record->name = name;
  if (!value || !key_parse_record(record.get(), value.get())) return {nullptr, nullptr};
  CachedRecord cached{std::move(record), owner};
  schema->records.emplace(name, cached);
  return cached;
}

YSettingsSchemaKey* key_load(YSettingsSchema* schema, const char* name) {
  if (!entry_is_key_name(name)) return nullptr;
  CachedRecord cached = record_find(schema, name);
  if (!cached.record) return nullptr;
  auto* key = new YSettingsSchemaKey;
  key->record = std::move(cached.record);
  // The schema that holds the record: its gettext domain translates it.
  key->schema = y_settings_schema_ref(cached.owner);
  return key;
}

}  // namespace

yboolean y_settings_schema_has_key(YSettingsSchema* schema, const ychar* name) {
  y_return_val_if_fail(schema != nullptr, FALSE);
  y_return_val_if_fail(name != nullptr, FALSE);
  // A damaged record is no key.
  return entry_is_key_name(name) && record_find(schema, name).record != nullptr;
}

YSettingsSchemaKey* y_settings_schema_get_key(YSettingsSchema* schema, const ychar* name) {
  y_return_val_if_fail(schema != nullptr, nullptr);
  y_return_val_if_fail(name != nullptr, nullptr);
  YSettingsSchemaKey* key = key_load(schema, name);
  if (!key) y_critical("Schema '%s' has no key '%s'", schema->id.c_str(), name);
  return key;
}

ychar** y_settings_schema_list_keys(YSettingsSchema* schema) {
  y_return_val_if_fail(schema != nullptr, nullptr);
  std::vector<std::string> keys;
  for (auto& n : schema_entries(schema))
    if (n.back() != '/') keys.push_back(n);
  return strv_from(keys);
}

ychar** y_settings_schema_list_children(YSettingsSchema* schema) {
  y_return_val_if_fail(schema != nullptr, nullptr);
  std::vector<std::string> children;
  for (auto& n : schema_entries(schema))
    if (n.back() == '/' && n.size() > 1) children.push_back(n.substr(0, n.size() - 1));
  return strv_from(children);
}

std::string ysettings_schema_child_id(YSettingsSchema* schema, const char* name) {
  std::string entry = std::string(name) + "/";
  YSettingsSchema* owner = schema_find_entry(schema, entry);
  if (!owner) return {};
  auto id = table_string(owner->table, entry.c_str());
  return id ? *id : std::string();
}

// Keys

YSettingsSchemaKey* y_settings_schema_key_ref(YSettingsSchemaKey* key) {
  y_return_val_if_fail(key != nullptr, nullptr);
  key->ref_count.ref();
  return key;
}

void y_settings_schema_key_unref(YSettingsSchemaKey* key) {
  if (!key || !key->ref_count.unref()) return;
  y_settings_schema_unref(key->schema);
  delete key;
}

const ychar* y_settings_schema_key_get_name(YSettingsSchemaKey* key) {
  y_return_val_if_fail(key != nullptr, nullptr);
  return key->record->name.c_str();
}

const YVariantType* y_settings_schema_key_get_value_type(YSettingsSchemaKey* key) {
  y_return_val_if_fail(key != nullptr, nullptr);
  return Y_VARIANT_TYPE(key->record->type.c_str());
}

YVariant* y_settings_schema_key_get_default_value(YSettingsSchemaKey* key) {
  y_return_val_if_fail(key != nullptr, nullptr);
  if (key->record->l10n && key->schema->gettext_domain) {
    const char* domain = key->schema->gettext_domain->c_str();
    const char* msgid = key->record->l10n_text.c_str();
    const char* translated =
        key->record->l10n == 't' ? dcgettext(domain, msgid, LC_TIME) : dgettext(domain, msgid);
    if (translated != msgid && std::strcmp(translated, msgid) != 0) {
      y::Error err;
      VariantPtr value = y::sink(y_variant_parse(Y_VARIANT_TYPE(key->record->type.c_str()),
                                                 translated, nullptr, nullptr, err.out()));
      if (value && y_settings_schema_key_range_check(key, value.get())) return value.release();
      y_warning("Ignoring the translated default of key '%s' in schema '%s' ('%s'): %s",
                key->record->name.c_str(), key->schema->id.c_str(), translated,
                value ? "outside the range" : err.message());
    }
  }
  return y_variant_ref(key->record->default_value.get());
}

YVariant* y_settings_schema_key_get_range(YSettingsSchemaKey* key) {
  y_return_val_if_fail(key != nullptr, nullptr);
  const char* word;
  YVariant* detail;
  if (key->record->minimum) {
    word = "range";
    detail = y_variant_new("(**)", key->record->minimum.get(), key->record->maximum.get());
  } else if (key->record->kind != ysettings::Strinfo::none) {
    word = key->record->kind == ysettings::Strinfo::flags ? "flags" : "enum";
    yuint length;
    const yuint32* words = key_words(key->record.get(), &length);
    detail = strinfo_enumerate(words, length);
  } else {
    word = "type";
    detail = y_variant_new_array(Y_VARIANT_TYPE(key->record->type.c_str()), nullptr, 0);
  }
  return y_variant_ref_sink(y_variant_new("(sv)", word, detail));
}

yboolean y_settings_schema_key_range_check(YSettingsSchemaKey* key, YVariant* value) {
  y_return_val_if_fail(key != nullptr, FALSE);
  y_return_val_if_fail(value != nullptr, FALSE);
  if (key->record->type != y_variant_get_type_string(value)) return FALSE;
  if (key->record->minimum)
    return y_variant_compare(key->record->minimum.get(), value) <= 0 &&
           y_variant_compare(value, key->record->maximum.get()) <= 0;
  if (key->record->kind == ysettings::Strinfo::none) return TRUE;
  yuint length;
  const yuint32* words = key_words(key->record.get(), &length);
  return strings_valid(value, words, length);
}

YVariant* ysettings_key_resolve_alias(YSettingsSchemaKey* key, YVariant* value) {
  if (key->record->kind != ysettings::Strinfo::none &&
      key->record->kind != ysettings::Strinfo::flags &&
      y_variant_is_of_type(value, Y_VARIANT_TYPE_STRING)) {
    yuint length;
    const yuint32* words = key_words(key->record.get(), &length);
    const char* s = y_variant_get_string(value, nullptr);
    if (!strinfo_is_string_valid(words, length, s))
      if (const char* target = strinfo_string_from_alias(words, length, s))
        return y_variant_ref_sink(y_variant_new_string(target));
  }
  return y_variant_ref(value);
}

bool ysettings_key_judges_values(YSettingsSchemaKey* key) {
  return key->record->minimum || key->record->kind != ysettings::Strinfo::none;
}

YVariant* ysettings_key_accept_stored(YSettingsSchemaKey* key, YVariant* stored) {
  VariantPtr owned(stored);
  // Most keys have neither range nor string table: nothing to check.
  if (!ysettings_key_judges_values(key)) return owned.release();
  VariantPtr resolved(ysettings_key_resolve_alias(key, stored));
  return y_settings_schema_key_range_check(key, resolved.get()) ? resolved.release() : nullptr;
}
