/*
 * Checked conversions from JSON values to C++ types, plus the formatting and writing of private
 * files. Each reader tests kind and range first and assigns its output only on success, so a
 * caller's earlier value survives a false answer.
 */
#include "rivozuv_cloud/json_fields.h"

#include <limits>

#include "util/atomic_write.h"
#include "util/private_dirs.h"

namespace brindor::rivozuv_cloud::fields {

bool read_text(const util::Json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

bool read_optional_text(const util::Json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  // Read into a local first, so that a wrong kind leaves the caller's optional as it was.
  std::string text;
  if (!read_text(value, text)) return false;
  out = std::move(text);
  return true;
}

bool read_u64(const util::Json& value, uint64_t& out) {
  // The parser keeps a non-negative integer as unsigned; one built in code may be signed.
  if (value.is_number_unsigned()) {
    out = value.get<uint64_t>();
    return true;
  }
  // A signed 5 passes and -1 is refused; casting -1 would have given a huge unsigned number.
  if (!value.is_number_integer() || value.get<int64_t>() < 0) return false;
  out = static_cast<uint64_t>(value.get<int64_t>());
  return true;
}

bool read_u32(const util::Json& value, uint32_t& out) {
  uint64_t wide = 0;
  // 4294967295 still fits; 4294967296 is refused rather than cut down to 0.
  if (!read_u64(value, wide) || wide > std::numeric_limits<uint32_t>::max()) return false;
  out = static_cast<uint32_t>(wide);
  return true;
}

bool read_i64(const util::Json& value, int64_t& out) {
  // Unsigned is tested first because the library also counts it as an integer, and a value such as
  // 9223372036854775808 would turn negative in the cast.
  if (value.is_number_unsigned()) {
    const uint64_t wide = value.get<uint64_t>();
    if (wide > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(wide);
    return true;
  }
  if (!value.is_number_integer()) return false;
  out = value.get<int64_t>();
  return true;
}

bool read_optional_i64(const util::Json& value, std::optional<int64_t>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  int64_t number = 0;
  if (!read_i64(value, number)) return false;
  out = number;
  return true;
}

std::optional<std::string> pretty_text(const util::OrderedJson& doc) {
  try {
    // With its default error handling, dump throws on invalid UTF-8, which becomes an empty result
    // here.
    return doc.dump(2, ' ', /*ensure_ascii=*/false);
  } catch (const util::OrderedJson::type_error&) {
    return std::nullopt;  // a text that is not UTF-8
  }
}

std::expected<void, util::IoError> write_private(const std::filesystem::path& path, std::string_view text) {
  return util::atomic_write(path, text, {.sync_folder = true, .mode = util::kPrivateFileMode});
}

}  // namespace brindor::rivozuv_cloud::fields
