#pragma once
// Starts the built brindor executables as child processes with a chosen
// environment and watches what they write.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/process.h"
#include "support/eventually.h"
#include "support/ports.h"
#include "support/temp_home.h"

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

// A tool found on PATH, run with our environment for up to a minute: its
// output without the trailing newline, or none when it is missing or fails.
std::optional<std::string> tool_output(const std::string& name, std::vector<std::string> args);

// What the script's log says after "invoke <name> " on the first such line, or empty.
std::string reply_line(const std::string& script_log, std::string_view name);

// A 16-bit WAV's length in milliseconds plus a 200 ms margin, from its
// header's byte rate; 0 when it has no header.
long long take_ms(const std::filesystem::path& wav);

// A temporary HOME for scripted runs of one build: the build's data and log
// folders in it, and a scratch folder for scripts, reports and run folders.
struct ScriptedHome {
  explicit ScriptedHome(Flavour flavour = Flavour::Developer);
  // secrets.toml says setup is done (followed by `more_secrets`, TOML text);
  // with `terms`, the current terms are agreed too.
  void finish_setup(bool terms = true, std::string_view more_secrets = {}) const;

  Flavour flavour;
  TempHome home;
  TempDir scratch;
  std::filesystem::path data, logs;
};

struct ScriptRun {
  std::optional<platform::posix::ExitStatus> status;  // none when the run did not end in time
  std::filesystem::path report;                       // BRINDOR_SIM_REPORT's folder
  std::filesystem::path stderr_path;
  std::string log() const;                            // the script's own log
  std::string stderr_text() const;
};

// One run of the program driven by `script`, saved as <name>.txt in the
// scratch folder: HOME, the script and a report folder report-<name> are set,
// then `env`; the run's own folder is scratch/<name>. Waits up to `limit`.
ScriptRun run_script(const ScriptedHome& at, const std::string& name, const std::string& script,
                     std::map<std::string, std::optional<std::string>> env = {},
                     std::chrono::milliseconds limit = std::chrono::seconds(150));

}  // namespace brindor::testing
