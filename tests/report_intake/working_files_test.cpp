/*
 * Exercises the rule that picks out working files by path, the shape test for a bundle's stamp,
 * and the sweep that clears old leftovers from a reports folder. The first two tests judge names
 * alone, while the sweep tests act on a temporary folder. The main sweep test backdates its
 * entries, calls the sweep with a cutoff and the name stem of the current run, then compares the
 * set of names that remain, so a missed deletion and a surplus one both fail.
 */
#include "report_intake/working_files.h"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace brindor::report_intake::working_files {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(WorkingFiles, OnlyDescriptionAudioAndDiagnosticsArchivesDirectlyInTheFolder) {
  const fs::path reports = "/data/reports";
  struct Case {
    fs::path path;
    bool working;
  };
  // The folder must match as a resolved path: "/data/reports/../reports2" starts with the text of
  // the reports folder but leads elsewhere. The middle part may be empty for a diagnostics
  // archive, yet a lone dot or a byte that is not UTF-8 is refused for audio.
  const Case cases[] = {
      {reports / "feedback-audio-1A2B.wav", true},
      {reports / "feedback-diagnostics-20260101-120000Z.zip", true},
      {reports / "feedback-diagnostics-.zip", true},
      {reports / "feedback-diagnostic.zip", false},
      {reports / "feedback-audio-1A2B.wav.part", false},
      {reports / "brindor-report-20260101-120000Z.zip", false},
      {reports / "feedback-audio-..wav", false},
      {reports / "sub" / "feedback-audio-1A2B.wav", false},
      {"/data/other/feedback-audio-1A2B.wav", false},
      {"/data/reports/../reports2/feedback-audio-1A2B.wav", false},
      {reports / "a.wav", false},
      {reports / "feedback-audio-\xff.wav", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_working_file(reports, c.path), c.working) << c.path;
}

TEST(WorkingFiles, BundleStampShape) {
  EXPECT_TRUE(is_bundle_stamp("20260101-120000Z"));
  EXPECT_FALSE(is_bundle_stamp("20260101-120000"));
  EXPECT_FALSE(is_bundle_stamp("20260101_120000Z"));
  EXPECT_FALSE(is_bundle_stamp("2026010a-120000Z"));
  EXPECT_FALSE(is_bundle_stamp("latest"));
}

TEST(WorkingFiles, TheLaunchSweepRemovesOldWorkingFilesAndKeepsTheUsersArchives) {
  TempDir dir;
  const fs::path reports = dir.path() / "reports";
  const auto now = std::chrono::system_clock::now();
  // File times may count from another epoch than the system clock, so each value starts from its
  // own clock's now. Two hours against a cutoff of one leaves a wide margin.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  const auto cutoff = now - std::chrono::hours(1);

  const std::set<std::string> removed = {
      "brindor-report-20260101-120000Z",         // a bundle folder left by a failed step
      "feedback-diagnostics-20260101-120000Z",   // the same for the report form
      "feedback-audio-OTHER.wav.part",           // a partial description file
      "feedback-diagnostics-20260101-120000Z.zip",
      "feedback-audio-OTHER.wav",
  };
  // These are backdated just like the others, so age cannot be what spares them.
  const std::set<std::string> kept_old = {
      "brindor-report-20260101-120000Z.zip",  // the user's own archive
      "outbox",
      "brindor-report-latest",
      "feedback-audio-THISRUN.wav",  // this run's description file
      "feedback-diagnostics-2026.zip.txt",
  };
  const std::set<std::string> folders = {"brindor-report-20260101-120000Z", "feedback-diagnostics-20260101-120000Z",
                                         "outbox", "brindor-report-latest"};
  auto make = [&](const std::string& name) {
    const fs::path p = reports / name;
    if (folders.contains(name)) {
      fs::create_directories(p);
      write_file(p / "inside.txt", "x");
    } else {
      fs::create_directories(reports);
      write_file(p, "x");
    }
    // Comes last because writing inside.txt renews the folder's own modification time.
    fs::last_write_time(p, old);
  };
  for (const auto& n : removed) make(n);
  for (const auto& n : kept_old) make(n);
  // A fresh archive of the report form and a link shaped like an old one stay.
  write_file(reports / "feedback-diagnostics-20270101-120000Z.zip", "x");
  // The link points at an old folder, so following it would make it look due for removal.
  fs::create_symlink(reports / "outbox", reports / "feedback-diagnostics-20250101-120000Z.zip");

  sweep_working_files(reports, "feedback-audio-THISRUN", cutoff);

  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(reports)) left.insert(e.path().filename().string());
  std::set<std::string> expected = kept_old;
  expected.insert("feedback-diagnostics-20270101-120000Z.zip");
  expected.insert("feedback-diagnostics-20250101-120000Z.zip");
  EXPECT_EQ(left, expected);
  // The listing above sees top-level names alone; this shows that nothing was deleted through the
  // link.
  EXPECT_TRUE(fs::exists(reports / "outbox" / "inside.txt"));
}

TEST(WorkingFiles, AMissingFolderEndsTheSweepQuietly) {
  TempDir dir;
  sweep_working_files(dir.path() / "none", "feedback-audio-X", std::chrono::system_clock::now());
  EXPECT_FALSE(fs::exists(dir.path() / "none"));
}

}  // namespace
}  // namespace brindor::report_intake::working_files
