#pragma once
// The seam between the shell and whatever shows its windows: in-process
// records (HeadlessFrontEnd) or real pages somewhere else.
//
// The shell owns the truth about windows and tells the front end what to
// show; the front end reports what the pages and the user do through the
// FrontEndHost it is attached to.
//
// Contract for FrontEnd implementations:
// - every call may come from any thread; calls for one window arrive in the
//   order the shell made them;
// - deliver_event returns at once: a slow page never holds up the emitter
//   (queue, or drop the oldest, as the front end sees fit);
// - a call for a label the front end does not know is ignored;
// - the front end never calls the host from inside one of these calls.
//
// The shell tells a shell::FrontEnd what to show and hears back through FrontEndHost. Headless runs keep
// windows as records (HeadlessFrontEnd); when the desktop module (shell/desktop_module.h) opens the display,
// Platform::make_default runs its GLib main loop and app/front_end_choice takes its shell::gtk::GtkFrontEnd.
// GTK and WebKit headers stay inside src/platform/gtk/ and src/shell/gtk/, which only the module links.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/invoke.h"
#include "shell/uri_scheme.h"
#include "shell/window.h"

namespace brindor::shell {

// What the shell answers to its front end. Thread-safe.
class FrontEndHost {
 public:
  virtual ~FrontEndHost() = default;

  // A page's command call; answered through call.responder.
  virtual void page_invoke(InvokeCall call) = 0;
  // A page's request to a custom scheme; request.window_label says who asked.
  virtual void page_uri_request(UriRequest request, UriResponder responder) = 0;
  // The user asked to close the window (the shell may destroy it).
  virtual void window_close_requested(const std::string& label) = 0;
  virtual void window_focus_changed(const std::string& label, bool focused) = 0;
  // The window went away without asking (its page was closed or crashed).
  virtual void window_gone(const std::string& label) = 0;
  // The window started loading a page anew: what its old page asked for
  // (its listeners) is over.
  virtual void page_loading(const std::string& label) = 0;
  // The user asked for the application again (a second launch, a dock click).
  virtual void reopen() = 0;
  // An automation client (WebDriver) wants a window to drive: the label of
  // an open one, made when none is open; nullopt when none can be.
  virtual std::optional<std::string> window_for_automation() = 0;
};

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // The shell attaches itself when it is built and detaches (an empty
  // pointer) when it ends.
  virtual void attach(std::weak_ptr<FrontEndHost> host) = 0;

  virtual std::expected<void, std::string> create_window(const WindowConfig& config) = 0;
  virtual void show_window(const std::string& label) = 0;
  virtual void hide_window(const std::string& label) = 0;
  virtual void focus_window(const std::string& label) = 0;
  virtual void unminimize_window(const std::string& label) = 0;
  virtual void set_window_title(const std::string& label, const std::string& title) = 0;
  virtual void destroy_window(const std::string& label) = 0;

  // Geometry in logical points (see Window). Reads answer what the front end
  // last knew without waiting for the screen; nullopt for an unknown label.
  virtual void set_window_size(const std::string& label, Size size) = 0;
  virtual void set_window_position(const std::string& label, Position position) = 0;
  virtual void center_window(const std::string& label) = 0;
  virtual std::optional<Size> window_size(const std::string& label) const = 0;
  virtual std::optional<Position> window_position(const std::string& label) const = 0;
  virtual std::optional<Rect> work_area(const std::string& label) const = 0;
  virtual std::optional<WindowFacts> window_facts(const std::string& label) const = 0;
  // Every monitor of the display, the primary one marked.
  virtual std::vector<Monitor> monitors() const = 0;

  virtual void toggle_maximize(const std::string& label) = 0;
  // Starts a move drag under the pointer (its button held), as a press on a
  // title bar would.
  virtual void start_dragging(const std::string& label) = 0;
  // nullopt follows the desktop's theme.
  virtual void set_window_theme(const std::string& label, std::optional<Theme> theme) = 0;
  // Where the window takes the pointer: everywhere (nullopt), or only inside
  // these rectangles of its content (points from its top-left corner), the
  // rest passing to what lies beneath; an empty list passes it everywhere.
  virtual void set_input_region(const std::string& label, std::optional<std::vector<Rect>> region) = 0;
  // What the window's owner draws in it (nullopt: all of it, or not known).
  // A desktop that cannot blend a see-through window shows only this.
  virtual void set_visible_region(const std::string& /*label*/, std::optional<std::vector<Rect>> /*region*/) {}
  // Whether a click may give the window the keyboard focus.
  virtual void set_accepts_focus(const std::string& label, bool accepts) = 0;

  // One event for the page of one window; payload_json is JSON text.
  virtual void deliver_event(const std::string& label, const std::string& event, const std::string& payload_json) = 0;

  // Runs a script in the page of one window, without waiting for it; an
  // error when it cannot even be queued.
  virtual std::expected<void, std::string> evaluate_script(const std::string& label, const std::string& script) {
    (void)label;
    (void)script;
    return std::unexpected(std::string("this front end runs no scripts"));
  }
  // The native window of a label (a GtkWindow* on a display); main thread
  // only; nullptr for an unknown label or a front end without one.
  virtual void* native_window(const std::string& label) const {
    (void)label;
    return nullptr;
  }
  // One message on a channel the page of one window made and passed to a command.
  virtual void deliver_channel(const std::string& label, uint64_t channel, const std::string& message_json) = 0;
};

}  // namespace brindor::shell
