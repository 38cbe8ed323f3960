// The statistics commands through the real dispatcher and shell, against the
// stand-in statistics service on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>

#include "app/app_context.h"
#include "app/commands/dispatcher.h"
#include "app/commands/shell_commands.h"
#include "app/commands/telemetry_commands.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "core/secrets_updates.h"
#include "platform/sim/sim_keychain.h"
#include "shell_fixture.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "telemetry/jobs.h"
#include "telemetry/worker.h"
#include "telemetry_sink.h"

#include <fmt/ranges.h>

namespace brindor::app::commands {
namespace {

using namespace std::chrono_literals;
using telemetry::test::Sink;
constexpr const char* kKey = "phc_TESTKEY0123456789abcdefghijklmnopqrstuvwxyzAB";

using brindor::testing::eventually;

// Counts this process's threads by name through /proc, which exists on Linux. Used as a difference
// between two moments, not as an absolute number.
size_t telemetry_threads() {
  size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // The full name has 17 characters, so comm shows "brindor-telemet". Asking whether the full
    // name starts with the shortened one would also accept an empty or short name such as
    // "brindor", which the length check rules out.
    n += std::string_view("brindor-telemetry").starts_with(name) && name.size() >= 15;  // the kernel keeps 15 bytes
  }
  return n;
}

// Each test creates a Telemetry handle, passes it to start, and then sends commands by name
// through the shell. Tests that expect the switch itself to queue a heartbeat call complete_setup
// first, since switching usage on before set-up only stores the setting.
class TelemetryCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static because the installed pointer has to stay valid after SetUp returns. The paths are
    // set up once per process, hence the check on the next line.
    static platform::sim::SimKeychain keychain;
    if (!core::paths::is_initialised()) core::paths::init(std::string(core::bundle::kDeveloperId));
    core::secrets::install_keychain(&keychain);
  }

  // The handle outlives the test: a worker it starts is detached and keeps using it.
  telemetry::Telemetry* make_telemetry(const std::string& endpoint, std::optional<std::string> key = kKey) {
    // The fixed day makes heartbeat dates predictable, and the short quiet interval keeps the
    // waits for delivery brief.
    telemetry::TelemetryOptions o{.path = home.path() / "telemetry.toml",
                                  .endpoint = endpoint,
                                  .project_key = std::move(key),
                                  .day_clock = [] { return std::string("2026-10-01"); },
                                  .quiet_interval = 50ms};
    o.handle_job = telemetry::apply_job;
    // Reachable to the end, like the worker: a list that is never destroyed,
    // so the leak checker at exit still sees each one.
    static auto* const kept = new std::vector<telemetry::Telemetry*>();
    return kept->emplace_back(new telemetry::Telemetry(std::move(o)));
  }

  void start(telemetry::Telemetry* t, std::string bundle_id = std::string(core::bundle::kDeveloperId)) {
    Services services;
    // Captures the pointer by value, so the function can outlive this call; the handle itself is
    // kept alive by make_telemetry.
    services.telemetry = [t]() -> telemetry::Telemetry& { return *t; };
    auto table = std::make_shared<CommandTable>();
    add_telemetry_commands(*table, services);
    add_shell_commands(*table, services);
    runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 8});
    shell::Builder builder;
    builder.manage(std::make_shared<app::AppContext>());
    builder.invoke_handler(std::make_shared<Dispatcher>(table, runtime));
    shell.build(builder, shell::BuildContext{std::move(bundle_id), "Brindor", "0", {}});
    shell.start();
  }
  // Returns without waiting, which lets a test have several commands under way at once.
  std::future<shell::InvokeReply> invoke(std::string name, util::Json args = util::Json::object()) {
    return shell.handle().invoke("settings", std::move(name), std::move(args));
  }
  // Waits for the reply without a time limit, so a command that does not answer hangs the test
  // instead of failing it.
  shell::InvokeReply call(std::string name, util::Json args = util::Json::object()) {
    return invoke(std::move(name), std::move(args)).get();
  }
  // The lambda returns by value, so the caller gets a copy taken inside with_store and can inspect
  // it while a worker goes on changing the store.
  static telemetry::Store store_of(telemetry::Telemetry* t) {
    return t->with_store([](telemetry::Store& s) { return s; });
  }
  // Goes straight to the core function, not through the complete_onboarding command, so no
  // telemetry handle is involved. A failed assertion here returns only from this helper.
  static void complete_setup() { ASSERT_TRUE(core::secrets::complete_onboarding()); }

  // Members are destroyed in reverse order: the shell, then this reference to the runtime, and the
  // temporary home last. A detached worker may outlast them all.
  testing::TempHome home;
  std::shared_ptr<util::Runtime> runtime;
  shell::test::RunningShell shell;
};

TEST_F(TelemetryCommandsTest, StateOfAFreshInstallation) {
  start(make_telemetry("http://127.0.0.1:9/batch"));
  auto reply = call("get_telemetry_state");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->text(), R"({"enabled":false,"performance_enabled":false,"configured":true,"channel":"trial"})");
}

// The release build is on the release channel; the developer and audit builds are trial builds.
struct ChannelCase {
  std::string_view bundle_id;
  std::string_view channel;
};
class TelemetryChannel : public TelemetryCommandsTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(TelemetryChannel, TheBuildNamesTheChannel) {
  start(make_telemetry("http://127.0.0.1:9/batch"), std::string(GetParam().bundle_id));
  auto reply = call("get_telemetry_state");
  ASSERT_TRUE(reply.has_value());
  // Only the bundle id in the BuildContext differs between the cases; the id that SetUp uses for
  // the paths stays the developer one.
  EXPECT_EQ(util::Json::parse(reply->text())["channel"], GetParam().channel);
}

INSTANTIATE_TEST_SUITE_P(Builds, TelemetryChannel,
                         ::testing::Values(ChannelCase{core::bundle::kProductionId, "release"},
                                           ChannelCase{core::bundle::kDeveloperId, "trial"},
                                           ChannelCase{core::bundle::kAuditId, "trial"}));


TEST_F(TelemetryCommandsTest, ABuildWithoutAKeyIsNotConfigured) {
  start(make_telemetry("http://127.0.0.1:9/batch", std::nullopt));
  auto reply = call("get_telemetry_state");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->text(), R"({"enabled":false,"performance_enabled":false,"configured":false,"channel":"trial"})");
}

TEST_F(TelemetryCommandsTest, UsageOnWhileNotSetUpStoresTheSwitchAndRunsNoPass) {
  auto* t = make_telemetry("http://127.0.0.1:9/batch");
  start(t);
  auto reply = call("set_telemetry_enabled", {{"enabled", true}});
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(reply->text(), "null");
  const auto s = store_of(t);
  EXPECT_TRUE(s.enabled);
  EXPECT_TRUE(s.install_id.empty());
  EXPECT_FALSE(t->worker_started());
  // Reads the file from disk, which proves that the switch was saved by the time of the reply,
  // even though no worker ran.
  EXPECT_TRUE(telemetry::Store::load_from(t->path()).enabled);
}

TEST_F(TelemetryCommandsTest, UsageOnTwiceInADayFromManyThreadsGivesOneHeartbeatAndOneWorker) {
  Sink sink(home.path());
  ASSERT_TRUE(sink.up());
  auto* t = make_telemetry(sink.url());
  complete_setup();
  start(t);
  // Workers of earlier tests in the same process are detached and may still be listed, so only the
  // increase after this point is compared.
  const size_t threads_before = telemetry_threads();
  std::vector<std::future<shell::InvokeReply>> replies;
  for (int i = 0; i < 12; ++i) replies.push_back(invoke("set_telemetry_enabled", {{"enabled", true}}));
  for (auto& r : replies) ASSERT_TRUE(r.get().has_value());
  // Delivered: the store lets go of the day's heartbeat.
  ASSERT_TRUE(eventually([&] { return store_of(t).heartbeats.empty() && sink.replies() > 0; }));
  // By now the heartbeat list is empty again, so last_launch_date is what has to keep this call
  // from queuing a second launch on the same day.
  ASSERT_TRUE(call("set_telemetry_enabled", {{"enabled", true}}).has_value());
  const auto names = sink.event_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "app_launched"), 1) << fmt::format("{}", fmt::join(names, ","));
  EXPECT_EQ(store_of(t).last_launch_date, "2026-10-01");
  EXPECT_EQ(telemetry_threads() - threads_before, 1u);
}

TEST_F(TelemetryCommandsTest, UsageOffWhileABatchIsInFlightReturnsOnlyAfterItsPostEnded) {
  Sink sink(home.path(), std::vector<std::string>{"H200"});
  ASSERT_TRUE(sink.up());
  auto* t = make_telemetry(sink.url());
  complete_setup();
  start(t);
  ASSERT_TRUE(call("set_telemetry_enabled", {{"enabled", true}}).has_value());
  // The launch heartbeat's batch reached the service, which holds its reply.
  ASSERT_TRUE(eventually([&] { return !sink.records().empty(); }));
  // Confirms that the batch is still in flight. If the reply had already gone out, the count of 1
  // below would prove nothing about the switch waiting.
  ASSERT_EQ(sink.replies(), 0u);
  auto reply = call("set_telemetry_enabled", {{"enabled", false}});
  ASSERT_TRUE(reply.has_value());
  // Read once, directly after the call and without eventually, because the point is that the
  // command itself waits for the post to end.
  EXPECT_EQ(sink.replies(), 1u) << "the switch returned while the batch was still being sent";
  EXPECT_FALSE(store_of(t).enabled);
  // The delivered heartbeat is retired before the folder goes.
  EXPECT_TRUE(eventually([&] { return store_of(t).heartbeats.empty(); }));
}

TEST_F(TelemetryCommandsTest, OnboardingRunsThePassWhenUsageIsOn) {
  auto* t = make_telemetry("http://127.0.0.1:9/batch");
  start(t);
  ASSERT_TRUE(call("complete_onboarding").has_value());
  EXPECT_TRUE(store_of(t).install_id.empty()) << "neither current terms nor usage: no pass";
  // Set directly in the store, not through the command, so that the id and heartbeat found below
  // can only come from the onboarding pass.
  t->with_store([](telemetry::Store& s) { s.enabled = true; });
  ASSERT_TRUE(call("complete_onboarding").has_value());
  EXPECT_FALSE(store_of(t).install_id.empty());
  // No Sink runs in this test, so the heartbeat is not delivered and can be checked without
  // waiting.
  EXPECT_EQ(store_of(t).heartbeats, std::vector<std::string>{"2026-10-01"});
}

TEST_F(TelemetryCommandsTest, DeleteResetAndTheRecordedEventsAnswerNull) {
  auto* t = make_telemetry("http://127.0.0.1:9/batch");
  start(t);
  t->with_store([](telemetry::Store& s) {
    s.install_id = "old";
    // Indexing alone creates an empty bucket for that day.
    s.rollup["2026-09-30"];
  });
  ASSERT_EQ(call("telemetry_reset_id")->text(), "null");
  // A reset replaces the id but leaves the collected day in place; the delete command after it is
  // what empties the rollup.
  EXPECT_NE(store_of(t).install_id, "old");
  EXPECT_EQ(store_of(t).rollup.size(), 1u);
  ASSERT_EQ(call("telemetry_delete_data")->text(), "null");
  EXPECT_TRUE(store_of(t).rollup.empty());
  EXPECT_EQ(call("record_pack_interest", {{"key", "pack_interest_medical"}})->text(), "null");
  EXPECT_EQ(call("record_try_it_finished", {{"firstPress", "never"}, {"hotkeyChangedTo", "fn"}, {"endedBy", "skip"}})
                ->text(),
            "null");
  // The same call as above without hotkeyChangedTo. It must fail, and the error has to name the
  // missing argument by its camel-case key.
  auto missing = call("record_try_it_finished", {{"firstPress", "never"}, {"endedBy", "skip"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().text().find("hotkeyChangedTo"), std::string::npos) << missing.error().text();
}

}  // namespace
}  // namespace brindor::app::commands
