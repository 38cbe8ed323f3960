#include "report_intake/send.h"

#include <exception>

#include <fmt/format.h>

#include "core/secrets.h"
#include "report_intake/feedback.h"
#include "util/log.h"
#include "util/text.h"
#include "util/utf8.h"

namespace brindor::report_intake {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "brindor::report_intake";
constexpr std::string_view kUnknown = "unknown";

bool ascii_digits(std::string_view part) {
  return !part.empty() && part.size() <= 3 && part.find_first_not_of("0123456789") == std::string_view::npos;
}

bool engine_chars(std::string_view text) {
  return !text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._") ==
                              std::string_view::npos;
}

void remove_entry(const fs::path& entry) {
  std::error_code ec;
  fs::remove_all(entry, ec);
}

void record(const SendServices& services, const ReportError& error, std::optional<uint16_t> status, bool dropped) {
  if (services.record_failure) services.record_failure(error.kind(), status, dropped);
}

std::unique_ptr<http::Http> fresh_transport(const SendServices& services) {
  if (services.transport) return services.transport();
  return std::make_unique<http::WebClient>(http::WebClient::create({.ca_file = protocol::configured_ca_file()}));
}

using Freeze = std::expected<feedback::FrozenEntry, feedback::QueueError>;

// The stamp and the freeze; a lost task counts as the server's failure.
std::optional<Freeze> stamp_and_freeze(const SendServices& services, const ReportRequest& request,
                                       std::string_view app_version) {
  try {
    const auto stamp = Stamp::current(app_version, *services.facts);
    return feedback::freeze_for_send(*services.tools, services.reports, request, stamp.meta(), feedback::now_seconds());
  } catch (const std::exception& e) {
    util::log::error(kLog, "report intake: the freeze task failed: {}", e.what());
    return std::nullopt;
  }
}

}  // namespace

std::string os_version_from(const std::optional<std::string>& product_version) {
  if (!product_version) return std::string(kUnknown);
  const std::string text(util::trim(util::to_valid_utf8(*product_version)));
  size_t parts = 0;
  for (size_t start = 0;;) {
    const size_t dot = text.find('.', start);
    const std::string_view part = std::string_view(text).substr(start, dot == std::string::npos ? dot : dot - start);
    if (!ascii_digits(part) || ++parts > 3) return std::string(kUnknown);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return text;
}

std::string engine_from(std::string_view model_key, std::string_view tier) {
  const std::string_view key = util::trim(model_key);
  std::string engine;
  if (!key.empty()) {
    if (engine_chars(key)) engine = std::string(key);
  } else if (const std::string_view t = util::trim(tier); engine_chars(t)) {
    engine = fmt::format("tier:{}", t);
  }
  if (engine.empty() || engine.size() > kLongestEngine) return std::string(kUnknown);
  return engine;
}

Stamp Stamp::current(std::string_view app_version, const platform::SystemFacts& facts) {
  const auto settings = core::secrets::load();
  return Stamp{.app_version = std::string(app_version),
               .os_version = os_version_from(facts.os_product_version()),
               .engine = engine_from(settings.model.key, settings.model.tier),
               .severity = std::nullopt};
}

submission::Meta Stamp::meta() const { return {app_version, os_version, engine, severity}; }

SendOutcome send_request(const SendServices& services, const ReportRequest& request, std::string_view app_version) {
  auto frozen = stamp_and_freeze(services, request, app_version);
  if (!frozen) return Server{};
  if (!*frozen) {
    const ReportError error = std::visit(
        [](const auto& failure) -> ReportError {
          using T = std::decay_t<decltype(failure)>;
          if constexpr (std::is_same_v<T, feedback::Refused>) {
            return failure.error;
          } else {
            util::log::warn(kLog, "report intake: the report could not be kept on disk before sending: {}",
                            failure.message);
            return Server{};
          }
        },
        frozen->error());
    record(services, error, std::nullopt, true);
    return error;
  }
  const auto& [entry, record_] = **frozen;
  protocol::Outcome result = [&] {
    const auto mark = feedback::InFlight::mark(entry);
    return send_frozen(services, record_, entry);
  }();
  return answer(services, entry, result);
}

protocol::Outcome send_frozen(const SendServices& services, const submission::Submission& record,
                              const fs::path& entry) {
  const auto endpoint = services.endpoint ? services.endpoint() : protocol::configured_url();
  if (!endpoint) return std::unexpected(Failed{NotConfigured{}, std::nullopt});
  auto transport = fresh_transport(services);
  (void)protocol::sender();
  return protocol::deliver(*transport, *endpoint, record, entry);
}

SendOutcome answer(const SendServices& services, const fs::path& entry, const protocol::Outcome& result) {
  if (result) {
    remove_entry(entry);
    return Sent{*finish(result)};
  }
  const Failed& failed = result.error();
  if (failed.error.refused_for_good()) {
    remove_entry(entry);
    record(services, failed.error, failed.status, true);
    (void)finish(result);
    return failed.error;
  }
  record(services, failed.error, failed.status, false);
  util::log::info(kLog, "report intake: report kept on disk for a later launch, under its key (Some({}))",
                  failed.error.debug());
  return Queued{};
}

std::expected<std::string, ReportError> finish(const protocol::Outcome& result) {
  if (!result) {
    util::log::warn(kLog, "report intake: send failed: {}", result.error().debug());
    return std::unexpected(result.error().error);
  }
  if (result->newly_stored) {
    util::log::info(kLog, "report intake: report sent");
  } else {
    util::log::info(kLog, "report intake: report already stored, its code answered again");
  }
  return result->code;
}

util::OrderedJson sent_info(std::string_view short_id, const std::optional<std::string>& code) {
  util::OrderedJson info;
  info["short_id"] = std::string(short_id);
  info["outcome"] = code ? "sent" : "queued";
  if (code) info["code"] = *code;
  return info;
}

}  // namespace brindor::report_intake
