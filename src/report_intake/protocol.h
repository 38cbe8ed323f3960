#pragma once
// The wire protocol that takes one frozen report to the intake service:
// initiate (a session and one presigned form per attachment), the uploads
// straight to object storage, then finalize for the report code. Transient
// failures are retried, an expired session starts again from initiate, and
// a finalize that names missing uploads sends just those again: at most
// three cycles in all. Nothing here is persisted, and nothing here touches
// the outbox entry.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/config.h"
#include "report_intake/http.h"
#include "report_intake/report.h"
#include "report_intake/submission.h"
#include "util/json.h"

namespace brindor::report_intake::protocol {

// A report code with whether this send stored it (finalize answered 201).
struct Delivered {
  std::string code;
  bool newly_stored = false;
  friend bool operator==(const Delivered&, const Delivered&) = default;
};

using Outcome = std::expected<Delivered, Failed>;

// One presigned upload of the initiate reply.
struct Upload {
  std::string kind;
  std::string url;
  std::string attachment_id;
  util::Json fields = util::Json::object();  // name -> value, in byte-wise name order
};

struct Session {
  std::string session;
  std::string finalize_url;
  std::vector<Upload> uploads;
  int64_t server_time_ms = 0;
  int64_t expires_ms = 0;
  std::chrono::milliseconds monotonic_at{0};
};

// The endpoint compiled in (the BRINDOR_REPORT_ENDPOINT build setting); in
// developer and audit builds the environment variable of the same name
// replaces it. None unless it passes the endpoint rules.
std::optional<std::string> configured_url();
// The CA bundle a developer or audit run trusts for its local intake peer
// (BRINDOR_REPORT_CA_FILE); empty in production builds.
std::string configured_ca_file();
// The choice configured_url makes, from its three inputs.
std::optional<std::string> endpoint_for(std::string_view built_in, core::config::Flavour flavour,
                                        std::optional<std::string> from_environment);
// The endpoint rules alone: the trimmed text, or none.
std::optional<std::string> checked_endpoint(std::string_view text);

inline constexpr std::string_view kEndpointVariable = "BRINDOR_REPORT_ENDPOINT";
inline constexpr std::string_view kCaFileVariable = "BRINDOR_REPORT_CA_FILE";

// 32 lower-case hexadecimal digits made once per run, never stored.
const std::string& sender();

Outcome deliver(http::Http& http, const std::string& endpoint, const submission::Submission& report,
                const std::filesystem::path& entry_folder);

// The steps.
using Initiated = std::variant<Delivered, Session>;
std::expected<Initiated, Failed> initiate(http::Http& http, const std::string& endpoint,
                                          const submission::Submission& report);

enum class Uploaded { Done, Expired };
std::expected<Uploaded, Failed> upload(http::Http& http, const Session& session, const submission::Submission& report,
                                       const std::filesystem::path& entry_folder,
                                       const std::optional<std::vector<std::string>>& only_ids);
std::expected<Uploaded, Failed> upload_one(http::Http& http, const Session& session, const Upload& target,
                                           const submission::Frozen& attachment,
                                           const std::filesystem::path& entry_folder);

struct Missing {
  std::vector<std::string> ids;
};
struct Restart {};
using Finalized = std::variant<Delivered, Missing, Restart>;
std::expected<Finalized, Failed> finalize(http::Http& http, const Session& session,
                                          const submission::Submission& report);

// Up to three attempts of `request`; a network failure or a reply `transient`
// calls retryable waits 500-1000 ms, then 1000-2000 ms, through Http::sleep.
using Transient = bool (*)(const http::Reply&);
std::expected<http::Reply, Failed> with_retries(http::Http& http, Transient transient,
                                                const std::function<http::PostResult()>& request);
// The wait after attempt 1 or 2, with r from 0 to 1000.
std::chrono::milliseconds retry_wait(int attempt, uint32_t r);

// Pure parts.
std::string initiate_body(const submission::Submission& report);
std::string finalize_body(std::string_view session);
bool code_shaped(std::string_view code);
bool https(std::string_view address);
std::optional<std::vector<http::FormField>> usable_form(const Upload& upload, std::string_view content_type);
std::optional<int64_t> policy_expiry_ms(const util::Json& fields);
std::optional<int64_t> epoch_ms(const util::Json& value);
std::optional<std::string> s3_code(const http::Reply& reply);
bool s3_transient(const http::Reply& reply);
bool only_503(const http::Reply& reply);
Failed refusal(const http::Reply& reply);
// The session from an "upload" initiate reply's members, or none; the
// caller stamps its monotonic reading.
std::optional<Session> build_session(const util::Json& reply, std::vector<Upload> uploads);
// Whether the session counts as expired at this monotonic reading.
bool session_expired(const Session& session, std::chrono::milliseconds monotonic_now);

}  // namespace brindor::report_intake::protocol
