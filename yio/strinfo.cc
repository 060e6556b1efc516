// String-info tables and the enumerated and flags types (layout: strinfo.h).
#define Y_LOG_DOMAIN "Yexa-YIO"

#include "strinfo.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr yuint8 kValueMarker = 0xFF;
constexpr yuint8 kAliasMarker = 0xFE;
// A string needs three bytes besides its own: the marker, the terminating zero and the final 0xFF.
// 17 words are 68 bytes, so the longest string is 65 bytes.
constexpr yuint kMaxStringWords = 17;

// A number word as it is stored: little-endian whatever the host.
yuint32 word_from_number(yuint value) {
  yuint8 bytes[4] = {yuint8(value), yuint8(value >> 8), yuint8(value >> 16), yuint8(value >> 24)};
  yuint32 word;
  std::memcpy(&word, bytes, 4);
  return word;
}

yuint number_from_word(yuint32 word) {
  yuint8 b[4];
  std::memcpy(b, &word, 4);
  // Each byte is widened before its shift: a plain int would overflow when a byte of 0x80 or more
  // moves up by 24.
  return yuint(b[0]) | yuint(b[1]) << 8 | yuint(b[2]) << 16 | yuint(b[3]) << 24;
}

const yuint8* table_bytes(const yuint32* strinfo) {
  return reinterpret_cast<const yuint8*>(strinfo);
}

// Encodes a string into its words; returns the word count, 0 when the
// string is too long to be stored.
yuint strinfo_string_to_words(const ychar* string, yuint32* words, yboolean alias) {
  ysize len = std::strlen(string);
  // This is len + 3 bytes rounded up to whole words. "ab" gives (2 + 6) / 4 = 2 words: FF 61 62
  // 00, 00 00 00 FF. The floor of two words matters to strinfo_enumerate(), which steps five bytes
  // on from a marker and must not jump over the final 0xFF.
  ysize n = (len + 6) / 4;
  if (n < 2) n = 2;
  if (n > kMaxStringWords) return 0;
  yuint8* bytes = reinterpret_cast<yuint8*>(words);
  std::memset(bytes, 0, n * 4);
  bytes[0] = alias ? kAliasMarker : kValueMarker;
  bytes[n * 4 - 1] = 0xFF;
  std::memcpy(bytes + 1, string, len + 1);
  return yuint(n);
}

const yuint32* builder_words(YString* builder, yuint* length) {
  *length = yuint(builder->len / 4);
  return reinterpret_cast<const yuint32*>(builder->str);
}

void builder_append_word(YString* builder, yuint32 word) {
  y_string_append_len(builder, reinterpret_cast<const ychar*>(&word), 4);
}

}  // namespace

yboolean strinfo_string_fits(const ychar* string) {
  return std::strlen(string) <= STRINFO_MAX_STRING_LENGTH;
}

// Returns the index of the number word in front of the string, or -1. The marker is part of the
// comparison, so a value never matches an alias of the same spelling, and the final 0xFF rules out
// a mere prefix.
yint strinfo_find_string(const yuint32* strinfo, yuint length, const ychar* string,
                         yboolean alias) {
  yuint32 words[kMaxStringWords];
  yuint n = strinfo_string_to_words(string, words, alias);
  if (n == 0 || length == 0) return -1;
  // Word 0 is always a number word, so strings start at word 1 or later.
  for (yuint p = 1; p + n <= length;) {
    yuint matched = 0;
    while (matched < n && std::memcmp(&strinfo[p + matched], &words[matched], 4) == 0) matched++;
    if (matched == n) return yint(p - 1);
    // Words that matched can be skipped whole: a match has to begin with a marker byte, and the
    // later words of a UTF-8 string begin with a character or padding.
    p += matched > 0 ? matched : 1;
  }
  return -1;
}

yint strinfo_find_integer(const yuint32* strinfo, yuint length, yuint value) {
  const yuint32 word = word_from_number(value);
  const yuint8* bytes = table_bytes(strinfo);
  // A number word is followed by a value marker and, unless it is the first
  // word, preceded by the final 0xFF of the previous string.
  for (yuint i = 0; i + 1 < length; i++) {
    if (std::memcmp(&strinfo[i], &word, 4) != 0) continue;
    if (bytes[4 * (i + 1)] != kValueMarker) continue;
    // Both neighbours are needed. The last word of a string can be followed by a number whose low
    // byte is 0xFF, such as 255, and would then pass the marker test alone. An alias's number word
    // fails that test, since 0xFE follows it.
    if (i > 0 && bytes[4 * i - 1] != 0xFF) continue;
    return yint(i);
  }
  return -1;
}

yboolean strinfo_is_string_valid(const yuint32* strinfo, yuint length, const ychar* string) {
  return strinfo_find_string(strinfo, length, string, FALSE) != -1;
}

const ychar* strinfo_string_from_enum(const yuint32* strinfo, yuint length, yuint value) {
  yint index = strinfo_find_integer(strinfo, length, value);
  if (index < 0) return nullptr;
  // Skips the number word (4 bytes) and the marker (1 byte). The result points into the table and
  // lives only as long as it does.
  return reinterpret_cast<const ychar*>(table_bytes(strinfo) + 4 * index + 5);
}

// Aliases are not resolved here, and *result is left untouched when the string is not found.
yboolean strinfo_enum_from_string(const yuint32* strinfo, yuint length, const ychar* string,
                                  yuint* result) {
  yint index = strinfo_find_string(strinfo, length, string, FALSE);
  if (index < 0) return FALSE;
  *result = number_from_word(strinfo[index]);
  return TRUE;
}

const ychar* strinfo_string_from_alias(const yuint32* strinfo, yuint length, const ychar* alias) {
  yint index = strinfo_find_string(strinfo, length, alias, TRUE);
  if (index < 0) return nullptr;
  // For an alias the number word holds the word index of its target's number word, not an enum
  // value. With a first item of value 7, an alias to it stores 0, and its string is read from byte
  // 4 * (0 + 1) + 1 = 5.
  yuint target = number_from_word(strinfo[index]);
  // The target's string starts right after its number word; a table built
  // elsewhere could point anywhere, so stay inside it.
  if (target + 2 >= length) return nullptr;
  return reinterpret_cast<const ychar*>(table_bytes(strinfo) + 4 * (target + 1) + 1);
}

YVariant* strinfo_enumerate(const yuint32* strinfo, yuint length) {
  const yuint8* bytes = table_bytes(strinfo);
  const ysize size = ysize(length) * 4;
  std::vector<const ychar*> strings;
  // Byte 4 is the first marker, just after the first number word. An empty table has size 0, so
  // the loop is never entered.
  ysize i = 4;
  while (i < size) {
    if (bytes[i] == kValueMarker) strings.push_back(reinterpret_cast<const ychar*>(bytes + i + 1));
    // From a marker this lands inside the string, then on its final 0xFF,
    // then past the next number word on the next marker.
    const void* next = std::memchr(bytes + i, 0xFF, size - i);
    if (!next) break;
    i = ysize(static_cast<const yuint8*>(next) - bytes) + 5;
  }
  return y_variant_new_strv(strings.data(), yssize(strings.size()));
}

void strinfo_builder_append_item(YString* builder, const ychar* string, yuint value) {
  yuint32 words[kMaxStringWords];
  yuint n = strinfo_string_to_words(string, words, FALSE);
  // Checked before anything is appended, so that a number word is never left without its string.
  // Duplicates are not looked for here; enum_state_add_value() rejects them first.
  y_return_if_fail(n > 0);
  builder_append_word(builder, word_from_number(value));
  y_string_append_len(builder, reinterpret_cast<const ychar*>(words), yssize(n) * 4);
}

// The target must already be in the table as a value: an alias of an alias is refused. On FALSE
// the builder is unchanged.
yboolean strinfo_builder_append_alias(YString* builder, const ychar* alias, const ychar* target) {
  yuint32 words[kMaxStringWords];
  yuint n = strinfo_string_to_words(alias, words, TRUE);
  if (n == 0) return FALSE;
  yuint length;
  const yuint32* table = builder_words(builder, &length);
  // The lookup has to come before the appends, which may move the builder's buffer and leave
  // `table` dangling.
  yint index = strinfo_find_string(table, length, target, FALSE);
  if (index < 0) return FALSE;
  builder_append_word(builder, word_from_number(yuint(index)));
  y_string_append_len(builder, reinterpret_cast<const ychar*>(words), yssize(n) * 4);
  return TRUE;
}

yboolean strinfo_builder_contains(YString* builder, const ychar* string) {
  yuint length;
  const yuint32* table = builder_words(builder, &length);
  // Values and aliases share one set of names, so both markers are tried.
  return strinfo_find_string(table, length, string, FALSE) != -1 ||
         strinfo_find_string(table, length, string, TRUE) != -1;
}

yboolean strinfo_builder_contains_value(YString* builder, yuint value) {
  yuint length;
  const yuint32* table = builder_words(builder, &length);
  return strinfo_string_from_enum(table, length, value) != nullptr;
}

EnumState* enum_state_new(yboolean is_flags) {
  EnumState* state = y_new0(EnumState, 1);
  state->strinfo = y_string_new(nullptr);
  state->is_flags = is_flags;
  return state;
}

void enum_state_free(EnumState* state) {
  if (!state) return;
  y_string_free(state->strinfo, TRUE);
  y_free(state);
}

namespace {

yboolean fail(YError** error, const ychar* message) {
  y_set_error_literal(error, Y_MARKUP_ERROR, Y_MARKUP_ERROR_INVALID_CONTENT, message);
  return FALSE;
}

// The whole text as an integer, in automatic base (0x hex, 0 octal).
yboolean parse_value(const ychar* text, yint64* value) {
  ychar* end = nullptr;
  // Cleared first because the conversion sets errno on overflow but does not reset it on success.
  // The end pointer then rejects empty text and trailing characters; *value is written even when
  // the result is FALSE.
  errno = 0;
  *value = y_ascii_strtoll(text, &end, 0);
  return end != text && *end == '\0' && errno != ERANGE;
}

}  // namespace

yboolean enum_state_add_value(EnumState* state, const ychar* nick, const ychar* valuestr,
                              YError** error) {
  if (std::strlen(nick) < 2) return fail(error, "nick must be a minimum of 2 characters");
  if (!strinfo_string_fits(nick)) {
    y_set_error(error, Y_MARKUP_ERROR, Y_MARKUP_ERROR_INVALID_CONTENT,
                "<value nick='%s'/> is too long: at most %d bytes are allowed", nick,
                STRINFO_MAX_STRING_LENGTH);
    return FALSE;
  }
  yint64 value;
  // Flags use the unsigned 32-bit range and enums the signed one, so -1 is accepted for an enum
  // only.
  const yint64 lo = state->is_flags ? 0 : Y_MININT32;
  const yint64 hi = state->is_flags ? yint64(Y_MAXUINT32) : Y_MAXINT32;
  if (!parse_value(valuestr, &value) || value < lo || value > hi)
    return fail(error, "invalid numeric value");
  if (strinfo_builder_contains(state->strinfo, nick)) {
    y_set_error(error, Y_MARKUP_ERROR, Y_MARKUP_ERROR_INVALID_CONTENT,
                "<value nick='%s'/> already specified", nick);
    return FALSE;
  }
  // Negative enum values are kept as their 32-bit pattern: -1 becomes 0xFFFFFFFF. The duplicate
  // check below compares this form, so "16" and "0x10" collide.
  const yuint number = yuint(yuint64(value) & 0xFFFFFFFFu);
  if (strinfo_builder_contains_value(state->strinfo, number)) {
    y_set_error(error, Y_MARKUP_ERROR, Y_MARKUP_ERROR_INVALID_CONTENT,
                "value='%s' already specified", valuestr);
    return FALSE;
  }
  if (state->is_flags) {
    // The empty set of flags is the empty array: there is nothing to store.
    if (number == 0) return TRUE;
    // Clearing the lowest set bit leaves zero only for a single bit: 8 & 7 is 0, but 6 & 5 is 4,
    // so 6 is refused.
    if ((number & (number - 1)) != 0)
      return fail(error, "flags values must have at most 1 bit set");
  }
  strinfo_builder_append_item(state->strinfo, nick, number);
  return TRUE;
}

// The caller's pointer is cleared on success and failure alike, and nothing is freed, so the state
// must be owned through another pointer.
yboolean enum_state_end(EnumState** state, YError** error) {
  EnumState* ending = *state;
  *state = nullptr;
  if (ending->strinfo->len == 0) {
    y_set_error(error, Y_MARKUP_ERROR, Y_MARKUP_ERROR_INVALID_CONTENT,
                "<%s> must contain at least one <value>", ending->is_flags ? "flags" : "enum");
    return FALSE;
  }
  return TRUE;
}
