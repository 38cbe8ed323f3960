#pragma once
// A private X server for a test: Xvfb on a display number it picks itself
// (-displayfd), the X tools run against it, and fixture windows.
//
//   auto server = XvfbServer::start();          // nullopt: Xvfb cannot start here (skip)
//   auto front = FixtureWindow::start(*server, "BrindorFixture", dir / "front.txt");
//   server->tool("xclip", {"-selection", "clipboard", "-o"});
//
// The fixture window (x11_fixture.cpp) takes the focus, pastes the CLIPBOARD
// on Ctrl+V, types what other keys type, and appends all of it to its file.
// With no window manager on Xvfb it also plays the window manager's two
// parts the front-application code reads: it publishes _NET_ACTIVE_WINDOW
// when it gets the focus, and answers a _NET_ACTIVE_WINDOW request for its
// window by raising and focusing it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/process.h"
#include "support/eventually.h"

namespace brindor::platform::testing {

class XvfbServer {
 public:
  static std::optional<XvfbServer> start();
  XvfbServer(XvfbServer&&) = default;
  XvfbServer& operator=(XvfbServer&&) = default;
  ~XvfbServer();

  const std::string& display() const { return display_; }
  std::vector<std::pair<std::string, std::string>> env() const;
  // Runs an X tool against this display to its end; nullopt when it failed to run or exited non-zero.
  std::optional<std::string> tool(std::string_view name, std::vector<std::string> args) const;
  // Starts a tool that keeps running (xclip serving a selection).
  posix::Child spawn_tool(std::string_view name, std::vector<std::string> args) const;

 private:
  XvfbServer(posix::Child child, std::string display) : child_(std::move(child)), display_(std::move(display)) {}
  posix::Child child_;
  std::string display_;
};

class FixtureWindow {
 public:
  // `terminal_keys`: pastes on Ctrl+Shift+V only and records Ctrl+V as "^V", as a terminal does.
  // `read_after`: a busy window, which asks for the CLIPBOARD that long after the paste keys.
  static std::optional<FixtureWindow> start(const XvfbServer& server, std::string window_class,
                                            std::filesystem::path record, bool terminal_keys = false,
                                            std::chrono::milliseconds read_after = {});
  FixtureWindow(FixtureWindow&&) = default;
  FixtureWindow& operator=(FixtureWindow&&) = default;
  ~FixtureWindow();

  int32_t pid() const { return child_.pid(); }
  const std::string& window_class() const { return class_; }
  // Everything the window has received so far.
  std::string text() const;
  // Waits until the window has received at least `expected` (true) or `timeout` passed.
  bool wait_for_text(const std::string& expected, std::chrono::milliseconds timeout) const;

 private:
  FixtureWindow(posix::Child child, std::string window_class, std::filesystem::path record)
      : child_(std::move(child)), class_(std::move(window_class)), record_(std::move(record)) {}
  posix::Child child_;
  std::string class_;
  std::filesystem::path record_;
};

using brindor::testing::eventually;

}  // namespace brindor::platform::testing
