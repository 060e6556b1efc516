// One schema file through the schema compiler's element handlers, then every
// compiled record of what it defined. The handlers must reject or accept any
// bytes without crashing or leaking, and every record must be well formed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "schema-parser.h"

namespace {

// A record laid out in place must be a value in normal form of its type,
// read back from its bytes unchecked, whose first member (or whole value,
// for a child entry) is the entry's default (or child schema id).
void check_record(KeyState* key) {
  std::string type, bytes;
  key_state_record(key, &type, &bytes);
  VariantPtr read(own(y_variant_new_from_data(Y_VARIANT_TYPE(type.c_str()), bytes.data(),
                                              bytes.size(), FALSE, nullptr, nullptr)));
  if (!read || !y_variant_is_normal_form(read.get())) __builtin_trap();
  if (key->child_schema) {
    if (*key->child_schema != y_variant_get_string(read.get(), nullptr)) __builtin_trap();
  } else {
    VariantPtr first(y_variant_get_child_value(read.get(), 0));
    if (!y_variant_equal(first.get(), key->default_value.get())) __builtin_trap();
  }
  if (!y_variant_equal(key_state_serialise(key), read.get())) __builtin_trap();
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
  for (auto& [id, schema] : state.schema_table)
    for (auto& [name, key] : schema->keys) check_record(key.get());
  return 0;
}
