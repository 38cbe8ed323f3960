/*
 * Builds, claims, runs and settles transcription jobs. A final job is made from the recording's
 * manifest and claimed under claims_mu, so a recording has at most one claim at a time;
 * run_final_between then turns engine events into store writes and emitted events, and gives the
 * claim up through Release. run_job_between is the shorter way, with no claim and no wait. The
 * live marks have a lock of their own, live_mu, and neither lock is held across a run of the
 * engine.
 */
#include "recordings/engine_local/session.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "recordings/chunker/chunker.h"
#include "recordings/store/changes.h"
#include "util/log.h"
#include "util/uuid.h"

namespace brindor::recordings::engine_local {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "recordings";
constexpr std::string_view kCancelled = "cancelled";
constexpr std::string_view kNoResult = "no_result";
// What a piece answers when no sidecar takes the connection.
constexpr std::string_view kNotServing = "sidecar_unreachable";

// Relative to the recording folder. The preview in worker.cpp formats the same path itself, so the
// two have to change together.
std::string live_path(model::StreamId stream) { return fmt::format("audio/live/{}.pcm", model::word(stream)); }

bool separation_allowed(model::StreamId stream, model::SourceKind kind) {
  if (stream == model::StreamId::File) return true;
  return stream == model::StreamId::Input && kind == model::SourceKind::InPerson;
}

// The file named in the manifest is preferred; raw live audio stands in only for a stream that was
// opened and whose file exists. A stream with neither is left out, so the list can be empty, which
// final_job answers with "no_audio".
std::vector<model::JobInput> inputs_of(const model::Manifest& m, const fs::path& folder) {
  std::vector<model::JobInput> inputs;
  for (const auto& s : m.streams) {
    model::JobInput in;
    in.stream = s.id;
    in.separation = separation_allowed(s.id, m.source.kind);
    if (s.file) {
      in.audio = *s.file;
    } else {
      // With an error_code a failed look-up counts as no file instead of throwing.
      std::error_code ec;
      const auto live = live_path(s.id);
      if (!s.opened_at_ms || !fs::is_regular_file(folder / live, ec)) continue;
      in.audio = live;
    }
    inputs.push_back(std::move(in));
  }
  return inputs;
}

// The outcome of one run as its sink sees it.
struct Outcome {
  // These defaults stand when the engine returns without a Result or Failed event: a retryable
  // "no_result".
  bool ok = false;
  std::string code = std::string(kNoResult);
  bool retryable = true;
};

// A part is merged into the stored transcript; a whole transcript replaces it. The manifest is
// read here, after the run, so finalize works with its present state and not with the one the job
// was built from.
std::expected<void, RecError> apply_result(const store::Store& store, const Job& job, const util::Json& value) {
  auto accepted = engine::accept(job, value);
  if (!accepted) return std::unexpected(RecError::invalid(accepted.error()));
  if (auto* part = std::get_if<model::TranscriptPart>(&*accepted)) {
    auto merged = store.merge_part(job.recording_id, *part);
    if (!merged) return std::unexpected(merged.error());
    return {};
  }
  auto manifest = store.read_manifest(job.recording_id);
  if (!manifest) return std::unexpected(manifest.error());
  auto ready = engine::finalize(std::get<model::Transcript>(std::move(*accepted)), *manifest);
  if (!ready) return std::unexpected(ready.error());
  auto written = store.replace_transcript(job.recording_id, std::move(*ready));
  if (!written) return std::unexpected(written.error());
  return {};
}

// One run of the job on the engine, its result applied to the store.
Outcome run_once(Session& session, const store::Store& store, const Job& job, const Between& between) {
  // Read as soon as run returns, so the sink must have had its last event by then. A later Result
  // or Failed overwrites an earlier one.
  Outcome outcome;
  session.engine.run(job, [&](const engine::JobEvent& event) {
    if (const auto* p = std::get_if<engine::Progress>(&event)) {
      session.emit(model::JobProgress{job.recording_id, job.job_id, job.purpose, p->done_ms, p->total_ms});
      // For a final job of the worker this runs previews of other recordings, so engine.run is
      // entered again while the outer run is still going on.
      if (between) between();
    } else if (const auto* r = std::get_if<engine::Result>(&event)) {
      auto applied = apply_result(store, job, r->value);
      // A result that arrived but could not be applied is not retryable, and the error's detail
      // text becomes the code.
      outcome = applied ? Outcome{true, {}, false} : Outcome{false, applied.error().detail, false};
    } else if (const auto* f = std::get_if<engine::Failed>(&event)) {
      outcome = Outcome{false, f->code, f->retryable};
    }
  });
  return outcome;
}

// Tells the pages, and marks a final transcript failed unless it was cancelled.
std::unexpected<std::string> report_failure(Session& session, const store::Store& store, const Job& job,
                                            const Outcome& outcome) {
  session.emit(model::JobFailed{job.recording_id, job.job_id, outcome.code, outcome.retryable});
  // A cancelled final job is left to run_final_between, which first looks whether a restore asked
  // for a rerun. A failed preview does not touch the manifest.
  if (job.purpose == model::JobPurpose::Final && outcome.code != kCancelled) {
    (void)store.update_manifest(job.recording_id, store::changes::job_failed());
  }
  return std::unexpected(outcome.code);
}

}  // namespace

std::string new_job_id() { return "job_" + util::uuid_simple(util::uuid_v4()); }

Session::Session() : cut(chunker::next_cut) {}

// A stream without a mark reads as zeros, so its preview starts at the beginning of the audio; the
// look-up adds no entry.
LiveMark Session::mark(const std::string& recording_id, model::StreamId stream) {
  std::lock_guard lock(live_mu);
  const auto it = live.find({recording_id, stream});
  return it == live.end() ? LiveMark{} : it->second;
}

// Replaces both fields: a caller that moves only one passes the other as it read it.
void Session::set_mark(const std::string& recording_id, model::StreamId stream, LiveMark mark) {
  std::lock_guard lock(live_mu);
  live[{recording_id, stream}] = mark;
}

void Session::forget_marks(std::string_view recording_id) {
  std::lock_guard lock(live_mu);
  std::erase_if(live, [&](const auto& entry) { return entry.first.first == recording_id; });
}

// Claims and writes nothing, so the job may be dropped, as run_final_between does when no rerun is
// due. Each call draws a new job id, by which claims tell runs apart.
std::expected<Job, RecError> Session::final_job(std::string_view recording_id) const {
  auto manifest = store.read_manifest(recording_id);
  if (!manifest) return std::unexpected(manifest.error());
  auto folder = store.recording_dir(recording_id);
  if (!folder) return std::unexpected(folder.error());
  Job job;
  job.job_id = new_job_id();
  job.recording_id = std::string(recording_id);
  job.purpose = model::JobPurpose::Final;
  job.inputs = inputs_of(*manifest, *folder);
  job.language = "auto";
  if (job.inputs.empty()) return std::unexpected(RecError::invalid("no_audio"));
  return job;
}

// The job is built before the lock is taken, which keeps store reads out of claims_mu. When two
// callers race, both build a job and the later one gets Busy.
std::expected<Job, RecError> Session::claim_final(std::string_view recording_id) {
  auto job = final_job(recording_id);
  if (!job) return job;
  std::lock_guard lock(claims_mu);
  if (claims.contains(recording_id)) return std::unexpected(RecError(model::ErrorCode::Busy, "transcribe"));
  claims.emplace(job->recording_id, Claim{job->job_id, false});
  return job;
}

// The engine is told under the lock, so the claim cannot pass to another job between the look-up
// and the cancel.
void Session::cancel_final(std::string_view recording_id) {
  std::lock_guard lock(claims_mu);
  const auto it = claims.find(recording_id);
  if (it != claims.end()) engine.cancel(it->second.job_id);
}

// Due means a transcript in state None or Preview and a recording that is no longer running. If a
// job already holds the claim, the restore only leaves the rerun flag on it, which hand_over reads
// when that run did not succeed.
std::optional<Job> Session::restored(std::string_view recording_id) {
  const auto manifest = store.read_manifest(recording_id);
  if (!manifest) return std::nullopt;
  const auto state = manifest->transcript.state;
  if (state != model::TranscriptState::None && state != model::TranscriptState::Preview) return std::nullopt;
  if (manifest->state == model::RecordingState::Recording) return std::nullopt;
  {
    std::lock_guard lock(claims_mu);
    const auto it = claims.find(recording_id);
    if (it != claims.end()) {
      it->second.rerun = true;
      return std::nullopt;
    }
  }
  // claim_final locks claims_mu itself and std::mutex is not recursive, so the block above has to
  // end first.
  auto job = claim_final(recording_id);
  if (!job) return std::nullopt;
  return std::move(*job);
}

bool Release::take() {
  if (taken_) return false;
  (void)hand_over(nullptr);
  return rerun_;
}

// Leaves taken_ alone, so hand_over can still follow. A restore may set the flag right after this
// answer; hand_over reads it again under the lock.
bool Release::rerun_asked() const {
  std::lock_guard lock(session_->claims_mu);
  const auto it = session_->claims.find(recording_id_);
  return it != session_->claims.end() && it->second.job_id == job_id_ && it->second.rerun;
}

// The job id is compared so that a claim now held by another job is neither erased nor replaced.
bool Release::hand_over(const Job* next) {
  if (taken_) return false;
  taken_ = true;
  std::lock_guard lock(session_->claims_mu);
  const auto it = session_->claims.find(recording_id_);
  if (it == session_->claims.end() || it->second.job_id != job_id_) return false;
  rerun_ = it->second.rerun;
  if (rerun_ && next) {
    // The successor starts with rerun false, so a further rerun needs another restore.
    it->second = Claim{next->job_id, false};
    return true;
  }
  session_->claims.erase(it);
  return false;
}

// The order saves calls: sidecar_ready is asked only when it is set and no status has said the
// sidecar runs.
bool Session::serves() const { return !sidecar_ready || said_running.load() || sidecar_ready(); }

std::expected<void, std::string> Session::run_final_between(const Job& job, const Between& between,
                                                            const WhenServing& when_serving) {
  // Destroyed on every way out, exceptions included, so the recording can be claimed again.
  Release release(*this, job.recording_id, job.job_id);
  const Outcome cancelled{false, std::string(kCancelled), true};
  Outcome outcome;
  bool waited_out = false;  // a cancel ended a wait for the recogniser
  if (when_serving && !serves()) {
    util::log::info(kLog, "recordings: a final transcript waits for the recogniser to serve");
    if (!when_serving(job.job_id, std::chrono::milliseconds(0))) {
      // when_serving answers false for a stopping engine and for a cancel alike; take_cancel tells
      // them apart. Without a cancel nothing is reported or written.
      if (!engine.take_cancel(job.job_id)) return std::unexpected(std::string(kNoResult));
      outcome = cancelled;
      waited_out = true;
    }
  }
  // With serve_attempts at 3, runs 1 and 2 that end in kNotServing are followed by a wait, and run
  // 3 breaks out with that code. Any other failure ends the loop at once, even a retryable one.
  for (uint32_t run = 1; !waited_out; ++run) {
    outcome = run_once(*this, store, job, between);
    if (outcome.ok) return {};
    // The recogniser was not there: it may still be starting, or starting again.
    if (outcome.code != kNotServing || !when_serving || run >= serve_attempts) break;
    util::log::warn(kLog,
                    "recordings: the recogniser did not answer; the final transcript is tried again once it serves "
                    "({} of {})",
                    run, serve_attempts);
    if (!when_serving(job.job_id, serve_retry)) {
      // The engine stops first: the transcript stays due for the next launch.
      if (!engine.take_cancel(job.job_id)) return std::unexpected(outcome.code);
      outcome = cancelled;
      break;
    }
  }
  // Reported once, after the last attempt, so the pages hear nothing of runs that were tried
  // again.
  auto result = report_failure(*this, store, job, outcome);
  util::log::warn(kLog, "recordings: a final transcript did not finish ({})", result.error());
  // A transcript the user stopped is no longer due: the start-up queue passes
  // it by until they ask again. Written while the claim holds, so a new
  // request sees it; one whose recording went to the trash is not reached
  // here, so a restore still finds it due.
  if (outcome.code == kCancelled && !release.rerun_asked()) {
    (void)store.update_manifest(job.recording_id, store::changes::job_failed());
  }
  // Made before the lock is taken: the claim passes to it only when a restore asked for a rerun.
  auto again = final_job(job.recording_id);
  // On false this job holds no claim any more, and its own error is the answer.
  if (!release.hand_over(again ? &*again : nullptr)) return result;
  // The claim now carries the new job's id, so the inner call's Release lets it go and the outer
  // one is spent. The attempts are counted from 1 again.
  return run_final_between(*again, between, when_serving);
}

// No claim and no second try: a "sidecar_unreachable" is reported at once.
std::expected<void, std::string> run_job_between(Session& session, const store::Store& store, const Job& job,
                                                 const Between& between) {
  const Outcome outcome = run_once(session, store, job, between);
  if (outcome.ok) return {};
  return report_failure(session, store, job, outcome);
}

std::expected<void, std::string> run_job(Session& session, const store::Store& store, const Job& job) {
  return run_job_between(session, store, job, {});
}

}  // namespace brindor::recordings::engine_local
