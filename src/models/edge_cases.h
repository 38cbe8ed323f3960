#pragma once
// The developer tool over the sidecar's edge-case suite: the listing and a
// run of the active model over every clip, each a relay of the sidecar's JSON,
// which is answered exactly as it came (null, numbers and lists included).
//
//   auto suite = edge_cases::list(ctx.sidecar->address());
//   auto verdicts = edge_cases::run(ctx.sidecar->address(), "incident_era");
//
// Both refuse outside developer builds before any request, and block the
// calling thread until the sidecar answers (10 s and 900 s at most).
//
// The developer evaluation tools (edge_cases, archive_comparison, audio_pipeline_rules, trace_test) each
// refuse other builds through core::build_gate::require_dev_build.
#include <expected>
#include <string>
#include <string_view>

#include "util/json.h"

namespace brindor::models::edge_cases {

inline constexpr std::string_view kFeature = "Edge-case evaluation";

// GET /eval/edge_cases. Fails with the developer-build refusal, the client
// error, "GET /eval/edge_cases failed: {}", "GET /eval/edge_cases: HTTP {}"
// (the status and its reason phrase, the body left unread) or "edge_cases parse: {}".
std::expected<util::Json, std::string> list(std::string_view address);

// POST /eval/edge_cases/run with {"settings": settings}, the text passed on
// unchecked. Fails as `list` does, with "POST /eval/edge_cases/run ..." and
// "edge_cases run parse: {}".
std::expected<util::Json, std::string> run(std::string_view address, std::string_view settings);

}  // namespace brindor::models::edge_cases
