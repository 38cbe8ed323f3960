#pragma once
// One copy of the application per user session and flavour. The first launch
// holds a lock named after the bundle identifier in the user's runtime folder
// (the data folder when there is none) and one in the data folder, whose text
// names its socket; a later launch that finds either held asks that copy to
// reopen, says so in one line and ends with status 0. Scripted runs and tests
// give each run its own HOME and XDG_RUNTIME_DIR, so they never meet the
// user's copy.
#include <optional>
#include <string_view>

#include "platform/posix/single_instance.h"
#include "shell/app.h"

namespace brindor::app::startup {

struct InstanceClaim {
  std::optional<platform::posix::InstanceLock> lock;       // held for the whole run
  std::optional<platform::posix::InstanceLock> data_lock;  // the data folder's, held as long
  std::optional<int> exit_status;                     // set when this launch must end now
};

// Right after the folders are known, before anything of the run starts.
InstanceClaim claim_single_instance(std::string_view product_name);

// At launch: the running copy accepts the reopen of later launches and hands
// it to the shell as the reopen run event.
void serve_reopen(shell::AppHandle app);
// On exit: later launches are no longer answered.
void stop_reopen(shell::AppHandle app);

}  // namespace brindor::app::startup
