/* An application on the Yexa platform: prints a text compiled into it as a
 * resource, reads and changes its settings (kept in memory, so that running
 * it leaves nothing behind), and asks the session bus who owns the bus's
 * own name. Exits with status 1 when any step fails. */
#include <yexa.h>
#include <yexa-object.h>
#include <yio/yio.h>

/* Each step returns 1 on success, or prints what went wrong and returns 0, releasing what it
   acquired either way. The steps share no state: main joins them with &&, so the first failure
   keeps the later ones from running and becomes exit status 1. */
static int print_resource(const char* path) {
  YError* error = NULL;
  YBytes* bytes = y_resources_lookup_data(path, Y_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  if (!bytes) {
    y_printerr("resource %s: %s\n", path, error->message);
    y_error_free(error);
    return 0;
  }
  ysize size;
  const char* data = y_bytes_get_data(bytes, &size);
  /* The data is counted, not zero-terminated, so the precision bounds the read; a zero byte inside
     the text would still end the output early. */
  y_print("%.*s", (int)size, data);
  y_bytes_unref(bytes);
  return 1;
}

static int use_settings(const char* schema_dir) {
  YError* error = NULL;
  YSettingsSchemaSource* source =
      y_settings_schema_source_new_from_directory(schema_dir, NULL, TRUE, &error);
  if (!source) {
    y_printerr("schemas: %s\n", error->message);
    y_error_free(error);
    return 0;
  }
  YSettingsSchema* schema = y_settings_schema_source_lookup(source, "org.example.app", FALSE);
  /* Released before the check so that both paths below are covered; from here on only the schema
     is needed. A failed lookup gives no error to free. */
  y_settings_schema_source_unref(source);
  if (!schema) {
    y_printerr("no schema org.example.app\n");
    return 0;
  }
  YSettingsBackend* backend = y_memory_settings_backend_new();
  YSettings* settings = y_settings_new_full(schema, backend, NULL);
  YVariant* title = y_settings_get_value(settings, "title");
  YVariant* before = y_settings_get_value(settings, "launches");
  /* The new value comes from the earlier read, and the setting is then read again, so the line
     printed shows what the settings hold: a stored 4 gives 4 -> 5. The result is kept in ok so
     that everything is released before returning. */
  int ok = y_settings_set_value(settings, "launches",
                                y_variant_new_int32(y_variant_get_int32(before) + 1));
  YVariant* after = y_settings_get_value(settings, "launches");
  y_print("title %s, launches %d -> %d\n", y_variant_get_string(title, NULL),
          y_variant_get_int32(before), y_variant_get_int32(after));
  y_variant_unref(title);
  y_variant_unref(before);
  y_variant_unref(after);
  y_object_unref(settings);
  y_settings_backend_unref(backend);
  y_settings_schema_unref(schema);
  return ok;
}

static int ask_bus(void) {
  YError* error = NULL;
  YDBusConnection* bus = y_bus_get_sync(Y_BUS_TYPE_SESSION, NULL, &error);
  if (!bus) {
    y_printerr("session bus: %s\n", error->message);
    y_error_free(error);
    return 0;
  }
  YVariant* reply = y_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      y_variant_new("(s)", "org.freedesktop.DBus"), Y_VARIANT_TYPE("(s)"), Y_DBUS_CALL_FLAGS_NONE,
      -1, NULL, &error);
  y_dbus_connection_unref(bus);
  if (!reply) {
    y_printerr("GetNameOwner: %s\n", error->message);
    y_error_free(error);
    return 0;
  }
  /* The reply is a tuple of type (s), so the name is its child 0. The string is borrowed from
     owner, which must outlive the print. */
  YVariant* owner = y_variant_get_child_value(reply, 0);
  y_print("the bus is owned by %s\n", y_variant_get_string(owner, NULL));
  y_variant_unref(owner);
  y_variant_unref(reply);
  return 1;
}

int main(int argc, char** argv) {
  const char* schema_dir = argc > 1 ? argv[1] : APP_SCHEMA_DIR;
  int ok = print_resource("/org/example/app/greeting.txt") &&
           print_resource("/org/example/app/about.txt") && use_settings(schema_dir) && ask_bus();
  return ok ? 0 : 1;
}
