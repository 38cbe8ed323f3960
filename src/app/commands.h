#pragma once
// The application's command handler: routes each page command to its body.
#include <memory>

#include "shell/invoke.h"

namespace brindor::app {

std::shared_ptr<shell::CommandHandler> make_command_handler();

}  // namespace brindor::app
