/*
 * Joins the take's on-disk mirror and the recovery stores to the application. DiskTakeMirror
 * starts and disposes of mirrors and turns the mirror's typed results into text. Sweeps asked for
 * by a take or by a cleanup meet in sweep_recovery_stores, which runs the full sweep through
 * AppSweepHost when the application context exists and only the mirror's own sweep of cancelled
 * takes when it does not.
 */
#include "app/hosts/mirror_host.h"

#include "app/app_context.h"
#include "app/startup/recovery_sweep.h"
#include "dictation/take_context.h"
#include "mirror/pending_stores.h"

#include "mirror/adoption.h"
#include "mirror/finished.h"
#include "mirror/movers.h"
#include "mirror/port.h"
#include "mirror/readers.h"
#include "mirror/recovery_audio.h"
#include "mirror/store_layout.h"

namespace brindor::app::hosts {

std::shared_ptr<audio::MirrorStart> DiskTakeMirror::start_for(const std::string& session_id) {
  return mirror::mirror_start(mirror::StoreLayout::for_recording(session_id));
}

// The cleanup object acts when it goes out of scope, so its fields must all be set before the
// function returns. Keep and released are opposites: keep true gives released false. A finished
// mirror that yields no handle leaves nothing to clean up.
void DiskTakeMirror::dispose(const std::string&, std::unique_ptr<audio::FinishedMirror> finished, bool keep) {
  auto handle = mirror::Finished::from(std::move(finished));
  if (!handle) return;
  mirror::MirrorCleanup cleanup;  // its drop does the work
  cleanup.app = cleanup_;
  cleanup.finished = std::move(handle);
  cleanup.released = !keep;
  cleanup.keep = keep;
}

// With the runtime gone the task runs on the calling thread, so the cleanup still happens but the
// caller waits for it.
void AppCleanupHost::spawn_blocking(std::function<void()> task) {
  if (auto runtime = runtime_.lock()) {
    runtime->spawn_blocking(std::move(task));
    return;
  }
  task();
}

void AppCleanupHost::sweep_recovery_stores() {
  if (auto app = app_.lock()) {
    app::hosts::sweep_recovery_stores(*app);
    return;
  }
  (void)mirror::sweep_cancelled();
}

// Runs the change only while holding the claim on pending mutations. False means the claim was
// refused and the change did not run; true means it ran, even when there is no take context to
// notify.
bool AppSweepHost::mutate_pending(const std::optional<std::string>& session_id, const std::function<void()>& change) {
  auto claimed = ctx_.state->try_claim_pending_mutation(session_id);
  auto* claim = std::get_if<core::state::PendingMutationClaim>(&claimed);
  if (!claim) return false;
  change();
  // The claim ends here and not at the end of the scope, so the telemetry and paste chord steps
  // run without it.
  claim->claim.release();
  if (!ctx_.takes) return true;
  const auto& services = ctx_.takes->services;
  // The claim can carry a guard failure still to be reported; it is recorded only after the change
  // has been made.
  if (claim->pending) services.telemetry->record_guard_failure(*claim->pending);
  services.gates->reconcile_paste_chord();
  return true;
}

// Without a take context no toast is reported.
bool AppSweepHost::toast_showing() { return ctx_.takes && ctx_.takes->services.hud->toast_showing(); }

std::optional<core::state::LastSession> AppSweepHost::last_session() { return ctx_.state->last_session(); }

// Check and drop go to the recoveries as one call. Asking first and dropping afterwards would
// leave a gap in which a recovery could be requested.
bool AppSweepHost::unless_recovering(const std::string& recording_id, const std::function<void()>& drop) {
  return ctx_.recoveries->unless_requested(recording_id, drop);
}

void AppSweepHost::emit_cleared() { app_.emit(startup::recovery_sweep::kRecoveryAudioCleared); }

// For callers that hold only the application handle. The shared pointer taken here keeps the
// context alive until the sweep returns.
void sweep_recovery_stores(const shell::AppHandle& app) {
  auto ctx = app.try_state<AppContext>();
  if (!ctx) {
    (void)mirror::sweep_cancelled();  // before the context exists only the mirror's own sweep can run
    return;
  }
  sweep_recovery_stores(app, *ctx);
}

// Runs on the calling thread and discards the sweep's result. Host and stores live on this stack
// frame, so they last just as long as the sweep.
void sweep_recovery_stores(const shell::AppHandle& app, AppContext& ctx) {
  AppSweepHost host(app, ctx);
  mirror::TakeMirrorStores stores;
  (void)startup::recovery_sweep::sweep(host, stores);
}

void DiskTakeMirror::sweep_recovery_stores(const shell::AppHandle& app) { app::hosts::sweep_recovery_stores(app); }

void DiskTakeMirror::hold_for_undo(const std::string& session_id) { mirror::recovery_audio::hold_for_undo(session_id); }

// Success means the mirror reported the recording settled; otherwise its error comes back as
// display text.
std::expected<void, std::string> DiskTakeMirror::wait_for_cancelled(const std::string& recording_id,
                                                                    std::chrono::milliseconds limit) {
  auto settled = mirror::wait_for_cancelled(recording_id, limit);
  if (!settled) return std::unexpected(settled.error().display());
  return {};
}

// The outcome travels as a word, so callers depend on these exact spellings.
std::expected<std::string, std::string> DiskTakeMirror::discard_cancelled(const std::string& recording_id) {
  auto removed = mirror::discard_cancelled(recording_id);
  if (!removed) return std::unexpected(removed.error().message);
  switch (*removed) {
    case mirror::Discard::Deleted: return std::string("Deleted");
    case mirror::Discard::Deferred: return std::string("Deferred");
    case mirror::Discard::Nothing: return std::string("Nothing");
  }
  // Reached only by a value outside the three named ones; it also gives the function a return on
  // every path.
  return std::string("Nothing");
}

// The store tag on each entry is what tells a rescued take from a cancelled one once both are in
// the same list type.
std::vector<history::trash::Leftover> MirrorTakeStores::rescued_in(const std::filesystem::path& cancelled) {
  std::vector<history::trash::Leftover> out;
  for (const auto& r : mirror::list_rescued_in(cancelled)) {
    out.push_back({history::trash::Store::Rescue, r.recording_id, r.started_at, r.duration_ms});
  }
  return out;
}

// Same mapping as rescued_in, in the order the mirror lists the takes; an empty listing gives an
// empty vector.
std::vector<history::trash::Leftover> MirrorTakeStores::cancelled_in(const std::filesystem::path& cancelled) {
  std::vector<history::trash::Leftover> out;
  for (const auto& c : mirror::list_cancelled_in(cancelled)) {
    out.push_back({history::trash::Store::Cancelled, c.recording_id, c.started_at, c.duration_ms});
  }
  return out;
}

}  // namespace brindor::app::hosts
