/* Variant type strings.
 *
 * A type string names the type of a variant value:
 *   b boolean, y byte, n int16, q uint16, i int32, u uint32, x int64,
 *   t uint64, h handle (int32), d double, s string, o object path,
 *   g signature, v variant, aT array of T, mT maybe T, (T1...Tn) tuple,
 *   {KV} dictionary entry (K basic, V any), and the indefinite types
 *   '*' (any type), '?' (any basic type) and 'r' (any tuple).
 * A type is definite when it contains none of '*', '?', 'r'. Values always
 * have definite types; indefinite ones describe sets of types (for
 * y_variant_type_is_subtype_of, builders and expected types of the parser).
 *
 * A YVariantType pointer points at the first character of a type string
 * that need not end there: y_variant_type_element() of "as" points into
 * "as" at "s". Functions here read exactly one complete type from such a
 * pointer. Types nest at most Y_VARIANT_MAX_RECURSION_DEPTH deep; deeper
 * strings are invalid.
 */
#ifndef YEXA_YVARIANTTYPE_H
#define YEXA_YVARIANTTYPE_H

#include <yexa/ytypes.h>

Y_BEGIN_DECLS

typedef struct _YVariantType YVariantType;

#define Y_VARIANT_MAX_RECURSION_DEPTH 128

#define Y_VARIANT_TYPE(type_string) ((const YVariantType*)(type_string))

#define Y_VARIANT_TYPE_BOOLEAN ((const YVariantType*)"b")
#define Y_VARIANT_TYPE_BYTE ((const YVariantType*)"y")
#define Y_VARIANT_TYPE_INT16 ((const YVariantType*)"n")
#define Y_VARIANT_TYPE_UINT16 ((const YVariantType*)"q")
#define Y_VARIANT_TYPE_INT32 ((const YVariantType*)"i")
#define Y_VARIANT_TYPE_UINT32 ((const YVariantType*)"u")
#define Y_VARIANT_TYPE_INT64 ((const YVariantType*)"x")
#define Y_VARIANT_TYPE_UINT64 ((const YVariantType*)"t")
#define Y_VARIANT_TYPE_HANDLE ((const YVariantType*)"h")
#define Y_VARIANT_TYPE_DOUBLE ((const YVariantType*)"d")
#define Y_VARIANT_TYPE_STRING ((const YVariantType*)"s")
#define Y_VARIANT_TYPE_OBJECT_PATH ((const YVariantType*)"o")
#define Y_VARIANT_TYPE_SIGNATURE ((const YVariantType*)"g")
#define Y_VARIANT_TYPE_VARIANT ((const YVariantType*)"v")
#define Y_VARIANT_TYPE_ANY ((const YVariantType*)"*")
#define Y_VARIANT_TYPE_BASIC ((const YVariantType*)"?")
#define Y_VARIANT_TYPE_MAYBE ((const YVariantType*)"m*")
#define Y_VARIANT_TYPE_ARRAY ((const YVariantType*)"a*")
#define Y_VARIANT_TYPE_TUPLE ((const YVariantType*)"r")
#define Y_VARIANT_TYPE_UNIT ((const YVariantType*)"()")
#define Y_VARIANT_TYPE_DICT_ENTRY ((const YVariantType*)"{?*}")
#define Y_VARIANT_TYPE_DICTIONARY ((const YVariantType*)"a{?*}")
#define Y_VARIANT_TYPE_STRING_ARRAY ((const YVariantType*)"as")
#define Y_VARIANT_TYPE_OBJECT_PATH_ARRAY ((const YVariantType*)"ao")
#define Y_VARIANT_TYPE_BYTESTRING ((const YVariantType*)"ay")
#define Y_VARIANT_TYPE_BYTESTRING_ARRAY ((const YVariantType*)"aay")
#define Y_VARIANT_TYPE_VARDICT ((const YVariantType*)"a{sv}")

/* TRUE when the whole NUL-terminated string is exactly one valid type. */
yboolean y_variant_type_string_is_valid(const ychar* type_string);
/* Reads one valid type from string (up to limit, or the NUL when limit is
 * NULL); on success sets *endptr (when not NULL) just past it. */
yboolean y_variant_type_string_scan(const ychar* string, const ychar* limit, const ychar** endptr);

/* A newly allocated, NUL-terminated copy of a valid type string. */
YVariantType* y_variant_type_new(const ychar* type_string);
YVariantType* y_variant_type_copy(const YVariantType* type);
void y_variant_type_free(YVariantType* type); /* accepts NULL */

/* The first character of the type; the type is the next
 * y_variant_type_get_string_length() characters (no terminator in general). */
const ychar* y_variant_type_peek_string(const YVariantType* type);
ysize y_variant_type_get_string_length(const YVariantType* type);
ychar* y_variant_type_dup_string(const YVariantType* type); /* NUL-terminated, y_free */

yboolean y_variant_type_equal(const YVariantType* type1, const YVariantType* type2);
yuint y_variant_type_hash(const YVariantType* type);

yboolean y_variant_type_is_definite(const YVariantType* type);
yboolean y_variant_type_is_basic(const YVariantType* type);     /* also '?' */
yboolean y_variant_type_is_container(const YVariantType* type); /* a, m, (), {}, v, r, '*' */
yboolean y_variant_type_is_array(const YVariantType* type);
yboolean y_variant_type_is_maybe(const YVariantType* type);
yboolean y_variant_type_is_tuple(const YVariantType* type); /* also 'r' */
yboolean y_variant_type_is_dict_entry(const YVariantType* type);
yboolean y_variant_type_is_variant(const YVariantType* type);

/* TRUE when every value of `type` is also of `supertype`, for example
 * "a{sv}" of "a*", "i" of "?", "(is)" of "r", "(i*)" of "(**)". */
yboolean y_variant_type_is_subtype_of(const YVariantType* type, const YVariantType* supertype);

/* The element type of an array or maybe type (a pointer into `type`). */
const YVariantType* y_variant_type_element(const YVariantType* type);
/* Members of a tuple or dictionary entry: first (NULL for "()"), then next
 * (NULL after the last). key and value of a dictionary entry. */
const YVariantType* y_variant_type_first(const YVariantType* type);
const YVariantType* y_variant_type_next(const YVariantType* type);
const YVariantType* y_variant_type_key(const YVariantType* type);
const YVariantType* y_variant_type_value(const YVariantType* type);
ysize y_variant_type_n_items(const YVariantType* type);

/* Composite types, newly allocated (y_variant_type_free). */
YVariantType* y_variant_type_new_array(const YVariantType* element);
YVariantType* y_variant_type_new_maybe(const YVariantType* element);
/* length -1: items is NULL-terminated. */
YVariantType* y_variant_type_new_tuple(const YVariantType* const* items, yint length);
YVariantType* y_variant_type_new_dict_entry(const YVariantType* key, const YVariantType* value);

Y_END_DECLS

#endif
