#pragma once
// The microphone permission as the pages see it: the status word and the
// request that lets the system ask the user, waited for at most a minute.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "platform/mic_permission.h"

namespace brindor::audio::mic_permission {

inline constexpr std::chrono::seconds kRequestLimit{60};

// "not_determined", "restricted", "denied", "authorized", else "unknown".
std::string_view status_word(int status);

// Asks the facility and waits for its handler's first answer. The handler
// may run on any thread, more than once, or never: a second call delivers
// nothing, a late one is dropped, and no call within `limit` is
// "requestAccess timeout: timed out waiting on channel" (or "... channel is
// empty and sending half is closed" when the handler went away uncalled).
std::expected<bool, std::string> request_access(platform::MicPermission& permission,
                                                std::chrono::milliseconds limit = kRequestLimit);

}  // namespace brindor::audio::mic_permission
