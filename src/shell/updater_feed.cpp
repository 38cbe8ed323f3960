/*
 * Finds, fetches and verifies updates from a JSON feed. make_feed_facility() stores the
 * configuration; build() turns it into an updater, and this is where bad endpoints, keys or
 * versions are reported. check() then asks the endpoints in order and passes a reply through
 * parse_manifest() to get an Update. The caller hands that Update back to download(), which
 * returns the archive bytes only once their signature holds under the configured key, and
 * install() passes bytes on to the configured installer. Manifest and archive requests share one
 * HTTP client and therefore its timeouts and size cap.
 */
#include "shell/updater_feed.h"

#include <charconv>
#include <strings.h>

#include <fmt/format.h>

#include "shell/builtin_plugins.h"
#include "shell/minisign.h"
#include "util/base64.h"
#include "util/http_client.h"
#include "util/json.h"
#include "util/semver.h"

namespace brindor::shell {

namespace {

// The texts with placeholders go through fmt::runtime, so the compiler does not check them against
// their arguments. Order counts: kBadStatus takes the status before the endpoint.
constexpr std::string_view kNoEndpoint = "the updater has no update endpoint configured";
constexpr std::string_view kNotHttps = "the update endpoint {} is not an https address";
constexpr std::string_view kBadKey = "the updater's public key is invalid: {}";
constexpr std::string_view kBadRunning = "the running version {} is not semver: {}";
constexpr std::string_view kClientFailed = "the updater's HTTP client could not be built: {}";
constexpr std::string_view kFetchFailed = "could not fetch the update manifest from {}: {}";
constexpr std::string_view kBadStatus = "the update manifest server answered HTTP {} for {}";
constexpr std::string_view kMalformed = "the update manifest from {} is malformed: {}";
constexpr std::string_view kCommentPrefix = "untrusted comment: ";
constexpr std::string_view kHttps = "https://";
// Two bytes for the algorithm "Ed", eight for the key id and 32 for the public key.
constexpr size_t kKeyBytes = 42;
constexpr std::chrono::milliseconds kConnectCeiling{10'000};

// True for an empty text as well, so the caller tests for that separately.
bool is_upper_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string optional_text_error(std::string_view key) { return fmt::format("\"{}\" must be a string or null", key); }

// The first header of this name decides. Its whole value must be a number that fits 64 bits:
// "1024" gives 1024, while "1024 " or an empty value gives none, and progress is then reported
// without a total.
std::optional<uint64_t> content_length(const std::vector<util::HttpHeader>& headers) {
  for (const auto& h : headers) {
    // The size test makes this a match of the whole name; strncasecmp alone would accept a longer
    // name that starts the same way.
    if (h.name.size() != 14 || strncasecmp(h.name.c_str(), "content-length", 14) != 0) continue;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(h.value.data(), h.value.data() + h.value.size(), value);
    if (ec != std::errc() || end != h.value.data() + h.value.size()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

DownloadError download_error(DownloadError::Kind kind, std::string message) { return DownloadError{kind, std::move(message)}; }

// Built by FeedFacility::build(), which has already dropped empty endpoints and checked that the
// rest are https and that at least one is left.
class FeedUpdater final : public Updater {
 public:
  FeedUpdater(std::vector<std::string> endpoints, util::HttpClient client, util::semver::Version running,
              MinisignKey key, std::function<std::expected<void, InstallError>(std::string_view)> install)
      : endpoints_(std::move(endpoints)),
        client_(std::move(client)),
        running_(std::move(running)),
        key_(key),
        install_(std::move(install)) {}

  std::expected<std::string, DownloadError> download(const Update& update, const ChunkCallback& on_chunk,
                                                     const EndCallback& on_end) override {
    using Kind = DownloadError::Kind;
    // parse_manifest() checks this too, but the Update comes back through the caller, so it is
    // tested again before any request.
    if (!update.archive_url.starts_with(kHttps)) return std::unexpected(download_error(Kind::Other, "the archive address is not https"));
    util::HttpRequest request{.method = "GET", .url = update.archive_url};
    // The lambda captures by reference, so it must not be called after this function returns. The
    // total is worked out from the headers anew for each chunk.
    request.on_chunk = [&](std::string_view chunk, const std::vector<util::HttpHeader>& headers) {
      if (on_chunk) on_chunk(chunk.size(), content_length(headers));
    };
    auto reply = client_.send(request);
    if (!reply) return std::unexpected(download_error(Kind::Http, reply.error().message));
    if (reply->status < 200 || reply->status > 299) {
      return std::unexpected(download_error(Kind::Network, fmt::format("the archive server answered HTTP {}", reply->status)));
    }
    // A body cut at the cap is refused before on_end, so that on_end stands for a complete
    // transfer.
    if (reply->truncated) return std::unexpected(download_error(Kind::Other, "the archive is larger than the download allows"));
    // The end of the transfer is reported before verification; a signature error can still follow
    // this call.
    if (on_end) on_end();
    if (auto verified = verify_minisign(key_, update.signature, reply->body); !verified) {
      // Separates a signature text that cannot be decoded from one that decodes but does not hold
      // for this key and body.
      const Kind kind = verified.error().failure == MinisignFailure::Encoding ? Kind::SignatureEncoding : Kind::Signature;
      return std::unexpected(download_error(kind, verified.error().message));
    }
    return std::move(reply->body);
  }

  std::expected<void, InstallError> install(const Update&, std::string_view archive) override {
    // Calling an empty std::function would throw, so an absent installer is turned into an error
    // here.
    if (!install_) return std::unexpected(InstallError{InstallError::Kind::ExtractPath, {}, "no install folder is set"});
    return install_(archive);
  }

  // The first endpoint that gives a well-formed manifest settles the answer; later ones are asked
  // only after a failure. With 0.4.0 running and the first endpoint offering 0.4.0, the result is
  // no update even if the second offers 0.5.0. When every endpoint fails, the last error is
  // returned.
  std::expected<std::optional<Update>, UpdaterError> check() override {
    UpdaterError last{std::string(kNoEndpoint)};
    for (const auto& endpoint : endpoints_) {
      auto offered = fetch(endpoint);
      if (!offered) {
        last = offered.error();
        continue;
      }
      auto version = util::semver::parse(offered->version);  // checked by parse_manifest
      // The comparison is strict, so neither the running version nor an older one is offered.
      if (!version || !(*version > running_)) return std::optional<Update>{};
      return std::optional<Update>(std::move(*offered));
    }
    return std::unexpected(last);
  }

 private:
  std::expected<Update, UpdaterError> fetch(const std::string& endpoint) const {
    util::HttpRequest request{.method = "GET", .url = endpoint};
    request.add_header("Accept", "application/json");
    auto reply = client_.send(request);
    if (!reply) return std::unexpected(UpdaterError{fmt::format(fmt::runtime(kFetchFailed), endpoint, reply.error().message)});
    // Only 200 counts here, whereas download() takes any status from 200 to 299.
    if (reply->status != 200) return std::unexpected(UpdaterError{fmt::format(fmt::runtime(kBadStatus), reply->status, endpoint)});
    auto update = parse_manifest(reply->body);
    if (!update) return std::unexpected(UpdaterError{fmt::format(fmt::runtime(kMalformed), endpoint, update.error())});
    return std::move(*update);
  }

  std::vector<std::string> endpoints_;
  util::HttpClient client_;
  util::semver::Version running_;
  MinisignKey key_;
  std::function<std::expected<void, InstallError>(std::string_view)> install_;
};

class FeedFacility final : public UpdaterFacility {
 public:
  FeedFacility(UpdaterPluginConfig config, std::string running) : config_(std::move(config)), running_(std::move(running)) {}

  // Each call makes a new updater with its own client and copies of the settings, so updaters do
  // not depend on each other or on the facility's lifetime. All checks come before the client is
  // created, and the first failure is returned.
  std::expected<std::unique_ptr<Updater>, UpdaterError> build(std::chrono::milliseconds timeout) const override {
    std::vector<std::string> endpoints;
    for (const auto& e : config_.endpoints) {
      // Empty entries are skipped, but a single endpoint that is not https fails the whole build
      // instead of being passed over.
      if (!e.empty()) endpoints.push_back(e);
    }
    if (endpoints.empty()) return std::unexpected(UpdaterError{std::string(kNoEndpoint)});
    for (const auto& e : endpoints) {
      if (!e.starts_with(kHttps)) return std::unexpected(UpdaterError{fmt::format(fmt::runtime(kNotHttps), e)});
    }
    auto key = parse_minisign_pubkey(config_.pubkey);
    if (!key) return std::unexpected(UpdaterError{fmt::format(fmt::runtime(kBadKey), key.error())});
    auto running = util::semver::parse(running_);
    if (!running) return std::unexpected(UpdaterError{fmt::format(fmt::runtime(kBadRunning), running_, running.error().message)});
    util::HttpClientOptions options;
    options.timeout = timeout;
    // Connecting may take no longer than the whole request and at most ten seconds: a timeout of 3
    // s gives 3 s, one of 60 s gives 10 s.
    options.connect_timeout = std::min(timeout, kConnectCeiling);
    options.https_only = true;
    options.ca_file = config_.ca_file;
    // The limit belongs to the client, so it covers manifest replies as well as archives.
    options.body_limit = config_.archive_cap;
    options.user_agent = "Brindor/" + running_;
    auto client = util::HttpClient::create(std::move(options));
    if (!client) return std::unexpected(UpdaterError{fmt::format(fmt::runtime(kClientFailed), client.error().message)});
    return std::make_unique<FeedUpdater>(std::move(endpoints), std::move(*client), std::move(*running), *key,
                                         config_.install);
  }

 private:
  UpdaterPluginConfig config_;
  std::string running_;
};

}  // namespace

// Undoes two layers of base64: the configured text decodes to a two-line file, whose second line
// decodes to the key bytes. The key id appears in both lines, and the two must agree.
std::expected<MinisignKey, std::string> parse_minisign_pubkey(std::string_view config_text) {
  if (config_text.empty()) return std::unexpected(std::string("no public key is configured"));
  auto file = util::base64_decode(config_text);
  if (!file) return std::unexpected(std::string("the key text is not base64"));
  std::string_view rest(*file);
  const size_t first_end = rest.find('\n');
  if (first_end == std::string_view::npos) return std::unexpected(std::string("the key file has no comment line"));
  std::string_view comment = rest.substr(0, first_end);
  rest.remove_prefix(first_end + 1);
  const size_t second_end = rest.find('\n');
  // The second line feed must be the last byte, so a missing final line feed and a third line are
  // both refused.
  if (second_end == std::string_view::npos || second_end + 1 != rest.size()) {
    return std::unexpected(std::string("the key file is not two lines ended by line feeds"));
  }
  std::string_view key_line = rest.substr(0, second_end);
  // minisign writes the id without its leading zeros.
  const size_t space = comment.rfind(' ');
  const std::string_view id_text = space == std::string_view::npos ? std::string_view() : comment.substr(space + 1);
  // A comment without a space leaves id_text empty and fails here. At most 16 hex digits fit 64
  // bits, so std::stoull below can neither overflow nor meet a character it cannot read.
  if (!comment.starts_with(kCommentPrefix) || id_text.empty() || id_text.size() > 16 || !is_upper_hex(id_text)) {
    return std::unexpected(std::string("the comment line does not end with a key id"));
  }
  auto key = util::base64_decode(key_line);
  // The exact size is what makes the fixed offsets below valid: the id starts at byte 2 and the
  // key at byte 10.
  if (!key || key->size() != kKeyBytes) return std::unexpected(fmt::format("the key line is not {} bytes of base64", kKeyBytes));
  if (!key->starts_with("Ed")) return std::unexpected(std::string("the key is not an Ed25519 minisign key"));
  MinisignKey out;
  for (size_t i = 0; i < 8; ++i) out.key_id[i] = static_cast<uint8_t>((*key)[2 + i]);
  for (size_t i = 0; i < 32; ++i) out.public_key[i] = static_cast<uint8_t>((*key)[10 + i]);
  // The comment spells the id as a little-endian 64-bit number.
  uint64_t key_id = 0;
  // Runs from the last byte to the first, testing before the decrement so the unsigned index does
  // not wrap. Bytes 01 02 followed by six zeros give 0x201, which the comment spells "201".
  for (size_t i = 8; i-- > 0;) key_id = (key_id << 8) | out.key_id[i];
  // Comparing numbers instead of text makes leading zeros irrelevant.
  if (std::stoull(std::string(id_text), nullptr, 16) != key_id) {
    return std::unexpected(std::string("the comment's key id differs from the key's"));
  }
  return out;
}

// Returns the first problem found, and a single bad member refuses the whole manifest, so check()
// moves on to the next endpoint.
std::expected<Update, std::string> parse_manifest(std::string_view body) {
  auto doc = util::parse_strict(body);
  if (!doc) return std::unexpected(doc.error().message);
  if (!doc->is_object()) return std::unexpected(std::string("the manifest is not a JSON object"));
  Update u;
  auto version = util::get_string(*doc, "version");
  if (!version) return std::unexpected(std::string("\"version\" must be a string"));
  // The parse is only a test; the text is kept as spelled, and check() parses it again to compare.
  if (auto parsed = util::semver::parse(*version); !parsed) {
    return std::unexpected(fmt::format("\"version\" {} is not semver: {}", *version, parsed.error().message));
  }
  u.version = *version;
  auto url = util::get_string(*doc, "url");
  if (!url || !url->starts_with(kHttps)) return std::unexpected(std::string("\"url\" must be an https address"));
  u.archive_url = *url;
  auto signature = util::get_string(*doc, "signature");
  if (!signature || signature->empty()) return std::unexpected(std::string("\"signature\" must be a non-empty string"));
  u.signature = *signature;
  // Null counts as absent. A date that is present but unreadable is an error, not a manifest
  // without a date.
  if (doc->contains("date") && !(*doc)["date"].is_null()) {
    auto date_text = util::get_string(*doc, "date");
    if (!date_text) return std::unexpected(optional_text_error("date"));
    u.date = parse_rfc3339(*date_text);
    if (!u.date) return std::unexpected(std::string("\"date\" is not an RFC 3339 date and time"));
  }
  if (doc->contains("notes") && !(*doc)["notes"].is_null()) {
    u.body = util::get_string(*doc, "notes");
    if (!u.body) return std::unexpected(optional_text_error("notes"));
  }
  return u;
}

// The configuration is copied, so the caller's object need not outlive the facility. Nothing is
// validated yet; errors appear at build().
std::shared_ptr<UpdaterFacility> make_feed_facility(const UpdaterPluginConfig& config, std::string running_version) {
  return std::make_shared<FeedFacility>(config, std::move(running_version));
}

}  // namespace brindor::shell
