/* Key files (not written yet) */
#ifndef YEXA_YKEYFILE_H
#define YEXA_YKEYFILE_H
#include <yexa/ytypes.h>
#endif
