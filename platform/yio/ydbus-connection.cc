// Connections: shared bus connections, peer connections, synchronous calls,
// signal emission and subscription, driven by the default main context.
#define Y_LOG_DOMAIN "Yexa-YIO"
#include "ydbus-private.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kDefaultTimeoutMs = 25000;
constexpr const char* kDefaultSystemBus = "unix:path=/var/run/dbus/system_bus_socket";

struct Subscription {
  std::string sender, interface_name, member, path, arg0;
  std::string match_rule;  // empty when no rule was added
  YDBusSignalCallback callback;
  void* user_data;
  YDestroyNotify free_func;
};

}  // namespace

struct _YDBusConnection {
  std::atomic<int> ref_count{1};
  DBusConnection* conn = nullptr;
  std::string unique_name;           // empty for a peer connection
  bool is_bus = false;
  unsigned fd_source = 0;            // main-loop watch, once signals are wanted
  std::map<unsigned, Subscription> subscriptions;
  unsigned next_subscription = 1;
};

namespace {

using y::VariantPtr;
struct MessageRelease {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<DBusMessage, MessageRelease>;

struct ScopedDBusError {
  DBusError e;
  ScopedDBusError() { dbus_error_init(&e); }
  ~ScopedDBusError() { dbus_error_free(&e); }
};

void connection_free(YDBusConnection* c) {
  if (c->fd_source) y_source_remove(c->fd_source);
  for (auto& [id, s] : c->subscriptions)
    if (s.free_func) s.free_func(s.user_data);
  if (c->conn) {
    dbus_connection_close(c->conn);
    dbus_connection_unref(c->conn);
  }
  delete c;
}

bool check_address(const char* address, YError** error) {
  ScopedDBusError err;
  DBusAddressEntry** entries = nullptr;
  int n = 0;
  if (!dbus_parse_address(address, &entries, &n, &err.e)) {
    y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_INVALID_ARGUMENT, "Error in address “%s”: %s", address,
                err.e.message ? err.e.message : "malformed address");
    return false;
  }
  dbus_address_entries_free(entries);
  if (n == 0) {
    y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_INVALID_ARGUMENT, "Error in address “%s”: no transport given", address);
    return false;
  }
  return true;
}

YDBusConnection* open_connection(const char* address, bool register_on_bus, YError** error) {
  if (!ydbus::dbus_api_load(error) || !check_address(address, error)) return nullptr;
  ScopedDBusError err;
  DBusConnection* conn = dbus_connection_open_private(address, &err.e);
  if (!conn) {
    y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_FAILED, "Could not connect: %s",
                err.e.message ? err.e.message : "unknown error");
    return nullptr;
  }
  dbus_connection_set_exit_on_disconnect(conn, FALSE);
  auto* c = new _YDBusConnection;
  c->conn = conn;
  if (register_on_bus) {
    if (!dbus_bus_register(conn, &err.e)) {
      ydbus::set_error_from_dbus(error, &err.e, true);
      connection_free(c);
      return nullptr;
    }
    c->is_bus = true;
    const char* name = dbus_bus_get_unique_name(conn);
    c->unique_name = name ? name : "";
  } else {
    // A peer connection authenticates on first use; do it now so that a
    // bad address or a refused peer fails here, not in the first call.
    // A peer that never finishes the handshake must not hang us.
    for (int waited_ms = 0; !dbus_connection_get_is_authenticated(conn) && dbus_connection_get_is_connected(conn) &&
                            waited_ms < kDefaultTimeoutMs;
         waited_ms += 100)
      dbus_connection_read_write(conn, 100);
    if (!dbus_connection_get_is_connected(conn) || !dbus_connection_get_is_authenticated(conn)) {
      y_set_error_literal(error, Y_IO_ERROR, Y_IO_ERROR_FAILED, "Could not connect: authentication failed");
      connection_free(c);
      return nullptr;
    }
  }
  return c;
}

std::string bus_address(YBusType type, YError** error) {
  const char* env = nullptr;
  if (type == Y_BUS_TYPE_SESSION || type == Y_BUS_TYPE_STARTER) {
    env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (type == Y_BUS_TYPE_STARTER && std::getenv("DBUS_STARTER_ADDRESS")) env = std::getenv("DBUS_STARTER_ADDRESS");
    if (!env || !*env) {
      y_set_error_literal(error, Y_IO_ERROR, Y_IO_ERROR_FAILED,
                          "Cannot determine session bus address (DBUS_SESSION_BUS_ADDRESS is not set)");
      return "";
    }
    return env;
  }
  env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return env && *env ? env : kDefaultSystemBus;
}

std::mutex bus_lock;
YDBusConnection* shared_buses[3];  // indexed by YBusType (system 1, session 2)

DBusHandlerResult filter_signals(DBusConnection*, DBusMessage* msg, void* data);

yboolean dispatch_incoming(yint, YIOCondition condition, ypointer data) {
  auto* c = static_cast<YDBusConnection*>(data);
  if (condition & (Y_IO_HUP | Y_IO_ERR | Y_IO_NVAL)) {
    c->fd_source = 0;
    return Y_SOURCE_REMOVE;
  }
  y_dbus_connection_ref(c);
  dbus_connection_read_write(c->conn, 0);
  while (dbus_connection_dispatch(c->conn) == DBUS_DISPATCH_DATA_REMAINS) {}
  y_dbus_connection_unref(c);
  return Y_SOURCE_CONTINUE;
}

// Incoming messages are read only while someone listens for signals.
void ensure_dispatching(YDBusConnection* c) {
  if (c->fd_source) return;
  int fd = -1;
  if (!dbus_connection_get_unix_fd(c->conn, &fd)) return;
  dbus_connection_add_filter(c->conn, filter_signals, c, nullptr);
  c->fd_source = y_unix_fd_add_full(Y_PRIORITY_DEFAULT, fd,
                                    static_cast<YIOCondition>(Y_IO_IN | Y_IO_HUP | Y_IO_ERR),
                                    dispatch_incoming, c, nullptr);
  // Messages may already be queued from earlier blocking calls.
  y_idle_add([](ypointer d) -> yboolean {
    auto* conn = static_cast<YDBusConnection*>(d);
    while (dbus_connection_dispatch(conn->conn) == DBUS_DISPATCH_DATA_REMAINS) {}
    y_dbus_connection_unref(conn);
    return Y_SOURCE_REMOVE;
  }, y_dbus_connection_ref(c));
}

bool field_matches(const std::string& want, const char* got) {
  return want.empty() || (got && want == got);
}

DBusHandlerResult filter_signals(DBusConnection*, DBusMessage* msg, void* data) {
  auto* c = static_cast<YDBusConnection*>(data);
  if (dbus_message_get_type(msg) != DBUS_MESSAGE_TYPE_SIGNAL) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  const char* sender = dbus_message_get_sender(msg);
  const char* iface = dbus_message_get_interface(msg);
  const char* member = dbus_message_get_member(msg);
  const char* path = dbus_message_get_path(msg);
  const char* arg0 = nullptr;
  DBusMessageIter it;
  if (dbus_message_iter_init(msg, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING)
    dbus_message_iter_get_basic(&it, &arg0);
  // Copy the matching callbacks first: a callback may unsubscribe.
  std::vector<Subscription> hits;
  for (auto& [id, s] : c->subscriptions) {
    if (field_matches(s.interface_name, iface) && field_matches(s.member, member) &&
        field_matches(s.path, path) && field_matches(s.arg0, arg0) &&
        (s.sender.empty() || s.sender[0] != ':' || field_matches(s.sender, sender)))
      hits.push_back(s);
  }
  if (hits.empty()) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  VariantPtr params(ydbus::read_tuple(msg, nullptr));
  for (auto& s : hits)
    s.callback(c, sender, path, iface, member, params.get(), s.user_data);
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

std::string match_rule_for(const Subscription& s) {
  std::string rule = "type='signal'";
  auto add = [&](const char* key, const std::string& v) {
    if (!v.empty()) rule += std::string(",") + key + "='" + v + "'";
  };
  add("sender", s.sender);
  add("interface", s.interface_name);
  add("member", s.member);
  add("path", s.path);
  add("arg0", s.arg0);
  return rule;
}

}  // namespace

extern "C" {

YQuark y_dbus_error_quark(void) { return y_quark_from_static_string("y-dbus-error-quark"); }

ychar* y_dbus_error_get_remote_error(const YError* error) {
  y_return_val_if_fail(error != nullptr, nullptr);
  if (error->domain != Y_DBUS_ERROR) return nullptr;
  const char* prefix = "YDBus.Error:";
  if (std::strncmp(error->message, prefix, std::strlen(prefix)) != 0) return nullptr;
  const char* start = error->message + std::strlen(prefix);
  const char* end = std::strstr(start, ": ");
  return end ? y_strndup(start, static_cast<size_t>(end - start)) : y_strdup(start);
}

YDBusConnection* y_bus_get_sync(YBusType bus_type, ypointer, YError** error) {
  y_return_val_if_fail(bus_type == Y_BUS_TYPE_SYSTEM || bus_type == Y_BUS_TYPE_SESSION ||
                           bus_type == Y_BUS_TYPE_STARTER, nullptr);
  int slot = bus_type == Y_BUS_TYPE_SYSTEM ? 1 : 2;
  std::lock_guard<std::mutex> g(bus_lock);
  YDBusConnection*& shared = shared_buses[slot];
  if (shared && !dbus_connection_get_is_connected(shared->conn)) {
    y_dbus_connection_unref(shared);
    shared = nullptr;
  }
  if (!shared) {
    std::string address = bus_address(bus_type, error);
    if (address.empty()) return nullptr;
    shared = open_connection(address.c_str(), true, error);
    if (!shared) return nullptr;
  }
  return y_dbus_connection_ref(shared);
}

YDBusConnection* y_dbus_connection_new_for_address_sync(const ychar* address, YDBusConnectionFlags flags, ypointer,
                                                        ypointer, YError** error) {
  y_return_val_if_fail(address != nullptr, nullptr);
  return open_connection(address, (flags & Y_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION) != 0, error);
}

YDBusConnection* y_dbus_connection_ref(YDBusConnection* connection) {
  y_return_val_if_fail(connection != nullptr, nullptr);
  connection->ref_count.fetch_add(1, std::memory_order_relaxed);
  return connection;
}

void y_dbus_connection_unref(YDBusConnection* connection) {
  if (!connection) return;
  if (connection->ref_count.fetch_sub(1, std::memory_order_acq_rel) == 1) connection_free(connection);
}

const ychar* y_dbus_connection_get_unique_name(YDBusConnection* connection) {
  y_return_val_if_fail(connection != nullptr, nullptr);
  return connection->is_bus ? connection->unique_name.c_str() : nullptr;
}

yboolean y_dbus_connection_is_closed(YDBusConnection* connection) {
  y_return_val_if_fail(connection != nullptr, TRUE);
  return !dbus_connection_get_is_connected(connection->conn);
}

YVariant* y_dbus_connection_call_sync(YDBusConnection* connection, const ychar* bus_name, const ychar* object_path,
                                      const ychar* interface_name, const ychar* method_name, YVariant* parameters,
                                      const YVariantType* reply_type, YDBusCallFlags flags, yint timeout_msec,
                                      ypointer, YError** error) {
  VariantPtr params(parameters ? y_variant_ref_sink(parameters) : nullptr);
  y_return_val_if_fail(connection != nullptr, nullptr);
  y_return_val_if_fail(bus_name == nullptr || y_dbus_is_name(bus_name), nullptr);
  y_return_val_if_fail(object_path != nullptr && y_dbus_is_object_path(object_path), nullptr);
  y_return_val_if_fail(interface_name == nullptr || y_dbus_is_interface_name(interface_name), nullptr);
  y_return_val_if_fail(method_name != nullptr && y_dbus_is_member_name(method_name), nullptr);
  if (!dbus_connection_get_is_connected(connection->conn)) {
    y_set_error_literal(error, Y_IO_ERROR, Y_IO_ERROR_CLOSED, "The connection is closed");
    return nullptr;
  }
  MessagePtr msg(dbus_message_new_method_call(bus_name, object_path, interface_name, method_name));
  if (!msg) {
    y_set_error_literal(error, Y_IO_ERROR, Y_IO_ERROR_FAILED, "Out of memory");
    return nullptr;
  }
  if (flags & Y_DBUS_CALL_FLAGS_NO_AUTO_START) dbus_message_set_auto_start(msg.get(), FALSE);
  if (!ydbus::append_tuple(msg.get(), params.get(), error)) return nullptr;
  ScopedDBusError err;
  int timeout = timeout_msec < 0 ? kDefaultTimeoutMs : timeout_msec;
  const yint64 started = y_get_monotonic_time();
  MessagePtr reply(dbus_connection_send_with_reply_and_block(connection->conn, msg.get(), timeout, &err.e));
  if (!reply) {
    // libdbus makes up Disconnected and, when the time is up, NoReply
    // itself; anything else came from the peer or the bus. The bus too
    // answers NoReply, at once, when the callee leaves without replying:
    // only the one that took the whole timeout is ours.
    bool timed_out = err.e.name && std::strcmp(err.e.name, DBUS_ERROR_NO_REPLY) == 0 &&
                     y_get_monotonic_time() - started >= (static_cast<yint64>(timeout) - 10) * 1000;
    bool local = !dbus_connection_get_is_connected(connection->conn) || timed_out;
    ydbus::set_error_from_dbus(error, &err.e, local);
    return nullptr;
  }
  YVariant* result = ydbus::read_tuple(reply.get(), error);
  if (result && reply_type && !y_variant_is_of_type(result, reply_type)) {
    y::CharPtr want(y_variant_type_dup_string(reply_type));
    y_set_error(error, Y_IO_ERROR, Y_IO_ERROR_INVALID_ARGUMENT,
                "Method '%s' returned type '%s', but expected '%s'", method_name,
                y_variant_get_type_string(result), want.get());
    y_variant_unref(result);
    return nullptr;
  }
  return result;
}

yboolean y_dbus_connection_emit_signal(YDBusConnection* connection, const ychar* destination_bus_name,
                                       const ychar* object_path, const ychar* interface_name,
                                       const ychar* signal_name, YVariant* parameters, YError** error) {
  VariantPtr params(parameters ? y_variant_ref_sink(parameters) : nullptr);
  y_return_val_if_fail(connection != nullptr, FALSE);
  y_return_val_if_fail(destination_bus_name == nullptr || y_dbus_is_name(destination_bus_name), FALSE);
  y_return_val_if_fail(object_path != nullptr && y_dbus_is_object_path(object_path), FALSE);
  y_return_val_if_fail(interface_name != nullptr && y_dbus_is_interface_name(interface_name), FALSE);
  y_return_val_if_fail(signal_name != nullptr && y_dbus_is_member_name(signal_name), FALSE);
  MessagePtr msg(dbus_message_new_signal(object_path, interface_name, signal_name));
  if (destination_bus_name) dbus_message_set_destination(msg.get(), destination_bus_name);
  if (!ydbus::append_tuple(msg.get(), params.get(), error)) return FALSE;
  if (!dbus_connection_send(connection->conn, msg.get(), nullptr)) {
    y_set_error_literal(error, Y_IO_ERROR, Y_IO_ERROR_CLOSED, "The connection is closed");
    return FALSE;
  }
  return TRUE;
}

yboolean y_dbus_connection_flush_sync(YDBusConnection* connection, ypointer, YError** error) {
  y_return_val_if_fail(connection != nullptr, FALSE);
  dbus_connection_flush(connection->conn);
  if (!dbus_connection_get_is_connected(connection->conn)) {
    y_set_error_literal(error, Y_IO_ERROR, Y_IO_ERROR_CLOSED, "The connection is closed");
    return FALSE;
  }
  return TRUE;
}

yuint y_dbus_connection_signal_subscribe(YDBusConnection* connection, const ychar* sender,
                                         const ychar* interface_name, const ychar* member,
                                         const ychar* object_path, const ychar* arg0, YDBusSignalFlags flags,
                                         YDBusSignalCallback callback, ypointer user_data,
                                         YDestroyNotify user_data_free_func) {
  y_return_val_if_fail(connection != nullptr && callback != nullptr, 0);
  y_return_val_if_fail(sender == nullptr || y_dbus_is_name(sender), 0);
  y_return_val_if_fail(interface_name == nullptr || y_dbus_is_interface_name(interface_name), 0);
  y_return_val_if_fail(member == nullptr || y_dbus_is_member_name(member), 0);
  y_return_val_if_fail(object_path == nullptr || y_dbus_is_object_path(object_path), 0);
  Subscription s{sender ? sender : "", interface_name ? interface_name : "", member ? member : "",
                 object_path ? object_path : "", arg0 ? arg0 : "", "", callback, user_data,
                 user_data_free_func};
  if (connection->is_bus && !(flags & Y_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE)) {
    s.match_rule = match_rule_for(s);
    dbus_bus_add_match(connection->conn, s.match_rule.c_str(), nullptr);
  }
  unsigned id = connection->next_subscription++;
  connection->subscriptions.emplace(id, std::move(s));
  ensure_dispatching(connection);
  return id;
}

void y_dbus_connection_signal_unsubscribe(YDBusConnection* connection, yuint subscription_id) {
  y_return_if_fail(connection != nullptr);
  auto it = connection->subscriptions.find(subscription_id);
  y_return_if_fail(it != connection->subscriptions.end());
  Subscription s = std::move(it->second);
  connection->subscriptions.erase(it);
  if (!s.match_rule.empty()) dbus_bus_remove_match(connection->conn, s.match_rule.c_str(), nullptr);
  if (s.free_func) s.free_func(s.user_data);
}

}  // extern "C"

/* ---- name watching ---------------------------------------------------- */

namespace {

struct NameWatcher {
  YDBusConnection* connection;
  std::string name;
  std::string owner;  // empty: vanished
  bool reported = false;
  YBusNameAppearedCallback appeared;
  YBusNameVanishedCallback vanished;
  void* user_data;
  YDestroyNotify free_func;
  unsigned subscription = 0;
};

std::map<unsigned, NameWatcher*>& watchers() {
  static auto* m = new std::map<unsigned, NameWatcher*>;
  return *m;
}
unsigned next_watcher = 1;

void report_owner(NameWatcher* w, const std::string& owner) {
  if (w->reported && owner == w->owner) return;
  bool was_there = w->reported && !w->owner.empty();
  w->reported = true;
  w->owner = owner;
  if (!owner.empty()) {
    if (was_there && w->vanished) w->vanished(w->connection, w->name.c_str(), w->user_data);
    if (w->appeared) w->appeared(w->connection, w->name.c_str(), owner.c_str(), w->user_data);
  } else if (w->vanished) {
    w->vanished(w->connection, w->name.c_str(), w->user_data);
  }
}

void on_name_owner_changed(YDBusConnection*, const ychar*, const ychar*, const ychar*, const ychar*,
                           YVariant* params, ypointer data) {
  auto* w = static_cast<NameWatcher*>(data);
  if (!y_variant_is_of_type(params, Y_VARIANT_TYPE("(sss)"))) return;
  VariantPtr name(y_variant_get_child_value(params, 0));
  VariantPtr owner(y_variant_get_child_value(params, 2));
  if (w->name != y_variant_get_string(name.get(), nullptr)) return;
  report_owner(w, y_variant_get_string(owner.get(), nullptr));
}

}  // namespace

extern "C" {

yuint y_bus_watch_name_on_connection(YDBusConnection* connection, const ychar* name, YBusNameWatcherFlags flags,
                                     YBusNameAppearedCallback name_appeared_handler,
                                     YBusNameVanishedCallback name_vanished_handler, ypointer user_data,
                                     YDestroyNotify user_data_free_func) {
  y_return_val_if_fail(connection != nullptr && name != nullptr && y_dbus_is_name(name), 0);
  auto* w = new NameWatcher{y_dbus_connection_ref(connection), name, "", false, name_appeared_handler,
                            name_vanished_handler, user_data, user_data_free_func, 0};
  w->subscription = y_dbus_connection_signal_subscribe(
      connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
      name, Y_DBUS_SIGNAL_FLAGS_NONE, on_name_owner_changed, w, nullptr);
  if (flags & Y_BUS_NAME_WATCHER_FLAGS_AUTO_START) {
    VariantPtr r(y_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "StartServiceByName",
                                             y_variant_new("(su)", name, 0u), nullptr, Y_DBUS_CALL_FLAGS_NONE,
                                             -1, nullptr, nullptr));
  }
  unsigned id = next_watcher++;
  watchers()[id] = w;
  // The first answer comes from the current owner, reported from the loop
  // like every later change.
  y_idle_add([](ypointer d) -> yboolean {
    unsigned wid = static_cast<unsigned>(reinterpret_cast<uintptr_t>(d));
    auto it = watchers().find(wid);
    if (it == watchers().end()) return Y_SOURCE_REMOVE;
    NameWatcher* nw = it->second;
    VariantPtr r(y_dbus_connection_call_sync(nw->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "GetNameOwner",
                                             y_variant_new("(s)", nw->name.c_str()), Y_VARIANT_TYPE("(s)"),
                                             Y_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    std::string owner;
    if (r) {
      VariantPtr o(y_variant_get_child_value(r.get(), 0));
      owner = y_variant_get_string(o.get(), nullptr);
    }
    if (!nw->reported) report_owner(nw, owner);
    return Y_SOURCE_REMOVE;
  }, reinterpret_cast<ypointer>(static_cast<uintptr_t>(id)));
  return id;
}

void y_bus_unwatch_name(yuint watcher_id) {
  auto it = watchers().find(watcher_id);
  y_return_if_fail(it != watchers().end());
  NameWatcher* w = it->second;
  watchers().erase(it);
  y_dbus_connection_signal_unsubscribe(w->connection, w->subscription);
  if (w->free_func) w->free_func(w->user_data);
  y_dbus_connection_unref(w->connection);
  delete w;
}

}  // extern "C"
