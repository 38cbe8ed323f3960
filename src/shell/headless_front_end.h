#pragma once
// The in-process front end: windows are records, events are kept per window
// label, and tests act as the pages and the user.
//
//   shell::HeadlessFrontEnd front;
//   auto app = builder.build(context, loop, front);
//   ... app->handle().emit("state_changed", payload);
//   front.events_for("manage");              // what the page would have seen
//   front.request("manage", request).get();  // a page's custom-scheme request
//   front.user_close("settings");            // the user clicks the close button
//
// Thread-safe. Events stay recorded after their window is destroyed, and a
// window made again under the same label continues the same record.
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/front_end.h"

namespace brindor::shell {

struct HeadlessWindow {
  WindowConfig config;
  std::string label;
  std::string title;
  std::string url;
  bool visible = false;
  bool focused = false;
  Size size;
  Position position;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  std::optional<Theme> theme;  // nullopt: the desktop's
  std::optional<std::vector<Rect>> input_region;  // nullopt: the whole window
  bool accepts_focus = true;
};

struct RecordedEvent {
  std::string name;
  std::string payload;  // JSON text as a page would receive it
  util::Json value() const;
};

class HeadlessFrontEnd final : public FrontEnd {
 public:
  // Kept: every operation, event, script and channel message is recorded for
  // the readers below (tests). None: nothing is, so a long headless run of
  // the program does not grow with what it delivered.
  enum class Records { Kept, None };
  explicit HeadlessFrontEnd(Records records = Records::Kept);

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
  void set_accepts_focus(const std::string& label, bool accepts) override;

  // The one monitor's work area (1440 x 875 at 0, 25 until set).
  void set_work_area(Rect area);
  // The display's monitors (one until set: 1440 x 900 at 0, 0, the work
  // area above); every window is on the first, or the one holding its corner.
  void set_monitors(std::vector<Monitor> monitors);
  void set_desktop_theme(Theme theme);
  // The user (or the window manager) minimises or restores a window.
  void user_minimize(const std::string& label, bool minimized = true);

  // What the shell made of the windows.
  std::optional<HeadlessWindow> window(std::string_view label) const;
  std::vector<std::string> window_labels() const;  // live ones, in order of creation
  // Every call for a label in order: "create", "show", "hide", "focus",
  // "unminimize", "set_title", "destroy", "set_size", "set_position", "center",
  // "toggle_maximize", "start_dragging", "set_theme", "set_input_region",
  // "set_accepts_focus".
  std::vector<std::string> operations_for(std::string_view label) const;

  std::vector<RecordedEvent> events_for(std::string_view label) const;
  // The scripts run in the page of `label`, in order.
  std::vector<std::string> scripts_for(std::string_view label) const;
  std::vector<RecordedEvent> events_named(std::string_view label, std::string_view event) const;
  void clear_events(std::string_view label);
  // The messages sent on one channel of a window's page, in order.
  std::vector<std::string> channel_messages(std::string_view label, uint64_t channel) const;

  // The page of window `label` requests a custom-scheme address. Answered
  // 503 when no shell is attached.
  std::future<UriResponse> request(std::string label, UriRequest request);
  // A page calls a command with its own responder (AppHandle::invoke is the
  // short way). Rejected with "no shell is attached" when none is.
  void page_invoke(InvokeCall call);

  // The user's side.
  void user_close(const std::string& label);
  void user_focus(const std::string& label, bool focused = true);
  void user_reopen();
  // The window vanished without asking (its page crashed).
  void window_lost(const std::string& label);
  // The window's page loads anew (a reload).
  void page_reload(const std::string& label);

  // Makes the next create_window fail with this text (once).
  void fail_next_create(std::string message);

 private:
  std::shared_ptr<FrontEndHost> host() const;
  HeadlessWindow* find_locked(std::string_view label);
  Position centred(Size size) const;  // under mu_
  std::vector<Monitor> monitors_locked() const;
  void record_operation_locked(const std::string& label, std::string_view operation);

  const Records records_;
  mutable std::mutex mu_;
  std::weak_ptr<FrontEndHost> host_;
  std::vector<HeadlessWindow> windows_;
  std::map<std::string, std::vector<std::string>, std::less<>> operations_;
  std::map<std::string, std::vector<RecordedEvent>, std::less<>> events_;
  std::map<std::string, std::vector<std::string>, std::less<>> scripts_;
  std::map<std::pair<std::string, uint64_t>, std::vector<std::string>, std::less<>> channels_;
  std::optional<std::string> create_failure_;
  Rect work_area_{{0, 25}, {1440, 875}};
  std::vector<Monitor> monitors_;  // empty: the one of work_area_
  Theme desktop_theme_ = Theme::Light;
};

}  // namespace brindor::shell
