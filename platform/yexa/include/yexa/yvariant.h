/* Variant values: immutable, reference-counted typed values with a
 * serialised byte form and a text notation.
 *
 * Ownership. A newly made value (y_variant_new_*, builders, parsing) is
 * "floating": the first container or y_variant_ref_sink() that takes it
 * over owns that reference. Functions documented as returning a "new
 * reference" give a non-floating reference that the caller releases with
 * y_variant_unref (which accepts NULL).
 *
 * Serialised form (little-endian, as written by this library)
 *
 *   type      alignment  size
 *   b y       1          1 (boolean 0 or 1)
 *   n q       2          2
 *   i u h     4          4
 *   x t d     8          8 (d: IEEE 754 binary64)
 *   s o g     1          the bytes, then one 0 byte
 *   v         8          child bytes, 0 byte, child type string (no terminator)
 *   mT        as T       nothing: 0 bytes; just x: x, plus one 0 byte when
 *                        T is variable-size
 *   aT        as T       fixed T: elements back to back; variable T: each
 *                        element at the next multiple of T's alignment,
 *                        then one end offset per element, in order
 *   (...) {KV} largest member alignment (1 for "()"); members in order,
 *                        each aligned; the end offset of every
 *                        variable-size member but the last, written after
 *                        the last member in reverse order; a fixed-size
 *                        tuple is padded to its alignment; "()" is one 0 byte
 *
 * Offsets are unsigned little-endian of width 0 (container size 0), 1
 * (size <= 0xff), 2 (<= 0xffff), 4 (<= 0xffffffff) or 8 bytes; offsets
 * count from the container's start and the size includes the offsets. A
 * writer takes the smallest width that the whole container fits.
 *
 * Worked example: the array of strings ["a", "bc"] (type "as"):
 *   offset 0: 61 00      "a"
 *   offset 2: 62 63 00   "bc"
 *   offset 5: 02         end of element 0
 *   offset 6: 05         end of element 1
 * The tuple (uuay) holding 10, 0 and 41 42 00:
 *   0a 00 00 00 | 00 00 00 00 | 41 42 00  (the last member needs no offset)
 * The string "ab" boxed in a variant: 61 62 00 | 00 | 73.
 *
 * Values made from bytes (y_variant_new_from_data, _from_bytes) read them
 * in place: children are windows into the same bytes. Untrusted bytes are
 * never read outside the given range; a value whose framing does not fit
 * reads as the default value of its type (0, FALSE, "", the object path
 * "/", empty array, nothing, a tuple of defaults, the variant <()>).
 * Strings that are not valid UTF-8 (or not valid object paths or
 * signatures) read as the default too. y_variant_get_fixed_array and
 * y_variant_get_data point into those bytes and carry their alignment.
 * Trusted bytes are still bounds-checked; only the UTF-8 and normal-form
 * checks are skipped. Values made by the constructors and builders are
 * serialised as they are made, so get_size/store/get_data only copy.
 * Host byte order is assumed little-endian.
 *
 * Text notation (y_variant_print, y_variant_parse)
 *   true false | 5 (int32) | 1.0 0.5 1e+20 inf -inf nan (double)
 *   byte 0x2a, int16 5, uint16 5, uint32 5, int64 5, uint64 5, handle 5
 *   (type words only when annotated) | 'it' "it's" (strings)
 *   objectpath '/a' signature 'ii' | <uint32 5> (variant, child annotated)
 *   nothing, just nothing, 5 (maybe; annotated @ms nothing, @mi 5)
 *   [1, 2] (annotated: first element annotated) @as [] | b'abc' (byte string)
 *   {'a': 1} @a{ss} {} | {1, 'x'} (dictionary entry) | (1, 'a') (5,) ()
 * Parsing also takes @TYPE prefixes, type words before any value, just x,
 * decimal, octal (leading 0) and hexadecimal (0x) integers with sign,
 * b"..." and free white space.
 *
 * Parse errors (domain Y_VARIANT_PARSE_ERROR) have the message
 *   "START-END:REASON"   or   "POS:REASON"
 * where START, END (exclusive) and POS are byte offsets into the parsed
 * text. y_variant_parse_error_print_context() turns such an error and the
 * text into, for each line that the range touches:
 *   "START-END:REASON\n\n  LINE TEXT\n  ^^^^\n"
 * with carets under the offending characters (one caret at POS, or past
 * the end of the text for errors at its end).
 */
#ifndef YEXA_YVARIANT_H
#define YEXA_YVARIANT_H

#include <yexa/ytypes.h>
#include <yexa/yerror.h>
#include <yexa/ystring.h>
#include <yexa/ybytes.h>
#include <yexa/yvarianttype.h>

Y_BEGIN_DECLS

typedef struct _YVariant YVariant;

typedef enum {
  Y_VARIANT_CLASS_BOOLEAN = 'b',
  Y_VARIANT_CLASS_BYTE = 'y',
  Y_VARIANT_CLASS_INT16 = 'n',
  Y_VARIANT_CLASS_UINT16 = 'q',
  Y_VARIANT_CLASS_INT32 = 'i',
  Y_VARIANT_CLASS_UINT32 = 'u',
  Y_VARIANT_CLASS_INT64 = 'x',
  Y_VARIANT_CLASS_UINT64 = 't',
  Y_VARIANT_CLASS_HANDLE = 'h',
  Y_VARIANT_CLASS_DOUBLE = 'd',
  Y_VARIANT_CLASS_STRING = 's',
  Y_VARIANT_CLASS_OBJECT_PATH = 'o',
  Y_VARIANT_CLASS_SIGNATURE = 'g',
  Y_VARIANT_CLASS_VARIANT = 'v',
  Y_VARIANT_CLASS_MAYBE = 'm',
  Y_VARIANT_CLASS_ARRAY = 'a',
  Y_VARIANT_CLASS_TUPLE = '(',
  Y_VARIANT_CLASS_DICT_ENTRY = '{'
} YVariantClass;

/* Reference counting */
YVariant* y_variant_ref(YVariant* value);
void y_variant_unref(YVariant* value); /* accepts NULL */
YVariant* y_variant_ref_sink(YVariant* value);
YVariant* y_variant_take_ref(YVariant* value);
yboolean y_variant_is_floating(YVariant* value);

/* Type */
const YVariantType* y_variant_get_type(YVariant* value); /* NUL-terminated */
const ychar* y_variant_get_type_string(YVariant* value);
yboolean y_variant_is_of_type(YVariant* value, const YVariantType* type);
yboolean y_variant_is_container(YVariant* value);
YVariantClass y_variant_classify(YVariant* value);

/* Leaf constructors (floating) */
YVariant* y_variant_new_boolean(yboolean value);
YVariant* y_variant_new_byte(yuint8 value);
YVariant* y_variant_new_int16(yint16 value);
YVariant* y_variant_new_uint16(yuint16 value);
YVariant* y_variant_new_int32(yint32 value);
YVariant* y_variant_new_uint32(yuint32 value);
YVariant* y_variant_new_int64(yint64 value);
YVariant* y_variant_new_uint64(yuint64 value);
YVariant* y_variant_new_handle(yint32 value);
YVariant* y_variant_new_double(ydouble value);
YVariant* y_variant_new_string(const ychar* string); /* valid UTF-8 */
YVariant* y_variant_new_take_string(ychar* string);  /* takes over a y_malloc string */
YVariant* y_variant_new_object_path(const ychar* object_path);
YVariant* y_variant_new_signature(const ychar* signature);
yboolean y_variant_is_object_path(const ychar* string);
yboolean y_variant_is_signature(const ychar* string);

/* Container constructors (floating). Floating children are taken over,
 * others get an extra reference. child_type may be NULL when there is at
 * least one child (maybe: when child is not NULL). */
YVariant* y_variant_new_variant(YVariant* value);
YVariant* y_variant_new_maybe(const YVariantType* child_type, YVariant* child);
YVariant* y_variant_new_array(const YVariantType* child_type, YVariant* const* children,
                              ysize n_children);
YVariant* y_variant_new_tuple(YVariant* const* children, ysize n_children);
YVariant* y_variant_new_dict_entry(YVariant* key, YVariant* value);
/* length -1: strv is NULL-terminated. */
YVariant* y_variant_new_strv(const ychar* const* strv, yssize length);
YVariant* y_variant_new_objv(const ychar* const* strv, yssize length);
/* An "ay" holding the string and its terminating 0 byte. */
YVariant* y_variant_new_bytestring(const ychar* string);
/* An array of fixed-size elements copied from `elements`. */
YVariant* y_variant_new_fixed_array(const YVariantType* element_type, yconstpointer elements,
                                    ysize n_elements, ysize element_size);

/* Leaf access: the value must be of the named type (checked). */
yboolean y_variant_get_boolean(YVariant* value);
yuint8 y_variant_get_byte(YVariant* value);
yint16 y_variant_get_int16(YVariant* value);
yuint16 y_variant_get_uint16(YVariant* value);
yint32 y_variant_get_int32(YVariant* value);
yuint32 y_variant_get_uint32(YVariant* value);
yint64 y_variant_get_int64(YVariant* value);
yuint64 y_variant_get_uint64(YVariant* value);
yint32 y_variant_get_handle(YVariant* value);
ydouble y_variant_get_double(YVariant* value);
/* s, o or g; valid as long as value lives. */
const ychar* y_variant_get_string(YVariant* value, ysize* length);
ychar* y_variant_dup_string(YVariant* value, ysize* length);
/* "as"/"ao"/"ag": a NULL-terminated vector (y_free the vector only). */
const ychar** y_variant_get_strv(YVariant* value, ysize* length);
ychar** y_variant_dup_strv(YVariant* value, ysize* length); /* y_strfreev */
const ychar** y_variant_get_objv(YVariant* value, ysize* length);
/* "ay": the bytes as a string (up to the first 0 byte); "" when there
 * is no terminating 0 byte. */
const ychar* y_variant_get_bytestring(YVariant* value);
ychar* y_variant_dup_bytestring(YVariant* value, ysize* length);

/* Container access; all return new references. */
YVariant* y_variant_get_variant(YVariant* value);
YVariant* y_variant_get_maybe(YVariant* value); /* NULL for nothing */
ysize y_variant_n_children(YVariant* value);
YVariant* y_variant_get_child_value(YVariant* value, ysize index_);
/* Child index_ read with a format string (see y_variant_get). */
void y_variant_get_child(YVariant* value, ysize index_, const ychar* format_string, ...);
/* Looks a key up in a dictionary a{s*} or a{o*}; a "v" value is unboxed.
 * NULL when absent or (with expected_type) of another type. */
YVariant* y_variant_lookup_value(YVariant* dictionary, const ychar* key,
                                 const YVariantType* expected_type);
yboolean y_variant_lookup(YVariant* dictionary, const ychar* key, const ychar* format_string, ...);
/* The elements of an array of fixed-size elements; NULL when empty. */
yconstpointer y_variant_get_fixed_array(YVariant* value, ysize* n_elements, ysize element_size);

/* Format strings: a type string in which
 *   '&' before s, o or g    : a borrowed const ychar * (get only)
 *   '@' before a type       : a YVariant * of that type
 *   '*', '?', 'r'           : a YVariant * of any, any basic, any tuple type
 *   '^as' '^ao' '^a&s' '^a&o': a string vector (ychar ** / const ychar **)
 *   '^ay' '^&ay'            : a byte string (ychar * / const ychar *)
 * Arguments of y_variant_new: b y n q i h: int; u: unsigned; x: yint64;
 * t: yuint64; d: double; s o g: const ychar *; v @T * ? r: YVariant *
 * (floating taken over); aT: YVariantBuilder * (ended) or NULL (empty;
 * T definite); mT: pointer kinds a NULL pointer for nothing, other kinds a
 * yboolean "is just" then the value; tuples and entries: their members.
 * y_variant_get takes pointers to the same kinds; s o g give new strings
 * (y_free), v @T * give new references, aT gives a new YVariantIter *.
 * A NULL pointer skips that item. */
YVariant* y_variant_new(const ychar* format_string, ...);
YVariant* y_variant_new_va(const ychar* format_string, const ychar** endptr, va_list* app);
void y_variant_get(YVariant* value, const ychar* format_string, ...);
void y_variant_get_va(YVariant* value, const ychar* format_string, const ychar** endptr,
                      va_list* app);
yboolean y_variant_check_format_string(YVariant* value, const ychar* format_string,
                                       yboolean copy_only);

/* Iteration over the children of a container. */
typedef struct {
  yuintptr x[16];
} YVariantIter;
ysize y_variant_iter_init(YVariantIter* iter, YVariant* value); /* number of children */
YVariantIter* y_variant_iter_copy(YVariantIter* iter);
ysize y_variant_iter_n_children(YVariantIter* iter);
YVariant* y_variant_iter_next_value(YVariantIter* iter); /* new reference or NULL */
/* Reads the next child with a format string into freshly owned results;
 * FALSE at the end. */
yboolean y_variant_iter_next(YVariantIter* iter, const ychar* format_string, ...);
/* Like _next, but frees the results of the previous call itself (and those
 * of the last one when it returns FALSE); break out only after freeing. */
yboolean y_variant_iter_loop(YVariantIter* iter, const ychar* format_string, ...);
YVariantIter* y_variant_iter_new(YVariant* value);
void y_variant_iter_free(YVariantIter* iter); /* accepts NULL */

/* Builders for arrays, maybes, tuples and dictionary entries. The type may
 * be indefinite ("a*", "r", ...): the children fix it. */
typedef struct {
  yuintptr x[16];
} YVariantBuilder;
void y_variant_builder_init(YVariantBuilder* builder, const YVariantType* type);
YVariantBuilder* y_variant_builder_new(const YVariantType* type);
YVariantBuilder* y_variant_builder_ref(YVariantBuilder* builder);
void y_variant_builder_unref(YVariantBuilder* builder);                      /* accepts NULL */
void y_variant_builder_add_value(YVariantBuilder* builder, YVariant* value); /* sinks */
void y_variant_builder_add(YVariantBuilder* builder, const ychar* format_string, ...);
void y_variant_builder_open(YVariantBuilder* builder, const YVariantType* type);
void y_variant_builder_close(YVariantBuilder* builder);
/* The built value (floating); the builder is empty afterwards and must be
 * initialised again before reuse. */
YVariant* y_variant_builder_end(YVariantBuilder* builder);
void y_variant_builder_clear(YVariantBuilder* builder); /* a zeroed builder is fine */

/* Serialised form */
ysize y_variant_get_size(YVariant* value);
void y_variant_store(YVariant* value, ypointer data); /* writes y_variant_get_size bytes */
yconstpointer y_variant_get_data(YVariant* value);    /* NULL for size 0 */
YBytes* y_variant_get_data_as_bytes(YVariant* value); /* new reference */
/* trusted: the bytes are known to be in normal form (skips checks). notify
 * is called with user_data when the value no longer needs the data. */
YVariant* y_variant_new_from_data(const YVariantType* type, yconstpointer data, ysize size,
                                  yboolean trusted, YDestroyNotify notify, ypointer user_data);
YVariant* y_variant_new_from_bytes(const YVariantType* type, YBytes* bytes, yboolean trusted);
YVariant* y_variant_get_normal_form(YVariant* value); /* new reference */
yboolean y_variant_is_normal_form(YVariant* value);
YVariant* y_variant_byteswap(YVariant* value); /* new reference */

/* Text notation */
ychar* y_variant_print(YVariant* value, yboolean type_annotate);
YString* y_variant_print_string(YVariant* value, YString* string, yboolean type_annotate);
/* type may be NULL (inferred) or indefinite. limit NULL: text is
 * NUL-terminated. endptr NULL: only white space may follow the value;
 * otherwise *endptr is set past the value. The result is floating. */
YVariant* y_variant_parse(const YVariantType* type, const ychar* text, const ychar* limit,
                          const ychar** endptr, YError** error);
/* The error message with the offending part of source_str marked. */
ychar* y_variant_parse_error_print_context(YError* error, const ychar* source_str);

#define Y_VARIANT_PARSE_ERROR (y_variant_parse_error_quark())
YQuark y_variant_parse_error_quark(void);
typedef enum {
  Y_VARIANT_PARSE_ERROR_FAILED,
  Y_VARIANT_PARSE_ERROR_BASIC_TYPE_EXPECTED,
  Y_VARIANT_PARSE_ERROR_CANNOT_INFER_TYPE,
  Y_VARIANT_PARSE_ERROR_DEFINITE_TYPE_EXPECTED,
  Y_VARIANT_PARSE_ERROR_INPUT_NOT_AT_END,
  Y_VARIANT_PARSE_ERROR_INVALID_CHARACTER,
  Y_VARIANT_PARSE_ERROR_INVALID_FORMAT_STRING,
  Y_VARIANT_PARSE_ERROR_INVALID_OBJECT_PATH,
  Y_VARIANT_PARSE_ERROR_INVALID_SIGNATURE,
  Y_VARIANT_PARSE_ERROR_INVALID_TYPE_STRING,
  Y_VARIANT_PARSE_ERROR_NO_COMMON_TYPE,
  Y_VARIANT_PARSE_ERROR_NUMBER_OUT_OF_RANGE,
  Y_VARIANT_PARSE_ERROR_NUMBER_TOO_BIG,
  Y_VARIANT_PARSE_ERROR_TYPE_ERROR,
  Y_VARIANT_PARSE_ERROR_UNEXPECTED_TOKEN,
  Y_VARIANT_PARSE_ERROR_UNKNOWN_KEYWORD,
  Y_VARIANT_PARSE_ERROR_UNTERMINATED_STRING_CONSTANT,
  Y_VARIANT_PARSE_ERROR_VALUE_EXPECTED,
  Y_VARIANT_PARSE_ERROR_RECURSION
} YVariantParseError;

/* Comparison. compare orders two values of one basic type (numbers
 * numerically, strings bytewise). equal: same type and same value. */
yint y_variant_compare(YVariant* one, YVariant* two);
yboolean y_variant_equal(YVariant* one, YVariant* two);
yuint y_variant_hash(YVariant* value);

Y_END_DECLS

#endif
