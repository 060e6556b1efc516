// Keeps the process-wide table of runtime types and builds classes and instances from it. A type
// id leads straight to its node: a fundamental id indexes a fixed array, a derived one a deque,
// and names reach the same nodes through their quarks. Registration checks the parent's rules and
// appends a node; the class is built later, on first reference, from a copy of the parent's class.
// Node lookups happen under one recursive lock, and the first call to reach registry() fills in
// the built-in types. Instances are zeroed memory pointed at their class, then initialised from
// base to derived.
#define Y_LOG_DOMAIN "Yexa-YObject"
#include "yobject-private.h"

#include <cstring>
#include <deque>
#include <vector>

namespace yobject {
namespace {

// What a fundamental type allows.
enum FundamentalFlags : unsigned {
  // Without this bit a type has no class structure: its class_size is stored as 0 and
  // y_type_class_ref refuses it.
  kClassed = 1 << 0,
  kInstantiatable = 1 << 1,
  kDerivable = 1 << 2,      // types may be derived from the fundamental
  kDeepDerivable = 1 << 3,  // and from those derived types
  kValue = 1 << 4,          // values of it (or of its derived types) exist
};

// One registered type. A node whose id is 0 is an unused fundamental slot, which node_of reports
// as no type. Derived nodes are appended and not removed, so a pointer to one stays good while
// further types are registered.
struct TypeNode {
  YType id = 0;
  const char* name = nullptr;  // the quark's string: it lives as long as the process
  YQuark qname = 0;
  YType parent = 0;
  YType fundamental = 0;
  yuint depth = 1;
  unsigned fflags = 0;  // of the fundamental
  unsigned flags = 0;   // YTypeFlags
  yuint class_size = 0;
  yuint instance_size = 0;
  YClassInitFunc class_init = nullptr;
  YInstanceInitFunc instance_init = nullptr;
  // Null until class_ref_locked builds the class, which then stays for the life of the process.
  void* klass = nullptr;
  TypeExtra extra;
  // Direct descendants only, in the order they were registered.
  std::vector<YType> children;
};

// Derived ids are spaced 4 apart from here, in step with positions in Registry::derived: the third
// derived type gets kFirstDerived + 8, and node_of turns that back into index 8 / 4 = 2.
constexpr YType kFirstDerived = Y_TYPE_FUNDAMENTAL_MAX + 4;
// Slots for the fundamentals there are (the last one is YVariant), not for
// every id the fundamental range could hold: the registry is built when a
// short-lived tool first uses a type, and each node is memory to clear.
constexpr size_t kFundamentalSlots = (Y_TYPE_VARIANT >> Y_TYPE_FUNDAMENTAL_SHIFT) + 1;

// Guarded by lock(). The two node stores hold the types themselves, and by_quark maps names onto
// their ids, so a new node must be entered in both to be found by id and by name.
struct Registry {
  TypeNode fundamentals[kFundamentalSlots];
  std::deque<TypeNode> derived;  // stable addresses
  std::vector<YType> by_quark;   // type of each name's quark, 0 where the name is no type
  bool builtins_started = false;
  bool registering_library_type = false;  // its name check is no first use
};

Registry& raw_registry() {
  static Registry* r = new Registry;  // lives for the process: classes never go away
  return *r;
}

// Maps an id to its node by arithmetic alone, with no search. The result is null for 0, for an id
// that falls between two valid ones, for an empty fundamental slot and for an index past the end,
// so callers can pass ids they have not checked.
TypeNode* node_of(Registry& r, YType type) {
  if (type == 0) return nullptr;
  if (Y_TYPE_IS_FUNDAMENTAL(type)) {
    size_t index = type >> Y_TYPE_FUNDAMENTAL_SHIFT;
    // The shift would drop the low bits and make a stray id such as a valid one plus 1 look like
    // its neighbour, so those bits are tested first.
    if ((type & 3) || index >= kFundamentalSlots) return nullptr;
    TypeNode* n = &r.fundamentals[index];
    return n->id ? n : nullptr;
  }
  if ((type - kFirstDerived) % 4 != 0) return nullptr;
  size_t index = (type - kFirstDerived) / 4;
  return index < r.derived.size() ? &r.derived[index] : nullptr;
}

// Names are quarks, interned once: the node and the name index share the
// quark's string instead of each keeping a copy.
void name_node(Registry& r, TypeNode& n, const char* name) {
  n.qname = y_quark_from_string(name);
  n.name = y_quark_to_string(n.qname);
  // Grows only as far as this quark needs: with 10 entries and quark 40 the index becomes 41 long,
  // and the gap reads 0, meaning no type.
  if (r.by_quark.size() <= n.qname) r.by_quark.resize(n.qname + 1, 0);
  r.by_quark[n.qname] = n.id;
}

// A name that is no type yet may be one of the library's types that is
// registered on first use: looking it up (or registering it again) is a use.
// The caller holds the lock.
YType type_of_name(Registry& r, const char* name) {
  YQuark q = y_quark_try_string(name);
  YType type = q < r.by_quark.size() ? r.by_quark[q] : 0;
  // Only names starting with 'Y' can belong to the library's late types, so other names skip the
  // search. The flag breaks a loop: registering such a type checks its name here, and without the
  // flag that check would start registering the same type again.
  if (type || name[0] != 'Y' || r.registering_library_type) return type;
  type = param_type_from_name(name);
  return type ? type : boxed_type_from_name(name);
}

void add_fundamental(Registry& r, YType id, const char* name, unsigned fflags, yuint class_size,
                     YClassInitFunc class_init, yuint instance_size,
                     YInstanceInitFunc instance_init, unsigned flags) {
  TypeNode& n = r.fundamentals[id >> Y_TYPE_FUNDAMENTAL_SHIFT];
  // The id goes in before name_node runs, because name_node copies n.id into the name index.
  // Parent and depth keep their defaults of 0 and 1, which mark the root of a type tree.
  n.id = id;
  name_node(r, n, name);
  n.fundamental = id;
  n.fflags = fflags;
  n.flags = flags;
  n.class_size = class_size;
  n.instance_size = instance_size;
  n.class_init = class_init;
  n.instance_init = instance_init;
}

void add_fundamentals(Registry& r) {
  const unsigned value = kValue;
  add_fundamental(r, Y_TYPE_NONE, "void", 0, 0, nullptr, 0, nullptr, 0);
  // Derivable but not deeply so: types can derive from YInterface itself but not from those types.
  // It lacks kValue, so neither it nor its children can be the type of a YValue.
  add_fundamental(r, Y_TYPE_INTERFACE, "YInterface", kDerivable, 0, nullptr, 0, nullptr,
                  Y_TYPE_FLAG_ABSTRACT);
  add_fundamental(r, Y_TYPE_CHAR, "ychar", value, 0, nullptr, 0, nullptr, 0);
  add_fundamental(r, Y_TYPE_UCHAR, "yuchar", value, 0, nullptr, 0, nullptr, 0);
  add_fundamental(r, Y_TYPE_BOOLEAN, "yboolean", value, 0, nullptr, 0, nullptr, 0);
  add_fundamental(r, Y_TYPE_INT, "yint", value, 0, nullptr, 0, nullptr, 0);
  add_fundamental(r, Y_TYPE_UINT, "yuint", value, 0, nullptr, 0, nullptr, 0);
  add_fundamental(r, Y_TYPE_LONG, "ylong", value, 0, nullptr, 0, nullptr, 0);
  add_fundamental(r, Y_TYPE_ULONG, "yulong", value, 0, nullptr, 0, nullptr, 0);
  add_fundamental(r, Y_TYPE_INT64, "yint64", value, 0, nullptr, 0, nullptr, 0);
  add_fundamental(r, Y_TYPE_UINT64, "yuint64", value, 0, nullptr, 0, nullptr, 0);
  // Abstract here means YEnum itself is no value type, while an enum registered under it without
  // that flag is one, since fflags are inherited and flags are not.
  add_fundamental(r, Y_TYPE_ENUM, "YEnum", value | kClassed | kDerivable, sizeof(YEnumClass),
                  nullptr, 0, nullptr, Y_TYPE_FLAG_ABSTRACT);
  add_fundamental(r, Y_TYPE_FLAGS, "YFlags", value | kClassed | kDerivable, sizeof(YFlagsClass),
                  nullptr, 0, nullptr, Y_TYPE_FLAG_ABSTRACT);
  add_fundamental(r, Y_TYPE_FLOAT, "yfloat", value, 0, nullptr, 0, nullptr, 0);
  add_fundamental(r, Y_TYPE_DOUBLE, "ydouble", value, 0, nullptr, 0, nullptr, 0);
  add_fundamental(r, Y_TYPE_STRING, "ychararray", value, 0, nullptr, 0, nullptr, 0);
  add_fundamental(r, Y_TYPE_POINTER, "ypointer", value | kDerivable, 0, nullptr, 0, nullptr, 0);
  add_fundamental(r, Y_TYPE_BOXED, "YBoxed", value | kDerivable, 0, nullptr, 0, nullptr,
                  Y_TYPE_FLAG_ABSTRACT);
  // Abstract yet instantiatable, so a YValue may be declared as plain YParam and hold a spec of a
  // derived type, although y_type_create_instance refuses YParam itself.
  add_fundamental(
      r, Y_TYPE_PARAM, "YParam", value | kClassed | kInstantiatable | kDerivable | kDeepDerivable,
      sizeof(YTypeClass), param_class_init, sizeof(YParamSpec), nullptr, Y_TYPE_FLAG_ABSTRACT);
  add_fundamental(
      r, Y_TYPE_OBJECT, "YObject", value | kClassed | kInstantiatable | kDerivable | kDeepDerivable,
      sizeof(YObjectClass), object_class_init, sizeof(YObject), object_instance_init, 0);
  add_fundamental(r, Y_TYPE_VARIANT, "YVariant", value, 0, nullptr, 0, nullptr, 0);
}

void* class_ref_locked(Registry& r, TypeNode* n);

// The registry with the fundamentals, YInitiallyUnowned and the object
// class, built on the first call into the type system rather than when the
// library is loaded: a program that never touches types (most tool
// commands) pays nothing for it. The library's property-description and boxed
// types follow, each on its first use, so every caller still finds them.
// The caller holds the lock; the flag is set first because registering the
// library's types calls back in here.
Registry& registry() {
  Registry& r = raw_registry();
  if (!r.builtins_started) {
    r.builtins_started = true;
    add_fundamentals(r);
    // register_type looks the parent up by id, so the fundamental nodes have to be filled in
    // before this call.
    register_builtin_object_types();
    class_ref_locked(r, node_of(r, Y_TYPE_OBJECT));
  }
  return r;
}

// Accepts a letter or underscore followed by letters, digits, '-', '_' or '+'. "A1+b" passes, "1A"
// does not, and an empty name fails because its terminator is not a letter.
bool valid_type_name(const char* name) {
  if (!name || !(y_ascii_isalpha(name[0]) || name[0] == '_')) return false;
  for (const char* p = name + 1; *p; ++p)
    if (!(y_ascii_isalnum(*p) || *p == '-' || *p == '_' || *p == '+')) return false;
  return true;
}

// Lifts the deeper type to the ancestor's depth and compares once: for depth 4 against depth 2 it
// climbs two parents. An ancestor deeper than the type cannot match. An id that is not registered
// is not even a kind of itself.
bool is_a_locked(Registry& r, YType type, YType ancestor) {
  if (type == ancestor) return node_of(r, type) != nullptr;
  TypeNode* n = node_of(r, type);
  TypeNode* a = node_of(r, ancestor);
  if (!n || !a || a->depth > n->depth) return false;
  while (n && n->depth > a->depth) n = node_of(r, n->parent);
  return n == a;
}

// Builds the class on first use, parents first, and returns the same one from then on. The caller
// holds the lock and passes a node with kClassed. The class initialiser runs under that lock too.
void* class_ref_locked(Registry& r, TypeNode* n) {
  if (n->klass) return n->klass;
  void* parent_class = nullptr;
  yuint parent_size = 0;
  if (n->parent) {
    TypeNode* p = node_of(r, n->parent);
    parent_class = class_ref_locked(r, p);
    parent_size = p->class_size;
  }
  void* klass = y_malloc0(n->class_size);
  // Inherits the parent's finished class, including what its initialiser set. register_type has
  // made sure that class_size is at least parent_size, so the copy fits; the rest stays zero.
  if (parent_class) std::memcpy(klass, parent_class, parent_size);
  // The copy brought the parent's id along, so this must come after it.
  static_cast<YTypeClass*>(klass)->y_type = n->id;
  // Set before the initialiser runs, so that it may look at its own class.
  n->klass = klass;
  if (n->class_init) n->class_init(klass);
  return klass;
}

}  // namespace

// Recursive because the same thread comes back in while holding it: building the registry
// registers types, and class initialisers may call the type functions.
std::recursive_mutex& lock() {
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}

// Adds a node under parent_type and returns its id, or logs the reason and returns 0 without
// adding anything. No class is built here, so class_init does not run until the class is first
// needed.
YType register_type(YType parent_type, const char* type_name, yuint class_size,
                    YClassInitFunc class_init, yuint instance_size, YInstanceInitFunc instance_init,
                    YTypeFlags flags, const TypeExtra& extra) {
  Guard g(lock());
  Registry& r = registry();
  if (!valid_type_name(type_name)) {
    y_critical("cannot register type with invalid name '%s'", type_name ? type_name : "(null)");
    return 0;
  }
  if (type_of_name(r, type_name)) {
    y_critical("cannot register existing type '%s'", type_name);
    return 0;
  }
  TypeNode* p = node_of(r, parent_type);
  if (!p) {
    y_critical("cannot derive '%s' from invalid type id %lu", type_name,
               static_cast<unsigned long>(parent_type));
    return 0;
  }
  // A fundamental parent needs kDerivable, any other parent needs kDeepDerivable. So an enum type
  // can derive from YEnum, but nothing can derive from that enum type, whereas YObject descendants
  // may be derived from again.
  bool derivable =
      Y_TYPE_IS_FUNDAMENTAL(parent_type) ? (p->fflags & kDerivable) : (p->fflags & kDeepDerivable);
  if (!derivable || (p->flags & Y_TYPE_FLAG_FINAL)) {
    y_critical("cannot derive '%s' from non-derivable type '%s'", type_name, p->name);
    return 0;
  }
  // An equal size is fine and means the type adds no class members. A smaller one would let
  // class_ref_locked copy the parent's class past the end of the child's.
  if ((p->fflags & kClassed) && class_size < p->class_size) {
    y_critical("class size of '%s' is smaller than its parent's", type_name);
    return 0;
  }
  if ((p->fflags & kInstantiatable) && instance_size < p->instance_size) {
    y_critical("instance size of '%s' is smaller than its parent's", type_name);
    return 0;
  }
  // Taken before the append, while size() is still the index the new node will get.
  YType id = kFirstDerived + 4 * static_cast<YType>(r.derived.size());
  TypeNode& n = r.derived.emplace_back();
  n.id = id;
  name_node(r, n, type_name);
  n.parent = parent_type;
  n.fundamental = p->fundamental;
  n.depth = p->depth + 1;
  n.fflags = p->fflags;
  n.flags = flags;
  // Sizes passed for a type that has no class or no instances are dropped rather than rejected.
  n.class_size = (p->fflags & kClassed) ? class_size : 0;
  n.instance_size = (p->fflags & kInstantiatable) ? instance_size : 0;
  n.class_init = class_init;
  n.instance_init = instance_init;
  n.extra = extra;
  p->children.push_back(id);
  return id;
}

// Registers a type with no initialisers, with the first-use lookup in type_of_name switched off.
// The lock is held for as long as the flag is set, so other threads do not see it, and it is
// cleared whether or not registration succeeds.
YType register_library_type(YType parent, const char* name, yuint class_size, yuint instance_size,
                            const TypeExtra& extra) {
  Guard g(lock());
  Registry& r = registry();
  r.registering_library_type = true;
  YType id = register_type(parent, name, class_size, nullptr, instance_size, nullptr,
                           Y_TYPE_FLAG_NONE, extra);
  r.registering_library_type = false;
  return id;
}

// Finds the nearest type, going from this one up through its parents, that has any extra data, and
// returns that node's data whole. Fields from different levels are not merged; the result is empty
// when no level has any.
TypeExtra type_extra(YType type) {
  Guard g(lock());
  Registry& r = registry();
  for (TypeNode* n = node_of(r, type); n; n = node_of(r, n->parent)) {
    if (n->extra.class_data || n->extra.boxed_copy || n->extra.boxed_free) return n->extra;
  }
  return {};
}

}  // namespace yobject

using namespace yobject;

extern "C" {

// The string belongs to the quark, so callers must not free it and may keep it after the lock is
// gone. Null for an unknown id.
const ychar* y_type_name(YType type) {
  Guard g(lock());
  TypeNode* n = node_of(registry(), type);
  return n ? n->name : nullptr;
}

YQuark y_type_qname(YType type) {
  Guard g(lock());
  TypeNode* n = node_of(registry(), type);
  return n ? n->qname : 0;
}

YType y_type_from_name(const ychar* name) {
  y_return_val_if_fail(name != nullptr, 0);
  Guard g(lock());
  Registry& r = registry();
  return type_of_name(r, name);
}

// Returns 0 both for a fundamental type and for an unknown id.
YType y_type_parent(YType type) {
  Guard g(lock());
  TypeNode* n = node_of(registry(), type);
  return n ? n->parent : 0;
}

// 1 for a fundamental, 2 for a type derived straight from it, and 0 for an unknown id.
yuint y_type_depth(YType type) {
  Guard g(lock());
  TypeNode* n = node_of(registry(), type);
  return n ? n->depth : 0;
}

YType y_type_fundamental(YType type_id) {
  Guard g(lock());
  TypeNode* n = node_of(registry(), type_id);
  return n ? n->fundamental : 0;
}

yboolean y_type_is_a(YType type, YType is_a_type) {
  Guard g(lock());
  return is_a_locked(registry(), type, is_a_type);
}

// Returns a fresh array with a 0 after the last id. An unknown type or one with no children gives
// an array holding just that 0, not null.
YType* y_type_children(YType type, yuint* n_children) {
  Guard g(lock());
  Registry& r = registry();
  // The library's own types join the children list when they are registered, so they are all
  // registered before the list is read.
  if (type == Y_TYPE_PARAM) param_types_register_all();
  if (type == Y_TYPE_BOXED) boxed_types_register_all();
  TypeNode* n = node_of(r, type);
  size_t count = n ? n->children.size() : 0;
  YType* out = y_new0(YType, count + 1);
  for (size_t i = 0; i < count; ++i) out[i] = n->children[i];
  if (n_children) *n_children = static_cast<yuint>(count);
  return out;
}

yboolean y_type_is_value_type(YType type) {
  Guard g(lock());
  TypeNode* n = node_of(registry(), type);
  // A value of an instantiatable type holds an instance of any descendant,
  // so only there an abstract type still makes a value type.
  return n && (n->fflags & kValue) &&
         (!(n->flags & Y_TYPE_FLAG_ABSTRACT) || (n->fflags & kInstantiatable));
}

// True only if all the requested bits are set; asking for 0 is therefore true of any registered
// type.
yboolean y_type_test_flags(YType type, yuint flags) {
  Guard g(lock());
  TypeNode* n = node_of(registry(), type);
  return n && (n->flags & flags) == flags;
}

// Forces the class to be built now instead of on first use. An id of 0 is ignored silently, while
// any other unknown id is logged.
void y_type_ensure(YType type) {
  Guard g(lock());
  Registry& r = registry();
  TypeNode* n = node_of(r, type);
  if (!n) {
    if (type != 0)
      y_critical("cannot ensure invalid type id %lu", static_cast<unsigned long>(type));
    return;
  }
  if (n->fflags & kClassed) class_ref_locked(r, n);
}

YType y_type_register_static_simple(YType parent_type, const ychar* type_name, yuint class_size,
                                    YClassInitFunc class_init, yuint instance_size,
                                    YInstanceInitFunc instance_init, YTypeFlags flags) {
  return register_type(parent_type, type_name, class_size, class_init, instance_size, instance_init,
                       flags, TypeExtra{});
}

// Registers the type unless the slot already holds an id. The check, the registration and the
// store share one hold of the lock, so two threads racing here register it once and get the same
// id. A failed registration leaves 0 in the slot, and the next call tries again.
YType y_type_register_static_once(YType* type_slot, YType parent_type, const ychar* type_name,
                                  yuint class_size, YClassInitFunc class_init, yuint instance_size,
                                  YInstanceInitFunc instance_init, YTypeFlags flags) {
  y_return_val_if_fail(type_slot != nullptr, 0);
  Guard g(lock());
  YType id = __atomic_load_n(type_slot, __ATOMIC_ACQUIRE);
  if (id != 0) return id;
  id = y_type_register_static_simple(parent_type, type_name, class_size, class_init, instance_size,
                                     instance_init, flags);
  // Release order lets a reader that loads the id with acquire order also see the registration
  // behind it.
  __atomic_store_n(type_slot, id, __ATOMIC_RELEASE);
  return id;
}

ypointer y_type_class_ref(YType type) {
  Guard g(lock());
  Registry& r = registry();
  TypeNode* n = node_of(r, type);
  if (!n || !(n->fflags & kClassed)) {
    y_critical("cannot retrieve class for invalid (unclassed) type '%s'",
               n ? n->name : "<invalid>");
    return nullptr;
  }
  return class_ref_locked(r, n);
}

// Does not build the class: null until something has referenced it.
ypointer y_type_class_peek(YType type) {
  Guard g(lock());
  TypeNode* n = node_of(registry(), type);
  return n ? n->klass : nullptr;
}

// Goes by the id stored in the class. A parent class is built before its child's, so the result
// for a built class is null only when its type has no parent.
ypointer y_type_class_peek_parent(ypointer y_class) {
  y_return_val_if_fail(y_class != nullptr, nullptr);
  Guard g(lock());
  Registry& r = registry();
  TypeNode* n = node_of(r, static_cast<YTypeClass*>(y_class)->y_type);
  TypeNode* p = n ? node_of(r, n->parent) : nullptr;
  return p ? p->klass : nullptr;
}

// Classes are not counted and are not torn down, so there is nothing to give back.
void y_type_class_unref(ypointer) {}

// Collects what it needs under the lock and runs the instance initialisers after its own guard is
// released, so they do not make other threads wait. Abstract and non-instantiatable types are
// logged and give null.
YTypeInstance* y_type_create_instance(YType type) {
  std::vector<YInstanceInitFunc> inits;
  void* klass = nullptr;
  yuint size = 0;
  {
    Guard g(lock());
    Registry& r = registry();
    TypeNode* n = node_of(r, type);
    if (!n || !(n->fflags & kInstantiatable)) {
      y_critical("cannot create instance of invalid (non-instantiatable) type '%s'",
                 n ? n->name : "<invalid>");
      return nullptr;
    }
    if (n->flags & Y_TYPE_FLAG_ABSTRACT) {
      y_critical("cannot create instance of abstract type '%s'", n->name);
      return nullptr;
    }
    klass = class_ref_locked(r, n);
    size = n->instance_size;
    // Walks from the type up to its root but inserts at the front, so the base runs first: for B
    // derived from A derived from YObject the order is object_instance_init, A's, then B's.
    for (TypeNode* a = n; a; a = node_of(r, a->parent))
      if (a->instance_init) inits.insert(inits.begin(), a->instance_init);
  }
  auto* instance = static_cast<YTypeInstance*>(y_malloc0(size));
  // Set before the initialisers, which therefore see the final type's class even while a base
  // initialiser is running.
  instance->y_class = static_cast<YTypeClass*>(klass);
  for (YInstanceInitFunc init : inits) init(instance);
  return instance;
}

// Releases the memory only. Whatever the instance owns must have been let go before this.
void y_type_free_instance(YTypeInstance* instance) {
  if (!instance) return;
  instance->y_class = nullptr;
  y_free(instance);
}

// A null name means the id in the class is not registered. The pointer itself is read, so it must
// point to readable memory.
yboolean y_type_check_instance(YTypeInstance* instance) {
  return instance && instance->y_class && y_type_name(instance->y_class->y_type);
}

yboolean y_type_check_instance_is_a(YTypeInstance* instance, YType iface_type) {
  return instance && instance->y_class && y_type_is_a(instance->y_class->y_type, iface_type);
}

yboolean y_type_check_class_is_a(YTypeClass* y_class, YType is_a_type) {
  return y_class && y_type_is_a(y_class->y_type, is_a_type);
}

// Reports a bad cast but still returns the pointer unchanged, so callers cannot detect failure
// from the result. Null passes through without a message.
YTypeInstance* y_type_check_instance_cast(YTypeInstance* instance, YType iface_type) {
  if (!instance) return nullptr;
  if (!instance->y_class) {
    y_critical("invalid unclassed pointer in cast to '%s'", y_type_name(iface_type));
  } else if (!y_type_is_a(instance->y_class->y_type, iface_type)) {
    const char* from = y_type_name(instance->y_class->y_type);
    const char* to = y_type_name(iface_type);
    y_critical("invalid cast from '%s' to '%s'", from ? from : "<invalid>", to ? to : "<invalid>");
  }
  return instance;
}

YTypeClass* y_type_check_class_cast(YTypeClass* y_class, YType is_a_type) {
  if (!y_class) return nullptr;
  if (!y_type_is_a(y_class->y_type, is_a_type)) {
    const char* from = y_type_name(y_class->y_type);
    const char* to = y_type_name(is_a_type);
    y_critical("invalid class cast from '%s' to '%s'", from ? from : "<invalid>",
               to ? to : "<invalid>");
  }
  return y_class;
}

}  // extern "C"
