// Escaping for markup: y_markup_escape_text and the printf family that
// escapes every string it inserts.
#define Y_LOG_DOMAIN "Yexa"
#include <yexa.h>

#include <cstdarg>
#include <cstring>
#include <string>

namespace {

// Appends len bytes of text to out in one pass, byte by byte. The five markup characters become
// named entities, and most control characters become numeric references. Tab, LF and CR match no
// case and are copied as they are, as are the bytes of other UTF-8 characters.
void append_escaped(std::string& out, const ychar* text, ysize len) {
  // Read as unsigned, since with a signed char the bytes from 0x80 up would be negative and the
  // range tests below would miss them.
  const auto* s = reinterpret_cast<const yuchar*>(text);
  for (ysize i = 0; i < len; i++) {
    yuchar c = s[i];
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        if ((c >= 0x01 && c <= 0x08) || c == 0x0b || c == 0x0c || (c >= 0x0e && c <= 0x1f) ||
            c == 0x7f) {
          char buf[16];
          // The byte value is the code point here: 0x1b comes out as "&#x1b;".
          snprintf(buf, sizeof buf, "&#x%x;", (unsigned)c);
          out += buf;
        } else if (c == 0xC2 && i + 1 < len && s[i + 1] >= 0x80 && s[i + 1] <= 0x9F) {
          // C1 control characters are discouraged in XML: write them as references.
          char buf[16];
          // After a 0xC2 lead the second byte equals the code point: C2 85 is U+0085 and becomes
          // "&#x85;". The i + 1 < len test keeps a 0xC2 at the very end from reading past the
          // text.
          snprintf(buf, sizeof buf, "&#x%x;", (unsigned)s[i + 1]);
          out += buf;
          // Steps over the second byte, which the reference already stands for.
          i++;
        } else {
          out += (char)c;
        }
    }
  }
}

// One conversion of a printf format: its text and what
// kind of argument it consumes.
enum class ArgKind {
  None,
  Int,
  Long,
  LongLong,
  Size,
  Intmax,
  Ptrdiff,
  Double,
  LongDouble,
  String,
  Pointer,
  Char
};

}  // namespace

// A negative length means text ends at its NUL. Null text is accepted only with length 0, where
// nothing is read from it.
extern "C" ychar* y_markup_escape_text(const ychar* text, yssize length) {
  y_return_val_if_fail(text != nullptr || length == 0, nullptr);
  ysize len = length < 0 ? strlen(text) : (ysize)length;
  std::string out;
  // Room for the unescaped size only; the string grows when something is escaped.
  out.reserve(len);
  append_escaped(out, text, len);
  return y_strndup(out.data(), out.size());
}

// Copies the literal parts of format unescaped and runs each conversion through snprintf on its
// own, escaping only what %s and %c produce. So "<b>%s</b>" with "a&b" gives "<b>a&amp;b</b>".
// Returns null when a conversion is refused or fails to format.
extern "C" ychar* y_markup_vprintf_escaped(const ychar* format, va_list args) {
  y_return_val_if_fail(format != nullptr, nullptr);
  std::string out;
  va_list ap;
  // Arguments are read from a copy, so the caller's args does not move.
  va_copy(ap, args);
  const char* p = format;
  bool ok = true;
  while (*p && ok) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      p += 2;
      continue;
    }
    // Collect one conversion: %[flags][width][.precision][length]conv
    std::string conversion = "%";
    const char* q = p + 1;
    int stars[2] = {0, 0};
    int n_stars = 0;
    while (*q && strchr("-+ #0'", *q)) conversion += *q++;
    if (*q == '*') {
      // A '*' takes its int from the list before the value does, width first and then precision,
      // so both must be read here to keep the later va_arg calls in step.
      stars[n_stars++] = va_arg(ap, int);
      conversion += *q++;
    } else {
      while (y_ascii_isdigit(*q)) conversion += *q++;
    }
    if (*q == '.') {
      conversion += *q++;
      if (*q == '*') {
        stars[n_stars++] = va_arg(ap, int);
        conversion += *q++;
      } else {
        while (y_ascii_isdigit(*q)) conversion += *q++;
      }
    }
    // Stays Int for h and hh too, because short and char arguments are promoted to int when
    // passed.
    ArgKind kind = ArgKind::Int;
    if (q[0] == 'h' && q[1] == 'h') {
      conversion += "hh";
      q += 2;
    } else if (q[0] == 'h') {
      conversion += 'h';
      q++;
    } else if (q[0] == 'l' && q[1] == 'l') {
      conversion += "ll";
      q += 2;
      kind = ArgKind::LongLong;
    } else if (q[0] == 'l') {
      conversion += 'l';
      q++;
      kind = ArgKind::Long;
    } else if (q[0] == 'q') {
      conversion += "ll";
      q++;
      kind = ArgKind::LongLong;
    } else if (q[0] == 'L') {
      conversion += 'L';
      q++;
      kind = ArgKind::LongDouble;
    } else if (q[0] == 'z') {
      conversion += 'z';
      q++;
      kind = ArgKind::Size;
    } else if (q[0] == 'j') {
      conversion += 'j';
      q++;
      kind = ArgKind::Intmax;
    } else if (q[0] == 't') {
      conversion += 't';
      q++;
      kind = ArgKind::Ptrdiff;
    }
    char conv = *q;
    // The format ended inside a conversion, as in "50%".
    if (!conv) {
      ok = false;
      break;
    }
    conversion += conv;
    q++;
    switch (conv) {
      case 'd':
      case 'i':
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        // Replaces the Long that an l modifier set: %lf takes a double just as %f does.
        if (kind != ArgKind::LongDouble) kind = ArgKind::Double;
        break;
      // Wide strings and characters (%ls, %lc) are not supported.
      case 's':
        // Modifiers such as l or z have changed kind by now, so this test refuses them.
        ok = kind == ArgKind::Int;
        kind = ArgKind::String;
        break;
      case 'c':
        ok = kind == ArgKind::Int;
        kind = ArgKind::Char;
        break;
      case 'p':
        kind = ArgKind::Pointer;
        break;
      default:
        ok = false;
        break;  // %n and unknown conversions are refused
    }
    // Leaves before any va_arg for the value, as the type to read is not known.
    if (!ok) break;
    std::string piece;
    // Generic, so that value reaches snprintf with the very type va_arg read. It formats twice:
    // once to measure, once to write.
    auto format_one = [&](auto value) {
      int n;
      if (n_stars == 2)
        n = snprintf(nullptr, 0, conversion.c_str(), stars[0], stars[1], value);
      else if (n_stars == 1)
        n = snprintf(nullptr, 0, conversion.c_str(), stars[0], value);
      else
        n = snprintf(nullptr, 0, conversion.c_str(), value);
      if (n < 0) {
        ok = false;
        return;
      }
      // One extra byte for the NUL that snprintf writes, trimmed again below: "%5d" with 42 gives
      // n = 5, a buffer of 6 and a piece of 5.
      piece.resize((size_t)n + 1);
      if (n_stars == 2)
        snprintf(piece.data(), piece.size(), conversion.c_str(), stars[0], stars[1], value);
      else if (n_stars == 1)
        snprintf(piece.data(), piece.size(), conversion.c_str(), stars[0], value);
      else
        snprintf(piece.data(), piece.size(), conversion.c_str(), value);
      piece.resize((size_t)n);
    };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    switch (kind) {
      case ArgKind::Int:
        format_one(va_arg(ap, int));
        break;
      case ArgKind::Long:
        format_one(va_arg(ap, long));
        break;
      case ArgKind::LongLong:
        format_one(va_arg(ap, long long));
        break;
      case ArgKind::Size:
        format_one(va_arg(ap, size_t));
        break;
      case ArgKind::Intmax:
        format_one(va_arg(ap, intmax_t));
        break;
      case ArgKind::Ptrdiff:
        format_one(va_arg(ap, ptrdiff_t));
        break;
      case ArgKind::Double:
        format_one(va_arg(ap, double));
        break;
      case ArgKind::LongDouble:
        format_one(va_arg(ap, long double));
        break;
      case ArgKind::Pointer:
        format_one(va_arg(ap, void*));
        break;
      case ArgKind::Char:
        format_one(va_arg(ap, int));
        break;
      case ArgKind::String: {
        const char* s = va_arg(ap, const char*);
        format_one(s ? s : "(null)");
        break;
      }
      case ArgKind::None:
        break;
    }
#pragma GCC diagnostic pop
    // Escaping comes after formatting, so width and precision count the raw bytes: "%.3s" with
    // "a<bc" is cut to "a<b" and then becomes "a&lt;b".
    if (kind == ArgKind::String || kind == ArgKind::Char)
      append_escaped(out, piece.data(), piece.size());
    else
      out += piece;
    p = q;
  }
  va_end(ap);
  // Checked only after va_end, so that the copied list is closed on failure too.
  y_return_val_if_fail(ok, nullptr);
  return y_strndup(out.data(), out.size());
}

extern "C" ychar* y_markup_printf_escaped(const ychar* format, ...) {
  va_list ap;
  va_start(ap, format);
  ychar* s = y_markup_vprintf_escaped(format, ap);
  va_end(ap);
  return s;
}
