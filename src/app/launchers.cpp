/*
 * Checks what a page asks to open, passes it to the desktop through `SystemTools`, and turns each
 * refusal or failure into a text the page can receive. The lists below are what limits a page's
 * request; the log folder comes from the caller and is not checked.
 */
#include "app/launchers.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>


namespace brindor::app::launchers {

namespace {
constexpr std::string_view kKeyboard = "keyboard";
// Access to the microphone and to other applications' keys is not granted per application here.
constexpr std::string_view kNoPane = "this desktop has no such settings pane";
constexpr std::array<std::string_view, 2> kAllowedPrefixes = {"https://", "mailto:"};
constexpr std::array<std::string_view, 3> kPrivacySections = {"accessibility", "microphone", "keyboard"};
}  // namespace

std::expected<void, std::string> open_log_dir(platform::SystemTools& tools, const std::filesystem::path& folder) {
  std::error_code ec;
  // The error code keeps a failed creation from throwing; whether the folder opens decides the
  // answer.
  std::filesystem::create_directories(folder, ec);
  auto opened = tools.open_folder(folder);
  if (!opened) return std::unexpected(fmt::format("open {}: {}", folder.string(), opened.error()));
  return {};
}

std::expected<void, std::string> open_external_url(platform::SystemTools& tools, std::string_view url) {
  const bool allowed =
      std::any_of(kAllowedPrefixes.begin(), kAllowedPrefixes.end(), [&](auto p) { return url.starts_with(p); });
  if (!allowed) return std::unexpected(fmt::format("refusing url: {}", url));
  auto opened = tools.open_address(std::string(url));
  if (!opened) return std::unexpected(fmt::format("open {}: {}", url, opened.error()));
  return {};
}

std::expected<void, std::string> open_system_settings_privacy(platform::SystemTools& tools, std::string_view section) {
  // Checked before the pane test so that the two errors stay distinct: "camera" gives "unknown
  // section: camera", while "microphone" gives "open microphone: " and the reason.
  if (std::find(kPrivacySections.begin(), kPrivacySections.end(), section) == kPrivacySections.end()) {
    return std::unexpected(fmt::format("unknown section: {}", section));
  }
  if (section != kKeyboard) return std::unexpected(fmt::format("open {}: {}", section, kNoPane));
  auto opened = tools.open_keyboard_settings();
  if (!opened) return std::unexpected(fmt::format("open {}: {}", section, opened.error()));
  return {};
}

}  // namespace brindor::app::launchers
