/*
 * Checks how a trace spec is parsed and how a whole run of it behaves on a virtual clock. The
 * fixture starts the run with a fake host and advances the timer both share; the host opens a
 * trace when a take begins and finalizes it with a scripted outcome when the take stops. The
 * traces gather in a store that outlives a test, so it is emptied before each one. The run writes
 * them to the output file and reports its end as exit status 0, 2 or 3.
 */
#include "models/trace_test.h"

#include <fmt/format.h>

#include <deque>
#include <fstream>
#include <sstream>

#include "dev_tools_fixture.h"
#include "telemetry/trace.h"
#include "util/json.h"
#include "util/read_file.h"

namespace brindor::models::trace_test {
namespace {

namespace trace = telemetry::trace;
using namespace std::chrono_literals;

// Object and list forms give equal specs. An unknown field is ignored and a null settle_ms equals
// a missing one, but a missing required field, a repeated key or a wrong type is an error.
TEST(TraceSpecReader, ReadsObjectsAndListsStrictly) {
  const TraceSpec two{"/tmp/out.json",
                      {{"warm", 2, 1500, std::nullopt, std::nullopt}, {"cold", 1, 800, "unload_model", 0}}};
  struct Case {
    std::string text;
    std::expected<TraceSpec, std::string> spec;
  };
  const Case cases[] = {
      {R"({"output":"/tmp/out.json","extra":1,"cases":[{"name":"warm","presses":2,"duration_ms":1500,"settle_ms":null},
          {"name":"cold","presses":1,"duration_ms":800,"pre":"unload_model","settle_ms":0}]})",
       two},
      {R"(["/tmp/out.json",[["warm",2,1500],["cold",1,800,"unload_model",0]]])", two},
      {R"({"output":"o","cases":[{"name":"a","presses":1}]})", std::unexpected("missing field `duration_ms`")},
      {R"({"cases":[]})", std::unexpected("missing field `output`")},
      {R"({"output":"o","output":"p","cases":[]})", std::unexpected("duplicate key \"output\"")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_spec(c.text), c.spec) << c.text;
  // 4294967296 is 2^32, one more than a 32-bit unsigned count can hold, and 1.0 is refused because
  // it is written as a float.
  for (std::string bad : {R"(["o"])", R"({"output":"o","cases":[["a",1]]})", R"({"output":"o","cases":[["a",-1,5]]})",
                          R"({"output":"o","cases":[["a",4294967296,5]]})", R"({"output":"o","cases":[["a",1.0,5]]})",
                          R"({"output":1,"cases":[]})", "not json"}) {
    EXPECT_FALSE(parse_spec(bad)) << bad;
  }
}

// A host whose takes end at once with the outcomes it is given, on the
// virtual clock of the run.
class FakeHost final : public Host {
 public:
  explicit FakeHost(std::shared_ptr<ManualTimer> timer) : timer_(std::move(timer)) {}

  bool sidecar_ready() override { return ready; }
  std::string sidecar_address() override { return "127.0.0.1:1"; }
  std::expected<Unload, std::string> unload_model(std::string_view) override { return unload; }
  std::expected<void, std::string> restart_sidecar() override { return restart; }
  void begin_take() override {
    begins.push_back(timer_->now());
    trace::begin();
    // Numbered after the push above, so the first take is S1 and a retry gets an id of its own.
    trace::bind_session(fmt::format("S{}", begins.size()));
  }
  void stop_take() override {
    stops.push_back(timer_->now());
    // Outcomes are used up in order; once they run out, or if none were given, a take ends as
    // pasted.
    std::string outcome = "pasted";
    if (!outcomes.empty()) {
      outcome = outcomes.front();
      outcomes.pop_front();
    }
    trace::finalize(outcome);
  }
  bool dictation_idle() override { return true; }
  void exit(int status) override { exits.push_back(status); }

  bool ready = true;
  std::expected<Unload, std::string> unload = Unload{true, {}};
  std::expected<void, std::string> restart;
  std::deque<std::string> outcomes;
  std::vector<Millis> begins, stops;
  std::vector<int> exits;

 private:
  std::shared_ptr<ManualTimer> timer_;
};

class TraceTestRun : public models::testing::DevBuildTest {
 protected:
  void SetUp() override { (void)trace::take_collected(); }

  void run(TraceSpec spec, Millis for_how_long = 10min) {
    start(host, timer, std::move(spec));
    timer->advance(for_how_long);
  }

  util::Json output() const {
    auto text = util::read_file(out);
    EXPECT_TRUE(text);
    return text ? util::Json::parse(*text) : util::Json();
  }

  std::shared_ptr<ManualTimer> timer = std::make_shared<ManualTimer>();
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>(timer);
  std::string out = (home.path() / "traces.json").string();
};

TEST_F(TraceTestRun, ASidecarNeverReadyExitsWithThreeAfterTwoMinutes) {
  host->ready = false;
  run({out, {{"a", 1, 100}}}, 120000ms);
  EXPECT_TRUE(host->exits.empty());
  // At exactly two minutes the run is still waiting; half a second later it has given up.
  timer->advance(500ms);
  EXPECT_EQ(host->exits, std::vector<int>{3});
  EXPECT_TRUE(host->begins.empty());
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(TraceTestRun, AnEscOnTheFirstAttemptKeepsOnlyTheRetrysRecord) {
  // Four takes for two presses: S1 is cancelled and dropped, S2 replaces it, S3 is cancelled and
  // dropped, and S4 is kept although it was cancelled too, because a press is retried once.
  host->outcomes = {"cancelled:esc", "pasted", "cancelled:pill_x", "cancelled:prompt"};
  run({out, {{"warm", 2, 1000}}});
  ASSERT_EQ(host->exits, std::vector<int>{0});
  const auto records = output();
  // Press 1: cancelled, retried, pasted. Press 2: cancelled, retried, cancelled again and kept.
  ASSERT_EQ(records.size(), 2u) << records.dump();
  EXPECT_EQ(records[0]["outcome"], "pasted");
  EXPECT_EQ(records[0]["session_id"], "S2");
  EXPECT_EQ(records[1]["outcome"], "cancelled:prompt");
  EXPECT_EQ(records[1]["session_id"], "S4");
  for (const auto& record : records) EXPECT_EQ(record["case"], "warm");
  EXPECT_TRUE(trace::collected().empty());
}

TEST_F(TraceTestRun, SettlePausesAfterEachTake) {
  struct Case {
    std::optional<uint64_t> settle_ms;
    Millis second_begin;
  };
  // The second take begins at 1000 ms plus the pause: 750 ms if no setting is given, nothing for
  // an explicit 0, and 40 ms for 40.
  for (const Case& c : {Case{std::nullopt, 1750ms}, Case{0, 1000ms}, Case{40, 1040ms}}) {
    timer = std::make_shared<ManualTimer>();
    host = std::make_shared<FakeHost>(timer);
    run({out, {{"a", 2, 1000, std::nullopt, c.settle_ms}}});
    ASSERT_EQ(host->begins.size(), 2u);
    EXPECT_EQ(host->begins[0], 0ms);
    EXPECT_EQ(host->stops[0], 1000ms);
    EXPECT_EQ(host->begins[1], c.second_begin) << c.settle_ms.value_or(999);
  }
}

TEST_F(TraceTestRun, PreparationsSkipOrDelayTheirCase) {
  using Unload = Host::Unload;
  struct Case {
    std::string pre;
    std::expected<Unload, std::string> unload;
    std::expected<void, std::string> restart;
    std::optional<Millis> first_begin;  // none: the case was skipped
  };
  // Host errors skip the case. An unload that was answered but not done does not: the take begins
  // at once, without the 300 ms that follow a successful unload. The names are matched by exact
  // case, so Unload_Model asks the host nothing, and its scripted error has no effect.
  const Case cases[] = {
      {"unload_model", Unload{true, {}}, {}, 300ms},
      {"unload_model", Unload{false, "404 Not Found"}, {}, 0ms},
      {"unload_model", std::unexpected("no client"), {}, std::nullopt},
      {"restart_sidecar", Unload{}, {}, 0ms},
      {"restart_sidecar", Unload{}, std::unexpected("did not come back"), std::nullopt},
      {"Unload_Model", std::unexpected("never asked"), {}, 0ms},
  };
  for (const auto& c : cases) {
    timer = std::make_shared<ManualTimer>();
    host = std::make_shared<FakeHost>(timer);
    host->unload = c.unload;
    host->restart = c.restart;
    // The second case has zero presses, so any take counted below belongs to the first.
    run({out, {{"a", 1, 100, c.pre}, {"none", 0, 100}}});
    EXPECT_EQ(host->exits, std::vector<int>{0}) << c.pre;
    if (c.first_begin) {
      ASSERT_EQ(host->begins.size(), 1u) << c.pre;
      EXPECT_EQ(host->begins[0], *c.first_begin) << c.pre;
    } else {
      EXPECT_TRUE(host->begins.empty()) << c.pre;
    }
  }
}

TEST_F(TraceTestRun, TheOutputIsWrittenOrTheRunExitsWithTwo) {
  run({out, {}});
  EXPECT_EQ(host->exits, std::vector<int>{0});
  EXPECT_EQ(util::read_file(out), "[]");

  timer = std::make_shared<ManualTimer>();
  host = std::make_shared<FakeHost>(timer);
  // The parent folder is missing and is not created, so the write fails.
  run({(home.path() / "missing" / "traces.json").string(), {}});
  EXPECT_EQ(host->exits, std::vector<int>{2});
}

}  // namespace
}  // namespace brindor::models::trace_test
