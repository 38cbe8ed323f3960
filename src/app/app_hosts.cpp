#include "app/app_hosts.h"

#include <filesystem>

#include "core/paths.h"

namespace brindor::app {

void AppSupervisorHost::inference_status_shown(std::string_view, const std::optional<std::string>&) {}

void AppSupervisorHost::spawn_onboarding_reconcile(uint8_t) {}

void AppSupervisorHost::remove_snippet_near_misses() {}

}  // namespace brindor::app
