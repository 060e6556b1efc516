/* Test framework (not written yet) */
#ifndef YEXA_YTESTUTILS_H
#define YEXA_YTESTUTILS_H
#include <yexa/ytypes.h>
#endif
