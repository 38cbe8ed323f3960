// The download routine against a scripted event-stream peer: what each kind
// of frame does to the result, the events, the registry, the statistics and
// the onboarding state; pause, delete and the snapshot.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "downloads_fixture.h"
#include "support/scripted_http_server.h"

namespace brindor::models::downloads {
namespace {

using namespace std::chrono_literals;
using brindor::testing::HttpRoute;
using brindor::testing::ScriptedHttpServer;
using test::RecordingHost;

// The frames in the case table spell this key out literally, so a change here has to be made there
// too.
constexpr std::string_view kKey = "parakeet-tdt_ctc-110m";

// Each piece is sent after its own delay, and piece boundaries need not match frame boundaries,
// which lets a case split a frame in the middle. With `drop` the connection is cut after the last
// piece instead of being ended properly.
HttpRoute stream(std::vector<std::pair<std::chrono::milliseconds, std::string>> pieces, bool drop = false) {
  HttpRoute r;
  r.content_type = "text/event-stream";
  r.pieces = std::move(pieces);
  r.drop_after_pieces = drop;
  return r;
}

std::pair<std::chrono::milliseconds, std::string> at_once(std::string piece) { return {0ms, std::move(piece)}; }

// One event-stream frame; the blank line is what ends it, and a frame without it is unfinished.
std::string data(std::string json) { return "data: " + json + "\n\n"; }

// Builds the exact text of an expected progress payload, with keys in alphabetical order. `pct`
// and `message` are pasted as raw JSON, so a string message must bring its own quotes, and a
// frame's 40 is expected as `40.0` because it passes through a double.
std::string event(std::string_view phase, std::string pct = "null", std::string message = "null",
                  std::string_view key = kKey) {
  return fmt::format(R"({{"key":"{}","message":{},"pct":{},"phase":"{}"}})", key, message, pct, phase);
}

// An address nothing listens on.
std::string closed_address() {
  // The server is destroyed on return, so its port was valid a moment ago but now refuses
  // connections.
  ScriptedHttpServer gone({});
  return gone.address();
}

// `events` lists what the frames themselves cause; the announcement of a failure no frame told of
// is added by the loop. An empty `end_phase` means a paused download. The default read limit is
// far above the 50 ms gap used in one case, so it matters just where a case lowers it.
struct FrameCase {
  std::string name;
  HttpRoute route;
  std::string error;  // empty: success; "{url}" stands for the download URL
  bool error_is_prefix = false;
  std::vector<std::string> events;
  std::optional<std::string> end_phase;  // the statistics' end entry
  int tray_refetches = 0;
  std::chrono::milliseconds read_limit{5000};
};

TEST(RunModelDownload, FramesDecideTheResultTheEventsAndTheEnd) {
  const std::string downloading_40 = data(R"({"phase":"downloading","pct":40,"key":"parakeet-tdt_ctc-110m"})");
  const std::string done =
      data(R"({"phase":"done","key":"parakeet-tdt_ctc-110m","source":"local copy","fallback":false})");
  // A stream that ends properly counts as completed even without a done frame, as several cases
  // show, and a completed download refetches the tray menu once. Error and paused stick: a later
  // done is still sent as an event but does not change the outcome. The 3000 ms gap against a 300
  // ms limit makes the stall fail well before its done frame arrives. A refusal by HTTP status
  // produces no progress frames at all.
  const std::vector<FrameCase> cases = {
      {"downloading then done",
       stream({at_once(downloading_40 + data(R"({"phase":"verifying","pct":100})")), at_once(done)}),
       "",
       false,
       {event("downloading", "40.0"), event("verifying", "100.0"), event("done")},
       "completed",
       1},
      {"a frame cut inside its JSON is one event once whole",
       stream({at_once(R"(data: {"phase":"downloading","pct":12.)"), {50ms, "5}\n\n"}}),
       "",
       false,
       {event("downloading", "12.5")},
       "completed",
       1},
      {"data that is not JSON", stream({at_once("data: {nope\n\n")}), "", false, {event("unknown")}, "completed", 1},
      {"an empty or missing key is the started key",
       stream({at_once(data(R"({"phase":"downloading","key":""})") + data(R"({"phase":"downloading"})"))}),
       "",
       false,
       {event("downloading"), event("downloading")},
       "completed",
       1},
      {"an unfinished last frame is dropped",
       stream({at_once(data(R"({"phase":"downloading","pct":1})") + R"(data: {"phase":"downloading","pct":2})")}),
       "",
       false,
       {event("downloading", "1.0")},
       "completed",
       1},
      {"error with a message",
       stream({at_once(data(R"({"phase":"error","message":"disk full: 3 MB left"})"))}),
       "disk full: 3 MB left",
       false,
       {event("error", "null", R"("disk full: 3 MB left")")},
       "failed"},
      {"error without a message",
       stream({at_once(data(R"({"phase":"error"})"))}),
       fmt::format("download of {} failed", kKey),
       false,
       {event("error")},
       "failed"},
      {"error then done still fails",
       stream({at_once(data(R"({"phase":"error","message":"bad digest"})") + done)}),
       "bad digest",
       false,
       {event("error", "null", R"("bad digest")"), event("done")},
       "failed"},
      {"paused then done ends paused", stream({at_once(data(R"({"phase":"paused"})") + done)}), "", false,
       {event("paused"), event("done")}, std::nullopt, 0},
      {"a dropped connection",
       stream({at_once(downloading_40)}, /*drop=*/true),
       "sse read from {url}: ",
       true,
       {event("downloading", "40.0")},
       "failed"},
      {"a stall past the read limit",
       stream({at_once(downloading_40), {3000ms, done}}),
       "sse read from {url}: ",
       true,
       {event("downloading", "40.0")},
       "failed",
       0,
       300ms},
      {"the sidecar's refusal",
       {500, "", "application/json", R"({"detail":"engine busy"})"},
       "{url} -> 500 Internal Server Error: engine busy",
       false,
       {},
       "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server({{"/models/download", c.route}});
    const std::string url = "http://" + server.address() + "/models/download";
    RecordingHost host(server.address());
    // Has to be set before the run, which asks the host for its limit.
    host.read_limit = c.read_limit;
    auto result = run_model_download(host, std::string(kKey), /*announce_failure=*/true);

    std::string expected = c.error;
    // The port is known once the server is up, so the table holds a placeholder of five characters
    // that is replaced here.
    if (auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
    if (expected.empty()) {
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result);
      if (c.error_is_prefix) {
        // Searching backwards from position 0 can match just at the start, so this is a prefix
        // test. The rest of the text comes from the network layer and is not fixed.
        EXPECT_EQ(result.error().rfind(expected, 0), 0u) << result.error();
      } else {
        EXPECT_EQ(result.error(), expected);
      }
    }
    auto want = c.events;
    // Decides whether a frame already reported the failure. In the `bad digest` case it did, so
    // two events are expected; the dropped connection adds an error event after its downloading
    // one.
    const bool told = std::any_of(want.begin(), want.end(),
                                  [](const std::string& e) { return e.find(R"("phase":"error")") != e.npos; });
    // A failure no frame told of is announced once more, with the result's text.
    if (!result && !told) want.push_back(event("error", "null", util::Json(result.error()).dump()));
    EXPECT_EQ(host.event_payloads(kProgressEvent), want);
    EXPECT_TRUE(host.registry().snapshot().empty()) << "a finished download left its entry";
    // Start and end calls must balance on failures too, or the host would believe a download is
    // still running.
    EXPECT_EQ(host.active.load(), 0);
    auto records = host.records();
    ASSERT_GE(records.size(), 1u);
    // The started entry is written even when the sidecar refuses the request, so each run begins
    // with one.
    EXPECT_EQ(records[0], (DownloadRecord{std::string(kKey), "started", std::nullopt, std::nullopt, std::nullopt}));
    if (c.end_phase) {
      ASSERT_EQ(records.size(), 2u);
      EXPECT_EQ(records[1].phase, *c.end_phase);
      EXPECT_TRUE(records[1].duration_s.has_value());
    } else {
      EXPECT_EQ(records.size(), 1u) << "a paused download writes no end entry";
    }
    EXPECT_EQ(host.tray_refetches.load(), c.tray_refetches);
    // No `pending_key` was set on the host, so the onboarding path must stay untouched.
    EXPECT_TRUE(host.event_payloads("onboarding_model_status").empty()) << "not the onboarding model";
  }
}

// Each event carries the registry entry as it stood when it was sent, so the checks see the order
// of the two steps: the entry is updated first and the event follows.
TEST(RunModelDownload, TheRegistryFollowsDownloadingAndVerifyingFramesOnly) {
  ScriptedHttpServer server({{"/models/download",
                              stream({at_once(data(R"({"phase":"downloading","pct":40,"message":"2 of 5 MB"})") +
                                              data(R"({"phase":"started","pct":0})") +
                                              data(R"({"phase":"verifying"})") + data(R"({"phase":"done"})"))})}});
  RecordingHost host(server.address());
  ASSERT_TRUE(run_model_download(host, std::string(kKey), false));
  auto events = host.events();
  ASSERT_EQ(events.size(), 4u);
  const DownloadFrame at_40{std::string(kKey), "downloading", 40.0, "2 of 5 MB"};
  EXPECT_EQ(events[0].entry, at_40);
  EXPECT_EQ(events[1].entry, at_40) << "a \"started\" frame changed the entry";
  // A verifying frame replaces the whole entry rather than merging into it, so the 40 percent and
  // the message of the earlier frame are gone.
  const DownloadFrame verifying{std::string(kKey), "verifying", std::nullopt, std::nullopt};
  EXPECT_EQ(events[2].entry, verifying);
  // The done event still sees the last entry; it is removed after the frames have been handled.
  EXPECT_EQ(events[3].entry, verifying);
  EXPECT_EQ(host.records().back().source, std::nullopt);
}

// Source and fallback go into the statistics entry alone; the progress event has no field for
// them.
TEST(RunModelDownload, TheCompletedEntryCarriesTheDoneFramesSource) {
  ScriptedHttpServer server(
      {{"/models/download", stream({at_once(data(R"({"phase":"done","source":"mirror","fallback":true})"))})}});
  RecordingHost host(server.address());
  ASSERT_TRUE(run_model_download(host, std::string(kKey), false));
  auto end = host.records().back();
  EXPECT_EQ(end.phase, "completed");
  EXPECT_EQ(end.source, "mirror");
  EXPECT_EQ(end.fallback, true);
}

TEST(RunModelDownload, TheAlreadyRunningRefusalLeavesTheEntryOfTheRunningDownload) {
  ScriptedHttpServer server(
      {{"/models/download",
        {409, "", "application/json", fmt::format(R"({{"detail":"download of {} already in progress"}})", kKey)}}});
  RecordingHost host(server.address());
  host.pending_key = std::string(kKey);
  // Stands for another run of the same key that is already under way.
  host.registry().put({std::string(kKey), "downloading", 55.0, std::nullopt});
  auto result = run_model_download(host, std::string(kKey), /*announce_failure=*/true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), fmt::format("http://{}/models/download -> 409 Conflict: download of {} already in progress",
                                        server.address(), kKey));
  // The entry stays, because it belongs to the running download, but its 55 percent is gone until
  // the next frame of that download fills it again.
  EXPECT_EQ(host.registry().snapshot(),
            (std::vector<DownloadFrame>{{std::string(kKey), "downloading", std::nullopt, std::nullopt}}));
  // Both announcing and a pending onboarding key are switched on here, so silence is a result of
  // this refusal and not of the settings. An error event would make the running download look
  // failed.
  EXPECT_TRUE(host.events().empty()) << "no failure announced, no onboarding status";
  EXPECT_EQ(host.library.onboarding.last_error(), std::nullopt);
  // The statistics still close this attempt as failed, since its started entry was already
  // written.
  EXPECT_EQ(host.records().back().phase, "failed");
  EXPECT_EQ(host.active.load(), 0);
}

TEST(RunModelDownload, AStoppedSidecarIsAnnouncedOnlyWhenNobodyWaits) {
  const std::string address = closed_address();
  const std::string text = fmt::format("POST http://{}/models/download failed: Connection refused", address);
  // With `announce` off the caller gets the error as a return value, and an event would report it
  // a second time.
  for (bool announce : {true, false}) {
    SCOPED_TRACE(announce ? "the onboarding host" : "download_model");
    RecordingHost host(address);
    auto result = run_model_download(host, std::string(kKey), announce);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), text);
    auto events = host.event_payloads(kProgressEvent);
    if (announce) {
      EXPECT_EQ(events, std::vector<std::string>{event("error", "null", util::Json(text).dump())});
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
}

TEST(RunModelDownload, ThePendingOnboardingModelReportsToOnboarding) {
  ScriptedHttpServer ok({{"/models/download", stream({at_once(data(R"({"phase":"done"})"))})}});
  ScriptedHttpServer failing({{"/models/download", stream({at_once(data(R"({"phase":"error","message":"no space"})"))})}});
  ScriptedHttpServer paused({{"/models/download", stream({at_once(data(R"({"phase":"paused"})"))})}});
  // Keys stand in the order key, phase, pct, message here, unlike the alphabetical order of the
  // progress payload, and the comparison is made on text.
  const auto status = [](std::string_view phase, std::string message = "null") {
    return fmt::format(R"({{"key":"{}","phase":"{}","pct":null,"message":{}}})", kKey, phase, message);
  };
  {
    RecordingHost host(ok.address());
    host.pending_key = std::string(kKey);
    ASSERT_TRUE(run_model_download(host, std::string(kKey), true));
    // A finished download is not the end for onboarding: the model still has to load, so the state
    // moves to loading and a reconcile is asked for.
    EXPECT_TRUE(host.library.onboarding.loading());
    EXPECT_EQ(host.event_payloads("onboarding_model_status"), std::vector<std::string>{status("loading")});
    EXPECT_EQ(host.reconciles(), std::vector<std::string>{"download_finished"});
  }
  {
    RecordingHost host(ok.address());
    // The flag is what download_ended returns, and a true value suppresses the reconcile that the
    // block before expects.
    host.restart_on_end = true;  // the held-back restart reconciles after itself
    ASSERT_TRUE(run_model_download(host, std::string(kKey), true));
    EXPECT_TRUE(host.reconciles().empty());
  }
  {
    RecordingHost host(failing.address());
    host.pending_key = std::string(kKey);
    ASSERT_FALSE(run_model_download(host, std::string(kKey), true));
    // The text of the error frame is kept as the last error and sent in the failed status, without
    // a prefix.
    EXPECT_EQ(host.library.onboarding.last_error(), "no space");
    EXPECT_EQ(host.event_payloads("onboarding_model_status"), std::vector<std::string>{status("failed", R"("no space")")});
  }
  {
    RecordingHost host(paused.address());
    host.pending_key = std::string(kKey);
    ASSERT_TRUE(run_model_download(host, std::string(kKey), true));
    // A pause returns success, yet it must not be taken for a finished download: the status goes
    // back to pending and nothing is reconciled.
    EXPECT_FALSE(host.library.onboarding.loading());
    EXPECT_EQ(host.event_payloads("onboarding_model_status"), std::vector<std::string>{status("pending")});
    EXPECT_TRUE(host.reconciles().empty());
  }
}

TEST(ModelLibrary, PauseDeleteAndTheSnapshot) {
  ScriptedHttpServer server({{"/models/pause", {200, "", "application/json", "{}"}},
                             {"/models/delete", {200, "", "application/json", "{}"}}});
  RecordingHost host(server.address());
  EXPECT_EQ(downloads_snapshot(host.registry()).dump(), "[]");
  ASSERT_TRUE(pause_model_download(host, std::string(kKey)));
  // A pause changes no installed model, so the tray menu is left alone; the delete that follows
  // refetches it once.
  EXPECT_EQ(host.tray_refetches.load(), 0);
  ASSERT_TRUE(delete_model(host, std::string(kKey)));
  EXPECT_EQ(host.tray_refetches.load(), 1);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/models/pause");
  EXPECT_EQ(seen[1].target, "/models/delete");
  EXPECT_EQ(seen[1].body, fmt::format(R"({{"key":"{}"}})", kKey));

  // When the sidecar refuses, its detail text ends up behind the status line of the error, and the
  // tray is not refetched because nothing was removed.
  ScriptedHttpServer refusing({{"/models/delete", {409, "", "application/json", R"({"detail":"cannot delete active model"})"}}});
  RecordingHost refused(refusing.address());
  auto failed = delete_model(refused, std::string(kKey));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "http://" + refusing.address() + "/models/delete -> 409 Conflict: cannot delete active model");
  EXPECT_EQ(refused.tray_refetches.load(), 0);

  // JSON has no NaN, so the snapshot must give null for it; a real value such as 99.5 passes
  // through unchanged.
  host.registry().put({"a", "downloading", std::numeric_limits<double>::quiet_NaN(), std::nullopt});
  host.registry().put({"b", "verifying", 99.5, "checking"});
  EXPECT_EQ(downloads_snapshot(host.registry()).dump(),
            R"([{"key":"a","phase":"downloading","pct":null,"message":null},)"
            R"({"key":"b","phase":"verifying","pct":99.5,"message":"checking"}])");
}

TEST(ModelLibrary, APauseThatIsNeverAnsweredFailsAtItsLimit) {
  ScriptedHttpServer silent({{"/models/pause", {.head_delay = 5s}}});
  RecordingHost host(silent.address());
  // Far below the 5 s the server holds back its reply, so the limit is what ends the call and the
  // test stays short.
  host.pause_wait = 300ms;
  auto paused = pause_model_download(host, std::string(kKey));
  ASSERT_FALSE(paused);
  const std::string prefix = "POST http://" + silent.address() + "/models/pause failed: ";
  // Checks the start of the message alone, since the wording of the timeout comes from the network
  // layer.
  EXPECT_EQ(paused.error().rfind(prefix, 0), 0u) << paused.error();
}

}  // namespace
}  // namespace brindor::models::downloads
