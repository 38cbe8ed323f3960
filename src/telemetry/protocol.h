#pragma once
// The statistics wire format: the device facts every event carries, the
// events of the catalogue, the switch gate and the batch body. Every JSON
// object here lists its keys in ascending byte order (nlohmann's default
// object is a std::map, whose order that is).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "telemetry/store.h"
#include "util/http_client.h"
#include "util/time.h"

namespace brindor::platform {
class SystemFacts;
}

namespace brindor::telemetry {

inline constexpr std::string_view kEndpointVariable = "BRINDOR_POSTHOG_URL";

// The variable when it is set (even to an empty text), else the built-in
// endpoint. `getenv` is a seam for tests; the real one reads the process.
std::string resolve_endpoint(std::string_view built_in,
                             const std::function<std::optional<std::string>(std::string_view)>& getenv);
// As above with the process environment, read once per process.
std::string resolve_endpoint(std::string_view built_in);

struct Envelope {
  std::string app_version = "0.0.0";
  std::string os_version = "unknown";
  std::string arch = "aarch64";  // sent as "mac_arch", the key the statistics service reads
  std::string hw_model = "unknown";
  std::string chip = "unknown";
  uint32_t ram_gb = 0;
  bool operator==(const Envelope&) const = default;

  // An empty app version reads "0.0.0"; a fact that cannot be read, or
  // reads blank, is "unknown"; memory is whole GiB rounded down, 0 unknown.
  static Envelope capture(const platform::SystemFacts& facts, std::string_view app_version);
};

// UTC with "+00:00", and the fraction in 3, 6 or 9 digits when not zero.
std::string rfc3339_utc(util::SystemTime t);

// {event, distinct_id, timestamp, properties}: the device facts and
// "$geoip_disable", then `own` over them.
nlohmann::json build_event(std::string_view name, std::string_view distinct_id, const Envelope& envelope,
                           const nlohmann::json& own, std::string_view timestamp);

// What the two statistics switches let through of an event, or nothing.
std::optional<nlohmann::json> gate_view(const nlohmann::json& event, bool usage, bool performance);

// {api_key, batch}.
nlohmann::json batch_body(std::string_view project_key, const std::vector<nlohmann::json>& events);

// The error's text and each cause after ": ".
std::string error_chain(const util::HttpError& error);

// The names of the vocabulary-learning counters the rollup and the counter job accept.
bool is_rivozuv_counter(std::string_view name);
// "0-7", "8-30", "31-90", "91+".
bool is_rivozuv_optin_age(std::string_view age);

// The events of the catalogue. `ts` is the time of building.

struct ErrorReport {
  std::string code;
  std::string backend;
  std::optional<std::string> fallback;
  std::optional<std::string> hotkey_retry;
  std::optional<uint8_t> retry_attempts;
  std::optional<std::string> retry_engine;
};

struct RivozuvRunReport {
  std::string engine;
  std::string engine_kind;
  std::optional<double> spend_cents;
  std::string outcome;
  std::optional<std::string> failure_kind;
  double duration_s = 0;
  uint32_t suggestions = 0;
};

nlohmann::json app_launched_event(std::string_view install_id, const Envelope& env, std::string_view date,
                                  std::string_view ts);
nlohmann::json rollup_event(std::string_view install_id, const Envelope& env, std::string_view date,
                            const Bucket& bucket, std::string_view ts);
nlohmann::json error_event(std::string_view install_id, const Envelope& env, const ErrorReport& report,
                           std::string_view ts);
// `repeats`: failed runs left unreported since the last reported one.
nlohmann::json rivozuv_run_event(std::string_view install_id, const Envelope& env, const RivozuvRunReport& run,
                                 uint32_t repeats, std::string_view ts);
// No device facts; stamped with the consent's own time.
nlohmann::json terms_consent_event(std::string_view install_id, const ConsentRecord& consent);
// `fresh_id`: a new random UUID for this event alone.
nlohmann::json pack_interest_event(std::string_view fresh_id, const Envelope& env, std::string_view ts);
nlohmann::json try_it_finished_event(std::string_view install_id, const Envelope& env, std::string_view first_press,
                                     std::string_view hotkey_changed_to, std::string_view ended_by,
                                     std::string_view ts);
nlohmann::json feedback_failed_event(std::string_view install_id, const Envelope& env, std::string_view kind,
                                     std::optional<uint16_t> status, bool dropped, std::string_view ts);

}  // namespace brindor::telemetry
