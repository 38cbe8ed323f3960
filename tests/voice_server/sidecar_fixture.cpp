/*
 * Gives tests synthesised speech and a running voice-server, and turns a failed setup step or HTTP
 * call into a std::runtime_error. speech() makes its clips on first use and hands out the same
 * ones afterwards. The Sidecar constructor creates the data folder, builds the server's
 * environment around it and then starts the process; the request methods take port and token from
 * that process. The two free functions at the end help to check transcripts and the spans inside
 * them.
 */
#include "sidecar_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "voice-server/evaluation.h"

namespace brindor::voice_server::testing_support {

namespace fs = std::filesystem;

// Both statics live until the program ends, and dir is declared first so that the folder exists
// before the lambda writes to it. If the lambda throws, s stays unbuilt and the next call tries
// again.
const Speech& speech() {
  static brindor::testing::TempDir dir;
  static const Speech s = [] {
    Speech out;
    out.dir = dir.path();
    auto wav = testkit::speak_to_wav(kSentence, out.dir / "sentence.wav");
    if (!wav) throw std::runtime_error(wav.error());
    out.sentence_wav = *wav;
    out.sentence_pcm = testkit::pcm_of_wav(*wav);
    std::string passage;
    for (int i = 0; i < 2; ++i) {
      passage += "the train leaves the station at half past eight and the trip takes about two hours. "
                 "please book your tickets one week in advance because the prices go up after that. ";
    }
    auto long_wav = testkit::speak_to_wav(passage, out.dir / "long.wav");
    if (!long_wav) throw std::runtime_error(long_wav.error());
    out.long_pcm = testkit::pcm_of_wav(*long_wav);
    return out;
  }();
  return s;
}

Sidecar::Sidecar(Env extra_env) : data_(root_.path() / "data") {
  fs::create_directories(data_);
  testkit::ServerOptions options;
  options.log_file = root_.path() / "inference.log";
  options.env = {{"HOME", root_.path().string()},
                 {"MERLOW_BACKEND", "mlx_local"},
                 {"MERLOW_MLX_TIER", "balanced"},
                 {"MERLOW_MODELS_DIR", (data_ / "models").string()},
                 {"MERLOW_BIASING_PATH", (data_ / "vocab.json").string()},
                 {"MERLOW_KEEP_HISTORY", "1"}};
  // Assigned after the defaults, so a test's value wins: passing MERLOW_KEEP_HISTORY as "0"
  // replaces the "1" above.
  for (auto& [k, v] : extra_env) options.env[k] = v;
  auto started = testkit::ServerProcess::start(options);
  if (!started) throw std::runtime_error(started.error());
  // The accessors dereference process_ unchecked. That holds because the constructor throws before
  // this line when the start fails.
  process_.emplace(std::move(*started));
}

testkit::HttpResult Sidecar::get(const std::string& target) const {
  auto r = testkit::http_request(port(), "GET", target, "", {token(), std::nullopt});
  if (!r) throw std::runtime_error(r.error());
  return *r;
}

testkit::HttpResult Sidecar::post(const std::string& target, const nlohmann::json& body) const {
  // A null json sends an empty body; dump() would send the four letters null.
  return post_raw(target, body.is_null() ? std::string() : body.dump());
}

testkit::HttpResult Sidecar::post_raw(const std::string& target, const std::string& body) const {
  auto r = testkit::http_request(port(), "POST", target, body, {token(), std::nullopt}, std::chrono::seconds(120));
  if (!r) throw std::runtime_error(r.error());
  return *r;
}

testkit::Exchange Sidecar::dictate(const std::string& pcm, bool progress) const {
  return testkit::dictate(port(), token(), pcm, progress);
}

void Sidecar::write_vocab(const std::string& json_text) const { brindor::testing::write_file(data_ / "vocab.json", json_text); }

size_t word_errors_against(const std::string& reference, const std::string& transcript) {
  return word_errors(normalized_words(reference), normalized_words(transcript));
}

// Walks whole characters and keeps those that lie fully inside the span. In "📊 chart" the emoji
// takes units 0 and 1, so [3, 8) gives "chart", while [1, 3) cuts the pair and gives just the
// space. The text must be valid UTF-8, since the lead byte alone sets the step.
std::string utf16_slice(const std::string& text, uint64_t start, uint64_t end) {
  std::string out;
  uint64_t unit = 0;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    const uint64_t units = n == 4 ? 2 : 1;
    if (unit >= start && unit + units <= end) out += text.substr(i, n);
    unit += units;
    i += n;
  }
  return out;
}

}  // namespace brindor::voice_server::testing_support
