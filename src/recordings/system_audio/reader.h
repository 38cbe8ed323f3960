#pragma once
// One open meeting source with its drain thread.
//
// The source's callback mixes each block to mono into a list taken from the
// recycle channel (64 lists) and offers it, stamped, to the block channel
// (256 blocks); both are single-producer rings, so the callback takes no lock
// and never waits, and once the lists are warm it does not allocate; a full
// channel drops the block. The drain thread
// "recordings-drain" converts the blocks to 16 kHz (Stager) and calls the
// audio sink, and reports a source that stalls or goes away through the loss
// callback: `Stalled` when a live source delivered nothing for 15 s after
// registration or 5 s after its last block (unless the stall check is
// skipped), `Gone` when it no longer exists or that cannot be read. A loss is
// told once until blocks flow again; `Gone` may follow `Stalled`, never the
// other way round. Both callbacks run on the drain thread only.
//
// Lifecycle: `open` registers (the drain thread runs, the source is not yet
// started), `start` starts the flow, destroying the reader tears it down: the
// stop flag, the source's close, then the end of the drain thread (waited for,
// unless the reader is destroyed on that thread). A source whose close fails
// keeps its callback context and drain thread for the rest of the process,
// with a warning, since its callback may still run.
//
// Reader::open works over a platform::SystemAudio source (not yet started), then start; destruction tears it
// down. The callback mixes with mono_from; both channels are util::SpscChannel rings (no lock, no wait and no
// system call on the producer's side; the consumer naps in 10 ms slices). The Stager cuts 1,024-frame chunks
// through audio::SincResampler, with 20 ms run breaks, delay-corrected stamps and the meetings' rounding
// audio::f32_to_i16_rounded; Lost (Stalled, Gone) is told on a clock tests can step (DrainTiming). OpenError
// names why an open failed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "platform/system_audio.h"
#include "recordings/system_audio/errors.h"
#include "recordings/system_audio/stager.h"
#include "util/thread.h"

namespace brindor::recordings::system_audio {

inline constexpr size_t kBlockChannel = 256;
inline constexpr size_t kRecycleChannel = 64;
inline constexpr uint64_t kFirstBlockWithinNs = 15'000'000'000;
inline constexpr uint64_t kNextBlockWithinNs = 5'000'000'000;

using LossCallback = std::function<void(Lost)>;

// The drain thread's clock and wait; tests step the clock and shorten the wait.
struct DrainTiming {
  std::function<uint64_t()> now_ns;  // the monotonic clock when empty
  std::chrono::milliseconds wait{1'000};
};

// What the open of the system-audio stream tells its report: the rate, and
// the description probe, which a Linux source always passes.
struct TapFacts {
  uint32_t rate = 0;
  bool description_read = true;
  int32_t write_status = 0;
  int32_t read_status = 0;
};

// The monotonic clock the stamps are on, in ns.
uint64_t monotonic_ns();

class Reader {
 public:
  // Opens and registers the source; the callbacks are released uncalled when it fails.
  static std::expected<std::unique_ptr<Reader>, OpenError> open(platform::SystemAudio& audio,
                                                                const platform::SourceChoice& choice,
                                                                bool skip_stall_check, AudioSink on_audio,
                                                                LossCallback on_lost, DrainTiming timing = {});
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Starts the source's flow of blocks.
  std::expected<void, OpenError> start();

  platform::SourceFormat format() const { return format_; }
  TapFacts tap_facts() const { return TapFacts{format_.rate}; }
  const std::string& name() const { return name_; }

  struct Shared;
  struct Drain;

 private:
  Reader() = default;

  std::shared_ptr<std::atomic<bool>> stop_;
  std::unique_ptr<platform::CaptureSource> source_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Drain> drain_;
  util::JoinHandle thread_;
  platform::SourceFormat format_;
  std::string name_;
};

}  // namespace brindor::recordings::system_audio
