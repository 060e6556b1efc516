/* D-Bus client: connections, synchronous calls, signals, introspection
 * records and name checks. The library speaks the D-Bus protocol itself
 * (transports, authentication, wire encoding); values cross as YVariant.
 *
 * Handles ('h') carry file descriptors on unix sockets: a handle sent holds
 * a descriptor of this process (the message takes a duplicate); a handle
 * received in a reply holds a new descriptor that belongs to the caller; in
 * a signal it lasts until the callbacks return (duplicate it to keep it). */
#ifndef YIO_YDBUS_H
#define YIO_YDBUS_H

#include <yexa.h>
#include <yio/yioerror.h>

Y_BEGIN_DECLS

/* ---- errors ---------------------------------------------------------- */

/* Errors that a remote peer returned. The message of such an error reads
 * "YDBus.Error:NAME: text", where NAME is the D-Bus error name. */
#define Y_DBUS_ERROR (y_dbus_error_quark())
YQuark y_dbus_error_quark(void);

typedef enum {
  Y_DBUS_ERROR_FAILED = 0,
  Y_DBUS_ERROR_NO_REPLY = 1,
  Y_DBUS_ERROR_SERVICE_UNKNOWN = 2,
  Y_DBUS_ERROR_UNKNOWN_METHOD = 3,
  Y_DBUS_ERROR_UNKNOWN_OBJECT = 4,
  Y_DBUS_ERROR_UNKNOWN_INTERFACE = 5,
  Y_DBUS_ERROR_INVALID_ARGS = 6,
  Y_DBUS_ERROR_ACCESS_DENIED = 7,
  Y_DBUS_ERROR_NAME_HAS_NO_OWNER = 8,
  Y_DBUS_ERROR_TIMEOUT = 9,
  Y_DBUS_ERROR_DISCONNECTED = 10,
  Y_DBUS_ERROR_REMOTE = 100 /* any other name */
} YDBusError;

/* The D-Bus error name carried by a remote error, or NULL. */
ychar* y_dbus_error_get_remote_error(const YError* error);

/* ---- name and path checks -------------------------------------------- */

yboolean y_dbus_is_name(const ychar* string);        /* well-known or unique bus name */
yboolean y_dbus_is_unique_name(const ychar* string); /* ":1.42" */
yboolean y_dbus_is_interface_name(const ychar* string);
yboolean y_dbus_is_member_name(const ychar* string);
yboolean y_dbus_is_error_name(const ychar* string);
yboolean y_dbus_is_object_path(const ychar* string); /* same as y_variant_is_object_path */
yboolean y_dbus_is_signature(
    const ychar* string); /* a D-Bus signature: no maybe, no indefinite types */

/* ---- connections ------------------------------------------------------ */

typedef struct _YDBusConnection YDBusConnection;

typedef enum {
  Y_BUS_TYPE_STARTER = -1,
  Y_BUS_TYPE_NONE = 0,
  Y_BUS_TYPE_SYSTEM = 1,
  Y_BUS_TYPE_SESSION = 2
} YBusType;

typedef enum {
  Y_DBUS_CONNECTION_FLAGS_NONE = 0,
  Y_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT = 1 << 0,
  Y_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION = 1 << 3
} YDBusConnectionFlags;

typedef enum {
  Y_DBUS_CALL_FLAGS_NONE = 0,
  Y_DBUS_CALL_FLAGS_NO_AUTO_START = 1 << 0
} YDBusCallFlags;

/* The process's one shared connection to a message bus: the session bus
 * at DBUS_SESSION_BUS_ADDRESS, the system bus at DBUS_SYSTEM_BUS_ADDRESS or
 * the default system socket. Returns a new reference. */
YDBusConnection* y_bus_get_sync(YBusType bus_type, ypointer cancellable, YError** error);

/* A new private connection to a D-Bus address. With
 * AUTHENTICATION_CLIENT it is a peer-to-peer connection (no Hello, no unique
 * name); with MESSAGE_BUS_CONNECTION it registers with the bus. */
YDBusConnection* y_dbus_connection_new_for_address_sync(const ychar* address,
                                                        YDBusConnectionFlags flags,
                                                        ypointer observer, ypointer cancellable,
                                                        YError** error);

YDBusConnection* y_dbus_connection_ref(YDBusConnection* connection);
void y_dbus_connection_unref(YDBusConnection* connection); /* accepts NULL */

/* NULL for a peer-to-peer connection. */
const ychar* y_dbus_connection_get_unique_name(YDBusConnection* connection);
yboolean y_dbus_connection_is_closed(YDBusConnection* connection);

/* Calls a method and waits for its reply. parameters is a tuple (or NULL
 * for no arguments; a floating value is consumed). reply_type, when given,
 * must match the reply's type or the call fails. timeout_msec -1 means the
 * default (25 s). The reply is a tuple of the out-arguments. */
YVariant* y_dbus_connection_call_sync(YDBusConnection* connection, const ychar* bus_name,
                                      const ychar* object_path, const ychar* interface_name,
                                      const ychar* method_name, YVariant* parameters,
                                      const YVariantType* reply_type, YDBusCallFlags flags,
                                      yint timeout_msec, ypointer cancellable, YError** error);

/* Sends a signal (parameters: a tuple or NULL). destination_bus_name may be
 * NULL for a broadcast. */
yboolean y_dbus_connection_emit_signal(YDBusConnection* connection,
                                       const ychar* destination_bus_name, const ychar* object_path,
                                       const ychar* interface_name, const ychar* signal_name,
                                       YVariant* parameters, YError** error);

/* Blocks until every queued outgoing message has been written. */
yboolean y_dbus_connection_flush_sync(YDBusConnection* connection, ypointer cancellable,
                                      YError** error);

typedef enum {
  Y_DBUS_SIGNAL_FLAGS_NONE = 0,
  Y_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE = 1 << 0
} YDBusSignalFlags;

typedef void (*YDBusSignalCallback)(YDBusConnection* connection, const ychar* sender_name,
                                    const ychar* object_path, const ychar* interface_name,
                                    const ychar* signal_name, YVariant* parameters,
                                    ypointer user_data);

/* Subscribes to signals matching every non-NULL field (arg0 matches the
 * first string argument). Signals are delivered from the default main
 * context. Returns a subscription id (> 0). */
yuint y_dbus_connection_signal_subscribe(YDBusConnection* connection, const ychar* sender,
                                         const ychar* interface_name, const ychar* member,
                                         const ychar* object_path, const ychar* arg0,
                                         YDBusSignalFlags flags, YDBusSignalCallback callback,
                                         ypointer user_data, YDestroyNotify user_data_free_func);
void y_dbus_connection_signal_unsubscribe(YDBusConnection* connection, yuint subscription_id);

/* Watches a bus name's owner. name_appeared gets the owner's unique name. */
typedef void (*YBusNameAppearedCallback)(YDBusConnection* connection, const ychar* name,
                                         const ychar* name_owner, ypointer user_data);
typedef void (*YBusNameVanishedCallback)(YDBusConnection* connection, const ychar* name,
                                         ypointer user_data);
typedef enum {
  Y_BUS_NAME_WATCHER_FLAGS_NONE = 0,
  Y_BUS_NAME_WATCHER_FLAGS_AUTO_START = 1 << 0
} YBusNameWatcherFlags;
yuint y_bus_watch_name_on_connection(YDBusConnection* connection, const ychar* name,
                                     YBusNameWatcherFlags flags,
                                     YBusNameAppearedCallback name_appeared_handler,
                                     YBusNameVanishedCallback name_vanished_handler,
                                     ypointer user_data, YDestroyNotify user_data_free_func);
void y_bus_unwatch_name(yuint watcher_id);

/* ---- introspection records -------------------------------------------- */

typedef struct _YDBusAnnotationInfo YDBusAnnotationInfo;
typedef struct _YDBusArgInfo YDBusArgInfo;
typedef struct _YDBusMethodInfo YDBusMethodInfo;
typedef struct _YDBusSignalInfo YDBusSignalInfo;
typedef struct _YDBusPropertyInfo YDBusPropertyInfo;
typedef struct _YDBusInterfaceInfo YDBusInterfaceInfo;
typedef struct _YDBusNodeInfo YDBusNodeInfo;

typedef enum {
  Y_DBUS_PROPERTY_INFO_FLAGS_NONE = 0,
  Y_DBUS_PROPERTY_INFO_FLAGS_READABLE = 1 << 0,
  Y_DBUS_PROPERTY_INFO_FLAGS_WRITABLE = 1 << 1
} YDBusPropertyInfoFlags;

/* Every list is NULL-terminated, in document order, or NULL when the XML
 * had no such element. */
struct _YDBusAnnotationInfo {
  yint ref_count;
  ychar* key;
  ychar* value;
  YDBusAnnotationInfo** annotations;
};

struct _YDBusArgInfo {
  yint ref_count;
  ychar* name;
  ychar* signature;
  YDBusAnnotationInfo** annotations;
};

struct _YDBusMethodInfo {
  yint ref_count;
  ychar* name;
  YDBusArgInfo** in_args;
  YDBusArgInfo** out_args;
  YDBusAnnotationInfo** annotations;
};

struct _YDBusSignalInfo {
  yint ref_count;
  ychar* name;
  YDBusArgInfo** args;
  YDBusAnnotationInfo** annotations;
};

struct _YDBusPropertyInfo {
  yint ref_count;
  ychar* name;
  ychar* signature;
  YDBusPropertyInfoFlags flags;
  YDBusAnnotationInfo** annotations;
};

struct _YDBusInterfaceInfo {
  yint ref_count;
  ychar* name;
  YDBusMethodInfo** methods;
  YDBusSignalInfo** signals;
  YDBusPropertyInfo** properties;
  YDBusAnnotationInfo** annotations;
};

struct _YDBusNodeInfo {
  yint ref_count;
  ychar* path;
  YDBusInterfaceInfo** interfaces;
  YDBusNodeInfo** nodes;
  YDBusAnnotationInfo** annotations;
};

/* Parses introspection XML. Errors are markup errors with the position. */
YDBusNodeInfo* y_dbus_node_info_new_for_xml(const ychar* xml_data, YError** error);
YDBusNodeInfo* y_dbus_node_info_ref(YDBusNodeInfo* info);
void y_dbus_node_info_unref(YDBusNodeInfo* info); /* accepts NULL */
YDBusInterfaceInfo* y_dbus_node_info_lookup_interface(YDBusNodeInfo* info, const ychar* name);
YDBusInterfaceInfo* y_dbus_interface_info_ref(YDBusInterfaceInfo* info);
void y_dbus_interface_info_unref(YDBusInterfaceInfo* info);
YDBusMethodInfo* y_dbus_interface_info_lookup_method(YDBusInterfaceInfo* info, const ychar* name);
YDBusSignalInfo* y_dbus_interface_info_lookup_signal(YDBusInterfaceInfo* info, const ychar* name);
YDBusPropertyInfo* y_dbus_interface_info_lookup_property(YDBusInterfaceInfo* info,
                                                         const ychar* name);
YDBusMethodInfo* y_dbus_method_info_ref(YDBusMethodInfo* info);
void y_dbus_method_info_unref(YDBusMethodInfo* info);
YDBusSignalInfo* y_dbus_signal_info_ref(YDBusSignalInfo* info);
void y_dbus_signal_info_unref(YDBusSignalInfo* info);

Y_END_DECLS

#endif
