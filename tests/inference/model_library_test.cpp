// The model library rows against the real stand-in sidecar: a download
// relays its frames and installs verified files, a second download of the
// same model is refused while the first runs, a pause ends it, a delete
// removes the folder.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "app/app_context.h"
#include "app/commands/dispatcher.h"
#include "app/commands/models_commands.h"
#include "models/registry.h"
#include "models/registry_text.h"
#include "platform/platform.h"
#include "shell_fixture.h"
#include "sidecar_fixture.h"
#include "voice-server/testkit/server_process.h"

namespace brindor::inference {
namespace {

namespace fs = std::filesystem;
namespace dl = models::downloads;

constexpr std::string_view kFast = "parakeet-tdt_ctc-110m";

// Each test drives the models commands through the shell and watches the events that come back. A
// command goes from invoke through the dispatcher to the library and the sidecar held in ctx, and
// progress events return through the listener into frames. The sidecar is only prepared in SetUp,
// so a test chooses whether to start it.
class ModelLibraryTest : public test::SidecarTest {
 protected:
  void SetUp() override {
    library->refresh_tray_model_menu = [this] { ++tray_refetches; };
    shell::Builder builder;
    auto table = std::make_shared<app::commands::CommandTable>();
    app::commands::add_models_commands(*table, app::commands::Services{.platform = platform::Platform::make_sim(),
                                                             .model_library = library});
    builder.invoke_handler(std::make_shared<app::commands::Dispatcher>(table, runtime));
    shell.build(builder);
    shell.start();
    shell.handle().manage(runtime);
    ctx->sidecar = make(test::voice_server_path());
    // The variable points the sidecar at a folder in the test's own home, so installed files can
    // be checked and deleted there. It has to be set before the spawn, because a running child no
    // longer sees changes to its environment.
    steer(*ctx->sidecar, {{"MERLOW_MODELS_DIR", models_dir.string()}});
    shell.handle().manage(ctx);
    shell.handle().listen(std::string(dl::kProgressEvent), [this](const shell::Event& e) {
      auto payload = e.payload.value();
      {
        // The lock covers just the append and is released before on_frame runs. That callback can
        // send another command, whose own events may come back into this listener on the same
        // thread, and std::mutex cannot be locked twice by one thread.
        std::lock_guard lock(mu);
        frames.push_back(payload);
      }
      if (on_frame) on_frame(payload);
    });
  }
  void TearDown() override {
    if (shell.app) shell.stop();
  }

  // Returns false when the binary is missing, the spawn fails or readiness is not reached; the
  // callers turn that into a skip.
  bool start_sidecar() {
    if (!fs::exists(test::voice_server_path())) return false;
    return spawn(*ctx->sidecar).has_value() && ctx->sidecar->wait_ready().has_value();
  }
  // "(ok) <value>" or "(error) <text>".
  std::string invoke(std::string command, util::Json args = util::Json::object()) {
    // Waits for the command's reply, so a test thread that calls this continues only once the
    // command has ended. The prefix keeps success and failure apart in one string, as in "(ok)
    // null".
    auto reply = shell.handle().invoke("manage", std::move(command), std::move(args)).get();
    return reply ? "(ok) " + reply->text() : "(error) " + reply.error().value().get<std::string>();
  }
  std::string download(std::string_view key) { return invoke("download_model", {{"key", key}}); }
  std::vector<util::Json> seen() {
    std::lock_guard lock(mu);
    return frames;
  }
  void forget_frames() {
    std::lock_guard lock(mu);
    frames.clear();
  }
  bool installed_in_catalog(std::string_view key) {
    // Asks the sidecar rather than looking at the folder. A failed fetch, an unknown key and a row
    // without the installed field all give false, so a false result does not tell which of them
    // happened.
    auto catalog = fetch_models_catalog(ctx->sidecar->address());
    if (!catalog) return false;
    for (const auto& row : (*catalog)["models"]) {
      if (row["key"] == key) return row.value("installed", false);
    }
    return false;
  }

  fs::path models_dir = home.path() / "models";
  std::shared_ptr<dl::Library> library = std::make_shared<dl::Library>();
  // Counts the library's requests to refresh the tray menu: one is expected after an install and a
  // second after the delete.
  std::atomic<int> tray_refetches{0};
  std::shared_ptr<app::AppContext> ctx = std::make_shared<app::AppContext>();
  shell::test::RunningShell shell;
  std::mutex mu;
  std::vector<util::Json> frames;
  std::function<void(const util::Json&)> on_frame;
};

// The shipped entry's manifest, which every download installs, as sha256sum checks it.
std::string checksum_list(const fs::path& folder) {
  auto models = models::registry::parse(models::registry_text());
  if (!models) return {};
  std::string out;
  for (const auto& m : *models) {
    // Two spaces between digest and path form the line that sha256sum reads back. The result stays
    // empty if the registry does not parse or no entry has files.
    for (const auto& f : m.files) out += fmt::format("{}  {}\n", f.sha256, (folder / f.path).string());
    if (!m.files.empty()) break;
  }
  return out;
}

TEST_F(ModelLibraryTest, ADownloadRelaysItsFramesAndInstallsVerifiedFiles) {
  if (!start_sidecar()) GTEST_SKIP() << "the stand-in sidecar did not start: " << log.dump();
  ASSERT_FALSE(installed_in_catalog(kFast));
  EXPECT_EQ(download(kFast), "(ok) null");

  auto got = seen();
  // The shortest accepted run is started, one downloading frame, verifying and done.
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got.front()["phase"], "started");
  EXPECT_EQ(got.back()["phase"], "done");
  EXPECT_EQ(got[got.size() - 2]["phase"], "verifying");
  double last_pct = -1;
  // Skips the first frame and the last two, which are checked above. With four frames only index 1
  // is visited, as 2 + 2 is no longer below 4. Starting last_pct at -1 lets a first value of 0
  // pass, and equal neighbours are allowed.
  for (size_t i = 1; i + 2 < got.size(); ++i) {
    ASSERT_EQ(got[i]["phase"], "downloading") << got[i].dump();
    ASSERT_GE(got[i]["pct"].get<double>(), last_pct) << "frames out of order";
    last_pct = got[i]["pct"].get<double>();
  }
  EXPECT_EQ(last_pct, 100.0);
  for (const auto& f : got) EXPECT_EQ(f["key"], kFast);

  EXPECT_EQ(invoke("model_downloads_snapshot"), "(ok) []");
  EXPECT_EQ(tray_refetches.load(), 1);
  EXPECT_TRUE(installed_in_catalog(kFast));

  const std::string sums = checksum_list(models_dir / kFast);
  ASSERT_FALSE(sums.empty());
  const fs::path list = home.path() / "sums";
  std::ofstream(list) << sums;
  // Exit code 0 needs every listed file to be present with the right digest; --strict also makes a
  // malformed line a failure.
  EXPECT_EQ(voice_server::testkit::run_program({"/usr/bin/sha256sum", "--check", "--quiet", "--strict", list.string()}),
            0);

  EXPECT_EQ(invoke("delete_model", {{"key", kFast}}), "(ok) null");
  EXPECT_FALSE(fs::exists(models_dir / kFast));
  EXPECT_FALSE(installed_in_catalog(kFast));
  EXPECT_EQ(tray_refetches.load(), 2);
}

// The sidecar copies quickly, so the request made from the first frame can
// come too late; a try that lost that race is undone and made again.
constexpr int kTries = 5;

TEST_F(ModelLibraryTest, ASecondDownloadOfARunningModelIsRefusedAndLeavesTheEntry) {
  if (!start_sidecar()) GTEST_SKIP() << "the stand-in sidecar did not start: " << log.dump();
  std::string second;
  std::string snapshot_then;
  for (int attempt = 0; attempt < kTries && second.find("409") == std::string::npos; ++attempt) {
    second.clear();
    std::atomic<bool> asked{false};
    // Listeners run on the emitting thread: the first download waits here.
    on_frame = [&](const util::Json& f) {
      // The exchange lets just the first downloading frame send the request; later frames find
      // asked already true and return.
      if (f["phase"] != "downloading" || asked.exchange(true)) return;
      second = download(kFast);
      snapshot_then = invoke("model_downloads_snapshot");
    };
    EXPECT_EQ(download(kFast), "(ok) null");
    // The callback refers to asked, which ends with this round of the loop, so it must be cleared
    // before the next download can emit a frame.
    on_frame = nullptr;
    if (second.find("409") == std::string::npos) {
      // The model is now installed, so it is deleted to let the next try copy it afresh.
      EXPECT_EQ(invoke("delete_model", {{"key", kFast}}), "(ok) null");
    }
  }
  const std::string url = fmt::format("http://{}/models/download", ctx->sidecar->address());
  ASSERT_EQ(second, fmt::format("(error) {} -> 409 Conflict: download of {} already in progress", url, kFast));
  // The refusal must leave the first download's row as it was: one entry, still downloading, with
  // no error message. Doubled braces are fmt's way to write a single one.
  EXPECT_EQ(snapshot_then, fmt::format(R"((ok) [{{"key":"{}","phase":"downloading","pct":null,"message":null}}])", kFast));
  EXPECT_EQ(invoke("model_downloads_snapshot"), "(ok) []");
  EXPECT_TRUE(installed_in_catalog(kFast));
}

TEST_F(ModelLibraryTest, APauseEndsTheDownloadAsPaused) {
  if (!start_sidecar()) GTEST_SKIP() << "the stand-in sidecar did not start: " << log.dump();
  std::string paused_reply;
  bool paused = false;
  for (int attempt = 0; attempt < kTries && !paused; ++attempt) {
    // Old frames are dropped so that the last one seen below belongs to this try.
    forget_frames();
    std::atomic<bool> asked{false};
    on_frame = [&](const util::Json& f) {
      if (f["phase"] != "downloading" || asked.exchange(true)) return;
      paused_reply = invoke("pause_model_download", {{"key", kFast}});
    };
    EXPECT_EQ(download(kFast), "(ok) null");
    on_frame = nullptr;
    // The download command replies "(ok) null" whether it was paused or completed, so the last
    // frame is what tells the two apart.
    paused = seen().back()["phase"] == "paused";
    if (!paused) {
      EXPECT_EQ(invoke("delete_model", {{"key", kFast}}), "(ok) null");
    }
  }
  ASSERT_TRUE(paused) << "the copy ended before the pause in every try";
  EXPECT_EQ(paused_reply, "(ok) null");
  EXPECT_EQ(invoke("model_downloads_snapshot"), "(ok) []");
  EXPECT_FALSE(installed_in_catalog(kFast));
}

TEST_F(ModelLibraryTest, ADownloadFromAStoppedSidecarIsTheCommandsErrorAndNoEvent) {
  const std::string url = fmt::format("http://{}/models/download", ctx->sidecar->address());
  auto reply = download(kFast);
  // Nothing was started, so the POST cannot connect. Searching with rfind from position 0 tests
  // for a prefix, which leaves the system's own wording after it unchecked.
  EXPECT_EQ(reply.rfind(fmt::format("(error) POST {} failed: ", url), 0), 0u) << reply;
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(invoke("model_downloads_snapshot"), "(ok) []");
}

}  // namespace
}  // namespace brindor::inference
