// One meeting's page in the real window, driven through WebKitWebDriver on a
// private Xvfb with a private pulseaudio daemon to play into. The HOME's store
// holds two finished in-person recordings laid out as the samples are, each
// with its input kept as AAC made here by ffmpeg: a long one (300 transcript
// rows over 90 s of tone) and a spoken one without a transcript, placed once
// the program runs so that its launch leaves it alone. "Load sample
// recordings" adds the build's samples beside them. The long page plays its
// m4a read over the kept-audio scheme, seeks, and its transcript
// follows the position with only a window of its rows drawn; the spoken page
// is transcribed by the program's own voice-server. Pictures of each state,
// light and dark, go under the build folder's test-results/screens/meetings/.
//
// WebKitGTK's media element loads only http(s), blob and file addresses, so
// the page reads the kept audio over the scheme and plays it from a blob; a
// second run keeps 10 minutes of AAC, too large for one reply, to play from
// the ranges the page stitches.
#include <sstream>
#include <thread>

#include "app_window_test.h"
#include "meeting_store_fixture.h"
#include "platform/posix/process.h"
#include "support/pulse_server.h"

namespace brindor::shell::gtk::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::testing::eventually;

constexpr const char* kLongId = "rec_0mq3b6c0g0test0longpage";
constexpr const char* kSpokenId = "rec_0mq3b6c0g0test0spokenpage";
constexpr const char* kLongTitle = "<b>Roadmap</b> & <i>budget</i>";
constexpr const char* kNoteLine = "<script>window.__pwned = 1</script> follow up";
constexpr const char* kSentence = "the quarterly numbers look good and the launch moves to next week";
constexpr int kLongRows = 300;
constexpr uint64_t kRowMs = 300;
constexpr uint64_t kLongMs = kLongRows * kRowMs;
constexpr uint64_t kLargeMs = 600'000;
const std::vector<std::pair<std::string, std::string>> kToolEnv{{"PATH", "/usr/bin:/bin"}};

// Row i holds "<em>topic</em>" and "item{i}"; row 120 also says "budget review".
util::Json long_transcript() {
  util::Json segments = util::Json::array();
  for (int i = 0; i < kLongRows; ++i) {
    const uint64_t start = uint64_t(i) * kRowMs;
    std::vector<std::string> words{"<em>topic</em>", "item" + std::to_string(i)};
    if (i == 120) words = {"budget", "review"};
    util::Json list = util::Json::array();
    std::string text;
    for (size_t w = 0; w < words.size(); ++w) {
      list.push_back({{"t", words[w]}, {"s", start + w * 120}, {"e", start + w * 120 + 100}});
      text += (w ? " " : "") + words[w];
    }
    char id[16];
    std::snprintf(id, sizeof id, "seg_%06d", i + 1);
    segments.push_back({{"id", id}, {"stream", "input"}, {"speaker", "spk_input"}, {"start_ms", start},
                        {"end_ms", start + 280}, {"text", text}, {"words", list}, {"hidden", nullptr}});
  }
  return meeting_transcript(kLongId, std::move(segments), "2026-03-03T09:02:00+01:00");
}

util::Json long_bookmarks() {
  return {{"schema", 1},
          {"recording_id", kLongId},
          {"bookmarks",
           util::Json::array({{{"id", "bm_longpage1"}, {"made", "after"}, {"at_ms", 36000}, {"start_ms", 36000},
                               {"end_ms", 37200}, {"span_by", "default"}, {"auto_start_ms", 36000},
                               {"auto_end_ms", 37200}, {"text", "budget review item121"}, {"text_revision", 1},
                               {"note", {{"start_ms", 36000}, {"end_ms", 37200}, {"audio", "notes/bm_longpage1.m4a"}, {"raw", kNoteLine}}},
                               {"headline", nullptr}, {"line", nullptr}, {"written_by", nullptr},
                               {"created_at", "2026-03-03T09:05:00+01:00"},
                               {"updated_at", "2026-03-03T09:05:00+01:00"}}})}};
}

class MeetingPageWindowTest : public AppWindowTest {
 protected:
  void SetUp() override {
    prepare("meetings");
    if (IsSkipped()) return;
    if (auto started = pulse_.start(); !started) GTEST_SKIP() << "pulseaudio cannot start here: " << started.error();
  }

  // The program ends while its pulseaudio daemon still answers.
  void TearDown() override { driver_.reset(); }

  // ffmpeg with these arguments; false (with its errors printed) when it fails.
  bool ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"-nostdin", "-y", "-v", "error"});
    auto ran = platform::posix::run_tool("/usr/bin/ffmpeg", std::move(args), kToolEnv, 120s);
    if (ran && ran->status.code == 0) return true;
    std::cout << "[ NOTE     ] ffmpeg failed: " << (ran ? ran->errors : ran.error().message) << "\n";
    return false;
  }

  // Milliseconds of a media file by ffprobe; 0 when it cannot tell.
  uint64_t length_of(const fs::path& file) {
    auto ran = platform::posix::run_tool(
        "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()},
        kToolEnv, 30s);
    if (!ran || ran->status.code != 0) return 0;
    return uint64_t(std::atof(ran->output.c_str()) * 1000.0);
  }

  void place(const std::string& id, const util::Json& record, const fs::path& m4a,
             const std::optional<util::Json>& transcript, const std::optional<util::Json>& bookmarks) {
    place_meeting(data_, id, record, m4a, transcript ? std::optional(transcript->dump(2)) : std::nullopt, bookmarks);
  }

  // The long recording; false when ffmpeg cannot make its audio.
  bool place_long() {
    const fs::path tone = scratch_.path() / "tone.m4a";
    if (!ffmpeg({"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=16000:duration=" + std::to_string(kLongMs / 1000),
                 "-ac", "1", "-c:a", "aac", "-b:a", "48k", "-movflags", "+faststart", tone.string()})) {
      return false;
    }
    place(kLongId, meeting_manifest(kLongId, kLongTitle, kLongMs, true, 1), tone, long_transcript(), long_bookmarks());
    return true;
  }

  // The long recording with 10 minutes of noise as AAC, over 16 MiB: 30 s
  // encoded once and repeated; false when ffmpeg cannot make it.
  bool place_large() {
    const fs::path piece = scratch_.path() / "noise.m4a";
    const fs::path large = scratch_.path() / "large.m4a";
    if (!ffmpeg({"-f", "lavfi", "-i", "anoisesrc=sample_rate=48000:amplitude=0.3:duration=30", "-ac", "2", "-c:a", "aac",
                 "-b:a", "512k", piece.string()}) ||
        !ffmpeg({"-stream_loop", std::to_string(kLargeMs / 30'000 - 1), "-i", piece.string(), "-c", "copy", "-movflags",
                 "+faststart", large.string()})) {
      return false;
    }
    EXPECT_GT(fs::file_size(large), 16u << 20) << "the large recording fits one whole reply";
    place(kLongId, meeting_manifest(kLongId, kLongTitle, kLargeMs, true, 1), large, long_transcript(), long_bookmarks());
    return true;
  }

  // The spoken recording, placed once the launch's queue of unfinished
  // transcripts has looked at the store (it runs when the recogniser first
  // serves), so that it waits for the user; false when flite or ffmpeg
  // cannot make it.
  bool place_spoken() {
    EXPECT_TRUE(eventually(
        [&] { return client_log().find("recordings: no final transcript the last run left unfinished is due") != std::string::npos; },
        120s))
        << client_log();
    const fs::path wav = scratch_.path() / "speech.wav";
    const fs::path speech = scratch_.path() / "speech.m4a";
    auto flite = platform::posix::run_tool("/usr/bin/flite", {"-voice", "slt", "-t", kSentence, "-o", wav.string()},
                                           kToolEnv, 60s);
    if (!flite || !fs::exists(wav)) return false;
    if (!ffmpeg({"-i", wav.string(), "-ar", "16000", "-ac", "1", "-c:a", "aac", "-b:a", "48k", "-movflags",
                 "+faststart", speech.string()})) {
      return false;
    }
    const uint64_t spoken_ms = length_of(speech);
    if (spoken_ms == 0) return false;
    place(kSpokenId, meeting_manifest(kSpokenId, "Spoken check", spoken_ms, false, 0), speech, std::nullopt, std::nullopt);
    return true;
  }

  void open_meetings() {
    open_manage_sized("recordings", 1100, 800);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(page_true("!document.querySelector('.manage-tab-recordings').hidden", 10s));
    ASSERT_TRUE(page_true("document.querySelector('.meetings-list')", 20s)) << text_of(".manage-tab-recordings");
  }

  bool click_button(const std::string& scope, const std::string& label) {
    return run("const b = [...document.querySelectorAll(arguments[0] + ' button')]"
               ".find((e) => e.textContent.trim() === arguments[1]); if (!b) return false; b.click(); return true;",
               {scope, label}) == true;
  }

  void open_page(const std::string& id) {
    ASSERT_TRUE(page_true("document.querySelector('.meeting-row-open[data-recording=\"" + id + "\"]')", 20s))
        << text_of(".meetings-list");
    click(".meeting-row-open[data-recording=\"" + id + "\"]");
    ASSERT_TRUE(page_true("document.querySelector('.meeting-page:not(.meeting-page-loading)')", 20s))
        << text_of(".manage-tab-recordings");
  }

  double number(const std::string& script) {
    auto v = run(script);
    return v.is_number() ? v.get<double>() : -1;
  }

  // The index of the playing transcript row; -1 when none is drawn.
  int playing_row() { return int(number("const r = document.querySelector('.meeting-row-playing');"
                                        "return r ? Number(r.dataset.row) : -1;")); }
  int drawn_rows() { return int(number("return document.querySelectorAll('.meeting-row[data-row]').length;")); }
  double audio_seconds() { return number("return document.querySelector('.meeting-player audio').currentTime;"); }

  // Whether the playing row lies inside the transcript's visible box.
  bool playing_row_in_view() {
    return run("const r = document.querySelector('.meeting-row-playing');"
               "const a = document.querySelector('.meeting-transcript');"
               "if (!r || !a) return false; const rb = r.getBoundingClientRect(), ab = a.getBoundingClientRect();"
               "return rb.top >= ab.top - 1 && rb.bottom <= ab.bottom + 1;") == true;
  }

  // What the audio scheme answers for `address`: status, type and length, or the fetch's failure.
  std::string scheme_answer(const std::string& address) {
    auto reply = driver_->call(
        "POST", "/session/" + driver_->session() + "/execute/async",
        util::Json{{"script", "const done = arguments[arguments.length - 1];"
                              "fetch(arguments[0]).then(async (r) => done(r.status + ' ' + r.headers.get('content-type') +"
                              " ' ' + (await r.arrayBuffer()).byteLength), (e) => done('failed: ' + e));"},
                   {"args", util::Json::array({address})}});
    return reply.value.dump();
  }

  // The log lines of the audio scheme and the player.
  std::string audio_log() {
    std::string out;
    std::istringstream lines(client_log());
    for (std::string line; std::getline(lines, line);) {
      if (line.find("audio") != std::string::npos || line.find("scheme") != std::string::npos || line.find("DEBUG") != std::string::npos) out += line + "\n";
    }
    return out;
  }

  brindor::testing::PulseServer pulse_;
};

// A kept AAC over the scheme's 16 MiB whole-file limit reaches the page's
// player only as 1 MiB ranges; read and stitched, it plays from its start and
// from where a seek lands.
TEST_F(MeetingPageWindowTest, KeptAacPlaysAndSeeksOverTheAudioScheme) {
  if (!place_large()) GTEST_SKIP() << "ffmpeg cannot make the recording's audio here";
  start_program({{"PULSE_SERVER", pulse_.address()}});
  open_meetings();
  open_page(kLongId);

  const std::string state = "(() => { const a = document.querySelector('.meeting-player audio');"
                            " return {src: a.getAttribute('src'), ready: a.readyState, network: a.networkState,"
                            " error: a.error && a.error.code, duration: a.duration, at: a.currentTime}; })()";
  const std::string large_s = std::to_string(kLargeMs / 1000);
  ASSERT_TRUE(page_true("(() => { const a = document.querySelector('.meeting-player audio');"
                        " return a.getAttribute('src').startsWith('blob:') && Math.abs(a.duration - " + large_s + ") < 1; })()",
                        60s))
      << run("return " + state + ";").dump() << "; the scheme answers "
      << scheme_answer(std::string("brindor-audio://localhost/recordings/") + kLongId + "/input.m4a") << "\n"
      << audio_log();

  click(".meeting-play");
  ASSERT_TRUE(eventually([&] { return audio_seconds() > 1; }, 15s)) << run("return " + state + ";").dump();
  const double early = audio_seconds();
  EXPECT_TRUE(eventually([&] { return audio_seconds() > early + 0.5; }, 10s)) << run("return " + state + ";").dump();

  // 75% of the track lies in the file's last megabytes.
  const double target = kLargeMs / 1000.0 * 0.75;
  run("const t = document.querySelector('.meeting-track'); const b = t.getBoundingClientRect();"
      "const at = {bubbles: true, clientX: b.left + b.width * 0.75, clientY: b.top + b.height / 2, button: 0};"
      "t.dispatchEvent(new PointerEvent('pointerdown', at)); window.dispatchEvent(new PointerEvent('pointerup', at));"
      "return true;");
  EXPECT_TRUE(page_true("(() => { const a = document.querySelector('.meeting-player audio');"
                        " return a.currentTime >= " + std::to_string(target - 1) + " && a.currentTime < " +
                            std::to_string(target + 6) + " && !a.seeking; })()",
                        10s))
      << run("return " + state + ";").dump();
  const double landed = audio_seconds();
  EXPECT_TRUE(eventually([&] { return audio_seconds() > landed + 0.5; }, 10s)) << run("return " + state + ";").dump();
  click(".meeting-play");
  EXPECT_TRUE(page_true("document.querySelector('.meeting-play').textContent === 'Play'", 5s));
}

TEST_F(MeetingPageWindowTest, ASamplePagePlaysSeeksFollowsAndIsTranscribed) {
  if (!place_long()) GTEST_SKIP() << "ffmpeg cannot make the recording's audio here";
  start_program({{"PULSE_SERVER", pulse_.address()}});
  open_meetings();
  if (!place_spoken()) GTEST_SKIP() << "flite or ffmpeg cannot make the spoken recording here";

  // The build's samples join the two placed here.
  ASSERT_TRUE(click_button(".meetings-tab", "Load sample recordings"));
  ASSERT_TRUE(page_true("document.querySelector('.meetings-note')", 30s)) << text_of(".meetings-tab");
  const std::string note = text_of(".meetings-note");
  const int loaded = std::atoi(note.c_str());
  ASSERT_GT(loaded, 0) << note;
  ASSERT_TRUE(page_true("document.querySelectorAll('.meeting-row-open').length === " + std::to_string(loaded + 2), 20s))
      << text_of(".meetings-list");

  open_page(kLongId);
  // Markup in the title, the words and the note line shows as text.
  EXPECT_EQ(text_of(".meeting-title"), kLongTitle);
  EXPECT_TRUE(page_true("!document.querySelector('.meeting-title b, .meeting-words em, .meeting-bookmarks script')"));
  EXPECT_EQ(text_of(".meeting-row[data-row='0'] .meeting-word"), "<em>topic</em>");
  EXPECT_NE(text_of(".meeting-bookmark-note").find(kNoteLine), std::string::npos) << text_of(".meeting-bookmarks");
  EXPECT_TRUE(page_true("window.__pwned === undefined"));

  // The player reads its m4a over the kept-audio scheme into a blob and learns its length.
  ASSERT_TRUE(page_true("(() => { const a = document.querySelector('.meeting-player audio');"
                        " return a.getAttribute('src').startsWith('blob:') && a.readyState >= 1 && Math.abs(a.duration - " +
                            std::to_string(kLongMs / 1000) + ") < 1; })()",
                        20s))
      << run("const a = document.querySelector('.meeting-player audio');"
             "return {src: a.getAttribute('src'), ready: a.readyState, network: a.networkState, error: a.error && a.error.code};")
             .dump()
      << "\n" << audio_log();
  EXPECT_TRUE(page_true("document.querySelector('.meeting-play') && document.querySelector('.meeting-track')"));

  // 300 rows are more than the page draws at once.
  const int at_top = drawn_rows();
  EXPECT_GT(at_top, 0);
  EXPECT_LT(at_top, kLongRows);

  // A word's press plays from 500 ms before the word: row 10's first word is in row 8.
  click(".meeting-row[data-row='10'] .meeting-word");
  const double from_word = audio_seconds();
  EXPECT_TRUE(from_word >= 2.4 && from_word < 4.5) << from_word;
  EXPECT_TRUE(eventually([&] { return playing_row() >= 8 && playing_row() < 14; }, 5s)) << playing_row();

  // Playing moves the position and the playing row with it.
  ASSERT_TRUE(eventually([&] { return audio_seconds() > 3.5; }, 15s)) << "the audio did not play: " << audio_seconds();
  ASSERT_TRUE(page_true("document.querySelector('.meeting-play').textContent === 'Pause'", 5s));
  EXPECT_TRUE(eventually([&] { return playing_row() >= 12; }, 10s)) << playing_row();
  picture("page-playing");

  // A seek by the track: 60% is row 180; the transcript scrolls to follow it.
  run("const t = document.querySelector('.meeting-track'); const b = t.getBoundingClientRect();"
      "const at = {bubbles: true, clientX: b.left + b.width * 0.6, clientY: b.top + b.height / 2, button: 0};"
      "t.dispatchEvent(new PointerEvent('pointerdown', at)); window.dispatchEvent(new PointerEvent('pointerup', at));"
      "return true;");
  EXPECT_TRUE(eventually([&] { return audio_seconds() >= 53.5 && audio_seconds() < 60; }, 10s)) << audio_seconds();
  EXPECT_TRUE(page_true("document.querySelector('.meeting-time').textContent.startsWith('00:5')", 5s))
      << text_of(".meeting-time");
  EXPECT_TRUE(eventually([&] { return playing_row() >= 178 && playing_row() < 200 && playing_row_in_view(); }, 10s))
      << "playing row " << playing_row() << " at " << audio_seconds() << " s";
  const int after_seek = drawn_rows();
  EXPECT_GT(after_seek, 0);
  EXPECT_LT(after_seek, kLongRows);
  EXPECT_TRUE(page_true("!document.querySelector('.meeting-row[data-row=\"0\"]')")) << "row 0 is still drawn far above";
  // Still following while it plays on.
  const int before = playing_row();
  // Playback on a busy machine can stall for seconds before it catches up.
  EXPECT_TRUE(eventually([&] { return playing_row() > before && playing_row_in_view(); }, 30s)) << playing_row();
  click(".meeting-play");
  ASSERT_TRUE(page_true("document.querySelector('.meeting-play').textContent === 'Play'", 5s));

  // The bookmark selected highlights its span and cues the player 2 s before it.
  click(".meeting-bookmark[data-bookmark=\"bm_longpage1\"]");
  ASSERT_TRUE(page_true("document.querySelector('.meeting-bookmark-selected')", 5s)) << text_of(".meeting-bookmarks");
  EXPECT_TRUE(page_true("document.querySelector('.meeting-time').textContent.startsWith('00:34')", 5s))
      << text_of(".meeting-time");
  EXPECT_TRUE(page_true("document.querySelector('.meeting-word-highlight')", 5s));
  picture("page-bookmark-selected");

  // The word menu over a drawn word.
  run("const w = document.querySelector('.meeting-row-playing .meeting-word') ||"
      " document.querySelector('.meeting-row[data-row] .meeting-word'); const b = w.getBoundingClientRect();"
      "w.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,"
      " clientX: b.left + 4, clientY: b.top + 4})); return true;");
  ASSERT_TRUE(page_true("document.querySelector('.meeting-word-menu')", 5s));
  EXPECT_NE(text_of(".meeting-word-menu").find("New bookmark here"), std::string::npos) << text_of(".meeting-word-menu");
  picture("page-word-menu");
  run("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));"
      "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return true;");
  EXPECT_TRUE(page_true("!document.querySelector('.meeting-word-menu')", 5s));

  // A two-word search finds row 120 and brings it into view.
  click(".meeting-search .search-box-icon");
  ASSERT_TRUE(page_true("document.querySelector('.meeting-search input')", 5s));
  run("const i = document.querySelector('.meeting-search input'); i.focus();"
      "const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;"
      "set.call(i, 'budget review'); i.dispatchEvent(new Event('input', {bubbles: true})); return true;");
  ASSERT_TRUE(page_true("document.querySelector('.meeting-match-count')", 5s));
  EXPECT_EQ(text_of(".meeting-match-count"), "1 of 1");
  EXPECT_TRUE(page_true("document.querySelector('.meeting-row[data-row=\"120\"] .meeting-word-current-match')", 5s));
  picture("page-search");

  // The spoken recording has no transcript until voice-server hears its audio.
  click(".meeting-back");
  open_page(kSpokenId);
  EXPECT_TRUE(page_true("document.querySelector('.meeting-empty')", 5s)) << text_of(".meeting-page");
  ASSERT_TRUE(click_button(".meeting-transcription", "Transcribe")) << text_of(".meeting-page");
  ASSERT_TRUE(page_true("document.querySelector('.meeting-transcribing')", 10s)) << text_of(".meeting-page");
  picture("page-transcribing");
  ASSERT_TRUE(page_true("document.querySelectorAll('.meeting-row[data-row] .meeting-word').length >= 5", 120s))
      << text_of(".meeting-page") << client_log();
  const std::string heard = text_of(".meeting-transcript");
  size_t known = 0;
  for (const char* word : {"quarterly", "numbers", "launch", "next", "week"}) known += heard.find(word) != std::string::npos;
  EXPECT_GE(known, 3u) << heard;
  EXPECT_TRUE(page_true("!document.querySelector('.meeting-transcription')", 10s)) << text_of(".meeting-page");
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
