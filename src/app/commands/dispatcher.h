#pragma once
// The command dispatcher: the one handler the shell hands every page command
// to. It finds the command in the table (exact names, grouped by length, no
// allocation), decodes the arguments against the row, fetches the shared
// context, runs the body on the main thread (S) or on the runtime (A), and
// answers exactly once, also when the body throws.
//
// Only the dispatcher reads the context from the shell's state and hands it to the command bodies.
#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/args.h"
#include "shell/app.h"
#include "util/runtime.h"

namespace brindor::app {
struct AppContext;
}

namespace brindor::app::commands {

enum class Mode { Sync, Async };

using Reply = std::expected<shell::Payload, shell::Payload>;

struct Call {
  shell::AppHandle app;
  std::string window_label;
  const Args& args;
  std::shared_ptr<app::AppContext> ctx;  // set when the row uses the shared context
};

using Body = std::function<Reply(Call& call)>;

struct CommandRow {
  std::string_view name;
  Mode mode = Mode::Sync;
  std::vector<ArgSpec> args;
  bool uses_context = false;
  std::string_view topic;  // the table group the row belongs to ("core", "shell", "dictation", ...)
  Body body;
};

// Names are 9 to 33 bytes long and none is 32; anything else is not a command.
inline constexpr size_t kMinNameLength = 9;
inline constexpr size_t kMaxNameLength = 33;

class CommandTable {
 public:
  // A duplicate name or a name of a length no command has is a programming error.
  void add(CommandRow row);
  const CommandRow* find(std::string_view name) const;
  const std::vector<const CommandRow*>& rows() const { return ordered_; }

 private:
  std::array<std::vector<std::unique_ptr<CommandRow>>, kMaxNameLength + 1> by_length_;
  std::vector<const CommandRow*> ordered_;
};

class Dispatcher final : public shell::CommandHandler {
 public:
  Dispatcher(std::shared_ptr<const CommandTable> table, std::shared_ptr<util::Runtime> runtime);

  // False only for a name that is not in the table; the call is then answered
  // "Command {} not found".
  bool dispatch(shell::InvokeCall call, shell::AppHandle app);
  void handle(shell::InvokeCall call, shell::AppHandle app) override { dispatch(std::move(call), std::move(app)); }

 private:
  std::shared_ptr<const CommandTable> table_;
  std::shared_ptr<util::Runtime> runtime_;
};

// Decodes, runs and answers one call of a known row on the calling thread.
void run_row(const CommandRow& row, shell::InvokeCall& call, const shell::AppHandle& app);

// Reply helpers for bodies.
inline Reply ok(shell::Payload value = {}) { return value; }
inline Reply fail(std::string text) { return std::unexpected(shell::Payload(std::move(text))); }

}  // namespace brindor::app::commands
