// Text notation from untrusted input. The input is the text, optionally
// preceded by an expected type string and a 0 byte. Whatever parses must
// print, read back from its annotated text as the same value, and survive
// a trip through the serialised form, printing the same text from its
// unchecked bytes.
#include <cstdint>
#include <cstring>
#include <string>

#include <yexa/ycxx.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  y_log_set_always_fatal(YLogLevelFlags(Y_LOG_LEVEL_CRITICAL | Y_LOG_LEVEL_WARNING));
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string type;
  size_t nul = input.find('\0');
  if (nul != std::string::npos) {
    type = input.substr(0, nul);
    input.erase(0, nul + 1);
    if (!y_variant_type_string_is_valid(type.c_str())) return 0;
  }
  // The text is not NUL-terminated: the limit ends it, so a read past it
  // shows up under the sanitizer.
  auto* text = static_cast<char*>(y_malloc(input.size() ? input.size() : 1));
  std::memcpy(text, input.data(), input.size());
  y::Error err;
  y::VariantPtr v = y::sink(y_variant_parse(type.empty() ? nullptr : Y_VARIANT_TYPE(type.c_str()),
                                            text, text + input.size(), nullptr, err.out()));
  y_free(text);
  if (!v) {
    if (!err) __builtin_trap();
    if (input.find('\0') == std::string::npos)
      y_free(y_variant_parse_error_print_context(err.get(), input.c_str()));
    return 0;
  }
  if (!type.empty() && !y_variant_is_of_type(v.get(), Y_VARIANT_TYPE(type.c_str())))
    __builtin_trap();
  // Against "*" only the syntax tree reads the text, and "@T text" makes it
  // read the text as T: both readers must make the same bytes.
  if (type.empty() || y_variant_type_is_definite(Y_VARIANT_TYPE(type.c_str()))) {
    std::string prefixed = type.empty() ? input : "@" + type + " " + input;
    y::VariantPtr tree = y::sink(y_variant_parse(
        Y_VARIANT_TYPE("*"), prefixed.data(), prefixed.data() + prefixed.size(), nullptr, nullptr));
    if (!tree || !y_variant_is_of_type(tree.get(), y_variant_get_type(v.get())) ||
        y_variant_get_size(tree.get()) != y_variant_get_size(v.get()) ||
        (y_variant_get_size(v.get()) &&
         std::memcmp(y_variant_get_data(tree.get()), y_variant_get_data(v.get()),
                     y_variant_get_size(v.get())) != 0))
      __builtin_trap();
  }
  std::string annotated = y::take_string(y_variant_print(v.get(), TRUE));
  y_free(y_variant_print(v.get(), FALSE));
  y::VariantPtr again =
      y::sink(y_variant_parse(nullptr, annotated.c_str(), nullptr, nullptr, err.out()));
  if (!again || !y_variant_equal(again.get(), v.get())) __builtin_trap();
  y::VariantPtr normal(y_variant_get_normal_form(v.get()));
  y::BytesPtr bytes(y_variant_get_data_as_bytes(normal.get()));
  y::VariantPtr back =
      y::sink(y_variant_new_from_bytes(y_variant_get_type(v.get()), bytes.get(), FALSE));
  // The same bytes unchecked print through the general printer, the parsed
  // value through the cursor: the texts must be the same.
  for (bool annotate : {false, true})
    if (y::take_string(y_variant_print(back.get(), annotate)) !=
        y::take_string(y_variant_print(v.get(), annotate)))
      __builtin_trap();
  if (!y_variant_equal(back.get(), v.get()) || !y_variant_is_normal_form(back.get()))
    __builtin_trap();
  return 0;
}
