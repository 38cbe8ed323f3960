/*
 * Answers every page command by rejecting the call with the command_not_found payload for its
 * name; the application handle is not used.
 */
#include "app/commands.h"

#include "shell/app.h"

namespace brindor::app {

namespace {
class TableHandler final : public shell::CommandHandler {
 public:
  void handle(shell::InvokeCall call, shell::AppHandle) override {
    call.responder.reject(shell::Payload(shell::command_not_found(call.command)));
  }
};
}  // namespace

std::shared_ptr<shell::CommandHandler> make_command_handler() { return std::make_shared<TableHandler>(); }

}  // namespace brindor::app
