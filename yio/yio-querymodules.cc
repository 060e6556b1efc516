// yio-querymodules: rebuilds the module cache "yiomodule.cache" of each
// directory named on the command line from the answers of its modules.
#include <yexa.h>
#include <yexa/ycxx.hpp>
#include <yexa-object.h>
#include <ymodule.h>
#include <yio/yiomodule.h>

#include <cerrno>

namespace {

bool is_valid_module_name(const char* basename) {
  return y_str_has_prefix(basename, "lib") && y_str_has_suffix(basename, ".so");
}

void query_dir(const char* dirname) {
  if (!y_module_supported()) return;

  YError* error = nullptr;
  YDir* dir = y_dir_open(dirname, 0, &error);
  if (!dir) {
    y_printerr("Unable to open directory %s: %s\n", dirname, error->message);
    y_error_free(error);
    return;
  }

  YString* data = y_string_new("");
  while (const char* name = y_dir_read_name(dir)) {
    if (!is_valid_module_name(name)) continue;
    ychar* path = y_build_filename(dirname, name, nullptr);
    // Loading opens the file: a FIFO named like a module would hold the
    // run until someone writes to it. Links to modules are followed.
    if (!y_file_test(path, Y_FILE_TEST_IS_REGULAR)) {
      y_free(path);
      continue;
    }
    YModule* module = y_module_open(path, static_cast<YModuleFlags>(Y_MODULE_BIND_LAZY | Y_MODULE_BIND_LOCAL));
    y_free(path);
    if (!module) continue;
    ypointer symbol = nullptr;
    if (y_module_symbol(module, Y_IO_MODULE_QUERY_SYMBOL, &symbol) && symbol) {
      auto query = reinterpret_cast<YIOModuleQueryFunc>(symbol);
      if (ychar** extension_points = query()) {
        y_string_append_printf(data, "%s: ", name);
        for (int i = 0; extension_points[i]; i++)
          y_string_append_printf(data, "%s%s", i == 0 ? "" : ",", extension_points[i]);
        y_string_append(data, "\n");
        y_strfreev(extension_points);
      }
    }
    y_module_close(module);
  }
  y_dir_close(dir);

  ychar* cachename = y_build_filename(dirname, Y_IO_MODULE_CACHE_NAME, nullptr);
  if (data->len > 0) {
    if (!y_file_set_contents(cachename, data->str, static_cast<yssize>(data->len), &error)) {
      y_printerr("Unable to create %s: %s\n", cachename, error->message);
      y_error_free(error);
    }
  } else if (y_unlink(cachename) != 0 && errno != ENOENT) {
    int saved = errno;
    y_printerr("Unable to unlink %s: %s\n", cachename, y_strerror(saved));
  }
  y_free(cachename);
  y_string_free(data, TRUE);
}

}  // namespace

int main(int argc, char** argv) {
  y::exit_on_out_of_memory();
  if (argc == 1) {
    y_print("Usage: yio-querymodules <directory1> [<directory2> ...]\n");
    y_print("Will update yiomodule.cache in the listed directories\n");
    return 1;
  }
  // Modules may register types: the type system must be up before they load.
  y_type_ensure(Y_TYPE_OBJECT);
  for (int i = 1; i < argc; i++) query_dir(argv[i]);
  return 0;
}
