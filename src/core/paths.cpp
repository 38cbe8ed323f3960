/*
 * Works out where the application keeps its data, logs, models and recordings, finds the resource
 * and download folders, moves folders from earlier names, and judges whether an export target is
 * allowed. The per-application paths are built from the home folder, the XDG variables and a
 * folder name derived from the bundle identifier. That identifier is process-wide state: init sets
 * it once, and a ScopedBundleId can override it for a while. The variants ending in _in take the
 * home folder as an argument and need no identifier set beforehand.
 */
#include "core/paths.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "core/bundle.h"
#include "util/fatal.h"
#include "util/log.h"

namespace brindor::core::paths {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "brindor::paths";

std::once_flag g_once;
std::string g_bundle_id;
// Stored with release after g_bundle_id is written, so a thread that reads true with acquire also
// sees the finished string.
std::atomic<bool> g_set{false};
std::atomic<const std::string*> g_scoped{nullptr};

const std::string& require_id() {
  // A scoped identifier wins over the one from init and works without it.
  if (const auto* scoped = g_scoped.load(std::memory_order_acquire)) return *scoped;
  if (!g_set.load(std::memory_order_acquire)) util::fatal(kInitFirst);
  return g_bundle_id;
}

fs::path passwd_home() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* out = nullptr;
  // An entry that is missing, has no folder or does not fit the buffer leads to "/".
  if (getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir && *out->pw_dir) {
    return fs::path(out->pw_dir);
  }
  return fs::path("/");
}

fs::path xdg_or(const char* name, const fs::path& fallback) {
  const char* v = std::getenv(name);
  // An empty or relative value counts as unset, so the result does not depend on the working
  // directory.
  if (v && *v && fs::path(v).is_absolute()) return fs::path(v);
  return fallback;
}

}  // namespace

void init(std::string bundle_id) {
  // The first identifier wins; later calls are silently ignored.
  std::call_once(g_once, [&] {
    g_bundle_id = std::move(bundle_id);
    g_set.store(true, std::memory_order_release);
  });
}

bool is_initialised() {
  return g_set.load(std::memory_order_acquire) || g_scoped.load(std::memory_order_acquire) != nullptr;
}

// The global points at this object's own id_, so the string must exist before the exchange and
// stay in place until destruction. Nested scopes have to end in reverse order, since each one
// restores the pointer it found.
ScopedBundleId::ScopedBundleId(std::string bundle_id)
    : id_(std::move(bundle_id)), previous_(g_scoped.exchange(&id_, std::memory_order_acq_rel)) {}

ScopedBundleId::~ScopedBundleId() { g_scoped.store(previous_, std::memory_order_release); }

const std::string& bundle_id() { return require_id(); }

// Drops a final ".app", then shortens each inner ".app." to a dot: "a.app.b.app" becomes
// "a.app.b", then "a.b".
std::string folder_name(std::string_view id) {
  std::string name(id);
  if (name.size() >= 4 && name.ends_with(".app")) name.resize(name.size() - 4);
  std::string out;
  for (size_t i = 0; i < name.size();) {
    if (name.compare(i, 5, ".app.") == 0) {
      out.push_back('.');
      i += 5;
    } else {
      out.push_back(name[i++]);
    }
  }
  return out;
}

fs::path home_dir() {
  const char* home = std::getenv("HOME");
  // Only an unset HOME is fatal; an empty or relative one falls back to the password database.
  if (!home) util::fatal(kHomeMissing);
  fs::path p(home);
  if (p.empty() || !p.is_absolute()) return passwd_home();
  return p;
}

fs::path data_root_in(const fs::path& home) { return xdg_or("XDG_DATA_HOME", home / ".local" / "share"); }
fs::path log_root_in(const fs::path& home) { return xdg_or("XDG_STATE_HOME", home / ".local" / "state"); }

fs::path app_data_dir_in(const fs::path& home, std::string_view id) { return data_root_in(home) / folder_name(id); }
fs::path app_log_dir_in(const fs::path& home, std::string_view id) { return log_root_in(home) / folder_name(id); }

fs::path app_data_dir() {
  // Asked for before home_dir, so a missing init is reported ahead of a missing HOME.
  const auto& id = require_id();
  return app_data_dir_in(home_dir(), id);
}

fs::path app_log_dir() {
  const auto& id = require_id();
  return app_log_dir_in(home_dir(), id);
}

fs::path models_dir() { return app_data_dir() / "models"; }
fs::path recordings_dir() { return app_data_dir() / "recordings"; }

std::optional<fs::path> resource_dir_beside(const fs::path& program_dir) {
  // A program in /usr/bin gives /usr/share/brindor.
  const fs::path dir = program_dir.parent_path() / "share" / "brindor";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

std::optional<fs::path> resource_dir() {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !program.has_parent_path()) return std::nullopt;
  return resource_dir_beside(program.parent_path());
}

namespace {

constexpr std::string_view kDownloadKey = "XDG_DOWNLOAD_DIR";
constexpr std::string_view kHomeVariable = "$HOME";

std::string_view trim_blank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A double-quoted value with backslash escapes; none when it is not quoted.
std::optional<std::string> unquote(std::string_view value) {
  // The length check keeps a lone quote from serving as both the opening and the closing one.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  value = value.substr(1, value.size() - 2);
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // The byte after a backslash is taken literally; a backslash at the very end is kept.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out.push_back(value[i]);
  }
  return out;
}

std::optional<fs::path> download_value(std::string_view value, const fs::path& home) {
  auto text = unquote(trim_blank(value));
  if (!text) return std::nullopt;
  fs::path dir;
  if (text->starts_with(kHomeVariable)) {
    std::string_view rest = std::string_view(*text).substr(kHomeVariable.size());
    // Refuses names that merely begin alike, such as $HOMEX/files.
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;  // the home folder: disabled
    // The leading slashes had to go first: joining an absolute path with / would discard home.
    dir = home / rest;
  } else {
    dir = fs::path(*text);
    if (!dir.is_absolute()) return std::nullopt;
  }
  // Catches the home folder written out as an absolute path, which also means disabled.
  if (dir.lexically_normal() == home.lexically_normal()) return std::nullopt;
  return dir;
}

}  // namespace

std::optional<fs::path> parse_download_dir(std::string_view user_dirs, const fs::path& home) {
  std::optional<fs::path> found;
  while (!user_dirs.empty()) {
    const size_t end = user_dirs.find('\n');
    std::string_view line = trim_blank(user_dirs.substr(0, end));
    user_dirs = end == std::string_view::npos ? std::string_view() : user_dirs.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || trim_blank(line.substr(0, eq)) != kDownloadKey) continue;
    // An unusable later value also clears an earlier good one.
    found = download_value(line.substr(eq + 1), home);  // the last assignment counts, as in a shell
  }
  return found;
}

std::optional<fs::path> downloads_dir_in(const fs::path& home) {
  const fs::path file = xdg_or("XDG_CONFIG_HOME", home / ".config") / "user-dirs.dirs";
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return parse_download_dir(text.str(), home);
}

std::optional<fs::path> downloads_dir() { return downloads_dir_in(home_dir()); }

namespace {

struct Move {
  fs::path from;
  fs::path to;
};

// Lists candidates in order of preference. Several can share a destination, and carry_out skips
// one that exists, so the first successful move wins. For "com.terndeck.app" the "tern-deck"
// folder is tried before the one named by the full identifier.
std::vector<Move> legacy_moves(const fs::path& home, const std::string& id) {
  const fs::path support = data_root_in(home);
  const fs::path logs = log_root_in(home);
  const fs::path data_dir = app_data_dir_in(home, id);
  const fs::path log_dir = app_log_dir_in(home, id);
  std::vector<Move> moves;
  if (id == "com.terndeck.app") {
    moves.push_back({support / "tern-deck", data_dir});
    moves.push_back({logs / "tern-deck", log_dir});
  }
  // When both names are equal, source and destination would be the same folder.
  if (folder_name(id) != id) {
    moves.push_back({support / id, data_dir});
    moves.push_back({logs / id, log_dir});
  }
  const std::string former{core::bundle::kFormerProductionId};
  if (id == former || id == former + ".dev") {
    const std::string n = id.ends_with(".dev") ? "com.terndeck.dev" : "com.terndeck";
    moves.push_back({support / n, data_dir});
    moves.push_back({logs / n, log_dir});
  }
  return moves;
}

void carry_out(const Move& m) {
  std::error_code ec;
  // The link itself is examined, so even a dangling symbolic link at the destination blocks the
  // move and is not replaced.
  if (fs::exists(fs::symlink_status(m.to, ec))) return;
  const auto source = fs::symlink_status(m.from, ec);
  if (!fs::exists(source)) return;
  if (!fs::is_directory(source)) {
    // A file where a former folder was expected would become the data folder.
    util::log::warn(kTarget, "paths: migration {} -> {} skipped: not a folder", m.from.string(), m.to.string());
    return;
  }
  const auto parent = m.to.parent_path();
  fs::create_directories(parent, ec);
  if (ec) {
    util::log::warn(kTarget, "paths: mkdir {} for migration failed: {}", parent.string(), ec.message());
    return;
  }
  // A rename moves the folder whole or not at all; across file systems it fails, and the old
  // folder stays where it was.
  fs::rename(m.from, m.to, ec);
  if (ec) {
    util::log::warn(kTarget, "paths: migration {} -> {} failed: {}", m.from.string(), m.to.string(), ec.message());
    return;
  }
  util::log::info(kTarget, "paths: migrated {} -> {}", m.from.string(), m.to.string());
}

}  // namespace

// Has to run before anything creates the new folders, because an existing destination stops the
// move.
void migrate_legacy_if_needed() {
  const auto home = home_dir();
  const auto& id = require_id();
  for (const auto& m : legacy_moves(home, id)) carry_out(m);
}

namespace {

// Resolves symbolic links in the parent folder but keeps the last name as given, so the target
// need not exist and a target that is a link is judged by where the link lies.
fs::path resolved_beside(const fs::path& target) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(target, ec);
  if (ec) return target.lexically_normal();
  fs::path folder = fs::weakly_canonical(absolute.parent_path(), ec);
  if (ec) folder = absolute.parent_path().lexically_normal();
  return absolute.has_filename() ? folder / absolute.filename() : folder;
}

}  // namespace

// Compares whole path components, so /data/app2 is not inside /data/app, while the folder itself
// counts as inside.
bool inside_folder(const fs::path& target, const fs::path& folder) {
  std::error_code ec;
  fs::path root = fs::weakly_canonical(folder, ec);
  if (ec) root = folder.lexically_normal();
  // The trailing separator would add an empty last component that no target inside matches.
  if (!root.has_filename()) root = root.parent_path();  // a trailing separator
  const fs::path place = resolved_beside(target);
  auto p = place.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == place.end() || *p != *r) return false;
  }
  return true;
}

// The first test keeps app_data_dir from ending in util::fatal when no identifier is set; nothing
// counts as inside then.
bool inside_app_data(const fs::path& target) { return is_initialised() && inside_folder(target, app_data_dir()); }

std::optional<ExportRefusal> export_refusal(const fs::path& target) {
  if (inside_app_data(target)) return ExportRefusal::IntoData;
  if (is_initialised() && inside_folder(target, app_log_dir())) return ExportRefusal::IntoLogs;
  return std::nullopt;
}

std::string refusal_text(ExportRefusal refusal, const fs::path& target) {
  const std::string_view text = refusal == ExportRefusal::IntoData ? kExportIntoData : kExportIntoLogs;
  // The template is chosen at run time and so escapes the compile-time check: both texts must fit
  // a single string argument, or fmt throws.
  return fmt::format(fmt::runtime(text), target.string());
}

}  // namespace brindor::core::paths
