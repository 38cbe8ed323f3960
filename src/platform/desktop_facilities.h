#pragma once
// The desktop's share of the platform: the GLib main loop that GTK and WebKit
// run on, the facilities drawn with GTK (the HUD's panel, surfaces and pill,
// the file panel, text measurement) and the menu-bar indicator. They live in
// the desktop module, which a headless process never opens; the program
// reaches them through this interface alone.
namespace brindor::platform {

struct Platform;

class DesktopFacilities {
 public:
  virtual ~DesktopFacilities() = default;

  // Opens the display GTK would use. When it opens, puts the GLib main loop
  // and the GTK facilities into `platform`, with the indicator when a
  // session bus answers, notes each choice and returns true; otherwise
  // leaves `platform` as it was and returns false. Main thread, once.
  virtual bool open_windows(Platform& platform) = 0;
};

}  // namespace brindor::platform
