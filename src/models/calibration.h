#pragma once
// Calibration takes: the user reads fixed passages aloud, each reading is
// captured through the shared microphone and kept as a WAV in the
// calibration folder with one row in its manifest ("manifest.jsonl"), which
// the scoring run (calibration_scoring.h) hands to the sidecar. The folder
// also holds the list of models hidden from calibration ("hidden.json").
//
//   calibration::Takes takes{audio, recorder_idle, dir, language};
//   takes.start("p1");                         // claims the microphone, starts the capture
//   auto saved = takes.stop("p1", "the text");  // the WAV and its manifest row
//
// One take at a time, process-wide: CALIBRATION_ACTIVE is set from a take's
// admission to its end, and the take's microphone lease waits in the capture
// owner's parking slot meanwhile. Dictation, spoken feedback and the
// microphone test read the flag and refuse to begin while it is set.
//
// The folder is <data>/calibration. Takes claim the microphone for Owner::Calibration and swap the
// process-wide CALIBRATION_ACTIVE; the capture runs with no level, stop or mirror channel, its lease parked
// in dictation::capture_owner::park until the stop or cancel takes it back. Each take is "<passage>-<stamp>.wav",
// written and fsynced under its final name, plus one manifest row through util::append_line_to (which starts
// a fresh line after a torn one, shared with the history's lines file). Also the status, the reset and the
// hidden-model list. The take gates, the spoken feedback and the microphone test read the flag. Rows of
// calibration and scoring are in the models topic, and none is limited to developer builds.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_controller.h"
#include "dictation/capture_owner.h"
#include "util/json.h"

namespace brindor::models::calibration {

extern std::atomic<bool> CALIBRATION_ACTIVE;

inline constexpr std::string_view kManifestName = "manifest.jsonl";
inline constexpr std::string_view kHiddenName = "hidden.json";

inline constexpr std::string_view kDictationBusy = "a dictation session is in progress";
inline constexpr std::string_view kAlreadyRecording = "a calibration recording is already in progress";
inline constexpr std::string_view kNotRecording = "no calibration recording in progress";
inline constexpr std::string_view kResetWhileRecording = "calibration recording in progress — cancel it first";
inline constexpr std::string_view kUnknownPassage = "unknown calibration passage: {}";

// The ids of the sidecar's passage list ({"passages": [{"id": ...}, ...]});
// entries of another shape are passed over.
std::vector<std::string> passage_ids_of(const util::Json& reply);

std::filesystem::path calibration_dir();
std::filesystem::path hidden_models_path();

// The refusal of a start while `owner` holds the microphone.
std::string_view refusal_for(dictation::capture_owner::Owner owner);

// "<passage>-<stamp>" with the stamp "%Y%m%d-%H%M%S%.3fZ" in UTC. Characters
// of the passage id outside letters, digits, ".", "_" and "-", and a leading
// ".", become "_", so the take's file stays directly in the folder.
std::string take_session_id(std::string_view passage_id, std::chrono::system_clock::time_point t);
std::string file_safe_passage(std::string_view passage_id);

// floor((bytes / 2) * 1000 / 16000).
uint64_t take_duration_ms(uint64_t audio_bytes);

struct RowFacts {
  std::string session_id;
  std::string passage_id;  // as the page sent it
  std::filesystem::path audio_path;
  std::string ground_truth;
  uint64_t duration_ms = 0;
  int64_t captured_at = 0;  // Unix seconds
  std::string language;
  std::optional<std::string> device;
};
// The eight members, sorted by name.
util::OrderedJson calibration_manifest_row(const RowFacts& facts);

struct Saved {
  std::string audio_path;
  uint64_t duration_ms = 0;
  util::OrderedJson to_json() const;  // audio_path, duration_ms
};

struct Deps {
  std::shared_ptr<audio::AudioController> audio;
  std::function<bool()> recorder_idle;
  std::filesystem::path dir;  // the calibration folder
  std::function<std::string()> language;  // the configured language, "detect" when none
  // The ids of the passages to read, or why they cannot be had; when unset any id is taken.
  std::function<std::expected<std::vector<std::string>, std::string>()> passage_ids;
};

// The take commands over one set of parts; every call is process-wide
// through the flag and the capture owner.
class Takes {
 public:
  explicit Takes(Deps deps);

  // Claims the microphone, checks the recorder, sets the flag, starts the
  // capture and parks the lease; each refusal leaves everything as it was.
  std::expected<void, std::string> start(std::string_view passage_id);
  // Stops the capture and keeps the take: "<session id>.wav" (fsynced) and its row.
  std::expected<Saved, std::string> stop(std::string_view passage_id, std::string_view ground_truth);
  // Drops a running take; nothing when none runs.
  void cancel();

 private:
  std::expected<Saved, std::string> keep(std::string_view passage_id, std::string_view ground_truth,
                                         const audio::CaptureOutput& out);
  std::expected<void, std::string> check_passage(std::string_view passage_id) const;
  Deps deps_;
};

// The manifest's distinct passages, their devices and the newest row time:
// {devices, n_clips, passage_ids, recorded_at}.
util::OrderedJson recordings_status(const std::filesystem::path& dir);

// Removes the manifest and every WAV of the folder (any letter case); the
// result, the analysis and the hidden list stay.
std::expected<void, std::string> reset(const std::filesystem::path& dir);

// The hidden models; a missing, unreadable or malformed file is the empty list.
std::vector<std::string> read_hidden_models_from(const std::filesystem::path& path);
// Far above the registry's models, in names and in their length.
inline constexpr size_t kMaxHiddenModels = 1024;
inline constexpr size_t kMaxModelNameChars = 256;
// Hides or shows `model` and writes the whole list (also when it did not
// change). A name above 256 characters or holding a NUL is refused, and so is
// hiding one more when 1024 are hidden ("1024 models are hidden already").
std::expected<std::vector<std::string>, std::string> set_model_hidden(const std::filesystem::path& dir,
                                                                       std::string_view model, bool hidden);

}  // namespace brindor::models::calibration
