// yexa-genmarshal: turns a list of signal signatures (RETURN:PARAM,...)
// into marshaller functions, as a header (--header) or as code (--body).
#define Y_LOG_DOMAIN "Yexa-Genmarshal"
#include <yexa.h>
#include <yexa/ycxx.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef YEXA_WEBSITE
#error "YEXA_WEBSITE is a build setting"
#endif

namespace {

// --- settings filled by the command line --------------------------------

bool gen_cheader = false;
// Independent of gen_cheader. With both set, the prototype of a signature is followed by its
// definition; with neither, only the signature comments and blank lines come out.
bool gen_cbody = false;
// Affects prototypes only: linkage() then returns Y_GNUC_INTERNAL in place of extern.
bool gen_internal = false;
// Adds a second marshaller for a signature, named with a trailing "v", that reads its arguments
// from a va_list instead of an array of YValue.
bool gen_valist = false;
bool skip_ploc = false;
// Governs the guard and include lines in the output, the seeding of marshallers in main, and the
// reuse of platform marshallers in generate_marshal.
bool std_includes = true;
std::string marshaller_prefix = "y_cclosure_user_marshal";
// A bit mask returned by main: 1 for an input that cannot be opened, a syntax error or an unknown
// type, 2 for a type name too long for its column. The bits are or-ed in, so a later success does
// not hide an earlier failure.
int exit_status = 0;
FILE* fout = stdout;

constexpr const char* kStdPrefix = "y_cclosure_marshal";

// --- records ------------------------------------------------------------

struct InArgument {
  // The type as spelt in the input, while sig_name is the canonical spelling used in function
  // names: BOOL has sig_name BOOLEAN, and NONE has VOID.
  std::string keyword;
  const char* sig_name = nullptr;
  const char* ctype = nullptr;
  // The type given to va_arg. C promotes small arguments in a variable list, so a ychar is fetched
  // as yint and a yfloat as ydouble, then cast back to ctype.
  const char* promoted_ctype = nullptr;
  // Null marks VOID, which is not a real parameter. The generators skip such an entry before they
  // count, so it takes up no argument number.
  const char* getter = nullptr;
  // box takes a copy or reference before the callback runs and unbox gives it back afterwards.
  // Both are null for plain values, and only the va_list marshallers use them.
  const char* box = nullptr;
  const char* unbox = nullptr;
  // Set for objects, which are referenced even when the signal marks the argument as static.
  bool box_ignores_static = false;
  // Set when box and unbox need the argument's type as an extra first argument, as boxed values
  // do.
  bool box_takes_type = false;
};

struct OutArgument {
  std::string keyword;
  const char* sig_name = nullptr;
  const char* ctype = nullptr;
  // Null means that nothing is returned; the generators then leave out v_return, the check of
  // return_value and the final store.
  const char* setter = nullptr;
};

// One line of input. parse_line fills in the place and the keywords, process_signature completes
// the other columns from the tables, and the generators need it complete.
struct Signature {
  std::string ploc;
  OutArgument rarg;
  std::vector<InArgument> args;
};

// Columns missing at the end of a row take the defaults of InArgument, so a plain type has no box
// functions. NONE and BOOL repeat VOID and BOOLEAN under another keyword, and their sig_name leads
// to the same marshaller.
const InArgument kInTable[] = {
    {"VOID", "VOID", "void", "void", nullptr, nullptr, nullptr},
    {"BOOLEAN", "BOOLEAN", "yboolean", "yboolean", "y_marshal_value_peek_boolean"},
    {"CHAR", "CHAR", "ychar", "yint", "y_marshal_value_peek_char"},
    {"UCHAR", "UCHAR", "yuchar", "yuint", "y_marshal_value_peek_uchar"},
    {"INT", "INT", "yint", "yint", "y_marshal_value_peek_int"},
    {"UINT", "UINT", "yuint", "yuint", "y_marshal_value_peek_uint"},
    {"LONG", "LONG", "ylong", "ylong", "y_marshal_value_peek_long"},
    {"ULONG", "ULONG", "yulong", "yulong", "y_marshal_value_peek_ulong"},
    {"INT64", "INT64", "yint64", "yint64", "y_marshal_value_peek_int64"},
    {"UINT64", "UINT64", "yuint64", "yuint64", "y_marshal_value_peek_uint64"},
    {"ENUM", "ENUM", "yint", "yint", "y_marshal_value_peek_enum"},
    {"FLAGS", "FLAGS", "yuint", "yuint", "y_marshal_value_peek_flags"},
    {"FLOAT", "FLOAT", "yfloat", "ydouble", "y_marshal_value_peek_float"},
    {"DOUBLE", "DOUBLE", "ydouble", "ydouble", "y_marshal_value_peek_double"},
    {"STRING", "STRING", "ypointer", "ypointer", "y_marshal_value_peek_string", "y_strdup",
     "y_free"},
    {"PARAM", "PARAM", "ypointer", "ypointer", "y_marshal_value_peek_param", "y_param_spec_ref",
     "y_param_spec_unref"},
    {"BOXED", "BOXED", "ypointer", "ypointer", "y_marshal_value_peek_boxed", "y_boxed_copy",
     "y_boxed_free", false, true},
    {"POINTER", "POINTER", "ypointer", "ypointer", "y_marshal_value_peek_pointer"},
    {"OBJECT", "OBJECT", "ypointer", "ypointer", "y_marshal_value_peek_object", "y_object_ref",
     "y_object_unref", true, false},
    {"VARIANT", "VARIANT", "ypointer", "ypointer", "y_marshal_value_peek_variant",
     "y_variant_ref_sink", "y_variant_unref"},
    {"NONE", "VOID", "void", "void", nullptr, nullptr, nullptr},
    {"BOOL", "BOOLEAN", "yboolean", "yboolean", "y_marshal_value_peek_boolean"},
};

// The setters with "take" in their name pass ownership of what the callback returned to
// return_value, so the generated code does not free v_return.
const OutArgument kOutTable[] = {
    {"VOID", "VOID", "void", nullptr},
    {"BOOLEAN", "BOOLEAN", "yboolean", "y_value_set_boolean"},
    {"CHAR", "CHAR", "ychar", "y_value_set_char"},
    {"UCHAR", "UCHAR", "yuchar", "y_value_set_uchar"},
    {"INT", "INT", "yint", "y_value_set_int"},
    {"UINT", "UINT", "yuint", "y_value_set_uint"},
    {"LONG", "LONG", "ylong", "y_value_set_long"},
    {"ULONG", "ULONG", "yulong", "y_value_set_ulong"},
    {"INT64", "INT64", "yint64", "y_value_set_int64"},
    {"UINT64", "UINT64", "yuint64", "y_value_set_uint64"},
    {"ENUM", "ENUM", "yint", "y_value_set_enum"},
    {"FLAGS", "FLAGS", "yuint", "y_value_set_flags"},
    {"FLOAT", "FLOAT", "yfloat", "y_value_set_float"},
    {"DOUBLE", "DOUBLE", "ydouble", "y_value_set_double"},
    {"STRING", "STRING", "ychar*", "y_value_take_string"},
    {"PARAM", "PARAM", "YParamSpec*", "y_value_take_param"},
    {"BOXED", "BOXED", "ypointer", "y_value_take_boxed"},
    {"POINTER", "POINTER", "ypointer", "y_value_set_pointer"},
    {"OBJECT", "OBJECT", "YObject*", "y_value_take_object"},
    {"VARIANT", "VARIANT", "YVariant*", "y_value_take_variant"},
    {"NONE", "VOID", "void", nullptr},
    {"BOOL", "BOOLEAN", "yboolean", "y_value_set_boolean"},
};

// Loaded into marshallers unless --nostdinc is given. A name in this list is referred to and not
// generated, so it must exist in the platform library.
const char* const kStandardMarshallers[] = {
    "y_cclosure_marshal_VOID__VOID",
    "y_cclosure_marshal_VOID__BOOLEAN",
    "y_cclosure_marshal_VOID__CHAR",
    "y_cclosure_marshal_VOID__UCHAR",
    "y_cclosure_marshal_VOID__INT",
    "y_cclosure_marshal_VOID__UINT",
    "y_cclosure_marshal_VOID__LONG",
    "y_cclosure_marshal_VOID__ULONG",
    "y_cclosure_marshal_VOID__ENUM",
    "y_cclosure_marshal_VOID__FLAGS",
    "y_cclosure_marshal_VOID__FLOAT",
    "y_cclosure_marshal_VOID__DOUBLE",
    "y_cclosure_marshal_VOID__STRING",
    "y_cclosure_marshal_VOID__PARAM",
    "y_cclosure_marshal_VOID__BOXED",
    "y_cclosure_marshal_VOID__POINTER",
    "y_cclosure_marshal_VOID__OBJECT",
    "y_cclosure_marshal_VOID__VARIANT",
    "y_cclosure_marshal_VOID__UINT_POINTER",
    "y_cclosure_marshal_BOOL__FLAGS",
    "y_cclosure_marshal_STRING__OBJECT_POINTER",
    "y_cclosure_marshal_BOOL__BOXED_BOXED",
};

// Every marshaller name already emitted or provided by the platform.
std::set<std::string> marshallers;

// --- layout helpers -----------------------------------------------------

const char* pad(const char* string) {
  constexpr size_t kPadLength = 12;
  // Reused by the next call, so one out() call may use pad only once. indent has a buffer of its
  // own, so the two can be combined.
  static std::string buffer;
  size_t len = std::strlen(string);
  buffer = string;
  // "ypointer" has 8 characters and gets 4 spaces. A name of 12 or more still gets one space, so
  // that it does not run into the parameter name.
  if (len < kPadLength) {
    buffer.append(kPadLength - len, ' ');
  } else {
    buffer += ' ';
    y_warning("overfull string (%u bytes) for padspace", static_cast<unsigned>(len));
    exit_status |= 2;
  }
  return buffer.c_str();
}

const char* indent(int n) {
  static std::string buffer;
  // Zero or a negative count gives an empty string. As in pad, the result lasts only until the
  // next call.
  buffer.assign(n > 0 ? static_cast<size_t>(n) : 0, ' ');
  return buffer.c_str();
}

// Formatted write that hands back the number of characters written, which
// sets the continuation indent of parameter lists.
int out(const char* format, ...) Y_GNUC_PRINTF(1, 2);
int out(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = std::vfprintf(fout, format, ap);
  va_end(ap);
  // A failed write counts as no characters, so it cannot make an indent shrink when counts are
  // added up.
  return n < 0 ? 0 : n;
}

// --- head, tail, value access -------------------------------------------

void put_marshal_value_getters() {
  // Each macro gets two expansions, the accessor function for debug builds and the bare data field
  // otherwise. The names have to match the getter column of kInTable, or the generated code would
  // call a macro that is not defined.
  static const struct {
    const char* name;
    const char* debug;
    // Must name the field in which the value is stored, which can be wider than the C type passed
    // on: an enum is read from v_long though its ctype is yint.
    const char* direct;
  } getters[] = {
      {"y_marshal_value_peek_boolean", "y_value_get_boolean (v)", "(v)->data[0].v_int"},
      {"y_marshal_value_peek_char", "y_value_get_schar (v)", "(v)->data[0].v_int"},
      {"y_marshal_value_peek_uchar", "y_value_get_uchar (v)", "(v)->data[0].v_uint"},
      {"y_marshal_value_peek_int", "y_value_get_int (v)", "(v)->data[0].v_int"},
      {"y_marshal_value_peek_uint", "y_value_get_uint (v)", "(v)->data[0].v_uint"},
      {"y_marshal_value_peek_long", "y_value_get_long (v)", "(v)->data[0].v_long"},
      {"y_marshal_value_peek_ulong", "y_value_get_ulong (v)", "(v)->data[0].v_ulong"},
      {"y_marshal_value_peek_int64", "y_value_get_int64 (v)", "(v)->data[0].v_int64"},
      {"y_marshal_value_peek_uint64", "y_value_get_uint64 (v)", "(v)->data[0].v_uint64"},
      {"y_marshal_value_peek_enum", "y_value_get_enum (v)", "(v)->data[0].v_long"},
      {"y_marshal_value_peek_flags", "y_value_get_flags (v)", "(v)->data[0].v_ulong"},
      {"y_marshal_value_peek_float", "y_value_get_float (v)", "(v)->data[0].v_float"},
      {"y_marshal_value_peek_double", "y_value_get_double (v)", "(v)->data[0].v_double"},
      {"y_marshal_value_peek_string", "(char*) y_value_get_string (v)", "(v)->data[0].v_pointer"},
      {"y_marshal_value_peek_param", "y_value_get_param (v)", "(v)->data[0].v_pointer"},
      {"y_marshal_value_peek_boxed", "y_value_get_boxed (v)", "(v)->data[0].v_pointer"},
      {"y_marshal_value_peek_pointer", "y_value_get_pointer (v)", "(v)->data[0].v_pointer"},
      {"y_marshal_value_peek_object", "y_value_get_object (v)", "(v)->data[0].v_pointer"},
      {"y_marshal_value_peek_variant", "y_value_get_variant (v)", "(v)->data[0].v_pointer"},
  };
  auto line = [](const char* name, const char* expansion) {
    std::string head = std::string("#define ") + name + "(v)";
    // Lines up the expansions: "#define y_marshal_value_peek_boolean(v)" has 39 characters and
    // gets two spaces, the int variant has 35 and gets six.
    out("%-41s%s\n", head.c_str(), expansion);
  };
  out("\n");
  out("#ifdef Y_ENABLE_DEBUG\n");
  for (const auto& g : getters) line(g.name, g.debug);
  out("#else /* !Y_ENABLE_DEBUG */\n");
  out("/* WARNING: This code accesses YValues directly, which is UNSUPPORTED API.\n");
  out(" *          Do not access YValues directly in your code. Instead, use the\n");
  out(" *          y_value_get_*() functions\n");
  out(" */\n");
  for (const auto& g : getters) line(g.name, g.direct);
  out("#endif /* !Y_ENABLE_DEBUG */\n");
  out("\n");
}

// Needs the final command line settings, as the guard is built from the prefix: "foo" gives
// __foo_MARSHAL_H__. Without std_includes neither guard nor include is written, and whoever
// includes the result must bring in yexa-object.h.
void put_head() {
  const char* prefix = marshaller_prefix.c_str();
  out("\n");
  if (gen_cheader && std_includes) {
    out("#ifndef __%s_MARSHAL_H__\n", prefix);
    out("#define __%s_MARSHAL_H__\n\n", prefix);
  }
  if (std_includes && (gen_cheader || gen_cbody)) out("#include\t<yexa-object.h>\n\n");
  if (gen_cheader) out("Y_BEGIN_DECLS\n");
  // Only definitions use these macros, so a pure header goes without them. They must precede the
  // first definition.
  if (gen_cbody) put_marshal_value_getters();
}

// Closes what put_head opened. The conditions must stay the same in both, or the generated header
// ends up with an unmatched #ifndef or Y_BEGIN_DECLS.
void put_tail() {
  if (gen_cheader) {
    out("\nY_END_DECLS\n");
    if (std_includes) out("\n#endif /* __%s_MARSHAL_H__ */\n", marshaller_prefix.c_str());
  }
  out("\n");
}

// --- code generation ----------------------------------------------------

const char* linkage() {
  return gen_internal ? "Y_GNUC_INTERNAL " : "extern ";
}

void put_prototype(const char* signame) {
  const char* prefix = marshaller_prefix.c_str();
  // Adds up the width of the text before the first parameter, so that the others line up under it.
  // "extern ", "void " and "foo_VOID__INT (" give 7 + 5 + 15 = 27 columns.
  int ind = out("%s", linkage());
  ind += out("void ");
  ind += out("%s_%s (", prefix, signame);
  out("YClosure     *closure,\n");
  out("%sYValue       *return_value,\n", indent(ind));
  out("%syuint         n_param_values,\n", indent(ind));
  out("%sconst YValue *param_values,\n", indent(ind));
  out("%sypointer      invocation_hint,\n", indent(ind));
  out("%sypointer      marshal_data);\n", indent(ind));
}

// Emits the choice of first and last callback argument. Normally the instance comes first and the
// closure's data last; a swapped closure gets them the other way round. The caller supplies the
// expression for the instance, as the two kinds of marshaller receive it differently.
void put_swap_block(const char* instance, const char* signame) {
  out("\n");
  out("  if (Y_CCLOSURE_SWAP_DATA (closure))\n    {\n");
  out("      data1 = closure->data;\n");
  out("      data2 = %s;\n", instance);
  out("    }\n  else\n    {\n");
  out("      data1 = %s;\n", instance);
  out("      data2 = closure->data;\n");
  out("    }\n");
  // marshal_data, when given, takes the place of the closure's own callback.
  out("  callback = (YMarshalFunc_%s) (marshal_data ? marshal_data : cc->callback);\n", signame);
  out("\n");
}

// Emits the YValue-array marshaller: a typedef for the callback, the checks, the swap block, the
// call and the store of the result. The typedef and the call both skip VOID arguments, so their
// parameter lists agree.
void put_definition(const char* signame, const Signature& sig) {
  const char* prefix = marshaller_prefix.c_str();
  const OutArgument& r = sig.rarg;
  out("void\n");
  int ind = out("%s_%s (", prefix, signame);
  out("YClosure     *closure,\n");
  out("%sYValue       *return_value Y_GNUC_UNUSED,\n", indent(ind));
  out("%syuint         n_param_values,\n", indent(ind));
  out("%sconst YValue *param_values,\n", indent(ind));
  out("%sypointer      invocation_hint Y_GNUC_UNUSED,\n", indent(ind));
  out("%sypointer      marshal_data)\n", indent(ind));
  out("{\n");

  ind = out("  typedef %s (*YMarshalFunc_%s) (", r.ctype, signame);
  out("%s data1,\n", pad("ypointer"));
  // Starts at 1 because param_values[0] holds the instance; a then numbers the arguments and
  // indexes the array.
  int a = 1;
  for (const InArgument& arg : sig.args) {
    if (!arg.getter) continue;
    out("%s%s arg_%d,\n", indent(ind), pad(arg.ctype), a++);
  }
  out("%s%s data2);\n", indent(ind), pad("ypointer"));

  out("  register YMarshalFunc_%s callback;\n", signame);
  out("  register YCClosure *cc = (YCClosure*) closure;\n");
  out("  register ypointer data1, data2;\n");
  if (r.setter) out("  %s v_return;\n", r.ctype);

  if (!sig.args.empty() || r.setter) {
    out("\n");
    if (r.setter) out("  y_return_if_fail (return_value != NULL);\n");
    // a has become the number of values expected, instance included: 3 for VOID:INT,STRING and 1
    // for VOID:VOID.
    if (!sig.args.empty())
      out("  y_return_if_fail (n_param_values == %u);\n", static_cast<unsigned>(a));
  }

  put_swap_block("y_value_peek_pointer (param_values + 0)", signame);

  // With a result this prints "  v_return = callback (", 23 characters, otherwise "  callback (",
  // 12 characters. The count returned lines up the remaining arguments in either case.
  ind = out(" %s callback (", r.setter ? " v_return =" : "");
  out("data1,\n");
  // Counts again from 1 with the same skips as the typedef loop, so argument n is read from
  // param_values + n.
  a = 1;
  for (const InArgument& arg : sig.args) {
    if (!arg.getter) continue;
    out("%s%s (param_values + %d),\n", indent(ind), arg.getter, a++);
  }
  out("%sdata2);\n", indent(ind));

  if (r.setter) {
    out("\n");
    out("  %s (return_value, v_return);\n", r.setter);
  }
  out("}\n");
}

void put_valist_prototype(const char* signame) {
  const char* prefix = marshaller_prefix.c_str();
  int ind = out("%s", linkage());
  ind += out("void ");
  // The "v" directly after the name keeps the two variants of a signature apart: foo_VOID__INT and
  // foo_VOID__INTv.
  ind += out("%s_%sv (", prefix, signame);
  out("YClosure     *closure,\n");
  out("%sYValue       *return_value,\n", indent(ind));
  out("%sypointer      instance,\n", indent(ind));
  out("%sva_list       args,\n", indent(ind));
  out("%sypointer      marshal_data,\n", indent(ind));
  out("%sint           n_params,\n", indent(ind));
  out("%sYType        *param_types);\n", indent(ind));
}

// The guard in front of a copy or release: static-scope arguments are used
// as they are (objects are always held), NULL ones are left alone.
void put_box_guard(const InArgument& arg, int i) {
  out("  if (");
  if (!arg.box_ignores_static) out("(param_types[%i] & Y_SIGNAL_TYPE_STATIC_SCOPE) == 0 && ", i);
  // Ends with a line break and two spaces. The statement printed next brings two spaces itself, so
  // it stands four deep under the if.
  out("arg%i != NULL)\n  ", i);
}

// Emits the va_list marshaller, in this order: fetch the arguments, hold those that need it, call,
// release them, store the result. Holding them keeps them alive if the callback drops the last
// outside reference.
void put_valist_definition(const char* signame, const Signature& sig) {
  const char* prefix = marshaller_prefix.c_str();
  const OutArgument& r = sig.rarg;
  out("void\n");
  int ind = out("%s_%sv (", prefix, signame);
  out("YClosure     *closure,\n");
  out("%sYValue       *return_value,\n", indent(ind));
  out("%sypointer      instance,\n", indent(ind));
  out("%sva_list       args,\n", indent(ind));
  out("%sypointer      marshal_data,\n", indent(ind));
  out("%sint           n_params,\n", indent(ind));
  out("%sYType        *param_types)\n", indent(ind));
  out("{\n");

  ind = out("  typedef %s (*YMarshalFunc_%s) (", r.ctype, signame);
  out("%s instance", pad("ypointer"));
  // Counts from 0 here, unlike in put_definition: the instance is a parameter of its own, so i
  // matches both the argument and its entry in param_types.
  int i = 0;
  for (const InArgument& arg : sig.args) {
    if (!arg.getter) continue;
    out(",\n%s%s arg_%d", indent(ind), pad(arg.ctype), i++);
  }
  out(",\n%s%s data);\n", indent(ind), pad("ypointer"));

  out("  YCClosure *cc = (YCClosure*) closure;\n");
  out("  ypointer data1, data2;\n");
  out("  YMarshalFunc_%s callback;\n", signame);
  i = 0;
  for (const InArgument& arg : sig.args) {
    if (!arg.getter) continue;
    out("  %s arg%i;\n", arg.ctype, i++);
  }
  const int n_args = i;
  // Declared under the same condition as the block that uses it, so a signature without real
  // arguments gets no unused variable.
  if (n_args > 0) out("  va_list args_copy;\n");
  if (r.setter) out("  %s v_return;\n", r.ctype);

  if (r.setter) {
    out("\n");
    out("  y_return_if_fail (return_value != NULL);\n");
  }

  if (n_args > 0) {
    out("\n");
    // Reading from a copy leaves the caller's args where it was.
    out("  Y_VA_COPY (args_copy, args);\n");
    i = 0;
    for (const InArgument& arg : sig.args) {
      if (!arg.getter) continue;
      // Every argument is fetched in order, static ones too, because each va_arg moves the list on
      // to the next one.
      out("  arg%i = (%s) va_arg (args_copy, %s);\n", i, arg.ctype, arg.promoted_ctype);
      if (arg.box) {
        put_box_guard(arg, i);
        // The static-scope mark is a bit within the type value and has to be masked out before the
        // value can be used as a type.
        if (arg.box_takes_type)
          out("  arg%i = %s (param_types[%i] & ~Y_SIGNAL_TYPE_STATIC_SCOPE, arg%i);\n", i, arg.box,
              i, i);
        else
          out("  arg%i = %s (arg%i);\n", i, arg.box, i);
      }
      ++i;
    }
    out("  va_end (args_copy);\n");
  }

  put_swap_block("instance", signame);

  ind = out(" %s callback (", r.setter ? " v_return =" : "");
  out("data1");
  for (i = 0; i < n_args; ++i) out(",\n%sarg%i", indent(ind), i);
  out(",\n%sdata2);\n", indent(ind));

  // Uses the same guard and numbering as the boxing loop, so an argument is released under the
  // condition under which it was held. box and unbox are therefore set or left out together in
  // kInTable.
  i = 0;
  for (const InArgument& arg : sig.args) {
    if (!arg.getter) continue;
    if (arg.unbox) {
      put_box_guard(arg, i);
      if (arg.box_takes_type)
        out("  %s (param_types[%i] & ~Y_SIGNAL_TYPE_STATIC_SCOPE, arg%i);\n", arg.unbox, i, i);
      else
        out("  %s (arg%i);\n", arg.unbox, i);
    }
    ++i;
  }

  if (r.setter) {
    out("\n");
    out("  %s (return_value, v_return);\n", r.setter);
  }
  out("}\n\n");
}

// Makes the name prefix_signame available once per run. It either writes an alias for a platform
// marshaller or generates a function, and a repeated signature, even from another input, adds
// nothing.
void generate_marshal(const char* signame, const Signature& sig) {
  std::string name = marshaller_prefix + "_" + signame;
  if (marshallers.count(name)) return;
  // Recorded even if only an alias is written, because process_signature looks the name up
  // afterwards.
  marshallers.insert(name);
  const bool have_std_marshaller =
      std_includes && marshallers.count(std::string(kStdPrefix) + "_" + signame) > 0;
  const char* prefix = marshaller_prefix.c_str();

  // With prefix foo, VOID:INT gives a define of foo_VOID__INT as y_cclosure_marshal_VOID__INT, and
  // the body gets no code. VOID:INT64 has no platform version and is generated.
  if (gen_cheader && have_std_marshaller)
    out("#define %s_%s\t%s_%s\n", prefix, signame, kStdPrefix, signame);
  if (gen_cheader && !have_std_marshaller) put_prototype(signame);
  if (gen_cbody && !have_std_marshaller) put_definition(signame, sig);
  if (gen_cheader && gen_valist && have_std_marshaller)
    out("#define %s_%sv\t%s_%sv\n", prefix, signame, kStdPrefix, signame);
  if (gen_cheader && gen_valist && !have_std_marshaller) put_valist_prototype(signame);
  if (gen_cbody && gen_valist && !have_std_marshaller) put_valist_definition(signame, sig);
}

// --- signatures ---------------------------------------------------------

bool complete_in_arg(InArgument& arg) {
  // The comparison is case-sensitive, so "int" is unknown. Returns false and leaves arg as it was
  // if no row matches.
  for (const InArgument& row : kInTable) {
    if (arg.keyword == row.keyword) {
      std::string keyword = std::move(arg.keyword);
      arg = row;
      arg.keyword = std::move(keyword);
      return true;
    }
  }
  return false;
}

bool complete_out_arg(OutArgument& arg) {
  for (const OutArgument& row : kOutTable) {
    if (arg.keyword == row.keyword) {
      std::string keyword = std::move(arg.keyword);
      arg = row;
      arg.keyword = std::move(keyword);
      return true;
    }
  }
  return false;
}

// Where an unknown type stands, as compilers say it ("FILE:LINE: ..."),
// ahead of the warning (which may end the run).
void print_unknown_type_place(const Signature& sig, const std::string& keyword) {
  y_printerr("%s: '%s' is not a type name (see the list in yexa-genmarshal(1))\n", sig.ploc.c_str(),
             keyword.c_str());
}

// Completes all types before it writes anything, so a signature with an unknown type leaves no
// trace in the output. The error is noted in exit_status and the following lines are still
// processed.
void process_signature(Signature& sig) {
  if (!complete_out_arg(sig.rarg)) {
    print_unknown_type_place(sig, sig.rarg.keyword);
    y_warning("unknown type: %s", sig.rarg.keyword.c_str());
    exit_status |= 1;
    return;
  }
  for (InArgument& arg : sig.args) {
    if (!complete_in_arg(arg)) {
      print_unknown_type_place(sig, arg.keyword);
      y_warning("unknown type: %s", arg.keyword.c_str());
      exit_status |= 1;
      return;
    }
  }
  // pname keeps the spelling of the input, sname uses canonical names. BOOL:NONE,INT gives
  // "BOOL__NONE_INT" and "BOOLEAN__VOID_INT"; the double underscore comes from the trailing one
  // here and the leading one of the first argument.
  std::string pname = sig.rarg.keyword + "_";
  std::string sname = std::string(sig.rarg.sig_name) + "_";
  for (const InArgument& arg : sig.args) {
    pname += "_" + arg.keyword;
    sname += std::string("_") + arg.sig_name;
  }

  out("\n/* %s", sig.rarg.keyword.c_str());
  char sep = ':';
  for (const InArgument& arg : sig.args) {
    out("%c%s", sep, arg.keyword.c_str());
    sep = ',';
  }
  if (!skip_ploc) out(" (%s)", sig.ploc.c_str());
  out(" */\n");

  // Must run before the alias test below, which relies on the canonical name being recorded.
  generate_marshal(sname.c_str(), sig);

  std::string alias = marshaller_prefix + "_" + pname;
  // If the input used canonical names, alias equals the name just recorded and no define is
  // written, which would otherwise refer to itself. For BOOL:INT the header gets an alias to the
  // BOOLEAN__INT name.
  if (gen_cheader && !marshallers.count(alias)) {
    out("#define %s_%s\t%s_%s\n", marshaller_prefix.c_str(), pname.c_str(),
        marshaller_prefix.c_str(), sname.c_str());
    marshallers.insert(alias);
  }
}

// Fills sig from one line; Y_TOKEN_NONE on success, else the expected token.
YTokenType parse_line(YScanner* scanner, Signature& sig) {
  if (y_scanner_get_next_token(scanner) != Y_TOKEN_IDENTIFIER) return Y_TOKEN_IDENTIFIER;
  // Copied at once, because the scanner's value changes with the next token.
  sig.rarg.keyword = scanner->value.v_identifier;
  // Taken while the scanner is still on the signature's line; it is used later in the comment and
  // in error messages.
  sig.ploc =
      y::take_string(y_strdup_printf("%s:%u", scanner->input_name, y_scanner_cur_line(scanner)));

  if (y_scanner_get_next_token(scanner) != static_cast<YTokenType>(':'))
    return static_cast<YTokenType>(':');

  if (y_scanner_get_next_token(scanner) != Y_TOKEN_IDENTIFIER) return Y_TOKEN_IDENTIFIER;
  sig.args.emplace_back().keyword = scanner->value.v_identifier;

  // Only peeks, so that a token other than a comma stays in place for the end-of-line check.
  while (y_scanner_peek_next_token(scanner) == static_cast<YTokenType>(',')) {
    y_scanner_get_next_token(scanner);
    if (y_scanner_get_next_token(scanner) != Y_TOKEN_IDENTIFIER) return Y_TOKEN_IDENTIFIER;
    sig.args.emplace_back().keyword = scanner->value.v_identifier;
  }

  // A signature has to end in a newline, and that includes the last one of an input.
  if (y_scanner_get_next_token(scanner) != static_cast<YTokenType>('\n'))
    return static_cast<YTokenType>('\n');
  return Y_TOKEN_NONE;
}

// Loops over lines, skipping empty ones. A syntax error ends this input, since the scanner may be
// in the middle of a line, and main goes on with the next one. An unknown type does not stop the
// loop.
void process_input(YScanner* scanner) {
  YTokenType token = y_scanner_peek_next_token(scanner);
  while (token != Y_TOKEN_EOF) {
    if (token == static_cast<YTokenType>('\n')) {
      y_scanner_get_next_token(scanner);
    } else {
      Signature sig;
      YTokenType expected = parse_line(scanner, sig);
      if (expected == Y_TOKEN_NONE) process_signature(sig);
      if (expected != Y_TOKEN_NONE) {
        y_scanner_unexp_token(scanner, expected, "type name", nullptr, nullptr, nullptr, TRUE);
        exit_status |= 1;
        return;
      }
    }
    token = y_scanner_peek_next_token(scanner);
  }
}

YScannerConfig scanner_config() {
  YScannerConfig c{};
  // The newline is left out on purpose of the skipped characters: parse_line needs it as a token
  // to find the end of a signature.
  c.cset_skip_characters = " \t\r";
  c.cset_identifier_first = "abcdefghijklmnopqrstuvwxyz_ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Digits are allowed after the first character, as INT64 needs them.
  c.cset_identifier_nth = "abcdefghijklmnopqrstuvwxyz_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  c.cpair_comment_single = "#\n";
  c.case_sensitive = 0;
  c.skip_comment_multi = 1;
  c.skip_comment_single = 1;
  c.scan_comment_multi = 1;
  c.scan_identifier = 1;
  c.scan_identifier_1char = 0;
  c.scan_identifier_NULL = 0;
  c.scan_symbols = 1;
  c.scan_binary = 0;
  c.scan_octal = 1;
  c.scan_float = 1;
  c.scan_hex = 1;
  c.scan_hex_dollar = 0;
  c.scan_string_sq = 1;
  c.scan_string_dq = 1;
  c.numbers_2_int = 1;
  c.int_2_float = 0;
  c.identifier_2_string = 0;
  // Delivers single characters as their own token value, which is what the comparisons with ':',
  // ',' and '\n' depend on.
  c.char_2_token = 1;
  c.symbol_2_token = 0;
  c.scope_0_fallback = 0;
  c.store_int64 = 0;
  return c;
}

// --- command line -------------------------------------------------------

void print_blurb(FILE* bout, bool print_help) {
  // The two texts exclude each other: version information without print_help, the option list with
  // it.
  if (!print_help) {
    y_fprintf(bout, "%s version %u.%u.%u\n", "yexa-genmarshal", yexa_major_version,
              yexa_minor_version, yexa_micro_version);
    y_fprintf(bout, "%s generates signal marshallers for the Yexa object library.\n",
              "yexa-genmarshal");
    y_fprintf(bout, "It comes with ABSOLUTELY NO WARRANTY. Sources and contact: %s\n",
              YEXA_WEBSITE);
    return;
  }
  y_fprintf(bout, "Usage:\n");
  y_fprintf(bout, "  %s [OPTION...] [FILES...]\n\n", "yexa-genmarshal");
  y_fprintf(bout, "Help Options:\n");
  y_fprintf(bout, "  -h, --help                 Show this help message\n\n");
  y_fprintf(bout, "Utility Options:\n");
  y_fprintf(bout, "  --header                   Generate C headers\n");
  y_fprintf(bout, "  --body                     Generate C code\n");
  y_fprintf(bout, "  --prefix=string            Specify marshaller prefix\n");
  y_fprintf(bout, "  --skip-source              Skip source location comments\n");
  y_fprintf(bout, "  --stdinc, --nostdinc       Include/use standard marshallers\n");
  y_fprintf(bout, "  --internal                 Mark generated functions as internal\n");
  y_fprintf(bout, "  --valist-marshallers       Generate va_list marshallers\n");
  y_fprintf(bout, "  -v, --version              Print version informations\n");
  y_fprintf(bout, "  --y-fatal-warnings         Make warnings fatal (abort)\n");
}

// Handles the options and removes them, so that only input names are left in argv. An argument
// that matches no option stays and is opened as a file later.
void parse_args(int* argc_p, char*** argv_p) {
  int argc = *argc_p;
  char** argv = *argv_p;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--header") == 0) {
      gen_cheader = true;
      argv[i] = nullptr;
    } else if (std::strcmp(arg, "--body") == 0) {
      gen_cbody = true;
      argv[i] = nullptr;
    } else if (std::strcmp(arg, "--skip-source") == 0) {
      skip_ploc = true;
      argv[i] = nullptr;
    } else if (std::strcmp(arg, "--nostdinc") == 0) {
      std_includes = false;
      argv[i] = nullptr;
    } else if (std::strcmp(arg, "--stdinc") == 0) {
      std_includes = true;
      argv[i] = nullptr;
    } else if (std::strcmp(arg, "--internal") == 0) {
      gen_internal = true;
      argv[i] = nullptr;
    } else if (std::strcmp(arg, "--valist-marshallers") == 0) {
      gen_valist = true;
      argv[i] = nullptr;
    } else if (std::strcmp(arg, "--prefix") == 0) {
      argv[i] = nullptr;
      // The value is cleared as well, or it would be taken for an input. A final --prefix without
      // a value leaves the default in place.
      if (i + 1 < argc) {
        marshaller_prefix = argv[i + 1];
        argv[++i] = nullptr;
      }
    } else if (std::strncmp(arg, "--prefix=", 9) == 0) {
      // 9 is the length of "--prefix=", so "--prefix=foo" yields "foo".
      marshaller_prefix = arg + 9;
      argv[i] = nullptr;
    } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "-?") == 0 ||
               std::strcmp(arg, "--help") == 0) {
      print_blurb(stderr, true);
      std::exit(0);
    } else if (std::strcmp(arg, "-v") == 0 || std::strcmp(arg, "--version") == 0) {
      print_blurb(stderr, false);
      std::exit(0);
    } else if (std::strcmp(arg, "--y-fatal-warnings") == 0) {
      // The setter returns the previous mask. This first call is there to obtain it; the second
      // one puts it back with warnings and criticals added.
      YLogLevelFlags mask = y_log_set_always_fatal(
          static_cast<YLogLevelFlags>(Y_LOG_FLAG_RECURSION | Y_LOG_LEVEL_ERROR));
      y_log_set_always_fatal(
          static_cast<YLogLevelFlags>(mask | Y_LOG_LEVEL_WARNING | Y_LOG_LEVEL_CRITICAL));
      argv[i] = nullptr;
    }
  }
  // Closes the gaps and keeps the program name at index 0: "prog --header a.list" becomes "prog
  // a.list" with a count of 2. The slots behind are set to null.
  int kept = 1;
  for (int i = 1; i < argc; ++i)
    if (argv[i]) argv[kept++] = argv[i];
  for (int i = kept; i < argc; ++i) argv[i] = nullptr;
  *argc_p = kept;
}

}  // namespace

int main(int argc, char** argv) {
  y::exit_on_out_of_memory();
  y_set_prgname("yexa-genmarshal");
  parse_args(&argc, &argv);

  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) inputs.emplace_back(argv[i]);
  // Without file names the tool reads standard input, under a name that can also be given
  // explicitly.
  if (inputs.empty()) inputs.emplace_back("/dev/stdin");

  YScannerConfig config = scanner_config();
  y::ScannerPtr scanner_owner(y_scanner_new(&config));
  YScanner* scanner = scanner_owner.get();
  fout = stdout;
  // Has to follow parse_args, which may clear std_includes, and precede the first signature.
  if (std_includes)
    for (const char* name : kStandardMarshallers) marshallers.insert(name);

  put_head();

  for (const std::string& input : inputs) {
    // Standard input is duplicated because fd closes its descriptor at the end of the pass;
    // descriptor 0 itself stays open.
    y::Fd fd(input == "/dev/stdin" ? dup(0) : open(input.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
      y_warning("failed to open \"%s\": %s", input.c_str(), y_strerror(errno));
      // An input that cannot be opened is skipped and the rest are still processed, but the exit
      // status tells of it.
      exit_status |= 1;
      continue;
    }
    // Only a pointer into input, used for the places in messages and comments. It is reset below
    // so that it does not outlast the text it points to.
    scanner->input_name = input.c_str();
    y_scanner_input_file(scanner, fd.get());
    process_input(scanner);
    scanner->input_name = nullptr;
  }

  put_tail();
  std::fflush(fout);

  marshallers.clear();
  return exit_status;
}
