/*
 * Connects a capture source's callback to a drain thread through two rings: filled blocks go one
 * way, and emptied sample lists come back for reuse. Shared is the callback's side and Drain the
 * thread's side; each holds its own references to the rings, so neither depends on the Reader
 * object while it runs. Reader::open builds both and spawns the thread before any block can flow,
 * and start hands Shared to the source. The destructor undoes this in a fixed order: stop flag,
 * source, ring, thread.
 */
#include "recordings/system_audio/reader.h"

#include <mutex>
#include <thread>
#include <vector>
#include <time.h>

#include "recordings/system_audio/mono.h"
#include "util/spsc_channel.h"
#include "util/log.h"

namespace brindor::recordings::system_audio {

namespace {

constexpr std::string_view kLog = "recordings";
constexpr std::string_view kDrainThread = "recordings-drain";

struct Block {
  uint64_t stamp_ns = 0;
  std::vector<float> samples;
};

uint64_t length_ns(size_t samples, uint32_t rate) {
  // The product is taken in 128 bits because samples times 1e9 can pass 64 bits. 480 samples at
  // 48,000 Hz give 10,000,000 ns; a rate of 0 is counted as 1, so nothing divides by zero.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(samples) * 1'000'000'000 / (rate < 2 ? 1 : rate));
}

// Keeps `kept` for the rest of the process in a list that is never destroyed,
// so it stays reachable (and the leak checker at exit sees it kept on purpose).
template <class T>
void keep_for_process(T kept) {
  // Each T gets its own mutex and list; the lock is for readers torn down on different threads at
  // once.
  static auto* const mu = new std::mutex();
  static auto* const list = new std::vector<T>();
  std::lock_guard lock(*mu);
  list->push_back(std::move(kept));
}

}  // namespace

uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(ts.tv_nsec);
}

// The callback's context: touched only by the source's thread once started.
struct Reader::Shared {
  std::shared_ptr<util::SpscChannel<Block>> blocks;
  std::shared_ptr<util::SpscChannel<std::vector<float>>> recycled;
  uint32_t rate = 0;
  platform::SampleKind kind = platform::SampleKind::F32;

  void on_block(const platform::CapturedBlock& block) {
    std::vector<float> list;
    // A recycled list brings its capacity along; when none is waiting, the empty list has to grow
    // in mono_from.
    if (auto reused = recycled->try_recv()) list = std::move(*reused);
    mono_from(kind, block.buffers, list);
    // An empty mix is not queued, so the drain thread sees no block and a source that sends
    // nothing else still counts as stalled.
    if (list.empty()) return;
    uint64_t stamp = 0;
    if (block.input_ns) {
      stamp = *block.input_ns;
    } else {
      const uint64_t length = length_ns(list.size(), rate);
      // Without a capture time the stamp is the callback's time less the block's length, so that
      // it still marks the first sample: 480 samples at 48,000 Hz seen at 1,000,000,000 ns are
      // stamped 990,000,000. It stops at 0 instead of wrapping.
      stamp = block.now_ns > length ? block.now_ns - length : 0;
    }
    Block ready{stamp, std::move(list)};
    blocks->try_send(ready);  // a full channel drops the block
  }
};

struct Reader::Drain {
  Drain(std::shared_ptr<util::SpscChannel<Block>> rx, std::shared_ptr<util::SpscChannel<std::vector<float>>> tx,
        Stager st, AudioSink audio, LossCallback lost, std::shared_ptr<std::atomic<bool>> flag,
        platform::CaptureSource* from, bool skip, DrainTiming t)
      : blocks(std::move(rx)),
        recycle(std::move(tx)),
        stager(std::move(st)),
        on_audio(std::move(audio)),
        on_lost(std::move(lost)),
        stop(std::move(flag)),
        source(from),
        skip_stall_check(skip),
        timing(std::move(t)) {}

  std::shared_ptr<util::SpscChannel<Block>> blocks;
  std::shared_ptr<util::SpscChannel<std::vector<float>>> recycle;
  Stager stager;
  AudioSink on_audio;
  LossCallback on_lost;
  std::shared_ptr<std::atomic<bool>> stop;
  platform::CaptureSource* source = nullptr;  // outlives the loop: see ~Reader
  bool skip_stall_check = false;
  DrainTiming timing;
  std::atomic<std::thread::id> thread_id{};
  uint64_t started = 0;  // taken at registration, so a stepped clock cannot race the thread's start

  uint64_t now() const { return timing.now_ns ? timing.now_ns() : monotonic_ns(); }

  // Which loss a quiet wait means, if any.
  std::optional<Lost> quiet_verdict(uint64_t started, std::optional<uint64_t> last_block) {
    // Asked before the skip flag is looked at, so skipping the stall check silences Stalled but
    // not Gone.
    const auto alive = source->alive();
    if (!alive || !*alive) return Lost::Gone;
    if (skip_stall_check) return std::nullopt;
    const uint64_t t = now();
    // The min keeps a clock that reads earlier than `started` from wrapping: 3 s against 5 s
    // counts as 0 s of quiet. The limit is inclusive, so exactly 15 s is not yet a stall.
    if (!last_block && t - std::min(t, started) <= kFirstBlockWithinNs) return std::nullopt;
    if (last_block && t - std::min(t, *last_block) <= kNextBlockWithinNs) return std::nullopt;
    return Lost::Stalled;
  }

  void run() {
    // Stored before either callback can run, so a reader destroyed inside one is recognised by
    // ~Reader as being on this thread.
    thread_id.store(std::this_thread::get_id());
    std::optional<uint64_t> last_block;
    bool told = false;  // a loss was told since the last block
    Lost told_kind = Lost::Stalled;
    while (true) {
      auto [block, error] = blocks->recv_for(timing.wait);
      // Looked at before the block is, so a block received after the stop flag was set is not
      // passed to the sink.
      if (stop->load()) break;
      if (block) {
        last_block = now();  // when it arrived, before the sink takes its time
        told = false;
        stager.push(block->stamp_ns, block->samples, on_audio);
        // Clearing keeps the capacity, which is what makes the returned list worth reusing.
        block->samples.clear();
        recycle->try_send(block->samples);  // dropped when the callback holds enough
        continue;
      }
      // Any other error counts as a quiet wait, so `timing.wait` also sets how often the source is
      // checked.
      if (error == util::RecvError::Closed) break;
      const auto loss = quiet_verdict(started, last_block);
      if (!loss) continue;
      if (!told || (told_kind == Lost::Stalled && *loss == Lost::Gone)) {
        told = true;
        told_kind = *loss;
        on_lost(*loss);
      }
    }
    // Released here, not with the reader: the thread may outlive it.
    on_audio = nullptr;
    on_lost = nullptr;
    blocks.reset();
    recycle.reset();
  }
};

std::expected<std::unique_ptr<Reader>, OpenError> Reader::open(platform::SystemAudio& audio,
                                                               const platform::SourceChoice& choice,
                                                               bool skip_stall_check, AudioSink on_audio,
                                                               LossCallback on_lost, DrainTiming timing) {
  auto source = audio.open(choice);
  if (!source) return std::unexpected(OpenError::from(source.error()));
  const auto format = (*source)->format();
  if (format.channels == 0) return std::unexpected(OpenError::format());
  auto stager = Stager::create(format.rate);
  if (!stager) return std::unexpected(stager.error());

  std::unique_ptr<Reader> reader(new Reader());
  reader->format_ = format;
  reader->name_ = (*source)->name();
  reader->stop_ = std::make_shared<std::atomic<bool>>(false);
  auto blocks = std::make_shared<util::SpscChannel<Block>>(kBlockChannel);
  auto recycled = std::make_shared<util::SpscChannel<std::vector<float>>>(kRecycleChannel);
  reader->shared_ = std::make_shared<Shared>();
  reader->shared_->blocks = blocks;
  reader->shared_->recycled = recycled;
  reader->shared_->rate = format.rate;
  reader->shared_->kind = format.kind;

  // Drain gets its own references to the rings and the stop flag, but just a plain pointer to the
  // source, which the reader goes on owning.
  auto drain = std::make_shared<Drain>(std::move(blocks), std::move(recycled), std::move(*stager),
                                       std::move(on_audio), std::move(on_lost), reader->stop_, source->get(),
                                       skip_stall_check, std::move(timing));
  drain->started = drain->now();
  // The lambda holds a reference to the Drain, so its state lasts until run() returns even if the
  // reader is gone by then.
  auto thread = util::spawn_named(std::string(kDrainThread), [drain] { drain->run(); });
  if (!thread) return std::unexpected(OpenError::os("drain_thread", 0, thread.error().message));
  // Moving the unique_ptr does not move the source itself, so the pointer the running thread
  // already holds stays good.
  reader->source_ = std::move(*source);
  reader->drain_ = std::move(drain);
  reader->thread_ = std::move(*thread);
  return reader;
}

std::expected<void, OpenError> Reader::start() {
  // The callback captures the shared context and not `this`, so it can outlast the reader when a
  // close fails.
  auto shared = shared_;
  auto started = source_->start([shared](const platform::CapturedBlock& block) { shared->on_block(block); });
  if (!started) return std::unexpected(OpenError::from(started.error()));
  return {};
}

Reader::~Reader() {
  // Set first, so the drain loop takes no further block while the source is closing. The ring is
  // closed only after the source has closed cleanly, when no callback can still be sending into
  // it.
  stop_->store(true);
  const auto closed = source_->close();
  if (!closed.ok()) {
    util::log::warn(kLog, "recordings: a device's callback did not close (stop {}, destroy {}); its memory is kept",
                    closed.stop, closed.destroy);
    // The callback may still run: its context, its source and the drain thread stay.
    keep_for_process(std::move(shared_));
    // The drain thread may be in the middle of a call on this source, so it must not be freed
    // along with the reader.
    keep_for_process(std::move(source_));
    thread_.detach();
    return;
  }
  shared_->blocks->close();
  // True when the reader is destroyed from inside on_audio or on_lost. Joining there would make
  // the thread wait for itself, so it is detached and leaves its loop at the next look at the stop
  // flag.
  if (drain_->thread_id.load() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

}  // namespace brindor::recordings::system_audio
