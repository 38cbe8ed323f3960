// The Linux installer over tarfile-built archives in a temporary install
// tree, and the minisign check against signatures made by minisign itself.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/posix/process.h"
#include "shell/minisign.h"
#include "shell/updater_feed.h"
#include "support/temp_home.h"
#include "updater/installer.h"
#include "updater/updater_archive.h"
#include "util/base64.h"
#include "support/time_scale.h"

namespace brindor::updater::installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;

// The same id stands in kOldPlist below, which is what makes the old tree count as an install that
// may be replaced.
constexpr std::string_view kBundle = "io.brindor.test";
// Describes the old install: its identifier, version 1.3.0 and the name of its program under
// Contents/MacOS.
constexpr std::string_view kOldPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>io.brindor.test</string>
<key>CFBundleShortVersionString</key><string>1.3.0</string>
<key>CFBundleExecutable</key><string>brindor-test</string>
</dict></plist>
)";

// Installs as kBundle. The cap limits the unpacked size, not the size of the bytes passed in;
// tests lower it to reach the limit with a small archive.
std::expected<void, shell::InstallError> put(const fs::path& dir, std::string_view bytes, uint64_t cap = kUnpackedCap) {
  return install_archive(dir, bytes, {.bundle_id = std::string(kBundle), .unpacked_cap = cap});
}

// Makes the parent folders first, so a test can write deep into a tree that does not exist yet.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// True when the program started, ended within the scaled minute and returned 0; a failed start, a
// timeout and another exit code all give false. Its output goes to the log file.
bool run(std::string program, std::vector<std::string> args, const fs::path& log) {
  platform::posix::SpawnSpec spec{.program = std::move(program)};
  spec.args = std::move(args);
  spec.env = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}};
  spec.output_append = log;
  auto child = platform::posix::spawn(spec);
  if (!child) return false;
  auto status = child->wait_for(brindor::testing::scaled(60s));
  return status && status->code == 0;
}

// The install lives alone under "opt", apart from the archives and the outside folder, so a second
// entry beside it can only be something the installer left there.
class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(outside());
    write(outside() / "secret.txt", "outside\n");
    // The script gets the folder to put the archives in and the path of the outside folder. A
    // failure here ends the set-up, and the test body does not run.
    ASSERT_TRUE(run("/usr/bin/python3",
                    {std::string(BRINDOR_TEST_SOURCE_DIR) + "/tests/updater/make_install_archives.py",
                     archives().string(), outside().string()},
                    dir.path() / "make.log"));
    write_old_install();
  }
  // Clears the tree first, so tests that loop over several archives can call it again and start
  // each round from the same state.
  void write_old_install() const {
    fs::remove_all(install());
    write(install() / "Contents/Info.plist", kOldPlist);
    write(install() / "Contents/MacOS/brindor-test", "old program");
    // The tests do not expect this file after an install. Gone, it shows that the tree was
    // replaced and not merged; still there, that the old tree was not touched.
    write(install() / "Contents/old-only.txt", "old");
  }
  fs::path archives() const { return dir.path(); }
  fs::path outside() const { return dir.path() / "outside"; }
  fs::path install() const { return dir.path() / "opt" / "Brindor"; }
  std::string archive(std::string_view name) const { return read_file(archives() / fmt::format("{}.tar.gz", name)); }
  // What a refused archive must leave behind: the old tree, nothing beside it, and the outside
  // folder with its file unchanged and no new entries under the two names below.
  void expect_old_install_and_no_staging() const {
    EXPECT_EQ(read_file(install() / "Contents/MacOS/brindor-test"), "old program");
    EXPECT_TRUE(fs::exists(install() / "Contents/old-only.txt"));
    // Staging or a set-aside old tree left beside the install would show up here as a second path.
    for (const auto& e : fs::directory_iterator(install().parent_path())) EXPECT_EQ(e.path(), install());
    EXPECT_EQ(read_file(outside() / "secret.txt"), "outside\n");
    EXPECT_FALSE(fs::exists(outside() / "brindor-test"));
    EXPECT_FALSE(fs::exists(outside() / "absolute.txt"));
  }
  TempDir dir;
};

TEST_F(Installer, AGoodArchiveReplacesTheFolderWhole) {
  ASSERT_TRUE(put(install(), archive("good")));
  EXPECT_EQ(read_file(install() / "Contents/MacOS/brindor-test"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(read_file(install() / "Contents/Resources/notes.txt"), "new notes\n");
  EXPECT_FALSE(fs::exists(install() / "Contents/old-only.txt"));
  auto program = installed_program(install());
  ASSERT_TRUE(program);
  EXPECT_EQ(*program, install() / "Contents/MacOS/brindor-test");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(install().parent_path())) ++entries;
  EXPECT_EQ(entries, 1u) << "the old tree and staging are gone";
}

TEST_F(Installer, AFreshFolderIsMadeWhenNoneIsInstalled) {
  // Removes the application folder but not its parent. The parent has to exist, since the
  // installer answers NotFound without it.
  fs::remove_all(install());
  ASSERT_TRUE(put(install(), archive("good")));
  EXPECT_EQ(read_file(install() / "Contents/Resources/notes.txt"), "new notes\n");
}

TEST_F(Installer, HostileArchivesChangeNothingOutsideStaging) {
  // The old install is not rewritten between rounds, so each refusal has to leave it fit for the
  // next one.
  for (std::string_view name : {"symlink_out", "absolute", "hardlink_out", "hardlink_climb"}) {
    auto done = put(install(), archive(name));
    EXPECT_FALSE(done) << name;
    expect_old_install_and_no_staging();
  }
}

TEST_F(Installer, FailuresHaveTheirKinds) {
  auto missing = put(install(), archive("no_binary"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, shell::InstallError::Kind::BinaryNotFound);
  expect_old_install_and_no_staging();
  // An empty path names no folder to install into, and has its own kind apart from file system
  // errors.
  auto none = put({}, archive("good"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, shell::InstallError::Kind::ExtractPath);
  // The installer does not make missing parents: the archive is good, and the absent "missing"
  // folder alone gives the Io error.
  auto no_parent = put(dir.path() / "missing" / "Brindor", archive("good"));
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().kind, shell::InstallError::Kind::Io);
  EXPECT_EQ(no_parent.error().io_kind, "NotFound");
}

// The check before an archive is kept and the install judge every archive alike:
// each one the check accepts installs, each one it refuses the installer refuses too.
TEST_F(Installer, TheCheckAcceptsExactlyWhatInstalls) {
  // Fragments of the messages. The full text also names the entry, so the cases are matched with
  // find() and not by equality.
  constexpr std::string_view kBelow = "lies below a file or a symbolic link";
  constexpr std::string_view kOutward = "leads outside the application folder, or nowhere";
  constexpr std::string_view kHard = "is a hard link, which the installer refuses";
  constexpr std::string_view kSpecial = "is a FIFO, a device node or a socket, which the installer refuses";
  constexpr std::string_view kSetId = "is set-user-id or set-group-id, which the installer refuses";
  struct Case {
    std::string_view archive;
    std::string_view check_says;    // empty: accepted
    std::string_view install_says;  // empty: installed
  };
  // The two columns must agree on whether an archive is taken, not on the words. For dot_contents
  // the check misses an <App>.app/Contents/Info.plist entry, while the installer misses
  // Contents/Info.plist.
  const Case cases[] = {
      {"good", "", ""},
      {"gnu_tar_dot", "", ""},
      {"dot_top", "", ""},
      {"links_inside", "", ""},
      {"dot_contents", "no <App>.app/Contents/Info.plist entry", "the archive has no Contents/Info.plist"},
      {"absolute", "absolute.txt is absolute", "absolute.txt is absolute"},
      {"symlink_out", kBelow, kBelow},
      {"symlink_climb", kOutward, kOutward},
      {"symlink_absolute_inside", kOutward, kOutward},
      {"symlink_chain", kOutward, kOutward},
      {"symlink_loop", kOutward, kOutward},
      {"below_link", kBelow, kBelow},
      {"below_file", kBelow, kBelow},
      {"hardlink_inside", kHard, kHard},
      {"hardlink_out", kHard, kHard},
      {"hardlink_climb", kHard, kHard},
      {"fifo", kSpecial, kSpecial},
      {"chardev", kSpecial, kSpecial},
      {"blockdev", kSpecial, kSpecial},
      {"setuid", kSetId, kSetId},
      {"setgid", kSetId, kSetId},
      {"no_binary", "Contents/MacOS/brindor-test is not an executable file in the archive", "is not an executable file"},
      {"program_not_executable", "Contents/MacOS/brindor-test is not an executable file in the archive",
       "is not an executable file"},
      // One name rule: the installer reads Contents/Info.plist as spelled.
      {"lower_case_plist", "contents/info.plist is spelled unlike Contents/Info.plist",
       "the archive has no Contents/Info.plist"},
      // Which of two Info.plist entries would be installed is not the one the check read.
      {"two_plists", "ambiguous", "ambiguous"},
      {"both_spellings", "ambiguous", "ambiguous"},
      {"world_writable", "", ""},
      // One size rule: an entry declaring 3 GiB (stored sparse, so the archive is small).
      {"three_gib_entry", "the archive unpacks to more than 2147483648 bytes",
       "the archive unpacks to more than 2147483648 bytes"},
  };
  // 1.4.0 lies above the floor of 1.3.0, so the order of the versions gives the check no reason to
  // refuse.
  const auto floor = util::semver::parse("1.3.0").value();
  const auto offered = util::semver::parse("1.4.0").value();
  for (const auto& c : cases) {
    // Needed in each round: an accepted archive replaces the tree, and the next refused one is
    // expected to leave the old program in place.
    write_old_install();
    const std::string bytes = archive(c.archive);
    const auto checked = archive::check_archive(floor, offered, kBundle, bytes);
    // Null unless the check answered Unusable. A refused case with another outcome has an empty
    // detail, so the search for its expected words fails the test.
    const auto* unusable = std::get_if<archive::Unusable>(&checked);
    const std::string check_detail = unusable ? unusable->error.detail() : "";
    EXPECT_EQ(std::holds_alternative<archive::Accepted>(checked), c.check_says.empty()) << c.archive << ": " << check_detail;
    EXPECT_NE(check_detail.find(c.check_says), std::string::npos) << c.archive << ": " << check_detail;
    auto done = put(install(), bytes);
    const std::string install_message = done ? "" : done.error().message;
    EXPECT_EQ(done.has_value(), c.install_says.empty()) << c.archive << ": " << install_message;
    EXPECT_NE(install_message.find(c.install_says), std::string::npos) << c.archive << ": " << install_message;
    if (done) {
      EXPECT_EQ(read_file(install() / "Contents/MacOS/brindor-test"), "#!/bin/sh\necho new\n") << c.archive;
    } else {
      // A refusal must be complete even when it comes after part of the archive was unpacked.
      expect_old_install_and_no_staging();
    }
  }
}

TEST_F(Installer, OnlyTheOwnerMayWriteWhatIsInstalled) {
  ASSERT_TRUE(put(install(), archive("world_writable")));
  for (const auto& path : {install() / "Contents/MacOS", install() / "Contents/MacOS/brindor-test"}) {
    // lstat reads the entry itself and would not follow a link. The mask 07777 keeps the set-id
    // and sticky bits in the comparison, so 0755 means no extra bits at all; 0775 would fail for
    // its group write bit.
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << path;
  }
}

// The installed folder and the folders the archive does not list are made by
// the install: the umask gives them nothing, in either direction.
TEST_F(Installer, FoldersTheInstallMakesAreOwnerWritableWhateverTheUmask) {
  // Folders simply made with mode 0777 would come out as 0777, 0775 and 0700 under these masks.
  // None of them is 0755, so the mode cannot be left to the umask.
  for (const mode_t mask : {mode_t{000}, mode_t{002}, mode_t{077}}) {
    // Without an old folder the installer has to make this one itself, under the mask being tried.
    fs::remove_all(install());
    // The umask belongs to the whole process. It is put back before the ASSERT, which returns on
    // failure and would otherwise leave the mask to later tests.
    const mode_t before = ::umask(mask);
    const auto done = put(install(), archive("good"));
    ::umask(before);
    ASSERT_TRUE(done) << mask;
    // Contents/Resources has no entry of its own in the archive.
    for (const auto& path : {install(), install() / "Contents/Resources"}) {
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
      EXPECT_EQ(st.st_mode & 07777, 0755u) << path << " under umask " << std::oct << mask;
    }
  }
}

TEST_F(Installer, LinksInsideTheTreeLeadWhereTheyPoint) {
  // The reads below go through the links, so matching text shows that each link was installed and
  // that its target is found from the final folder, not just from staging.
  ASSERT_TRUE(put(install(), archive("links_inside")));
  EXPECT_EQ(read_file(install() / "Contents/Resources/current"), "new notes\n");
  EXPECT_EQ(read_file(install() / "Contents/MacOS/again"), "#!/bin/sh\necho new\n");
}

TEST_F(Installer, ATrailingSlashNamesTheSameFolder) {
  // For a path ending in a slash, filename() is empty and parent_path() is the folder itself.
  // Names built from these would land inside the install, so the loops below look both beside it
  // and in it.
  for (std::string_view slashes : {"/", "//"}) {
    write_old_install();
    ASSERT_TRUE(put(install().string() + std::string(slashes), archive("good"))) << slashes;
    EXPECT_EQ(read_file(install() / "Contents/Resources/notes.txt"), "new notes\n");
    EXPECT_FALSE(fs::exists(install() / "Contents/old-only.txt"));
    for (const auto& e : fs::directory_iterator(install().parent_path())) EXPECT_EQ(e.path(), install()) << slashes;
    for (const auto& e : fs::directory_iterator(install())) EXPECT_EQ(e.path().filename(), "Contents") << slashes;
  }
}

// A folder that holds anything but an install of ours is the user's: it stays as it is.
TEST_F(Installer, RefusesToReplaceAFolderThatIsNotOurs) {
  // Each make function puts something at the install path that the installer must refuse to
  // replace.
  struct Case {
    std::string_view name;
    std::function<void(const fs::path&)> make;
  };
  // The old plist with nothing but its identifier changed, so a refusal must come from the id and
  // not from a damaged or missing file.
  const std::string other_plist = std::string(kOldPlist).replace(std::string(kOldPlist).find(kBundle), kBundle.size(),
                                                                 "org.example.other");
  const Case cases[] = {
      {"a user file", [](const fs::path& d) { write(d / "thesis.odt", "years of work"); }},
      {"another application",
       [&](const fs::path& d) {
         write(d / "Contents/Info.plist", other_plist);
         write(d / "thesis.odt", "years of work");
       }},
      {"an unreadable Info.plist",
       [](const fs::path& d) {
         // A plist that cannot be read does not show whose folder it is, so the folder is treated
         // as the user's.
         write(d / "Contents/Info.plist", "not a property list {");
         write(d / "thesis.odt", "years of work");
       }},
      {"a file in its place", [](const fs::path& d) { write(d, "years of work"); }},
      {"a link to the user's folder",
       [this](const fs::path& d) {
         // The real folder lies elsewhere and the install path is a link to it. Neither the link
         // nor the file behind it may change.
         write(dir.path() / "documents/thesis.odt", "years of work");
         fs::create_directory_symlink(dir.path() / "documents", d);
       }},
  };
  for (const auto& c : cases) {
    // Takes away what the last case made but leaves the parent, which the installer needs.
    fs::remove_all(install());
    c.make(install());
    auto done = put(install(), archive("good"));
    ASSERT_FALSE(done) << c.name;
    // The message has to name the folder, so that the user can tell which one was refused.
    EXPECT_NE(done.error().message.find(install().string()), std::string::npos) << done.error().message;
    // is_directory follows links, so the linked folder is read through its thesis.odt too; for a
    // file in the folder's place, the install path is itself the user's file.
    const fs::path user_file = fs::is_directory(install()) ? install() / "thesis.odt" : install();
    EXPECT_EQ(read_file(user_file), "years of work") << c.name;
    for (const auto& e : fs::directory_iterator(install().parent_path())) EXPECT_EQ(e.path(), install()) << c.name;
  }
  // The last case left a link here. remove_all deletes the link and not the folder it leads to.
  fs::remove_all(install());
  fs::create_directories(install());
  ASSERT_TRUE(put(install(), archive("good"))) << "an empty folder takes the install";
  EXPECT_EQ(read_file(install() / "Contents/Resources/notes.txt"), "new notes\n");
}

TEST_F(Installer, StopsCleanlyPastTheUnpackedSizeCap) {
  const std::string large = archive("large");
  EXPECT_LT(large.size(), 64u * 1024) << "the archive is small; what it unpacks to is not";
  // Both caps are below the 4 MiB that large.bin alone unpacks to, though the packed archive is
  // under 64 KiB: what counts is the unpacked size.
  for (uint64_t cap : {uint64_t(1024 * 1024), uint64_t(200)}) {
    auto done = put(install(), large, cap);
    ASSERT_FALSE(done) << cap;
    EXPECT_NE(done.error().message.find(fmt::format("more than {} bytes", cap)), std::string::npos) << done.error().message;
    expect_old_install_and_no_staging();
  }
  // The same bytes install under 8 MiB, which shows that the cap caused the refusals above and not
  // the archive.
  ASSERT_TRUE(put(install(), large, 8 * 1024 * 1024));
  EXPECT_EQ(fs::file_size(install() / "Contents/Resources/large.bin"), 4u * 1024 * 1024);
}

// Signatures from Debian's minisign with a key the test makes.
class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in the set-up also keeps the test body from running, so a machine without the tool
    // reports a skip and not a failure.
    if (!fs::exists("/usr/bin/minisign")) GTEST_SKIP() << "minisign is not installed (scripts/setup-deps)";
    ASSERT_TRUE(make_key(dir.path() / "a"));
    ASSERT_TRUE(make_key(dir.path() / "b"));
    write(file(), "the archive bytes\n");
  }
  // -W makes a key without a password, so neither making it nor signing with it waits for input.
  bool make_key(const fs::path& stem) const {
    return run("/usr/bin/minisign", {"-G", "-W", "-p", stem.string() + ".pub", "-s", stem.string() + ".key"},
               dir.path() / "minisign.log");
  }
  // The parser takes the whole .pub file, comment line included, as base64 and not just the key
  // line.
  shell::MinisignKey key(std::string_view stem) const {
    const std::string pub = read_file(dir.path() / fmt::format("{}.pub", stem));
    auto parsed = shell::parse_minisign_pubkey(
        util::base64_encode(reinterpret_cast<const uint8_t*>(pub.data()), pub.size()));
    // The streamed error() is evaluated only when the expectation fails, which matters because an
    // expected holding a value has no error to read.
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed.value_or(shell::MinisignKey{});
  }
  // Signs the current content of file(). minisign writes its answer beside that file and each call
  // overwrites it, so the text is returned for the caller to keep.
  std::string sign(std::string_view stem, bool legacy, std::string_view trusted = "v1.4.0") const {
    std::vector<std::string> args = {"-S", "-s", (dir.path() / fmt::format("{}.key", stem)).string(), "-m",
                                     file().string(), "-t", std::string(trusted)};
    // The legacy format signs the file itself, the default one a hash of it, so the verifier has
    // two paths to test.
    if (legacy) args.push_back("-l");
    EXPECT_TRUE(run("/usr/bin/minisign", args, dir.path() / "minisign.log"));
    return read_file(file().string() + ".minisig");
  }
  // Puts the signature where minisign looks by default, next to the file. The caller must have
  // written the bytes to be judged to file() first.
  bool minisign_accepts(std::string_view stem, const std::string& signature) const {
    write(file().string() + ".minisig", signature);
    return run("/usr/bin/minisign", {"-V", "-q", "-p", (dir.path() / fmt::format("{}.pub", stem)).string(), "-m",
                                     file().string()},
               dir.path() / "verify.log");
  }
  fs::path file() const { return dir.path() / "archive.tar.gz"; }
  TempDir dir;
};

TEST_F(Minisign, JudgesAsMinisignDoes) {
  const std::string bytes = read_file(file());
  const std::string prehashed = sign("a", false);
  const std::string legacy = sign("a", true);
  const std::string other_key = sign("b", false);
  std::string changed_comment = prehashed;
  // Both texts have six characters, so the line keeps its length. The trusted comment is covered
  // by a second signature, which no longer matches after this change.
  changed_comment.replace(changed_comment.find("v1.4.0"), 6, "v9.9.9");
  struct Case {
    std::string_view name;
    std::string signature;
    std::string bytes;
  };
  std::string changed_byte = bytes;
  // Flips the lowest bit of the first byte, turning "t" into "u"; the length stays the same.
  changed_byte[0] ^= 1;
  const Case cases[] = {{"prehashed", prehashed, bytes},       {"legacy", legacy, bytes},
                        {"changed byte", prehashed, changed_byte}, {"changed legacy byte", legacy, changed_byte},
                        {"changed trusted comment", changed_comment, bytes}, {"another key", other_key, bytes}};
  for (const auto& c : cases) {
    // minisign reads the file while verify_minisign takes the bytes, so the case's bytes are
    // written out for both to judge the same content.
    write(file(), c.bytes);
    const bool judged = minisign_accepts("a", c.signature);
    // The expected result is minisign's own verdict and not a value in the table, so the two must
    // agree on refusals as well.
    EXPECT_EQ(shell::verify_minisign(key("a"), c.signature, c.bytes).has_value(), judged) << c.name;
  }
  // Agreement alone would also hold if both refused everything, for example because minisign
  // failed to run. This demands one real acceptance.
  EXPECT_TRUE(shell::verify_minisign(key("a"), prehashed, bytes));
  // The second line is not base64, so this has to fail as an encoding error before any signature
  // is compared.
  auto garbled = shell::verify_minisign(key("a"), "untrusted comment: x\n!!!\n", bytes);
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error().failure, shell::MinisignFailure::Encoding);
}

}  // namespace
}  // namespace brindor::updater::installer
