#pragma once
// The meeting transcription engine of this process: started once at launch
// in developer builds, fed through `send` by the recorder's hooks and the
// meeting commands, and run by its one worker "recordings-engine".
//
//   engine_local::init(parts);                   // launch
//   engine_local::send(Final{std::move(job)});   // a command, after Session::claim_final
//   auto text = engine_local::transcribe_plain(runtime, note_pcm);  // a voice note
//
// RUNTIME is the process's one engine; init is called from app/meeting_engine.cpp right after the recorder;
// it installs the hooks and the start-up queue; transcribe_plain runs on the runtime's blocking pool.
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recordings/engine_local/session.h"
#include "recordings/engine_local/worker.h"
#include "recordings/events/once.h"
#include "util/runtime.h"

namespace brindor::recordings::engine_local {

inline constexpr std::string_view kWorkerThread = "recordings-engine";
inline constexpr std::string_view kSeparateHelper = "separate-helper";
inline constexpr std::string_view kSeparateModels = "separate-models";

// The shared session and the channel's sending side.
struct EngineRuntime {
  std::shared_ptr<Session> session;
  std::shared_ptr<WorkChannel> sender;
};

// Set once by init; never cleared.
inline events::Once<EngineRuntime> RUNTIME;

// What the launch hands the engine.
struct EngineParts {
  std::filesystem::path store_root;                   // core::paths::recordings_dir()
  std::string address;                                // the sidecar's WebSocket URL
  std::string token;                                  // the sidecar's per-run token
  std::optional<std::filesystem::path> resource_dir;  // where the separation helper may be
  // Registers a listener of "inference_status" that is given the payload's JSON text.
  std::function<void(std::function<void(std::string_view)>)> listen_status;
  std::function<bool()> sidecar_ready;
  std::shared_ptr<Recognizer> recognizer;  // tests: instead of the sidecar
  Decoder decode;                          // tests: instead of ffmpeg
};

// The launch step; does nothing outside developer builds or when already done.
void init(EngineParts parts);
// Drops the work silently before init or when the worker is gone; never waits.
void send(Work work);

// The recording hooks.
void on_pcm_advanced(const std::string& recording_id, model::LiveStream stream, uint64_t upto_ms);
void on_recording_ended(const std::string& recording_id);

// ws or wss with a loopback host ("localhost" in any case, 127.x.x.x, ::1).
bool is_local(std::string_view address);

// The separation helper and its models in the resource folder, when both are there.
std::shared_ptr<separate::Separator> separator_in(const std::optional<std::filesystem::path>& resource_dir);

// Removes the regular files directly inside root/.scratch (never through a
// link, never a folder); answers how many.
size_t sweep_scratch(const std::filesystem::path& root);

// The final jobs of the listed recordings that are due (not left running),
// in list order, their claims held.
std::vector<Job> unfinished_jobs(Session& session, const std::vector<std::string>& left_running);

namespace queue_unfinished_when_ready {
// Lets the start-up queue run once per process.
inline std::atomic<bool> QUEUED{false};
// Queues the unfinished final jobs, at most once per process.
void queue();
// The "inference_status" listener: notes whether the sidecar runs (final
// jobs wait for it) and queues once it does.
void on_status(std::string_view payload);
}  // namespace queue_unfinished_when_ready

// A voice note's raw audio as plain text through the engine's recogniser, on
// the runtime's blocking pool; blocks its caller. Fails with "dev_only"
// outside developer builds, "engine" without an engine or when the task did
// not complete, else with `plain`'s failure.
std::expected<std::string, JobFailure> transcribe_plain(util::Runtime& runtime, const std::filesystem::path& raw_file);

}  // namespace brindor::recordings::engine_local
