#pragma once
// The audio thread "merlow-audio": serves the controller's commands one at a
// time, owns the running capture (device stream or fake input) and converts
// the audio to 16 kHz as it arrives, so a stop only converts the rest.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "audio/audio_controller.h"
#include "audio/capture_buf.h"
#include "audio/capture_hooks.h"
#include "audio/fake_source.h"
#include "audio/live_convert.h"
#include "platform/audio_host.h"
#include "util/time.h"

namespace brindor::audio {

// Releasing it stops the audio: the stream's callbacks, or the fake feed.
using CaptureSource = std::variant<std::monostate, std::unique_ptr<platform::InputStream>, std::unique_ptr<FakeSource>>;

struct ActiveCapture {
  std::unique_ptr<MirrorHandle> mirror;
  std::optional<std::string> device;         // as the device reports it
  std::optional<std::string> fallback_from;  // the preferred name that was not found
  util::Instant started;
  std::shared_ptr<CaptureBuf> buf;
  CaptureSource source;
  uint32_t rate = 0;
  uint16_t channels = 0;
  // The conversion of the held audio so far, from the first held sample on;
  // made again after a cut moves the first held sample. Audio thread only.
  std::optional<LiveConversion> live;
  std::vector<float> arrived;  // the samples copied out for it
};

// Returns when Shutdown arrives or the channel is done.
void audio_thread_main(platform::AudioHost& host, CaptureHooks hooks, std::shared_ptr<CommandChannel> commands);

// Opens the input (or the fake input when MERLOW_FAKE_INPUT_WAV is set) and
// starts the stream. The chosen device's transport goes to `transport`.
std::expected<ActiveCapture, ClientError> start_capture(platform::AudioHost& host, const CaptureHooks& hooks,
                                                        const std::string& requested, LevelSender level,
                                                        SilentSender silent,
                                                        util::OneshotSender<audio::mic_rule::Transport>* transport);
// Converts what arrived since the last call, outside the buffer's lock but for one copy.
void convert_arrived(ActiveCapture& capture);
std::expected<CaptureOutput, ClientError> stop_capture(ActiveCapture capture);
// The same, but the take's memory (its runs and the conversion's buffers) is
// left in `spent` and `capture`, for the caller to free after it replied.
std::expected<CaptureOutput, ClientError> stop_capture(ActiveCapture& capture, Runs& spent);
void cancel_capture(ActiveCapture capture);
// The head up to the quietest moment of the last ten seconds; the capture goes on.
CutHead cut_capture(ActiveCapture& capture);
PauseProbe probe_capture(ActiveCapture& capture);

}  // namespace brindor::audio
