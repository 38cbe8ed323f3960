#pragma once
// Which of the shell's built-in commands ("plugin:<module>|<command>") the
// page of each window may call. The table is fixed when the program is built;
// the application's own commands are outside it.
//
// The shell asks it through BuildContext::call_gate before it routes any page call, so the shell never
// includes webui/.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brindor::webui {

// The seven window labels every grant applies to.
std::span<const std::string_view> granted_windows();

// Every granted built-in command, full names ("plugin:event|listen"), sorted.
std::span<const std::string_view> granted_commands();

// True when some grant admits this call: a granted command, from one of the
// granted windows, made by a page of the application's own origin.
bool is_granted(std::string_view command, std::string_view window_label, std::string_view origin);

// The shell's gate for one page call: nullopt lets it run, a text is the
// error the page gets. Built-ins need a grant ("Command {} not allowed by
// ACL"); application commands pass from any window of the application's own
// origin, and nothing is answered for a page of another origin.
std::optional<std::string> check_call(std::string_view command, std::string_view window_label,
                                      std::string_view origin);

}  // namespace brindor::webui
