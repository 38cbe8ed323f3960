// Saving the dictionary as CSV: the name and size limits, the folder writer
// with its clean-up, and the command body over the scripted save panel.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/paths.h"
#include "dict_fixture.h"
#include "dictionary/csv_export.h"
#include "platform/sim/sim_file_dialog.h"
#include "support/temp_home.h"
#include "util/runtime.h"

namespace brindor::dictionary::testing {
namespace {

namespace fs = std::filesystem;
using namespace csv_export;

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Begins with the UTF-8 byte order mark and ends its lines with CRLF. A hex escape takes in each
// hex digit that follows it: "w" here and "p" below end it, but a header starting with a to f
// would be swallowed.
const std::string kDictionaryText = "\xEF\xBB\xBFword,heard_as\r\nZorblax,\r\nZorblax,zor blocks\r\n\" lead\",\r\n";
// The quoted field holds a line break, so a writer that altered line ends would fail the byte
// comparison.
const std::string kSnippetsText = "\xEF\xBB\xBFphrase,text,label\r\nsig,\"Best,\r\nMe\",\r\n";

std::vector<ExportFile> files(std::string dictionary = kDictionaryText, std::string snippets = kSnippetsText) {
  return {{"dictionary.csv", std::move(dictionary)}, {"snippets.csv", std::move(snippets)}};
}

// Every name in the folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::ranges::sort(out);
  return out;
}

// cmp(1) against the text, byte for byte.
bool same_bytes(const fs::path& file, const std::string& text) {
  // The expected text goes into a temporary folder of its own, so it does not turn up in the
  // folder whose names are being checked.
  brindor::testing::TempDir dir;
  brindor::testing::write_file(dir.path() / "expected", text);
  return run_program({"cmp", file.string(), (dir.path() / "expected").string()}).status == 0;
}

// Must match the name the export gives its temporary files. The process id fits because the export
// runs in this same process.
std::string tmp_name(std::string_view name) { return fmt::format(".{}.brindor-{}.tmp", name, ::getpid()); }

TEST(ExportFolderName, TheRulesOfTheName) {
  struct Row {
    std::string name;
    bool valid;
  };
  // The limit is 100 characters: a hundred two-byte letters make 200 bytes and still pass. Blanks
  // around a name are allowed, but a name of blanks alone is not, whichever kind of space it uses.
  // The last row, U+00A0, lies just past the C1 control range that the row before it falls in.
  const Row rows[] = {
      {"brindor_export_2026_03_07", true},
      {repeat("a", 100), true},
      {repeat("a", 101), false},
      {repeat("\xC3\xA9", 100), true},  // counted in characters, not bytes
      {repeat("\xC3\xA9", 101), false},
      {" lead and trail ", true},
      {"", false},
      {"   ", false},
      {"\xE3\x80\x80", false},  // ideographic space only
      {".hidden", false},
      {"a.b", true},
      {"a/b", false},
      {"a:b", false},
      {"a\tb", false},
      {"a\x7f", false},
      {"a\xC2\x85", false},  // U+0085, a C1 control
      {"a\xC2\xA0", true},
  };
  for (const auto& row : rows) EXPECT_EQ(valid_export_folder(row.name), row.valid) << row.name;
}

TEST(ExportFiles, ExactlyTheTwoFilesWithinTheSizeLimit) {
  EXPECT_TRUE(valid_export_files(files()));
  // The order of the two files does not matter, but the names must match exactly. Two files of the
  // same name fail although the count is right, and so does a capital D.
  EXPECT_TRUE(valid_export_files({{"snippets.csv", "s"}, {"dictionary.csv", "d"}}));
  EXPECT_EQ(valid_export_files({{"dictionary.csv", ""}, {"dictionary.csv", ""}}).error(), "bad_name");
  EXPECT_EQ(valid_export_files({{"dictionary.csv", ""}}).error(), "bad_name");
  EXPECT_EQ(valid_export_files({{"dictionary.csv", ""}, {"snippets.csv", ""}, {"other.csv", ""}}).error(), "bad_name");
  EXPECT_EQ(valid_export_files({{"Dictionary.csv", ""}, {"snippets.csv", ""}}).error(), "bad_name");
  // The limit applies to both texts together. Two halves reach it exactly, given that
  // kMaxExportBytes is even, and the added "y" goes one byte over.
  const std::string half(kMaxExportBytes / 2, 'x');
  EXPECT_TRUE(valid_export_files(files(half, half)));
  EXPECT_EQ(valid_export_files(files(half, half + "y")).error(), "too_large");
}

TEST(ExportFiles, ReadFromObjectsOrPairs) {
  // Both shapes may be mixed in one list, and an unknown key such as "extra" is ignored.
  auto read = export_files_from_json(util::Json::parse(
      R"([{"name": "dictionary.csv", "text": "d", "extra": 1}, ["snippets.csv", "s"]])"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (std::vector<ExportFile>{{"dictionary.csv", "d"}, {"snippets.csv", "s"}}));
  // In turn: no list at all, an object without its text, a pair with one part, a text that is a
  // number, and an entry that is neither object nor pair.
  for (const char* bad : {R"({})", R"([{"name": "a"}])", R"([["a"]])", R"([["a", 1]])", R"([3])"}) {
    EXPECT_FALSE(export_files_from_json(util::Json::parse(bad))) << bad;
  }
}

class ExportWriteTest : public ::testing::Test {
 protected:
  brindor::testing::TempDir dir_;
};

TEST_F(ExportWriteTest, CreatesTheFolderAndWritesBothFilesByteForByte) {
  const fs::path folder = dir_.path() / "brindor_export_2026_03_07";
  ASSERT_TRUE(write_export_folder(folder, files()));
  // The exact list of names also shows that no temporary file was left behind.
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"dictionary.csv", "snippets.csv"}));
  EXPECT_TRUE(same_bytes(folder / "dictionary.csv", kDictionaryText));
  EXPECT_TRUE(same_bytes(folder / "snippets.csv", kSnippetsText));

  // Again into the same folder: both files replaced.
  ASSERT_TRUE(write_export_folder(folder, {{"snippets.csv", "two"}, {"dictionary.csv", "one"}}));
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"dictionary.csv", "snippets.csv"}));
  EXPECT_TRUE(same_bytes(folder / "dictionary.csv", "one"));
  EXPECT_TRUE(same_bytes(folder / "snippets.csv", "two"));
}

TEST_F(ExportWriteTest, WritesTheLargestExportWhole) {
  // The two sizes add up to exactly kMaxExportBytes, so this is the largest export that is
  // accepted; the "!" below makes it one byte too many.
  const std::string a(kMaxExportBytes - 1000, 'a');
  const std::string b(1000, 'b');
  ASSERT_TRUE(write_export_folder(dir_.path() / "big", files(a, b)));
  EXPECT_TRUE(same_bytes(dir_.path() / "big" / "dictionary.csv", a));
  EXPECT_EQ(write_export_folder(dir_.path() / "bigger", files(a, b + "!")).error(), "too_large");
  // The size is checked before anything is created, so the refused export does not even leave an
  // empty folder.
  EXPECT_FALSE(fs::exists(dir_.path() / "bigger"));
}

TEST_F(ExportWriteTest, APathThatIsNoFolderChangesNothing) {
  const fs::path file = dir_.path() / "plain";
  brindor::testing::write_file(file, "keep");
  EXPECT_EQ(write_export_folder(file, files()).error(), "not_a_folder");
  EXPECT_EQ(brindor::testing::read_file(file), "keep");
  fs::create_directory(dir_.path() / "real");
  // A symbolic link is refused even though it leads to a real folder, and the empty target shows
  // that it was not followed.
  fs::create_directory_symlink(dir_.path() / "real", dir_.path() / "link");
  EXPECT_EQ(write_export_folder(dir_.path() / "link", files()).error(), "not_a_folder");
  EXPECT_TRUE(fs::is_empty(dir_.path() / "real"));
}

TEST_F(ExportWriteTest, EachFailureAnswersWriteFailedAndLeavesNothingOfItsOwn) {
  LogCapture log;
  // A directory under a target's name, in a folder that was there before.
  const fs::path existing = dir_.path() / "existing";
  // A directory cannot be replaced by a file, so snippets.csv fails. dictionary.csv must then be
  // missing as well: a failed export leaves neither file.
  fs::create_directories(existing / "snippets.csv");
  EXPECT_EQ(write_export_folder(existing, files()).error(), "write_failed");
  EXPECT_EQ(names_in(existing), std::vector<std::string>{"snippets.csv"});

  // Another export's temporary file: left alone, ours removed.
  const fs::path busy = dir_.path() / "busy";
  fs::create_directory(busy);
  // Takes the temporary name the export is about to use. The "File exists" in the log shows that
  // the export creates its temporary files only where none exists and does not overwrite one.
  brindor::testing::write_file(busy / tmp_name("snippets.csv"), "theirs");
  EXPECT_EQ(write_export_folder(busy, files()).error(), "write_failed");
  EXPECT_EQ(names_in(busy), std::vector<std::string>{tmp_name("snippets.csv")});
  EXPECT_EQ(brindor::testing::read_file(busy / tmp_name("snippets.csv")), "theirs");
  EXPECT_TRUE(log.contains("dict export: write failed: File exists"));

  // A folder that cannot be made, not even by root: its parent is a regular file.
  brindor::testing::write_file(dir_.path() / "file", "");
  EXPECT_EQ(write_export_folder(dir_.path() / "file" / "child", files()).error(), "write_failed");
  // The folder under "file" never came to be, and nothing else was added beside the entries this
  // test made.
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"busy", "existing", "file"}));
}

// A pipe (as a device node) under a file's name is not replaced by the rename.
TEST_F(ExportWriteTest, WhatIsNotARegularFileIsRefusedAndStays) {
  LogCapture log;
  // Each name is tried in turn, since the obstacle may be met at the first file or only at the
  // second. Either way the pipe must be the only entry left, so the other file is not written on
  // its own.
  for (std::string_view name : {"dictionary.csv", "snippets.csv"}) {
    SCOPED_TRACE(name);
    const fs::path folder = dir_.path() / fmt::format("with-{}", name);
    fs::create_directory(folder);
    ASSERT_EQ(::mkfifo((folder / name).c_str(), 0600), 0);
    EXPECT_EQ(write_export_folder(folder, files()).error(), "write_failed");
    // symlink_status looks at the entry itself; a rename over it would have left a regular file
    // here.
    EXPECT_EQ(fs::symlink_status(folder / name).type(), fs::file_type::fifo);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{std::string(name)});
  }
  EXPECT_TRUE(log.contains("is not a regular file; it was not replaced"));
}

// The data folder holds the program's own files: no export goes there.
TEST_F(ExportWriteTest, TheDataFolderIsNoExportTarget) {
  brindor::testing::TempHome home;
  // The identity applies while this object lives, so app_data_dir() must be asked after it is set.
  const core::paths::ScopedBundleId identity{"io.brindor.test"};
  const fs::path data = core::paths::app_data_dir();
  fs::create_directories(data / "dictionary");
  brindor::testing::write_file(data / "secrets.toml", "keep = true\n");
  const auto before = names_in(data);
  // Three cases: the folder itself, a folder inside it that exists, and one that would still have
  // to be made.
  for (const fs::path& folder : {data, data / "dictionary", data / "export"}) {
    SCOPED_TRACE(folder.string());
    EXPECT_EQ(write_export_folder(folder, files()).error(), "write_failed");
  }
  EXPECT_EQ(names_in(data), before);
  EXPECT_TRUE(fs::is_empty(data / "dictionary"));
  // A folder beside the data folder is accepted, so the rule covers the data folder and what lies
  // in it, not its parent.
  ASSERT_TRUE(write_export_folder(data.parent_path() / "export", files()));
}

// The log folder holds the program's own log: no export goes there either.
TEST_F(ExportWriteTest, TheLogFolderIsNoExportTarget) {
  brindor::testing::TempHome home;
  const core::paths::ScopedBundleId identity{"io.brindor.test"};
  const fs::path logs = core::paths::app_log_dir();
  fs::create_directories(logs);
  brindor::testing::write_file(logs / "client.log", "a log line\n");
  // As with the data folder, the rule holds for the folder itself and for a child that does not
  // exist yet.
  for (const fs::path& folder : {logs, logs / "export"}) {
    SCOPED_TRACE(folder.string());
    EXPECT_EQ(write_export_folder(folder, files()).error(), "write_failed");
  }
  EXPECT_EQ(names_in(logs), std::vector<std::string>{"client.log"});
}

TEST_F(ExportWriteTest, AFailedWriteInAFolderItMadeRemovesThatFolder) {
  // A file size limit makes the second temporary file's write fail after the folder was made.
  const fs::path folder = dir_.path() / "made";
  // The limit is set in a child because it holds for the whole process, and without privileges a
  // lowered hard limit cannot be raised again.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child reports only through its exit status, as a failed check in it would not reach the
  // parent's results. It leaves by _exit, so neither the fixture's clean-up nor googletest's own
  // ending runs twice. SIGXFSZ is ignored because by default it would end the process; ignored, it
  // lets the write fail with an error.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // 100 bytes lie between the two texts: "small" with 5 bytes fits, the 200 bytes of the second
    // file do not.
    rlimit limit{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto written = write_export_folder(folder, files("small", std::string(200, 's')));
    ::_exit(!written && written.error() == "write_failed" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The export made this folder itself, so it must remove it again, unlike the folders above that
  // were there before.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// The simulated dialog answers from a script and records what it was asked, so the command runs
// without a screen.
class ExportSaveTest : public ::testing::Test {
 protected:
  util::Runtime runtime_{util::Runtime::Options{1, 1}};
  platform::sim::SimFileDialog dialog_;
  brindor::testing::TempDir dir_;
};

TEST_F(ExportSaveTest, ACancelledPanelAnswersFalseAndWritesNothing) {
  // No answer is scripted, and the dialog then acts as cancelled. The result has two layers: it
  // holds a value, so there was no error, and that value is false because nothing was saved.
  auto saved = dict_export_save(dialog_, runtime_, "brindor_export_2026_03_07", files(), dir_.path());
  ASSERT_TRUE(saved);
  EXPECT_FALSE(*saved);
  EXPECT_TRUE(fs::is_empty(dir_.path()));
  const auto asked = dialog_.asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, platform::sim::SimFileDialog::Asked::Kind::Save);
  EXPECT_EQ(asked[0].directory, dir_.path());
  EXPECT_EQ(asked[0].file_name, "brindor_export_2026_03_07");
  EXPECT_EQ(asked[0].parent_label, "manage");
}

TEST_F(ExportSaveTest, AChosenFolderIsWrittenAndRefusalsAskNoPanel) {
  dialog_.script(platform::PanelChosen{(dir_.path() / "out").string()});
  auto saved = dict_export_save(dialog_, runtime_, "out", files(), dir_.path());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(*saved);
  EXPECT_TRUE(same_bytes(dir_.path() / "out" / "snippets.csv", kSnippetsText));

  // Names and sizes are checked before the panel opens. The count of 1 below is the single panel
  // of the successful save above.
  EXPECT_EQ(dict_export_save(dialog_, runtime_, ".out", files(), dir_.path()).error(), "bad_name");
  EXPECT_EQ(dict_export_save(dialog_, runtime_, "out", {{"dictionary.csv", ""}}, dir_.path()).error(), "bad_name");
  const std::string half(kMaxExportBytes / 2 + 1, 'x');
  EXPECT_EQ(dict_export_save(dialog_, runtime_, "out", files(half, half), dir_.path()).error(), "too_large");
  EXPECT_EQ(dialog_.asked().size(), 1u);

  // A choice that is a web address and no local path is answered like a cancelled panel, with
  // false.
  dialog_.script(platform::PanelChosen{"https://example.com/out"});
  // Comparing the result with false also rules out an error, since a result that holds an error
  // does not equal any value.
  EXPECT_EQ(dict_export_save(dialog_, runtime_, "out", files(), dir_.path()), false);
}

TEST_F(ExportSaveTest, AFailedPanelIsLoggedAndAnswersWriteFailed) {
  LogCapture log;
  dialog_.script(platform::PanelFailed{"no display"});
  // A panel that breaks is an error, unlike one that is cancelled; its reason goes to the log and
  // the caller gets only the short code.
  EXPECT_EQ(dict_export_save(dialog_, runtime_, "out", files(), dir_.path()).error(), "write_failed");
  EXPECT_TRUE(log.contains("dict export: the save panel did not finish: no display"));
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST(ExportStartFolder, DownloadsThenHome) {
  brindor::testing::TempHome home;
  // Without a user-dirs.dirs file there is no download folder to read, so the home folder is the
  // answer.
  EXPECT_EQ(export_start_folder(), home.path());
  fs::create_directories(home.path() / ".config");
  // $HOME in the entry has to be expanded. The folder "Fetched" is not created here, so it is
  // returned without having to exist.
  brindor::testing::write_file(home.path() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  EXPECT_EQ(export_start_folder(), home.path() / "Fetched");
}

}  // namespace
}  // namespace brindor::dictionary::testing
