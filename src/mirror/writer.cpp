/*
 * Runs one take's mirror from the first file to the final close. Mirror::begin claims the pair,
 * creates both files and starts a thread that owns a Writer, and run_writer feeds that Writer from
 * the channel and from the pull source. Producers share a SinkShared with the thread, which
 * carries the offered end, the lost ranges and the final disposition past the channel, so they
 * count even when a message cannot be queued. Finishing stores the disposition there first and
 * then sends Finish, through a flusher thread if the channel is full or chunks are left over.
 */
#include "mirror/writer.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "mirror/movers.h"
#include "util/log.h"
#include "util/unique_fd.h"

namespace brindor::mirror {

namespace {

constexpr std::string_view kTarget = "brindor::mirror";
constexpr std::string_view kWriterStopped = "mirror: writer stopped: {}; the recording goes on without a mirror";
constexpr std::string_view kNeverArrived =
    "mirror: session={} {} samples never arrived before the close; counted as dropped";
constexpr std::string_view kExtended =
    "mirror: session={} file extended to {} samples over a dropped tail; it reads back as silence";
constexpr std::string_view kClosed =
    "mirror: session={} closed ({}): frames={} segments={} bytes={} chunks={} dropped={} checkpoints={} sync_ms={} "
    "busy_ms={} cpu_ms={}";
constexpr std::string_view kDropped = "mirror: session={} dropped {} samples at {} ({}); the mirror has a hole there";
constexpr std::string_view kFinishGone = "mirror: session={} finish not delivered (writer gone); left in in-flight/";
constexpr std::string_view kNoFlusher = "mirror: session={} could not spawn the flusher ({}); flushing inline";
constexpr std::string_view kFinishLate =
    "mirror: session={} finish not delivered ({}); the writer closes it as {} when it wakes";

// These intervals apply where the matching MirrorTuning value is zero. The retry pause has no such
// override.
constexpr std::chrono::milliseconds kIdleWait{2000};
constexpr std::chrono::seconds kFlushBudget{10};
constexpr std::chrono::seconds kFinishSendLimit{2};
constexpr std::chrono::milliseconds kRetryPause{5};
constexpr uint64_t kCheckpointSeconds = 10;

uint64_t whole_ms(std::chrono::nanoseconds d) {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Measures the calling thread, so it gives the writer's own cost only when called on the writer
// thread, as close does. A failed clock read is logged as "-".
std::optional<std::chrono::milliseconds> thread_cpu_time() {
  timespec ts{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(ts.tv_sec) +
                                                               std::chrono::nanoseconds(ts.tv_nsec));
}

// The state of one writer thread, owned by that thread alone.
class Writer {
 public:
  Writer(MirrorMeta meta, StoreLayout spec, util::UniqueFd fd, MoverGuard claim, audio::MirrorPull source,
         std::shared_ptr<SinkShared> shared, uint64_t checkpoint_every, const util::Clock& clock)
      : meta_(std::move(meta)),
        spec_(std::move(spec)),
        fd_(std::move(fd)),
        claim_(std::move(claim)),
        source_(std::move(source)),
        shared_(std::move(shared)),
        checkpoint_every_(checkpoint_every),
        clock_(clock) {
    batch_.reserve(kBatchSamples);
    // Four bytes per sample, so 384,000 samples need 1,536,000 bytes. write_samples copies at most
    // this much at a time.
    encoded_.resize(kBatchSamples * 4);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // Closes the file before the members are destroyed. claim_ is declared after fd_ and would
  // otherwise go first, giving up the pair while its file was still open.
  ~Writer() { close_file(); }

  // Writes at the place given by the sample index, so chunks may arrive in any order. Input longer
  // than a batch is split: 1,000,000 samples go out as 384,000, 384,000 and 232,000. An error
  // leaves the counters and the written ranges untouched.
  std::expected<void, IoError> write_samples(uint64_t start, const std::vector<float>& samples) {
    // The floats are copied to disk byte for byte, which matches the file format only on a
    // little-endian machine.
    static_assert(std::endian::native == std::endian::little, "the data files are little-endian floats");
    if (samples.empty()) return {};
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t done = 0; done < samples.size();) {
      const size_t n = std::min<size_t>(kBatchSamples, samples.size() - done);
      std::memcpy(encoded_.data(), samples.data() + done, n * 4);
      // Sample 1,000 lands at byte 4,000.
      if (auto wrote = write_at((start + done) * 4, n * 4); !wrote) return wrote;
      done += n;
    }
    // Stops the clock before the checkpoint below, which adds its own time to busy_.
    busy_ += std::chrono::steady_clock::now() - t0;
    bytes_ += samples.size() * 4;
    ++chunks_;
    note_written(start, start + samples.size());
    absorb_holes();
    // Only the gap-free part counts towards the next checkpoint, so data lying beyond a gap does
    // not trigger one until the gap is filled or reported lost.
    if (contiguous_ > last_checkpoint_ && contiguous_ - last_checkpoint_ >= checkpoint_every_) return checkpoint();
    return {};
  }

  // Turns a sample index into a frame index: sample 96,000 of a stereo take is frame 48,000. The
  // new boundary reaches the disk with the next checkpoint, which run_writer makes right after
  // this call.
  void boundary(uint64_t absolute_index) { meta_.segment_boundaries.push_back(absolute_index / meta_.channel_count()); }

  // Pulls batches until the source has nothing or returns less than a full batch, which is taken
  // as having caught up. An empty source_ counts as having nothing.
  std::expected<void, IoError> drain() {
    while (true) {
      batch_.clear();
      auto start = source_ ? source_(batch_) : std::nullopt;
      if (!start) return {};
      if (auto wrote = write_samples(*start, batch_); !wrote) return wrote;
      if (batch_.size() < kBatchSamples) return {};
    }
  }

  // Makes the written samples durable and then records them in the meta. A failure at either step
  // leaves last_checkpoint_ where it was and, through run_writer, ends the writer.
  std::expected<void, IoError> checkpoint() {
    const auto t0 = std::chrono::steady_clock::now();
    // Has to come before write_meta, or a crash between the two could leave a meta that counts
    // samples the disk never received.
    if (::fdatasync(fd_.get()) != 0) return std::unexpected(IoError::from_errno(errno, "sync " + data_file().string()));
    absorb_holes();
    // Integer division leaves out a partial frame: 96,001 stereo samples count as 48,000 frames.
    meta_.frames = contiguous_ / meta_.channel_count();
    meta_.dropped_samples = shared_->dropped.load();
    if (auto written = write_meta(spec_.in_flight, meta_); !written) return written;
    const auto spent = std::chrono::steady_clock::now() - t0;
    // Sync time is part of busy time, so the two figures must not be added together.
    busy_ += spent;
    sync_ += spent;
    ++checkpoints_;
    last_checkpoint_ = contiguous_;
    return {};
  }

  // Settles the losses, brings the file to its full length, saves the final meta, and only then
  // moves a cancelled pair. An early error return leaves the file and the claim to the destructor.
  WriterResult close(Disposition d) {
    // Ranges already reported lost must be taken in first, or the gap count below would add them
    // to the dropped total a second time.
    absorb_holes();
    // Counts the gaps between written ranges, then the offered tail. With contiguous_ at 100, one
    // range [150, 200) ahead and an offered end of 260, the gaps are 50 and 60, so 110 samples are
    // added to the dropped count.
    uint64_t never_arrived = 0;
    uint64_t cursor = contiguous_;
    for (const auto& [start, end] : ahead_) {
      if (start > cursor) never_arrived += start - cursor;
      cursor = std::max(cursor, end);
    }
    ahead_.clear();
    contiguous_ = std::max(highest_end_, cursor);
    // Offered by a producer, yet neither written nor reported lost.
    const uint64_t offered = shared_->offered_end.load();
    if (offered > contiguous_) {
      never_arrived += offered - contiguous_;
      contiguous_ = offered;
      highest_end_ = offered;
    }
    if (never_arrived > 0) {
      shared_->dropped.fetch_add(never_arrived);
      util::log::warn(kTarget, kNeverArrived, spec_.recording_id, never_arrived);
    }

    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return std::unexpected(IoError::from_errno(errno, "stat " + data_file().string()));
    // A lost tail leaves the file short, because nothing was written at its end. With 260 samples
    // due and 200 on disk, the file grows from 800 to 1,040 bytes, and the added zero bytes read
    // as 0.0. A longer file is never cut here.
    if (uint64_t(st.st_size) < contiguous_ * 4) {
      if (::ftruncate(fd_.get(), off_t(contiguous_ * 4)) != 0) {
        return std::unexpected(IoError::from_errno(errno, "extend " + data_file().string()));
      }
      util::log::warn(kTarget, kExtended, spec_.recording_id, contiguous_);
    }

    meta_.complete = true;
    meta_.disposition = d;
    // Set before the checkpoint so that the saved meta carries it.
    if (d == Disposition::Cancelled) meta_.retained_at = unix_now(clock_);
    // Also syncs the length set above. The pair is complete in the in-flight store before
    // land_cancelled is called.
    if (auto saved = checkpoint(); !saved) return std::unexpected(saved.error());
    if (d == Disposition::Cancelled) {
      if (auto landed = land_cancelled(claim_, meta_); !landed) return std::unexpected(landed.error());
    }
    const auto cpu = thread_cpu_time();
    util::log::info(kTarget, kClosed, spec_.recording_id, disposition_name(d), meta_.frames,
                    meta_.segment_boundaries.size() + 1, bytes_, chunks_, meta_.dropped_samples, checkpoints_,
                    whole_ms(sync_), whole_ms(busy_), cpu ? fmt::format("{}", cpu->count()) : std::string("-"));
    // The descriptor goes before the claim, so whoever claims the pair next does not find this
    // writer still holding the file open.
    close_file();
    claim_.release();
    return Report{meta_, checkpoints_, bytes_, chunks_, busy_, sync_, cpu};
  }

 private:
  fs::path data_file() const { return data_path(spec_.in_flight, spec_.recording_id); }

  // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped, and a call
  // interrupted by a signal is repeated.
  std::expected<void, IoError> write_at(uint64_t offset, size_t bytes) {
    size_t done = 0;
    while (done < bytes) {
      ssize_t n = ::pwrite(fd_.get(), encoded_.data() + done, bytes - done, off_t(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(IoError::from_errno(errno, "write " + data_file().string()));
      }
      done += size_t(n);
    }
    return {};
  }

  // Adds [a, b) to what is accounted for, whether written or lost. The ranges in ahead_ stay
  // sorted, apart from each other and above contiguous_. From 100, [150, 200) and then [200, 250)
  // become one range [150, 250), and a later [100, 150) moves contiguous_ straight to 250.
  void note_written(uint64_t a, uint64_t b) {
    if (b <= a) return;
    highest_end_ = std::max(highest_end_, b);
    if (a > contiguous_) {
      // Merge every range that overlaps or touches [a, b).
      auto it = ahead_.lower_bound(a);
      if (it != ahead_.begin()) {
        auto prev = std::prev(it);
        // lower_bound skips a range that starts before a, yet that range may still reach a and
        // must be merged too.
        if (prev->second >= a) it = prev;
      }
      while (it != ahead_.end() && it->first <= b) {
        a = std::min(a, it->first);
        b = std::max(b, it->second);
        it = ahead_.erase(it);
      }
      ahead_.emplace(a, b);
      return;
    }
    contiguous_ = std::max(contiguous_, b);
    // Closing a gap can join up with ranges that were waiting behind it, so they are folded in and
    // removed.
    while (!ahead_.empty() && ahead_.begin()->first <= contiguous_) {
      contiguous_ = std::max(contiguous_, ahead_.begin()->second);
      ahead_.erase(ahead_.begin());
    }
  }

  // Takes the producers' lost ranges and treats them like written ones, so a hole does not hold
  // contiguous_ back for the rest of the take. The swap keeps the lock short, and the merging
  // happens outside it.
  void absorb_holes() {
    std::vector<std::pair<uint64_t, uint64_t>> taken;
    {
      std::lock_guard lock(shared_->holes_mu);
      taken.swap(shared_->holes);
    }
    for (const auto& [start, count] : taken) note_written(start, start + count);
  }

  void close_file() {
    fd_.reset();
  }

  MirrorMeta meta_;
  StoreLayout spec_;
  util::UniqueFd fd_;
  MoverGuard claim_;
  audio::MirrorPull source_;
  std::shared_ptr<SinkShared> shared_;

  // The end of the furthest range written or reported lost, gaps or not.
  uint64_t highest_end_ = 0;
  // Every sample below this index has been written or reported lost.
  uint64_t contiguous_ = 0;
  // Start to end of the ranges that lie beyond a gap.
  std::map<uint64_t, uint64_t> ahead_;
  uint64_t last_checkpoint_ = 0;
  uint64_t checkpoint_every_ = 0;

  std::vector<float> batch_;
  std::vector<char> encoded_;

  uint64_t bytes_ = 0;
  uint64_t chunks_ = 0;
  uint64_t checkpoints_ = 0;
  std::chrono::nanoseconds busy_{0};
  std::chrono::nanoseconds sync_{0};
  // Held by reference, so the clock passed to Mirror::begin must outlive the writer thread.
  const util::Clock& clock_;
};

// What begin hands to the thread. Writer cannot be copied or moved, so the optional lets begin
// build it in place and lets writer_main destroy it before the thread ends.
struct WriterThread {
  std::optional<Writer> writer;
  util::Receiver<Msg> rx;
  std::chrono::milliseconds idle_wait{kIdleWait};
};

// Handles messages until the take is closed or a step fails. Samples are written as they come,
// while the pull source is drained on an idle timeout, at a cut and before closing.
WriterResult run_writer(Writer& w, util::Receiver<Msg>& rx, std::chrono::milliseconds idle_wait,
                        SinkShared& shared) {
  while (true) {
    auto [msg, err] = rx.recv_for(idle_wait);
    if (!msg && err == util::RecvError::Timeout) {
      if (auto drained = w.drain(); !drained) return std::unexpected(drained.error());
      continue;
    }
    if (!msg) {
      // Every sender is gone and no Finish came through the channel. The slot still holds the
      // disposition if deliver_finish ran, and without one the take closes as Cancelled.
      std::optional<Disposition> slot;
      {
        std::lock_guard lock(shared.finish_mu);
        slot = shared.finish_slot;
      }
      if (auto drained = w.drain(); !drained) return std::unexpected(drained.error());
      return w.close(slot.value_or(Disposition::Cancelled));
    }
    if (auto* samples = std::get_if<Msg::Samples>(&msg->body)) {
      if (auto wrote = w.write_samples(samples->chunk.start, samples->chunk.samples); !wrote) {
        return std::unexpected(wrote.error());
      }
    } else if (auto* cut = std::get_if<Msg::Boundary>(&msg->body)) {
      w.boundary(cut->absolute_index);
      // Drains first, so the checkpoint at the cut covers what the source already holds.
      if (auto drained = w.drain(); !drained) return std::unexpected(drained.error());
      if (auto saved = w.checkpoint(); !saved) return std::unexpected(saved.error());
    } else {
      const Disposition d = std::get<Msg::Finish>(msg->body).disposition;
      if (auto drained = w.drain(); !drained) return std::unexpected(drained.error());
      return w.close(d);
    }
  }
}

void writer_main(const std::shared_ptr<WriterThread>& state, const std::shared_ptr<SinkShared>& shared,
                 const std::shared_ptr<std::optional<WriterResult>>& outcome) {
  WriterResult result = run_writer(*state->writer, state->rx, state->idle_wait, *shared);
  if (!result) util::log::warn(kTarget, kWriterStopped, result.error().message);
  // Producers find the writer gone before its claim goes.
  state->rx = util::Receiver<Msg>();
  // Destroys the Writer here, on its own thread, which closes the file and gives up the claim
  // after a failed run as well.
  state->writer.reset();
  *outcome = std::move(result);
}

}  // namespace

// Raises offered_end to end and never lowers it, even with several producers at once. A failed
// exchange reloads seen, so the loop stops as soon as another thread has stored an equal or larger
// value.
void SinkShared::note_offered(uint64_t end) {
  uint64_t seen = offered_end.load();
  while (end > seen && !offered_end.compare_exchange_weak(seen, end)) {
  }
}

std::optional<Chunk> MirrorSink::try_push(Chunk chunk) const {
  if (chunk.samples.empty()) return std::nullopt;
  // Read before the chunk is moved into the message, because note_dropped needs both values later.
  const uint64_t start = chunk.start;
  const uint64_t count = chunk.samples.size();
  // Noted before sending, so close can see the range even if the chunk never arrives. A caller
  // that gets its chunk back must therefore send it again or call note_dropped, or a missing tail
  // is counted only at the close.
  shared_->note_offered(start + count);
  Msg msg{Msg::Samples{std::move(chunk)}};
  auto refused = sender_.try_send_keep(msg);
  if (!refused) return std::nullopt;
  if (*refused == util::SendError::Full) return std::move(std::get<Msg::Samples>(msg.body).chunk);
  note_dropped(start, count, kWriterGone);
  return std::nullopt;
}

void MirrorSink::note_dropped(uint64_t start, uint64_t count, std::string_view reason) const {
  shared_->dropped.fetch_add(count);
  shared_->note_offered(start + count);
  {
    std::lock_guard lock(shared_->holes_mu);
    // Tells the writer where the loss lies. The dropped count alone would leave a gap that close
    // counts again.
    shared_->holes.emplace_back(start, count);
  }
  util::log::warn(kTarget, kDropped, shared_->session, count, start, reason);
}

// Tries again after each short pause while the channel is full. The deadline is checked after an
// attempt, so a zero timeout still gives one try, and a wait may overrun by about one pause.
std::optional<std::string> send_bounded(const MirrorSink& sink, Msg message, std::chrono::milliseconds timeout) {
  if (auto* samples = std::get_if<Msg::Samples>(&message.body); samples && !samples->chunk.samples.empty()) {
    sink.shared()->note_offered(samples->chunk.start + samples->chunk.samples.size());
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto refused = sink.sender().try_send_keep(message);
    if (!refused) return std::nullopt;
    if (*refused == util::SendError::Closed) return std::string(kWriterGone);
    if (std::chrono::steady_clock::now() >= deadline) return std::string(kWriterBehind);
    std::this_thread::sleep_for(kRetryPause);
  }
}

// Sends the leftovers in order and then Finish. A chunk that misses its time is recorded as lost
// and the next one is tried, but once the writer is gone everything left is recorded and no Finish
// is sent.
void flush_detached(MirrorSink sink, std::vector<Chunk> leftovers, Disposition disposition) {
  const MirrorTuning tuning = mirror_tuning();
  const auto budget = tuning.flush_budget.count() > 0 ? tuning.flush_budget
                                                       : std::chrono::milliseconds(kFlushBudget);
  const auto finish_limit = tuning.finish_send_limit.count() > 0 ? tuning.finish_send_limit
                                                                 : std::chrono::milliseconds(kFinishSendLimit);
  const auto deadline = std::chrono::steady_clock::now() + budget;
  for (size_t i = 0; i < leftovers.size(); ++i) {
    const auto now = std::chrono::steady_clock::now();
    // All chunks share one deadline: if the first waits 7 s of a 10 s budget, the second has 3 s.
    // After the deadline each chunk gets a single try.
    const auto left = now < deadline ? std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)
                                     : std::chrono::milliseconds(0);
    const uint64_t start = leftovers[i].start;
    const uint64_t count = leftovers[i].samples.size();
    auto failed = send_bounded(sink, Msg{Msg::Samples{std::move(leftovers[i])}}, left);
    if (!failed) continue;
    if (count > 0) sink.note_dropped(start, count, *failed);
    if (*failed == kWriterGone) {
      // Nothing reaches the writer any more; what is left is lost too.
      for (size_t j = i + 1; j < leftovers.size(); ++j) {
        if (!leftovers[j].samples.empty()) {
          sink.note_dropped(leftovers[j].start, leftovers[j].samples.size(), kWriterGone);
        }
      }
      return;
    }
  }
  // Finish has a limit of its own, so a spent flush budget does not cost it its wait. If it still
  // fails, the writer reads the disposition from finish_slot once the last sender is gone.
  if (auto failed = send_bounded(sink, Msg{Msg::Finish{disposition}}, finish_limit)) {
    util::log::warn(kTarget, kFinishLate, sink.session(), *failed, disposition_name(disposition));
  }
}

Mirror::Mirror(MirrorSink sink, StoreLayout spec, util::JoinHandle writer,
               std::shared_ptr<std::optional<WriterResult>> outcome)
    : sink_(std::move(sink)), spec_(std::move(spec)), writer_(std::move(writer)), outcome_(std::move(outcome)) {}

Mirror& Mirror::operator=(Mirror&& other) noexcept {
  if (this != &other) {
    // The mirror being replaced must be finished while its sink is still here, just as the
    // destructor would do.
    if (writer_) deliver_finish({}, Disposition::Cancelled);
    sink_ = std::move(other.sink_);
    spec_ = std::move(other.spec_);
    writer_ = std::move(other.writer_);
    outcome_ = std::move(other.outcome_);
    // Marks the source as finished, so its destructor sends nothing for a mirror it no longer
    // owns.
    finished_ = std::exchange(other.finished_, true);
  }
  return *this;
}

// After finish has run, writer_ is empty and nothing is sent.
Mirror::~Mirror() {
  if (writer_) deliver_finish({}, Disposition::Cancelled);
}

std::expected<std::pair<Mirror, MirrorSink>, IoError> Mirror::begin(const StoreLayout& spec,
                                                                    std::optional<std::string> device, uint32_t rate,
                                                                    uint16_t channels, audio::MirrorPull pull,
                                                                    const util::Clock& clock) {
  // Comes before everything else, because the steps below build file names from the id.
  if (!id_accepted(spec.recording_id)) return std::unexpected(refused_id(spec.recording_id));
  // Taken before either file is touched and later moved into the Writer, so the claim covers the
  // pair from creation to close.
  MoverGuard claim = claim_mover(spec, MoverState::Writing);
  if (auto made = util::make_private_dirs(spec.in_flight); !made) return std::unexpected(made.error());

  MirrorMeta meta;
  meta.recording_id = spec.recording_id;
  meta.device = std::move(device);
  meta.source_rate = rate;
  meta.channels = channels;
  meta.started_at = unix_now(clock);
  if (auto written = write_meta(spec.in_flight, meta); !written) return std::unexpected(written.error());

  const fs::path data = data_path(spec.in_flight, spec.recording_id);
  // O_TRUNC empties a data file left under the same id, and O_NOFOLLOW makes the open fail if the
  // name is a symbolic link.
  util::UniqueFd fd(::open(data.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
  if (!fd) return std::unexpected(IoError::from_errno(errno, "create " + data.string()));
  // The mode given to open is narrowed by the umask and ignored for a file that already exists, so
  // it is set again here.
  if (::fchmod(fd.get(), kPrivateFileMode) != 0) return std::unexpected(IoError::from_errno(errno, "chmod " + data.string()));

  auto [tx, rx] = util::make_bounded<Msg>(kChannelCapacity);
  auto shared = std::make_shared<SinkShared>();
  shared->session = spec.recording_id;

  const MirrorTuning tuning = mirror_tuning();
  // Ten seconds of audio across all channels: 48,000 Hz stereo gives 960,000 samples. A rate or
  // channel count of zero is raised to 1, since an interval of zero would checkpoint after nearly
  // every write.
  const uint64_t every = tuning.checkpoint_every_samples > 0
                             ? tuning.checkpoint_every_samples
                             : uint64_t(std::max<uint32_t>(rate, 1)) * std::max<uint16_t>(channels, 1) *
                                   kCheckpointSeconds;
  auto state = std::make_shared<WriterThread>();
  state->writer.emplace(std::move(meta), spec, std::move(fd), std::move(claim), std::move(pull), shared, every, clock);
  state->rx = std::move(rx);
  state->idle_wait = tuning.idle_wait.count() > 0 ? tuning.idle_wait : kIdleWait;

  auto outcome = std::make_shared<std::optional<WriterResult>>();
  auto thread = util::spawn_named(fmt::format("merlow-mirror-{}", spec.recording_id),
                                  [state, shared, outcome] { writer_main(state, shared, outcome); });
  if (!thread) {
    state->writer.reset();  // closes the file, releases the claim
    return std::unexpected(IoError{thread.error().code, thread.error().message});
  }
  MirrorSink sink(std::move(tx), shared);
  // Two producer ends exist from the start, one in the Mirror and one for the caller. The channel
  // stays open until both, and any copies of them, are gone.
  MirrorSink second = sink;
  return std::pair<Mirror, MirrorSink>(Mirror(std::move(sink), spec, std::move(*thread), std::move(outcome)),
                                       std::move(second));
}

// Acts only once: later calls, and calls on an empty sink, return without effect.
void Mirror::deliver_finish(std::vector<Chunk> leftovers, Disposition disposition) {
  if (!sink_ || finished_) return;
  finished_ = true;
  {
    std::lock_guard lock(sink_.shared()->finish_mu);
    // Stored before any send, so the writer finds the disposition even if the Finish message is
    // never queued.
    sink_.shared()->finish_slot = disposition;
  }
  // With no leftovers a single try is usually enough and needs no thread. A full channel falls
  // through to the flusher, which then has only Finish to send.
  if (leftovers.empty()) {
    Msg finish{Msg::Finish{disposition}};
    auto refused = sink_.sender().try_send_keep(finish);
    if (!refused) return;
    if (*refused == util::SendError::Closed) {
      util::log::warn(kTarget, kFinishGone, spec_.recording_id);
      return;
    }
  }
  // Shared with the flusher rather than moved into it, so the chunks are still here for the inline
  // flush if the thread cannot start.
  auto pending = std::make_shared<std::vector<Chunk>>(std::move(leftovers));
  // The flusher's own copy keeps the channel open after this Mirror has dropped its sink.
  MirrorSink clone = sink_;
  auto flusher = util::spawn_named(fmt::format("merlow-mirror-flush-{}", spec_.recording_id),
                                   [clone, pending, disposition] {
                                     flush_detached(clone, std::move(*pending), disposition);
                                   });
  if (flusher) {
    flusher->detach();
    return;
  }
  util::log::warn(kTarget, kNoFlusher, spec_.recording_id, flusher.error().message);
  // Blocks the caller, by default for up to about 12 s: 10 for the chunks and 2 for Finish.
  flush_detached(sink_, std::move(*pending), disposition);
}

Finished Mirror::finish(std::vector<Chunk> leftovers, Disposition disposition) && {
  deliver_finish(std::move(leftovers), disposition);
  finished_ = true;
  // Drops this sender, since the writer sees a closed channel only when no copy remains.
  sink_.reset();
  std::optional<util::JoinHandle> writer = std::move(writer_);
  // A moved-from optional still holds a value, so it is emptied to keep the destructor from
  // finishing again.
  writer_.reset();
  return Finished(std::move(spec_), std::move(writer), std::move(outcome_));
}

}  // namespace brindor::mirror
