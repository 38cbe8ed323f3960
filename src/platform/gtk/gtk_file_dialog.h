#pragma once
// The file panels on the GTK display: GTK 3's file chooser, made and run on
// the main loop's thread while the asking worker waits for the answer, and
// transient for the toplevel whose role is the requested window label (the
// GTK front end sets each window's role to its label). One panel at a time;
// asking from the main thread itself answers a failure instead of waiting on
// itself.
#include <mutex>

#include "platform/file_dialog.h"
#include "platform/main_loop.h"

namespace brindor::platform::gtk {

class GtkFileDialog final : public FileDialog {
 public:
  explicit GtkFileDialog(MainLoop& loop) : loop_(loop) {}

  PanelAnswer open(const OpenPanelRequest& request) override;
  PanelAnswer save(const SavePanelRequest& request) override;

  // One panel as the main thread shows it.
  struct Ask {
    bool save = false;
    std::filesystem::path directory;
    std::string file_name;
    FileFilter filter;
    std::string parent_label;
  };

 private:
  PanelAnswer ask(const Ask& ask);

  MainLoop& loop_;
  std::mutex one_at_a_time_;
};

}  // namespace brindor::platform::gtk
