/* I/O channels over descriptors (not written yet) */
#ifndef YEXA_YIOCHANNEL_H
#define YEXA_YIOCHANNEL_H
#include <yexa/ytypes.h>
#endif
