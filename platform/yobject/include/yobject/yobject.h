/* YObject: the reference-counted base object with properties and signals.
 *
 * A derived type installs properties in its class_init with
 * y_object_class_install_property and answers them through the class's
 * get_property and set_property functions (switching on the property id).
 * Properties are read and written by name: y_object_get (obj, "name", &out,
 * ..., NULL). Every successful set emits "notify" with the property name as
 * detail ("notify::name"), unless the property is Y_PARAM_EXPLICIT_NOTIFY.
 *
 * YInitiallyUnowned objects start with a floating reference that the first
 * owner takes over with y_object_ref_sink.
 */
#ifndef YOBJECT_YOBJECT_H
#define YOBJECT_YOBJECT_H

#include <yobject/ytype.h>
#include <yobject/yvalue.h>
#include <yobject/yparam.h>

Y_BEGIN_DECLS

typedef struct _YObject YObject;
typedef struct _YObjectClass YObjectClass;
typedef struct _YObject YInitiallyUnowned;
typedef struct _YObjectClass YInitiallyUnownedClass;
typedef struct _YObjectPrivate YObjectPrivate;

struct _YObject {
  YTypeInstance y_type_instance;
  /*< private >*/
  yuint ref_count;
  YObjectPrivate* priv;
};

struct _YObjectClass {
  YTypeClass y_type_class;
  void (*set_property)(YObject* object, yuint property_id, const YValue* value, YParamSpec* pspec);
  void (*get_property)(YObject* object, yuint property_id, YValue* value, YParamSpec* pspec);
  /* dispose drops references to other objects (may run more than once);
   * finalize frees the rest; both chain up to the parent class. */
  void (*dispose)(YObject* object);
  void (*finalize)(YObject* object);
  /* class handler of the "notify" signal */
  void (*notify)(YObject* object, YParamSpec* pspec);
  /* runs once all construction properties are set */
  void (*constructed)(YObject* object);
  /*< private >*/
  ypointer padding[8];
};

#define Y_TYPE_INITIALLY_UNOWNED (y_initially_unowned_get_type())
#define Y_IS_OBJECT(object) (Y_TYPE_CHECK_INSTANCE_TYPE((object), Y_TYPE_OBJECT))
#define Y_OBJECT(object) (Y_TYPE_CHECK_INSTANCE_CAST((object), Y_TYPE_OBJECT, YObject))
#define Y_OBJECT_CLASS(klass) (Y_TYPE_CHECK_CLASS_CAST((klass), Y_TYPE_OBJECT, YObjectClass))
#define Y_IS_OBJECT_CLASS(klass) (Y_TYPE_CHECK_CLASS_TYPE((klass), Y_TYPE_OBJECT))
#define Y_OBJECT_GET_CLASS(object) \
  (Y_TYPE_INSTANCE_GET_CLASS((object), Y_TYPE_OBJECT, YObjectClass))
#define Y_OBJECT_TYPE(object) (Y_TYPE_FROM_INSTANCE(object))
#define Y_OBJECT_TYPE_NAME(object) (y_type_name(Y_OBJECT_TYPE(object)))
#define Y_OBJECT_CLASS_TYPE(klass) (Y_TYPE_FROM_CLASS(klass))

/* For the default branch of get_property / set_property. */
#define Y_OBJECT_WARN_INVALID_PROPERTY_ID(object, property_id, pspec) \
  y_object_warn_invalid_property_id((YObject*)(object), (property_id), (pspec))
void y_object_warn_invalid_property_id(YObject* object, yuint property_id, YParamSpec* pspec);

YType y_object_get_type(void); /* Y_TYPE_OBJECT */
YType y_initially_unowned_get_type(void);

/* Properties: installed once per class, before the first instance. The
 * class takes over (sinks) the YParamSpec. Ids are the class's own, above 0. */
void y_object_class_install_property(YObjectClass* oclass, yuint property_id, YParamSpec* pspec);
void y_object_class_install_properties(YObjectClass* oclass, yuint n_pspecs, YParamSpec** pspecs);
/* Searches the class and its ancestors; NULL when there is none. */
YParamSpec* y_object_class_find_property(YObjectClass* oclass, const ychar* property_name);
/* Every property of the class and its ancestors (y_free the array). */
YParamSpec** y_object_class_list_properties(YObjectClass* oclass, yuint* n_properties);

/* A new object of object_type (a YObject type that is not abstract), with
 * the NULL-ended list of property names and values (passed as for
 * y_object_set). Construction properties not given get their defaults. */
ypointer y_object_new(YType object_type, const ychar* first_property_name, ...);
ypointer y_object_new_valist(YType object_type, const ychar* first_property_name, va_list var_args);
ypointer y_object_new_with_properties(YType object_type, yuint n_properties, const ychar* names[],
                                      const YValue values[]);

ypointer y_object_ref(ypointer object);
void y_object_unref(ypointer object); /* accepts NULL */
ypointer y_object_ref_sink(ypointer object);
yboolean y_object_is_floating(ypointer object);
void y_object_force_floating(YObject* object);
/* Releases *object_ptr and sets it to NULL. */
#define y_clear_object(object_ptr)         \
  do {                                     \
    ypointer y_clear_tmp_ = *(object_ptr); \
    *(object_ptr) = NULL;                  \
    y_object_unref(y_clear_tmp_);          \
  } while (0)

/* Name/value pairs ended by NULL. y_object_set takes each value as its type
 * is passed in C (yint, ydouble, const ychar *, ypointer ...);
 * y_object_get takes a pointer to a variable of the type and stores a copy
 * (strings: y_free; boxed: y_boxed_free; objects, parameter specs and
 * variants: a new reference). */
void y_object_set(ypointer object, const ychar* first_property_name, ...) Y_GNUC_NULL_TERMINATED;
void y_object_get(ypointer object, const ychar* first_property_name, ...) Y_GNUC_NULL_TERMINATED;
void y_object_set_valist(YObject* object, const ychar* first_property_name, va_list var_args);
void y_object_get_valist(YObject* object, const ychar* first_property_name, va_list var_args);
/* value must hold a type compatible with the property's. */
void y_object_set_property(YObject* object, const ychar* property_name, const YValue* value);
/* value is initialised by the caller (to the property's type or a
 * compatible one) or left zeroed, in which case it is initialised here. */
void y_object_get_property(YObject* object, const ychar* property_name, YValue* value);

void y_object_notify(YObject* object, const ychar* property_name);
void y_object_notify_by_pspec(YObject* object, YParamSpec* pspec);
/* Notifications are held back while frozen and sent, once each, on the last thaw. */
void y_object_freeze_notify(YObject* object);
void y_object_thaw_notify(YObject* object);

/* Data attached by key; destroy runs when the data is replaced or the object finalised. */
void y_object_set_data(YObject* object, const ychar* key, ypointer data);
void y_object_set_data_full(YObject* object, const ychar* key, ypointer data,
                            YDestroyNotify destroy);
ypointer y_object_get_data(YObject* object, const ychar* key);
ypointer y_object_steal_data(YObject* object, const ychar* key);

Y_END_DECLS

#endif
