/* D-Bus client (not written yet) */
#ifndef YIO_YDBUS_H
#define YIO_YDBUS_H
#include <yexa.h>
#endif
