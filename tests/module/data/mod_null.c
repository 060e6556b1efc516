/* An I/O module whose query gives no list at all. */
#include <yexa.h>
#include <yio/yiomodule.h>

ychar **y_io_module_query(void) { return NULL; }
