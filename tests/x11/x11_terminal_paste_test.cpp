// The paste into a terminal emulator: Ctrl+V there does not paste (xterm
// inserts the next character literally), so the keys follow the front
// window's WM_CLASS: Ctrl+Shift+V in terminals, Shift+Insert in xterm with
// the text on PRIMARY too (until the restore), Ctrl+V everywhere else.
#include <signal.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "platform/x11/terminal_paste.h"
#include "platform/x11/x11_key_synth.h"
#include "x11_desktop_test.h"

namespace brindor::platform::testing {
namespace {

using x11::PasteKeys;

TEST(TerminalPasteKeys, TheFrontWindowsClassChoosesTheKeys) {
  struct Case {
    const char* instance;
    const char* window_class;
    PasteKeys keys;
  };
  const Case cases[] = {
      {"xterm", "XTerm", PasteKeys::ShiftInsert},
      {"uxterm", "UXTerm", PasteKeys::ShiftInsert},
      {"urxvt", "URxvt", PasteKeys::CtrlShiftV},
      {"gnome-terminal-server", "Gnome-terminal", PasteKeys::CtrlShiftV},
      {"konsole", "konsole", PasteKeys::CtrlShiftV},
      {"xfce4-terminal", "Xfce4-terminal", PasteKeys::CtrlShiftV},
      {"tilix", "Tilix", PasteKeys::CtrlShiftV},
      {"terminator", "Terminator", PasteKeys::CtrlShiftV},
      {"Alacritty", "Alacritty", PasteKeys::CtrlShiftV},
      {"kitty", "kitty", PasteKeys::CtrlShiftV},
      {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", PasteKeys::CtrlShiftV},
      {"foot", "foot", PasteKeys::CtrlShiftV},
      {"st-256color", "st-256color", PasteKeys::CtrlShiftV},
      {"", "URxvt", PasteKeys::CtrlShiftV},         // the class alone
      {"kitty", "", PasteKeys::CtrlShiftV},         // the instance alone
      {"mousepad", "Mousepad", PasteKeys::CtrlV},
      {"gedit", "Gedit", PasteKeys::CtrlV},
      {"Navigator", "firefox", PasteKeys::CtrlV},
      {"xtermish", "Xtermish", PasteKeys::CtrlV},   // a name is matched whole
      {"stx", "Stx", PasteKeys::CtrlV},
      {"", "", PasteKeys::CtrlV},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.instance) + " / " + c.window_class);
    EXPECT_EQ(x11::paste_keys_for_class(c.instance, c.window_class), c.keys);
  }
}

using X11TerminalPasteTest = X11DesktopTest;

TEST_F(X11TerminalPasteTest, AWindowThatKeysLikeATerminalGetsTheTranscriptByItsClass) {
  struct Case {
    const char* window_class;
    const char* lands;  // what the terminal-keyed window records
  };
  const Case cases[] = {
      {"URxvt", "into urxvt"},
      {"Gnome-terminal", "into gnome terminal"},
      {"kitty", "into kitty"},
      {"Mousepad", "^V"},  // not a terminal: Ctrl+V, which such a window does not paste on
  };
  auto pasting = paster();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window_class);
    auto window = FixtureWindow::start(*server_, c.window_class, dir_.path() / fmt::format("term{}.txt", n++), true);
    ASSERT_TRUE(window);
    auto* synth = dynamic_cast<x11::X11KeySynth*>(desktop_->key_synth.get());
    ASSERT_TRUE(synth);
    ASSERT_TRUE(eventually([&] { return synth->front_window_class().second == c.window_class; }, kWait));
    const std::string text = std::string(c.lands) == "^V" ? "not for a terminal" : c.lands;
    ASSERT_TRUE(pasting.paste_text_impl(text, 500, std::nullopt, std::nullopt)) << "the paste failed";
    EXPECT_TRUE(window->wait_for_text(c.lands, kWait)) << "the window got: " << window->text();
    join_restores();
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// xterm pastes PRIMARY on Shift+Insert: the transcript goes there for the
// paste, and then PRIMARY is given back as the user had it, as CLIPBOARD is.
TEST_F(X11TerminalPasteTest, TheTranscriptLandsInXtermAndTheUsersPrimaryComesBack) {
  const auto typed = dir_.path() / "xterm-input";
  // The shell reads what the terminal sends, a character at a time, into a file.
  auto xterm = server_->spawn_tool(
      "xterm", {"-class", "XTerm", "-e", "sh", "-c", "stty -icanon -echo; exec cat > '" + typed.string() + "'"});
  const auto id = server_->tool("xdotool", {"search", "--sync", "--onlyvisible", "--class", "XTerm"});
  ASSERT_TRUE(id) << "xterm did not map";
  const std::string window = id->substr(0, id->find('\n'));
  ASSERT_TRUE(server_->tool("xdotool", {"windowfocus", "--sync", window}));
  // No window manager: the focus, not the fixture's _NET_ACTIVE_WINDOW, says which window is in front.
  ASSERT_TRUE(server_->tool("xprop", {"-root", "-remove", "_NET_ACTIVE_WINDOW"}));
  auto* synth = dynamic_cast<x11::X11KeySynth*>(desktop_->key_synth.get());
  ASSERT_TRUE(synth);
  ASSERT_TRUE(eventually([&] { return synth->front_window_class().second == "XTerm"; }, kWait))
      << synth->front_window_class().second;
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(typed); }, kWait));
  xclip_owns("UTF8_STRING", "the user's own clipboard");
  const auto primary = [&] { return server_->tool("xclip", {"-selection", "primary", "-o"}); };

  struct Case {
    const char* what;
    std::optional<std::string> selected;  // what the user's PRIMARY holds before the paste
    const char* dictated;
  };
  const Case cases[] = {
      {"no selection", std::nullopt, "echo dictated into xterm"},
      {"a selection of the user's", "the user's own selection", "echo dictated again"},
  };
  auto pasting = paster();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.selected) {
      const auto file = dir_.path() / "primary-input";
      brindor::testing::write_file(file, *c.selected);
      owners_.push_back(server_->spawn_tool("xclip", {"-quiet", "-selection", "primary", "-i", file.string()}));
      ASSERT_TRUE(eventually([&] { return primary() == c.selected; }, kWait)) << "xclip did not take PRIMARY";
    }
    ASSERT_TRUE(pasting.paste_text_impl(c.dictated, 500, std::nullopt, std::nullopt));
    EXPECT_TRUE(eventually([&] { return read_file(typed).find(c.dictated) != std::string::npos; }, kWait))
        << "xterm got: " << read_file(typed);
    join_restores();
    EXPECT_EQ(xclip_reads("UTF8_STRING"), "the user's own clipboard");
    EXPECT_EQ(primary(), c.selected);  // xclip's -o fails on a PRIMARY nobody owns
  }
  xterm.signal_group(SIGTERM);
  xterm.wait();
}

}  // namespace
}  // namespace brindor::platform::testing
