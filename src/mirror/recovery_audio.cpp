/*
 * Tracks what the recent-audio switch needs outside the settings. The moment the switch went off
 * lives in a marker file, where the first valid moment wins until switching on removes it. Undo
 * holds live in a mutex-guarded table in memory and run on the monotonic clock, so changes to the
 * wall clock do not stretch or cut them. The switch command ties the marker to the settings save
 * and puts the marker back if that save fails.
 */
#include "mirror/recovery_audio.h"

#include "history/retention_floor.h"

#include <charconv>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/paths.h"
#include "core/secrets_document.h"
#include "core/secrets_updates.h"
#include "mirror/files.h"
#include "util/atomic_write.h"
#include "util/log.h"
#include "util/no_follow.h"
#include "util/text.h"

namespace brindor::mirror::recovery_audio {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "brindor::mirror::recovery_audio";
constexpr std::string_view kMarkerWriteFailed = "recovery audio: writing the off marker failed: {}";
constexpr std::string_view kMarkerClearFailed = "recovery audio: clearing the off marker failed: {}";

struct Holds {
  std::mutex mu;
  // The transparent comparison lets lookups use a string_view without building a string.
  std::map<std::string, util::Instant, std::less<>> since;
};

Holds& holds() {
  static Holds table;
  return table;
}

std::optional<std::string> read_text(const fs::path& path) {
  if (!util::no_follow::is_file(path)) return std::nullopt;
  FILE* f = std::fopen(path.c_str(), "rbe");
  if (!f) return std::nullopt;
  std::string out;
  char buf[256];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out.append(buf, n);
    if (out.size() > 4096) break;  // no marker is this long
  }
  std::fclose(f);
  return out;
}

std::optional<int64_t> read_moment(const fs::path& marker) {
  auto text = read_text(marker);
  if (!text) return std::nullopt;
  return parse_moment(*text);
}

}  // namespace

fs::path off_since_path() { return core::paths::app_data_dir() / kOffSinceFile; }

std::optional<int64_t> parse_moment(std::string_view text) {
  std::string_view t = util::trim(text);
  // from_chars takes a minus but not a plus, so a leading plus is removed by hand. What follows
  // must not be another sign, or "+-5" would be read as -5.
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) return std::nullopt;
  }
  if (t.empty()) return std::nullopt;
  int64_t value = 0;
  const char* end = t.data() + t.size();
  auto [ptr, ec] = std::from_chars(t.data(), end, value);
  // The whole text must be used up: " +42 " gives 42, while "12x" and numbers too large for 64
  // bits give nothing.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::expected<int64_t, util::IoError> read_or_write_at(const fs::path& marker, int64_t now) {
  // A marker that is missing or does not parse counts as absent, and is replaced below.
  if (auto moment = read_moment(marker)) return *moment;
  if (marker.has_parent_path()) {
    if (auto made = util::make_private_dirs(marker.parent_path()); !made) return std::unexpected(made.error());
  }
  auto written = util::atomic_write(marker, fmt::format("{}", now), {.mode = mirror::kPrivateFileMode});
  if (!written) {
    util::log::warn(kTarget, kMarkerWriteFailed, written.error().message);
    return std::unexpected(written.error());
  }
  return now;
}

std::expected<void, util::IoError> note_switch(bool on, int64_t now) {
  if (!on) {
    auto moment = read_or_write_at(off_since_path(), now);
    if (!moment) return std::unexpected(moment.error());
    return {};
  }
  auto removed = mirror::remove_file(off_since_path());
  if (!removed) {
    util::log::warn(kTarget, kMarkerClearFailed, removed.error().message);
    return std::unexpected(removed.error());
  }
  return {};
}

std::optional<int64_t> off_since(bool stored_on, int64_t now) {
  if (stored_on) return std::nullopt;
  // When the write fails, the answer is the caller's now, and since nothing was stored a later
  // call will answer a later moment.
  return read_or_write_at(off_since_path(), now).value_or(now);
}

std::expected<void, util::IoError> restart_retention_floors(int64_t now) {
  // The failed-clip store owns the floors of all three kept-audio folders.
  auto restarted = history::pending::restart_retention_floors(core::paths::app_data_dir(), now);
  if (!restarted) return std::unexpected(util::IoError{0, restarted.error()});
  return {};
}

void hold_for_undo(std::string_view session_id, const util::Clock& clock) {
  std::lock_guard lock(holds().mu);
  // Holding the same session again restarts its minimum time.
  holds().since.insert_or_assign(std::string(session_id), clock.monotonic());
}

bool held_for_undo(std::string_view session_id, bool toast_showing, const util::Clock& clock) {
  std::lock_guard lock(holds().mu);
  auto it = holds().since.find(session_id);
  if (it == holds().since.end()) return false;
  // For a hold taken at second 0, second 59 is held either way. From second 60 the toast decides,
  // and the first call without one erases the hold, so a toast reported later does not bring it
  // back.
  if (clock.monotonic() - it->second < kMinimumHold) return true;
  if (toast_showing) return true;
  holds().since.erase(it);
  return false;
}

void release_undo_holds() {
  std::lock_guard lock(holds().mu);
  holds().since.clear();
}

std::expected<void, std::string> set_keep_recovery_audio(bool value, const util::Clock& clock) {
  // Both facts are read before the save, because the callback passed to it can create or remove
  // the marker and the undo steps below need the earlier state.
  const bool marker_existed = mirror::path_exists(off_since_path());
  // Switching on removes the marker before the save; a failed save must not lose the off moment.
  const std::optional<int64_t> off_moment = read_moment(off_since_path());
  auto note = [](bool on, uint64_t now) -> std::expected<void, std::string> {
    auto noted = note_switch(on, int64_t(now));
    if (!noted) return std::unexpected(noted.error().message);
    return {};
  };
  auto saved = core::secrets::set_keep_recovery_audio(value, note, clock);
  if (saved) return {};
  // Turning off failed: the marker is removed just when there was none before, so an older off
  // moment survives.
  if (!value && !marker_existed) (void)note_switch(true, mirror::unix_now(clock));
  // Turning on failed: the old moment is written back, say 1,000 and not the current time. If the
  // marker was never removed, the existing one wins and nothing changes. The result is ignored so
  // that the caller gets the save's own error.
  if (value && off_moment) (void)read_or_write_at(off_since_path(), *off_moment);
  return std::unexpected(saved.error().message);
}

}  // namespace brindor::mirror::recovery_audio
