#pragma once
// Where the take mirror (the crash-safe raw copy of every take on disk) meets
// the audio thread. The audio thread knows the mirror only through these four
// interfaces; the mirror plugs in by implementing them, and nothing in the
// audio thread changes.
//
//   MirrorStart     a take's mirror before it opens; the caller of
//                   AudioController::start_async passes one (or none).
//   MirrorHandle    an open mirror, owned by the running capture.
//   MirrorFeed      its producer end, held by the capture buffer.
//   FinishedMirror  a mirror whose audio is complete; a stop hands it to the
//                   caller in CaptureOutput::mirror, a cancel drops it.
//
// Sample indexes are absolute: sample i of the take, counted over all
// channels from the first sample the capture received, whatever cuts
// happened since. Samples are interleaved 32-bit floats at the device rate.
//
// The life of a mirrored take, all on the audio thread unless said otherwise:
//  1. After the start is acknowledged: MirrorStart::begin(device, rate,
//     channels, pull). A failure is logged and the take runs unmirrored.
//  2. While the take runs the mirror's own writer thread calls `pull` with an
//     empty vector; pull appends the next samples the mirror has not seen (at
//     most kMirrorPullMax), answers the absolute index of the first, or
//     nothing when there is nothing new or the capture is over. pull takes the
//     capture buffer's lock for one copy: call it only from the writer thread.
//  3. At a cut, outside the buffer lock: send_samples for the part of the
//     taken audio the writer had not pulled, then send_boundary at the cut's
//     absolute index, each waiting at most the given limit. A failure answers
//     the reason ("writer behind", "writer gone"); the capture records lost
//     samples with note_dropped and logs a lost boundary itself.
//  4. At a stop or cancel, under the buffer lock: try_push of everything the
//     writer has not pulled, in chunks of at most kMirrorPullMax. try_push
//     never blocks: it queues the chunk, or hands it back when the writer's
//     queue is full, or records it as lost itself when the writer is gone.
//  5. Then finish(leftovers, end) once, with the chunks try_push handed back.
//     A MirrorHandle destroyed without finish() ends as cancelled; that is the
//     mirror's business.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindor::audio {

inline constexpr uint64_t kMirrorPullMax = 384'000;

struct MirrorChunk {
  std::vector<float> samples;
  uint64_t start = 0;  // absolute index of samples[0]
};

// Appends to the vector, answers the absolute index of the first sample appended.
using MirrorPull = std::function<std::optional<uint64_t>(std::vector<float>&)>;

enum class MirrorEnd { Stopped, Cancelled };

class MirrorFeed {
 public:
  virtual ~MirrorFeed() = default;
  // Never blocks. Nothing when queued (or recorded as lost); the chunk back when the queue is full.
  virtual std::optional<MirrorChunk> try_push(MirrorChunk chunk) = 0;
  // Wait at most `limit` for room; nothing on success, else the reason.
  virtual std::optional<std::string> send_samples(MirrorChunk chunk, std::chrono::milliseconds limit) = 0;
  virtual std::optional<std::string> send_boundary(uint64_t absolute_index, std::chrono::milliseconds limit) = 0;
  virtual void note_dropped(uint64_t start, uint64_t count, std::string_view reason) = 0;
  // The take's recording id, for log lines.
  virtual std::string session() const = 0;
};

class FinishedMirror {
 public:
  virtual ~FinishedMirror() = default;
};

class MirrorHandle {
 public:
  virtual ~MirrorHandle() = default;
  virtual std::shared_ptr<MirrorFeed> feed() = 0;
  virtual std::unique_ptr<FinishedMirror> finish(std::vector<MirrorChunk> leftovers, MirrorEnd end) = 0;
};

class MirrorStart {
 public:
  virtual ~MirrorStart() = default;
  // Opens the take's copy; the error is the I/O error's text.
  virtual std::expected<std::unique_ptr<MirrorHandle>, std::string> begin(std::optional<std::string> device,
                                                                          uint32_t rate, uint16_t channels,
                                                                          MirrorPull pull) = 0;
};

// The no-op mirror: opens, accepts every chunk and boundary, keeps nothing.
std::shared_ptr<MirrorStart> discarding_mirror(std::string recording_id);

}  // namespace brindor::audio
