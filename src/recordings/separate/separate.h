#pragma once
// Speaker separation through a helper program shipped with the application:
// it is given a stream's audio and answers who spoke when, as JSON on its
// standard output. One helper process and one reader thread per call, both
// ended before the call returns.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brindor::recordings::separate {

// One turn of a voice: [s, e) in ms from the audio's start, and the helper's own label.
struct RawTurn {
  uint64_t s = 0;
  uint64_t e = 0;
  uint32_t speaker = 0;
  bool operator==(const RawTurn&) const = default;
};

// What the helper printed.
struct Out {
  uint32_t schema = 0;
  std::vector<RawTurn> turns;
};

// The four failure words.
enum class SeparateError { HelperMissing, HelperFailed, HelperTimeout, HelperOutput };
std::string_view error_word(SeparateError error);  // "helper_missing", ...

// The strict reader: one object with "schema" (a 32-bit count) and "turns",
// each an object {"s","e","speaker"} or the array [s, e, speaker]; other keys
// ignored; a missing or repeated key or a value of another type is refused.
std::expected<Out, SeparateError> parse_helper_output(std::string_view bytes);

class Separator {
 public:
  virtual ~Separator() = default;
  virtual std::string_view name() const = 0;
  // The turns with s < e sorted by (s, e, speaker), or why there are none.
  // Blocks the calling thread.
  virtual std::expected<std::vector<RawTurn>, SeparateError> separate(const std::filesystem::path& audio,
                                                                      uint64_t length_ms) = 0;
};

class HelperSeparator final : public Separator {
 public:
  static constexpr std::string_view kName = "pyannote-community-1-fluidaudio";
  static constexpr std::chrono::milliseconds kLimit{30'000};

  HelperSeparator(std::filesystem::path helper, std::filesystem::path models,
                  std::chrono::milliseconds limit = kLimit);

  std::string_view name() const override { return kName; }
  // Runs "helper --models M --audio A" for at most the limit plus a
  // twentieth of the audio's length.
  std::expected<std::vector<RawTurn>, SeparateError> separate(const std::filesystem::path& audio,
                                                              uint64_t length_ms) override;

 private:
  std::filesystem::path helper_;
  std::filesystem::path models_;
  std::chrono::milliseconds limit_;
};

}  // namespace brindor::recordings::separate
