#include "recordings/bookmarks_live/note_task.h"

#include <system_error>

#include "recordings/gate/gate.h"

namespace brindor::recordings::bookmarks_live {

namespace fs = std::filesystem;

namespace {

void remove_raw(const fs::path& raw) {
  std::error_code ec;
  fs::remove(raw, ec);
}

// Kept, not kept, or not known when the save ended abnormally.
std::optional<note::Kept> keep(const NoteTaskParts& parts, const std::string& recording_id,
                               const std::string& bookmark_id, const capture::NoteClip& clip) {
  try {
    return note::save(parts.library, recording_id, bookmark_id, clip, *parts.encoder);
  } catch (...) {
    return std::nullopt;
  }
}

bool gate_passes(const NoteTaskParts& parts) { return parts.gate ? parts.gate().has_value() : gate::require().has_value(); }

std::optional<std::string> heard(const NoteTaskParts& parts, const fs::path& raw) {
  if (!parts.transcribe_plain) return std::nullopt;
  try {
    auto text = parts.transcribe_plain(raw);
    if (text) return std::move(*text);
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace

void start_note_task(NoteTaskParts parts, std::string recording_id, std::string bookmark_id, capture::NoteClip clip) {
  util::Runtime* runtime = parts.runtime;
  // The task waits for the encoder and the recogniser, so it runs on the blocking pool.
  runtime->spawn_blocking([parts = std::move(parts), recording_id = std::move(recording_id),
                  bookmark_id = std::move(bookmark_id), clip = std::move(clip)] {
    run_note_task(parts, recording_id, bookmark_id, clip);
  });
}

void run_note_task(const NoteTaskParts& parts, const std::string& recording_id, const std::string& bookmark_id,
                   const capture::NoteClip& clip) {
  const auto kept = keep(parts, recording_id, bookmark_id, clip);
  const bool saved = kept == note::Kept::Yes;
  if (parts.tell) parts.tell({recording_id, bookmark_id, saved ? model::NoteState::Saved : model::NoteState::Closed, 0});
  if (!saved) {
    // A failed save removed the raw file itself; an abnormal end may not have.
    if (!kept) remove_raw(clip.path);
    return;
  }
  if (gate_passes(parts)) {
    // Any text, an empty one too, is the note's raw text; a failure stores nothing.
    if (auto text = heard(parts, clip.path)) (void)note::set_raw(parts.library, recording_id, bookmark_id, *text);
  }
  remove_raw(clip.path);
}

}  // namespace brindor::recordings::bookmarks_live
