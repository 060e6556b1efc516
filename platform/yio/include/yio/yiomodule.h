/* Loadable I/O modules.
 *
 * An I/O module is a shared object in a module directory whose file name
 * starts with "lib" and ends with ".so". So that the library need not load
 * every module to learn what it offers, each directory carries a cache,
 * "yiomodule.cache", that yio-querymodules rebuilds: one line per module,
 *   FILE_NAME ": " NAME ("," NAME)* "\n"
 * listing the extension points that the module implements.
 *
 * A module answers the query by exporting the entry point below. The list
 * it returns is owned by the caller, who releases it with y_strfreev: the
 * array and every string in it must come from the platform's y_malloc
 * family (y_malloc, y_new, y_strdup, y_strdupv ...), which is the C library's
 * malloc, so malloc'd memory is fine as well.
 */
#ifndef YIO_YIOMODULE_H
#define YIO_YIOMODULE_H

#include <yexa.h>

Y_BEGIN_DECLS

#define Y_IO_MODULE_QUERY_SYMBOL "y_io_module_query"
#define Y_IO_MODULE_CACHE_NAME "yiomodule.cache"

/* The type of the query entry point: a NULL-ended list of extension point
 * names, possibly empty, or NULL for no answer. */
typedef ychar** (*YIOModuleQueryFunc)(void);

/* Defined by modules, not by the library. */
ychar** y_io_module_query(void);

Y_END_DECLS

#endif
