#pragma once
// Live bookmarks' start-up in a developer build, after the recorder and the
// meeting engine: the press machine over the process's recorder (its clock
// and note cuts), the note encoder, the meeting gate and the engine's
// on-device recogniser for the notes' text.
#include <memory>

#include "platform/system_tools.h"
#include "recordings/bookmarks_live/bookmarks_live.h"
#include "util/runtime.h"

namespace brindor::app::meetings {

// The machine's parts; the runtime and the tools outlive the process's machine.
recordings::bookmarks_live::AppParts meeting_bookmark_parts(util::Runtime& runtime, platform::SystemTools& tools);

// Builds the machine and registers its recording hooks, once per process.
void init_meeting_bookmarks(util::Runtime& runtime, platform::SystemTools& tools);

}  // namespace brindor::app::meetings
