/*
 * Forwards window operations to the shared Core, naming the window by its stored label. A Window
 * holds no window state, so copies with the same core and label act on the same window and see
 * each other's changes. Results and errors come back from the core unchanged.
 */
#include "shell/window.h"

#include <algorithm>
#include <cctype>

#include "shell/core.h"

namespace brindor::shell {

// The empty check is needed because all_of is true for an empty range. "main-1" passes, while
// "main window" fails on its space.
bool is_valid_window_label(std::string_view label) {
  return !label.empty() && std::all_of(label.begin(), label.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' || c == '/';
  });
}

// core_ is used without a null check here and in the methods below, so a Window must be built with
// a live Core and not be called after being moved from.
std::expected<void, WindowError> Window::show() const { return core_->show(label_); }
std::expected<void, WindowError> Window::hide() const { return core_->hide(label_); }
std::expected<void, WindowError> Window::focus() const { return core_->focus(label_); }
std::expected<void, WindowError> Window::unminimize() const { return core_->unminimize(label_); }
// Taken by value and moved on, so a caller that gives up its string pays for no copy here.
std::expected<void, WindowError> Window::set_title(std::string title) const {
  return core_->set_title(label_, std::move(title));
}
std::expected<void, WindowError> Window::close() const { return core_->close(label_); }
std::expected<void, WindowError> Window::destroy() const { return core_->destroy(label_); }
std::expected<bool, WindowError> Window::is_visible() const { return core_->is_visible(label_); }
std::expected<bool, WindowError> Window::is_focused() const { return core_->is_focused(label_); }
std::expected<std::string, WindowError> Window::url() const { return core_->url(label_); }
std::expected<std::string, WindowError> Window::title() const { return core_->title(label_); }
std::expected<Size, WindowError> Window::size() const { return core_->size(label_); }
std::expected<void, WindowError> Window::set_size(Size size) const { return core_->set_size(label_, size); }
std::expected<Position, WindowError> Window::position() const { return core_->position(label_); }
std::expected<void, WindowError> Window::set_position(Position position) const {
  return core_->set_position(label_, position);
}
std::expected<void, WindowError> Window::center() const { return core_->center(label_); }
std::expected<Rect, WindowError> Window::work_area() const { return core_->work_area(label_); }
std::expected<WindowFacts, WindowError> Window::facts() const { return core_->facts(label_); }
std::expected<void, WindowError> Window::toggle_maximize() const { return core_->toggle_maximize(label_); }
std::expected<void, WindowError> Window::start_dragging() const { return core_->start_dragging(label_); }
std::expected<void, WindowError> Window::set_theme(std::optional<Theme> theme) const {
  return core_->set_theme(label_, theme);
}
// nullopt and an empty list are different values and both reach the core as given, so a caller
// must choose between them on purpose.
std::expected<void, WindowError> Window::set_visible_region(std::optional<std::vector<Rect>> region) const {
  return core_->set_visible_region(label_, std::move(region));
}

std::expected<void, WindowError> Window::set_input_region(std::optional<std::vector<Rect>> region) const {
  return core_->set_input_region(label_, std::move(region));
}
std::expected<void, WindowError> Window::set_accepts_focus(bool accepts) const {
  return core_->set_accepts_focus(label_, accepts);
}
std::expected<WindowConfig, WindowError> Window::config() const { return core_->config(label_); }
std::expected<void, WindowError> Window::emit(std::string_view event, Payload payload) const {
  return core_->emit_to(label_, event, std::move(payload));
}

std::expected<void, WindowError> Window::evaluate_script(std::string script) const {
  return core_->evaluate_script(label_, std::move(script));
}

// Unlike its neighbours this gives a bare pointer with no error text, so the caller must test for
// nullptr and cannot learn the reason from it.
void* Window::native_handle() const { return core_->native_window(label_); }

}  // namespace brindor::shell
