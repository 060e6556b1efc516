// Implements reference-counted objects with typed properties, change notifications and keyed user
// data. Class initialisers file property descriptions in a table keyed by the declaring type, and
// lookups walk from an object's type up through its parents in that table. Property writes, during
// construction or later, meet in one checked setter that validates a private copy, calls the
// declaring class and then emits or queues a notify signal. The base class initialiser must have
// created that signal before anything is emitted. The shared lock covers the table, the freeze
// counter with its queue, and the keyed data; it is released here before signal handlers or
// destroy callbacks run.
#define Y_LOG_DOMAIN "Yexa-YObject"
#include "yobject-private.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "yrefcount-private.h"

// Allocated by object_instance_init and deleted by the final y_object_unref only after finalize
// has run, so finalizers can still use keyed data.
struct _YObjectPrivate {
  // True while the initial reference has no owner. Atomic, because the exchange in
  // y_object_ref_sink must let exactly one caller claim that reference.
  std::atomic<bool> floating{false};
  // True only while construct() applies properties: construct-only writes are accepted then, and
  // notifications are dropped.
  bool in_construction = false;
  // Nesting depth of y_object_freeze_notify; notifications are queued while it is above zero.
  int freeze_count = 0;
  // Holds a description at most once, in the order of first change.
  std::vector<YParamSpec*> pending_notify;  // references held
  struct Datum {
    YQuark key;
    ypointer data;
    YDestroyNotify destroy;
  };
  // A key occurs at most once, because y_object_set_data_full erases the old entry before adding a
  // new one. Lookups are linear.
  std::vector<Datum> data;
};

namespace {

// Zero until register_builtin_object_types has run; object_instance_init tests for that.
YType initially_unowned_type = 0;
// Filled in by object_class_init; each notify emission uses it.
yuint notify_signal_id = 0;

// Properties installed by each class, in installation order; owned.
std::unordered_map<YType, std::vector<YParamSpec*>>& class_properties() {
  // Created on first use and never deleted, so the table works during static initialisation and
  // stays valid while static destructors run at exit.
  static auto* m = new std::unordered_map<YType, std::vector<YParamSpec*>>;
  return *m;
}

// Fallback setter: it stores nothing and only reports the id, so a class that installs writable
// properties has to supply its own.
void default_set_property(YObject* object, yuint property_id, const YValue*, YParamSpec* pspec) {
  y_object_warn_invalid_property_id(object, property_id, pspec);
}

void default_get_property(YObject* object, yuint property_id, YValue*, YParamSpec* pspec) {
  y_object_warn_invalid_property_id(object, property_id, pspec);
}

// Runs while the object still has its last reference. y_object_unref repeats this step later for
// handlers connected in the meantime.
void base_dispose(YObject* object) {
  y_signal_handlers_destroy(object);
}
// Empty so that finalize and constructed can be called without a null test.
void base_finalize(YObject*) {}
void base_constructed(YObject*) {}

// Gives names the spelling that param_new stores, so "max_width" and "max-width" find the same
// property.
std::string canonical(const char* name) {
  std::string s = name;
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}

// Searches the type itself first and then each parent, so a subclass property hides an ancestor's
// property of the same name. The result is borrowed: the table holds the reference.
YParamSpec* find_property(YType type, const char* name) {
  std::string n = canonical(name);
  yobject::Guard g(yobject::lock());
  for (YType t = type; t; t = y_type_parent(t)) {
    auto it = class_properties().find(t);
    if (it == class_properties().end()) continue;
    for (YParamSpec* p : it->second)
      if (n == p->name) return p;
  }
  return nullptr;
}

// The class that installed the property, not the object's own class. Ids are chosen per class, so
// a parent and a child may both use id 1, and only the installing class's functions can interpret
// it.
YObjectClass* owner_class(YParamSpec* pspec) {
  return static_cast<YObjectClass*>(y_type_class_peek(pspec->owner_type));
}

bool check_object(ypointer object) {
  if (Y_IS_OBJECT(object)) return true;
  y_critical("%p is not an object", object);
  return false;
}

// Has three outcomes: dropped during construction, queued once while frozen, or emitted at once.
// Setting one property three times between freeze and thaw therefore gives one emission.
void queue_or_emit_notify(YObject* object, YParamSpec* pspec) {
  YObjectPrivate* priv = object->priv;
  if (priv->in_construction) return;
  {
    yobject::Guard g(yobject::lock());
    if (priv->freeze_count > 0) {
      // The queue needs its own reference because it may outlive the caller's; thawing or the
      // object's destruction releases it.
      if (std::find(priv->pending_notify.begin(), priv->pending_notify.end(), pspec) ==
          priv->pending_notify.end())
        priv->pending_notify.push_back(y_param_spec_ref(pspec));
      return;
    }
  }
  // The property name is passed as the signal detail, which lets a handler listen for one
  // property. Handlers are user code, so this happens after the guard's scope has ended.
  y_signal_emit(object, notify_signal_id, y_quark_from_string(pspec->name), pspec);
}

// Sets one property from a value of a compatible type; FALSE with a
// warning when the value is refused.
bool set_property_checked(YObject* object, YParamSpec* pspec, const YValue* value) {
  if (!(pspec->flags & Y_PARAM_WRITABLE)) {
    y_warning("property '%s' of object class '%s' is not writable", pspec->name,
              Y_OBJECT_TYPE_NAME(object));
    return false;
  }
  // Construct-only properties pass only while construct() has the flag raised.
  if ((pspec->flags & Y_PARAM_CONSTRUCT_ONLY) && !object->priv->in_construction) {
    y_warning("construct property '%s' of object class '%s' cannot be set after construction",
              pspec->name, Y_OBJECT_TYPE_NAME(object));
    return false;
  }
  if (!y_value_type_compatible(value->y_type, pspec->value_type)) {
    y_warning("unable to set property '%s' of type '%s' from a value of type '%s'", pspec->name,
              y_type_name(pspec->value_type), y_type_name(value->y_type));
    return false;
  }
  // The setter receives a copy of exactly the property's type, so neither validation nor the
  // setter touches the caller's value.
  YValue tmp = Y_VALUE_INIT;
  y_value_init(&tmp, pspec->value_type);
  y_value_copy(value, &tmp);
  // Validation returns TRUE when it had to alter the value, and that counts as a refusal here.
  // With a range of 0 to 10, a 15 becomes 10 in the copy, the copy is discarded, and the property
  // keeps its old value.
  if (y_param_value_validate(pspec, &tmp)) {
    y_warning("value of type '%s' is invalid or out of range for property '%s' of type '%s'",
              y_type_name(value->y_type), pspec->name, y_type_name(pspec->value_type));
    y_value_unset(&tmp);
    return false;
  }
  YObjectClass* klass = owner_class(pspec);
  klass->set_property(object, pspec->param_id, &tmp, pspec);
  y_value_unset(&tmp);
  // Without the explicit flag a notification follows every accepted write, even one that repeats
  // the current value. With the flag, the class has to call y_object_notify itself.
  if (!(pspec->flags & Y_PARAM_EXPLICIT_NOTIFY)) queue_or_emit_notify(object, pspec);
  return true;
}

// The value must already be initialised with the property's type; callers check beforehand that
// the property is readable.
void get_property_into(YObject* object, YParamSpec* pspec, YValue* value) {
  YObjectClass* klass = owner_class(pspec);
  klass->get_property(object, pspec->param_id, value, pspec);
}

YParamSpec* lookup_or_warn(YObject* object, const char* name) {
  YParamSpec* pspec = find_property(Y_OBJECT_TYPE(object), name);
  if (!pspec)
    y_warning("object class '%s' has no property named '%s'", Y_OBJECT_TYPE_NAME(object), name);
  return pspec;
}

// A borrowed description with an owned value. The struct is copied bit by bit into the vector, so
// only the vector's copy may be unset.
struct NamedValue {
  YParamSpec* pspec;
  YValue value;
};

// Creates the instance, writes the construct properties, then the ordinary ones, and finally calls
// constructed. The given values stay the caller's to clear. A refused value only causes a warning;
// the object is still returned.
YObject* construct(YType object_type, std::vector<NamedValue>& given) {
  if (!y_type_is_a(object_type, Y_TYPE_OBJECT)) {
    y_critical("cannot create an object of non-object type '%s'",
               y_type_name(object_type) ? y_type_name(object_type) : "<invalid>");
    return nullptr;
  }
  auto* object = reinterpret_cast<YObject*>(y_type_create_instance(object_type));
  if (!object) return nullptr;
  object->priv->in_construction = true;
  yuint n = 0;
  // Listed from the root class down, so an ancestor's construct properties are set before those of
  // its subclasses.
  YParamSpec** all = y_object_class_list_properties(Y_OBJECT_GET_CLASS(object), &n);
  for (yuint i = 0; i < n; ++i) {
    YParamSpec* pspec = all[i];
    if (!(pspec->flags & (Y_PARAM_CONSTRUCT | Y_PARAM_CONSTRUCT_ONLY))) continue;
    // The first match wins if a construct property was given twice. Ordinary properties are all
    // applied in turn below, so there the last one wins.
    auto it = std::find_if(given.begin(), given.end(),
                           [&](const NamedValue& nv) { return nv.pspec == pspec; });
    // Construct properties are always written, from the default when the caller gave nothing, so a
    // class can rely on its setter having been called for them.
    set_property_checked(object, pspec,
                         it != given.end() ? &it->value : y_param_spec_get_default_value(pspec));
  }
  // Only the array is the caller's; the descriptions in it are borrowed.
  y_free(all);
  // Ordinary properties follow in the caller's order, when the construct properties are already in
  // place.
  for (NamedValue& nv : given)
    if (!(nv.pspec->flags & (Y_PARAM_CONSTRUCT | Y_PARAM_CONSTRUCT_ONLY)))
      set_property_checked(object, nv.pspec, &nv.value);
  // Lowered before constructed runs, so changes made there do notify, and construct-only
  // properties are closed from that point.
  object->priv->in_construction = false;
  Y_OBJECT_GET_CLASS(object)->constructed(object);
  return object;
}

void clear_named(std::vector<NamedValue>& list) {
  for (NamedValue& nv : list) y_value_unset(&nv.value);
}

}  // namespace

namespace yobject {

void object_class_init(ypointer klass) {
  auto* c = static_cast<YObjectClass*>(klass);
  c->set_property = default_set_property;
  c->get_property = default_get_property;
  c->dispose = base_dispose;
  c->finalize = base_finalize;
  c->constructed = base_constructed;
  // No default handler in the base class; the signal below refers to this slot by its offset, so a
  // subclass can fill it in.
  c->notify = nullptr;
  notify_signal_id = y_signal_new(
      "notify", Y_TYPE_OBJECT,
      static_cast<YSignalFlags>(Y_SIGNAL_RUN_FIRST | Y_SIGNAL_NO_RECURSE | Y_SIGNAL_DETAILED |
                                Y_SIGNAL_ACTION | Y_SIGNAL_NO_HOOKS),
      offsetof(YObjectClass, notify), nullptr, nullptr, y_cclosure_marshal_VOID__PARAM, Y_TYPE_NONE,
      1, Y_TYPE_PARAM);
  y_signal_set_va_marshaller(notify_signal_id, Y_TYPE_OBJECT, y_cclosure_marshal_VOID__PARAMv);
}

void object_instance_init(ypointer instance) {
  auto* object = static_cast<YObject*>(instance);
  object->ref_count = 1;
  object->priv = new YObjectPrivate;
  // The test for zero covers objects made before the floating base type is registered.
  if (initially_unowned_type && y_type_is_a(Y_OBJECT_TYPE(object), initially_unowned_type))
    object->priv->floating = true;
}

void register_builtin_object_types() {
  // Adds no fields and no initialisers. What sets its subclasses apart is the floating mark that
  // object_instance_init gives them.
  initially_unowned_type =
      y_type_register_static_simple(Y_TYPE_OBJECT, "YInitiallyUnowned", sizeof(YObjectClass),
                                    nullptr, sizeof(YObject), nullptr, Y_TYPE_FLAG_ABSTRACT);
}

}  // namespace yobject

extern "C" {

YType y_object_get_type(void) {
  return Y_TYPE_OBJECT;
}

YType y_initially_unowned_get_type(void) {
  // The base type comes first because the id returned below is zero until the built-in types are
  // registered.
  y_type_ensure(Y_TYPE_OBJECT);
  return initially_unowned_type;
}

void y_object_warn_invalid_property_id(YObject* object, yuint property_id, YParamSpec* pspec) {
  y_warning("invalid property id %u for '%s' of type '%s' in '%s'", property_id,
            pspec ? pspec->name : "(null)", pspec ? y_type_name(Y_PARAM_SPEC_TYPE(pspec)) : "",
            object ? Y_OBJECT_TYPE_NAME(object) : "(null)");
}

void y_object_class_install_property(YObjectClass* oclass, yuint property_id, YParamSpec* pspec) {
  y_return_if_fail(Y_IS_OBJECT_CLASS(oclass));
  y_return_if_fail(Y_IS_PARAM_SPEC(pspec));
  y_return_if_fail(property_id > 0);
  // A description belongs to one class only: owner_type and param_id are stored in it, so
  // installing it a second time is refused.
  y_return_if_fail(pspec->owner_type == 0);
  // construct() writes these properties for every new object, which a read-only property could not
  // accept.
  if ((pspec->flags & (Y_PARAM_CONSTRUCT | Y_PARAM_CONSTRUCT_ONLY)) &&
      !(pspec->flags & Y_PARAM_WRITABLE)) {
    y_critical("construct property '%s' must be writable", pspec->name);
    return;
  }
  YType type = Y_OBJECT_CLASS_TYPE(oclass);
  yobject::Guard g(yobject::lock());
  auto& list = class_properties()[type];
  // Only the class's own list is checked, so a subclass may install a name that an ancestor
  // already uses.
  for (YParamSpec* p : list) {
    if (std::string(p->name) == pspec->name) {
      y_critical("class '%s' already has a property named '%s'", y_type_name(type), pspec->name);
      return;
    }
  }
  pspec->owner_type = type;
  pspec->param_id = property_id;
  // Takes over a floating reference or adds one. The refusals above return before this, leaving
  // the caller's reference as it was.
  list.push_back(y_param_spec_ref_sink(pspec));
}

// The count includes the reserved slot: with n_pspecs 3, entries 1 and 2 are installed. Null
// entries are skipped.
void y_object_class_install_properties(YObjectClass* oclass, yuint n_pspecs, YParamSpec** pspecs) {
  y_return_if_fail(pspecs != nullptr || n_pspecs == 0);
  // Index 0 is reserved (ids start at 1), as in a PROP_0-based enumeration.
  for (yuint i = 1; i < n_pspecs; ++i)
    if (pspecs[i]) y_object_class_install_property(oclass, i, pspecs[i]);
}

YParamSpec* y_object_class_find_property(YObjectClass* oclass, const ychar* property_name) {
  y_return_val_if_fail(Y_IS_OBJECT_CLASS(oclass), nullptr);
  y_return_val_if_fail(property_name != nullptr, nullptr);
  return find_property(Y_OBJECT_CLASS_TYPE(oclass), property_name);
}

// Returns a new array that the caller releases with y_free, without releasing its elements. A
// parent with a and b and a child with c give a, b, c and a closing null, with a count of 3.
YParamSpec** y_object_class_list_properties(YObjectClass* oclass, yuint* n_properties) {
  y_return_val_if_fail(Y_IS_OBJECT_CLASS(oclass), nullptr);
  std::vector<YType> chain;
  // Inserting at the front turns the walk from child to root into root-first order.
  for (YType t = Y_OBJECT_CLASS_TYPE(oclass); t; t = y_type_parent(t))
    chain.insert(chain.begin(), t);
  std::vector<YParamSpec*> out;
  {
    yobject::Guard g(yobject::lock());
    for (YType t : chain) {
      auto it = class_properties().find(t);
      if (it != class_properties().end())
        out.insert(out.end(), it->second.begin(), it->second.end());
    }
  }
  auto* arr = y_new0(YParamSpec*, out.size() + 1);
  std::copy(out.begin(), out.end(), arr);
  if (n_properties) *n_properties = static_cast<yuint>(out.size());
  return arr;
}

// Works in two phases: all names are resolved and all values collected before an object exists, so
// an unknown name or a bad argument returns null without creating one.
ypointer y_object_new_valist(YType object_type, const ychar* first_property_name,
                             va_list var_args) {
  y_return_val_if_fail(y_type_is_a(object_type, Y_TYPE_OBJECT), nullptr);
  // Referencing the class makes sure its initialiser has run and its properties are installed
  // before the lookups below.
  auto* klass = static_cast<YObjectClass*>(y_type_class_ref(object_type));
  std::vector<NamedValue> given;
  va_list args;
  // Collecting needs the address of a va_list. Where that type is an array, a parameter has
  // decayed to a pointer and its address has the wrong type, so a local copy is used.
  va_copy(args, var_args);
  for (const char* name = first_property_name; name; name = va_arg(args, const char*)) {
    YParamSpec* pspec = y_object_class_find_property(klass, name);
    if (!pspec) {
      y_critical("object class '%s' has no property named '%s'", y_type_name(object_type), name);
      va_end(args);
      clear_named(given);
      return nullptr;
    }
    NamedValue nv{pspec, Y_VALUE_INIT};
    y_value_init(&nv.value, pspec->value_type);
    bool ok = yobject::value_collect(&nv.value, &args, false);
    // Stored before the result is tested, so that clear_named also unsets a value whose collection
    // failed.
    given.push_back(nv);
    if (!ok) {
      va_end(args);
      clear_named(given);
      return nullptr;
    }
  }
  va_end(args);
  YObject* object = construct(object_type, given);
  clear_named(given);
  return object;
}

ypointer y_object_new(YType object_type, const ychar* first_property_name, ...) {
  va_list ap;
  va_start(ap, first_property_name);
  ypointer object = y_object_new_valist(object_type, first_property_name, ap);
  va_end(ap);
  return object;
}

ypointer y_object_new_with_properties(YType object_type, yuint n_properties, const ychar* names[],
                                      const YValue values[]) {
  y_return_val_if_fail(y_type_is_a(object_type, Y_TYPE_OBJECT), nullptr);
  y_return_val_if_fail(n_properties == 0 || (names && values), nullptr);
  auto* klass = static_cast<YObjectClass*>(y_type_class_ref(object_type));
  std::vector<NamedValue> given;
  for (yuint i = 0; i < n_properties; ++i) {
    YParamSpec* pspec = y_object_class_find_property(klass, names[i]);
    if (!pspec) {
      y_critical("object class '%s' has no property named '%s'", y_type_name(object_type),
                 names[i]);
      clear_named(given);
      return nullptr;
    }
    NamedValue nv{pspec, Y_VALUE_INIT};
    // Keeps the type the caller supplied. Compatibility is judged later in set_property_checked,
    // so a mismatch gives a warning and an object without that setting, not null.
    y_value_init(&nv.value, values[i].y_type);
    y_value_copy(&values[i], &nv.value);
    given.push_back(nv);
  }
  YObject* object = construct(object_type, given);
  clear_named(given);
  return object;
}

ypointer y_object_ref(ypointer object) {
  y_return_val_if_fail(Y_IS_OBJECT(object), nullptr);
  auto* o = static_cast<YObject*>(object);
  y_return_val_if_fail(y::refcount_load(o->ref_count) > 0, nullptr);
  y::refcount_ref(o->ref_count);
  return object;
}

// The last reference passes through dispose, the count drop, handler removal, finalize and the
// release of private data, in that order.
void y_object_unref(ypointer object) {
  if (!object) return;
  y_return_if_fail(Y_IS_OBJECT(object));
  auto* o = static_cast<YObject*>(object);
  y_return_if_fail(y::refcount_load(o->ref_count) > 0);
  if (y::refcount_is_sole(o->ref_count)) {
    // dispose may take new references; only a count still at 1 afterwards ends the object.
    Y_OBJECT_GET_CLASS(o)->dispose(o);
  }
  // If dispose took a reference, the count went from 1 to 2 and falls back to 1 here: the object
  // lives on, and dispose runs again when that reference is dropped.
  if (!y::refcount_unref(o->ref_count)) return;
  // Catches handlers connected during or after dispose, and classes whose dispose does not call
  // the base one.
  y_signal_handlers_destroy(o);
  Y_OBJECT_GET_CLASS(o)->finalize(o);
  YObjectPrivate* priv = o->priv;
  // Left over when an object dies while its notifications are still frozen.
  for (YParamSpec* p : priv->pending_notify) y_param_spec_unref(p);
  // Moved out first, so a destroy callback that looks at the object's data finds an empty list,
  // not the one being walked. The private block must outlive this loop.
  auto data = std::move(priv->data);
  for (auto& d : data)
    if (d.destroy) d.destroy(d.data);
  delete priv;
  o->priv = nullptr;
  y_type_free_instance(&o->y_type_instance);
}

// On a floating object the count stays at 1 and the caller owns that reference; a second call
// raises it to 2.
ypointer y_object_ref_sink(ypointer object) {
  y_return_val_if_fail(Y_IS_OBJECT(object), nullptr);
  auto* o = static_cast<YObject*>(object);
  if (!o->priv->floating.exchange(false)) y_object_ref(object);
  return object;
}

yboolean y_object_is_floating(ypointer object) {
  y_return_val_if_fail(Y_IS_OBJECT(object), FALSE);
  return static_cast<YObject*>(object)->priv->floating.load();
}

// Leaves the count alone: the next y_object_ref_sink takes over an existing reference instead of
// adding one.
void y_object_force_floating(YObject* object) {
  y_return_if_fail(Y_IS_OBJECT(object));
  object->priv->floating = true;
}

void y_object_set_valist(YObject* object, const ychar* first_property_name, va_list var_args) {
  if (!check_object(object)) return;
  va_list args;
  va_copy(args, var_args);
  // Handlers run only after the whole list is applied, and once per property however often it was
  // set.
  y_object_freeze_notify(object);
  for (const char* name = first_property_name; name; name = va_arg(args, const char*)) {
    YParamSpec* pspec = lookup_or_warn(object, name);
    // The type of the next argument is known only from the property, so after an unknown name the
    // rest of the list cannot be read. Properties set before it keep their new values.
    if (!pspec) break;
    YValue value = Y_VALUE_INIT;
    y_value_init(&value, pspec->value_type);
    bool ok = yobject::value_collect(&value, &args, false);
    // A refused value does not end the loop, since its argument has already been consumed.
    if (ok) set_property_checked(object, pspec, &value);
    y_value_unset(&value);
    if (!ok) break;
  }
  y_object_thaw_notify(object);
  va_end(args);
}

void y_object_get_valist(YObject* object, const ychar* first_property_name, va_list var_args) {
  if (!check_object(object)) return;
  va_list args;
  va_copy(args, var_args);
  for (const char* name = first_property_name; name; name = va_arg(args, const char*)) {
    YParamSpec* pspec = lookup_or_warn(object, name);
    if (!pspec) break;
    if (!(pspec->flags & Y_PARAM_READABLE)) {
      y_warning("property '%s' of object class '%s' is not readable", pspec->name,
                Y_OBJECT_TYPE_NAME(object));
      break;
    }
    YValue value = Y_VALUE_INIT;
    y_value_init(&value, pspec->value_type);
    get_property_into(object, pspec, &value);
    // Writes the result through the pointer that the caller passed after the property name.
    bool ok = yobject::value_lcopy(&value, &args);
    y_value_unset(&value);
    if (!ok) break;
  }
  va_end(args);
}

void y_object_set(ypointer object, const ychar* first_property_name, ...) {
  va_list ap;
  va_start(ap, first_property_name);
  y_object_set_valist(static_cast<YObject*>(object), first_property_name, ap);
  va_end(ap);
}

void y_object_get(ypointer object, const ychar* first_property_name, ...) {
  va_list ap;
  va_start(ap, first_property_name);
  y_object_get_valist(static_cast<YObject*>(object), first_property_name, ap);
  va_end(ap);
}

void y_object_set_property(YObject* object, const ychar* property_name, const YValue* value) {
  if (!check_object(object)) return;
  y_return_if_fail(property_name != nullptr);
  y_return_if_fail(value != nullptr && value->y_type != 0);
  YParamSpec* pspec = lookup_or_warn(object, property_name);
  if (!pspec) return;
  set_property_checked(object, pspec, value);
}

void y_object_get_property(YObject* object, const ychar* property_name, YValue* value) {
  if (!check_object(object)) return;
  y_return_if_fail(property_name != nullptr && value != nullptr);
  YParamSpec* pspec = lookup_or_warn(object, property_name);
  if (!pspec) return;
  if (!(pspec->flags & Y_PARAM_READABLE)) {
    y_warning("property '%s' of object class '%s' is not readable", pspec->name,
              Y_OBJECT_TYPE_NAME(object));
    return;
  }
  // An all-zero value takes on the property's type; an initialised one keeps its type and must be
  // able to receive the property's.
  if (value->y_type == 0) y_value_init(value, pspec->value_type);
  if (!y_value_type_compatible(pspec->value_type, value->y_type)) {
    y_warning("cannot retrieve property '%s' of type '%s' as a value of type '%s'", pspec->name,
              y_type_name(pspec->value_type), y_type_name(value->y_type));
    return;
  }
  // The getter fills a value of the property's own type, which may differ from the compatible type
  // the caller chose.
  YValue tmp = Y_VALUE_INIT;
  y_value_init(&tmp, pspec->value_type);
  get_property_into(object, pspec, &tmp);
  y_value_copy(&tmp, value);
  y_value_unset(&tmp);
}

void y_object_notify_by_pspec(YObject* object, YParamSpec* pspec) {
  if (!check_object(object)) return;
  y_return_if_fail(Y_IS_PARAM_SPEC(pspec));
  queue_or_emit_notify(object, pspec);
}

void y_object_notify(YObject* object, const ychar* property_name) {
  if (!check_object(object)) return;
  y_return_if_fail(property_name != nullptr);
  YParamSpec* pspec = lookup_or_warn(object, property_name);
  if (pspec) queue_or_emit_notify(object, pspec);
}

// Calls nest, and each needs its own y_object_thaw_notify.
void y_object_freeze_notify(YObject* object) {
  if (!check_object(object)) return;
  yobject::Guard g(yobject::lock());
  ++object->priv->freeze_count;
}

void y_object_thaw_notify(YObject* object) {
  if (!check_object(object)) return;
  std::vector<YParamSpec*> pending;
  {
    yobject::Guard g(yobject::lock());
    if (object->priv->freeze_count == 0) {
      y_critical("notifications of object %p are not frozen", static_cast<void*>(object));
      return;
    }
    if (--object->priv->freeze_count > 0) return;
    // Emptied under the lock and emitted outside it, so a handler can freeze the object or change
    // properties again and start a new queue.
    pending = std::move(object->priv->pending_notify);
    object->priv->pending_notify.clear();
  }
  // Keeps the object alive through the loop if a handler drops the last outside reference.
  y_object_ref(object);
  for (YParamSpec* p : pending) {
    y_signal_emit(object, notify_signal_id, y_quark_from_string(p->name), p);
    // Releases the reference taken when the notification was queued.
    y_param_spec_unref(p);
  }
  y_object_unref(object);
}

// Replaces whatever is stored under the key; null data just removes the entry, and its destroy
// function is then not kept.
void y_object_set_data_full(YObject* object, const ychar* key, ypointer data,
                            YDestroyNotify destroy) {
  if (!check_object(object)) return;
  y_return_if_fail(key != nullptr);
  YQuark q = y_quark_from_string(key);
  YObjectPrivate::Datum old{0, nullptr, nullptr};
  {
    yobject::Guard g(yobject::lock());
    auto& list = object->priv->data;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d.key == q; });
    if (it != list.end()) {
      old = *it;
      list.erase(it);
    }
    if (data) list.push_back({q, data, destroy});
  }
  // Called after the guard's scope, because the callback is user code that may use this object
  // again. It runs even when the same pointer was stored anew.
  if (old.destroy) old.destroy(old.data);
}

void y_object_set_data(YObject* object, const ychar* key, ypointer data) {
  y_object_set_data_full(object, key, data, nullptr);
}

ypointer y_object_get_data(YObject* object, const ychar* key) {
  if (!check_object(object)) return nullptr;
  y_return_val_if_fail(key != nullptr, nullptr);
  // Looks the key up without creating a quark; a string that never became one cannot be a stored
  // key.
  YQuark q = y_quark_try_string(key);
  if (!q) return nullptr;
  yobject::Guard g(yobject::lock());
  for (const auto& d : object->priv->data)
    if (d.key == q) return d.data;
  return nullptr;
}

// Removes the entry without calling its destroy function, so the caller takes over the data.
ypointer y_object_steal_data(YObject* object, const ychar* key) {
  if (!check_object(object)) return nullptr;
  y_return_val_if_fail(key != nullptr, nullptr);
  YQuark q = y_quark_try_string(key);
  if (!q) return nullptr;
  yobject::Guard g(yobject::lock());
  auto& list = object->priv->data;
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d.key == q; });
  if (it == list.end()) return nullptr;
  ypointer data = it->data;
  list.erase(it);
  return data;
}

}  // extern "C"
