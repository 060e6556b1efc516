/* Translation set-up for the tools (not written yet) */
#ifndef YEXA_YI18N_H
#define YEXA_YI18N_H
#include <yexa/ytypes.h>
#endif
