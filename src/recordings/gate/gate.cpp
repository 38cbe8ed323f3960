/*
 * Answers whether recording work may go on, as an error value for the caller to pass on: require
 * tests the bundle id, require_terms the stored terms hook.
 */
#include "recordings/gate/gate.h"

#include "core/build_gate.h"
#include "util/log.h"

namespace brindor::recordings::gate {

namespace {
constexpr std::string_view kTarget = "brindor::recordings::gate";
}  // namespace

std::expected<void, model::RecError> require(std::string_view bundle_id) {
  if (core::build_gate::is_dev_build(bundle_id)) return {};
  return std::unexpected(model::RecError{model::ErrorCode::DevOnly, "dev_only"});
}

std::expected<void, model::RecError> require_dev(std::string_view bundle_id) { return require(bundle_id); }

std::expected<void, model::RecError> require_terms(const events::Once<TermsCheck>& check,
                                                   const events::Once<TermsReprompt>& reprompt,
                                                   const events::Once<shell::AppHandle>& app) {
  const auto* allowed = check.get();
  // The slot may be empty or hold an empty std::function, which would throw when called, so both
  // are tested before the call.
  if (allowed == nullptr || !*allowed || (*allowed)()) return {};
  util::log::info(kTarget, "recordings: start refused: the terms are not agreed");
  const auto* show = reprompt.get();
  const auto* handle = app.get();
  // The re-prompt runs on this thread before the return, and the start is refused even when
  // nothing could be shown.
  if (show != nullptr && *show && handle != nullptr) (*show)(*handle);
  return std::unexpected(model::RecError{model::ErrorCode::TermsNotAgreed, "terms"});
}

}  // namespace brindor::recordings::gate
