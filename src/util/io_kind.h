#pragma once
// The kind of an operating-system I/O error as one CamelCase word (NotFound,
// PermissionDenied, StorageFull, ...), for failure codes and log lines.
#include <string_view>
#include <system_error>

namespace brindor::util {

std::string_view io_kind_name(int error_number);
inline std::string_view io_kind_name(const std::error_code& ec) { return io_kind_name(ec.value()); }

// The same kind as a short lower-case phrase ("entity not found",
// "permission denied"), for notes a reader sees.
std::string_view io_kind_description(int error_number);

}  // namespace brindor::util
