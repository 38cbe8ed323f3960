#pragma once
// The panel's side of the menu-bar protocol on a test's session bus: a
// StatusNotifierWatcher stand-in that keeps the first item registering with
// it, and the dbusmenu calls a panel makes to read and click the item's menu.
// The watcher answers on a thread and main context of its own, so it serves
// a program with or without a running main loop.
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace brindor::testing {

class Watcher {
 public:
  Watcher() = default;
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  ~Watcher();

  // Takes the watcher's name on the bus at `address`; the error says why not.
  std::expected<void, std::string> start(const std::string& address);
  // The registered item's (bus name, object path), once one registered.
  std::optional<std::pair<std::string, std::string>> wait_for_item(std::chrono::milliseconds timeout);

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer);
  std::expected<void, std::string> serve(const std::string& address);

  std::thread thread_;
  GMainContext* context_ = nullptr;
  std::atomic<bool> stop_{false};
  bool serving_ = false;  // set before start() answers
  GDBusConnection* connection_ = nullptr;
  guint object_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::pair<std::string, std::string>> item_;
};

// A client connection to the bus at `address`, or none with the failure noted.
GDBusConnection* connect_panel(const std::string& address, std::string& failure);

struct Node {
  int32_t id = 0;
  std::string label;
  std::string type;
  bool enabled = true;
  int32_t toggle_state = -1;
  std::vector<Node> children;
};

const Node* find(const Node& node, std::string_view label);
// A node's children by label, "—" for a separator.
std::vector<std::string> labels_of(const Node& node);

// One method call; null with the failure noted.
GVariant* call(GDBusConnection* c, const std::string& name, const std::string& path, const char* interface,
               const char* method, GVariant* args, std::string& failure);
// The whole layout, or none with the failure noted.
std::optional<Node> layout_of(GDBusConnection* c, const std::string& name, const std::string& path,
                              std::string& failure);
bool click(GDBusConnection* c, const std::string& name, const std::string& path, int32_t id, std::string& failure);
// A string or object-path property of the StatusNotifierItem; empty on failure.
std::string property(GDBusConnection* c, const std::string& name, const std::string& path, const char* key,
                     std::string& failure);

}  // namespace brindor::testing
