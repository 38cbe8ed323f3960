#include "recordings/gate/gate.h"

#include "core/build_gate.h"

namespace brindor::recordings::gate {

std::expected<void, model::RecError> require(std::string_view bundle_id) {
  if (build_gate::is_dev_build(bundle_id)) return {};
  return std::unexpected(model::RecError{model::ErrorCode::DevOnly, "dev_only"});
}

std::expected<void, model::RecError> require_dev(std::string_view bundle_id) { return require(bundle_id); }

}  // namespace brindor::recordings::gate
