/* Closures: a callback with its data and a marshaller that turns an array of
 * YValues (or a variable argument list) into the callback's C arguments.
 *
 * A closure is reference counted and starts floating; whoever stores it
 * (a signal connection) sinks it. A C closure (YCClosure) calls a plain C
 * function as callback (data1, args..., data2): data1 is the instance (the
 * first parameter value) and data2 the closure's data, or the other way
 * round for a swapped closure (Y_CCLOSURE_SWAP_DATA).
 */
#ifndef YOBJECT_YCLOSURE_H
#define YOBJECT_YCLOSURE_H

#include <yobject/ytype.h>
#include <yobject/yvalue.h>

Y_BEGIN_DECLS

typedef struct _YClosure YClosure;
typedef struct _YCClosure YCClosure;
typedef struct _YClosurePrivate YClosurePrivate;

typedef void (*YCallback)(void);
#define Y_CALLBACK(f) ((YCallback)(f))

typedef void (*YClosureNotify)(ypointer data, YClosure* closure);

/* The marshaller of a closure. marshal_data, when not NULL, is the C
 * function to call instead of the closure's own callback (signals pass a
 * class's function pointer this way). */
typedef void (*YClosureMarshal)(YClosure* closure, YValue* return_value, yuint n_param_values,
                                const YValue* param_values, ypointer invocation_hint,
                                ypointer marshal_data);
/* The variable-argument-list form: the instance, then n_params arguments of
 * param_types (each possibly or'ed with Y_SIGNAL_TYPE_STATIC_SCOPE) in args. */
typedef void (*YVaClosureMarshal)(YClosure* closure, YValue* return_value, ypointer instance,
                                  va_list args, ypointer marshal_data, int n_params,
                                  YType* param_types);

struct _YClosure {
  /*< private >*/
  yuint ref_count;
  yuint floating : 1;
  yuint is_invalid : 1;
  yuint in_marshal : 1;
  /*< public >*/
  yuint derivative_flag : 1; /* C closures: swap data1 and data2 */
  YClosureMarshal marshal;
  ypointer data;
  YVaClosureMarshal va_marshal;
  /*< private >*/
  YClosurePrivate* priv;
};

struct _YCClosure {
  YClosure closure;
  ypointer callback;
};

#define Y_CLOSURE_NEEDS_MARSHAL(closure) (((YClosure*)(closure))->marshal == NULL)
#define Y_CCLOSURE_SWAP_DATA(cclosure) (((YClosure*)(cclosure))->derivative_flag)

/* A closure of sizeof_closure bytes (at least sizeof (YClosure)), zeroed
 * apart from data. */
YClosure* y_closure_new_simple(yuint sizeof_closure, ypointer data);
/* C closures; destroy_data runs with user_data when the closure is finalised. */
YClosure* y_cclosure_new(YCallback callback_func, ypointer user_data, YClosureNotify destroy_data);
YClosure* y_cclosure_new_swap(YCallback callback_func, ypointer user_data,
                              YClosureNotify destroy_data);

YClosure* y_closure_ref(YClosure* closure);
void y_closure_unref(YClosure* closure); /* accepts NULL */
void y_closure_sink(YClosure* closure);  /* drops the floating reference */
/* An invalid closure is never invoked again; the invalidate notifiers run once. */
void y_closure_invalidate(YClosure* closure);

void y_closure_add_finalize_notifier(YClosure* closure, ypointer notify_data,
                                     YClosureNotify notify_func);
void y_closure_add_invalidate_notifier(YClosure* closure, ypointer notify_data,
                                       YClosureNotify notify_func);
void y_closure_remove_finalize_notifier(YClosure* closure, ypointer notify_data,
                                        YClosureNotify notify_func);

void y_closure_set_marshal(YClosure* closure, YClosureMarshal marshal);
void y_closure_set_va_marshal(YClosure* closure, YVaClosureMarshal va_marshal);
/* marshal_data handed to every marshal call (instead of NULL). */
void y_closure_set_marshal_data(YClosure* closure, ypointer marshal_data);

/* Calls the closure's marshaller; param_values[0] is the instance. Nothing
 * happens for an invalid closure. */
void y_closure_invoke(YClosure* closure, YValue* return_value, yuint n_param_values,
                      const YValue* param_values, ypointer invocation_hint);
/* Calls the closure's variable-argument-list marshaller; without one the
 * arguments are collected into YValues and the plain marshaller is used. */
void y_closure_invoke_valist(YClosure* closure, YValue* return_value, ypointer instance,
                             va_list args, yint n_params, YType* param_types);

Y_END_DECLS

#endif
