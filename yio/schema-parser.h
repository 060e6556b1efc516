// The schema files' element handlers and the records they build: schemas,
// their keys, overrides and child entries, and the compiled key records.
// Private to yexa-compile-schemas.
#pragma once

#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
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

// One entry of a schema: a key, an override of an inherited key, or a child
// entry (whose name ends in "/").
struct KeyState {
  std::optional<std::string> child_schema;  // child entries only
  std::string type_string;                  // empty for child entries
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
  VariantPtr serialised;  // the compiled record, once built

  const YVariantType* type() const { return Y_VARIANT_TYPE(type_string.c_str()); }
  bool has_strinfo() const { return strinfo && strinfo->len > 0; }
};

using KeyPtr = std::unique_ptr<KeyState, ArenaDelete>;

struct SchemaState {
  explicit SchemaState(std::pmr::memory_resource* arena) : keys(arena) {}
  std::string id;
  SchemaState* extends = nullptr;
  std::optional<std::string> path;
  std::optional<std::string> gettext_domain;
  std::optional<std::string> extends_name;
  std::optional<std::string> list_of;
  std::pmr::map<std::string, KeyPtr> keys;
};

using SchemaPtr = std::unique_ptr<SchemaState, ArenaDelete>;
using SchemaTable = std::pmr::map<std::string, SchemaPtr>;
using EnumTable = std::map<std::string, EnumPtr>;

// The arena's first block: about a hundred keys' records; later blocks
// grow from there.
constexpr size_t kArenaFirstBlock = 64 * 1024;

// The state shared by all files of one run.
struct ParseState {
  // First, so that it outlives every record made in it.
  std::pmr::monotonic_buffer_resource arena{kArenaFirstBlock};
  SchemaTable schema_table{&arena};
  EnumTable flags_table;
  EnumTable enum_table;
  std::vector<std::string> this_file_schemas;
  std::vector<std::string> this_file_flagss;
  std::vector<std::string> this_file_enums;
  std::optional<std::string> schemalist_domain;
  SchemaState* schema_state = nullptr;
  KeyState* key_state = nullptr;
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
// The whole text parsed as a value of the type; a full reference.
YVariant* parse_whole(const YVariantType* type, const char* text, YError** error);
// Every string of the value is a value or choice of the table.
bool is_valid_choices(YVariant* value, const YString* strinfo);

KeyState* find_entry(SchemaState* schema, const std::string& name);
// The compiled record of the entry: its type and its serialised bytes in
// normal form, laid out directly.
void key_state_record(const KeyState* key, std::string* type, std::string* bytes);
// The same record as a value, built on first use.
YVariant* key_state_serialise(KeyState* key);

// Parses one file's contents into the state. On failure the caller drops
// the file's definitions; after every file it forgets the file's list.
bool parse_state_parse_file(ParseState* state, const char* contents, ysize length, YError** error);
void parse_state_drop_file(ParseState* state);
void parse_state_forget_file(ParseState* state);
