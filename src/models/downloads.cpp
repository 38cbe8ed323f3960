/*
 * Drives a model download through the sidecar and keeps everything that shows its progress in
 * step. run_model_download counts the download, enters it in the Registry and blocks on the
 * sidecar's stream, while handle_frame copies each frame to the registry and the windows and notes
 * in RunState how the stream went. After the stream ends, the entry is removed and the count ended
 * before the onboarding state is updated and published, because that status is computed from the
 * registry and OnboardingState at the moment of the call. The remaining functions build JSON or
 * pass a single request on.
 */
#include "models/downloads.h"

#include <chrono>
#include <cmath>

#include "inference/sidecar_http.h"

namespace brindor::models::downloads {

namespace {

namespace ep = inference::endpoints;

constexpr std::string_view kOnboardingStatusEvent = "onboarding_model_status";
constexpr std::string_view kDownloading = "downloading";
constexpr std::string_view kVerifying = "verifying";

// The test is for presence, not value, so a pct of 0 stays the number 0 and does not turn into
// null.
util::OrderedJson pct_json(const std::optional<double>& pct) {
  if (!pct || !std::isfinite(*pct)) return nullptr;
  return *pct;
}

template <class T>
util::OrderedJson optional_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

// What one routine learns from its stream.
struct RunState {
  bool error_seen = false;
  bool paused = false;
  std::optional<std::string> source;
  std::optional<bool> fallback;
};

// Frames of other phases than downloading and verifying reach the windows but not the registry, so
// a closing "done" or "error" frame cannot put itself there as a download in flight. The source
// and fallback are taken from those two closing phases, for the record written at the end of
// run_model_download.
void handle_frame(DownloadHost& host, RunState& run, const inference::DownloadProgress& p) {
  if (p.phase == "error") run.error_seen = true;
  if (p.phase == "paused") run.paused = true;
  if (p.phase == "done" || p.phase == "error") {
    run.source = p.source;
    run.fallback = p.fallback;
  }
  DownloadFrame frame{p.key, p.phase, p.pct, p.message};
  if (p.phase == kDownloading || p.phase == kVerifying) host.registry().put(frame);
  host.emit(kProgressEvent, progress_payload(frame));
}

// Ends the count on every way out of the routine, exceptions included.
class CountedDownload {
 public:
  explicit CountedDownload(DownloadHost& host) : host_(host) { host_.download_started(); }
  ~CountedDownload() {
    if (!ended_) host_.download_ended();
  }
  CountedDownload(const CountedDownload&) = delete;
  CountedDownload& operator=(const CountedDownload&) = delete;
  // True when the end spawned the held-back restart.
  bool end() {
    // Set before the call, so that the destructor does not end the count a second time, even if
    // download_ended throws.
    ended_ = true;
    return host_.download_ended();
  }

 private:
  DownloadHost& host_;
  bool ended_ = false;
};

// Whole seconds and the remaining nanoseconds are converted separately and then added: 2.5 s gives
// 2 + 500000000 / 1e9 = 2.5. The steady clock keeps a change of the system time out of the
// duration.
double seconds_since(std::chrono::steady_clock::time_point start) {
  auto elapsed = std::chrono::steady_clock::now() - start;
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

// Reads the registry and the onboarding state as they are now, so callers change both first and
// publish afterwards.
void emit_onboarding_status(DownloadHost& host, const std::string& key) {
  host.emit(kOnboardingStatusEvent, onboarding_status(key, host.registry(), host.onboarding()));
}

}  // namespace

util::OrderedJson frame_json(const DownloadFrame& frame) {
  util::OrderedJson out;
  out["key"] = frame.key;
  out["phase"] = frame.phase;
  out["pct"] = pct_json(frame.pct);
  out["message"] = optional_json(frame.message);
  return out;
}

util::OrderedJson progress_payload(const DownloadFrame& frame) {
  util::OrderedJson out;
  out["key"] = frame.key;
  out["message"] = optional_json(frame.message);
  out["pct"] = pct_json(frame.pct);
  out["phase"] = frame.phase;
  return out;
}

void Registry::put(DownloadFrame frame) {
  std::lock_guard lock(mu_);
  // Copied out because the frame, its own key included, is moved into the map by the next
  // statement.
  auto key = frame.key;
  entries_.insert_or_assign(std::move(key), std::move(frame));
}

bool Registry::reserve(const std::string& key) {
  std::lock_guard lock(mu_);
  // An existing entry is left untouched: if the key is already there at pct 40, it keeps that 40
  // and the answer is false.
  return entries_.try_emplace(key, DownloadFrame{key, std::string(kDownloading), std::nullopt, std::nullopt}).second;
}

void Registry::remove(const std::string& key) {
  std::lock_guard lock(mu_);
  entries_.erase(key);
}

std::optional<DownloadFrame> Registry::find(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  // A copy, so the caller holds nothing that another thread could change or erase once the lock is
  // released.
  return it->second;
}

std::vector<DownloadFrame> Registry::snapshot() const {
  std::lock_guard lock(mu_);
  std::vector<DownloadFrame> out;
  out.reserve(entries_.size());
  for (const auto& [key, frame] : entries_) out.push_back(frame);
  return out;
}

std::optional<std::string> OnboardingState::last_error() const {
  std::lock_guard lock(mu_);
  return last_error_;
}

void OnboardingState::set_last_error(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  last_error_ = std::move(text);
}

// The first match decides: no pending key gives idle, then a registry entry, then a stored error,
// then the loading flag. A stored error therefore hides loading until it is cleared. An entry is
// reported as downloading whatever its own phase, so one that is verifying at pct 100 shows as
// downloading at 100.
util::OrderedJson onboarding_status(const std::optional<std::string>& pending_key, const Registry& registry,
                                    const OnboardingState& onboarding) {
  util::OrderedJson out;
  out["key"] = optional_json(pending_key);
  out["phase"] = "idle";
  out["pct"] = nullptr;
  out["message"] = nullptr;
  if (!pending_key) return out;
  if (auto entry = registry.find(*pending_key)) {
    out["phase"] = kDownloading;
    out["pct"] = pct_json(entry->pct);
    out["message"] = optional_json(entry->message);
  } else if (auto error = onboarding.last_error()) {
    out["phase"] = "failed";
    out["message"] = *error;
  } else {
    out["phase"] = onboarding.loading() ? "loading" : "pending";
  }
  return out;
}

std::expected<void, std::string> run_model_download(DownloadHost& host, const std::string& key,
                                                    bool announce_failure) {
  const std::string address = host.sidecar_address();
  host.record_download({key, "started", std::nullopt, std::nullopt, std::nullopt});
  const auto start = std::chrono::steady_clock::now();
  // Counted before the stream opens; an exception from here on still ends the count through the
  // destructor.
  CountedDownload counted(host);
  host.registry().put({key, std::string(kDownloading), std::nullopt, std::nullopt});

  RunState run;
  auto result = ep::download_model_stream(
      address, key, [&](const inference::DownloadProgress& p) { handle_frame(host, run, p); },
      host.stream_read_limit());

  // This error means another routine is already downloading the key. The registry entry then
  // belongs to that routine, so it stays, and the onboarding error and status are left alone too.
  const bool already_running = !result && ep::is_download_already_running(result.error());
  if (!already_running) host.registry().remove(key);
  const bool restart_spawned = counted.end();

  // Read after the stream, since the user may have chosen another model during a long download.
  const auto pending = host.onboarding_pending_key();
  const bool for_onboarding = pending && *pending == key;

  // A pause counts as success for the caller but installs nothing: no tray refresh, no reconcile
  // and no closing record follow.
  if (result && run.paused) {
    if (for_onboarding) emit_onboarding_status(host, key);
    return result;
  }
  if (result) {
    host.refresh_tray_model_menu();
    // Set before the status is published below, which can then say "loading" now that the registry
    // entry is gone.
    if (for_onboarding) host.onboarding().set_loading(true);
    // Skipped when ending the count has just spawned the held-back restart.
    if (!restart_spawned) host.spawn_onboarding_reconcile("download_finished");
  } else {
    // An "error" frame has already been relayed to the windows by handle_frame, so a second event
    // is sent just for failures that came without one.
    if (announce_failure && !run.error_seen && !already_running) {
      host.emit(kProgressEvent, progress_payload({key, "error", std::nullopt, result.error()}));
    }
    if (for_onboarding && !already_running) host.onboarding().set_last_error(result.error());
  }
  if (for_onboarding && !already_running) emit_onboarding_status(host, key);
  host.record_download({key, result ? "completed" : "failed", seconds_since(start), run.source, run.fallback});
  return result;
}

std::expected<util::Json, std::string> models_catalog(DownloadHost& host) {
  return inference::fetch_models_catalog(host.sidecar_address());
}

std::expected<void, std::string> pause_model_download(DownloadHost& host, const std::string& key) {
  return ep::pause_model_download(host.sidecar_address(), key, host.pause_limit());
}

std::expected<void, std::string> delete_model(DownloadHost& host, const std::string& key) {
  auto deleted = ep::delete_model(host.sidecar_address(), key);
  if (deleted) host.refresh_tray_model_menu();
  return deleted;
}

util::OrderedJson downloads_snapshot(const Registry& registry) {
  auto out = util::OrderedJson::array();
  for (const auto& frame : registry.snapshot()) out.push_back(frame_json(frame));
  return out;
}

}  // namespace brindor::models::downloads
