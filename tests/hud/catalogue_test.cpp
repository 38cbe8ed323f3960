/*
 * Compares the HUD's copy with strings written out by hand, from the catalogue's entries up to the
 * banners, cues, prompts and toasts built from them. Most tests are tables that pass a code,
 * payload or hotkey to a builder and compare the returned content. Keycap labels have their own
 * tests, and the error banners use the same labels in their text. A change of wording therefore
 * has to be made both in the catalogue and here. The tests share no state and can run in any
 * order.
 */
#include "hud/catalogue.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "util/utf8.h"

namespace brindor::hud::copy {
namespace {

using Seg = DetailSegment;
constexpr auto kText = DetailSegment::Kind::Text;
constexpr auto kKeycap = DetailSegment::Kind::Keycap;

// Adding or removing an entry means changing the count here and in the sample test, and also the
// sampled positions behind it.
TEST(Catalogue, HoldsOneHundredAndThreeUniqueEntriesWithKnownPlaceholders) {
  const auto entries = catalogue();
  // Checked with ASSERT because front() and back() on an empty catalogue would be undefined.
  ASSERT_EQ(entries.size(), 103u);
  EXPECT_EQ(entries.front().id, "error.model_not_installed.title");
  EXPECT_EQ(entries.back().id, "progress.transcribing_backup");

  std::set<std::string_view> ids;
  const std::set<std::string> placeholders = {"{pct}", "{hotkey}", "{keycap}", "{mic}", "{n}", "{icon}", "{folder}"};
  // Matches from an opening brace to the next closing one, so an empty pair is caught as an
  // unknown placeholder. A brace that is never closed does not match.
  const std::regex braces(R"(\{[^}]*\})");
  for (const auto& entry : entries) {
    // insert() reports false in second when the id is already in the set.
    EXPECT_TRUE(ids.insert(entry.id).second) << "repeated id " << entry.id;
    EXPECT_TRUE(util::is_valid_utf8(entry.text)) << entry.id;
    // Ties the lookup to the list: t() has to find each id and return the text that stands beside
    // it.
    EXPECT_EQ(t(entry.id), entry.text);
    // The regex iterator needs std::string iterators and points into this string, so the copy must
    // be named and outlive the loop. The default-constructed iterator serves as its end.
    const std::string text(entry.text);
    for (std::sregex_iterator it(text.begin(), text.end(), braces), end; it != end; ++it) {
      EXPECT_TRUE(placeholders.contains(it->str())) << entry.id << " has " << it->str();
    }
  }
}

// A sample of every group, written out apart from the catalogue: position,
// id and text each as the HUD's copy gives them.
TEST(Catalogue, SampledEntriesHaveTheirWrittenPositionIdAndText) {
  struct Row {
    size_t position;
    std::string_view id;
    std::string_view text;
  };
  // Positions count from 0, so 102 is the last of the 103 entries. An entry inserted in the middle
  // shifts each sampled position after it, even if no text has changed.
  const Row rows[] = {
      {0, "error.model_not_installed.title", "Your dictation model is not installed."},
      {4, "error.model_downloading.title_pct", "Your dictation model is still downloading, {pct}%."},
      {16, "error.on_device.first.detail", "Press {hotkey} to try again."},
      {19, "error.empty_audio.title", "No audio was recorded."},
      {31, "error.view_logs_failed.title", "The log folder did not open."},
      {32, "error.view_logs_failed.detail", "No file manager answered. The logs are in {folder}."},
      {35, "error.paste_failed.detail", "Press {keycap} to paste."},
      {41, "error.open_brindor", "Open Brindor"},
      {42, "degraded.accessibility.title", "Accessibility permission needed."},
      {46, "degraded.restart.detail", "Quit and reopen Brindor to turn dictation back on."},
      {50, "degraded.microphone.cta", "Restart Brindor"},
      {51, "cue.waiting", "Connecting the microphone."},
      {59, "cue.device_disconnected", "{mic} disconnected."},
      {63, "cue.never_connected", "Unable to connect to {mic}."},
      {66, "cue.hold_hint", "Tap once, no need to hold"},
      {67, "mic.bluetooth_note_title", "Dictating through your Bluetooth headset"},
      {68, "mic.bluetooth_note_teach", "This icon ({icon}) means your headset is connecting, which can take a few seconds."},
      {70, "mic.bluetooth_note_built_in", "Your computer's built-in microphone is faster and clearer."},
      {74, "mic.continuity_note_teach", "This icon ({icon}) means your iPhone's microphone is connecting, which can take a few seconds."},
      {75, "mic.continuity_note_body", "Anything you say while it's connecting will not be picked up."},
      {76, "mic.continuity_note_built_in", "Your computer's built-in microphone starts right away."},
      {80, "mic.ok", "OK"},
      {81, "lr.prompt.title", "Still want to keep recording?"},
      {86, "lr.disk.detail", "Recording stops in {n} minutes."},
      {88, "lr.stopped.title", "Recording stopped at {n} minutes."},
      {91, "lr.toast.title", "Transcript canceled"},
      {94, "lr.toast.undo_failed_note", "Kept in History for {n} days"},
      {100, "lr.a11y.undo", "Undo cancel"},
      {101, "progress.transcribing", "Transcribing…"},
      {102, "progress.transcribing_backup", "Transcribing with a backup model…"},
  };
  const auto entries = catalogue();
  // Has to hold before the loop, which indexes entries by position without a bounds check.
  ASSERT_EQ(entries.size(), 103u);
  for (const auto& row : rows) {
    // The position is checked through the list and the text through the lookup, so a moved entry
    // and a reworded one fail separately.
    EXPECT_EQ(entries[row.position].id, row.id) << "position " << row.position;
    EXPECT_EQ(t(row.id), row.text) << row.id;
  }
}

// EXPECT_DEATH runs the call in a child process and matches what it writes to stderr, so the stop
// does not end the test run. Googletest runs suites whose names end in DeathTest ahead of the
// others.
TEST(CatalogueDeathTest, UnknownCopyIdStopsTheProgram) {
  EXPECT_DEATH((void)t("error.nope"), "hud_copy: unknown copy id error.nope");
  // Same length, different bytes: still unknown.
  EXPECT_DEATH((void)t("mic.NO"), "unknown copy id mic.NO");
}

TEST(ErrorBanner, RowsByCode) {
  struct Case {
    std::string code;
    std::string message;
    std::optional<std::string> hotkey;
    BannerContent banner;
    std::string copy_id;
  };
  const std::optional<BannerCta> home = NavCta{"Open Brindor", "home"};
  const std::string saved = "Audio clip saved in History for later. Error logged.";
  // The code alone chooses the copy id: the message timeout under on_device_failed keeps that
  // code's text, while the code timeout falls under error.guard. The message can fill in a
  // percentage or a folder, and a blank folder drops the whole sentence that would name it. A
  // missing hotkey still gives Ctrl+Super+V. Codes are compared with their case, so Paste_Failed
  // ends in the default row, as the empty code does.
  const Case cases[] = {
      {"paste_failed",
       "",
       "Control+Cmd+KeyV",
       {"Your text is ready to paste.", "Press Ctrl+Super+V to paste.", std::nullopt, "Ctrl+Super+V", false},
       "error.paste_failed"},
      {"on_device_failed",
       "timeout",
       std::nullopt,
       {"Transcription failed on your computer.", "Press Ctrl+Super+V to try again.", std::nullopt, "Ctrl+Super+V", false},
       "error.on_device_failed"},
      {"on_device_failed",
       "",
       "Shift+Option+F13",
       {"Transcription failed on your computer.", "Press Alt+Shift+F13 to try again.", std::nullopt, "Alt+Shift+F13", false},
       "error.on_device_failed"},
      {"timeout", "", {}, {"Transcription failed on your computer.", saved, home, {}, false}, "error.guard"},
      {"memory_watchdog", "", {}, {"Transcription failed on your computer.", saved, home, {}, false}, "error.guard"},
      {"not_enough_memory", "", {}, {"Transcription failed on your computer.", saved, home, {}, false}, "error.guard"},
      {"on_device_failed_again",
       "",
       {},
       {"Transcription failed again on your computer.", saved, home, {}, false},
       "error.on_device_failed_again"},
      {"model_downloading",
       " 42 ",
       {},
       {"Your dictation model is still downloading, 42%.",
        "Dictation will work as soon as it is ready. This recording is saved in History.",
        NavCta{"Open Models", "models"},
        {},
        false},
       "error.model_downloading"},
      {"model_not_installed",
       "",
       {},
       {"Your dictation model is not installed.",
        "Download it to transcribe on-device.",
        NavCta{"Download model", "models"},
        {},
        false},
       "error.model_not_installed"},
      {"inference_not_ready",
       "",
       {},
       {"Dictation is not running.",
        "Your audio is saved. Choose Help, then Restart Dictation, from the Brindor icon in the panel's tray.",
        home,
        {},
        false},
       "error.inference_not_ready"},
      {"engine_dead",
       "",
       {},
       {"Dictation is not running.", "Choose Help, then Restart Dictation, from the Brindor icon in the panel's tray.", {}, {}, false},
       "error.engine_dead"},
      {"view_logs_failed",
       "/home/u/.local/state/Brindor/logs",
       {},
       {"The log folder did not open.", "No file manager answered. The logs are in /home/u/.local/state/Brindor/logs.",
        {}, {}, false},
       "error.view_logs_failed"},
      {"view_logs_failed", " ", {}, {"The log folder did not open.", "No file manager answered.", {}, {}, false},
       "error.view_logs_failed"},
      {"audio_stop_failed",
       "",
       {},
       {"The recording was not saved.", "Record your dictation again.", {}, {}, false},
       "error.audio_stop_failed"},
      {"terms_not_current",
       "",
       {},
       {"Accept the updated Terms to dictate", "", {}, {}, true},
       "error.terms_not_current"},
      {"Paste_Failed",
       "",
       {},
       {"Something went wrong.", "Open Help in Brindor if this keeps happening.", {}, {}, false},
       "error.default"},
      {"",
       "",
       {},
       {"Something went wrong.", "Open Help in Brindor if this keeps happening.", {}, {}, false},
       "error.default"},
  };
  for (const auto& c : cases) {
    // Banner and copy id come from two functions that take the same code, so each row checks that
    // they agree on it.
    EXPECT_EQ(error_banner(c.code, c.message, c.hotkey), c.banner) << c.code;
    EXPECT_EQ(error_copy_id(c.code), c.copy_id) << c.code;
  }
}

TEST(ErrorBanner, DownloadingTitleReadsOnlyShortPercentages) {
  struct Case {
    const char* message;
    const char* title;
  };
  // The message is trimmed first, including the no-break space U+00A0 and the ideographic space
  // U+3000. One to three digits are then shown as written, so 007 keeps its zeros. Four digits, a
  // sign or a space between digits give the title without a number. The word loading has a title
  // of its own and must be in lower case.
  const Case cases[] = {
      {" 42 ", "Your dictation model is still downloading, 42%."},
      {"007", "Your dictation model is still downloading, 007%."},
      {"1000", "Your dictation model is still downloading."},
      {"4 2", "Your dictation model is still downloading."},
      {"", "Your dictation model is still downloading."},
      {"-5", "Your dictation model is still downloading."},
      {"loading", "Your dictation model is loading."},
      {"\u00a0loading\u3000", "Your dictation model is loading."},
      {"Loading", "Your dictation model is still downloading."},
  };
  for (const auto& c : cases) EXPECT_EQ(error_banner("model_downloading", c.message, {}).title, c.title) << c.message;
}

// The microphone comes from PulseAudio's input, which has no per-application
// permission to open: the banner points at the sound settings and restarts.
TEST(DegradedBanner, FourKindsAndNothingElse) {
  // Compared as a whole value, so a change to the button or to the fields left empty fails as well
  // as a change of wording.
  EXPECT_EQ(degraded_banner("microphone"),
            (BannerContent{"Microphone access needed.",
                           "Brindor records from PulseAudio's input. Check in your desktop's sound settings that it is "
                           "not muted, then restart Brindor.",
                           RestartCta{"Restart Brindor"},
                           {},
                           false}));
  EXPECT_EQ(degraded_banner("accessibility_restart"),
            (BannerContent{"The hotkey could not start.", "", RestartCta{"Restart Brindor"}, {}, false}));
  EXPECT_EQ(
      degraded_banner("hotkey_refused"),
      (BannerContent{
          "The hotkey stopped responding.", "Quit and reopen Brindor to turn dictation back on.", {}, {}, false}));
  EXPECT_EQ(degraded_banner("accessibility")->title, "Accessibility permission needed.");
  // No kind and an unknown kind both give no banner. The match respects case, so Microphone with a
  // capital is unknown.
  EXPECT_FALSE(degraded_banner(std::nullopt));
  EXPECT_FALSE(degraded_banner("camera"));
  EXPECT_FALSE(degraded_banner("Microphone"));
  EXPECT_EQ(parse_permission_kind("hotkey_refused"), "hotkey_refused");
  // The kind is not trimmed, unlike the message of an error banner: one trailing space is enough
  // to make it unknown.
  EXPECT_EQ(parse_permission_kind("microphone "), std::nullopt);
  EXPECT_EQ(parse_permission_kind(std::nullopt), std::nullopt);
}

TEST(PasteKeycaps, ReadsBindingsAndFallsBack) {
  struct Case {
    std::optional<std::string> hotkey;
    const char* keycaps;
  };
  // Modifiers are renamed and put in a fixed order: Cmd becomes Ctrl, Control becomes Super,
  // Option becomes Alt, and the output runs Ctrl, Alt, Shift, Super, key. Repeats merge, so
  // Cmd+Command+V gives Ctrl+V. Two plain keys, or one modifier without a key, cannot be read as a
  // chord, and the input comes back without its spaces and with its names unchanged, as in
  // Ctrl+A+B. Modifier and tap names ignore case, key codes do not. Empty, blank and missing
  // hotkeys give the default Ctrl+Super+V.
  const Case cases[] = {
      {"Control+Cmd+KeyV", "Ctrl+Super+V"},
      {"Cmd+Ctrl+V", "Ctrl+Super+V"},
      {"ctrl + cmd + v", "Ctrl+Super+v"},
      {"Cmd+Command+V", "Ctrl+V"},
      {"Cmd+Shift", "Ctrl+Shift"},
      {"Cmd", "Cmd"},
      {"Cmd+", "Cmd+"},  // a single modifier without a key falls back
      {"+ +", "++"},     // no piece at all
      {"Ctrl+A+B", "Ctrl+A+B"},
      {" Ctrl + A + B ", "Ctrl+A+B"},
      {"RightOptionTap", "Right Alt"},
      {"globetap", "Fn"},
      {"FnTap", "Fn"},
      {"CmdDouble", "Ctrl Ctrl"},
      {"ControlTap", "Super"},
      {"ControlDouble", "Super Super"},
      {"OptionTap", "Alt"},
      {"optiondouble", "Alt Alt"},
      {"Shift+Option+F13", "Alt+Shift+F13"},
      {"Shift+Control+Alt+Cmd+Enter", "Ctrl+Alt+Shift+Super+Enter"},
      {"Control+Escape", "Super+Esc"},
      {"Cmd+Alt+Backspace", "Ctrl+Alt+Backspace"},
      {"Cmd+Alt+Delete", "Ctrl+Alt+Delete"},
      {"F13", "F13"},
      {"Numpad5", "Num 5"},
      {"Digit7", "7"},
      {"Alt+Shift+Meta+CmdOrCtrl+Space", "Ctrl+Alt+Shift+Space"},
      {"Control+ArrowUp", "Super+↑"},
      {"Control+Backslash", "Super+\\"},
      {"Control+Keyv", "Super+Keyv"},  // key codes compare as written
      {"Option+Digit12", "Alt+Digit12"},
      {"PinkTap", "PinkTap"},
      {"", "Ctrl+Super+V"},
      {"  ", "Ctrl+Super+V"},
      {std::nullopt, "Ctrl+Super+V"},
  };
  for (const auto& c : cases) EXPECT_EQ(paste_keycaps(c.hotkey), c.keycaps) << c.hotkey.value_or("(none)");
}

TEST(PasteKeycaps, TokenLabelsAndAliases) {
  // The alias is an internal name and not the label on the keycap: commandorcontrol gives super
  // here, while CmdOrCtrl in the table above is shown as Ctrl.
  EXPECT_EQ(modifier_alias("commandorcontrol"), "super");
  EXPECT_EQ(modifier_alias("option"), "alt");
  EXPECT_EQ(modifier_alias("Cmd"), std::nullopt);  // callers lower-case first
  EXPECT_EQ(token_label("KeyQ"), "Q");
  EXPECT_EQ(token_label("Escape"), "Esc");
  // A bare prefix still counts as a numpad key. Nothing follows it, so the label keeps the
  // trailing space that separates Num from 5 in Num 5.
  EXPECT_EQ(token_label("Numpad"), "Num ");
  EXPECT_EQ(token_label(""), "");
}

TEST(KeycapDetailSegments, SplitsAroundTheFirstOccurrence) {
  struct Case {
    const char* detail;
    std::optional<std::string> keycap;
    std::vector<Seg> segments;
  };
  // The keycap is trimmed before the search and only its first occurrence is cut out; a second one
  // stays in the text after it. Empty pieces are dropped, so a keycap at the start or end gives
  // two segments instead of three. If the keycap is missing, empty or not found, the detail comes
  // back as one text segment.
  const Case cases[] = {
      {"Press ⌃⌘V to paste.", "⌃⌘V", {{kText, "Press "}, {kKeycap, "⌃⌘V"}, {kText, " to paste."}}},
      {"Press ⌃⌘V to paste.", " ⌃⌘V ", {{kText, "Press "}, {kKeycap, "⌃⌘V"}, {kText, " to paste."}}},
      {"⌃⌘V ⌃⌘V", "⌃⌘V", {{kKeycap, "⌃⌘V"}, {kText, " ⌃⌘V"}}},
      {"end ⌘", "⌘", {{kText, "end "}, {kKeycap, "⌘"}}},
      {"no caps here", "⌘", {{kText, "no caps here"}}},
      {"no caps here", "", {{kText, "no caps here"}}},
      {"no caps here", std::nullopt, {{kText, "no caps here"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(keycap_detail_segments(c.detail, c.keycap), c.segments) << c.detail;
}

// Sets the kind and leaves the rest empty, with captured false. Tests then fill in just the fields
// they are about.
CaptureCuePayload cue_payload(std::string kind) {
  return CaptureCuePayload{std::move(kind), {}, false, {}, {}, {}, {}};
}

TEST(CaptureCue, KindsGiveTheirTexts) {
  struct Case {
    const char* kind;
    std::optional<std::string> device;
    const char* title;
    const char* detail;
  };
  // The device name is trimmed, and a blank one counts as none: two spaces give the general title,
  // while the spaces around Studio Mic disappear. Without a name the text falls back to Microphone
  // or to your microphone, depending on the sentence.
  const Case cases[] = {
      {"hold_hint", {}, "Tap once, no need to hold", ""},
      {"mic_waiting", {}, "Connecting the microphone.", ""},
      {"mic_silent", {}, "No sound from the microphone.", ""},
      {"mic_lid_silent", {}, "Open the lid to use the built-in microphone.", ""},
      {"mic_disconnected", {}, "Microphone disconnected.", "Nothing was recorded."},
      {"meeting_mic_lost", "  ", "Microphone disconnected.",
       "Your voice is no longer being recorded. The call still is."},
      {"meeting_mic_lost", " Studio Mic ", "Studio Mic disconnected.",
       "Your voice is no longer being recorded. The call still is."},
      {"meeting_mic_ended", {}, "Microphone disconnected.", "The meeting ended and was saved."},
      {"meeting_mic_fallback", "USB", "USB disconnected.", "Recording on the built-in microphone."},
      {"meeting_mic_pick_failed", "USB", "That microphone did not start.", "Still recording on the one before."},
      {"meeting_mic_never_connected", "Desk", "Unable to connect to Desk.", "Please select another microphone."},
      {"meeting_mic_fallback_at_start",
       {},
       "Unable to connect to your microphone.",
       "Recording on the built-in microphone."},
  };
  for (const auto& c : cases) {
    CaptureCuePayload p = cue_payload(c.kind);
    p.device_name = c.device;
    const auto cue = capture_cue_banner(p);
    // ASSERT stops the test before the lines below dereference an empty optional.
    ASSERT_TRUE(cue) << c.kind;
    EXPECT_EQ(cue->title, c.title) << c.kind;
    EXPECT_EQ(cue->detail, c.detail) << c.kind;
    EXPECT_EQ(cue->kind, c.kind);
    // Status is present for mic_waiting and absent for the other kinds in this table.
    EXPECT_EQ(cue->status.has_value(), std::string_view(c.kind) == "mic_waiting") << c.kind;
  }
  // Near misses of real kinds: one differs in case, one merely begins with a known kind. The match
  // must cover the whole string exactly.
  for (const char* unknown : {"Mic_Silent", "mic_waiting_done", "camera", ""}) {
    EXPECT_FALSE(capture_cue_banner(cue_payload(unknown))) << unknown;
  }

  auto silent = capture_cue_banner(cue_payload("mic_lid_silent"));
  EXPECT_EQ(silent->action, (CueAction{"Switch microphone", "microphone"}));
  CaptureCuePayload captured = cue_payload("mic_disconnected");
  // Once some audio has been captured, the sentence that nothing was recorded would be untrue, so
  // the detail goes empty.
  captured.captured = true;
  EXPECT_EQ(capture_cue_banner(captured)->detail, "");
}

TEST(CaptureCue, WaitingGlyph) {
  struct Case {
    std::optional<std::string> signal;
    std::optional<std::string> transport;
    const char* glyph;
  };
  // The signal is looked at first: dim_bars gives dim even for a Bluetooth device. Without it the
  // transport decides, with bluetooth and continuity giving headset and usb, built-in or none
  // giving mic. The signal bars does not change the glyph.
  const Case cases[] = {
      {"dim_bars", "bluetooth", "dim"},
      {{}, "continuity", "headset"},
      {{}, "bluetooth", "headset"},
      {{}, "usb", "mic"},
      {{}, {}, "mic"},
      {"bars", "built-in", "mic"},
  };
  for (const auto& c : cases) {
    CaptureCuePayload p = cue_payload("mic_waiting");
    p.connecting_signal = c.signal;
    p.transport = c.transport;
    const auto cue = capture_cue_banner(p);
    EXPECT_EQ(cue->glyph, c.glyph) << c.transport.value_or("-");
    EXPECT_EQ(cue->status, true);
  }
}

TEST(CaptureCue, NotesOfferTheNamedDeviceOrAWiredHint) {
  CaptureCuePayload named = cue_payload("mic_bluetooth_note");
  named.device_name = "Desk Mic";
  const auto with_device = capture_cue_banner(named);
  ASSERT_TRUE(with_device && with_device->note);
  EXPECT_EQ(with_device->title, "Dictating through your Bluetooth headset");
  // The placeholder {icon} is still in the returned text; the builder does not fill it in. The
  // name from the payload is carried in the Yes answer.
  EXPECT_EQ(*with_device->note,
            (CueNote{"This icon ({icon}) means your headset is connecting, which can take a few seconds.",
                     "Your computer's built-in microphone is faster and clearer.", "Use the built-in microphone?",
                     "Learn more", "No", NoteYes{"Yes", "Desk Mic"}}));

  // A missing and an empty name are treated alike. There is then no device to switch to, so the
  // note drops the question and the Yes answer, turns No into OK and suggests a wired microphone.
  for (std::optional<std::string> device : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    CaptureCuePayload p = cue_payload("mic_bluetooth_note");
    p.device_name = device;
    const auto note = capture_cue_banner(p)->note;
    EXPECT_EQ(note->second, "A wired microphone is faster.");
    EXPECT_EQ(note->no, "OK");
    EXPECT_FALSE(note->question);
    EXPECT_FALSE(note->yes);
  }
  // White space is a name here: the device is offered as sent.
  CaptureCuePayload blank = cue_payload("mic_bluetooth_note");
  blank.device_name = " ";
  EXPECT_EQ(capture_cue_banner(blank)->note->yes, (NoteYes{"Yes", " "}));
}

TEST(CaptureCue, ContinuityNoteSpeaksOfTheDevice) {
  CaptureCuePayload ipad = cue_payload("mic_continuity_note");
  // The model name is reduced to iPad for both the title and the teaching sentence.
  ipad.continuity_device = "iPad Air (5th generation)";
  const auto cue = capture_cue_banner(ipad);
  EXPECT_EQ(cue->title, "Dictating through your iPad");
  EXPECT_EQ(cue->note->teach,
            "This icon ({icon}) means your iPad's microphone is connecting, which can take a few seconds.");
  // This payload names no device to switch to, so the wired hint appears here as it does in the
  // Bluetooth note.
  EXPECT_EQ(cue->note->second, "A wired microphone is faster.");

  CaptureCuePayload phone = cue_payload("mic_continuity_note");
  // A name that is not recognised as an iPad falls back to the iPhone wording.
  phone.continuity_device = "ipad";  // the match is case-sensitive
  phone.device_name = "Phone Mic";
  const auto iphone = capture_cue_banner(phone);
  EXPECT_EQ(iphone->title, "Dictating through your iPhone");
  EXPECT_EQ(iphone->detail, "Anything you say while it's connecting will not be picked up.");
  EXPECT_EQ(iphone->note->second, "Your computer's built-in microphone starts right away.");
}

// Elapsed and stops_in are milliseconds, as the minute counts expected below show.
PromptPayload prompt(double elapsed, double stops_in, std::optional<bool> disk_low) {
  return PromptPayload{"rec", 0, elapsed, 0, stops_in, disk_low};
}

TEST(LongRecordingPrompt, DiskWarningCountsWholeMinutesUp) {
  struct Case {
    std::optional<bool> disk_low;
    double stops_in;
    std::optional<double> remaining;
    const char* title;
    std::optional<std::string> detail;
  };
  // Part of a minute counts as a whole one: 60,001 ms gives 2 minutes and 60,000 ms gives 1. The
  // result is never below 1, which also covers zero, negative values and NaN. When a remaining
  // time is passed, it replaces stops_in: 125,000 ms gives 3 minutes although the payload says
  // 600,000. Unless disk_low is true, the times are ignored and there is no detail.
  const Case cases[] = {
      {true, 60'001, {}, "Your disk is almost full.", "Recording stops in 2 minutes."},
      {true, 60'000, {}, "Your disk is almost full.", "Recording stops in 1 minute."},
      {true, 0, {}, "Your disk is almost full.", "Recording stops in 1 minute."},
      {true, -5'000, {}, "Your disk is almost full.", "Recording stops in 1 minute."},
      {true, 600'000, 125'000, "Your disk is almost full.", "Recording stops in 3 minutes."},
      {true, 600'000, std::nan(""), "Your disk is almost full.", "Recording stops in 1 minute."},
      {false, 60'001, {}, "Still want to keep recording?", {}},
      {{}, 60'001, {}, "Still want to keep recording?", {}},
  };
  for (const auto& c : cases) {
    const auto got = long_recording_prompt(prompt(0, c.stops_in, c.disk_low), c.remaining);
    EXPECT_EQ(got, (PromptContent{c.title, c.detail})) << c.stops_in;
  }
  // Without a payload the plain question is shown, even though a remaining time is given.
  EXPECT_EQ(long_recording_prompt(std::nullopt, 1.0), (PromptContent{"Still want to keep recording?", {}}));
}

TEST(LongRecordingStoppedCue, RoundsTheTotalToMinutes) {
  struct Case {
    std::optional<PromptPayload> payload;
    std::optional<std::string> reason;
    const char* title;
  };
  // The total is elapsed plus stops_in, rounded to the nearest minute. 80,000 + 9,999 ms is just
  // under 1.5 minutes and rounds to 1, which is shown without a number; one millisecond more makes
  // 90,000 and rounds to 2. 1,400,000 + 40,000 ms is exactly 24 minutes. The reason disk_space
  // takes over the title with or without a payload.
  const Case cases[] = {
      {prompt(80'000, 9'999, {}), {}, "Recording stopped."},
      {prompt(80'000, 10'000, {}), {}, "Recording stopped at 2 minutes."},
      {prompt(1'400'000, 40'000, {}), "auto_stop", "Recording stopped at 24 minutes."},
      {prompt(0, 0, {}), "disk_space", "Your disk is almost full."},
      {std::nullopt, "disk_space", "Your disk is almost full."},
      {std::nullopt, {}, "Recording stopped."},
  };
  for (const auto& c : cases) {
    const auto cue = long_recording_stopped_cue(c.payload, c.reason);
    EXPECT_EQ(cue.title, c.title);
    EXPECT_EQ(cue.detail, "Transcribing what was captured.");
    // The cue carries a title and a detail and leaves each of its optional parts unset.
    EXPECT_FALSE(cue.kind || cue.action || cue.status || cue.glyph || cue.note);
  }
}

TEST(Toasts, CancelReplyDefaultsAndRounding) {
  struct Case {
    double hours;
    double window;
    double days;
    double window_ms;
  };
  // Hours are divided by 24 and rounded, with a minimum of one day: 36 gives 1.5 and so 2, 35.9
  // gives 1, and 11 would round to 0 but is raised to 1. Zero or negative hours mean the default
  // of 30 days. The window is kept when it is positive, however short, and otherwise becomes 5,000
  // ms.
  const Case cases[] = {
      {36, 7'000, 2, 7'000}, {11, 0, 1, 5'000}, {0, -1, 30, 5'000}, {-12, 250, 30, 250}, {35.9, 1, 1, 1},
  };
  for (const auto& c : cases) {
    const auto toast = cancel_toast(CancelReply{"r", c.hours, c.window, true});
    EXPECT_EQ(toast, (ToastContent{"r", "Transcript canceled", std::nullopt, true, c.window_ms, c.days})) << c.hours;
  }
  // Made from the id alone, before there is a reply to read, so it uses the same defaults of 5,000
  // ms and 30 days and its flag is false.
  EXPECT_EQ(provisional_cancel_toast("r9"),
            (ToastContent{"r9", "Transcript canceled", std::nullopt, false, 5'000, 30}));
}

TEST(Toasts, UndoFailedNamesTheRetention) {
  const ToastContent one{"r", "Transcript canceled", {}, true, 4'000, 1};
  // Id, window and days are carried over from the toast that was showing, while the title changes,
  // the note is added and the flag drops to false.
  EXPECT_EQ(undo_failed_toast(one),
            (ToastContent{"r", "The text could not be pasted.", "Kept in History for 1 day", false, 4'000, 1}));
  const ToastContent thirty{"r", "Transcript canceled", {}, true, 5'000, 30};
  EXPECT_EQ(undo_failed_toast(thirty).note, "Kept in History for 30 days");
  // Days is a floating-point number, so this checks that 1,200 is written as a plain integer, with
  // no separator, decimals or exponent.
  const ToastContent many{"r", "Transcript canceled", {}, true, 5'000, 1'200};
  EXPECT_EQ(undo_failed_toast(many).note, "Kept in History for 1200 days");
}

}  // namespace
}  // namespace brindor::hud::copy
