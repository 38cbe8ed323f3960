#pragma once
// The held history deletes carried out over the running application's
// stores, at launch after the recovery stores are swept and at exit.
#include <cstddef>

#include "dictation/held_delete.h"
#include "shell/app.h"

namespace brindor::app {
struct AppContext;
}

namespace brindor::app::startup {

// The steps over the context's history, recorder and take context.
dictation::held_delete::Steps held_delete_steps(const shell::AppHandle& app, AppContext& ctx);
// Completes what is held; answers how many (the caller logs them).
size_t complete_held_deletes(const shell::AppHandle& app, AppContext& ctx);

}  // namespace brindor::app::startup
