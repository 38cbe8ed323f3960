#pragma once
// Where the application keeps its data and its logs, both named after the
// bundle identifier that start-up hands over once.
//
// On Linux the user's data root is ${XDG_DATA_HOME:-$HOME/.local/share} and the
// logs root is ${XDG_STATE_HOME:-$HOME/.local/state}; only absolute XDG values
// count. HOME is read on every call. Nothing here creates a folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brindor::core::paths {

inline constexpr std::string_view kInitFirst = "paths::init() must run before any path lookup";
inline constexpr std::string_view kHomeMissing = "HOME env var must be set; Brindor cannot resolve its data dir";

// First call wins; later calls are ignored.
void init(std::string bundle_id);
bool is_initialised();
const std::string& bundle_id();

// For tests, which run the builds' identifiers in one process: while one
// lives, bundle_id() answers its identifier; the one before comes back at
// scope end. Held on one thread, innermost last, with no lookup still running
// when it ends.
class ScopedBundleId {
 public:
  explicit ScopedBundleId(std::string bundle_id);
  ~ScopedBundleId();
  ScopedBundleId(const ScopedBundleId&) = delete;
  ScopedBundleId& operator=(const ScopedBundleId&) = delete;

 private:
  std::string id_;
  const std::string* previous_;
};

// The identifier with a trailing ".app" removed (when it is at least four
// characters long), then every ".app." replaced by ".".
std::string folder_name(std::string_view bundle_id);

// The roots that hold the per-identifier folders, for a given home.
std::filesystem::path data_root_in(const std::filesystem::path& home);
std::filesystem::path log_root_in(const std::filesystem::path& home);

std::filesystem::path app_data_dir();
std::filesystem::path app_log_dir();
std::filesystem::path app_data_dir_in(const std::filesystem::path& home, std::string_view bundle_id);
std::filesystem::path app_log_dir_in(const std::filesystem::path& home, std::string_view bundle_id);
std::filesystem::path models_dir();
std::filesystem::path recordings_dir();

// The application's read-only resources: share/brindor beside the program's
// folder (<prefix>/bin/brindor reads <prefix>/share/brindor). None when that
// is not a folder.
std::optional<std::filesystem::path> resource_dir();
std::optional<std::filesystem::path> resource_dir_beside(const std::filesystem::path& program_dir);

// The user's Downloads folder as the XDG user dirs name it: XDG_DOWNLOAD_DIR
// in ${XDG_CONFIG_HOME:-$HOME/.config}/user-dirs.dirs, "$HOME" expanded.
// None when the file does not name one (or names the home folder itself,
// which the user dirs use for "disabled").
std::optional<std::filesystem::path> downloads_dir();
std::optional<std::filesystem::path> downloads_dir_in(const std::filesystem::path& home);
// The same from the file's text.
std::optional<std::filesystem::path> parse_download_dir(std::string_view user_dirs, const std::filesystem::path& home);

// The home folder: HOME, or the password database's home when HOME is empty,
// so that a path is never relative. HOME unset is a programming error here.
std::filesystem::path home_dir();

// Whether an export's target lies inside the data folder (or is it), where
// only the program's own files live: no export writes there. The folder
// holding the target is resolved, links included; the target's own name is
// not (an export replaces a link there, never what it points to). False
// before init().
bool inside_app_data(const std::filesystem::path& target);
bool inside_folder(const std::filesystem::path& target, const std::filesystem::path& folder);
inline constexpr std::string_view kExportIntoData = "{} is inside Brindor's data folder; exports are not written there";
// The log folder holds the program's own log (client.log), which an export
// must not replace either.
inline constexpr std::string_view kExportIntoLogs = "{} is inside Brindor's log folder; exports are not written there";

// Why no export may be written at `target`: the data folder's or the log
// folder's text with the path filled in, as inside_app_data judges; none
// elsewhere (and before init()).
enum class ExportRefusal { IntoData, IntoLogs };
std::optional<ExportRefusal> export_refusal(const std::filesystem::path& target);
std::string refusal_text(ExportRefusal refusal, const std::filesystem::path& target);

// Moves the folders of former identifiers into place; never merges, never overwrites.
void migrate_legacy_if_needed();

}  // namespace brindor::core::paths
