/*
 * Starts the engine and feeds its worker. init builds the session, publishes it with the channel
 * in RUNTIME, starts the worker thread and only then installs the hooks, so their work goes to a
 * channel that has a reader. The hooks and the start-up queue both go through send. Final jobs
 * left over from the last run are queued once the sidecar is known to run, whether init or the
 * status listener learns it first.
 */
#include "recordings/engine_local/engine_local.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "recordings/gate/gate.h"
#include "recordings/hooks/hooks.h"
#include "recordings/recovery/recovery.h"
#include "util/json.h"
#include "util/text.h"
#include "util/log.h"
#include "util/thread.h"

namespace brindor::recordings::engine_local {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "recordings";
constexpr std::string_view kEngine = "engine";

std::unexpected<JobFailure> fail(std::string_view code) { return std::unexpected(JobFailure{std::string(code), false}); }

// symlink_status does not follow a link, so a link to a folder answers false.
bool is_real_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

}  // namespace

bool is_local(std::string_view address) { return is_local_address(util::trim_ascii(address)); }

std::shared_ptr<separate::Separator> separator_in(const std::optional<fs::path>& resource_dir) {
  if (!resource_dir) return nullptr;
  std::error_code ec;
  const fs::path helper = *resource_dir / kSeparateHelper;
  const fs::path models = *resource_dir / kSeparateModels;
  if (!fs::is_regular_file(helper, ec) || !fs::is_directory(models, ec)) return nullptr;
  return std::make_shared<separate::HelperSeparator>(helper, models);
}

size_t sweep_scratch(const fs::path& root) {
  const fs::path scratch = root / kScratchDir;
  if (!is_real_folder(scratch)) return 0;
  size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(scratch, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    // is_regular_file follows links, so a link to a file needs the second test to be left alone.
    if (!it->is_regular_file(kind) || it->is_symlink(kind)) continue;
    std::error_code gone;
    if (fs::remove(it->path(), gone)) ++removed;
  }
  return removed;
}

void init(EngineParts parts) {
  if (!gate::require()) return;

  // An address elsewhere does not stop the start: the session is still built, and the sidecar
  // recogniser is handed the answer.
  const bool local = is_local(parts.address);
  if (!local) {
    util::log::warn(kLog, "recordings: the sidecar address is not on this computer, so no recording will be transcribed");
  }
  auto session = std::make_shared<Session>();
  session->store = store::Store{parts.store_root};
  session->engine.store = session->store;
  session->engine.recognizer = parts.recognizer
                                   ? parts.recognizer
                                   : std::make_shared<SidecarRecognizer>(parts.address, parts.token,
                                                                         SidecarRecognizer::kLimit, local);
  session->engine.separator = separator_in(parts.resource_dir);
  if (parts.decode) session->engine.decode = parts.decode;
  session->sidecar_ready = parts.sidecar_ready;

  if (sweep_scratch(parts.store_root) > 0) util::log::info(kLog, "recordings: leftover decoded files were removed");

  auto channel = std::make_shared<WorkChannel>();
  // A second call ends here, before a second worker or a second set of hooks.
  if (!RUNTIME.set(EngineRuntime{session, channel})) return;

  auto thread = util::spawn_named(std::string(kWorkerThread), [channel, session] { worker(*channel, *session); });
  if (!thread) {
    util::log::warn(kLog, "recordings: the engine's worker did not start");
    // RUNTIME is already set and stays so; the channel is closed because nothing will read it.
    channel->close();
    return;
  }
  // The thread's own shared pointers keep the channel and session alive after init returns.
  thread->detach();

  hooks::on_pcm_advanced(on_pcm_advanced);
  hooks::on_recording_ended(on_recording_ended);
  // The listener comes before the question below, so a sidecar that starts between the two is not
  // missed; QUEUED keeps both from queueing.
  if (parts.listen_status) parts.listen_status(queue_unfinished_when_ready::on_status);
  if (parts.sidecar_ready && parts.sidecar_ready()) queue_unfinished_when_ready::queue();
}

void send(Work work) {
  const auto* rt = RUNTIME.get();
  if (!rt) return;
  (void)rt->sender->send(std::move(work));
}

void on_pcm_advanced(const std::string& recording_id, model::LiveStream stream, uint64_t upto_ms) {
  send(LiveAdvanced{recording_id, stream, upto_ms});
}

void on_recording_ended(const std::string& recording_id) { send(RecordingEnded{recording_id}); }

std::vector<Job> unfinished_jobs(Session& session, const std::vector<std::string>& left_running) {
  auto listed = session.store.list();
  std::vector<Job> jobs;
  if (!listed) return jobs;
  for (const auto& row : *listed) {
    // Checked before restored, so a recording left running is not claimed.
    if (std::find(left_running.begin(), left_running.end(), row.id) != left_running.end()) continue;
    if (auto job = session.restored(row.id)) jobs.push_back(std::move(*job));
  }
  return jobs;
}

namespace queue_unfinished_when_ready {

void queue() {
  // exchange reads and sets in one step, so of two threads arriving together one goes on.
  if (QUEUED.exchange(true)) return;
  const auto* rt = RUNTIME.get();
  if (!rt) return;
  auto jobs = unfinished_jobs(*rt->session, recovery::left_running(rt->session->store.root));
  if (!jobs.empty()) util::log::info(kLog, "recordings: final transcripts the last run did not finish are queued");
  else util::log::info(kLog, "recordings: no final transcript the last run left unfinished is due");
  for (auto& job : jobs) send(Final{std::move(job)});
}

void on_status(std::string_view payload) {
  // Parsed without exceptions: a malformed payload is ignored and said_running keeps its last
  // value.
  const auto value = util::Json::parse(payload, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return;
  const auto it = value.find("status");
  if (it == value.end() || !it->is_string()) return;
  // Any other word stores false, so a sidecar that stops is noted too.
  const bool running = it->get<std::string>() == "running";
  if (const auto* rt = RUNTIME.get()) rt->session->said_running.store(running);
  if (running) queue();
}

}  // namespace queue_unfinished_when_ready

std::expected<std::string, JobFailure> transcribe_plain(util::Runtime& runtime, const fs::path& raw_file) {
  if (auto open = gate::require(); !open) return fail(open.error().detail);
  const auto* rt = RUNTIME.get();
  if (!rt) return fail(kEngine);
  auto recognizer = rt->session->engine.recognizer;
  try {
    // The task holds its own recogniser pointer and path. get blocks, and rethrows what the task
    // threw, which becomes "engine" below.
    return runtime.run_blocking([recognizer, raw_file] { return plain(*recognizer, raw_file); }).get();
  } catch (...) {
    return fail(kEngine);
  }
}

}  // namespace brindor::recordings::engine_local
