// The standard marshallers. Each parameter kind knows how to read itself
// from a YValue and from a variable argument list (with the copy that a list
// argument needs unless it is static-scope); one template per form then
// builds every signature.
#define Y_LOG_DOMAIN "Yexa-YObject"
#include "yobject-private.h"

#include <tuple>
#include <utility>

namespace {

bool is_static(YType t) {
  return (t & Y_SIGNAL_TYPE_STATIC_SCOPE) != 0;
}
// Gives the bare type id, which the boxed functions need for their lookup.
YType plain(YType t) {
  return t & ~Y_SIGNAL_TYPE_STATIC_SCOPE;
}

// A plain kind: no copy for list arguments.
template <typename C, typename Promoted>
struct Plain {
  using CType = C;
  // C passes ychar as an int and yfloat as a double in a variable argument list, so the argument
  // must be read as Promoted and then narrowed to C.
  static C from_list(va_list* ap, YType) { return static_cast<C>(va_arg(*ap, Promoted)); }
  // Does nothing; it exists so marshal_list can release every argument in the same way, whatever
  // its kind.
  static void release(C, YType) {}
};

struct Boolean : Plain<yboolean, yboolean> {
  static yboolean get(const YValue* v) { return v->data[0].v_int; }
};
// The slot holds the sign-extended int, and the cast brings back the original character.
struct Char : Plain<ychar, yint> {
  static ychar get(const YValue* v) { return static_cast<ychar>(v->data[0].v_int); }
};
// Reading a promoted yuchar as yuint is allowed, since its values fit both int and unsigned int.
struct UChar : Plain<yuchar, yuint> {
  static yuchar get(const YValue* v) { return static_cast<yuchar>(v->data[0].v_uint); }
};
struct Int : Plain<yint, yint> {
  static yint get(const YValue* v) { return v->data[0].v_int; }
};
struct UInt : Plain<yuint, yuint> {
  static yuint get(const YValue* v) { return v->data[0].v_uint; }
};
struct Long : Plain<ylong, ylong> {
  static ylong get(const YValue* v) { return v->data[0].v_long; }
};
struct ULong : Plain<yulong, yulong> {
  static yulong get(const YValue* v) { return v->data[0].v_ulong; }
};
// The slot is a ylong, but the callback and the argument list use a yint, so the two readers
// differ in width.
struct Enum : Plain<yint, yint> {
  static yint get(const YValue* v) { return static_cast<yint>(v->data[0].v_long); }
};
struct Flags : Plain<yuint, yuint> {
  static yuint get(const YValue* v) { return static_cast<yuint>(v->data[0].v_ulong); }
};
// The value stores a real yfloat, while the argument list carries a ydouble.
struct Float : Plain<yfloat, ydouble> {
  static yfloat get(const YValue* v) { return v->data[0].v_float; }
};
struct Double : Plain<ydouble, ydouble> {
  static ydouble get(const YValue* v) { return v->data[0].v_double; }
};
struct Pointer : Plain<ypointer, ypointer> {
  static ypointer get(const YValue* v) { return v->data[0].v_pointer; }
};

// The reference kinds from here on pair from_list with release. Both test the same type word, so
// release frees exactly what from_list made and leaves a static-scope string to the caller. get
// borrows the pointer from the YValue and is never paired with release.
struct String {
  using CType = ypointer;
  static ypointer get(const YValue* v) { return v->data[0].v_pointer; }
  static ypointer from_list(va_list* ap, YType t) {
    auto* p = va_arg(*ap, ypointer);
    // The callback gets its own copy, so the string stays valid even if the caller's is changed or
    // freed during the call. Null is passed through.
    return (!is_static(t) && p) ? y_strdup(static_cast<const char*>(p)) : p;
  }
  static void release(ypointer p, YType t) {
    if (!is_static(t) && p) y_free(p);
  }
};
struct Param {
  using CType = ypointer;
  static ypointer get(const YValue* v) { return v->data[0].v_pointer; }
  static ypointer from_list(va_list* ap, YType t) {
    auto* p = va_arg(*ap, ypointer);
    // One reference, not a duplicate, is enough to keep the spec alive for the call.
    return (!is_static(t) && p) ? y_param_spec_ref(static_cast<YParamSpec*>(p)) : p;
  }
  static void release(ypointer p, YType t) {
    if (!is_static(t) && p) y_param_spec_unref(static_cast<YParamSpec*>(p));
  }
};
struct Boxed {
  using CType = ypointer;
  static ypointer get(const YValue* v) { return v->data[0].v_pointer; }
  static ypointer from_list(va_list* ap, YType t) {
    auto* p = va_arg(*ap, ypointer);
    // The static-scope bit must be stripped first, because y_boxed_copy looks the type up by id.
    return (!is_static(t) && p) ? y_boxed_copy(plain(t), p) : p;
  }
  static void release(ypointer p, YType t) {
    if (!is_static(t) && p) y_boxed_free(plain(t), p);
  }
};
struct Object {
  using CType = ypointer;
  static ypointer get(const YValue* v) { return v->data[0].v_pointer; }
  // Objects are always held for the call, static scope or not.
  static ypointer from_list(va_list* ap, YType) {
    auto* p = va_arg(*ap, ypointer);
    return p ? y_object_ref(p) : p;
  }
  static void release(ypointer p, YType) {
    if (p) y_object_unref(p);
  }
};
struct Variant {
  using CType = ypointer;
  static ypointer get(const YValue* v) { return v->data[0].v_pointer; }
  static ypointer from_list(va_list* ap, YType t) {
    auto* p = va_arg(*ap, ypointer);
    // Sinking turns a floating reference into the one held here. A variant built in the call
    // expression is therefore freed by release unless the callback kept a reference; one that was
    // not floating gains a reference and loses it again.
    return (!is_static(t) && p) ? y_variant_ref_sink(static_cast<YVariant*>(p)) : p;
  }
  static void release(ypointer p, YType t) {
    if (!is_static(t) && p) y_variant_unref(static_cast<YVariant*>(p));
  }
};

// Return kinds.
struct Void {
  using CType = void;
};
struct RetBoolean {
  using CType = yboolean;
  static void set(YValue* rv, yboolean b) { y_value_set_boolean(rv, b); }
};
struct RetString {
  using CType = ychar*;
  // The callback must return a y_malloc'd string or null, as the value takes it over without
  // copying.
  static void set(YValue* rv, ychar* s) { y_value_take_string(rv, s); }
};

// The callback is called as (data1, arguments, data2). Normally the instance comes first and the
// closure's data last; a swapped closure has them the other way round, so a function that takes
// only its data can be connected directly.
void pick_data(YClosure* closure, ypointer instance, ypointer* data1, ypointer* data2) {
  if (Y_CCLOSURE_SWAP_DATA(closure)) {
    *data1 = closure->data;
    *data2 = instance;
  } else {
    *data1 = instance;
    *data2 = closure->data;
  }
}

// Calls the callback with arguments read straight from the values. Nothing is copied or
// referenced, so the caller's param_values must stay alive during the call. The callback must
// really have the signature Func, since the cast cannot check it.
template <typename R, typename... A, size_t... I>
void marshal_values(YClosure* closure, YValue* return_value, yuint n_param_values,
                    const YValue* param_values, ypointer marshal_data, std::index_sequence<I...>) {
  using Func = typename R::CType (*)(ypointer, typename A::CType..., ypointer);
  // Tested before the call, so a missing return_value means the callback does not run at all.
  if constexpr (!std::is_void_v<typename R::CType>) y_return_if_fail(return_value != nullptr);
  y_return_if_fail(n_param_values == 1 + sizeof...(A));
  ypointer data1, data2;
  pick_data(closure, y_value_peek_pointer(param_values + 0), &data1, &data2);
  // A non-null marshal_data replaces the closure's own callback, so one closure can be used to
  // call some other function of the same signature.
  auto callback = reinterpret_cast<Func>(
      marshal_data ? marshal_data : reinterpret_cast<YCClosure*>(closure)->callback);
  if constexpr (std::is_void_v<typename R::CType>) {
    callback(data1, A::get(param_values + 1 + I)..., data2);
  } else {
    R::set(return_value, callback(data1, A::get(param_values + 1 + I)..., data2));
  }
}

// Does the same from an argument list, without building YValues. The arguments are read and held
// first, then the callback runs, then each is released with its own type word, so param_types must
// not change in between.
template <typename R, typename... A, size_t... I>
void marshal_list(YClosure* closure, YValue* return_value, ypointer instance, va_list args,
                  ypointer marshal_data, int n_params, YType* param_types,
                  std::index_sequence<I...>) {
  using Func = typename R::CType (*)(ypointer, typename A::CType..., ypointer);
  if constexpr (!std::is_void_v<typename R::CType>) y_return_if_fail(return_value != nullptr);
  // Unlike marshal_values, the count leaves out the instance, which arrives as its own parameter.
  y_return_if_fail(n_params == static_cast<int>(sizeof...(A)));
  va_list copy;
  va_copy(copy, args);
  // Braced initialisation reads the arguments left to right.
  std::tuple<typename A::CType...> arg{A::from_list(&copy, param_types[I])...};
  va_end(copy);
  ypointer data1, data2;
  pick_data(closure, instance, &data1, &data2);
  auto callback = reinterpret_cast<Func>(
      marshal_data ? marshal_data : reinterpret_cast<YCClosure*>(closure)->callback);
  if constexpr (std::is_void_v<typename R::CType>) {
    callback(data1, std::get<I>(arg)..., data2);
  } else {
    // The result is stored before the arguments are released.
    R::set(return_value, callback(data1, std::get<I>(arg)..., data2));
  }
  (A::release(std::get<I>(arg), param_types[I]), ...);
}

// Wraps the two templates in functions with the marshaller signatures and supplies the index
// sequence that numbers the arguments. The unnamed parameter in values is the invocation hint,
// which is not used.
template <typename R, typename... A>
struct Marshaller {
  static void values(YClosure* closure, YValue* return_value, yuint n_param_values,
                     const YValue* param_values, ypointer, ypointer marshal_data) {
    marshal_values<R, A...>(closure, return_value, n_param_values, param_values, marshal_data,
                            std::index_sequence_for<A...>{});
  }
  static void list(YClosure* closure, YValue* return_value, ypointer instance, va_list args,
                   ypointer marshal_data, int n_params, YType* param_types) {
    marshal_list<R, A...>(closure, return_value, instance, args, marshal_data, n_params,
                          param_types, std::index_sequence_for<A...>{});
  }
};

}  // namespace

// Defines a pair: the plain name takes YValues, the name with a trailing v takes an argument list.
// The macro is variadic because the kinds are separated by commas; the first is the return kind,
// the rest the parameters in order.
#define STANDARD_MARSHALLER(name, ...)                                                           \
  void y_cclosure_marshal_##name(YClosure* closure, YValue* return_value, yuint n_param_values,  \
                                 const YValue* param_values, ypointer invocation_hint,           \
                                 ypointer marshal_data) {                                        \
    Marshaller<__VA_ARGS__>::values(closure, return_value, n_param_values, param_values,         \
                                    invocation_hint, marshal_data);                              \
  }                                                                                              \
  void y_cclosure_marshal_##name##v(YClosure* closure, YValue* return_value, ypointer instance,  \
                                    va_list args, ypointer marshal_data, int n_params,           \
                                    YType* param_types) {                                        \
    Marshaller<__VA_ARGS__>::list(closure, return_value, instance, args, marshal_data, n_params, \
                                  param_types);                                                  \
  }

extern "C" {
// The name is only pasted, so nothing checks it against the kinds listed after it. For example,
// VOID__UINT_POINTER with Void, UInt, Pointer expects three values in the plain form and n_params
// of 2 in the v form.
STANDARD_MARSHALLER(VOID__VOID, Void)
STANDARD_MARSHALLER(VOID__BOOLEAN, Void, Boolean)
STANDARD_MARSHALLER(VOID__CHAR, Void, Char)
STANDARD_MARSHALLER(VOID__UCHAR, Void, UChar)
STANDARD_MARSHALLER(VOID__INT, Void, Int)
STANDARD_MARSHALLER(VOID__UINT, Void, UInt)
STANDARD_MARSHALLER(VOID__LONG, Void, Long)
STANDARD_MARSHALLER(VOID__ULONG, Void, ULong)
STANDARD_MARSHALLER(VOID__ENUM, Void, Enum)
STANDARD_MARSHALLER(VOID__FLAGS, Void, Flags)
STANDARD_MARSHALLER(VOID__FLOAT, Void, Float)
STANDARD_MARSHALLER(VOID__DOUBLE, Void, Double)
STANDARD_MARSHALLER(VOID__STRING, Void, String)
STANDARD_MARSHALLER(VOID__PARAM, Void, Param)
STANDARD_MARSHALLER(VOID__BOXED, Void, Boxed)
STANDARD_MARSHALLER(VOID__POINTER, Void, Pointer)
STANDARD_MARSHALLER(VOID__OBJECT, Void, Object)
STANDARD_MARSHALLER(VOID__VARIANT, Void, Variant)
STANDARD_MARSHALLER(VOID__UINT_POINTER, Void, UInt, Pointer)
STANDARD_MARSHALLER(BOOL__FLAGS, RetBoolean, Flags)
STANDARD_MARSHALLER(STRING__OBJECT_POINTER, RetString, Object, Pointer)
STANDARD_MARSHALLER(BOOL__BOXED_BOXED, RetBoolean, Boxed, Boxed)
}
