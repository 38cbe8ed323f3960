// The final-transcription commands through the real table and a headless
// shell, over an engine of the test's own (a session with a scripted
// recogniser and its worker thread) on the temporary HOME's recordings
// folder: the engine test before the id test, the claims, and a delete and a
// restore while a final job runs.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine_fixture.h"
#include "meeting_shell.h"
#include "recordings/engine_local/engine_local.h"
#include "recordings/engine_local/worker.h"
#include "support/eventually.h"

namespace brindor::app::commands {
namespace {

namespace fs = std::filesystem;
namespace model = recordings::model;
namespace engine_local = recordings::engine_local;
using recordings::testing::kEngineRecId;
using recordings::testing::ScriptedRecognizer;
using brindor::testing::eventually;
using testing::MeetingShell;

// Has the same form as the helper in the library tests. Both sit in unnamed namespaces, so the two
// definitions do not clash when the tests are linked into one program.
std::string error_of(std::string code, std::string detail) {
  return "error: " + util::Json{{"code", code}, {"detail", detail}}.dump();
}

// Holds the recogniser's first call until the test lets it go.
class Gate {
 public:
  // Called from the scripted recogniser, on the worker thread. It reports that the call has
  // arrived and then blocks with no time limit until open() has been called. Once the gate is open
  // it stays open, so later calls pass straight through.
  void wait_open() {
    std::unique_lock lock(mu_);
    entered_ = true;
    // One condition variable serves both directions, so each change wakes every waiter and the
    // predicates sort out who may go on.
    cv_.notify_all();
    // Waiting releases the mutex; otherwise neither wait_entered nor open could ever take it.
    cv_.wait(lock, [&] { return open_; });
  }
  // Returns false if no call arrives within 30 seconds, so a job that never starts fails the test
  // instead of hanging it.
  bool wait_entered() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool open_ = false;
};

// An engine as the launch makes it, over the given root, with its worker running.
struct TestEngine {
  // The root must be the folder the shell's commands use, or the engine would not find the
  // recordings they name. The tests therefore make the shell first and pass its recordings folder.
  explicit TestEngine(const fs::path& root) {
    session->store = recordings::store::Store{root};
    session->engine.store = session->store;
    session->engine.recognizer = recognizer;
    // Pauses the engine asks for return at once, so no test spends real time in them.
    session->engine.pause = [](std::chrono::milliseconds) {};
    session->emit = [this](recordings::events::Event e) {
      // Events can arrive from the worker thread while the test's own thread is active, so the
      // list is guarded by its mutex.
      std::lock_guard lock(events.mu);
      events.events.push_back(std::move(e));
    };
    // Started last, when the session is complete, because the worker reads it from its first
    // moment.
    worker = std::thread([this] { engine_local::worker(*channel, *session); });
  }
  ~TestEngine() {
    // The order matters. A recogniser call held at the gate must return first, then closing the
    // channel lets the worker's loop end, and only then can the join finish. Without the opening,
    // a test that stopped early would hang here, and destroying a thread that was not joined would
    // end the whole program.
    gate.open();
    channel->close();
    worker.join();
  }
  void use_in(MeetingShell& s) {
    // The commands get a pointer into this object, so it has to outlive every call that uses the
    // engine.
    s.meetings->engine = [this] { return &runtime; };
  }
  // True while any recording is claimed by a job. The tests poll it to learn that a job is over,
  // since a claim is held from the request until the run has finished.
  bool claimed() {
    std::lock_guard lock(session->claims_mu);
    return !session->claims.empty();
  }

  std::shared_ptr<ScriptedRecognizer> recognizer = std::make_shared<ScriptedRecognizer>();
  std::shared_ptr<engine_local::Session> session = std::make_shared<engine_local::Session>();
  std::shared_ptr<engine_local::WorkChannel> channel = std::make_shared<engine_local::WorkChannel>();
  // Built from the two pointers above, so it has to be declared after them: members are
  // initialised in the order of declaration.
  engine_local::EngineRuntime runtime{session, channel};
  recordings::testing::EventLog events;
  Gate gate;
  std::thread worker;
};

// A stopped recording with 20 s of microphone audio in the HOME's library.
void stopped_recording(const std::string& id = kEngineRecId) {
  auto m = recordings::testing::engine_manifest(20'000);
  m.id = id;
  const auto lib = recordings::store::Store::open();
  ASSERT_TRUE(lib.create(m));
  // The job reads the microphone's audio from this file. A recording without it is refused with
  // no_audio, as the claims test shows.
  recordings::testing::write_samples(lib.folder_of(id) / "audio" / "live" / "input.pcm",
                                     recordings::testing::tone_ms(20'000));
}

bool is_job_id(const util::Json& reply) {
  if (!reply.is_string()) return false;
  const std::string id = reply;
  // "job_" and 32 lowercase hexadecimal digits make 36 characters. The search starts at position
  // 4, past the prefix, and npos means it met no other character.
  return id.size() == 36 && id.starts_with("job_") &&
         id.find_first_not_of("0123456789abcdef", 4) == std::string::npos;
}

// The shell's engine is left unset. Two of the three ids are malformed, yet they get the same
// answer as the good one, which shows that the engine is looked at first.
TEST(MeetingTranscribeCommands, WithoutTheEngineBothAnswerNotBuiltBeforeTheIdIsLookedAt) {
  MeetingShell s(core::bundle::kDeveloperId);
  for (const char* id : {kEngineRecId, "rec_SHORT", "nope"}) {
    EXPECT_EQ(s.call("recordings_transcribe", {{"id", id}}), error_of("not_built", "engine")) << id;
    EXPECT_EQ(s.call("recordings_cancel_transcribe", {{"id", id}}), error_of("not_built", "engine")) << id;
  }
}

TEST(MeetingTranscribeCommands, ClaimsAndRefusals) {
  MeetingShell s(core::bundle::kDeveloperId);
  TestEngine engine(core::paths::recordings_dir());
  engine.use_in(s);
  stopped_recording();
  auto running = recordings::testing::running_manifest();
  running.id = "rec_rrrrrrrrrrrrrrrrrrrr";
  ASSERT_TRUE(recordings::store::Store::open().create(running));
  // The manifest is that of an engine recording, but no samples are written for it, so there is
  // nothing to transcribe.
  auto silent = recordings::testing::engine_manifest();
  silent.id = "rec_ssssssssssssssssssss";
  ASSERT_TRUE(recordings::store::Store::open().create(silent));

  // After "rec_" an id may have 20 to 40 characters: 19 and 41 are refused, 40 is accepted. A
  // cancel checks only the form of the id and answers null for a recording that does not exist,
  // where a transcribe answers not_found.
  const struct {
    std::string command;
    std::string id;
    std::string want;
  } cases[] = {
      {"recordings_transcribe", "rec_BAD0123456789abcdefg", error_of("invalid", "bad_id")},
      {"recordings_transcribe", "rec_mmmmmmmmmmmmmmmmmmmm", error_of("not_found", "recording")},
      {"recordings_transcribe", running.id, error_of("busy", "recording")},
      {"recordings_transcribe", silent.id, error_of("invalid", "no_audio")},
      {"recordings_cancel_transcribe", "rec_0123456789ABCDEFGHIJ", error_of("invalid", "bad_id")},
      {"recordings_cancel_transcribe", "rec_0123456789abcdefghi", error_of("invalid", "bad_id")},
      {"recordings_cancel_transcribe", std::string("rec_") + std::string(41, 'a'), error_of("invalid", "bad_id")},
      {"recordings_cancel_transcribe", "rec_mmmmmmmmmmmmmmmmmmmm", "null"},
      {"recordings_cancel_transcribe", std::string("rec_") + std::string(40, 'a'), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(s.call(c.command, {{"id", c.id}}), c.want) << c.command << " " << c.id;
  // A claim left by a refused request would make the next request for that recording answer busy.
  EXPECT_FALSE(engine.claimed()) << "no refusal left a claim";

  // One final job at a time; once it ended, a new one with a new id.
  engine.recognizer->set([&](std::span<const int16_t> audio, int call) {
    // Only the first call is held, so the first job stays in progress for as long as the test
    // needs and the later one runs freely.
    if (call == 1) engine.gate.wait_open();
    // The heard text must not end after the audio does. At 16 samples a millisecond, a piece of
    // 4,800 samples ends at 300 ms, and one of 8,000 or more at 500 ms.
    return engine_local::Hearing(engine_local::Heard{{{"hello", 0, std::min<uint64_t>(500, audio.size() / 16)}}, "scripted"});
  });
  const auto first = s.call_json("recordings_transcribe", {{"id", kEngineRecId}});
  ASSERT_TRUE(is_job_id(first)) << first.dump();
  // The reply comes as soon as the job is queued. Waiting for the recogniser makes sure the job is
  // really running when the second request is made.
  ASSERT_TRUE(engine.gate.wait_entered());
  EXPECT_EQ(s.call("recordings_transcribe", {{"id", kEngineRecId}}), error_of("busy", "transcribe"));
  engine.gate.open();
  // The state is read only after the claim is gone, when the run has written its result.
  ASSERT_TRUE(eventually([&] { return !engine.claimed(); }));
  EXPECT_EQ(recordings::store::Store::open().read_manifest(kEngineRecId)->transcript.state,
            model::TranscriptState::Final);
  // A recording that already has its final transcript may be transcribed again.
  const auto second = s.call_json("recordings_transcribe", {{"id", kEngineRecId}});
  ASSERT_TRUE(is_job_id(second)) << second.dump();
  EXPECT_NE(second, first);
}

// The user cancels a final transcript that waits for a late recogniser: once
// the recogniser serves it stays cancelled (the launch's queue finds nothing
// due), until a new request runs it.
TEST(MeetingTranscribeCommands, ACancelWhileTheRecogniserIsLateHoldsOnceItServes) {
  MeetingShell s(core::bundle::kDeveloperId);
  TestEngine engine(core::paths::recordings_dir());
  // Atomic because the worker thread asks for readiness while the test's thread changes it.
  std::atomic<bool> serving{false};
  engine.session->sidecar_ready = [&] { return serving.load(); };
  engine.use_in(s);
  stopped_recording();
  const auto job = s.call_json("recordings_transcribe", {{"id", kEngineRecId}});
  ASSERT_TRUE(is_job_id(job)) << job.dump();
  // The log line tells that the job has reached its wait for the recogniser, so the cancel below
  // meets a waiting job and not one still in the queue.
  ASSERT_TRUE(eventually([&] { return s.log->contains("recordings: a final transcript waits for the recogniser to serve"); }));
  EXPECT_EQ(s.call("recordings_cancel_transcribe", {{"id", kEngineRecId}}), "null");
  ASSERT_TRUE(eventually([&] { return !engine.claimed(); }));
  const auto lib = recordings::store::Store::open();
  // A cancel by the user is stored as Failed. A cancel through a deletion leaves None instead, as
  // the delete test shows, and the two are treated differently when unfinished work is queued.
  EXPECT_EQ(lib.read_manifest(kEngineRecId)->transcript.state, model::TranscriptState::Failed);

  serving = true;
  EXPECT_TRUE(engine_local::unfinished_jobs(*engine.session, {}).empty()) << "the launch's queue would run it again";
  // Neither the cancelled job nor the recogniser becoming ready led to any audio being heard.
  EXPECT_EQ(engine.recognizer->calls(), 0u);
  const auto again = s.call_json("recordings_transcribe", {{"id", kEngineRecId}});
  ASSERT_TRUE(is_job_id(again)) << again.dump();
  // The claim is part of the condition because the state can turn Final a moment before the job
  // gives its claim back.
  ASSERT_TRUE(eventually([&] {
    auto m = lib.read_manifest(kEngineRecId);
    return m && m->transcript.state == model::TranscriptState::Final && !engine.claimed();
  }));
  EXPECT_GT(engine.recognizer->calls(), 0u);
}

TEST(MeetingTranscribeCommands, ADeleteDuringTheFinalJobCancelsItAndLeavesTheTranscriptState) {
  MeetingShell s(core::bundle::kDeveloperId);
  TestEngine engine(core::paths::recordings_dir());
  engine.use_in(s);
  stopped_recording();
  engine.recognizer->set([&](std::span<const int16_t> audio, int call) {
    if (call == 1) engine.gate.wait_open();
    return engine_local::Hearing(engine_local::Heard{{{"hello", 0, std::min<uint64_t>(500, audio.size() / 16)}}, "scripted"});
  });
  const auto job = s.call_json("recordings_transcribe", {{"id", kEngineRecId}});
  ASSERT_TRUE(is_job_id(job));
  ASSERT_TRUE(engine.gate.wait_entered());
  // The delete answers while the recogniser is still held at the gate, so it does not wait for the
  // job to end.
  EXPECT_EQ(s.call("recordings_delete", {{"id", kEngineRecId}}), "null");
  engine.gate.open();
  ASSERT_TRUE(eventually([&] { return !engine.claimed(); }));
  const auto failed = engine.events.of<model::JobFailed>();
  ASSERT_EQ(failed.size(), 1u);
  // The event carries the id the request was answered with, so a listener can match the failure to
  // its job.
  EXPECT_EQ(failed[0], (model::JobFailed{kEngineRecId, job.get<std::string>(), "cancelled", true}));
  const auto lib = recordings::store::Store::open();
  const auto trashed = lib.trashed_manifest(kEngineRecId);
  ASSERT_TRUE(trashed);
  // The state stays None, not Failed, which leaves the transcript due, so that a later restore can
  // queue it again.
  EXPECT_EQ(trashed->transcript.state, model::TranscriptState::None);
  // The recogniser did return its text after the gate opened, but a cancelled job must not write
  // it into the trashed folder.
  EXPECT_FALSE(fs::exists(lib.trash_dir() / kEngineRecId / "transcript.json"));
  EXPECT_EQ(engine.recognizer->calls(), 1u);
}

TEST(MeetingTranscribeCommands, ARestoreWhileTheCancelledJobStillRunsRunsItOnceMore) {
  MeetingShell s(core::bundle::kDeveloperId);
  TestEngine engine(core::paths::recordings_dir());
  engine.use_in(s);
  stopped_recording();
  engine.recognizer->set([&](std::span<const int16_t> audio, int call) {
    if (call == 1) engine.gate.wait_open();
    return engine_local::Hearing(engine_local::Heard{{{"again", 0, std::min<uint64_t>(500, audio.size() / 16)}}, "scripted"});
  });
  // Whether the recording was still claimed when the cancelled run was told
  // ended: the moment between that run and the one the restore asked for.
  enum Seen { Unseen, Free, Claimed };
  std::atomic<Seen> claimed_between{Unseen};
  // Installing replaces the current sinks, so the shell's own is passed along with the probe. The
  // probe looks at the claim at the moment the cancelled run reports its end, which polling from
  // the test could easily miss.
  util::log::install({s.log, std::make_shared<util::log::DispatchSink>([&](const util::log::Record& r) {
                        if (r.message == "recordings: a final transcript did not finish (cancelled)")
                          claimed_between = engine.claimed() ? Claimed : Free;
                      })});
  // Locals are destroyed in reverse order, so this takes the probe out of the log before
  // claimed_between and the engine it refers to are gone, also when an ASSERT leaves the test
  // early.
  struct Reinstall {
    std::shared_ptr<util::log::CaptureSink> log;
    ~Reinstall() { util::log::install({log}); }  // before what the probe reads goes
  } reinstall{s.log};
  ASSERT_TRUE(is_job_id(s.call_json("recordings_transcribe", {{"id", kEngineRecId}})));
  ASSERT_TRUE(engine.gate.wait_entered());
  // Both commands are answered while the first run is still held at the gate, so the restore finds
  // the recording claimed and has to leave its request with that run.
  EXPECT_EQ(s.call("recordings_delete", {{"id", kEngineRecId}}), "null");
  EXPECT_EQ(s.call("recordings_restore", {{"id", kEngineRecId}}), "null");
  engine.gate.open();
  ASSERT_TRUE(eventually([&] {
    auto m = recordings::store::Store::open().read_manifest(kEngineRecId);
    return m && m->transcript.state == model::TranscriptState::Final && !engine.claimed();
  }));
  EXPECT_EQ(claimed_between.load(), Claimed) << "the claim passes to the rerun with no moment free for another claim";
  // The one failure belongs to the cancelled run; the rerun ends without another.
  ASSERT_EQ(engine.events.of<model::JobFailed>().size(), 1u);
  EXPECT_EQ(engine.events.of<model::JobFailed>()[0].code, "cancelled");
  EXPECT_EQ(recordings::store::Store::open().read_manifest(kEngineRecId)->transcript.state,
            model::TranscriptState::Final);
  EXPECT_EQ(engine.recognizer->calls(), 2u) << "the one piece heard once per run, two runs";
  // Nothing more was queued: the worker's channel is empty.
  EXPECT_FALSE(engine.channel->try_recv());
}

// With the worker gone a claim is given back at once, so it never blocks a later job.
TEST(MeetingTranscribeCommands, AJobTheWorkerCannotTakeLeavesNoClaim) {
  MeetingShell s(core::bundle::kDeveloperId);
  TestEngine engine(core::paths::recordings_dir());
  engine.use_in(s);
  stopped_recording();
  // Closing the channel ends the worker and makes handing over a job fail. The answer is then the
  // same as with no engine at all. The destructor closes the channel a second time.
  engine.channel->close();
  EXPECT_EQ(s.call("recordings_transcribe", {{"id", kEngineRecId}}), error_of("not_built", "engine"));
  EXPECT_FALSE(engine.claimed());
  ASSERT_EQ(s.call("recordings_delete", {{"id", kEngineRecId}}), "null");
  // The recording is back in the library even though its transcript could not be queued, so that
  // failure is not reported as one of the restore.
  EXPECT_EQ(s.call("recordings_restore", {{"id", kEngineRecId}}), "null") << "a restore still answers null";
  EXPECT_FALSE(engine.claimed());
}

// A restore after the job ended queues the final transcript still due.
TEST(MeetingTranscribeCommands, ARestoreAfterTheCancelledJobEndedQueuesItAgain) {
  MeetingShell s(core::bundle::kDeveloperId);
  TestEngine engine(core::paths::recordings_dir());
  engine.use_in(s);
  stopped_recording();
  engine.recognizer->set([&](std::span<const int16_t> audio, int call) {
    if (call == 1) engine.gate.wait_open();
    return engine_local::Hearing(engine_local::Heard{{{"late", 0, std::min<uint64_t>(500, audio.size() / 16)}}, "scripted"});
  });
  ASSERT_TRUE(is_job_id(s.call_json("recordings_transcribe", {{"id", kEngineRecId}})));
  ASSERT_TRUE(engine.gate.wait_entered());
  EXPECT_EQ(s.call("recordings_delete", {{"id", kEngineRecId}}), "null");
  engine.gate.open();
  // Waiting for the claim to go puts the restore after the end of the job. The restore then has to
  // queue a new job itself, since no run is left to take the request over.
  ASSERT_TRUE(eventually([&] { return !engine.claimed(); }));
  EXPECT_EQ(s.call("recordings_restore", {{"id", kEngineRecId}}), "null");
  // No transcribe command is sent after the restore, so a Final state can only come from the job
  // the restore queued.
  ASSERT_TRUE(eventually([&] {
    auto m = recordings::store::Store::open().read_manifest(kEngineRecId);
    return m && m->transcript.state == model::TranscriptState::Final && !engine.claimed();
  }));
  // One call is from the cancelled run and one from the run after the restore.
  EXPECT_EQ(engine.recognizer->calls(), 2u);
}

}  // namespace
}  // namespace brindor::app::commands
