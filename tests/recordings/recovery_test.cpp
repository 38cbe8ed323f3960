// Closing the recordings a crash or a failed keep left running, over
// folders as those leave them.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "keep_fixture.h"
#include "log_capture.h"
#include "recordings/recovery/recovery.h"
#include "support/eventually.h"

namespace brindor::recordings::recovery {
namespace {

namespace fs = std::filesystem;
using brindor::testing::eventually;
using brindor::testing::TempDir;
using brindor::testing::write_file;
using model::EndedReason;
using model::LiveStream;
using model::RecordingState;
using recordings::testing::FakeEncoder;
using recordings::testing::left_manifest;
using recordings::testing::make_recording;

// The ids rise in this order, which is also the order the tests expect left_running to list them
// in.
const std::string kCrashed = "rec_0000000001aaaaaaaaaaaaaa";
const std::string kFailedStopped = "rec_0000000002aaaaaaaaaaaaaa";
const std::string kFailedKept = "rec_0000000003aaaaaaaaaaaaaa";
const std::string kClosed = "rec_0000000004aaaaaaaaaaaaaa";

// At 16,000 samples a second these are 1,000 ms and 500 ms of audio, the durations the closed
// manifests are checked for.
const std::vector<int16_t> kSecond(16000, 100);
const std::vector<int16_t> kHalfSecond(8000, -100);

// An empty library for each test, plus a list of the ids the ended hook was called with, in order
// of the calls.
class Recovery : public ::testing::Test {
 protected:
  TempDir dir;
  store::Store store{dir.path() / "recordings"};
  std::vector<std::string> ended;
  RecordingEnded hook() {
    return [this](const std::string& id) { ended.push_back(id); };
  }
  void SetUp() override { fs::create_directories(store.root); }
  // A finished keep removes this folder, so its presence means the raw audio is still waiting.
  bool live_left(const std::string& id) const { return fs::exists(store.folder_of(id) / "audio" / "live"); }
  model::Manifest manifest(const std::string& id) const {
    auto m = store.read_manifest(id);
    EXPECT_TRUE(m.has_value()) << id;
    // An unreadable manifest fails the test but answers an empty one, so the remaining checks run
    // without touching a missing value.
    return m ? *m : model::Manifest{};
  }
};

// An empty closing means there is nothing to close. A running recording becomes Interrupted by
// Crash; a failed one keeps its recorded reason and becomes Stopped if that was Stopped,
// Interrupted if it was DiskFull. A failed one without a reason is left alone, as are those
// already closed.
TEST(ClosingOf, FollowsTheStateAndTheRecordedReason) {
  struct Case {
    RecordingState state;
    std::optional<EndedReason> reason;
    std::optional<std::pair<RecordingState, EndedReason>> closing;
  };
  const std::vector<Case> cases = {
      {RecordingState::Recording, std::nullopt, std::pair{RecordingState::Interrupted, EndedReason::Crash}},
      {RecordingState::Failed, EndedReason::Stopped, std::pair{RecordingState::Stopped, EndedReason::Stopped}},
      {RecordingState::Failed, EndedReason::DiskFull, std::pair{RecordingState::Interrupted, EndedReason::DiskFull}},
      {RecordingState::Failed, std::nullopt, std::nullopt},
      {RecordingState::Stopped, EndedReason::Stopped, std::nullopt},
      {RecordingState::Interrupted, EndedReason::Sleep, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(closing_of(left_manifest(kCrashed, c.state, c.reason, 0)), c.closing)
        << model::word(c.state) << " " << (c.reason ? model::word(*c.reason) : "none");
  }
}

// What a crash leaves: a running recording with a mute still on, a failed
// keep of a stopped one with its live audio, a failed one whose audio was
// kept after all, a closed one, a stray folder and the trash.
TEST_F(Recovery, ClosesWhatACrashLeftAndNothingElse) {
  recordings::testing::LogCapture log;
  auto crashed = left_manifest(kCrashed, RecordingState::Recording, std::nullopt, 500);
  // The last span ends at 500, the duration in the manifest, so that mute was still on at the
  // crash. The span on the other stream ends at 400 and was already over.
  crashed.streams[0].muted_spans_ms = {{100, 200}, {300, 500}};
  crashed.streams[1].muted_spans_ms = {{50, 400}};
  make_recording(store, crashed, kSecond, kHalfSecond);
  make_recording(store, left_manifest(kFailedStopped, RecordingState::Failed, EndedReason::Stopped, 0), kHalfSecond,
                 kHalfSecond);
  make_recording(store, left_manifest(kFailedKept, RecordingState::Failed, EndedReason::Stopped, 0), std::nullopt,
                 std::nullopt);
  // The state still says Failed, but without live audio there is nothing left to keep, so this one
  // must not be listed.
  fs::remove_all(store.folder_of(kFailedKept) / "audio" / "live");
  // The opposite case: live audio is there but the state is closed, and the state wins.
  make_recording(store, left_manifest(kClosed, RecordingState::Stopped, EndedReason::Stopped, 0), kHalfSecond,
                 std::nullopt);
  // It has a live folder and a manifest file, so it resembles a recording in everything but its
  // name and the manifest's content.
  fs::create_directories(store.root / "not-a-recording" / "audio" / "live");
  write_file(store.root / "not-a-recording" / "recording.json", "{}");
  fs::create_directories(store.root / ".deleted");

  const auto ids = left_running(store.root);
  ASSERT_EQ(ids, (std::vector<std::string>{kCrashed, kFailedStopped}));
  FakeEncoder enc;
  EXPECT_EQ(recover(store, enc, ids, hook()), 2u);
  // The hook ran once for each recording closed, in the order given.
  EXPECT_EQ(ended, ids);

  const auto a = manifest(kCrashed);
  EXPECT_EQ(a.state, RecordingState::Interrupted);
  EXPECT_EQ(a.ended_reason, EndedReason::Crash);
  EXPECT_EQ(a.duration_ms, 1000u);
  // The duration grew from 500 to the 1,000 ms found in the audio, and the open mute grows with
  // it: {300, 500} becomes {300, 1000}. The spans that had ended keep their bounds.
  EXPECT_EQ(a.streams[0].muted_spans_ms, (std::vector<model::MsSpan>{{100, 200}, {300, 1000}}));
  EXPECT_EQ(a.streams[1].muted_spans_ms, (std::vector<model::MsSpan>{{50, 400}}));
  EXPECT_EQ(a.streams[1].file, "audio/output.m4a");
  EXPECT_FALSE(live_left(kCrashed));

  const auto b = manifest(kFailedStopped);
  EXPECT_EQ(b.state, RecordingState::Stopped);
  EXPECT_EQ(b.ended_reason, EndedReason::Stopped);
  EXPECT_EQ(b.duration_ms, 500u);
  EXPECT_EQ(manifest(kClosed).state, RecordingState::Stopped);
  EXPECT_TRUE(live_left(kClosed));  // not ours to touch

  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "recordings: 2 of 2 recording(s) left running by the last launch were kept"),
            lines.end());
  // Closing takes the recordings off the list, so another launch would not process them twice.
  EXPECT_TRUE(left_running(store.root).empty());
}

TEST_F(Recovery, AKeepThatFailsIsOfferedAgainAtTheNextLaunch) {
  make_recording(store, left_manifest(kCrashed, RecordingState::Recording, std::nullopt, 500), kSecond, kSecond);
  FakeEncoder failing;
  // Call 0 is the input stream, so the keep fails at its first encode.
  failing.act_at(0, FakeEncoder::Act::Fail);
  EXPECT_EQ(recover(store, failing, left_running(store.root), hook()), 0u);
  // The hook is for recordings that were closed; a failed keep must not announce an end.
  EXPECT_TRUE(ended.empty());
  EXPECT_EQ(manifest(kCrashed).state, RecordingState::Failed);
  // The reason is written together with the Failed state. That lets the next launch close it as
  // Interrupted by Crash, although the state no longer says Recording.
  EXPECT_EQ(manifest(kCrashed).ended_reason, EndedReason::Crash);
  // The raw audio is the only copy until a keep succeeds, so a failure must leave it in place.
  EXPECT_TRUE(fs::exists(encode::live_pcm(store.folder_of(kCrashed), LiveStream::Input)));

  const auto again = left_running(store.root);
  ASSERT_EQ(again, std::vector<std::string>{kCrashed});
  FakeEncoder working;
  EXPECT_EQ(recover(store, working, again, hook()), 1u);
  EXPECT_EQ(manifest(kCrashed).state, RecordingState::Interrupted);
  EXPECT_EQ(manifest(kCrashed).ended_reason, EndedReason::Crash);
  EXPECT_EQ(ended, std::vector<std::string>{kCrashed});
}

TEST_F(Recovery, NoIdsLogNothingAndAnUnreadableRootListsNothing) {
  recordings::testing::LogCapture log;
  FakeEncoder enc;
  // With nothing to do there is no summary line either, so an ordinary launch stays quiet.
  EXPECT_EQ(recover(store, enc, {}, hook()), 0u);
  EXPECT_TRUE(log.lines().empty());
  // A folder that does not exist lists as empty instead of throwing.
  EXPECT_TRUE(left_running(dir.path() / "missing").empty());
  EXPECT_TRUE(left_running(store.root).empty());
}

// A process killed while it keeps a recording (inside the tool) leaves the
// live audio, and the next launch closes the recording by the state it had.
TEST_F(Recovery, AKeepKilledInTheToolIsClosedByTheNextRecovery) {
  struct Case {
    RecordingState state;
    std::optional<EndedReason> reason;
    int hang_at;  // the encode call that never returns: 0 input, 1 output, 2 mix
    RecordingState closed;
    EndedReason closed_reason;
  };
  const std::vector<Case> cases = {
      {RecordingState::Recording, std::nullopt, 0, RecordingState::Interrupted, EndedReason::Crash},
      {RecordingState::Failed, EndedReason::Stopped, 2, RecordingState::Stopped, EndedReason::Stopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hang_at);
    // Both cases use the same id, so each gets a library of its own.
    TempDir here;
    const store::Store s{here.path()};
    make_recording(s, left_manifest(kCrashed, c.state, c.reason, 0), kSecond, kHalfSecond);
    const fs::path marker = here.path() / "in-the-tool";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, which skips destructors: it must neither remove the shared
    // temporary folder nor go on into the rest of the test run.
    if (pid == 0) {
      FakeEncoder hanging;
      hanging.act_at(c.hang_at, FakeEncoder::Act::Hang);
      // The two processes share no memory, so a file tells the parent that the child is inside the
      // encode call.
      hanging.hang_marker(marker);
      (void)encode::keep_recording(s, hanging, kCrashed, {std::nullopt, c.closed, c.closed_reason});
      ::_exit(0);
    }
    // The result is only stored here. Asserting at once could leave the test with the child still
    // hanging, so it is killed and reaped first.
    const bool inside = eventually([&] { return fs::exists(marker); }, std::chrono::seconds(30));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(inside) << "the keep never reached the tool";
    // Ending by the signal proves the keep was cut off; a child that had finished would have
    // exited with 0.
    ASSERT_TRUE(WIFSIGNALED(status));

    const fs::path folder = s.folder_of(kCrashed);
    EXPECT_TRUE(fs::exists(encode::live_pcm(folder, LiveStream::Input)));
    EXPECT_TRUE(fs::exists(encode::live_pcm(folder, LiveStream::Output)));
    // The killed keep has not changed the state, so recovery still closes the recording by the
    // state it had before.
    EXPECT_EQ(s.read_manifest(kCrashed)->state, c.state);

    // The list belongs to the fixture and outlives one case; without clearing, the second case
    // would also find the first one's id.
    ended.clear();
    FakeEncoder enc;
    EXPECT_EQ(recover(s, enc, left_running(s.root), hook()), 1u);
    const auto m = s.read_manifest(kCrashed);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->state, c.closed);
    EXPECT_EQ(m->ended_reason, c.closed_reason);
    // The streams are 1,000 and 500 ms long; the recording takes the longer.
    EXPECT_EQ(m->duration_ms, 1000u);
    EXPECT_TRUE(fs::exists(folder / "audio" / "mix.m4a"));
    EXPECT_FALSE(fs::exists(folder / "audio" / "live"));
    EXPECT_EQ(ended, std::vector<std::string>{kCrashed});
  }
}

}  // namespace
}  // namespace brindor::recordings::recovery
