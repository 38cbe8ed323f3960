#pragma once
// Speech recognition with pocketsphinx on 16 kHz mono 16-bit samples.
//
// A Recognizer owns one decoder, loaded once. recognize() is thread-safe:
// callers take turns on the decoder, and a caller whose deadline passes while
// it waits gives up with a Timeout. A long clip is cut at pauses into
// utterances, which keeps the search small, and the deadline and the cancel
// flag are looked at every 100 ms of audio.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

struct ps_decoder_s;

namespace brindor::voice_server {

using SteadyTime = std::chrono::steady_clock::time_point;

// Which decodes are running and when each last moved, so that a decoder
// stuck inside the library can be noticed from outside. Thread-safe.
class DecodeWatch {
 public:
  class Guard {
   public:
    Guard(DecodeWatch& watch);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    void beat();

   private:
    DecodeWatch& watch_;
    uint64_t id_;
  };

  // The longest time any running decode has gone without a beat; nullopt when none runs.
  std::optional<std::chrono::steady_clock::duration> longest_stall(SteadyTime now) const;

 private:
  mutable std::mutex mu_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, SteadyTime> last_beat_;
};

struct DecoderFiles {
  std::filesystem::path acoustic_model;  // folder with mdef, means, variances, ...
  std::filesystem::path language_model;
  std::filesystem::path dictionary;
  std::vector<std::pair<std::string, std::string>> options;  // extra decoder flags, e.g. {"-beam", "1e-60"}
};

// Files missing from a model; empty when all are there.
std::vector<std::filesystem::path> missing_decoder_files(const DecoderFiles& files);

struct Progress {
  double audio_s = 0;
  double total_s = 0;
  uint32_t chunk = 0;  // 1-based: the chunk just finished
  uint32_t chunks = 0;
};

struct DecodeControl {
  std::optional<SteadyTime> deadline;
  const std::atomic<bool>* cancel = nullptr;    // the requester is gone
  const std::atomic<bool>* stopping = nullptr;  // the server is stopping
  std::function<void(const Progress&)> on_progress;
  double chunk_seconds = 2.0;
  // Cut at pauses. The machine check turns it off so that every frame is searched.
  bool split_at_pauses = true;
};

// One recognised word, in whole milliseconds from the clip's first sample.
struct TimedWord {
  std::string text;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
};

struct Recognition {
  std::string text;
  std::vector<TimedWord> words;  // in time order, silences and fillers left out
  double decode_ms = 0;  // time on the decoder, waiting for it excluded
  double wait_ms = 0;    // time spent waiting for another caller to finish
};

struct DecodeError {
  enum class Kind { Timeout, Cancelled, Failed };
  Kind kind;
  std::string message;
};

class Recognizer {
 public:
  static std::expected<std::unique_ptr<Recognizer>, std::string> load(const DecoderFiles& files, DecodeWatch* watch);
  ~Recognizer();
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  std::expected<Recognition, DecodeError> recognize(std::span<const int16_t> samples, const DecodeControl& control);
  // No decode running at this moment (one may start right after).
  bool idle();

 private:
  Recognizer(ps_decoder_s* decoder, DecodeWatch* watch) : decoder_(decoder), watch_(watch) {}
  std::expected<void, DecodeError> run(std::span<const int16_t> samples, const DecodeControl& control,
                                       DecodeWatch::Guard* beat, Recognition& out);

  // One decode at a time. A flag under a plain mutex rather than a timed
  // mutex: the thread sanitizer does not follow try_lock_until.
  bool acquire(const std::optional<SteadyTime>& deadline);
  void release();

  ps_decoder_s* decoder_;
  DecodeWatch* watch_;
  std::mutex mu_;
  std::condition_variable freed_;
  bool busy_ = false;
  uint64_t samples_fed_ = 0;  // every sample the decoder was given; read and written while busy
};

}  // namespace brindor::voice_server
