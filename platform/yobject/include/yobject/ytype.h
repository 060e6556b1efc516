/* The type registry: numeric type ids, fundamental and derived types,
 * classes and instances.
 *
 * Type ids are plain integers. The fundamental types sit at 4 x n for
 * n = 1 .. 255 (0 is the invalid type); derived types get ids above the
 * fundamental range, also multiples of 4, so that the two low bits of an id
 * are free for flags such as Y_SIGNAL_TYPE_STATIC_SCOPE.
 *
 * The registry is ready without an initialisation call: the first query
 * registers the fundamental types and the object library's own derived
 * types. Classes are created on first use and live until the process ends.
 */
#ifndef YOBJECT_YTYPE_H
#define YOBJECT_YTYPE_H

#include <yexa.h>

Y_BEGIN_DECLS

typedef yuintptr YType;

#define Y_TYPE_FUNDAMENTAL_SHIFT (2)
#define Y_TYPE_MAKE_FUNDAMENTAL(x) ((YType)((x) << Y_TYPE_FUNDAMENTAL_SHIFT))
#define Y_TYPE_FUNDAMENTAL_MAX (255 << Y_TYPE_FUNDAMENTAL_SHIFT)
/* The low bit of a type id is never part of a registered id. */
#define Y_TYPE_FLAG_RESERVED_ID_BIT ((YType)(1 << 0))

#define Y_TYPE_INVALID Y_TYPE_MAKE_FUNDAMENTAL(0)
#define Y_TYPE_NONE Y_TYPE_MAKE_FUNDAMENTAL(1)      /* "void" */
#define Y_TYPE_INTERFACE Y_TYPE_MAKE_FUNDAMENTAL(2) /* "YInterface" */
#define Y_TYPE_CHAR Y_TYPE_MAKE_FUNDAMENTAL(3)      /* "ychar" */
#define Y_TYPE_UCHAR Y_TYPE_MAKE_FUNDAMENTAL(4)     /* "yuchar" */
#define Y_TYPE_BOOLEAN Y_TYPE_MAKE_FUNDAMENTAL(5)   /* "yboolean" */
#define Y_TYPE_INT Y_TYPE_MAKE_FUNDAMENTAL(6)       /* "yint" */
#define Y_TYPE_UINT Y_TYPE_MAKE_FUNDAMENTAL(7)      /* "yuint" */
#define Y_TYPE_LONG Y_TYPE_MAKE_FUNDAMENTAL(8)      /* "ylong" */
#define Y_TYPE_ULONG Y_TYPE_MAKE_FUNDAMENTAL(9)     /* "yulong" */
#define Y_TYPE_INT64 Y_TYPE_MAKE_FUNDAMENTAL(10)    /* "yint64" */
#define Y_TYPE_UINT64 Y_TYPE_MAKE_FUNDAMENTAL(11)   /* "yuint64" */
#define Y_TYPE_ENUM Y_TYPE_MAKE_FUNDAMENTAL(12)     /* "YEnum" */
#define Y_TYPE_FLAGS Y_TYPE_MAKE_FUNDAMENTAL(13)    /* "YFlags" */
#define Y_TYPE_FLOAT Y_TYPE_MAKE_FUNDAMENTAL(14)    /* "yfloat" */
#define Y_TYPE_DOUBLE Y_TYPE_MAKE_FUNDAMENTAL(15)   /* "ydouble" */
#define Y_TYPE_STRING Y_TYPE_MAKE_FUNDAMENTAL(16)   /* "ychararray" */
#define Y_TYPE_POINTER Y_TYPE_MAKE_FUNDAMENTAL(17)  /* "ypointer" */
#define Y_TYPE_BOXED Y_TYPE_MAKE_FUNDAMENTAL(18)    /* "YBoxed" */
#define Y_TYPE_PARAM Y_TYPE_MAKE_FUNDAMENTAL(19)    /* "YParam" */
#define Y_TYPE_OBJECT Y_TYPE_MAKE_FUNDAMENTAL(20)   /* "YObject" */
#define Y_TYPE_VARIANT Y_TYPE_MAKE_FUNDAMENTAL(21)  /* "YVariant" */

#define Y_TYPE_IS_FUNDAMENTAL(type) ((type) <= Y_TYPE_FUNDAMENTAL_MAX)
#define Y_TYPE_IS_DERIVED(type) ((type) > Y_TYPE_FUNDAMENTAL_MAX)
#define Y_TYPE_FUNDAMENTAL(type) (y_type_fundamental(type))

typedef enum {
  Y_TYPE_FLAG_NONE = 0,
  Y_TYPE_FLAG_ABSTRACT = 1 << 4, /* no instances (and no values) of the type itself */
  Y_TYPE_FLAG_FINAL = 1 << 6     /* no derived types */
} YTypeFlags;

/* Every class begins with this record, every instance with a pointer to its class. */
typedef struct _YTypeClass {
  YType y_type;
} YTypeClass;

typedef struct _YTypeInstance {
  YTypeClass* y_class;
} YTypeInstance;

/* class_init runs once per type, on a class whose bytes were copied from
 * the parent's class (so inherited virtual functions are already there).
 * instance_init runs for every ancestor, root first, on a zeroed instance. */
typedef void (*YClassInitFunc)(ypointer y_class);
typedef void (*YInstanceInitFunc)(ypointer instance);

/* Queries. Unknown ids give NULL / 0 / FALSE. */
const ychar* y_type_name(YType type);
YQuark y_type_qname(YType type);
YType y_type_from_name(const ychar* name);
YType y_type_parent(YType type);
yuint y_type_depth(YType type);
YType y_type_fundamental(YType type_id);
yboolean y_type_is_a(YType type, YType is_a_type);
/* The direct children in registration order, ended by 0 (y_free). */
YType* y_type_children(YType type, yuint* n_children);
yboolean y_type_test_flags(YType type, yuint flags);

/* Makes sure the registry is initialised and, for a classed type, that its
 * class exists. */
void y_type_ensure(YType type);

/* Registers a derived type. parent_type must be derivable (a classed
 * fundamental such as YObject, or a type derived from one; the boxed,
 * interface and pointer fundamentals take class_size and instance_size 0).
 * class_size and instance_size are at least the parent's. Returns 0 with a
 * critical message when the name is taken or the parent cannot be derived. */
YType y_type_register_static_simple(YType parent_type, const ychar* type_name, yuint class_size,
                                    YClassInitFunc class_init, yuint instance_size,
                                    YInstanceInitFunc instance_init, YTypeFlags flags);
/* The same, exactly once per *type_slot: returns *type_slot when it is
 * already set, otherwise registers and stores the id there. Safe to call from
 * several threads; used by Y_DEFINE_TYPE. */
YType y_type_register_static_once(YType* type_slot, YType parent_type, const ychar* type_name,
                                  yuint class_size, YClassInitFunc class_init, yuint instance_size,
                                  YInstanceInitFunc instance_init, YTypeFlags flags);

/* Classes: created (and initialised) on first reference, never freed. */
ypointer y_type_class_ref(YType type);
ypointer y_type_class_peek(YType type); /* NULL when not created yet */
ypointer y_type_class_peek_parent(ypointer y_class);
void y_type_class_unref(ypointer y_class); /* classes are permanent: no effect */

/* Instances of classed, instantiable types (objects, parameter specs). */
YTypeInstance* y_type_create_instance(YType type);
void y_type_free_instance(YTypeInstance* instance);
yboolean y_type_check_instance(YTypeInstance* instance);
yboolean y_type_check_instance_is_a(YTypeInstance* instance, YType iface_type);
yboolean y_type_check_class_is_a(YTypeClass* y_class, YType is_a_type);
/* Return the argument; a critical message when it is not of the type. */
YTypeInstance* y_type_check_instance_cast(YTypeInstance* instance, YType iface_type);
YTypeClass* y_type_check_class_cast(YTypeClass* y_class, YType is_a_type);

#define Y_TYPE_FROM_INSTANCE(instance) (Y_TYPE_FROM_CLASS(((YTypeInstance*)(instance))->y_class))
#define Y_TYPE_FROM_CLASS(y_class) (((YTypeClass*)(y_class))->y_type)
#define Y_TYPE_INSTANCE_GET_CLASS(instance, y_type, c_type) \
  ((c_type*)y_type_check_class_cast(((YTypeInstance*)(instance))->y_class, (y_type)))
#define Y_TYPE_CHECK_INSTANCE(instance) (y_type_check_instance((YTypeInstance*)(instance)))
#define Y_TYPE_CHECK_INSTANCE_TYPE(instance, y_type) \
  (y_type_check_instance_is_a((YTypeInstance*)(instance), (y_type)))
#define Y_TYPE_CHECK_INSTANCE_CAST(instance, y_type, c_type) \
  ((c_type*)y_type_check_instance_cast((YTypeInstance*)(instance), (y_type)))
#define Y_TYPE_CHECK_CLASS_TYPE(y_class, y_type) \
  (y_type_check_class_is_a((YTypeClass*)(y_class), (y_type)))
#define Y_TYPE_CHECK_CLASS_CAST(y_class, y_type, c_type) \
  ((c_type*)y_type_check_class_cast((YTypeClass*)(y_class), (y_type)))

/* Defines TypeName's type function type_name_get_type() for a type derived
 * from PARENT, with the usual pair type_name_init (TypeName *) and
 * type_name_class_init (TypeNameClass *) written by the user, and
 * type_name_parent_class pointing at the parent's class. */
#define Y_DEFINE_TYPE(TypeName, type_name, TYPE_PARENT)                                        \
  static void type_name##_init(TypeName* self);                                                \
  static void type_name##_class_init(TypeName##Class* klass);                                  \
  static ypointer type_name##_parent_class = NULL;                                             \
  static void type_name##_class_intern_init(ypointer klass) {                                  \
    type_name##_parent_class = y_type_class_peek_parent(klass);                                \
    type_name##_class_init((TypeName##Class*)klass);                                           \
  }                                                                                            \
  static void type_name##_intern_init(ypointer self) {                                         \
    type_name##_init((TypeName*)self);                                                         \
  }                                                                                            \
  YType type_name##_get_type(void) {                                                           \
    static YType type_id = 0;                                                                  \
    YType id = __atomic_load_n(&type_id, __ATOMIC_ACQUIRE);                                    \
    if (Y_LIKELY(id != 0)) return id;                                                          \
    return y_type_register_static_once(&type_id, (TYPE_PARENT), #TypeName,                     \
                                       (yuint)sizeof(TypeName##Class),                         \
                                       type_name##_class_intern_init, (yuint)sizeof(TypeName), \
                                       type_name##_intern_init, Y_TYPE_FLAG_NONE);             \
  }

Y_END_DECLS

#endif
