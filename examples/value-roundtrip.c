/* Parses a value in the text notation, prints it with and without type
 * annotations, serialises it and reads the bytes back.
 *
 *   value-roundtrip "{'a': <uint32 5>, 'b': <[1, 2]>}"
 */
#include <stdio.h>
#include <stdlib.h>
#include <yexa.h>

/* The value goes through two forms, text and bytes, and the exit status is 0 only if the value
   rebuilt from the bytes equals the parsed one. Usage and parse errors also exit with 1. */
int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s VALUE\n", argv[0]);
    return 1;
  }
  YError* error = NULL;
  YVariant* value = y_variant_parse(NULL, argv[1], NULL, NULL, &error);
  if (value == NULL) {
    /* The context is built from the error and the same text that was parsed, so both must still be
       at hand here. */
    ychar* context = y_variant_parse_error_print_context(error, argv[1]);
    fprintf(stderr, "%s", context);
    y_free(context);
    y_error_free(error);
    return 1;
  }
  y_variant_ref_sink(value);

  ychar* annotated = y_variant_print(value, TRUE);
  ychar* plain = y_variant_print(value, FALSE);
  printf("type:      %s\n", y_variant_get_type_string(value));
  printf("annotated: %s\n", annotated);
  printf("plain:     %s\n", plain);

  ysize size = y_variant_get_size(value);
  /* A value can serialise to zero bytes; asking for at least one keeps the request from being
     empty. */
  yuchar* bytes = y_malloc(size ? size : 1);
  y_variant_store(value, bytes);
  printf("bytes:    ");
  for (ysize i = 0; i < size; i++) printf(" %02x", bytes[i]);
  printf("\n");

  /* No release callback is passed, so the buffer stays ours and is freed only after back is
     released. */
  YVariant* back = y_variant_ref_sink(
      y_variant_new_from_data(y_variant_get_type(value), bytes, size, FALSE, NULL, NULL));
  ychar* reread = y_variant_print(back, TRUE);
  printf("read back: %s\n", reread);
  int status = y_variant_equal(value, back) ? 0 : 1;

  y_free(reread);
  y_variant_unref(back);
  y_free(bytes);
  y_free(plain);
  y_free(annotated);
  y_variant_unref(value);
  return status;
}
