/* Files, paths and directories (not written yet) */
#ifndef YEXA_YFILEUTILS_H
#define YEXA_YFILEUTILS_H
#include <yexa/ytypes.h>
#endif
