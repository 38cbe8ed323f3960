#pragma once
// The program's own options. It is started without any by the desktop, the
// autostart entry and its own restart; --help and --version answer as
// command-line tools do instead of starting the application.
#include <cstdio>
#include <optional>
#include <span>
#include <string_view>

namespace brindor::app::startup::command_line {

// The exit status when the arguments ask for help or the version; nothing
// when the application should start. `args` excludes the program name.
std::optional<int> answer(std::span<const char* const> args, std::string_view program, std::string_view version,
                          std::FILE* out);

}  // namespace brindor::app::startup::command_line
