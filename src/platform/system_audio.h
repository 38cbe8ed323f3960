#pragma once
// Audio sources a meeting records: the output's own audio taken as an input
// (what the machine plays), and an input source by name or the default one.
// A source delivers stamped blocks as the device has them (one interleaved
// buffer or several planar ones) and says whether it still exists; turning
// them into the meeting's 16 kHz stream is the caller's work.
//
// Threads: `open`, `start`, `close` and `others_playing` may block on the
// audio server and run on the caller's thread. The block callback runs on the
// source's own thread, one block at a time, and must neither block nor
// allocate. `alive` may be called from any thread at any time until the
// source is destroyed. After `close` returns (and so after the destructor),
// the block callback never runs again and the source holds no reference to it.
//
// A CaptureSource is the output taken as an input, a named input or the default one: its format (rate, sample
// kind, channels), a block callback with the monotonic time of the first frame, liveness, and a close whose
// failing status means the callback may still run; others_playing answers yes, no or unknown. The pulse parts
// (posix/pulse_system_audio, posix/pulse_output_route) share the microphone's loop and connection
// (pulse_core.h's event_hooks carry the subscription to them): the output is one record stream on the monitor
// of every sink, sinks that appear included, those that pass their sound on to another left out of the mix
// (posix/forwarding_sinks), the rest mixed into one at their time (posix/monitor_mix) at the default sink's rate
// and channels and stamped as the read's time less the source latency and what the stream holds behind the
// block, alive while a sink is left. The sims script formats, open and start failures, blocks from the
// test's thread, liveness, failing closes, routes and the others-playing answer. make_default takes the pulse
// parts with the pulse microphone, the sims otherwise (one log line).
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace brindor::platform {

// 0: 32-bit float, 1: signed 16-bit, 2: signed 32-bit.
enum class SampleKind : uint32_t { F32 = 0, I16 = 1, I32 = 2 };

struct SourceFormat {
  uint32_t rate = 0;  // whole Hz
  SampleKind kind = SampleKind::F32;
  uint32_t channels = 0;
  bool operator==(const SourceFormat&) const = default;
};

// One buffer of a block: `channels` interleaved channels in `bytes` bytes.
struct BlockBuffer {
  uint32_t channels = 0;
  const void* data = nullptr;
  uint32_t bytes = 0;
};

struct CapturedBlock {
  std::span<const BlockBuffer> buffers;
  // When the block's first frame was captured, on the monotonic clock, if the source knows it.
  std::optional<uint64_t> input_ns;
  // When the block was handed over, on the monotonic clock.
  uint64_t now_ns = 0;
};

using BlockCallback = std::function<void(const CapturedBlock&)>;

// Why a source did not open or start. `step` names the failing call for `Os`.
struct SourceError {
  enum class Kind { NoDevice, Format, Os };
  Kind kind = Kind::Os;
  std::string step;
  int32_t status = 0;
  std::string detail;  // the server's words, naming the server where it failed
  bool operator==(const SourceError&) const = default;
};

struct SourceChoice {
  enum class Kind { Output, DefaultInput, NamedInput };
  Kind kind = Kind::Output;
  std::string name;  // NamedInput: the name a person sees
  static SourceChoice output() { return {Kind::Output, {}}; }
  static SourceChoice default_input() { return {Kind::DefaultInput, {}}; }
  static SourceChoice named_input(std::string n) { return {Kind::NamedInput, std::move(n)}; }
};

// What stopping and unregistering a source answered; 0 is success.
struct CloseStatus {
  int32_t stop = 0;
  int32_t destroy = 0;
  bool ok() const { return stop == 0 && destroy == 0; }
};

class CaptureSource {
 public:
  virtual ~CaptureSource() = default;  // closes when not yet closed
  virtual SourceFormat format() const = 0;
  virtual std::string name() const = 0;
  // Registers the callback and starts the flow of blocks.
  virtual std::expected<void, SourceError> start(BlockCallback on_block) = 0;
  // True while the source exists, false once it is gone; nothing when that cannot be told.
  virtual std::optional<bool> alive() = 0;
  // Stops the flow and drops the callback. A failing status means the
  // callback may still be called: its context must be kept.
  virtual CloseStatus close() = 0;
};

enum class Playing { Yes, No, Unknown };

class SystemAudio {
 public:
  virtual ~SystemAudio() = default;
  // Opens the chosen source, not yet started.
  virtual std::expected<std::unique_ptr<CaptureSource>, SourceError> open(const SourceChoice& choice) = 0;
  // Whether a process other than this one is playing audio now.
  virtual Playing others_playing() = 0;
};

}  // namespace brindor::platform
