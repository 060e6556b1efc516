// Introspection XML from a peer: parse it and walk every record.
#include <yio/yio.h>

#include <cstdint>
#include <string>

namespace {

// Walking adds up string lengths and counts only to make the code read each string to its
// terminator; the entry point ignores the totals. Lists may be null or end in a null pointer, and
// annotations and nodes recurse into their own kind.
size_t walk_annotations(YDBusAnnotationInfo** list) {
  size_t n = 0;
  for (; list && *list; ++list)
    n += 1 + std::string((*list)->key).size() + walk_annotations((*list)->annotations);
  return n;
}

size_t walk_args(YDBusArgInfo** list) {
  size_t n = 0;
  for (; list && *list; ++list)
    n += std::string((*list)->signature).size() + walk_annotations((*list)->annotations);
  return n;
}

size_t walk_node(YDBusNodeInfo* node) {
  size_t n = walk_annotations(node->annotations);
  for (YDBusInterfaceInfo** i = node->interfaces; i && *i; ++i) {
    n += walk_annotations((*i)->annotations);
    for (YDBusMethodInfo** m = (*i)->methods; m && *m; ++m) {
      n += walk_args((*m)->in_args) + walk_args((*m)->out_args);
      // A method that is listed must also be found by its name. Only a null result traps, so with
      // duplicate names either record will do.
      if (y_dbus_interface_info_lookup_method(*i, (*m)->name) == nullptr) __builtin_trap();
    }
    for (YDBusSignalInfo** s = (*i)->signals; s && *s; ++s) n += walk_args((*s)->args);
    for (YDBusPropertyInfo** p = (*i)->properties; p && *p; ++p)
      n += std::string((*p)->signature).size();
  }
  for (YDBusNodeInfo** c = node->nodes; c && *c; ++c) n += walk_node(*c);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input has no terminator, so it is copied to gain one. The parser gets no length, and a
  // zero byte in the input therefore ends the document.
  std::string xml(reinterpret_cast<const char*>(data), size);
  YError* error = nullptr;
  YDBusNodeInfo* node = y_dbus_node_info_new_for_xml(xml.c_str(), &error);
  if (node) {
    walk_node(node);
    y_dbus_node_info_unref(node);
  }
  y_error_free(error);
  return 0;
}
