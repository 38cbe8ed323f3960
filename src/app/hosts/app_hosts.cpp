/*
 * Adapters that pass requests from the supervisor, the hotkey worker and the dictionary reload on
 * to the tray, the take and the supervisor. Two do more than forward: inference_status_shown hands
 * one status to up to three receivers, and restart_inference turns a callback into a blocking
 * wait. The tray rows, model menu, library, HUD step and paste chord may each be absent, and then
 * that part is skipped.
 */
#include "app/hosts/app_hosts.h"

#include <chrono>
#include <filesystem>
#include <future>

#include "app/hosts/onboarding_host.h"
#include "core/events.h"
#include "core/paths.h"
#include "dictation/cancel.h"
#include "dictation/take.h"
#include "history/command_bodies.h"
#include "rivozuv_cloud/local_discovery.h"

namespace brindor::app::hosts {

void AppSupervisorHost::inference_status_shown(std::string_view status, const std::optional<std::string>&) {
  if (rows_) rows_->inference.show(status);
  if (auto models = models_.lock()) models->inference_status_shown(status);
  HudForward forward;
  {
    std::lock_guard lock(hud_mu_);
    // Copied under the lock and called after it, so a forward that itself calls attach_hud_forward
    // cannot deadlock on hud_mu_.
    forward = hud_forward_;
  }
  if (forward) forward(status);
}

void AppSupervisorHost::attach_hud_forward(HudForward forward) {
  std::lock_guard lock(hud_mu_);
  hud_forward_ = std::move(forward);
}

void AppSupervisorHost::spawn_onboarding_reconcile(uint8_t occasion) {
  if (library_) library_->spawn_onboarding_reconcile(models::onboarding::trigger_name(trigger_of_occasion(occasion)));
}

void AppSupervisorHost::remove_snippet_near_misses() {
  history::bodies::remove_history_text_files({rivozuv_cloud::local_discovery::snippet_near_miss_path()});
}

AppHotkeyHost::AppHotkeyHost(shell::AppHandle app, std::shared_ptr<dictation::TakeContext> takes,
                             std::shared_ptr<core::state::AppState> recorder,
                             std::function<void(std::optional<uint64_t>)> paste_chord)
    : app_(std::move(app)),
      takes_(std::move(takes)),
      recorder_(std::move(recorder)),
      paste_chord_(std::move(paste_chord)) {}

void AppHotkeyHost::toggle(const std::optional<hotkey::sm::TapTimings>& timings) {
  dictation::PressStamp press;
  // Without timings the stamp keeps its default value, and the toggle still goes through.
  if (timings) press = timings->seq;
  dictation::on_main_hotkey_from(app_, *takes_, dictation::EndedBy::Hotkey, press);
}

void AppHotkeyHost::cancel() { dictation::cancel_listening(app_, *takes_, dictation::CancelCause::Esc); }

void AppHotkeyHost::paste(std::optional<uint64_t> sequence) {
  if (paste_chord_) paste_chord_(sequence);
}

bool AppHotkeyHost::recorder_idle() { return recorder_->is_idle(); }

AppDictionaryReloadHost::AppDictionaryReloadHost(std::shared_ptr<inference::Supervisor> supervisor)
    : supervisor_(std::move(supervisor)) {}

void AppDictionaryReloadHost::wait_until_recorder_idle() { supervisor_->wait_until_recorder_idle(); }

std::expected<void, std::string> AppDictionaryReloadHost::restart_inference() {
  // A promise cannot be copied, so the callback holds it through a shared pointer and stays
  // copyable itself.
  auto done = std::make_shared<std::promise<inference::Supervisor::RestartResult>>();
  auto answer = done->get_future();
  supervisor_->restart_when_idle([done](const inference::Supervisor::RestartResult& r) { done->set_value(r); });
  try {
    // Blocks until the callback delivers, so call this from a thread that the restart does not
    // need. A restart that fails comes back as the supervisor's own result.
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("the restart was dropped at shutdown"));
  }
}

}  // namespace brindor::app::hosts
