/*
 * Maps permission codes to words and turns the system's callback-style request into a blocking
 * call with a time limit. The handler sends its answer through a one-slot channel on which
 * request_access() waits.
 */
#include "audio/mic_permission.h"

#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "util/channel.h"

namespace brindor::audio::mic_permission {

std::string_view status_word(int status) {
  switch (status) {
    case 0: return "not_determined";
    case 1: return "restricted";
    case 2: return "denied";
    case 3: return "authorized";
    default: return "unknown";
  }
}

namespace {

// Held only by the handler, so the channel closes when the handler goes.
struct AnswerSlot {
  std::mutex mu;
  std::optional<util::Sender<bool>> sender;
};

}  // namespace

std::expected<bool, std::string> request_access(platform::MicPermission& permission,
                                                std::chrono::milliseconds limit) {
  auto [tx, rx] = util::make_bounded<bool>(1);
  auto slot = std::make_shared<AnswerSlot>();
  slot->sender.emplace(std::move(tx));
  permission.request([slot](bool granted) {
    std::lock_guard lock(slot->mu);
    // Moving out of an optional leaves it engaged, so the reset is what makes a second call find
    // no sender.
    auto sender = std::move(slot->sender);
    slot->sender.reset();
    if (sender) (void)sender->try_send(granted);
  });
  // Drops this function's own hold on the sender. Otherwise a handler destroyed uncalled would not
  // close the channel, and the wait would last the full limit.
  slot.reset();
  auto [answer, error] = rx.recv_for(limit);
  // This tests whether an answer came, not what it was: a refusal is returned as the value false,
  // not as an error.
  if (answer) return *answer;
  return std::unexpected(fmt::format("requestAccess timeout: {}", error == util::RecvError::Closed
                                                                       ? "channel is empty and sending half is closed"
                                                                       : "timed out waiting on channel"));
}

}  // namespace brindor::audio::mic_permission
