/*
 * Merges the numbered clips of one long recording into a single clip under the recording's key,
 * and later appends a retried take to it. The merged WAV and sidecar are first staged under names
 * of their own, then a marker is written, and only then are the numbered clips deleted and the
 * staged files renamed into place. A stop before the marker therefore leaves the originals whole,
 * and a stop after it leaves a fold that the next call finishes. Both entry points take the
 * ClipLock and settle such a leftover before they read any clip.
 */
#include "history/archive_fold.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "history/archive_lock.h"
#include "history/clip_audio.h"
#include "history/pair_store.h"
#include "history/recording_key.h"
#include "history/store_files.h"
#include "util/atomic_write.h"
#include "util/log.h"
#include "util/ids.h"
#include "util/text.h"

namespace brindor::history::archive {

namespace {

constexpr std::string_view kTarget = "brindor::history::archive";
constexpr std::string_view kFoldFailed = "session={} archive fold failed, segment clips kept: {}";
constexpr std::string_view kKeepsLabeled = "archive: session={} keeps its segment clips (one is labeled)";
constexpr std::string_view kFolded = "archive: session={} {} segment clips folded into one";
constexpr std::string_view kLabelCleared = "archive: session={} label cleared: a retried segment joined the clip";
constexpr std::string_view kJoined = "archive: session={} retried segment joined the folded clip";
constexpr std::string_view kStagedWav = ".fold-wav.part";
constexpr std::string_view kStagedSidecar = ".fold-json.part";
constexpr std::string_view kStopped = "stopped before the step";

using util::IoError;

struct FoldFiles {
  std::filesystem::path wav, sidecar, marker, staged_wav, staged_sidecar;
};

FoldFiles files_of(const std::filesystem::path& dir, const std::string& key) {
  using pair_store::file_in;
  // The order must match FoldFiles: all five members are paths, so two swapped ones would still
  // compile.
  return {file_in(dir, key, ".wav"), file_in(dir, key, ".json"), file_in(dir, key, ".fold"),
          file_in(dir, key, kStagedWav), file_in(dir, key, kStagedSidecar)};
}

bool is_recovery_key(const std::string& key) { return key.ends_with("-r"); }

// For key "abc" the numbered clips begin with "abc-s"; a key such as "abc-r" already ends in its
// own prefix.
std::string prefix_of(const std::string& key) { return is_recovery_key(key) ? key : key + "-s"; }

// With prefix "abc-s", "abc-s03" gives 3, while "abc-s3" (one digit) and "abc-s0x" give none. The
// bare key "abc-r" has no digits after its prefix and so is not one of its own numbered clips.
std::optional<uint32_t> number_after(std::string_view id, std::string_view prefix) {
  if (!id.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = id.substr(prefix.size());
  if (digits.size() < 2) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Digits beyond the uint32_t range, such as 4294967296, are refused rather than wrapped to a
  // wrong position.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// An empty fault lets each step pass. One that answers true stops the fold just before that step
// with EIO, which leaves the files as an interruption there would.
std::expected<void, IoError> step(const FoldFault& fault, FoldStep s) {
  if (fault && fault(s)) return std::unexpected(IoError{EIO, std::string(kStopped)});
  return {};
}

// Replaces an existing target, unlike the rename for a new clip: the key may already have a WAV
// and a sidecar of its own, whose content the staged files include.
std::expected<void, IoError> rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (ec) return std::unexpected(IoError{ec.value(), ec.message()});
  return {};
}

std::expected<void, IoError> write_marker(const std::filesystem::path& marker) {
  // The file is empty, since only its existence is ever tested here.
  return util::atomic_write(marker, "", {.mode = 0666});
}

void remove_staged(const FoldFiles& f) {
  for (const auto* p : {&f.staged_wav, &f.staged_sidecar}) (void)store_files::remove_file(*p);
}

// The staged sidecar is written after the staged WAV and placed after it, so
// with the marker it tells a fold that only has to be finished.
bool fold_committed(const FoldFiles& f) {
  return store_files::exists(f.marker) && store_files::exists(f.staged_sidecar);
}

// The numbered clips go, then the staged clip takes the key's name.
std::expected<void, IoError> finish_fold(const std::filesystem::path& dir, const std::string& key,
                                         const std::vector<std::string>& ids, const FoldFiles& f,
                                         const FoldFault& fault) {
  for (const auto& id : ids) {
    // The key's own clip can be among the folded ones. delete_in() on it would also remove the
    // marker and the staged files, and the merged audio with them, so the renames below replace it
    // instead.
    if (id == key) continue;
    if (auto ok = step(fault, FoldStep::RemoveClip); !ok) return ok;
    delete_in(dir, id);
  }
  if (auto ok = step(fault, FoldStep::PlaceWav); !ok) return ok;
  // When a fold is resumed, the staged WAV may already have been placed; then only the sidecar is
  // left to move.
  if (store_files::exists(f.staged_wav)) {
    if (auto ok = rename_over(f.staged_wav, f.wav); !ok) return ok;
  }
  if (auto ok = step(fault, FoldStep::PlaceSidecar); !ok) return ok;
  // This rename ends the fold: without a staged sidecar fold_committed() is false, and the marker
  // that remains marks a folded clip.
  return rename_over(f.staged_sidecar, f.sidecar);
}

// A fold that wrote its marker but stopped before its end is finished; staged
// files without a marker are dropped and the fold starts over.
std::expected<void, IoError> settle_interrupted(const std::filesystem::path& dir, const std::string& key,
                                                const FoldFiles& f) {
  // The clips are listed afresh, so those deleted before the interruption are simply absent. No
  // fault is passed, so none can stop the recovery.
  if (fold_committed(f)) return finish_fold(dir, key, numbered_clips_in(dir, prefix_of(key)), f, {});
  remove_staged(f);
  return {};
}

// Builds one version from each clip's latest. "Hello" at 120 ms and "world" at 80 ms become "Hello
// world" at 200 ms, with the latest transcription time and the backend of the last clip that has a
// version.
TranscriptVersion folded_version(const std::vector<ArchiveEntry>& clips) {
  TranscriptVersion out;
  std::vector<std::string> texts;
  bool every_clip_has_one = true;
  for (const auto& clip : clips) {
    if (clip.versions.empty()) {
      every_clip_has_one = false;
      continue;
    }
    const auto& last = clip.versions.back();
    texts.push_back(last.text);
    out.backend = last.backend;
    out.latency_ms += last.latency_ms;
    out.transcribed_at = std::max(out.transcribed_at, last.transcribed_at);
  }
  out.text = join_transcripts(texts);
  // The model key is kept only when all clips agree on it. The flag also guards the back() calls,
  // which are undefined on an empty list of versions.
  if (every_clip_has_one && !clips.empty()) {
    const auto& first = clips.front().versions.back().model_key;
    const bool same = std::all_of(clips.begin(), clips.end(),
                                  [&](const ArchiveEntry& c) { return c.versions.back().model_key == first; });
    if (same) out.model_key = first;
  }
  return out;
}

// Needs at least one clip, because front() is read at once; fold_recording_clips_in() returns
// earlier when there is none. Durations add up and the highest peak wins: 4,000 ms at peak 900 and
// 2,500 ms at 1,200 give 6,500 ms at 1,200.
ArchiveEntry folded_record(const std::string& key, const std::vector<ArchiveEntry>& clips) {
  ArchiveEntry out;
  out.session_id = key;
  out.language = clips.front().language;
  out.captured_at = clips.front().captured_at;
  for (const auto& clip : clips) {
    out.captured_at = std::min(out.captured_at, clip.captured_at);
    out.duration_ms += clip.duration_ms;
    out.peak = std::max(out.peak, clip.peak);
  }
  out.versions.push_back(folded_version(clips));
  return out;
}

// Runs with the ClipLock held over the ids and the key, after any interrupted fold has been
// settled.
std::expected<void, IoError> fold_locked(const std::filesystem::path& dir, const std::string& key,
                                         std::vector<std::string> ids, const FoldFault& fault) {
  const auto f = files_of(dir, key);
  if (!is_recovery_key(key)) {
    if (store_files::exists(f.marker)) {
      for (const auto& id : ids) delete_in(dir, id);  // leftovers of an earlier fold
      return {};
    }
    // A plain clip under the key joins last, so its audio and its text follow the numbered ones.
    if (store_files::exists(f.wav)) ids.push_back(key);
  }
  std::vector<ArchiveEntry> clips;
  for (const auto& id : ids) {
    auto clip = read_sidecar(dir, id);
    if (!clip) return std::unexpected(clip.error());
    // One labelled clip keeps them all apart, since the merged record carries no ground truth and
    // the label would be lost. This counts as success, and nothing has been written yet.
    if (clip->ground_truth) {
      util::log::info(kTarget, fmt::runtime(kKeepsLabeled), key);
      return {};
    }
    clips.push_back(std::move(*clip));
  }
  // Samples are joined in the order of ids, the same order as the texts, so the transcript follows
  // the audio.
  std::vector<uint8_t> samples;
  for (const auto& id : ids) {
    auto pcm = load_pcm_in(dir, id);
    if (!pcm) return std::unexpected(pcm.error());
    samples.insert(samples.end(), pcm->begin(), pcm->end());
  }
  const auto record = folded_record(key, clips);
  if (auto ok = step(fault, FoldStep::StageWav); !ok) return ok;
  if (auto ok = clip_audio::write_clip(f.staged_wav, pair_store::file_in(dir, key, ".fold-wav.tmp"), samples, false);
      !ok) {
    return ok;
  }
  if (auto ok = step(fault, FoldStep::StageSidecar); !ok) return ok;
  if (auto ok = pair_store::write_json(f.staged_sidecar, record.to_json()); !ok) return ok;
  // The marker must come after both staged files. From here on finish_fold() deletes the
  // originals, and the staged pair is then the only full copy of the recording.
  if (auto ok = step(fault, FoldStep::Marker); !ok) return ok;
  if (auto ok = write_marker(f.marker); !ok) return ok;
  if (auto ok = finish_fold(dir, key, ids, f, fault); !ok) return ok;
  util::log::info(kTarget, fmt::runtime(kFolded), key, ids.size());
  return {};
}

// Finds folds that stopped midway by their staged files, as their numbered clips may already be
// gone from the listing. A key with both files appears twice; the caller's set merges them.
std::vector<std::string> keys_with_staged_folds(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    for (std::string_view ending : {kStagedWav, kStagedSidecar}) {
      if (!name.ends_with(ending)) continue;
      const std::string key = name.substr(0, name.size() - ending.size());
      // The key was cut from a file name found on disk, so it is checked before paths are built
      // from it.
      if (util::is_safe_record_id(key)) out.push_back(key);
    }
  }
  return out;
}

std::string join_two(std::string_view a, std::string_view b) {
  return join_transcripts({std::string(a), std::string(b)});
}

}  // namespace

// Texts are trimmed and blank ones skipped, so no double spaces arise: " one ", "" and "two" give
// "one two".
std::string join_transcripts(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) {
    const std::string_view t = util::trim(text);
    if (t.empty()) continue;
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

std::vector<std::string> numbered_clips_in(const std::filesystem::path& dir, const std::string& prefix) {
  std::vector<std::pair<uint32_t, std::string>> found;
  for (auto& clip : list_in(dir)) {
    if (auto n = number_after(clip.session_id, prefix)) found.emplace_back(*n, std::move(clip.session_id));
  }
  // list_in() answers newest first, so the order is set again by number. Comparing numbers puts
  // "abc-s100" after "abc-s99", where comparing the names would put it before.
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& [n, id] : found) out.push_back(std::move(id));
  return out;
}

void fold_recording_clips_in(const std::filesystem::path& dir, const std::string& key, const FoldFault& fault) {
  if (!util::is_safe_record_id(key)) return;
  const std::string prefix = prefix_of(key);
  // The lock needs its ids up front, so the clips are listed once before it is taken. The key is
  // added because the merged files bear its name.
  auto held = numbered_clips_in(dir, prefix);
  held.push_back(key);
  ClipLock lock(dir, held);
  const auto f = files_of(dir, key);
  auto settled = settle_interrupted(dir, key, f);
  if (!settled) {
    util::log::warn(kTarget, fmt::runtime(kFoldFailed), key, settled.error().message);
    return;
  }
  // Read again under the lock: only the clips it covers are folded.
  auto ids = numbered_clips_in(dir, prefix);
  // A clip that arrived between the two listings is not covered by the lock and stays out of this
  // fold.
  std::erase_if(ids, [&](const std::string& id) { return std::find(held.begin(), held.end(), id) == held.end(); });
  if (ids.empty()) return;
  if (auto folded = fold_locked(dir, key, std::move(ids), fault); !folded) {
    util::log::warn(kTarget, fmt::runtime(kFoldFailed), key, folded.error().message);
  }
}

std::vector<std::string> recordings_with_segment_clips_in(const std::filesystem::path& dir) {
  std::set<std::string> keys;
  for (const auto& clip : list_in(dir)) {
    const std::string recording = pending::recording_key(clip.session_id);
    if (recording == clip.session_id) continue;
    // Skips the recording and the hyphen after it: for recording "abc", index 4 of "abc-r01" is
    // 'r', which gives the key "abc-r", while "abc-s01" gives "abc".
    const bool recovery = clip.session_id[recording.size() + 1] == 'r';
    keys.insert(recovery ? recording + "-r" : recording);
  }
  for (auto& key : keys_with_staged_folds(dir)) keys.insert(std::move(key));
  return {keys.begin(), keys.end()};
}

std::expected<void, IoError> join_retried_take(const std::filesystem::path& dir, const std::string& session_id,
                                               std::span<const uint8_t> samples, const ArchiveEntry& entry) {
  ClipLock lock(dir, session_id);
  // An unfinished fold is completed first; otherwise the take would be added to the old files, and
  // the staged ones would later replace the result.
  if (auto settled = settle_interrupted(dir, session_id, files_of(dir, session_id)); !settled) return settled;
  auto joined = load_pcm_in(dir, session_id);
  if (!joined) return std::unexpected(joined.error());
  joined->insert(joined->end(), samples.begin(), samples.end());
  auto record = read_sidecar(dir, session_id);
  if (!record) return std::unexpected(record.error());
  record->peak = std::max(record->peak, entry.peak);
  record->captured_at = std::min(record->captured_at, entry.captured_at);
  record->duration_ms += entry.duration_ms;
  // The joined text becomes a further version and the earlier ones stay. If either side has no
  // version, the list is left as it is.
  if (!record->versions.empty() && !entry.versions.empty()) {
    const auto& a = record->versions.back();
    const auto& b = entry.versions.back();
    TranscriptVersion v;
    v.text = join_two(a.text, b.text);
    v.backend = b.backend;
    if (a.model_key && a.model_key == b.model_key) v.model_key = a.model_key;
    v.latency_ms = a.latency_ms + b.latency_ms;
    v.transcribed_at = b.transcribed_at;
    // The new version is complete before this call, which may reallocate the list and leave the
    // reference a dangling.
    record->versions.push_back(std::move(v));
  }
  // The label described the shorter audio and no longer fits once samples are added.
  if (record->ground_truth) {
    util::log::info(kTarget, fmt::runtime(kLabelCleared), session_id);
    record->ground_truth.reset();
    record->labeled_at.reset();
  }
  // Both files were read and the new contents built before this first write, so a failed read
  // leaves the clip as it was.
  if (auto ok = write_wav_atomic(dir, session_id, *joined); !ok) return ok;
  if (auto ok = write_sidecar_atomic(dir, session_id, *record); !ok) return ok;
  util::log::info(kTarget, fmt::runtime(kJoined), session_id);
  return {};
}

}  // namespace brindor::history::archive
