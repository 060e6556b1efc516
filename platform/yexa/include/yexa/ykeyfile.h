/* Key files: "[Group]" headers, "key=value" lines, "#" comments.
 *
 *   # comment (kept, written back above the group or key that follows)
 *   [Group Name]
 *   Key=value
 *   Name[de_DE]=localised value
 *   List=a;b;c\;d;
 *
 * Groups and keys keep file order. A key given twice in a group keeps the
 * last value; a group given twice is merged. Lines are UTF-8 (anything else
 * fails with UNKNOWN_ENCODING); white space around "=" and at the ends of
 * lines is ignored. Value escapes for the string getters: \s (space), \n,
 * \t, \r, \\ and, in lists, \; . A key line before any group fails with
 * GROUP_NOT_FOUND, other malformed lines with PARSE; messages name the line.
 * Translations (Key[locale]) are always kept, whatever the flags. */
#ifndef YEXA_YKEYFILE_H
#define YEXA_YKEYFILE_H

#include <yexa/ytypes.h>
#include <yexa/yerror.h>

Y_BEGIN_DECLS

typedef struct _YKeyFile YKeyFile;

typedef enum {
  Y_KEY_FILE_NONE = 0,
  Y_KEY_FILE_KEEP_COMMENTS = 1 << 0,
  Y_KEY_FILE_KEEP_TRANSLATIONS = 1 << 1
} YKeyFileFlags;

#define Y_KEY_FILE_ERROR (y_key_file_error_quark())
YQuark y_key_file_error_quark(void);

typedef enum {
  Y_KEY_FILE_ERROR_UNKNOWN_ENCODING, /* not UTF-8 */
  Y_KEY_FILE_ERROR_PARSE,
  Y_KEY_FILE_ERROR_NOT_FOUND, /* no such file */
  Y_KEY_FILE_ERROR_KEY_NOT_FOUND,
  Y_KEY_FILE_ERROR_GROUP_NOT_FOUND,
  Y_KEY_FILE_ERROR_INVALID_VALUE
} YKeyFileError;

YKeyFile* y_key_file_new(void);
void y_key_file_free(YKeyFile* key_file); /* accepts NULL */

/* Loading replaces what the key file held. A file that cannot be read
 * gives Y_FILE_ERROR. */
yboolean y_key_file_load_from_file(YKeyFile* key_file, const ychar* file, YKeyFileFlags flags,
                                   YError** error);
/* length (ysize)-1: NUL-terminated. */
yboolean y_key_file_load_from_data(YKeyFile* key_file, const ychar* data, ysize length,
                                   YKeyFileFlags flags, YError** error);
ychar* y_key_file_to_data(YKeyFile* key_file, ysize* length, YError** error);
/* Written whole to a temporary file and renamed into place. */
yboolean y_key_file_save_to_file(YKeyFile* key_file, const ychar* filename, YError** error);

ychar* y_key_file_get_start_group(YKeyFile* key_file);
ychar** y_key_file_get_groups(YKeyFile* key_file, ysize* length);
ychar** y_key_file_get_keys(YKeyFile* key_file, const ychar* group_name, ysize* length,
                            YError** error);
yboolean y_key_file_has_group(YKeyFile* key_file, const ychar* group_name);
yboolean y_key_file_has_key(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                            YError** error);

/* The raw text after "=" (escapes not decoded). */
ychar* y_key_file_get_value(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                            YError** error);
ychar* y_key_file_get_string(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                             YError** error);
/* The best of Key[ll_CC@mod], Key[ll_CC], Key[ll@mod], Key[ll], Key for
 * locale (NULL: the current LC_MESSAGES locale). */
ychar* y_key_file_get_locale_string(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                                    const ychar* locale, YError** error);
/* "true" or "false" (also "1"/"0"). */
yboolean y_key_file_get_boolean(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                                YError** error);
yint y_key_file_get_integer(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                            YError** error);
yint64 y_key_file_get_int64(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                            YError** error);
ydouble y_key_file_get_double(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                              YError** error);
ychar** y_key_file_get_string_list(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                                   ysize* length, YError** error);
ychar** y_key_file_get_locale_string_list(YKeyFile* key_file, const ychar* group_name,
                                          const ychar* key, const ychar* locale, ysize* length,
                                          YError** error);
/* The comment lines above a key (key NULL: above the group; group NULL:
 * at the top of the file), without the "#", joined by "\n"; "" when there
 * are none. Comments are only read with Y_KEY_FILE_KEEP_COMMENTS. */
ychar* y_key_file_get_comment(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                              YError** error);

/* Setters create the group and key when needed. */
void y_key_file_set_value(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                          const ychar* value);
void y_key_file_set_string(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                           const ychar* string);
void y_key_file_set_locale_string(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                                  const ychar* locale, const ychar* string);
void y_key_file_set_boolean(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                            yboolean value);
void y_key_file_set_integer(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                            yint value);
void y_key_file_set_int64(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                          yint64 value);
void y_key_file_set_double(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                           ydouble value);
void y_key_file_set_string_list(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                                const ychar* const* list, ysize length);
yboolean y_key_file_set_comment(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                                const ychar* comment, YError** error);

yboolean y_key_file_remove_key(YKeyFile* key_file, const ychar* group_name, const ychar* key,
                               YError** error);
yboolean y_key_file_remove_group(YKeyFile* key_file, const ychar* group_name, YError** error);

Y_END_DECLS

#endif
