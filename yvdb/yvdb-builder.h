/* The hash-table database writer shared by the schema and resource compilers.
 *
 * A compiler builds an in-memory tree of tables and items, then hands the
 * root table to yvdb_table_write_contents, which lays the whole file out in
 * memory and writes it in one atomic call.
 *
 * The file format is laid out in yvdb-format.h, shared with the reader.
 *
 * Limits: a stored key longer than 65535 bytes, or a file of 4 GiB or more,
 * cannot be represented; yvdb_table_write_contents fails with an error
 * instead of writing a truncated file.
 */
#ifndef YVDB_BUILDER_H
#define YVDB_BUILDER_H

#include <yexa/ytypes.h>
#include <yexa/yerror.h>
#include <yexa/yvariant.h>

Y_BEGIN_DECLS

typedef struct _YvdbTable YvdbTable;
typedef struct _YvdbItem YvdbItem;
typedef struct _YvdbDeferredValue YvdbDeferredValue;
typedef struct _YvdbBoxedValue YvdbBoxedValue;
typedef struct _YvdbTableSource YvdbTableSource;

typedef struct _YvdbSink YvdbSink;

/* Produces the bytes of a deferred value while the file is written: places
 * exactly the announced number of bytes into `sink` and returns TRUE, or
 * fills `error` and returns FALSE. */
typedef yboolean (*YvdbValueWriter)(YvdbSink* sink, ypointer user_data, YError** error);

/* The file being written, through a buffer of its own, so that the disk
 * sees large writes whatever the values' sizes. Room for the next bytes:
 * at least one byte, `*size` of them; NULL with `error` set when making room
 * (writing out the buffer) failed. */
yuchar* yvdb_sink_get_space(YvdbSink* sink, ysize* size, YError** error);
/* The first `n` bytes of the room last given are now part of the file. */
void yvdb_sink_commit(YvdbSink* sink, ysize n);

/* One key of an in-memory table. The fields are read-only for callers;
 * change them only through the functions below. */
struct _YvdbItem {
  ychar* key;                  /* the full key, in the same block as the item */
  yuint32 hash_value;          /* djb_hash(key) */
  yuint32 assigned_index;      /* little-endian index in the table's block, set while writing */
  YvdbItem* parent;            /* parent item in the same table, or NULL */
  YvdbItem* sibling;           /* next child of the same parent */
  YvdbItem* next;              /* next item of the same bucket, only while writing */
  YVariant* value;             /* 'v' payload (a reference), or NULL */
  YvdbDeferredValue* deferred; /* 'v' payload made while writing, or NULL */
  YvdbBoxedValue* boxed;       /* 'v' payload given as bytes, or NULL */
  YvdbTable* table;            /* 'H' payload (a reference), or NULL */
  YvdbTableSource* source;     /* 'H' payload made while writing, or NULL */
  YvdbItem* child;             /* first child ('L' payload), or NULL */

  /* Bookkeeping that keeps linking and writing linear. */
  ysize key_length;           /* bytes in key */
  YvdbTable* owner;           /* the table this item belongs to (not a reference) */
  YvdbItem* last_child;       /* end of the child list */
  yboolean children_unsorted; /* children linked out of order; sorted before use */
};

/* The hash of a full key: 5381, then for each byte h = h * 33 + (signed
 * char) byte, modulo 2^32. */
yuint32 djb_hash(const ychar* key);

/* A new empty table with one reference for the caller. With a parent, also
 * inserts an item `name_in_parent` into it with the new table as its 'H'
 * payload (the item holds a second reference). */
YvdbTable* yvdb_hash_table_new(YvdbTable* parent, const ychar* name_in_parent);
/* As yvdb_hash_table_new, for a writer that knows the table's size: room
 * for `n_items` items whose keys hold `key_bytes` bytes in all is made at
 * once, instead of growing item by item. More items may still be inserted. */
YvdbTable* yvdb_hash_table_new_sized(YvdbTable* parent, const ychar* name_in_parent, yuint n_items,
                                     ysize key_bytes);
YvdbTable* yvdb_hash_table_ref(YvdbTable* table);
/* Releases the table's items and keys with the last reference; accepts NULL. */
void yvdb_hash_table_unref(YvdbTable* table);

/* Inserts an item without links or payload under a copy of `key`. Keys are
 * unique: inserting an existing key warns and returns the existing item. */
YvdbItem* yvdb_hash_table_insert(YvdbTable* table, const ychar* key);
/* Inserts `key` with a string value holding a copy of `string`. */
void yvdb_hash_table_insert_string(YvdbTable* table, const ychar* key, const ychar* string);
/* The item with this full key, or NULL. */
YvdbItem* yvdb_hash_table_lookup(YvdbTable* table, const ychar* key);
/* The number of items. */
yuint yvdb_hash_table_size(YvdbTable* table);

/* Payloads. Each warns in the log domain "Yexa-YIO" and leaves the item as
 * it was when it already has a value, a table or children. set_value takes
 * over a floating reference, or adds one; a floating value that is refused
 * is released, since the caller handed it over. */
void yvdb_item_set_value(YvdbItem* item, YVariant* value);
/* A 'v' payload given as the serialised bytes of a value: `size` bytes of
 * the definite type `type`, in normal form and in the host's byte order
 * (both are copied; the bytes are trusted). The file is the same as with
 * yvdb_item_set_value and that value, without making the value: for
 * writers that lay out their own values. Warns and does nothing when the
 * item already has a payload. */
void yvdb_item_set_serialised(YvdbItem* item, const ychar* type, yconstpointer data, ysize size);
/* As yvdb_item_set_serialised, with the value already boxed and without a
 * copy: `boxed` holds the value's `size` bytes, a zero byte and its type
 * string, `boxed_size` bytes in all, followed by one more zero byte (not
 * counted) that ends the type. The bytes are trusted (a definite type,
 * the value in normal form) and borrowed: they must stay as they are until
 * the table is released. */
void yvdb_item_set_serialised_static(YvdbItem* item, yconstpointer boxed, ysize size,
                                     ysize boxed_size);
void yvdb_item_set_hash_table(YvdbItem* item, YvdbTable* table);

/* Makes a nested table while the file is written: returns a new table and
 * hands its reference over. It is called once each time the file is
 * written, and must make the same table each time. */
typedef YvdbTable* (*YvdbTableMaker)(ypointer user_data);
/* An 'H' payload made by `make` when the file is written and released right
 * after it is laid out: a writer with many nested tables keeps only one of
 * them in memory at a time. Warns when the item already has a payload. */
void yvdb_item_set_hash_table_maker(YvdbItem* item, YvdbTableMaker make, ypointer user_data);
/* A value whose bytes are mostly written while the file is written. */
typedef struct {
  const ychar* type; /* its definite type */
  /* Its bytes in normal form and in the file's byte order: head_size bytes
   * given here, then `size` bytes that `write` writes, then tail_size bytes
   * given here. */
  const void* head;
  ysize head_size;
  ysize size;
  const void* tail;
  ysize tail_size;
  YvdbValueWriter write;
  ypointer user_data;
  YDestroyNotify destroy; /* releases user_data with the item; may be NULL */
} YvdbValueParts;

/* A 'v' payload made of `parts`: large values never need to be in memory,
 * and the file is streamed to disk around them. Warns and releases
 * user_data at once when the item already has a payload. */
void yvdb_item_set_value_writer(YvdbItem* item, const YvdbValueParts* parts);

/* Links `item` into `parent`'s child list, kept in byte order of the full
 * keys. Warns and does nothing unless, in this order: parent's key is a
 * proper prefix of item's; parent has no value and no table; item has no
 * parent and no sibling yet; both belong to the same table. */
void yvdb_item_set_parent(YvdbItem* item, YvdbItem* parent);

/* Writes the database rooted at `table` to `filename`, atomically. A
 * deferred value's writer runs during the call, in file order. With
 * `byteswap` the values are stored in the byte order opposite to the
 * host's; pass yvdb_byteswap_for_little_endian() to get little-endian files
 * on every host. The tables are left as they were (child lists that were
 * linked out of order are sorted). */
yboolean yvdb_table_write_contents(YvdbTable* table, const ychar* filename, yboolean byteswap,
                                   YError** error);

/* TRUE on a big-endian host: the byteswap flag that gives a file whose
 * values are little-endian (signature "YVariant"). */
yboolean yvdb_byteswap_for_little_endian(void);

Y_END_DECLS

#ifdef __cplusplus
#include <yexa/ycxx.hpp>

namespace y {
using VdbTablePtr = Owned<YvdbTable, yvdb_hash_table_unref>;
}  // namespace y
#endif

#endif
