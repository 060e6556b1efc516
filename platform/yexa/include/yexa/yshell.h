/* Shell word splitting (not written yet) */
#ifndef YEXA_YSHELL_H
#define YEXA_YSHELL_H
#include <yexa/ytypes.h>
#endif
