#pragma once
// The pages' retry of a failed clip: one attempt on the engine the sidecar
// runs now, the text to the history (the clip then leaves the store) or to
// the clipboard (the clip stays), or the new failure written into the clip.
//
//   auto where = pending_retry::parse_destination(args.opt_text("destination"));
//   auto reply = pending_retry::retry_pending({app, takes, host, copy}, session_id, *where);
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dictation/retry_host.h"
#include "shell/app.h"

namespace brindor::dictation {
struct TakeContext;
}

namespace brindor::dictation::pending_retry {

enum class Destination : uint8_t { History, Clipboard };

inline constexpr std::string_view kBusy = "Brindor is busy transcribing; try again in a moment.";
inline constexpr std::string_view kClipMissing = "The saved audio clip is no longer available.";
inline constexpr std::string_view kNotFinished = "Transcription did not finish. The recording is still saved.";
inline constexpr std::string_view kPendingMissingCode = "pending_missing";
// An empty answer for a clip longer than this keeps the clip: the engine may have failed quietly.
inline constexpr uint64_t kEmptyKeepsClipAfterMs = 3000;

// None: history. "paste" and unknown words are refused with their sentence.
std::expected<Destination, std::string> parse_destination(const std::optional<std::string>& word);

struct Parts {
  const shell::AppHandle& app;
  TakeContext& takes;
  attempt_ladder::RetryHost& host;
  // Copies a text onto the clipboard as the last transcript; whether it is there.
  std::function<bool(const std::string&)> copy_to_clipboard;
};

// Blocking. Answers "history" or "clipboard", or the error sentence.
std::expected<std::string, std::string> retry_pending(const Parts& parts, const std::string& session_id,
                                                      Destination destination);

}  // namespace brindor::dictation::pending_retry
