#pragma once
// A headless application for dictation tests: the sim platform with a 16 kHz
// microphone the test feeds, the real audio thread, the shell over the
// headless front end with the dictation commands, and recording stand-ins
// for the seams of a take.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/hosts/take_adapters.h"
#include "dictation/take_context.h"
#include "dictation/take_host.h"
#include "dictation/transcript_handler.h"
#include "platform/platform.h"
#include "platform/sim/sim_audio_host.h"
#include "shell_fixture.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "util/runtime.h"
#include "voice-server/testkit/server_process.h"

namespace brindor::dictation::test {

using namespace std::chrono_literals;

inline constexpr platform::AudioDeviceId kMic = 9;

using brindor::testing::eventually;

class RecordingHandler final : public TranscriptHandler {
 public:
  std::string_view name() const override { return "recording"; }
  std::expected<void, core::error::ClientError> handle(const std::string& text) override;
  std::expected<std::optional<dictation::target_app::Delivery>, core::error::ClientError> handle_attributed(
      const std::string& text) override;

  void fail_with(std::optional<core::error::ClientError> error);
  std::vector<std::string> texts() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> texts_;
  std::optional<core::error::ClientError> failure_;
};

class FakeEngine final : public Engine {
 public:
  FakeEngine() = default;
  bool is_down() const override { return down; }
  bool exited() const override { return down; }
  std::string http_address() const override {
    std::lock_guard lock(mu_);
    return address_;
  }
  void set_address(std::string address) {
    std::lock_guard lock(mu_);
    address_ = std::move(address);
  }
  bool wait_until_ready(std::chrono::milliseconds) override { return ready; }
  uint64_t generation() const override { return 7; }
  std::optional<std::string> loaded_model_key() const override { return loaded_key; }
  std::expected<util::Json, std::string> fetch_catalog(std::chrono::milliseconds) const override;

  std::atomic<bool> down{false};
  std::atomic<bool> ready{true};
  std::optional<std::string> active_model = "parakeet-fake";
  std::optional<std::string> loaded_key = "fake-model";  // what the sidecar reported when it became ready

 private:
  mutable std::mutex mu_;
  std::string address_ = "127.0.0.1:9";
};

// A HUD that reports record mode as soon as a take prepares it.
class AnsweringHud final : public app::hosts::HudNotBuilt {
 public:
  uint64_t record_generation() override { return generation_; }
  void prepare_record(const shell::AppHandle&) override { ++generation_; }

 private:
  std::atomic<uint64_t> generation_{0};
};

// Answers the queued outcomes in order (a transcript of "scripted text" when none is queued).
class ScriptedTranscriber final : public ClipTranscriber {
 public:
  LadderOutcome transcribe_first(ClipRequest request) override;
  void queue(LadderOutcome outcome);
  size_t calls() const;

 private:
  mutable std::mutex mu_;
  std::deque<LadderOutcome> queued_;
  size_t calls_ = 0;
};

// A cut segment's trace: its spans and its outcome.
class RecordingClipTrace final : public ClipTrace {
 public:
  RecordingClipTrace(std::string recording_id, uint32_t segment) : recording_id(std::move(recording_id)), segment(segment) {}
  void span(std::string_view name) override;
  void finalize(std::string_view outcome) override;
  std::optional<uint64_t> stop_latency_ms() override { return std::nullopt; }
  std::vector<std::string> spans() const;
  std::vector<std::string> finals() const;

  const std::string recording_id;
  const uint32_t segment;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> spans_;
  std::vector<std::string> finals_;
};

class RecordingTrace final : public TraceHost {
 public:
  std::shared_ptr<ClipTrace> hand_over_at_cut(const std::string& recording_id, uint32_t segment) override;
  std::vector<std::shared_ptr<RecordingClipTrace>> segment_traces() const;
  void begin() override;
  void bind_session(const std::string&) override {}
  void span(std::string_view name) override;
  void finalize(std::string_view outcome) override;
  void note_delivery(uint64_t, bool) override {}
  std::optional<uint64_t> stop_latency_ms() override { return std::nullopt; }
  std::vector<std::string> finals() const;
  std::vector<std::string> spans() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> finals_;
  std::vector<std::string> spans_;
  std::vector<std::shared_ptr<RecordingClipTrace>> segments_;
};

class RecordingTelemetry final : public TakeTelemetry {
 public:
  void record_dictation_outcome(DictationOutcome outcome, const std::optional<std::string>& backend,
                                const std::optional<PerfSample>& sample) override;
  void record_error(std::string_view code, const std::optional<std::string>& backend) override;
  void record_guard_failure(const core::state::PendingGuardFailure&) override {}
  void record_clip_guard_failure(core::state::GuardCause, const std::optional<std::string>&, std::string_view) override {}
  void record_count(const history::ClipCount& count, int64_t) override;
  uint32_t dictionary_words() override { return dictionary_word_count; }
  std::vector<history::ClipCount> counts() const;
  std::vector<DictationOutcome> outcomes() const;
  std::vector<std::string> errors() const;
  // The sample of each outcome, none where the outcome came without one.
  std::vector<std::optional<PerfSample>> samples() const;

  std::atomic<uint32_t> dictionary_word_count{0};

 private:
  mutable std::mutex mu_;
  std::vector<DictationOutcome> outcomes_;
  std::vector<std::optional<PerfSample>> samples_;
  std::vector<std::string> errors_;
  std::vector<history::ClipCount> counts_;
};

// Drops every take's raw copy.
class DiscardingMirror final : public TakeMirror {
 public:
  std::shared_ptr<audio::MirrorStart> start_for(const std::string& session_id) override {
    return audio::discarding_mirror(session_id);
  }
  void dispose(const std::string&, std::unique_ptr<audio::FinishedMirror>, bool) override {}
  void sweep_recovery_stores(const shell::AppHandle&) override {}
  void hold_for_undo(const std::string&) override {}
  std::expected<void, std::string> wait_for_cancelled(const std::string&, std::chrono::milliseconds) override {
    return {};
  }
  std::expected<std::string, std::string> discard_cancelled(const std::string&) override { return discard_answer; }

  std::string discard_answer = "nothing kept";  // what the store's delete reports
};

class FakeGates final : public app::hosts::TakeGatesNotBuilt {
 public:
  bool calibration_active() override { return calibration; }
  bool feedback_recording() override { return feedback; }
  bool terms_current() override { return terms; }
  bool older_terms_on_file() override { return older_terms; }
  void show_terms_reprompt(const shell::AppHandle&) override { ++reprompts; }

  std::atomic<bool> calibration{false};
  std::atomic<bool> feedback{false};
  std::atomic<bool> terms{true};
  std::atomic<bool> older_terms{false};
  std::atomic<int> reprompts{0};
};

struct TakeRig {
  TakeRig();
  ~TakeRig();

  // Builds the take context from `ctx` and `services` (the parts left empty
  // get the application's adapters and test doubles), then builds and runs the shell.
  void start();
  shell::InvokeReply invoke(const std::string& command, util::Json args = util::Json::object());
  // The payloads of `event` the "hud" window received, in order.
  std::vector<std::string> payloads(const std::string& event);
  // Feeds 16 kHz mono samples once the take's stream plays, and waits until they are delivered.
  bool feed(const std::vector<int16_t>& samples);
  bool idle() const { return ctx->state->is_idle(); }
  // The real voice server, its sidecar folder in the rig's HOME; once it runs
  // the rig's server address and engine point at it. The error says why it did not start.
  std::expected<voice_server::testkit::ServerProcess, std::string> start_voice_server();

  testing::TempHome home;
  std::shared_ptr<platform::Platform> platform;
  platform::sim::SimAudioHost* host = nullptr;
  std::shared_ptr<util::Runtime> runtime;
  // Counts the levels a take offers the automatic input-level control.
  struct CountingLevelFeed final : audio::mic_volume::LevelFeed {
    std::atomic<int> offered{0};
    void offer(float) override { offered.fetch_add(1); }
  };
  std::shared_ptr<CountingLevelFeed> level_feed = std::make_shared<CountingLevelFeed>();
  std::shared_ptr<app::AppContext> ctx;
  std::shared_ptr<RecordingHandler> handler;
  std::shared_ptr<FakeEngine> engine;
  std::shared_ptr<ScriptedTranscriber> transcriber;
  std::shared_ptr<RecordingTrace> trace;
  std::shared_ptr<RecordingTelemetry> telemetry;
  std::shared_ptr<FakeGates> gates;
  std::shared_ptr<TakeServices> services;
  std::shared_ptr<TakeContext> takes;  // set by start()
  shell::Builder builder;
  shell::test::RunningShell shell;
};

// The 16-bit samples of raw little-endian PCM bytes.
std::vector<int16_t> samples_of(const std::string& pcm);

// Speech-like samples: a tone at `amplitude` for `ms` milliseconds.
std::vector<int16_t> tone(uint64_t ms, int16_t amplitude = 8000);

}  // namespace brindor::dictation::test
