#pragma once
// Process entry and the start-up sequence, in the fixed order the rest of
// the system relies on. Start-up runs once, on the main thread.
#include <functional>
#include <optional>

#include "webui/context.h"

namespace brindor::app::startup {

// Builds the embedded application context; throwing means it could not be built.
using ContextBuilder = std::function<webui::EmbeddedContext()>;

inline constexpr std::string_view kHomeMissingMessage =
    "Brindor cannot start: HOME env var is not set. Open the app normally from Finder, Dock, or Spotlight.";
inline constexpr std::string_view kContextFailedMessage =
    "error: the generated application context failed during creation";
inline constexpr size_t kContextThreadStack = 8 * 1024 * 1024;

// The process checks before any service: the HOME check, the embedded
// context, the folders, the environment scrub and the move of former folders. Answers the context, or
// the exit status when start-up must stop (2 without HOME, 101 when the
// context cannot be built).
struct Prepared {
  std::optional<webui::EmbeddedContext> context;
  int exit_status = 0;
};
Prepared prepare_process(const ContextBuilder& build_context);

// Runs the whole start-up and the event loop; answers the process exit status.
int run(const ContextBuilder& build_context);

}  // namespace brindor::app::startup
