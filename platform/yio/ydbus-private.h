// Conversions between values and libdbus messages, shared by the
// connection code and its tests.
#pragma once

#include "ydbus-api.h"
#include <yio/yio.h>
#include <yexa/ycxx.hpp>

namespace ydbus {

// Appends every member of the tuple `parameters` as one message argument.
bool append_tuple(DBusMessage* message, YVariant* parameters, YError** error);

// The message's arguments as one tuple (a new, non-floating reference).
YVariant* read_tuple(DBusMessage* message, YError** error);

// Turns a libdbus error into an error record ("YDBus.Error:NAME: text"
// for remote errors).
void set_error_from_dbus(YError** error, const DBusError* dbus_error, bool local);

}  // namespace ydbus
