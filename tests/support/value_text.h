// A value's text notation and serialised bytes, and a value made from
// bytes, for comparisons in test expectations.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include <yexa.h>
#include <yexa/ycxx.hpp>

// "(none)" for a missing value, so that a failed expectation still prints.
inline std::string value_text(YVariant* v, bool annotate = true) {
  return v ? y::take_string(y_variant_print(v, annotate)) : "(none)";
}

// The serialised bytes of a value, as they stand (zeros for a value whose
// bytes are implied, such as a default).
inline std::string value_bytes(YVariant* v) {
  const char* p = static_cast<const char*>(y_variant_get_data(v));
  return p ? std::string(p, y_variant_get_size(v)) : std::string(y_variant_get_size(v), '\0');
}

// A value of `type` read in place from `bytes`, which must outlive it;
// trusted, or checked as it is read.
inline y::VariantPtr value_from_bytes(const char* type, const std::string& bytes, bool trusted) {
  return y::sink(y_variant_new_from_data(Y_VARIANT_TYPE(type), bytes.data(), bytes.size(), trusted,
                                         nullptr, nullptr));
}

// A value of `type` read from its text notation; a failed expectation that
// carries the parser's message when the text does not parse.
inline y::VariantPtr value_parsed(const char* type, const std::string& text) {
  y::Error err;
  y::VariantPtr v = y::sink(y_variant_parse(Y_VARIANT_TYPE(type), text.data(),
                                            text.data() + text.size(), nullptr, err.out()));
  EXPECT_TRUE(v) << text.substr(0, 80) << ": " << err.message();
  return v;
}

// Numbers of each digit count, at both of its ends: every width of the
// number readers and printers, as array text.
inline constexpr const char* kEveryDigitCount =
    "[0, 1, 9, 10, 99, 100, 999, 1000, 9999, 10000, 99999, 100000, 999999, 1000000, 9999999, "
    "10000000, 99999999, 100000000, 999999999, 1000000000, 9999999999, 10000000000, "
    "99999999999, 100000000000, 999999999999, 1000000000000, 9999999999999, 10000000000000, "
    "99999999999999, 100000000000000, 999999999999999, 1000000000000000, 9999999999999999, "
    "10000000000000000, 99999999999999999, 100000000000000000, 999999999999999999, "
    "1000000000000000000, 9999999999999999999, 10000000000000000000, 18446744073709551615]";
inline constexpr const char* kEveryNegativeDigitCount =
    "[-9223372036854775808, -0, -1, -9, -10, -99, -100, -999, -1000, -9999, -10000, -99999, "
    "-100000, -999999, -1000000, -9999999, -10000000, -99999999, -100000000, -999999999, "
    "-1000000000, -9999999999, -10000000000, -99999999999, -100000000000, -999999999999, "
    "-1000000000000, -9999999999999, -10000000000000, -99999999999999, -100000000000000, "
    "-999999999999999, -1000000000000000, -9999999999999999, -10000000000000000, "
    "-99999999999999999, -100000000000000000, -999999999999999999, -1000000000000000000]";
