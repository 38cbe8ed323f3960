#pragma once
// The application's side of the first-run model reconcile: the settings'
// intent, the model library's downloads and onboarding state, the sidecar's
// catalog and its supervisor's restart. Runs go one at a time on the blocking
// pool under the library's reconcile lock; the status reaches every window as
// "onboarding_model_status".
//
// app::hosts::AppOnboardingHost goes over the settings' intent, the library's downloads and onboarding state, the
// catalog and Supervisor::restart_inference_now. wire() installs the library's two reconcile hooks
// (install_onboarding_reconcile): a spawned run waits for Library::reconcile on the blocking pool, so runs
// never overlap and none is dropped, and set_onboarding_model runs its own under the lock it already holds.
// AppSupervisorHost turns the supervisor's occasions into the Launch, Restart and Respawn triggers. A
// download the reconcile starts holds a guard that removes its reserved entry unless the download ran to its
// end (a throw, or a task the runtime dropped unstarted), so setup never stays "downloading".
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "models/downloads.h"
#include "models/onboarding.h"
#include "shell/app.h"
#include "util/json.h"

namespace brindor::util {
class Runtime;
}

namespace brindor::app {
struct AppContext;
}

namespace brindor::app::hosts {

inline constexpr std::string_view kOnboardingStatusEvent = "onboarding_model_status";

class AppOnboardingHost final : public models::onboarding::Host {
 public:
  AppOnboardingHost(shell::AppHandle app, std::shared_ptr<AppContext> ctx,
                    std::shared_ptr<models::downloads::Library> library, std::shared_ptr<util::Runtime> runtime);

  std::optional<std::string> pending_key() override;
  std::string saved_tier() override;
  void clear_intent(models::onboarding::ClearReason reason) override;
  void start_download(const std::string& key) override;
  void status_changed() override;
  bool download_running(const std::string& key) override;
  void reserve_download(const std::string& key) override;
  void set_error(std::optional<std::string> message) override;
  std::expected<util::Json, std::string> fetch_catalog() override;
  bool sidecar_ready() override;
  uint32_t activations() override;
  void count_activation() override;
  std::expected<void, std::string> activate(const std::string& key, const std::string& tier) override;
  std::expected<void, std::string> restart_sidecar() override;

 private:
  shell::AppHandle app_;
  std::shared_ptr<AppContext> ctx_;
  std::shared_ptr<models::downloads::Library> library_;
  std::shared_ptr<util::Runtime> runtime_;
};

// The settings' pending model key, untrimmed; none when it holds only white space.
std::optional<std::string> onboarding_pending_key();
// {key, phase, pct, message} now.
util::OrderedJson onboarding_status_now(const models::downloads::Library& library);

// Sets the library's reconcile hooks (a spawned run, a run under the caller's
// lock) over this application. Call once, before any command runs.
void install_onboarding_reconcile(shell::AppHandle app, std::shared_ptr<AppContext> ctx,
                                  std::shared_ptr<models::downloads::Library> library,
                                  std::shared_ptr<util::Runtime> runtime);

// The supervisor's occasion (0 launch, 1 restart, 2 respawn) as a trigger.
models::onboarding::Trigger trigger_of_occasion(uint8_t occasion);

}  // namespace brindor::app::hosts
