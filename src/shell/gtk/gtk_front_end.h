#pragma once
// The desktop front end: one GTK window with one WebKitGTK web view per
// label, showing the application's pages from its own URI scheme.
//
//   shell::gtk::GtkFrontEnd front({.open_outside = open, .automation = false});
//   auto app = builder.build(context, glib_loop, front);
//
// Construct it on the thread that opened the display and runs the GLib main
// loop (the main thread): the schemes are registered there, before any view
// loads. Every FrontEnd call is safe from any thread; calls run on the main
// thread in the order they were made (at once when the main thread makes
// them with nothing queued before). What the pages and the user do reaches
// the host from the main thread, never from inside a FrontEnd call.
//
// Lock-down: a view navigates only within the page scheme; https and mailto
// addresses go to `open_outside`; new windows are refused; the bridge's
// messages are answered only for a view of ours that shows one of our pages;
// every page response carries a content security policy; the inspector and
// developer extras exist only when `developer_extras` is set.
//
// Each view loads brindor://localhost/<url>; its requests (and those of "brindor-audio") go to the host with
// the window's label. A bridge script at document start defines window.__brindor (invoke, listen; the
// contract is in web/src/bridge/index.ts); calls arrive as script messages and are answered once; events are
// queued per window and run in order. A view never leaves the page scheme; https and mailto go to
// SystemTools::open_address (xdg-open).
//
// A window with TitleBarStyle::Overlay draws its own decorations: the page fills it and the window buttons
// float over its top corner at traffic_light_position (the title hidden with hidden_title); the page's drag
// strips (data-shell-drag-region) move the window through start_dragging, which starts a move drag only while
// the primary button is still down. GTK 3 has one theme per application: set_theme sets it for every window,
// null puts the desktop's back. Such a window has GTK resize borders around its content, and GTK reads its
// size limits as limits of the whole frame: the front end measures the frame once the window is realised,
// widens the limits by it, asks for the page's size again, and centres by the content size.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/desktop_module.h"
#include "shell/front_end.h"
#include "util/log_bounds.h"

namespace brindor::shell::gtk {

using GtkFrontEndOptions = DesktopFrontEndOptions;

class GtkFrontEnd final : public FrontEnd {
 public:
  explicit GtkFrontEnd(GtkFrontEndOptions options);
  ~GtkFrontEnd() override;
  GtkFrontEnd(const GtkFrontEnd&) = delete;
  GtkFrontEnd& operator=(const GtkFrontEnd&) = delete;

  // FrontEnd.
  void attach(std::weak_ptr<FrontEndHost> host) override;
  std::expected<void, std::string> create_window(const WindowConfig& config) override;
  void show_window(const std::string& label) override;
  void hide_window(const std::string& label) override;
  void focus_window(const std::string& label) override;
  void unminimize_window(const std::string& label) override;
  void set_window_title(const std::string& label, const std::string& title) override;
  void destroy_window(const std::string& label) override;
  void deliver_event(const std::string& label, const std::string& event, const std::string& payload_json) override;
  std::expected<void, std::string> evaluate_script(const std::string& label, const std::string& script) override;
  void deliver_channel(const std::string& label, uint64_t channel, const std::string& message_json) override;
  void set_window_size(const std::string& label, Size size) override;
  void set_window_position(const std::string& label, Position position) override;
  void center_window(const std::string& label) override;
  std::optional<Size> window_size(const std::string& label) const override;
  std::optional<Position> window_position(const std::string& label) const override;
  std::optional<Rect> work_area(const std::string& label) const override;
  std::optional<WindowFacts> window_facts(const std::string& label) const override;
  std::vector<Monitor> monitors() const override;
  void toggle_maximize(const std::string& label) override;
  void start_dragging(const std::string& label) override;
  void set_window_theme(const std::string& label, std::optional<Theme> theme) override;
  void set_input_region(const std::string& label, std::optional<std::vector<Rect>> region) override;
  void set_visible_region(const std::string& label, std::optional<std::vector<Rect>> region) override;
  void set_accepts_focus(const std::string& label, bool accepts) override;

  // On the main thread: the GtkWindow* and (for tests) WebKitWebView* of a
  // label (nullptr when none), typed void* to keep GTK out of this header.
  void* native_window(const std::string& label) const override;
  void* native_view(const std::string& label) const;

  struct View;  // one window and its web view; main thread only
  enum class HostNote { CloseRequested, Focused, Unfocused, Gone, PageLoading };

 private:
  struct Geometry {
    Size size;
    Position position;
    std::optional<Rect> work_area;
    WindowFacts facts;
    std::optional<Theme> theme;  // asked for; nullopt: the desktop's
  };

  void on_main(std::function<void()> job);
  static int drain_jobs(void* self);
  void run_queued();

  std::shared_ptr<FrontEndHost> host() const;
  View* find(const std::string& label) const;
  void build_window(const WindowConfig& config);
  void flush_events(const std::string& label);

 public:
  // Reached from the GTK signal handlers of gtk_front_end.cpp.
  void later(std::function<void()> job);
  // Tells the host on a later turn: a signal may fire inside a GTK call
  // that a FrontEnd call made, and the host is never called from there.
  void tell_host(const std::string& label, HostNote note);
  void page_ready(View& view, bool ready);
  // `reply` is null when the message is not to be answered.
  void page_message(View& view, std::string text, void* reply);
  void scheme_request(void* request);
  void note_geometry(View& view);
  void note_states(View& view, bool maximized, bool minimized, bool fullscreen);
  void navigation_refused(View& view, const std::string& address, bool open);
  // The whole of the label's page is drawn again on the next frame.
  void redraw_page(const std::string& label);
  void* automation_view();
  const GtkFrontEndOptions& options() const { return options_; }
  std::optional<std::string> label_of(const void* web_view) const;

 private:
  GtkFrontEndOptions options_;
  std::thread::id main_thread_;
  void* context_ = nullptr;  // WebKitWebContext*, ours alone

  mutable std::mutex host_mu_;
  std::weak_ptr<FrontEndHost> host_;

  std::mutex jobs_mu_;
  std::deque<std::function<void()>> jobs_;
  void* wake_source_ = nullptr;  // the GSource* of a pending turn
  bool draining_ = false;  // main thread

  std::map<std::string, std::unique_ptr<View>> views_;  // main thread only

  mutable std::mutex geometry_mu_;
  std::map<std::string, Geometry> geometry_;
  std::vector<Monitor> monitors_;  // as last seen
  Theme desktop_theme_ = Theme::Light;
  bool desktop_prefers_dark_ = false;  // the setting before any window asked

  std::mutex events_mu_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> events_;
  std::map<std::string, bool> flush_pending_;

  // Refused messages are a page's doing and may come by the thousand.
  void note_refused(std::string line);
  std::shared_ptr<util::log::LineBudget> refused_lines_;
};

}  // namespace brindor::shell::gtk
