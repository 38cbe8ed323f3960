// The archive checks over archives built by tests/updater/make_archives.py
// (Python's tarfile and plistlib, GNU tar): one table of every edge of the
// walk, the property-list forms and the version and identity decisions.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/posix/process.h"
#include "support/temp_home.h"
#include "updater/property_list.h"
#include "updater/updater_archive.h"
#include "support/time_scale.h"

namespace brindor::updater::archive {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;

constexpr std::string_view kBundle = "io.brindor.test";

// EXPECT rather than ASSERT, because a function that returns a value cannot hold a fatal
// assertion. A literal that does not parse fails the test, and the run goes on with a default
// Version.
Version v(std::string_view text) {
  auto parsed = util::semver::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Version{});
}

// "accepted 1.4.0", "refused <detail>", "unreadable", ...: one line per outcome.
std::string describe(const ArchiveCheck& outcome) {
  // std::visit needs an overload for every alternative of ArchiveCheck, so a new outcome type does
  // not compile until it gets its text here.
  struct Visitor {
    std::string operator()(const Accepted& o) const { return "accepted " + o.version.text(); }
    std::string operator()(const NotNewer& o) const { return "not_newer " + o.version.text(); }
    std::string operator()(const VersionMismatch& o) const { return "mismatch " + o.version.text(); }
    std::string operator()(const IdentityMismatch& o) const { return "identity " + o.version.text(); }
    std::string operator()(const Unusable& u) const {
      // Three kinds are tested by name and what remains prints as not_semver, so a kind added
      // later needs its own line above the last return. Unreadable prints the bare word, without
      // its detail.
      const auto& k = u.error.kind;
      if (std::holds_alternative<ArchiveVersionError::Unreadable>(k)) return "unreadable";
      if (std::holds_alternative<ArchiveVersionError::NoInfoPlist>(k)) return "no_info_plist " + u.error.detail();
      if (std::holds_alternative<ArchiveVersionError::Refused>(k)) return "refused " + u.error.detail();
      return "not_semver " + u.error.detail();
    }
  };
  return std::visit(Visitor{}, outcome);
}

class ArchiveCheckTable : public ::testing::Test {
 protected:
  // Runs once for the suite. The script writes the archives into one directory that the tests
  // share, which works because they read from it and write nothing there.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    platform::posix::SpawnSpec spec{.program = "/usr/bin/python3"};
    spec.args = {std::string(BRINDOR_TEST_SOURCE_DIR) + "/tests/updater/make_archives.py", dir_->path().string()};
    spec.env = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}};
    auto child = platform::posix::spawn(spec);
    ASSERT_TRUE(child);
    auto status = child->wait_for(brindor::testing::scaled(60s));
    // An absent status is tested before its code is read, so both a child without a result and a
    // non-zero exit end up in the same failure.
    ASSERT_TRUE(status && status->code == 0) << "make_archives.py failed";
  }
  static void TearDownTestSuite() {
    // The directory is held by pointer so that its destructor runs at the end of the suite and not
    // during static destruction.
    delete dir_;
    dir_ = nullptr;
  }
  // Takes the name without its suffix: "xml" reads xml.tar.gz from the shared directory. Rows such
  // as plain_tar and not_gzip go through the same suffix although their content is something else.
  static std::string archive(std::string_view name) {
    return read_file(dir_->path() / fmt::format("{}.tar.gz", name));
  }
  static TempDir* dir_;
};
TempDir* ArchiveCheckTable::dir_ = nullptr;

// The two versions have defaults, so a row names them just where the version decision is what it
// tests. Mind the order: a row gives expected before floor, while check_archive takes the floor
// first.
struct Case {
  std::string_view archive;
  std::string_view outcome;
  std::string_view expected = "1.4.0";
  std::string_view floor = "1.3.0";
};

TEST_F(ArchiveCheckTable, EveryCaseGivesItsOutcome) {
  // The cap is 1024 * 1024 = 1048576 bytes and is inclusive: at_cap is accepted and over_cap, one
  // byte more, is refused. The string stands before the table because the row keeps a view into
  // it.
  const std::string cap = "refused Info.plist is 1048577 bytes, above the 1048576 byte cap";
  const Case cases[] = {
      {"xml", "accepted 1.4.0"},
      {"binary", "accepted 1.4.0"},
      {"text", "accepted 1.4.0"},
      {"ustar", "accepted 1.4.0"},
      {"gnu_tar", "accepted 1.4.0"},
      {"gnu_tar_posix", "accepted 1.4.0"},
      {"at_cap", "accepted 1.4.0"},
      {"over_cap", cap},
      {"upper_case", "refused CONTENTS/INFO.PLIST is spelled unlike Contents/Info.plist, the exact name the installer reads"},
      {"both_spellings", "refused ambiguous: more than one entry lands on Contents/Info.plist"},
      {"contents_symlink", "refused Contents is a link, which would redirect the Info.plist write"},
      {"contents_hardlink", "refused Contents is a link, which would redirect the Info.plist write"},
      {"plist_symlink", "refused Info.plist is not a regular file"},
      {"plist_directory", "refused Info.plist is not a regular file"},
      {"climbing", "refused an entry path climbs with .., which the plugin would write outside its extraction directory"},
      {"climbing_after_plist",
       "refused an entry path climbs with .., which the plugin would write outside its extraction directory"},
      {"unicode_climbing",
       "refused an entry path climbs with .., which the plugin would write outside its extraction directory"},
      {"leading_dotdot", "accepted 1.4.0"},
      {"no_top_folder", "no_info_plist no <App>.app/Contents/Info.plist entry"},
      // "tar -czf x.tar.gz ./App.app": the "./" is no component, App.app is the top folder.
      {"leading_dot", "accepted 1.4.0"},
      {"absolute", "refused the entry path /App.app/Contents/Info.plist is absolute, which the installer refuses"},
      {"repeated_separators", "accepted 1.4.0"},
      {"dotted_capital_i", "no_info_plist no <App>.app/Contents/Info.plist entry"},
      {"white_space_version", "accepted 1.4.0"},
      {"short_version", R"(not_semver CFBundleShortVersionString "1.4" is not semver)"},
      {"escaped_version", R"(not_semver CFBundleShortVersionString "1.4\"\\\tx\u{7}" is not semver)"},
      {"build_metadata", "mismatch 1.4.0+7"},
      {"equal_floor", "not_newer 1.3.0", "1.3.0", "1.3.0"},
      {"xml", "not_newer 1.4.0", "1.4.0", "1.4.0"},
      {"xml", "not_newer 1.4.0", "1.4.0", "1.5.0"},
      {"identifier_case", "identity 1.4.0"},
      {"identifier_missing", "identity 1.4.0"},
      {"identifier_not_string", "identity 1.4.0"},
      {"not_dictionary", "refused Info.plist is not a dictionary"},
      {"no_version", "refused Info.plist has no string CFBundleShortVersionString"},
      {"version_not_string", "refused Info.plist has no string CFBundleShortVersionString"},
      {"empty_archive", "no_info_plist no <App>.app/Contents/Info.plist entry"},
      {"not_gzip", "unreadable"},
      {"truncated", "unreadable"},
      {"plain_tar", "unreadable"},
      {"gzip_of_garbage", "unreadable"},
  };
  for (const auto& c : cases) {
    // The version decisions can be traced with the defaults, floor 1.3.0 and expected 1.4.0. A
    // bundled 1.4.0+7 is a mismatch, so build metadata counts in the comparison. With the floor
    // raised to 1.4.0, the bundled 1.4.0 is not newer although it equals the expected version: the
    // floor has to be passed, not just reached.
    const auto outcome = check_archive(v(c.floor), v(c.expected), kBundle, archive(c.archive));
    // A non-fatal check, so one wrong row does not hide the rows after it; the archive name tells
    // which row failed.
    EXPECT_EQ(describe(outcome), c.outcome) << c.archive;
  }
}

TEST_F(ArchiveCheckTable, AnUnparsableInfoPlistNamesTheParsersMessage) {
  const auto outcome = check_archive(v("1.3.0"), v("1.4.0"), kBundle, archive("garbage_plist"));
  // Compares the prefix alone. What follows the line number is the parser's own wording, which may
  // change without breaking this test.
  EXPECT_TRUE(describe(outcome).starts_with("refused Info.plist did not parse: line 1: ")) << describe(outcome);
}

TEST_F(ArchiveCheckTable, RefusalWordsAndCarriedVersions) {
  const auto floor = v("1.3.0");
  const auto expected = v("1.4.0");
  // nullopt stands for an accepted archive, which has no refusal word. The words are coarser than
  // the texts of describe: a missing Info.plist, one without a version and one that does not parse
  // share archive_version_missing, although describe prints the last two as "refused".
  const std::pair<std::string_view, std::optional<std::string_view>> words[] = {
      {"xml", std::nullopt},
      {"build_metadata", "archive_version_mismatch"},
      {"identifier_case", "archive_identity_mismatch"},
      {"not_gzip", "archive_unreadable"},
      {"no_top_folder", "archive_version_missing"},
      {"no_version", "archive_version_missing"},
      {"garbage_plist", "archive_version_missing"},
      {"climbing", "archive_refused"},
      {"contents_symlink", "archive_refused"},
      {"upper_case", "archive_refused"},
      {"short_version", "archive_version_not_semver"},
  };
  for (const auto& [name, word] : words) {
    EXPECT_EQ(refusal_word(check_archive(floor, expected, kBundle, archive(name))), word) << name;
  }
  // Floor and expected are both 1.4.0 here, so the archive matches what was asked for and is still
  // turned down as not newer.
  EXPECT_EQ(refusal_word(check_archive(expected, expected, kBundle, archive("xml"))), "archive_version_not_newer");
  // A mismatch still carries the version found in the bundle, build metadata included. An archive
  // that cannot be read has none to carry, so the next line expects an empty result.
  EXPECT_EQ(bundle_version(check_archive(floor, expected, kBundle, archive("build_metadata")))->text(), "1.4.0+7");
  EXPECT_FALSE(bundle_version(check_archive(floor, expected, kBundle, archive("not_gzip"))));
}

TEST(ArchiveText, ClipCountsCharactersNotBytes) {
  // 120 characters is the longest text that stays whole. One more gives the first 120 and three
  // dots, so a clipped text is 123 characters long.
  const std::string exactly(120, 'a');
  EXPECT_EQ(clip(exactly), exactly);
  EXPECT_EQ(clip(exactly + "b"), exactly + "...");
  std::string accents;
  // Each of these letters takes two bytes in UTF-8, so the text is 242 bytes. A cut at 120 bytes
  // would keep 60 letters; the expected result keeps 120 letters, which is 240 bytes, and the
  // dots.
  for (int i = 0; i < 121; ++i) accents += "\u00e9";
  std::string first;
  for (int i = 0; i < 120; ++i) first += "\u00e9";
  EXPECT_EQ(clip(accents), first + "...");
  EXPECT_EQ(clip(""), "");
}

TEST(ArchiveText, QuotedEscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(quoted("1.4"), "\"1.4\"");
  // The length of 15 is given because the text holds a NUL, at which a view made from the bare
  // literal would end. NUL, tab, carriage return and line feed have short escapes; the other two
  // controls come out as hexadecimal code points.
  EXPECT_EQ(quoted(std::string_view("a\"b\\c\0d\te\rf\ng\x1b\x7f", 15)), R"("a\"b\\c\0d\te\rf\ng\u{1b}\u{7f}")");
  // The accented letter passes unchanged, while U+0085 is a control character above ASCII and is
  // escaped. A test for bytes below 0x20 would miss it.
  EXPECT_EQ(quoted("caf\u00e9 \u0085"), "\"caf\u00e9 \\u{85}\"");
  EXPECT_EQ(quoted("it's"), "\"it's\"");
}

TEST(ArchiveText, NotSemverDetailClipsTheWholeLine) {
  ArchiveVersionError e{ArchiveVersionError::NotSemver{std::string(200, '9')}};
  const std::string detail = e.detail();
  EXPECT_TRUE(detail.starts_with("CFBundleShortVersionString \"999"));
  EXPECT_TRUE(detail.ends_with("..."));
  // The name, a space and the opening quote take 28 characters, which leaves 92 nines up to the
  // limit of 120; the three dots make 123. The closing quote and the words after it are cut off,
  // as the clip covers the finished line and not the quoted version alone.
  EXPECT_EQ(detail.size(), 123u);
}

TEST(InstallFloor, TheHigherOfRunningAndTheFloor) {
  EXPECT_EQ(install_floor(v("1.2.0"), std::nullopt).text(), "1.2.0");
  EXPECT_EQ(install_floor(v("1.2.0"), v("1.1.9")).text(), "1.2.0");
  EXPECT_EQ(install_floor(v("1.2.0"), v("1.2.0")).text(), "1.2.0");
  // A pre-release of a higher version outranks the running release: 1.3.0-rc.1 is above 1.2.0.
  EXPECT_EQ(install_floor(v("1.2.0"), v("1.3.0-rc.1")).text(), "1.3.0-rc.1");
  // Build metadata takes part in the order here, unlike in semver precedence, so 1.2.0+1 is above
  // 1.2.0.
  EXPECT_EQ(install_floor(v("1.2.0"), v("1.2.0+1")).text(), "1.2.0+1");
}

TEST(PropertyListText, ReadsTheOldFormWithEscapesAndComments) {
  auto top = property_list::read_text(
      "{ /* c */ a = \"x\\ty\\\"\\U00e9\\101\"; b = bare.word-1; c = (1, {d = e;}, <00ff>,); // end\n"
      "  'q' = 'single'; a2 = \"\\UD83D\\UDE00\"; }");
  ASSERT_TRUE(top) << top.error();
  EXPECT_TRUE(top->is_dictionary);
  // The escapes in turn: \t is a tab, \" a quote, \U00e9 the accented letter, and \101 is octal
  // for 65, the letter A.
  EXPECT_EQ(top->strings.at("a"), "x\ty\"\u00e9A");
  EXPECT_EQ(top->strings.at("b"), "bare.word-1");
  EXPECT_EQ(top->strings.at("q"), "single");
  // Two \U escapes form one surrogate pair: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
  EXPECT_EQ(top->strings.at("a2"), "\U0001F600");
  // The array, with its nested dictionary, data and trailing comma, has to parse, but it gets no
  // entry among the strings.
  EXPECT_FALSE(top->strings.contains("c"));
}

TEST(PropertyListText, RefusesBrokenText) {
  const std::string_view broken[] = {
      "",          "{ a = b }",       "{ a = \"b; }", "{ a = (1 2); }", "{ a = <0f1>; }",
      "{ a = b; } x", "/* open", "{ a = \"\\UDC00\"; }", "{ = b; }",
  };
  for (auto text : broken) EXPECT_FALSE(property_list::read_text(text)) << text;
  EXPECT_EQ(property_list::read_text("{ a = b }").error(), "line 1: expected ';' after a dictionary member");
  // A thousand open levels have to come back as an error instead of using up the stack.
  std::string deep(1000, '(');
  EXPECT_FALSE(property_list::read_text(deep));
}

TEST(PropertyListText, ATopLevelStringOrArrayIsNoDictionary) {
  // Such a text parses, so the result can be dereferenced; it is the flag that tells the caller
  // there are no members to look up.
  EXPECT_FALSE(property_list::read_text("\"x\"")->is_dictionary);
  EXPECT_FALSE(property_list::read_text("(a, b)")->is_dictionary);
}

}  // namespace
}  // namespace brindor::updater::archive
