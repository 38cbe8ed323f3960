#pragma once
// Redaction of the kept clips when history keeping is switched off: every
// transcript text and label goes, the audio and the timing stay.
#include <filesystem>

namespace brindor::history::archive {

// Empties the text of every version and the label of every clip sidecar in
// `dir`, removes its comparison files and deletes sidecars that do not read.
// Never fails as a whole: each file's problem is logged. WAVs stay.
void redact_transcripts_in(const std::filesystem::path& dir);
// The same on the archive folder.
void redact_transcripts();

}  // namespace brindor::history::archive
