/*
 * Binds the press machine to the real recorder, library and runtime, and owns the single installed
 * instance. A press goes from on_press into the machine, which calls back into App for the clock,
 * the running recording, the bookmark and the note. The audio hook keeps the latest recording id
 * in live_id_ under live_mu_, and running_id checks it against the manifest before use. Until init
 * has run, presses are refused and hook calls do nothing.
 */
#include "recordings/bookmarks_live/bookmarks_live.h"

#include "recordings/bookmarks/bookmarks.h"
#include "recordings/bookmarks_live/note_task.h"
#include "recordings/events/events.h"
#include "recordings/hooks/hooks.h"
#include "recordings/store/store.h"
#include "util/log.h"

namespace brindor::recordings::bookmarks_live {

namespace fs = std::filesystem;

std::string_view word_of(PressKind k) {
  switch (k) {
    case PressKind::Bookmark: return "bookmark";
    case PressKind::NoteStarted: return "note_started";
    case PressKind::NoteEnded: return "note_ended";
  }
  // Reached only by a value outside the enumerators.
  return "bookmark";
}

App::App(AppParts parts) : parts_(std::move(parts)), started_(std::chrono::steady_clock::now()) {}

// Counts from construction on the steady clock, so a change of the system time cannot stretch or
// cut short a window or note.
uint64_t App::now_ms() const {
  const auto since = std::chrono::steady_clock::now() - started_;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::optional<std::string> App::running_id() const {
  const store::Store store{parts_.library};
  std::optional<std::string> wanted;
  {
    // The id is copied and the lock released before the store is read, so the audio hook never
    // waits on that read.
    std::lock_guard hold(live_mu_);
    wanted = live_id_;
  }
  if (wanted) {
    // The remembered id may be out of date, so it counts only while its manifest still says
    // Recording; otherwise the first listed recording in that state is taken.
    auto m = store.read_manifest(*wanted);
    if (m && m->state == model::RecordingState::Recording) return wanted;
  }
  auto list = store.list();
  if (!list) return std::nullopt;
  for (const auto& row : *list) {
    if (row.state == model::RecordingState::Recording) return row.id;
  }
  return std::nullopt;
}

std::optional<Live> App::live() const {
  // Without an elapsed time there is nothing to place a bookmark at, so the store is not searched.
  const std::optional<uint64_t> elapsed = parts_.recorder_now_ms ? parts_.recorder_now_ms() : std::nullopt;
  if (!elapsed) return std::nullopt;
  auto id = running_id();
  if (!id) return std::nullopt;
  return Live{*id, *elapsed};
}

std::expected<std::string, RecError> App::add_live(const std::string& recording_id, uint64_t at_ms) const {
  auto added = bookmarks::add_live(store::Store{parts_.library}, recording_id, at_ms);
  if (!added) return std::unexpected(added.error());
  return added->id;
}

std::expected<void, RecError> App::note_mic() const { return parts_.note_mic(); }

std::expected<void, RecError> App::note_begin(const std::string&, const std::string& bookmark_id) const {
  return parts_.note_begin(bookmark_id);
}

std::expected<capture::NoteClip, RecError> App::note_end(const std::string&) const { return parts_.note_end(); }

void App::tell(const model::NoteStateChanged& state) const { events::emit(state); }

// Tickers are not cancelled, so a task may find its window gone: with a press at 0 and a note
// begun at 4,000 ms, the 10,000 ms tick sees a note 6,000 ms old and leaves it running.
void App::after(uint64_t ms, std::function<void()> task) const {
  (void)parts_.runtime->run_after(std::chrono::milliseconds(ms), std::move(task));
}

void App::save_note(const std::string& recording_id, const std::string& bookmark_id,
                    const capture::NoteClip& clip) const {
  start_note_task({parts_.library, parts_.runtime, parts_.encoder, parts_.meeting_gate, parts_.transcribe_plain,
                   [](const model::NoteStateChanged& state) { events::emit(state); }},
                  recording_id, bookmark_id, clip);
}

void App::set_live_id(const std::string& id) {
  std::lock_guard hold(live_mu_);
  if (live_id_ != id) live_id_ = id;
}

void App::clear_live_id(const std::string& id) {
  std::lock_guard hold(live_mu_);
  // Clears only a matching id, so a late end of one recording cannot wipe the id of the next.
  if (live_id_ == id) live_id_.reset();
}

void init(AppParts parts) {
  if (MACHINE.get() != nullptr) return;
  // Losing the race to install returns here, before the hooks could be registered twice.
  if (!MACHINE.set(std::make_shared<Installed>(std::move(parts)))) return;
  hooks::on_pcm_advanced([](const std::string& id, model::LiveStream, uint64_t) { pcm_advanced(id); });
  hooks::on_recording_ended([](const std::string& id) { recording_ended(id); });
}

std::expected<PressReply, RecError> on_press() {
  const auto* installed = MACHINE.get();
  if (installed == nullptr) return std::unexpected(not_recording());
  return (*installed)->machine.on_press();
}

void pcm_advanced(const std::string& recording_id) {
  if (const auto* installed = MACHINE.get()) (*installed)->app.set_live_id(recording_id);
}

void recording_ended(const std::string& recording_id) {
  const auto* installed = MACHINE.get();
  if (installed == nullptr) return;
  (*installed)->app.clear_live_id(recording_id);
  (*installed)->machine.recording_ended(recording_id);
}

}  // namespace brindor::recordings::bookmarks_live
