// Loads libdbus-1 and fills the function table.
#define Y_LOG_DOMAIN "Yexa-YIO"
#define YDBUS_API_NO_REDIRECT
#include "ydbus-api.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include <yio/yio.h>

namespace ydbus {
namespace {

// Zero-filled until load() resolves the entries, so a pointer in it means nothing before loaded is
// true.
DBusApi api;
bool loaded = false;
std::string load_error;

// Sets loaded only after each listed function was found. A failure returns early with the reason
// in load_error, and entries already filled stay unused.
void load() {
  // The soname that the development package's libdbus-1.so points at.
  void* lib = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    load_error = why ? why : "unknown error";
    return;
  }
#define YDBUS_RESOLVE(name)                                                       \
  api.name = reinterpret_cast<decltype(api.name)>(dlsym(lib, "dbus_" #name));     \
  if (!api.name) {                                                                \
    load_error = "libdbus-1 lacks dbus_" #name;                                   \
    return;                                                                       \
  }
  YDBUS_FUNCTIONS(YDBUS_RESOLVE)
#undef YDBUS_RESOLVE
  loaded = true;
}

}  // namespace

// Concurrent first callers wait for the same load(). Its outcome is final: after a failure, later
// calls report the same stored reason without trying again.
bool dbus_api_load(YError** error) {
  static std::once_flag once;
  std::call_once(once, load);
  if (!loaded)
    y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_NOT_SUPPORTED, "D-Bus is not available: %s", load_error.c_str());
  return loaded;
}

const DBusApi& dbus_api() {
  y_assert(loaded);
  return api;
}

}  // namespace ydbus
