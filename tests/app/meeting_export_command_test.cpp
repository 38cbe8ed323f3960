// The export command through the real table and a headless shell over the
// temporary HOME's recordings folder, with the sim's save panel and a panel
// of the test's own that changes the recording while it is open.
#include <gtest/gtest.h>

#include <functional>

#include "meeting_shell.h"
#include "recordings/store/store.h"
#include "samples.h"

namespace brindor::app::commands {
namespace {

namespace fs = std::filesystem;
namespace model = recordings::model;
using brindor::testing::read_file;
using brindor::testing::write_file;
using recordings::testing::kRecId;
using testing::MeetingShell;

// Same form as the command's error reply, compared as whole text: error_of("failed", "io") gives
// error: {"code":"failed","detail":"io"}.
std::string error_of(std::string code, std::string detail) {
  return "error: " + util::Json{{"code", code}, {"detail", detail}}.dump();
}

// A finished recording titled "Design review" with the sample bookmarks, and
// the sample transcript unless `transcript` is false.
void recording(bool transcript = true) {
  const auto lib = recordings::store::Store::open();
  auto m = recordings::testing::sample_manifest();
  m.title = "Design review";
  ASSERT_TRUE(lib.create(m));
  auto b = recordings::testing::sample_bookmarks();
  // The callback edits the stored bookmark file in place, and its empty result means success.
  ASSERT_TRUE(lib.update_bookmarks(kRecId, [&](model::BookmarkFile& f) -> std::expected<void, model::RecError> {
    f.bookmarks = b.bookmarks;
    return {};
  }));
  if (!transcript) return;
  auto t = recordings::testing::sample_transcript();
  t.recording_id = kRecId;
  ASSERT_TRUE(lib.replace_transcript(kRecId, t));
}

// A save panel that runs `while_open` and then answers the path.
class ChangingDialog final : public platform::FileDialog {
 public:
  // Takes the change to make and the path to answer, so one class serves both the rename and the
  // delete below.
  ChangingDialog(std::function<void()> while_open, fs::path answer)
      : while_open_(std::move(while_open)), answer_(std::move(answer)) {}
  platform::PanelAnswer open(const platform::OpenPanelRequest&) override { return platform::PanelCancelled{}; }
  // The order matters: the proposed name is noted first, then the change runs, then the path is
  // answered. The change therefore falls after the command has prepared the panel and before it
  // writes.
  platform::PanelAnswer save(const platform::SavePanelRequest& request) override {
    proposed = request.file_name;
    while_open_();
    return platform::PanelChosen{answer_.string()};
  }
  std::string proposed;

 private:
  std::function<void()> while_open_;
  fs::path answer_;
};

const util::Json kMarkdown = {{"id", kRecId}, {"format", "markdown"}};
const util::Json kJson = {{"id", kRecId}, {"format", "json"}};

TEST(MeetingExportCommand, BeforeTheShellStoredItsHandleTheExportIsNotBuilt) {
  // shell_up is left unset here, which is the state this test is about; the other tests set it to
  // answer true.
  MeetingShell s(core::bundle::kDeveloperId);
  recording();
  EXPECT_EQ(s.call("recordings_export", kMarkdown), error_of("not_built", "export"));
  EXPECT_TRUE(s.dialog().asked().empty());
}

TEST(MeetingExportCommand, ThePanelItsAnswersAndTheFileWritten) {
  MeetingShell s(core::bundle::kDeveloperId);
  s.meetings->shell_up = [] { return true; };
  // Names the downloads folder that the panel is expected to start in; $HOME resolves to the
  // temporary one.
  write_file(s.home.path() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  recording();
  const fs::path target = s.home.path() / "chosen.md";

  // Each answer is scripted just before the call that opens the panel.
  s.dialog().script(platform::PanelCancelled{});
  EXPECT_EQ(s.call("recordings_export", kMarkdown), R"("cancelled")");
  EXPECT_FALSE(fs::exists(target));
  ASSERT_EQ(s.dialog().asked().size(), 1u);
  const auto asked = s.dialog().asked()[0];
  EXPECT_EQ(asked.kind, platform::sim::SimFileDialog::Asked::Kind::Save);
  EXPECT_EQ(asked.file_name, "Design review.md");
  EXPECT_EQ(asked.directory, s.home.path() / "Downloads");
  EXPECT_EQ(asked.parent_label, "manage");
  EXPECT_EQ(asked.filter, platform::FileFilter{}) << "no file-type filter";

  // A long run of one letter, so that leftovers show if the export overwrites only the beginning
  // of the file.
  write_file(target, std::string(10'000, 'x'));
  s.dialog().script(platform::PanelChosen{target.string()});
  EXPECT_EQ(s.call("recordings_export", kMarkdown), R"("saved")");
  const std::string written = read_file(target);
  EXPECT_TRUE(written.starts_with("# Design review")) << written.substr(0, 80);
  // Holds only while the sample recording's own text has no 'x' in it; keep that in mind when
  // changing the samples.
  EXPECT_EQ(written.find('x'), std::string::npos) << "an existing file's content is replaced";

  s.dialog().script(platform::PanelChosen{"file://" + (s.home.path() / "b.json").string()});
  EXPECT_EQ(s.call("recordings_export", kJson), R"("saved")");
  EXPECT_EQ(util::Json::parse(read_file(s.home.path() / "b.json"))["recording"]["title"], "Design review");
  EXPECT_EQ(s.dialog().asked().back().file_name, "Design review bookmarks.json");

  // An address that is not a local file counts as a cancelled panel, not as an error.
  s.dialog().script(platform::PanelChosen{"https://example.org/x.md"});
  EXPECT_EQ(s.call("recordings_export", kMarkdown), R"("cancelled")") << "not a local path";
  s.dialog().script(platform::PanelFailed{"no display"});
  EXPECT_EQ(s.call("recordings_export", kMarkdown), error_of("failed", "panel"));
  // The parent folders do not exist and are not created, so the write fails.
  s.dialog().script(platform::PanelChosen{(s.home.path() / "no" / "such" / "folder.md").string()});
  EXPECT_EQ(s.call("recordings_export", kMarkdown), error_of("failed", "io"));
}

TEST(MeetingExportCommand, WithoutATranscriptMarkdownIsRefusedBeforeThePanelAndJsonIsNot) {
  MeetingShell s(core::bundle::kDeveloperId);
  s.meetings->shell_up = [] { return true; };
  recording(false);
  EXPECT_EQ(s.call("recordings_export", kMarkdown), error_of("invalid", "no_transcript"));
  EXPECT_TRUE(s.dialog().asked().empty());
  // Nothing was scripted, and the sim's panel then answers as cancelled. What counts is that JSON
  // got as far as the panel without a transcript.
  EXPECT_EQ(s.call("recordings_export", kJson), R"("cancelled")");
  EXPECT_EQ(s.dialog().asked().size(), 1u);
  EXPECT_TRUE(s.dialog().asked()[0].directory.empty()) << "no user folders: the system's choice";
  EXPECT_EQ(s.call("recordings_export", {{"id", "rec_mmmmmmmmmmmmmmmmmmmm"}, {"format", "json"}}),
            error_of("not_found", "recording"));
}

TEST(MeetingExportCommand, WhatChangesWhileThePanelIsOpenIsWhatIsWritten) {
  MeetingShell s(core::bundle::kDeveloperId);
  s.meetings->shell_up = [] { return true; };
  recording();
  const fs::path target = s.home.path() / "out.md";
  auto renaming = std::make_unique<ChangingDialog>(
      [] { ASSERT_TRUE(recordings::store::Store::open().rename(kRecId, "Renamed meanwhile")); }, target);
  // Kept because ownership moves to the platform on the next line. The pointer is good until
  // file_dialog is replaced further down.
  auto* dialog = renaming.get();
  s.platform->file_dialog = std::move(renaming);
  EXPECT_EQ(s.call("recordings_export", kMarkdown), R"("saved")");
  EXPECT_EQ(dialog->proposed, "Design review.md") << "the name was fixed when the panel opened";
  // The recording is read again after the panel closes, so the file has the new title although its
  // proposed name had the old one.
  EXPECT_TRUE(read_file(target).starts_with("# Renamed meanwhile"));

  // The first export left this file; it has to go, or the last check could not tell whether
  // anything was written.
  fs::remove(target);
  s.platform->file_dialog = std::make_unique<ChangingDialog>(
      [] { ASSERT_TRUE(recordings::store::Store::open().delete_recording(kRecId)); }, target);
  // The recording existed when the panel opened, so this answer comes from the read after it.
  EXPECT_EQ(s.call("recordings_export", kMarkdown), error_of("not_found", "recording"));
  EXPECT_FALSE(fs::exists(target)) << "nothing written";
}

}  // namespace
}  // namespace brindor::app::commands
