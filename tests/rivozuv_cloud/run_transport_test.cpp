// run_once over the real transports and a loopback HTTPS peer playing
// scripted answers: each answer's outcome and cost; the persist callback
// before the first byte (and nothing sent when it fails); the state on disk
// while the server holds the request; and no transcript or key in the log.
#include "rivozuv_cloud/run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "https_peer.h"
#include "log_capture.h"
#include "run_fixture.h"
#include "support/eventually.h"
#include "support/ports.h"
#include "support/temp_home.h"

namespace brindor::rivozuv_cloud {
namespace {

using namespace testing;  // NOLINT: the run fixture
using brindor::testing::TempDir;
using util::Json;
using brindor::testing::eventually;

constexpr uint64_t kPriorSpend = 1000;
constexpr int64_t kMonthEnd = 1'775'012'400;  // 2026-04-01T03:00:00Z: still March at UTC-10

// TZ for the scope, restored after.
class ZoneScope {
 public:
  // The old value is copied into a string at once, because the pointer from getenv may no longer
  // be good after setenv. tzset makes the C library take up the new zone.
  explicit ZoneScope(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // A TZ that was unset before is removed again rather than set to an empty string, which the C
  // library would treat as a zone setting of its own.
  ~ZoneScope() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was not set on entry.
  std::optional<std::string> old_;
};

// Direct goes through HttpTransport. The other three all use RelayTransport and differ in the URL,
// Silent also in its time-out.
enum class Route { Direct, Relay, ClosedPort, Silent };
// How the month's spend ends: as before the run, with the reservation, with the answer's cost, at the cap.
enum class Spend { Prior, Reserved, Cost40k, Cap };

struct Answer {
  std::string name;
  Route route;
  // 0 in the rows where no HTTP answer is expected.
  int status;
  Json body;
  uint8_t code;
  std::string reply;  // the reply text; "completed" or "partial" for the merged reply
  // Names a rule rather than an amount, since the reservation is known only once the persist
  // callback has run.
  Spend spend;
};

class RunOverHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, but TearDown still runs.
    if (!peer_.failure().empty()) GTEST_SKIP() << "no loopback HTTPS peer: " << peer_.failure();
  }
  // Runs after each test of the fixture, so a test added here gets the log search without asking
  // for it.
  void TearDown() override {
    for (const auto& line : log_.lines()) {
      EXPECT_EQ(line.find(kMarker), std::string::npos) << line;
      EXPECT_EQ(line.find(kKey), std::string::npos) << line;
      EXPECT_EQ(line.find(kReplyMarker), std::string::npos) << line;
      EXPECT_EQ(line.find("ordinary"), std::string::npos) << line;
    }
  }

  Endpoints endpoints() const {
    return Endpoints{.api_base = peer_.base() + "/script", .ca_file = peer_.ca_file().string()};
  }

  // Builds a fresh sender per run. Changes to the endpoints have to come before
  // RelayTransport::create, which takes them as an argument.
  std::unique_ptr<Transport> transport(Route route) {
    Endpoints e = endpoints();
    if (route == Route::Direct) {
      auto client = http_client(e);
      EXPECT_TRUE(client);
      return std::make_unique<HttpTransport>(std::move(*client), e.messages_url());
    }
    std::string url = peer_.base() + "/script/relay";
    if (route == Route::ClosedPort) url = fmt::format("https://127.0.0.1:{}/relay", closed_.port());
    if (route == Route::Silent) {
      url = peer_.base() + "/silent";
      // Shortened only for this route, so waiting out the time-out costs the test about a second
      // and a half. The other routes keep the default.
      e.timeout = std::chrono::milliseconds(1500);
    }
    auto relay = RelayTransport::create(url, e);
    EXPECT_TRUE(relay);
    return std::make_unique<RelayTransport>(std::move(*relay));
  }

  // Only the failed-persist test sets press, to see what becomes of run_now_count.
  RunInputs inputs(RunTimes times, bool press = false) {
    RunInputs in;
    in.rows = rows_of_words(3000);
    in.times = std::move(times);
    in.press = press;
    in.word_source = std::make_shared<InstantWords>();
    return in;
  }

  // Starts from a spend of 1000 rather than zero, so a result that lost the earlier spend differs
  // from one that kept it. Tests call it again to get the starting last_scheduled_day for
  // comparison.
  static CloudState start() {
    CloudState s = called_before();
    s.spent_micro_usd = kPriorSpend;
    return s;
  }

  TempDir dir_;
  // Takes its folder from dir_, so it must be declared after it. Members are destroyed in reverse
  // order, so the peer is gone before its folder is.
  HttpsPeer peer_{dir_.path()};
  brindor::testing::PortLease closed_ = brindor::testing::reserve_port();  // nothing listens there
  LogCapture log_;
};

// The rows show how the reservation is settled. Reported usage replaces it with the real cost,
// even when the run ends as a refusal or a cut-off answer. With no usage, a 502, a 504 or a
// time-out the reservation stands. A daily ceiling, a not-due answer, a 500 or a refused
// connection gives it back, and a spend cap in the same month lifts the spend to the monthly cap.
std::vector<Answer> answers() {
  const std::string spend_cap = envelope_text("spend_cap");
  return {
      {"200 with usage, direct", Route::Direct, 200, model_answer(kEmptyObject, "end_turn", usage_40k()), kCalledCode,
       "completed", Spend::Cost40k},
      {"200 without usage", Route::Relay, 200, model_answer(kEmptyObject), kCalledCode, "completed", Spend::Reserved},
      {"refusal", Route::Relay, 200, model_answer("No.", "refusal", usage_40k()), kCalledCode,
       "error: rivozuv_cloud_error: refusal", Spend::Cost40k},
      {"max_tokens with an object", Route::Direct, 200,
       model_answer(std::string(kEmptyObject) + " and then", "max_tokens", usage_40k()), kCalledCode, "partial",
       Spend::Cost40k},
      {"max_tokens without an object", Route::Relay, 200, model_answer("The terms are", "max_tokens", usage_40k()),
       kCalledCode, "error: rivozuv_cloud_error: max_tokens", Spend::Cost40k},
      {"spend cap in the same month", Route::Relay, 429, relay_error("spend_cap"), kCalledCode, spend_cap, Spend::Cap},
      {"daily ceiling", Route::Relay, 429, relay_error("daily_ceiling"), kCalledCode,
       "error: rivozuv_cloud_error: daily_ceiling", Spend::Prior},
      {"not due by due_at", Route::Relay, 429, relay_error("not_due", Json{{"due_at", kNow + 7200}}),
       skip_code(Skip::NotDue), envelope_text("not_due"), Spend::Prior},
      {"not due by retry_after_s", Route::Relay, 429, relay_error("not_due", Json{{"retry_after_s", 900}}),
       skip_code(Skip::NotDue), envelope_text("not_due"), Spend::Prior},
      {"502 upstream failed", Route::Relay, 502, relay_error("upstream_failed"), kCalledCode,
       "error: rivozuv_cloud_error: transport", Spend::Reserved},
      {"504 upstream time-out", Route::Relay, 504, relay_error("upstream_timeout"), kCalledCode,
       "error: rivozuv_cloud_error: timeout", Spend::Reserved},
      {"500", Route::Direct, 500, relay_error("api_error"), kCalledCode, "error: rivozuv_cloud_error: http_500",
       Spend::Prior},
      {"a closed port", Route::ClosedPort, 0, Json(), kCalledCode, "error: rivozuv_cloud_error: connect",
       Spend::Prior},
      {"a silent server", Route::Silent, 0, Json(), kCalledCode, "error: rivozuv_cloud_error: timeout",
       Spend::Reserved},
  };
}

TEST_F(RunOverHttps, EachScriptedAnswerGivesItsOutcomeAndCost) {
  for (const auto& a : answers()) {
    SCOPED_TRACE(a.name);
    peer_.script(a.status, a.body.dump());
    // The peer keeps the requests of earlier rows, so each row checks the growth and not the
    // total.
    const size_t before = peer_.requests().size();
    uint64_t reserved = 0;
    auto sender = transport(a.route);
    const auto out = run_once(start(), inputs(times_at(kNow)), *sender, kKey,
                              [&](const CloudState& state, std::string_view) {
                                // The state handed to the callback already holds the reservation.
                                // It is the expected final spend for the Reserved rows.
                                reserved = state.spent_micro_usd;
                                return PersistResult{};
                              });
    EXPECT_EQ(out.code, a.code);
    const std::string reply = reply_text(out.reply);
    // These two words are not reply texts: the merged reply is checked by its opening, and the
    // word itself against last_outcome.
    if (a.reply == "completed" || a.reply == "partial") {
      EXPECT_TRUE(reply.starts_with(R"({"result":{"candidates":[])")) << reply;
      EXPECT_EQ(out.state.last_outcome, a.reply);
    } else {
      EXPECT_EQ(reply, a.reply);
    }
    // With the starting spend of 1000, a Cost40k row must end at 1000 + kCost40k: the cost takes
    // the reservation's place and is not added on top.
    const uint64_t want_spend = a.spend == Spend::Prior     ? kPriorSpend
                                : a.spend == Spend::Reserved ? reserved
                                : a.spend == Spend::Cost40k  ? kPriorSpend + kCost40k
                                                             : kMonthlyCapMicroUsd;
    // The reservation must exceed 120,000 micro-USD, which keeps Reserved and Prior apart. It also
    // fails if the callback never ran, as reserved would still be 0.
    EXPECT_GT(reserved, kPriorSpend + 120'000);
    EXPECT_EQ(out.state.spent_micro_usd, want_spend);
    if (out.telemetry && a.spend == Spend::Cost40k) {
      EXPECT_EQ(out.telemetry->spend, kCost40k);
    }
    // The silent route counts one request too: the peer received it and only the answer is
    // missing. A closed port never reaches the peer.
    EXPECT_EQ(peer_.requests().size(), before + (a.route == Route::ClosedPort ? 0 : 1));
  }
  // The capture that TearDown searches heard these runs.
  const auto lines = log_.lines();
  const auto logged = [&](std::string_view text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
  };
  EXPECT_TRUE(logged("rivozuv_cloud: run done, 30 rows sent (3000 words)"));
  EXPECT_TRUE(logged("rivozuv_cloud: HTTP 500 (api_error)"));
}

TEST_F(RunOverHttps, NotDueSetsTheNotBeforeTime) {
  // due_at is an absolute time and retry_after_s is counted from now. A due_at 30 days ahead is
  // cut to 7 days, so an answer cannot put off the scheduled run for longer than that.
  const std::vector<std::pair<Json, int64_t>> cases = {
      {Json{{"due_at", kNow + 7200}}, kNow + 7200},
      {Json{{"retry_after_s", 900}}, kNow + 900},
      {Json{{"due_at", kNow + 30 * kDay}}, kNow + 7 * kDay},
  };
  for (const auto& [extra, want] : cases) {
    peer_.script(429, relay_error("not_due", extra).dump());
    auto sender = transport(Route::Relay);
    const auto out = run_once(start(), inputs(times_at(kNow)), *sender, "",
                              [](const CloudState&, std::string_view) { return PersistResult{}; });
    EXPECT_EQ(out.state.scheduled_not_before_ts, want) << extra.dump();
    // A not-due answer moves the not-before time but leaves the day of the last scheduled run as
    // it was.
    EXPECT_EQ(out.state.last_scheduled_day, start().last_scheduled_day);
  }
}

// With TZ at UTC-10 at 03:00 UTC on 1 April the local month is still March:
// the relay's April cap leaves March's spend alone.
TEST_F(RunOverHttps, SpendCapInAnotherMonthReturnsTheReservation) {
  // In a POSIX TZ string a positive offset lies west of Greenwich, so +10 means UTC-10. It has to
  // be set before the times are read below.
  ZoneScope zone("XXX+10");
  const auto times = RunTimes::read(util::ManualClock(util::SystemTime(std::chrono::seconds(kMonthEnd))),
                                    *util::system_time_zone());
  // The test means something only if the two months differ: 03:00 UTC on 1 April less ten hours is
  // 17:00 on 31 March.
  ASSERT_EQ(times.month, "2026-03");
  ASSERT_EQ(times.utc_month, "2026-04");
  ASSERT_EQ(times.now_stamp, "2026-03-31T17:00:00-10:00");
  peer_.script(429, relay_error("spend_cap").dump());
  auto sender = transport(Route::Relay);
  const auto out = run_once(start(), inputs(times), *sender, "",
                            [](const CloudState&, std::string_view) { return PersistResult{}; });
  EXPECT_EQ(reply_text(out.reply), "error: rivozuv_cloud_error: spend_cap_other_month");
  // The same relay answer within one month sets the spend to the monthly cap. Here it goes back to
  // 1000.
  EXPECT_EQ(out.state.spent_micro_usd, kPriorSpend);
  EXPECT_EQ(out.state.last_scheduled_day, start().last_scheduled_day);
  ASSERT_TRUE(out.telemetry);
  EXPECT_EQ(out.telemetry->failure_kind, "relay_spend_cap");
}

TEST_F(RunOverHttps, ThePersistCallbackRunsOnceBeforeTheServerHearsAByte) {
  peer_.script(200, model_answer(kEmptyObject, "end_turn", usage_40k()).dump());
  int calls = 0;
  // Start at 99 so that the checks for 0 fail if the callback never sets them.
  size_t connections_then = 99, requests_then = 99;
  std::string persisted;
  auto sender = transport(Route::Relay);
  const auto out = run_once(start(), inputs(times_at(kNow)), *sender, "",
                            [&](const CloudState&, std::string_view body) {
                              ++calls;
                              // Connections are counted besides requests, to catch one opened
                              // early that has not yet carried a request.
                              connections_then = peer_.connections();
                              requests_then = peer_.requests().size();
                              persisted = std::string(body);
                              return PersistResult{};
                            });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(connections_then, 0u);
  EXPECT_EQ(requests_then, 0u);
  const auto seen = peer_.requests();
  ASSERT_EQ(seen.size(), 1u);
  // What was persisted must be byte for byte what was sent.
  EXPECT_EQ(seen[0].body, persisted);
  EXPECT_EQ(out.state.last_outcome, "completed");
}

TEST_F(RunOverHttps, AFailedPersistSendsNothing) {
  peer_.script(200, model_answer(kEmptyObject).dump());
  // The callback's error word becomes the end of the reply, so "state" gives "error:
  // rivozuv_cloud_error: state".
  for (const char* word : {"state", "sent_log"}) {
    auto sender = transport(Route::Relay);
    const auto out = run_once(start(), inputs(times_at(kNow), true), *sender, "",
                              [&](const CloudState&, std::string_view) {
                                return PersistResult(std::unexpected(std::string(word)));
                              });
    EXPECT_EQ(reply_text(out.reply), fmt::format("error: rivozuv_cloud_error: {}", word));
    // The reservation is taken back, and the press does not count as a run, since nothing was
    // sent.
    EXPECT_EQ(out.state.spent_micro_usd, kPriorSpend);
    EXPECT_EQ(out.state.run_now_count, 0u);
  }
  EXPECT_EQ(peer_.connections(), 0u);
  EXPECT_TRUE(peer_.requests().empty());
}

TEST_F(RunOverHttps, TheStateOnDiskSaysRunningWhileTheServerHoldsTheRequest) {
  const auto path = dir_.path() / "rivozuv-cloud.json";
  peer_.script(200, model_answer(kEmptyObject, "end_turn", usage_40k()).dump(), /*hold=*/true);
  auto sender = transport(Route::Relay);
  std::optional<RunOutcome> out;
  // The run blocks until the held answer is released, so it needs its own thread. That thread
  // writes out, and this one reads it only after join, so no lock is needed.
  std::thread run([&] {
    out = run_once(start(), inputs(times_at(kNow)), *sender, "", [&](const CloudState& state, std::string_view) {
      if (!save_state_at(path, state)) return PersistResult(std::unexpected(std::string("state")));
      return PersistResult{};
    });
  });
  eventually([&] { return !peer_.requests().empty(); }, std::chrono::seconds(60));  // checked once the run is joined
  // The callback returns before the request is sent, so once the peer has the request the file is
  // fully written.
  const CloudState on_disk = load_state_at(path);
  // Must come before join, which would otherwise wait on a run whose answer is still held. The
  // ASSERT lines come after join, because leaving the test with a joinable thread would end the
  // process.
  peer_.release();
  run.join();
  ASSERT_EQ(peer_.requests().size(), 1u);
  EXPECT_EQ(on_disk.last_outcome, "running");
  EXPECT_EQ(on_disk.last_run_at, kNowStamp);
  EXPECT_GT(on_disk.spent_micro_usd, kPriorSpend);  // the reservation stands while the call is out
  ASSERT_TRUE(out);
  EXPECT_EQ(out->state.last_outcome, "completed");
  EXPECT_EQ(out->state.spent_micro_usd, kPriorSpend + kCost40k);
}

}  // namespace
}  // namespace brindor::rivozuv_cloud
