#pragma once
// Starts the built brindor executables as child processes with a chosen
// environment and watches what they write.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/process.h"
#include "support/ports.h"

namespace brindor::testing {

enum class Flavour { Production, Developer, Audit };

std::filesystem::path app_binary(Flavour flavour);

struct RunningApp {
  platform::posix::Child child;
  std::filesystem::path stderr_path;
  PortLease port;  // the sidecar's port, held for the run
  std::string stderr_text() const;
};

// Environment: PATH and LANG from ours, the sidecar port override set to a
// port of its own, XDG_RUNTIME_DIR to `scratch`/runtime, then `env` (a value
// of nullopt removes the name).
RunningApp start_app(Flavour flavour, const std::map<std::string, std::optional<std::string>>& env,
                     const std::filesystem::path& scratch);
// The same for the program at `program` (a copy of a built one).
RunningApp start_app_at(const std::filesystem::path& program,
                        const std::map<std::string, std::optional<std::string>>& env,
                        const std::filesystem::path& scratch);

struct ToolRun {
  bool ok = false;   // found, started and exited 0
  std::string out;   // what it wrote to out_file, when one was given
};

// Runs a tool found on PATH with our environment; with `out_file` its output
// goes there (emptied first) and comes back in `out`.
ToolRun run_tool(const std::vector<std::string>& argv, const std::filesystem::path& out_file = {});

// A 16-bit WAV's length in milliseconds plus a 200 ms margin, from its
// header's byte rate; 0 when it has no header.
long long take_ms(const std::filesystem::path& wav);

// Polls until pred() holds or the timeout passes; answers pred().
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

}  // namespace brindor::testing
