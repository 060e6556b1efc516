// The element handlers of schema files, and the keys, schemas and compiled
// key records they build.
#define Y_LOG_DOMAIN "Yexa-YIO"
#define YEXA_I18N_MACROS

#include "schema-parser.h"

#include <cstdarg>
#include <cstring>
#include <algorithm>
#include <bit>
#include <initializer_list>

bool allow_any_name = false;

namespace {

bool streq(const char* a, const char* b) {
  return a && b && std::strcmp(a, b) == 0;
}

std::optional<std::string> opt(const char* s) {
  return s ? std::optional<std::string>(s) : std::nullopt;
}

// Sets an error of the markup domain; always returns false so that callers
// can `return raise(...)`.
Y_GNUC_PRINTF(3, 4)
bool raise(YError** error, YMarkupError code, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  YError* e = y_error_new_valist(Y_MARKUP_ERROR, code, format, ap);
  va_end(ap);
  y_propagate_error(error, e);
  return false;
}

#define INVALID Y_MARKUP_ERROR_INVALID_CONTENT

// Keys longer than this cannot be stored in the database (16-bit key size);
// one byte is kept back for the "/" of a child entry.
constexpr size_t kMaxNameLength = 65534;

// The names of the metadata items that every schema table may carry.
const char* const kMetadataNames[] = {".path", ".extends", ".list-of", ".gettext-domain"};

// ---------------------------------------------------------------------------
// String-info tables held in a buffer

const yuint32* table_words(const YString* table) {
  return reinterpret_cast<const yuint32*>(table->str);
}
yuint table_length(const YString* table) {
  return yuint(table->len / 4);
}

// Makes `copy` the key's own copy of a type's table (empty for none),
// in the buffer that it already has.
void table_copy(y::StringPtr* copy, const YString* table) {
  if (!table || table->len == 0) {
    if (*copy) y_string_truncate(copy->get(), 0);
    return;
  }
  if (!*copy) {
    copy->reset(y_string_new_len(table->str, yssize(table->len)));
    return;
  }
  y_string_truncate(copy->get(), 0);
  y_string_append_len(copy->get(), table->str, yssize(table->len));
}

// Clears the key state for the next key, member by member (every member of
// KeyState): the type's and the table's buffers are kept, which a fresh
// KeyState would throw away for every key of a run.
void key_state_clear(KeyState* key) {
  key->type_string.clear();
  key->have_gettext_domain = false;
  key->l10n = 0;
  key->l10n_context.reset();
  key->unparsed_default_value.reset();
  key->default_value.reset();
  if (key->strinfo) y_string_truncate(key->strinfo.get(), 0);
  key->is_enum = false;
  key->is_flags = false;
  key->minimum.reset();
  key->maximum.reset();
  key->has_choices = false;
  key->has_aliases = false;
  key->is_override = false;
}

// The key's table, made when the first choice or alias arrives.
YString* key_state_table(KeyState* key) {
  if (!key->strinfo) key->strinfo.reset(y_string_new(nullptr));
  return key->strinfo.get();
}

// ---------------------------------------------------------------------------
// Keys

// Makes the state's one KeyState the key being defined, cleared of the
// last key's contents.
KeyState* key_state_new(ParseState* state, const char* type_string, const char* gettext_domain,
                        bool is_enum, bool is_flags, const YString* strinfo) {
  KeyState* key = &state->current_key;
  key_state_clear(key);
  key->type_string = type_string;
  key->have_gettext_domain = gettext_domain != nullptr;
  key->is_enum = is_enum;
  key->is_flags = is_flags;
  table_copy(&key->strinfo, strinfo);
  return key;
}

KeyState* key_state_override(ParseState* state, const Entry& base, const char* gettext_domain) {
  KeyState* key = &state->current_key;
  key_state_clear(key);
  entry_unpack(base, key);
  key->have_gettext_domain = gettext_domain != nullptr;
  key->is_override = true;
  return key;
}

bool is_valid_keyname(const char* key, YError** error) {
  if (key[0] == '\0') return raise(error, INVALID, "%s", _("empty names are not permitted"));
  if (allow_any_name) {
    if (std::strlen(key) > kMaxNameLength)
      return raise(error, INVALID, _("invalid name: maximum length is %d bytes"),
                   int(kMaxNameLength));
    return true;
  }
  if (!y_ascii_islower(key[0]))
    return raise(error, INVALID, _("invalid name '%s': names must begin with a lowercase letter"),
                 key);
  size_t i = 1;
  for (; key[i]; i++) {
    const char c = key[i];
    if (c != '-' && !y_ascii_islower(c) && !y_ascii_isdigit(c))
      return raise(error, INVALID,
                   _("invalid name '%s': invalid character '%c'; only lowercase letters, "
                     "numbers and hyphen ('-') are permitted."),
                   key, c);
    if (c == '-' && key[i + 1] == '-')
      return raise(error, INVALID,
                   _("invalid name '%s': two successive hyphens ('--') are not permitted."), key);
  }
  if (key[i - 1] == '-')
    return raise(error, INVALID,
                 _("invalid name '%s': the last character may not be a hyphen ('-')."), key);
  if (i > 1024) return raise(error, INVALID, _("invalid name '%s': maximum length is 1024"), key);
  return true;
}

bool key_state_check_range(KeyState* key, YError** error) {
  if (!key->default_value) return true;
  const char* word = key->is_override ? "override" : "default";
  YVariant* value = key->default_value.get();
  if (key->minimum) {
    if (y_variant_compare(value, key->minimum.get()) < 0 ||
        y_variant_compare(value, key->maximum.get()) > 0)
      return raise(error, INVALID, "<%s> is not contained in the specified range", word);
  } else if (key->has_strinfo() && !is_valid_choices(value, key->strinfo.get())) {
    if (key->is_enum)
      return raise(error, INVALID, "<%s> is not a valid member of the specified enumerated type",
                   word);
    if (key->is_flags)
      return raise(error, INVALID, "<%s> contains string not in the specified flags type", word);
    return raise(error, INVALID, "<%s> contains string not in <choices>", word);
  }
  return true;
}

bool key_state_start_default(KeyState* key, const char* l10n, const char* context, YError** error) {
  if (l10n) {
    if (streq(l10n, "messages")) {
      key->l10n = 'm';
    } else if (streq(l10n, "time")) {
      key->l10n = 't';
    } else {
      return raise(error, INVALID, "unsupported l10n category: %s", l10n);
    }
    if (!key->have_gettext_domain)
      return raise(error, INVALID, "l10n requested, but no gettext domain given");
    key->l10n_context = opt(context);
  } else if (context) {
    return raise(error, INVALID, "translation context given for  value without l10n enabled");
  }
  return true;
}

// Only a translated default keeps its text: the compiled record carries it
// for the translation lookup.
bool key_state_end_default(KeyState* key, const YString* text, YError** error) {
  if (key->l10n) key->unparsed_default_value.reset(y_string_new_len(text->str, yssize(text->len)));
  key->default_value.reset(parse_text(key->type(), text->str, text->str + text->len, error));
  if (!key->default_value) return false;
  return key_state_check_range(key, error);
}

struct RangeDefault {
  char type;
  const char* min;
  const char* max;
};

constexpr RangeDefault kRangeDefaults[] = {
    {'y', "0", "255"},
    {'n', "-32768", "32767"},
    {'q', "0", "65535"},
    {'i', "-2147483648", "2147483647"},
    {'u', "0", "4294967295"},
    {'x', "-9223372036854775808", "9223372036854775807"},
    {'t', "0", "18446744073709551615"},
    {'d', "-inf", "inf"},
};

bool key_state_set_range(KeyState* key, const char* min_str, const char* max_str, YError** error) {
  if (key->minimum) return raise(error, INVALID, "<range/> already specified for this key");
  const char* type = y_variant_type_peek_string(key->type());
  const ysize type_len = y_variant_type_get_string_length(key->type());
  const RangeDefault* row = nullptr;
  for (const auto& r : kRangeDefaults)
    if (r.type == type[0]) row = &r;
  if (!row)
    return raise(error, INVALID, "<range> not allowed for keys of type '%.*s'", int(type_len),
                 type);
  VariantPtr minimum(parse_whole(key->type(), min_str ? min_str : row->min, error));
  if (!minimum) return false;
  VariantPtr maximum(parse_whole(key->type(), max_str ? max_str : row->max, error));
  if (!maximum) return false;
  if (y_variant_compare(minimum.get(), maximum.get()) > 0)
    return raise(error, INVALID, "<range> specified minimum is greater than maxmimum");
  key->minimum = std::move(minimum);
  key->maximum = std::move(maximum);
  return key_state_check_range(key, error);
}

bool key_state_start_choices(KeyState* key, YError** error) {
  if (key->is_enum)
    return raise(error, INVALID,
                 "<choices> cannot be specified for keys tagged as having an enumerated type");
  if (key->has_choices) return raise(error, INVALID, "<choices> already specified for this key");
  const YVariantType* t = key->type();
  while (y_variant_type_is_array(t) || y_variant_type_is_maybe(t)) t = y_variant_type_element(t);
  if (!y_variant_type_equal(t, Y_VARIANT_TYPE_STRING)) {
    return raise(error, INVALID, "<choices> not allowed for keys of type '%.*s'",
                 int(y_variant_type_get_string_length(key->type())),
                 y_variant_type_peek_string(key->type()));
  }
  return true;
}

bool key_state_add_choice(KeyState* key, const char* choice, YError** error) {
  if (!strinfo_string_fits(choice))
    return raise(error, INVALID, "<choice value='%s'/> is too long: at most %d bytes are allowed",
                 choice, STRINFO_MAX_STRING_LENGTH);
  YString* table = key_state_table(key);
  if (strinfo_builder_contains(table, choice))
    return raise(error, INVALID, "<choice value='%s'/> already given", choice);
  strinfo_builder_append_item(table, choice, 0);
  key->has_choices = true;
  return true;
}

bool key_state_end_choices(KeyState* key, YError** error) {
  if (!key->has_choices)
    return raise(error, INVALID, "<choices> must contain at least one <choice>");
  return key_state_check_range(key, error);
}

bool key_state_start_aliases(KeyState* key, YError** error) {
  if (key->has_aliases) return raise(error, INVALID, "<aliases> already specified for this key");
  if (!key->is_enum && !key->is_flags && !key->has_choices)
    return raise(error, INVALID,
                 "<aliases> can only be specified for keys with enumerated or flags types or "
                 "after <choices>");
  return true;
}

bool key_state_add_alias(KeyState* key, const char* alias, const char* target, YError** error) {
  YString* table = key_state_table(key);
  if (!strinfo_string_fits(alias))
    return raise(error, INVALID, "<alias value='%s'/> is too long: at most %d bytes are allowed",
                 alias, STRINFO_MAX_STRING_LENGTH);
  if (strinfo_is_string_valid(table_words(table), table_length(table), alias)) {
    if (key->is_enum)
      return raise(error, INVALID,
                   "<alias value='%s'/> given when '%s' is already a member of the enumerated "
                   "type",
                   alias, alias);
    return raise(error, INVALID,
                 "<alias value='%s'/> given when <choice value='%s'/> was already given", alias,
                 alias);
  }
  if (strinfo_find_string(table_words(table), table_length(table), alias, TRUE) != -1)
    return raise(error, INVALID, "<alias value='%s'/> already specified", alias);
  if (!strinfo_builder_append_alias(table, alias, target))
    return raise(error, INVALID, "alias target '%s' is not in %s", target,
                 key->is_enum ? "enumerated type" : "<choices>");
  key->has_aliases = true;
  return true;
}

bool key_state_end_aliases(KeyState* key, YError** error) {
  if (!key->has_aliases)
    return raise(error, INVALID, "<aliases> must contain at least one <alias>");
  return true;
}

std::string_view strip_string(const char* s, size_t len) {
  size_t start = 0, end = len;
  while (start < end && y_ascii_isspace(s[start])) start++;
  while (end > start && y_ascii_isspace(s[end - 1])) end--;
  return std::string_view(s + start, end - start);
}

// ---------------------------------------------------------------------------
// Compiled records, laid out in place
//
// A record is a tuple of a few members whose bytes are at hand (the
// default's serialised form, a tag byte and a string or a table), so it is
// written straight into one buffer in the value library's tuple layout:
// members aligned from the tuple's start, the end offset of every
// variable-size member but the last after them in reverse order, a
// fixed-size tuple padded to its alignment.

// The alignment of a value type and its size when every value has the same
// size (0 when not).
struct Layout {
  ysize alignment;
  ysize fixed_size;
};

ysize align_up(ysize n, ysize alignment) {
  return (n + alignment - 1) & ~(alignment - 1);
}

// The layout of the complete type at *type, which moves past it. Types
// reach here from values, so they are valid and definite.
Layout type_layout(const char** type) {
  const char c = *(*type)++;
  switch (c) {
    case 'b':
    case 'y':
      return {1, 1};
    case 'n':
    case 'q':
      return {2, 2};
    case 'i':
    case 'u':
    case 'h':
      return {4, 4};
    case 'x':
    case 't':
    case 'd':
      return {8, 8};
    case 's':
    case 'o':
    case 'g':
      return {1, 0};
    case 'v':
      return {8, 0};
    case 'm':
    case 'a':
      return {type_layout(type).alignment, 0};
    default: {
      y_assert(c == '(' || c == '{');
      const char close = c == '(' ? ')' : '}';
      ysize alignment = 1, size = 0;
      bool fixed = true;
      while (**type != close) {
        const Layout member = type_layout(type);
        alignment = std::max(alignment, member.alignment);
        if (member.fixed_size == 0) fixed = false;
        size = align_up(size, member.alignment) + member.fixed_size;
      }
      (*type)++;
      if (!fixed) return {alignment, 0};
      // "()" takes one byte.
      return {alignment, size == 0 ? 1 : align_up(size, alignment)};
    }
  }
}

Layout layout_of(const char* type) {
  return type_layout(&type);
}

// The bytes of one tuple, member by member.
class TupleWriter {
 public:
  explicit TupleWriter(std::string* out) : out_(out), start_(out->size()) {}

  // The next member: its bytes follow, written by the caller, until the
  // next call or finish().
  void begin_member(Layout layout) {
    end_member();
    pad_to(layout.alignment);
    alignment_ = std::max(alignment_, layout.alignment);
    open_variable_ = layout.fixed_size == 0;
    fixed_ = fixed_ && !open_variable_;
  }
  void append(const void* data, ysize size) {
    if (size) out_->append(static_cast<const char*>(data), size);
  }
  void append_byte(char byte) { out_->push_back(byte); }
  void pad_to(ysize alignment) { out_->resize(start_ + align_up(length(), alignment), '\0'); }

  void finish() {
    // The last member's end is the tuple's: it takes no offset.
    open_variable_ = false;
    if (fixed_) {
      if (length() == 0) append_byte('\0');
      pad_to(alignment_);
      return;
    }
    const ysize body = length(), n = n_ends_;
    const ysize width = body + n <= 0xff              ? 1
                        : body + 2 * n <= 0xffff      ? 2
                        : body + 4 * n <= 0xffffffffu ? 4
                                                      : 8;
    for (size_t i = n; i-- > 0;)
      for (ysize b = 0; b < width; b++) append_byte(char(yuint64(ends_[i]) >> (8 * b)));
  }

 private:
  ysize length() const { return out_->size() - start_; }
  void end_member() {
    if (open_variable_) {
      y_assert(n_ends_ < std::size(ends_));
      ends_[n_ends_++] = length();
    }
    open_variable_ = false;
  }

  std::string* out_;
  ysize start_;
  ysize alignment_ = 1;
  bool fixed_ = true;
  bool open_variable_ = false;
  // A record has at most four members: three ends to note.
  ysize ends_[3] = {};
  size_t n_ends_ = 0;
};

// A value's serialised bytes as a member of a tuple being written.
void append_value(TupleWriter* tuple, YVariant* value) {
  tuple->begin_member(layout_of(y_variant_get_type_string(value)));
  tuple->append(y_variant_get_data(value), y_variant_get_size(value));
}

// A copy of the bytes in the arena, followed by a zero.
const char* arena_copy(std::pmr::memory_resource* arena, std::string_view bytes) {
  char* copy = static_cast<char*>(arena->allocate(bytes.size() + 1, 1));
  std::memcpy(copy, bytes.data(), bytes.size());
  copy[bytes.size()] = '\0';
  return copy;
}

// The record in state->record, boxed into the arena: its bytes, a zero and
// its type (which arena_copy ends with a zero of its own).
void entry_set_record(ParseState* state, Entry* entry) {
  const RecordBuffer& record = state->record;
  const size_t size = record.bytes.size(), boxed_size = size + 1 + record.type.size();
  // Aligned as a value: the record is read back in place.
  char* boxed = static_cast<char*>(state->arena.allocate(boxed_size + 1, 8));
  std::memcpy(boxed, record.bytes.data(), size);
  boxed[size] = '\0';
  std::memcpy(boxed + size + 1, record.type.c_str(), record.type.size() + 1);
  entry->boxed = boxed;
  entry->record_size = yuint32(size);
  entry->boxed_size = yuint32(boxed_size);
}

// Enters the record in state->record into the schema under `name`.
void parse_state_add_entry(ParseState* state, SchemaState* schema, std::string_view name,
                           Entry::Kind kind, bool translated) {
  Entry entry;
  entry_set_record(state, &entry);
  entry.kind = kind;
  entry.translated = translated;
  if (kind != Entry::kChild)
    entry.value_type_length = yuint32(state->current_key.type_string.size());
  schema->keys.add(std::string_view(arena_copy(&state->arena, name), name.size()), entry);
}

// The open key or override is complete: its record goes into the current
// schema, and the key's state is free for the next one.
void parse_state_finish_key(ParseState* state) {
  KeyState* key = &state->current_key;
  key_state_record(key, &state->record);
  parse_state_add_entry(state, state->schema_state, state->key_name,
                        key->is_override ? Entry::kOverride : Entry::kKey, key->l10n != 0);
  key_state_clear(key);
}

// ---------------------------------------------------------------------------
// Schemas and the parse state shared by all files

// Starts collecting an element's text. One buffer serves every element in
// turn: defaults, summaries and descriptions are read once and dropped.
void parse_state_collect_text(ParseState* state) {
  if (state->spare_string) {
    y_string_truncate(state->spare_string.get(), 0);
    state->string = std::move(state->spare_string);
  } else {
    state->string.reset(y_string_new(nullptr));
  }
}

void parse_state_recycle_text(ParseState* state, y::StringPtr text) {
  if (text) state->spare_string = std::move(text);
}

SchemaState* find_schema(ParseState* state, std::string_view id) {
  auto it = state->schema_table.find(id);
  return it == state->schema_table.end() ? nullptr : it->second.get();
}

// True when class_id is possible_parent or extends it, directly or not.
bool is_subclass(ParseState* state, const std::string& class_id,
                 const std::string& possible_parent) {
  if (class_id == possible_parent) return true;
  SchemaState* schema = find_schema(state, class_id);
  if (!schema || !schema->extends_name) return false;
  return is_subclass(state, *schema->extends_name, possible_parent);
}

bool parse_state_start_schema(ParseState* state, const char* id, const char* path,
                              const char* gettext_domain, const char* extends_name,
                              const char* list_of, YError** error) {
  if (std::strlen(id) > kMaxNameLength)
    return raise(error, INVALID, _("schema id is too long: at most %d bytes are allowed"),
                 int(kMaxNameLength));
  if (find_schema(state, id))
    return raise(error, INVALID, _("<schema id='%s'> already specified"), id);
  SchemaState* extends = nullptr;
  if (extends_name && !(extends = find_schema(state, extends_name)))
    return raise(error, INVALID, _("<schema id='%s'> extends not yet existing schema '%s'"), id,
                 extends_name);
  if (list_of) {
    SchemaState* listed = find_schema(state, list_of);
    if (!listed)
      return raise(error, INVALID, _("<schema id='%s'> is list of not yet existing schema '%s'"),
                   id, list_of);
    if (listed->path)
      return raise(error, INVALID, "%s", _("Can not be a list of a schema with a path"));
  }
  std::optional<std::string> list = opt(list_of);
  if (extends) {
    if (extends->path) return raise(error, INVALID, "%s", _("Can not extend a schema with a path"));
    if (list_of) {
      if (!extends->list_of)
        return raise(
            error, INVALID,
            _("<schema id='%s'> is a list, extending <schema id='%s'> which is not a list"), id,
            extends_name);
      if (!is_subclass(state, list_of, *extends->list_of))
        return raise(error, INVALID,
                     _("<schema id='%s' list-of='%s'> extends <schema id='%s' list-of='%s'> but "
                       "'%s' does not extend '%s'"),
                     id, list_of, extends_name, extends->list_of->c_str(), list_of,
                     extends->list_of->c_str());
    } else {
      list = extends->list_of;
    }
  }
  if (path) {
    if (!y_str_has_prefix(path, "/") || !y_str_has_suffix(path, "/"))
      return raise(error, INVALID, "%s", _("a path, if given, must begin and end with a slash"));
    if (list && !y_str_has_suffix(path, ":/"))
      return raise(error, INVALID, "%s", _("the path of a list must end with ':/'"));
    if (y_str_has_prefix(path, "/apps/") || y_str_has_prefix(path, "/desktop/") ||
        y_str_has_prefix(path, "/system/"))
      y_printerr(
          "warning: Schema '%s' has path '%s'.  Paths starting with '/apps/', "
          "'/desktop/' or '/system/' are deprecated.\n",
          id, path);
  }
  const std::string_view key(arena_copy(&state->arena, id), std::strlen(id));
  SchemaPtr schema = arena_new<SchemaState>(&state->arena);
  schema->id = key.data();
  schema->extends = extends;
  if (path) schema->path = arena_copy(&state->arena, path);
  schema->gettext_domain = gettext_domain ? opt(gettext_domain) : state->schemalist_domain;
  schema->extends_name = opt(extends_name);
  schema->list_of = list;
  state->schema_state = schema.get();
  state->this_file_schemas.push_back(key);
  state->schema_table.emplace(key, std::move(schema));
  return true;
}

bool parse_state_start_enum(ParseState* state, const char* id, bool is_flags, YError** error) {
  EnumTable& table = is_flags ? state->flags_table : state->enum_table;
  if (table.count(id))
    return raise(error, INVALID, _("<%s id='%s'> already specified"), is_flags ? "flags" : "enum",
                 id);
  EnumPtr type(enum_state_new(is_flags));
  state->enum_state = type.get();
  (is_flags ? state->this_file_flagss : state->this_file_enums).push_back(id);
  table.emplace(id, std::move(type));
  return true;
}

const char* schema_domain(const SchemaState* schema) {
  return schema->gettext_domain ? schema->gettext_domain->c_str() : nullptr;
}

bool schema_state_add_key(ParseState* state, SchemaState* schema, const char* name,
                          const char* type, const char* enum_type, const char* flags_type,
                          YError** error) {
  if (schema->list_of)
    return raise(error, INVALID, "%s", _("cannot add keys to a 'list-of' schema"));
  if (!is_valid_keyname(name, error)) return false;
  // Only reachable with --allow-any-name: names that the database would
  // read back as metadata or as a child entry.
  for (const char* meta : kMetadataNames)
    if (streq(name, meta))
      return raise(error, INVALID,
                   _("invalid name '%s': the name is reserved for the schema's metadata"), name);
  if (y_str_has_suffix(name, "/"))
    return raise(error, INVALID, _("invalid name '%s': only child entries end with '/'"), name);
  if (find_entry(schema, name))
    return raise(error, INVALID, _("<key name='%s'> already specified"), name);
  for (SchemaState* s = schema; s->extends; s = s->extends) {
    const Entry* inherited = find_entry(s->extends, name);
    if (inherited && inherited->kind != Entry::kOverride)
      return raise(error, INVALID,
                   _("<key name='%s'> shadows <key name='%s'> in <schema id='%s'>; use <override> "
                     "to modify value"),
                   name, name, s->extends->id);
  }
  if ((type != nullptr) + (enum_type != nullptr) + (flags_type != nullptr) != 1)
    return raise(error, Y_MARKUP_ERROR_MISSING_ATTRIBUTE, "%s",
                 _("exactly one of 'type', 'enum' or 'flags' must be specified as an attribute to "
                   "<key>"));
  if (type) {
    if (!y_variant_type_string_is_valid(type))
      return raise(error, INVALID, _("invalid YVariant type string '%s'"), type);
    state->key_state = key_state_new(state, type, schema_domain(schema), false, false, nullptr);
  } else {
    const bool is_flags = flags_type != nullptr;
    const char* id = is_flags ? flags_type : enum_type;
    EnumTable& table = is_flags ? state->flags_table : state->enum_table;
    auto it = table.find(id);
    if (it == table.end())
      return raise(error, INVALID, _("<%s id='%s'> not (yet) defined."),
                   is_flags ? "flags" : "enum", id);
    state->key_state = key_state_new(state, is_flags ? "as" : "s", schema_domain(schema), !is_flags,
                                     is_flags, it->second->strinfo);
  }
  state->key_name = name;
  return true;
}

bool schema_state_add_child(ParseState* state, SchemaState* schema, const char* name,
                            const char* child_schema, YError** error) {
  if (!is_valid_keyname(name, error)) return false;
  std::string entry = std::string(name) + "/";
  if (find_entry(schema, entry))
    return raise(error, INVALID, _("<child name='%s'> already specified"), name);
  // The record of a child entry is the child schema's id, a string.
  RecordBuffer* record = &state->record;
  record->type.assign(1, 's');
  record->bytes.assign(child_schema, std::strlen(child_schema) + 1);
  parse_state_add_entry(state, schema, entry, Entry::kChild, false);
  return true;
}

bool schema_state_add_override(ParseState* state, SchemaState* schema, const char* name,
                               const char* l10n, const char* context, YError** error) {
  if (!schema->extends)
    return raise(error, INVALID, "%s", _("<override> given but schema isn't extending anything"));
  // A child entry has no type or default to override: it counts as absent.
  const Entry* original = nullptr;
  for (SchemaState* s = schema->extends; s && !original; s = s->extends) {
    const Entry* entry = find_entry(s, name);
    if (entry && !entry->is_child()) original = entry;
  }
  if (!original) return raise(error, INVALID, _("no <key name='%s'> to override"), name);
  if (find_entry(schema, name))
    return raise(error, INVALID, _("<override name='%s'> already specified"), name);
  KeyState* key = key_state_override(state, *original, schema_domain(schema));
  if (!key_state_start_default(key, l10n, context, error)) return false;
  parse_state_collect_text(state);
  state->key_state = key;
  state->key_name = name;
  return true;
}

// ---------------------------------------------------------------------------
// Element handlers

// The elements of schema files, named once per event so that the handlers
// branch on a number rather than comparing the name over and over.
enum class Tag {
  kOther,
  kAlias,
  kAliases,
  kChild,
  kChoice,
  kChoices,
  kDefault,
  kDescription,
  kEnum,
  kFlags,
  kKey,
  kOverride,
  kRange,
  kSchema,
  kSchemalist,
  kSummary,
  kValue,
};

// The element names, indexed by tag.
constexpr const char* kTagNames[] = {
    "",      "alias", "aliases",  "child", "choice", "choices",    "default", "description", "enum",
    "flags", "key",   "override", "range", "schema", "schemalist", "summary", "value",
};

Tag tag_of(const char* name) {
  // One comparison per event: the length and first letter leave at most one
  // candidate name.
  const size_t length = std::strlen(name);
  Tag tag = Tag::kOther;
  switch (length) {
    case 3:
      tag = Tag::kKey;
      break;
    case 4:
      tag = Tag::kEnum;
      break;
    case 5:
      tag = name[0] == 'a'   ? Tag::kAlias
            : name[0] == 'c' ? Tag::kChild
            : name[0] == 'f' ? Tag::kFlags
            : name[0] == 'r' ? Tag::kRange
                             : Tag::kValue;
      break;
    case 6:
      tag = name[0] == 'c' ? Tag::kChoice : Tag::kSchema;
      break;
    case 7:
      tag = name[0] == 'a'   ? Tag::kAliases
            : name[0] == 'c' ? Tag::kChoices
            : name[0] == 'd' ? Tag::kDefault
                             : Tag::kSummary;
      break;
    case 8:
      tag = Tag::kOverride;
      break;
    case 10:
      tag = Tag::kSchemalist;
      break;
    case 11:
      tag = Tag::kDescription;
      break;
    default:
      return Tag::kOther;
  }
  return std::memcmp(name, kTagNames[int(tag)], length) == 0 ? tag : Tag::kOther;
}

const char* tag_name(Tag tag) {
  return kTagNames[int(tag)];
}

constexpr YMarkupCollectType STRING = Y_MARKUP_COLLECT_STRING;
constexpr YMarkupCollectType OPTIONAL =
    YMarkupCollectType(Y_MARKUP_COLLECT_STRING | Y_MARKUP_COLLECT_OPTIONAL);

// One attribute that a start tag may carry, and where its value goes.
struct Wanted {
  YMarkupCollectType type;  // STRING (required) or OPTIONAL
  const char* name;
  const char** target;
};

// The platform's collector, for the tags that the fast path below leaves:
// its checks and messages are the ones that count.
bool collect_by_platform(const char* element, const char** names, const char** values,
                         YError** error, const Wanted* w, size_t n) {
  constexpr YMarkupCollectType kEnd = Y_MARKUP_COLLECT_INVALID;
  switch (n) {
    case 0:
      return y_markup_collect_attributes(element, names, values, error, kEnd, nullptr);
    case 1:
      return y_markup_collect_attributes(element, names, values, error, w[0].type, w[0].name,
                                         w[0].target, kEnd);
    case 2:
      return y_markup_collect_attributes(element, names, values, error, w[0].type, w[0].name,
                                         w[0].target, w[1].type, w[1].name, w[1].target, kEnd);
    case 3:
      return y_markup_collect_attributes(element, names, values, error, w[0].type, w[0].name,
                                         w[0].target, w[1].type, w[1].name, w[1].target, w[2].type,
                                         w[2].name, w[2].target, kEnd);
    case 4:
      return y_markup_collect_attributes(
          element, names, values, error, w[0].type, w[0].name, w[0].target, w[1].type, w[1].name,
          w[1].target, w[2].type, w[2].name, w[2].target, w[3].type, w[3].name, w[3].target, kEnd);
    default:
      y_assert(n == 5);
      return y_markup_collect_attributes(element, names, values, error, w[0].type, w[0].name,
                                         w[0].target, w[1].type, w[1].name, w[1].target, w[2].type,
                                         w[2].name, w[2].target, w[3].type, w[3].name, w[3].target,
                                         w[4].type, w[4].name, w[4].target, kEnd);
  }
}

// The attributes of a start tag into the wanted variables. A tag made only
// of wanted attributes, none twice and every required one present, is
// matched here without the collector's general bookkeeping; any other goes
// to the collector, for its error.
template <size_t N>
bool collect_attributes(const char* element, const char** names, const char** values,
                        YError** error, const Wanted (&wanted)[N]) {
  static_assert(N <= 5, "collect_by_platform takes at most five attributes");
  const char* found[N] = {};
  unsigned seen = 0;
  for (size_t i = 0; names[i]; i++) {
    size_t j = 0;
    while (j < N && std::strcmp(names[i], wanted[j].name) != 0) j++;
    if (j == N || (seen & (1u << j)))
      return collect_by_platform(element, names, values, error, wanted, N);
    seen |= 1u << j;
    found[j] = values[i];
  }
  for (size_t j = 0; j < N; j++)
    if (!(seen & (1u << j)) && !(wanted[j].type & Y_MARKUP_COLLECT_OPTIONAL))
      return collect_by_platform(element, names, values, error, wanted, N);
  for (size_t j = 0; j < N; j++) *wanted[j].target = found[j];
  return true;
}

bool no_attributes(const char* element, const char** names, const char** values, YError** error) {
  return !names[0] || collect_by_platform(element, names, values, error, nullptr, 0);
}

// Elements directly inside <key>.
bool start_key_child(ParseState* state, const char* element, Tag tag, const char** names,
                     const char** values, YError** error) {
  KeyState* key = state->key_state;
  if (tag == Tag::kDefault) {
    const char *l10n = nullptr, *context = nullptr;
    if (!collect_attributes(element, names, values, error,
                            {{OPTIONAL, "l10n", &l10n}, {OPTIONAL, "context", &context}}))
      return false;
    if (!key_state_start_default(key, l10n, context, error)) return false;
    parse_state_collect_text(state);
    return true;
  }
  if (tag == Tag::kSummary || tag == Tag::kDescription) {
    if (!no_attributes(element, names, values, error)) return false;
    // Any text is allowed, and none is kept.
    state->discard_text = true;
    return true;
  }
  if (tag == Tag::kRange) {
    const char *min = nullptr, *max = nullptr;
    if (!collect_attributes(element, names, values, error,
                            {{OPTIONAL, "min", &min}, {OPTIONAL, "max", &max}}))
      return false;
    return key_state_set_range(key, min, max, error);
  }
  if (tag == Tag::kChoices)
    return no_attributes(element, names, values, error) && key_state_start_choices(key, error);
  if (tag == Tag::kAliases)
    return no_attributes(element, names, values, error) && key_state_start_aliases(key, error);
  return raise(error, Y_MARKUP_ERROR_UNKNOWN_ELEMENT, _("Element <%s> not allowed inside <%s>"),
               element, "key");
}

// Elements directly inside <schema>.
bool start_schema_child(ParseState* state, const char* element, Tag tag, const char** names,
                        const char** values, YError** error) {
  SchemaState* schema = state->schema_state;
  if (tag == Tag::kKey) {
    const char *name = nullptr, *type = nullptr, *enum_type = nullptr, *flags_type = nullptr;
    if (!collect_attributes(element, names, values, error,
                            {{STRING, "name", &name},
                             {OPTIONAL, "type", &type},
                             {OPTIONAL, "enum", &enum_type},
                             {OPTIONAL, "flags", &flags_type}}))
      return false;
    return schema_state_add_key(state, schema, name, type, enum_type, flags_type, error);
  }
  if (tag == Tag::kChild) {
    const char *name = nullptr, *child = nullptr;
    if (!collect_attributes(element, names, values, error,
                            {{STRING, "name", &name}, {STRING, "schema", &child}}))
      return false;
    return schema_state_add_child(state, schema, name, child, error);
  }
  if (tag == Tag::kOverride) {
    const char *name = nullptr, *l10n = nullptr, *context = nullptr;
    if (!collect_attributes(
            element, names, values, error,
            {{STRING, "name", &name}, {OPTIONAL, "l10n", &l10n}, {OPTIONAL, "context", &context}}))
      return false;
    return schema_state_add_override(state, schema, name, l10n, context, error);
  }
  return raise(error, Y_MARKUP_ERROR_UNKNOWN_ELEMENT, _("Element <%s> not allowed inside <%s>"),
               element, "schema");
}

// Elements directly inside <schemalist>.
bool start_schemalist_child(ParseState* state, const char* element, Tag tag, const char** names,
                            const char** values, YError** error) {
  if (tag == Tag::kSchema) {
    const char *id = nullptr, *path = nullptr, *domain = nullptr, *extends = nullptr,
               *list_of = nullptr;
    if (!collect_attributes(element, names, values, error,
                            {{STRING, "id", &id},
                             {OPTIONAL, "path", &path},
                             {OPTIONAL, "gettext-domain", &domain},
                             {OPTIONAL, "extends", &extends},
                             {OPTIONAL, "list-of", &list_of}}))
      return false;
    return parse_state_start_schema(state, id, path, domain, extends, list_of, error);
  }
  if (tag == Tag::kEnum || tag == Tag::kFlags) {
    const char* id = nullptr;
    if (!collect_attributes(element, names, values, error, {{STRING, "id", &id}})) return false;
    return parse_state_start_enum(state, id, tag == Tag::kFlags, error);
  }
  return raise(error, Y_MARKUP_ERROR_UNKNOWN_ELEMENT, _("Element <%s> not allowed inside <%s>"),
               element, "schemalist");
}

bool start_element_in(ParseState* state, const char* element, Tag tag, const Tag* container,
                      const char** names, const char** values, YError** error) {
  if (!container) {
    if (tag != Tag::kSchemalist)
      return raise(error, Y_MARKUP_ERROR_UNKNOWN_ELEMENT,
                   _("Element <%s> not allowed at the top level"), element);
    const char* domain = nullptr;
    if (!collect_attributes(element, names, values, error, {{OPTIONAL, "gettext-domain", &domain}}))
      return false;
    state->schemalist_domain = opt(domain);
    return true;
  }
  const Tag outer = *container;
  if (outer == Tag::kSchemalist)
    return start_schemalist_child(state, element, tag, names, values, error);
  if (outer == Tag::kSchema && state->schema_state)
    return start_schema_child(state, element, tag, names, values, error);
  if (outer == Tag::kKey && state->key_state)
    return start_key_child(state, element, tag, names, values, error);
  if (outer == Tag::kChoices && tag == Tag::kChoice && state->key_state) {
    const char* value = nullptr;
    return collect_attributes(element, names, values, error, {{STRING, "value", &value}}) &&
           key_state_add_choice(state->key_state, value, error);
  }
  if (outer == Tag::kAliases && tag == Tag::kAlias && state->key_state) {
    const char *value = nullptr, *target = nullptr;
    return collect_attributes(element, names, values, error,
                              {{STRING, "value", &value}, {STRING, "target", &target}}) &&
           key_state_add_alias(state->key_state, value, target, error);
  }
  if ((outer == Tag::kEnum || outer == Tag::kFlags) && tag == Tag::kValue && state->enum_state) {
    const char *nick = nullptr, *value = nullptr;
    return collect_attributes(element, names, values, error,
                              {{STRING, "nick", &nick}, {STRING, "value", &value}}) &&
           enum_state_add_value(state->enum_state, nick, value, error);
  }
  return raise(error, Y_MARKUP_ERROR_UNKNOWN_ELEMENT, _("Element <%s> not allowed inside <%s>"),
               element, tag_name(outer));
}

// Every element that stays open has a known tag: the handlers refuse any
// other at its start tag, which ends the parse.
void start_element(YMarkupParseContext*, const char* element, const char** names,
                   const char** values, void* user_data, YError** error) {
  auto* state = static_cast<ParseState*>(user_data);
  const Tag tag = tag_of(element);
  const bool top_level = state->open_tags.empty();
  const Tag outer = top_level ? Tag::kOther : static_cast<Tag>(state->open_tags.back());
  state->open_tags.push_back(yuint8(tag));
  start_element_in(state, element, tag, top_level ? nullptr : &outer, names, values, error);
}

void end_element(YMarkupParseContext*, const char*, void* user_data, YError** error) {
  auto* state = static_cast<ParseState*>(user_data);
  y::StringPtr text = std::move(state->string);
  state->discard_text = false;
  KeyState* key = state->key_state;
  y_assert(!state->open_tags.empty());
  const Tag tag = static_cast<Tag>(state->open_tags.back());
  state->open_tags.pop_back();
  switch (tag) {
    case Tag::kSchemalist:
      state->schemalist_domain.reset();
      break;
    case Tag::kSchema:
      state->schema_state = nullptr;
      break;
    case Tag::kEnum:
    case Tag::kFlags:
      if (state->enum_state) enum_state_end(&state->enum_state, error);
      break;
    case Tag::kKey:
      state->key_state = nullptr;
      if (key && !key->default_value)
        raise(error, INVALID, "element <default> is required in <key>");
      else if (key)
        parse_state_finish_key(state);
      break;
    case Tag::kDefault:
      if (key && text) key_state_end_default(key, text.get(), error);
      break;
    case Tag::kOverride:
      state->key_state = nullptr;
      if (key && text && key_state_end_default(key, text.get(), error))
        parse_state_finish_key(state);
      break;
    case Tag::kChoices:
      if (key) key_state_end_choices(key, error);
      break;
    case Tag::kAliases:
      if (key) key_state_end_aliases(key, error);
      break;
    default:
      break;
  }
  parse_state_recycle_text(state, std::move(text));
}

void text(YMarkupParseContext* context, const char* text, ysize text_len, void* user_data,
          YError** error) {
  auto* state = static_cast<ParseState*>(user_data);
  if (state->string) {
    y_string_append_len(state->string.get(), text, yssize(text_len));
    return;
  }
  if (state->discard_text) return;
  for (ysize i = 0; i < text_len; i++) {
    // ASCII white space, tested in line: this runs over every byte between
    // the elements of every file.
    const char c = text[i];
    if (c != ' ' && (c < '\t' || c > '\r')) {
      const char* element = y_markup_parse_context_get_element(context);
      raise(error, INVALID, _("text may not appear inside <%s>"), element ? element : "");
      return;
    }
  }
}

const YMarkupParser kSchemaParser = {start_element, end_element, text, nullptr, nullptr};

}  // namespace

// Takes over a new value: sinks a floating reference, keeps a full one.
YVariant* own(YVariant* v) {
  if (v && y_variant_is_floating(v)) y_variant_ref_sink(v);
  return v;
}

namespace {

bool is_text_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// A decimal integer of at most 18 digits, without a leading zero, as the
// value of a basic integer type; nullptr when it does not fit the type.
YVariant* simple_integer(char kind, const char* p, const char* end) {
  const bool neg = *p == '-';
  p += neg;
  const ysize digits = ysize(end - p);
  if (digits == 0 || digits > 18 || (*p == '0' && digits > 1)) return nullptr;
  yuint64 mag = 0;
  for (; p < end; p++) {
    const unsigned d = unsigned(*p - '0');
    if (d > 9) return nullptr;
    mag = mag * 10 + d;
  }
  const auto fits = [&](yuint64 max, bool is_signed) {
    return neg ? (is_signed ? mag <= max + 1 : mag == 0) : mag <= max;
  };
  const yint64 v = neg ? -yint64(mag) : yint64(mag);
  switch (kind) {
    case 'y':
      return fits(0xff, false) ? y_variant_new_byte(yuint8(mag)) : nullptr;
    case 'n':
      return fits(0x7fff, true) ? y_variant_new_int16(yint16(v)) : nullptr;
    case 'q':
      return fits(0xffff, false) ? y_variant_new_uint16(yuint16(mag)) : nullptr;
    case 'i':
      return fits(0x7fffffff, true) ? y_variant_new_int32(yint32(v)) : nullptr;
    case 'u':
      return fits(0xffffffffu, false) ? y_variant_new_uint32(yuint32(mag)) : nullptr;
    case 'x':
      return y_variant_new_int64(v);
    case 't':
      return !neg || mag == 0 ? y_variant_new_uint64(mag) : nullptr;
    default:
      return nullptr;
  }
}

// A string literal in one kind of quotes holding only printable ASCII
// other than quotes and backslashes: its characters are the string.
YVariant* simple_string(const char* p, const char* end) {
  if (end - p < 2 || (*p != '\'' && *p != '"') || end[-1] != *p) return nullptr;
  for (const char* c = p + 1; c < end - 1; c++)
    if (*c < 0x20 || *c > 0x7e || *c == '\\' || *c == '\'' || *c == '"') return nullptr;
  const std::string s(p + 1, ysize(end - p - 2));
  return y_variant_new_string(s.c_str());
}

// Most defaults and bounds are a plain number, a boolean or a plain
// string: those are made here as the text parser would make them, which
// spares its set-up. Anything else is nullptr, for the text parser to read
// or to reject with its own message.
YVariant* parse_simple(const YVariantType* type, const char* p, const char* end) {
  if (y_variant_type_get_string_length(type) != 1) return nullptr;
  while (p < end && is_text_space(*p)) p++;
  while (end > p && is_text_space(end[-1])) end--;
  if (p == end) return nullptr;
  const char kind = y_variant_type_peek_string(type)[0];
  switch (kind) {
    case 'b':
      if (std::string_view(p, ysize(end - p)) == "true") return y_variant_new_boolean(TRUE);
      if (std::string_view(p, ysize(end - p)) == "false") return y_variant_new_boolean(FALSE);
      return nullptr;
    case 's':
      return simple_string(p, end);
    default:
      return simple_integer(kind, p, end);
  }
}

}  // namespace

YVariant* parse_text(const YVariantType* type, const char* text, const char* limit,
                     YError** error) {
  if (YVariant* v = parse_simple(type, text, limit)) return own(v);
  return own(y_variant_parse(type, text, limit, nullptr, error));
}

YVariant* parse_whole(const YVariantType* type, const char* text, YError** error) {
  return parse_text(type, text, text + std::strlen(text), error);
}

// Every string of the value (a string, or arrays and maybes of strings) is
// a value or choice of the table. Other kinds cannot carry choices.
bool is_valid_choices(YVariant* value, const YString* table) {
  switch (y_variant_classify(value)) {
    case Y_VARIANT_CLASS_MAYBE: {
      VariantPtr child(y_variant_get_maybe(value));
      return !child || is_valid_choices(child.get(), table);
    }
    case Y_VARIANT_CLASS_ARRAY: {
      if (std::strcmp(y_variant_get_type_string(value), "as") == 0) {
        // The usual case (flags keys, lists of choices): the strings read
        // in place, without a value per element.
        ysize n = 0;
        const char** strings = y_variant_get_strv(value, &n);
        bool valid = true;
        for (ysize i = 0; valid && i < n; i++)
          valid = strinfo_is_string_valid(table_words(table), table_length(table), strings[i]);
        y_free(strings);
        return valid;
      }
      const ysize n = y_variant_n_children(value);
      for (ysize i = 0; i < n; i++) {
        VariantPtr child(y_variant_get_child_value(value, i));
        if (!is_valid_choices(child.get(), table)) return false;
      }
      return true;
    }
    case Y_VARIANT_CLASS_STRING:
      return strinfo_is_string_valid(table_words(table), table_length(table),
                                     y_variant_get_string(value, nullptr));
    default:
      return false;
  }
}

Entry* find_entry(SchemaState* schema, std::string_view name) {
  return schema->keys.find(name);
}

// ---------------------------------------------------------------------------
// Entry tables

namespace {

// Up to this many entries a table is scanned; past it, it is indexed.
constexpr size_t kScanLimit = 16;

// FNV-1a: names are short, and a schema's names differ mostly at the end.
size_t name_hash(std::string_view name) {
  yuint32 hash = 2166136261u;
  for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
  return hash;
}

}  // namespace

// The slot holding `name`, or the free slot where it would go.
size_t EntryTable::slot_find(std::string_view name) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = name_hash(name) & mask;; i = (i + 1) & mask) {
    const yuint32 slot = slots_[i];
    if (slot == 0 || items_[slot - 1].first == name) return i;
  }
}

void EntryTable::index_rebuild(size_t slot_count) {
  slots_.assign(slot_count, 0);
  for (size_t i = 0; i < items_.size(); i++) slots_[slot_find(items_[i].first)] = yuint32(i + 1);
}

Entry* EntryTable::find(std::string_view name) {
  if (slots_.empty()) {
    for (value_type& item : items_)
      if (item.first == name) return &item.second;
    return nullptr;
  }
  const yuint32 slot = slots_[slot_find(name)];
  return slot ? &items_[slot - 1].second : nullptr;
}

Entry* EntryTable::add(std::string_view name, const Entry& entry) {
  if (items_.size() < kScanLimit) {
    // Kept in name order while scanned, so that the writer's sort has
    // nothing to do for a usual schema; the names are warm here.
    auto at = items_.end();
    while (at != items_.begin() && name < (at - 1)->first) --at;
    return &items_.emplace(at, name, entry)->second;
  }
  items_.emplace_back(name, entry);
  if (2 * items_.size() > slots_.size()) {
    index_rebuild(std::max(4 * kScanLimit, 2 * slots_.size()));
  } else {
    const size_t i = slot_find(name);
    y_assert(slots_[i] == 0);
    slots_[i] = yuint32(items_.size());
  }
  return &items_.back().second;
}

void EntryTable::sort_by_name() {
  if (slots_.empty()) return;  // already in order
  std::sort(items_.begin(), items_.end(),
            [](const value_type& a, const value_type& b) { return a.first < b.first; });
  index_rebuild(slots_.size());
}

void key_state_record(const KeyState* key, RecordBuffer* out) {
  std::string* type = &out->type;
  std::string* bytes = &out->bytes;
  type->clear();
  bytes->clear();
  y_assert(key->default_value);
  // The default, then at most a translation "(y(ys))", a table "(yau)" and
  // a range "(y(TT))".
  YVariant* value = key->default_value.get();
  const char* value_type = y_variant_get_type_string(value);
  type->append("(").append(value_type);
  TupleWriter record(bytes);
  append_value(&record, value);
  if (key->l10n) {
    const YString* raw = key->unparsed_default_value.get();
    const std::string_view text = strip_string(raw->str, raw->len);
    type->append("(y(ys))");
    record.begin_member({1, 0});
    record.append_byte('l');
    record.append_byte(key->l10n);
    if (key->l10n_context) {
      record.append(key->l10n_context->data(), key->l10n_context->size());
      record.append_byte('\x04');
    }
    record.append(text.data(), text.size());
    record.append_byte('\0');
  }
  if (key->has_strinfo()) {
    // The table's words are little-endian, as the values of an array of
    // u32 are in serialised form: the table goes in as it is.
    static_assert(std::endian::native == std::endian::little, "tables are stored as they are");
    type->append("(yau)");
    record.begin_member({4, 0});
    record.append_byte(key->is_flags ? 'f' : key->is_enum ? 'e' : 'c');
    record.pad_to(4);
    record.append(key->strinfo->str, key->strinfo->len);
  }
  if (key->minimum) {
    const std::string pair_type = std::string("(") + value_type + value_type + ")";
    const std::string range_type = "(y" + pair_type + ")";
    type->append(range_type);
    record.begin_member(layout_of(range_type.c_str()));
    TupleWriter range(bytes);
    range.begin_member({1, 1});
    range.append_byte('r');
    range.begin_member(layout_of(pair_type.c_str()));
    TupleWriter pair(bytes);
    append_value(&pair, key->minimum.get());
    append_value(&pair, key->maximum.get());
    pair.finish();
    range.finish();
  }
  record.finish();
  type->append(")");
}

YVariant* entry_record_value(const Entry& entry) {
  // The type is made of value types and the bytes were laid out here: both
  // are trusted as they stand.
  return own(y_variant_new_from_data(Y_VARIANT_TYPE(entry.record_type()), entry.boxed,
                                     entry.record_size, TRUE, nullptr, nullptr));
}

void entry_unpack(const Entry& entry, KeyState* key) {
  y_assert(!entry.is_child());
  key->type_string = entry.value_type();
  VariantPtr record(entry_record_value(entry));
  const ysize n = y_variant_n_children(record.get());
  // After the default, each member is a tuple led by its tag byte.
  for (ysize i = 1; i < n; i++) {
    VariantPtr member(y_variant_get_child_value(record.get(), i));
    VariantPtr tag(y_variant_get_child_value(member.get(), 0));
    VariantPtr content(y_variant_get_child_value(member.get(), 1));
    switch (y_variant_get_byte(tag.get())) {
      case 'f':
      case 'e':
      case 'c': {
        key->is_flags = y_variant_get_byte(tag.get()) == 'f';
        key->is_enum = y_variant_get_byte(tag.get()) == 'e';
        const auto* words = static_cast<const char*>(y_variant_get_data(content.get()));
        key->strinfo.reset(y_string_new_len(words, yssize(y_variant_get_size(content.get()))));
        break;
      }
      case 'r':
        key->minimum.reset(y_variant_get_child_value(content.get(), 0));
        key->maximum.reset(y_variant_get_child_value(content.get(), 1));
        break;
      default:
        break;
    }
  }
}

void parse_state_set_default(ParseState* state, Entry* entry, YVariant* value) {
  y_assert(!entry->is_child());
  VariantPtr old(entry_record_value(*entry));
  RecordBuffer* record = &state->record;
  record->type = entry->record_type();
  record->bytes.clear();
  // The members after the default are self-contained: their bytes go back
  // in as they are, each at its alignment, and the framing is laid out anew.
  TupleWriter writer(&record->bytes);
  append_value(&writer, value);
  const ysize n = y_variant_n_children(old.get());
  for (ysize i = 1; i < n; i++) {
    VariantPtr member(y_variant_get_child_value(old.get(), i));
    append_value(&writer, member.get());
  }
  writer.finish();
  entry_set_record(state, entry);
}

// Drops every definition that the current file made, and the state of any
// element left open by the failure.
void parse_state_drop_file(ParseState* state) {
  state->schemalist_domain.reset();
  state->schema_state = nullptr;
  state->key_state = nullptr;
  state->current_key = KeyState{};
  state->enum_state = nullptr;
  state->string.reset();
  state->discard_text = false;
  state->open_tags.clear();
  for (const auto& id : state->this_file_schemas) state->schema_table.erase(id);
  for (const auto& id : state->this_file_flagss) state->flags_table.erase(id);
  for (const auto& id : state->this_file_enums) state->enum_table.erase(id);
}

void parse_state_forget_file(ParseState* state) {
  state->this_file_schemas.clear();
  state->this_file_flagss.clear();
  state->this_file_enums.clear();
}

bool parse_state_parse_file(ParseState* state, const char* contents, ysize length, YError** error) {
  const auto flags = YMarkupParseFlags(Y_MARKUP_TREAT_CDATA_AS_TEXT |
                                       Y_MARKUP_PREFIX_ERROR_POSITION | Y_MARKUP_IGNORE_QUALIFIED);
  state->open_tags.clear();
  y::MarkupContextPtr context(y_markup_parse_context_new(&kSchemaParser, flags, state, nullptr));
  return y_markup_parse_context_parse(context.get(), contents, yssize(length), error) &&
         y_markup_parse_context_end_parse(context.get(), error);
}
