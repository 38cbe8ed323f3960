#pragma once
// A test with its own Xvfb, one fixture window in front, the X11 desktop
// facilities on that display, a running main loop and a Paster over them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dictation/paste.h"
#include "platform/posix/queue_main_loop.h"
#include "platform/x11/x11_desktop.h"
#include "support/temp_home.h"
#include "x11_session.h"
#include "support/time_scale.h"

namespace brindor::platform::testing {

using namespace std::chrono_literals;

class X11DesktopTest : public ::testing::Test {
 protected:
  static inline const auto kWait = brindor::testing::scaled(10s);

  void SetUp() override;
  void TearDown() override;

  // A Paster over the X11 facilities; its restores run on threads joined by join_restores().
  // Held restores wait for release_restores(): a paste's CLIPBOARD stays until the window has read it.
  enum class Restores { Run, Held };
  dictation::paste::Paster paster(Restores restores = Restores::Run);
  void join_restores();
  // Runs the held restores and joins them.
  void release_restores();
  // A busy window ("SlowReader", asking for the CLIPBOARD `read_after` its
  // paste keys), once it is the front window; nullopt when it never was.
  std::optional<FixtureWindow> start_busy_front(std::chrono::milliseconds read_after);
  // Starts xclip serving `bytes` as `target` and waits until it owns the CLIPBOARD.
  void xclip_owns(std::string_view target, const std::string& bytes);
  // The CLIPBOARD as `target`, read by xclip.
  std::optional<std::string> xclip_reads(std::string_view target);

  brindor::testing::TempHome home_;
  brindor::testing::TempDir dir_;
  std::optional<XvfbServer> server_;
  std::optional<FixtureWindow> front_;
  std::optional<x11::X11Desktop> desktop_;
  posix::QueueMainLoop main_loop_;
  std::thread main_thread_;
  dictation::paste::PasteState state_;
  std::mutex restores_mu_;
  std::vector<std::thread> restores_;
  std::vector<std::function<void()>> held_restores_;
  std::vector<posix::Child> owners_;
};

}  // namespace brindor::platform::testing
