/*
 * Tries a key against the provider's model list and turns the reply into a verdict: an empty
 * result lets the save go on, an error carries the text for the user. Being offline does not block
 * a save, so a caller must not read success as proof that the key works.
 */
#include "app/settings/cloud_key.h"

#include <fmt/format.h>

#include "util/http_client.h"
#include "util/log.h"

namespace brindor::app::settings::cloud_key {

namespace {

constexpr std::string_view kTarget = "brindor::app::cloud_key";
constexpr long kUnauthorized = 401;
constexpr std::string_view kRejected =
    "Cohere returned HTTP 401 for this API key. It looks invalid. Copy the full key from {} and paste it without "
    "trailing spaces.";

}  // namespace

std::expected<void, std::string> validate_cohere_key(std::string_view key, const Provider& provider) {
  auto client = util::HttpClient::create({.timeout = provider.timeout,
                                          .connect_timeout = provider.timeout,
                                          .https_only = true,
                                          .ca_file = provider.ca_file});
  if (!client) {
    util::log::warn(kTarget, "validate_cohere_key: client build failed ({}); allowing save", client.error().message);
    return {};
  }
  util::HttpRequest request{.method = "GET", .url = provider.api_base + std::string(kModelsPath)};
  request.add_header("Authorization", fmt::format("Bearer {}", key), /*sensitive=*/true);
  auto reply = client->send(request);
  if (!reply) {
    util::log::warn(kTarget, "validate_cohere_key: network error ({}); allowing save", reply.error().message);
    return {};
  }
  // A 200, a 403, a 429 and a 500 all take this branch alike; the status appears in the log line
  // only.
  if (reply->status != kUnauthorized) {
    util::log::info(kTarget, "validate_cohere_key: Cohere returned {}; key accepted", reply->status);
    return {};
  }
  util::log::info(kTarget, "validate_cohere_key: Cohere returned 401; rejecting key");
  // The placeholder in kRejected takes keys_page, so the text follows the provider that was passed
  // in.
  return std::unexpected(fmt::format(fmt::runtime(kRejected), provider.keys_page));
}

}  // namespace brindor::app::settings::cloud_key
