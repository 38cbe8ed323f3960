/*
 * Turns error codes, permission kinds, capture-cue payloads and long-recording state into the
 * finished text the HUD shows: banners, cues, prompts and toasts. Wording lives in one constant
 * table read through t(), and the builders pick ids, fill placeholders such as {pct} or {mic} and
 * attach actions. Error codes go through a second table whose Extra value says what must be
 * adjusted after the lookup. Paste bindings take their own path: split into tokens, put in PC
 * order, labelled, then written into a detail that can later be cut into text and keycap segments.
 * Beyond constant tables the functions share no state, so calls need no order.
 */
#include "hud/catalogue.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "util/fatal.h"
#include "util/text.h"

namespace brindor::hud::copy {

namespace {

// Stored order matters only for `catalogue()`; every copy id is unique.
constexpr std::array<CopyEntry, 103> kCatalogue = {{
    {"error.model_not_installed.title", "Your dictation model is not installed."},
    {"error.model_not_installed.detail", "Download it to transcribe on-device."},
    {"error.model_not_installed.cta", "Download model"},
    {"error.model_downloading.title_loading", "Your dictation model is loading."},
    {"error.model_downloading.title_pct", "Your dictation model is still downloading, {pct}%."},
    {"error.model_downloading.title", "Your dictation model is still downloading."},
    {"error.model_downloading.detail",
     "Dictation will work as soon as it is ready. This recording is saved in History."},
    {"error.model_downloading.cta", "Open Models"},
    {"error.cohere_unavailable.title", "Cohere is slow right now."},
    {"error.cohere_unavailable.detail", "Your audio is saved. Open Brindor to send it again."},
    {"error.not_running.title", "Dictation is not running."},
    {"error.inference_not_ready.detail",
     "Your audio is saved. Choose Help, then Restart Dictation, from the Brindor icon in the panel's tray."},
    {"error.engine_dead.detail", "Choose Help, then Restart Dictation, from the Brindor icon in the panel's tray."},
    {"error.no_microphone.title", "No microphone available."},
    {"error.no_microphone.detail", "Connect one to dictate."},
    {"error.on_device.first.title", "Transcription failed on your computer."},
    {"error.on_device.first.detail", "Press {hotkey} to try again."},
    {"error.on_device.second.title", "Transcription failed again on your computer."},
    {"error.on_device.second.detail", "Audio clip saved in History for later. Error logged."},
    {"error.empty_audio.title", "No audio was recorded."},
    {"error.calibration_active.title", "A calibration recording is in progress."},
    {"error.calibration_active.detail", "Finish or cancel calibration, then dictate."},
    {"error.feedback_recording.title", "Feedback is being recorded in Help."},
    {"error.feedback_recording.detail", "Stop it there, then dictate."},
    {"error.terms_not_current.title", "Accept the updated Terms to dictate"},
    {"error.audio_start_failed.title", "The microphone did not start."},
    {"error.audio_start_failed.detail", "Nothing was recorded. Record your dictation again."},
    {"error.audio_stop_failed.title", "The recording was not saved."},
    {"error.record_again.detail", "Record your dictation again."},
    {"error.test_paste_failed.title", "Test paste failed."},
    {"error.test_paste_failed.detail", "Nothing was pasted. Open Help in Brindor for fixes."},
    {"error.view_logs_failed.title", "The log folder did not open."},
    {"error.view_logs_failed.detail", "No file manager answered. The logs are in {folder}."},
    {"error.view_logs_failed.detail_plain", "No file manager answered."},
    {"error.paste_failed.title", "Your text is ready to paste."},
    {"error.paste_failed.detail", "Press {keycap} to paste."},
    {"error.pending_missing.title", "That audio clip is no longer available."},
    {"error.transcribe_failed.title", "Transcription failed."},
    {"error.transcribe_failed.detail", "Your audio is saved in History. Open Brindor to transcribe it again."},
    {"error.default.title", "Something went wrong."},
    {"error.default.detail", "Open Help in Brindor if this keeps happening."},
    {"error.open_brindor", "Open Brindor"},
    {"degraded.accessibility.title", "Accessibility permission needed."},
    {"degraded.accessibility.detail",
     "Dictation is off. Click the Brindor icon in the panel's tray for steps to fix it."},
    {"degraded.accessibility_restart.title", "The hotkey could not start."},
    {"degraded.accessibility_restart.cta", "Restart Brindor"},
    {"degraded.restart.detail", "Quit and reopen Brindor to turn dictation back on."},
    {"degraded.hotkey_refused.title", "The hotkey stopped responding."},
    {"degraded.microphone.title", "Microphone access needed."},
    {"degraded.microphone.detail",
     "Brindor records from PulseAudio's input. Check in your desktop's sound settings that it is not muted, then "
     "restart Brindor."},
    {"degraded.microphone.cta", "Restart Brindor"},
    {"cue.waiting", "Connecting the microphone."},
    {"cue.no_sound", "No sound from the microphone."},
    {"cue.switch_microphone", "Switch microphone"},
    {"cue.disconnected", "Microphone disconnected."},
    {"cue.nothing_recorded", "Nothing was recorded."},
    {"cue.lid_closed", "Open the lid to use the built-in microphone."},
    {"cue.meeting_ended", "The meeting ended and was saved."},
    {"cue.call_still_recording", "Your voice is no longer being recorded. The call still is."},
    {"cue.device_disconnected", "{mic} disconnected."},
    {"cue.built_in_recording", "Recording on the built-in microphone."},
    {"cue.pick_failed", "That microphone did not start."},
    {"cue.still_on_last", "Still recording on the one before."},
    {"cue.never_connected", "Unable to connect to {mic}."},
    {"cue.never_connected_unnamed", "Unable to connect to your microphone."},
    {"cue.select_another", "Please select another microphone."},
    {"cue.hold_hint", "Tap once, no need to hold"},
    {"mic.bluetooth_note_title", "Dictating through your Bluetooth headset"},
    {"mic.bluetooth_note_teach", "This icon ({icon}) means your headset is connecting, which can take a few seconds."},
    {"mic.bluetooth_note_body",
     "AirPods and other Bluetooth headsets are great for music and calls. For dictation they take a moment to connect, "
     "hear you less clearly, and drop your music to call quality."},
    {"mic.bluetooth_note_built_in", "Your computer's built-in microphone is faster and clearer."},
    {"mic.bluetooth_note_wired", "A wired microphone is faster."},
    {"mic.bluetooth_note_question", "Use the built-in microphone?"},
    {"mic.continuity_note_title", "Dictating through your iPhone"},
    {"mic.continuity_note_teach",
     "This icon ({icon}) means your iPhone's microphone is connecting, which can take a few seconds."},
    {"mic.continuity_note_body", "Anything you say while it's connecting will not be picked up."},
    {"mic.continuity_note_built_in", "Your computer's built-in microphone starts right away."},
    {"mic.help_link", "Learn more"},
    {"mic.no", "No"},
    {"mic.yes", "Yes"},
    {"mic.ok", "OK"},
    {"lr.prompt.title", "Still want to keep recording?"},
    {"lr.prompt.cancel", "Cancel"},
    {"lr.prompt.finish", "Finish"},
    {"lr.prompt.continue", "Continue"},
    {"lr.disk.title", "Your disk is almost full."},
    {"lr.disk.detail", "Recording stops in {n} minutes."},
    {"lr.disk.detail_one", "Recording stops in 1 minute."},
    {"lr.stopped.title", "Recording stopped at {n} minutes."},
    {"lr.stopped.title_plain", "Recording stopped."},
    {"lr.stopped.detail", "Transcribing what was captured."},
    {"lr.toast.title", "Transcript canceled"},
    {"lr.toast.undo", "Undo"},
    {"lr.toast.undo_failed", "The text could not be pasted."},
    {"lr.toast.undo_failed_note", "Kept in History for {n} days"},
    {"lr.toast.undo_failed_note_one", "Kept in History for 1 day"},
    {"lr.a11y.cancel", "Cancel recording"},
    {"lr.a11y.finish", "Finish and paste"},
    {"lr.a11y.continue", "Continue recording"},
    {"lr.a11y.timer", "Recording time"},
    {"lr.a11y.undo", "Undo cancel"},
    {"progress.transcribing", "Transcribing…"},
    {"progress.transcribing_backup", "Transcribing with a backup model…"},
}};

// ---- text helpers ----------------------------------------------------------

// Length of the code point starting at text[i]; a stray byte counts as one.
size_t code_point_length_at(std::string_view text, size_t i) {
  // The lead byte alone decides the length: 0xE2 announces three bytes. A continuation byte (0x80
  // to 0xBF) falls through all the tests and keeps length 1, so a scan over malformed text still
  // moves forward.
  const unsigned char b0 = static_cast<unsigned char>(text[i]);
  size_t len = 1;
  if (b0 >= 0xF0)
    len = 4;
  else if (b0 >= 0xE0)
    len = 3;
  else if (b0 >= 0xC0)
    len = 2;
  // A sequence cut off by the end of the text is clamped to the bytes that remain, so callers can
  // add the result to i without passing the end.
  return std::min(len, text.size() - i);
}

// Fallback rendering for bindings paste_keycaps cannot parse: "a + b" becomes "a+b", with the
// words themselves untouched. It steps by whole code points so that white space is looked for only
// where a character starts, never in the middle of a multi-byte one.
std::string without_spaces(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t space = util::white_space_length_at(text, i);
    if (space > 0) {
      i += space;
      continue;
    }
    const size_t len = code_point_length_at(text, i);
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

// Fills a placeholder that occurs once in its copy. Text without the placeholder comes back
// unchanged, and the inserted value is not searched again, so braces inside a value stay literal.
std::string replace_first(std::string_view text, std::string_view placeholder, std::string_view value) {
  std::string out(text);
  const auto at = out.find(placeholder);
  if (at != std::string::npos) out.replace(at, placeholder.size(), value);
  return out;
}

// Fills every occurrence. The search resumes behind each match in the source text rather than in
// the output, so a value that itself contains `what` cannot be replaced again. `what` must not be
// empty, because an empty match would never move `from` forward.
std::string replace_all(std::string_view text, std::string_view what, std::string_view value) {
  std::string out;
  size_t from = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, from)) {
    out.append(text.substr(from, at - from));
    out.append(value);
    from = at + what.size();
  }
  out.append(text.substr(from));
  return out;
}

// A whole number in decimal digits: "12", never "12.0" or "1,200".
std::string whole_number(double value) { return fmt::format("{:.0f}", value); }

// The larger of the value and 0, not-a-number counting as 0.
double non_negative(double value) { return std::isnan(value) || value < 0 ? 0.0 : value; }

// Owned copy of a catalogue text, for results that keep their strings. The id must exist, since
// t() ends in util::fatal for an unknown one.
std::string text_of(std::string_view copy_id) { return std::string(t(copy_id)); }

// ---- error banners ---------------------------------------------------------

constexpr std::string_view kDefaultPasteKeycaps = "Ctrl+Super+V";
// Codes that error_copy_id reports under one shared id. Each still needs its own row in
// kErrorRows, because error_banner looks only there.
constexpr std::string_view kStopCodes[] = {"not_enough_memory", "memory_watchdog", "timeout"};

bool is_stop_code(std::string_view code) {
  return std::find(std::begin(kStopCodes), std::end(kStopCodes), code) != std::end(kStopCodes);
}

// What error_banner does to a row beyond looking up its copy. Downloading picks the title from the
// message, HotkeyDetail and KeycapDetail write the paste keycaps into {hotkey} or {keycap},
// FolderDetail writes the message into {folder}, and Plain sets the banner's plain flag.
enum class Extra { None, Downloading, HotkeyDetail, KeycapDetail, FolderDetail, Plain };

// One error code and the copy ids of its banner. Ids are resolved when the banner is built, so a
// mistyped id shows up only when that code is first used. The nav field is read only for rows that
// have a cta.
struct ErrorRow {
  std::string_view code;
  std::string_view title;   // copy id
  std::string_view detail;  // copy id, empty for an empty detail
  std::string_view cta;     // copy id of the Nav label, empty for none
  std::string_view nav;     // destination of the Nav
  Extra extra = Extra::None;
};

// Searched from the top by exact code, so codes must stay unique; a second row for the same code
// would never be reached. Rows may share copy ids, as the memory and timeout codes do. A row whose
// detail holds a placeholder needs the matching Extra, or the braces would appear on screen.
constexpr ErrorRow kErrorRows[] = {
    {"model_not_installed", "error.model_not_installed.title", "error.model_not_installed.detail",
     "error.model_not_installed.cta", "models"},
    {"model_downloading", "", "error.model_downloading.detail", "error.model_downloading.cta", "models",
     Extra::Downloading},
    {"cohere_unavailable", "error.cohere_unavailable.title", "error.cohere_unavailable.detail", "error.open_brindor",
     "home"},
    {"inference_not_ready", "error.not_running.title", "error.inference_not_ready.detail", "error.open_brindor",
     "home"},
    {"engine_dead", "error.not_running.title", "error.engine_dead.detail", "", ""},
    {"no_microphone", "error.no_microphone.title", "error.no_microphone.detail", "", ""},
    {"on_device_failed", "error.on_device.first.title", "error.on_device.first.detail", "", "", Extra::HotkeyDetail},
    {"on_device_failed_again", "error.on_device.second.title", "error.on_device.second.detail", "error.open_brindor",
     "home"},
    {"not_enough_memory", "error.on_device.first.title", "error.on_device.second.detail", "error.open_brindor", "home"},
    {"memory_watchdog", "error.on_device.first.title", "error.on_device.second.detail", "error.open_brindor", "home"},
    {"timeout", "error.on_device.first.title", "error.on_device.second.detail", "error.open_brindor", "home"},
    {"empty_audio", "error.empty_audio.title", "error.record_again.detail", "", ""},
    {"calibration_active", "error.calibration_active.title", "error.calibration_active.detail", "", ""},
    {"feedback_recording", "error.feedback_recording.title", "error.feedback_recording.detail", "", ""},
    {"terms_not_current", "error.terms_not_current.title", "", "", "", Extra::Plain},
    {"audio_start_failed", "error.audio_start_failed.title", "error.audio_start_failed.detail", "", ""},
    {"audio_stop_failed", "error.audio_stop_failed.title", "error.record_again.detail", "", ""},
    {"test_paste_failed", "error.test_paste_failed.title", "error.test_paste_failed.detail", "", ""},
    {"view_logs_failed", "error.view_logs_failed.title", "error.view_logs_failed.detail", "", "", Extra::FolderDetail},
    {"paste_failed", "error.paste_failed.title", "error.paste_failed.detail", "", "", Extra::KeycapDetail},
    {"pending_missing", "error.pending_missing.title", "error.record_again.detail", "", ""},
    {"transcribe_failed", "error.transcribe_failed.title", "error.transcribe_failed.detail", "error.open_brindor",
     "home"},
};

// The pointer refers to the constant table and stays valid for the life of the program. Null means
// an unknown code, which the callers turn into the default error.
const ErrorRow* error_row(std::string_view code) {
  for (const auto& row : kErrorRows) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

// The empty check matters because all_of is true for an empty range. "7" and "100" pass; "1000",
// "4.5" and "45%" do not.
bool one_to_three_ascii_digits(std::string_view text) {
  if (text.empty() || text.size() > 3) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Here the message of the error carries the progress: the word "loading", a bare percentage, or
// anything else. " 42 " is trimmed and gives "Your dictation model is still downloading, 42%.",
// while "42%" is not all digits and gives the title without a number.
std::string downloading_title(std::string_view message) {
  const std::string_view trimmed = util::trim(message);
  if (trimmed == "loading") return text_of("error.model_downloading.title_loading");
  if (one_to_three_ascii_digits(trimmed))
    return replace_first(t("error.model_downloading.title_pct"), "{pct}", trimmed);
  return text_of("error.model_downloading.title");
}

// ---- degraded banners ------------------------------------------------------

constexpr std::string_view kPermissionKinds[] = {"microphone", "accessibility", "accessibility_restart",
                                                 "hotkey_refused"};

// ---- capture cues ----------------------------------------------------------

std::string waiting_glyph(const CaptureCuePayload& payload) {
  // The signal is tested before the transport, so a Bluetooth microphone with "dim_bars" gets the
  // dim glyph and not the headset.
  if (payload.connecting_signal == "dim_bars") return "dim";
  if (payload.transport == "bluetooth" || payload.transport == "continuity") return "headset";
  return "mic";
}

// "iPad" may stand anywhere in the device text but must match in case. A missing or unrecognised
// device reads as iPhone, the word the catalogue copy already uses.
std::string_view continuity_device_word(const CaptureCuePayload& payload) {
  const bool ipad = payload.continuity_device && payload.continuity_device->find("iPad") != std::string::npos;
  return ipad ? "iPad" : "iPhone";
}

// Chooses between a sentence with {mic} and one without. The name is trimmed first, so a name made
// only of white space counts as missing and cannot yield a title that starts with a blank.
std::string named_or_unnamed(const std::optional<std::string>& device_name, std::string_view named_id,
                             std::string_view unnamed_id) {
  const std::string_view name = device_name ? util::trim(*device_name) : std::string_view{};
  if (name.empty()) return text_of(unnamed_id);
  return replace_all(t(named_id), "{mic}", name);
}

// A cue with no detail whose button leads to "microphone"; the two silence cues differ only in
// title and kind.
CueContent cue_with_switch_action(std::string title, std::string kind) {
  CueContent cue = CueContent::plain(std::move(title), "", std::move(kind));
  cue.action = CueAction{text_of("cue.switch_microphone"), "microphone"};
  return cue;
}

// ---- paste keycaps ---------------------------------------------------------

struct TokenAlias {
  // lookup compares this field exactly, so entries must be written in lower case and callers must
  // lower their input first.
  std::string_view lower;
  std::string_view token;
};

// Folds the spellings of a tap binding into one token. "GlobeTap" is lowered, becomes "FnTap"
// here, and token_label then shows it as "Fn".
constexpr TokenAlias kTapTokens[] = {
    {"fntap", "FnTap"},
    {"globetap", "FnTap"},
    {"cmdtap", "CmdTap"},
    {"commandtap", "CmdTap"},
    {"alttap", "OptionTap"},
    {"optiontap", "OptionTap"},
    {"ctrltap", "ControlTap"},
    {"controltap", "ControlTap"},
    {"roptiontap", "RightOptionTap"},
    {"rightoptiontap", "RightOptionTap"},
};
// The same folding for double taps: "CommandDouble" becomes "CmdDouble", which token_label shows
// as "Ctrl Ctrl". Each token produced here needs an entry, in lower case, in kModifierLabels;
// otherwise the raw token would be displayed.
constexpr TokenAlias kDoubleTokens[] = {
    {"cmddouble", "CmdDouble"},       {"commanddouble", "CmdDouble"},  {"altdouble", "OptionDouble"},
    {"optiondouble", "OptionDouble"}, {"ctrldouble", "ControlDouble"}, {"controldouble", "ControlDouble"},
};

// Labels of the modifier, tap and double-tap words, compared in lower case:
// the PC keys that play them (Command is Ctrl, Control is Super, Option is Alt).
constexpr TokenAlias kModifierLabels[] = {
    {"alt", "Alt"},
    {"shift", "Shift"},
    {"super", "Ctrl"},
    {"control", "Super"},
    {"fntap", "Fn"},
    {"globetap", "Fn"},
    {"cmdtap", "Ctrl"},
    {"commandtap", "Ctrl"},
    {"alttap", "Alt"},
    {"optiontap", "Alt"},
    {"ctrltap", "Super"},
    {"controltap", "Super"},
    {"roptiontap", "Right Alt"},
    {"rightoptiontap", "Right Alt"},
    {"cmddouble", "Ctrl Ctrl"},
    {"commanddouble", "Ctrl Ctrl"},
    {"altdouble", "Alt Alt"},
    {"optiondouble", "Alt Alt"},
    {"ctrldouble", "Super Super"},
    {"controldouble", "Super Super"},
};

// Labels of the named keys, compared in lower case.
constexpr TokenAlias kNamedKeyLabels[] = {
    {"tab", "Tab"},     {"space", "Space"},   {"enter", "Enter"},    {"return", "Enter"}, {"esc", "Esc"},
    {"escape", "Esc"},  {"backspace", "Backspace"}, {"delete", "Delete"},       {"arrowup", "↑"},   {"arrowdown", "↓"},
    {"arrowleft", "←"}, {"arrowright", "→"},  {"minus", "-"},        {"equal", "="},     {"comma", ","},
    {"period", "."},    {"slash", "/"},       {"backslash", "\\"},   {"semicolon", ";"}, {"quote", "'"},
    {"backquote", "`"}, {"bracketleft", "["}, {"bracketright", "]"},
};

// Linear search over an alias table, with the size deduced from the array. The view returned
// points at a string literal of the table, so it may outlive the call.
template <size_t N>
std::optional<std::string_view> lookup(const TokenAlias (&table)[N], std::string_view lower) {
  for (const auto& entry : table) {
    if (entry.lower == lower) return entry.token;
  }
  return std::nullopt;
}

// The display order of modifiers on a keycap, as a PC keyboard orders them:
// Ctrl ("super"), Alt, Shift, Super ("control").
constexpr std::string_view kModifierOrder[] = {"super", "alt", "shift", "control"};

// The tokens of a chord written with "+", or nothing when it must fall back.
std::optional<std::vector<std::string>> chord_tokens(std::string_view text) {
  // Holds canonical modifier words, not the text as written, which is what lets duplicates and
  // order be settled below.
  std::vector<std::string> modifiers;
  std::optional<std::string> key;
  bool any_piece = false;
  size_t from = 0;
  // The bound includes text.size() so that the piece after the last "+" is handled like the
  // others. With no further "+", find gives npos, min turns that into the end of the text, and
  // from = plus + 1 then ends the loop.
  while (from <= text.size()) {
    const size_t plus = std::min(text.find('+', from), text.size());
    const std::string_view piece = util::trim(text.substr(from, plus - from));
    from = plus + 1;
    // Empty pieces from a leading, trailing or doubled "+" are skipped, so "Cmd++V" reads like
    // "Cmd+V".
    if (piece.empty()) continue;
    any_piece = true;
    if (auto alias = modifier_alias(util::ascii_lowercase(piece))) {
      // Duplicates are judged after aliasing: "Cmd+Super+V" names the same modifier twice and
      // keeps it once.
      if (std::find(modifiers.begin(), modifiers.end(), *alias) == modifiers.end()) modifiers.push_back(*alias);
      continue;
    }
    // A chord has at most one key that is not a modifier. "A+B" cannot be ordered by these rules,
    // so the caller shows it as written.
    if (key) return std::nullopt;
    key = std::string(piece);
  }
  if (!any_piece) return std::nullopt;
  // A lone modifier such as "Ctrl+" is no chord, but two modifiers without a key are accepted:
  // "Ctrl+Alt" gives the tokens alt, control.
  if (!key && modifiers.size() < 2) return std::nullopt;

  std::vector<std::string> tokens;
  // Walking the display order instead of the input sorts the modifiers: "Shift+Cmd+V" gives super,
  // shift, V. A modifier word missing from kModifierOrder would be dropped silently, so that list
  // must cover every value modifier_alias can return.
  for (std::string_view m : kModifierOrder) {
    if (std::find(modifiers.begin(), modifiers.end(), m) != modifiers.end()) tokens.emplace_back(m);
  }
  if (key) tokens.push_back(std::move(*key));
  return tokens;
}

// The single token of a binding written without "+", or nothing for a lone
// modifier (which falls back).
std::optional<std::string> single_token(std::string_view text) {
  // The lowered copy serves only for comparing. The unknown name returned at the end keeps its
  // case, because token_label recognises forms such as "KeyA" by their capitals.
  const std::string lower = util::ascii_lowercase(text);
  // A name that merely ends in "tap" or "double" without being in the table is not rejected; it
  // falls through and is kept as an ordinary key name.
  if (lower.ends_with("tap")) {
    if (auto token = lookup(kTapTokens, lower)) return std::string(*token);
  } else if (lower.ends_with("double")) {
    if (auto token = lookup(kDoubleTokens, lower)) return std::string(*token);
  }
  // "Ctrl" alone gives nothing here, so paste_keycaps prints the word as it was written and does
  // not translate it to a PC label.
  if (modifier_alias(lower)) return std::nullopt;
  return std::string(text);
}

}  // namespace

// The span covers constant storage, so callers may keep it and the views in it.
std::span<const CopyEntry> catalogue() { return kCatalogue; }

// Finds a copy text by exact id. The result points into the constant table and never dangles.
// Placeholders are returned unfilled; filling them is up to the caller.
std::string_view t(std::string_view copy_id) {
  for (const auto& entry : kCatalogue) {
    if (entry.id == copy_id) return entry.text;
  }
  // An unknown id is a programming error, not a state to show the user. No return follows, so the
  // function relies on util::fatal not coming back.
  util::fatal(fmt::format("hud_copy: unknown copy id {}", copy_id));
}

// Sets the three texts and leaves the other members at their defaults; callers add status, glyph,
// action or note afterwards where a cue needs them.
CueContent CueContent::plain(std::string title, std::string detail, std::string kind) {
  CueContent cue;
  cue.title = std::move(title);
  cue.detail = std::move(detail);
  cue.kind = std::move(kind);
  return cue;
}

BannerContent banner(std::string title, std::string detail, std::optional<BannerCta> cta) {
  return BannerContent{std::move(title), std::move(detail), std::move(cta), std::nullopt, false};
}

BannerCta nav(std::string label, std::string destination) { return NavCta{std::move(label), std::move(destination)}; }

// What `message` means depends on the code: progress for model_downloading, the log folder for
// view_logs_failed, and unused otherwise. An unknown code gives the default banner without a
// button. The paste hotkey matters only to rows that show keycaps: "paste_failed" with no hotkey
// set gives "Press Ctrl+Super+V to paste."
BannerContent error_banner(std::string_view code, std::string_view message,
                           const std::optional<std::string>& paste_hotkey) {
  const ErrorRow* row = error_row(code);
  if (!row) return banner(text_of("error.default.title"), text_of("error.default.detail"), std::nullopt);

  std::optional<BannerCta> cta;
  if (!row->cta.empty()) cta = nav(text_of(row->cta), std::string(row->nav));
  // The downloading row has no fixed title id, so the choice must come before text_of is called;
  // looking its field up would be fatal.
  const std::string title = row->extra == Extra::Downloading ? downloading_title(message) : text_of(row->title);
  const std::string detail = row->detail.empty() ? std::string{} : text_of(row->detail);
  BannerContent out = banner(title, detail, std::move(cta));

  switch (row->extra) {
    case Extra::HotkeyDetail:
    case Extra::KeycapDetail: {
      std::string keycaps = paste_keycaps(paste_hotkey);
      out.detail = replace_first(out.detail, row->extra == Extra::HotkeyDetail ? "{hotkey}" : "{keycap}", keycaps);
      // The same string that was written into the detail is kept beside it, so that
      // keycap_detail_segments can find it there. Moving it is fine only after replace_first has
      // used it.
      out.detail_keycap = std::move(keycaps);
      break;
    }
    case Extra::FolderDetail: {
      const std::string_view folder = util::trim(message);
      // Without a folder the sentence that names one would have a gap, so the shorter text
      // replaces it completely.
      out.detail = folder.empty() ? text_of("error.view_logs_failed.detail_plain")
                                  : replace_first(out.detail, "{folder}", folder);
      break;
    }
    case Extra::Plain:
      out.plain = true;
      break;
    case Extra::None:
    case Extra::Downloading:
      break;
  }
  return out;
}

// Gives an id for the error as a whole, such as "error.engine_dead". These are not catalogue keys,
// which carry a further part like ".title", so the result must not be passed to t().
std::string error_copy_id(std::string_view code) {
  // Must come before the row test: the stop codes have rows too, and "timeout" would otherwise
  // give "error.timeout" instead of the shared id.
  if (is_stop_code(code)) return "error.guard";
  if (error_row(code)) return fmt::format("error.{}", code);
  return "error.default";
}

// Accepts only the exact spellings in kPermissionKinds. A missing and an unknown kind both give
// nothing, so callers need not tell them apart.
std::optional<std::string> parse_permission_kind(const std::optional<std::string>& kind) {
  if (!kind) return std::nullopt;
  for (std::string_view known : kPermissionKinds) {
    if (*kind == known) return std::string(known);
  }
  return std::nullopt;
}

// Builds the banner for a missing permission or a hotkey that does not work, or nothing when the
// kind is not known. Only the microphone and accessibility_restart kinds carry a restart button.
std::optional<BannerContent> degraded_banner(const std::optional<std::string>& kind) {
  const auto known = parse_permission_kind(kind);
  if (!known) return std::nullopt;
  if (*known == "microphone") {
    return banner(text_of("degraded.microphone.title"), text_of("degraded.microphone.detail"),
                  RestartCta{text_of("degraded.microphone.cta")});
  }
  if (*known == "accessibility") {
    return banner(text_of("degraded.accessibility.title"), text_of("degraded.accessibility.detail"), std::nullopt);
  }
  if (*known == "accessibility_restart") {
    return banner(text_of("degraded.accessibility_restart.title"), "",
                  RestartCta{text_of("degraded.accessibility_restart.cta")});
  }
  // Reached only by "hotkey_refused", the one kind left after the tests above. A kind added to
  // kPermissionKinds without its own branch would end up with this text.
  return banner(text_of("degraded.hotkey_refused.title"), text_of("degraded.restart.detail"), std::nullopt);
}

// "AirPods" gives "AirPods disconnected."; a missing or blank name gives "Microphone
// disconnected."
std::string meeting_mic_title(const std::optional<std::string>& device_name) {
  return named_or_unnamed(device_name, "cue.device_disconnected", "cue.disconnected");
}

std::string never_connected_title(const std::optional<std::string>& device_name) {
  return named_or_unnamed(device_name, "cue.never_connected", "cue.never_connected_unnamed");
}

// Builds a note in one of two forms. With a device name it asks a question, offers No and Yes, and
// Yes carries that name. Without one there is nothing to switch to, so the passed `second` is
// dropped for the advice about a wired microphone, and a single OK takes the place of No. The
// {icon} in `teach` is left in place.
CueNote note(std::string teach, std::string second, const CaptureCuePayload& payload) {
  CueNote out;
  out.teach = std::move(teach);
  out.help = text_of("mic.help_link");
  if (payload.device_name && !payload.device_name->empty()) {
    out.second = std::move(second);
    out.question = text_of("mic.bluetooth_note_question");
    out.no = text_of("mic.no");
    out.yes = NoteYes{text_of("mic.yes"), *payload.device_name};
  } else {
    out.second = text_of("mic.bluetooth_note_wired");
    out.no = text_of("mic.ok");
  }
  return out;
}

// Maps the payload's kind to a cue and copies the kind into it. An unrecognised kind gives
// nothing, so a new kind stays invisible until it has a branch here.
std::optional<CueContent> capture_cue_banner(const CaptureCuePayload& payload) {
  const std::string& kind = payload.kind;
  if (kind == "hold_hint") return CueContent::plain(text_of("cue.hold_hint"), "", kind);
  if (kind == "mic_waiting") {
    CueContent cue = CueContent::plain(text_of("cue.waiting"), "", kind);
    // Of the cues built here, only this one is marked as a status and given a glyph.
    cue.status = true;
    cue.glyph = waiting_glyph(payload);
    return cue;
  }
  if (kind == "mic_silent") return cue_with_switch_action(text_of("cue.no_sound"), kind);
  if (kind == "mic_lid_silent") return cue_with_switch_action(text_of("cue.lid_closed"), kind);
  if (kind == "mic_disconnected") {
    // The second line is added only when `captured` tests false; after a partial recording, saying
    // that nothing was recorded would be untrue.
    return CueContent::plain(text_of("cue.disconnected"), payload.captured ? "" : text_of("cue.nothing_recorded"),
                             kind);
  }
  if (kind == "mic_bluetooth_note") {
    CueContent cue = CueContent::plain(text_of("mic.bluetooth_note_title"), text_of("mic.bluetooth_note_body"), kind);
    cue.note = note(text_of("mic.bluetooth_note_teach"), text_of("mic.bluetooth_note_built_in"), payload);
    return cue;
  }
  if (kind == "mic_continuity_note") {
    // The continuity copy holds the plain word "iPhone" instead of a braced placeholder, so the
    // device word is swapped in directly. For an iPad the title becomes "Dictating through your
    // iPad". Rewording that copy must keep the spelling "iPhone" for the swap to work.
    const std::string_view device = continuity_device_word(payload);
    CueContent cue = CueContent::plain(replace_all(t("mic.continuity_note_title"), "iPhone", device),
                                       replace_all(t("mic.continuity_note_body"), "iPhone", device), kind);
    cue.note = note(replace_all(t("mic.continuity_note_teach"), "iPhone", device),
                    text_of("mic.continuity_note_built_in"), payload);
    return cue;
  }
  if (kind == "meeting_mic_lost") {
    return CueContent::plain(meeting_mic_title(payload.device_name), text_of("cue.call_still_recording"), kind);
  }
  if (kind == "meeting_mic_ended") {
    return CueContent::plain(meeting_mic_title(payload.device_name), text_of("cue.meeting_ended"), kind);
  }
  if (kind == "meeting_mic_fallback") {
    return CueContent::plain(meeting_mic_title(payload.device_name), text_of("cue.built_in_recording"), kind);
  }
  if (kind == "meeting_mic_pick_failed") {
    return CueContent::plain(text_of("cue.pick_failed"), text_of("cue.still_on_last"), kind);
  }
  if (kind == "meeting_mic_never_connected") {
    return CueContent::plain(never_connected_title(payload.device_name), text_of("cue.select_another"), kind);
  }
  // Shares its detail with "meeting_mic_fallback", but the title says the microphone could not be
  // reached, where the other says it disconnected.
  if (kind == "meeting_mic_fallback_at_start") {
    return CueContent::plain(never_connected_title(payload.device_name), text_of("cue.built_in_recording"), kind);
  }
  return std::nullopt;
}

// Without a payload, or when disk_low is not true, the prompt is the plain question and the times
// are ignored. Otherwise it warns about the disk and says how long is left.
PromptContent long_recording_prompt(const std::optional<PromptPayload>& payload, std::optional<double> remaining_ms) {
  if (!payload || payload->disk_low != true) return PromptContent{text_of("lr.prompt.title"), std::nullopt};
  // A remaining time supplied by the caller takes precedence over the one stored in the payload.
  const double ms = remaining_ms.value_or(payload->stops_in_ms);
  // Rounds up and never goes below one: 61,000 ms gives 2 minutes, while 0, a negative value or
  // not-a-number gives 1. The result is whole, which makes the exact comparison with 1.0 that
  // picks the singular sentence reliable.
  const double minutes = std::max(1.0, std::ceil(non_negative(ms) / 60'000.0));
  std::string detail =
      minutes == 1.0 ? text_of("lr.disk.detail_one") : replace_first(t("lr.disk.detail"), "{n}", whole_number(minutes));
  return PromptContent{text_of("lr.disk.title"), std::move(detail)};
}

CueContent long_recording_stopped_cue(const std::optional<PromptPayload>& payload,
                                      const std::optional<std::string>& reason) {
  CueContent cue;
  cue.detail = text_of("lr.stopped.detail");
  // A stop for lack of disk space reuses the low-disk title and returns early, since the length of
  // the recording is not the point there.
  if (reason == "disk_space") {
    cue.title = text_of("lr.disk.title");
    return cue;
  }
  cue.title = text_of("lr.stopped.title_plain");
  if (payload) {
    // The planned length is the time already elapsed plus the time that was left, rounded half up:
    // 3,540,000 ms plus 60,000 ms gives 60 minutes.
    const double minutes = std::floor((payload->elapsed_ms + payload->stops_in_ms) / 60'000.0 + 0.5);
    // The sentence is worded in the plural, so a result below 2 keeps the plain title: 84,000 ms
    // rounds to 1 and shows no number, 90,000 ms rounds to 2 and does. Not-a-number fails the
    // comparison and keeps the plain title as well.
    if (minutes >= 2) cue.title = replace_first(t("lr.stopped.title"), "{n}", whole_number(minutes));
  }
  return cue;
}

// Undo is offered only if the reply says the recording was retained. A window that is zero,
// negative or not-a-number becomes 5 seconds.
ToastContent cancel_toast(const CancelReply& reply) {
  ToastContent toast;
  toast.recording_id = reply.recording_id;
  toast.title = text_of("lr.toast.title");
  toast.undo = reply.retained;
  toast.window_ms = reply.undo_window_ms > 0 ? reply.undo_window_ms : 5'000.0;
  // Hours become whole days, rounded half up and at least one: 36 hours give 2, 6 hours give 1. A
  // retention that is not positive counts as 30 days.
  toast.retention_days =
      reply.retention_hours > 0 ? std::max(1.0, std::floor(reply.retention_hours / 24.0 + 0.5)) : 30.0;
  return toast;
}

// Needs only the recording id, for use when there is no CancelReply to read. Window and retention
// equal the fallbacks in cancel_toast and should change together with them. Undo stays off because
// nothing has confirmed that the recording was kept.
ToastContent provisional_cancel_toast(std::string recording_id) {
  ToastContent toast;
  toast.recording_id = std::move(recording_id);
  toast.title = text_of("lr.toast.title");
  toast.undo = false;
  toast.window_ms = 5'000.0;
  toast.retention_days = 30.0;
  return toast;
}

// Keeps the id, window and retention of the earlier toast but offers no second undo; the note says
// how long the text stays in History instead.
ToastContent undo_failed_toast(const ToastContent& toast) {
  ToastContent out;
  out.recording_id = toast.recording_id;
  out.window_ms = toast.window_ms;
  out.retention_days = toast.retention_days;
  out.title = text_of("lr.toast.undo_failed");
  // Comparing with exactly 1.0 works because the toasts built here hold whole days. 30.0 gives
  // "Kept in History for 30 days".
  out.note = toast.retention_days == 1.0
                 ? text_of("lr.toast.undo_failed_note_one")
                 : replace_first(t("lr.toast.undo_failed_note"), "{n}", whole_number(toast.retention_days));
  out.undo = false;
  return out;
}

// Reduces modifier spellings to four words: super, control, alt and shift. The input must already
// be in lower case. These are internal names, not labels: "cmd" becomes "super", which is shown as
// "Ctrl", while "ctrl" becomes "control", which is shown as "Super".
std::optional<std::string> modifier_alias(std::string_view lower_token) {
  static constexpr TokenAlias kAliases[] = {
      {"cmd", "super"},    {"command", "super"},   {"meta", "super"},
      {"super", "super"},  {"cmdorctrl", "super"}, {"commandorcontrol", "super"},
      {"ctrl", "control"}, {"control", "control"}, {"alt", "alt"},
      {"option", "alt"},   {"shift", "shift"},
  };
  if (auto alias = lookup(kAliases, lower_token)) return std::string(*alias);
  return std::nullopt;
}

// Gives the text printed on a keycap. Modifiers must already be canonical: "cmd" has no label and
// would come back as written. Apply it only once per token, because "control" gives "Super" and a
// second call would turn that into "Ctrl".
std::string token_label(std::string_view token) {
  const std::string lower = util::ascii_lowercase(token);
  if (auto label = lookup(kModifierLabels, lower)) return std::string(*label);
  // The length test keeps the index in range and leaves longer names that begin with "Key" alone.
  // Only the exact form matches: "KeyV" gives "V", "keyv" stays as it is.
  if (token.size() == 4 && token.starts_with("Key") && token[3] >= 'A' && token[3] <= 'Z')
    return std::string(1, token[3]);
  if (token.size() == 6 && token.starts_with("Digit") && token[5] >= '0' && token[5] <= '9') {
    return std::string(1, token[5]);
  }
  // "F1" to "F24" and every other key name stay as written.
  if (token.starts_with("Numpad")) return fmt::format("Num {}", token.substr(6));
  if (auto label = lookup(kNamedKeyLabels, lower)) return std::string(*label);
  return std::string(token);
}

// Turns a stored binding into display text: "Shift+Cmd+KeyV" becomes "Ctrl+Shift+V". A missing or
// blank binding shows the default keycaps.
std::string paste_keycaps(const std::optional<std::string>& paste_hotkey) {
  const std::string_view text = paste_hotkey ? util::trim(*paste_hotkey) : std::string_view{};
  if (text.empty()) return std::string(kDefaultPasteKeycaps);

  std::vector<std::string> tokens;
  if (text.find('+') != std::string_view::npos) {
    auto chord = chord_tokens(text);
    // A binding that does not parse is shown without its spaces and without any translation,
    // rather than being replaced by the default, which would name the wrong keys.
    if (!chord) return without_spaces(text);
    tokens = std::move(*chord);
  } else {
    auto single = single_token(text);
    if (!single) return without_spaces(text);
    tokens.push_back(std::move(*single));
  }
  std::string out;
  for (const auto& token : tokens) {
    // The separator depends on the output so far, so none leads. Double taps keep the space inside
    // their label, as in "Ctrl Ctrl".
    if (!out.empty()) out += '+';
    out += token_label(token);
  }
  return out;
}

// Splits a detail around the first occurrence of the keycap: "Press Ctrl+Super+V to paste." gives
// the text "Press ", the keycap, and the text " to paste." Joined in order, the segments always
// give back the detail.
std::vector<DetailSegment> keycap_detail_segments(std::string_view detail, const std::optional<std::string>& keycap) {
  const std::string_view caps = keycap ? util::trim(*keycap) : std::string_view{};
  // Searching for an empty string would succeed at position 0 and produce an empty keycap, so a
  // missing or blank keycap is treated as not found and the whole detail stays one text segment.
  const size_t at = caps.empty() ? std::string_view::npos : detail.find(caps);
  if (at == std::string_view::npos) return {DetailSegment{DetailSegment::Kind::Text, std::string(detail)}};

  std::vector<DetailSegment> out;
  // Text segments are added only when they hold something, so a detail that begins or ends with
  // the keycap gets no empty neighbour.
  if (at > 0) out.push_back({DetailSegment::Kind::Text, std::string(detail.substr(0, at))});
  out.push_back({DetailSegment::Kind::Keycap, std::string(caps)});
  const std::string_view after = detail.substr(at + caps.size());
  if (!after.empty()) out.push_back({DetailSegment::Kind::Text, std::string(after)});
  return out;
}

}  // namespace brindor::hud::copy
