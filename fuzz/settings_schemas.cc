// Settings databases from untrusted bytes: every schema, key, default,
// range and child of whatever the bytes hold, read through the settings
// facility's public interface.
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <yexa/ycxx.hpp>
#include <yio/yio.h>

namespace {

// The directory of the database being read: a plain array, so that it is
// still there when the exit handler removes it.
char fuzz_path[] = "/tmp/fuzz-settings-XXXXXX";

std::string fuzz_dir() {
  static bool made = [] {
    if (!mkdtemp(fuzz_path)) abort();
    atexit([] {
      std::string file = std::string(fuzz_path) + "/yschemas.compiled";
      unlink(file.c_str());
      rmdir(fuzz_path);
    });
    return true;
  }();
  (void)made;
  return fuzz_path;
}

}  // namespace

namespace {

void read_schema(YSettingsSchemaSource* source, const char* id) {
  YSettingsSchema* schema = y_settings_schema_source_lookup(source, id, TRUE);
  if (!schema) return;
  y_settings_schema_get_path(schema);
  y::StrvPtr keys(y_settings_schema_list_keys(schema));
  for (char** k = keys.get(); *k; k++) {
    if (!y_settings_schema_has_key(schema, *k)) continue;
    YSettingsSchemaKey* key = y_settings_schema_get_key(schema, *k);
    y::VariantPtr def(y_settings_schema_key_get_default_value(key));
    y::VariantPtr range(y_settings_schema_key_get_range(key));
    y::CharPtr printed(y_variant_print(range.get(), TRUE));
    y_settings_schema_key_range_check(key, def.get());
    y_settings_schema_key_unref(key);
  }
  y::StrvPtr children(y_settings_schema_list_children(schema));
  y_settings_schema_unref(schema);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    y_log_set_default_handler([](const ychar*, YLogLevelFlags, const ychar*, ypointer) {}, nullptr);
    return true;
  }();
  (void)quiet;
  const std::string file = fuzz_dir() + "/yschemas.compiled";
  if (!y_file_set_contents_full(file.c_str(), reinterpret_cast<const char*>(data), yssize(size),
                                Y_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr))
    return 0;
  YSettingsSchemaSource* source =
      y_settings_schema_source_new_from_directory(fuzz_dir().c_str(), nullptr, FALSE, nullptr);
  if (!source) return 0;
  ychar **fixed = nullptr, **reloc = nullptr;
  y_settings_schema_source_list_schemas(source, TRUE, &fixed, &reloc);
  y::StrvPtr f(fixed), r(reloc);
  for (char** id = fixed; *id; id++) read_schema(source, *id);
  for (char** id = reloc; *id; id++) read_schema(source, *id);
  y_settings_schema_source_unref(source);
  return 0;
}
