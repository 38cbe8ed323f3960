#include "app/launch.h"

#include "core/config.h"
#include "util/log.h"

namespace brindor::app {

namespace {
constexpr std::string_view kTarget = "brindor::app::launch";

// The recording hotkey in force: MERLOW_HOTKEY when set and not blank, else
// the default of this machine.
std::string configured_hotkey_string() {
  if (auto env = config::env_text("MERLOW_HOTKEY")) {
    auto first = env->find_first_not_of(" \t\r\n");
    if (first != std::string::npos) {
      auto last = env->find_last_not_of(" \t\r\n");
      return env->substr(first, last - first + 1);
    }
  }
  return "OptionDouble";
}
}  // namespace

std::expected<void, std::string> launch(shell::AppHandle app, RunEvents& run_events) {
  run_events.spawn_quit_on_signal(app);
  util::log::info(kTarget, "brindor client ready. hotkey: {} (toggle), Esc (cancel) | accessibility_trusted={}",
                  configured_hotkey_string(), false);
  return {};
}

}  // namespace brindor::app
