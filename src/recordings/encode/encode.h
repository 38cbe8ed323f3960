#pragma once
// Keeping a meeting's audio: the raw live files of its two streams become
// one AAC file in an MPEG-4 container per stream and one of their mix, each
// decoded back and measured before it takes its name; the manifest records
// the outcome and the live audio goes only once that is written.
//
//   auto encoder = encode::FfmpegEncoder::make_default();
//   auto kept = encode::keep_recording(store, *encoder, id, {samples, RecordingState::Stopped, EndedReason::Stopped});
//
// A failed keep leaves the live audio in place and the manifest `failed`, so
// the next launch's recovery tries again.
//
// keep_recording writes CAF per stream and the saturating mix through fixed buffers; keep_one encodes, checks
// the ftyp, decodes back and checks the length, then records through changes::audio_kept or keep_failed. The
// tool is an Encoder (FfmpegEncoder, with the shared argument vectors of
// platform/posix/posix_system_tools.h), each run under run_bounded (its own session, the null device, killed
// as a group at its limit, waited for by its owner so no pid is reused before the kill).
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/posix/process.h"
#include "recordings/model/enums.h"
#include "recordings/model/manifest.h"
#include "recordings/store/store.h"

namespace brindor::recordings::encode {

enum class EncodeError { Io, Tool, Decode, Duration, Timeout };

// "encode_io", ...: the detail of the RecError a caller sees.
std::string_view detail_word(EncodeError e);
// "Io", ...: the log's name.
std::string_view debug_name(EncodeError e);

// The audio tool behind the keep. Shared and thread-safe.
class Encoder {
 public:
  virtual ~Encoder() = default;
  // `in` (an audio file the tool reads) as AAC, one channel, in an MPEG-4 file at `out`.
  virtual std::expected<void, EncodeError> encode(const std::filesystem::path& in,
                                                  const std::filesystem::path& out) const = 0;
  // `in` decoded back to 16 kHz mono 16-bit CAF at `out`, for the length check.
  virtual std::expected<void, EncodeError> decode(const std::filesystem::path& in,
                                                  const std::filesystem::path& out) const = 0;
};

// ffmpeg with its own AAC encoder, under the time limits of its input's
// length; no state beyond its program and an optional fixed limit.
class FfmpegEncoder final : public Encoder {
 public:
  explicit FfmpegEncoder(std::filesystem::path program, std::optional<uint64_t> limit_s = std::nullopt)
      : program_(std::move(program)), limit_s_(limit_s) {}
  // ffmpeg as PATH finds it, else Debian's path.
  static std::shared_ptr<Encoder> make_default();

  std::expected<void, EncodeError> encode(const std::filesystem::path& in,
                                          const std::filesystem::path& out) const override;
  std::expected<void, EncodeError> decode(const std::filesystem::path& in,
                                          const std::filesystem::path& out) const override;

 private:
  std::expected<void, EncodeError> run(std::vector<std::string> args, uint64_t limit_s) const;

  std::filesystem::path program_;
  std::optional<uint64_t> limit_s_;
};

// 60 s and one more per whole minute of input at 32,000 bytes a second (60
// when the size is unknown); the decode's limit counts 4,000 bytes a second.
uint64_t encode_limit_s(std::optional<uint64_t> input_bytes);
uint64_t decode_limit_s(std::optional<uint64_t> input_bytes);

// How the recording ended, as its caller knows it.
struct ClosingFacts {
  std::optional<uint64_t> samples;  // 16 kHz samples; none: the live files' length
  model::RecordingState state = model::RecordingState::Stopped;  // stopped or interrupted
  model::EndedReason ended_reason = model::EndedReason::Stopped;
};

inline constexpr uint32_t kSampleRate = 16000;
inline constexpr size_t kCafHeaderBytes = 68;
// The most a kept file's decoded length may differ from the recording's.
inline constexpr uint64_t kLengthSlack = 1024;

// <folder>/audio/live/<stream>.pcm: 16 kHz mono 16-bit little-endian, no header.
std::filesystem::path live_pcm(const std::filesystem::path& folder, model::LiveStream stream);

// The CAF head of n samples of 16 kHz mono 16-bit little-endian PCM.
std::array<uint8_t, kCafHeaderBytes> caf_header(uint64_t n);

// The decoded sample count of a CAF file: its data chunk found by walking
// the chunk headers; Decode when it has none that reads.
std::expected<uint64_t, EncodeError> caf_sample_count(const std::filesystem::path& caf);

// Runs the prepared tool with its standard streams on the null device, in a
// session of its own; past the limit its whole group is killed (Timeout).
std::expected<void, EncodeError> run_bounded(platform::posix::SpawnSpec spec, uint64_t limit_s);

// The CAF at `in` kept at `out`: encoded to "<out>.part", checked for its
// ftyp box, decoded back and measured against n, then renamed into place.
// The input is removed on every path.
std::expected<void, EncodeError> keep_one(const Encoder& encoder, const std::filesystem::path& in,
                                          const std::filesystem::path& out, uint64_t n);

// Keeps the recording's live audio and records the outcome in its manifest.
// Blocks until every tool run has ended.
std::expected<model::Manifest, model::RecError> keep_recording(const store::Store& store, const Encoder& encoder,
                                                               std::string_view id, const ClosingFacts& facts);

}  // namespace brindor::recordings::encode
