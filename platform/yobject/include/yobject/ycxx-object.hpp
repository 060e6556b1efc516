// Owners for the object library's releasable types. C++ only; not part of
// the C headers.
#pragma once

#include <yexa/ycxx.hpp>
#include <yexa-object.h>

namespace y {

// Any YObject-derived instance, released with y_object_unref.
template <typename T>
using ObjectPtr = Owned<T, y_object_unref>;
using ClosurePtr = Owned<YClosure, y_closure_unref>;
using ParamSpecPtr = Owned<YParamSpec, y_param_spec_unref>;
using ValuePtr = Owned<YValue, y_value_free>;
// The zero-terminated type lists y_type_children hands out.
using TypeListPtr = Owned<YType, y_free>;

}  // namespace y
