// Command-line option parser and help text.
#define Y_LOG_DOMAIN "Yexa"
#include <yexa.h>
#include <yexa/ycxx.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "yrefcount-private.h"

// For the parser's own messages, which are looked up in the library's domain. Texts supplied by
// the application go through translate or translate_ctx instead.
#define P_(s) y_dgettext(Y_GETTEXT_PACKAGE, s)

namespace {

// One registered option. The strings are copies, but arg_data remains the caller's pointer: commit
// writes a result through it, or apply calls it as a callback, so it must still be valid when a
// parse runs. An empty long_name marks the entry that receives words that are not options.
struct Entry {
  std::string long_name;
  char short_name = 0;
  int flags = 0;
  YOptionArg arg = Y_OPTION_ARG_NONE;
  ypointer arg_data = nullptr;
  std::optional<std::string> description;
  std::optional<std::string> arg_description;
};

std::optional<std::string> opt_string(const char* s) {
  return s ? std::optional<std::string>(s) : std::nullopt;
}

}  // namespace

// Shared by reference count. The name doubles as the suffix of --help-NAME and as the prefix that
// find_long accepts in --NAME-OPTION; the main group is created with an empty one.
struct _YOptionGroup {
  y::RefCount ref_count;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> help_description;
  std::optional<std::string> domain;
  ypointer user_data = nullptr;
  YDestroyNotify destroy = nullptr;
  std::deque<Entry> entries;  // a deque: parsing keeps pointers to entries
};

// Owns one reference to main_group and one to each element of groups, which y_option_context_free
// drops. After a successful parse argv may point into made_words, so the context has to outlive
// the use of that argv.
struct _YOptionContext {
  std::optional<std::string> parameter_string;
  std::optional<std::string> summary;
  std::optional<std::string> description;
  std::optional<std::string> domain;
  bool help_enabled = true;
  bool ignore_unknown = false;
  YOptionGroup* main_group = nullptr;
  std::vector<YOptionGroup*> groups;
  std::string prgname;                 // base name of argv[0] of the last parse
  // A deque keeps its strings in place when more are added, while a growing vector would move them
  // and leave argv with dangling pointers. It is not cleared between parses, so words from an
  // earlier parse remain valid too.
  std::deque<std::string> made_words;  // words that parsing put into argv
};

namespace {

bool takes_value(const Entry& e) {
  if (e.arg == Y_OPTION_ARG_NONE) return false;
  // A callback takes a value unless its entry carries the NO_ARG flag; whether that value may be
  // left out is decided in parse_words.
  if (e.arg == Y_OPTION_ARG_CALLBACK) return !(e.flags & Y_OPTION_FLAG_NO_ARG);
  return true;
}

bool is_visible(const Entry& e) {
  // The entry for remaining words has no name to print, so it counts as invisible just like a
  // hidden one.
  return !(e.flags & Y_OPTION_FLAG_HIDDEN) && !e.long_name.empty();
}

const char* translate(YOptionContext* ctx, YOptionGroup* group, const std::string& text) {
  // The group's own domain wins over the context's. With neither set, the returned pointer is into
  // text itself, so text must outlive its use.
  const std::optional<std::string>& d = group && group->domain ? group->domain : ctx->domain;
  return d ? y_dgettext(d->c_str(), text.c_str()) : text.c_str();
}

const char* translate_ctx(YOptionContext* ctx, const std::string& text) {
  return ctx->domain ? y_dgettext(ctx->domain->c_str(), text.c_str()) : text.c_str();
}

// Characters, not bytes, so that translated texts line up.
size_t display_width(const std::string& s) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so “é”, two bytes long,
  // counts as 1.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) n++;
  return n;
}

// ---- help ----

struct HelpLine {
  std::string option;
  std::string description;
};

struct HelpSection {
  std::string heading;
  std::vector<HelpLine> lines;
};

// Declared early because the help section must know whether an entry has taken -h.
bool has_short(YOptionContext* ctx, char c);

std::string option_text(YOptionContext* ctx, YOptionGroup* g, const Entry& e) {
  std::string t;
  // Gives for example "-o, --output=FILE", or "--output" when there is neither a short name nor an
  // argument description.
  if (e.short_name) t = std::string("-") + e.short_name + ", ";
  t += "--" + e.long_name;
  if (takes_value(e) && e.arg_description)
    t += std::string("=") + translate(ctx, g, *e.arg_description);
  return t;
}

// An entry flagged IN_MAIN is listed in the main section instead of its own group's. One call adds
// just one of the two kinds, chosen by in_main_only, so group_section and main_section together
// don't list an entry twice.
void add_entry_lines(YOptionContext* ctx, YOptionGroup* g, HelpSection& s, bool in_main_only) {
  for (const Entry& e : g->entries) {
    if (!is_visible(e)) continue;
    bool in_main = (e.flags & Y_OPTION_FLAG_IN_MAIN) != 0;
    if (in_main != in_main_only) continue;
    s.lines.push_back(
        {option_text(ctx, g, e), e.description ? translate(ctx, g, *e.description) : ""});
  }
}

// Tells whether --help-NAME would have a line to show. IN_MAIN entries don't count, since they are
// printed in the main section.
bool group_has_visible(YOptionGroup* g) {
  for (const Entry& e : g->entries)
    if (is_visible(e) && !(e.flags & Y_OPTION_FLAG_IN_MAIN)) return true;
  return false;
}

HelpSection group_section(YOptionContext* ctx, YOptionGroup* g) {
  HelpSection s;
  s.heading = g->description ? translate(ctx, g, *g->description) : g->name + ":";
  add_entry_lines(ctx, g, s, false);
  return s;
}

HelpSection main_section(YOptionContext* ctx) {
  HelpSection s;
  s.heading = P_("Application Options:");
  if (ctx->main_group) {
    // The main group's entries are added in two passes because add_entry_lines picks one kind per
    // call; those without the IN_MAIN flag come first.
    add_entry_lines(ctx, ctx->main_group, s, false);
    add_entry_lines(ctx, ctx->main_group, s, true);
  }
  for (YOptionGroup* g : ctx->groups) add_entry_lines(ctx, g, s, true);
  return s;
}

HelpSection help_section(YOptionContext* ctx) {
  HelpSection s;
  s.heading = P_("Help Options:");
  // An application entry that uses 'h' wins over the built-in -h in parse_words, so the help then
  // offers --help alone.
  s.lines.push_back({has_short(ctx, 'h') ? "--help" : "-h, --help", P_("Show help options")});
  bool any_group = false;
  for (YOptionGroup* g : ctx->groups) any_group = any_group || group_has_visible(g);
  if (any_group) {
    s.lines.push_back({"--help-all", P_("Show all help options")});
    for (YOptionGroup* g : ctx->groups) {
      if (!group_has_visible(g)) continue;
      s.lines.push_back({"--help-" + g->name,
                         g->help_description ? translate(ctx, g, *g->help_description) : ""});
    }
  }
  return s;
}

// The column counts from the start of the option text, after the two-space indent, and must not be
// less than the option's width because the subtraction is unsigned. With a column of 15, "-v,
// --verbose" (13 wide) gets 2 spaces and "--help-all" (10 wide) gets 5, so both descriptions start
// at the same place.
void append_line(std::string& out, const HelpLine& l, size_t column) {
  out += "  " + l.option;
  if (l.description.empty()) {
    out += "\n";
    return;
  }
  out.append(column - display_width(l.option), ' ');
  // Continuation lines of a long description keep to the column.
  size_t start = 0;
  for (;;) {
    size_t nl = l.description.find('\n', start);
    out += l.description.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    out += "\n";
    // A newline at the very end of the description ends the loop here, so it doesn't produce a
    // padded empty line.
    if (nl == std::string::npos || nl + 1 >= l.description.size()) break;
    start = nl + 1;
    out.append(2 + column, ' ');
  }
}

std::string program_name(YOptionContext* ctx) {
  // The name from the last parse comes first; before a parse, as when y_option_context_get_help is
  // called early, the process-wide name is used.
  if (!ctx->prgname.empty()) return ctx->prgname;
  const char* p = y_get_prgname();
  return p ? p : "<unknown>";
}

std::string build_help(YOptionContext* ctx, bool main_help, YOptionGroup* group) {
  std::string out = P_("Usage:");
  out += "\n  " + program_name(ctx) + " " + P_("[OPTION…]");
  if (ctx->parameter_string && !ctx->parameter_string->empty())
    out += std::string(" ") + translate_ctx(ctx, *ctx->parameter_string);
  out += "\n\n";
  if (ctx->summary && !ctx->summary->empty())
    out += std::string(translate_ctx(ctx, *ctx->summary)) + "\n\n";

  std::vector<HelpSection> sections;
  if (ctx->help_enabled) sections.push_back(help_section(ctx));
  // A given group takes precedence over main_help: its section replaces both the other groups'
  // sections and the main one.
  if (group) {
    sections.push_back(group_section(ctx, group));
  } else {
    if (!main_help)
      for (YOptionGroup* g : ctx->groups) sections.push_back(group_section(ctx, g));
    sections.push_back(main_section(ctx));
  }

  // One column for every form of the help, so that --help, --help-all and
  // --help-GROUP line up alike: measure every visible option.
  std::vector<HelpSection> measured;
  if (ctx->help_enabled) measured.push_back(help_section(ctx));
  for (YOptionGroup* g : ctx->groups) measured.push_back(group_section(ctx, g));
  measured.push_back(main_section(ctx));
  size_t widest = 0;
  for (const auto& s : measured)
    for (const auto& l : s.lines) widest = std::max(widest, display_width(l.option));
  for (const auto& s : sections) {
    // A section without visible options is dropped along with its heading, for instance a group
    // whose entries are all hidden or flagged IN_MAIN.
    if (s.lines.empty()) continue;
    out += s.heading + "\n";
    for (const auto& l : s.lines) append_line(out, l, widest + 2);
    out += "\n";
  }
  if (!group && ctx->description && !ctx->description->empty())
    out += std::string(translate_ctx(ctx, *ctx->description)) + "\n";
  return out;
}

[[noreturn]] void print_help_and_exit(YOptionContext* ctx, bool main_help, YOptionGroup* group) {
  std::string help = build_help(ctx, main_help, group);
  fputs(help.c_str(), stdout);
  // Flushed before exit so that the text is handed over before the exit handlers run.
  fflush(stdout);
  exit(0);
}

// ---- lookup ----

std::vector<YOptionGroup*> all_groups(YOptionContext* ctx) {
  std::vector<YOptionGroup*> v;
  // The main group goes first, then the groups in the order they were added. Lookups take the
  // first match, so this order settles which entry wins when two share a name.
  if (ctx->main_group) v.push_back(ctx->main_group);
  v.insert(v.end(), ctx->groups.begin(), ctx->groups.end());
  return v;
}

// Group and entry are both null when nothing matched. The group travels along because a callback
// needs its user_data.
struct Found {
  YOptionGroup* group = nullptr;
  Entry* entry = nullptr;
};

Found find_long(YOptionContext* ctx, const std::string& name) {
  // An empty name, as in "--=x", would otherwise match the entry for remaining words.
  if (name.empty()) return {};
  for (YOptionGroup* g : all_groups(ctx))
    for (Entry& e : g->entries)
      if (e.long_name == name) return {g, &e};
  // --GROUP-NAME reaches a group's entry even when another group took NAME.
  for (YOptionGroup* g : ctx->groups) {
    std::string prefix = g->name + "-";
    // Something must follow the prefix. For a group "net", "--net-port" leaves "port", while
    // "--net-" is too short to match.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = name.substr(prefix.size());
    for (Entry& e : g->entries)
      if (e.long_name == rest && !(e.flags & Y_OPTION_FLAG_NOALIAS)) return {g, &e};
  }
  return {};
}

// The character must not be 0, since 0 means that an entry has no short name and would match the
// first such entry.
Found find_short(YOptionContext* ctx, char c) {
  for (YOptionGroup* g : all_groups(ctx))
    for (Entry& e : g->entries)
      if (e.short_name == c) return {g, &e};
  return {};
}

bool has_short(YOptionContext* ctx, char c) {
  return find_short(ctx, c).entry != nullptr;
}

Found find_remaining(YOptionContext* ctx) {
  // Only the main group can collect remaining words; an entry with an empty long name in another
  // group has no effect here.
  if (!ctx->main_group) return {};
  for (Entry& e : ctx->main_group->entries)
    if (e.long_name.empty()) return {ctx->main_group, &e};
  return {};
}

// ---- values ----

// What a parse will store, kept aside until the whole command line is good.
struct Pending {
  Entry* entry = nullptr;
  yint64 integer = 0;
  double number = 0;
  std::string text;
  std::vector<std::string> list;
};

// State of one parse. apply checks each use and records it in pending, and commit writes the
// results once parse_words has gone through the whole line. It is initialized by position, so the
// order of the fields matters.
struct ParseRun {
  YOptionContext* ctx;
  std::map<Entry*, Pending> pending;
  // The map is sorted by pointer value, so this list is what gives commit an order that follows
  // the command line.
  std::vector<Entry*> order;  // first use of each entry
  YError** error;

  // Creates the record on first use and returns the same one afterwards. A repeated scalar option
  // therefore overwrites its value, so "-n 1 -n 2" leaves 2, while array options append to their
  // list.
  Pending& slot(Entry* e) {
    auto it = pending.find(e);
    if (it == pending.end()) {
      order.push_back(e);
      it = pending.emplace(e, Pending{}).first;
      it->second.entry = e;
    }
    return it->second;
  }

  // Returns false in every case so that callers can write "return fail(...)". The format attribute
  // counts the implicit this as argument 1, hence 3 and 4.
  bool fail(yint code, const char* fmt, ...) Y_GNUC_PRINTF(3, 4) {
    va_list ap;
    va_start(ap, fmt);
    YError* e = y_error_new_valist(Y_OPTION_ERROR, code, fmt, ap);
    va_end(ap);
    y_propagate_error(error, e);
    return false;
  }

  bool parse_integer(const char* value, const std::string& optname, yint64 lo, yint64 hi,
                     yint64* out) {
    char* end = nullptr;
    // The conversion sets errno on overflow but doesn't clear it on success, so an old ERANGE
    // would reject a good number.
    errno = 0;
    yint64 v = y_ascii_strtoll(value, &end, 10);
    // Rejects an empty value as well as trailing text: "12abc" stops at 'a', and "0x10" stops at
    // 'x' because the base is fixed at 10.
    if (end == value || *end != '\0')
      return fail(Y_OPTION_ERROR_BAD_VALUE, P_("Cannot parse integer value “%s” for %s"), value,
                  optname.c_str());
    // ERANGE catches what doesn't fit in 64 bits, and the bounds narrow it further: for a 32-bit
    // option "3000000000" converts well but exceeds 2147483647.
    if (errno == ERANGE || v < lo || v > hi)
      return fail(Y_OPTION_ERROR_BAD_VALUE, P_("Integer value “%s” for %s out of range"), value,
                  optname.c_str());
    *out = v;
    return true;
  }

  bool check_utf8(const char* value, const std::string& optname) {
    if (y_utf8_validate(value, -1, nullptr)) return true;
    if (optname.empty())  // a word that is not an option
      return fail(Y_OPTION_ERROR_BAD_VALUE, "%s", P_("Argument is not valid UTF-8"));
    return fail(Y_OPTION_ERROR_BAD_VALUE, P_("Value for %s is not valid UTF-8"), optname.c_str());
  }

  // Takes one use of an option (value NULL for switches).
  bool apply(YOptionGroup* g, Entry* e, const std::string& optname, const char* value) {
    switch (e->arg) {
      case Y_OPTION_ARG_NONE:
        slot(e);
        return true;
      case Y_OPTION_ARG_STRING:
        if (!check_utf8(value, optname)) return false;
        slot(e).text = value;
        return true;
      case Y_OPTION_ARG_FILENAME:
        // File names are not checked for UTF-8, because on Unix they may hold arbitrary bytes.
        slot(e).text = value;
        return true;
      case Y_OPTION_ARG_STRING_ARRAY:
        if (!check_utf8(value, optname)) return false;
        slot(e).list.emplace_back(value);
        return true;
      case Y_OPTION_ARG_FILENAME_ARRAY:
        slot(e).list.emplace_back(value);
        return true;
      case Y_OPTION_ARG_INT: {
        yint64 v = 0;
        if (!parse_integer(value, optname, Y_MININT32, Y_MAXINT32, &v)) return false;
        slot(e).integer = v;
        return true;
      }
      case Y_OPTION_ARG_INT64: {
        yint64 v = 0;
        if (!parse_integer(value, optname, Y_MININT64, Y_MAXINT64, &v)) return false;
        slot(e).integer = v;
        return true;
      }
      case Y_OPTION_ARG_DOUBLE: {
        char* end = nullptr;
        errno = 0;
        double d = y_ascii_strtod(value, &end);
        if (end == value || *end != '\0')
          return fail(Y_OPTION_ERROR_BAD_VALUE, P_("Cannot parse double value “%s” for %s"), value,
                      optname.c_str());
        if (errno == ERANGE)
          return fail(Y_OPTION_ERROR_BAD_VALUE, P_("Double value “%s” for %s out of range"), value,
                      optname.c_str());
        slot(e).number = d;
        return true;
      }
      case Y_OPTION_ARG_CALLBACK: {
        auto func = reinterpret_cast<YOptionArgFunc>(e->arg_data);
        // An entry without a function is accepted and its value ignored.
        if (!func) return true;
        YError* err = nullptr;
        if (func(optname.c_str(), value, g == ctx->main_group ? nullptr : g->user_data, &err)) {
          y_error_free(err);
          return true;
        }
        // The callback's own error goes to the caller as it is; if it returned false without
        // setting one, a general message is made up for it.
        if (err) {
          y_propagate_error(error, err);
          return false;
        }
        return fail(Y_OPTION_ERROR_FAILED, P_("Error parsing option %s"), optname.c_str());
      }
    }
    return true;
  }

  // Cannot fail for bad input, since apply has already checked every value. Strings and arrays are
  // stored as fresh copies that the caller then owns, independent of argv and of this run.
  void commit() {
    for (Entry* e : order) {
      const Pending& p = pending[e];
      // An option without a target is still parsed and checked, but its value is dropped.
      if (!e->arg_data) continue;
      switch (e->arg) {
        case Y_OPTION_ARG_NONE:
          *static_cast<yboolean*>(e->arg_data) = (e->flags & Y_OPTION_FLAG_REVERSE) ? FALSE : TRUE;
          break;
        case Y_OPTION_ARG_STRING:
        case Y_OPTION_ARG_FILENAME:
          *static_cast<ychar**>(e->arg_data) = y_strdup(p.text.c_str());
          break;
        case Y_OPTION_ARG_STRING_ARRAY:
        case Y_OPTION_ARG_FILENAME_ARRAY: {
          // One slot more than there are values, for the terminating null: "--file a --file b"
          // stores {"a", "b", NULL}.
          ychar** v = y_new(ychar*, p.list.size() + 1);
          for (size_t i = 0; i < p.list.size(); i++) v[i] = y_strdup(p.list[i].c_str());
          v[p.list.size()] = nullptr;
          *static_cast<ychar***>(e->arg_data) = v;
          break;
        }
        case Y_OPTION_ARG_INT:
          *static_cast<yint*>(e->arg_data) = (yint)p.integer;
          break;
        case Y_OPTION_ARG_INT64:
          *static_cast<yint64*>(e->arg_data) = p.integer;
          break;
        case Y_OPTION_ARG_DOUBLE:
          *static_cast<ydouble*>(e->arg_data) = p.number;
          break;
        // Nothing is left to store, as apply has already called the function.
        case Y_OPTION_ARG_CALLBACK:
          break;
      }
    }
  }
};

// Returns only if the name is not a help word; otherwise it prints and exits. parse_words calls it
// before find_long, so while help is enabled these words take precedence over entries of the same
// name. "help-all" is tested before the group names, so a group called "all" cannot be reached
// this way.
bool handle_help_word(YOptionContext* ctx, const std::string& name) {
  if (!ctx->help_enabled) return false;
  if (name == "help") print_help_and_exit(ctx, true, nullptr);
  if (name == "help-all") print_help_and_exit(ctx, false, nullptr);
  if (name.compare(0, 5, "help-") == 0)
    for (YOptionGroup* g : ctx->groups)
      if (name.substr(5) == g->name) print_help_and_exit(ctx, false, g);
  return false;
}

// Parses words[1..n); kept receives the words that stay, in order.
bool parse_words(YOptionContext* ctx, int n, char** words, std::vector<char*>& kept,
                 YError** error) {
  ParseRun run{ctx, {}, {}, error};
  // Looked up once, before the loop. The pointer stays good because entries live in a deque.
  Found remaining = find_remaining(ctx);
  bool options_ended = false;

  // A word that is not an option stays in argv unless the main group has an entry for remaining
  // words, which then consumes it. The empty option name makes check_utf8 pick the message for
  // plain words.
  auto non_option = [&](char* w) {
    if (!remaining.entry) {
      kept.push_back(w);
      return true;
    }
    return run.apply(remaining.group, remaining.entry, "", w);
  };

  for (int i = 1; i < n; i++) {
    char* w = words[i];
    // Null slots inside the vector are skipped and not kept, so they disappear from the compacted
    // argv.
    if (!w) continue;
    // A lone "-", the usual name for standard input, counts as a plain word. After "--" everything
    // does, even words that begin with a dash.
    if (options_ended || w[0] != '-' || w[1] == '\0') {
      if (!non_option(w)) return false;
      continue;
    }
    // The "--" itself is consumed and doesn't appear in kept.
    if (strcmp(w, "--") == 0) {
      options_ended = true;
      continue;
    }
    if (w[1] == '-') {
      const char* body = w + 2;
      const char* eq = strchr(body, '=');
      std::string name = eq ? std::string(body, (size_t)(eq - body)) : std::string(body);
      // Help words are recognized only without "="; "--help=x" goes on to the ordinary lookup.
      if (!eq) handle_help_word(ctx, name);
      Found f = find_long(ctx, name);
      std::string optname = "--" + name;
      if (!f.entry) {
        if (ctx->ignore_unknown) {
          kept.push_back(w);
          continue;
        }
        return run.fail(Y_OPTION_ERROR_UNKNOWN_OPTION, P_("Unknown option %s"), optname.c_str());
      }
      const char* value = nullptr;
      if (!takes_value(*f.entry)) {
        if (eq)
          return run.fail(Y_OPTION_ERROR_BAD_VALUE, P_("Option %s does not take a value"),
                          optname.c_str());
      } else if (eq) {
        // "--name=" gives an empty string, which is a value and not a missing argument.
        value = eq + 1;
      } else if (f.entry->arg == Y_OPTION_ARG_CALLBACK &&
                 (f.entry->flags & Y_OPTION_FLAG_OPTIONAL_ARG)) {
        // An optional value must be attached with "=". The next word is not taken, because it
        // couldn't be told apart from a plain argument.
        value = nullptr;
      } else if (i + 1 < n && words[i + 1]) {
        // The next word is taken whatever it looks like, even "-x" or "--", and the index moves on
        // so that it isn't parsed again.
        value = words[++i];
      } else {
        return run.fail(Y_OPTION_ERROR_BAD_VALUE, P_("Missing argument for %s"), optname.c_str());
      }
      if (!run.apply(f.group, f.entry, optname, value)) return false;
      continue;
    }
    // A cluster of short options: "-abc", "-ovalue", "-o value".
    std::string unknown;
    for (int j = 1; w[j]; j++) {
      char c = w[j];
      Found f = find_short(ctx, c);
      // Checked after the lookup, so an entry that defines 'h' or '?' replaces the built-in help
      // for that letter.
      if (!f.entry && ctx->help_enabled && (c == 'h' || c == '?'))
        print_help_and_exit(ctx, true, nullptr);
      std::string optname = std::string("-") + c;
      if (!f.entry) {
        if (ctx->ignore_unknown) {
          unknown += c;
          continue;
        }
        return run.fail(Y_OPTION_ERROR_UNKNOWN_OPTION, P_("Unknown option %s"), optname.c_str());
      }
      if (!takes_value(*f.entry)) {
        if (!run.apply(f.group, f.entry, optname, nullptr)) return false;
        continue;
      }
      const char* value;
      // The rest of the word is the value as it stands, without special treatment of "=": "-o=5"
      // gives "=5".
      if (w[j + 1]) {
        value = w + j + 1;
      } else if (f.entry->arg == Y_OPTION_ARG_CALLBACK &&
                 (f.entry->flags & Y_OPTION_FLAG_OPTIONAL_ARG)) {
        value = nullptr;
      } else if (i + 1 < n && words[i + 1]) {
        value = words[++i];
      } else {
        return run.fail(Y_OPTION_ERROR_BAD_VALUE, P_("Missing argument for %s"), optname.c_str());
      }
      if (!run.apply(f.group, f.entry, optname, value)) return false;
      // The remaining letters were the value, or there were none, so the cluster ends here.
      break;
    }
    if (!unknown.empty()) {
      // If every letter was unknown, as in "-xy" where 2 + 1 equals the length 3, the original
      // word is kept. With a known 'v', "-xvy" becomes "-xy" instead.
      if (unknown.size() + 1 == strlen(w)) {
        kept.push_back(w);
      } else {
        // Only the unknown letters stay; the word is rebuilt in storage the
        // context owns, the caller's strings are never written to.
        ctx->made_words.push_back("-" + unknown);
        kept.push_back(ctx->made_words.back().data());
      }
    }
  }
  // Reached only if no word failed, so an error return leaves the variables behind arg_data as
  // they were.
  run.commit();
  return true;
}

void add_entries_to(YOptionGroup* group, const YOptionEntry* entries) {
  // The array ends at the first null long_name. An empty string doesn't end it; it registers the
  // entry for remaining words.
  for (const YOptionEntry* e = entries; e->long_name; e++) {
    // parse_words cuts the name at the first '=', so a name containing one could not be matched.
    if (strchr(e->long_name, '=') || e->long_name[0] == '-') {
      y_warning("option name “%s” is not valid; entry ignored", e->long_name);
      continue;
    }
    Entry copy;
    copy.long_name = e->long_name;
    copy.short_name = e->short_name;
    // A bad short name costs the entry only its letter; the option stays reachable by its long
    // name.
    if (copy.short_name &&
        (copy.short_name == '-' || !y_ascii_isprint(copy.short_name) || copy.short_name == ' ')) {
      y_warning("short name of option --%s is not valid; ignored", e->long_name);
      copy.short_name = 0;
    }
    copy.flags = e->flags;
    copy.arg = e->arg;
    copy.arg_data = e->arg_data;
    copy.description = opt_string(e->description);
    copy.arg_description = opt_string(e->arg_description);
    group->entries.push_back(std::move(copy));
  }
}

}  // namespace

extern "C" {

YQuark y_option_error_quark(void) {
  return y_quark_from_static_string("y-option-context-error-quark");
}

YOptionContext* y_option_context_new(const ychar* parameter_string) {
  auto* ctx = new YOptionContext();
  ctx->parameter_string = opt_string(parameter_string);
  return ctx;
}

void y_option_context_free(YOptionContext* context) {
  if (!context) return;
  // main_group is null if no one asked for it, which the unref accepts.
  y_option_group_unref(context->main_group);
  for (YOptionGroup* g : context->groups) y_option_group_unref(g);
  delete context;
}

void y_option_context_set_summary(YOptionContext* context, const ychar* summary) {
  y_return_if_fail(context != nullptr);
  context->summary = opt_string(summary);
}

const ychar* y_option_context_get_summary(YOptionContext* context) {
  y_return_val_if_fail(context != nullptr, nullptr);
  return context->summary ? context->summary->c_str() : nullptr;
}

void y_option_context_set_description(YOptionContext* context, const ychar* description) {
  y_return_if_fail(context != nullptr);
  context->description = opt_string(description);
}

const ychar* y_option_context_get_description(YOptionContext* context) {
  y_return_val_if_fail(context != nullptr, nullptr);
  return context->description ? context->description->c_str() : nullptr;
}

void y_option_context_set_translation_domain(YOptionContext* context, const ychar* domain) {
  y_return_if_fail(context != nullptr);
  context->domain = opt_string(domain);
}

void y_option_context_set_help_enabled(YOptionContext* context, yboolean help_enabled) {
  y_return_if_fail(context != nullptr);
  context->help_enabled = help_enabled != FALSE;
}

yboolean y_option_context_get_help_enabled(YOptionContext* context) {
  y_return_val_if_fail(context != nullptr, FALSE);
  return context->help_enabled;
}

void y_option_context_set_ignore_unknown_options(YOptionContext* context, yboolean ignore_unknown) {
  y_return_if_fail(context != nullptr);
  context->ignore_unknown = ignore_unknown != FALSE;
}

yboolean y_option_context_get_ignore_unknown_options(YOptionContext* context) {
  y_return_val_if_fail(context != nullptr, FALSE);
  return context->ignore_unknown;
}

YOptionGroup* y_option_context_get_main_group(YOptionContext* context) {
  y_return_val_if_fail(context != nullptr, nullptr);
  // Created on first request, so a context that uses only added groups has none.
  if (!context->main_group)
    context->main_group = y_option_group_new(nullptr, nullptr, nullptr, nullptr, nullptr);
  return context->main_group;
}

void y_option_context_add_main_entries(YOptionContext* context, const YOptionEntry* entries,
                                       const ychar* translation_domain) {
  y_return_if_fail(context != nullptr);
  y_return_if_fail(entries != nullptr);
  YOptionGroup* main = y_option_context_get_main_group(context);
  add_entries_to(main, entries);
  // Without a domain here, one set by an earlier call is left in place.
  if (translation_domain) main->domain = translation_domain;
}

// Takes over the caller's reference. Names must be unique because --help-NAME and the NAME- prefix
// are resolved by them; a group whose name is taken is unreferenced rather than added, after the
// warning has used its name.
void y_option_context_add_group(YOptionContext* context, YOptionGroup* group) {
  y_return_if_fail(context != nullptr);
  y_return_if_fail(group != nullptr);
  y_return_if_fail(!group->name.empty());
  for (YOptionGroup* g : context->groups) {
    if (g == group || g->name == group->name) {
      y_warning("an option group named “%s” was already added", group->name.c_str());
      y_option_group_unref(group);
      return;
    }
  }
  context->groups.push_back(group);
}

yboolean y_option_context_parse(YOptionContext* context, yint* argc, ychar*** argv,
                                YError** error) {
  y_return_val_if_fail(context != nullptr, FALSE);
  // An empty command line is a success with nothing to do, and leaves the stored program name
  // alone.
  if (!argc || !argv || !*argv || *argc <= 0) return TRUE;
  int n = *argc;
  char** words = *argv;
  // Done before parsing, since --help prints this name and exits from inside parse_words.
  // "/usr/bin/tool" becomes "tool".
  if (words[0]) {
    const char* slash = strrchr(words[0], '/');
    context->prgname = slash ? slash + 1 : words[0];
    // A name that the program has already set is respected.
    if (!y_get_prgname()) y_set_prgname(context->prgname.c_str());
  }
  // The program name always stays as the first word. The original vector is overwritten only after
  // success, so on failure argc and argv are unchanged.
  std::vector<char*> kept{words[0]};
  if (!parse_words(context, n, words, kept, error)) return FALSE;
  for (size_t k = 0; k < kept.size(); k++) words[k] = kept[k];
  // Only inside the caller's vector: argv[argc] need not exist.
  if ((int)kept.size() < n) words[kept.size()] = nullptr;
  *argc = (yint)kept.size();
  return TRUE;
}

yboolean y_option_context_parse_strv(YOptionContext* context, ychar*** arguments, YError** error) {
  y_return_val_if_fail(context != nullptr, FALSE);
  y_return_val_if_fail(arguments != nullptr, FALSE);
  if (!*arguments) return TRUE;
  char** strv = *arguments;
  std::vector<char*> original;
  for (char** p = strv; *p; p++) original.push_back(*p);
  // The parse works on a copy of the pointers, so strv stays whole on failure and original still
  // lists everything the vector owns.
  std::vector<char*> words = original;
  int argc = (int)words.size();
  char** argv = words.data();
  if (!y_option_context_parse(context, &argc, &argv, error)) return FALSE;
  std::vector<char*> result;
  for (int i = 0; i < argc; i++) {
    bool owned = false;
    for (char* o : original) owned = owned || o == argv[i];
    // A word rebuilt by parse_words belongs to the context, while strv must own its strings, so it
    // is duplicated. Ownership is told by comparing pointers, not text.
    result.push_back(owned ? argv[i] : y_strdup(argv[i]));
  }
  // Frees the words the parse consumed. This has to come after the parse, when string values have
  // already been copied by commit.
  for (char* o : original) {
    bool still = false;
    for (char* r : result) still = still || r == o;
    if (!still) y_free(o);
  }
  for (size_t i = 0; i < result.size(); i++) strv[i] = result[i];
  // A word leaves at most one word behind, so the result is no longer than the original and the
  // terminator fits in the old vector.
  strv[result.size()] = nullptr;
  return TRUE;
}

ychar* y_option_context_get_help(YOptionContext* context, yboolean main_help, YOptionGroup* group) {
  y_return_val_if_fail(context != nullptr, nullptr);
  std::string help = build_help(context, main_help != FALSE, group);
  // Copied out of the std::string, which dies on return; the caller owns the result.
  return y_strndup(help.data(), help.size());
}

YOptionGroup* y_option_group_new(const ychar* name, const ychar* description,
                                 const ychar* help_description, ypointer user_data,
                                 YDestroyNotify destroy) {
  auto* g = new YOptionGroup();
  g->name = name ? name : "";
  g->description = opt_string(description);
  g->help_description = opt_string(help_description);
  g->user_data = user_data;
  g->destroy = destroy;
  return g;
}

void y_option_group_add_entries(YOptionGroup* group, const YOptionEntry* entries) {
  y_return_if_fail(group != nullptr);
  y_return_if_fail(entries != nullptr);
  add_entries_to(group, entries);
}

void y_option_group_set_translation_domain(YOptionGroup* group, const ychar* domain) {
  y_return_if_fail(group != nullptr);
  group->domain = opt_string(domain);
}

YOptionGroup* y_option_group_ref(YOptionGroup* group) {
  y_return_val_if_fail(group != nullptr, nullptr);
  group->ref_count.ref();
  return group;
}

void y_option_group_unref(YOptionGroup* group) {
  if (!group) return;
  // Goes on only when the last reference was dropped. destroy runs before the delete because it
  // needs user_data from the group.
  if (!group->ref_count.unref()) return;
  if (group->destroy) group->destroy(group->user_data);
  delete group;
}

}  // extern "C"
