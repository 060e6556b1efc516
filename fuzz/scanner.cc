// The lexical scanner over arbitrary bytes: the first byte picks the
// configuration switches, the rest is scanned to the end, with an
// unexpected-token report now and then.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <yexa.h>

namespace {
// Messages are dropped here so that reports on bad input print nothing. The entry point installs
// this handler before scanning, then mixes peeks, reads and reports on one scanner until the end
// is read.
void quiet(YScanner*, ychar*, yboolean) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Some switches share a bit and so change together: 0x24 sets bits 2 and 5, which turns on both
  // one-character and NULL identifiers, numbers_2_int and char_2_token.
  unsigned bits = data[0];
  YScannerConfig c{};
  c.cset_skip_characters = " \t\r";
  c.cset_identifier_first = "abcdefghijklmnopqrstuvwxyz_ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  c.cset_identifier_nth = "abcdefghijklmnopqrstuvwxyz_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  c.cpair_comment_single = (bits & 1) ? "#\n" : "";
  c.skip_comment_multi = (bits >> 1) & 1;
  c.skip_comment_single = (bits >> 1) & 1;
  c.scan_comment_multi = 1;
  c.scan_identifier = 1;
  c.scan_identifier_1char = (bits >> 2) & 1;
  c.scan_identifier_NULL = (bits >> 2) & 1;
  c.scan_symbols = 1;
  c.scan_binary = (bits >> 3) & 1;
  c.scan_octal = 1;
  c.scan_float = (bits >> 4) & 1;
  c.scan_hex = 1;
  c.scan_hex_dollar = (bits >> 3) & 1;
  c.scan_string_sq = 1;
  c.scan_string_dq = 1;
  c.numbers_2_int = (bits >> 5) & 1;
  c.int_2_float = (bits >> 6) & 1;
  c.identifier_2_string = (bits >> 7) & 1;
  c.char_2_token = (bits >> 5) & 1;
  c.store_int64 = (bits >> 6) & 1;
  YScanner* s = y_scanner_new(&c);
  s->msg_handler = quiet;
  s->input_name = "fuzz";
  y_scanner_scope_add_symbol(s, 0, "VOID", reinterpret_cast<ypointer>(static_cast<uintptr_t>(1)));
  y_scanner_input_text(s, reinterpret_cast<const char*>(data + 1), static_cast<yuint>(size - 1));
  // Rounds divisible by 3 only peek, and the next round reads. The cap bounds the work even if the
  // end never comes.
  for (unsigned n = 0; n < 100000; ++n) {
    YTokenType t = (n % 3 == 0) ? y_scanner_peek_next_token(s) : y_scanner_get_next_token(s);
    if (n % 7 == 0)
      y_scanner_unexp_token(s, Y_TOKEN_IDENTIFIER, "type name", nullptr, nullptr, nullptr, TRUE);
    // An end that was only peeked at does not stop the loop: seen in round 3, it is read in round
    // 4, which then leaves.
    if (t == Y_TOKEN_EOF && n % 3 != 0) break;
  }
  y_scanner_destroy(s);
  return 0;
}
