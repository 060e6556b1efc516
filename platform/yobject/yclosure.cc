// Implements closures: reference-counted callbacks with attached data, notifiers and a marshaller
// that turns arguments into a C call. A closure starts with one floating reference, which
// y_closure_sink drops once an owner has taken its own. Invalidation happens once and stops
// further calls; dropping the last reference invalidates first, then runs the finalize notifiers
// and frees the memory. A call goes through va_marshal when one is set, or else the argument list
// is collected into YValues and handed to the ordinary marshaller.
#define Y_LOG_DOMAIN "Yexa-YObject"
#include "yobject-private.h"

#include <mutex>
#include <utility>
#include <vector>

#include "yrefcount-private.h"

struct _YClosurePrivate {
  // Run after the last reference is gone, just before the memory is freed.
  std::vector<std::pair<ypointer, YClosureNotify>> finalize_notifiers;
  // Run once, when the closure becomes invalid; the closure itself is still alive then.
  std::vector<std::pair<ypointer, YClosureNotify>> invalidate_notifiers;
  // Handed to both kinds of marshaller as is. The standard ones call it in place of the closure's
  // callback when it is not null.
  ypointer marshal_data = nullptr;
};

namespace {

// The flag bits of a closure share a word, so changes to them are serialised.
std::mutex& flags_lock() {
  // Allocated and never deleted, so closures released during program exit can still lock it.
  static std::mutex* m = new std::mutex;
  return *m;
}

void run_notifiers(YClosure* closure, std::vector<std::pair<ypointer, YClosureNotify>>& list) {
  // The list is moved out first, so a notifier that adds or removes entries on the same closure
  // does not disturb this loop.
  auto notifiers = std::move(list);
  list.clear();
  for (auto& [data, fn] : notifiers) fn(data, closure);
}

}  // namespace

extern "C" {

YClosure* y_closure_new_simple(yuint sizeof_closure, ypointer data) {
  y_return_val_if_fail(sizeof_closure >= sizeof(YClosure), nullptr);
  // A larger size leaves room for a structure that begins with YClosure, such as YCClosure.
  // Zeroing makes the closure valid and without marshaller.
  auto* closure = static_cast<YClosure*>(y_malloc0(sizeof_closure));
  closure->ref_count = 1;
  closure->floating = 1;
  closure->data = data;
  closure->priv = new YClosurePrivate;
  return closure;
}

YClosure* y_cclosure_new(YCallback callback_func, ypointer user_data, YClosureNotify destroy_data) {
  y_return_val_if_fail(callback_func != nullptr, nullptr);
  YClosure* closure = y_closure_new_simple(sizeof(YCClosure), user_data);
  // destroy_data is an ordinary finalize notifier, so user_data stays usable until the closure is
  // freed.
  if (destroy_data) y_closure_add_finalize_notifier(closure, user_data, destroy_data);
  reinterpret_cast<YCClosure*>(closure)->callback = reinterpret_cast<ypointer>(callback_func);
  return closure;
}

YClosure* y_cclosure_new_swap(YCallback callback_func, ypointer user_data,
                              YClosureNotify destroy_data) {
  YClosure* closure = y_cclosure_new(callback_func, user_data, destroy_data);
  if (closure) closure->derivative_flag = 1;
  return closure;
}

YClosure* y_closure_ref(YClosure* closure) {
  y_return_val_if_fail(closure != nullptr, nullptr);
  y_return_val_if_fail(y::refcount_load(closure->ref_count) > 0, nullptr);
  y::refcount_ref(closure->ref_count);
  return closure;
}

void y_closure_invalidate(YClosure* closure) {
  y_return_if_fail(closure != nullptr);
  {
    // Setting the flag under the lock lets only the first caller go on. The lock is released
    // before the notifiers run, since they may call functions here that take it again.
    std::lock_guard<std::mutex> g(flags_lock());
    if (closure->is_invalid) return;
    closure->is_invalid = 1;
  }
  // Keeps the closure alive if a notifier drops a reference to it.
  y_closure_ref(closure);
  run_notifiers(closure, closure->priv->invalidate_notifiers);
  y_closure_unref(closure);
}

void y_closure_unref(YClosure* closure) {
  if (!closure) return;
  y_return_if_fail(y::refcount_load(closure->ref_count) > 0);
  // Invalidation comes before the count drops, so its notifiers see a live closure. From a count
  // of 1, y_closure_invalidate goes to 2 and back to 1, and the next line takes it to 0. A
  // notifier that keeps a new reference prevents the free, but the closure stays invalid.
  if (y::refcount_is_sole(closure->ref_count)) y_closure_invalidate(closure);
  if (!y::refcount_unref(closure->ref_count)) return;
  run_notifiers(closure, closure->priv->finalize_notifiers);
  delete closure->priv;
  y_free(closure);
}

// An owner calls y_closure_ref and then this: the count goes from 1 to 2 and back to 1. Later
// calls find the floating flag clear and change nothing, whereas sinking without a reference of
// one's own frees a new closure.
void y_closure_sink(YClosure* closure) {
  y_return_if_fail(closure != nullptr);
  bool was_floating;
  {
    std::lock_guard<std::mutex> g(flags_lock());
    was_floating = closure->floating;
    closure->floating = 0;
  }
  if (was_floating) y_closure_unref(closure);
}

void y_closure_add_finalize_notifier(YClosure* closure, ypointer notify_data,
                                     YClosureNotify notify_func) {
  y_return_if_fail(closure != nullptr && notify_func != nullptr);
  closure->priv->finalize_notifiers.emplace_back(notify_data, notify_func);
}

void y_closure_add_invalidate_notifier(YClosure* closure, ypointer notify_data,
                                       YClosureNotify notify_func) {
  y_return_if_fail(closure != nullptr && notify_func != nullptr);
  // The list has already been run by then, so a late entry would never be called.
  y_return_if_fail(!closure->is_invalid);
  closure->priv->invalidate_notifiers.emplace_back(notify_data, notify_func);
}

void y_closure_remove_finalize_notifier(YClosure* closure, ypointer notify_data,
                                        YClosureNotify notify_func) {
  y_return_if_fail(closure != nullptr);
  auto& list = closure->priv->finalize_notifiers;
  for (auto it = list.begin(); it != list.end(); ++it) {
    // Both function and data must match. Only the first match goes, so a pair added twice must be
    // removed twice.
    if (it->first == notify_data && it->second == notify_func) {
      list.erase(it);
      return;
    }
  }
  y_warning("no finalize notifier %p with data %p on closure %p",
            reinterpret_cast<void*>(notify_func), notify_data, static_cast<void*>(closure));
}

void y_closure_set_marshal(YClosure* closure, YClosureMarshal marshal) {
  y_return_if_fail(closure != nullptr && marshal != nullptr);
  closure->marshal = marshal;
}

void y_closure_set_va_marshal(YClosure* closure, YVaClosureMarshal va_marshal) {
  y_return_if_fail(closure != nullptr);
  closure->va_marshal = va_marshal;
}

void y_closure_set_marshal_data(YClosure* closure, ypointer marshal_data) {
  y_return_if_fail(closure != nullptr);
  closure->priv->marshal_data = marshal_data;
}

void y_closure_invoke(YClosure* closure, YValue* return_value, yuint n_param_values,
                      const YValue* param_values, ypointer invocation_hint) {
  y_return_if_fail(closure != nullptr);
  // An invalid closure is skipped silently and return_value keeps what it had.
  if (closure->is_invalid) return;
  if (!closure->marshal) {
    y_critical("closure %p has no marshaller", static_cast<void*>(closure));
    return;
  }
  // The callback may disconnect or release its own closure, so a reference is held across the
  // call.
  y_closure_ref(closure);
  closure->marshal(closure, return_value, n_param_values, param_values, invocation_hint,
                   closure->priv->marshal_data);
  y_closure_unref(closure);
}

void y_closure_invoke_valist(YClosure* closure, YValue* return_value, ypointer instance,
                             va_list args, yint n_params, YType* param_types) {
  y_return_if_fail(closure != nullptr);
  y_return_if_fail(n_params >= 0 && (n_params == 0 || param_types != nullptr));
  if (closure->is_invalid) return;
  if (closure->va_marshal) {
    y_closure_ref(closure);
    va_list copy;
    // Works on a copy, so the caller's args is not advanced.
    va_copy(copy, args);
    closure->va_marshal(closure, return_value, instance, copy, closure->priv->marshal_data,
                        n_params, param_types);
    va_end(copy);
    y_closure_unref(closure);
    return;
  }
  // Slot 0 is the instance and the arguments follow: two parameters need three values. All start
  // zeroed, so the slots after a failed argument hold nothing at cleanup.
  std::vector<YValue> values(static_cast<size_t>(n_params) + 1, YValue Y_VALUE_INIT);
  y_value_init(&values[0], Y_TYPE_POINTER);
  y_value_set_pointer(&values[0], instance);
  va_list copy;
  va_copy(copy, args);
  bool ok = true;
  for (yint i = 0; i < n_params && ok; ++i) {
    // The static-scope bit travels in the type word but is not part of the type id, so it is
    // removed here and passed on separately below.
    YType type = param_types[i] & ~Y_SIGNAL_TYPE_STATIC_SCOPE;
    y_value_init(&values[i + 1], type);
    ok = yobject::value_collect(&values[i + 1], &copy,
                                (param_types[i] & Y_SIGNAL_TYPE_STATIC_SCOPE) != 0);
  }
  va_end(copy);
  if (ok)
    y_closure_invoke(closure, return_value, static_cast<yuint>(values.size()), values.data(),
                     nullptr);
  for (YValue& v : values) y_value_unset(&v);
}

}  // extern "C"
