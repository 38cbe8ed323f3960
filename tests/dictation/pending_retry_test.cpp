// The pages' retry of a failed clip through the dispatcher: every outcome
// with what it leaves in the failed-clip store, the history, the recorder and
// the guard reports.
#include "dictation/pending_retry.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "core/secrets_updates.h"
#include "history/pending.h"
#include "retry_store_rig.h"

namespace brindor::dictation::test {
namespace {

using ladder::test::guard;
using ladder::test::transcript;
using core::state::GuardCause;

// A missing destination is left out of the arguments altogether, which exercises the command's
// default. Without an id the call names the session of the clip the rig placed.
shell::InvokeReply retry(RetryRig& r, std::optional<std::string> destination, std::optional<std::string> id = std::nullopt) {
  util::Json args{{"sessionId", id.value_or(r.session)}};
  if (destination) args["destination"] = *destination;
  return r.rig.invoke("retry_pending", args);
}

// Success and error both carry JSON text, which is why the expected replies have quotes inside
// them.
std::string reply_text(const shell::InvokeReply& r) {
  return r.has_value() ? r->text() : r.error().text();
}

// An empty reply means the text is not compared, and an empty attempt means no engine result is
// queued.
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
  // The two rows with empty text differ only in length: at 1000 ms silence is accepted and the
  // clip goes, at 4000 ms it counts as a failure and the clip stays. A kept clip still reads
  // "timeout" when text came back but could not be delivered, and otherwise takes the code of the
  // new failure.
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
      {"engine error", "history", true, true, std::unexpected(core::error::ClientError::model_not_installed("x")), 1000,
       false, "", true, "model_not_installed", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each row, so stored clips, history rows and reports are counted from a clean
    // start.
    RetryRig r;
    ASSERT_TRUE(core::secrets::set_keep_history(c.keep_history));
    r.place_clip(c.duration_ms);
    r.host->ready = c.ready;
    if (c.attempt) r.host->attempts.push_back(*c.attempt);
    const auto reply = retry(r, c.destination);
    EXPECT_EQ(reply.has_value(), c.ok) << reply_text(reply);
    if (!c.reply.empty()) {
      EXPECT_EQ(reply_text(reply), c.reply);
    }
    EXPECT_EQ(r.clip_stored(), c.clip_kept);
    if (c.clip_kept) {
      EXPECT_EQ(r.stored_code(), c.stored_code);
    }
    EXPECT_EQ(r.history_rows(), c.rows);
    // The recorder must come back after failures too, or the next dictation would find it busy.
    EXPECT_TRUE(r.rig.idle());
    // The failed session's report goes out once, and only when a delivery replaced the record.
    const bool replaced = c.ok;
    std::lock_guard lock(r.telemetry->mu);
    EXPECT_EQ(r.telemetry->reports.size(), replaced ? 1u : 0u);
  }
}

TEST(RetryPending, TheClipboardTakesTheTextAndTheClipStays) {
  // Both passes must end on the clipboard: the first asks for it, the second asks for history
  // while storage is off and is redirected.
  for (const bool keep_history : {true, false}) {
    SCOPED_TRACE(keep_history ? "clipboard asked" : "history asked while storage is off");
    RetryRig r(/*pasting=*/true);
    ASSERT_TRUE(core::secrets::set_keep_history(keep_history));
    r.place_clip(1000);
    r.host->attempts.push_back(transcript("on the clipboard"));
    const auto reply = retry(r, keep_history ? "clipboard" : "history");
    ASSERT_TRUE(reply.has_value()) << reply_text(reply);
    EXPECT_EQ(reply->text(), R"("clipboard")");
    // Unlike a delivery to history, which removes the clip, the clipboard is no lasting place for
    // the text, so the clip and its old code remain.
    EXPECT_TRUE(r.clip_stored());
    EXPECT_EQ(r.stored_code(), "timeout");
    EXPECT_EQ(r.history_rows(), 0u);
    // The delivered text also becomes the last pasted text.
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
  // "paste" is a known destination this command does not take, while "Paste" is not known at all
  // because the match is case-sensitive, so the two get different replies. The id becomes part of
  // a file path, so one with a path step in it is refused.
  const std::vector<Bad> bad{
      {"paste", std::nullopt, R"("retry_pending takes destination \"history\" or \"clipboard\"")"},
      {"Paste", std::nullopt,
       R"("unknown recovery destination \"Paste\"; expected paste, history or clipboard")"},
      {std::nullopt, "../escape", R"("invalid session id")"},
  };
  for (const auto& b : bad) {
    const auto reply = retry(r, b.destination, b.id);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().text(), b.reply);
  }
  EXPECT_TRUE(r.clip_stored());
  // No engine attempt was made for any of the refused calls.
  EXPECT_TRUE(r.host->seen.empty());
}

// The page that asked shows the reply; the HUD banner belongs to the paste chord's retry.
TEST(RetryPending, AMissingOrUnreadableClipAnswersThePageAndGivesTheRecorderBack) {
  struct Missing {
    std::string name;
    bool placed;
    std::string reply;  // "{}": the session id
  };
  const std::vector<Missing> cases{
      {"not in the store", false, "pending clip {} not found"},
      {"audio cut short", true, std::string(history::pending::kShortWav)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RetryRig r;
    // Well formed, so it passes the id check and the lookup in the store is what fails.
    std::string id = "20260101-000000-gone";
    if (c.placed) {
      r.place_clip(1000);
      id = r.session;
      // Ten bytes are less than a WAV header, so the file is found but cannot be read as audio.
      std::filesystem::resize_file(history::pending::wav_path_for(id), 10);
    }
    const auto reply = retry(r, "history", id);
    ASSERT_FALSE(reply.has_value());
    // The pattern comes from the table at run time, so fmt needs runtime() to accept it, and a
    // pattern without {} ignores the id. Dumping it as JSON adds the quotes the reply carries.
    EXPECT_EQ(reply.error().text(), util::Json(fmt::format(fmt::runtime(c.reply), id)).dump());
    EXPECT_TRUE(r.rig.idle());
    // A clip that could not be read is still kept in the store.
    EXPECT_EQ(r.clip_stored(), c.placed);
    for (const auto& p : r.rig.payloads("voice_error")) EXPECT_EQ(p.find("pending_missing"), std::string::npos) << p;
    EXPECT_TRUE(r.host->seen.empty());
  }
}

TEST(RetryPending, ABusyRecorderRefusesAndTouchesNothing) {
  RetryRig r;
  r.place_clip(1000);
  // The recorder is taken by a live session before the retry asks for it, so the refusal has to
  // come before the clip or the engine is touched.
  ASSERT_TRUE(r.rig.ctx->state->try_start());
  const auto reply = retry(r, "history");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().text(), std::string(R"(")") + std::string(pending_retry::kBusy) + R"(")");
  EXPECT_TRUE(r.clip_stored());
  EXPECT_TRUE(r.host->seen.empty());
}

}  // namespace
}  // namespace brindor::dictation::test
