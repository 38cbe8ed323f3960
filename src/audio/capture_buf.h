#pragma once
// The capture buffer: every sample of one capture, as interleaved 32-bit
// floats at the device rate, shared by the audio thread, the device callback,
// the silence watch and the mirror's pull function, behind one mutex.
//
// The audio held is `runs` followed by `current`; the first held sample has
// the absolute index `base` (0 until the first cut). Runs are made with room
// for 30 seconds so a long take is never copied as it grows.
//
// The device callback must not allocate: push() moves a full `current` into
// `runs` and continues in `spare`, a run the audio thread made beforehand;
// top_up() makes the next spare and keeps room in `runs`, outside the lock.
// Only a block larger than a whole run, or two runs filled between two
// top-ups (30 s apart at the normal block sizes), makes push() allocate.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/cut.h"
#include "audio/mic_rule.h"
#include "audio/mirror_port.h"
#include "platform/audio_host.h"
#include "util/channel.h"
#include "util/time.h"

namespace brindor::audio {

using LevelSender = util::Sender<float>;
using SilentSender = util::Sender<std::monostate>;

enum class ZeroState : uint8_t { Watching = 0, Waiting = 1, Silent = 2, Heard = 3 };

// What the silence watch knows of a device capture; fixed at start.
struct CaptureFacts {
  std::optional<std::string> device;
  bool lid_closed = false;
  audio::mic_rule::Transport transport = audio::mic_rule::Transport::Other;
};

struct CaptureBuf;

// The silence watch plugs in here (a device that opens without giving sound).
// observe() sees every block of a device capture until zero_state is Heard,
// from the device callback under the buffer's lock: it must not block or
// allocate. It owns zero_state, zero_samples and went_silent, and may offer
// `silent` a message. start_clock() runs on the audio thread right after a
// device capture started; it answers an error text when its thread could not
// start. Without a watch a capture only counts its zero samples and marks
// Heard at the first block with sound.
class SilenceWatch {
 public:
  virtual ~SilenceWatch() = default;
  virtual void observe(CaptureBuf& buf, bool all_zero, uint64_t n) = 0;
  virtual std::optional<std::string> start_clock(std::weak_ptr<CaptureBuf> buf, util::Instant started,
                                                 uint64_t silent_after_ms) = 0;
  // The watch's own monotonic time, which the watch start is taken from.
  virtual util::Instant now() const { return std::chrono::steady_clock::now(); }
};

struct CaptureBuf {
  // run_room: samples per run (rate × channels × 30 for a device).
  CaptureBuf(uint64_t rate, uint64_t channels, uint64_t run_room, LevelSender level, SilentSender silent);

  std::mutex mu;  // guards every field below

  LevelSender level;
  SilentSender silent;
  std::shared_ptr<MirrorFeed> mirror;
  std::vector<float> current;
  Runs runs;
  std::optional<std::string> stream_error;
  std::optional<util::Instant> first_sample_at;
  std::optional<util::Instant> watch_started_at;
  uint64_t rate;      // at least 1
  uint64_t channels;  // at least 1
  uint64_t run_room;
  // The silence watch.
  uint64_t zero_samples = 0;
  uint64_t silent_after_ms = 1000;
  std::shared_ptr<const CaptureFacts> facts;
  bool wireless = false;
  ZeroState zero_state = ZeroState::Watching;
  std::shared_ptr<SilenceWatch> watch;
  // Absolute sample counts.
  uint64_t total = 0;
  uint64_t mirror_sent = 0;
  uint64_t base = 0;
  bool went_silent = false;
  bool finished = false;
  // Made ahead by top_up() so the callback never allocates.
  std::vector<float> spare;
  // Runs push() had to allocate itself because no spare was ready.
  uint64_t unplanned_runs = 0;

  // Under mu. One block, converted to float (signed 16-bit: v / 32768;
  // unsigned 16-bit: (v − 32768) / 32768), with its level.
  void push(std::span<const float> block, float block_level);
  void push(std::span<const int16_t> block, float block_level);
  void push(std::span<const uint16_t> block, float block_level);
  void observe_silence(bool all_zero, uint64_t n);
  // Copies the next samples the mirror has not seen (at most kMirrorPullMax)
  // and answers the absolute index of the first.
  std::optional<uint64_t> drain_mirror(std::vector<float>& out);
  // Pushes everything the mirror has not seen; answers the chunks handed back.
  std::vector<MirrorChunk> flush_mirror();
  uint64_t held() const;
  // Appends held samples [from, to) (positions counted from the first held sample).
  void copy_held(uint64_t from, uint64_t to, std::vector<float>& out) const;

 private:
  template <class T, class Convert>
  void push_converted(std::span<const T> block, float block_level, Convert convert);
  void make_room(uint64_t n);
};

// The error callback's half: logs, keeps the first error, tells `silent` once.
void note_stream_error(CaptureBuf& buf, std::string_view error);

// The data callback's half: level, then one push under the lock. Formats
// other than F32, I16 and U16 are ignored.
void push_block(CaptureBuf& buf, const platform::InputBlock& block);

// Root mean square in 32-bit float; 0 for an empty block.
float block_level(std::span<const float> block);
float block_level(std::span<const int16_t> block);
float block_level(std::span<const uint16_t> block);

// Not under the lock: makes the spare run and the room in `runs` the callback
// will need next. The audio thread calls it between commands.
void top_up(CaptureBuf& buf);

// A run with room for `room` samples, its pages touched when it is small
// enough, so the first writes into it do not fault either.
std::vector<float> make_run(uint64_t room);
// An empty run list with room for the runs of a long take.
Runs make_run_list();

// The mirror's pull function over this buffer; it keeps the buffer alive.
MirrorPull attach_mirror(std::shared_ptr<CaptureBuf> buf);

}  // namespace brindor::audio
