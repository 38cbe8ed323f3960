// The "Model" submenu: its rows for every catalog shape, the fetch
// generations that keep the newest list, and the click that switches.
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include <fmt/format.h>

#include "models/tray_model_menu.h"
#include "platform/sim/sim_status_menu.h"
#include "util/log.h"

namespace brindor::models::tray_model_menu {
namespace {

using Entry = platform::SubmenuEntry;
using Catalog = TrayModelCatalog;

Entry note(std::string id, std::string label) { return {.kind = Entry::Kind::Note, .id = id, .label = label}; }
// A model row as the menu builds it: the id is the key behind the prefix model:, which on_click()
// uses to tell these rows from the others.
Entry model(std::string key, std::string label, bool checked, bool enabled) {
  return {.kind = Entry::Kind::Check, .id = "model:" + key, .label = label, .checked = checked, .enabled = enabled};
}
Entry sep() { return {.kind = Entry::Kind::Separator}; }
const Entry kLoading = note("model_status_loading", "Loading models…");
const Entry kUnavailable = note("model_status_unavailable", "Models unavailable");
const Entry kRetry{.kind = Entry::Kind::Item, .id = "model_retry", .label = "Retry loading models"};
const Entry kPick = note("model_status_pick", "Pick a model");
const Entry kNone = note("model_status_none", "No models downloaded");
const Entry kRestarting = note("model_status_restarting", "Restarting transcription service…");
const Entry kSwitchFailed = note("model_status_switch_failed", "Couldn't switch models. Try again.");

// The arguments are ordered for the callers, not as in TrayModelInfo, where is_default comes
// before installed and active.
TrayModelInfo info(std::string key, std::string name, std::string tier, bool installed, bool active = false,
                   bool is_default = false) {
  return {key, name, tier, is_default, installed, active};
}

Catalog listed(std::vector<TrayModelInfo> models) { return {Catalog::State::Listed, std::move(models)}; }

// Out of order on purpose: the menu sorts by tier, default, then name bytes.
std::vector<TrayModelInfo> mixed() {
  // Expected order: Tiny, then the balanced rows omega (default), Zeta and beta, then Large, then
  // Custom with its unlisted tier. Zeta precedes beta because names compare by bytes and "Z"
  // (0x5A) is smaller than "b" (0x62). Remote is not installed and gets no row.
  return {
      info("acc", "Large", "accurate", true),
      info("odd", "Custom", "turbo", true),
      info("bal-b", "beta", "balanced", true),
      info("bal-z", "Zeta", "balanced", true),
      info("bal-d", "omega", "balanced", true, /*active=*/true, /*default=*/true),
      info("fast", "Tiny", "fast", true),
      info("remote", "Remote", "fast", false),
  };
}

struct RowCase {
  std::string name;
  RowFacts facts;
  std::vector<Entry> want;
};

TEST(TrayModelRows, EveryShapeOfTheCatalogGivesItsExactRows) {
  // A take, a fetch or a restart disables the model rows, while a failed switch alone adds a line
  // and leaves them enabled. The pick line appears when none of the rows shown is the active one,
  // also when the active model exists but is not installed. In cloud mode the check moves to the
  // cloud row and the active model loses its own; before a first fetch, cloud mode still shows the
  // loading line alone.
  const std::vector<RowCase> cases = {
      {"before the first fetch", {}, {kLoading}},
      {"a first fetch failed", {.catalog = {Catalog::State::Failed, {}}}, {kUnavailable, kRetry}},
      {"sorted by tier, default first, then name bytes; other tiers last",
       {.catalog = listed(mixed())},
       {model("fast", "Tiny · Fast", false, true), model("bal-d", "omega · Balanced", true, true),
        model("bal-z", "Zeta · Balanced", false, true), model("bal-b", "beta · Balanced", false, true),
        model("acc", "Large · Accurate", false, true), model("odd", "Custom · turbo", false, true)}},
      {"the active model is not installed",
       {.catalog = listed({info("a", "A", "fast", true), info("b", "B", "fast", false, true)})},
       {kPick, model("a", "A · Fast", false, true)}},
      {"no model is active",
       {.catalog = listed({info("a", "A", "fast", true)})},
       {kPick, model("a", "A · Fast", false, true)}},
      {"nothing installed", {.catalog = listed({info("a", "A", "fast", false, true)})}, {kNone}},
      {"an empty catalog", {.catalog = listed({})}, {kNone}},
      {"a take runs",
       {.catalog = listed({info("a", "A", "fast", true, true), info("b", "B", "accurate", true)}), .busy = true},
       {model("a", "A · Fast", true, false), model("b", "B · Accurate", false, false)}},
      {"a fetch is in flight",
       {.catalog = listed({info("a", "A", "fast", true, true)}), .fetching = true},
       {model("a", "A · Fast", true, false)}},
      {"restarting after a failed switch",
       {.catalog = listed({info("a", "A", "fast", true, true)}), .restarting = true, .failed = true},
       {kRestarting, kSwitchFailed, sep(), model("a", "A · Fast", true, false)}},
      {"a failed switch alone keeps the rows enabled",
       {.catalog = listed({info("a", "A", "fast", true, true)}), .failed = true},
       {kSwitchFailed, sep(), model("a", "A · Fast", true, true)}},
      {"restarting before the first fetch", {.restarting = true}, {kRestarting, sep(), kLoading}},
      {"cloud with installed models",
       {.catalog = listed({info("a", "A", "fast", true, true)}), .cloud = true},
       {model("__cloud__", "Experimental cloud transcription", true, true), sep(),
        model("a", "A · Fast", false, true)}},
      {"cloud with nothing installed",
       {.catalog = listed({}), .cloud = true},
       {model("__cloud__", "Experimental cloud transcription", true, false), kNone}},
      {"cloud before the first fetch", {.cloud = true}, {kLoading}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(entries_of(build_rows(c.facts)), c.want);
  }
}

TEST(TrayModelRows, TheCatalogIsReadLeniently) {
  // A row is kept if its key is a non-empty string. In row b each other field has the wrong type:
  // the name and tier fall back to empty text and the flags to false, so installed 1 and active
  // "yes" do not count.
  const auto catalog = util::Json::parse(R"({"models": [
      {"key": "a", "display_name": "A", "tier": "fast", "default": true, "installed": true, "active": true},
      {"key": "b", "display_name": 7, "tier": null, "default": "true", "installed": 1, "active": "yes"},
      {"key": "", "display_name": "no key", "installed": true},
      {"display_name": "missing key", "installed": true},
      {"key": 3, "installed": true},
      "not an object"
  ]})");
  EXPECT_EQ(models_from_catalog(catalog),
            (std::vector<TrayModelInfo>{info("a", "A", "fast", true, true, true), info("b", "", "", false)}));
  // A models value that is not a list, or a catalog that is not an object, gives an empty result
  // rather than an error.
  EXPECT_TRUE(models_from_catalog(util::Json::parse(R"({"models": {"key": "a"}})")).empty());
  EXPECT_TRUE(models_from_catalog(util::Json::parse(R"([{"key": "a"}])")).empty());
}

// store() returns whether the snapshot changed. Generation 1 turns loading into failed, 2 changes
// nothing, 4 brings a list, 3 is older than 4 and is dropped, and 5 is newer but a failure, so the
// list stays.
TEST(TrayModelCache, OnlyANewerFetchIsStoredAndAFailureNeverRemovesAList) {
  TrayModelCache cache;
  const FetchResult failure = std::unexpected(std::string("refused"));
  EXPECT_FALSE(cache.store(0, failure)) << "generation 0 is the launch's";
  EXPECT_TRUE(cache.store(1, failure));
  EXPECT_EQ(cache.snapshot().state, Catalog::State::Failed);
  EXPECT_FALSE(cache.store(2, failure)) << "already failed";
  EXPECT_TRUE(cache.store(4, std::vector{info("new", "N", "fast", true)}));
  EXPECT_FALSE(cache.store(3, std::vector{info("old", "O", "fast", true)})) << "older than the stored one";
  EXPECT_FALSE(cache.store(5, failure));
  const auto kept = cache.snapshot();
  EXPECT_EQ(kept.state, Catalog::State::Listed);
  ASSERT_EQ(kept.models.size(), 1u);
  EXPECT_EQ(kept.models[0].key, "new");
}

// A menu over the sim with a main loop and a runtime the test turns by hand,
// and catalog answers the test queues.
class TrayModelMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    util::log::set_max_level(util::log::Level::Debug);
    util::log::install({log});
    ASSERT_TRUE(sim.insert_submenu(kSubmenuId, 0, kTitle));
    // post_main and spawn just queue their work, so nothing runs until a test calls run_main() or
    // run_task(). That lets a test choose how the work of the two sides interleaves.
    menu = std::make_shared<TrayModelMenu>(Hooks{
        .post_main =
            [this](std::function<void()> job) {
              main_jobs.push_back(std::move(job));
              return true;
            },
        .spawn = [this](std::function<void()> task) { tasks.push_back(std::move(task)); },
        .fetch_catalog = [this]() -> std::expected<util::Json, std::string> {
          EXPECT_FALSE(answers.empty()) << "an unscripted fetch";
          // front() on an empty deque is undefined, so an unplanned fetch ends as an error after
          // the expectation has failed.
          if (answers.empty()) return std::unexpected(std::string("unscripted"));
          auto next = answers.front();
          answers.pop_front();
          return next;
        },
        .recorder_busy = [this] { return busy; },
        .cloud_selected = [] { return false; },
        .saved_tier = [] { return std::string("balanced"); },
        .select_backend = [this](const std::string& tier, const std::string& key) -> std::expected<void, std::string> {
          // Recorded before the tier check, so selections also holds the switches that are
          // refused.
          selections.push_back(fmt::format("{} {}", tier, key));
          if (tier != "fast" && tier != "balanced" && tier != "accurate") {
            return std::unexpected(fmt::format("unknown tier: {}", tier));
          }
          return {};
        },
    });
  }
  // The sink is installed for the whole process; without this it would keep collecting in later
  // tests.
  void TearDown() override { util::log::install({}); }

  void launch() {
    // Rows first, registration second: refresh() and apply_rows() do nothing until
    // register_submenu() has been called.
    ASSERT_TRUE(populate_tray_model_submenu(sim, kSubmenuId, menu->current_rows()));
    menu->register_submenu(sim);
  }
  // Runs the main thread's work; every menu change happens in here.
  void run_main() {
    // The queue is emptied before the jobs run, so a job posted by one of them waits for the next
    // round and cannot upset the loop. clear() is there because a moved-from vector has no
    // guaranteed contents.
    auto jobs = std::move(main_jobs);
    main_jobs.clear();
    for (auto& job : jobs) job();
  }
  void run_task(size_t index) {
    // Taken out of the queue before it runs, because the task may queue further work and move the
    // elements around.
    auto task = std::move(tasks.at(index));
    tasks.erase(tasks.begin() + static_cast<std::ptrdiff_t>(index));
    task();
  }
  void run_all() {
    // Tasks can post main jobs and main jobs can spawn tasks, so both queues are turned until
    // neither has work left.
    while (!tasks.empty() || !main_jobs.empty()) {
      while (!tasks.empty()) run_task(0);
      run_main();
    }
  }
  // Each pair is a key and its active flag. The key doubles as the display name and the tier is
  // fast, so key a shows as "a · Fast".
  static util::Json catalog_of(std::vector<std::pair<std::string, bool>> installed_active) {
    util::Json models = util::Json::array();
    for (const auto& [key, active] : installed_active) {
      models.push_back({{"key", key}, {"display_name", key}, {"tier", "fast"}, {"installed", true}, {"active", active}});
    }
    return {{"models", models}};
  }
  std::vector<Entry> shown() const { return sim.submenu(kSubmenuId); }

  platform::sim::SimStatusMenu sim;
  std::shared_ptr<TrayModelMenu> menu;
  std::vector<std::function<void()>> main_jobs;
  std::vector<std::function<void()>> tasks;
  std::deque<std::expected<util::Json, std::string>> answers;
  std::vector<std::string> selections;
  bool busy = false;
  std::shared_ptr<util::log::CaptureSink> log = std::make_shared<util::log::CaptureSink>();
};

TEST_F(TrayModelMenuTest, NothingIsDrawnBeforeTheSubmenuIsRegistered) {
  menu->refresh(true);
  menu->apply_rows();
  EXPECT_TRUE(tasks.empty());
  EXPECT_TRUE(main_jobs.empty());
  launch();
  EXPECT_EQ(shown(), std::vector<Entry>{kLoading});
}

TEST_F(TrayModelMenuTest, TwoFetchesAnsweredInReverseOrderLeaveTheNewerListDrawn) {
  launch();
  menu->refresh(true);
  menu->refresh(true);
  ASSERT_EQ(tasks.size(), 2u);
  // Answers are handed out in the order the tasks run, not the order of the refreshes. Generation
  // 2 runs first and takes "newer"; generation 1 then takes "older", and the cache drops it for
  // being below 2.
  answers = {catalog_of({{"newer", true}}), catalog_of({{"older", true}})};
  run_task(1);  // the second fetch ends first
  run_task(0);
  run_main();
  EXPECT_EQ(shown(), std::vector<Entry>{model("newer", "newer · Fast", true, true)});
  EXPECT_TRUE(log->contains("dropped stale gen"));
}

TEST_F(TrayModelMenuTest, AFirstFailureOffersARetryThatRecovers) {
  launch();
  menu->refresh(true);
  // Draws while the fetch is still queued: with nothing listed yet, a fetch in flight keeps the
  // loading line.
  run_main();
  EXPECT_EQ(shown(), std::vector<Entry>{kLoading}) << "in flight";
  answers = {std::unexpected(std::string("GET /models/catalog timed out after 5s"))};
  run_all();
  EXPECT_EQ(shown(), (std::vector<Entry>{kUnavailable, kRetry}));
  EXPECT_TRUE(log->contains("tray model menu: catalog fetch 1 failed: GET /models/catalog timed out after 5s"));

  answers = {catalog_of({{"a", true}})};
  ASSERT_TRUE(menu->on_click("model_retry"));
  run_all();
  EXPECT_EQ(shown(), std::vector<Entry>{model("a", "a · Fast", true, true)});

  answers = {std::unexpected(std::string("refused"))};
  menu->refresh(true);
  run_all();
  EXPECT_EQ(shown(), std::vector<Entry>{model("a", "a · Fast", true, true)}) << "a later failure keeps the rows";
}

TEST_F(TrayModelMenuTest, ASwitchShowsRestartingAndTheCheckMovesWhenRunningIsReported) {
  launch();
  answers = {catalog_of({{"a", true}, {"b", false}})};
  menu->refresh(true);
  run_all();
  ASSERT_TRUE(menu->on_click("model:b"));
  run_main();
  // The check stays on a while b is being started, and both rows are locked until "running" is
  // reported.
  EXPECT_EQ(shown(), (std::vector<Entry>{kRestarting, sep(), model("a", "a · Fast", true, false),
                                         model("b", "b · Fast", false, false)}));
  EXPECT_TRUE(log->contains(R"(tray model select: switching to "b" (tier "fast"))"));
  menu->inference_status_shown("starting");
  // The switch was spawned as a task, so the menu could show the restart line before
  // select_backend was called.
  run_task(0);  // the switch
  EXPECT_EQ(selections, std::vector<std::string>{"fast b"});
  run_main();
  EXPECT_EQ(shown().front(), kRestarting) << "the sidecar still starts";
  // Scripted before the status call because "running" starts a fetch, and it is that new catalog
  // which moves the check to b.
  answers = {catalog_of({{"a", false}, {"b", true}})};
  menu->inference_status_shown("running");
  run_all();
  EXPECT_EQ(shown(), (std::vector<Entry>{model("a", "a · Fast", false, true), model("b", "b · Fast", true, true)}));
}

TEST_F(TrayModelMenuTest, RefusedClicksChangeNothing) {
  launch();
  answers = {catalog_of({{"a", true}, {"b", false}})};
  menu->refresh(true);
  run_all();
  struct Case {
    std::string id;
    bool busy;
    std::string line;
  };
  // All three ids are model rows, so on_click() returns true even though the click is turned down;
  // false is for ids the menu does not take, among them "model:" with no key after it.
  const std::vector<Case> cases = {
      {"model:zzz", false, R"(tray model select: ignored "zzz" (no such row))"},
      {"model:a", false, R"(tray model select: ignored "a" (already selected))"},
      {"model:b", true, R"(tray model select: ignored "b" (rows locked))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    busy = c.busy;
    ASSERT_TRUE(menu->on_click(c.id));
    run_all();
    EXPECT_TRUE(log->contains(c.line));
  }
  EXPECT_TRUE(selections.empty());
  EXPECT_FALSE(menu->on_click("model:"));
  EXPECT_FALSE(menu->on_click("audio_dev:x"));
  busy = true;
  menu->apply_rows();
  run_main();
  EXPECT_EQ(shown(), (std::vector<Entry>{model("a", "a · Fast", true, false), model("b", "b · Fast", false, false)}));
}

TEST_F(TrayModelMenuTest, AnOddTierFailsTheSwitchAndTheLineStaysUntilTheNextSwitch) {
  launch();
  util::Json odd = catalog_of({{"a", true}});
  // Neither added row has an active field, which reads as false. turbo reaches select_backend
  // unchanged and is refused there, not by the menu.
  odd["models"].push_back({{"key", "odd"}, {"display_name", "Odd"}, {"tier", "turbo"}, {"installed", true}});
  odd["models"].push_back({{"key", "blank"}, {"display_name", "Blank"}, {"tier", ""}, {"installed", true}});
  answers = {odd};
  menu->refresh(true);
  run_all();
  menu->on_select("odd");
  run_all();
  EXPECT_EQ(selections, std::vector<std::string>{"turbo odd"});
  EXPECT_TRUE(log->contains(R"(tray model select: "odd" failed: unknown tier: turbo)"));
  EXPECT_EQ(shown().front(), kSwitchFailed);
  menu->apply_rows();
  run_main();
  EXPECT_EQ(shown().front(), kSwitchFailed) << "stays";

  menu->on_select("blank");  // no tier in the catalog: the saved one
  run_main();
  EXPECT_EQ(shown().front(), kRestarting) << "the next switch clears the failure";
  EXPECT_NE(shown().at(1), kSwitchFailed);
  run_all();
  EXPECT_EQ(selections.back(), "balanced blank");
  EXPECT_NE(shown().front(), kSwitchFailed);
}

TEST_F(TrayModelMenuTest, OnlyTheNewestApplicationIsDrawn) {
  launch();
  menu->apply_rows();
  menu->apply_rows();
  ASSERT_EQ(main_jobs.size(), 2u);
  // One failure is scripted. Had the older job touched the menu it would have used the failure up;
  // the stale line in the log shows it was dropped first, which leaves the failure to the newer
  // job.
  sim.fail_next(platform::sim::SimStatusMenu::Call::SubmenuRemove, 1);
  run_main();
  EXPECT_TRUE(log->contains("tray model menu: dropped stale gen 1 (newest 2)"));
  EXPECT_TRUE(log->contains("tray model menu refresh: scripted failure")) << "only the newest touched the menu";
}

TEST_F(TrayModelMenuTest, DownRefetchesOnlyBeforeAFirstFetch) {
  launch();
  // Nothing is listed yet, so "down" starts a fetch. Once a list is stored the same word, and
  // "failed", start none and the rows stay as they are.
  menu->inference_status_shown("down");
  EXPECT_EQ(tasks.size(), 1u);
  answers = {catalog_of({{"a", true}})};
  run_all();
  menu->inference_status_shown("down");
  menu->inference_status_shown("failed");
  EXPECT_TRUE(tasks.empty());
  run_main();
  EXPECT_EQ(shown(), std::vector<Entry>{model("a", "a · Fast", true, true)});
}

}  // namespace
}  // namespace brindor::models::tray_model_menu
