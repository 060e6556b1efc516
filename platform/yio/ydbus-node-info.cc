// The introspection XML reader: D-Bus introspection documents into
// reference-counted node, interface, member, argument and annotation records.
//
// Lists: an element written with content (anything between its start and
// end tags, even white space) gets every list it can hold, empty where it
// has no such children; an element without content (<node name="x"/>)
// gets none. Printers tell the two apart.
//
// Documents come from peers: nesting is bounded (kMaxNesting), so that every
// consumer of the records (printers, walkers, the release of the records)
// may walk them without watching its own depth.
#define Y_LOG_DOMAIN "Yexa-YIO"
#include <yio/yio.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "yrefcount-private.h"

namespace {

// Deeper than anything the protocol describes needs (a node holds an
// interface, a member, an argument and a few levels of annotations).
constexpr size_t kMaxNesting = 256;

// Turns the collected pointers into a null-terminated array and passes their references on to it.
// An empty vector still gives an array that holds just the terminator, which is how an empty list
// differs from a null one.
template <typename T>
T** to_list(std::vector<T*>& v, bool present) {
  if (!present) {
    // Should not happen: nothing is collected without content.
    return nullptr;
  }
  T** list = y_new(T*, v.size() + 1);
  for (size_t i = 0; i < v.size(); ++i) list[i] = v[i];
  list[v.size()] = nullptr;
  // Without this Frame::release_children would drop references that now belong to the list.
  v.clear();
  return list;
}

// Drops the list's reference to each record and then frees the array itself. A null list, as left
// by an element without content, is accepted.
template <typename T, void (*Unref)(T*)>
void free_list(T** list) {
  if (!list) return;
  for (T** p = list; *p; ++p) Unref(*p);
  y_free(list);
}

void annotation_unref(YDBusAnnotationInfo* a);
void arg_unref(YDBusArgInfo* a);
void property_unref(YDBusPropertyInfo* p);

// Drops one reference and frees the record with the last one. Annotations can hold annotations, so
// this recurses through free_list; for parsed documents kMaxNesting bounds the depth.
void annotation_unref(YDBusAnnotationInfo* a) {
  if (!a || !y::refcount_unref(a->ref_count)) return;
  y_free(a->key);
  y_free(a->value);
  free_list<YDBusAnnotationInfo, annotation_unref>(a->annotations);
  y_free(a);
}

void arg_unref(YDBusArgInfo* a) {
  if (!a || !y::refcount_unref(a->ref_count)) return;
  y_free(a->name);
  y_free(a->signature);
  free_list<YDBusAnnotationInfo, annotation_unref>(a->annotations);
  y_free(a);
}

void property_unref(YDBusPropertyInfo* p) {
  if (!p || !y::refcount_unref(p->ref_count)) return;
  y_free(p->name);
  y_free(p->signature);
  free_list<YDBusAnnotationInfo, annotation_unref>(p->annotations);
  y_free(p);
}

// One open element while parsing.
struct Frame {
  // Set by on_start; on_end uses it to choose the lists to fill and the parent's vector, and
  // allowed_inside to decide which children are accepted.
  enum Kind { NODE, INTERFACE, METHOD, SIGNAL, PROPERTY, ARG, ANNOTATION, IGNORED } kind;
  // Set by a child element, even a skipped one, or by text. on_end then builds lists; otherwise
  // they stay null.
  bool has_content = false;
  // The record being built (exactly one is set, by kind).
  YDBusNodeInfo* node = nullptr;
  YDBusInterfaceInfo* iface = nullptr;
  YDBusMethodInfo* method = nullptr;
  YDBusSignalInfo* signal = nullptr;
  YDBusPropertyInfo* property = nullptr;
  YDBusArgInfo* arg = nullptr;
  YDBusAnnotationInfo* annotation = nullptr;
  // Tells on_end which of the parent's two argument vectors receives this argument.
  bool arg_is_out = false;
  // Children collected so far.
  std::vector<YDBusInterfaceInfo*> interfaces;
  std::vector<YDBusNodeInfo*> nodes;
  std::vector<YDBusMethodInfo*> methods;
  std::vector<YDBusSignalInfo*> signals;
  std::vector<YDBusPropertyInfo*> properties;
  // These vectors own one reference to each record until to_list takes it over.
  std::vector<YDBusArgInfo*> in_args, out_args;
  std::vector<YDBusAnnotationInfo*> annotations;

  void release_children();
};

// Releases whatever the frame still owns: the collected children and the unfinished record. The
// two do not overlap, because children are attached to the record only in on_end. The unref
// functions accept null, so the record pointers that kind leaves unset need no test.
void Frame::release_children() {
  for (auto* i : interfaces) y_dbus_interface_info_unref(i);
  for (auto* n : nodes) y_dbus_node_info_unref(n);
  for (auto* m : methods) y_dbus_method_info_unref(m);
  for (auto* s : signals) y_dbus_signal_info_unref(s);
  for (auto* p : properties) property_unref(p);
  for (auto* a : in_args) arg_unref(a);
  for (auto* a : out_args) arg_unref(a);
  for (auto* a : annotations) annotation_unref(a);
  y_dbus_node_info_unref(node);
  y_dbus_interface_info_unref(iface);
  y_dbus_method_info_unref(method);
  y_dbus_signal_info_unref(signal);
  property_unref(property);
  arg_unref(arg);
  annotation_unref(annotation);
}

// State shared by the three parser callbacks. It owns every unfinished record, so a parse that
// stops at any point is cleaned up by the destructor.
struct ParseData {
  // The open elements, with the root first and the innermost last; skipped elements are not on it.
  std::vector<Frame> stack;
  // Set by on_end once the outermost node closes, and taken out by y_dbus_node_info_new_for_xml on
  // success.
  YDBusNodeInfo* root = nullptr;
  // Number of open elements in the subtree being skipped, counting its top element; 0 when nothing
  // is skipped.
  int ignored_depth = 0;

  ~ParseData() {
    for (auto& f : stack) f.release_children();
    y_dbus_node_info_unref(root);
  }
};

// names and values run in parallel and names ends with null. The result is the parser's own
// string, so on_start copies whatever it keeps.
const char* find_attr(const ychar** names, const ychar** values, const char* wanted) {
  for (size_t i = 0; names[i]; ++i)
    if (std::strcmp(names[i], wanted) == 0) return values[i];
  return nullptr;
}

// Fetches an attribute that must be present. If it is missing, error is set and *out is null, and
// the caller only has to return.
bool require_attr(const char* element, const ychar** names, const ychar** values, const char* attr,
                  const char** out, YError** error) {
  *out = find_attr(names, values, attr);
  if (*out) return true;
  y_set_error(error, Y_MARKUP_ERROR, Y_MARKUP_ERROR_MISSING_ATTRIBUTE,
              "Element '%s' requires attribute '%s'", element, attr);
  return false;
}

// The record starts zero-filled with one reference. Its lists are therefore null until on_end sets
// them, and the unref functions can release it half-built.
template <typename T>
T* new_record() {
  T* r = y_new0(T, 1);
  r->ref_count = 1;
  return r;
}

// Which elements may appear inside which.
bool allowed_inside(Frame::Kind parent, const char* element) {
  std::string e = element;
  switch (parent) {
    case Frame::NODE:
      return e == "node" || e == "interface" || e == "annotation";
    case Frame::INTERFACE:
      return e == "method" || e == "signal" || e == "property" || e == "annotation";
    case Frame::METHOD:
    case Frame::SIGNAL:
      return e == "arg" || e == "annotation";
    case Frame::PROPERTY:
    case Frame::ARG:
    case Frame::ANNOTATION:
      return e == "annotation";
    default:
      return false;
  }
}

void on_start(YMarkupParseContext*, const ychar* element, const ychar** names, const ychar** values,
              ypointer user_data, YError** error) {
  auto* d = static_cast<ParseData*>(user_data);
  // Skipped elements count too, and the test comes before the skipping branch, so unknown elements
  // cannot get around the limit. With 256 elements open, the next start tag fails.
  if (d->stack.size() + static_cast<size_t>(d->ignored_depth) >= kMaxNesting) {
    y_set_error(error, Y_MARKUP_ERROR, Y_MARKUP_ERROR_INVALID_CONTENT,
                "Introspection data is nested deeper than %u elements",
                static_cast<unsigned>(kMaxNesting));
    return;
  }
  // Within a skipped subtree only the depth matters; names and attributes are not looked at.
  if (d->ignored_depth > 0) {
    ++d->ignored_depth;
    return;
  }
  // Done before the element is judged, so a node that holds nothing but an unknown element still
  // gets empty lists rather than null ones.
  if (!d->stack.empty()) d->stack.back().has_content = true;
  std::string e = element;
  if (d->stack.empty()) {
    if (e != "node") {
      y_set_error(error, Y_MARKUP_ERROR, Y_MARKUP_ERROR_INVALID_CONTENT,
                  "The root element of introspection data must be <node>, not <%s>", element);
      return;
    }
  } else if (!allowed_inside(d->stack.back().kind, element)) {
    // Elements that the protocol does not define (documentation, for
    // example) are skipped with everything inside them.
    bool known = e == "node" || e == "interface" || e == "method" || e == "signal" ||
                 e == "property" || e == "arg" || e == "annotation";
    if (!known) {
      // Counts this element itself. For <doc><p/></doc> the depth goes 1, 2, 1, 0, and parsing
      // resumes after the closing tag. A defined element in the wrong place is an error instead.
      d->ignored_depth = 1;
      return;
    }
    y_set_error(error, Y_MARKUP_ERROR, Y_MARKUP_ERROR_INVALID_CONTENT,
                "Element <%s> is not allowed inside this element", element);
    return;
  }
  // Frame has no destructor that releases its record, so each check that can return early has to
  // come before new_record. Keep that order when adding a check.
  Frame f{};
  // Nodes and arguments may lack a name, so a null here is no error; the other elements ask for it
  // through require_attr.
  const char* name = find_attr(names, values, "name");
  if (e == "node") {
    f.kind = Frame::NODE;
    f.node = new_record<YDBusNodeInfo>();
    f.node->path = y_strdup(name);
  } else if (e == "interface" || e == "method" || e == "signal") {
    const char* n;
    if (!require_attr(element, names, values, "name", &n, error)) return;
    if (e == "interface") {
      f.kind = Frame::INTERFACE;
      f.iface = new_record<YDBusInterfaceInfo>();
      f.iface->name = y_strdup(n);
    } else if (e == "method") {
      f.kind = Frame::METHOD;
      f.method = new_record<YDBusMethodInfo>();
      f.method->name = y_strdup(n);
    } else {
      f.kind = Frame::SIGNAL;
      f.signal = new_record<YDBusSignalInfo>();
      f.signal->name = y_strdup(n);
    }
  } else if (e == "property") {
    const char *n, *type, *access;
    // The chain stops at the first missing attribute, so error is set only once.
    if (!require_attr(element, names, values, "name", &n, error) ||
        !require_attr(element, names, values, "type", &type, error) ||
        !require_attr(element, names, values, "access", &access, error))
      return;
    int flags;
    std::string a = access;
    if (a == "read")
      flags = Y_DBUS_PROPERTY_INFO_FLAGS_READABLE;
    else if (a == "write")
      flags = Y_DBUS_PROPERTY_INFO_FLAGS_WRITABLE;
    else if (a == "readwrite")
      flags = Y_DBUS_PROPERTY_INFO_FLAGS_READABLE | Y_DBUS_PROPERTY_INFO_FLAGS_WRITABLE;
    else {
      y_set_error(error, Y_MARKUP_ERROR, Y_MARKUP_ERROR_INVALID_CONTENT,
                  "Unknown value '%s' of access attribute for element <property>", access);
      return;
    }
    f.kind = Frame::PROPERTY;
    f.property = new_record<YDBusPropertyInfo>();
    f.property->name = y_strdup(n);
    f.property->signature = y_strdup(type);
    f.property->flags = static_cast<YDBusPropertyInfoFlags>(flags);
  } else if (e == "arg") {
    const char* type;
    if (!require_attr(element, names, values, "type", &type, error)) return;
    const char* direction = find_attr(names, values, "direction");
    // The stack cannot be empty here: <arg> is accepted only inside a method or a signal.
    Frame::Kind parent = d->stack.back().kind;
    if (direction && std::strcmp(direction, "in") != 0 && std::strcmp(direction, "out") != 0) {
      y_set_error(error, Y_MARKUP_ERROR, Y_MARKUP_ERROR_INVALID_CONTENT,
                  "Unknown value '%s' of direction attribute", direction);
      return;
    }
    if (parent == Frame::SIGNAL && direction && std::strcmp(direction, "in") == 0) {
      y_set_error(error, Y_MARKUP_ERROR, Y_MARKUP_ERROR_INVALID_CONTENT,
                  "Only direction 'out' is allowed for <arg> elements of <signal>");
      return;
    }
    f.kind = Frame::ARG;
    // Arguments of a signal count as out even without a direction; those of a method count as in
    // unless marked "out".
    f.arg_is_out = parent == Frame::SIGNAL || (direction && std::strcmp(direction, "out") == 0);
    f.arg = new_record<YDBusArgInfo>();
    f.arg->name = y_strdup(name);
    f.arg->signature = y_strdup(type);
  } else {  // annotation
    const char *n, *value;
    if (!require_attr(element, names, values, "name", &n, error) ||
        !require_attr(element, names, values, "value", &value, error))
      return;
    f.kind = Frame::ANNOTATION;
    f.annotation = new_record<YDBusAnnotationInfo>();
    f.annotation->key = y_strdup(n);
    f.annotation->value = y_strdup(value);
  }
  // From here on the record belongs to the stack, and the ParseData destructor releases it if
  // parsing fails later.
  d->stack.push_back(std::move(f));
}

void on_text(YMarkupParseContext*, const ychar*, ysize text_len, ypointer user_data, YError**) {
  auto* d = static_cast<ParseData*>(user_data);
  // Text in a skipped element needs no mark, since on_start already marked the enclosing element
  // when the skipping began.
  if (d->ignored_depth == 0 && !d->stack.empty() && text_len > 0)
    d->stack.back().has_content = true;
}

// Moves the finished frame's children into its record and hands the record
// to the parent frame (or makes it the result).
void on_end(YMarkupParseContext*, const ychar*, ypointer user_data, YError**) {
  auto* d = static_cast<ParseData*>(user_data);
  // Mirrors on_start: a skipped element never got a frame, so there is nothing to pop.
  if (d->ignored_depth > 0) {
    --d->ignored_depth;
    return;
  }
  // The frame is moved out before the pop destroys its slot. Only then is back() the parent, and
  // that pointer stays valid because nothing is pushed in this function.
  Frame f = std::move(d->stack.back());
  d->stack.pop_back();
  bool lists = f.has_content;
  // Yields null for an element without content and a list, possibly empty, for the others, like
  // the conditional expressions below.
  auto annotations = [&]() { return lists ? to_list(f.annotations, true) : nullptr; };
  Frame* parent = d->stack.empty() ? nullptr : &d->stack.back();
  switch (f.kind) {
    case Frame::NODE:
      f.node->interfaces = lists ? to_list(f.interfaces, true) : nullptr;
      f.node->nodes = lists ? to_list(f.nodes, true) : nullptr;
      f.node->annotations = annotations();
      if (parent)
        parent->nodes.push_back(f.node);
      else
        d->root = f.node;
      // The reference has moved to the parent or to root. Clearing the pointer keeps
      // release_children from dropping it; the other cases do the same.
      f.node = nullptr;
      break;
    case Frame::INTERFACE:
      f.iface->methods = lists ? to_list(f.methods, true) : nullptr;
      f.iface->signals = lists ? to_list(f.signals, true) : nullptr;
      f.iface->properties = lists ? to_list(f.properties, true) : nullptr;
      f.iface->annotations = annotations();
      // parent is not null in this and the following cases, because on_start accepts only <node>
      // as the root.
      parent->interfaces.push_back(f.iface);
      f.iface = nullptr;
      break;
    case Frame::METHOD:
      f.method->in_args = lists ? to_list(f.in_args, true) : nullptr;
      f.method->out_args = lists ? to_list(f.out_args, true) : nullptr;
      f.method->annotations = annotations();
      parent->methods.push_back(f.method);
      f.method = nullptr;
      break;
    case Frame::SIGNAL:
      // Signal arguments are collected as out-arguments.
      f.signal->args = lists ? to_list(f.out_args, true) : nullptr;
      f.signal->annotations = annotations();
      parent->signals.push_back(f.signal);
      f.signal = nullptr;
      break;
    case Frame::PROPERTY:
      f.property->annotations = annotations();
      parent->properties.push_back(f.property);
      f.property = nullptr;
      break;
    case Frame::ARG:
      f.arg->annotations = annotations();
      (f.arg_is_out ? parent->out_args : parent->in_args).push_back(f.arg);
      f.arg = nullptr;
      break;
    case Frame::ANNOTATION:
      f.annotation->annotations = annotations();
      parent->annotations.push_back(f.annotation);
      f.annotation = nullptr;
      break;
    case Frame::IGNORED:
      break;
  }
  // After a normal handover the vectors are empty and the pointers null, so this releases only
  // what a case above did not pass on.
  f.release_children();
}

}  // namespace

extern "C" {

// Returns the root node with one reference that the caller must drop with y_dbus_node_info_unref,
// or null with error set.
YDBusNodeInfo* y_dbus_node_info_new_for_xml(const ychar* xml_data, YError** error) {
  y_return_val_if_fail(xml_data != nullptr, nullptr);
  // The parser context keeps a pointer to data, so data is declared first and the context is freed
  // before any return. On failure its destructor releases the partial tree.
  ParseData data;
  YMarkupParser parser = {on_start, on_end, on_text, nullptr, nullptr};
  YMarkupParseContext* ctx = y_markup_parse_context_new(
      &parser,
      static_cast<YMarkupParseFlags>(Y_MARKUP_PREFIX_ERROR_POSITION | Y_MARKUP_IGNORE_QUALIFIED),
      &data, nullptr);
  // The length -1 means the text is null-terminated. end_parse reports a document that breaks off
  // early, and runs only if the first step succeeded, so error is not set twice.
  bool ok = y_markup_parse_context_parse(ctx, xml_data, -1, error) &&
            y_markup_parse_context_end_parse(ctx, error);
  y_markup_parse_context_free(ctx);
  if (!ok) return nullptr;
  if (!data.root) {
    y_set_error_literal(error, Y_MARKUP_ERROR, Y_MARKUP_ERROR_INVALID_CONTENT,
                        "Introspection data has no <node> element");
    return nullptr;
  }
  YDBusNodeInfo* root = data.root;
  // Detaches the tree, which the ParseData destructor would otherwise release on return.
  data.root = nullptr;
  return root;
}

YDBusNodeInfo* y_dbus_node_info_ref(YDBusNodeInfo* info) {
  y_return_val_if_fail(info != nullptr, nullptr);
  y::refcount_ref(info->ref_count);
  return info;
}

// Node records may be built by hand as deep as memory allows: the released
// ones wait in a work list instead of on the call stack.
void y_dbus_node_info_unref(YDBusNodeInfo* info) {
  if (!info || !y::refcount_unref(info->ref_count)) return;
  std::vector<YDBusNodeInfo*> dead{info};
  while (!dead.empty()) {
    YDBusNodeInfo* n = dead.back();
    dead.pop_back();
    for (YDBusNodeInfo** child = n->nodes; child && *child; ++child)
      if (y::refcount_unref((*child)->ref_count)) dead.push_back(*child);
    // The loop has already dropped the references to the children, so just the array is freed;
    // free_list would drop them a second time.
    y_free(n->nodes);
    y_free(n->path);
    free_list<YDBusInterfaceInfo, y_dbus_interface_info_unref>(n->interfaces);
    free_list<YDBusAnnotationInfo, annotation_unref>(n->annotations);
    y_free(n);
  }
}

// A reference taken here keeps the interface and its members alive after the node that lists it is
// gone.
YDBusInterfaceInfo* y_dbus_interface_info_ref(YDBusInterfaceInfo* info) {
  y_return_val_if_fail(info != nullptr, nullptr);
  y::refcount_ref(info->ref_count);
  return info;
}

// The last reference releases the lists of members in turn; a method or signal that is referenced
// elsewhere stays alive.
void y_dbus_interface_info_unref(YDBusInterfaceInfo* info) {
  if (!info || !y::refcount_unref(info->ref_count)) return;
  y_free(info->name);
  free_list<YDBusMethodInfo, y_dbus_method_info_unref>(info->methods);
  free_list<YDBusSignalInfo, y_dbus_signal_info_unref>(info->signals);
  free_list<YDBusPropertyInfo, property_unref>(info->properties);
  free_list<YDBusAnnotationInfo, annotation_unref>(info->annotations);
  y_free(info);
}

YDBusMethodInfo* y_dbus_method_info_ref(YDBusMethodInfo* info) {
  y_return_val_if_fail(info != nullptr, nullptr);
  y::refcount_ref(info->ref_count);
  return info;
}

void y_dbus_method_info_unref(YDBusMethodInfo* info) {
  if (!info || !y::refcount_unref(info->ref_count)) return;
  y_free(info->name);
  free_list<YDBusArgInfo, arg_unref>(info->in_args);
  free_list<YDBusArgInfo, arg_unref>(info->out_args);
  free_list<YDBusAnnotationInfo, annotation_unref>(info->annotations);
  y_free(info);
}

YDBusSignalInfo* y_dbus_signal_info_ref(YDBusSignalInfo* info) {
  y_return_val_if_fail(info != nullptr, nullptr);
  y::refcount_ref(info->ref_count);
  return info;
}

void y_dbus_signal_info_unref(YDBusSignalInfo* info) {
  if (!info || !y::refcount_unref(info->ref_count)) return;
  y_free(info->name);
  free_list<YDBusArgInfo, arg_unref>(info->args);
  free_list<YDBusAnnotationInfo, annotation_unref>(info->annotations);
  y_free(info);
}

// Searches only this node, not its child nodes, and returns the first match. No reference is
// added, so the result lasts only as long as something else holds it. A null list gives null.
YDBusInterfaceInfo* y_dbus_node_info_lookup_interface(YDBusNodeInfo* info, const ychar* name) {
  y_return_val_if_fail(info != nullptr && name != nullptr, nullptr);
  for (YDBusInterfaceInfo** i = info->interfaces; i && *i; ++i)
    if (std::strcmp((*i)->name, name) == 0) return *i;
  return nullptr;
}

// Methods are compared by name alone: if the document repeats a name, the first in document order
// is found. The result is borrowed.
YDBusMethodInfo* y_dbus_interface_info_lookup_method(YDBusInterfaceInfo* info, const ychar* name) {
  y_return_val_if_fail(info != nullptr && name != nullptr, nullptr);
  for (YDBusMethodInfo** m = info->methods; m && *m; ++m)
    if (std::strcmp((*m)->name, name) == 0) return *m;
  return nullptr;
}

// Same search over the signals; the result is borrowed from info.
YDBusSignalInfo* y_dbus_interface_info_lookup_signal(YDBusInterfaceInfo* info, const ychar* name) {
  y_return_val_if_fail(info != nullptr && name != nullptr, nullptr);
  for (YDBusSignalInfo** s = info->signals; s && *s; ++s)
    if (std::strcmp((*s)->name, name) == 0) return *s;
  return nullptr;
}

// The result is borrowed, and no ref function for properties is defined here, so callers should
// hold info for as long as they use it.
YDBusPropertyInfo* y_dbus_interface_info_lookup_property(YDBusInterfaceInfo* info,
                                                         const ychar* name) {
  y_return_val_if_fail(info != nullptr && name != nullptr, nullptr);
  for (YDBusPropertyInfo** p = info->properties; p && *p; ++p)
    if (std::strcmp((*p)->name, name) == 0) return *p;
  return nullptr;
}

}  // extern "C"
