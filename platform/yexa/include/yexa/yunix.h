/* Unix-specific helpers (not written yet) */
#ifndef YEXA_YUNIX_H
#define YEXA_YUNIX_H
#include <yexa/ytypes.h>
#endif
