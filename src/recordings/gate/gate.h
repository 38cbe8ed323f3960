#pragma once
// Meetings exist only in developer builds: every meeting command and meeting
// start-up step passes this gate first and answers its error unchanged.
// A recording also needs the current terms: the launch fills the two terms
// hooks once, and a start asks them before anything is opened.
#include <expected>
#include <functional>
#include <string_view>

#include "core/paths.h"
#include "recordings/events/once.h"
#include "recordings/model/errors.h"
#include "shell/app.h"

namespace brindor::recordings::gate {

// The application handle of the meeting modules, stored once by the launch.
inline events::Once<shell::AppHandle> APP;

// Success in a developer build, else dev_only / "dev_only".
std::expected<void, model::RecError> require(std::string_view bundle_id = core::paths::bundle_id());
// The same test, for callers that read better with the word.
std::expected<void, model::RecError> require_dev(std::string_view bundle_id = core::paths::bundle_id());

// Whether the terms in force let a recording start now.
using TermsCheck = std::function<bool()>;
// Shows the user the terms to accept again; called from any thread.
using TermsReprompt = std::function<void(const shell::AppHandle&)>;

inline events::Once<TermsCheck> TERMS_CHECK;
inline events::Once<TermsReprompt> TERMS_REPROMPT;

// Before a recording starts. No check installed, or one that answers true:
// success. Otherwise the re-prompt (when both it and the handle are stored)
// and terms_not_agreed / "terms".
std::expected<void, model::RecError> require_terms(const events::Once<TermsCheck>& check = TERMS_CHECK,
                                                   const events::Once<TermsReprompt>& reprompt = TERMS_REPROMPT,
                                                   const events::Once<shell::AppHandle>& app = APP);

}  // namespace brindor::recordings::gate
