// Provides boxed, enumeration and flags types on top of the type registry. Seven library types sit
// in a static table and are registered on first request, each with a copy and a free function
// stored in its TypeExtra; y_boxed_copy and y_boxed_free later fetch these by type id and call
// them. Enumeration and flags types store their value table in the same TypeExtra instead, and
// their class initialisers read it back. The lookup functions then search the initialised class,
// so a caller needs the class structure and not just the type id.
#define Y_LOG_DOMAIN "Yexa-YObject"
#include "yobject-private.h"

#include <cstring>

using namespace yobject;

namespace {

// Passes the stored length, so a string with embedded zero bytes is copied whole.
ypointer string_copy(ypointer p) {
  auto* s = static_cast<YString*>(p);
  return y_string_new_len(s->str, static_cast<yssize>(s->len));
}
void string_free(ypointer p) {
  y_string_free(static_cast<YString*>(p), TRUE);
}
ypointer strv_copy(ypointer p) {
  return y_strdupv(static_cast<ychar**>(p));
}
void strv_free(ypointer p) {
  y_strfreev(static_cast<ychar**>(p));
}
// The copy is one more reference to the same YBytes, so both holders see the same object and
// bytes_free drops just one reference.
ypointer bytes_copy(ypointer p) {
  return y_bytes_ref(static_cast<YBytes*>(p));
}
void bytes_free(ypointer p) {
  y_bytes_unref(static_cast<YBytes*>(p));
}
ypointer error_copy(ypointer p) {
  return y_error_copy(static_cast<YError*>(p));
}
void error_free(ypointer p) {
  y_error_free(static_cast<YError*>(p));
}
// Like bytes, a closure is shared by reference: invalidating it through one holder affects the
// others too.
ypointer closure_copy(ypointer p) {
  return y_closure_ref(static_cast<YClosure*>(p));
}
void closure_free(ypointer p) {
  y_closure_unref(static_cast<YClosure*>(p));
}
ypointer value_copy(ypointer p) {
  return y_value_dup(static_cast<YValue*>(p));
}
void value_free(ypointer p) {
  y_value_free(static_cast<YValue*>(p));
}
ypointer variant_type_copy(ypointer p) {
  return y_variant_type_copy(static_cast<const YVariantType*>(p));
}
void variant_type_free(ypointer p) {
  y_variant_type_free(static_cast<YVariantType*>(p));
}

struct BuiltinBoxed {
  const char* name;
  YBoxedCopyFunc copy;
  YBoxedFreeFunc free;
  // Zero until the type is registered. It is written once, under the lock, and read without the
  // lock by builtin_type.
  YType type = 0;
};

// Each enumerator is an index into builtins, so the two lists must keep the same order.
enum Builtin { kClosure, kValue, kStrv, kBytes, kString, kError, kVariantType, kBuiltins };

BuiltinBoxed builtins[] = {
    {"YClosure", closure_copy, closure_free},
    {"YValue", value_copy, value_free},
    {"YStrv", strv_copy, strv_free},
    {"YBytes", bytes_copy, bytes_free},
    {"YString", string_copy, string_free},
    {"YError", error_copy, error_free},
    {"YVariantType", variant_type_copy, variant_type_free},
};
// Catches an entry added to one list and not the other. It compares counts only, so a swapped pair
// would still compile.
static_assert(sizeof builtins / sizeof builtins[0] == kBuiltins);

// Checks the id again under the lock, because two threads may both have read zero in builtin_type;
// the second then finds the first one's id and does not register the name twice. The release store
// pairs with the acquire load there, so a thread that sees the id also sees the registration
// behind it.
YType builtin_register(BuiltinBoxed& b) {
  Guard g(lock());
  if (!b.type) {
    TypeExtra extra;
    extra.boxed_copy = b.copy;
    extra.boxed_free = b.free;
    __atomic_store_n(&b.type, register_library_type(Y_TYPE_BOXED, b.name, 0, 0, extra),
                     __ATOMIC_RELEASE);
  }
  return b.type;
}

// After the first call this costs one atomic load and takes no lock.
YType builtin_type(Builtin which) {
  BuiltinBoxed& b = builtins[which];
  YType id = __atomic_load_n(&b.type, __ATOMIC_ACQUIRE);
  return id ? id : builtin_register(b);
}

// Enumeration and flags classes take their values from the registration.
void enum_class_init(ypointer klass) {
  auto* c = static_cast<YEnumClass*>(klass);
  // The table was put in class_data by y_enum_register_static and is found again through the type
  // id in the class.
  auto* values = static_cast<const YEnumValue*>(type_extra(Y_TYPE_FROM_CLASS(c)).class_data);
  // The class points at the registered table and does not copy it, so the table must live as long
  // as the class is used.
  c->values = const_cast<YEnumValue*>(values);
  c->n_values = 0;
  // An entry with a null value_name ends the table. The first entry sets both limits whatever its
  // value: 3, -1, 7 gives minimum -1, maximum 7 and n_values 3. An empty table leaves the limits
  // as they were.
  for (const YEnumValue* v = values; v && v->value_name; ++v) {
    if (c->n_values == 0 || v->value < c->minimum) c->minimum = v->value;
    if (c->n_values == 0 || v->value > c->maximum) c->maximum = v->value;
    ++c->n_values;
  }
}

void flags_class_init(ypointer klass) {
  auto* c = static_cast<YFlagsClass*>(klass);
  auto* values = static_cast<const YFlagsValue*>(type_extra(Y_TYPE_FROM_CLASS(c)).class_data);
  c->values = const_cast<YFlagsValue*>(values);
  c->n_values = 0;
  c->mask = 0;
  // Ends at the first null value_name, as for enumerations. The mask is the union of all entries:
  // 1, 2 and 4 give 7.
  for (const YFlagsValue* v = values; v && v->value_name; ++v) {
    c->mask |= v->value;
    ++c->n_values;
  }
}

}  // namespace

namespace yobject {

// Matches the exact, case-sensitive name and registers the type if that has not happened yet. A
// name outside the table gives 0.
YType boxed_type_from_name(const char* name) {
  for (BuiltinBoxed& b : builtins)
    if (std::strcmp(b.name, name) == 0) return builtin_type(static_cast<Builtin>(&b - builtins));
  return 0;
}

// Calling this again does no harm, since types that already have an id are skipped.
void boxed_types_register_all() {
  for (BuiltinBoxed& b : builtins) builtin_type(static_cast<Builtin>(&b - builtins));
}

}  // namespace yobject

extern "C" {

// Both functions are required, so y_boxed_copy and y_boxed_free can rely on them for types made
// here.
YType y_boxed_type_register_static(const ychar* name, YBoxedCopyFunc boxed_copy,
                                   YBoxedFreeFunc boxed_free) {
  y_return_val_if_fail(name != nullptr, 0);
  y_return_val_if_fail(boxed_copy != nullptr && boxed_free != nullptr, 0);
  TypeExtra extra;
  extra.boxed_copy = boxed_copy;
  extra.boxed_free = boxed_free;
  return register_type(Y_TYPE_BOXED, name, 0, nullptr, 0, nullptr, Y_TYPE_FLAG_NONE, extra);
}

ypointer y_boxed_copy(YType boxed_type, yconstpointer src_boxed) {
  // The bare Y_TYPE_BOXED is refused because it is abstract and has no copy function of its own.
  y_return_val_if_fail(y_type_fundamental(boxed_type) == Y_TYPE_BOXED && boxed_type != Y_TYPE_BOXED,
                       nullptr);
  if (!src_boxed) return nullptr;
  TypeExtra extra = type_extra(boxed_type);
  y_return_val_if_fail(extra.boxed_copy != nullptr, nullptr);
  return extra.boxed_copy(const_cast<ypointer>(src_boxed));
}

void y_boxed_free(YType boxed_type, ypointer boxed) {
  // Null is accepted before the type is looked at, so freeing nothing is silent even with a wrong
  // type. y_boxed_copy checks the type first.
  if (!boxed) return;
  y_return_if_fail(y_type_fundamental(boxed_type) == Y_TYPE_BOXED && boxed_type != Y_TYPE_BOXED);
  TypeExtra extra = type_extra(boxed_type);
  y_return_if_fail(extra.boxed_free != nullptr);
  extra.boxed_free(boxed);
}

YType y_closure_get_type(void) {
  return builtin_type(kClosure);
}
YType y_value_get_type(void) {
  return builtin_type(kValue);
}
YType y_strv_get_type(void) {
  return builtin_type(kStrv);
}
YType y_bytes_get_type(void) {
  return builtin_type(kBytes);
}
YType y_string_get_type(void) {
  return builtin_type(kString);
}
YType y_error_get_type(void) {
  return builtin_type(kError);
}
YType y_variant_type_get_type(void) {
  return builtin_type(kVariantType);
}

// Only the pointer to the table is stored, and enum_class_init reads it later, so the array must
// be static or otherwise outlive the type.
YType y_enum_register_static(const ychar* name, const YEnumValue* const_static_values) {
  y_return_val_if_fail(name != nullptr && const_static_values != nullptr, 0);
  TypeExtra extra;
  extra.class_data = const_static_values;
  return register_type(Y_TYPE_ENUM, name, sizeof(YEnumClass), enum_class_init, 0, nullptr,
                       Y_TYPE_FLAG_NONE, extra);
}

YType y_flags_register_static(const ychar* name, const YFlagsValue* const_static_values) {
  y_return_val_if_fail(name != nullptr && const_static_values != nullptr, 0);
  TypeExtra extra;
  extra.class_data = const_static_values;
  return register_type(Y_TYPE_FLAGS, name, sizeof(YFlagsClass), flags_class_init, 0, nullptr,
                       Y_TYPE_FLAG_NONE, extra);
}

// With duplicate numbers the earliest entry in the table wins.
YEnumValue* y_enum_get_value(YEnumClass* enum_class, yint value) {
  y_return_val_if_fail(enum_class != nullptr, nullptr);
  for (yuint i = 0; i < enum_class->n_values; ++i)
    if (enum_class->values[i].value == value) return &enum_class->values[i];
  return nullptr;
}

YEnumValue* y_enum_get_value_by_name(YEnumClass* enum_class, const ychar* name) {
  y_return_val_if_fail(enum_class != nullptr && name != nullptr, nullptr);
  for (yuint i = 0; i < enum_class->n_values; ++i)
    if (std::strcmp(enum_class->values[i].value_name, name) == 0) return &enum_class->values[i];
  return nullptr;
}

YEnumValue* y_enum_get_value_by_nick(YEnumClass* enum_class, const ychar* nick) {
  y_return_val_if_fail(enum_class != nullptr && nick != nullptr, nullptr);
  for (yuint i = 0; i < enum_class->n_values; ++i) {
    const char* n = enum_class->values[i].value_nick;
    // A nick may be null and is then skipped. The name needs no such test, since a null name
    // already ended the count.
    if (n && std::strcmp(n, nick) == 0) return &enum_class->values[i];
  }
  return nullptr;
}

YFlagsValue* y_flags_get_first_value(YFlagsClass* flags_class, yuint value) {
  y_return_val_if_fail(flags_class != nullptr, nullptr);
  for (yuint i = 0; i < flags_class->n_values; ++i) {
    yuint v = flags_class->values[i].value;
    // An entry matches when all its bits are set in value. With entries 1, 2 and 4, value 6
    // returns the entry for 2, because 1 & 6 is 0. A zero entry matches only value 0; without that
    // case it would match every value. Table order decides, so a combined entry must precede its
    // single bits to be found first.
    if (v == 0 ? value == 0 : (v & value) == v) return &flags_class->values[i];
  }
  return nullptr;
}

YFlagsValue* y_flags_get_value_by_name(YFlagsClass* flags_class, const ychar* name) {
  y_return_val_if_fail(flags_class != nullptr && name != nullptr, nullptr);
  for (yuint i = 0; i < flags_class->n_values; ++i)
    if (std::strcmp(flags_class->values[i].value_name, name) == 0) return &flags_class->values[i];
  return nullptr;
}

YFlagsValue* y_flags_get_value_by_nick(YFlagsClass* flags_class, const ychar* nick) {
  y_return_val_if_fail(flags_class != nullptr && nick != nullptr, nullptr);
  for (yuint i = 0; i < flags_class->n_values; ++i) {
    const char* n = flags_class->values[i].value_nick;
    if (n && std::strcmp(n, nick) == 0) return &flags_class->values[i];
  }
  return nullptr;
}

}  // extern "C"
