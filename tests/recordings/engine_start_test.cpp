// The engine of the process: its start-up, the hooks and the start-up queue
// reaching the worker thread, and plain text for a voice note. A process of
// its own: the engine is set once per process.
#include <gtest/gtest.h>

#include <thread>

#include "core/bundle.h"
#include "core/paths.h"
#include "engine_fixture.h"
#include "log_capture.h"
#include "recordings/engine_local/engine_local.h"
#include "recordings/hooks/hooks.h"
#include "support/eventually.h"
#include "util/runtime.h"

namespace brindor::recordings::engine_local {
namespace {

namespace fs = std::filesystem;
using model::StreamId;
using testing::tone_ms;
using testing::write_samples;
using namespace std::chrono_literals;
using brindor::testing::eventually;

// Polls the manifest until its transcript state is `want`.
bool wait_for_state(const store::Store& store, const std::string& id, model::TranscriptState want) {
  return eventually([&] {
    auto m = store.read_manifest(id);
    return m && m->transcript.state == want;
  });
}

size_t count(const std::vector<std::string>& lines, std::string_view line) {
  return size_t(std::count(lines.begin(), lines.end(), line));
}

TEST(EngineStart, init_sweeps_queues_once_when_the_sidecar_runs_and_serves_the_hooks) {
  if (!core::paths::is_initialised()) core::paths::init(std::string(core::bundle::kDeveloperId));
  testing::LogCapture logs;
  brindor::testing::TempDir dir;
  const fs::path root = dir.path() / "recordings";
  const store::Store store{root};
  util::Runtime runtime;

  // Before the start, work and voice notes find no engine.
  send(RecordingEnded{testing::kEngineRecId});
  const fs::path note = dir.path() / "note.pcm";
  write_samples(note, tone_ms(2'000));
  EXPECT_EQ(transcribe_plain(runtime, note).error().code, "engine");

  // A leftover decode, and a stopped recording whose final transcript the last run did not write.
  fs::create_directories(root / ".scratch");
  std::ofstream(root / ".scratch/decode-1-1.wav") << "x";
  auto m = testing::engine_manifest(20'000);
  m.transcript = {model::TranscriptState::Preview, 1};
  ASSERT_TRUE(store.create(m));
  write_samples(root / m.id / "audio/live/input.pcm", tone_ms(20'000));

  auto recognizer = std::make_shared<testing::ScriptedRecognizer>();
  std::function<void(std::string_view)> status;
  EngineParts parts;
  parts.store_root = root;
  parts.address = "ws://127.0.0.1:1/ws/transcribe";
  parts.recognizer = recognizer;
  parts.listen_status = [&](std::function<void(std::string_view)> f) { status = std::move(f); };
  parts.sidecar_ready = [] { return false; };
  init(parts);
  ASSERT_TRUE(RUNTIME.get());
  ASSERT_TRUE(status);
  EXPECT_FALSE(fs::exists(root / ".scratch/decode-1-1.wav"));
  EXPECT_EQ(count(logs.lines(), "recordings: leftover decoded files were removed"), 1u);

  status(R"({"status":"starting"})");
  status("not json");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recognizer->calls(), 0u) << "nothing is queued before the sidecar runs";
  status(R"({"status":"running"})");
  ASSERT_TRUE(wait_for_state(store, m.id, model::TranscriptState::Final));
  EXPECT_EQ(count(logs.lines(), "recordings: final transcripts the last run did not finish are queued"), 1u);

  // Later "running" events queue nothing again, even with another unfinished recording.
  auto second = testing::engine_manifest(20'000);
  second.id = "rec_dddddddddddddddddddd";
  ASSERT_TRUE(store.create(second));
  write_samples(root / second.id / "audio/live/output.pcm", tone_ms(20'000));
  const auto calls = recognizer->calls();
  status(R"({"status":"running"})");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recognizer->calls(), calls);

  // The recorder's hooks reach the worker: the end of a recording runs its final job.
  hooks::fire_recording_ended(second.id);
  ASSERT_TRUE(wait_for_state(store, second.id, model::TranscriptState::Final));

  // Live audio from the hook becomes a preview once 15 s wait (the real cutter finds a pause).
  auto live = testing::engine_manifest(60'000);
  live.id = "rec_eeeeeeeeeeeeeeeeeeee";
  live.state = model::RecordingState::Recording;
  live.ended_reason.reset();
  ASSERT_TRUE(store.create(live));
  auto audio = tone_ms(18'000);
  std::fill(audio.begin() + 16 * 16'000, audio.begin() + 16 * 16'600, int16_t{0});
  write_samples(root / live.id / "audio/live/input.pcm", audio);
  hooks::fire_pcm_advanced(live.id, model::LiveStream::Input, 18'000);
  ASSERT_TRUE(wait_for_state(store, live.id, model::TranscriptState::Preview));

  // A second start changes nothing.
  const auto* before = RUNTIME.get();
  init(parts);
  EXPECT_EQ(RUNTIME.get(), before);

  // A voice note through the engine's recogniser on the blocking pool.
  recognizer->set([](std::span<const int16_t>, int) { return Hearing(Heard{{{"note", 0, 400}, {"text", 500, 900}}, {}}); });
  EXPECT_EQ(transcribe_plain(runtime, note), std::string("note text"));
  EXPECT_EQ(transcribe_plain(runtime, dir.path() / "missing.pcm").error().code, "audio_unreadable");
}

}  // namespace
}  // namespace brindor::recordings::engine_local
