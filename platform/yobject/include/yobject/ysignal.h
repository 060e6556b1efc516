/* Signals: named notifications that an instance emits, with handlers
 * connected by (detailed) name, for example "changed::KEY".
 *
 * A signal is created once for an instance type with y_signal_new and then
 * exists for that type and its descendants. Handlers run in connection
 * order, between the class handler phases that the flags choose:
 * RUN_FIRST class handler, handlers, RUN_LAST class handler, handlers
 * connected with Y_CONNECT_AFTER, RUN_CLEANUP class handler. A handler
 * connected with a detail runs only for emissions with that detail; one
 * connected without runs for all.
 */
#ifndef YOBJECT_YSIGNAL_H
#define YOBJECT_YSIGNAL_H

#include <yobject/ytype.h>
#include <yobject/yvalue.h>
#include <yobject/yclosure.h>

Y_BEGIN_DECLS

/* Or'ed into a parameter type: the argument outlives the emission, so
 * strings and boxed values need not be copied. */
#define Y_SIGNAL_TYPE_STATIC_SCOPE (Y_TYPE_FLAG_RESERVED_ID_BIT)

typedef enum {
  Y_SIGNAL_RUN_FIRST = 1 << 0,
  Y_SIGNAL_RUN_LAST = 1 << 1,
  Y_SIGNAL_RUN_CLEANUP = 1 << 2,
  Y_SIGNAL_NO_RECURSE = 1 << 3, /* accepted; a nested emission runs like any other */
  Y_SIGNAL_DETAILED = 1 << 4,   /* a detail may follow the name after "::" */
  Y_SIGNAL_ACTION = 1 << 5,
  Y_SIGNAL_NO_HOOKS = 1 << 6
} YSignalFlags;

typedef enum {
  Y_CONNECT_DEFAULT = 0,
  Y_CONNECT_AFTER = 1 << 0,
  Y_CONNECT_SWAPPED = 1 << 1
} YConnectFlags;

typedef struct _YSignalInvocationHint {
  yuint signal_id;
  YQuark detail;
  YSignalFlags run_type; /* the phase: RUN_FIRST, RUN_LAST or RUN_CLEANUP */
} YSignalInvocationHint;

/* Combines the return values of the handlers: called after each one with
 * its return value; returning FALSE ends the emission. Without one, the
 * last handler's return value is the result. */
typedef yboolean (*YSignalAccumulator)(YSignalInvocationHint* ihint, YValue* return_accu,
                                       const YValue* handler_return, ypointer data);
typedef YClosureMarshal YSignalCMarshaller;
typedef YVaClosureMarshal YSignalCVaMarshaller;

/* class_offset: offset of the class handler (a function pointer) in the
 * instance's class structure, or 0 for none. c_marshaller is required.
 * The n_params parameter types follow. Returns the signal id, 0 on error. */
yuint y_signal_new(const ychar* signal_name, YType itype, YSignalFlags signal_flags,
                   yuint class_offset, YSignalAccumulator accumulator, ypointer accu_data,
                   YSignalCMarshaller c_marshaller, YType return_type, yuint n_params, ...);
yuint y_signal_newv(const ychar* signal_name, YType itype, YSignalFlags signal_flags,
                    yuint class_offset, YSignalAccumulator accumulator, ypointer accu_data,
                    YSignalCMarshaller c_marshaller, YType return_type, yuint n_params,
                    const YType* param_types);
/* Lets emissions through y_signal_emit pass their arguments straight to
 * handlers whose marshaller is the signal's own. */
void y_signal_set_va_marshaller(yuint signal_id, YType instance_type,
                                YSignalCVaMarshaller va_marshaller);

yuint y_signal_lookup(const ychar* name, YType itype);
const ychar* y_signal_name(yuint signal_id);
/* Splits "name" or "name::detail"; FALSE when the signal does not exist
 * for itype or a detail is given for a signal that is not DETAILED. */
yboolean y_signal_parse_name(const ychar* detailed_signal, YType itype, yuint* signal_id_p,
                             YQuark* detail_p, yboolean force_detail_quark);

/* Handler ids are above 0 and unique in the process; 0 means failure. */
yulong y_signal_connect_data(ypointer instance, const ychar* detailed_signal, YCallback c_handler,
                             ypointer data, YClosureNotify destroy_data,
                             YConnectFlags connect_flags);
yulong y_signal_connect_closure(ypointer instance, const ychar* detailed_signal, YClosure* closure,
                                yboolean after);
yulong y_signal_connect_closure_by_id(ypointer instance, yuint signal_id, YQuark detail,
                                      YClosure* closure, yboolean after);
#define y_signal_connect(instance, detailed_signal, c_handler, data) \
  y_signal_connect_data((instance), (detailed_signal), (c_handler), (data), NULL, Y_CONNECT_DEFAULT)
#define y_signal_connect_after(instance, detailed_signal, c_handler, data) \
  y_signal_connect_data((instance), (detailed_signal), (c_handler), (data), NULL, Y_CONNECT_AFTER)
#define y_signal_connect_swapped(instance, detailed_signal, c_handler, data) \
  y_signal_connect_data((instance), (detailed_signal), (c_handler), (data), NULL, Y_CONNECT_SWAPPED)

void y_signal_handler_disconnect(ypointer instance, yulong handler_id);
void y_signal_handler_block(ypointer instance, yulong handler_id);
void y_signal_handler_unblock(ypointer instance, yulong handler_id);
yboolean y_signal_handler_is_connected(ypointer instance, yulong handler_id);
/* Disconnects every C handler of the instance with this function and data;
 * returns how many. */
yuint y_signal_handlers_disconnect_by_func(ypointer instance, ypointer func, ypointer data);
/* Drops every handler of an instance (objects do this when finalised). */
void y_signal_handlers_destroy(ypointer instance);
yboolean y_signal_has_handler_pending(ypointer instance, yuint signal_id, YQuark detail,
                                      yboolean may_be_blocked);

/* Emission: the parameters follow as C passes them, then, for a signal
 * with a return type, a pointer to a variable that receives the result
 * (as y_object_get stores it). */
void y_signal_emit(ypointer instance, yuint signal_id, YQuark detail, ...);
void y_signal_emit_valist(ypointer instance, yuint signal_id, YQuark detail, va_list var_args);
void y_signal_emit_by_name(ypointer instance, const ychar* detailed_signal, ...);
/* instance_and_params[0] is the instance; return_value initialised to the
 * return type (or NULL for none). */
void y_signal_emitv(const YValue* instance_and_params, yuint signal_id, YQuark detail,
                    YValue* return_value);
/* Ends the current emission of the signal on the instance after the
 * running handler. */
void y_signal_stop_emission(ypointer instance, yuint signal_id, YQuark detail);
void y_signal_stop_emission_by_name(ypointer instance, const ychar* detailed_signal);

Y_END_DECLS

#endif
