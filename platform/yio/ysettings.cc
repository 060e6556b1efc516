// Settings objects: the keys of one schema at one path, read and written
// through a back end, with "changed::KEY" signals and delayed apply.
#define Y_LOG_DOMAIN "Yexa-YIO"

#include <cstddef>
#include <cstring>
#include <string_view>
#include <memory>
#include <vector>

#include "ysettings-private.h"

#include <yio/ycxx-io.hpp>

using y::VariantPtr;

using KeyPtr = y::SettingsSchemaKeyPtr;

namespace {

// What a read needs of one key, made on its first use: the schema's key
// record, its type, whether it judges stored values, the key's full path in
// the back end and the back end's cache for it.
struct KeySlot {
  // The lookup key of SlotTable: the table compares it with the name asked for once the hashes
  // agree.
  std::string name;
  // Owns the reference that keeps `type` valid, so it has to live as long as the slot does.
  KeyPtr key;
  std::string full_path;
  const YVariantType* type = nullptr;  // inside the key record
  // When false, settings_read returns what the back end delivers without passing it through
  // ysettings_key_accept_stored.
  bool judges = false;
  // Handed to the back end by address on each stored read. Slots sit in their own heap blocks, so
  // that address survives a growing table.
  ysettings::ReadCache cache;
};

// The slots by key name: open addressing in a power-of-two table, so that
// a read costs one short hash and, mostly, one probe.
class SlotTable {
 public:
  // Returns the slot for `name`, or null. The pointer stays good after later inserts, because
  // growing moves the owning pointers and not the slots, and nothing is ever removed from the
  // table.
  KeySlot* find(std::string_view name) {
    // With no entries mask() would wrap round to the largest size_t and the probe below would
    // index an empty vector.
    if (entries_.empty()) return nullptr;
    const uint64_t h = name_hash(name);
    // Probes linearly from the hash's home position up to the first free entry. The loop ends
    // because insert keeps at least half of the entries free. The full hashes are compared first,
    // so names are compared only when those agree.
    for (size_t i = h & mask(); entries_[i].slot; i = (i + 1) & mask())
      if (entries_[i].hash == h && entries_[i].slot->name == name) return entries_[i].slot.get();
    return nullptr;
  }
  // Adds a slot without looking for an existing one of the same name; settings_slot calls find
  // first, which keeps names unique.
  KeySlot* insert(KeySlot slot) {
    // Keeps the table at most half full. An empty table grows at once (2 > 0); one of 16 entries
    // takes its eighth slot (16 > 16 is false) and doubles before the ninth (18 > 16).
    if (2 * (count_ + 1) > entries_.size()) grow();
    auto owned = std::make_unique<KeySlot>(std::move(slot));
    // Taken before ownership moves into the table, since `owned` is null after that.
    KeySlot* result = owned.get();
    place(name_hash(result->name), std::move(owned));
    count_++;
    return result;
  }

 private:
  // An entry is free when `slot` is null. The hash is stored beside it so that grow can place
  // entries again without reading the names.
  struct Entry {
    uint64_t hash = 0;
    std::unique_ptr<KeySlot> slot;
  };
  // The final shift folds higher bits into the low ones, because mask() keeps only the low bits:
  // in a table of 16 entries, bits 29 to 32 then also help to choose the position.
  static uint64_t name_hash(std::string_view name) {
    uint64_t h = 0xcbf29ce484222325u;  // FNV-1a
    for (unsigned char c : name) h = (h ^ c) * 0x100000001b3u;
    return h ^ (h >> 29);
  }
  // Valid only while the size is a power of two: 16 entries give 15, so position 15 is followed by
  // (15 + 1) & 15 = 0.
  size_t mask() const { return entries_.size() - 1; }
  // Puts a slot in the first free entry from its home position. It relies on there being a free
  // one and leaves count_ alone, so that grow can use it for slots already counted.
  void place(uint64_t h, std::unique_ptr<KeySlot> slot) {
    size_t i = h & mask();
    while (entries_[i].slot) i = (i + 1) & mask();
    entries_[i] = {h, std::move(slot)};
  }
  // Starts at 16 entries and doubles from there, which keeps the size a power of two. Each slot
  // has to be placed anew, since a wider mask can change its home position.
  void grow() {
    std::vector<Entry> old = std::move(entries_);
    entries_ = std::vector<Entry>(old.empty() ? 16 : 2 * old.size());
    for (Entry& e : old)
      if (e.slot) place(e.hash, std::move(e.slot));
  }
  std::vector<Entry> entries_;
  size_t count_ = 0;
};

}  // namespace

// The C++ state of a settings object, created with new in y_settings_init and deleted in
// y_settings_finalize, so that its members are properly constructed and destroyed.
struct YSettingsPrivate {
  YSettingsSchema* schema = nullptr;    // held
  YSettingsBackend* backend = nullptr;  // held
  // Key names are appended to this directly, so it has to end in a slash: "/a/b/" and "k" give
  // "/a/b/k".
  std::string path;
  bool delayed = false;
  // Keyed by the bare name, unlike the Changes given to settings_store, which are keyed by full
  // path. A null value is still an entry: it hides the stored value until apply or revert.
  ysettings::Changes pending;  // key name -> value, null for a reset
  // The back end is given this member's address, so it must be removed there before this struct is
  // deleted.
  ysettings::Watcher watcher;
  // Keys read so far, by name: one lookup per read. Like the back ends, a
  // settings object is used from the thread of the default main context.
  SlotTable slots;
};

struct _YSettings {
  YObject parent_instance;
  YSettingsPrivate* priv;
};

struct _YSettingsClass {
  YObjectClass parent_class;
  // Slot for a class handler of the "changed" signal; y_settings_class_init passes its offset to
  // y_signal_new.
  void (*changed)(YSettings* settings, const ychar* key);
};

// Property ids start at 1; PROP_0 only takes up the zero.
enum {
  PROP_0,
  PROP_SCHEMA,
  PROP_SCHEMA_ID,
  PROP_PATH,
  PROP_BACKEND,
  PROP_DELAY_APPLY,
  PROP_HAS_UNAPPLIED
};

static yuint changed_signal;

Y_DEFINE_TYPE(YSettings, y_settings, Y_TYPE_OBJECT)

namespace {

// Accepts "/" and "/a/b/"; refuses "", "a/", "/a" and "/a//b/". The test for empty comes first
// because front() and back() need at least one character.
bool path_is_valid(const std::string& path) {
  return !path.empty() && path.front() == '/' && path.back() == '/' &&
         path.find("//") == std::string::npos;
}

// Called by the back end with full key paths; emits "changed" for each of
// this object's keys among them.
void settings_backend_changed(YSettings* settings, const std::vector<std::string>& keys) {
  YSettingsPrivate* priv = settings->priv;
  // A handler may drop the last outside reference; this one keeps the object and `priv` alive
  // until the loop is done.
  y_object_ref(settings);
  for (const std::string& full : keys) {
    // Skips keys outside this object's path, and a string no longer than the path, which would
    // leave an empty name.
    if (full.size() <= priv->path.size() || full.compare(0, priv->path.size(), priv->path) != 0)
      continue;
    std::string name = full.substr(priv->path.size());
    // With path "/a/b/", "/a/b/k" leaves "k", while "/a/b/c/k" leaves "c/k", which lies further
    // down and is not a key of this object.
    if (name.find('/') != std::string::npos ||
        !y_settings_schema_has_key(priv->schema, name.c_str()))
      continue;
    // The key name is also the signal's detail, which is what lets a handler connect to
    // "changed::KEY" for one key.
    y_signal_emit(settings, changed_signal, y_quark_from_string(name.c_str()), name.c_str());
  }
  y_object_unref(settings);
}

YSettingsSchemaKey* settings_key(YSettings* settings, const char* name) {
  // y_settings_schema_get_key reports a missing key itself.
  return y_settings_schema_get_key(settings->priv->schema, name);
}

// The type check of the read path. A plain settings object is recognised
// by its class alone, without the type registry's lock; anything else
// takes the full check.
bool settings_is_valid(YSettings* settings) {
  // The class pointer is read straight from the instance. Null is refused first; an object of a
  // derived class fails the quick comparison and is settled by Y_IS_SETTINGS.
  auto* instance = reinterpret_cast<YTypeInstance*>(settings);
  if (!instance || !instance->y_class) return false;
  return instance->y_class->y_type == Y_TYPE_SETTINGS || Y_IS_SETTINGS(settings);
}

// The slot of key `name`, made on first use; null (reported) when the
// schema has no such key.
KeySlot* settings_slot(YSettings* settings, const char* name) {
  YSettingsPrivate* priv = settings->priv;
  // From the second read of a key on, this is all that runs; the schema is not asked again.
  if (KeySlot* slot = priv->slots.find(name)) return slot;
  KeyPtr key(settings_key(settings, name));
  if (!key) return nullptr;
  // The key is left null here and moved in last, because the two calls below still need it. Moving
  // it passes on the same record, so `type` remains valid.
  KeySlot slot{name, nullptr, priv->path + name};
  slot.type = y_settings_schema_key_get_value_type(key.get());
  slot.judges = ysettings_key_judges_values(key.get());
  slot.key = std::move(key);
  return priv->slots.insert(std::move(slot));
}

// The stored value when it is of the key's type and in its range, else the
// default.
YVariant* settings_read(YSettings* settings, KeySlot& slot) {
  YSettingsPrivate* priv = settings->priv;
  YSettingsSchemaKey* key = slot.key.get();
  // Waiting changes come before stored values, so a program reads back what it has just set. An
  // entry with a null value is a waiting reset and yields the schema's default, even if the back
  // end still holds a value.
  if (priv->delayed) {
    const char* name = y_settings_schema_key_get_name(key);
    auto it = priv->pending.find(name);
    if (it != priv->pending.end())
      return it->second ? y_variant_ref(it->second.get())
                        : y_settings_schema_key_get_default_value(key);
  }
  // The slot supplies path, type and cache, so nothing is built per read. A null result, or a
  // stored value that the key does not accept, falls through to the default.
  if (YVariant* stored = priv->backend->read(slot.full_path, slot.type, &slot.cache)) {
    if (!slot.judges) return stored;
    if (YVariant* value = ysettings_key_accept_stored(key, stored)) return value;
  }
  return y_settings_schema_key_get_default_value(key);
}

// Hands changes to the store. A refusal is warned about for programs that
// never ask, and kept for those that do (y_settings_sync_checked).
bool settings_store(YSettingsBackend* backend, const ysettings::Changes& changes) {
  // The warning is issued before the error is passed on, while its message is still at hand. Only
  // the first refusal is kept: a later one does not replace an error already waiting in the back
  // end.
  y::Error err;
  if (backend->write(changes, err.out())) return true;
  y_warning("%s", err.message());
  if (!backend->refused) err.propagate(backend->refused.out());
  return false;
}

// Stores one change (value null: reset); in delayed mode it waits.
bool settings_change(YSettings* settings, const char* name, YVariant* value) {
  YSettingsPrivate* priv = settings->priv;
  // A delayed change does not reach the back end, so the signal is emitted here. For a direct
  // change nothing is emitted here; the signal comes through the watcher.
  if (priv->delayed) {
    // A second change to the same key replaces the first. The map takes its own reference, leaving
    // the caller's untouched.
    priv->pending[name].reset(value ? y_variant_ref(value) : nullptr);
    y_signal_emit(settings, changed_signal, y_quark_from_string(name), name);
    return true;
  }
  // The back end knows keys by full path, so the name is prefixed here, as y_settings_apply does
  // for a whole batch.
  ysettings::Changes changes;
  changes[priv->path + name].reset(value ? y_variant_ref(value) : nullptr);
  return settings_store(priv->backend, changes);
}

}  // namespace

static void y_settings_init(YSettings* self) {
  // Runs before the construct properties are set, as y_settings_set_property already writes to
  // this struct.
  self->priv = new YSettingsPrivate;
}

// Runs once the construct-only properties are in place, so it can fill in what was not given: the
// schema's own path and the default back end. A missing schema or a bad path is reported, but
// construction goes on.
static void y_settings_constructed(YObject* object) {
  YSettings* settings = Y_SETTINGS(object);
  YSettingsPrivate* priv = settings->priv;
  if (!priv->schema) {
    y_critical("A settings object needs a schema");
  } else {
    // A path given by the caller wins over the schema's. If neither exists the path stays empty
    // and fails the check below.
    if (priv->path.empty() && y_settings_schema_get_path(priv->schema))
      priv->path = y_settings_schema_get_path(priv->schema);
    if (!path_is_valid(priv->path))
      y_critical("Invalid path '%s' for settings of schema '%s'", priv->path.c_str(),
                 y_settings_schema_get_id(priv->schema));
  }
  // A reference is taken on the default back end too, so finalize can release it the same way as
  // one that was passed in.
  if (!priv->backend) priv->backend = y_settings_backend_ref(y_settings_backend_get_default());
  // The callback holds a plain pointer, not a reference, so watching does not keep the object
  // alive; finalize must therefore remove the watcher. It is set before the watcher is registered,
  // so the back end does not see it empty.
  priv->watcher.changed = [settings](const std::vector<std::string>& keys) {
    settings_backend_changed(settings, keys);
  };
  priv->backend->add_watcher(&priv->watcher);
  auto parent = static_cast<YObjectClass*>(y_settings_parent_class);
  if (parent->constructed) parent->constructed(object);
}

static void y_settings_finalize(YObject* object) {
  YSettingsPrivate* priv = Y_SETTINGS(object)->priv;
  // The watcher goes first: it lies inside `priv`, and removing it needs the back end, which may
  // disappear with the unref that follows.
  if (priv->backend) {
    priv->backend->remove_watcher(&priv->watcher);
    y_settings_backend_unref(priv->backend);
  }
  y_settings_schema_unref(priv->schema);
  delete priv;
  static_cast<YObjectClass*>(y_settings_parent_class)->finalize(object);
}

// Null values are skipped, which leaves the field for y_settings_constructed to fill. The
// properties are construct-only, so there is no earlier schema or back end to release here.
static void y_settings_set_property(YObject* object, yuint id, const YValue* value,
                                    YParamSpec* pspec) {
  YSettingsPrivate* priv = Y_SETTINGS(object)->priv;
  switch (id) {
    case PROP_SCHEMA:
      if (auto* schema = static_cast<YSettingsSchema*>(y_value_get_boxed(value)))
        priv->schema = y_settings_schema_ref(schema);
      break;
    case PROP_PATH:
      if (const char* path = y_value_get_string(value)) priv->path = path;
      break;
    case PROP_BACKEND:
      if (auto* backend = static_cast<YSettingsBackend*>(y_value_get_pointer(value)))
        priv->backend = y_settings_backend_ref(backend);
      break;
    default:
      Y_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void y_settings_get_property(YObject* object, yuint id, YValue* value, YParamSpec* pspec) {
  YSettingsPrivate* priv = Y_SETTINGS(object)->priv;
  switch (id) {
    case PROP_SCHEMA:
      y_value_set_boxed(value, priv->schema);
      break;
    case PROP_SCHEMA_ID:
      // Not stored separately but taken from the schema, which is why this property is read-only.
      y_value_set_string(value, priv->schema ? y_settings_schema_get_id(priv->schema) : nullptr);
      break;
    case PROP_PATH:
      y_value_set_string(value, priv->path.c_str());
      break;
    case PROP_BACKEND:
      y_value_set_pointer(value, priv->backend);
      break;
    case PROP_DELAY_APPLY:
      y_value_set_boolean(value, priv->delayed);
      break;
    case PROP_HAS_UNAPPLIED:
      y_value_set_boolean(value, !priv->pending.empty());
      break;
    default:
      Y_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void y_settings_class_init(YSettingsClass* klass) {
  auto* oclass = reinterpret_cast<YObjectClass*>(klass);
  oclass->constructed = y_settings_constructed;
  oclass->finalize = y_settings_finalize;
  oclass->set_property = y_settings_set_property;
  oclass->get_property = y_settings_get_property;
  // Construct-only, because the watcher, the path and the slots' cached full paths all rely on
  // these values staying the same for the object's life.
  const auto construct = YParamFlags(Y_PARAM_READWRITE | Y_PARAM_CONSTRUCT_ONLY);
  y_object_class_install_property(
      oclass, PROP_SCHEMA,
      y_param_spec_boxed("settings-schema", "Schema", "The schema of the keys",
                         Y_TYPE_SETTINGS_SCHEMA, construct));
  y_object_class_install_property(
      oclass, PROP_SCHEMA_ID,
      y_param_spec_string("schema-id", "Schema id", "The id of the schema", nullptr,
                          Y_PARAM_READABLE));
  y_object_class_install_property(
      oclass, PROP_PATH,
      y_param_spec_string("path", "Path", "Where the keys are stored", nullptr, construct));
  y_object_class_install_property(
      oclass, PROP_BACKEND,
      y_param_spec_pointer("backend", "Back end", "The store of the keys", construct));
  y_object_class_install_property(
      oclass, PROP_DELAY_APPLY,
      y_param_spec_boolean("delay-apply", "Delayed apply", "Whether changes wait for apply", FALSE,
                           Y_PARAM_READABLE));
  y_object_class_install_property(
      oclass, PROP_HAS_UNAPPLIED,
      y_param_spec_boolean("has-unapplied", "Has unapplied", "Whether changes are waiting", FALSE,
                           Y_PARAM_READABLE));
  // Y_SIGNAL_DETAILED permits the "changed::KEY" form, and Y_SIGNAL_RUN_LAST runs the class
  // handler after handlers connected in the ordinary way.
  changed_signal =
      y_signal_new("changed", Y_TYPE_SETTINGS, YSignalFlags(Y_SIGNAL_RUN_LAST | Y_SIGNAL_DETAILED),
                   offsetof(YSettingsClass, changed), nullptr, nullptr,
                   y_cclosure_marshal_VOID__STRING, Y_TYPE_NONE, 1, Y_TYPE_STRING);
}

// Construction

YSettings* y_settings_new_full(YSettingsSchema* schema, YSettingsBackend* backend,
                               const ychar* path) {
  y_return_val_if_fail(schema != nullptr, nullptr);
  // A relocatable schema has no path of its own, so the caller must give one.
  y_return_val_if_fail(path != nullptr || y_settings_schema_get_path(schema) != nullptr, nullptr);
  y_return_val_if_fail(path == nullptr || path_is_valid(path), nullptr);
  // A null back end or path may be passed on as it is: the property setter ignores it and
  // y_settings_constructed chooses the default.
  return static_cast<YSettings*>(y_object_new(Y_TYPE_SETTINGS, "settings-schema", schema, "backend",
                                              backend, "path", path, nullptr));
}

static YSettings* settings_new_by_id(const ychar* schema_id, const ychar* path) {
  YSettingsSchemaSource* source = y_settings_schema_source_get_default();
  YSettingsSchema* schema =
      source ? y_settings_schema_source_lookup(source, schema_id, TRUE) : nullptr;
  if (!schema) {
    y_critical("Settings schema '%s' is not installed", schema_id);
    return nullptr;
  }
  YSettings* settings = nullptr;
  // Tested here so that the message can name the schema, before the bare precondition in
  // y_settings_new_full would fail.
  if (!path && !y_settings_schema_get_path(schema))
    y_critical("Settings schema '%s' is relocatable; a path is needed", schema_id);
  else
    settings = y_settings_new_full(schema, nullptr, path);
  // The settings object holds its own reference by now, so the one from the lookup is released
  // whether or not an object was made.
  y_settings_schema_unref(schema);
  return settings;
}

YSettings* y_settings_new(const ychar* schema_id) {
  y_return_val_if_fail(schema_id != nullptr, nullptr);
  return settings_new_by_id(schema_id, nullptr);
}

YSettings* y_settings_new_with_path(const ychar* schema_id, const ychar* path) {
  y_return_val_if_fail(schema_id != nullptr, nullptr);
  y_return_val_if_fail(path != nullptr, nullptr);
  return settings_new_by_id(schema_id, path);
}

// Values

YVariant* y_settings_get_value(YSettings* settings, const ychar* key) {
  // Uses the quick check since this is the read path; the other entry points use Y_IS_SETTINGS.
  y_return_val_if_fail(settings_is_valid(settings), nullptr);
  y_return_val_if_fail(key != nullptr, nullptr);
  KeySlot* slot = settings_slot(settings, key);
  return slot ? settings_read(settings, *slot) : nullptr;
}

// Checks type, range and writability in that order before anything is changed. In delayed mode
// TRUE means that the change is waiting, not that it is stored.
yboolean y_settings_set_value(YSettings* settings, const ychar* key, YVariant* value) {
  // The value is taken over (when floating) whatever happens.
  VariantPtr owned = y::sink(value);
  y_return_val_if_fail(Y_IS_SETTINGS(settings), FALSE);
  y_return_val_if_fail(key != nullptr, FALSE);
  y_return_val_if_fail(value != nullptr, FALSE);
  KeyPtr k(settings_key(settings, key));
  if (!k) return FALSE;
  const YVariantType* type = y_settings_schema_key_get_value_type(k.get());
  // Must precede the range check, so that the latter is given a value of the key's own type.
  if (!y_variant_is_of_type(value, type)) {
    y_critical("Value of type '%s' given for key '%s' of type '%s'",
               y_variant_get_type_string(value), key, y_variant_type_peek_string(type));
    return FALSE;
  }
  if (!y_settings_schema_key_range_check(k.get(), value)) {
    y_critical("Value given for key '%s' is outside the range given in the schema", key);
    return FALSE;
  }
  // A key that is not writable gives FALSE without a message, unlike the wrong type or range
  // above.
  if (!y_settings_is_writable(settings, key)) return FALSE;
  return settings_change(settings, key, value);
}

void y_settings_reset(YSettings* settings, const ychar* key) {
  y_return_if_fail(Y_IS_SETTINGS(settings));
  y_return_if_fail(key != nullptr);
  // The key record serves only to make sure that the schema has this key; a reset needs nothing
  // else from it.
  KeyPtr k(settings_key(settings, key));
  if (!k || !y_settings_is_writable(settings, key)) return;
  settings_change(settings, key, nullptr);
}

// Asks the back end about the full path. The schema is not consulted, so an unknown name is not
// reported here.
yboolean y_settings_is_writable(YSettings* settings, const ychar* name) {
  y_return_val_if_fail(Y_IS_SETTINGS(settings), FALSE);
  y_return_val_if_fail(name != nullptr, FALSE);
  return settings->priv->backend->writable(settings->priv->path + name);
}

ychar** y_settings_list_keys(YSettings* settings) {
  y_return_val_if_fail(Y_IS_SETTINGS(settings), nullptr);
  return y_settings_schema_list_keys(settings->priv->schema);
}

ychar** y_settings_list_children(YSettings* settings) {
  y_return_val_if_fail(Y_IS_SETTINGS(settings), nullptr);
  return y_settings_schema_list_children(settings->priv->schema);
}

// Returns a new object at each call, with the same back end as its parent. Delayed mode and
// waiting changes are not passed on to it.
YSettings* y_settings_get_child(YSettings* settings, const ychar* name) {
  y_return_val_if_fail(Y_IS_SETTINGS(settings), nullptr);
  y_return_val_if_fail(name != nullptr, nullptr);
  YSettingsPrivate* priv = settings->priv;
  std::string child_id = ysettings_schema_child_id(priv->schema, name);
  if (child_id.empty()) {
    y_critical("Settings schema '%s' has no child '%s'", y_settings_schema_get_id(priv->schema),
               name);
    return nullptr;
  }
  // Searches the source that the parent's schema came from, which need not be the default one.
  YSettingsSchema* child = y_settings_schema_source_lookup(
      ysettings_schema_get_source(priv->schema), child_id.c_str(), TRUE);
  if (!child) {
    y_critical("Child schema '%s' of '%s' is not installed", child_id.c_str(),
               y_settings_schema_get_id(priv->schema));
    return nullptr;
  }
  // The parent's path ends in a slash, so "/a/b/" and "c" give "/a/b/c/", again a valid path.
  // Being given explicitly, it takes precedence over any path in the child's schema.
  std::string path = priv->path + name + "/";
  YSettings* result = y_settings_new_full(child, priv->backend, path.c_str());
  y_settings_schema_unref(child);
  return result;
}

// Delayed apply

void y_settings_delay(YSettings* settings) {
  y_return_if_fail(Y_IS_SETTINGS(settings));
  // Apply and revert leave this flag set, so changes made after either of them wait again.
  settings->priv->delayed = true;
}

void y_settings_apply(YSettings* settings) {
  y_return_if_fail(Y_IS_SETTINGS(settings));
  YSettingsPrivate* priv = settings->priv;
  if (priv->pending.empty()) return;
  // All waiting changes go to the back end in a single write, with names turned into full paths
  // and a null value still meaning reset.
  ysettings::Changes changes;
  for (auto& [name, value] : priv->pending)
    changes[priv->path + name].reset(value ? y_variant_ref(value.get()) : nullptr);
  // Cleared before the store, so that a read made by a "changed" handler during the write goes to
  // the back end and not to the old entries. `changes` has its own references to the values.
  priv->pending.clear();
  settings_store(priv->backend, changes);
}

void y_settings_revert(YSettings* settings) {
  y_return_if_fail(Y_IS_SETTINGS(settings));
  YSettingsPrivate* priv = settings->priv;
  // The names are copied and the map emptied before any signal goes out: handlers then read the
  // stored values again, and may queue new changes without disturbing the loop.
  std::vector<std::string> names;
  for (auto& entry : priv->pending) names.push_back(entry.first);
  priv->pending.clear();
  for (auto& name : names)
    y_signal_emit(settings, changed_signal, y_quark_from_string(name.c_str()), name.c_str());
}

yboolean y_settings_get_has_unapplied(YSettings* settings) {
  y_return_val_if_fail(Y_IS_SETTINGS(settings), FALSE);
  return !settings->priv->pending.empty();
}

void y_settings_sync(void) {
  // Every write is complete (synced and renamed into place) when the call
  // that made it returns; the default back end has nothing left to do.
  y_settings_backend_get_default()->sync();
}

// Looks only at the default back end, and reports the refusal that settings_store kept there from
// an earlier write.
yboolean y_settings_sync_checked(YError** error) {
  YSettingsBackend* backend = y_settings_backend_get_default();
  backend->sync();
  if (!backend->refused) return TRUE;
  backend->refused.propagate(error);
  return FALSE;
}
