// The file panels as GTK file choosers on a private Xvfb: xdotool answers
// them as a user would, and the import and export bodies act on the answer.
#include <gtest/gtest.h>

#include <future>

#include "dictionary/csv_export.h"
#include "dictionary/import_sources.h"
#include "gtk_harness.h"
#include "platform/gtk/gtk_file_dialog.h"
#include "platform/posix/process.h"
#include "support/temp_home.h"
#include "util/runtime.h"

namespace brindor::shell::gtk::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each test gets a shell with one window, "manage", and a dialog that works on that shell's loop.
// The call under test blocks until its panel is answered, so the tests run it on a std::async
// thread and keep their own thread free to play the user.
class FileDialogOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = GtkDesktop::get();
    if (!desktop_) GTEST_SKIP() << "Xvfb or GTK cannot start here; the GTK file panels are not tested";
    if (!platform::posix::find_program("xdotool") || !platform::posix::find_program("xprop")) {
      GTEST_SKIP() << "xdotool or xprop is missing (scripts/setup-deps installs them)";
    }
    shell_.emplace(*desktop_, blank_pages());
    WindowConfig manage;
    manage.label = "manage";
    manage.title = "brindor-file-dialog-parent";
    manage.size = {400, 300};
    ASSERT_TRUE(shell_->handle().create_window(manage).has_value());
    manage_id_ = window_named("brindor-file-dialog-parent");
    ASSERT_FALSE(manage_id_.empty());
    dialog_.emplace(shell_->loop());
  }
  void TearDown() override {
    // The dialog goes first, while the shell whose loop it was given still stands. GoogleTest also
    // comes here after a skip or a failed assertion in SetUp; resetting an empty optional does
    // nothing.
    dialog_.reset();
    shell_.reset();
    runtime_.shutdown();
  }

  // The first X window whose name matches, waited for.
  std::string window_named(const std::string& pattern) {
    std::string id;
    // The result of the wait is not used: if no window turns up, id stays empty, and the callers
    // assert on that.
    eventually([&] {
      auto found = x_tool(*desktop_, "xdotool", {"search", "--onlyvisible", "--name", pattern});
      if (!found || found->empty()) return false;
      // xdotool prints one id to a line; with no newline, find gives npos and the whole text is
      // kept.
      id = found->substr(0, found->find('\n'));
      return true;
    });
    return id;
  }
  // Focuses the panel and types into it.
  void answer(const std::string& panel, const std::vector<std::vector<std::string>>& keys) {
    ASSERT_TRUE(x_tool(*desktop_, "xdotool", {"windowfocus", "--sync", panel}));
    std::this_thread::sleep_for(300ms);  // the chooser settles its focus widget after mapping
    for (auto args : keys) ASSERT_TRUE(x_tool(*desktop_, "xdotool", std::move(args)));
  }

  GtkDesktop* desktop_ = nullptr;
  std::optional<GtkShell> shell_;
  std::optional<platform::gtk::GtkFileDialog> dialog_;
  std::string manage_id_;
  util::Runtime runtime_{util::Runtime::Options{1, 2}};
  brindor::testing::TempDir dir_;
};

// Each text opens with the UTF-8 byte order mark. A \x escape swallows all hex digits that follow
// it, which works here because w and p are not among them.
const std::vector<dictionary::csv_export::ExportFile> kFiles = {{"dictionary.csv", "\xEF\xBB\xBFword,heard_as\r\n"},
                                                                 {"snippets.csv", "\xEF\xBB\xBFphrase,text,label\r\n"}};

TEST_F(FileDialogOnX11, ATypedPathInTheSavePanelIsWhereTheExportWrites) {
  const fs::path target = dir_.path() / "typed_export";
  auto saved = std::async(std::launch::async, [&] {
    return dictionary::csv_export::dict_export_save(*dialog_, runtime_, "brindor_export_2026_03_07", kFiles,
                                                    dir_.path());
  });
  // xdotool takes the name as a regular expression; the anchors keep out titles that merely
  // contain the word.
  const std::string panel = window_named("^Save$");
  ASSERT_FALSE(panel.empty());
  const auto transient = x_tool(*desktop_, "xprop", {"-id", panel, "WM_TRANSIENT_FOR"});
  ASSERT_TRUE(transient);
  // xdotool gives ids in decimal and xprop in hex, so 4194307 is looked for as 0x400003.
  EXPECT_NE(transient->find(fmt::format("0x{:x}", std::stoul(manage_id_))), std::string::npos) << *transient;
  // Ctrl+A selects the suggested name, so that the typed path replaces it and is not added to it.
  answer(panel, {{"key", "--clearmodifiers", "ctrl+a"}, {"type", "--delay", "20", target.string()}, {"key", "Return"}});
  ASSERT_EQ(saved.wait_for(20s), std::future_status::ready);
  auto answer_value = saved.get();
  ASSERT_TRUE(answer_value) << answer_value.error();
  // A result without an error is not yet a save: a cancelled panel gives false, as the next test
  // shows.
  EXPECT_TRUE(*answer_value);
  EXPECT_EQ(brindor::testing::read_file(target / "dictionary.csv"), kFiles[0].text);
  EXPECT_EQ(brindor::testing::read_file(target / "snippets.csv"), kFiles[1].text);
}

TEST_F(FileDialogOnX11, EscapeCancelsTheSavePanel) {
  auto saved = std::async(std::launch::async, [&] {
    return dictionary::csv_export::dict_export_save(*dialog_, runtime_, "brindor_export_2026_03_07", kFiles,
                                                    dir_.path());
  });
  const std::string panel = window_named("^Save$");
  ASSERT_FALSE(panel.empty());
  answer(panel, {{"key", "Escape"}});
  ASSERT_EQ(saved.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(saved.get(), false);
  // Cancelling must not leave even an empty export folder behind.
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(FileDialogOnX11, TheOpenPanelReturnsTheChosenSettingsFile) {
  const fs::path home = dir_.path() / "home";
  const fs::path settings = dictionary::dict_import::superwhisper_settings_dir(home);
  fs::create_directories(settings);
  const fs::path chosen = settings / "exported.json";
  brindor::testing::write_file(chosen, R"({"vocabulary": ["Zorblax"]})");
  auto picked = std::async(std::launch::async, [&] {
    return dictionary::dict_import::pick_superwhisper(*dialog_, runtime_, home, false);
  });
  const std::string panel = window_named("^Open$");
  ASSERT_FALSE(panel.empty());
  // Ctrl+L brings up the chooser's location field, which takes a full path.
  answer(panel, {{"key", "ctrl+l"}, {"type", "--delay", "20", chosen.string()}, {"key", "Return"}});
  ASSERT_EQ(picked.wait_for(20s), std::future_status::ready);
  auto text = picked.get();
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, std::optional<std::string>(R"({"vocabulary": ["Zorblax"]})"));
}

TEST_F(FileDialogOnX11, AskingOnTheMainThreadFailsInsteadOfWaitingOnItself) {
  // Starts as another alternative, so that PanelFailed can only have come from open.
  platform::PanelAnswer answer = platform::PanelCancelled{};
  // on_gtk runs this on the thread that would have to serve the panel; waiting there for the
  // answer would never end.
  shell_->on_gtk([&](GtkFrontEnd&) { answer = dialog_->open({dir_.path(), {"JSON", "json"}, "manage"}); });
  EXPECT_TRUE(std::holds_alternative<platform::PanelFailed>(answer));
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
