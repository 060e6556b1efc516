// yobject-query: prints the registered type tree, below one root type
// ("tree") or below every fundamental type ("froots").
#include <yexa.h>
#include <yexa-object.h>
#include <yobject/ycxx-object.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The node equal to this type is printed as the top of the tree, with no spacer lines and a blank
// marker; main() changes it between the two modes.
YType root = Y_TYPE_OBJECT;
long spacing = 1;
const char* indent_inc = nullptr;  // NULL until "-i" or the default
bool recursion = true;
FILE* f_out = stdout;

std::string indent_inc_storage;

// Prints one node, then calls itself for each child with a longer indent. `sibling` is tested only
// for zero: nonzero means another node follows at this level.
void show_nodes(YType type, YType sibling, const std::string& indent) {
  if (!type) return;
  y::TypeListPtr children(y_type_children(type, nullptr));
  const char* name = y_type_name(type);
  if (!name) name = "";

  if (type != root)
    for (long i = 0; i < spacing; i++) y_fprintf(f_out, "%s%s\n", indent.c_str(), "|");

  // "+" has a sibling below it, "`" closes its level, and the blank is for the root alone.
  const char* marker = sibling ? "+" : (type != root ? "`" : " ");
  y_fprintf(f_out, "%s%s%s%s", indent.c_str(), marker, "", name);

  size_t name_len = std::strlen(name);
  size_t inc_len = std::strlen(indent_inc);
  // Pads short names with underscores to one column more than the increment: with a four-space
  // increment, a three-letter name gets two. Longer names get none.
  if (name_len <= inc_len)
    for (size_t i = name_len; i <= inc_len; i++) std::fputc('_', f_out);
  std::fputc('\n', f_out);

  if (children && recursion) {
    // The "|" carries the line down past this node's subtree to its next sibling. With the default
    // increment, children of a node at indent "" get "| ", or two spaces if it was the last.
    std::string child_indent = indent + (sibling ? "|" : " ") + indent_inc;
    // The list ends with a zero type, so child[1] is zero for the last child and selects its
    // closing marker.
    for (YType* child = children.get(); *child; child++)
      show_nodes(child[0], child[1], child_indent);
  }
}

int help(const char* arg) {
  y_fprintf(stderr,
            "usage: yobject-query <qualifier> [-r <type>] [-{i|b} \"\"] [-s #] [-{h|x|y}]\n");
  y_fprintf(stderr, "       -r       specifiy root type\n");
  y_fprintf(stderr, "       -n       don't descend type tree\n");
  y_fprintf(stderr, "       -h       guess what ;)\n");
  y_fprintf(stderr, "       -b       specify indent string\n");
  y_fprintf(stderr, "       -i       specify incremental indent string\n");
  y_fprintf(stderr, "       -s       specify line spacing\n");
  y_fprintf(stderr, "qualifiers:\n");
  y_fprintf(stderr, "       froots   iterate over fundamental roots\n");
  y_fprintf(stderr, "       tree     print type tree\n");
  // Becomes the exit status: 1 for an unknown argument, 0 when help was asked for.
  return arg != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  y::exit_on_out_of_memory();
  // The setter returns the previous mask, so this first call serves to read it; the second puts it
  // back with warnings and criticals added as fatal.
  YLogLevelFlags mask =
      y_log_set_always_fatal(static_cast<YLogLevelFlags>(Y_LOG_FLAG_RECURSION | Y_LOG_LEVEL_ERROR));
  y_log_set_always_fatal(
      static_cast<YLogLevelFlags>(mask | Y_LOG_LEVEL_WARNING | Y_LOG_LEVEL_CRITICAL));

  root = Y_TYPE_OBJECT;
  std::string base_indent;
  bool gen_froots = false, gen_tree = false;

  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    // The value options take the next word when there is one, and always
    // step past its place.
    if (std::strcmp(arg, "-s") == 0) {
      i++;
      if (i < argc) spacing = std::strtol(argv[i], nullptr, 10);
    } else if (std::strcmp(arg, "-i") == 0) {
      i++;
      if (i < argc) {
        // Only the argument's length counts: "-i abc" gives three spaces.
        indent_inc_storage.assign(std::strlen(argv[i]), ' ');
        indent_inc = indent_inc_storage.c_str();
      }
    } else if (std::strcmp(arg, "-b") == 0) {
      i++;
      if (i < argc) base_indent = argv[i];
    } else if (std::strcmp(arg, "-r") == 0) {
      i++;
      if (i < argc) root = y_type_from_name(argv[i]);
    } else if (std::strcmp(arg, "-n") == 0) {
      recursion = false;
    } else if (std::strcmp(arg, "froots") == 0) {
      gen_froots = true;
    } else if (std::strcmp(arg, "tree") == 0) {
      gen_tree = true;
    } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      return help(nullptr);
    } else {
      return help(arg);
    }
  }

  if (!gen_froots && !gen_tree) {
    help(nullptr);
    return 1;
  }

  // Must be set before show_nodes(), which takes its length.
  if (!indent_inc) {
    indent_inc_storage = " ";
    indent_inc = indent_inc_storage.c_str();
  }

  // Runs before the froots pass, which overwrites `root`.
  if (gen_tree) show_nodes(root, 0, base_indent);
  if (gen_froots) {
    // Matches no listed id, so each fundamental type gets spacer lines and a "`" marker like any
    // other node.
    root = ~static_cast<YType>(0);
    for (YType id = 0; id <= Y_TYPE_FUNDAMENTAL_MAX; id += 4)
      if (y_type_name(id)) show_nodes(id, 0, base_indent);
  }
  return 0;
}
