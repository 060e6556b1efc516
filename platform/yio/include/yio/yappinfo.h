/* Application information (not written yet) */
#ifndef YIO_YAPPINFO_H
#define YIO_YAPPINFO_H
#include <yexa.h>
#endif
