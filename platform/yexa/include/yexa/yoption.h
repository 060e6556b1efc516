/* Option parser and help (not written yet) */
#ifndef YEXA_YOPTION_H
#define YEXA_YOPTION_H
#include <yexa/ytypes.h>
#endif
