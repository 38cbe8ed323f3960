/*
 * Switches the login item on or off by reading its status, acting only where that status calls for
 * it, and reading it again, since the desktop and not this code decides the result. One entry
 * point only picks the direction; the other wraps it and logs the outcome.
 */
#include "app/settings/login_item.h"

#include <fmt/format.h>

#include "util/log.h"

namespace brindor::app::settings::login_item {

namespace {

using platform::login_item::Status;

std::expected<bool, std::string> needs_approval(platform::LoginItem& item) {
  item.open_approval_settings();
  return std::unexpected(std::string(kNeedsApproval));
}

std::expected<bool, std::string> turn_on(platform::LoginItem& item) {
  const Status before = item.status();
  if (before == Status::Enabled) return true;
  // Already waiting for the user, so registering again is skipped and only the approval page is
  // opened.
  if (before == Status::RequiresApproval) return needs_approval(item);
  if (auto registered = item.register_item(); !registered) return std::unexpected(registered.error());
  // A register call without an error does not settle it: the fresh status decides between success,
  // the approval page and an error naming that status.
  const Status after = item.status();
  if (after == Status::Enabled) return true;
  if (after == Status::RequiresApproval) return needs_approval(item);
  return std::unexpected(fmt::format(fmt::runtime(kNotEnabledAfterRegister), platform::login_item::status_name(after)));
}

std::expected<bool, std::string> turn_off(platform::LoginItem& item) {
  const Status before = item.status();
  // An item awaiting approval is removed too, or a later approval could switch it on after the
  // user asked for off.
  if (before == Status::Enabled || before == Status::RequiresApproval) {
    if (auto removed = item.unregister_item(); !removed) return std::unexpected(removed.error());
  }
  return item.status() == Status::Enabled;
}

}  // namespace

std::expected<bool, std::string> set(platform::LoginItem& item, bool wanted) {
  return wanted ? turn_on(item) : turn_off(item);
}

std::expected<bool, std::string> set_launch_at_login(platform::LoginItem& item, bool wanted) {
  auto outcome = set(item, wanted);
  if (outcome) {
    util::log::info(kTarget, fmt::runtime(kLogOutcome), *outcome);
  } else {
    util::log::warn(kTarget, fmt::runtime(kLogOutcome), outcome.error());
  }
  return outcome;
}

bool launch_at_login(platform::LoginItem& item) { return item.status() == Status::Enabled; }

}  // namespace brindor::app::settings::login_item
