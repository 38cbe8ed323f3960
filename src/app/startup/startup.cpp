#include "app/startup/startup.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include <openssl/crypto.h>

#include "app/app_context.h"
#include "dictation/long_recording.h"
#include "dictation/paste.h"
#include "dictation/transcript_handler.h"
#include "hotkey/shortcuts.h"
#include "history/archive_fold.h"
#include "history/disk_guard.h"
#include "history/history.h"
#include "inference/inference_process.h"
#include "telemetry/stats.h"
#include "app/startup/sim_script.h"
#include "app/startup/single_instance.h"
#include "app/startup/startup_steps.h"
#include "app/startup/quit_signals.h"
#include "core/bundle.h"
#include "core/config.h"
#include "core/dev_env.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "platform/platform.h"
#include "shell/desktop_module.h"
#include "util/fatal.h"
#include "util/log.h"
#include "util/thread.h"
#include "util/utf8.h"

namespace brindor::app::startup {

namespace {

constexpr std::string_view kTarget = "brindor::app::startup";

void write_stderr_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// HOME must be present and valid Unicode; an empty value passes.
bool home_is_usable() {
  const char* home = std::getenv("HOME");
  return home && util::is_valid_utf8(home);
}

// The embedded context, built on its own thread with an 8 MiB stack.
std::optional<webui::EmbeddedContext> build_embedded_context(const ContextBuilder& build) {
  std::optional<webui::EmbeddedContext> built;
  auto thread = util::spawn_named(
      "app-context", [&] { built = build(); }, {.stack_size = kContextThreadStack});
  if (!thread) util::fatal("unable to create thread with 8MiB stack");
  if (!thread->join()) return std::nullopt;
  return built;
}

// The sidecar handle, with a placeholder path when no executable is found.
std::shared_ptr<inference::InferenceProcess> make_sidecar_handle() {
  const std::string host = "127.0.0.1";
  const uint16_t port = core::config::inference_bind_port();
  auto bin = inference::resolve_inference_bin();
  if (bin) return std::make_shared<inference::InferenceProcess>(*bin, host, port);
  const std::string_view hint = core::config::is_dev_build() ? "fix the local sidecar path, then use Restart Dictation"
                                                       : "the production bundle is incomplete; rebuild or reinstall Brindor";
  util::log::error(kTarget, "inference: {}; {}", bin.error().display(), hint);
  return std::make_shared<inference::InferenceProcess>(std::string(inference::kMissingBinPlaceholder), host, port);
}

// The long-lived services, in their fixed order (the statistics rebuild reads
// the history; the data volume needs the configuration), then the context.
// The launch completes it with the take context (wiring.h).
// The paste of every take waits on the chord stamps that the paste chord's
// registration writes once the launch has wired it.
dictation::paste::PasteDeps paste_deps_with_stamps(const std::shared_ptr<platform::Platform>& platform,
                                        std::shared_ptr<const hotkey::shortcuts::ChordStampBoard> board) {
  auto deps = dictation::paste::PasteDeps::from_platform(platform);
  deps.chord_stamps = [board] {
    const auto s = board->read();
    return dictation::paste::desktop::ChordStamps{s.presses, s.released_press, s.last_press, s.last_release};
  };
  return deps;
}

std::shared_ptr<AppContext> assemble_context(const std::shared_ptr<platform::Platform>& platform) {
  auto sidecar = make_sidecar_handle();
  auto audio = start_audio(*platform);
  history::LaunchHooks hooks;
  hooks.record_once_at = telemetry::stats::record_once_at;
  hooks.recordings_with_segment_clips_in = history::archive::recordings_with_segment_clips_in;
  hooks.fold_recording_clips_in = [](const std::filesystem::path& dir, const std::string& key) {
    history::archive::fold_recording_clips_in(dir, key);
  };
  auto history = std::make_shared<history::History>(core::paths::app_data_dir() / "history.jsonl", std::move(hooks));
  auto stats = telemetry::stats::Stats::load();
  // The rebuild happens once; a backfilled store needs no history read.
  if (!stats->backfilled()) stats->backfill_from_history(history->list(std::nullopt));
  auto config = core::config::ClientConfig::from_env();
  auto volume = std::make_shared<history::disk_guard::AppDataVolume>(core::paths::app_data_dir(), disk_free_bytes(config));
  auto state = std::make_shared<core::state::AppState>();
  auto ctx = std::make_shared<AppContext>();
  ctx->state = std::move(state);
  ctx->audio = std::move(audio.controller);
  ctx->mic_notices = std::move(audio.notices);  // [microphone wiring]
  ctx->audio_trace = std::move(audio.trace);
  ctx->chord_stamps = std::make_shared<hotkey::shortcuts::ChordStampBoard>();
  ctx->transcript_handler = std::make_shared<dictation::PasteIntoActiveApp>(
      std::make_shared<const dictation::paste::Paster>(paste_deps_with_stamps(platform, ctx->chord_stamps)));
  ctx->config = std::move(config);
  ctx->cloud_endpoints = rivozuv_cloud::Endpoints::from_env();
  ctx->sidecar = std::move(sidecar);
  ctx->history = std::move(history);
  ctx->stats = std::move(stats);
  ctx->segment_turns = std::make_shared<dictation::long_recording::SegmentTurns>();
  ctx->held_transcripts = std::make_shared<dictation::long_recording::HeldTranscripts>();
  ctx->unstored_segments = std::make_shared<dictation::long_recording::UnstoredSegments>();
  ctx->data_volume = std::move(volume);
  return ctx;
}

}  // namespace

Prepared prepare_process(const ContextBuilder& build_context) {
  // What start-up logs before the shell installs the log's targets (the folder
  // moves, the missing recogniser, the settings' warnings) is written once they are.
  util::log::hold_until_installed();
  if (!home_is_usable()) {
    write_stderr_line(kHomeMissingMessage);
    return {std::nullopt, 2};
  }
  // Every thread started from here on inherits the blocked quit signals.
  app::startup::quit_signals::block_quit_signals();
  // Detached workers (the shipped model's check among them) may still hash
  // while the process exits; OpenSSL must not tear itself down under them.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

  auto embedded = build_embedded_context(build_context);
  if (!embedded) {
    write_stderr_line(kContextFailedMessage);
    return {std::nullopt, 101};
  }
  core::paths::init(embedded->bundle_id);
  // The scrub changes this process's environment; the context thread has
  // ended and no other thread runs yet.
  core::dev_env::scrub_environment(core::config::flavour());
  core::paths::migrate_legacy_if_needed();
  return {std::move(embedded), 0};
}

int run(const ContextBuilder& build_context) {
  auto prepared = prepare_process(build_context);
  if (!prepared.context) return prepared.exit_status;
  const auto& embedded = *prepared.context;
  auto instance = claim_single_instance(embedded.product_name);  // held until the run ends
  if (instance.exit_status) return *instance.exit_status;
  // The desktop's libraries load only when a display is named and the module beside the program opens;
  // a module that does not open leaves the run headless.
  auto desktop = shell::open_desktop_module();
  std::shared_ptr<platform::Platform> platform = platform::Platform::make_default(
      {embedded.bundle_id, std::string(core::bundle::kProductName)}, desktop ? &(*desktop)->facilities() : nullptr);
  if (!desktop && desktop.error().kind == shell::DesktopModuleFailure::Kind::Unloadable) {
    platform::note_choice(*platform, util::log::Level::Warn, desktop.error().line);
  }
  app::startup::sim_script::script_file_panels_from_environment(*platform);
  crash_steps_at_launch(embedded.version.text(), *platform->system_facts);  // steps 6 to 8

  core::secrets::install_keychain(platform->keychain.get());
  // This thread runs the event loop: no settings read on it waits for the keychain.
  core::secrets::read_keychain_in_background([main = std::this_thread::get_id()] { return std::this_thread::get_id() == main; });
  auto ctx = assemble_context(platform);
  const int status = run_shell(platform, std::move(ctx), embedded);
  core::secrets::install_keychain(nullptr);  // before the platform's keychain goes
  return status;
}

}  // namespace brindor::app::startup
