// One schema file through the schema compiler's element handlers, then every
// compiled record of what it defined. The handlers must reject or accept any
// bytes without crashing or leaking.
#include <cstddef>
#include <cstdint>

#include "schema-parser.h"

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
    for (auto& [name, key] : schema->keys) key_state_serialise(key.get());
  return 0;
}
