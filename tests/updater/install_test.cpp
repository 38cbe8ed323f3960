// The Linux installer over tarfile-built archives in a temporary install
// tree, and the minisign check against signatures made by minisign itself.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "platform/posix/process.h"
#include "shell/minisign.h"
#include "shell/updater_feed.h"
#include "support/temp_home.h"
#include "updater/installer.h"
#include "util/base64.h"

namespace brindor::updater::installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

bool run(std::string program, std::vector<std::string> args, const fs::path& log) {
  platform::posix::SpawnSpec spec{.program = std::move(program)};
  spec.args = std::move(args);
  spec.env = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}};
  spec.output_append = log;
  auto child = platform::posix::spawn(spec);
  if (!child) return false;
  auto status = child->wait_for(60s);
  return status && status->code == 0;
}

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(outside());
    write(outside() / "secret.txt", "outside\n");
    ASSERT_TRUE(run("/usr/bin/python3",
                    {std::string(BRINDOR_TEST_SOURCE_DIR) + "/tests/updater/make_install_archives.py",
                     archives().string(), outside().string()},
                    dir.path() / "make.log"));
    write(install() / "Contents/Info.plist", "old plist");
    write(install() / "Contents/MacOS/brindor-test", "old program");
    write(install() / "Contents/old-only.txt", "old");
  }
  fs::path archives() const { return dir.path(); }
  fs::path outside() const { return dir.path() / "outside"; }
  fs::path install() const { return dir.path() / "opt" / "Brindor"; }
  std::string archive(std::string_view name) const { return read_file(archives() / fmt::format("{}.tar.gz", name)); }
  void expect_old_install_and_no_staging() const {
    EXPECT_EQ(read_file(install() / "Contents/MacOS/brindor-test"), "old program");
    EXPECT_TRUE(fs::exists(install() / "Contents/old-only.txt"));
    for (const auto& e : fs::directory_iterator(install().parent_path())) EXPECT_EQ(e.path(), install());
    EXPECT_EQ(read_file(outside() / "secret.txt"), "outside\n");
    EXPECT_FALSE(fs::exists(outside() / "brindor-test"));
    EXPECT_FALSE(fs::exists(outside() / "absolute.txt"));
  }
  TempDir dir;
};

TEST_F(Installer, AGoodArchiveReplacesTheFolderWhole) {
  ASSERT_TRUE(install_archive(install(), archive("good")));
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
  fs::remove_all(install());
  ASSERT_TRUE(install_archive(install(), archive("good")));
  EXPECT_EQ(read_file(install() / "Contents/Resources/notes.txt"), "new notes\n");
}

TEST_F(Installer, HostileArchivesChangeNothingOutsideStaging) {
  for (std::string_view name : {"symlink_out", "absolute", "hardlink_out", "hardlink_climb"}) {
    auto done = install_archive(install(), archive(name));
    EXPECT_FALSE(done) << name;
    expect_old_install_and_no_staging();
  }
}

TEST_F(Installer, FailuresHaveTheirKinds) {
  auto missing = install_archive(install(), archive("no_binary"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, shell::InstallError::Kind::BinaryNotFound);
  expect_old_install_and_no_staging();
  auto none = install_archive({}, archive("good"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, shell::InstallError::Kind::ExtractPath);
  auto no_parent = install_archive(dir.path() / "missing" / "Brindor", archive("good"));
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().kind, shell::InstallError::Kind::Io);
  EXPECT_EQ(no_parent.error().io_kind, "NotFound");
}

// Signatures from Debian's minisign with a key the test makes.
class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/minisign")) GTEST_SKIP() << "minisign is not installed (scripts/setup-deps)";
    ASSERT_TRUE(make_key(dir.path() / "a"));
    ASSERT_TRUE(make_key(dir.path() / "b"));
    write(file(), "the archive bytes\n");
  }
  bool make_key(const fs::path& stem) const {
    return run("/usr/bin/minisign", {"-G", "-W", "-p", stem.string() + ".pub", "-s", stem.string() + ".key"},
               dir.path() / "minisign.log");
  }
  shell::MinisignKey key(std::string_view stem) const {
    const std::string pub = read_file(dir.path() / fmt::format("{}.pub", stem));
    auto parsed = shell::parse_minisign_pubkey(
        util::base64_encode(reinterpret_cast<const uint8_t*>(pub.data()), pub.size()));
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed.value_or(shell::MinisignKey{});
  }
  std::string sign(std::string_view stem, bool legacy, std::string_view trusted = "v1.4.0") const {
    std::vector<std::string> args = {"-S", "-s", (dir.path() / fmt::format("{}.key", stem)).string(), "-m",
                                     file().string(), "-t", std::string(trusted)};
    if (legacy) args.push_back("-l");
    EXPECT_TRUE(run("/usr/bin/minisign", args, dir.path() / "minisign.log"));
    return read_file(file().string() + ".minisig");
  }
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
  changed_comment.replace(changed_comment.find("v1.4.0"), 6, "v9.9.9");
  struct Case {
    std::string_view name;
    std::string signature;
    std::string bytes;
  };
  std::string changed_byte = bytes;
  changed_byte[0] ^= 1;
  const Case cases[] = {{"prehashed", prehashed, bytes},       {"legacy", legacy, bytes},
                        {"changed byte", prehashed, changed_byte}, {"changed legacy byte", legacy, changed_byte},
                        {"changed trusted comment", changed_comment, bytes}, {"another key", other_key, bytes}};
  for (const auto& c : cases) {
    write(file(), c.bytes);
    const bool judged = minisign_accepts("a", c.signature);
    EXPECT_EQ(shell::verify_minisign(key("a"), c.signature, c.bytes).has_value(), judged) << c.name;
  }
  EXPECT_TRUE(shell::verify_minisign(key("a"), prehashed, bytes));
  auto garbled = shell::verify_minisign(key("a"), "untrusted comment: x\n!!!\n", bytes);
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error().failure, shell::MinisignFailure::Encoding);
}

}  // namespace
}  // namespace brindor::updater::installer
