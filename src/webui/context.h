#pragma once
// The application context compiled into the program: identity, the windows
// the shell creates at start, the pages' settings, the icons and the update
// plugin's entry. Nothing of it is read from disk.
//
// webui/ is the native side of the pages: this embedded configuration record (generate_context: identity, the
// declared windows, the updater entry), the asset table and the page scheme's handler (shell::kPageScheme,
// assets.h), and the capability table (capabilities.h). app::startup::shell_context puts them together.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/builtin_plugins.h"
#include "shell/window.h"

namespace brindor::webui {

struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  std::string text() const;  // "major.minor.patch"
};

// This build's version, as the program's --version prints it.
std::string_view version_text();

// "1.2.3" (no pre-release or build suffix); nullopt for anything else.
std::optional<Version> parse_version(std::string_view text);

struct DevServer {
  std::string scheme;
  std::string host;
  uint16_t port = 0;
  std::string path;
};

// "http://127.0.0.1:1420/"; nullopt when the text is not such an address.
std::optional<DevServer> parse_dev_server(std::string_view text);

struct EmbeddedContext {
  std::string bundle_id;
  std::string product_name;
  Version version;
  std::string package_description;
  std::string package_name;
  // Declared windows, in the order the shell creates them.
  std::vector<shell::WindowConfig> windows;
  std::optional<std::string> content_security_policy;  // none: pages are served without one
  DevServer dev_server;
  std::string frontend_dist;
  std::vector<std::string> icons;
  shell::UpdaterPluginConfig updater;
};

// The three windows the shell makes hidden at start: "hud", "setup", "updater".
std::vector<shell::WindowConfig> declared_windows();

// Builds the context for this executable's bundle identifier. Throws when one
// of the constant texts does not parse (start-up turns that into exit 101).
EmbeddedContext generate_context(std::string bundle_id);

}  // namespace brindor::webui
