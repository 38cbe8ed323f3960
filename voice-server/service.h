#pragma once
// Everything one run of voice-server serves from: its environment, the model
// library, the loaded decoders, the dictionary and the run's counters. The
// HTTP and WebSocket front ends hold it by reference. Thread-safe.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "voice-server/engines.h"
#include "voice-server/models.h"
#include "voice-server/options.h"
#include "voice-server/recognizer.h"
#include "voice-server/vocab.h"

namespace brindor::voice_server {

inline constexpr std::string_view kBackend = "pocketsphinx";

struct ServicePaths {
  std::filesystem::path system_model_dir;  // the pocketsphinx US English model
  std::filesystem::path assets_dir;        // the machine-check recording and its passage
};

struct Transcript {
  std::string text;
  std::vector<Correction> corrections;
  std::vector<TimedWord> words;  // as heard, before any rewriting
  std::string model_key;
  std::string model_state;  // "warm", or "cold" when the model was loaded for this request
  double decode_ms = 0;
  double wait_ms = 0;
};

struct TranscribeError {
  std::string code;  // "model_not_installed", "timeout", "cancelled" or "decoder_failed"
  std::string message;
};

class Service {
 public:
  Service(Environment env, ServicePaths paths);

  const Environment& env() const { return env_; }
  const ServicePaths& paths() const { return paths_; }
  ModelLibrary& models() { return models_; }
  Engines& engines() { return engines_; }
  VocabStore& vocab() { return vocab_; }
  DecodeWatch& watch() { return watch_; }
  const std::string& active_key() const { return active_key_; }
  std::chrono::steady_clock::time_point started_at() const { return started_at_; }

  // Set once a stop was asked for; long jobs look at it and end early.
  std::atomic<bool>& stopping() { return stopping_; }

  // Loads the active model for dictation; false (logged) when it cannot be.
  bool warm_up();
  bool serving() const;

  // Recognition with the dictionary applied, unless `rewrite` is false.
  std::expected<Transcript, TranscribeError> transcribe(std::string_view key, Purpose purpose,
                                                        std::span<const int16_t> samples, const DecodeControl& control,
                                                        bool rewrite = true);

  // The data folder, resolved; nullopt when the environment names none.
  std::optional<std::filesystem::path> data_dir() const;
  // `path` resolved (links followed) when it lies inside the data folder; nullopt otherwise.
  std::optional<std::filesystem::path> inside_data_dir(const std::filesystem::path& path) const;

  struct Counters {
    std::atomic<uint64_t> sessions{0};
    std::atomic<uint64_t> transcripts{0};
    std::atomic<uint64_t> errors{0};
    std::atomic<uint64_t> refused{0};
  };
  Counters& counters() { return counters_; }

 private:
  Environment env_;
  ServicePaths paths_;
  ModelLibrary models_;
  DecodeWatch watch_;
  Engines engines_;
  VocabStore vocab_;
  std::string active_key_;
  std::chrono::steady_clock::time_point started_at_;
  std::atomic<bool> stopping_{false};
  Counters counters_;
};

// Whether a requested language is one this recogniser speaks (US English).
// Absent and "detect" are.
bool language_supported(std::optional<std::string_view> language);

}  // namespace brindor::voice_server
