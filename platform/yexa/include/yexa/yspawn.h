/* Starting processes.
 *
 * argv[0] is the program: a path, or with Y_SPAWN_SEARCH_PATH a name looked
 * up in PATH (a name with '/' is used as it stands). envp NULL: the
 * parent's environment. working_directory NULL: the parent's. In the child,
 * every descriptor other than 0, 1 and 2 is closed at exec (unless
 * Y_SPAWN_LEAVE_DESCRIPTORS_OPEN); the child-setup function runs after the
 * standard descriptors are in place and before exec, so it may clear the
 * close-on-exec flag of a descriptor that the child should inherit. It runs
 * between fork and exec: only async-signal-safe calls belong there. A
 * failure to start the program (including chdir and exec) is reported to the
 * parent as a Y_SPAWN_ERROR. */
#ifndef YEXA_YSPAWN_H
#define YEXA_YSPAWN_H

#include <yexa/ytypes.h>
#include <yexa/yerror.h>
#include <yexa/ymain.h>

Y_BEGIN_DECLS

typedef enum {
  Y_SPAWN_DEFAULT = 0,
  Y_SPAWN_LEAVE_DESCRIPTORS_OPEN = 1 << 0,
  /* The caller reaps the child (y_child_watch_add or waitpid); otherwise the
   * library makes sure that no zombie remains. */
  Y_SPAWN_DO_NOT_REAP_CHILD = 1 << 1,
  Y_SPAWN_SEARCH_PATH = 1 << 2,
  Y_SPAWN_STDOUT_TO_DEV_NULL = 1 << 3,
  Y_SPAWN_STDERR_TO_DEV_NULL = 1 << 4,
  /* Standard input is inherited by default when no pipe is asked for; the
   * flag is accepted for clarity. */
  Y_SPAWN_CHILD_INHERITS_STDIN = 1 << 5,
  /* argv[0] is the file to run and argv[1] the child's argv[0]. */
  Y_SPAWN_FILE_AND_ARGV_ZERO = 1 << 6,
  /* With SEARCH_PATH: PATH is taken from envp. */
  Y_SPAWN_SEARCH_PATH_FROM_ENVP = 1 << 7,
  /* The parent's ends of the pipes are close-on-exec (always the case). */
  Y_SPAWN_CLOEXEC_PIPES = 1 << 8,
  /* Standard input from /dev/null when no pipe is asked for. */
  Y_SPAWN_STDIN_FROM_DEV_NULL = 1 << 9
} YSpawnFlags;

typedef void (*YSpawnChildSetupFunc)(ypointer user_data);

#define Y_SPAWN_ERROR (y_spawn_error_quark())
YQuark y_spawn_error_quark(void);
/* Domain of "exited with code N" errors: the code is the exit code. */
#define Y_SPAWN_EXIT_ERROR (y_spawn_exit_error_quark())
YQuark y_spawn_exit_error_quark(void);

typedef enum {
  Y_SPAWN_ERROR_FORK,
  Y_SPAWN_ERROR_READ,
  Y_SPAWN_ERROR_CHDIR,
  Y_SPAWN_ERROR_ACCES,
  Y_SPAWN_ERROR_PERM,
  Y_SPAWN_ERROR_TOO_BIG,
  Y_SPAWN_ERROR_NOEXEC,
  Y_SPAWN_ERROR_NAMETOOLONG,
  Y_SPAWN_ERROR_NOENT,
  Y_SPAWN_ERROR_NOMEM,
  Y_SPAWN_ERROR_NOTDIR,
  Y_SPAWN_ERROR_LOOP,
  Y_SPAWN_ERROR_TXTBUSY,
  Y_SPAWN_ERROR_IO,
  Y_SPAWN_ERROR_NFILE,
  Y_SPAWN_ERROR_MFILE,
  Y_SPAWN_ERROR_INVAL,
  Y_SPAWN_ERROR_ISDIR,
  Y_SPAWN_ERROR_LIBBAD,
  Y_SPAWN_ERROR_FAILED
} YSpawnError;

/* Runs the program and waits for it. Succeeds only when the child exited
 * normally with status 0; otherwise the error is that of
 * y_spawn_check_wait_status (or the start failure: "Failed to execute child
 * process “%s” (%s)"). wait_status (may be NULL) is filled whenever the
 * child ran. standard_output / standard_error non-NULL: that stream is
 * captured (NUL-terminated; set to NULL on failure); NULL: inherited (or
 * discarded with the *_TO_DEV_NULL flags). */
yboolean y_spawn_sync(const ychar* working_directory, ychar** argv, ychar** envp, YSpawnFlags flags,
                      YSpawnChildSetupFunc child_setup, ypointer user_data, ychar** standard_output,
                      ychar** standard_error, yint* wait_status, YError** error);
/* TRUE for a normal exit with status 0. Otherwise: a normal exit with
 * another status gives Y_SPAWN_EXIT_ERROR with the exit code and "Child
 * process exited with code %d"; a signal gives Y_SPAWN_ERROR_FAILED with
 * "Child process killed by signal %d"; a stop "Child process stopped by
 * signal %d"; anything else "Child process exited abnormally". */
yboolean y_spawn_check_wait_status(yint wait_status, YError** error);
/* The same under its older name. */
yboolean y_spawn_check_exit_status(yint wait_status, YError** error);

yboolean y_spawn_async(const ychar* working_directory, ychar** argv, ychar** envp,
                       YSpawnFlags flags, YSpawnChildSetupFunc child_setup, ypointer user_data,
                       YPid* child_pid, YError** error);
/* standard_input / standard_output / standard_error non-NULL: a pipe to that
 * stream of the child, whose parent end (close-on-exec, blocking) is stored
 * there for the caller to close. On failure nothing is stored in them and
 * *child_pid is set to 0. */
yboolean y_spawn_async_with_pipes(const ychar* working_directory, ychar** argv, ychar** envp,
                                  YSpawnFlags flags, YSpawnChildSetupFunc child_setup,
                                  ypointer user_data, YPid* child_pid, yint* standard_input,
                                  yint* standard_output, yint* standard_error, YError** error);
/* Releases what the platform holds for a child's pid (nothing on this
 * system; kept for symmetry). */
void y_spawn_close_pid(YPid pid);

/* A command line split with y_shell_parse_argv, searched in PATH. */
yboolean y_spawn_command_line_sync(const ychar* command_line, ychar** standard_output,
                                   ychar** standard_error, yint* wait_status, YError** error);
yboolean y_spawn_command_line_async(const ychar* command_line, YError** error);

Y_END_DECLS

#endif
