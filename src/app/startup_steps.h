#pragma once
// The start-up steps that call into other subsystems, kept apart from the
// order in startup.cpp.
#include <functional>
#include <memory>
#include <string>

#include "core/app_context.h"
#include "app/run_events.h"
#include "util/log.h"
#include "platform/platform.h"
#include "webui/context.h"

namespace brindor::mic_rule {
class NoticeListener;
}

namespace brindor::app {

// Steps 7 and 8: the crash-at-launch steps and the tap guard's process facts.
void crash_steps_at_launch(const std::string& version, const platform::SystemFacts& facts);

// The third log target: every line copied into the crash context log.
std::shared_ptr<util::log::Sink> context_log_target();

// What the exit steps call in the crash, meeting, HUD, history and hotkey parts.
std::shared_ptr<ExitHost> make_exit_host();

// Steps 10 and 11: the audio controller and the saved input device.
// [microphone wiring] The silence watch's notice listener comes back beside it.
struct AudioParts {
  std::shared_ptr<audio::AudioController> controller;
  std::shared_ptr<mic_rule::NoticeListener> notices;
};
AudioParts start_audio(platform::Platform& platform);

// Steps 19 and 20: configure the shell, run its event loop; answers the exit status.
int run_shell(std::shared_ptr<platform::Platform> platform, std::shared_ptr<AppContext> ctx, const webui::EmbeddedContext& embedded);

}  // namespace brindor::app
