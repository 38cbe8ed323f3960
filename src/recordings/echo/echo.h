#pragma once
// Echo marking of a final transcript: a microphone segment that only repeats
// what the system played moments before (its loudspeakers heard again by the
// microphone) is hidden as "echo". Playback through headphones is never echo.
#include <string>
#include <string_view>
#include <vector>

#include "recordings/model/manifest.h"
#include "recordings/model/transcript.h"

namespace brindor::recordings::echo {

inline constexpr std::string_view kHiddenEcho = "echo";
inline constexpr std::string_view kMarked = "dedupe-1";
inline constexpr std::string_view kUnmarked = "none";

// How far after an output segment's start a microphone segment may start and still repeat it.
inline constexpr uint64_t kEchoLagMs = 1'750;

using Tokens = std::vector<std::string>;

// A word's text without the characters at either end that are neither
// letters nor digits, lower-cased; nothing when nothing is left.
std::string token_of(std::string_view text);
// The segment's tokens, in order, repeats kept.
Tokens tokens_of(const model::Segment& segment);

// More than 3 tokens, or at least 20 characters when joined with single spaces.
bool long_enough(const Tokens& tokens);

// Clears old echo marks, marks the echoes again and fills made_by's echo.
// Only `hidden` of segments changes; no segment is added, removed or moved.
model::Transcript mark(model::Transcript transcript, const model::Manifest& manifest);

}  // namespace brindor::recordings::echo
