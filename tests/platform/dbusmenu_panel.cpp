/*
 * Plays a desktop panel over D-Bus so that a test can see and drive a program's tray item. Watcher
 * runs a GLib loop on its own thread, answers registration calls there, and hands the first item
 * to the test thread through a mutex and condition variable. The test then passes that item's bus
 * name and object path to the free functions, which make blocking calls on a separate connection.
 * Menu replies are copied into a Node tree, whose ids are what click sends back.
 */
#include "dbusmenu_panel.h"

#include <fmt/format.h>

#include <future>

namespace brindor::testing {

namespace {

// GDBus checks incoming calls against this description, so on_call and on_get see only the methods
// and properties declared here.
constexpr std::string_view kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

// Consumes the error: the message is copied out before the free, and callers must not touch the
// pointer again.
std::unexpected<std::string> failed(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return std::unexpected(text);
}

// Expects a variant of type (ia{sv}av) and only borrows it. Properties absent from the dictionary
// leave Node's defaults standing, so a missing toggle-state stays -1 and a missing enabled stays
// true.
Node read_node(GVariant* layout) {
  Node node;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &node.id, &props, &children);
  // The lookups with &s lend a pointer into props, so the text must be copied before props is
  // released.
  const gchar* text = nullptr;
  if (g_variant_lookup(props, "label", "&s", &text)) node.label = text;
  if (g_variant_lookup(props, "type", "&s", &text)) node.type = text;
  // gboolean is an int, so the lookup needs a variable of that type and cannot write straight into
  // the bool field.
  gboolean enabled = TRUE;
  if (g_variant_lookup(props, "enabled", "b", &enabled)) node.enabled = enabled;
  (void)g_variant_lookup(props, "toggle-state", "i", &node.toggle_state);
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  while (GVariant* child = g_variant_iter_next_value(&iter)) {
    // Each child arrives boxed in a variant; unboxing yields the same (ia{sv}av) shape, which lets
    // the function recurse.
    GVariant* inner = g_variant_get_variant(child);
    node.children.push_back(read_node(inner));
    g_variant_unref(inner);
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return node;
}

}  // namespace

Watcher::~Watcher() {
  // The flag is set before the wakeup, so the loop sees it when its blocking iteration returns. If
  // serving failed, the thread skips the loop and releases the context itself, hence the serving_
  // check.
  stop_.store(true);
  if (serving_) g_main_context_wakeup(context_);
  if (thread_.joinable()) thread_.join();
}

// Blocks until serve has succeeded or failed on the new thread. Call it at most once per Watcher,
// since assigning over a joinable thread terminates the program.
std::expected<void, std::string> Watcher::start(const std::string& address) {
  std::promise<std::expected<void, std::string>> started;
  auto answer = started.get_future();
  thread_ = std::thread([this, address, &started] {
    context_ = g_main_context_new();
    // GDBus delivers an object's calls to the context that was the thread default at registration,
    // so this must come before serve.
    g_main_context_push_thread_default(context_);
    auto served = serve(address);
    serving_ = served.has_value();
    started.set_value(std::move(served));
    while (serving_ && !stop_.load()) g_main_context_iteration(context_, TRUE);
    // Cleanup also runs after a failed serve, which may have stopped with no connection or no
    // object.
    if (object_ != 0) g_dbus_connection_unregister_object(connection_, object_);
    if (connection_) g_object_unref(connection_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  });
  return answer.get();
}

std::expected<void, std::string> Watcher::serve(const std::string& address) {
  GError* error = nullptr;
  connection_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection_) return failed(error);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml.data(), &error);
  if (!info) return failed(error);
  static const GDBusInterfaceVTable vtable{&Watcher::on_call, &Watcher::on_get, nullptr, {}};
  // Passes this as the user data that on_call casts back to Watcher.
  object_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                              this, nullptr, &error);
  // The registration holds its own reference to the interface description, so ours is dropped
  // whether or not it succeeded.
  g_dbus_node_info_unref(info);
  if (object_ == 0) return failed(error);
  // The name is requested only after the object is exported, so a program reacting to the name's
  // appearance finds the methods in place.
  GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) return failed(error);
  g_variant_unref(reply);
  return {};
}

std::optional<std::pair<std::string, std::string>> Watcher::wait_for_item(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The predicate covers an item that registered before the wait began, as well as spurious
  // wakeups. On timeout the returned optional is empty.
  cv_.wait_for(lock, timeout, [&] { return item_.has_value(); });
  return item_;
}

void Watcher::on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<Watcher*>(data);
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // The argument may be an object path or a bus name. "/menu/item" from sender ":1.7" gives
    // (":1.7", "/menu/item"), while "org.example.App" gives ("org.example.App",
    // "/StatusNotifierItem").
    std::string path = service && service[0] == '/' ? service : "/StatusNotifierItem";
    std::string name = service && service[0] != '/' ? service : sender;
    std::lock_guard lock(self->mu_);
    if (!self->item_) self->item_ = std::pair{name, path};
    self->cv_.notify_all();
  }
  // Every call must be answered or its caller would wait for a timeout. A null value means an
  // empty reply, which fits both declared methods as neither returns anything.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* Watcher::on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer) {
  const std::string_view p(property);
  if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (p == "ProtocolVersion") return g_variant_new_int32(0);
  // The remaining declared property is RegisteredStatusNotifierItems, answered with an empty
  // string array.
  return g_variant_new_strv(nullptr, 0);
}

// The caller owns the returned connection and must unref it. It is a private connection, not
// GLib's shared one.
GDBusConnection* connect_panel(const std::string& address, std::string& failure) {
  GError* error = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!c) failure = failed(error).error();
  return c;
}

// Searches depth first, parent before children, and returns the first match. The pointer refers
// into the given tree, so it is valid only while that tree lives unchanged.
const Node* find(const Node& node, std::string_view label) {
  if (node.label == label) return &node;
  for (const auto& child : node.children) {
    if (const Node* found = find(child, label)) return found;
  }
  return nullptr;
}

std::vector<std::string> labels_of(const Node& node) {
  std::vector<std::string> out;
  for (const auto& child : node.children) out.push_back(child.type == "separator" ? "—" : child.label);
  return out;
}

// The caller must unref a non-null reply. A floating args variant is consumed by the call, and
// failure is written only on error, so earlier text survives a success.
GVariant* call(GDBusConnection* c, const std::string& name, const std::string& path, const char* interface,
               const char* method, GVariant* args, std::string& failure) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(c, name.c_str(), path.c_str(), interface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    failure = fmt::format("{}.{}: {}", interface, method, error ? error->message : "?");
    if (error) g_error_free(error);
  }
  return reply;
}

std::optional<Node> layout_of(GDBusConnection* c, const std::string& name, const std::string& path,
                              std::string& failure) {
  // Parent 0 with depth -1 asks for the entire tree from the root, and the empty name list asks
  // for all properties.
  GVariant* layout = call(c, name, path, "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), failure);
  if (!layout) return std::nullopt;
  guint revision = 0;
  GVariant* root = nullptr;
  g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
  // read_node copies everything it keeps, so the variants can be released straight after.
  Node node = read_node(root);
  g_variant_unref(root);
  g_variant_unref(layout);
  return node;
}

// True means the program replied to the event, not that the menu action had any effect.
bool click(GDBusConnection* c, const std::string& name, const std::string& path, int32_t id, std::string& failure) {
  GVariant* clicked = call(c, name, path, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), failure);
  if (clicked) g_variant_unref(clicked);
  return clicked != nullptr;
}

std::string property(GDBusConnection* c, const std::string& name, const std::string& path, const char* key,
                     std::string& failure) {
  GVariant* reply = call(c, name, path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", key), failure);
  if (!reply) return {};
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The type is checked first because g_variant_get_string accepts only string-like variants.
  // Another type yields an empty result with failure left untouched. The text is copied into out
  // before value is released.
  std::string out = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                            g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                        ? g_variant_get_string(value, nullptr)
                        : "";
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

}  // namespace brindor::testing
