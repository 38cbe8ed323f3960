/*
 * Checks the command line before the application starts and answers either an exit status or
 * nothing, which means go on. Every argument is vetted first, and only then does the first one
 * choose the reply.
 */
#include "app/startup/command_line.h"

#include <string>

#include <fmt/format.h>

namespace brindor::app::startup::command_line {

namespace {

// WebKitWebDriver adds it to the program it starts for a session.
constexpr std::string_view kAutomation = "--automation";

void print_usage(std::FILE* to, std::string_view program) {
  fmt::print(to, "usage: {} [--help] [--version]\n", program);
}

void print_help(std::FILE* to, std::string_view program) {
  print_usage(to, program);
  fmt::print(to,
             "Press-to-toggle dictation: tap the hotkey (Alt twice), speak, tap again, and the\n"
             "transcript is pasted into the window in front. Started without options it runs\n"
             "in the background with its menu in the tray.\n"
             "\n"
             "  --help        print this help and exit\n"
             "  --version     print the version and exit\n"
             "  --automation  start as without options (WebKitWebDriver passes it)\n");
}

}  // namespace

std::optional<int> answer(std::span<const char* const> args, std::string_view program, std::string_view version,
                          std::FILE* out, std::FILE* err) {
  // Goes through all arguments before any is answered, so "--help --bogus" prints no help: it is
  // refused with the usage and kUsageStatus.
  for (const std::string_view arg : args) {
    if (arg == "--help" || arg == "-h" || arg == "--version" || arg == kAutomation) continue;
    // A lone "-" or an empty argument is called unexpected; "-x" is an unknown option.
    const bool option = arg.size() > 1 && arg.front() == '-';
    fmt::print(err, "{}: {} {}\n", program, option ? "unknown option" : "unexpected argument", arg);
    print_usage(err, program);
    return kUsageStatus;
  }
  if (args.empty()) return std::nullopt;
  // The first argument alone picks the reply: "--version --help" prints just the version.
  const std::string_view first = args.front();
  if (first == "--help" || first == "-h") {
    print_help(out, program);
    return 0;
  }
  if (first == "--version") {
    fmt::print(out, "{} {}\n", program, version);
    return 0;
  }
  // Reached when the first argument is --automation, which starts the application as usual.
  return std::nullopt;
}

}  // namespace brindor::app::startup::command_line
