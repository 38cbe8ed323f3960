// The Sound, Privacy and Advanced panes of the real developer build, driven
// through WebKitWebDriver on a private Xvfb, with a private pulseaudio daemon
// (a null sink, a pipe source fed with a sentence spoken by flite) and a
// private session bus with gnome-keyring: the picker lists the daemon's
// source and saves it, a slider drag sets its volume, the microphone test
// records and plays back to the end; the delay, the storage switch and the
// retention reach the settings file, "Clear all history" moves the entries
// to the trash; a saved cloud key is kept in the Secret Service and nowhere
// else; Reset leaves defaults and shows the setup window. Pictures go under
// the build folder's test-results/screens/settings/.

#include "app_window_test.h"
#include "platform/posix/process.h"
#include "session_bus.h"
#include "support/pulse_server.h"

namespace brindor::shell::gtk::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using brindor::testing::KeyringDaemon;
using brindor::testing::PulseServer;
using brindor::testing::SessionBus;
using platform::testing::eventually;

const auto* const kBus = ::testing::AddGlobalTestEnvironment(new SessionBus);

constexpr const char* kSource = "desk_mic";
constexpr const char* kSourceName = "Desk<b>Mic</b>";
constexpr const char* kSentence = "please send the report to the team by friday morning";
constexpr const char* kKey = "co-wea7Test9Key4Secret2Value8Xy";
constexpr uint32_t kRate = 48000;

constexpr const char* kReadToml =
    "import json, sys, tomllib\n"
    "print(json.dumps(tomllib.load(open(sys.argv[1], 'rb'))))\n";

// Chooses a value in a picker as a person would.
constexpr const char* kChoose = R"js(
  const picker = document.querySelector(arguments[0]);
  if (!picker) return false;
  picker.value = arguments[1];
  picker.dispatchEvent(new Event('change', {bubbles: true}));
  return picker.value === arguments[1];
)js";

// Types into a field and leaves it.
constexpr const char* kTypeAndLeave = R"js(
  const field = document.querySelector(arguments[0]);
  field.focus();
  field.value = arguments[1];
  field.dispatchEvent(new Event('input', {bubbles: true}));
  field.blur();
  return true;
)js";

// Every console line of the page from now on, kept in the page.
constexpr const char* kKeepConsole = R"js(
  window.__lines = [];
  for (const name of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[name].bind(console);
    console[name] = (...args) => { window.__lines.push(args.map((a) => { if (a instanceof Error || a instanceof DOMException) return `${a.name}: ${a.message}`; try { return JSON.stringify(a); } catch { return String(a); } }).join(' ')); original(...args); };
  }
  return true;
)js";

// The lines of `log` that contain `part`.
std::string lines_with(const std::string& log, const std::string& part) {
  std::string out;
  size_t start = 0;
  while (start < log.size()) {
    const size_t end = std::min(log.find('\n', start), log.size());
    const std::string line = log.substr(start, end - start);
    if (line.find(part) != std::string::npos) out += line + '\n';
    start = end + 1;
  }
  return out;
}

class SoundPrivacyAdvancedWindowTest : public AppWindowTest {
 protected:
  void SetUp() override {
    prepare("settings");
    if (IsSkipped()) return;
    if (auto started = pulse_.start(); !started) GTEST_SKIP() << "pulseaudio cannot start here: " << started.error();
    ASSERT_TRUE(pulse_.pactl({"load-module", "module-null-source", "source_name=quiet_mic", "description=QuietMic"}));
    pulse_.add_pipe_source(kSource, kSourceName, kRate, 1);
    pulse_.set_default_source("quiet_mic");
  }

  // The program ends while its pulseaudio daemon still answers.
  void TearDown() override { driver_.reset(); }

  void start(std::vector<std::pair<std::string, std::string>> extra = {}) {
    extra.emplace_back("PULSE_SERVER", pulse_.address());
    // The key check cannot reach the outside service: a refused connection lets the save through.
    extra.emplace_back("https_proxy", "http://127.0.0.1:9");
    extra.emplace_back("HTTPS_PROXY", "http://127.0.0.1:9");
    if (SessionBus::address()) extra.emplace_back("DBUS_SESSION_BUS_ADDRESS", *SessionBus::address());
    start_program(std::move(extra));
  }

  bool switch_to_window(const std::string& window) {
    return switch_to([&](const std::string& url) { return url.find("window=" + window) != std::string::npos; });
  }

  void open_pane(const std::string& pane) {
    ASSERT_TRUE(eventually([&] { return switch_to(is_hud_view); }, 20s));
    auto opened = invoke("open_manage", util::Json{{"tab", "settings:" + pane}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    ASSERT_TRUE(eventually([&] { return switch_to_window("settings"); }, 20s));
    ASSERT_TRUE(page_true("document.querySelector('#settings-pane-" + pane + "')", 20s));
  }

  void show_pane(const std::string& pane) {
    run("document.querySelector(`.settings-sidebar-item[data-pane=\"${arguments[0]}\"]`).click(); return true;", {pane});
    ASSERT_TRUE(page_true("document.querySelector('#settings-pane-" + pane + "')", 10s));
  }

  void click_named(const std::string& label) {
    EXPECT_EQ(run("const b = [...document.querySelectorAll('button')].find((e) => e.textContent === arguments[0]);"
                  "if (!b) return false; b.click(); return true;",
                  {label}),
              true)
        << "no button " << label;
  }

  util::Json settings_file() const {
    auto out = server_->tool("python3", {"-c", kReadToml, (data_ / "secrets.toml").string()});
    if (!out) return nullptr;
    return util::Json::parse(*out, nullptr, false);
  }

  // Waits until the settings file satisfies `check`.
  bool file_shows(const std::function<bool(const util::Json&)>& check, util::Json& file) {
    return eventually(
        [&] {
          file = settings_file();
          return file.is_object() && check(file);
        },
        10s);
  }

  std::string source_volume() const {
    auto out = pulse_.pactl({"get-source-volume", kSource});
    return out ? *out : out.error();
  }

  PulseServer pulse_;
};

TEST_F(SoundPrivacyAdvancedWindowTest, TheSoundPaneChoosesTheSourceSetsItsVolumeAndPlaysATestBack) {
  start();
  open_pane("sound");
  const std::string listed = "[...document.querySelectorAll('.sound-mic-picker option')].some((o) => o.value === '" +
                             std::string(kSourceName) + "')";
  ASSERT_TRUE(page_true(listed, 20s)) << text_of(".sound-mic-picker");
  EXPECT_TRUE(page_true("!document.querySelector('.sound-mic-picker b')", 1s)) << "markup in a device name is text";

  ASSERT_EQ(run(kChoose, {".sound-mic-picker", kSourceName}), true);
  util::Json file;
  EXPECT_TRUE(file_shows([](const util::Json& f) { return f.dump().find(kSourceName) != std::string::npos; }, file))
      << file.dump();

  // A drag ends with the source at the last value.
  ASSERT_TRUE(page_true("!document.querySelector('.sound-volume.pending') && !document.querySelector('.sound-slider').disabled",
                        20s))
      << text_of("#settings-microphone");
  run(R"js(
    const s = document.querySelector('.sound-slider');
    s.dispatchEvent(new PointerEvent('pointerdown', {bubbles: true}));
    for (const v of [70, 55, 40, 31]) { s.value = String(v); s.dispatchEvent(new Event('input', {bubbles: true})); }
    window.dispatchEvent(new PointerEvent('pointerup'));
    return true;
  )js");
  EXPECT_TRUE(eventually([&] { return source_volume().find(" 31%") != std::string::npos; }, 30s))
      << "the source: " << source_volume() << "; the slider: "
      << run("const s = document.querySelector('.sound-slider');"
             "return {value: s.value, disabled: s.disabled, pending: !!document.querySelector('.sound-volume.pending'),"
             " picked: document.querySelector('.sound-mic-picker').value};")
             .dump()
      << "; the program's volume lines:\n"
      << lines_with(client_log(), "mic volume");
  // The slider's ends are two different speakers, the loud one with its waves.
  EXPECT_TRUE(page_true("document.querySelectorAll('.sound-speaker.quiet svg path').length === 1"
                        " && document.querySelectorAll('.sound-speaker.loud svg path').length === 2",
                        1s));
  picture("sound-idle");

  // The test records the fed source, then plays the take back into the null sink to its end.
  auto flite = platform::posix::run_tool("/usr/bin/flite", {"-voice", "slt", "-t", kSentence, "-o",
                                                             (scratch_.path() / "speech.wav").string()},
                                         {{"PATH", "/usr/bin:/bin"}}, 60s);
  ASSERT_TRUE(flite && fs::exists(scratch_.path() / "speech.wav")) << "flite cannot speak here";
  auto samples = brindor::testing::speech_as(scratch_.path() / "speech.wav", kRate, 1, scratch_.path());
  ASSERT_TRUE(samples) << samples.error();
  // The source is read only while the test records, and a take lasts at most 5 s: three seconds
  // of the sentence are fed and the take runs past them, so the feeder ends.
  std::vector<float> fed = *samples;
  fed.resize(std::min<size_t>(fed.size(), kRate * 3));
  brindor::testing::PipeFeeder feeder(pulse_.fifo(kSource), fed, kRate, 1);

  run(kKeepConsole);
  const size_t logged_before_take = pulse_.log().size();
  click(".sound-test");
  ASSERT_TRUE(page_true("document.querySelector('.sound-test').textContent === 'Stop recording'", 10s));
  EXPECT_TRUE(page_true("document.querySelectorAll('.sound-meter-block.lit').length > 0", 10s)) << "no level reached the meter";
  picture("sound-recording");
  // The take ends by itself after 5 s and plays back. It is stopped once the sentence is in, and
  // only while it still records, in one step of the page: on a busy machine a late click would
  // otherwise stop the playback instead.
  feeder.join();
  run("const b = document.querySelector('.sound-test');"
      "if (b.textContent === 'Stop recording') b.click(); return true;");
  ASSERT_TRUE(page_true("document.querySelector('.sound-test').textContent === 'Stop playing'", 20s))
      << run("return window.__lines;").dump();
  EXPECT_TRUE(eventually(
      // The playback's stream lives a few seconds; the daemon's log outlasts it.
      [&] { return pulse_.log().find("Created input", logged_before_take) != std::string::npos; }, 20s))
      << "the take did not play into the daemon";
  keep_screenshot("sound-playing");
  EXPECT_TRUE(page_true("document.querySelector('.sound-test').textContent === 'Test microphone'", 60s))
      << "the playback did not end";
  feeder.join();
}

TEST_F(SoundPrivacyAdvancedWindowTest, PrivacyAndAdvancedValuesLandInTheSettingsFileAndHistoryGoesToTheTrash) {
  brindor::testing::write_file(data_ / "history.jsonl",
                               "{\"ts\":1766000000,\"text\":\"the first kept dictation\",\"latency_ms\":10,\"backend\":\"mlx_local\"}\n"
                               "{\"ts\":1766000100,\"text\":\"the second kept dictation\",\"latency_ms\":10,\"backend\":\"mlx_local\"}\n");
  start();
  open_pane("advanced");
  ASSERT_TRUE(page_true("document.querySelector('.advanced-delay')", 10s));
  run(kTypeAndLeave, {".advanced-delay", "0750"});
  util::Json file;
  EXPECT_TRUE(file_shows([](const util::Json& f) { return f["client"].value("clipboard_restore_delay_ms", 0) == 750; }, file))
      << file.dump();

  show_pane("privacy");
  ASSERT_TRUE(page_true("!document.querySelector('.privacy-recovery.pending')", 10s));
  // What the pane reads for its statistics: a developer build reports on the trial channel.
  auto telemetry = invoke("get_telemetry_state");
  ASSERT_TRUE(telemetry.contains("ok")) << telemetry.dump();
  EXPECT_EQ(telemetry["ok"]["channel"], "trial") << telemetry.dump();
  EXPECT_TRUE(telemetry["ok"]["configured"].is_boolean()) << telemetry.dump();
  run("document.querySelector('#settings-storage .settings-switch').click(); return true;");
  ASSERT_TRUE(page_true("document.querySelector('.privacy-storage-confirm')", 5s));
  picture("privacy-storage-confirm");
  click_named("Turn off");
  EXPECT_TRUE(file_shows([](const util::Json& f) { return f["privacy"].value("keep_history", true) == false; }, file))
      << file.dump();
  ASSERT_EQ(run(kChoose, {".privacy-retention", "4294967295"}), true);
  EXPECT_TRUE(file_shows(
      [](const util::Json& f) { return f["privacy"].value("archive_retention_days", int64_t{0}) == 4294967295; }, file))
      << file.dump();
  run("document.querySelector('#settings-storage .settings-switch').click(); return true;");
  EXPECT_TRUE(file_shows([](const util::Json& f) { return f["privacy"].value("keep_history", false) == true; }, file))
      << file.dump();

  click_named("Clear all history");
  ASSERT_TRUE(page_true("document.querySelector('#settings-storage .settings-status.ok')", 10s))
      << text_of("#settings-storage");
  EXPECT_EQ(text_of("#settings-storage .settings-status"), "History has been moved to Recently deleted");
  const auto history = data_ / "history.jsonl";
  EXPECT_TRUE(!fs::exists(history) || brindor::testing::read_file(history).empty());
  auto trash = invoke("history_trash_list");
  ASSERT_TRUE(trash.contains("ok")) << trash.dump();
  EXPECT_NE(trash["ok"].dump().find("the first kept dictation"), std::string::npos) << trash.dump();
  EXPECT_NE(trash["ok"].dump().find("the second kept dictation"), std::string::npos) << trash.dump();

  if (run("return !!document.querySelector('.privacy-clear-audio') && !document.querySelector('.privacy-clear-audio').disabled;") ==
      true) {
    click(".privacy-clear-audio");
    ASSERT_TRUE(page_true("document.querySelector('.privacy-clear-confirm')", 5s));
    picture("privacy-audio-confirm");
    click_named("Cancel");
  }
  click_named("Clear local usage data");
  ASSERT_TRUE(page_true("document.querySelector('.privacy-usage-confirm')", 5s));
  picture("privacy-usage-confirm");
  click_named("Cancel");
}

TEST_F(SoundPrivacyAdvancedWindowTest, ACloudKeyIsKeptInTheSecretServiceAndResetShowsSetupAgain) {
  KeyringDaemon keyring;
  if (auto started = keyring.start(); !started) GTEST_SKIP() << "gnome-keyring cannot start: " << started.error();
  start();
  open_pane("advanced");
  ASSERT_TRUE(page_true("document.querySelector('.advanced-key')", 10s)) << "the developer rows are missing";
  picture("advanced-developer");
  run(kKeepConsole);
  run("const f = document.querySelector('.advanced-key'); f.value = arguments[0];"
      "f.dispatchEvent(new Event('input', {bubbles: true})); return true;",
      {kKey});
  click(".advanced-reveal");
  ASSERT_TRUE(page_true("document.querySelector('.advanced-key').type === 'text'", 5s));
  picture("advanced-key-revealed");
  click(".advanced-save-key");
  ASSERT_TRUE(page_true("document.querySelector('#settings-advanced .settings-status')", 30s));
  EXPECT_EQ(text_of("#settings-advanced .settings-status"), "Cloud key saved.") << client_log();

  const std::string found = keyring.secret_tool({"search", "--all", "account", "cohere_api_key"});
  EXPECT_NE(found.find(kKey), std::string::npos) << found;
  EXPECT_EQ(brindor::testing::read_file(data_ / "secrets.toml").find(kKey), std::string::npos);
  EXPECT_EQ(client_log().find(kKey), std::string::npos);
  const auto lines = run("return window.__lines;");
  EXPECT_EQ(lines.dump().find(kKey), std::string::npos) << lines.dump();

  // Reset: the question, then defaults and the setup window.
  run(kTypeAndLeave, {".advanced-delay", "900"});
  util::Json file;
  ASSERT_TRUE(file_shows([](const util::Json& f) { return f["client"].value("clipboard_restore_delay_ms", 0) == 900; }, file));
  click(".advanced-reset-ask");
  ASSERT_TRUE(page_true("document.querySelector('.advanced-reset-confirm')", 5s));
  picture("advanced-reset-question");
  click(".advanced-reset-confirm");
  EXPECT_TRUE(eventually([&] { return switch_to_window("setup"); }, 30s)) << client_log();
  EXPECT_TRUE(file_shows(
      [](const util::Json& f) {
        return !f.contains("client") || !f["client"].contains("clipboard_restore_delay_ms");
      },
      file))
      << file.dump();
  EXPECT_EQ(brindor::testing::read_file(data_ / "secrets.toml").find("900"), std::string::npos);
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
