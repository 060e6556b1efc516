/* The main loop: event sources dispatched by priority from a context.
 *
 * A context polls the descriptors of its sources and dispatches the ready
 * sources of the most urgent priority (the lowest number) in one iteration;
 * ready sources of less urgent priorities wait for a later iteration.
 * Sources are identified by a positive tag (unique within the process).
 * Contexts may be used from more than one thread; callbacks run in the
 * thread that iterates the context. */
#ifndef YEXA_YMAIN_H
#define YEXA_YMAIN_H

#include <yexa/ytypes.h>

Y_BEGIN_DECLS

typedef yint YPid;

typedef struct _YMainContext YMainContext;
typedef struct _YMainLoop YMainLoop;
typedef struct _YSource YSource;

typedef yboolean (*YSourceFunc)(ypointer user_data);
typedef void (*YChildWatchFunc)(YPid pid, yint wait_status, ypointer user_data);

typedef enum {
  Y_IO_IN = 1,
  Y_IO_PRI = 2,
  Y_IO_OUT = 4,
  Y_IO_ERR = 8,
  Y_IO_HUP = 16,
  Y_IO_NVAL = 32
} YIOCondition;

typedef yboolean (*YUnixFDSourceFunc)(yint fd, YIOCondition condition, ypointer user_data);

#define Y_PRIORITY_HIGH -100
#define Y_PRIORITY_DEFAULT 0
#define Y_PRIORITY_HIGH_IDLE 100
#define Y_PRIORITY_DEFAULT_IDLE 200
#define Y_PRIORITY_LOW 300

#define Y_SOURCE_REMOVE FALSE
#define Y_SOURCE_CONTINUE TRUE

/* Casts a callback of another source kind for y_source_set_callback. */
#define Y_SOURCE_FUNC(f) ((YSourceFunc)(void (*)(void))(f))

/* Contexts */

YMainContext* y_main_context_new(void);
YMainContext* y_main_context_ref(YMainContext* ctx);
void y_main_context_unref(YMainContext* ctx); /* accepts NULL */
/* The process-wide default context (never released). */
YMainContext* y_main_context_default(void);
/* One iteration: poll (waiting when may_block and nothing is ready), then
 * dispatch the ready sources of the most urgent ready priority. Returns
 * whether any source was dispatched. ctx NULL: the default context. */
yboolean y_main_context_iteration(YMainContext* ctx, yboolean may_block);
/* Whether a source is ready now (checks without waiting or dispatching). */
yboolean y_main_context_pending(YMainContext* ctx);
/* Makes a blocking iteration (possibly in another thread) return. */
void y_main_context_wakeup(YMainContext* ctx);

/* Loops */

YMainLoop* y_main_loop_new(YMainContext* ctx /* NULL: default */, yboolean is_running);
YMainLoop* y_main_loop_ref(YMainLoop* loop);
void y_main_loop_unref(YMainLoop* loop); /* accepts NULL */
/* Iterates the context until y_main_loop_quit. */
void y_main_loop_run(YMainLoop* loop);
void y_main_loop_quit(YMainLoop* loop);
yboolean y_main_loop_is_running(YMainLoop* loop);
YMainContext* y_main_loop_get_context(YMainLoop* loop);

/* Sources, in the default context. A callback that returns
 * Y_SOURCE_REMOVE removes its source; notify (may be NULL) is called with
 * data when the source goes. */

yuint y_timeout_add(yuint interval_ms, YSourceFunc function, ypointer data);
yuint y_timeout_add_full(yint priority, yuint interval_ms, YSourceFunc function, ypointer data,
                         YDestroyNotify notify);
yuint y_timeout_add_seconds(yuint interval, YSourceFunc function, ypointer data);
yuint y_timeout_add_seconds_full(yint priority, yuint interval, YSourceFunc function, ypointer data,
                                 YDestroyNotify notify);
/* Idle sources are ready whenever the context iterates (default priority
 * Y_PRIORITY_DEFAULT_IDLE). */
yuint y_idle_add(YSourceFunc function, ypointer data);
yuint y_idle_add_full(yint priority, YSourceFunc function, ypointer data, YDestroyNotify notify);
/* Fires once when the child pid (started with Y_SPAWN_DO_NOT_REAP_CHILD)
 * ends, also when it had ended before the watch was added; the child is
 * reaped and the callback gets its wait status. The watch then goes. The
 * pid must be a child of this process. */
yuint y_child_watch_add(YPid pid, YChildWatchFunc function, ypointer data);
yuint y_child_watch_add_full(yint priority, YPid pid, YChildWatchFunc function, ypointer data,
                             YDestroyNotify notify);
/* Watches a descriptor for condition (Y_IO_ERR, Y_IO_HUP and Y_IO_NVAL are
 * always reported); the callback gets the conditions that hold. */
yuint y_unix_fd_add(yint fd, YIOCondition condition, YUnixFDSourceFunc function, ypointer data);
yuint y_unix_fd_add_full(yint priority, yint fd, YIOCondition condition, YUnixFDSourceFunc function,
                         ypointer data, YDestroyNotify notify);

/* Removes the source with this tag from the default context; FALSE (with a
 * critical message) when there is none. */
yboolean y_source_remove(yuint tag);

/* Sources as objects, for other contexts. */
YSource* y_timeout_source_new(yuint interval_ms);
YSource* y_timeout_source_new_seconds(yuint interval);
YSource* y_idle_source_new(void);
YSource* y_child_watch_source_new(YPid pid);
YSource* y_unix_fd_source_new(yint fd, YIOCondition condition);
/* The callback's real type follows the source kind (YSourceFunc,
 * YChildWatchFunc, YUnixFDSourceFunc, YIOFunc); cast with Y_SOURCE_FUNC. */
void y_source_set_callback(YSource* source, YSourceFunc func, ypointer data, YDestroyNotify notify);
void y_source_set_priority(YSource* source, yint priority);
yint y_source_get_priority(YSource* source);
/* Adds the source to a context (NULL: default); returns its tag. */
yuint y_source_attach(YSource* source, YMainContext* ctx);
/* Removes an attached source from its context. */
void y_source_destroy(YSource* source);
yboolean y_source_is_destroyed(YSource* source);
yuint y_source_get_id(YSource* source);
YSource* y_source_ref(YSource* source);
void y_source_unref(YSource* source); /* accepts NULL */
/* The source with that tag in ctx (NULL: default), or NULL; no reference. */
YSource* y_main_context_find_source_by_id(YMainContext* ctx, yuint tag);

Y_END_DECLS

#endif
