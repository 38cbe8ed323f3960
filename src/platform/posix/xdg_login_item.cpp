/*
 * Turns launch at login on and off by writing, checking and deleting one desktop entry in the
 * user's autostart folder. Each operation works out the entry path anew and lets inspect()
 * classify the file, and that result decides whether it may be written or removed. Writing and
 * reading mirror each other: exec_value() applies quoting, percent doubling and string escaping,
 * and exec_program() undoes them, so a change to one side needs its counterpart on the other.
 */
#include "platform/posix/xdg_login_item.h"

#include <cstdlib>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "util/atomic_write.h"
#include "util/read_file.h"
#include "util/utf8.h"

namespace brindor::platform::posix {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGroup = "[Desktop Entry]";
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
constexpr std::string_view kEscapedInQuotes = "\"`$\\";
constexpr mode_t kEntryMode = 0644;

// The value after the string rules: \s \n \t \r \\.
std::string unescape_value(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out.push_back(value[i]);
      continue;
    }
    switch (value[++i]) {
      case 's': out.push_back(' '); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      // An unknown escape keeps its backslash, so a hand-written \$ still reaches the Exec
      // unquoting intact.
      default: out.push_back('\\'); out.push_back(value[i]); break;
    }
  }
  return out;
}

std::string escape_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out.append({'\\', '\\'}); break;
      case '\n': out.append({'\\', 'n'}); break;
      case '\t': out.append({'\\', 't'}); break;
      case '\r': out.append({'\\', 'r'}); break;
      default: out.push_back(c); break;
    }
  }
  return out;
}

std::string double_percent(std::string_view arg) {
  std::string out;
  for (char c : arg) {
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out;
}

std::string undouble_percent(std::string_view arg) {
  std::string out;
  for (size_t i = 0; i < arg.size(); ++i) {
    out.push_back(arg[i]);
    // A pair becomes one sign and a lone one stays: "50%%" gives "50%", while "%f" is unchanged.
    if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%') ++i;
  }
  return out;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The unlocalised keys of the [Desktop Entry] group, values as written.
std::map<std::string, std::string, std::less<>> entry_keys(std::string_view text) {
  std::map<std::string, std::string, std::less<>> keys;
  bool in_group = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = trim_blanks(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other group header ends the group, so keys of an action group are not taken for the
      // entry's own.
      in_group = line == kGroup;
      continue;
    }
    const size_t eq = line.find('=');
    if (!in_group || eq == std::string_view::npos) continue;
    const std::string_view key = trim_blanks(line.substr(0, eq));
    if (key.find('[') != std::string_view::npos) continue;  // a localised value
    // emplace keeps the first of duplicate keys. The split is at the first '=', so later ones stay
    // in the value.
    keys.emplace(std::string(key), std::string(trim_blanks(line.substr(eq + 1))));
  }
  return keys;
}

// A missing key and an empty value look the same to callers. The view points into the map and must
// not outlive it.
std::string_view value_of(const std::map<std::string, std::string, std::less<>>& keys, std::string_view key) {
  auto it = keys.find(key);
  return it == keys.end() ? std::string_view{} : std::string_view(it->second);
}

// What inspect() finds at the entry path. Registering writes on Missing and OursDisabled,
// unregistering removes either Ours state, and Foreign makes both fail.
enum class Found { Missing, Foreign, OursDisabled, OursEnabled };

}  // namespace

namespace desktop_entry {

// Quoting has to come before the string escaping, so its own backslashes are escaped as well:
// /opt/a$b becomes "/opt/a\$b" and is stored as "/opt/a\\$b". A path without reserved characters,
// such as /opt/app, is written bare.
std::string exec_value(std::string_view program) {
  if (program.find_first_of(kReserved) == std::string_view::npos) return escape_value(double_percent(program));
  std::string arg(1, '"');
  for (char c : program) {
    if (kEscapedInQuotes.find(c) != std::string_view::npos) arg.push_back('\\');
    arg.push_back(c);
  }
  arg.push_back('"');
  return escape_value(double_percent(arg));
}

// Undoes the string escapes first, then the quoting, then the doubled percent signs. Arguments
// after the first are ignored: "/opt/My App/x" --hidden gives /opt/My App/x, so an entry with
// added flags can still count as ours.
std::optional<std::string> exec_program(std::string_view value) {
  const std::string exec = unescape_value(value);
  size_t i = 0;
  while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) ++i;
  if (i == exec.size()) return std::nullopt;
  std::string arg;
  if (exec[i] != '"') {
    while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t') arg.push_back(exec[i++]);
    return undouble_percent(arg);
  }
  for (++i; i < exec.size(); ++i) {
    const char c = exec[i];
    if (c == '"') return undouble_percent(arg);
    if (c == '\\' && i + 1 < exec.size() && kEscapedInQuotes.find(exec[i + 1]) != std::string_view::npos) {
      arg.push_back(exec[++i]);
      continue;
    }
    arg.push_back(c);
  }
  return std::nullopt;  // the quote never closes
}

std::string text(std::string_view name, std::string_view program) {
  return fmt::format("{}\nType=Application\nName={}\nExec={}\nX-GNOME-Autostart-enabled=true\n", kGroup,
                     escape_value(name), exec_value(program));
}

}  // namespace desktop_entry

namespace {

Found inspect(const fs::path& entry, const fs::path& program) {
  auto text = util::read_file(entry);
  if (!text) {
    std::error_code ec;
    // symlink_status does not follow the link, so a dangling one counts as present. An entry found
    // here but not readable is Foreign and is left alone.
    return fs::exists(fs::symlink_status(entry, ec)) ? Found::Foreign : Found::Missing;
  }
  const auto keys = entry_keys(*text);
  const auto runs = desktop_entry::exec_program(value_of(keys, "Exec"));
  // The paths are compared without resolving links, so an entry that names this program through a
  // symlink is Foreign.
  if (value_of(keys, "Type") != "Application" || !runs || fs::path(*runs) != program) return Found::Foreign;
  const bool hidden = value_of(keys, "Hidden") == "true";
  // Only the exact word false turns the entry off; without the key it counts as enabled.
  const bool off = value_of(keys, "X-GNOME-Autostart-enabled") == "false";
  return hidden || off ? Found::OursDisabled : Found::OursEnabled;
}

std::optional<fs::path> absolute_variable(const char* name) {
  const char* v = std::getenv(name);
  // A relative value is treated as unset, so entry_path() falls back from XDG_CONFIG_HOME to HOME.
  if (v == nullptr || *v == '\0' || !fs::path(v).is_absolute()) return std::nullopt;
  return fs::path(v);
}

}  // namespace

XdgLoginItem::XdgLoginItem(Options options) : options_(std::move(options)) {}

std::optional<fs::path> XdgLoginItem::entry_path() const {
  auto config = absolute_variable("XDG_CONFIG_HOME");
  if (!config) {
    auto home = absolute_variable("HOME");
    if (!home) return std::nullopt;
    config = *home / ".config";
  }
  return *config / "autostart" / (options_.entry_id + ".desktop");
}

std::expected<fs::path, std::string> XdgLoginItem::program() const {
  if (options_.program) return *options_.program;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("the program's path could not be read: {}", ec.message()));
  return self;
}

login_item::Status XdgLoginItem::status() {
  auto entry = entry_path();
  auto self = program();
  if (!entry || !self) return login_item::Status::NotFound;
  // Missing, foreign and disabled entries all read as NotRegistered; NotFound means the entry path
  // or the program could not be determined.
  return inspect(*entry, *self) == Found::OursEnabled ? login_item::Status::Enabled
                                                       : login_item::Status::NotRegistered;
}

std::expected<void, std::string> XdgLoginItem::register_item() {
  auto entry = entry_path();
  if (!entry) return std::unexpected("no autostart folder: neither XDG_CONFIG_HOME nor HOME is an absolute path");
  auto self = program();
  if (!self) return std::unexpected(self.error());
  if (!util::is_valid_utf8(self->native())) return std::unexpected("the program's path is not UTF-8");
  const Found found = inspect(*entry, *self);
  // An enabled entry is not rewritten, which keeps keys the user added. A disabled one is replaced
  // whole below, which drops Hidden and turns the autostart key back on.
  if (found == Found::OursEnabled) return {};
  if (found == Found::Foreign) {
    return std::unexpected(fmt::format("{} starts another program; it is left as it is", entry->native()));
  }
  std::error_code ec;
  fs::create_directories(entry->parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", entry->parent_path().native(), ec.message()));
  auto written = util::atomic_write(*entry, desktop_entry::text(options_.name, self->native()),
                                    {.sync_folder = true, .mode = kEntryMode});
  if (!written) return std::unexpected(fmt::format("{}: {}", entry->native(), written.error().message));
  return {};
}

std::expected<void, std::string> XdgLoginItem::unregister_item() {
  auto entry = entry_path();
  auto self = program();
  if (!entry) return {};  // no folder, no entry
  if (!self) return std::unexpected(self.error());
  const Found found = inspect(*entry, *self);
  if (found == Found::Missing) return {};
  if (found == Found::Foreign) {
    return std::unexpected(fmt::format("{} starts another program; it is left as it is", entry->native()));
  }
  std::error_code ec;
  // remove() returns false without an error when the file has gone since inspect(), and that
  // counts as success.
  if (!fs::remove(*entry, ec) && ec) return std::unexpected(fmt::format("{}: {}", entry->native(), ec.message()));
  (void)util::fsync_dir(entry->parent_path());
  return {};
}

}  // namespace brindor::platform::posix
