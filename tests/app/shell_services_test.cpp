// The outside launchers and the UI preferences write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <filesystem>

#include "app/app_context.h"
#include "app/commands/dispatcher.h"
#include "app/commands/table.h"
#include "app/launchers.h"
#include "app/settings/ui_prefs.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "platform/posix/posix_system_tools.h"
#include "platform/sim/sim_system_tools.h"
#include "shell_fixture.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "util/log.h"
#include "util/read_file.h"

namespace brindor::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brindor::testing::eventually;

TEST(Launchers, OnlyHttpsAndMailtoAddressesReachTheOpener) {
  platform::sim::SimSystemTools tools;
  const std::string_view accepted[] = {"https://brindor.example/help?a=1", "https://", "mailto:", "mailto:a@b.example"};
  for (auto url : accepted) EXPECT_TRUE(launchers::open_external_url(tools, url).has_value()) << url;
  const std::string_view refused[] = {"javascript:alert(1)", "file:///etc/passwd", "http://brindor.example",
                                      "HTTPS://brindor.example", " https://brindor.example", "mailto"};
  for (auto url : refused) {
    EXPECT_EQ(launchers::open_external_url(tools, url).error(), "refusing url: " + std::string(url));
  }
  EXPECT_EQ(tools.addresses_opened(), std::vector<std::string>(std::begin(accepted), std::end(accepted)));
  // From here the simulated opener itself fails. Its reason comes back behind "open " and the
  // address, which tells this failure apart from a "refusing url: " answer, where the opener is
  // never asked.
  tools.refuse_with("no opener");
  EXPECT_EQ(launchers::open_external_url(tools, "https://x.example").error(), "open https://x.example: no opener");
}

TEST(Launchers, TheRealOpenerGetsExactlyTheAddress) {
  testing::TempDir dir;
  const auto out = dir.path() / "argv";
  const auto stub = dir.path() / "xdg-open";
  // The stub prints each argument in its own brackets, so an address split in two would give two
  // lines. It writes to a ".part" file and renames it at the end, because the test polls for the
  // final name and must not read a half-written file.
  testing::write_file(stub, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > " + out.string() + ".part\n"
                            "mv " + out.string() + ".part " + out.string() + "\n");
  fs::permissions(stub, fs::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  // The value is copied because the pointer from getenv may stop being valid once setenv changes
  // the variable.
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", (dir.path().string() + ":" + saved).c_str(), 1);
  platform::posix::PosixSystemTools tools;
  // The space, the ampersand, the quotes and the $(x) would each be split or expanded if the
  // address passed through a shell on its way. One bracketed line equal to the address shows that
  // it travelled as a single, untouched argument.
  const std::string url = "https://brindor.example/a b?c=1&d='$(x)'";
  auto opened = launchers::open_external_url(tools, url);
  ::setenv("PATH", saved.c_str(), 1);
  // PATH is already back by now, since a failing ASSERT returns from the test and would otherwise
  // leave the stub's folder on the path for later tests.
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // The opener runs as its own process, so its output can appear after the call has returned. If
  // the wait runs out, the next line compares "(none)" and fails with a readable difference
  // instead of reading a missing value.
  EXPECT_TRUE(eventually([&] { return fs::exists(out); }));
  EXPECT_EQ(util::read_file(out).value_or("(none)"), "[" + url + "]\n");
}

TEST(Launchers, TheLogFolderIsMadeAndOpened) {
  testing::TempDir dir;
  platform::sim::SimSystemTools tools;
  // Neither "state" nor "logs" exists yet, so the launcher has to create both levels before it
  // opens the folder.
  const auto logs = dir.path() / "state" / "logs";
  ASSERT_TRUE(launchers::open_log_dir(tools, logs).has_value());
  EXPECT_TRUE(fs::is_directory(logs));
  EXPECT_EQ(tools.folders_opened(), std::vector<fs::path>{logs});
}

// Only the keyboard has settings to open here; what cannot be opened is a
// failure the page turns into its own text.
TEST(Launchers, SystemSettingsOpenTheKeyboardAndAnswerFailureForWhatCannotOpen) {
  struct Case {
    std::string_view section;
    bool refuse;
    std::optional<std::string_view> error;  // none: success
    int keyboard_opened;
  };
  // A section falls into one of three groups: the keyboard, which is opened; names that are known
  // but have no pane here; and everything else, which is unknown. Names are case-sensitive, so
  // "Keyboard" lands in the last group. The refused keyboard row expects a count of 0, as the
  // simulated tools count only openings that succeed.
  const Case cases[] = {
      {"keyboard", false, std::nullopt, 1},
      {"keyboard", true, "open keyboard: no settings program", 0},
      {"accessibility", false, "open accessibility: this desktop has no such settings pane", 0},
      {"microphone", false, "open microphone: this desktop has no such settings pane", 0},
      {"camera", false, "unknown section: camera", 0},
      {"Keyboard", false, "unknown section: Keyboard", 0},
  };
  for (const auto& c : cases) {
    // Each row gets fresh tools, so that neither the opening count nor a refusal set by
    // refuse_with carries over to the next row.
    platform::sim::SimSystemTools tools;
    if (c.refuse) tools.refuse_with("no settings program");
    auto opened = launchers::open_system_settings_privacy(tools, c.section);
    EXPECT_EQ(opened.has_value(), !c.error) << c.section;
    // Calling error() on a result that holds a value is undefined, and the EXPECT above does not
    // stop the test, so both sides are checked first.
    if (!opened && c.error) {
      EXPECT_EQ(opened.error(), *c.error);
    }
    EXPECT_EQ(tools.keyboard_settings_opened(), c.keyboard_opened) << c.section;
    EXPECT_TRUE(tools.addresses_opened().empty());
  }
}

TEST(KeyboardSettings, TheSessionsDesktopIsTriedFirst) {
  using P = platform::posix::SettingsProgram;
  const P gnome{"gnome-control-center", "keyboard"};
  const P kde{"systemsettings", "kcm_keys"};
  struct Case {
    std::string_view desktop;
    std::vector<P> order;
  };
  // Both programs are offered for every desktop here and only their order changes. The variable is
  // a colon-separated list, and KDE as one of its entries puts the KDE program first, as in
  // "X-Cinnamon:KDE". The match is case-sensitive, so "kde" keeps the GNOME program first, just
  // like an empty or unlisted desktop.
  const Case cases[] = {
      {"", {gnome, kde}},          {"GNOME", {gnome, kde}},        {"KDE", {kde, gnome}},
      {"ubuntu:GNOME", {gnome, kde}}, {"X-Cinnamon:KDE", {kde, gnome}}, {"XFCE", {gnome, kde}},
      {"kde", {gnome, kde}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::posix::keyboard_settings_programs(c.desktop), c.order) << c.desktop;
}

// The real tools: the program found on PATH is started with its argument;
// with none installed the keyboard answers the failure.
TEST(KeyboardSettings, TheInstalledSettingsProgramIsStarted) {
  struct Case {
    std::vector<std::string> installed;
    std::string desktop;
    std::optional<std::string> started;  // "program argument"; none: the failure
  };
  // The second row is the fallback: on GNOME with only systemsettings installed, the first choice
  // is not found and the second one starts with its own argument, kcm_keys. The third row has both
  // installed, so there the desktop decides.
  const Case cases[] = {
      {{"gnome-control-center"}, "GNOME", "gnome-control-center [keyboard]"},
      {{"systemsettings"}, "GNOME", "systemsettings [kcm_keys]"},
      {{"gnome-control-center", "systemsettings"}, "KDE", "systemsettings [kcm_keys]"},
      {{}, "GNOME", std::nullopt},
  };
  const char* old_path = std::getenv("PATH");
  const std::string saved_path = old_path ? old_path : "";
  const char* old_desktop = std::getenv("XDG_CURRENT_DESKTOP");
  // An optional keeps an unset variable apart from an empty one, so that the restore below can
  // unset it again instead of leaving an empty value behind.
  const std::optional<std::string> saved_desktop = old_desktop ? std::optional<std::string>(old_desktop) : std::nullopt;
  for (const auto& c : cases) {
    testing::TempDir dir;
    const auto out = dir.path() / "started";
    for (const auto& name : c.installed) {
      const auto stub = dir.path() / name;
      // The stub writes its own name and then each argument in brackets, which gives for example
      // "systemsettings [kcm_keys]". The rename at the end makes the finished text appear in one
      // step for the polling test.
      testing::write_file(stub, "#!/bin/sh\nprintf '%s' \"" + name + "\" > " + out.string() +
                                    ".part\nfor a in \"$@\"; do printf ' [%s]' \"$a\"; done >> " + out.string() +
                                    ".part\nmv " + out.string() + ".part " + out.string() + "\n");
      fs::permissions(stub, fs::perms::owner_all);
    }
    // Only the test's folder and the shell's own tools: no real settings program is found.
    ::setenv("PATH", (dir.path().string() + ":/bin").c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", c.desktop.c_str(), 1);
    platform::posix::PosixSystemTools tools;
    auto opened = launchers::open_system_settings_privacy(tools, "keyboard");
    ::setenv("PATH", saved_path.c_str(), 1);
    // Both variables are put back before anything is asserted, because a failing ASSERT leaves the
    // test at once.
    if (saved_desktop) ::setenv("XDG_CURRENT_DESKTOP", saved_desktop->c_str(), 1);
    else ::unsetenv("XDG_CURRENT_DESKTOP");
    if (!c.started) {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error(), "open keyboard: no keyboard settings on this desktop");
      continue;
    }
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_TRUE(eventually([&] { return fs::exists(out); }));
    EXPECT_EQ(util::read_file(out).value_or("(none)"), *c.started);
  }
}

// The HUD's side of an anchor change, as recorded.
class RecordedHud final : public settings::ui_prefs::HudPlacement {
 public:
  // Both kinds of call go into the one list, so comparing it checks their order as well as their
  // arguments.
  void set_anchor(const std::string& anchor) override { calls.push_back("anchor " + anchor); }
  std::optional<std::string> current_mode() override { return mode; }
  // The placement is recorded and then always fails, which lets the scenario show that a failed
  // move is only logged and does not turn the stored preference into an error.
  std::expected<void, std::string> position_hud(const shell::AppHandle&, const std::string& m) override {
    calls.push_back("position " + m);
    return std::unexpected(std::string("no screen"));
  }
  // This is the mode that a reposition is expected to pass on, hence "position record" in the
  // lists below.
  std::optional<std::string> mode = "record";
  std::vector<std::string> calls;
};

// Reports a failed check on standard error; the parent shows it.
bool check(bool holds, std::string_view what) {
  // The result is returned so that callers can fold it in with &=, which does not short-circuit:
  // the checks after a failed one still run and report.
  if (!holds) std::cerr << "check failed: " << what << std::endl;
  return holds;
}

// In a child process: the settings need this process's folders.
int ui_prefs_scenario() {
  // The bundle id is set before anything else, since the settings path and the stores depend on
  // it.
  core::paths::init(std::string(core::bundle::kDeveloperId));
  auto log = std::make_shared<util::log::CaptureSink>();
  // The capturing sink goes in before the shell is built, so that the lines logged by the commands
  // can be searched afterwards.
  util::log::install({log});
  std::shared_ptr<platform::Platform> platform = platform::Platform::make_sim();
  core::secrets::install_keychain(platform->keychain.get());
  auto hud = std::make_shared<RecordedHud>();
  app::commands::Services services{platform};
  // The scenario keeps its own reference to the recorder, so it can read and clear the calls that
  // the commands make through the services.
  services.hud_placement = hud;
  auto runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 1});
  shell::Builder builder;
  builder.manage(std::make_shared<AppContext>());  // the reset reads it
  builder.invoke_handler(std::make_shared<app::commands::Dispatcher>(app::commands::build_command_table(services), runtime));
  shell::test::RunningShell shell;
  shell.build(builder);
  shell.start();
  // The calls below are made in the name of this window, and the changed events are counted at it,
  // so it has to exist first.
  if (!shell.handle().create_window({.label = "settings", .title = "s"})) return 1;
  auto call = [&](util::Json args) {
    // get() waits for the reply, and settle() follows so that the events sent by the command have
    // arrived before they are counted. Any success is folded into "null"; an error must hold a
    // string, which is returned as it is.
    auto reply = shell.handle().invoke("settings", "set_ui_prefs", std::move(args)).get();
    shell.settle();
    if (reply) return std::string("null");
    return reply.error().value().get<std::string>();
  };
  auto changed_events = [&] { return shell.front.events_named("settings", settings::ui_prefs::kChangedEvent).size(); };

  // Both the appearance and the anchor are wrong here, so the reply shows which is checked first.
  // It also shows that the appearance is case-sensitive: "Dark" is refused where "dark" is stored.
  bool ok = check(call({{"appearance", "Dark"}, {"labeling", true}, {"hudAnchor", "nowhere"}}) ==
                      "unknown appearance: Dark",
                  "the appearance is checked first");
  ok &= check(call({{"appearance", "dark"}, {"labeling", true}, {"hudAnchor", "nowhere"}}) ==
                  "unknown hud anchor: nowhere",
              "an unknown anchor is refused");
  ok &= check(!fs::exists(core::secrets::settings_path()) && changed_events() == 0, "a refusal writes and tells nothing");

  ok &= check(call({{"appearance", "dark"}, {"labeling", true}, {"hudAnchor", "top-left"}}) == "null", "stored");
  // The anchor has to be set before the HUD is positioned, otherwise the move would still use the
  // old one.
  ok &= check(hud->calls == std::vector<std::string>{"anchor top-left", "position record"}, "the hud moves");
  ok &= check(log->contains("hud: anchor reposition failed: no screen"), "the failed placement is logged");
  ok &= check(log->contains("hud: anchor set to top-left"), "the new anchor is logged");
  auto events = shell.front.events_named("settings", settings::ui_prefs::kChangedEvent);
  ok &= check(events.size() == 1 && events[0].payload == "null", "one changed event, null payload");
  // The request names the field hudAnchor while the reply says hud_anchor. The comparison is on
  // the text, so the order of the keys counts too. The two hud_native fields are not sent by any
  // call here.
  auto prefs = shell.handle().invoke("settings", "get_ui_prefs").get();
  ok &= check(prefs && prefs->text() == R"({"appearance":"dark","labeling":true,"hud_anchor":"top-left",)"
                                         R"("hud_native_pill":true,"hud_native_stage":true})",
              "the reply the frame reads");

  hud->calls.clear();
  // The anchor equals the stored one in this call and is null in the next. Neither may touch the
  // HUD, and null must keep the stored anchor rather than clear it.
  ok &= check(call({{"appearance", "light"}, {"labeling", false}, {"hudAnchor", "top-left"}}) == "null", "same");
  ok &= check(call({{"appearance", "system"}, {"labeling", false}, {"hudAnchor", nullptr}}) == "null", "no anchor");
  ok &= check(hud->calls.empty(), "an unchanged or absent anchor leaves the hud alone");
  // The three events are the first stored change and the two calls just above; the two refusals at
  // the start added none.
  ok &= check(changed_events() == 3, "every write tells the windows");
  ok &= check(core::secrets::load().ui.hud_anchor == "top-left" && core::secrets::load().ui.appearance == "system", "kept");

  // The reset puts the HUD back at the default anchor at once, as it shows.
  hud->calls.clear();
  // The count is taken before the reset, so the check after it measures only what the reset itself
  // sends.
  const auto before_reset = changed_events();
  auto reset = shell.handle().invoke("settings", "reset_setup", util::Json::object()).get();
  if (!reset) std::cerr << "reset: " << reset.error().value().dump() << std::endl;
  shell.settle();
  ok &= check(core::secrets::load().ui.hud_anchor == "bottom-center", "the reset wrote the default anchor");
  ok &= check(hud->calls == std::vector<std::string>{"anchor bottom-center", "position record"},
              "the reset moves the hud at once");
  ok &= check(changed_events() == before_reset + 1, "the reset tells the windows");
  return ok ? 0 : 1;
}

TEST(UiPrefs, RefusalsWriteNothingAndAnAnchorChangeMovesTheHudOnce) {
  // The temporary HOME is set up in the parent and inherited by the child. The child leaves
  // through std::exit, which runs no destructors of this frame, so the folder stays the parent's
  // to remove.
  testing::TempHome home;
  EXPECT_EXIT(std::exit(ui_prefs_scenario()), ::testing::ExitedWithCode(0), "");
}


// In a child process per flavour: the wrapper rows' answers, as the pages read them.
int wrapper_rows_scenario(std::string_view bundle_id, bool developer) {
  core::paths::init(std::string(bundle_id));
  std::shared_ptr<platform::Platform> platform = platform::Platform::make_sim();
  core::secrets::install_keychain(platform->keychain.get());
  // No HUD placement is set and no AppContext is managed here: the three rows asked below answer
  // without them.
  app::commands::Services services{platform};
  auto runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 1});
  shell::Builder builder;
  builder.invoke_handler(std::make_shared<app::commands::Dispatcher>(app::commands::build_command_table(services), runtime));
  shell::test::RunningShell shell;
  shell.build(builder);
  shell.start();
  auto answer = [&](std::string name) {
    // The answer is the JSON text, so a string keeps its quotes. A failed call becomes the bare
    // word error, which equals none of the expected texts.
    auto reply = shell.handle().invoke("settings", std::move(name), util::Json::object()).get();
    return reply ? reply->text() : "error";
  };
  bool ok = check(answer("terms_current_version") == R"("2026-11-20-1")", "the current terms version");
  ok &= check(answer("terms_earlier_honoured") == R"(["2026-11-08-2"])", "a list of the honoured version");
  ok &= check(answer("is_dev_build") == (developer ? "true" : "false"), "the developer flag");
  return ok ? 0 : 1;
}

TEST(ShellRows, TheWrapperRowsAnswerTheirConstantsAndTheBuildFlavour) {
  testing::TempHome home;
  const std::pair<std::string_view, bool> flavours[] = {
      {core::bundle::kDeveloperId, true}, {core::bundle::kAuditId, false}, {core::bundle::kProductionId, false}};
  // Only the developer id counts as a developer build; the audit flavour answers false just like
  // production. The id is added to the message because each flavour fails in a child of its own.
  for (const auto& [id, developer] : flavours) {
    EXPECT_EXIT(std::exit(wrapper_rows_scenario(id, developer)), ::testing::ExitedWithCode(0), "") << id;
  }
}

}  // namespace
}  // namespace brindor::app
