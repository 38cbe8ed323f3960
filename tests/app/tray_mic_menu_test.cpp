/*
 * Drives the tray's microphone submenu against a simulated status menu and keychain. The fixture
 * hands the menu callbacks that read plain fields, so a test changes a field to change what the
 * menu finds. A refresh that goes ahead posts a job into a queue standing in for the main thread,
 * and the submenu keeps its old rows until the test calls run_jobs. Refreshes are numbered by
 * generation, which tells a skipped one from one that arrives late.
 */
#include "app/tray/tray_mic_menu.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "core/secrets_updates.h"
#include "platform/sim/sim_keychain.h"
#include "platform/sim/sim_status_menu.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "util/log.h"

namespace brindor::app::tray::mic {
namespace {

using Entry = platform::SubmenuEntry;
using EK = platform::SubmenuEntry::Kind;
using brindor::testing::eventually;

// The id is the prefix plus the device name, so an empty target gives "audio_dev:", the id of the
// "Same as system" row.
Entry check(std::string target, std::string label, bool checked) {
  return {EK::Check, "audio_dev:" + target, std::move(label), checked};
}
const Entry kSeparator{EK::Separator, "", "", false};

class TrayMicMenuTest : public ::testing::Test {
 protected:
  TrayMicMenuTest() : log(std::make_shared<util::log::CaptureSink>()) {
    core::secrets::install_keychain(&keychain);
    util::log::install({log});
    util::log::set_max_level(util::log::Level::Debug);
  }
  // The simulated keychain is a member and dies after this body, so the global pointer to it is
  // cleared first.
  ~TrayMicMenuTest() override {
    util::log::set_max_level(util::log::Level::Info);
    util::log::install({});
    core::secrets::install_keychain(nullptr);
  }
  // The callbacks capture the fixture by pointer, so a menu built from them must not outlive it.
  // The tests keep their menus local to the test body.
  Facts facts() {
    return Facts{
        .permission_status = [this] { return permission; },
        .devices = [this] { return devices; },
        .stored_choice = [] { return core::secrets::load().audio.input_device; },
        .preview = [this](const std::string& name) -> std::optional<audio::ResolvedInput> {
          // An empty name means the system default. A listed name resolves to itself, and an
          // unlisted one to the default with the lost name beside it: "Old USB Mic" gives
          // {"Headset", "Old USB Mic"}.
          if (!system_default) return std::nullopt;
          if (name.empty()) return audio::ResolvedInput{*system_default, std::nullopt};
          for (const auto& d : devices)
            if (d.name == name) return audio::ResolvedInput{name, std::nullopt};
          return audio::ResolvedInput{*system_default, name};
        },
        .post_main =
            [this](std::function<void()> job) {
              std::lock_guard lock(jobs_mu);
              jobs.push_back(std::move(job));
              return true;
            },
        .set_preferred_device = [this](const std::string& name) { preferred.push_back(name); },
    };
  }
  size_t queued() {
    std::lock_guard lock(jobs_mu);
    return jobs.size();
  }
  void run_jobs() {
    // The queue is emptied under the lock but run after it is released, because a job that posts
    // another would lock the same non-recursive mutex twice. Jobs posted during the run wait for
    // the next call.
    std::vector<std::function<void()>> pending;
    {
      std::lock_guard lock(jobs_mu);
      pending = std::exchange(jobs, {});
    }
    for (auto& job : pending) job();
  }

  core::paths::ScopedBundleId identity{std::string(core::bundle::kDeveloperId)};
  testing::TempHome home;
  platform::sim::SimKeychain keychain;
  std::shared_ptr<util::log::CaptureSink> log;
  platform::sim::SimStatusMenu menu;
  // With 3 a refresh goes ahead; 0 makes it skip as not determined.
  int permission = 3;
  std::vector<audio::AudioInputInfo> devices{{"Laptop Mic", false, audio::mic_rule::Transport::BuiltIn},
                                             {"Headset", true, audio::mic_rule::Transport::Bluetooth}};
  // Must name the device flagged true above: preview reads this string, while the row builder
  // falls back on the flag.
  std::optional<std::string> system_default{"Headset"};
  std::mutex jobs_mu;
  std::vector<std::function<void()>> jobs;
  std::vector<std::string> preferred;
};

TEST(TrayMicRows, RowsForEachCase) {
  using K = TrayMicRow::Kind;
  const std::vector<audio::AudioInputInfo> two{{"Built-in Mic", false, {}}, {"USB Mic", true, {}}};
  struct Case {
    const char* name;
    std::vector<audio::AudioInputInfo> devices;
    std::string checked;
    std::optional<std::string> resolved;
    bool audit;
    std::vector<TrayMicRow> rows;
  };
  const Case cases[] = {
      {"no devices", {}, "", std::nullopt, false, {{K::Choice, "", "Same as system", true}}},
      {"the system row names the resolved device",
       two,
       "",
       "Built-in Mic",
       false,
       {{K::Choice, "", "Same as system (Built-in Mic)", true},
        {K::Separator, "", "", false},
        {K::Choice, "Built-in Mic", "Built-in Mic", false},
        {K::Choice, "USB Mic", "USB Mic", false}}},
      {"an unknown resolved name falls back to the default's",
       two,
       "Built-in Mic",
       "Gone",
       false,
       {{K::Choice, "", "Same as system (USB Mic)", false},
        {K::Separator, "", "", false},
        {K::Choice, "Built-in Mic", "Built-in Mic", true},
        {K::Choice, "USB Mic", "USB Mic", false}}},
      {"the audit build", two, "", std::nullopt, true, {{K::Note, "", "(not checked in UI audit)", false}}},
  };
  for (const auto& c : cases) EXPECT_EQ(build_rows(c.devices, c.checked, c.resolved, c.audit), c.rows) << c.name;
}

TEST_F(TrayMicMenuTest, InstallShowsSameAsSystemThenTheRefreshFillsIt) {
  auto owner = std::make_shared<TrayMicMenu>(facts());
  auto& tray = *owner;
  tray.refresh();
  EXPECT_TRUE(jobs.empty()) << "no refresh before the submenu exists";
  // Shows the one placeholder row at once and posts the first refresh, hence "gen 1" in the log.
  tray.install(menu, 0);
  EXPECT_EQ(menu.submenu(kSubmenu), std::vector<Entry>{check("", "Same as system", true)});
  run_jobs();
  EXPECT_EQ(menu.submenu(kSubmenu), (std::vector<Entry>{check("", "Same as system (Headset)", true), kSeparator,
                                                          check("Laptop Mic", "Laptop Mic", false),
                                                          check("Headset", "Headset", false)}));
  EXPECT_TRUE(log->contains("tray mic menu: 2 device(s), checked \"\" (gen 1)"));
}

TEST_F(TrayMicMenuTest, AStoredDeviceThatWentAwayChecksItsFallback) {
  auto owner = std::make_shared<TrayMicMenu>(facts());
  auto& tray = *owner;
  // This name matches no listed device, so the preview falls back to Headset. The rows are 0
  // system, 1 separator, 2 Laptop Mic, 3 Headset.
  ASSERT_TRUE(core::secrets::set_tray_input_device("  Old USB Mic "));
  tray.install(menu, 0);
  run_jobs();
  const auto rows = menu.submenu(kSubmenu);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_FALSE(rows[0].checked);
  EXPECT_TRUE(rows[3].checked) << "the default a take would fall back to";
  // The leading space shows that padding is ignored when the checked row is chosen: an exact
  // comparison would miss Laptop Mic and check row 3 again.
  ASSERT_TRUE(core::secrets::set_tray_input_device(" Laptop Mic"));
  tray.refresh();
  run_jobs();
  EXPECT_TRUE(menu.submenu(kSubmenu)[2].checked);
}

TEST_F(TrayMicMenuTest, OnlyTheNewestRefreshReachesTheMenu) {
  auto owner = std::make_shared<TrayMicMenu>(facts());
  auto& tray = *owner;
  tray.install(menu, 0);
  // Headset leaves the list but stays the system default, so the system row expected below carries
  // no device name.
  devices.pop_back();
  tray.refresh();
  ASSERT_EQ(jobs.size(), 2u);
  // The later refresh's job runs first; the earlier one arrives after it.
  std::swap(jobs[0], jobs[1]);
  run_jobs();
  EXPECT_EQ(menu.submenu(kSubmenu), (std::vector<Entry>{check("", "Same as system", true), kSeparator,
                                                          check("Laptop Mic", "Laptop Mic", false)}));
  EXPECT_TRUE(log->contains("tray mic menu: dropped stale gen 1 (newest 2)"));
}

TEST_F(TrayMicMenuTest, AnUndeterminedPermissionSkipsWithoutAGeneration) {
  permission = 0;
  auto owner = std::make_shared<TrayMicMenu>(facts());
  auto& tray = *owner;
  tray.install(menu, 0);
  EXPECT_TRUE(jobs.empty());
  // The skip comes before a number is taken, so it cannot make a job already queued look stale.
  EXPECT_EQ(tray.generation(), 0u);
  EXPECT_TRUE(log->contains("tray mic menu: skipped, microphone permission not determined"));
  EXPECT_EQ(menu.submenu(kSubmenu), std::vector<Entry>{check("", "Same as system", true)});
}

TEST_F(TrayMicMenuTest, AClickStoresTheNameAsReceivedAndRefreshes) {
  auto owner = std::make_shared<TrayMicMenu>(facts());
  auto& tray = *owner;
  tray.install(menu, 0);
  run_jobs();
  menu.set_click_handler([&](std::string_view id) { EXPECT_TRUE(tray.on_click(id)); });
  // The spaces stay in the stored value and in the name given to the controller, yet row 3 is
  // still checked after the refresh.
  menu.click("audio_dev: Headset ");
  EXPECT_EQ(core::secrets::load().audio.input_device, " Headset ");
  EXPECT_TRUE(core::secrets::load().audio.builtin_pick_seeded);
  EXPECT_TRUE(log->contains("tray mic select: switched to \" Headset \""));
  run_jobs();
  EXPECT_TRUE(menu.submenu(kSubmenu)[3].checked) << "the check mark follows the stored choice";
  menu.click("audio_dev:");
  EXPECT_EQ(core::secrets::load().audio.input_device, "");
  EXPECT_EQ(preferred, (std::vector<std::string>{" Headset ", ""}));
  // Install and the two clicks each started one refresh.
  EXPECT_EQ(tray.generation(), 3u);
  EXPECT_FALSE(tray.on_click("quit"));
}

// A device name of more than 1024 bytes is refused: nothing stored, the
// controller keeps its device, the refusal logged.
TEST_F(TrayMicMenuTest, AnOverlongNameIsNotStored) {
  auto owner = std::make_shared<TrayMicMenu>(facts());
  auto& tray = *owner;
  tray.install(menu, 0);
  run_jobs();
  menu.set_click_handler([&](std::string_view id) { EXPECT_TRUE(tray.on_click(id)); });
  menu.click("audio_dev:" + std::string(1024, 'a'));
  EXPECT_EQ(core::secrets::load().audio.input_device, std::string(1024, 'a'));
  // The handler still returns true for the refused name, and the one entry in `preferred` comes
  // from the 1024-byte click.
  menu.click("audio_dev:" + std::string(1025, 'b'));
  EXPECT_EQ(core::secrets::load().audio.input_device, std::string(1024, 'a'));
  EXPECT_EQ(preferred, std::vector<std::string>{std::string(1024, 'a')});
  EXPECT_TRUE(log->contains("the microphone name is longer than 1024 bytes; runtime choice unchanged"));
}

TEST_F(TrayMicMenuTest, AFailedMenuChangeIsLoggedAndTheNextRefreshMendsIt) {
  auto owner = std::make_shared<TrayMicMenu>(facts());
  auto& tray = *owner;
  tray.install(menu, 0);
  // Armed after install, so the failure hits the queued refresh and not install's own work.
  menu.fail_next(platform::sim::SimStatusMenu::Call::SubmenuAppend);
  run_jobs();
  EXPECT_TRUE(log->contains("tray mic menu refresh: scripted failure"));
  tray.refresh();
  run_jobs();
  EXPECT_EQ(menu.submenu(kSubmenu).size(), 4u);
}

TEST_F(TrayMicMenuTest, AJobArrivingAfterTheMenuWentDoesNothing) {
  auto tray = std::make_shared<TrayMicMenu>(facts());
  tray->install(menu, 0);
  // Drops the last owner while the first refresh is still queued. The rows staying as install left
  // them shows that the job does not keep the menu alive.
  tray.reset();
  run_jobs();
  EXPECT_EQ(menu.submenu(kSubmenu), std::vector<Entry>{check("", "Same as system", true)});
}

TEST_F(TrayMicMenuTest, TheOwedRefreshRunsOnceWhenTheMeetingEnds) {
  auto tray = std::make_shared<TrayMicMenu>(facts());
  tray->install(menu, 0);
  run_jobs();
  tray->meeting_ended();
  EXPECT_EQ(tray->generation(), 1u) << "nothing was owed";
  // With a refresh owed, meeting_ended moves the generation from 1 to 2. The test polls queued()
  // under the lock because the job may be posted from another thread.
  tray->owe();
  tray->meeting_ended();
  EXPECT_TRUE(eventually([&] { return queued() != 0; }));
  EXPECT_EQ(tray->generation(), 2u);
  run_jobs();
}

TEST_F(TrayMicMenuTest, TheAuditBuildShowsOneNote) {
  auto f = facts();
  f.audit = true;
  auto owner = std::make_shared<TrayMicMenu>(std::move(f));
  auto& tray = *owner;
  tray.install(menu, 0);
  run_jobs();
  // The note replaces the system row too, and its id lacks the device prefix.
  EXPECT_EQ(menu.submenu(kSubmenu), (std::vector<Entry>{{EK::Note, "mic_none", "(not checked in UI audit)", false}}));
}

}  // namespace
}  // namespace brindor::app::tray::mic
