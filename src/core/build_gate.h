#pragma once
// The developer and audit build gate: whether this is a developer build, the
// refusal of developer-only features, and the audit build's requested tab,
// settings section and window size.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brindor::core::build_gate {

inline constexpr std::string_view kDevOnlyFormat = "{} is only available in Brindor Dev.";

// The identifier has at least 4 characters and ends with ".dev".
bool is_dev_build(std::string_view bundle_id);
bool is_dev_build();  // this process; needs core::paths::init

// Nothing in the developer build; else "<feature> is only available in Brindor Dev.".
std::expected<void, std::string> require_dev_build(std::string_view feature);

std::optional<std::string> ui_audit_tab(std::string_view bundle_id, std::optional<std::string_view> value);
std::optional<std::string> ui_audit_section(std::string_view bundle_id, std::optional<std::string_view> value);

struct WindowSize {
  double width;
  double height;
};
// 1110 x 640 in the audit build with BRINDOR_UI_AUDIT_COMPACT exactly "1", else 1350 x 845.
WindowSize manage_window_size(std::string_view bundle_id, std::optional<std::string_view> compact);

}  // namespace brindor::core::build_gate
