/* An I/O module that implements three extension points. */
#include <yexa.h>
#include <yio/yiomodule.h>

ychar **y_io_module_query(void) {
  static const ychar *const names[] = {"ext-alpha", "ext-beta", "ext-gamma", NULL};
  return y_strdupv((ychar **)names);
}
