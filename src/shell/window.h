#pragma once
// Windows by label. Every window is a web view over the embedded page bundle
// at `url` (a path with a query, "index.html?window=manage&tab=home"); at
// most one window exists per label.
//
// Window operations are safe from any thread and take effect in the shell's
// record at once; the front end is told in the same order. Window events go
// to the registered handlers on the main thread, in the order they happened.
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/payload.h"

namespace brindor::shell {

class AppHandle;
class Core;

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Position {
  double x = 0;
  double y = 0;
  bool operator==(const Position&) const = default;
};

// A rectangle on the screen, in logical points: where a window is, or the
// part of a monitor that windows may use (without panels and docks).
struct Rect {
  Position origin;
  Size size;
  bool operator==(const Rect&) const = default;
};

// A screen, in logical points; `scale_factor` is device pixels per point.
struct Monitor {
  std::string name;
  Rect area;
  Rect work_area;  // without panels and docks
  double scale_factor = 1;
  bool primary = false;
  bool operator==(const Monitor&) const = default;
};

enum class Theme { Light, Dark };

// What a front end knows of one window now.
struct WindowFacts {
  Rect content;  // the page's area on the screen
  Rect frame;    // the whole window, its decorations included
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  Theme theme = Theme::Light;  // the one its page is drawn in
  std::optional<Monitor> monitor;  // the one it is on
};

enum class TitleBarStyle {
  Visible,
  Overlay,  // transparent title bar, content runs under it
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url = "index.html";
  Size size{800, 600};
  std::optional<Size> min_size;
  std::optional<Size> max_size;
  bool resizable = true;
  bool visible = true;
  bool focus = true;  // take focus when created visible
  bool center = false;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // A floating panel: it never takes keyboard focus and stays off the pager.
  bool panel = false;
  bool shadow = true;
  bool accept_first_mouse = false;
  bool background_throttling = true;
  TitleBarStyle title_bar = TitleBarStyle::Visible;
  bool hidden_title = false;
  std::optional<Position> traffic_light_position;
  bool create = true;  // for windows declared in the build context: made at start
  // Runs in the page's top frame before its own scripts, on every load.
  std::string init_script;
};

// The event a window's page gets when its window is asked to close and the
// page listens for it (through the shell's event listen command): the
// window then stays until the page destroys it.
inline constexpr std::string_view kCloseRequestedEvent = "window_close_requested";

// Labels are letters, digits, "-", "_", ":" and "/"; not empty.
bool is_valid_window_label(std::string_view label);

struct WindowEvent {
  enum class Kind {
    Created,
    Focused,         // `focused` says whether it gained or lost focus
    CloseRequested,  // a handler may prevent_close(); otherwise it is destroyed
    Destroyed,
  };

  Kind kind = Kind::Created;
  bool focused = false;

  void prevent_close() const {
    if (prevented_) prevented_->store(true);
  }
  bool close_prevented() const { return prevented_ && prevented_->load(); }

  static WindowEvent created() { return {Kind::Created}; }
  static WindowEvent focus_changed(bool focused) { return {Kind::Focused, focused}; }
  static WindowEvent close_requested() {
    return {Kind::CloseRequested, false, std::make_shared<std::atomic<bool>>(false)};
  }
  static WindowEvent destroyed() { return {Kind::Destroyed}; }

  std::shared_ptr<std::atomic<bool>> prevented_;
};

using WindowEventHandler = std::function<void(AppHandle app, const std::string& label, const WindowEvent& event)>;

struct WindowError {
  enum class Kind { NotFound, AlreadyExists, InvalidLabel, FrontEnd, Ended };
  Kind kind = Kind::NotFound;
  std::string message;  // "no window labelled \"x\"", "a window labelled \"x\" already exists", ...
};

// A cheap handle on the window with a label; copyable, usable from any thread.
// Every call answers NotFound once the window is gone.
class Window {
 public:
  Window(std::shared_ptr<Core> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}

  const std::string& label() const { return label_; }

  std::expected<void, WindowError> show() const;
  std::expected<void, WindowError> hide() const;
  std::expected<void, WindowError> focus() const;
  std::expected<void, WindowError> unminimize() const;
  std::expected<void, WindowError> set_title(std::string title) const;
  // Asks the handlers first (CloseRequested); destroyed unless one prevents
  // it or the page listens for kCloseRequestedEvent (it destroys it then).
  std::expected<void, WindowError> close() const;
  std::expected<void, WindowError> destroy() const;

  std::expected<bool, WindowError> is_visible() const;
  std::expected<bool, WindowError> is_focused() const;
  std::expected<std::string, WindowError> url() const;
  std::expected<std::string, WindowError> title() const;

  // Geometry in logical points. The size is the content's (the web view's);
  // the position is the window's top-left corner on the screen.
  std::expected<Size, WindowError> size() const;
  std::expected<void, WindowError> set_size(Size size) const;
  std::expected<Position, WindowError> position() const;
  std::expected<void, WindowError> set_position(Position position) const;
  std::expected<void, WindowError> center() const;
  // The work area of the monitor the window is on.
  std::expected<Rect, WindowError> work_area() const;
  std::expected<WindowFacts, WindowError> facts() const;
  std::expected<void, WindowError> toggle_maximize() const;
  // A move drag under the pointer, as a press on a title bar starts one.
  std::expected<void, WindowError> start_dragging() const;
  // nullopt follows the desktop's theme.
  std::expected<void, WindowError> set_theme(std::optional<Theme> theme) const;
  // Where the window takes the pointer (FrontEnd::set_input_region).
  std::expected<void, WindowError> set_input_region(std::optional<std::vector<Rect>> region) const;
  // What the window draws (FrontEnd::set_visible_region).
  std::expected<void, WindowError> set_visible_region(std::optional<std::vector<Rect>> region) const;
  std::expected<void, WindowError> set_accepts_focus(bool accepts) const;
  std::expected<WindowConfig, WindowError> config() const;

  // The event to this window only.
  std::expected<void, WindowError> emit(std::string_view event, Payload payload = {}) const;
  // Runs a script in this window's page without waiting for it.
  std::expected<void, WindowError> evaluate_script(std::string script) const;
  // The front end's own window (a GtkWindow* on a display), for the
  // platform parts that draw into it or hear its pointer. Main thread only;
  // nullptr off it and for a front end without native windows.
  void* native_handle() const;

 private:
  std::shared_ptr<Core> core_;
  std::string label_;
};

}  // namespace brindor::shell
