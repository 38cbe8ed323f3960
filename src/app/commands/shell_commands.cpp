#include "app/commands/shell_commands.h"

#include "app/commands/microphone_commands.h"
#include "audio/mic_permission.h"
#include "app/settings/account_name.h"
#include "app/launchers.h"
#include "app/app_context.h"
#include "app/settings/login_item.h"
#include "audio/mic_volume.h"
#include "app/hosts/onboarding_host.h"
#include "app/settings/setup_reset.h"
#include "app/startup/wiring.h"
#include "hotkey/hold_hint.h"
#include "hotkey/hotkey_settings.h"
#include "models/downloads.h"
#include "platform/platform.h"
#include "app/notices.h"
#include "app/hosts/telemetry_hosts.h"
#include "app/settings/terms.h"
#include "app/settings/ui_prefs.h"
#include "app/windows.h"
#include "core/build_gate.h"
#include "core/secrets.h"
#include "core/secrets_replies.h"
#include "core/secrets_updates.h"
#include "inference/inference_process.h"
#include "telemetry/control.h"
#include "util/log.h"
#include "util/text_bound.h"

#include <fmt/format.h>

namespace brindor::app::commands {

namespace {

constexpr std::string_view kTopic = "shell";
// Far above any version the terms carry; each one is kept in two files.
constexpr size_t kMaxTermsVersionChars = 256;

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

Reply answer(const std::expected<void, std::string>& done) {
  if (!done) return fail(done.error());
  return ok();
}

// The tab-less window commands: open_manage at a fixed tab, whatever arguments came.
void add_fixed_tab(CommandTable& table, std::string_view name, std::string_view tab) {
  table.add({name, Mode::Sync, {}, false, kTopic,
             [tab](Call& c) { return answer(app::windows::open_manage(c.app, tab)); }});
}

void add_window_commands(CommandTable& table, const Services& services) {
  table.add({"open_manage", Mode::Sync, {{"tab", ArgType::Text}}, false, kTopic,
             [](Call& c) { return answer(app::windows::open_manage(c.app, c.args.text("tab"))); }});
  add_fixed_tab(table, "open_help", "help");
  add_fixed_tab(table, "open_history", "history");
  add_fixed_tab(table, "open_settings", "settings");
  auto platform = services.platform;
  table.add({"open_log_dir", Mode::Sync, {}, false, kTopic, [platform](Call&) {
               return answer(app::launchers::open_log_dir(*platform->system_tools, inference::default_log_dir()));
             }});
  table.add({"open_external_url", Mode::Sync, {{"url", ArgType::Text}}, false, kTopic, [platform](Call& c) {
               return answer(app::launchers::open_external_url(*platform->system_tools, c.args.text("url")));
             }});
  table.add({"open_system_settings_privacy", Mode::Sync, {{"section", ArgType::Text}}, false, kTopic,
             [platform](Call& c) {
               return answer(app::launchers::open_system_settings_privacy(*platform->system_tools,
                                                                          c.args.text("section")));
             }});
}

void add_ui_prefs_commands(CommandTable& table, const Services& services) {
  table.add({"get_ui_prefs", Mode::Sync, {}, false, kTopic, [](Call&) { return ok(core::secrets::get_ui_prefs()); }});
  std::shared_ptr<app::settings::ui_prefs::HudPlacement> hud = services.hud_placement;
  if (!hud) hud = std::make_shared<app::settings::ui_prefs::HudPlacementNotBuilt>();
  table.add({"set_ui_prefs",
             Mode::Sync,
             {{"appearance", ArgType::Text}, {"labeling", ArgType::Boolean}, {"hudAnchor", ArgType::Text, true}},
             false, kTopic, [hud](Call& c) {
               core::secrets::UiPrefsChange change{.appearance = c.args.text("appearance"),
                                             .labeling = c.args.boolean("labeling"),
                                             .hud_anchor = c.args.opt_text("hudAnchor")};
               return answer(app::settings::ui_prefs::set_ui_prefs(c.app, change, *hud));
             }});
}

void add_terms_commands(CommandTable& table, const Services& services) {
  auto terms = terms_of(services);
  table.add({"terms_current_version", Mode::Sync, {}, false, kTopic,
             [](Call&) { return ok(std::string(app::settings::terms::kCurrentVersion)); }});
  table.add({"terms_earlier_honoured", Mode::Sync, {}, false, kTopic,
             [](Call&) { return ok(util::Json::array({std::string(app::settings::terms::kEarlierHonoured)})); }});
  table.add({"terms_acceptance", Mode::Sync, {}, false, kTopic, [terms](Call&) {
               auto acceptance = terms->in_force();
               if (!acceptance) return ok();
               return ok(app::settings::terms::to_json(*acceptance));
             }});
  // The page proceeds whether or not the file was written: an unsaved acceptance counts for the session.
  table.add({"record_terms_acceptance", Mode::Sync, {{"version", ArgType::Text}}, false, kTopic,
             [services, terms](Call& c) {
               const auto& version = c.args.text("version");
               if (auto refusal = util::longer_than("the terms version", version, kMaxTermsVersionChars)) return fail(*refusal);
               if (auto refusal = util::holds_nul("the terms version", version)) return fail(*refusal);
               terms->record(version);
               const std::string app_version = c.app.context().version;
               auto handle = [&]() -> telemetry::Telemetry& { return telemetry_of(services, app_version); };
               telemetry::record_consent(handle(), version);
               const bool current = terms->current();
               (void)telemetry::run_gated_pass(
                   handle, telemetry::PassGate::TermsAccepted,
                   {.set_up = telemetry::counts_as_set_up(core::secrets::load(), current), .terms_current = current});
               return ok();
             }});
}
// Without a platform there is no login item: it reads as not enabled and cannot change.
void add_login_item_commands(CommandTable& table, const Services& services) {
  auto platform = services.platform;
  table.add({"get_launch_at_login", Mode::Sync, {}, false, kTopic, [platform](Call&) {
               return ok(platform && platform->login_item && app::settings::login_item::launch_at_login(*platform->login_item));
             }});
  table.add({"set_launch_at_login", Mode::Sync, {{"enabled", ArgType::Boolean}}, false, kTopic,
             [platform](Call& c) {
               if (!platform || !platform->login_item) return fail("no login item facility");
               auto enabled = app::settings::login_item::set_launch_at_login(*platform->login_item, c.args.boolean("enabled"));
               if (!enabled) return fail(enabled.error());
               return ok(*enabled);
             }});
}

std::shared_ptr<app::settings::account_name::AccountFirstName> account_first_name_of(const Services& services) {
  if (services.account_first_name) return services.account_first_name;
  auto platform = services.platform;
  return std::make_shared<app::settings::account_name::AccountFirstName>([platform]() -> std::string {
    if (!platform || !platform->account_info) return {};
    return platform->account_info->full_name();
  });
}

Reply optional_text(const std::optional<std::string>& text) {
  if (!text) return ok();
  return ok(*text);
}

// The name rows run on the blocking pool; a failing read answers its fallback.
void add_display_name_commands(CommandTable& table, const Services& services) {
  namespace names = app::settings::account_name;
  table.add({"get_display_name", Mode::Async, {}, false, kTopic, [](Call&) {
               return ok(names::off_main(std::string(),
                                         [] { return names::normalize_display_name(names::stored_display_name()); }));
             }});
  table.add({"set_display_name", Mode::Async, {{"name", ArgType::Text}}, false, kTopic, [](Call& c) {
               using Saved = std::expected<std::string, std::string>;
               const std::string& name = c.args.text("name");
               auto saved = names::off_main(Saved(std::unexpected(std::string(names::kSaveFailed))), [&]() -> Saved {
                 auto stored = core::secrets::set_display_name(name);
                 if (!stored) return std::unexpected(stored.error().message);
                 return *stored;
               });
               if (!saved) return fail(saved.error());
               return ok(*saved);
             }});
  auto account = account_first_name_of(services);
  table.add({"get_greeting_name", Mode::Async, {}, false, kTopic, [account](Call&) {
               return optional_text(names::off_main(std::optional<std::string>(), [&] {
                 return names::greeting_name_from(names::stored_display_name(), *account);
               }));
             }});
  table.add({"log_greeting_lookup",
             Mode::Async,
             {{"ms", ArgType::NonNegative}, {"sinceLoadMs", ArgType::NonNegative}, {"late", ArgType::Boolean}},
             false, kTopic, [](Call& c) {
               if (!core::build_gate::is_dev_build()) return ok();
               const std::string suffix(c.args.boolean("late") ? names::kLookupLateSuffix : std::string_view{});
               util::log::info(names::kTarget, "{}{}",
                               fmt::format(fmt::runtime(names::kLookupLine), c.args.non_negative("ms"),
                                           c.args.non_negative("sinceLoadMs")),
                               suffix);
               return ok();
             }});
}

Reply reset_setup(Call& c, const platform::Platform& platform, app::settings::ui_prefs::HudPlacement* hud) {
  const auto& ctx = *c.ctx;
  const hotkey::SettingsRules rules(*platform.system_facts, *platform.keyboard_tap);
  auto hotkeys = c.app.try_state<app::startup::HotkeyParts>();
  auto microphone = c.app.try_state<MicrophoneServices>();
  std::function<std::expected<void, std::string>()> auto_off;
  if (microphone && microphone->volume) {
    auto_off = [volume = microphone->volume]() -> std::expected<void, std::string> {
      auto off = volume->set_auto(false, std::nullopt);
      if (!off) return std::unexpected(off.error());
      return {};
    };
  }
  const app::settings::setup_reset::Parts parts{
      .app = c.app,
      .rules = rules,
      .hotkeys = hotkeys.get(),
      .supervisor = ctx.supervisor,
      .audio = ctx.audio.get(),
      .mic_volume_auto_off = std::move(auto_off),
      .login_item = platform.login_item.get(),
      .refresh_tray_mic_menu = microphone ? microphone->refresh_tray_menu : std::function<void()>{},
      .hud = hud,
  };
  return answer(app::settings::setup_reset::reset_setup(parts));
}

// The try-it flag the hotkey handling reads; off also takes a hint off screen.
void set_setup_try_it(Call& c) {
  const bool active = c.args.boolean("active");
  auto hotkeys = c.app.try_state<app::startup::HotkeyParts>();
  if (!hotkeys) return;
  hotkeys->try_it_showing.store(active);
  if (!active) hotkeys->hint.offer(hotkey::hold_hint::End{});
}

void add_setup_commands(CommandTable& table, const Services& services) {
  auto platform = services.platform;
  auto library = services.model_library ? services.model_library : std::make_shared<models::downloads::Library>();
  table.add({"onboarding_model_status", Mode::Sync, {}, false, kTopic,
             [library](Call&) { return ok(app::hosts::onboarding_status_now(*library)); }});
  table.add({"set_setup_try_it", Mode::Sync, {{"active", ArgType::Boolean}}, false, kTopic, [](Call& c) {
               set_setup_try_it(c);
               return ok();
             }});
  table.add({"reset_setup", Mode::Async, {}, true, kTopic,
             [platform, hud = services.hud_placement](Call& c) { return reset_setup(c, *platform, hud.get()); }});
  table.add({"clear_api_key", Mode::Async, {}, true, kTopic,
             [](Call& c) { return answer(app::settings::setup_reset::clear_api_key(c.ctx->supervisor)); }});
}

}  // namespace

void add_shell_commands(CommandTable& table, const Services& services) {
  auto platform = services.platform;
  table.add({"is_dev_build", Mode::Sync, {}, false, kTopic, [](Call&) { return ok(core::build_gate::is_dev_build()); }});
  table.add({"is_setup_complete", Mode::Sync, {}, false, kTopic,
             [](Call&) { return ok(core::secrets::is_setup_complete(core::secrets::load())); }});
  auto terms = terms_of(services);
  table.add({"complete_onboarding", Mode::Sync, {}, false, kTopic, [services, terms](Call& c) {
               auto saved = core::secrets::complete_onboarding();
               if (!saved) return fail(saved.error().message);
               const std::string version = c.app.context().version;
               (void)telemetry::run_gated_pass([&]() -> telemetry::Telemetry& { return telemetry_of(services, version); },
                                               telemetry::PassGate::Onboarding,
                                               {.set_up = true, .terms_current = terms->current()});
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
  table.add({"third_party_notices", Mode::Sync, {}, false, kTopic,
             [](Call&) { return ok(app::notices::read(app::notices::resource_dir())); }});
  add_window_commands(table, services);
  add_ui_prefs_commands(table, services);
  add_login_item_commands(table, services);
  add_display_name_commands(table, services);
  add_terms_commands(table, services);
  add_setup_commands(table, services);
}

}  // namespace brindor::app::commands
