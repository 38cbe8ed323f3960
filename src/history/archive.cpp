/*
 * Keeps recorded takes as pairs of a WAV and a JSON sidecar in one folder, and decides how they
 * enter, change and leave it. File work goes through a pair store built for each call from a
 * folder and one constant layout, so nothing but the files carries over between calls. Audio comes
 * in first and its sidecar follows; on the way back the sidecar's text must parse as a whole
 * record. save(), adopt_wav(), disk_usage_bytes() and enforce_retention() fill in archive_dir()
 * and pass on to their _in forms, which work on the folder they are given.
 */
#include "history/archive.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include <fmt/format.h>

#include "core/paths.h"
#include "core/secrets.h"
#include "history/archive_lock.h"
#include "history/pair_store.h"
#include "history/record_json.h"
#include "history/retention_floor.h"
#include "history/store_files.h"
#include "util/atomic_write.h"
#include "util/ids.h"
#include "util/log.h"

namespace brindor::history::archive {

namespace {

constexpr std::string_view kTarget = "brindor::history::archive";
constexpr std::string_view kFolder = "archive";
constexpr std::string_view kEntryRecord = "ArchiveEntry";
constexpr std::string_view kVersionRecord = "TranscriptVersion";
constexpr std::string_view kAlreadyExists = "archive wav already exists for {}";
constexpr std::string_view kNoFoldJoin = "joining a retried take to a folded clip is not available";
// The staged parts of an unfinished fold go with the clip too.
constexpr std::string_view kClipFiles[] = {".wav", ".json", ".comparison.json", ".fold", ".fold-wav.part", ".fold-json.part", ".fold-wav.tmp"};

using util::IoError;
using pair_store::check_id;

const pair_store::Layout<ArchiveEntry> kLayout{"archive", kTarget, kShortWav, parse_archive_entry};

pair_store::PairStore<ArchiveEntry> store_in(const std::filesystem::path& dir) { return {kLayout, dir}; }

template <class T>
util::OrderedJson or_null(const std::optional<T>& v) {
  return v ? util::OrderedJson(*v) : util::OrderedJson(nullptr);
}

// The first member that is missing or of the wrong type ends the parse, and its message becomes
// the answer. Text and backend are required even when empty; model_key goes through the optional
// reader.
std::expected<TranscriptVersion, std::string> parse_version(const util::Json& v) {
  if (auto ok = history::record_json::expect_object(v, kVersionRecord); !ok) return std::unexpected(ok.error());
  auto text = history::record_json::req_string(v, "text");
  if (!text) return std::unexpected(text.error());
  auto backend = history::record_json::req_string(v, "backend");
  if (!backend) return std::unexpected(backend.error());
  auto latency = history::record_json::req_f64(v, "latency_ms");
  if (!latency) return std::unexpected(latency.error());
  auto at = history::record_json::req_i64(v, "transcribed_at");
  if (!at) return std::unexpected(at.error());
  auto model = history::record_json::opt_string(v, "model_key");
  if (!model) return std::unexpected(model.error());
  return TranscriptVersion{std::move(*text), std::move(*backend), *latency, *at, std::move(*model)};
}

std::expected<std::vector<TranscriptVersion>, std::string> parse_versions(const util::Json& o) {
  auto it = o.find("versions");
  if (it == o.end()) return std::unexpected(std::string("missing field `versions`"));
  if (!it->is_array()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a sequence", history::record_json::describe(*it)));
  }
  std::vector<TranscriptVersion> out;
  for (const auto& el : *it) {
    auto v = parse_version(el);
    // One bad version fails the whole list and with it the record: a shortened list could
    // otherwise be written back by append_version_in() and lose the rest.
    if (!v) return std::unexpected(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

}  // namespace

util::OrderedJson TranscriptVersion::to_json() const {
  util::OrderedJson j;
  j["text"] = text;
  j["backend"] = backend;
  j["latency_ms"] = latency_ms;
  j["transcribed_at"] = transcribed_at;
  j["model_key"] = or_null(model_key);
  return j;
}

util::OrderedJson ArchiveEntry::to_json() const {
  util::OrderedJson j;
  pair_store::write_clip_head(j, session_id, captured_at, duration_ms, peak, language);
  util::OrderedJson list = util::OrderedJson::array();
  for (const auto& v : versions) list.push_back(v.to_json());
  j["versions"] = std::move(list);
  j["ground_truth"] = or_null(ground_truth);
  j["labeled_at"] = or_null(labeled_at);
  return j;
}

// Parses in steps that each hand on the first error, and builds the entry only once every part has
// been read, so a caller gets no half-filled record. The clip head comes from the pair store,
// whose write_clip_head() is its counterpart in to_json().
std::expected<ArchiveEntry, std::string> parse_archive_entry(std::string_view text) {
  auto parsed = history::record_json::parse_object(text, kEntryRecord);
  if (!parsed) return std::unexpected(parsed.error());
  const auto& o = *parsed;
  auto head = pair_store::read_clip_head(o);
  if (!head) return std::unexpected(head.error());
  auto versions = parse_versions(o);
  if (!versions) return std::unexpected(versions.error());
  auto truth = history::record_json::opt_string(o, "ground_truth");
  if (!truth) return std::unexpected(truth.error());
  auto labeled = history::record_json::opt_i64(o, "labeled_at");
  if (!labeled) return std::unexpected(labeled.error());
  return ArchiveEntry{std::move(head->session_id), head->captured_at, head->duration_ms, head->peak,
                      std::move(head->language),   std::move(*versions), std::move(*truth),  *labeled};
}

std::string clip_not_found(std::string_view session_id) { return fmt::format(fmt::runtime(kClipNotFound), session_id); }

std::filesystem::path archive_dir() { return core::paths::app_data_dir() / kFolder; }

// The code stays 0 because a JSON failure has no errno; the message alone carries the cause.
IoError io_err(std::string_view json_error) { return IoError{0, std::string(json_error)}; }

std::expected<void, IoError> write_wav_atomic(const std::filesystem::path& dir, const std::string& session_id,
                                              std::span<const uint8_t> samples) {
  // Passes false where save_in() passes true: joining a retried take has to rewrite a WAV that is
  // already there.
  return store_in(dir).write_wav(session_id, samples, false);
}

std::expected<std::vector<uint8_t>, IoError> load_pcm_in(const std::filesystem::path& dir,
                                                         const std::string& session_id) {
  return store_in(dir).load_pcm(session_id);
}

std::expected<ArchiveEntry, IoError> read_sidecar(const std::filesystem::path& dir, const std::string& session_id) {
  return store_in(dir).read_sidecar(session_id);
}

std::expected<void, IoError> write_sidecar_atomic(const std::filesystem::path& dir, const std::string& session_id,
                                                  const ArchiveEntry& entry) {
  return store_in(dir).write_sidecar(session_id, entry);
}

std::expected<void, IoError> save(const std::string& session_id, std::span<const uint8_t> samples,
                                  const ArchiveEntry& entry, const FoldJoin& join) {
  return save_in(archive_dir(), session_id, samples, entry, join);
}

std::expected<void, IoError> save_in(const std::filesystem::path& dir, const std::string& session_id,
                                     std::span<const uint8_t> samples, const ArchiveEntry& entry,
                                     const FoldJoin& join) {
  // The id becomes part of file names, so it is checked before any path is built from it or the
  // folder is made.
  if (auto ok = check_id(session_id); !ok) return ok;
  if (auto made = history::store_files::make_private_dirs(dir); !made) return made;
  const auto store = store_in(dir);
  // Both files must exist to count as a folded clip. A marker without its WAV takes the ordinary
  // way below and needs no join.
  if (history::store_files::exists(store.wav(session_id)) && history::store_files::exists(store.file(session_id, ".fold"))) {
    // The default join is an empty function, and calling one would throw; the take is refused with
    // ENOTSUP before anything is written.
    if (!join) return std::unexpected(IoError{ENOTSUP, std::string(kNoFoldJoin)});
    return join(dir, session_id, samples, entry);
  }
  // The rename refuses an existing clip (EEXIST), so nothing is overwritten.
  if (auto written = store.write_wav(session_id, samples, true); !written) return written;
  // Reached only after the WAV is in place, so no sidecar is written for audio that failed to
  // arrive.
  return store.write_sidecar(session_id, entry);
}

std::expected<void, IoError> adopt_wav(const std::filesystem::path& source, const std::string& session_id,
                                       const ArchiveEntry& entry) {
  return adopt_wav_in(archive_dir(), source, session_id, entry);
}

std::expected<void, IoError> adopt_wav_in(const std::filesystem::path& dir, const std::filesystem::path& source,
                                          const std::string& session_id, const ArchiveEntry& entry) {
  if (auto ok = check_id(session_id); !ok) return ok;
  if (auto made = history::store_files::make_private_dirs(dir); !made) return made;
  const auto store = store_in(dir);
  const auto wav = store.wav(session_id);
  const IoError exists_error{EEXIST, fmt::format(fmt::runtime(kAlreadyExists), session_id)};
  // Answers the plain case early. It does not settle the matter, as another writer can create the
  // WAV after this check; the rename below refuses that one too.
  if (history::store_files::exists(wav)) return std::unexpected(exists_error);
  auto moved = history::store_files::rename_no_replace(source, wav);
  if (!moved) {
    // EEXIST means that another clip took the name, so copying is pointless. Other failures, such
    // as a source on another volume, go on to the copy.
    if (moved.error().code == EEXIST) return std::unexpected(exists_error);
    // The copy grows under a temporary name beside the target, so a partly written file does not
    // bear the clip's name. The source is removed only after the copy succeeded, and a failed
    // removal does not undo the adoption.
    auto copied = history::store_files::copy_through_temp(source, wav, store.file(session_id, ".wav.tmp"));
    if (!copied) return copied.error().code == EEXIST ? std::unexpected(exists_error) : copied;
    (void)history::store_files::remove_file(source);
  }
  return store.write_sidecar(session_id, entry);
}

std::vector<ArchiveEntry> list_in(const std::filesystem::path& dir) {
  auto out = store_in(dir).list();
  // The sort is stable, so clips with the same capture time stay in the order in which the store
  // listed them.
  std::stable_sort(out.begin(), out.end(),
                   [](const ArchiveEntry& a, const ArchiveEntry& b) { return a.captured_at > b.captured_at; });
  return out;
}

// Takes no ClipLock itself; the fold calls it with the lock already held. It removes the marker
// and the staged parts too, so it must not be called on a key whose fold is being finished.
void delete_in(const std::filesystem::path& dir, const std::string& session_id) {
  store_in(dir).remove(session_id, kClipFiles);
}

uint64_t disk_usage_bytes() { return disk_usage_bytes_in(archive_dir()); }

uint64_t disk_usage_bytes_in(const std::filesystem::path& dir) {
  uint64_t total = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  // A folder that does not exist or cannot be opened counts as 0 bytes.
  if (ec) return 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // A failed step ends the walk, and the answer is the sum up to there.
    if (ec) break;
    if (it->path().filename().string().starts_with('.')) continue;
    struct stat st {};
    // lstat does not follow links, so a symbolic link is skipped rather than counted with its
    // target's size. A file that vanished since the listing is skipped as well.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    total += static_cast<uint64_t>(st.st_size);
  }
  return total;
}

std::expected<void, IoError> append_version_in(const std::filesystem::path& dir, const std::string& session_id,
                                               const TranscriptVersion& version) {
  // The lock spans the read and the write. Without it two appends could read the same list, and
  // the later write would drop the other's version.
  ClipLock lock(dir, session_id);
  auto entry = read_sidecar(dir, session_id);
  if (!entry) return std::unexpected(entry.error());
  // New versions go at the end; the fold and the join of a retried take read back() as the latest
  // one.
  entry->versions.push_back(version);
  return write_sidecar_atomic(dir, session_id, *entry);
}

std::optional<uint64_t> archive_retention_secs() {
  const auto prefs = core::secrets::load().privacy;
  if (!prefs.keep_recovery_audio) return std::nullopt;
  // The finite case is 2,592,000 s, which is 30 x 86,400.
  return prefs.archive_retention_days == core::secrets::kRetentionForever ? kRetentionForeverSecs : kRetentionSecs;
}

void enforce_retention(uint64_t seconds, const util::Clock& clock) {
  enforce_retention_in(archive_dir(), seconds, static_cast<int64_t>(util::unix_seconds(clock.now())));
}

void enforce_retention_in(const std::filesystem::path& dir, uint64_t seconds, int64_t now) {
  if (seconds == kRetentionForeverSecs) return;
  const int64_t floor = history::pending::retention_floor_in(dir, now);
  // The retention is unsigned; a value above the int64_t maximum is capped, since the cast would
  // otherwise make it negative and put the cutoff in the future.
  const auto span = static_cast<int64_t>(std::min<uint64_t>(seconds, std::numeric_limits<int64_t>::max()));
  // The test avoids an overflow in now - span: when the result would fall below the smallest
  // int64_t, the cutoff is that smallest value and nothing is older. With now = 10,000,000 and
  // 2,592,000 s the cutoff is 7,408,000.
  const int64_t cutoff =
      now < std::numeric_limits<int64_t>::min() + span ? std::numeric_limits<int64_t>::min() : now - span;
  for (const auto& entry : list_in(dir)) {
    if (entry.ground_truth) continue;  // labelled clips never expire
    // With the cutoff at 7,408,000 and an earlier floor, a clip captured at 7,407,999 goes and one
    // at 7,408,000 stays. A floor of 9,000,000 spares both, because the later of the two times
    // counts.
    if (std::max(entry.captured_at, floor) < cutoff) delete_in(dir, entry.session_id);
  }
}

}  // namespace brindor::history::archive
