/* Settings (not written yet) */
#ifndef YIO_YSETTINGS_H
#define YIO_YSETTINGS_H
#include <yexa.h>
#endif
