// The desktop module's entry point: the one symbol it exports.
#include "platform/gtk/gtk_desktop_facilities.h"
#include "shell/desktop_module.h"
#include "shell/gtk/gtk_front_end.h"

namespace brindor::shell::gtk {

namespace {

class GtkDesktopModule final : public DesktopModule {
 public:
  platform::DesktopFacilities& facilities() override { return facilities_; }
  std::unique_ptr<FrontEnd> make_front_end(DesktopFrontEndOptions options) override {
    // The calling thread becomes the front end's main thread: the constructor records its id, and
    // on_main() compares against it.
    return std::make_unique<GtkFrontEnd>(std::move(options));
  }

 private:
  platform::gtk::GtkDesktopFacilities facilities_;
};

}  // namespace

}  // namespace brindor::shell::gtk

extern "C" __attribute__((visibility("default"))) brindor::shell::DesktopModule* brindor_desktop_module(
    int interface_version) {
  // A version mismatch returns null before the module is constructed.
  if (interface_version != brindor::shell::kDesktopInterfaceVersion) return nullptr;
  // Built on the first matching call and shared by later ones; callers must not delete it.
  static brindor::shell::gtk::GtkDesktopModule module;
  return &module;
}
