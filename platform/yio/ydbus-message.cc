// Values to and from D-Bus messages.
#define Y_LOG_DOMAIN "Yexa-YIO"
#include "ydbus-private.h"

#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

namespace ydbus {
namespace {

using y::VariantPtr;

// Declared ahead because append_value and append_children call each other: the children of a
// container may be containers themselves.
bool append_value(DBusMessageIter* iter, YVariant* value, YError** error);

// Sets error and returns false, so that callers can return its result directly. message serves as
// the format string and detail as its one argument, so a message may hold at most one %s; one
// without it leaves detail unused.
bool fail(YError** error, const char* message, const char* detail = "") {
  y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_INVALID_ARGUMENT, message, detail);
  return false;
}

bool out_of_memory(YError** error) { return fail(error, "Out of memory while building a D-Bus message"); }

// Appends the children in order and stops at the first failure. It opens no container itself:
// append_tuple uses it for the message body, append_container for everything but variants.
bool append_children(DBusMessageIter* sub, YVariant* value, YError** error) {
  size_t n = y_variant_n_children(value);
  for (size_t i = 0; i < n; ++i) {
    VariantPtr child(y_variant_get_child_value(value, i));
    if (!append_value(sub, child.get(), error)) return false;
  }
  return true;
}

// Opens a container, fills it and closes it. contained is the signature of the content for arrays
// and variants; libdbus requires null for structs and dict entries, whose signature follows from
// the values appended.
bool append_container(DBusMessageIter* iter, int dbus_type, const char* contained, YVariant* value,
                      YError** error) {
  DBusMessageIter sub;
  if (!dbus_message_iter_open_container(iter, dbus_type, contained, &sub)) return out_of_memory(error);
  bool ok;
  // A variant holds exactly one value, which has its own getter; the other containers are walked
  // by index.
  if (dbus_type == DBUS_TYPE_VARIANT) {
    VariantPtr child(y_variant_get_variant(value));
    ok = append_value(&sub, child.get(), error);
  } else {
    ok = append_children(&sub, value, error);
  }
  if (!ok) {
    // An opened container has to be ended before iter is used again. After a failed child it is
    // incomplete, so it is abandoned rather than closed, and the error set by the child stands.
    dbus_message_iter_abandon_container(iter, &sub);
    return false;
  }
  if (!dbus_message_iter_close_container(iter, &sub)) return out_of_memory(error);
  return true;
}

bool append_string_like(DBusMessageIter* iter, int dbus_type, YVariant* value, YError** error) {
  const char* s = y_variant_get_string(value, nullptr);
  // libdbus treats invalid input as a programming error; refuse it here.
  if (dbus_type == DBUS_TYPE_STRING && !y_utf8_validate(s, -1, nullptr))
    return fail(error, "String value is not valid UTF-8");
  if (dbus_type == DBUS_TYPE_OBJECT_PATH && !y_dbus_is_object_path(s))
    return fail(error, "'%s' is not a valid D-Bus object path", s);
  if (dbus_type == DBUS_TYPE_SIGNATURE && !y_dbus_is_signature(s))
    return fail(error, "'%s' is not a valid D-Bus signature", s);
  // For text types libdbus wants the address of the char pointer, not the pointer itself.
  if (!dbus_message_iter_append_basic(iter, dbus_type, &s)) return out_of_memory(error);
  return true;
}

// T must be the exact C type that libdbus reads for dbus_type, since the append call sees only an
// address. Callers name T explicitly so that the getter's result is converted to the right width
// first.
template <typename T>
bool append_number(DBusMessageIter* iter, int dbus_type, T v, YError** error) {
  if (!dbus_message_iter_append_basic(iter, dbus_type, &v)) return out_of_memory(error);
  return true;
}

// Chooses the D-Bus type by the value's class: numbers and text go straight to iter, containers
// recurse through append_container. A type that cannot be sent fails at whatever depth it is met,
// and each container open around it is abandoned on the way out.
bool append_value(DBusMessageIter* iter, YVariant* value, YError** error) {
  const char* type = y_variant_get_type_string(value);
  switch (y_variant_classify(value)) {
    // libdbus accepts only 0 and 1 in a dbus_bool_t, hence the conversion.
    case Y_VARIANT_CLASS_BOOLEAN: return append_number<dbus_bool_t>(iter, DBUS_TYPE_BOOLEAN, y_variant_get_boolean(value) ? 1 : 0, error);
    case Y_VARIANT_CLASS_BYTE: return append_number<uint8_t>(iter, DBUS_TYPE_BYTE, y_variant_get_byte(value), error);
    case Y_VARIANT_CLASS_INT16: return append_number<int16_t>(iter, DBUS_TYPE_INT16, y_variant_get_int16(value), error);
    case Y_VARIANT_CLASS_UINT16: return append_number<uint16_t>(iter, DBUS_TYPE_UINT16, y_variant_get_uint16(value), error);
    case Y_VARIANT_CLASS_INT32: return append_number<int32_t>(iter, DBUS_TYPE_INT32, y_variant_get_int32(value), error);
    case Y_VARIANT_CLASS_UINT32: return append_number<uint32_t>(iter, DBUS_TYPE_UINT32, y_variant_get_uint32(value), error);
    case Y_VARIANT_CLASS_INT64: return append_number<int64_t>(iter, DBUS_TYPE_INT64, y_variant_get_int64(value), error);
    case Y_VARIANT_CLASS_UINT64: return append_number<uint64_t>(iter, DBUS_TYPE_UINT64, y_variant_get_uint64(value), error);
    case Y_VARIANT_CLASS_DOUBLE: return append_number<double>(iter, DBUS_TYPE_DOUBLE, y_variant_get_double(value), error);
    case Y_VARIANT_CLASS_HANDLE:
      return fail(error, "File-descriptor handles cannot be sent on this connection");
    case Y_VARIANT_CLASS_STRING: return append_string_like(iter, DBUS_TYPE_STRING, value, error);
    case Y_VARIANT_CLASS_OBJECT_PATH: return append_string_like(iter, DBUS_TYPE_OBJECT_PATH, value, error);
    case Y_VARIANT_CLASS_SIGNATURE: return append_string_like(iter, DBUS_TYPE_SIGNATURE, value, error);
    case Y_VARIANT_CLASS_VARIANT: {
      VariantPtr child(y_variant_get_variant(value));
      const char* child_type = y_variant_get_type_string(child.get());
      // libdbus takes child_type as the signature of the container, so it has to be valid before
      // the variant is opened. child stays held until append_container, which still uses that
      // string, has returned.
      if (!y_dbus_is_signature(child_type))
        return fail(error, "Values of type '%s' cannot be sent over D-Bus", child_type);
      return append_container(iter, DBUS_TYPE_VARIANT, child_type, value, error);
    }
    case Y_VARIANT_CLASS_MAYBE:
      return fail(error, "Values of type '%s' cannot be sent over D-Bus: D-Bus has no maybe type", type);
    case Y_VARIANT_CLASS_ARRAY:
      // The check covers the whole type because an empty array has no child that append_value
      // could refuse.
      if (!y_dbus_is_signature(type))
        return fail(error, "Values of type '%s' cannot be sent over D-Bus", type);
      // Skipping the leading 'a' leaves the element type: "as" gives "s", "a{sv}" gives "{sv}". It
      // is passed explicitly, so an empty array still carries its type.
      return append_container(iter, DBUS_TYPE_ARRAY, type + 1, value, error);
    case Y_VARIANT_CLASS_TUPLE:
      // D-Bus has no struct without members. An empty tuple is still fine as the whole parameter
      // list, because append_tuple does not send that one through here.
      if (std::strcmp(type, "()") == 0) return fail(error, "An empty tuple cannot be sent over D-Bus");
      return append_container(iter, DBUS_TYPE_STRUCT, nullptr, value, error);
    case Y_VARIANT_CLASS_DICT_ENTRY:
      return append_container(iter, DBUS_TYPE_DICT_ENTRY, nullptr, value, error);
  }
  return fail(error, "Values of type '%s' cannot be sent over D-Bus", type);
}

YVariant* read_value(DBusMessageIter* iter);

// Reads the values of a container's sub-iterator.
std::vector<YVariant*> read_children(DBusMessageIter* sub) {
  // DBUS_TYPE_INVALID marks the end, so an empty container gives an empty vector. The pointers are
  // plain: no reference is taken here or in read_value, and read_tuple sinks only the outermost
  // tuple.
  std::vector<YVariant*> out;
  while (dbus_message_iter_get_arg_type(sub) != DBUS_TYPE_INVALID) {
    out.push_back(read_value(sub));
    // read_value leaves the iterator where it was; without this step the loop would read the same
    // value forever.
    dbus_message_iter_next(sub);
  }
  return out;
}

// T must match the argument's type, because libdbus writes through the address. For text the
// result points into the message and is valid only as long as the message is.
template <typename T>
T read_basic(DBusMessageIter* iter) {
  T v{};
  dbus_message_iter_get_basic(iter, &v);
  return v;
}

// The iterator must stand on a value: at the end of a container the type is DBUS_TYPE_INVALID,
// which runs into the assertion below.
YVariant* read_value(DBusMessageIter* iter) {
  int t = dbus_message_iter_get_arg_type(iter);
  switch (t) {
    case DBUS_TYPE_BOOLEAN: return y_variant_new_boolean(read_basic<dbus_bool_t>(iter) != 0);
    case DBUS_TYPE_BYTE: return y_variant_new_byte(read_basic<uint8_t>(iter));
    case DBUS_TYPE_INT16: return y_variant_new_int16(read_basic<int16_t>(iter));
    case DBUS_TYPE_UINT16: return y_variant_new_uint16(read_basic<uint16_t>(iter));
    case DBUS_TYPE_INT32: return y_variant_new_int32(read_basic<int32_t>(iter));
    case DBUS_TYPE_UINT32: return y_variant_new_uint32(read_basic<uint32_t>(iter));
    case DBUS_TYPE_INT64: return y_variant_new_int64(read_basic<int64_t>(iter));
    case DBUS_TYPE_UINT64: return y_variant_new_uint64(read_basic<uint64_t>(iter));
    case DBUS_TYPE_DOUBLE: return y_variant_new_double(read_basic<double>(iter));
    case DBUS_TYPE_UNIX_FD: {
      // We never ask for descriptors; should one arrive, don't leak it.
      int fd = read_basic<int>(iter);
      // libdbus hands out a duplicate that the receiver has to close, or -1 if duplicating failed.
      // The handle returned is a fixed 0, not this descriptor.
      if (fd >= 0) close(fd);
      return y_variant_new_handle(0);
    }
    case DBUS_TYPE_STRING: return y_variant_new_string(read_basic<const char*>(iter));
    case DBUS_TYPE_OBJECT_PATH: return y_variant_new_object_path(read_basic<const char*>(iter));
    case DBUS_TYPE_SIGNATURE: return y_variant_new_signature(read_basic<const char*>(iter));
    case DBUS_TYPE_VARIANT: {
      DBusMessageIter sub;
      dbus_message_iter_recurse(iter, &sub);
      // A variant has exactly one value inside, so no loop is needed.
      return y_variant_new_variant(read_value(&sub));
    }
    case DBUS_TYPE_ARRAY: {
      char* sig = dbus_message_iter_get_signature(iter);
      // The element type comes from the signature, not from the children, so an empty array keeps
      // its type: "a{sv}" gives "{sv}".
      YVariantType* elem = y_variant_type_new(sig + 1);
      dbus_free(sig);
      DBusMessageIter sub;
      dbus_message_iter_recurse(iter, &sub);
      std::vector<YVariant*> children = read_children(&sub);
      YVariant* v = y_variant_new_array(elem, children.data(), children.size());
      y_variant_type_free(elem);
      return v;
    }
    case DBUS_TYPE_STRUCT: {
      DBusMessageIter sub;
      dbus_message_iter_recurse(iter, &sub);
      std::vector<YVariant*> children = read_children(&sub);
      return y_variant_new_tuple(children.data(), children.size());
    }
    case DBUS_TYPE_DICT_ENTRY: {
      DBusMessageIter sub;
      dbus_message_iter_recurse(iter, &sub);
      std::vector<YVariant*> children = read_children(&sub);
      y_assert(children.size() == 2);  // libdbus validated the message
      return y_variant_new_dict_entry(children[0], children[1]);
    }
    default:
      y_assert_not_reached();
  }
}

}  // namespace

// Writes the members of the tuple as separate arguments, not as one struct: "(si)" becomes a body
// with the signature "si". Null parameters and "()" both add nothing and succeed. After a failure
// the members already appended remain in message, so the caller should not send it.
bool append_tuple(DBusMessage* message, YVariant* parameters, YError** error) {
  if (!parameters) return true;
  if (!y_variant_is_of_type(parameters, Y_VARIANT_TYPE_TUPLE)) {
    return fail(error, "Parameters must be a tuple, not a value of type '%s'",
                y_variant_get_type_string(parameters));
  }
  DBusMessageIter iter;
  dbus_message_iter_init_append(message, &iter);
  return append_children(&iter, parameters, error);
}

YVariant* read_tuple(DBusMessage* message, YError**) {
  DBusMessageIter iter;
  std::vector<YVariant*> children;
  // Without arguments dbus_message_iter_init returns false and children stays empty, which gives
  // the tuple "()".
  if (dbus_message_iter_init(message, &iter)) children = read_children(&iter);
  return y_variant_ref_sink(y_variant_new_tuple(children.data(), children.size()));
}

// With local set, a missing reply and a disconnection become Y_IO_ERROR codes. The same names with
// local unset go through the table and stay in the Y_DBUS_ERROR domain, so callers can tell the
// two cases apart.
void set_error_from_dbus(YError** error, const DBusError* e, bool local) {
  // A std::string must not be built from null. The substitute is the text of DBUS_ERROR_FAILED, so
  // a missing name ends up as Y_DBUS_ERROR_FAILED.
  std::string name = e->name ? e->name : "org.freedesktop.DBus.Error.Failed";
  const char* text = e->message ? e->message : "";
  if (local && name == DBUS_ERROR_NO_REPLY) {
    y_set_error_literal(error, Y_IO_ERROR, Y_IO_ERROR_TIMED_OUT, "Timeout was reached");
    return;
  }
  if (local && name == DBUS_ERROR_DISCONNECTED) {
    y_set_error_literal(error, Y_IO_ERROR, Y_IO_ERROR_CLOSED, "The connection is closed");
    return;
  }
  static const struct {
    const char* name;
    YDBusError code;
  } known[] = {
      {DBUS_ERROR_NO_REPLY, Y_DBUS_ERROR_NO_REPLY},
      {DBUS_ERROR_SERVICE_UNKNOWN, Y_DBUS_ERROR_SERVICE_UNKNOWN},
      {DBUS_ERROR_UNKNOWN_METHOD, Y_DBUS_ERROR_UNKNOWN_METHOD},
      {DBUS_ERROR_UNKNOWN_OBJECT, Y_DBUS_ERROR_UNKNOWN_OBJECT},
      {DBUS_ERROR_UNKNOWN_INTERFACE, Y_DBUS_ERROR_UNKNOWN_INTERFACE},
      {DBUS_ERROR_INVALID_ARGS, Y_DBUS_ERROR_INVALID_ARGS},
      {DBUS_ERROR_ACCESS_DENIED, Y_DBUS_ERROR_ACCESS_DENIED},
      {DBUS_ERROR_NAME_HAS_NO_OWNER, Y_DBUS_ERROR_NAME_HAS_NO_OWNER},
      {DBUS_ERROR_TIMEOUT, Y_DBUS_ERROR_TIMEOUT},
      {DBUS_ERROR_DISCONNECTED, Y_DBUS_ERROR_DISCONNECTED},
      {DBUS_ERROR_FAILED, Y_DBUS_ERROR_FAILED},
  };
  // Stays in force for a name that is not in the table. The name itself survives in the text:
  // "org.example.Oops" with the message "bad" reads "YDBus.Error:org.example.Oops: bad".
  YDBusError code = Y_DBUS_ERROR_REMOTE;
  for (const auto& k : known)
    if (name == k.name) code = k.code;
  y_set_error(error, Y_DBUS_ERROR, code, "YDBus.Error:%s: %s", name.c_str(), text);
}

}  // namespace ydbus
