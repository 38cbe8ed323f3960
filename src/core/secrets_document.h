#pragma once
// The settings document: every user preference, one record per table of
// secrets.toml. Plain values; each caller of core::secrets::load gets its own copy.
//
// Fields are declared in the order they are written. Each record's default
// is the value a missing table or key reads as. The text form (parse and
// serialise) lives here too; the file itself belongs to secrets.h.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindor::core::secrets {

inline constexpr uint32_t kRetentionForever = 4294967295u;
inline constexpr uint32_t kRetentionDays = 30;
inline constexpr std::string_view kDefaultPasteHotkey = "Control+Cmd+KeyV";
inline constexpr std::string_view kBackendLocal = "mlx_local";
inline constexpr std::string_view kBackendCloud = "cohere_api";
inline constexpr std::string_view kDefaultTier = "balanced";

// Bounds of the texts the commands store, applied again on read: a longer
// hand-edited value reads as its default.
inline constexpr size_t kMaxSkippedVersionChars = 256;
inline constexpr size_t kMaxModelPathBytes = 4096;
// A stored microphone name or id. PulseAudio caps a source's name at 128
// bytes and its description not at all; this is far above any either gives.
inline constexpr size_t kMaxInputDeviceBytes = 1024;
// The onboarding's model key, far above any key the registry names.
inline constexpr size_t kMaxModelKeyChars = 256;
// The longest clipboard restore delay the command stores.
inline constexpr uint64_t kMaxRestoreDelayMs = 10000;

// [cohere]: the cloud key. The store keeps it in the keychain and writes the
// file's api_key empty.
struct CohereSecrets {
  std::string api_key;
  bool operator==(const CohereSecrets&) const = default;
};

// [client]
struct ClientPrefs {
  std::string hotkey;                                     // copy of the recording hotkey
  std::optional<uint64_t> clipboard_restore_delay_ms;     // written only when set
  bool keep_in_clipboard_history = false;
  std::optional<std::string> language;                    // unset: detect; written only when set

  // The delay a paste waits: unset or below 100 gives 500, above 10000 gives 10000.
  uint64_t restore_delay_in_use_ms() const;
  bool operator==(const ClientPrefs&) const = default;
};

// [hotkeys]
struct Hotkeys {
  std::string recording;         // blank: the detected default of this machine
  std::string paste;             // blank: "Control+Cmd+KeyV"
  uint8_t hold_hint_shown = 0;   // kept as read; written only when not 0

  std::string_view paste_in_force() const;  // the trimmed chord, or the default when blank
  bool operator==(const Hotkeys&) const = default;
};

// [audio]
struct AudioPrefs {
  std::string input_device;                    // blank: the system default input
  std::optional<bool> failure_sound;           // unset means on
  bool bluetooth_note_read = false;
  bool continuity_note_read = false;
  bool builtin_pick_seeded = false;
  std::optional<std::string> connecting_signal;
  bool mic_volume_auto = false;
  std::optional<float> mic_volume_manual;

  bool failure_sound_on() const { return failure_sound.value_or(true); }
  bool operator==(const AudioPrefs&) const = default;
};

// [privacy]
struct PrivacyPrefs {
  bool keep_history = true;
  bool keep_recovery_audio = true;
  uint32_t archive_retention_days = kRetentionDays;  // 30, or kRetentionForever
  bool operator==(const PrivacyPrefs&) const = default;
};

// [updater]
struct UpdaterPrefs {
  std::string skipped_version;
  int64_t snooze_until = 0;  // Unix seconds
  // The installed program's folder an update replaces; written only when set.
  std::optional<std::string> install_dir;
  bool operator==(const UpdaterPrefs&) const = default;
};

// [eval]
struct EvalPrefs {
  std::string local_compare_model_path;
  bool operator==(const EvalPrefs&) const = default;
};

// [backend]
struct BackendCfg {
  std::string selected{kBackendLocal};
  bool operator==(const BackendCfg&) const = default;
};

// [model]
struct ModelCfg {
  std::string tier{kDefaultTier};
  std::string key;
  bool operator==(const ModelCfg&) const = default;
};

// [ui]
struct UiPrefs {
  std::string appearance{"system"};
  bool labeling = false;
  std::string hud_anchor{"bottom-center"};
  bool hud_native_pill = true;
  bool hud_native_stage = true;
  bool hud_native_banners = true;  // written only when false
  bool operator==(const UiPrefs&) const = default;
};

// [inference]
struct InferencePrefs {
  bool keep_warm_plugged = true;
  bool keep_warm_chosen = false;  // written only when true
  bool operator==(const InferencePrefs&) const = default;
};

// [onboarding]
struct Onboarding {
  bool completed = false;
  std::string pending_model_key;

  // The setup intent: the stored key when it is not blank.
  std::optional<std::string> pending_key() const;
  bool operator==(const Onboarding&) const = default;
};

// [vocab]
struct VocabPrefs {
  inline static constexpr uint32_t kInviteSnoozes = 2;
  inline static constexpr int64_t kInviteSnoozeSeconds = 604800;

  std::vector<std::string> enabled_packs;
  bool identity_seeded = false;
  bool snippets_seeded = false;
  bool rivozuv_enabled = false;
  bool rivozuv_invited = false;
  std::optional<int64_t> rivozuv_invite_snoozed_until;  // written only when set
  uint32_t rivozuv_invite_snoozes = 0;
  bool rivozuv_invite_closed = false;

  uint32_t invite_snoozes_left() const;
  // True when the invitation is not to be shown: accepted, closed, or snoozed past now.
  bool invite_settled(int64_t now_unix_seconds) const;
  bool operator==(const VocabPrefs&) const = default;
};

// [profile]
struct Profile {
  std::string display_name;
  bool operator==(const Profile&) const = default;
};

// [recordings]: written only when it differs from its defaults.
struct RecordingsPrefs {
  bool chat_notice_seen = false;
  std::optional<std::string> input;  // unset: the dictation microphone
  bool operator==(const RecordingsPrefs&) const = default;
};

struct Secrets {
  CohereSecrets cohere;
  ClientPrefs client;
  Hotkeys hotkeys;
  AudioPrefs audio;
  PrivacyPrefs privacy;
  UpdaterPrefs updater;
  EvalPrefs eval;
  BackendCfg backend;
  ModelCfg model;
  UiPrefs ui;
  InferencePrefs inference;
  Onboarding onboarding;
  VocabPrefs vocab;
  Profile profile;
  RecordingsPrefs recordings;
  bool operator==(const Secrets&) const = default;
};

// Setup counts as finished when onboarding completed or a non-blank cloud key is saved.
bool is_setup_complete(const Secrets& doc);

// Why a text could not be read as a document. The message names at most a
// line number and a bare key, never a value nor the parser's explanation:
// "parse error at line 12 (keep_history)", "parse error at line 3", "parse error".
struct ParseError {
  std::string message;
};

// Reads TOML text (already checked as UTF-8) into a document. Unknown tables
// and keys are ignored; a wrong type, an out-of-range number, a section that
// is not a table or any TOML error makes the whole text unreadable.
std::expected<Secrets, ParseError> parse_document(std::string_view text);

// What a salvaging read could not take from the text: the table and key
// ("privacy.keep_history"), a whole table ("ui") that was not a table, or ""
// when the damaged line names none of the document's keys; the line is
// 1-based, 0 for the whole text.
struct Loss {
  std::string name;
  uint32_t line = 0;
  bool operator==(const Loss&) const = default;
};

struct Recovered {
  Secrets doc;                        // every key that could be read, the rest at its default
  std::vector<std::string> problems;  // one warning text per failure, in the form of ParseError
  std::vector<Loss> lost;             // what the failures cost, by line
  // Tables and keys this build does not know ("ui.theme", "sync"), a newer
  // build's: not read, and not written back.
  std::vector<std::string> unknown;
  bool damaged() const { return !problems.empty(); }
};

// Reads any bytes as a document, keeping whatever can be kept: a line that is
// not UTF-8, holds a NUL or breaks the TOML is taken out (a table header that
// does so takes its keys with it), a section that is not a table reads as
// missing, and a value of the wrong type or range leaves its key at the
// default. Unknown tables and keys are ignored as by parse_document.
Recovered recover_document(std::string_view text);

struct SerializeError {
  std::string message;
};

// The canonical TOML text of a document, tables and keys in declaration
// order, with the omissions of each record. The cloud key is written as given
// here; the store blanks it first.
std::expected<std::string, SerializeError> serialize_document(const Secrets& doc);

// The corrections every loaded document receives, in this order: the legacy
// recording hotkey, the archive retention value, keep-warm, the texts above
// their bounds and a restore delay above its cap back to their defaults, and
// the display name in the form its setter stores (core/display_name.h).
void apply_read_time_rules(Secrets& doc);

// The keys ("privacy.archive_retention_days") whose value, as read and
// before apply_read_time_rules, is one this build does not keep, so that the
// rules put them back to their default: a retention other than 30 days or
// forever, a text above its command's bound, a restore delay above 10,000 ms,
// keep-warm off without the choice. Old values the rules carry over (a
// retention of 0, a legacy hotkey) are not among them.
std::vector<std::string> values_not_kept(const Secrets& doc);

// The keys whose value, as read, the rules rewrite into the form their setter
// stores: a display name its normal form changes.
std::vector<std::string> values_normalised(const Secrets& doc);

}  // namespace brindor::core::secrets
