#include "app/startup/launch_hotkeys.h"

#include <fmt/format.h>

#include "hotkey/hotkey_settings.h"
#include "util/fatal.h"
#include "util/text.h"

namespace brindor::app::startup::launch_hotkeys {

namespace {
constexpr std::string_view kRecordingFallback = "saved hotkey {:?} did not parse: {}; falling back to {}";
constexpr std::string_view kPasteFallback = "saved paste hotkey {:?} did not validate: {}; falling back to {}";
constexpr std::string_view kPasteUnbound =
    "paste hotkey left unbound: default {:?} also failed against recording {:?}: {}";
}  // namespace

RecordingChoice choose_recording_hotkey(std::string_view configured, std::string_view detected_default) {
  const std::string saved(util::trim(configured));
  auto parsed = hotkey::parse_hotkey(saved);
  if (parsed) return {*parsed, saved, std::nullopt};
  auto fallback = hotkey::parse_hotkey(detected_default);
  if (!fallback) util::fatal("detected default must parse");
  return {*fallback, std::string(detected_default),
          fmt::format(fmt::runtime(kRecordingFallback), saved, parsed.error(), detected_default)};
}

PasteChoice choose_paste_chord(std::string_view saved, std::string_view recording_text) {
  std::string chord(util::trim(saved));
  if (chord.empty()) chord = kDefaultPasteChord;
  PasteChoice out;
  auto valid = hotkey::parse_paste_hotkey(chord, recording_text);
  if (valid) {
    out.binding = *valid;
    return out;
  }
  out.warnings.push_back(fmt::format(fmt::runtime(kPasteFallback), chord, valid.error(), kDefaultPasteChord));
  auto fallback = hotkey::parse_paste_hotkey(kDefaultPasteChord, recording_text);
  if (fallback) {
    out.binding = *fallback;
    return out;
  }
  out.warnings.push_back(fmt::format(fmt::runtime(kPasteUnbound), kDefaultPasteChord, recording_text, fallback.error()));
  return out;
}

}  // namespace brindor::app::startup::launch_hotkeys
