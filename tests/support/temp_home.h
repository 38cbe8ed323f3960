#pragma once
// Every test runs against a temporary HOME: nothing touches the real one.
//
//   TempHome home;                 // sets HOME, clears XDG_DATA_HOME / XDG_STATE_HOME / XDG_CONFIG_HOME
//   home.path() / ".local/share"   // the data root
// The previous environment comes back and the folder is removed at scope end.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brindor::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh empty folder, removed at scope end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
// terms.toml in the data folder `data`, holding an acceptance of the current
// terms: a user who finished setup agreed to them, and takes need them.
void write_accepted_terms(const std::filesystem::path& data);

// Where the build put its programs (brindor, voice-server, ...).
std::filesystem::path build_dir();
std::filesystem::path source_dir();

}  // namespace brindor::testing
