#pragma once
// The HUD gallery's walk in the application (developer builds): its host
// over the shell, the degraded state, the HUD window and the global
// shortcuts, and the route that hands the walk its Return and Escape.
#include <memory>
#include <mutex>

#include "hud/gallery_walk.h"
#include "platform/global_shortcuts.h"
#include "shell/app.h"

namespace brindor::util {
class Runtime;
}
namespace brindor::platform {
struct Platform;
}

namespace brindor::app::hosts::gallery {

// Return and Escape reach the walk while it holds them; every other chord
// goes on to the hotkeys. Thread-safe.
class GalleryKeys {
 public:
  void set(std::weak_ptr<hud::gallery::Walk> walk);
  // True when the chord was the walk's.
  bool route(const platform::Shortcut& shortcut, platform::ShortcutState state) const;

 private:
  mutable std::mutex mu_;
  std::weak_ptr<hud::gallery::Walk> walk_;
};

// Managed by the tray's launch step in a developer build.
struct GalleryWalk {
  std::shared_ptr<hud::gallery::Walk> walk;
  ~GalleryWalk();
};

std::shared_ptr<GalleryWalk> start_gallery(const shell::AppHandle& app, std::shared_ptr<platform::Platform> platform,
                                           std::weak_ptr<util::Runtime> runtime);

}  // namespace brindor::app::hosts::gallery
