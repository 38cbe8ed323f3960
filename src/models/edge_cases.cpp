/*
 * Passes the edge-case requests to the sidecar behind the developer-build gate: a refusal returns
 * the gate's error before the endpoint function is called, and otherwise the endpoint's value or
 * error is returned as it is.
 */
#include "models/edge_cases.h"

#include "core/build_gate.h"
#include "inference/endpoints.h"

namespace brindor::models::edge_cases {

std::expected<util::Json, std::string> list(std::string_view address) {
  if (auto gate = core::build_gate::require_dev_build(kFeature); !gate) return std::unexpected(gate.error());
  return inference::endpoints::list_edge_cases(address);
}

std::expected<util::Json, std::string> run(std::string_view address, std::string_view settings) {
  if (auto gate = core::build_gate::require_dev_build(kFeature); !gate) return std::unexpected(gate.error());
  return inference::endpoints::run_edge_cases(address, settings);
}

}  // namespace brindor::models::edge_cases
