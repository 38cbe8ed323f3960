/*
 * Failed clips and the mirror's rescued recordings are gathered here into groups by recording key,
 * and those groups decide the expiry dates, the disk usage and what gets removed. groups_in is the
 * base: it reads the folder and the mirror anew on each call, so no state is held between calls.
 * The sweep and the audio-off drop take two steps: a listing answers keys, then a call per key
 * rebuilds the group, tests it again and hands it to remove_group. The variants without the _in
 * suffix only supply the store's folder and, where they take a clock, the time in Unix seconds.
 */
#include "history/pending_groups.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/secrets.h"
#include "history/recording_key.h"
#include "history/retention_floor.h"
#include "history/store_files.h"
#include "util/log.h"

namespace brindor::history::pending {

namespace {

constexpr std::string_view kTarget = "brindor::history::pending";
constexpr std::string_view kRemoveGroupFailed = "pending: removing recording {} failed: {}";
constexpr std::string_view kSweepBeingRead = "pending: recording {} is being read; the sweep leaves it for now";
constexpr std::string_view kSwept = "pending: recording {} reached its {} days; removed";
constexpr std::string_view kDropBeingRead = "pending: recording {} is being read; the audio switch's drop waits";
constexpr std::string_view kDropped = "pending: recording {} ended while recent audio was off; removed";
// Whole days, used only in the sweep's log line; due dates come from plus_retention.
constexpr int64_t kRetentionDays = kRetentionSeconds / 86'400;

class NoMirror final : public MirrorStores {
 public:
  std::vector<RescuedRecording> list_rescued() override { return {}; }
  bool is_read(std::string_view) override { return false; }
  std::expected<void, util::IoError> discard(std::string_view) override { return {}; }
};

// A file that cannot be measured, for instance one removed since the folder was listed, counts as
// zero bytes instead of throwing.
uint64_t size_or_zero(const std::filesystem::path& p) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}

// An empty slot takes the first time as it is: empty, then 500, then 300 leaves 300.
void keep_earliest(std::optional<int64_t>& slot, int64_t t) { slot = slot ? std::min(*slot, t) : t; }

// The returned reference points into a map node, so it stays valid while later keys are inserted.
Group& group_for(std::map<std::string, Group>& groups, const std::string& key, int64_t newest) {
  auto [it, inserted] = groups.try_emplace(key);
  Group& g = it->second;
  if (inserted) {
    g.key = key;
    g.newest = newest;
  } else {
    g.newest = std::max(g.newest, newest);
  }
  return g;
}

// A rescued recording is countable in every case; a clip is countable once it is no longer in
// flight.
bool is_countable(const Member& m) {
  const auto* clip = std::get_if<ClipMember>(&m);
  return !clip || !clip->in_flight;
}

// A recording with nothing but in-flight clips gets no entry, so callers need an answer of their
// own for a key that is not found.
std::map<std::string, int64_t> expiry_by_key(const std::vector<Group>& groups) {
  std::map<std::string, int64_t> out;
  for (const auto& g : groups) {
    if (auto e = g.expiry(); e && g.has_countable()) out[g.key] = *e;
  }
  return out;
}

// Rebuilds all groups to find one, so that the decision to delete rests on the current files and
// not on an earlier listing. Empty when the recording has gone since.
std::optional<Group> fresh_group(const std::filesystem::path& dir, const std::string& key, MirrorStores& mirror,
                                 int64_t now) {
  for (auto& g : groups_in(dir, mirror, now)) {
    if (g.key == key) return std::move(g);
  }
  return std::nullopt;
}

// Due from the very second of expiry: with an expiry of 1000 it is due at 1000 but not at 999. One
// in-flight clip holds back the whole recording, so that its parts leave together.
bool is_due(const Group& g, int64_t now) {
  auto e = g.expiry();
  return g.has_countable() && !g.has_in_flight() && e && *e <= now;
}

// Compares the raw landing because the floor could lift an old one past the switch. With a landing
// of 100, a floor of 300 and off_since 200, the floored 300 would wrongly match, while the raw 100
// does not.
bool ended_while_off(const Group& g, int64_t off_since) {
  return g.has_countable() && !g.has_in_flight() && g.oldest_raw_landing && *g.oldest_raw_landing > off_since;
}

// Asks for the group's key and also for each rescued member's own id, since the id a reader has
// claimed need not equal the key. A group of clips alone is still asked about by its key.
bool is_being_read(const Group& g, MirrorStores& mirror) {
  if (mirror.is_read(g.key)) return true;
  return std::any_of(g.members.begin(), g.members.end(), [&](const Member& m) {
    const auto* rescued = std::get_if<RescuedMember>(&m);
    return rescued && mirror.is_read(rescued->recording_id);
  });
}

bool retention_forever() {
  return core::secrets::load().privacy.archive_retention_days == core::secrets::kRetentionForever;
}

int64_t unix_now(const util::Clock& clock) { return static_cast<int64_t>(util::unix_seconds(clock.now())); }

}  // namespace

MirrorStores& no_mirror() {
  static NoMirror none;
  return none;
}

util::OrderedJson RescuedRecording::to_json() const {
  util::OrderedJson j;
  j["recording_id"] = recording_id;
  j["started_at"] = started_at;
  j["rescued_at"] = rescued_at;
  j["expires_at"] = expires_at;
  j["duration_ms"] = duration_ms;
  j["segments"] = segments;
  j["complete"] = complete;
  j["bytes"] = bytes;
  return j;
}

// False for a group without members, as is has_in_flight.
bool Group::has_countable() const { return std::any_of(members.begin(), members.end(), is_countable); }

// The only member that is not countable is an in-flight clip, so "not all countable" means that
// one is present.
bool Group::has_in_flight() const { return !std::all_of(members.begin(), members.end(), is_countable); }

std::optional<int64_t> Group::expiry() const {
  if (!oldest_landing) return std::nullopt;
  return plus_retention(*oldest_landing);
}

util::OrderedJson PendingRow::to_json() const {
  auto j = clip.to_json();
  j["expires_at"] = expires_at;
  return j;
}

// Each landing is raised to the floor before the earliest is kept: landings 100 and 400 with a
// floor of 250 give an oldest_landing of 250 and an oldest_raw_landing of 100. The first drives
// expiry, the second the audio-off test.
std::vector<Group> groups_in(const std::filesystem::path& dir, MirrorStores& mirror, int64_t now) {
  const int64_t floor = retention_floor_in(dir, now);
  std::map<std::string, Group> by_key;
  for (const auto& clip : list_all_in(dir)) {
    Group& g = group_for(by_key, recording_key(clip.session_id), clip.captured_at);
    const uint64_t bytes =
        size_or_zero(dir / (clip.session_id + ".wav")) + size_or_zero(dir / (clip.session_id + ".json"));
    g.members.push_back(ClipMember{clip.session_id, bytes, clip.in_flight()});
    // An in-flight clip is a member and counts for newest, but has not landed, so it must not
    // start the retention period.
    if (clip.in_flight()) continue;
    keep_earliest(g.oldest_landing, std::max(clip.landing(), floor));
    keep_earliest(g.oldest_raw_landing, clip.landing());
  }
  for (const auto& rescued : mirror.list_rescued()) {
    // A rescued recording joins the clips that share its key, or opens a group of its own when
    // there are none.
    Group& g = group_for(by_key, recording_key(rescued.recording_id), rescued.rescued_at);
    g.members.push_back(RescuedMember{rescued.recording_id, rescued.bytes});
    keep_earliest(g.oldest_landing, std::max(rescued.rescued_at, floor));
    keep_earliest(g.oldest_raw_landing, rescued.rescued_at);
  }
  std::vector<Group> out;
  out.reserve(by_key.size());
  for (auto& [key, g] : by_key) out.push_back(std::move(g));
  // Keys are unique here, so the tie-break makes the order fully determined.
  std::sort(out.begin(), out.end(), [](const Group& a, const Group& b) {
    if (a.newest != b.newest) return a.newest > b.newest;
    return a.key > b.key;
  });
  return out;
}

std::vector<PendingRow> rows(MirrorStores& mirror, const util::Clock& clock) {
  return rows_in(pending_dir(), mirror, unix_now(clock));
}

// Clips of one recording all show the group's date, not their own, because the sweep removes them
// together.
std::vector<PendingRow> rows_in(const std::filesystem::path& dir, MirrorStores& mirror, int64_t now) {
  const auto expiry = expiry_by_key(groups_in(dir, mirror, now));
  const int64_t floor = retention_floor_in(dir, now);
  std::vector<PendingRow> out;
  for (auto& clip : list_all_in(dir)) {
    if (clip.in_flight()) continue;
    auto it = expiry.find(recording_key(clip.session_id));
    // The folder is read a second time for the rows, so a clip may have landed after the groups
    // were built. It then gets a date from its own landing, under the same floor.
    const int64_t expires = it != expiry.end() ? it->second : plus_retention(std::max(clip.landing(), floor));
    out.push_back({std::move(clip), expires});
  }
  return out;
}

std::vector<RescuedRecording> rescued_rows(MirrorStores& mirror, const util::Clock& clock) {
  return rescued_rows_in(pending_dir(), mirror, unix_now(clock));
}

// A recording without a group expiry keeps the expires_at that the mirror gave it.
std::vector<RescuedRecording> rescued_rows_in(const std::filesystem::path& dir, MirrorStores& mirror, int64_t now) {
  const auto expiry = expiry_by_key(groups_in(dir, mirror, now));
  auto out = mirror.list_rescued();
  for (auto& r : out) {
    if (auto it = expiry.find(recording_key(r.recording_id)); it != expiry.end()) r.expires_at = it->second;
  }
  return out;
}

Usage usage(MirrorStores& mirror, const util::Clock& clock) { return usage_in(pending_dir(), mirror, unix_now(clock)); }

// Bytes of in-flight clips are left out even when their group counts: a failed clip of 100 bytes
// beside an in-flight one of 900 adds one group and 100 bytes.
Usage usage_in(const std::filesystem::path& dir, MirrorStores& mirror, int64_t now) {
  Usage u;
  for (const auto& g : groups_in(dir, mirror, now)) {
    if (!g.has_countable()) continue;
    ++u.groups;
    for (const auto& m : g.members) {
      if (!is_countable(m)) continue;
      u.bytes += std::visit([](const auto& member) { return member.bytes; }, m);
    }
  }
  return u;
}

// Goes on after a failure, so that one stuck file does not keep the other members on disk. Every
// failure is logged, but only the first reaches the caller; an error can therefore mean that part
// of the group is already gone.
std::expected<void, util::IoError> remove_group(const std::filesystem::path& dir, const Group& group,
                                                MirrorStores& mirror) {
  std::optional<util::IoError> first;
  auto note = [&](const util::IoError& e) {
    util::log::warn(kTarget, fmt::runtime(kRemoveGroupFailed), group.key, e.message);
    if (!first) first = e;
  };
  for (const auto& m : group.members) {
    if (const auto* rescued = std::get_if<RescuedMember>(&m)) {
      if (auto done = mirror.discard(rescued->recording_id); !done) note(done.error());
      continue;
    }
    const auto& clip = std::get<ClipMember>(m);
    if (clip.in_flight) continue;
    if (auto wav = history::store_files::remove_file(dir / (clip.session_id + ".wav")); !wav) {
      note(wav.error());
      continue;  // the sidecar keeps the clip visible while its audio is there
    }
    if (auto meta = history::store_files::remove_file(dir / (clip.session_id + ".json")); !meta) note(meta.error());
  }
  if (first) return std::unexpected(*first);
  return {};
}

std::expected<uint64_t, util::IoError> clear_failed(MirrorStores& mirror, const util::Clock& clock) {
  return clear_failed_in(pending_dir(), mirror, unix_now(clock));
}

// A group that also holds an in-flight clip counts as removed although that clip stays. After any
// failure the caller gets the first error instead of the count, even if other groups were removed.
std::expected<uint64_t, util::IoError> clear_failed_in(const std::filesystem::path& dir, MirrorStores& mirror,
                                                       int64_t now) {
  uint64_t removed = 0;
  std::optional<util::IoError> first;
  for (const auto& g : groups_in(dir, mirror, now)) {
    if (!g.has_countable()) continue;
    if (auto done = remove_group(dir, g, mirror); done) {
      ++removed;
    } else if (!first) {
      first = done.error();
    }
  }
  if (first) return std::unexpected(*first);
  return removed;
}

std::vector<std::string> expired_groups(int64_t now, MirrorStores& mirror) {
  return expired_groups_in(pending_dir(), now, mirror);
}

// The retention setting is checked before the folder is read. The keys are only candidates, as
// sweep_group_in tests each again.
std::vector<std::string> expired_groups_in(const std::filesystem::path& dir, int64_t now, MirrorStores& mirror) {
  std::vector<std::string> keys;
  if (retention_forever()) return keys;
  for (const auto& g : groups_in(dir, mirror, now)) {
    if (is_due(g, now)) keys.push_back(g.key);
  }
  return keys;
}

std::expected<bool, util::IoError> sweep_group(const std::string& key, int64_t now, MirrorStores& mirror) {
  return sweep_group_in(pending_dir(), key, now, mirror);
}

// True means the recording was removed; false means it was left alone, because retention is
// forever, it is gone or no longer due, or a reader holds it. A failed removal is an error and not
// false.
std::expected<bool, util::IoError> sweep_group_in(const std::filesystem::path& dir, const std::string& key,
                                                  int64_t now, MirrorStores& mirror) {
  if (retention_forever()) return false;
  auto g = fresh_group(dir, key, mirror, now);
  if (!g || !is_due(*g, now)) return false;
  // Asked last before the removal, and a refusal is not an error: the group stays due, so a later
  // sweep can take it.
  if (is_being_read(*g, mirror)) {
    util::log::info(kTarget, fmt::runtime(kSweepBeingRead), key);
    return false;
  }
  if (auto removed = remove_group(dir, *g, mirror); !removed) return std::unexpected(removed.error());
  util::log::info(kTarget, fmt::runtime(kSwept), key, kRetentionDays);
  return true;
}

std::vector<std::string> audio_off_groups(int64_t off_since, MirrorStores& mirror, int64_t now) {
  return audio_off_groups_in(pending_dir(), off_since, mirror, now);
}

// Unlike the sweep, this does not look at the retention setting, so recordings can be dropped even
// when retention is forever.
std::vector<std::string> audio_off_groups_in(const std::filesystem::path& dir, int64_t off_since,
                                             MirrorStores& mirror, int64_t now) {
  std::vector<std::string> keys;
  for (const auto& g : groups_in(dir, mirror, now)) {
    if (ended_while_off(g, off_since)) keys.push_back(g.key);
  }
  return keys;
}

std::expected<bool, util::IoError> drop_audio_off_group(const std::string& key, int64_t off_since,
                                                        MirrorStores& mirror, int64_t now) {
  return drop_audio_off_group_in(pending_dir(), key, off_since, mirror, now);
}

// Tests the fresh group again, since a clip may have gone back in flight or the recording may have
// vanished after the listing. False leaves everything in place.
std::expected<bool, util::IoError> drop_audio_off_group_in(const std::filesystem::path& dir, const std::string& key,
                                                           int64_t off_since, MirrorStores& mirror, int64_t now) {
  auto g = fresh_group(dir, key, mirror, now);
  if (!g || !ended_while_off(*g, off_since)) return false;
  if (is_being_read(*g, mirror)) {
    util::log::info(kTarget, fmt::runtime(kDropBeingRead), key);
    return false;
  }
  if (auto removed = remove_group(dir, *g, mirror); !removed) return std::unexpected(removed.error());
  util::log::info(kTarget, fmt::runtime(kDropped), key);
  return true;
}

}  // namespace brindor::history::pending
