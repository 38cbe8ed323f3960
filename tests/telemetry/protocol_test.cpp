/*
 * Checks the events as they are sent: their JSON text, the values left out, rounded or replaced,
 * and what remains of them under the two switches. Most tests build an event from a fixed envelope
 * and compare either the dumped text, where key order counts, or single properties. The switch
 * tests then pass the same events through gate_view, which returns an event whole, cut down, or
 * not at all. The remaining tests cover the envelope's system facts, timestamps, the choice of
 * endpoint and the text of a transport error.
 */
#include "telemetry/protocol.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/sim/sim_system_facts.h"

namespace brindor::telemetry {
namespace {

using nlohmann::json;

// The architecture isn't set here; it comes from the default and appears as mac_arch in the dumps
// below.
Envelope sample_envelope() {
  return {.app_version = "1.2.3", .os_version = "12", .hw_model = "Box", .chip = "Cpu", .ram_gb = 16};
}

TEST(TelemetryProtocol, EnvelopeFromSystemFacts) {
  platform::sim::SimSystemFacts facts;
  // The blank and newline around the version are trimmed, and 17,179,869,184 bytes are exactly 16
  // * 2^30.
  facts.set({.os_product_version = " 12\n", .hardware_model = "Box 1", .memory_bytes = 17'179'869'184ull,
             .cpu_brand = "Cpu X"});
  EXPECT_EQ(Envelope::capture(facts, "1.2.3"),
            (Envelope{.app_version = "1.2.3", .os_version = "12", .hw_model = "Box 1", .chip = "Cpu X", .ram_gb = 16}));

  // One byte short of 16 GiB gives 15, so memory is rounded down to whole GiB. A version made of
  // blanks counts as not given.
  facts.set({.os_product_version = "  ", .memory_bytes = (16ull << 30) - 1});
  EXPECT_EQ(Envelope::capture(facts, ""), (Envelope{.ram_gb = 15}));
  facts.set({});
  auto blank = Envelope::capture(facts, "");
  // With no facts at all, the result equals a default envelope, including the version "0.0.0" that
  // replaces an empty one.
  EXPECT_EQ(blank, Envelope{});
  EXPECT_EQ(blank.app_version, "0.0.0");
  EXPECT_EQ(blank.arch, "aarch64");
}

TEST(TelemetryProtocol, TimestampsInUtcWithNumericOffset) {
  using namespace std::chrono;
  const util::SystemTime base{seconds(1'750'000'000)};
  struct Case {
    nanoseconds offset;
    const char* text;
  };
  // The fraction takes the shortest of 0, 3, 6 or 9 digits that loses nothing: 5 ms gives .005,
  // and 120 microseconds give .000120 with the trailing zero kept.
  for (const auto& c : std::vector<Case>{{nanoseconds(0), "2025-06-15T15:06:40+00:00"},
                                         {milliseconds(5), "2025-06-15T15:06:40.005+00:00"},
                                         {microseconds(120), "2025-06-15T15:06:40.000120+00:00"},
                                         {nanoseconds(7), "2025-06-15T15:06:40.000000007+00:00"},
                                         {nanoseconds(123'456'789), "2025-06-15T15:06:40.123456789+00:00"}}) {
    // The cast goes to the system clock's own unit. The 7 ns case needs that unit to be
    // nanoseconds; a coarser clock would cut it to 0.
    EXPECT_EQ(rfc3339_utc(base + duration_cast<system_clock::duration>(c.offset)), c.text);
  }
}

TEST(TelemetryProtocol, EventKeysInByteOrderAndOwnPropertiesWin) {
  // The event's own "chip" collides with the envelope's on purpose, and "mine" must win. The other
  // two keys show the byte order: "$" sorts before capitals, and capitals before small letters.
  auto event = build_event("x", "id-1", sample_envelope(), json{{"chip", "mine"}, {"Zeta", 1}, {"$a", 2}},
                           "2025-01-01T00:00:00+00:00");
  EXPECT_EQ(event.dump(),
            R"({"distinct_id":"id-1","event":"x","properties":{"$a":2,"$geoip_disable":true,"Zeta":1,)"
            R"("app_version":"1.2.3","chip":"mine","hw_model":"Box","mac_arch":"aarch64","os_version":"12",)"
            R"("ram_gb":16},"timestamp":"2025-01-01T00:00:00+00:00"})");
  // The first 30 characters reach just past the opening bracket of the batch, so the check doesn't
  // repeat the event's text.
  EXPECT_EQ(batch_body("phc_key", {event}).dump().substr(0, 30), R"({"api_key":"phc_key","batch":[)");
}

TEST(TelemetryProtocol, TermsConsentCarriesItsOwnTimeAndNoDeviceFacts) {
  // The builder takes neither an envelope nor a time. The timestamp is the moment of acceptance,
  // so a consent delivered late still shows when it was given.
  auto event = terms_consent_event("inst", {.terms_version = "3", .accepted_at = "2025-02-03T04:05:06.789+00:00",
                                            .usage = true, .performance = false});
  EXPECT_EQ(event.dump(),
            R"({"distinct_id":"inst","event":"terms_consent","properties":{"$geoip_disable":true,)"
            R"("$process_person_profile":false,"accepted_at":"2025-02-03T04:05:06.789+00:00",)"
            R"("performance_statistics":false,"terms_version":"3","usage_statistics":true},)"
            R"("timestamp":"2025-02-03T04:05:06.789+00:00"})");
}

// Mixes values that must pass with ones that must be dropped or replaced: an unknown counter name,
// an odd language, a download source outside the list, and a source on a step that has just
// started. The labels and some optional fields stay unset to show how gaps are sent.
Bucket full_bucket() {
  Bucket b;
  b.snippet_expansions = 3;
  b.dictionary_words = 7;
  b.rivozuv_accepted = 2;
  b.mic_permission = true;
  b.rivozuv = {{"accepted_term", 4}, {"not_a_counter", 9}};
  b.rivozuv_optin_age = "8-30";
  Perf p;
  p.outcome = "success";
  p.audio_s = 1.26f;
  p.chars = 12;
  p.backend_ms = 300;
  p.tier = "fast";
  p.model_key = "base.en";
  p.language_setting = "xx-unknown";
  b.perf = {p};
  b.downloads = {{.key = "base.en", .phase = "started", .duration_s = 1.04f, .source = "bundle"},
                 {.key = "base.en", .phase = "completed", .source = "somewhere", .fallback = false}};
  b.memory = {{.app_footprint_mb = 100, .model_key = "base.en"}};
  return b;
}

TEST(TelemetryProtocol, DailyRollupWithItsRows) {
  auto event = rollup_event("inst", sample_envelope(), "2025-01-02", full_bucket(), "t");
  const json& p = event["properties"];
  EXPECT_EQ(event["event"], "dictation_daily_rollup");
  EXPECT_EQ(p["date"], "2025-01-02");
  // An unset label is sent as "unknown", whereas an unset optional count or permission, as checked
  // further down, is left out.
  EXPECT_EQ(p["backend"], "unknown");
  EXPECT_EQ(p["model_tier"], "unknown");
  EXPECT_EQ(p["snippet_expansion_count"], 3);
  EXPECT_EQ(p["dictionary_word_count"], 7);
  EXPECT_EQ(p["rivozuv_accepted_count"], 2);
  EXPECT_FALSE(p.contains("rivozuv_dismissed_count"));
  EXPECT_EQ(p["mic_permission"], true);
  EXPECT_FALSE(p.contains("event_tap_ok"));
  EXPECT_EQ(p["rivozuv_accepted_term"], 4);
  EXPECT_FALSE(p.contains("rivozuv_not_a_counter"));
  EXPECT_EQ(p["rivozuv_optin_age"], "8-30");
  // No row was dropped, and a count of zero isn't sent.
  EXPECT_FALSE(p.contains("perf_dropped"));
  // 1.26 s is rounded to 1.3, "xx-unknown" becomes "other", and the unset memory pressure and
  // model state read "unknown".
  EXPECT_EQ(p["perf"].dump(),
            R"([{"audio_s":1.3,"backend_ms":300,"chars":12,"language_setting":"other","memory_pressure":"unknown",)"
            R"("model_key":"base.en","model_state":"unknown","outcome":"success","tier":"fast"}])");
  // The started row loses its source, and 1.04 s becomes 1.0. In the finished row "somewhere"
  // becomes "none", and a fallback of false is still sent because it was set.
  EXPECT_EQ(p["model_downloads"].dump(),
            R"([{"duration_s":1.0,"model":"base.en","phase":"started"},)"
            R"({"fallback":false,"model":"base.en","phase":"completed","source":"none"}])");
  EXPECT_EQ(p["memory"].dump(), R"([{"app_footprint_mb":100,"model_key":"base.en"}])");

  auto empty = rollup_event("inst", sample_envelope(), "2025-01-02", Bucket{}, "t");
  // The performance rows are sent even as an empty list, unlike downloads and memory, whose keys
  // disappear when there are none.
  EXPECT_EQ(empty["properties"]["perf"], json::array());
  EXPECT_FALSE(empty["properties"].contains("model_downloads"));
  EXPECT_FALSE(empty["properties"].contains("memory"));
}

TEST(TelemetryProtocol, RivozuvRunReportsOnlyKnownFailureKindsOfFailedRuns) {
  const Envelope env = sample_envelope();
  // Cents are rounded to two decimals, 1.236 to 1.24, and seconds to one, 2.26 to 2.3.
  RivozuvRunReport run{.engine = "e", .engine_kind = "k", .spend_cents = 1.236, .outcome = "failed",
                       .failure_kind = "timeout", .duration_s = 2.26, .suggestions = 3};
  auto p = rivozuv_run_event("i", env, run, 2, "t")["properties"];
  EXPECT_EQ(p["spend_cents"], 1.24);
  EXPECT_EQ(p["duration_s"], 2.3);
  EXPECT_EQ(p["repeats"], 2);
  EXPECT_EQ(p["failure_kind"], "timeout");
  // An unknown kind is dropped even though the run failed. The next step turns this round: a known
  // kind is dropped because the run counts as partial, not failed.
  run.failure_kind = "weird";
  EXPECT_FALSE(rivozuv_run_event("i", env, run, 0, "t")["properties"].contains("failure_kind"));
  run.failure_kind = "timeout";
  run.outcome = "partial";
  p = rivozuv_run_event("i", env, run, 0, "t")["properties"];
  EXPECT_FALSE(p.contains("failure_kind"));
  // Zero repeats are left out, which keeps the ordinary event short.
  EXPECT_FALSE(p.contains("repeats"));
}

// One event of each name, built as the catalogue builds them.
std::vector<json> one_of_each() {
  const Envelope env = sample_envelope();
  // Every name built here needs an entry in the expect map of each switch case below; at() throws
  // for a missing one.
  return {
      app_launched_event("i", env, "2025-01-01", "t"),
      rollup_event("i", env, "2025-01-01", full_bucket(), "t"),
      error_event("i", env, {.code = "c", .backend = "b", .fallback = "f", .retry_attempts = 2}, "t"),
      rivozuv_run_event("i", env, {.engine = "e", .engine_kind = "k", .outcome = "completed"}, 0, "t"),
      terms_consent_event("i", {.terms_version = "1", .accepted_at = "t"}),
      pack_interest_event("fresh", env, "t"),
      try_it_finished_event("i", env, "under_5", "none", "skip", "t"),
      feedback_failed_event("i", env, "upload", std::nullopt, true, "t"),
  };
}

TEST(TelemetryProtocol, SwitchGateOverEveryEvent) {
  // What each switch combination sends: "whole", "cut" or "dropped".
  struct Case {
    bool usage, performance;
    // Consent and pack_interest are "whole" in all four combinations, so neither switch holds them
    // back. The rollup is the one event that can be "cut", and only with usage off and performance
    // on.
    std::map<std::string, std::string> expect;
  };
  const std::vector<Case> cases = {
      {true, true, {{"app_launched", "whole"}, {"dictation_daily_rollup", "whole"}, {"error_event", "whole"},
                    {"rivozuv_run", "whole"}, {"terms_consent", "whole"}, {"pack_interest", "whole"},
                    {"try_it_finished", "whole"}, {"feedback_failed", "whole"}}},
      {false, false, {{"app_launched", "dropped"}, {"dictation_daily_rollup", "dropped"}, {"error_event", "dropped"},
                      {"rivozuv_run", "dropped"}, {"terms_consent", "whole"}, {"pack_interest", "whole"},
                      {"try_it_finished", "dropped"}, {"feedback_failed", "dropped"}}},
      {true, false, {{"app_launched", "whole"}, {"dictation_daily_rollup", "dropped"}, {"error_event", "dropped"},
                     {"rivozuv_run", "dropped"}, {"terms_consent", "whole"}, {"pack_interest", "whole"},
                     {"try_it_finished", "whole"}, {"feedback_failed", "whole"}}},
      {false, true, {{"app_launched", "dropped"}, {"dictation_daily_rollup", "cut"}, {"error_event", "whole"},
                     {"rivozuv_run", "whole"}, {"terms_consent", "whole"}, {"pack_interest", "whole"},
                     {"try_it_finished", "dropped"}, {"feedback_failed", "dropped"}}},
  };
  for (const auto& c : cases) {
    for (const auto& event : one_of_each()) {
      const std::string name = event["event"];
      SCOPED_TRACE(fmt::format("usage {} performance {} {}", c.usage, c.performance, name));
      auto view = gate_view(event, c.usage, c.performance);
      // The lookup goes by the event's own name, so the order of the list doesn't matter.
      const std::string& want = c.expect.at(name);
      if (want == "dropped") {
        EXPECT_FALSE(view.has_value());
      } else if (want == "whole") {
        ASSERT_TRUE(view.has_value());
        EXPECT_EQ(*view, event);
      } else {
        ASSERT_TRUE(view.has_value());
        // Shows just that something was removed; the next test pins down what is left.
        EXPECT_NE(*view, event);
      }
    }
  }
  // An event without a name is dropped even with both switches on, since no rule can be found for
  // it.
  EXPECT_FALSE(gate_view(json{{"properties", json::object()}}, true, true).has_value());
}

TEST(TelemetryProtocol, CutDownRollupKeepsDeviceFactsAndPerformanceFigures) {
  auto view = gate_view(rollup_event("i", sample_envelope(), "2025-01-01", full_bucket(), "t"), false, true);
  ASSERT_TRUE(view.has_value());
  std::vector<std::string> keys;
  for (auto it = (*view)["properties"].begin(); it != (*view)["properties"].end(); ++it) keys.push_back(it.key());
  // Compared with the full rollup, the snippet and dictionary counts and the rivozuv entries are
  // gone. The list is complete, so a property newly let through with usage off fails here until it
  // is added.
  EXPECT_EQ(keys, (std::vector<std::string>{"$geoip_disable", "app_version", "backend", "chip", "date", "hw_model",
                                            "mac_arch", "memory", "mic_permission", "model_downloads", "model_tier",
                                            "os_version", "perf", "ram_gb"}));
  // Usage data inside a row is removed as well, while the figures beside it stay.
  EXPECT_FALSE((*view)["properties"]["perf"][0].contains("language_setting"));
  EXPECT_EQ((*view)["properties"]["perf"][0]["backend_ms"], 300);
  EXPECT_EQ((*view)["timestamp"], "t");
  // With these switches an error event is normally sent whole; this one has no properties and is
  // dropped.
  EXPECT_FALSE(gate_view(json{{"event", "error_event"}}, false, true).has_value());
}

TEST(TelemetryProtocol, EndpointVariableWinsEvenWhenEmpty) {
  // Stands in for the process environment and answers to one name alone, so a lookup under another
  // name would yield the built-in address and fail the second check.
  auto env = [](std::optional<std::string> v) {
    return [v](std::string_view name) { return name == kEndpointVariable ? v : std::nullopt; };
  };
  EXPECT_EQ(resolve_endpoint("https://built.in/batch", env(std::nullopt)), "https://built.in/batch");
  EXPECT_EQ(resolve_endpoint("https://built.in/batch", env("http://127.0.0.1:9/b")), "http://127.0.0.1:9/b");
  // Set but empty differs from unset: it gives an empty endpoint and doesn't fall back to the
  // built-in one.
  EXPECT_EQ(resolve_endpoint("https://built.in/batch", env("")), "");
}

TEST(TelemetryProtocol, ErrorChainNamesTheKindThenTheCause) {
  EXPECT_EQ(error_chain({util::HttpErrorKind::Timeout, "Operation timed out after 10000 ms"}),
            "timeout: Operation timed out after 10000 ms");
  // Without a cause the kind stands alone, with no colon after it.
  EXPECT_EQ(error_chain({util::HttpErrorKind::Connect, ""}), "connect");
}

}  // namespace
}  // namespace brindor::telemetry
