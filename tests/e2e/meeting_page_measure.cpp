// A hand-run measurement, not part of CTest: one 2-hour meeting opened seven
// times in the real meeting page (WebKitWebDriver on a private Xvfb), with the
// memory of brindor-dev and of its child processes read from /proc after loads
// 1, 4, 5 and 7, and the time from the click that opens the page to its
// transcript drawn, beside the page's own JSON.parse of the same text.
//
//   build-dev/tests/e2e/test_e2e_meeting_page_measure   (prints [ MEASURE  ] lines)
//
// MALLOC_ARENA_MAX set for this program is handed on to brindor-dev, to tell
// memory kept by the allocator's per-thread arenas from memory kept for good.
#include <cstdio>
#include <fstream>
#include <iostream>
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

constexpr const char* kId = "rec_0mq3b6c0g0test0twohours";
constexpr uint64_t kLengthMs = 2 * 3600 * 1000;
constexpr uint64_t kSegmentMs = 4000;
constexpr int kWordsPerSegment = 15;
constexpr int kLoads = 7;

// A segment of 15 words every 4 s for two hours: 1,800 segments, 27,000 words.
util::Json two_hour_transcript() {
  static const char* vocabulary[] = {"we",     "should", "ship",    "the",      "release", "after",
                                     "review", "budget", "numbers", "tomorrow", "morning", "okay"};
  util::Json segments = util::Json::array();
  int n = 0;
  for (uint64_t start = 0; start + kSegmentMs <= kLengthMs; start += kSegmentMs) {
    util::Json words = util::Json::array();
    std::string text;
    for (int w = 0; w < kWordsPerSegment; ++w, ++n) {
      const std::string t = std::string(vocabulary[n % 12]) + (w == kWordsPerSegment - 1 ? "." : "");
      words.push_back({{"t", t}, {"s", start + w * 250}, {"e", start + w * 250 + 220}});
      text += (w ? " " : "") + t;
    }
    char id[16];
    std::snprintf(id, sizeof id, "seg_%06zu", segments.size() + 1);
    segments.push_back({{"id", id}, {"stream", "input"}, {"speaker", "spk_input"}, {"start_ms", start},
                        {"end_ms", start + kSegmentMs - 100}, {"text", text}, {"words", words}, {"hidden", nullptr}});
  }
  return meeting_transcript(kId, std::move(segments), "2026-03-03T11:02:00+01:00");
}

struct Memory {
  int pid = 0;
  std::string name;
  long rss_kib = 0;
  long pss_kib = 0;
};

long field_kib(const fs::path& file, const std::string& key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + ":")) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

std::string status_field(int pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + ":")) {
      auto value = line.substr(key.size() + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      return value;
    }
  }
  return "";
}

Memory memory_of(int pid) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  return {pid, status_field(pid, "Name"), field_kib(proc / "status", "VmRSS"), field_kib(proc / "smaps_rollup", "Pss")};
}

// The program's process: the one running our build's brindor-dev with this test's HOME.
int program_pid(const fs::path& exe, const fs::path& home) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec) != exe || ec) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    std::string env((std::istreambuf_iterator<char>(in)), {});
    if (env.find(std::string("HOME=") + home.string() + '\0') != std::string::npos) return std::stoi(name);
  }
  return 0;
}

std::vector<int> children_of(int parent) {
  std::vector<int> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (status_field(std::stoi(name), "PPid") == std::to_string(parent)) out.push_back(std::stoi(name));
  }
  return out;
}

class MeetingPageMeasure : public AppWindowTest {
 protected:
  void SetUp() override {
    prepare("meeting-measure");
    if (IsSkipped()) return;
    if (auto started = pulse_.start(); !started) GTEST_SKIP() << "pulseaudio cannot start here: " << started.error();
  }
  void TearDown() override { driver_.reset(); }

  void start() {
    std::vector<std::pair<std::string, std::string>> env{{"PULSE_SERVER", pulse_.address()}};
    if (const char* arenas = std::getenv("MALLOC_ARENA_MAX")) env.emplace_back("MALLOC_ARENA_MAX", arenas);
    start_program(std::move(env));
  }

  // The store's folder of the meeting, with 5 s of tone as its kept input.
  bool place(const std::string& transcript) {
    const fs::path tone = scratch_.path() / "tone.m4a";
    auto ran = platform::posix::run_tool(
        "/usr/bin/ffmpeg",
        {"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=16000:duration=5", "-ac",
         "1", "-c:a", "aac", "-b:a", "48k", "-movflags", "+faststart", tone.string()},
        {{"PATH", "/usr/bin:/bin"}}, 120s);
    if (!ran || ran->status.code != 0) return false;
    place_meeting(data_, kId, meeting_manifest(kId, "Two hours", kLengthMs, true, 0), tone, transcript, std::nullopt);
    return true;
  }

  void open_meetings() {
    open_manage_sized("recordings", 1100, 800);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(page_true("document.querySelector('.meeting-row-open[data-recording=\"" + std::string(kId) + "\"]')", 30s))
        << text_of(".manage-tab-recordings");
  }

  // Clicks the meeting's row and returns the page's milliseconds from the
  // click to the first transcript row in the DOM, and to the frame after it.
  std::pair<double, double> open_timed() {
    run("window.__measure = null; const t0 = performance.now();"
        "const drawn = () => document.querySelector('.meeting-page:not(.meeting-page-loading) .meeting-row[data-row] .meeting-word');"
        "const observer = new MutationObserver(() => { if (!drawn()) return; observer.disconnect();"
        " const inDom = performance.now() - t0;"
        " requestAnimationFrame(() => requestAnimationFrame(() => { window.__measure = {dom: inDom, painted: performance.now() - t0}; })); });"
        "observer.observe(document.body, {childList: true, subtree: true});"
        "document.querySelector('.meeting-row-open[data-recording=\"' + arguments[0] + '\"]').click(); return true;",
        {kId});
    EXPECT_TRUE(page_true("window.__measure", 30s)) << text_of(".manage-tab-recordings");
    auto m = run("return window.__measure;");
    if (!m.is_object()) return {-1, -1};
    return {m.value("dom", -1.0), m.value("painted", -1.0)};
  }

  void back() {
    click(".meeting-back");
    ASSERT_TRUE(page_true("!document.querySelector('.meeting-page') && "
                          "document.querySelector('.meeting-row-open[data-recording=\"" + std::string(kId) + "\"]')",
                          20s));
  }

  // The page's own milliseconds for the transcript command's round trip.
  double command_ms() {
    auto reply = driver_->call(
        "POST", "/session/" + driver_->session() + "/execute/async",
        util::Json{{"script", "const done = arguments[arguments.length - 1]; const t0 = performance.now();"
                              "window.__brindor.invoke('recordings_get_transcript', {id: arguments[0]})"
                              ".then((v) => done(v && v.segments ? performance.now() - t0 : -2), (e) => done(-1));"},
                   {"args", util::Json::array({kId})}});
    return reply.value.is_number() ? reply.value.get<double>() : -1;
  }

  void report_memory(int load, int pid) {
    std::this_thread::sleep_for(1s);  // the page's work after its paint settles
    auto line = [&](const Memory& m) {
      std::cout << "[ MEASURE  ] after load " << load << ": " << m.name << " pid " << m.pid << " VmRSS "
                << m.rss_kib / 1024.0 << " MiB Pss " << m.pss_kib / 1024.0 << " MiB\n";
    };
    line(memory_of(pid));
    for (int child : children_of(pid)) line(memory_of(child));
  }

  brindor::testing::PulseServer pulse_;
};

TEST_F(MeetingPageMeasure, TwoHourMeetingOpenedSevenTimes) {
  const std::string transcript = two_hour_transcript().dump(2);
  std::cout << "[ MEASURE  ] transcript " << transcript.size() << " bytes\n";
  if (!place(transcript)) GTEST_SKIP() << "ffmpeg cannot make the recording's audio here";
  start();
  open_meetings();
  const int pid = program_pid(brindor::testing::build_dir() / "bin" / program_, home_);
  ASSERT_NE(pid, 0) << "brindor-dev is not found in /proc";

  for (int load = 1; load <= kLoads; ++load) {
    const auto [dom, painted] = open_timed();
    std::cout << "[ MEASURE  ] load " << load << ": click to transcript in DOM " << dom << " ms, painted " << painted
              << " ms\n";
    if (load == 1 || load == 4 || load == 5 || load == kLoads) report_memory(load, pid);
    if (load < kLoads) back();
  }

  for (int i = 0; i < 5; ++i) std::cout << "[ MEASURE  ] transcript command in the page " << command_ms() << " ms\n";
  for (int i = 0; i < 5; ++i) {
    auto parsed = run("const t0 = performance.now(); const v = JSON.parse(arguments[0]);"
                      "return v.segments.length ? performance.now() - t0 : -1;",
                      {transcript});
    std::cout << "[ MEASURE  ] JSON.parse of the same text in the page " << parsed.dump() << " ms\n";
  }
}

// The transcript command alone, seven times from the meetings list, with no
// page drawn: what the bridge's reply costs brindor-dev without the page.
TEST_F(MeetingPageMeasure, TwoHourTranscriptCommandSevenTimes) {
  if (!place(two_hour_transcript().dump(2))) GTEST_SKIP() << "ffmpeg cannot make the recording's audio here";
  start();
  open_meetings();
  const int pid = program_pid(brindor::testing::build_dir() / "bin" / program_, home_);
  ASSERT_NE(pid, 0) << "brindor-dev is not found in /proc";
  report_memory(0, pid);
  for (int call = 1; call <= kLoads; ++call) {
    std::cout << "[ MEASURE  ] command " << call << ": " << command_ms() << " ms\n";
    if (call == 1 || call == 4 || call == 5 || call == kLoads) report_memory(call, pid);
  }
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
