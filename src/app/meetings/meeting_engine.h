#pragma once
// The meeting transcription engine's start-up in a developer build, right
// after the recorder's: the sidecar's address and token, the resource
// folder, and the sidecar's state as the application hears it.
#include "app/app_context.h"
#include "shell/app.h"

namespace brindor::app::meetings {

void init_meeting_engine(const shell::AppHandle& app, const AppContext& ctx);

}  // namespace brindor::app::meetings
