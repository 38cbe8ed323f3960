/*
 * Stands in for a desktop with no display: windows are entries in a list, and calls from the host
 * change their state and are recorded under the window's label. Reads hand out copies, so a caller
 * can inspect them without the lock. In the other direction, the user_ and page_ methods, request
 * and window_lost play the user and the page and pass on to the attached host. One mutex guards
 * all state, and it is released before the host is called, so the host may call straight back in.
 */
#include "shell/headless_front_end.h"

#include <algorithm>

namespace brindor::shell {

namespace {
// HTTP's Service Unavailable, the answer to a page request when there is no host to pass it to.
constexpr int kNoShellStatus = 503;
constexpr std::string_view kNoShell = "no shell is attached";
}  // namespace

// A payload that does not parse reads as JSON null, so it cannot be told from a payload that is
// null.
util::Json RecordedEvent::value() const { return util::parse_lenient(payload).value_or(util::Json()); }

HeadlessFrontEnd::HeadlessFrontEnd(Records records) : records_(records) {}

// The caller holds mu_. Only the record depends on records_; the window's state changes either
// way. Callers come here after finding the window, so a call for an unknown label leaves no trace.
void HeadlessFrontEnd::record_operation_locked(const std::string& label, std::string_view operation) {
  if (records_ == Records::Kept) operations_[label].emplace_back(operation);
}

void HeadlessFrontEnd::attach(std::weak_ptr<FrontEndHost> host) {
  std::lock_guard lock(mu_);
  host_ = std::move(host);
}

// Gives null when no host was attached or it has gone. The shared pointer keeps the host alive for
// the call that follows, and mu_ is free again by the time the caller uses it.
std::shared_ptr<FrontEndHost> HeadlessFrontEnd::host() const {
  std::lock_guard lock(mu_);
  return host_.lock();
}

// The caller holds mu_. The pointer leads into windows_ and is good only until a window is added
// or removed, or the lock is released.
HeadlessWindow* HeadlessFrontEnd::find_locked(std::string_view label) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.label == label; });
  return it == windows_.end() ? nullptr : &*it;
}

std::expected<void, std::string> HeadlessFrontEnd::create_window(const WindowConfig& config) {
  std::lock_guard lock(mu_);
  // A failure set by fail_next_create is used up by the next call, whatever its label, even one
  // that would have been refused as a duplicate.
  if (create_failure_) {
    auto message = std::move(*create_failure_);
    create_failure_.reset();
    return std::unexpected(std::move(message));
  }
  if (find_locked(config.label)) return std::unexpected("a window labelled \"" + config.label + "\" is open");
  // The values are matched by position, so their order must follow the members of HeadlessWindow.
  HeadlessWindow window{config, config.label, config.title, config.url, config.visible, false, config.size, {}};
  window.accepts_focus = !config.panel;
  // Centred by the configured size in the work area as it is now; a later set_work_area does not
  // move the window.
  if (config.center) window.position = centred(config.size);
  windows_.push_back(std::move(window));
  record_operation_locked(config.label, "create");
  return {};
}

void HeadlessFrontEnd::show_window(const std::string& label) {
  std::lock_guard lock(mu_);
  auto* window = find_locked(label);
  if (!window) return;
  window->visible = true;
  record_operation_locked(label, "show");
}

// A hidden window loses the focus and no other window gains it.
void HeadlessFrontEnd::hide_window(const std::string& label) {
  std::lock_guard lock(mu_);
  auto* window = find_locked(label);
  if (!window) return;
  window->visible = false;
  window->focused = false;
  record_operation_locked(label, "hide");
}

void HeadlessFrontEnd::focus_window(const std::string& label) {
  std::lock_guard lock(mu_);
  auto* window = find_locked(label);
  if (!window) return;
  // Cleared everywhere first, so that at most one window has the focus. The host is not told,
  // unlike in user_focus.
  for (auto& other : windows_) other.focused = false;
  window->focused = true;
  record_operation_locked(label, "focus");
}

void HeadlessFrontEnd::unminimize_window(const std::string& label) {
  std::lock_guard lock(mu_);
  auto* window = find_locked(label);
  if (!window) return;
  window->minimized = false;
  record_operation_locked(label, "unminimize");
}

void HeadlessFrontEnd::set_window_title(const std::string& label, const std::string& title) {
  std::lock_guard lock(mu_);
  auto* window = find_locked(label);
  if (!window) return;
  window->title = title;
  record_operation_locked(label, "set_title");
}

// Only the window goes: its operations, events, scripts and channel messages stay readable, and a
// later window with the same label adds to them. The host is not told; window_lost is the call
// that does so.
void HeadlessFrontEnd::destroy_window(const std::string& label) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.label == label; });
  if (it == windows_.end()) return;
  windows_.erase(it);
  record_operation_locked(label, "destroy");
}

void HeadlessFrontEnd::deliver_event(const std::string& label, const std::string& event,
                                     const std::string& payload_json) {
  std::lock_guard lock(mu_);
  // An event for a label with no window is dropped, not kept for a window created later.
  if (!find_locked(label)) return;
  if (records_ == Records::Kept) events_[label].push_back(RecordedEvent{event, payload_json});
}

// The script is never run: success means only that the window exists, and it is given even when no
// records are kept.
std::expected<void, std::string> HeadlessFrontEnd::evaluate_script(const std::string& label,
                                                                   const std::string& script) {
  std::lock_guard lock(mu_);
  if (!find_locked(label)) return std::unexpected("no window labelled \"" + label + "\"");
  if (records_ == Records::Kept) scripts_[label].push_back(script);
  return {};
}

std::vector<std::string> HeadlessFrontEnd::scripts_for(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = scripts_.find(label);
  if (it == scripts_.end()) return {};
  return it->second;
}

void HeadlessFrontEnd::deliver_channel(const std::string& label, uint64_t channel, const std::string& message_json) {
  std::lock_guard lock(mu_);
  if (!find_locked(label)) return;
  // Keyed by label and channel together, so the same channel number in two windows keeps two
  // separate lists.
  if (records_ == Records::Kept) channels_[{label, channel}].push_back(message_json);
}

std::vector<std::string> HeadlessFrontEnd::channel_messages(std::string_view label, uint64_t channel) const {
  std::lock_guard lock(mu_);
  auto it = channels_.find(std::pair<std::string, uint64_t>(std::string(label), channel));
  return it == channels_.end() ? std::vector<std::string>{} : it->second;
}

// The caller holds mu_. For a work area at (0, 20) of 1440 by 880, a 400 by 300 window goes to
// (520, 310). A window larger than the area starts left of or above its origin.
Position HeadlessFrontEnd::centred(Size size) const {
  return Position{work_area_.origin.x + (work_area_.size.width - size.width) / 2,
                  work_area_.origin.y + (work_area_.size.height - size.height) / 2};
}

// The size is taken as given, with no limits applied, and the position stays, so a centred window
// is off centre until center_window is called again.
void HeadlessFrontEnd::set_window_size(const std::string& label, Size size) {
  std::lock_guard lock(mu_);
  auto* window = find_locked(label);
  if (!window) return;
  window->size = size;
  record_operation_locked(label, "set_size");
}

void HeadlessFrontEnd::set_window_position(const std::string& label, Position position) {
  std::lock_guard lock(mu_);
  auto* window = find_locked(label);
  if (!window) return;
  window->position = position;
  record_operation_locked(label, "set_position");
}

void HeadlessFrontEnd::center_window(const std::string& label) {
  std::lock_guard lock(mu_);
  auto* window = find_locked(label);
  if (!window) return;
  window->position = centred(window->size);
  record_operation_locked(label, "center");
}

std::optional<Size> HeadlessFrontEnd::window_size(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.label == label; });
  if (it == windows_.end()) return std::nullopt;
  return it->size;
}

std::optional<Position> HeadlessFrontEnd::window_position(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.label == label; });
  if (it == windows_.end()) return std::nullopt;
  return it->position;
}

// The same area serves every window, whatever set_monitors was given; the label decides only
// whether there is an answer.
std::optional<Rect> HeadlessFrontEnd::work_area(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.label == label; });
  if (it == windows_.end()) return std::nullopt;
  return work_area_;
}

// The caller holds mu_. With no monitors set, one of 1440 by 900 at the origin is reported, with
// the current work area. The list is therefore never empty, which window_facts relies on.
std::vector<Monitor> HeadlessFrontEnd::monitors_locked() const {
  if (!monitors_.empty()) return monitors_;
  return {Monitor{"headless", Rect{{0, 0}, {1440, 900}}, work_area_, 1, true}};
}

std::vector<Monitor> HeadlessFrontEnd::monitors() const {
  std::lock_guard lock(mu_);
  return monitors_locked();
}

std::optional<WindowFacts> HeadlessFrontEnd::window_facts(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.label == label; });
  if (it == windows_.end()) return std::nullopt;
  const Rect rect{it->position, it->size};
  const auto monitors = monitors_locked();
  // A monitor owns its left and top edges but not its right and bottom ones: with two 1440 wide
  // monitors side by side from 0, a window at x = 1440 is on the second. Only the window's top
  // left corner counts.
  auto on = std::find_if(monitors.begin(), monitors.end(), [&](const Monitor& m) {
    return it->position.x >= m.area.origin.x && it->position.y >= m.area.origin.y &&
           it->position.x < m.area.origin.x + m.area.size.width && it->position.y < m.area.origin.y + m.area.size.height;
  });
  // A window whose corner lies on no monitor is reported on the first one.
  if (on == monitors.end()) on = monitors.begin();
  // The same rectangle is given twice, as these windows have no frame around their content. A
  // window without a theme of its own shows the desktop's.
  return WindowFacts{rect, rect, it->maximized, it->minimized, it->fullscreen, it->theme.value_or(desktop_theme_),
                     *on};
}

void HeadlessFrontEnd::toggle_maximize(const std::string& label) {
  std::lock_guard lock(mu_);
  auto* window = find_locked(label);
  if (!window) return;
  window->maximized = !window->maximized;
  record_operation_locked(label, "toggle_maximize");
}

// Only recorded: the position does not change.
void HeadlessFrontEnd::start_dragging(const std::string& label) {
  std::lock_guard lock(mu_);
  if (!find_locked(label)) return;
  record_operation_locked(label, "start_dragging");
}

void HeadlessFrontEnd::set_window_theme(const std::string& label, std::optional<Theme> theme) {
  std::lock_guard lock(mu_);
  auto* window = find_locked(label);
  if (!window) return;
  window->theme = theme;
  record_operation_locked(label, "set_theme");
}

void HeadlessFrontEnd::set_input_region(const std::string& label, std::optional<std::vector<Rect>> region) {
  std::lock_guard lock(mu_);
  auto* window = find_locked(label);
  if (!window) return;
  window->input_region = std::move(region);
  record_operation_locked(label, "set_input_region");
}

void HeadlessFrontEnd::set_accepts_focus(const std::string& label, bool accepts) {
  std::lock_guard lock(mu_);
  auto* window = find_locked(label);
  if (!window) return;
  window->accepts_focus = accepts;
  record_operation_locked(label, "set_accepts_focus");
}

// An empty list brings back the single built-in monitor of monitors_locked.
void HeadlessFrontEnd::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mu_);
  monitors_ = std::move(monitors);
}

// Windows that were given a theme keep it; the others report the new one at their next
// window_facts. The host is not notified.
void HeadlessFrontEnd::set_desktop_theme(Theme theme) {
  std::lock_guard lock(mu_);
  desktop_theme_ = theme;
}

// Records no operation, because operations are what the host asked for and this is the user's
// doing. The host is not told either and sees it through window_facts.
void HeadlessFrontEnd::user_minimize(const std::string& label, bool minimized) {
  std::lock_guard lock(mu_);
  if (auto* window = find_locked(label)) window->minimized = minimized;
}

// Changes later centring, work_area and the built-in monitor, but not the work areas of monitors
// given to set_monitors.
void HeadlessFrontEnd::set_work_area(Rect area) {
  std::lock_guard lock(mu_);
  work_area_ = area;
}

// A copy of the state at this moment; later calls do not show in it.
std::optional<HeadlessWindow> HeadlessFrontEnd::window(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.label == label; });
  if (it == windows_.end()) return std::nullopt;
  return *it;
}

// In the order the windows were created, since create_window appends and removal keeps the order
// of the rest.
std::vector<std::string> HeadlessFrontEnd::window_labels() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> labels;
  for (const auto& window : windows_) labels.push_back(window.label);
  return labels;
}

std::vector<std::string> HeadlessFrontEnd::operations_for(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = operations_.find(label);
  return it == operations_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<RecordedEvent> HeadlessFrontEnd::events_for(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = events_.find(label);
  return it == events_.end() ? std::vector<RecordedEvent>{} : it->second;
}

// events_for takes the lock and returns a copy, so no lock is taken here and moving entries out of
// that copy leaves the record whole.
std::vector<RecordedEvent> HeadlessFrontEnd::events_named(std::string_view label, std::string_view event) const {
  std::vector<RecordedEvent> out;
  for (auto& recorded : events_for(label)) {
    if (recorded.name == event) out.push_back(std::move(recorded));
  }
  return out;
}

// Clears only the events, so that a test can look at what comes next; operations, scripts and
// channel messages stay.
void HeadlessFrontEnd::clear_events(std::string_view label) {
  std::lock_guard lock(mu_);
  if (auto it = events_.find(label); it != events_.end()) it->second.clear();
}

std::future<UriResponse> HeadlessFrontEnd::request(std::string label, UriRequest request) {
  // Shared with the responder's callback, so the promise outlives this call when the host answers
  // later.
  auto promise = std::make_shared<std::promise<UriResponse>>();
  auto response = promise->get_future();
  UriResponder responder([promise](UriResponse answer) { promise->set_value(std::move(answer)); });
  auto shell = host();
  if (!shell) {
    // With no host the future is ready on return, so a caller that waits on it does not hang.
    responder.respond(UriResponse::empty(kNoShellStatus));
    return response;
  }
  // Replaces any label the request already carried: the host sees the window named by the
  // argument.
  request.window_label = std::move(label);
  shell->page_uri_request(std::move(request), std::move(responder));
  return response;
}

// The call is answered even without a host, by a rejection, so the page's side is not left
// waiting.
void HeadlessFrontEnd::page_invoke(InvokeCall call) {
  auto shell = host();
  if (!shell) {
    call.responder.reject(std::string(kNoShell));
    return;
  }
  shell->page_invoke(std::move(call));
}

// Only asks: the window stays in the list until the host calls destroy_window. The label is not
// checked against the open windows.
void HeadlessFrontEnd::user_close(const std::string& label) {
  if (auto shell = host()) shell->window_close_requested(label);
}

void HeadlessFrontEnd::user_focus(const std::string& label, bool focused) {
  {
    // The block ends the lock before the host is told, as the host may answer by calling a method
    // here that locks mu_ again.
    std::lock_guard lock(mu_);
    auto* window = find_locked(label);
    if (!window) return;
    if (focused) {
      // Windows that lose the focus this way are not reported; the host hears only about the label
      // it was called with.
      for (auto& other : windows_) other.focused = false;
    }
    window->focused = focused;
  }
  if (auto shell = host()) shell->window_focus_changed(label, focused);
}

void HeadlessFrontEnd::user_reopen() {
  if (auto shell = host()) shell->reopen();
}

// The window goes without the host having asked for it. The host is told even when no such window
// was open, and no destroy operation is recorded, so a test can tell this from destroy_window.
void HeadlessFrontEnd::window_lost(const std::string& label) {
  {
    std::lock_guard lock(mu_);
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.label == label; });
    if (it != windows_.end()) windows_.erase(it);
  }
  if (auto shell = host()) shell->window_gone(label);
}

// Only the notice of a new load is given: the window's state and its recorded events stay as they
// are.
void HeadlessFrontEnd::page_reload(const std::string& label) {
  if (auto shell = host()) shell->page_loading(label);
}

// One failure is held at a time: a second call before the next create_window replaces the message.
void HeadlessFrontEnd::fail_next_create(std::string message) {
  std::lock_guard lock(mu_);
  create_failure_ = std::move(message);
}

}  // namespace brindor::shell
