#pragma once
// Process entry and the start-up sequence, in the fixed order the rest of
// the system relies on. Start-up runs once, on the main thread.
//
// The order, from the process's first line to the running application (each step and the function that runs it):
//  1. main (src/main.cpp): --help and --version through command_line::answer, else run() below.
//  2. prepare_process (startup.cpp): util::log::hold_until_installed (what start-up logs before run_shell
//     installs the log's targets is written once they are), the HOME check, quit_signals::block_quit_signals,
//     the embedded context on its own thread, core::paths::init, core::dev_env::scrub_environment,
//     core::paths::migrate_legacy_if_needed.
//  3. claim_single_instance (single_instance.h): one copy per session; a second launch hands over and ends.
//  4. platform::Platform::make_default: the desktop's facilities, or the stand-ins where none answers;
//     sim_script::script_file_panels_from_environment scripts a sim desktop's file panels.
//  5. crash_steps_at_launch (startup_steps.h): the crash reporter, the identity thread, the crash folder and
//     context log, the tap guard's process facts.
//  6. core::secrets::install_keychain and read_keychain_in_background: the settings' keychain items.
//  7. assemble_context (startup.cpp): the long-lived services, in their order, into the AppContext.
//  8. run_shell (shell_setup.cpp): the command table, the run events, the front end (choose_front_end), the
//     shell's managed state, plugins and URI schemes; then the shell's event loop.
//  9. launch (launch.cpp), the shell's setup hook: launch_sequence::run over AppLaunchHost, whose numbered steps
//     are listed in order in launch_sequence.h; its `wire` step is wire() (wiring.h), which builds every
//     subsystem object and host adapter (app/hosts/) once.
// 10. RunEvents (run_events.h): exit requested, exit and reopen, the quit-signal listener, the exit watchdog.
#include <functional>
#include <optional>

#include "webui/context.h"

namespace brindor::app::startup {

// Builds the embedded application context; throwing means it could not be built.
using ContextBuilder = std::function<webui::EmbeddedContext()>;

inline constexpr std::string_view kHomeMissingMessage =
    "Brindor cannot start: HOME env var is not set. Open the app normally from your desktop's application menu.";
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
