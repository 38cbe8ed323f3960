#include "report_intake/report.h"

#include <fmt/format.h>

namespace brindor::report_intake {

namespace {

constexpr std::string_view kKind = "kind";
constexpr std::string_view kText = "text";
constexpr std::string_view kDiagnosticsPath = "diagnosticsPath";
constexpr std::string_view kAudioPath = "audioPath";

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// A missing key and null are both none; any other non-string makes the request unreadable.
bool read_optional_path(const util::Json& obj, std::string_view key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::string optional_debug(const std::optional<uint64_t>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

}  // namespace

std::string_view report_kind_word(ReportKind kind) { return kind == ReportKind::Bug ? "bug" : "idea"; }

std::optional<ReportKind> parse_report_kind(std::string_view word) {
  if (word == "bug") return ReportKind::Bug;
  if (word == "idea") return ReportKind::Idea;
  return std::nullopt;
}

std::optional<ReportRequest> read_report_request(std::string_view json_text) {
  auto parsed = util::parse_strict(json_text);
  if (!parsed) return std::nullopt;
  return read_report_request(*parsed);
}

std::optional<ReportRequest> read_report_request(const util::Json& value) {
  if (!value.is_object()) return std::nullopt;
  for (const auto& [key, member] : value.items()) {
    if (key != kKind && key != kText && key != kDiagnosticsPath && key != kAudioPath) return std::nullopt;
  }
  auto kind_word = util::get_string(value, kKind);
  auto text = util::get_string(value, kText);
  if (!kind_word || !text) return std::nullopt;
  auto kind = parse_report_kind(*kind_word);
  if (!kind) return std::nullopt;
  ReportRequest request{*kind, std::move(*text), std::nullopt, std::nullopt};
  if (!read_optional_path(value, kDiagnosticsPath, request.diagnostics_path)) return std::nullopt;
  if (!read_optional_path(value, kAudioPath, request.audio_path)) return std::nullopt;
  return request;
}

std::string_view part_word(ReportPart part) {
  switch (part) {
    case ReportPart::Text: return "text";
    case ReportPart::Diagnostics: return "diagnostics";
    case ReportPart::Audio: return "audio";
    case ReportPart::Body: return "body";
  }
  return "body";
}

std::string_view part_debug_name(ReportPart part) {
  switch (part) {
    case ReportPart::Text: return "Text";
    case ReportPart::Diagnostics: return "Diagnostics";
    case ReportPart::Audio: return "Audio";
    case ReportPart::Body: return "Body";
  }
  return "Body";
}

bool operator==(const TooLarge& a, const TooLarge& b) { return a.part == b.part; }
bool operator==(const Attachment& a, const Attachment& b) { return a.part == b.part; }
bool operator==(const RateLimited& a, const RateLimited& b) { return a.retry_after_seconds == b.retry_after_seconds; }
bool operator==(const ReportError& a, const ReportError& b) { return a.value_ == b.value_; }

std::string_view ReportError::kind() const {
  return std::visit(Overloaded{
                        [](const NotConfigured&) { return std::string_view("not_configured"); },
                        [](const EmptyText&) { return std::string_view("empty_text"); },
                        [](const TooLarge&) { return std::string_view("too_large"); },
                        [](const Attachment&) { return std::string_view("attachment"); },
                        [](const RateLimited&) { return std::string_view("rate_limited"); },
                        [](const Rejected&) { return std::string_view("rejected"); },
                        [](const Network&) { return std::string_view("network"); },
                        [](const Server&) { return std::string_view("server"); },
                    },
                    value_);
}

std::optional<ReportPart> ReportError::part() const {
  if (auto* t = std::get_if<TooLarge>(&value_)) return t->part;
  if (auto* a = std::get_if<Attachment>(&value_)) return a->part;
  return std::nullopt;
}

bool ReportError::refused_for_good() const {
  return std::holds_alternative<EmptyText>(value_) || std::holds_alternative<TooLarge>(value_) ||
         std::holds_alternative<Attachment>(value_) || std::holds_alternative<Rejected>(value_);
}

util::Json ReportError::to_json() const {
  // util::Json keeps its members in name order, as the form asks.
  util::Json out = util::Json::object();
  out["kind"] = std::string(kind());
  if (auto p = part()) out["part"] = std::string(part_word(*p));
  if (auto* r = std::get_if<RateLimited>(&value_)) {
    out["retry_after_seconds"] = r->retry_after_seconds ? util::Json(*r->retry_after_seconds) : util::Json(nullptr);
  }
  return out;
}

std::string ReportError::debug() const {
  return std::visit(Overloaded{
                        [](const NotConfigured&) { return std::string("NotConfigured"); },
                        [](const EmptyText&) { return std::string("EmptyText"); },
                        [](const TooLarge& t) { return fmt::format("TooLarge {{ part: {} }}", part_debug_name(t.part)); },
                        [](const Attachment& a) {
                          return fmt::format("Attachment {{ part: {} }}", part_debug_name(a.part));
                        },
                        [](const RateLimited& r) {
                          return fmt::format("RateLimited {{ retry_after_seconds: {} }}",
                                             optional_debug(r.retry_after_seconds));
                        },
                        [](const Rejected&) { return std::string("Rejected"); },
                        [](const Network&) { return std::string("Network"); },
                        [](const Server&) { return std::string("Server"); },
                    },
                    value_);
}

std::string Failed::debug() const {
  std::optional<uint64_t> s;
  if (status) s = *status;
  return fmt::format("Failed {{ error: {}, status: {} }}", error.debug(), optional_debug(s));
}

}  // namespace brindor::report_intake
