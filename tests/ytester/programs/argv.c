/* Writes its argument vector, one word a line, to the file named by
 * YTEST_ARGV_FILE (appending, so that restarts add to it), and exits 0. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  const char *name = getenv("YTEST_ARGV_FILE");
  if (!name) return 2;
  FILE *f = fopen(name, "a");
  if (!f) return 2;
  for (int i = 0; i < argc; i++) fprintf(f, "%s\n", argv[i]);
  fprintf(f, "--\n");
  return fclose(f) == 0 ? 0 : 2;
}
