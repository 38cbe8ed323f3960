#pragma once
// The audio side of the running meeting recording: both lanes' live files
// on the recording's one clock, levels, the microphone's silence warning,
// muted and lost spans, route spans and the open voice note. Always used
// under the session mutex; what must reach the views or the hooks is queued
// as signals and delivered by the caller after the mutex is released.
//
// Session (always under the Running's session mutex) writes both owner-only live files on the recording's
// clock (padding, gaps, 1 % drift correction through recordings::clock::resize) and queues Signals that
// Recorder delivers after the mutex is released; a voice note is cut under the mutex and written after.
// Session::tick: sleep from the two clocks, a failed write, levels, the microphone's silence without blocks,
// the 10 s checkpoint, disk_nearly_full in 128-bit arithmetic.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "recordings/model/enums.h"
#include "recordings/model/errors.h"
#include "recordings/model/live.h"
#include "recordings/model/manifest.h"
#include "recordings/store/store.h"

namespace brindor::recordings::capture {

using model::LiveStream;
using model::RecError;

inline constexpr uint64_t kNsPerSample = 62'500;
inline constexpr uint64_t kNsPerMs = 1'000'000;
inline constexpr uint64_t kSamplesPerMs = 16;
inline constexpr int64_t kSteadySamples = 16;     // within 1 ms: no correction
inline constexpr int64_t kCorrectFrom = 161;      // over 10 ms: correction on
inline constexpr int64_t kGapOver = 480;          // over 30 ms behind: silence inserted
inline constexpr uint64_t kSilentFromStart = 80'000;    // 5 s before any sound
inline constexpr uint64_t kSilentAfterSound = 320'000;  // 20 s once sound was heard
inline constexpr int kSoundAbove = 1;
inline constexpr uint64_t kAdvanceEveryMs = 500;
inline constexpr size_t kNoteMaxSamples = 9'600'000;  // 600 s

// How much of the live file a stream holds, for the live-audio hooks.
struct Advance {
  LiveStream stream = LiveStream::Input;
  uint64_t ms = 0;
  bool operator==(const Advance&) const = default;
};

struct Cue {
  std::string name;
  bool operator==(const Cue&) const = default;
};

using Signal = std::variant<model::Silence, model::Levels, Advance, Cue>;

enum class LostMark { None, Stalled, Gone };

// How long the system audio may stay silent while another app plays before a
// rebuild or the warning, and how often the other apps are asked.
struct OthersLimits {
  uint64_t before_sound_ms = 5'000;
  uint64_t after_sound_ms = 20'000;
  uint64_t ask_every_ms = 1'000;
  int rebuilds_after_sound = 2;
};

// The system-audio lane's watch on other apps playing while it stays silent.
struct OtherApps {
  bool active = false;          // the system audio opened
  bool awaiting_first = false;  // opened unmuted, no sound yet
  bool heard = false;           // sound in this recording
  uint64_t quiet_ms = 0;        // silence while another app played
  uint64_t judged_at_ms = 0;
  bool restart_pending = false;
  bool rebuilt_since_sound = false;
  bool rebuild_in_flight = false;
  bool counted = false;         // the rebuild in flight is on the counter
  bool rebuilt_ever = false;
  bool warning = false;
  int rebuilds = 0;
};

// What a check tick decided.
struct TickVerdict {
  std::optional<model::EndedReason> end;
};

struct Span {
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const Span&) const = default;
};

class LiveFile {
 public:
  LiveFile() = default;
  ~LiveFile();
  LiveFile(LiveFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LiveFile& operator=(LiveFile&& other) noexcept;
  // Created owner-only and truncated, then sized to `samples` of silence.
  static std::expected<LiveFile, RecError> create(const std::filesystem::path& path, uint64_t samples);
  bool write(std::span<const int16_t> samples);
  bool resize(uint64_t samples);
  void sync();

 private:
  explicit LiveFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

struct Lane {
  LiveStream stream = LiveStream::Input;
  std::optional<LiveFile> file;
  uint64_t position = 0;
  bool correcting = false;
  int64_t corrected = 0;
  uint64_t gap_samples = 0;
  uint64_t silent_until = 0;
  float level = 0;
  uint64_t last_advance = 0;
  bool muted = false;
  std::optional<uint64_t> muted_open;
  std::vector<Span> muted_spans;
  std::optional<uint64_t> lost_open;
  std::vector<Span> lost_spans;
  bool given_up_at_start = false;
  LostMark lost = LostMark::None;
  std::optional<uint64_t> opened_at_ms;
  uint64_t silent_count = 0;
  bool heard_sound = false;
  bool warning = false;
  bool got_audio = false;
  OtherApps others;  // the system-audio lane only
};

// The lane's muted and lost spans, the open ones closed at `at_ms`, sorted
// and merged (touching spans merge).
std::vector<Span> spans_at(const Lane& lane, uint64_t at_ms);

struct NoteClip {
  std::filesystem::path path;
  std::string bookmark_id;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  bool operator==(const NoteClip&) const = default;
};

// A note taken out of the session; its file is written after the mutex is released.
struct CutNote {
  NoteClip clip;
  std::vector<int16_t> samples;
};

// Writes the note's samples to its file ("notes/<bookmark id>.pcm").
std::expected<NoteClip, RecError> write_note(const CutNote& note);

class Session {
 public:
  // Both lanes without files; the kind mutes the lane it does not record.
  Session(store::Store store, std::string id, model::LiveKind kind, bool voice, uint64_t start_ns,
          model::OutputRoute route);

  // Opens the lane's live file padded with silence up to now; once only.
  std::expected<void, RecError> begin_stream(LiveStream stream, uint64_t now_ns);
  void on_pcm(LiveStream stream, uint64_t t_ns, std::span<const int16_t> samples);
  std::expected<void, RecError> checkpoint(uint64_t now_ns);
  // Both files cut or padded to the same length; answers it in samples.
  uint64_t finish(uint64_t now_ns);
  model::LiveState live_state(uint64_t now_ns) const;

  // Mute opens a span; unmute closes it and silences what belongs before now.
  // Answers whether the lane changed.
  bool set_muted(LiveStream stream, bool muted, uint64_t now_ns);
  // Marks the lane lost (a Gone mark stays until audio comes). Once the lane
  // had opened, a lost span opens at the loss point: now, and for the
  // microphone never after the audio written nor after `at`. Answers the
  // checkpoint's outcome.
  std::expected<void, RecError> mark_lost_from(LiveStream stream, LostMark mark, uint64_t now_ns,
                                               std::optional<uint64_t> at_ns = std::nullopt);
  // The stream's open missed its deadline at the start: its lane begins as if
  // opened and is marked lost (the microphone only stalled while a fallback is tried).
  std::expected<void, RecError> given_up_at_start(LiveStream stream, uint64_t now_ns, bool fallback);
  // Answers whether a route span was added (the caller checkpoints).
  bool route_changed(model::OutputRoute route, uint64_t now_ns);
  // The first clock readings the check tick compares with.
  void note_clocks(uint64_t now_ns, uint64_t continuous_ns);
  // The tick's steps under the mutex: sleep, a failed write, the levels, the
  // microphone's silence without blocks, the 10 s checkpoint and the disk room.
  TickVerdict tick(uint64_t now_ns, uint64_t continuous_ns, std::optional<uint64_t> free_bytes);
  // Whether the lane's `silent` shows in the live state.
  bool silent(LiveStream stream) const;

  // The other-app check of the system audio: whether to ask now (a pending
  // restart is done here instead), then the answer judged; true when a
  // rebuild of the tap was ordered.
  bool others_ask_due(uint64_t now_ns, const OthersLimits& limits);
  bool others_judge(bool another_plays, uint64_t now_ns, const OthersLimits& limits);
  // A rebuild that could not start is taken back; one that ended starts the watch over.
  void others_rebuild_dropped(uint64_t now_ns);
  void others_restart(uint64_t now_ns);

  std::expected<void, RecError> note_begin(const std::string& bookmark_id, uint64_t now_ns);
  std::expected<CutNote, RecError> note_end(uint64_t now_ns);

  std::vector<Signal> take_signals() { return std::exchange(signals_, {}); }
  void queue_cue(std::string name) { signals_.push_back(Cue{std::move(name)}); }
  const Lane& lane(LiveStream stream) const { return lanes_[index(stream)]; }
  Lane& lane(LiveStream stream) { return lanes_[index(stream)]; }
  bool finished() const { return finished_; }
  bool write_failed() const { return write_failed_; }
  uint64_t start_ns() const { return start_; }
  const std::string& id() const { return id_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  static size_t index(LiveStream s) { return s == LiveStream::Input ? 0 : 1; }
  uint64_t elapsed_ms(uint64_t now_ns) const { return now_ns > start_ ? (now_ns - start_) / kNsPerMs : 0; }
  uint64_t elapsed_samples(uint64_t now_ns) const { return now_ns > start_ ? (now_ns - start_) / kNsPerSample : 0; }
  void note_sound(Lane& lane, uint64_t at_ms);
  void judge_mic_silence(Lane& lane, int peak, uint64_t gap, size_t b);
  void tell_silence(const Lane& lane);
  // Queues the system audio's silence when it changed from `before`.
  void judge_output(bool before);

  struct Note {
    std::string bookmark_id;
    std::vector<int16_t> samples;
    uint64_t start_ms = 0;
  };

  store::Store store_;
  std::string id_;
  std::filesystem::path folder_;
  model::LiveKind kind_;
  uint64_t start_;
  uint64_t duration_ms_ = 0;
  std::vector<model::RouteSpan> route_spans_;
  std::vector<Signal> signals_;
  std::optional<Note> note_;
  std::array<Lane, 2> lanes_;
  std::vector<int16_t> out_;
  bool finished_ = false;
  bool write_failed_ = false;
  std::optional<uint64_t> tick_now_;
  std::optional<uint64_t> tick_continuous_;
};

// Whether fewer than 20 s of recording fit in `free_bytes` with `lanes` live
// files after `elapsed_ms`, keeping the audio at the end included.
bool disk_nearly_full(uint64_t lanes, uint64_t elapsed_ms, uint64_t free_bytes);

}  // namespace brindor::recordings::capture
