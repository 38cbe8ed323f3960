#pragma once
// Meeting audio through the pulse server, on the microphone's connection.
//
// The output reads a record stream on the monitor source of every sink from
// its open on, those that appear while it records included, and sums those of
// the sinks that do not pass their sound on to another (forwarding_sinks.h)
// into one stream at the default sink's monitor's rate and channels; it is
// alive while one sink is left. A null sink that may have played far ahead
// is suspended and resumed once its monitor is read, so that what is played
// next sounds at once. An input is a record stream on a source named as a person sees it
// (its description) or on the default source, alive while its stream stands
// and the server has not removed the source. Streams take interleaved 32-bit
// floats in fragments of about 10 ms, are pinned to their source, and are
// stamped with the monotonic time of the read less the source's latency and
// what the stream holds from the block on. Others playing means a sink input that is not corked,
// this process's own left out.
#include <memory>

#include "platform/posix/pulse_audio_host.h"
#include "platform/system_audio.h"

namespace brindor::platform::posix {

class PulseSystemAudio final : public SystemAudio {
 public:
  explicit PulseSystemAudio(std::shared_ptr<PulseAudioHost::Core> core);
  std::expected<std::unique_ptr<CaptureSource>, SourceError> open(const SourceChoice& choice) override;
  Playing others_playing() override;

 private:
  std::shared_ptr<PulseAudioHost::Core> core_;
};

}  // namespace brindor::platform::posix
