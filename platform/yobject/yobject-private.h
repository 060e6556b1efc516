// Internal interfaces shared by the object library's source files.
#pragma once

#include <yexa-object.h>

#include <mutex>

namespace yobject {

// One lock for the type and signal registries. Recursive, because class
// initialisers call back into the registry (install properties, create
// signals). Never held while a user callback other than a class or
// instance initialiser runs.
std::recursive_mutex& lock();
using Guard = std::lock_guard<std::recursive_mutex>;

struct TypeExtra {
  const void* class_data = nullptr;  // enum/flags value tables
  YBoxedCopyFunc boxed_copy = nullptr;
  YBoxedFreeFunc boxed_free = nullptr;
};

// Registration with the extras that the public functions do not take.
YType register_type(YType parent, const char* name, yuint class_size, YClassInitFunc class_init,
                    yuint instance_size, YInstanceInitFunc instance_init, YTypeFlags flags,
                    const TypeExtra& extra);
// The extras of a type or of its nearest ancestor that has them.
TypeExtra type_extra(YType type);

// Hooks of the classed fundamentals and the library's own types.
void object_class_init(ypointer klass);
void object_instance_init(ypointer instance);
void param_class_init(ypointer klass);
void register_builtin_object_types();
// The library's property-description (YParam) and boxed types are each
// registered on the first use of its type (its get-type function, its name,
// or the list of its fundamental's children): a tool that makes three kinds
// of properties registers three types, not the whole family.
YType register_library_type(YType parent, const char* name, yuint class_size, yuint instance_size,
                            const TypeExtra& extra);
YType param_type_from_name(const char* name);
YType boxed_type_from_name(const char* name);
void param_types_register_all();
void boxed_types_register_all();

// The variable-argument-list helpers of values, for signals and properties.
bool value_collect(YValue* value, va_list* args, bool static_scope);
bool value_lcopy(const YValue* value, va_list* args);

}  // namespace yobject
