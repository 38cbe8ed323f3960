#include "process_harness.h"

#include <thread>

#include "core/config.h"
#include "support/temp_home.h"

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

RunningApp start_app_at(const std::filesystem::path& program,
                        const std::map<std::string, std::optional<std::string>>& env,
                        const std::filesystem::path& scratch) {
  std::map<std::string, std::string> merged;
  for (const char* keep : {"PATH", "LANG", "MESA_SHADER_CACHE_DIR"}) {
    if (const char* v = std::getenv(keep)) merged[keep] = v;
  }
  // Its own port, so that the run never meets another copy on the flavour's one.
  PortLease port = reserve_port();
  merged[std::string(core::config::kPortOverrideVariable)] = std::to_string(port.port());
  // A runtime folder of its own: the one-copy lock never meets another run's.
  const auto runtime = scratch / "runtime";
  std::filesystem::create_directories(runtime);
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
  return RunningApp{std::move(*child), scratch / "stderr.txt", std::move(port)};
}

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

ToolRun run_tool(const std::vector<std::string>& argv, const std::filesystem::path& out_file) {
  auto program = platform::posix::find_program(argv.front());
  if (!program) return {};
  platform::posix::SpawnSpec spec;
  spec.program = *program;
  spec.args.assign(argv.begin() + 1, argv.end());
  spec.env = platform::posix::current_environment();
  if (!out_file.empty()) {
    std::error_code ec;
    std::filesystem::remove(out_file, ec);
    spec.output_append = out_file;
  }
  auto child = platform::posix::spawn(spec);
  if (!child) return {};
  const bool ok = child->wait().code == 0;
  return {ok, out_file.empty() ? std::string() : read_file(out_file)};
}

long long take_ms(const std::filesystem::path& wav) {
  const std::string bytes = read_file(wav);
  if (bytes.size() < 44) return 0;
  uint32_t byte_rate = 0;
  for (int i = 3; i >= 0; --i) byte_rate = byte_rate << 8 | static_cast<unsigned char>(bytes[28 + i]);
  return byte_rate ? static_cast<long long>((bytes.size() - 44) * 1000 / byte_rate) + 200 : 0;
}

}  // namespace brindor::testing
