/*
 * Compares the JSON text that rules() gives for the capture chain, byte for byte, in two states of
 * one process: before a capture has run, and after one through a simulated host. The stage list is
 * one constant shared by both goldens, so just the device part may differ. The order of the steps
 * matters, because the last capture format is read through a free function and not from the
 * controller, so the null case has to be looked at first.
 */
#include "models/audio_pipeline_rules.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string>

#include "audio/audio_controller.h"
#include "dev_tools_fixture.h"
#include "platform/sim/sim_audio_host.h"

namespace brindor::models::audio_pipeline_rules {
namespace {

using namespace std::chrono_literals;
using AudioPipelineRules = models::testing::DevBuildTest;

// The page compares the document's exact text, so the golden is bytes, not a JSON value.
constexpr std::string_view kGoldenStages =
    R"j("stages":[)j"
    R"j({"applies":true,"code_ref":"src/audio::CaptureBuf","id":"capture_pre_roll",)j"
    R"j("params":{"pre_roll_max_ms":300,"session_segment_secs":30},)j"
    R"j("summary":"Bounded pre-press ring; session buffer rotates full segments instead of growing in the realtime callback",)j"
    R"j("when":"always while a primed stream waits for its press"},)j"
    R"j({"applies":true,"code_ref":"src/audio::downmix_to_mono","id":"downmix_mono","params":{},)j"
    R"j("summary":"Interleaved capture averaged to mono","when":"channels > 1 (per-frame mean across channels)"},)j"
    R"j({"applies":true,"code_ref":"src/audio::resample_to_16k","id":"resample_16k",)j"
    R"j("params":{"f_cutoff":0.949999988079071,"oversampling":256,"sinc_len":256,"target_hz":16000,"window":"BlackmanHarris2"},)j"
    R"j("summary":"Windowed-sinc anti-alias resample to 16kHz, tail-flushed to exact length",)j"
    R"j("when":"device sample_rate != 16000 (most built-in microphones)"},)j"
    R"j({"applies":true,"code_ref":"src/audio::f32_to_pcm16_le","id":"encode_pcm16",)j"
    R"j("params":{"format":"16-bit signed little-endian PCM"},)j"
    R"j("summary":"Float samples quantized to 16-bit for transport","when":"always (wire format to the sidecar)"}])j";

// last_capture goes in unquoted and must already be JSON, either null or an object. preferred is
// put between quotes as it stands, so a name that needs escaping would give a wrong golden.
std::string golden(std::string_view last_capture, std::string_view preferred) {
  return fmt::format(
      R"j({{"device":{{"last_capture":{},"note":"actual rate/channels are per-device, captured at stream build","preferred":"{}"}},{}}})j",
      last_capture, preferred, kGoldenStages);
}

TEST_F(AudioPipelineRules, DescribesTheChainAndTheLastCapture) {
  ::unsetenv("MERLOW_FAKE_INPUT_WAV");
  platform::sim::SimAudioHost host;
  host.add_input({.id = 7, .name = "Studio Mic", .config = platform::StreamConfig{48000, 2, platform::SampleFormat::F32}});
  host.set_default_input(7);
  auto controller = audio::AudioController::spawn(host);

  // Before any capture of this process, and with no preferred device.
  ASSERT_FALSE(audio::last_capture_format());
  auto before = rules(controller.get());
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(before->dump(), golden("null", ""));

  controller->set_preferred_device("Studio Mic");
  auto started = controller->start_async({}, {}, nullptr);
  ASSERT_TRUE(std::move(started).wait().has_value());
  // The samples are interleaved, so 9600 floats on 2 channels are 4800 frames, or 100 ms at 48000
  // Hz. Waiting for the drain before stop() means the capture has really taken them.
  host.feed(7, std::vector<float>(9600, 0.25F));
  ASSERT_TRUE(host.wait_drained(7, 10s));
  ASSERT_TRUE(controller->stop().has_value());

  auto after = rules(controller.get());
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->dump(),
            golden(R"j({"channels":2,"device":"Studio Mic","sample_format":"F32","sample_rate":48000})j", "Studio Mic"));
}

}  // namespace
}  // namespace brindor::models::audio_pipeline_rules
