// Hostile bytes as a hash-table database: open, run the whole-tree check,
// walk every item of every reachable table (whether or not the check
// passed: lookups must stay inside the data either way), read every value
// and list, and look up every key found.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <yvdb-reader.h>

namespace {

void walk(const yvdb::Table& table, int depth) {
  for (uint32_t i = 0; i < table.n_items(); i++) {
    std::string key;
    table.item_key(i, &key);
    table.item_type(i);
    if (YVariant* value = table.item_value(i)) {
      // The normal form reads every byte of the value.
      YVariant* normal = y_variant_get_normal_form(value);
      y_variant_get_size(normal);
      y_variant_unref(normal);
      y_variant_unref(value);
    }
    std::vector<uint32_t> children;
    table.item_children(i, &children);
    // A hostile block may contain itself: bound the depth.
    yvdb::Table nested;
    if (depth < 3 && table.item_table(i, &nested)) walk(nested, depth + 1);
  }
  for (const std::string& name : table.names()) {
    table.lookup(name);
    yvdb::Table::ValueBytes bytes;
    table.find_value(name, "(uuay)", &bytes);
    table.find_value(name, "s", &bytes);
    std::vector<std::string> names;
    table.list(name, &names);
    y_variant_unref(table.get_value(name));
  }
}

void ignore_log(const ychar*, YLogLevelFlags, const ychar*, ypointer) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (y_log_set_default_handler(ignore_log, nullptr), true);
  (void)quiet;
  yvdb::Table table;
  YError* error = nullptr;
  if (yvdb::Table::open_static(data, size, "fuzz", &table, &error)) {
    table.check();
    walk(table, 0);
  }
  y_error_free(error);
  return 0;
}
