#pragma once
// What the recent-audio switch (privacy.keep_recovery_audio) needs beyond the
// settings file:
//
//   the off-since marker  .recovery-audio-off-since in the data folder: the Unix
//                         second the switch went off, so that a sweep drops only
//                         audio that ended after it;
//   retention floors      .retention-start in archive/, pending/ and cancelled/,
//                         restarted when the retention goes from forever to 30 days;
//   undo holds            cancelled takes whose undo the HUD still offers, kept
//                         in memory only.
//
// No thread of its own; every operation runs on its caller's thread. "now" is
// Unix seconds computed by the caller.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/time.h"

namespace brindor::mirror::recovery_audio {

inline constexpr std::string_view kOffSinceFile = ".recovery-audio-off-since";
inline constexpr std::string_view kRetentionStartFile = ".retention-start";
inline constexpr std::chrono::seconds kMinimumHold{60};

std::filesystem::path off_since_path();

// Trimmed text with one optional sign and decimal digits that fit 64 bits.
std::optional<int64_t> parse_moment(std::string_view text);

// The moment in the marker when it parses (an existing marker wins);
// otherwise writes `now` there and answers it.
std::expected<int64_t, util::IoError> read_or_write_at(const std::filesystem::path& marker, int64_t now);

// On: the marker goes (a missing one is fine). Off: the marker keeps the first off moment.
std::expected<void, util::IoError> note_switch(bool on, int64_t now);
// None while the stored switch is on; else the off moment (now when the marker cannot be written).
std::optional<int64_t> off_since(bool stored_on, int64_t now);
// Rewrites the floors of the existing archive, pending and cancelled folders; the first error.
std::expected<void, util::IoError> restart_retention_floors(int64_t now);

void hold_for_undo(std::string_view session_id, const util::Clock& clock = util::system_clock());
// Held for 60 s from the cancel, then while the HUD shows its toast; a hold
// asked about after that with no toast ends.
bool held_for_undo(std::string_view session_id, bool toast_showing, const util::Clock& clock = util::system_clock());
void release_undo_holds();

// The command set_keep_recovery_audio: the marker and the setting change
// together; a failed settings write while turning off leaves no new marker.
// Answers the error text.
std::expected<void, std::string> set_keep_recovery_audio(bool value, const util::Clock& clock = util::system_clock());

}  // namespace brindor::mirror::recovery_audio
