// Resource bundles: lookups in a bundle, the registered set, and bundles
// embedded in programs by generated code.
#define Y_LOG_DOMAIN "Yexa-YIO"
#include <yio/yio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <yexa/ycxx.hpp>

#include "yrefcount-private.h"
#include "yvdb-reader.h"

struct _YResource {
  y::RefCount ref_count;
  yvdb::Table table;
  // Opening refuses a cut bundle at once; the check of every pointer of
  // the whole bundle runs on first use, so that opening stays independent
  // of the bundle's size. A bundle that fails it answers nothing.
  enum : int { kUnchecked, kSound, kDamaged };
  std::atomic<int> state{kUnchecked};
  // Made with the check and unchanged once the state says sound: what makes
  // lookups read fewer records (see yvdb::Table::Index).
  yvdb::Table::Index index;
  std::mutex check_lock;
};

namespace {

// An entry as the bundle stores it, read in place after its framing has
// been checked.
struct Entry {
  yuint32 size = 0;
  yuint32 flags = 0;
  const yuint8* data = nullptr;  // inside the bundle's bytes
  ysize data_size = 0;
};

// The stored value's type and the offset of its data member: "(uuay)" in
// normal form is the two u32 members, then the bytes up to the end (the
// last member records no framing offset).
constexpr std::string_view kEntryType = "(uuay)";
constexpr ysize kEntryDataOffset = 8;

// `refused`: the whole bundle failed its check; the registered set skips
// such a bundle, a lookup in it alone reports it damaged.
enum class Found { entry, missing, damaged, refused };

// Asked for by every miss that wants its error: interned once, not under
// the quark table's lock on each call, and reached without a call through
// the exported name.
YQuark resource_error_quark() {
  static const YQuark quark = y_quark_from_static_string("y-resource-error-quark");
  return quark;
}

bool is_absolute(const char* path) {
  return path[0] == '/';
}

ychar** strv_from(const std::vector<std::string>& names) {
  auto** out = y_new(ychar*, names.size() + 1);
  for (size_t i = 0; i < names.size(); ++i) out[i] = y_strdup(names[i].c_str());
  out[names.size()] = nullptr;
  return out;
}

// Only a caller that asked for the error pays for it, and a miss is the
// common error: its text (never translated) is put together on the stack
// without the formatter, and the record made from it with one copy.
void set_not_found(YError** error, const char* path, ysize length) {
  if (!error) return;
  static constexpr char kFront[] = "The resource at '", kBack[] = "' does not exist";
  constexpr size_t kFrontSize = sizeof kFront - 1;
  char buffer[256];
  if (kFrontSize + length + sizeof kBack > sizeof buffer) {
    y_set_error(error, resource_error_quark(), Y_RESOURCE_ERROR_NOT_FOUND,
                "The resource at '%s' does not exist", path);
    return;
  }
  std::memcpy(buffer, kFront, kFrontSize);
  std::memcpy(buffer + kFrontSize, path, length);
  std::memcpy(buffer + kFrontSize + length, kBack, sizeof kBack);
  YError* e = y_error_new_literal(resource_error_quark(), Y_RESOURCE_ERROR_NOT_FOUND, buffer);
  if (Y_LIKELY(!*error))
    *error = e;
  else
    y_propagate_error(error, e);  // keeps the earlier one, with the usual warning
}

void set_not_found(YError** error, const char* path) {
  if (error) set_not_found(error, path, std::strlen(path));
}

void set_damaged(YError** error, const char* path) {
  y_set_error(error, Y_RESOURCE_ERROR, Y_RESOURCE_ERROR_INTERNAL, "The resource at '%s' is damaged",
              path);
}

yuint32 entry_u32(const yvdb::Table& table, const yuint8* at) {
  yuint32 v;
  std::memcpy(&v, at, 4);
  return table.byteswapped() ? __builtin_bswap32(v) : v;
}

// The first use checks the bundle, under the lock so that one thread makes
// the index; later ones read the state alone (std::call_once costs a
// thread-local setup on every call).
int resource_check(YResource* resource) {
  std::lock_guard<std::mutex> guard(resource->check_lock);
  int state = resource->state.load(std::memory_order_relaxed);
  if (state != YResource::kUnchecked) return state;
  state = YResource::kDamaged;
  if (resource->table.check()) {
    resource->index = resource->table.make_index();
    state = YResource::kSound;
  }
  resource->state.store(state, std::memory_order_release);
  return state;
}

bool resource_is_sound(YResource* resource) {
  int state = resource->state.load(std::memory_order_acquire);
  if (state == YResource::kUnchecked) state = resource_check(resource);
  return state == YResource::kSound;
}

// Finds the file entry at path. A directory, a missing path and a relative
// path are all missing; an entry whose record does not hold together is
// damaged.
Found entry_find(YResource* resource, const char* path, ysize length, Entry* entry) {
  if (length == 0 || path[0] != '/' || path[length - 1] == '/') return Found::missing;
  if (!resource_is_sound(resource)) return Found::refused;
  const yvdb::Table& table = resource->table;
  yvdb::Table::ValueBytes value;
  switch (table.find_value(std::string_view(path, length), kEntryType, &value, &resource->index)) {
    case yvdb::Table::Find::none:
      return Found::missing;
    case yvdb::Table::Find::broken:
      return Found::damaged;
    case yvdb::Table::Find::found:
      break;
  }
  if (value.size < kEntryDataOffset) return Found::damaged;
  entry->size = entry_u32(table, value.data);
  entry->flags = entry_u32(table, value.data + 4);
  entry->data = value.data + kEntryDataOffset;
  entry->data_size = value.size - kEntryDataOffset;
  return Found::entry;
}

bool entry_lookup(YResource* resource, const char* path, Entry* entry, YError** error) {
  const ysize length = std::strlen(path);
  switch (entry_find(resource, path, length, entry)) {
    case Found::entry:
      return true;
    case Found::missing:
      set_not_found(error, path, length);
      return false;
    case Found::damaged:
    case Found::refused:
      set_damaged(error, path);
      return false;
  }
  return false;
}

void bytes_unref_notify(ypointer bytes) {
  y_bytes_unref(static_cast<YBytes*>(bytes));
}

// The bytes of an uncompressed entry, in place: its stored size, followed
// in the bundle by the zero byte that ends the data.
YBytes* entry_plain_data(YResource* resource, const Entry& entry, const char* path,
                         YError** error) {
  if (entry.data_size != static_cast<ysize>(entry.size) + 1 || entry.data[entry.size] != 0) {
    set_damaged(error, path);
    return nullptr;
  }
  YBytes* whole = y_bytes_ref(resource->table.bytes());
  return y_bytes_new_with_free_func(entry.data, entry.size, bytes_unref_notify, whole);
}

YBytes* entry_inflated_data(const Entry& entry, const char* path, YError** error) {
  y::Error inflate_error;
  YBytes* bytes = y_zlib_decompress(entry.data, entry.data_size, entry.size, inflate_error.out());
  if (!bytes) {
    y_set_error(error, Y_RESOURCE_ERROR, Y_RESOURCE_ERROR_INTERNAL,
                "The resource at '%s' failed to decompress: %s", path, inflate_error.message());
  }
  return bytes;
}

YBytes* entry_data(YResource* resource, const Entry& entry, const char* path, YError** error) {
  if (entry.flags & Y_RESOURCE_FLAGS_COMPRESSED) return entry_inflated_data(entry, path, error);
  return entry_plain_data(resource, entry, path, error);
}

// The registered bundles. Never destroyed: generated destructors may run
// after this library's static objects are gone.
struct Registry {
  std::mutex lock;
  std::vector<YResource*> resources;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// Takes a copy of the registered set so that lookups run without the lock.
std::vector<YResource*> registered_snapshot() {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  std::vector<YResource*> copy = r.resources;
  for (YResource* res : copy) y_resource_ref(res);
  return copy;
}

void release_snapshot(std::vector<YResource*>& list) {
  for (YResource* res : list) y_resource_unref(res);
  list.clear();
}

bool is_registered_locked(Registry& r, YResource* resource) {
  for (YResource* res : r.resources)
    if (res == resource) return true;
  return false;
}

std::mutex& static_lock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

}  // namespace

extern "C" {

YQuark y_resource_error_quark(void) {
  return resource_error_quark();
}

YResource* y_resource_new_from_data(YBytes* data, YError** error) {
  y_return_val_if_fail(data != nullptr, nullptr);
  yvdb::Table table;
  y::Error open_error;
  if (!yvdb::Table::open_bytes(data, "resource", &table, open_error.out())) {
    y_set_error(error, Y_RESOURCE_ERROR, Y_RESOURCE_ERROR_INTERNAL,
                "The data is not a resource bundle (%s)", open_error.message());
    return nullptr;
  }
  auto* resource = new YResource;
  resource->table = std::move(table);
  return resource;
}

// Maps the file: opening costs the checks of the table, not a copy.
YResource* y_resource_load(const ychar* filename, YError** error) {
  y_return_val_if_fail(filename != nullptr, nullptr);
  yvdb::Table table;
  y::Error open_error;
  if (!yvdb::Table::open_file(filename, &table, open_error.out())) {
    if (open_error.matches(Y_FILE_ERROR, Y_FILE_ERROR_INVAL))
      y_set_error(error, Y_RESOURCE_ERROR, Y_RESOURCE_ERROR_INTERNAL,
                  "The data is not a resource bundle (%s)", open_error.message());
    else
      open_error.propagate(error);
    return nullptr;
  }
  auto* resource = new YResource;
  resource->table = std::move(table);
  return resource;
}

YResource* y_resource_ref(YResource* resource) {
  y_return_val_if_fail(resource != nullptr, nullptr);
  resource->ref_count.ref();
  return resource;
}

void y_resource_unref(YResource* resource) {
  if (!resource) return;
  if (!resource->ref_count.unref()) return;
  delete resource;
}

ychar** y_resource_enumerate_children(YResource* resource, const ychar* path,
                                      YResourceLookupFlags lookup_flags, YError** error) {
  y_return_val_if_fail(resource != nullptr, nullptr);
  y_return_val_if_fail(path != nullptr, nullptr);
  (void)lookup_flags;
  if (!resource_is_sound(resource)) {
    set_damaged(error, path);
    return nullptr;
  }
  std::vector<std::string> names;
  if (is_absolute(path)) {
    std::string dir(path);
    if (dir.back() != '/') dir += '/';
    if (!resource->table.list(dir, &names)) names.clear();
  }
  // A sound bundle lists each child once, in order. Repeats in a damaged one
  // are dropped, so that walking the tree visits each entry once.
  // A name that is empty, or holds a zero byte (and so reads as a shorter
  // C string), would make a directory its own child.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& n) {
                               return n.empty() || n.find('\0') != std::string::npos;
                             }),
              names.end());
  if (names.empty()) {
    set_not_found(error, path);
    return nullptr;
  }
  return strv_from(names);
}

yboolean y_resource_get_info(YResource* resource, const ychar* path,
                             YResourceLookupFlags lookup_flags, ysize* size, yuint32* flags,
                             YError** error) {
  y_return_val_if_fail(resource != nullptr, FALSE);
  y_return_val_if_fail(path != nullptr, FALSE);
  (void)lookup_flags;
  Entry entry;
  if (!entry_lookup(resource, path, &entry, error)) return FALSE;
  if (size) *size = entry.size;
  if (flags) *flags = entry.flags;
  return TRUE;
}

YBytes* y_resource_lookup_data(YResource* resource, const ychar* path,
                               YResourceLookupFlags lookup_flags, YError** error) {
  y_return_val_if_fail(resource != nullptr, nullptr);
  y_return_val_if_fail(path != nullptr, nullptr);
  (void)lookup_flags;
  Entry entry;
  if (!entry_lookup(resource, path, &entry, error)) return nullptr;
  return entry_data(resource, entry, path, error);
}

void y_resources_register(YResource* resource) {
  y_return_if_fail(resource != nullptr);
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.resources.push_back(y_resource_ref(resource));
}

void y_resources_unregister(YResource* resource) {
  y_return_if_fail(resource != nullptr);
  Registry& r = registry();
  YResource* found = nullptr;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    for (auto it = r.resources.begin(); it != r.resources.end(); ++it) {
      if (*it == resource) {
        found = *it;
        r.resources.erase(it);
        break;
      }
    }
  }
  if (!found) {
    y_warning("Tried to remove a resource that was not registered");
    return;
  }
  y_resource_unref(found);
}

// The first registered bundle that has the path wins; a damaged entry in
// an earlier one ends the search with its error. Misses make no error
// record.
YBytes* y_resources_lookup_data(const ychar* path, YResourceLookupFlags lookup_flags,
                                YError** error) {
  y_return_val_if_fail(path != nullptr, nullptr);
  (void)lookup_flags;
  std::vector<YResource*> list = registered_snapshot();
  const ysize length = std::strlen(path);
  YBytes* result = nullptr;
  Found found = Found::missing;
  for (YResource* res : list) {
    Entry entry;
    found = entry_find(res, path, length, &entry);
    if (found == Found::refused) found = Found::missing;
    if (found == Found::entry) result = entry_data(res, entry, path, error);
    if (found != Found::missing) break;
  }
  release_snapshot(list);
  if (found == Found::missing) set_not_found(error, path, length);
  if (found == Found::damaged) set_damaged(error, path);
  return result;
}

yboolean y_resources_get_info(const ychar* path, YResourceLookupFlags lookup_flags, ysize* size,
                              yuint32* flags, YError** error) {
  y_return_val_if_fail(path != nullptr, FALSE);
  std::vector<YResource*> list = registered_snapshot();
  const ysize length = std::strlen(path);
  bool found = false;
  (void)lookup_flags;
  for (YResource* res : list) {
    Entry entry;
    if (entry_find(res, path, length, &entry) == Found::entry) {
      if (size) *size = entry.size;
      if (flags) *flags = entry.flags;
      found = true;
      break;
    }
  }
  release_snapshot(list);
  if (!found) set_not_found(error, path, length);
  return found ? TRUE : FALSE;
}

ychar** y_resources_enumerate_children(const ychar* path, YResourceLookupFlags lookup_flags,
                                       YError** error) {
  y_return_val_if_fail(path != nullptr, nullptr);
  std::vector<YResource*> list = registered_snapshot();
  std::vector<std::string> names;
  for (YResource* res : list) {
    y::StrvPtr children(y_resource_enumerate_children(res, path, lookup_flags, nullptr));
    if (!children) continue;
    for (char** c = children.get(); *c; ++c) {
      bool seen = false;
      for (const auto& n : names) seen = seen || n == *c;
      if (!seen) names.emplace_back(*c);
    }
  }
  release_snapshot(list);
  if (names.empty()) {
    set_not_found(error, path);
    return nullptr;
  }
  return strv_from(names);
}

YResource* y_static_resource_get_resource(YStaticResource* static_resource) {
  y_return_val_if_fail(static_resource != nullptr, nullptr);
  std::lock_guard<std::mutex> guard(static_lock());
  if (!static_resource->resource) {
    y::BytesPtr bytes(y_bytes_new_static(static_resource->data, static_resource->data_len));
    y::Error e;
    static_resource->resource = y_resource_new_from_data(bytes.get(), e.out());
    if (!static_resource->resource)
      y_warning("Embedded resource bundle is unusable: %s", e.message());
  }
  return static_resource->resource;
}

void y_static_resource_init(YStaticResource* static_resource) {
  y_return_if_fail(static_resource != nullptr);
  YResource* resource = y_static_resource_get_resource(static_resource);
  if (!resource) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  if (!is_registered_locked(r, resource)) r.resources.push_back(y_resource_ref(resource));
}

void y_static_resource_fini(YStaticResource* static_resource) {
  y_return_if_fail(static_resource != nullptr);
  YResource* resource = nullptr;
  {
    std::lock_guard<std::mutex> guard(static_lock());
    resource = static_resource->resource;
    static_resource->resource = nullptr;
  }
  if (!resource) return;
  Registry& r = registry();
  bool was_registered = false;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    for (auto it = r.resources.begin(); it != r.resources.end(); ++it) {
      if (*it == resource) {
        r.resources.erase(it);
        was_registered = true;
        break;
      }
    }
  }
  if (was_registered) y_resource_unref(resource);
  y_resource_unref(resource);
}

}  // extern "C"
