#pragma once
// A running voice-server for a test, with its own data folder, and speech
// made with flite once per test program.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "support/temp_home.h"
#include "voice-server/testkit/clients.h"
#include "voice-server/testkit/server_process.h"

namespace brindor::voice_server::testing_support {

inline constexpr const char* kSentence = "please send the report to the team by friday morning";

struct Speech {
  std::filesystem::path dir;
  std::string sentence_wav;  // kSentence spoken by slt, 16 kHz mono 16-bit
  std::string sentence_pcm;
  std::string long_pcm;      // about twenty seconds of speech
};
const Speech& speech();

using Env = std::map<std::string, std::string>;

class Sidecar {
 public:
  // Starts voice-server on a free port with a data folder of its own.
  explicit Sidecar(Env extra_env = {});

  uint16_t port() const { return process_->port(); }
  const std::string& token() const { return process_->token(); }
  const std::filesystem::path& data() const { return data_; }
  std::filesystem::path root() const { return root_.path(); }
  testkit::ServerProcess& process() { return *process_; }

  testkit::HttpResult get(const std::string& target) const;
  testkit::HttpResult post(const std::string& target, const nlohmann::json& body) const;
  testkit::HttpResult post_raw(const std::string& target, const std::string& body) const;
  testkit::Exchange dictate(const std::string& pcm, bool progress = false) const;
  void write_vocab(const std::string& json_text) const;

 private:
  brindor::testing::TempDir root_;
  std::filesystem::path data_;
  std::optional<testkit::ServerProcess> process_;
};

// Word errors of a transcript against the spoken text.
size_t word_errors_against(const std::string& reference, const std::string& transcript);

// The span [start, end) of `text` in UTF-16 code units, as UTF-8.
std::string utf16_slice(const std::string& text, uint64_t start, uint64_t end);

}  // namespace brindor::voice_server::testing_support
