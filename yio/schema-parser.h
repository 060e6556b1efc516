// The schema files' element handlers and the records they build: schemas,
// their keys, overrides and child entries, and the compiled key records.
// Private to yexa-compile-schemas.
#pragma once

#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <yexa.h>
#include <yexa/ycxx.hpp>

#include "strinfo.h"

using y::VariantPtr;
using y::VariantTypePtr;

// The records of one compile (schemas, their entries, the nodes of their
// tables) come from one arena and go back to it all at once: a record's
// owner only runs its destructor, for the values and strings it holds.
struct ArenaDelete {
  template <typename T>
  void operator()(T* record) const {
    record->~T();
  }
};

// A record made in the arena.
template <typename T, typename... Args>
std::unique_ptr<T, ArenaDelete> arena_new(std::pmr::memory_resource* arena, Args&&... args) {
  void* memory = arena->allocate(sizeof(T), alignof(T));
  return std::unique_ptr<T, ArenaDelete>(new (memory) T(std::forward<Args>(args)...));
}

// The key or override being defined: everything its elements set, until
// its end tag compiles it into an Entry. One of these serves every key of
// a run in turn. A member added here is also reset by key_state_clear().
struct KeyState {
  std::string type_string;
  bool have_gettext_domain = false;
  char l10n = 0;  // 'm', 't' or 0
  std::optional<std::string> l10n_context;
  y::StringPtr unparsed_default_value;  // translated defaults only
  VariantPtr default_value;
  y::StringPtr strinfo;  // null until the key has values, choices or aliases
  bool is_enum = false;
  bool is_flags = false;
  VariantPtr minimum;  // both set or both null
  VariantPtr maximum;
  bool has_choices = false;
  bool has_aliases = false;
  bool is_override = false;

  const YVariantType* type() const { return Y_VARIANT_TYPE(type_string.c_str()); }
  bool has_strinfo() const { return strinfo && strinfo->len > 0; }
};

// A finished entry of a schema: a key, an override of an inherited key, or
// a child entry (whose name ends in "/"). It keeps only its compiled record,
// boxed as the database stores it: the record's bytes, a zero byte and the
// record's type (then one more zero, so that the type reads as a C string).
// The bytes live in the run's arena. Whatever else a later step needs (the
// type, the range, the table) is read back from the record.
struct Entry {
  enum Kind : yuint8 { kKey, kOverride, kChild };
  const char* boxed = nullptr;
  yuint32 record_size = 0;
  yuint32 boxed_size = 0;         // record_size + 1 + the type's length
  yuint32 value_type_length = 0;  // keys and overrides: the default's type, inside the record's
  Kind kind = kKey;
  bool translated = false;  // the record carries a translation item

  std::string_view record() const { return {boxed, record_size}; }
  const char* record_type() const { return boxed + record_size + 1; }
  // Keys and overrides: the type of the key's values.
  std::string value_type() const { return std::string(record_type() + 1, value_type_length); }
  // Child entries: the child schema's id (the record is that string).
  std::string_view child_schema() const { return {boxed, record_size - 1}; }
  bool is_child() const { return kind == kChild; }
};

// The entries of one schema, in the order they were added. A schema has a
// handful of entries, looked up a few times each while files are read: one
// flat array, scanned by length first, beats a node per entry; a larger
// schema gets an open-addressing index by name as well. The arrays come
// from the heap, not the arena, so that a regrowth gives its old array back.
// The database is written in name order: the writer sorts the table once
// (sort_by_name) before walking it. Names point into the run's arena, where
// they end with a zero; they are unique (the parser rejects a second entry
// of a name before adding it).
class EntryTable {
 public:
  using value_type = std::pair<std::string_view, Entry>;
  using iterator = value_type*;
  using const_iterator = const value_type*;

  Entry* find(std::string_view name);
  // Adds an entry of a name not yet in the table. Up to the scan limit the
  // entries stay in name order; past it, new ones go at the end.
  Entry* add(std::string_view name, const Entry& entry);
  void sort_by_name();

  size_t size() const { return items_.size(); }
  iterator begin() { return items_.data(); }
  iterator end() { return items_.data() + items_.size(); }
  const_iterator begin() const { return items_.data(); }
  const_iterator end() const { return items_.data() + items_.size(); }

 private:
  void index_rebuild(size_t slot_count);
  size_t slot_find(std::string_view name) const;

  std::vector<value_type> items_;
  // Empty while the table is small enough to scan. Otherwise each slot
  // holds an item's position plus one, or zero when free; the count is a
  // power of two, at least twice the items'.
  std::vector<yuint32> slots_;
};

// The id and the path are in the run's arena, each ended by a zero (the
// path null when the schema has none): made once per schema, they need no
// heap blocks of their own.
struct SchemaState {
  const char* id = nullptr;
  SchemaState* extends = nullptr;
  const char* path = nullptr;
  std::optional<std::string> gettext_domain;
  std::optional<std::string> extends_name;
  std::optional<std::string> list_of;
  EntryTable keys;
};

using SchemaPtr = std::unique_ptr<SchemaState, ArenaDelete>;
// Schema ids are kept in the arena, each followed by a zero.
using SchemaTable = std::pmr::map<std::string_view, SchemaPtr>;
using EnumTable = std::map<std::string, EnumPtr>;

// The arena's first block: about a hundred keys' records; later blocks
// grow from there.
constexpr size_t kArenaFirstBlock = 64 * 1024;

// The record's bytes and type while it is laid out, reused from key to key.
struct RecordBuffer {
  std::string type;
  std::string bytes;
};

// The state shared by all files of one run.
struct ParseState {
  // First, so that it outlives every record made in it.
  std::pmr::monotonic_buffer_resource arena{kArenaFirstBlock};
  SchemaTable schema_table{&arena};
  EnumTable flags_table;
  EnumTable enum_table;
  std::vector<std::string_view> this_file_schemas;
  std::vector<std::string> this_file_flagss;
  std::vector<std::string> this_file_enums;
  std::optional<std::string> schemalist_domain;
  SchemaState* schema_state = nullptr;
  KeyState* key_state = nullptr;  // &current_key while a key or override is open
  KeyState current_key;
  std::string key_name;  // the open key's name
  RecordBuffer record;
  EnumState* enum_state = nullptr;
  y::StringPtr string;        // the text being collected, when an element takes text
  y::StringPtr spare_string;  // the buffer of the last collected text, for the next one
  bool discard_text = false;  // inside an element whose text is allowed and dropped
  // The tags of the open elements, outermost first: the handlers learn the
  // enclosing element from here rather than from names.
  std::vector<yuint8> open_tags;
};

// "--allow-any-name": key names are only required to be non-empty.
extern bool allow_any_name;

// Takes over a new value: sinks a floating reference, keeps a full one.
YVariant* own(YVariant* v);
// The text [text, limit) parsed as a value of the type; a full reference.
YVariant* parse_text(const YVariantType* type, const char* text, const char* limit, YError** error);
// The whole text parsed as a value of the type; a full reference.
YVariant* parse_whole(const YVariantType* type, const char* text, YError** error);
// Every string of the value is a value or choice of the table.
bool is_valid_choices(YVariant* value, const YString* strinfo);

Entry* find_entry(SchemaState* schema, std::string_view name);
// The compiled record of a key: its type and its serialised bytes in normal
// form, laid out directly.
void key_state_record(const KeyState* key, RecordBuffer* record);
// The entry's record as a value (its bytes stay in the arena); a full
// reference.
YVariant* entry_record_value(const Entry& entry);
// What a key's record says of the key: its type, its table (and whether
// that is an enumerated or a flags type's), its range. The default, the
// translation and the choices' flags are left as they are.
void entry_unpack(const Entry& entry, KeyState* key);
// Replaces the default of a key or override by `value` (of the key's type),
// keeping the rest of its record.
void parse_state_set_default(ParseState* state, Entry* entry, YVariant* value);

// Parses one file's contents into the state. On failure the caller drops
// the file's definitions; after every file it forgets the file's list.
bool parse_state_parse_file(ParseState* state, const char* contents, ysize length, YError** error);
void parse_state_drop_file(ParseState* state);
void parse_state_forget_file(ParseState* state);
