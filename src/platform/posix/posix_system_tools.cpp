#include "platform/posix/posix_system_tools.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "platform/posix/process.h"
#include "util/unique_fd.h"

namespace brindor::platform {

namespace {
constexpr std::string_view kPlayer = "play";

// What the player needs of ours and nothing more: the sound server's folder
// and address (without a runtime folder the sound client leaves a
// /tmp/pulse-* folder behind), and sox's own output choice.
std::vector<std::pair<std::string, std::string>> player_environment() {
  auto env = posix::minimal_environment({"HOME", "PULSE_SERVER", "PULSE_COOKIE", "AUDIODRIVER", "AUDIODEV"});
  if (auto runtime = posix::user_runtime_dir()) env.emplace_back("XDG_RUNTIME_DIR", runtime->string());
  return env;
}
}  // namespace

std::expected<void, std::string> PosixSystemTools::play_sound(const std::filesystem::path& file) {
  auto program = posix::find_program(kPlayer);
  if (!program) return std::unexpected(std::string("play not found"));
  const util::UniqueFd null_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!null_fd) return std::unexpected(std::string("cannot open /dev/null"));
  posix::SpawnSpec spec;
  spec.program = *program;
  spec.args = {"-q", file.string()};
  spec.env = player_environment();
  spec.stdout_fd = null_fd.get();
  spec.stderr_fd = null_fd.get();
  auto child = posix::spawn(spec);
  if (!child) return std::unexpected(child.error().message);
  // The player ends by itself; someone has to collect its exit.
  auto held = std::make_shared<posix::Child>(std::move(*child));
  try {
    std::thread([held] { held->wait(); }).detach();
  } catch (const std::system_error&) {
    // Without a reaper the ended player stays a zombie until we exit; the sound still plays.
  }
  return {};
}

}  // namespace brindor::platform
