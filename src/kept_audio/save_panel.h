#pragma once
// Where an export asks for its destination: a path, or nothing when the user
// cancelled. DialogSavePanel is the application's, over the file-dialog
// facility: it proposes the name, offers "WAV audio" (.wav) only, attaches to
// the management window, and blocks until the user answers.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/file_dialog.h"

namespace brindor::kept_audio {

class SavePanel {
 public:
  virtual ~SavePanel() = default;
  virtual std::optional<std::filesystem::path> choose(const std::filesystem::path& directory,
                                                      const std::string& file_name) = 0;
};

class DialogSavePanel final : public SavePanel {
 public:
  explicit DialogSavePanel(platform::FileDialog& dialog) : dialog_(dialog) {}
  // A chosen URL counts only as a file URL of this machine (no host, or
  // "localhost"); a failure of the panel is logged and counts as a cancel.
  std::optional<std::filesystem::path> choose(const std::filesystem::path& directory,
                                              const std::string& file_name) override;

 private:
  platform::FileDialog& dialog_;
};

using platform::local_path_of;

}  // namespace brindor::kept_audio
