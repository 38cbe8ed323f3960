/*
 * Carries out the read-change-write updates of manifest, bookmarks and transcript. Each public
 * update takes the folder's lock, reads the current record, changes a copy, checks it and replaces
 * the file; the helpers ending in _locked run inside that hold, since locking again would
 * deadlock. The manifest repeats some facts of the other files, namely the bookmark count, the
 * transcript's state and revision, and the speaker count. Therefore the record itself is written
 * first, then the manifest through change_manifest_locked, and the event for the changed record
 * goes out last.
 */
#include "recordings/store/update.h"

#include <algorithm>
#include <fmt/format.h>

#include "recordings/events/events.h"
#include "recordings/model/codec.h"
#include "recordings/model/transcript_writer.h"
#include "recordings/store/store.h"

namespace brindor::recordings::store {
namespace {

using model::Manifest;
using model::Transcript;

RecError bad_id() { return RecError::invalid("bad_id"); }

// Steps shared by every manifest change, under the lock the caller holds:
// read, change a copy, check, write when different, tell the list.
std::expected<Manifest, RecError> change_manifest_locked(const Store& store, std::string_view id,
                                                         const ManifestChange& change) {
  auto read = store.read_manifest(id);
  if (!read) return std::unexpected(read.error());
  // The change works on a copy, so the manifest as read remains for the comparisons below.
  Manifest copy = *read;
  change(copy);
  // A change may not move the manifest to another recording or another schema.
  if (copy.id != read->id || copy.schema != 1) return std::unexpected(bad_id());
  if (!same_routing_facts(copy, *read)) return std::unexpected(RecError::invalid("routing_facts"));
  if (auto ok = model::validate_manifest(copy); !ok) return std::unexpected(RecError(ok.error()));
  // Compared after the checks, so an invalid change is refused even then; an equal copy costs no
  // write and raises no event.
  if (copy == *read) return copy;
  auto bytes = to_json(copy);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto written = write_atomic(store.folder_of(id) / kManifestFile, *bytes); !written) {
    return std::unexpected(written.error());
  }
  // Sent after the write, so a listener that reads the list again finds the new state.
  if (copy.summary() != read->summary()) events::emit(events::ListChanged{});
  return copy;
}

Transcript started_from(std::string_view id, const model::TranscriptPart& part) {
  Transcript t;
  t.recording_id = std::string(id);
  // merge_part adds one before writing, so the first preview on disk has revision 1.
  t.revision = 0;
  t.state = model::TranscriptFileState::Preview;
  t.language = part.language;
  t.made_by = part.made_by;
  return t;
}

void merge_segments(Transcript& t, const model::TranscriptPart& part) {
  // An overlapped segment goes as a whole, including what lies outside the part's range; segments
  // of other streams stay.
  std::erase_if(t.segments, [&](const model::Segment& s) { return replaced_by(s, part); });
  t.segments.insert(t.segments.end(), part.segments.begin(), part.segments.end());
  // Ordered by start, then stream. Where both are equal, the stable sort leaves kept segments
  // before the newly added ones.
  std::stable_sort(t.segments.begin(), t.segments.end(), [](const model::Segment& a, const model::Segment& b) {
    if (a.start_ms != b.start_ms) return a.start_ms < b.start_ms;
    return a.stream < b.stream;
  });
  // Ids follow the position after sorting, so a segment can have another id after the next merge;
  // an id holds for one revision.
  for (size_t i = 0; i < t.segments.size(); ++i) t.segments[i].id = merged_segment_id(i + 1);
}

void add_stream_speaker(Transcript& t, model::StreamId stream) {
  const std::string id = stream_speaker_id(stream);
  // Later parts of the same stream find the speaker already there, so merging again adds no
  // duplicate.
  if (std::any_of(t.speakers.begin(), t.speakers.end(), [&](const model::Speaker& s) { return s.id == id; })) return;
  t.speakers.push_back({id, stream, model::SpeakerKind::Stream, std::nullopt, std::nullopt});
  std::stable_sort(t.speakers.begin(), t.speakers.end(), [](const model::Speaker& a, const model::Speaker& b) {
    if (a.stream != b.stream) return a.stream < b.stream;
    return a.id < b.id;
  });
}

// The revision of the file there now; 0 when there is none or it cannot be read.
uint32_t file_revision(const Store& store, std::string_view id) {
  // A damaged transcript counts as 0 and so does not stop replace_transcript from writing a new
  // one over it.
  const auto read = store.read_transcript(id);
  return read && *read ? (*read)->revision : 0;
}

}  // namespace

// Six digits are the minimum, not a limit: 7 gives "seg_000007" and 1000000 gives "seg_1000000".
std::string merged_segment_id(size_t position) { return fmt::format("seg_{:06}", position); }

bool same_routing_facts(const Manifest& a, const Manifest& b) {
  if (a.source.kind != b.source.kind || a.streams.size() != b.streams.size()) return false;
  // Compared place by place, so the same streams in another order count as changed.
  for (size_t i = 0; i < a.streams.size(); ++i) {
    if (a.streams[i].id != b.streams[i].id || a.streams[i].origin != b.streams[i].origin) return false;
  }
  return true;
}

model::TranscriptState manifest_state_of(model::TranscriptFileState state) {
  return state == model::TranscriptFileState::Final ? model::TranscriptState::Final : model::TranscriptState::Preview;
}

// Both comparisons are strict. For a part covering 10000 to 20000, a segment from 9000 to 10500 is
// replaced, while one from 8000 to 10000 only touches it and stays.
bool replaced_by(const model::Segment& segment, const model::TranscriptPart& part) {
  return segment.stream == part.stream && segment.start_ms < part.range_ms.second &&
         segment.end_ms > part.range_ms.first;
}

std::expected<Manifest, RecError> Store::update_manifest(std::string_view id, const ManifestChange& change) const {
  if (auto ok = check_id(id); !ok) return std::unexpected(ok.error());
  const FolderLock lock = lock_for(folder_of(id));
  std::lock_guard hold(*lock);
  // The caller's change runs while the lock is held, so it must not call an update of the same
  // recording: the mutex is not re-entrant and the thread would wait for itself.
  return change_manifest_locked(*this, id, change);
}

std::expected<Manifest, RecError> Store::update_manifest_locked(std::string_view id, uint32_t bookmarks) const {
  return change_manifest_locked(*this, id, [bookmarks](Manifest& m) { m.counts.bookmarks = bookmarks; });
}

std::expected<model::BookmarkFile, RecError> Store::update_bookmarks(std::string_view id,
                                                                     const BookmarkChange& change) const {
  if (auto ok = check_id(id); !ok) return std::unexpected(ok.error());
  const FolderLock lock = lock_for(folder_of(id));
  std::lock_guard hold(*lock);
  auto read = read_bookmarks(id);
  if (!read) return std::unexpected(read.error());
  model::BookmarkFile copy = *read;
  // A refusal ends the update before anything is written, and the caller gets its own error back.
  if (auto changed = change(copy); !changed) return std::unexpected(changed.error());
  if (copy.recording_id != id || copy.schema != 1) return std::unexpected(bad_id());
  auto bytes = to_json(copy);
  if (!bytes) return std::unexpected(bytes.error());
  // The rules run on exactly what will be on disk.
  if (auto reread = model::parse_bookmarks(*bytes); !reread) return std::unexpected(RecError(reread.error()));
  // With no difference there is no write, no new count in the manifest and no event.
  if (copy == *read) return copy;
  if (auto written = write_atomic(folder_of(id) / kBookmarksFile, *bytes); !written) {
    return std::unexpected(written.error());
  }
  const auto count = static_cast<uint32_t>(copy.bookmarks.size());
  // The count is taken from the list just written rather than adjusted by one, so it also corrects
  // an earlier mismatch.
  if (auto mirrored = update_manifest_locked(id, count); !mirrored) return std::unexpected(mirrored.error());
  events::emit(model::BookmarksChanged{std::string(id)});
  return copy;
}

std::expected<Transcript, RecError> Store::merge_part(std::string_view id, const model::TranscriptPart& part) const {
  if (auto ok = model::validate_part(part); !ok) return std::unexpected(RecError(ok.error()));
  if (part.recording_id != id) return std::unexpected(bad_id());
  if (auto ok = check_id(id); !ok) return std::unexpected(ok.error());
  const FolderLock lock = lock_for(folder_of(id));
  std::lock_guard hold(*lock);
  auto read = read_transcript(id);
  if (!read) return std::unexpected(read.error());
  // The first part for a recording without a transcript starts an empty preview; later parts build
  // on the file.
  Transcript t = *read ? std::move(**read) : started_from(id, part);
  // A final transcript takes no more preview parts, so a late one cannot overwrite finished text.
  if (t.state == model::TranscriptFileState::Final) return std::unexpected(RecError::invalid("transcript_final"));
  merge_segments(t, part);
  add_stream_speaker(t, part.stream);
  // Maker and language describe the latest part merged, not the first.
  t.made_by = part.made_by;
  t.language = part.language;
  t.revision += 1;
  if (auto written = write_transcript_locked(id, t); !written) return std::unexpected(written.error());
  return t;
}

std::expected<Transcript, RecError> Store::replace_transcript(std::string_view id, Transcript transcript) const {
  if (transcript.recording_id != id) return std::unexpected(bad_id());
  if (auto ok = check_id(id); !ok) return std::unexpected(ok.error());
  const FolderLock lock = lock_for(folder_of(id));
  std::lock_guard hold(*lock);
  const uint32_t old_revision = file_revision(*this, id);
  auto manifest = read_manifest(id);
  if (!manifest) return std::unexpected(manifest.error());
  // The caller's revision is overwritten. Taking the greater of the two keeps the number rising
  // even when the file was lost or damaged: with 0 from the file and 7 in the manifest, the new
  // one is 8.
  transcript.revision = std::max(old_revision, manifest->transcript.revision) + 1;
  if (auto written = write_transcript_locked(id, transcript); !written) return std::unexpected(written.error());
  return transcript;
}

std::expected<void, RecError> Store::write_transcript_locked(std::string_view id, const Transcript& t) const {
  // Checked before either file is touched, so an invalid transcript leaves both as they were.
  if (auto ok = model::validate_transcript(t); !ok) return std::unexpected(RecError(ok.error()));
  auto bytes = model::transcript_file_form(t);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto written = write_atomic(folder_of(id) / kTranscriptFile, *bytes); !written) {
    return std::unexpected(written.error());
  }
  const auto state = t.state;
  const uint32_t revision = t.revision;
  const uint32_t speakers = model::shown_speakers(t);
  // Calls the locked form directly because the lock is already held. State, revision and speaker
  // count change in one write, so a reader of the manifest sees them together.
  auto mirrored = change_manifest_locked(*this, id, [&](Manifest& m) {
    m.transcript.state = manifest_state_of(state);
    m.transcript.revision = revision;
    m.counts.speakers = speakers;
  });
  if (!mirrored) return std::unexpected(mirrored.error());
  events::emit(model::TranscriptChanged{std::string(id), revision, state});
  return {};
}

}  // namespace brindor::recordings::store
