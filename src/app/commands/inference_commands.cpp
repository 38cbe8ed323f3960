/*
 * Saves the settings form, restarts or tunes the transcription engine, and reports the degraded
 * state and the machine's memory. Only save_secrets uses the shared context; the supervisor and
 * degraded state commands look their object up in the app's state at each call, so they can be
 * registered before it exists. The two rows that may take long, the save and the restart, are
 * Async and run off the main thread.
 */
#include "app/commands/inference_commands.h"

#include "app/app_context.h"
#include "app/settings/cloud_key.h"
#include "app/commands/microphone_commands.h"
#include "app/degraded.h"
#include "app/settings/settings_save.h"
#include "app/startup/wiring.h"
#include "core/build_gate.h"
#include "core/config.h"
#include "history/archive.h"
#include "history/history.h"
#include "history/trash.h"
#include "history/vocab_hooks.h"
#include "hotkey/hotkey_settings.h"
#include "inference/sidecar_env.h"
#include "inference/supervisor.h"

namespace brindor::app::commands {

namespace {

constexpr std::string_view kTopic = "microphone_recogniser_hotkeys";
constexpr std::string_view kNoSupervisor = "the transcription engine is not supervised yet";
constexpr std::string_view kNoDegradedState = "the degraded state is not watched yet";

Reply answer(const std::expected<void, std::string>& result) {
  if (!result) return fail(result.error());
  return ok();
}

Reply degraded_status(Call& c) {
  // Null stands for three cases the page cannot tell apart: an Audit build, a state that is not
  // managed yet, and a state that finds nothing degraded.
  if (core::config::flavour() == core::config::Flavour::Audit) return ok(nullptr);
  auto state = c.app.try_state<app::degraded::DegradedState>();
  if (!state) return ok(nullptr);
  const auto kind = state->compute();
  return kind ? ok(std::string(*kind)) : ok(nullptr);
}

Reply dev_degraded_override(Call& c) {
  if (auto dev = core::build_gate::require_dev_build(app::degraded::kOverrideFeature); !dev) return fail(dev.error());
  auto state = c.app.try_state<app::degraded::DegradedState>();
  if (!state) return fail(std::string(kNoDegradedState));
  // An absent kind is passed on as an empty optional and not refused here; set_override decides
  // what it accepts.
  if (auto set = state->set_override(c.args.opt_text("kind")); !set) return fail(set.error());
  return ok();
}

// Fills in no defaults: a field the page leaves out stays an empty optional, so the save can tell
// it from one that was sent.
core::secrets::SaveSecretsArgs save_args(const Args& args) {
  return {.api_key = args.opt_text("apiKey"),
          .hotkey = args.opt_text("hotkey"),
          .paste_hotkey = args.opt_text("pasteHotkey"),
          .audio_input = args.opt_text("audioInput"),
          .keep_history = args.opt_boolean("keepHistory")};
}

Reply save_secrets(Call& c, const platform::Platform& platform, const app::settings::cloud_key::Provider& provider,
                   history::vocab_hooks::Learner& learner) {
  const auto& ctx = *c.ctx;
  const hotkey::SettingsRules rules(*platform.system_facts, *platform.keyboard_tap);
  // These two shared pointers must stay in scope until the save returns, because parts takes only
  // the bare pointer from hotkeys. Either may be null.
  auto hotkeys = c.app.try_state<app::startup::HotkeyParts>();
  auto microphone = c.app.try_state<MicrophoneServices>();
  // Borrows from this call and must not outlive it. Without the microphone services the tray
  // refresh is an empty function, and without an open history the scrub gets the default folders.
  // The scrub's restart hook is left empty, unlike in set_keep_history; the supervisor is passed
  // as a part of its own.
  app::settings::settings_save::Parts parts{
      .app = c.app,
      .rules = rules,
      .provider = provider,
      .hotkeys = hotkeys.get(),
      .supervisor = ctx.supervisor,
      .audio = ctx.audio.get(),
      .refresh_tray_mic_menu = microphone ? microphone->refresh_tray_menu : std::function<void()>{},
      .scrub = {.archive_dir = ctx.history ? ctx.history->archive_folder() : history::archive::archive_dir(),
                .trash_audio_dir = ctx.history ? ctx.history->trash_audio_dir() : history::trash::default_audio_dir(),
                .learner = learner,
                .restart_sidecar = {}},
  };
  return answer(app::settings::settings_save::save_secrets(save_args(c.args), parts));
}

}  // namespace

void add_inference_commands(CommandTable& table, const Services& services) {
  auto platform = services.platform;
  std::shared_ptr<const app::settings::cloud_key::Provider> provider = services.cloud_key_provider;
  if (!provider) provider = std::make_shared<app::settings::cloud_key::Provider>();
  std::shared_ptr<history::vocab_hooks::Learner> learner = services.vocabulary;
  // Without a vocabulary service this is a separate FileRemovals from the one add_history_commands
  // makes; with one, both use the same learner.
  if (!learner) learner = std::make_shared<history::vocab_hooks::FileRemovals>();
  table.add({"save_secrets",
             Mode::Async,
             {{"apiKey", ArgType::Text, true},
              {"hotkey", ArgType::Text, true},
              {"pasteHotkey", ArgType::Text, true},
              {"audioInput", ArgType::Text, true},
              {"keepHistory", ArgType::Boolean, true}},
             true,
             kTopic,
             [platform, provider, learner](Call& c) { return save_secrets(c, *platform, *provider, *learner); }});
  table.add({"restart_inference", Mode::Async, {}, false, kTopic, [](Call& c) {
               // Taken from the app's state and not from c.ctx, which is null for this row. The
               // shared pointer keeps the supervisor alive until the restart has returned.
               auto supervisor = c.app.try_state<inference::Supervisor>();
               if (!supervisor) return fail(std::string(kNoSupervisor));
               return answer(supervisor->restart_inference_now());
             }});
  table.add({"degraded_status", Mode::Sync, {}, false, kTopic, degraded_status});
  table.add({"dev_degraded_override", Mode::Sync, {{"kind", ArgType::Text, true}}, false, kTopic,
             dev_degraded_override});
  table.add({"set_keep_warm_plugged", Mode::Sync, {{"enabled", ArgType::Boolean}}, false, kTopic, [](Call& c) {
               auto supervisor = c.app.try_state<inference::Supervisor>();
               if (!supervisor) return fail(std::string(kNoSupervisor));
               return answer(supervisor->set_keep_warm_plugged(c.args.boolean("enabled")));
             }});
  table.add({"system_ram_gb", Mode::Sync, {}, false, kTopic, [platform](Call&) {
               return ok(inference::system_ram_gb(*platform->system_facts));
             }});
}

}  // namespace brindor::app::commands
