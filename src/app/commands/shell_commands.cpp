#include "app/commands/shell_commands.h"

#include "app/commands/microphone_commands.h"
#include "audio/mic_permission.h"
#include "core/build_gate.h"
#include "core/secrets.h"
#include "core/secrets_replies.h"
#include "core/secrets_updates.h"
#include "app/telemetry_hosts.h"
#include "telemetry/control.h"

#include <fmt/format.h>

namespace brindor::commands {

namespace {

constexpr std::string_view kTopic = "shell";

// Every answer, a time-out included, rebuilds the tray's microphone submenu.
Reply request_microphone_access(Call& c, platform::MicPermission& permission) {
  std::expected<bool, std::string> answer;
  try {
    answer = audio::mic_permission::request_access(permission);
  } catch (const std::exception& e) {
    return fail(fmt::format("spawn_blocking: {}", e.what()));
  }
  if (auto mic = c.app.try_state<MicrophoneServices>(); mic && mic->refresh_tray_menu) mic->refresh_tray_menu();
  if (!answer) return fail(answer.error());
  return ok(*answer);
}

}  // namespace

void add_shell_commands(CommandTable& table, const Services& services) {
  auto platform = services.platform;
  table.add({"is_dev_build", Mode::Sync, {}, false, kTopic, [](Call&) { return ok(build_gate::is_dev_build()); }});
  table.add({"get_ui_prefs", Mode::Sync, {}, false, kTopic, [](Call&) { return ok(secrets::get_ui_prefs()); }});
  table.add({"is_setup_complete", Mode::Sync, {}, false, kTopic,
             [](Call&) { return ok(secrets::is_setup_complete(secrets::load())); }});
  table.add({"complete_onboarding", Mode::Sync, {}, false, kTopic, [services](Call& c) {
               auto saved = secrets::complete_onboarding();
               if (!saved) return fail(saved.error().message);
               const std::string version = c.app.context().version;
               (void)telemetry::run_gated_pass([&]() -> telemetry::Telemetry& { return telemetry_of(services, version); },
                                               telemetry::PassGate::Onboarding,
                                               {.set_up = true, .terms_current = app::terms_current()});
               return ok();
             }});
  table.add({"microphone_authorization_status", Mode::Sync, {}, false, kTopic, [platform](Call&) {
               const int status = platform && platform->mic_permission ? platform->mic_permission->status() : 0;
               return ok(std::string(audio::mic_permission::status_word(status)));
             }});
  table.add({"request_microphone_access", Mode::Async, {}, false, kTopic, [platform](Call& c) {
               if (!platform || !platform->mic_permission) return fail("spawn_blocking: no permission facility");
               return request_microphone_access(c, *platform->mic_permission);
             }});
}

}  // namespace brindor::commands
