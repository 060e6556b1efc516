// yio-querymodules: rebuilds the module cache "yiomodule.cache" of each
// directory named on the command line from the answers of its modules.
#include <yexa.h>
#include <yexa/ycxx.hpp>
#include <yexa-object.h>
#include <ymodule.h>
#include <yio/yiomodule.h>
#include <ycxx-module.hpp>
#include <yexa/ycxx.hpp>

#include <cerrno>

namespace {

bool is_valid_module_name(const char* basename) {
  return y_str_has_prefix(basename, "lib") && y_str_has_suffix(basename, ".so");
}

void query_dir(const char* dirname) {
  if (!y_module_supported()) return;

  y::Error error;
  y::DirPtr dir(y_dir_open(dirname, 0, error.out()));
  if (!dir) {
    y_printerr("Unable to open directory %s: %s\n", dirname, error.message());
    return;
  }

  y::StringPtr data(y_string_new(""));
  while (const char* name = y_dir_read_name(dir.get())) {
    if (!is_valid_module_name(name)) continue;
    y::CharPtr path(y_build_filename(dirname, name, nullptr));
    // Loading opens the file: a FIFO named like a module would hold the
    // run until someone writes to it. Links to modules are followed.
    if (!y_file_test(path.get(), Y_FILE_TEST_IS_REGULAR)) continue;
    y::ModulePtr module(y_module_open(
        path.get(), static_cast<YModuleFlags>(Y_MODULE_BIND_LAZY | Y_MODULE_BIND_LOCAL)));
    if (!module) continue;
    ypointer symbol = nullptr;
    if (y_module_symbol(module.get(), Y_IO_MODULE_QUERY_SYMBOL, &symbol) && symbol) {
      auto query = reinterpret_cast<YIOModuleQueryFunc>(symbol);
      if (y::StrvPtr extension_points{query()}) {
        y_string_append_printf(data.get(), "%s: ", name);
        for (int i = 0; extension_points.get()[i]; i++)
          y_string_append_printf(data.get(), "%s%s", i == 0 ? "" : ",", extension_points.get()[i]);
        y_string_append(data.get(), "\n");
      }
    }
  }

  y::CharPtr cachename(y_build_filename(dirname, Y_IO_MODULE_CACHE_NAME, nullptr));
  if (data->len > 0) {
    if (!y_file_set_contents(cachename.get(), data->str, static_cast<yssize>(data->len),
                             error.out()))
      y_printerr("Unable to create %s: %s\n", cachename.get(), error.message());
  } else if (y_unlink(cachename.get()) != 0 && errno != ENOENT) {
    int saved = errno;
    y_printerr("Unable to unlink %s: %s\n", cachename.get(), y_strerror(saved));
  }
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
