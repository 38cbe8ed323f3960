#include "app/launch.h"

#include "app/sim_script.h"
#include "hotkey/default_hotkey.h"
#include "platform/platform.h"
#include "util/log.h"

namespace brindor::app {

namespace {
constexpr std::string_view kTarget = "brindor::app::launch";
}  // namespace

std::expected<void, std::string> launch(shell::AppHandle app, RunEvents& run_events) {
  run_events.spawn_quit_on_signal(app);
  util::log::info(kTarget, "brindor client ready. hotkey: {} (toggle), Esc (cancel) | accessibility_trusted={}",
                  hotkey::configured_hotkey_string(*app.state<platform::Platform>()->system_facts), false);
  sim_script::start_from_environment(app);
  return {};
}

}  // namespace brindor::app
