// The end of start-up: configure the shell and run its event loop.
#include <memory>

#include "app/commands/microphone_commands.h"
#include "app/settings/account_name.h"
#include "app/commands/table.h"
#include "dictation/mic_test.h"
#include "feedback/recorder.h"
#include "hud/shadow.h"
#include "hud/window.h"
#include "app/startup/front_end_choice.h"
#include "app/startup/launch.h"
#include "app/startup/run_events.h"
#include "app/startup/startup_steps.h"
#include "app/hosts/hud_hosts.h"
#include "app/settings/terms.h"
#include "app/hosts/updater_host.h"
#include "core/config.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "crash/prompt.h"
#include "dictionary/route.h"
#include "kept_audio/reply.h"
#include "rivozuv_cloud/history_hooks.h"
#include "models/downloads.h"
#include "shell/builtin_plugins.h"
#include "shell/desktop_module.h"
#include "shell/kept_audio_scheme.h"
#include "shell/log_plugin.h"
#include "updater/feed_config.h"
#include "updater/installer.h"
#include "updater/updater_flow.h"
#include "util/fatal.h"
#include "util/log.h"
#include "util/runtime.h"
#include "webui/assets.h"
#include "webui/capabilities.h"

namespace brindor::app::startup {

namespace {

// Exactly three targets: standard error, "client.log" in the log folder, and
// the crash context log.
shell::LogConfig log_config() {
  shell::LogConfig config;
  config.max_level = util::log::Level::Info;
  config.sinks.push_back(std::make_shared<util::log::StderrSink>());
  config.sinks.push_back(std::make_shared<util::log::RotatingFileSink>(core::paths::app_log_dir(), "client"));
  config.sinks.push_back(context_log_target());
  return config;
}

void on_window_event(shell::AppHandle app, const std::string& label, const shell::WindowEvent& event,
                     HotkeyParts& hotkeys) {
  using Kind = shell::WindowEvent::Kind;
  // One window can report a close request and then its destruction, so the handlers below may hear
  // the same label twice and have to bear the repeat.
  const bool gone = event.kind == Kind::CloseRequested || event.kind == Kind::Destroyed;
  // The feedback take first, then the microphone test's.
  if (auto recorder = app.try_state<feedback::Recorder>(); recorder && gone) recorder->on_window_gone(label);
  crash::prompt::on_window_event(app, label, event);
  if (gone) {
    if (auto mic = app.try_state<commands::MicrophoneServices>(); mic && mic->test) mic->test->window_gone(label);
  }
  // Unlike the steps above, this one waits for Destroyed; a close request alone neither clears the
  // try-it flag nor ends the hint.
  if (label == hotkey::hold_hint::kSetupWindow && event.kind == shell::WindowEvent::Kind::Destroyed) {
    hotkeys.try_it_showing.store(false);
    hotkeys.hint.offer(hotkey::hold_hint::End{});
  }
  hotkey::record_hold::on_window_event(hotkeys.holds, label, event);
  if (label == hud::kHudLabel && event.kind == Kind::Focused && event.focused) {
    if (auto ctx = app.try_state<AppContext>(); ctx && ctx->hud) ctx->hud->panel_focus_gained(app);
  }
}

// Installs into the folder the settings name at the moment of the install.
shell::UpdaterPluginConfig updater_config(const webui::EmbeddedContext& embedded) {
  auto config = updater::feed_config::with_overrides(embedded.updater, core::config::flavour());
  // The unpacked tree may be four times the largest archive a download takes.
  updater::installer::InstallOptions options{embedded.bundle_id, 4 * uint64_t(config.archive_cap)};
  // The options are captured by value because the hook runs after this function has returned. When
  // the settings name no folder, the installer receives an empty path string.
  config.install = [options](std::string_view archive) {
    const auto dir = core::secrets::load().updater.install_dir;
    return updater::installer::install_archive(dir.value_or(std::string()), archive, options);
  };
  return config;
}

}  // namespace

shell::BuildContext shell_context(const webui::EmbeddedContext& embedded,
                                  std::shared_ptr<const commands::CommandTable> commands) {
  shell::BuildContext c;
  c.bundle_identifier = embedded.bundle_id;
  c.product_name = embedded.product_name;
  c.version = embedded.version.text();
  c.windows = embedded.windows;
  // The gate shares ownership of the table, so the lookup stays valid for as long as the shell
  // keeps the gate. A command without a row, or a null table, is not turned away here: check_call
  // still decides, with no topic to go by.
  c.call_gate = [commands](std::string_view command, const shell::Caller& caller) {
    const auto* row = commands ? commands->find(command) : nullptr;
    return webui::check_call(command, row ? std::optional(row->topic) : std::nullopt, caller);
  };
  return c;
}

// Assembles the shared objects, registers them on the builder, builds the app and stays in its
// event loop until the loop ends. The callbacks hold what they need by shared pointer. The
// returned status is the loop's own; a failed build or launch ends in util::fatal instead.
int run_shell(std::shared_ptr<platform::Platform> platform, std::shared_ptr<AppContext> ctx, const webui::EmbeddedContext& embedded) {
  auto runtime = std::make_shared<util::Runtime>();
  commands::Services services{platform, std::make_shared<dictionary::route::Route>()};
  services.model_library = std::make_shared<models::downloads::Library>();
  services.vocabulary = std::make_shared<rivozuv_cloud::HistoryHooks>();
  services.terms = settings::terms::Terms::in_data_folder();
  // Held under its concrete type because managed state is looked up by type; the services get the
  // same object, so both sides share one placement.
  auto hud_placement = std::make_shared<hosts::AppHudPlacement>();
  services.hud_placement = hud_placement;
  services.account_first_name = std::make_shared<settings::account_name::AccountFirstName>(
      [platform] { return platform->account_info->full_name(); });
  // Built once the service fields above are filled. The dispatcher and the call gate both receive
  // this table, so a command is checked and run against the same rows.
  auto table = commands::build_command_table(services);
  auto hotkeys = std::make_shared<HotkeyParts>();
  auto hud_shadow =
      std::make_shared<hud::controller::shadow::Shadow>(hud::controller::shadow::Timing::on_runtime(runtime));
  // The exit host takes the hotkey and HUD shadows, so both have to exist before it. The same
  // objects reach launch through LaunchParts, which means the exit steps act on the shadows the
  // run was given.
  auto run_events = std::make_shared<RunEvents>(make_exit_host(hotkeys->shadow, {}, hud_shadow, services.terms));
  auto desktop = shell::open_desktop_module();  // as start-up opened it
  // A desktop module that did not open is passed on as null, and a front end is still chosen.
  auto front_end = choose_front_end(*platform, desktop ? *desktop : nullptr);
  shell::Builder builder;
  // What is managed on the builder is in place before the setup callback runs. The context matters
  // most: on_exit looks it up with a call that is fatal when it was never managed.
  builder.manage(ctx);
  builder.manage(hud_placement);
  builder.manage(services.model_library);
  builder.manage(updater::flow::UpdaterFlow::at_launch());
  builder.manage(runtime);
  builder.manage(platform);
  builder.manage(hotkeys);
  builder.plugin(std::make_unique<shell::LogPlugin>(log_config()));
  builder.plugin(std::make_unique<shell::UpdaterPlugin>(updater_config(embedded)));
  builder.plugin(std::make_unique<shell::ProcessPlugin>());
  builder.plugin(std::make_unique<shell::GlobalShortcutPlugin>());
  builder.plugin(std::make_unique<shell::DialogPlugin>());
  builder.register_async_uri_scheme(std::string(shell::kPageScheme),
                                    webui::page_scheme_handler(webui::embedded_assets()));
  builder.register_async_uri_scheme(std::string(shell::kKeptAudioScheme),
                                    shell::make_kept_audio_scheme(kept_audio::kept_audio_http_response));
  builder.on_window_event([hotkeys](shell::AppHandle app, const std::string& label, const shell::WindowEvent& event) {
    on_window_event(std::move(app), label, event, *hotkeys);
  });
  builder.invoke_handler(std::make_shared<commands::Dispatcher>(table, runtime));
  // The callback holds its own LaunchParts, whose members are built from the objects above.
  builder.setup([run_events, parts = LaunchParts{platform, runtime, ctx, hotkeys, services.dictionary_route, services.terms, hud_shadow,
                                                  services.account_first_name}](
                    shell::AppHandle app) {
    // The restarter is made from the app handle, which first exists here, so it cannot be managed
    // on the builder like the others. It goes in before launch, so start-up steps can already find
    // it.
    app.manage(hosts::make_restarter(app, parts.ctx));
    return launch(app, *run_events, parts);
  });
  // The main loop and the front end are handed over by dereference, not as owning pointers. Both
  // platform and front_end are declared before app, so they are destroyed after it; moving either
  // below this line would break that order.
  auto app = builder.build(shell_context(embedded, table), *platform->main_loop, *front_end);
  if (!app) util::fatal("error while building the application: " + app.error().message);
  const int status = app->run([run_events](shell::AppHandle handle, const shell::RunEvent& event) {
    run_events->on_run_event(handle, event);
  });
  // The error of a failed launch is read once run has returned, and it takes precedence over the
  // loop's status.
  if (auto failed = app->setup_error()) util::fatal("launch failed: " + *failed);
  runtime->shutdown();
  // The relaunch comes last, after the loop has ended and the runtime was told to shut down, so
  // the new process is not started while this one is still handling events.
  if (app->restart_requested()) hosts::relaunch(*platform->relauncher);
  return status;
}

}  // namespace brindor::app::startup
