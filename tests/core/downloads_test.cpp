// The user's Downloads folder from the XDG user dirs file.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/paths.h"
#include "support/temp_home.h"

namespace brindor::core::paths {
namespace {

namespace fs = std::filesystem;

TEST(DownloadsDir, TheUserDirsLine) {
  const fs::path home = "/home/u";
  struct Case {
    std::string text;
    std::optional<fs::path> want;
  };
  // The value must be quoted, and either absolute or $HOME followed by a slash, so $HOMEX is not
  // expanded. The key must match in full, escaped quotes are unescaped, a carriage return at the
  // line end is ignored, and the last of several lines wins.
  const std::vector<Case> cases = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home / "Downloads"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
       home / "Téléchargements"},
      {"XDG_DOWNLOAD_DIR=\"/data/dl\"\r\n", fs::path("/data/dl")},
      {"  XDG_DOWNLOAD_DIR = \"$HOME/a b\"  \n", home / "a b"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/with \\\"quote\\\"\"", home / "with \"quote\""},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", std::nullopt},  // the home folder: disabled
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/Downloads\n", std::nullopt},  // not quoted
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/dl\"\n", std::nullopt},
      {"#XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIRS=\"$HOME/Downloads\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=\"$HOME/two\"\n", home / "two"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_download_dir(c.text, home), c.want) << c.text;
}

TEST(DownloadsDir, ReadFromTheConfigFolder) {
  testing::TempHome home;
  const char* set = std::getenv("XDG_CONFIG_HOME");
  // Copied into a string at once, because changing the environment can invalidate the pointer from
  // getenv. The optional keeps unset apart from empty for the restore at the end.
  const std::optional<std::string> previous = set ? std::optional<std::string>(set) : std::nullopt;
  ::unsetenv("XDG_CONFIG_HOME");
  // With XDG_CONFIG_HOME unset the file is sought in .config under the home folder, and a missing
  // file gives nullopt.
  EXPECT_EQ(downloads_dir_in(home.path()), std::nullopt);  // no file
  testing::write_file(home.path() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  EXPECT_EQ(downloads_dir_in(home.path()), home.path() / "Downloads");

  testing::TempDir config;
  testing::write_file(config.path() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n");
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  // The file under the home folder still exists, so this also shows that XDG_CONFIG_HOME takes
  // precedence over it.
  EXPECT_EQ(downloads_dir_in(home.path()), fs::path("/srv/dl"));
  // The checks above are EXPECTs, which do not leave the test, so a failed one does not skip this
  // restore.
  if (previous) {
    ::setenv("XDG_CONFIG_HOME", previous->c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace brindor::core::paths
