// Objects: reference counting, properties read and written by name, and
// signals connected by detailed name.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include <yexa-object.h>

#include "log_capture.h"

namespace {

// A small object type in the way a C user writes one.
struct Thing {
  // Must stay the first member: the code casts freely between YObject* and Thing*, which works
  // only while both start at the same address.
  YObject parent;
  int count;
  char* label;
  YObject* child;
  YVariant* value;
  int origin;
  int hidden;
};

// Starts with the parent's class structure, so the klass pointer can be used as a YObjectClass as
// well. The derived test types reuse this layout by registering with sizeof(ThingClass).
struct ThingClass {
  YObjectClass parent_class;
  // Class handlers are called like handlers: instance, arguments, data.
  void (*changed)(ypointer self, ypointer key, ypointer data);
};

// These ids come back as the switch value in the two property functions. PROP_0 occupies zero so
// that the first installed property gets id 1.
enum {
  PROP_0,
  PROP_COUNT,
  PROP_LABEL,
  PROP_CHILD,
  PROP_VALUE,
  PROP_ORIGIN,
  PROP_FROZEN,
  PROP_HIDDEN
};

// Shared by all tests in the process, so a test resets the counter or list before the part it
// checks. Without that, results would depend on which tests ran earlier.
int finalized = 0;
std::vector<std::string> events;
// Filled in by thing_class_init, so both ids are zero until the class is set up. A test has to
// create a Thing before it uses them.
yuint changed_signal = 0, query_signal = 0;
// Kept for chaining up from dispose and finalize. The derived test types register no class
// initialiser, so this stays the parent of TestThing even when one of their objects is destroyed.
ypointer parent_class = nullptr;

// Stores the object's own copy or reference and releases what the field held before. "frozen" has
// no case here because it is installed as readable only, and writes to it are refused with a
// warning.
void thing_set_property(YObject* object, yuint id, const YValue* value, YParamSpec* pspec) {
  Thing* self = reinterpret_cast<Thing*>(object);
  switch (id) {
    case PROP_COUNT:
      self->count = y_value_get_int(value);
      break;
    case PROP_LABEL:
      y_free(self->label);
      self->label = y_value_dup_string(value);
      break;
    case PROP_CHILD:
      y_clear_object(&self->child);
      self->child = static_cast<YObject*>(y_value_dup_object(value));
      break;
    case PROP_VALUE:
      // The field is null until the first write, since "value" is not a construct property, so the
      // old variant is dropped only if there is one.
      if (self->value) y_variant_unref(self->value);
      self->value = y_value_dup_variant(value);
      break;
    case PROP_ORIGIN:
      self->origin = y_value_get_int(value);
      break;
    case PROP_HIDDEN:
      self->hidden = y_value_get_int(value);
      break;
    default:
      Y_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// Hands the fields to the value through setters, so the object keeps its own label, child and
// variant. A caller of y_object_get then receives a separate string or a new reference, which it
// must release.
void thing_get_property(YObject* object, yuint id, YValue* value, YParamSpec* pspec) {
  Thing* self = reinterpret_cast<Thing*>(object);
  switch (id) {
    case PROP_COUNT:
      y_value_set_int(value, self->count);
      break;
    case PROP_LABEL:
      y_value_set_string(value, self->label);
      break;
    case PROP_CHILD:
      y_value_set_object(value, self->child);
      break;
    case PROP_VALUE:
      y_value_set_variant(value, self->value);
      break;
    case PROP_ORIGIN:
      y_value_set_int(value, self->origin);
      break;
    case PROP_FROZEN:
      // No field stands behind "frozen"; the answer is constant.
      y_value_set_boolean(value, TRUE);
      break;
    case PROP_HIDDEN:
      y_value_set_int(value, self->hidden);
      break;
    default:
      Y_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// Gives up the reference to another object here rather than in finalize. Clearing also nulls the
// pointer, so running dispose again would find nothing left to release.
void thing_dispose(YObject* object) {
  Thing* self = reinterpret_cast<Thing*>(object);
  y_clear_object(&self->child);
  static_cast<YObjectClass*>(parent_class)->dispose(object);
}

// Frees the plain data and counts the destruction. The parent's finalize comes last because self
// must not be touched once it has run.
void thing_finalize(YObject* object) {
  Thing* self = reinterpret_cast<Thing*>(object);
  y_free(self->label);
  if (self->value) y_variant_unref(self->value);
  ++finalized;
  static_cast<YObjectClass*>(parent_class)->finalize(object);
}

// The default handler of "changed". Its "class:" entry in events shows at which point of an
// emission the class handler ran.
void thing_changed(ypointer, ypointer key, ypointer) {
  events.push_back(std::string("class:") + static_cast<const char*>(key));
}

// Runs after each handler's return value. It stores the latest answer and returns whether to go
// on, so the first TRUE ends the emission: for handlers answering false, true, false, the third is
// not called and the result is TRUE.
yboolean first_true_wins(YSignalInvocationHint*, YValue* accu, const YValue* handler_return,
                         ypointer) {
  yboolean v = y_value_get_boolean(handler_return);
  y_value_set_boolean(accu, v);
  return !v;
}

// Runs once for the class, before the first Thing exists. It overrides the virtual functions, then
// installs the properties and signals that the tests look up by name.
void thing_class_init(ypointer klass) {
  parent_class = y_type_class_peek_parent(klass);
  auto* oc = static_cast<YObjectClass*>(klass);
  oc->set_property = thing_set_property;
  oc->get_property = thing_get_property;
  oc->dispose = thing_dispose;
  oc->finalize = thing_finalize;
  static_cast<ThingClass*>(klass)->changed = thing_changed;
  // As a construct property, "count" is set to 3 during creation when the caller gives no value.
  // The range of 0 to 100 is enforced on later writes: 101 is refused, not clamped to 100.
  y_object_class_install_property(
      oc, PROP_COUNT,
      y_param_spec_int("count", "Count", "How many", 0, 100, 3,
                       static_cast<YParamFlags>(Y_PARAM_READWRITE | Y_PARAM_CONSTRUCT)));
  y_object_class_install_property(
      oc, PROP_LABEL, y_param_spec_string("label", nullptr, nullptr, "none", Y_PARAM_READWRITE));
  y_object_class_install_property(
      oc, PROP_CHILD,
      y_param_spec_object("child", nullptr, nullptr, Y_TYPE_OBJECT, Y_PARAM_READWRITE));
  // Accepts only variants of type "i". The default of -1 belongs to the description of the
  // property; it is not written to the object, so the field reads as null until something is set.
  y_object_class_install_property(oc, PROP_VALUE,
                                  y_param_spec_variant("value", nullptr, nullptr, "i",
                                                       y_variant_new_int32(-1), Y_PARAM_READWRITE));
  // Construct-only: it can be given to y_object_new, but a later y_object_set leaves the field
  // alone and logs a warning.
  y_object_class_install_property(
      oc, PROP_ORIGIN,
      y_param_spec_int("origin", nullptr, nullptr, 0, 10, 1,
                       static_cast<YParamFlags>(Y_PARAM_READWRITE | Y_PARAM_CONSTRUCT_ONLY)));
  y_object_class_install_property(
      oc, PROP_FROZEN, y_param_spec_boolean("frozen", nullptr, nullptr, TRUE, Y_PARAM_READABLE));
  // With explicit notification, a write alone emits no "notify"; the signal goes out when
  // y_object_notify is called.
  y_object_class_install_property(
      oc, PROP_HIDDEN,
      y_param_spec_int("hidden", nullptr, nullptr, 0, 10, 0,
                       static_cast<YParamFlags>(Y_PARAM_READWRITE | Y_PARAM_EXPLICIT_NOTIFY)));
  // Run-last places the class handler after the ordinary handlers and before those connected with
  // "after". The detailed flag is what permits names such as "changed::a", and the offset tells
  // the signal where the class handler is stored.
  changed_signal = y_signal_new("changed", Y_TYPE_FROM_CLASS(klass),
                                static_cast<YSignalFlags>(Y_SIGNAL_RUN_LAST | Y_SIGNAL_DETAILED),
                                offsetof(ThingClass, changed), nullptr, nullptr,
                                y_cclosure_marshal_VOID__STRING, Y_TYPE_NONE, 1, Y_TYPE_STRING);
  // The entry with null names ends the table.
  static const YFlagsValue query_flags[] = {
      {1, "Q_ONE", "one"}, {2, "Q_TWO", "two"}, {0, nullptr, nullptr}};
  // Offset 0 means there is no class handler, so the result comes from connected handlers through
  // first_true_wins. The signal is not detailed, so "query::x" cannot be connected. Registering
  // the flags type here also makes it available to y_type_from_name later.
  query_signal = y_signal_new("query", Y_TYPE_FROM_CLASS(klass), Y_SIGNAL_RUN_LAST, 0,
                              first_true_wins, nullptr, nullptr, Y_TYPE_BOOLEAN, 1,
                              y_flags_register_static("TestQueryFlags", query_flags));
}

// The function-local static registers the type on the first call; later calls return the same id,
// so the name is not registered twice.
YType thing_type() {
  static YType t =
      y_type_register_static_simple(Y_TYPE_OBJECT, "TestThing", sizeof(ThingClass),
                                    thing_class_init, sizeof(Thing), nullptr, Y_TYPE_FLAG_NONE);
  return t;
}

// Creates a Thing with no properties given: count is 3 from its construct default, while label,
// child and value stay null.
Thing* new_thing() {
  return static_cast<Thing*>(y_object_new(thing_type(), nullptr));
}

// Callbacks take exactly the marshallers' C types.
void on_changed(ypointer instance, ypointer key, ypointer data) {
  // Records "data:key", for example "on-a:a". A missing instance adds a suffix, so the comparison
  // of events would fail on it.
  events.push_back(std::string(static_cast<const char*>(data)) + ":" +
                   static_cast<const char*>(key) + (instance ? "" : "(no instance)"));
}
// For swapped connections the user data arrives first and the instance last. Key "a" with data "!"
// gives "swapped:a!"; an instance that is not an object would put "(bad)" in between.
void on_changed_swapped(ypointer data, ypointer key, ypointer instance) {
  events.push_back(std::string("swapped:") + static_cast<const char*>(key) +
                   (Y_IS_OBJECT(instance) ? "" : "(bad)") + static_cast<const char*>(data));
}
void on_notify(ypointer, ypointer pspec, ypointer data) {
  events.push_back(std::string(static_cast<const char*>(data)) + ":" +
                   static_cast<YParamSpec*>(pspec)->name);
}
// Stops the running emission of the same signal and detail, so it fits emissions of "changed::a"
// and no other detail.
void on_stop(ypointer instance, ypointer key, ypointer) {
  events.push_back(std::string("stopper:") + static_cast<const char*>(key));
  y_signal_stop_emission_by_name(instance, "changed::a");
}
// Records the flags argument as a number. The FALSE answer lets the accumulator carry on to the
// next handler.
yboolean answer_false(ypointer, yuint n, ypointer) {
  events.push_back("false:" + std::to_string(n));
  return FALSE;
}
yboolean answer_true(ypointer, yuint n, ypointer) {
  events.push_back("true:" + std::to_string(n));
  return TRUE;
}
// Counts calls from both destroy functions below, which differ only in signature: one suits
// closures, the other attached data.
int destroyed = 0;
void count_destroy(ypointer, YClosure*) {
  ++destroyed;
}
void count_data_destroy(ypointer) {
  ++destroyed;
}

}  // namespace

TEST(Object, ReferenceCountingAndAttachedData) {
  finalized = 0;
  destroyed = 0;
  Thing* t = new_thing();
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(Y_OBJECT_TYPE_NAME(t), "TestThing");
  EXPECT_EQ(t->parent.ref_count, 1u);
  EXPECT_FALSE(y_object_is_floating(t));
  y_object_ref(t);
  y_object_unref(t);
  EXPECT_EQ(finalized, 0);
  // Only the address matters; it is compared and never read.
  static int marker;
  y_object_set_data_full(&t->parent, "key", &marker, count_data_destroy);
  EXPECT_EQ(y_object_get_data(&t->parent, "key"), &marker);
  y_object_set_data_full(&t->parent, "key", &marker, count_data_destroy);
  EXPECT_EQ(destroyed, 1) << "replacing runs the old destroy function";
  y_object_set_data(&t->parent, "other", &marker);
  // Stealing returns the pointer and removes the entry, so the following lookup finds null.
  EXPECT_EQ(y_object_steal_data(&t->parent, "other"), &marker);
  EXPECT_EQ(y_object_get_data(&t->parent, "other"), nullptr);
  // The last reference goes, which finalizes the object and destroys the data still stored under
  // "key". That raises destroyed from 1 to 2.
  y_object_unref(t);
  EXPECT_EQ(finalized, 1);
  EXPECT_EQ(destroyed, 2);

  YObject* u = static_cast<YObject*>(y_object_new(Y_TYPE_INITIALLY_UNOWNED, nullptr));
  EXPECT_EQ(u, nullptr) << "YInitiallyUnowned itself is abstract";
  // A concrete subclass that adds nothing, hence the plain YObject sizes. Its objects start out
  // floating.
  static YType unowned_type =
      y_type_register_static_simple(Y_TYPE_INITIALLY_UNOWNED, "TestUnowned", sizeof(YObjectClass),
                                    nullptr, sizeof(YObject), nullptr, Y_TYPE_FLAG_NONE);
  u = static_cast<YObject*>(y_object_new(unowned_type, nullptr));
  EXPECT_TRUE(y_object_is_floating(u));
  y_object_ref_sink(u);
  EXPECT_FALSE(y_object_is_floating(u));
  EXPECT_EQ(u->ref_count, 1u) << "sinking took over the floating reference";
  // Nothing is floating any more, so this call adds a real reference and two unrefs are needed
  // below.
  y_object_ref_sink(u);
  EXPECT_EQ(u->ref_count, 2u);
  y_object_unref(u);
  y_object_unref(u);
}

TEST(Object, PropertiesByName) {
  // The child's count is followed through the test: 1 here, 2 once the Thing holds it, 3 while
  // got_child is held, 2 after that is dropped, and 1 when the Thing is gone.
  YObject* child = static_cast<YObject*>(y_object_new(Y_TYPE_OBJECT, nullptr));
  Thing* t = static_cast<Thing*>(
      y_object_new(thing_type(), "label", "first", "origin", 7, "child", child, nullptr));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->count, 3) << "a construct property not given gets its default";
  EXPECT_EQ(t->origin, 7);
  EXPECT_EQ(child->ref_count, 2u);

  int count = 0;
  char* label = nullptr;
  YObject* got_child = nullptr;
  yboolean frozen = FALSE;
  YVariant* value = nullptr;
  // Each name is followed by the address of a variable of the matching C type, and a null name
  // ends the list. The variable types must match exactly, as the compiler cannot check them.
  y_object_get(t, "count", &count, "label", &label, "child", &got_child, "frozen", &frozen, "value",
               &value, nullptr);
  EXPECT_EQ(count, 3);
  EXPECT_STREQ(label, "first");
  EXPECT_NE(label, t->label) << "strings come out as copies";
  EXPECT_EQ(got_child, child);
  EXPECT_EQ(child->ref_count, 3u) << "objects come out with a new reference";
  EXPECT_TRUE(frozen);
  EXPECT_EQ(value, nullptr) << "not set yet: the default is only applied for construct properties";
  y_free(label);
  y_object_unref(got_child);

  // Pairs are applied from left to right, so count is already 42 when the unknown name ends the
  // call, and "label" is never reached. The capture starts further down, so this warning is not in
  // its log.
  y_object_set(t, "count", 42, "my_label", nullptr, "label", "second", nullptr);
  EXPECT_EQ(t->count, 42);
  EXPECT_STREQ(t->label, "first") << "setting stops at the unknown name";

  LogCapture log;
  y_object_set(t, "label", "second", "value", y_variant_new_int32(9), nullptr);
  EXPECT_STREQ(t->label, "second");
  ASSERT_NE(t->value, nullptr);
  EXPECT_EQ(y_variant_get_int32(t->value), 9);

  YValue v = Y_VALUE_INIT;
  // The value is passed in uninitialised and comes back with the property's type, which is why
  // y_value_set_int can be used on it next.
  y_object_get_property(&t->parent, "count", &v);
  EXPECT_EQ(y_value_get_int(&v), 42);
  y_value_set_int(&v, 101);
  y_object_set_property(&t->parent, "count", &v);
  EXPECT_EQ(t->count, 42) << "out of range: refused";
  EXPECT_TRUE(log.contains("out of range")) << testing::PrintToString(log.messages());
  // Must be unset before it can be initialised again as a string below.
  y_value_unset(&v);

  // Emptied so that the next checks cannot match the earlier range warning.
  log.clear();
  y_object_set(t, "origin", 2, nullptr);
  EXPECT_EQ(t->origin, 7);
  EXPECT_TRUE(log.contains("after construction"));
  y_object_set(t, "frozen", FALSE, nullptr);
  EXPECT_TRUE(log.contains("not writable"));
  y_value_init(&v, Y_TYPE_STRING);
  y_value_set_string(&v, "x");
  y_object_set_property(&t->parent, "count", &v);
  EXPECT_TRUE(log.contains("from a value of type 'ychararray'"));
  y_value_unset(&v);
  y_object_get(t, "nothing", &count, nullptr);
  EXPECT_TRUE(log.contains("no property named 'nothing'"));

  YParamSpec* p = y_object_class_find_property(Y_OBJECT_GET_CLASS(t), "count");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->owner_type, thing_type());
  EXPECT_EQ(y_value_get_int(y_param_spec_get_default_value(p)), 3);
  yuint n = 0;
  // The caller frees the array but not the descriptions in it. The seven are those installed by
  // thing_class_init.
  YParamSpec** all = y_object_class_list_properties(Y_OBJECT_GET_CLASS(t), &n);
  EXPECT_EQ(n, 7u);
  y_free(all);

  y_object_unref(t);
  EXPECT_EQ(child->ref_count, 1u) << "dispose released the child";
  y_object_unref(child);
}

TEST(Object, NotifyByDetailAndFreezing) {
  Thing* t = new_thing();
  events.clear();
  // Connected before the general handler, so for "count" its entry comes first in events. It does
  // not run for "label".
  y_signal_connect(t, "notify::count", Y_CALLBACK(on_notify), (ypointer) "count-only");
  y_signal_connect(t, "notify", Y_CALLBACK(on_notify), (ypointer) "all");
  y_object_set(t, "count", 5, nullptr);
  y_object_set(t, "label", "x", nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"count-only:count", "all:count", "all:label"}));

  events.clear();
  // While frozen, changes are queued by property. The two writes to count merge into one
  // notification, and thawing sends count before label, in the order they were first changed.
  y_object_freeze_notify(&t->parent);
  y_object_set(t, "count", 6, nullptr);
  y_object_set(t, "count", 7, nullptr);
  y_object_set(t, "label", "y", nullptr);
  EXPECT_TRUE(events.empty());
  y_object_thaw_notify(&t->parent);
  EXPECT_EQ(events, (std::vector<std::string>{"count-only:count", "all:count", "all:label"}))
      << "each property once, on thaw";

  events.clear();
  y_object_set(t, "hidden", 3, nullptr);
  EXPECT_TRUE(events.empty()) << "explicit-notify properties wait for y_object_notify";
  // Only the handler without a detail runs, since "hidden" does not match "notify::count".
  y_object_notify(&t->parent, "hidden");
  EXPECT_EQ(events, (std::vector<std::string>{"all:hidden"}));
  y_object_unref(t);
}

TEST(Object, DetailedSignalsPhasesAndDisconnection) {
  Thing* t = new_thing();
  events.clear();
  destroyed = 0;
  yulong a = y_signal_connect_data(t, "changed::a", Y_CALLBACK(on_changed), (ypointer) "on-a",
                                   count_destroy, Y_CONNECT_DEFAULT);
  yulong b = y_signal_connect(t, "changed::b", Y_CALLBACK(on_changed), (ypointer) "on-b");
  yulong any = y_signal_connect(t, "changed", Y_CALLBACK(on_changed), (ypointer) "any");
  yulong after =
      y_signal_connect_after(t, "changed::a", Y_CALLBACK(on_changed), (ypointer) "after");
  // Connected after the "after" handler yet runs before it, because "after" handlers wait until
  // the class handler is done.
  y_signal_connect_swapped(t, "changed::a", Y_CALLBACK(on_changed_swapped), (ypointer) "!");
  ASSERT_TRUE(a && b && any && after);
  EXPECT_NE(a, b);

  // Handlers with detail "a" and those with none run in connection order, then the class handler,
  // then the "after" handler. The "b" handler is skipped.
  y_signal_emit_by_name(t, "changed::a", "a");
  EXPECT_EQ(events,
            (std::vector<std::string>{"on-a:a", "any:a", "swapped:a!", "class:a", "after:a"}));

  events.clear();
  // The detail is given twice for different ends: the quark selects the handlers, and the string
  // is the argument they receive.
  y_signal_emit(t, changed_signal, y_quark_from_string("b"), "b");
  EXPECT_EQ(events, (std::vector<std::string>{"on-b:b", "any:b", "class:b"}));

  events.clear();
  // A blocked handler is skipped but stays connected, while a disconnected one is removed and its
  // destroy function runs.
  y_signal_handler_block(t, any);
  y_signal_handler_disconnect(t, a);
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(y_signal_handler_is_connected(t, a));
  EXPECT_TRUE(y_signal_handler_is_connected(t, any));
  y_signal_emit_by_name(t, "changed::a", "a");
  EXPECT_EQ(events, (std::vector<std::string>{"swapped:a!", "class:a", "after:a"}));
  y_signal_handler_unblock(t, any);

  events.clear();
  // Connected last, so "any" and the swapped handler have already run when it stops the emission.
  // "any" appears again because it was unblocked.
  y_signal_connect(t, "changed::a", Y_CALLBACK(on_stop), nullptr);
  y_signal_emit_by_name(t, "changed::a", "a");
  EXPECT_EQ(events, (std::vector<std::string>{"any:a", "swapped:a!", "stopper:a"}))
      << "a stopped emission runs neither the class handler nor later handlers";

  // Matches on both function and data. The "b" and "after" handlers use the same function with
  // other data, so one is removed.
  EXPECT_EQ(y_signal_handlers_disconnect_by_func(t, reinterpret_cast<ypointer>(on_changed),
                                                 (ypointer) "any"),
            1u);
  LogCapture log;
  EXPECT_EQ(y_signal_connect(t, "nosuch", Y_CALLBACK(on_changed), nullptr), 0u);
  EXPECT_EQ(y_signal_connect(t, "changed::", Y_CALLBACK(on_changed), nullptr), 0u);
  EXPECT_EQ(y_signal_connect(t, "query::x", Y_CALLBACK(answer_true), nullptr), 0u)
      << "query takes no detail";
  // This id was disconnected earlier. The warning for it and those for the three refused
  // connections make up the four messages.
  y_signal_handler_disconnect(t, a);
  EXPECT_EQ(log.messages().size(), 4u) << testing::PrintToString(log.messages());

  destroyed = 0;
  y_signal_connect_data(t, "changed", Y_CALLBACK(on_changed), (ypointer) "x", count_destroy,
                        Y_CONNECT_DEFAULT);
  y_object_unref(t);
  EXPECT_EQ(destroyed, 1) << "handlers go with their object";
}

TEST(Object, ReturnValuesAndAccumulators) {
  Thing* t = new_thing();
  events.clear();
  yboolean result = TRUE;
  ASSERT_NE(query_signal, 0u);
  // The address after the arguments receives the result. It starts as TRUE, so reading FALSE
  // proves that the emission wrote to it.
  y_signal_emit(t, query_signal, 0, 1u, &result);
  EXPECT_FALSE(result) << "no handler: the default value";
  y_signal_connect(t, "query", Y_CALLBACK(answer_false), nullptr);
  y_signal_connect(t, "query", Y_CALLBACK(answer_true), nullptr);
  y_signal_connect(t, "query", Y_CALLBACK(answer_false), nullptr);
  y_signal_emit_by_name(t, "query", 2u, &result);
  EXPECT_TRUE(result);
  EXPECT_EQ(events, (std::vector<std::string>{"false:2", "true:2"})) << "the accumulator ended it";

  // The array form takes the instance first and then the signal's arguments, each in a value
  // initialised with its type. Flags 3 combines 1 and 2.
  YValue args[2] = {Y_VALUE_INIT, Y_VALUE_INIT};
  y_value_init(&args[0], thing_type());
  y_value_set_object(&args[0], t);
  y_value_init(&args[1], y_type_from_name("TestQueryFlags"));
  y_value_set_flags(&args[1], 3);
  YValue rv = Y_VALUE_INIT;
  y_value_init(&rv, Y_TYPE_BOOLEAN);
  events.clear();
  // The three handlers are still connected, so again two run before the accumulator stops, and the
  // result lands in rv.
  y_signal_emitv(args, query_signal, 0, &rv);
  EXPECT_TRUE(y_value_get_boolean(&rv));
  EXPECT_EQ(events.size(), 2u);
  y_value_unset(&rv);
  y_value_unset(&args[0]);
  y_value_unset(&args[1]);
  y_object_unref(t);
}

namespace {
int list_calls = 0;
// Reads the arguments straight from a va_list instead of an array of values. It counts the call
// and passes the work on to the standard marshaller for one string.
void counting_list_marshaller(YClosure* closure, YValue* rv, ypointer instance, va_list args,
                              ypointer marshal_data, int n_params, YType* param_types) {
  ++list_calls;
  y_cclosure_marshal_VOID__STRINGv(closure, rv, instance, args, marshal_data, n_params,
                                   param_types);
}
}  // namespace

TEST(Object, ListMarshallerCarriesEmissionsFromArguments) {
  Thing* t = new_thing();
  static YType ext =
      y_type_register_static_simple(thing_type(), "TestThingWithList", sizeof(ThingClass), nullptr,
                                    sizeof(Thing), nullptr, Y_TYPE_FLAG_NONE);
  y_type_ensure(ext);
  // The static-scope flag promises that the string stays valid throughout the emission, so it need
  // not be copied; the literal emitted below meets that.
  yuint sig = y_signal_new("renamed", ext, Y_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                           y_cclosure_marshal_VOID__STRING, Y_TYPE_NONE, 1,
                           Y_TYPE_STRING | Y_SIGNAL_TYPE_STATIC_SCOPE);
  ASSERT_NE(sig, 0u);
  y_signal_set_va_marshaller(sig, ext, counting_list_marshaller);
  Thing* u = static_cast<Thing*>(y_object_new(ext, nullptr));
  events.clear();
  list_calls = 0;
  y_signal_connect(u, "renamed", Y_CALLBACK(on_changed), (ypointer) "list");
  y_signal_emit_by_name(u, "renamed", "new-name");
  // The signal has one handler and no class handler, so exactly one marshaller call is expected.
  EXPECT_EQ(list_calls, 1);
  EXPECT_EQ(events, (std::vector<std::string>{"list:new-name"}));
  // The signal belongs to the derived type only.
  EXPECT_EQ(y_signal_lookup("renamed", thing_type()), 0u);
  EXPECT_EQ(y_signal_lookup("renamed", ext), sig);
  // Lookup by name also searches parent types, so the derived type finds the "changed" signal of
  // its base.
  EXPECT_EQ(y_signal_lookup("changed", ext), changed_signal);
  EXPECT_STREQ(y_signal_name(sig), "renamed");
  y_object_unref(u);
  y_object_unref(t);
}

TEST(Object, SignalsWithoutAMarshallerUseAStandardOne) {
  Thing* t = new_thing();
  static YType ext =
      y_type_register_static_simple(thing_type(), "TestThingStd", sizeof(ThingClass), nullptr,
                                    sizeof(Thing), nullptr, Y_TYPE_FLAG_NONE);
  y_type_ensure(ext);
  // No marshaller is given, and a single string argument with no result is a shape for which a
  // standard one exists.
  EXPECT_NE(y_signal_new("moved", ext, Y_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr, Y_TYPE_NONE,
                         1, Y_TYPE_STRING),
            0u);
  LogCapture log;
  // A string and a double together have no standard marshaller, so creation fails with id 0 and a
  // logged message.
  EXPECT_EQ(y_signal_new("odd", ext, Y_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr, Y_TYPE_NONE,
                         2, Y_TYPE_STRING, Y_TYPE_DOUBLE),
            0u);
  EXPECT_TRUE(log.contains("needs a marshaller"));
  EXPECT_EQ(y_signal_new("moved", ext, Y_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr, Y_TYPE_NONE,
                         1, Y_TYPE_STRING),
            0u)
      << "the name is taken";
  Thing* u = static_cast<Thing*>(y_object_new(ext, nullptr));
  events.clear();
  y_signal_connect(u, "moved", Y_CALLBACK(on_changed), (ypointer) "std");
  y_signal_emit_by_name(u, "moved", "there");
  EXPECT_EQ(events, (std::vector<std::string>{"std:there"}));
  y_object_unref(u);
  y_object_unref(t);
}

// Y_DEFINE_TYPE: the type function, the initialisers and the parent class.
namespace {
struct Counter {
  YObject parent;
  int value;
};
struct CounterClass {
  YObjectClass parent_class;
  int step;
};
YType counter_get_type(void);
// The macro builds on the "counter" prefix: it defines counter_get_type and counter_parent_class
// and calls the two initialisers below, so their names must keep this form.
Y_DEFINE_TYPE(Counter, counter, Y_TYPE_OBJECT)
void counter_init(Counter* self) {
  self->value = 10;
}
// Runs once for the type, unlike counter_init, which runs for each object. The check inside takes
// place when the test creates its first Counter.
void counter_class_init(CounterClass* klass) {
  klass->step = 2;
  EXPECT_EQ(counter_parent_class, y_type_class_peek(Y_TYPE_OBJECT));
}
}  // namespace

TEST(Object, DefineTypeMacro) {
  YType t = counter_get_type();
  EXPECT_EQ(counter_get_type(), t);
  EXPECT_STREQ(y_type_name(t), "Counter");
  auto* c = static_cast<Counter*>(y_object_new(t, nullptr));
  EXPECT_EQ(c->value, 10);
  EXPECT_EQ(reinterpret_cast<CounterClass*>(Y_OBJECT_GET_CLASS(c))->step, 2);
  y_object_unref(c);
}

// References taken and dropped by many threads at once: none is lost or
// doubled, so the record outlives the threads and is released exactly once,
// by the last drop.
TEST(RefCounts, ManyThreadsTakeAndDropWithoutLosingOne) {
  // Hides the record's type behind void*, so one loop can test all three kinds. make returns a
  // record with one reference and arranges for released to be raised when the record is destroyed.
  struct Kind {
    const char* name;
    void* (*make)(std::atomic<int>* released);
    void (*ref)(void*);
    void (*unref)(void*);
  };
  // Static, so the lambdas below can use it without capturing it. They must stay free of captures
  // to convert to the plain function pointers in Kind.
  static const auto count_release = [](void* released) {
    ++*static_cast<std::atomic<int>*>(released);
  };
  const Kind kinds[] = {
      {"bytes",
       [](std::atomic<int>* released) -> void* {
         return y_bytes_new_with_free_func("x", 1, count_release, released);
       },
       [](void* p) { y_bytes_ref(static_cast<YBytes*>(p)); },
       [](void* p) { y_bytes_unref(static_cast<YBytes*>(p)); }},
      {"object",
       [](std::atomic<int>* released) -> void* {
         YObject* o = static_cast<YObject*>(y_object_new(Y_TYPE_OBJECT, nullptr));
         // The attached data's destroy function runs when the object is destroyed, which makes it
         // the release signal for this kind.
         y_object_set_data_full(o, "released", released, count_release);
         return o;
       },
       [](void* p) { y_object_ref(p); }, [](void* p) { y_object_unref(p); }},
      {"closure",
       [](std::atomic<int>* released) -> void* {
         YClosure* c = y_closure_new_simple(sizeof(YClosure), nullptr);
         // A finalize notifier also receives the closure, so this small lambda drops that argument
         // and forwards the counter.
         y_closure_add_finalize_notifier(c, released,
                                         [](ypointer data, YClosure*) { count_release(data); });
         return c;
       },
       [](void* p) { y_closure_ref(static_cast<YClosure*>(p)); },
       [](void* p) { y_closure_unref(static_cast<YClosure*>(p)); }},
  };
  constexpr int kThreads = 8, kRounds = 20000;
  for (const Kind& k : kinds) {
    std::atomic<int> released{0};
    // The reference returned here is held until after the join, so the count should never fall
    // below 1 while the threads run.
    void* record = k.make(&released);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
      threads.emplace_back([&] {
        // Each thread holds at most two extra references, so the count peaks at 1 + 8 * 2 = 17.
        // Over the run there are 8 * 20000 * 2 = 320000 references taken and as many dropped, with
        // the threads competing for the same counter.
        for (int i = 0; i < kRounds; i++) {
          k.ref(record);
          k.ref(record);
          k.unref(record);
          k.unref(record);
        }
      });
    // Joining first ensures that all drops are finished before the counter is read, and that k and
    // record, captured by reference, outlive the threads.
    for (auto& t : threads) t.join();
    EXPECT_EQ(released.load(), 0) << k.name << ": released while a reference was held";
    // Drops the starting reference. A lost drop would leave the counter at 0, and a second release
    // would take it past 1.
    k.unref(record);
    EXPECT_EQ(released.load(), 1) << k.name;
  }
}
