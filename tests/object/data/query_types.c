/* Preloaded into yobject-query: registers a small type tree below YObject
 * when it is loaded, so that the tree has depth and siblings to show. */
#include <yexa-object.h>

__attribute__((constructor)) static void register_query_types(void) {
  YType alpha = y_type_register_static_simple(Y_TYPE_OBJECT, "Alpha", sizeof(YObjectClass), NULL,
                                              sizeof(YObject), NULL, Y_TYPE_FLAG_NONE);
  YType beta = y_type_register_static_simple(Y_TYPE_OBJECT, "Beta", sizeof(YObjectClass), NULL,
                                             sizeof(YObject), NULL, Y_TYPE_FLAG_NONE);
  y_type_register_static_simple(alpha, "Gamma", sizeof(YObjectClass), NULL, sizeof(YObject), NULL,
                                Y_TYPE_FLAG_NONE);
  y_type_register_static_simple(beta, "Q", sizeof(YObjectClass), NULL, sizeof(YObject), NULL,
                                Y_TYPE_FLAG_NONE);
}
