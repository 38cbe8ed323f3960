#pragma once
// The writer of a take's mirror: one thread per take ("merlow-mirror-{id}")
// that writes samples at their place in <id>.f32, checkpoints the meta every
// 10 s of audio, at each cut and at the close, and closes the pair with its
// final disposition. A checkpoint syncs the data before it rewrites the meta,
// so a crash leaves a meta that describes no more than the data file holds.
//
// Producers (the audio thread, the capture buffer, the flusher) reach the
// writer through MirrorSink and a channel of 32 messages. Nothing on the
// producer side blocks the audio callback: try_push queues, hands the chunk
// back when the channel is full, or records it as lost when the writer is
// gone. Every sample a producer offered and the writer never wrote is counted
// in dropped_samples, so a complete meta with no drops means every offered
// sample is on disk.
//
//   auto begun = Mirror::begin(spec, device, rate, channels, pull);
//   ... the writer pulls, producers push ...
//   Finished f = std::move(begun->first).finish(leftovers, Disposition::Stopped);
//   auto report = std::move(f).wait();
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "audio/mirror_port.h"
#include "mirror/finished.h"
#include "mirror/meta.h"
#include "mirror/store_layout.h"
#include "mirror/tuning.h"
#include "util/channel.h"
#include "util/thread.h"
#include "util/time.h"

namespace brindor::mirror {

using Chunk = audio::MirrorChunk;

inline constexpr size_t kChannelCapacity = 32;
inline constexpr uint64_t kBatchSamples = 384'000;
inline constexpr std::string_view kWriterBehind = "writer behind";
inline constexpr std::string_view kWriterGone = "writer gone";

struct Msg {
  struct Samples {
    Chunk chunk;
  };
  struct Boundary {
    uint64_t absolute_index = 0;
  };
  struct Finish {
    Disposition disposition = Disposition::Stopped;
  };
  std::variant<Samples, Boundary, Finish> body;
};

// What the producer ends share with the writer.
struct SinkShared {
  std::atomic<uint64_t> dropped{0};
  // The end of the furthest range any producer offered, written or lost.
  std::atomic<uint64_t> offered_end{0};
  std::mutex holes_mu;
  std::vector<std::pair<uint64_t, uint64_t>> holes;  // (start, count) not yet taken by the writer
  std::mutex finish_mu;
  std::optional<Disposition> finish_slot;
  std::string session;

  void note_offered(uint64_t end);
};

// The producer end; cheap to copy. The writer's channel closes when the last
// copy is gone.
class MirrorSink {
 public:
  MirrorSink() = default;
  MirrorSink(util::Sender<Msg> sender, std::shared_ptr<SinkShared> shared)
      : sender_(std::move(sender)), shared_(std::move(shared)) {}

  // Never blocks. Nothing when queued, dropped (empty) or recorded as lost
  // (writer gone); the chunk back, unchanged, when the channel is full.
  std::optional<Chunk> try_push(Chunk chunk) const;
  // Records a lost range: counted in dropped_samples, read back as silence.
  void note_dropped(uint64_t start, uint64_t count, std::string_view reason) const;
  const std::string& session() const { return shared_->session; }

  const util::Sender<Msg>& sender() const { return sender_; }
  const std::shared_ptr<SinkShared>& shared() const { return shared_; }
  explicit operator bool() const { return static_cast<bool>(sender_); }
  void reset() {
    sender_.reset();
    shared_.reset();
  }

 private:
  util::Sender<Msg> sender_;
  std::shared_ptr<SinkShared> shared_;
};

// Waits for room until the timeout; nothing on success, else "writer behind"
// or "writer gone". The message is dropped on failure: the caller notes the
// lost samples itself.
std::optional<std::string> send_bounded(const MirrorSink& sink, Msg message, std::chrono::milliseconds timeout);

// The flusher: the leftover chunks within one 10 s budget, then Finish.
void flush_detached(MirrorSink sink, std::vector<Chunk> leftovers, Disposition disposition);

// The handle of one open mirror, owned by the capture. Dropping it unfinished
// finishes it as Cancelled.
class Mirror {
 public:
  // Claims the pair, writes the first meta and an empty data file in the
  // in-flight store, starts the writer. The second value is the producer end
  // for the capture buffer.
  static std::expected<std::pair<Mirror, MirrorSink>, IoError> begin(const StoreLayout& spec,
                                                                     std::optional<std::string> device, uint32_t rate,
                                                                     uint16_t channels, audio::MirrorPull pull,
                                                                     const util::Clock& clock = util::system_clock());
  Mirror(Mirror&& other) noexcept = default;
  Mirror& operator=(Mirror&& other) noexcept;
  Mirror(const Mirror&) = delete;
  Mirror& operator=(const Mirror&) = delete;
  ~Mirror();

  const StoreLayout& spec() const { return spec_; }
  const MirrorSink& sink() const { return sink_; }

  // Ends the mirror's audio: the writer closes with `disposition` after the
  // leftovers (on a flusher thread when they do not fit at once).
  void deliver_finish(std::vector<Chunk> leftovers, Disposition disposition);
  // deliver_finish, then the Finished that owns the writer.
  Finished finish(std::vector<Chunk> leftovers, Disposition disposition) &&;

 private:
  Mirror(MirrorSink sink, StoreLayout spec, util::JoinHandle writer,
         std::shared_ptr<std::optional<WriterResult>> outcome);

  MirrorSink sink_;
  StoreLayout spec_;
  std::optional<util::JoinHandle> writer_;
  std::shared_ptr<std::optional<WriterResult>> outcome_;
  bool finished_ = false;
};

}  // namespace brindor::mirror
