// The inside of the settings facility: schema records shared by the schema
// reader and the settings objects, and the back-end interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <yexa/ycxx.hpp>
#include <yio/ysettings.h>

#include "yrefcount-private.h"
#include "yvdb-reader.h"

namespace ysettings {

// Full key path (settings path + key name) to a new value; a null value
// resets the key.
using Changes = std::map<std::string, y::VariantPtr>;

// What a reader keeps of one key between reads, so that a back end can
// find the stored value again without looking the key up and checking its
// type every time. Filled and judged by the back end alone; a new one
// (all zero) knows nothing.
struct ReadCache {
  const void* cell = nullptr;  // the back end's record of the key; null: absent
  uint64_t stamp = 0;          // the state of the store `cell` was found in
  uint64_t checked = 0;        // the version of the value that passed the type check
};

// Something that wants to hear about changed keys (a settings object).
// `keys` are full key paths.
struct Watcher {
  std::function<void(const std::vector<std::string>& keys)> changed;
};

}  // namespace ysettings

// A store of key values. Keys are full paths ("/org/app/key"). Used from
// the thread that runs the default main context.
struct _YSettingsBackend {
  _YSettingsBackend() = default;
  _YSettingsBackend(const _YSettingsBackend&) = delete;
  _YSettingsBackend& operator=(const _YSettingsBackend&) = delete;
  virtual ~_YSettingsBackend() = default;

  // The stored value as its text notation is read with `type`; null when
  // there is none or it is not of that type. `cache` belongs to the caller,
  // one per key and type, kept from one read of the key to the next.
  virtual YVariant* read(const std::string& key, const YVariantType* type,
                         ysettings::ReadCache* cache) = 0;
  // Stores all changes at once; false with an error record when nothing
  // could be stored. Watchers hear of every key in `changes`, and of keys
  // that other writers changed meanwhile.
  virtual bool write(const ysettings::Changes& changes, YError** error) = 0;
  virtual bool writable(const std::string& key) = 0;
  // Every write reaches the store before write() returns.
  virtual void sync() {}

  // The first write refused since y_settings_sync_checked last looked.
  y::Error refused;

  void add_watcher(ysettings::Watcher* w) { watchers_.push_back(w); }
  void remove_watcher(ysettings::Watcher* w);
  void notify(const std::vector<std::string>& keys);

  y::RefCount ref_count;

 private:
  std::vector<ysettings::Watcher*> watchers_;
  unsigned generation_ = 0;
};

namespace ysettings {

// The kind of a key's string-info table.
enum class Strinfo : char { none = 0, enumeration = 'e', flags = 'f', choices = 'c' };

}  // namespace ysettings

// The schema-side helpers the settings objects need.
YSettingsSchemaSource* ysettings_schema_get_source(YSettingsSchema* schema);
// The child schema id of entry "name/", or empty when there is none.
std::string ysettings_schema_child_id(YSettingsSchema* schema, const char* name);
// A stored alias of an enum or choice key turned into its target; other
// values come back as they are (new reference).
YVariant* ysettings_key_resolve_alias(YSettingsSchemaKey* key, YVariant* value);
// A value that a back end read for the key (so already of its type), taken
// over: the value to hand out (aliases resolved), or null when the key's
// range or choices refuse it.
YVariant* ysettings_key_accept_stored(YSettingsSchemaKey* key, YVariant* stored);
// Whether the key refuses or turns some values of its type (a range, or
// choices and aliases): only then must a stored value pass
// ysettings_key_accept_stored.
bool ysettings_key_judges_values(YSettingsSchemaKey* key);
