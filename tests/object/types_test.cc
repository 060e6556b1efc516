// The type registry, values, boxed and enumeration types, closures and the
// standard marshallers of the object library.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <yexa-object.h>
#include <yobject/ycxx-object.hpp>

#include "log_capture.h"

namespace {

std::vector<YType> children_of(YType type) {
  // Starts at a wrong count, so an empty list is seen as empty only if y_type_children writes 0
  // here.
  yuint n = 99;
  y::TypeListPtr c(y_type_children(type, &n));
  // Copies the ids out, so callers do not depend on the list that c holds. The entry at index n is
  // the terminator and is left out of the copy.
  std::vector<YType> out(c.get(), c.get() + n);
  EXPECT_EQ(c.get()[n], 0u) << "child list ends with 0";
  return out;
}

std::vector<std::string> child_names(YType type) {
  std::vector<std::string> out;
  for (YType t : children_of(type)) out.push_back(y_type_name(t));
  return out;
}

}  // namespace

TEST(TypeRegistry, FundamentalIdsAndNames) {
  struct {
    YType id;
    const char* name;
  } table[] = {
      {4, "void"},        {8, "YInterface"}, {12, "ychar"},  {16, "yuchar"}, {20, "yboolean"},
      {24, "yint"},       {28, "yuint"},     {32, "ylong"},  {36, "yulong"}, {40, "yint64"},
      {44, "yuint64"},    {48, "YEnum"},     {52, "YFlags"}, {56, "yfloat"}, {60, "ydouble"},
      {64, "ychararray"}, {68, "ypointer"},  {72, "YBoxed"}, {76, "YParam"}, {80, "YObject"},
      {84, "YVariant"},
  };
  // Checks both directions, id to name and name to id. A fundamental type is its own fundamental
  // and has no parent, which is reported as 0.
  for (const auto& row : table) {
    ASSERT_NE(y_type_name(row.id), nullptr) << row.id;
    EXPECT_STREQ(y_type_name(row.id), row.name);
    EXPECT_EQ(y_type_from_name(row.name), row.id);
    EXPECT_EQ(y_type_fundamental(row.id), row.id);
    EXPECT_EQ(y_type_parent(row.id), 0u);
  }
  EXPECT_EQ(Y_TYPE_OBJECT, 80u);
  EXPECT_EQ(y_type_name(0), nullptr);
  // The table ends at 84, so the first free slot is 88, and ids go up in steps of 4.
  for (YType id = 88; id <= Y_TYPE_FUNDAMENTAL_MAX; id += 4)
    EXPECT_EQ(y_type_name(id), nullptr) << id;
  // 81 is the id of YObject plus 1. It must not be rounded down to a known type.
  EXPECT_EQ(y_type_name(81), nullptr);
  EXPECT_EQ(y_type_from_name("NoSuchType"), 0u);
}

TEST(TypeRegistry, LibraryTypesAreRegisteredBelowTheirFundamentals) {
  // Only the first child is checked, because other tests in this process add their own types below
  // YObject.
  EXPECT_EQ(child_names(Y_TYPE_OBJECT).front(), "YInitiallyUnowned");
  // Sets are used because only presence matters here: neither the order of the children nor
  // additional ones affect the result.
  std::set<std::string> params;
  for (auto& n : child_names(Y_TYPE_PARAM)) params.insert(n);
  for (const char* n : {"YParamBoolean", "YParamInt", "YParamString", "YParamObject",
                        "YParamVariant", "YParamBoxed", "YParamDouble", "YParamEnum"})
    EXPECT_TRUE(params.count(n)) << n;
  std::set<std::string> boxed;
  for (auto& n : child_names(Y_TYPE_BOXED)) boxed.insert(n);
  for (const char* n : {"YStrv", "YBytes", "YVariantType", "YClosure", "YValue"})
    EXPECT_TRUE(boxed.count(n)) << n;
  EXPECT_EQ(y_type_parent(Y_TYPE_INITIALLY_UNOWNED), Y_TYPE_OBJECT);
  EXPECT_EQ(y_type_fundamental(Y_TYPE_PARAM_INT), Y_TYPE_PARAM);
  EXPECT_EQ(Y_TYPE_STRV, y_type_from_name("YStrv"));
  // Derived ids stay clear of the fundamental range and of the flag bit.
  EXPECT_GT(Y_TYPE_STRV, static_cast<YType>(Y_TYPE_FUNDAMENTAL_MAX));
  EXPECT_EQ(Y_TYPE_STRV & Y_SIGNAL_TYPE_STATIC_SCOPE, 0u);
  EXPECT_TRUE(children_of(Y_TYPE_INT).empty());
}

namespace {
// The parent instance comes first, so a pointer to the whole can be used as a YObject pointer.
// Derived repeats this with Base.
struct Base {
  YObject parent;
  // Holds the value of init_counter at the moment base_init ran, which shows its place in the
  // order of initialisers.
  int base_init_order;
};
// Class structure for both test types: the parent class comes first, followed by one method slot.
// TestDerived adds no slots and registers with the same size.
struct BaseClass {
  YObjectClass parent_class;
  int (*answer)(void);
};
struct Derived {
  Base parent;
  int derived_init_order;
};
// Shared by both instance initialisers. Each increments it and then stores it, so a lower number
// means an earlier call.
int init_counter = 0;
int base_answer() {
  return 1;
}
void base_class_init(ypointer klass) {
  static_cast<BaseClass*>(klass)->answer = base_answer;
}
void base_init(ypointer inst) {
  static_cast<Base*>(inst)->base_init_order = ++init_counter;
}
void derived_init(ypointer inst) {
  static_cast<Derived*>(inst)->derived_init_order = ++init_counter;
}
}  // namespace

// Registers a two-level chain below YObject, then looks at the class structure before creating an
// instance. The registrations stay in the process-wide registry, so the two names must not be used
// by another test.
TEST(TypeRegistry, DerivedTypesInheritClassesAndInitialiseRootFirst) {
  YType base =
      y_type_register_static_simple(Y_TYPE_OBJECT, "TestBase", sizeof(BaseClass), base_class_init,
                                    sizeof(Base), base_init, Y_TYPE_FLAG_NONE);
  ASSERT_NE(base, 0u);
  // No class initialiser is given here, so the answer slot of this class can only be filled from
  // TestBase.
  YType derived = y_type_register_static_simple(base, "TestDerived", sizeof(BaseClass), nullptr,
                                                sizeof(Derived), derived_init, Y_TYPE_FLAG_NONE);
  ASSERT_NE(derived, 0u);
  EXPECT_EQ(y_type_from_name("TestDerived"), derived);
  EXPECT_EQ(y_type_parent(derived), base);
  // Depth counts the type itself: YObject is 1, TestBase 2 and TestDerived 3.
  EXPECT_EQ(y_type_depth(derived), 3u);
  EXPECT_TRUE(y_type_is_a(derived, Y_TYPE_OBJECT));
  EXPECT_FALSE(y_type_is_a(base, derived));
  EXPECT_EQ(children_of(base), std::vector<YType>{derived});

  // Taking a reference builds the class and its parent's class, so the peek calls below find both.
  auto* klass = static_cast<BaseClass*>(y_type_class_ref(derived));
  ASSERT_NE(klass, nullptr);
  EXPECT_EQ(klass->answer, base_answer) << "class bytes copied from the parent";
  EXPECT_EQ(Y_TYPE_FROM_CLASS(klass), derived);
  EXPECT_EQ(y_type_class_peek_parent(klass), y_type_class_peek(base));

  // Reset directly before construction, so that the stored numbers are exactly 1 for the base and
  // 2 for the derived part.
  init_counter = 0;
  auto* obj = static_cast<Derived*>(y_object_new(derived, nullptr));
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->parent.base_init_order, 1);
  EXPECT_EQ(obj->derived_init_order, 2);
  EXPECT_TRUE(Y_TYPE_CHECK_INSTANCE_TYPE(obj, base));
  y_object_unref(obj);
}

// Each registration breaks one rule, returns 0 and logs one message, which gives the five messages
// counted at the end. In order: a name already taken, a parent that cannot be derived from, a
// class size below the parent's, a name starting with a digit, and a parent that is itself a
// derived boxed type.
TEST(TypeRegistry, RefusesBadRegistrations) {
  LogCapture log;
  EXPECT_EQ(y_type_register_static_simple(Y_TYPE_OBJECT, "YObject", sizeof(YObjectClass), nullptr,
                                          sizeof(YObject), nullptr, Y_TYPE_FLAG_NONE),
            0u);
  EXPECT_EQ(y_type_register_static_simple(Y_TYPE_INT, "TestFromInt", 0, nullptr, 0, nullptr,
                                          Y_TYPE_FLAG_NONE),
            0u);
  // 4 bytes cannot hold a YObjectClass, with which each class below YObject has to begin.
  EXPECT_EQ(y_type_register_static_simple(Y_TYPE_OBJECT, "TestTooSmall", 4, nullptr,
                                          sizeof(YObject), nullptr, Y_TYPE_FLAG_NONE),
            0u);
  EXPECT_EQ(y_type_register_static_simple(Y_TYPE_OBJECT, "9bad", sizeof(YObjectClass), nullptr,
                                          sizeof(YObject), nullptr, Y_TYPE_FLAG_NONE),
            0u);
  YType boxed = y_type_from_name("YStrv");
  EXPECT_EQ(y_type_register_static_simple(boxed, "TestBelowBoxed", 0, nullptr, 0, nullptr,
                                          Y_TYPE_FLAG_NONE),
            0u)
      << "boxed types are one level deep";
  EXPECT_EQ(log.messages().size(), 5u);
}

TEST(TypeRegistry, RegisterOnceGivesOneId) {
  // Zero means not registered yet. The first call stores the id here and the second returns it;
  // without the slot, the second registration would be refused for its duplicate name.
  static YType slot = 0;
  YType a = y_type_register_static_once(&slot, Y_TYPE_OBJECT, "TestOnce", sizeof(YObjectClass),
                                        nullptr, sizeof(YObject), nullptr, Y_TYPE_FLAG_NONE);
  YType b = y_type_register_static_once(&slot, Y_TYPE_OBJECT, "TestOnce", sizeof(YObjectClass),
                                        nullptr, sizeof(YObject), nullptr, Y_TYPE_FLAG_NONE);
  EXPECT_NE(a, 0u);
  EXPECT_EQ(a, b);
}

// Values.

TEST(Value, ScalarsRoundTripThroughTheirSlots) {
  // A value must start out zeroed before y_value_init. The same variable serves each type in turn,
  // which works because y_value_unset sets its type back to 0.
  YValue v = Y_VALUE_INIT;
  y_value_init(&v, Y_TYPE_CHAR);
  y_value_set_schar(&v, -5);
  EXPECT_EQ(y_value_get_schar(&v), -5);
  EXPECT_EQ(v.data[0].v_int, -5) << "chars are kept sign-extended in v_int";
  y_value_set_char(&v, 'x');
  EXPECT_EQ(y_value_get_char(&v), 'x');
  y_value_unset(&v);
  EXPECT_EQ(v.y_type, 0u);

  y_value_init(&v, Y_TYPE_UCHAR);
  // 200 does not fit a signed char, so reading it back as 200 shows that the slot is filled
  // without sign extension.
  y_value_set_uchar(&v, 200);
  EXPECT_EQ(v.data[0].v_uint, 200u);
  y_value_unset(&v);

  y_value_init(&v, Y_TYPE_BOOLEAN);
  y_value_set_boolean(&v, TRUE);
  EXPECT_EQ(v.data[0].v_int, 1);
  y_value_unset(&v);

  y_value_init(&v, Y_TYPE_LONG);
  // The number needs more than 32 bits, so a slot or accessor that narrowed it to int would change
  // it.
  y_value_set_long(&v, -1234567890123L);
  EXPECT_EQ(v.data[0].v_long, -1234567890123L);
  y_value_unset(&v);

  y_value_init(&v, Y_TYPE_UINT64);
  y_value_set_uint64(&v, UINT64_MAX);
  EXPECT_EQ(y_value_get_uint64(&v), UINT64_MAX);
  y_value_unset(&v);

  y_value_init(&v, Y_TYPE_FLOAT);
  // 1.5 and, below, -2.25 have exact binary forms, so comparing them with == is sound.
  y_value_set_float(&v, 1.5f);
  EXPECT_EQ(v.data[0].v_float, 1.5f);
  y_value_unset(&v);

  y_value_init(&v, Y_TYPE_DOUBLE);
  y_value_set_double(&v, -2.25);
  EXPECT_EQ(v.data[0].v_double, -2.25);
  y_value_unset(&v);
}

TEST(Value, EnumAndFlagsUseLongSlots) {
  // The entry with null names ends the table and is not counted, so n_values is 2 and the minimum
  // is 1, not 0.
  static const YEnumValue enum_values[] = {
      {1, "TEST_ONE", "one"}, {7, "TEST_SEVEN", "seven"}, {0, nullptr, nullptr}};
  static const YFlagsValue flags_values[] = {
      {1, "TEST_A", "a"}, {4, "TEST_C", "c"}, {0, nullptr, nullptr}};
  YType e = y_enum_register_static("TestValueEnum", enum_values);
  YType f = y_flags_register_static("TestValueFlags", flags_values);
  ASSERT_NE(e, 0u);
  ASSERT_NE(f, 0u);
  auto* ec = static_cast<YEnumClass*>(y_type_class_ref(e));
  EXPECT_EQ(ec->minimum, 1);
  EXPECT_EQ(ec->maximum, 7);
  EXPECT_EQ(ec->n_values, 2u);
  EXPECT_STREQ(y_enum_get_value_by_nick(ec, "seven")->value_name, "TEST_SEVEN");
  // 3 lies between the minimum 1 and the maximum 7, but no entry has it. The lookup goes by
  // entries, not by range.
  EXPECT_EQ(y_enum_get_value(ec, 3), nullptr);
  auto* fc = static_cast<YFlagsClass*>(y_type_class_ref(f));
  // The mask joins the bits of all entries: 1 | 4 = 5.
  EXPECT_EQ(fc->mask, 5u);
  EXPECT_EQ(y_flags_get_first_value(fc, 4)->value, 4u);

  YValue v = Y_VALUE_INIT;
  y_value_init(&v, e);
  y_value_set_enum(&v, 7);
  EXPECT_EQ(v.data[0].v_long, 7);
  EXPECT_EQ(y_value_get_enum(&v), 7);
  y_value_unset(&v);
  y_value_init(&v, f);
  // Sets both flags at once, 1 and 4.
  y_value_set_flags(&v, 5);
  EXPECT_EQ(v.data[0].v_ulong, 5u);
  y_value_unset(&v);

  LogCapture log;
  y_value_init(&v, Y_TYPE_ENUM);
  EXPECT_EQ(v.y_type, 0u) << "the abstract fundamental holds no values";
  EXPECT_TRUE(log.contains("not a value type"));
}

TEST(Value, StringsCopyKeepOrTake) {
  YValue v = Y_VALUE_INIT;
  y_value_init(&v, Y_TYPE_STRING);
  char buf[] = "hello";
  y_value_set_string(&v, buf);
  buf[0] = 'j';
  EXPECT_STREQ(y_value_get_string(&v), "hello") << "set copies";
  // The argument points into the value being overwritten. The setter has to copy it before it
  // frees the old string, or it would read freed memory.
  y_value_set_string(&v, y_value_get_string(&v));  // its own string
  EXPECT_STREQ(y_value_get_string(&v), "hello");
  static const char fixed[] = "static";
  y_value_set_static_string(&v, fixed);
  // Compares pointers, not text: a static string is stored as it is, without a copy.
  EXPECT_EQ(y_value_get_string(&v), fixed);
  YValue copy = Y_VALUE_INIT;
  y_value_init(&copy, Y_TYPE_STRING);
  y_value_copy(&v, &copy);
  EXPECT_EQ(y_value_get_string(&copy), fixed) << "a static string stays static in a copy";
  // Passes ownership of the new string to the value, so the test does not free it. The duplicate
  // made next belongs to the test and does need y_free.
  y_value_take_string(&v, y_strdup("taken"));
  char* dup = y_value_dup_string(&v);
  EXPECT_STREQ(dup, "taken");
  y_free(dup);
  y_value_unset(&v);
  y_value_unset(&copy);
}

namespace {
struct Counted {
  int value;
};
// Shared by the two callbacks below. The boxed test sets both to zero first and then checks them
// after single steps.
int copies = 0, frees = 0;
ypointer counted_copy(ypointer p) {
  ++copies;
  // Returns a separate heap object, so a copy can be told from its source by address and be
  // deleted on its own.
  return new Counted(*static_cast<Counted*>(p));
}
void counted_free(ypointer p) {
  ++frees;
  delete static_cast<Counted*>(p);
}
YType counted_type() {
  // The local static registers the type on the first call only; later calls return the same id.
  static YType t = y_boxed_type_register_static("TestCounted", counted_copy, counted_free);
  return t;
}
}  // namespace

TEST(Value, BoxedValuesCopyAndFreeThroughTheirType) {
  copies = frees = 0;
  Counted c{42};
  YValue v = Y_VALUE_INIT;
  y_value_init(&v, counted_type());
  y_value_set_boxed(&v, &c);
  EXPECT_EQ(copies, 1);
  EXPECT_NE(y_value_get_boxed(&v), &c);
  EXPECT_EQ(static_cast<Counted*>(y_value_get_boxed(&v))->value, 42);
  // Replacing the value frees the copy made by the previous set, while c itself is only pointed
  // to. It lives on the stack and must never reach counted_free.
  y_value_set_static_boxed(&v, &c);
  EXPECT_EQ(frees, 1);
  EXPECT_EQ(y_value_get_boxed(&v), &c);
  // Taking makes no copy: the value becomes the owner of the new object and frees it when unset.
  y_value_take_boxed(&v, new Counted{7});
  EXPECT_EQ(frees, 1) << "a static boxed value is not freed";
  auto* d = static_cast<Counted*>(y_value_dup_boxed(&v));
  EXPECT_EQ(d->value, 7);
  y_boxed_free(counted_type(), d);
  y_value_unset(&v);
  // The two copies come from set and dup. The three frees are the first copy, the duplicate, and
  // the taken object on unset.
  EXPECT_EQ(copies, 2);
  EXPECT_EQ(frees, 3);

  char* strv_in[] = {const_cast<char*>("a"), const_cast<char*>("b"), nullptr};
  auto** strv = static_cast<char**>(y_boxed_copy(Y_TYPE_STRV, strv_in));
  EXPECT_STREQ(strv[1], "b");
  // The array itself is new as well, so freeing the result leaves strv_in and its literals alone.
  EXPECT_NE(strv, strv_in);
  y_boxed_free(Y_TYPE_STRV, strv);
  // Copying null gives null and is not an error.
  EXPECT_EQ(y_boxed_copy(Y_TYPE_STRV, nullptr), nullptr);
}

TEST(Value, ObjectsAndParamSpecsAreReferenced) {
  YObject* obj = static_cast<YObject*>(y_object_new(Y_TYPE_OBJECT, nullptr));
  YValue v = Y_VALUE_INIT;
  y_value_init(&v, Y_TYPE_OBJECT);
  y_value_set_object(&v, obj);
  // One reference belongs to the test and one to the value.
  EXPECT_EQ(obj->ref_count, 2u);
  YValue copy = Y_VALUE_INIT;
  y_value_init(&copy, Y_TYPE_OBJECT);
  y_value_copy(&v, &copy);
  EXPECT_EQ(obj->ref_count, 3u);
  y_value_unset(&copy);
  // The count goes from 2 to 3 with y_object_ref and back to 2 when the value drops its old
  // reference. The new reference now belongs to the value.
  y_value_take_object(&v, y_object_ref(obj));
  EXPECT_EQ(obj->ref_count, 2u) << "take replaced the old reference with the given one";
  EXPECT_EQ(y_value_peek_pointer(&v), obj);
  y_value_unset(&v);
  EXPECT_EQ(obj->ref_count, 1u);
  y_object_unref(obj);

  YParamSpec* p =
      y_param_spec_ref_sink(y_param_spec_int("n", nullptr, nullptr, 0, 10, 3, Y_PARAM_READWRITE));
  y_value_init(&v, Y_TYPE_PARAM);
  y_value_set_param(&v, p);
  // Returns the same spec with one more reference, not a new spec, so q needs its own unref.
  YParamSpec* q = y_value_dup_param(&v);
  EXPECT_EQ(q, p);
  y_param_spec_unref(q);
  y_value_take_param(&v, y_param_spec_ref(p));
  y_value_unset(&v);
  y_param_spec_unref(p);
}

TEST(Value, RefusesMismatches) {
  LogCapture log;
  YValue v = Y_VALUE_INIT;
  y_value_init(&v, Y_TYPE_INT);
  y_value_set_string(&v, "x");
  // Reading an int value as uint is a mismatch too: the getter logs and returns 0.
  EXPECT_EQ(y_value_get_uint(&v), 0u);
  y_value_init(&v, Y_TYPE_INT);  // already initialised
  // One message each from the string setter, the uint getter and the second initialisation.
  EXPECT_EQ(log.messages().size(), 3u);
  YValue s = Y_VALUE_INIT;
  y_value_init(&s, Y_TYPE_STRING);
  // Clears the three earlier messages, so that the count below belongs to the refused copy alone.
  log.clear();
  y_value_copy(&v, &s);
  EXPECT_EQ(log.messages().size(), 1u);
  y_value_unset(&v);
  y_value_unset(&s);
}

TEST(ParamSpec, RangesDefaultsAndValidation) {
  YParamSpec* p = y_param_spec_int("my_count", "Count", "How many", -5, 5, 2, Y_PARAM_READWRITE);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(y_param_spec_is_floating(p));
  y_param_spec_ref(p);
  y_param_spec_sink(p);  // drops the floating reference, the one taken above stays
  y_param_spec_sink(p);  // no longer floating: no effect
  EXPECT_FALSE(y_param_spec_is_floating(p));
  // The underscore in the given name is turned into a dash.
  EXPECT_STREQ(p->name, "my-count");
  EXPECT_STREQ(y_param_spec_get_nick(p), "Count");
  EXPECT_STREQ(y_param_spec_get_blurb(p), "How many");
  EXPECT_EQ(Y_PARAM_SPEC_TYPE(p), Y_TYPE_PARAM_INT);
  YValue v = Y_VALUE_INIT;
  y_value_init(&v, Y_TYPE_INT);
  y_param_value_set_default(p, &v);
  EXPECT_EQ(y_value_get_int(&v), 2);
  y_value_set_int(&v, 9);
  // Validation returns TRUE when it had to change the value: 9 is above the maximum and becomes 5.
  // The second call finds 5 in range, changes nothing and returns FALSE.
  EXPECT_TRUE(y_param_value_validate(p, &v));
  EXPECT_EQ(y_value_get_int(&v), 5);
  EXPECT_FALSE(y_param_value_validate(p, &v));
  y_value_unset(&v);
  y_param_spec_unref(p);

  LogCapture log;
  // The default 2 lies outside 0 to 1, so no spec is created. In the next line it is the name that
  // is refused, as it begins with a dash.
  EXPECT_EQ(y_param_spec_int("x", nullptr, nullptr, 0, 1, 2, Y_PARAM_READWRITE), nullptr);
  EXPECT_EQ(y_param_spec_boolean("-x", nullptr, nullptr, FALSE, Y_PARAM_READWRITE), nullptr);
  EXPECT_EQ(log.messages().size(), 2u);
}

TEST(ParamSpec, RealValuesAreClampedIntoTheRange) {
  const double inf = std::numeric_limits<double>::infinity();
  // Input, expected result, and whether validation reports a change. The limits -1 and 1 are
  // themselves allowed. NaN compares false with both limits, so ordinary range tests would let it
  // through; it has to end up as the maximum, 1.
  struct {
    double in, want;
    bool changed;
  } cases[] = {
      {0.5, 0.5, false}, {-1, -1, false}, {1, 1, false},    {2, 1, true},
      {-3, -1, true},    {inf, 1, true},  {-inf, -1, true}, {std::nan(""), 1, true},
  };
  YParamSpec* pd = y_param_spec_ref_sink(
      y_param_spec_double("d", nullptr, nullptr, -1, 1, 0, Y_PARAM_READWRITE));
  YParamSpec* pf =
      y_param_spec_ref_sink(y_param_spec_float("f", nullptr, nullptr, -1, 1, 0, Y_PARAM_READWRITE));
  for (const auto& c : cases) {
    YValue v = Y_VALUE_INIT;
    y_value_init(&v, Y_TYPE_DOUBLE);
    y_value_set_double(&v, c.in);
    EXPECT_EQ(y_param_value_validate(pd, &v), c.changed) << c.in;
    EXPECT_EQ(y_value_get_double(&v), c.want) << c.in;
    y_value_unset(&v);
    y_value_init(&v, Y_TYPE_FLOAT);
    // Infinity and NaN survive the conversion to float, so the same table serves both types.
    y_value_set_float(&v, static_cast<float>(c.in));
    EXPECT_EQ(y_param_value_validate(pf, &v), c.changed) << c.in;
    EXPECT_EQ(y_value_get_float(&v), static_cast<float>(c.want)) << c.in;
    y_value_unset(&v);
  }
  y_param_spec_unref(pd);
  y_param_spec_unref(pf);
}

// Closures and the standard marshallers.

namespace {
// What the last callback received: the first and last arguments, which swapping exchanges, and the
// signal arguments between them.
struct Seen {
  void* data1 = nullptr;
  void* data2 = nullptr;
  unsigned u = 0;
  void* p = nullptr;
  int calls = 0;
};
Seen seen;
void on_uint_pointer(void* d1, unsigned u, void* p, void* d2) {
  // The right side reads the old seen.calls before the assignment, so the call count carries on
  // while the other fields are replaced.
  seen = {d1, d2, u, p, seen.calls + 1};
}
void on_uint_pointer_other(void* d1, unsigned u, void* p, void* d2) {
  // Adds 1000 to show which callback ran: an argument of 77 is recorded as 1077.
  seen = {d1, d2, u + 1000, p, seen.calls + 1};
}
char* on_string_object_pointer(void* d1, void* obj, void* p, void* d2) {
  seen = {d1, d2, 0, p, seen.calls + 1};
  return y_strdup_printf("%s", Y_OBJECT_TYPE_NAME(obj));
}
int destroyed = 0;
// Only counts, since the closure data in these tests is a local variable and there is nothing to
// free.
void count_destroy(ypointer, YClosure*) {
  ++destroyed;
}

// Stores the instance as a plain pointer, which takes no reference. Reference counts checked later
// are therefore not affected by it.
void set_instance(YValue* v, void* instance) {
  y_value_init(v, Y_TYPE_POINTER);
  y_value_set_pointer(v, instance);
}

// Wraps the variadic arguments for the list form. They must match types in number, order and C
// type, because va_arg reads them by those ids; n leaves out the instance, which is passed
// separately.
void invoke_list(YClosure* c, YValue* rv, void* instance, int n, YType* types, ...) {
  va_list ap;
  va_start(ap, types);
  y_closure_invoke_valist(c, rv, instance, ap, n, types);
  va_end(ap);
}
}  // namespace

TEST(Closure, CallsTheCallbackWithDataInOrderOrSwapped) {
  int instance = 0, user = 0, marker = 0;
  // The instance is the first parameter, so a callback with two signal arguments needs three
  // values.
  YValue params[3] = {Y_VALUE_INIT, Y_VALUE_INIT, Y_VALUE_INIT};
  set_instance(&params[0], &instance);
  y_value_init(&params[1], Y_TYPE_UINT);
  y_value_set_uint(&params[1], 77);
  set_instance(&params[2], &marker);

  destroyed = 0;
  YClosure* c = y_cclosure_new(Y_CALLBACK(on_uint_pointer), &user, count_destroy);
  y_closure_set_marshal(c, y_cclosure_marshal_VOID__UINT_POINTER);
  seen = {};
  y_closure_invoke(c, nullptr, 3, params, nullptr);
  EXPECT_EQ(seen.calls, 1);
  // Without swapping, the instance comes first and the closure's data last. The swapped closure
  // below gets them the other way round.
  EXPECT_EQ(seen.data1, &instance);
  EXPECT_EQ(seen.data2, &user);
  EXPECT_EQ(seen.u, 77u);
  EXPECT_EQ(seen.p, &marker);

  // marshal_data replaces the callback.
  y_closure_set_marshal_data(c, reinterpret_cast<ypointer>(on_uint_pointer_other));
  y_closure_invoke(c, nullptr, 3, params, nullptr);
  EXPECT_EQ(seen.u, 1077u);
  // Puts the original callback back in use. Otherwise the later list call on c would record 1006
  // instead of 6.
  y_closure_set_marshal_data(c, nullptr);

  YClosure* s = y_cclosure_new_swap(Y_CALLBACK(on_uint_pointer), &user, count_destroy);
  EXPECT_TRUE(Y_CCLOSURE_SWAP_DATA(s));
  y_closure_set_marshal(s, y_cclosure_marshal_VOID__UINT_POINTER);
  y_closure_invoke(s, nullptr, 3, params, nullptr);
  EXPECT_EQ(seen.data1, &user);
  EXPECT_EQ(seen.data2, &instance);

  // The list form, through the closure's list marshaller.
  y_closure_set_va_marshal(s, y_cclosure_marshal_VOID__UINT_POINTERv);
  YType types[] = {Y_TYPE_UINT, Y_TYPE_POINTER};
  invoke_list(s, nullptr, &instance, 2, types, 5u, &marker);
  EXPECT_EQ(seen.u, 5u);
  EXPECT_EQ(seen.data1, &user);
  EXPECT_EQ(seen.p, &marker);
  // Without a list marshaller the arguments are collected into values.
  invoke_list(c, nullptr, &instance, 2, types, 6u, &marker);
  EXPECT_EQ(seen.u, 6u);
  EXPECT_EQ(seen.data1, &instance);

  y_closure_invalidate(c);
  // Remembers the count, because a call that does not happen can only be seen by the count staying
  // the same.
  int before = seen.calls;
  y_closure_invoke(c, nullptr, 3, params, nullptr);
  EXPECT_EQ(seen.calls, before) << "an invalid closure is not called";

  // c has only its floating reference, so sinking it ends the closure. s was given an additional
  // reference first and survives its sink until the unref below; this is why destroyed goes to 1
  // and then to 2.
  y_closure_sink(c);
  y_closure_ref(s);
  y_closure_sink(s);
  EXPECT_EQ(destroyed, 1);
  y_closure_unref(s);
  EXPECT_EQ(destroyed, 2);
  for (auto& p : params) y_value_unset(&p);
}

TEST(Closure, ReturnValuesGoThroughTheSetter) {
  YObject* obj = static_cast<YObject*>(y_object_new(Y_TYPE_OBJECT, nullptr));
  int user = 0;
  YValue params[3] = {Y_VALUE_INIT, Y_VALUE_INIT, Y_VALUE_INIT};
  set_instance(&params[0], obj);
  y_value_init(&params[1], Y_TYPE_OBJECT);
  // This value does hold a reference, which together with the test's own makes the count of 2
  // expected further down.
  y_value_set_object(&params[1], obj);
  set_instance(&params[2], &user);
  YValue rv = Y_VALUE_INIT;
  // The return value must already have the callback's return type before the closure is invoked.
  y_value_init(&rv, Y_TYPE_STRING);
  YClosure* c = y_cclosure_new(Y_CALLBACK(on_string_object_pointer), &user, nullptr);
  y_closure_set_marshal(c, y_cclosure_marshal_STRING__OBJECT_POINTER);
  y_closure_invoke(c, &rv, 3, params, nullptr);
  EXPECT_STREQ(y_value_get_string(&rv), "YObject");
  EXPECT_EQ(seen.p, &user);

  y_closure_set_va_marshal(c, y_cclosure_marshal_STRING__OBJECT_POINTERv);
  YType types[] = {Y_TYPE_OBJECT, Y_TYPE_POINTER};
  // Overwrites the first result, so that "YObject" read afterwards can only come from the list
  // call.
  y_value_set_static_string(&rv, "old");
  invoke_list(c, &rv, obj, 2, types, obj, &user);
  EXPECT_STREQ(y_value_get_string(&rv), "YObject");
  EXPECT_EQ(obj->ref_count, 2u) << "the list form releases what it held for the call";

  LogCapture log;
  // The marshaller expects three values, the instance and two arguments. Passing 2 makes it log a
  // message instead of calling the callback.
  y_closure_invoke(c, &rv, 2, params, nullptr);
  EXPECT_EQ(log.messages().size(), 1u) << "wrong parameter count is refused";
  y_closure_sink(c);
  y_value_unset(&rv);
  for (auto& p : params) y_value_unset(&p);
  y_object_unref(obj);
}

TEST(Value, VariantsAreSunkAndReferenced) {
  YValue v = Y_VALUE_INIT;
  y_value_init(&v, Y_TYPE_VARIANT);
  YVariant* floating = y_variant_new_int32(5);
  y_value_set_variant(&v, floating);
  EXPECT_FALSE(y_variant_is_floating(floating)) << "set sinks a floating value";
  // The duplicate is the same variant with one more reference, hence the matching unref.
  YVariant* dup = y_value_dup_variant(&v);
  EXPECT_EQ(dup, floating);
  y_variant_unref(dup);
  YVariant* owned = y_variant_ref_sink(y_variant_new_string("x"));
  y_value_take_variant(&v, owned);  // the value now holds our reference
  EXPECT_STREQ(y_variant_get_string(y_value_get_variant(&v), nullptr), "x");
  // Replaces the string variant, dropping the reference taken over before. The new boolean is
  // still floating, and take sinks it as well.
  y_value_take_variant(&v, y_variant_new_boolean(TRUE));
  EXPECT_FALSE(y_variant_is_floating(y_value_get_variant(&v)));
  y_value_unset(&v);

  // The spec accepts only variants of type "s", a string, and has "dflt" as its default.
  YParamSpec* p = y_param_spec_ref_sink(y_param_spec_variant(
      "v", nullptr, nullptr, "s", y_variant_new_string("dflt"), Y_PARAM_READWRITE));
  ASSERT_NE(p, nullptr);
  y_value_init(&v, Y_TYPE_VARIANT);
  // An int32 does not match "s". There is no nearest valid value as with numbers, so validation
  // puts in the default and reports the change.
  y_value_set_variant(&v, y_variant_new_int32(1));
  EXPECT_TRUE(y_param_value_validate(p, &v)) << "a value of the wrong type is replaced";
  EXPECT_STREQ(y_variant_get_string(y_value_get_variant(&v), nullptr), "dflt");
  y_value_unset(&v);
  y_param_spec_unref(p);
}
