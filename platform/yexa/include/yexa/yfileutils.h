/* Files, paths, directories, temporary files and the environment.
 *
 * File names are byte strings in the system's encoding. Results are newly
 * allocated with y_malloc (free with y_free) unless marked const. Functions
 * that take a YError ** fill it in the Y_FILE_ERROR domain, with a code from
 * the system error number and a message that names the file. */
#ifndef YEXA_YFILEUTILS_H
#define YEXA_YFILEUTILS_H

#include <yexa/ytypes.h>
#include <yexa/yerror.h>

Y_BEGIN_DECLS

#define Y_DIR_SEPARATOR '/'
#define Y_DIR_SEPARATOR_S "/"
#define Y_IS_DIR_SEPARATOR(c) ((c) == Y_DIR_SEPARATOR)
#define Y_SEARCHPATH_SEPARATOR ':'
#define Y_SEARCHPATH_SEPARATOR_S ":"

/* Whole files */

/* Reads the whole file; *contents gets the bytes plus a terminating NUL
 * (not counted in *length, which may be NULL). Only regular files (or links
 * to them) are read: anything else fails at once with Y_FILE_ERROR_INVAL
 * (Y_FILE_ERROR_ISDIR for a directory). A file is read up to the size it had
 * when it was opened; one that reports no size (under /proc) up to 64 MiB. */
yboolean y_file_get_contents(const ychar* filename, ychar** contents, ysize* length,
                             YError** error);

typedef enum {
  Y_FILE_SET_CONTENTS_NONE = 0,
  /* Write a temporary file beside the target and rename it over the target:
   * readers see the old or the new content, never a mixture. */
  Y_FILE_SET_CONTENTS_CONSISTENT = 1 << 0,
  /* Sync the data (and the directory) before the call returns. */
  Y_FILE_SET_CONTENTS_DURABLE = 1 << 1,
  /* With DURABLE: skip the sync when the target did not exist before. */
  Y_FILE_SET_CONTENTS_ONLY_EXISTING = 1 << 2
} YFileSetContentsFlags;

/* Replaces the file atomically: the full form with CONSISTENT | DURABLE and
 * mode 0666 (before the umask).
 * length -1: contents is NUL-terminated. On failure the old file is left as
 * it was and no temporary file remains. A symbolic link at filename is
 * replaced by the new file (the file it pointed to is left alone).
 *
 * The temporary file is ".NAME.XXXXXX.tmp" in the target's directory (NAME
 * the target's name, X random letters and digits), locked (flock) by its
 * writer until the rename. A writer killed before its rename leaves it
 * behind; the next successful write of the same target removes every such
 * file that nobody holds locked. Where the file system has no flock, they
 * stay: any ".NAME.??????.tmp" beside NAME while no program writes NAME is
 * a left-over that can be deleted. */
yboolean y_file_set_contents(const ychar* filename, const ychar* contents, yssize length,
                             YError** error);
/* mode: permission bits of the new file (the umask applies). Without
 * CONSISTENT the file is truncated and written in place. */
yboolean y_file_set_contents_full(const ychar* filename, const ychar* contents, yssize length,
                                  YFileSetContentsFlags flags, yint mode, YError** error);

/* Writes the new contents to `fd`, a fresh temporary file, from its start;
 * returns TRUE, or FALSE with the error filled in. */
typedef yboolean (*YFileWriteFunc)(yint fd, ypointer user_data, YError** error);
/* Replaces the file like y_file_set_contents (consistent and durable, mode
 * 0666), with the contents written by `write` as it goes instead of given in
 * one buffer: for results larger than what should be held in memory. When
 * `write` fails the old file is left as it was and no temporary file
 * remains. */
yboolean y_file_set_contents_stream(const ychar* filename, YFileWriteFunc write, ypointer user_data,
                                    YError** error);

typedef enum {
  Y_FILE_TEST_IS_REGULAR = 1 << 0,
  Y_FILE_TEST_IS_SYMLINK = 1 << 1,
  Y_FILE_TEST_IS_DIR = 1 << 2,
  Y_FILE_TEST_IS_EXECUTABLE = 1 << 3,
  Y_FILE_TEST_EXISTS = 1 << 4
} YFileTest;

/* TRUE when any of the tests holds (symbolic links followed except for
 * IS_SYMLINK). */
yboolean y_file_test(const ychar* filename, YFileTest test);

/* Paths */

/* Joins the elements (NULL-ended) with "/": see y_build_path. */
ychar* y_build_filename(const ychar* first_element, ...) Y_GNUC_NULL_TERMINATED;
ychar* y_build_filenamev(ychar** args);
/* Joins the elements with one separator between adjacent elements, however
 * many separators they end or begin with. Leading separators of the first
 * element and trailing separators of the last are kept; empty elements are
 * skipped. ("/", "/", "org/app/", "/icons/b.png") gives "/org/app/icons/b.png". */
ychar* y_build_path(const ychar* separator, const ychar* first_element, ...) Y_GNUC_NULL_TERMINATED;
ychar* y_build_pathv(const ychar* separator, ychar** args);

/* The last component ("/" for "/", "." for ""); trailing slashes ignored. */
ychar* y_path_get_basename(const ychar* file_name);
/* Everything before the last component ("." when there is no slash). */
ychar* y_path_get_dirname(const ychar* file_name);
yboolean y_path_is_absolute(const ychar* file_name);
/* The part after the root ("/"), or NULL for a relative name. */
const ychar* y_path_skip_root(const ychar* file_name);
ychar* y_get_current_dir(void);
/* An absolute form of filename (relative to relative_to or the current
 * directory) with ".", ".." and repeated separators resolved textually. */
ychar* y_canonicalize_filename(const ychar* filename, const ychar* relative_to);

/* Temporary files */

/* tmpl ends in at least six 'X' characters, which are replaced in place by
 * a unique name; the file is created (O_CREAT | O_EXCL, mode 0600) where the
 * template says (the current directory when it has no directory part).
 * Returns the open descriptor, or -1 with errno set. */
yint y_mkstemp(ychar* tmpl);
/* Same with extra open flags (e.g. O_CLOEXEC) and mode. */
yint y_mkstemp_full(ychar* tmpl, yint flags, yint mode);
/* A file in y_get_tmp_dir() from a template without directory separators
 * that contains "XXXXXX" (NULL: ".XXXXXX" after the program name). */
yint y_file_open_tmp(const ychar* tmpl, ychar** name_used, YError** error);
/* A directory (mode 0700) in y_get_tmp_dir() from a template as above
 * (NULL: the default); returns its path. */
ychar* y_dir_make_tmp(const ychar* tmpl, YError** error);

/* Well-known directories. The environment is read on every call; the
 * strings stay valid for the life of the process. */
const ychar* y_get_tmp_dir(void);          /* TMPDIR, else /tmp */
const ychar* y_get_home_dir(void);         /* HOME, else the password database */
const ychar* y_get_user_config_dir(void);  /* XDG_CONFIG_HOME, else ~/.config */
const ychar* y_get_user_data_dir(void);    /* XDG_DATA_HOME, else ~/.local/share */
const ychar* y_get_user_cache_dir(void);   /* XDG_CACHE_HOME, else ~/.cache */
const ychar* y_get_user_runtime_dir(void); /* XDG_RUNTIME_DIR, else the cache dir */
/* XDG_DATA_DIRS split at ':', else /usr/local/share and /usr/share. */
const ychar* const* y_get_system_data_dirs(void);
/* XDG_CONFIG_DIRS split at ':', else /etc/xdg. */
const ychar* const* y_get_system_config_dirs(void);

/* The full path of an executable: a name containing '/' is checked as it
 * stands, otherwise each directory of PATH (empty entries meaning the
 * current directory; /bin:/usr/bin when PATH is unset). NULL when none. */
ychar* y_find_program_in_path(const ychar* program);

/* Directories */

typedef struct _YDir YDir;
/* flags: reserved, pass 0. Fails with "Error opening directory “%s”: %s". */
YDir* y_dir_open(const ychar* path, yuint flags, YError** error);
/* The next entry name in the system's order, never "." or ".."; NULL at the
 * end. The string belongs to the YDir and is valid until the next call. */
const ychar* y_dir_read_name(YDir* dir);
void y_dir_rewind(YDir* dir);
void y_dir_close(YDir* dir); /* accepts NULL */

/* Thin wrappers over the system calls: 0 on success, -1 with errno set. */
yint y_unlink(const ychar* filename);
yint y_remove(const ychar* filename); /* a file or an empty directory */
yint y_rename(const ychar* oldfilename, const ychar* newfilename);
yint y_mkdir(const ychar* filename, yint mode);
yint y_rmdir(const ychar* filename);
yint y_chdir(const ychar* path);
/* Creates the directory and any missing parents with mode. */
yint y_mkdir_with_parents(const ychar* pathname, yint mode);

/* Environment */

const ychar* y_getenv(const ychar* variable);
/* FALSE when the variable name is invalid (empty or containing '='). */
yboolean y_setenv(const ychar* variable, const ychar* value, yboolean overwrite);
void y_unsetenv(const ychar* variable);
/* A copy of the process environment ("NAME=value" strings; y_strfreev). */
ychar** y_get_environ(void);
/* Looks a variable up in an environment vector (NULL-ended). */
const ychar* y_environ_getenv(ychar** envp, const ychar* variable);
/* A copy of envp with the variable set (or replaced when overwrite). */
ychar** y_environ_setenv(ychar** envp, const ychar* variable, const ychar* value,
                         yboolean overwrite);
ychar** y_environ_unsetenv(ychar** envp, const ychar* variable);

Y_END_DECLS

#endif
