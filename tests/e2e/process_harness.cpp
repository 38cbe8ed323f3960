/*
 * Builds an isolated environment for a brindor program, starts it and collects what it leaves on
 * disk. A scripted run goes from ScriptedHome, which fixes the HOME and its data and log folders,
 * through run_script, which writes the script and names the report folder, to start_app_at, which
 * spawns the child. Results come back as paths, and the text accessors read those files anew on
 * each call, so the ScriptedHome has to outlive the use of a ScriptRun. The remaining helpers run
 * outside tools and take apart script logs and WAV files.
 */
#include "process_harness.h"

#include <sstream>

#include "core/bundle.h"
#include "core/config.h"
#include "core/paths.h"
#include "support/run_tag.h"
#include "support/temp_home.h"
#include "support/time_scale.h"

namespace brindor::testing {

std::filesystem::path app_binary(Flavour flavour) {
  const char* name = flavour == Flavour::Production ? "brindor" : flavour == Flavour::Developer ? "brindor-dev" : "brindor-audit";
  return build_dir() / "bin" / name;
}

std::string RunningApp::stderr_text() const { return read_file(stderr_path); }

RunningApp start_app(Flavour flavour, const std::map<std::string, std::optional<std::string>>& env,
                     const std::filesystem::path& scratch) {
  return start_app_at(app_binary(flavour), env, scratch);
}

// The environment is built from nothing rather than inherited, so settings of the developer's
// session do not leak into the run. Later steps overwrite earlier ones: kept variables, port,
// runtime folder, then `env`, which can therefore replace or remove any of them.
RunningApp start_app_at(const std::filesystem::path& program,
                        const std::map<std::string, std::optional<std::string>>& env,
                        const std::filesystem::path& scratch) {
  std::map<std::string, std::string> merged;
  for (const char* keep : {"PATH", "LANG", "MESA_SHADER_CACHE_DIR"}) {
    if (const char* v = std::getenv(keep)) merged[keep] = v;
  }
  for (const char* keep : kRunEnvNames) {
    if (const char* v = std::getenv(keep)) merged[keep] = v;
  }
  // Its own port, so that the run never meets another copy on the flavour's one.
  PortLease port = reserve_port();
  merged[std::string(core::config::kPortOverrideVariable)] = std::to_string(port.port());
  // A runtime folder of its own: the one-copy lock never meets another run's.
  const auto runtime = scratch / "runtime";
  // This also creates `scratch` itself, which run_script passes as a folder not yet made and which
  // stderr.txt needs.
  std::filesystem::create_directories(runtime);
  // The XDG rules ask for a runtime folder that only its owner can enter.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  merged["XDG_RUNTIME_DIR"] = runtime.string();
  for (const auto& [k, v] : env) {
    if (v) merged[k] = *v;
    else merged.erase(k);
  }
  platform::posix::SpawnSpec spec;
  spec.program = program;
  spec.env.assign(merged.begin(), merged.end());
  spec.output_append = scratch / "stderr.txt";
  auto child = platform::posix::spawn(spec);
  if (!child) throw std::runtime_error(child.error().message);
  // The lease moves into the result, so the port stays reserved for as long as the caller keeps
  // the RunningApp.
  return RunningApp{std::move(*child), scratch / "stderr.txt", std::move(port)};
}

namespace {

std::string_view bundle_id_of(Flavour flavour) {
  switch (flavour) {
    case Flavour::Production: return core::bundle::kProductionId;
    case Flavour::Developer: return core::bundle::kDeveloperId;
    case Flavour::Audit: return core::bundle::kAuditId;
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return core::bundle::kDeveloperId;
}

}  // namespace

// Members are initialised in the order the struct declares them, so `home` must stay declared
// before `data` and `logs`, which are derived from its path.
ScriptedHome::ScriptedHome(Flavour f)
    : flavour(f),
      data(core::paths::app_data_dir_in(home.path(), bundle_id_of(f))),
      logs(core::paths::app_log_dir_in(home.path(), bundle_id_of(f))) {}

void ScriptedHome::finish_setup(bool terms, std::string_view more_secrets) const {
  // The extra text follows the [onboarding] table directly, so keys for another table must bring
  // their own header, as in "\n[privacy]\n...".
  write_file(data / "secrets.toml", "[onboarding]\ncompleted = true\n" + std::string(more_secrets));
  if (terms) write_accepted_terms(data);
}

std::string ScriptRun::log() const { return read_file(report / "script.log"); }
std::string ScriptRun::stderr_text() const { return read_file(stderr_path); }

ScriptRun run_script(const ScriptedHome& at, const std::string& name, const std::string& script,
                     std::map<std::string, std::optional<std::string>> env, std::chrono::milliseconds limit) {
  const auto script_path = at.scratch.path() / (name + ".txt");
  write_file(script_path, script);
  ScriptRun run{std::nullopt, at.scratch.path() / ("report-" + name), {}};
  // insert() keeps keys that are already present, so a caller's own HOME or script variable wins
  // over these defaults.
  env.insert({{"HOME", at.home.path().string()},
              {"BRINDOR_SIM_SCRIPT", script_path.string()},
              {"BRINDOR_SIM_REPORT", run.report.string()}});
  auto app = start_app(at.flavour, env, at.scratch.path() / name);
  run.stderr_path = app.stderr_path;
  run.status = app.child.wait_for(scaled(limit));
  return run;
}

// `argv` must not be empty: its first element names the tool and the rest become the arguments.
// There is no time limit here, unlike in tool_output. Output is returned even when the tool fails,
// with ok false.
ToolRun run_tool(const std::vector<std::string>& argv, const std::filesystem::path& out_file) {
  auto program = platform::posix::find_program(argv.front());
  if (!program) return {};
  platform::posix::SpawnSpec spec;
  spec.program = *program;
  spec.args.assign(argv.begin() + 1, argv.end());
  spec.env = platform::posix::current_environment();
  if (!out_file.empty()) {
    // The child appends to this file, so an earlier run's output has to go first. The error_code
    // form keeps a file that does not exist from throwing.
    std::error_code ec;
    std::filesystem::remove(out_file, ec);
    spec.output_append = out_file;
  }
  auto child = platform::posix::spawn(spec);
  if (!child) return {};
  const bool ok = child->wait().code == 0;
  return {ok, out_file.empty() ? std::string() : read_file(out_file)};
}

std::optional<std::string> tool_output(const std::string& name, std::vector<std::string> args) {
  auto program = platform::posix::find_program(name);
  if (!program) return std::nullopt;
  auto run = platform::posix::run_tool(*program, std::move(args), platform::posix::current_environment(),
                                       scaled(std::chrono::seconds(60)));
  if (!run || run->status.code != 0) return std::nullopt;
  std::string out = run->output;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string reply_line(const std::string& script_log, std::string_view name) {
  std::istringstream lines(script_log);
  // The closing space stops a name from matching a longer one: "list" does not match "invoke
  // list_pending ok". For send_report, the line "invoke send_report ok null" gives "ok null".
  const std::string head = "invoke " + std::string(name) + " ";
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(head)) return line.substr(head.size());
  }
  return {};
}

long long take_ms(const std::filesystem::path& wav) {
  const std::string bytes = read_file(wav);
  if (bytes.size() < 44) return 0;
  uint32_t byte_rate = 0;
  // The byte rate is little-endian at offsets 28 to 31, so the loop starts from the highest byte.
  // The unsigned cast keeps bytes above 127 from turning negative.
  for (int i = 3; i >= 0; --i) byte_rate = byte_rate << 8 | static_cast<unsigned char>(bytes[28 + i]);
  // Samples are taken to start at byte 44. A file of 64044 bytes at 32000 bytes per second gives
  // 64000 * 1000 / 32000 = 2000, plus 200, so 2200 ms. A zero byte rate gives 0 instead of a
  // division by zero.
  return byte_rate ? static_cast<long long>((bytes.size() - 44) * 1000 / byte_rate) + 200 : 0;
}

}  // namespace brindor::testing
