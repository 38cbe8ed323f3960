/*
 * Runs queued work one unit at a time: preview pieces of live audio, or final jobs. Work moves
 * from the locked WorkChannel into a LocalQueue, which has no lock and belongs to the worker's own
 * calls, where reports can be searched and merged. During a final job live_between is called on
 * the engine's progress events and while waiting for the recogniser, so previews of other
 * recordings go on; everything else stays queued until the job ends.
 */
#include "recordings/engine_local/worker.h"

#include <algorithm>
#include <exception>

#include "recordings/engine_local/audio.h"
#include <fmt/format.h>

#include "util/log.h"

namespace brindor::recordings::engine_local {

namespace {

constexpr std::string_view kLog = "recordings";

model::StreamId stream_of(model::LiveStream s) {
  return s == model::LiveStream::Input ? model::StreamId::Input : model::StreamId::Output;
}

// A report can lie behind the mark; plain unsigned subtraction would then wrap to a huge amount of
// unheard audio.
uint64_t less_or_zero(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

void drain(LocalQueue& local, WorkChannel& rx) {
  while (auto more = rx.try_recv()) local.push_back(std::move(*more));
}

// Removes every other report of the same stream; answers the largest upto.
uint64_t coalesce(const LiveAdvanced& live, LocalQueue& local) {
  // Reports are positions, not amounts, so the largest one covers the rest: 4'000, 9'000 and 7'000
  // ms become 9'000.
  uint64_t upto = live.upto_ms;
  std::erase_if(local, [&](const Work& w) {
    const auto* other = std::get_if<LiveAdvanced>(&w);
    if (!other || other->recording_id != live.recording_id || other->stream != live.stream) return false;
    upto = std::max(upto, other->upto_ms);
    return true;
  });
  return upto;
}

// None when the manifest cannot be read or lacks the stream; live_piece then judges the piece by
// silence alone.
std::optional<model::Stream> stream_record(Session& session, const std::string& id, model::StreamId stream) {
  auto manifest = session.store.read_manifest(id);
  if (!manifest) return std::nullopt;
  for (auto& s : manifest->streams) {
    if (s.id == stream) return s;
  }
  return std::nullopt;
}

// One piece of a live stream when one is due; false when the loop stops.
bool live_piece(Session& session, const std::string& id, model::StreamId stream, uint64_t upto) {
  const LiveMark mark = session.mark(id, stream);
  const uint64_t unheard = less_or_zero(upto, mark.heard_to_ms);
  const uint64_t fresh = less_or_zero(upto, mark.tried_at_ms);
  // From a zero mark, a report of 12'000 ms stops here and one of 15'000 is tried. If no cut is
  // found, the next try comes at 16'000, once kFreshToRetry has arrived. From kUnheardToForce
  // unheard on, the fresh audio no longer counts.
  if (unheard < kUnheardToTry || (fresh < kFreshToRetry && unheard < kUnheardToForce)) return false;
  // Noted before the attempt, so a failed read or a missing cut also waits for fresh audio.
  // heard_to_ms stays, and the same audio is offered again.
  session.set_mark(id, stream, {mark.heard_to_ms, upto});

  const auto folder = session.store.recording_dir(id);
  if (!folder) return false;
  const std::string relative = fmt::format("audio/live/{}.pcm", model::word(stream));
  auto audio = Audio::raw(*folder / relative);
  if (!audio) return false;
  // 16 samples make one millisecond: a mark of 15'000 starts at sample 240'000, and at most
  // 480'000 samples are read.
  auto samples = audio->read(16 * mark.heard_to_ms, 16 * std::min(unheard, kUnheardToForce));
  if (!samples) return false;
  const auto cut = session.cut(*samples, true);
  if (!cut) return false;
  const uint64_t n = std::min<uint64_t>(*cut, samples->size());
  const uint64_t start = mark.heard_to_ms;
  // At least 1 ms, so the mark advances even for a cut of under 16 samples and the loop in
  // live_unit comes to an end.
  const uint64_t end = start + std::max<uint64_t>(n / 16, 1);
  // Moved before the job runs, so a piece that fails or is skipped is not taken a second time.
  session.set_mark(id, stream, {end, upto});

  const std::span<const int16_t> piece(samples->data(), static_cast<size_t>(n));
  const auto record = stream_record(session, id, stream);
  if ((record && skipped_by_stream(*record, start, end)) || silent(piece)) return true;

  Job job;
  job.job_id = new_job_id();
  job.recording_id = id;
  job.purpose = model::JobPurpose::Preview;
  job.inputs = {model::JobInput{stream, relative, model::MsSpan{start, end}, false}};
  job.language = "auto";
  if (auto ran = run_job(session, session.store, job); !ran) {
    util::log::warn(kLog, "recordings: a preview piece was not transcribed ({})", ran.error());
  }
  return true;
}

void live_unit(const LiveAdvanced& live, LocalQueue& local, Session& session) {
  const uint64_t upto = coalesce(live, local);
  const auto stream = stream_of(live.stream);
  // After a piece nothing is fresh, so another needs kUnheardToForce unheard. With upto at 70'000
  // and cuts of 28'000 ms, pieces end at 28'000 and 56'000; the last 14'000 wait for a later
  // report.
  while (live_piece(session, live.recording_id, stream, upto)) {
  }
}

// Until the recogniser serves and `at_least` passed, running the previews of
// other recordings meanwhile; false when the channel closed or the job was
// cancelled first.
bool wait_serving(const std::string& recording_id, std::string_view job_id, LocalQueue& local, WorkChannel& rx,
                  Session& session, std::chrono::milliseconds at_least) {
  const auto from = std::chrono::steady_clock::now();
  while (!rx.closed()) {
    // Looked at before readiness, so a cancelled job does not start even when the recogniser
    // serves.
    if (session.engine.cancelled(job_id)) return false;
    if (std::chrono::steady_clock::now() - from >= at_least && session.serves()) return true;
    live_between(recording_id, local, rx, session);
    // New work ends the wait early. The limit is needed because a cancel or a ready sidecar does
    // not signal this channel.
    rx.wait_for(kServeLook);
  }
  return false;
}

void final_unit(const Job& job, LocalQueue& local, WorkChannel& rx, Session& session) {
  (void)session.run_final_between(
      job, [&] { live_between(job.recording_id, local, rx, session); },
      [&](std::string_view job_id, std::chrono::milliseconds at_least) {
        // The id comes as an argument because a rerun has the same recording but another job id.
        return wait_serving(job.recording_id, job_id, local, rx, session, at_least);
      });
}

}  // namespace

bool WorkChannel::send(Work work) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    queue_.push_back(std::move(work));
  }
  ready_.notify_one();
  return true;
}

std::optional<Work> WorkChannel::recv() {
  std::unique_lock lock(mu_);
  ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  Work w = std::move(queue_.front());
  queue_.pop_front();
  return w;
}

std::optional<Work> WorkChannel::try_recv() {
  std::lock_guard lock(mu_);
  if (queue_.empty()) return std::nullopt;
  Work w = std::move(queue_.front());
  queue_.pop_front();
  return w;
}

void WorkChannel::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  ready_.wait_for(lock, limit, [&] { return closed_ || !queue_.empty(); });
}

bool WorkChannel::closed() {
  std::lock_guard lock(mu_);
  return closed_;
}

void WorkChannel::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  // Every waiter has to see the closing, not just one.
  ready_.notify_all();
}

void live_between(const std::string& recording_id, LocalQueue& local, WorkChannel& rx, Session& session) {
  drain(local, rx);
  for (auto it = local.begin(); it != local.end();) {
    const auto* live = std::get_if<LiveAdvanced>(&*it);
    if (!live || live->recording_id == recording_id) {
      ++it;
      continue;
    }
    // A copy, since the erase destroys the entry that live points into.
    const LiveAdvanced unit = *live;
    it = local.erase(it);
    // An index, because coalesce may erase from the deque and invalidate iterators. It still fits
    // afterwards: the entries before it are no live reports of other recordings, so coalesce
    // leaves them alone.
    const auto at = it - local.begin();
    try {
      live_unit(unit, local, session);
    } catch (...) {
      // Caught here so that a failing preview does not unwind the final job running around it.
      util::log::warn(kLog, "recordings: a live piece stopped on a panic");
    }
    // Coalescing may have removed later entries; go on from the same place.
    it = local.begin() + std::min<std::ptrdiff_t>(at, static_cast<std::ptrdiff_t>(local.size()));
  }
}

void run_unit(Work work, LocalQueue& local, WorkChannel& rx, Session& session) {
  if (const auto* live = std::get_if<LiveAdvanced>(&work)) {
    live_unit(*live, local, session);
  } else if (const auto* ended = std::get_if<RecordingEnded>(&work)) {
    session.forget_marks(ended->recording_id);
    // A refused claim, for want of audio or because a final job already holds it, ends the unit
    // quietly.
    if (auto job = session.claim_final(ended->recording_id)) final_unit(*job, local, rx, session);
  } else {
    final_unit(std::get<Final>(work).job, local, rx, session);
  }
}

void worker(WorkChannel& rx, Session& session) {
  LocalQueue local;
  while (true) {
    if (local.empty()) {
      // Blocks only when no local work is left, so after a close the remaining units still run
      // before the loop returns.
      auto first = rx.recv();
      if (!first) return;
      local.push_back(std::move(*first));
    }
    drain(local, rx);
    Work work = std::move(local.front());
    local.pop_front();
    try {
      run_unit(std::move(work), local, rx, session);
    } catch (...) {
      // A final job that throws has given up its claim by now, through Release during unwinding.
      util::log::warn(kLog, "recordings: an engine job stopped on a panic");
    }
  }
}

}  // namespace brindor::recordings::engine_local
