// The rows around the cloud run (status, consent, profile, the switch, the
// invitation and the two seedings), called as a page calls them through the
// headless shell, each in a temporary HOME.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "app/app_context.h"
#include "app/commands/dispatcher.h"
#include "app/commands/vocab_commands.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "dictionary/learned.h"
#include "dictionary/route.h"
#include "dictionary/store.h"
#include "paths_once.h"
#include "platform/posix/process.h"
#include "platform/sim/sim_account_info.h"
#include "rivozuv_cloud/seeding.h"
#include "rivozuv_cloud/state.h"
#include "rivozuv_cloud/status.h"
#include "rivozuv_cloud/switches.h"
#include "shell_fixture.h"
#include "support/temp_home.h"
#include "util/log.h"
#include "util/runtime.h"

namespace brindor::rivozuv_cloud {
namespace {

namespace fs = std::filesystem;
using brindor::testing::read_file;
using brindor::testing::TempHome;
using brindor::testing::write_file;
using util::Json;

// Texts exactly as a page gets them, without the 'error: ' that reply_text puts in front.
constexpr std::string_view kRefusal = "Rivozuv is only available in Brindor Dev.";
constexpr std::string_view kNoSnoozeLeft = "no Remind me later left on the Rivozuv invitation";

// Folds success and failure into one string, so a test compares a single value. An error that is a
// JSON string is unwrapped and shows no quotes; other error values appear as their JSON text.
std::string reply_text(const shell::InvokeReply& reply) {
  if (reply) return reply->text();
  const auto v = reply.error().value();
  return "error: " + (v.is_string() ? v.get<std::string>() : reply.error().text());
}

// The [vocab] table as Python's tomllib reads the settings file, keys sorted.
std::string vocab_table_by_tomllib() {
  // A second, independent TOML reader checks the file on disk, so a mistake shared by the
  // program's own reader and writer would still show. The tomllib module comes with Python 3.11
  // and later.
  const auto python = platform::posix::find_program("python3");
  // Problems come back as plain text in place of JSON, so a failing comparison prints the cause.
  if (!python) return "python3 is not installed";
  static constexpr const char* kScript =
      "import json, sys, tomllib\n"
      "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
      "print(json.dumps(d.get('vocab', {}), sort_keys=True))\n";
  // The settings path goes in as an argument, not pasted into the script, so no quoting is needed.
  // The time limit keeps a hanging interpreter from blocking the test.
  auto run = platform::posix::run_tool(*python, {"-c", kScript, core::secrets::settings_path().string()},
                                       platform::posix::minimal_environment(), std::chrono::seconds(30));
  if (!run) return run.error().message;
  return run->output;
}

// A shell with the vocabulary rows over a route, the platform's account and a managed context.
struct Rig {
  // Wires the parts in the order they depend on each other: the platform with its account, the
  // services, the command table, the runtime that runs the commands, then the shell. Temporary
  // HOME and route must exist before, since the commands work on both.
  explicit Rig(std::shared_ptr<dictionary::route::Route> with_route, std::string account_name = {})
      : route(std::move(with_route)) {
    platform = std::shared_ptr<platform::Platform>(platform::Platform::make_sim());
    auto account = std::make_unique<platform::sim::SimAccountInfo>();
    account->set_full_name(std::move(account_name));
    // The simulated account replaces the one of the platform before any command is registered; its
    // name is what identity seeding reads.
    platform->account_info = std::move(account);
    app::commands::Services services{platform};
    // The same route stays reachable as a member, so a test can prepare or inspect the database
    // behind the commands.
    services.dictionary_route = route;
    auto table = std::make_shared<app::commands::CommandTable>();
    app::commands::add_vocab_commands(*table, services);
    runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 1});
    shell::Builder builder;
    builder.manage(std::make_shared<app::AppContext>());
    builder.invoke_handler(std::make_shared<app::commands::Dispatcher>(table, runtime));
    shell.build(builder);
    shell.start();
  }
  // Stopping happens in the destructor body, while the runtime and the route the commands use are
  // still alive.
  ~Rig() { shell.stop(); }

  // Waits for the reply, so the calls of one test run strictly one after another.
  std::string call(std::string name, Json args = Json::object()) {
    return reply_text(shell.handle().invoke("manage", std::move(name), std::move(args)).get());
  }

  std::shared_ptr<dictionary::route::Route> route;
  std::shared_ptr<platform::Platform> platform;
  std::shared_ptr<util::Runtime> runtime;
  // Declared last and therefore destroyed first, before the objects its commands hold on to.
  shell::test::RunningShell shell;
};

// Has to be called after the temporary HOME is in place, because the folder is looked up at that
// moment. The folder is created first, as a new HOME has none.
std::shared_ptr<dictionary::route::Route> database_route() {
  auto route = std::make_shared<dictionary::route::Route>();
  fs::create_directories(core::paths::app_data_dir());
  dictionary::route::open_at_launch(*route, core::paths::app_data_dir(), [] { return int64_t{1'772'366'400'000}; });
  return route;
}

// A route without a database, in the state a failed opening leaves behind: writers get the
// read-only error.
std::shared_ptr<dictionary::route::Route> read_only_route() {
  auto route = std::make_shared<dictionary::route::Route>();
  (void)route->set_read_only(dictionary::Paths::make(core::paths::app_data_dir()));
  return route;
}

class RivozuvRows : public ::testing::Test {
 protected:
  void SetUp() override {
    // Paths are set up once for the whole process and not per test, so this call has to be
    // harmless when repeated.
    testing::init_paths_once();
    fs::create_directories(core::paths::app_data_dir());
    // The capture sink belongs to this test's fixture, so lines logged by an earlier test do not
    // count here.
    util::log::install({log});
  }
  // As a member it is built before SetUp runs, so the folder created there already lies in the
  // temporary HOME.
  TempHome home;
  std::shared_ptr<util::log::CaptureSink> log = std::make_shared<util::log::CaptureSink>();
};

TEST_F(RivozuvRows, TheSwitchWritesOnlyAChangeAndLogsItsRestart) {
  Rig rig(database_route());
  EXPECT_EQ(rig.call("get_rivozuv_enabled"), "false");
  // The switch is off by default, so this asks for the value it already has, and the settings file
  // must not even be created.
  EXPECT_EQ(rig.call("set_rivozuv_enabled", {{"enabled", false}}), "null");
  EXPECT_FALSE(fs::exists(core::secrets::settings_path())) << "an unchanged value writes nothing";
  EXPECT_EQ(rig.call("set_rivozuv_enabled", {{"enabled", true}}), "null");
  EXPECT_EQ(rig.call("get_rivozuv_enabled"), "true");
  // Read through Python, which shows that the value reached the file and not just the memory of
  // the process.
  EXPECT_NE(vocab_table_by_tomllib().find(R"("rivozuv_enabled": true)"), std::string::npos) << vocab_table_by_tomllib();
  // The time is compared because a rewrite with the same content would leave the text equal.
  const auto mtime = fs::last_write_time(core::secrets::settings_path());
  EXPECT_EQ(rig.call("set_rivozuv_enabled", {{"enabled", true}}), "null");
  EXPECT_EQ(fs::last_write_time(core::secrets::settings_path()), mtime);
  size_t lines = 0;
  for (const auto& m : log->messages()) lines += m.starts_with("rivozuv: enabled=") ? 1 : 0;
  // Three calls to the switch but one real change, so one line, and with it one restart.
  EXPECT_EQ(lines, 1u);
  EXPECT_TRUE(log->contains("rivozuv: enabled=true; restarting inference"));
}

TEST_F(RivozuvRows, TwoSnoozesThenNoneAndTheInvitationFlags) {
  Rig rig(database_route());
  EXPECT_EQ(rig.call("get_rivozuv_invited"), "false");
  EXPECT_EQ(rig.call("get_rivozuv_invite_snoozes_left"), "2");
  EXPECT_EQ(rig.call("snooze_rivozuv_invite"), "null");
  EXPECT_EQ(rig.call("get_rivozuv_invite_snoozes_left"), "1");
  // While a snooze runs the invitation counts as already made, which keeps the card from showing.
  EXPECT_EQ(rig.call("get_rivozuv_invited"), "true");
  // The command reads the system clock itself, so the test takes the time on both sides of the
  // call and accepts any result in between.
  const auto before = static_cast<int64_t>(util::unix_seconds(util::system_clock().now()));
  EXPECT_EQ(rig.call("snooze_rivozuv_invite"), "null");
  const auto after = static_cast<int64_t>(util::unix_seconds(util::system_clock().now()));
  EXPECT_EQ(rig.call("get_rivozuv_invite_snoozes_left"), "0");
  const std::string written = read_file(core::secrets::settings_path());
  // The third request is refused. The file text taken just before proves that the refusal did not
  // extend the running snooze.
  EXPECT_EQ(rig.call("snooze_rivozuv_invite"), "error: " + std::string(kNoSnoozeLeft));
  EXPECT_EQ(read_file(core::secrets::settings_path()), written) << "a refused snooze writes nothing";

  const Json vocab = Json::parse(vocab_table_by_tomllib());
  // The file counts snoozes used, while the row answers how many are left: 2 used leaves 0.
  EXPECT_EQ(vocab["rivozuv_invite_snoozes"], 2);
  const int64_t until = vocab["rivozuv_invite_snoozed_until"].get<int64_t>();
  // 604,800 seconds are seven days of 86,400, counted from the second snooze and not from the
  // first.
  EXPECT_GE(until, before + 604'800);
  EXPECT_LE(until, after + 604'800);
  // Seven days on, the card is offered again; accepted or closed, never again.
  util::ManualClock clock(util::SystemTime(std::chrono::seconds(until - 1)));
  // One second before the stored time the snooze still holds; at exactly that time it is over, so
  // the end itself no longer belongs to it.
  EXPECT_TRUE(rivozuv_invited(clock));
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(rivozuv_invited(clock));
  EXPECT_EQ(rig.call("close_rivozuv_invite"), "null");
  // The clock is already past the snooze, so the closed flag alone must be what gives true here.
  EXPECT_TRUE(rivozuv_invited(clock));
  EXPECT_EQ(rig.call("mark_rivozuv_invited"), "null");
  const Json flags = Json::parse(vocab_table_by_tomllib());
  // Closing and accepting are two flags, and setting the second leaves the first in place.
  EXPECT_EQ(flags["rivozuv_invited"], true);
  EXPECT_EQ(flags["rivozuv_invite_closed"], true);
}

TEST_F(RivozuvRows, AHandEditedSnoozeCountLeavesNone) {
  // Five used is more than the two allowed. The difference must stop at zero, since a negative
  // number would reach the page.
  write_file(core::secrets::settings_path(), "[vocab]\nrivozuv_invite_snoozes = 5\n");
  Rig rig(database_route());
  EXPECT_EQ(rig.call("get_rivozuv_invite_snoozes_left"), "0");
  EXPECT_EQ(rig.call("snooze_rivozuv_invite"), "error: " + std::string(kNoSnoozeLeft));
}

TEST_F(RivozuvRows, ConsentAndProfileThroughTheRows) {
  Rig rig(database_route());
  // Withdrawing a consent that was never given changes nothing, so no state file appears.
  EXPECT_EQ(rig.call("set_rivozuv_cloud_consent", {{"consent", false}}), "null");
  EXPECT_FALSE(fs::exists(state_path()));
  // A null for readExisting is treated like a missing argument, not refused as a wrong type.
  EXPECT_EQ(rig.call("set_rivozuv_cloud_consent", {{"consent", true}, {"readExisting", nullptr}}), "null");
  const CloudState s = load_state();
  ASSERT_TRUE(s.consented_at);
  EXPECT_GT(s.last_sent_ts, 0) << "absent readExisting reads only later dictations";
  // Both marks start at the moment of consent, which keeps earlier dictations out of reach.
  EXPECT_EQ(s.read_floor_ts, s.last_sent_ts);
  EXPECT_EQ(rig.call("get_rivozuv_profile"), R"({"i_am":"","i_dictate":""})");
  // Runs of blanks and line breaks become one space and the ends are trimmed. The reply carries
  // the cleaned profile, so the page can show what was stored.
  EXPECT_EQ(rig.call("set_rivozuv_profile", {{"iAm", "  I  am\n a   nurse "}, {"iDictate", "notes"}}),
            R"({"i_am":"I am a nurse","i_dictate":"notes"})");
  EXPECT_EQ(rig.call("get_rivozuv_profile"), R"({"i_am":"I am a nurse","i_dictate":"notes"})");
  EXPECT_TRUE(load_state().consented_at) << "the profile's save keeps the consent";

  fs::remove(state_path());
  // A directory at the path of the state file makes saving fail. The real file has to go first, as
  // both cannot share the name.
  fs::create_directories(state_path());
  EXPECT_EQ(rig.call("set_rivozuv_cloud_consent", {{"consent", true}}), "error: Could not save. Try again.");
  // Withdrawing was a quiet success with no state file, but here it reports the failure, so the
  // page cannot show a withdrawal that was not saved.
  EXPECT_EQ(rig.call("set_rivozuv_cloud_consent", {{"consent", false}}), "error: Could not save. Try again.");
  EXPECT_EQ(rig.call("set_rivozuv_profile", {{"iAm", "a"}, {"iDictate", "b"}}), "error: Could not save. Try again.");
}

TEST_F(RivozuvRows, TheEngineIsLocalWithoutARouteAndCloudWithAKey) {
  CloudState s;
  s.consented_at = "2026-03-18T10:00:00+01:00";
  {
    // The state is written under the same lock the program uses for it, and the block releases it
    // before any command runs.
    std::lock_guard lock(state_write_lock());
    ASSERT_TRUE(write_state_at(state_path(), s));
  }
  Rig rig(database_route());
  ::unsetenv("ANTHROPIC_API_KEY");
  // Consent is already on disk, so the missing key alone decides for the local engine.
  EXPECT_EQ(Json::parse(rig.call("get_rivozuv_engine"))["engine"], "local");
  ::setenv("ANTHROPIC_API_KEY", "sk-test-key", 1);
  const Json cloud = Json::parse(rig.call("get_rivozuv_engine"));
  ::unsetenv("ANTHROPIC_API_KEY");
  EXPECT_EQ(cloud["engine"], "cloud");
  EXPECT_EQ(cloud["cloud_consent"], true);
  // The dictionary is new and no run has taken place, so nothing waits to be sent and all ten
  // manual runs are left.
  EXPECT_EQ(cloud["nothing_new"], true);
  EXPECT_EQ(cloud["run_now_left"], 10);
}

// --- seeding -------------------------------------------------------------------

Json seed(std::string trigger, std::string expansion) { return Json{{"trigger", trigger}, {"expansion", expansion}}; }

// Asks the program's own settings loader; the table test below also checks the flag in the file
// through Python.
bool snippets_seeded() { return core::secrets::load().vocab.snippets_seeded; }

TEST_F(RivozuvRows, SnippetSeedingTable) {
  // The flag tells whether seeding is settled, the reply whether anything was added. The two
  // differ where snippets already exist and where the list is empty: nothing is added, yet the
  // question is closed.
  struct Case {
    std::string name;
    Json existing;  // snippets added before, through the seeding store of another call
    Json seeds;
    std::string reply;
    bool flag;
    std::vector<std::string> triggers;  // afterwards
  };
  const Json two = Json::array({seed("sign off", "Best, Ana"), seed("my address", "1 Main St")});
  // The blank trigger is the one case that leaves the flag unset, so a later call may try again.
  // In the last case the triggers differ in case and spacing, share a key, and the first one stays
  // with its spelling.
  const std::vector<Case> cases{
      {"two seeds into an empty table", nullptr, two, "true", true, {"sign off", "my address"}},
      {"a table with a snippet", Json::array({seed("hello there", "Hi!")}), two, "false", true, {"hello there"}},
      {"a blank trigger", nullptr, Json::array({seed("   ", "x")}), "error: snippet phrase is empty", false, {}},
      {"an empty list", nullptr, Json::array(), "false", true, {}},
      {"triggers equal by key", nullptr, Json::array({seed("Sign  Off", "first"), seed(" sign off", "second")}),
       "true", true, {"Sign  Off"}},
  };
  for (const auto& c : cases) {
    // Every case gets its own HOME, since a flag or snippet left by the one before would change
    // the reply.
    TempHome fresh;
    fs::create_directories(core::paths::app_data_dir());
    Rig rig(database_route());
    // A null stands for a table that starts empty; otherwise the snippets go straight into the
    // database, without touching the flag.
    if (c.existing.is_array()) {
      dictionary::learned::SeedStore store(*rig.route->database());
      util::Json body{{"snippets", c.existing}};
      ASSERT_TRUE(store.write_body(body, "test"));
    }
    EXPECT_EQ(rig.call("seed_snippets", {{"seeds", c.seeds}}), c.reply) << c.name;
    EXPECT_EQ(snippets_seeded(), c.flag) << c.name;
    if (c.flag) {
      EXPECT_EQ(Json::parse(vocab_table_by_tomllib()).value("snippets_seeded", false), true) << c.name;
    }
    std::vector<std::string> triggers;
    for (const auto& s : Json::parse(rig.call("get_user_snippets"))) triggers.push_back(s["trigger"]);
    EXPECT_EQ(triggers, c.triggers) << c.name;
    if (c.flag) {
      // Full seeds are offered again and still refused. After the empty list the table has no
      // snippet, so it must be the flag that stops them.
      EXPECT_EQ(rig.call("seed_snippets", {{"seeds", two}}), "false") << c.name;
    }
  }
}

TEST_F(RivozuvRows, SnippetSeedingNeedsTheDatabaseAndKeepsTheFlagUnset) {
  Rig rig(read_only_route());
  // Failure to write is reported and the flag stays unset, so seeding can still happen once the
  // database opens.
  EXPECT_EQ(rig.call("seed_snippets", {{"seeds", Json::array({seed("sign off", "Best")})}}),
            "error: dictionary: the database could not be opened; read-only");
  EXPECT_FALSE(snippets_seeded());
  // A trigger that is a number is refused while the arguments are read. Searching backwards from
  // position 0 matches at the start alone, so this is a prefix test and the details may vary.
  EXPECT_EQ(rig.call("seed_snippets", {{"seeds", Json::array({Json{{"trigger", 5}}})}}).rfind("error: invalid args", 0),
            0u);
}

TEST_F(RivozuvRows, TwoThreadsSeedingAtOnceSeedOnce) {
  const std::vector<vocab_text::UserSnippet> seeds{{"sign off", "Best, Ana", ""}, {"my address", "1 Main St", ""}};
  // Two threads may miss each other in a single try, so the race is repeated, with a new HOME and
  // database each round.
  for (int round = 0; round < 20; ++round) {
    TempHome fresh;
    fs::create_directories(core::paths::app_data_dir());
    auto own = database_route();
    // Both threads wait here until the other has arrived, which brings the two calls as close
    // together as possible.
    std::latch go(2);
    std::array<std::expected<bool, std::string>, 2> got;
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        go.arrive_and_wait();
        // Each thread writes its own slot, and the slots are read after both joins, so the results
        // need no lock.
        got[i] = seeding::seed_snippets(*own, seeds);
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(got[0] && got[1]);
    // One call must answer true and the other false: two true would mean seeding twice, two false
    // not at all.
    EXPECT_NE(*got[0], *got[1]) << "round " << round;
    EXPECT_EQ(own->database()->snippets().size(), 2u);
  }
}

TEST(IdentityTerms, Table) {
  struct Case {
    std::string name;
    std::vector<std::string> terms;
  };
  // First word, last word and full name are taken, so a middle name appears in the full name
  // alone. A single letter is no word of its own but stays within the full name, and a name of one
  // letter gives nothing.
  const std::vector<Case> cases{
      {"Alex Sample", {"Alex", "Sample", "Alex Sample"}},
      {"Alex Kim Sample", {"Alex", "Sample", "Alex Kim Sample"}},
      {"J Sample", {"Sample", "J Sample"}},
      {"Q", {}},
      {"", {}},
      {" \u00a0Zo\u00eb  Sample\u3000", {"Zo\u00eb", "Sample", "Zo\u00eb  Sample"}},
  };
  // The last name has a no-break space and an ideographic space at its ends. Both are trimmed,
  // while the doubled space inside the full name is kept.
  for (const auto& c : cases) EXPECT_EQ(seeding::identity_terms(c.name), c.terms) << c.name;
}

TEST_F(RivozuvRows, IdentitySeedingAddsTheNameOnce) {
  struct Case {
    std::string account;
    std::string reply;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases{
      {"Alex Sample", "true", {"Alex", "Sample", "Alex Sample"}},
      {"J Sample", "true", {"Sample", "J Sample"}},
      {"Q", "false", {}},
  };
  // A name without usable terms answers false but sets the flag too, so the account is not asked
  // again at the next call.
  for (const auto& c : cases) {
    TempHome fresh;
    fs::create_directories(core::paths::app_data_dir());
    Rig rig(database_route(), c.account);
    EXPECT_EQ(rig.call("seed_identity_vocab"), c.reply) << c.account;
    EXPECT_EQ(Json::parse(rig.call("get_user_vocab")).get<std::vector<std::string>>(), c.words) << c.account;
    EXPECT_EQ(Json::parse(vocab_table_by_tomllib()).value("identity_seeded", false), true) << c.account;
    EXPECT_EQ(rig.call("seed_identity_vocab"), "false") << c.account;
  }
}

TEST_F(RivozuvRows, IdentitySeedingOnAReadOnlyDictionaryFailsOnceThenAnswersFalse) {
  Rig rig(read_only_route(), "Alex Sample");
  // Unlike snippet seeding, the failed attempt uses up the one chance: the calls after it answer
  // false and do not repeat the error.
  EXPECT_EQ(rig.call("seed_identity_vocab"), "error: dictionary: the database could not be opened; read-only");
  EXPECT_EQ(rig.call("seed_identity_vocab"), "false");
  EXPECT_EQ(rig.call("seed_identity_vocab"), "false");
}

TEST_F(RivozuvRows, IdentitySeedingWithEveryWordPresentAddsNothing) {
  auto route = database_route();
  // Puts the words in directly, past the settings, so the flag is still unset when the command
  // runs.
  ASSERT_TRUE(route->database()->seed_identity({"Alex", "Sample", "Alex Sample"}));
  Rig rig(route, "Alex Sample");
  // False because no word was new; the flag is set nevertheless, and the three words stay three.
  EXPECT_EQ(rig.call("seed_identity_vocab"), "false");
  EXPECT_TRUE(core::secrets::load().vocab.identity_seeded);
  EXPECT_EQ(Json::parse(rig.call("get_user_vocab")).size(), 3u);
}

// --- a production build without a relay -----------------------------------------

// The flavour is fixed once per process, so the production build runs in a child of its own.
int production_rows() {
  // Has to run before the first path lookup, since the build flavour decides where the data lies
  // and cannot be changed later.
  core::paths::init(std::string(core::bundle::kProductionId));
  TempHome home;
  fs::create_directories(core::paths::app_data_dir());
  // The route is neither opened nor set read-only, so these rows have to answer without a
  // database.
  Rig rig(std::make_shared<dictionary::route::Route>());
  const std::string refusal = "error: " + std::string(kRefusal);
  int bad = 0;
  // Differences are printed and counted instead of asserted, because the parent process learns
  // nothing but the exit status of the child.
  auto expect = [&](const std::string& got, const std::string& want, const char* what) {
    if (got == want) return;
    std::cerr << what << ": " << got << "\n";
    ++bad;
  };
  expect(rig.call("set_rivozuv_enabled", {{"enabled", true}}), refusal, "set_rivozuv_enabled");
  expect(rig.call("mark_rivozuv_invited"), refusal, "mark_rivozuv_invited");
  expect(rig.call("snooze_rivozuv_invite"), refusal, "snooze_rivozuv_invite");
  expect(rig.call("close_rivozuv_invite"), refusal, "close_rivozuv_invite");
  expect(rig.call("set_rivozuv_cloud_consent", {{"consent", true}}), refusal, "set_rivozuv_cloud_consent");
  // Reading the profile is refused along with the writers, unlike the readers checked below.
  expect(rig.call("get_rivozuv_profile"), refusal, "get_rivozuv_profile");
  expect(rig.call("set_rivozuv_profile", {{"iAm", "a"}, {"iDictate", "b"}}), refusal, "set_rivozuv_profile");
  // These readers must not fail, as a page asks them in any build; they answer with the values of
  // an untouched installation.
  expect(rig.call("get_rivozuv_enabled"), "false", "get_rivozuv_enabled");
  expect(rig.call("get_rivozuv_invited"), "false", "get_rivozuv_invited");
  expect(rig.call("get_rivozuv_invite_snoozes_left"), "2", "get_rivozuv_invite_snoozes_left");
  expect(rig.call("get_rivozuv_engine"), local_status().dump(), "get_rivozuv_engine");
  // A refusal has to come before any write, so neither the settings file nor the state file may
  // exist after all these calls.
  if (fs::exists(core::secrets::settings_path()) || fs::exists(state_path())) {
    std::cerr << "a refusal wrote a file\n";
    ++bad;
  }
  return bad;
}

TEST(RivozuvRowsProduction, TheWritersRefuseAndTheReadersAnswer) {
  // In this style the child starts the test program anew instead of forking the running one, so
  // the paths that earlier tests set up are not there yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The number of differences becomes the exit code and zero passes. The function has returned by
  // then, so its shell is stopped and its temporary HOME released before the process ends.
  EXPECT_EXIT(std::_Exit(production_rows()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brindor::rivozuv_cloud
