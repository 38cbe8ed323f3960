#pragma once
// The program's own options. It is started without any by the desktop, the
// autostart entry and the second launch that asks the first to reopen; its
// own restart passes on what it was started with; WebKitWebDriver starts it
// with --automation. --help and --version answer as command-line tools do,
// and anything else is refused with the usage instead of starting the
// application.
#include <cstdio>
#include <optional>
#include <span>
#include <string_view>

namespace brindor::app::startup::command_line {

inline constexpr int kUsageStatus = 2;

// The exit status when the arguments ask for help or the version (0, on
// `out`) or are not the program's (kUsageStatus, the usage on `err`);
// nothing when the application should start. `args` excludes the program name.
std::optional<int> answer(std::span<const char* const> args, std::string_view program, std::string_view version,
                          std::FILE* out, std::FILE* err);

}  // namespace brindor::app::startup::command_line
