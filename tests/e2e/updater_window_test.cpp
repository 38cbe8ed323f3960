// The update card of the real audit build, driven through WebKitWebDriver on
// a private Xvfb: pointed at a local https feed that serves an archive signed
// with a key pair the test makes, the menu's "Check for Updates" ends on the
// "available" card in the top-right corner, and "Not now" keeps the snooze in
// secrets.toml. Then the developer build's gallery walk, Return after Return,
// names every card in its label window. Pictures go under the build folder's
// test-results/screens/updater-crash/.
#include <algorithm>
#include <ctime>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "app_window_test.h"
#include "core/bundle.h"
#include "hud/gallery.h"
#include "process_harness.h"
#include "support/update_feed.h"
#include "util/base64.h"
#include "util/json.h"

namespace brindor::shell::gtk::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::testing::eventually;

// A small archive in the layout the installer reads: Info.plist and its program.
constexpr const char* kArchiveScript = R"(
import io, plistlib, sys, tarfile
out, bundle = sys.argv[1], sys.argv[2]
program = b"#!/bin/sh\nexit 0\n"
plist = plistlib.dumps({"CFBundleShortVersionString": "0.9.0", "CFBundleIdentifier": bundle,
                        "CFBundleExecutable": "brindor-test"})
with tarfile.open(out, "w:gz") as tar:
    for name, data, mode in [("Brindor.app/Contents/Info.plist", plist, 0o644),
                             ("Brindor.app/Contents/MacOS/brindor-test", program, 0o755)]:
        info = tarfile.TarInfo(name)
        info.size, info.mode = len(data), mode
        tar.addfile(info, io.BytesIO(data))
)";

// What secrets.toml's [updater] section holds, read with Python's tomllib.
constexpr const char* kReadUpdater = R"py(
import json, sys, tomllib
with open(sys.argv[1], "rb") as f:
    print(json.dumps(tomllib.load(f).get("updater", {})))
)py";

constexpr int kScreenWidth = 1024;  // the Xvfb screen of the fixture

bool is_updater_view(const std::string& url) { return url.find("window=updater") != std::string::npos; }
bool is_label_view(const std::string& url) { return url.find("window=gallery-label") != std::string::npos; }

class UpdaterWindowTest : public AppWindowTest {
 protected:
  // The sim script's steps once the recogniser is ready.
  void start_with_script(const std::string& steps, std::vector<std::pair<std::string, std::string>> env = {}) {
    const fs::path script = scratch_.path() / "script.txt";
    brindor::testing::write_file(script, "wait_ready 60000\n" + steps);
    env.emplace_back("BRINDOR_SIM_SCRIPT", script.string());
    env.emplace_back("BRINDOR_SIM_REPORT", (scratch_.path() / "report").string());
    start_program(std::move(env));
  }

  std::string script_log() const {
    const fs::path file = scratch_.path() / "report" / "script.log";
    return fs::exists(file) ? brindor::testing::read_file(file) : "";
  }

  bool run_tool(std::vector<std::string> argv) {
    return brindor::testing::run_tool(std::move(argv), scratch_.path() / "tools.log").ok;
  }

  // The X server's own idea of a visible window named `name`: {x, y, width, height}.
  std::optional<std::array<int, 4>> x_geometry(const std::string& name) {
    auto found = server_->tool("xdotool", {"search", "--onlyvisible", "--name", name});
    if (!found || found->empty()) return std::nullopt;
    auto shown = server_->tool("xdotool", {"getwindowgeometry", found->substr(0, found->find('\n'))});
    if (!shown) return std::nullopt;
    std::smatch m;
    static const std::regex kGeometry(R"(Position: (-?\d+),(-?\d+)[^\n]*\n\s*Geometry: (\d+)x(\d+))");
    if (!std::regex_search(*shown, m, kGeometry)) return std::nullopt;
    return std::array<int, 4>{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
  }
};

TEST_F(UpdaterWindowTest, TheMenusCheckOffersTheSignedArchiveInTheCornerAndNotNowKeepsTheSnooze) {
  prepare("updater-crash", "brindor-audit", std::string(core::bundle::kAuditId));
  if (IsSkipped()) return;
  if (!fs::exists("/usr/bin/minisign")) GTEST_SKIP() << "minisign is not installed (scripts/setup-deps)";
  brindor::testing::PortLease lease = brindor::testing::reserve_port();
  brindor::testing::UpdateFeed feed(scratch_.path(), lease.port());
  if (!feed.up()) GTEST_SKIP() << "the https feed (python3 and openssl) could not start";

  // The archive, a key pair made here and the archive's signature.
  const fs::path files = scratch_.path() / "files";
  fs::create_directories(files);
  const fs::path archive = files / "Brindor-0.9.0.tar.gz";
  brindor::testing::write_file(scratch_.path() / "make.py", kArchiveScript);
  ASSERT_TRUE(run_tool({"python3", (scratch_.path() / "make.py").string(), archive.string(), std::string(core::bundle::kAuditId)}));
  const std::string key = (scratch_.path() / "test").string();
  ASSERT_TRUE(run_tool({"minisign", "-G", "-W", "-p", key + ".pub", "-s", key + ".key"}));
  ASSERT_TRUE(run_tool({"minisign", "-S", "-s", key + ".key", "-m", archive.string()}));
  const std::string pub = brindor::testing::read_file(key + ".pub");
  const std::string notes = "Faster start\n- <b>bold</b> fixes\n- **steadier** pill";
  feed.set_manifest(util::Json{{"version", "0.9.0"},
                               {"notes", notes},
                               {"url", fmt::format("https://127.0.0.1:{}/files/Brindor-0.9.0.tar.gz", lease.port())},
                               {"signature", brindor::testing::read_file(archive.string() + ".minisig")}}
                        .dump());

  start_with_script("sleep 1500\nmenu check_updates\n",
                    {{"BRINDOR_UPDATER_ENDPOINT", feed.url()},
                     {"BRINDOR_UPDATER_CA_FILE", feed.ca_file().string()},
                     {"BRINDOR_UPDATER_PUBKEY", util::base64_encode(reinterpret_cast<const uint8_t*>(pub.data()), pub.size())}});
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return switch_to(is_updater_view); }, 20s));

  // Checked, downloaded, verified: offered.
  ASSERT_TRUE(page_true("document.querySelector('.update-card-available')", 90s))
      << text_of("body") << "\n" << script_log() << client_log();
  EXPECT_NE(client_log().find("updater: 0.9.0 (bundles 0.9.0) verified and kept, waiting for Update and Restart"),
            std::string::npos)
      << client_log();
  EXPECT_EQ(text_of(".update-title"), "Brindor 0.9.0 is available");
  EXPECT_EQ(run("return document.querySelectorAll('.update-notes b, .update-notes strong').length;"), 0) << "markup was drawn";
  EXPECT_NE(text_of(".update-notes").find("<b>bold</b>"), std::string::npos) << text_of(".update-notes");
  EXPECT_EQ(run("return document.body.getAttribute('data-appearance');"), "dark");

  // 380 wide, 16 from the right edge of the screen, 40 from its top, as high as the card: the window is
  // placed first and resized to the card once the page has measured it.
  std::optional<std::array<int, 4>> shown;
  util::Json card_height;
  const bool fitted = eventually(
      [&] {
        shown = x_geometry("^Brindor update$");
        card_height = run("return Math.ceil(document.querySelector('.update-card').getBoundingClientRect().height);");
        return shown && card_height.is_number() && (*shown)[0] == kScreenWidth - 396 && (*shown)[1] == 40 &&
               (*shown)[2] == 380 && (*shown)[3] == card_height.get<int>() + 16;
      },
      20s);
  ASSERT_TRUE(shown) << "not shown";
  ASSERT_TRUE(card_height.is_number()) << card_height.dump();
  EXPECT_TRUE(fitted) << fmt::format("{},{} {}x{} for a card {} high", (*shown)[0], (*shown)[1], (*shown)[2],
                                     (*shown)[3], card_height.get<int>());
  std::this_thread::sleep_for(500ms);  // the card's new size drawn
  keep_screenshot("update-available");

  const auto before = std::time(nullptr);
  EXPECT_EQ(run("const b = [...document.querySelectorAll('.update-card button')].find((e) => e.textContent === 'Not now');"
                "if (!b) return false; b.click(); return true;"),
            true);
  util::Json updater;
  ASSERT_TRUE(eventually(
      [&] {
        auto out = brindor::testing::run_tool({"python3", "-c", kReadUpdater, (data_ / "secrets.toml").string()},
                                              scratch_.path() / "toml.txt");
        updater = out.ok ? util::Json::parse(out.out, nullptr, false) : util::Json();
        return updater.is_object() && updater.value("snooze_until", int64_t{0}) > 0;
      },
      10s))
      << updater.dump();
  // A day from the press.
  EXPECT_GE(updater["snooze_until"].get<int64_t>(), before + 86'400);
  EXPECT_LE(updater["snooze_until"].get<int64_t>(), std::time(nullptr) + 86'400);
  EXPECT_TRUE(eventually([&] { return !x_geometry("^Brindor update$"); }, 10s)) << "the window stayed after Not now";
}

TEST_F(UpdaterWindowTest, TheGalleryWalkNamesEveryCardInItsLabelWindow) {
  prepare("updater-crash");
  if (IsSkipped()) return;
  std::vector<hud::gallery::Card> walk;
  for (const auto& card : hud::gallery::cards()) {
    if (!card.section.empty()) walk.push_back(card);
  }
  ASSERT_FALSE(walk.empty());
  start_with_script(fmt::format("sleep 1000\nmenu {}{}\n", hud::gallery::kIdPrefix, walk.front().id));
  if (IsSkipped() || HasFatalFailure()) return;

  const auto label_text = [&] {
    auto value = run("const e = document.querySelector('.gallery-label-text'); return e ? e.textContent : '';");
    return value.is_string() ? value.get<std::string>() : std::string();
  };
  for (size_t i = 0; i < walk.size(); ++i) {
    const std::string title(walk[i].title);
    std::string seen;
    // A prompt card waits for a dictation and says so.
    const auto names_card = [&] {
      seen = label_text();
      return seen == title || seen == title + ": Start a dictation first";
    };
    ASSERT_TRUE(eventually([&] { return switch_to(is_label_view) && names_card(); }, 20s))
        << "card " << i << " (" << walk[i].id << "): the label shows \"" << seen << "\"\n" << script_log() << client_log();
    if (i == 0) keep_screenshot("gallery-label");
    if (i + 1 < walk.size()) {
      ASSERT_TRUE(server_->tool("xdotool", {"key", "Return"})) << "Return at card " << i;
    }
  }
  // Escape hides everything and ends the walk: the label window goes.
  ASSERT_TRUE(server_->tool("xdotool", {"key", "Escape"}));
  EXPECT_TRUE(eventually([&] { return !switch_to(is_label_view); }, 10s)) << "the label window stayed";
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
