/*
 * Picks the front end at start-up and sets what its web views may do. Without a desktop module or
 * desktop windows it answers the headless one; otherwise the build's flavour and one environment
 * variable decide the options handed to the module.
 */
#include "app/startup/front_end_choice.h"

#include <cstdlib>
#include <string>

#include "shell/headless_front_end.h"
#include "shell/kept_audio_scheme.h"
#include "util/log.h"

namespace brindor::app::startup {

namespace {
constexpr std::string_view kTarget = "brindor::app::front_end";
}  // namespace

bool automation_allowed(core::config::Flavour flavour, const char* variable) {
  // Only the exact text "1" counts, so "true" or "01" does not. The null test must come before the
  // string_view, which cannot be built from null.
  return flavour != core::config::Flavour::Production && variable && std::string_view(variable) == "1";
}

std::unique_ptr<shell::FrontEnd> choose_front_end(platform::Platform& platform, shell::DesktopModule* desktop) {
  if (!desktop || !platform.desktop_windows) {
    // The program's own headless run: nobody reads the records.
    return std::make_unique<shell::HeadlessFrontEnd>(shell::HeadlessFrontEnd::Records::None);
  }
  const auto flavour = core::config::flavour();
  shell::DesktopFrontEndOptions options;
  options.extra_schemes = {std::string(shell::kKeptAudioScheme)};
  options.developer_extras = flavour != core::config::Flavour::Production;
  options.automation = automation_allowed(flavour, std::getenv(kWebDriverVariable.data()));
  // Holds a plain pointer into the platform, which must therefore outlive the front end.
  options.open_outside = [tools = platform.system_tools.get()](const std::string& address) {
    if (auto opened = tools->open_address(address); !opened) {
      util::log::error(kTarget, "shell: open {}: {}", address, opened.error());
    }
  };
  if (options.automation) {
    platform::note_choice(platform, util::log::Level::Info, "shell: the web views accept a WebDriver session");
  }
  return desktop->make_front_end(std::move(options));
}

}  // namespace brindor::app::startup
