/*
 * Routes each reply of a call through one handle and builds the error texts for unknown and
 * unanswered commands.
 */
#include "shell/invoke.h"

#include <fmt/format.h>

namespace brindor::shell {

namespace {
constexpr std::string_view kNotFound = "Command {} not found";
constexpr std::string_view kNoReply = "command {} ended without a reply";
}  // namespace

std::string command_not_found(std::string_view command) { return fmt::format(fmt::runtime(kNotFound), command); }

// The name moves into the fallback closure, which builds the error text from it.
Responder::Responder(std::string command, Sink sink)
    : handle_(std::move(sink), [command = std::move(command)]() -> InvokeReply {
        return std::unexpected(Payload(fmt::format(fmt::runtime(kNoReply), command)));
      }) {}

bool Responder::resolve(Payload value) { return handle_.answer(std::move(value)); }

// Both sides of InvokeReply are Payload, so the std::unexpected wrapper alone marks this as an
// error.
bool Responder::reject(Payload error) { return handle_.answer(std::unexpected(std::move(error))); }

}  // namespace brindor::shell
