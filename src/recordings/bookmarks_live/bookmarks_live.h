#pragma once
// The application's press machine (MACHINE) over the real surroundings: the
// meeting recorder's clock and note cuts, the library, the note saving and
// its transcription on the shared runtime.
//
//   bookmarks_live::init(parts);            // once, at launch, after meeting capture
//   auto reply = bookmarks_live::on_press();
//
// App runs over AppParts (the recorder's now_ms/note_mic/note_begin/note_end, the runtime, the note encoder,
// the meeting gate and TranscribePlain, the meeting engine's on-device recogniser); init builds MACHINE and
// registers the two recording hooks. The launch's step 6.4 calls init after the engine's init
// (app/meeting_bookmarks: the parts over capture::RECORDER, note::AppEncoder over the platform's tools and
// engine_local::transcribe_plain). machine.h holds Machine<W> over a World so tests drive it on a stepped
// clock; note_task.h is the save task App::save_note starts.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "recordings/bookmarks_live/machine.h"
#include "recordings/events/once.h"
#include "recordings/note/note.h"
#include "util/runtime.h"

namespace brindor::recordings::bookmarks_live {

// Plain text of a 16 kHz mono 16-bit raw file through the meeting engine's
// on-device recogniser. The seam the launch fills once that engine is up;
// left empty, notes keep an empty text.
using TranscribePlain = std::function<std::expected<std::string, RecError>(const std::filesystem::path& raw)>;

// What the App is given; the recorder's parts are its note and clock calls.
struct AppParts {
  std::filesystem::path library;                                  // core::paths::recordings_dir()
  util::Runtime* runtime = nullptr;
  std::shared_ptr<const note::Encoder> encoder;
  std::function<std::optional<uint64_t>()> recorder_now_ms;       // the running recording's elapsed time
  std::function<std::expected<void, RecError>()> note_mic;
  std::function<std::expected<void, RecError>(const std::string& bookmark_id)> note_begin;
  std::function<std::expected<capture::NoteClip, RecError>()> note_end;
  std::function<std::expected<void, RecError>()> meeting_gate;   // gate::require
  TranscribePlain transcribe_plain;
};

class App {
 public:
  explicit App(AppParts parts);

  uint64_t now_ms() const;
  std::optional<Live> live() const;
  std::expected<std::string, RecError> add_live(const std::string& recording_id, uint64_t at_ms) const;
  std::expected<void, RecError> note_mic() const;
  std::expected<void, RecError> note_begin(const std::string& recording_id, const std::string& bookmark_id) const;
  std::expected<capture::NoteClip, RecError> note_end(const std::string& recording_id) const;
  // Starts the note's save task (note_task.h) and returns at once.
  void save_note(const std::string& recording_id, const std::string& bookmark_id, const capture::NoteClip& clip) const;
  void tell(const model::NoteStateChanged& state) const;
  void after(uint64_t ms, std::function<void()> task) const;

  // The live-audio hook's id: the recording whose audio advanced last.
  void set_live_id(const std::string& id);
  void clear_live_id(const std::string& id);

 private:
  std::optional<std::string> running_id() const;

  AppParts parts_;
  std::chrono::steady_clock::time_point started_;
  mutable std::mutex live_mu_;
  std::optional<std::string> live_id_;  // LIVE_ID
};

struct Installed {
  explicit Installed(AppParts parts) : app(std::move(parts)), machine(app) {}
  App app;
  Machine<App> machine;
};

inline events::Once<std::shared_ptr<Installed>> MACHINE;

// Builds the machine and registers its two recording hooks; a second call does nothing.
void init(AppParts parts);
// One press; invalid "not_recording" also before init.
std::expected<PressReply, RecError> on_press();
void pcm_advanced(const std::string& recording_id);
void recording_ended(const std::string& recording_id);

}  // namespace brindor::recordings::bookmarks_live
