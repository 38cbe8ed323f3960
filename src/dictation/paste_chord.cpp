/*
 * Carries out one press of the paste chord and answers whether a press would have anything to do.
 * The press first needs an idle recorder, then asks it for an action with the generation from the
 * same snapshot. Pasting and showing the banner finish on the caller's thread, while a retry is
 * handed on together with its claim.
 */
#include "dictation/paste_chord.h"

#include <utility>

#include "util/log.h"
#include "util/utf8.h"

namespace brindor::dictation::paste_chord {

namespace {

constexpr std::string_view kTarget = "brindor::dictation::paste_chord";
constexpr std::string_view kExhaustedCode = "on_device_failed_again";

// The range check takes Timeout as the highest cause, so a larger byte reads as Timeout instead of
// becoming an invalid enum value.
std::string_view cause_word_of(uint8_t banner) {
  if (banner > static_cast<uint8_t>(core::state::GuardCause::Timeout)) return core::state::cause_word(core::state::GuardCause::Timeout);
  return core::state::cause_word(static_cast<core::state::GuardCause>(banner));
}

// The press number goes along so that the release gate can wait for this very press to end.
void paste_last(const PressParts& parts, std::optional<uint64_t> press) {
  const auto text = parts.last_pasted.get();
  if (!text || text->empty()) {
    util::log::debug(kTarget, "paste_hotkey: nothing in last_transcript");
    return;
  }
  util::log::info(kTarget, "paste_hotkey: pasting {} chars", char_count(*text));
  if (auto pasted = parts.paste(*text, press); !pasted) {
    util::log::error(kTarget, "paste_hotkey failed: {}", pasted.error().display());
    parts.emit_error("paste_failed", pasted.error().display());
  }
}

}  // namespace

bool armed(const std::optional<core::state::LastSession>& last, bool has_text) {
  if (!last) return has_text;
  switch (last->outcome.kind) {
    case core::state::SessionOutcome::Kind::Delivered: return has_text;
    // A take that ended without text (cancelled, silent) leaves the earlier
    // transcript to paste: the chord stays live while there is one.
    case core::state::SessionOutcome::Kind::Nothing: return has_text;
    // A failed clip arms the chord even without text, because the press can retry it or show its
    // banner.
    case core::state::SessionOutcome::Kind::Failed0:
    case core::state::SessionOutcome::Kind::Failed1: return true;
  }
  return false;
}

size_t char_count(std::string_view text) { return util::code_point_count(text); }

void press_paste_chord(const PressParts& parts, std::optional<uint64_t> press) {
  const auto snapshot = parts.recorder.chord_snapshot();
  if (!snapshot.idle) {
    util::log::info(kTarget, "paste_hotkey: recorder busy; press ignored");
    return;
  }
  // The recorder may change after the snapshot; the generation lets it answer Ignore for a press
  // that came too late.
  auto decided = parts.recorder.paste_chord_action(snapshot.generation);
  using Kind = core::state::HotkeyAction::Kind;
  switch (decided.action.kind) {
    case Kind::Ignore:
      util::log::info(kTarget, "paste_hotkey: recorder moved since the press; press ignored");
      return;
    case Kind::ShowExhausted:
      util::log::info(kTarget, "paste_hotkey: ladder exhausted; showing Banner B again");
      parts.emit_error(kExhaustedCode, cause_word_of(decided.action.banner));
      return;
    case Kind::PasteLast:
      paste_last(parts, press);
      return;
    case Kind::Retry0:
    case Kind::Retry1:
      util::log::info(kTarget, "paste_hotkey: session={} running the retry ladder on {} ({})",
                      decided.action.session_id, decided.action.text, cause_word_of(decided.action.banner));
      // The action is moved away here, so the log line that reads its fields must come first.
      parts.start_retry(std::move(decided.action), std::move(decided.claim));
      return;
  }
}

}  // namespace brindor::dictation::paste_chord
