// The developer Meetings tab in the real window, driven through WebKitWebDriver
// on a private Xvfb, with a private pulseaudio daemon whose default source is
// a pipe the test feeds with speech: an in-person recording shows meters that
// move, mute holds the input, and Stop leaves the live view for the recording's
// page; "Load sample recordings" lists the build's samples, and a row's menu
// opens over the list. Pictures of each state, light and dark, go under the
// build folder's test-results/screens/meetings/.
#include <set>
#include <thread>

#include "app_window_test.h"
#include "platform/posix/process.h"
#include "support/pulse_server.h"

namespace brindor::shell::gtk::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::testing::eventually;

constexpr const char* kSource = "meeting_mic";
constexpr const char* kSourceName = "MeetingMic";
constexpr uint32_t kRate = 16000;
constexpr const char* kSentence = "the quarterly numbers look good and the launch moves to next week";

class MeetingsWindowTest : public AppWindowTest {
 protected:
  void SetUp() override {
    prepare("meetings");
    if (IsSkipped()) return;
    if (auto started = pulse_.start(); !started) GTEST_SKIP() << "pulseaudio cannot start here: " << started.error();
    pulse_.add_pipe_source(kSource, kSourceName, kRate, 1);
    pulse_.set_default_source(kSource);
  }

  // The program ends while its pulseaudio daemon still answers.
  void TearDown() override { driver_.reset(); }

  void start() { start_program({{"PULSE_SERVER", pulse_.address()}}); }

  void open_meetings() {
    open_manage_sized("recordings", 1000, 760);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(page_true("!document.querySelector('.manage-tab-recordings').hidden", 10s));
    ASSERT_TRUE(page_true("document.querySelector('.meetings-list')", 20s)) << text_of(".manage-tab-recordings");
  }

  // Clicks the first button in the tab whose text is `label`.
  bool click_button(const std::string& label) {
    return run("const b = [...document.querySelectorAll('.meetings-tab button')]"
               ".find((e) => e.textContent.trim() === arguments[0]); if (!b) return false; b.click(); return true;",
               {label}) == true;
  }

  // True when the program has no body for the command (its row is not in this build's table).
  std::string read_manifest(const fs::path& file, const std::string& expression) {
    auto out = server_->tool("python3", {"-c", "import json, sys\nm = json.load(open(sys.argv[1]))\nprint(" + expression +
                                                   ", end='')",
                                         file.string()});
    return out ? *out : "";
  }

  // Speech fed into the pipe source, repeated to about `seconds`.
  std::vector<float> speech(int seconds) {
    const fs::path wav = scratch_.path() / "speech.wav";
    auto flite = platform::posix::run_tool("/usr/bin/flite", {"-voice", "slt", "-t", kSentence, "-o", wav.string()},
                                           {{"PATH", "/usr/bin:/bin"}}, 60s);
    if (!flite || !fs::exists(wav)) return {};
    auto once = brindor::testing::speech_as(wav, kRate, 1, scratch_.path());
    if (!once || once->empty()) return {};
    std::vector<float> out;
    while (out.size() < static_cast<size_t>(seconds) * kRate) out.insert(out.end(), once->begin(), once->end());
    return out;
  }

  brindor::testing::PulseServer pulse_;
};

TEST_F(MeetingsWindowTest, AnInPersonRecordingShowsMovingMetersAndStopOpensItsPage) {
  // The pipe source is read only while the recording runs: the speech ends
  // before Stop, so the feeder ends too.
  auto fed = speech(8);
  if (fed.empty()) GTEST_SKIP() << "flite or sox cannot make speech here";
  start();
  open_meetings();
  picture("list-empty");
  ASSERT_TRUE(page_true("document.querySelector('.system-audio-row')", 5s));
  run("document.querySelector('.system-audio-row').scrollIntoView(); return true;");
  picture("system-audio-row");

  ASSERT_TRUE(click_button("Record"));
  ASSERT_TRUE(page_true("document.querySelector('.meetings-chooser')", 5s));
  picture("chooser");
  run("document.querySelector('.meetings-chooser input[value=in_person]').click(); return true;");
  ASSERT_TRUE(page_true("document.querySelector('.meetings-chooser input[value=in_person]').checked", 5s));

  // Counts the level events the page hears, to tell a still meter from a silent recorder.
  run("window.__levels = 0; window.__brindor.listen('recordings_levels', () => { window.__levels += 1; }); return true;");
  brindor::testing::PipeFeeder feeder(pulse_.fifo(kSource), fed, kRate, 1);
  ASSERT_TRUE(click_button("Start"));
  ASSERT_TRUE(page_true("document.querySelector('.meetings-live')", 30s))
      << text_of(".meetings-tab") << client_log();
  EXPECT_EQ(text_of(".live-kind"), "In-person meeting");
  EXPECT_TRUE(page_true("document.querySelector('.live-time').textContent !== '00:00'", 5s));

  // The input meter lights and changes as the speech goes on.
  std::set<int> seen;
  for (int i = 0; i < 40 && seen.size() < 3; ++i) {
    auto lit = run("const m = document.querySelector('.live-meter-row[data-stream=input] [role=meter]');"
                   "return m ? Number(m.getAttribute('aria-valuenow')) : -1;");
    if (lit.is_number_integer() && lit.get<int>() > 0) seen.insert(lit.get<int>());
    std::this_thread::sleep_for(150ms);
  }
  const auto heard = run("return window.__levels;");
  EXPECT_GT(heard.is_number() ? heard.get<int>() : 0, 0) << "the recorder sent no recordings_levels";
  EXPECT_GE(seen.size(), 2u) << "the meter did not move over " << heard.dump() << " level events; "
                             << text_of(".meetings-live");
  picture("live-meters");

  ASSERT_TRUE(click_button("Mute Input"));
  ASSERT_TRUE(page_true("document.querySelector('.live-meter-row[data-stream=input] .live-mute')"
                        ".getAttribute('aria-pressed') === 'true'",
                        10s))
      << text_of(".meetings-live");
  EXPECT_EQ(text_of(".live-meter-row[data-stream=input] .live-meter-word"), "Muted");
  EXPECT_TRUE(page_true("document.querySelector('.live-meter-row[data-stream=input] [role=meter]')"
                        ".getAttribute('aria-valuenow') === '0'",
                        5s));
  picture("live-muted");

  feeder.join();
  ASSERT_TRUE(click_button("Stop"));
  ASSERT_TRUE(page_true("!document.querySelector('.meetings-live') && document.querySelector('.meeting-title button')",
                        30s))
      << text_of(".meetings-tab") << client_log();

  // The store holds the one in-person recording, ended by the stop.
  const fs::path root = data_ / "recordings";
  std::vector<fs::path> folders;
  for (const auto& e : fs::directory_iterator(root)) {
    if (e.is_directory() && !e.path().filename().string().starts_with(".")) folders.push_back(e.path());
  }
  ASSERT_EQ(folders.size(), 1u);
  const fs::path manifest = folders[0] / "recording.json";
  EXPECT_EQ(read_manifest(manifest, "m['source']['kind']"), "in_person");
  EXPECT_EQ(read_manifest(manifest, "m['state']"), "stopped");

  // Renamed from the page's title, then deleted from its header: both land in the store.
  click(".meeting-title button");
  ASSERT_TRUE(page_true("document.querySelector('.recording-title-editor')", 5s));
  run("const f = document.querySelector('.recording-title-editor'); f.value = 'Standup <notes>';"
      "f.dispatchEvent(new Event('input', {bubbles: true}));"
      "f.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); return true;");
  ASSERT_TRUE(page_true("document.querySelector('.meeting-title button') &&"
                        " document.querySelector('.meeting-title button').textContent === 'Standup <notes>'",
                        10s))
      << text_of(".meetings-tab");
  EXPECT_EQ(read_manifest(manifest, "m['title']"), "Standup <notes>");

  click(".meeting-delete-recording");
  ASSERT_TRUE(page_true("document.querySelector('.meeting-delete-confirm .role-delete')", 5s));
  std::this_thread::sleep_for(600ms);  // past the dialog's grace, when Delete starts to count
  click(".meeting-delete-confirm .role-delete");
  const fs::path trashed = root / ".deleted" / folders[0].filename() / "recording.json";
  ASSERT_TRUE(page_true("document.querySelector('.meetings-list') || !document.querySelector('.meeting-title')", 10s))
      << text_of(".meetings-tab");
  EXPECT_TRUE(eventually([&] { return fs::exists(trashed); }));
  EXPECT_FALSE(fs::exists(folders[0]));
  EXPECT_EQ(read_manifest(trashed, "m['title']"), "Standup <notes>");
}

TEST_F(MeetingsWindowTest, LoadSampleRecordingsListsTheSamplesAndARowOpensItsMenu) {
  start();
  open_meetings();
  ASSERT_TRUE(click_button("Load sample recordings"));
  ASSERT_TRUE(page_true("document.querySelector('.meetings-note')", 30s)) << text_of(".meetings-tab");
  const std::string note = text_of(".meetings-note");
  ASSERT_NE(note.find("sample recording"), std::string::npos) << note;
  const int loaded = std::atoi(note.c_str());
  ASSERT_GT(loaded, 0) << note;
  ASSERT_TRUE(page_true("document.querySelectorAll('.meeting-row').length === " + std::to_string(loaded), 20s))
      << text_of(".meetings-list");
  picture("list");

  run("const r = document.querySelector('.meeting-row-open').getBoundingClientRect();"
      "document.querySelector('.meeting-row-open').dispatchEvent(new MouseEvent('contextmenu',"
      "{bubbles: true, cancelable: true, clientX: r.left + 120, clientY: r.top + 12})); return true;");
  ASSERT_TRUE(page_true("document.querySelector('.meeting-row-menu')", 5s));
  EXPECT_TRUE(page_true("document.activeElement.textContent === 'Rename'", 5s));
  picture("list-menu");
  run("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return true;");
  EXPECT_TRUE(page_true("!document.querySelector('.meeting-row-menu') &&"
                        " document.activeElement.classList.contains('meeting-row-open')",
                        5s));
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
