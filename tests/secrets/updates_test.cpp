/*
 * Tests the functions that change stored settings, calling them against a settings file on disk
 * and a simulated keychain, then loading the document again to see what was kept. The fixture
 * holds the file, the keychain and the captured log, so a test can plant a starting state with
 * update(), write() or put_key() before the call it checks. Refused or needless changes are proved
 * by comparing the file's text before and after, or by the file still not existing. Hotkey setters
 * take their rules as an argument, and a fake stands in for them and remembers what it was asked.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/secrets_updates.h"
#include "secrets/secrets_fixture.h"
#include "util/text.h"

namespace brindor::core::secrets {
namespace {

namespace fs = std::filesystem;
using testing::python_view;
using testing::SecretsTest;
using core::config::Flavour;
using Op = platform::sim::SimKeychain::Op;
using Ok = std::expected<void, std::string>;

// A stand-in for the hotkey grammar: texts compare after trimming, a blank
// stored text is the default, a chord needs a "+", and the two must differ.
class FakeHotkeyRules final : public HotkeyRules {
 public:
  // Only the stored side falls back to the default; the new text is trimmed but never replaced.
  // With nothing stored and default "FnTap", the text "FnTap" is no change, while "" does differ.
  // A setter can therefore save an empty text over a stored chord.
  bool binding_differs(std::string_view new_text, std::string_view stored, std::string_view dflt) const override {
    const auto s = util::trim(stored);
    return util::trim(new_text) != (s.empty() ? dflt : s);
  }
  // The paste argument is noted before the check, so a test can read it after a refusal too. A
  // blank paste text stands for kDefaultPasteHotkey, so the default chord is refused as a
  // recording hotkey even when no paste hotkey is stored.
  std::expected<void, std::string> validate_main_hotkey(std::string_view hotkey, std::string_view paste) const override {
    validated_against = std::string(paste);
    const auto p = util::is_blank(paste) ? kDefaultPasteHotkey : util::trim(paste);
    if (hotkey == p) return std::unexpected(fmt::format("recording hotkey must differ from the paste hotkey ({})", p));
    return {};
  }
  // Both arguments are kept before either check runs. The "+" test comes first, so "KeyV" gets the
  // combo message whatever the recording hotkey is. Both texts are compared exactly as passed,
  // with no trimming and no default for a blank one: the caller has to supply the hotkey in force.
  std::expected<void, std::string> parse_paste_hotkey(std::string_view chord, std::string_view recording) const override {
    parsed = std::string(chord);
    parsed_against = std::string(recording);
    if (chord.find('+') == std::string_view::npos) {
      return std::unexpected(fmt::format("paste hotkey must be a modifier+key combo (got {})", chord));
    }
    if (chord == recording) return std::unexpected(fmt::format("paste hotkey must differ from the recording hotkey ({})", chord));
    return {};
  }
  // A fixed answer keeps the expected values the same on whatever machine runs the tests.
  std::string detected_default_hotkey() const override { return "FnTap"; }

  // Mutable because the overridden methods are const. Each holds the argument of the latest call
  // and keeps its old text when no call is made, so a test can plant a marker here and see whether
  // validation ran.
  mutable std::string validated_against, parsed, parsed_against;
};

// GoogleTest builds a new fixture object for each test, so what rules_ recorded in one test does
// not reach the next.
class UpdatesTest : public SecretsTest {
 protected:
  // The file's bytes, or "(none)" when there is no file.
  std::string bytes() const { return fs::exists(file()) ? read() : "(none)"; }
  FakeHotkeyRules rules_;
};

// ---------------------------------------------------------------- client, updater

TEST_F(UpdatesTest, ClipboardRestoreDelaySettling) {
  // value is what the caller asks for, stored is what must be loaded afterwards, and refusal is
  // the expected message, or null when the call must succeed.
  struct Case {
    std::optional<int64_t> value;
    std::optional<uint64_t> stored;
    const char* refusal;
  };
  // The rows sit on both edges of the range. Anything under 100, negative numbers included, is
  // accepted but stored as no value: 99 gives nullopt and 100 gives 100. Above the cap the call is
  // refused instead of clamped: 10000 is kept and 10001 is an error.
  const Case cases[] = {
      {std::nullopt, std::nullopt, nullptr},
      {-5, std::nullopt, nullptr},
      {50, std::nullopt, nullptr},
      {99, std::nullopt, nullptr},
      {100, 100, nullptr},
      {10000, 10000, nullptr},
      {10001, std::nullopt, "clipboard_restore_delay_ms 10001 exceeds 10000ms cap; pick a value between 100 and 10000"},
  };
  for (const auto& c : cases) {
    // Every row starts from 777, a value no row asks for. A row that must clear the setting then
    // cannot pass because it was already empty, and a refused row can show that the old value
    // survived.
    ASSERT_TRUE(update([](Secrets& d) -> ChangeResult {
      d.client.clipboard_restore_delay_ms = 777;
      return {};
    }));
    auto saved = set_clipboard_restore_delay_ms(c.value);
    if (c.refusal) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().message, c.refusal);
      EXPECT_EQ(load().client.clipboard_restore_delay_ms, 777u);
      continue;
    }
    ASSERT_TRUE(saved);
    EXPECT_EQ(load().client.clipboard_restore_delay_ms, c.stored) << c.value.value_or(-1);
  }
}

// All the setters run before the single load, so one that overwrote a neighbour's field would be
// caught too. The model path keeps its surrounding spaces, unlike the audio device name.
TEST_F(UpdatesTest, PlainAssignments) {
  ASSERT_TRUE(set_keep_in_clipboard_history(true));
  ASSERT_TRUE(set_language("fr"));
  ASSERT_TRUE(set_failure_sound(false));
  ASSERT_TRUE(set_connecting_signal(ConnectingSignal::DimBars));
  ASSERT_TRUE(set_mic_volume_manual(0.5f));
  ASSERT_TRUE(set_mic_volume_auto(true));
  ASSERT_TRUE(dismiss_bluetooth_note());
  ASSERT_TRUE(dismiss_continuity_note());
  ASSERT_TRUE(set_local_compare_model_path(" /m "));
  ASSERT_TRUE(mark_rivozuv_invited());
  ASSERT_TRUE(close_rivozuv_invite());
  ASSERT_TRUE(complete_onboarding());
  ASSERT_TRUE(mark_snippets_seeded());
  const auto d = load();
  EXPECT_TRUE(d.client.keep_in_clipboard_history);
  EXPECT_EQ(d.client.language, "fr");
  EXPECT_EQ(d.audio.failure_sound, false);
  // The enum is stored as text, so these spellings are part of the file format: changing one would
  // stop matching files already saved.
  EXPECT_EQ(d.audio.connecting_signal, "dim_bars");
  EXPECT_EQ(d.audio.mic_volume_manual, 0.5f);
  EXPECT_TRUE(d.audio.mic_volume_auto);
  EXPECT_TRUE(d.audio.bluetooth_note_read && d.audio.continuity_note_read);
  EXPECT_EQ(d.eval.local_compare_model_path, " /m ");
  EXPECT_TRUE(d.vocab.rivozuv_invited && d.vocab.rivozuv_invite_closed && d.vocab.snippets_seeded);
  EXPECT_TRUE(d.onboarding.completed);
  ASSERT_TRUE(set_connecting_signal(ConnectingSignal::Glyph));
  EXPECT_EQ(load().audio.connecting_signal, "glyph");
}

// Skipping a version also sets snooze_until back to 0. The snooze has to be set first, or the
// final check would pass on a document that never had one.
TEST_F(UpdatesTest, UpdaterSkipClearsAnActiveSnooze) {
  ASSERT_TRUE(set_updater_snooze(1'900'000'000));
  EXPECT_EQ(load().updater.snooze_until, 1'900'000'000);
  ASSERT_TRUE(set_updater_skip("3.1.0"));
  EXPECT_EQ(load().updater.skipped_version, "3.1.0");
  EXPECT_EQ(load().updater.snooze_until, 0);
}

// ---------------------------------------------------------------- audio

TEST_F(UpdatesTest, AudioInputIsTrimmedSeededAndWrittenOnlyWhenItDiffers) {
  ASSERT_TRUE(set_audio_input("  USB Mic \t"));
  auto d = load();
  EXPECT_EQ(d.audio.input_device, "USB Mic");
  EXPECT_TRUE(d.audio.builtin_pick_seeded);

  // The seeded flag is already true here, so the name is the only thing that could cause a write.
  // The stored name keeps its spaces, because the setter sees no difference after trimming and
  // leaves the file alone.
  write("[audio]\ninput_device = \" USB Mic \"\nbuiltin_pick_seeded = true\n");
  const auto before = read();
  ASSERT_TRUE(set_audio_input("USB Mic\t"));
  EXPECT_EQ(read(), before);  // the same name once both are trimmed: nothing written

  // A blank name is not ignored: it clears the chosen device.
  ASSERT_TRUE(set_audio_input("   "));
  EXPECT_EQ(load().audio.input_device, "");

  // The tray's setter writes the same field as the settings one.
  ASSERT_TRUE(set_tray_input_device("Built-in"));
  EXPECT_EQ(load().audio.input_device, "Built-in");
}

TEST_F(UpdatesTest, BuiltInSeedingHappensOnce) {
  // answer is the device the call reports as newly picked, and device_after is what must then be
  // stored. They differ when a device was already chosen: "USB" stays stored while the answer is
  // empty.
  struct Case {
    const char* stored_device;
    bool seeded;
    std::optional<std::string> first_builtin;
    std::optional<std::string> answer;
    const char* device_after;
  };
  // A pick needs a blank stored device, an unset flag and a built-in microphone to offer; spaces
  // count as blank. The fourth row has no microphone to offer, yet the flag must still end up set.
  // The last row shows the effect of a set flag: a microphone is offered, but the device stays
  // empty.
  const Case cases[] = {
      {"", false, "MacBook Microphone", "MacBook Microphone", "MacBook Microphone"},
      {"  ", false, "MacBook Microphone", "MacBook Microphone", "MacBook Microphone"},
      {"USB", false, "MacBook Microphone", std::nullopt, "USB"},
      {"", false, std::nullopt, std::nullopt, ""},
      {"", true, "MacBook Microphone", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(update([&](Secrets& d) -> ChangeResult {
      d.audio.input_device = c.stored_device;
      d.audio.builtin_pick_seeded = c.seeded;
      return {};
    }));
    auto answer = seed_builtin_pick(c.first_builtin);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, c.answer) << c.stored_device;
    EXPECT_EQ(load().audio.input_device, c.device_after);
    EXPECT_TRUE(load().audio.builtin_pick_seeded);
  }
}

// ---------------------------------------------------------------- privacy

TEST_F(UpdatesTest, RecoveryAudioSwitchIsRecordedFirst) {
  util::ManualClock clock(util::SystemTime(std::chrono::seconds(1'700'000'123)));
  std::vector<std::pair<bool, uint64_t>> noted;
  // Stands in for the recorder of switch changes and keeps each value with its time in seconds
  // since 1970.
  auto note = [&](bool v, uint64_t now) -> Ok {
    noted.emplace_back(v, now);
    return {};
  };
  ASSERT_TRUE(set_keep_recovery_audio(false, note, clock));
  EXPECT_FALSE(load().privacy.keep_recovery_audio);
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_EQ(noted[0], std::make_pair(false, uint64_t{1'700'000'123}));

  // The recorder takes an unsigned time, so a plain conversion of -10 would wrap to a huge number.
  clock.set(util::SystemTime(std::chrono::seconds(-10)));
  ASSERT_TRUE(set_keep_recovery_audio(true, note, clock));
  EXPECT_EQ(noted.back().second, 0u);  // before 1970 counts as 0

  const auto before = read();
  // When the recorder fails, the setting must not change either, so no switch takes effect without
  // a record of it. Saving before recording would break the file comparison below.
  auto refused = set_keep_recovery_audio(false, [](bool, uint64_t) -> Ok { return std::unexpected("disk full"); }, clock);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "could not record the audio switch: disk full");
  EXPECT_EQ(read(), before);
}

TEST_F(UpdatesTest, KeepHistoryAnswersThePreviousValue) {
  // The answer is the value before the call, not the one just stored. Starting from the default of
  // true, the three calls answer true, false, false, although the last one turns history back on.
  EXPECT_EQ(set_keep_history(false), true);
  EXPECT_EQ(set_keep_history(false), false);
  EXPECT_EQ(set_keep_history(true), false);
}

// Only two values are accepted: 30 days, and 4294967295, the largest 32-bit unsigned number, which
// means keep forever. The clock restart is needed only when leaving forever for 30 days, so the
// counter stays at 0 until the last step.
TEST_F(UpdatesTest, ArchiveRetention) {
  int restarts = 0;
  auto restart = [&]() -> Ok {
    ++restarts;
    return {};
  };
  auto refused = set_archive_retention_days(60, restart);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid archive_retention_days 60; allowed: [30, 4294967295]");

  ASSERT_TRUE(set_archive_retention_days(4294967295u, restart));
  EXPECT_EQ(load().privacy.archive_retention_days, 4294967295u);
  EXPECT_EQ(restarts, 0);  // entering forever needs no restart
  ASSERT_TRUE(set_archive_retention_days(4294967295u, restart));
  EXPECT_EQ(restarts, 0);

  const auto before = read();
  // The restart has to succeed before the new period is saved. If it fails, the file still says
  // forever, which is why the next attempt counts as leaving forever and restarts the clock once.
  auto failed = set_archive_retention_days(30, []() -> Ok { return std::unexpected("read-only"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "could not restart the audio retention clock: read-only");
  EXPECT_EQ(read(), before);

  ASSERT_TRUE(set_archive_retention_days(30, restart));
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(load().privacy.archive_retention_days, 30u);
}

// ---------------------------------------------------------------- inference, vocab switches

TEST_F(UpdatesTest, KeepWarmWritesOnlyAChange) {
  // The answer says whether something changed. The default is true, so asking for true is no
  // change.
  EXPECT_EQ(set_keep_warm_plugged(true), false);
  EXPECT_FALSE(fs::exists(file()));  // the stored value already: nothing written, not even a new file
  EXPECT_EQ(set_keep_warm_plugged(false), true);
  auto d = load();
  EXPECT_FALSE(d.inference.keep_warm_plugged);
  EXPECT_TRUE(d.inference.keep_warm_chosen);
  // Compares the whole table, so a missing or extra key fails as well as a wrong value.
  // keep_warm_chosen is saved along with the change.
  EXPECT_EQ(python_view(file())["inference"], util::OrderedJson::parse(R"({"keep_warm_plugged": false, "keep_warm_chosen": true})"));
}

TEST_F(UpdatesTest, RivozuvSwitchWritesOnlyAChange) {
  EXPECT_EQ(set_rivozuv_enabled(false), false);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(set_rivozuv_enabled(true), true);
  EXPECT_TRUE(load().vocab.rivozuv_enabled);
}

TEST_F(UpdatesTest, VocabPacksHaveNoRepeats) {
  EXPECT_EQ(set_vocab_pack_enabled("medical", true), true);
  const auto before = read();
  EXPECT_EQ(set_vocab_pack_enabled("medical", true), false);
  EXPECT_EQ(read(), before);
  EXPECT_EQ(set_vocab_pack_enabled("legal", true), true);
  EXPECT_EQ(load().vocab.enabled_packs, (std::vector<std::string>{"medical", "legal"}));

  // A file edited by hand may repeat a pack. Removing "a" has to drop both copies and leave just
  // "b"; stopping at the first match would leave the pack enabled.
  write("[vocab]\nenabled_packs = [\"a\", \"b\", \"a\"]\n");
  EXPECT_EQ(set_vocab_pack_enabled("a", false), true);
  EXPECT_EQ(load().vocab.enabled_packs, (std::vector<std::string>{"b"}));
  EXPECT_EQ(set_vocab_pack_enabled("zzz", false), false);
}

TEST_F(UpdatesTest, SnoozingTheInvitation) {
  util::ManualClock clock(util::SystemTime(std::chrono::seconds(1'000)));
  ASSERT_TRUE(snooze_rivozuv_invite(clock));
  auto d = load();
  EXPECT_EQ(d.vocab.rivozuv_invite_snoozes, 1u);
  // A snooze lasts 604800 seconds, which is seven days, counted from the clock's time: 1000 +
  // 604800 = 605800. At time 1000 the invitation therefore counts as settled.
  EXPECT_EQ(d.vocab.rivozuv_invite_snoozed_until, 1'000 + 604'800);
  EXPECT_TRUE(d.vocab.invite_settled(1'000));

  // A time before 1970 counts as 0, so the new end is 604800 and not 604750. This second snooze
  // also uses up the last one allowed, and the next call is refused.
  clock.set(util::SystemTime(std::chrono::seconds(-50)));
  ASSERT_TRUE(snooze_rivozuv_invite(clock));
  d = load();
  EXPECT_EQ(d.vocab.rivozuv_invite_snoozes, 2u);
  EXPECT_EQ(d.vocab.rivozuv_invite_snoozed_until, 604'800);
  EXPECT_EQ(d.vocab.invite_snoozes_left(), 0u);

  auto refused = snooze_rivozuv_invite(clock);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no Remind me later left on the Rivozuv invitation");

}

TEST_F(UpdatesTest, OneTimeSeeds) {
  // The two seeds answer in opposite senses. seed_snippets says true when this call set the flag,
  // while seed_identity_vocab returns the flag as it was before the call. Code that treats the
  // answers alike would seed at the wrong time.
  EXPECT_EQ(seed_snippets(), true);   // set now
  EXPECT_EQ(seed_snippets(), false);
  EXPECT_EQ(seed_identity_vocab(), false);  // was not set before
  EXPECT_EQ(seed_identity_vocab(), true);
  EXPECT_TRUE(load().vocab.identity_seeded);
}

// ---------------------------------------------------------------- backend, cloud key

TEST_F(UpdatesTest, BackendSelectionRefusals) {
  struct Case {
    BackendChoice choice;
    Flavour flavour;
    const char* key;
    const char* refusal;
  };
  // Each refused row breaks a single rule, so its message shows which check fired. A key made of
  // spaces counts as no key. The last row shows that a local backend needs neither a key nor the
  // Developer flavour.
  const Case cases[] = {
      {{"whisper_cpp", "fast", {}}, Flavour::Developer, "k", "unknown backend: whisper_cpp"},
      {{"mlx_local", "ultra", {}}, Flavour::Developer, "k", "unknown tier: ultra"},
      {{"cohere_api", "fast", {}}, Flavour::Production, "k", "Cloud transcription is only available in Brindor Dev."},
      {{"cohere_api", "fast", {}}, Flavour::Developer, "  ", "Save a Cohere API key before switching to cloud."},
      {{"cohere_api", "fast", {}}, Flavour::Developer, "k", nullptr},
      {{"mlx_local", "accurate", "large-v3"}, Flavour::Production, "", nullptr},
  };
  for (const auto& c : cases) {
    put_key(c.key);
    auto saved = apply_backend_selection(c.choice, false, c.flavour);
    if (c.refusal) {
      ASSERT_FALSE(saved) << c.refusal;
      EXPECT_EQ(saved.error().message, c.refusal);
      continue;
    }
    ASSERT_TRUE(saved) << saved.error().message;
    const auto d = load();
    EXPECT_EQ(d.backend.selected, c.choice.backend);
    EXPECT_EQ(d.model.tier, c.choice.tier);
    // A choice without a model key is stored as an empty string.
    EXPECT_EQ(d.model.key, c.choice.model_key.value_or(""));
  }
}

// The second argument asks for the pending onboarding model to be dropped, and the answer says
// whether one really was. That is why the third call, identical to the second, answers false.
TEST_F(UpdatesTest, BackendSelectionClearsTheIntentOnlyWhenAsked) {
  ASSERT_TRUE(set_onboarding_model("base.en"));
  EXPECT_EQ(apply_backend_selection({"mlx_local", "fast", {}}, false, Flavour::Production), false);
  EXPECT_EQ(load().onboarding.pending_model_key, "base.en");
  EXPECT_EQ(apply_backend_selection({"mlx_local", "fast", {}}, true, Flavour::Production), true);
  EXPECT_EQ(load().onboarding.pending_model_key, "");
  EXPECT_EQ(apply_backend_selection({"mlx_local", "fast", {}}, true, Flavour::Production), false);
}

// Without a key the cloud backend cannot work, so clearing the key also moves the selection to
// mlx_local. The tier stays as chosen. A second call finds no key and answers false.
TEST_F(UpdatesTest, ClearingTheKeyLeavesTheCloudEngine) {
  put_key("k");
  ASSERT_TRUE(update([](Secrets& d) -> ChangeResult {
    d.backend.selected = "cohere_api";
    d.model.tier = "fast";
    return {};
  }));
  EXPECT_EQ(clear_api_key(), true);
  const auto d = load();
  EXPECT_EQ(d.backend.selected, "mlx_local");
  EXPECT_EQ(d.model.tier, "fast");
  EXPECT_EQ(d.cohere.api_key, "");
  EXPECT_EQ(clear_api_key(), false);
}

TEST_F(UpdatesTest, CloudRetirementAtLaunch) {
  struct Case {
    Flavour flavour;
    const char* key;
    const char* backend;
    RetirementOutcome outcome;
    bool completed_after;
    const char* backend_after;
    const char* log;
  };
  // Developer keeps both key and cloud backend. In Production the key "k" is removed and
  // onboarding ends up completed; the blank key under Audit is removed too, but onboarding stays
  // open, as it does in the last row, which has no key. Moving off the cloud backend is reported
  // as BackendSwitched.
  const Case cases[] = {
      {Flavour::Developer, "k", "cohere_api", RetirementOutcome::NothingToDo, false, "cohere_api", nullptr},
      {Flavour::Production, "", "mlx_local", RetirementOutcome::NothingToDo, false, "mlx_local", nullptr},
      {Flavour::Production, "k", "mlx_local", RetirementOutcome::KeyRemoved, true, "mlx_local",
       "cloud retirement: saved cloud key deleted"},
      {Flavour::Audit, "  ", "mlx_local", RetirementOutcome::KeyRemoved, false, "mlx_local",
       "cloud retirement: saved cloud key deleted"},
      {Flavour::Production, "", "cohere_api", RetirementOutcome::BackendSwitched, false, "mlx_local",
       "cloud retirement: saved cloud key deleted; cloud backend switched to the default on-device model"},
  };
  for (const auto& c : cases) {
    // The file is deleted so that a completed onboarding from one row cannot reach the next, and a
    // new sink lets the messages be compared as a whole list.
    fs::remove(file());
    log_ = std::make_shared<util::log::CaptureSink>();
    util::log::install({log_});
    if (*c.key) put_key(c.key);
    ASSERT_TRUE(update([&](Secrets& d) -> ChangeResult {
      d.cohere.api_key = c.key;
      d.backend.selected = c.backend;
      // Start away from the defaults, so that the reset to "balanced" with no model key can be
      // seen after a backend switch.
      d.model.tier = "accurate";
      d.model.key = "large";
      return {};
    }));
    const auto before = read();
    EXPECT_EQ(retire_cloud_option_at_launch(c.flavour), c.outcome);
    const auto d = load();
    EXPECT_EQ(d.onboarding.completed, c.completed_after);
    EXPECT_EQ(d.backend.selected, c.backend_after);
    if (c.outcome == RetirementOutcome::NothingToDo) {
      EXPECT_EQ(read(), before);
      EXPECT_TRUE(messages().empty());
      continue;
    }
    EXPECT_EQ(d.cohere.api_key, "");
    EXPECT_EQ(stored_key(), std::nullopt);
    EXPECT_EQ(messages(), std::vector<std::string>{c.log});
    if (c.outcome == RetirementOutcome::BackendSwitched) {
      EXPECT_EQ(d.model.tier, "balanced");
      EXPECT_EQ(d.model.key, "");
    }
  }
}

// A failed removal answers NothingToDo, the same as when there is no work, so the log line is the
// only sign of the difference. Nothing may be saved in that case: the key has to stay in place for
// the next launch, which the second call plays out once the keychain works again.
TEST_F(UpdatesTest, CloudRetirementThatCannotWriteTriesAgainNextLaunch) {
  put_key("k");
  keychain_.fail_removes("locked");
  EXPECT_EQ(retire_cloud_option_at_launch(Flavour::Production), RetirementOutcome::NothingToDo);
  EXPECT_EQ(messages(), std::vector<std::string>{"cloud retirement: secrets write failed (keychain: the cloud key was "
                                                 "not removed: locked); retrying next launch"});
  EXPECT_FALSE(fs::exists(file()));
  keychain_.fail_removes(std::nullopt);
  EXPECT_EQ(retire_cloud_option_at_launch(Flavour::Production), RetirementOutcome::KeyRemoved);
  EXPECT_TRUE(load().onboarding.completed);
}

// ---------------------------------------------------------------- hotkeys

TEST_F(UpdatesTest, RecordingHotkey) {
  EXPECT_EQ(set_recording_hotkey("FnTap", rules_), false);  // the detected default, blank stored
  EXPECT_FALSE(fs::exists(file()));

  EXPECT_EQ(set_recording_hotkey(" OptionDouble", rules_), true);
  auto d = load();
  EXPECT_EQ(d.hotkeys.recording, " OptionDouble");  // stored unchanged
  EXPECT_EQ(d.client.hotkey, " OptionDouble");

  const auto before = read();
  // No paste hotkey is stored, so the clash is with the default paste chord.
  auto refused = set_recording_hotkey("Control+Cmd+KeyV", rules_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "recording hotkey must differ from the paste hotkey (Control+Cmd+KeyV)");
  EXPECT_EQ(read(), before);
}

TEST_F(UpdatesTest, PasteHotkey) {
  EXPECT_EQ(set_paste_hotkey("Control+Cmd+KeyV", rules_), false);  // the default chord, blank stored
  EXPECT_EQ(set_paste_hotkey("Shift+Cmd+KeyP", rules_), true);
  EXPECT_EQ(rules_.parsed_against, "FnTap");  // a blank recording hotkey is the detected default
  EXPECT_EQ(load().hotkeys.paste, "Shift+Cmd+KeyP");

  // An empty value is checked as the default chord and stored empty.
  EXPECT_EQ(set_paste_hotkey("", rules_), true);
  EXPECT_EQ(rules_.parsed, "Control+Cmd+KeyV");
  EXPECT_EQ(load().hotkeys.paste, "");
  EXPECT_EQ(load().hotkeys.paste_in_force(), "Control+Cmd+KeyV");

  const auto before = read();
  auto refused = set_paste_hotkey("KeyV", rules_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "paste hotkey must be a modifier+key combo (got KeyV)");
  EXPECT_EQ(read(), before);
}

// Covers three calls on one document: a full save, a save that changes nothing, and a refused
// save. Each builds on what the one before it stored. Here texts are trimmed before they are
// stored, whereas set_recording_hotkey keeps " OptionDouble" with its space.
TEST_F(UpdatesTest, SaveSecretsAppliesEachFieldInOrder) {
  SaveSecretsArgs args;
  args.api_key = "  sk-abcdef  ";
  args.hotkey = " OptionDouble ";
  args.paste_hotkey = " Shift+Cmd+KeyP ";
  args.audio_input = "  USB  ";
  args.keep_history = false;
  auto out = save_secrets(args, rules_);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(rules_.validated_against, "Shift+Cmd+KeyP");  // the new chord, not the stored one
  EXPECT_EQ(rules_.parsed_against, "OptionDouble");       // the recording hotkey as it now stands
  EXPECT_EQ(out->recording_hotkey, "OptionDouble");
  EXPECT_EQ(out->paste_hotkey, "Shift+Cmd+KeyP");
  EXPECT_TRUE(out->history_turned_off);
  const auto d = load();
  EXPECT_EQ(d.cohere.api_key, "sk-abcdef");
  EXPECT_EQ(stored_key(), "sk-abcdef");
  EXPECT_EQ(d.hotkeys.recording, "OptionDouble");
  EXPECT_EQ(d.client.hotkey, "OptionDouble");
  EXPECT_EQ(d.hotkeys.paste, "Shift+Cmd+KeyP");
  EXPECT_EQ(d.audio.input_device, "USB");
  EXPECT_TRUE(d.audio.builtin_pick_seeded);
  EXPECT_FALSE(d.privacy.keep_history);
  // The log gives the key's length and never its text. The length is taken after trimming:
  // "sk-abcdef" is 9 characters, while the argument had 13.
  const std::string saved_line =
      R"(secrets saved (api_key 9 chars, recording "OptionDouble", paste "Shift+Cmd+KeyP", audio_input "USB"))";
  EXPECT_EQ(messages(), std::vector<std::string>{saved_line});

  // Blank texts change nothing; unchanged bindings are not validated again.
  rules_.validated_against = "untouched";
  // The hotkey equals the stored one, so the marker planted above must survive. audio_input is
  // left unset, and the stored device stays.
  SaveSecretsArgs blanks;
  blanks.api_key = "   ";
  blanks.hotkey = "OptionDouble";
  blanks.paste_hotkey = "";
  blanks.keep_history = true;
  out = save_secrets(blanks, rules_);
  ASSERT_TRUE(out);
  EXPECT_EQ(rules_.validated_against, "untouched");
  // The result reports only what this call changed, so both hotkeys are empty here. Turning
  // history on does not count as turning it off.
  EXPECT_FALSE(out->recording_hotkey || out->paste_hotkey || out->history_turned_off);
  EXPECT_EQ(load().cohere.api_key, "sk-abcdef");
  EXPECT_EQ(load().audio.input_device, "USB");
  // The line shows what is stored, not what this call changed.
  EXPECT_EQ(messages(), (std::vector<std::string>{saved_line, saved_line}));

  const auto before = read();
  SaveSecretsArgs clash;
  // No new paste chord is given, so the hotkey is checked against the stored one.
  clash.hotkey = "Shift+Cmd+KeyP";
  out = save_secrets(clash, rules_);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "recording hotkey must differ from the paste hotkey (Shift+Cmd+KeyP)");
  EXPECT_EQ(read(), before);
}

// ---------------------------------------------------------------- onboarding, profile, ui, reset

TEST_F(UpdatesTest, OnboardingIntent) {
  auto refused = set_onboarding_model("");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "onboarding model key is empty");
  EXPECT_EQ(clear_onboarding_intent(), false);
  ASSERT_TRUE(set_onboarding_model("small"));
  EXPECT_EQ(clear_onboarding_intent(), true);
  EXPECT_EQ(load().onboarding.pending_model_key, "");
}

TEST_F(UpdatesTest, BundledModelHandOver) {
  struct Case {
    const char* pending;
    const char* backend;
    const char* tier;
    const char* key;
    bool handed;
  };
  // The bundled model is handed over only if no other model is pending, the backend is local, and
  // the selection is either untouched (balanced, no key) or names the bundled model. With its key
  // the tier does not matter: "fast" passes with "bundled" and fails with no key.
  const Case cases[] = {
      {"", "mlx_local", "balanced", "", true},
      {"", "mlx_local", "fast", "bundled", true},
      {"", "mlx_local", "fast", "", false},
      {"", "mlx_local", "balanced", "other", false},
      {"", "cohere_api", "balanced", "", false},
      {"other", "mlx_local", "balanced", "", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(update([&](Secrets& d) -> ChangeResult {
      d.onboarding.pending_model_key = c.pending;
      d.backend.selected = c.backend;
      d.model.tier = c.tier;
      d.model.key = c.key;
      return {};
    }));
    // The sink is replaced for each row, because a line left from a handed-over row would make
    // warned() true for a later row that must stay silent.
    log_ = std::make_shared<util::log::CaptureSink>();
    util::log::install({log_});
    EXPECT_EQ(bundled_model_settled("bundled"), c.handed) << c.pending << c.backend << c.tier << c.key;
    EXPECT_EQ(load().onboarding.pending_model_key, c.handed ? "bundled" : c.pending);
    EXPECT_EQ(warned("bundled model: bundled handed to the downloader (onboarding intent)"), c.handed);
  }
}

TEST_F(UpdatesTest, DisplayNameIsStoredNormalised) {
  // The outer spaces go, the control character \a is dropped, and the run of spaces left around it
  // becomes one. The answer is the text as stored, so a caller can show it without loading again.
  auto stored = set_display_name("  Ada \a  Lovelace ");
  EXPECT_EQ(stored, "Ada Lovelace");
  EXPECT_EQ(load().profile.display_name, "Ada Lovelace");
}

TEST_F(UpdatesTest, UiPrefs) {
  auto refused = set_ui_prefs({"sepia", false, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "unknown appearance: sepia");
  // A valid appearance does not get saved when the anchor is refused: nothing is written unless
  // all the values pass.
  refused = set_ui_prefs({"dark", false, "middle"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "unknown hud anchor: middle");
  EXPECT_FALSE(fs::exists(file()));

  // The answer follows the HUD anchor alone. The second and third calls change appearance and
  // labeling and still answer false. An absent anchor leaves the stored one as it is.
  EXPECT_EQ(set_ui_prefs({"dark", true, "top-left"}), true);
  EXPECT_EQ(set_ui_prefs({"light", false, "top-left"}), false);
  EXPECT_EQ(set_ui_prefs({"system", true, std::nullopt}), false);
  const auto ui = load().ui;
  EXPECT_EQ(ui.appearance, "system");
  EXPECT_TRUE(ui.labeling);
  EXPECT_EQ(ui.hud_anchor, "top-left");
}

TEST_F(UpdatesTest, ResetReturnsEverySectionToItsDefaults) {
  // Fill the document first, so that the reset has something to undo in the file and in the
  // keychain.
  ASSERT_TRUE(update([](Secrets& d) { d = testing::awkward_document(); return ChangeResult{}; }));
  ASSERT_TRUE(reset_to_defaults());
  EXPECT_EQ(load(), Secrets{});
  EXPECT_EQ(stored_key(), std::nullopt);
  // Looks at the file itself, since equal loaded values do not prove that a table is gone from it.
  EXPECT_FALSE(python_view(file()).contains("recordings"));
}

}  // namespace
}  // namespace brindor::core::secrets
