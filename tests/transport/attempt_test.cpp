// Whole attempts against a scripted sidecar: what goes over the wire, how
// every kind of frame is handled, and each way the ceiling can run out.
#include <gtest/gtest.h>

#include "inference/sidecar_token.h"
#include "inference/transport.h"
#include "support/ports.h"
#include "support/scripted_ws_server.h"
#include "support/time_scale.h"
#include "util/log.h"

namespace brindor::inference::transport {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedWsServer;
using testing::WsConnection;
using testing::WsScript;
using testing::WsStep;

// The id reappears word for word in the start frames and in kTranscript. The correction there
// covers "world" in "hello world": it starts at offset 6 and ends at 11, one past the last letter.
constexpr std::string_view kSession = "20260301-140509.123Z";
const std::string kTranscript =
    R"({"type":"transcript","session_id":"20260301-140509.123Z","text":"hello world","latency_ms":42,)"
    R"("backend":"parakeet","model_state":"warm","confidence":0.9,)"
    R"("corrections":[{"term":"world","kind":"casing","start":6,"end":11}]})";

// The bytes run 7, 38, 69 and so on. As 31 is odd, all 256 values occur before the pattern
// repeats, so a lost, swapped or wrongly masked piece shows up when the payload is compared.
std::vector<uint8_t> clip(size_t bytes) {
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(i * 31 + 7);
  return out;
}

// Mind the order of the two durations: this helper takes the fallback before the margin, while
// transcribe_within takes the margin first. Progress is asked for exactly when a callback is
// given, so tests that pass none get the plain start frame.
std::expected<TranscribeOutcome, ClientError> attempt(const ScriptedWsServer& server, std::span<const uint8_t> pcm,
                                                      Duration fallback = 5s, Duration margin = 15s,
                                                      const ProgressCallback& on_progress = {}) {
  return transcribe_within(server.url(), kSession, "en", pcm, margin, fallback, on_progress != nullptr, on_progress);
}

// Call this after the attempt has returned, since it finishes the server before reading what was
// recorded. The count is checked with EXPECT because ASSERT cannot be used in a function that
// returns a value; with no connection the caller gets an empty one and its own checks fail.
WsConnection only_connection(ScriptedWsServer& server) {
  server.finish();
  auto conns = server.connections();
  EXPECT_EQ(conns.size(), 1u);
  return conns.empty() ? WsConnection{} : conns[0];
}

// --- what the client sends -----------------------------------------------------

TEST(Attempt, SendsStartAudioAndEndFramesThenClosesWithoutACode) {
  ScriptedWsServer server({.steps = {WsStep::text(kTranscript)}});
  auto pcm = clip(32000);
  // The language goes in as "EN" and must be on the wire as "en". This form asks for no progress,
  // so the start frame below has no progress field.
  auto out = transcribe(server.url(), kSession, "EN", pcm);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->text, "hello world");
  EXPECT_EQ(out->latency_ms, 42.0);
  EXPECT_EQ(out->backend, "parakeet");
  EXPECT_EQ(out->model_state, "warm");
  EXPECT_EQ(out->confidence, 0.9);
  ASSERT_EQ(out->corrections.size(), 1u);
  EXPECT_EQ(out->corrections[0], (Correction{"world", "casing", std::nullopt, std::nullopt, 6, 11}));

  auto conn = only_connection(server);
  EXPECT_EQ(conn.target, "/ws/transcribe");
  EXPECT_EQ(conn.headers["x-brindor-token"], inference::sidecar_token::SIDECAR_TOKEN.get());
  auto data = conn.data_frames();
  // The count is asserted before the frames are indexed, because a shorter list would be read past
  // its end. Opcode 1 marks a text frame and opcode 2 a binary one.
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0].opcode, 1);
  EXPECT_EQ(data[0].payload, R"({"type":"start","session_id":"20260301-140509.123Z","sample_rate":16000,"language":"en"})");
  EXPECT_EQ(data[1].opcode, 2);
  EXPECT_EQ(data[1].payload, std::string(pcm.begin(), pcm.end()));
  EXPECT_EQ(data[2].opcode, 1);
  EXPECT_EQ(data[2].payload, R"({"type":"end"})");
  auto closes = conn.closes();
  ASSERT_EQ(closes.size(), 1u);
  // A WebSocket close code is the first two bytes of the payload, so an empty payload means no
  // code was sent.
  EXPECT_EQ(closes[0].payload, "") << "the close frame carries no code";
}

TEST(Attempt, AnEmptyClipSendsNoBinaryFrameAndTheProgressFormAsksForProgress) {
  ScriptedWsServer server({.steps = {WsStep::text(kTranscript)}});
  // The language "detect" is not sent as a value: the expected start frame leaves the language
  // field out altogether. The two durations are the margin and then the fallback.
  auto out = transcribe_with_progress(server.url(), kSession, "detect", {}, 15s, 195s, [](const ProgressRecord&) {});
  ASSERT_TRUE(out) << out.error().display();
  auto data = only_connection(server).data_frames();
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].payload, R"({"type":"start","session_id":"20260301-140509.123Z","sample_rate":16000,"progress":true})");
  EXPECT_EQ(data[1].payload, R"({"type":"end"})");
}

// A WebSocket frame holds lengths up to 125 in its second byte, 126 to 65535 in two further bytes,
// and larger ones in eight, so the sizes sit on both sides of each border. The last is 786437
// bytes, which leaves one byte over after whole four-byte mask words.
TEST(Attempt, TheClipArrivesByteForByteWhateverItsLength) {
  // Each length encoding of the frame, and pieces that end inside a mask word.
  for (size_t bytes : {size_t{1}, size_t{125}, size_t{126}, size_t{65535}, size_t{65536}, size_t{3 * 262144 + 5}}) {
    SCOPED_TRACE(bytes);
    ScriptedWsServer server({.steps = {WsStep::text(kTranscript)}});
    auto pcm = clip(bytes);
    ASSERT_TRUE(attempt(server, pcm));
    auto data = only_connection(server).data_frames();
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[1].opcode, 2);
    EXPECT_TRUE(data[1].fin && data[1].masked) << "one whole frame, masked as a client must";
    // Comparing inside EXPECT_TRUE keeps a failure from printing both payloads, which can be over
    // 700 kB each.
    EXPECT_TRUE(data[1].payload == std::string(pcm.begin(), pcm.end()));
    EXPECT_EQ(data[2].payload, R"({"type":"end"})");
  }
}

TEST(Attempt, AWholeLongClipTravelsInOneBinaryFrame) {
  // The clip is 180 * 32000 = 5760000 bytes. With keep_audio off the test checks the size of the
  // frame and not its bytes; the test above covers the content.
  ScriptedWsServer server({.steps = {WsStep::text(kTranscript)}, .keep_audio = false});
  auto pcm = clip(180 * 32000);
  ASSERT_TRUE(attempt(server, pcm));
  auto data = only_connection(server).data_frames();
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[1].opcode, 2);
  EXPECT_EQ(data[1].size, pcm.size());
}

// --- the frames the sidecar sends ---------------------------------------------------

struct FrameCase {
  // A row with text expects success, and its error strings are not looked at. A row without text
  // expects a failure, and an empty error string is skipped in the comparison. Fields left off the
  // end of a row stay empty.
  std::string name;
  std::vector<WsStep> steps;
  std::optional<std::string> text;     // success with this transcript
  std::string error;                   // else exactly this display
  std::string error_prefix;            // or a display beginning so
};

TEST(Attempt, EveryKindOfFrameIsHandled) {
  // The first two texts keep two endings apart: the sidecar sent a close frame, or the connection
  // went away without one.
  const std::string closed = "transport error: server closed before sending transcript";
  const std::string ended = "transport error: server stream ended without transcript";
  const std::string unreadable = "transport error: unreadable frame from the sidecar";
  // Number rules differ by field: latency_ms may be 42 or 12.0, but a chunk of 1.0 or -1 makes the
  // whole frame unreadable and ends the attempt. A repeated key is refused too, instead of one of
  // the values winning. An error code the client does not know is shown in brackets before its
  // message, as in "[gpu_on_fire] boom".
  const std::vector<FrameCase> cases = {
      {"transcript", {WsStep::text(kTranscript)}, "hello world"},
      {"unknown frames are skipped",
       {WsStep::text(R"({"type":"heartbeat"})"), WsStep::text(R"({"type":"partial","text":"hel"})"),
        WsStep::text(kTranscript)},
       "hello world"},
      {"ping frames are skipped", {WsStep::ping(), WsStep::text(kTranscript)}, "hello world"},
      {"started and progress frames are not terminal",
       {WsStep::text(R"({"type":"started","deadline_s":30,"engine":"parakeet"})"),
        WsStep::text(R"({"type":"progress","audio_s":1,"total_s":2})"), WsStep::text(kTranscript)},
       "hello world"},
      {"integers written as floats read as numbers",
       {WsStep::text(R"({"type":"transcript","text":"ok","latency_ms":12.0,"backend":"b","confidence":1.0})")},
       "ok"},
      {"error frame, guard code with empty detail",
       {WsStep::text(R"({"type":"error","code":"timeout","message":"slow","detail":"","engine":"qwen"})")},
       std::nullopt, "on-device transcription was stopped (timeout): slow"},
      {"error frame, unknown code",
       {WsStep::text(R"({"type":"error","code":"gpu_on_fire","message":"boom"})")},
       std::nullopt, "backend error: [gpu_on_fire] boom"},
      {"error frame, model not installed",
       {WsStep::text(R"({"type":"error","code":"model_not_installed","message":"parakeet-v3"})")},
       std::nullopt, "model not installed: parakeet-v3"},
      {"close before the terminal frame", {WsStep::close()}, std::nullopt, closed},
      {"close after a started frame",
       {WsStep::text(R"({"type":"started","deadline_s":30})"), WsStep::close()}, std::nullopt, closed},
      {"stream ends without a close frame", {WsStep::drop()}, std::nullopt, ended},
      {"duplicate keys",
       {WsStep::text(R"({"type":"transcript","text":"a","text":"b","latency_ms":1,"backend":"x"})")},
       std::nullopt, unreadable},
      {"transcript without text",
       {WsStep::text(R"({"type":"transcript","latency_ms":1,"backend":"x"})")},
       std::nullopt, unreadable},
      {"progress chunk written as a float",
       {WsStep::text(R"({"type":"progress","audio_s":1,"total_s":2,"chunk":1.0})")},
       std::nullopt, unreadable},
      {"progress chunk negative",
       {WsStep::text(R"({"type":"progress","chunk":-1})")},
       std::nullopt, unreadable},
      {"not JSON", {WsStep::text("hello?")}, std::nullopt, unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a server of its own, so the steps and connections of one case cannot leak into
    // the next.
    ScriptedWsServer server({.steps = c.steps});
    auto pcm = clip(3200);
    auto out = attempt(server, pcm);
    if (c.text) {
      ASSERT_TRUE(out) << out.error().display();
      EXPECT_EQ(out->text, *c.text);
    } else {
      ASSERT_FALSE(out);
      if (!c.error.empty()) {
        EXPECT_EQ(out.error().display(), c.error);
      }
      if (!c.error_prefix.empty()) {
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means that the display begins with the prefix.
        EXPECT_EQ(out.error().display().rfind(c.error_prefix, 0), 0u) << out.error().display();
      }
    }
  }
}

// The reader's reason and the frame's size go to the log, never to the user.
TEST(Attempt, AnUnreadableFrameIsLoggedWithItsReasonAndSize) {
  auto sink = std::make_shared<util::log::CaptureSink>();
  util::log::install({sink});
  ScriptedWsServer server({.steps = {WsStep::text(R"({"type":"transcript","latency_ms":1,"backend":"x"})")}});
  auto out = attempt(server, clip(100));
  // The sink is taken out before the first ASSERT. A failed ASSERT leaves the test at once, and
  // the sink would then stay installed for the tests that follow.
  util::log::install({});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(), "transport error: unreadable frame from the sidecar");
  // The logged size is that of the frame's JSON text, 50 characters here, so it has to be changed
  // along with the frame above.
  EXPECT_TRUE(sink->contains("transport: unreadable frame from the sidecar: missing field `text`; raw=50 bytes"));
}

// A binary frame breaks no rule of the stream: the attempt reads on to its
// transcript, and the log says once per attempt that such frames came.
TEST(Attempt, BinaryFramesAreSkippedWithOneLogLine) {
  auto sink = std::make_shared<util::log::CaptureSink>();
  util::log::install({sink});
  ScriptedWsServer server(
      {.steps = {WsStep::binary("\x01\x02\x03"), WsStep::binary("\x04"), WsStep::text(kTranscript)}});
  auto out = attempt(server, clip(100));
  util::log::install({});
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->text, "hello world");
  // The lines are counted because contains() would pass just as well if each of the two binary
  // frames had logged one. The size in the message is that of the first frame, 3 bytes, not of the
  // second or of both together.
  size_t lines = 0;
  for (const auto& m : sink->messages()) {
    if (m.find("transport: skipping binary frames from the sidecar") != std::string::npos) ++lines;
  }
  EXPECT_EQ(lines, 1u);
  EXPECT_TRUE(sink->contains("transport: skipping binary frames from the sidecar (first: 3 bytes)"));
}

// A frame header of 2^62 bytes.
std::string huge_header(uint8_t first_byte) {
  std::string out{static_cast<char>(first_byte), '\x7f', '\x40'};
  out.append(7, '\0');
  return out;
}

// A text frame header one byte above the 16 MiB limit, with no payload behind it.
std::string above_limit_header() {
  // The size is 16777217, or 0x01000001. The loop writes it highest byte first, giving 00 00 00 00
  // 01 00 00 01, after 0x81 for a final text frame and 0x7f for an eight-byte length.
  const uint64_t size = 16 * 1024 * 1024 + 1;
  std::string out{'\x81', '\x7f'};
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xFF);
  return out;
}

// A peer that breaks the protocol and never answers the close is refused at
// once: without that the attempt would wait out the fallback ceiling and end
// as a breach instead of a transport error.
TEST(Attempt, ProtocolViolationsEndTheAttemptAtOnceAsATransportError) {
  struct Case {
    const char* name;
    std::vector<WsStep> steps;
    std::string error_prefix;
  };
  // No payload follows these headers, so the client has to refuse on the header alone; waiting for
  // the announced bytes would last until the ceiling. The two-byte string is built with its length
  // because its second byte is zero.
  const std::vector<Case> cases = {
      {"reserved opcode 0xB", {WsStep::raw(std::string("\x8b\x00", 2))}, "transport error: recv: protocol violation"},
      {"binary header of 2^62 bytes", {WsStep::raw(huge_header(0x82))}, "transport error: recv: "},
      {"text header of 2^62 bytes", {WsStep::raw(huge_header(0x81))}, "transport error: recv: "},
      {"text header above 16 MiB", {WsStep::raw(above_limit_header())}, "transport error: recv: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWsServer server({.steps = c.steps, .answer_close = false});
    // The ceiling of 10 s is well above what a refusal needs, so a client that merely waits ends
    // with a breach, and the check of the error kind below tells the two apart.
    auto out = attempt(server, clip(100), 10s);
    if (out) {
      ADD_FAILURE() << "the attempt was accepted";
      // Moving on instead of asserting lets the remaining rows run, and error() is never called on
      // a successful result.
      continue;
    }
    EXPECT_EQ(out.error().kind, ClientError::Kind::Transport) << out.error().display();
    EXPECT_EQ(out.error().display().rfind(c.error_prefix, 0), 0u) << out.error().display();
  }
}

// With a peer that answers the close, the refusal names what was wrong.
TEST(Attempt, ARefusedFrameNamesTheViolation) {
  // This is the reserved opcode from the test above. Here the server keeps its default handling of
  // the close, and the display must match in full, including the detail after "protocol
  // violation".
  ScriptedWsServer opcode({.steps = {WsStep::raw(std::string("\x8b\x00", 2))}});
  auto out = attempt(opcode, clip(100), 10s);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(), "transport error: recv: protocol violation: illegal opcode");

  ScriptedWsServer huge({.steps = {WsStep::raw(huge_header(0x81))}});
  out = attempt(huge, clip(100), 10s);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(), "transport error: recv: frame above the 16 MiB limit");
}

// An error frame is as final as a transcript: the attempt fails, yet the client still ends the
// connection with one close frame that carries no code.
TEST(Attempt, ATerminalErrorFrameIsAnsweredWithAClose) {
  ScriptedWsServer server({.steps = {WsStep::text(R"({"type":"error","code":"x","message":"y"})")}});
  ASSERT_FALSE(attempt(server, clip(100)));
  auto closes = only_connection(server).closes();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].payload, "");
}

TEST(Attempt, ASidecarThatNeverAnswersTheCloseStillGetsItsTranscriptDelivered) {
  // Once the transcript has been read, a missing answer to the close must not turn the result into
  // an error. The client must have sent its own close all the same.
  ScriptedWsServer server({.steps = {WsStep::text(kTranscript)}, .answer_close = false});
  auto out = attempt(server, clip(100));
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->text, "hello world");
  EXPECT_EQ(only_connection(server).closes().size(), 1u);
}

TEST(Attempt, UsableProgressFramesReachTheCallbackInOrder) {
  // Of the four progress frames two are usable. The second has a total of 0 and the third lacks
  // audio_s, so both are dropped without ending the attempt. The fourth claims 12 of 10 seconds
  // and is cut down to 10.
  ScriptedWsServer server({.steps = {
                               WsStep::text(R"({"type":"progress","audio_s":5,"total_s":10,"chunk":1,"chunks":2,"engine":"parakeet"})"),
                               WsStep::text(R"({"type":"progress","audio_s":5,"total_s":0})"),
                               WsStep::text(R"({"type":"progress","total_s":10})"),
                               WsStep::text(R"({"type":"progress","audio_s":12,"total_s":10,"chunk":2,"chunks":2})"),
                               WsStep::text(kTranscript),
                           }});
  std::vector<ProgressRecord> seen;
  auto out = attempt(server, clip(100), 5s, 15s, [&](const ProgressRecord& r) { seen.push_back(r); });
  ASSERT_TRUE(out) << out.error().display();
  // The second record has no engine, because its frame named none: the "parakeet" of the first
  // frame is not carried over.
  std::vector<ProgressRecord> expected = {{"parakeet", 1, 2, 5.0, 10.0}, {std::nullopt, 2, 2, 10.0, 10.0}};
  EXPECT_EQ(seen, expected);
}

TEST(Attempt, ConnectionFailuresNameTheAddress) {
  // The expected refusal depends on nothing listening on this port, so no server may be started on
  // it in this test.
  auto port = testing::process_port();
  std::string address = "ws://127.0.0.1:" + std::to_string(port) + "/ws/transcribe";
  auto out = transcribe(address, kSession, "en", {});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(), "transport error: connect " + address + ": Connection refused");

  // This server wants a token other than the one the client sends, so the connection fails during
  // the upgrade. Just the part up to the address is compared, which leaves the wording of the
  // reason open.
  ScriptedWsServer refusing({.require_token = "not-the-token"});
  auto declined = attempt(refusing, clip(10));
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error().display().rfind("transport error: connect " + refusing.url() + ": ", 0), 0u)
      << declined.error().display();

  // The address reader accepts an http address, but a WebSocket attempt does not. The error names
  // the building of the request, not a connect, so the scheme is refused before the port matters.
  auto bad = transcribe("http://127.0.0.1:1/ws", kSession, "en", {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display().rfind("transport error: build ws request http://127.0.0.1:1/ws: ", 0), 0u);
}

// --- the ceiling ----------------------------------------------------------------------

std::string stopped(std::string rest) { return "on-device transcription was stopped (timeout): " + rest; }

// A ceiling for a peer that holds the client at one phase (it stops reading,
// or never answers): longer than any way there on a loaded machine, so the
// breach falls in the phase the peer holds, not in one the ceiling overtook.
Duration held_phase_ceiling() { return brindor::testing::scaled(1s); }

// One decimal matches how the breach message prints its ceiling, so the expected text stays right
// when the ceiling is scaled: 1 s gives "1.0" and 2.5 s gives "2.5".
std::string seconds_text(Duration d) { return fmt::format("{:.1f}", std::chrono::duration<double>(d).count()); }

TEST(Attempt, TheFallbackCeilingEndsASilentHandshake) {
  ScriptedWsServer server({.start = WsScript::Start::NeverHandshake});
  // The 300 ms are the fallback ceiling, which therefore has to cover the handshake as well as the
  // wait for a transcript.
  auto out = attempt(server, clip(10), 300ms);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(), stopped("no terminal frame from the sidecar within 0.3 s during the websocket "
                                           "handshake (no deadline stated; fallback ceiling)"));
  EXPECT_EQ(out.error().sidecar_deadline, false);
  // The engine is known from a started frame, and none can arrive before the handshake is done.
  EXPECT_FALSE(out.error().engine);
}

TEST(Attempt, ASendThatCannotFinishIsABreachWithoutACloseFrame) {
  // A sidecar that stops reading after the upgrade: the big frame cannot leave.
  struct Case {
    std::string name;
    std::string session_id;
    size_t clip_bytes;
    std::string phase;
  };
  // Both rows make one frame of about 48 MiB, far more than is expected to fit in the socket
  // buffers, so the send blocks. The first puts the bulk in the session id, which travels in the
  // start frame; the second puts it in the clip.
  const std::vector<Case> cases = {
      {"start frame", std::string(48 << 20, 's'), 10, "the start frame"},
      {"audio send", std::string(kSession), 48 << 20, "the audio send"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWsServer server({.start = WsScript::Start::AfterHandshake, .answer_close = false, .keep_audio = false});
    auto pcm = clip(c.clip_bytes);
    const Duration ceiling = held_phase_ceiling();
    // The call goes to transcribe_within directly because attempt() always uses kSession, and the
    // first row needs its own id. The margin comes before the ceiling here.
    auto out = transcribe_within(server.url(), c.session_id, "en", pcm, 15s, ceiling, false, {});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), stopped("no terminal frame from the sidecar within " + seconds_text(ceiling) +
                                             " s during " + c.phase + " (no deadline stated; fallback ceiling)"));
    // The big frame has been sent in part. Bytes of a close frame written now would be taken by
    // the peer as more of that frame's payload, so none may be sent.
    EXPECT_TRUE(only_connection(server).closes().empty());
  }
}

TEST(Attempt, ASilentSidecarGetsACloseFrameAfterTheFallbackCeiling) {
  // The sidecar never answers the close either: the client gives up on it.
  ScriptedWsServer server({.answer_close = false});
  // The start, audio and end frames are small and leave quickly, so the ceiling runs out in the
  // wait for a transcript and the message names the transcription. No frame is half sent at that
  // point, which is why a close can still go out.
  const Duration ceiling = held_phase_ceiling();
  auto out = attempt(server, clip(100), ceiling);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(), stopped("no terminal frame from the sidecar within " + seconds_text(ceiling) +
                                           " s during the transcription (no deadline stated; fallback ceiling)"));
  auto closes = only_connection(server).closes();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].payload, "");
}

TEST(Attempt, TheSidecarsStatedDeadlineReplacesTheFallback) {
  // Shortened: a 5 s fallback becomes 0.2 s + 0.1 s.
  ScriptedWsServer server({.steps = {WsStep::text(R"({"type":"started","deadline_s":0.2,"engine":"parakeet"})")},
                           .answer_close = false});
  // The fallback of 5 s comes first and the margin of 100 ms second. The message must show the
  // sum, 0.3 s, and both of its parts; a client that kept the fallback would report 5.0 s.
  auto out = attempt(server, clip(100), 5s, 100ms);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(), stopped("no terminal frame from the sidecar within 0.3 s during the transcription "
                                           "(sidecar deadline 0.2 s + 0.1 s margin)"));
  EXPECT_EQ(out.error().sidecar_deadline, true);
  EXPECT_EQ(out.error().engine, "parakeet");
  EXPECT_EQ(only_connection(server).closes().size(), 1u);
}

TEST(Attempt, AStatedDeadlineCountsFromTheStartedFrame) {
  // Fallback 1.0 s; the started frame at 0.6 s allows 0.9 + 0.3 s from then, so
  // a transcript at 1.3 s is in time (it would not be, counted from the start).
  ScriptedWsServer server({.steps = {WsStep::text(R"({"type":"started","deadline_s":0.9})", 600ms),
                                     WsStep::text(kTranscript, 700ms)}});
  auto out = attempt(server, clip(100), 1s, 300ms);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->text, "hello world");
}

TEST(Attempt, AWrongTypedStatedDeadlineKeepsTheFallbackButNamesTheEngine) {
  // The deadline is the string "30" and not a number. Unlike a wrong chunk in a progress frame,
  // this does not make the frame unreadable: the deadline counts as not stated, and the engine
  // beside it is still used in the error.
  ScriptedWsServer server({.steps = {WsStep::text(R"({"type":"started","deadline_s":"30","engine":"qwen"})")},
                           .answer_close = false});
  const Duration ceiling = held_phase_ceiling();
  auto out = attempt(server, clip(100), ceiling);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(), stopped("no terminal frame from the sidecar within " + seconds_text(ceiling) +
                                           " s during the transcription (no deadline stated; fallback ceiling)"));
  EXPECT_EQ(out.error().engine, "qwen");
  EXPECT_EQ(out.error().sidecar_deadline, false);
}

// --- what reaches the log -----------------------------------------------------------------

TEST(Attempt, LogLinesCarryNoTranscriptTextAndNoToken) {
  auto sink = std::make_shared<util::log::CaptureSink>();
  util::log::install({sink});
  // The level goes down to Debug so that the search for the text and the token covers the most
  // detailed lines as well.
  util::log::set_max_level(util::log::Level::Debug);
  const std::string secret_text = "my bank pin is four four two one";
  ScriptedWsServer server({.steps = {
                               WsStep::text(R"({"type":"started","audio_s":3.5,"deadline_s":30,"budget_s":20,"engine":"parakeet"})"),
                               WsStep::text(R"({"type":"started","deadline_s":"soon"})"),
                               WsStep::text(R"({"type":"progress","audio_s":1,"total_s":3.5})"),
                               WsStep::text(R"({"type":"keepalive"})"),
                               WsStep::text(R"({"type":"transcript","text":")" + secret_text +
                                            R"(","latency_ms":5,"backend":"parakeet"})"),
                           }});
  auto out = attempt(server, clip(100));
  // This transcript lacks latency_ms and backend, so reading it fails. That sends the secret text
  // through the path that logs an unreadable frame, where the raw content must not appear. It runs
  // while the sink is still installed.
  ScriptedWsServer broken({.steps = {WsStep::text(R"({"type":"transcript","text":")" + secret_text + R"("})")}});
  auto failed = attempt(broken, clip(100));
  // Level and sinks are set back before any ASSERT can leave the test. A failure below then cannot
  // change the logging of later tests.
  util::log::set_max_level(util::log::Level::Info);
  util::log::install({});

  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->text, secret_text);
  ASSERT_FALSE(failed);
  // The client ceiling of 45.0 s is the stated deadline of 30 s plus the default margin of 15 s
  // from attempt(). The budget of 20 s is logged but takes no part in the sum.
  EXPECT_TRUE(sink->contains(
      "transport: sidecar started transcription: audio=3.50s deadline=30.00s budget=20.00s engine=parakeet -> client "
      "ceiling 45.0s"));
  EXPECT_TRUE(sink->contains("transport: ignoring unknown frame: {\"type\":\"keepalive\"}"));
  const auto& token = inference::sidecar_token::SIDECAR_TOKEN.get();
  // The loop covers the lines of both attempts, the good one and the broken one. It looks for two
  // words from the middle of the secret text, so a shortened excerpt that holds them is caught
  // too.
  for (const auto& line : sink->lines()) {
    EXPECT_EQ(line.find("bank pin"), std::string::npos) << line;
    EXPECT_EQ(line.find(token), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace brindor::inference::transport
