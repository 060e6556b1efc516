/* Settings: typed keys described by compiled schemas, read and written
 * through a back end that stores them.
 *
 * Schema sources. A source is one compiled settings database
 * ("yschemas.compiled", written by yexa-compile-schemas) with an optional
 * parent source behind it; lookups may go on into the parents. The default
 * source chains, first match winning: each directory of
 * YSETTINGS_SCHEMA_DIR (colon-separated), $XDG_DATA_HOME/yexa-2.0/schemas,
 * then DIR/yexa-2.0/schemas for each DIR of XDG_DATA_DIRS. A directory
 * without a database is skipped, a damaged database is skipped with a
 * warning. The database is mapped and read in place.
 *
 * Schemas and keys. A schema has an id, a path (none for a relocatable
 * schema), keys (its own and those inherited through the schema it
 * extends) and children (entries whose names end in "/"). A key has a value
 * type, a default value and a range.
 *
 * Range description of a key, a value of type "(sv)":
 *   ('type', <@as []>)         any value of the key's type (an empty array
 *                              whose element type is the key's type)
 *   ('enum', <['a', 'b']>)     one of the strings (enums and choices)
 *   ('flags', <['a', 'b']>)    an array of some of the strings
 *   ('range', <(0, 10)>)       minimum and maximum
 *
 * Settings objects (YSettings, a YObject) read and write the keys of one
 * schema at one path through a back end. Back ends, chosen by
 * YSETTINGS_BACKEND: "keyfile" (the default) stores the keys in
 * YSETTINGS_KEYFILE or $XDG_CONFIG_HOME/yexa-2.0/settings/keyfile, one
 * group per path without its leading and trailing slash (the group "/"
 * for the root path), values in annotated text notation; every write
 * locks the file, reads it, changes it and replaces it whole (temporary
 * file, sync, rename); other processes' writes are seen through inotify
 * once the default main context runs. Files listed in YSETTINGS_LOCKS_DIR
 * (default /etc/yexa-2.0/settings/locks) name paths that are locked down:
 * a key whose full path is listed, or lies under a listed path ending in
 * "/", is not writable. "memory" keeps the keys in the process.
 *
 * Settings objects and back ends belong to the thread that runs the
 * default main context, where other processes' changes are announced.
 *
 * Signals: "changed" (YSettings *settings, const ychar *key, ypointer
 * data), detailed by the key name: connect "changed::KEY" for one key.
 * Properties (read with y_object_get): "settings-schema"
 * (YSettingsSchema *, a boxed type: y_settings_schema_unref), "schema-id"
 * and "path" (strings, y_free), "backend" (construct only).
 */
#ifndef YIO_YSETTINGS_H
#define YIO_YSETTINGS_H

#include <yexa.h>
#include <yexa-object.h>

Y_BEGIN_DECLS

typedef struct _YSettingsSchemaSource YSettingsSchemaSource;
typedef struct _YSettingsSchema YSettingsSchema;
typedef struct _YSettingsSchemaKey YSettingsSchemaKey;
typedef struct _YSettingsBackend YSettingsBackend;
typedef struct _YSettings YSettings;
typedef struct _YSettingsClass YSettingsClass;

#define Y_SETTINGS_ERROR (y_settings_error_quark())
YQuark y_settings_error_quark(void);
typedef enum {
  Y_SETTINGS_ERROR_NO_DATABASE, /* the directory has no "yschemas.compiled" */
  Y_SETTINGS_ERROR_DAMAGED,     /* the database cannot be read */
  Y_SETTINGS_ERROR_WRITE        /* the back end could not store a change */
} YSettingsError;

/* Schema sources */

/* The default source (borrowed; NULL when no database is installed). */
YSettingsSchemaSource* y_settings_schema_source_get_default(void);
YSettingsSchemaSource* y_settings_schema_source_ref(YSettingsSchemaSource* source);
void y_settings_schema_source_unref(YSettingsSchemaSource* source); /* accepts NULL */
/* The database DIRECTORY/yschemas.compiled, with parent (may be NULL;
 * referenced) behind it. The database is always checked as it is read;
 * trusted is accepted for callers that know their files. */
YSettingsSchemaSource* y_settings_schema_source_new_from_directory(const ychar* directory,
                                                                   YSettingsSchemaSource* parent,
                                                                   yboolean trusted,
                                                                   YError** error);
/* A new reference, or NULL; recursive: search the parents too. */
YSettingsSchema* y_settings_schema_source_lookup(YSettingsSchemaSource* source,
                                                 const ychar* schema_id, yboolean recursive);
/* The ids of the schemas with a path and of those without, each a new
 * NULL-ended vector (y_strfreev); either may be NULL. recursive: with the
 * ids of the parents' schemas that this source does not hide. */
void y_settings_schema_source_list_schemas(YSettingsSchemaSource* source, yboolean recursive,
                                           ychar*** non_relocatable, ychar*** relocatable);

/* Schemas */

YType y_settings_schema_get_type(void); /* boxed */
#define Y_TYPE_SETTINGS_SCHEMA (y_settings_schema_get_type())
YSettingsSchema* y_settings_schema_ref(YSettingsSchema* schema);
void y_settings_schema_unref(YSettingsSchema* schema); /* accepts NULL */
const ychar* y_settings_schema_get_id(YSettingsSchema* schema);
/* NULL for a relocatable schema. */
const ychar* y_settings_schema_get_path(YSettingsSchema* schema);
yboolean y_settings_schema_has_key(YSettingsSchema* schema, const ychar* name);
/* A new reference; NULL (with a critical message) when there is no such key. */
YSettingsSchemaKey* y_settings_schema_get_key(YSettingsSchema* schema, const ychar* name);
/* Key names, own keys then inherited ones (y_strfreev). */
ychar** y_settings_schema_list_keys(YSettingsSchema* schema);
/* Child names without their final "/" (y_strfreev). */
ychar** y_settings_schema_list_children(YSettingsSchema* schema);

/* Keys */

YSettingsSchemaKey* y_settings_schema_key_ref(YSettingsSchemaKey* key);
void y_settings_schema_key_unref(YSettingsSchemaKey* key); /* accepts NULL */
const ychar* y_settings_schema_key_get_name(YSettingsSchemaKey* key);
const YVariantType* y_settings_schema_key_get_value_type(YSettingsSchemaKey* key);
/* The default (translated when the schema asks for it and a translation
 * parses); a new reference. */
YVariant* y_settings_schema_key_get_default_value(YSettingsSchemaKey* key);
/* The range description above; a new reference. */
YVariant* y_settings_schema_key_get_range(YSettingsSchemaKey* key);
/* Whether value (of the key's type) lies in the range. */
yboolean y_settings_schema_key_range_check(YSettingsSchemaKey* key, YVariant* value);

/* Back ends */

/* The back end that YSETTINGS_BACKEND chooses (borrowed). */
YSettingsBackend* y_settings_backend_get_default(void);
YSettingsBackend* y_settings_backend_ref(YSettingsBackend* backend);
void y_settings_backend_unref(YSettingsBackend* backend); /* accepts NULL */
YSettingsBackend* y_memory_settings_backend_new(void);
/* A key file back end on filename, with lockdown files in locks_dir (NULL:
 * none). */
YSettingsBackend* y_keyfile_settings_backend_new(const ychar* filename, const ychar* locks_dir);

/* Settings objects */

YType y_settings_get_type(void);
#define Y_TYPE_SETTINGS (y_settings_get_type())
#define Y_SETTINGS(o) (Y_TYPE_CHECK_INSTANCE_CAST((o), Y_TYPE_SETTINGS, YSettings))
#define Y_IS_SETTINGS(o) (Y_TYPE_CHECK_INSTANCE_TYPE((o), Y_TYPE_SETTINGS))

/* A non-relocatable schema of the default source, by id (a critical
 * message and NULL when there is none). */
YSettings* y_settings_new(const ychar* schema_id);
/* A relocatable schema of the default source at path. */
YSettings* y_settings_new_with_path(const ychar* schema_id, const ychar* path);
/* backend NULL: the default one. path NULL: the schema's own (required for
 * a relocatable schema). */
YSettings* y_settings_new_full(YSettingsSchema* schema, YSettingsBackend* backend,
                               const ychar* path);

/* A new reference. */
YVariant* y_settings_get_value(YSettings* settings, const ychar* key);
/* FALSE when the key is not writable or the back end cannot store it; a
 * value of the wrong type or outside the range is a precondition failure. */
yboolean y_settings_set_value(YSettings* settings, const ychar* key, YVariant* value);
void y_settings_reset(YSettings* settings, const ychar* key);
yboolean y_settings_is_writable(YSettings* settings, const ychar* name);
ychar** y_settings_list_keys(YSettings* settings);     /* y_strfreev */
ychar** y_settings_list_children(YSettings* settings); /* y_strfreev */
/* A new object for the child at path + name + "/". */
YSettings* y_settings_get_child(YSettings* settings, const ychar* name);

/* Delayed apply: changes are kept in the object (and seen by its reads)
 * until applied together or reverted. */
void y_settings_delay(YSettings* settings);
void y_settings_apply(YSettings* settings);
void y_settings_revert(YSettings* settings);
yboolean y_settings_get_has_unapplied(YSettings* settings);

/* Waits until every change made so far has reached the stores. */
void y_settings_sync(void);
/* The same, and FALSE with the reason when the default store refused a
 * write since the last call (a full disk, an unwritable file), so that a
 * program can tell that its changes were not stored. */
yboolean y_settings_sync_checked(YError** error);

Y_END_DECLS

#endif
