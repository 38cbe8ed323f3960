#pragma once
// The system's file panels: an open panel (a starting folder, one filter) and
// a save panel (a starting folder, a proposed name, one filter), each attached
// to the window with the given label when that window exists.
//
// Both calls block until the user answers; call them from a worker thread,
// never from the main thread (a desktop backend runs its panel there and the
// caller waits). Implementations are thread-safe: two panels asked at once
// are shown one after the other.
//
// With a display it is GTK 3's file chooser (platform/gtk/gtk_file_dialog), run on the main loop while the
// asking worker waits, transient for the toplevel whose role is the asked label (the GTK front end sets each
// window's role to its label); else the sim, which cancels unless a run scripts it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace brindor::platform {

struct FileFilter {
  std::string name;       // "WAV audio"
  std::string extension;  // "wav", without the dot
  bool operator==(const FileFilter&) const = default;
};

struct OpenPanelRequest {
  std::filesystem::path directory;
  FileFilter filter;
  std::string parent_label;  // the window it is attached to, when it exists
};

struct SavePanelRequest {
  std::filesystem::path directory;
  std::string file_name;
  FileFilter filter;
  std::string parent_label;
};

// The user chose a location: a local path, or the URL a backend reports
// (callers decide which URLs they accept).
struct PanelChosen {
  std::string location;
  bool operator==(const PanelChosen&) const = default;
};
struct PanelCancelled {
  bool operator==(const PanelCancelled&) const = default;
};
// The panel could not be shown or gave no usable answer.
struct PanelFailed {
  std::string message;
  bool operator==(const PanelFailed&) const = default;
};
using PanelAnswer = std::variant<PanelChosen, PanelCancelled, PanelFailed>;

// The local path of a chosen location: an absolute path as it is, a file URL
// of this machine (no host, or "localhost") percent-decoded; nothing for anything else.
std::optional<std::filesystem::path> local_path_of(std::string_view location);

class FileDialog {
 public:
  virtual ~FileDialog() = default;
  virtual PanelAnswer open(const OpenPanelRequest& request) = 0;
  virtual PanelAnswer save(const SavePanelRequest& request) = 0;
};

}  // namespace brindor::platform
