// Keeps a process-wide table of signal definitions and, for each instance, a list of connected
// handlers, and runs emissions over both. A signal is registered once and gets an id; connecting
// resolves a "name::detail" string to that id and a quark, then appends a handler to the
// instance's list. An emission packs the instance and its arguments into YValues and goes through
// emit_core, which interleaves the class handler with the connected ones. The tables are guarded
// by the yobject lock, but closures run after it is released here, so they can connect, disconnect
// or emit again. Running emissions sit on a per-thread stack, where a stop request finds its
// target.
#define Y_LOG_DOMAIN "Yexa-YObject"
#include "yobject-private.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Definition of one signal. Nodes are created in y_signal_newv and not freed here, which is what
// lets an emission go on using a raw SignalNode pointer after it has released the lock.
struct SignalNode {
  yuint id = 0;
  std::string name;
  YType itype = 0;
  YSignalFlags flags = static_cast<YSignalFlags>(0);
  // Byte offset, within the instance's class struct, of the class handler's function pointer; 0
  // means the signal has no class handler.
  yuint class_offset = 0;
  YSignalAccumulator accumulator = nullptr;
  ypointer accu_data = nullptr;
  YSignalCMarshaller c_marshaller = nullptr;
  // While this is null, y_signal_emit_valist passes no raw arguments along and handlers are
  // invoked with YValues.
  YSignalCVaMarshaller va_marshaller = nullptr;
  YType return_type = Y_TYPE_NONE;
  std::vector<YType> param_types;  // with their static-scope bits
};

// One connection. It is shared because a running emission holds its own snapshot of handlers, and
// an entry must outlive its removal from the instance's list while such a snapshot still refers to
// it.
struct Handler {
  yulong id = 0;
  yuint signal_id = 0;
  // 0 accepts an emission with any detail; otherwise the emission's detail must be equal.
  YQuark detail = 0;
  YClosure* closure = nullptr;
  bool after = false;
  // Set just for handlers made by y_signal_connect_data. It guards the cast to YCClosure in
  // y_signal_handlers_disconnect_by_func.
  bool is_cclosure = false;
  // A count and not a flag, so blocks nest: after two blocks the handler runs again only after two
  // unblocks.
  int block_count = 0;
  // Read by emissions that copied the handler into their snapshot before it was taken off the
  // list.
  bool disconnected = false;
};
using HandlerPtr = std::shared_ptr<Handler>;

// Identifies a running emission so that it can be stopped. It lives inside emit_core's stack
// frame, and the emissions stack merely points to it.
struct Emission {
  ypointer instance;
  yuint signal_id;
  YQuark detail;
  bool stopped;
};

struct SignalRegistry {
  std::vector<SignalNode*> signals;  // id - 1
  // Keyed by the instance's address. An instance's entry has to be removed before its memory is
  // reused, or a new instance at the same address would inherit the old handlers.
  std::unordered_map<ypointer, std::vector<HandlerPtr>> handlers;
  yulong last_handler_id = 0;
};

// The registry is created on first use and not deleted, so it remains usable while static
// destructors run at exit.
SignalRegistry& reg() {
  static SignalRegistry* r = new SignalRegistry;
  return *r;
}

// Innermost emission last. Being thread-local, it needs no lock, and a stop request reaches only
// emissions running on the calling thread.
thread_local std::vector<Emission*> emissions;

// Signals are stored and looked up in this form, so "size_changed" and "size-changed" name the
// same signal.
std::string canonical_name(const char* name) {
  std::string s = name;
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}

bool valid_signal_name(const char* name) {
  return y_param_spec_is_valid_name(name);
}

// Caller holds the lock.
SignalNode* find_signal(const std::string& name, YType itype) {
  // The outer loop climbs from the type to its ancestors, so a signal defined on the nearest type
  // wins and a derived type finds the signals of its parents.
  for (YType t = itype; t; t = y_type_parent(t))
    for (SignalNode* s : reg().signals)
      if (s->itype == t && s->name == name) return s;
  return nullptr;
}

// Ids start at 1: id 1 is element 0, while id 0 and ids past the end give null. Callers hold the
// lock, since a concurrent registration may reallocate the vector.
SignalNode* signal_by_id(yuint id) {
  auto& v = reg().signals;
  return (id >= 1 && id <= v.size()) ? v[id - 1] : nullptr;
}

YType instance_type(ypointer instance) {
  return Y_TYPE_FROM_INSTANCE(static_cast<YTypeInstance*>(instance));
}

bool check_instance(ypointer instance) {
  if (y_type_check_instance(static_cast<YTypeInstance*>(instance))) return true;
  y_critical("signal operation on an invalid instance %p", instance);
  return false;
}

// A "name::detail" of the instance's type; a name it does not have is reported.
bool parse_for_instance(ypointer instance, const ychar* detailed_signal, yuint* id,
                        YQuark* detail) {
  // TRUE makes the parser obtain the detail's quark with y_quark_from_string, so a detail string
  // not used before still gets a quark.
  if (y_signal_parse_name(detailed_signal, instance_type(instance), id, detail, TRUE)) return true;
  y_critical("invalid signal '%s' for instance %p of type '%s'", detailed_signal, instance,
             y_type_name(instance_type(instance)));
  return false;
}

// A standard marshaller for a signature, when there is one.
struct StandardEntry {
  YType ret;
  std::vector<YType> params;
  YSignalCMarshaller marshal;
  YSignalCVaMarshaller va_marshal;
};

// Compares fundamental types, so one entry serves a whole family of types: a signal returning
// nothing with one parameter derived from Y_TYPE_OBJECT gets VOID__OBJECT. The outputs are written
// only on a match.
bool find_standard_marshaller(YType ret, yuint n, const YType* types, YSignalCMarshaller* m,
                              YSignalCVaMarshaller* vm) {
// Pairs the value marshaller with its va_list twin by pasting the name: VOID__INT yields
// y_cclosure_marshal_VOID__INT and y_cclosure_marshal_VOID__INTv.
#define E(r, name, ...)                                                       \
  StandardEntry {                                                             \
    r, {__VA_ARGS__}, y_cclosure_marshal_##name, y_cclosure_marshal_##name##v \
  }
  static const StandardEntry table[] = {
      E(Y_TYPE_NONE, VOID__VOID),
      E(Y_TYPE_NONE, VOID__BOOLEAN, Y_TYPE_BOOLEAN),
      E(Y_TYPE_NONE, VOID__CHAR, Y_TYPE_CHAR),
      E(Y_TYPE_NONE, VOID__UCHAR, Y_TYPE_UCHAR),
      E(Y_TYPE_NONE, VOID__INT, Y_TYPE_INT),
      E(Y_TYPE_NONE, VOID__UINT, Y_TYPE_UINT),
      E(Y_TYPE_NONE, VOID__LONG, Y_TYPE_LONG),
      E(Y_TYPE_NONE, VOID__ULONG, Y_TYPE_ULONG),
      E(Y_TYPE_NONE, VOID__ENUM, Y_TYPE_ENUM),
      E(Y_TYPE_NONE, VOID__FLAGS, Y_TYPE_FLAGS),
      E(Y_TYPE_NONE, VOID__FLOAT, Y_TYPE_FLOAT),
      E(Y_TYPE_NONE, VOID__DOUBLE, Y_TYPE_DOUBLE),
      E(Y_TYPE_NONE, VOID__STRING, Y_TYPE_STRING),
      E(Y_TYPE_NONE, VOID__PARAM, Y_TYPE_PARAM),
      E(Y_TYPE_NONE, VOID__BOXED, Y_TYPE_BOXED),
      E(Y_TYPE_NONE, VOID__POINTER, Y_TYPE_POINTER),
      E(Y_TYPE_NONE, VOID__OBJECT, Y_TYPE_OBJECT),
      E(Y_TYPE_NONE, VOID__VARIANT, Y_TYPE_VARIANT),
      E(Y_TYPE_NONE, VOID__UINT_POINTER, Y_TYPE_UINT, Y_TYPE_POINTER),
      E(Y_TYPE_BOOLEAN, BOOL__FLAGS, Y_TYPE_FLAGS),
      E(Y_TYPE_STRING, STRING__OBJECT_POINTER, Y_TYPE_OBJECT, Y_TYPE_POINTER),
      E(Y_TYPE_BOOLEAN, BOOL__BOXED_BOXED, Y_TYPE_BOXED, Y_TYPE_BOXED),
  };
#undef E
  for (const StandardEntry& e : table) {
    if (y_type_fundamental(ret) != e.ret || e.params.size() != n) continue;
    bool match = true;
    // With n equal to 0 the loop does not run and match stays true, so types may be null for a
    // signal without parameters.
    for (yuint i = 0; i < n && match; ++i)
      match = y_type_fundamental(types[i] & ~Y_SIGNAL_TYPE_STATIC_SCOPE) == e.params[i];
    if (match) {
      *m = e.marshal;
      *vm = e.va_marshal;
      return true;
    }
  }
  // A signature outside the table, such as a boolean result with no parameters, ends here, and the
  // registration then needs a marshaller from the caller.
  return false;
}

// Uses the instance's actual type, not the type the signal was registered on. Types that are
// neither objects nor param specs have their pointer stored directly in the first data slot.
void init_instance_value(YValue* v, ypointer instance) {
  YType t = instance_type(instance);
  y_value_init(v, t);
  switch (y_type_fundamental(t)) {
    case Y_TYPE_OBJECT:
      y_value_set_object(v, instance);
      break;
    case Y_TYPE_PARAM:
      y_value_set_param(v, static_cast<YParamSpec*>(instance));
      break;
    default:
      v->data[0].v_pointer = instance;
      break;
  }
}

// State shared by the stages of one emission. It must stay at one address while the emission runs,
// because the emissions stack points into it.
struct EmitContext {
  SignalNode* signal;
  YQuark detail;
  const YValue* params;   // instance first
  va_list* handler_args;  // the arguments after the instance, or NULL
  YValue* accu;           // the result so far, or NULL without a return type
  Emission emission;
  YSignalInvocationHint hint;
};

// Runs one closure; returns FALSE when the accumulator ends the emission.
bool run_closure(EmitContext& ctx, YClosure* closure, ypointer marshal_data, bool class_closure) {
  SignalNode* s = ctx.signal;
  yuint n_values = static_cast<yuint>(s->param_types.size() + 1);
  YValue result = Y_VALUE_INIT;
  YValue* rv = nullptr;
  // Each closure gets a fresh result, so an accumulator sees this closure's value apart from the
  // total so far. For a signal without a return type rv stays null.
  if (ctx.accu) {
    y_value_init(&result, s->return_type);
    rv = &result;
  }
  // There are three ways to call. The class handler goes straight to the signal's marshaller with
  // its function as marshal data. A connected closure takes the va_list route when raw arguments
  // are at hand and it uses the signal's own marshaller, which shows that its va_marshal fits the
  // same signature. Anything else is invoked with YValues.
  if (class_closure) {
    s->c_marshaller(closure, rv, n_values, ctx.params, &ctx.hint, marshal_data);
  } else if (ctx.handler_args && closure->va_marshal && closure->marshal == s->c_marshaller) {
    y_closure_invoke_valist(closure, rv, y_value_peek_pointer(ctx.params), *ctx.handler_args,
                            static_cast<yint>(s->param_types.size()), s->param_types.data());
  } else {
    y_closure_invoke(closure, rv, n_values, ctx.params, &ctx.hint);
  }
  bool go_on = true;
  // Without an accumulator each result overwrites the previous one and the emission continues:
  // handlers returning 1 and then 2 leave 2.
  if (ctx.accu) {
    if (s->accumulator)
      go_on = s->accumulator(&ctx.hint, ctx.accu, &result, s->accu_data);
    else
      y_value_copy(&result, ctx.accu);
    y_value_unset(&result);
  }
  return go_on;
}

// Runs the class handler if the signal was registered for this phase. A signal flagged for several
// phases has it called once in each. Returning true for "nothing to run" lets the emission carry
// on.
bool run_class_handler(EmitContext& ctx, YSignalFlags phase) {
  SignalNode* s = ctx.signal;
  if (!(s->flags & phase) || s->class_offset == 0) return true;
  ypointer instance = y_value_peek_pointer(ctx.params);
  auto* klass = reinterpret_cast<char*>(static_cast<YTypeInstance*>(instance)->y_class);
  // The pointer is read from the instance's own class at emission time, so a subclass that
  // replaced the function in its class struct gets its version called.
  ypointer fn = *reinterpret_cast<ypointer*>(klass + s->class_offset);
  if (!fn) return true;
  // The class handler is called through the signal's marshaller with the
  // function as marshal data, on a closure that carries no data.
  YCClosure cc{};
  // The closure lives on this stack frame. A count of 1 keeps a balanced ref and unref during the
  // call from bringing it to zero.
  cc.closure.ref_count = 1;
  cc.closure.marshal = s->c_marshaller;
  cc.callback = fn;
  ctx.hint.run_type = phase;
  bool go_on = run_closure(ctx, &cc.closure, fn, true);
  // The emission is already over at cleanup, so the accumulator's wish to stop has no meaning
  // here.
  if (phase == Y_SIGNAL_RUN_CLEANUP) return true;
  return go_on;
}

// Copies the matching handlers under the lock and then calls them without it. A handler connected
// during the loop is therefore not called in this pass, though one connected "after" during the
// first pass is picked up by the second, which takes its own copy.
bool run_handlers(EmitContext& ctx, bool after) {
  std::vector<HandlerPtr> list;
  ypointer instance = y_value_peek_pointer(ctx.params);
  {
    yobject::Guard g(yobject::lock());
    // An emission with detail 0 reaches only handlers without a detail. One with detail d reaches
    // those and the handlers connected for d, in the order they were connected.
    auto it = reg().handlers.find(instance);
    if (it != reg().handlers.end())
      for (const HandlerPtr& h : it->second)
        if (h->signal_id == ctx.signal->id && h->after == after &&
            (h->detail == 0 || h->detail == ctx.detail))
          list.push_back(h);
  }
  ctx.hint.run_type = after ? Y_SIGNAL_RUN_LAST : Y_SIGNAL_RUN_FIRST;
  for (const HandlerPtr& h : list) {
    // Checked just before each call and not when copying, because an earlier handler may have
    // disconnected or blocked this one.
    if (h->disconnected || h->block_count > 0) continue;
    // A handler may disconnect itself while running, which drops the handler's reference to the
    // closure; this extra one keeps the closure alive until the call returns.
    YClosure* closure = y_closure_ref(h->closure);
    bool go_on = run_closure(ctx, closure, nullptr, false);
    y_closure_unref(closure);
    if (!go_on || ctx.emission.stopped) return false;
  }
  return true;
}

// Runs the stages in a fixed order: class handler for RUN_FIRST, normal handlers, class handler
// for RUN_LAST, "after" handlers, then cleanup. A stop request or an accumulator returning false
// skips the stages that remain, except cleanup.
void emit_core(SignalNode* s, YQuark detail, const YValue* params, va_list* handler_args,
               YValue* return_value) {
  EmitContext ctx{};
  ctx.signal = s;
  ctx.detail = detail;
  ctx.params = params;
  ctx.handler_args = handler_args;
  YValue accu = Y_VALUE_INIT;
  if (s->return_type != Y_TYPE_NONE) {
    y_value_init(&accu, s->return_type);
    ctx.accu = &accu;
  }
  ctx.emission = {y_value_peek_pointer(params), s->id, detail, false};
  ctx.hint = {s->id, detail, Y_SIGNAL_RUN_FIRST};
  // Emissions started by handlers push and pop above this entry, so it is on top again when
  // pop_back runs below.
  emissions.push_back(&ctx.emission);

  // run_class_handler does not look at the stop flag, so it is tested here; run_handlers tests it
  // after each closure.
  bool go_on = run_class_handler(ctx, Y_SIGNAL_RUN_FIRST) && !ctx.emission.stopped;
  if (go_on) go_on = run_handlers(ctx, false);
  if (go_on) go_on = run_class_handler(ctx, Y_SIGNAL_RUN_LAST) && !ctx.emission.stopped;
  if (go_on) go_on = run_handlers(ctx, true);
  // Outside the go_on chain on purpose of the phase: cleanup takes place for stopped emissions
  // too.
  run_class_handler(ctx, Y_SIGNAL_RUN_CLEANUP);

  emissions.pop_back();
  if (ctx.accu) {
    if (return_value) {
      // A zeroed return_value is given the signal's return type first; one that is already
      // initialised is copied into as it stands. If no closure ran, the caller receives the
      // initial value of that type.
      if (return_value->y_type == 0) y_value_init(return_value, s->return_type);
      y_value_copy(&accu, return_value);
    }
    y_value_unset(&accu);
  }
}

// Call this after the handler has left the list and without holding the lock. Invalidation comes
// before the unref because a running emission may hold its own reference, and dropping ours alone
// would then leave the closure valid.
void release_handler(const HandlerPtr& h) {
  h->disconnected = true;
  y_closure_invalidate(h->closure);
  y_closure_unref(h->closure);
}

// Removes handlers that match from the instance's list (under the lock) and
// hands them back for release outside it.
template <typename Pred>
std::vector<HandlerPtr> take_handlers(ypointer instance, Pred pred) {
  // The predicate runs under this lock, so it should do no more than inspect the handler.
  yobject::Guard g(yobject::lock());
  std::vector<HandlerPtr> taken;
  auto it = reg().handlers.find(instance);
  if (it == reg().handlers.end()) return taken;
  auto& list = it->second;
  for (auto h = list.begin(); h != list.end();) {
    if (pred(**h)) {
      (*h)->disconnected = true;
      // The pointer is copied before the erase destroys its slot in the list. The erase returns
      // the next position, which is why only the other branch advances.
      taken.push_back(*h);
      h = list.erase(h);
    } else {
      ++h;
    }
  }
  // Drops the map entry with the last handler, so the map does not collect empty lists. The list
  // reference is dangling from here on.
  if (list.empty()) reg().handlers.erase(it);
  return taken;
}

// Returns a shared pointer, so the caller can use the handler after this lock is released even if
// another thread disconnects it meanwhile.
HandlerPtr find_handler(ypointer instance, yulong handler_id) {
  yobject::Guard g(yobject::lock());
  auto it = reg().handlers.find(instance);
  if (it != reg().handlers.end())
    for (const HandlerPtr& h : it->second)
      if (h->id == handler_id) return h;
  return nullptr;
}

}  // namespace

extern "C" {

// Validates everything before touching the registry and returns the new id, or 0 on failure.
yuint y_signal_newv(const ychar* signal_name, YType itype, YSignalFlags signal_flags,
                    yuint class_offset, YSignalAccumulator accumulator, ypointer accu_data,
                    YSignalCMarshaller c_marshaller, YType return_type, yuint n_params,
                    const YType* param_types) {
  y_return_val_if_fail(valid_signal_name(signal_name), 0);
  y_return_val_if_fail(n_params == 0 || param_types != nullptr, 0);
  YType f = y_type_fundamental(itype);
  y_return_val_if_fail(f == Y_TYPE_OBJECT || f == Y_TYPE_PARAM || f == Y_TYPE_INTERFACE, 0);
  // The static-scope bit is not part of the type and is dropped from the return type. Parameter
  // types are checked without it but stored with it, as y_signal_emit_valist needs it when
  // collecting arguments.
  return_type &= ~Y_SIGNAL_TYPE_STATIC_SCOPE;
  y_return_val_if_fail(return_type == Y_TYPE_NONE || y_type_is_value_type(return_type), 0);
  for (yuint i = 0; i < n_params; ++i)
    y_return_val_if_fail(y_type_is_value_type(param_types[i] & ~Y_SIGNAL_TYPE_STATIC_SCOPE), 0);

  YSignalCVaMarshaller va_marshaller = nullptr;
  // The table is consulted only when the caller gave no marshaller. With a custom one the va_list
  // marshaller stays null until y_signal_set_va_marshaller supplies it.
  if (!c_marshaller && !find_standard_marshaller(return_type, n_params, param_types, &c_marshaller,
                                                 &va_marshaller)) {
    y_critical("signal '%s' needs a marshaller: no standard one has its signature", signal_name);
    return 0;
  }
  // Held from the duplicate check to the push_back, so two threads cannot both register the same
  // name, and the id computed from the size matches the slot that is filled.
  yobject::Guard g(yobject::lock());
  std::string name = canonical_name(signal_name);
  if (find_signal(name, itype)) {
    y_critical("signal '%s' already exists for type '%s' or an ancestor", name.c_str(),
               y_type_name(itype));
    return 0;
  }
  auto* s = new SignalNode;
  // With 4 signals registered the new one gets id 5 and lands at index 4, as signal_by_id expects.
  s->id = static_cast<yuint>(reg().signals.size() + 1);
  s->name = name;
  s->itype = itype;
  s->flags = signal_flags;
  s->class_offset = class_offset;
  s->accumulator = accumulator;
  s->accu_data = accu_data;
  s->c_marshaller = c_marshaller;
  s->va_marshaller = va_marshaller;
  s->return_type = return_type;
  s->param_types.assign(param_types, param_types + n_params);
  reg().signals.push_back(s);
  return s->id;
}

yuint y_signal_new(const ychar* signal_name, YType itype, YSignalFlags signal_flags,
                   yuint class_offset, YSignalAccumulator accumulator, ypointer accu_data,
                   YSignalCMarshaller c_marshaller, YType return_type, yuint n_params, ...) {
  // Exactly n_params further arguments of type YType must follow. With none, the vector's data
  // pointer may be null, which y_signal_newv accepts.
  std::vector<YType> types(n_params);
  va_list ap;
  va_start(ap, n_params);
  for (yuint i = 0; i < n_params; ++i) types[i] = va_arg(ap, YType);
  va_end(ap);
  return y_signal_newv(signal_name, itype, signal_flags, class_offset, accumulator, accu_data,
                       c_marshaller, return_type, n_params, types.data());
}

void y_signal_set_va_marshaller(yuint signal_id, YType instance_type,
                                YSignalCVaMarshaller va_marshaller) {
  yobject::Guard g(yobject::lock());
  SignalNode* s = signal_by_id(signal_id);
  y_return_if_fail(s != nullptr);
  y_return_if_fail(y_type_is_a(instance_type, s->itype));
  // Affects closures connected from now on, since connecting copies this pointer into the closure.
  // The function must suit the same signature as the signal's c_marshaller.
  s->va_marshaller = va_marshaller;
}

yuint y_signal_lookup(const ychar* name, YType itype) {
  y_return_val_if_fail(name != nullptr, 0);
  yobject::Guard g(yobject::lock());
  y_type_ensure(itype);
  SignalNode* s = find_signal(canonical_name(name), itype);
  return s ? s->id : 0;
}

// The returned string belongs to the signal's node, so the caller must not free it. An unknown id
// gives null.
const ychar* y_signal_name(yuint signal_id) {
  yobject::Guard g(yobject::lock());
  SignalNode* s = signal_by_id(signal_id);
  return s ? s->name.c_str() : nullptr;
}

// Splits at the first "::", so "notify::label" gives the name "notify" and the detail "label", and
// "a::b::c" the detail "b::c". The outputs are written only on success, and either pointer may be
// null.
yboolean y_signal_parse_name(const ychar* detailed_signal, YType itype, yuint* signal_id_p,
                             YQuark* detail_p, yboolean force_detail_quark) {
  y_return_val_if_fail(detailed_signal != nullptr, FALSE);
  std::string text = detailed_signal;
  std::string name = text, detail;
  bool has_detail = false;
  size_t sep = text.find("::");
  if (sep != std::string::npos) {
    name = text.substr(0, sep);
    detail = text.substr(sep + 2);
    has_detail = true;
    // "name::" is refused, so that it cannot pass for a connection without a detail.
    if (detail.empty()) return FALSE;
  }
  if (!valid_signal_name(name.c_str())) return FALSE;
  yobject::Guard g(yobject::lock());
  y_type_ensure(itype);
  SignalNode* s = find_signal(canonical_name(name.c_str()), itype);
  if (!s) return FALSE;
  if (has_detail && !(s->flags & Y_SIGNAL_DETAILED)) return FALSE;
  if (signal_id_p) *signal_id_p = s->id;
  if (detail_p)
    *detail_p = !has_detail          ? 0
                : force_detail_quark ? y_quark_from_string(detail.c_str())
                                     : y_quark_try_string(detail.c_str());
  return TRUE;
}

yulong y_signal_connect_closure_by_id(ypointer instance, yuint signal_id, YQuark detail,
                                      YClosure* closure, yboolean after) {
  y_return_val_if_fail(closure != nullptr, 0);
  if (!check_instance(instance)) return 0;
  yobject::Guard g(yobject::lock());
  SignalNode* s = signal_by_id(signal_id);
  if (!s || !y_type_is_a(instance_type(instance), s->itype)) {
    y_critical("instance %p of type '%s' has no signal with id %u", instance,
               y_type_name(instance_type(instance)), signal_id);
    return 0;
  }
  if (detail && !(s->flags & Y_SIGNAL_DETAILED)) {
    y_critical("signal '%s' does not take a detail", s->name.c_str());
    return 0;
  }
  // The reference is taken before sinking: if sinking drops the closure's initial floating
  // reference, the handler's own one keeps it alive.
  y_closure_ref(closure);
  y_closure_sink(closure);
  // A closure that brings its own marshaller keeps it. The va_list marshaller is filled in only
  // when the closure uses the signal's marshaller, as the two must agree on the signature.
  if (!closure->marshal) closure->marshal = s->c_marshaller;
  if (closure->marshal == s->c_marshaller && !closure->va_marshal)
    closure->va_marshal = s->va_marshaller;
  auto h = std::make_shared<Handler>();
  // Incremented first, so the first id is 1 and 0 stays free to mean failure. The counter is
  // shared by all instances, so an id is not repeated between them.
  h->id = ++reg().last_handler_id;
  h->signal_id = signal_id;
  h->detail = detail;
  h->closure = closure;
  h->after = after;
  // Creates the instance's list on its first connection. Appending is what makes handlers run in
  // connection order.
  reg().handlers[instance].push_back(h);
  return h->id;
}

yulong y_signal_connect_closure(ypointer instance, const ychar* detailed_signal, YClosure* closure,
                                yboolean after) {
  if (!check_instance(instance)) return 0;
  yuint id = 0;
  YQuark detail = 0;
  if (!parse_for_instance(instance, detailed_signal, &id, &detail)) return 0;
  return y_signal_connect_closure_by_id(instance, id, detail, closure, after);
}

yulong y_signal_connect_data(ypointer instance, const ychar* detailed_signal, YCallback c_handler,
                             ypointer data, YClosureNotify destroy_data,
                             YConnectFlags connect_flags) {
  y_return_val_if_fail(detailed_signal != nullptr && c_handler != nullptr, 0);
  if (!check_instance(instance)) return 0;
  yuint id = 0;
  YQuark detail = 0;
  if (!parse_for_instance(instance, detailed_signal, &id, &detail)) return 0;
  YClosure* closure = (connect_flags & Y_CONNECT_SWAPPED)
                          ? y_cclosure_new_swap(c_handler, data, destroy_data)
                          : y_cclosure_new(c_handler, data, destroy_data);
  yulong handler_id = y_signal_connect_closure_by_id(instance, id, detail, closure,
                                                     (connect_flags & Y_CONNECT_AFTER) != 0);
  // find_handler takes the lock again inside this guard, so the lock has to be recursive. The
  // lookup may come back empty if the handler was disconnected in between.
  if (handler_id) {
    yobject::Guard g(yobject::lock());
    if (HandlerPtr h = find_handler(instance, handler_id)) h->is_cclosure = true;
  }
  return handler_id;
}

// Removal happens under the lock in take_handlers and the release after it, so code reached from
// the closure's invalidation sees a list without this handler.
void y_signal_handler_disconnect(ypointer instance, yulong handler_id) {
  y_return_if_fail(handler_id > 0);
  auto taken = take_handlers(instance, [&](const Handler& h) { return h.id == handler_id; });
  if (taken.empty()) {
    y_warning("instance %p has no handler with id '%lu'", instance, handler_id);
    return;
  }
  for (const HandlerPtr& h : taken) release_handler(h);
}

void y_signal_handler_block(ypointer instance, yulong handler_id) {
  HandlerPtr h = find_handler(instance, handler_id);
  if (!h) {
    y_warning("instance %p has no handler with id '%lu'", instance, handler_id);
    return;
  }
  yobject::Guard g(yobject::lock());
  ++h->block_count;
}

void y_signal_handler_unblock(ypointer instance, yulong handler_id) {
  HandlerPtr h = find_handler(instance, handler_id);
  yobject::Guard g(yobject::lock());
  // The count is tested under the lock, together with the decrement, so that it cannot drop below
  // 0.
  if (!h || h->block_count == 0) {
    y_warning("instance %p has no blocked handler with id '%lu'", instance, handler_id);
    return;
  }
  --h->block_count;
}

yboolean y_signal_handler_is_connected(ypointer instance, yulong handler_id) {
  return handler_id > 0 && find_handler(instance, handler_id) != nullptr;
}

yuint y_signal_handlers_disconnect_by_func(ypointer instance, ypointer func, ypointer data) {
  // Both the function and the data must match. is_cclosure is tested first because the cast is
  // valid only for a YCClosure; closures connected through y_signal_connect_closure are therefore
  // not matched, whatever they hold.
  auto taken = take_handlers(instance, [&](const Handler& h) {
    return h.is_cclosure && reinterpret_cast<YCClosure*>(h.closure)->callback == func &&
           h.closure->data == data;
  });
  for (const HandlerPtr& h : taken) release_handler(h);
  return static_cast<yuint>(taken.size());
}

// Takes the whole list at once. Unlike a disconnect by id, finding no handlers is no cause for a
// warning.
void y_signal_handlers_destroy(ypointer instance) {
  auto taken = take_handlers(instance, [](const Handler&) { return true; });
  for (const HandlerPtr& h : taken) release_handler(h);
}

// Applies the same detail rule as run_handlers. Class handlers are not considered, so a signal
// that has just a class handler gives FALSE.
yboolean y_signal_has_handler_pending(ypointer instance, yuint signal_id, YQuark detail,
                                      yboolean may_be_blocked) {
  yobject::Guard g(yobject::lock());
  auto it = reg().handlers.find(instance);
  if (it == reg().handlers.end()) return FALSE;
  for (const HandlerPtr& h : it->second)
    if (h->signal_id == signal_id && (h->detail == 0 || h->detail == detail) &&
        (may_be_blocked || h->block_count == 0))
      return TRUE;
  return FALSE;
}

// The array must hold the instance first and then one value per parameter, because the closures
// are told to expect that many. No raw arguments exist here, so handlers are invoked with YValues.
void y_signal_emitv(const YValue* instance_and_params, yuint signal_id, YQuark detail,
                    YValue* return_value) {
  y_return_if_fail(instance_and_params != nullptr);
  ypointer instance = y_value_peek_pointer(instance_and_params);
  if (!check_instance(instance)) return;
  SignalNode* s;
  {
    yobject::Guard g(yobject::lock());
    s = signal_by_id(signal_id);
  }
  if (!s || !y_type_is_a(instance_type(instance), s->itype)) {
    y_critical("instance %p has no signal with id %u", instance, signal_id);
    return;
  }
  emit_core(s, detail, instance_and_params, nullptr, return_value);
}

void y_signal_emit_valist(ypointer instance, yuint signal_id, YQuark detail, va_list var_args) {
  if (!check_instance(instance)) return;
  SignalNode* s;
  {
    yobject::Guard g(yobject::lock());
    s = signal_by_id(signal_id);
  }
  if (!s || !y_type_is_a(instance_type(instance), s->itype)) {
    y_critical("instance %p of type '%s' has no signal with id %u", instance,
               y_type_name(instance_type(instance)), signal_id);
    return;
  }
  if (detail && !(s->flags & Y_SIGNAL_DETAILED)) {
    y_critical("signal '%s' does not take a detail", s->name.c_str());
    return;
  }
  // Two copies are needed because reading a va_list advances it: args is used up by collection,
  // while handler_args stays at the first argument for the va_list marshallers. The caller's own
  // list is left alone.
  va_list args;
  va_copy(args, var_args);
  va_list handler_args;
  va_copy(handler_args, var_args);
  size_t n = s->param_types.size();
  // Each slot starts out zeroed because the loop at the end unsets all of them, including those
  // that a failed collection did not reach.
  std::vector<YValue> values(n + 1, YValue Y_VALUE_INIT);
  init_instance_value(&values[0], instance);
  bool ok = true;
  for (size_t i = 0; i < n && ok; ++i) {
    YType t = s->param_types[i];
    y_value_init(&values[i + 1], t & ~Y_SIGNAL_TYPE_STATIC_SCOPE);
    ok = yobject::value_collect(&values[i + 1], &args, (t & Y_SIGNAL_TYPE_STATIC_SCOPE) != 0);
  }
  if (ok) {
    YValue result = Y_VALUE_INIT;
    emit_core(s, detail, values.data(), s->va_marshaller ? &handler_args : nullptr,
              s->return_type != Y_TYPE_NONE ? &result : nullptr);
    if (s->return_type != Y_TYPE_NONE) {
      // After n parameters have been collected, args stands at the next variadic argument, the
      // place for the result. For a signal with two parameters the call is y_signal_emit(instance,
      // id, 0, a, b, &ret).
      yobject::value_lcopy(&result, &args);
      y_value_unset(&result);
    }
  }
  va_end(handler_args);
  va_end(args);
  for (YValue& v : values) y_value_unset(&v);
}

void y_signal_emit(ypointer instance, yuint signal_id, YQuark detail, ...) {
  va_list ap;
  va_start(ap, detail);
  y_signal_emit_valist(instance, signal_id, detail, ap);
  va_end(ap);
}

void y_signal_emit_by_name(ypointer instance, const ychar* detailed_signal, ...) {
  if (!check_instance(instance)) return;
  yuint id = 0;
  YQuark detail = 0;
  if (!parse_for_instance(instance, detailed_signal, &id, &detail)) return;
  va_list ap;
  va_start(ap, detailed_signal);
  y_signal_emit_valist(instance, id, detail, ap);
  va_end(ap);
}

// Searches from the innermost emission outwards, so when a handler re-emits the same signal the
// nested emission is the one stopped. The detail must be equal, and 0 is no wildcard here. The
// flag takes effect once the current closure returns.
void y_signal_stop_emission(ypointer instance, yuint signal_id, YQuark detail) {
  for (auto it = emissions.rbegin(); it != emissions.rend(); ++it) {
    Emission* e = *it;
    if (e->instance == instance && e->signal_id == signal_id && e->detail == detail) {
      e->stopped = true;
      return;
    }
  }
  y_warning("no emission of signal %u to stop on instance %p", signal_id, instance);
}

void y_signal_stop_emission_by_name(ypointer instance, const ychar* detailed_signal) {
  if (!check_instance(instance)) return;
  yuint id = 0;
  YQuark detail = 0;
  // The string has to carry the detail the emission was started with: a plain "notify" does not
  // stop an emission of "notify::label".
  if (!y_signal_parse_name(detailed_signal, instance_type(instance), &id, &detail, TRUE)) {
    y_critical("invalid signal '%s' for instance %p", detailed_signal, instance);
    return;
  }
  y_signal_stop_emission(instance, id, detail);
}

}  // extern "C"
