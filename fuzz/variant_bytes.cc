// Serialised bytes from untrusted input, read as a value of a type taken
// from the input: a type string, a 0 byte, then the bytes. Reading must stay
// inside the bytes; reading through format strings must read what reading
// by index does; the normal form must be normal and read as the same value;
// byte-swapping twice must give the normal form back.
#include <cstdint>
#include <cstring>
#include <string>

#include <yexa/ycxx.hpp>

static void walk(YVariant* v, int depth) {
  if (!y_variant_is_container(v) || depth > 4) return;
  YVariantIter iter;
  y_variant_iter_init(&iter, v);
  while (YVariant* child = y_variant_iter_next_value(&iter)) {
    walk(child, depth + 1);
    y_variant_unref(child);
  }
}

// The members of a tuple read through one format string must be the
// members read one by one by index, whatever the framing says.
static void check_members(YVariant* v) {
  const char* t = y_variant_get_type_string(v);
  if (t[0] != '(' && t[0] != '{') return;
  size_t n = y_variant_n_children(v);
  if (n == 0 || n > 8) return;
  std::string format(1, t[0]);
  for (const YVariantType* m = y_variant_type_first(y_variant_get_type(v)); m;
       m = y_variant_type_next(m))
    format +=
        '@' + std::string(reinterpret_cast<const char*>(m), y_variant_type_get_string_length(m));
  format += t[0] == '(' ? ')' : '}';
  YVariant* got[8] = {};
  y_variant_get(v, format.c_str(), &got[0], &got[1], &got[2], &got[3], &got[4], &got[5], &got[6],
                &got[7]);
  for (size_t i = 0; i < n; i++) {
    y::VariantPtr by_index(y_variant_get_child_value(v, i));
    y::VariantPtr by_format(got[i]);
    if (!by_format || y::take_string(y_variant_print(by_format.get(), TRUE)) !=
                          y::take_string(y_variant_print(by_index.get(), TRUE)))
      __builtin_trap();
  }
}

// What one format item stored: a leaf made into a value again (strings are
// borrowed), so that it prints as the child does; values are kept as they are.
union Slot {
  yboolean b;
  yuint8 y;
  yint16 n;
  yuint16 q;
  yint32 i;
  yuint32 u;
  yint64 x;
  yuint64 t;
  double d;
  const char* str;
  YVariant* value;
};

static YVariant* slot_value(char kind, const Slot& s) {
  switch (kind) {
    case 'b':
      return y_variant_new_boolean(s.b);
    case 'y':
      return y_variant_new_byte(s.y);
    case 'n':
      return y_variant_new_int16(s.n);
    case 'q':
      return y_variant_new_uint16(s.q);
    case 'i':
      return y_variant_new_int32(s.i);
    case 'h':
      return y_variant_new_handle(s.i);
    case 'u':
      return y_variant_new_uint32(s.u);
    case 'x':
      return y_variant_new_int64(s.x);
    case 't':
      return y_variant_new_uint64(s.t);
    case 'd':
      return y_variant_new_double(s.d);
    case 's':
      return y_variant_new_string(s.str);
    case 'o':
      return y_variant_new_object_path(s.str);
    case 'g':
      return y_variant_new_signature(s.str);
    default:
      return nullptr;
  }
}

// The elements of an array of leaves, boxed values or flat tuples of them,
// read in place through one format string (by iteration and by loop), must
// be the elements read by index, whatever the bytes say.
static void check_elements(YVariant* v) {
  const char* t = y_variant_get_type_string(v);
  if (t[0] != 'a') return;
  const char* e = t + 1;
  bool tuple = e[0] == '(' || e[0] == '{';
  std::string kinds = tuple ? std::string(e + 1, std::strlen(e) - 2) : std::string(e);
  if (kinds.empty() || kinds.size() > 8) return;
  std::string format = tuple ? std::string(1, e[0]) : std::string();
  for (char k : kinds) {
    if (!std::strchr("bynqihuxtdsogv", k)) return;
    format += k == 's' || k == 'o' || k == 'g' ? std::string("&") + k : std::string(1, k);
  }
  if (tuple) format += e[0] == '(' ? ')' : '}';
  for (bool loop : {false, true}) {
    YVariantIter iter;
    y_variant_iter_init(&iter, v);
    Slot s[8] = {};
    for (size_t i = 0;; i++) {
      auto next = loop ? y_variant_iter_loop : y_variant_iter_next;
      if (!next(&iter, format.c_str(), &s[0], &s[1], &s[2], &s[3], &s[4], &s[5], &s[6], &s[7]))
        break;
      y::VariantPtr elem(y_variant_get_child_value(v, i));
      for (size_t k = 0; k < kinds.size(); k++) {
        y::VariantPtr want(tuple ? y_variant_get_child_value(elem.get(), k)
                                 : y_variant_ref(elem.get()));
        if (kinds[k] == 'v') want = y::VariantPtr(y_variant_get_variant(want.get()));
        y::VariantPtr got(kinds[k] == 'v' ? y_variant_ref(s[k].value)
                                          : y_variant_ref_sink(slot_value(kinds[k], s[k])));
        if (y::take_string(y_variant_print(got.get(), TRUE)) !=
            y::take_string(y_variant_print(want.get(), TRUE)))
          __builtin_trap();
        if (!loop && kinds[k] == 'v') y_variant_unref(s[k].value);
      }
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  y_log_set_always_fatal(YLogLevelFlags(Y_LOG_LEVEL_CRITICAL | Y_LOG_LEVEL_WARNING));
  const void* nul = std::memchr(data, 0, size);
  if (!nul) return 0;
  std::string type(reinterpret_cast<const char*>(data),
                   size_t(static_cast<const uint8_t*>(nul) - data));
  if (!y_variant_type_string_is_valid(type.c_str()) ||
      !y_variant_type_is_definite(Y_VARIANT_TYPE(type.c_str())))
    return 0;
  size_t off = type.size() + 1;
  size_t n = size - off;
  // An exact-size copy, so that any read past the end is caught.
  void* copy = n ? y_memdup2(data + off, n) : nullptr;
  y::VariantPtr v = y::sink(y_variant_new_from_data(Y_VARIANT_TYPE(type.c_str()), copy ? copy : "",
                                                    n, FALSE, copy ? y_free : nullptr, copy));
  std::string text = y::take_string(y_variant_print(v.get(), TRUE));
  walk(v.get(), 0);
  check_members(v.get());
  check_elements(v.get());
  y::VariantPtr normal(y_variant_get_normal_form(v.get()));
  if (!y_variant_is_normal_form(normal.get()) || !y_variant_equal(normal.get(), v.get()))
    __builtin_trap();
  if (y::take_string(y_variant_print(normal.get(), TRUE)) != text) __builtin_trap();
  // A builder of the same type fed the children makes the same bytes.
  const char* t = type.c_str();
  if ((t[0] == 'a' || t[0] == '(') && y_variant_n_children(normal.get()) > 0) {
    YVariantBuilder b;
    y_variant_builder_init(&b, Y_VARIANT_TYPE(t));
    YVariantIter iter;
    y_variant_iter_init(&iter, normal.get());
    while (YVariant* child = y_variant_iter_next_value(&iter)) {
      y_variant_builder_add_value(&b, child);
      y_variant_unref(child);
    }
    y::VariantPtr rebuilt = y::sink(y_variant_builder_end(&b));
    size_t n_bytes = y_variant_get_size(normal.get());
    if (!rebuilt || y_variant_get_size(rebuilt.get()) != n_bytes ||
        (n_bytes && std::memcmp(y_variant_get_data(rebuilt.get()), y_variant_get_data(normal.get()),
                                n_bytes) != 0))
      __builtin_trap();
  }
  y::VariantPtr swapped(y_variant_byteswap(v.get()));
  y::VariantPtr back(y_variant_byteswap(swapped.get()));
  if (!y_variant_equal(back.get(), normal.get())) __builtin_trap();
  (void)y_variant_hash(v.get());
  return 0;
}
