// The menu-bar menu on a real desktop bus: the indicator over a private
// Xvfb and D-Bus session, with a StatusNotifierWatcher stand-in the test
// registers. The menu is read back the way a panel reads it (dbusmenu's
// GetLayout) and clicked through its Event call.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/tray/tray_icon.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "app/tray/tray_menu.h"
#include "dictation/paste.h"
#include "models/tray_model_menu.h"
#include "platform/gtk/glib_main_loop.h"
#include "platform/gtk/indicator_status_menu.h"
#include "platform/platform.h"
#include "platform/sim/sim_workspace.h"
#include "dbusmenu_panel.h"
#include "session_bus.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "x11_session.h"

namespace brindor::app {
namespace {

using namespace std::chrono_literals;

// The initializer runs before main, so the bus is registered before the tests start. GoogleTest
// owns the environment and deletes it; the pointer exists just to give the call a place to run.
[[maybe_unused]] ::testing::Environment* const kBus =
    ::testing::AddGlobalTestEnvironment(new brindor::testing::SessionBus);

using brindor::testing::click;
using brindor::testing::eventually;
using brindor::testing::find;
using brindor::testing::labels_of;
using brindor::testing::layout_of;
using brindor::testing::Node;
using brindor::testing::property;
using brindor::testing::Watcher;

// What the panel saw, from a thread of its own with its own connection.
struct PanelView {
  // The panel thread fills the whole struct and the test reads it after joining that thread, so no
  // field needs a lock. Text left here at the end fails the test.
  std::string failure;
  std::string item_id;
  std::string icon_name;
  std::string icon_path;
  Node root;
  bool clicked = false;
  std::vector<std::string> tops_with_notice;
  std::vector<std::string> tops_after_removal;
  bool twin_unchecked = false;
};

// Reads the layout until its first row is `label` (the menu changes on the main loop).
std::vector<std::string> tops_once(GDBusConnection* c, const std::string& name, const std::string& path,
                                   std::string_view label, std::string& failure);

// A submenu's entries as the panel reads them: label, or "—" for a
// separator, then whether it is enabled and its toggle state.
std::vector<std::string> entries_seen(const Node& node) {
  std::vector<std::string> out;
  for (const auto& child : node.children) {
    // This text must keep the same shape as the one in entries_meant, since the two lists are
    // compared as strings.
    out.push_back(fmt::format("{} enabled={} toggle={}", child.type == "separator" ? "—" : child.label, child.enabled,
                              child.toggle_state));
  }
  return out;
}

// The same, from the entries handed to the menu.
std::vector<std::string> entries_meant(const std::vector<platform::SubmenuEntry>& entries) {
  using Kind = platform::SubmenuEntry::Kind;
  std::vector<std::string> out;
  for (const auto& e : entries) {
    // Plain items and separators count as enabled, a check row follows its own flag, and the
    // remaining kinds, such as notes, are expected to be greyed out.
    const bool enabled = e.kind == Kind::Item || e.kind == Kind::Separator || (e.kind == Kind::Check && e.enabled);
    // A row without a check mark is expected to read -1, which keeps it distinct from an unchecked
    // row at 0.
    const int toggle = e.kind == Kind::Check ? (e.checked ? 1 : 0) : -1;
    out.push_back(fmt::format("{} enabled={} toggle={}", e.kind == Kind::Separator ? "—" : e.label, enabled, toggle));
  }
  return out;
}

// Model rows of every kind: status lines, a separator, a checked row and an
// unchecked one, disabled while the sidecar restarts.
std::vector<models::tray_model_menu::TrayModelRow> model_fixture_rows() {
  namespace tmm = models::tray_model_menu;
  tmm::RowFacts facts{.catalog = {tmm::TrayModelCatalog::State::Listed,
                                  {{"a", "Alpha", "fast", false, true, true}, {"b", "Beta", "turbo", false, true}}},
                      .restarting = true,
                      .failed = true};
  auto rows = tmm::build_rows(facts);
  // The Retry row is added by hand so that its kind is covered as well, whatever build_rows makes
  // of these facts.
  rows.push_back({.kind = tmm::TrayModelRow::Kind::Retry, .enabled = true});
  return rows;
}

std::vector<std::string> tops_once(GDBusConnection* c, const std::string& name, const std::string& path,
                                   std::string_view label, std::string& failure) {
  std::vector<std::string> tops;
  // A failed read ends the polling at once by returning true, and this flag then tells it apart
  // from a match. The caller gets an empty list and the reason in `failure`.
  bool unread = false;
  eventually([&] {
    auto node = layout_of(c, name, path, failure);
    if (!node) {
      unread = true;
      return true;
    }
    tops = labels_of(*node);
    return !tops.empty() && tops.front() == label;
  });
  // If the label never comes to the top, the last rows read are returned, so the caller's
  // comparison shows what the menu held instead.
  return unread ? std::vector<std::string>{} : tops;
}

// Pasting and the parity twin are the two actions with an effect the test observes; the others are
// inert stubs or run their task in place. The paste action shares ownership of the platform, while
// `twin` is a plain pointer that must outlive the handler.
tray::menu::Actions paste_only(std::shared_ptr<platform::Platform> sim, std::atomic<int>* twin) {
  auto none = [] {};
  auto opened = []() -> std::expected<void, std::string> { return {}; };
  return tray::menu::Actions{
      .spawn = [](std::function<void()> task) { task(); },
      .toggle = none,
      .cancel = none,
      .paste_last = none,
      .open_brindor = opened,
      .open_manage = [](std::string_view) -> std::expected<void, std::string> { return {}; },
      .open_log_dir = opened,
      .log_dir = [] { return std::string(); },
      .paste_text = [sim](std::string_view text) -> std::expected<void, std::string> {
        const dictation::paste::Paster paster(sim);
        auto pasted = paster.paste_text_impl(text, dictation::paste::kDefaultRestoreDelayMs, std::nullopt, std::nullopt);
        // The paste error is flattened to its display text because the action's error type is a
        // string.
        if (!pasted) return std::unexpected(pasted.error().display());
        return {};
      },
      .emit_error = [](std::string_view, std::string_view) {},
      .restart_inference = opened,
      .emit_manual_check = [](std::string_view) {},
      .recording_running = [] { return false; },
      .stop_recording = opened,
      .mark_quitting = none,
      .shutdown_sidecar = none,
      .exit = [](int) {},
      .restart_app = none,
      .retry_models = none,
      .set_parity_twin = [twin](bool on) { twin->store(on ? 1 : 0); },
      .select_device = [](std::string) {},
      .select_model = [](std::string) {},
      .gallery_plan = [](std::string_view) -> std::expected<tray::menu::GalleryPlan, std::string> {
        return std::unexpected(std::string("none"));
      },
      .run_on_own_thread = [](std::function<void()> job) { job(); },
  };
}

// Three threads take part: this one runs the GTK loop, one runs the simulated desktop's loop, and
// one plays the panel with blocking bus calls. The panel cannot share the GTK thread, because its
// calls are answered by the loop running there.
TEST(TrayIndicator, APanelReadsTheMenuOverDbusmenuAndItsClickPastes) {
  auto server = platform::testing::XvfbServer::start();
  if (!server) GTEST_SKIP() << "Xvfb cannot start here";
  if (!brindor::testing::SessionBus::address()) GTEST_SKIP() << brindor::testing::SessionBus::failure();
  ::setenv("DISPLAY", server->display().c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus on the private session
  testing::TempHome home;
  const core::paths::ScopedBundleId identity{std::string(core::bundle::kDeveloperId)};
  // GTK reads DISPLAY when it initialises, so the variable has to be set first. The checking form
  // reports a display it cannot open instead of ending the process.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK does not open " << server->display();

  Watcher watcher;
  // The watcher has to be on the bus before the indicator is built, since it is what the indicator
  // registers with.
  ASSERT_TRUE(watcher.start(*brindor::testing::SessionBus::address()));
  testing::TempDir icons;
  platform::gtk::GlibMainLoop loop;
  auto menu = std::make_unique<platform::gtk::IndicatorStatusMenu>(loop, icons.path());
  std::shared_ptr<platform::Platform> sim = platform::Platform::make_sim();
  // A borrowed pointer into the platform, valid as long as `sim` is held.
  auto* workspace = static_cast<platform::sim::SimWorkspace*>(sim->workspace.get());
  // The paste asks the simulated desktop's main loop for the layout's key and
  // waits for it there: that loop runs too, so the job ends and lets go of
  // the platform it holds.
  std::thread sim_main([&] { sim->main_loop->run(); });
  // Destroying a std::thread that is still joinable terminates the process, so an assertion that
  // returns early needs this guard. It is declared after the thread and is therefore destroyed
  // before it.
  struct EndSimMain {
    platform::MainLoop& loop;
    std::thread& thread;
    ~EndSimMain() {
      // The quit comes first: run() returns because of it, and a join before it would wait
      // forever.
      loop.quit(0);
      thread.join();
    }
  } end_sim_main{*sim->main_loop, sim_main};

  ASSERT_TRUE(tray::menu::build(
      *menu, tray::menu::BuildFacts{.version = "1.4.2", .paste_chord = "", .developer = true, .parity_twin = true},
      tray::menu::Fillers{.icon_png = tray::icon::png(), .icon_symbolic_svg = tray::icon::symbolic_svg()}));
  // -1 means the action has not been called yet, so the panel can tell "switched off" (0) from
  // "nothing happened".
  std::atomic<int> twin{-1};
  tray::menu::Handler handler(*menu, paste_only(sim, &twin), true);
  menu->set_click_handler([&](std::string_view id) { handler.on_click(id); });
  ASSERT_TRUE(menu->submenu_append("mic_menu", {platform::SubmenuEntry::Kind::Check, "audio_dev:", "Same as system", true}));
  ASSERT_TRUE(models::tray_model_menu::populate_tray_model_submenu(*menu, "model_menu", model_fixture_rows()));

  PanelView view;
  std::thread panel([&] {
    // The quit is posted so that it runs on the loop's own thread. Each way out of the panel
    // thread has to go through here, or loop.run() below would not return.
    auto done = [&] { (void)loop.post([&] { loop.quit(0); }); };
    auto item = watcher.wait_for_item(15s);
    if (!item) {
      view.failure = "no status item registered with the watcher";
      return done();
    }
    GError* error = nullptr;
    // A connection of the panel's own, not the process-wide shared one. The message-bus flag makes
    // GIO introduce itself to the bus daemon, without which the daemon would not route its calls.
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        brindor::testing::SessionBus::address()->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!c) {
      // The message is copied into the view before the error that owns it is freed.
      view.failure = error->message;
      g_error_free(error);
      return done();
    }
    const auto& [name, path] = *item;
    view.item_id = property(c, name, path, "Id", view.failure);
    view.icon_name = property(c, name, path, "IconName", view.failure);
    view.icon_path = property(c, name, path, "IconThemePath", view.failure);
    // The item can register before its menu object is exported; a panel waits for the menu.
    std::string menu_path;
    std::optional<Node> root;
    eventually([&] {
      // Attempts made before the menu is exported leave an error behind. Clearing it each time
      // means the text that remains belongs to the last attempt.
      view.failure.clear();
      menu_path = property(c, name, path, "Menu", view.failure);
      root = menu_path.empty() ? std::nullopt : layout_of(c, name, menu_path, view.failure);
      return root && !root->children.empty();
    });
    if (root) {
      // This copy is taken before any click, so the later checks see the menu as it was built:
      // Parity Twin still reads 1 here although the click below turns it off.
      view.root = *root;
      if (const Node* test_paste = find(view.root, "Test Paste")) {
        view.clicked = click(c, name, menu_path, test_paste->id, view.failure);
        // The paste passes through the simulated desktop's loop, so the text is awaited rather
        // than expected as soon as the click returns.
        eventually([&] { return !workspace->front_text().empty(); });
      }
      // A check row toggles itself; the handler reads the new state.
      if (const Node* parity = find(view.root, "Parity Twin"); parity && click(c, name, menu_path, parity->id, view.failure)) {
        eventually([&] { return twin.load() >= 0; });
        // Both sides must agree: the action received "off" and the menu's own check mark is off.
        view.twin_unchecked = twin.load() == 0 && menu->checked("parity_twin") == false;
      }
      // The degraded notice comes and goes at the top while the menu is shown.
      (void)menu->insert_item("degraded_notice", 0, "Dictation off: the hotkey stopped");
      // Waiting for the notice as first row, and then for the version row again, keeps a layout
      // read before the change from being taken for the result.
      view.tops_with_notice = tops_once(c, name, menu_path, "Dictation off: the hotkey stopped", view.failure);
      (void)menu->remove_item("degraded_notice");
      view.tops_after_removal = tops_once(c, name, menu_path, "Brindor v1.4.2", view.failure);
    }
    g_object_unref(c);
    done();
  });
  // Blocks until the panel thread posts its quit.
  loop.run();
  // The join makes the panel's writes to `view` visible here and ends its use of `menu`, so it has
  // to come before both the reset and the checks.
  panel.join();
  menu.reset();

  // Checked first, because a failed bus call would otherwise surface as a row of misleading
  // mismatches below.
  ASSERT_TRUE(view.failure.empty()) << view.failure;
  EXPECT_EQ(view.item_id, "merlow-tray");
  // A symbolic icon the panel colours, with the PNG beside it as the fallback.
  EXPECT_TRUE(view.icon_name.ends_with("-symbolic")) << view.icon_name;
  EXPECT_EQ(view.icon_path, icons.path().string());
  EXPECT_TRUE(std::filesystem::exists(icons.path() / (view.icon_name + ".svg"))) << view.icon_name;
  // Cuts the suffix to get the base name: "x-symbolic" leads to "x.png" next to "x-symbolic.svg".
  const std::string fallback = view.icon_name.substr(0, view.icon_name.size() - std::string_view("-symbolic").size());
  EXPECT_EQ(brindor::testing::read_file(icons.path() / (fallback + ".png")), tray::icon::png());
  // Eighteen rows, with "—" for separators. The facts leave recording_gate unset, so there is no
  // recording row although this is a developer build.
  const std::vector<std::string> tops{"Brindor v1.4.2", "Transcription: Starting…", "—", "Start or Stop Dictation",
                                      "Cancel", "Paste Last Transcript", "—", "Open Brindor", "Settings", "Microphone",
                                      "Model", "Help", "Check for Updates", "Dev: Simulate Update Restart",
                                      "Dev: Show HUD surface", "Parity Twin", "—", "Quit"};
  EXPECT_EQ(labels_of(view.root), tops);
  const Node* parity = find(view.root, "Parity Twin");
  ASSERT_NE(parity, nullptr);
  EXPECT_EQ(parity->toggle_state, 1);
  EXPECT_TRUE(view.twin_unchecked);
  const Node* paste_last = find(view.root, "Paste Last Transcript");
  ASSERT_NE(paste_last, nullptr);
  EXPECT_FALSE(paste_last->enabled);
  ASSERT_FALSE(view.tops_with_notice.empty());
  EXPECT_EQ(view.tops_with_notice.front(), "Dictation off: the hotkey stopped");
  // Nineteen rows with the notice, so it was added and replaced nothing; the next check wants the
  // original eighteen back in order.
  EXPECT_EQ(view.tops_with_notice.size(), tops.size() + 1);
  EXPECT_EQ(view.tops_after_removal, tops);
  const Node* help = find(view.root, "Help");
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(labels_of(*help), (std::vector<std::string>{"Brindor Help", "View Logs", "Send Feedback", "Test Paste",
                                                        "Restart Dictation"}));
  const Node* model = find(view.root, "Model");
  ASSERT_NE(model, nullptr);
  const auto meant = entries_meant(models::tray_model_menu::entries_of(model_fixture_rows()));
  // Without a fixed count, the comparison below would also pass if both lists were empty.
  EXPECT_EQ(meant.size(), 6u);
  EXPECT_EQ(entries_seen(*model), meant);
  const Node* version = find(view.root, "Brindor v1.4.2");
  ASSERT_NE(version, nullptr);
  EXPECT_FALSE(version->enabled);
  ASSERT_TRUE(view.clicked);
  EXPECT_EQ(workspace->front_text(), "Brindor paste test ✅");
}

}  // namespace
}  // namespace brindor::app
