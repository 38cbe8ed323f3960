#pragma once
// The spoken description compressed for a report: AAC in an MPEG-4
// container, checked for its form, its size and a duration that matches the
// WAV's, written through output + ".part" and moved into place only once
// every check passed.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_tools.h"

namespace brindor::report_intake::audio {

inline constexpr uint64_t kLargestEncoded = 10'485'760;

// Blocks until the encoder and the probe have finished; run it on a blocking
// worker. The error is the message a caller logs.
std::expected<void, std::string> compress_description(platform::SystemTools& tools, const std::filesystem::path& wav,
                                                      const std::filesystem::path& out);

// The duration of a 16 kHz mono 16-bit WAV after its 44-byte header, from
// its size; nothing when the size cannot be read or is below 44.
std::optional<double> wav_seconds(const std::filesystem::path& wav);

// The seconds of the probe report's first "estimated duration:" line.
std::optional<double> afinfo_seconds(std::string_view report);

// Whether `encoded` seconds pass for `spoken` seconds: within the larger of
// 2 % and half a second.
bool duration_matches(double encoded, double spoken);

}  // namespace brindor::report_intake::audio
