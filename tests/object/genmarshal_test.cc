// yexa-genmarshal: the exact output of each mode, the option scanner and
// the exit status bits.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "run_program.h"
#include "temp_dir.h"

using yexa_test::RunOptions;
using yexa_test::RunResult;

namespace {

// Runs the generator once. Without a file among the arguments it reads the text given here as its
// standard input, which its source comments call /dev/stdin; the default is an empty input, so
// only the head and tail are written.
RunResult genmarshal(std::vector<std::string> args, const std::string& input = "") {
  RunOptions opts;
  opts.args = std::move(args);
  opts.stdin_text = input;
  return yexa_test::run_program(yexa_test::tool_path("yexa-genmarshal"), opts);
}

// The value-access macros that every body starts with.
const std::string kGetters = R"~(
#ifdef Y_ENABLE_DEBUG
#define y_marshal_value_peek_boolean(v)  y_value_get_boolean (v)
#define y_marshal_value_peek_char(v)     y_value_get_schar (v)
#define y_marshal_value_peek_uchar(v)    y_value_get_uchar (v)
#define y_marshal_value_peek_int(v)      y_value_get_int (v)
#define y_marshal_value_peek_uint(v)     y_value_get_uint (v)
#define y_marshal_value_peek_long(v)     y_value_get_long (v)
#define y_marshal_value_peek_ulong(v)    y_value_get_ulong (v)
#define y_marshal_value_peek_int64(v)    y_value_get_int64 (v)
#define y_marshal_value_peek_uint64(v)   y_value_get_uint64 (v)
#define y_marshal_value_peek_enum(v)     y_value_get_enum (v)
#define y_marshal_value_peek_flags(v)    y_value_get_flags (v)
#define y_marshal_value_peek_float(v)    y_value_get_float (v)
#define y_marshal_value_peek_double(v)   y_value_get_double (v)
#define y_marshal_value_peek_string(v)   (char*) y_value_get_string (v)
#define y_marshal_value_peek_param(v)    y_value_get_param (v)
#define y_marshal_value_peek_boxed(v)    y_value_get_boxed (v)
#define y_marshal_value_peek_pointer(v)  y_value_get_pointer (v)
#define y_marshal_value_peek_object(v)   y_value_get_object (v)
#define y_marshal_value_peek_variant(v)  y_value_get_variant (v)
#else /* !Y_ENABLE_DEBUG */
/* WARNING: This code accesses YValues directly, which is UNSUPPORTED API.
 *          Do not access YValues directly in your code. Instead, use the
 *          y_value_get_*() functions
 */
#define y_marshal_value_peek_boolean(v)  (v)->data[0].v_int
#define y_marshal_value_peek_char(v)     (v)->data[0].v_int
#define y_marshal_value_peek_uchar(v)    (v)->data[0].v_uint
#define y_marshal_value_peek_int(v)      (v)->data[0].v_int
#define y_marshal_value_peek_uint(v)     (v)->data[0].v_uint
#define y_marshal_value_peek_long(v)     (v)->data[0].v_long
#define y_marshal_value_peek_ulong(v)    (v)->data[0].v_ulong
#define y_marshal_value_peek_int64(v)    (v)->data[0].v_int64
#define y_marshal_value_peek_uint64(v)   (v)->data[0].v_uint64
#define y_marshal_value_peek_enum(v)     (v)->data[0].v_long
#define y_marshal_value_peek_flags(v)    (v)->data[0].v_ulong
#define y_marshal_value_peek_float(v)    (v)->data[0].v_float
#define y_marshal_value_peek_double(v)   (v)->data[0].v_double
#define y_marshal_value_peek_string(v)   (v)->data[0].v_pointer
#define y_marshal_value_peek_param(v)    (v)->data[0].v_pointer
#define y_marshal_value_peek_boxed(v)    (v)->data[0].v_pointer
#define y_marshal_value_peek_pointer(v)  (v)->data[0].v_pointer
#define y_marshal_value_peek_object(v)   (v)->data[0].v_pointer
#define y_marshal_value_peek_variant(v)  (v)->data[0].v_pointer
#endif /* !Y_ENABLE_DEBUG */

)~";

// VOID:VOID as a plain marshaller definition.
const std::string kVoidVoidBody = R"~(void
y_cclosure_user_marshal_VOID__VOID (YClosure     *closure,
                                    YValue       *return_value Y_GNUC_UNUSED,
                                    yuint         n_param_values,
                                    const YValue *param_values,
                                    ypointer      invocation_hint Y_GNUC_UNUSED,
                                    ypointer      marshal_data)
{
  typedef void (*YMarshalFunc_VOID__VOID) (ypointer     data1,
                                           ypointer     data2);
  register YMarshalFunc_VOID__VOID callback;
  register YCClosure *cc = (YCClosure*) closure;
  register ypointer data1, data2;

  y_return_if_fail (n_param_values == 1);

  if (Y_CCLOSURE_SWAP_DATA (closure))
    {
      data1 = closure->data;
      data2 = y_value_peek_pointer (param_values + 0);
    }
  else
    {
      data1 = y_value_peek_pointer (param_values + 0);
      data2 = closure->data;
    }
  callback = (YMarshalFunc_VOID__VOID) (marshal_data ? marshal_data : cc->callback);

  callback (data1,
            data2);
}
)~";

// BOOLEAN:OBJECT,BOXED,STRING in body mode, plain and list form.
const std::string kBoolObjectBoxedStringBody = R"~(void
y_cclosure_user_marshal_BOOLEAN__OBJECT_BOXED_STRING (YClosure     *closure,
                                                      YValue       *return_value Y_GNUC_UNUSED,
                                                      yuint         n_param_values,
                                                      const YValue *param_values,
                                                      ypointer      invocation_hint Y_GNUC_UNUSED,
                                                      ypointer      marshal_data)
{
  typedef yboolean (*YMarshalFunc_BOOLEAN__OBJECT_BOXED_STRING) (ypointer     data1,
                                                                 ypointer     arg_1,
                                                                 ypointer     arg_2,
                                                                 ypointer     arg_3,
                                                                 ypointer     data2);
  register YMarshalFunc_BOOLEAN__OBJECT_BOXED_STRING callback;
  register YCClosure *cc = (YCClosure*) closure;
  register ypointer data1, data2;
  yboolean v_return;

  y_return_if_fail (return_value != NULL);
  y_return_if_fail (n_param_values == 4);

  if (Y_CCLOSURE_SWAP_DATA (closure))
    {
      data1 = closure->data;
      data2 = y_value_peek_pointer (param_values + 0);
    }
  else
    {
      data1 = y_value_peek_pointer (param_values + 0);
      data2 = closure->data;
    }
  callback = (YMarshalFunc_BOOLEAN__OBJECT_BOXED_STRING) (marshal_data ? marshal_data : cc->callback);

  v_return = callback (data1,
                       y_marshal_value_peek_object (param_values + 1),
                       y_marshal_value_peek_boxed (param_values + 2),
                       y_marshal_value_peek_string (param_values + 3),
                       data2);

  y_value_set_boolean (return_value, v_return);
}
void
y_cclosure_user_marshal_BOOLEAN__OBJECT_BOXED_STRINGv (YClosure     *closure,
                                                       YValue       *return_value,
                                                       ypointer      instance,
                                                       va_list       args,
                                                       ypointer      marshal_data,
                                                       int           n_params,
                                                       YType        *param_types)
{
  typedef yboolean (*YMarshalFunc_BOOLEAN__OBJECT_BOXED_STRING) (ypointer     instance,
                                                                 ypointer     arg_0,
                                                                 ypointer     arg_1,
                                                                 ypointer     arg_2,
                                                                 ypointer     data);
  YCClosure *cc = (YCClosure*) closure;
  ypointer data1, data2;
  YMarshalFunc_BOOLEAN__OBJECT_BOXED_STRING callback;
  ypointer arg0;
  ypointer arg1;
  ypointer arg2;
  va_list args_copy;
  yboolean v_return;

  y_return_if_fail (return_value != NULL);

  Y_VA_COPY (args_copy, args);
  arg0 = (ypointer) va_arg (args_copy, ypointer);
  if (arg0 != NULL)
    arg0 = y_object_ref (arg0);
  arg1 = (ypointer) va_arg (args_copy, ypointer);
  if ((param_types[1] & Y_SIGNAL_TYPE_STATIC_SCOPE) == 0 && arg1 != NULL)
    arg1 = y_boxed_copy (param_types[1] & ~Y_SIGNAL_TYPE_STATIC_SCOPE, arg1);
  arg2 = (ypointer) va_arg (args_copy, ypointer);
  if ((param_types[2] & Y_SIGNAL_TYPE_STATIC_SCOPE) == 0 && arg2 != NULL)
    arg2 = y_strdup (arg2);
  va_end (args_copy);

  if (Y_CCLOSURE_SWAP_DATA (closure))
    {
      data1 = closure->data;
      data2 = instance;
    }
  else
    {
      data1 = instance;
      data2 = closure->data;
    }
  callback = (YMarshalFunc_BOOLEAN__OBJECT_BOXED_STRING) (marshal_data ? marshal_data : cc->callback);

  v_return = callback (data1,
                       arg0,
                       arg1,
                       arg2,
                       data2);
  if (arg0 != NULL)
    y_object_unref (arg0);
  if ((param_types[1] & Y_SIGNAL_TYPE_STATIC_SCOPE) == 0 && arg1 != NULL)
    y_boxed_free (param_types[1] & ~Y_SIGNAL_TYPE_STATIC_SCOPE, arg1);
  if ((param_types[2] & Y_SIGNAL_TYPE_STATIC_SCOPE) == 0 && arg2 != NULL)
    y_free (arg2);

  y_value_set_boolean (return_value, v_return);
}

)~";

// VOID:FLOAT,CHAR in list form: promoted reads, no copies.
const std::string kFloatCharListBody = R"~(void
y_cclosure_user_marshal_VOID__FLOAT_CHARv (YClosure     *closure,
                                           YValue       *return_value,
                                           ypointer      instance,
                                           va_list       args,
                                           ypointer      marshal_data,
                                           int           n_params,
                                           YType        *param_types)
{
  typedef void (*YMarshalFunc_VOID__FLOAT_CHAR) (ypointer     instance,
                                                 yfloat       arg_0,
                                                 ychar        arg_1,
                                                 ypointer     data);
  YCClosure *cc = (YCClosure*) closure;
  ypointer data1, data2;
  YMarshalFunc_VOID__FLOAT_CHAR callback;
  yfloat arg0;
  ychar arg1;
  va_list args_copy;

  Y_VA_COPY (args_copy, args);
  arg0 = (yfloat) va_arg (args_copy, ydouble);
  arg1 = (ychar) va_arg (args_copy, yint);
  va_end (args_copy);

  if (Y_CCLOSURE_SWAP_DATA (closure))
    {
      data1 = closure->data;
      data2 = instance;
    }
  else
    {
      data1 = instance;
      data2 = closure->data;
    }
  callback = (YMarshalFunc_VOID__FLOAT_CHAR) (marshal_data ? marshal_data : cc->callback);

  callback (data1,
            arg0,
            arg1,
            data2);
}

)~";

// Head of header mode with the default prefix, which is also the middle of the guard's name. A
// test that passes --prefix has to spell out its own head. The tab after #include is part of the
// exact output.
const std::string kHeaderHead =
    "\n#ifndef __y_cclosure_user_marshal_MARSHAL_H__\n"
    "#define __y_cclosure_user_marshal_MARSHAL_H__\n\n"
    "#include\t<yexa-object.h>\n\n"
    "Y_BEGIN_DECLS\n";
// The last newline is the blank line that ends the output of every mode, after the guard is
// closed.
const std::string kHeaderTail =
    "\nY_END_DECLS\n"
    "\n#endif /* __y_cclosure_user_marshal_MARSHAL_H__ */\n"
    "\n";
// kGetters has to be defined above this line, since constants with dynamic initialization in one
// file are built in order of definition. It starts with a newline of its own, so two blank lines
// separate the include from the first macro.
const std::string kBodyHead = "\n#include\t<yexa-object.h>\n\n" + kGetters;

// The help tests compare this with the whole of stderr, so a new option or a changed column in the
// generator needs the same change here.
const std::string kUsage =
    "Usage:\n"
    "  yexa-genmarshal [OPTION...] [FILES...]\n\n"
    "Help Options:\n"
    "  -h, --help                 Show this help message\n\n"
    "Utility Options:\n"
    "  --header                   Generate C headers\n"
    "  --body                     Generate C code\n"
    "  --prefix=string            Specify marshaller prefix\n"
    "  --skip-source              Skip source location comments\n"
    "  --stdinc, --nostdinc       Include/use standard marshallers\n"
    "  --internal                 Mark generated functions as internal\n"
    "  --valist-marshallers       Generate va_list marshallers\n"
    "  -v, --version              Print version informations\n"
    "  --y-fatal-warnings         Make warnings fatal (abort)\n";

// Builds the expected declaration of a plain marshaller. The parameters after the first are
// indented by the full width of the head, so the indent follows the linkage and the name: "extern
// void f (" is 15 characters wide and gives 15 spaces. The linkage must bring its own trailing
// space.
std::string prototype(const std::string& linkage, const std::string& name) {
  std::string head = linkage + "void " + name + " (";
  std::string ind(head.size(), ' ');
  return head + "YClosure     *closure,\n" + ind + "YValue       *return_value,\n" + ind +
         "yuint         n_param_values,\n" + ind + "const YValue *param_values,\n" + ind +
         "ypointer      invocation_hint,\n" + ind + "ypointer      marshal_data);\n";
}

// The same for the va_list form, whose name has a "v" added. That letter makes the head, and so
// the indent, one column wider than in the plain prototype of the same signature. The instance and
// a va_list take the place of the value array, and the parameter types are passed along because a
// va_list does not carry them.
std::string list_prototype(const std::string& linkage, const std::string& name) {
  std::string head = linkage + "void " + name + "v (";
  std::string ind(head.size(), ' ');
  return head + "YClosure     *closure,\n" + ind + "YValue       *return_value,\n" + ind +
         "ypointer      instance,\n" + ind + "va_list       args,\n" + ind +
         "ypointer      marshal_data,\n" + ind + "int           n_params,\n" + ind +
         "YType        *param_types);\n";
}

}  // namespace

// Each case runs on empty input, so what is left is the fixed frame. Giving both modes yields one
// header with the access macros inside it, not a header followed by a body. --nostdinc drops the
// include in both modes and in header mode the guard as well.
TEST(GenmarshalOutput, HeadAndTailOfEachMode) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{}, "\n\n"},
      {{"--header"}, kHeaderHead + kHeaderTail},
      {{"--body"}, kBodyHead + "\n"},
      {{"--header", "--body"}, kHeaderHead + kGetters + kHeaderTail},
      {{"--header", "--nostdinc"}, "\nY_BEGIN_DECLS\n\nY_END_DECLS\n\n"},
      {{"--body", "--nostdinc"}, "\n" + kGetters + "\n"},
      {{"--header", "--prefix=my_marshal"},
       "\n#ifndef __my_marshal_MARSHAL_H__\n#define __my_marshal_MARSHAL_H__\n\n"
       "#include\t<yexa-object.h>\n\nY_BEGIN_DECLS\n\nY_END_DECLS\n"
       "\n#endif /* __my_marshal_MARSHAL_H__ */\n\n"},
  };
  // Whole outputs are compared rather than searched, so the number of blank lines is pinned too:
  // without a mode the head and the tail are one newline each, which gives "\n\n".
  for (const auto& c : cases) {
    RunResult r = genmarshal(c.args);
    EXPECT_EQ(r.status, 0) << yexa_test::describe(r);
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "");
  }
}

// With --nostdinc the generator writes the function out even where the library has a standard one;
// without it a standard signature would leave only its comment in the body. --skip-source keeps
// the input name and line number out of that comment.
TEST(GenmarshalOutput, PlainBodyOfVoidVoid) {
  RunResult r = genmarshal({"--body", "--nostdinc", "--skip-source"}, "VOID:VOID\n");
  ASSERT_EQ(r.status, 0) << yexa_test::describe(r);
  EXPECT_EQ(r.out, "\n" + kGetters + "\n/* VOID:VOID */\n" + kVoidVoidBody + "\n");
}

// The first signature covers the three ways the list form holds an argument during the call: a
// reference for OBJECT, y_boxed_copy for BOXED and y_strdup for STRING, each undone after the
// callback. The static scope flag skips the copy and the release of the last two, but not the
// object's reference. Indexes differ between the forms: STRING is param_values + 3 in the plain
// one, where 0 is the instance, and param_types[2] in the list one.
TEST(GenmarshalOutput, BodiesWithReturnValueCopiesAndReleases) {
  RunResult r = genmarshal({"--body", "--valist-marshallers", "--skip-source"},
                           "BOOLEAN:OBJECT,BOXED,STRING\n");
  ASSERT_EQ(r.status, 0) << yexa_test::describe(r);
  // The constant already ends with the blank line that follows a list form, so the newline added
  // here is the tail of body mode, the same one that an empty input gives.
  EXPECT_EQ(r.out, kBodyHead + "\n/* BOOLEAN:OBJECT,BOXED,STRING */\n" +
                       kBoolObjectBoxedStringBody + "\n");

  // Passing through "..." turns a float into a double and a char into an int, so the list form
  // must read ydouble and yint and cast back. Neither argument owns memory, so nothing is released
  // after the call.
  r = genmarshal({"--body", "--valist-marshallers", "--skip-source"}, "VOID:FLOAT,CHAR\n");
  ASSERT_EQ(r.status, 0) << yexa_test::describe(r);
  // The plain form comes first; the list form follows it directly.
  size_t at = r.out.find("void\ny_cclosure_user_marshal_VOID__FLOAT_CHARv (");
  // substr throws when given npos, so the test has to stop here if the list form was not found.
  ASSERT_NE(at, std::string::npos) << r.out;
  // The text is taken up to the end of the output, so this also checks that nothing but the tail
  // follows the list form.
  EXPECT_EQ(r.out.substr(at), kFloatCharListBody + "\n");
}

// Checks that the linkage word goes in front of both declarations and that their indents move with
// it. The list form follows the plain one with no blank line between them.
TEST(GenmarshalOutput, HeaderPrototypesAndLinkage) {
  const std::string name = "y_cclosure_user_marshal_VOID__INT_STRING";
  struct Case {
    std::vector<std::string> extra;
    std::string linkage;
  } cases[] = {{{}, "extern "}, {{"--internal"}, "Y_GNUC_INTERNAL "}};
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--header", "--valist-marshallers", "--skip-source"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = genmarshal(args, "VOID:INT,STRING\n");
    ASSERT_EQ(r.status, 0) << yexa_test::describe(r);
    EXPECT_EQ(r.out, kHeaderHead + "\n/* VOID:INT,STRING */\n" + prototype(c.linkage, name) +
                         list_prototype(c.linkage, name) + kHeaderTail);
  }
  // "Y_GNUC_INTERNAL " is 9 characters longer than "extern ".
  RunResult internal = genmarshal({"--header", "--internal"}, "VOID:INT,STRING\n");
  // The plain head is "extern " (7), "void " (5), the name (40) and " (" (2), 54 in all; with the
  // longer linkage word it is 63. The newline in front of the spaces makes the count exact, as a
  // wider indent would not match. This run leaves out --valist-marshallers, so the line can only
  // come from the plain prototype.
  EXPECT_NE(internal.out.find("\n" + std::string(54 + 9, ' ') + "YValue       *return_value,\n"),
            std::string::npos)
      << internal.out;
}

// Follows one list through the three results a signature can have: an alias to a standard
// marshaller, a generated prototype, or only a comment because the name was already written.
TEST(GenmarshalOutput, StandardMarshallersAliasesAndDuplicates) {
  yexa_test::TempDir dir;
  std::string list = dir.write("sigs.list",
                               "VOID:INT\n"
                               "NONE:BOOL\n"
                               "BOOLEAN:FLAGS\n"
                               "# a comment line\n"
                               "\n"
                               "VOID:INT   # and a trailing one\n"
                               "NONE:BOOL\n");
  // Without --skip-source each comment carries the path as it was given on the command line and
  // the line number, so the expected text is built from the path of the temporary file.
  RunResult r = genmarshal({"--header", "--valist-marshallers", list});
  ASSERT_EQ(r.status, 0) << yexa_test::describe(r);
  const std::string p = "y_cclosure_user_marshal";
  std::string want = kHeaderHead;
  want += "\n/* VOID:INT (" + list + ":1) */\n";
  want += "#define " + p + "_VOID__INT\ty_cclosure_marshal_VOID__INT\n";
  want += "#define " + p + "_VOID__INTv\ty_cclosure_marshal_VOID__INTv\n";
  want += "\n/* NONE:BOOL (" + list + ":2) */\n";
  // NONE and BOOL are other spellings of VOID and BOOLEAN. The marshaller gets the canonical name
  // first, and the name as spelled in the list is then defined on top of it.
  want += "#define " + p + "_VOID__BOOLEAN\ty_cclosure_marshal_VOID__BOOLEAN\n";
  want += "#define " + p + "_VOID__BOOLEANv\ty_cclosure_marshal_VOID__BOOLEANv\n";
  // The spelled name leads to the standard function in two steps: NONE__BOOL to the prefixed
  // VOID__BOOLEAN, and that to y_cclosure_marshal_VOID__BOOLEAN. Only the plain form gets this
  // extra alias; no NONE__BOOLv line is expected even with list marshallers on.
  want += "#define " + p + "_NONE__BOOL\t" + p + "_VOID__BOOLEAN\n";
  // The standard name is spelled BOOL__FLAGS, so this one is generated.
  want += "\n/* BOOLEAN:FLAGS (" + list + ":3) */\n";
  want += prototype("extern ", p + "_BOOLEAN__FLAGS");
  want += list_prototype("extern ", p + "_BOOLEAN__FLAGS");
  // Repeats: the comment again, nothing else.
  want += "\n/* VOID:INT (" + list + ":6) */\n";
  // The alias is not repeated either: a second define of the same spelling would be as redundant
  // as a second prototype.
  want += "\n/* NONE:BOOL (" + list + ":7) */\n";
  want += kHeaderTail;
  EXPECT_EQ(r.out, want);

  // In body mode a standard marshaller gives nothing but its comment.
  r = genmarshal({"--body", "--skip-source"}, "VOID:INT\nNONE:BOOL\n");
  // The library already holds the code of these functions, and the aliases belong to the header,
  // so neither signature adds a definition here.
  EXPECT_EQ(r.out, kBodyHead + "\n/* VOID:INT */\n\n/* NONE:BOOL */\n\n");
}

// The same signatures that become defines of library functions by default now get prototypes of
// their own. The alias for the other spelling remains a define, because it points at the prefixed
// canonical name and not at the library.
TEST(GenmarshalOutput, NoStandardMarshallersWithNostdinc) {
  RunResult r = genmarshal({"--header", "--nostdinc", "--skip-source"}, "NONE:BOOL\nVOID:INT\n");
  ASSERT_EQ(r.status, 0) << yexa_test::describe(r);
  const std::string p = "y_cclosure_user_marshal";
  EXPECT_EQ(r.out,
            "\nY_BEGIN_DECLS\n"
            "\n/* NONE:BOOL */\n" +
                prototype("extern ", p + "_VOID__BOOLEAN") + "#define " + p + "_NONE__BOOL\t" + p +
                "_VOID__BOOLEAN\n" + "\n/* VOID:INT */\n" + prototype("extern ", p + "_VOID__INT") +
                "\nY_END_DECLS\n\n");
}

// Signatures are still parsed and checked when no mode is given. The line with the unknown type
// leaves no comment at all, so the line numbers go from 2 to 4, and the repeated VOID:INT keeps
// its comment as it does in header mode.
TEST(GenmarshalOutput, WithoutAModeOnlyCommentsAreWritten) {
  RunResult r = genmarshal({}, "VOID:INT\nVOID:INT\nFOO:INT\nINT:STRING,OBJECT\n");
  EXPECT_EQ(r.status, 1) << "the unknown type still counts";
  EXPECT_EQ(r.out,
            "\n\n/* VOID:INT (/dev/stdin:1) */\n\n/* VOID:INT (/dev/stdin:2) */\n"
            "\n/* INT:STRING,OBJECT (/dev/stdin:4) */\n\n");
  EXPECT_NE(r.err.find("unknown type: FOO"), std::string::npos) << r.err;
}

// The value may follow as the next argument or after "=", and the last one given wins. An empty
// value after "=" is accepted and leaves names that start with "_". As the very last argument,
// with no value behind it, --prefix changes nothing.
TEST(GenmarshalOptions, PrefixForms) {
  struct Case {
    std::vector<std::string> args;
    std::string define;  // the line expected for VOID:INT, or "" for no header output
  } cases[] = {
      {{"--header", "--prefix", "my"}, "#define my_VOID__INT\ty_cclosure_marshal_VOID__INT\n"},
      {{"--header", "--prefix=my"}, "#define my_VOID__INT\ty_cclosure_marshal_VOID__INT\n"},
      {{"--header", "--prefix=a", "--prefix=b"},
       "#define b_VOID__INT\ty_cclosure_marshal_VOID__INT\n"},
      {{"--header", "--prefix="}, "#define _VOID__INT\ty_cclosure_marshal_VOID__INT\n"},
      {{"--header", "--prefix"},
       "#define y_cclosure_user_marshal_VOID__INT\ty_cclosure_marshal_VOID__INT\n"},
      {{"--prefix", "--header"}, ""},
  };
  for (const auto& c : cases) {
    RunResult r = genmarshal(c.args, "VOID:INT\n");
    EXPECT_EQ(r.status, 0) << yexa_test::describe(r);
    // In this case --prefix takes the next argument whatever it looks like, so no mode is set and
    // the output is only the comment between the two newlines of the frame. It is compared whole
    // to show that no header text was written.
    if (c.define.empty()) {
      EXPECT_EQ(r.out, "\n\n/* VOID:INT (/dev/stdin:1) */\n\n") << "--header became the prefix";
    } else {
      // The comment is part of the searched text so that the define must come directly after it;
      // the prefix alone could also be found in the include guard.
      EXPECT_NE(r.out.find("/* VOID:INT (/dev/stdin:1) */\n" + c.define), std::string::npos)
          << testing::PrintToString(c.args) << "\n"
          << r.out;
    }
  }
  // With the standard prefix itself a standard name counts as emitted, and a
  // new name counts as standard as soon as it is added.
  RunResult r = genmarshal({"--header", "--skip-source", "--prefix=y_cclosure_marshal"},
                           "VOID:INT\nVOID:INT,INT\n");
  // The text runs straight from the first comment to the second, so it matches only if VOID:INT
  // wrote nothing between them.
  EXPECT_NE(
      r.out.find("/* VOID:INT */\n\n/* VOID:INT,INT */\n"
                 "#define y_cclosure_marshal_VOID__INT_INT\ty_cclosure_marshal_VOID__INT_INT\n"),
      std::string::npos)
      << r.out;
}

// Either option ends the run wherever it stands, and the first of the two decides what is printed:
// "--help --version" gives the help, "--version -h" the version. The text goes to stderr, where it
// cannot be mixed up with generated code.
TEST(GenmarshalOptions, HelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    bool help;
  } cases[] = {
      {{"-h"}, true},
      {{"-?"}, true},
      {{"--help"}, true},
      {{"--header", "nonexistent.list", "--help"}, true},
      {{"--help", "--version"}, true},
      {{"-v"}, false},
      {{"--version", "-h"}, false},
      {{"missing", "--version"}, false},
  };
  // Comparing stderr whole also proves that the files named before the option were never opened,
  // since a failed open would add a warning and set the status to 1.
  for (const auto& c : cases) {
    RunResult r = genmarshal(c.args);
    EXPECT_EQ(r.status, 0) << yexa_test::describe(r);
    EXPECT_EQ(r.out, "") << "nothing is generated";
    if (c.help) {
      EXPECT_EQ(r.err, kUsage) << testing::PrintToString(c.args);
    } else {
      EXPECT_EQ(r.err,
                "yexa-genmarshal version 2.0.0\n"
                "yexa-genmarshal generates signal marshallers for the Yexa object library.\n"
                "It comes with ABSOLUTELY NO WARRANTY. Sources and contact: " YEXA_WEBSITE "\n");
    }
  }
}

TEST(GenmarshalErrors, SyntaxErrorsStopTheInputWithStatusOne) {
  struct Case {
    std::string input;    // followed by a valid line, unless it ends the input
    std::string message;  // what the report says after "NAME:LINE: error: "
    int line;
    // Set for the case where the missing last newline is itself the error. Appending the usual
    // valid line would change what the scanner finds there.
    bool at_end = false;
  } cases[] = {
      {"VOID:\n", "unexpected newline, expected type name", 1},
      {"VOID INT\n", "unexpected type name 'INT', expected character ':'", 1},
      {"VOID:UINT\nVOID:VOID", "unexpected end of input, expected newline", 2, true},
      {"VOID:INT,\n", "unexpected newline, expected type name", 1},
      {"\n\n:INT\n", "unexpected character ':', expected type name", 3},
      {"VOID:INT STRING\n", "unexpected type name 'STRING', expected newline", 1},
      {"VOID:INT;\n", "unexpected character ';', expected newline", 1},
      {"VOID:'x'\n", "unexpected string \"x\", expected type name", 1},
  };
  yexa_test::TempDir dir;
  for (const auto& c : cases) {
    // The same file is written anew for each case. The added VOID:UINT line is correct in itself,
    // so it can be missing from the output only because reading stopped at the error before it.
    std::string bad = dir.write("bad.list", c.at_end ? c.input : c.input + "VOID:UINT\n");
    RunResult r = genmarshal({"--header", "--skip-source", bad});
    EXPECT_EQ(r.status, 1) << yexa_test::describe(r);
    EXPECT_NE(r.err.find(bad + ":" + std::to_string(c.line) + ": error: " + c.message + "\n"),
              std::string::npos)
        << testing::PrintToString(c.input) << "\n"
        << r.err;
    // The case at the end of input has its VOID:UINT line before the error, where it is handled
    // normally and does reach the output, so the check does not apply to it.
    if (!c.at_end) {
      EXPECT_EQ(r.out.find("VOID:UINT"), std::string::npos) << "the rest of the input is skipped";
    }
  }
}

// A syntax error gives up the rest of its own file only. The run goes on with the next input and
// keeps the failure in its exit status.
TEST(GenmarshalErrors, LaterInputsAreStillRead) {
  yexa_test::TempDir dir;
  std::string bad = dir.write("bad.list", "VOID:\nVOID:UINT\n");
  std::string good = dir.write("good.list", "VOID:LONG\n");
  RunResult r = genmarshal({bad, good});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\n\n/* VOID:LONG (" + good + ":1) */\n\n");

  // An input that cannot be opened between two readable ones.
  std::string first = dir.write("first.list", "VOID:INT\n");
  // "-x" is no known option, so the scanner treats it as the name of an input file, and it fails
  // like the missing list. The readable file after both must still be handled.
  r = genmarshal({first, dir.file("missing.list"), "-x", good});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\n\n/* VOID:INT (" + first + ":1) */\n\n/* VOID:LONG (" + good + ":1) */\n\n");
  EXPECT_NE(
      r.err.find("failed to open \"" + dir.file("missing.list") + "\": No such file or directory"),
      std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("failed to open \"-x\""), std::string::npos) << r.err;
  // Failing to open an input is logged as a warning under the program's own log domain, not
  // printed as an error in the NAME:LINE form of the syntax reports.
  EXPECT_NE(r.err.find("Yexa-Genmarshal-WARNING"), std::string::npos) << r.err;
}

// Unlike a syntax error, an unknown type costs only its own line. Names are case-sensitive, so
// "void" and "Int" are unknown although VOID and INT exist, and the return type is checked as well
// as the parameters.
TEST(GenmarshalErrors, UnknownTypesSkipTheLineOnly) {
  struct Case {
    std::string line;
    std::string type;
  } cases[] = {
      {"FOO:INT", "FOO"}, {"VOID:INT,BAR", "BAR"}, {"void:INT", "void"}, {"INT:Int", "Int"}};
  for (const auto& c : cases) {
    // The valid second line shows that reading goes on after the bad one. The status is 1 all the
    // same, so a caller can tell that the output is not complete.
    RunResult r = genmarshal({"--header", "--skip-source"}, c.line + "\nVOID:UINT\n");
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_NE(r.err.find("unknown type: " + c.type + "\n"), std::string::npos) << r.err;
    // The whole output is compared, so the skipped line must not leave even its comment behind;
    // only VOID:UINT stands between the head and the tail.
    EXPECT_EQ(r.out,
              kHeaderHead +
                  "\n/* VOID:UINT */\n"
                  "#define y_cclosure_user_marshal_VOID__UINT\ty_cclosure_marshal_VOID__UINT\n" +
                  kHeaderTail)
        << c.line;
  }
}

// An unknown type is reported as a warning, which the option turns into an abort. The run then
// ends by a signal, so the test looks at the signal and not at an exit status.
TEST(GenmarshalErrors, FatalWarningsAbort) {
  RunResult r = genmarshal({"--y-fatal-warnings", "--header"}, "FOO:INT\nVOID:UINT\n");
  EXPECT_EQ(r.signal, SIGABRT) << yexa_test::describe(r);
  // The bad line comes first, so the line after it must not have reached the output by the time
  // the program dies.
  EXPECT_EQ(r.out.find("VOID:UINT"), std::string::npos);
  // Without a warning the option changes nothing.
  r = genmarshal({"--y-fatal-warnings", "--header"}, "VOID:UINT\n");
  EXPECT_EQ(r.status, 0) << yexa_test::describe(r);
}
