#pragma once
// The application's side of a cancelled take's recovery: the failed-clip
// store, the archive, the history, the paste and the clipboard, the take
// mirror's stores and the events. AppRecoveryHosts (in TakeServices) makes
// one AppRecoveryHost per recovery, over the take's mirror meta.
//
// Its fold goes through the recording stores long dictation uses. The undo toast's closing (AppHudWindowHost)
// ends the undo holds and, with recent audio off, sweeps on the blocking pool.
#include <memory>
#include <optional>
#include <string>

#include "dictation/recovery.h"
#include "dictation/retry_host.h"
#include "mirror/meta.h"
#include "shell/app.h"

namespace brindor::dictation::long_recording {
class SegmentTurns;
}
namespace brindor::util {
class Runtime;
}

namespace brindor::app::hosts {

class AppRecoveryHost final : public dictation::recovery::RecoveryHost {
 public:
  struct Parts {
    shell::AppHandle app;
    std::shared_ptr<dictation::TakeContext> takes;
    mirror::MirrorMeta meta;
    // The first attempt's way to the sidecar; none answers every segment as not ready.
    std::shared_ptr<dictation::attempt_ladder::RetryHost> retry;
    std::shared_ptr<dictation::long_recording::SegmentTurns> turns;  // their stores fold the recording; none: no fold
    bool ready = false;  // the sidecar became ready before the recovery
  };
  explicit AppRecoveryHost(Parts parts) : parts_(std::move(parts)) {}

  void mark_failed(const history::pending::PendingClip& clip) override;
  std::expected<void, std::string> release_pair(const history::pending::PendingClip& clip,
                                                const std::optional<dictation::recovery::TranscribeOutcome>& transcript) override;
  size_t rows_present(const std::vector<std::string>& session_ids) override;
  void remove_mirror() override;
  bool paste(const std::string& text) override;
  bool copy(const std::string& text) override;
  void write_row(const history::pending::PendingClip& clip, const dictation::recovery::TranscribeOutcome& transcript,
                 const dictation::recovery::RowLink& link, bool last, uint32_t segments) override;
  std::expected<dictation::recovery::TranscribeOutcome, core::error::ClientError> transcribe(
      const history::pending::PendingClip& clip, std::span<const uint8_t> pcm) override;
  std::expected<void, std::string> save_rescue(const history::pending::PendingClip& clip,
                                               std::vector<uint8_t> pcm) override;
  std::expected<std::vector<uint8_t>, std::string> replay(uint32_t index) override;
  void delete_clip(const std::string& session_id) override;
  uint64_t min_recording_ms() override;
  std::optional<uint16_t> silence_floor() override;
  std::optional<dictation::long_recording::RecordingStores> recording_stores() override;

 private:
  Parts parts_;
};

class AppRecoveryHosts final : public dictation::recovery::RecoveryHosts {
 public:
  AppRecoveryHosts(std::shared_ptr<dictation::attempt_ladder::RetryHost> retry,
                   std::shared_ptr<dictation::long_recording::SegmentTurns> turns)
      : retry_(std::move(retry)), turns_(std::move(turns)) {}
  std::unique_ptr<dictation::recovery::RecoveryHost> host_for(const shell::AppHandle& app,
                                                              dictation::TakeContext& takes,
                                                              const mirror::MirrorMeta& meta, bool ready) override;

 private:
  std::shared_ptr<dictation::attempt_ladder::RetryHost> retry_;
  std::shared_ptr<dictation::long_recording::SegmentTurns> turns_;
};

}  // namespace brindor::app::hosts
