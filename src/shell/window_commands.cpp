/*
 * Answers the page's window and event calls and sends the outcome through the call's responder. A
 * window command is looked up by name in a sorted table, its target label is settled, and the
 * row's function runs on a Call that bundles core, label and arguments. Those functions never
 * touch the responder: they return a payload or an error text, and reply turns that into resolve
 * or reject. Event commands are compared by name directly and act for the calling window.
 */
#include "shell/window_commands.h"

#include <algorithm>
#include <array>
#include <functional>

#include <fmt/format.h>

#include "shell/core.h"
#include "util/json.h"

namespace brindor::shell {

namespace {

using util::Json;
using Answer = std::expected<Payload, std::string>;

// Holds references only, into the frame of answer_window_call and the InvokeCall's arguments. A
// command function must be done with them when it returns and must not keep them for later work.
struct Call {
  Core& core;
  const std::string& label;  // the window acted on
  const Json& args;          // an object (empty when the page sent none)
  std::string_view command;  // the full name, for argument errors
};

using Body = Answer (*)(const Call&);

// For set_size without a width this gives "invalid args `width` for command
// `plugin:window|set_size`: expected a number".
std::string bad_argument(const Call& call, std::string_view key, std::string_view expected) {
  return fmt::format("invalid args `{}` for command `{}`: expected {}", key, call.command, expected);
}

// Turns a core result into an Answer, keeping only the message of an error; its kind does not
// reach the page.
template <class T>
Answer done(const std::expected<T, WindowError>& result) {
  if (!result) return std::unexpected(result.error().message);
  // A void result has no value to build a Payload from, so success becomes a default Payload.
  if constexpr (std::is_void_v<T>) {
    return Payload();
  } else {
    return Payload(*result);
  }
}

Json size_json(Size size) { return Json{{"width", size.width}, {"height", size.height}}; }
Json position_json(Position position) { return Json{{"x", position.x}, {"y", position.y}}; }
std::string_view theme_word(Theme theme) { return theme == Theme::Dark ? "dark" : "light"; }

Json monitor_json(const std::optional<Monitor>& monitor) {
  if (!monitor) return nullptr;
  // A monitor without a name is reported with a null name, so the page can tell it from a named
  // one.
  return Json{{"name", monitor->name.empty() ? Json(nullptr) : Json(monitor->name)},
              {"size", size_json(monitor->area.size)},
              {"position", position_json(monitor->area.origin)},
              {"work_area", Json{{"size", size_json(monitor->work_area.size)},
                                 {"position", position_json(monitor->work_area.origin)}}},
              {"scale_factor", monitor->scale_factor}};
}

// Takes the facts once and runs `read` only on success, so whatever it picks comes from a single
// snapshot.
template <class F>
Answer with_facts(const Call& call, F&& read) {
  auto facts = call.core.facts(call.label);
  if (!facts) return std::unexpected(facts.error().message);
  return Payload(read(*facts));
}

template <class F>
Answer with_config(const Call& call, F&& read) {
  // Even commands that answer a constant, such as is_closable, pass through this lookup, so a
  // window that is gone gives an error and not true.
  auto config = call.core.config(call.label);
  if (!config) return std::unexpected(config.error().message);
  return Payload(read(*config));
}

// Two numbers named `first` and `second` of the argument object.
std::expected<std::pair<double, double>, std::string> pair_of(const Call& call, std::string_view first,
                                                              std::string_view second) {
  // Checked in order: when both numbers are missing, the error names the first.
  auto a = util::get_number(call.args, first);
  if (!a) return std::unexpected(bad_argument(call, first, "a number"));
  auto b = util::get_number(call.args, second);
  if (!b) return std::unexpected(bad_argument(call, second, "a number"));
  return std::pair{*a, *b};
}

// The left and top edges belong to the rectangle, the right and bottom ones do not. With two
// screens 1920 wide side by side, x = 1920 fails 1920 < 0 + 1920 on the first and passes 1920 >=
// 1920 on the second, so a point on the seam has one owner.
bool contains(const Rect& rect, Position point) {
  return point.x >= rect.origin.x && point.y >= rect.origin.y && point.x < rect.origin.x + rect.size.width &&
         point.y < rect.origin.y + rect.size.height;
}

Answer set_size(const Call& call) {
  auto size = pair_of(call, "width", "height");
  if (!size) return std::unexpected(size.error());
  // Zero is refused along with negatives, before the core is asked: 800 by 0 stops here.
  if (size->first <= 0 || size->second <= 0) return std::unexpected(bad_argument(call, "width", "a size above 0"));
  return done(call.core.set_size(call.label, Size{size->first, size->second}));
}

Answer set_position(const Call& call) {
  auto position = pair_of(call, "x", "y");
  if (!position) return std::unexpected(position.error());
  // Negative coordinates go through, since a screen may lie to the left of or above the origin.
  return done(call.core.set_position(call.label, Position{position->first, position->second}));
}

Answer set_theme(const Call& call) {
  const auto it = call.args.find("value");
  // A missing value and an explicit null mean the same: follow the desktop's theme.
  if (it == call.args.end() || it->is_null()) return done(call.core.set_theme(call.label, std::nullopt));
  const std::string word = it->is_string() ? it->get<std::string>() : "";
  if (word == "light") return done(call.core.set_theme(call.label, Theme::Light));
  if (word == "dark") return done(call.core.set_theme(call.label, Theme::Dark));
  // The words are matched exactly, so "Dark" ends here too.
  return std::unexpected(bad_argument(call, "value", "\"light\", \"dark\" or null"));
}

Answer primary_monitor(const Call& call) {
  const auto monitors = call.core.monitors();
  auto it = std::find_if(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
  // When no monitor is marked primary the first one stands in. With no monitors at all the
  // iterator stays at the end, and the page gets null.
  if (it == monitors.end() && !monitors.empty()) it = monitors.begin();
  return Payload(monitor_json(it == monitors.end() ? std::nullopt : std::optional<Monitor>(*it)));
}

Answer available_monitors(const Call& call) {
  // Created as an array so that having no monitors answers an empty list.
  Json list = Json::array();
  for (const auto& monitor : call.core.monitors()) list.push_back(monitor_json(monitor));
  return Payload(std::move(list));
}

Answer monitor_from_point(const Call& call) {
  auto point = pair_of(call, "x", "y");
  if (!point) return std::unexpected(point.error());
  // Where areas overlap, as with mirrored screens, the first match in the core's order wins.
  for (const auto& monitor : call.core.monitors()) {
    if (contains(monitor.area, Position{point->first, point->second})) return Payload(monitor_json(monitor));
  }
  // A point on no screen is a successful call with a null answer, not an error.
  return Payload(nullptr);
}

Answer all_windows(const Call& call) { return Payload(Json(call.core.window_labels())); }

// `body` is a plain function pointer, so the lambdas in the table cannot capture; whatever they
// need must come through Call.
struct Row {
  std::string_view name;
  Body body;
};

// Sorted by name.
constexpr auto kWindowCommands = std::to_array<Row>({
    {"available_monitors", available_monitors},
    {"center", [](const Call& c) { return done(c.core.center(c.label)); }},
    {"close", [](const Call& c) { return done(c.core.close(c.label)); }},
    {"current_monitor",
     [](const Call& c) { return with_facts(c, [](const WindowFacts& f) { return monitor_json(f.monitor); }); }},
    {"destroy", [](const Call& c) { return done(c.core.destroy(c.label)); }},
    {"get_all_windows", all_windows},
    {"hide", [](const Call& c) { return done(c.core.hide(c.label)); }},
    {"inner_position",
     [](const Call& c) { return with_facts(c, [](const WindowFacts& f) { return position_json(f.content.origin); }); }},
    {"inner_size",
     [](const Call& c) { return with_facts(c, [](const WindowFacts& f) { return size_json(f.content.size); }); }},
    {"internal_toggle_maximize", [](const Call& c) { return done(c.core.toggle_maximize(c.label)); }},
    {"is_always_on_top",
     [](const Call& c) { return with_config(c, [](const WindowConfig& w) { return w.always_on_top; }); }},
    {"is_closable", [](const Call& c) { return with_config(c, [](const WindowConfig&) { return true; }); }},
    {"is_decorated", [](const Call& c) { return with_config(c, [](const WindowConfig& w) { return w.decorations; }); }},
    {"is_enabled", [](const Call& c) { return with_config(c, [](const WindowConfig&) { return true; }); }},
    {"is_focused", [](const Call& c) { return done(c.core.is_focused(c.label)); }},
    {"is_fullscreen",
     [](const Call& c) { return with_facts(c, [](const WindowFacts& f) { return f.fullscreen; }); }},
    {"is_maximizable", [](const Call& c) { return with_config(c, [](const WindowConfig& w) { return w.resizable; }); }},
    {"is_maximized", [](const Call& c) { return with_facts(c, [](const WindowFacts& f) { return f.maximized; }); }},
    {"is_minimizable", [](const Call& c) { return with_config(c, [](const WindowConfig&) { return true; }); }},
    {"is_minimized", [](const Call& c) { return with_facts(c, [](const WindowFacts& f) { return f.minimized; }); }},
    {"is_resizable", [](const Call& c) { return with_config(c, [](const WindowConfig& w) { return w.resizable; }); }},
    {"is_visible", [](const Call& c) { return done(c.core.is_visible(c.label)); }},
    {"monitor_from_point", monitor_from_point},
    {"outer_position",
     [](const Call& c) { return with_facts(c, [](const WindowFacts& f) { return position_json(f.frame.origin); }); }},
    {"outer_size",
     [](const Call& c) { return with_facts(c, [](const WindowFacts& f) { return size_json(f.frame.size); }); }},
    {"primary_monitor", primary_monitor},
    {"scale_factor",
     [](const Call& c) {
       // A window that is on no monitor reports a scale of 1.0.
       return with_facts(c, [](const WindowFacts& f) { return f.monitor ? f.monitor->scale_factor : 1.0; });
     }},
    {"set_focus", [](const Call& c) { return done(c.core.focus(c.label)); }},
    {"set_position", set_position},
    {"set_size", set_size},
    {"set_theme", set_theme},
    {"show", [](const Call& c) { return done(c.core.show(c.label)); }},
    {"start_dragging", [](const Call& c) { return done(c.core.start_dragging(c.label)); }},
    {"theme",
     [](const Call& c) { return with_facts(c, [](const WindowFacts& f) { return std::string(theme_word(f.theme)); }); }},
    {"title", [](const Call& c) { return done(c.core.title(c.label)); }},
});

// The comparison is strict, so it catches a duplicate name as well as a misplaced one.
constexpr bool sorted_by_name() {
  for (size_t i = 1; i < kWindowCommands.size(); ++i) {
    if (!(kWindowCommands[i - 1].name < kWindowCommands[i].name)) return false;
  }
  return true;
}
// The binary search in answer_window_call relies on this order. A row put in the wrong place stops
// the build here; otherwise its command could go unfound at run time.
static_assert(sorted_by_name());

// The window acted on: `label` when the page names one, else the caller's.
std::expected<std::string, std::string> target_label(const InvokeCall& call, const Json& args) {
  const auto it = args.find("label");
  if (it == args.end() || it->is_null()) return call.window_label;
  if (!it->is_string()) {
    return std::unexpected(fmt::format("invalid args `label` for command `{}`: expected a text", call.command));
  }
  // Whether such a window exists is not checked here; commands that act on it get the core's
  // error.
  return it->get<std::string>();
}

void reply(InvokeCall& call, Answer answer) {
  if (answer) {
    call.responder.resolve(std::move(*answer));
  } else {
    call.responder.reject(std::move(answer.error()));
  }
}

// The result refers either into the call or to the static empty object, so the call must outlive
// it. Arguments of another kind, such as an array, count as none.
const Json& object_args(const InvokeCall& call) {
  static const Json kEmpty = Json::object();
  const Json* args = call.args();
  return args && args->is_object() ? *args : kEmpty;
}

}  // namespace

bool answer_window_call(Core& core, std::string_view command, InvokeCall& call) {
  // lower_bound finds the first name not less than the command, which need not be equal: "is_max"
  // lands on "is_maximizable". Hence the comparison that follows.
  auto row = std::lower_bound(kWindowCommands.begin(), kWindowCommands.end(), command,
                              [](const Row& r, std::string_view name) { return r.name < name; });
  if (row == kWindowCommands.end() || row->name != command) return false;
  const Json& args = object_args(call);
  auto label = target_label(call, args);
  if (!label) {
    call.responder.reject(std::move(label.error()));
    // True means the command belongs to this module and has been answered, be it with a rejection.
    return true;
  }
  reply(call, row->body(Call{core, *label, args, call.command}));
  return true;
}

bool answer_event_call(Core& core, std::string_view command, InvokeCall& call) {
  const Json& args = object_args(call);
  if (command == "listen") {
    auto event = util::get_string(args, "event");
    if (!event || event->empty()) {
      call.responder.reject(fmt::format("invalid args `event` for command `{}`: expected a text", call.command));
      return true;
    }
    // Listeners are kept under the calling window's label; a `label` argument has no effect on
    // event commands.
    auto id = core.listen_page(call.window_label, std::move(*event));
    reply(call, id ? Answer(Payload(*id)) : std::unexpected(id.error().message));
    return true;
  }
  if (command == "unlisten") {
    auto id = util::get_int(args, "eventId");
    // Negatives must go before the cast below, which would turn -1 into the largest 64-bit number.
    if (!id || *id < 0) {
      call.responder.reject(
          fmt::format("invalid args `eventId` for command `{}`: expected a whole number", call.command));
      return true;
    }
    core.unlisten_page(call.window_label, static_cast<std::uint64_t>(*id));
    // The page gets the same answer whether or not the id was in use.
    call.responder.resolve(nullptr);
    return true;
  }
  return false;
}

}  // namespace brindor::shell
