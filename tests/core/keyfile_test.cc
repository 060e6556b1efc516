// Key files: loading, value forms, locale variants, comments, writing back
// and errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <yexa/ycxx.hpp>

#include "../support/temp_dir.h"

namespace {

using y::KeyFilePtr;

// Parses key-file text, reads it through the typed getters, changes it and writes it out again,
// comparing exact values, output and error messages. load() builds a key file from a string and is
// meant for input that should parse: a failure is recorded, but the object is still returned.
// Tests of refused input call the library directly and inspect the y::Error. Round-trip tests feed
// the written text to a second key file, so nothing can be answered from the first one's memory.
KeyFilePtr load(const std::string& text, int flags = Y_KEY_FILE_NONE) {
  KeyFilePtr kf(y_key_file_new());
  y::Error err;
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and can't be used in
  // a function that returns one. The size is passed, so the text may contain NUL bytes.
  EXPECT_TRUE(y_key_file_load_from_data(kf.get(), text.data(), text.size(), (YKeyFileFlags)flags,
                                        err.out()))
      << err.message();
  return kf;
}

// Shared by several tests, which rely on the order of keys and on the odd spellings: blanks and a
// carriage return around Exec, each escape in Escaped, escaped leading blanks in Lead, and in List
// an escaped separator, an empty item and a closing separator.
const char kDesktop[] =
    "# top comment\n"
    "\n"
    "[Desktop Entry]\n"
    "Name=Files\n"
    "Name[de]=Dateien\n"
    "Name[de_AT]=Dateien (AT)\n"
    "Name[sr@latin]=Datoteke\n"
    "  Exec =  nautilus %U  \r\n"
    "DBusActivatable=true\n"
    "Hidden=false\n"
    "# about the count\n"
    "Count=-42\n"
    "Big=9000000000\n"
    "Ratio=1.5\n"
    "Escaped=a\\sb\\nc\\td\\re\\\\f\n"
    "Lead=\\s\\s two\n"
    "List=a;b\\;c;;d;\n"
    "Empty=\n"
    "\n"
    "[Desktop Action new-window]\n"
    "Name=New Window\n"
    "Exec=nautilus --new-window\n";

}  // namespace

TEST(KeyFile, GroupsAndKeysKeepFileOrder) {
  KeyFilePtr kf = load(kDesktop);
  EXPECT_EQ(y::take_strv(y_key_file_get_groups(kf.get(), nullptr)),
            (std::vector<std::string>{"Desktop Entry", "Desktop Action new-window"}));
  ysize n = 0;
  EXPECT_EQ(y::take_strv(y_key_file_get_keys(kf.get(), "Desktop Action new-window", &n, nullptr)),
            (std::vector<std::string>{"Name", "Exec"}));
  EXPECT_EQ(n, 2u);
  std::vector<std::string> keys =
      y::take_strv(y_key_file_get_keys(kf.get(), "Desktop Entry", nullptr, nullptr));
  EXPECT_EQ(keys.front(), "Name");
  // A locale variant is a key of its own, listed with its brackets. Name, Name[de] and Name[de_AT]
  // come before it, hence index 3.
  EXPECT_EQ(keys[3], "Name[sr@latin]");
  EXPECT_EQ(keys.back(), "Empty");
  EXPECT_EQ(y::take_string(y_key_file_get_start_group(kf.get())), "Desktop Entry");
  EXPECT_TRUE(y_key_file_has_group(kf.get(), "Desktop Entry"));
  // A group must match by its full name; the beginning of one isn't enough. Keys are
  // case-sensitive, as the "exec" check below shows.
  EXPECT_FALSE(y_key_file_has_group(kf.get(), "Desktop"));
  EXPECT_TRUE(y_key_file_has_key(kf.get(), "Desktop Entry", "Exec", nullptr));
  EXPECT_FALSE(y_key_file_has_key(kf.get(), "Desktop Entry", "exec", nullptr));
}

TEST(KeyFile, ValueForms) {
  KeyFilePtr kf = load(kDesktop);
  const char* g = "Desktop Entry";
  y::Error err;
  // Raw text: white space around "=" and at the line end is not part of it.
  EXPECT_EQ(y::take_string(y_key_file_get_value(kf.get(), g, "Exec", err.out())), "nautilus %U");
  EXPECT_EQ(y::take_string(y_key_file_get_value(kf.get(), g, "Escaped", err.out())),
            "a\\sb\\nc\\td\\re\\\\f");
  EXPECT_EQ(y::take_string(y_key_file_get_string(kf.get(), g, "Escaped", err.out())),
            "a b\nc\td\re\\f");
  // Two blanks from the \s escapes and a literal one before "two" make three. Unescaped blanks at
  // the start would have been stripped.
  EXPECT_EQ(y::take_string(y_key_file_get_string(kf.get(), g, "Lead", err.out())), "   two");
  EXPECT_EQ(y::take_string(y_key_file_get_string(kf.get(), g, "Empty", err.out())), "");
  EXPECT_TRUE(y_key_file_get_boolean(kf.get(), g, "DBusActivatable", err.out()));
  EXPECT_FALSE(y_key_file_get_boolean(kf.get(), g, "Hidden", err.out()));
  EXPECT_EQ(y_key_file_get_integer(kf.get(), g, "Count", err.out()), -42);
  EXPECT_EQ(y_key_file_get_int64(kf.get(), g, "Big", err.out()), 9000000000LL);
  EXPECT_DOUBLE_EQ(y_key_file_get_double(kf.get(), g, "Ratio", err.out()), 1.5);
  // Starts at a wrong number, to show that the call sets it.
  ysize n = 99;
  // "a;b\;c;;d;" splits into a, b;c, an empty item and d. The escaped separator belongs to its
  // item, and the last one ends d without opening a fifth.
  EXPECT_EQ(y::take_strv(y_key_file_get_string_list(kf.get(), g, "List", &n, err.out())),
            (std::vector<std::string>{"a", "b;c", "", "d"}));
  EXPECT_EQ(n, 4u);
  // An empty value is a list without items, not a list of one empty item.
  EXPECT_EQ(y::take_strv(y_key_file_get_string_list(kf.get(), g, "Empty", &n, err.out())),
            std::vector<std::string>{});
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(y::take_strv(y_key_file_get_string_list(kf.get(), g, "Exec", &n, err.out())),
            std::vector<std::string>{"nautilus %U"});
  // The same error object went through the calls above, so one check at the end shows that none of
  // them set it.
  EXPECT_FALSE(err) << err.message();
}

TEST(KeyFile, LocaleVariantsPickTheBestMatch) {
  KeyFilePtr kf = load(kDesktop);
  // The encoding is ignored, then less specific names are tried: de_AT@euro finds de_AT, de_CH
  // falls back to de, and sr_RS@latin finds sr@latin. A modifier is not made up, so sr_RS skips
  // sr@latin and gets the plain key.
  struct Case {
    const char* locale;
    const char* want;
  } cases[] = {
      {"de_AT.UTF-8", "Dateien (AT)"},
      {"de_AT", "Dateien (AT)"},
      {"de_CH", "Dateien"},
      {"de", "Dateien"},
      {"de_AT@euro", "Dateien (AT)"},
      {"sr_RS@latin", "Datoteke"},
      {"sr_RS", "Files"},
      {"fr_FR", "Files"},
      {"C", "Files"},
      {"", "Files"},
  };
  for (const auto& c : cases) {
    y::Error err;
    EXPECT_EQ(y::take_string(y_key_file_get_locale_string(kf.get(), "Desktop Entry", "Name",
                                                          c.locale, err.out())),
              c.want)
        << c.locale;
  }
  y::Error err;
  // With neither a variant nor a plain key there is nothing to fall back to, and the lookup fails.
  EXPECT_EQ(y_key_file_get_locale_string(kf.get(), "Desktop Entry", "Comment", "de", err.out()),
            nullptr);
  EXPECT_TRUE(err.matches(Y_KEY_FILE_ERROR, Y_KEY_FILE_ERROR_KEY_NOT_FOUND));
}

TEST(KeyFile, LookupAndValueErrors) {
  // "big" is 2 to the power 31, one more than a 32-bit integer holds. "sp" is a lone blank that is
  // stripped, hence the empty quotes in its message. "end" stops at a backslash with nothing after
  // it to escape.
  KeyFilePtr kf = load("[G]\nb=maybe\nn=12abc\nbig=2147483648\nsp= \nesc=a\\qb\nend=a\\\nf=x1\n");
  struct Case {
    const char* group;
    const char* key;
    int which;  // 0 value, 1 string, 2 boolean, 3 integer, 4 double, 5 list
    int code;
    const char* message;
  } cases[] = {
      {"H", "b", 0, Y_KEY_FILE_ERROR_GROUP_NOT_FOUND, "Key file does not have group “H”"},
      {"G", "x", 1, Y_KEY_FILE_ERROR_KEY_NOT_FOUND, "Key file does not have key “x” in group “G”"},
      {"G", "b", 2, Y_KEY_FILE_ERROR_INVALID_VALUE,
       "Value “maybe” cannot be interpreted as a boolean."},
      {"G", "n", 3, Y_KEY_FILE_ERROR_INVALID_VALUE,
       "Value “12abc” cannot be interpreted as a number."},
      {"G", "big", 3, Y_KEY_FILE_ERROR_INVALID_VALUE, "Integer value “2147483648” out of range"},
      {"G", "sp", 3, Y_KEY_FILE_ERROR_INVALID_VALUE, "Value “” cannot be interpreted as a number."},
      {"G", "f", 4, Y_KEY_FILE_ERROR_INVALID_VALUE,
       "Value “x1” cannot be interpreted as a float number."},
      {"G", "esc", 1, Y_KEY_FILE_ERROR_INVALID_VALUE,
       "Key file contains escape sequence “\\q” which is not valid"},
      {"G", "end", 5, Y_KEY_FILE_ERROR_INVALID_VALUE,
       "Key file contains escape character at end of line"},
  };
  for (const auto& c : cases) {
    y::Error err;
    // The getters return different types, so each kind needs its own check. Their failure values,
    // FALSE and 0, are also valid contents; only the error tells a failed lookup from a stored
    // zero.
    switch (c.which) {
      case 0:
        EXPECT_EQ(y_key_file_get_value(kf.get(), c.group, c.key, err.out()), nullptr);
        break;
      case 1:
        EXPECT_EQ(y_key_file_get_string(kf.get(), c.group, c.key, err.out()), nullptr);
        break;
      case 2:
        EXPECT_FALSE(y_key_file_get_boolean(kf.get(), c.group, c.key, err.out()));
        break;
      case 3:
        EXPECT_EQ(y_key_file_get_integer(kf.get(), c.group, c.key, err.out()), 0);
        break;
      case 4:
        EXPECT_EQ(y_key_file_get_double(kf.get(), c.group, c.key, err.out()), 0);
        break;
      case 5:
        EXPECT_EQ(y_key_file_get_string_list(kf.get(), c.group, c.key, nullptr, err.out()),
                  nullptr);
        break;
    }
    EXPECT_TRUE(err.matches(Y_KEY_FILE_ERROR, c.code)) << c.message;
    EXPECT_STREQ(err.message(), c.message);
  }
}

TEST(KeyFile, BadFilesAreRefusedWithTheLine) {
  struct Case {
    std::string text;
    int code;
    // Malformed lines are quoted in full, while bad UTF-8 and NUL bytes are reported by line
    // number only. Numbers start at 1 and count blank and comment lines; comments have to be valid
    // UTF-8 too.
    const char* message;
  } cases[] = {
      {"[G]\nnot a pair\n", Y_KEY_FILE_ERROR_PARSE,
       "Key file contains line “not a pair” which is not a key-value pair, group, or comment"},
      {"[G\nk=v\n", Y_KEY_FILE_ERROR_PARSE,
       "Key file contains line “[G” which is not a key-value pair, group, or comment"},
      {"[G]x\n", Y_KEY_FILE_ERROR_PARSE,
       "Key file contains line “[G]x” which is not a key-value pair, group, or comment"},
      {"[]\n", Y_KEY_FILE_ERROR_PARSE, "Key file contains line “[]” whose group name is not valid"},
      {"[a[b]\n", Y_KEY_FILE_ERROR_PARSE,
       "Key file contains line “[a[b]” whose group name is not valid"},
      {"[G]\n=v\n", Y_KEY_FILE_ERROR_PARSE,
       "Key file contains line “=v” whose key name is not valid"},
      {"[G]\nk[de=v\n", Y_KEY_FILE_ERROR_PARSE,
       "Key file contains line “k[de=v” whose key name is not valid"},
      {"[G]\nk[]=v\n", Y_KEY_FILE_ERROR_PARSE,
       "Key file contains line “k[]=v” whose key name is not valid"},
      {"# c\nk=v\n[G]\n", Y_KEY_FILE_ERROR_GROUP_NOT_FOUND,
       "Key file does not start with a group (line 2: “k=v”)"},
      {"[G]\nk=caf\xe9\n", Y_KEY_FILE_ERROR_UNKNOWN_ENCODING,
       "Key file contains invalid UTF-8 on line 2"},
      {"[G]\n\n# \xc0\xaf\n", Y_KEY_FILE_ERROR_UNKNOWN_ENCODING,
       "Key file contains invalid UTF-8 on line 3"},
      {std::string("[G]\nk=a\0b\n", 10), Y_KEY_FILE_ERROR_PARSE,
       "Key file contains a NUL byte on line 2"},
  };
  for (const auto& c : cases) {
    // Each case begins with a filled key file, so that the last check can show the failed load
    // didn't clear it.
    KeyFilePtr kf = load("[Old]\nk=v\n");
    y::Error err;
    EXPECT_FALSE(y_key_file_load_from_data(kf.get(), c.text.data(), c.text.size(), Y_KEY_FILE_NONE,
                                           err.out()))
        << c.message;
    EXPECT_TRUE(err.matches(Y_KEY_FILE_ERROR, c.code)) << c.message;
    EXPECT_STREQ(err.message(), c.message);
    // A failed load leaves what was there.
    EXPECT_TRUE(y_key_file_has_group(kf.get(), "Old"));
  }
}

TEST(KeyFile, DuplicatesMergeAndEmptyInputIsEmpty) {
  // The second [A] adds to the first: k takes the later value 3 but keeps its place before j, and
  // A stays ahead of B.
  KeyFilePtr kf = load("[A]\nk=1\nj=2\n[B]\nx=y\n[A]\nk=3\n");
  EXPECT_EQ(y::take_strv(y_key_file_get_groups(kf.get(), nullptr)),
            (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(y::take_strv(y_key_file_get_keys(kf.get(), "A", nullptr, nullptr)),
            (std::vector<std::string>{"k", "j"}));
  EXPECT_EQ(y::take_string(y_key_file_get_value(kf.get(), "A", "k", nullptr)), "3");
  // No text at all is a valid key file without groups; only a key ahead of the first group is an
  // error.
  KeyFilePtr empty = load("");
  EXPECT_EQ(y::take_strv(y_key_file_get_groups(empty.get(), nullptr)), std::vector<std::string>{});
  // The last line counts even without a newline.
  KeyFilePtr no_newline = load("[G]\nk=last");
  EXPECT_EQ(y::take_string(y_key_file_get_value(no_newline.get(), "G", "k", nullptr)), "last");
}

TEST(KeyFile, CommentsAreKeptForWritingBack) {
  // Serves as both input and expected output, byte for byte. That covers the escape in b, the
  // blank lines and the comment after the last key.
  const std::string text =
      "# top\n"
      "\n"
      "[First]\n"
      "# about a\n"
      "#second line\n"
      "a=1\n"
      "b=x\\sy\n"
      "\n"
      "# before Second\n"
      "[Second]\n"
      "c=3\n"
      "# trailing\n";
  KeyFilePtr kf = load(text, Y_KEY_FILE_KEEP_COMMENTS);
  EXPECT_EQ(y::take_string(y_key_file_to_data(kf.get(), nullptr, nullptr)), text);
  // Only the "#" is removed, so the blank after it stays in the first line and is absent from the
  // second. The lines are joined by a newline, with none at the end.
  EXPECT_EQ(y::take_string(y_key_file_get_comment(kf.get(), "First", "a", nullptr)),
            " about a\nsecond line");
  // A null key asks for the comment above the group; a null group as well, as below, asks for the
  // one at the top of the file.
  EXPECT_EQ(y::take_string(y_key_file_get_comment(kf.get(), "Second", nullptr, nullptr)),
            " before Second");
  EXPECT_EQ(y::take_string(y_key_file_get_comment(kf.get(), nullptr, nullptr, nullptr)), " top");

  // Without the flag comments go; groups are still set apart by a blank line.
  KeyFilePtr bare = load(text);
  EXPECT_EQ(y::take_string(y_key_file_to_data(bare.get(), nullptr, nullptr)),
            "[First]\na=1\nb=x\\sy\n\n[Second]\nc=3\n");

  // The text is split at its newline, and each line gets a bare "#" with no blank added.
  ASSERT_TRUE(y_key_file_set_comment(bare.get(), "Second", "c", "new\ncomment", nullptr));
  EXPECT_EQ(y::take_string(y_key_file_to_data(bare.get(), nullptr, nullptr)),
            "[First]\na=1\nb=x\\sy\n\n[Second]\n#new\n#comment\nc=3\n");
  y::Error err;
  EXPECT_FALSE(y_key_file_set_comment(bare.get(), "Third", nullptr, "x", err.out()));
  EXPECT_TRUE(err.matches(Y_KEY_FILE_ERROR, Y_KEY_FILE_ERROR_GROUP_NOT_FOUND));
}

TEST(KeyFile, SettersStoreValuesThatReadBack) {
  KeyFilePtr kf(y_key_file_new());
  // Each would be damaged if written as it stands: outer blanks would be stripped, and a newline
  // would end the entry. The last one holds a real backslash followed by "s", which must not come
  // back as a blank.
  const char* tricky[] = {"plain",          "  lead and trail  ", "tab\tnew\nline\rcr",
                          "back\\slash",    "semi;colon",         "",
                          "caf\xc3\xa9 \\s"};
  int i = 0;
  for (const char* s : tricky) {
    std::string key = "s" + std::to_string(i++);
    y_key_file_set_string(kf.get(), "G", key.c_str(), s);
  }
  const char* list[] = {" first", "a;b", "", "x\\y", "last "};
  // The array has no null at its end, so the count alone says how many items to read.
  y_key_file_set_string_list(kf.get(), "G", "list", list, 5);
  // list + 2 is the empty string. A list of one empty item has to stay distinct from the list of
  // none on the next line.
  y_key_file_set_string_list(kf.get(), "G", "one-empty", list + 2, 1);
  y_key_file_set_string_list(kf.get(), "G", "none", list, 0);
  y_key_file_set_boolean(kf.get(), "H", "yes", TRUE);
  y_key_file_set_integer(kf.get(), "H", "int", -7);
  y_key_file_set_int64(kf.get(), "H", "i64", -9000000000LL);
  y_key_file_set_double(kf.get(), "H", "d", 0.1);
  // Stored under de_DE and read below as de_DE.UTF-8. The trailing blank must survive in locale
  // strings as well.
  y_key_file_set_locale_string(kf.get(), "H", "Name", "de_DE", "Grüße ");
  // The raw setter does no escaping and accepts "\q", which the string getter would refuse; it is
  // therefore read back with the raw getter.
  y_key_file_set_value(kf.get(), "H", "raw", "a\\qb");

  // Written out and loaded again, every value comes back as it went in.
  ysize len = 0;
  std::string data = y::take_string(y_key_file_to_data(kf.get(), &len, nullptr));
  EXPECT_EQ(len, data.size());
  KeyFilePtr back = load(data);
  // Counts from zero again to build the same key names, s0 to s6.
  i = 0;
  for (const char* s : tricky) {
    std::string key = "s" + std::to_string(i++);
    EXPECT_EQ(y::take_string(y_key_file_get_string(back.get(), "G", key.c_str(), nullptr)), s)
        << data;
  }
  EXPECT_EQ(y::take_strv(y_key_file_get_string_list(back.get(), "G", "list", nullptr, nullptr)),
            (std::vector<std::string>{" first", "a;b", "", "x\\y", "last "}));
  EXPECT_EQ(
      y::take_strv(y_key_file_get_string_list(back.get(), "G", "one-empty", nullptr, nullptr)),
      std::vector<std::string>{""});
  EXPECT_EQ(y::take_strv(y_key_file_get_string_list(back.get(), "G", "none", nullptr, nullptr)),
            std::vector<std::string>{});
  EXPECT_TRUE(y_key_file_get_boolean(back.get(), "H", "yes", nullptr));
  EXPECT_EQ(y_key_file_get_integer(back.get(), "H", "int", nullptr), -7);
  EXPECT_EQ(y_key_file_get_int64(back.get(), "H", "i64", nullptr), -9000000000LL);
  EXPECT_DOUBLE_EQ(y_key_file_get_double(back.get(), "H", "d", nullptr), 0.1);
  EXPECT_EQ(
      y::take_string(y_key_file_get_locale_string(back.get(), "H", "Name", "de_DE.UTF-8", nullptr)),
      "Grüße ");
  EXPECT_EQ(y::take_string(y_key_file_get_value(back.get(), "H", "raw", nullptr)), "a\\qb");
  EXPECT_EQ(y::take_strv(y_key_file_get_groups(back.get(), nullptr)),
            (std::vector<std::string>{"G", "H"}));
}

TEST(KeyFile, RemoveAndBadSetterArguments) {
  KeyFilePtr kf = load("[A]\nk=1\nj=2\n[B]\nx=y\n");
  EXPECT_TRUE(y_key_file_remove_key(kf.get(), "A", "k", nullptr));
  EXPECT_EQ(y::take_strv(y_key_file_get_keys(kf.get(), "A", nullptr, nullptr)),
            std::vector<std::string>{"j"});
  // j must still be found after the key before it has gone.
  EXPECT_EQ(y::take_string(y_key_file_get_value(kf.get(), "A", "j", nullptr)), "2");
  y::Error err;
  EXPECT_FALSE(y_key_file_remove_key(kf.get(), "A", "k", err.out()));
  EXPECT_TRUE(err.matches(Y_KEY_FILE_ERROR, Y_KEY_FILE_ERROR_KEY_NOT_FOUND));
  EXPECT_TRUE(y_key_file_remove_group(kf.get(), "A", nullptr));
  // err still holds the missing-key error; the group error has to replace it.
  EXPECT_FALSE(y_key_file_remove_group(kf.get(), "A", err.out()));
  EXPECT_TRUE(err.matches(Y_KEY_FILE_ERROR, Y_KEY_FILE_ERROR_GROUP_NOT_FOUND));
  EXPECT_EQ(y::take_string(y_key_file_get_value(kf.get(), "B", "x", nullptr)), "y");

  // Values that would break the file are refused and change nothing.
  y_key_file_set_value(kf.get(), "B", "x", "two\nlines");
  // Written out, the group header would be "[B]]", which no load accepts, and the key below would
  // give "a=b=v", where the key can no longer be told from the value.
  y_key_file_set_value(kf.get(), "B]", "x", "v");
  y_key_file_set_value(kf.get(), "B", "a=b", "v");
  y_key_file_set_value(kf.get(), "B", "x", "\xff");
  // No result of the setters is looked at, so the written text is the proof: x keeps its value and
  // no second group has appeared.
  EXPECT_EQ(y::take_string(y_key_file_to_data(kf.get(), nullptr, nullptr)), "[B]\nx=y\n");
}

TEST(KeyFile, FilesOnDisk) {
  yexa_test::TempDir dir;
  std::string path = dir.write("app.desktop", kDesktop);
  KeyFilePtr kf(y_key_file_new());
  y::Error err;
  ASSERT_TRUE(
      y_key_file_load_from_file(kf.get(), path.c_str(), Y_KEY_FILE_KEEP_COMMENTS, err.out()))
      << err.message();
  y_key_file_set_string(kf.get(), "Desktop Entry", "Added", "yes");
  std::string out = dir.file("out.desktop");
  ASSERT_TRUE(y_key_file_save_to_file(kf.get(), out.c_str(), err.out())) << err.message();
  KeyFilePtr again(y_key_file_new());
  // Loaded without the keep flag, so the top comment, though present in the source file, reads as
  // empty below.
  ASSERT_TRUE(y_key_file_load_from_file(again.get(), out.c_str(), Y_KEY_FILE_NONE, err.out()));
  EXPECT_EQ(y::take_string(y_key_file_get_value(again.get(), "Desktop Entry", "Added", nullptr)),
            "yes");
  EXPECT_EQ(y::take_string(y_key_file_get_comment(again.get(), nullptr, nullptr, nullptr)), "");

  EXPECT_FALSE(
      y_key_file_load_from_file(kf.get(), dir.file("missing").c_str(), Y_KEY_FILE_NONE, err.out()));
  // A file that can't be read gives an error of the file domain, not the key-file domain, so a
  // caller has to expect both.
  EXPECT_TRUE(err.matches(Y_FILE_ERROR, Y_FILE_ERROR_NOENT)) << err.message();
}

TEST(KeyFile, CarriageReturnsAreLineEndsAndBlanks) {
  // Carriage returns at the end of a line go together with the blanks there, even several in a row
  // and after a comment. The one between a and b is part of the value and stays.
  KeyFilePtr kf = load("[G]\r\nk = v \r\r\n#note\r\r\nx=a\rb\r\n", Y_KEY_FILE_KEEP_COMMENTS);
  EXPECT_EQ(y::take_string(y_key_file_get_value(kf.get(), "G", "k", nullptr)), "v");
  EXPECT_EQ(y::take_string(y_key_file_get_value(kf.get(), "G", "x", nullptr)), "a\rb");
  // Written out once, the text is stable: loading it again writes the same.
  std::string once = y::take_string(y_key_file_to_data(kf.get(), nullptr, nullptr));
  // The blanks around "=" and the carriage returns at line ends are gone, so this first output
  // differs from the input.
  EXPECT_EQ(once, "[G]\nk=v\n#note\nx=a\rb\n");
  KeyFilePtr again = load(once, Y_KEY_FILE_KEEP_COMMENTS);
  EXPECT_EQ(y::take_string(y_key_file_to_data(again.get(), nullptr, nullptr)), once);
}
