/* A stand-in org.kde.StatusNotifierWatcher for tests: accepts tray items and
 * prints "ITEM <bus name> <object path>" for each, so a test can reach the
 * item's menu over D-Bus. Build: cc fake_sni_watcher.c $(pkg-config --cflags --libs gio-2.0) */
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

/* Takes the watcher's name on the session bus and answers enough of its interface for tray items
   to register. main asks for the name and runs the loop; on_bus exports the object, on_name prints
   READY, on_call records and prints items, and on_get reads them back from the same list. The
   callbacks run in that one loop, so the list needs no lock. */
static const char xml[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

static GPtrArray *items;

static void on_call(GDBusConnection *conn, const gchar *sender, const gchar *path, const gchar *iface,
                    const gchar *method, GVariant *params, GDBusMethodInvocation *inv, gpointer data) {
  (void)path; (void)iface; (void)data;
  if (strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const gchar *arg;
    /* The & borrows the string from params, so arg must not be freed. */
    g_variant_get(params, "(&s)", &arg);
    /* The argument may be a path or a bus name. A path is joined to the caller, as ":1.42 /Item";
       a name gets the default path. */
    gchar *entry = arg[0] == '/' ? g_strdup_printf("%s %s", sender, arg)
                                 : g_strdup_printf("%s /StatusNotifierItem", arg);
    /* The list owns entry from here on. */
    g_ptr_array_add(items, entry);
    printf("ITEM %s\n", entry);
    /* Output to a pipe is buffered, so a waiting test would not see the line without this. */
    fflush(stdout);
    g_dbus_connection_emit_signal(conn, NULL, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", entry), NULL);
  }
  /* Host registrations get this empty reply too. */
  g_dbus_method_invocation_return_value(inv, NULL);
}

static GVariant *on_get(GDBusConnection *c, const gchar *s, const gchar *p, const gchar *i, const gchar *prop,
                        GError **e, gpointer d) {
  (void)c; (void)s; (void)p; (void)i; (void)e; (void)d;
  if (strcmp(prop, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (strcmp(prop, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (guint k = 0; k < items->len; k++) g_variant_builder_add(&b, "s", g_ptr_array_index(items, k));
  return g_variant_builder_end(&b);
}

static const GDBusInterfaceVTable vtable = {on_call, on_get, NULL, {0}};

static void on_bus(GDBusConnection *conn, const gchar *name, gpointer data) {
  (void)name;
  GDBusNodeInfo *info = data;
  /* GIO calls on_bus before it requests the name, so whoever sees the name finds the object in
     place. */
  g_dbus_connection_register_object(conn, "/StatusNotifierWatcher", info->interfaces[0], &vtable, NULL, NULL, NULL);
}

static void on_name(GDBusConnection *c, const gchar *name, gpointer d) {
  (void)c; (void)d;
  printf("READY %s\n", name);
  fflush(stdout);
}

static void on_lost(GDBusConnection *c, const gchar *name, gpointer d) {
  (void)c; (void)d;
  fprintf(stderr, "lost %s\n", name);
  /* Also reached when the name cannot be had, for instance because another watcher holds it. */
  _exit(1);
}

int main(void) {
  items = g_ptr_array_new_with_free_func(g_free);
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(xml, NULL);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, info, NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
