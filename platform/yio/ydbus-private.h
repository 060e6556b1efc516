// Internals of the D-Bus client shared by its units: transports and errors.
#pragma once

#include <yio/yio.h>

#include <cstdint>
#include <string>

namespace ydbus {

// Monotonic microseconds (y_get_monotonic_time) by which an operation ends.
using Deadline = int64_t;

// Connects to the first entry of a D-Bus address that accepts us, in order.
// Returns the connected, non-blocking socket and fills *unix_socket (fd
// passing is possible) and *guid (the guid= the address names, or empty).
int transport_open(const char* address, Deadline deadline, bool* unix_socket, std::string* guid,
                   YError** error);

// Waits for events on fd until the deadline: the poll() result (0: timed
// out) and *revents.
int wait_fd(int fd, short events, Deadline deadline, short* revents);

// An error the peer sent, as "YDBus.Error:NAME: text" in Y_DBUS_ERROR.
void set_remote_error(YError** error, const std::string& name, const std::string& text);

}  // namespace ydbus
