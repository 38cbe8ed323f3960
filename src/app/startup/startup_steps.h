#pragma once
// The start-up steps that call into other subsystems, kept apart from the
// order in startup.cpp.
#include <functional>
#include <memory>
#include <string>

#include "app/app_context.h"
#include "app/startup/run_events.h"
#include "app/hosts/telemetry_hosts.h"
#include "util/log.h"
#include "platform/platform.h"
#include "shell/app.h"
#include "webui/context.h"

namespace brindor::app::commands {
class CommandTable;
}

namespace brindor::audio::mic_rule {
class NoticeListener;
}
namespace brindor::audio::audio_trace {
class Tracer;
}

namespace brindor::app::settings::terms {
class Terms;
}

namespace brindor::hotkey::shadow {
class Shadow;
}  // namespace brindor::hotkey::shadow

namespace brindor::hud::controller::shadow {
class Shadow;
}

namespace brindor::app::startup {

// The crash reporter, the identity thread, the private crash folder, the
// crash context log and the tap guard's process facts.
void crash_steps_at_launch(const std::string& version, const platform::SystemFacts& facts);

// The launch sweep of what killed writers left: the leftover temporaries in
// the data folder and in every store folder below it.
void sweep_store_temporaries();

// The third log target: every line copied into the crash context log.
std::shared_ptr<util::log::Sink> context_log_target();

// What the exit steps call in the crash, meeting, HUD, history and hotkey
// parts; with a shadow, the exit flushes it. A guard failure the last
// session left goes to the statistics handle `telemetry` finds (default: the process's).
// A reopen brings up the window opening Brindor shows, by the terms `terms`
// holds (default: terms.toml in the data folder).
std::shared_ptr<ExitHost> make_exit_host(std::shared_ptr<hotkey::shadow::Shadow> shadow = nullptr,
                                         hosts::TelemetryLookup telemetry = {},
                                         std::shared_ptr<hud::controller::shadow::Shadow> hud_shadow = nullptr,
                                         std::shared_ptr<settings::terms::Terms> terms = {});

// Steps 10 and 11: the audio controller and the saved input device.
// [microphone wiring] The silence watch's notice listener comes back beside it.
struct AudioParts {
  std::shared_ptr<audio::AudioController> controller;
  std::shared_ptr<audio::mic_rule::NoticeListener> notices;
  std::shared_ptr<audio::audio_trace::Tracer> trace;
};
AudioParts start_audio(platform::Platform& platform);

// The shell's context from the embedded one: identity, the declared windows
// and the gate every call passes. The gate finds an application command's
// topic in `commands`; without a table it can tell the pages' grants of
// built-ins only, and lets application commands through.
shell::BuildContext shell_context(const webui::EmbeddedContext& embedded,
                                  std::shared_ptr<const commands::CommandTable> commands = nullptr);

// Configures the shell, runs its event loop (the launch runs as its setup
// hook); answers the exit status.
int run_shell(std::shared_ptr<platform::Platform> platform, std::shared_ptr<AppContext> ctx, const webui::EmbeddedContext& embedded);

}  // namespace brindor::app::startup
