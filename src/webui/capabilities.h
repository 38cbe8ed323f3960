#pragma once
// What the page of each window may call. Fixed when the program is built.
//
// Each window names the shell's built-in commands ("plugin:<module>|<command>")
// its pages call, the groups of application commands they use broadly (the
// topic of a command table row: "history", "dictionary", ...) and the single
// application commands they call of other groups. Nothing else passes:
// a built-in the shell does not route is granted to no window, and a page
// asking for another window's command is refused. tests/app/page_grants_test
// reads the pages' sources and checks that every name they can call is
// granted to the window that draws them, and that every grant is routed.
//
// The shell asks through BuildContext::call_gate before it routes any call, so
// the shell never includes webui/.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/invoke.h"

namespace brindor::webui {

struct WindowGrant {
  std::string_view label;
  std::string_view view;  // the page view the window draws ("crash" for both crash windows)
  std::span<const std::string_view> builtins;  // full names, sorted
  std::span<const std::string_view> topics;    // whole groups of application commands, sorted
  std::span<const std::string_view> commands;  // single application commands of other groups, sorted
};

// One row per window label, sorted by label.
std::span<const WindowGrant> window_grants();
const WindowGrant* grant_of(std::string_view window_label);

// Every built-in command granted to some window, sorted, once each.
std::span<const std::string_view> granted_builtins();

// True when the window's page may call this built-in: granted to that window,
// from a page of the application's own origin.
bool is_granted(std::string_view command, std::string_view window_label, std::string_view origin);

// The gate for one call. `topic` is the group of an application command, or
// none for a name the command table does not have (the dispatcher answers
// it). Nullopt lets the call run; a text is the error it gets:
// - any call from another origin is refused, and nothing is routed for it;
// - a built-in needs the calling window's grant;
// - an application command from a window's page needs its topic, or its
//   name, in that window's grant; the application calling itself (not a
//   page) passes.
std::optional<std::string> check_call(std::string_view command, std::optional<std::string_view> topic,
                                      const shell::Caller& caller);

}  // namespace brindor::webui
