#pragma once
// The models topic: the shipped model's status, the recogniser's status and
// its keep-warm preference, the re-transcription of archived clips, and the
// model library (catalog, downloads, pause, delete, the onboarding model).
#include <memory>

#include "app/commands/table.h"
#include "models/backend_selection.h"
#include "models/downloads.h"
#include "models/onboarding_intent.h"
#include "shell/app.h"

namespace brindor::app::commands {

void add_models_commands(CommandTable& table, const Services& services);

// The application's side of a download and of the onboarding intent: the
// sidecar of the shared context, its supervisor's download count, the events
// to every window, the settings' pending key and the statistics.
class AppModelsHost : public models::downloads::DownloadHost, public models::onboarding_intent::IntentHost {
 public:
  AppModelsHost(shell::AppHandle app, std::shared_ptr<app::AppContext> ctx,
                std::shared_ptr<models::downloads::Library> library);

  models::downloads::Registry& registry() override { return library_->downloads; }
  models::downloads::OnboardingState& onboarding() override { return library_->onboarding; }
  std::string sidecar_address() override;
  void download_started() override;
  bool download_ended() override;
  void emit(std::string_view event, util::OrderedJson payload) override;
  std::optional<std::string> onboarding_pending_key() override;
  void refresh_tray_model_menu() override { library_->refresh_tray_model_menu(); }
  void spawn_onboarding_reconcile(std::string_view trigger) override { library_->spawn_onboarding_reconcile(trigger); }
  void record_download(const models::downloads::DownloadRecord& record) override;

  models::downloads::DownloadHost& downloads() override { return *this; }
  std::mutex& reconcile_lock() override { return library_->reconcile; }
  std::string reconcile_under_lock(std::string_view trigger) override { return library_->reconcile_under_lock(trigger); }

  // The supervisor's restart of the shared context's sidecar.
  models::backend_selection::Restart restart() const;

 private:
  shell::AppHandle app_;
  std::shared_ptr<app::AppContext> ctx_;
  std::shared_ptr<models::downloads::Library> library_;
};

}  // namespace brindor::app::commands
