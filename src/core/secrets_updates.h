#pragma once
// Every change of a setting, each one core::secrets::update (or update_if) with the
// refusals that belong to the stored value. Checks that belong to another
// subsystem (hotkey grammar, the recovery-audio marker, the retention clock,
// display-name normalising) come in as parameters.
//
// A refusal writes nothing and answers its text; a failed write answers the
// store's text. None of these may be called from inside a change function.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/secrets.h"
#include "util/time.h"

namespace brindor::core::secrets {

// ---------------------------------------------------------------- client

std::expected<Secrets, Error> set_keep_in_clipboard_history(bool enabled);
// Null or below 100 clears the key; above 10000 is refused
// ("clipboard_restore_delay_ms {} exceeds 10000ms cap; pick a value between 100 and 10000").
std::expected<Secrets, Error> set_clipboard_restore_delay_ms(std::optional<int64_t> value);
// A language the language setting has already accepted unchanged.
std::expected<Secrets, Error> set_language(std::string accepted);

// ---------------------------------------------------------------- audio

// Two updates: builtin_pick_seeded = true (only when false), then
// input_device = the trimmed value (only when it differs from the trimmed stored name).
// A value above kMaxInputDeviceBytes is refused and nothing is written; so in
// the tray's choice and the settings window's save.
std::expected<Secrets, Error> set_audio_input(std::string_view value);
std::expected<Secrets, Error> set_failure_sound(bool value);
enum class ConnectingSignal { DimBars, Glyph };
std::expected<Secrets, Error> set_connecting_signal(ConnectingSignal value);
std::expected<Secrets, Error> set_mic_volume_manual(float level);
std::expected<Secrets, Error> set_mic_volume_auto(bool on);
// The tray menu's choice: input_device = name and builtin_pick_seeded = true.
std::expected<Secrets, Error> set_tray_input_device(std::string name);
std::expected<Secrets, Error> dismiss_bluetooth_note();
std::expected<Secrets, Error> dismiss_continuity_note();
// The launch seeding of the built-in microphone: when builtin_pick_seeded is
// false it becomes true, and a blank input_device takes `first_builtin` (when
// one is listed). Answers the name it stored.
std::expected<std::optional<std::string>, Error> seed_builtin_pick(const std::optional<std::string>& first_builtin);

// ---------------------------------------------------------------- privacy

// Records the switch first (value, Unix seconds now); its failure refuses with
// "could not record the audio switch: {}".
using NoteRecoverySwitch = std::function<std::expected<void, std::string>(bool value, uint64_t now_unix_seconds)>;
std::expected<Secrets, Error> set_keep_recovery_audio(bool value, const NoteRecoverySwitch& note_switch,
                                                      const util::Clock& clock = util::system_clock());
// Answers the previous value.
std::expected<bool, Error> set_keep_history(bool value);
// Only 30 and 4294967295 ("invalid archive_retention_days {}; allowed: {}");
// leaving 4294967295 first restarts the retention clock, whose failure refuses
// with "could not restart the audio retention clock: {}".
using RestartRetentionClock = std::function<std::expected<void, std::string>()>;
std::expected<Secrets, Error> set_archive_retention_days(uint64_t days, const RestartRetentionClock& restart_floors);

// ---------------------------------------------------------------- updater, eval

// The bounds (kMaxSkippedVersionChars, kMaxModelPathBytes) are in
// secrets_document.h: far above any version the feed offers and any path
// the system opens.
std::expected<Secrets, Error> set_updater_snooze(int64_t epoch);
// skipped_version = version and snooze_until = 0; a version above 256
// characters is refused ("the version to skip is longer than 256 characters").
std::expected<Secrets, Error> set_updater_skip(std::string version);
// Refuses a path above 4096 bytes ("the model path is longer than 4096 bytes").
std::expected<Secrets, Error> set_local_compare_model_path(std::string path);

// ---------------------------------------------------------------- inference

// Writes only when `enabled` differs from the stored value, then also sets
// keep_warm_chosen. Answers whether it wrote.
std::expected<bool, Error> set_keep_warm_plugged(bool enabled);

// ---------------------------------------------------------------- cloud key, backend, model

// Empties the key; a "cohere_api" backend becomes "mlx_local". Answers whether it did.
std::expected<bool, Error> clear_api_key();

enum class RetirementOutcome { NothingToDo, KeyRemoved, BackendSwitched };
// Outside developer builds, when a key is saved or the cloud engine selected:
// setup marked complete for a non-blank key, the key emptied, and a
// "cohere_api" backend replaced by "mlx_local" / "balanced" / no model key.
// Logs the outcome; a failed write is logged and tried again next launch.
RetirementOutcome retire_cloud_option_at_launch(core::config::Flavour flavour);

struct BackendChoice {
  std::string backend;
  std::string tier;
  std::optional<std::string> model_key;  // none: the tier's default model
};
// Refuses "unknown backend: {}", "unknown tier: {}", the cloud engine outside
// developer builds and, without a non-blank saved key, "Save a Cohere API key
// before switching to cloud.". With `clear_intent`, also empties a pending
// onboarding model key; answers whether it did.
std::expected<bool, Error> apply_backend_selection(const BackendChoice& choice, bool clear_intent,
                                                   core::config::Flavour flavour);

// ---------------------------------------------------------------- hotkeys

// What the hotkey subsystem decides about hotkey texts. Pure functions.
class HotkeyRules {
 public:
  virtual ~HotkeyRules() = default;
  virtual bool binding_differs(std::string_view new_text, std::string_view stored,
                               std::string_view default_text) const = 0;
  virtual std::expected<void, std::string> validate_main_hotkey(std::string_view hotkey,
                                                                std::string_view paste_chord) const = 0;
  virtual std::expected<void, std::string> parse_paste_hotkey(std::string_view chord,
                                                              std::string_view recording) const = 0;
  virtual std::string detected_default_hotkey() const = 0;
};

// Stores `value` unchanged in hotkeys.recording and client.hotkey when its
// binding differs from the stored one and it validates against the stored
// paste chord. Answers whether it wrote.
std::expected<bool, Error> set_recording_hotkey(std::string value, const HotkeyRules& rules);
// Stores `value` unchanged (empty means the default chord) when it is empty
// or its binding differs from the stored chord and it parses against the
// recording hotkey. Answers whether it wrote.
std::expected<bool, Error> set_paste_hotkey(std::string value, const HotkeyRules& rules);

// The settings window's save. The key has passed the command's own checks;
// every text is trimmed first and blank ones change nothing.
struct SaveSecretsArgs {
  std::optional<std::string> api_key;
  std::optional<std::string> hotkey;
  std::optional<std::string> paste_hotkey;
  std::optional<std::string> audio_input;
  std::optional<bool> keep_history;
};
struct SaveSecretsOutcome {
  Secrets saved;
  std::optional<std::string> recording_hotkey;  // stored now; the caller registers it
  std::optional<std::string> paste_hotkey;      // stored now; the caller registers it
  bool history_turned_off = false;
};
std::expected<SaveSecretsOutcome, Error> save_secrets(const SaveSecretsArgs& args, const HotkeyRules& rules);

// ---------------------------------------------------------------- vocab

// Nothing is written when the pack's presence already matches `enabled`.
// Answers whether it wrote.
std::expected<bool, Error> set_vocab_pack_enabled(std::string_view id, bool enabled);
// Writes only when the value changes. Answers whether it wrote.
std::expected<bool, Error> set_rivozuv_enabled(bool enabled);
std::expected<Secrets, Error> mark_rivozuv_invited();
std::expected<Secrets, Error> close_rivozuv_invite();
// At 2 snoozes refuses with "no Remind me later left on the Rivozuv
// invitation"; otherwise one more, hidden until now + 7 days.
std::expected<Secrets, Error> snooze_rivozuv_invite(const util::Clock& clock = util::system_clock());
// Sets snippets_seeded when it was false; answers whether it was set now.
std::expected<bool, Error> seed_snippets();
// snippets_seeded = true (the dictionary import landed the starters).
std::expected<Secrets, Error> mark_snippets_seeded();
// Sets identity_seeded when it was false; answers whether it was already set.
std::expected<bool, Error> seed_identity_vocab();

// ---------------------------------------------------------------- onboarding, profile, ui

std::expected<Secrets, Error> complete_onboarding();
// Refuses an empty key with "onboarding model key is empty", a key above 256
// characters ("the model key is longer than 256 characters") and one holding
// a NUL ("the model key cannot hold a NUL character").
std::expected<Secrets, Error> set_onboarding_model(std::string key);
// Empties a non-empty pending model key; answers whether there was one.
std::expected<bool, Error> clear_onboarding_intent();
// The hand-over of the model shipped with the application: with no intent,
// the on-device engine, and the model key equal to `key` (or empty with the
// "balanced" tier), the pending key becomes `key`. Always written. Answers
// whether it handed over.
std::expected<bool, Error> bundled_model_settled(std::string_view key);

// Stores and answers the name in its normal form (core/display_name.h).
std::expected<std::string, Error> set_display_name(std::string_view name);

struct UiPrefsChange {
  std::string appearance;
  bool labeling = false;
  std::optional<std::string> hud_anchor;
};
// Refuses "unknown appearance: {}" and "unknown hud anchor: {}". Answers
// whether a given anchor differed from the stored one.
std::expected<bool, Error> set_ui_prefs(const UiPrefsChange& change);

// The whole document back to its defaults.
std::expected<Secrets, Error> reset_to_defaults();

}  // namespace brindor::core::secrets
