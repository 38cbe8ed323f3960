/*
 * Keeps clips as WAV and sidecar pairs in the pending folder, from in flight through landing to
 * deletion. The functions without a folder argument work on pending_dir(), mostly by handing it to
 * their _in or _into twin. Both ways of saving pass the record through carry_landing, which
 * settles rescued_at against the sidecar on disk. Listing for use hides clips in flight, and
 * promote_in_flight_orphans turns leftover ones into interrupted clips that can be listed. No
 * state is held in memory, so each call reads the folder afresh.
 */
#include "history/pending.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <unistd.h>

#include <fmt/format.h>

#include "core/paths.h"
#include "history/pair_store.h"
#include "history/record_json.h"
#include "history/retention_floor.h"
#include "history/store_files.h"
#include "util/atomic_write.h"
#include "util/ids.h"
#include "util/log.h"

namespace brindor::history::pending {

namespace {

constexpr std::string_view kTarget = "brindor::history::pending";
constexpr std::string_view kFolder = "pending";
constexpr std::string_view kRecordName = "PendingClip";
constexpr std::string_view kPromoteFailed = "pending: promote in_flight {} failed: {}";
constexpr std::string_view kSegmentMark = "-s";
// Must stay the same ending that PairStore::write_wav gives its temporary file, or leftovers would
// not be found.
constexpr std::string_view kUnfinishedWav = ".wav.tmp";
constexpr std::string_view kUnfinishedRemoved = "pending: removed {} unfinished clip audio files a stopped save left";

using util::IoError;
using pair_store::check_id;

constexpr std::string_view kPairFiles[] = {".wav", ".json"};
constexpr std::string_view kSidecarOnly[] = {".json"};

const pair_store::Layout<PendingClip> kLayout{"pending", kTarget, kShortWav, parse_pending_clip};

pair_store::PairStore<PendingClip> store_in(const std::filesystem::path& dir) { return {kLayout, dir}; }

int64_t unix_now(const util::Clock& clock) { return static_cast<int64_t>(util::unix_seconds(clock.now())); }

// The sidecar to write: the given clip with rescued_at carried from the
// sidecar already on disk, so the first landing time is kept.
PendingClip carry_landing(const std::filesystem::path& dir, const std::string& session, PendingClip clip, int64_t now) {
  (void)retention_floor_in(dir, now);
  // The landing time known from disk: the stored rescued_at, or captured_at for a landed record
  // without one. It stays empty when the sidecar is missing, does not parse, or is in flight with
  // no rescued_at.
  std::optional<int64_t> base;
  if (auto text = history::store_files::read_file(store_in(dir).sidecar(session))) {
    if (auto existing = parse_pending_clip(*text)) {
      if (existing->rescued_at) {
        base = existing->rescued_at;
      } else if (!existing->in_flight()) {
        base = existing->captured_at;
      }
    }
  }
  // The earlier time wins: 100 on disk and 250 in the given clip keeps 100. With 100 on disk and
  // none given, the clip takes 100. With neither, a landed clip gets now and one in flight stays
  // without a time.
  if (base && clip.rescued_at) {
    clip.rescued_at = std::min(*base, *clip.rescued_at);
  } else if (base) {
    clip.rescued_at = base;
  } else if (!clip.rescued_at && !clip.in_flight()) {
    clip.rescued_at = now;
  }
  return clip;
}


// For recording "abc", "abc-s01" and "abc-s123" match. "abc-s1" has too few digits, "abc-s01x"
// ends in a letter, and "abcd-s01" lacks the mark right after the recording's id.
bool is_segment_stem(std::string_view stem, std::string_view recording) {
  if (!stem.starts_with(recording)) return false;
  stem.remove_prefix(recording.size());
  if (!stem.starts_with(kSegmentMark)) return false;
  stem.remove_prefix(kSegmentMark.size());
  return stem.size() >= 2 && std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A save killed before its rename leaves "<session>.wav.tmp": never known to
// be whole, and no clip without its sidecar, so it goes. Runs before any take
// can start, when no save is under way.
void remove_unfinished_wavs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  size_t removed = 0;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // "abc.wav.tmp" is tested as the id "abc"; a file whose stem is not a plain id is left alone.
    if (!name.ends_with(kUnfinishedWav) || !check_id(name.substr(0, name.size() - kUnfinishedWav.size()))) continue;
    std::error_code kind_ec;
    // is_regular_file follows links, so the symlink test is needed to pass over a link that points
    // at a regular file.
    if (!it->is_regular_file(kind_ec) || it->is_symlink(kind_ec)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  if (removed > 0) util::log::info(kTarget, fmt::runtime(kUnfinishedRemoved), removed);
}

}  // namespace

util::OrderedJson PendingClip::to_json() const {
  util::OrderedJson j;
  pair_store::write_clip_head(j, session_id, captured_at, duration_ms, peak, language);
  j["error_code"] = error_code;
  // An empty optional leaves its key out instead of writing null.
  if (rescued_at) j["rescued_at"] = *rescued_at;
  if (transcript) j["transcript"] = *transcript;
  return j;
}

// Fails with the reason of the first field that does not read. Just the fields named here reach
// the clip, so a field added to to_json must be read here too, or the next rewrite of a sidecar
// loses it.
std::expected<PendingClip, std::string> parse_pending_clip(std::string_view text) {
  auto parsed = history::record_json::parse_object(text, kRecordName);
  if (!parsed) return std::unexpected(parsed.error());
  const auto& o = *parsed;
  auto head = pair_store::read_clip_head(o);
  if (!head) return std::unexpected(head.error());
  auto code = history::record_json::req_string(o, "error_code");
  if (!code) return std::unexpected(code.error());
  auto rescued = history::record_json::opt_i64(o, "rescued_at");
  if (!rescued) return std::unexpected(rescued.error());
  auto transcript = history::record_json::opt_string(o, "transcript");
  if (!transcript) return std::unexpected(transcript.error());
  return PendingClip{std::move(head->session_id), head->captured_at, head->duration_ms, head->peak,
                     std::move(head->language),   std::move(*code),  *rescued,         std::move(*transcript)};
}

std::filesystem::path pending_dir() { return core::paths::app_data_dir() / kFolder; }

std::filesystem::path wav_path_for(const std::string& session_id) { return store_in(pending_dir()).wav(session_id); }

std::expected<void, IoError> save(const std::string& session_id, std::span<const uint8_t> samples,
                                  const PendingClip& clip, const util::Clock& clock) {
  return save_in(pending_dir(), session_id, samples, clip, clock);
}

// The id is checked before the folder is made, so a bad id leaves nothing behind. If the WAV
// fails, the sidecar is not written; if the sidecar fails, the new WAV stays on disk.
std::expected<void, IoError> save_in(const std::filesystem::path& dir, const std::string& session_id,
                                     std::span<const uint8_t> samples, const PendingClip& clip,
                                     const util::Clock& clock) {
  if (auto ok = check_id(session_id); !ok) return ok;
  if (auto made = history::store_files::make_private_dirs(dir); !made) return made;
  // Has to run before write_sidecar, which replaces the record that the earlier landing time is
  // read from.
  const auto sidecar = carry_landing(dir, session_id, clip, unix_now(clock));
  const auto store = store_in(dir);
  // With no_replace false, saving a session again replaces its audio.
  if (auto wav = store.write_wav(session_id, samples, false); !wav) return wav;
  return store.write_sidecar(session_id, sidecar);
}

std::expected<void, IoError> save_meta(const std::string& session_id, const PendingClip& clip,
                                       const util::Clock& clock) {
  return save_meta_into(pending_dir(), session_id, clip, clock);
}

// Rewrites the record alone, without making the folder or touching the WAV. The id check stands
// ahead of carry_landing because that builds a path from the id unchecked.
std::expected<void, IoError> save_meta_into(const std::filesystem::path& dir, const std::string& session_id,
                                            const PendingClip& clip, const util::Clock& clock) {
  if (auto ok = check_id(session_id); !ok) return ok;
  return store_in(dir).write_sidecar(session_id, carry_landing(dir, session_id, clip, unix_now(clock)));
}

std::vector<PendingClip> list_all_in(const std::filesystem::path& dir) {
  auto out = store_in(dir).list();
  // Newest first. Clips captured in the same second fall back to the session id, descending, so
  // the order does not depend on the folder's.
  std::sort(out.begin(), out.end(), [](const PendingClip& a, const PendingClip& b) {
    if (a.captured_at != b.captured_at) return a.captured_at > b.captured_at;
    return a.session_id > b.session_id;
  });
  return out;
}

std::vector<PendingClip> list() {
  auto clips = list_all_in(pending_dir());
  std::erase_if(clips, [](const PendingClip& c) { return c.in_flight(); });
  return clips;
}

std::expected<std::vector<uint8_t>, IoError> load_pcm(const std::string& session_id) {
  return load_pcm_in(pending_dir(), session_id);
}

// Goes through list(), so a clip in flight is answered as not listed even when its WAV is on disk.
// The loop owns the listed clips, so the match can be moved out.
std::expected<ListedClip, std::string> load_listed(const std::string& session_id) {
  for (auto& clip : list()) {
    if (clip.session_id != session_id) continue;
    auto pcm = load_pcm(session_id);
    if (!pcm) return std::unexpected(std::move(pcm.error().message));
    return ListedClip{std::move(clip), std::move(*pcm)};
  }
  return std::unexpected(fmt::format(fmt::runtime(kNotListed), session_id));
}

std::expected<std::vector<uint8_t>, IoError> load_pcm_in(const std::filesystem::path& dir,
                                                         const std::string& session_id) {
  return store_in(dir).load_pcm(session_id);
}

void delete_clip(const std::string& session_id) { delete_in(pending_dir(), session_id); }

void delete_in(const std::filesystem::path& dir, const std::string& session_id) {
  store_in(dir).remove(session_id, kPairFiles);
}

void delete_meta(const std::string& session_id) { delete_meta_in(pending_dir(), session_id); }

// The WAV stays on disk, but without its sidecar the clip is no longer listed.
void delete_meta_in(const std::filesystem::path& dir, const std::string& session_id) {
  store_in(dir).remove(session_id, kSidecarOnly);
}

size_t delete_cut_segments_in(const std::filesystem::path& dir, const std::string& recording_id) {
  // Names are gathered before anything is deleted, so the folder does not change under the
  // iterator. The set joins both files of a segment: "abc-s00.wav", "abc-s00.json" and
  // "abc-s01.wav" give two stems, and the result is 2.
  std::set<std::string> stems;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (!ec) {
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const auto name = it->path().filename().string();
      for (std::string_view ext : {".wav", ".json"}) {
        if (!std::string_view(name).ends_with(ext)) continue;
        const std::string stem = name.substr(0, name.size() - ext.size());
        if (is_segment_stem(stem, recording_id)) stems.insert(stem);
      }
    }
  }
  for (const auto& stem : stems) delete_in(dir, stem);
  return stems.size();
}

void promote_in_flight_orphans(const util::Clock& clock) { promote_in_flight_orphans_in(pending_dir(), clock); }

// Meant for a time when no take is running, since a clip still being recorded would also count as
// in flight and be marked interrupted.
void promote_in_flight_orphans_in(const std::filesystem::path& dir, const util::Clock& clock) {
  remove_unfinished_wavs(dir);
  for (auto clip : list_all_in(dir)) {
    if (!clip.in_flight()) continue;
    clip.error_code = std::string(kInterrupted);
    // The sidecar on disk is still in flight here, so without a rescued_at it gives carry_landing
    // no earlier time. A failed write is logged and the loop goes on; that clip stays in flight on
    // disk for the next call to find.
    if (auto saved = save_meta_into(dir, clip.session_id, clip, clock); !saved) {
      util::log::warn(kTarget, fmt::runtime(kPromoteFailed), clip.session_id, saved.error().message);
    }
  }
}

}  // namespace brindor::history::pending
