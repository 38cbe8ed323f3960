#include "inference/inference_process.h"

#include <fmt/format.h>
#include <unistd.h>

#include "core/config.h"

namespace brindor::inference {

namespace fs = std::filesystem;

std::string InferenceError::display() const {
  switch (kind) {
    case Kind::NotFound: return fmt::format("voice-server binary not found: {}", detail);
    case Kind::SpawnFailed: return fmt::format("spawn failed: {}", detail);
    case Kind::NotReady: return fmt::format("server did not become ready within {}s", seconds);
  }
  return detail;
}

namespace {

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::optional<fs::path> exe_dir() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

}  // namespace

std::expected<fs::path, InferenceError> resolve_inference_bin() {
  if (auto env = config::env_text("MERLOW_INFERENCE_BIN")) {
    if (path_exists(*env)) return fs::path(*env);
    return std::unexpected(
        InferenceError{InferenceError::Kind::NotFound, fmt::format("MERLOW_INFERENCE_BIN={} does not exist", *env)});
  }
  if (auto dir = exe_dir()) {
    for (const auto& rel : {fs::path("..") / "libexec" / "brindor" / "voice-server", fs::path("voice-server")}) {
      if (path_exists(*dir / rel)) return *dir / rel;
    }
  }
  std::error_code ec;
  for (fs::path at = fs::current_path(ec); !ec && !at.empty(); at = at.parent_path()) {
    auto candidate = at / "inference" / ".venv" / "bin" / "voice-server";
    if (path_exists(candidate)) return candidate;
    if (at == at.parent_path()) break;
  }
  return std::unexpected(InferenceError{
      InferenceError::Kind::NotFound,
      "no voice-server binary found. Set MERLOW_INFERENCE_BIN, install the .app from build-and-install.sh, or run from "
      "a worktree with inference/.venv/bin/voice-server"});
}

InferenceProcess::InferenceProcess(fs::path bin, std::string host, uint16_t port)
    : bin_(std::move(bin)), host_(std::move(host)), port_(port) {}

std::optional<pid_t> InferenceProcess::child_pid() const { return std::nullopt; }

void InferenceProcess::shutdown() {}

}  // namespace brindor::inference
