#pragma once
// A file dialog that shows nothing: every panel gets the scripted answer
// (a cancel until told otherwise), and each request is recorded.
#include <mutex>
#include <vector>

#include "platform/file_dialog.h"

namespace brindor::platform::sim {

class SimFileDialog final : public FileDialog {
 public:
  struct Asked {
    enum class Kind { Open, Save };
    Kind kind = Kind::Open;
    std::filesystem::path directory;
    std::string file_name;  // save panels only
    FileFilter filter;
    std::string parent_label;
  };

  SimFileDialog() = default;
  explicit SimFileDialog(PanelAnswer answer) : answer_(std::move(answer)) {}

  // The answer of every panel from now on.
  void script(PanelAnswer answer);
  std::vector<Asked> asked() const;

  PanelAnswer open(const OpenPanelRequest& request) override;
  PanelAnswer save(const SavePanelRequest& request) override;

 private:
  PanelAnswer record(Asked asked);

  mutable std::mutex mu_;
  PanelAnswer answer_ = PanelCancelled{};
  std::vector<Asked> asked_;
};

}  // namespace brindor::platform::sim
