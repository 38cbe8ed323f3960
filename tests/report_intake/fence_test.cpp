/*
 * Runs fenced against real files, folders and links in a temporary directory and checks what it
 * returns for a path, a report part and a reports folder. An accepted path comes back in canonical
 * form, a refused one as a ReportError naming the part. The first test walks a table of paths over
 * one shared folder, so the files must all exist before the table is checked. The second looks at
 * a reports folder that is itself a link, and at a sibling folder with a similar name.
 */
#include "report_intake/fence.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace brindor::report_intake {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

const std::string kZip = std::string("PK\x03\x04", 4) + "archive";
// The explicit length of 16 is needed because the literal holds NUL bytes; built from the bare
// pointer, the string would end after five bytes.
const std::string kWav = std::string("RIFF\x24\0\0\0WAVEfmt ", 16);

TEST(Fenced, AcceptsOnlyRegularFilesOfThePartInsideTheReportsFolder) {
  TempDir dir;
  const fs::path reports = dir.path() / "reports";
  const fs::path outside = dir.path() / "elsewhere";
  fs::create_directories(reports / "sub");
  fs::create_directories(outside);
  write_file(reports / "d.zip", kZip);
  write_file(reports / "sub" / "take.wav", kWav);
  write_file(reports / "D.ZIP", kZip);
  // WAVE fills bytes 8 to 11, so 11 bytes cut off its last letter.
  write_file(reports / "short.wav", kWav.substr(0, 11));
  write_file(reports / "riff.wav", std::string("RIFF\0\0\0\0AVIX", 12));
  // At 18 bytes this is longer than a WAV signature, so its content and not its length must get it
  // refused.
  write_file(reports / "zip.wav", kZip + "padding");
  write_file(reports / "text.zip", "not an archive");
  write_file(outside / "d.zip", kZip);
  fs::create_directories(reports / "x.zip");
  fs::create_symlink(outside / "d.zip", reports / "out.zip");
  fs::create_symlink(reports / "d.zip", reports / "in.zip");
  write_file(reports / "big.wav", kWav);
  // One byte over 10 MiB. Growing the file appends zeros and leaves the WAV signature in front, so
  // size is the only thing wrong with it; edge.wav, at exactly 10 MiB, must pass.
  fs::resize_file(reports / "big.wav", 10'485'761);
  write_file(reports / "edge.wav", kWav);
  fs::resize_file(reports / "edge.wav", 10'485'760);
  write_file(reports / "big.zip", kZip);
  fs::resize_file(reports / "big.zip", 26'214'401);

  struct Case {
    std::string path;
    ReportPart part;
    std::optional<fs::path> accepted;  // the canonical path
    // Must be set in a row whose accepted is empty, since the loop dereferences it there.
    std::optional<ReportError> refusal = std::nullopt;
  };
  const ReportError diag = Attachment{ReportPart::Diagnostics};
  const ReportError audio = Attachment{ReportPart::Audio};
  const Case cases[] = {
      {(reports / "d.zip").string(), ReportPart::Diagnostics, reports / "d.zip"},
      {(reports / "sub" / ".." / "d.zip").string(), ReportPart::Diagnostics, reports / "d.zip"},
      {(reports / "in.zip").string(), ReportPart::Diagnostics, reports / "d.zip"},
      {(reports / "sub" / "take.wav").string(), ReportPart::Audio, reports / "sub" / "take.wav"},
      {(reports / "edge.wav").string(), ReportPart::Audio, reports / "edge.wav"},
      {"reports/d.zip", ReportPart::Diagnostics, std::nullopt, diag},
      {"", ReportPart::Diagnostics, std::nullopt, diag},
      {(reports / "out.zip").string(), ReportPart::Diagnostics, std::nullopt, diag},
      {(outside / "d.zip").string(), ReportPart::Diagnostics, std::nullopt, diag},
      {(reports / "x.zip").string(), ReportPart::Diagnostics, std::nullopt, diag},
      {(reports / "D.ZIP").string(), ReportPart::Diagnostics, std::nullopt, diag},
      {(reports / "missing.zip").string(), ReportPart::Diagnostics, std::nullopt, diag},
      {(reports / "text.zip").string(), ReportPart::Diagnostics, std::nullopt, diag},
      {(reports / "short.wav").string(), ReportPart::Audio, std::nullopt, audio},
      {(reports / "riff.wav").string(), ReportPart::Audio, std::nullopt, audio},
      {(reports / "zip.wav").string(), ReportPart::Audio, std::nullopt, audio},
      {(reports / "d.zip").string(), ReportPart::Audio, std::nullopt, audio},
      {(reports / "big.wav").string(), ReportPart::Audio, std::nullopt, TooLarge{ReportPart::Audio}},
      {(reports / "big.zip").string(), ReportPart::Diagnostics, std::nullopt, TooLarge{ReportPart::Diagnostics}},
      {(reports / "d.zip").string(), ReportPart::Text, std::nullopt, Attachment{ReportPart::Text}},
      {(reports / "d.zip").string(), ReportPart::Body, std::nullopt, Attachment{ReportPart::Body}},
      {reports.string(), ReportPart::Diagnostics, std::nullopt, diag},
  };
  for (const auto& c : cases) {
    auto result = fenced(c.path, c.part, reports);
    if (c.accepted) {
      // ASSERT leaves the test before an empty result could be dereferenced, so the rows after a
      // failing one are not run.
      ASSERT_TRUE(result.has_value()) << c.path << " " << result.error().debug();
      // The expected path is canonicalized too, as the temporary directory may itself be reached
      // through a link.
      EXPECT_EQ(*result, fs::canonical(*c.accepted)) << c.path;
    } else {
      ASSERT_FALSE(result.has_value()) << c.path;
      EXPECT_EQ(result.error(), *c.refusal) << c.path << " " << result.error().debug();
    }
  }
}

TEST(Fenced, AReportsFolderThatIsALinkIsResolvedFirst) {
  TempDir dir;
  const fs::path real = dir.path() / "real-reports";
  fs::create_directories(real);
  fs::create_directory_symlink(real, dir.path() / "reports");
  write_file(real / "d.zip", kZip);
  auto result = fenced((dir.path() / "reports" / "d.zip").string(), ReportPart::Diagnostics, dir.path() / "reports");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, fs::canonical(real / "d.zip"));
  // A sibling whose name only begins like the folder is not inside it.
  fs::create_directories(dir.path() / "real-reports-2");
  write_file(dir.path() / "real-reports-2" / "d.zip", kZip);
  // The content and extension would pass, so only the location can refuse this file.
  EXPECT_FALSE(fenced((dir.path() / "real-reports-2" / "d.zip").string(), ReportPart::Diagnostics, real).has_value());
}

}  // namespace
}  // namespace brindor::report_intake
