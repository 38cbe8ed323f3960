#pragma once
// The dictation protocol of "/ws/transcribe", apart from the socket: what a
// client may send, in which order, and the frames the server answers with.
//
//   client: {"type":"start",...}  [one binary frame of PCM]  {"type":"end"}
//   server: {"type":"started",...} {"type":"progress",...}* then exactly one
//           {"type":"transcript",...} or {"type":"error",...}
//
// Any departure from the client's order ends the session with one error
// frame of code "bad_request".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voice-server/recognizer.h"
#include "voice-server/vocab.h"

namespace brindor::voice_server {

inline constexpr std::string_view kBadRequest = "bad_request";
inline constexpr std::string_view kUnsupportedLanguage = "unsupported_language";
inline constexpr size_t kMaxControlFrameBytes = 64 * 1024;
// About 70 minutes of audio; a longer clip is refused by the socket layer.
inline constexpr size_t kMaxAudioFrameBytes = 128u * 1024 * 1024;

// What the server promises for a clip: an answer within deadline_s of the
// started frame, and about budget_s of decoding.
struct Promise {
  double deadline_s;
  double budget_s;
};
// `time_scale` stretches the deadline (a test on a loaded machine), never the budget.
Promise promise_for(double audio_s, double time_scale = 1.0);

struct StartFrame {
  std::string session_id;
  std::optional<std::string> language;
  bool progress = false;
  bool words = false;    // the transcript carries word timings and the engine
  bool rewrite = true;   // false for "biasing_profile": "none": the words as heard
};

class DictationProtocol {
 public:
  enum class Step { Continue, Complete, Fail };
  struct Outcome {
    Step step;
    std::string code;     // when failing
    std::string message;  // when failing
  };

  Outcome on_text(std::string_view frame);
  Outcome on_binary(std::string_view bytes);

  bool started() const { return start_.has_value(); }
  const StartFrame& start() const { return *start_; }
  // The session id for frames sent before or without a start frame.
  std::string session_id() const { return start_ ? start_->session_id : std::string(); }
  std::vector<int16_t> take_samples() { return std::move(samples_); }

 private:
  Outcome fail(std::string message, std::string_view code = kBadRequest);

  std::optional<StartFrame> start_;
  bool have_audio_ = false;
  bool ended_ = false;
  std::vector<int16_t> samples_;
};

std::string started_frame(std::string_view session_id, double audio_s, const Promise& promise,
                          std::string_view engine);
std::string progress_frame(std::string_view session_id, const Progress& progress, std::string_view engine);

struct TranscriptFrame {
  std::string session_id;
  std::string text;
  double latency_ms = 0;  // from the end frame to this frame
  double decode_ms = 0;   // of which on the decoder
  std::string backend;
  std::string model_state;
  std::vector<Correction> corrections;
  // With word timings asked for: the words, and the engine key.
  std::optional<std::vector<TimedWord>> words;
  std::string engine;
};
std::string transcript_frame(const TranscriptFrame& frame);
// The words' texts joined with single spaces.
std::string joined_words(const std::vector<TimedWord>& words);
std::string error_frame(std::string_view session_id, std::string_view code, std::string_view message,
                        std::optional<std::string_view> engine = std::nullopt,
                        std::optional<std::string_view> detail = std::nullopt);

}  // namespace brindor::voice_server
