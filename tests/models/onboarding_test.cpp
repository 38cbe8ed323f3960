// The first-run model reconcile: the facts a catalog gives, the decision
// table, and one run over a scripted host.
#include <gtest/gtest.h>

#include <vector>

#include "models/onboarding.h"

namespace brindor::models::onboarding {
namespace {

constexpr std::string_view kKey = "qwen3-asr-1.7b-8bit";

struct DecideCase {
  std::string name;
  Facts facts;
  Action want;
};

// Facts with the intent for kKey set. Left at their defaults, the other arguments mean that
// nothing serves, no download runs and no activation was tried, so a case spells out just what it
// changes. A row of nullopt stands for a key the catalog does not list.
Facts with(std::optional<RowFacts> row, bool serving = false, bool running = false, uint32_t attempts = 0) {
  return {std::string(kKey), row, serving, running, attempts};
}

// Several cases satisfy more than one rule, and these pin the order: a missing row beats serving,
// serving beats a running download, and a running download beats the installed check.
TEST(Decide, FirstRuleThatAppliesWins) {
  const RowFacts installed{true, true, false};
  const RowFacts missing{false, true, false};
  // The attempt limit is three and concerns activation alone. With 0 or 2 attempts counted an
  // installed row is still activated, with 3 the intent is cleared, while a row that has yet to be
  // downloaded is downloaded even with 7 counted.
  const std::vector<DecideCase> cases = {
      {"no intent", Facts{}, kNothing},
      {"empty intent", Facts{.pending = std::string()}, kNothing},
      {"no row, even while serving", with(std::nullopt, true), Action::clear(ClearReason::UnknownKey)},
      {"serving the chosen row", with(RowFacts{true, true, true}, true), Action::clear(ClearReason::Served)},
      {"serving another row, download running", with(missing, true, true), Action::clear(ClearReason::OtherEngine)},
      {"download running", with(missing, false, true), kWait},
      {"download running for an installed row", with(installed, false, true), kWait},
      {"installed, first attempt", with(installed), kActivate},
      {"installed, third attempt", with(installed, false, false, 2), kActivate},
      {"installed, attempts used up", with(installed, false, false, 3), Action::clear(ClearReason::TooManyAttempts)},
      {"not installed, downloadable", with(missing), kDownload},
      {"not installed, downloadable, attempts used up", with(missing, false, false, 7), kDownload},
      {"not installed, not downloadable", with(RowFacts{false, false, false}),
       Action::clear(ClearReason::NotDownloadable)},
  };
  // Comparing names makes a failure readable and loses nothing for clears, since the reason is
  // part of the name, as in clear:other_engine.
  for (const auto& c : cases) EXPECT_EQ(action_name(decide(c.facts)), action_name(c.want)) << c.name;
}

struct FactsCase {
  std::string name;
  util::Json catalog;
  Facts want;
};

// Serving comes from backend_serving when that is a boolean. Without the field it is derived: true
// if no row is active, false if some row is, even one under another key that is not installed. The
// "yes" case ends like an absent field, as true, because its active is null and does not count.
TEST(FactsFromCatalog, RowSearchAndServingDerivation) {
  const std::string key(kKey);
  const auto row = [&](bool installed, bool active, util::Json extra = util::Json::object()) {
    util::Json r = {{"key", key}, {"installed", installed}, {"downloadable", true}, {"active", active}};
    r.update(extra);
    return r;
  };
  const util::Json other_active = {{"key", "other"}, {"installed", false}, {"active", true}};
  const std::vector<FactsCase> cases = {
      {"the field wins over the rows",
       {{"backend_serving", false}, {"models", {row(true, true)}}},
       {key, RowFacts{true, true, true}, false, false, 0}},
      {"no field and no active row counts as serving",
       {{"models", {row(false, false)}}},
       {key, RowFacts{false, true, false}, true, false, 0}},
      {"no field, the active row not installed",
       {{"models", {other_active, row(false, false)}}},
       {key, RowFacts{false, true, false}, false, false, 0}},
      {"found in the llm list only",
       {{"backend_serving", false}, {"models", util::Json::array()}, {"llm", {row(true, false)}}},
       {key, RowFacts{true, true, false}, false, false, 0}},
      {"models searched before llm",
       {{"backend_serving", false}, {"llm", {row(false, false)}}, {"models", {row(true, false)}}},
       {key, RowFacts{true, true, false}, false, false, 0}},
      {"anything but true is false",
       {{"backend_serving", "yes"},
        {"aligners", {{{"key", key}, {"installed", 1}, {"downloadable", "true"}, {"active", nullptr}}}}},
       {key, RowFacts{false, false, false}, true, false, 0}},
      {"no row", {{"backend_serving", true}, {"models", {other_active}}}, {key, std::nullopt, true, false, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(facts_from_catalog(key, c.catalog, false, 0), c.want) << c.name;
}

// A catalog that does not say whether the backend serves, and has no active row, means
// another engine serves: the pending download is cleared, not retried.
TEST(FactsFromCatalog, CatalogWithoutServingFieldClearsAsOtherEngine) {
  // The braces nest as an object with one entry, models, whose value is a list of one row. That
  // row is installed, so it would be activated if serving were false; with no field and no active
  // row serving is true, and decide() reaches the other-engine rule first.
  const util::Json catalog = {{"models", {{{"key", kKey}, {"installed", true}, {"active", false}}}}};
  EXPECT_EQ(action_name(decide(facts_from_catalog(std::string(kKey), catalog, false, 0))), "clear:other_engine");
}

TEST(Words, ActionsAndTriggers) {
  EXPECT_EQ(action_name(Action::clear(ClearReason::TooManyAttempts)), "clear:too_many_attempts");
  EXPECT_EQ(action_debug(Action::clear(ClearReason::Served)), "Clear(served)");
  EXPECT_EQ(action_debug(kDownload), "Download");
  for (auto t : {Trigger::Launch, Trigger::Restart, Trigger::Respawn, Trigger::DownloadFinished, Trigger::Wizard,
                 Trigger::Hotkey}) {
    EXPECT_EQ(trigger_named(trigger_name(t)), t);
  }
  EXPECT_EQ(trigger_name(Trigger::DownloadFinished), "download_finished");
  EXPECT_EQ(trigger_named("boot"), std::nullopt);
  EXPECT_EQ(facts_debug(Facts{std::string("k"), RowFacts{true, false, true}, false, true, 2}),
            "Facts { pending: Some(\"k\"), row: Some(RowFacts { installed: true, downloadable: false, active: true "
            "}), backend_serving: false, download_running: true, activate_attempts: 2 }");
}

// Host whose answers are set as fields before the run. pending_key, saved_tier, download_running,
// sidecar_ready, activations and count_activation leave no entry in calls, so an exact comparison
// of calls says nothing about when those happened.
class ScriptedHost : public Host {
 public:
  std::vector<std::optional<std::string>> pending;  // answered in turn, the last one repeated
  std::expected<util::Json, std::string> catalog = util::Json::object();
  bool ready = true;
  bool running = false;
  uint32_t attempts = 0;
  // A default-constructed expected<void> holds success, so activation and restart succeed unless a
  // test assigns an error.
  std::expected<void, std::string> activate_result;
  std::expected<void, std::string> restart_result;
  std::vector<std::string> calls;
  std::optional<std::string> error;

  std::optional<std::string> pending_key() override {
    // Needs at least one entry in pending, because size() - 1 wraps around for an empty vector.
    // With the two entries key and nullopt, read 0 gives the key, read 1 gives nullopt, and read 2
    // gives min(2, 1) = 1, nullopt again.
    const auto at = std::min(reads_++, pending.size() - 1);
    return pending[at];
  }
  std::string saved_tier() override { return "balanced"; }
  void clear_intent(ClearReason r) override { calls.push_back(fmt("clear ", reason_name(r))); }
  void start_download(const std::string& key) override { calls.push_back("start " + key); }
  void status_changed() override { calls.push_back("status"); }
  bool download_running(const std::string&) override { return running; }
  void reserve_download(const std::string& key) override { calls.push_back("reserve " + key); }
  void set_error(std::optional<std::string> m) override {
    error = m;
    calls.push_back(m ? "error " + *m : std::string("error none"));
  }
  std::expected<util::Json, std::string> fetch_catalog() override {
    calls.push_back("catalog");
    return catalog;
  }
  bool sidecar_ready() override { return ready; }
  uint32_t activations() override { return attempts; }
  void count_activation() override { ++attempts; }
  std::expected<void, std::string> activate(const std::string& key, const std::string& tier) override {
    calls.push_back(fmt("activate ", key + " " + tier));
    return activate_result;
  }
  std::expected<void, std::string> restart_sidecar() override {
    calls.push_back("restart");
    return restart_result;
  }

 private:
  static std::string fmt(std::string_view a, std::string_view b) { return std::string(a) + std::string(b); }
  size_t reads_ = 0;
};

// A catalog with kKey as its one row. The explicit backend_serving of false matters: without it
// the inactive row would make serving true, and decide() would clear the intent before it looked
// at the flags under test.
util::Json one_row(bool installed, bool downloadable, std::string tier = "") {
  util::Json row = {{"key", kKey}, {"installed", installed}, {"downloadable", downloadable}, {"active", false}};
  if (!tier.empty()) row["tier"] = tier;
  return {{"backend_serving", false}, {"models", {row}}};
}

TEST(Run, NoIntentReadsNothing) {
  ScriptedHost host;
  host.pending = {std::nullopt};
  EXPECT_EQ(reconcile_under_lock(host, Trigger::Launch), kNothing);
  EXPECT_TRUE(host.calls.empty());
}

TEST(Run, DownloadReservesBeforeStartingAndPublishes) {
  ScriptedHost host;
  host.pending = {std::string(kKey)};
  host.catalog = one_row(false, true);
  EXPECT_EQ(reconcile_under_lock(host, Trigger::Wizard), kDownload);
  const std::string key(kKey);
  // The old error is cleared first, the reservation comes before the start, and the status is
  // published last, after both.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"catalog", "error none", "reserve " + key, "start " + key, "status"}));
}

TEST(Run, ActivationTakesTheRowTierAndCountsTheAttempt) {
  ScriptedHost host;
  host.pending = {std::string(kKey)};
  host.catalog = one_row(true, true, "accurate");
  // Two attempts are one short of the limit: this run still activates and raises the count to 3,
  // and the second run below then gives up.
  host.attempts = 2;
  EXPECT_EQ(reconcile_under_lock(host, Trigger::DownloadFinished), kActivate);
  EXPECT_EQ(host.attempts, 3u);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"catalog", "activate " + std::string(kKey) + " accurate", "error none"}));
  EXPECT_EQ(reconcile_under_lock(host, Trigger::Restart), Action::clear(ClearReason::TooManyAttempts));
}

TEST(Run, FailedActivationIsTheStatusMessage) {
  ScriptedHost host;
  host.pending = {std::string(kKey)};
  host.catalog = one_row(true, true);
  host.activate_result = std::unexpected(std::string("not ready: timed out"));
  // The return value is the action that was chosen, not how it went, so a failed activation still
  // returns kActivate.
  EXPECT_EQ(reconcile_under_lock(host, Trigger::Launch), kActivate);
  EXPECT_EQ(host.error, "not ready: timed out");
  EXPECT_EQ(host.calls.back(), "status");
  // Entry 0 is the catalog read. The row has no tier, so the host's saved one, balanced, is used.
  EXPECT_EQ(host.calls[1], "activate " + std::string(kKey) + " balanced");
}

TEST(Run, IntentChangedDuringTheCatalogReadAbandons) {
  ScriptedHost host;
  // The intent is read once before the catalog and again after it. The row would have led to a
  // download, so an abandoned run with the catalog read as its sole call shows that the second
  // read is obeyed before anything is reserved.
  host.pending = {std::string(kKey), std::nullopt};
  host.catalog = one_row(false, true);
  EXPECT_EQ(reconcile_under_lock(host, Trigger::Launch), kNothing);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"catalog"}));
}

TEST(Run, CatalogErrorRestartsOnlyForTheWizardWithTheEngineDown) {
  struct Case {
    Trigger trigger;
    bool ready;
    Action want;
    std::vector<std::string> calls;
  };
  // Restarting takes both conditions, the wizard and an engine that is not ready; with one of them
  // missing the run reports the catalog error. In the restart case that error is not shown: the
  // old message is cleared, and the failed restart supplies the new one.
  const std::vector<Case> cases = {
      {Trigger::Launch, false, kNothing,
       {"catalog", "error The model catalog could not be read: connection refused", "status"}},
      {Trigger::Wizard, true, kNothing,
       {"catalog", "error The model catalog could not be read: connection refused", "status"}},
      {Trigger::Wizard, false, kActivate, {"catalog", "error none", "restart", "error spawn: no", "status"}},
  };
  for (const auto& c : cases) {
    ScriptedHost host;
    host.pending = {std::string(kKey)};
    host.catalog = std::unexpected(std::string("connection refused"));
    host.ready = c.ready;
    host.restart_result = std::unexpected(std::string("spawn: no"));
    EXPECT_EQ(reconcile_under_lock(host, c.trigger), c.want) << trigger_name(c.trigger);
    EXPECT_EQ(host.calls, c.calls) << trigger_name(c.trigger);
    // A restart counts as an activation attempt even when it fails.
    EXPECT_EQ(host.attempts, c.want == kActivate ? 1u : 0u);
  }
}

}  // namespace
}  // namespace brindor::models::onboarding
