/*
 * Runs calibration scoring and analysis against a scripted HTTP server, and in the last test
 * against a real voice-server, and checks what comes out: relayed events, stored files and reports
 * for the statistics. The fixture's callbacks collect events and reports, and score() does one run
 * against one scripted stream. A run needs a manifest in the calibration folder, and an analysis
 * needs the result a run has stored, so tests write these files first or produce them in that
 * order. A failed run must leave the stored result as it was.
 */
#include "models/calibration_scoring.h"

#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "../history/wav_check.h"
#include "audio/audio_controller.h"
#include "audio/fake_source.h"
#include "core/paths.h"
#include "dev_tools_fixture.h"
#include "inference/sidecar_token.h"
#include "models/calibration.h"
#include "platform/sim/sim_audio_host.h"
#include "support/eventually.h"
#include "support/scripted_http_server.h"
#include "util/log.h"
#include "util/read_file.h"
#include "voice-server/testkit/server_process.h"

namespace brindor::models::calibration_scoring {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brindor::testing::HttpRoute;
using brindor::testing::ScriptedHttpServer;
using util::Json;

// Replaces the old content and creates the folders on the way. The stream is a temporary, so the
// file is closed and complete when the statement ends.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// The pieces go out in order with no delay between them. Their borders are free, so a test can cut
// a frame in the middle.
HttpRoute stream_of(std::vector<std::string> pieces) {
  HttpRoute route{.content_type = "text/event-stream"};
  for (auto& p : pieces) route.pieces.emplace_back(0ms, std::move(p));
  return route;
}

class ScoringTest : public models::testing::DevBuildTest {
 protected:
  // Members are initialised before this body runs, so the sink already exists. The destructor
  // takes it out of the logger again before the member goes away.
  ScoringTest() { util::log::install({log}); }
  ~ScoringTest() override { util::log::install({}); }

  // The callbacks write into the fixture, so the Run must not outlive the test. They take the lock
  // because a run may be on another thread, as in the test with the held stream.
  calibration_scoring::Run run_at(std::string address) {
    return calibration_scoring::Run{std::move(address), dir,
               [this](std::string_view event, util::OrderedJson payload) {
                 std::lock_guard lock(mu);
                 events.emplace_back(std::string(event), std::move(payload));
               },
               [this](Report r) {
                 std::lock_guard lock(mu);
                 reports.push_back(std::move(r));
               }};
  }
  // The server lives for this call alone, so its requests are copied out before it goes. seen
  // holds the last run's requests, while events and reports add up over several runs.
  std::expected<Json, std::string> score(HttpRoute route, std::vector<std::string> models = {"a"}) {
    ScriptedHttpServer server({{"/calibrate", std::move(route)}});
    auto out = run_calibration(run_at(server.address()), models);
    seen = server.requests();
    return out;
  }
  // Reads events without the lock, so call it only after the run has returned.
  std::vector<std::string> event_words() {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events) out.push_back(payload["event"]);
    return out;
  }

  std::shared_ptr<util::log::CaptureSink> log = std::make_shared<util::log::CaptureSink>();
  fs::path dir = calibration::calibration_dir();
  std::mutex mu;
  std::vector<std::pair<std::string, util::OrderedJson>> events;
  std::vector<Report> reports;
  std::vector<brindor::testing::HttpSeen> seen;
};

// The address is never served by the test, so the exact refusals show that they are decided before
// a connection. The folder has no manifest either, yet an empty model list is named first.
TEST_F(ScoringTest, RefusalsComeBeforeTheSidecar) {
  EXPECT_EQ(run_calibration(run_at("127.0.0.1:1"), {}).error(), kNoModels);
  EXPECT_EQ(run_calibration(run_at("127.0.0.1:1"), {"a"}).error(), kNoRecordings);
  EXPECT_EQ(run_analysis("127.0.0.1:1", dir).error(), kNoResult);
  write(dir / "result.json", "{oops");
  EXPECT_TRUE(run_analysis("127.0.0.1:1", dir).error().starts_with("result.json parse: "));
}

TEST_F(ScoringTest, FramesAreActedOnWhenWholeInOrderAndTheLastSummaryWins) {
  // An empty manifest gets past the check for recordings. The run sends the sidecar the file's
  // path and not its content.
  write(dir / calibration::kManifestName, "");
  auto summary = score(stream_of({
      "event: start\ndata: {\"n\":1}\n\nevent: prog",                // a frame split across pieces
      "ress\ndata: {\"done\":1}\n\n",
      "data: {\"plain\":true}\n\n",                                  // a "message" frame
      "event: progress\ndata: not json\n\n",                         // relayed with null
      "event: other\ndata: {}\n\n",
      "event: summary\ndata: {\"ranking\":[],\"first\":true}\n\n",
      "event: summary\r\ndata: {\"z\":{\"b\":1,\"a\":2},\"ranking\":[]}\r\n\r\n\n\n",  // \r\n\r\n does not end a frame
      "event: progress\ndata: {\"left\":1}",                         // never closed
  }));
  ASSERT_TRUE(summary) << summary.error();
  // Start, progress and summary frames are relayed. The unnamed frame, the "other" frame and the
  // one that was never closed are dropped, while progress with unreadable data still counts as an
  // event.
  EXPECT_EQ(event_words(), (std::vector<std::string>{"start", "progress", "progress", "summary", "summary"}));
  EXPECT_EQ(events[0].first, kProgressEvent);
  EXPECT_EQ(events[0].second.dump(), R"({"event":"start","payload":{"n":1}})");
  EXPECT_TRUE(events[2].second["payload"].is_null());
  EXPECT_EQ((*summary)["z"]["a"], 2);
  // The later summary replaces the earlier one whole; members are not merged.
  EXPECT_FALSE(summary->contains("first"));
  // Stored with sorted keys, an indent of two and no final newline, although the frame had z
  // before ranking and b before a.
  EXPECT_EQ(util::read_file(dir / kResultName).value(), "{\n  \"ranking\": [],\n  \"z\": {\n    \"a\": 2,\n    \"b\": 1\n  }\n}");
  EXPECT_TRUE(reports.empty()) << "an empty ranking reports nothing";
  ASSERT_EQ(seen.size(), 1u);
  // Parsed in the order sent, since a sorting parser would hide which key comes first in the body.
  const auto body = util::OrderedJson::parse(seen[0].body);
  EXPECT_EQ(body.begin().key(), "manifest_path");
  EXPECT_EQ(body["manifest_path"], (dir / "manifest.jsonl").string());
  EXPECT_EQ(body["models"], util::OrderedJson::array({"a"}));
}

TEST_F(ScoringTest, FailuresLeaveThePreviousResultAndReportNothing) {
  write(dir / calibration::kManifestName, "");
  write(dir / kResultName, "{\"old\":true}");
  struct Case {
    HttpRoute route;
    std::string error;  // a prefix
  };
  // Has a usable ranking, so the absence of reports below is due to the failure and not to an
  // empty ranking.
  const std::string summary = "event: summary\ndata: {\"ranking\":[{\"model\":\"a\",\"wer\":0.1}]}\n\n";
  HttpRoute cut = stream_of({"event: start\ndata: {}\n\n"});
  cut.drop_after_pieces = true;
  // In the first case an error stands between two good summaries, and neither of them rescues the
  // run. The others are a stream that closes without a summary, a plain HTTP error, and a
  // connection dropped after its pieces.
  const Case cases[] = {
      {stream_of({summary, "event: error\ndata: {\"message\":\"boom\",\"at\":3}\n\n", summary}),
       R"(sidecar error: {"at":3,"message":"boom"})"},
      {stream_of({"event: start\ndata: {}\n\n", "event: progress\ndata: {}\n\n"}), std::string(kNoSummary)},
      {HttpRoute{.status = 500, .body = "bad"}, "sidecar 500 Internal Server Error: bad"},
      {cut, "sse read: "},
  };
  for (const auto& c : cases) {
    auto out = score(c.route);
    ASSERT_FALSE(out) << c.error;
    EXPECT_TRUE(out.error().starts_with(c.error)) << out.error();
    EXPECT_EQ(util::read_file(dir / kResultName).value(), "{\"old\":true}");
  }
  EXPECT_TRUE(reports.empty());
  std::string address;
  {
    // Started just to get an address and gone at the end of the block, so that the connection
    // below fails.
    ScriptedHttpServer gone({});
    address = gone.address();
  }
  EXPECT_TRUE(run_calibration(run_at(address), {"a"}).error().starts_with("POST /calibrate failed: "));
}

TEST_F(ScoringTest, AnErrorFrameEndsTheRunWithoutWaitingForTheStreamToClose) {
  write(dir / calibration::kManifestName, "");
  // The sidecar reports the error and then keeps the stream open.
  HttpRoute held = stream_of({"event: error\ndata: {\"message\":\"boom\"}\n\n"});
  // Due after an hour, so a run that reads on until the stream closes cannot finish within the
  // limit.
  held.pieces.emplace_back(std::chrono::hours(1), "event: summary\ndata: {\"ranking\":[]}\n\n");
  auto server = std::make_unique<ScriptedHttpServer>(std::map<std::string, HttpRoute>{{"/calibrate", held}});
  // The address is copied when the lambda is made, since the server is destroyed while the run may
  // still be going.
  auto run = std::async(std::launch::async, [&, address = server->address()] {
    return run_calibration(run_at(address), {"a"});
  });
  // Kept in a variable and asserted later. Returning here would destroy the future first, and a
  // future from std::async blocks until its run ends, with the server still holding the stream
  // open.
  const bool ended = run.wait_for(brindor::testing::kEventuallyLimit) == std::future_status::ready;
  server.reset();  // lets a run that still reads end
  auto out = run.get();
  ASSERT_TRUE(ended) << "the run waited for the stream to close";
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), R"(sidecar error: {"message":"boom"})");
  EXPECT_EQ(event_words(), std::vector<std::string>{"error"});
  EXPECT_FALSE(fs::exists(dir / kResultName));
}

TEST_F(ScoringTest, TheRankingBecomesScoresForTheStatistics) {
  const auto entry = [](std::string_view text) { return Json::parse(text); };
  // The error rate arrives as a fraction and is kept in percent: 0.1875 becomes 18.75.
  auto full = score_of(entry(R"({"model":"a","wer":0.1875,"n_clips":5,"backend":"mlx_local"})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->model, "a");
  EXPECT_EQ(full->backend, "mlx_local");
  EXPECT_DOUBLE_EQ(full->wer_percent, 18.75);
  EXPECT_EQ(full->clips, 5u);
  // A score needs a model and a numeric rate; a rate given as text is refused like a missing one.
  EXPECT_FALSE(score_of(entry(R"({"model":"a","n_clips":5})")));
  EXPECT_FALSE(score_of(entry(R"({"wer":0.1})")));
  EXPECT_FALSE(score_of(entry(R"({"model":"a","wer":"0.1"})")));
  // The other members have fallbacks: no backend reads as "unknown", and a negative clip count
  // becomes 0. A whole number is accepted as the rate.
  auto bare = score_of(entry(R"({"model":"b","wer":0,"n_clips":-2})"));
  EXPECT_EQ(bare->backend, "unknown");
  EXPECT_EQ(bare->clips, 0u);
  // 4294967301 is 2^32 + 5, so 5 is left.
  EXPECT_EQ(score_of(entry(R"({"model":"c","wer":1,"n_clips":4294967301})"))->clips, 5u) << "the low 32 bits";

  // The middle entry has no model and is skipped without spoiling the report, which leaves two
  // scores of three in their old order.
  auto report = report_of(entry(R"({"ranking":[{"model":"a","wer":0.2},{"wer":1},{"model":"b","wer":0.3}],
                                    "manifest":{"n_valid":3},"validity":{"rankable":true}})"),
                          true);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->clip_count, 3u);
  EXPECT_TRUE(report->rankable);
  EXPECT_TRUE(report->recalibration);
  ASSERT_EQ(report->scores.size(), 2u);
  EXPECT_EQ(report->scores[1].model, "b");
  // The types are strict here: 2.0 is not an integer and counts as 0 clips, and "yes" is not a
  // boolean and counts as not rankable.
  auto loose = report_of(entry(R"({"ranking":[{"model":"a","wer":0.2}],"manifest":{"n_valid":2.0},"validity":{"rankable":"yes"}})"), false);
  EXPECT_EQ(loose->clip_count, 0u);
  EXPECT_FALSE(loose->rankable);
  // With no usable score left, or a ranking that is not a list, there is no report at all.
  EXPECT_FALSE(report_of(entry(R"({"ranking":[{"wer":1}]})"), false));
  EXPECT_FALSE(report_of(entry(R"({"ranking":{}})"), false));
}

TEST_F(ScoringTest, TheGettersAnswerNullForMissingOrBrokenFiles) {
  EXPECT_TRUE(read_document(dir / kResultName).is_null());
  write(dir / kResultName, "{not json");
  EXPECT_TRUE(read_document(dir / kResultName).is_null());
  // Valid JSON of another shape is handed on unchanged; null stands for missing or unreadable
  // files only.
  write(dir / kResultName, "[1]");
  EXPECT_EQ(read_document(dir / kResultName), Json::parse("[1]"));
}

TEST_F(ScoringTest, TheAnalysisIsStoredSortedAndAFailedWriteOnlyWarns) {
  write(dir / kResultName, R"({"ranking":[]})");
  {
    ScriptedHttpServer server({{"/analyze_calibration", HttpRoute{.body = R"({"z":1,"a":{"y":2,"b":3}})"}}});
    auto analysis = run_analysis(server.address(), dir);
    ASSERT_TRUE(analysis) << analysis.error();
    EXPECT_EQ(util::read_file(dir / kAnalysisName).value(), "{\n  \"a\": {\n    \"b\": 3,\n    \"y\": 2\n  },\n  \"z\": 1\n}");
    // The stored result is sent inside a "result" member and not as the body itself.
    EXPECT_EQ(server.requests().at(0).body, R"({"result":{"ranking":[]}})");
  }
  fs::remove(dir / kAnalysisName);
  // The subfolder keeps the folder from being empty, so it cannot simply be replaced by a file.
  // The analysis is still answered, and the failed write shows in the log alone.
  fs::create_directories(dir / kAnalysisName / "x");  // a folder in the file's place
  ScriptedHttpServer server({{"/analyze_calibration", HttpRoute{.body = "{}"}},});
  EXPECT_TRUE(run_analysis(server.address(), dir));
  EXPECT_TRUE(log->contains("calibration: analysis.json write failed: "));
  ScriptedHttpServer bad({{"/analyze_calibration", HttpRoute{.body = "nope"}}});
  EXPECT_TRUE(run_analysis(bad.address(), dir).error().starts_with("analysis parse: "));
}

// Takes spoken by flite, scored by the real voice-server.
TEST_F(ScoringTest, TheRealSidecarRanksSpokenTakesAndAResetKeepsTheResult) {
  namespace testkit = voice_server::testkit;
  platform::sim::SimAudioHost host;
  host.add_input({.id = 1, .name = "Desk Mic"});
  host.set_default_input(1);
  auto audio = audio::AudioController::spawn(host);
  // The takes go into the same folder that run_at gives to the scoring, so what is recorded here
  // is what the sidecar later reads.
  calibration::Takes takes({.audio = audio, .recorder_idle = [] { return true; }, .dir = dir,
                            .language = [] { return std::string("en"); }});
  const std::vector<std::pair<std::string, std::string>> passages = {
      {"p1", "please send the report to the team"},
      {"p2", "the quick brown fox jumps over the lazy dog"},
      {"p3", "we will meet again tomorrow morning"},
  };
  brindor::testing::TempDir speech;
  for (const auto& [id, text] : passages) {
    const fs::path spoken = speech.path() / (id + ".wav");
    auto made = testkit::speak_to_wav(text, spoken);
    if (!made) GTEST_SKIP() << "no flite: " << made.error();
    // Long enough for the whole passage, which the fake input loops.
    const auto ms = (fs::file_size(spoken) - 44) / 32;
    ::setenv(std::string(audio::kFakeInputWavVar).c_str(), spoken.c_str(), 1);
    ASSERT_TRUE(takes.start(id));
    // Takes off the 44 header bytes and counts 32 bytes a millisecond, which is 16000 samples of 2
    // bytes a second. A file of 64044 bytes gives 2000 ms, and the wait is then 2300.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms + 300));
    auto saved = takes.stop(id, text);
    ::unsetenv(std::string(audio::kFakeInputWavVar).c_str());
    // Checked after the variable is cleared, so a failed save does not leave it set for later
    // tests.
    ASSERT_TRUE(saved) << saved.error();
  }
  const fs::path data = core::paths::app_data_dir();
  testkit::ServerOptions options;
  // The server is started with this process's own token, so that it and the client calls below
  // share one.
  options.token = inference::sidecar_token::SIDECAR_TOKEN.get();
  options.log_file = home.path() / "inference.log";
  options.env = {{"HOME", home.path().string()},
                 {"MERLOW_BACKEND", "mlx_local"},
                 {"MERLOW_MODELS_DIR", (data / "models").string()},
                 {"MERLOW_BIASING_PATH", (data / "vocab.json").string()}};
  auto server = testkit::ServerProcess::start(options);
  if (!server) GTEST_SKIP() << "voice-server did not start: " << server.error();
  const std::string address = fmt::format("127.0.0.1:{}", server->port());
  const std::string model = "parakeet-tdt-0.6b-v3-8bit";

  auto first = run_calibration(run_at(address), {model});
  ASSERT_TRUE(first) << first.error() << "\n" << server->log();
  ASSERT_EQ((*first)["ranking"].size(), 1u) << first->dump();
  EXPECT_EQ((*first)["ranking"][0]["model"], model);
  EXPECT_EQ((*first)["ranking"][0]["n_clips"], 3);
  // A loose bound on purpose of recognition, not of exact text: up to half the words may be wrong
  // before the test fails.
  EXPECT_LT((*first)["ranking"][0]["wer"].get<double>(), 0.5) << first->dump();
  // What the caller gets and what is stored must be the same document, since run_analysis works
  // from the file.
  EXPECT_EQ(read_document(dir / kResultName), *first);
  EXPECT_EQ(event_words().front(), "start");
  EXPECT_EQ(event_words().back(), "summary");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0].recalibration);
  EXPECT_EQ(reports[0].clip_count, 3u);
  EXPECT_TRUE(reports[0].rankable);

  auto analysis = run_analysis(address, dir);
  ASSERT_TRUE(analysis) << analysis.error();
  EXPECT_EQ((*analysis)["best_model"], model);
  EXPECT_EQ(read_document(dir / kAnalysisName), *analysis);

  // The reset keeps the result, so the next run is a recalibration.
  ASSERT_TRUE(calibration::reset(dir));
  EXPECT_TRUE(fs::exists(dir / kResultName));
  // The reset took the recordings away, so the same call that worked before is refused. It also
  // adds no report, which the count of two below depends on.
  EXPECT_EQ(run_calibration(run_at(address), {model}).error(), kNoRecordings);
  auto p1 = speech.path() / "p1.wav";
  ::setenv(std::string(audio::kFakeInputWavVar).c_str(), p1.c_str(), 1);
  // One take is enough to get past the refusal; the full set of passages is not needed.
  ASSERT_TRUE(takes.start("p1"));
  std::this_thread::sleep_for(std::chrono::milliseconds((fs::file_size(p1) - 44) / 32 + 300));
  ASSERT_TRUE(takes.stop("p1", passages[0].second));
  ::unsetenv(std::string(audio::kFakeInputWavVar).c_str());
  ASSERT_TRUE(run_calibration(run_at(address), {model}));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[1].recalibration);
}

}  // namespace
}  // namespace brindor::models::calibration_scoring
