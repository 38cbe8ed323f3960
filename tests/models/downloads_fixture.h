#pragma once
// A download host that records what the routine does: the events (with the
// registry entry of their key as it stood when each was sent), the
// statistics entries, the tray refetches and the reconciles asked for.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "models/downloads.h"
#include "models/onboarding_intent.h"

namespace brindor::models::test {

struct SeenEvent {
  std::string name;
  std::string payload;                       // compact JSON
  std::optional<downloads::DownloadFrame> entry;  // the registry entry of the payload's key then
};

class RecordingHost : public downloads::DownloadHost, public onboarding_intent::IntentHost {
 public:
  explicit RecordingHost(std::string address) : address_(std::move(address)) {}

  downloads::Registry& registry() override { return library.downloads; }
  downloads::OnboardingState& onboarding() override { return library.onboarding; }
  std::string sidecar_address() override { return address_; }
  void download_started() override { ++active; }
  bool download_ended() override {
    --active;
    return restart_on_end;
  }
  void emit(std::string_view event, util::OrderedJson payload) override;
  std::optional<std::string> onboarding_pending_key() override { return pending_key; }
  void refresh_tray_model_menu() override { ++tray_refetches; }
  void spawn_onboarding_reconcile(std::string_view trigger) override;
  void record_download(const downloads::DownloadRecord& record) override;
  inference::Duration stream_read_limit() override { return read_limit; }
  inference::Duration pause_limit() override { return pause_wait; }

  downloads::DownloadHost& downloads() override { return *this; }
  std::mutex& reconcile_lock() override { return library.reconcile; }
  std::string reconcile_under_lock(std::string_view trigger) override;

  std::vector<SeenEvent> events() const;
  std::vector<std::string> event_payloads(std::string_view name) const;
  std::vector<downloads::DownloadRecord> records() const;
  std::vector<std::string> reconciles() const;

  downloads::Library library;
  std::optional<std::string> pending_key;
  bool restart_on_end = false;
  inference::Duration read_limit = inference::endpoints::kDownloadReadLimit;
  inference::Duration pause_wait = inference::endpoints::kPauseLimit;
  std::string reconcile_word = "download";
  std::atomic<int> active{0};
  std::atomic<int> tray_refetches{0};
  // Set while the reconcile runs: whether the caller held the lock.
  std::optional<bool> reconcile_held_lock;

 private:
  std::string address_;
  mutable std::mutex mu_;
  std::vector<SeenEvent> events_;
  std::vector<downloads::DownloadRecord> records_;
  std::vector<std::string> reconciles_;
};

}  // namespace brindor::models::test
