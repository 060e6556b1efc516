/* An I/O module that answers with an empty list, allocated with plain
 * malloc: the platform's allocator is the C library's. */
#include <stdlib.h>
#include <yexa.h>
#include <yio/yiomodule.h>

ychar **y_io_module_query(void) {
  ychar **names = malloc(sizeof *names);
  names[0] = NULL;
  return names;
}
