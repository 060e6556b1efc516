/* Writes its argument vector, one word a line and "--" after the last, to
 * the file named by YTEST_ARGV_FILE (appending, so that restarts add to it),
 * and exits 0. With YTEST_ARGV_OPEN_CASE set and no skip count given, it
 * first reports one finished case and starts a second one that it leaves
 * open, so that the runner restarts it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int put_record(int fd, unsigned char type, const char *text) {
  unsigned char rec[64] = {0x59, 0x54, 1, type, 0, 0, 0, 0, 0, 0, 0, 0};
  size_t n = text ? strlen(text) : 0, len;
  if (text) {
    rec[8] = 1;
    rec[12] = (unsigned char)n;
    memcpy(rec + 16, text, n);
    len = 16 + n;
  } else {
    rec[10] = 3; /* STOP_CASE: status 0, forks 0, duration 0 */
    len = 12 + 24;
  }
  rec[4] = (unsigned char)len;
  return write(fd, rec, len) == (ssize_t)len ? 0 : -1;
}

int main(int argc, char **argv) {
  const char *name = getenv("YTEST_ARGV_FILE");
  if (!name) return 2;
  FILE *f = fopen(name, "a");
  if (!f) return 2;
  int fd = -1, skip = 0;
  for (int i = 0; i < argc; i++) {
    fprintf(f, "%s\n", argv[i]);
    if (strncmp(argv[i], "--YTestLogFD=", 13) == 0) fd = atoi(argv[i] + 13);
    if (strncmp(argv[i], "--YTestSkipCount=", 17) == 0) skip = 1;
  }
  fprintf(f, "--\n");
  if (fclose(f) != 0) return 2;
  if (getenv("YTEST_ARGV_OPEN_CASE") && !skip && fd >= 0) {
    if (put_record(fd, 5, "/argv/a") || put_record(fd, 6, NULL) || put_record(fd, 5, "/argv/b")) return 2;
  }
  return 0;
}
