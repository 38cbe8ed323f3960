#pragma once
// The application shell: build it once with a Builder, run its event loop
// with App::run on the main thread, and reach it from anywhere through the
// cheap, copyable AppHandle.
//
//   shell::Builder builder;
//   builder.manage(ctx).plugin(std::make_unique<shell::LogPlugin>(log_config))
//          .register_async_uri_scheme(std::string(shell::kKeptAudioScheme), kept_audio)
//          .on_window_event(on_window_event).invoke_handler(dispatcher).setup(launch);
//   auto app = builder.build(context, *platform.main_loop, front_end);
//   int code = app->run(on_run_event);
//
// Threads: run events, window events, page commands and the setup hook run
// on the main thread (the one that called run). The setup hook runs first:
// whatever is posted to the main thread before it ends waits until it has.
// Everything on AppHandle is safe from any thread; once the App is gone the
// handle's calls do nothing (and say so where they answer).
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/main_loop.h"
#include "shell/event_bus.h"
#include "shell/front_end.h"
#include "shell/invoke.h"
#include "shell/managed_state.h"
#include "shell/payload.h"
#include "shell/plugin.h"
#include "shell/run_event.h"
#include "shell/uri_scheme.h"
#include "shell/window.h"
#include "util/fatal.h"

namespace brindor::shell {

class Core;

// What the embedded application context tells the shell.
struct BuildContext {
  std::string bundle_identifier;
  std::string product_name;
  std::string version;
  std::vector<WindowConfig> windows;  // declared windows; those with `create` are made at build
  // Asked for every call before it is routed; none lets every call through.
  CallGate call_gate;
};

struct BuildError {
  enum class Kind { AlreadyBuilt, DuplicatePlugin, InvalidScheme, DuplicateScheme, PluginSetup, Window };
  Kind kind = Kind::AlreadyBuilt;
  std::string message;
};

using SetupHook = std::function<std::expected<void, std::string>(AppHandle app)>;
using RunEventHandler = std::function<void(AppHandle app, const RunEvent& event)>;

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  const BuildContext& context() const;

  // Events: emit reaches every window and every native listener of the name;
  // emit_to reaches the window with that label only. Neither waits for a page.
  void emit(std::string_view event, Payload payload = {}) const;
  std::expected<void, WindowError> emit_to(std::string_view label, std::string_view event,
                                           Payload payload = {}) const;
  ListenerId listen(std::string event, EventHandler handler) const;
  void unlisten(ListenerId id) const;
  // One message on a channel the page of window `label` passed to a command.
  std::expected<void, WindowError> send_channel(std::string_view label, uint64_t channel, Payload message) const;

  ManagedState& managed() const;
  template <class T>
  void manage(std::shared_ptr<T> value) const {
    managed().manage<T>(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return managed().state<T>();
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return managed().try_state<T>();
  }

  // False once the event loop has ended (the job is dropped).
  bool run_on_main_thread(std::function<void()> job) const;
  bool is_main_thread() const;

  // ExitRequested, then (unless prevented) Exit and the end of the loop.
  void exit(int code) const;
  // As exit(0); App::restart_requested() then tells start-up to start again.
  void request_restart() const;
  // The user asked for the application again (a second launch): the reopen run event.
  void reopen() const;

  std::expected<Window, WindowError> create_window(WindowConfig config) const;
  std::optional<Window> window(std::string_view label) const;
  std::vector<std::string> window_labels() const;  // in order of creation
  std::vector<Monitor> monitors() const;
  bool has_visible_windows() const;

  // A command call as the page of window `label` would make it (no window of
  // that label needs to exist). Never wait on the future on the main thread:
  // the call runs there.
  std::future<InvokeReply> invoke(std::string label, std::string command,
                                  InvokePayload payload = util::Json::object()) const;

 private:
  friend class WeakAppHandle;
  std::shared_ptr<Core> core_;
};

// An AppHandle that does not keep the shell alive, for what the shell itself
// keeps (a managed value): a strong handle there would hold the shell, and
// everything it manages, in a cycle that is never freed.
class WeakAppHandle {
 public:
  WeakAppHandle() = default;
  explicit WeakAppHandle(const AppHandle& app) : core_(app.core_) {}

  // Nullopt once the shell is gone.
  std::optional<AppHandle> lock() const;

 private:
  std::weak_ptr<Core> core_;
};

class App {
 public:
  // What run answers when the setup hook failed (see setup_error()).
  static constexpr int kSetupFailedStatus = 1;

  explicit App(std::shared_ptr<Core> core);
  App(App&&) noexcept = default;
  App& operator=(App&& other) noexcept;  // ends the shell it held
  // Ends the shell: detaches the front end; handles still held do nothing.
  ~App();

  AppHandle handle() const { return AppHandle(core_); }

  // Runs the setup hook and then the main loop on the calling thread; returns
  // the exit code when the loop ends. Call once.
  int run(RunEventHandler handler);

  bool restart_requested() const;
  // The setup hook's error, when it failed: run then delivered no run event.
  std::optional<std::string> setup_error() const;

 private:
  std::shared_ptr<Core> core_;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // A type managed twice is fatal at once.
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    if (!state_) util::fatal("manage() called on a builder that was already built");
    state_->manage<T>(std::move(value));
    return *this;
  }
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& register_async_uri_scheme(std::string scheme, UriSchemeHandler handler);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& invoke_handler(std::shared_ptr<CommandHandler> handler);
  Builder& setup(SetupHook hook);

  // Sets up the plugins in order, then creates the declared windows. The main
  // loop and the front end must outlive the App.
  std::expected<App, BuildError> build(BuildContext context, platform::MainLoop& loop, FrontEnd& front_end);

 private:
  std::unique_ptr<ManagedState> state_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<std::pair<std::string, UriSchemeHandler>> schemes_;
  std::vector<WindowEventHandler> window_handlers_;
  std::shared_ptr<CommandHandler> command_handler_;
  SetupHook setup_;
  bool built_ = false;
};

}  // namespace brindor::shell
