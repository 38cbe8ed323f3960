#pragma once
// Choosing the speech engine, its tier and, optionally, one model: the choice
// is saved and the sidecar restarted so that its environment carries it.
//
// select_backend runs under the onboarding reconcile lock: it saves through core::secrets::apply_backend_selection
// (whose refusals save nothing), announces a cleared onboarding model and restarts through the Restart it is
// given (AppModelsHost::restart, the supervisor's restart_inference_now). get_backend_selection is the
// settings' reply.
#include <expected>
#include <functional>
#include <string>

#include "core/config.h"
#include "core/secrets_updates.h"
#include "models/onboarding_intent.h"

namespace brindor::models::backend_selection {

inline constexpr std::string_view kIntentCleared = "onboarding: intent cleared (user_choice)";

// Restarts the sidecar (deferred while a model download runs); an error text
// when it does not come back.
using Restart = std::function<std::expected<void, std::string>()>;

// Refuses an unknown backend or tier and the cloud engine it cannot use
// (nothing saved then); otherwise, under the onboarding reconcile lock, saves
// the choice, clears a pending onboarding model (logged, and the onboarding
// status sent once) and restarts the sidecar. A save failure restarts nothing.
std::expected<void, std::string> select_backend(onboarding_intent::IntentHost& host, const Restart& restart,
                                                const core::secrets::BackendChoice& choice, core::config::Flavour flavour);

}  // namespace brindor::models::backend_selection
