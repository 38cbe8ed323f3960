// The endpoint helpers against a scripted sidecar: what each sends, and the
// failure texts its senders get.
#include <gtest/gtest.h>

#include "core/paths.h"
#include "inference/endpoints.h"
#include "support/scripted_http_server.h"

namespace brindor::inference::endpoints {
namespace {

using namespace std::chrono_literals;
using testing::HttpRoute;
using testing::ScriptedHttpServer;
using util::Json;

// The fields are filled by position: status, one left empty, content type, body. A change in the
// order of HttpRoute's members has to be matched here and in the brace lists further down that use
// the same form.
HttpRoute json(unsigned status, std::string body) { return HttpRoute{status, "", "application/json", std::move(body)}; }

// Pieces of an event stream, sent at once.
HttpRoute events(std::vector<std::string> pieces, bool drop = false) {
  // The status is not set, so these replies carry HttpRoute's own default and a failure in an
  // event-stream case comes from the stream and not from a refusing status.
  HttpRoute r;
  r.content_type = "text/event-stream";
  // Each piece is a separate write with no pause before it, so the caller picks where the stream
  // is cut by how it splits the strings, even in the middle of a frame.
  for (auto& p : pieces) r.pieces.emplace_back(0ms, std::move(p));
  // With `drop` set the connection ends after the last piece without a proper end of the body,
  // which the client has to report as a read error and not as a finished stream.
  r.drop_after_pieces = drop;
  return r;
}

// An address nothing listens on.
std::string closed_address() {
  // The server is started only to obtain a port. The returned string is built before `gone` is
  // destroyed, so it outlives the server, and by the time the caller has it the listener is
  // closed.
  ScriptedHttpServer gone({});
  return gone.address();
}

TEST(Endpoints, ReadyProbe) {
  ScriptedHttpServer server({{"/ready", json(200, "{}")}});
  EXPECT_TRUE(probe_ready(server.address(), 2s).responsive);

  // Any answer that is not a success counts as unresponsive, but an answer did arrive, so the note
  // stays empty. The two cases below, where no answer comes, are the ones that fill it.
  ScriptedHttpServer refusing({{"/ready", json(503, "{}")}});
  auto refused = probe_ready(refusing.address(), 2s);
  EXPECT_FALSE(refused.responsive);
  EXPECT_EQ(refused.note, "");

  // The head is held back for 3 s against a limit of 300 ms, so the probe gives up first. The note
  // quotes the limit it was given, not the time the server would have taken.
  ScriptedHttpServer slow({{"/ready", {.head_delay = 3s}}});
  auto unanswered = probe_ready(slow.address(), 300ms);
  EXPECT_FALSE(unanswered.responsive);
  EXPECT_EQ(unanswered.note, "inference: /ready probe unanswered after 300ms");

  // A refused connection is reported at once with its own reason; the 2 s limit plays no part in
  // the text.
  auto down = probe_ready(closed_address(), 2s);
  EXPECT_FALSE(down.responsive);
  EXPECT_EQ(down.note, "inference: /ready probe failed: Connection refused");
}

// probe_text gives back a plain string in every case, so a failure can be told from a body only by
// its angle brackets. The 500 reply counts as a body like any other, since its text is what a
// diagnosis needs.
TEST(Endpoints, DiagnosticProbeKeepsTheBodyWhateverTheStatus) {
  // A good status followed by "ver" and a dropped connection. The three bytes must not come back
  // as if they were the whole version text.
  HttpRoute cut{200, "", "text/plain", ""};
  cut.pieces = {{0ms, "ver"}};
  cut.drop_after_pieces = true;
  ScriptedHttpServer server({{"/version", {200, "", "text/plain", "0.4.2"}},
                             {"/diag", {500, "", "text/plain", "engine=none"}},
                             {"/cut", cut}});
  // The name is passed without its leading slash; "version" reaches the route "/version".
  EXPECT_EQ(probe_text(server.address(), "version"), "0.4.2");
  EXPECT_EQ(probe_text(server.address(), "diag"), "engine=none");
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  // The rest of the text is the HTTP layer's wording and is left open; the same idiom recurs in
  // the prefix checks below.
  EXPECT_EQ(probe_text(server.address(), "cut").rfind("<read error: ", 0), 0u);
  EXPECT_EQ(probe_text(closed_address(), "version"), "<unreachable: Connection refused>");
}

TEST(Endpoints, Prewarm) {
  ScriptedHttpServer server({{"/prewarm", json(202, "")}});
  // 202 with an empty body is enough: acceptance is judged by the status, and no JSON is expected
  // back.
  EXPECT_EQ(prewarm(server.address()).kind, PrewarmResult::Kind::Accepted);
  EXPECT_EQ(server.requests().at(0).method, "POST");
  EXPECT_EQ(server.requests().at(0).body, "");

  // A sidecar that answers with an error status is Rejected; one that can't be reached, as further
  // down, is Failed. Each kind has its own note, and both notes say that the failure is not fatal
  // to a later transcription or to the caller.
  ScriptedHttpServer busy({{"/prewarm", json(503, "")}});
  auto rejected = prewarm(busy.address());
  EXPECT_EQ(rejected.kind, PrewarmResult::Kind::Rejected);
  EXPECT_EQ(rejected.note, "prewarm rejected: 503 Service Unavailable (model warms at transcribe instead)");

  auto failed = prewarm(closed_address());
  EXPECT_EQ(failed.kind, PrewarmResult::Kind::Failed);
  EXPECT_EQ(failed.note, "prewarm request failed (non-fatal): Connection refused");
}

TEST(Endpoints, ModelDownloadStreamsProgressUntilTheBodyEnds) {
  // Four pieces and four frames, but not one to one: the second piece holds a whole frame and the
  // start of the next, so "ver" and "ifying" must be joined before the payload is parsed. The
  // event names differ or are missing, and still every frame has to reach the callback.
  ScriptedHttpServer server({{"/models/download",
                              events({"event: progress\ndata: {\"phase\":\"started\"}\n\n",
                                      "data: {\"phase\":\"downloading\",\"pct\":42}\n\ndata: {\"phase\":\"ver",
                                      "ifying\",\"key\":\"other\"}\n\n",
                                      "event: done\ndata: {\"phase\":\"completed\",\"source\":\"hf\"}\n\n"})}});
  std::vector<DownloadProgress> seen;
  // The callback appends to `seen` through a reference. The call returns only once the stream is
  // over, so the vector can be read right after it without any waiting.
  auto ok = download_model_stream(server.address(), "parakeet", [&](const DownloadProgress& p) { seen.push_back(p); });
  ASSERT_TRUE(ok) << ok.error();
  // An ASSERT and not an EXPECT, because the lines below index up to seen[3].
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].phase, "started");
  // The first frame has no "key", so the key that was asked for is filled in. The third frame
  // names "other", and there the frame's own key wins.
  EXPECT_EQ(seen[0].key, "parakeet");
  EXPECT_EQ(seen[1].pct, 42.0);
  EXPECT_EQ(seen[2].key, "other");
  EXPECT_EQ(seen[3].source, "hf");
  // Bodies are compared after parsing, so neither the order of keys nor spacing in the sent text
  // matters.
  EXPECT_EQ(Json::parse(server.requests().at(0).body), (Json{{"key", "parakeet"}}));
}

// Failures reach the caller as one string from three sources: an error frame within a good reply,
// a refusing status, and a stream that breaks off. Only the last two name the URL.
TEST(Endpoints, ModelDownloadFailures) {
  struct Case {
    std::string name;
    HttpRoute route;
    std::string expected;  // "{url}" stands for the request's URL
    // Left false, the whole text must match. It is true where the end of the text is the HTTP
    // layer's own wording.
    bool prefix = false;
  };
  // In the first case a "paused" frame follows the error frame, yet the result must still be "disk
  // full": a later frame does not undo a failure. Without a message the text is built from the
  // requested key instead.
  const std::vector<Case> cases = {
      {"error frame with a message",
       events({"data: {\"phase\":\"error\",\"message\":\"disk full\"}\n\n", "data: {\"phase\":\"paused\"}\n\n"}),
       "disk full"},
      {"error frame without one", events({"data: {\"phase\":\"error\"}\n\n"}), "download of parakeet failed"},
      {"already running", json(409, R"({"detail":"download of parakeet already in progress"})"),
       "{url} -> 409 Conflict: download of parakeet already in progress"},
      {"cut off", events({"data: {\"phase\":\"downloading\"}\n\n"}, true), "sse read from {url}: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server({{"/models/download", c.route}});
    // The address is known only once this case's server is running, which is why the table holds
    // "{url}" and the real URL is put in here.
    std::string url = "http://" + server.address() + "/models/download";
    std::string expected = c.expected;
    // 5 is the length of "{url}". Only the first occurrence is replaced, and texts without it stay
    // as they are.
    if (auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
    auto got = download_model_stream(server.address(), "parakeet", [](const DownloadProgress&) {});
    ASSERT_FALSE(got);
    if (c.prefix) {
      EXPECT_EQ(got.error().rfind(expected, 0), 0u) << got.error();
    } else {
      EXPECT_EQ(got.error(), expected);
    }
  }
  // The check works on the error text alone, so it depends on the form that the "already running"
  // case above pins down: the status with its reason, then the sidecar's detail. A change to that
  // wording has to keep both marks.
  EXPECT_TRUE(is_download_already_running("x -> 409 Conflict: download already in progress"));
  // Both marks are needed: an error frame's own words are not the sidecar's refusal.
  EXPECT_FALSE(is_download_already_running("download already in progress elsewhere"));
  // The opposite half: the status is there, but the words about a running download are not.
  EXPECT_FALSE(is_download_already_running("x -> 409 Conflict: busy"));
  // Kept in a variable because the expected text must name the same port as the call; a second
  // closed_address() could give another one.
  std::string address = closed_address();
  EXPECT_EQ(download_model_stream(address, "k", [](const DownloadProgress&) {}).error(),
            "POST http://" + address + "/models/download failed: Connection refused");
}

TEST(Endpoints, PauseAndDelete) {
  ScriptedHttpServer server({{"/models/pause", json(200, "{}")},
                             {"/models/delete", json(409, R"({"detail":"model is in use"})")}});
  // Success rests on the status alone here; the "{}" body carries nothing that the caller gets
  // back.
  EXPECT_TRUE(pause_model_download(server.address(), "parakeet"));
  auto del = delete_model(server.address(), "parakeet");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error(), "http://" + server.address() + "/models/delete -> 409 Conflict: model is in use");
  // Both requests are recorded by the one server, and both endpoints take the same body, a single
  // "key".
  for (const auto& r : server.requests()) EXPECT_EQ(Json::parse(r.body), (Json{{"key", "parakeet"}}));
}

// The limit is 195 s plus 500 us for each unit of the argument, capped at 7200 s. So 10'000 adds 5
// s and gives 200 s, and 14'009'998 adds 7004.999 s and ends 1 ms below the cap.
TEST(Endpoints, ArchiveLimit) {
  EXPECT_EQ(archive_limit(0), 195s);
  EXPECT_EQ(archive_limit(1), 195s + 500us);
  EXPECT_EQ(archive_limit(10'000), 200s);
  EXPECT_EQ(archive_limit(14'009'998), 7199999ms);
  // The first argument that reaches the cap: 14'010'000 x 500 us = 7005 s, and 195 s more make
  // 7200 s.
  EXPECT_EQ(archive_limit(14'010'000), 7200s);
  // 500 times this value does not fit in 64 bits, so the cap must hold without the product
  // wrapping round to a small limit.
  EXPECT_EQ(archive_limit(UINT64_MAX), 7200s);
}

TEST(Endpoints, TranscribeArchive) {
  // The head arrives with status 200 and the connection drops inside the JSON. This has to surface
  // as a read failure, not as a decode failure of the half body.
  HttpRoute cut{200, "", "application/json", ""};
  cut.pieces = {{0ms, "{\"text\":"}};
  cut.drop_after_pieces = true;
  struct Case {
    std::string name;
    HttpRoute route;
    // Set for each case, so that only the timeout case runs into it: its 3 s delay meets 300 ms,
    // while the others have 10 s to spare.
    Duration limit;
    std::string expected;  // "{url}" stands for the request's URL; empty: success
    bool prefix = false;
  };
  // The texts tell the stages apart: a refusing status gives "backend error" with the route's
  // path, a missed limit gives "stopped (timeout)" with the limit in seconds to one decimal (300
  // ms becomes 0.3 s), and an unusable reply gives "transport error" with the full URL. Valid JSON
  // that lacks the other transcript fields is a decode failure.
  const std::vector<Case> cases = {
      {"success", json(200, R"({"text":"hello","latency_ms":812.5,"backend":"mlx","model_key":"qwen"})"), 10s, ""},
      {"refused", json(503, R"({"detail":{"code":"busy","message":"later"}})"), 10s,
       "backend error: /transcribe_archive -> 503: busy: later"},
      {"no answer in time", {.head_delay = 3s}, 300ms,
       "on-device transcription was stopped (timeout): no answer to /transcribe_archive within 0.3 s"},
      {"not a transcript", json(200, R"({"text":"hello"})"), 10s, "transport error: decode {url}: ", true},
      {"body cut off", cut, 10s, "transport error: read {url}: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server({{"/transcribe_archive", c.route}});
    std::string url = "http://" + server.address() + "/transcribe_archive";
    auto got = transcribe_archive(server.address(), "/data/archive/20260301-140509.123Z.wav", "qwen", "fr", c.limit);
    // An empty expected text marks the success case, which ends with `continue` so that the
    // failure checks below do not see it.
    if (c.expected.empty()) {
      ASSERT_TRUE(got) << got.error().display();
      EXPECT_EQ(got->text, "hello");
      EXPECT_EQ(got->latency_ms, 812.5);
      // The recording is sent as a path and not as audio data, together with the model key and the
      // language given to the call.
      EXPECT_EQ(Json::parse(server.requests().at(0).body),
                (Json{{"wav_path", "/data/archive/20260301-140509.123Z.wav"}, {"model_key", "qwen"}, {"language", "fr"}}));
      continue;
    }
    ASSERT_FALSE(got);
    std::string expected = c.expected;
    if (auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
    if (c.prefix) {
      EXPECT_EQ(got.error().display().rfind(expected, 0), 0u) << got.error().display();
    } else {
      EXPECT_EQ(got.error().display(), expected);
    }
  }
}

TEST(Endpoints, JsonEndpointsNameTheirFailures) {
  using Call = std::function<std::expected<Json, std::string>(std::string_view)>;
  struct Case {
    std::string path;
    // The endpoints take different arguments, so each is wrapped in a lambda that fixes the extra
    // ones and leaves only the address. That lets one loop drive them all.
    Call call;
    // Three forms occur in the table: "sidecar" with status, reason and body; method and path with
    // status and reason; and, for /vocab_packs, the bare number. The body "oops" shows up only in
    // the first.
    std::string status_text;  // for a 500 with body "oops"
    std::string parse_prefix;
  };
  const std::vector<Case> cases = {
      {"/machine_check", [](std::string_view a) { return machine_check(a); },
       "sidecar 500 Internal Server Error: oops", "machine check parse: "},
      {"/calibration_passages", [](std::string_view a) { return calibration_passages(a); },
       "sidecar 500 Internal Server Error: oops", "passages parse: "},
      {"/analyze_calibration", [](std::string_view a) { return analyze_calibration(a, Json{{"n", 1}}); },
       "sidecar 500 Internal Server Error: oops", "analysis parse: "},
      {"/eval/edge_cases", [](std::string_view a) { return list_edge_cases(a); }, "GET /eval/edge_cases: HTTP 500 Internal Server Error",
       "edge_cases parse: "},
      {"/eval/edge_cases/run", [](std::string_view a) { return run_edge_cases(a, "fast"); },
       "POST /eval/edge_cases/run: HTTP 500 Internal Server Error", "edge_cases run parse: "},
      {"/vocab_packs", [](std::string_view a) { return vocab_packs(a); }, "GET /vocab_packs: HTTP 500",
       "vocab_packs parse: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Every endpoint gets the same small object and must return it unchanged, so what is checked
    // here is that the JSON is passed through and not that it has a certain shape.
    ScriptedHttpServer ok({{c.path, json(200, R"({"packs":[]})")}});
    auto got = c.call(ok.address());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, (Json{{"packs", Json::array()}}));

    ScriptedHttpServer refusing({{c.path, {500, "", "text/plain", "oops"}}});
    EXPECT_EQ(c.call(refusing.address()).error(), c.status_text);

    // The status is 200 but the body is no JSON. The parse prefix is what tells this failure apart
    // from a refusal.
    ScriptedHttpServer garbled({{c.path, {200, "", "text/plain", "oops"}}});
    auto parse = c.call(garbled.address());
    ASSERT_FALSE(parse);
    EXPECT_EQ(parse.error().rfind(c.parse_prefix, 0), 0u) << parse.error();
  }
  std::string address = closed_address();
  // The two transport texts differ on purpose in this check: one names only the path, the other
  // the full URL with the address.
  EXPECT_EQ(vocab_packs(address).error(), "GET /vocab_packs failed: Connection refused");
  EXPECT_EQ(machine_check(address).error(), "POST http://" + address + "/machine_check failed: Connection refused");
}

TEST(Endpoints, RequestBodies) {
  ScriptedHttpServer server({{"/analyze_calibration", json(200, "{}")},
                             {"/eval/edge_cases/run", json(200, "{}")},
                             {"/suggest_vocab", json(200, "{}")}});
  // Each call waits for its reply before the next begins, so the server records them in this order
  // and seen[0] to seen[2] below can be matched by index.
  ASSERT_TRUE(analyze_calibration(server.address(), Json{{"ranking", Json::array()}}));
  ASSERT_TRUE(run_edge_cases(server.address(), "fast"));
  ASSERT_TRUE(suggest_vocab(server.address(), Json::array({"t1"}), Json::array({"Brindor"}), true));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  // The caller's object is not sent as it is but placed under "result".
  EXPECT_EQ(Json::parse(seen[0].body), (Json{{"result", {{"ranking", Json::array()}}}}));
  EXPECT_EQ(Json::parse(seen[1].body), (Json{{"settings", "fast"}}));
  // The last argument of suggest_vocab travels as "hold_engine"; the two arrays go under the names
  // shown.
  EXPECT_EQ(Json::parse(seen[2].body),
            (Json{{"transcripts", {"t1"}}, {"existing_terms", {"Brindor"}}, {"hold_engine", true}}));
}

TEST(Endpoints, SuggestVocabFailuresKeepTheirKind) {
  using Kind = SuggestVocabFailure::Kind;
  // Here "code" stands at the top level of the body and not inside "detail". The failure carries
  // the status and the code separately, and `cause` keeps the raw body word for word.
  ScriptedHttpServer refusing({{"/suggest_vocab", json(507, R"({"code":"not_enough_memory","detail":"x"})")}});
  auto refused = suggest_vocab(refusing.address(), Json::array(), Json::array(), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::Refused);
  EXPECT_EQ(refused.error().status, 507u);
  EXPECT_EQ(refused.error().code, "not_enough_memory");
  EXPECT_EQ(refused.error().cause, R"({"code":"not_enough_memory","detail":"x"})");

  ScriptedHttpServer garbled({{"/suggest_vocab", json(200, "<html>")}});
  EXPECT_EQ(suggest_vocab(garbled.address(), Json::array(), Json::array(), false).error().kind, Kind::Unparseable);
  // `cause` holds the bare reason without method or URL, so a caller that shows it has to add the
  // context itself.
  auto down = suggest_vocab(closed_address(), Json::array(), Json::array(), false);
  EXPECT_EQ(down.error().kind, Kind::Transport);
  EXPECT_EQ(down.error().cause, "Connection refused");
}

TEST(Endpoints, EventStreamEndpoints) {
  using Call = std::function<std::expected<void, std::string>(std::string_view, std::vector<SseFrame>&)>;
  // The vector is passed in and not returned, because the result slot is taken by the error text
  // and frames that came before a failure are still wanted.
  struct Case {
    std::string path;
    Call call;
    std::string failed;
  };
  const std::vector<Case> cases = {
      {"/calibrate",
       [](std::string_view a, std::vector<SseFrame>& out) {
         // This callback returns a bool, while the one for compare_archive returns nothing. It
         // answers true for each frame, and both frames of the good stream arrive.
         return calibrate(a, "/cal/manifest.jsonl", Json::array({"parakeet"}), [&](const SseFrame& f) {
           out.push_back(f);
           return true;
         });
       },
       "POST /calibrate failed: Connection refused"},
      {"/compare_archive",
       [](std::string_view a, std::vector<SseFrame>& out) {
         return compare_archive(a, "/archive", "/models/x", "mlx_local", [&](const SseFrame& f) { out.push_back(f); });
       },
       "POST /compare_archive failed: Connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The cut falls inside an event name: "summ" and "ary" must come out as one "summary" frame.
    ScriptedHttpServer ok({{c.path, events({"event: progress\ndata: {\"i\":1}\n\nevent: summ", "ary\ndata: {\"ranking\":[]}\n\n"})}});
    std::vector<SseFrame> frames;
    ASSERT_TRUE(c.call(ok.address(), frames));
    // Counted before the calls below, since they append to the same vector, which is not cleared
    // in between.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].event, "summary");
    EXPECT_EQ(frames[1].data, (Json{{"ranking", Json::array()}}));

    ScriptedHttpServer refusing({{c.path, {500, "", "text/plain", "no manifest"}}});
    EXPECT_EQ(c.call(refusing.address(), frames).error(), "sidecar 500 Internal Server Error: no manifest");

    // One complete frame comes before the drop. That does not make the stream a success: an end
    // without a proper close is still an error.
    ScriptedHttpServer cut({{c.path, events({"data: 1\n\n"}, true)}});
    auto read = c.call(cut.address(), frames);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().rfind("sse read: ", 0), 0u) << read.error();

    EXPECT_EQ(c.call(closed_address(), frames).error(), c.failed);
  }
}

TEST(Endpoints, TestUnload) {
  ScriptedHttpServer server({{"/test/unload", json(200, "")}});
  EXPECT_TRUE(test_unload(server.address()));
  // A server without routes answers 404 to any path, and the error is that status text with
  // nothing around it.
  ScriptedHttpServer off({});
  EXPECT_EQ(test_unload(off.address()).error(), "404 Not Found");
}

TEST(Endpoints, ActiveRulesRefusesAReleaseBuildWithoutAsking) {
  // This has to come before active_rules, whose refusal below is tied to the kind of build that is
  // running.
  core::paths::init("com.brindor.client");
  // The route would answer with success, so the refusal can come only from the client's own check,
  // and the empty request list at the end proves that nothing was sent.
  ScriptedHttpServer server({{"/rules", json(200, "{}")}});
  auto got = active_rules(server.port());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Active rules is only available in Brindor Dev.");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace brindor::inference::endpoints
