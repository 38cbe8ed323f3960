#pragma once
// Process entry and the start-up sequence, in the fixed order the rest of
// the system relies on. Start-up runs once, on the main thread.
#include <functional>

#include "webui/context.h"

namespace brindor::app {

// Builds the embedded application context; throwing means it could not be built.
using ContextBuilder = std::function<webui::EmbeddedContext()>;

inline constexpr std::string_view kHomeMissingMessage =
    "Brindor cannot start: HOME env var is not set. Open the app normally from Finder, Dock, or Spotlight.";
inline constexpr std::string_view kContextFailedMessage =
    "error: the generated application context failed during creation";
inline constexpr size_t kContextThreadStack = 8 * 1024 * 1024;

// Runs the whole start-up and the event loop; answers the process exit status.
int run(const ContextBuilder& build_context);

}  // namespace brindor::app
