// Feeds arbitrary bytes to the resource reader as a bundle: open, walk every
// directory, ask for the info and the data of every file.
#include <cstddef>
#include <cstdint>
#include <string>

#include <yio/yio.h>

namespace {

void walk(YResource* resource, const std::string& path, int depth) {
  if (depth > 16) return;
  char** children =
      y_resource_enumerate_children(resource, path.c_str(), Y_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!children) return;
  for (char** c = children; *c; ++c) {
    std::string full = path + *c;
    ysize size = 0;
    yuint32 flags = 0;
    if (y_resource_get_info(resource, full.c_str(), Y_RESOURCE_LOOKUP_FLAGS_NONE, &size, &flags,
                            nullptr)) {
      YBytes* data =
          y_resource_lookup_data(resource, full.c_str(), Y_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
      if (data && y_bytes_get_size(data) != size) __builtin_trap();
      y_bytes_unref(data);
    } else {
      walk(resource, full, depth + 1);
    }
  }
  y_strfreev(children);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  YBytes* bytes = y_bytes_new(data, size);
  YResource* resource = y_resource_new_from_data(bytes, nullptr);
  y_bytes_unref(bytes);
  if (!resource) return 0;
  walk(resource, "/", 0);
  // Lookups of paths that need not exist.
  for (const char* path : {"/", "/a", "/a/", "", "//", "/org/app/a.txt"}) {
    y_bytes_unref(y_resource_lookup_data(resource, path, Y_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
  }
  y_resource_unref(resource);
  return 0;
}
