#include "platform/posix/file_manager_bus.h"

#include <gio/gio.h>

#include <cstdlib>

namespace brindor::platform::posix {

namespace {

constexpr const char* kName = "org.freedesktop.FileManager1";
constexpr const char* kPath = "/org/freedesktop/FileManager1";
constexpr const char* kInterface = "org.freedesktop.FileManager1";
constexpr const char* kShowItems = "ShowItems";
constexpr const char* kShowFolders = "ShowFolders";
constexpr const char* kStartupId = "";

// Only a bus that is named: GIO would start a bus of its own for a process
// that has an X display, and no file manager would be on it.
bool session_bus_named() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

std::string take_message(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

}  // namespace

std::expected<std::string, std::string> file_uri(const std::filesystem::path& absolute) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, &error);
  if (!uri) return std::unexpected(take_message(error));
  std::string out(uri);
  g_free(uri);
  return out;
}

namespace {

// `method`([uri], ""): ShowItems and ShowFolders take the same arguments.
std::expected<void, std::string> call_file_manager(const char* method, const std::filesystem::path& absolute) {
  auto uri = file_uri(absolute);
  if (!uri) return std::unexpected(uri.error());
  if (!session_bus_named()) return std::unexpected(std::string("no session bus is named"));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return std::unexpected("no session bus: " + take_message(error));
  const gchar* uris[] = {uri->c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(bus, kName, kPath, kInterface, method,
                                                g_variant_new("(^ass)", uris, kStartupId), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (!reply) return std::unexpected(take_message(error));
  g_variant_unref(reply);
  return {};
}

}  // namespace

std::expected<void, std::string> show_item_in_file_manager(const std::filesystem::path& absolute) {
  return call_file_manager(kShowItems, absolute);
}

std::expected<void, std::string> show_folder_in_file_manager(const std::filesystem::path& absolute) {
  return call_file_manager(kShowFolders, absolute);
}

}  // namespace brindor::platform::posix
