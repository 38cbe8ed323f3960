#pragma once
// The take's mirror seam, served by the take mirror: every take is copied to
// disk while it is recorded and kept or discarded when its clip is settled.
#include "dictation/take_host.h"
#include "history/trash.h"

namespace brindor::app {

class DiskTakeMirror final : public dictation::TakeMirror {
 public:
  std::shared_ptr<audio::MirrorStart> start_for(const std::string& session_id) override;
  void dispose(const std::string& session_id, std::unique_ptr<audio::FinishedMirror> mirror, bool keep) override;
  void sweep_recovery_stores(const shell::AppHandle& app) override;
  void hold_for_undo(const std::string& session_id) override;
  std::expected<void, std::string> wait_for_cancelled(const std::string& recording_id,
                                                      std::chrono::milliseconds limit) override;
  std::expected<std::string, std::string> discard_cancelled(const std::string& recording_id) override;
};

// The mirror's rescue and cancelled stores as a clear of the history lists them.
class MirrorTakeStores final : public history::trash::TakeStores {
 public:
  std::vector<history::trash::Leftover> rescued_in(const std::filesystem::path& cancelled) override;
  std::vector<history::trash::Leftover> cancelled_in(const std::filesystem::path& cancelled) override;
};

}  // namespace brindor::app
