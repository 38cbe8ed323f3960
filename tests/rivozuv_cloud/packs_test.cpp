// The vocabulary packs and the Rivozuv switch through their rows: against a
// scripted sidecar on an ephemeral port, and against the real voice-server
// under a real supervisor whose host counts the restarts.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/app_context.h"
#include "app/commands/dispatcher.h"
#include "app/commands/vocab_commands.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "core/secrets_updates.h"
#include "dictionary/route.h"
#include "inference/inference_process.h"
#include "inference/sidecar_env.h"
#include "inference/supervisor.h"
#include "paths_once.h"
#include "platform/posix/process.h"
#include "rivozuv_cloud/packs.h"
#include "shell_fixture.h"
#include "support/eventually.h"
#include "support/ports.h"
#include "support/scripted_http_server.h"
#include "support/temp_home.h"
#include "util/log.h"
#include "util/runtime.h"

namespace brindor::rivozuv_cloud {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brindor::testing::HttpRoute;
using brindor::testing::ScriptedHttpServer;
using brindor::testing::TempHome;
using util::Json;

// Folds success and failure into one string, so that a test can compare either with a literal. An
// error value that is a JSON string is used bare, without its quotes; other values appear as their
// text.
std::string reply_text(const shell::InvokeReply& reply) {
  if (reply) return reply->text();
  const auto v = reply.error().value();
  return "error: " + (v.is_string() ? v.get<std::string>() : reply.error().text());
}

using brindor::testing::eventually;

// `enabled_packs` as Python's tomllib reads the settings file.
std::string enabled_packs_by_tomllib() {
  // Each failure comes back as text too, so it shows up in the failed comparison instead of
  // passing unnoticed.
  const auto python = platform::posix::find_program("python3");
  if (!python) return "python3 is not installed";
  // With -c, argv[1] is the first argument after the script, here the settings path. A missing
  // table or key prints null, which differs from an empty list, and print adds the newline that
  // the expected strings end with.
  static constexpr const char* kScript =
      "import json, sys, tomllib\n"
      "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
      "print(json.dumps(d.get('vocab', {}).get('enabled_packs')))\n";
  auto run = platform::posix::run_tool(*python, {"-c", kScript, core::secrets::settings_path().string()},
                                       platform::posix::minimal_environment(), std::chrono::seconds(30));
  if (!run) return run.error().message;
  return run->output;
}

// Counts the supervisor's finished restarts (occasion 1).
class CountingHost final : public inference::SupervisorHost {
 public:
  void inference_status_shown(std::string_view, const std::optional<std::string>&) override {}
  void spawn_onboarding_reconcile(uint8_t occasion) override {
    if (occasion == 1) ++restarts;
    if (occasion == 0) ++launches;
  }
  void remove_snippet_near_misses() override {}
  // Atomic because the test thread polls the counters while the supervisor's work goes on
  // elsewhere.
  std::atomic<int> restarts{0};
  std::atomic<int> launches{0};
};

// Sends commands through a running shell, dispatcher and command table, so the tests see the
// replies a caller of the command would see. The platform is simulated. No supervisor is managed
// unless a test adds one.
class PacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data folder can only be resolved once the identifier is set, so this comes before the
    // first use of a path.
    testing::init_paths_once();
    fs::create_directories(core::paths::app_data_dir());
    util::log::install({log});
    platform = std::shared_ptr<platform::Platform>(platform::Platform::make_sim());
    app::commands::Services services{platform};
    services.dictionary_route = std::make_shared<dictionary::route::Route>();
    auto table = std::make_shared<app::commands::CommandTable>();
    app::commands::add_vocab_commands(*table, services);
    shell::Builder builder;
    builder.manage(std::make_shared<app::AppContext>());
    builder.manage(runtime);
    builder.invoke_handler(std::make_shared<app::commands::Dispatcher>(table, runtime));
    shell.build(builder);
    shell.start();
  }
  // Goes from the user to the used: the child process first, then the shell, and last the runtime
  // that both work on. The sidecar is null in tests that did not start one. Clearing the port
  // variable keeps one test's address out of the next.
  void TearDown() override {
    if (sidecar) sidecar->shutdown();
    shell.stop();
    runtime->shutdown();
    ::unsetenv("BRINDOR_INFERENCE_PORT");
  }

  // Blocks until the command has replied, so settings and log lines can be checked right
  // afterwards. Work that the command only sets off, such as a restart, may still be going on.
  std::string call(std::string name, Json args = Json::object()) {
    return reply_text(shell.handle().invoke("manage", std::move(name), std::move(args)).get());
  }
  // The scripted sidecar is found through the build's port.
  void point_at(uint16_t port) { ::setenv("BRINDOR_INFERENCE_PORT", std::to_string(port).c_str(), 1); }
  size_t lines_starting(std::string_view prefix) const {
    size_t n = 0;
    for (const auto& m : log->messages()) n += m.starts_with(prefix) ? 1 : 0;
    return n;
  }

  // Declared first and therefore destroyed last, after the members that may still use the folder.
  TempHome home;
  std::shared_ptr<util::log::CaptureSink> log = std::make_shared<util::log::CaptureSink>();
  std::shared_ptr<platform::Platform> platform;
  std::shared_ptr<util::Runtime> runtime = std::make_shared<util::Runtime>(util::Runtime::Options{2, 4});
  std::shared_ptr<inference::InferenceProcess> sidecar;
  shell::test::RunningShell shell;
};

HttpRoute packs_route(std::string body, unsigned status = 200) {
  HttpRoute r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

TEST_F(PacksTest, TheScriptedSidecarsAnswers) {
  // Both expected texts are prefixes: only as many characters as they hold are compared. That
  // leaves the parser's own wording after "vocab_packs parse: " open.
  struct Case {
    std::string name;
    HttpRoute route;
    std::string listed;
    std::string enable_calendar;
  };
  // The rows separate malformed data from failure. A missing or wrongly typed list counts as
  // empty, so calendar is unknown, while a bad status or body is an error for both commands.
  // "available" must be a real boolean, since the text "true" does not enable a pack. Elements
  // that are not objects pass through untouched, and in objects "enabled" is replaced by what the
  // settings say: the entry with id 7 claims true and is listed as false.
  const std::vector<Case> cases{
      {"no packs", packs_route(R"({"other":1})"), "[]", "error: unknown vocab pack: calendar"},
      {"packs not a list", packs_route(R"({"packs":{"id":"calendar"}})"), "[]", "error: unknown vocab pack: calendar"},
      {"available as text", packs_route(R"({"packs":[{"id":"calendar","available":"true"}]})"),
       R"([{"available":"true","enabled":false,"id":"calendar"}])", "error: vocab pack not available yet: calendar"},
      {"a non-object element and an id that is not text",
       packs_route(R"({"packs":[5,"calendar",{"id":7,"enabled":true},{"id":"calendar","available":true,"enabled":true,"x":[1]}]})"),
       R"([5,"calendar",{"enabled":false,"id":7},{"available":true,"enabled":false,"id":"calendar","x":[1]}])", "null"},
      {"a failing status", packs_route("oops", 500), "error: GET /vocab_packs: HTTP 500",
       "error: GET /vocab_packs: HTTP 500"},
      {"a body that is not JSON", packs_route("{not json"), "error: vocab_packs parse: ", "error: vocab_packs parse: "},
  };
  for (const auto& c : cases) {
    // A new home for each case, so that a pack enabled in one is not found enabled in the next.
    TempHome fresh;
    fs::create_directories(core::paths::app_data_dir());
    ScriptedHttpServer server({{"/vocab_packs", c.route}});
    point_at(server.port());
    EXPECT_EQ(call("get_vocab_packs").substr(0, c.listed.size()), c.listed) << c.name;
    // Success is "null" even though no supervisor is there to restart anything.
    EXPECT_EQ(call("set_vocab_pack_enabled", {{"id", "calendar"}, {"enabled", true}}).substr(0, c.enable_calendar.size()),
              c.enable_calendar)
        << c.name;
    const bool enabled = c.enable_calendar == "null";
    // A refused or failed enable must leave the settings without the pack.
    EXPECT_EQ(core::secrets::load().vocab.enabled_packs, enabled ? std::vector<std::string>{"calendar"}
                                                           : std::vector<std::string>{})
        << c.name;
    // Only the mixed list gets here. Index 3 is its calendar object, after the 5, the bare text
    // and the entry with id 7.
    if (enabled) {
      // Listed as enabled now, from the settings, whatever the sidecar said.
      EXPECT_EQ(Json::parse(call("get_vocab_packs"))[3]["enabled"], true) << c.name;
    }
    for (const auto& seen : server.requests()) {
      EXPECT_EQ(seen.target, "/vocab_packs");
      EXPECT_TRUE(seen.headers.count("x-brindor-token")) << "the per-run token goes with every request";
    }
  }
}

TEST_F(PacksTest, DisablingNeverAsksTheSidecarAndWorksWhileItIsDown) {
  // A reserved port where nothing listens, so a request to the sidecar fails and a reply of "null"
  // shows that none was needed.
  const brindor::testing::PortLease nobody = brindor::testing::reserve_port();
  point_at(nobody.port());
  EXPECT_EQ(call("set_vocab_pack_enabled", {{"id", "tech"}, {"enabled", false}}), "null");
  EXPECT_FALSE(fs::exists(core::secrets::settings_path())) << "nothing to change, nothing written";
  EXPECT_EQ(lines_starting("vocab: pack"), 0u);

  // Written straight to the settings, because enabling through the command would need the sidecar
  // that is down.
  ASSERT_TRUE(core::secrets::set_vocab_pack_enabled("tech", true));
  ASSERT_TRUE(core::secrets::set_vocab_pack_enabled("calendar", true));
  EXPECT_EQ(call("set_vocab_pack_enabled", {{"id", "tech"}, {"enabled", false}}), "null");
  EXPECT_EQ(enabled_packs_by_tomllib(), "[\"calendar\"]\n");
  EXPECT_TRUE(log->contains("vocab: pack 'tech' disabled; restarting inference"));
  // Enabling asks the sidecar first, even for a pack already enabled.
  EXPECT_EQ(call("set_vocab_pack_enabled", {{"id", "calendar"}, {"enabled", true}}).rfind(
                "error: GET /vocab_packs failed: ", 0),
            0u);
  EXPECT_EQ(call("get_vocab_packs").rfind("error: GET /vocab_packs failed: ", 0), 0u);
}

// The real voice-server under a real supervisor: one restart per change,
// none for an unchanged value, and the sidecar started again with the pack.
TEST_F(PacksTest, TheRealSidecarRestartsOncePerChange) {
  const brindor::testing::PortLease port = brindor::testing::reserve_port();
  const fs::path bin = brindor::testing::build_dir() / "bin" / "voice-server";
  if (!fs::exists(bin)) GTEST_SKIP() << "voice-server is not built at " << bin;
  // Kept in the fixture rather than in a local, so that TearDown shuts the process down even when
  // an ASSERT leaves the test early.
  sidecar = std::make_shared<inference::InferenceProcess>(bin, "127.0.0.1", port.port());
  sidecar->attach_runtime(runtime);
  auto host = std::make_shared<CountingHost>();
  // The environment comes from a callback and not from a fixed value, so a restart can pick up
  // packs changed in the settings since the launch.
  auto supervisor = std::make_shared<inference::Supervisor>(
      shell.handle(), sidecar, runtime, host, [this] { return inference::build_inference_env(*platform->system_facts); });
  shell.handle().manage(supervisor);
  supervisor->start_inference_async();
  // Later steps count restarts from zero, so the first launch must be finished before any setting
  // is changed.
  ASSERT_TRUE(eventually([&] { return host->launches.load() == 1; }, 60s)) << "the sidecar did not start";

  const Json listed = Json::parse(call("get_vocab_packs"));
  std::vector<std::string> ids;
  for (const auto& p : listed) {
    ids.push_back(p["id"]);
    EXPECT_EQ(p["enabled"], false);
    EXPECT_EQ(p["available"], true);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"calendar", "tech"}));

  EXPECT_EQ(call("set_vocab_pack_enabled", {{"id", "calendar"}, {"enabled", true}}), "null");
  // The command's reply does not mean that the new process is up, hence the wait before its
  // environment is read.
  ASSERT_TRUE(eventually([&] { return host->restarts.load() == 1; }, 60s));
  EXPECT_EQ(sidecar->env_value("MERLOW_VOCAB_PACKS"), "calendar");
  EXPECT_EQ(enabled_packs_by_tomllib(), "[\"calendar\"]\n");
  for (const auto& p : Json::parse(call("get_vocab_packs"))) EXPECT_EQ(p["enabled"], p["id"] == "calendar");

  // Four calls that must not restart: calendar is already on, tech already off, the switch already
  // off, and "nope" is unknown. An unwanted restart would show in the counts checked below.
  EXPECT_EQ(call("set_vocab_pack_enabled", {{"id", "calendar"}, {"enabled", true}}), "null");
  EXPECT_EQ(call("set_vocab_pack_enabled", {{"id", "tech"}, {"enabled", false}}), "null");
  EXPECT_EQ(call("set_rivozuv_enabled", {{"enabled", false}}), "null");
  EXPECT_EQ(call("set_vocab_pack_enabled", {{"id", "nope"}, {"enabled", true}}), "error: unknown vocab pack: nope");
  // The switch restarts in developer builds.
  EXPECT_EQ(call("set_rivozuv_enabled", {{"enabled", true}}), "null");
  ASSERT_TRUE(eventually([&] { return host->restarts.load() == 2; }, 60s));
  EXPECT_EQ(call("set_vocab_pack_enabled", {{"id", "calendar"}, {"enabled", false}}), "null");
  ASSERT_TRUE(eventually([&] { return host->restarts.load() == 3; }, 60s));
  // With no pack left the variable is absent, not set to an empty text.
  EXPECT_FALSE(sidecar->env_value("MERLOW_VOCAB_PACKS").has_value());
  EXPECT_EQ(enabled_packs_by_tomllib(), "[]\n");
  // Two lines for calendar going on and off, one for the switch, and so three restarts. The
  // unchanged calls must not log a change either.
  EXPECT_EQ(lines_starting("vocab: pack '"), 2u);
  EXPECT_EQ(lines_starting("rivozuv: enabled="), 1u);
  EXPECT_EQ(lines_starting("inference: user-requested restart"), 3u);
  EXPECT_EQ(host->restarts.load(), 3);
}

}  // namespace
}  // namespace brindor::rivozuv_cloud
