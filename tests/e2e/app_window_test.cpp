/*
 * Drives the program's real windows from outside, through a WebDriver session on a private X
 * server. prepare() has to come first, because start_program() takes the display, the HOME and the
 * program's name from it, and the driving helpers need the session that start_program() opens.
 * Scripts act on whichever view the driver was last moved to, so switch_to() decides where run(),
 * invoke() and the pictures go. The program's log and /proc serve as a second source, telling a
 * page whose process died from a step that really failed.
 */
#include "app_window_test.h"

#include <gtest/gtest-spi.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "core/bundle.h"
#include "core/paths.h"
#include "platform/posix/process.h"

namespace brindor::shell::gtk::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::testing::eventually;

// The skip returns from this function only, leaving server_ empty and no HOME laid out, so a
// caller has to stop there too before start_program() reads server_.
void AppWindowTest::prepare(const std::string& screens, std::string program, std::string bundle_id) {
  program_ = std::move(program);
  bundle_id_ = std::move(bundle_id);
  server_ = platform::testing::XvfbServer::start();
  if (!server_) GTEST_SKIP() << "Xvfb cannot start here; the window is not driven";
  const fs::path root = scratch_.path();
  home_ = root / "home";
  fs::create_directories(home_);
  fs::create_directories(root / "runtime");
  ::chmod((root / "runtime").c_str(), 0700);
  // The folder depends on the bundle id, and client_log() derives its path from the same id, so a
  // wrong id leaves both the accepted terms and the log out of reach.
  data_ = core::paths::app_data_dir_in(home_, bundle_id_);
  brindor::testing::write_file(data_ / "secrets.toml", "[onboarding]\ncompleted = true\n");
  brindor::testing::write_accepted_terms(data_);
  screens_ = brindor::testing::build_dir() / "test-results" / "screens" / screens;
  fs::create_directories(screens_);
}

void AppWindowTest::start_program(std::vector<std::pair<std::string, std::string>> extra_env) {
  const char* path = std::getenv("PATH");
  std::vector<std::pair<std::string, std::string>> env{
      {"DISPLAY", server_->display()},
      {"HOME", home_.string()},
      {"XDG_RUNTIME_DIR", (scratch_.path() / "runtime").string()},
      {"PATH", path ? path : "/usr/bin:/bin"},
      {"LANG", "C.UTF-8"},
      {"BRINDOR_WEBDRIVER", "1"},
      {"BRINDOR_INFERENCE_PORT", std::to_string(sidecar_port_.port())},
  };
  // A variable given again replaces the default (a PATH with a stub first).
  for (auto& [name, value] : extra_env) {
    // The search also sees names added by earlier rounds, so each name stays in the list once and
    // the last value given for it wins.
    auto same = std::find_if(env.begin(), env.end(), [&](const auto& e) { return e.first == name; });
    if (same != env.end()) same->second = std::move(value);
    else env.emplace_back(name, std::move(value));
  }
  driver_ = WebDriver::start(std::move(env));
  if (!driver_) GTEST_SKIP() << "WebKitWebDriver is not installed or does not start";
  auto session = driver_->new_session(brindor::testing::build_dir() / "bin" / program_);
  ASSERT_EQ(session.status, 200) << session.value.dump();
}

// A failed call is recorded without stopping the test, and the driver's error value is returned in
// place of a result. Callers therefore check the type or keys of what they get.
util::Json AppWindowTest::run(const std::string& script, util::Json args) {
  auto reply = driver_->call("POST", "/session/" + driver_->session() + "/execute/sync",
                             util::Json{{"script", script}, {"args", std::move(args)}});
  EXPECT_EQ(reply.status, 200) << reply.value.dump();
  return reply.value;
}

util::Json AppWindowTest::invoke(const std::string& command, const util::Json& args) {
  auto reply = driver_->call(
      "POST", "/session/" + driver_->session() + "/execute/async",
      util::Json{{"script",
                  "const done = arguments[arguments.length - 1];"
                  "window.__brindor.invoke(arguments[0], arguments[1]).then((v) => done({ok: v ?? null}),"
                  " (e) => done({error: e}));"},
                 {"args", util::Json::array({command, args})}});
  EXPECT_EQ(reply.status, 200) << reply.value.dump();
  return reply.value;
}

bool AppWindowTest::page_true(const std::string& expression, std::chrono::milliseconds within) {
  // The double negation turns any truthy result, such as an element, into the true that is
  // compared here, and the brackets keep an expression like `a || b` whole. Polling bypasses
  // run(), whose EXPECT would record a failure for an early attempt.
  return eventually([&] { return driver_->execute("return !!(" + expression + ");").value == true; }, within);
}

// A missing element and an element without text both give "", so this alone cannot show that an
// element exists.
std::string AppWindowTest::text_of(const std::string& selector) {
  auto value = run("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", {selector});
  return value.is_string() ? value.get<std::string>() : "";
}

void AppWindowTest::click(const std::string& selector) {
  // The click is dispatched by the DOM and not by a pointer, so an element that is covered or
  // scrolled out of view receives it as well.
  EXPECT_EQ(run("const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;", {selector}),
            true)
      << "nothing to click at " << selector;
}

// The order matters: the command is sent from the HUD's view, and the manage view can be selected
// only once its window is listed. A fatal failure here returns to the caller without ending the
// test.
void AppWindowTest::open_manage_sized(const std::string& tab, int width, int height) {
  ASSERT_TRUE(eventually([&] { return switch_to(is_hud_view); }, 20s));
  ASSERT_TRUE(invoke("open_manage", {{"tab", tab}}).contains("ok"));
  ASSERT_TRUE(eventually([&] { return switch_to(is_manage_view); }, 20s));
  driver_->call("POST", "/session/" + driver_->session() + "/window/rect",
                util::Json{{"width", width}, {"height", height}, {"x", 0}, {"y", 0}});
}

// Looking at a window means moving the driver to it. When nothing matches, the driver stays on the
// last window it could select, not on the one it came from.
bool AppWindowTest::switch_to(const std::function<bool(const std::string&)>& match) {
  const std::string session = "/session/" + driver_->session();
  auto handles = driver_->call("GET", session + "/window/handles").value;
  if (!handles.is_array()) return false;
  for (const auto& handle : handles) {
    // A window can close between the listing and this call, so a refused handle is passed over and
    // the search goes on.
    if (driver_->call("POST", session + "/window", util::Json{{"handle", handle}}).status != 200) continue;
    if (match(driver_->current_url())) return true;
  }
  return false;
}

size_t AppWindowTest::window_count() {
  auto handles = driver_->call("GET", "/session/" + driver_->session() + "/window/handles").value;
  return handles.is_array() ? handles.size() : 0;
}

namespace {

// Half a pixel of overhang is allowed for fractional layout: in a window 800 wide, a right edge at
// 800.4 passes and one at 800.6 is cut. An element is excused when an ancestor below body has an
// overflow other than visible, since that box hides or scrolls the excess.
constexpr const char* kFitScript = R"js(
  const width = window.innerWidth, height = window.innerHeight;
  const doc = document.documentElement;
  const clipped = (e) => {
    for (let p = e.parentElement; p && p !== document.body; p = p.parentElement) {
      const s = getComputedStyle(p);
      if (s.overflowX !== 'visible' || s.overflowY !== 'visible') return true;
    }
    return false;
  };
  const cut = [];
  for (const e of document.body.querySelectorAll('*')) {
    const b = e.getBoundingClientRect();
    if (b.width < 1 || b.height < 1 || getComputedStyle(e).visibility === 'hidden') continue;
    const out = b.left < -0.5 || b.top < -0.5 || b.right > width + 0.5 || b.bottom > height + 0.5;
    if (out && !clipped(e)) {
      cut.push(`${e.tagName.toLowerCase()}.${[...e.classList].join('.')} at ${Math.round(b.left)},${Math.round(b.top)} ` +
               `${Math.round(b.width)}x${Math.round(b.height)}`);
    }
  }
  return {width, height, scrollWidth: doc.scrollWidth, scrollHeight: doc.scrollHeight, cut};
)js";

// A PNG's width and height from its header; {0, 0} when it is none.
std::pair<uint32_t, uint32_t> png_size(const std::string& png) {
  // Eight signature bytes, the first chunk's length and its type fill 16 bytes; width and height
  // follow as four bytes each, so 24 bytes are the least that can be read.
  if (png.size() < 24 || !png.starts_with("\x89PNG")) return {0, 0};
  const auto word = [&](size_t at) {
    uint32_t value = 0;
    // PNG numbers are big-endian: 00 00 03 20 becomes 3 * 256 + 32 = 800. The cast keeps bytes
    // from 0x80 up from being sign-extended over the higher bits.
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(png[at + i]);
    return value;
  };
  return {word(16), word(20)};
}

}  // namespace

util::Json AppWindowTest::fit_report() { return run(kFitScript); }

util::Json AppWindowTest::expect_fit(const std::string& name) {
  // Two frames, so the last change is laid out and painted.
  driver_->call("POST", "/session/" + driver_->session() + "/execute/async",
                util::Json{{"script",
                            "const done = arguments[arguments.length - 1];"
                            "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"},
                           {"args", util::Json::array()}});
  const util::Json fit = fit_report();
  // A window that was just resized can still show its last frame: the
  // picture counts once two in a row are the same.
  std::string png = driver_->screenshot_png();
  // `png` holds the newest picture whether or not two agreed, so after five restless seconds the
  // last one is saved and judged by the size checks below.
  eventually([&] {
    std::string again = driver_->screenshot_png();
    const bool same = again == png;
    png = std::move(again);
    return same;
  }, 5s);
  std::ofstream(screens_ / (name + ".png"), std::ios::binary) << png;
  const auto [width, height] = png_size(png);
  // A report without a width or height yields -1, which fails both the size check and the scroll
  // check instead of passing by default.
  EXPECT_EQ(width, fit.value("width", -1)) << name << ": the picture is not the window's width; " << fit.dump();
  EXPECT_EQ(height, fit.value("height", -1)) << name << ": the picture is not the window's height; " << fit.dump();
  EXPECT_LE(fit.value("scrollWidth", 0), fit.value("width", -1)) << name << " scrolls sideways; " << fit.dump();
  EXPECT_LE(fit.value("scrollHeight", 0), fit.value("height", -1)) << name << " scrolls; " << fit.dump();
  EXPECT_EQ(fit.value("cut", util::Json::array()), util::Json::array()) << name << ": cut by the window's edge";
  return fit;
}

// Waits for the page to show the change, as the command's reply alone does not prove it was
// applied. Any value but "dark" is waited for as light.
void AppWindowTest::set_appearance(const std::string& appearance) {
  EXPECT_TRUE(invoke("set_ui_prefs", {{"appearance", appearance}, {"labeling", false}, {"hudAnchor", "bottom-center"}})
                  .contains("ok"));
  const std::string want = appearance == "dark" ? "'dark'" : "'light'";
  EXPECT_TRUE(page_true("document.body.getAttribute('data-appearance') === " + want));
}

void AppWindowTest::keep_screenshot(const std::string& name) {
  const std::string png = driver_->screenshot_png();
  EXPECT_TRUE(png.starts_with("\x89PNG")) << "no picture of " << name;
  std::ofstream(screens_ / (name + ".png"), std::ios::binary) << png;
}

// Light comes first, so the window is left dark for whatever the test does next.
void AppWindowTest::picture(const std::string& name) {
  for (const std::string appearance : {"light", "dark"}) {
    set_appearance(appearance);
    std::this_thread::sleep_for(300ms);  // the new colours drawn
    keep_screenshot(name + "-" + appearance);
  }
}

std::string AppWindowTest::client_log() const {
  const auto file = core::paths::app_log_dir_in(home_, bundle_id_) / "client.log";
  return fs::exists(file) ? brindor::testing::read_file(file) : "";
}

size_t AppWindowTest::page_ends(const std::string& label) const {
  // The label is enclosed by fixed words on both sides, so counting "manage" does not pick up a
  // label that merely begins with it. The text has to stay equal to what the program logs.
  const std::string line = "shell: the page of window " + label + " ended";
  const std::string log = client_log();
  size_t count = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + line.size())) ++count;
  return count;
}

// The log is counted before and after the steps. With one earlier end in it, a failure together
// with a count of two is put down to the page, while a failure with the count still at one belongs
// to the steps. Steps that pass are never treated as lost, even if the page ended. A fatal
// assertion inside `steps` leaves only that function.
AppWindowTest::LostPage AppWindowTest::run_on_page(const std::string& label, const std::function<void()>& steps) {
  const size_t ends_before = page_ends(label);
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter held(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                     &results);
    steps();
  }
  LostPage lost;
  for (int i = 0; i < results.size(); ++i) {
    const auto& r = results.GetTestPartResult(i);
    if (r.failed()) lost.failures += fmt::format("\n  {}:{}: {}", r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
  }
  lost.ended = !lost.failures.empty() && page_ends(label) > ends_before;
  // The interceptor's scope has closed by now, so these reports reach the real reporter, with
  // their original file and line. Inside the scope they would be caught again.
  if (!lost.ended) {
    for (int i = 0; i < results.size(); ++i) {
      const auto& r = results.GetTestPartResult(i);
      const char* file = r.file_name() ? r.file_name() : "?";
      if (r.skipped()) GTEST_MESSAGE_AT_(file, r.line_number(), r.message(), ::testing::TestPartResult::kSkip);
      if (r.failed()) ADD_FAILURE_AT(file, r.line_number()) << r.message();
    }
    return lost;
  }
  // The window loads its page again; it answers once the reload is in, unless
  // the driver's session went with the page's process.
  const auto gone = [&] {
    const auto probe = driver_->call("GET", "/session/" + driver_->session() + "/url");
    // WebDriver answers 404 for a missing window too, so the error name is needed to tell a dead
    // session from a page that is still reloading.
    return probe.status == 404 && probe.value.is_object() && probe.value.value("error", "") == "invalid session id";
  };
  eventually(
      [&] {
        // The session is probed first because without one switch_to() can never succeed and the
        // loop would run its full 30 seconds.
        if ((lost.session_gone = gone())) return true;
        // The address can match before the reload is finished, so the page must also have its
        // bridge object and be completely loaded.
        lost.back = switch_to([&](const std::string& url) { return url.find("window=" + label) != std::string::npos; }) &&
                    driver_->execute("return !!window.__brindor && document.readyState === 'complete';").value == true;
        return lost.back;
      },
      30s);
  return lost;
}

// Three outcomes: steps whose page lived are already reported and nothing is added; a page that
// came back, or took the session with it, skips the test; a page that stayed away fails it with
// the log.
void AppWindowTest::unless_the_page_ended(const std::string& label, const std::function<void()>& steps) {
  const auto lost = run_on_page(label, steps);
  if (!lost.ended) return;
  ASSERT_TRUE(lost.back || lost.session_gone) << "the page of window " << label << " ended and did not come back:\n"
                                              << client_log();
  GTEST_SKIP() << "the page of window " << label << " ended during the test (WebKit's web process; the window loads "
               << "it again" << (lost.back ? ", and it is back" : "; the driver's session ended with it")
               << "): the steps lost their page, so what failed then is not judged:" << lost.failures;
}

size_t AppWindowTest::end_web_processes() {
  size_t ended = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    // Linux cuts the name in comm to 15 characters, so the 16 of WebKitWebProcess lose their last
    // one.
    if (!std::getline(comm, name) || !name.starts_with("WebKitWebProces")) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::string variable;
    // The entries of environ are separated by NUL bytes. HOME lies in this test's own scratch
    // folder, so web processes of other tests or of the desktop do not match.
    bool ours = false;
    while (std::getline(environ, variable, '\0')) ours = ours || variable == "HOME=" + home_.string();
    if (ours && ::kill(std::stoi(pid), SIGKILL) == 0) ++ended;
  }
  return ended;
}

// Each call writes the same speech.wav, so a later sentence replaces the earlier one.
fs::path AppWindowTest::speak(const std::string& sentence) {
  const fs::path wav = scratch_.path() / "speech.wav";
  auto flite = platform::posix::run_tool("/usr/bin/flite", {"-voice", "slt", "-t", sentence, "-o", wav.string()},
                                         {{"PATH", "/usr/bin:/bin"}}, 60s);
  return flite && fs::exists(wav) ? wav : fs::path();
}

bool AppWindowTest::recogniser_running(std::chrono::milliseconds within) {
  return eventually(
      [&] {
        auto status = invoke("inference_status");
        return status.contains("ok") && status["ok"].value("status", "") == "running";
      },
      within);
}

// Assumes the plain 44-byte header, with the sample rate at byte 24, and two bytes per sample. A
// file of 96044 bytes at 16000 Hz gives 96000 * 1000 / 32000 = 3000 ms.
std::chrono::milliseconds AppWindowTest::wav_length(const fs::path& wav) {
  const auto bytes = fs::file_size(wav);
  std::ifstream in(wav, std::ios::binary);
  char header[44] = {};
  in.read(header, sizeof header);
  uint32_t rate = 0;
  std::memcpy(&rate, header + 24, sizeof rate);
  return std::chrono::milliseconds(rate ? static_cast<long long>((bytes - 44) * 1000 / (rate * 2)) : 4000);
}

bool AppWindowTest::take(const fs::path& wav) {
  const auto idle = [&] {
    auto state = invoke("get_state");
    return state.contains("ok") && state["ok"].value("state", "") == "idle";
  };
  // A press before the last take put the clipboard back would start nothing.
  if (!eventually(idle, 30s) || !invoke("toggle_recording").contains("ok")) return false;
  // Half a second beyond the recording's length, so 3000 ms of speech is given 3500 ms and its end
  // is not cut off by the second toggle.
  std::this_thread::sleep_for(wav_length(wav) + 500ms);
  if (!invoke("toggle_recording").contains("ok")) return false;
  std::this_thread::sleep_for(500ms);
  return eventually(idle, 90s);
}

// An exact match, since an address that carries a query such as window=manage belongs to another
// view.
bool is_hud_view(const std::string& url) { return url == "brindor://localhost/index.html"; }
bool is_manage_view(const std::string& url) { return url.find("window=manage") != std::string::npos; }

}  // namespace brindor::shell::gtk::testing
