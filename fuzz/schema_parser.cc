// One schema file through the schema compiler's element handlers, then every
// compiled record of what it defined. The handlers must reject or accept any
// bytes without crashing or leaking, and every record must be well formed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "schema-parser.h"

namespace {

// A record laid out in place must be a value in normal form of its type
// when its bytes are read as untrusted, whose first member (or whole value,
// for a child entry) is the entry's type (or a string), and whose other
// members read back as the key's type and range.
void check_record(const Entry& entry) {
  VariantPtr read(own(y_variant_new_from_data(Y_VARIANT_TYPE(entry.record_type()), entry.boxed,
                                              entry.record_size, FALSE, nullptr, nullptr)));
  if (!read || !y_variant_is_normal_form(read.get())) __builtin_trap();
  if (entry.is_child()) {
    if (entry.child_schema() != y_variant_get_string(read.get(), nullptr)) __builtin_trap();
    return;
  }
  VariantPtr first(y_variant_get_child_value(read.get(), 0));
  if (entry.value_type() != y_variant_get_type_string(first.get())) __builtin_trap();
  KeyState key;
  entry_unpack(entry, &key);
  if (key.minimum &&
      std::strcmp(y_variant_get_type_string(key.minimum.get()), key.type_string.c_str()) != 0)
    __builtin_trap();
  VariantPtr trusted(entry_record_value(entry));
  if (!y_variant_equal(trusted.get(), read.get())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the name rules; the rest is the file.
  allow_any_name = (data[0] & 1) != 0;
  ParseState state;
  YError* error = nullptr;
  const char* text = reinterpret_cast<const char*>(data + 1);
  if (!parse_state_parse_file(&state, text, size - 1, &error)) {
    parse_state_drop_file(&state);
    y_error_free(error);
  }
  parse_state_forget_file(&state);
  // Every entry is found under its name, before the writer's sort and
  // after it, and the sort leaves the names in order.
  for (auto& [id, schema] : state.schema_table) {
    for (auto& [name, entry] : schema->keys) {
      check_record(entry);
      if (find_entry(schema.get(), name) != &entry) __builtin_trap();
    }
    schema->keys.sort_by_name();
    std::string_view previous;
    for (auto& [name, entry] : schema->keys) {
      if (find_entry(schema.get(), name) != &entry) __builtin_trap();
      if (&entry != &schema->keys.begin()->second && !(previous < name)) __builtin_trap();
      previous = name;
    }
  }
  return 0;
}
