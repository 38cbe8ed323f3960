/*
 * Exercises the settings store against a real file in a temporary home and a simulated keychain.
 * Most tests follow one path: put raw text in the file, load it, save through update or a setter,
 * then look at four results, namely the returned document, the bytes on disk, the copies kept
 * aside and the captured log. The file is also read through Python's TOML reader, so a writer and
 * reader that agree on a mistake would still be caught. Loops that reuse one fixture clear the
 * settings folder and note the log length first, because log lines and aside copies pile up
 * between cases. The last test runs sixteen writers and a reader at once to show that a
 * read-change-write is not interrupted.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "core/paths.h"
#include "core/secrets.h"
#include "core/secrets_updates.h"
#include "secrets/secrets_fixture.h"

namespace brindor::core::secrets {
namespace {

namespace fs = std::filesystem;
using testing::as_json;
using testing::awkward_document;
using testing::python_view;
using testing::SecretsTest;
using Json = util::OrderedJson;
using Op = platform::sim::SimKeychain::Op;

// Masks off the file type, so the result compares directly with an octal such as 0600, while
// setuid, setgid and sticky bits still count. If stat fails, the expectation records it and the
// zeroed struct gives mode 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// What the file should hold for a document: every key in order, minus what
// is not written, with the cloud key left to the keychain.
Json file_view(const Secrets& doc) {
  // The table and key order of as_json carries over to the result, which lets a test compare order
  // as well as values.
  Json out = Json::object();
  const Json all = as_json(doc);
  for (const auto& [table, keys] : all.items()) {
    Json written = Json::object();
    for (const auto& [key, value] : keys.items()) {
      // TOML has no null, so an optional that is unset is left out of the file.
      if (value.is_null()) continue;
      // These three keys are left out at the value given here and written at any other, so
      // hold_hint_shown appears from 1 upwards.
      if (key == "hud_native_banners" && value == true) continue;
      if (key == "keep_warm_chosen" && value == false) continue;
      if (key == "hold_hint_shown" && value == 0) continue;
      // The blank stands for a key that reached the keychain. Where the keychain cannot be read
      // the file keeps the key, and this view does not fit.
      written[key] = key == "api_key" ? Json("") : value;
    }
    // The recordings table is dropped when it would say nothing: no input and the notice unseen.
    // An input of "" is still a set value and brings the table back with both keys.
    if (table == "recordings" && !written.contains("input") && written["chat_notice_seen"] == false) continue;
    out[table] = written;
  }
  return out;
}

// A change for update that swaps in a whole document. The empty result means success.
ChangeResult replace_with(Secrets& doc, const Secrets& with) {
  doc = with;
  return {};
}

// Matches on the prefix alone, so a copy planted by a test counts like one the store made. The
// folder has to exist, since directory_iterator throws otherwise, and the order of the result is
// unspecified.
std::vector<fs::path> asides(const fs::path& file) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    if (e.path().filename().string().starts_with("secrets.toml.unreadable-")) out.push_back(e.path());
  }
  return out;
}

// Repeats a text of several bytes, which the fill constructor of std::string cannot do; 40 times a
// two-byte letter gives 80 bytes.
std::string repeated(std::string_view text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Makes a folder refuse new entries, even to root where the file system allows.
class ReadOnlyFolder {
 public:
  // Tries the immutable flag first because root ignores permission bits but not that flag. Setting
  // it needs privilege and a file system that supports it.
  explicit ReadOnlyFolder(const fs::path& dir) : dir_(dir) {
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      // The flag is added to those already read, so the folder keeps its other attributes.
      flags |= FS_IMMUTABLE_FL;
      immutable_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
    // The fallback for an ordinary user: 0500 lets the folder be listed and entered but takes no
    // new entries.
    if (!immutable_) ::chmod(dir.c_str(), 0500);
  }
  ~ReadOnlyFolder() {
    // The flag has to go before the chmod below, because an immutable folder refuses a mode change
    // too. Left in place, it would also keep the temporary home from being deleted. A guard
    // declared inside a test is destroyed before the fixture's members, so the order works out.
    if (immutable_) {
      int flags = 0;
      ::ioctl(fd_, FS_IOC_GETFLAGS, &flags);
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    ::chmod(dir_.c_str(), 0700);
    if (fd_ >= 0) ::close(fd_);
  }
  // Whether new entries are really refused here.
  bool effective() const {
    // Tries the real thing instead of trusting the flag or the mode, since either may have had no
    // effect. A probe that succeeds is removed again, so the folder's contents are as before.
    // Tests skip when this answers false.
    const auto probe = dir_ / "probe";
    const int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd < 0) return true;
    ::close(fd);
    ::unlink(probe.c_str());
    return false;
  }

 private:
  fs::path dir_;
  // Stays open for the guard's lifetime because the destructor clears the flag through it; -1
  // means the open failed and there is nothing to close.
  int fd_ = -1;
  bool immutable_ = false;
};

// ---------------------------------------------------------------- load

TEST_F(SecretsTest, MissingFileReadsAsDefaultsAndUpdateWritesAPrivateFile) {
  // Reading a missing file is an ordinary first run: no warning, and not even the folder is
  // created.
  EXPECT_EQ(load(), Secrets{});
  EXPECT_TRUE(messages().empty());
  EXPECT_FALSE(fs::exists(file().parent_path()));

  // A change that alters nothing still writes the file, which is how the tests below force a save.
  auto saved = update([](Secrets&) -> ChangeResult { return {}; });
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, Secrets{});
  EXPECT_EQ(mode_of(file()), 0600u);
  // Spells out the whole default file. Unset optionals, the recordings table and the keys omitted
  // at their default are absent, so a new key has to be added here as well as in the document.
  EXPECT_EQ(python_view(file()), Json::parse(R"({
    "cohere": {"api_key": ""},
    "client": {"hotkey": "", "keep_in_clipboard_history": false},
    "hotkeys": {"recording": "", "paste": ""},
    "audio": {"input_device": "", "bluetooth_note_read": false, "continuity_note_read": false,
              "builtin_pick_seeded": false, "mic_volume_auto": false},
    "privacy": {"keep_history": true, "keep_recovery_audio": true, "archive_retention_days": 30},
    "updater": {"skipped_version": "", "snooze_until": 0},
    "eval": {"local_compare_model_path": ""},
    "backend": {"selected": "mlx_local"},
    "model": {"tier": "balanced", "key": ""},
    "ui": {"appearance": "system", "labeling": false, "hud_anchor": "bottom-center", "hud_native_pill": true,
           "hud_native_stage": true},
    "inference": {"keep_warm_plugged": true},
    "onboarding": {"completed": false, "pending_model_key": ""},
    "vocab": {"enabled_packs": [], "identity_seeded": false, "snippets_seeded": false, "rivozuv_enabled": false,
              "rivozuv_invited": false, "rivozuv_invite_snoozes": 0, "rivozuv_invite_closed": false},
    "profile": {"display_name": ""}
  })"));
}

TEST_F(SecretsTest, EveryKeyRoundTripsThroughPythonsReader) {
  const auto doc = awkward_document();
  // A document with no default values shows up a key the writer forgets: it would come back as its
  // default and differ.
  auto saved = update([&](Secrets& d) { return replace_with(d, doc); });
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, doc);
  EXPECT_EQ(python_view(file()), file_view(doc));  // same values, same table and key order
  EXPECT_EQ(mode_of(file()), 0600u);
  // Searches the raw text, so the key would be found in a comment or under another name too.
  EXPECT_EQ(read().find("sk-live"), std::string::npos);
  EXPECT_EQ(stored_key(), "sk-live-0123");
  EXPECT_EQ(load(), doc);
}

TEST_F(SecretsTest, OwnerOnlyWhateverModeTheFileHadBefore) {
  // The file starts out readable by others, and a umask of 0 masks nothing off. The 0600 seen
  // afterwards must therefore come from the mode the store itself sets. The umask belongs to the
  // whole process, so it is put to 022 before the assertion can leave the test.
  write("[ui]\nappearance = \"dark\"\n");
  ::chmod(file().c_str(), 0644);
  ::umask(0);
  auto saved = update([](Secrets&) -> ChangeResult { return {}; });
  ::umask(022);
  ASSERT_TRUE(saved);
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(load().ui.appearance, "dark");
}

TEST_F(SecretsTest, EmptyFileReadsSilentlyAsDefaults) {
  // An empty file is valid TOML with no keys, so it counts as neither damaged nor worth a line in
  // the log.
  write("");
  EXPECT_EQ(load(), Secrets{});
  EXPECT_TRUE(messages().empty());
}

TEST_F(SecretsTest, AFileThatCannotBeOpenedIsDefaultsWithoutAWarning) {
  write("[ui]\nappearance = \"dark\"\n");
  ::chmod(file().c_str(), 0);
  // Root passes this access check whatever the mode, and then the case cannot be set up.
  if (::access(file().c_str(), R_OK) == 0) GTEST_SKIP() << "this user reads any file";
  EXPECT_EQ(load(), Secrets{});
  EXPECT_TRUE(messages().empty());
  // The document alone looks the same as for a missing file; the origin is what tells a caller
  // that a file exists and could not be read.
  EXPECT_EQ(load_with_origin().origin.file, LoadOrigin::File::Unreadable);
}

// The last line of the damage warnings: what went back to its default.
std::string lost_line(const std::vector<std::string>& lines) {
  constexpr std::string_view kPrefix = "secrets: back to their defaults after damage: ";
  // A text that matches no expected key, so a missing warning fails the comparison with a readable
  // message.
  std::string found = "(none)";
  for (const auto& line : lines) {
    // A later match replaces an earlier one, so the result belongs to the latest damaged read
    // among the lines given.
    if (line.starts_with(kPrefix)) found = line.substr(kPrefix.size());
  }
  return found;
}

TEST_F(SecretsTest, ADamagedFileKeepsEveryKeyThatCanBeRead) {
  // Each file finishes setup and sets a recording hotkey besides its damage:
  // those must survive, and only the damaged keys go back to their defaults.
  const std::string kept = "[onboarding]\ncompleted = true\n[hotkeys]\nrecording = \"OptionDouble\"\n";
  // The field lost is the exact tail of the warning, and also checks what is particular to the
  // case, such as a healthy neighbour in the damaged table.
  struct Case {
    const char* name;
    std::string text;
    const char* lost;
    std::function<bool(const Secrets&)> also;
  };
  const auto any = [](const Secrets&) { return true; };
  const Case cases[] = {
      {"wrong type", "[privacy]\nkeep_history = \"no\"\nkeep_recovery_audio = false\n" + kept,
       "privacy.keep_history", [](const Secrets& d) { return d.privacy.keep_history && !d.privacy.keep_recovery_audio; }},
      {"out of range", "[privacy]\narchive_retention_days = 4294967296\n" + kept, "privacy.archive_retention_days", any},
      {"invalid UTF-8", "[audio]\ninput_device = \"caf\xe9\"\nmic_volume_auto = true\n" + kept, "audio.input_device",
       [](const Secrets& d) { return d.audio.input_device.empty() && d.audio.mic_volume_auto; }},
      {"NUL", std::string("[ui]\nappearance = \"da\0rk\"\nlabeling = true\n", 42) + kept, "ui.appearance",
       [](const Secrets& d) { return d.ui.appearance == "system" && d.ui.labeling; }},
      {"duplicated table", "[ui]\nlabeling = true\n" + kept + "[ui]\nappearance = \"dark\"\n", "line 7, ui.appearance",
       [](const Secrets& d) { return d.ui.labeling && d.ui.appearance == "system"; }},
      {"duplicated key", "[ui]\nlabeling = true\nlabeling = false\n" + kept, "ui.labeling",
       [](const Secrets& d) { return d.ui.labeling; }},
      {"a table that is a number", "ui = 3\n" + kept, "ui", any},
      {"a line of no TOML", "[ui]\nlabeling = true\n!!!\n" + kept, "line 3",
       [](const Secrets& d) { return d.ui.labeling; }},
      {"an array of another type", "[vocab]\nenabled_packs = [\n  \"a\",\n  3,\n]\n" + kept, "vocab.enabled_packs",
       [](const Secrets& d) { return d.vocab.enabled_packs.empty(); }},
      {"truncated at the end", kept + "[ui]\nlabeling = true\nappearance = \"da", "ui.appearance",
       [](const Secrets& d) { return d.ui.labeling; }},
      {"an unclosed array", kept + "[vocab]\nenabled_packs = [\"a\",\n", "vocab.enabled_packs",
       [](const Secrets& d) { return d.vocab.enabled_packs.empty(); }},
  };
  for (const auto& c : cases) {
    // Removes the copies kept by the case before, so the count of one below belongs to this case.
    fs::remove_all(file().parent_path());
    write(c.text);
    // The log is shared by all cases; what lies before this index was said about earlier files.
    const size_t from = messages().size();
    const auto loaded = load_with_origin();
    auto logged = messages();
    logged.erase(logged.begin(), logged.begin() + static_cast<std::ptrdiff_t>(from));
    EXPECT_TRUE(loaded.doc.onboarding.completed) << c.name;
    EXPECT_EQ(loaded.doc.hotkeys.recording, "OptionDouble") << c.name;
    EXPECT_TRUE(c.also(loaded.doc)) << c.name;
    // Damage to a single key is enough for Unreadable, even though the rest of the document was
    // read.
    EXPECT_EQ(loaded.origin.file, LoadOrigin::File::Unreadable) << c.name;
    EXPECT_EQ(lost_line(logged), c.lost) << c.name;
    // The warnings name lines and keys, never a value.
    for (const auto& line : logged) {
      // The word no is searched with its quotes, because the bare letters occur in ordinary
      // message text.
      for (const char* value : {"caf", "OptionDouble", "dark", "\"no\""}) {
        EXPECT_EQ(line.find(value), std::string::npos) << c.name << ": " << line;
      }
    }

    // The original is kept aside, the next save keeps what was read.
    ASSERT_TRUE(set_keep_history(false)) << c.name;
    const auto kept_aside = asides(file());
    ASSERT_EQ(kept_aside.size(), 1u) << c.name;
    EXPECT_EQ(brindor::testing::read_file(kept_aside[0]), c.text) << c.name;
    const auto after = load_with_origin();
    // The file just written is whole, so the damage is not reported a second time.
    EXPECT_EQ(after.origin.file, LoadOrigin::File::Read) << c.name;
    EXPECT_TRUE(after.doc.onboarding.completed) << c.name;
    EXPECT_EQ(after.doc.hotkeys.recording, "OptionDouble") << c.name;
  }
}

TEST_F(SecretsTest, AWrongTypeWarnsOncePerVersionOfTheFile) {
  write("[hotkeys]\nrecording = \"OptionDouble\"\n[privacy]\nkeep_history = \"no\"\n");
  const auto before = read();
  // Three reads of an unchanged file must give the same document but a single pair of lines, which
  // is why the whole log is compared below.
  for (int i = 0; i < 3; ++i) {
    const auto d = load();
    EXPECT_EQ(d.hotkeys.recording, "OptionDouble");
    EXPECT_TRUE(d.privacy.keep_history);
  }
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "secrets: parse error at line 4 (keep_history); the rest of the file is read",
                            "secrets: back to their defaults after damage: privacy.keep_history"}));
  EXPECT_EQ(read(), before);  // reading never touches the file
}

TEST_F(SecretsTest, UnknownTablesAndKeysAreGoneAfterTheNextUpdate) {
  // Mixes an unknown table, an unknown key beside a known one, and hud_native_banners, which is
  // known but not written while true. All three vanish, and the known neighbour USB stays.
  write("[mystery]\nx = 1\n[audio]\nvolume_boost = \"x\"\ninput_device = \"USB\"\n[ui]\nhud_native_banners = true\n");
  ASSERT_TRUE(update([](Secrets&) -> ChangeResult { return {}; }));
  const auto view = python_view(file());
  EXPECT_FALSE(view.contains("mystery"));
  EXPECT_FALSE(view["audio"].contains("volume_boost"));
  EXPECT_EQ(view["audio"]["input_device"], "USB");
  EXPECT_FALSE(view["ui"].contains("hud_native_banners"));
}

TEST_F(SecretsTest, ReadTimeCorrectionsReachTheFileWithTheNextUpdate) {
  // Three corrections in one file: a hotkey under client moves to hotkeys.recording, a retention
  // of 0 becomes 30 days with recovery audio off, and keep-warm goes back on because nothing marks
  // it as chosen. Loading applies them in memory, and the update that changes nothing puts them on
  // disk.
  write("[client]\nhotkey = \"FnTap\"\n[privacy]\narchive_retention_days = 0\n[inference]\nkeep_warm_plugged = false\n");
  ASSERT_TRUE(update([](Secrets&) -> ChangeResult { return {}; }));
  const auto view = python_view(file());
  EXPECT_EQ(view["hotkeys"]["recording"], "FnTap");
  EXPECT_EQ(view["privacy"]["archive_retention_days"], 30);
  EXPECT_EQ(view["privacy"]["keep_recovery_audio"], false);
  EXPECT_EQ(view["inference"]["keep_warm_plugged"], true);
}

// ---------------------------------------------------------------- update failures

TEST_F(SecretsTest, RefusedOrFailedChangesLeaveTheFileByteForByte) {
  // Two snoozes are already used, so the next is the refused third. The comment makes a needless
  // rewrite visible: even one with equal values would drop it and change the bytes.
  write("[vocab]\nrivozuv_invite_snoozes = 2\n# a comment the next write drops\n");
  const auto before = read();
  struct Case {
    const char* name;
    std::function<bool()> refused;
  };
  // The first case edits the document before it returns the error, to show that a refused edit is
  // thrown away. The last is one above the cap of 10000.
  const Case cases[] = {
      {"own error", [] { return !update([](Secrets& d) -> ChangeResult {
                                  d.ui.labeling = true;
                                  return std::unexpected(Error{"nope"});
                                }); }},
      {"third snooze", [] { return !snooze_rivozuv_invite(); }},
      {"retention of 7", [] { return !set_archive_retention_days(7, [] { return std::expected<void, std::string>(); }); }},
      {"delay over the cap", [] { return !set_clipboard_restore_delay_ms(10001); }},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.refused()) << c.name;
    EXPECT_EQ(read(), before) << c.name;
  }
}

TEST_F(SecretsTest, AThrowingChangeWritesNothingAndFreesTheLock) {
  write("[ui]\nlabeling = true\n");
  const auto before = read();
  EXPECT_THROW(update([](Secrets& d) -> ChangeResult {
                 // The edit comes before the throw, so a store that wrote on the way out would be
                 // caught by the byte comparison.
                 d.ui.labeling = false;
                 throw std::runtime_error("boom");
               }),
               std::runtime_error);
  EXPECT_EQ(read(), before);
  // Taking the lock by hand shows that unwinding released it. It is given back at once so that the
  // update below can run.
  ASSERT_TRUE(WRITE_LOCK.try_lock());
  WRITE_LOCK.unlock();
  EXPECT_TRUE(update([](Secrets&) -> ChangeResult { return {}; }));
}

TEST_F(SecretsTest, ReadOnlyFolderAnswersTheCreateErrorAndKeepsTheOldFile) {
  write("[ui]\nappearance = \"dark\"\n");
  const auto before = read();
  // Made after the file is written, since from here on the folder takes no new entries, and
  // released when the test ends.
  ReadOnlyFolder guard(file().parent_path());
  if (!guard.effective()) GTEST_SKIP() << "this file system lets the test user write anyway";
  auto saved = update([](Secrets& d) -> ChangeResult {
    d.ui.labeling = true;
    return {};
  });
  ASSERT_FALSE(saved);
  // The error names a path inside the folder and not the settings file itself: the write begins by
  // creating another file, which is why the old one survives. The exact name is left open.
  EXPECT_TRUE(saved.error().message.starts_with("create " + file().parent_path().string() + "/"))
      << saved.error().message;
  // The text of EPERM, which Linux answers when something is created in an immutable folder.
  EXPECT_NE(saved.error().message.find(": Operation not permitted"), std::string::npos) << saved.error().message;
  EXPECT_EQ(read(), before);
}

TEST_F(SecretsTest, AFolderThatCannotBeMadeAnswersTheMkdirError) {
  // A plain file in place of a parent folder makes mkdir fail with ENOTDIR for any user, root
  // included, so this test needs no skip.
  brindor::testing::write_file(home_.path() / ".local/share", "a file where the data root should be");
  auto saved = update([](Secrets&) -> ChangeResult { return {}; });
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "mkdir " + file().parent_path().string() + ": Not a directory");
}

TEST_F(SecretsTest, AStaleTemporaryFileDoesNotStopAWrite) {
  write("");
  // What an interrupted save could leave behind. A writer that insisted on creating this name
  // afresh would fail from then on.
  brindor::testing::write_file(file().string() + ".tmp", "half a write");
  EXPECT_TRUE(set_keep_history(false));
  EXPECT_FALSE(load().privacy.keep_history);
}

// Uses no fixture, so it sets up its own home and bundle id. The death check runs the statement in
// a child process and matches the message on its error output; the test process itself carries on.
TEST(SecretsDeath, UpdateInsideAChangeIsFatal) {
  brindor::testing::TempHome home;
  core::paths::init("com.brindor.client");
  EXPECT_DEATH(update([](Secrets&) -> ChangeResult {
                 (void)update([](Secrets&) -> ChangeResult { return {}; });
                 return {};
               }),
               "secrets::update called from inside a settings change");
}

// ---------------------------------------------------------------- unreadable files

TEST_F(SecretsTest, AnUnreadableFileSurvivesAsItsAsideCopyByteForByte) {
  // The check is on bytes, so the texts cover damage to syntax, encoding, type, range and
  // structure.
  const std::string broken[] = {
      "[ui]\nappearance = \"da",                                     // truncated
      "[audio]\ninput_device = \"caf\xe9\"\n",                      // bad UTF-8
      "[privacy]\nkeep_history = \"no\"\n[hotkeys]\nrecording = \"X\"\n",  // wrong type
      "[privacy]\narchive_retention_days = 4294967296\n",          // out of range
      "[ui]\n[ui]\n",                                              // duplicate table
      "ui = [\"dark\", true]\n",                                   // an array for a table
  };
  for (const auto& text : broken) {
    fs::remove_all(file().parent_path());
    write(text);
    ASSERT_TRUE(set_keep_history(false)) << text;
    const auto kept = asides(file());
    ASSERT_EQ(kept.size(), 1u) << text;
    EXPECT_EQ(brindor::testing::read_file(kept[0]), text);
    EXPECT_FALSE(load().privacy.keep_history) << text;  // the new file reads

    ASSERT_TRUE(set_keep_history(true));
    // The first save replaced the damaged file with a readable one, so the second has nothing to
    // keep aside.
    EXPECT_EQ(asides(file()).size(), 1u) << "only once: " << text;
    EXPECT_EQ(brindor::testing::read_file(kept[0]), text);
  }
}

// A value of the right type that this build does not keep goes back to its
// default with a line naming the key, and the file as it was is kept aside,
// owner-only, before the save that replaces the value.
TEST_F(SecretsTest, AValueThatGoesBackToItsDefaultIsLoggedAndItsFileKeptAside) {
  // The whole line is matched, so a change of wording in the store has to be made here too.
  constexpr std::string_view kLine =
      "secrets: privacy.archive_retention_days holds a value this build does not keep and reads as its default; "
      "the file is kept aside before the next save";
  struct Case {
    uint64_t stored;
    bool reset;  // logged and kept aside
  };
  // 7 and 31 are refused and read as 30. 0 also reads as 30 but is an accepted form, so it is
  // neither logged nor kept aside. 4294967295, the largest 32-bit number, is accepted and stays as
  // it is.
  for (const auto& c : {Case{7, true}, Case{31, true}, Case{30, false}, Case{0, false}, Case{4294967295u, false}}) {
    SCOPED_TRACE(c.stored);
    fs::remove_all(file().parent_path());
    const std::string text = fmt::format(
        "[privacy]\narchive_retention_days = {}\nkeep_history = true\n[hotkeys]\nrecording = \"OptionDouble\"\n",
        c.stored);
    // The mode is widened below so that the 0600 found on the copy cannot have been taken over
    // from the original.
    write(text);
    ::chmod(file().c_str(), 0644);
    const size_t from = messages().size();
    // Loads twice, because the count of one below must hold for repeated reads of the same
    // version.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(load().privacy.archive_retention_days, c.stored == 4294967295u ? c.stored : 30);
    const auto lines = messages();
    const auto logged = std::count(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(), kLine);
    EXPECT_EQ(logged, c.reset ? 1 : 0) << "once per version of the file";

    // Saves twice: the first replaces the odd value and keeps the copy, the second must not add
    // another.
    ASSERT_TRUE(set_keep_history(false));
    ASSERT_TRUE(set_keep_history(true));
    const auto kept = asides(file());
    ASSERT_EQ(kept.size(), c.reset ? 1u : 0u);
    if (!c.reset) continue;
    EXPECT_EQ(brindor::testing::read_file(kept[0]), text);
    EXPECT_EQ(mode_of(kept[0]), 0600u);
    EXPECT_EQ(load().hotkeys.recording, "OptionDouble");
    EXPECT_EQ(python_view(file())["privacy"]["archive_retention_days"], 30);
  }
}

// The first read of a run comes before start-up installs the log's targets:
// what went back to its default is said once they are in place, naming the
// key, and the file is kept aside before the save.
TEST_F(SecretsTest, WhatWentBackToItsDefaultBeforeTheLogWasInstalledIsSaidOnceItIs) {
  struct Case {
    std::string text;
    std::string key;
  };
  // Mixes refused values, a wrong type, negative numbers and bad bytes, since each must reach the
  // log through the delay as well.
  const Case cases[] = {
      {"[privacy]\narchive_retention_days = 7\n", "privacy.archive_retention_days"},
      {"[privacy]\narchive_retention_days = -3\n", "privacy.archive_retention_days"},
      {"[privacy]\nkeep_history = \"yes\"\n", "privacy.keep_history"},
      {"[client]\nclipboard_restore_delay_ms = -5\n", "client.clipboard_restore_delay_ms"},
      {"[audio]\ninput_device = \"caf\xe9\"\n", "audio.input_device"},
      {std::string("[profile]\ndisplay_name = \"a\0b\"\n", 32), "profile.display_name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    fs::remove_all(file().parent_path());
    write(c.text);
    install_keychain(&keychain_);  // a new run: nothing parsed yet
    // Takes the fixture's sink away first; otherwise the lines would be captured at once and the
    // delay would go untested.
    util::log::install({});
    util::log::hold_until_installed();  // as start-up does
    (void)load();
    // Measured before the sink returns, because the held lines arrive during the install that
    // follows.
    const size_t from = messages().size();
    util::log::install({log_});
    const auto lines = messages();
    EXPECT_TRUE(std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(),
                            [&](const std::string& l) { return l.find(c.key) != std::string::npos; }))
        << "no line names the key";
    (void)load();
    (void)load();
    EXPECT_EQ(messages().size(), lines.size()) << "said once, not at every read";
    ASSERT_TRUE(set_keep_history(false));
    EXPECT_EQ(asides(file()).size(), 1u);
  }
}

// Hand-edited values over the bounds the commands keep read as their
// defaults, with a line and the file kept aside; keep-warm switched off by
// hand, never chosen in the settings, is said as it goes back to on.
TEST_F(SecretsTest, ValuesOverTheCommandsBoundsReadAsTheirDefaultsAndAreSaid) {
  struct Case {
    std::string text;
    std::string key;
    std::function<bool(const Secrets&)> at_default;
  };
  // The bounds, as the file after the loop shows, are 256 for the version and the model key, 4096
  // for the path, 1024 for a device and 10000 for the delay. The model key of 257 is just one
  // over. An overlong value is dropped whole, not cut, and recordings.input goes back to unset,
  // not to an empty text.
  const Case cases[] = {
      {fmt::format("[updater]\nskipped_version = \"{}\"\n", std::string(5'000, 'v')), "updater.skipped_version",
       [](const Secrets& d) { return d.updater.skipped_version.empty(); }},
      {fmt::format("[eval]\nlocal_compare_model_path = \"/{}\"\n", std::string(8'000, 'p')),
       "eval.local_compare_model_path", [](const Secrets& d) { return d.eval.local_compare_model_path.empty(); }},
      {fmt::format("[audio]\ninput_device = \"{}\"\n", std::string(3'000, 'm')), "audio.input_device",
       [](const Secrets& d) { return d.audio.input_device.empty(); }},
      {fmt::format("[recordings]\ninput = \"{}\"\n", std::string(3'000, 'm')), "recordings.input",
       [](const Secrets& d) { return !d.recordings.input.has_value(); }},
      {fmt::format("[onboarding]\npending_model_key = \"{}\"\n", std::string(257, 'k')), "onboarding.pending_model_key",
       [](const Secrets& d) { return d.onboarding.pending_model_key.empty(); }},
      // The command refuses a delay above 10,000 ms.
      {"[client]\nclipboard_restore_delay_ms = 86400000000\n", "client.clipboard_restore_delay_ms",
       [](const Secrets& d) { return !d.client.clipboard_restore_delay_ms.has_value(); }},
      {"[inference]\nkeep_warm_plugged = false\n", "inference.keep_warm_plugged",
       [](const Secrets& d) { return d.inference.keep_warm_plugged; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    fs::remove_all(file().parent_path());
    write(c.text);
    const size_t from = messages().size();
    EXPECT_TRUE(c.at_default(load()));
    const auto lines = messages();
    EXPECT_TRUE(std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(),
                            [&](const std::string& l) { return l.find(c.key) != std::string::npos; }));
    ASSERT_TRUE(set_keep_history(false));
    EXPECT_EQ(asides(file()).size(), 1u);
    // Read again from the saved file, which must hold the default and not the refused value.
    EXPECT_TRUE(c.at_default(load()));
  }
  // At the bound each is kept.
  write(fmt::format("[updater]\nskipped_version = \"{}\"\n[eval]\nlocal_compare_model_path = \"{}\"\n[audio]\n"
                    "input_device = \"{}\"\n[inference]\nkeep_warm_plugged = false\nkeep_warm_chosen = true\n"
                    "[onboarding]\npending_model_key = \"{}\"\n[profile]\ndisplay_name = \"{}\"\n"
                    "[client]\nclipboard_restore_delay_ms = 10000\n",
                    std::string(256, 'v'), std::string(4096, 'p'), std::string(1024, 'm'), std::string(256, 'k'),
                    repeated("\u00e9", 40)));
  // Each text sits exactly at its bound, and keep_warm_chosen lets the switched-off keep-warm
  // stand. The name is 40 characters but 80 bytes, so a bound counted in bytes would fail here.
  // Not one new line may appear.
  const size_t from = messages().size();
  const auto kept = load();
  EXPECT_EQ(messages().size(), from) << messages().back();
  EXPECT_EQ(kept.client.clipboard_restore_delay_ms, 10000u);
  EXPECT_EQ(kept.updater.skipped_version.size(), 256u);
  EXPECT_EQ(kept.eval.local_compare_model_path.size(), 4096u);
  EXPECT_EQ(kept.audio.input_device.size(), 1024u);
  EXPECT_EQ(kept.onboarding.pending_model_key.size(), 256u);
  EXPECT_EQ(kept.profile.display_name, repeated("\u00e9", 40));
  EXPECT_FALSE(kept.inference.keep_warm_plugged);
}

// A hand-edited display name reads as its setter would have stored it:
// split at white space, controls gone, joined by single spaces, cut to 40
// characters. A name that changed so is said, and the file kept aside.
TEST_F(SecretsTest, HandEditedDisplayNamesReadAsTheSetterStoresThem) {
  struct Case {
    std::string stored;  // TOML text between the quotes
    std::string read;
  };
  // The first name is 51 characters long and reads as 9: spaces collapse before the cut, or Smith
  // would be lost. The doubled backslash leaves a TOML escape in the file, so the NUL appears
  // after parsing and is dropped without the rest of the name.
  const Case cases[] = {
      {"Ann" + std::string(43, ' ') + "Smith", "Ann Smith"},
      // Counted in characters, as the name a user types is cut: 41 of them in 82 bytes.
      {repeated("\u00e9", 41), repeated("\u00e9", 40)},
      {"A\\u0000B", "AB"},
      {" Ann\\tSmith ", "Ann Smith"},
      {"Ann Smith", "Ann Smith"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    fs::remove_all(file().parent_path());
    const std::string text = fmt::format("[profile]\ndisplay_name = \"{}\"\n", c.stored);
    write(text);
    const size_t from = messages().size();
    EXPECT_EQ(load().profile.display_name, c.read);
    // Compares the text in the file with the name read. The last case is equal and must cause
    // neither a line nor a copy.
    const bool changed = c.stored != c.read;
    const auto lines = messages();
    const auto naming = std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(),
                                      [](const std::string& l) { return l.find("profile.display_name") != std::string::npos; });
    EXPECT_EQ(naming, changed ? 1 : 0);
    ASSERT_TRUE(set_keep_history(false));
    const auto kept = asides(file());
    ASSERT_EQ(kept.size(), changed ? 1u : 0u);
    if (changed) {
      EXPECT_EQ(brindor::testing::read_file(kept[0]), text);
    }
    // The corrected name must be stable: reading it back changes nothing further.
    EXPECT_EQ(load().profile.display_name, c.read);
    EXPECT_EQ(python_view(file())["profile"]["display_name"], c.read);
  }
}

// A newer build's tables and keys are not written back by this one: the file
// as it was is kept aside before the save, and a line names each of them.
TEST_F(SecretsTest, UnknownTablesAndKeysAreSaidAndTheirFileKeptAside) {
  // Has an unknown key in a known table and a whole unknown table. The first is named with its
  // table, the second by the table alone.
  const std::string text = "[ui]\nappearance = \"dark\"\ntheme = \"solarized\"\n[sync]\nenabled = true\n";
  write(text);
  EXPECT_EQ(load().ui.appearance, "dark");
  EXPECT_TRUE(warned("ui.theme"));
  EXPECT_TRUE(warned("secrets: sync is not a setting of this build"));
  ASSERT_TRUE(set_keep_history(false));
  const auto kept = asides(file());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(brindor::testing::read_file(kept[0]), text);
  EXPECT_EQ(load().ui.appearance, "dark");
  ASSERT_TRUE(set_keep_history(true));
  EXPECT_EQ(asides(file()).size(), 1u) << "the file this build wrote has nothing unknown";
}

TEST_F(SecretsTest, AnAsideAlreadyKeptIsNotMadeTwice) {
  const std::string text = "[ui]\nlabeling = 2\n";
  write(text);
  // Holds the same bytes as the damaged file under a name of its own, as if an earlier run had
  // kept it. The save must notice that and leave the count at one.
  brindor::testing::write_file(file().string() + ".unreadable-100", text);
  ASSERT_TRUE(set_keep_history(false));
  ASSERT_EQ(asides(file()).size(), 1u);
}

// The copy comes before the new file, so the error speaks of keeping and not of creating. Going on
// without the copy would destroy what could not be read.
TEST_F(SecretsTest, AnAsideThatCannotBeMadeStopsTheWrite) {
  write("[ui]\nlabeling = 2\n");
  const auto before = read();
  ReadOnlyFolder guard(file().parent_path());
  if (!guard.effective()) GTEST_SKIP() << "this file system lets the test user write anyway";
  auto saved = set_keep_history(false);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message.starts_with("keep " + file().string() + " as ")) << saved.error().message;
  EXPECT_EQ(read(), before);
}

// ---------------------------------------------------------------- keychain

TEST_F(SecretsTest, TheKeyLivesInTheKeychainNotTheFile) {
  ASSERT_TRUE(update([](Secrets& d) -> ChangeResult {
    d.cohere.api_key = "sk-new";
    return {};
  }));
  EXPECT_EQ(python_view(file())["cohere"]["api_key"], "");
  EXPECT_EQ(stored_key(), "sk-new");
  EXPECT_EQ(load().cohere.api_key, "sk-new");

  // The keychain item wins over a value in the file.
  write("[cohere]\napi_key = \"from-file\"\n");
  EXPECT_EQ(load().cohere.api_key, "sk-new");
}

TEST_F(SecretsTest, AKeyLeftInTheFileMovesIntoTheKeychain) {
  write("[cohere]\napi_key = \"legacy\"\n");
  // A load takes the key from the file when the keychain has none, but moves nothing; the move
  // comes with the next save, whatever that save was for.
  EXPECT_EQ(load().cohere.api_key, "legacy");
  ASSERT_TRUE(set_keep_history(false));
  EXPECT_EQ(stored_key(), "legacy");
  EXPECT_EQ(python_view(file())["cohere"]["api_key"], "");
  EXPECT_EQ(load().cohere.api_key, "legacy");
}

TEST_F(SecretsTest, AnUnchangedKeyNeverTouchesTheKeychain) {
  put_key("sk-1");
  // The flag goes true, false, true, so the settings really change while the key does not. Writing
  // the key each time would reach for the keychain at every save.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(set_keep_history(i % 2 == 0));
  EXPECT_EQ(keychain_.count(Op::Write), 0u);
  EXPECT_EQ(keychain_.count(Op::Remove), 0u);
}

TEST_F(SecretsTest, AFailedKeychainReadNeverLeadsToDeletingTheKey) {
  put_key("sk-keep");
  // The item is still there but unseen. The loaded key is therefore blank, which must not be taken
  // for a wish to clear it, not even by a reset to defaults.
  keychain_.fail_reads("keychain locked");
  EXPECT_EQ(load().cohere.api_key, "");  // counts as no item
  ASSERT_TRUE(set_keep_history(false));
  ASSERT_TRUE(reset_to_defaults());  // nothing known to remove, so nothing is removed
  EXPECT_EQ(keychain_.count(Op::Remove), 0u);
  EXPECT_EQ(keychain_.count(Op::Write), 0u);
  keychain_.fail_reads(std::nullopt);
  EXPECT_EQ(stored_key(), "sk-keep");
  // The failed read was not kept as the answer; once reads work, the key is back without a new
  // run.
  EXPECT_EQ(load().cohere.api_key, "sk-keep");
}

TEST_F(SecretsTest, AKeyInTheFileStaysThereWhileTheKeychainCannotBeRead) {
  write("[cohere]\napi_key = \"legacy\"\n");
  keychain_.fail_reads("keychain locked");
  // Saving a blank here would lose the sole copy of the key, so the file keeps it until the
  // keychain can be asked.
  ASSERT_TRUE(set_keep_history(false));
  EXPECT_EQ(python_view(file())["cohere"]["api_key"], "legacy");

  // Clearing it cannot be confirmed: refused, nothing written.
  const auto before = read();
  // Clearing just the file could leave an item behind that nobody saw, and the key would return
  // later. The call fails instead of claiming success.
  auto cleared = clear_api_key();
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().message, "keychain: the cloud key could not be read, so it was not removed");
  EXPECT_EQ(read(), before);

  keychain_.fail_reads(std::nullopt);
  // The first save after reads recover completes the move: key into the keychain, blank into the
  // file.
  ASSERT_TRUE(set_keep_history(true));
  EXPECT_EQ(stored_key(), "legacy");
  EXPECT_EQ(python_view(file())["cohere"]["api_key"], "");
}

TEST_F(SecretsTest, ClearingTheKeyRemovesTheItem) {
  put_key("sk-1");
  ASSERT_TRUE(clear_api_key());
  EXPECT_EQ(stored_key(), std::nullopt);
  EXPECT_EQ(load().cohere.api_key, "");
}

TEST_F(SecretsTest, AKeychainThatRefusesTheKeyStopsTheWrite) {
  write("[ui]\nlabeling = true\n");
  const auto before = read();
  // The keychain is dealt with before the file, so a refusal leaves the file bytes alone. The
  // other order could leave a blank in the file and no key anywhere.
  keychain_.fail_writes("denied");
  auto saved = update([](Secrets& d) -> ChangeResult {
    d.cohere.api_key = "sk-2";
    return {};
  });
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "keychain: the cloud key was not stored: denied");
  EXPECT_EQ(read(), before);

  // The second half is the same rule for removal: the item has to exist first, or there would be
  // nothing to refuse.
  put_key("sk-1");
  keychain_.fail_removes("denied");
  auto cleared = clear_api_key();
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().message, "keychain: the cloud key was not removed: denied");
  EXPECT_EQ(read(), before);
}

TEST_F(SecretsTest, WithoutAKeychainOnlyAKeyChangeFails) {
  // With no keychain at all, settings other than the key still save; an attempt to set a key is
  // answered with an error instead of falling back to the file.
  install_keychain(nullptr);
  EXPECT_TRUE(set_keep_history(false));
  auto saved = update([](Secrets& d) -> ChangeResult {
    d.cohere.api_key = "sk";
    return {};
  });
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "keychain: the cloud key was not stored: no keychain is available");
}

// ---------------------------------------------------------------- meetings input, ui key

TEST_F(SecretsTest, MeetingsInputBringsTheRecordingsTableBack) {
  // An empty text is a choice of its own, different from unset, so it is enough to make the table
  // appear in the file.
  ASSERT_TRUE(set_meetings_input(""));
  EXPECT_EQ(python_view(file())["recordings"], Json::parse(R"({"chat_notice_seen": false, "input": ""})"));
  ASSERT_TRUE(set_meetings_input("USB Audio"));
  EXPECT_EQ(load().recordings.input, "USB Audio");
}

TEST_F(SecretsTest, UiKeyInFile) {
  struct Case {
    std::optional<std::string> text;
    bool answer;
  };
  // The answer is about presence, not value: an inline table holding false counts as true. The key
  // must sit in ui and have a value that parses, so the audio table, the cut-off tru and the bad
  // byte all answer false.
  const Case cases[] = {
      {std::nullopt, false},
      {"[ui]\nappearance = \"dark\"\n", false},
      {"[ui]\nhud_native_banners = true\n", true},
      {"ui = { hud_native_banners = false }\n", true},
      {"ui = 3\n", false},
      {"[audio]\nhud_native_banners = true\n", false},
      {"[ui]\nhud_native_banners = tru", false},
      {"[ui]\nhud_native_banners = \"\xff\"\n", false},
  };
  for (const auto& c : cases) {
    // Removing a file that is not there is no error, which the first case relies on. A case
    // without text then runs with no file.
    fs::remove(file());
    if (c.text) write(*c.text);
    EXPECT_EQ(ui_key_in_file("hud_native_banners"), c.answer) << c.text.value_or("(no file)");
  }
}

// ---------------------------------------------------------------- concurrency

// One key per thread, each bumped by a read-change-write; a lost update
// shows as a count below the number of bumps.
struct Counter {
  // One pair for each writer: bump is the change made inside update, and count finds the number of
  // bumps again in the finished file as Python reads it.
  std::function<void(Secrets&)> bump;
  std::function<int64_t(const Json&)> count;
};

std::vector<Counter> sixteen_counters() {
  std::vector<Counter> out;
  // The first eight share a single list, where a lost update is most likely to show. The prefix
  // tells their entries apart, and each new one is numbered by those already there: the third from
  // thread 3 is t3-2.
  for (int t = 0; t < 8; ++t) {
    const std::string prefix = "t" + std::to_string(t) + "-";
    auto count_in = [prefix](const std::vector<std::string>& packs) {
      return static_cast<int64_t>(std::count_if(packs.begin(), packs.end(), [&](const std::string& p) { return p.starts_with(prefix); }));
    };
    out.push_back({[prefix, count_in](Secrets& d) {
                     d.vocab.enabled_packs.push_back(prefix + std::to_string(count_in(d.vocab.enabled_packs)));
                   },
                   [count_in](const Json& v) { return count_in(v["vocab"]["enabled_packs"].get<std::vector<std::string>>()); }});
  }
  // The other eight each have a key of their own, so a writer that saved an old copy of the
  // document would undo a neighbour's count.
  out.push_back({[](Secrets& d) { d.updater.snooze_until += 1; },
                 [](const Json& v) { return v["updater"]["snooze_until"].get<int64_t>(); }});
  out.push_back({[](Secrets& d) { d.vocab.rivozuv_invite_snoozes += 1; },
                 [](const Json& v) { return v["vocab"]["rivozuv_invite_snoozes"].get<int64_t>(); }});
  out.push_back({[](Secrets& d) { d.hotkeys.hold_hint_shown += 1; },
                 [](const Json& v) { return v["hotkeys"]["hold_hint_shown"].get<int64_t>(); }});
  // Unset counts as 0, so the first bump stores 1. The final 200 is well below the 10000 at which
  // a stored delay would be dropped.
  out.push_back({[](Secrets& d) { d.client.clipboard_restore_delay_ms = d.client.clipboard_restore_delay_ms.value_or(0) + 1; },
                 [](const Json& v) { return v["client"]["clipboard_restore_delay_ms"].get<int64_t>(); }});
  out.push_back({[](Secrets& d) { d.vocab.rivozuv_invite_snoozed_until = d.vocab.rivozuv_invite_snoozed_until.value_or(0) + 1; },
                 [](const Json& v) { return v["vocab"]["rivozuv_invite_snoozed_until"].get<int64_t>(); }});
  // A count in digits: the name is read back only up to 40 characters.
  auto name_count = [](const std::string& name) -> int64_t { return name.empty() ? 0 : std::stoll(name); };
  out.push_back({[name_count](Secrets& d) { d.profile.display_name = std::to_string(name_count(d.profile.display_name) + 1); },
                 [name_count](const Json& v) { return name_count(v["profile"]["display_name"].get<std::string>()); }});
  out.push_back({[](Secrets& d) { d.eval.local_compare_model_path += "y"; },
                 [](const Json& v) { return static_cast<int64_t>(v["eval"]["local_compare_model_path"].get<std::string>().size()); }});
  // The length is the count. This key reads as empty above 256 characters, so the number of
  // updates for each writer has to stay within that.
  out.push_back({[](Secrets& d) { d.onboarding.pending_model_key += "z"; },
                 [](const Json& v) { return static_cast<int64_t>(v["onboarding"]["pending_model_key"].get<std::string>().size()); }});
  return out;
}

TEST_F(SecretsTest, ConcurrentUpdatesNeverLoseAChange) {
  constexpr int kUpdates = 200;
  // The writers hold references to these counters, so the vector must outlive them and not grow
  // while they run.
  const auto counters = sixteen_counters();
  ASSERT_EQ(counters.size(), 16u);
  std::atomic<bool> done{false};
  std::atomic<int> reader_faults{0};
  std::thread reader([&] {
    int64_t seen = 0;
    while (!done.load()) {
      const auto d = load();
      // Adds two counts that can just grow, up to 8 times 200 entries plus 200. A half-written
      // file read as defaults would drop the sum towards 0, and an older file would lower it as
      // well.
      const auto total = static_cast<int64_t>(d.vocab.enabled_packs.size()) + d.updater.snooze_until;
      if (total < seen) reader_faults++;  // an older or a partial file
      seen = total;
    }
  });
  std::vector<std::thread> writers;
  for (const auto& counter : counters) {
    writers.emplace_back([&counter] {
      for (int i = 0; i < kUpdates; ++i) {
        // The new value is worked out inside the change, from the document update hands over.
        // Loading first and saving later would let another writer in between.
        auto saved = update([&](Secrets& d) -> ChangeResult {
          counter.bump(d);
          return {};
        });
        // A failed assertion leaves this writer's function and not the test, so the joins below
        // still happen.
        ASSERT_TRUE(saved) << saved.error().message;
      }
    });
  }
  // Writers are joined before the flag is set, which keeps the reader loading for as long as
  // anything is being written.
  for (auto& w : writers) w.join();
  done = true;
  reader.join();

  EXPECT_EQ(reader_faults.load(), 0);
  EXPECT_FALSE(warned("treating as empty"));
  const auto view = python_view(file());
  // Equality catches both a lost bump and one applied twice.
  for (size_t i = 0; i < counters.size(); ++i) EXPECT_EQ(counters[i].count(view), kUpdates) << "counter " << i;
}

}  // namespace
}  // namespace brindor::core::secrets
