/*
 * Obtains a speed measurement from the sidecar, checks and completes it, and keeps the latest one
 * on disk. run_machine_check passes the reply through merge_result, stores it with write_to and
 * returns it even when storing failed. get_machine_check applies the same version and speed tests
 * to the stored file, so a result that could not have been accepted as a reply is not read back
 * either.
 */
#include "models/machine_check.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "core/paths.h"
#include "inference/endpoints.h"
#include "util/log.h"
#include "util/read_file.h"
#include "util/unique_fd.h"
#include "util/write_all.h"

namespace brindor::models::machine_check {

namespace {

using util::Json;

constexpr std::string_view kTarget = "brindor::models::machine_check";
constexpr std::string_view kStoreFailed = "machine check: could not store the result: {}";
constexpr std::string_view kChecked = "machine check: model={} rtf={} median_ms={} ram_gb={}";
constexpr std::string_view kFileName = "machine_check.json";

// The type must match as well as the value: 2.0 or "2" is refused, just like a missing version.
bool is_current_version(const Json& value) {
  auto version = value.find("version");
  return version != value.end() && version->is_number_unsigned() && version->get<uint64_t>() == kCheckVersion;
}

// Zero, negative and non-finite speeds count as no speed.
bool has_speed(const Json& value) {
  auto rtf = value.find("rtf");
  if (rtf == value.end() || !rtf->is_number()) return false;
  const double v = rtf->get<double>();
  return std::isfinite(v) && v > 0;
}

double number_or_zero(const Json& value, std::string_view key) {
  auto it = value.find(key);
  return it != value.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

std::expected<Json, std::string> merge_result(Json reply, const core::system_state::HardwareProfile& profile,
                                              uint64_t checked_at) {
  // This test comes first because the lookups and the member assignments below need an object.
  if (!reply.is_object()) return std::unexpected(std::string(kNotObject));
  if (!is_current_version(reply)) return std::unexpected(std::string(kBadVersion));
  if (!has_speed(reply)) return std::unexpected(std::string(kNoSpeed));
  reply["chip"] = profile.chip;
  reply["ram_gb"] = profile.ram_gb;
  reply["checked_at_ms"] = checked_at;
  return reply;
}

uint64_t checked_at_ms(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Rounds down to whole milliseconds, so 1500.9 ms gives 1500. A time before 1970 is negative
  // here and becomes 0, since the unsigned cast would turn it into a huge number.
  const auto ms = floor<milliseconds>(t).time_since_epoch().count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::filesystem::path store_path() { return core::paths::app_data_dir() / kFileName; }

// The text goes to a temporary file that then replaces the target in one rename, so a reader finds
// either the old result or the complete new one. A failure before the rename leaves the old file
// in place.
std::expected<void, util::IoError> write_to(const std::filesystem::path& path, const Json& value) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(util::IoError{ec.value(), "create " + path.parent_path().string() + ": " + ec.message()});
  const std::string text = value.dump(2);
  auto temp = path;
  temp += ".tmp";
  {
    // O_TRUNC discards what an earlier failed attempt may have left under the same temporary name.
    util::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected(util::IoError::from_errno(errno, "open " + temp.string()));
    if (auto written = util::write_all_to(fd.get(), text, temp); !written) return written;
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(fd.get()) != 0) return std::unexpected(util::IoError::from_errno(errno, "fsync " + temp.string()));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return std::unexpected(util::IoError::from_errno(errno, "rename " + temp.string()));
  }
  return {};
}

std::expected<Json, std::string> run_machine_check(std::string_view address, const platform::SystemFacts& facts) {
  auto reply = inference::endpoints::machine_check(address);
  if (!reply) return std::unexpected(reply.error());
  auto result = merge_result(std::move(*reply), core::system_state::hardware_profile(facts),
                             checked_at_ms(std::chrono::system_clock::now()));
  if (!result) return result;
  if (auto stored = write_to(store_path(), *result); !stored) {
    util::log::warn(kTarget, kStoreFailed, stored.error().message);
  }
  auto model = result->find("model_key");
  auto ram = result->find("ram_gb");
  // merge_result does not check model_key or median_ms, so the log line falls back to "-" and 0
  // when they are missing or of another type.
  util::log::info(kTarget, kChecked, model != result->end() && model->is_string() ? model->get<std::string>() : "-",
                  number_or_zero(*result, "rtf"), number_or_zero(*result, "median_ms"),
                  ram != result->end() && ram->is_number_unsigned() ? ram->get<uint64_t>() : 0);
  return result;
}

// A missing file, bad JSON and a result of an older version all give the same null, so the caller
// cannot tell them apart.
Json read_valid_from(const std::filesystem::path& path) {
  auto text = util::read_file(path);
  if (!text) return nullptr;
  auto parsed = util::parse_strict(*text);
  if (!parsed || !parsed->is_object() || !is_current_version(*parsed) || !has_speed(*parsed)) return nullptr;
  return std::move(*parsed);
}

Json get_machine_check() { return read_valid_from(store_path()); }

}  // namespace brindor::models::machine_check
