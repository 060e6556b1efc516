/* Calls every marshaller generated from marshal_sigs.list through a
 * closure, plain and swapped, with parameter values and (when built with
 * -DVALIST) through the closure's list marshaller, and checks what the
 * callbacks receive and what comes back. Exit status 0 when every check
 * holds. */
#include <stdio.h>
#include <string.h>

#include "marshal.h"

/* Runs one small test function per callback signature and counts the checks that hold or fail.
   main registers the boxed, enum and flags types, creates the shared instance, then walks the
   combinations of cur_swap and cur_list, which the helpers read as globals. A test builds a
   closure with closure_for, fills a Params, calls through invoke, and the callback leaves what it
   saw in rec. The test then compares rec and the return value, and finish releases everything.
   Since closure_for clears rec, it has to run before the call whose results are checked. */
static int checks, failures;
/* A failed check is counted and printed but does not stop the run, so the cleanup after it still
   happens. The do/while wrapper makes the macro one statement, which the unbraced if/else in
   t_ULONG__STRING depends on. */
#define CHECK(c)                                                                  \
  do {                                                                            \
    ++checks;                                                                     \
    if (!(c)) {                                                                   \
      ++failures;                                                                 \
      fprintf(stderr, "%s:%d: check failed (swap %d, list %d): %s\n", __FILE__, \
              __LINE__, cur_swap, cur_list, #c);                                  \
    }                                                                             \
  } while (0)

#ifdef VALIST
/* Passes the list marshaller through to closure_for, which attaches it next to the plain one. */
#define LIST_MARSHAL(m) (m)
/* Number of values cur_list takes in main: 0 for the value form, 1 for the list form. */
#define N_FORMS 2
#else
/* The argument is dropped by the preprocessor, so the list marshallers need not be declared in
   this build, and closure_for gets NULL and attaches none. */
#define LIST_MARSHAL(m) NULL
/* Keeps cur_list at 0, so invoke stays on its value branch. */
#define N_FORMS 1
#endif

/* The current combination. main uses both as loop variables; closure_for, invoke, check_data and
   several tests branch on them, and CHECK prints them. */
static int cur_swap, cur_list;
/* Serves as the closure's user data. Its address is compared in check_data; its value is not used. */
static int user_marker;
/* The object each call is made on, passed ahead of the signature's own arguments. main creates it
   and expects to hold the last reference at the end. */
static YObject *instance;

/* What the last callback saw. */
static struct {
  /* First and last argument of the callback as received. Which one is the instance and which the
     user data depends on cur_swap. */
  ypointer d1, d2;
  /* Incremented rather than set, so a marshaller that calls back twice shows up as 2. */
  int calls;
  /* Arguments widened to the largest type of their kind. The index is normally the argument's
     position: in the signature BOOLEAN, CHAR, UCHAR the third argument lands in u[2]. The string
     and boxed callbacks also use i[0] for a result worked out during the call. */
  yint64 i[3];
  yuint64 u[3];
  ydouble f[3];
  ypointer p[3];
  /* Reference count of an object argument, read while the callback runs, because a hold taken for
     the call is gone afterwards. */
  yuint refs;
} rec;

/* The callbacks' common first step. It is a single comma expression and leaves the argument slots
   to the callback. */
#define RECORD(a, b) (rec.d1 = (a), rec.d2 = (b), ++rec.calls)

/* A boxed type that counts its copies and frees. */
typedef struct { int value; } Counted;
/* Running totals over the whole program. Tests compare differences against a snapshot, and main
   requires both to be equal at the end. */
static int n_copies, n_frees;
/* Copy function registered for counted_type. The result is a separate heap block, so a test can
   tell a copy from the original by its address. */
static ypointer counted_copy(ypointer p) {
  Counted *c = y_new(Counted, 1);
  ++n_copies;
  *c = *(Counted *)p;
  return c;
}
/* Pairs with counted_copy: it may only be given blocks that came from y_new, not the Counted
   variables on the tests' stacks. */
static void counted_free(ypointer p) {
  ++n_frees;
  y_free(p);
}
/* Type ids exist only at run time, so main must register these before the first test uses them. */
static YType counted_type, enum_type, flags_type;
/* The tests pass 3 and 7, both listed here. The zero entry ends the table. */
static const YEnumValue enum_values[] = {{3, "CHECK_THREE", "three"}, {7, "CHECK_SEVEN", "seven"}, {0, NULL, NULL}};
/* Two separate bits, so 5 (1 | 4) has both set and 4 has one. The zero entry ends the table. */
static const YFlagsValue flags_values[] = {{1, "CHECK_A", "a"}, {4, "CHECK_C", "c"}, {0, NULL, NULL}};

/* Parameter values: the instance first. */
typedef struct {
  /* Slot 0 holds the instance, leaving room for three arguments. */
  YValue v[4];
  /* Number of values in use, the instance included: a signature with two arguments ends at 3. */
  yuint n;
  /* Types of the arguments without the instance, as the list form wants them, so types[i]
     describes v[i + 1]. */
  YType types[3];
} Params;

/* Starts a parameter set holding just the instance. Clearing the whole struct first also leaves
   later slots zeroed, which matters to the object tests that raise n without filling a value. The
   value's hold on the instance lasts until params_end. */
static void params_begin(Params *p) {
  memset(p, 0, sizeof *p);
  y_value_init(&p->v[0], Y_TYPE_OBJECT);
  y_value_set_object(&p->v[0], instance);
  p->n = 1;
}
/* Appends an argument and returns its value for the caller's setter. The first call sees n == 1,
   so it fills v[1] and types[0] and raises n to 2. There is no bounds check: after params_begin it
   may be called three times at most. */
static YValue *param(Params *p, YType type) {
  YValue *v = &p->v[p->n];
  y_value_init(v, type);
  p->types[p->n - 1] = type;
  p->n++;
  return v;
}
/* Releases the instance and the arguments alike. In the list form of the object tests n is 2 while
   v[1] was never initialised, so the unset there meets a zero-filled value. */
static void params_end(Params *p) {
  yuint i;
  for (i = 0; i < p->n; i++) y_value_unset(&p->v[i]);
}

/* Makes a closure for the current swap mode with &user_marker as its data and the marshaller under
   test attached. It also clears rec, so build the closure after reading the results of an earlier
   call. The closure has to be handed to finish. */
static YClosure *closure_for(YCallback cb, YClosureMarshal m, YVaClosureMarshal vm) {
  YClosure *c = cur_swap ? y_cclosure_new_swap(cb, &user_marker, NULL)
                         : y_cclosure_new(cb, &user_marker, NULL);
  y_closure_set_marshal(c, m);
  /* NULL is a normal case: the build without VALIST, and t_marshal_data, which calls its
     marshallers directly. */
  if (vm) y_closure_set_va_marshal(c, vm);
  /* Without this, values left by the preceding test could satisfy the checks, and rec.calls would
     keep growing past 1. */
  memset(&rec, 0, sizeof rec);
  return c;
}

/* Calls through the values or, in the list form, with the C arguments that follow. */
static void invoke(YClosure *c, YValue *rv, Params *p, ...) {
  /* The two forms count differently. With two arguments p->n is 3: the value form passes three
     values starting with the instance, while the list form passes the instance separately and
     describes two arguments. */
  if (!cur_list) {
    y_closure_invoke(c, rv, p->n, p->v, NULL);
  } else {
    va_list ap;
    /* The variadic arguments must match p->types in number and order, since nothing else tells the
       marshaller what to fetch. They arrive promoted: the char and boolean kinds as int, float as
       double. */
    va_start(ap, p);
    y_closure_invoke_valist(c, rv, instance, ap, (yint)p->n - 1, p->types);
    va_end(ap);
  }
}

/* Confirms that the callback ran exactly once and that instance and user data came in the expected
   order. Call it after invoke and before anything clears rec. */
static void check_data(void) {
  CHECK(rec.calls == 1);
  /* A swapped closure hands its user data over first and the instance last. */
  if (cur_swap) {
    CHECK(rec.d1 == &user_marker);
    CHECK(rec.d2 == instance);
  } else {
    CHECK(rec.d1 == instance);
    CHECK(rec.d2 == &user_marker);
  }
}

/* Last step of a test: gives up the closure, the return value if the signature has one, and the
   parameters. Read rv before calling this. Checks that an argument is back to one reference belong
   after it, because the values hold theirs until here. */
static void finish(YClosure *c, YValue *rv, Params *p) {
  y_closure_sink(c);
  if (rv) y_value_unset(rv);
  params_end(p);
}

/* ---- callbacks ---- */

static void cb_VOID__VOID(ypointer d1, ypointer d2) { RECORD(d1, d2); }
/* The negative and large values the test sends only compare equal in rec if signedness survives: b
   goes to a signed slot and c to an unsigned one. */
static yboolean cb_BOOLEAN__BOOLEAN_CHAR_UCHAR(ypointer d1, yboolean a, ychar b, yuchar c, ypointer d2) {
  RECORD(d1, d2);
  rec.i[0] = a, rec.i[1] = b, rec.u[2] = c;
  return TRUE;
}
/* A negative result: taken for an unsigned byte, -7 would come back as 249. */
static ychar cb_CHAR__INT_UINT(ypointer d1, yint a, yuint b, ypointer d2) {
  RECORD(d1, d2);
  rec.i[0] = a, rec.u[1] = b;
  return -7;
}
/* 250 does not fit a signed byte, where it would read as -6. */
static yuchar cb_UCHAR__LONG_ULONG(ypointer d1, ylong a, yulong b, ypointer d2) {
  RECORD(d1, d2);
  rec.i[0] = a, rec.u[1] = b;
  return 250;
}
static yint cb_INT__INT64_UINT64(ypointer d1, yint64 a, yuint64 b, ypointer d2) {
  RECORD(d1, d2);
  rec.i[0] = a, rec.u[1] = b;
  return -123456;
}
/* Enums arrive as a signed int and flags as an unsigned one. The result is above 2147483647, so
   going through a signed 32-bit int would turn it into -294967296. */
static yuint cb_UINT__ENUM_FLAGS(ypointer d1, yint a, yuint b, ypointer d2) {
  RECORD(d1, d2);
  rec.i[0] = a, rec.u[1] = b;
  return 4000000000u;
}
/* The result lies below the 32-bit minimum of -2147483648, so a cut to 32 bits would be noticed.
   This needs a 64-bit ylong. */
static ylong cb_LONG__FLOAT_DOUBLE(ypointer d1, yfloat a, ydouble b, ypointer d2) {
  RECORD(d1, d2);
  rec.f[0] = a, rec.f[1] = b;
  return -5000000000L;
}
/* The text is examined here and only the comparison result is kept for later. "hello" gives 5 +
   1000 = 1005. */
static yulong cb_ULONG__STRING(ypointer d1, ypointer s, ypointer d2) {
  RECORD(d1, d2);
  rec.p[0] = s;
  rec.i[0] = strcmp((const char *)s, "hello") == 0; /* a copy is gone after the call */
  return (yulong)strlen((const char *)s) + 1000;
}
static yint64 cb_INT64__PARAM(ypointer d1, ypointer p, ypointer d2) {
  RECORD(d1, d2);
  rec.p[0] = p;
  return Y_MININT64 + 1;
}
/* Stores the value as well as the address, since in the list form b can be a copy that is freed
   once the call ends; -1 stands for a NULL box. */
static yuint64 cb_UINT64__BOXED(ypointer d1, ypointer b, ypointer d2) {
  RECORD(d1, d2);
  rec.p[0] = b;
  rec.i[0] = b ? ((Counted *)b)->value : -1;
  return Y_MAXUINT64;
}
static yint cb_ENUM__POINTER(ypointer d1, ypointer p, ypointer d2) {
  RECORD(d1, d2);
  rec.p[0] = p;
  return 7;
}
/* The count is taken inside the call, where t_FLAGS__OBJECT expects exactly one hold besides its
   own. The result 5 is both bits of flags_values. */
static yuint cb_FLAGS__OBJECT(ypointer d1, ypointer o, ypointer d2) {
  RECORD(d1, d2);
  rec.p[0] = o;
  rec.refs = ((YObject *)o)->ref_count;
  return 5;
}
/* 2.5 has an exact float representation, so the test can compare with ==. */
static yfloat cb_FLOAT__VOID(ypointer d1, ypointer d2) {
  RECORD(d1, d2);
  return 2.5f;
}
static ydouble cb_DOUBLE__BOOLEAN_STRING(ypointer d1, yboolean a, ypointer s, ypointer d2) {
  RECORD(d1, d2);
  rec.i[0] = a, rec.p[1] = s;
  return -0.125;
}
/* Returns a newly allocated string, which the return value takes over and finish releases. */
static ychar *cb_STRING__STRING_OBJECT(ypointer d1, ypointer s, ypointer o, ypointer d2) {
  RECORD(d1, d2);
  rec.p[0] = s, rec.p[1] = o;
  return y_strdup_printf("%s/%s", (const char *)s, Y_OBJECT_TYPE_NAME(o));
}
/* Adds a reference for the return value to own. Returning p bare would let finish drop a reference
   that belongs to the test. */
static YParamSpec *cb_PARAM__PARAM(ypointer d1, ypointer p, ypointer d2) {
  RECORD(d1, d2);
  rec.p[0] = p;
  return y_param_spec_ref((YParamSpec *)p);
}
/* c lives on this stack frame, so a heap copy is returned. That copy adds one to n_copies, and
   unsetting the return value adds the matching free. */
static ypointer cb_BOXED__BOXED_POINTER(ypointer d1, ypointer b, ypointer p, ypointer d2) {
  Counted c;
  RECORD(d1, d2);
  rec.p[0] = b, rec.p[1] = p;
  c.value = ((Counted *)b)->value + 1;
  return y_boxed_copy(counted_type, &c);
}
/* Returns an address one past the argument, so the result cannot be mistaken for the argument
   passed back unchanged. */
static ypointer cb_POINTER__POINTER(ypointer d1, ypointer p, ypointer d2) {
  RECORD(d1, d2);
  rec.p[0] = p;
  return (char *)p + 1;
}
/* The extra reference goes to the return value. Once finish has run, the test expects the count to
   be 1 again. */
static YObject *cb_OBJECT__OBJECT_BOXED(ypointer d1, ypointer o, ypointer b, ypointer d2) {
  RECORD(d1, d2);
  rec.p[0] = o, rec.p[1] = b;
  return (YObject *)y_object_ref(o);
}
static void cb_VOID__INT_BOOLEAN(ypointer d1, yint a, yboolean b, ypointer d2) {
  RECORD(d1, d2);
  rec.i[0] = a, rec.i[1] = b;
}
static yboolean cb_BOOLEAN__FLAGS(ypointer d1, yuint f, ypointer d2) {
  RECORD(d1, d2);
  rec.u[0] = f;
  return f == 4;
}
static void cb_VOID__INT(ypointer d1, yint a, ypointer d2) {
  RECORD(d1, d2);
  rec.i[0] = a;
}
static yfloat cb_other_FLOAT__VOID(ypointer d1, ypointer d2) {
  RECORD(d1, d2);
  rec.i[0] = 99;
  return -1.0f;
}

/* ---- one check per signature ---- */

static void t_VOID__VOID(void) {
  /* The shape the other signature tests follow: closure, parameters, call, checks, finish. */
  Params p;
  YClosure *c = closure_for(Y_CALLBACK(cb_VOID__VOID), test_marshal_VOID__VOID,
                            LIST_MARSHAL(test_marshal_VOID__VOIDv));
  params_begin(&p);
  /* A signature without a result takes NULL for the return value, here and in finish. */
  invoke(c, NULL, &p);
  check_data();
  finish(c, NULL, &p);
}

/* -100 and 200 each fit only one of the two byte types. In the list form both travel as int, so
   the marshaller has to narrow them back correctly. */
static void t_BOOLEAN__BOOLEAN_CHAR_UCHAR(void) {
  Params p;
  YValue rv = Y_VALUE_INIT;
  YClosure *c = closure_for(Y_CALLBACK(cb_BOOLEAN__BOOLEAN_CHAR_UCHAR),
                            test_marshal_BOOLEAN__BOOLEAN_CHAR_UCHAR,
                            LIST_MARSHAL(test_marshal_BOOLEAN__BOOLEAN_CHAR_UCHARv));
  params_begin(&p);
  y_value_set_boolean(param(&p, Y_TYPE_BOOLEAN), TRUE);
  y_value_set_schar(param(&p, Y_TYPE_CHAR), -100);
  y_value_set_uchar(param(&p, Y_TYPE_UCHAR), 200);
  /* The return value must already have the signature's result type when the call is made, as the
     marshaller stores into it. */
  y_value_init(&rv, Y_TYPE_BOOLEAN);
  invoke(c, &rv, &p, TRUE, (ychar)-100, (yuchar)200);
  check_data();
  CHECK(rec.i[0] == TRUE && rec.i[1] == -100 && rec.u[2] == 200);
  CHECK(y_value_get_boolean(&rv) == TRUE);
  finish(c, &rv, &p);
}

static void t_CHAR__INT_UINT(void) {
  Params p;
  YValue rv = Y_VALUE_INIT;
  YClosure *c = closure_for(Y_CALLBACK(cb_CHAR__INT_UINT), test_marshal_CHAR__INT_UINT,
                            LIST_MARSHAL(test_marshal_CHAR__INT_UINTv));
  params_begin(&p);
  y_value_set_int(param(&p, Y_TYPE_INT), -42);
  y_value_set_uint(param(&p, Y_TYPE_UINT), 4000000000u);
  y_value_init(&rv, Y_TYPE_CHAR);
  invoke(c, &rv, &p, (yint)-42, (yuint)4000000000u);
  check_data();
  CHECK(rec.i[0] == -42 && rec.u[1] == 4000000000u);
  CHECK(y_value_get_schar(&rv) == -7);
  finish(c, &rv, &p);
}

/* Both magnitudes exceed 32 bits (the unsigned limit is 4294967295), so a marshaller that fetched
   an int would lose the upper half. */
static void t_UCHAR__LONG_ULONG(void) {
  Params p;
  YValue rv = Y_VALUE_INIT;
  YClosure *c = closure_for(Y_CALLBACK(cb_UCHAR__LONG_ULONG), test_marshal_UCHAR__LONG_ULONG,
                            LIST_MARSHAL(test_marshal_UCHAR__LONG_ULONGv));
  params_begin(&p);
  y_value_set_long(param(&p, Y_TYPE_LONG), -9000000000L);
  y_value_set_ulong(param(&p, Y_TYPE_ULONG), 18000000000UL);
  y_value_init(&rv, Y_TYPE_UCHAR);
  invoke(c, &rv, &p, (ylong)-9000000000L, (yulong)18000000000UL);
  check_data();
  CHECK(rec.i[0] == -9000000000L && rec.u[1] == 18000000000UL);
  CHECK(y_value_get_uchar(&rv) == 250);
  finish(c, &rv, &p);
}

/* Uses the ends of the 64-bit ranges. Y_MAXUINT64 - 1 read as signed would be -2. */
static void t_INT__INT64_UINT64(void) {
  Params p;
  YValue rv = Y_VALUE_INIT;
  YClosure *c = closure_for(Y_CALLBACK(cb_INT__INT64_UINT64), test_marshal_INT__INT64_UINT64,
                            LIST_MARSHAL(test_marshal_INT__INT64_UINT64v));
  params_begin(&p);
  y_value_set_int64(param(&p, Y_TYPE_INT64), Y_MININT64);
  y_value_set_uint64(param(&p, Y_TYPE_UINT64), Y_MAXUINT64 - 1);
  y_value_init(&rv, Y_TYPE_INT);
  invoke(c, &rv, &p, (yint64)Y_MININT64, (yuint64)(Y_MAXUINT64 - 1));
  check_data();
  CHECK(rec.i[0] == Y_MININT64 && rec.u[1] == Y_MAXUINT64 - 1);
  CHECK(y_value_get_int(&rv) == -123456);
  finish(c, &rv, &p);
}

/* The types come from the run-time registrations, so this also covers derived enum and flags types
   rather than the plain integer ones. */
static void t_UINT__ENUM_FLAGS(void) {
  Params p;
  YValue rv = Y_VALUE_INIT;
  YClosure *c = closure_for(Y_CALLBACK(cb_UINT__ENUM_FLAGS), test_marshal_UINT__ENUM_FLAGS,
                            LIST_MARSHAL(test_marshal_UINT__ENUM_FLAGSv));
  params_begin(&p);
  y_value_set_enum(param(&p, enum_type), 7);
  y_value_set_flags(param(&p, flags_type), 5);
  y_value_init(&rv, Y_TYPE_UINT);
  invoke(c, &rv, &p, (yint)7, (yuint)5);
  check_data();
  CHECK(rec.i[0] == 7 && rec.u[1] == 5);
  CHECK(y_value_get_uint(&rv) == 4000000000u);
  finish(c, &rv, &p);
}

static void t_LONG__FLOAT_DOUBLE(void) {
  Params p;
  YValue rv = Y_VALUE_INIT;
  YClosure *c = closure_for(Y_CALLBACK(cb_LONG__FLOAT_DOUBLE), test_marshal_LONG__FLOAT_DOUBLE,
                            LIST_MARSHAL(test_marshal_LONG__FLOAT_DOUBLEv));
  params_begin(&p);
  /* 1.25 is exact in float, so it still equals 1.25 after widening to double in rec. -1e300 is far
     outside float range and would become infinite if it passed through one. */
  y_value_set_float(param(&p, Y_TYPE_FLOAT), 1.25f);
  y_value_set_double(param(&p, Y_TYPE_DOUBLE), -1e300);
  y_value_init(&rv, Y_TYPE_LONG);
  invoke(c, &rv, &p, (double)1.25f, -1e300);
  check_data();
  CHECK(rec.f[0] == 1.25 && rec.f[1] == -1e300);
  CHECK(y_value_get_long(&rv) == -5000000000L);
  finish(c, &rv, &p);
}

/* A string argument is copied for the list form unless it is static-scope. */
static void t_ULONG__STRING(int static_scope) {
  /* With static_scope set, the argument type carries a flag promising that the string outlives the
     call, and the list marshaller may pass it on uncopied. */
  Params p;
  YValue rv = Y_VALUE_INIT;
  static char text[] = "hello";
  YClosure *c = closure_for(Y_CALLBACK(cb_ULONG__STRING), test_marshal_ULONG__STRING,
                            LIST_MARSHAL(test_marshal_ULONG__STRINGv));
  params_begin(&p);
  /* The static setter keeps the address of text in the value, which the pointer comparison for the
     value form relies on. */
  y_value_set_static_string(param(&p, Y_TYPE_STRING), text);
  /* The flag goes only into the type list. The value itself was already initialised with the plain
     type, and the value form does not read types. */
  if (static_scope) p.types[0] |= Y_SIGNAL_TYPE_STATIC_SCOPE;
  y_value_init(&rv, Y_TYPE_ULONG);
  invoke(c, &rv, &p, text);
  check_data();
  CHECK(rec.i[0] == 1);
  /* In the list form the pointers match exactly when static_scope is set. Only addresses are
     compared, because the copy is already released. */
  if (cur_list) CHECK((rec.p[0] == text) == (static_scope != 0));
  else CHECK(rec.p[0] == text);
  CHECK(y_value_get_ulong(&rv) == 1005);
  finish(c, &rv, &p);
}

static void t_INT64__PARAM(void) {
  Params p;
  YValue rv = Y_VALUE_INIT;
  /* The test takes its own reference, so pspec stays valid for the checks and through finish,
     until the unref at the end. */
  YParamSpec *pspec = y_param_spec_ref_sink(y_param_spec_int("n", NULL, NULL, 0, 9, 1, Y_PARAM_READWRITE));
  YClosure *c = closure_for(Y_CALLBACK(cb_INT64__PARAM), test_marshal_INT64__PARAM,
                            LIST_MARSHAL(test_marshal_INT64__PARAMv));
  params_begin(&p);
  y_value_set_param(param(&p, Y_TYPE_PARAM), pspec);
  y_value_init(&rv, Y_TYPE_INT64);
  invoke(c, &rv, &p, pspec);
  check_data();
  CHECK(rec.p[0] == pspec);
  CHECK(y_value_get_int64(&rv) == Y_MININT64 + 1);
  finish(c, &rv, &p);
  y_param_spec_unref(pspec);
}

/* Boxed arguments are copied through their type for the list form. */
static void t_UINT64__BOXED(int static_scope) {
  Params p;
  YValue rv = Y_VALUE_INIT;
  Counted box = {41};
  /* Snapshots, because the totals already include the copies made by earlier tests and earlier
     rounds. */
  int copies = n_copies, frees = n_frees;
  YClosure *c = closure_for(Y_CALLBACK(cb_UINT64__BOXED), test_marshal_UINT64__BOXED,
                            LIST_MARSHAL(test_marshal_UINT64__BOXEDv));
  params_begin(&p);
  /* Stores the address of the stack variable without copying it. A copying setter would disturb
     the count and the address comparison in the value form. */
  y_value_set_static_boxed(param(&p, counted_type), &box);
  if (static_scope) p.types[0] |= Y_SIGNAL_TYPE_STATIC_SCOPE;
  y_value_init(&rv, Y_TYPE_UINT64);
  invoke(c, &rv, &p, &box);
  check_data();
  CHECK(rec.i[0] == 41);
  /* The unflagged list form is the one case with a copy: one made before the callback and one
     freed after it, with both done by the time invoke returns. */
  if (cur_list && !static_scope) {
    CHECK(rec.p[0] != &box);
    CHECK(n_copies == copies + 1 && n_frees == frees + 1);
  } else {
    CHECK(rec.p[0] == &box);
    CHECK(n_copies == copies && n_frees == frees);
  }
  CHECK(y_value_get_uint64(&rv) == Y_MAXUINT64);
  finish(c, &rv, &p);
}

static void t_ENUM__POINTER(void) {
  Params p;
  YValue rv = Y_VALUE_INIT;
  YClosure *c = closure_for(Y_CALLBACK(cb_ENUM__POINTER), test_marshal_ENUM__POINTER,
                            LIST_MARSHAL(test_marshal_ENUM__POINTERv));
  params_begin(&p);
  /* Any distinct non-NULL address would serve; the callback does not dereference it. */
  y_value_set_pointer(param(&p, Y_TYPE_POINTER), &checks);
  y_value_init(&rv, enum_type);
  invoke(c, &rv, &p, &checks);
  check_data();
  CHECK(rec.p[0] == &checks);
  CHECK(y_value_get_enum(&rv) == 7);
  finish(c, &rv, &p);
}

/* Objects are held for the call in the list form, static scope or not. */
static void t_FLAGS__OBJECT(int static_scope) {
  /* Expects two references during the call in either form: the test's own plus one more, held by
     the parameter value or by the list marshaller. */
  Params p;
  YValue rv = Y_VALUE_INIT;
  YObject *arg = (YObject *)y_object_new(Y_TYPE_OBJECT, NULL);
  YClosure *c = closure_for(Y_CALLBACK(cb_FLAGS__OBJECT), test_marshal_FLAGS__OBJECT,
                            LIST_MARSHAL(test_marshal_FLAGS__OBJECTv));
  params_begin(&p);
  /* No value is filled in the list form, as its reference would raise the count in the callback to
     3. The type is entered by hand instead, and n is set to 2 so that invoke passes n - 1 = 1
     argument type. */
  if (cur_list) {
    p.types[0] = Y_TYPE_OBJECT | (static_scope ? Y_SIGNAL_TYPE_STATIC_SCOPE : 0);
    p.n = 2;
  } else {
    y_value_set_object(param(&p, Y_TYPE_OBJECT), arg);
  }
  y_value_init(&rv, flags_type);
  invoke(c, &rv, &p, arg);
  check_data();
  CHECK(rec.p[0] == arg);
  CHECK(rec.refs == 2);
  CHECK(y_value_get_flags(&rv) == 5);
  finish(c, &rv, &p);
  /* After finish only the test's own reference may be left, so a hold that was not released would
     be seen here. */
  CHECK(arg->ref_count == 1);
  y_object_unref(arg);
}

static void t_FLOAT__NONE(void) {
  Params p;
  YValue rv = Y_VALUE_INIT;
  /* The value marshaller is reached by its NONE name and the list marshaller by its VOID name;
     both serve the same callback shape. */
  YClosure *c = closure_for(Y_CALLBACK(cb_FLOAT__VOID), test_marshal_FLOAT__NONE,
                            LIST_MARSHAL(test_marshal_FLOAT__VOIDv));
  params_begin(&p);
  y_value_init(&rv, Y_TYPE_FLOAT);
  invoke(c, &rv, &p);
  check_data();
  CHECK(y_value_get_float(&rv) == 2.5f);
  finish(c, &rv, &p);
}

static void t_DOUBLE__BOOL_STRING(void) {
  Params p;
  YValue rv = Y_VALUE_INIT;
  YClosure *c = closure_for(Y_CALLBACK(cb_DOUBLE__BOOLEAN_STRING), test_marshal_DOUBLE__BOOL_STRING,
                            LIST_MARSHAL(test_marshal_DOUBLE__BOOLEAN_STRINGv));
  params_begin(&p);
  y_value_set_boolean(param(&p, Y_TYPE_BOOLEAN), FALSE);
  /* A NULL string has to reach the callback as NULL in both forms, without an attempt to copy or
     read it. */
  y_value_set_string(param(&p, Y_TYPE_STRING), NULL);
  y_value_init(&rv, Y_TYPE_DOUBLE);
  /* The cast matters: a bare NULL may be an integer constant, which need not have a pointer's size
     in a variadic call. */
  invoke(c, &rv, &p, FALSE, (char *)NULL);
  check_data();
  CHECK(rec.i[0] == FALSE && rec.p[1] == NULL);
  CHECK(y_value_get_double(&rv) == -0.125);
  finish(c, &rv, &p);
}

static void t_STRING__STRING_OBJECT(void) {
  Params p;
  YValue rv = Y_VALUE_INIT;
  YClosure *c = closure_for(Y_CALLBACK(cb_STRING__STRING_OBJECT), test_marshal_STRING__STRING_OBJECT,
                            LIST_MARSHAL(test_marshal_STRING__STRING_OBJECTv));
  params_begin(&p);
  y_value_set_string(param(&p, Y_TYPE_STRING), "name");
  /* The instance is also an ordinary argument here, so it is held twice over by the parameter
     values. */
  y_value_set_object(param(&p, Y_TYPE_OBJECT), instance);
  y_value_init(&rv, Y_TYPE_STRING);
  invoke(c, &rv, &p, "name", instance);
  check_data();
  /* The string's address is not checked, since in the list form it may be a copy. Its content is
     covered by the result, "name" + "/" + the type name. */
  CHECK(rec.p[1] == instance);
  CHECK(y_value_get_string(&rv) != NULL && strcmp(y_value_get_string(&rv), "name/CheckThing") == 0);
  finish(c, &rv, &p);
}

static void t_PARAM__PARAM(void) {
  Params p;
  YValue rv = Y_VALUE_INIT;
  YParamSpec *pspec = y_param_spec_ref_sink(y_param_spec_string("s", NULL, NULL, "x", Y_PARAM_READABLE));
  YClosure *c = closure_for(Y_CALLBACK(cb_PARAM__PARAM), test_marshal_PARAM__PARAM,
                            LIST_MARSHAL(test_marshal_PARAM__PARAMv));
  params_begin(&p);
  y_value_set_param(param(&p, Y_TYPE_PARAM), pspec);
  y_value_init(&rv, Y_TYPE_PARAM);
  invoke(c, &rv, &p, pspec);
  check_data();
  /* The same parameter spec must come in and go out: it is referenced, not duplicated. */
  CHECK(rec.p[0] == pspec);
  CHECK(y_value_get_param(&rv) == pspec);
  finish(c, &rv, &p);
  y_param_spec_unref(pspec);
}

static void t_BOXED__BOXED_POINTER(void) {
  Params p;
  YValue rv = Y_VALUE_INIT;
  Counted box = {10};
  YClosure *c = closure_for(Y_CALLBACK(cb_BOXED__BOXED_POINTER), test_marshal_BOXED__BOXED_POINTER,
                            LIST_MARSHAL(test_marshal_BOXED__BOXED_POINTERv));
  params_begin(&p);
  y_value_set_static_boxed(param(&p, counted_type), &box);
  /* The same address goes in as boxed and as pointer. The boxed one may be copied, while the raw
     pointer has to arrive unchanged, so only p[1] is compared. */
  y_value_set_pointer(param(&p, Y_TYPE_POINTER), &box);
  y_value_init(&rv, counted_type);
  invoke(c, &rv, &p, &box, &box);
  check_data();
  CHECK(rec.p[1] == &box);
  /* The callback returns the incoming value plus one, so 10 becomes 11, whether it read the
     original or a copy. */
  CHECK(y_value_get_boxed(&rv) != NULL && ((Counted *)y_value_get_boxed(&rv))->value == 11);
  finish(c, &rv, &p);
}

static void t_POINTER__POINTER(void) {
  Params p;
  YValue rv = Y_VALUE_INIT;
  static char buf[4];
  YClosure *c = closure_for(Y_CALLBACK(cb_POINTER__POINTER), test_marshal_POINTER__POINTER,
                            LIST_MARSHAL(test_marshal_POINTER__POINTERv));
  params_begin(&p);
  y_value_set_pointer(param(&p, Y_TYPE_POINTER), buf);
  y_value_init(&rv, Y_TYPE_POINTER);
  invoke(c, &rv, &p, buf);
  check_data();
  CHECK(rec.p[0] == buf);
  CHECK(y_value_get_pointer(&rv) == buf + 1);
  finish(c, &rv, &p);
}

static void t_OBJECT__OBJECT_BOXED(void) {
  Params p;
  YValue rv = Y_VALUE_INIT;
  Counted box = {5};
  YObject *arg = (YObject *)y_object_new(Y_TYPE_OBJECT, NULL);
  YClosure *c = closure_for(Y_CALLBACK(cb_OBJECT__OBJECT_BOXED), test_marshal_OBJECT__OBJECT_BOXED,
                            LIST_MARSHAL(test_marshal_OBJECT__OBJECT_BOXEDv));
  params_begin(&p);
  y_value_set_object(param(&p, Y_TYPE_OBJECT), arg);
  y_value_set_static_boxed(param(&p, counted_type), &box);
  y_value_init(&rv, Y_TYPE_OBJECT);
  invoke(c, &rv, &p, arg, &box);
  check_data();
  CHECK(rec.p[0] == arg);
  CHECK(y_value_get_object(&rv) == arg);
  finish(c, &rv, &p);
  /* Two references were added along the way, one by the parameter value and one by the callback
     for the result. finish has to release both. */
  CHECK(arg->ref_count == 1);
  y_object_unref(arg);
}

static void t_NONE__INT_BOOL(void) {
  Params p;
  /* Through the alias of the written form. */
  YClosure *c = closure_for(Y_CALLBACK(cb_VOID__INT_BOOLEAN), test_marshal_NONE__INT_BOOL,
                            LIST_MARSHAL(test_marshal_VOID__INT_BOOLEANv));
  params_begin(&p);
  /* The largest 32-bit signed value. */
  y_value_set_int(param(&p, Y_TYPE_INT), 2147483647);
  y_value_set_boolean(param(&p, Y_TYPE_BOOLEAN), TRUE);
  invoke(c, NULL, &p, 2147483647, TRUE);
  check_data();
  CHECK(rec.i[0] == 2147483647 && rec.i[1] == TRUE);
  finish(c, NULL, &p);
}

static void t_BOOL__FLAGS(void) {
  Params p;
  YValue rv = Y_VALUE_INIT;
  YClosure *c = closure_for(Y_CALLBACK(cb_BOOLEAN__FLAGS), test_marshal_BOOL__FLAGS,
                            LIST_MARSHAL(test_marshal_BOOLEAN__FLAGSv));
  params_begin(&p);
  /* One bit of flags_values; the callback answers TRUE for exactly this value, so the result also
     confirms the argument. */
  y_value_set_flags(param(&p, flags_type), 4);
  y_value_init(&rv, Y_TYPE_BOOLEAN);
  invoke(c, &rv, &p, 4u);
  check_data();
  CHECK(rec.u[0] == 4);
  CHECK(y_value_get_boolean(&rv) == TRUE);
  finish(c, &rv, &p);
}

static void t_VOID__INT(void) {
  Params p;
  /* A standard signature: the platform's own marshaller answers. */
  YClosure *c = closure_for(Y_CALLBACK(cb_VOID__INT), test_marshal_VOID__INT,
                            LIST_MARSHAL(test_marshal_VOID__INTv));
  params_begin(&p);
  y_value_set_int(param(&p, Y_TYPE_INT), -3);
  invoke(c, NULL, &p, -3);
  check_data();
  CHECK(rec.i[0] == -3);
  finish(c, NULL, &p);
}

/* Returns a new, still floating variant holding twice the input, so 21 gives 42. */
static YVariant *cb_VARIANT__VARIANT(ypointer d1, ypointer v, ypointer d2) {
  RECORD(d1, d2);
  rec.p[0] = v;
  rec.i[0] = y_variant_get_int32((YVariant *)v);
  return y_variant_new_int32((yint32)rec.i[0] * 2);
}
static void t_VARIANT__VARIANT(void) {
  Params p;
  YValue rv = Y_VALUE_INIT;
  /* Sinking the floating reference makes the test the owner, so v survives the call and finish. */
  YVariant *v = y_variant_ref_sink(y_variant_new_int32(21));
  YClosure *c = closure_for(Y_CALLBACK(cb_VARIANT__VARIANT), test_marshal_VARIANT__VARIANT,
                            LIST_MARSHAL(test_marshal_VARIANT__VARIANTv));
  params_begin(&p);
  y_value_set_variant(param(&p, Y_TYPE_VARIANT), v);
  y_value_init(&rv, Y_TYPE_VARIANT);
  invoke(c, &rv, &p, v);
  check_data();
  CHECK(rec.p[0] == v && rec.i[0] == 21);
  CHECK(y_value_get_variant(&rv) != NULL && y_variant_get_int32(y_value_get_variant(&rv)) == 42);
  /* The return value must have taken ownership of the floating variant that the callback returned. */
  CHECK(!y_variant_is_floating(y_value_get_variant(&rv)));
  finish(c, &rv, &p);
  y_variant_unref(v);
}


/* ---- the platform's own standard marshallers, called directly ---- */

#define STD_SCALAR_TEST(NAME, CTYPE, YTYPE, SETTER, VALUE, FIELD)                              \
  static void cb_std_##NAME(ypointer d1, CTYPE a, ypointer d2) {                               \
    RECORD(d1, d2);                                                                            \
    rec.FIELD[0] = a;                                                                          \
  }                                                                                            \
  static void t_std_##NAME(void) {                                                             \
    Params p;                                                                                  \
    YClosure *c = closure_for(Y_CALLBACK(cb_std_##NAME), y_cclosure_marshal_##NAME,           \
                              LIST_MARSHAL(y_cclosure_marshal_##NAME##v));                     \
    params_begin(&p);                                                                          \
    SETTER(param(&p, YTYPE), VALUE);                                                           \
    invoke(c, NULL, &p, VALUE);                                                                \
    check_data();                                                                              \
    CHECK(rec.FIELD[0] == VALUE);                                                              \
    finish(c, NULL, &p);                                                                       \
  }

/* Each line expands to a callback and a test; the last argument names the rec array that receives
   the value. The numbers probe width and sign: 217 as a signed byte would be -39, the long values
   need more than 32 bits, and 1e-300 would become 0 in a float. */
STD_SCALAR_TEST(VOID__BOOLEAN, yboolean, Y_TYPE_BOOLEAN, y_value_set_boolean, TRUE, i)
STD_SCALAR_TEST(VOID__CHAR, ychar, Y_TYPE_CHAR, y_value_set_schar, -17, i)
STD_SCALAR_TEST(VOID__UCHAR, yuchar, Y_TYPE_UCHAR, y_value_set_uchar, 217, u)
STD_SCALAR_TEST(VOID__UINT, yuint, Y_TYPE_UINT, y_value_set_uint, 3000000000u, u)
STD_SCALAR_TEST(VOID__LONG, ylong, Y_TYPE_LONG, y_value_set_long, -7000000000L, i)
STD_SCALAR_TEST(VOID__ULONG, yulong, Y_TYPE_ULONG, y_value_set_ulong, 9000000000UL, u)
STD_SCALAR_TEST(VOID__ENUM, yint, enum_type, y_value_set_enum, 3, i)
STD_SCALAR_TEST(VOID__FLAGS, yuint, flags_type, y_value_set_flags, 5u, u)
STD_SCALAR_TEST(VOID__FLOAT, yfloat, Y_TYPE_FLOAT, y_value_set_float, 0.5f, f)
STD_SCALAR_TEST(VOID__DOUBLE, ydouble, Y_TYPE_DOUBLE, y_value_set_double, 1e-300, f)
STD_SCALAR_TEST(VOID__POINTER, ypointer, Y_TYPE_POINTER, y_value_set_pointer, (ypointer)&checks, p)

static void cb_std_VOID__STRING(ypointer d1, ypointer s, ypointer d2) {
  RECORD(d1, d2);
  rec.p[0] = s;
  /* Compared during the call for the same reason as in cb_ULONG__STRING. */
  rec.i[0] = strcmp((const char *)s, "std") == 0;
}
static void t_std_VOID__STRING(void) {
  Params p;
  static char text[] = "std";
  YClosure *c = closure_for(Y_CALLBACK(cb_std_VOID__STRING), y_cclosure_marshal_VOID__STRING,
                            LIST_MARSHAL(y_cclosure_marshal_VOID__STRINGv));
  params_begin(&p);
  y_value_set_static_string(param(&p, Y_TYPE_STRING), text);
  invoke(c, NULL, &p, text);
  check_data();
  CHECK(rec.i[0] == 1);
  /* No static-scope flag is set here, so the original address is expected in the value form and a
     different one in the list form. */
  CHECK((rec.p[0] == text) == !cur_list);
  finish(c, NULL, &p);
}

/* Shared by the param, variant and boxed tests, which only need the address that came in. */
static void cb_std_pointer_arg(ypointer d1, ypointer a, ypointer d2) {
  RECORD(d1, d2);
  rec.p[0] = a;
}
/* Separate from cb_std_pointer_arg because it reads the reference count, which is valid only for a
   YObject. */
static void cb_std_object_arg(ypointer d1, ypointer o, ypointer d2) {
  RECORD(d1, d2);
  rec.p[0] = o;
  rec.refs = ((YObject *)o)->ref_count;
}
/* Three signatures in one function. Each part makes a fresh closure, which also clears rec, and
   finishes it before the next part reuses p. */
static void t_std_VOID__PARAM_OBJECT_VARIANT(void) {
  Params p;
  YParamSpec *pspec = y_param_spec_ref_sink(y_param_spec_boolean("b", NULL, NULL, FALSE, Y_PARAM_READABLE));
  YObject *obj = (YObject *)y_object_new(Y_TYPE_OBJECT, NULL);
  YVariant *v = y_variant_ref_sink(y_variant_new_string("v"));
  YClosure *c;

  c = closure_for(Y_CALLBACK(cb_std_pointer_arg), y_cclosure_marshal_VOID__PARAM,
                  LIST_MARSHAL(y_cclosure_marshal_VOID__PARAMv));
  params_begin(&p);
  y_value_set_param(param(&p, Y_TYPE_PARAM), pspec);
  invoke(c, NULL, &p, pspec);
  check_data();
  CHECK(rec.p[0] == pspec);
  finish(c, NULL, &p);

  c = closure_for(Y_CALLBACK(cb_std_object_arg), y_cclosure_marshal_VOID__OBJECT,
                  LIST_MARSHAL(y_cclosure_marshal_VOID__OBJECTv));
  params_begin(&p);
  /* As in t_FLAGS__OBJECT, the list form avoids a parameter value so that its reference does not
     add to the count. Even with the static-scope flag, the object is expected to be held for the
     call. */
  if (cur_list) {
    p.types[0] = Y_TYPE_OBJECT | Y_SIGNAL_TYPE_STATIC_SCOPE;
    p.n = 2;
  } else {
    y_value_set_object(param(&p, Y_TYPE_OBJECT), obj);
  }
  invoke(c, NULL, &p, obj);
  check_data();
  CHECK(rec.p[0] == obj && rec.refs == 2);
  finish(c, NULL, &p);
  CHECK(obj->ref_count == 1);

  c = closure_for(Y_CALLBACK(cb_std_pointer_arg), y_cclosure_marshal_VOID__VARIANT,
                  LIST_MARSHAL(y_cclosure_marshal_VOID__VARIANTv));
  params_begin(&p);
  y_value_set_variant(param(&p, Y_TYPE_VARIANT), v);
  invoke(c, NULL, &p, v);
  check_data();
  CHECK(rec.p[0] == v);
  finish(c, NULL, &p);

  y_variant_unref(v);
  y_object_unref(obj);
  y_param_spec_unref(pspec);
}

static void t_std_VOID__BOXED(void) {
  Params p;
  Counted box = {3};
  /* Taken before the call, so that only this test's copies are counted. */
  int copies = n_copies;
  YClosure *c = closure_for(Y_CALLBACK(cb_std_pointer_arg), y_cclosure_marshal_VOID__BOXED,
                            LIST_MARSHAL(y_cclosure_marshal_VOID__BOXEDv));
  params_begin(&p);
  y_value_set_static_boxed(param(&p, counted_type), &box);
  invoke(c, NULL, &p, &box);
  check_data();
  /* Same address in the value form, a copy in the list form, which the counter on the next line
     confirms. */
  CHECK((rec.p[0] == &box) == !cur_list);
  CHECK(n_copies == copies + (cur_list ? 1 : 0));
  finish(c, NULL, &p);
}

static void cb_std_VOID__UINT_POINTER(ypointer d1, yuint u, ypointer ptr, ypointer d2) {
  RECORD(d1, d2);
  rec.u[0] = u, rec.p[1] = ptr;
}
static void t_std_VOID__UINT_POINTER(void) {
  Params p;
  YClosure *c = closure_for(Y_CALLBACK(cb_std_VOID__UINT_POINTER), y_cclosure_marshal_VOID__UINT_POINTER,
                            LIST_MARSHAL(y_cclosure_marshal_VOID__UINT_POINTERv));
  params_begin(&p);
  y_value_set_uint(param(&p, Y_TYPE_UINT), 12u);
  /* The address of the test's own Params is just a convenient unique pointer. */
  y_value_set_pointer(param(&p, Y_TYPE_POINTER), &p);
  invoke(c, NULL, &p, 12u, &p);
  check_data();
  CHECK(rec.u[0] == 12u && rec.p[1] == &p);
  finish(c, NULL, &p);
}

/* Reuses the callback of the generated BOOLEAN__FLAGS test, this time behind the platform's
   marshaller. */
static void t_std_BOOL__FLAGS(void) {
  Params p;
  YValue rv = Y_VALUE_INIT;
  YClosure *c = closure_for(Y_CALLBACK(cb_BOOLEAN__FLAGS), y_cclosure_marshal_BOOL__FLAGS,
                            LIST_MARSHAL(y_cclosure_marshal_BOOL__FLAGSv));
  params_begin(&p);
  y_value_set_flags(param(&p, flags_type), 4);
  y_value_init(&rv, Y_TYPE_BOOLEAN);
  invoke(c, &rv, &p, 4u);
  check_data();
  CHECK(y_value_get_boolean(&rv) == TRUE);
  finish(c, &rv, &p);
}

static ychar *cb_std_STRING__OBJECT_POINTER(ypointer d1, ypointer o, ypointer ptr, ypointer d2) {
  RECORD(d1, d2);
  rec.p[0] = o, rec.p[1] = ptr;
  return y_strdup(Y_OBJECT_TYPE_NAME(o));
}
static void t_std_STRING__OBJECT_POINTER(void) {
  Params p;
  YValue rv = Y_VALUE_INIT;
  YClosure *c = closure_for(Y_CALLBACK(cb_std_STRING__OBJECT_POINTER), y_cclosure_marshal_STRING__OBJECT_POINTER,
                            LIST_MARSHAL(y_cclosure_marshal_STRING__OBJECT_POINTERv));
  params_begin(&p);
  y_value_set_object(param(&p, Y_TYPE_OBJECT), instance);
  /* Only the address of rv is passed, so it does not matter that rv is initialised one line later. */
  y_value_set_pointer(param(&p, Y_TYPE_POINTER), &rv);
  y_value_init(&rv, Y_TYPE_STRING);
  invoke(c, &rv, &p, instance, &rv);
  check_data();
  CHECK(rec.p[0] == instance && rec.p[1] == &rv);
  CHECK(strcmp(y_value_get_string(&rv), "CheckThing") == 0);
  finish(c, &rv, &p);
}

/* Compares contents rather than addresses, as the list form may hand over copies. Both boxes hold
   8 in the test, so TRUE is expected. */
static yboolean cb_std_BOOL__BOXED_BOXED(ypointer d1, ypointer a, ypointer b, ypointer d2) {
  RECORD(d1, d2);
  return ((Counted *)a)->value == ((Counted *)b)->value;
}
static void t_std_BOOL__BOXED_BOXED(void) {
  Params p;
  YValue rv = Y_VALUE_INIT;
  Counted a = {8}, b = {8};
  YClosure *c = closure_for(Y_CALLBACK(cb_std_BOOL__BOXED_BOXED), y_cclosure_marshal_BOOL__BOXED_BOXED,
                            LIST_MARSHAL(y_cclosure_marshal_BOOL__BOXED_BOXEDv));
  params_begin(&p);
  y_value_set_static_boxed(param(&p, counted_type), &a);
  y_value_set_static_boxed(param(&p, counted_type), &b);
  y_value_init(&rv, Y_TYPE_BOOLEAN);
  invoke(c, &rv, &p, &a, &b);
  check_data();
  CHECK(y_value_get_boolean(&rv) == TRUE);
  finish(c, &rv, &p);
}

/* Called once for each combination in main, so these marshallers go through the same swap and list
   forms as the generated ones. */
static void run_standard_marshallers(void) {
  t_std_VOID__BOOLEAN();
  t_std_VOID__CHAR();
  t_std_VOID__UCHAR();
  t_std_VOID__UINT();
  t_std_VOID__LONG();
  t_std_VOID__ULONG();
  t_std_VOID__ENUM();
  t_std_VOID__FLAGS();
  t_std_VOID__FLOAT();
  t_std_VOID__DOUBLE();
  t_std_VOID__POINTER();
  t_std_VOID__STRING();
  t_std_VOID__PARAM_OBJECT_VARIANT();
  t_std_VOID__BOXED();
  t_std_VOID__UINT_POINTER();
  t_std_BOOL__FLAGS();
  t_std_STRING__OBJECT_POINTER();
  t_std_BOOL__BOXED_BOXED();
}

#ifdef VALIST
/* Exists to obtain a va_list: its variadic part is empty, matching the 0 parameters and NULL types
   passed on. The marshaller is called directly because y_closure_invoke_valist, as used in invoke,
   has no argument for marshal_data. */
static void call_list_form(YClosure *c, YValue *rv, ypointer marshal_data, ...) {
  va_list ap;
  va_start(ap, marshal_data);
  test_marshal_FLOAT__VOIDv(c, rv, instance, ap, marshal_data, 0, NULL);
  va_end(ap);
}
#endif

/* marshal_data, when given, is called instead of the closure's callback. */
static void t_marshal_data(void) {
  /* Runs after the loops with both modes at 0. The closure carries cb_FLOAT__VOID, so results from
     cb_other_FLOAT__VOID prove that marshal_data took precedence. */
  Params p;
  YValue rv = Y_VALUE_INIT;
  YClosure *c = closure_for(Y_CALLBACK(cb_FLOAT__VOID), test_marshal_FLOAT__NONE, NULL);
  params_begin(&p);
  y_value_init(&rv, Y_TYPE_FLOAT);
  /* The count of 1 is the instance alone, as this signature has no arguments. */
  test_marshal_FLOAT__NONE(c, &rv, 1, p.v, NULL, (ypointer)cb_other_FLOAT__VOID);
  CHECK(rec.calls == 1 && rec.i[0] == 99);
  CHECK(y_value_get_float(&rv) == -1.0f);
#ifdef VALIST
  /* closure_for is not called between these calls, so rec has to be cleared by hand for the call
     count to start at 0. */
  memset(&rec, 0, sizeof rec);
  call_list_form(c, &rv, (ypointer)cb_other_FLOAT__VOID);
  CHECK(rec.calls == 1 && rec.i[0] == 99);
  memset(&rec, 0, sizeof rec);
  /* Without marshal_data the marshaller falls back to the closure's own callback, which leaves
     i[0] at 0 and returns 2.5. */
  call_list_form(c, &rv, NULL);
  CHECK(rec.calls == 1 && rec.i[0] == 0);
  CHECK(y_value_get_float(&rv) == 2.5f);
#endif
  finish(c, &rv, &p);
}

/* A type defined the way C users define theirs. */
typedef struct { YObject parent; int value; } CheckThing;
/* The parent's class struct comes first, as the parent instance does in CheckThing, so a pointer
   to either can be used as a pointer to its parent type. */
typedef struct { YObjectClass parent_class; } CheckThingClass;
/* Declares the function that Y_DEFINE_TYPE defines with external linkage; main calls it to create
   the instance. */
YType check_thing_get_type(void);
/* Ties the type to check_thing_init and check_thing_class_init by their prefix, so those names
   must stay in step with the second argument. */
Y_DEFINE_TYPE(CheckThing, check_thing, Y_TYPE_OBJECT)
static void check_thing_init(CheckThing *self) { self->value = 1; }
static void check_thing_class_init(CheckThingClass *klass) { (void)klass; }

int main(void) {
  /* Registration and the instance come first, because the tests read these globals without
     checking that they are set. */
  counted_type = y_boxed_type_register_static("CheckCounted", counted_copy, counted_free);
  enum_type = y_enum_register_static("CheckEnum", enum_values);
  flags_type = y_flags_register_static("CheckFlags", flags_values);
  instance = (YObject *)y_object_new(check_thing_get_type(), NULL);
  /* Shows that check_thing_init ran during construction. */
  CHECK(((CheckThing *)instance)->value == 1);

  /* The globals themselves are the loop variables, so the helpers see the current mode without
     being passed it. With lists enabled this makes four rounds, otherwise two. */
  for (cur_swap = 0; cur_swap < 2; cur_swap++) {
    for (cur_list = 0; cur_list < N_FORMS; cur_list++) {
      t_VOID__VOID();
      t_BOOLEAN__BOOLEAN_CHAR_UCHAR();
      t_CHAR__INT_UINT();
      t_UCHAR__LONG_ULONG();
      t_INT__INT64_UINT64();
      t_UINT__ENUM_FLAGS();
      t_LONG__FLOAT_DOUBLE();
      t_ULONG__STRING(0);
      t_ULONG__STRING(1);
      t_INT64__PARAM();
      t_UINT64__BOXED(0);
      t_UINT64__BOXED(1);
      t_ENUM__POINTER();
      t_FLAGS__OBJECT(0);
      t_FLAGS__OBJECT(1);
      t_FLOAT__NONE();
      t_DOUBLE__BOOL_STRING();
      t_STRING__STRING_OBJECT();
      t_PARAM__PARAM();
      t_BOXED__BOXED_POINTER();
      t_POINTER__POINTER();
      t_OBJECT__OBJECT_BOXED();
      t_NONE__INT_BOOL();
      t_BOOL__FLAGS();
      t_VOID__INT();
      t_VARIANT__VARIANT();
      run_standard_marshallers();
    }
  }
  /* The loops leave cur_swap at 2 and cur_list at N_FORMS. A nonzero cur_swap would make the
     closure in t_marshal_data a swapped one. */
  cur_swap = cur_list = 0;
  t_marshal_data();
  /* Every parameter set and closure call has held the instance at some point; a count other than 1
     means that one of those references was not returned. */
  CHECK(instance->ref_count == 1);
  /* Covers the copies made for arguments and for boxed results over the whole run, so it must come
     after the last test. */
  CHECK(n_copies == n_frees);
  y_object_unref(instance);
  printf("%d checks, %d failed\n", checks, failures);
  /* The failure count itself is not returned, because an exit status keeps only its low 8 bits and
     256 failures would look like success. */
  return failures ? 1 : 0;
}
