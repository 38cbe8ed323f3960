#pragma once
// The shared state behind App, AppHandle and Window. Only the shell's own
// files include this header.
//
// Locks, in the order they may be taken: alive_mu_ (shared by every call
// that reaches the main loop or the front end; exclusive once, when the App
// ends), windows_mu_ (the window records; held while the front end is told,
// so both see changes in the same order), post_mu_ (the jobs that wait for
// the setup hook). No lock is held while application code runs, except that
// a front end's own calls happen under windows_mu_.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/main_loop.h"
#include "shell/app.h"
#include "util/log_bounds.h"

namespace brindor::shell {

class Core final : public FrontEndHost, public std::enable_shared_from_this<Core> {
 public:
  struct Parts {
    BuildContext context;
    std::unique_ptr<ManagedState> state;
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::map<std::string, UriSchemeHandler> schemes;  // by lower-case name
    std::vector<WindowEventHandler> window_handlers;
    std::shared_ptr<CommandHandler> command_handler;
    SetupHook setup;
  };

  Core(Parts parts, platform::MainLoop& loop, FrontEnd& front_end);
  ~Core() override;

  AppHandle handle() { return AppHandle(shared_from_this()); }
  const BuildContext& context() const { return context_; }
  ManagedState& managed() { return *state_; }

  // Build: plugin setup, front end attached, declared windows made.
  std::expected<void, BuildError> start();
  // The App ends: nothing reaches the main loop or the front end any more.
  void shutdown();

  // Events.
  void emit(std::string_view name, Payload payload);
  std::expected<void, WindowError> emit_to(std::string_view label, std::string_view name, Payload payload);
  std::expected<void, WindowError> evaluate_script(std::string_view label, std::string script);
  void* native_window(std::string_view label);
  std::expected<void, WindowError> send_channel(std::string_view label, uint64_t channel, Payload message);
  EventBus& bus() { return bus_; }

  // Main thread.
  bool post_main(std::function<void()> job);
  bool is_main_thread() const;

  // Run.
  int run(RunEventHandler handler);
  void request_exit(int code, bool restart);
  bool restart_requested() const { return restart_requested_.load(); }
  std::optional<std::string> setup_error() const;

  // Windows.
  std::expected<void, WindowError> create_window(WindowConfig config);
  bool has_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  bool has_visible_windows() const;
  std::expected<void, WindowError> show(const std::string& label);
  std::expected<void, WindowError> hide(const std::string& label);
  std::expected<void, WindowError> focus(const std::string& label);
  std::expected<void, WindowError> unminimize(const std::string& label);
  std::expected<void, WindowError> set_title(const std::string& label, std::string title);
  std::expected<void, WindowError> close(const std::string& label);
  std::expected<void, WindowError> destroy(const std::string& label);
  std::expected<bool, WindowError> is_visible(const std::string& label) const;
  std::expected<bool, WindowError> is_focused(const std::string& label) const;
  std::expected<std::string, WindowError> url(const std::string& label) const;
  std::expected<std::string, WindowError> title(const std::string& label) const;
  std::expected<Size, WindowError> size(const std::string& label) const;
  std::expected<void, WindowError> set_size(const std::string& label, Size size);
  std::expected<Position, WindowError> position(const std::string& label) const;
  std::expected<void, WindowError> set_position(const std::string& label, Position position);
  std::expected<void, WindowError> center(const std::string& label);
  std::expected<Rect, WindowError> work_area(const std::string& label) const;
  std::expected<WindowFacts, WindowError> facts(const std::string& label) const;
  std::expected<WindowConfig, WindowError> config(const std::string& label) const;
  std::expected<void, WindowError> toggle_maximize(const std::string& label);
  std::expected<void, WindowError> start_dragging(const std::string& label);
  std::expected<void, WindowError> set_theme(const std::string& label, std::optional<Theme> theme);
  std::expected<void, WindowError> set_input_region(const std::string& label, std::optional<std::vector<Rect>> region);
  std::expected<void, WindowError> set_visible_region(const std::string& label,
                                                      std::optional<std::vector<Rect>> region);
  std::expected<void, WindowError> set_accepts_focus(const std::string& label, bool accepts);
  std::vector<Monitor> monitors() const;

  // What a window's page listens for, where the shell must know it (a page
  // listening for kCloseRequestedEvent holds its window's close). Ids are
  // unique for the run.
  std::expected<std::uint64_t, WindowError> listen_page(const std::string& label, std::string event);
  void unlisten_page(const std::string& label, std::uint64_t id);

  // Invoke (also what a front end's page_invoke does).
  void route_invoke(InvokeCall call);

  // FrontEndHost.
  void page_invoke(InvokeCall call) override {
    call.from_page = true;
    route_invoke(std::move(call));
  }
  void page_uri_request(UriRequest request, UriResponder responder) override;
  void window_close_requested(const std::string& label) override { (void)close(label); }
  void window_focus_changed(const std::string& label, bool focused) override;
  void window_gone(const std::string& label) override { (void)destroy(label); }
  void page_loading(const std::string& label) override;
  void reopen() override;
  std::optional<std::string> window_for_automation() override;

 private:
  struct WindowState {
    WindowConfig config;
    std::string title;
    bool visible = false;
    bool focused = false;
  };

  // Callers hold alive_mu_ (shared) and, for the *_locked ones, windows_mu_.
  bool post_alive(std::function<void()> job);
  WindowState* find_locked(std::string_view label);
  const WindowState* find_locked(std::string_view label) const;
  void set_focus_locked(const std::string& label, bool focused, bool tell_front_end);
  void queue_window_event(std::string label, WindowEvent event);
  template <class F>
  std::expected<void, WindowError> with_window(const std::string& label, F&& change);
  template <class R, class F>
  std::expected<R, WindowError> read_window(const std::string& label, F&& read) const;

  struct PageListener {
    std::string label;
    std::string event;
    std::uint64_t id = 0;
  };
  bool page_listens_locked(std::string_view label, std::string_view event) const;
  void forget_page_locked(std::string_view label);

  // Main thread only.
  void run_setup();
  void run_close(const std::string& label);
  void run_call(InvokeCall call);
  void note_refused(const InvokeCall& call);
  void say_refused_left_out();  // any thread
  void route_plugin_call(InvokeCall call);
  bool answer_app_call(std::string_view command, InvokeCall& call);
  void run_exit(int code, bool restart);
  void deliver_run_event(const RunEvent& event);
  void deliver_window_event(const std::string& label, const WindowEvent& event);

  BuildContext context_;
  std::unique_ptr<ManagedState> state_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  const std::map<std::string, UriSchemeHandler> schemes_;
  std::vector<WindowEventHandler> window_handlers_;
  std::shared_ptr<CommandHandler> command_handler_;
  SetupHook setup_;
  RunEventHandler run_handler_;

  platform::MainLoop& loop_;
  FrontEnd& front_;
  EventBus bus_;

  mutable std::shared_mutex alive_mu_;
  bool alive_ = true;

  mutable std::mutex windows_mu_;
  std::vector<WindowState> windows_;  // in order of creation
  std::optional<std::string> focused_;
  std::vector<PageListener> page_listeners_;
  std::uint64_t next_listener_id_ = 1;
  std::vector<std::string> close_offered_;  // closes waiting for their page

  mutable std::mutex post_mu_;
  bool setup_done_ = false;
  bool ended_ = false;
  std::vector<std::function<void()>> deferred_;
  std::optional<std::string> setup_error_;

  bool ran_ = false;
  bool exit_delivered_ = false;  // main thread
  std::atomic<bool> restart_requested_{false};
  util::log::LineBudget refused_lines_;  // the refused calls' lines
};

}  // namespace brindor::shell
