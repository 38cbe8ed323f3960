#pragma once
// What happens inside one meeting transcription job: the audio opened, cut
// into pieces, silent and muted pieces skipped, each other piece heard with
// its retries, the words placed on the recording's time line, speakers and
// separation applied, and the segments numbered.
//
// Retries take an injectable pause; plain is the one-shot transcription of a clip.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "recordings/engine/engine.h"
#include "recordings/engine_local/audio.h"
#include "recordings/engine_local/recognizer.h"
#include "recordings/model/manifest.h"
#include "recordings/model/transcript.h"
#include "recordings/separate/separate.h"
#include "recordings/store/store.h"

namespace brindor::recordings::engine_local {

inline constexpr uint64_t kPieceSamples = 480'000;  // 30 s
inline constexpr size_t kSilenceBlock = 1'600;      // 100 ms
// 0.0056 of full scale, computed in single precision: 183.50079345703125.
inline constexpr float kSilenceRms = 0.0056f * 32768.0f;
inline constexpr std::string_view kDefaultRecognizer = "parakeet";

// Whether no 100 ms block of the piece is louder than the silence threshold.
bool silent(std::span<const int16_t> piece);

// Whether the manifest's record of the stream skips the piece [start, end) ms:
// not yet opened by its end, muted over all of it, or never opened and not kept.
bool skipped_by_stream(const model::Stream& stream, uint64_t start_ms, uint64_t end_ms);

// Appends the heard words, moved onto the recording's time line inside the
// piece, in order and without overlap; `cursor` follows the last one placed.
void place(const std::vector<model::Word>& heard, uint64_t piece_start, uint64_t piece_end, uint64_t& cursor,
           std::vector<model::Word>& out);

// Sorted by start, then input, output, file (stable), and given seg_000001, ...
std::vector<model::Segment> number(std::vector<model::Segment> segments);

struct Turn {
  uint64_t start = 0;
  uint64_t end = 0;
  uint32_t label = 0;
};
// The index of the turn the word [s, e) belongs to; none without turns.
std::optional<size_t> turn_of(uint64_t s, uint64_t e, std::span<const separate::RawTurn> turns);

// The words heard over a stretch of audio and the last engine name given.
struct HeardStretch {
  std::vector<model::Word> words;
  std::optional<std::string> engine;
};

using Progress = std::function<void(uint64_t heard_ms)>;
using Pause = std::function<void(std::chrono::milliseconds)>;

class LocalEngine final : public engine::TranscriptionEngine {
 public:
  store::Store store;
  std::shared_ptr<Recognizer> recognizer;
  std::shared_ptr<separate::Separator> separator;  // none: every stream keeps its stream speaker
  Decoder decode = ffmpeg_decoder();
  std::chrono::milliseconds retry_pause{2'000};
  uint32_t attempts = 2;
  uint32_t slow_attempts = 3;
  Pause pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };

  void run(const engine::Job& job, const engine::Sink& sink) override;
  void cancel(std::string_view job_id) override;

  std::expected<util::Json, JobFailure> preview(const engine::Job& job, const engine::Sink& sink);
  std::expected<util::Json, JobFailure> whole(const engine::Job& job, const engine::Sink& sink);
  std::expected<HeardStretch, JobFailure> hear(const Audio& audio, const engine::Job& job,
                                               const model::Stream* stream, uint64_t from_ms, uint64_t to_ms,
                                               const Progress& progress);
  static model::MadeBy made_by(const std::optional<std::string>& engine,
                               const std::optional<std::string>& separator);

  bool cancelled(std::string_view job_id) const;
  // Answers whether the job was cancelled, and forgets the cancel.
  bool take_cancel(std::string_view job_id);

  std::filesystem::path scratch_dir() const { return store.root / kScratchDir; }

 private:
  // Sends one piece until it is heard, refused for good, or out of attempts.
  std::expected<Heard, JobFailure> hear_piece(std::span<const int16_t> piece, const engine::Job& job);

  mutable std::mutex cancelled_mu_;
  std::set<std::string, std::less<>> cancelled_;
};

// One raw file's words as plain text, each piece sent once, silent ones skipped.
std::expected<std::string, JobFailure> plain(Recognizer& recognizer, const std::filesystem::path& raw_file);

}  // namespace brindor::recordings::engine_local
