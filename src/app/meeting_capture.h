#pragma once
// Meeting capture's start-up in a developer build: the recorder over the
// machine's devices, and its close at quit.
#include <string>

#include "platform/platform.h"

namespace brindor::app {

// Builds the recorder once (later calls change nothing); the platform
// outlives it.
void init_meeting_capture(platform::Platform& platform, const std::string& app_version, bool dev);

// Closes a running meeting recording for the next launch to keep.
void finish_meeting_for_quit();

}  // namespace brindor::app
