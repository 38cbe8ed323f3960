/*
 * Sets up a temporary recordings folder, a store over it and an engine session whose recogniser,
 * pauses and events are all in the test's hands. A test creates a manifest, writes raw samples
 * where the session looks for live audio, drives `session_`, and then reads back the manifest, the
 * recogniser's call sizes and the collected events. Audio is 16-bit at 16 samples per ms
 * throughout, so a second is 16,000 samples or 32,000 bytes. The recogniser and the event log
 * carry their own mutexes because some tests run the session on a second thread.
 */
#pragma once
// A recordings folder with one stopped two-stream recording, audio written
// as the recorder leaves it, a scripted recogniser and the engine's events.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "recordings/engine_local/session.h"
#include "recordings/model/manifest.h"
#include "recordings/store/store.h"
#include "support/temp_home.h"

namespace brindor::recordings::testing {

inline constexpr const char* kEngineRecId = "rec_0123456789abcdefghij";

// n ms of a 440 Hz tone at the given peak (loud enough to be heard by default).
inline std::vector<int16_t> tone_ms(uint64_t ms, double peak = 8000) {
  std::vector<int16_t> out(ms * 16);
  // The phase starts at zero on each call. `peak` has to stay within the 16-bit range, as the cast
  // does not clamp.
  for (size_t i = 0; i < out.size(); ++i) out[i] = int16_t(std::lround(peak * std::sin(2 * M_PI * 440 * double(i) / 16000)));
  return out;
}
inline std::vector<int16_t> level_ms(uint64_t ms, int16_t value) { return std::vector<int16_t>(ms * 16, value); }

// Without `append` the old content is replaced. An empty span still leaves a file of zero bytes,
// which is how tests give a stream no audio.
inline void write_samples(const std::filesystem::path& path, std::span<const int16_t> samples, bool append = false) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 2));
}

// Answers each piece with one word per second of it, named by the call's
// number ("w1", "w2", ...) unless a script says otherwise.
class ScriptedRecognizer final : public engine_local::Recognizer {
 public:
  using Script = std::function<engine_local::Hearing(std::span<const int16_t>, int call)>;

  engine_local::Hearing recognize(std::span<const int16_t> audio, std::string_view) override {
    int call = 0;
    Script script;
    {
      // The lock covers only the count and the copy of the script. The script runs after it is
      // released, so it may call set(), sizes() or the session without blocking on this mutex.
      std::lock_guard lock(mu_);
      sizes_.push_back(audio.size());
      call = int(sizes_.size());
      script = script_;
    }
    if (script) return script(audio, call);
    engine_local::Heard heard;
    const uint64_t ms = audio.size() / 16;
    // A word is given only if its 500 ms fit: 1,500 ms of audio gives words at 0 and 1000, 1,400
    // ms just the one at 0. Below 500 ms the next line makes one word span the whole piece.
    for (uint64_t s = 0; s + 500 <= ms; s += 1000) heard.words.push_back({"w" + std::to_string(call), s, s + 500});
    if (heard.words.empty()) heard.words.push_back({"w" + std::to_string(call), 0, ms});
    heard.engine = "scripted";
    return heard;
  }
  void set(Script script) {
    std::lock_guard lock(mu_);
    script_ = std::move(script);
  }
  std::vector<size_t> sizes() const {
    std::lock_guard lock(mu_);
    return sizes_;
  }
  size_t calls() const { return sizes().size(); }

 private:
  mutable std::mutex mu_;
  Script script_;
  std::vector<size_t> sizes_;
};

// A stopped video call with a microphone and a system stream, both open from the start, no audio kept.
inline model::Manifest engine_manifest(uint64_t duration_ms = 60'000) {
  model::Manifest m;
  m.id = kEngineRecId;
  m.title = "Weekly";
  m.created_at = "2026-03-01T09:05:07-05:00";
  m.duration_ms = duration_ms;
  m.state = model::RecordingState::Stopped;
  m.ended_reason = model::EndedReason::Stopped;
  m.source.kind = model::SourceKind::VideoCall;
  model::Stream in;
  in.id = model::StreamId::Input;
  in.origin = model::Origin::Mic;
  in.duration_ms = duration_ms;
  in.opened_at_ms = 0;
  // The copy takes over duration and opening time, so the streams differ only in id and origin
  // until a test changes one by its index.
  model::Stream out = in;
  out.id = model::StreamId::Output;
  out.origin = model::Origin::System;
  m.streams = {in, out};
  m.made_with = {"0.9.1-dev", true};
  return m;
}

struct EventLog {
  std::mutex mu;
  std::vector<events::Event> events;
  template <class T>
  std::vector<T> of() {
    // Events are copied out under the lock in the order they were emitted, so the caller can walk
    // the result while the session goes on emitting.
    std::lock_guard lock(mu);
    std::vector<T> out;
    for (const auto& e : events) {
      if (const auto* t = std::get_if<T>(&e)) out.push_back(*t);
    }
    return out;
  }
};

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "recordings";
    std::filesystem::create_directories(root_);
    session_.store = store::Store{root_};
    // The engine holds a store of its own beside the session's; both must point at the same root,
    // or jobs would look elsewhere for the recording.
    session_.engine.store = session_.store;
    session_.engine.recognizer = recognizer_;
    // Waits between retries are noted instead of slept, so a test can check their number and
    // length without taking that long.
    session_.engine.pause = [this](std::chrono::milliseconds d) { pauses_.push_back(d); };
    session_.emit = [this](events::Event e) {
      std::lock_guard lock(events_.mu);
      events_.events.push_back(std::move(e));
    };
  }

  // A failed ASSERT returns from this helper only; the calling test carries on.
  void create(const model::Manifest& m) { ASSERT_TRUE(session_.store.create(m)) << m.id; }
  std::filesystem::path folder(const std::string& id = kEngineRecId) const { return root_ / id; }
  std::filesystem::path live(model::StreamId s, const std::string& id = kEngineRecId) const {
    return folder(id) / "audio" / "live" / (std::string(model::word(s)) + ".pcm");
  }
  model::Manifest manifest(const std::string& id = kEngineRecId) const {
    auto m = session_.store.read_manifest(id);
    EXPECT_TRUE(m);
    return m ? *m : model::Manifest{};
  }

  brindor::testing::TempDir dir_;
  std::filesystem::path root_;
  std::shared_ptr<ScriptedRecognizer> recognizer_ = std::make_shared<ScriptedRecognizer>();
  std::vector<std::chrono::milliseconds> pauses_;
  EventLog events_;
  // Declared last and so destroyed first: the callbacks set in SetUp use `pauses_` and `events_`,
  // which therefore outlive it.
  engine_local::Session session_;
};

}  // namespace brindor::recordings::testing
