/* A program that misuses the log descriptor, in the way the first argument
 * names: "garbage", "oversize", "truncated", "close" (a start record, then
 * the descriptor closed early), "repeat" (starts the same case on every
 * launch, whatever skip count it is given, and exits leaving it open),
 * "protocol" (starts a case while one is open, stops one when none is),
 * "fresh" (ignores the skip count and starts a case named after its process
 * id, left open: every launch dies inside a new case), "oddtext" (a case
 * path and messages with bytes that are not UTF-8 and control characters).
 * It does not use the framework: it writes records by hand. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void put(int fd, const void *data, size_t n) {
  if (write(fd, data, n) != (ssize_t)n) exit(3);
}

/* A record with one string and no numbers. */
static void put_record(int fd, unsigned char type, const char *text) {
  unsigned char head[16] = {0x59, 0x54, 1, type, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  size_t n = strlen(text), len = 16 + n;
  head[4] = (unsigned char)len;
  head[5] = (unsigned char)(len >> 8);
  head[12] = (unsigned char)n;
  head[13] = (unsigned char)(n >> 8);
  put(fd, head, sizeof head);
  put(fd, text, n);
}

/* A STOP_CASE record: status 0, forks 0, duration 0. */
static void put_stop(int fd) {
  unsigned char rec[36] = {0x59, 0x54, 1, 6, 36, 0, 0, 0, 0, 0, 3, 0};
  put(fd, rec, sizeof rec);
}

int main(int argc, char **argv) {
  int fd = -1;
  const char *mode = "";
  for (int i = 1; i < argc; i++) {
    if (strncmp(argv[i], "--YTestLogFD=", 13) == 0) fd = atoi(argv[i] + 13);
    else if (argv[i][0] != '-' && !*mode) mode = argv[i];
  }
  if (fd < 0) return 2;
  if (strcmp(mode, "garbage") == 0) {
    put_record(fd, 2, "badlog");
    put(fd, "this is not a log record, not at all\n", 37);
  } else if (strcmp(mode, "oversize") == 0) {
    static const unsigned char head[12] = {0x59, 0x54, 1, 9, 0xff, 0xff, 0xff, 0x7f, 1, 0, 0, 0};
    put(fd, head, sizeof head);
  } else if (strcmp(mode, "truncated") == 0) {
    static const unsigned char part[14] = {0x59, 0x54, 1, 5, 0x12, 0, 0, 0, 1, 0, 0, 0, 2, 0};
    put(fd, part, sizeof part);
  } else if (strcmp(mode, "close") == 0) {
    put_record(fd, 2, "badlog");
    close(fd);
  } else if (strcmp(mode, "repeat") == 0) {
    put_record(fd, 5, "/badlog/forever");
  } else if (strcmp(mode, "protocol") == 0) {
    put_record(fd, 5, "/badlog/a");
    put_record(fd, 5, "/badlog/b");
    put_stop(fd);
    put_stop(fd);
  } else if (strcmp(mode, "fresh") == 0) {
    char path[64];
    snprintf(path, sizeof path, "/badlog/fresh/%ld", (long)getpid());
    put_record(fd, 5, path);
  } else if (strcmp(mode, "oddtext") == 0) {
    put_record(fd, 5, "/badlog/odd\xff\x01path");
    put_record(
        fd, 9,
        "cut \xe2\x82 short, bell \x07, escape \x1b, U+FFFE \xef\xbf\xbe, kept \xc3\xa9\t<&>");
    put_record(fd, 1, "error \xc0\xaf overlong");
    put_stop(fd);
  } else {
    return 2;
  }
  return 0;
}
