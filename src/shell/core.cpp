/*
 * Holds the shell's state and carries calls between native code, pages, plugins and the front end.
 * Calls from other threads reach the main thread through post_main, which parks jobs until the
 * setup hook has succeeded. Three locks guard the state and are taken in this order: alive_mu_,
 * held shared by calls and exclusively by shutdown; windows_mu_ for window records, focus and page
 * listeners; post_mu_ for parked jobs and the setup outcome. Window events are queued instead of
 * delivered in place, so application handlers run with none of these locks held and may call back
 * in.
 */
#include "shell/core.h"

#include <algorithm>

#include <fmt/format.h>

#include "shell/window_commands.h"
#include "util/fatal.h"
#include "util/log.h"
#include "util/log_bounds.h"

namespace brindor::shell {

namespace {

constexpr std::string_view kTarget = "brindor::shell";
constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kAppModule = "app";
constexpr std::string_view kWindowModule = "window";
constexpr std::string_view kEventModule = "event";
// The window an automation client gets when the application has none open.
constexpr std::string_view kAutomationWindow = "webdriver";
constexpr std::string_view kAppVersion = "version";
constexpr std::string_view kAppName = "name";
constexpr std::string_view kAppIdentifier = "identifier";
constexpr int kNoSchemeStatus = 404;
constexpr int kEndedStatus = 503;
constexpr int kSchemeFailedStatus = 500;
// A page may call a command its window is not granted again and again: at
// most this many refusal lines in a window, then one with the count left out.
constexpr size_t kRefusedLines = 10;
constexpr std::chrono::seconds kRefusedWindow{5};
constexpr std::string_view kRefusedCall = "shell: refused {} from window {} at {}";
constexpr std::string_view kRefusedLeftOut = "shell: {} more refused commands were left out of the log";

WindowError not_found(std::string_view label) {
  return {WindowError::Kind::NotFound, fmt::format("no window labelled \"{}\"", label)};
}

WindowError ended() { return {WindowError::Kind::Ended, "the application has ended"}; }

// A page's command name as a log line may hold it: a plain name as it is,
// anything with control bytes or past a sane length quoted and cut, so a
// page cannot write lines of its own into the log.
std::string loggable_name(std::string_view name) {
  constexpr size_t kMost = 80;
  const bool plain = !name.empty() && name.size() <= kMost && std::all_of(name.begin(), name.end(), [](char c) {
                       // The cast matters where char is signed: without it, bytes from 0x80 up
                       // would be negative and count as control bytes. Spaces (0x20) fail the test
                       // too, so a name with a space is quoted.
                       return static_cast<unsigned char>(c) > 0x20 && c != 0x7f;
                     });
  if (plain) return std::string(name);
  // The debug format adds quotes and escapes control characters, so a line break shows as \n. A
  // 200-byte name is cut to its first 80 bytes, and an empty one shows as a pair of quotes.
  return fmt::format("{:?}", name.substr(0, kMost));
}

// Runs one piece of application code; a throw is logged, never passed on.
template <class F>
void guarded(std::string_view what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    util::log::error(kTarget, "shell: {} failed: {}", what, e.what());
  } catch (...) {
    util::log::error(kTarget, "shell: {} failed", what);
  }
}

}  // namespace

Core::Core(Parts parts, platform::MainLoop& loop, FrontEnd& front_end)
    : context_(std::move(parts.context)),
      state_(std::move(parts.state)),
      plugins_(std::move(parts.plugins)),
      schemes_(std::move(parts.schemes)),
      window_handlers_(std::move(parts.window_handlers)),
      command_handler_(std::move(parts.command_handler)),
      setup_(std::move(parts.setup)),
      loop_(loop),
      front_(front_end),
      refused_lines_(kRefusedLines, kRefusedWindow) {}

Core::~Core() { say_refused_left_out(); }

// ---- build and end ---------------------------------------------------------

std::expected<void, BuildError> Core::start() {
  // Plugins are set up before the front end is attached and before any declared window is made, so
  // what they register is in place by the time a page can call.
  for (auto& plugin : plugins_) {
    std::expected<void, std::string> ready;
    try {
      ready = plugin->setup(handle());
    } catch (const std::exception& e) {
      ready = std::unexpected(std::string(e.what()));
    }
    if (!ready) {
      return std::unexpected(
          BuildError{BuildError::Kind::PluginSetup, fmt::format("plugin {}: {}", plugin->name(), ready.error())});
    }
  }
  // The front end gets a weak reference, so it does not keep the core alive.
  front_.attach(weak_from_this());
  for (const auto& config : context_.windows) {
    if (!config.create) continue;
    if (auto made = create_window(config); !made) {
      // window_labels returns a copy, so destroy can erase from windows_ while this loop runs.
      // Windows made before the failing one are taken down again.
      for (const auto& label : window_labels()) (void)destroy(label);
      return std::unexpected(BuildError{BuildError::Kind::Window,
                                        fmt::format("create window {}: {}", config.label, made.error().message)});
    }
  }
  return {};
}

void Core::shutdown() {
  {
    // The exclusive lock waits for calls that hold alive_mu_ shared to finish; those that check
    // alive_ afterwards turn back. A second shutdown returns here.
    std::unique_lock alive(alive_mu_);
    if (!alive_) return;
    alive_ = false;
  }
  say_refused_left_out();
  front_.attach({});
  std::vector<std::function<void()>> dropped;
  {
    std::lock_guard lock(post_mu_);
    ended_ = true;
    // The jobs are swapped out so that they are destroyed after post_mu_ is released: dropping a
    // job can answer a responder, and that code may post again.
    dropped.swap(deferred_);
  }
  dropped.clear();  // calls waiting for setup answer now, outside the lock
  bus_.clear();
  // While the loop still runs, a job on the main thread may be using these handlers, so they are
  // left alone in that case.
  if (!loop_.is_running()) {
    // Main-thread state; with the loop over nothing reads it. Dropping it
    // breaks the cycles of handlers that keep an AppHandle.
    run_handler_ = nullptr;
    window_handlers_.clear();
    command_handler_.reset();
  }
}

// ---- events ----------------------------------------------------------------

void Core::emit(std::string_view name, Payload payload) {
  Event event{std::string(name), std::move(payload)};
  {
    // The lock covers only delivery to the pages. It is released before bus_.dispatch, because a
    // native listener may call a method that takes alive_mu_ again, and locking a shared mutex
    // twice on one thread is undefined.
    std::shared_lock alive(alive_mu_);
    if (!alive_) return;
    for (const auto& label : window_labels()) front_.deliver_event(label, event.name, event.payload.text());
  }
  bus_.dispatch(event);
}

std::expected<void, WindowError> Core::emit_to(std::string_view label, std::string_view name, Payload payload) {
  std::shared_lock alive(alive_mu_);
  if (!alive_) return std::unexpected(ended());
  // Held across the lookup and the delivery, so the window cannot be destroyed between the two.
  std::lock_guard lock(windows_mu_);
  if (!find_locked(label)) return std::unexpected(not_found(label));
  front_.deliver_event(std::string(label), std::string(name), payload.text());
  return {};
}

std::expected<void, WindowError> Core::evaluate_script(std::string_view label, std::string script) {
  std::shared_lock alive(alive_mu_);
  if (!alive_) return std::unexpected(ended());
  std::lock_guard lock(windows_mu_);
  if (!find_locked(label)) return std::unexpected(not_found(label));
  auto queued = front_.evaluate_script(std::string(label), script);
  if (!queued) return std::unexpected(WindowError{WindowError::Kind::FrontEnd, queued.error()});
  return {};
}

void* Core::native_window(std::string_view label) {
  std::shared_lock alive(alive_mu_);
  // Off the main thread, or after the end, the answer is null; callers have to handle it.
  if (!alive_ || !loop_.is_main_thread()) return nullptr;
  return front_.native_window(std::string(label));
}

std::expected<void, WindowError> Core::send_channel(std::string_view label, uint64_t channel, Payload message) {
  std::shared_lock alive(alive_mu_);
  if (!alive_) return std::unexpected(ended());
  std::lock_guard lock(windows_mu_);
  if (!find_locked(label)) return std::unexpected(not_found(label));
  front_.deliver_channel(std::string(label), channel, message.text());
  return {};
}

// ---- main thread -----------------------------------------------------------

bool Core::post_main(std::function<void()> job) {
  // Held until the job is queued, so shutdown cannot mark the core ended halfway through a post.
  std::shared_lock alive(alive_mu_);
  if (!alive_) return false;
  return post_alive(std::move(job));
}

// The variant for callers that already hold alive_mu_, such as the window methods. Going through
// post_main there would lock it a second time on the same thread.
bool Core::post_alive(std::function<void()> job) {
  {
    std::lock_guard lock(post_mu_);
    if (ended_) return false;
    // True here means the job was accepted, not that it will run: if setup then fails, the parked
    // job is destroyed unrun.
    if (!setup_done_) {
      deferred_.push_back(std::move(job));
      return true;
    }
  }
  return loop_.post(std::move(job));
}

bool Core::is_main_thread() const {
  std::shared_lock alive(alive_mu_);
  // After shutdown this is false even on the main thread.
  return alive_ && loop_.is_main_thread();
}

// ---- run -------------------------------------------------------------------

int Core::run(RunEventHandler handler) {
  if (ran_) util::fatal("the shell's event loop was already run");
  ran_ = true;
  run_handler_ = std::move(handler);
  {
    // The scope ends before loop_.run, since holding the lock through the whole loop would keep
    // shutdown waiting for it.
    std::shared_lock alive(alive_mu_);
    if (!alive_) return App::kSetupFailedStatus;
    // Posted straight to the loop. Through post_main it would be parked until setup is done, and
    // setup would never start.
    loop_.post([self = shared_from_this()] { self->run_setup(); });
  }
  int code = loop_.run();
  std::vector<std::function<void()>> dropped;
  bool setup_failed = false;
  {
    // From here on posts are refused; whatever is still parked is taken out and destroyed outside
    // the lock.
    std::lock_guard lock(post_mu_);
    ended_ = true;
    dropped.swap(deferred_);
    setup_failed = setup_error_.has_value();
  }
  dropped.clear();
  // A failed setup returns before the Exit delivery below, so the run handler hears nothing at
  // all.
  if (setup_failed) return App::kSetupFailedStatus;
  if (!exit_delivered_) {
    // The loop was ended from outside: the handler still hears Exit once.
    exit_delivered_ = true;
    deliver_run_event(Exit{code});
  }
  return code;
}

void Core::run_setup() {
  std::optional<std::string> failure;
  // Having no hook counts as success, and the parked jobs are released at once.
  if (setup_) {
    try {
      if (auto ready = setup_(handle()); !ready) failure = ready.error();
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  std::vector<std::function<void()>> dropped;
  {
    std::lock_guard lock(post_mu_);
    if (failure) {
      setup_error_ = failure;
      ended_ = true;
      dropped.swap(deferred_);
    } else {
      // Still under the lock: posts racing with this one queue behind.
      for (auto& job : deferred_) loop_.post(std::move(job));
      deferred_.clear();
      // Set in the same locked section that hands the parked jobs over, which keeps their order:
      // with A and B parked and C posted meanwhile, the loop receives A, B, C. Setting it any
      // earlier would let C overtake them.
      setup_done_ = true;
    }
  }
  if (failure) {
    util::log::error(kTarget, "shell: setup failed: {}", *failure);
    // The dropped jobs are destroyed after post_mu_ is released, because their destructors may
    // answer calls.
    dropped.clear();
    loop_.quit(App::kSetupFailedStatus);
  }
}

std::optional<std::string> Core::setup_error() const {
  std::lock_guard lock(post_mu_);
  return setup_error_;
}

void Core::request_exit(int code, bool restart) {
  // Queued even when called on the main thread, so the caller returns before any exit event is
  // delivered. A request made during setup waits until setup has succeeded.
  post_main([self = shared_from_this(), code, restart] { self->run_exit(code, restart); });
}

void Core::run_exit(int code, bool restart) {
  // Once Exit has been delivered, further requests are ignored, so handlers hear it only once.
  if (exit_delivered_) return;
  // Kept as a named object because its prevented mark is read back after all the handlers have
  // seen it.
  ExitRequested request{code};
  deliver_run_event(request);
  if (request.is_prevented()) return;
  // Set only past the prevention check, so a prevented exit can be requested again later.
  exit_delivered_ = true;
  // Stored before the loop quits, so it is settled by the time run returns. A prevented restart
  // leaves the flag as it was.
  restart_requested_.store(restart);
  deliver_run_event(Exit{code});
  loop_.quit(code);
}

void Core::reopen() {
  // Visibility is read when the job runs, not when reopen is called, so it reflects window changes
  // made in between.
  post_main([self = shared_from_this()] { self->deliver_run_event(Reopen{self->has_visible_windows()}); });
}

void Core::deliver_run_event(const RunEvent& event) {
  auto app = handle();
  // Plugins hear the event before the application's handler. Each hook is guarded separately, so
  // one that throws does not keep the event from the rest.
  for (auto& plugin : plugins_) guarded("a plugin's run-event hook", [&] { plugin->on_run_event(app, event); });
  if (run_handler_) guarded("the run-event handler", [&] { run_handler_(app, event); });
}

// ---- windows ---------------------------------------------------------------

Core::WindowState* Core::find_locked(std::string_view label) {
  // The caller must hold windows_mu_. The pointer is good only until the lock is released or
  // windows_ changes.
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.config.label == label; });
  return it == windows_.end() ? nullptr : &*it;
}

const Core::WindowState* Core::find_locked(std::string_view label) const {
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.config.label == label; });
  return it == windows_.end() ? nullptr : &*it;
}

// The caller must hold alive_mu_, since this uses post_alive. The job keeps the core alive and
// carries its own copies, so a destroyed event can still be delivered after the window's record is
// gone.
void Core::queue_window_event(std::string label, WindowEvent event) {
  post_alive([self = shared_from_this(), label = std::move(label), event = std::move(event)] {
    self->deliver_window_event(label, event);
  });
}

void Core::deliver_window_event(const std::string& label, const WindowEvent& event) {
  auto app = handle();
  for (auto& plugin : plugins_) {
    guarded("a plugin's window-event hook", [&] { plugin->on_window_event(app, label, event); });
  }
  for (auto& handler : window_handlers_) guarded("a window-event handler", [&] { handler(app, label, event); });
}

// Keeps focused_ naming the one window whose focused flag is set, and queues an event only on a
// real change. Moving focus from A to B queues false for A, then true for B; a later report that A
// lost focus finds the flag already clear and queues nothing. The caller holds alive_mu_ and
// windows_mu_.
void Core::set_focus_locked(const std::string& label, bool focused, bool tell_front_end) {
  WindowState* window = find_locked(label);
  if (!window) return;
  if (!focused) {
    if (!window->focused) return;
    window->focused = false;
    focused_.reset();
    queue_window_event(label, WindowEvent::focus_changed(false));
    return;
  }
  // Done before the early return below, so an explicit focus request reaches the front end even
  // for a window already recorded as focused.
  if (tell_front_end) front_.focus_window(label);
  if (window->focused) return;
  if (focused_) {
    if (WindowState* previous = find_locked(*focused_)) previous->focused = false;
    queue_window_event(*focused_, WindowEvent::focus_changed(false));
  }
  window->focused = true;
  focused_ = label;
  queue_window_event(label, WindowEvent::focus_changed(true));
}

std::expected<void, WindowError> Core::create_window(WindowConfig config) {
  if (!is_valid_window_label(config.label)) {
    return std::unexpected(
        WindowError{WindowError::Kind::InvalidLabel, fmt::format("invalid window label \"{}\"", config.label)});
  }
  std::shared_lock alive(alive_mu_);
  if (!alive_) return std::unexpected(ended());
  std::lock_guard lock(windows_mu_);
  // Checked under the same lock that covers the push_back below, so two threads cannot both create
  // one label.
  if (find_locked(config.label)) {
    return std::unexpected(WindowError{WindowError::Kind::AlreadyExists,
                                       fmt::format("a window labelled \"{}\" already exists", config.label)});
  }
  // The front end goes first; if it fails, no record is added and no event is queued.
  if (auto made = front_.create_window(config); !made) {
    return std::unexpected(WindowError{WindowError::Kind::FrontEnd, made.error()});
  }
  // The config is moved into the record below, so what is needed afterwards is read out here.
  const std::string label = config.label;
  const bool take_focus = config.visible && config.focus;
  WindowState state{std::move(config), {}, false, false};
  state.title = state.config.title;
  state.visible = state.config.visible;
  windows_.push_back(std::move(state));
  // Queued before focus is taken, so handlers hear that the window exists before they hear that it
  // has focus.
  queue_window_event(label, WindowEvent::created());
  if (take_focus) set_focus_locked(label, true, true);
  return {};
}

bool Core::has_window(std::string_view label) const {
  std::lock_guard lock(windows_mu_);
  return find_locked(label) != nullptr;
}

std::vector<std::string> Core::window_labels() const {
  // Copies the labels in creation order, so callers can walk them without the lock and change
  // windows on the way.
  std::lock_guard lock(windows_mu_);
  std::vector<std::string> labels;
  labels.reserve(windows_.size());
  for (const auto& window : windows_) labels.push_back(window.config.label);
  return labels;
}

bool Core::has_visible_windows() const {
  std::lock_guard lock(windows_mu_);
  return std::any_of(windows_.begin(), windows_.end(), [](const auto& w) { return w.visible; });
}

template <class F>
std::expected<void, WindowError> Core::with_window(const std::string& label, F&& change) {
  // The order alive_mu_ then windows_mu_ must be kept. `change` runs with both held, so it may use
  // only the _locked helpers, post_alive and the front end; calling show or destroy from it would
  // lock again.
  std::shared_lock alive(alive_mu_);
  if (!alive_) return std::unexpected(ended());
  std::lock_guard lock(windows_mu_);
  WindowState* window = find_locked(label);
  if (!window) return std::unexpected(not_found(label));
  change(*window);
  return {};
}

template <class R, class F>
std::expected<R, WindowError> Core::read_window(const std::string& label, F&& read) const {
  // alive_ is not consulted, and shutdown does not clear windows_, so the recorded facts can still
  // be read after the end.
  std::lock_guard lock(windows_mu_);
  const WindowState* window = find_locked(label);
  if (!window) return std::unexpected(not_found(label));
  return read(*window);
}

std::expected<void, WindowError> Core::show(const std::string& label) {
  return with_window(label, [&](WindowState& window) {
    window.visible = true;
    front_.show_window(label);
  });
}

std::expected<void, WindowError> Core::hide(const std::string& label) {
  return with_window(label, [&](WindowState& window) {
    window.visible = false;
    front_.hide_window(label);
    // Focus is cleared at once rather than on the front end's report; if such a report follows, it
    // changes nothing.
    set_focus_locked(label, false, false);
  });
}

std::expected<void, WindowError> Core::focus(const std::string& label) {
  return with_window(label, [&](WindowState&) { set_focus_locked(label, true, true); });
}

std::expected<void, WindowError> Core::unminimize(const std::string& label) {
  return with_window(label, [&](WindowState&) { front_.unminimize_window(label); });
}

std::expected<void, WindowError> Core::set_title(const std::string& label, std::string title) {
  return with_window(label, [&](WindowState& window) {
    window.title = std::move(title);
    // Passes the stored copy, because `title` was moved from on the line before.
    front_.set_window_title(label, window.title);
  });
}

std::expected<void, WindowError> Core::close(const std::string& label) {
  return with_window(label, [&](WindowState&) {
    // The close is only queued here, so success means the window existed at the time of the call,
    // not that it closed.
    post_alive([self = shared_from_this(), label] { self->run_close(label); });
  });
}

// Native handlers hear the request first; a page that listens for it then
// holds the close until it destroys its window itself (once its own work is
// done). A second request while one is held is not offered again.
void Core::run_close(const std::string& label) {
  auto event = WindowEvent::close_requested();
  // Runs without locks, because handlers may call the shell and even destroy this window.
  deliver_window_event(label, event);
  if (event.close_prevented()) return;
  {
    // The locks are confined to this block, since destroy, called after it, takes both itself.
    std::shared_lock alive(alive_mu_);
    if (!alive_) return;
    std::lock_guard lock(windows_mu_);
    // A handler may already have destroyed the window, in which case nothing is left to close.
    if (!find_locked(label)) return;
    if (page_listens_locked(label, kCloseRequestedEvent)) {
      // With a listening page, the first request records the label and sends the event; a second
      // finds the label and stops, leaving the window open. The record is dropped when the page
      // loads anew or the window is destroyed.
      if (std::find(close_offered_.begin(), close_offered_.end(), label) != close_offered_.end()) return;
      close_offered_.push_back(label);
      front_.deliver_event(label, std::string(kCloseRequestedEvent), "null");
      return;
    }
  }
  (void)destroy(label);
}

bool Core::page_listens_locked(std::string_view label, std::string_view event) const {
  return std::any_of(page_listeners_.begin(), page_listeners_.end(),
                     [&](const PageListener& l) { return l.label == label && l.event == event; });
}

void Core::forget_page_locked(std::string_view label) {
  std::erase_if(page_listeners_, [&](const PageListener& l) { return l.label == label; });
  std::erase(close_offered_, std::string(label));
}

std::expected<std::uint64_t, WindowError> Core::listen_page(const std::string& label, std::string event) {
  std::shared_lock alive(alive_mu_);
  if (!alive_) return std::unexpected(ended());
  std::lock_guard lock(windows_mu_);
  if (!find_locked(label)) return std::unexpected(not_found(label));
  // Ids come from one counter for all windows, so no two listeners share one.
  const std::uint64_t id = next_listener_id_++;
  page_listeners_.push_back(PageListener{label, std::move(event), id});
  return id;
}

void Core::unlisten_page(const std::string& label, std::uint64_t id) {
  std::lock_guard lock(windows_mu_);
  // The label has to match as well as the id, so a page cannot remove another window's listener by
  // its number.
  std::erase_if(page_listeners_, [&](const PageListener& l) { return l.label == label && l.id == id; });
}

void Core::page_loading(const std::string& label) {
  std::shared_lock alive(alive_mu_);
  if (!alive_) return;
  std::lock_guard lock(windows_mu_);
  // Listeners belong to the page that is going away. If they stayed, a close would be offered to a
  // page that no longer listens, and the window would be held open.
  forget_page_locked(label);
}

std::expected<void, WindowError> Core::destroy(const std::string& label) {
  std::shared_lock alive(alive_mu_);
  if (!alive_) return std::unexpected(ended());
  std::lock_guard lock(windows_mu_);
  // Searched here rather than with find_locked because erase needs the iterator.
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.config.label == label; });
  if (it == windows_.end()) return std::unexpected(not_found(label));
  windows_.erase(it);
  // No focus-lost event is queued here; destroyed is the only event this call queues.
  if (focused_ == label) focused_.reset();
  forget_page_locked(label);
  front_.destroy_window(label);
  queue_window_event(label, WindowEvent::destroyed());
  return {};
}

std::expected<bool, WindowError> Core::is_visible(const std::string& label) const {
  return read_window<bool>(label, [](const WindowState& w) { return w.visible; });
}

std::expected<bool, WindowError> Core::is_focused(const std::string& label) const {
  return read_window<bool>(label, [](const WindowState& w) { return w.focused; });
}

std::expected<std::string, WindowError> Core::url(const std::string& label) const {
  // This is the url from the window's config, which navigation inside the page does not change.
  return read_window<std::string>(label, [](const WindowState& w) { return w.config.url; });
}

std::expected<std::string, WindowError> Core::title(const std::string& label) const {
  return read_window<std::string>(label, [](const WindowState& w) { return w.title; });
}

std::expected<Size, WindowError> Core::size(const std::string& label) const {
  std::lock_guard lock(windows_mu_);
  if (!find_locked(label)) return std::unexpected(not_found(label));
  // The front end's figure comes first. When it has none, the size from the config is given, which
  // set_size does not update.
  if (auto size = front_.window_size(label)) return *size;
  return find_locked(label)->config.size;
}

std::expected<void, WindowError> Core::set_size(const std::string& label, Size size) {
  return with_window(label, [&](WindowState&) { front_.set_window_size(label, size); });
}

std::expected<Position, WindowError> Core::position(const std::string& label) const {
  std::lock_guard lock(windows_mu_);
  if (!find_locked(label)) return std::unexpected(not_found(label));
  // An unknown position becomes a default Position, so the caller cannot tell it from a real one
  // of that value.
  return front_.window_position(label).value_or(Position{});
}

std::expected<void, WindowError> Core::set_position(const std::string& label, Position position) {
  return with_window(label, [&](WindowState&) { front_.set_window_position(label, position); });
}

std::expected<void, WindowError> Core::center(const std::string& label) {
  return with_window(label, [&](WindowState&) { front_.center_window(label); });
}

std::expected<Rect, WindowError> Core::work_area(const std::string& label) const {
  std::lock_guard lock(windows_mu_);
  if (!find_locked(label)) return std::unexpected(not_found(label));
  // Unlike size and position there is no fallback value: an unknown monitor is reported as an
  // error.
  if (auto area = front_.work_area(label)) return *area;
  return std::unexpected(WindowError{WindowError::Kind::FrontEnd, "the window's monitor is not known"});
}

std::expected<WindowFacts, WindowError> Core::facts(const std::string& label) const {
  std::lock_guard lock(windows_mu_);
  if (!find_locked(label)) return std::unexpected(not_found(label));
  if (auto facts = front_.window_facts(label)) return *facts;
  return std::unexpected(WindowError{WindowError::Kind::FrontEnd, "the window is not on the screen"});
}

std::expected<WindowConfig, WindowError> Core::config(const std::string& label) const {
  return read_window<WindowConfig>(label, [](const WindowState& w) { return w.config; });
}

std::expected<void, WindowError> Core::toggle_maximize(const std::string& label) {
  return with_window(label, [&](WindowState&) { front_.toggle_maximize(label); });
}

std::expected<void, WindowError> Core::start_dragging(const std::string& label) {
  return with_window(label, [&](WindowState&) { front_.start_dragging(label); });
}

std::expected<void, WindowError> Core::set_theme(const std::string& label, std::optional<Theme> theme) {
  return with_window(label, [&](WindowState&) { front_.set_window_theme(label, theme); });
}

std::expected<void, WindowError> Core::set_visible_region(const std::string& label,
                                                          std::optional<std::vector<Rect>> region) {
  return with_window(label, [&](WindowState&) { front_.set_visible_region(label, std::move(region)); });
}

std::expected<void, WindowError> Core::set_input_region(const std::string& label,
                                                        std::optional<std::vector<Rect>> region) {
  return with_window(label, [&](WindowState&) { front_.set_input_region(label, std::move(region)); });
}

std::expected<void, WindowError> Core::set_accepts_focus(const std::string& label, bool accepts) {
  return with_window(label, [&](WindowState&) { front_.set_accepts_focus(label, accepts); });
}

std::vector<Monitor> Core::monitors() const {
  std::shared_lock alive(alive_mu_);
  if (!alive_) return {};
  return front_.monitors();
}

std::optional<std::string> Core::window_for_automation() {
  // Labels are in creation order, so the last one is the window opened most recently.
  if (auto labels = window_labels(); !labels.empty()) return labels.back();
  WindowConfig config;
  config.label = std::string(kAutomationWindow);
  config.title = context_.product_name;
  config.url = fmt::format("index.html?window={}", kAutomationWindow);
  if (!create_window(std::move(config))) return std::nullopt;
  return std::string(kAutomationWindow);
}

void Core::window_focus_changed(const std::string& label, bool focused) {
  std::shared_lock alive(alive_mu_);
  if (!alive_) return;
  std::lock_guard lock(windows_mu_);
  // The change came from the front end, so it is not told to focus the window again; only the
  // record and the events follow.
  set_focus_locked(label, focused, false);
}

// ---- invoke ----------------------------------------------------------------

void Core::route_invoke(InvokeCall call) {
  // std::function needs a copyable job; the call itself moves in once.
  auto boxed = std::make_shared<InvokeCall>(std::move(call));
  // While setup is still running the call is parked with the other jobs, so commands do not run
  // before the hook has finished.
  post_main([self = shared_from_this(), boxed] { self->run_call(std::move(*boxed)); });
  // When the post fails the job, and with it the call, is dropped: the
  // responder answers for itself.
}

void Core::run_call(InvokeCall call) {
  // Tied to the responder before the call is moved into a handler, so the catch blocks below can
  // still reject when `call` is no longer usable.
  Responder::Guard guard(call.responder);
  // A copy, because the log lines and error texts need the name after the move.
  const std::string command = call.command;
  try {
    if (context_.call_gate) {
      // The gate returns a value only to refuse; the page receives that value as the rejection,
      // and no handler sees the call.
      if (auto refusal = context_.call_gate(command, Caller{call.window_label, call.origin, call.from_page})) {
        note_refused(call);
        call.responder.reject(std::move(*refusal));
        return;
      }
    }
    if (command.starts_with(kPluginPrefix)) {
      route_plugin_call(std::move(call));
    } else if (!command_handler_) {
      call.responder.reject(command_not_found(command));
    } else {
      command_handler_->handle(std::move(call), handle());
    }
  } catch (const std::exception& e) {
    util::log::error(kTarget, "shell: command {} failed: {}", command, e.what());
    guard.reject(fmt::format("command {} failed: {}", command, e.what()));
  } catch (...) {
    util::log::error(kTarget, "shell: command {} failed", command);
    guard.reject(fmt::format("command {} failed", command));
  }
}

// Without a timer of its own the count left out is said with the next line
// written, a window later, or as the shell ends.
void Core::note_refused(const InvokeCall& call) {
  if (refused_lines_.admit() != util::log::LineBudget::Verdict::Write) return;
  // Said before the new line so the log stays in order: with 13 refusals inside five seconds, 10
  // are written and 3 counted, and the next line written is preceded by the count of 3.
  say_refused_left_out();
  util::log::warn(kTarget, kRefusedCall, loggable_name(call.command), call.window_label,
                  loggable_name(call.origin));
}

void Core::say_refused_left_out() {
  if (const uint64_t left_out = refused_lines_.take_left_out(); left_out > 0) {
    util::log::warn(kTarget, kRefusedLeftOut, left_out);
  }
}

// The shell's own "app" module: facts of the embedded context.
bool Core::answer_app_call(std::string_view command, InvokeCall& call) {
  if (command == kAppVersion) return call.responder.resolve(context_.version);
  if (command == kAppName) return call.responder.resolve(context_.product_name);
  if (command == kAppIdentifier) return call.responder.resolve(context_.bundle_identifier);
  // An unknown command is not rejected here; false lets route_plugin_call go on to the registered
  // plugins.
  return false;
}

// For "plugin:window|show" the rest is "window|show", the bar is at 6, the module is "window" and
// the command "show". Without a bar the call is rejected as not found.
void Core::route_plugin_call(InvokeCall call) {
  std::string_view rest = std::string_view(call.command).substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  if (bar != std::string_view::npos) {
    const std::string_view module = rest.substr(0, bar);
    const std::string_view command = rest.substr(bar + 1);
    // The built-in modules are tried before the registered plugins. A command they do not answer
    // falls through to a plugin of the same name, if there is one.
    if (module == kAppModule && answer_app_call(command, call)) return;
    if (module == kWindowModule && answer_window_call(*this, command, call)) return;
    if (module == kEventModule && answer_event_call(*this, command, call)) return;
    for (auto& plugin : plugins_) {
      if (plugin->name() != module) continue;
      // The view points into the call's own text; keep a copy past the move.
      const std::string owned(command);
      plugin->handle_command(owned, std::move(call), handle());
      return;
    }
  }
  // The call is still whole here, because the only branch that moves it returns.
  call.responder.reject(command_not_found(call.command));
}

// ---- custom schemes --------------------------------------------------------

void Core::page_uri_request(UriRequest request, UriResponder responder) {
  {
    // Released before the handler runs, so the handler can use its AppHandle freely. Nothing is
    // posted: the handler runs on the thread that made the request.
    std::shared_lock alive(alive_mu_);
    if (!alive_) {
      responder.respond(UriResponse::empty(kEndedStatus));
      return;
    }
  }
  auto scheme = scheme_of(request.uri);
  // A uri without a usable scheme and one with an unregistered scheme both end in the 404 answer.
  auto it = scheme ? schemes_.find(*scheme) : schemes_.end();
  if (it == schemes_.end()) {
    responder.respond(UriResponse::empty(kNoSchemeStatus));
    return;
  }
  // Request and responder are both moved into the handler, so the guard and the copied uri are
  // what the catch blocks have left for the 500 answer and the log line.
  UriResponder::Guard guard(responder);
  const std::string uri = request.uri;
  try {
    it->second(handle(), std::move(request), std::move(responder));
  } catch (const std::exception& e) {
    util::log::error(kTarget, "shell: the {} handler failed on {}: {}", it->first, uri, e.what());
    guard.respond(UriResponse::empty(kSchemeFailedStatus));
  } catch (...) {
    util::log::error(kTarget, "shell: the {} handler failed on {}", it->first, uri);
    guard.respond(UriResponse::empty(kSchemeFailedStatus));
  }
}

}  // namespace brindor::shell
