/*
 * Sends the stats commands through a running shell and checks the text that comes back. SetUp puts
 * the command rows in a table, gives that table to a dispatcher and shares one context with the
 * shell, so a test chooses what a command finds by changing the context before it calls. The trace
 * and the log sinks are process-wide and are not reset by the fixture, so the test that uses them
 * installs and removes its own sink.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands/dispatcher.h"
#include "app/commands/stats_commands.h"
#include "app/app_context.h"
#include "shell_fixture.h"
#include "support/temp_home.h"
#include "telemetry/stats.h"
#include "telemetry/trace.h"
#include "util/log.h"

namespace brindor::app::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class StatsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto table = std::make_shared<CommandTable>();
    add_stats_commands(*table, Services{});
    // The same table the dispatcher serves, kept as a read-only view for the row checks.
    rows = table;
    runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 1});
    ctx = std::make_shared<app::AppContext>();
    shell::Builder builder;
    builder.manage(ctx);
    builder.invoke_handler(std::make_shared<Dispatcher>(table, runtime));
    shell.build(builder);
    shell.start();
  }
  shell::InvokeReply call(std::string name) {
    // get() blocks until the command has answered, so its effects are visible when call() returns.
    return shell.handle().invoke("main", std::move(name), util::Json::object()).get();
  }
  std::shared_ptr<const CommandTable> rows;
  std::shared_ptr<util::Runtime> runtime;
  std::shared_ptr<app::AppContext> ctx;
  shell::test::RunningShell shell;
};

TEST_F(StatsCommandsTest, RowsAreSynchronousWithoutArguments) {
  for (const char* name : {"get_home_stats", "hud_state_received"}) {
    const CommandRow* row = rows->find(name);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->mode, Mode::Sync) << name;
    EXPECT_TRUE(row->args.empty()) << name;
    EXPECT_EQ(row->topic, "crash_report_stats_updates") << name;
  }
  EXPECT_EQ(rows->rows().size(), 2u);
}

TEST_F(StatsCommandsTest, HomeStatsAnswerTheContextsSnapshot) {
  testing::TempDir dir;
  util::ManualClock clock(util::SystemTime(std::chrono::seconds(1'718'452'800)));  // 2024-06-15 12:00 UTC
  ctx->stats = telemetry::stats::Stats::load_at(dir.path() / "stats.json", {.clock = &clock, .zone = telemetry::stats::named_time_zone("UTC")});
  // The moment equals the clock's, so the words count for today; 150 words in 60,000 ms make 150
  // words per minute.
  ctx->stats->record(150, 60'000, 1'718'452'800);
  auto reply = call("get_home_stats");
  ASSERT_TRUE(reply.has_value());
  // The whole text is compared, which also fixes the order of the keys.
  EXPECT_EQ(reply->text(),
            R"({"lifetime_words":150,"lifetime_dictations":1,"lifetime_speaking_ms":60000,"today_words":150,)"
            R"("current_streak_days":1,"longest_streak_days":1,"wpm_lifetime":150.0,"wpm_7d":150.0,)"
            R"("per_day":[{"date":"2024-06-15","words":150,"dictations":1,"speaking_ms":60000}]})");
}

TEST_F(StatsCommandsTest, HomeStatsWithoutAStoreIsAnError) {
  // The fixture leaves the context's stats unset, and the command answers with an error instead of
  // zeros.
  auto reply = call("get_home_stats");
  ASSERT_FALSE(reply.has_value());
  EXPECT_THAT(reply.error().text(), HasSubstr("not loaded"));
}

TEST_F(StatsCommandsTest, HudStateReceivedMarksTheRunningTake) {
  auto sink = std::make_shared<util::log::CaptureSink>();
  util::log::install({sink});
  util::ManualClock clock;
  telemetry::trace::begin(clock);
  // The take began at the clock's starting moment, so the mark made by the command must read 70
  // ms.
  clock.advance(std::chrono::milliseconds(70));
  auto reply = call("hud_state_received");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->text(), "null");
  // Collecting has to be on before finalize, which is when the take is added to the list read
  // below.
  telemetry::trace::COLLECT = true;
  telemetry::trace::finalize("ok");
  util::log::install({});
  ASSERT_FALSE(telemetry::trace::collected().empty());
  EXPECT_THAT(telemetry::trace::collected().back().spans, ElementsAre(telemetry::trace::Span{"hud_state_received", 70}));
  EXPECT_EQ(call("hud_state_received")->text(), "null");  // no take: nothing to mark, no failure
}

}  // namespace
}  // namespace brindor::app::commands
