// The sidecar HTTP client: token header, time limits, error bodies, the
// event-stream reader and the catalog fetch.
#include <gtest/gtest.h>

#include "inference/sidecar_http.h"
#include "inference/sidecar_token.h"
#include "support/scripted_http_server.h"

namespace brindor::inference {
namespace {

using namespace std::chrono_literals;
using testing::HttpRoute;
using testing::ScriptedHttpServer;
using util::Json;

// --- texts ------------------------------------------------------------------------

TEST(SidecarHttp, StatusAndDurationTexts) {
  EXPECT_EQ(status_display(409), "409 Conflict");
  EXPECT_EQ(status_display(500), "500 Internal Server Error");
  // A code without a known reason still gives a text, so callers need no special case for it.
  EXPECT_EQ(status_display(799), "799 <unknown status code>");
  EXPECT_EQ(duration_text(5s), "5s");
  // From one second up the text is in seconds with trailing zeros cut: 1500 ms gives "1.5s", and
  // one extra nanosecond needs all nine decimals. Below a second a smaller unit is used, as in
  // "250ms" and "7ns". The timeout messages of the catalog tests below contain these texts.
  EXPECT_EQ(duration_text(1500ms), "1.5s");
  EXPECT_EQ(duration_text(250ms), "250ms");
  EXPECT_EQ(duration_text(1000000001ns), "1.000000001s");
  EXPECT_EQ(duration_text(7ns), "7ns");
}

TEST(SidecarHttp, ErrorBodiesBecomeOneLine) {
  const std::string url = "http://127.0.0.1:8765/models/download";
  struct Case {
    unsigned status;
    std::string body;
    // When true, the reply also gets a body_error, as if the connection broke while the body was
    // being read.
    bool unreadable;
    std::string expected;
  };
  // A string under "detail" is unwrapped. Anything else, such as an object under "detail" or a
  // top-level array, is quoted as raw body text. An empty body leaves no colon behind the reason.
  const std::vector<Case> cases = {
      {409, R"({"detail":"download of parakeet already in progress"})", false,
       url + " -> 409 Conflict: download of parakeet already in progress"},
      {500, "", false, url + " -> 500 Internal Server Error"},
      {502, "upstream gone", false, url + " -> 502 Bad Gateway: upstream gone"},
      {400, R"({"detail":{"code":"x"}})", false, url + R"( -> 400 Bad Request: {"detail":{"code":"x"}})"},
      {400, R"(["detail"])", false, url + R"( -> 400 Bad Request: ["detail"])"},
      {503, "partial bo", true, url + " -> 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    HttpReply reply{c.status, c.body};
    // The partial body stays in the reply next to the error, and the expected text must leave it
    // out: half a message could mislead.
    if (c.unreadable) reply.body_error = RequestError{"connection reset"};
    EXPECT_EQ(sidecar_error(url, reply), c.expected);
  }
}

TEST(SidecarHttp, ATokenThatCannotBeAHeaderIsRefused) {
  // A line break would end the header line, so such a token has to be refused when the builder is
  // made and not at the first request.
  auto builder = sidecar_client_builder_with("ab\ncd");
  ASSERT_FALSE(builder);
  EXPECT_EQ(builder.error().rfind("sidecar token header: ", 0), 0u);
  // The token is a secret: the error may say that it can't be used, but must not quote it.
  EXPECT_EQ(builder.error().find("ab\ncd"), std::string::npos);
  // A tab is allowed inside a header value, so not every control character is refused.
  EXPECT_TRUE(sidecar_client_builder_with("ab\tcd"));
}

// --- server-sent events --------------------------------------------------------------

TEST(SseFrame, LinesMakeAnEventNameAndOneJsonPayload) {
  struct Case {
    std::string frame;
    std::string event;
    Json data;
  };
  // Several "data" lines are joined before parsing, so the first case gives {"a":1}. The last
  // "event" line wins, a missing one gives "message", and spaces and CR around values are dropped.
  // Missing or unparseable data becomes JSON null, which means that a frame never fails to parse;
  // the caller has to look at the payload.
  const std::vector<Case> cases = {
      {"data: {\"a\":\ndata: 1}", "message", Json{{"a", 1}}},
      {"event: done\ndata: {\"phase\":\"completed\"}", "done", Json{{"phase", "completed"}}},
      {"event:progress \r\ndata:   [1,2]\r\n", "progress", Json::array({1, 2})},
      {"event: first\nevent: second\ndata: 3", "second", Json(3)},
      {": a comment\nid: 7\nretry: 100\ndata: \"x\"", "message", Json("x")},
      {"event: ping", "ping", Json()},
      {"data: not json", "message", Json()},
      {"", "message", Json()},
      {"data:\ndata: 5", "message", Json(5)},
  };
  for (const auto& c : cases) {
    auto f = parse_sse_frame(c.frame);
    EXPECT_EQ(f.event, c.event) << c.frame;
    EXPECT_EQ(f.data, c.data) << c.frame;
  }
}

// A stream with a multi-byte character, CR LF line ends, comments, an
// invalid byte and an unfinished frame at the end.
const std::string kFixtureStream =
    "event: progress\ndata: {\"phase\":\"downloading\",\"pct\":12.5,\"message\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x99\"}\n\n"
    ": keep-alive\n\n"
    "event: progress\r\ndata: {\"phase\":\"verifying\",\r\ndata: \"key\":\"parakeet\"}\r\n\n\n"
    "data: {\"phase\":\"bad \xff byte\"}\n\n"
    "event: done\ndata: {\"phase\":\"completed\",\"source\":\"mirror\",\"fallback\":true}\n\n"
    "data: {\"phase\":\"never fin";

// Feeds the pieces to one reader in order and collects what each push completes. A push can yield
// no frame, when the piece ends inside one, or several at once.
std::vector<SseFrame> read_in_pieces(const std::vector<std::string_view>& pieces) {
  SseReader reader;
  std::vector<SseFrame> frames;
  for (auto piece : pieces) {
    for (auto& f : reader.push(piece)) frames.push_back(std::move(f));
  }
  // Marks the end of input. The half frame at the end of the fixture has no blank line after it
  // and must not turn into a frame.
  reader.finish();
  return frames;
}

TEST(SseReader, FramesDoNotDependOnWhereTheStreamIsCut) {
  std::string_view stream(kFixtureStream);
  auto whole = read_in_pieces({stream});
  // Five frames: the comment counts as one with null data, the surplus newline after the CR LF
  // frame adds none, and the unfinished tail is left out. The check also guards the indexing
  // below.
  ASSERT_EQ(whole.size(), 5u);
  EXPECT_EQ(whole[0].event, "progress");
  EXPECT_EQ(whole[0].data["message"], "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x99");
  EXPECT_EQ(whole[1].data, Json());  // the comment frame
  EXPECT_EQ(whole[2].data, (Json{{"phase", "verifying"}, {"key", "parakeet"}}));
  // The lone 0xff becomes U+FFFD, written here as its three bytes. Without that replacement the
  // payload would not be valid UTF-8 text and the JSON could be lost as a whole.
  EXPECT_EQ(whole[3].data["phase"], "bad \xef\xbf\xbd byte");
  EXPECT_EQ(whole[4].event, "done");

  // Both ends are included, so an empty first or last piece is tried too. The cuts in between fall
  // inside multi-byte characters, between CR and LF and between the two newlines that end a frame.
  // If each piece were decoded by itself, a cut in the three-byte euro sign would leave
  // replacement characters.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    auto two = read_in_pieces({stream.substr(0, cut), stream.substr(cut)});
    // Stops at the first cut with a wrong count, since two[i] below relies on equal sizes.
    ASSERT_EQ(two.size(), whole.size()) << "cut at " << cut;
    for (size_t i = 0; i < whole.size(); ++i) {
      EXPECT_EQ(two[i].event, whole[i].event) << "cut at " << cut;
      EXPECT_EQ(two[i].data, whole[i].data) << "cut at " << cut;
    }
  }
  // The hardest split: no push ever sees a whole frame end or a whole multi-byte character, so the
  // reader has to keep its state from push to push. The views point into kFixtureStream, which
  // lives as long as the program.
  std::vector<std::string_view> bytes;
  for (size_t i = 0; i < stream.size(); ++i) bytes.push_back(stream.substr(i, 1));
  auto single = read_in_pieces(bytes);
  ASSERT_EQ(single.size(), whole.size());
  for (size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(single[i].data, whole[i].data);
}

TEST(SseReader, InvalidUtf8IsReplacedNotDropped) {
  // 0xff can't occur anywhere in UTF-8. Exactly one byte is replaced and the "z" after it
  // survives.
  EXPECT_EQ(decode_utf8_lossy("a\xffz"), "a\xef\xbf\xbdz");
  EXPECT_EQ(decode_utf8_lossy("\xe2\x82"), "\xef\xbf\xbd");            // cut short at the end
  EXPECT_EQ(decode_utf8_lossy("\xe2\x82z"), "\xef\xbf\xbdz");          // one replacement for the valid prefix
  // After 0xed only 0x80 to 0x9f may follow, so 0xa0 does not continue the sequence. Each of the
  // three bytes is then invalid by itself, unlike the valid prefix e2 82 above, which shares one
  // replacement.
  EXPECT_EQ(decode_utf8_lossy("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // a surrogate
  // 0xc0 never starts a valid sequence, and 0xaf is then a continuation byte with nothing before
  // it: two replacements.
  EXPECT_EQ(decode_utf8_lossy("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");  // an overlong form
}

TEST(DownloadProgress, FieldsOfTheWrongTypeFallBack) {
  struct Case {
    std::string payload;
    DownloadProgress expected;
  };
  // A field of the wrong type counts as missing and does not spoil the others. A missing phase
  // becomes "unknown", and a missing, empty or mistyped key becomes the "parakeet" passed to the
  // call. An integer pct is accepted, so 42 gives 42.0, but the string "12" is not converted.
  // Payloads that are no object at all give the same fallbacks.
  const std::vector<Case> cases = {
      {R"({"phase":"downloading","pct":42,"message":"m","key":"qwen","source":"hf","fallback":false})",
       {"downloading", 42.0, "m", "qwen", "hf", false}},
      {R"({"phase":"downloading","pct":12.5,"key":""})", {"downloading", 12.5, std::nullopt, "parakeet"}},
      {R"({"pct":"12","message":3,"key":5,"source":null,"fallback":"yes"})", {"unknown", std::nullopt, std::nullopt, "parakeet"}},
      {R"([1,2])", {"unknown", std::nullopt, std::nullopt, "parakeet"}},
      {"null", {"unknown", std::nullopt, std::nullopt, "parakeet"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_from_data("parakeet", Json::parse(c.payload)), c.expected) << c.payload;
  }
}

// --- archive transcription ------------------------------------------------------------------

TEST(ArchiveRefusal, BodiesAndCodesBecomeErrors) {
  using K = core::error::ClientError::Kind;
  struct Case {
    unsigned status;
    std::string body;
    K kind;
    std::string display;
  };
  // The code inside "detail" picks the kind, not the status: 503 with "memory_watchdog" is
  // OnDeviceStopped, while 503 with "busy" is Backend. A missing message leaves the text after the
  // colon empty. For Backend, a string "detail" is shown as it is, and a body in no known form is
  // quoted raw.
  const std::vector<Case> cases = {
      {504, R"({"detail":{"code":"timeout","message":"slow"}})", K::OnDeviceStopped,
       "on-device transcription was stopped (timeout): slow"},
      {507, R"({"detail":{"code":"not_enough_memory","message":"needs 8 GB"}})", K::OnDeviceStopped,
       "on-device transcription was stopped (not_enough_memory): needs 8 GB"},
      {503, R"({"detail":{"code":"memory_watchdog"}})", K::OnDeviceStopped,
       "on-device transcription was stopped (memory_watchdog): "},
      {404, R"({"detail":{"code":"model_not_installed","message":"qwen3-asr-1.7b"}})", K::ModelNotInstalled,
       "model not installed: qwen3-asr-1.7b"},
      {400, R"({"detail":"bad wav"})", K::Backend, "backend error: /transcribe_archive -> 400: bad wav"},
      {503, R"({"detail":{"code":"busy","message":"later"}})", K::Backend,
       "backend error: /transcribe_archive -> 503: busy: later"},
      {502, "<html>gateway</html>", K::Backend, "backend error: /transcribe_archive -> 502: <html>gateway</html>"},
      {500, R"({"error":"x"})", K::Backend, R"(backend error: /transcribe_archive -> 500: {"error":"x"})"},
      {500, R"({"detail":7})", K::Backend, R"(backend error: /transcribe_archive -> 500: {"detail":7})"},
  };
  for (const auto& c : cases) {
    auto err = archive_refusal("qwen3-asr-1.7b", c.status, c.body);
    EXPECT_EQ(err.kind, c.kind) << c.body;
    EXPECT_EQ(err.display(), c.display) << c.body;
    // The engine is the model key given to the call, since none of these bodies names it in a
    // field of its own.
    if (c.kind == K::OnDeviceStopped) {
      EXPECT_EQ(err.engine, "qwen3-asr-1.7b");
      EXPECT_FALSE(err.sidecar_deadline);
    }
  }
  // No reply exists in this case: the error is made from the limit alone. It has the same "stopped
  // (timeout)" form as a 504 from the sidecar, and whole seconds still show one decimal.
  auto late = archive_ceiling_breached("parakeet", 200s);
  EXPECT_EQ(late.display(), "on-device transcription was stopped (timeout): no answer to /transcribe_archive within 200.0 s");
  EXPECT_EQ(late.engine, "parakeet");
  EXPECT_EQ(late.sidecar_deadline, false);
}

TEST(ArchiveTranscript, AllFourKeysAreRequired) {
  // The unknown key "x" is ignored, so the sidecar can add fields without breaking the client, and
  // an integer latency is read as a floating-point number.
  auto ok = decode_archive_transcript(R"({"text":"hi","latency_ms":120,"backend":"mlx","model_key":"qwen","x":1})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->text, "hi");
  EXPECT_EQ(ok->latency_ms, 120.0);
  EXPECT_EQ(ok->backend, "mlx");
  EXPECT_EQ(ok->model_key, "qwen");
  // The first four bodies each leave out one key, the fifth has the latency as a string, and the
  // last is no JSON. None of them may be filled up with defaults.
  for (std::string body : {R"({"latency_ms":1,"backend":"b","model_key":"k"})",
                           R"({"text":"t","backend":"b","model_key":"k"})", R"({"text":"t","latency_ms":1,"model_key":"k"})",
                           R"({"text":"t","latency_ms":1,"backend":"b"})",
                           R"({"text":"t","latency_ms":"1","backend":"b","model_key":"k"})", "nope"}) {
    EXPECT_FALSE(decode_archive_transcript(body)) << body;
  }
}

// --- requests against a scripted sidecar ---------------------------------------------------------

TEST(SidecarClient, EveryRequestCarriesTheToken) {
  ScriptedHttpServer server({{"/ready", {200, "", "text/plain", "ok"}}});
  // nullopt means that no overall limit is set; the next test passes one.
  auto client = sidecar_client(std::nullopt);
  ASSERT_TRUE(client);
  auto get = client->get("http://" + server.address() + "/ready");
  ASSERT_TRUE(get) << get.error().message;
  EXPECT_EQ(get->status, 200u);
  EXPECT_EQ(get->body, "ok");
  auto post = client->post_json("http://" + server.address() + "/models/pause", Json{{"key", "k"}});
  ASSERT_TRUE(post);
  // The server has no such route. A 404 is still a reply with a value, so callers must look at the
  // status; the error side is for requests that got no answer. The request is recorded all the
  // same, which the count below relies on.
  EXPECT_EQ(post->status, 404u);

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The reference is not const because operator[] on the headers may insert. Header names are
  // looked up in lower case.
  for (auto& r : seen) EXPECT_EQ(r.headers["x-brindor-token"], sidecar_token::SIDECAR_TOKEN.get());
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].headers["content-type"], "application/json");
  EXPECT_EQ(Json::parse(seen[1].body), (Json{{"key", "k"}}));
}

// One limit runs over head and body together, but a breach shows in different places. Before the
// head it is the error of the call; after it the call succeeds and the reply carries a body_error.
TEST(SidecarClient, TheOverallLimitCoversTheWholeReply) {
  ScriptedHttpServer slow_head({{"/slow", {.head_delay = 2s}}});
  // The time in each pair is the pause before that piece, so the head and the first bytes come at
  // once and the rest 2 s later, well past the 300 ms limit.
  ScriptedHttpServer slow_body({{"/slow", {.pieces = {{0ms, "{\"a\":"}, {2s, "1}"}}}}});
  auto client = sidecar_client(300ms);
  ASSERT_TRUE(client);
  auto head = client->get("http://" + slow_head.address() + "/slow");
  ASSERT_FALSE(head);
  EXPECT_TRUE(head.error().timed_out);
  auto body = client->get("http://" + slow_body.address() + "/slow");
  // Success here only says that a head arrived. A caller that reads the body without checking
  // body_error would take half a JSON text for the whole.
  ASSERT_TRUE(body);
  ASSERT_TRUE(body->body_error);
  EXPECT_TRUE(body->body_error->timed_out);
}

TEST(SidecarStreamClient, AReadLimitAppliesToEachPieceNotToTheWhole) {
  // Four pieces 200 ms apart: 600 ms in all, never 400 ms without bytes.
  ScriptedHttpServer server({{"/stream", {.content_type = "text/event-stream",
                                          .pieces = {{200ms, "data: 1\n\n"}, {200ms, "data: 2\n\n"},
                                                     {200ms, "data: 3\n\n"}, {0ms, "data: 4\n\n"}}}},
                             {"/stall", {.pieces = {{0ms, "data: 1\n\n"}, {3s, "data: 2\n\n"}}}}});
  // 400 ms lies between the 200 ms gaps and the 600 ms total, so the first stream passes only if
  // the clock starts anew with each piece.
  auto client = sidecar_stream_client(400ms);
  ASSERT_TRUE(client);
  std::string got;
  auto reply = client->post_json("http://" + server.address() + "/stream", Json::object(),
                                 [&](std::string_view bytes) { got += bytes; });
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_FALSE(reply->body_error);
  EXPECT_EQ(got, "data: 1\n\ndata: 2\n\ndata: 3\n\ndata: 4\n\n");

  // Both calls append to the same string, so it is emptied to let the last check see the stalled
  // stream alone.
  got.clear();
  auto stalled = client->post_json("http://" + server.address() + "/stall", Json::object(),
                                   [&](std::string_view bytes) { got += bytes; });
  ASSERT_TRUE(stalled);
  ASSERT_TRUE(stalled->body_error);
  EXPECT_TRUE(stalled->body_error->timed_out);
  // Bytes that came before the stall have already been handed to the callback and are not taken
  // back.
  EXPECT_EQ(got, "data: 1\n\n");
}

TEST(ModelsCatalog, FetchesDecodesAndNamesEachFailure) {
  ScriptedHttpServer ok({{"/models/catalog", {200, "", "application/json", R"({"active_model_key":"parakeet","models":[]})"}}});
  auto catalog = fetch_models_catalog(ok.address());
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ((*catalog)["active_model_key"], "parakeet");

  const std::string path = "/models/catalog";
  struct Case {
    std::string name;
    HttpRoute route;
    // Left empty for "not json", where the loop checks a prefix of its own instead.
    std::string expected_suffix;  // after "http://{address}"
  };
  const std::vector<Case> cases = {
      {"refused", {503, "", "application/json", R"({"detail":"starting"})"},
       "/models/catalog -> 503 Service Unavailable: starting"},
      {"not json", {200, "", "text/plain", "catalog!"}, ""},
  };
  for (const auto& c : cases) {
    ScriptedHttpServer server({{path, c.route}});
    auto got = fetch_models_catalog(server.address());
    ASSERT_FALSE(got) << c.name;
    std::string url = "http://" + server.address() + path;
    // The text after this prefix comes from the JSON parser, so only the part that names the step
    // and the URL is fixed.
    if (c.name == "not json") {
      EXPECT_EQ(got.error().rfind("decode catalog from " + url + ": ", 0), 0u) << got.error();
    } else {
      EXPECT_EQ(got.error(), "http://" + server.address() + c.expected_suffix);
    }
  }
}

TEST(ModelsCatalog, WithinALimitTheFetchIsAbandoned) {
  // The head never comes within 300 ms, while in the second half below it arrives at once and the
  // body stalls. Both must end in the same message, so a limit hit during the body must not turn
  // into a decode error of the lone "{".
  ScriptedHttpServer slow({{"/models/catalog", {.head_delay = 3s}}});
  auto got = fetch_models_catalog_within(slow.address(), 300ms);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "GET /models/catalog timed out after 300ms");

  ScriptedHttpServer slow_body({{"/models/catalog", {.pieces = {{0ms, "{"}, {3s, "}"}}}}});
  auto body = fetch_models_catalog_within(slow_body.address(), 1500ms);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "GET /models/catalog timed out after 1.5s");
}

TEST(ModelsCatalog, NoListenerIsARequestFailure) {
  std::string address;
  {
    // A port that was just given back: nothing listens there now.
    ScriptedHttpServer gone({});
    // Copied out, because the server object and its port are gone after the closing brace.
    address = gone.address();
  }
  auto got = fetch_models_catalog_within(address, 2s);
  ASSERT_FALSE(got);
  // A refused connection names the method and the full URL, unlike the timeout above, which gives
  // only the path and the limit.
  EXPECT_EQ(got.error(), "GET http://" + address + "/models/catalog failed: Connection refused");
}

}  // namespace
}  // namespace brindor::inference
