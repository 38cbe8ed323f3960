// Folding a long dictation's archive clips, the join of a retried take, the
// per-clip lock and redaction, over real WAV and sidecar files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "history/archive.h"
#include "history/archive_fold.h"
#include "history/archive_lock.h"
#include "history/history.h"
#include "history/redaction.h"
#include "history_fixture.h"
#include "support/temp_home.h"
#include "wav_check.h"

namespace brindor::history::archive {
namespace {

using brindor::history::test::HomeTest;
using brindor::history::test::soxi_report;
using testing::read_file;
using testing::write_file;

// One archived clip as a test lays it out; put() turns it into a WAV and a sidecar.
struct Clip {
  std::string id;
  std::vector<uint8_t> samples;
  std::vector<TranscriptVersion> versions;
  int64_t captured_at = 100;
  std::optional<std::string> label;
};

// The parameters run in another order than the fields, so a test can name the text and model
// alone. The default latency of 10 enters sums later on: two folded clips give 20.
TranscriptVersion v(std::string text, std::optional<std::string> model = "small", std::string backend = "mlx_local",
                    double latency = 10, int64_t at = 200) {
  return {std::move(text), std::move(backend), latency, at, std::move(model)};
}

// Two bytes a frame, counting up from the seed and wrapping at 256: pcm(4, 1) is the bytes 1 to 8.
// Clips with different seeds differ from their first byte, so a join in the wrong order shows.
std::vector<uint8_t> pcm(size_t frames, uint8_t seed) {
  std::vector<uint8_t> out(frames * 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(seed + i);
  return out;
}

// soxi's sample count of a WAV, or -1.
long soxi_samples(const std::filesystem::path& wav) {
  const std::string report = soxi_report(wav);
  const auto eq = report.find(" = ");
  if (eq == std::string::npos) return -1;
  // The 3 skips " = "; strtol then stops at the first character that is not a digit.
  return std::strtol(report.c_str() + eq + 3, nullptr, 10);
}

class FoldTest : public HomeTest {
 protected:
  std::filesystem::path dir() const { return data_dir() / "archive"; }
  void put(const Clip& c) {
    ArchiveEntry e;
    e.session_id = c.id;
    e.captured_at = c.captured_at;
    // 32 bytes count as one millisecond, rounded down: 200 frames are 400 bytes and give 12, while
    // 10 frames give 0.
    e.duration_ms = c.samples.size() / 32;
    e.peak = static_cast<uint16_t>(c.samples.size());
    e.language = "en";
    e.versions = c.versions;
    e.ground_truth = c.label;
    if (c.label) e.labeled_at = 1;
    // A failed ASSERT leaves only put(), so the test itself runs on with the clip absent.
    ASSERT_TRUE(save_in(dir(), c.id, c.samples, e));
  }
  std::vector<std::string> listed() const {
    std::vector<std::string> out;
    for (const auto& e : list_in(dir())) out.push_back(e.session_id);
    // Sorted, so that the expectations do not depend on the order in which list_in returns the
    // clips.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Maps each file name to its bytes, markers and staged files included. Comparing two such maps
  // catches a leftover file as well as a changed byte.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir())) out[e.path().filename().string()] = read_file(e.path());
    return out;
  }
};

TEST_F(FoldTest, NumberedClipsNeedTwoOrMoreDigitsThatFitThirtyTwoBits) {
  // 4294967295 is the largest 32-bit number and counts; 4294967296 is one more and is passed over.
  // "K-s1" has too few digits, and "K-sx1" and "K-s-1" hold something other than digits.
  for (std::string id : {"K-s01", "K-s1", "K-s100", "K-s10", "K-sx1", "K-s-1", "K-s4294967295", "K-s4294967296", "K-s02"}) {
    put({id, pcm(4, 1), {v("t")}});
  }
  EXPECT_EQ(numbered_clips_in(dir(), "K-s"),
            (std::vector<std::string>{"K-s01", "K-s02", "K-s10", "K-s100", "K-s4294967295"}));
}

struct FoldCase {
  std::string name;
  std::string key;
  std::vector<Clip> clips;
  std::vector<std::string> left;  // clips listed after the fold
  // Text and backend both empty mean that no fold is expected; the fields after them then go
  // unchecked, apart from the log.
  std::string text;
  std::optional<std::string> model_key;
  std::string backend;
  size_t frames;  // of the folded WAV
  std::string log;
  std::vector<std::string> order;  // the clips joined, in order
};

class FoldTable : public FoldTest, public ::testing::WithParamInterface<FoldCase> {};

TEST_P(FoldTable, FoldsIntoOneClip) {
  const auto& c = GetParam();
  for (const auto& clip : c.clips) put(clip);
  fold_recording_clips_in(dir(), c.key);
  EXPECT_EQ(listed(), c.left);
  EXPECT_TRUE(logged(c.log)) << c.log;
  // Without a fold there need be no sidecar under the key, so the checks below would fail.
  if (c.text.empty() && c.backend.empty()) return;  // nothing folded
  auto folded = read_sidecar(dir(), c.key);
  ASSERT_TRUE(folded);
  ASSERT_EQ(folded->versions.size(), 1u);
  EXPECT_EQ(folded->versions[0].text, c.text);
  EXPECT_EQ(folded->versions[0].model_key, c.model_key);
  EXPECT_EQ(folded->versions[0].backend, c.backend);
  EXPECT_FALSE(folded->ground_truth);
  // The marker outlives a finished fold; a later fold relies on it to tell leftovers from clips
  // still to be joined.
  EXPECT_TRUE(std::filesystem::exists(dir() / (c.key + ".fold")));
  EXPECT_EQ(soxi_samples(dir() / (c.key + ".wav")), static_cast<long>(c.frames));
  // The expected audio is rebuilt from the case's own samples. Each id in the order must also be
  // among the case's clips, since the search result is used unchecked.
  std::vector<uint8_t> joined;
  for (const auto& id : c.order) {
    const auto clip = std::find_if(c.clips.begin(), c.clips.end(), [&](const Clip& k) { return k.id == id; });
    joined.insert(joined.end(), clip->samples.begin(), clip->samples.end());
  }
  EXPECT_EQ(*load_pcm_in(dir(), c.key), joined);
}

// In the first case the clips are stored out of order; the segments join by number and the clip
// named by the key comes last. "  two " is trimmed and the empty text adds no space, giving "one
// two last", while all audio counts: 200 + 300 + 500 + 100 = 1100 frames. The backend is the last
// part's. A clip with several versions gives its last one, "a2"; a clip with none still gives its
// 10 frames. Under "K-r" the clip "K" stays apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, FoldTable,
    ::testing::Values(
        FoldCase{"SegmentsAndTheFinalPart", "K",
                 {{"K-s02", pcm(300, 2), {v("  two ")}}, {"K-s10", pcm(500, 3), {v("")}},
                  {"K-s01", pcm(200, 1), {v("one")}}, {"K", pcm(100, 4), {v("last", "small", "whisper")}}},
                 {"K"}, "one two last", "small", "whisper", 1100,
                 "archive: session=K 4 segment clips folded into one", {"K-s01", "K-s02", "K-s10", "K"}},
        FoldCase{"OneDigitIsNotASegmentThreeDigitsAre", "K",
                 {{"K-s1", pcm(10, 1), {v("odd")}}, {"K-s100", pcm(20, 2), {v("hundred")}},
                  {"K-s07", pcm(30, 3), {v("seven")}}},
                 {"K", "K-s1"}, "seven hundred", "small", "mlx_local", 50,
                 "archive: session=K 2 segment clips folded into one", {"K-s07", "K-s100"}},
        FoldCase{"ModelKeysThatDifferGiveNone", "K",
                 {{"K-s01", pcm(10, 1), {v("a", "small")}}, {"K-s02", pcm(10, 2), {v("b", "large")}}},
                 {"K"}, "a b", std::nullopt, "mlx_local", 20, "2 segment clips folded into one", {"K-s01", "K-s02"}},
        FoldCase{"AClipWithoutVersionsTakesNoPartButDropsTheModelKey", "K",
                 {{"K-s01", pcm(10, 1), {v("a"), v("a2", "small", "later")}}, {"K-s02", pcm(10, 2), {}}},
                 {"K"}, "a2", std::nullopt, "later", 20, "2 segment clips folded into one", {"K-s01", "K-s02"}},
        FoldCase{"RecoveryPiecesFoldUnderTheRKey", "K-r",
                 {{"K-r01", pcm(10, 1), {v("x")}}, {"K-r02", pcm(15, 2), {v("y")}}, {"K", pcm(5, 3), {v("own")}}},
                 {"K", "K-r"}, "x y", "small", "mlx_local", 25, "archive: session=K-r 2 segment clips folded into one", {"K-r01", "K-r02"}},
        FoldCase{"ALabeledClipStopsTheFold", "K",
                 {{"K-s01", pcm(10, 1), {v("a")}}, {"K-s02", pcm(10, 2), {v("b")}, 100, "truth"}},
                 {"K-s01", "K-s02"}, "", std::nullopt, "", 0,
                 "archive: session=K keeps its segment clips (one is labeled)", {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(FoldTest, LeftoversAfterTheMarkerAreDeleted) {
  put({"K-s01", pcm(10, 1), {v("a")}});
  put({"K-s02", pcm(10, 2), {v("b")}});
  fold_recording_clips_in(dir(), "K");
  const auto folded = files();
  // The marker says the fold of K is done, so this late clip is removed without being joined:
  // neither the audio nor the text of K may change.
  put({"K-s03", pcm(10, 3), {v("late")}});
  fold_recording_clips_in(dir(), "K");
  EXPECT_EQ(files(), folded);
}

TEST_F(FoldTest, RecordingsWithSegmentClipsAreTheirFoldKeysOnce) {
  // Two clips of B give one key, a recovery piece gives "A-r" rather than "A", and D needs only a
  // single clip. "A" has no number and "C-s1" only one digit, so neither gives a key.
  for (std::string id : {"B-s01", "B-s02", "A-r01", "A", "C-s1", "D-s03"}) put({id, pcm(4, 1), {v("t")}});
  EXPECT_EQ(recordings_with_segment_clips_in(dir()), (std::vector<std::string>{"A-r", "B", "D"}));
}

TEST_F(FoldTest, ARetriedTakeJoinsTheFoldedClipThroughSave) {
  put({"K-s01", pcm(10, 1), {v("one")}});
  put({"K-s02", pcm(10, 2), {v("two", "small")}, 100, std::nullopt});
  fold_recording_clips_in(dir(), "K");
  auto labeled = read_sidecar(dir(), "K");
  ASSERT_TRUE(labeled);
  labeled->ground_truth = "truth";
  labeled->labeled_at = 5;
  // The label is written straight into the folded sidecar, to show that the join clears it: a
  // truth for "one two" no longer fits the longer audio.
  ASSERT_TRUE(write_sidecar_atomic(dir(), "K", *labeled));
  ArchiveEntry retried;
  retried.session_id = "K";
  retried.captured_at = 50;
  retried.duration_ms = 7;
  retried.peak = 60000;
  retried.versions = {v("  three ", "small", "whisper", 5, 900)};
  const auto more = pcm(30, 9);
  // An existing clip is not overwritten. The refused save must also leave it unchanged, or the
  // sums below would not come out.
  EXPECT_FALSE(save_in(dir(), "K", more, retried));  // no join given
  ASSERT_TRUE(save_in(dir(), "K", more, retried, join_retried_take));
  auto joined = read_sidecar(dir(), "K");
  ASSERT_TRUE(joined);
  ASSERT_EQ(joined->versions.size(), 2u);
  // The text is "one two" plus the trimmed "three", and the latency 10 + 10 + 5 = 25; backend and
  // time are the retried take's.
  EXPECT_EQ(joined->versions[1], v("one two three", "small", "whisper", 25, 900));
  // The earlier of 100 and 50 stays, and the higher of the two peaks.
  EXPECT_EQ(joined->captured_at, 50);
  EXPECT_EQ(joined->peak, 60000);
  EXPECT_FALSE(joined->ground_truth);
  EXPECT_TRUE(logged("archive: session=K label cleared: a retried segment joined the clip"));
  EXPECT_TRUE(logged("archive: session=K retried segment joined the folded clip"));
  // 10 + 10 frames from the fold and 30 from the retried take.
  EXPECT_EQ(soxi_samples(dir() / "K.wav"), 50);
}

// The fold stopped at its n-th step, then run again, gives the files of an
// uninterrupted fold byte for byte.
TEST_F(FoldTest, AFoldCutShortAtAnyStepIsMadeWholeByTheNextFold) {
  // Starts from an empty folder each time, so no marker or staged file of the previous round can
  // influence the next.
  auto lay_out = [&] {
    std::filesystem::remove_all(dir());
    put({"K-s01", pcm(200, 1), {v("one")}});
    put({"K-s02", pcm(300, 2), {v("two")}});
    put({"K", pcm(100, 3), {v("last")}});
  };
  lay_out();
  size_t steps = 0;
  // The callback is asked at each step; false lets the fold go on, so this run counts the steps
  // and gives the reference files.
  fold_recording_clips_in(dir(), "K", [&](FoldStep) { ++steps; return false; });
  const auto whole = files();
  ASSERT_EQ(steps, 7u);  // stage 2, marker, 2 removals, place 2
  for (size_t n = 0; n < steps; ++n) {
    lay_out();
    size_t seen = 0;
    // True only at step n, which cuts the fold there; the call after it has no callback and must
    // finish the work.
    fold_recording_clips_in(dir(), "K", [&](FoldStep) { return seen++ == n; });
    fold_recording_clips_in(dir(), "K");
    EXPECT_EQ(files(), whole) << "stopped at step " << n;
  }
  // At launch the cut fold is found even when no segment clip is left.
  lay_out();
  size_t seen = 0;
  // The segment clips are removed before the first file is placed, so only the unfinished fold
  // itself can still point to K.
  fold_recording_clips_in(dir(), "K", [&](FoldStep s) { return s == FoldStep::PlaceWav && seen++ == 0; });
  EXPECT_EQ(recordings_with_segment_clips_in(dir()), std::vector<std::string>{"K"});
}

TEST_F(FoldTest, ALaunchFoldsLeftoverSegmentClipsThroughTheHistoryHooks) {
  const auto path = data_dir() / "history.jsonl";
  // Serves only to learn the path of the segments file; it has no fold hooks, so it leaves the
  // clips alone.
  const History probe(path, {.keep_history = [] { return true; }});
  std::string bytes;
  for (uint32_t i = 1; i <= 2; ++i) bytes += *history_line(test::segment("K", i, 10 + i, "s")) + "\n";
  write_file(probe.segments_path(), bytes);
  put({"K-s01", pcm(10, 1), {v("one")}});
  put({"K-s02", pcm(10, 2), {v("two")}});
  LaunchHooks hooks;
  hooks.keep_history = [] { return true; };
  hooks.recordings_with_segment_clips_in = recordings_with_segment_clips_in;
  // The fold function is also called with a step callback; the lambda offers the form with two
  // arguments.
  hooks.fold_recording_clips_in = [](const std::filesystem::path& d, const std::string& k) {
    fold_recording_clips_in(d, k);
  };
  // The constructor does the launch work, so the fold is already done when the next line runs.
  History launched(path, hooks);
  EXPECT_EQ(listed(), std::vector<std::string>{"K"});
  EXPECT_EQ(read_sidecar(dir(), "K")->versions.at(0).text, "one two");
}

TEST_F(FoldTest, AClipLockWaitsForTheHolderOfAnyOfItsClips) {
  std::filesystem::create_directories(dir());
  std::vector<int> order;
  std::mutex mu;
  // Optional, so that the lock can be released before the join; joining while it is held would
  // never return.
  std::optional<ClipLock> held;
  held.emplace(dir(), std::vector<std::string>{"a", "b"});
  std::thread waiter([&] {
    // Shares only "b" with the held lock, which is enough to make it wait.
    ClipLock lock(dir(), std::vector<std::string>{"b", "c"});
    std::lock_guard g(mu);
    order.push_back(2);
  });
  {
    ClipLock other(dir(), "c2");  // an unrelated clip is not held up
    std::lock_guard g(mu);
    order.push_back(1);
  }
  // Gives the waiter time to reach its lock. Were it not held up, its 2 would most likely land
  // before the 3.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard g(mu);
    order.push_back(3);
  }
  held.reset();
  waiter.join();
  EXPECT_EQ(order, (std::vector<int>{1, 3, 2}));
}

TEST_F(FoldTest, ConcurrentChangesOfOneSidecarLoseNoUpdate) {
  put({"A", pcm(10, 1), {}});
  auto appender = [&](std::string backend) {
    // Each append reads the sidecar, changes it and writes it back; without the clip lock two of
    // them could start from the same state and one version would vanish.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(append_version_in(dir(), "A", v("t", std::nullopt, backend)));
  };
  std::thread one(appender, "one");
  std::thread two(appender, "two");
  // Redaction rewrites the same sidecar but keeps its versions, so 2 x 40 = 80 must remain.
  for (int i = 0; i < 10; ++i) redact_transcripts_in(dir());
  one.join();
  two.join();
  EXPECT_EQ(read_sidecar(dir(), "A")->versions.size(), 80u);
}

TEST_F(FoldTest, RedactionLeavesNoTextInTheArchiveNorInAnUnfinishedFold) {
  put({"A", pcm(10, 1), {v("secret alpha"), v("secret beta")}, 100, "secret truth"});
  put({"K-s01", pcm(10, 2), {v("secret one")}});
  put({"K-s02", pcm(10, 3), {v("secret two")}});
  size_t seen = 0;
  // Stops before the first file is placed, so the joined text exists only in the staged files,
  // which redaction must reach too.
  fold_recording_clips_in(dir(), "K", [&](FoldStep s) { return s == FoldStep::PlaceWav && seen++ == 0; });
  write_file(dir() / "A.comparison.json", "{\"secret\": 1}");
  // Not valid JSON, so its text cannot be blanked field by field; the whole file has to go.
  write_file(dir() / "broken.json", "secret {");
  redact_transcripts_in(dir());
  // grep exits with 0 when it finds a match, so any other status passes; -r takes in subfolders.
  EXPECT_NE(std::system(("grep -rq secret '" + dir().string() + "'").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir() / "A.comparison.json"));
  EXPECT_FALSE(std::filesystem::exists(dir() / "broken.json"));
  auto a = read_sidecar(dir(), "A");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->versions.size(), 2u);
  // Only the text is blanked; model, backend, latency and time stay.
  EXPECT_EQ(a->versions[1], v("", "small"));
  EXPECT_FALSE(a->ground_truth);
  EXPECT_FALSE(a->labeled_at);
  // Finishing the cut fold must not bring the old text back.
  fold_recording_clips_in(dir(), "K");
  EXPECT_EQ(read_sidecar(dir(), "K")->versions.at(0).text, "");
}

}  // namespace
}  // namespace brindor::history::archive
