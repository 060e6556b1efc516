// A settings writer for the concurrency test: sets the keys k0 .. kN-1 of
// a relocatable schema at one path to 0 .. N-1, one write each.
//   settings-writer SCHEMA PATH N
#include <cstdio>
#include <cstdlib>
#include <string>

#include <yio/ycxx-io.hpp>
#include <yio/yio.h>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  y::SettingsSchemaPtr schema(
      y_settings_schema_source_lookup(y_settings_schema_source_get_default(), argv[1], TRUE));
  if (!schema) return 3;
  y::SettingsPtr settings(y_settings_new_full(schema.get(), nullptr, argv[2]));
  const int n = std::atoi(argv[3]);
  int failures = 0;
  for (int i = 0; i < n; i++) {
    std::string key = "k" + std::to_string(i);
    if (!y_settings_set_value(settings.get(), key.c_str(), y_variant_new_int32(i))) failures++;
  }
  y_settings_sync();
  return failures ? 1 : 0;
}
