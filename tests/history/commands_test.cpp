// The history rows of the command table, called as a page calls them.
#include <gtest/gtest.h>

#include <mutex>

#include "app/commands/dispatcher.h"
#include "app/commands/history_commands.h"
#include "app/app_context.h"
#include "core/secrets.h"
#include "history/archive.h"
#include "history/history.h"
#include "history/pending.h"
#include "history_fixture.h"
#include "shell_fixture.h"
#include "support/temp_home.h"

namespace brindor::history::test {
namespace {

using testing::read_file;
using testing::write_file;

// An error that is a JSON string is shown without its quotes, any other error as its JSON text.
// The "error: " prefix keeps a failure from passing for a successful reply in a comparison.
std::string reply_text(const shell::InvokeReply& reply) {
  if (reply) return reply->text();
  const auto v = reply.error().value();
  return "error: " + (v.is_string() ? v.get<std::string>() : reply.error().text());
}

// Commands go through a running shell and the real dispatcher, so a test sees the reply text a
// page would get, along with the archive-changed events the command sent.
class HistoryCommandsTest : public HomeTest {
 protected:
  void SetUp() override {
    ctx_ = std::make_shared<app::AppContext>();
    ctx_->state = std::make_shared<core::state::AppState>();
    // This hook answers true throughout, whatever the saved settings say; the label test relies on
    // the settings alone to turn history off.
    ctx_->history = std::make_shared<History>(data_dir() / "history.jsonl", LaunchHooks{.keep_history = [] { return true; }});
    auto table = std::make_shared<app::commands::CommandTable>();
    app::commands::add_history_commands(*table, {});
    runtime_ = std::make_shared<util::Runtime>(util::Runtime::Options{1, 1});
    shell::Builder builder;
    builder.manage(ctx_);
    builder.invoke_handler(std::make_shared<app::commands::Dispatcher>(table, runtime_));
    shell_.build(builder);
    shell_.start();
    shell_.handle().listen(std::string(history::archive::kArchiveChanged), [this](const shell::Event& e) {
      // The listener may run on another thread than the test, so events_ is touched only under
      // mu_, here and in events().
      std::lock_guard lock(mu_);
      events_.push_back(e.name);
    });
  }

  // Blocks until the reply is there, then lets the shell settle before returning, so that a count
  // from events() right after a call includes what that call sent.
  std::string call(std::string name, util::Json args = util::Json::object()) {
    auto reply = shell_.handle().invoke("manage", std::move(name), std::move(args)).get();
    shell_.settle();
    return reply_text(reply);
  }
  size_t events() {
    std::lock_guard lock(mu_);
    return events_.size();
  }

  // The shell is given this same object, so a change a test makes to ctx_->state is what the next
  // command sees.
  std::shared_ptr<app::AppContext> ctx_;
  std::shared_ptr<util::Runtime> runtime_;
  shell::test::RunningShell shell_;
  std::mutex mu_;
  std::vector<std::string> events_;
};

TEST_F(HistoryCommandsTest, ListHistoryAnswersRowsAsTheirLinesUpToTheLimit) {
  std::string bytes;
  // One row more than the default limit of 500, with i as its time: the newest, row 500, must come
  // first and row 0 must fall off the end.
  for (int i = 0; i < 501; ++i) bytes += *history_line(row(i, "row " + std::to_string(i))) + "\n";
  write_file(data_dir() / "history.jsonl", bytes);
  // A null limit has to act like an absent one; both give 500 rows.
  for (const auto& args : {util::Json::object(), util::Json{{"limit", nullptr}}}) {
    const auto listed = util::Json::parse(call("list_history", args));
    ASSERT_EQ(listed.size(), 500u);
    EXPECT_EQ(listed[0]["text"], "row 500");
  }
  // The row must come back byte for byte as its stored line, wrapped in brackets, so this compares
  // text and not parsed JSON.
  EXPECT_EQ(call("list_history", {{"limit", 1}}), "[" + *history_line(row(500, "row 500")) + "]");
  EXPECT_EQ(call("list_history", {{"limit", 0}}), "[]");
  EXPECT_EQ(util::Json::parse(call("list_history", {{"limit", -1}})).size(), 501u) << "a negative limit is no limit";
}

TEST_F(HistoryCommandsTest, ArchiveRows) {
  history::archive::ArchiveEntry e{"S", 5, 1000, 7, "en", {{"hi", "mlx_local", 3, 5, std::nullopt}}, std::nullopt, std::nullopt};
  ASSERT_TRUE(history::archive::save("S", std::vector<uint8_t>{1, 2}, e));
  // Compared as text, this pins the key order, the nulls for unset optionals and the latency of 3
  // written as 3.0.
  EXPECT_EQ(call("list_archive"),
            R"([{"session_id":"S","captured_at":5,"duration_ms":1000,"peak":7,"language":"en","versions":)"
            R"([{"text":"hi","backend":"mlx_local","latency_ms":3.0,"transcribed_at":5,"model_key":null}],)"
            R"("ground_truth":null,"labeled_at":null}])");
  // The usage counts the WAV and its sidecar: 46 bytes are the 2 saved bytes behind a 44-byte WAV
  // header.
  EXPECT_EQ(call("archive_disk_usage"), std::to_string(46 + std::filesystem::file_size(history::archive::archive_dir() / "S.json")));

  // No command hands a clip's whole WAV to the page as JSON: the page plays
  // kept audio through its scheme, in ranges, off the main thread.
  EXPECT_EQ(call("load_archive_audio", {{"sessionId", "S"}}), "error: " + shell::command_not_found("load_archive_audio"));

  // Ids from the page are checked before a path is built from them.
  write_file(data_dir() / "secret.wav", "x");
  EXPECT_EQ(call("discard_archive", {{"sessionId", "../secret"}}), "error: invalid session id");
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "secret.wav"));
  EXPECT_EQ(events(), 0u);

  // Discarding an unknown id is a success and still sends an event, so this call and the next make
  // two, while the rejected id above sent none.
  EXPECT_EQ(call("discard_archive", {{"sessionId", "unknown"}}), "null");
  EXPECT_EQ(call("discard_archive", {{"sessionId", "S"}}), "null");
  EXPECT_EQ(events(), 2u);
  EXPECT_EQ(call("list_archive"), "[]");
}

TEST_F(HistoryCommandsTest, RetentionDays) {
  EXPECT_EQ(call("get_archive_retention_days"), "30");
  EXPECT_EQ(call("set_archive_retention_days", {{"days", 7}}),
            "error: invalid archive_retention_days 7; allowed: [30, 4294967295]");
  // A refused value must leave the stored setting as it was.
  EXPECT_EQ(call("get_archive_retention_days"), "30");

  // A marker value in all three stores shows later which of them had their start time rewritten.
  for (const char* store : {"archive", "pending", "cancelled"}) write_file(data_dir() / store / ".retention-start", "5");
  EXPECT_EQ(call("set_archive_retention_days", {{"days", 4294967295u}}), "null");
  EXPECT_EQ(call("get_archive_retention_days"), "4294967295");
  EXPECT_EQ(read_file(data_dir() / "archive" / ".retention-start"), "5");  // nothing expires meanwhile

  // Going back from the largest value to 30 days restarts the count in all three stores. With the
  // old start of 5 kept, clips held in the meantime could expire at once.
  EXPECT_EQ(call("set_archive_retention_days", {{"days", 30}}), "null");
  for (const char* store : {"archive", "pending", "cancelled"}) {
    const auto floor = read_file(data_dir() / store / ".retention-start");
    EXPECT_NE(floor, "5") << store;
    EXPECT_GT(std::stoll(floor), 1'600'000'000) << store;
  }
  // Setting 30 when it is already 30 is no change, so the start stays. Restarting it on each save
  // would keep pushing expiry back.
  write_file(data_dir() / "archive" / ".retention-start", "6");
  EXPECT_EQ(call("set_archive_retention_days", {{"days", 30}}), "null");
  EXPECT_EQ(read_file(data_dir() / "archive" / ".retention-start"), "6");
}

TEST_F(HistoryCommandsTest, DiscardPendingWaitsForAnIdleRecorder) {
  const history::pending::PendingClip clip{"S", 1, 1000, 10, "en", "transcribe_failed", 2};
  ASSERT_TRUE(history::pending::save("S", std::vector<uint8_t>{1, 2}, clip));
  // Makes the recorder busy, so the discard has to be refused and the WAV must survive the
  // refusal.
  ASSERT_TRUE(ctx_->state->try_start().has_value());
  EXPECT_EQ(call("discard_pending", {{"sessionId", "S"}}),
            "error: Brindor is busy with this clip; try again in a moment.");
  EXPECT_TRUE(std::filesystem::exists(history::pending::wav_path_for("S")));
  // The session is claimed for cancelling first and then finished; the assertion below makes sure
  // the recorder is idle before the discard is tried again.
  ctx_->state->try_claim_cancel_listening_session(std::nullopt);
  ctx_->state->finish_session(core::state::SessionOutcome::nothing());
  ASSERT_TRUE(ctx_->state->is_idle());

  EXPECT_EQ(call("discard_pending", {{"sessionId", "S"}}), "null");
  EXPECT_FALSE(std::filesystem::exists(history::pending::wav_path_for("S")));
  EXPECT_TRUE(ctx_->state->is_idle());  // the claim was given back
  EXPECT_EQ(call("discard_pending", {{"sessionId", "S"}}), "null");  // no files: still fine
  EXPECT_EQ(call("discard_pending", {{"sessionId", "../S"}}), "error: invalid session id");
}

TEST_F(HistoryCommandsTest, LabelsAreStoredTrimmedWhileHistoryIsKept) {
  const auto dir = archive::archive_dir();
  archive::ArchiveEntry e;
  e.session_id = "S";
  e.versions = {{"heard", "mlx_local", 1, 2, std::nullopt}};
  const std::vector<uint8_t> samples{1, 0};
  ASSERT_TRUE(archive::save_in(dir, "S", samples, e));
  EXPECT_EQ(call("set_label", {{"sessionId", "S"}, {"groundTruth", "  hello \n"}}), "null");
  EXPECT_EQ(archive::read_sidecar(dir, "S")->ground_truth, "hello");
  EXPECT_GT(archive::read_sidecar(dir, "S")->labeled_at.value_or(0), 0);
  // A label of nothing but spaces is trimmed to an empty string and stored as such; it is neither
  // refused nor turned into an unset label.
  EXPECT_EQ(call("set_label", {{"sessionId", "S"}, {"groundTruth", "   "}}), "null");
  EXPECT_EQ(archive::read_sidecar(dir, "S")->ground_truth, "");
  EXPECT_EQ(events(), 2u);
  // An unknown clip is not found, in words that hold no path of the data folder.
  for (const std::string id : {"missing", "secrets.toml", "../S"}) {
    EXPECT_EQ(call("set_label", {{"sessionId", id}, {"groundTruth", "x"}}), "error: archive clip " + id + " not found");
  }
  // Changes the saved setting while the fixture's keep_history hook still answers true, so the
  // refusal below comes from the setting.
  ASSERT_TRUE(core::secrets::update([](core::secrets::Secrets& s) -> core::secrets::ChangeResult {
    s.privacy.keep_history = false;
    return {};
  }));
  EXPECT_EQ(call("set_label", {{"sessionId", "S"}, {"groundTruth", "x"}}),
            "error: History is off, so labels are not stored. Turn history on to label clips.");
  // Still the two events of the successful labels: neither the unknown ids nor the refusal sent
  // one.
  EXPECT_EQ(events(), 2u);
}

TEST_F(HistoryCommandsTest, ComparisonsAreListedByClipWithTheirDocuments) {
  const auto dir = archive::archive_dir();
  std::filesystem::create_directories(dir);
  // The key is the file name without ".comparison.json", so this file is listed under "K" and the
  // next one, which has nothing before the suffix, under an empty key.
  write_file(dir / "K.comparison.json", R"({"rows":[1,2],"best":"small"})");
  write_file(dir / ".comparison.json", "[true]");
  // A document that does not parse is left out without failing the whole list, and K.json below is
  // ignored because it lacks the suffix.
  write_file(dir / "bad.comparison.json", "not json");
  write_file(dir / "K.json", "{}");
  EXPECT_EQ(util::Json::parse(call("list_archive_comparisons")),
            util::Json::parse(R"({"K":{"rows":[1,2],"best":"small"},"":[true]})"));
}

}  // namespace
}  // namespace brindor::history::test
