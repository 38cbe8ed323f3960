#pragma once
// The application's side of the sidecar's model library: the catalog, the
// download routine that relays the sidecar's progress stream as
// "model_download_progress" events, the registry of downloads in flight (so a
// window opened late can catch up), pause and delete.
//
// Everything here blocks the calling thread; run it on the runtime.
//
// run_model_download keeps Library::downloads, the registry of downloads in flight (one lock, never held
// across a wait); also the snapshot. It and onboarding_intent reach the application through DownloadHost;
// app::commands::AppModelsHost (the models rows) is the application's host: the sidecar of the shared context, the
// supervisor's download count (raised under its sidecar operation lock), the settings' pending key, the
// statistics. The Library is made once and given to the rows in Services::model_library; the wiring sets its
// tray refetch to the model menu's and installs its onboarding reconcile hooks.
#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inference/endpoints.h"
#include "util/json.h"

namespace brindor::models::downloads {

inline constexpr std::string_view kProgressEvent = "model_download_progress";

// The last known state of one download, as the web views receive it.
struct DownloadFrame {
  std::string key;
  std::string phase;
  std::optional<double> pct;
  std::optional<std::string> message;

  bool operator==(const DownloadFrame&) const = default;
};

// {key, phase, pct, message} in that order; a missing or non-finite pct is null.
util::OrderedJson frame_json(const DownloadFrame& frame);
// The event's payload: {key, message, pct, phase}.
util::OrderedJson progress_payload(const DownloadFrame& frame);

// The downloads in flight, by model key. The lock is held for one lookup,
// insert, remove or copy, never across a wait.
class Registry {
 public:
  void put(DownloadFrame frame);
  // Inserts {key, "downloading"} when there is no entry for `key`; true when it inserted.
  bool reserve(const std::string& key);
  void remove(const std::string& key);
  std::optional<DownloadFrame> find(const std::string& key) const;
  std::vector<DownloadFrame> snapshot() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, DownloadFrame> entries_;
};

// The first-run state a download of the pending onboarding model reports to.
class OnboardingState {
 public:
  bool loading() const { return loading_.load(std::memory_order_acquire); }
  void set_loading(bool on) { loading_.store(on, std::memory_order_release); }
  std::optional<std::string> last_error() const;
  void set_last_error(std::optional<std::string> text);
  void reset_activations() { activations_.store(0, std::memory_order_release); }
  uint32_t activations() const { return activations_.load(std::memory_order_acquire); }
  void add_activation() { activations_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  std::atomic<bool> loading_{false};
  mutable std::mutex mu_;
  std::optional<std::string> last_error_;
  std::atomic<uint32_t> activations_{0};
};

// The published onboarding status: {key, phase, pct, message}. `pending_key`
// is the pending onboarding model, if any.
util::OrderedJson onboarding_status(const std::optional<std::string>& pending_key, const Registry& registry,
                                    const OnboardingState& onboarding);

// The process's model-library state, made once and shared by the commands,
// the onboarding host and the clip pipeline. The hooks are set before it is
// shared: the tray menu's refetch and the onboarding reconcile belong to
// their own modules, and each stays a no-op until its module sets it.
struct Library {
  Registry downloads;
  OnboardingState onboarding;
  std::mutex reconcile;  // every onboarding reconcile runs under it
  std::function<void()> refresh_tray_model_menu = [] {};
  std::function<void(std::string_view trigger)> spawn_onboarding_reconcile = [](std::string_view) {};
  // Runs one reconcile in the caller, who holds `reconcile`; the action's word.
  std::function<std::string(std::string_view trigger)> reconcile_under_lock = [](std::string_view) {
    return std::string("nothing");
  };
};

// The "started", "completed" or "failed" entry a download writes.
struct DownloadRecord {
  std::string key;
  std::string phase;
  std::optional<double> duration_s;
  std::optional<std::string> source;
  std::optional<bool> fallback;

  bool operator==(const DownloadRecord&) const = default;
};

// What the routine needs of the application.
class DownloadHost {
 public:
  virtual ~DownloadHost() = default;
  virtual Registry& registry() = 0;
  virtual OnboardingState& onboarding() = 0;
  // "127.0.0.1:{port}" of the sidecar.
  virtual std::string sidecar_address() = 0;
  // A download counts from before it talks to the sidecar (counted under the
  // sidecar operation lock) to its end; true when the end spawned a restart
  // that was held back meanwhile.
  virtual void download_started() = 0;
  virtual bool download_ended() = 0;
  // To every window; a failing emit is ignored.
  virtual void emit(std::string_view event, util::OrderedJson payload) = 0;
  // The settings' pending onboarding model, read anew; none when blank.
  virtual std::optional<std::string> onboarding_pending_key() = 0;
  // The tray model menu fetches the catalog again and redraws.
  virtual void refresh_tray_model_menu() = 0;
  // Starts one onboarding reconcile as its own task.
  virtual void spawn_onboarding_reconcile(std::string_view trigger) = 0;
  virtual void record_download(const DownloadRecord& record) = 0;
  // Injectable for tests; the stream's own limit otherwise.
  virtual inference::Duration stream_read_limit() { return inference::endpoints::kDownloadReadLimit; }
  virtual inference::Duration pause_limit() { return inference::endpoints::kPauseLimit; }
};

// Downloads `key` through the sidecar and relays its frames. Succeeds when
// the download completed or was paused; otherwise the stream's error text.
// `announce_failure` sends a failure no "error" frame told of as an event too
// (for callers that nobody waits on).
std::expected<void, std::string> run_model_download(DownloadHost& host, const std::string& key,
                                                    bool announce_failure);

// The catalog, passed through unchanged.
std::expected<util::Json, std::string> models_catalog(DownloadHost& host);
// The running download learns of the pause from its stream.
std::expected<void, std::string> pause_model_download(DownloadHost& host, const std::string& key);
// Deletes the model's files; the tray menu refetches after a success.
std::expected<void, std::string> delete_model(DownloadHost& host, const std::string& key);
// The registry's entries as a JSON array of frames, in no particular order.
util::OrderedJson downloads_snapshot(const Registry& registry);

}  // namespace brindor::models::downloads
