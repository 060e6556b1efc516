/* A shared object without the query entry point, with the loader's hooks:
 * y_module_check_init refuses to load when MOD_PLAIN_REFUSE is set, and
 * y_module_unload counts in the variable the loading program names. */
#include <stdlib.h>
#include <ymodule.h>

int mod_plain_answer = 42;
int *mod_plain_unload_counter = NULL;

int mod_plain_add(int a, int b) { return a + b; }

const ychar *y_module_check_init(YModule *module) {
  (void)module;
  return getenv("MOD_PLAIN_REFUSE") ? "refused by its check" : NULL;
}

void y_module_unload(YModule *module) {
  (void)module;
  if (mod_plain_unload_counter) ++*mod_plain_unload_counter;
}
