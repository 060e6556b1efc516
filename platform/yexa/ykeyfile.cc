// Key files: groups of key=value lines, with comments kept for writing back.
#define Y_LOG_DOMAIN "Yexa"
#include <yexa.h>
#include <yexa/ycxx.hpp>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Parses key-file text into ordered groups and keys, answers typed lookups, applies edits and
// writes the result back as text. Loading parses into a fresh Contents and puts it in place only
// when the whole text was accepted. Entries hold raw, still escaped values: the string getters
// decode them, the string setters encode them, and every value setter ends in
// y_key_file_set_value, which checks names and text before storing. Vectors keep the file's order
// and maps from name to position serve lookups, so a change to a vector must keep its map in step.
#define P_(s) y_dgettext(Y_GETTEXT_PACKAGE, s)

namespace {

struct KeyEntry {
  std::string key;
  // Trimmed when it comes from a file, but not decoded: y_key_file_get_value hands it out as it
  // stands.
  std::string value;                  // raw text after "="
  std::vector<std::string> comments;  // lines above the key, as written
};

// Invariant: index[keys[i].key] == i for each entry. Pointers and references from find and set
// point into the vector, so adding or removing a key can invalidate them.
struct Group {
  std::string name;
  std::vector<std::string> comments;  // lines above the group header
  std::vector<KeyEntry> keys;
  std::map<std::string, size_t> index;

  KeyEntry* find(const std::string& key) {
    auto it = index.find(key);
    return it == index.end() ? nullptr : &keys[it->second];
  }
  // Setting an existing key changes only its value; its place in the group and its comments stay.
  KeyEntry& set(const std::string& key, const std::string& value) {
    if (KeyEntry* e = find(key)) {
      e->value = value;
      return *e;
    }
    // Must come before push_back: the size is then the position the new entry will get, 2 when two
    // keys exist.
    index[key] = keys.size();
    keys.push_back({key, value, {}});
    return keys.back();
  }
  void remove(const std::string& key) {
    auto it = index.find(key);
    if (it == index.end()) return;
    keys.erase(keys.begin() + (long)it->second);
    // Erasing moves later entries down by one, so the positions in the map are stale and it is
    // built anew. Removing position 1 of three turns position 2 into 1.
    index.clear();
    for (size_t i = 0; i < keys.size(); i++) index[keys[i].key] = i;
  }
};

struct Contents {
  std::vector<std::string> top_comments;       // before the first group
  std::vector<std::string> trailing_comments;  // after the last key
  std::vector<Group> groups;
  std::map<std::string, size_t> index;

  Group* find(const std::string& name) {
    auto it = index.find(name);
    return it == index.end() ? nullptr : &groups[it->second];
  }
  // Returns the existing group when the name is known, so a header repeated in a file continues
  // the earlier group. A new group may move the vector and invalidate older Group pointers.
  Group& add(const std::string& name) {
    if (Group* g = find(name)) return *g;
    index[name] = groups.size();
    groups.push_back({name, {}, {}, {}});
    return groups.back();
  }
  void remove(const std::string& name) {
    auto it = index.find(name);
    if (it == index.end()) return;
    groups.erase(groups.begin() + (long)it->second);
    // As with keys, the groups behind the erased one have moved, so all positions are recomputed.
    index.clear();
    for (size_t i = 0; i < groups.size(); i++) index[groups[i].name] = i;
  }
};

// Carriage returns count as blanks: a CR LF file reads like an LF one, and
// nothing that ends in a CR has to survive being written out and read back.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// The result is a view into the caller's text and is valid only as long as that text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The name is written between brackets on a line of its own, so brackets and control characters
// would break the header when read back.
bool valid_group_name(std::string_view name) {
  if (name.empty()) return false;
  // The bytes are taken as unsigned so that those of UTF-8 names, 0x80 and above, are not negative
  // and mistaken for control characters.
  for (unsigned char c : name)
    if (c == '[' || c == ']' || c < 0x20 || c == 0x7f) return false;
  return true;
}

bool valid_locale(std::string_view l) {
  if (l.empty()) return false;
  for (char c : l)
    if (!y_ascii_isalnum(c) && c != '_' && c != '-' && c != '.' && c != '@') return false;
  return true;
}

// "Name" or "Name[locale]".
bool valid_key_name(std::string_view key) {
  // Blanks at the ends would be trimmed on reading, and the key would come back under another
  // name.
  if (key.empty() || is_blank(key.front()) || is_blank(key.back())) return false;
  size_t open = key.find('[');
  // Without a bracket, open is npos and substr yields the whole key.
  std::string_view base = key.substr(0, open);
  if (base.empty()) return false;
  for (unsigned char c : base)
    if (c == '=' || c == ']' || c < 0x20 || c == 0x7f) return false;
  if (open == std::string_view::npos) return true;
  if (key.back() != ']') return false;
  // For "Name[de]" the size is 8 and open is 4, so this takes 2 characters from position 5. The
  // check for a closing bracket has ruled out a key that ends in "[", so the length cannot wrap
  // below zero.
  return valid_locale(key.substr(open + 1, key.size() - open - 2));
}

bool valid_utf8(std::string_view s) {
  return y_utf8_validate_len(s.data(), s.size(), nullptr) != FALSE;
}

// Declared apart from the definition because GCC does not accept the attribute there; it lets the
// compiler check the format arguments.
bool parse_fail(YError** error, yint code, const char* fmt, ...) Y_GNUC_PRINTF(3, 4);
// The result is always false, so a failing function can report and return in one statement.
bool parse_fail(YError** error, yint code, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  y_propagate_error(error, y_error_new_valist(Y_KEY_FILE_ERROR, code, fmt, ap));
  va_end(ap);
  return false;
}

// Goes through the text line by line, telling blank or comment lines, group headers and key lines
// apart by the first character after trimming. On failure out may be partly filled, so the caller
// has to discard it.
bool parse_contents(std::string_view data, bool keep_comments, Contents& out, YError** error) {
  // Comment and blank lines wait here until the next header or key claims them.
  std::vector<std::string> pending;
  // Points into out.groups and is taken afresh at each header, since add may move the vector.
  Group* current = nullptr;
  int line_no = 0;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    std::string_view raw =
        data.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // A last line without a newline still counts, and a final newline does not produce an extra
    // empty line.
    pos = nl == std::string_view::npos ? data.size() : nl + 1;
    line_no++;
    while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    // A NUL would cut names and values short wherever they are handled as C strings.
    if (memchr(raw.data(), '\0', raw.size()))
      return parse_fail(error, Y_KEY_FILE_ERROR_PARSE,
                        P_("Key file contains a NUL byte on line %d"), line_no);
    if (!valid_utf8(raw))
      return parse_fail(error, Y_KEY_FILE_ERROR_UNKNOWN_ENCODING,
                        P_("Key file contains invalid UTF-8 on line %d"), line_no);
    // The untrimmed line is kept for comments and error messages, while t drives the parsing.
    std::string line(raw);
    std::string_view t = trim(raw);
    if (t.empty() || t.front() == '#') {
      // Blank lines are kept along with comments so that the spacing survives writing back;
      // without the flag both are dropped.
      if (keep_comments) pending.push_back(line);
      continue;
    }
    if (t.front() == '[') {
      if (t.back() != ']')
        return parse_fail(
            error, Y_KEY_FILE_ERROR_PARSE,
            P_("Key file contains line “%s” which is not a key-value pair, group, or comment"),
            line.c_str());
      // A lone "[" has failed the test above, so t holds at least two characters and the length
      // cannot wrap. "[]" gives an empty name, which is refused next.
      std::string_view name = t.substr(1, t.size() - 2);
      if (!valid_group_name(name))
        return parse_fail(error, Y_KEY_FILE_ERROR_PARSE,
                          P_("Key file contains line “%s” whose group name is not valid"),
                          line.c_str());
      // Read before add, which makes the list non-empty.
      bool first = out.groups.empty();
      current = &out.add(std::string(name));
      // Lines above the first header belong to the file as a whole. Those above a repeated header
      // are added to what the group already has.
      if (first) {
        out.top_comments = std::move(pending);
      } else {
        current->comments.insert(current->comments.end(), pending.begin(), pending.end());
      }
      // A moved-from vector has no guaranteed content, so it is emptied explicitly before the next
      // line uses it.
      pending.clear();
      continue;
    }
    // The first equals sign separates, so "a=b=c" is key "a" with value "b=c".
    size_t eq = t.find('=');
    if (eq == std::string_view::npos)
      return parse_fail(
          error, Y_KEY_FILE_ERROR_PARSE,
          P_("Key file contains line “%s” which is not a key-value pair, group, or comment"),
          line.c_str());
    std::string_view key = trim(t.substr(0, eq));
    std::string_view value = trim(t.substr(eq + 1));
    if (!valid_key_name(key))
      return parse_fail(error, Y_KEY_FILE_ERROR_PARSE,
                        P_("Key file contains line “%s” whose key name is not valid"),
                        line.c_str());
    // Tested after the key name, so a malformed key ahead of any group is reported as a parse
    // error and not as a missing group.
    if (!current)
      return parse_fail(error, Y_KEY_FILE_ERROR_GROUP_NOT_FOUND,
                        P_("Key file does not start with a group (line %d: “%s”)"), line_no,
                        line.c_str());
    // For a repeated key the last value wins but the first position stays. The earlier comments
    // are replaced only if the later line has some of its own.
    KeyEntry& e = current->set(std::string(key), std::string(value));
    if (!pending.empty()) e.comments = std::move(pending);
    pending.clear();
  }
  // A text without groups has only file-level lines, and keeping them at the top lets the comment
  // functions reach them through a null group.
  if (out.groups.empty())
    out.top_comments = std::move(pending);
  else
    out.trailing_comments = std::move(pending);
  return true;
}

// Decodes the escapes of a value. With list set, splits at unescaped ';'.
bool unescape(const std::string& raw, bool list, std::vector<std::string>& items, YError** error) {
  // Without list, success yields exactly one item, even for an empty value; callers rely on that.
  // With list, an empty value yields none, "a;b" and "a;b;" both yield two, and "a;;b" has an
  // empty item in the middle.
  std::string cur;
  bool have_item = false;
  for (size_t i = 0; i < raw.size(); i++) {
    char c = raw[i];
    if (c == ';' && list) {
      items.push_back(cur);
      cur.clear();
      have_item = false;
      continue;
    }
    have_item = true;
    if (c != '\\') {
      cur += c;
      continue;
    }
    if (i + 1 >= raw.size())
      return parse_fail(error, Y_KEY_FILE_ERROR_INVALID_VALUE, "%s",
                        P_("Key file contains escape character at end of line"));
    // Stepping over the escaped character keeps it from being looked at again. An escaped
    // semicolon thus never splits a list, while two backslashes followed by a semicolon give one
    // backslash and then a split.
    char n = raw[++i];
    switch (n) {
      case 's':
        cur += ' ';
        break;
      case 'n':
        cur += '\n';
        break;
      case 't':
        cur += '\t';
        break;
      case 'r':
        cur += '\r';
        break;
      case '\\':
        cur += '\\';
        break;
      case ';':
        cur += ';';
        break;
      default: {
        // Name the whole character after the backslash, not half of it.
        size_t len = 1;
        while (i + len < raw.size() && ((unsigned char)raw[i + len] & 0xC0) == 0x80) len++;
        std::string seq = "\\" + raw.substr(i, len);
        return parse_fail(error, Y_KEY_FILE_ERROR_INVALID_VALUE,
                          P_("Key file contains escape sequence “%s” which is not valid"),
                          seq.c_str());
      }
    }
  }
  // A list's last ';' is optional: a final empty piece is no item.
  if (!list || have_item) items.push_back(cur);
  return true;
}

// The counterpart of unescape: the result fits on one line and decodes to the same text when list
// is the same for both.
std::string escape(const std::string& s, bool list) {
  std::string out;
  size_t lead = 0;
  while (lead < s.size() && s[lead] == ' ') lead++;
  // Stops at lead, so in a string of spaces alone each one is escaped. For " a b ", lead is 1 and
  // trail is 4: positions 0 and 4 become \s and the inner space stays.
  size_t trail = s.size();
  while (trail > lead && s[trail - 1] == ' ') trail--;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    switch (c) {
      case ' ':
        // Spaces at the ends would be trimmed away when read back.
        out += (i < lead || i >= trail) ? "\\s" : " ";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      case ';':
        // Only lists split at semicolons, so a plain string keeps them unescaped.
        out += list ? "\\;" : ";";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Locale names to try for locale, best first: ll_CC@mod, ll_CC, ll@mod, ll.
std::vector<std::string> locale_variants(const char* locale) {
  std::vector<std::string> v;
  // The untranslated locales, including forms such as "C.UTF-8", have no variants, which makes the
  // lookup use the plain key.
  if (!locale || !*locale || strcmp(locale, "C") == 0 || strcmp(locale, "POSIX") == 0 ||
      strncmp(locale, "C.", 2) == 0)
    return v;
  std::string l = locale;
  std::string mod;
  // The modifier has to be cut off before the codeset, because erasing from the dot onwards would
  // take it along. "sr_RS.UTF-8@latin" splits into "sr", "_RS" and "@latin" and gives sr_RS@latin,
  // sr_RS, sr@latin, sr.
  size_t at = l.find('@');
  if (at != std::string::npos) {
    mod = l.substr(at);
    l.erase(at);
  }
  size_t dot = l.find('.');
  if (dot != std::string::npos) l.erase(dot);
  std::string lang = l, terr;
  size_t us = l.find('_');
  if (us != std::string::npos) {
    lang = l.substr(0, us);
    // Territory and modifier keep their leading "_" and "@", so the variants are made by plain
    // joining.
    terr = l.substr(us);
  }
  if (lang.empty()) return v;
  if (!terr.empty() && !mod.empty()) v.push_back(lang + terr + mod);
  if (!terr.empty()) v.push_back(lang + terr);
  if (!mod.empty()) v.push_back(lang + mod);
  v.push_back(lang);
  return v;
}

}  // namespace

struct _YKeyFile {
  Contents c;
};

namespace {

Group* lookup_group(YKeyFile* kf, const char* group, YError** error) {
  Group* g = kf->c.find(group);
  if (!g)
    y_set_error(error, Y_KEY_FILE_ERROR, Y_KEY_FILE_ERROR_GROUP_NOT_FOUND,
                P_("Key file does not have group “%s”"), group);
  return g;
}

// A missing group and a missing key give different error codes. The entry returned points into the
// group's vector, so it must not be kept across edits.
KeyEntry* lookup_key(YKeyFile* kf, const char* group, const char* key, YError** error) {
  Group* g = lookup_group(kf, group, error);
  if (!g) return nullptr;
  KeyEntry* e = g->find(key);
  if (!e)
    y_set_error(error, Y_KEY_FILE_ERROR, Y_KEY_FILE_ERROR_KEY_NOT_FOUND,
                P_("Key file does not have key “%s” in group “%s”"), key, group);
  return e;
}

// The array ends in a null pointer and belongs to the caller. No items give an array with just
// that terminator, which differs from the null returned on errors.
ychar** to_strv(const std::vector<std::string>& items, ysize* length) {
  ychar** v = y_new(ychar*, items.size() + 1);
  for (size_t i = 0; i < items.size(); i++) v[i] = y_strndup(items[i].data(), items[i].size());
  v[items.size()] = nullptr;
  if (length) *length = items.size();
  return v;
}

bool get_decoded(YKeyFile* kf, const char* group, const char* key, bool list,
                 std::vector<std::string>& items, YError** error) {
  KeyEntry* e = lookup_key(kf, group, key, error);
  if (!e) return false;
  return unescape(e->value, list, items, error);
}

// The key to read for locale: the best variant present, else key itself.
std::string locale_key(YKeyFile* kf, const char* group, const char* key, const char* locale) {
  Group* g = kf->c.find(group);
  // Falling back to the plain key leaves it to the following lookup to report the missing group.
  if (!g) return key;
  // With a null argument setlocale only queries. A program that has not set its locale is in "C"
  // and gets the untranslated value.
  const char* loc = locale ? locale : setlocale(LC_MESSAGES, nullptr);
  // For de_AT and key "Name" this tries "Name[de_AT]", then "Name[de]"; if neither exists, "Name"
  // is read.
  for (const std::string& v : locale_variants(loc)) {
    std::string k = std::string(key) + "[" + v + "]";
    if (g->find(k)) return k;
  }
  return key;
}

bool number_fail(YError** error, const std::string& v) {
  return parse_fail(error, Y_KEY_FILE_ERROR_INVALID_VALUE,
                    P_("Value “%s” cannot be interpreted as a number."), v.c_str());
}

// Both limits are inclusive, and *out is written only on success.
bool get_int64_checked(YKeyFile* kf, const char* group, const char* key, yint64 lo, yint64 hi,
                       yint64* out, YError** error) {
  KeyEntry* e = lookup_key(kf, group, key, error);
  if (!e) return false;
  const std::string& v = e->value;
  // The conversion would skip leading white space and accept the value, so that is refused
  // beforehand.
  if (v.empty() || y_ascii_isspace(v[0])) return number_fail(error, v);
  char* end = nullptr;
  // The conversion sets errno only on failure, so an old ERANGE has to be cleared first.
  errno = 0;
  yint64 n = y_ascii_strtoll(v.c_str(), &end, 10);
  // All of the text must be used: "12abc" stops at "a" and is refused.
  if (end == v.c_str() || *end != '\0') return number_fail(error, v);
  // On overflow the conversion returns the nearest 64-bit limit, which would pass the bounds of
  // the int64 getter; only errno shows it. For the 32-bit getter the bounds do the work:
  // 3000000000 converts but exceeds 2147483647.
  if (errno == ERANGE || n < lo || n > hi)
    return parse_fail(error, Y_KEY_FILE_ERROR_INVALID_VALUE, P_("Integer value “%s” out of range"),
                      v.c_str());
  *out = n;
  return true;
}

// A line feed would begin a new line in the file and a carriage return counts as a blank, so
// neither may appear raw in a value.
bool value_is_writable(const char* value) {
  return value && !strchr(value, '\n') && !strchr(value, '\r') &&
         y_utf8_validate(value, -1, nullptr);
}

// A null comment gives no lines, which clears it, while an empty one gives a single "#". "a\nb"
// becomes "#a" and "#b".
std::vector<std::string> comment_lines(const char* comment) {
  std::vector<std::string> lines;
  if (!comment) return lines;
  std::string_view s = comment;
  size_t pos = 0;
  for (;;) {
    size_t nl = s.find('\n', pos);
    lines.push_back("#" +
                    std::string(s.substr(
                        pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos)));
    // Tested after the push, so the piece behind the last newline is included.
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

std::string comment_text(const std::vector<std::string>& lines) {
  std::string out;
  bool first = true;
  for (const std::string& l : lines) {
    std::string_view t = trim(l);
    // Stored lines also include the blank ones kept for spacing, which are not part of the
    // comment's text.
    if (t.empty() || t.front() != '#') continue;
    if (!first) out += "\n";
    out += t.substr(1);
    // A flag is needed because out is still empty after a bare "#" line, which must count as the
    // first line.
    first = false;
  }
  return out;
}

}  // namespace

extern "C" {

YQuark y_key_file_error_quark(void) {
  return y_quark_from_static_string("y-key-file-error-quark");
}

YKeyFile* y_key_file_new(void) {
  return new YKeyFile();
}

void y_key_file_free(YKeyFile* key_file) {
  delete key_file;
}

yboolean y_key_file_load_from_data(YKeyFile* key_file, const ychar* data, ysize length,
                                   YKeyFileFlags flags, YError** error) {
  y_return_val_if_fail(key_file != nullptr, FALSE);
  y_return_val_if_fail(data != nullptr || length == 0, FALSE);
  // The largest ysize value means data is NUL-terminated. Null data cannot get here with it, as
  // null is accepted only with length 0.
  if (length == (ysize)-1) length = strlen(data);
  // Parsing into a separate object leaves the key file as it was when the load fails.
  Contents fresh;
  if (!parse_contents(std::string_view(data ? data : "", length),
                      (flags & Y_KEY_FILE_KEEP_COMMENTS) != 0, fresh, error))
    return FALSE;
  // Replaces everything held before; loading a second file does not merge the two.
  key_file->c = std::move(fresh);
  return TRUE;
}

yboolean y_key_file_load_from_file(YKeyFile* key_file, const ychar* file, YKeyFileFlags flags,
                                   YError** error) {
  y_return_val_if_fail(key_file != nullptr, FALSE);
  y_return_val_if_fail(file != nullptr, FALSE);
  ychar* contents = nullptr;
  ysize length = 0;
  if (!y_file_get_contents(file, &contents, &length, error)) return FALSE;
  y::CharPtr owner(contents);
  return y_key_file_load_from_data(key_file, contents, length, flags, error);
}

ychar* y_key_file_to_data(YKeyFile* key_file, ysize* length, YError** error) {
  (void)error;  // writing out cannot fail; kept for the interface's shape
  y_return_val_if_fail(key_file != nullptr, nullptr);
  std::string out;
  for (const auto& l : key_file->c.top_comments) out += l + "\n";
  for (size_t i = 0; i < key_file->c.groups.size(); i++) {
    const Group& g = key_file->c.groups[i];
    // Puts a blank line between groups that have no lines of their own. Kept blank lines are
    // already among a group's comments, so repeated loading and saving does not add more.
    if (i > 0 && g.comments.empty()) out += "\n";
    for (const auto& l : g.comments) out += l + "\n";
    out += "[" + g.name + "]\n";
    for (const KeyEntry& e : g.keys) {
      for (const auto& l : e.comments) out += l + "\n";
      out += e.key + "=" + e.value + "\n";
    }
  }
  for (const auto& l : key_file->c.trailing_comments) out += l + "\n";
  if (length) *length = out.size();
  return y_strndup(out.data(), out.size());
}

yboolean y_key_file_save_to_file(YKeyFile* key_file, const ychar* filename, YError** error) {
  y_return_val_if_fail(key_file != nullptr, FALSE);
  y_return_val_if_fail(filename != nullptr, FALSE);
  ysize len = 0;
  y::CharPtr data(y_key_file_to_data(key_file, &len, nullptr));
  return y_file_set_contents(filename, data.get(), (yssize)len, error);
}

ychar* y_key_file_get_start_group(YKeyFile* key_file) {
  y_return_val_if_fail(key_file != nullptr, nullptr);
  return key_file->c.groups.empty() ? nullptr : y_strdup(key_file->c.groups[0].name.c_str());
}

ychar** y_key_file_get_groups(YKeyFile* key_file, ysize* length) {
  y_return_val_if_fail(key_file != nullptr, nullptr);
  std::vector<std::string> names;
  for (const Group& g : key_file->c.groups) names.push_back(g.name);
  return to_strv(names, length);
}

ychar** y_key_file_get_keys(YKeyFile* key_file, const ychar* group_name, ysize* length,
                            YError** error) {
  y_return_val_if_fail(key_file != nullptr && group_name != nullptr, nullptr);
  Group* g = lookup_group(key_file, group_name, error);
  if (!g) return nullptr;
  std::vector<std::string> keys;
  for (const KeyEntry& e : g->keys) keys.push_back(e.key);
  return to_strv(keys, length);
}

yboolean y_key_file_has_group(YKeyFile* key_file, const ychar* group_name) {
  y_return_val_if_fail(key_file != nullptr && group_name != nullptr, FALSE);
  return key_file->c.find(group_name) != nullptr;
}

yboolean y_key_file_has_key(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                            YError** error) {
  y_return_val_if_fail(key_file != nullptr && group_name != nullptr && key != nullptr, FALSE);
  Group* g = lookup_group(key_file, group_name, error);
  // A missing group sets the error, whereas a missing key just gives FALSE.
  return g && g->find(key) != nullptr;
}

ychar* y_key_file_get_value(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                            YError** error) {
  y_return_val_if_fail(key_file != nullptr && group_name != nullptr && key != nullptr, nullptr);
  KeyEntry* e = lookup_key(key_file, group_name, key, error);
  return e ? y_strdup(e->value.c_str()) : nullptr;
}

ychar* y_key_file_get_string(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                             YError** error) {
  y_return_val_if_fail(key_file != nullptr && group_name != nullptr && key != nullptr, nullptr);
  std::vector<std::string> items;
  if (!get_decoded(key_file, group_name, key, false, items, error)) return nullptr;
  // Decoding without list leaves exactly one item on success, so items[0] exists even for an empty
  // value.
  return y_strndup(items[0].data(), items[0].size());
}

ychar* y_key_file_get_locale_string(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                                    const ychar* locale, YError** error) {
  y_return_val_if_fail(key_file != nullptr && group_name != nullptr && key != nullptr, nullptr);
  std::string k = locale_key(key_file, group_name, key, locale);
  return y_key_file_get_string(key_file, group_name, k.c_str(), error);
}

yboolean y_key_file_get_boolean(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                                YError** error) {
  y_return_val_if_fail(key_file != nullptr && group_name != nullptr && key != nullptr, FALSE);
  KeyEntry* e = lookup_key(key_file, group_name, key, error);
  if (!e) return FALSE;
  // The comparison is exact: "True" and "yes" are errors. Since FALSE is also the failure result,
  // callers have to look at error to tell them apart.
  if (e->value == "true" || e->value == "1") return TRUE;
  if (e->value == "false" || e->value == "0") return FALSE;
  parse_fail(error, Y_KEY_FILE_ERROR_INVALID_VALUE,
             P_("Value “%s” cannot be interpreted as a boolean."), e->value.c_str());
  return FALSE;
}

yint y_key_file_get_integer(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                            YError** error) {
  y_return_val_if_fail(key_file != nullptr && group_name != nullptr && key != nullptr, 0);
  yint64 v = 0;
  // The 32-bit limits make the cast below lossless.
  if (!get_int64_checked(key_file, group_name, key, Y_MININT32, Y_MAXINT32, &v, error)) return 0;
  return (yint)v;
}

yint64 y_key_file_get_int64(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                            YError** error) {
  y_return_val_if_fail(key_file != nullptr && group_name != nullptr && key != nullptr, 0);
  yint64 v = 0;
  if (!get_int64_checked(key_file, group_name, key, Y_MININT64, Y_MAXINT64, &v, error)) return 0;
  return v;
}

ydouble y_key_file_get_double(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                              YError** error) {
  y_return_val_if_fail(key_file != nullptr && group_name != nullptr && key != nullptr, 0);
  KeyEntry* e = lookup_key(key_file, group_name, key, error);
  if (!e) return 0;
  const std::string& v = e->value;
  char* end = nullptr;
  // For an empty value or one that starts with white space the conversion is not run; end then
  // stays null and the test below reports the failure.
  double d = v.empty() || y_ascii_isspace(v[0]) ? 0 : y_ascii_strtod(v.c_str(), &end);
  if (!end || end == v.c_str() || *end != '\0') {
    parse_fail(error, Y_KEY_FILE_ERROR_INVALID_VALUE,
               P_("Value “%s” cannot be interpreted as a float number."), v.c_str());
    return 0;
  }
  return d;
}

ychar** y_key_file_get_string_list(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                                   ysize* length, YError** error) {
  y_return_val_if_fail(key_file != nullptr && group_name != nullptr && key != nullptr, nullptr);
  std::vector<std::string> items;
  if (!get_decoded(key_file, group_name, key, true, items, error)) {
    // On failure length is 0 and the result null; an existing but empty list also has length 0 but
    // returns an array.
    if (length) *length = 0;
    return nullptr;
  }
  return to_strv(items, length);
}

ychar** y_key_file_get_locale_string_list(YKeyFile* key_file, const ychar* group_name,
                                          const ychar* key, const ychar* locale, ysize* length,
                                          YError** error) {
  y_return_val_if_fail(key_file != nullptr && group_name != nullptr && key != nullptr, nullptr);
  std::string k = locale_key(key_file, group_name, key, locale);
  return y_key_file_get_string_list(key_file, group_name, k.c_str(), length, error);
}

ychar* y_key_file_get_comment(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                              YError** error) {
  y_return_val_if_fail(key_file != nullptr, nullptr);
  y_return_val_if_fail(group_name != nullptr || key == nullptr, nullptr);
  // A null group means the lines at the top of the file. Without any comment the result is an
  // empty string, not null.
  if (!group_name) return y_strdup(comment_text(key_file->c.top_comments).c_str());
  if (!key) {
    Group* g = lookup_group(key_file, group_name, error);
    return g ? y_strdup(comment_text(g->comments).c_str()) : nullptr;
  }
  KeyEntry* e = lookup_key(key_file, group_name, key, error);
  return e ? y_strdup(comment_text(e->comments).c_str()) : nullptr;
}

// Stores value exactly as given, so text that needs escapes must arrive already escaped, as
// y_key_file_set_string does it. A refused name or value changes nothing.
void y_key_file_set_value(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                          const ychar* value) {
  y_return_if_fail(key_file != nullptr);
  y_return_if_fail(group_name != nullptr && valid_group_name(group_name));
  y_return_if_fail(key != nullptr && valid_key_name(key) && y_utf8_validate(key, -1, nullptr));
  y_return_if_fail(value_is_writable(value));
  // Creates the group, the key or both when they do not exist yet.
  key_file->c.add(group_name).set(key, value);
}

void y_key_file_set_string(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                           const ychar* string) {
  y_return_if_fail(string != nullptr);
  y_key_file_set_value(key_file, group_name, key, escape(string, false).c_str());
}

void y_key_file_set_locale_string(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                                  const ychar* locale, const ychar* string) {
  y_return_if_fail(key != nullptr && locale != nullptr && valid_locale(locale));
  // The joined name is checked again when stored, which refuses a key that already has a locale:
  // "Name[de]" with "fr" gives "Name[de][fr]", whose locale part contains brackets.
  std::string k = std::string(key) + "[" + locale + "]";
  y_key_file_set_string(key_file, group_name, k.c_str(), string);
}

void y_key_file_set_boolean(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                            yboolean value) {
  y_key_file_set_value(key_file, group_name, key, value ? "true" : "false");
}

void y_key_file_set_integer(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                            yint value) {
  y_key_file_set_value(key_file, group_name, key, std::to_string(value).c_str());
}

void y_key_file_set_int64(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                          yint64 value) {
  y_key_file_set_value(key_file, group_name, key, std::to_string(value).c_str());
}

void y_key_file_set_double(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                           ydouble value) {
  char buf[64];
  y_ascii_dtostr(buf, sizeof buf, value);
  y_key_file_set_value(key_file, group_name, key, buf);
}

void y_key_file_set_string_list(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                                const ychar* const* list, ysize length) {
  y_return_if_fail(list != nullptr || length == 0);
  std::string joined;
  for (ysize i = 0; i < length; i++) {
    // Nothing has been stored at this point, so a null item leaves the old value in place.
    y_return_if_fail(list[i] != nullptr);
    // Ending each item with a semicolon preserves an empty last one: "a" and "" become "a;;",
    // which reads back as two items. No items give an empty value, which reads back as none.
    joined += escape(list[i], true) + ";";
  }
  // Leading spaces of the first item would be trimmed on reading.
  size_t lead = 0;
  while (lead < joined.size() && joined[lead] == ' ') lead++;
  std::string value;
  for (size_t i = 0; i < lead; i++) value += "\\s";
  value += joined.substr(lead);
  y_key_file_set_value(key_file, group_name, key, value.c_str());
}

yboolean y_key_file_set_comment(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                                const ychar* comment, YError** error) {
  y_return_val_if_fail(key_file != nullptr, FALSE);
  y_return_val_if_fail(group_name != nullptr || key == nullptr, FALSE);
  y_return_val_if_fail(comment == nullptr || y_utf8_validate(comment, -1, nullptr), FALSE);
  // Each line gets its own "#", so no line of the text can be read back as a key or a header. The
  // new lines replace the old ones, and a null comment removes them.
  std::vector<std::string> lines = comment_lines(comment);
  if (!group_name) {
    key_file->c.top_comments = lines;
    return TRUE;
  }
  if (!key) {
    Group* g = lookup_group(key_file, group_name, error);
    if (!g) return FALSE;
    g->comments = lines;
    return TRUE;
  }
  KeyEntry* e = lookup_key(key_file, group_name, key, error);
  if (!e) return FALSE;
  e->comments = lines;
  return TRUE;
}

yboolean y_key_file_remove_key(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                               YError** error) {
  y_return_val_if_fail(key_file != nullptr && group_name != nullptr && key != nullptr, FALSE);
  // Looked up first for the sake of the error, since the group's own remove silently ignores an
  // unknown key. After it, the find below cannot return null.
  if (!lookup_key(key_file, group_name, key, error)) return FALSE;
  key_file->c.find(group_name)->remove(key);
  return TRUE;
}

yboolean y_key_file_remove_group(YKeyFile* key_file, const ychar* group_name, YError** error) {
  y_return_val_if_fail(key_file != nullptr && group_name != nullptr, FALSE);
  if (!lookup_group(key_file, group_name, error)) return FALSE;
  // Takes the group's keys and comments with it; the lines at the top and the end of the file
  // stay.
  key_file->c.remove(group_name);
  return TRUE;
}

}  // extern "C"
