// Local discovery against a scripted recogniser over loopback HTTP: each
// batch goes to the path the test scripted for it, so every answer, the
// release request and the token header are real requests. The history is a
// real history file; the dictionary the real database in a temporary folder.
#include "rivozuv_cloud/local_discovery.h"

#include <gtest/gtest.h>

#include <fstream>

#include "dictionary/command_bodies.h"
#include "dictionary/route.h"
#include "history/history.h"
#include "inference/sidecar_http.h"
#include "log_capture.h"
#include "rivozuv_cloud/history_hooks.h"
#include "rivozuv_cloud/settle.h"
#include "rivozuv_cloud/suggestions.h"
#include "support/scripted_http_server.h"
#include "support/temp_home.h"

namespace brindor::rivozuv_cloud::local_discovery {
namespace {

namespace fs = std::filesystem;
using brindor::testing::HttpRoute;
using brindor::testing::read_file;
using brindor::testing::ScriptedHttpServer;
using brindor::testing::TempDir;
using brindor::testing::write_file;
using util::Json;

constexpr int64_t kFirstTs = 1'772'000'000;
constexpr std::string_view kToken = "local-discovery-token";

HttpRoute ok_reply(const Json& candidates, std::string model = "local-llm") {
  return HttpRoute{.body = Json{{"candidates", candidates},
                                {"summary", "found some"},
                                {"model", model},
                                {"generated_at", "2026-03-01T10:00:00+01:00"}}
                               .dump()};
}
Json pair(std::string heard, std::string meant, int64_t ts) {
  return Json{{"heard", heard}, {"meant", meant}, {"row_kind", "replacement"}, {"evidence_ts", {ts}}};
}

// Sends batch i to the i-th scripted path (the last one again after the end),
// running the hook first; the release goes to "/release".
class RoutedSidecar final : public Sidecar {
 public:
  RoutedSidecar(const ScriptedHttpServer& server, std::vector<std::string> paths,
                std::function<void(size_t)> before)
      : server_(server), paths_(std::move(paths)), before_(std::move(before)) {}

  std::expected<SidecarReply, std::string> ask(const Json& body) override {
    const size_t i = calls_++;
    if (before_) before_(i);
    const std::string& path = paths_[std::min(i, paths_.size() - 1)];
    return to(path)->ask(body);
  }
  void close_held_run() override { to("/release")->close_held_run(); }

 private:
  std::unique_ptr<HttpSidecar> to(const std::string& path) const {
    auto builder = inference::sidecar_client_builder_with(kToken);
    auto made = HttpSidecar::create(*builder, "http://" + server_.address() + path);
    EXPECT_TRUE(made) << made.error();
    return std::move(*made);
  }
  const ScriptedHttpServer& server_;
  std::vector<std::string> paths_;
  std::function<void(size_t)> before_;
  size_t calls_ = 0;
};

class LocalDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    dictionary::route::open_at_launch(route, dir.path(), [] { return int64_t{1'772'366'400'000}; });
    ASSERT_TRUE(route.database());
    hooks.keep_history = [] { return true; };
  }

  // Rows a minute apart from kFirstTs, oldest first in the file.
  void history_of(const std::vector<std::string>& texts) {
    std::ofstream out(dir.path() / "history.jsonl");
    for (size_t i = 0; i < texts.size(); ++i) {
      history::HistoryEntry e;
      e.ts = kFirstTs + static_cast<int64_t>(i) * 60;
      e.text = texts[i];
      e.backend = "local";
      out << *history::history_line(e) << "\n";
    }
  }
  void rows(size_t n) {
    std::vector<std::string> texts;
    for (size_t i = 0; i < n; ++i) texts.push_back("dictation number " + std::to_string(i));
    history_of(texts);
  }
  static int64_t ts_of(size_t i) { return kFirstTs + static_cast<int64_t>(i) * 60; }

  std::expected<util::OrderedJson, std::string> run_with(const ScriptedHttpServer& server,
                                                         std::vector<std::string> paths, bool silent,
                                                         std::function<void(size_t)> before = {}) {
    const history::History history(dir.path() / "history.jsonl", hooks);
    Env env{dir.path(), route, history,
            [&]() -> std::expected<std::unique_ptr<Sidecar>, std::string> {
              return std::make_unique<RoutedSidecar>(server, paths, before);
            },
            [this](const util::OrderedJson& p) { events.push_back(Json::parse(p.dump())); },
            [this](const RunRecord& r) { records.push_back(r); }};
    return run(env, silent);
  }

  std::vector<brindor::testing::HttpSeen> asks(const ScriptedHttpServer& server) const {
    std::vector<brindor::testing::HttpSeen> out;
    for (auto& seen : server.requests()) {
      if (seen.target != "/release") out.push_back(seen);
    }
    return out;
  }
  size_t releases(const ScriptedHttpServer& server) const {
    size_t n = 0;
    for (auto& seen : server.requests()) n += seen.target == "/release";
    return n;
  }
  Json queue() const {
    auto doc = read_vocab_suggestions(dir.path());
    return doc ? *doc : Json();
  }
  std::vector<std::string> queued_meant() const {
    std::vector<std::string> out;
    const Json q = queue();
    if (q.is_object()) {
      for (const auto& c : q["candidates"]) out.push_back(c.value("meant", ""));
    }
    return out;
  }

  TempDir dir;
  dictionary::route::Route route;
  history::LaunchHooks hooks;
  std::vector<Json> events;
  std::vector<RunRecord> records;
};

std::map<std::string, HttpRoute> routes(std::map<std::string, HttpRoute> more = {}) {
  more.emplace("/empty", ok_reply(Json::array()));
  more.emplace("/release", HttpRoute{.body = "{}"});
  return more;
}

TEST_F(LocalDiscovery, NothingPendingAnswersExhaustedWithoutARequestOrAnEvent) {
  const std::vector<std::function<void()>> setups = {
      [] {},
      [this] {
        rows(3);
        write_scan_watermark(dir.path(), ts_of(2) + 1);
      },
      [this] { history_of({"", "  \t ", "\u3000"}); },
  };
  ScriptedHttpServer server(routes());
  for (size_t i = 0; i < setups.size(); ++i) {
    fs::remove(dir.path() / "history.jsonl");
    setups[i]();
    auto out = run_with(server, {"/empty"}, false);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->dump(), R"({"batches_run":0,"exhausted":true,"result":null})") << i;
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(records.empty());
}

TEST_F(LocalDiscovery, ASilentRunSendsSixtyAndTheNextStartsAtTheWatermarkRowAgain) {
  rows(61);
  ScriptedHttpServer server(routes());
  auto out = run_with(server, {"/empty"}, true);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["batches_run"], 60);
  EXPECT_EQ((*out)["exhausted"], false);
  ASSERT_EQ(asks(server).size(), 60u);
  EXPECT_EQ(read_scan_watermark(dir.path()), ts_of(59));
  EXPECT_EQ(releases(server), 0u);  // the last request released the engine itself

  ScriptedHttpServer again(routes());
  out = run_with(again, {"/empty"}, true);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["batches_run"], 2);
  EXPECT_EQ((*out)["exhausted"], true);
  const auto sent = asks(again);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Json::parse(sent[0].body)["transcripts"][0]["ts"], ts_of(59));
  EXPECT_EQ(Json::parse(sent[1].body)["transcripts"][0]["ts"], ts_of(60));
  EXPECT_EQ(read_scan_watermark(dir.path()), ts_of(60));
}

TEST_F(LocalDiscovery, AVisibleRunSendsEveryRowWithItsProgressAndHoldsTheEngineUntilTheLast) {
  rows(61);
  ScriptedHttpServer server(routes());
  auto out = run_with(server, {"/empty"}, false);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["batches_run"], 61);
  EXPECT_EQ((*out)["exhausted"], true);
  const auto sent = asks(server);
  ASSERT_EQ(sent.size(), 61u);
  ASSERT_EQ(events.size(), 61u);
  for (size_t i = 0; i < 61; ++i) {
    EXPECT_EQ(events[i], (Json{{"batch", i + 1}, {"found", 0}, {"remaining", 61 - i}, {"total_batches", 61}}));
    const Json body = Json::parse(sent[i].body);
    EXPECT_EQ(body["hold_engine"], i + 1 < 61) << i;
    EXPECT_EQ(body["transcripts"], Json::array({{{"text", "dictation number " + std::to_string(i)}, {"ts", ts_of(i)}}}));
    EXPECT_EQ(sent[i].headers.at("x-brindor-token"), kToken);
  }
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].outcome, "completed");
  EXPECT_EQ(records[0].engine, "local-llm");
}

TEST_F(LocalDiscovery, AWatermarkThatIsNoIntegerReadsAsZero) {
  for (const char* text : {R"({"last_scanned_ts":"5"})", R"({"last_scanned_ts":5.5})", "not json",
                           R"({"other":5})", R"({"last_scanned_ts":18446744073709551615})", "[5]"}) {
    write_file(dir.path() / kScanStateFile, text);
    EXPECT_EQ(read_scan_watermark(dir.path()), 0) << text;
  }
  write_file(dir.path() / kScanStateFile, R"({"last_scanned_ts":-7})");
  EXPECT_EQ(read_scan_watermark(dir.path()), -7);
  write_scan_watermark(dir.path(), ts_of(3));
  EXPECT_EQ(read_file(dir.path() / kScanStateFile), R"({"last_scanned_ts":)" + std::to_string(ts_of(3)) + "}");
}

TEST_F(LocalDiscovery, SettledQueuedCandidatesDropAndARepeatKeepsItsPlaceWithMoreEvidence) {
  ASSERT_TRUE(dictionary::bodies::dict_add_word(route, "Postgres"));
  auto off = dictionary::bodies::dict_add_word(route, "Redis");
  ASSERT_TRUE(off);
  ASSERT_TRUE(dictionary::bodies::dict_set_off(route, (*off)["word"]["id"].get<std::string>(), true));
  write_file(dir.path() / "vocab-dismissed.json", R"({"dismissed":["Kafka"]})");
  const Json old = {{"candidates",
                     {pair("post gres", "Postgres", 1), pair("read is", "Redis", 2), pair("calf ka", "Kafka", 3),
                      pair("cube ctl", "kubectl", 4)}},
                    {"summary", "old"}, {"extra", true}};
  ASSERT_TRUE(write_vocab_suggestions_doc(old, dir.path()));
  rows(1);
  ScriptedHttpServer server(routes({{"/again", ok_reply(Json::array({pair("new one", "NewOne", ts_of(0)),
                                                                      pair("cube ctl", "kubectl", ts_of(0))}))}}));
  auto out = run_with(server, {"/again"}, false);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(queued_meant(), (std::vector<std::string>{"kubectl", "NewOne"}));
  const Json q = queue();
  EXPECT_EQ(q["candidates"][0]["evidence_ts"], Json::array({4, ts_of(0)}));
  EXPECT_FALSE(q.contains("extra"));
  EXPECT_EQ(q["schema_version"], 3);
  EXPECT_EQ(q["model"], "local-llm");
  // The existing terms the recogniser was told about: live words, the word turned off, the declined word.
  EXPECT_EQ(Json::parse(asks(server)[0].body)["existing_terms"], Json::array({"Postgres", "Redis", "Kafka"}));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].suggestions, 1u);
}

// The filter of the carried queue runs once, at the start: a proposal of the
// recogniser is kept whatever batches follow, and the statistics count what
// the queue holds. Its word is already in the dictionary, which the recogniser
// was told; that alone does not drop a proposal.
TEST_F(LocalDiscovery, AProposalStaysWhateverBatchesFollowAndIsCountedAsKept) {
  for (size_t batches : {1u, 2u, 3u}) {
    SCOPED_TRACE(batches);
    fs::remove(dir.path() / kSuggestionsFile);
    fs::remove(dir.path() / kScanStateFile);
    records.clear();
    if (batches == 1) {
      ASSERT_TRUE(dictionary::bodies::dict_add_word(route, "Postgres"));
    }
    rows(batches);
    ScriptedHttpServer server(routes({{"/first", ok_reply(Json::array({pair("post gres", "Postgres", ts_of(0)),
                                                                       pair("cube ctl", "kubectl", ts_of(0))}))}}));
    auto out = run_with(server, {"/first", "/empty"}, false);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)["batches_run"], batches);
    EXPECT_EQ(queued_meant(), (std::vector<std::string>{"Postgres", "kubectl"}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].suggestions, 2u);
  }
}

TEST_F(LocalDiscovery, FirstBatchFailuresEndTheRunWithNothingWritten) {
  struct Case {
    HttpRoute route;
    std::string error_start;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {HttpRoute{.status = 409, .body = R"({"code":"busy_dictating","detail":"x"})"},
       R"(sidecar 409 Conflict: {"code":"busy_dictating","detail":"x"})", "busy_dictating"},
      {HttpRoute{.status = 500, .body = "plain failure"}, "sidecar 500 Internal Server Error: plain failure", "error"},
      {HttpRoute{.body = "not json"}, "suggestions parse: ", "error"},
  };
  rows(3);
  write_scan_watermark(dir.path(), ts_of(1));
  for (const auto& c : cases) {
    records.clear();
    ScriptedHttpServer server(routes({{"/fail", c.route}}));
    auto out = run_with(server, {"/fail"}, false);
    ASSERT_FALSE(out) << out->dump();
    EXPECT_TRUE(out.error().starts_with(c.error_start)) << out.error();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (RunRecord{"none", c.outcome, 0, records[0].duration_s}));
    EXPECT_EQ(releases(server), 0u);
    EXPECT_FALSE(fs::exists(dir.path() / kSuggestionsFile));
    EXPECT_EQ(read_scan_watermark(dir.path()), ts_of(1));
  }
  // Nothing listens: the transport's failure.
  uint16_t closed_port = 0;
  {
    ScriptedHttpServer gone(routes());
    closed_port = gone.port();
  }
  const history::History history(dir.path() / "history.jsonl", hooks);
  records.clear();
  Env env{dir.path(), route, history,
          [&]() -> std::expected<std::unique_ptr<Sidecar>, std::string> {
            auto made = HttpSidecar::create(*inference::sidecar_client_builder_with(kToken), suggest_url(closed_port));
            if (!made) return std::unexpected(made.error());
            return std::unique_ptr<Sidecar>(std::move(*made));
          },
          {}, [this](const RunRecord& r) { records.push_back(r); }};
  auto out = run(env, false);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().starts_with("POST /suggest_vocab failed: ")) << out.error();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].outcome, "error");
  EXPECT_EQ(read_scan_watermark(dir.path()), ts_of(1));
}

TEST_F(LocalDiscovery, CancelledByDictationOnTheThirdBatchKeepsTheFirstTwo) {
  rows(4);
  const std::string cancelled = R"({"code":"cancelled_by_dictation"})";
  ScriptedHttpServer server(routes({{"/one", ok_reply(Json::array({pair("a one", "Aone", ts_of(0))}))},
                                    {"/two", ok_reply(Json::array({pair("b two", "Btwo", ts_of(1))}))},
                                    {"/cancel", HttpRoute{.status = 409, .body = cancelled}}}));
  auto out = run_with(server, {"/one", "/two", "/cancel"}, false);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "sidecar 409 Conflict: " + cancelled);
  EXPECT_EQ(queued_meant(), (std::vector<std::string>{"Aone", "Btwo"}));
  EXPECT_EQ(read_scan_watermark(dir.path()), ts_of(1));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], (RunRecord{"local-llm", "cancelled_by_dictation", 2, records[0].duration_s}));
  EXPECT_EQ(releases(server), 0u);
}

TEST_F(LocalDiscovery, LaterFailuresKeepThePartialScan) {
  struct Case {
    std::string path;
    HttpRoute route;
    size_t releases;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"/garbled", HttpRoute{.body = "{broken"}, 1, "vocab: ask 2 reply unparseable ("},
      {"/status", HttpRoute{.status = 503, .body = "{}"}, 0, "vocab: batch 2 failed (503 Service Unavailable)"},
      {"/cut", HttpRoute{.pieces = {{std::chrono::milliseconds(0), "{"}}, .drop_after_pieces = true}, 1,
       "vocab: ask 2 transport failed ("},
  };
  for (const auto& c : cases) {
    fs::remove(dir.path() / kScanStateFile);
    fs::remove(dir.path() / kSuggestionsFile);
    rows(3);
    records.clear();
    testing::LogCapture log;
    ScriptedHttpServer server(routes({{"/one", ok_reply(Json::array({pair("a one", "Aone", ts_of(0))}))},
                                      {c.path, c.route}}));
    auto out = run_with(server, {"/one", c.path}, false);
    ASSERT_TRUE(out) << c.path << ": " << out.error();
    EXPECT_EQ((*out)["batches_run"], 1) << c.path;
    EXPECT_EQ((*out)["exhausted"], false) << c.path;
    EXPECT_EQ(queued_meant(), (std::vector<std::string>{"Aone"})) << c.path;
    EXPECT_EQ(read_scan_watermark(dir.path()), ts_of(0)) << c.path;
    EXPECT_EQ(releases(server), c.releases) << c.path;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, "partial");
    bool logged = false;
    for (const auto& line : log.lines()) logged |= line.find(c.log) != std::string::npos;
    EXPECT_TRUE(logged) << c.path;
  }
}

TEST_F(LocalDiscovery, AReviewDuringTheRunSurvivesTheNextBatchWrite) {
  rows(3);
  ScriptedHttpServer server(routes({{"/one", ok_reply(Json::array({pair("a one", "Aone", ts_of(0))}))},
                                    {"/two", ok_reply(Json::array({pair("a one", "Aone", ts_of(1)),
                                                                   pair("b two", "Btwo", ts_of(1))}))}}));
  auto out = run_with(server, {"/one", "/two", "/empty"}, false, [this](size_t i) {
    if (i != 1) return;
    // The user declines Aone between the first and the second batch.
    std::lock_guard lock(suggestions_lock());
    write_file(dir.path() / "vocab-dismissed.json", R"({"dismissed":[],"dismissed_pairs":[{"heard":"a one","meant":"Aone"}]})");
    ASSERT_TRUE(write_vocab_suggestions_doc(Json{{"candidates", Json::array()}}, dir.path()));
  });
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(queued_meant(), (std::vector<std::string>{"Btwo"}));
  EXPECT_EQ(read_scan_watermark(dir.path()), ts_of(2));
}

TEST_F(LocalDiscovery, AHistoryDeletionDuringTheRunStopsItsWrites) {
  rows(3);
  ScriptedHttpServer server(routes({{"/one", ok_reply(Json::array({pair("a one", "Aone", ts_of(0))}))},
                                    {"/two", ok_reply(Json::array({pair("b two", "Btwo", ts_of(1))}))}}));
  testing::LogCapture log;
  auto out = run_with(server, {"/one", "/two", "/empty"}, false, [this](size_t i) {
    if (i == 1) rivozuv_cloud::on_history_rows_deleted(dir.path(), {ts_of(0)});
  });
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["batches_run"], 2);
  EXPECT_EQ((*out)["exhausted"], false);
  // The deleted dictation's suggestion stays gone and the watermark stays at the first batch.
  EXPECT_TRUE(queued_meant().empty()) << queue().dump();
  EXPECT_EQ(read_scan_watermark(dir.path()), ts_of(0));
  EXPECT_EQ(releases(server), 1u);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].outcome, "partial");
}

TEST_F(LocalDiscovery, ClearingTheDiscoveryFilesMidRunLeavesNone) {
  rows(3);
  write_file(dir.path() / kNearMissFile, "{}\n");
  ScriptedHttpServer server(routes({{"/one", ok_reply(Json::array({pair("a one", "Aone", ts_of(0))}))}}));
  HistoryHooks hooks_of_history(dir.path());
  auto out = run_with(server, {"/one"}, false, [&](size_t i) {
    if (i == 1) hooks_of_history.clear_vocab_discovery_artifacts();
  });
  ASSERT_TRUE(out) << out.error();
  for (const auto name : {kSuggestionsFile, kDismissedFile, kScanStateFile, kNearMissFile}) {
    EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
  }
  // The next run scans the whole history again.
  ScriptedHttpServer again(routes());
  out = run_with(again, {"/empty"}, false);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["batches_run"], 3);
}

}  // namespace
}  // namespace brindor::rivozuv_cloud::local_discovery
