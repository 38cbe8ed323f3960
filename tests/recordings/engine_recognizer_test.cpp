// The meeting recogniser against a scripted sidecar on 127.0.0.1: the frames
// it sends, and how every reply maps to heard words or a reason with its
// retry flag.
#include <gtest/gtest.h>

#include <regex>

#include <fmt/format.h>
#include <string>
#include <vector>

#include "recordings/engine_local/recognizer.h"
#include "support/ports.h"
#include "support/scripted_ws_server.h"

namespace brindor::recordings::engine_local {
namespace {

using namespace std::chrono_literals;
using model::Word;
using testing::WsScript;
using testing::WsStep;

// Sixty-four lower-case hex digits. The first test expects them unchanged in the x-brindor-token
// header.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Sets the local flag to true, so where a test built on this still gets SidecarNotLocal, the
// address itself was refused. The 10 s default leaves room for a scripted reply; the timeout test
// passes 300 ms instead.
SidecarRecognizer recognizer_for(const std::string& address, Duration limit = 10s) {
  return SidecarRecognizer(address, std::string(kToken), limit, true);
}

// Both arguments are pasted in as raw JSON. That lets a case send words that are not an array, and
// it means that more has to begin with its own comma, because it lands straight after the words
// value and before the closing brace.
std::string transcript_with(const std::string& words_json, const std::string& more = "") {
  return R"({"type":"transcript","session_id":"x","text":"t","words":)" + words_json + more + "}";
}

// Runs one piece against one scripted connection. The outcome is held in out until finish() has
// returned, and the server has to outlive the recognize call, so the order of these lines matters.
// The three default samples keep the reply cases clear of the empty-piece path, which has a test
// of its own.
Hearing hear(std::vector<WsStep> steps, std::vector<int16_t> audio = {1, 2, 3}) {
  testing::ScriptedWsServer server({.steps = std::move(steps)});
  auto out = recognizer_for(server.url()).recognize(audio, "");
  server.finish();
  return out;
}

TEST(MeetingRecognizer, the_client_frames_are_exact) {
  // Only the "en" row expects a language key in the start frame; "auto" must leave it out. The
  // audio rows run from no samples to the lowest 16-bit value, so sign and byte order are both
  // exercised.
  for (const auto& [language, audio] : std::vector<std::pair<std::string, std::vector<int16_t>>>{
           {"", {}}, {"auto", {7}}, {"en", {1, -2, 300, -32768}}}) {
    testing::ScriptedWsServer server({.steps = {WsStep::text(transcript_with("[]"))}});
    auto out = recognizer_for(server.url()).recognize(audio, language);
    server.finish();
    ASSERT_TRUE(out) << code_word(out.error().code);
    const auto connections = server.connections();
    ASSERT_EQ(connections.size(), 1u);
    const auto& c = connections[0];
    EXPECT_EQ(c.target, "/ws/transcribe");
    EXPECT_EQ(c.headers.at("x-brindor-token"), kToken);

    const auto data = c.data_frames();
    ASSERT_EQ(data.size(), 3u) << language;
    EXPECT_EQ(data[0].opcode, 1);
    // regex_match has to cover the entire payload, so this pins the alphabetical key order, the
    // absence of spaces and the exact set of keys. An added or reordered key fails here; the
    // session id is the one part free to vary.
    const std::regex start(language == "en"
                               ? R"re(\{"biasing_profile":"none","language":"en","sample_rate":16000,"session_id":"([0-9a-f-]+)","type":"start","words":true\})re"
                               : R"re(\{"biasing_profile":"none","sample_rate":16000,"session_id":"([0-9a-f-]+)","type":"start","words":true\})re");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(data[0].payload, m, start)) << data[0].payload;
    // The shape of a lower-case version 4 UUID: the third group starts with 4, and the fourth with
    // 8, 9, a or b, which carry the variant bits.
    EXPECT_TRUE(std::regex_match(m[1].str(), std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << m[1];

    EXPECT_EQ(data[1].opcode, 2);
    // The WebSocket protocol requires client frames to be masked. The fin bit shows that the
    // samples travel in one unfragmented frame.
    EXPECT_TRUE(data[1].masked && data[1].fin);
    // Two bytes per sample. This has to be an ASSERT, since the loop below indexes the payload by
    // the sample count.
    ASSERT_EQ(data[1].payload.size(), 2 * audio.size());
    for (size_t i = 0; i < audio.size(); ++i) {
      // Samples go low byte first: 300 is sent as 2C 01, and 0x2C | 0x01 << 8 gives 300 again; -2
      // is sent as FE FF. The cast to uint8_t matters, because a negative char would be
      // sign-extended and overwrite the high byte.
      const auto lo = static_cast<uint8_t>(data[1].payload[2 * i]);
      const auto hi = static_cast<uint8_t>(data[1].payload[2 * i + 1]);
      EXPECT_EQ(static_cast<int16_t>(lo | (hi << 8)), audio[i]);
    }
    EXPECT_EQ(data[2].opcode, 1);
    EXPECT_EQ(data[2].payload, R"({"type":"end"})");
    EXPECT_EQ(data[2].payload.size(), 14u);

    // The close after the transcript carries no status.
    const auto closes = c.closes();
    // A status code would fill the first two bytes of the close payload, so an empty payload
    // proves that none was sent.
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_TRUE(closes[0].payload.empty());
  }
}

TEST(MeetingRecognizer, every_piece_gets_a_fresh_session_id) {
  auto a = SidecarRecognizer::start_frame("");
  auto b = SidecarRecognizer::start_frame("");
  EXPECT_NE(a["session_id"], b["session_id"]);
  // Five keys without a language: biasing_profile, sample_rate, session_id, type and words. Naming
  // a language adds the sixth.
  EXPECT_EQ(a.size(), 5u);
  EXPECT_EQ(SidecarRecognizer::start_frame("en").size(), 6u);
}

// One scripted conversation and its outcome. The name becomes part of the gtest name, so it has to
// be unique in the suite and made of letters, digits and underscores.
struct ReplyCase {
  std::string name;
  std::vector<WsStep> steps;
  Hearing expected;
};

Hearing heard(std::vector<Word> words, std::optional<std::string> engine = std::nullopt) {
  return Heard{std::move(words), std::move(engine)};
}
// The expected retry flag is taken from unheard() as well, so the reply cases show that the flag
// arrives with its code, not which value it should have. The table of ten codes at the end of
// these tests writes the values out.
Hearing refused(UnheardCode code) { return std::unexpected(unheard(code)); }

class Replies : public ::testing::TestWithParam<ReplyCase> {};

// The ASSERTs come before any dereference because reading the value or error that a std::expected
// does not hold is undefined. Codes are compared as words so that a failure prints something
// readable.
TEST_P(Replies, map_to_words_or_a_reason) {
  const auto& c = GetParam();
  const Hearing out = hear(c.steps);
  if (c.expected) {
    ASSERT_TRUE(out) << code_word(out.error().code);
    EXPECT_EQ(*out, *c.expected);
  } else {
    ASSERT_FALSE(out);
    EXPECT_EQ(code_word(out.error().code), code_word(c.expected.error().code));
    EXPECT_EQ(out.error().retry, c.expected.error().retry);
  }
}

// The fields t, s and e land in Word in that order, with times in milliseconds from the start of
// the piece.
const std::string kTwoWords = R"([{"t":"hello","s":0,"e":400},{"t":"there","s":450,"e":900}])";

// JSON without a known text type is skipped and the hearing goes on, but text that is not JSON
// ends it with SidecarError, as do error codes with no mapping of their own. A transcript whose
// words are absent or not an array is WordsUnsupported, not an empty hearing. Bad entries inside
// the array are dropped one by one: in malformed_words_are_dropped a negative start, a fractional
// end, a start given as text, a missing or numeric t and a bare string all go, while b and f stay,
// f despite its extra key.
INSTANTIATE_TEST_SUITE_P(
    Sidecar, Replies,
    ::testing::Values(
        ReplyCase{"words_and_engine",
                  {WsStep::text(R"({"type":"started","engine":"e"})"), WsStep::text(R"({"type":"progress"})"),
                   WsStep::text(transcript_with(kTwoWords, R"(,"engine":"ps-en")"))},
                  heard({{"hello", 0, 400}, {"there", 450, 900}}, "ps-en")},
        ReplyCase{"noise_frames_are_skipped",
                  {WsStep::binary("xyz"), WsStep::ping(), WsStep::text(R"({"type":"hello"})"),
                   WsStep::text(R"({"no_type":1})"), WsStep::text(R"({"type":7})"), WsStep::text(R"([1,2])"),
                   WsStep::text(transcript_with(kTwoWords))},
                  heard({{"hello", 0, 400}, {"there", 450, 900}})},
        ReplyCase{"empty_words", {WsStep::text(transcript_with("[]", R"(,"engine":"")"))}, heard({})},
        ReplyCase{"malformed_words_are_dropped",
                  {WsStep::text(transcript_with(
                      R"([{"t":"a","s":-5,"e":10},{"t":"b","s":10,"e":20},{"t":"c","s":20,"e":30.5},)"
                      R"({"t":"d","s":"30","e":40},{"s":40,"e":50},{"t":7,"s":50,"e":60},"e",)"
                      R"({"t":"f","s":60,"e":70,"x":1}])"))},
                  heard({{"b", 10, 20}, {"f", 60, 70}})},
        ReplyCase{"no_words", {WsStep::text(R"({"type":"transcript","text":"hi"})")},
                  refused(UnheardCode::WordsUnsupported)},
        ReplyCase{"words_not_an_array", {WsStep::text(transcript_with(R"("hi")"))},
                  refused(UnheardCode::WordsUnsupported)},
        ReplyCase{"local_slow", {WsStep::text(R"({"type":"error","code":"local_slow"})")},
                  refused(UnheardCode::LocalSlow)},
        ReplyCase{"empty_audio", {WsStep::text(R"({"type":"error","code":"empty_audio"})")},
                  refused(UnheardCode::EmptyAudio)},
        ReplyCase{"words_unsupported", {WsStep::text(R"({"type":"error","code":"words_unsupported"})")},
                  refused(UnheardCode::WordsUnsupported)},
        ReplyCase{"model_not_installed", {WsStep::text(R"({"type":"error","code":"model_not_installed"})")},
                  refused(UnheardCode::ModelMissing)},
        ReplyCase{"other_code", {WsStep::text(R"({"type":"error","code":"rate_limited"})")},
                  refused(UnheardCode::SidecarError)},
        ReplyCase{"no_code", {WsStep::text(R"({"type":"error","message":"m"})")}, refused(UnheardCode::SidecarError)},
        ReplyCase{"code_not_text", {WsStep::text(R"({"type":"error","code":3})")},
                  refused(UnheardCode::SidecarError)},
        ReplyCase{"not_json", {WsStep::text("{not json")}, refused(UnheardCode::SidecarError)},
        ReplyCase{"close_before_terminal", {WsStep::text(R"({"type":"started"})"), WsStep::close()},
                  refused(UnheardCode::SidecarError)},
        ReplyCase{"end_of_stream_before_terminal", {WsStep::drop()}, refused(UnheardCode::SidecarError)}),
    [](const auto& info) { return info.param.name; });

TEST(MeetingRecognizer, an_empty_piece_still_sends_its_three_frames) {
  testing::ScriptedWsServer server({.steps = {WsStep::text(transcript_with("[]"))}});
  // No samples still means a binary frame of size zero between start and end, so the sidecar sees
  // the same sequence for any piece.
  auto out = recognizer_for(server.url()).recognize({}, "");
  server.finish();
  ASSERT_TRUE(out);
  const auto data = server.connections().at(0).data_frames();
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[1].opcode, 2);
  EXPECT_EQ(data[1].size, 0u);
}

TEST(MeetingRecognizer, a_refused_connection_is_unreachable) {
  // The lease has to stay in scope until recognize returns; it keeps the port from being taken by
  // a listener that would accept the connection.
  const auto lease = testing::reserve_port();  // held, never listened on
  auto out = recognizer_for(fmt::format("ws://127.0.0.1:{}/ws/transcribe", lease.port())).recognize({}, "");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), unheard(UnheardCode::SidecarUnreachable));
  EXPECT_TRUE(out.error().retry);
}

TEST(MeetingRecognizer, a_wrong_token_or_a_bad_address_is_unreachable) {
  // The recogniser sends kToken while this server wants another one. The connection is recorded
  // but holds no frames, so the refusal came at the handshake, before the start frame.
  testing::ScriptedWsServer server({.steps = {WsStep::text(transcript_with("[]"))}, .require_token = "other"});
  EXPECT_EQ(recognizer_for(server.url()).recognize({}, "").error(), unheard(UnheardCode::SidecarUnreachable));
  server.finish();
  EXPECT_TRUE(server.connections().at(0).frames.empty());

  testing::ScriptedWsServer quiet({.steps = {WsStep::text(transcript_with("[]"))}});
  // A line break cannot stand inside an HTTP header value. The recogniser gives up before
  // connecting, which the empty connection list of quiet confirms at the end.
  SidecarRecognizer bad_token(quiet.url(), "abc\ndef", 10s, true);
  EXPECT_EQ(bad_token.recognize({}, "").error(), unheard(UnheardCode::SidecarUnreachable));
  for (const char* address : {"http://127.0.0.1:1/", "ws://", "not a url", "wss://127.0.0.1:1/ws"}) {
    EXPECT_EQ(recognizer_for(address).recognize({}, "").error(), unheard(UnheardCode::SidecarUnreachable)) << address;
  }
  quiet.finish();
  EXPECT_TRUE(quiet.connections().empty());
}

TEST(MeetingRecognizer, silence_past_the_limit_is_a_timeout_in_any_phase) {
  for (auto start : {WsScript::Start::NeverHandshake, WsScript::Start::AfterEndFrame}) {
    // One round stalls before the handshake is answered, the other after the end frame. The reply
    // is set 30 s away against a limit of 300 ms, so the recogniser's own clock has to end the
    // call, and with answer_close off it cannot rely on a close reply either.
    testing::ScriptedWsServer server(
        {.start = start, .steps = {WsStep::text(transcript_with("[]"), 30s)}, .answer_close = false});
    auto out = recognizer_for(server.url(), 300ms).recognize(std::vector<int16_t>(1000, 5), "");
    server.finish();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), unheard(UnheardCode::Timeout));
    EXPECT_TRUE(out.error().retry);
  }
}

TEST(MeetingRecognizer, a_recognizer_that_is_not_local_sends_nothing) {
  testing::ScriptedWsServer server({.steps = {WsStep::text(transcript_with("[]"))}});
  // The address is a loopback one, so the false flag alone causes the refusal. It comes before any
  // connection is opened, as the empty list below shows.
  SidecarRecognizer remote(server.url(), std::string(kToken), 10s, false);
  const auto out = remote.recognize(std::vector<int16_t>{1, 2}, "");
  server.finish();
  EXPECT_EQ(out.error(), unheard(UnheardCode::SidecarNotLocal));
  EXPECT_FALSE(out.error().retry);
  EXPECT_TRUE(server.connections().empty());
}

// The token goes to this machine only, whatever the local flag says.
TEST(MeetingRecognizer, an_address_off_this_machine_never_gets_the_token) {
  // The flag is true here, so the address decides. The code is SidecarNotLocal and not
  // SidecarUnreachable, which means the refusal does not depend on a failed attempt to connect.
  EXPECT_EQ(recognizer_for("ws://10.255.255.1:9/ws/transcribe").recognize({}, "").error(),
            unheard(UnheardCode::SidecarNotLocal));
}

TEST(MeetingRecognizer, localhost_reaches_the_sidecar) {
  testing::ScriptedWsServer server({.steps = {WsStep::text(transcript_with(kTwoWords))}});
  auto out = recognizer_for(fmt::format("ws://LocalHost:{}/ws/transcribe", server.port())).recognize(std::vector<int16_t>{1}, "");
  server.finish();
  ASSERT_TRUE(out) << code_word(out.error().code);
  EXPECT_EQ(out->words.size(), 2u);
}

TEST(MeetingRecognizer, local_addresses) {
  for (const char* yes : {"ws://127.0.0.1:8765/ws", "wss://127.1.2.3/x", "ws://[::1]:80/", "ws://LOCALHOST:1/"}) {
    EXPECT_TRUE(is_local_address(yes)) << yes;
  }
  for (const char* no : {"ws://10.0.0.1/", "http://127.0.0.1/", "ws://localhost.example.com/", "ws://[::2]/",
                         "ws://128.0.0.1/", "ws://", ""}) {
    EXPECT_FALSE(is_local_address(no)) << no;
  }
}

TEST(MeetingRecognizer, the_ten_codes_and_their_retry_flags) {
  const std::vector<std::pair<UnheardCode, bool>> table = {
      {UnheardCode::SidecarNotLocal, false}, {UnheardCode::Runtime, true},         {UnheardCode::SidecarUnreachable, true},
      {UnheardCode::SidecarError, true},     {UnheardCode::LocalSlow, true},       {UnheardCode::EmptyAudio, false},
      {UnheardCode::WordsUnsupported, false}, {UnheardCode::ModelMissing, false},  {UnheardCode::Timeout, true},
      {UnheardCode::Cancelled, true}};
  // Runs parallel to table: entry i spells the code in row i. The loop goes up to table.size(), so
  // a new code has to be added to both lists at the same position, or words[i] names the wrong
  // code or reads past the end.
  const std::vector<std::string_view> words = {"sidecar_not_local", "runtime",           "sidecar_unreachable",
                                               "sidecar_error",     "local_slow",        "empty_audio",
                                               "words_unsupported", "model_missing",     "timeout",
                                               "cancelled"};
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(code_word(table[i].first), words[i]);
    EXPECT_EQ(unheard(table[i].first).retry, table[i].second) << words[i];
  }
}

}  // namespace
}  // namespace brindor::recordings::engine_local
