/* The Yexa module loader, libymodule-2.0: loading shared objects at run
 * time and looking up their symbols.
 *
 * Opening the same file again returns the same module with one more
 * reference; y_module_close drops one. A module may export
 *   const ychar *y_module_check_init (YModule *module);
 * which runs right after loading (a non-NULL result is an error text and
 * the load fails), and
 *   void y_module_unload (YModule *module);
 * which runs before the last close unloads it.
 */
#ifndef YMODULE_H
#define YMODULE_H

#include <yexa.h>

Y_BEGIN_DECLS

typedef enum {
  Y_MODULE_BIND_LAZY = 1 << 0,  /* resolve functions on first call, not at load */
  Y_MODULE_BIND_LOCAL = 1 << 1, /* keep the module's symbols out of the global namespace */
  Y_MODULE_BIND_MASK = 0x03
} YModuleFlags;

typedef struct _YModule YModule;

typedef const ychar* (*YModuleCheckInit)(YModule* module);
typedef void (*YModuleUnload)(YModule* module);

#define Y_MODULE_ERROR (y_module_error_quark())
YQuark y_module_error_quark(void);
typedef enum {
  Y_MODULE_ERROR_FAILED,      /* the system's loader refused the file */
  Y_MODULE_ERROR_CHECK_FAILED /* y_module_check_init reported an error */
} YModuleError;

/* Whether this system can load modules at all. */
yboolean y_module_supported(void);

/* file_name: the path of the shared object, or NULL for the program itself.
 * NULL on failure; y_module_error then says why. */
YModule* y_module_open(const ychar* file_name, YModuleFlags flags);
/* The same, with the reason in an error record (Y_MODULE_ERROR). */
YModule* y_module_open_full(const ychar* file_name, YModuleFlags flags, YError** error);
/* FALSE when the system's loader fails to unload (y_module_error says why). */
yboolean y_module_close(YModule* module);

/* Sets *symbol and returns TRUE when the module has the symbol; otherwise
 * sets *symbol to NULL and returns FALSE. */
yboolean y_module_symbol(YModule* module, const ychar* symbol_name, ypointer* symbol);

/* The file name the module was opened with ("main" for the program). */
const ychar* y_module_name(YModule* module);

/* The text of the last failure of a module call in this thread, or NULL
 * after a call that succeeded. Valid until the next module call. */
const ychar* y_module_error(void);

/* "DIRECTORY/libNAME.so" (or "libNAME.so" without a directory); a name that
 * already starts with "lib" and ends with ".so" is used as it is. */
ychar* y_module_build_path(const ychar* directory, const ychar* module_name);

Y_END_DECLS

#endif
