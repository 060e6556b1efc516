// yexa-compile-schemas as a whole: small schema directories compiled by the
// real program, its messages, and the database read back through the
// platform's reader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <yexa/ycxx.hpp>

#include "value_text.h"
#include "run_program.h"
#include "temp_dir.h"
#include "yvdb-reader.h"

namespace {

using yexa_test::describe;
using yexa_test::file_exists;
using yexa_test::read_file;
using yexa_test::RunOptions;
using yexa_test::RunResult;
using yexa_test::TempDir;

using y::VariantPtr;

// Follows the error message of a file that is dropped while the run goes on. The newline belongs
// to it, so it also marks where one file's report ends.
const char kIgnored[] = "This entire file has been ignored.\n";
// Takes the place of kIgnored when --strict ends the run at a broken file with status 1.
const char kStrictExit[] = "--strict was specified; exiting.\n";

// An input file for compile(); the name is relative to the test's directory.
struct File {
  std::string name;
  std::string contents;
};

RunResult run_compiler(std::vector<std::string> args) {
  RunOptions options;
  options.args = std::move(args);
  // Messages are compared word for word, so the locale is fixed to C and the variables that could
  // select a translation are removed.
  options.env["LC_ALL"] = "C";
  options.unset_env = {"LANGUAGE", "LANG"};
  return yexa_test::run_program(yexa_test::tool_path("yexa-compile-schemas"), options);
}

// Writes the files into dir and compiles the directory.
RunResult compile(const TempDir& dir, const std::vector<File>& files,
                  std::vector<std::string> args = {}) {
  // Files from an earlier call stay in place, so a test can compile the same directory again with
  // an empty list. The directory goes after the options, as the last argument.
  for (const auto& f : files) dir.write(f.name, f.contents);
  args.push_back(dir.path());
  return run_compiler(std::move(args));
}

// attrs is put right behind the tag name and so must bring its own leading space, as the
// gettext-domain attribute in TranslatedEnumKeyWithContext does.
std::string sl(const std::string& body, const std::string& attrs = "") {
  return "<schemalist" + attrs + ">" + body + "</schemalist>";
}

// A key of type `type` with the default `value`, and more elements inside.
std::string key(const std::string& name, const std::string& type, const std::string& value,
                const std::string& more = "") {
  // Nothing is escaped. value is the text form of a YVariant, so a string brings its own quotes,
  // as in 'x', while a number or true stands bare. more comes after the default, which lets a case
  // add a range, choices or aliases.
  return "<key name='" + name + "' type='" + type + "'><default>" + value + "</default>" + more +
         "</key>";
}

// Checks "PATH: Error on line L char C: MESSAGE.  ENDING" as a whole; an
// empty message is a platform message whose wording is not ours to check.
::testing::AssertionResult reports(const std::string& err, const std::string& path,
                                   const std::string& message, const std::string& ending) {
  // The path must open the output, so a warning or another file's report in front of it counts as
  // a failure.
  const std::string head = path + ": Error on line ";
  if (err.compare(0, head.size(), head) != 0)
    return ::testing::AssertionFailure() << "no \"" << head << "\" in: " << err;
  // p moves through err as each piece matches, so the checks below depend on running in this
  // order.
  size_t p = head.size();
  auto digits = [&] {
    // Skips a run of digits and tells whether there was at least one. The cast in the loop is
    // needed because isdigit() is not defined for the negative values a plain char may hold.
    size_t start = p;
    while (p < err.size() && isdigit(static_cast<unsigned char>(err[p]))) p++;
    return p > start;
  };
  // The comma steps over the six characters of " char " after they matched and before the second
  // number is read. For "3 char 8: text" p ends up in front of the colon, and the line after this
  // check skips the colon and the space. The chain stops at the first piece that is missing.
  if (!digits() || err.compare(p, 6, " char ") != 0 || (p += 6, !digits()) ||
      err.compare(p, 2, ": ") != 0)
    return ::testing::AssertionFailure() << "no position prefix in: " << err;
  p += 2;
  const std::string rest = err.substr(p);
  // With kIgnored the tail is a full stop, two spaces and the sentence with its newline.
  const std::string tail = ".  " + ending;
  if (message.empty()) {
    // The rest must be longer than the tail, so a report without any message text does not pass;
    // the test also keeps the subtraction after it from wrapping below zero.
    if (rest.size() > tail.size() &&
        rest.compare(rest.size() - tail.size(), tail.size(), tail) == 0)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "does not end in \"" << tail << "\": " << err;
  }
  // Equality means that err holds this one report and nothing after it. A test that expects two
  // reports has to cut the output first.
  if (rest == message + tail) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "want \"" << message + tail << "\"\n got \"" << rest << "\"";
}

// The compiled database, read back.
struct Db {
  // A failed open is recorded in ok and message instead of ending the test. The caller decides:
  // most often it asserts ok and shows message before it looks into root.
  explicit Db(const std::string& path) {
    y::Error error;
    ok = yvdb::Table::open_file(path.c_str(), &root, error.out());
    message = error.message();
  }
  // The schema ids are stored as a list under the empty name of the root table, the same way each
  // schema table lists its own entries.
  std::vector<std::string> schemas() const {
    std::vector<std::string> ids;
    root.list("", &ids);
    return ids;
  }
  // An unknown id is recorded as a failure, but the caller goes on with a table that was not
  // filled, so more failures may follow from the same cause.
  yvdb::Table schema(const std::string& id) const {
    yvdb::Table t;
    EXPECT_TRUE(root.get_table(id, &t)) << "no schema " << id;
    return t;
  }
  bool ok = false;
  std::string message;
  yvdb::Table root;
};

std::string type_of(YVariant* v) {
  // A missing value gives a text of its own, so a comparison fails with a readable difference and
  // no null pointer reaches the type function.
  return v ? y_variant_get_type_string(v) : "(none)";
}
std::string print(YVariant* v) {
  return value_text(v, false);
}

// The record of `key` in schema `id`, printed, with its type in front.
std::string record(const Db& db, const std::string& id, const std::string& key) {
  // A key without range, choices or translation reads like "(i) (2,)": a tuple of one, hence the
  // trailing comma. Further items follow the default inside the same tuple. A child entry is no
  // tuple and reads like "s 'org.b'".
  VariantPtr v(db.schema(id).get_value(key));
  return type_of(v.get()) + " " + print(v.get());
}

// Takes int so that bytes such as 0xFF can be written plainly; in a list of char they would be a
// narrowing error where char is signed.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(char(b));
  return s;
}

// The string-info item of a record (the "(yau)" child at `index`): its tag
// and its words as little-endian bytes.
std::pair<char, std::string> strinfo_of(YVariant* record, size_t index) {
  // index is the item's place in the record: 1 when it follows the default directly, 2 when a
  // translation stands between them.
  VariantPtr item(y_variant_get_child_value(record, index));
  EXPECT_EQ(type_of(item.get()), "(yau)");
  VariantPtr tag(y_variant_get_child_value(item.get(), 0));
  VariantPtr words(y_variant_get_child_value(item.get(), 1));
  std::string out;
  for (size_t i = 0; i < y_variant_n_children(words.get()); i++) {
    VariantPtr w(y_variant_get_child_value(words.get(), i));
    // Each word is taken apart from its low byte up: 25087, or 0x61FF, becomes FF 61 00 00. The
    // top byte needs no mask, as the shift leaves eight bits.
    const yuint32 n = y_variant_get_uint32(w.get());
    out += bytes({int(n & 0xFF), int(n >> 8 & 0xFF), int(n >> 16 & 0xFF), int(n >> 24)});
  }
  return {char(y_variant_get_byte(tag.get())), out};
}

// Stored by the tests as a separate enums file, which the compiler reads before the schema files.
// The flags type also has a member of value 0, which the compiled records leave out.
const std::string kRedGreenEnum =
    sl("<enum id='color'><value nick='red' value='0'/><value nick='green' value='1'/></enum>"
       "<flags id='perm'><value nick='none' value='0'/><value nick='rd' value='1'/>"
       "<value nick='wr' value='2'/></flags>");

// ---------------------------------------------------------------------------
// Files that fail: every message, with the position and the ending, and the
// whole file's definitions dropped.

struct FailCase {
  // Becomes part of the test's name through INSTANTIATE_TEST_SUITE_P, so it must be unique and
  // consist of letters, digits and underscores.
  const char* name;
  std::string schema;  // a.yschema.xml; c.enums.xml holds kRedGreenEnum
  // Without the position and the ending, which reports() checks around it. Empty when the wording
  // comes from the platform.
  std::string message;
  // Options for this case alone; the test adds --strict itself for its second run.
  std::vector<std::string> args = {};
};

// One letter more than the 1024 a key name may have. This string and the next stand above the
// table because objects at namespace scope in one file are initialised in the order they are
// written, and the table copies them.
const std::string k1025(1025, 'a');
// One byte over the limit of 65 for a choice or an alias.
const std::string k66(66, 'x');

// A case that uses color or perm relies on kRedGreenEnum being read first. Order inside the file
// matters as well: a schema to extend or list, an enum or a flags type must come before its first
// use. name_too_long_and_bad breaks two rules at once and fixes which one is reported: the bad
// character wins over the length.
const FailCase kFailCases[] = {
    // Grammar
    {"not_top_level", "<schema id='a'/>", "Element <schema> not allowed at the top level"},
    {"key_in_schemalist", sl("<key name='a' type='s'/>"),
     "Element <key> not allowed inside <schemalist>"},
    {"schemalist_in_schemalist", sl("<schemalist/>"),
     "Element <schemalist> not allowed inside <schemalist>"},
    {"default_in_schema", sl("<schema id='a'><default/></schema>"),
     "Element <default> not allowed inside <schema>"},
    {"unknown_in_key", sl("<schema id='a'>" + key("k", "s", "''", "<foo/>") + "</schema>"),
     "Element <foo> not allowed inside <key>"},
    {"element_in_summary",
     sl("<schema id='a'>" + key("k", "s", "''", "<summary><b/></summary>") + "</schema>"),
     "Element <b> not allowed inside <summary>"},
    {"element_in_default",
     sl("<schema id='a'><key name='k' type='s'><default><x/></default></key></schema>"),
     "Element <x> not allowed inside <default>"},
    {"alias_in_choices",
     sl("<schema id='a'>" +
        key("k", "s", "'x'", "<choices><alias value='y' target='x'/></choices>") + "</schema>"),
     "Element <alias> not allowed inside <choices>"},
    {"choice_in_enum", sl("<enum id='e'><choice value='x'/></enum>"),
     "Element <choice> not allowed inside <enum>"},
    {"value_in_schema", sl("<schema id='a'><value nick='aa' value='1'/></schema>"),
     "Element <value> not allowed inside <schema>"},
    {"child_in_child", sl("<schema id='a'><child name='c' schema='a'><key/></child></schema>"),
     "Element <key> not allowed inside <child>"},
    {"text_in_key",
     sl("<schema id='a'><key name='k' type='s'>hi<default>''</default></key></schema>"),
     "text may not appear inside <key>"},
    {"text_in_schemalist", sl("words"), "text may not appear inside <schemalist>"},
    {"text_after_summary",
     sl("<schema id='a'>" + key("k", "s", "''", "<summary>any text</summary>hi") + "</schema>"),
     "text may not appear inside <key>"},
    {"cdata_in_schema", sl("<schema id='a'><![CDATA[x]]></schema>"),
     "text may not appear inside <schema>"},
    // Attributes: the platform's collector has the last word on any tag that
    // is not simply a set of known attributes with the required ones.
    {"attribute_unknown_on_key",
     sl("<schema id='a'><key name='k' type='s' kind='x'><default>''</default></key></schema>"),
     "Attribute 'kind' is not valid for element 'key'"},
    {"attribute_missing_on_key", sl("<schema id='a'><key type='s'/></schema>"),
     "Element 'key' requires the attribute 'name'"},
    {"attribute_second_missing_on_alias",
     sl("<schema id='a'><key name='k' type='s'><default>'x'</default>"
        "<choices><choice value='x'/></choices><aliases><alias value='y'/></aliases></key>"
        "</schema>"),
     "Element 'alias' requires the attribute 'target'"},
    {"attribute_on_choices",
     sl("<schema id='a'>" + key("k", "s", "'x'", "<choices n='1'><choice value='x'/></choices>") +
        "</schema>"),
     "Attribute 'n' is not valid for element 'choices'"},
    {"attribute_of_another_element", sl("<schema id='a' name='b'/>"),
     "Attribute 'name' is not valid for element 'schema'"},
    {"attribute_missing_on_schemalist_child", sl("<enum><value nick='aa' value='1'/></enum>"),
     "Element 'enum' requires the attribute 'id'"},
    // Schemas
    {"schema_twice", sl("<schema id='a'/><schema id='a'/>"), "<schema id='a'> already specified"},
    {"extends_later", sl("<schema id='b' extends='a'/><schema id='a'/>"),
     "<schema id='b'> extends not yet existing schema 'a'"},
    {"list_of_missing", sl("<schema id='l' list-of='x'/>"),
     "<schema id='l'> is list of not yet existing schema 'x'"},
    {"list_of_pathed", sl("<schema id='a' path='/a/'/><schema id='l' list-of='a'/>"),
     "Can not be a list of a schema with a path"},
    {"extends_pathed", sl("<schema id='a' path='/a/'/><schema id='b' extends='a'/>"),
     "Can not extend a schema with a path"},
    {"list_extends_non_list",
     sl("<schema id='a'/><schema id='i'/><schema id='b' extends='a' list-of='i'/>"),
     "<schema id='b'> is a list, extending <schema id='a'> which is not a list"},
    {"list_of_not_subclass",
     sl("<schema id='i'/><schema id='j'/><schema id='a' list-of='i'/>"
        "<schema id='b' extends='a' list-of='j'/>"),
     "<schema id='b' list-of='j'> extends <schema id='a' list-of='i'> but 'j' does not extend "
     "'i'"},
    {"path_without_leading_slash", sl("<schema id='a' path='a/'/>"),
     "a path, if given, must begin and end with a slash"},
    {"path_without_trailing_slash", sl("<schema id='a' path='/a'/>"),
     "a path, if given, must begin and end with a slash"},
    {"list_path", sl("<schema id='i'/><schema id='l' list-of='i' path='/a/'/>"),
     "the path of a list must end with ':/'"},
    {"inherited_list_path",
     sl("<schema id='i'/><schema id='l' list-of='i'/><schema id='m' extends='l' path='/m/'/>"),
     "the path of a list must end with ':/'"},
    {"enum_twice", sl("<enum id='e'><value nick='aa' value='1'/></enum><enum id='e'/>"),
     "<enum id='e'> already specified"},
    {"flags_twice", sl("<flags id='f'><value nick='aa' value='1'/></flags><flags id='f'/>"),
     "<flags id='f'> already specified"},
    // Keys
    {"key_in_list",
     sl("<schema id='i'/><schema id='l' list-of='i'>" + key("k", "s", "''") + "</schema>"),
     "cannot add keys to a 'list-of' schema"},
    {"key_in_inherited_list",
     sl("<schema id='i'/><schema id='l' list-of='i'/><schema id='m' extends='l'>" +
        key("k", "s", "''") + "</schema>"),
     "cannot add keys to a 'list-of' schema"},
    {"name_empty", sl("<schema id='a'>" + key("", "s", "''") + "</schema>"),
     "empty names are not permitted"},
    {"name_empty_any",
     sl("<schema id='a'>" + key("", "s", "''") + "</schema>"),
     "empty names are not permitted",
     {"--allow-any-name"}},
    {"name_upper", sl("<schema id='a'>" + key("A", "s", "''") + "</schema>"),
     "invalid name 'A': names must begin with a lowercase letter"},
    {"name_digit", sl("<schema id='a'>" + key("1a", "s", "''") + "</schema>"),
     "invalid name '1a': names must begin with a lowercase letter"},
    {"name_underscore", sl("<schema id='a'>" + key("a_b", "s", "''") + "</schema>"),
     "invalid name 'a_b': invalid character '_'; only lowercase letters, numbers and hyphen "
     "('-') are permitted."},
    {"name_double_hyphen", sl("<schema id='a'>" + key("a--b", "s", "''") + "</schema>"),
     "invalid name 'a--b': two successive hyphens ('--') are not permitted."},
    {"name_last_hyphen", sl("<schema id='a'>" + key("ab-", "s", "''") + "</schema>"),
     "invalid name 'ab-': the last character may not be a hyphen ('-')."},
    {"name_too_long", sl("<schema id='a'>" + key(k1025, "s", "''") + "</schema>"),
     "invalid name '" + k1025 + "': maximum length is 1024"},
    {"name_too_long_and_bad", sl("<schema id='a'>" + key(k1025 + "_", "s", "''") + "</schema>"),
     "invalid name '" + k1025 +
         "_': invalid character '_'; only lowercase letters, numbers and "
         "hyphen ('-') are permitted."},
    {"child_name", sl("<schema id='a'><child name='B' schema='a'/></schema>"),
     "invalid name 'B': names must begin with a lowercase letter"},
    {"metadata_name",
     sl("<schema id='a'>" + key(".path", "s", "''") + "</schema>"),
     "invalid name '.path': the name is reserved for the schema's metadata",
     {"--allow-any-name"}},
    {"metadata_name_domain",
     sl("<schema id='a'>" + key(".gettext-domain", "s", "''") + "</schema>"),
     "invalid name '.gettext-domain': the name is reserved for the schema's metadata",
     {"--allow-any-name"}},
    {"key_name_like_a_child",
     sl("<schema id='a'>" + key("c/", "s", "''") + "</schema>"),
     "invalid name 'c/': only child entries end with '/'",
     {"--allow-any-name"}},
    {"key_twice", sl("<schema id='a'>" + key("k", "s", "''") + key("k", "s", "''") + "</schema>"),
     "<key name='k'> already specified"},
    {"child_twice",
     sl("<schema id='a'><child name='c' schema='a'/><child name='c' schema='a'/></schema>"),
     "<child name='c'> already specified"},
    {"shadow_names_first_definition",
     sl("<schema id='s1'>" + key("k", "i", "1") +
        "</schema><schema id='s2' extends='s1'><override name='k'>2</override></schema>"
        "<schema id='s3' extends='s2'>" +
        key("k", "i", "3") + "</schema>"),
     "<key name='k'> shadows <key name='k'> in <schema id='s1'>; use <override> to modify value"},
    {"no_type", sl("<schema id='a'><key name='k'><default>''</default></key></schema>"),
     "exactly one of 'type', 'enum' or 'flags' must be specified as an attribute to <key>"},
    {"type_and_enum",
     sl("<schema id='a'><key name='k' type='s' enum='color'><default>''</default></key></schema>"),
     "exactly one of 'type', 'enum' or 'flags' must be specified as an attribute to <key>"},
    {"bad_type", sl("<schema id='a'>" + key("k", "z", "''") + "</schema>"),
     "invalid YVariant type string 'z'"},
    {"enum_undefined",
     sl("<schema id='a'><key name='k' enum='nope'><default>'x'</default></key></schema>"),
     "<enum id='nope'> not (yet) defined."},
    {"flags_named_like_enum",
     sl("<schema id='a'><key name='k' flags='color'><default>[]</default></key></schema>"),
     "<flags id='color'> not (yet) defined."},
    {"override_without_extends", sl("<schema id='a'><override name='k'>1</override></schema>"),
     "<override> given but schema isn't extending anything"},
    {"override_missing",
     sl("<schema id='a'/><schema id='b' extends='a'><override name='z'>1</override></schema>"),
     "no <key name='z'> to override"},
    {"override_child_entry",
     sl("<schema id='a'><child name='c' schema='a'/></schema>"
        "<schema id='b' extends='a'><override name='c/'>'x'</override></schema>"),
     "no <key name='c/'> to override"},
    {"override_twice",
     sl("<schema id='a'>" + key("k", "i", "1") +
        "</schema><schema id='b' extends='a'><override name='k'>2</override>"
        "<override name='k'>3</override></schema>"),
     "<override name='k'> already specified"},
    {"no_default", sl("<schema id='a'><key name='k' type='s'/></schema>"),
     "element <default> is required in <key>"},
    {"no_default_summary_only",
     sl("<schema id='a'><key name='k' type='s'><summary>x</summary></key></schema>"),
     "element <default> is required in <key>"},
    // Defaults and translations
    {"l10n_unknown",
     sl("<schema id='a' gettext-domain='d'><key name='k' type='s'><default "
        "l10n='foo'>''</default></key></schema>"),
     "unsupported l10n category: foo"},
    {"l10n_no_domain",
     sl("<schema id='a'><key name='k' type='s'><default "
        "l10n='messages'>''</default></key></schema>"),
     "l10n requested, but no gettext domain given"},
    {"context_without_l10n",
     sl("<schema id='a'><key name='k' type='s'><default context='c'>''</default></key></schema>"),
     "translation context given for  value without l10n enabled"},
    {"override_l10n_no_domain",
     sl("<schema id='a' gettext-domain='d'>" + key("k", "s", "''") +
        "</schema><schema id='b' extends='a'><override name='k' "
        "l10n='time'>''</override></schema>"),
     "l10n requested, but no gettext domain given"},
    {"default_does_not_parse", sl("<schema id='a'>" + key("k", "i", "nope") + "</schema>"), ""},
    {"default_wrong_type", sl("<schema id='a'>" + key("k", "i", "'x'") + "</schema>"), ""},
    // Ranges
    {"range_twice", sl("<schema id='a'>" + key("k", "i", "1", "<range/><range/>") + "</schema>"),
     "<range/> already specified for this key"},
    {"range_on_string", sl("<schema id='a'>" + key("k", "s", "''", "<range/>") + "</schema>"),
     "<range> not allowed for keys of type 's'"},
    {"range_on_array", sl("<schema id='a'>" + key("k", "ay", "[]", "<range/>") + "</schema>"),
     "<range> not allowed for keys of type 'ay'"},
    {"range_inverted",
     sl("<schema id='a'>" + key("k", "i", "5", "<range min='10' max='1'/>") + "</schema>"),
     "<range> specified minimum is greater than maxmimum"},
    {"range_bad_min", sl("<schema id='a'>" + key("k", "i", "5", "<range min='x'/>") + "</schema>"),
     ""},
    {"range_min_too_big_for_type",
     sl("<schema id='a'>" + key("k", "y", "5", "<range min='300'/>") + "</schema>"), ""},
    {"default_outside_range",
     sl("<schema id='a'>" + key("k", "i", "20", "<range min='1' max='10'/>") + "</schema>"),
     "<default> is not contained in the specified range"},
    {"range_after_default_below",
     sl("<schema id='a'><key name='k' type='i'><range min='1' "
        "max='10'/><default>0</default></key></schema>"),
     "<default> is not contained in the specified range"},
    {"override_outside_range",
     sl("<schema id='a'>" + key("k", "i", "5", "<range min='1' max='10'/>") +
        "</schema><schema id='b' extends='a'><override name='k'>50</override></schema>"),
     "<override> is not contained in the specified range"},
    // Choices
    {"choices_on_enum",
     sl("<schema id='a'><key name='k' "
        "enum='color'><default>'red'</default><choices/></key></schema>"),
     "<choices> cannot be specified for keys tagged as having an enumerated type"},
    {"choices_twice",
     sl("<schema id='a'>" +
        key("k", "s", "'x'", "<choices><choice value='x'/></choices><choices/>") + "</schema>"),
     "<choices> already specified for this key"},
    {"choices_on_int", sl("<schema id='a'>" + key("k", "i", "1", "<choices/>") + "</schema>"),
     "<choices> not allowed for keys of type 'i'"},
    {"choices_on_tuple_array",
     sl("<schema id='a'>" + key("k", "a(ss)", "[]", "<choices/>") + "</schema>"),
     "<choices> not allowed for keys of type 'a(ss)'"},
    {"choice_twice",
     sl("<schema id='a'>" +
        key("k", "s", "'x'", "<choices><choice value='x'/><choice value='x'/></choices>") +
        "</schema>"),
     "<choice value='x'/> already given"},
    {"choice_equals_flag",
     sl("<schema id='a'><key name='k' flags='perm'><default>[]</default>"
        "<choices><choice value='rd'/></choices></key></schema>"),
     "<choice value='rd'/> already given"},
    {"choices_empty",
     sl("<schema id='a'>" + key("k", "s", "'x'", "<choices></choices>") + "</schema>"),
     "<choices> must contain at least one <choice>"},
    {"choice_too_long",
     sl("<schema id='a'>" +
        key("k", "s", "'x'", "<choices><choice value='" + k66 + "'/></choices>") + "</schema>"),
     "<choice value='" + k66 + "'/> is too long: at most 65 bytes are allowed"},
    {"default_not_a_choice",
     sl("<schema id='a'>" + key("k", "s", "'z'", "<choices><choice value='x'/></choices>") +
        "</schema>"),
     "<default> contains string not in <choices>"},
    {"default_array_not_choices",
     sl("<schema id='a'>" + key("k", "as", "['x', 'z']", "<choices><choice value='x'/></choices>") +
        "</schema>"),
     "<default> contains string not in <choices>"},
    // Aliases
    {"aliases_twice",
     sl("<schema id='a'><key name='k' enum='color'><default>'red'</default>"
        "<aliases><alias value='crimson' target='red'/></aliases><aliases/></key></schema>"),
     "<aliases> already specified for this key"},
    {"aliases_on_plain_key",
     sl("<schema id='a'>" + key("k", "s", "'x'", "<aliases/>") + "</schema>"),
     "<aliases> can only be specified for keys with enumerated or flags types or after <choices>"},
    {"alias_is_member",
     sl("<schema id='a'><key name='k' enum='color'><default>'red'</default>"
        "<aliases><alias value='green' target='red'/></aliases></key></schema>"),
     "<alias value='green'/> given when 'green' is already a member of the enumerated type"},
    {"alias_is_choice",
     sl("<schema id='a'>" +
        key("k", "s", "'x'",
            "<choices><choice value='x'/><choice value='y'/></choices>"
            "<aliases><alias value='y' target='x'/></aliases>") +
        "</schema>"),
     "<alias value='y'/> given when <choice value='y'/> was already given"},
    {"alias_twice",
     sl("<schema id='a'><key name='k' enum='color'><default>'red'</default><aliases>"
        "<alias value='crimson' target='red'/><alias value='crimson' target='green'/>"
        "</aliases></key></schema>"),
     "<alias value='crimson'/> already specified"},
    {"alias_target_not_in_enum",
     sl("<schema id='a'><key name='k' enum='color'><default>'red'</default><aliases>"
        "<alias value='navy' target='blue'/></aliases></key></schema>"),
     "alias target 'blue' is not in enumerated type"},
    {"alias_target_not_in_flags",
     sl("<schema id='a'><key name='k' flags='perm'><default>[]</default><aliases>"
        "<alias value='all' target='zz'/></aliases></key></schema>"),
     "alias target 'zz' is not in <choices>"},
    {"aliases_empty",
     sl("<schema id='a'><key name='k' "
        "enum='color'><default>'red'</default><aliases/></key></schema>"),
     "<aliases> must contain at least one <alias>"},
    {"alias_too_long",
     sl("<schema id='a'><key name='k' enum='color'><default>'red'</default><aliases>"
        "<alias value='" +
        k66 + "' target='red'/></aliases></key></schema>"),
     "<alias value='" + k66 + "'/> is too long: at most 65 bytes are allowed"},
    {"default_is_alias",
     sl("<schema id='a'><key name='k' enum='color'><default>'crimson'</default><aliases>"
        "<alias value='crimson' target='red'/></aliases></key></schema>"),
     "<default> is not a valid member of the specified enumerated type"},
    {"enum_default_unknown",
     sl("<schema id='a'><key name='k' enum='color'><default>'blue'</default></key></schema>"),
     "<default> is not a valid member of the specified enumerated type"},
    {"flags_default_unknown",
     sl("<schema id='a'><key name='k' flags='perm'><default>['rd', 'x']</default></key></schema>"),
     "<default> contains string not in the specified flags type"},
    // Enumerated types
    {"nick_short", sl("<enum id='e'><value nick='a' value='1'/></enum>"),
     "nick must be a minimum of 2 characters"},
    {"value_not_numeric", sl("<enum id='e'><value nick='aa' value='5x'/></enum>"),
     "invalid numeric value"},
    {"value_twice",
     sl("<enum id='e'><value nick='aa' value='1'/><value nick='bb' value='0x1'/></enum>"),
     "value='0x1' already specified"},
    {"flags_two_bits", sl("<flags id='f'><value nick='aa' value='4294967295'/></flags>"),
     "flags values must have at most 1 bit set"},
    {"enum_empty", sl("<enum id='e'></enum>"), "<enum> must contain at least one <value>"},
    {"flags_only_zero", sl("<flags id='f'><value nick='none' value='0'/></flags>"),
     "<flags> must contain at least one <value>"},
    // Markup the platform refuses
    {"unknown_attribute", sl("<schema id='a' colour='red'/>"), ""},
    {"missing_attribute", sl("<schema/>"), ""},
    {"attribute_on_summary",
     sl("<schema id='a'>" + key("k", "s", "''", "<summary lang='x'/>") + "</schema>"), ""},
    {"unclosed", "<schemalist><schema id='a'>", ""},
    {"mismatched", "<schemalist><schema id='a'></schemalist>", ""},
    {"empty_file", "", ""},
    {"not_xml", "hello", ""},
    {"invalid_utf8", sl("<schema id='a\xff'/>"), ""},
    {"undefined_entity", sl("<schema id='&nope;'/>"), ""},
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailCase. Without it a failing case would be shown as a dump of its bytes.
void PrintTo(const FailCase& c, std::ostream* os) {
  *os << c.name;
}

// Holds no directory of its own, since the test body needs two of them.
class SchemaFile : public ::testing::TestWithParam<FailCase> {};

// Runs each case twice: first without --strict, where the file is dropped and an empty database is
// written with status 0, then with it, where the same message ends the run with status 1 and no
// database appears.
TEST_P(SchemaFile, IsReportedAndDropped) {
  const FailCase& c = GetParam();
  TempDir dir;
  // c sorts after a, yet the types it defines are there for a.yschema.xml, since enums files are
  // taken first.
  RunResult r = compile(dir, {{"c.enums.xml", kRedGreenEnum}, {"a.yschema.xml", c.schema}}, c.args);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_TRUE(reports(r.err, dir.file("a.yschema.xml"), c.message, kIgnored));
  EXPECT_EQ(r.out, "");
  // Nothing of the failed file survives: the database holds no schema.
  Db db(dir.file("yschemas.compiled"));
  ASSERT_TRUE(db.ok) << db.message;
  // The empty name is the root's own list of ids, so it alone remains when no schema does.
  EXPECT_EQ(db.root.names(), std::vector<std::string>{""});

  // With --strict the same message ends the run before anything is written.
  TempDir strict_dir;
  // A second directory, because the first already holds the database of the run above and would
  // hide whether this one wrote anything.
  std::vector<std::string> args = c.args;
  args.push_back("--strict");
  r = compile(strict_dir, {{"c.enums.xml", kRedGreenEnum}, {"a.yschema.xml", c.schema}}, args);
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_TRUE(reports(r.err, strict_dir.file("a.yschema.xml"), c.message, kStrictExit));
  EXPECT_FALSE(file_exists(strict_dir.file("yschemas.compiled")));
}

// The lambda puts the case's name into the test's name in place of a number, so a single case can
// be picked with a filter that ends in /not_top_level, for example.
INSTANTIATE_TEST_SUITE_P(Messages, SchemaFile, ::testing::ValuesIn(kFailCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SchemaMessages, PositionPointsAtTheFailingElement) {
  TempDir dir;
  // The broken element stands on the third line because of the two line breaks before it. The
  // column is not compared, and position 0 means that the report opens the output.
  RunResult r = compile(dir, {{"a.yschema.xml",
                               "<schemalist>\n<schema id='a'>\n  <bad/>\n"
                               "</schema></schemalist>"}});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.err.find(dir.file("a.yschema.xml") + ": Error on line 3 char "), 0u) << r.err;
}

// ---------------------------------------------------------------------------
// Files that compile: the records in the database.

TEST(SchemaRecords, PlainKeysRangesAndChildren) {
  TempDir dir;
  // The keys show different shapes of record: name is plain, count has both limits, full, big and
  // ratio have an empty range, maybe and list have choices for strings inside another type, and
  // the two children name a known and an unknown schema.
  RunResult r = compile(
      dir, {{"a.yschema.xml",
             sl("<schema id='org.a' path='/org/a/'>" + key("name", "s", "'hello'") +
                key("count", "i", "5", "<range min='1' max='10'/>") +
                key("full", "i", "-7", "<range/>") + key("big", "t", "5", "<range/>") +
                key("ratio", "d", "0.5", "<range/>") +
                key("maybe", "ms", "nothing", "<choices><choice value='a'/></choices>") +
                key("list", "aas", "[['a'], []]", "<choices><choice value='a'/></choices>") +
                "<child name='sub' schema='org.b'/><child name='gone' schema='org.missing'/>"
                "</schema><schema id='org.b'/>")}});
  ASSERT_EQ(r.status, 0) << describe(r);
  // An undefined child schema is a warning and not an error: the status stays 0 and the entry is
  // still written, as the check of gone/ shows.
  EXPECT_EQ(r.err, "warning: undefined reference to <schema id='org.missing'/>\n");
  Db db(dir.file("yschemas.compiled"));
  ASSERT_TRUE(db.ok) << db.message;
  EXPECT_EQ(db.schemas(), (std::vector<std::string>{"org.a", "org.b"}));
  EXPECT_EQ(record(db, "org.a", "name"), "(s) ('hello',)");
  EXPECT_EQ(record(db, "org.a", "count"), "(i(y(ii))) (5, (0x72, (1, 10)))");
  // An empty range takes the limits of the key's type: the full signed 32-bit span here, 0 to 2^64
  // - 1 for big, and minus to plus infinity for ratio.
  EXPECT_EQ(record(db, "org.a", "full"), "(i(y(ii))) (-7, (0x72, (-2147483648, 2147483647)))");
  EXPECT_EQ(record(db, "org.a", "big"), "(t(y(tt))) (5, (0x72, (0, 18446744073709551615)))");
  EXPECT_EQ(record(db, "org.a", "ratio"), "(d(y(dd))) (0.5, (0x72, (-inf, inf)))");
  // A child entry has a slash after its name and holds the id of its schema as a bare string, with
  // no tuple around it.
  EXPECT_EQ(record(db, "org.a", "sub/"), "s 'org.b'");
  EXPECT_EQ(record(db, "org.a", "gone/"), "s 'org.missing'");

  // Choices compile to a "c" table of the choices with number 0.
  VariantPtr list(db.schema("org.a").get_value("list"));
  // The choices item follows the default directly, although the strings it applies to sit two
  // arrays deep.
  ASSERT_EQ(type_of(list.get()), "(aas(yau))");
  // Twelve bytes, or three words: the number 0, an 0xFF, the letter a, five zero bytes and a
  // closing 0xFF that ends the last word.
  EXPECT_EQ(strinfo_of(list.get(), 1),
            std::make_pair('c', bytes({0, 0, 0, 0, 0xFF, 'a', 0, 0, 0, 0, 0, 0xFF})));

  // The schema table lists its entries under "" and carries its path, but no
  // gettext domain since nothing is translated.
  yvdb::Table a = db.schema("org.a");
  std::vector<std::string> entries;
  ASSERT_TRUE(a.list("", &entries));
  // The order is sorted, not that of the file, where name comes first. Child entries keep their
  // slash, and the metadata under names with a leading dot is not listed.
  EXPECT_EQ(entries, (std::vector<std::string>{"big", "count", "full", "gone/", "list", "maybe",
                                               "name", "ratio", "sub/"}));
  VariantPtr path(a.get_value(".path"));
  EXPECT_EQ(print(path.get()), "'/org/a/'");
  EXPECT_FALSE(a.has(".gettext-domain"));
  EXPECT_FALSE(a.has(".extends"));
  EXPECT_FALSE(a.has(".list-of"));

  // A schema without entries holds "" without payload, and nothing else.
  yvdb::Table b = db.schema("org.b");
  EXPECT_EQ(b.names(), std::vector<std::string>{""});
  EXPECT_EQ(b.item_type(*b.lookup("")), 0);
}

TEST(SchemaRecords, TranslatedEnumKeyWithContext) {
  TempDir dir;
  // The blanks around 'red' and the line break and tab around 'hello' are part of the input and
  // must be gone from both the value and the text to translate. The domain is given on the outer
  // schemalist element and passes to the schema inside.
  RunResult r = compile(
      dir, {{"e.enums.xml", kRedGreenEnum},
            {"a.yschema.xml",
             sl("<schema id='a'><key name='color' enum='color'>"
                "<default l10n='messages' context='ctx'>  'red'  </default>"
                "<aliases><alias value='crimson' target='red'/></aliases></key>"
                "<key name='plain' type='s'><default l10n='time'>\n'hello'\t</default></key>"
                "<key name='perm' flags='perm'><default>['wr', 'rd']</default></key></schema>",
                " gettext-domain='dom'")}});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.err, "");
  Db db(dir.file("yschemas.compiled"));
  ASSERT_TRUE(db.ok) << db.message;

  VariantPtr color(db.schema("a").get_value("color"));
  // Three items in this order: the default, the translation and the table of the enum. The
  // children taken out below depend on these positions.
  ASSERT_EQ(type_of(color.get()), "(s(y(ys))(yau))");
  VariantPtr dflt(y_variant_get_child_value(color.get(), 0));
  EXPECT_EQ(print(dflt.get()), "'red'");
  VariantPtr l10n(y_variant_get_child_value(color.get(), 1));
  VariantPtr tag(y_variant_get_child_value(l10n.get(), 0));
  VariantPtr l10n_pair(y_variant_get_child_value(l10n.get(), 1));
  VariantPtr category(y_variant_get_child_value(l10n_pair.get(), 0));
  VariantPtr text(y_variant_get_child_value(l10n_pair.get(), 1));
  EXPECT_EQ(y_variant_get_byte(tag.get()), 'l');
  // The category is kept as one letter: m for messages here, while the key plain with the category
  // time gives 0x74, which is t.
  EXPECT_EQ(y_variant_get_byte(category.get()), 'm');
  // Context and text are joined by the byte 4, as gettext does for messages with a context. The
  // text keeps its quotes, because it is the YVariant text from the file and not the string inside
  // it.
  EXPECT_EQ(std::string(y_variant_get_string(text.get(), nullptr)), std::string("ctx\x04'red'"));
  // The key's own copy of the enum's table, with its alias appended.
  EXPECT_EQ(
      strinfo_of(color.get(), 2),
      std::make_pair('e', bytes({0x00, 0x00, 0x00, 0x00, 0xFF, 0x72, 0x65, 0x64, 0x00, 0x00,
                                 0x00, 0xFF, 0x01, 0x00, 0x00, 0x00, 0xFF, 0x67, 0x72, 0x65,
                                 0x65, 0x6E, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFE, 0x63,
                                 0x72, 0x69, 0x6D, 0x73, 0x6F, 0x6E, 0x00, 0x00, 0x00, 0xFF})));

  // Without a context the text is the trimmed default alone.
  EXPECT_EQ(record(db, "a", "plain"), "(s(y(ys))) ('hello', (0x6c, (0x74, \"'hello'\")))");

  // Flags: the value 0 is not in the table.
  VariantPtr perm(db.schema("a").get_value("perm"));
  ASSERT_EQ(type_of(perm.get()), "(as(yau))");
  // rd and wr take twelve bytes each: the value as a little-endian word, 0xFF, the nick, zero
  // bytes and a closing 0xFF that ends a word. The order is that of the type's definition, not
  // that of the default, which names wr first.
  EXPECT_EQ(strinfo_of(perm.get(), 1),
            std::make_pair('f', bytes({1, 0, 0, 0, 0xFF, 'r', 'd', 0, 0, 0, 0, 0xFF,
                                       2, 0, 0, 0, 0xFF, 'w', 'r', 0, 0, 0, 0, 0xFF})));

  VariantPtr domain(db.schema("a").get_value(".gettext-domain"));
  EXPECT_EQ(print(domain.get()), "'dom'");
}

TEST(SchemaRecords, OverridesExtendsAndLists) {
  TempDir dir;
  // base and derived show overriding with and without a translation. list, plist and sub show a
  // list with a child, one with a path, and one that is a list through the schema it extends.
  RunResult r = compile(
      dir,
      {{"a.yschema.xml",
        sl("<schema id='base' gettext-domain='d'>" +
           key("k", "i", "5", "<range min='1' max='10'/>") +
           key("s", "s", "'x'", "<choices><choice value='x'/><choice value='y'/></choices>") +
           "</schema>"
           "<schema id='derived' extends='base' gettext-domain='dd'><override name='k'>7</override>"
           "<override name='s' l10n='messages'>'y'</override></schema>"
           "<schema id='item'/><schema id='list' list-of='item'>"
           "<child name='c' schema='item'/></schema><schema id='plist' list-of='item' path='/l:/'/>"
           "<schema id='sub' extends='list'/>")}});
  ASSERT_EQ(r.status, 0) << describe(r);
  Db db(dir.file("yschemas.compiled"));
  ASSERT_TRUE(db.ok) << db.message;
  // An override keeps the overridden key's range and table; its own
  // translation comes from its own text.
  EXPECT_EQ(record(db, "derived", "k"), "(i(y(ii))) (7, (0x72, (1, 10)))");
  VariantPtr s(db.schema("derived").get_value("s"));
  // The key s of base has no translation, so its record needs two items. The l10n attribute on the
  // override puts a third between the default and the choices.
  EXPECT_EQ(type_of(s.get()), "(s(y(ys))(yau))");
  // Inherited entries are not copied.
  std::vector<std::string> entries;
  ASSERT_TRUE(db.schema("derived").list("", &entries));
  EXPECT_EQ(entries, (std::vector<std::string>{"k", "s"}));
  VariantPtr extends(db.schema("derived").get_value(".extends"));
  EXPECT_EQ(print(extends.get()), "'base'");
  VariantPtr domain(db.schema("derived").get_value(".gettext-domain"));
  // derived has to name a domain itself: one given on the extended schema is not taken over, as
  // the case override_l10n_no_domain shows.
  EXPECT_EQ(print(domain.get()), "'dd'");
  // base translates nothing, so it names no domain.
  EXPECT_FALSE(db.schema("base").has(".gettext-domain"));
  VariantPtr list_of(db.schema("list").get_value(".list-of"));
  EXPECT_EQ(print(list_of.get()), "'item'");
  // An extended list passes its list-of on.
  VariantPtr sub_list_of(db.schema("sub").get_value(".list-of"));
  EXPECT_EQ(print(sub_list_of.get()), "'item'");
  // The path of a list has to end in :/, which this one does; the refused forms are list_path and
  // inherited_list_path in kFailCases.
  VariantPtr list_path(db.schema("plist").get_value(".path"));
  EXPECT_EQ(print(list_path.get()), "'/l:/'");
}

TEST(SchemaRecords, EdgeCasesThatCompile) {
  // Exactly the longest key name allowed; k1025 above is the first length that fails.
  const std::string k1024(1024, 'a');
  // schema is the body of a schema with the id a, key the entry to read back, and want its text as
  // record() gives it. In the case with choices the three words are 0, 0x61FF and 0xFF000000,
  // which as little-endian bytes are the same table for the choice a as in
  // PlainKeysRangesAndChildren.
  struct Case {
    const char* name;
    std::string schema;
    std::string key;
    std::string want;
    std::vector<std::string> args = {};
  } cases[] = {
      {"second_default_replaces",
       "<key name='k' type='i'><default>1</default><default>2</default></key>", "k", "(i) (2,)"},
      {"name_of_1024_letters", key(k1024, "b", "true"), k1024, "(b) (true,)"},
      {"name_with_digits_and_hyphens", key("a-b-9", "b", "false"), "a-b-9", "(b) (false,)"},
      {"any_name", key("Odd_Name", "b", "true"), "Odd_Name", "(b) (true,)", {"--allow-any-name"}},
      {"summary_and_description_ignored",
       key("k", "u", "3", "<summary>S <![CDATA[<x>]]></summary><description>D</description>"), "k",
       "(u) (3,)"},
      {"whitespace_and_comments", "\n  <!-- note -->\n  " + key("k", "b", " true ") + "\n", "k",
       "(b) (true,)"},
      {"cdata_default", "<key name='k' type='s'><default><![CDATA['<x>']]></default></key>", "k",
       "(s) ('<x>',)"},
      {"choices_on_maybe_string", key("k", "ms", "'a'", "<choices><choice value='a'/></choices>"),
       "k", "(ms(yau)) ('a', (0x63, [0, 25087, 4278190080]))"},
      {"range_at_bounds", key("k", "y", "255", "<range min='0' max='255'/>"), "k",
       "(y(y(yy))) (0xff, (0x72, (0x00, 0xff)))"},
  };
  for (const auto& c : cases) {
    // A directory for each case, so that no file or database of an earlier one can be taken for
    // this one's.
    TempDir dir;
    RunResult r =
        compile(dir, {{"a.yschema.xml", sl("<schema id='a'>" + c.schema + "</schema>")}}, c.args);
    ASSERT_EQ(r.status, 0) << c.name << describe(r);
    // Compiling is not enough: none of these forms may cause a warning either.
    EXPECT_EQ(r.err, "") << c.name;
    Db db(dir.file("yschemas.compiled"));
    ASSERT_TRUE(db.ok) << c.name << db.message;
    EXPECT_EQ(record(db, "a", c.key), c.want) << c.name;
  }
}

TEST(SchemaRecords, DeprecatedPathWarnsAndCompiles) {
  TempDir dir;
  RunResult r = compile(dir, {{"a.yschema.xml", sl("<schema id='a' path='/apps/a/'/>")}});
  ASSERT_EQ(r.status, 0) << describe(r);
  // A deprecated path costs one warning and nothing else; the status stays 0 and the schema is in
  // the database.
  EXPECT_EQ(r.err,
            "warning: Schema 'a' has path '/apps/a/'.  Paths starting with '/apps/', '/desktop/' "
            "or '/system/' are deprecated.\n");
  EXPECT_TRUE(Db(dir.file("yschemas.compiled")).root.has("a"));
}

TEST(SchemaRecords, EnumAndFlagsMayShareAnId) {
  TempDir dir;
  // Both types have the id x and a member of value 1; the attribute used on the key decides which
  // is meant. Each nick exists in one of them, so a mix-up would refuse a default.
  RunResult r = compile(
      dir,
      {{"a.yschema.xml", sl("<enum id='x'><value nick='aa' value='1'/></enum>"
                            "<flags id='x'><value nick='bb' value='1'/></flags>"
                            "<schema id='a'><key name='e' enum='x'><default>'aa'</default></key>"
                            "<key name='f' flags='x'><default>['bb']</default></key></schema>")}});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.err, "");
  Db db(dir.file("yschemas.compiled"));
  // The length cuts the record right after the default and leaves out the table: "(s(yau)) ('aa'"
  // has 14 characters, the form for flags in the next line has 17.
  EXPECT_EQ(record(db, "a", "e").substr(0, 14), "(s(yau)) ('aa'");
  EXPECT_EQ(record(db, "a", "f").substr(0, 17), "(as(yau)) (['bb']");
}

// ---------------------------------------------------------------------------
// The program: files, order, options and exit statuses.

TEST(SchemaProgram, EnumFilesComeFirstAndOtherNamesAreIgnored) {
  TempDir dir;
  // z.enums.xml sorts behind 0.yschema.xml but must be read first, or color would be undefined.
  // The .bak and .txt files hold broken markup, so reading them would show up on stderr.
  // x.enums.xml shows that an enums file may define schemas too.
  RunResult r = compile(
      dir,
      {{"z.enums.xml", kRedGreenEnum},
       {"0.yschema.xml",
        sl("<schema id='a'><key name='k' enum='color'><default>'red'</default></key></schema>")},
       {"b.yschema.xml.bak", "not even xml"},
       {"notes.txt", "<broken"},
       {"x.enums.xml", sl("<schema id='from-enums-file'/>")}});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.err, "");
  Db db(dir.file("yschemas.compiled"));
  EXPECT_EQ(db.schemas(), (std::vector<std::string>{"a", "from-enums-file"}));
}

TEST(SchemaProgram, SchemasAreDefinedInFileOrder) {
  TempDir dir;
  // a.yschema.xml comes first by name and extends a schema of the second file, so it fails. The
  // files are not gone through again: b stays out although base is defined a moment later.
  RunResult r = compile(dir, {{"a.yschema.xml", sl("<schema id='b' extends='base'/>")},
                              {"b.yschema.xml", sl("<schema id='base'/>")}});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_TRUE(reports(r.err, dir.file("a.yschema.xml"),
                      "<schema id='b'> extends not yet existing schema 'base'", kIgnored));
  EXPECT_EQ(Db(dir.file("yschemas.compiled")).schemas(), std::vector<std::string>{"base"});
}

TEST(SchemaProgram, AFailedFileCostsItsDependentsToo) {
  TempDir dir;
  // a.enums.xml defines good correctly and then fails on bad, so b.yschema.xml loses the type it
  // needs. c.yschema.xml depends on neither and is compiled.
  RunResult r = compile(
      dir,
      {{"a.enums.xml", sl("<enum id='good'><value nick='aa' value='1'/></enum>"
                          "<enum id='bad'><value nick='x' value='1'/></enum>")},
       {"b.yschema.xml",
        sl("<schema id='uses'><key name='k' enum='good'><default>'aa'</default></key></schema>")},
       {"c.yschema.xml", sl("<schema id='ok'/>")}});
  ASSERT_EQ(r.status, 0) << describe(r);
  const std::string first = dir.file("a.enums.xml") + ": Error on line ";
  // A fatal check: without the first report the split below would have no meaning.
  ASSERT_EQ(r.err.find(first), 0u) << r.err;
  // The position just behind the first report's ending. It splits stderr in two, as reports()
  // accepts one report at a time.
  const size_t second = r.err.find(kIgnored) + strlen(kIgnored);
  EXPECT_TRUE(reports(r.err.substr(0, second), dir.file("a.enums.xml"),
                      "nick must be a minimum of 2 characters", kIgnored));
  // The enum "good" went with its file.
  EXPECT_TRUE(reports(r.err.substr(second), dir.file("b.yschema.xml"),
                      "<enum id='good'> not (yet) defined.", kIgnored));
  EXPECT_EQ(Db(dir.file("yschemas.compiled")).schemas(), std::vector<std::string>{"ok"});
}

TEST(SchemaProgram, AFailedFileLeavesTheNextFileAClearState) {
  // The first file fails inside an open key of an open schema; the second
  // must not see either.
  TempDir dir;
  // The end tag of the list comes while schema and key are still open, which is a markup error.
  // The second file uses the same ids again, so a schema or key kept from the first would be
  // reported as already specified.
  RunResult r = compile(
      dir, {{"a.yschema.xml", sl("<schema id='a'><key name='k' type='s'><default>1</default>")},
            {"b.yschema.xml", sl("<schema id='a'>" + key("k", "s", "'x'") + "</schema>")}});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_TRUE(reports(r.err, dir.file("a.yschema.xml"), "", kIgnored));
  EXPECT_EQ(record(Db(dir.file("yschemas.compiled")), "a", "k"), "(s) ('x',)");
}

TEST(SchemaProgram, UnreadableFileIsSkipped) {
  TempDir dir;
  // A directory whose name looks like a schema file: the program finds it by name but cannot read
  // it.
  mkdir(dir.file("dir.yschema.xml").c_str(), 0755);
  // --strict concerns files with errors in them. One that cannot be read is skipped, and the run
  // still succeeds with the other file.
  RunResult r = compile(dir, {{"b.yschema.xml", sl("<schema id='b'/>")}}, {"--strict"});
  ASSERT_EQ(r.status, 0) << describe(r);
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.back(), '\n');
  // That ending belongs to files that were read and then refused, so it must be absent here.
  EXPECT_EQ(r.err.find("This entire file"), std::string::npos);
  EXPECT_EQ(Db(dir.file("yschemas.compiled")).schemas(), std::vector<std::string>{"b"});
}

// Files that are not plain readable files get the platform reader's
// handling and messages: skipped, even with --strict, or parsed when the
// reader gives bytes (an empty file, which then fails as markup).
TEST(SchemaProgram, FilesThatAreNotPlainGetThePlatformReadersHandling) {
  struct Case {
    // Names the case in failure messages; the text unreadable is also compared below to leave that
    // case out for root.
    const char* what;
    // Makes the special file at path. The lambdas return nothing, as the ASSERT macros require; a
    // failure inside one leaves the lambda and not the test.
    std::function<void(const std::string& path)> make;
    std::string message;  // the start of what is printed for the file
    bool dropped;         // read, then ignored as a broken file
  };
  const std::vector<Case> cases = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
       "Failed to read from file “%s”: not a regular file\n", false},
      {"directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); },
       "Failed to read from file “%s”: Is a directory\n", false},
      {"unreadable",
       [](const std::string& p) {
         ASSERT_TRUE(y_file_set_contents(p.c_str(), "<schemalist/>", -1, nullptr));
         ASSERT_EQ(chmod(p.c_str(), 0), 0);
       },
       "Failed to open file “%s”: Permission denied\n", false},
      {"empty",
       [](const std::string& p) { ASSERT_TRUE(y_file_set_contents(p.c_str(), "", 0, nullptr)); },
       "%s: Error on line 1 char 1: Document was empty or contained only whitespace.  ", true},
  };
  for (const Case& c : cases) {
    if (std::string(c.what) == "unreadable" && geteuid() == 0) continue;  // root reads anything
    TempDir dir;
    const std::string path = dir.file("a.yschema.xml");
    // Done before compile() adds the good b.yschema.xml, so both are in place when the program
    // starts.
    c.make(path);
    RunResult r = compile(dir, {{"b.yschema.xml", sl("<schema id='b'/>")}});
    ASSERT_EQ(r.status, 0) << c.what << ": " << describe(r);
    // The message is a printf format and takes the path here, since the directory is new for each
    // case. The smart pointer frees the formatted string.
    y::CharPtr expected(y_strdup_printf(c.message.c_str(), path.c_str()));
    // Compared as a prefix, because a file that is read and then dropped has the usual ending
    // after its message.
    EXPECT_EQ(r.err.compare(0, strlen(expected.get()), expected.get()), 0)
        << c.what << ": " << r.err;
    // Both directions count: the empty file must have the ending, and the ones that could not be
    // read must not.
    EXPECT_EQ(r.err.find("This entire file") != std::string::npos, c.dropped)
        << c.what << ": " << r.err;
    // The good file beside it is compiled in each case, so a special file costs no more than
    // itself.
    EXPECT_EQ(Db(dir.file("yschemas.compiled")).schemas(), std::vector<std::string>{"b"}) << c.what;
  }
}

// Files are named by the platform's join of the directory argument, as
// given, with the entry's name: separators at the joint collapse to one.
TEST(SchemaProgram, FileNamesJoinTheDirectoryAsGiven) {
  TempDir dir;
  dir.write("a.yschema.xml", "<schemalist><bad/></schemalist>");
  // The three forms of the argument must give the same file name in the message, with a single
  // slash. --dry-run keeps the runs from adding a database to the directory.
  for (const char* suffix : {"", "/", "//"}) {
    RunResult r = run_compiler({"--dry-run", dir.path() + suffix});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err.find(dir.path() + "/a.yschema.xml: Error on line 1"), 0u) << r.err;
  }
}

TEST(SchemaProgram, DirectoryArgumentCount) {
  TempDir dir;
  // No directory and two directories; the same one given twice still counts as two.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {dir.path(), dir.path()}}) {
    RunResult r = run_compiler(args);
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.err, "You should give exactly one directory name\n");
  }
}

TEST(SchemaProgram, BadOptionAndMissingDirectory) {
  TempDir dir;
  RunResult r = run_compiler({"--no-such-option", dir.path()});
  EXPECT_EQ(r.status, 1) << describe(r);
  // The wording of an option error is left open; it must name the option and end in a newline.
  EXPECT_NE(r.err.find("--no-such-option"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.back(), '\n');

  // A missing input directory is an error, unlike one without schema files, which NoSchemaFiles
  // covers. The program must not create it for its output either.
  r = run_compiler({dir.file("missing")});
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_FALSE(r.err.empty());
  EXPECT_FALSE(file_exists(dir.file("missing/yschemas.compiled")));
}

TEST(SchemaProgram, NoSchemaFiles) {
  TempDir dir;
  // An override file alone does not count as a schema file, so there is nothing to compile. That
  // is no error: the note goes to stdout and the status is 0.
  RunResult r = compile(dir, {{"a.yschema.override", "[a]\nk=1\n"}});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.out, "No schema files found: doing nothing.\n");

  // A database without any schema files left is out of date whatever it holds, so it is removed.
  // The content here is no database at all, which does not matter for that.
  dir.write("yschemas.compiled", "old");
  r = compile(dir, {});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.out, "No schema files found: removed existing output file.\n");
  EXPECT_FALSE(file_exists(dir.file("yschemas.compiled")));
}

TEST(SchemaProgram, HelpShowsTheSummaryAndTheOptions) {
  RunResult r = run_compiler({"--help"});
  EXPECT_EQ(r.status, 0) << describe(r);
  // The pieces are looked for one by one, so the layout of the help text may change without
  // breaking the test.
  for (const char* text :
       {"DIRECTORY", "Compile all YSettings schema files into a schema cache.",
        "--targetdir=DIRECTORY", "where to store the yschemas.compiled file", "--strict",
        "Abort on any errors in schemas", "--dry-run", "Do not write the yschema.compiled file",
        "--allow-any-name", "Do not enforce key name restrictions"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  // --schema-file works, as the tests below show, but stays out of the help.
  EXPECT_EQ(r.out.find("schema-file"), std::string::npos) << r.out;
}

TEST(SchemaProgram, DryRunChecksEverythingAndWritesNothing) {
  TempDir dir;
  // Two problems of different kinds: an override that gives text for an integer key, and a child
  // whose schema does not exist. Without --strict the first is reported but leaves the status at
  // 0.
  RunResult r = compile(dir,
                        {{"a.yschema.xml", sl("<schema id='a'>" + key("k", "i", "1") +
                                              "<child name='c' schema='missing'/></schema>")},
                         {"a.yschema.override", "[a]\nk='text'\n"}},
                        {"--dry-run"});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_FALSE(file_exists(dir.file("yschemas.compiled")));
  // Overrides are still checked; undefined references are only found while
  // writing.
  EXPECT_NE(r.err.find("error parsing key 'k' in schema 'a'"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("undefined reference"), std::string::npos) << r.err;
}

TEST(SchemaProgram, TargetDirectory) {
  TempDir dir, target;
  // The sources come from one directory and the database goes to the other; the input directory
  // must stay without one.
  RunResult r =
      compile(dir, {{"a.yschema.xml", sl("<schema id='a'/>")}}, {"--targetdir", target.path()});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_FALSE(file_exists(dir.file("yschemas.compiled")));
  EXPECT_EQ(Db(target.file("yschemas.compiled")).schemas(), std::vector<std::string>{"a"});
}

TEST(SchemaProgram, SchemaFilesAreTakenInCommandLineOrder) {
  TempDir dir;
  // Sorted by name the two files would come in the wrong order, so success shows that the command
  // line decides. write() returns the path of the file it made. The override file and
  // other.yschema.xml lie in the directory but are not named as options, so they must have no
  // effect.
  const std::string base =
      dir.write("z-base.xml", sl("<schema id='base'>" + key("k", "i", "1") + "</schema>"));
  const std::string derived =
      dir.write("a-derived.xml", sl("<schema id='derived' extends='base'/>"));
  dir.write("o.yschema.override", "[base]\nk=2\n");
  dir.write("other.yschema.xml", sl("<schema id='other'/>"));
  // With --schema-file the directory argument gives the place for the database and is not searched
  // for schema files.
  RunResult r = run_compiler({"--schema-file", base, "--schema-file", derived, dir.path()});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.err, "");
  Db db(dir.file("yschemas.compiled"));
  EXPECT_EQ(db.schemas(), (std::vector<std::string>{"base", "derived"}));
  // Override files are not looked for.
  EXPECT_EQ(record(db, "base", "k"), "(i) (1,)");

  // The same files the other way round: derived is now read before base and is dropped, although
  // both are named.
  r = run_compiler({"--schema-file", derived, "--schema-file", base, dir.path()});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_TRUE(reports(r.err, derived,
                      "<schema id='derived'> extends not yet existing schema 'base'", kIgnored));
}

TEST(SchemaProgram, SchemaFileWithoutAnyTargetIsAnError) {
  TempDir dir;
  // Files named one by one give no directory to put the database in, so a run that has to write
  // needs a target from elsewhere.
  const std::string file = dir.write("a.xml", sl("<schema id='a'/>"));
  RunResult r = run_compiler({"--schema-file", file});
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(r.err, "No place to write yschemas.compiled: give a directory name or --targetdir\n");

  // Checking alone needs no target.
  r = run_compiler({"--dry-run", "--schema-file", file});
  EXPECT_EQ(r.status, 0) << describe(r);

  // --targetdir takes the place of the directory argument, so none is needed in addition.
  r = run_compiler({"--targetdir", dir.path(), "--schema-file", file});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(Db(dir.file("yschemas.compiled")).schemas(), std::vector<std::string>{"a"});
}

TEST(SchemaProgram, FailedRunsLeaveTheOldDatabaseAlone) {
  TempDir dir;
  RunResult r = compile(dir, {{"a.yschema.xml", sl("<schema id='a'/>")}});
  ASSERT_EQ(r.status, 0) << describe(r);
  // Content and inode of the first database are kept for comparison: the content must survive the
  // failed runs, and the inode must change with the successful one.
  const std::string old = read_file(dir.file("yschemas.compiled"));
  struct stat before;
  ASSERT_EQ(stat(dir.file("yschemas.compiled").c_str(), &before), 0);

  // A strict failure in parsing, and one in the overrides.
  dir.write("b.yschema.xml", sl("<schema id='b'><bad/></schema>"));
  // An empty list compiles what is already in the directory: a.yschema.xml and the broken file
  // just added.
  r = compile(dir, {}, {"--strict"});
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(read_file(dir.file("yschemas.compiled")), old);
  // Removed so that the next failure comes from the override file and not from parsing.
  std::remove(dir.file("b.yschema.xml").c_str());
  // The schema a has no keys, so this override names one that does not exist. Parsing succeeds
  // this time, and --strict ends the run at the later step where overrides are applied.
  dir.write("x.yschema.override", "[a]\nnope=1\n");
  r = compile(dir, {}, {"--strict"});
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(read_file(dir.file("yschemas.compiled")), old);
  std::remove(dir.file("x.yschema.override").c_str());

  // A successful run replaces the file whole, through a new file renamed
  // into place, and leaves nothing else behind.
  dir.write("c.yschema.xml", sl("<schema id='c'/>"));
  r = compile(dir, {});
  EXPECT_EQ(r.status, 0) << describe(r);
  struct stat after;
  ASSERT_EQ(stat(dir.file("yschemas.compiled").c_str(), &after), 0);
  // The new file is made while the old one still exists, so it cannot have been given the same
  // number.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(Db(dir.file("yschemas.compiled")).schemas(), (std::vector<std::string>{"a", "c"}));
  // -A also shows names with a leading dot, so a temporary file under such a name would be seen as
  // well.
  RunResult ls = yexa_test::run_program("ls", {.args = {"-A", dir.path()}});
  EXPECT_EQ(ls.out, "a.yschema.xml\nc.yschema.xml\nyschemas.compiled\n");
}

TEST(SchemaProgram, WriteFailureIsReported) {
  TempDir dir;
  // The target's place is taken by a directory that is not empty.
  dir.write("yschemas.compiled/keep", "x");
  // A rename cannot replace a directory that has entries, so the write fails although the schemas
  // themselves are in order.
  RunResult r = compile(dir, {{"a.yschema.xml", sl("<schema id='a'/>")}});
  EXPECT_EQ(r.status, 1) << describe(r);
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.back(), '\n');
  // The failed write must not clear its way by deleting what is there.
  EXPECT_EQ(read_file(dir.file("yschemas.compiled/keep")), "x");
}

// ---------------------------------------------------------------------------
// Override files

const std::string kOverrideSchemas =
    sl("<enum id='color'><value nick='red' value='0'/><value nick='green' value='1'/></enum>"
       "<flags id='perm'><value nick='rd' value='1'/><value nick='wr' value='2'/></flags>"
       "<schema id='a' gettext-domain='d'>" +
       key("enabled", "b", "true") + key("n", "i", "5", "<range min='1' max='10'/>") +
       "<key name='color' enum='color'><default>'red'</default>"
       "<aliases><alias value='crimson' target='red'/></aliases></key>"
       "<key name='perm' flags='perm'><default>['rd']</default></key>"
       "<key name='title' type='s'><default l10n='messages'>'Hello'</default></key>"
       "<child name='c' schema='a'/></schema>"
       "<schema id='b' extends='a'><override name='n'>6</override></schema>");

TEST(SchemaOverrides, ReplaceDefaultsInFileOrder) {
  TempDir dir;
  // The two files are applied in the order of their names, so n of a becomes 2 and then 9. Schema
  // b has an n of its own, set in its own group and not touched by the groups for a. The group for
  // a schema that is not installed is passed over in silence, even with --strict.
  RunResult r = compile(dir,
                        {{"a.yschema.xml", kOverrideSchemas},
                         {"10-a.yschema.override",
                          "[a]\nenabled=false\nn=2\ncolor='green'\nperm=[]\ntitle='Bye'\n"
                          "[not.installed]\nwhatever=1\n[b]\nn=3\n"},
                         {"20-b.yschema.override", "[a]\nn=9\n"}},
                        {"--strict"});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.err, "");
  Db db(dir.file("yschemas.compiled"));
  EXPECT_EQ(record(db, "a", "enabled"), "(b) (false,)");
  EXPECT_EQ(record(db, "a", "n"), "(i(y(ii))) (9, (0x72, (1, 10)))");
  // The range of 1 to 10 was given in a; b got it with its override element and keeps it when the
  // override file changes the value.
  EXPECT_EQ(record(db, "b", "n"), "(i(y(ii))) (3, (0x72, (1, 10)))");
  VariantPtr color(db.schema("a").get_value("color"));
  // Child 0 is the default; the enum's table behind it is checked in TranslatedEnumKeyWithContext.
  VariantPtr color_default(y_variant_get_child_value(color.get(), 0));
  EXPECT_EQ(print(color_default.get()), "'green'");
  VariantPtr perm(db.schema("a").get_value("perm"));
  VariantPtr perm_default(y_variant_get_child_value(perm.get(), 0));
  EXPECT_EQ(print(perm_default.get()), "[]");
  // The translation item keeps the schema's own text.
  EXPECT_EQ(record(db, "a", "title"), "(s(y(ys))) ('Bye', (0x6c, (0x6d, \"'Hello'\")))");
}

TEST(SchemaOverrides, ProblemsAndTheirEndings) {
  // Each case runs with and without --strict. Two of them show limits that are easy to miss: a
  // group for b may not name a key that b merely inherits, and an alias such as crimson is not
  // accepted as a value, although its target red is.
  struct Case {
    const char* name;
    std::string line;  // in group [a] unless it starts with '['
    // %F stands for the path of the override file, which is known once the directory is made. The
    // endings attach directly to the message and so bring their own semicolon or leading space.
    std::string message;
    std::string ignore_ending;
    std::string strict_ending;
  } cases[] = {
      {"missing_key", "nope=1",
       "No such key 'nope' in schema 'a' as specified in override file '%F'",
       "; ignoring override for this key.\n", " and --strict was specified; exiting.\n"},
      {"child_entry", "c/='x'", "No such key 'c/' in schema 'a' as specified in override file '%F'",
       "; ignoring override for this key.\n", " and --strict was specified; exiting.\n"},
      {"inherited_key_of_derived_schema", "[b]\nenabled=false",
       "No such key 'enabled' in schema 'b' as specified in override file '%F'",
       "; ignoring override for this key.\n", " and --strict was specified; exiting.\n"},
      {"outside_range", "n=11",
       "override for key 'n' in schema 'a' in override file '%F' is outside the range given in "
       "the schema",
       "; ignoring override for this key.\n", " and --strict was specified; exiting.\n"},
      {"alias_is_not_a_choice", "color='crimson'",
       "override for key 'color' in schema 'a' in override file '%F' is not in the list of valid "
       "choices",
       "; ignoring override for this key.\n", " and --strict was specified; exiting.\n"},
      {"unknown_flag", "perm=['rd', 'xx']",
       "override for key 'perm' in schema 'a' in override file '%F' is not in the list of valid "
       "choices",
       "; ignoring override for this key.\n", " and --strict was specified; exiting.\n"},
  };
  for (const auto& c : cases) {
    for (bool strict : {false, true}) {
      TempDir dir;
      const std::string file = dir.file("o.yschema.override");
      // The line n=11 becomes a group line [a] followed by the setting; a case that starts with a
      // bracket brings its own group.
      const std::string text = c.line[0] == '[' ? c.line + "\n" : "[a]\n" + c.line + "\n";
      RunResult r =
          compile(dir, {{"a.yschema.xml", kOverrideSchemas}, {"o.yschema.override", text}},
                  strict ? std::vector<std::string>{"--strict"} : std::vector<std::string>{});
      std::string want = c.message;
      // Each message has the placeholder once, so a single replacement is enough.
      want.replace(want.find("%F"), 2, file);
      want += strict ? c.strict_ending : c.ignore_ending;
      // The whole of stderr is compared, so one bad override must give one message and nothing
      // else.
      EXPECT_EQ(r.err, want) << c.name;
      EXPECT_EQ(r.status, strict ? 1 : 0) << c.name << describe(r);
      // A strict run stops before the database is written; the other writes it without the
      // override.
      EXPECT_EQ(file_exists(dir.file("yschemas.compiled")), !strict) << c.name;
      if (!strict) {
        // The schema's own default stands.
        EXPECT_EQ(record(Db(dir.file("yschemas.compiled")), "a", "enabled"), "(b) (true,)");
      }
    }
  }
}

TEST(SchemaOverrides, UnparsableValueMessageRunsOnWithoutASpace) {
  for (bool strict : {false, true}) {
    TempDir dir;
    // n gets text where an integer is needed. Without --strict this error must not cost the valid
    // setting in the next line of the same group.
    RunResult r =
        compile(dir,
                {{"a.yschema.xml", kOverrideSchemas},
                 {"o.yschema.override", "[a]\nn='text'\nenabled=false\n"}},
                strict ? std::vector<std::string>{"--strict"} : std::vector<std::string>{});
    // Between head and ending stands the parser's own error text, whose wording is not compared.
    const std::string head = "error parsing key 'n' in schema 'a' as specified in override file '" +
                             dir.file("o.yschema.override") + "': ";
    EXPECT_EQ(r.err.find(head), 0u) << r.err;
    // The full stop is followed at once by the next word, unlike in the reports for schema files,
    // which have two spaces there.
    const std::string ending =
        strict ? ".--strict was specified; exiting.\n" : ".Ignoring override for this key.\n";
    // Fatal, because on a text shorter than the ending the subtraction below would wrap and
    // substr() would throw. It also demands that some error text stands between head and ending.
    ASSERT_GT(r.err.size(), head.size() + ending.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - ending.size()), ending);
    EXPECT_EQ(r.status, strict ? 1 : 0) << describe(r);
    if (!strict) {
      // The next key of the file still applies.
      EXPECT_EQ(record(Db(dir.file("yschemas.compiled")), "a", "enabled"), "(b) (false,)");
    }
  }
}

TEST(SchemaOverrides, UnloadableFile) {
  for (bool strict : {false, true}) {
    TempDir dir;
    // The first override file has no group line and cannot be loaded. The second is in order and
    // shows that the files after a broken one are still applied when --strict is not given.
    RunResult r =
        compile(dir,
                {{"a.yschema.xml", kOverrideSchemas},
                 {"o.yschema.override", "this is not a key file\n"},
                 {"p.yschema.override", "[a]\nenabled=false\n"}},
                strict ? std::vector<std::string>{"--strict"} : std::vector<std::string>{});
    const std::string head = dir.file("o.yschema.override") + ": ";
    EXPECT_EQ(r.err.find(head), 0u) << r.err;
    // Here the full stop has two spaces after it, as in the reports for schema files, and it is
    // the file and not a single key that is ignored.
    const std::string ending =
        strict ? ".  --strict was specified; exiting.\n" : ".  Ignoring this file.\n";
    // Makes sure that the loader's message is there and that the subtraction below cannot wrap.
    ASSERT_GT(r.err.size(), head.size() + ending.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - ending.size()), ending);
    EXPECT_EQ(r.status, strict ? 1 : 0) << describe(r);
    if (!strict) {
      EXPECT_EQ(record(Db(dir.file("yschemas.compiled")), "a", "enabled"), "(b) (false,)");
    }
  }
}

// ---------------------------------------------------------------------------
// Hostile input: never a crash, the file reported and dropped.

TEST(SchemaBadInput, DeepNestingAndHugeContent) {
  TempDir dir;
  std::string deep = "<schemalist>";
  // Makes 20000 open elements that are never closed. A schema is not allowed inside a schema
  // either, so the check below passes an empty message and leaves open which error is reported.
  for (int i = 0; i < 20000; i++) deep += "<schema id='a'>";
  // 8 << 20 is 8388608 bytes, or 8 MiB. As a string value this is valid input and must be stored
  // in full.
  std::string huge_text(8 << 20, 'x');
  // c and d go beyond 65534 bytes, once with a schema id and once with a key name. With
  // --allow-any-name the key name is not held to the usual 1024 letters, so it meets this outer
  // limit instead.
  RunResult r =
      compile(dir,
              {{"a.yschema.xml", deep},
               {"b.yschema.xml",
                sl("<schema id='b'>" + key("k", "s", "'" + huge_text + "'") + "</schema>")},
               {"c.yschema.xml", sl("<schema id='" + std::string(70000, 'c') + "'/>")},
               {"d.yschema.xml",
                sl("<schema id='d'>" + key(std::string(70000, 'k'), "s", "''") + "</schema>")}},
              {"--allow-any-name"});
  // Cut short, since the description of a failed run may repeat the oversized input.
  ASSERT_EQ(r.status, 0) << describe(r).substr(0, 2000);
  // Takes out the first report, since the ones for c and d follow it in the same output.
  EXPECT_TRUE(reports(r.err.substr(0, r.err.find(kIgnored) + strlen(kIgnored)),
                      dir.file("a.yschema.xml"), "", kIgnored));
  EXPECT_NE(r.err.find(dir.file("c.yschema.xml") + ": Error on line 1 char "), std::string::npos);
  EXPECT_NE(r.err.find("schema id is too long: at most 65534 bytes are allowed.  " +
                       std::string(kIgnored)),
            std::string::npos);
  EXPECT_NE(r.err.find("invalid name: maximum length is 65534 bytes.  " + std::string(kIgnored)),
            std::string::npos);
  Db db(dir.file("yschemas.compiled"));
  ASSERT_TRUE(db.ok) << db.message;
  // b is compiled among three broken files, so neither their errors nor its own size may cost it
  // its place.
  EXPECT_EQ(db.schemas(), std::vector<std::string>{"b"});
  VariantPtr v(db.schema("b").get_value("k"));
  VariantPtr dflt(y_variant_get_child_value(v.get(), 0));
  // The lengths are compared and not the texts, which would fill the log with megabytes on a
  // failure.
  EXPECT_EQ(std::strlen(y_variant_get_string(dflt.get(), nullptr)), huge_text.size());
}

TEST(SchemaBadInput, NamespacedMarkupIsIgnored) {
  TempDir dir;
  // Elements in the foreign namespace are skipped with their content: junk and the text beside it
  // would be errors in this place otherwise. The attribute with the prefix is passed over in the
  // same way, and neither causes a warning.
  RunResult r = compile(dir, {{"a.yschema.xml",
                               "<schemalist xmlns:x='urn:x'><x:thing><junk/>text</x:thing>"
                               "<schema id='a' x:note='n'>" +
                                   key("k", "s", "'v'") + "</schema></schemalist>"}});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(record(Db(dir.file("yschemas.compiled")), "a", "k"), "(s) ('v',)");
}

}  // namespace
