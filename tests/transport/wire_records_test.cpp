// The records of the dictation stream: what the client writes, how it reads
// the sidecar's frames, the ceiling arithmetic and the error mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "inference/transport.h"
#include "util/log.h"

namespace brindor::inference::transport {
namespace {

using namespace std::chrono_literals;
using util::Json;

// --- StartMessage ------------------------------------------------------------

TEST(StartMessage, WritesKeysInOrderAndLeavesAbsentOnesOut) {
  struct Case {
    std::string language;
    bool progress;
    std::string expected;
  };
  // Comparing whole strings fixes the key order as well as the values. "detect" and the unknown
  // "klingon" both leave the language key out, "  EN " is trimmed and lowercased to "en", and
  // progress is written only when it is true.
  const std::vector<Case> cases = {
      {"detect", false, R"({"type":"start","session_id":"20260301-140509.123Z","sample_rate":16000})"},
      {"", false, R"({"type":"start","session_id":"20260301-140509.123Z","sample_rate":16000})"},
      {"  EN ", false,
       R"({"type":"start","session_id":"20260301-140509.123Z","sample_rate":16000,"language":"en"})"},
      {"klingon", false, R"({"type":"start","session_id":"20260301-140509.123Z","sample_rate":16000})"},
      {"fr", true,
       R"({"type":"start","session_id":"20260301-140509.123Z","sample_rate":16000,"language":"fr","progress":true})"},
  };
  for (const auto& c : cases) {
    auto m = StartMessage::create("20260301-140509.123Z", c.language);
    m.progress = c.progress;
    auto json = m.to_json();
    ASSERT_TRUE(json) << c.language;
    EXPECT_EQ(*json, c.expected) << "language " << c.language;
  }
}

TEST(StartMessage, TextThatIsNotUtf8CannotBeEncoded) {
  // The byte 0xff never occurs in valid UTF-8. The failure has to come back as an error value with
  // some text, not as an exception.
  auto m = StartMessage::create(std::string("bad\xff", 4), "en");
  auto json = m.to_json();
  ASSERT_FALSE(json);
  EXPECT_FALSE(json.error().empty());
}

// --- Correction ----------------------------------------------------------------

TEST(Correction, WritesKeysInOrderOmittingAbsentOnes) {
  // A start of 0 must still be written: whether a key appears depends on the field being set, not
  // on its value.
  Correction full{"Brindor", "replacement", "brin door", "Brindor", 0, 7};
  EXPECT_EQ(full.to_json().dump(),
            R"({"term":"Brindor","kind":"replacement","from":"brin door","to":"Brindor","start":0,"end":7})");
  Correction bare{"Kubernetes", "biased"};
  EXPECT_EQ(bare.to_json().dump(), R"({"term":"Kubernetes","kind":"biased"})");
}

// Checks the round trip through text first, then stored forms that to_json() would not write
// itself.
TEST(Correction, StoredFormReadsBack) {
  Correction full{"Brindor", "", "a", "b", 3, 9};
  auto back = Correction::from_stored(Json::parse(full.to_json().dump()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);

  struct Case {
    std::string stored;
    std::optional<Correction> expected;  // none: unreadable
  };
  // Only term and kind are required, and both must be strings. An optional field that is null,
  // negative, written as 2.0 or of another type reads as absent without spoiling the record, and
  // unknown keys are ignored. A start of 4 is kept here even without an end.
  const std::vector<Case> cases = {
      {R"({"kind":"casing"})", std::nullopt},
      {R"({"term":"x"})", std::nullopt},
      {R"({"term":5,"kind":"casing"})", std::nullopt},
      {R"({"term":"x","kind":"casing","from":5,"to":null,"start":-1,"end":2.0})",
       Correction{"x", "casing", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {R"({"term":"x","kind":"casing","start":4,"extra":true})",
       Correction{"x", "casing", std::nullopt, std::nullopt, 4, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto got = Correction::from_stored(Json::parse(c.stored));
    if (!c.expected) {
      EXPECT_FALSE(got) << c.stored;
    } else {
      ASSERT_TRUE(got) << c.stored << ": " << got.error();
      EXPECT_EQ(*got, *c.expected) << c.stored;
    }
  }
}

// Nine elements go in and four come out. An element is dropped when it is not an object, when term
// or kind is missing, or when term is blank or not a string. Term and kind are trimmed, but " brin
// door" keeps its leading space, since from and to are taken as they are.
TEST(Correction, FrameElementsAreFilteredTrimmedAndKeptInOrder) {
  auto got = corrections_from_frame(Json::parse(R"([
    {"term":"  Brindor ","kind":" replacement ","from":" brin door","to":"Brindor","start":0,"end":7},
    {"term":"x","kind":"casing","start":5,"end":5},
    {"term":"y","kind":"","start":2.0,"end":4},
    {"term":"z"},
    {"kind":"casing"},
    {"term":"   ","kind":"casing"},
    {"term":1,"kind":"casing"},
    "not an object",
    {"term":"w","kind":"sound","from":7,"to":null,"start":1,"end":3}
  ])"));
  // The span is kept or dropped as a pair: 5 to 5 covers nothing and 2.0 is not written as an
  // integer, so x and y lose both ends but stay in the list. For w, the from of 7 and the null to
  // become absent while the span 1 to 3 survives.
  std::vector<Correction> expected = {
      {"Brindor", "replacement", " brin door", "Brindor", 0, 7},
      {"x", "casing"},
      {"y", ""},
      {"w", "sound", std::nullopt, std::nullopt, 1, 3},
  };
  EXPECT_EQ(got, expected);
  // A value that is not an array gives an empty list, even when it is a single object that would
  // be valid as an element.
  EXPECT_TRUE(corrections_from_frame(Json::parse(R"({"term":"a","kind":"b"})")).empty());
  EXPECT_TRUE(corrections_from_frame(Json()).empty());
}

// --- ServerMessage ---------------------------------------------------------------

TEST(ServerMessage, UnreadableFramesSayWhy) {
  struct Case {
    std::string frame;
    // A fragment the reason must contain, so the wording around it may change without breaking the
    // test.
    std::string reason_holds;
  };
  // Required fields may not be missing or null, and a repeated key is refused rather than letting
  // the last one win. Optional fields may be left out but not have the wrong type. Chunk counts
  // must be written as integers, so 2.0 fails, and 4294967296 is 2^32, one more than 32 bits can
  // hold.
  const std::vector<Case> cases = {
      {"not json", ""},
      {"[1,2]", "expected a tagged frame"},
      {R"({"text":"a"})", "missing field `type`"},
      {R"({"type":7})", "`type`"},
      {R"({"type":"transcript","text":"a","latency_ms":1,"backend":"b","text":"c"})", "duplicate key \"text\""},
      {R"({"type":"transcript","latency_ms":1,"backend":"b"})", "missing field `text`"},
      {R"({"type":"transcript","text":"a","backend":"b"})", "missing field `latency_ms`"},
      {R"({"type":"transcript","text":"a","latency_ms":1})", "missing field `backend`"},
      {R"({"type":"transcript","text":null,"latency_ms":1,"backend":"b"})", "invalid type: null"},
      {R"({"type":"transcript","text":"a","latency_ms":"1","backend":"b"})", "`latency_ms`"},
      {R"({"type":"transcript","text":"a","latency_ms":1,"backend":"b","model_state":3})", "`model_state`"},
      {R"({"type":"transcript","text":"a","latency_ms":1,"backend":"b","confidence":"high"})", "`confidence`"},
      {R"({"type":"error","message":"m"})", "missing field `code`"},
      {R"({"type":"error","code":"x","detail":5})", "`detail`"},
      {R"({"type":"progress","chunk":-1})", "integer `-1`"},
      {R"({"type":"progress","chunk":2.0})", "`chunk`"},
      {R"({"type":"progress","chunks":4294967296})", "`chunks`"},
      {R"({"type":"progress","audio_s":"3"})", "`audio_s`"},
      {R"({"type":"progress","engine":false})", "`engine`"},
  };
  for (const auto& c : cases) {
    auto got = read_server_message(c.frame);
    ASSERT_FALSE(got) << c.frame;
    EXPECT_FALSE(got.error().empty()) << c.frame;
    EXPECT_NE(got.error().find(c.reason_holds), std::string::npos) << c.frame << " -> " << got.error();
  }
}

// Covers the lenient side of the same reader: 12, 12.5 and a confidence of 1 all become doubles, a
// null model_state counts as absent, and an unknown key is skipped even when it holds an object.
TEST(ServerMessage, TranscriptReadsNumbersOfAnyKindAndNullAsAbsent) {
  auto got = read_server_message(
      R"({"type":"transcript","session_id":"s","text":"hi","latency_ms":12,"backend":"parakeet",)"
      R"("model_state":null,"confidence":1,"ignored":{"a":1}})");
  ASSERT_TRUE(got) << got.error();
  const auto& t = std::get<TranscriptFrame>(*got);
  EXPECT_EQ(t.text, "hi");
  EXPECT_EQ(t.latency_ms, 12.0);
  EXPECT_EQ(t.backend, "parakeet");
  EXPECT_FALSE(t.model_state);
  EXPECT_EQ(t.confidence, 1.0);
  EXPECT_TRUE(t.corrections.empty());

  auto floats = read_server_message(R"({"type":"transcript","text":"","latency_ms":12.5,"backend":"b"})");
  ASSERT_TRUE(floats);
  EXPECT_EQ(std::get<TranscriptFrame>(*floats).latency_ms, 12.5);
}

// Only the code is required in an error frame. A message left out reads as empty text, while
// engine and detail stay unset, whether null or missing.
TEST(ServerMessage, ErrorMessageDefaultsToEmpty) {
  auto got = read_server_message(R"({"type":"error","code":"timeout","engine":null})");
  ASSERT_TRUE(got);
  const auto& e = std::get<ErrorFrame>(*got);
  EXPECT_EQ(e.code, "timeout");
  EXPECT_EQ(e.message, "");
  EXPECT_FALSE(e.engine);
  EXPECT_FALSE(e.detail);
}

// A started frame is read more leniently than a transcript: a field of the wrong type is dropped
// and logged, where a transcript would be refused as a whole.
TEST(ServerMessage, StartedFrameReadsWrongTypesAsAbsentWithAWarning) {
  auto sink = std::make_shared<util::log::CaptureSink>();
  util::log::install({sink});
  auto got = read_server_message(
      R"({"type":"started","audio_s":4,"deadline_s":"30","budget_s":null,"engine":"qwen3-asr-small","session_id":7})");
  // Taken out again before the first assertion, because a failing ASSERT returns from the test and
  // would leave the capture sink installed for the tests that follow.
  util::log::install({});
  ASSERT_TRUE(got) << got.error();
  const auto& s = std::get<StartedFrame>(*got);
  EXPECT_EQ(s.audio_s, 4.0);
  EXPECT_FALSE(s.deadline_s);
  EXPECT_FALSE(s.budget_s);
  EXPECT_EQ(s.engine, "qwen3-asr-small");
  EXPECT_FALSE(s.session_id);
  auto messages = sink->messages();
  // The null budget_s reads as absent without a warning, so only the session_id and deadline_s
  // values are logged. Their order is that of the reader, not of the frame, where deadline_s comes
  // first.
  ASSERT_EQ(messages.size(), 2u);
  // rfind with position 0 tests for a prefix. The text inside the parentheses is left open, so its
  // wording is not fixed here.
  EXPECT_EQ(messages[0].rfind("transport: started frame field of the wrong type read as absent: 7 (", 0), 0u)
      << messages[0];
  EXPECT_EQ(messages[1].rfind("transport: started frame field of the wrong type read as absent: \"30\" (", 0), 0u)
      << messages[1];
}

TEST(ServerMessage, ProgressAndUnknownFrames) {
  auto progress = read_server_message(
      R"({"type":"progress","audio_s":5,"total_s":10.5,"chunk":3,"chunks":null,"engine":"parakeet-tdt"})");
  ASSERT_TRUE(progress) << progress.error();
  const auto& p = std::get<ProgressFrame>(*progress);
  EXPECT_EQ(p.audio_s, 5.0);
  EXPECT_EQ(p.total_s, 10.5);
  EXPECT_EQ(p.chunk, 3u);
  EXPECT_FALSE(p.chunks);

  // A type the reader does not know is a successful result that keeps its name, unlike a frame
  // with no type or one that is not a string.
  auto unknown = read_server_message(R"({"type":"heartbeat","n":1})");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(std::get<UnknownFrame>(*unknown).type, "heartbeat");
}

// --- progress records ---------------------------------------------------------------

TEST(ProgressFromFields, DropsUnusableFramesAndCapsTheDoneSeconds) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<double> audio, total;
    std::optional<std::pair<double, double>> expected;
  };
  // Both numbers must be present and finite, the total above zero and the done part not negative.
  // Too much done is capped, not dropped: 12 of 10 becomes 10 of 10. Nothing done yet, 0 of 1, is
  // still a usable record.
  const std::vector<Case> cases = {
      {5, 10, std::pair{5.0, 10.0}},   {12, 10, std::pair{10.0, 10.0}}, {0, 1, std::pair{0.0, 1.0}},
      {5, 0, std::nullopt},            {5, -1, std::nullopt},           {-0.5, 10, std::nullopt},
      {std::nullopt, 10, std::nullopt}, {5, std::nullopt, std::nullopt}, {inf, 10, std::nullopt},
      {5, inf, std::nullopt},          {nan, 10, std::nullopt},
  };
  for (const auto& c : cases) {
    // The chunk numbers and the engine are the same in each case, since they must pass through
    // untouched and play no part in whether a record is dropped.
    auto got = progress_from_fields(c.audio, c.total, 2, 4, "e");
    if (!c.expected) {
      EXPECT_FALSE(got) << c.audio.value_or(-99) << "/" << c.total.value_or(-99);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->audio_s, c.expected->first);
    EXPECT_EQ(got->total_s, c.expected->second);
    EXPECT_EQ(got->chunk, 2u);
    EXPECT_EQ(got->chunks, 4u);
    EXPECT_EQ(got->engine, "e");
  }
}

// Whole seconds still get their two decimals, and an unset value gives a dash without a unit.
TEST(FmtSecs, TwoDecimalsOrADash) {
  EXPECT_EQ(fmt_secs(1.234), "1.23s");
  EXPECT_EQ(fmt_secs(30), "30.00s");
  EXPECT_EQ(fmt_secs(std::nullopt), "-");
}

// --- the ceiling ----------------------------------------------------------------------

TEST(Ceiling, StartsAtTheFallbackAndSurvivesAnOverflowingOne) {
  util::ManualClock clock;
  // The exact comparisons below work because the manual clock stands still between calls to
  // advance(); a real clock would move between two readings.
  auto now = clock.monotonic();
  auto c = Ceiling::start(195s, 15s, now);
  EXPECT_EQ(c.deadline, now + 195s);
  EXPECT_EQ(c.ceiling, 195s);
  EXPECT_EQ(c.margin, 15s);
  EXPECT_FALSE(c.sidecar_deadline);
  EXPECT_FALSE(c.engine);

  // Adding Duration::max() to the current time would overflow, so the deadline is set one day
  // ahead, 86400 s, instead. The ceiling field still reports the value that was asked for.
  auto huge = Ceiling::start(Duration::max(), 15s, now);
  EXPECT_EQ(huge.deadline, now + 86400s);
  EXPECT_EQ(huge.ceiling, Duration::max());
}

TEST(Ceiling, AStatedDeadlineCountsFromTheStartedFrame) {
  util::ManualClock clock;
  auto start = Ceiling::start(195s, 15s, clock.monotonic());
  clock.advance(10s);
  // The ceiling is the stated 30 s plus the 15 s margin. It counts from the frame's arrival at 10
  // s, so the deadline lies 55 s after the start and replaces the fallback's 195 s.
  auto c = Ceiling::from_sidecar(start, 30.0, "parakeet", 15s, clock.monotonic());
  EXPECT_EQ(c.ceiling, 45s);
  EXPECT_EQ(c.deadline, clock.monotonic() + 45s);
  EXPECT_EQ(c.sidecar_deadline, Duration(30s));
  EXPECT_EQ(c.engine, "parakeet");

  // A later started frame starts over from its own arrival.
  clock.advance(5s);
  // Built on the ceiling of the previous frame: 0.25 s + 15 s = 15.25 s from now, with nothing
  // carried over from the 45 s. The engine is replaced too, so a frame that names none clears
  // "parakeet".
  auto again = Ceiling::from_sidecar(c, 0.25, std::nullopt, 15s, clock.monotonic());
  EXPECT_EQ(again.ceiling, 15250ms);
  EXPECT_EQ(again.deadline, clock.monotonic() + 15250ms);
  EXPECT_FALSE(again.engine);
}

// An absent, zero, negative, non-finite or far too large deadline is ignored without an error. The
// last value in the list, 18446744073709551616, is 2^64.
TEST(Ceiling, UnusableDeadlinesLeaveItAsItWasButTakeTheEngine) {
  const double inf = std::numeric_limits<double>::infinity();
  util::ManualClock clock;
  auto start = Ceiling::start(195s, 15s, clock.monotonic());
  // Moving the clock on shows that the old deadline is kept as it was: recomputing 195 s from the
  // new time would land one second later and fail the comparison.
  clock.advance(1s);
  for (std::optional<double> d : {std::optional<double>(), std::optional<double>(0.0), std::optional<double>(-3.0),
                                  std::optional<double>(1e300), std::optional<double>(inf),
                                  std::optional<double>(std::nan("")), std::optional<double>(18446744073709551616.0)}) {
    auto c = Ceiling::from_sidecar(start, d, "qwen", 15s, clock.monotonic());
    EXPECT_EQ(c.deadline, start.deadline) << d.value_or(-1);
    EXPECT_EQ(c.ceiling, 195s);
    EXPECT_FALSE(c.sidecar_deadline);
    // The engine is taken from the frame even when its deadline is not, so a later breach can
    // still name it.
    EXPECT_EQ(c.engine, "qwen");
  }
}

TEST(Ceiling, AHugeStatedDeadlineSaturatesAndTheDeadlineFallsBackToADay) {
  util::ManualClock clock;
  auto start = Ceiling::start(195s, 15s, clock.monotonic());
  // 1e10 s is small enough to be accepted, unlike the values in the test before, but more than a
  // Duration can hold. It is therefore clamped to the maximum, and adding the margin must leave it
  // there rather than wrap round to a negative time.
  auto c = Ceiling::from_sidecar(start, 1e10, std::nullopt, 15s, clock.monotonic());
  ASSERT_TRUE(c.sidecar_deadline);
  EXPECT_EQ(*c.sidecar_deadline, Duration::max());
  EXPECT_EQ(c.ceiling, Duration::max());
  // The clamped ceiling cannot be added to the clock either, so the same one-day limit applies as
  // for an oversized fallback.
  EXPECT_EQ(c.deadline, clock.monotonic() + 86400s);
}

TEST(Ceiling, BreachTextsNameThePhaseAndWhereTheCeilingCameFrom) {
  util::ManualClock clock;
  auto fallback = Ceiling::start(195s, 15s, clock.monotonic());
  auto stated = Ceiling::from_sidecar(fallback, 30.0, "parakeet", 15s, clock.monotonic());

  struct Case {
    // Points at the two locals above, which outlive the table, so both ceilings can be shared
    // between cases.
    const Ceiling* ceiling;
    Phase phase;
    std::string display;
  };
  const std::string stopped = "on-device transcription was stopped (timeout): ";
  // A stated ceiling is broken down as 45.0 s = 30.0 s + 15.0 s margin, while the fallback is
  // given as a plain 195.0 s. The phase changes only the words after "during the".
  const std::vector<Case> cases = {
      {&stated, Phase::Transcription,
       stopped + "no terminal frame from the sidecar within 45.0 s during the transcription (sidecar deadline 30.0 s "
                 "+ 15.0 s margin)"},
      {&fallback, Phase::Handshake,
       stopped + "no terminal frame from the sidecar within 195.0 s during the websocket handshake (no deadline "
                 "stated; fallback ceiling)"},
      {&fallback, Phase::StartFrame,
       stopped + "no terminal frame from the sidecar within 195.0 s during the start frame (no deadline stated; "
                 "fallback ceiling)"},
      {&fallback, Phase::AudioSend,
       stopped + "no terminal frame from the sidecar within 195.0 s during the audio send (no deadline stated; "
                 "fallback ceiling)"},
      {&fallback, Phase::EndFrame,
       stopped + "no terminal frame from the sidecar within 195.0 s during the end frame (no deadline stated; "
                 "fallback ceiling)"},
  };
  for (const auto& c : cases) {
    auto err = c.ceiling->breached(c.phase);
    EXPECT_EQ(err.display(), c.display);
    EXPECT_EQ(err.kind, ClientError::Kind::OnDeviceStopped);
    EXPECT_EQ(err.cause, core::state::GuardCause::Timeout);
    // The error holds just a flag for whether the sidecar had stated a deadline; the ceiling holds
    // the duration itself.
    EXPECT_EQ(err.sidecar_deadline, c.ceiling->sidecar_deadline.has_value());
    EXPECT_EQ(err.engine, c.ceiling->engine);
  }
}

// --- error frames -----------------------------------------------------------------------

TEST(MapServerError, EachCodeBecomesItsError) {
  using K = ClientError::Kind;
  struct Case {
    std::string code, message;
    std::optional<std::string> engine, detail;
    K kind;
    std::string display;
    std::optional<std::string> expected_engine;
  };
  // For the first three codes, a detail such as "needs 6 GB" takes the place of the message.
  // local_slow is reported as a timeout, but keeps its message, ignores the detail and drops the
  // engine. Three cloud codes share one kind, and an unknown code becomes a backend error that
  // shows the code in brackets and leaves the detail out.
  const std::vector<Case> cases = {
      {"not_enough_memory", "msg", "parakeet", "needs 6 GB", K::OnDeviceStopped,
       "on-device transcription was stopped (not_enough_memory): needs 6 GB", "parakeet"},
      {"memory_watchdog", "msg", "qwen", std::nullopt, K::OnDeviceStopped,
       "on-device transcription was stopped (memory_watchdog): msg", "qwen"},
      {"timeout", "slow", "qwen", "", K::OnDeviceStopped, "on-device transcription was stopped (timeout): slow", "qwen"},
      {"local_slow", "local is slow", "qwen", "detail", K::OnDeviceStopped,
       "on-device transcription was stopped (timeout): local is slow", std::nullopt},
      {"cohere_slow", "busy", std::nullopt, std::nullopt, K::CloudSlow, "Cohere is slow right now: busy", std::nullopt},
      {"rate_limited", "429", std::nullopt, std::nullopt, K::CloudSlow, "Cohere is slow right now: 429", std::nullopt},
      {"cohere_upstream", "5xx", std::nullopt, std::nullopt, K::CloudSlow, "Cohere is slow right now: 5xx",
       std::nullopt},
      {"model_not_installed", "parakeet-v3", std::nullopt, std::nullopt, K::ModelNotInstalled,
       "model not installed: parakeet-v3", std::nullopt},
      {"weird", "boom", "x", "d", K::Backend, "backend error: [weird] boom", std::nullopt},
      {"", "", std::nullopt, std::nullopt, K::Backend, "backend error: [] ", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> detail;
    // The view borrows the text of the case, which lives through the call below.
    if (c.detail) detail = *c.detail;
    auto err = map_server_error(c.code, c.message, c.engine, detail);
    EXPECT_EQ(err.kind, c.kind) << c.code;
    EXPECT_EQ(err.display(), c.display) << c.code;
    // Engine and deadline flag are compared only for on-device stops, so the engine "x" of the
    // unknown code is not checked. The flag must be false, because an error frame is not a breach
    // of the ceiling.
    if (c.kind == K::OnDeviceStopped) {
      EXPECT_EQ(err.engine, c.expected_engine) << c.code;
      EXPECT_FALSE(err.sidecar_deadline) << c.code;
    }
  }
}

// --- the upgrade request ---------------------------------------------------------------------

TEST(WsRequest, UsableAddressesBecomeRequestsWithTheToken) {
  struct Case {
    std::string address, host;
    uint16_t port;
    std::string host_header, target;
  };
  // The scheme is matched in any letter case, and a missing port means 80, which is then left out
  // of the host header. An IPv6 address loses its brackets in host, where it is used for
  // connecting, but keeps them in the header. A query without a path gets a leading slash: "?q"
  // becomes "/?q".
  const std::vector<Case> cases = {
      {"ws://127.0.0.1:8765/ws/transcribe", "127.0.0.1", 8765, "127.0.0.1:8765", "/ws/transcribe"},
      {"WS://localhost/ws?x=1", "localhost", 80, "localhost", "/ws?x=1"},
      {"ws://[::1]:9000", "::1", 9000, "[::1]:9000", "/"},
      {"ws://host?q", "host", 80, "host", "/?q"},
  };
  for (const auto& c : cases) {
    // The tab is deliberate: it is the one control character these tests accept in a token, and it
    // must reach the header unchanged.
    auto req = ws_request_with_token(c.address, "abc\tdef");
    ASSERT_TRUE(req) << c.address << ": " << req.error().display();
    EXPECT_EQ(req->host, c.host);
    EXPECT_EQ(req->port, c.port);
    EXPECT_EQ(req->host_header, c.host_header);
    EXPECT_EQ(req->target, c.target);
    ASSERT_EQ(req->headers.size(), 1u);
    EXPECT_EQ(req->headers[0].first, "x-brindor-token");
    EXPECT_EQ(req->headers[0].second, "abc\tdef");
  }
}

TEST(WsRequest, UnusableAddressesAndTokensAreTransportErrors) {
  // Ports 0 and 65536 lie just outside the usable range of 1 to 65535. Other refusals cover a
  // missing or different scheme, wss included, an empty host, a space, a user name before the host
  // and an unclosed bracket.
  for (std::string address : {"http://127.0.0.1:8765/ws", "wss://127.0.0.1:8765/ws", "ws://", "ws://:80/",
                              "ws://host:0/", "ws://host:65536/", "ws://host:x/", "127.0.0.1:8765", "ws://a b/",
                              "ws://user@host/", "ws://[::1/"}) {
    auto req = ws_request_with_token(address, "token");
    // Every refusal is a returned Transport error whose text repeats the address, so a bad setting
    // can be recognised from the message alone.
    ASSERT_FALSE(req) << address;
    EXPECT_EQ(req.error().kind, ClientError::Kind::Transport);
    EXPECT_EQ(req.error().display().rfind("transport error: build ws request " + address + ": ", 0), 0u)
        << req.error().display();
  }
  // Line breaks would end the header early, and 0x7f and the zero byte are control characters as
  // well. The explicit length of 5 keeps the zero byte and the x after it inside the string.
  for (std::string token : {std::string("to\nken"), std::string("to\rken"), std::string("a\x7f"),
                            std::string("nul\0x", 5)}) {
    auto req = ws_request_with_token("ws://127.0.0.1:1/ws", token);
    ASSERT_FALSE(req);
    EXPECT_EQ(req.error().display().rfind("transport error: ws token header: ", 0), 0u) << req.error().display();
    // An address may appear in its error text, but a token is a secret and error texts can end up
    // in logs.
    EXPECT_EQ(req.error().display().find(token), std::string::npos) << "the token must not be echoed";
  }
  // Bytes above 127 may stand in a header value.
  EXPECT_TRUE(ws_request_with_token("ws://127.0.0.1:1/ws", "caf\xc3\xa9"));
}

}  // namespace
}  // namespace brindor::inference::transport
