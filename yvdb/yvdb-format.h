// The hash-table database format: the one definition that the writer
// (yvdb-builder) and the I/O library's reader share. Offsets and sizes of
// every structure, the signatures, the no-parent marker, the key hash, and
// little-endian loads and stores.
//
// A 24-byte header followed by chunks (hash-table blocks, key strings,
// values, child lists) that refer to each other through absolute 32-bit
// file offsets, so that a reader can map the file and use it in place.
// Every structural integer is little-endian on every host. A pointer is
// 8 bytes, `start` (u32) then `end` (u32), and denotes [start, end).
//
// Header, at offset 0:
//   | offset | size | field     | content                                      |
//   |      0 |    8 | signature | "YVariant": values little-endian;            |
//   |        |      |           | "raVYtnai": values big-endian                |
//   |      8 |    4 | version   | 0                                            |
//   |     12 |    4 | options   | 0                                            |
//   |     16 |    8 | root      | pointer to the root hash-table block         |
//
// Hash-table block, 4-aligned (the root block always starts at 24):
//   | offset       | size     | field                                          |
//   |            0 |        4 | bloom_shift << 27 | n_bloom_words (we write    |
//   |              |          | 0x28000000: shift 5, no bloom words)           |
//   |            4 |        4 | n_buckets (we write n_buckets = n_items)       |
//   |            8 |   4 * nb | bloom words (none written)                     |
//   |     8 + 4*nb |   4 * nk | bucket array: index of each bucket's first item|
//   | 8 + 4(nb+nk) |  24 * ni | hash items in index order                      |
//   n_items is not stored: it follows from the block's length.
//   The items of bucket b are [bucket[b], bucket[b + 1]) (the last bucket
//   ends at n_items); an item whose full key hashes to h is in bucket
//   h % n_buckets.
//
// Hash item, 24 bytes:
//   | offset | size | field      | content                                      |
//   |      0 |    4 | hash_value | djb_hash of the item's full key              |
//   |      4 |    4 | parent     | index of the parent item, 0xFFFFFFFF if none |
//   |      8 |    4 | key_start  | offset of the stored key bytes               |
//   |     12 |    2 | key_size   | number of stored key bytes                   |
//   |     14 |    1 | type       | 'v', 'L', 'H', or 0 without payload          |
//   |     15 |    1 | unused     | 0                                            |
//   |     16 |    8 | value      | pointer to the payload, (0, 0) without one   |
//   The stored key is the full key minus its parent's full key; a reader
//   rebuilds the full key by concatenating stored keys along the parent
//   chain, root first.
//
// Payloads:
//   'v'  a serialised variant of type "v" in normal form, 8-aligned
//   'L'  u32 indexes of the child items, in ascending byte order of their
//        full keys, 4-aligned
//   'H'  a nested hash-table block, 4-aligned
//
// Chunk order: the root block, then for each of its items in index order
// the item's key bytes and then its payload (a nested table's block is
// followed by its own items' keys and payloads, recursively). Each chunk
// starts at the next multiple of its alignment (keys 1, blocks and child
// lists 4, values 8); the gaps are zero bytes; no trailing padding.
//
// Worked example: a root table holding the item "a" with the string value
// "x" is 68 bytes. djb_hash("a") = 177670 = 0x0002b606.
//   0  59 56 61 72 69 61 6e 74   "YVariant"
//   8  00 00 00 00 00 00 00 00   version, options
//  16  18 00 00 00 3c 00 00 00   root = (24, 60)
//  24  00 00 00 28 01 00 00 00   bloom header, n_buckets = 1
//  32  00 00 00 00               bucket 0 starts at item 0
//  36  06 b6 02 00 ff ff ff ff   item 0: hash, no parent
//  44  3c 00 00 00 01 00 76 00   key at 60, 1 byte, type 'v'
//  52  40 00 00 00 44 00 00 00   value = (64, 68)
//  60  61 00 00 00               key "a", 3 zero bytes up to 64
//  64  78 00 00 73               <"x">: 'x' 0, separator 0, type "s"
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace yvdb::format {

// Header.
inline constexpr size_t kHeaderSize = 24;
inline constexpr size_t kHeaderSignature = 0;
inline constexpr size_t kHeaderVersion = 8;
inline constexpr size_t kHeaderOptions = 12;
inline constexpr size_t kHeaderRoot = 16;
inline constexpr size_t kSignatureSize = 8;
inline constexpr char kSignatureLittle[] = "YVariant";  // values little-endian
inline constexpr char kSignatureBig[] = "raVYtnai";     // each half of the above reversed

// A pointer: start, then end (exclusive).
inline constexpr size_t kPointerSize = 8;
inline constexpr size_t kPointerStart = 0;
inline constexpr size_t kPointerEnd = 4;

// Hash-table block: bloom header, bucket count, then the bloom words, the
// bucket array and the items.
inline constexpr size_t kBlockHeaderSize = 8;
inline constexpr size_t kBlockBloom = 0;
inline constexpr size_t kBlockBuckets = 4;
inline constexpr unsigned kBloomShiftBit = 27;
inline constexpr uint32_t kBloomWordsMask = (1u << kBloomShiftBit) - 1;
inline constexpr uint32_t kBloomShift = 5;  // what the writer uses, with no bloom words

// Hash item.
inline constexpr size_t kItemSize = 24;
inline constexpr size_t kItemHash = 0;
inline constexpr size_t kItemParent = 4;
inline constexpr size_t kItemKeyStart = 8;
inline constexpr size_t kItemKeySize = 12;  // u16
inline constexpr size_t kItemType = 14;     // u8
inline constexpr size_t kItemUnused = 15;   // u8
inline constexpr size_t kItemValue = 16;    // pointer
inline constexpr uint32_t kNoParent = 0xFFFFFFFFu;
inline constexpr size_t kMaxKeySize = 0xFFFF;

// Payload kinds (the item's type byte).
inline constexpr char kTypeNone = 0;
inline constexpr char kTypeValue = 'v';
inline constexpr char kTypeList = 'L';
inline constexpr char kTypeTable = 'H';

// Chunk alignments.
inline constexpr size_t kAlignKey = 1;
inline constexpr size_t kAlignBlock = 4;
inline constexpr size_t kAlignList = 4;
inline constexpr size_t kAlignValue = 8;

// The key hash: 5381, then for each byte h = h * 33 + the byte taken as a
// signed 8-bit number, modulo 2^32. Four bytes at a time, the same sum
// regrouped (h * 33^4 + c0 * 33^3 + c1 * 33^2 + c2 * 33 + c3): the four
// products are independent, so the chain through h is one step per four
// bytes instead of one per byte.
constexpr uint32_t key_hash(std::string_view key) {
  auto byte = [&](size_t i) { return uint32_t(int32_t(int8_t(key[i]))); };
  uint32_t h = 5381;
  size_t i = 0;
  for (; i + 4 <= key.size(); i += 4)
    h = h * 1185921u + byte(i) * 35937u + byte(i + 1) * 1089u + byte(i + 2) * 33u + byte(i + 3);
  for (; i < key.size(); i++) h = h * 33 + byte(i);
  return h;
}

static_assert(key_hash("") == 5381 && key_hash("a") == 177670 && key_hash("org") == 193501741 &&
              key_hash("\xc3\xa9") == 5857809);
// Longer keys: the same as the byte at a time definition.
static_assert(
    key_hash("/org/app/") ==
    ((((((((5381u * 33 + '/') * 33 + 'o') * 33 + 'r') * 33 + 'g') * 33 + '/') * 33 + 'a') * 33 +
      'p') *
         33 +
     'p') * 33 +
        '/');

// The same hash for keys known at run time (the short ones, and hosts without
// SSE2, of key_hash_blocks below), eight
// bytes a step where none has its high bit set (signed and unsigned agree):
// neighbouring bytes are folded into 16-bit lanes, those into 32-bit ones,
// with no lane overflowing. Other words, and the tail, go as the format
// defines it.
inline uint32_t key_hash_words(std::string_view key) {
  constexpr uint64_t kHigh = 0x8080808080808080u, kBytes = 0x00ff00ff00ff00ffu,
                     kPairs = 0x0000ffff0000ffffu;
  constexpr uint32_t k33p4 = 33u * 33 * 33 * 33, k33p8 = k33p4 * k33p4;
  uint32_t h = 5381;
  const char* p = key.data();
  size_t n = key.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (std::endian::native != std::endian::little || (w & kHigh)) {
      for (int i = 0; i < 8; i++) h = h * 33 + uint32_t(int32_t(int8_t(p[i])));
      continue;
    }
    const uint64_t pairs = (w & kBytes) * 33 + ((w >> 8) & kBytes);
    const uint64_t quads = (pairs & kPairs) * 1089 + ((pairs >> 16) & kPairs);
    h = h * k33p8 + uint32_t(quads) * k33p4 + uint32_t(quads >> 32);
  }
  for (; n; p++, n--) h = h * 33 + uint32_t(int32_t(int8_t(*p)));
  return h;
}

#if defined(__SSE2__)
// 33^n modulo 2^32, n = 0 .. 16.
constexpr std::array<uint32_t, 17> kPowers33 = [] {
  std::array<uint32_t, 17> p{};
  p[0] = 1;
  for (size_t i = 1; i < p.size(); i++) p[i] = p[i - 1] * 33;
  return p;
}();

// Sixteen zero bytes then sixteen of all ones: loaded at offset n, a mask
// that keeps the last n bytes of a block.
alignas(16) constexpr unsigned char kTailMask[32] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// c0 * 33^15 + c1 * 33^14 + ... + c15 for the sixteen bytes of `v`, each
// taken as signed, modulo 2^32: pairs of bytes weighed in 16-bit lanes,
// pairs of pairs in 32-bit ones (no lane overflows: |c| <= 128), and the
// four sums of four bytes joined with their powers.
inline uint32_t block_sum(__m128i v) {
  const __m128i sign = _mm_cmpgt_epi8(_mm_setzero_si128(), v);
  const __m128i by_pair = _mm_set1_epi32(1 << 16 | 33);
  const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi8(v, sign), by_pair);
  const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi8(v, sign), by_pair);
  const __m128i quads = _mm_madd_epi16(_mm_packs_epi32(low, high), _mm_set1_epi32(1 << 16 | 1089));
  const __m128i even =
      _mm_mul_epu32(quads, _mm_set_epi32(0, int(kPowers33[4]), 0, int(kPowers33[12])));
  const __m128i odd =
      _mm_mul_epu32(_mm_srli_epi64(quads, 32), _mm_set_epi32(0, 1, 0, int(kPowers33[8])));
  const __m128i sum = _mm_add_epi32(even, odd);
  return uint32_t(_mm_cvtsi128_si32(sum)) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
}

// The hash for keys known at run time, as writer and reader use it: sixteen
// bytes a step; the last piece of a key of 16 bytes or more is read
// as the block that ends with the key, its leading bytes masked to zero
// (which add nothing), so that no byte is read outside the key.
inline uint32_t key_hash_blocks(std::string_view key) {
  const size_t n = key.size();
  if (n < 16) return key_hash_words(key);
  const char* p = key.data();
  uint32_t h = 5381;
  size_t at = 0;
  for (; at + 16 <= n; at += 16)
    h = h * kPowers33[16] + block_sum(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)));
  if (const size_t rest = n - at) {
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
    const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTailMask + rest));
    h = h * kPowers33[rest] + block_sum(_mm_and_si128(last, mask));
  }
  return h;
}
#else
inline uint32_t key_hash_blocks(std::string_view key) {
  return key_hash_words(key);
}
#endif

// Structural integers are little-endian on every host.
inline uint32_t load_u32(const unsigned char* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

inline uint16_t load_u16(const unsigned char* at) {
  return uint16_t(at[0] | at[1] << 8);
}

inline void store_u32(unsigned char* at, uint32_t v) {
  at[0] = uint8_t(v);
  at[1] = uint8_t(v >> 8);
  at[2] = uint8_t(v >> 16);
  at[3] = uint8_t(v >> 24);
}

inline void store_u16(unsigned char* at, uint16_t v) {
  at[0] = uint8_t(v);
  at[1] = uint8_t(v >> 8);
}

}  // namespace yvdb::format
