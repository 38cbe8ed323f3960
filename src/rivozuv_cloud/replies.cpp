/*
 * Turns the outcome of a cloud call into the small values a run acts on. The status and error type
 * together decide a refusal, the text blocks of a reply become one parsed object, and a failure
 * word becomes a statistics kind. The readers keep no state and check the JSON type of a member
 * before using it, so a body of another shape gives nullopt. The kind upgrade is the one function
 * here that changes its argument.
 */
#include "rivozuv_cloud/replies.h"

#include <algorithm>
#include <array>
#include <utility>

#include "rivozuv_cloud/run_helpers.h"

namespace brindor::rivozuv_cloud {

namespace {

constexpr std::string_view kTermKind = "term";
constexpr std::string_view kReplacementKind = "replacement";
constexpr std::string_view kHttpPrefix = "http_";

// The body's error "type" when it is a text.
std::optional<std::string_view> error_type(const util::Json& body) {
  if (!body.is_object()) return std::nullopt;
  auto error = body.find("error");
  if (error == body.end() || !error->is_object()) return std::nullopt;
  auto type = error->find("type");
  if (type == error->end() || !type->is_string()) return std::nullopt;
  return type->get_ref<const std::string&>();
}

template <class J>
bool is_string_equal(const J& object, std::string_view key, std::string_view text) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && it->template get_ref<const std::string&>() == text;
}

// Only the citations already in queued are counted, so those of the incoming row matter here only
// once they have been merged into queued. A queued row that is not a "term" is left as it is.
template <class J>
void upgrade(J& queued, const J& incoming) {
  if (!queued.is_object() || !is_string_equal(queued, "row_kind", kTermKind)) return;
  auto evidence = queued.find("evidence_ts");
  const bool cited_twice = evidence != queued.end() && evidence->is_array() && evidence->size() >= 2;
  const bool incoming_replacement = incoming.is_object() && is_string_equal(incoming, "row_kind", kReplacementKind);
  if (cited_twice || incoming_replacement) queued["row_kind"] = kReplacementKind;
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<RelayRefusal> relay_refusal(const CallReply& reply, int64_t now) {
  using Kind = RelayRefusal::Kind;
  const auto type = error_type(reply.body);
  if (!type) return std::nullopt;
  if (reply.status == 429) {
    if (*type == "spend_cap") return RelayRefusal{Kind::SpendCap};
    if (*type == "daily_ceiling") return RelayRefusal{Kind::DailyCeiling};
    // Without a readable due time the reply is not reported as a refusal at all, so a NotDue value
    // carries the time not_due_at gave.
    if (*type == "not_due") {
      auto due = not_due_at(reply.body, now);
      if (!due) return std::nullopt;
      return RelayRefusal{Kind::NotDue, *due};
    }
  }
  if (reply.status == 502 && *type == "upstream_failed") return RelayRefusal{Kind::UpstreamFailed};
  if (reply.status == 504 && *type == "upstream_timeout") return RelayRefusal{Kind::UpstreamTimeout};
  return std::nullopt;
}

util::OrderedJson refusal_envelope(std::string_view reason) {
  util::OrderedJson out = util::OrderedJson::object();
  out["batches_run"] = 0;
  out["engine_kind"] = "cloud";
  out["exhausted"] = true;
  out["refused"] = reason;
  out["result"] = nullptr;
  return out;
}

std::optional<util::Json> reply_object(const util::Json& body) {
  if (!body.is_object()) return std::nullopt;
  auto content = body.find("content");
  if (content == body.end() || !content->is_array()) return std::nullopt;
  std::string text;
  // Blocks are joined with nothing between them, so an object cut across two text blocks is whole
  // again before parsing. Blocks of other types are passed over.
  for (const auto& block : *content) {
    if (!block.is_object() || !is_string_equal(block, "type", "text")) continue;
    auto part = block.find("text");
    if (part != block.end() && part->is_string()) text += part->get_ref<const std::string&>();
  }
  // Prose before the object is skipped: from 'Here: {"a":1} done' the parser gets '{"a":1} done'
  // and reads the object at its start.
  const auto open = text.find('{');
  if (open == std::string::npos) return std::nullopt;
  auto parsed = util::parse_prefix(std::string_view(text).substr(open), kReplyNestingLimit);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

void upgrade_kind(util::Json& queued, const util::Json& incoming) { upgrade(queued, incoming); }
void upgrade_kind(util::OrderedJson& queued, const util::OrderedJson& incoming) { upgrade(queued, incoming); }

std::string_view failure_kind(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kKinds = {{
      {"parse", "reply_unreadable"},
      {"max_tokens", "reply_truncated"},
      {"refusal", "model_refusal"},
      {"state", "save_failed"},
      {"sent_log", "save_failed"},
      {"connect", "no_connection"},
      {"timeout", "timeout"},
      {"transport", "transport"},
      {"http_429", "api_rate_limited"},
      {"http_529", "api_overloaded"},
      {"daily_ceiling", "relay_daily_ceiling"},
      {"spend_cap_other_month", "relay_spend_cap"},
  }};
  // Exact words are tried before the prefix rule below, so "http_429" gives "api_rate_limited"
  // while "http_503" falls through to "api_error". "http_" alone and "http_5x" have no all-digit
  // tail and give "other".
  for (const auto& [known, kind] : kKinds) {
    if (word == known) return kind;
  }
  if (word.starts_with(kHttpPrefix) && all_digits(word.substr(kHttpPrefix.size()))) return "api_error";
  return "other";
}

}  // namespace brindor::rivozuv_cloud
