// libdbus-1, loaded on first use.
//
// Most programs that link the I/O library never touch D-Bus (the settings
// and resource tools, for example), yet libdbus and the libraries it pulls
// in would make every one of them slower to start. So the library is opened
// with dlopen when the first connection is made, and the functions the
// D-Bus client uses are called through a table. Include this header instead
// of <dbus/dbus.h>: the dbus_* names below then go through the table.
#pragma once

#include <dbus/dbus.h>
#include <yexa.h>

namespace ydbus {

#define YDBUS_FUNCTIONS(X) \
  X(address_entries_free) \
  X(bus_add_match) \
  X(bus_get_unique_name) \
  X(bus_register) \
  X(bus_remove_match) \
  X(connection_add_filter) \
  X(connection_close) \
  X(connection_dispatch) \
  X(connection_flush) \
  X(connection_get_is_authenticated) \
  X(connection_get_is_connected) \
  X(connection_get_unix_fd) \
  X(connection_open_private) \
  X(connection_read_write) \
  X(connection_send) \
  X(connection_send_with_reply_and_block) \
  X(connection_set_exit_on_disconnect) \
  X(connection_unref) \
  X(error_free) \
  X(error_init) \
  X(free) \
  X(message_get_interface) \
  X(message_get_member) \
  X(message_get_path) \
  X(message_get_sender) \
  X(message_get_type) \
  X(message_iter_abandon_container) \
  X(message_iter_append_basic) \
  X(message_iter_close_container) \
  X(message_iter_get_arg_type) \
  X(message_iter_get_basic) \
  X(message_iter_get_signature) \
  X(message_iter_init) \
  X(message_iter_init_append) \
  X(message_iter_next) \
  X(message_iter_open_container) \
  X(message_iter_recurse) \
  X(message_new_method_call) \
  X(message_new_signal) \
  X(message_set_auto_start) \
  X(message_set_destination) \
  X(message_unref) \
  X(parse_address)

struct DBusApi {
#define YDBUS_MEMBER(name) decltype(&::dbus_##name) name;
  YDBUS_FUNCTIONS(YDBUS_MEMBER)
#undef YDBUS_MEMBER
};

// Opens libdbus-1 once; on failure fills error and returns false.
bool dbus_api_load(YError** error);

// The table; only valid after dbus_api_load succeeded.
const DBusApi& dbus_api();

}  // namespace ydbus

#ifndef YDBUS_API_NO_REDIRECT
#define dbus_address_entries_free (::ydbus::dbus_api().address_entries_free)
#define dbus_bus_add_match (::ydbus::dbus_api().bus_add_match)
#define dbus_bus_get_unique_name (::ydbus::dbus_api().bus_get_unique_name)
#define dbus_bus_register (::ydbus::dbus_api().bus_register)
#define dbus_bus_remove_match (::ydbus::dbus_api().bus_remove_match)
#define dbus_connection_add_filter (::ydbus::dbus_api().connection_add_filter)
#define dbus_connection_close (::ydbus::dbus_api().connection_close)
#define dbus_connection_dispatch (::ydbus::dbus_api().connection_dispatch)
#define dbus_connection_flush (::ydbus::dbus_api().connection_flush)
#define dbus_connection_get_is_authenticated (::ydbus::dbus_api().connection_get_is_authenticated)
#define dbus_connection_get_is_connected (::ydbus::dbus_api().connection_get_is_connected)
#define dbus_connection_get_unix_fd (::ydbus::dbus_api().connection_get_unix_fd)
#define dbus_connection_open_private (::ydbus::dbus_api().connection_open_private)
#define dbus_connection_read_write (::ydbus::dbus_api().connection_read_write)
#define dbus_connection_send (::ydbus::dbus_api().connection_send)
#define dbus_connection_send_with_reply_and_block (::ydbus::dbus_api().connection_send_with_reply_and_block)
#define dbus_connection_set_exit_on_disconnect (::ydbus::dbus_api().connection_set_exit_on_disconnect)
#define dbus_connection_unref (::ydbus::dbus_api().connection_unref)
#define dbus_error_free (::ydbus::dbus_api().error_free)
#define dbus_error_init (::ydbus::dbus_api().error_init)
#define dbus_free (::ydbus::dbus_api().free)
#define dbus_message_get_interface (::ydbus::dbus_api().message_get_interface)
#define dbus_message_get_member (::ydbus::dbus_api().message_get_member)
#define dbus_message_get_path (::ydbus::dbus_api().message_get_path)
#define dbus_message_get_sender (::ydbus::dbus_api().message_get_sender)
#define dbus_message_get_type (::ydbus::dbus_api().message_get_type)
#define dbus_message_iter_abandon_container (::ydbus::dbus_api().message_iter_abandon_container)
#define dbus_message_iter_append_basic (::ydbus::dbus_api().message_iter_append_basic)
#define dbus_message_iter_close_container (::ydbus::dbus_api().message_iter_close_container)
#define dbus_message_iter_get_arg_type (::ydbus::dbus_api().message_iter_get_arg_type)
#define dbus_message_iter_get_basic (::ydbus::dbus_api().message_iter_get_basic)
#define dbus_message_iter_get_signature (::ydbus::dbus_api().message_iter_get_signature)
#define dbus_message_iter_init (::ydbus::dbus_api().message_iter_init)
#define dbus_message_iter_init_append (::ydbus::dbus_api().message_iter_init_append)
#define dbus_message_iter_next (::ydbus::dbus_api().message_iter_next)
#define dbus_message_iter_open_container (::ydbus::dbus_api().message_iter_open_container)
#define dbus_message_iter_recurse (::ydbus::dbus_api().message_iter_recurse)
#define dbus_message_new_method_call (::ydbus::dbus_api().message_new_method_call)
#define dbus_message_new_signal (::ydbus::dbus_api().message_new_signal)
#define dbus_message_set_auto_start (::ydbus::dbus_api().message_set_auto_start)
#define dbus_message_set_destination (::ydbus::dbus_api().message_set_destination)
#define dbus_message_unref (::ydbus::dbus_api().message_unref)
#define dbus_parse_address (::ydbus::dbus_api().parse_address)
#endif
