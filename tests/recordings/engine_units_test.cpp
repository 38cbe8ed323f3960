// The engine's building blocks: silence and stream rules, word placing,
// numbering, word to turn, a job result's checks, reading audio files and
// the scratch sweep.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "platform/posix/process.h"
#include "recordings/engine/engine.h"
#include "recordings/engine_local/audio.h"
#include "recordings/engine_local/engine_local.h"
#include "recordings/engine_local/local_engine.h"
#include "recordings/speakers/speakers.h"
#include "engine_fixture.h"
#include "support/temp_home.h"

namespace brindor::recordings::engine_local {
namespace {

namespace fs = std::filesystem;
using model::StreamId;
using model::Word;
using testing::level_ms;
using testing::tone_ms;
using testing::write_samples;

// Tests the steps of a local transcription job one by one: leaving out silent pieces and pieces a
// stream does not cover, placing heard words on the recording's clock, numbering segments,
// matching words to turns, and checking a result against its job. segment(), final_of() and
// job_of() build results and jobs that fit each other, and a test then changes one thing to see
// the refusal. The EngineAudio tests work on real files in a temporary folder, and some of them
// run ffmpeg and sox from /usr/bin.
TEST(EngineSilence, a_piece_is_heard_only_when_one_block_is_above_the_threshold) {
  // The RMS of samples that all have the same size is that size, so a block at 183 stays below
  // this value and one at 184 or -184 is above it.
  EXPECT_EQ(double(kSilenceRms), 183.50079345703125);
  struct Case {
    const char* name;
    std::vector<int16_t> piece;
    bool silent;
  };
  // A block is 1,600 samples, 100 ms at 16 kHz. The loud samples fill block 3 exactly, 4,800 to
  // 6,399; if they straddled two blocks they would be averaged with the 183s around them.
  auto with_block = [](int16_t loud) {
    auto p = level_ms(2'000, 183);
    std::fill(p.begin() + 3 * 1600, p.begin() + 4 * 1600, loud);
    return p;
  };
  auto short_tail = level_ms(1'000, 0);
  // 1,000 ms are ten full blocks, so these samples form an eleventh block of their own. Measured
  // over its own 10 samples its RMS is 200; divided by a full 1,600 it would be about 16 and the
  // tail would be lost as silence.
  short_tail.resize(short_tail.size() + 10, 200);  // the last block holds 10 loud samples
  for (const auto& c : {Case{"all at 183", level_ms(2'000, 183), true}, Case{"one block at 184", with_block(184), false},
                        Case{"one block at -184", with_block(-184), false}, Case{"zeros", level_ms(500, 0), true},
                        Case{"a short loud last block", short_tail, false}, Case{"empty", {}, true}}) {
    EXPECT_EQ(silent(c.piece), c.silent) << c.name;
  }
}

TEST(EngineStreamRule, pieces_before_the_opening_inside_a_mute_or_of_a_lost_stream_are_skipped) {
  model::Stream late;
  late.opened_at_ms = 40'000;
  model::Stream muted;
  muted.opened_at_ms = 0;
  muted.muted_spans_ms = {{10'000, 20'000}};
  // No opening time and no file: nothing of this stream can be heard. The next one has no opening
  // time either, but its kept file is enough for its pieces to count.
  model::Stream never_kept;
  model::Stream never_but_kept;
  never_but_kept.file = "audio/input.m4a";
  struct Case {
    const char* name;
    const model::Stream& stream;
    uint64_t start, end;
    bool skipped;
  };
  // The end of a piece is exclusive: one ending at 40,000 holds nothing from after the opening,
  // one ending at 40,001 holds a millisecond and is kept. A mute has to cover the whole piece, so
  // starting 1 ms before it or ending 1 ms after it keeps the piece.
  for (const auto& c : {Case{"ends at the opening", late, 30'000, 40'000, true},
                        Case{"ends after the opening", late, 30'000, 40'001, false},
                        Case{"inside the mute", muted, 10'000, 20'000, true},
                        Case{"past the mute's end", muted, 10'000, 20'001, false},
                        Case{"starts before the mute", muted, 9'999, 15'000, false},
                        Case{"never opened, not kept", never_kept, 0, 1'000, true},
                        Case{"never opened, kept", never_but_kept, 0, 1'000, false}}) {
    EXPECT_EQ(skipped_by_stream(c.stream, c.start, c.end), c.skipped) << c.name;
  }
}

TEST(EnginePlace, words_land_in_order_inside_their_piece_without_overlap) {
  const std::vector<Word> heard = {{"one", 100, 300}, {" \t", 310, 320}, {"t wo", 200, 250},
                                   {"three", 9'000, 12'000}, {"four\u00a0", 50, 40}};
  std::vector<Word> out;
  // The cursor goes in and out: no word may start before it, and it is left at the end of the last
  // word placed, so that a following piece can carry on from there.
  uint64_t cursor = 10'000;
  place(heard, 10'000, 20'000, cursor, out);
  // Times in a piece are shifted by its start, 10,000. The blank word is dropped and white space
  // inside a word is removed. "t wo" would start at 10,200, inside "one", so both its ends move up
  // to 10,300. "three" would end at 22,000 and is cut at the piece's end, which leaves "four" with
  // no length at 20,000.
  const std::vector<Word> want = {{"one", 10'100, 10'300}, {"two", 10'300, 10'300}, {"three", 19'000, 20'000},
                                  {"four", 20'000, 20'000}};
  EXPECT_EQ(out, want);
  EXPECT_EQ(cursor, 20'000u);
}

TEST(EngineNumber, segments_are_sorted_by_start_then_input_first_and_numbered) {
  auto seg = [](StreamId s, uint64_t start) {
    model::Segment g;
    g.stream = s;
    g.start_ms = start;
    return g;
  };
  const auto out = number({seg(StreamId::Output, 500), seg(StreamId::Output, 0), seg(StreamId::Input, 500),
                           seg(StreamId::File, 0), seg(StreamId::Input, 0)});
  std::vector<std::pair<StreamId, uint64_t>> order;
  for (const auto& s : out) order.emplace_back(s.stream, s.start_ms);
  // The start time decides first; the stream only orders segments with the same start, so Output
  // at 0 comes before Input at 500.
  const std::vector<std::pair<StreamId, uint64_t>> want = {
      {StreamId::Input, 0}, {StreamId::Output, 0}, {StreamId::File, 0}, {StreamId::Input, 500}, {StreamId::Output, 500}};
  EXPECT_EQ(order, want);
  // Ids are given after sorting and count from 1, so they follow the order of the transcript and
  // not that of the argument.
  EXPECT_EQ(out.front().id, "seg_000001");
  EXPECT_EQ(out.back().id, "seg_000005");
}

TEST(EngineTurns, a_word_takes_the_turn_it_overlaps_most_else_the_nearest) {
  // The first two turns overlap from 900 to 1,000. turn_of() answers with a position in this list,
  // not with a turn's third field.
  const std::vector<separate::RawTurn> turns = {{0, 1'000, 7}, {900, 2'000, 3}, {5'000, 6'000, 9}};
  struct Case {
    uint64_t s, e;
    size_t turn;
  };
  // From 900 to 1,100 turn 0 shares 100 ms and turn 1 shares 200, so turn 1 wins; from 850 to
  // 1,050 both share 150 and the earlier one wins. Without overlap the results fit a distance
  // between middles: 3,500 is 2,050 from turn 1's middle (1,450) and 2,000 from turn 2's (5,500),
  // so it goes to turn 2 although both edges are 1,500 away.
  for (const auto& c : {Case{100, 800, 0}, Case{950, 1'500, 1}, Case{900, 1'100, 1}, Case{850, 1'050, 0},
                        Case{3'000, 3'100, 1}, Case{4'000, 4'100, 2}, Case{3'400, 3'400, 1}, Case{3'500, 3'500, 2}, Case{7'000, 7'200, 2},
                        Case{950, 950, 0}}) {
    EXPECT_EQ(turn_of(c.s, c.e, turns), c.turn) << c.s << "-" << c.e;
  }
  EXPECT_EQ(turn_of(0, 10, {}), std::nullopt);
}

// One 100 ms word from the stream's own speaker. The tests number the segment or set its id
// themselves before they use it in a result.
model::Segment segment(StreamId stream, uint64_t start, const std::string& word) {
  return speakers::segment_of(stream, std::vector<Word>{{word, start, start + 100}}, model::stream_speaker_id(stream));
}

// A final transcript that fits job_of() for the same streams: one speaker and one segment for
// each, starting at 1,000, 2,000 and so on, so that numbering keeps the order of the streams.
model::Transcript final_of(const std::vector<StreamId>& streams) {
  model::Transcript t;
  t.recording_id = testing::kEngineRecId;
  t.state = model::TranscriptFileState::Final;
  t.language = "auto";
  t.made_by = LocalEngine::made_by(std::nullopt, std::nullopt);
  uint64_t at = 0;
  for (auto s : streams) {
    t.speakers.push_back(speakers::stream_speaker(s));
    t.segments.push_back(segment(s, at += 1'000, "hello"));
  }
  t.segments = number(t.segments);
  return t;
}

// Only preview inputs get a range, 0 to 30,000 ms; a final job's inputs have none. The part in the
// next test has to carry the same job id and the same range to be accepted.
engine::Job job_of(model::JobPurpose purpose, std::vector<StreamId> streams) {
  engine::Job job;
  job.job_id = "job_0123456789abcdef0123456789abcdef";
  job.recording_id = testing::kEngineRecId;
  job.purpose = purpose;
  job.language = "auto";
  for (auto s : streams) {
    model::JobInput in{s, "audio/live/" + std::string(model::word(s)) + ".pcm", std::nullopt, false};
    if (purpose == model::JobPurpose::Preview) in.range = model::MsSpan{0, 30'000};
    job.inputs.push_back(in);
  }
  return job;
}

TEST(EngineAccept, a_result_must_fit_its_job) {
  const auto final_job = job_of(model::JobPurpose::Final, {StreamId::Input});
  EXPECT_TRUE(engine::accept(final_job, model::to_value(final_of({StreamId::Input}))));
  auto other_recording = final_of({StreamId::Input});
  other_recording.recording_id = "rec_9999999999abcdefghij";
  auto preview_state = final_of({StreamId::Input});
  preview_state.state = model::TranscriptFileState::Preview;

  model::TranscriptPart part;
  part.recording_id = testing::kEngineRecId;
  part.job_id = "job_0123456789abcdef0123456789abcdef";
  part.stream = StreamId::Input;
  part.range_ms = {0, 30'000};
  part.language = "auto";
  part.made_by = LocalEngine::made_by(std::nullopt, std::nullopt);
  part.segments = {segment(StreamId::Input, 1'000, "hi")};
  // number() is not run on a part here, so the id is written by hand.
  part.segments[0].id = "seg_000001";
  const auto preview_job = job_of(model::JobPurpose::Preview, {StreamId::Input});
  EXPECT_TRUE(engine::accept(preview_job, model::to_value(part)));
  auto other_job = part;
  other_job.job_id = "job_ffffffffffffffffffffffffffffffff";
  auto other_range = part;
  // The segment at 1,000 ms still lies inside the shorter range, so the range itself is the only
  // thing that does not fit.
  other_range.range_ms = {0, 20'000};

  struct Case {
    const char* name;
    const engine::Job& job;
    util::Json value;
    std::string word;
  };
  // Two kinds of refusal: "shape" when the JSON is no transcript at all, "result_job" when it is
  // well formed but belongs to another job, recording, stream, state or range.
  for (const auto& c :
       {Case{"a stream the job did not have", final_job, model::to_value(final_of({StreamId::Input, StreamId::Output})),
             "result_job"},
        Case{"another recording", final_job, model::to_value(other_recording), "result_job"},
        Case{"not final", final_job, model::to_value(preview_state), "result_job"},
        Case{"not a transcript", final_job, util::Json{{"schema", 1}}, "shape"},
        Case{"another job's part", preview_job, model::to_value(other_job), "result_job"},
        Case{"another range", preview_job, model::to_value(other_range), "result_job"}}) {
    const auto got = engine::accept(c.job, c.value);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.word) << c.name;
  }
}

TEST(EngineFinalize, stream_speakers_without_index_validate_and_a_foreign_transcript_is_refused) {
  const auto manifest = testing::engine_manifest();
  const auto ready = engine::finalize(final_of({StreamId::Input, StreamId::Output}), manifest);
  ASSERT_TRUE(ready) << ready.error().detail;
  for (const auto& s : ready->speakers) EXPECT_FALSE(s.index.has_value()) << s.id;
  auto other = manifest;
  other.id = "rec_9999999999abcdefghij";
  // The same transcript is fine for its own recording. Here only the manifest's id differs, and
  // finalize() reports that as an invalid id instead of accept()'s "result_job".
  EXPECT_EQ(engine::finalize(final_of({StreamId::Input}), other).error(), model::RecError::invalid("bad_id"));
}

// ---- audio files ----

class EngineAudio : public ::testing::Test {
 protected:
  // The file has no header, so the ffmpeg and sox calls must name the format themselves: signed 16
  // bit, 16 kHz, one channel.
  fs::path raw_tone(uint64_t ms) {
    const fs::path p = dir_.path() / "tone.raw";
    write_samples(p, tone_ms(ms));
    return p;
  }
  // argv must not be empty: its first entry is the program, the rest are the arguments. A program
  // that could not be run and one that exits with an error both give false.
  bool run(const std::vector<std::string>& argv) {
    platform::posix::SpawnSpec spec;
    spec.program = argv.front();
    spec.args.assign(argv.begin() + 1, argv.end());
    spec.env = platform::posix::minimal_environment();
    auto ran = platform::posix::run_tool(spec.program, spec.args, spec.env, std::nullopt);
    return ran && ran->status.code == 0;
  }
  brindor::testing::TempDir dir_;
};

TEST_F(EngineAudio, wav_files_from_ffmpeg_and_sox_are_read_from_their_data_chunks) {
  const auto samples = tone_ms(1'000);
  const fs::path raw = raw_tone(1'000);
  const fs::path from_ffmpeg = dir_.path() / "ffmpeg.wav";
  const fs::path from_sox = dir_.path() / "sox.wav";
  ASSERT_TRUE(run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "s16le", "-ar", "16000", "-ac", "1", "-i",
                   raw.string(), "-c:a", "pcm_s16le", "-f", "wav", from_ffmpeg.string()}));
  ASSERT_TRUE(run({"/usr/bin/sox", "-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1", raw.string(),
                   from_sox.string()}));
  std::ifstream f(from_ffmpeg, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), {});
  // Makes sure the input tests what it should: with a chunk ahead of the samples, a reader that
  // took the data to start at a fixed place would return the wrong samples.
  ASSERT_NE(bytes.find("LIST"), std::string::npos) << "ffmpeg's WAV is expected to carry a LIST chunk";
  for (const auto& path : {from_ffmpeg, from_sox}) {
    auto audio = Audio::wav(path);
    ASSERT_TRUE(audio) << path;
    EXPECT_EQ(audio->samples(), samples.size()) << path;
    EXPECT_GT(audio->offset(), 40u) << path;
    auto read = audio->read(100, 50);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, std::vector<int16_t>(samples.begin() + 100, samples.begin() + 150)) << path;
    // A read is counted in samples and shortened at the end: 10 are left here. A start past the
    // end gives an empty result and not an error.
    EXPECT_EQ(audio->read(samples.size() - 10, 100)->size(), 10u);
    EXPECT_TRUE(audio->read(samples.size() + 5, 100)->empty());
  }
}

TEST_F(EngineAudio, a_wav_without_data_or_with_another_format_is_unreadable) {
  auto header = [](uint32_t rate, bool data) {
    // The explicit lengths are needed because the literals contain zero bytes, at which a string
    // built from the pointer alone would end.
    std::string b("RIFF\0\0\0\0WAVE", 12);
    b += std::string("fmt \x10\0\0\0", 8);
    const uint8_t body[16] = {1, 0, 1, 0, uint8_t(rate), uint8_t(rate >> 8), uint8_t(rate >> 16), 0,
                              0, 0, 0, 0, 2, 0, 16, 0};
    b.append(reinterpret_cast<const char*>(body), sizeof body);
    // A chunk the reader has to step over to reach the data, and the last one in the file when
    // there is no data.
    b += std::string("LIST\4\0\0\0abcd", 12);
    if (data) b += std::string("data\4\0\0\0\1\0\2\0", 12);
    return b;
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool readable;
  };
  for (const auto& c : {Case{"16 kHz with data", header(16000, true), true}, Case{"no data chunk", header(16000, false), false},
                        Case{"44.1 kHz", header(44100, true), false}, Case{"not RIFF", "RIFX" + header(16000, true).substr(4), false},
                        Case{"short", "RIFF", false}}) {
    const fs::path p = dir_.path() / "x.wav";
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // Audio::wav() opens it. Truncating keeps a longer earlier case from showing through.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << c.bytes;
    auto audio = Audio::wav(p);
    EXPECT_EQ(audio.has_value(), c.readable) << c.name;
    if (!audio) {
      EXPECT_EQ(audio.error(), (JobFailure{"audio_unreadable", false})) << c.name;
    } else {
      EXPECT_EQ(*audio->read(0, 10), (std::vector<int16_t>{1, 2})) << c.name;
    }
  }
}

TEST_F(EngineAudio, a_kept_file_is_decoded_by_ffmpeg_into_a_scratch_file_that_goes_with_the_audio) {
  const fs::path raw = raw_tone(2'000);
  const fs::path folder = dir_.path() / "rec";
  fs::create_directories(folder / "audio");
  ASSERT_TRUE(run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "s16le", "-ar", "16000", "-ac", "1", "-i",
                   raw.string(), "-c:a", "aac", "-b:a", "32k", "-f", "mp4", (folder / "audio/input.m4a").string()}));
  const fs::path scratch = dir_.path() / ".scratch";
  {
    // The inner block matters: the decoded file belongs to the audio object and is removed when
    // that goes out of scope, which the check after the block relies on.
    auto audio = Audio::open(scratch, folder, "audio/input.m4a", ffmpeg_decoder());
    ASSERT_TRUE(audio);
    ASSERT_TRUE(audio->scratch());
    const auto name = audio->scratch()->path().filename().string();
    EXPECT_TRUE(name.starts_with(fmt::format("decode-{}-", ::getpid()))) << name;
    EXPECT_TRUE(name.ends_with(".wav")) << name;
    // 2,000 ms at 16 kHz are 32,000 samples. AAC works in frames of 1,024 and pads the ends, so
    // the count may be off by up to two frames.
    EXPECT_NEAR(double(audio->samples()), 32'000.0, 2'048.0);
    EXPECT_TRUE(fs::exists(audio->scratch()->path()));
  }
  EXPECT_TRUE(fs::is_empty(scratch));
  // A file ffmpeg cannot read leaves nothing behind either.
  std::ofstream(folder / "audio/output.m4a") << "not audio";
  EXPECT_EQ(Audio::open(scratch, folder, "audio/output.m4a", ffmpeg_decoder()).error().code, "audio_unreadable");
  EXPECT_TRUE(fs::is_empty(scratch));
  // Neither of these two files exists, and both end with the same code as a file that cannot be
  // decoded.
  EXPECT_EQ(Audio::open(scratch, folder, "audio/input.flac", ffmpeg_decoder()).error().code, "audio_unreadable");
  EXPECT_EQ(Audio::open(scratch, folder, "audio/missing.pcm", ffmpeg_decoder()).error().code, "audio_unreadable");
}

TEST_F(EngineAudio, the_scratch_sweep_removes_only_plain_files_and_follows_no_link) {
  const fs::path root = dir_.path() / "root";
  const fs::path scratch = root / ".scratch";
  fs::create_directories(scratch / "kept_folder");
  std::ofstream(scratch / "decode-1-1.wav") << "x";
  std::ofstream(scratch / "decode-1-2.wav") << "y";
  const fs::path outside = dir_.path() / "outside.txt";
  std::ofstream(outside) << "keep";
  fs::create_symlink(outside, scratch / "link.wav");
  // Two plain files are counted and removed; the folder and the link stay, and so does the file
  // the link points to.
  EXPECT_EQ(sweep_scratch(root), 2u);
  EXPECT_TRUE(fs::exists(scratch / "kept_folder"));
  EXPECT_TRUE(fs::is_symlink(scratch / "link.wav"));
  EXPECT_TRUE(fs::exists(outside));

  // A .scratch that is itself a link is left alone.
  const fs::path other = dir_.path() / "other";
  fs::create_directories(other / "elsewhere");
  std::ofstream(other / "elsewhere/file.wav") << "z";
  fs::create_symlink(other / "elsewhere", other / ".scratch");
  // Following the link would delete files in a folder that only happens to be linked here, so
  // nothing is counted.
  EXPECT_EQ(sweep_scratch(other), 0u);
  EXPECT_TRUE(fs::exists(other / "elsewhere/file.wav"));
  EXPECT_EQ(sweep_scratch(dir_.path() / "missing"), 0u);
}

TEST_F(EngineAudio, plain_text_skips_silence_without_a_call_and_joins_the_words) {
  testing::ScriptedRecognizer recognizer;
  const fs::path quiet = dir_.path() / "quiet.pcm";
  write_samples(quiet, level_ms(2'000, 0));
  // Silence is a success with empty text, not a failure, and the recogniser is never asked.
  EXPECT_EQ(plain(recognizer, quiet), std::string());
  EXPECT_EQ(recognizer.calls(), 0u);

  const fs::path spoken = dir_.path() / "spoken.pcm";
  write_samples(spoken, tone_ms(2'000));
  recognizer.set([](std::span<const int16_t>, int) {
    // The blank word in the middle is dropped before joining; otherwise the text would have extra
    // spaces.
    return Hearing(Heard{{{"hello", 0, 300}, {" ", 300, 310}, {"there", 400, 900}}, "e"});
  });
  EXPECT_EQ(plain(recognizer, spoken), std::string("hello there"));
  recognizer.set([](std::span<const int16_t>, int) { return Hearing(std::unexpected(unheard(UnheardCode::LocalSlow))); });
  EXPECT_EQ(plain(recognizer, spoken).error(), (JobFailure{"local_slow", true}));
  // One call for the words and one for the failure. The silent file made none, and a second try
  // after the failure would make this 3.
  EXPECT_EQ(recognizer.calls(), 2u) << "no retry";
  EXPECT_EQ(plain(recognizer, dir_.path() / "none.pcm").error().code, "audio_unreadable");
}

TEST(EngineAddress, only_loopback_websocket_addresses_are_local) {
  // Blanks around the address and the case of the host do not matter, and all of 127.x.x.x counts,
  // as does ::1. The scheme has to be ws or wss: http to the same host is refused, and so is an
  // address without a scheme.
  for (auto [address, local] : std::initializer_list<std::pair<const char*, bool>>{
           {"ws://127.0.0.1:8765/ws/transcribe", true}, {" wss://LOCALHOST:1/x ", true}, {"ws://[::1]:9/", true},
           {"ws://127.9.9.9/", true}, {"http://127.0.0.1/", false}, {"ws://10.0.0.1/", false},
           {"ws://example.com/", false}, {"127.0.0.1:80", false}, {"", false}}) {
    EXPECT_EQ(is_local(address), local) << address;
  }
}

}  // namespace
}  // namespace brindor::recordings::engine_local
