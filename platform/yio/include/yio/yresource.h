/* Resource bundles: read-only file trees compiled into one database file
 * (by yexa-compile-resources) or embedded in a program as a byte array.
 *
 * A bundle is a hash-table database (the yvdb format) with one root table.
 * Its keys are absolute paths:
 *
 *   - a directory item for every directory level, its key ending in "/"
 *     ("/", "/org/", "/org/app/"), carrying the list of its children;
 *   - a file item for every file ("/org/app/a.txt"), whose parent is its
 *     directory and whose value is a boxed variant of type "(uuay)":
 *
 *   | Offset | Size | Member | Content                                      |
 *   |--------|------|--------|----------------------------------------------|
 *   | 0      | 4    | size   | the file's length in bytes (u32)             |
 *   | 4      | 4    | flags  | bit 0: the data is a zlib stream (u32)       |
 *   | 8      | rest | data   | uncompressed: the bytes and one zero byte;   |
 *   |        |      |        | compressed: the zlib stream alone            |
 *
 *   Example: the 3-byte file "abc", stored uncompressed, is the value
 *   03 00 00 00 00 00 00 00 61 62 63 00 (size 3, flags 0, 4 data bytes).
 *   Stored compressed it is 03 00 00 00 01 00 00 00 followed by the
 *   11-byte zlib stream 78 da 4b 4c 4a 06 00 02 4d 01 27.
 *
 * The reader trusts nothing in the bundle: every size is checked against
 * the data it describes, and a damaged entry is reported as an error. */
#ifndef YIO_YRESOURCE_H
#define YIO_YRESOURCE_H

#include <yexa.h>
#include <yio/yioerror.h>
#include <yio/yzlib.h>

Y_BEGIN_DECLS

#define Y_RESOURCE_ERROR (y_resource_error_quark())
YQuark y_resource_error_quark(void);

typedef enum {
  Y_RESOURCE_ERROR_NOT_FOUND, /* no entry at the path */
  Y_RESOURCE_ERROR_INTERNAL   /* the bundle is damaged, or is not a bundle */
} YResourceError;

typedef enum { Y_RESOURCE_FLAGS_NONE = 0, Y_RESOURCE_FLAGS_COMPRESSED = 1 << 0 } YResourceFlags;

typedef enum { Y_RESOURCE_LOOKUP_FLAGS_NONE = 0 } YResourceLookupFlags;

typedef struct _YResource YResource;

/* Opens the bundle held in data (a reference is kept). Fails with
 * Y_RESOURCE_ERROR_INTERNAL for data that is not a bundle. */
YResource* y_resource_new_from_data(YBytes* data, YError** error);
/* Reads the bundle file filename whole and opens it. */
YResource* y_resource_load(const ychar* filename, YError** error);
YResource* y_resource_ref(YResource* resource);
void y_resource_unref(YResource* resource); /* accepts NULL */

/* The names of the entries directly below the directory path ("/org" and
 * "/org/" are the same directory), directory names ending in "/". A NULL-ended
 * vector (y_strfreev); fails with Y_RESOURCE_ERROR_NOT_FOUND when the path
 * has no entries. */
ychar** y_resource_enumerate_children(YResource* resource, const ychar* path,
                                      YResourceLookupFlags lookup_flags, YError** error);
/* Size (uncompressed) and flags (YResourceFlags) of the file at path; either
 * output may be NULL. Fails for directories and missing paths. */
yboolean y_resource_get_info(YResource* resource, const ychar* path,
                             YResourceLookupFlags lookup_flags, ysize* size, yuint32* flags,
                             YError** error);
/* Exactly the bytes of the file at path, inflated when it is stored
 * compressed; one zero byte follows them in memory. */
YBytes* y_resource_lookup_data(YResource* resource, const ychar* path,
                               YResourceLookupFlags lookup_flags, YError** error);

/* The process-wide set of registered bundles. Lookups try the bundles in
 * the order of registration, the first that has the path winning. */
void y_resources_register(YResource* resource);   /* keeps a reference */
void y_resources_unregister(YResource* resource); /* warns when not registered */
YBytes* y_resources_lookup_data(const ychar* path, YResourceLookupFlags lookup_flags,
                                YError** error);
/* The union of the children of path over all registered bundles, each
 * name once, in order of first appearance. */
ychar** y_resources_enumerate_children(const ychar* path, YResourceLookupFlags lookup_flags,
                                       YError** error);
yboolean y_resources_get_info(const ychar* path, YResourceLookupFlags lookup_flags, ysize* size,
                              yuint32* flags, YError** error);

/* A bundle embedded in a program by generated source code, which initialises
 * the record statically as { data, sizeof data, NULL, NULL, NULL }. The data
 * must stay in place for as long as the record is in use. */
typedef struct _YStaticResource YStaticResource;
struct _YStaticResource {
  const yuint8* data;
  ysize data_len;
  YResource* resource;   /* opened on first use */
  YStaticResource* next; /* reserved */
  ypointer padding;      /* reserved */
};

/* Opens the embedded bundle (if not yet open) and registers it. */
void y_static_resource_init(YStaticResource* static_resource);
/* Unregisters the bundle (when registered) and releases it. */
void y_static_resource_fini(YStaticResource* static_resource);
/* The embedded bundle, opened on first use; owned by the record. NULL (with
 * a warning) when the data is not a bundle. */
YResource* y_static_resource_get_resource(YStaticResource* static_resource);

Y_END_DECLS

#endif
