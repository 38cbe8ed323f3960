/*
 * Checks that a telemetry store keeps its contents when written as TOML and loaded again, and that
 * its date-based operations give the expected state. The first tests turn a filled Store into text
 * with store_text, write it to a temporary folder and read it back twice: once through Python's
 * tomllib as an independent reader, once through Store::load_from. Table-driven tests follow:
 * hand-written files, each paired with the Store and the number of log messages it must yield, and
 * operations run under a ManualClock in the Paris zone. The operation cases reduce their result to
 * a Seen value, so one comparison serves pruning, heartbeats and the send queue.
 */
#include "telemetry/store.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <iomanip>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/posix/process.h"
#include "support/temp_home.h"
#include "telemetry/local_date.h"
#include "util/atomic_write.h"
#include "util/log.h"

namespace brindor::telemetry {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Collects log messages for as long as the object lives. The destructor installs an empty sink
// list instead of putting back an earlier one, so two captures do not nest. Create it just before
// the call under test, or messages from the set-up are counted too.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<util::log::CaptureSink>()) { util::log::install({sink_}); }
  ~LogCapture() { util::log::install({}); }
  std::vector<std::string> messages() const { return sink_->messages(); }

 private:
  std::shared_ptr<util::log::CaptureSink> sink_;
};

// ------------------------------------------------------------ the full store

Perf full_perf() {
  // A row with its optional measurements filled in. The values appear again in kFullStoreJson,
  // once for each of the two buckets that use this row, so a change here needs the same change in
  // both places.
  Perf p;
  p.outcome = "success";
  // 1.1 has no exact binary form, so this also tests that the written digits lead back to the same
  // 32-bit float.
  p.audio_s = 1.1f;
  p.chars = 42;
  p.backend_ms = 420;
  p.audio_stop_ms = 12;
  p.prepare_ms = 3;
  // A measured zero has to be written as 0. The row for an empty take leaves this field unset, and
  // there the key is absent from the expected JSON.
  p.ready_wait_ms = 0;
  p.transcribe_wall_ms = 610;
  p.text_to_paste_ms = 25;
  p.stop_to_outcome_ms = 640;
  // The largest 32-bit unsigned value, which a reader or writer using signed 32-bit integers would
  // not carry through.
  p.stop_to_paste_ms = 4294967295u;
  p.model_state = "resident";
  p.memory_pressure = "warning";
  p.tier = "balanced";
  p.app_footprint_peak_mb = 310;
  p.app_footprint_mean_mb = 290;
  p.sidecar_footprint_peak_mb = 1800;
  p.sidecar_footprint_mean_mb = 1750;
  p.footprint_samples = 6;
  p.model_key = "base.en-q5_1";
  p.language_setting = "fr";
  return p;
}

// Three days with different shapes: one with its optional fields set, one close to the defaults,
// and one whose lists hold rows with differing sets of keys. kFullStoreJson is the expected
// reading of exactly this store.
Store full_store() {
  Store s;
  s.enabled = true;
  s.performance_enabled = true;
  s.install_id = "5f0c8a6e-3b1d-4c2a-9e7f-0a1b2c3d4e5f";
  s.install_reported = true;
  s.install_date = "2026-09-01";
  s.last_launch_date = "2026-10-02";
  s.heartbeats = {"2026-10-01", "2026-10-02"};
  s.rivozuv_failure_date = "2026-09-30";
  s.rivozuv_failure_repeats = 4294967295u;
  s.consent_pending = {{"2026-05", "2026-09-01T08:00:00+00:00", true, false},
                       {"2026-09", "2026-10-01T09:30:00.123+00:00", false, true}};

  Bucket& full = s.rollup["2026-09-30"];
  full.snippet_expansions = 3;
  full.dictionary_words = 120;
  full.backend = "local";
  full.model_tier = "balanced";
  full.sent = true;
  full.perf_dropped = 2;
  full.download_dropped = 1;
  full.rivozuv_accepted = 4;
  full.rivozuv_dismissed = 5;
  full.mic_permission = true;
  full.accessibility_permission = false;
  full.event_tap_ok = true;
  full.rivozuv_optin_age = "8-30";
  full.rivozuv_profile_present = false;
  // The key with a space has to be quoted in TOML, and 9,000,000,000 lies above the 32-bit limit
  // of 4,294,967,295, so the counts need a wider type.
  full.rivozuv = {{"runs", 7}, {"suggestions shown", 9'000'000'000}};
  full.perf = {full_perf()};
  full.downloads = {{"base.en", "completed", 12.25f, "huggingface", false}};
  // The second row has no measurements; the expected JSON holds just its model_key, which shows
  // that unset numbers are left out and not written as zero.
  full.memory = {{310, 1750, 320, 1800, "base.en"}, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "unknown"}};

  Bucket& plain = s.rollup["2026-10-01"];
  // A quote, a line break and a non-ASCII letter in one value: the first two must be escaped in a
  // TOML basic string, and the third must survive as UTF-8.
  plain.backend = "say \"hi\"\n\u00e9";
  Perf empty_take;
  empty_take.outcome = "empty";
  empty_take.audio_s = 0.5f;
  empty_take.tier = "fast";
  plain.perf = {empty_take};

  Bucket& downloads = s.rollup["2026-10-02"];
  // Two rows with different keys side by side, so a key missing from the second row must not be
  // filled from the first.
  downloads.perf = {full_perf(), empty_take};
  downloads.downloads = {{"small", "started", std::nullopt, std::nullopt, std::nullopt},
                         {"small", "failed", 0.1f, "none", std::nullopt}};
  return s;
}

// What any TOML reader must find in the file, in the file's key order.
const char* const kFullStoreJson = R"({
  "enabled": true, "performance_enabled": true,
  "install_id": "5f0c8a6e-3b1d-4c2a-9e7f-0a1b2c3d4e5f", "install_reported": true,
  "install_date": "2026-09-01", "last_launch_date": "2026-10-02",
  "heartbeats": ["2026-10-01", "2026-10-02"],
  "rivozuv_failure_date": "2026-09-30", "rivozuv_failure_repeats": 4294967295,
  "consent_pending": [
    {"terms_version": "2026-05", "accepted_at": "2026-09-01T08:00:00+00:00", "usage": true, "performance": false},
    {"terms_version": "2026-09", "accepted_at": "2026-10-01T09:30:00.123+00:00", "usage": false, "performance": true}
  ],
  "rollup": {
    "2026-09-30": {
      "snippet_expansions": 3, "dictionary_words": 120, "backend": "local", "model_tier": "balanced", "sent": true,
      "perf_dropped": 2, "download_dropped": 1, "rivozuv_accepted": 4, "rivozuv_dismissed": 5,
      "mic_permission": true, "accessibility_permission": false, "event_tap_ok": true,
      "rivozuv_optin_age": "8-30", "rivozuv_profile_present": false,
      "rivozuv": {"runs": 7, "suggestions shown": 9000000000},
      "perf": [{"outcome": "success", "audio_s": 1.1, "chars": 42, "backend_ms": 420, "audio_stop_ms": 12,
                "prepare_ms": 3, "ready_wait_ms": 0, "transcribe_wall_ms": 610, "text_to_paste_ms": 25,
                "stop_to_outcome_ms": 640, "stop_to_paste_ms": 4294967295, "model_state": "resident",
                "memory_pressure": "warning", "tier": "balanced", "app_footprint_peak_mb": 310,
                "app_footprint_mean_mb": 290, "sidecar_footprint_peak_mb": 1800, "sidecar_footprint_mean_mb": 1750,
                "footprint_samples": 6, "model_key": "base.en-q5_1", "language_setting": "fr"}],
      "downloads": [{"key": "base.en", "phase": "completed", "duration_s": 12.25, "source": "huggingface",
                     "fallback": false}],
      "memory": [{"app_footprint_mb": 310, "sidecar_footprint_mb": 1750, "app_footprint_peak_mb": 320,
                  "sidecar_footprint_peak_mb": 1800, "model_key": "base.en"},
                 {"model_key": "unknown"}]
    },
    "2026-10-01": {
      "snippet_expansions": 0, "backend": "say \"hi\"\n\u00e9", "model_tier": "", "sent": false,
      "perf_dropped": 0, "download_dropped": 0, "rivozuv_accepted": 0, "rivozuv_dismissed": 0,
      "perf": [{"outcome": "empty", "audio_s": 0.5, "chars": 0, "model_state": "unknown",
                "memory_pressure": "unknown", "tier": "fast", "model_key": "", "language_setting": ""}],
      "downloads": []
    },
    "2026-10-02": {
      "snippet_expansions": 0, "backend": "", "model_tier": "", "sent": false,
      "perf_dropped": 0, "download_dropped": 0, "rivozuv_accepted": 0, "rivozuv_dismissed": 0,
      "perf": [{"outcome": "success", "audio_s": 1.1, "chars": 42, "backend_ms": 420, "audio_stop_ms": 12,
                "prepare_ms": 3, "ready_wait_ms": 0, "transcribe_wall_ms": 610, "text_to_paste_ms": 25,
                "stop_to_outcome_ms": 640, "stop_to_paste_ms": 4294967295, "model_state": "resident",
                "memory_pressure": "warning", "tier": "balanced", "app_footprint_peak_mb": 310,
                "app_footprint_mean_mb": 290, "sidecar_footprint_peak_mb": 1800, "sidecar_footprint_mean_mb": 1750,
                "footprint_samples": 6, "model_key": "base.en-q5_1", "language_setting": "fr"},
               {"outcome": "empty", "audio_s": 0.5, "chars": 0, "model_state": "unknown",
                "memory_pressure": "unknown", "tier": "fast", "model_key": "", "language_setting": ""}],
      "downloads": [{"key": "small", "phase": "started"},
                    {"key": "small", "phase": "failed", "duration_s": 0.1, "source": "none"}]
    }
  }
})";

// Same values and the same key order; a float matches when both read as the same 32-bit value.
void expect_same(const Json& expected, const Json& actual, const std::string& path) {
  // Floats are handled before the type check because the two sides may print different digits for
  // one value: 1.1 and 1.10000002384 differ as doubles but become the same float.
  if (expected.is_number_float() || actual.is_number_float()) {
    ASSERT_TRUE(actual.is_number()) << path;
    EXPECT_EQ(static_cast<float>(expected.get<double>()), static_cast<float>(actual.get<double>())) << path;
    return;
  }
  // Both documents come from Json::parse, so a non-negative integer has the same unsigned type on
  // each side and a strict type comparison works.
  ASSERT_EQ(expected.type(), actual.type()) << path;
  if (expected.is_object()) {
    std::vector<std::string> want, got;
    for (const auto& [k, v] : expected.items()) want.push_back(k);
    for (const auto& [k, v] : actual.items()) got.push_back(k);
    // Comparing the key lists as vectors checks the order as well as the names, which works
    // because ordered_json keeps insertion order. It also guarantees that the at(k) lookups below
    // find their key.
    ASSERT_EQ(want, got) << path;
    for (const auto& [k, v] : expected.items()) expect_same(v, actual.at(k), path + "." + k);
  } else if (expected.is_array()) {
    // The sizes must match before the loop indexes both arrays. A failed ASSERT leaves only this
    // call of the function, so sibling values are still compared by the caller.
    ASSERT_EQ(expected.size(), actual.size()) << path;
    for (size_t i = 0; i < expected.size(); ++i) expect_same(expected[i], actual[i], fmt::format("{}[{}]", path, i));
  } else {
    EXPECT_EQ(expected, actual) << path;
  }
}

// Gives an empty result when python3 is not found, when the run fails, or when the script exits
// with an error, as it does if tomllib rejects the file. Callers that need to tell a missing
// interpreter apart must look for it themselves.
std::optional<Json> read_with_tomllib(const std::filesystem::path& file) {
  const auto python = platform::posix::find_program("python3");
  if (!python) return std::nullopt;
  // The file is opened in binary mode because tomllib.load requires it. json.dumps escapes
  // non-ASCII characters by default, so the output does not depend on the locale of the minimal
  // environment.
  static constexpr const char* kScript =
      "import json, sys, tomllib\n"
      "with open(sys.argv[1], 'rb') as f:\n"
      "    print(json.dumps(tomllib.load(f)))\n";
  // With -c, Python puts "-c" in sys.argv[0], so the file path arrives as sys.argv[1].
  auto run = platform::posix::run_tool(*python, {"-c", kScript, file.string()},
                                       platform::posix::minimal_environment(), 30s);
  if (!run || run->status.code != 0) return std::nullopt;
  return Json::parse(run->output);
}

TEST(TelemetryStore, FullStoreReadsBackThroughTomllibAndOurReader) {
  testing::TempDir dir;
  const auto file = dir.path() / "telemetry.toml";
  const Store store = full_store();
  const auto text = store_text(store);
  ASSERT_TRUE(text) << text.error();
  ASSERT_TRUE(util::atomic_write(file, *text));

  // Looked up here as well so that a missing interpreter skips the test, while an empty result
  // from read_with_tomllib counts as a failure. The skip returns from the test, so the load_from
  // check below runs only where python3 exists.
  const auto python = platform::posix::find_program("python3");
  if (!python) GTEST_SKIP() << "python3 is not installed; tomllib cannot read the file";
  const auto read = read_with_tomllib(file);
  ASSERT_TRUE(read) << "tomllib could not read:\n" << *text;
  expect_same(Json::parse(kFullStoreJson), *read, "");

  // Installed only now, so that the empty message list speaks for load_from alone.
  LogCapture log;
  EXPECT_EQ(Store::load_from(file), store);
  EXPECT_TRUE(log.messages().empty());
}

// Not every empty list is treated alike: consent_pending, memory and rivozuv vanish from the text,
// while perf and downloads are written as empty arrays. Both forms must load back to an equal
// store.
TEST(TelemetryStore, EmptyListsAndTextsAreLeftOutAsWritten) {
  Store s;
  s.rollup["2026-10-01"] = Bucket{};
  const auto text = store_text(s);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("consent_pending"), std::string::npos);
  EXPECT_EQ(text->find("memory"), std::string::npos);
  // The " =" matters: a bucket also writes keys such as rivozuv_accepted, so a search for the bare
  // word would find those.
  EXPECT_EQ(text->find("rivozuv ="), std::string::npos);
  EXPECT_EQ(text->find("rivozuv_optin_age"), std::string::npos);
  EXPECT_NE(text->find("perf = []"), std::string::npos);
  EXPECT_NE(text->find("downloads = []"), std::string::npos);
  EXPECT_EQ(parse_store(*text), s);
  EXPECT_EQ(parse_store(*store_text(Store{})), Store{});
}

TEST(TelemetryStore, TextThatIsNotUtf8IsNotWritten) {
  Store s;
  // The byte 0xff cannot occur anywhere in UTF-8.
  s.install_id = "\xff";
  EXPECT_EQ(store_text(s).error(), "install_id is not valid UTF-8");

  Store nested;
  nested.rollup["2026-10-01"].perf = {full_perf()};
  // 0xc3 opens a two-byte sequence and the string ends right after it. The other fields come from
  // full_perf and are valid, so the error can only concern this one.
  nested.rollup["2026-10-01"].perf[0].model_key = "base\xc3";
  // The reported path names the date and the key but not the index of the row within perf.
  EXPECT_EQ(store_text(nested).error(), "rollup.2026-10-01.perf.model_key is not valid UTF-8");
}

// ------------------------------------------------------------ hand-written files

struct FileCase {
  std::string name;
  std::optional<std::string> text;  // none: no file
  Store expected;
  // Number of log messages the load must produce. With 1, the test also checks the start and end
  // of the message.
  size_t warnings;
};

// Starts from a default Store and applies the change, so each case states only how it differs from
// a fresh store.
Store with(auto change) {
  Store s;
  change(s);
  return s;
}

// The loaded form of the row text that file_cases begins with: 2.5 seconds, 10 characters, tier
// "fast". Keep the two in step.
Perf perf_row(std::string model_state, std::optional<uint32_t> backend_ms) {
  Perf p;
  p.audio_s = 2.5f;
  p.chars = 10;
  p.tier = "fast";
  p.model_state = std::move(model_state);
  p.backend_ms = backend_ms;
  return p;
}

std::vector<FileCase> file_cases() {
  // Stops inside the inline table on purpose. A case closes it at once with "}]" or first appends
  // more fields.
  const std::string bucket = "[rollup.2026-10-01]\nperf = [{audio_s = 2.5, chars = 10, tier = \"fast\"";
  // A rejected file gives the whole default store, not the part that could be read. Unknown keys
  // are ignored, a missing model_state reads as "unknown", and latency_ms fills backend_ms, but a
  // missing tier or a consent entry without usage rejects the file. 4294967296 is one more than 32
  // bits hold. In the non-UTF-8 case, 0xc3 needs a continuation byte and 0x28 is not one; that
  // file yields the default without a message, like a missing file.
  return {
      {"missing", std::nullopt, Store{}, 0},
      {"not UTF-8", "enabled = true\ninstall_id = \"\xc3\x28\"\n", Store{}, 0},
      {"unknown root key", "enabled = true\ncolour = \"blue\"\n", with([](Store& s) { s.enabled = true; }), 0},
      {"enabled as text", "enabled = \"yes\"\n", Store{}, 1},
      {"consent without usage",
       "[[consent_pending]]\nterms_version = \"v1\"\naccepted_at = \"2026-10-01T08:00:00+00:00\"\nperformance = true\n",
       Store{}, 1},
      {"perf without model_state", bucket + "}]\n",
       with([](Store& s) { s.rollup["2026-10-01"].perf = {perf_row("unknown", std::nullopt)}; }), 0},
      {"perf without tier", "[rollup.2026-10-01]\nperf = [{audio_s = 2.5, chars = 10}]\n", Store{}, 1},
      {"latency_ms", bucket + ", model_state = \"cold\", latency_ms = 420}]\n",
       with([](Store& s) { s.rollup["2026-10-01"].perf = {perf_row("cold", 420)}; }), 0},
      {"negative repeats", "rivozuv_failure_repeats = -1\n", Store{}, 1},
      {"repeats beyond 32 bits", "rivozuv_failure_repeats = 4294967296\n", Store{}, 1},
      {"duplicate key", "enabled = true\nenabled = false\n", Store{}, 1},
      {"not TOML", "enabled = \n", Store{}, 1},
      {"only enabled", "enabled = true\n", with([](Store& s) { s.enabled = true; }), 0},
  };
}

TEST(TelemetryStore, HandWrittenFilesLoadAsTheirStoreOrTheDefault) {
  for (const auto& c : file_cases()) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto file = dir.path() / "telemetry.toml";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before load_from opens it.
    if (c.text) std::ofstream(file, std::ios::binary) << *c.text;

    LogCapture log;
    const Store loaded = Store::load_from(file);
    EXPECT_EQ(loaded, c.expected);
    const auto messages = log.messages();
    // Has to stop the test on a mismatch, because messages[0] is read next.
    ASSERT_EQ(messages.size(), c.warnings);
    if (c.warnings == 1) {
      // Only the fixed beginning and end are compared; the reason between the parentheses is left
      // open.
      EXPECT_TRUE(messages[0].starts_with(fmt::format("telemetry: parse {} failed (", file.string()))) << messages[0];
      EXPECT_TRUE(messages[0].ends_with("); starting fresh")) << messages[0];
    }
    // The next write keeps only what the store knows.
    EXPECT_EQ(store_text(loaded)->find("colour"), std::string::npos);
  }
}

// ------------------------------------------------------------ operations under a stepped clock

util::SystemTime at(std::string_view utc) {
  std::tm tm{};
  std::istringstream in{std::string(utc)};
  in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
  // timegm reads the fields as UTC. mktime would apply the time zone of the machine and shift the
  // dates the cases depend on.
  return util::SystemTime(std::chrono::seconds(timegm(&tm)));
}

// A snapshot of the state that the operation cases compare. Fields a case does not touch stay
// empty in both the result and the expectation, so an unexpected side effect on them shows up as
// well.
struct Seen {
  std::vector<std::string> dates;  // rollup keys, oldest first
  std::vector<std::string> heartbeats;
  std::string last_launch_date;
  std::optional<HeartbeatUndo> undo;
  std::vector<std::string> queue;  // heartbeat dates of the send queue, front first
  bool operator==(const Seen&) const = default;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// Seen. Only the ends and the size of the queue are printed, since one case holds 200 entries; two
// queues that differ in the middle print alike.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << fmt::format("dates [{}] heartbeats [{}] last '{}' undo {} queue {}..{} ({})", fmt::join(s.dates, " "),
                     fmt::join(s.heartbeats, " "), s.last_launch_date,
                     s.undo ? fmt::format("('{}', {})", s.undo->previous, s.undo->added) : "none",
                     s.queue.empty() ? "" : s.queue.front(), s.queue.empty() ? "" : s.queue.back(), s.queue.size());
}

// Holds references, so the clock and the zone must outlive it. Steps of 24 hours match calendar
// days only while the zone's offset stays the same; the runs here end by 14 October, before Paris
// leaves summer time.
struct Day {
  util::ManualClock& clock;
  const util::TimeZone& zone;
  // The local date now, then a day later.
  std::string next() {
    auto today = local_today(clock, zone);
    clock.advance(24h);
    return today;
  }
};

// Lists the rollup in its own iteration order, which the expectations take as oldest first. A
// queue entry without a heartbeat date appears as an empty string.
Seen seen(const Store& s, std::optional<HeartbeatUndo> undo = std::nullopt, const std::deque<Pending>& queue = {}) {
  Seen out{{}, s.heartbeats, s.last_launch_date, std::move(undo), {}};
  for (const auto& [date, bucket] : s.rollup) out.dates.push_back(date);
  for (const auto& p : queue) out.queue.push_back(p.heartbeat_date.value_or(""));
  return out;
}

// The start is given in UTC but the results are local dates, so a late evening start yields the
// next day first. The clock is left one day past the last date returned.
std::vector<std::string> dates_from(std::string_view first, int count, util::ManualClock& clock,
                                    const util::TimeZone& zone) {
  clock.set(at(first));
  Day day{clock, zone};
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(day.next());
  return out;
}

struct OpCase {
  std::string name;
  std::function<Seen(util::ManualClock&, const util::TimeZone&)> run;
  Seen expected;
};

std::vector<OpCase> op_cases() {
  // 22:30 UTC is already the next day in Paris (UTC+2 in September and October).
  const auto sixteen = [](util::ManualClock& clock, const util::TimeZone& zone) {
    // Gives 20 September to 5 October: 11 days in September and 5 in October.
    return dates_from("2026-09-19T22:30:00", 16, clock, zone);
  };
  // 22 to 30 September are 9 dates and 1 to 5 October another 5, which makes 14; pruning drops the
  // 20th and the 21st.
  std::vector<std::string> fourteen_newest;
  for (int d = 22; d <= 30; ++d) fourteen_newest.push_back(fmt::format("2026-09-{}", d));
  for (int d = 1; d <= 5; ++d) fourteen_newest.push_back(fmt::format("2026-10-0{}", d));
  // Without 22 September, the third of the days marked as sent.
  std::vector<std::string> thirteen_unsent(fourteen_newest.begin() + 1, fourteen_newest.end());

  return {
      {"local today is the zone's date", [](util::ManualClock& clock, const util::TimeZone& zone) {
         clock.set(at("2026-09-30T22:30:00"));
         Store s;
         // The field merely carries the date into the comparison: 22:30 UTC on 30 September is
         // 00:30 on 1 October in Paris.
         s.last_launch_date = local_today(clock, zone);
         return seen(s);
       }, {{}, {}, "2026-10-01", std::nullopt, {}}},
      {"16 unsent buckets keep the 14 newest", [=](util::ManualClock& clock, const util::TimeZone& zone) {
         Store s;
         for (const auto& d : sixteen(clock, zone)) s.rollup[d] = Bucket{};
         s.prune_buckets();
         return seen(s);
       }, {fourteen_newest, {}, "", std::nullopt, {}}},
      {"3 sent and 13 unsent keep the 13 unsent", [=](util::ManualClock& clock, const util::TimeZone& zone) {
         Store s;
         const auto days = sixteen(clock, zone);
         // Marks 20, 21 and 22 September as sent. The 22nd would still fit among the 14 newest,
         // yet it must go, so being sent counts and not age alone.
         for (size_t i = 0; i < days.size(); ++i) s.rollup[days[i]].sent = i == 0 || i == 1 || i == 2;
         s.prune_buckets();
         return seen(s);
       }, {thirteen_unsent, {}, "", std::nullopt, {}}},
      {"dates compare as text across a month", [](util::ManualClock& clock, const util::TimeZone& zone) {
         Store s;
         for (const auto& d : dates_from("2026-10-01T10:00:00", 14, clock, zone)) s.rollup[d] = Bucket{};
         // Added last although it is the oldest day, making 15 buckets. It must be the one
         // dropped, so pruning has to go by date and not by insertion: "2026-09-30" sorts before
         // "2026-10-01".
         s.rollup["2026-09-30"] = Bucket{};
         s.prune_buckets();
         return seen(s);
       }, {[] {
         std::vector<std::string> october;
         for (int d = 1; d <= 14; ++d) october.push_back(fmt::format("2026-10-{:02}", d));
         return october;
       }(), {}, "", std::nullopt, {}}},
      {"heartbeat twice a day", [](util::ManualClock& clock, const util::TimeZone& zone) {
         clock.set(at("2026-10-01T06:00:00"));
         Store s;
         s.queue_heartbeat(local_today(clock, zone));
         // From 08:00 to 20:00 in Paris, still the same day. The second call must add nothing and
         // return no undo.
         clock.advance(12h);
         const auto second = s.queue_heartbeat(local_today(clock, zone));
         return seen(s, second);
       }, {{}, {"2026-10-01"}, "2026-10-01", std::nullopt, {}}},
      {"first heartbeat of a day", [](util::ManualClock& clock, const util::TimeZone& zone) {
         clock.set(at("2026-10-01T06:00:00"));
         Store s;
         s.last_launch_date = "2026-09-30";
         const auto undo = s.queue_heartbeat(local_today(clock, zone));
         return seen(s, undo);
       }, {{}, {"2026-10-01"}, "2026-10-01", HeartbeatUndo{"2026-09-30", true}, {}}},
      {"clock set back", [](util::ManualClock& clock, const util::TimeZone& zone) {
         clock.set(at("2026-10-01T06:00:00"));
         Store s;
         s.heartbeats = {"2026-10-01"};
         s.last_launch_date = "2026-10-03";
         // The recorded launch lies in the future, yet it is moved to today. Today is already in
         // the list, so it is not added twice and the undo says false.
         const auto undo = s.queue_heartbeat(local_today(clock, zone));
         return seen(s, undo);
       }, {{}, {"2026-10-01"}, "2026-10-01", HeartbeatUndo{"2026-10-03", false}, {}}},
      {"revert after not added", [](util::ManualClock& clock, const util::TimeZone& zone) {
         clock.set(at("2026-10-01T06:00:00"));
         const auto today = local_today(clock, zone);
         Store s;
         s.heartbeats = {"2026-09-30", today};
         s.last_launch_date = "2026-10-03";
         const auto undo = s.queue_heartbeat(today);
         // Because added is false, today's entry was there before the call and must stay; only
         // last_launch_date goes back to 3 October.
         s.revert_heartbeat(today, undo->previous, undo->added);
         return seen(s);
       }, {{}, {"2026-09-30", "2026-10-01"}, "2026-10-03", std::nullopt, {}}},
      {"revert after added", [](util::ManualClock& clock, const util::TimeZone& zone) {
         clock.set(at("2026-10-01T06:00:00"));
         const auto today = local_today(clock, zone);
         Store s;
         s.heartbeats = {"2026-09-30"};
         s.last_launch_date = "2026-09-30";
         const auto undo = s.queue_heartbeat(today);
         // Here the call did add today's entry, so the revert removes it as well as restoring the
         // date.
         s.revert_heartbeat(today, undo->previous, undo->added);
         return seen(s);
       }, {{}, {"2026-09-30"}, "2026-09-30", std::nullopt, {}}},
      {"the 201st pending entry", [](util::ManualClock&, const util::TimeZone&) {
         std::deque<Pending> queue;
         // The numbers 1 to 201 stand in for dates to make the order visible. Entry 1 must be
         // dropped from the front, leaving 2 to 201, which is 200 entries.
         for (int i = 1; i <= 201; ++i) push_pending(queue, Pending{std::nullopt, fmt::format("{}", i), std::nullopt, {}});
         return seen(Store{}, std::nullopt, queue);
       }, {{}, {}, "", std::nullopt, [] {
         std::vector<std::string> kept;
         for (int i = 2; i <= 201; ++i) kept.push_back(fmt::format("{}", i));
         return kept;
       }()}},
  };
}

TEST(TelemetryStore, PruningHeartbeatsAndTheSendQueue) {
  const auto paris = stats::named_time_zone("Europe/Paris");
  ASSERT_NE(paris, nullptr);
  for (const auto& c : op_cases()) {
    SCOPED_TRACE(c.name);
    // A new clock for each case, so time advanced in one does not carry into the next.
    util::ManualClock clock;
    EXPECT_EQ(c.run(clock, *paris), c.expected);
  }
}

}  // namespace
}  // namespace brindor::telemetry
