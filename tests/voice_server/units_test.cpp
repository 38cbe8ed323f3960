// The small parts of voice-server that need no process: the command line and
// environment, who may connect, WAV reading, word error rates, the dictation
// protocol's order of frames, vocabulary suggestions and the data-folder guard.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <atomic>
#include <thread>

#include "support/decimal_comma_locale.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "voice-server/auth.h"
#include "voice-server/dictation.h"
#include "voice-server/engines.h"
#include "voice-server/models.h"
#include "voice-server/evaluation.h"
#include "voice-server/options.h"
#include "voice-server/recognizer.h"
#include "voice-server/service.h"
#include "voice-server/suggest.h"
#include "voice-server/wav.h"

namespace brindor::voice_server {
namespace {

using nlohmann::json;

// One command line and the port it must yield. Port 0 is a real expected value and differs from
// nullopt.
struct BindCase {
  std::vector<std::string> args;
  std::optional<uint16_t> port;  // nullopt: refused
};

TEST(CommandLine, accepts_only_a_loopback_bind) {
  const std::vector<BindCase> cases = {
      {{"--bind", "127.0.0.1:8765"}, 8765},
      {{"--bind", "127.0.0.1:0"}, 0},
      {{"--bind", "0.0.0.0:8765"}, std::nullopt},
      {{"--bind", "192.168.1.2:8765"}, std::nullopt},
      {{"--bind", "localhost:8765"}, std::nullopt},
      {{"--bind", "127.0.0.1:65536"}, std::nullopt},
      {{"--bind", "127.0.0.1:"}, std::nullopt},
      {{"--bind", "127.0.0.1:80x"}, std::nullopt},
      {{"--bind"}, std::nullopt},
      {{}, std::nullopt},
      {{"--bind", "127.0.0.1:1", "--bind", "127.0.0.1:2"}, std::nullopt},
      {{"--verbose"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_command_line(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    // Tests whether a port is expected, not its value, so the case with port 0 takes this branch
    // too.
    if (c.port) {
      ASSERT_TRUE(parsed) << shown << parsed.error();
      EXPECT_EQ(parsed->bind.port, *c.port) << shown;
      EXPECT_EQ(parsed->bind.host, "127.0.0.1");
    } else {
      EXPECT_FALSE(parsed) << shown;
    }
  }
}

TEST(Environment, needs_the_token_and_reads_the_settings) {
  std::map<std::string, std::string> vars;
  // Holds vars by reference, so the changes made to the map between calls are what
  // read_environment sees next.
  auto lookup = [&](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional(it->second);
  };
  EXPECT_FALSE(read_environment(lookup));
  // A token that is set but empty is refused just like a missing one.
  vars["BRINDOR_SIDECAR_TOKEN"] = "";
  EXPECT_FALSE(read_environment(lookup));

  // Replaces the whole map, so the empty token from the step before is gone. The doubled comma in
  // the pack list must yield two packs, with no empty name between them.
  vars = {{"BRINDOR_SIDECAR_TOKEN", "t"},
          {"MERLOW_VOCAB_PACKS", "calendar,,tech"},
          {"MERLOW_BIASING_PATH", "/data/app/vocab.json"},
          {"MERLOW_MODELS_DIR", "/elsewhere/models"},
          {"MERLOW_KEEP_HISTORY", "0"},
          {"MERLOW_TEST_ENDPOINTS", "1"}};
  auto env = read_environment(lookup);
  ASSERT_TRUE(env);
  EXPECT_EQ(env->token, "t");
  EXPECT_EQ(env->vocab_packs, (std::vector<std::string>{"calendar", "tech"}));
  // No tier was set above, so this is the default.
  EXPECT_EQ(env->tier, "balanced");
  EXPECT_FALSE(env->keep_history);
  EXPECT_TRUE(env->test_endpoints);
  // The two paths have different parents on purpose: had the models folder decided, the result
  // would be /elsewhere.
  EXPECT_EQ(env->data_dir(), std::filesystem::path("/data/app"));  // the snapshot's folder comes first
}

// The decode deadlines stretch only in a test run, by the scale a test wrote
// in the C form, read after a locale with a decimal comma was set; the life
// line is a descriptor above the standard streams.
TEST(Environment, reads_the_time_scale_only_in_a_test_run_and_the_life_line) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    double scale;
    std::optional<int> life_line;
  };
  // The first two cases carry the same scale and differ in the run tag alone, without which it
  // stays 1.0. Descriptor 1 is standard output and so no life line, and "3x" must be refused as a
  // whole, not read as 3.
  const Case cases[] = {
      {"a test run", {{"BRINDOR_TEST_RUN_TAG", "1a2b"}, {"BRINDOR_TEST_TIME_SCALE", "2.500000"}}, 2.5, std::nullopt},
      {"a user's environment", {{"BRINDOR_TEST_TIME_SCALE", "2.500000"}}, 1.0, std::nullopt},
      {"a life line", {{"BRINDOR_SIDECAR_LIFE_FD", "3"}}, 1.0, 3},
      {"a standard stream", {{"BRINDOR_SIDECAR_LIFE_FD", "1"}}, 1.0, std::nullopt},
      {"no number", {{"BRINDOR_SIDECAR_LIFE_FD", "3x"}}, 1.0, std::nullopt},
  };
  brindor::testing::TempDir dir;
  // With a decimal comma in force, a parser that follows the C locale would stop at the point and
  // read "2.500000" as 2, so the 2.5 expected below shows that the locale is not followed. The
  // folder is declared first and so outlives the locale object that was given its path.
  brindor::testing::DecimalCommaLocale german(dir.path());
  if (!german.active()) GTEST_SKIP() << "no locale with a decimal comma can be had here";
  for (const auto& c : cases) {
    auto vars = c.vars;
    // Added to a copy of the case's variables, because read_environment refuses an environment
    // without a token and the case would never reach its own setting.
    vars["BRINDOR_SIDECAR_TOKEN"] = "t";
    auto env = read_environment([&](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      return it == vars.end() ? std::nullopt : std::optional(it->second);
    });
    ASSERT_TRUE(env) << c.name;
    EXPECT_EQ(env->time_scale, c.scale) << c.name;
    EXPECT_EQ(env->life_line_fd, c.life_line) << c.name;
  }
}

TEST(Auth, token_and_host_checks) {
  EXPECT_TRUE(token_matches("abc123", "abc123"));
  // The wrong tokens are an empty one, one a character short, one a character long, one with a
  // different last character and one in the other letter case. A prefix is therefore no match in
  // either direction.
  for (const char* wrong : {"", "abc12", "abc1234", "abc124", "ABC123"}) EXPECT_FALSE(token_matches(wrong, "abc123")) << wrong;
  EXPECT_FALSE(token_matches("", ""));  // an unset token opens nothing

  EXPECT_TRUE(host_allowed("127.0.0.1:8765", 8765));
  EXPECT_TRUE(host_allowed("LOCALHOST:8765", 8765));
  for (const char* foreign : {"127.0.0.1:8766", "127.0.0.1", "evil.example:8765", "127.0.0.1.evil.example:8765", ""}) {
    EXPECT_FALSE(host_allowed(foreign, 8765)) << foreign;
  }
}

// Builds the 44 bytes that precede the samples in a plain WAV file. The caller appends the
// samples, and data_bytes may differ from what follows, which one test below relies on.
std::string wav_header(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t data_bytes) {
  // Writes the low n bytes of v, lowest first, as RIFF wants them: 16000 is 0x3E80 and goes out as
  // 80 3E 00 00 for n = 4.
  auto put = [](std::string& s, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string h = "RIFF";
  // The RIFF size counts what follows this field: 4 bytes for WAVE, 24 for the fmt chunk and 8 for
  // the data chunk's own header make 36, plus the samples.
  put(h, 36 + data_bytes, 4);
  h += "WAVEfmt ";
  put(h, 16, 4);
  put(h, format, 2);
  put(h, channels, 2);
  put(h, rate, 4);
  // Bytes per second, then bytes per frame. For 16 kHz stereo with 16 bits these are 16000 * 2 *
  // 16 / 8 = 64000 and 2 * 16 / 8 = 4.
  put(h, rate * channels * bits / 8, 4);
  put(h, channels * bits / 8, 2);
  put(h, bits, 2);
  h += "data";
  put(h, data_bytes, 4);
  return h;
}

TEST(Wav, reads_pcm_and_float_and_averages_channels) {
  // The values include both ends of the 16-bit range, where a wrong sign or a clamp would show.
  auto round_trip = parse_wav(encode_wav({1, -2, 32767, -32768}));
  ASSERT_TRUE(round_trip);
  EXPECT_EQ(*round_trip, (std::vector<int16_t>{1, -2, 32767, -32768}));

  std::string stereo = wav_header(1, 2, 16000, 16, 8);
  // The loop variable is an int16_t, so two bytes are appended per value although the list holds
  // ints. Left and right alternate: (100 + 300) / 2 = 200 and (-50 - 150) / 2 = -100. The raw copy
  // matches the file format on a little-endian machine.
  for (int16_t s : {100, 300, -50, -150}) stereo.append(reinterpret_cast<const char*>(&s), 2);
  EXPECT_EQ(*parse_wav(stereo), (std::vector<int16_t>{200, -100}));

  std::string floats = wav_header(3, 1, 16000, 32, 8);
  for (float f : {0.5f, -1.0f}) floats.append(reinterpret_cast<const char*>(&f), 4);
  auto read = parse_wav(floats);
  ASSERT_TRUE(read);
  // Floats are scaled by 32767. 0.5 gives 16383.5, so the tolerance of 1 allows either rounding,
  // and -1.0 gives -32767 rather than the lowest 16-bit value.
  EXPECT_NEAR((*read)[0], 16384, 1);
  EXPECT_EQ((*read)[1], -32767);

  // A size the writer never patched reads what is there.
  std::string unpatched = wav_header(1, 1, 16000, 16, 0);
  // The header claims 0 data bytes but 6 follow, which makes three 16-bit samples.
  unpatched.append(std::string(6, '\0'));
  EXPECT_EQ(parse_wav(unpatched)->size(), 3u);
}

TEST(Wav, refuses_what_it_cannot_read) {
  // The kinds tell apart what went wrong: Malformed for bytes without a usable WAV structure,
  // Unsupported for a well-formed header with another rate or sample width, and Unreadable for a
  // file that cannot be opened.
  EXPECT_EQ(parse_wav("").error().kind, WavError::Kind::Malformed);
  EXPECT_EQ(parse_wav("RIFF....WAVEjunk").error().kind, WavError::Kind::Malformed);
  EXPECT_EQ(parse_wav(wav_header(1, 1, 44100, 16, 0)).error().kind, WavError::Kind::Unsupported);
  EXPECT_EQ(parse_wav(wav_header(1, 1, 16000, 8, 0)).error().kind, WavError::Kind::Unsupported);
  EXPECT_EQ(read_wav_file("/nonexistent/clip.wav").error().kind, WavError::Kind::Unreadable);
  // Three bytes cannot be split into 16-bit samples, so the raw PCM reader refuses them instead of
  // dropping the last one.
  EXPECT_FALSE(samples_from_pcm("abc"));
}

TEST(WordErrorRate, counts_substitutions_insertions_and_deletions) {
  // The rate is the number of word errors divided by the words of the first argument, the
  // reference. Against three reference words, one substitution gives 1/3, the insertions "big" and
  // "now" give 2/3, and two deletions give 2/3. Letter case and punctuation do not count, and two
  // empty texts give 0 rather than a division by zero.
  EXPECT_DOUBLE_EQ(word_error_rate("Send the report, please.", "send the report please"), 0.0);
  EXPECT_DOUBLE_EQ(word_error_rate("send the report", "send a report"), 1.0 / 3);
  EXPECT_DOUBLE_EQ(word_error_rate("send the report", "send the big report now"), 2.0 / 3);
  EXPECT_DOUBLE_EQ(word_error_rate("send the report", "report"), 2.0 / 3);
  EXPECT_DOUBLE_EQ(word_error_rate("", ""), 0.0);
}

// The order of frames a client must keep; each case ends with the step of its last frame.
struct ProtocolCase {
  const char* name;
  std::vector<std::pair<bool, std::string>> frames;  // (text?, payload)
  DictationProtocol::Step last;
  // Stays empty for the cases that complete. It is compared in those too, so a success must not
  // carry an error code.
  const char* code = "";
};

TEST(DictationProtocol, keeps_the_client_to_start_audio_end) {
  const std::string start = R"({"type":"start","session_id":"s","sample_rate":16000})";
  const std::string end = R"({"type":"end"})";
  using S = DictationProtocol::Step;
  // A session takes one start, at most one binary frame and one end. The cases also pin the
  // strictness of the start frame: a repeated key, the rate written as 16000.0 and a number for a
  // boolean are refused. Another language has its own code, so a client can tell it from a
  // malformed request.
  const std::vector<ProtocolCase> cases = {
      {"start_audio_end", {{true, start}, {false, "abcd"}, {true, end}}, S::Complete},
      {"empty_clip", {{true, start}, {true, end}}, S::Complete},
      {"not_json", {{true, "{nope"}}, S::Fail, "bad_request"},
      {"not_an_object", {{true, "[1]"}}, S::Fail, "bad_request"},
      {"duplicate_key", {{true, R"({"type":"start","type":"end"})"}}, S::Fail, "bad_request"},
      {"audio_first", {{false, "abcd"}}, S::Fail, "bad_request"},
      {"end_first", {{true, end}}, S::Fail, "bad_request"},
      {"two_audio_frames", {{true, start}, {false, "ab"}, {false, "cd"}}, S::Fail, "bad_request"},
      {"odd_byte_count", {{true, start}, {false, "abc"}}, S::Fail, "bad_request"},
      {"second_start", {{true, start}, {true, start}}, S::Fail, "bad_request"},
      {"other_rate", {{true, R"({"type":"start","session_id":"s","sample_rate":8000})"}}, S::Fail, "bad_request"},
      {"rate_as_float", {{true, R"({"type":"start","session_id":"s","sample_rate":16000.0})"}}, S::Fail, "bad_request"},
      {"no_session", {{true, R"({"type":"start","sample_rate":16000})"}}, S::Fail, "bad_request"},
      {"progress_not_bool", {{true, R"({"type":"start","session_id":"s","sample_rate":16000,"progress":1})"}}, S::Fail, "bad_request"},
      {"unknown_type", {{true, start}, {true, R"({"type":"pause"})"}}, S::Fail, "bad_request"},
      {"french", {{true, R"({"type":"start","session_id":"s","sample_rate":16000,"language":"fr"})"}}, S::Fail,
       "unsupported_language"},
      {"english_variant", {{true, R"({"type":"start","session_id":"s","sample_rate":16000,"language":"en-GB"})"}, {true, end}},
       S::Complete},
  };
  for (const auto& c : cases) {
    DictationProtocol p;
    DictationProtocol::Outcome out{S::Continue, {}, {}};
    for (const auto& [text, payload] : c.frames) {
      out = text ? p.on_text(payload) : p.on_binary(payload);
      // Complete and Fail both end the session, so a case is judged by the first step that is not
      // Continue.
      if (out.step != S::Continue) break;
    }
    EXPECT_EQ(out.step, c.last) << c.name;
    EXPECT_EQ(out.code, c.code) << c.name;
  }
}

TEST(DictationProtocol, hands_over_the_samples_and_the_start) {
  DictationProtocol p;
  p.on_text(R"({"type":"start","session_id":"20260301-120000.000Z","sample_rate":16000,"progress":true})");
  // Two little-endian samples: 01 00 is 1 and FF FF is -1. The second byte is zero, so the view
  // below needs its explicit length; built from the pointer alone it would end there.
  const char pcm[] = {1, 0, static_cast<char>(0xFF), static_cast<char>(0xFF)};
  p.on_binary(std::string_view(pcm, 4));
  // The start data and the samples are read after the end frame has completed the session.
  EXPECT_EQ(p.on_text(R"({"type":"end"})").step, DictationProtocol::Step::Complete);
  EXPECT_EQ(p.start().session_id, "20260301-120000.000Z");
  EXPECT_TRUE(p.start().progress);
  EXPECT_EQ(p.take_samples(), (std::vector<int16_t>{1, -1}));
}

TEST(Frames, carry_the_keys_the_client_reads) {
  auto started = json::parse(started_frame("s1", 3.5, promise_for(3.5), "parakeet-tdt-0.6b-v3-8bit"));
  EXPECT_EQ(started["type"], "started");
  EXPECT_DOUBLE_EQ(started["audio_s"].get<double>(), 3.5);
  // The hard deadline must lie beyond the budget the client is told to expect, whatever
  // promise_for computes for a clip of this length.
  EXPECT_GT(started["deadline_s"].get<double>(), started["budget_s"].get<double>());
  EXPECT_EQ(started["engine"], "parakeet-tdt-0.6b-v3-8bit");

  auto progress = json::parse(progress_frame("s1", Progress{2.0, 3.5, 1, 2}, "e"));
  EXPECT_EQ(progress["chunk"], 1);
  EXPECT_EQ(progress["chunks"], 2);
  EXPECT_DOUBLE_EQ(progress["total_s"].get<double>(), 3.5);

  Correction c{"Brindor", "replacement", "brin door", "Brindor", 0, 7};
  auto transcript = transcript_frame(TranscriptFrame{"s1", "Brindor", 12.5, 10.0, "pocketsphinx", "warm", {c}});
  auto t = json::parse(transcript);
  EXPECT_EQ(t["type"], "transcript");
  EXPECT_EQ(t["text"], "Brindor");
  EXPECT_TRUE(t["latency_ms"].is_number());
  EXPECT_EQ(t["backend"], "pocketsphinx");
  // Searches the raw text because parsing into nlohmann::json sorts the keys and would hide a
  // change in their order. The span is 0 to 7, the seven letters of the written word.
  EXPECT_NE(transcript.find(R"("corrections":[{"term":"Brindor","kind":"replacement","from":"brin door","to":"Brindor","start":0,"end":7}])"),
            std::string::npos);

  auto error = json::parse(error_frame("s1", "timeout", "too slow", "e", "decoder"));
  EXPECT_EQ(error["code"], "timeout");
  EXPECT_EQ(error["detail"], "decoder");
}

// Dictation clients read the frame as before; only a session that asked gets the two members more.
TEST(Frames, word_timings_and_the_engine_follow_only_when_asked) {
  // The words and engine members are left unset, and the frame must then omit both keys rather
  // than write null or an empty list.
  TranscriptFrame plain{"s1", "hi there", 1.5, 1.0, "pocketsphinx", "warm", {}};
  const std::string before =
      R"({"type":"transcript","session_id":"s1","text":"hi there","latency_ms":1.5,"decode_ms":1.0,)"
      R"("backend":"pocketsphinx","model_state":"warm","corrections":[]})";
  EXPECT_EQ(transcript_frame(plain), before);

  TranscriptFrame timed = plain;
  timed.words = std::vector<TimedWord>{{"hi", 120, 300}, {"there", 310, 650}};
  timed.engine = "e1";
  // Drops the closing brace of the plain frame and appends the two members, so the check also
  // proves that the earlier bytes stay the same and that the new keys come last.
  EXPECT_EQ(transcript_frame(timed),
            before.substr(0, before.size() - 1) +
                R"(,"words":[{"t":"hi","s":120,"e":300},{"t":"there","s":310,"e":650}],"engine":"e1"})");
  // Joining the timed words with spaces must give back the text of the same frame.
  EXPECT_EQ(joined_words(*timed.words), "hi there");
}

TEST(Frames, the_start_frame_reads_words_and_the_biasing_profile) {
  DictationProtocol asked;
  // The profile "none" turns the rewriting of the transcript off. The keys come in a different
  // order from the other start frames, which must not matter.
  ASSERT_EQ(asked.on_text(R"({"biasing_profile":"none","sample_rate":16000,"session_id":"x","type":"start","words":true})")
                .step,
            DictationProtocol::Step::Continue);
  EXPECT_TRUE(asked.start().words);
  EXPECT_FALSE(asked.start().rewrite);

  DictationProtocol plain;
  ASSERT_EQ(plain.on_text(R"({"type":"start","session_id":"x","sample_rate":16000,"biasing_profile":"default"})").step,
            DictationProtocol::Step::Continue);
  // Leaving words out means false, and the profile "default" keeps rewriting on.
  EXPECT_FALSE(plain.start().words);
  EXPECT_TRUE(plain.start().rewrite);

  DictationProtocol wrong;
  // A value of the wrong type is refused, not taken as true.
  const auto refused = wrong.on_text(R"({"type":"start","session_id":"x","sample_rate":16000,"words":"yes"})");
  EXPECT_EQ(refused.step, DictationProtocol::Step::Fail);
  EXPECT_EQ(refused.code, "bad_request");
}

TEST(DecodeWatch, measures_the_longest_silence_of_a_running_decode) {
  DecodeWatch watch;
  const auto now = std::chrono::steady_clock::now();
  // Without a running decode there is no stall at all, which is an empty optional and not a zero
  // duration.
  EXPECT_FALSE(watch.longest_stall(now));
  {
    // The guard marks a decode as running for this scope. Once it is destroyed, the check after
    // the block finds the watch empty again.
    DecodeWatch::Guard a(watch);
    EXPECT_TRUE(watch.longest_stall(now + std::chrono::seconds(5)));
    // The clock is read anew because the guard started after now was taken: now plus 5 seconds
    // lies slightly less than 5 seconds after that start and could fail this bound. Passing the
    // time in saves the test from sleeping.
    EXPECT_GE(*watch.longest_stall(std::chrono::steady_clock::now() + std::chrono::seconds(5)), std::chrono::seconds(5));
  }
  EXPECT_FALSE(watch.longest_stall(now + std::chrono::seconds(5)));
}

// The US English model at the system path of the pocketsphinx package. The recognizer tests need
// it installed there, and their first assertion fails without it.
DecoderFiles system_model() {
  const std::filesystem::path root = "/usr/share/pocketsphinx/model/en-us";
  return DecoderFiles{root / "en-us", root / "en-us.lm.bin", root / "cmudict-en-us.dict", {}};
}

TEST(Recognizer, stops_at_its_deadline_or_when_cancelled_and_stays_usable) {
  auto recognizer = Recognizer::load(system_model(), nullptr);
  ASSERT_TRUE(recognizer) << recognizer.error();
  // Five seconds of silence, one sample per element.
  const std::vector<int16_t> audio(5 * kSampleRate, 0);

  DecodeControl late;
  // Already a second in the past, so the timeout does not depend on how fast the machine decodes.
  late.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  auto timed_out = (*recognizer)->recognize(audio, late);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, DecodeError::Kind::Timeout);

  std::atomic<bool> cancel{true};
  DecodeControl cancelled;
  // The control holds a pointer, so the flag must outlive the recognize call. It is set
  // beforehand, which makes the outcome independent of timing.
  cancelled.cancel = &cancel;
  auto gone = (*recognizer)->recognize(audio, cancelled);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, DecodeError::Kind::Cancelled);

  // The interrupted utterances left nothing behind.
  auto fine = (*recognizer)->recognize(audio, DecodeControl{});
  ASSERT_TRUE(fine);
  // Silence is a successful decode with empty text, not an error.
  EXPECT_EQ(fine->text, "");
}

// Puts two callers on one recognizer. The first decodes and, from inside its progress callback,
// starts the second and waits for it, so the decoder stays busy for the whole 200 milliseconds the
// second is ready to wait. The second must then come back with Timeout while the first still
// finishes.
TEST(Recognizer, a_caller_waiting_past_its_deadline_gives_up) {
  auto recognizer = Recognizer::load(system_model(), nullptr);
  ASSERT_TRUE(recognizer) << recognizer.error();
  const std::vector<int16_t> audio(4 * kSampleRate, 0);
  std::atomic<bool> second_done{false};
  std::optional<std::expected<Recognition, DecodeError>> second;

  DecodeControl first;
  // One-second chunks on a four-second clip make sure that progress is reported in the middle of
  // the decode.
  first.chunk_seconds = 1.0;
  std::thread waiter;
  first.on_progress = [&](const Progress&) {
    // Later progress calls return here. Assigning a new thread over one that is still joinable
    // would end the program.
    if (waiter.joinable()) return;
    // Hold the decoder until the second caller has given up.
    waiter = std::thread([&] {
      DecodeControl c;
      c.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      second = (*recognizer)->recognize(audio, c);
      // Set after the result is stored, so whoever sees the flag can rely on second being written.
      second_done = true;
    });
    // The wait has a limit: if the second caller hangs, the callback records a failure and
    // returns, which lets the first decode go on and release the decoder.
    EXPECT_TRUE(brindor::testing::eventually([&] { return second_done.load(); }))
        << "the second caller kept waiting past its deadline";
  };
  auto heard = (*recognizer)->recognize(audio, first);
  // Joined before the assertions, because a failing ASSERT returns at once and destroying a
  // joinable thread ends the program. It also makes reading second below free of a race.
  waiter.join();
  ASSERT_TRUE(heard);
  ASSERT_TRUE(second);
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error().kind, DecodeError::Kind::Timeout);
}

// A kept clip's re-transcription borrows the warm dictation decoder while it
// is idle instead of loading a second copy of the model; while a dictation
// decodes it loads the background decoder, so the dictation never waits for it.
TEST(Engines, a_kept_clip_borrows_the_idle_dictation_decoder) {
  ModelLibrary library(std::nullopt, "/usr/share/pocketsphinx/model/en-us");
  DecodeWatch watch;
  // The library and the watch are passed in and declared earlier, so they are destroyed after the
  // engines.
  Engines engines(library, watch);
  const std::string key = library.default_key();

  auto dictation = engines.acquire(key, Purpose::Dictation);
  ASSERT_TRUE(dictation) << dictation.error().message;
  auto idle = engines.acquire(key, Purpose::Archive);
  ASSERT_TRUE(idle);
  // Equal pointers show that the archive lease shares the dictation's decoder. The next two checks
  // confirm that it counted as warm and that no background decoder was loaded for it.
  EXPECT_EQ(idle->recognizer, dictation->recognizer);
  EXPECT_TRUE(idle->was_warm);
  EXPECT_FALSE(engines.loaded(key, Purpose::Background));

  std::optional<std::expected<EngineLease, EngineError>> during;
  DecodeControl decoding;
  decoding.chunk_seconds = 1.0;
  decoding.on_progress = [&](const Progress&) {
    // Runs while the dictation decoder is in the middle of recognize, which is the busy state this
    // half of the test needs. The check keeps the lease of the first call when further chunks
    // report progress.
    if (!during) during = engines.acquire(key, Purpose::Archive);
  };
  const std::vector<int16_t> audio(3 * kSampleRate, 0);
  ASSERT_TRUE(dictation->recognizer->recognize(audio, decoding));
  // Checks two things: that the callback ran at all, and that the acquire inside it succeeded.
  ASSERT_TRUE(during && *during);
  EXPECT_NE((*during)->recognizer, dictation->recognizer);
  EXPECT_TRUE(engines.loaded(key, Purpose::Background));
}

TEST(Suggestions, propose_name_like_words_the_caller_lacks) {
  // NASA stands in both transcripts, so its evidence must list both timestamps. The existing term
  // is written "iphone" but must still rule out "iPhone", so known terms are compared without
  // regard to case. The plain lower-case "ok" does not look like a name.
  const json body = {
      {"transcripts", json::array({{{"ts", 10}, {"text", "the Q3 numbers for NASA came in"}},
                                   {{"ts", 20}, {"text", "ask NASA about the iPhone app, and the ok plan"}}})},
      {"existing_terms", json::array({"iphone"})},
      {"hold_engine", false}};
  auto reply = suggest_vocabulary(body);
  ASSERT_TRUE(reply);
  std::map<std::string, json> by_term;
  // Indexed by term, so the checks do not depend on the order of the candidates.
  for (const auto& c : (*reply)["candidates"]) by_term[c["term"]] = c;
  EXPECT_TRUE(by_term.contains("Q3"));
  EXPECT_TRUE(by_term.contains("NASA"));
  EXPECT_FALSE(by_term.contains("iPhone"));  // already a term
  EXPECT_FALSE(by_term.contains("ok"));
  EXPECT_EQ(by_term["NASA"]["evidence_ts"], json::array({10, 20}));
  EXPECT_EQ(by_term["NASA"]["meant"], "NASA");
  for (const char* key : {"summary", "model", "generated_at", "engine_kind"}) EXPECT_TRUE((*reply)[key].is_string()) << key;
  EXPECT_EQ((*reply)["schema_version"], 3);
  // Transcripts that are not a list make the whole request fail instead of giving an empty reply.
  EXPECT_FALSE(suggest_vocabulary(json{{"transcripts", "no"}}));
}

TEST(DataFolder, admits_only_paths_that_resolve_inside_it) {
  testing::TempDir root;
  const auto data = root.path() / "data";
  const auto outside = root.path() / "outside";
  std::filesystem::create_directories(data / "archive");
  std::filesystem::create_directories(outside);
  testing::write_file(data / "archive" / "a.wav", "x");
  testing::write_file(outside / "b.wav", "x");
  // The link's own path is inside the data folder while its target is not, so a check on the
  // path's text alone would admit it.
  std::filesystem::create_symlink(outside / "b.wav", data / "archive" / "link.wav");

  Environment env;
  env.token = "t";
  // The data folder is the parent of this path. The file itself is never created, so the guard
  // does not need it.
  env.biasing_path = data / "vocab.json";
  Service service(env, ServicePaths{"/nonexistent", "/nonexistent"});
  EXPECT_TRUE(service.inside_data_dir(data / "archive" / "a.wav"));
  // The path begins with the data folder, but the two parent steps lead back out to a file that
  // exists.
  EXPECT_FALSE(service.inside_data_dir(data / "archive" / ".." / ".." / "outside" / "b.wav"));
  EXPECT_FALSE(service.inside_data_dir(data / "archive" / "link.wav"));  // the link leads out
  // The folder itself does not count as being inside it.
  EXPECT_FALSE(service.inside_data_dir(data));
  EXPECT_FALSE(service.inside_data_dir("archive/a.wav"));  // relative paths are refused
  // This sibling's name starts with the same letters, so a comparison of plain string prefixes
  // would let it in; the match must end at a path separator.
  EXPECT_FALSE(service.inside_data_dir(root.path() / "data-other" / "a.wav"));

  // No path is set here, so there is no data folder, and even an existing file that was admitted
  // above is refused.
  Environment bare;
  bare.token = "t";
  Service without(bare, ServicePaths{"/nonexistent", "/nonexistent"});
  EXPECT_FALSE(without.inside_data_dir(data / "archive" / "a.wav"));
}

TEST(Languages, english_and_detection_are_served) {
  // Letter case is ignored, and a region may follow after a hyphen or an underscore. A request
  // that names no language is served too.
  for (const char* ok : {"en", "EN", "en-US", "en_GB", "detect"}) EXPECT_TRUE(language_supported(std::string_view(ok))) << ok;
  EXPECT_TRUE(language_supported(std::nullopt));
  // The part before the region must be exactly "en": "eng" is too long and "e" too short, so
  // neither a prefix match in one direction nor in the other will do.
  for (const char* no : {"fr", "de-DE", "eng", "e"}) EXPECT_FALSE(language_supported(std::string_view(no))) << no;
}

}  // namespace
}  // namespace brindor::voice_server
