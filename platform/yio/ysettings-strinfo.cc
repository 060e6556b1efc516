// The string-info tables of the settings database are searched with the
// same code that builds them in the schema compiler; it is compiled into
// the library here, kept out of the library's exported symbols.
#define Y_LOG_DOMAIN "Yexa-YIO"

#include <cerrno>
#include <cstring>
#include <vector>

#include <yexa.h>

#pragma GCC visibility push(hidden)
#include "../../yio/strinfo.cc"
#pragma GCC visibility pop
