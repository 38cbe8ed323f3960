#pragma once
// The launch's choice of the two hotkeys: the saved texts when they hold,
// else the defaults, with the warning lines that say why. Nothing is
// written back to the settings.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hotkey/binding.h"

namespace brindor::app::startup::launch_hotkeys {

inline constexpr std::string_view kDefaultPasteChord = "Control+Cmd+KeyV";

struct RecordingChoice {
  hotkey::binding::Binding binding;
  std::string text;  // the hotkey text the rest of the launch uses
  std::optional<std::string> warning;
};
// `configured` is the hotkey in force (trimmed here); a text that does not
// parse falls back to the machine's default, which must parse.
RecordingChoice choose_recording_hotkey(std::string_view configured, std::string_view detected_default);

struct PasteChoice {
  std::optional<hotkey::binding::Binding> binding;  // none: unbound for this run
  std::vector<std::string> warnings;
};
// The saved chord (blank: the default chord) checked against the recording hotkey's text.
PasteChoice choose_paste_chord(std::string_view saved, std::string_view recording_text);

}  // namespace brindor::app::startup::launch_hotkeys
