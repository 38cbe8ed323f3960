// Jobs through the session: previews as a recording grows, final jobs with
// their claims, cancels and reruns, retries, progress, separation, and the
// worker's units, with a scripted recogniser.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "engine_fixture.h"
#include "log_capture.h"
#include "recordings/engine_local/engine_local.h"
#include "recordings/engine_local/worker.h"
#include "recordings/speakers/speakers.h"
#include "support/eventually.h"

namespace brindor::recordings::engine_local {
namespace {

namespace fs = std::filesystem;
using model::StreamId;
using testing::level_ms;
using testing::tone_ms;
using testing::write_samples;
using namespace std::chrono_literals;

// Adds the two things most job tests need: a recording with live audio in place, and a final job
// claimed and run on the test's own thread.
class EngineJobs : public testing::EngineFixture {
 protected:
  // Both streams' live files hold `ms` of tone; the recording is stopped.
  void recording_with_live_audio(uint64_t input_ms, uint64_t output_ms, model::Manifest m = testing::engine_manifest()) {
    create(m);
    write_samples(live(StreamId::Input), tone_ms(input_ms));
    write_samples(live(StreamId::Output), tone_ms(output_ms));
  }
  std::vector<model::JobFailed> failures() { return events_.of<model::JobFailed>(); }
  // An unreadable transcript fails the test, while one that does not exist yet is simply empty, so
  // callers assert on the optional before they use it.
  std::optional<model::Transcript> transcript() {
    auto t = session_.store.read_transcript(testing::kEngineRecId);
    EXPECT_TRUE(t) << (t ? "" : t.error().detail);
    return t ? *t : std::nullopt;
  }
  // The claim is taken first, as the session requires one job per recording, and the run gives it
  // back. The empty second argument means that nothing is served between the pieces.
  std::expected<void, std::string> run_final() {
    auto job = session_.claim_final(testing::kEngineRecId);
    EXPECT_TRUE(job);
    if (!job) return std::unexpected(std::string("claim"));
    return session_.run_final_between(*job, {});
  }
};

// After a crash the launch keeps the recording and its end reaches the engine
// before the sidecar serves: the final job waits for the recogniser, and a
// run that found no recogniser is tried again once it serves, three runs in
// all, before the transcript is marked failed.
TEST_F(EngineJobs, a_final_job_waits_for_the_recogniser_and_a_run_it_missed_is_tried_again) {
  struct Case {
    const char* name;
    bool ready_at_first;
    int unreachable_calls;  // the recogniser refuses this many calls even once ready; -1: every one
    model::TranscriptState state;
    size_t retries_logged;
    std::vector<std::string> failed;
  };
  // An unreachable recogniser is called twice within one run, so refusing 2 calls uses up exactly
  // the first run and the second succeeds: one retry logged. Refusing every call uses up all three
  // runs, with a retry logged after the first two and one failure event at the end.
  const Case cases[] = {
      {"the sidecar becomes ready late", false, 0, model::TranscriptState::Final, 0, {}},
      {"ready, but not listening for a first run", true, 2, model::TranscriptState::Final, 1, {}},
      {"never listening", true, -1, model::TranscriptState::Failed, 2, {"sidecar_unreachable"}},
  };
  // No delay between runs, so the case that never succeeds gets through its three runs at once.
  session_.serve_retry = 0ms;
  char letter = 'a';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture logs;
    auto m = testing::engine_manifest(20'000);
    // Each case has a recording of its own, the id being one letter repeated 20 times, so a
    // transcript state left by one case cannot satisfy the next.
    m.id = std::string("rec_") + std::string(20, letter++);
    m.state = model::RecordingState::Interrupted;
    m.ended_reason = model::EndedReason::Crash;
    create(m);
    write_samples(live(StreamId::Input, m.id), tone_ms(20'000));
    // The previous case's worker has been joined by now, so nothing else touches the list and it
    // can be cleared without the log's mutex.
    events_.events.clear();
    // Atomic because the worker thread reads these while the test changes them.
    std::atomic<bool> ready = c.ready_at_first;
    std::atomic<int> refused{0};
    session_.sidecar_ready = [&] { return ready.load(); };
    recognizer_->set([&](std::span<const int16_t>, int) -> Hearing {
      if (!ready.load() || c.unreachable_calls < 0 || refused.load() < c.unreachable_calls) {
        ++refused;
        return std::unexpected(unheard(UnheardCode::SidecarUnreachable));
      }
      return Heard{{{"back", 0, 400}}, "scripted"};
    });
    // The recogniser is shared by the three cases and its count keeps growing, so this case is
    // measured from here.
    const size_t calls_before = recognizer_->calls();
    WorkChannel channel;
    std::thread running([&] { worker(channel, session_); });
    channel.send(RecordingEnded{m.id});  // as the recovery's hook sends it
    if (!c.ready_at_first) {
      auto waiting = [&] {
        const auto lines = logs.lines();
        return std::count(lines.begin(), lines.end(), "recordings: a final transcript waits for the recogniser to serve") > 0;
      };
      // A call to the recogniser also ends the wait, so a job that starts too early is reported by
      // the next check instead of as a timeout.
      ASSERT_TRUE(brindor::testing::eventually([&] { return waiting() || recognizer_->calls() > calls_before; }));
      EXPECT_EQ(recognizer_->calls(), calls_before) << "nothing was sent before the sidecar served";
      ready = true;
    }
    // Empty claims alone would also be true before the worker has picked up the job, so the
    // transcript state must have moved on as well. The claims are read under the session's mutex
    // because the worker changes them.
    const bool settled = brindor::testing::eventually([&] {
      std::lock_guard lock(session_.claims_mu);
      return session_.claims.empty() && manifest(m.id).transcript.state != model::TranscriptState::None;
    });
    // Closing the channel lets the worker return and the join waits for it. Both come before the
    // ASSERT, since a failed one leaves the function and destroying a thread that is still
    // joinable ends the process.
    channel.close();
    running.join();
    ASSERT_TRUE(settled);
    EXPECT_EQ(manifest(m.id).transcript.state, c.state);
    const auto lines = logs.lines();
    const auto retried = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.starts_with("recordings: the recogniser did not answer; the final transcript is tried again once it serves");
    });
    EXPECT_EQ(size_t(retried), c.retries_logged);
    std::vector<std::string> failed;
    for (const auto& f : events_.of<model::JobFailed>()) failed.push_back(f.code);
    EXPECT_EQ(failed, c.failed) << "a run tried again tells the pages nothing";
  }
}

// The user cancels a final transcript that still waits for a recogniser that
// does not serve: the wait ends there, as a cancel during the run would, and
// the transcript stays stopped once the recogniser serves, until asked again.
TEST_F(EngineJobs, a_cancel_ends_a_final_job_that_waits_for_the_recogniser) {
  testing::LogCapture logs;
  auto m = testing::engine_manifest(20'000);
  m.state = model::RecordingState::Interrupted;
  m.ended_reason = model::EndedReason::Crash;
  create(m);
  write_samples(live(StreamId::Input), tone_ms(20'000));
  std::atomic<bool> ready{false};
  session_.sidecar_ready = [&] { return ready.load(); };
  WorkChannel channel;
  std::thread running([&] { worker(channel, session_); });
  channel.send(RecordingEnded{m.id});
  ASSERT_TRUE(brindor::testing::eventually([&] {
    const auto lines = logs.lines();
    return std::count(lines.begin(), lines.end(), "recordings: a final transcript waits for the recogniser to serve") > 0;
  }));
  // Sent only after the log line above shows that the job is waiting, so this cancels the wait
  // itself and not a job that has yet to start or is already running.
  session_.cancel_final(m.id);
  const bool released = brindor::testing::eventually([&] {
    std::lock_guard lock(session_.claims_mu);
    return session_.claims.empty();
  });
  channel.close();
  running.join();
  ASSERT_TRUE(released) << "the wait never looked at the cancel";
  EXPECT_EQ(recognizer_->calls(), 0u);
  ASSERT_EQ(failures().size(), 1u);
  EXPECT_EQ(failures().back().code, "cancelled");
  EXPECT_TRUE(failures().back().retryable);
  EXPECT_EQ(manifest(m.id).transcript.state, model::TranscriptState::Failed);
  // The job has used up its cancel. If the mark stayed behind, work that looked it up later would
  // stop for no reason.
  EXPECT_FALSE(session_.engine.cancelled(failures().back().job_id)) << "the cancel was left for a later run";

  // The recogniser serves: the start-up queue finds nothing due; a new request runs.
  ready = true;
  // The transcript now stands as failed, and the start-up queue passes over failed ones. Only an
  // explicit claim, as in run_final() below, starts it again.
  EXPECT_TRUE(unfinished_jobs(session_, {}).empty());
  EXPECT_EQ(recognizer_->calls(), 0u);
  ASSERT_TRUE(run_final());
  EXPECT_EQ(manifest(m.id).transcript.state, model::TranscriptState::Final);
}

TEST_F(EngineJobs, a_final_job_over_two_unseparated_streams_is_written_and_validates) {
  recording_with_live_audio(20'000, 20'000);
  ASSERT_TRUE(run_final());
  const auto t = transcript();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->state, model::TranscriptFileState::Final);
  ASSERT_EQ(t->speakers.size(), 2u);
  EXPECT_EQ(t->speakers[0].id, "spk_input");
  EXPECT_EQ(t->speakers[1].id, "spk_output");
  // A speaker index belongs to voices that a separator told apart; with one speaker per stream
  // there is none.
  for (const auto& s : t->speakers) EXPECT_FALSE(s.index) << s.id;
  ASSERT_FALSE(t->segments.empty());
  EXPECT_EQ(t->segments.front().id, "seg_000001");
  EXPECT_EQ(t->segments.front().stream, StreamId::Input) << "equal starts: input first";
  EXPECT_EQ(t->made_by.recognizer, "scripted");
  EXPECT_TRUE(model::validate_transcript(*t));
  const auto m = manifest();
  EXPECT_EQ(m.transcript.state, model::TranscriptState::Final);
  EXPECT_EQ(m.counts.speakers, 2u);
  // The run must release its claim, or each later request for this recording would be answered as
  // busy.
  EXPECT_TRUE(session_.claims.empty());
  EXPECT_TRUE(failures().empty());
}

TEST_F(EngineJobs, progress_grows_from_zero_to_the_sum_of_the_stream_durations) {
  auto m = testing::engine_manifest(40'000);
  m.streams[0].duration_ms = 40'000;
  m.streams[1].duration_ms = 35'000;
  // Progress is weighed by the durations in the manifest, 40,000 + 35,000 = 75,000, and not by the
  // length of the files. The 31 s file must still count as the full 40 s, and the 50 s file as no
  // more than 35 s.
  recording_with_live_audio(31'000, 50'000, m);  // one shorter, one longer than recorded
  ASSERT_TRUE(run_final());
  const auto progress = events_.of<model::JobProgress>();
  // A piece holds at most 30 s, so 31 s and 50 s of audio take at least two pieces each.
  ASSERT_GE(progress.size(), 4u);
  uint64_t last = 0;
  for (const auto& p : progress) {
    EXPECT_EQ(p.total_ms, 75'000u);
    EXPECT_GE(p.done_ms, last);
    EXPECT_EQ(p.purpose, model::JobPurpose::Final);
    last = p.done_ms;
  }
  EXPECT_EQ(progress.back().done_ms, 75'000u);
  // After the first stream's pieces the share is exactly its weight.
  EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](auto& p) { return p.done_ms == 40'000; }));
}

TEST_F(EngineJobs, silent_and_muted_pieces_never_reach_the_recogniser) {
  auto m = testing::engine_manifest(60'000);
  // The input is loud but muted from start to end, so only the mute span can keep it from the
  // recogniser. The output is the opposite case: not muted, but silent and unopened for its first
  // 40 s.
  m.streams[0].muted_spans_ms = {{0, 60'000}};
  m.streams[1].opened_at_ms = 40'000;  // opened 40 s in
  create(m);
  write_samples(live(StreamId::Input), tone_ms(60'000));
  // The file counts from the start of the recording, not from the opening of the stream, so 40 s
  // of zeros stand before the tone.
  auto output = level_ms(40'000, 0);
  auto tail = tone_ms(20'000);
  output.insert(output.end(), tail.begin(), tail.end());
  write_samples(live(StreamId::Output), output);
  ASSERT_TRUE(run_final());
  // Only the output's pieces that end after its opening were heard.
  for (auto size : recognizer_->sizes()) EXPECT_LE(size, 480'000u);
  ASSERT_FALSE(recognizer_->sizes().empty());
  const auto t = transcript();
  ASSERT_TRUE(t);
  for (const auto& s : t->segments) {
    EXPECT_EQ(s.stream, StreamId::Output);
    // A piece may begin before the opening at 40 s, but what is heard in it must end after that.
    EXPECT_GE(s.end_ms, 40'000u);
  }
}

TEST_F(EngineJobs, retries_follow_the_code) {
  // Ten seconds make a single piece and the output file is empty, so the number of calls equals
  // the number of attempts at that one piece.
  recording_with_live_audio(10'000, 0);
  struct Case {
    UnheardCode code;
    size_t calls;
    size_t pauses;
    bool retryable;
  };
  // A slow recogniser is tried three times with a 2 s pause before each new attempt. An
  // unreachable one or a timeout gets one more try at once. A missing model gets none, since
  // asking again cannot bring the model back, and it alone is not retryable.
  for (const auto& c : {Case{UnheardCode::LocalSlow, 3, 2, true}, Case{UnheardCode::SidecarUnreachable, 2, 0, true},
                        Case{UnheardCode::Timeout, 2, 0, true}, Case{UnheardCode::ModelMissing, 1, 0, false}}) {
    // A new recogniser starts counting calls at zero for each code, and the engine has to be given
    // it too because it holds its own pointer.
    recognizer_ = std::make_shared<testing::ScriptedRecognizer>();
    session_.engine.recognizer = recognizer_;
    pauses_.clear();
    recognizer_->set([code = c.code](std::span<const int16_t>, int) { return Hearing(std::unexpected(unheard(code))); });
    // The job is claimed again after each failure: a failed transcript does not block a new
    // request.
    const auto ran = run_final();
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), code_word(c.code));
    EXPECT_EQ(recognizer_->calls(), c.calls) << code_word(c.code);
    EXPECT_EQ(pauses_.size(), c.pauses) << code_word(c.code);
    for (auto p : pauses_) EXPECT_EQ(p, 2'000ms);
    EXPECT_EQ(failures().back().retryable, c.retryable);
    EXPECT_EQ(manifest().transcript.state, model::TranscriptState::Failed);
  }
}

TEST_F(EngineJobs, a_cancel_during_a_retry_stops_the_job_as_cancelled_and_no_longer_due) {
  recording_with_live_audio(10'000, 0);
  // The cancel arrives from inside the call, and the answer is one that would otherwise be tried
  // three times. A count of one shows that the cancel is looked at before the next attempt.
  recognizer_->set([this](std::span<const int16_t>, int) {
    session_.cancel_final(testing::kEngineRecId);
    return Hearing(std::unexpected(unheard(UnheardCode::LocalSlow)));
  });
  const auto ran = run_final();
  EXPECT_EQ(ran.error(), "cancelled");
  EXPECT_EQ(recognizer_->calls(), 1u);
  // The job id is new for each claim, so it is taken from the event itself and only the other
  // fields are really compared.
  EXPECT_EQ(failures().back(), (model::JobFailed{testing::kEngineRecId, failures().back().job_id, "cancelled", true}));
  EXPECT_EQ(manifest().transcript.state, model::TranscriptState::Failed);
}

TEST_F(EngineJobs, claims_refuse_a_second_job_and_a_recording_without_audio) {
  recording_with_live_audio(1'000, 1'000);
  auto first = session_.claim_final(testing::kEngineRecId);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->inputs.size(), 2u);
  EXPECT_TRUE(first->job_id.starts_with("job_"));
  // "job_" and 32 more characters.
  EXPECT_EQ(first->job_id.size(), 36u);
  // The first claim is still held, as its job was never run, so a second request is refused at
  // once instead of being queued.
  EXPECT_EQ(session_.claim_final(testing::kEngineRecId).error(), (RecError{model::ErrorCode::Busy, "transcribe"}));

  auto silent = testing::engine_manifest();
  silent.id = "rec_aaaaaaaaaaaaaaaaaaaa";
  silent.streams[1].opened_at_ms.reset();  // never opened: no input even with a file there
  create(silent);
  write_samples(live(StreamId::Output, silent.id), tone_ms(1'000));
  // The output has a file but was never opened, and the input was opened but has no file. A stream
  // needs both to become an input, so nothing is left to transcribe.
  EXPECT_EQ(session_.claim_final(silent.id).error(), RecError::invalid("no_audio"));
  write_samples(live(StreamId::Input, silent.id), tone_ms(1'000));
  auto job = session_.claim_final(silent.id);
  ASSERT_TRUE(job);
  // With its file written the input qualifies, while the output still does not.
  ASSERT_EQ(job->inputs.size(), 1u);
  EXPECT_EQ(job->inputs[0].audio, "audio/live/input.pcm");
  EXPECT_FALSE(job->inputs[0].separation) << "a video call's microphone is not separated";
  EXPECT_EQ(session_.claim_final("rec_bbbbbbbbbbbbbbbbbbbb").error().code, model::ErrorCode::NotFound);
}

TEST_F(EngineJobs, a_delete_cancels_the_job_and_a_restore_meanwhile_runs_it_once_more) {
  recording_with_live_audio(20'000, 0);
  recognizer_->set([this](std::span<const int16_t> audio, int call) {
    if (call == 1) {
      session_.cancel_final(testing::kEngineRecId);                 // the delete
      // No new job comes back because the first still holds the claim. The restore is remembered
      // instead, and the running job starts over once its cancel has taken effect.
      EXPECT_FALSE(session_.restored(testing::kEngineRecId));       // the restore while it runs
    }
    return Hearing(Heard{{{"again", 0, std::min<uint64_t>(500, audio.size() / 16)}}, std::nullopt});
  });
  // The result is that of the second run. The cancelled first run shows only as the one failure
  // event checked below.
  ASSERT_TRUE(run_final());
  ASSERT_EQ(failures().size(), 1u);
  EXPECT_EQ(failures()[0].code, "cancelled");
  EXPECT_TRUE(failures()[0].retryable);
  EXPECT_EQ(manifest().transcript.state, model::TranscriptState::Final);
  EXPECT_TRUE(session_.claims.empty());
  // Once more, not twice: the second run heard the same pieces as the first.
  const auto calls = recognizer_->calls();
  EXPECT_EQ(calls % 2, 0u);
  EXPECT_GE(calls, 2u);
}

TEST_F(EngineJobs, restored_gives_a_job_only_to_a_stopped_recording_without_a_final_or_failed_transcript) {
  struct Case {
    const char* id;
    model::RecordingState state;
    model::TranscriptState transcript;
    bool job;
  };
  const std::vector<Case> cases = {
      {"rec_aaaaaaaaaaaaaaaaaaa1", model::RecordingState::Stopped, model::TranscriptState::Preview, true},
      {"rec_aaaaaaaaaaaaaaaaaaa2", model::RecordingState::Stopped, model::TranscriptState::None, true},
      {"rec_aaaaaaaaaaaaaaaaaaa3", model::RecordingState::Stopped, model::TranscriptState::Failed, false},
      {"rec_aaaaaaaaaaaaaaaaaaa4", model::RecordingState::Stopped, model::TranscriptState::Final, false},
      {"rec_aaaaaaaaaaaaaaaaaaa5", model::RecordingState::Recording, model::TranscriptState::Preview, false},
      {"rec_aaaaaaaaaaaaaaaaaaa6", model::RecordingState::Interrupted, model::TranscriptState::Preview, true},
  };
  for (const auto& c : cases) {
    auto m = testing::engine_manifest();
    m.id = c.id;
    m.state = c.state;
    // Only a recording that is still running goes without a reason for its end.
    if (c.state == model::RecordingState::Recording) m.ended_reason.reset();
    m.transcript = {c.transcript, c.transcript == model::TranscriptState::None ? 0u : 1u};
    create(m);
    write_samples(live(StreamId::Input, c.id), tone_ms(1'000));
  }
  // The left-running one goes to the recovery, not to the queue.
  const auto jobs = unfinished_jobs(session_, {"rec_aaaaaaaaaaaaaaaaaaa6"});
  std::vector<std::string> ids;
  for (const auto& j : jobs) ids.push_back(j.recording_id);
  // Sorted first, so the test asks which recordings are queued and not in what order.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"rec_aaaaaaaaaaaaaaaaaaa1", "rec_aaaaaaaaaaaaaaaaaaa2"}));
  // Each job handed out already holds its claim, so another request for the same recording finds
  // it busy.
  EXPECT_EQ(session_.claims.size(), 2u);
}

TEST_F(EngineJobs, a_preview_after_the_final_transcript_is_refused_and_the_final_stays) {
  recording_with_live_audio(20'000, 0);
  ASSERT_TRUE(run_final());
  const auto final_text = transcript();
  // Built by hand and given straight to run_job, since claim_final makes only final jobs. A late
  // preview could reach the engine like this after the final transcript was written.
  engine::Job job;
  job.job_id = new_job_id();
  job.recording_id = testing::kEngineRecId;
  job.inputs = {model::JobInput{StreamId::Input, "audio/live/input.pcm", model::MsSpan{0, 15'000}, false}};
  job.language = "auto";
  EXPECT_EQ(run_job(session_, session_.store, job).error(), "transcript_final");
  EXPECT_EQ(failures().back().code, "transcript_final");
  EXPECT_FALSE(failures().back().retryable);
  // The whole transcript is compared, so a refused preview may not have changed even one segment.
  EXPECT_EQ(transcript(), final_text);
  EXPECT_EQ(manifest().transcript.state, model::TranscriptState::Final);
}

TEST_F(EngineJobs, a_sidecar_off_this_machine_fails_every_job) {
  recording_with_live_audio(20'000, 20'000);
  // Replaces the scripted recogniser with one whose address is on another host. The job fails on
  // the address, and trying again would not change it.
  session_.engine.recognizer =
      std::make_shared<SidecarRecognizer>("ws://10.1.2.3:9/ws/transcribe", "t", SidecarRecognizer::kLimit, false);
  EXPECT_EQ(run_final().error(), "sidecar_not_local");
  EXPECT_FALSE(failures().back().retryable);
  EXPECT_EQ(manifest().transcript.state, model::TranscriptState::Failed);
}

TEST_F(EngineJobs, a_bad_job_and_a_missing_recording_fail_without_writing) {
  engine::Job job;
  job.job_id = new_job_id();
  job.recording_id = testing::kEngineRecId;
  job.purpose = model::JobPurpose::Final;
  // A job without inputs is refused before the recording is looked up: the recording does not
  // exist either, yet the answer is "bad_job" and not "not_found".
  EXPECT_EQ(run_job(session_, session_.store, job).error(), "bad_job");
  job.inputs = {model::JobInput{StreamId::Input, "audio/live/input.pcm", std::nullopt, false}};
  EXPECT_EQ(run_job(session_, session_.store, job).error(), "not_found");
  // Failing must not create the recording's folder, not even to note the failure there.
  EXPECT_FALSE(fs::exists(folder()));
}

// A separator that answers two voices: the first 10 s and the rest.
class TwoVoices final : public separate::Separator {
 public:
  std::string_view name() const override { return "two-voices"; }
  std::expected<std::vector<separate::RawTurn>, separate::SeparateError> separate(const fs::path& audio,
                                                                                  uint64_t length_ms) override {
    asked.push_back(audio.filename().string());
    // The voice labels 5 and 2 are neither in order nor counted from one. The speakers must be
    // numbered by first appearance, so the voice labelled 5 becomes spk_input_1 and the one
    // labelled 2 becomes spk_input_2.
    return std::vector<separate::RawTurn>{{0, 10'000, 5}, {10'000, length_ms, 2}};
  }
  std::vector<std::string> asked;
};

TEST_F(EngineJobs, an_in_person_microphone_kept_as_aac_is_separated_and_the_output_never_is) {
  auto m = testing::engine_manifest(20'000);
  // An in-person microphone may hold several voices, so this kind turns separation on for the
  // input; a video call's microphone is not separated.
  m.source.kind = model::SourceKind::InPerson;
  m.streams[0].file = "audio/input.m4a";
  m.streams[1].file = "audio/output.m4a";
  create(m);
  // The decoder stands in for ffmpeg: the kept file already holds raw samples.
  write_samples(folder() / "audio/input.m4a", tone_ms(20'000));
  write_samples(folder() / "audio/output.m4a", tone_ms(20'000));
  std::vector<fs::path> decoded;
  session_.engine.decode = [&](const fs::path& in, const fs::path& out) {
    // The output paths are kept to check after the run that the session has deleted what it had
    // decoded.
    decoded.push_back(out);
    std::ifstream src(in, std::ios::binary);
    const std::string pcm((std::istreambuf_iterator<char>(src)), {});
    // The length 16 has to be given, because the text holds zero bytes and would otherwise end
    // after "RIFF". The sample byte count follows as four more bytes, and then the samples.
    std::string wav("RIFF\0\0\0\0WAVEdata", 16);
    const uint32_t n = uint32_t(pcm.size());
    wav.append(reinterpret_cast<const char*>(&n), 4);
    std::ofstream(out, std::ios::binary) << wav << pcm;
    return true;
  };
  auto separator = std::make_shared<TwoVoices>();
  session_.engine.separator = separator;
  ASSERT_TRUE(run_final());
  // The separator gets the kept file and not the decoded copy, and it is asked once although both
  // streams were decoded.
  EXPECT_EQ(separator->asked, (std::vector<std::string>{"input.m4a"}));
  ASSERT_EQ(decoded.size(), 2u);
  for (const auto& d : decoded) EXPECT_FALSE(fs::exists(d)) << d;
  EXPECT_TRUE(fs::is_empty(root_ / ".scratch"));
  const auto t = transcript();
  ASSERT_TRUE(t);
  std::vector<std::string> ids;
  for (const auto& s : t->speakers) ids.push_back(s.id);
  // The stream's own speaker stays in the list beside the two voices found in it.
  EXPECT_EQ(ids, (std::vector<std::string>{"spk_input", "spk_input_1", "spk_input_2", "spk_output"}));
  EXPECT_EQ(t->made_by.separator, std::optional<std::string>("two-voices"));
  for (const auto& s : t->segments) {
    const std::string want = s.stream == StreamId::Output ? "spk_output"
                             : s.start_ms < 10'000       ? "spk_input_1"
                                                         : "spk_input_2";
    EXPECT_EQ(s.speaker, want) << s.start_ms;
  }
}

TEST_F(EngineJobs, a_failed_decode_fails_the_job_and_leaves_no_scratch_file) {
  auto m = testing::engine_manifest(20'000);
  m.streams[0].file = "audio/input.m4a";
  m.streams.resize(1);
  create(m);
  write_samples(folder() / "audio/input.m4a", tone_ms(1'000));
  // The decoder leaves a partial file behind before it reports failure, so an empty scratch folder
  // shows that the failing path cleans up as well.
  session_.engine.decode = [](const fs::path&, const fs::path& out) {
    std::ofstream(out) << "half a file";
    return false;
  };
  EXPECT_EQ(run_final().error(), "audio_unreadable");
  EXPECT_TRUE(fs::is_empty(root_ / ".scratch"));
}

// ---- the worker's units ----

class EngineUnits : public EngineJobs {
 protected:
  void SetUp() override {
    // The base sets up the store that create() writes to, so it has to run first.
    EngineJobs::SetUp();
    create(testing::engine_manifest(120'000));
    // Stands in for the real choice of a cut. It notes how many ms it was offered and then either
    // refuses or, with `cutting_` set, takes all of it, so the tests can foretell where the marks
    // land. Live audio may still grow, hence `more` must be true.
    session_.cut = [this](std::span<const int16_t> samples, bool more) -> std::optional<uint64_t> {
      cuts_.push_back(samples.size() / 16);
      EXPECT_TRUE(more);
      if (!cutting_) return std::nullopt;
      return samples.size();
    };
  }
  void grow_to(uint64_t ms, model::LiveStream stream = model::LiveStream::Input) {
    const auto path = live(stream == model::LiveStream::Input ? StreamId::Input : StreamId::Output);
    std::error_code ec;
    // 32 bytes per ms, from 16 samples of two bytes. Only the missing part is added, so a file
    // that is already long enough keeps its content, silence included.
    const uint64_t have = fs::exists(path) ? fs::file_size(path) / 32 : 0;
    if (ms > have) write_samples(path, tone_ms(ms - have), true);
  }
  // The file grows before the unit runs, as the recorder reports only audio that it has written.
  // The queue is new each time, so no report is merged with an earlier one.
  void report(uint64_t upto, model::LiveStream stream = model::LiveStream::Input) {
    grow_to(upto, stream);
    LocalQueue local;
    run_unit(LiveAdvanced{testing::kEngineRecId, stream, upto}, local, rx_, session_);
  }
  std::vector<uint64_t> cuts_;
  bool cutting_ = false;
  WorkChannel rx_;
};

TEST_F(EngineUnits, a_piece_is_tried_at_15_s_unheard_then_after_1_s_fresh_or_at_30_s) {
  struct Step {
    uint64_t upto;
    std::vector<uint64_t> tried;  // ms offered to the cutter
  };
  // Nothing is ever heard here, so the unheard part is the whole report. 15,500 is only 500 ms
  // past the last try and 16,900 only 900, so both wait. 30,100 is also just 500 past, but with 30
  // s unheard it is tried regardless, and the piece offered is held to 30,000.
  const std::vector<Step> steps = {{14'900, {}}, {15'000, {15'000}}, {15'500, {}}, {16'000, {16'000}},
                                   {16'900, {}}, {29'600, {29'600}}, {30'100, {30'000}}, {30'600, {30'000}}};
  for (const auto& s : steps) {
    cuts_.clear();
    report(s.upto);
    EXPECT_EQ(cuts_, s.tried) << s.upto;
  }
  EXPECT_EQ(session_.mark(testing::kEngineRecId, StreamId::Input), (LiveMark{0, 30'600})) << "no cut: nothing heard";
  EXPECT_EQ(recognizer_->calls(), 0u);
}

TEST_F(EngineUnits, a_cut_piece_becomes_one_preview_part_and_moves_the_mark) {
  cutting_ = true;
  report(14'900);
  EXPECT_EQ(recognizer_->calls(), 0u);
  report(15'000);
  EXPECT_EQ(recognizer_->calls(), 1u);
  // The first number is how far the stream has been heard, the second how far it reached at the
  // last try. Here they meet because the whole 15 s was taken.
  EXPECT_EQ(session_.mark(testing::kEngineRecId, StreamId::Input), (LiveMark{15'000, 15'000}));
  const auto t = transcript();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->state, model::TranscriptFileState::Preview);
  EXPECT_EQ(manifest().transcript.state, model::TranscriptState::Preview);
  ASSERT_FALSE(t->segments.empty());
  EXPECT_EQ(t->segments.back().end_ms <= 15'000, true);
  const auto progress = events_.of<model::JobProgress>();
  ASSERT_FALSE(progress.empty());
  // A preview counts its own piece only: 15,000 of 15,000, not a share of the recording.
  EXPECT_EQ(progress.back(), (model::JobProgress{testing::kEngineRecId, progress.back().job_id,
                                                  model::JobPurpose::Preview, 15'000, 15'000}));
  // 45 s unheard: one 30 s piece; the 15 s left wait for fresh audio.
  report(60'000);
  // In samples, 15 s is 240,000 and 30 s is 480,000. The mark goes from 15,000 to 45,000, and the
  // rest would be long enough but has nothing fresh since the try at 60,000.
  EXPECT_EQ(recognizer_->sizes(), (std::vector<size_t>{240'000, 480'000}));
  EXPECT_EQ(session_.mark(testing::kEngineRecId, StreamId::Input), (LiveMark{45'000, 60'000}));
  // One second more is fresh enough: 61,000 - 45,000 leaves 16 s, or 256,000 samples, as the third
  // piece.
  report(61'000);
  EXPECT_EQ(recognizer_->sizes(), (std::vector<size_t>{240'000, 480'000, 256'000}));
}

TEST_F(EngineUnits, silent_and_muted_pieces_move_the_mark_without_a_job_or_an_event) {
  cutting_ = true;
  auto m = manifest();
  ASSERT_TRUE(session_.store.update_manifest(testing::kEngineRecId, [](model::Manifest& m) {
    m.streams[1].muted_spans_ms = {{0, 20'000}};
  }));
  // Written before the report, so grow_to() finds the 16 s already there and adds no tone. The
  // output below does get a tone and is kept back by its mute span.
  write_samples(live(StreamId::Input), level_ms(16'000, 0));
  report(16'000);
  report(16'000, model::LiveStream::Output);
  // Silence has to count as heard. If the mark stayed, the same stretch would be offered again
  // with each report.
  EXPECT_EQ(session_.mark(testing::kEngineRecId, StreamId::Input).heard_to_ms, 16'000u);
  EXPECT_EQ(session_.mark(testing::kEngineRecId, StreamId::Output).heard_to_ms, 16'000u);
  EXPECT_EQ(recognizer_->calls(), 0u);
  std::lock_guard lock(events_.mu);
  EXPECT_TRUE(events_.events.empty());
}

TEST_F(EngineUnits, twenty_queued_reports_are_served_as_one_unit_with_the_largest) {
  cutting_ = true;
  grow_to(20'000);
  LocalQueue local;
  // Reports for 1,000 to 19,000 wait in the queue and the one for 20,000 is in hand. The unit
  // takes all twenty together, so there is one try at the furthest point.
  for (uint64_t i = 1; i < 20; ++i) local.push_back(LiveAdvanced{testing::kEngineRecId, model::LiveStream::Input, i * 1'000});
  local.push_back(RecordingEnded{"rec_zzzzzzzzzzzzzzzzzzzz"});
  run_unit(LiveAdvanced{testing::kEngineRecId, model::LiveStream::Input, 20'000}, local, rx_, session_);
  EXPECT_EQ(cuts_, (std::vector<uint64_t>{20'000}));
  EXPECT_EQ(recognizer_->calls(), 1u);
  ASSERT_EQ(local.size(), 1u) << "other work stays queued";
  EXPECT_TRUE(std::holds_alternative<RecordingEnded>(local.front()));
}

TEST_F(EngineUnits, the_end_of_a_recording_forgets_its_marks_and_runs_its_final_job) {
  // `cutting_` is off, so this report leaves a mark without a transcript, which gives the end of
  // the recording something to forget.
  report(15'000);
  ASSERT_FALSE(session_.live.empty());
  grow_to(20'000, model::LiveStream::Output);
  LocalQueue local;
  run_unit(RecordingEnded{testing::kEngineRecId}, local, rx_, session_);
  EXPECT_TRUE(session_.live.empty());
  EXPECT_EQ(manifest().transcript.state, model::TranscriptState::Final);
  // A second end while nothing is claimed runs again; one while claimed is dropped.
  ASSERT_TRUE(session_.claim_final(testing::kEngineRecId));
  const auto before = recognizer_->calls();
  // The claim above is held and its job not run, so this end finds the recording taken and must
  // not start a second run beside it.
  run_unit(RecordingEnded{testing::kEngineRecId}, local, rx_, session_);
  EXPECT_EQ(recognizer_->calls(), before);
}

TEST_F(EngineUnits, a_final_job_serves_previews_of_other_recordings_between_its_pieces) {
  auto other = testing::engine_manifest(120'000);
  other.id = "rec_cccccccccccccccccccc";
  other.state = model::RecordingState::Recording;
  other.ended_reason.reset();
  create(other);
  write_samples(live(StreamId::Input, other.id), tone_ms(20'000));
  // More than the 30 s a piece can hold, so the final job has at least two pieces and thus a
  // moment between them to serve other work.
  grow_to(40'000);
  cutting_ = true;
  std::vector<std::string> heard_for;
  recognizer_->set([&](std::span<const int16_t> audio, int call) {
    if (call == 1) {
      // While the final job's first piece is heard, both recordings report new audio.
      rx_.send(LiveAdvanced{other.id, model::LiveStream::Input, 20'000});
      rx_.send(LiveAdvanced{testing::kEngineRecId, model::LiveStream::Input, 40'000});
    }
    return Hearing(Heard{{{"w" + std::to_string(call), 0, std::min<uint64_t>(400, audio.size() / 16)}}, std::nullopt});
  });
  auto job = session_.claim_final(testing::kEngineRecId);
  ASSERT_TRUE(job);
  LocalQueue local;
  run_unit(Final{*job}, local, rx_, session_);
  EXPECT_EQ(session_.mark(other.id, StreamId::Input).heard_to_ms, 20'000u) << "the other recording's preview ran";
  ASSERT_EQ(local.size(), 1u) << "the final job's own recording waits";
  // A preview of the recording being finalised would compete with the final transcript, so its
  // report is put aside in the local queue and not served in between.
  EXPECT_EQ(std::get<LiveAdvanced>(local.front()).recording_id, testing::kEngineRecId);
  auto other_t = session_.store.read_transcript(other.id);
  ASSERT_TRUE(other_t && *other_t);
  EXPECT_EQ((*other_t)->state, model::TranscriptFileState::Preview);
}

TEST_F(EngineUnits, a_unit_that_throws_is_logged_and_the_worker_goes_on) {
  testing::LogCapture logs;
  cutting_ = true;
  grow_to(20'000);
  // Only the first call throws, which is the preview's. The final job that follows needs a
  // recogniser that works again.
  recognizer_->set([](std::span<const int16_t>, int call) -> Hearing {
    if (call == 1) throw std::runtime_error("boom");
    return Heard{{{"fine", 0, 100}}, std::nullopt};
  });
  WorkChannel channel;
  channel.send(LiveAdvanced{testing::kEngineRecId, model::LiveStream::Input, 20'000});
  channel.send(RecordingEnded{testing::kEngineRecId});
  // Closed before the worker starts, so it serves the two units already sent and then returns, on
  // this thread and without a join.
  channel.close();
  worker(channel, session_);
  const auto lines = logs.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "recordings: an engine job stopped on a panic"), 1);
  EXPECT_EQ(manifest().transcript.state, model::TranscriptState::Final) << "the next unit ran";
  // The final job must have released its claim even though the unit before it ended in an
  // exception.
  EXPECT_TRUE(session_.claims.empty());
}

}  // namespace
}  // namespace brindor::recordings::engine_local
