// yresource: lists the entries of a compiled resource bundle and extracts
// one of them.
#define Y_LOG_DOMAIN "Yexa-YIO"
#define YEXA_I18N_MACROS
#include <yio/yio.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <yio/ycxx-io.hpp>

namespace {

using y::ResourcePtr;

// One row of the detailed help. The strings are only marked with N_ here; cmd_help translates them
// with _() when it builds the text.
struct HelpEntry {
  const char* command;
  const char* synopsis;
  // Set for the commands whose usage line shows the optional [--section SECTION] part.
  bool has_section_option;
  const char* description;
};

const HelpEntry kHelp[] = {
    {"help", N_("[COMMAND]"), false, N_("Print help")},
    {"sections", N_("FILE"), false, N_("List sections containing resources in an elf FILE")},
    {"list", N_("FILE [PATH]"), true,
     N_("List resources\nIf SECTION is given, only list resources in this section\nIf PATH is "
        "given, only list matching resources")},
    {"details", N_("FILE [PATH]"), true,
     N_("List resources with details\nIf SECTION is given, only list resources in this "
        "section\nIf PATH is given, only list matching resources\nDetails include the section, "
        "size and compression")},
    {"extract", N_("FILE PATH"), true, N_("Extract a resource file to stdout")},
};

// The match is exact and case-sensitive. The result points into kHelp, so it must not be freed;
// null means there is no such command.
const HelpEntry* help_lookup(const char* command) {
  for (const HelpEntry& e : kHelp)
    if (std::strcmp(e.command, command) == 0) return &e;
  return nullptr;
}

// Builds the whole text first and picks the stream last: a requested help goes to stdout with
// status 0, a usage error to stderr with status 1. An unknown command turns a request into an
// error, so "help foo" prints the general usage on stderr and returns 1. A known command called
// with the wrong words gets its own usage.
int cmd_help(bool requested, const char* command) {
  std::string text;
  const HelpEntry* entry = nullptr;
  if (command) {
    entry = help_lookup(command);
    if (!entry) {
      text += y::take_string(y_strdup_printf(_("Unknown command %s\n\n"), command));
      requested = false;
    }
  }
  if (!entry) {
    text +=
        _("Usage:\n"
          "  yresource [--section SECTION] COMMAND [ARGS...]\n"
          "\n"
          "Commands:\n"
          "  help                      Show this information\n"
          "  sections                  List resource sections\n"
          "  list                      List resources\n"
          "  details                   List resources with details\n"
          "  extract                   Extract a resource\n"
          "\n"
          "Use 'yresource help COMMAND' to get detailed help.\n\n");
  } else {
    const char* synopsis = _(entry->synopsis);
    std::string option;
    if (entry->has_section_option)
      option = y::take_string(y_strdup_printf("[--section %s]", _("SECTION")));
    text += y::take_string(y_strdup_printf(_("Usage:\n  yresource %s%s%s %s\n\n%s\n\n"),
                                           option.c_str(), option.empty() ? "" : " ",
                                           entry->command, synopsis, _(entry->description)));
    text += _("Arguments:\n");
    if (!option.empty()) text += _("  SECTION   An (optional) elf section name\n");
    // The synopsis is already translated, so the word sought must go through the same translation
    // to be found.
    if (std::strstr(synopsis, _("[COMMAND]")))
      text += _("  COMMAND   The (optional) command to explain\n");
    if (std::strstr(synopsis, _("FILE"))) {
      if (std::strcmp(entry->command, "sections") == 0)
        text += _("  FILE      An elf file (a binary or a shared library)\n");
      else
        text +=
            _("  FILE      An elf file (a binary or a shared library)\n"
              "            or a compiled resource file\n");
    }
    // The bracketed form is tested first because "[PATH]" also contains "PATH"; the other order
    // would describe an optional path as a required one.
    if (std::strstr(synopsis, _("[PATH]")))
      text += _("  PATH      An (optional) resource path (may be partial)\n");
    else if (std::strstr(synopsis, _("PATH")))
      text += _("  PATH      A resource path\n");
    text += "\n";
  }
  if (requested) {
    y_print("%s", text.c_str());
    return 0;
  }
  y_printerr("%s\n", text.c_str());
  return 1;
}

// The bundle in file, or nothing when the file cannot be read or is no bundle.
YResource* get_resource(const char* file) {
  char* contents = nullptr;
  ysize length = 0;
  if (!y_file_get_contents(file, &contents, &length, nullptr)) return nullptr;
  // The bytes object takes over contents, hence no y_free here. The caller owns the returned
  // resource and keeps it in a ResourcePtr.
  y::BytesPtr bytes(y_bytes_new_take(contents, length));
  return y_resource_new_from_data(bytes.get(), nullptr);
}

void report_unusable(const char* file) {
  y_printerr("Don't know how to handle %s\n", file);
  y_printerr("yresource is built without elf support\n");
}

// A path without file information is taken for a directory: it is not printed but handed back
// through directories for list_resource to open.
void list_entry(YResource* resource, const std::string& full, const char* section, bool details,
                std::vector<std::string>* directories) {
  ysize size = 0;
  yuint32 flags = 0;
  if (!y_resource_get_info(resource, full.c_str(), Y_RESOURCE_LOOKUP_FLAGS_NONE, &size, &flags,
                           nullptr)) {
    directories->push_back(full);
    return;
  }
  // An empty section drops its column together with the space after it. An uncompressed file of
  // 120 bytes then gives "   120 u /a.txt".
  if (details)
    y_print("%s%s%6u %s %s\n", section, section[0] ? " " : "", static_cast<unsigned>(size),
            (flags & Y_RESOURCE_FLAGS_COMPRESSED) ? "c" : "u", full.c_str());
  else
    y_print("%s\n", full.c_str());
}

// Lists the files below path whose names agree with prefix over the shorter
// length, descending into directories in place. The walk keeps its own
// stack, so that a deeply nested (or hostile) bundle cannot exhaust the
// process's.
void list_resource(YResource* resource, const char* path, const char* section, const char* prefix,
                   bool details) {
  // One directory being walked; next is the index of the child to look at when the walk comes back
  // to it.
  struct Level {
    std::string path;
    y::StrvPtr children;
    size_t next = 0;
  };
  const size_t prefix_len = std::strlen(prefix);
  std::vector<Level> stack;
  // Holds at most one path: list_entry adds no more than one per call, and the loop opens it
  // before it looks at another child. So clear() below loses nothing, and a directory's contents
  // are listed at the place where it was met.
  std::vector<std::string> directories = {path};
  while (!directories.empty() || !stack.empty()) {
    if (!directories.empty()) {
      std::string dir = std::move(directories.back());
      directories.clear();
      y::Error error;
      y::StrvPtr children(y_resource_enumerate_children(resource, dir.c_str(),
                                                        Y_RESOURCE_LOOKUP_FLAGS_NONE, error.out()));
      if (!children) {
        y_printerr("%s\n", error.message());
        continue;
      }
      stack.push_back(Level{std::move(dir), std::move(children), 0});
      continue;
    }
    // The reference stays valid for this pass, because levels are pushed only in the branch above.
    Level& level = stack.back();
    const char* child = level.children.get()[level.next];
    if (!child) {
      stack.pop_back();
      continue;
    }
    // Moves on before the child is handled, so that the walk does not enter the same directory
    // again on its return.
    level.next++;
    // No separator is added, so a directory's name must end in its own slash: "/" and "org/" and
    // "a.txt" join to "/org/a.txt".
    std::string full = level.path + child;
    // With prefix "/org/app", the directory "/org/" is compared over 5 characters and entered,
    // while "/com/" is refused. A longer path needs only to start with the prefix, so "/org/apple"
    // passes too.
    const size_t n = full.size() < prefix_len ? full.size() : prefix_len;
    if (std::strncmp(full.c_str(), prefix, n) != 0) continue;
    list_entry(resource, full, section, details, &directories);
  }
}

void extract_resource(YResource* resource, const char* path) {
  y::BytesPtr bytes(y_resource_lookup_data(resource, path, Y_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
  if (!bytes) {
    y_printerr("Can't find resource path %s\n", path);
    return;
  }
  ysize size = 0;
  const void* data = y_bytes_get_data(bytes.get(), &size);
  const size_t written = std::fwrite(data, 1, size, stdout);
  // Buffered bytes may fail to go out only at the flush, so both the flush and the count from
  // fwrite are checked.
  if (std::fflush(stdout) != 0 || written < size) y_printerr("Data truncated\n");
}

// Takes parameters it ignores because main calls the commands through one function pointer type.
void cmd_sections(const char* file, const char* section, const char* path, bool details) {
  (void)section, (void)path, (void)details;
  ResourcePtr resource(get_resource(file));
  if (!resource) report_unusable(file);
  // A bundle file has no sections: nothing to list.
}

void cmd_list(const char* file, const char* section, const char* path, bool details) {
  (void)section;
  ResourcePtr resource(get_resource(file));
  if (!resource) {
    report_unusable(file);
    return;
  }
  // The walk starts at the root whatever path was given; path only filters, which is why it may be
  // partial.
  list_resource(resource.get(), "/", "", path ? path : "", details);
}

// path is used without a null check: main chooses this command only when a third word is present.
void cmd_extract(const char* file, const char* section, const char* path, bool details) {
  (void)section, (void)details;
  ResourcePtr resource(get_resource(file));
  if (!resource) {
    report_unusable(file);
    return;
  }
  extract_resource(resource.get(), path);
}

}  // namespace

int main(int argc, char** argv) {
  y::exit_on_out_of_memory();
  y_i18n_init_tool();
  if (argc < 2) return cmd_help(false, nullptr);

  char** words = argv + 1;
  int count = argc - 1;
  const char* section = nullptr;
  // Needs the option, its value and a command. "--section .x list f" has 4 words and leaves "list
  // f" with count 2.
  if (count >= 3 && std::strcmp(words[0], "--section") == 0) {
    section = words[1];
    words += 2;
    count -= 2;
  }
  const char* command = words[0];
  if (std::strcmp(command, "help") == 0) return cmd_help(true, count > 1 ? words[1] : nullptr);

  void (*run)(const char*, const char*, const char*, bool) = nullptr;
  bool details = false;
  if (std::strcmp(command, "extract") == 0 && count == 3)
    run = cmd_extract;
  else if (std::strcmp(command, "sections") == 0 && count == 2)
    run = cmd_sections;
  else if (std::strcmp(command, "list") == 0 && (count == 2 || count == 3))
    run = cmd_list;
  else if (std::strcmp(command, "details") == 0 && (count == 2 || count == 3)) {
    run = cmd_list;
    details = true;
  }
  // Null stands for an unknown name or a wrong number of words; cmd_help tells the two apart.
  if (!run) return cmd_help(false, command);

  run(words[1], section, count > 2 ? words[2] : nullptr, details);
  return 0;
}
