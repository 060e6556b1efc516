// The text notation of a value, for comparisons in test expectations.
#pragma once

#include <string>

#include <yexa.h>
#include <yexa/ycxx.hpp>

// "(none)" for a missing value, so that a failed expectation still prints.
inline std::string value_text(YVariant* v, bool annotate = true) {
  return v ? y::take_string(y_variant_print(v, annotate)) : "(none)";
}
