#pragma once
// Meeting capture's start-up in a developer build: the recorder over the
// machine's devices, and its close at quit.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "recordings/capture/recorder.h"
#include "recordings/model/errors.h"

namespace brindor::app {
struct AppContext;
}

namespace brindor::app::meetings {

// The meeting's hold on the microphone (recordings::hotkey's hold and release
// over the capture owner): busy "dictation" while a take runs (`take_runs`) or
// holds the claim, else busy "microphone_owner" when another feature holds it.
struct MeetingMicHold {
  std::function<std::expected<void, recordings::model::RecError>()> hold;
  std::function<void()> release;
};
MeetingMicHold meeting_mic_hold(std::function<bool()> take_runs);

// The recorder's parts over `devices`: the microphone hold, the dictation
// probe (idle once the meeting events have the application) and the trace.
recordings::capture::RecorderParts meeting_recorder_parts(const AppContext& ctx,
                                                          std::shared_ptr<recordings::capture::Devices> devices,
                                                          const std::string& app_version, bool dev);

// Builds the recorder once (later calls change nothing); the platform and
// the context outlive it.
void init_meeting_capture(platform::Platform& platform, const AppContext& ctx, const std::string& app_version,
                          bool dev);

// Closes a running meeting recording for the next launch to keep.
void finish_meeting_for_quit();

}  // namespace brindor::app::meetings
