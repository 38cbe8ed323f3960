// The meeting recogniser against the real stand-in sidecar, with a sentence
// spoken by flite.
#include <gtest/gtest.h>

#include <cstring>

#include <fmt/format.h>

#include "engine_fixture.h"
#include "recordings/engine_local/recognizer.h"
#include "recordings/engine_local/session.h"
#include "support/temp_home.h"
#include "voice-server/testkit/clients.h"
#include "voice-server/testkit/server_process.h"

namespace brindor::recordings::engine_local {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSentence = "please send the report to the team by friday morning";

// Starts a fresh voice-server for each test, with its home, models and vocabulary paths inside the
// test's temporary directory, so that tests share no state through them.
class RealSidecar : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path data = dir_.path() / "data";
    fs::create_directories(data);
    voice_server::testkit::ServerOptions options;
    options.log_file = dir_.path() / "inference.log";
    options.env = {{"HOME", dir_.path().string()},
                   {"MERLOW_BACKEND", "mlx_local"},
                   {"MERLOW_MLX_TIER", "balanced"},
                   {"MERLOW_MODELS_DIR", (data / "models").string()},
                   {"MERLOW_BIASING_PATH", (data / "vocab.json").string()}};
    auto started = voice_server::testkit::ServerProcess::start(options);
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so no test gets to use
    // an empty server_.
    if (!started) GTEST_SKIP() << "voice-server did not start: " << started.error();
    server_.emplace(std::move(*started));
  }

  // Needs server_ to be filled, since port and token are read from the running process.
  SidecarRecognizer recognizer() const {
    return SidecarRecognizer(fmt::format("ws://127.0.0.1:{}/ws/transcribe", server_->port()), server_->token(),
                             SidecarRecognizer::kLimit, true);
  }

  // Gives back an empty vector when no speech could be made, so callers have to check for that
  // before they use the samples.
  std::vector<int16_t> spoken(const std::string& text) {
    auto wav = voice_server::testkit::speak_to_wav(text, dir_.path() / "speech.wav");
    if (!wav) return {};
    const std::string pcm = voice_server::testkit::pcm_of_wav(*wav);
    // Two bytes make one sample, and an odd last byte would be left out. The copy keeps the byte
    // order as it is, which suits little-endian PCM on a little-endian machine.
    std::vector<int16_t> samples(pcm.size() / 2);
    std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
    return samples;
  }

  brindor::testing::TempDir dir_;
  // Declared after dir_ and therefore destroyed before it, so the server object is gone before the
  // directory holding its log and data.
  std::optional<voice_server::testkit::ServerProcess> server_;
};

TEST_F(RealSidecar, a_spoken_sentence_comes_back_with_its_words_in_order_inside_the_piece) {
  const auto audio = spoken(kSentence);
  ASSERT_FALSE(audio.empty()) << "flite and sox are needed";
  // At 16 000 samples a second, 16 samples make a millisecond: 48 000 samples would be a piece of
  // 3 000 ms.
  const uint64_t piece_ms = audio.size() / 16;
  const auto heard = recognizer().recognize(audio, "en");
  ASSERT_TRUE(heard) << code_word(heard.error().code);
  ASSERT_TRUE(heard->engine);
  // The sentence has ten words; two may be lost or run together without failing the test.
  ASSERT_GE(heard->words.size(), 8u);
  std::string text;
  // Starts may repeat but not go back. Overlap between neighbouring words is allowed, since only
  // the starts are compared with each other.
  uint64_t last_start = 0;
  for (const auto& w : heard->words) {
    EXPECT_LT(w.s, w.e) << w.t;
    EXPECT_GE(w.s, last_start) << w.t;
    EXPECT_LE(w.e, piece_ms) << w.t;
    last_start = w.s;
    text += (text.empty() ? "" : " ") + w.t;
  }
  // Heard as spoken: the first and last words, in place.
  EXPECT_EQ(heard->words.front().t, "please") << text;
  EXPECT_EQ(heard->words.back().t, "morning") << text;
  EXPECT_NE(text.find("report"), std::string::npos) << text;
}

TEST_F(RealSidecar, an_empty_piece_is_heard_as_no_words_and_another_language_is_a_sidecar_error) {
  // The real server answers an empty piece with a transcript that has no words, so this is a
  // success and not the EmptyAudio refusal.
  const auto empty = recognizer().recognize({}, "auto");
  ASSERT_TRUE(empty) << code_word(empty.error().code);
  EXPECT_TRUE(empty->words.empty());

  // A tenth of a second of silence is enough, because the language decides the outcome and not the
  // sound.
  const auto french = recognizer().recognize(std::vector<int16_t>(1600, 0), "fr");
  ASSERT_FALSE(french);
  EXPECT_EQ(french.error(), unheard(UnheardCode::SidecarError));
  EXPECT_TRUE(french.error().retry);
}

TEST_F(RealSidecar, a_wrong_token_is_unreachable) {
  // The address is right and only the token differs, so the handshake is what fails.
  SidecarRecognizer wrong(fmt::format("ws://127.0.0.1:{}/ws/transcribe", server_->port()), std::string(64, 'a'),
                          10s, true);
  EXPECT_EQ(wrong.recognize(std::vector<int16_t>(160, 0), "").error(), unheard(UnheardCode::SidecarUnreachable));
}

// Two voices, one per stream, through the whole final job: each stream's
// sentence comes back under its own speaker.
TEST_F(RealSidecar, a_final_job_gets_each_streams_sentence_under_its_speaker) {
  constexpr const char* kInputSentence = "the budget meeting moves to thursday afternoon";
  constexpr const char* kOutputSentence = "please send the report to the team by friday morning";
  // Like spoken(), but with a chosen voice and a file name for each stream, so the second
  // recording does not overwrite the first.
  auto speak = [&](const char* text, const char* voice, const char* name) {
    auto wav = voice_server::testkit::speak_to_wav(text, dir_.path() / name, voice);
    if (!wav) return std::vector<int16_t>{};
    const std::string pcm = voice_server::testkit::pcm_of_wav(*wav);
    std::vector<int16_t> samples(pcm.size() / 2);
    std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
    return samples;
  };
  auto input = speak(kInputSentence, "slt", "in.wav");
  auto output = speak(kOutputSentence, "awb", "out.wav");
  ASSERT_FALSE(input.empty() || output.empty()) << "flite and sox are needed";
  // The output speaks a second after the microphone, on one time line of 8 s.
  input.insert(input.begin(), 16'000 / 2, int16_t{0});
  // The microphone gets 8 000 zero samples in front, or 500 ms, and the output 24 000, or 1 500
  // ms, which sets their starts one second apart.
  output.insert(output.begin(), 16'000 * 3 / 2, int16_t{0});
  // Pads with silence, or cuts, to 128 000 samples. That is the 8 000 ms given to engine_manifest
  // below, so the two lengths have to be changed together.
  input.resize(8 * 16'000, 0);
  output.resize(8 * 16'000, 0);

  Session session;
  session.store = store::Store{dir_.path() / "recordings"};
  // The session and its engine each have a store member, and both have to point at the same root
  // for the job to find the recording and the test to find the result.
  session.engine.store = session.store;
  session.engine.recognizer = std::make_shared<SidecarRecognizer>(recognizer());
  session.emit = [](events::Event) {};
  ASSERT_TRUE(session.store.create(testing::engine_manifest(8'000)));
  const auto folder = session.store.root / testing::kEngineRecId;
  // The order counts from here: the recording is created first, then both streams are written into
  // its folder, and only then is the final job claimed and run.
  testing::write_samples(folder / "audio/live/input.pcm", input);
  testing::write_samples(folder / "audio/live/output.pcm", output);
  auto job = session.claim_final(testing::kEngineRecId);
  ASSERT_TRUE(job);
  const auto ran = session.run_final_between(*job, {});
  ASSERT_TRUE(ran) << ran.error();

  const auto t = session.store.read_transcript(testing::kEngineRecId);
  // Two layers are checked: the read itself can fail, and it can succeed without finding a
  // transcript.
  ASSERT_TRUE(t && *t);
  const auto& transcript = **t;
  std::vector<std::string> speakers;
  for (const auto& s : transcript.speakers) speakers.push_back(s.id);
  EXPECT_EQ(speakers, (std::vector<std::string>{"spk_input", "spk_output"}));
  std::string heard_in, heard_out;
  for (size_t i = 0; i < transcript.segments.size(); ++i) {
    const auto& seg = transcript.segments[i];
    // Ids count from one in stored order, across both streams: the first segment is seg_000001.
    EXPECT_EQ(seg.id, fmt::format("seg_{:06}", i + 1));
    EXPECT_EQ(seg.speaker, model::stream_speaker_id(seg.stream));
    auto& text = seg.stream == model::StreamId::Input ? heard_in : heard_out;
    text += (text.empty() ? "" : " ") + seg.text;
  }
  // Looks for fragments and not the whole sentence, so a word misheard elsewhere does not fail the
  // test. The last word, afternoon, shows that the end of the stream was heard too.
  EXPECT_NE(heard_in.find("budget meeting"), std::string::npos) << heard_in;
  EXPECT_NE(heard_in.find("afternoon"), std::string::npos) << heard_in;
  EXPECT_NE(heard_out.find("report"), std::string::npos) << heard_out;
  const auto m = session.store.read_manifest(testing::kEngineRecId);
  ASSERT_TRUE(m);
  // The manifest has to agree with the transcript: its state moves to Final and its speaker count
  // matches the two ids above.
  EXPECT_EQ(m->transcript.state, model::TranscriptState::Final);
  EXPECT_EQ(m->counts.speakers, 2u);
}

}  // namespace
}  // namespace brindor::recordings::engine_local
