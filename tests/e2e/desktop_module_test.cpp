// The desktop's libraries belong to the desktop module beside the program: a
// headless run never maps them, a run with a display maps them through the
// module, and a display without the module falls back to the headless run
// with one line saying why.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "core/bundle.h"
#include "core/paths.h"
#include "process_harness.h"
#include "support/temp_home.h"
#include "x11_session.h"
#include "support/time_scale.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kReady = "brindor client ready.";
constexpr std::string_view kGtkWindows = "platform: windows are GTK windows with web views";
constexpr std::string_view kNoDisplayOpens = "platform: no display opens; windows and the menu-bar menu are kept as records only";
// The libraries only the desktop needs, and the module that brings them.
constexpr std::string_view kDesktopFiles[] = {"libgtk-3.so", "libwebkit2gtk-4.1.so", "libayatana-appindicator3.so",
                                              "brindor-desktop.so"};

// The desktop files among the objects mapped into process `pid`.
std::vector<std::string> desktop_files_mapped(int pid, std::string& maps) {
  maps = read_file(fs::path("/proc") / std::to_string(pid) / "maps");
  std::vector<std::string> found;
  for (auto name : kDesktopFiles) {
    if (maps.find(std::string("/") + std::string(name)) != std::string::npos) found.emplace_back(name);
  }
  return found;
}

struct Seen {
  std::vector<std::string> desktop_files;
  std::string maps;
  std::string log;
};

// Starts `program` with `env`, waits for its ready line, reads what it mapped, and ends it.
Seen run_until_ready(const fs::path& program, const TempHome& home, std::map<std::string, std::optional<std::string>> env) {
  TempDir scratch;
  env["HOME"] = home.path().string();
  auto app = start_app_at(program, env, scratch.path());
  const auto log_file = core::paths::app_log_dir_in(home.path(), core::bundle::kDeveloperId) / "client.log";
  Seen seen;
  const bool ready = eventually([&] { return read_file(log_file).find(kReady) != std::string::npos; }, 60s);
  EXPECT_TRUE(ready) << app.stderr_text() << read_file(log_file);
  if (ready) seen.desktop_files = desktop_files_mapped(app.child.pid(), seen.maps);
  app.child.signal(SIGTERM);
  EXPECT_TRUE(app.child.wait_for(scaled(30s)));
  seen.log = read_file(log_file);
  return seen;
}

TEST(DesktopModule, AHeadlessRunMapsNoDesktopLibrary) {
  TempHome home;
  const auto seen = run_until_ready(app_binary(Flavour::Developer), home, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  EXPECT_TRUE(seen.desktop_files.empty()) << ::testing::PrintToString(seen.desktop_files);
  EXPECT_NE(seen.maps.find("/libc.so"), std::string::npos) << "the map was read: " << seen.maps;
  EXPECT_NE(seen.log.find(kNoDisplayOpens), std::string::npos) << seen.log;
}

// With a display the same program maps every desktop file and shows GTK windows; a copy of it without the module
// beside it logs why, maps none of them and runs as a headless one does.
TEST(DesktopModule, ADisplayLoadsTheModuleBesideTheProgramAndAMissingOneFallsBackToHeadless) {
  auto server = platform::testing::XvfbServer::start();
  if (!server) GTEST_SKIP() << "Xvfb cannot start here (is the xvfb package installed?)";
  const std::map<std::string, std::optional<std::string>> env = {{"DISPLAY", server->display()}};
  {
    TempHome home;
    const auto seen = run_until_ready(app_binary(Flavour::Developer), home, env);
    EXPECT_EQ(seen.desktop_files.size(), std::size(kDesktopFiles)) << ::testing::PrintToString(seen.desktop_files);
    EXPECT_NE(seen.log.find(kGtkWindows), std::string::npos) << seen.log;
    EXPECT_EQ(seen.log.find(kNoDisplayOpens), std::string::npos) << seen.log;
  }
  TempHome home;
  TempDir alone;
  const fs::path copy = alone.path() / "brindor-dev";
  fs::copy_file(app_binary(Flavour::Developer), copy);
  const auto seen = run_until_ready(copy, home, env);
  EXPECT_TRUE(seen.desktop_files.empty()) << ::testing::PrintToString(seen.desktop_files);
  const std::string line = "[WARN][brindor::platform] platform: the desktop module " + (alone.path() / "brindor-desktop.so").string() +
                           " does not load (";
  EXPECT_NE(seen.log.find(line), std::string::npos) << seen.log;
  EXPECT_NE(seen.log.find("windows and the menu-bar menu are kept as records only"), std::string::npos) << seen.log;
  EXPECT_EQ(seen.log.find(kGtkWindows), std::string::npos) << seen.log;
}

// A module that others could have replaced is never loaded: a copy of the
// program beside a copy of the module that its group and others may write
// logs why and runs as a headless one does.
TEST(DesktopModule, AModuleOthersCanWriteIsNotLoaded) {
  auto server = platform::testing::XvfbServer::start();
  if (!server) GTEST_SKIP() << "Xvfb cannot start here (is the xvfb package installed?)";
  TempHome home;
  TempDir beside;
  const fs::path program = beside.path() / "brindor-dev";
  const fs::path module = beside.path() / "brindor-desktop.so";
  fs::copy_file(app_binary(Flavour::Developer), program);
  fs::copy_file(app_binary(Flavour::Developer).parent_path() / "brindor-desktop.so", module);
  fs::permissions(module, fs::perms::group_write | fs::perms::others_write, fs::perm_options::add);
  const auto seen = run_until_ready(program, home, {{"DISPLAY", server->display()}});
  EXPECT_TRUE(seen.desktop_files.empty()) << ::testing::PrintToString(seen.desktop_files);
  const std::string line = "[WARN][brindor::platform] platform: the desktop module " + module.string() +
                           " does not load (" + module.string() + " can be written by its group or by others (mode ";
  EXPECT_NE(seen.log.find(line), std::string::npos) << seen.log;
  EXPECT_EQ(seen.log.find(kGtkWindows), std::string::npos) << seen.log;
}

// The module is opened once and never through a link: a link at its place
// is not followed, even to a sound module, since what the link leads to may
// change between the check and the load.
TEST(DesktopModule, AModuleThatIsALinkIsNotLoaded) {
  auto server = platform::testing::XvfbServer::start();
  if (!server) GTEST_SKIP() << "Xvfb cannot start here (is the xvfb package installed?)";
  TempHome home;
  TempDir beside;
  const fs::path program = beside.path() / "brindor-dev";
  const fs::path module = beside.path() / "brindor-desktop.so";
  fs::copy_file(app_binary(Flavour::Developer), program);
  fs::create_symlink(app_binary(Flavour::Developer).parent_path() / "brindor-desktop.so", module);
  const auto seen = run_until_ready(program, home, {{"DISPLAY", server->display()}});
  EXPECT_TRUE(seen.desktop_files.empty()) << ::testing::PrintToString(seen.desktop_files);
  const std::string line = "[WARN][brindor::platform] platform: the desktop module " + module.string() +
                           " does not load (" + module.string() + " is a symbolic link)";
  EXPECT_NE(seen.log.find(line), std::string::npos) << seen.log;
  EXPECT_EQ(seen.log.find(kGtkWindows), std::string::npos) << seen.log;
}

}  // namespace
}  // namespace brindor::testing
