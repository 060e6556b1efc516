// String-info tables: the packed list of enum nicks, flag nicks, choices and
// aliases that every key record of the settings database carries, and the
// enumerated and flags types that fill them.
//
// A table is a byte string whose length is a multiple of 4, read as 32-bit
// words. It is a sequence of entries, each one number word followed by the
// string words of one string:
//
//   number word (4 bytes, little-endian u32)
//     value   the value's number (enum values in 32-bit two's complement)
//     choice  0
//     alias   the word index of the number word of the entry it stands for
//
//   string words, for a string of len bytes: n = max(2, (len + 6) / 4) words
//     byte 0               marker: 0xFF value or choice, 0xFE alias
//     bytes 1 .. len       the string
//     bytes len+1 .. 4n-2  zero (the terminator and one to three pad bytes)
//     byte 4n-1            0xFF
//
// At most 17 string words are allowed, so a string holds at most 65 bytes;
// longer strings cannot be stored (strinfo_string_fits) and never match.
//
// Worked example: the enum red = 0, green = 1 with an alias crimson for red
// is 10 words:
//
//   word 0  00 00 00 00               number of red
//   word 1  FF 72 65 64 00 00 00 FF   "red"
//   word 3  01 00 00 00               number of green
//   word 4  FF 67 72 65 65 6E 00 FF   "green"
//   word 6  00 00 00 00               alias: index of red's number word
//   word 7  FE 63 72 69 6D 73 6F 6E 00 00 00 FF   "crimson"
//
// Searching it: "green" is at 3, the alias "crimson" at 6 (not found when
// searched as a value), the number 1 at 3.
#pragma once

#include <yexa.h>
#include <yexa/ycxx.hpp>

// Internal to the I/O library and the schema compiler: plain extern "C",
// not Y_BEGIN_DECLS, so that the library's hidden visibility keeps it out
// of the exported names.
extern "C" {

// The longest string a table can hold, in bytes.
#define STRINFO_MAX_STRING_LENGTH 65

yboolean strinfo_string_fits(const ychar* string);

// Building, on a growable byte buffer that holds a table.
void strinfo_builder_append_item(YString* builder, const ychar* string, yuint value);
yboolean strinfo_builder_append_alias(YString* builder, const ychar* alias, const ychar* target);
yboolean strinfo_builder_contains(YString* builder, const ychar* string);
yboolean strinfo_builder_contains_value(YString* builder, yuint value);

// Searching a table of `length` words.
yint strinfo_find_string(const yuint32* strinfo, yuint length, const ychar* string, yboolean alias);
yint strinfo_find_integer(const yuint32* strinfo, yuint length, yuint value);
yboolean strinfo_is_string_valid(const yuint32* strinfo, yuint length, const ychar* string);
const ychar* strinfo_string_from_enum(const yuint32* strinfo, yuint length, yuint value);
yboolean strinfo_enum_from_string(const yuint32* strinfo, yuint length, const ychar* string,
                                  yuint* result);
const ychar* strinfo_string_from_alias(const yuint32* strinfo, yuint length, const ychar* alias);
YVariant* strinfo_enumerate(const yuint32* strinfo, yuint length);

// An enumerated or flags type being defined, or defined.
typedef struct {
  YString* strinfo;
  yboolean is_flags;
} EnumState;

EnumState* enum_state_new(yboolean is_flags);
void enum_state_free(EnumState* state);
yboolean enum_state_add_value(EnumState* state, const ychar* nick, const ychar* valuestr,
                              YError** error);
// Ends the type held in *state: clears *state (the table still owns the
// type) and fails when the type has no values.
yboolean enum_state_end(EnumState** state, YError** error);

}  // extern "C"

using EnumPtr = y::Owned<EnumState, enum_state_free>;
