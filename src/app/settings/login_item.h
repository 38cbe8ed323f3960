#pragma once
// Launch at login over the platform's login item. Nothing is stored here:
// every answer asks the desktop again.
#include <expected>
#include <string>
#include <string_view>

#include "platform/login_item.h"

namespace brindor::app::settings::login_item {

inline constexpr std::string_view kTarget = "brindor::app::login_item";
// The error when the user must approve the item; the approval page is open by then.
inline constexpr std::string_view kNeedsApproval = "needs_approval";
inline constexpr std::string_view kNotEnabledAfterRegister = "login item not enabled after register: {}";
inline constexpr std::string_view kLogOutcome = "launch at login: {}";

// Brings the item to `wanted`; answers whether it is enabled now.
std::expected<bool, std::string> set(platform::LoginItem& item, bool wanted);

// set(), with the outcome logged: info on success, warning on failure.
std::expected<bool, std::string> set_launch_at_login(platform::LoginItem& item, bool wanted);

// True exactly when the status is Enabled.
bool launch_at_login(platform::LoginItem& item);

}  // namespace brindor::app::settings::login_item
