// Held history deletes carried out: the order and fate of each record with
// scripted steps, then the application's steps over a temporary data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "app/app_context.h"
#include "app/startup/held_deletes.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "dictation/held_delete.h"
#include "history/archive.h"
#include "history/history.h"
#include "history/pending.h"
#include "shell_fixture.h"
#include "support/temp_home.h"

namespace brindor::app {
namespace {

namespace hd = dictation::held_delete;
namespace fs = std::filesystem;

// Fills the record's fields by position, so the argument order must follow the struct. A row's
// delete sets ts, with or without an archive, while the other kinds pass std::nullopt up to the id
// they need.
hd::HeldDelete held(std::string key, std::optional<int64_t> ts, std::optional<std::string> archive,
                    std::optional<std::string> pending = std::nullopt,
                    std::optional<std::string> cancelled = std::nullopt) {
  return {std::move(key), ts, std::move(archive), std::move(pending), std::move(cancelled)};
}

// Steps that log each call and refuse the ids in `refused`.
struct ScriptedSteps {
  // Holds bare ids, not call texts. A history row is refused by its ts as text, so "1" refuses
  // held("k1", 1, std::nullopt).
  std::set<std::string> refused;
  std::vector<std::string> calls;

  // The returned steps capture this object through answer, so it must outlive them and must not be
  // moved while they are in use.
  hd::Steps steps() {
    // The call is logged before the refusal is decided, so a refused step still shows in calls.
    auto answer = [this](std::string call, const std::string& id) -> std::expected<void, std::string> {
      calls.push_back(std::move(call));
      if (refused.contains(id)) return std::unexpected("busy with " + id);
      return {};
    };
    return {
        .delete_history_entry =
            [answer](int64_t ts, const std::optional<std::string>& archive) {
              // A missing archive is written as "-", which makes a row with ts 5 and no archive
              // read "history 5 -".
              return answer(fmt::format("history {} {}", ts, archive.value_or("-")), std::to_string(ts));
            },
        .discard_archive = [answer](const std::string& id) { return answer("archive " + id, id); },
        .discard_pending = [answer](const std::string& id) { return answer("pending " + id, id); },
        .discard_cancelled_recording = [answer](const std::string& id) { return answer("cancelled " + id, id); },
    };
  }
};

// One table row: the records held beforehand, the ids to refuse, then the expected count, call
// order and surviving keys.
struct CompleteCase {
  const char* name;
  std::vector<hd::HeldDelete> held;
  std::set<std::string> refused;
  size_t completed;
  std::vector<std::string> calls;
  std::vector<std::string> kept_keys;
};

class Complete : public ::testing::TestWithParam<CompleteCase> {};

// Each case goes through the real file: hold writes the records, complete runs them, and load
// reads back what is left.
TEST_P(Complete, RunsEachRecordsStepsAndKeepsOnlyTheRefused) {
  const auto& c = GetParam();
  testing::TempHome home;
  const fs::path file = home.path() / "data" / std::string(hd::kFileName);
  for (const auto& h : c.held) ASSERT_TRUE(hd::hold(h, file));
  ScriptedSteps scripted;
  scripted.refused = c.refused;
  // The count is of records, not of steps: one whose second step works after its first was refused
  // does not count.
  EXPECT_EQ(hd::complete(scripted.steps(), file), c.completed);
  EXPECT_EQ(scripted.calls, c.calls);
  std::vector<std::string> kept;
  for (const auto& h : hd::load(file)) kept.push_back(h.key);
  EXPECT_EQ(kept, c.kept_keys);
  // The file goes away once no record is left, instead of staying as an empty list. With nothing
  // held it never existed, and both sides are false.
  EXPECT_EQ(fs::exists(file), !c.kept_keys.empty());
  // A kept record stays whole.
  for (const auto& h : hd::load(file)) {
    // The whole record is compared, so a step that did succeed is not struck from a kept record
    // and will run again next time.
    auto original = std::find_if(c.held.begin(), c.held.end(), [&](const auto& o) { return o.key == h.key; });
    ASSERT_NE(original, c.held.end());
    EXPECT_EQ(h, *original);
  }
}

// In the refused-step case k1 has pending P and cancelled C. P is refused, C still runs, then k2
// deletes row 5. Three calls are logged, one record completes and k1 stays. In the first full
// case, row 10 takes its archive A along in the same history call, so no separate "archive A"
// follows.
INSTANTIATE_TEST_SUITE_P(
    Table, Complete,
    ::testing::Values(
        CompleteCase{"nothing_held", {}, {}, 0, {}, {}},
        CompleteCase{"every_kind_in_file_order",
                     {held("k1", 10, "A"), held("k2", std::nullopt, std::nullopt, "P"),
                      held("k3", std::nullopt, std::nullopt, std::nullopt, "C")},
                     {},
                     3,
                     {"history 10 A", "pending P", "cancelled C"},
                     {}},
        CompleteCase{"archive_alone_is_deleted_outright", {held("k", std::nullopt, "A")}, {}, 1, {"archive A"}, {}},
        CompleteCase{"a_refused_step_keeps_its_record_and_the_rest_still_run",
                     {held("k1", std::nullopt, std::nullopt, "P", "C"), held("k2", 5, std::nullopt)},
                     {"P"},
                     1,
                     {"pending P", "cancelled C", "history 5 -"},
                     {"k1"}},
        CompleteCase{"every_record_refused",
                     {held("k1", 1, std::nullopt), held("k2", 2, std::nullopt)},
                     {"1", "2"},
                     0,
                     {"history 1 -", "history 2 -"},
                     {"k1", "k2"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeldDeletes, AnUnreadableRecordIsDroppedByTheNextComplete) {
  testing::TempHome home;
  const fs::path file = home.path() / std::string(hd::kFileName);
  // The JSON breaks off after the key, so nothing can be loaded from it. No step runs, the count
  // is 0, and the file is removed so that later launches do not meet it again.
  std::ofstream(file) << "[{\"key\":";
  ScriptedSteps scripted;
  EXPECT_EQ(hd::complete(scripted.steps(), file), 0u);
  EXPECT_FALSE(fs::exists(file));
}

// The offending id itself comes back, whichever field holds it. A normal id contains single dots
// and dashes, so those must pass, while a slash or ".." is reported.
TEST(HeldDeletes, IdsThatCouldNameAPathAreFound) {
  EXPECT_EQ(hd::unsafe_id(held("k", 1, "20260301-140509.123Z")), std::nullopt);
  EXPECT_EQ(hd::unsafe_id(held("k", 1, "../x")), "../x");
  EXPECT_EQ(hd::unsafe_id(held("k", std::nullopt, std::nullopt, "a/b")), "a/b");
  EXPECT_EQ(hd::unsafe_id(held("k", std::nullopt, std::nullopt, std::nullopt, "..")), "..");
}

// The application's steps: items already gone complete as done and are not
// retried; a step that cannot run now keeps its record for the next launch.
class AppSteps : public ::testing::Test {
 protected:
  // The history path comes from app_data_dir, so the bundle id and temporary home must already be
  // in force. They are members, built before SetUp runs.
  void SetUp() override {
    ctx->state = std::make_shared<core::state::AppState>();
    ctx->history = std::make_shared<history::History>(core::paths::app_data_dir() / "history.jsonl");
    shell.build(builder);
    shell.start();
  }
  void TearDown() override { shell.stop(0); }

  size_t complete() { return startup::complete_held_deletes(shell.handle(), *ctx); }

  // Declared first, so identity and home are destroyed last, after the shell and the context that
  // use paths beneath them.
  core::paths::ScopedBundleId identity{std::string(core::bundle::kDeveloperId)};
  testing::TempHome home;
  std::shared_ptr<AppContext> ctx = std::make_shared<AppContext>();
  shell::Builder builder;
  shell::test::RunningShell shell;
};

TEST_F(AppSteps, ItemsAlreadyGoneCompleteAsDone) {
  ASSERT_TRUE(hd::hold(held("row", 99, "20260301-140509.123Z")));
  ASSERT_TRUE(hd::hold(held("clip", std::nullopt, "20260301-140510.000Z")));
  ASSERT_TRUE(hd::hold(held("failed", std::nullopt, std::nullopt, "20260301-140511.000Z")));
  // Row 99, the archive and the pending recording were never stored, yet all three count as done.
  // The second call finds no file and returns 0.
  EXPECT_EQ(complete(), 3u);
  EXPECT_FALSE(fs::exists(hd::default_path()));
  EXPECT_EQ(complete(), 0u);
}

TEST_F(AppSteps, ARowIsMovedToRecentlyDeleted) {
  history::HistoryEntry row;
  row.ts = 42;
  row.text = "to go";
  row.backend = "fake";
  ASSERT_TRUE(ctx->history->append(row));
  ASSERT_TRUE(hd::hold(held("row", 42, std::nullopt)));
  EXPECT_EQ(complete(), 1u);
  // The row is found by its ts, 42, and as it was the sole entry the list is now empty.
  EXPECT_TRUE(ctx->history->list(std::nullopt).empty());
}

TEST_F(AppSteps, AStepRefusedWhileATakeRunsKeepsItsRecord) {
  // Starting a take puts the state in the condition under which discarding a pending recording is
  // refused. Ending the session lifts it, and the same record then completes without being held
  // again.
  ASSERT_TRUE(ctx->state->try_start());
  ASSERT_TRUE(hd::hold(held("failed", std::nullopt, std::nullopt, "20260301-140511.000Z")));
  EXPECT_EQ(complete(), 0u);
  ASSERT_EQ(hd::load(hd::default_path()).size(), 1u);
  ctx->state->finish_session(core::state::SessionOutcome::nothing());
  EXPECT_EQ(complete(), 1u);
  EXPECT_FALSE(fs::exists(hd::default_path()));
}

TEST_F(AppSteps, ARecordNamingNoStoredItemIsDroppedNotRetried) {
  // Written by hand: hold refuses such ids at the command.
  fs::create_directories(hd::default_path().parent_path());
  std::ofstream(hd::default_path()) << R"([{"key":"k","cancelledRecording":"../../etc"}])";
  // The record counts as completed although no item was deleted, which is what gets it out of the
  // file.
  EXPECT_EQ(complete(), 1u);
  EXPECT_FALSE(fs::exists(hd::default_path()));
}

}  // namespace
}  // namespace brindor::app
