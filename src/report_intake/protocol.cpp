/*
 * Turns one frozen report into a report code, or into a typed failure, by driving three kinds of
 * HTTP exchange in order. deliver owns the loop: initiate yields either a finished code or a
 * Session, upload spends that session's forms, and finalize closes it or says what must be
 * repeated. Each exchange runs inside with_retries, so a step sees a settled reply and only has to
 * classify it. Replies pass through strict readers that give none on a wrongly typed member they
 * check. The Session is the state carried between steps, and its expiry is judged from server time
 * plus local monotonic time.
 */
#include "report_intake/protocol.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "util/base64.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "util/utf8.h"
#include "util/uuid.h"

#ifndef BRINDOR_REPORT_ENDPOINT
#define BRINDOR_REPORT_ENDPOINT ""
#endif

namespace brindor::report_intake::protocol {

namespace fs = std::filesystem;
using submission::Frozen;
using submission::Submission;
using util::Json;

namespace {

constexpr std::string_view kLog = "brindor::report_intake";
// Attempts are counted per request and cycles per delivery, so they multiply: one attachment can
// be posted up to 3 x 3 = 9 times before deliver gives up.
constexpr int kAttempts = 3;
constexpr int kCycles = 3;
// A session counts as expired this long before its real expiry, so an upload is not begun on a
// form that is about to lapse.
constexpr int64_t kExpiryMarginMs = 60'000;
// Applies when neither the reply's expires_at nor an upload's policy gives a readable expiry.
constexpr int64_t kDefaultLifetimeMs = 600'000;
constexpr size_t kMaxSessionBytes = 256;
constexpr size_t kMaxAddressBytes = 2048;
// Digits and upper-case letters without I, L, O and U. Lower-case letters are not in it either, so
// code_shaped refuses them.
constexpr std::string_view kCodeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::string_view kEndpointSuffix = "/v1/reports";
constexpr std::string_view kHttpsPrefix = "https://";

// A sum that stays inside int64 rather than wrapping.
int64_t saturating_add(int64_t a, int64_t b) {
  int64_t out = 0;
  // An addition can overflow only when both operands have the same sign, so the sign of b alone
  // tells which end was passed.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return out;
}

bool is_2xx(uint16_t status) { return status >= 200 && status <= 299; }

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Folds ASCII letters only and ignores the locale; other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An optional text member: absent and null are none; another kind makes the record unreadable.
bool optional_text(const Json& obj, std::string_view key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Kind and url are required strings. A missing attachment_id becomes the empty string and missing
// fields an empty object, but fields of another type, null included, make the upload unreadable.
std::optional<Upload> read_upload(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto kind = value.find("kind");
  auto url = value.find("url");
  if (kind == value.end() || !kind->is_string() || url == value.end() || !url->is_string()) return std::nullopt;
  Upload upload{kind->get<std::string>(), url->get<std::string>(), {}, Json::object()};
  std::optional<std::string> id;
  if (!optional_text(value, "attachment_id", id)) return std::nullopt;
  upload.attachment_id = id.value_or("");
  if (auto fields = value.find("fields"); fields != value.end()) {
    if (!fields->is_object()) return std::nullopt;
    upload.fields = *fields;
  }
  return upload;
}

// The parts of an initiate reply that were checked on reading. `members` keeps the whole parsed
// object so that build_session can take the session's own members from it later.
struct InitiateReply {
  std::string state;
  std::optional<std::string> code;
  Json members;
  std::vector<Upload> uploads;
};

// One unreadable upload makes the whole reply unreadable, so a session is not started with some of
// its forms missing.
std::optional<InitiateReply> read_initiate_reply(std::string_view body) {
  auto parsed = util::parse_strict(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto state = parsed->find("state");
  if (state == parsed->end() || !state->is_string()) return std::nullopt;
  InitiateReply reply{state->get<std::string>(), std::nullopt, *parsed, {}};
  // Session and finalize_url are checked here for type alone, because a "landed" reply does not
  // need them. build_session is what insists on their presence.
  std::optional<std::string> ignored;
  if (!optional_text(*parsed, "code", reply.code) || !optional_text(*parsed, "session", ignored) ||
      !optional_text(*parsed, "finalize_url", ignored)) {
    return std::nullopt;
  }
  if (auto uploads = parsed->find("uploads"); uploads != parsed->end()) {
    if (!uploads->is_array()) return std::nullopt;
    for (const auto& element : *uploads) {
      auto upload = read_upload(element);
      if (!upload) return std::nullopt;
      reply.uploads.push_back(std::move(*upload));
    }
  }
  return reply;
}

struct ErrorReply {
  std::optional<std::string> error;
  std::optional<std::string> reason;
  std::optional<std::string> part;
  std::optional<uint64_t> retry_after;
  std::vector<std::string> missing;
};

// All or nothing: one member of the wrong type discards the others too, and refusal then decides
// from the status alone.
std::optional<ErrorReply> read_error_reply(std::string_view body) {
  auto parsed = util::parse_strict(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  ErrorReply reply;
  if (!optional_text(*parsed, "error", reply.error) || !optional_text(*parsed, "reason", reply.reason) ||
      !optional_text(*parsed, "part", reply.part)) {
    return std::nullopt;
  }
  if (auto it = parsed->find("retry_after"); it != parsed->end() && !it->is_null()) {
    // A negative or fractional wait is not an unsigned number, so it makes the reply unreadable.
    if (!it->is_number_unsigned()) return std::nullopt;
    reply.retry_after = it->get<uint64_t>();
  }
  if (auto it = parsed->find("missing"); it != parsed->end()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& id : *it) {
      if (!id.is_string()) return std::nullopt;
      reply.missing.push_back(id.get<std::string>());
    }
  }
  return reply;
}

// Two wire words, "diagnostics" and "crash", share one part. An absent or unknown word falls to
// Body, which is why part_recognised exists: it tells a named part from that fallback.
ReportPart mapped_part(const std::optional<std::string>& part) {
  if (part == "text") return ReportPart::Text;
  if (part == "diagnostics" || part == "crash") return ReportPart::Diagnostics;
  if (part == "audio") return ReportPart::Audio;
  return ReportPart::Body;
}

bool part_recognised(const std::optional<std::string>& part) {
  return part == "text" || part == "diagnostics" || part == "crash" || part == "audio";
}

// The random r of a retry wait: a fresh UUID v4 read big-endian, modulo 1001.
uint32_t jitter() {
  const auto uuid = util::uuid_v4();
  unsigned __int128 value = 0;
  // A UUID's sixteen bytes fill the 128-bit value exactly, so no bits are shifted out before the
  // modulo.
  for (uint8_t byte : uuid) value = (value << 8) | byte;
  return static_cast<uint32_t>(value % 1001);
}

std::optional<std::string> env_text(std::string_view name) {
  // The name is copied because getenv needs a terminated string, which a string_view does not
  // promise. A variable that is set but empty gives an empty string, not none.
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

// The first upload of the matching kind wins. The pointer leads into session.uploads, so it is
// valid only while that session stays alive and unchanged.
const Upload* upload_for(const Session& session, submission::AttachmentKind kind) {
  const auto word = submission::attachment_kind_word(kind);
  for (const auto& u : session.uploads) {
    if (u.kind == word) return &u;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> checked_endpoint(std::string_view raw) {
  const std::string_view text = util::trim(raw);
  if (!text.starts_with(kHttpsPrefix)) return std::nullopt;
  const std::string_view rest = text.substr(kHttpsPrefix.size());
  // The host runs to the first slash, or to the end without one, and may carry a port. Its
  // character set excludes user info and bracketed IPv6 addresses.
  const std::string_view host = rest.substr(0, rest.find('/'));
  if (host.empty() || !ascii_alnum(host.front())) return std::nullopt;
  for (char c : host) {
    if (!ascii_alnum(c) && c != '.' && c != '-' && c != ':') return std::nullopt;
  }
  if (text.size() < 11 || text.size() > kMaxAddressBytes) return std::nullopt;
  if (!text.ends_with(kEndpointSuffix)) return std::nullopt;
  if (util::has_white_space(text)) return std::nullopt;
  // The suffix test alone would accept a path such as /x?y=/v1/reports, where the ending belongs
  // to a query; refusing these characters closes that case.
  if (text.find_first_of("#?@") != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> endpoint_for(std::string_view built_in, core::config::Flavour flavour,
                                        std::optional<std::string> from_environment) {
  // Production builds never read the environment for where reports go.
  if (flavour != core::config::Flavour::Production && from_environment) return checked_endpoint(*from_environment);
  return checked_endpoint(built_in);
}

std::optional<std::string> configured_url() {
  const auto flavour = core::config::flavour();
  std::optional<std::string> from_environment;
  if (flavour != core::config::Flavour::Production) from_environment = env_text(kEndpointVariable);
  return endpoint_for(BRINDOR_REPORT_ENDPOINT, flavour, std::move(from_environment));
}

std::string configured_ca_file() {
  if (core::config::flavour() == core::config::Flavour::Production) return {};
  return env_text(kCaFileVariable).value_or("");
}

const std::string& sender() {
  // A function-local static: made once, safely under concurrent first use.
  static const std::string id = util::uuid_simple(util::uuid_v4());
  return id;
}

// Four characters, a hyphen, four characters: "7K3M-Q9TX" passes, while "7K3M-Q9TO" fails because
// O is not in the alphabet. The length test comes first, so reading index 4 stays in range.
bool code_shaped(std::string_view code) {
  if (code.size() != 9 || code[4] != '-') return false;
  for (size_t i = 0; i < code.size(); ++i) {
    if (i != 4 && kCodeAlphabet.find(code[i]) == std::string_view::npos) return false;
  }
  return true;
}

// Looser than checked_endpoint, since presigned addresses and the finalize address come from the
// reply and may carry a query.
bool https(std::string_view address) {
  return address.starts_with(kHttpsPrefix) && !util::has_white_space(address) && address.size() <= kMaxAddressBytes;
}

// Takes an RFC 3339 string, or a number in seconds or milliseconds told apart by size.
// 1'700'000'000 is at most 1e12, so it is seconds and becomes 1'700'000'000'000; that larger
// number given directly is kept as it is. Zero, negative and non-finite numbers give none, and a
// fraction of a millisecond is cut off.
std::optional<int64_t> epoch_ms(const Json& value) {
  if (value.is_string()) return util::parse_rfc3339_millis(util::trim(value.get_ref<const std::string&>()));
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  if (!std::isfinite(number) || number <= 0) return std::nullopt;
  const double millis = number > 1e12 ? number : number * 1000.0;
  // 2^63 is the first double past int64; anything from there on does not fit.
  if (!(millis < 9223372036854775808.0)) return std::nullopt;
  return static_cast<int64_t>(millis);
}

// The policy of an S3 POST form is base64 over a JSON document whose "expiration" says when the
// form lapses. The capitalised name is tried only when the lower-case one is absent, not when it
// is unreadable.
std::optional<int64_t> policy_expiry_ms(const Json& fields) {
  if (!fields.is_object()) return std::nullopt;
  auto it = fields.find("policy");
  if (it == fields.end()) it = fields.find("Policy");
  if (it == fields.end() || !it->is_string()) return std::nullopt;
  auto decoded = util::base64_decode(util::trim(it->get_ref<const std::string&>()));
  if (!decoded) return std::nullopt;
  auto document = util::parse_lenient(*decoded);
  if (!document || !document->is_object()) return std::nullopt;
  auto expiration = document->find("expiration");
  if (expiration == document->end()) return std::nullopt;
  return epoch_ms(*expiration);
}

// A plain text search for the first Code element rather than an XML parse, so entities are not
// decoded. None means the body was not UTF-8 or the element was missing or unclosed.
std::optional<std::string> s3_code(const http::Reply& reply) {
  if (!util::is_valid_utf8(reply.body)) return std::nullopt;
  const std::string_view body = reply.body;
  const size_t open = body.find("<Code>");
  if (open == std::string_view::npos) return std::nullopt;
  // Skips the six characters of the opening tag.
  const size_t start = open + 6;
  const size_t close = body.find("</Code>", start);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(util::trim(body.substr(start, close - start)));
}

// S3 reports some passing conditions as 400, so for that status the error code decides; a 400
// without a readable code is final.
bool s3_transient(const http::Reply& reply) {
  if (reply.status >= 500 && reply.status <= 599) return true;
  if (reply.status != 400) return false;
  const auto code = s3_code(reply);
  return code == "SlowDown" || code == "InternalError" || code == "RequestTimeout";
}

bool only_503(const http::Reply& reply) { return reply.status == 503; }

// Classifies a non-2xx reply that with_retries let through. An unreadable body counts as an empty
// one, so the status still gives an answer.
Failed refusal(const http::Reply& reply) {
  const ErrorReply body = read_error_reply(reply.body).value_or(ErrorReply{});
  const ReportPart part = mapped_part(body.part);
  const uint16_t status = reply.status;
  auto failed = [status](ReportError error) { return Failed{std::move(error), status}; };
  if (status == 400) {
    const bool attachment_reason = body.reason == "attachment_format" || body.reason == "attachment_mismatch";
    // Blaming an attachment takes both a format or mismatch reason and a part the code knows;
    // without the second, mapped_part's Body fallback would be reported as a bad attachment.
    if (attachment_reason && part_recognised(body.part)) return failed(Attachment{part});
    return failed(Rejected{});
  }
  if (status == 403) return failed(Server{});
  if (status == 413) return failed(TooLarge{part});
  if (status == 429) {
    // The wait carried by the reply itself wins over the one in its body.
    return failed(RateLimited{reply.retry_after_seconds ? reply.retry_after_seconds : body.retry_after});
  }
  if (status >= 400 && status <= 499) return failed(Rejected{});
  return failed(Server{});
}

// None when the form could not be sent as it stands; upload_one reports that as a server failure,
// since the form came from the service.
std::optional<std::vector<http::FormField>> usable_form(const Upload& upload, std::string_view content_type) {
  if (!https(upload.url) || !upload.fields.is_object()) return std::nullopt;
  std::vector<http::FormField> out;
  // util::Json keeps object members in byte-wise order of their names.
  for (const auto& [name, value] : upload.fields.items()) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    // The name goes inside quotes in a multipart part header, where a quote or line break would
    // end it early.
    if (name.empty() || name.find_first_of("\"\r\n") != std::string::npos) return std::nullopt;
    if (text.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    // S3 POST forms reserve this name for the file's contents, which upload_one passes separately.
    if (name == "file") return std::nullopt;
    // A form that fixes the content type must agree with the attachment's. The comparison ignores
    // case and outer white space, but the value is sent on untouched.
    if (iequals(name, "content-type") && !iequals(util::trim(text), content_type)) return std::nullopt;
    out.emplace_back(name, text);
  }
  return out;
}

// Members keep the order they are added in, so one report gives the same bytes each time it is
// initiated. Severity is left out when absent, while attachments is present even when empty.
std::string initiate_body(const Submission& report) {
  util::OrderedJson body = util::OrderedJson::object();
  body["v"] = 2;
  body["kind"] = std::string(submission::wire_kind_word(report.kind));
  body["text"] = report.text;
  body["app_version"] = report.meta.app;
  body["os_version"] = report.meta.os;
  body["engine"] = report.meta.engine;
  if (report.meta.severity) body["severity"] = *report.meta.severity;
  util::OrderedJson declared = util::OrderedJson::array();
  for (const auto& a : report.attachments) {
    util::OrderedJson d = util::OrderedJson::object();
    d["kind"] = std::string(submission::attachment_kind_word(a.kind));
    d["bytes"] = a.bytes;
    d["content_type"] = a.content_type;
    d["sha256"] = a.sha256;
    declared.push_back(std::move(d));
  }
  body["attachments"] = std::move(declared);
  // With the replace handler, invalid UTF-8 in the text is written as the replacement character;
  // the default handler would throw.
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string finalize_body(std::string_view session) {
  util::OrderedJson body = util::OrderedJson::object();
  body["v"] = 2;
  body["session"] = std::string(session);
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// With r = 250 the wait is 500 + 500 x 250 / 1000 = 625 ms after attempt 1 and 1250 ms after
// attempt 2.
std::chrono::milliseconds retry_wait(int attempt, uint32_t r) {
  const int64_t base = attempt == 1 ? 500 : 1000;
  return std::chrono::milliseconds(base + base * static_cast<int64_t>(r) / 1000);
}

// Success here means a reply that is not worth repeating, which may still be an error status; the
// caller must classify it. The request runs again unchanged, so it has to be repeatable.
std::expected<http::Reply, Failed> with_retries(http::Http& http, Transient transient,
                                                const std::function<http::PostResult()>& request) {
  for (int attempt = 1;; ++attempt) {
    auto result = request();
    const bool retryable = !result || transient(*result);
    if (!retryable) return std::move(*result);
    // Tested before the sleep, so no wait follows the last attempt. Only that attempt picks the
    // failure: two 503 replies and then a lost connection give Network.
    if (attempt >= kAttempts) {
      if (!result) return std::unexpected(Failed{Network{}, std::nullopt});
      return std::unexpected(Failed{Server{}, result->status});
    }
    http.sleep(retry_wait(attempt, jitter()));
  }
}

// Needs a session of 1 to 256 bytes, an https finalize_url and a readable server_time.
// monotonic_at stays zero here; unless initiate stamps it, session_expired would count the whole
// monotonic reading as elapsed.
std::optional<Session> build_session(const Json& reply, std::vector<Upload> uploads) {
  Session session;
  auto text = reply.find("session");
  if (text == reply.end() || !text->is_string()) return std::nullopt;
  session.session = text->get<std::string>();
  if (session.session.empty() || session.session.size() > kMaxSessionBytes) return std::nullopt;
  auto finalize_url = reply.find("finalize_url");
  if (finalize_url == reply.end() || !finalize_url->is_string() || !https(finalize_url->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  session.finalize_url = finalize_url->get<std::string>();
  auto server_time = reply.find("server_time");
  if (server_time == reply.end()) return std::nullopt;
  auto server_ms = epoch_ms(*server_time);
  if (!server_ms) return std::nullopt;
  session.server_time_ms = *server_ms;

  std::optional<int64_t> expiry;
  // An expires_at that is present but unreadable is treated like an absent one, and the policies
  // are tried next.
  if (auto expires_at = reply.find("expires_at"); expires_at != reply.end()) expiry = epoch_ms(*expires_at);
  if (!expiry) {
    for (const auto& u : uploads) {
      // The earliest policy wins, because the session is usable only as long as all its forms are.
      if (auto policy = policy_expiry_ms(u.fields); policy && (!expiry || *policy < *expiry)) expiry = policy;
    }
  }
  session.expires_ms = expiry.value_or(saturating_add(*server_ms, kDefaultLifetimeMs));
  // The move must follow the loop above, which still reads the uploads.
  session.uploads = std::move(uploads);
  return session;
}

// Estimates the server's present time, so a wrong wall clock on the device has no effect. With
// server time 1'000'000 and expiry 1'600'000, an elapsed 539'999 ms leaves the session live
// (1'599'999 with the margin) and 540'000 ms makes it expired. A negative elapsed time counts as
// zero.
bool session_expired(const Session& session, std::chrono::milliseconds monotonic_now) {
  const int64_t elapsed = std::max<int64_t>(0, (monotonic_now - session.monotonic_at).count());
  const int64_t now = saturating_add(session.server_time_ms, elapsed);
  return saturating_add(now, kExpiryMarginMs) >= session.expires_ms;
}

std::expected<Initiated, Failed> initiate(http::Http& http, const std::string& endpoint, const Submission& report) {
  const std::string body = initiate_body(report);
  // The key comes from the report, so retries and later cycles present the same one.
  const std::vector<http::Header> headers = {{"idempotency-key", report.idempotency_key},
                                             {"x-brindor-sender", sender()}};
  auto reply = with_retries(http, only_503, [&] { return http.post_json(endpoint, headers, body); });
  if (!reply) return std::unexpected(reply.error());
  const uint16_t status = reply->status;
  if (!is_2xx(status)) return std::unexpected(refusal(*reply));
  const Failed server{Server{}, status};
  // A cut-off body is refused before parsing, even though the status was a success.
  if (reply->truncated) return std::unexpected(server);
  auto parsed = read_initiate_reply(reply->body);
  if (!parsed) return std::unexpected(server);
  if (parsed->state == "landed") {
    // The service already holds this report, so there is nothing to upload and the code is not
    // marked as newly stored.
    if (parsed->code && code_shaped(*parsed->code)) return Delivered{*parsed->code, false};
    return std::unexpected(server);
  }
  if (parsed->state != "upload") return std::unexpected(server);
  auto session = build_session(parsed->members, std::move(parsed->uploads));
  if (!session) return std::unexpected(server);
  // Read after the reply arrives, so the estimated server time can lag by the reply's travel time;
  // the expiry margin leaves room for that.
  session->monotonic_at = http.monotonic();
  return std::move(*session);
}

std::expected<Uploaded, Failed> upload_one(http::Http& http, const Session& session, const Upload& target,
                                           const Frozen& attachment, const fs::path& entry_folder) {
  // Checked before each attachment, because the ones before it may have used up the session's
  // time. Retries inside with_retries do not check again.
  if (session_expired(session, http.monotonic())) return Uploaded::Expired;
  const ReportPart part = submission::attachment_part(attachment.kind);
  auto fields = usable_form(target, attachment.content_type);
  if (!fields) return std::unexpected(Failed{Server{}, std::nullopt});
  const fs::path file = entry_folder / attachment.file;
  struct stat st {};
  // The size was declared at initiate, so a file that has gone or changed length since then fails
  // here, before any bytes are sent.
  if (::stat(file.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) != attachment.bytes) {
    return std::unexpected(Failed{Attachment{part}, std::nullopt});
  }
  const http::FilePart file_part{file, attachment.content_type, attachment.file, attachment.bytes};
  auto reply = with_retries(http, s3_transient, [&] { return http.post_form(target.url, *fields, file_part); });
  if (!reply) return std::unexpected(reply.error());
  const uint16_t status = reply->status;
  if (is_2xx(status)) return Uploaded::Done;
  // A 403 from storage is taken as a lapsed form, so deliver asks for a new session instead of
  // failing. The cycle limit stops this from repeating forever.
  if (status == 403) return Uploaded::Expired;
  if (status == 400) {
    const auto code = s3_code(*reply);
    if (code == "ExpiredToken" || code == "TokenRefreshRequired") return Uploaded::Expired;
    // These codes concern the file's digest or size, so the failure names the attachment's part;
    // any other 400 is put down to the server.
    if (code == "BadDigest" || code == "InvalidDigest" || code == "EntityTooSmall" || code == "EntityTooLarge") {
      return std::unexpected(Failed{Attachment{part}, status});
    }
  }
  return std::unexpected(Failed{Server{}, status});
}

// Sends attachments in report order and stops at the first failure or expiry. Without only_ids it
// sends them all; a report with no attachments is Done at once.
std::expected<Uploaded, Failed> upload(http::Http& http, const Session& session, const Submission& report,
                                       const fs::path& entry_folder,
                                       const std::optional<std::vector<std::string>>& only_ids) {
  for (const auto& attachment : report.attachments) {
    const Upload* target = upload_for(session, attachment.kind);
    // Comes before the filter, so a session lacking a form for any attachment it reaches fails
    // even when that attachment was not asked for.
    if (!target) return std::unexpected(Failed{Server{}, std::nullopt});
    if (only_ids && std::find(only_ids->begin(), only_ids->end(), target->attachment_id) == only_ids->end()) continue;
    auto done = upload_one(http, session, *target, attachment, entry_folder);
    if (!done || *done == Uploaded::Expired) return done;
  }
  return Uploaded::Done;
}

std::expected<Finalized, Failed> finalize(http::Http& http, const Session& session, const Submission& report) {
  const std::string body = finalize_body(session.session);
  const std::vector<http::Header> headers = {{"idempotency-key", report.idempotency_key}};
  auto reply = with_retries(http, only_503, [&] { return http.post_json(session.finalize_url, headers, body); });
  if (!reply) return std::unexpected(reply.error());
  const uint16_t status = reply->status;
  // Handled ahead of refusal, which would turn a 409 into a final Rejected. A conflict that names
  // no missing ids, or whose body is unreadable, means starting over.
  if (status == 409) {
    auto error = read_error_reply(reply->body);
    if (error && error->error == "upload_incomplete" && !error->missing.empty()) return Missing{error->missing};
    return Restart{};
  }
  if (!is_2xx(status)) return std::unexpected(refusal(*reply));
  const Failed server{Server{}, status};
  if (reply->truncated) return std::unexpected(server);
  auto parsed = util::parse_strict(reply->body);
  if (!parsed || !parsed->is_object()) return std::unexpected(server);
  auto code = parsed->find("code");
  if (code == parsed->end() || !code->is_string() || !code_shaped(code->get_ref<const std::string&>())) {
    return std::unexpected(server);
  }
  // 201 marks a report stored by this call; another 2xx with a valid code is still a delivery.
  return Delivered{code->get<std::string>(), status == 201};
}

Outcome deliver(http::Http& http, const std::string& endpoint, const Submission& report, const fs::path& entry_folder) {
  // Carries no status because no single reply caused it: the cycles ran out.
  const Failed used_up{Server{}, std::nullopt};
  int cycle = 1;
  auto start = [&]() -> std::expected<Initiated, Failed> { return initiate(http, endpoint, report); };
  auto initiated = start();
  std::optional<std::vector<std::string>> only_ids;
  for (;;) {
    if (!initiated) return std::unexpected(initiated.error());
    if (auto* landed = std::get_if<Delivered>(&*initiated)) return *landed;
    // Refers into `initiated`, so it must not be used after the assignment at the end of the loop
    // body replaces that value.
    const Session& session = std::get<Session>(*initiated);

    auto uploaded = upload(http, session, report, entry_folder, only_ids);
    if (!uploaded) return std::unexpected(uploaded.error());
    std::optional<Finalized> finalized;
    if (*uploaded == Uploaded::Done) {
      auto result = finalize(http, session, report);
      if (!result) return std::unexpected(result.error());
      if (auto* done = std::get_if<Delivered>(&*result)) return *done;
      finalized = std::move(*result);
    }
    if (finalized && std::holds_alternative<Missing>(*finalized)) {
      // Both ways of repeating share one counter. An expiry moves it to 2 and a Missing answer to
      // 3; a further repeat of either kind makes it 4 and ends the delivery.
      if (++cycle > kCycles) return std::unexpected(used_up);
      only_ids = std::get<Missing>(*finalized).ids;
      util::log::info(kLog, "report_intake: finalize named {} missing upload(s); cycle {}", only_ids->size(), cycle);
      // Goes round without a new initiate, so the same session is reused for just the named
      // uploads.
      continue;
    }
    // Expired during the uploads, or a finalize that asks to start over.
    if (++cycle > kCycles) return std::unexpected(used_up);
    util::log::info(kLog, "report_intake: session {}; initiating again (cycle {})",
                    finalized ? "restarted by finalize" : "expired", cycle);
    // The ids belonged to the old session. Kept, they would make upload skip attachments that the
    // new session still needs.
    only_ids.reset();
    initiated = start();
  }
}

}  // namespace brindor::report_intake::protocol
