/*
 * Sets up and takes down the desktop each test runs on, and gives the tests their clipboard
 * helpers. SetUp builds in order of need: settings store, X server, front window, desktop
 * connections, then the main loop on its own thread. TearDown finishes the restores while that
 * loop still runs, and closes the server last. Restore jobs reach the fixture through the callback
 * paster installs, and restores_mu_ guards both lists they land in.
 */
#include "x11_desktop_test.h"

#include <signal.h>

#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "platform/sim/sim_keychain.h"
#include "platform/x11/x11_key_synth.h"

namespace brindor::platform::testing {

namespace {

// The paste reads the clipboard settings from the store.
void init_settings_store() {
  // Static because the store is given its address, which must stay valid across all tests in the
  // process.
  static platform::sim::SimKeychain keychain;
  core::paths::init(std::string(core::bundle::kDeveloperId));
  core::secrets::install_keychain(&keychain);
}

}  // namespace

void X11DesktopTest::SetUp() {
  init_settings_store();
  server_ = XvfbServer::start();
  if (!server_) GTEST_SKIP() << "Xvfb cannot start here (is the xvfb package installed?)";
  front_ = FixtureWindow::start(*server_, "BrindorFixture", dir_.path() / "front.txt");
  ASSERT_TRUE(front_) << "the fixture window did not start";
  desktop_ = x11::open_desktop(server_->display());
  ASSERT_TRUE(desktop_) << "no X11 desktop on " << server_->display();
  main_thread_ = std::thread([this] { main_loop_.run(); });
  ASSERT_TRUE(eventually([&] { return main_loop_.is_running(); }, kWait));
}

void X11DesktopTest::TearDown() {
  release_restores();
  // GoogleTest calls TearDown even after SetUp skipped or failed, so the loop thread may never
  // have started.
  if (main_thread_.joinable()) {
    main_loop_.quit(0);
    main_thread_.join();
  }
  for (auto& owner : owners_) {
    owner.signal_group(SIGTERM);
    owner.wait();
  }
  desktop_.reset();  // our connections close before the server goes
  front_.reset();
  server_.reset();
}

// The Paster gets raw pointers into desktop_ and this fixture, so it must not be used once
// desktop_ is reset.
dictation::paste::Paster X11DesktopTest::paster(Restores restores) {
  dictation::paste::PasteDeps deps;
  deps.pasteboard = desktop_->pasteboard.get();
  deps.keys = desktop_->key_synth.get();
  deps.layout = desktop_->keyboard_layout.get();
  deps.accessibility = desktop_->accessibility.get();
  deps.workspace = desktop_->workspace.get();
  deps.main_loop = &main_loop_;
  deps.state = &state_;
  deps.start_restore = [this, restores](std::function<void()> job) {
    std::lock_guard lock(restores_mu_);
    if (restores == Restores::Held) {
      held_restores_.push_back(std::move(job));
    } else {
      restores_.emplace_back(std::move(job));
    }
  };
  return dictation::paste::Paster(std::move(deps));
}

void X11DesktopTest::join_restores() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(restores_mu_);
    // Joining happens outside the lock, as start_restore takes the same mutex and would otherwise
    // block against a join in progress.
    threads.swap(restores_);
  }
  for (auto& t : threads) t.join();
}

void X11DesktopTest::release_restores() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard lock(restores_mu_);
    held.swap(held_restores_);
  }
  // Held jobs run one after another on the calling thread. The list was emptied first, so the call
  // TearDown makes after a test's own release runs none twice.
  for (auto& job : held) job();
  join_restores();
}

std::optional<FixtureWindow> X11DesktopTest::start_busy_front(std::chrono::milliseconds read_after) {
  auto busy = FixtureWindow::start(*server_, "SlowReader", dir_.path() / "slow.txt", false, read_after);
  auto* synth = dynamic_cast<x11::X11KeySynth*>(desktop_->key_synth.get());
  if (!busy || !synth) return std::nullopt;
  if (!eventually([&] { return synth->front_window_class().second == "SlowReader"; }, kWait)) return std::nullopt;
  return busy;
}

void X11DesktopTest::xclip_owns(std::string_view target, const std::string& bytes) {
  const auto file = dir_.path() / "xclip-input";
  brindor::testing::write_file(file, bytes);
  // Read before xclip starts: a count taken later could already include its takeover, and the wait
  // would time out.
  const auto before = desktop_->pasteboard->change_count();
  owners_.push_back(server_->spawn_tool(
      "xclip", {"-quiet", "-selection", "clipboard", "-t", std::string(target), "-i", file.string()}));
  ASSERT_TRUE(eventually([&] { return desktop_->pasteboard->change_count() != before; }, kWait))
      << "xclip did not take the CLIPBOARD";
}

std::optional<std::string> X11DesktopTest::xclip_reads(std::string_view target) {
  return server_->tool("xclip", {"-selection", "clipboard", "-o", "-t", std::string(target)});
}

}  // namespace brindor::platform::testing
