// Process entry: answers --help and --version, refuses what it does not know,
// else runs the start-up sequence.
#include <cstdio>
#include <filesystem>
#include <span>

#include "app/startup/command_line.h"
#include "app/startup/startup.h"
#include "core/bundle.h"
#include "webui/context.h"

#ifndef BRINDOR_BUNDLE
#error "each executable is built with its bundle identifier's name"
#endif

// Lets the command line answer first: when that yields an exit status the process ends with it and
// start-up is not entered, otherwise the status of the start-up run becomes the exit status.
int main(int argc, char** argv) {
  const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "brindor";
  // With argc 0 there is no program name to skip, and argc - 1 would wrap to a huge size_t, so the
  // span is empty.
  std::span<const char* const> args(const_cast<const char* const*>(argv) + (argc > 0 ? 1 : 0),
                                    argc > 0 ? static_cast<size_t>(argc - 1) : 0);
  if (auto status = brindor::app::startup::command_line::answer(args, program, brindor::webui::version_text(), stdout,
                                                                 stderr)) {
    return *status;
  }
  return brindor::app::startup::run([] { return brindor::webui::generate_context(std::string(brindor::core::bundle::BRINDOR_BUNDLE)); });
}
