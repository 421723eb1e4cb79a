/*
 * Plays the desktop panel's side of the tray protocol for GUI tests. The constructor starts a
 * thread whose main loop serves the watcher object, and a registration arriving there is stored in
 * `registration_`. The query methods run on the caller's thread: they copy that registration under
 * `mutex_`, then make blocking D-Bus calls to the item it names. `click` builds on `menu`, which
 * finds the menu's path through `item_property`.
 */
#include "status_notifier_host.hpp"

namespace corvane::shell::testing {
namespace {

constexpr const char* k_watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* k_watcher_path = "/StatusNotifierWatcher";
// GDBus checks incoming calls against this description, so the handlers see just the members
// declared here, with arguments of the declared types. A member added here also needs a branch in
// `on_method_call` or `on_get_property`.
constexpr const char* k_watcher_xml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Bounds each call, not each operation: `item_status` makes one call, but `click` makes four (two
// inside `menu`, then the path and the event), so it can block for about 20 seconds.
constexpr int k_call_timeout_ms = 5000;

}  // namespace

// Returns once the worker has tried to claim the name, whether or not that worked. When there is
// no bus, no thread starts and `ready_` stays false; the queries then find no registration and
// return before they touch the null `connection_`.
StatusNotifierHost::StatusNotifierHost() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) {
    g_clear_error(&error);
    return;
  }
  // A connection of its own rather than GLib's shared one, because the destructor closes it. The
  // message bus flag makes GDBus introduce itself to the bus, which is needed before names can be
  // requested.
  connection_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (connection_ == nullptr) {
    g_clear_error(&error);
    return;
  }
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  thread_ = std::thread([this] {
    // GDBus delivers an object's calls to the context that is the thread default at registration,
    // so this must come before the object is registered.
    g_main_context_push_thread_default(context_);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(k_watcher_xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        &StatusNotifierHost::on_method_call, &StatusNotifierHost::on_get_property, nullptr, {}};
    // The object is registered before the name is requested, so whoever sees the name appear
    // already finds an object behind it. Calls that arrive early wait in `context_` until the loop
    // runs. A result of 0 means failure.
    const guint object = g_dbus_connection_register_object(
        connection_, k_watcher_path, node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", k_watcher_name, 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, k_call_timeout_ms, nullptr, nullptr);
    guint32 reply = 0;
    if (owned != nullptr) {
      g_variant_get(owned, "(u)", &reply);
      g_variant_unref(owned);
    }
    {
      std::lock_guard lock(mutex_);
      // Any other reply, such as 3 when another connection already owns the name, leaves the host
      // not ready. The loop still runs then, so shutdown takes the same path.
      ready_ = object != 0 && reply == 1;  // primary owner
      started_ = true;
    }
    changed_.notify_all();
    g_main_loop_run(loop_);
    if (object != 0) g_dbus_connection_unregister_object(connection_, object);
    g_main_context_pop_thread_default(context_);
  });
  std::unique_lock lock(mutex_);
  // `ready_` is written before `started_` is seen here and not changed afterwards, which lets
  // `ready()` read it without the lock.
  changed_.wait(lock, [this] { return started_; });
}

StatusNotifierHost::~StatusNotifierHost() {
  if (loop_ != nullptr) {
    // The quit is queued on the loop's own context instead of being called from here. A direct
    // quit that came before `g_main_loop_run` would be lost, and the join below would hang.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
  }
  // The worker still uses the connection, loop and context while it winds down, so they are
  // released after the join.
  if (thread_.joinable()) thread_.join();
  if (connection_ != nullptr) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  if (context_ != nullptr) g_main_context_unref(context_);
}

// Runs on the loop thread. A later registration replaces the earlier one, so the host tracks a
// single item. A host registration changes nothing and just gets the empty reply.
void StatusNotifierHost::on_method_call(GDBusConnection* connection, const gchar* sender,
                                        const gchar*, const gchar*, const gchar* method,
                                        GVariant* parameters, GDBusMethodInvocation* invocation,
                                        gpointer self) {
  auto* host = static_cast<StatusNotifierHost*>(self);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // An item names either its object path (on the caller's connection) or its bus name.
    Registration item = service[0] == '/' ? Registration{sender, service}
                                          : Registration{service, "/StatusNotifierItem"};
    {
      std::lock_guard lock(host->mutex_);
      host->registration_ = item;
    }
    const std::string registered = item.bus_name + item.object_path;
    g_dbus_connection_emit_signal(connection, nullptr, k_watcher_path,
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", registered.c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* StatusNotifierHost::on_get_property(GDBusConnection*, const gchar*, const gchar*,
                                              const gchar*, const gchar* property, GError**,
                                              gpointer self) {
  auto* host = static_cast<StatusNotifierHost*>(self);
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
    return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // The remaining declared property is the item list, which holds one string or none.
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  std::lock_guard lock(host->mutex_);
  if (host->registration_) {
    const std::string registered = host->registration_->bus_name + host->registration_->object_path;
    g_variant_builder_add(&items, "s", registered.c_str());
  }
  return g_variant_builder_end(&items);
}

std::optional<StatusNotifierHost::Registration> StatusNotifierHost::registration() {
  std::lock_guard lock(mutex_);
  return registration_;
}

// On success the caller owns the returned value and must unref it. An error reply and a timeout
// both give none.
std::optional<GVariant*> StatusNotifierHost::item_property(const Registration& item,
                                                           const char* name) {
  GVariant* answer = g_dbus_connection_call_sync(
      connection_, item.bus_name.c_str(), item.object_path.c_str(),
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, k_call_timeout_ms, nullptr, nullptr);
  if (answer == nullptr) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(answer, "(v)", &value);
  g_variant_unref(answer);
  return value;
}

std::optional<std::string> StatusNotifierHost::item_status() {
  auto item = registration();
  if (!item) return std::nullopt;
  auto status = item_property(*item, "Status");
  if (!status) return std::nullopt;
  std::string text = g_variant_get_string(*status, nullptr);
  g_variant_unref(*status);
  return text;
}

std::optional<std::vector<TrayEntry>> StatusNotifierHost::menu() {
  auto item = registration();
  if (!item) return std::nullopt;
  auto path = item_property(*item, "Menu");
  if (!path) return std::nullopt;
  std::string menu_path = g_variant_get_string(*path, nullptr);
  g_variant_unref(*path);
  // Asks for the layout from the root (id 0), at full depth (-1), with an empty name list meaning
  // all properties.
  GVariant* answer = g_dbus_connection_call_sync(
      connection_, item->bus_name.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
      G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, k_call_timeout_ms, nullptr, nullptr);
  if (answer == nullptr) return std::nullopt;
  std::vector<TrayEntry> entries;
  // The answer is a revision followed by the root node, and a node is its id, properties and
  // children. Only the root's direct children are read, so submenu entries do not appear.
  GVariant* layout = g_variant_get_child_value(answer, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    TrayEntry entry;
    GVariant* properties = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &entry.id, &properties, nullptr);
    const gchar* label = nullptr;
    // The label points into `properties`, so it is copied before that is released. An entry
    // without one keeps an empty label.
    if (g_variant_lookup(properties, "label", "&s", &label)) entry.label = label;
    const gchar* type = nullptr;
    const bool separator =
        g_variant_lookup(properties, "type", "&s", &type) && g_strcmp0(type, "separator") == 0;
    // Menus may leave out properties that have their default value, so a missing "visible" counts
    // as shown.
    gboolean visible = TRUE;
    g_variant_lookup(properties, "visible", "b", &visible);
    if (!separator && visible) entries.push_back(std::move(entry));
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(answer);
  return entries;
}

// Reads the menu afresh to get current ids. Hidden entries cannot be clicked, since `menu` drops
// them, and the first of several equal labels wins. Labels are compared exactly as sent: "Quit"
// does not match "_Quit".
bool StatusNotifierHost::click(const std::string& label) {
  auto item = registration();
  auto entries = menu();
  if (!item || !entries) return false;
  auto path = item_property(*item, "Menu");
  if (!path) return false;
  std::string menu_path = g_variant_get_string(*path, nullptr);
  g_variant_unref(*path);
  for (const TrayEntry& entry : *entries) {
    if (entry.label != label) continue;
    GVariant* answer = g_dbus_connection_call_sync(
        connection_, item->bus_name.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_string(""), 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, k_call_timeout_ms, nullptr, nullptr);
    if (answer == nullptr) return false;
    g_variant_unref(answer);
    // True means the item answered the event, not that the action behind it has finished; a test
    // should wait for the effect.
    return true;
  }
  return false;
}

}  // namespace corvane::shell::testing
