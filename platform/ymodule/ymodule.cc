// Wraps the dl functions in reference-counted module objects. Opening loads the file, looks its
// handle up in a process-wide list and either adds a reference to the entry found or runs the
// module's init check and lists a new entry. Closing reverses this once the last reference goes.
// One mutex guards the list, while the last error is kept per thread.
#define Y_LOG_DOMAIN "Yexa-YModule"
#include <ymodule.h>

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <vector>

#include "yrefcount-private.h"

struct _YModule {
  std::string name;
  // Holds one loader reference, however high ref_count goes; the last close gives it back.
  void* handle;
  y::RefCount ref_count;
  YModuleUnload unload;
};

namespace {

// Allocated once and never freed, so it still works while static objects are destroyed at exit.
// The same holds for the list below.
std::mutex& modules_lock() {
  static auto* m = new std::mutex;
  return *m;
}

std::vector<YModule*>& open_modules() {
  static auto* v = new std::vector<YModule*>;
  return *v;
}

thread_local std::string last_error;
thread_local bool has_error = false;

void set_error(const std::string& text) {
  last_error = text;
  has_error = true;
}

void clear_error() {
  last_error.clear();
  has_error = false;
}

std::string loader_error(const char* fallback) {
  const char* e = dlerror();
  return e ? e : fallback;
}

}  // namespace

extern "C" {

YQuark y_module_error_quark(void) {
  return y_quark_from_static_string("y-module-error-quark");
}

yboolean y_module_supported(void) {
  return TRUE;
}

YModule* y_module_open_full(const ychar* file_name, YModuleFlags flags, YError** error) {
  clear_error();
  // Flags of 0 give RTLD_NOW with RTLD_GLOBAL.
  int mode = (flags & Y_MODULE_BIND_LAZY) ? RTLD_LAZY : RTLD_NOW;
  mode |= (flags & Y_MODULE_BIND_LOCAL) ? RTLD_LOCAL : RTLD_GLOBAL;

  void* handle;
  {
    std::lock_guard<std::mutex> g(modules_lock());
    // Reading dlerror discards an older message, so the text fetched after a failure belongs to
    // this dlopen.
    dlerror();
    handle = dlopen(file_name, mode);
    if (!handle) {
      std::string text = loader_error("unknown loader error");
      set_error(text);
      y_set_error_literal(error, Y_MODULE_ERROR, Y_MODULE_ERROR_FAILED, text.c_str());
      return nullptr;
    }
    // dlopen gives the same handle for a file already loaded.
    for (YModule* m : open_modules()) {
      if (m->handle == handle) {
        // The dlopen above added a loader reference; dropping it keeps one per YModule, matching
        // the single dlclose in y_module_close.
        dlclose(handle);
        m->ref_count.ref();
        return m;
      }
    }
  }
  auto* module = new YModule{file_name ? file_name : "main", handle, y::RefCount{}, nullptr};
  // The check runs without the lock: it may open other modules.
  dlerror();
  auto check = reinterpret_cast<YModuleCheckInit>(dlsym(handle, "y_module_check_init"));
  if (check) {
    const char* failure = check(module);
    if (failure) {
      // Copied before dlclose, because the text may lie in the module's own memory.
      std::string text = module->name + ": " + failure;
      dlclose(handle);
      delete module;
      set_error(text);
      y_set_error_literal(error, Y_MODULE_ERROR, Y_MODULE_ERROR_CHECK_FAILED, text.c_str());
      return nullptr;
    }
  }
  dlerror();
  // Stays null when the module has no such symbol; closing then skips the hook.
  module->unload = reinterpret_cast<YModuleUnload>(dlsym(handle, "y_module_unload"));
  dlerror();
  std::lock_guard<std::mutex> g(modules_lock());
  open_modules().push_back(module);
  return module;
}

YModule* y_module_open(const ychar* file_name, YModuleFlags flags) {
  return y_module_open_full(file_name, flags, nullptr);
}

yboolean y_module_close(YModule* module) {
  y_return_val_if_fail(module != nullptr, FALSE);
  clear_error();
  YModuleUnload unload = nullptr;
  {
    std::lock_guard<std::mutex> g(modules_lock());
    y_return_val_if_fail(module->ref_count.load() > 0, FALSE);
    if (!module->ref_count.unref()) return TRUE;
    auto& list = open_modules();
    for (auto it = list.begin(); it != list.end(); ++it)
      if (*it == module) {
        // Unlisted under the lock, so a later open cannot find a module about to be deleted.
        list.erase(it);
        break;
      }
    unload = module->unload;
  }
  // Must precede dlclose, which may unmap the hook's code.
  if (unload) unload(module);
  dlerror();
  bool ok = dlclose(module->handle) == 0;
  if (!ok) set_error(module->name + ": " + loader_error("cannot unload"));
  // Freed even when dlclose failed, so the pointer is dead after a FALSE from here too.
  delete module;
  return ok;
}

yboolean y_module_symbol(YModule* module, const ychar* symbol_name, ypointer* symbol) {
  if (symbol) *symbol = nullptr;
  y_return_val_if_fail(module != nullptr && symbol_name != nullptr && symbol != nullptr, FALSE);
  clear_error();
  dlerror();
  void* address = dlsym(module->handle, symbol_name);
  // A symbol's address may itself be null, so dlerror decides, not the address.
  if (const char* e = dlerror()) {
    set_error(std::string("'") + symbol_name + "': " + e);
    return FALSE;
  }
  *symbol = address;
  return TRUE;
}

const ychar* y_module_name(YModule* module) {
  y_return_val_if_fail(module != nullptr, nullptr);
  return module->name.c_str();
}

const ychar* y_module_error(void) {
  return has_error ? last_error.c_str() : nullptr;
}

ychar* y_module_build_path(const ychar* directory, const ychar* module_name) {
  y_return_val_if_fail(module_name != nullptr, nullptr);
  std::string file = module_name;
  // "foo" and "foo.so" become "libfoo.so" and "libfoo.so.so"; "libfoo" becomes "liblibfoo.so".
  if (!(y_str_has_prefix(module_name, "lib") && y_str_has_suffix(module_name, ".so")))
    file = "lib" + file + ".so";
  if (directory && *directory) {
    std::string dir = directory;
    if (dir.back() != '/') dir += '/';
    file = dir + file;
  }
  return y_strdup(file.c_str());
}

}  // extern "C"
