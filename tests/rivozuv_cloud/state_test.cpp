/*
 * Checks the cloud state file: the exact text written, what loading accepts, and which stored
 * fields a save may replace. write_state_at() stores a state as given. save_state_at() keeps the
 * profile and consent already on disk, and save_run_state_at() also merges the read floor and the
 * sent watermark if the history changed meanwhile. Code that loads, edits and writes back by
 * itself has to hold state_write_lock() throughout; the two saves are called without it. Python's
 * json serves as an outside reference for the format.
 */
#include "rivozuv_cloud/state.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

#include "log_capture.h"
#include "paths_once.h"
#include "platform/posix/process.h"
#include "support/temp_home.h"
#include "util/json.h"

namespace brindor::rivozuv_cloud {
namespace {

namespace fs = std::filesystem;
using brindor::testing::read_file;
using brindor::testing::TempDir;
using brindor::testing::write_file;

// Unset consent and run time are written as null, while an unset read_floor_ts is left out. The
// literal stops at the brace, so a final newline in the file would fail the comparison.
constexpr std::string_view kFreshText = R"({
  "consented_at": null,
  "month": "",
  "spent_micro_usd": 0,
  "last_call_day": "",
  "last_sent_ts": 0,
  "last_run_at": null,
  "last_outcome": "",
  "last_risk_mentions": 0,
  "last_old_window_risk_mentions": 0,
  "optin_day": "",
  "words_sent_total": 0,
  "last_scheduled_day": "",
  "last_scheduled_try_day": "",
  "scheduled_not_before_ts": 0,
  "run_now_month": "",
  "run_now_count": 0,
  "profile": {
    "i_am": "",
    "i_dictate": ""
  }
})";

CloudState full_state() {
  CloudState s;
  s.consented_at = "2026-03-01T23:30:00-05:00";
  s.month = "2026-03";
  // The largest unsigned 64-bit value; passing through a signed or floating type on the way to
  // disk and back would change it. last_risk_mentions below does the same for 32 bits.
  s.spent_micro_usd = 18'446'744'073'709'551'615ull;
  s.last_call_day = "2026-03-02";
  s.last_sent_ts = -42;
  s.last_run_at = "2026-03-02T08:00:00+01:00";
  s.last_outcome = "running";
  s.last_risk_mentions = 4'294'967'295u;
  s.last_old_window_risk_mentions = 7;
  s.optin_day = "2026-03-01";
  s.words_sent_total = 123'456;
  s.last_scheduled_day = "2026-03-02";
  s.last_scheduled_try_day = "2026-03-03";
  s.scheduled_not_before_ts = 1'772'500'000;
  s.run_now_month = "2026-03";
  s.run_now_count = 3;
  s.read_floor_ts = 1'772'400'000;
  // Mixes characters JSON must escape (quote, backslash, newline, tab, 0x01) with ones that may
  // stand as they are (0x7f, accents, U+2028, a character beyond 16 bits), where two JSON writers
  // can easily differ.
  s.profile = {"Zo\u00eb, \"cardiologue\" \\ \u00e0 Montr\u00e9al\n", "notes\tde consultation \x01\x7f \u65e5\u672c\u8a9e \U0001F600 \u2028"};
  return s;
}

// What Python's json.dumps(indent=2, ensure_ascii=False) writes for the same fields in the same order.
std::string python_dump_of(const fs::path& file) {
  // The key order of the file survives the round trip through Python, so equal text proves
  // spacing, escapes and number format but not the order of fields.
  const std::string script =
      "import json, sys\n"
      "text = open(sys.argv[1], encoding='utf-8').read()\n"
      "sys.stdout.write(json.dumps(json.loads(text), indent=2, ensure_ascii=False))\n";
  auto run = platform::posix::run_tool("/usr/bin/python3", {"-c", script, file.string()},
                                       platform::posix::minimal_environment(), std::chrono::seconds(30));
  EXPECT_TRUE(run && run->status.code == 0) << "python3 could not read the state file";
  return run ? run->output : std::string();
}

TEST(StateFile, FreshStateHasNullsNoReadFloorAndNoFinalNewline) {
  TempDir dir;
  const auto path = dir.path() / "rivozuv-cloud.json";
  ASSERT_TRUE(write_state_at(path, CloudState{}));
  EXPECT_EQ(read_file(path), kFreshText);
  EXPECT_EQ(load_state_at(path), CloudState{});
}

TEST(StateFile, WritesByteForByteAsPythonDoesInFieldOrder) {
  TempDir dir;
  for (const auto& [name, state] : {std::pair{"fresh", CloudState{}}, std::pair{"full", full_state()}}) {
    SCOPED_TRACE(name);
    const auto path = dir.path() / (std::string(name) + ".json");
    ASSERT_TRUE(write_state_at(path, state));
    const std::string text = read_file(path);
    EXPECT_EQ(text, python_dump_of(path));
    EXPECT_EQ(load_state_at(path), state);

    // The field order needs an ordered parse, as a plain Json sorts its keys. The fresh state
    // lacks read_floor_ts, so that key is taken out of the expected list for it.
    const auto parsed = util::parse_strict_ordered(text);
    ASSERT_TRUE(parsed);
    std::vector<std::string> keys;
    for (const auto& item : parsed->items()) keys.push_back(item.key());
    std::vector<std::string> expected = {"consented_at", "month", "spent_micro_usd", "last_call_day", "last_sent_ts",
                                         "last_run_at", "last_outcome", "last_risk_mentions",
                                         "last_old_window_risk_mentions", "optin_day", "words_sent_total",
                                         "last_scheduled_day", "last_scheduled_try_day", "scheduled_not_before_ts",
                                         "run_now_month", "run_now_count", "read_floor_ts", "profile"};
    if (!state.read_floor_ts) std::erase(expected, "read_floor_ts");
    EXPECT_EQ(keys, expected);
  }
}

TEST(StateFile, ReadsTolerantlyButAllOrNothing) {
  CloudState with_month;
  with_month.month = "2026-03";
  CloudState no_words = full_state();
  no_words.words_sent_total = 0;
  CloudState from_array;
  from_array.consented_at = "2026-03-01T10:00:00Z";
  from_array.month = "2026-03";
  from_array.spent_micro_usd = 5;
  CloudState negative_ts;
  negative_ts.last_sent_ts = -5;
  CloudState half_profile;
  half_profile.profile = {"a", ""};
  CloudState both_profile;
  both_profile.profile = {"a", "b"};

  // The full state's text without its words_sent_total line.
  std::string full_text = *state_text(full_state());
  // Cuts one whole line, from its indentation through its newline. The text stays valid JSON
  // because the line carries its own comma and is not the last field.
  std::string without_words = full_text;
  const auto at = without_words.find("  \"words_sent_total\"");
  without_words.erase(at, without_words.find('\n', at) + 1 - at);

  struct Case {
    const char* name;
    std::string text;
    CloudState expected;
  };
  // Absent keys take fresh values and unknown ones are ignored, but one bad value discards the
  // whole file: month null loses the valid consent beside it. An array is read by position in
  // field order, so three items fill consent, month and spending and the rest stay fresh; 18 items
  // are the maximum, and a 19th makes "too long" fail. Integers must be written as such and fit:
  // 1.0 is refused, and so is 4294967296, one past 32 bits.
  const std::vector<Case> cases = {
      {"empty object", "{}", {}},
      {"extra key", R"({"month":"2026-03","nope":[1]})", with_month},
      {"month null (consent lost too)", R"({"consented_at":"2026-03-01T10:00:00Z","month":null})", {}},
      {"no words_sent_total", without_words, no_words},
      {"array form, trailing values fresh", R"(["2026-03-01T10:00:00Z","2026-03",5])", from_array},
      {"array form, too long", R"([null,"",0,"",0,null,"",0,0,"",0,"","",0,"",0,null,{},1])", {}},
      {"array form, whole", R"([null,"",0,"",0,null,"",0,0,"",0,"","",0,"",0,null,["a","b"]])", both_profile},
      {"negative unsigned", R"({"spent_micro_usd":-1})", {}},
      {"fraction in a signed field", R"({"last_sent_ts":1.5})", {}},
      {"whole float in an integer field", R"({"run_now_count":1.0})", {}},
      {"past 32 bits", R"({"run_now_count":4294967296})", {}},
      {"past signed 64 bits", R"({"last_sent_ts":9223372036854775808})", {}},
      {"negative signed", R"({"last_sent_ts":-5})", negative_ts},
      {"read floor null", R"({"read_floor_ts":null})", {}},
      {"profile with one key", R"({"profile":{"i_am":"a","other":1}})", half_profile},
      {"profile as array", R"({"profile":["a","b"]})", both_profile},
      {"profile of the wrong type", R"({"profile":{"i_am":3}})", {}},
      {"profile null", R"({"profile":null})", {}},
      {"consent of the wrong type", R"({"consented_at":5})", {}},
      {"repeated key", R"({"month":"2026-03","month":"2026-04"})", {}},
      {"not JSON", "{", {}},
      {"a text", R"("state")", {}},
  };
  TempDir dir;
  const auto path = dir.path() / "rivozuv-cloud.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.text);
    EXPECT_EQ(load_state_at(path), c.expected);
  }
  EXPECT_EQ(load_state_at(dir.path() / "missing.json"), CloudState{});
}

TEST(StateFile, AnExtraKeyIsGoneAfterTheNextSave) {
  TempDir dir;
  const auto path = dir.path() / "rivozuv-cloud.json";
  write_file(path, R"({"month":"2026-03","nope":1})");
  // The load keeps known fields only, so the save has nothing to write for nope.
  ASSERT_TRUE(save_state_at(path, load_state_at(path)));
  EXPECT_EQ(read_file(path).find("nope"), std::string::npos);
  EXPECT_EQ(load_state_at(path).month, "2026-03");
}

TEST(StateFile, WritesOwnerOnly) {
  TempDir dir;
  const auto path = dir.path() / "rivozuv-cloud.json";
  // With a mask of 0 the mode comes from the writer alone; a mask of 077 would turn even 0666 into
  // 0600 and hide the difference. The mask belongs to the whole process, so it is put back before
  // an ASSERT can leave the test.
  const mode_t old = ::umask(0);
  const auto written = write_state_at(path, full_state());
  ::umask(old);
  ASSERT_TRUE(written);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(StateFile, AFailedWriteWarnsAndLeavesTheStoredFile) {
  testing::LogCapture logs;
  TempDir dir;
  // A folder where the file should be: the rename over it fails.
  const auto path = dir.path() / "rivozuv-cloud.json";
  fs::create_directories(path / "inside");
  EXPECT_EQ(write_state_at(path, full_state()), std::unexpected(StateError::WriteFailed));
  EXPECT_TRUE(fs::is_directory(path / "inside"));
  // And a text that is not UTF-8 fails before anything is written or logged.
  CloudState broken;
  // The byte 0xff occurs in no valid UTF-8 text. This refusal is silent, which is why one log line
  // is expected below for two failed writes.
  broken.month = "\xff";
  EXPECT_EQ(write_state_at(dir.path() / "other.json", broken), std::unexpected(StateError::WriteFailed));
  EXPECT_FALSE(fs::exists(dir.path() / "other.json"));

  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[WARN][brindor::rivozuv_cloud] rivozuv_cloud: state write failed"), std::string::npos);
}

TEST(StateSave, ThePlainSaveKeepsTheStoredProfileAndConsent) {
  TempDir dir;
  const auto path = dir.path() / "rivozuv-cloud.json";
  CloudState stored;
  stored.profile = {"stored", "profile"};
  stored.consented_at = "2026-03-01T10:00:00+01:00";
  ASSERT_TRUE(write_state_at(path, stored));

  // The given state has no consent and another profile, and the stored values win over both, so a
  // plain save can neither withdraw consent nor edit the profile.
  CloudState given = full_state();
  given.consented_at.reset();
  ASSERT_TRUE(save_state_at(path, given));
  CloudState expected = given;
  expected.profile = stored.profile;
  expected.consented_at = stored.consented_at;
  EXPECT_EQ(load_state_at(path), expected);

  // Without a stored file: the fresh profile and no consent.
  const auto other = dir.path() / "other.json";
  // full_state() carries consent, but with nothing stored none is written.
  ASSERT_TRUE(save_state_at(other, full_state()));
  EXPECT_EQ(load_state_at(other).profile, Profile{});
  EXPECT_EQ(load_state_at(other).consented_at, std::nullopt);
}

TEST(StateSave, TheRunsSaveMergesFloorAndWatermarkOnlyWhenTheHistoryChanged) {
  struct Case {
    const char* name;
    bool history_changed;
    std::optional<int64_t> stored_floor, given_floor, floor;
    int64_t stored_sent, given_sent, sent;
  };
  // A changed history takes the larger of stored and given, an unset floor losing to a set one:
  // 100 and 50 give 100, -5 and -10 give -5. With an unchanged history the given values stand even
  // when smaller, so a stored watermark of 300 becomes 200.
  const std::vector<Case> cases = {
      {"stored floor larger", true, 100, 50, 100, 300, 200, 300},
      {"stored floor unset", true, std::nullopt, 50, 50, 200, 300, 300},
      {"given floor unset", true, 100, std::nullopt, 100, -5, -10, -5},
      {"neither floor", true, std::nullopt, std::nullopt, std::nullopt, -10, -5, -5},
      {"unchanged history: given floor", false, 100, 50, 50, 300, 200, 200},
      {"unchanged history: given unset", false, 100, std::nullopt, std::nullopt, 300, 200, 200},
  };
  TempDir dir;
  const auto path = dir.path() / "rivozuv-cloud.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CloudState stored;
    stored.read_floor_ts = c.stored_floor;
    stored.last_sent_ts = c.stored_sent;
    stored.profile = {"stored", ""};
    stored.consented_at = std::nullopt;  // withdrawn while the run was out
    ASSERT_TRUE(write_state_at(path, stored));

    CloudState given = full_state();  // consented when the run began
    given.read_floor_ts = c.given_floor;
    given.last_sent_ts = c.given_sent;
    ASSERT_TRUE(save_run_state_at(path, given, c.history_changed));

    CloudState expected = given;
    expected.read_floor_ts = c.floor;
    expected.last_sent_ts = c.sent;
    expected.profile = stored.profile;
    expected.consented_at = std::nullopt;
    EXPECT_EQ(load_state_at(path), expected);
  }
}

// Profile and consent each have one writer; the saves of runs holding copies
// read long before must never undo what those writers stored.
TEST(StateSave, SixteenWritersNeverLoseTheStoredProfileOrConsent) {
  TempDir dir;
  const auto path = dir.path() / "rivozuv-cloud.json";
  constexpr int kRounds = 40;
  Profile last_profile;                    // guarded by state_write_lock()
  std::optional<std::string> last_consent;  // guarded by state_write_lock()

  auto profile_writer = [&](int id) {
    for (int i = 0; i < kRounds; ++i) {
      // The lock spans load, edit and write; released in between, another thread's save could be
      // overwritten with older fields. last_profile is set under the same hold, so it names the
      // write that came last.
      std::lock_guard lock(state_write_lock());
      CloudState s = load_state_at(path);
      s.profile = {"writer " + std::to_string(id), "round " + std::to_string(i)};
      if (write_state_at(path, s)) last_profile = s.profile;
    }
  };
  auto consent_writer = [&](int id) {
    for (int i = 0; i < kRounds; ++i) {
      std::lock_guard lock(state_write_lock());
      CloudState s = load_state_at(path);
      // Even rounds stamp a day from 01 to 04 by writer, odd rounds withdraw. Each writer ends on
      // round 39, so with successful writes the final consent is unset.
      s.consented_at = (i % 2) ? std::optional<std::string>() : "2026-03-0" + std::to_string(id % 9 + 1) + "T10:00:00Z";
      if (write_state_at(path, s)) last_consent = s.consented_at;
    }
  };
  auto run_saver = [&](int id) {
    for (int i = 0; i < kRounds; ++i) {
      CloudState stale = full_state();
      stale.profile = {"stale run", std::to_string(id)};
      stale.consented_at = "1999-01-01T00:00:00Z";
      stale.words_sent_total = static_cast<uint64_t>(i);
      // Odd ids use the run save, with the history flag alternating per round, and even ids the
      // plain one. Neither may let the consent and profile in stale reach the disk.
      const bool ok = (id % 2) ? save_run_state_at(path, stale, i % 2 == 0).has_value()
                               : save_state_at(path, stale).has_value();
      EXPECT_TRUE(ok);
    }
  };

  std::vector<std::thread> threads;
  for (int id = 0; id < 4; ++id) threads.emplace_back(profile_writer, id);
  for (int id = 0; id < 4; ++id) threads.emplace_back(consent_writer, id);
  for (int id = 0; id < 8; ++id) threads.emplace_back(run_saver, id);
  for (auto& t : threads) t.join();

  const CloudState stored = load_state_at(path);
  EXPECT_EQ(stored.profile, last_profile);
  EXPECT_EQ(stored.consented_at, last_consent);
  EXPECT_NE(stored.consented_at, std::optional<std::string>("1999-01-01T00:00:00Z"));
}

TEST(StateFile, LoadStateReadsTheDataFolder) {
  testing::init_paths_once();
  brindor::testing::TempHome home;
  // Without a file the load gives the fresh state. The path is found through the data folder, so
  // TempHome has to stay alive to the end.
  EXPECT_EQ(load_state(), CloudState{});
  fs::create_directories(state_path().parent_path());
  CloudState s;
  s.month = "2026-03";
  ASSERT_TRUE(save_state(s));
  EXPECT_EQ(state_path().filename(), "rivozuv-cloud.json");
  EXPECT_EQ(load_state().month, "2026-03");
}

}  // namespace
}  // namespace brindor::rivozuv_cloud
