#pragma once
// The paste chord: whether it is armed, and what one press does. A press
// pastes the last transcript again, shows the second-failure banner again,
// or claims the recorder for a retry of the failed clip, which it hands to
// the retry run.
//
//   paste_chord::PressParts parts{recorder, last_pasted, paste, emit_error, start_retry};
//   paste_chord::press_paste_chord(parts, press);
//   tap.paste_armed = paste_chord::armed(recorder.last_session(), has_text);
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/state.h"
#include "util/guarded.h"

namespace brindor::dictation::paste_chord {

// Whether a press has something to do: a failed clip (exhausted or not), or
// any other last session (delivered, ended without text, none) with a last
// transcript to paste again.
bool armed(const std::optional<core::state::LastSession>& last, bool has_text);

struct PressParts {
  core::state::AppState& recorder;
  const util::Guarded<std::string>& last_pasted;
  // Pastes with the chord's press number for the release gate.
  std::function<std::expected<void, core::error::ClientError>(std::string_view text, std::optional<uint64_t> press)> paste;
  std::function<void(std::string_view code, std::string_view message)> emit_error;
  // Takes over a claimed retry; dropping the claim gives the recorder back.
  std::function<void(core::state::HotkeyAction action, core::state::RecorderClaim claim)> start_retry;
};

// One press, on the caller's thread; a retry runs elsewhere.
void press_paste_chord(const PressParts& parts, std::optional<uint64_t> press);

// Characters, not bytes, of UTF-8 text.
size_t char_count(std::string_view text);

}  // namespace brindor::dictation::paste_chord
