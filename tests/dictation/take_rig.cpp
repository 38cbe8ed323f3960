/*
 * Builds a dictation application over the simulated platform and drives it through its own command
 * table, with test doubles that record what the take does. The constructor makes the platform, the
 * context and a set of services; a test may replace any of these before start() wires them
 * together and brings up the shell. After that, invoke() sends commands, feed() plays samples into
 * the simulated microphone and payloads() reads the events that came out. The recording doubles
 * guard their lists with a mutex and hand out copies, because the take works on other threads than
 * the test.
 */
#include "take_rig.h"

#include <cmath>
#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/dictation_commands.h"
#include "app/hosts/recovery_host.h"
#include "audio/audio_controller.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "dictation/long_recording.h"
#include "history/history.h"
#include "inference/sidecar_token.h"
#include "platform/posix/queue_main_loop.h"
#include "support/time_scale.h"

namespace brindor::dictation::test {

namespace {
// A command's answer comes from the main thread; none within this fails the test.
const auto kInvokeLimit = brindor::testing::scaled(std::chrono::seconds(120));
}  // namespace

// Goes through handle_attributed and drops the delivery, so texts from either entry point land in
// the same list and meet the same scripted failure.
std::expected<void, core::error::ClientError> RecordingHandler::handle(const std::string& text) {
  auto r = handle_attributed(text);
  if (!r) return std::unexpected(r.error());
  return {};
}

// A text that meets the scripted failure is not recorded, so texts() holds only what was accepted.
// Success carries an empty delivery, as no target application is involved.
std::expected<std::optional<dictation::target_app::Delivery>, core::error::ClientError> RecordingHandler::handle_attributed(
    const std::string& text) {
  std::lock_guard lock(mu_);
  if (failure_) return std::unexpected(*failure_);
  texts_.push_back(text);
  return std::optional<dictation::target_app::Delivery>();
}

// The error applies to every later text until this is called again with nullopt.
void RecordingHandler::fail_with(std::optional<core::error::ClientError> error) {
  std::lock_guard lock(mu_);
  failure_ = std::move(error);
}

std::vector<std::string> RecordingHandler::texts() const {
  std::lock_guard lock(mu_);
  return texts_;
}

// Without an active model it answers as an engine that cannot be reached. Otherwise the catalog
// names the active model and lists no others.
std::expected<util::Json, std::string> FakeEngine::fetch_catalog(std::chrono::milliseconds) const {
  if (!active_model) return std::unexpected(std::string("connection refused"));
  return util::Json{{"active_model_key", *active_model}, {"models", util::Json::array()}};
}

// Answers come off the queue in the order they were put in. With an empty queue every call
// succeeds with "scripted text", so a test only has to queue the outcomes it cares about. Both
// kinds count in calls().
LadderOutcome ScriptedTranscriber::transcribe_first(ClipRequest) {
  std::lock_guard lock(mu_);
  ++calls_;
  if (queued_.empty()) {
    LadderOutcome ok;
    ok.result = inference::transport::TranscribeOutcome{"scripted text", 12.0, "fake", std::nullopt, {}, std::nullopt};
    return ok;
  }
  auto out = std::move(queued_.front());
  queued_.pop_front();
  return out;
}

void ScriptedTranscriber::queue(LadderOutcome outcome) {
  std::lock_guard lock(mu_);
  queued_.push_back(std::move(outcome));
}

size_t ScriptedTranscriber::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void RecordingClipTrace::span(std::string_view name) {
  std::lock_guard lock(mu_);
  spans_.emplace_back(name);
}

void RecordingClipTrace::finalize(std::string_view outcome) {
  std::lock_guard lock(mu_);
  finals_.emplace_back(outcome);
}

std::vector<std::string> RecordingClipTrace::spans() const {
  std::lock_guard lock(mu_);
  return spans_;
}

std::vector<std::string> RecordingClipTrace::finals() const {
  std::lock_guard lock(mu_);
  return finals_;
}

// The trace is kept here as well as returned, so a test can still read it after the take has let
// go of its own pointer. "stop_entry" is written before the trace is shared, which makes it the
// first span of each segment.
std::shared_ptr<ClipTrace> RecordingTrace::hand_over_at_cut(const std::string& recording_id, uint32_t segment) {
  auto trace = std::make_shared<RecordingClipTrace>(recording_id, segment);
  trace->span("stop_entry");
  std::lock_guard lock(mu_);
  segments_.push_back(trace);
  return trace;
}

std::vector<std::shared_ptr<RecordingClipTrace>> RecordingTrace::segment_traces() const {
  std::lock_guard lock(mu_);
  return segments_;
}

// Kept as an ordinary span, so spans() shows where a take began among the others. Nothing is
// cleared, and a second take adds to the same list.
void RecordingTrace::begin() {
  std::lock_guard lock(mu_);
  spans_.push_back("begin");
}

void RecordingTrace::span(std::string_view name) {
  std::lock_guard lock(mu_);
  spans_.emplace_back(name);
}

void RecordingTrace::finalize(std::string_view outcome) {
  std::lock_guard lock(mu_);
  finals_.emplace_back(outcome);
}

std::vector<std::string> RecordingTrace::finals() const {
  std::lock_guard lock(mu_);
  return finals_;
}

std::vector<std::string> RecordingTrace::spans() const {
  std::lock_guard lock(mu_);
  return spans_;
}

// Both lists grow under one lock, so entry i of samples() belongs to entry i of outcomes(). An
// outcome without a sample still adds an empty one to keep them in step.
void RecordingTelemetry::record_dictation_outcome(DictationOutcome outcome, const std::optional<std::string>&,
                                                  const std::optional<PerfSample>& sample) {
  std::lock_guard lock(mu_);
  outcomes_.push_back(outcome);
  samples_.push_back(sample);
}

void RecordingTelemetry::record_error(std::string_view code, const std::optional<std::string>&) {
  std::lock_guard lock(mu_);
  errors_.emplace_back(code);
}

void RecordingTelemetry::record_count(const history::ClipCount& count, int64_t) {
  std::lock_guard lock(mu_);
  counts_.push_back(count);
}

std::vector<history::ClipCount> RecordingTelemetry::counts() const {
  std::lock_guard lock(mu_);
  return counts_;
}

std::vector<DictationOutcome> RecordingTelemetry::outcomes() const {
  std::lock_guard lock(mu_);
  return outcomes_;
}

std::vector<std::optional<PerfSample>> RecordingTelemetry::samples() const {
  std::lock_guard lock(mu_);
  return samples_;
}

std::vector<std::string> RecordingTelemetry::errors() const {
  std::lock_guard lock(mu_);
  return errors_;
}

TakeRig::TakeRig() {
  // Comes before anything that asks for a path, such as the history file below.
  core::paths::init(std::string(core::bundle::kDeveloperId));
  platform = platform::Platform::make_sim();
  // Installed as a raw pointer into the platform, so it must be taken out again before the
  // platform goes; the destructor does that.
  core::secrets::install_keychain(platform->keychain.get());
  auto sim_host = std::make_unique<platform::sim::SimAudioHost>();
  // 16 kHz, mono, 16-bit: the format tone() produces and feed() sends.
  sim_host->add_input({.id = kMic,
                       .name = "Test Mic",
                       .config = platform::StreamConfig{16000, 1, platform::SampleFormat::I16}});
  sim_host->set_default_input(kMic);
  // Ownership moves to the platform on the next line. The raw pointer kept here is for feeding
  // samples and stays good while the platform keeps this audio host.
  host = sim_host.get();
  platform->audio_host = std::move(sim_host);
  runtime = std::make_shared<util::Runtime>();

  handler = std::make_shared<RecordingHandler>();
  engine = std::make_shared<FakeEngine>();
  transcriber = std::make_shared<ScriptedTranscriber>();
  trace = std::make_shared<RecordingTrace>();
  telemetry = std::make_shared<RecordingTelemetry>();
  gates = std::make_shared<FakeGates>();

  ctx = std::make_shared<app::AppContext>();
  ctx->state = std::make_shared<core::state::AppState>();
  // Needs the simulated audio host in place already, since it is given a reference to it.
  ctx->audio = audio::AudioController::spawn(*platform->audio_host);
  ctx->transcript_handler = handler;
  ctx->config.min_recording_ms = 0;
  ctx->history = std::make_shared<history::History>(core::paths::app_data_dir() / "history.jsonl");
  ctx->unstored_segments = std::make_shared<dictation::long_recording::UnstoredSegments>();

  // Replacing a pointer in `services` changes what the take uses, but not the rig's own member of
  // the same name, which then records nothing. The supervisor, mirror, segments, HUD and recovery
  // are left empty here and filled in by start().
  services = std::make_shared<TakeServices>();
  services->engine = engine;
  services->transcriber = transcriber;
  services->trace = trace;
  services->telemetry = telemetry;
  services->gates = gates;
}

TakeRig::~TakeRig() {
  // A test may end without having called start(), and then there is no application to stop.
  if (shell.app) shell.stop();
  runtime->shutdown();
  // Nothing runs the main loop here: what was posted to it (a paste's layout
  // probe, the HUD's drawing) holds the platform that holds the loop. A new
  // loop drops those jobs and so lets the platform go.
  platform->main_loop = std::make_unique<platform::posix::QueueMainLoop>();
  // The installed pointer belongs to the platform, whose member is released only after this body
  // ends.
  core::secrets::install_keychain(nullptr);
}

void TakeRig::start() {
  // Works on a copy, so the defaults filled in below do not show up in the rig's own `services`.
  TakeServices s = *services;
  // Built from the telemetry in use at this point, so one that a test swapped in before start()
  // also reaches the supervisor.
  if (!s.supervisor) s.supervisor = std::make_shared<FailureSupervisor>(s.telemetry);
  if (!s.mirror) s.mirror = std::make_shared<DiscardingMirror>();
  if (!s.segments) s.segments = std::make_shared<app::hosts::LongDictationNotBuilt>();
  if (!s.hud) s.hud = std::make_shared<app::hosts::HudNotBuilt>();
  // Takes the retry host from the context now, so a test must set it before start().
  if (!s.recovery) s.recovery = std::make_shared<app::hosts::AppRecoveryHosts>(ctx->retry_host, ctx->segment_turns);
  TakeParts parts;
  parts.state = ctx->state;
  parts.audio = ctx->audio;
  parts.transcript_handler = ctx->transcript_handler;
  parts.config = ctx->config;
  parts.history = ctx->history;
  parts.unstored_segments = ctx->unstored_segments;
  parts.platform = platform;
  parts.runtime = runtime;
  parts.level_feed = level_feed;
  parts.services = std::move(s);
  takes = make_take_context(std::move(parts));
  ctx->takes = takes;

  auto table = std::make_shared<app::commands::CommandTable>();
  app::commands::add_dictation_commands(*table, app::commands::Services{platform});
  builder.manage(ctx);
  builder.invoke_handler(std::make_shared<app::commands::Dispatcher>(table, runtime));
  // The window label must be "hud": invoke() sends its commands from that window and payloads()
  // reads the events delivered to it.
  shell.build(builder, shell::BuildContext{"io.brindor.dev", "Brindor", "0", {shell::WindowConfig{.label = "hud"}}});
  shell.start();
}

// A command that does not answer in time fails the test here and also returns an error, so a
// caller that checks the reply stops as well instead of hanging on the future.
shell::InvokeReply TakeRig::invoke(const std::string& command, util::Json args) {
  auto reply = shell.handle().invoke("hud", command, std::move(args));
  if (reply.wait_for(kInvokeLimit) == std::future_status::ready) return reply.get();
  const std::string reason = fmt::format("{} gave no answer within {} s", command, kInvokeLimit.count());
  ADD_FAILURE() << reason;
  return std::unexpected(shell::Payload(reason));
}

std::vector<std::string> TakeRig::payloads(const std::string& event) {
  // Lets events already on their way arrive first, so the list is not read too early. Work still
  // running in the take may add more later, which is why tests poll this.
  shell.settle();
  std::vector<std::string> out;
  for (const auto& e : shell.front.events_named("hud", event)) out.push_back(e.payload);
  return out;
}

// Waits for the microphone to be opened before it sends anything, and returns false if that takes
// more than 5 s. It returns only once the samples have been drained, so a stop sent next does not
// overtake the speech.
bool TakeRig::feed(const std::vector<int16_t>& samples) {
  if (!host->wait_playing(kMic, 5s)) return false;
  // 160 samples are 10 ms at 16 kHz. The last block may be shorter: 400 samples go out as 160, 160
  // and 80.
  constexpr size_t kBlock = 160;
  for (size_t i = 0; i < samples.size(); i += kBlock) {
    const size_t n = std::min(kBlock, samples.size() - i);
    host->feed(kMic, std::vector<int16_t>(samples.begin() + static_cast<long>(i), samples.begin() + static_cast<long>(i + n)));
  }
  return host->wait_drained(kMic, 10s);
}

// The server gets the same token the client side uses, and its home, models and vocabulary paths
// all lie in the rig's own directory. The caller owns the returned process and must keep it for as
// long as takes need it.
std::expected<voice_server::testkit::ServerProcess, std::string> TakeRig::start_voice_server() {
  voice_server::testkit::ServerOptions options;
  options.token = inference::sidecar_token::SIDECAR_TOKEN.get();
  options.log_file = home.path() / "inference.log";
  const auto data = home.path() / "sidecar";
  std::filesystem::create_directories(data);
  options.env = {{"HOME", home.path().string()},
                 {"MERLOW_BACKEND", "mlx_local"},
                 {"MERLOW_MODELS_DIR", (data / "models").string()},
                 {"MERLOW_BIASING_PATH", (data / "vocab.json").string()}};
  auto server = voice_server::testkit::ServerProcess::start(options);
  if (!server) return std::unexpected(server.error());
  // The port is known only once the server runs, so the address is filled in here, for the stream
  // and for the engine alike. Call this before start(), which passes the configuration on to the
  // take.
  ctx->config.server_url = fmt::format("ws://127.0.0.1:{}/ws/transcribe", server->port());
  engine->set_address(fmt::format("127.0.0.1:{}", server->port()));
  return server;
}

// Two bytes make one sample in the machine's byte order, and an odd last byte is dropped: 5 bytes
// give 2 samples. Copying avoids reading the string's bytes through a misaligned pointer.
std::vector<int16_t> samples_of(const std::string& pcm) {
  std::vector<int16_t> out(pcm.size() / 2);
  std::memcpy(out.data(), pcm.data(), out.size() * 2);
  return out;
}

// 16 samples per millisecond, so 100 ms give 1600 samples of a 440 Hz sine that starts at zero.
// Zero milliseconds give an empty vector.
std::vector<int16_t> tone(uint64_t ms, int16_t amplitude) {
  std::vector<int16_t> out(ms * 16);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<int16_t>(amplitude * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 16000.0));
  }
  return out;
}

}  // namespace brindor::dictation::test
