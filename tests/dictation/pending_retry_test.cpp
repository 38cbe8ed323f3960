// The pages' retry of a failed clip through the dispatcher: every outcome
// with what it leaves in the failed-clip store, the history, the recorder and
// the guard reports.
#include "dictation/pending_retry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/secrets_updates.h"
#include "history/pending.h"
#include "scripted_host.h"
#include "take_rig.h"

namespace brindor::dictation::test {
namespace {

using ladder::test::guard;
using ladder::test::transcript;
using state::GuardCause;

// The failed-clip store as the retry host reads it, with every code it writes.
class StoreHost final : public ladder::test::ScriptedHost {
 public:
  bool ready = true;
  std::vector<std::string> saved_codes;
  std::vector<std::string> emitted_codes;

  bool wait_until_ready(std::chrono::milliseconds) override { return ready; }
  std::optional<std::pair<history::pending::PendingClip, std::vector<uint8_t>>> load_clip(
      const std::string& session_id) override {
    for (auto& clip : history::pending::list()) {
      if (clip.session_id != session_id) continue;
      auto pcm = history::pending::load_pcm(session_id);
      if (!pcm) return std::nullopt;
      return std::make_pair(clip, std::move(*pcm));
    }
    return std::nullopt;
  }
  std::expected<void, std::string> save_clip_meta(const history::pending::PendingClip& clip) override {
    saved_codes.push_back(clip.error_code);
    if (auto saved = history::pending::save_meta(clip.session_id, clip); !saved) return std::unexpected(saved.error().message);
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
  void record_guard_failure(const state::PendingGuardFailure& f) override {
    std::lock_guard lock(mu);
    reports.push_back(f);
  }
  void record_clip_guard_failure(GuardCause, const std::optional<std::string>&, std::string_view) override {}
  void record_count(const history::ClipCount&, int64_t) override {}
  uint32_t dictionary_words() override { return 0; }
  std::mutex mu;
  std::vector<state::PendingGuardFailure> reports;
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
    rig.ctx->state->finish_session(state::SessionOutcome::failed(
        state::SessionOutcome::Kind::Failed0, 1, "parakeet-fake", static_cast<uint8_t>(GuardCause::Timeout),
        state::PendingGuardFailure{"parakeet-fake", GuardCause::Timeout}));
  }

  shell::InvokeReply retry(std::optional<std::string> destination, std::optional<std::string> id = std::nullopt) {
    util::Json args{{"sessionId", id.value_or(session)}};
    if (destination) args["destination"] = *destination;
    return rig.invoke("retry_pending", args);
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

std::string reply_text(const shell::InvokeReply& r) {
  return r.has_value() ? r->text() : r.error().text();
}

struct Case {
  std::string name;
  std::optional<std::string> destination;
  bool keep_history = true;
  bool ready = true;
  std::optional<ladder::test::Attempt> attempt;
  uint64_t duration_ms = 1000;
  bool ok = true;
  std::string reply;
  bool clip_kept = false;
  std::string stored_code = "timeout";  // the clip's code afterwards, when kept
  size_t rows = 0;
};

TEST(RetryPending, EveryOutcomeWithItsStoreAndHistory) {
  const std::vector<Case> cases{
      {"history, text", std::nullopt, true, true, transcript("hello again"), 1000, true, R"("history")", false, "", 1},
      {"history named", "history", true, true, transcript("hello"), 1000, true, R"("history")", false, "", 1},
      {"history, empty short clip", "history", true, true, transcript(""), 1000, true, R"("history")", false, "", 0},
      {"history, empty long clip stays", "history", true, true, transcript(""), 4000, false,
       std::string(R"(")") + std::string(pending_retry::kNotFinished) + R"(")", true, "transcribe_failed", 0},
      {"history off: the clipboard, which the rig cannot fill", "history", false, true, transcript("hi"), 1000, false,
       std::string(R"(")") + std::string(pending_retry::kNotFinished) + R"(")", true, "timeout", 0},
      {"sidecar never ready", "history", true, false, std::nullopt, 1000, false,
       R"("transcription engine is not running: engine did not become ready before retry")", true,
       "inference_not_ready", 0},
      {"guard stop again", "clipboard", true, true, std::unexpected(guard(GuardCause::MemoryWatchdog)), 1000, false, "",
       true, "memory_watchdog", 0},
      {"engine error", "history", true, true, std::unexpected(error::ClientError::model_not_installed("x")), 1000,
       false, "", true, "model_not_installed", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RetryRig r;
    ASSERT_TRUE(secrets::set_keep_history(c.keep_history));
    r.place_clip(c.duration_ms);
    r.host->ready = c.ready;
    if (c.attempt) r.host->attempts.push_back(*c.attempt);
    const auto reply = r.retry(c.destination);
    EXPECT_EQ(reply.has_value(), c.ok) << reply_text(reply);
    if (!c.reply.empty()) {
      EXPECT_EQ(reply_text(reply), c.reply);
    }
    EXPECT_EQ(r.clip_stored(), c.clip_kept);
    if (c.clip_kept) {
      EXPECT_EQ(r.stored_code(), c.stored_code);
    }
    EXPECT_EQ(r.history_rows(), c.rows);
    EXPECT_TRUE(r.rig.idle());
    // The failed session's report goes out once, and only when a delivery replaced the record.
    const bool replaced = c.ok;
    std::lock_guard lock(r.telemetry->mu);
    EXPECT_EQ(r.telemetry->reports.size(), replaced ? 1u : 0u);
  }
}

TEST(RetryPending, TheClipboardTakesTheTextAndTheClipStays) {
  for (const bool keep_history : {true, false}) {
    SCOPED_TRACE(keep_history ? "clipboard asked" : "history asked while storage is off");
    RetryRig r(/*pasting=*/true);
    ASSERT_TRUE(secrets::set_keep_history(keep_history));
    r.place_clip(1000);
    r.host->attempts.push_back(transcript("on the clipboard"));
    const auto reply = r.retry(keep_history ? "clipboard" : "history");
    ASSERT_TRUE(reply.has_value()) << reply_text(reply);
    EXPECT_EQ(reply->text(), R"("clipboard")");
    EXPECT_TRUE(r.clip_stored());
    EXPECT_EQ(r.stored_code(), "timeout");
    EXPECT_EQ(r.history_rows(), 0u);
    EXPECT_EQ(r.rig.takes->last_pasted.get(), "on the clipboard");
    EXPECT_TRUE(r.rig.idle());
    std::lock_guard lock(r.telemetry->mu);
    EXPECT_EQ(r.telemetry->reports.size(), 1u);
  }
}

TEST(RetryPending, RefusesBadArgumentsBeforeTheStoreIsRead) {
  RetryRig r;
  r.place_clip(1000);
  struct Bad {
    std::optional<std::string> destination;
    std::optional<std::string> id;
    std::string reply;
  };
  const std::vector<Bad> bad{
      {"paste", std::nullopt, R"("retry_pending takes destination \"history\" or \"clipboard\"")"},
      {"Paste", std::nullopt,
       R"("unknown recovery destination \"Paste\"; expected paste, history or clipboard")"},
      {std::nullopt, "../escape", R"("invalid session id")"},
  };
  for (const auto& b : bad) {
    const auto reply = r.retry(b.destination, b.id);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().text(), b.reply);
  }
  EXPECT_TRUE(r.clip_stored());
  EXPECT_TRUE(r.host->seen.empty());
}

TEST(RetryPending, AMissingClipSaysSoAndGivesTheRecorderBack) {
  RetryRig r;
  const auto reply = r.retry("history", "20260101-000000-gone");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().text(), std::string(R"(")") + std::string(pending_retry::kClipMissing) + R"(")");
  EXPECT_TRUE(r.rig.idle());
  bool seen = false;
  for (const auto& p : r.rig.payloads("voice_error")) seen = seen || p.find("pending_missing") != std::string::npos;
  EXPECT_TRUE(seen);
}

TEST(RetryPending, ABusyRecorderRefusesAndTouchesNothing) {
  RetryRig r;
  r.place_clip(1000);
  ASSERT_TRUE(r.rig.ctx->state->try_start());
  const auto reply = r.retry("history");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().text(), std::string(R"(")") + std::string(pending_retry::kBusy) + R"(")");
  EXPECT_TRUE(r.clip_stored());
  EXPECT_TRUE(r.host->seen.empty());
}

}  // namespace
}  // namespace brindor::dictation::test
