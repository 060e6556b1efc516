// The markup parser's UTF-8 check: the bytes are checked before expat sees
// them, so that a bad byte gets our error with its exact position.
#include "ymarkup-private.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace yexa::markup {

// Length of the valid sequence at s (avail bytes), 0 when the bytes are a
// valid but incomplete start, -1 when invalid.
int Utf8Scanner::sequence_length(const yuchar* s, ysize avail) {
  yuchar c = s[0];
  if (c < 0x80) return 1;
  int len;
  yuchar lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return -1;
  }
  for (int i = 1; i < len; i++) {
    if ((ysize)i >= avail) return 0;
    yuchar b = s[i];
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return -1;
  }
  return len;
}

void Utf8Scanner::count(yuchar c) {
  if (c == '\n') {
    if (!prev_cr) {
      pos.line++;
      pos.chr = 1;
    }
    prev_cr = false;
    return;
  }
  prev_cr = false;
  if (c == '\r') {
    pos.line++;
    pos.chr = 1;
    prev_cr = true;
    return;
  }
  if (c != ' ' && c != '\t') seen_nonblank = true;
  pos.chr++;
}

// 0x80 in each byte of v that is zero, 0 in the others (exact: no borrow
// runs from one byte into the next).
yuint64 Utf8Scanner::zero_bytes(yuint64 v) {
  const yuint64 low7 = 0x7F7F7F7F7F7F7F7Full;
  return ~(((v & low7) + low7) | v | low7);
}

// Counts the eight bytes at s in one step when they are ASCII without a
// CR (the common case: text and markup, now and then an LF). False when
// they need the byte-by-byte path.
bool Utf8Scanner::count_ascii_word(const yuchar* s) {
  const yuint64 ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  yuint64 w;
  memcpy(&w, s, sizeof w);
  if ((w & highs) != 0 || zero_bytes(w ^ (ones * '\r')) != 0) return false;
  const yuint64 lf = zero_bytes(w ^ (ones * '\n'));
  if (lf == 0) {
    pos.chr += 8;
    prev_cr = false;
    return true;
  }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (prev_cr) return false;  // an LF right after a CR ends no line
  // Byte i of the input is byte i of w counting from the low end.
  const int last_lf = (63 - std::countl_zero(lf)) / 8;
  pos.line += std::popcount(lf);
  pos.chr = 1 + (7 - last_lf);
  return true;
#else
  return false;
#endif
}

// Counts the 32 bytes at s in one step when they are ASCII without a CR:
// four compares of sixteen bytes give a bit per byte for each question.
bool Utf8Scanner::count_ascii_block(const yuchar* s) {
#if defined(__SSE2__)
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  const __m128i odd =
      _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(_mm_cmpeq_epi8(a, cr), _mm_cmpeq_epi8(b, cr)));
  if (_mm_movemask_epi8(odd) != 0) return false;
  const yuint32 lfs = (yuint32)_mm_movemask_epi8(_mm_cmpeq_epi8(a, lf)) |
                      (yuint32)_mm_movemask_epi8(_mm_cmpeq_epi8(b, lf)) << 16;
  if (lfs == 0) {
    pos.chr += 32;
    prev_cr = false;
    return true;
  }
  if (prev_cr) return false;  // an LF right after a CR ends no line
  // Bit i stands for byte i.
  const int last_lf = 31 - std::countl_zero(lfs);
  pos.line += std::popcount(lfs);
  pos.chr = 1 + (31 - last_lf);
  return true;
#else
  (void)s;
  return false;
#endif
}

// Scans len bytes; returns the number of bytes that are valid (or a valid
// incomplete tail, kept in pending). Returns less than len on an invalid
// sequence, with pos at that sequence.
ysize Utf8Scanner::scan(const yuchar* data, ysize len) {
  ysize i = 0;
  if (n_pending > 0) {
    yuchar buf[8];
    ysize n = n_pending;
    memcpy(buf, pending, n);
    while (n < 4 && i + (n - n_pending) < len) {
      buf[n] = data[n - n_pending];
      n++;
    }
    int l = sequence_length(buf, n);
    if (l < 0) {
      bad_byte = buf[0];
      return 0;
    }
    if (l == 0) {  // still incomplete: everything went into pending
      memcpy(pending, buf, n);
      i = n - n_pending;
      n_pending = n;
      return i;
    }
    i = (ysize)l - n_pending;
    n_pending = 0;
    count(buf[0]);
  }
  while (i < len) {
    if (seen_nonblank && len - i >= 32 && count_ascii_block(data + i)) {
      i += 32;
      continue;
    }
    if (seen_nonblank && len - i >= 8 && count_ascii_word(data + i)) {
      i += 8;
      continue;
    }
    // The slow path for the next word (a sequence may run past it).
    const ysize word_end = len - i >= 8 ? i + 8 : len;
    while (i < word_end) {
      int l = sequence_length(data + i, len - i);
      if (l < 0) {
        bad_byte = data[i];
        return i;
      }
      if (l == 0) {
        n_pending = len - i;
        memcpy(pending, data + i, n_pending);
        return len;
      }
      count(data[i]);
      i += (ysize)l;
    }
  }
  return len;
}

}  // namespace yexa::markup
