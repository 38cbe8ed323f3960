/*
 * Assembles a JSON description from constant stage entries and the device data passed in. rules
 * checks the build gate, reads the device state and hands it to document, which does no reading of
 * its own. The stage entries are literals that describe the capture code without driving it, so a
 * changed rate or limit there has to be repeated here by hand.
 */
#include "models/audio_pipeline_rules.h"

#include "core/build_gate.h"

namespace brindor::models::audio_pipeline_rules {

namespace {

using util::Json;

constexpr std::string_view kNote = "actual rate/channels are per-device, captured at stream build";
// The resampler's cut-off is a single-precision value; the page shows it as stored.
constexpr float kCutoff = 0.95F;

// "applies" is true for every stage; whether a stage really acts on a given device is told by the
// condition text in `when`.
Json stage(std::string_view id, std::string_view when, Json params, std::string_view summary,
           std::string_view code_ref) {
  return Json{{"applies", true}, {"code_ref", code_ref}, {"id", id},
              {"params", std::move(params)}, {"summary", summary}, {"when", when}};
}

Json stages() {
  Json list = Json::array();
  // The entries are added in the order the signal meets them: capture, downmix, resample, encode.
  list.push_back(stage("capture_pre_roll", "always while a primed stream waits for its press",
                       Json{{"pre_roll_max_ms", 300U}, {"session_segment_secs", 30U}},
                       "Bounded pre-press ring; session buffer rotates full segments instead of growing in the "
                       "realtime callback",
                       "src/audio::CaptureBuf"));
  list.push_back(stage("downmix_mono", "channels > 1 (per-frame mean across channels)", Json::object(),
                       "Interleaved capture averaged to mono", "src/audio::downmix_to_mono"));
  // Widening the float to double keeps its stored value, so the cut-off reads 0.949999988079071
  // and not 0.95.
  list.push_back(stage("resample_16k", "device sample_rate != 16000 (most built-in microphones)",
                       Json{{"target_hz", 16000U},
                            {"sinc_len", 256U},
                            {"f_cutoff", static_cast<double>(kCutoff)},
                            {"oversampling", 256U},
                            {"window", "BlackmanHarris2"}},
                       "Windowed-sinc anti-alias resample to 16kHz, tail-flushed to exact length",
                       "src/audio::resample_to_16k"));
  list.push_back(stage("encode_pcm16", "always (wire format to the sidecar)",
                       Json{{"format", "16-bit signed little-endian PCM"}},
                       "Float samples quantized to 16-bit for transport", "src/audio::f32_to_pcm16_le"));
  return list;
}

Json capture_json(const std::optional<audio::CaptureFormat>& format) {
  // No capture yet gives a plain null, not an object with empty members.
  if (!format) return nullptr;
  return Json{{"channels", format->channels},
              {"device", format->device},
              {"sample_format", format->sample_format},
              {"sample_rate", format->sample_rate}};
}

}  // namespace

Json document(std::string_view preferred, const std::optional<audio::CaptureFormat>& last_capture) {
  Json device{{"last_capture", capture_json(last_capture)}, {"note", kNote}, {"preferred", preferred}};
  return Json{{"device", std::move(device)}, {"stages", stages()}};
}

std::expected<Json, std::string> rules(const audio::AudioController* controller) {
  // Checked first, so a refused build reads no device state.
  if (auto gate = core::build_gate::require_dev_build(kFeature); !gate) return std::unexpected(gate.error());
  // Each read copies under its own lock, one after the other.
  const std::string preferred = controller ? controller->preferred_device() : std::string();
  // The device may change between the two reads, so preferred and last_capture need not describe
  // the same moment.
  const auto last_capture = audio::last_capture_format();
  return document(preferred, last_capture);
}

}  // namespace brindor::models::audio_pipeline_rules
