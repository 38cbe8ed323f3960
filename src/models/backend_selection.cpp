/*
 * Applies a user's engine choice as one step under the host's reconcile lock: save, announce a
 * cleared onboarding model, restart.
 */
#include "models/backend_selection.h"

#include <mutex>

#include "models/downloads.h"
#include "util/log.h"

namespace brindor::models::backend_selection {

namespace {
constexpr std::string_view kTarget = "brindor::models";
constexpr std::string_view kOnboardingStatusEvent = "onboarding_model_status";
}  // namespace

std::expected<void, std::string> select_backend(onboarding_intent::IntentHost& host, const Restart& restart,
                                                const core::secrets::BackendChoice& choice, core::config::Flavour flavour) {
  // Held until the return, so the event and the restart also run inside the lock.
  std::lock_guard reconcile(host.reconcile_lock());
  auto cleared = core::secrets::apply_backend_selection(choice, /*clear_intent=*/true, flavour);
  if (!cleared) return std::unexpected(cleared.error().message);
  // True means a pending onboarding model was cleared; the event goes out before the restart and
  // so does not depend on its success.
  if (*cleared) {
    util::log::info(kTarget, "{}", kIntentCleared);
    auto& downloads = host.downloads();
    downloads.emit(kOnboardingStatusEvent, downloads::onboarding_status(downloads.onboarding_pending_key(),
                                                                        downloads.registry(), downloads.onboarding()));
  }
  return restart();
}

}  // namespace brindor::models::backend_selection
