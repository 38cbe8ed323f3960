/*
 * Forwards the public handle calls to one shared Core, and assembles that Core from what a Builder
 * has gathered. An AppHandle owns a strong reference, so the Core object can outlive its App; what
 * ends the shell is the shutdown call made by App's destructor or move assignment. Builder stores
 * its parts as they come and leaves the checks on plugin names and uri schemes to build, which
 * then moves everything into Core::Parts, starts the Core and wraps it in an App.
 */
#include "shell/app.h"

#include <fmt/format.h>

#include "shell/core.h"

namespace brindor::shell {

// ---- AppHandle -------------------------------------------------------------

const BuildContext& AppHandle::context() const { return core_->context(); }

void AppHandle::emit(std::string_view event, Payload payload) const { core_->emit(event, std::move(payload)); }

std::expected<void, WindowError> AppHandle::emit_to(std::string_view label, std::string_view event,
                                                    Payload payload) const {
  return core_->emit_to(label, event, std::move(payload));
}

ListenerId AppHandle::listen(std::string event, EventHandler handler) const {
  return core_->bus().listen(std::move(event), std::move(handler));
}

void AppHandle::unlisten(ListenerId id) const { core_->bus().unlisten(id); }

std::expected<void, WindowError> AppHandle::send_channel(std::string_view label, uint64_t channel,
                                                         Payload message) const {
  return core_->send_channel(label, channel, std::move(message));
}

ManagedState& AppHandle::managed() const { return core_->managed(); }

// Success proves only that the Core object still exists. Another handle may have kept it past
// shutdown, so the returned handle's calls can still answer that the application has ended.
std::optional<AppHandle> WeakAppHandle::lock() const {
  auto core = core_.lock();
  if (!core) return std::nullopt;
  return AppHandle(std::move(core));
}

bool AppHandle::run_on_main_thread(std::function<void()> job) const { return core_->post_main(std::move(job)); }

bool AppHandle::is_main_thread() const { return core_->is_main_thread(); }

void AppHandle::exit(int code) const { core_->request_exit(code, false); }

// Exit code 0 goes with the restart flag, so a restart passes through the same ExitRequested step
// as a plain exit and can be prevented there.
void AppHandle::request_restart() const { core_->request_exit(0, true); }

void AppHandle::reopen() const { core_->reopen(); }

std::expected<Window, WindowError> AppHandle::create_window(WindowConfig config) const {
  // The label is copied first because the config is moved into the core on the next line, and the
  // returned Window still needs it.
  std::string label = config.label;
  if (auto made = core_->create_window(std::move(config)); !made) return std::unexpected(made.error());
  return Window(core_, std::move(label));
}

std::optional<Window> AppHandle::window(std::string_view label) const {
  if (!core_->has_window(label)) return std::nullopt;
  return Window(core_, std::string(label));
}

std::vector<std::string> AppHandle::window_labels() const { return core_->window_labels(); }
std::vector<Monitor> AppHandle::monitors() const { return core_->monitors(); }

bool AppHandle::has_visible_windows() const { return core_->has_visible_windows(); }

std::future<InvokeReply> AppHandle::invoke(std::string label, std::string command, InvokePayload payload) const {
  // std::promise is move-only; holding it through a shared pointer keeps the responder's lambda
  // copyable.
  auto promise = std::make_shared<std::promise<InvokeReply>>();
  auto reply = promise->get_future();
  // The responder takes its own copy of the command here, before the call below moves the string
  // away.
  Responder responder(command, [promise](InvokeReply answer) { promise->set_value(std::move(answer)); });
  core_->route_invoke(InvokeCall{std::move(command), std::move(payload), std::move(label), std::move(responder),
                                 std::string(kPageOrigin)});
  return reply;
}

// ---- App -------------------------------------------------------------------

App::App(std::shared_ptr<Core> core) : core_(std::move(core)) {}

App& App::operator=(App&& other) noexcept {
  if (this != &other) {
    // The old shell has to be ended explicitly: replacing the pointer alone would leave it running
    // for as long as some AppHandle still held it.
    if (core_) core_->shutdown();
    core_ = std::move(other.core_);
  }
  return *this;
}

App::~App() {
  // A moved-from App has a null core and ends nothing, so moving an App does not shut down the
  // shell it handed over.
  if (core_) core_->shutdown();
}

int App::run(RunEventHandler handler) { return core_->run(std::move(handler)); }

bool App::restart_requested() const { return core_->restart_requested(); }

std::optional<std::string> App::setup_error() const { return core_->setup_error(); }

// ---- Builder ---------------------------------------------------------------

Builder::Builder() : state_(std::make_unique<ManagedState>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  if (plugin) plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::register_async_uri_scheme(std::string scheme, UriSchemeHandler handler) {
  schemes_.emplace_back(std::move(scheme), std::move(handler));
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  if (handler) window_handlers_.push_back(std::move(handler));
  return *this;
}

Builder& Builder::invoke_handler(std::shared_ptr<CommandHandler> handler) {
  command_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

std::expected<App, BuildError> Builder::build(BuildContext context, platform::MainLoop& loop, FrontEnd& front_end) {
  if (built_) return std::unexpected(BuildError{BuildError::Kind::AlreadyBuilt, "this builder was already built"});
  // Set before the checks below, so a build that fails also uses up the builder and a second
  // attempt answers AlreadyBuilt.
  built_ = true;

  Core::Parts parts;
  // Each plugin is compared with those added before it: for names a, b, a the third (i = 2)
  // matches j = 0 and is reported.
  for (size_t i = 0; i < plugins_.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (plugins_[j]->name() == plugins_[i]->name()) {
        return std::unexpected(BuildError{BuildError::Kind::DuplicatePlugin,
                                          fmt::format("the plugin \"{}\" was added twice", plugins_[i]->name())});
      }
    }
  }
  for (auto& [name, handler] : schemes_) {
    // The key is made by scheme_of, the same function Core applies to a request's uri, so
    // registration and lookup agree on its form. A name "kept" is looked up as "kept:"; an empty
    // handler counts as an invalid scheme.
    auto scheme = is_valid_scheme_name(name) && handler ? scheme_of(name + ":") : std::nullopt;
    if (!scheme) {
      return std::unexpected(BuildError{BuildError::Kind::InvalidScheme, fmt::format("invalid uri scheme \"{}\"", name)});
    }
    if (!parts.schemes.emplace(*scheme, std::move(handler)).second) {
      return std::unexpected(
          BuildError{BuildError::Kind::DuplicateScheme, fmt::format("the uri scheme \"{}\" was registered twice", name)});
    }
  }

  parts.context = std::move(context);
  // This leaves state_ null, which is what makes a later manage() on this builder fatal.
  parts.state = std::move(state_);
  parts.plugins = std::move(plugins_);
  parts.window_handlers = std::move(window_handlers_);
  parts.command_handler = std::move(command_handler_);
  parts.setup = std::move(setup_);

  // The Core must be owned by a shared_ptr before start runs, since start hands out handles and a
  // weak reference to itself.
  auto core = std::make_shared<Core>(std::move(parts), loop, front_end);
  if (auto started = core->start(); !started) {
    // Plugins already set up may have kept handles; shutdown makes those answer as ended and
    // detaches the front end.
    core->shutdown();
    return std::unexpected(started.error());
  }
  return App(std::move(core));
}

}  // namespace brindor::shell
