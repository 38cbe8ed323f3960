#include "platform/posix/posix_system_tools.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "platform/posix/file_manager_bus.h"
#include "platform/posix/process.h"
#include "util/log.h"
#include "util/unique_fd.h"

namespace brindor::platform::posix {

namespace {
constexpr std::string_view kPlayer = "play";
constexpr std::string_view kOpener = "xdg-open";
constexpr std::string_view kSoundSettings = "pavucontrol";
constexpr std::string_view kProbe = "/usr/bin/ffprobe";
constexpr std::string_view kArchiver = "/usr/bin/zip";
constexpr std::string_view kDurationPrefix = "estimated duration: ";
constexpr std::string_view kTarget = "brindor::platform::system_tools";
constexpr std::string_view kShowItemsFailed = "reveal: no file manager showed the file ({}); opening its folder";
constexpr std::string_view kShowFoldersFailed = "open folder: no file manager showed the folder ({}); trying xdg-open";
constexpr std::string_view kNeitherOpened = "no file manager answered ({}) and xdg-open is not installed";

// What the player needs of ours and nothing more: the sound server's folder
// and address (without a runtime folder the sound client leaves a
// /tmp/pulse-* folder behind), and sox's own output choice.
std::vector<std::pair<std::string, std::string>> player_environment() {
  auto env = posix::minimal_environment(
      {"HOME", "PULSE_SERVER", "PULSE_COOKIE", "PULSE_RUNTIME_PATH", "AUDIODRIVER", "AUDIODEV"});
  if (auto runtime = posix::user_runtime_dir()) env.emplace_back("XDG_RUNTIME_DIR", runtime->string());
  return env;
}

// The opener talks to the desktop session: its display, bus and settings.
std::vector<std::pair<std::string, std::string>> opener_environment() {
  auto env = posix::minimal_environment({"HOME", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                         "XDG_CURRENT_DESKTOP", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "BROWSER"});
  if (auto runtime = posix::user_runtime_dir()) env.emplace_back("XDG_RUNTIME_DIR", runtime->string());
  return env;
}

// Starts `program` with its output discarded and reaps it on a short-lived thread.
std::expected<void, std::string> start_detached(const std::filesystem::path& program, std::vector<std::string> args,
                                                std::vector<std::pair<std::string, std::string>> env) {
  const util::UniqueFd null_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!null_fd) return std::unexpected(std::string("cannot open /dev/null"));
  posix::SpawnSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.env = std::move(env);
  spec.stdout_fd = null_fd.get();
  spec.stderr_fd = null_fd.get();
  auto child = posix::spawn(spec);
  if (!child) return std::unexpected(child.error().message);
  // The tool ends by itself; someone has to collect its exit.
  auto held = std::make_shared<posix::Child>(std::move(*child));
  try {
    std::thread([held] { held->wait(); }).detach();
  } catch (const std::system_error&) {
    // Without a reaper the ended tool stays a zombie until we exit; it still ran.
  }
  return {};
}
}  // namespace

std::vector<std::string> aac_encode_args(const std::filesystem::path& in, const std::filesystem::path& out) {
  return {"-nostdin", "-v", "error", "-y", "-i", in.string(), "-ac", "1", "-c:a", "aac", "-b:a", "32k", "-f", "mp4",
          out.string()};
}

std::vector<std::string> caf_decode_args(const std::filesystem::path& in, const std::filesystem::path& out) {
  return {"-nostdin", "-v",    "error", "-y",        "-i", in.string(), "-ac",       "1",
          "-ar",      "16000", "-c:a",  "pcm_s16le", "-f", "caf",       out.string()};
}

std::vector<std::string> wav_decode_args(const std::filesystem::path& in, const std::filesystem::path& out) {
  return {"-nostdin", "-v",    "error", "-y",        "-i", in.string(), "-ac",       "1",
          "-ar",      "16000", "-c:a",  "pcm_s16le", "-f", "wav",       out.string()};
}

std::expected<ToolExit, std::string> PosixSystemTools::encode_aac(const std::filesystem::path& wav,
                                                                  const std::filesystem::path& out) {
  auto args = aac_encode_args(wav, out);
  auto run = posix::run_tool(std::filesystem::path(kAudioEncoder), std::move(args), posix::minimal_environment(),
                             std::nullopt);
  if (!run) return std::unexpected(run.error().message);
  return ToolExit{run->status.code, run->status.signal};
}

std::expected<std::string, std::string> PosixSystemTools::probe_audio(const std::filesystem::path& file) {
  std::vector<std::string> args = {"-v", "error", "-show_entries", "format=duration",
                                   "-of", "default=noprint_wrappers=1:nokey=1", file.string()};
  auto run = posix::run_tool(std::filesystem::path(kProbe), std::move(args), posix::minimal_environment(),
                             std::nullopt);
  if (!run) return std::unexpected(run.error().message);
  // ffprobe prints the bare number ("12.345000"); a reply that is no number is passed on as it came.
  std::string_view text = run->output;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  const bool number = !text.empty() && text.find_first_not_of("0123456789.") == std::string_view::npos;
  if (!number) return run->output;
  return std::string(kDurationPrefix) + std::string(text) + " sec\n";
}

std::expected<ToolExit, std::string> PosixSystemTools::zip(const std::filesystem::path& source,
                                                           const std::filesystem::path& archive) {
  std::error_code ec;
  const auto whole = std::filesystem::absolute(archive, ec);
  if (ec) return std::unexpected(ec.message());
  // zip adds to an archive that exists; a stale part of an interrupted run must not be reused.
  const auto part = std::filesystem::path(whole.string() + ".part");
  std::filesystem::remove(part, ec);
  // From the parent folder, so the archive's one top entry is the source's own name.
  const auto source_name = source.filename().empty() ? source.parent_path().filename() : source.filename();
  const auto parent = std::filesystem::absolute(source, ec).parent_path();
  if (ec) return std::unexpected(ec.message());
  std::vector<std::string> args = {"-q", "-r", "-X", part.string(), source_name.string()};
  auto run = posix::run_tool(std::filesystem::path(kArchiver), std::move(args), posix::minimal_environment(),
                             std::nullopt, parent);
  if (!run) return std::unexpected(run.error().message);
  const ToolExit exit{run->status.code, run->status.signal};
  if (!exit.success()) {
    std::filesystem::remove(part, ec);
    return exit;
  }
  // A new file takes the name: a copy linked elsewhere under the old name never changes.
  std::filesystem::rename(part, whole, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    return ToolExit{1, std::nullopt};
  }
  return exit;
}

std::expected<void, std::string> PosixSystemTools::play_sound(const std::filesystem::path& file) {
  auto program = posix::find_program(kPlayer);
  if (!program) return std::unexpected(std::string("play not found"));
  return start_detached(*program, {"-q", file.string()}, player_environment());
}

std::expected<void, std::string> PosixSystemTools::open_address(const std::string& address) {
  auto program = posix::find_program(kOpener);
  if (!program) return std::unexpected(std::string("xdg-open not found"));
  return start_detached(*program, {address}, opener_environment());
}

// The file manager on the bus answers even where no opener is installed;
// the opener is the fallback for desktops whose file manager is not on it.
std::expected<void, std::string> PosixSystemTools::open_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto whole = std::filesystem::absolute(folder, ec);
  if (ec) return std::unexpected(ec.message());
  auto shown = show_folder_in_file_manager(whole);
  if (shown) return {};
  util::log::info(kTarget, kShowFoldersFailed, shown.error());
  auto program = posix::find_program(kOpener);
  if (!program) return std::unexpected(fmt::format(kNeitherOpened, shown.error()));
  return start_detached(*program, {whole.string()}, opener_environment());
}

bool PosixSystemTools::open_sound_settings() {
  auto program = posix::find_program(kSoundSettings);
  return program && start_detached(*program, {}, opener_environment()).has_value();
}

std::vector<SettingsProgram> keyboard_settings_programs(std::string_view current_desktop) {
  const SettingsProgram gnome{"gnome-control-center", "keyboard"};
  const SettingsProgram kde{"systemsettings", "kcm_keys"};
  for (std::string_view rest = current_desktop; !rest.empty();) {
    const auto colon = rest.find(':');
    const std::string_view name = rest.substr(0, colon);
    if (name == "KDE") return {kde, gnome};
    if (name == "GNOME") return {gnome, kde};
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return {gnome, kde};
}

std::expected<void, std::string> PosixSystemTools::open_keyboard_settings() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  std::optional<std::string> failed;
  for (const auto& candidate : keyboard_settings_programs(desktop ? desktop : "")) {
    auto program = posix::find_program(candidate.program);
    if (!program) continue;
    auto started = start_detached(*program, {std::string(candidate.argument)}, opener_environment());
    if (started) return {};
    if (!failed) failed = fmt::format("{}: {}", candidate.program, started.error());
  }
  return std::unexpected(failed.value_or("no keyboard settings on this desktop"));
}

// The file manager shows the file selected; without one on the bus, the
// opener shows the folder that holds it, the nearest it can.
std::expected<void, std::string> PosixSystemTools::reveal(const std::filesystem::path& file) {
  std::error_code ec;
  const auto whole = std::filesystem::absolute(file, ec);
  if (ec) return std::unexpected(ec.message());
  auto shown = show_item_in_file_manager(whole);
  if (shown) return {};
  util::log::info(kTarget, kShowItemsFailed, shown.error());
  return open_folder(whole.parent_path());
}

}  // namespace brindor::platform::posix
