#pragma once
// Invoke: a page calls a named command and gets exactly one reply, a value or
// an error value.
//
// The shell delivers each call as an InvokeCall to the application's
// CommandHandler on the main thread. The handler answers through the call's
// Responder, at once or later from another thread. A Responder destroyed
// unanswered answers the error "command {name} ended without a reply" itself,
// so a page never hangs; a handler that throws gets "command {name} failed:
// {what}" answered for it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/payload.h"
#include "shell/reply_slot.h"
#include "util/json.h"

namespace brindor::shell {

class AppHandle;

using RawBytes = std::vector<std::uint8_t>;

// The page's argument object, or raw bytes (which carry no named arguments).
using InvokePayload = std::variant<util::Json, RawBytes>;

// The value (resolve) or the error value (reject).
using InvokeReply = std::expected<Payload, Payload>;

// "Command {} not found": the answer for a name nobody handles.
std::string command_not_found(std::string_view command);

class Responder {
 public:
  using Sink = std::function<void(InvokeReply)>;

  // The sink receives the one reply, on the thread that answers.
  Responder(std::string command, Sink sink);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;

  // False when the call was already answered (or this responder was moved from).
  bool resolve(Payload value);
  bool reject(Payload error);
  bool is_answered() const { return handle_.answered(); }

  // Keeps an unanswered drop from answering while the guard lives, so code
  // that hands the call to something that may throw can still answer after
  // the throw. Make it before moving the responder away.
  class Guard {
   public:
    explicit Guard(const Responder& responder) : hold_(responder.handle_.slot()) {}
    bool reject(Payload error) { return hold_.answer(std::unexpected(std::move(error))); }

   private:
    detail::SlotHold<InvokeReply> hold_;
  };

 private:
  detail::ReplyHandle<InvokeReply> handle_;
};

struct InvokeCall {
  std::string command;
  InvokePayload payload;
  std::string window_label;  // the calling window
  Responder responder;
  // The calling page's origin ("scheme://host[:port]"), as the front end saw
  // it; AppHandle::invoke calls as the application's own page.
  std::string origin;
  // Set by the shell for a call that arrived from a window's page through a
  // front end; AppHandle::invoke is the application calling itself.
  bool from_page = false;

  // The argument object, or null for a raw payload.
  const util::Json* args() const { return std::get_if<util::Json>(&payload); }
  bool is_raw() const { return std::holds_alternative<RawBytes>(payload); }
};

// Who made a call, as the gate sees it.
struct Caller {
  std::string_view window_label;
  std::string_view origin;
  bool page = false;  // from a window's page (InvokeCall::from_page)
};

// Decides whether a call may run, before anything routes it: nullopt lets it
// through, a text refuses it and is the call's error value.
using CallGate = std::function<std::optional<std::string>(std::string_view command, const Caller& caller)>;

// The application's commands. Called on the main thread, one call at a time;
// the handler owns the call and must answer it (or let it drop).
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  virtual void handle(InvokeCall call, AppHandle app) = 0;
};

}  // namespace brindor::shell
