#pragma once
// The final-transcription commands' bodies: the gate, the engine started at
// launch (not_built "engine" without it), then one claim or cancel. Progress
// and outcome reach the pages as the engine's own events.
#include <string>
#include <string_view>

#include "recordings/commands/meetings.h"

namespace brindor::recordings::commands {

inline constexpr std::string_view kNotBuiltEngine = "engine";

// Queues the recording's final job and answers its job id; not_built
// "engine" also when the engine's worker is gone.
Answer transcribe(const Meetings& m, const std::string& id);
// Asks the recording's final job, if any, to stop; null.
Answer cancel_transcribe(const Meetings& m, const std::string& id);

}  // namespace brindor::recordings::commands
