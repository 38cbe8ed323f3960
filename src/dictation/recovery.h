#pragma once
// Recovery of a cancelled take: its kept raw audio is read back segment by
// segment, each segment saved as a failed clip, transcribed and judged, and
// the joined text delivered to one destination (pasted, the history or the
// clipboard).
//
// `run` does the segment work over a RecoveryHost, so tests drive it with a
// scripted host; `recover` is the command around it: the reader claim, the
// wait for the saved take, the recorder's retry slot under "<id>-r", the
// sidecar's readiness, then `run` over the host the application makes.
//
//   auto reply = recovery::recover({app, takes, hosts}, recording_id, destination);
//
// recovery::recover holds the command's steps: the reader claim, the wait for the saved take, the recorder's
// retry slot under "<id>-r", the readiness wait. The command row marks the take in AppContext::recoveries
// before anything else, so the sweeps leave it alone, and tells the HUD shadow its outcome through UndoReply.
// The application's host is app/recovery_host.h.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dictation/long_recording.h"
#include "dictation/recovery_destination.h"
#include "history/pending.h"
#include "inference/transport.h"
#include "mirror/meta.h"
#include "shell/app.h"
#include "util/json.h"

namespace brindor::dictation {
struct TakeContext;
}

namespace brindor::dictation::recovery {

using core::error::ClientError;
using history::pending::PendingClip;
using inference::transport::TranscribeOutcome;

// The texts the management window maps to its own messages.
inline constexpr std::string_view kBusy = "Brindor is busy transcribing; try again in a moment.";
inline constexpr std::string_view kDeleted = "This recording was deleted.";
inline constexpr std::string_view kStillSaving = "Brindor is still saving this recording. Try again in a moment.";
inline constexpr std::string_view kNoFile = "This recording is no longer available.";
inline constexpr std::string_view kUnusableMeta = "This recording cannot be read.";
inline constexpr std::string_view kNoWordsNotice =
    "No words came back from this recording, so its audio is kept. You can try again.";
inline constexpr std::string_view kPartialNotice =
    "Part of this recording could not be transcribed, so its audio is kept. You can try again.";
inline constexpr std::string_view kNotReadyDetail = "engine did not become ready before recovery";
inline constexpr std::string_view kInFlight = "in_flight";
inline constexpr std::string_view kPasteFailedCode = "paste_failed";
// An empty answer on a longer segment is the engine failing quietly, not silence.
inline constexpr uint64_t kShortSilenceMaxMs = 3000;

// "<id>-r": the retry slot's session id, the recovered rows' recording id, the key settle folds.
std::string recording_key(std::string_view recording_id);
// "<key>NN", at least two digits; `number` is 1-based.
std::string segment_session_id(std::string_view key, uint32_t number);

// 16 kHz mono s16le bytes: milliseconds (bytes / 32) and the largest magnitude (32768 for -32768).
uint64_t pcm_duration_ms(std::span<const uint8_t> pcm);
uint32_t pcm_peak(std::span<const uint8_t> pcm);

// Where a recovered segment's history row belongs: segment `segment` (1-based) of `recording`.
struct RowLink {
  std::string recording;
  uint32_t segment = 0;
};

// Every effect of a recovery on the stores, the sidecar, the clipboard and the
// windows. One host serves one recovery; its calls come one after another.
class RecoveryHost {
 public:
  virtual ~RecoveryHost() = default;

  // Rewrites the clip's record in the failed-clip store and tells the windows ("pending_clip").
  virtual void mark_failed(const PendingClip& clip) = 0;
  // The clip (with its transcript) to the archive, then out of the failed-clip store.
  virtual std::expected<void, std::string> release_pair(const PendingClip& clip,
                                                        const std::optional<TranscribeOutcome>& transcript) = 0;
  // How many of the ids have a history row; an id given twice counts once.
  virtual size_t rows_present(const std::vector<std::string>& session_ids) = 0;
  // The take's pair leaves the cancelled and the rescue stores.
  virtual void remove_mirror() = 0;
  // Pasted into the front application; remembered as the last transcript either way.
  virtual bool paste(const std::string& text) = 0;
  // On the clipboard as the last transcript.
  virtual bool copy(const std::string& text) = 0;
  // Segment `link.segment` of `link.recording` as a finished dictation, and the "transcript" event.
  virtual void write_row(const PendingClip& clip, const TranscribeOutcome& transcript, const RowLink& link, bool last,
                         uint32_t segments) = 0;
  // One transcription of the segment's audio.
  virtual std::expected<TranscribeOutcome, ClientError> transcribe(const PendingClip& clip,
                                                                   std::span<const uint8_t> pcm) = 0;
  // The clip and its audio in the failed-clip store, so a crash mid-attempt keeps them.
  virtual std::expected<void, std::string> save_rescue(const PendingClip& clip, std::vector<uint8_t> pcm) = 0;
  // Segment `index` (0-based) as 16 kHz mono s16le bytes.
  virtual std::expected<std::vector<uint8_t>, std::string> replay(uint32_t index) = 0;
  // Removes a clip from the failed-clip store.
  virtual void delete_clip(const std::string& session_id) = 0;
  // The gate's figures from the configuration.
  virtual uint64_t min_recording_ms() = 0;
  virtual std::optional<uint16_t> silence_floor() = 0;
  // The stores a recording folds into; none before the history is open.
  virtual std::optional<dictation::long_recording::RecordingStores> recording_stores() = 0;

  // Folds the recording's segment rows into one row, counts its tally and
  // folds its archive pieces; nothing when there are no stores.
  void settle(const std::string& key, uint32_t segments);
};

struct RunInput {
  std::string key;  // recording_key of the take
  uint32_t segments = 1;
  int64_t started_at = 0;  // the take's start, Unix seconds
  std::string language;
  Destination destination;
};

struct RunResult {
  std::string text;
  uint32_t transcribed = 0;
  bool pasted = false;
  bool copied = false;
  bool stored = false;
  bool mirror_removed = false;
  std::optional<std::string> notice;
};

// The segments one after another, then delivery, the clips' fate, the mirror and settle.
RunResult run(RecoveryHost& host, const RunInput& input);

// The command's answer, keys in this order.
struct Reply {
  std::string recording_id;
  std::string history_recording_id;
  uint32_t segments = 0;
  uint32_t transcribed = 0;
  uint32_t text_chars = 0;
  bool pasted = false;
  bool copied = false;
  std::string text;
  bool stored = false;
  std::optional<std::string> notice;

  util::OrderedJson to_json() const;
};

// The host of one recovery: the application's binds it to its stores and windows.
class RecoveryHosts {
 public:
  virtual ~RecoveryHosts() = default;
  // `ready`: the sidecar became ready before the recovery.
  virtual std::unique_ptr<RecoveryHost> host_for(const shell::AppHandle& app, TakeContext& takes,
                                                 const mirror::MirrorMeta& meta, bool ready) = 0;
};

struct CommandParts {
  const shell::AppHandle& app;
  TakeContext& takes;
  RecoveryHosts& hosts;
};

// Blocking (run it as an asynchronous command). The reply, or the refusal's sentence.
std::expected<Reply, std::string> recover(const CommandParts& parts, const std::string& recording_id,
                                          Destination destination);

}  // namespace brindor::dictation::recovery
