// The markup parser's document type filter (see ymarkup-private.h).
#include "ymarkup-private.h"

namespace yexa::markup {

// Appends what expat is to see of the first bytes of data to out and
// returns how many were taken; the rest passes unchanged.
ysize DoctypeFilter::filter(const char* data, ysize len, std::string* out) {
  for (ysize i = 0; i < len; ++i) {
    if (state_ == PASS || state_ == REFUSED) return i;
    if (state_ == PROLOG && data[i] == '<') held_at_ = at_;
    if (!step(data[i], out)) return i;  // the byte starts the pass-through
    count(data[i]);
  }
  return len;
}

// At the end of the input: the bytes held back for a decision, if any.
void DoctypeFilter::flush(std::string* out) {
  out->append(held_);
  held_.clear();
}

void DoctypeFilter::count(char c) {
  if (c == '\n' && prev_cr_) {
    prev_cr_ = false;
    return;
  }
  prev_cr_ = c == '\r';
  if (c == '\n' || c == '\r') {
    at_.line++;
    at_.chr = 1;
  } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
    at_.chr++;
  }
}

void DoctypeFilter::blank(char c, std::string* out) {
  if (c == '\n' || c == '\r')
    out->push_back(c);
  else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
    out->push_back(' ');
}

void DoctypeFilter::give_back(std::string* out) {
  out->append(held_);
  held_.clear();
}

// The end of a comment or processing instruction ("-->", "?>").
bool DoctypeFilter::ends(char c, char closer) {
  bool done = c == '>' && (closer == '-' ? run_ >= 2 : run_ >= 1);
  run_ = c == closer ? run_ + 1 : 0;
  return done;
}

// One byte; false when it is the first byte to pass untouched.
bool DoctypeFilter::step(char c, std::string* out) {
  static const char kKeyword[] = "DOCTYPE";
  switch (state_) {
    case PROLOG:
      if (c != '<') {
        out->push_back(c);
        return true;
      }
      held_.assign(1, '<');
      state_ = LT;
      return true;
    case LT:
      if (c == '!') {
        held_ += c;
        state_ = BANG;
        return true;
      }
      give_back(out);
      if (c != '?') {
        state_ = PASS;  // the first element, or something expat will refuse
        return false;
      }
      out->push_back(c);
      run_ = 0;
      state_ = PI;
      return true;
    case BANG:
      if (c == '-') {
        give_back(out);
        out->push_back(c);
        state_ = BANG_DASH;
        return true;
      }
      if (c == 'D') {
        held_ += c;
        state_ = KEYWORD;
        return true;
      }
      give_back(out);
      state_ = PASS;
      return false;
    case BANG_DASH:
      if (c != '-') {
        state_ = PASS;
        return false;
      }
      out->push_back(c);
      run_ = 0;
      state_ = COMMENT;
      return true;
    case KEYWORD:
      if (c != kKeyword[held_.size() - 2]) {
        give_back(out);
        state_ = PASS;
        return false;
      }
      held_ += c;
      if (held_.size() - 2 == sizeof kKeyword - 1) {
        if (seen_) {
          state_ = REFUSED;  // what it declared could reach expat
          return false;
        }
        out->append(held_.size(), ' ');
        held_.clear();
        seen_ = true;
        state_ = DECL;
      }
      return true;
    case COMMENT:
    case PI:
      out->push_back(c);
      if (ends(c, state_ == COMMENT ? '-' : '?')) state_ = PROLOG;
      return true;
    case PASS:
    case REFUSED:
      return false;
    default:
      blank(c, out);
      declaration_step(c);
      return true;
  }
}

void DoctypeFilter::declaration_step(char c) {
  const bool quote = c == '"' || c == '\'';
  switch (state_) {
    case DECL:
      if (quote)
        quote_ = c, state_ = DECL_QUOTE;
      else if (c == '[')
        state_ = SUBSET;
      else if (c == '>')
        state_ = PROLOG;
      break;
    case DECL_QUOTE:
      if (c == quote_) state_ = DECL;
      break;
    case SUBSET:
      if (quote)
        quote_ = c, state_ = SUBSET_QUOTE;
      else if (c == '<')
        state_ = SUBSET_LT;
      else if (c == ']')
        state_ = AFTER_SUBSET;
      break;
    case SUBSET_QUOTE:
      if (c == quote_) state_ = SUBSET;
      break;
    case SUBSET_LT:
      run_ = 0;
      state_ = c == '!' ? SUBSET_BANG : c == '?' ? SUBSET_PI : SUBSET_MARKUP;
      break;
    case SUBSET_BANG:
      state_ = c == '-' ? SUBSET_BANG_DASH : SUBSET_MARKUP;
      break;
    case SUBSET_BANG_DASH:
      run_ = 0;
      state_ = c == '-' ? SUBSET_COMMENT : SUBSET_MARKUP;
      break;
    case SUBSET_COMMENT:
    case SUBSET_PI:
      if (ends(c, state_ == SUBSET_COMMENT ? '-' : '?')) state_ = SUBSET;
      break;
    case SUBSET_MARKUP:
      if (quote)
        quote_ = c, state_ = SUBSET_MARKUP_QUOTE;
      else if (c == '>')
        state_ = SUBSET;
      break;
    case SUBSET_MARKUP_QUOTE:
      if (c == quote_) state_ = SUBSET_MARKUP;
      break;
    case AFTER_SUBSET:
      if (c == '>') state_ = PROLOG;
      break;
    default:
      break;
  }
}

}  // namespace yexa::markup
