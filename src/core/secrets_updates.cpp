/*
 * Applies changes to the stored settings as read-modify-write steps through update and update_if.
 * Checks that need the stored document run inside the callback, so the state that was checked is
 * the state that gets changed. A callback returns an error to refuse, and in the update_if form
 * false to say that there is nothing to write. Some setters answer with the document, others with
 * a small result such as whether a value changed; a result captured in the callback is handed out
 * only after the save succeeded. Hotkey rules, the clock and outside side effects come in as
 * arguments.
 */
#include "core/secrets_updates.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "core/build_gate.h"
#include "core/display_name.h"
#include "util/log.h"
#include "util/text.h"
#include "util/text_bound.h"
#include "util/utf8.h"

namespace brindor::core::secrets {

namespace {

constexpr std::string_view kTarget = "brindor::secrets";
constexpr std::string_view kRetirementTarget = "brindor::cloud_retirement";

// The bounds are spelled out in the text, so they have to be kept in step by hand with kFloor and
// kMaxRestoreDelayMs.
constexpr std::string_view kDelayCap = "clipboard_restore_delay_ms {} exceeds 10000ms cap; pick a value between 100 and 10000";
constexpr std::string_view kAudioSwitchNotRecorded = "could not record the audio switch: {}";
constexpr std::string_view kInvalidRetention = "invalid archive_retention_days {}; allowed: {}";
// Shown to the user as the allowed list; the check itself uses kRetentionDays and
// kRetentionForever, so a change there needs one here too.
constexpr std::string_view kRetentionAllowed = "[30, 4294967295]";
constexpr std::string_view kRetentionClockFailed = "could not restart the audio retention clock: {}";
constexpr std::string_view kNoSnoozeLeft = "no Remind me later left on the Rivozuv invitation";
constexpr std::string_view kEmptyOnboardingKey = "onboarding model key is empty";
constexpr std::string_view kUnknownBackend = "unknown backend: {}";
constexpr std::string_view kUnknownTier = "unknown tier: {}";
// Written without quotation marks around the feature, like every developer-only refusal.
constexpr std::string_view kDevOnly = core::build_gate::kDevOnlyFormat;
constexpr std::string_view kCloudFeature = "Cloud transcription";
constexpr std::string_view kCloudNeedsKey = "Save a Cohere API key before switching to cloud.";
constexpr std::string_view kUnknownAppearance = "unknown appearance: {}";
constexpr std::string_view kUnknownAnchor = "unknown hud anchor: {}";
constexpr std::string_view kBundledHandedOver = "bundled model: {} handed to the downloader (onboarding intent)";
constexpr std::string_view kRetired = "cloud retirement: saved cloud key deleted{}";
constexpr std::string_view kRetiredSwitched = "; cloud backend switched to the default on-device model";
constexpr std::string_view kRetirementFailed = "cloud retirement: secrets write failed ({}); retrying next launch";
constexpr std::string_view kSaveSecretsLine = "secrets saved (api_key {} chars, recording {:?}, paste {:?}, audio_input {:?})";

// Compared letter for letter by one_of: "fast" passes, "Fast" is refused.
constexpr std::array<std::string_view, 3> kTiers{"fast", "balanced", "accurate"};
constexpr std::array<std::string_view, 3> kAppearances{"system", "light", "dark"};
constexpr std::array<std::string_view, 6> kAnchors{"top-left",    "top-center",    "top-right",
                                                   "bottom-left", "bottom-center", "bottom-right"};
constexpr std::string_view kDimBars = "dim_bars";
constexpr std::string_view kGlyph = "glyph";

// The format is parsed at run time, so the compiler does not match placeholders against arguments;
// a message that asks for more arguments than it gets makes fmt throw.
template <class... Args>
std::unexpected<Error> refuse(std::string_view format, Args&&... args) {
  return std::unexpected(Error{fmt::format(fmt::runtime(format), std::forward<Args>(args)...)});
}

// For text that is already complete. Sending it through refuse would read a brace in it, say from
// a quoted hotkey, as a placeholder.
std::unexpected<Error> refuse_text(std::string text) { return std::unexpected(Error{std::move(text)}); }

constexpr std::string_view kModelPathTooLong = "the model path is longer than {} bytes";

template <size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// One update that always writes the plain assignment `set`.
template <class Set>
std::expected<Secrets, Error> assign(Set&& set) {
  return update([&](Secrets& doc) -> ChangeResult {
    set(doc);
    return {};
  });
}

// Runs `change` under the lock and hands back what it produced beside the write.
template <class T, class Change>
std::expected<T, Error> update_returning(Change&& change) {
  // Value-initialised, so a change that returns without touching it yields false for bool. For
  // RetirementOutcome this needs NothingToDo to be the enumerator with value zero.
  T result{};
  auto saved = update_if([&](Secrets& doc) { return change(doc, result); });
  if (!saved) return std::unexpected(saved.error());
  return result;
}

// The chord that a paste binding must not collide with: the stored one without surrounding blanks,
// or the detected default while none is stored. Checking against the raw field would miss a clash
// with the default.
std::string recording_in_force(const Secrets& doc, const HotkeyRules& rules) {
  const auto stored = util::trim(doc.hotkeys.recording);
  return stored.empty() ? rules.detected_default_hotkey() : std::string(stored);
}

}  // namespace

// ---------------------------------------------------------------- client

std::expected<Secrets, Error> set_keep_in_clipboard_history(bool enabled) {
  return assign([&](Secrets& d) { d.client.keep_in_clipboard_history = enabled; });
}

// Too large is refused, too small is not: 10001 is an error with a cap of 10000, 100 is stored as
// 100, while 99, 0, a negative number and no value at all store an empty optional. The floor test
// comes before the cast, so a negative number never turns into a huge unsigned one.
std::expected<Secrets, Error> set_clipboard_restore_delay_ms(std::optional<int64_t> value) {
  constexpr int64_t kFloor = 100, kCap = static_cast<int64_t>(kMaxRestoreDelayMs);
  if (value && *value > kCap) return refuse(kDelayCap, *value);
  std::optional<uint64_t> settled;
  if (value && *value >= kFloor) settled = static_cast<uint64_t>(*value);
  return assign([&](Secrets& d) { d.client.clipboard_restore_delay_ms = settled; });
}

std::expected<Secrets, Error> set_language(std::string accepted) {
  return assign([&](Secrets& d) { d.client.language = std::move(accepted); });
}

// ---------------------------------------------------------------- audio

std::expected<Secrets, Error> set_audio_input(std::string_view value) {
  if (auto refusal = input_device_too_long(value)) return std::unexpected(std::move(*refusal));
  auto seeded = update_if([](Secrets& d) -> std::expected<bool, Error> {
    if (d.audio.builtin_pick_seeded) return false;
    d.audio.builtin_pick_seeded = true;
    return true;
  });
  if (!seeded) return seeded;
  const std::string name(util::trim(value));
  // Both sides are compared trimmed, so a stored " USB " and a new "USB" count as equal and the
  // stored spelling is left alone.
  return update_if([&](Secrets& d) -> std::expected<bool, Error> {
    if (util::trim(d.audio.input_device) == name) return false;
    d.audio.input_device = name;
    return true;
  });
}

std::expected<Secrets, Error> set_failure_sound(bool value) {
  return assign([&](Secrets& d) { d.audio.failure_sound = value; });
}

std::expected<Secrets, Error> set_connecting_signal(ConnectingSignal value) {
  return assign([&](Secrets& d) {
    // Any value other than DimBars is stored as the glyph spelling.
    d.audio.connecting_signal = std::string(value == ConnectingSignal::DimBars ? kDimBars : kGlyph);
  });
}

std::expected<Secrets, Error> set_mic_volume_manual(float level) {
  return assign([&](Secrets& d) { d.audio.mic_volume_manual = level; });
}

std::expected<Secrets, Error> set_mic_volume_auto(bool on) {
  return assign([&](Secrets& d) { d.audio.mic_volume_auto = on; });
}

// Unlike set_audio_input, this stores the name exactly as given, without trimming, and sets the
// name and the seeded mark in a single write.
std::expected<Secrets, Error> set_tray_input_device(std::string name) {
  if (auto refusal = input_device_too_long(name)) return std::unexpected(std::move(*refusal));
  return assign([&](Secrets& d) {
    d.audio.input_device = std::move(name);
    d.audio.builtin_pick_seeded = true;
  });
}

std::expected<Secrets, Error> dismiss_bluetooth_note() {
  return assign([](Secrets& d) { d.audio.bluetooth_note_read = true; });
}

std::expected<Secrets, Error> dismiss_continuity_note() {
  return assign([](Secrets& d) { d.audio.continuity_note_read = true; });
}

// Gets one attempt per settings document. The mark is set even when a device is already chosen or
// no built-in one was found, so a built-in microphone that turns up later is not picked. The
// answer holds a name only if this call stored it.
std::expected<std::optional<std::string>, Error> seed_builtin_pick(const std::optional<std::string>& first_builtin) {
  std::optional<std::string> stored;
  auto saved = update([&](Secrets& d) -> ChangeResult {
    if (d.audio.builtin_pick_seeded) return {};
    d.audio.builtin_pick_seeded = true;
    if (util::is_blank(d.audio.input_device) && first_builtin) {
      d.audio.input_device = *first_builtin;
      stored = first_builtin;
    }
    return {};
  });
  if (!saved) return std::unexpected(saved.error());
  return stored;
}

// ---------------------------------------------------------------- privacy

std::expected<Secrets, Error> set_keep_recovery_audio(bool value, const NoteRecoverySwitch& note_switch,
                                                      const util::Clock& clock) {
  return update([&](Secrets& d) -> ChangeResult {
    // The switch is noted with its time before the setting changes, so a failed note refuses the
    // update and leaves the setting as it was. The note is therefore already made by the time the
    // document is saved.
    if (auto noted = note_switch(value, util::unix_seconds(clock.now())); !noted) {
      return refuse(kAudioSwitchNotRecorded, noted.error());
    }
    d.privacy.keep_recovery_audio = value;
    return {};
  });
}

// Answers with the value before the change, so the caller can tell a real switch from a repeat:
// true back from a call with false means history was just turned off.
std::expected<bool, Error> set_keep_history(bool value) {
  bool previous = false;
  auto saved = update([&](Secrets& d) -> ChangeResult {
    previous = d.privacy.keep_history;
    d.privacy.keep_history = value;
    return {};
  });
  if (!saved) return std::unexpected(saved.error());
  return previous;
}

std::expected<Secrets, Error> set_archive_retention_days(uint64_t days, const RestartRetentionClock& restart_floors) {
  if (days != kRetentionDays && days != kRetentionForever) return refuse(kInvalidRetention, days, kRetentionAllowed);
  return update([&](Secrets& d) -> ChangeResult {
    auto& stored = d.privacy.archive_retention_days;
    if (stored == days) return {};
    // Only the step from kRetentionForever to kRetentionDays restarts the clock. It has to succeed
    // before the shorter period is stored; if it fails, the update is refused and the forever
    // setting stays. Asking for the stored value again returned above and restarts nothing.
    if (stored == kRetentionForever) {
      if (auto restarted = restart_floors(); !restarted) return refuse(kRetentionClockFailed, restarted.error());
    }
    // Narrowing loses nothing, because days has already been matched against the two allowed
    // values, the larger of which is listed as 4294967295, the uint32_t maximum.
    stored = static_cast<uint32_t>(days);
    return {};
  });
}

// ---------------------------------------------------------------- updater, eval

std::expected<Secrets, Error> set_updater_snooze(int64_t epoch) {
  return assign([&](Secrets& d) { d.updater.snooze_until = epoch; });
}

std::expected<Secrets, Error> set_updater_skip(std::string version) {
  if (auto too_long = util::longer_than("the version to skip", version, kMaxSkippedVersionChars)) {
    return refuse_text(std::move(*too_long));
  }
  if (auto nul = util::holds_nul("the version to skip", version)) return refuse_text(std::move(*nul));
  return assign([&](Secrets& d) {
    d.updater.skipped_version = std::move(version);
    // Skipping a version also ends a running snooze, in the same write.
    d.updater.snooze_until = 0;
  });
}

std::expected<Secrets, Error> set_local_compare_model_path(std::string path) {
  // Counts bytes, not characters, so a path with accented letters reaches the limit sooner. An
  // empty path passes and clears the stored one.
  if (path.size() > kMaxModelPathBytes) return refuse(kModelPathTooLong, kMaxModelPathBytes);
  if (auto nul = util::holds_nul("the model path", path)) return refuse_text(std::move(*nul));
  return assign([&](Secrets& d) { d.eval.local_compare_model_path = std::move(path); });
}

// ---------------------------------------------------------------- inference

std::expected<bool, Error> set_keep_warm_plugged(bool enabled) {
  return update_returning<bool>([&](Secrets& d, bool& wrote) -> std::expected<bool, Error> {
    if (d.inference.keep_warm_plugged == enabled) return false;
    d.inference.keep_warm_plugged = enabled;
    d.inference.keep_warm_chosen = true;
    // The assignment does two jobs: it sets the caller's result and returns true so that update_if
    // writes. The other setters built on update_returning use the same form.
    return wrote = true;
  });
}

// ---------------------------------------------------------------- cloud key, backend, model

std::expected<bool, Error> clear_api_key() {
  bool switched = false;
  auto saved = update([&](Secrets& d) -> ChangeResult {
    d.cohere.api_key.clear();
    switched = d.backend.selected == kBackendCloud;
    if (switched) d.backend.selected = std::string(kBackendLocal);
    return {};
  });
  if (!saved) return std::unexpected(saved.error());
  return switched;
}

// Can run at each launch: once the key is empty and the backend is not cloud, it finds nothing to
// do and writes nothing. A failed write is logged and reported as NothingToDo, since the stored
// state has not changed and the next launch meets the same conditions.
RetirementOutcome retire_cloud_option_at_launch(core::config::Flavour flavour) {
  if (flavour == core::config::Flavour::Developer) return RetirementOutcome::NothingToDo;
  auto outcome = update_returning<RetirementOutcome>(
      [](Secrets& d, RetirementOutcome& out) -> std::expected<bool, Error> {
        const bool cloud_selected = d.backend.selected == kBackendCloud;
        if (!cloud_selected && d.cohere.api_key.empty()) return false;
        // Must come before the key is cleared, which would hide that there was one. The two tests
        // differ on purpose in effect: a key of blanks alone is not empty, so it is deleted, but
        // it does not count as a finished onboarding.
        if (!util::is_blank(d.cohere.api_key)) d.onboarding.completed = true;
        d.cohere.api_key.clear();
        out = RetirementOutcome::KeyRemoved;
        if (cloud_selected) {
          d.backend.selected = std::string(kBackendLocal);
          d.model.tier = std::string(kDefaultTier);
          d.model.key.clear();
          // Takes the place of KeyRemoved, also when the backend was cloud and no key was stored.
          out = RetirementOutcome::BackendSwitched;
        }
        return true;
      });
  if (!outcome) {
    util::log::warn(kRetirementTarget, fmt::runtime(kRetirementFailed), outcome.error().message);
    return RetirementOutcome::NothingToDo;
  }
  if (*outcome != RetirementOutcome::NothingToDo) {
    util::log::info(kRetirementTarget, fmt::runtime(kRetired),
                    *outcome == RetirementOutcome::BackendSwitched ? kRetiredSwitched : "");
  }
  return *outcome;
}

// The first failing check decides the message: cloud with an unknown tier outside a developer
// build is refused for the tier, not for the feature. The answer is true only if a pending
// onboarding model was actually dropped, not merely because clear_intent was set.
std::expected<bool, Error> apply_backend_selection(const BackendChoice& choice, bool clear_intent,
                                                   core::config::Flavour flavour) {
  const bool cloud = choice.backend == kBackendCloud;
  if (!cloud && choice.backend != kBackendLocal) return refuse(kUnknownBackend, choice.backend);
  if (!one_of(kTiers, choice.tier)) return refuse(kUnknownTier, choice.tier);
  if (cloud && flavour != core::config::Flavour::Developer) return refuse(kDevOnly, kCloudFeature);
  bool cleared = false;
  auto saved = update([&](Secrets& d) -> ChangeResult {
    // Checked under the lock, since the key could be cleared between an earlier check and the
    // write.
    if (cloud && util::is_blank(d.cohere.api_key)) return refuse_text(std::string(kCloudNeedsKey));
    d.backend.selected = choice.backend;
    d.model.tier = choice.tier;
    // A choice without a model key clears the stored one, so the key of an earlier choice does not
    // outlive a change of tier.
    d.model.key = choice.model_key.value_or("");
    if (clear_intent && !d.onboarding.pending_model_key.empty()) {
      d.onboarding.pending_model_key.clear();
      cleared = true;
    }
    return {};
  });
  if (!saved) return std::unexpected(saved.error());
  return cleared;
}

// ---------------------------------------------------------------- hotkeys

std::expected<bool, Error> set_recording_hotkey(std::string value, const HotkeyRules& rules) {
  return update_returning<bool>([&](Secrets& d, bool& wrote) -> std::expected<bool, Error> {
    // Comes before validation, so a binding already in force is accepted without being checked
    // again.
    if (!rules.binding_differs(value, d.hotkeys.recording, rules.detected_default_hotkey())) return false;
    if (auto valid = rules.validate_main_hotkey(value, d.hotkeys.paste); !valid) return refuse_text(valid.error());
    d.hotkeys.recording = value;
    // client.hotkey is a second copy of the recording binding; each place that sets one has to set
    // the other.
    d.client.hotkey = value;
    return wrote = true;
  });
}

// An empty value goes back to the default. It skips the comparison, the default chord is validated
// in its place, and the empty string is what gets stored, so a later change of kDefaultPasteHotkey
// takes effect. A default that the rules refuse beside the recording hotkey is refused here as
// well.
std::expected<bool, Error> set_paste_hotkey(std::string value, const HotkeyRules& rules) {
  return update_returning<bool>([&](Secrets& d, bool& wrote) -> std::expected<bool, Error> {
    if (!value.empty() && !rules.binding_differs(value, d.hotkeys.paste, kDefaultPasteHotkey)) return false;
    const std::string_view chord = value.empty() ? kDefaultPasteHotkey : std::string_view(value);
    if (auto valid = rules.parse_paste_hotkey(chord, recording_in_force(d, rules)); !valid) {
      return refuse_text(valid.error());
    }
    d.hotkeys.paste = value;
    return wrote = true;
  });
}

std::expected<SaveSecretsOutcome, Error> save_secrets(const SaveSecretsArgs& args, const HotkeyRules& rules) {
  // Absent and blank both mean "leave as stored" for these three fields, so an empty api_key does
  // not delete the key; clear_api_key does that.
  auto non_blank = [](const std::optional<std::string>& text) -> std::optional<std::string> {
    if (!text || util::is_blank(*text)) return std::nullopt;
    return std::string(util::trim(*text));
  };
  const auto key = non_blank(args.api_key);
  const auto hotkey = non_blank(args.hotkey);
  const auto paste = non_blank(args.paste_hotkey);
  SaveSecretsOutcome out;
  // A later check can refuse after earlier fields of `d` have changed, so this relies on update
  // not storing a document whose callback returned an error.
  auto saved = update([&](Secrets& d) -> ChangeResult {
    if (key) d.cohere.api_key = *key;
    if (hotkey && rules.binding_differs(*hotkey, d.hotkeys.recording, rules.detected_default_hotkey())) {
      // When both bindings change together, the new recording chord is held against the new paste
      // chord. Against the stored one, a swap from A and B to B and A would compare B with the old
      // B.
      const std::string& against = paste ? *paste : d.hotkeys.paste;
      if (auto valid = rules.validate_main_hotkey(*hotkey, against); !valid) return refuse_text(valid.error());
      d.hotkeys.recording = *hotkey;
      d.client.hotkey = *hotkey;
      out.recording_hotkey = hotkey;
    }
    if (paste && rules.binding_differs(*paste, d.hotkeys.paste, kDefaultPasteHotkey)) {
      // Has to follow the recording block: recording_in_force reads the document, which by now
      // holds a new recording chord if one was given.
      if (auto valid = rules.parse_paste_hotkey(*paste, recording_in_force(d, rules)); !valid) {
        return refuse_text(valid.error());
      }
      d.hotkeys.paste = *paste;
      out.paste_hotkey = paste;
    }
    // Here only absence means "leave as stored". An empty or blank name is stored as an empty
    // string, and it still marks the built-in pick as settled.
    if (args.audio_input) {
      if (auto refusal = input_device_too_long(*args.audio_input)) return std::unexpected(std::move(*refusal));
      d.audio.input_device = std::string(util::trim(*args.audio_input));
      d.audio.builtin_pick_seeded = true;
    }
    if (args.keep_history) {
      // Read before the assignment below replaces the old value. It is true only for a change from
      // on to off.
      out.history_turned_off = d.privacy.keep_history && !*args.keep_history;
      d.privacy.keep_history = *args.keep_history;
    }
    return {};
  });
  if (!saved) return std::unexpected(saved.error());
  // What is stored now, never the key itself.
  util::log::info(kTarget, fmt::runtime(kSaveSecretsLine), util::code_point_count(saved->cohere.api_key), saved->hotkeys.recording,
                  saved->hotkeys.paste, saved->audio.input_device);
  // Moved last, because the log call above still reads from `saved`.
  out.saved = std::move(*saved);
  return out;
}

// ---------------------------------------------------------------- vocab

std::expected<bool, Error> set_vocab_pack_enabled(std::string_view id, bool enabled) {
  return update_returning<bool>([&](Secrets& d, bool& wrote) -> std::expected<bool, Error> {
    auto& packs = d.vocab.enabled_packs;
    const bool present = std::find(packs.begin(), packs.end(), id) != packs.end();
    // Enabling a pack that is listed, or disabling one that is not, writes nothing; this also
    // keeps an id from being added twice.
    if (present == enabled) return false;
    if (enabled) {
      packs.emplace_back(id);
    } else {
      std::erase(packs, id);
    }
    return wrote = true;
  });
}

std::expected<bool, Error> set_rivozuv_enabled(bool enabled) {
  return update_returning<bool>([&](Secrets& d, bool& wrote) -> std::expected<bool, Error> {
    if (d.vocab.rivozuv_enabled == enabled) return false;
    d.vocab.rivozuv_enabled = enabled;
    return wrote = true;
  });
}

std::expected<Secrets, Error> mark_rivozuv_invited() {
  return assign([](Secrets& d) { d.vocab.rivozuv_invited = true; });
}

std::expected<Secrets, Error> close_rivozuv_invite() {
  return assign([](Secrets& d) { d.vocab.rivozuv_invite_closed = true; });
}

std::expected<Secrets, Error> snooze_rivozuv_invite(const util::Clock& clock) {
  constexpr auto kMax = std::numeric_limits<int64_t>::max();
  const uint64_t now = util::unix_seconds(clock.now());
  // Tests the room left before adding, since signed overflow is undefined. A time too close to the
  // int64_t maximum settles on that maximum, which never passes.
  const int64_t until = now > static_cast<uint64_t>(kMax - VocabPrefs::kInviteSnoozeSeconds)
                            ? kMax
                            : static_cast<int64_t>(now) + VocabPrefs::kInviteSnoozeSeconds;
  return update([&](Secrets& d) -> ChangeResult {
    // The limit is checked in the same locked step that raises the count, so two calls at once
    // cannot both take the last snooze.
    if (d.vocab.rivozuv_invite_snoozes >= VocabPrefs::kInviteSnoozes) return refuse_text(std::string(kNoSnoozeLeft));
    d.vocab.rivozuv_invite_snoozes += 1;
    d.vocab.rivozuv_invite_snoozed_until = until;
    return {};
  });
}

// True goes only to the call that set the mark, so its caller is the one to do the seeding.
std::expected<bool, Error> seed_snippets() {
  return update_returning<bool>([](Secrets& d, bool& set_now) -> std::expected<bool, Error> {
    if (d.vocab.snippets_seeded) return false;
    d.vocab.snippets_seeded = true;
    return set_now = true;
  });
}

std::expected<Secrets, Error> mark_snippets_seeded() {
  return assign([](Secrets& d) { d.vocab.snippets_seeded = true; });
}

// The answer runs the other way round from seed_snippets: true means the mark was already there
// and nothing was written, false means this call has just set it.
std::expected<bool, Error> seed_identity_vocab() {
  return update_returning<bool>([](Secrets& d, bool& already) -> std::expected<bool, Error> {
    already = d.vocab.identity_seeded;
    if (already) return false;
    d.vocab.identity_seeded = true;
    return true;
  });
}

// ---------------------------------------------------------------- onboarding, profile, ui

std::expected<Secrets, Error> complete_onboarding() {
  return assign([](Secrets& d) { d.onboarding.completed = true; });
}

std::expected<Secrets, Error> set_onboarding_model(std::string key) {
  // An empty pending key is how the document says that there is no intent, so it cannot be stored
  // as one; clear_onboarding_intent removes an intent.
  if (key.empty()) return refuse_text(std::string(kEmptyOnboardingKey));
  if (auto too_long = util::longer_than("the model key", key, kMaxModelKeyChars)) return refuse_text(std::move(*too_long));
  if (auto nul = util::holds_nul("the model key", key)) return refuse_text(std::move(*nul));
  return assign([&](Secrets& d) { d.onboarding.pending_model_key = std::move(key); });
}

std::expected<bool, Error> clear_onboarding_intent() {
  return update_returning<bool>([](Secrets& d, bool& had) -> std::expected<bool, Error> {
    if (d.onboarding.pending_model_key.empty()) return false;
    d.onboarding.pending_model_key.clear();
    return had = true;
  });
}

// Records the bundled model as the pending onboarding model, but only if that overrides no other
// choice: nothing is pending, the backend is local, and the stored model is this key or is left
// open at the default tier. With another key stored, or with no key and another tier, the fields
// stay and the answer is false.
std::expected<bool, Error> bundled_model_settled(std::string_view key) {
  bool handed = false;
  auto saved = update([&](Secrets& d) -> ChangeResult {
    const bool model_matches = d.model.key == key || (d.model.key.empty() && d.model.tier == kDefaultTier);
    if (d.onboarding.pending_model_key.empty() && d.backend.selected == kBackendLocal && model_matches) {
      d.onboarding.pending_model_key = std::string(key);
      handed = true;
    }
    return {};
  });
  if (!saved) return std::unexpected(saved.error());
  if (handed) util::log::info(kTarget, fmt::runtime(kBundledHandedOver), key);
  return handed;
}

// Answers with the normalized name, which is what was stored and may differ from the input.
std::expected<std::string, Error> set_display_name(std::string_view name) {
  const std::string normalized = display_name::normalize(name);
  auto saved = assign([&](Secrets& d) { d.profile.display_name = normalized; });
  if (!saved) return std::unexpected(saved.error());
  return normalized;
}

// Both names are checked before the document is opened, so a bad anchor does not let a good
// appearance through. Without an anchor the stored one stays and the answer is false. The
// hud_native_ fields are not touched.
std::expected<bool, Error> set_ui_prefs(const UiPrefsChange& change) {
  if (!one_of(kAppearances, change.appearance)) return refuse(kUnknownAppearance, change.appearance);
  if (change.hud_anchor && !one_of(kAnchors, *change.hud_anchor)) return refuse(kUnknownAnchor, *change.hud_anchor);
  bool anchor_moved = false;
  auto saved = update([&](Secrets& d) -> ChangeResult {
    d.ui.appearance = change.appearance;
    d.ui.labeling = change.labeling;
    if (change.hud_anchor) {
      anchor_moved = d.ui.hud_anchor != *change.hud_anchor;
      d.ui.hud_anchor = *change.hud_anchor;
    }
    return {};
  });
  if (!saved) return std::unexpected(saved.error());
  return anchor_moved;
}

std::expected<Secrets, Error> reset_to_defaults() {
  // Replaces the whole document, so the cloud key, the onboarding state and the seeding marks go
  // back to their defaults along with the preferences.
  return assign([](Secrets& d) { d = Secrets{}; });
}

}  // namespace brindor::core::secrets
