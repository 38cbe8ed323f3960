/*
 * Adds the rows through which the pages read the recorder's state, system facts, the language
 * setting and the settings summary, and change the language. A row pairs a name and its declared
 * parameters with a synchronous body that turns a core result into a reply. Bodies that need
 * system facts or the keyboard tap keep their own copy of the platform pointer taken at
 * registration, while get_state reads the context of the call.
 */
#include "app/commands/core_commands.h"

#include "app/app_context.h"
#include "core/config.h"
#include "core/language.h"
#include "core/secrets_replies.h"
#include "core/system_state.h"
#include "hotkey/default_hotkey.h"

namespace brindor::app::commands {

namespace {
constexpr std::string_view kTopic = "core";
}

void add_core_commands(CommandTable& table, const Services& services) {
  auto platform = services.platform;
  table.add({"get_state", Mode::Sync, {}, true, kTopic, [](Call& c) {
               return ok(*shell::Payload::from_text(c.ctx->state->snapshot().to_json()));
             }});
  table.add({"get_chill_state", Mode::Sync, {}, false, kTopic, [platform](Call&) {
               return ok(core::system_state::chill_state(*platform->system_facts).to_json());
             }});
  table.add({"get_hardware_profile", Mode::Sync, {}, false, kTopic, [platform](Call&) {
               return ok(core::system_state::hardware_profile(*platform->system_facts).to_json());
             }});
  table.add({"get_language_setting", Mode::Sync, {}, false, kTopic,
             [](Call&) { return ok(core::language::get_language_setting()); }});
  table.add({"set_language_setting", Mode::Sync, {{"value", ArgType::Text}}, false, kTopic, [](Call& c) {
               auto saved = core::language::set_language_setting(c.args.text("value"));
               if (!saved) return fail(saved.error());
               return ok();
             }});
  table.add({"get_secrets_summary", Mode::Sync, {}, false, kTopic, [platform](Call&) {
               const auto& keys = *platform->keyboard_tap;
               auto summary = core::secrets::get_secrets_summary(
                   core::config::flavour(), hotkey::detected_default_hotkey(*platform->system_facts, keys),
                   keys.reports_fn());
               // The hotkey the pages show is the one in force.
               const auto saved = summary["hotkey"].get<std::string>();
               // The saved value is read out as a string before the same key is overwritten. Only
               // this reply's summary changes: nothing is written back to the settings here.
               summary["hotkey"] = std::string(hotkey::hotkey_the_tap_hears(saved, keys));
               return ok(std::move(summary));
             }});
}

}  // namespace brindor::app::commands
