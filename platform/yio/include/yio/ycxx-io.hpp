// Owners for the I/O library's releasable types. C++ only; not part of the
// C headers.
#pragma once

#include <yexa/ycxx.hpp>
#include <yobject/ycxx-object.hpp>
#include <yio/yio.h>

namespace y {

using DBusConnectionPtr = Owned<YDBusConnection, y_dbus_connection_unref>;
using DBusNodeInfoPtr = Owned<YDBusNodeInfo, y_dbus_node_info_unref>;
using DBusInterfaceInfoPtr = Owned<YDBusInterfaceInfo, y_dbus_interface_info_unref>;
using ResourcePtr = Owned<YResource, y_resource_unref>;
using SettingsPtr = ObjectPtr<YSettings>;
using SettingsBackendPtr = Owned<YSettingsBackend, y_settings_backend_unref>;
using SettingsSchemaSourcePtr = Owned<YSettingsSchemaSource, y_settings_schema_source_unref>;
using SettingsSchemaPtr = Owned<YSettingsSchema, y_settings_schema_unref>;
using SettingsSchemaKeyPtr = Owned<YSettingsSchemaKey, y_settings_schema_key_unref>;

}  // namespace y
