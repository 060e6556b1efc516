/* Installed applications, described by desktop entries, and files named
 * on a command line.
 *
 * Desktop entries are key files ("*.desktop", group "Desktop Entry") in the
 * "applications" folder of $XDG_DATA_HOME (default ~/.local/share) and
 * then of each folder of $XDG_DATA_DIRS (default /usr/local/share:/usr/share),
 * searched in that order. An entry's desktop-file identifier is its path
 * below "applications" with each "/" replaced by "-":
 * applications/sub/demo.App.desktop is "sub-demo.App.desktop". The first
 * file found with an identifier is the only one that counts: a later file
 * with the same identifier is never read, even when the first one is hidden
 * (Hidden=true) or does not parse. */
#ifndef YIO_YAPPINFO_H
#define YIO_YAPPINFO_H

#include <yexa.h>

Y_BEGIN_DECLS

/* ---- applications ------------------------------------------------------ */

/* An installed application. Reference counted; every kind of application
 * is released with y_app_info_unref. */
typedef struct _YAppInfo YAppInfo;
/* An application described by a desktop entry. */
typedef struct _YDesktopAppInfo YDesktopAppInfo;

/* Every installed application that is not hidden, in search order (folder
 * by folder, identifiers sorted within a folder). Entries that do not parse
 * and folders that cannot be read are skipped. A NULL-terminated vector of
 * new references; release it with y_app_info_list_free. */
YAppInfo** y_app_info_get_all(void);
void y_app_info_list_free(YAppInfo** list); /* accepts NULL */

YAppInfo* y_app_info_ref(YAppInfo* info);
void y_app_info_unref(YAppInfo* info); /* accepts NULL */

/* The application's identifier (for a desktop entry: its desktop-file
 * identifier, "demo.App.desktop"). Owned by the application. */
const ychar* y_app_info_get_id(YAppInfo* info);

/* The application as a desktop entry, or NULL when it is described some
 * other way. No new reference. */
YDesktopAppInfo* y_app_info_get_desktop(YAppInfo* info);
/* The desktop entry as an application. No new reference. */
YAppInfo* y_desktop_app_info_get_app_info(YDesktopAppInfo* info);

/* The entry with this desktop-file identifier, or NULL when there is none
 * or it is hidden. A new reference (y_app_info_unref on
 * y_desktop_app_info_get_app_info). */
YDesktopAppInfo* y_desktop_app_info_new(const ychar* desktop_id);
/* A desktop entry read from a file, or NULL when it cannot be read or has
 * no "Desktop Entry" group (error set). Its identifier is the file's base
 * name. */
YDesktopAppInfo* y_desktop_app_info_new_from_filename(const ychar* filename, YError** error);

/* The file the entry was read from. */
const ychar* y_desktop_app_info_get_filename(YDesktopAppInfo* info);
/* A boolean key of the "Desktop Entry" group; FALSE when it is absent or
 * not a boolean. */
yboolean y_desktop_app_info_get_boolean(YDesktopAppInfo* info, const ychar* key);
/* The names in the entry's "Actions" key, in order (a trailing ";" is
 * optional, empty names are dropped); an empty vector when there is none.
 * Free with y_strfreev. */
ychar** y_desktop_app_info_list_actions(YDesktopAppInfo* info);

/* ---- actions ----------------------------------------------------------- */

/* TRUE for a non-empty name of ASCII letters, digits, "-" and "." only. */
yboolean y_action_name_is_valid(const ychar* action_name);

/* ---- files ------------------------------------------------------------- */

/* A file or resource named by a URI. Reference counted. */
typedef struct _YFile YFile;

/* A word of a command line as a file: a word that begins with a URI scheme
 * ("scheme:", RFC 3986) is that URI as it stands; any other word is a path,
 * taken relative to the current directory when it is not absolute, with
 * "." and ".." segments and repeated "/" resolved textually. The file need
 * not exist. */
YFile* y_file_new_for_commandline_arg(const ychar* arg);
/* A file for an absolute or relative path (relative to the current
 * directory). */
YFile* y_file_new_for_path(const ychar* path);
YFile* y_file_ref(YFile* file);
void y_file_unref(YFile* file); /* accepts NULL */

/* The file's URI: for a path "file://" and the absolute path with every
 * byte outside the unreserved set (letters, digits, "-", ".", "_", "~")
 * and "/" written as %XX. Free with y_free. */
ychar* y_file_get_uri(YFile* file);
/* The absolute path, or NULL for a URI that is not a local file. Free
 * with y_free. */
ychar* y_file_get_path(YFile* file);

Y_END_DECLS

#endif
