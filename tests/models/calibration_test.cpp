/*
 * Runs calibration takes against a simulated microphone and checks what they leave on disk, one
 * WAV file and one manifest line per saved take. The fixture owns the simulated host, the audio
 * controller, the app state and a Takes object, which works in a folder under a temporary HOME. A
 * running take sets the global CALIBRATION_ACTIVE flag and holds the capture owner, so tests that
 * refuse, cancel or break a take check that both are released. The remaining tests cover the
 * status summary, the reset and the hidden-model list, which work on files in the same folder.
 */
#include "models/calibration.h"

#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "../history/wav_check.h"
#include "audio/audio_controller.h"
#include "audio/fake_source.h"
#include "core/state.h"
#include "dev_tools_fixture.h"
#include "platform/sim/sim_audio_host.h"
#include "util/log.h"
#include "util/read_file.h"
#include "voice-server/testkit/server_process.h"

namespace brindor::models::calibration {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dictation::capture_owner::Owner;
// Adding an input again under this id is how a test swaps the device's behaviour, as the
// failed-start test does.
constexpr platform::AudioDeviceId kMic = 1;

// An unreadable file becomes the text `<missing>`, so a comparison fails with a readable value
// instead of stopping the test.
std::string read(const fs::path& p) { return util::read_file(p).value_or("<missing>"); }
// Replaces the whole file. Binary mode keeps line endings as given, which the status test needs
// for its `\r\n` row.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
// Expects each line to be complete JSON and the file to exist, since `<missing>` does not parse.
// Tests with broken rows go through recordings_status instead.
std::vector<util::Json> manifest_rows(const fs::path& dir) {
  std::vector<util::Json> rows;
  std::istringstream lines(read(dir / kManifestName));
  for (std::string line; std::getline(lines, line);) rows.push_back(util::Json::parse(line));
  return rows;
}

// Member order matters here: the controller is spawned on `host`, and `takes` is built from
// `audio`, `state` and `dir`, so those are declared before it. Destruction runs the other way and
// drops `takes` first. The base class sets up HOME before any of them, which lets `dir` be
// computed in its initializer.
class CalibrationTest : public models::testing::DevBuildTest {
 protected:
  // The fake-input variable is cleared first, because a value left in the environment would
  // replace the simulated microphone with a WAV file. The device is 16 kHz mono I16, the same
  // format the saved file is checked for.
  CalibrationTest() {
    ::unsetenv(std::string(audio::kFakeInputWavVar).c_str());
    util::log::install({log});
    host.add_input({.id = kMic, .name = "Desk Mic", .config = platform::StreamConfig{16000, 1, platform::SampleFormat::I16}});
    host.set_default_input(kMic);
  }
  // Cancelling covers a test that stopped early on a failed assertion with a take still running;
  // otherwise the global flag and owner would leak into the next test. It comes before the sink is
  // removed.
  ~CalibrationTest() override {
    takes.cancel();
    util::log::install({});
  }
  // A take of `samples` 16 kHz samples.
  std::expected<Saved, std::string> take(std::string_view passage, size_t samples, std::string_view truth = "the text") {
    // A refused start returns its error before any audio is fed, so callers see start and stop
    // failures through the same result.
    if (auto started = takes.start(passage); !started) return std::unexpected(started.error());
    if (samples > 0) host.feed(kMic, std::vector<int16_t>(samples, 1000));
    // Stopping before the fed samples have been consumed could shorten the take, and the exact
    // durations checked by the tests would then vary from run to run.
    EXPECT_TRUE(host.wait_drained(kMic, 5s));
    return takes.stop(passage, truth);
  }

  std::shared_ptr<util::log::CaptureSink> log = std::make_shared<util::log::CaptureSink>();
  platform::sim::SimAudioHost host;
  std::shared_ptr<audio::AudioController> audio = audio::AudioController::spawn(host);
  std::shared_ptr<core::state::AppState> state = std::make_shared<core::state::AppState>();
  fs::path dir = calibration_dir();
  Takes takes{{.audio = audio,
               .recorder_idle = [this] { return state->is_idle(); },
               .dir = dir,
               .language = [] { return std::string("en"); }}};
};

// 8000 samples at 16 kHz last 500 ms and take 16000 bytes as 16-bit mono, after a 44-byte WAV
// header.
TEST_F(CalibrationTest, ATakeIsAWavAndOneRowOfEightKeys) {
  auto saved = take("p1", 8000, "hello there");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->duration_ms, 500u);
  const fs::path wav = saved->audio_path;
  EXPECT_EQ(wav.parent_path(), dir);
  const std::string bytes = read(wav);
  ASSERT_EQ(bytes.size(), 44u + 16000u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  const auto report = history::test::soxi_report(wav);
  EXPECT_NE(report.find("Sample Rate    : 16000"), std::string::npos) << report;
  EXPECT_NE(report.find("Channels       : 1"), std::string::npos) << report;

  const std::string text = read(dir / kManifestName);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // The ordered parser keeps the keys as they stand in the file, so the comparison below also
  // fixes their alphabetical order, not just their names.
  const auto row = util::OrderedJson::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : row.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"audio_path", "captured_at", "device", "duration_ms", "ground_truth",
                                            "language", "passage_id", "session_id"}));
  EXPECT_EQ(row["audio_path"], saved->audio_path);
  EXPECT_EQ(row["device"], "Desk Mic");
  EXPECT_EQ(row["duration_ms"], 500);
  EXPECT_EQ(row["ground_truth"], "hello there");
  EXPECT_EQ(row["language"], "en");
  EXPECT_EQ(row["passage_id"], "p1");
  const std::string session = row["session_id"];
  EXPECT_EQ(wav.filename(), session + ".wav");
  // The session id is the passage, a dash and a 20-character stamp such as 20250301-093015.042Z,
  // so for the two characters of `p1` the length is 2 + 21.
  EXPECT_TRUE(session.starts_with("p1-") && session.size() == 2 + 21) << session;
  EXPECT_FALSE(CALIBRATION_ACTIVE.load());
  EXPECT_EQ(dictation::capture_owner::current(), Owner::Free);
  EXPECT_TRUE(log->contains("calibration: saved " + session + " (500ms)"));
}

// The argument is a byte count of 16-bit samples. 31 bytes hold 15 samples, or 0.9375 ms, which
// floors to 0; 32 bytes hold 16 samples, exactly 1 ms.
TEST_F(CalibrationTest, DurationsFloorTheSampleCount) {
  EXPECT_EQ(take_duration_ms(16000), 500u);
  EXPECT_EQ(take_duration_ms(3), 0u);
  EXPECT_EQ(take_duration_ms(31), 0u);
  EXPECT_EQ(take_duration_ms(32), 1u);
  EXPECT_EQ(take_duration_ms(33), 1u) << "the odd byte is not a sample";
}

TEST_F(CalibrationTest, TwoTakesOfOnePassageCountAsOneClip) {
  ASSERT_TRUE(take("p1", 1600));
  // The stamp in the file name resolves milliseconds, so two takes of one passage within the same
  // millisecond would share a name and the count of two WAV files would fail.
  std::this_thread::sleep_for(2ms);  // distinct stamps
  ASSERT_TRUE(take("p1", 1600));
  EXPECT_EQ(manifest_rows(dir).size(), 2u);
  size_t wavs = 0;
  for (const auto& e : fs::directory_iterator(dir)) wavs += e.path().extension() == ".wav";
  EXPECT_EQ(wavs, 2u);
  // Both rows and both files stay on disk; the status counts distinct passages, so two takes of
  // `p1` give one clip.
  const auto status = recordings_status(dir);
  EXPECT_EQ(status["n_clips"], 1);
  EXPECT_EQ(status["passage_ids"], util::OrderedJson::array({"p1"}));
  EXPECT_EQ(status["devices"], util::OrderedJson::array({"Desk Mic"}));
  EXPECT_GT(status["recorded_at"].get<uint64_t>(), 0u);
}

TEST_F(CalibrationTest, HostilePassageIdsStayInsideTheFolder) {
  // The fixture's Takes has no passage list, so it accepts these ids as they come and the file
  // name has to be made harmless by file_safe_passage.
  for (std::string id : {"../x", "a/b", ".x", "..", "ok.id_-9"}) {
    auto saved = take(id, 160);
    ASSERT_TRUE(saved) << id << ": " << saved.error();
    EXPECT_EQ(fs::path(saved->audio_path).parent_path(), dir) << id;
    EXPECT_NE(fs::path(saved->audio_path).filename().string().front(), '.') << id;
  }
  // A leading dot and each slash become underscores while an inner dot stays: `.`, `.`, `/`, `x`
  // turn into `_`, `.`, `_`, `x`. Without the first rule the file would be hidden; without the
  // second it could land in another folder.
  EXPECT_EQ(file_safe_passage("../x"), "_._x");
  EXPECT_EQ(file_safe_passage("a/b"), "a_b");
  EXPECT_EQ(file_safe_passage("ok.id_-9"), "ok.id_-9");
  const auto rows = manifest_rows(dir);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0]["passage_id"], "../x") << "the row keeps the id as sent";
  EXPECT_TRUE(rows[0]["session_id"].get<std::string>().starts_with("_._x-"));
  // Walks the whole temporary HOME, because a file that escaped the folder would not show up in a
  // listing of `dir`.
  for (const auto& e : fs::recursive_directory_iterator(home.path())) {
    if (e.path().extension() == ".wav") {
      EXPECT_EQ(e.path().parent_path(), dir) << e.path();
    }
  }
}

// With the sidecar's passage list wired in, only its ids start or stop a
// take; a refused start claims nothing and writes nothing.
TEST_F(CalibrationTest, OnlyPassagesOfTheListAreRecorded) {
  const auto reply = util::Json::parse(
      R"({"passages":[{"id":"weather","text":"a"},{"id":"meeting"},{"text":"no id"},7,{"id":3}]})");
  // Entries that are no object, have no id or have an id that is not a string are skipped without
  // failing the rest of the list.
  EXPECT_EQ(passage_ids_of(reply), (std::vector<std::string>{"weather", "meeting"}));
  // A `passages` value that is not an array, or a reply that is not an object, yields an empty
  // list rather than an error.
  EXPECT_TRUE(passage_ids_of(util::Json::parse(R"({"passages":{"id":"x"}})")).empty());
  EXPECT_TRUE(passage_ids_of(util::Json::parse("[]")).empty());

  struct Case {
    std::string id;
    std::optional<std::string> listing_fails;
    std::optional<std::string> refused;  // none: the take is kept
  };
  // Ids are matched exactly and before any file-safe rewriting, so a different case or a path
  // prefix is refused. In the last case the id is valid, but the list cannot be fetched, and the
  // fetch error is returned unchanged.
  const Case cases[] = {
      {"weather", std::nullopt, std::nullopt},
      {"../weather", std::nullopt, R"(unknown calibration passage: "../weather")"},
      {"Weather", std::nullopt, R"(unknown calibration passage: "Weather")"},
      {"", std::nullopt, R"(unknown calibration passage: "")"},
      {"weather", std::string("GET /calibration_passages failed: down"), std::string("GET /calibration_passages failed: down")},
  };
  // The manifest does not exist until the first take is saved, so its absence counts as zero rows.
  auto rows_now = [&] { return fs::exists(dir / kManifestName) ? manifest_rows(dir).size() : 0u; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // A fresh Takes per case, sharing the fixture's audio controller and folder. The list callback
    // captures the current case by reference, which is fine because the object dies at the end of
    // the iteration.
    Takes listed{{.audio = audio,
                  .recorder_idle = [] { return true; },
                  .dir = dir,
                  .language = [] { return std::string("en"); },
                  .passage_ids = [&]() -> std::expected<std::vector<std::string>, std::string> {
                    if (c.listing_fails) return std::unexpected(*c.listing_fails);
                    return passage_ids_of(reply);
                  }}};
    // Compared with a count taken per case, since the first case leaves a row behind that the
    // later, refused ones must not add to.
    const size_t rows_before = rows_now();
    auto started = listed.start(c.id);
    if (c.refused) {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error(), *c.refused);
      EXPECT_FALSE(CALIBRATION_ACTIVE.load());
      EXPECT_EQ(dictation::capture_owner::current(), Owner::Free);
      EXPECT_EQ(rows_now(), rows_before);
      continue;
    }
    ASSERT_TRUE(started) << started.error();
    host.feed(kMic, std::vector<int16_t>(160, 1000));
    EXPECT_TRUE(host.wait_drained(kMic, 5s));
    // A stop naming another passage is refused and leaves the take running.
    EXPECT_EQ(listed.stop("kitchen", "x").error(), R"(unknown calibration passage: "kitchen")");
    EXPECT_TRUE(CALIBRATION_ACTIVE.load());
    // The matching id still succeeds after the refused stop, which shows that the audio captured
    // so far was kept.
    auto saved = listed.stop(c.id, "the text");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(rows_now(), rows_before + 1);
  }
}

TEST_F(CalibrationTest, StopAndCancelWithoutATake) {
  EXPECT_EQ(takes.stop("p1", "x").error(), kNotRecording);
  const size_t before = log->lines().size();
  takes.cancel();
  EXPECT_EQ(log->lines().size(), before) << "a cancel without a take logs nothing";
  // Neither call creates the folder.
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(CalibrationTest, ACancelDropsTheTakeAndFreesEverything) {
  ASSERT_TRUE(takes.start("p1"));
  EXPECT_TRUE(CALIBRATION_ACTIVE.load());
  // The flag and the owner are taken by start itself, so other users of the microphone are held
  // off before any audio has arrived.
  EXPECT_EQ(dictation::capture_owner::current(), Owner::Calibration);
  takes.cancel();
  EXPECT_FALSE(CALIBRATION_ACTIVE.load());
  EXPECT_EQ(dictation::capture_owner::current(), Owner::Free);
  EXPECT_TRUE(log->contains("calibration: recording cancelled"));
  EXPECT_FALSE(fs::exists(dir / kManifestName));
}

TEST_F(CalibrationTest, AStartHeldUpByAnotherOwnerChangesNothing) {
  const std::pair<Owner, std::string_view> cases[] = {
      {Owner::Dictation, "a dictation session is in progress"},
      {Owner::Feedback, "a feedback recording is in progress"},
      {Owner::MicTest, "a microphone test is in progress"},
      {Owner::Recording, "a recording is in progress"},
      {Owner::Calibration, "a calibration recording is already in progress"},
  };
  for (const auto& [owner, text] : cases) {
    // The claim is released when `held` goes out of scope at the end of the iteration; that is why
    // the next claim succeeds and the owner is Free after the loop.
    auto held = dictation::capture_owner::claim(owner);
    ASSERT_TRUE(held);
    EXPECT_EQ(takes.start("p1").error(), text);
    // Even when the holder is Calibration, the flag stays false: it is set by a start that
    // succeeds, not by the claim of the owner. The holder's claim must also survive the refused
    // start.
    EXPECT_FALSE(CALIBRATION_ACTIVE.load());
    EXPECT_EQ(dictation::capture_owner::current(), owner);
  }
  EXPECT_EQ(dictation::capture_owner::current(), Owner::Free);
}

TEST_F(CalibrationTest, AStartDuringADictationIsRefusedAndReleasesTheClaim) {
  // Makes `is_idle` false, which Takes sees through `recorder_idle`. No owner is claimed here, so
  // the refusal comes from the recorder state alone.
  ASSERT_TRUE(state->try_start());
  EXPECT_EQ(takes.start("p1").error(), kDictationBusy);
  EXPECT_FALSE(CALIBRATION_ACTIVE.load());
  EXPECT_EQ(dictation::capture_owner::current(), Owner::Free);
  EXPECT_TRUE(host.streams().empty()) << "no capture was asked for";
}

TEST_F(CalibrationTest, AFailedAudioStartLeavesEverythingFree) {
  // Adding the same id again puts a device in place whose stream fails to start, so the error
  // comes up after the start's own checks have passed.
  host.add_input({.id = kMic, .name = "Desk Mic", .config = platform::StreamConfig{16000, 1, platform::SampleFormat::I16},
                  .play_error = "device busy"});
  auto refused = takes.start("p1");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("audio start: ")) << refused.error();
  EXPECT_FALSE(CALIBRATION_ACTIVE.load());
  EXPECT_EQ(dictation::capture_owner::current(), Owner::Free);
  // With a working device back, a complete take must succeed; this would fail if the broken start
  // had left the flag or the owner taken.
  host.add_input({.id = kMic, .name = "Desk Mic", .config = platform::StreamConfig{16000, 1, platform::SampleFormat::I16}});
  EXPECT_TRUE(take("p1", 160));
}

TEST_F(CalibrationTest, OfManyConcurrentStartsOneWins) {
  std::vector<std::future<std::expected<void, std::string>>> starts;
  // The async policy forces a thread per start; the default policy may defer the calls to `get`,
  // which would run them one after another.
  for (int i = 0; i < 8; ++i) starts.push_back(std::async(std::launch::async, [this] { return takes.start("p1"); }));
  size_t won = 0;
  for (auto& s : starts) {
    auto r = s.get();
    if (r) {
      ++won;
    } else {
      EXPECT_EQ(r.error(), kAlreadyRecording);
    }
  }
  EXPECT_EQ(won, 1u);
  // The losers must be turned away before audio is opened, so one stream exists and not eight.
  EXPECT_EQ(host.streams().size(), 1u);
  ASSERT_TRUE(takes.stop("p1", "x"));
  EXPECT_EQ(dictation::capture_owner::current(), Owner::Free);
}

TEST_F(CalibrationTest, AStreamThatDiedKeepsWhatCameBefore) {
  ASSERT_TRUE(takes.start("p1"));
  // 1600 samples are 100 ms of audio that reach the take before the disconnect. They are saved,
  // and the cut is reported in the log rather than as an error.
  host.feed(kMic, std::vector<int16_t>(1600, 1000));
  host.disconnect(kMic);
  ASSERT_TRUE(host.wait_drained(kMic, 5s));
  auto saved = takes.stop("p1", "x");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->duration_ms, 100u);
  EXPECT_TRUE(log->contains("calibration: passage p1 truncated by stream death: "));

  // This time the stream dies with nothing captured, so there is nothing to save and stop fails.
  // The manifest keeps just the row of `p1`, and the flag and owner are released all the same.
  ASSERT_TRUE(takes.start("p2"));
  host.disconnect(kMic);
  ASSERT_TRUE(host.wait_drained(kMic, 5s));
  auto lost = takes.stop("p2", "x");
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().starts_with("audio stop: input stream died during capture: ")) << lost.error();
  EXPECT_FALSE(CALIBRATION_ACTIVE.load());
  EXPECT_EQ(dictation::capture_owner::current(), Owner::Free);
  EXPECT_EQ(manifest_rows(dir).size(), 1u);
}

TEST_F(CalibrationTest, AfterATornLastLineANewTakeStillCounts) {
  ASSERT_TRUE(take("p1", 160));
  // A crash mid-append left half a row.
  std::ofstream(dir / kManifestName, std::ios::app) << R"({"passage_id":"torn","captured_at":1)";
  // The torn row has no newline at its end. If the new row were appended straight to it, the two
  // would form one unreadable line and `p2` would be lost as well.
  ASSERT_TRUE(take("p2", 160));
  // The torn row itself is skipped, so its passage does not appear.
  EXPECT_EQ(recordings_status(dir)["passage_ids"], util::OrderedJson::array({"p1", "p2"}));
}

TEST_F(CalibrationTest, TheStatusReadsPassagesFromIdsOrStampedSessions) {
  // A missing folder gives a complete, empty status rather than an error.
  EXPECT_EQ(recordings_status(dir).dump(), R"({"devices":[],"n_clips":0,"passage_ids":[],"recorded_at":0})");
  write(dir / kManifestName,
        "{\"passage_id\":\"p1\",\"device\":\"A\",\"captured_at\":10}\r\n"
        "not json\n"
        "{\"session_id\":\"p2-20250301-093015.042Z\",\"device\":\"\",\"captured_at\":30}\n"
        "{\"session_id\":\"20250301-093015.042Z\",\"captured_at\":50}\n"      // 21 characters: no passage
        "{\"session_id\":\"p3-20250301-093015.04Z\",\"captured_at\":-5}\n"     // no stamp suffix
        "{\"passage_id\":\"p1\",\"device\":\"B\",\"captured_at\":20}\n"
        "{\"passage_id\":\"p4\",\"device\":\"B\",\"captured_at\":2.5}\n"
        "{\"passage_id\":7,\"session_id\":\"p5-20250301-093015.042Z\"}\n");
  // The result for `p1` is its later row, so device A gives way to B; the empty device of `p2` is
  // left out. A numeric passage_id falls back to the session id, which yields `p5`. The time 50
  // comes from a row that names no passage: it counts for recorded_at but not for n_clips.
  EXPECT_EQ(recordings_status(dir).dump(),
            R"({"devices":["B"],"n_clips":4,"passage_ids":["p1","p2","p4","p5"],"recorded_at":50})");
}

TEST_F(CalibrationTest, AResetRemovesTakesOnlyAndRefusesDuringOne) {
  ASSERT_TRUE(reset(dir)) << "a missing folder";
  EXPECT_FALSE(log->contains("calibration: scratch reset"));
  // Contents are the same everywhere, so the name alone decides what goes: the manifest and WAV
  // files, with `A.WAV` showing that the extension's case does not matter.
  for (std::string name : {"manifest.jsonl", "A.WAV", "b.wav", "result.json", "analysis.json", "hidden.json", "notes.txt"}) {
    write(dir / name, "x");
  }
  ASSERT_TRUE(takes.start("p1"));
  // Refused before anything is deleted, as the file check that follows confirms.
  EXPECT_EQ(reset(dir).error(), kResetWhileRecording);
  EXPECT_TRUE(fs::exists(dir / "b.wav"));
  takes.cancel();
  ASSERT_TRUE(reset(dir));
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"result.json", "analysis.json", "hidden.json", "notes.txt"}));
  EXPECT_TRUE(log->contains("calibration: scratch reset"));
}

TEST_F(CalibrationTest, TheHiddenListAddsOnceRemovesAllAndAlwaysWrites) {
  const fs::path path = dir / kHiddenName;
  EXPECT_TRUE(read_hidden_models_from(path).empty());
  ASSERT_TRUE(set_model_hidden(dir, "a", true));
  ASSERT_TRUE(set_model_hidden(dir, "b", true));
  // Hiding a model twice neither duplicates it nor moves it: the list stays in the order of first
  // adding.
  auto twice = set_model_hidden(dir, "a", true);
  EXPECT_EQ(*twice, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(read(path), "[\n  \"a\",\n  \"b\"\n]");
  EXPECT_EQ(*set_model_hidden(dir, "a", false), (std::vector<std::string>{"b"}));
  fs::remove(path);
  EXPECT_TRUE(set_model_hidden(dir, "zzz", false)->empty());
  EXPECT_EQ(read(path), "[]") << "written even when nothing changed";
  // A cut document, an object, an array of numbers and an empty file read as an empty list, so a
  // damaged file hides nothing.
  for (std::string bad : {"{", "{\"a\":1}", "[1,2]", ""}) {
    write(path, bad);
    EXPECT_TRUE(read_hidden_models_from(path).empty()) << bad;
  }
}

// Passages spoken by flite through the developer fake input.
TEST_F(CalibrationTest, SpokenPassagesBecomeTakesSoxReads) {
  const std::vector<std::pair<std::string, std::string>> passages = {
      {"p1", "the quick brown fox jumps over the lazy dog"},
      {"p2", "please send the report to the team"},
      {"p3", "we will meet again tomorrow morning"},
  };
  // The spoken source files live outside the recordings folder, so they cannot be mistaken for
  // takes.
  brindor::testing::TempDir speech;
  for (const auto& [id, text] : passages) {
    const fs::path spoken = speech.path() / (id + ".wav");
    auto made = voice_server::testkit::speak_to_wav(text, spoken);
    // Speech synthesis is an external tool; without it the test is skipped instead of failing.
    if (!made) GTEST_SKIP() << "no flite: " << made.error();
    ::setenv(std::string(audio::kFakeInputWavVar).c_str(), spoken.c_str(), 1);
    ASSERT_TRUE(takes.start(id));
    // The fake input plays in real time, so the wait decides the length of the take. The check for
    // more than 500 ms leaves slack for a slow start.
    std::this_thread::sleep_for(800ms);
    auto saved = takes.stop(id, text);
    ::unsetenv(std::string(audio::kFakeInputWavVar).c_str());
    ASSERT_TRUE(saved) << saved.error();
    const auto report = history::test::soxi_report(saved->audio_path);
    EXPECT_NE(report.find("Sample Rate    : 16000"), std::string::npos) << report;
    EXPECT_NE(report.find("Channels       : 1"), std::string::npos) << report;
    EXPECT_NE(report.find("Precision      : 16-bit"), std::string::npos) << report;
    // Header off, two bytes per sample: a file of 25644 bytes holds 12800 samples, which is 800
    // ms.
    const auto samples = (fs::file_size(saved->audio_path) - 44) / 2;
    EXPECT_EQ(samples * 1000 / 16000, saved->duration_ms);
    EXPECT_NE(report.find(fmt::format("= {} samples", samples)), std::string::npos) << report;
    EXPECT_GT(saved->duration_ms, 500u);
  }
  EXPECT_EQ(recordings_status(dir)["n_clips"], 3);
}

}  // namespace
}  // namespace brindor::models::calibration
