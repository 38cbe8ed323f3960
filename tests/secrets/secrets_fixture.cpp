/*
 * Supplies what the settings tests share. The fixture swaps in its own keychain and log sink for
 * the length of a test and gives access to the settings file and the stored key. python_view has
 * Python's tomllib read a file, as a second opinion independent of the C++ parser. as_json and
 * awkward_document turn a Secrets value into comparable JSON and provide one filled with difficult
 * values.
 */
#include "secrets/secrets_fixture.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "core/bundle.h"
#include "core/paths.h"

// POSIX leaves this declaration to the program; the child process is started with the same
// environment.
extern char** environ;

namespace brindor::core::secrets::testing {

namespace {

// tomllib.load wants a file opened in binary mode. Dates have no JSON form, so a file containing
// one makes json.dumps raise and the script exit with an error.
constexpr const char* kTomllibDump =
    "import json, sys, tomllib\n"
    "with open(sys.argv[1], 'rb') as f:\n"
    "    doc = tomllib.load(f)\n"
    "sys.stdout.write(json.dumps(doc, ensure_ascii=False))\n";

// Runs python3 with an argument vector and answers its standard output.
std::string run_python(const std::string& path) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, standard output becomes the write end of the pipe, and the read end, which it
  // does not use, is closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // No shell is involved, so a path with spaces or quotes needs no escaping. With -c the path
  // arrives as sys.argv[1].
  std::vector<std::string> args{"python3", "-c", kTomllibDump, path};
  std::vector<char*> argv;
  // argv only points into the strings of args, so args must stay alive and unchanged until the
  // spawn call. The closing null pointer marks the end of the list.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
  // The parent must close its own write end before reading; while any copy is open, read would
  // wait for ever and not report the end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // posix_spawnp returns the error number itself. No child exists in this case, so there is
  // nothing to wait for and only the read end is left to close.
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("python3 could not start");
  }
  std::string text;
  char buf[4096];
  // The pipe is drained before waitpid. The other way round, a child with more output than the
  // pipe can hold would block on writing while the parent waited for it to exit.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Partial output is not trusted: a script that raised exits with a non-zero status, and a child
  // killed by a signal fails the first test.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("tomllib refused the file");
  return text;
}

}  // namespace

SecretsTest::SecretsTest() {
  // The installed pointer refers to a member of this fixture, so the destructor has to withdraw it
  // before the member goes away.
  install_keychain(&keychain_);
  util::log::install({log_});
}

SecretsTest::~SecretsTest() {
  install_keychain(nullptr);
  util::log::install({});
}

void SecretsTest::write(std::string_view text) const { brindor::testing::write_file(file(), text); }

std::string SecretsTest::read() const { return brindor::testing::read_file(file()); }

std::string SecretsTest::service() const { return core::paths::bundle_id(); }

void SecretsTest::put_key(std::string_view key) {
  // Stores under the same service and account that stored_key reads, then installs the keychain
  // again after the change.
  keychain_.put(service(), kKeychainAccount, key);
  install_keychain(&keychain_);
}

std::optional<std::string> SecretsTest::stored_key() const { return keychain_.peek(service(), kKeychainAccount); }

util::OrderedJson python_view(const std::filesystem::path& path) {
  return util::OrderedJson::parse(run_python(path.string()));
}

// Lists the entries in the order of kDefaults, whose comparisons rely on both having the same
// keys. A new key needs a line in both places and a higher count in EveryKeyRefusesAnotherType.
util::OrderedJson as_json(const Secrets& d) {
  // An unset optional becomes null, which keeps it apart from a set but empty text.
  auto opt = [](const auto& v) -> util::OrderedJson {
    if (!v) return nullptr;
    return util::OrderedJson(*v);
  };
  util::OrderedJson j;
  j["cohere"]["api_key"] = d.cohere.api_key;
  j["client"]["hotkey"] = d.client.hotkey;
  j["client"]["clipboard_restore_delay_ms"] = opt(d.client.clipboard_restore_delay_ms);
  j["client"]["keep_in_clipboard_history"] = d.client.keep_in_clipboard_history;
  j["client"]["language"] = opt(d.client.language);
  j["hotkeys"]["recording"] = d.hotkeys.recording;
  j["hotkeys"]["paste"] = d.hotkeys.paste;
  j["hotkeys"]["hold_hint_shown"] = d.hotkeys.hold_hint_shown;
  j["audio"]["input_device"] = d.audio.input_device;
  j["audio"]["failure_sound"] = opt(d.audio.failure_sound);
  j["audio"]["bluetooth_note_read"] = d.audio.bluetooth_note_read;
  j["audio"]["continuity_note_read"] = d.audio.continuity_note_read;
  j["audio"]["builtin_pick_seeded"] = d.audio.builtin_pick_seeded;
  j["audio"]["connecting_signal"] = opt(d.audio.connecting_signal);
  j["audio"]["mic_volume_auto"] = d.audio.mic_volume_auto;
  // Widened to double because the field is a float. 0.25 survives this exactly, but 0.1f would
  // become about 0.100000001, so test values should be exact in binary.
  j["audio"]["mic_volume_manual"] = d.audio.mic_volume_manual ? util::OrderedJson(double(*d.audio.mic_volume_manual)) : nullptr;
  j["privacy"]["keep_history"] = d.privacy.keep_history;
  j["privacy"]["keep_recovery_audio"] = d.privacy.keep_recovery_audio;
  j["privacy"]["archive_retention_days"] = d.privacy.archive_retention_days;
  j["updater"]["skipped_version"] = d.updater.skipped_version;
  j["updater"]["snooze_until"] = d.updater.snooze_until;
  j["eval"]["local_compare_model_path"] = d.eval.local_compare_model_path;
  j["backend"]["selected"] = d.backend.selected;
  j["model"]["tier"] = d.model.tier;
  j["model"]["key"] = d.model.key;
  j["ui"]["appearance"] = d.ui.appearance;
  j["ui"]["labeling"] = d.ui.labeling;
  j["ui"]["hud_anchor"] = d.ui.hud_anchor;
  j["ui"]["hud_native_pill"] = d.ui.hud_native_pill;
  j["ui"]["hud_native_stage"] = d.ui.hud_native_stage;
  j["ui"]["hud_native_banners"] = d.ui.hud_native_banners;
  j["inference"]["keep_warm_plugged"] = d.inference.keep_warm_plugged;
  j["inference"]["keep_warm_chosen"] = d.inference.keep_warm_chosen;
  j["onboarding"]["completed"] = d.onboarding.completed;
  j["onboarding"]["pending_model_key"] = d.onboarding.pending_model_key;
  j["vocab"]["enabled_packs"] = d.vocab.enabled_packs;
  j["vocab"]["identity_seeded"] = d.vocab.identity_seeded;
  j["vocab"]["snippets_seeded"] = d.vocab.snippets_seeded;
  j["vocab"]["rivozuv_enabled"] = d.vocab.rivozuv_enabled;
  j["vocab"]["rivozuv_invited"] = d.vocab.rivozuv_invited;
  j["vocab"]["rivozuv_invite_snoozed_until"] = opt(d.vocab.rivozuv_invite_snoozed_until);
  j["vocab"]["rivozuv_invite_snoozes"] = d.vocab.rivozuv_invite_snoozes;
  j["vocab"]["rivozuv_invite_closed"] = d.vocab.rivozuv_invite_closed;
  j["profile"]["display_name"] = d.profile.display_name;
  j["recordings"]["chat_notice_seen"] = d.recordings.chat_notice_seen;
  j["recordings"]["input"] = opt(d.recordings.input);
  return j;
}

// Each entry that as_json lists gets a value other than its default, and each optional among them
// is set. A key lost in writing or reading therefore shows up, and the type tests can tell every
// key's type from this sample.
Secrets awkward_document() {
  Secrets d;
  d.cohere.api_key = "sk-live-0123";
  d.client.hotkey = "Control+Option+Space";
  d.client.clipboard_restore_delay_ms = 750;
  d.client.keep_in_clipboard_history = true;
  d.client.language = "fr";
  d.hotkeys.recording = "Control+Option+Space";
  d.hotkeys.paste = "Shift+Cmd+KeyP";
  d.hotkeys.hold_hint_shown = 3;
  // Quotes, a backslash, a tab and characters of two and four bytes must all survive the quoting.
  d.audio.input_device = "Studio \"Mic\" \\ 2\tä 🎙";
  d.audio.failure_sound = false;
  d.audio.bluetooth_note_read = true;
  d.audio.continuity_note_read = true;
  d.audio.builtin_pick_seeded = true;
  d.audio.connecting_signal = "dim_bars";
  d.audio.mic_volume_auto = true;
  d.audio.mic_volume_manual = 0.25f;
  d.privacy.keep_history = false;
  d.privacy.keep_recovery_audio = false;
  d.privacy.archive_retention_days = kRetentionForever;
  d.updater.skipped_version = "2.4.1";
  d.updater.snooze_until = -12;
  // A line break and the control characters 0x01 and 0x7f may not stand raw in a one-line TOML
  // string, so the writer has to escape them.
  d.eval.local_compare_model_path = "/models/line\nbreak\x01\x7f";
  d.backend.selected = "cohere_api";
  d.model.tier = "accurate";
  d.model.key = "whisper-large";
  d.ui.appearance = "dark";
  d.ui.labeling = true;
  d.ui.hud_anchor = "top-left";
  d.ui.hud_native_pill = false;
  d.ui.hud_native_stage = false;
  d.ui.hud_native_banners = false;
  d.inference.keep_warm_plugged = false;
  d.inference.keep_warm_chosen = true;
  d.onboarding.completed = true;
  d.onboarding.pending_model_key = "base.en";
  d.vocab.enabled_packs = {"medical", "le code", "ß"};
  d.vocab.identity_seeded = true;
  d.vocab.snippets_seeded = true;
  d.vocab.rivozuv_enabled = true;
  d.vocab.rivozuv_invited = true;
  // The largest signed 64-bit number; the next line holds the largest unsigned 32-bit one.
  d.vocab.rivozuv_invite_snoozed_until = 9223372036854775807;
  d.vocab.rivozuv_invite_snoozes = 4294967295u;
  d.vocab.rivozuv_invite_closed = true;
  d.profile.display_name = "Ada 'the' Lovelace";
  d.recordings.chat_notice_seen = true;
  // Set but empty, so it must be written out, or it would read back as unset.
  d.recordings.input = "";
  return d;
}

}  // namespace brindor::core::secrets::testing
