#pragma once
// Local vocabulary discovery without a language model: proposes words of the
// user's transcripts that look like names the recogniser has to be taught
// (inner capitals such as "iPhone", all-capital acronyms such as "NASA",
// letters mixed with digits such as "Q3"), leaving out the terms the caller
// already has or declined.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace brindor::voice_server {

// `body`: {transcripts: [{ts, text}], existing_terms: [text], hold_engine}.
// The reply: {candidates, summary, model, generated_at, schema_version, engine_kind}.
std::expected<nlohmann::json, std::string> suggest_vocabulary(const nlohmann::json& body);

}  // namespace brindor::voice_server
