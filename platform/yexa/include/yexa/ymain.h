/* Main loop and event sources (not written yet) */
#ifndef YEXA_YMAIN_H
#define YEXA_YMAIN_H
#include <yexa/ytypes.h>
#endif
