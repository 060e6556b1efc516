/* Basic type names and the macros that public headers and generated code use. */
#ifndef YEXA_YTYPES_H
#define YEXA_YTYPES_H

#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>
#include <sys/types.h>

/* Every declaration of the public headers sits between these two: it is C,
 * and it is what the shared libraries export (they are compiled with hidden
 * visibility, so nothing else is). */
#define Y_VISIBLE_BEGIN _Pragma("GCC visibility push(default)")
#define Y_VISIBLE_END _Pragma("GCC visibility pop")
#ifdef __cplusplus
/* C++ opens the linkage block first and the visibility push inside it, so Y_END_DECLS has to pop
   before it closes the brace. An unpaired push would leave later declarations exported too. */
#define Y_BEGIN_DECLS \
  extern "C" {        \
  Y_VISIBLE_BEGIN
#define Y_END_DECLS \
  Y_VISIBLE_END     \
  }
#else
#define Y_BEGIN_DECLS Y_VISIBLE_BEGIN
#define Y_END_DECLS Y_VISIBLE_END
#endif

typedef char ychar;
typedef unsigned char yuchar;
typedef short yshort;
typedef unsigned short yushort;
typedef int yint;
typedef unsigned int yuint;
typedef long ylong;
typedef unsigned long yulong;
typedef int8_t yint8;
typedef uint8_t yuint8;
typedef int16_t yint16;
typedef uint16_t yuint16;
typedef int32_t yint32;
typedef uint32_t yuint32;
typedef int64_t yint64;
typedef uint64_t yuint64;
typedef float yfloat;
typedef double ydouble;
typedef size_t ysize;
typedef ssize_t yssize;
typedef intptr_t yintptr;
typedef uintptr_t yuintptr;
/* An int, so any nonzero value counts as true; test it directly, since 2 == TRUE is false. */
typedef yint yboolean;
typedef void* ypointer;
typedef const void* yconstpointer;
typedef yuint32 yunichar;

#ifndef FALSE
#define FALSE (0)
#endif
#ifndef TRUE
#define TRUE (!FALSE)
#endif

typedef void (*YDestroyNotify)(ypointer data);
typedef void (*YFunc)(ypointer data, ypointer user_data);
typedef yint (*YCompareFunc)(yconstpointer a, yconstpointer b);

/* Needs a real array: on a yint pointer with 8-byte pointers it yields 8 / 4 = 2, whatever the
   length. */
#define Y_N_ELEMENTS(arr) (sizeof(arr) / sizeof((arr)[0]))
#define Y_STRINGIFY_ARG(x) #x
/* The extra step expands x before # quotes it: Y_STRINGIFY(YEXA_MAJOR_VERSION) gives "2",
   Y_STRINGIFY_ARG alone gives "YEXA_MAJOR_VERSION". */
#define Y_STRINGIFY(x) Y_STRINGIFY_ARG(x)

#define Y_GNUC_UNUSED __attribute__((__unused__))
#define Y_GNUC_INTERNAL __attribute__((visibility("hidden")))
/* f and a are argument positions counted from 1: the format string and the first value checked
   against it; a is 0 for functions taking a va_list. */
#define Y_GNUC_PRINTF(f, a) __attribute__((__format__(__printf__, f, a)))
#define Y_GNUC_NORETURN __attribute__((__noreturn__))
#define Y_GNUC_WARN_UNUSED_RESULT __attribute__((warn_unused_result))
#define Y_GNUC_NULL_TERMINATED __attribute__((__sentinel__))
/* The !! turns any nonzero value, such as 4, into the 1 that is predicted. */
#define Y_LIKELY(e) __builtin_expect(!!(e), 1)
#define Y_UNLIKELY(e) __builtin_expect(!!(e), 0)

#define Y_VA_COPY(ap1, ap2) va_copy(ap1, ap2)

#define Y_MININT32 INT32_MIN
#define Y_MAXINT32 INT32_MAX
#define Y_MAXUINT32 UINT32_MAX
#define Y_MININT64 INT64_MIN
#define Y_MAXINT64 INT64_MAX
#define Y_MAXUINT64 UINT64_MAX
#define Y_MAXSIZE SIZE_MAX

#define YEXA_MAJOR_VERSION 2
#define YEXA_MINOR_VERSION 0
#define YEXA_MICRO_VERSION 0

/* The macros above are fixed when a caller is compiled, while these variables are read from the
   library at run time. */
Y_BEGIN_DECLS
extern const yuint yexa_major_version;
extern const yuint yexa_minor_version;
extern const yuint yexa_micro_version;
Y_END_DECLS

#endif
