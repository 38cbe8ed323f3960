#pragma once
// The application's side of the host interfaces that subsystems declare:
// what each needs of the parts of the application around it.
#include <memory>

#include "inference/supervisor.h"

namespace brindor::app {

// The sidecar supervisor's follow-ups. The menu-bar menu, the HUD and the
// first-run model reconcile join here as they are built.
class AppSupervisorHost final : public inference::SupervisorHost {
 public:
  void inference_status_shown(std::string_view status, const std::optional<std::string>& message) override;
  void spawn_onboarding_reconcile(uint8_t occasion) override;
  void remove_snippet_near_misses() override;
};

}  // namespace brindor::app
