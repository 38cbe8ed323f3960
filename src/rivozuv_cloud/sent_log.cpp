/*
 * Keeps one JSON document per day and adds each sent run to it by reading the whole file,
 * appending in memory and writing it all back. read_run and run_json must agree on the member
 * names, as must parse_sent_day and sent_day_text, or the next append cannot read what the last
 * one wrote. Nothing here takes a lock, so appends to the same day must not overlap.
 */
#include "rivozuv_cloud/sent_log.h"

#include "core/paths.h"
#include "rivozuv_cloud/json_fields.h"
#include "util/json.h"
#include "util/private_dirs.h"
#include "util/read_file.h"

namespace brindor::rivozuv_cloud {

namespace {

using util::Json;
using util::OrderedJson;

constexpr std::string_view kSentFolder = "rivozuv-cloud";
constexpr std::string_view kSentSubfolder = "sent";
constexpr std::string_view kDayExtension = ".json";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// sent_at, model and request are required; the counts default to 0.
std::optional<SentRun> read_run(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  SentRun run;
  for (auto [key, out] : {std::pair{"sent_at", &run.sent_at}, {"model", &run.model}, {"request", &run.request}}) {
    auto it = value.find(key);
    if (it == value.end() || !fields::read_text(*it, *out)) return std::nullopt;
  }
  // A missing count keeps its 0, but one that is present and does not read as a 32-bit unsigned
  // number rejects the run.
  for (auto [key, out] : {std::pair{"risk_mentions", &run.risk_mentions},
                          {"old_window_risk_mentions", &run.old_window_risk_mentions}}) {
    auto it = value.find(key);
    if (it != value.end() && !fields::read_u32(*it, *out)) return std::nullopt;
  }
  return run;
}

OrderedJson run_json(const SentRun& run) {
  OrderedJson j = OrderedJson::object();
  j["sent_at"] = run.sent_at;
  j["model"] = run.model;
  j["request"] = run.request;
  j["risk_mentions"] = run.risk_mentions;
  j["old_window_risk_mentions"] = run.old_window_risk_mentions;
  return j;
}

}  // namespace

std::string_view sent_log_error_text(SentLogError error) {
  switch (error) {
    case SentLogError::BadDay: return "bad day";
    case SentLogError::Folder: return "sent log folder";
    case SentLogError::Encode: return "sent log encode";
    case SentLogError::Write: return "sent log write";
  }
  // Reached only by a value outside the enumeration; the switch covers every named one.
  return "sent log write";
}

std::filesystem::path sent_dir() { return core::paths::app_data_dir() / kSentFolder / kSentSubfolder; }

// "2024-13-99" passes, since only the shape matters for a file name. No path separator can pass,
// which keeps the file inside the folder.
bool is_day_key(std::string_view day) {
  if (day.size() != 10) return false;
  for (size_t i = 0; i < day.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? day[i] != '-' : !is_digit(day[i])) return false;
  }
  return true;
}

std::optional<std::string> sent_day_text(const SentDay& day) {
  OrderedJson j = OrderedJson::object();
  j["day"] = day.day;
  OrderedJson runs = OrderedJson::array();
  for (const auto& run : day.runs) runs.push_back(run_json(run));
  j["runs"] = std::move(runs);
  return fields::pretty_text(j);
}

std::optional<SentDay> parse_sent_day(std::string_view text) {
  auto doc = util::parse_strict(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  SentDay out;
  auto day = doc->find("day");
  if (day == doc->end() || !fields::read_text(*day, out.day)) return std::nullopt;
  auto runs = doc->find("runs");
  // A day without "runs" is read as an empty day, whereas a "runs" of another kind makes the whole
  // text unreadable.
  if (runs == doc->end()) return out;
  if (!runs->is_array()) return std::nullopt;
  for (const auto& value : *runs) {
    auto run = read_run(value);
    // One unreadable run rejects the whole day; the runs before it are not returned either.
    if (!run) return std::nullopt;
    out.runs.push_back(std::move(*run));
  }
  return out;
}

std::expected<void, SentLogError> append_sent_in(const std::filesystem::path& dir, std::string_view day,
                                                 const SentRun& run) {
  if (!is_day_key(day)) return std::unexpected(SentLogError::BadDay);
  if (!util::make_private_dirs(dir)) return std::unexpected(SentLogError::Folder);
  const auto path = dir / (std::string(day) + std::string(kDayExtension));
  SentDay stored;
  // A file that is absent or does not parse leaves an empty SentDay, so the write below then holds
  // just the new run.
  if (auto text = util::read_file(path)) stored = parse_sent_day(*text).value_or(SentDay{});
  // Set from the argument in every case: a fresh SentDay has no day yet, and the text must match
  // the file's name whatever the stored member said.
  stored.day = std::string(day);
  // Added at the end, which keeps the runs in the order they were appended.
  stored.runs.push_back(run);
  auto text = sent_day_text(stored);
  if (!text) return std::unexpected(SentLogError::Encode);
  if (!fields::write_private(path, *text)) return std::unexpected(SentLogError::Write);
  return {};
}

}  // namespace brindor::rivozuv_cloud
