#include "app/launchers.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "util/log.h"

namespace brindor::app::launchers {

namespace {
constexpr std::string_view kTarget = "brindor::app::launchers";
constexpr std::array<std::string_view, 2> kAllowedPrefixes = {"https://", "mailto:"};
constexpr std::array<std::string_view, 3> kPrivacySections = {"accessibility", "microphone", "keyboard"};
}  // namespace

std::expected<void, std::string> open_log_dir(platform::SystemTools& tools, const std::filesystem::path& folder) {
  std::error_code ec;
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

std::expected<void, std::string> open_system_settings_privacy(std::string_view section) {
  if (std::find(kPrivacySections.begin(), kPrivacySections.end(), section) == kPrivacySections.end()) {
    return std::unexpected(fmt::format("unknown section: {}", section));
  }
  util::log::info(kTarget, "permissions: no system settings pane for {} on this desktop; nothing opened", section);
  return {};
}

}  // namespace brindor::app::launchers
