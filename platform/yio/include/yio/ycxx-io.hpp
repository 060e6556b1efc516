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
using FilePtr = Owned<YFile, y_file_unref>;
using AppInfoPtr = Owned<YAppInfo, y_app_info_unref>;
// The null-terminated lists y_app_info_get_all hands out.
using AppInfoListPtr = Owned<YAppInfo*, y_app_info_list_free>;
using SettingsPtr = ObjectPtr<YSettings>;
using SettingsBackendPtr = Owned<YSettingsBackend, y_settings_backend_unref>;
using SettingsSchemaSourcePtr = Owned<YSettingsSchemaSource, y_settings_schema_source_unref>;
using SettingsSchemaPtr = Owned<YSettingsSchema, y_settings_schema_unref>;
using SettingsSchemaKeyPtr = Owned<YSettingsSchemaKey, y_settings_schema_key_unref>;

}  // namespace y
