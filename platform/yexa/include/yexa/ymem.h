/* Memory. Every y_ allocation comes from the C library's malloc, so memory
 * allocated here may be released with free() and the other way round.
 * Allocation failure aborts the process. */
#ifndef YEXA_YMEM_H
#define YEXA_YMEM_H

#include <yexa/ytypes.h>

Y_BEGIN_DECLS

ypointer y_malloc(ysize n);
ypointer y_malloc0(ysize n);
ypointer y_realloc(ypointer mem, ysize n);
/* n_blocks * block_size, aborting when the product overflows. */
ypointer y_malloc_n(ysize n_blocks, ysize block_size);
ypointer y_malloc0_n(ysize n_blocks, ysize block_size);
ypointer y_realloc_n(ypointer mem, ysize n_blocks, ysize block_size);
void y_free(ypointer mem);
ypointer y_memdup2(yconstpointer mem, ysize size);

#define y_new(type, n) ((type*)y_malloc_n((n), sizeof(type)))
#define y_new0(type, n) ((type*)y_malloc0_n((n), sizeof(type)))
#define y_renew(type, mem, n) ((type*)y_realloc_n((mem), (n), sizeof(type)))

Y_END_DECLS

#endif
