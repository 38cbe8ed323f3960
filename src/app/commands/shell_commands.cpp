#include "app/commands/shell_commands.h"

#include "core/build_gate.h"
#include "core/secrets.h"
#include "core/secrets_replies.h"
#include "core/secrets_updates.h"
#include "app/telemetry_hosts.h"
#include "telemetry/control.h"

namespace brindor::commands {

namespace {
constexpr std::string_view kTopic = "shell";
}

void add_shell_commands(CommandTable& table, const Services& services) {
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
}

}  // namespace brindor::commands
