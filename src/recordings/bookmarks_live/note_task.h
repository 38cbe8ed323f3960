#pragma once
// The voice-note save task, started when a live note ends: the note's audio
// kept, "recordings_note_state" told, then, when the gate still passes, the
// raw audio heard and its text stored, and the raw file removed. It runs
// detached on the runtime's blocking pool and outlives the recording.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "recordings/capture/session.h"
#include "recordings/model/live.h"
#include "recordings/note/note.h"
#include "util/runtime.h"

namespace brindor::recordings::bookmarks_live {

using model::RecError;

struct NoteTaskParts {
  std::filesystem::path library;  // core::paths::recordings_dir()
  util::Runtime* runtime = nullptr;
  std::shared_ptr<const note::Encoder> encoder;
  // The meeting gate; none: gate::require().
  std::function<std::expected<void, RecError>()> gate;
  // The raw audio's text; none: the note keeps no text.
  std::function<std::expected<std::string, RecError>(const std::filesystem::path& raw)> transcribe_plain;
  std::function<void(const model::NoteStateChanged&)> tell;
};

// Copies its arguments, starts the task and returns at once.
void start_note_task(NoteTaskParts parts, std::string recording_id, std::string bookmark_id, capture::NoteClip clip);

// The task's steps on the calling thread.
void run_note_task(const NoteTaskParts& parts, const std::string& recording_id, const std::string& bookmark_id,
                   const capture::NoteClip& clip);

}  // namespace brindor::recordings::bookmarks_live
