// The markup parser's parts inside the library: the UTF-8 scanner and the
// document type filter that the expat bridge (ymarkup.cc) runs its input
// through.
#pragma once

#include <yexa.h>

#include <string>

namespace yexa::markup {

struct Position {
  yint line = 1;
  yint chr = 1;
};

// Incremental UTF-8 checker that also counts lines and characters the way
// expat does (CR, LF and CR LF each end one line), so that an invalid byte
// can be reported at its position.
struct Y_GNUC_INTERNAL Utf8Scanner {
  yuchar pending[4] = {0, 0, 0, 0};
  ysize n_pending = 0;
  Position pos;
  bool prev_cr = false;
  bool seen_nonblank = false;
  yuchar bad_byte = 0;  // first byte of the invalid sequence

  // Scans len bytes; returns the number of bytes that are valid (or a valid
  // incomplete tail, kept in pending). Returns less than len on an invalid
  // sequence, with pos at that sequence.
  ysize scan(const yuchar* data, ysize len);

 private:
  // Length of the valid sequence at s (avail bytes), 0 when the bytes are a
  // valid but incomplete start, -1 when invalid.
  static int sequence_length(const yuchar* s, ysize avail);
  void count(yuchar c);
  // 0x80 in each byte of v that is zero, 0 in the others (exact: no borrow
  // runs from one byte into the next).
  static yuint64 zero_bytes(yuint64 v);
  // Counts the eight bytes at s in one step when they are ASCII without a
  // CR (the common case: text and markup, now and then an LF). False when
  // they need the byte-by-byte path.
  bool count_ascii_word(const yuchar* s);
  // The same for the 32 bytes at s, where the machine has vector compares.
  bool count_ascii_block(const yuchar* s);
};

// Takes the document type declaration out of what expat sees. Nothing it
// declares is then known to expat: no entity can be expanded (the five
// predefined ones and character references aside, a reference to any entity
// is "not defined"), and nothing external is ever loaded. Its bytes turn into
// spaces, one per character, line ends kept, so that positions after it stay
// true. Only the prolog goes through here; once the first element starts,
// the rest of the input passes untouched.
class Y_GNUC_INTERNAL DoctypeFilter {
 public:
  // Appends what expat is to see of the first bytes of data to out and
  // returns how many were taken; the rest passes unchanged.
  ysize filter(const char* data, ysize len, std::string* out);
  // At the end of the input: the bytes held back for a decision, if any.
  void flush(std::string* out);
  bool inside_declaration() const { return state_ >= DECL; }
  // A second declaration was met; nothing more may be parsed.
  bool refused() const { return state_ == REFUSED; }
  // Where the refused declaration starts.
  Position refused_at() const { return held_at_; }

 private:
  enum State {
    PROLOG,
    LT,
    BANG,
    BANG_DASH,
    KEYWORD,
    COMMENT,
    PI,
    PASS,
    REFUSED,
    // from here on inside the declaration
    DECL,
    DECL_QUOTE,
    SUBSET,
    SUBSET_QUOTE,
    SUBSET_LT,
    SUBSET_BANG,
    SUBSET_BANG_DASH,
    SUBSET_COMMENT,
    SUBSET_PI,
    SUBSET_MARKUP,
    SUBSET_MARKUP_QUOTE,
    AFTER_SUBSET
  };

  void count(char c);
  void blank(char c, std::string* out);
  void give_back(std::string* out);
  // The end of a comment or processing instruction ("-->", "?>").
  bool ends(char c, char closer);
  // One byte; false when it is the first byte to pass untouched.
  bool step(char c, std::string* out);
  void declaration_step(char c);

  State state_ = PROLOG;
  std::string held_;  // bytes whose fate the next ones decide ("<", "<!", "<!DOC"...)
  int run_ = 0;       // closing characters in a row
  char quote_ = 0;
  bool seen_ = false;
  Position at_, held_at_;
  bool prev_cr_ = false;
};

}  // namespace yexa::markup
