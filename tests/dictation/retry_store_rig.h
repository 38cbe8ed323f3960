#pragma once
// The take rig with a failed clip in the store, the retry host over that
// store (its ladder answers scripted) and a telemetry that counts guard reports.
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/pending.h"
#include "scripted_host.h"
#include "take_rig.h"

namespace brindor::dictation::test {

using core::state::GuardCause;

// The failed-clip store as the retry host reads it, with every code it writes.
class StoreHost final : public ladder::test::ScriptedHost {
 public:
  bool ready = true;
  bool throw_in_load = false;
  std::vector<std::string> saved_codes;
  std::vector<std::string> emitted_codes;

  bool wait_until_ready(std::chrono::milliseconds) override { return ready; }
  std::expected<history::pending::ListedClip, std::string> load_clip(const std::string& session_id) override {
    if (throw_in_load) throw std::runtime_error("the store went away");
    return history::pending::load_listed(session_id);
  }
  std::expected<void, std::string> save_clip_meta(const history::pending::PendingClip& clip) override {
    saved_codes.push_back(clip.error_code);
    if (auto saved = history::pending::save_meta(clip.session_id, clip); !saved) {
      return std::unexpected(saved.error().message);
    }
    return {};
  }
  void emit_pending_clip(const history::pending::PendingClip& clip) override { emitted_codes.push_back(clip.error_code); }
};

// Counts every guard report sent.
class CountingTelemetry final : public TakeTelemetry {
 public:
  void record_dictation_outcome(DictationOutcome, const std::optional<std::string>&,
                                const std::optional<PerfSample>&) override {}
  void record_error(std::string_view, const std::optional<std::string>&) override {}
  void record_guard_failure(const core::state::PendingGuardFailure& f) override {
    std::lock_guard lock(mu);
    reports.push_back(f);
  }
  void record_clip_guard_failure(GuardCause, const std::optional<std::string>&, std::string_view) override {}
  void record_count(const history::ClipCount&, int64_t) override {}
  uint32_t dictionary_words() override { return 0; }
  std::mutex mu;
  std::vector<core::state::PendingGuardFailure> reports;
};

struct RetryRig {
  TakeRig rig;
  std::shared_ptr<StoreHost> host = std::make_shared<StoreHost>();
  std::shared_ptr<CountingTelemetry> telemetry = std::make_shared<CountingTelemetry>();

  // `pasting`: the application's handler over the sim pasteboard instead of the recording one.
  explicit RetryRig(bool pasting = false) {
    if (pasting) rig.ctx->transcript_handler = std::make_shared<PasteIntoActiveApp>(rig.platform);
    rig.services->telemetry = telemetry;
    rig.ctx->retry_host = host;
    rig.start();
  }

  // A clip in the store and a last session that failed on it with a guard report.
  void place_clip(uint64_t duration_ms) {
    auto started = rig.ctx->state->try_start();
    ASSERT_TRUE(started);
    session = *started;
    history::pending::PendingClip clip;
    clip.session_id = session;
    clip.captured_at = 1767268800;
    clip.duration_ms = duration_ms;
    clip.language = "en";
    clip.error_code = "timeout";
    const std::vector<uint8_t> pcm(32 * duration_ms, 1);
    ASSERT_TRUE(history::pending::save(clip.session_id, pcm, clip));
    rig.ctx->state->finish_session(core::state::SessionOutcome::failed(
        core::state::SessionOutcome::Kind::Failed0, 1, "parakeet-fake", static_cast<uint8_t>(GuardCause::Timeout),
        core::state::PendingGuardFailure{"parakeet-fake", GuardCause::Timeout}));
  }

  bool clip_stored() const {
    for (const auto& c : history::pending::list()) {
      if (c.session_id == session) return true;
    }
    return false;
  }
  std::optional<std::string> stored_code() const {
    for (const auto& c : history::pending::list()) {
      if (c.session_id == session) return c.error_code;
    }
    return std::nullopt;
  }
  size_t history_rows() const { return rig.ctx->history->list(std::nullopt).size(); }

  std::string session = "20260101-120000-none";
};

}  // namespace brindor::dictation::test
