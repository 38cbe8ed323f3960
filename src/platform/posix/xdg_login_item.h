#pragma once
// Launch at login on a freedesktop desktop: an autostart entry,
// $XDG_CONFIG_HOME/autostart/<entry id>.desktop (~/.config when the variable
// is unset or not absolute), that runs this program. The entry is ours when
// its Exec runs the program this process was started from; a foreign entry
// of the same name is reported and never rewritten or removed. There is no
// approval step, so the status is never RequiresApproval.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/login_item.h"

namespace brindor::platform::posix {

namespace desktop_entry {

// The Exec value that runs `program` with no arguments: quoted when a
// reserved character asks for it, '%' doubled, then escaped as a string value.
std::string exec_value(std::string_view program);
// The program an Exec value runs (its first argument, unescaped), or none when
// the value is empty or badly quoted.
std::optional<std::string> exec_program(std::string_view value);
// The whole entry.
std::string text(std::string_view name, std::string_view program);

}  // namespace desktop_entry

class XdgLoginItem final : public LoginItem {
 public:
  struct Options {
    std::string entry_id;  // the file name without ".desktop"
    std::string name;      // the entry's Name
    // The program the entry runs; none: /proc/self/exe read at each call.
    std::optional<std::filesystem::path> program;
  };
  explicit XdgLoginItem(Options options);

  login_item::Status status() override;
  std::expected<void, std::string> register_item() override;
  std::expected<void, std::string> unregister_item() override;
  void open_approval_settings() override {}

  // The entry's path for the environment of this moment; none without an
  // absolute XDG_CONFIG_HOME or HOME.
  std::optional<std::filesystem::path> entry_path() const;

 private:
  std::expected<std::filesystem::path, std::string> program() const;

  Options options_;
};

}  // namespace brindor::platform::posix
