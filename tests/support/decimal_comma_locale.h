#pragma once
// A locale whose decimal mark is a comma (de_DE.UTF-8), set for a scope as
// GTK sets a German user's, for the tests of numbers written in the C form.
// A machine without it gets one made by localedef in the given folder
// (LOCPATH points there meanwhile); `active()` is false when neither works.
//
//   DecimalCommaLocale german(dir.path());
//   if (!german.active()) GTEST_SKIP() << "no locale with a decimal comma";
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "support/scoped_env.h"

extern char** environ;

namespace brindor::testing {

class DecimalCommaLocale {
 public:
  static constexpr const char* kName = "de_DE.UTF-8";

  explicit DecimalCommaLocale(const std::filesystem::path& dir) {
    if (use()) return;
    if (!make_in(dir)) return;
    locpath_.emplace("LOCPATH", dir.string());
    if (!use()) locpath_.reset();
  }
  ~DecimalCommaLocale() { std::setlocale(LC_ALL, "C"); }
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

  bool active() const { return active_; }

 private:
  bool use() {
    active_ = std::setlocale(LC_ALL, kName) != nullptr && std::strcmp(std::localeconv()->decimal_point, ",") == 0;
    if (!active_) std::setlocale(LC_ALL, "C");
    return active_;
  }

  static bool make_in(const std::filesystem::path& dir) {
    const std::string out = (dir / kName).string();
    const char* argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", out.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "localedef", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return false;
    }
    // localedef warns about some locales' sources and still writes them (exit 1).
    return std::filesystem::exists(out);
  }

  bool active_ = false;
  std::optional<ScopedEnv> locpath_;
};

}  // namespace brindor::testing
