/*
 * Keeps a single crash report on disk as two JSON files, one with the facts and one with its
 * standing, and moves it from pending to prompted to dismissed. build_event turns a launch's
 * verdict into an event, and record_crash adds it to a pending report or starts a new one;
 * claim_prompt then marks it as offered and dismiss ends it. Nothing stays in memory between
 * calls: each step reads the files again and writes its change back, so two steps must not
 * overlap. The readers refuse a file with a mistyped member rather than repair it.
 */
#include "crash/report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "util/atomic_write.h"
#include "util/json.h"
#include "util/text.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace brindor::crash::report {

namespace {

using util::Json;
using util::OrderedJson;

// The order must follow the Status enum, because both conversions cast between index and value:
// "prompted" sits at index 1, which is Status::Prompted. The words are stored in the state file,
// so a renamed word makes existing files unreadable.
constexpr std::array<std::string_view, 4> kStatusWords = {"pending", "prompted", "dismissed", "sent"};

std::string_view status_word(Status s) { return kStatusWords[static_cast<size_t>(s)]; }

// An unknown word gives nullopt, which makes state_from_json refuse the whole state.
std::optional<Status> status_from(std::string_view word) {
  for (size_t i = 0; i < kStatusWords.size(); ++i) {
    if (kStatusWords[i] == word) return static_cast<Status>(i);
  }
  return std::nullopt;
}

// Bytes that are not valid UTF-8 become replacement characters here, so writing a report never
// throws over them. render_payload dumps strictly instead.
std::string pretty(const OrderedJson& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace); }

// Accepts whole numbers from zero up, whether the library holds them as signed or unsigned. -1,
// 3.0 and "3" all give nullopt.
std::optional<uint64_t> as_uint(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

// One item that is not a string refuses the whole array. An empty array is valid and gives an
// empty vector, not nullopt.
std::optional<std::vector<std::string>> as_strings(const Json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : v) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The pointer leads into `obj` and lasts only as long as it does. Null means the key is absent; a
// JSON null comes back as a real value, so callers test for it separately.
const Json* field(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> string_field(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// The keys must stay the same as those summary_from asks for, or reports already merged on disk
// could not be read back.
OrderedJson summary_json(const PanicSummary& p) {
  OrderedJson j;
  j["message"] = p.message;
  j["location"] = p.location;
  j["thread"] = p.thread;
  j["functions"] = p.functions;
  j["other_frames"] = p.other_frames;
  return j;
}

OrderedJson event_json(const CrashEvent& e) {
  OrderedJson j;
  j["kind"] = e.kind;
  j["day"] = e.day;
  // A missing value is written as null, so the key is present in every event. event_from reads
  // null and an absent key alike.
  j["uptime_s"] = e.uptime_s ? OrderedJson(*e.uptime_s) : OrderedJson(nullptr);
  j["panic"] = e.panic ? summary_json(*e.panic) : OrderedJson(nullptr);
  return j;
}

std::optional<PanicSummary> summary_from(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  auto message = string_field(j, "message");
  auto location = string_field(j, "location");
  auto thread = string_field(j, "thread");
  const Json* functions = field(j, "functions");
  const Json* other = field(j, "other_frames");
  // All five members are required; a panic without, say, its thread is refused as a whole.
  if (!message || !location || !thread || functions == nullptr || other == nullptr) return std::nullopt;
  auto names = as_strings(*functions);
  auto count = as_uint(*other);
  if (!names || !count) return std::nullopt;
  return PanicSummary{*message, *location, *thread, std::move(*names), *count};
}

std::optional<CrashEvent> event_from(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  auto kind = string_field(j, "kind");
  auto day = string_field(j, "day");
  if (!kind || !day) return std::nullopt;
  CrashEvent e{*kind, *day, std::nullopt, std::nullopt};
  // Absent or null leaves the uptime empty, but a value of the wrong kind, such as -5, refuses the
  // event instead of being dropped quietly.
  if (const Json* up = field(j, "uptime_s"); up != nullptr && !up->is_null()) {
    e.uptime_s = as_uint(*up);
    if (!e.uptime_s) return std::nullopt;
  }
  if (const Json* p = field(j, "panic"); p != nullptr && !p->is_null()) {
    e.panic = summary_from(*p);
    if (!e.panic) return std::nullopt;
  }
  return e;
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

std::expected<void, util::IoError> write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  // An existing folder is no error here, so the first write creates the crash folder and later
  // ones pass through.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(util::IoError{ec.value(), "create " + path.parent_path().string() + ": " + ec.message()});
  // Mode 0600 lets only the owner read and write the file.
  return util::atomic_write(path, bytes, {.mode = 0600});
}

std::string new_report_id() { return util::uuid_hyphenated(util::uuid_v4()); }

// When the clock has been set back, the age is 0. Plain unsigned subtraction would wrap: now 100
// and created 150 would give a huge age, and sweep would delete a fresh report.
uint64_t age(uint64_t now, uint64_t created) { return now > created ? now - created : 0; }

// "+12.500s rest": the number between "+" and the first "s ", and where the rest starts.
std::optional<std::pair<double, size_t>> stamp_of(std::string_view line) {
  if (!line.starts_with('+')) return std::nullopt;
  const auto end = line.find("s ", 1);
  if (end == std::string_view::npos) return std::nullopt;
  // For "+12.500s rest", `end` is 7, so the number is the six characters "12.500" and the rest
  // starts at 9.
  const std::string_view number = line.substr(1, end - 1);
  double value = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::fixed);
  // The parse must use up the whole number: "12ab" stops at 'a' and is refused, and the fixed
  // format stops at the 'e' of "1e3".
  if (ec != std::errc() || ptr != number.data() + number.size() || number.empty()) return std::nullopt;
  return std::pair{value, end + 2};
}

// Searches from the back, passing over lines without a stamp, so the result is the latest moment
// the log can show.
std::optional<double> last_stamp(const std::vector<std::string>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (auto stamp = stamp_of(*it)) return stamp->first;
  }
  return std::nullopt;
}

std::string trimmed_note(std::string_view text) {
  const std::string_view trimmed = util::trim(text);
  size_t chars = 0;
  size_t at = 0;
  // Counts code points after trimming, so outer spaces use up none of the limit. The lead byte
  // gives the length of each sequence: 0xC3, which begins "é", moves on by two bytes, and no
  // character is cut in half.
  while (at < trimmed.size() && chars < kMaxNoteChars) {
    const auto lead = static_cast<unsigned char>(trimmed[at]);
    at += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    ++chars;
  }
  // A sequence broken off at the end of the text can carry `at` past the end, hence the min.
  return std::string(trimmed.substr(0, std::min(at, trimmed.size())));
}

// Both the stored file and the payload are built from this, so the preview has the same members as
// report.json. OrderedJson keeps them in the order they are added.
OrderedJson report_json(const CrashReport& r) {
  OrderedJson j;
  j["schema"] = r.schema;
  j["report_id"] = r.report_id;
  j["kind"] = r.kind;
  j["day"] = r.day;
  j["app_version"] = r.system.app_version;
  j["macos"] = r.system.os_version;
  j["arch"] = r.system.arch;
  j["mac_model"] = r.system.hardware_model;
  j["memory_gb"] = r.system.memory_gb;
  j["events"] = OrderedJson::array();
  for (const auto& e : r.events) j["events"].push_back(event_json(e));
  j["log"] = r.log;
  return j;
}

}  // namespace

std::string to_json(const CrashReport& r) { return pretty(report_json(r)); }

std::string to_json(const ReportState& s) {
  OrderedJson j;
  j["report_id"] = s.report_id;
  j["status"] = status_word(s.status);
  j["created_unix"] = s.created_unix;
  j["note"] = s.note;
  j["recording_rescued"] = s.recording_rescued;
  return pretty(j);
}

std::optional<CrashReport> report_from_json(std::string_view text) {
  auto parsed = util::parse_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  // operator[] on a const Json object must not be given a missing key, so presence is checked for
  // every key before the lookups below.
  for (const char* key : {"schema", "report_id", "kind", "day", "app_version", "macos", "arch", "mac_model",
                          "memory_gb", "events", "log"}) {
    if (!j.contains(key)) return std::nullopt;
  }
  CrashReport r;
  auto schema = as_uint(j["schema"]);
  auto memory = as_uint(j["memory_gb"]);
  auto log = as_strings(j["log"]);
  auto id = string_field(j, "report_id");
  auto kind = string_field(j, "kind");
  auto day = string_field(j, "day");
  auto version = string_field(j, "app_version");
  auto os = string_field(j, "macos");
  auto arch = string_field(j, "arch");
  auto model = string_field(j, "mac_model");
  // The schema's range is checked before it is narrowed to 32 bits; 4294967296 would otherwise
  // turn into 0.
  if (!schema || *schema > UINT32_MAX || !memory || !log || !id || !kind || !day || !version || !os || !arch ||
      !model || !j["events"].is_array()) {
    return std::nullopt;
  }
  // One unreadable event refuses the whole report. load then finds no pair, and the next crash
  // starts a new report.
  for (const auto& item : j["events"]) {
    auto e = event_from(item);
    if (!e) return std::nullopt;
    r.events.push_back(std::move(*e));
  }
  r.schema = static_cast<uint32_t>(*schema);
  r.report_id = *id;
  r.kind = *kind;
  r.day = *day;
  r.system = System{*version, *os, *arch, *model, *memory};
  r.log = std::move(*log);
  return r;
}

std::optional<ReportState> state_from_json(std::string_view text) {
  auto parsed = util::parse_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  auto id = string_field(j, "report_id");
  auto word = string_field(j, "status");
  const Json* created = field(j, "created_unix");
  if (!id || !word || created == nullptr) return std::nullopt;
  auto status = status_from(*word);
  auto created_unix = as_uint(*created);
  if (!status || !created_unix) return std::nullopt;
  // The note and the rescued flag may be missing and then keep these defaults. When present, they
  // must have the right type.
  ReportState s{*id, *status, *created_unix, {}, false};
  if (const Json* note = field(j, "note"); note != nullptr) {
    if (!note->is_string()) return std::nullopt;
    s.note = note->get<std::string>();
  }
  if (const Json* rescued = field(j, "recording_rescued"); rescued != nullptr) {
    if (!rescued->is_boolean()) return std::nullopt;
    s.recording_rescued = rescued->get<bool>();
  }
  return s;
}

std::expected<void, util::IoError> write_json(const std::filesystem::path& path, const ReportState& state) {
  return write_file(path, to_json(state));
}

std::optional<ReportState> read_json(const std::filesystem::path& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  return state_from_json(*text);
}

std::optional<std::pair<CrashReport, ReportState>> load(const std::filesystem::path& crash_dir) {
  auto text = read_text(crash_dir / kReportFile);
  if (!text) return std::nullopt;
  auto report = report_from_json(*text);
  if (!report) return std::nullopt;
  auto state = read_json(crash_dir / kStateFile);
  // Differing ids mean the two files belong to different reports, as when a new report was written
  // but its state was not. An old answer must not be applied to a new report.
  if (!state || state->report_id != report->report_id) return std::nullopt;
  return std::pair{std::move(*report), std::move(*state)};
}

std::string utc_day(uint64_t unix_seconds) {
  // A larger value would turn negative in the signed cast. As an example of the normal case, 86400
  // gives "1970-01-02".
  if (unix_seconds > static_cast<uint64_t>(INT64_MAX)) return "unknown";
  const auto t = static_cast<time_t>(unix_seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return "unknown";
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::optional<CrashEvent> build_event(marker::Verdict verdict, uint64_t now,
                                      const std::optional<panic::PanicRecord>& record,
                                      const std::vector<std::string>& lines) {
  std::string kind;
  // The verdict alone decides the kind, and any other verdict yields no event. A panic record
  // given along with ClosedUnexpectedly is still stored in the event.
  if (verdict == marker::Verdict::CrashWithPanic) kind = "crash_panic";
  else if (verdict == marker::Verdict::ClosedUnexpectedly) kind = "closed_unexpectedly";
  else return std::nullopt;
  CrashEvent e{std::move(kind), utc_day(now), std::nullopt, std::nullopt};
  if (record) {
    e.uptime_s = record->uptime_s;
    e.panic = PanicSummary{record->message, record->location, record->thread, record->frames, record->other_frames};
  } else if (auto stamp = last_stamp(lines)) {
    // Without a record, the last log stamp stands in for the uptime, cut to whole seconds: 12.9
    // becomes 12, and a negative stamp becomes 0. With no stamp either, the uptime stays empty.
    e.uptime_s = *stamp <= 0 ? 0 : static_cast<uint64_t>(*stamp);
  }
  return e;
}

// Rewrites each stamp as its distance from the crash, taking the last stamp when no moment is
// given. With neither, the lines come back unchanged.
std::vector<std::string> relative_lines(const std::vector<std::string>& lines, std::optional<double> crash_moment) {
  if (!crash_moment) crash_moment = last_stamp(lines);
  if (!crash_moment) return lines;
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const auto& line : lines) {
    auto stamp = stamp_of(line);
    if (!stamp) {
      out.push_back(line);
      continue;
    }
    const double diff = stamp->first - *crash_moment;
    const std::string rest = line.substr(stamp->second);
    // With the crash at 14.000, "+12.500s rest" becomes "-1.500s rest". Differences that would
    // round to zero are written without a sign, so no "-0.000s" appears.
    out.push_back(std::fabs(diff) < 0.0005 ? "0.000s " + rest : fmt::format("{:+.3f}s {}", diff, rest));
  }
  return out;
}

std::expected<CrashReport, util::IoError> record_crash(const std::filesystem::path& crash_dir, const CrashEvent& event,
                                                       std::vector<std::string> log, const System& system,
                                                       uint64_t now, bool rescued) {
  CrashReport report;
  ReportState state;
  auto pair = load(crash_dir);
  // Only a report not yet offered takes further events; after prompting, a crash starts a new
  // report that overwrites the old files. The window runs from the latest crash, since
  // created_unix is set to `now` on every merge.
  if (pair && pair->second.status == Status::Pending && age(now, pair->second.created_unix) <= kMergeWindowSeconds) {
    report = std::move(pair->first);
    state = std::move(pair->second);
    report.events.push_back(event);
    if (report.events.size() > kMaxEvents) {
      // Drops the oldest events: with six and a limit of five, the range from begin to end - 5 is
      // exactly the first one.
      report.events.erase(report.events.begin(), report.events.end() - static_cast<std::ptrdiff_t>(kMaxEvents));
    }
    // Once any merged crash had a rescued recording, the flag stays set.
    state.recording_rescued = state.recording_rescued || rescued;
  } else {
    report.report_id = new_report_id();
    report.system = system;
    report.events = {event};
    state = ReportState{report.report_id, Status::Pending, now, {}, rescued};
  }
  // Kind, day and log describe the latest crash, the log being replaced rather than joined. A
  // merged report keeps the machine facts of its first crash.
  report.kind = event.kind;
  report.day = event.day;
  report.log = std::move(log);
  state.created_unix = now;
  // The report goes first. If the state of a new report then fails to be written, the ids differ
  // and load ignores the pair.
  if (auto written = write_file(crash_dir / kReportFile, to_json(report)); !written) {
    return std::unexpected(written.error());
  }
  if (auto written = write_json(crash_dir / kStateFile, state); !written) return std::unexpected(written.error());
  return report;
}

// Ends a report that was offered but never answered. False means there was none, true that it has
// now been dismissed.
std::expected<bool, util::IoError> close_unanswered(const std::filesystem::path& crash_dir) {
  auto pair = load(crash_dir);
  if (!pair || pair->second.status != Status::Prompted) return false;
  if (auto done = dismiss(crash_dir); !done) return std::unexpected(done.error());
  return true;
}

void sweep(const std::filesystem::path& crash_dir, uint64_t now) {
  auto state = read_json(crash_dir / kStateFile);
  // The age counts from the latest recorded crash, whatever the status, and a report exactly at
  // the limit stays. With an unreadable state there is no age to go by, so nothing is removed.
  if (!state || age(now, state->created_unix) <= kSweepAgeSeconds) return;
  std::error_code ec;
  std::filesystem::remove(crash_dir / kReportFile, ec);
  std::filesystem::remove(crash_dir / kStateFile, ec);
}

std::optional<ReportState> claim_prompt(const std::filesystem::path& crash_dir) {
  auto pair = load(crash_dir);
  if (!pair || pair->second.status != Status::Pending) return std::nullopt;
  ReportState state = pair->second;
  state.status = Status::Prompted;
  // The claim must be on disk before the caller may show anything. If the write fails there is no
  // prompt, because a state still pending would be offered again at a later launch.
  if (!write_json(crash_dir / kStateFile, state)) return std::nullopt;
  return state;
}

std::optional<std::pair<CrashReport, ReportState>> open_report(const std::filesystem::path& crash_dir) {
  auto pair = load(crash_dir);
  if (!pair || pair->second.status != Status::Prompted) return std::nullopt;
  return pair;
}

std::expected<void, util::IoError> dismiss(const std::filesystem::path& crash_dir) {
  auto pair = load(crash_dir);
  if (!pair) return {};
  ReportState state = pair->second;
  // Only a prompted report changes; any other status is written back as it was. With no readable
  // pair there is nothing to dismiss, which counts as success.
  if (state.status == Status::Prompted) state.status = Status::Dismissed;
  return write_json(crash_dir / kStateFile, state);
}

// Replaces the note whatever the status, and blank text clears it. The note lives in the state
// file and joins the report only in render_payload.
std::expected<void, util::IoError> set_note(const std::filesystem::path& crash_dir, std::string_view text) {
  const std::string note = trimmed_note(text);
  auto pair = load(crash_dir);
  if (!pair) return {};
  ReportState state = pair->second;
  state.note = note;
  return write_json(crash_dir / kStateFile, state);
}

}  // namespace brindor::crash::report

namespace brindor::crash::report {

std::string render_payload(const CrashReport& report, std::string_view note) {
  OrderedJson j = report_json(report);
  j["what_were_you_doing"] = std::string(note);
  try {
    // This strict dump throws on invalid UTF-8, which the catch turns into an empty payload.
    return j.dump(2);
  } catch (const Json::exception&) {
    return {};
  }
}

std::string short_id(std::string_view report_id) {
  std::string id(report_id.substr(0, std::min<size_t>(8, report_id.size())));
  for (char& c : id) {
    // Only a-z change, so "3fa9c1d2-77" gives "3FA9C1D2". A shorter id is used whole.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return id;
}

namespace {

// Each log line after its first ": " (its prefix of uptime, level and
// module), then each panic message; a line per entry.
std::string message_text(const CrashReport& report) {
  std::string text;
  for (const auto& line : report.log) {
    const auto colon = line.find(": ");
    // Only the first ": " splits, so "+1.000s info app: open: ok" gives "open: ok". A line without
    // one is kept whole.
    text += colon == std::string::npos ? std::string_view(line) : std::string_view(line).substr(colon + 2);
    text += '\n';
  }
  for (const auto& event : report.events) {
    if (!event.panic) continue;
    text += event.panic->message;
    text += '\n';
  }
  return text;
}

}  // namespace

std::vector<std::string> tripwire(const CrashReport& report, std::string_view payload,
                                  const sanitize::Identity& identity) {
  std::vector<std::string> tokens;
  auto add = [&tokens](std::string_view token) {
    if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) tokens.emplace_back(token);
  };
  // The payload also holds keys and function names, so only strong names are looked for in it.
  // Weak ones count only in the messages below.
  for (auto token : identity.hits(payload, false)) add(token);
  const std::string messages = message_text(report);
  for (auto token : identity.hits(messages, true)) add(token);
  return tokens;
}

}  // namespace brindor::crash::report
