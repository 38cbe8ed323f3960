#pragma once
// The take's mirror seam, served by the take mirror: every take is copied to
// disk while it is recorded and kept or discarded when its clip is settled.
#include "app/startup/recovery_sweep.h"
#include "dictation/take_host.h"
#include "history/trash.h"
#include "mirror/cleanup.h"
#include "util/runtime.h"

namespace brindor::app {
struct AppContext;
}

namespace brindor::app::hosts {

// The recorder, the HUD and the events as a sweep of the recovery stores needs them.
class AppSweepHost final : public startup::recovery_sweep::SweepHost {
 public:
  AppSweepHost(shell::AppHandle app, AppContext& ctx) : app_(std::move(app)), ctx_(ctx) {}
  bool mutate_pending(const std::optional<std::string>& session_id, const std::function<void()>& change) override;
  bool toast_showing() override;
  std::optional<core::state::LastSession> last_session() override;
  bool unless_recovering(const std::string& recording_id, const std::function<void()>& drop) override;
  void emit_cleared() override;

 private:
  shell::AppHandle app_;
  AppContext& ctx_;
};

// The sweep of every recovery store; only the mirror's own sweep before the context exists.
void sweep_recovery_stores(const shell::AppHandle& app);
void sweep_recovery_stores(const shell::AppHandle& app, AppContext& ctx);

// The take mirror's clean-ups run on the runtime's blocking pool and end in a
// sweep of the recovery stores.
class AppCleanupHost final : public mirror::CleanupHost {
 public:
  AppCleanupHost(const shell::AppHandle& app, std::weak_ptr<util::Runtime> runtime)
      : app_(app), runtime_(std::move(runtime)) {}
  void spawn_blocking(std::function<void()> task) override;
  void sweep_recovery_stores() override;

 private:
  shell::WeakAppHandle app_;
  std::weak_ptr<util::Runtime> runtime_;
};

class DiskTakeMirror final : public dictation::TakeMirror {
 public:
  explicit DiskTakeMirror(std::shared_ptr<mirror::CleanupHost> cleanup) : cleanup_(std::move(cleanup)) {}
  std::shared_ptr<audio::MirrorStart> start_for(const std::string& session_id) override;
  void dispose(const std::string& session_id, std::unique_ptr<audio::FinishedMirror> mirror, bool keep) override;
  void sweep_recovery_stores(const shell::AppHandle& app) override;
  void hold_for_undo(const std::string& session_id) override;
  std::expected<void, std::string> wait_for_cancelled(const std::string& recording_id,
                                                      std::chrono::milliseconds limit) override;
  std::expected<std::string, std::string> discard_cancelled(const std::string& recording_id) override;

 private:
  std::shared_ptr<mirror::CleanupHost> cleanup_;
};

// The mirror's rescue and cancelled stores as a clear of the history lists them.
class MirrorTakeStores final : public history::trash::TakeStores {
 public:
  std::vector<history::trash::Leftover> rescued_in(const std::filesystem::path& cancelled) override;
  std::vector<history::trash::Leftover> cancelled_in(const std::filesystem::path& cancelled) override;
};

}  // namespace brindor::app::hosts
