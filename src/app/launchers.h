#pragma once
// What the pages open outside the application: the log folder, an outside
// link, and a pane of the system's privacy settings. None of them waits for
// the desktop's opener.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/system_tools.h"

namespace brindor::app::launchers {

// Creates the folder when missing (a failure there is ignored) and opens it.
std::expected<void, std::string> open_log_dir(platform::SystemTools& tools, const std::filesystem::path& folder);

// Only "https://" and "mailto:" addresses, prefixes compared exactly; others
// answer "refusing url: {}".
std::expected<void, std::string> open_external_url(platform::SystemTools& tools, std::string_view url);

// "keyboard" starts the desktop's keyboard settings; "accessibility" and
// "microphone" have no settings pane on this desktop. Whatever cannot be
// opened answers "open {section}: {why}", so the page shows its own text;
// other sections answer "unknown section: {}".
std::expected<void, std::string> open_system_settings_privacy(platform::SystemTools& tools, std::string_view section);

}  // namespace brindor::app::launchers
