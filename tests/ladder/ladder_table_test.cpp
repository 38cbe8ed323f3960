// The attempt ladder over a scripted host: every way a run can end, as a
// table of scripts and the outcomes they must give.
#include <gtest/gtest.h>

#include <array>

#include "dictation/attempt_ladder.h"
#include "scripted_host.h"
#include "util/log.h"

namespace brindor::ladder::test {
namespace {

using dictation::attempt_ladder::AttemptPlan;
using dictation::attempt_ladder::Rung;
using core::state::GuardCause;
using Swap = std::expected<void, std::string>;
using Catalog = std::expected<util::Json, std::string>;

const std::string kBig = "big-engine";
const std::string kSmall = "small-engine";

// "big-engine" needs 6 GB; "small-engine" (2 GB) is installed, "tiny-engine" (1 GB) is not.
util::Json usual_catalog() {
  // Each entry is a name, whether it is installed, and its footprint in GB. After big-engine
  // fails, small-engine at 2 GB is the choice: tiny-engine is lighter still, but being absent it
  // does not count.
  return catalog_of({{kBig, true, 6.0}, {kSmall, true, 2.0}, {"tiny-engine", false, 1.0}});
}
Catalog no_catalog() { return std::unexpected(std::string("connection refused")); }
Attempt said(std::string text) { return transcript(std::move(text)); }
Attempt failed(ClientError e) { return std::unexpected(std::move(e)); }
Attempt plain_error() { return failed(ClientError::transport("connection reset")); }

constexpr std::array<Rung, 2> kTwoCurrent{Rung::Current, Rung::Current};
constexpr std::array<Rung, 1> kOnlyLighter{Rung::Lighter};
// The flag decides whether a plain error may climb to the next rung. With false it ends the run,
// while a guard failure still climbs.
constexpr AttemptPlan kTwoCurrentStop{kTwoCurrent, false};
constexpr AttemptPlan kOnlyLighterPlan{kOnlyLighter, true};
constexpr AttemptPlan kEmptyPlan{{}, true};

// The defaults describe a hotkey retry whose pinned engine is already running and responsive, so
// that neither a swap nor a restart is needed.
struct Row {
  const char* name;
  AttemptPlan plan = dictation::attempt_ladder::kHotkeyRetry;
  std::optional<std::string> pinned = kBig;
  // On the pinned engine this leads to a restart in place. With another engine running, the swap
  // already brings a new process and no restart is added.
  bool unresponsive = false;
  std::optional<std::string> running = kBig;
  // Answers to successive swaps; where a row scripts none, the swap succeeds.
  std::vector<Swap> swaps;
  Swap restart = {};
  // Answers in the order of the reads. The first is the copy taken before the pinned attempt, the
  // second the live catalog read after that attempt has failed.
  std::vector<Catalog> catalogs;
  std::vector<Attempt> attempts;

  // Expected.
  std::string result;  // the transcript's text, or the error's display text
  bool delivered = false;
  // "user" for an attempt on the current engine, the engine's key for one on the lighter rung, and
  // empty when no attempt was started.
  std::optional<std::string> engine_used;
  // "none" means that no lighter engine came into play, also when none was installed. "rescued"
  // means it delivered, "skipped" that a guard stopped it too, and "failed" covers a plain error,
  // a failed swap and a run without a readable catalog.
  std::string fallback = "none";
  uint8_t attempts_started = 0;
  // Set once a swap is tried, even if it fails.
  bool swapped = false;
  std::optional<GuardCause> first_guard;
  std::vector<std::optional<std::string>> swapped_to;
  int restarts = 0;
  int catalog_reads = 0;
  // A failed swap or restart leaves the number as it was.
  uint64_t generation = 5;  // the host starts at 5; each swap or restart adds one
};

std::vector<Row> rows() {
  const auto memory = guard(GuardCause::NotEnoughMemory, kBig);
  const auto watchdog = guard(GuardCause::MemoryWatchdog, kSmall);
  std::vector<Row> r;
  r.push_back({.name = "first_attempt_delivers", .plan = dictation::attempt_ladder::kFirstAttempt, .pinned = std::nullopt,
               .attempts = {said("hello")}, .result = "hello", .delivered = true, .engine_used = "user",
               .attempts_started = 1});
  // Another engine is running here, yet nothing is swapped: a first attempt takes whatever engine
  // is there.
  r.push_back({.name = "first_attempt_fails_with_its_error", .plan = dictation::attempt_ladder::kFirstAttempt,
               .pinned = std::nullopt, .running = "other", .attempts = {plain_error()},
               .result = "transport error: connection reset", .engine_used = "user", .attempts_started = 1});
  r.push_back({.name = "first_attempt_guard_is_the_last_error", .plan = dictation::attempt_ladder::kFirstAttempt,
               .pinned = std::nullopt, .attempts = {failed(memory)},
               .result = "on-device transcription was stopped (not_enough_memory): stopped", .engine_used = "user",
               .attempts_started = 1, .first_guard = GuardCause::NotEnoughMemory});
  // The run ends before the host is asked for anything, so every counter stays at zero.
  r.push_back({.name = "retry_without_pinned_engine", .pinned = std::nullopt,
               .result = "backend error: retry ladder without a pinned engine"});
  // Without its pinned engine the run makes no attempt on the other one, and the swap's own
  // message becomes the result.
  r.push_back({.name = "pinned_swap_fails_and_ends_the_run", .running = "other",
               .swaps = {std::unexpected(std::string("model download in progress"))},
               .result = "transcription engine is not running: model download in progress", .swapped = true,
               .swapped_to = {kBig}, .generation = 5});
  // A failed restart ends the run before an attempt, just as a failed swap does, but does not
  // count as a swap.
  r.push_back({.name = "restart_in_place_fails_and_ends_the_run", .unresponsive = true,
               .restart = std::unexpected(std::string("not ready: server did not become ready within 10s")),
               .result = "transcription engine is not running: not ready: server did not become ready within 10s",
               .restarts = 1});
  // The catalog is read once even though the attempt succeeds, because the copy is taken
  // beforehand. The one swap moves the generation from 5 to 6.
  r.push_back({.name = "pinned_attempt_delivers_after_a_swap", .running = "other", .catalogs = {usual_catalog()},
               .attempts = {said("hello")}, .result = "hello", .delivered = true, .engine_used = "user",
               .attempts_started = 1, .swapped = true, .swapped_to = {kBig}, .catalog_reads = 1, .generation = 6});
  r.push_back({.name = "pinned_engine_already_running_neither_swaps_nor_restarts", .catalogs = {usual_catalog()},
               .attempts = {said("hello")}, .result = "hello", .delivered = true, .engine_used = "user",
               .attempts_started = 1, .catalog_reads = 1});
  // The restart moves the generation from 5 to 6 like a swap would, while the swapped flag stays
  // false.
  r.push_back({.name = "unresponsive_on_pinned_engine_restarts_in_place", .unresponsive = true,
               .catalogs = {usual_catalog()}, .attempts = {said("hello")}, .result = "hello", .delivered = true,
               .engine_used = "user", .attempts_started = 1, .restarts = 1, .catalog_reads = 1, .generation = 6});
  r.push_back({.name = "unresponsive_on_another_engine_swaps_only", .unresponsive = true, .running = "other",
               .catalogs = {usual_catalog()}, .attempts = {said("hello")}, .result = "hello", .delivered = true,
               .engine_used = "user", .attempts_started = 1, .swapped = true, .swapped_to = {kBig},
               .catalog_reads = 1, .generation = 6});
  // Neither the copy nor the live catalog can be read, so the fallback counts as failed. The
  // result is still the pinned attempt's error.
  r.push_back({.name = "pinned_fails_and_no_catalog_at_all", .catalogs = {no_catalog(), no_catalog()},
               .attempts = {failed(memory)},
               .result = "on-device transcription was stopped (not_enough_memory): stopped", .engine_used = "user",
               .fallback = "failed", .attempts_started = 1, .first_guard = GuardCause::NotEnoughMemory,
               .catalog_reads = 2});
  // Here the catalog is readable and simply offers nothing: small-engine is lighter but not
  // installed. The fallback therefore stays "none", in contrast to the row before.
  r.push_back({.name = "pinned_guard_and_nothing_lighter_installed",
               .catalogs = {catalog_of({{kBig, true, 6.0}, {kSmall, false, 2.0}})}, .attempts = {failed(memory)},
               .result = "on-device transcription was stopped (not_enough_memory): stopped", .engine_used = "user",
               .attempts_started = 1, .first_guard = GuardCause::NotEnoughMemory, .catalog_reads = 2});
  // The result is the later swap error and not the attempt's transport error. The engine used
  // stays "user", since the lighter engine never got an attempt.
  r.push_back({.name = "pinned_fails_and_the_lighter_swap_fails",
               .swaps = {std::unexpected(std::string("spawn: exec failed"))},
               .catalogs = {usual_catalog(), usual_catalog()}, .attempts = {plain_error()},
               .result = "transcription engine is not running: spawn: exec failed", .engine_used = "user",
               .fallback = "failed", .attempts_started = 1, .swapped = true, .swapped_to = {kSmall},
               .catalog_reads = 2});
  // The first guard is reported even though the run delivers, so the caller can still tell why the
  // lighter engine was needed.
  r.push_back({.name = "pinned_fails_and_the_lighter_engine_rescues", .catalogs = {usual_catalog(), usual_catalog()},
               .attempts = {failed(memory), said("rescued text")}, .result = "rescued text", .delivered = true,
               .engine_used = kSmall, .fallback = "rescued", .attempts_started = 2, .swapped = true,
               .first_guard = GuardCause::NotEnoughMemory, .swapped_to = {kSmall}, .catalog_reads = 2,
               .generation = 6});
  // The two causes go to different places: the result shows the last one, memory_watchdog, while
  // first_guard keeps not_enough_memory.
  r.push_back({.name = "both_stopped_by_guards_keeps_the_first_cause",
               .catalogs = {usual_catalog(), usual_catalog()}, .attempts = {failed(memory), failed(watchdog)},
               .result = "on-device transcription was stopped (memory_watchdog): stopped", .engine_used = kSmall,
               .fallback = "skipped", .attempts_started = 2, .swapped = true,
               .first_guard = GuardCause::NotEnoughMemory, .swapped_to = {kSmall}, .catalog_reads = 2,
               .generation = 6});
  // Two swaps, first to the pinned engine and then to the lighter one, take the generation from 5
  // over 6 to 7.
  r.push_back({.name = "lighter_plain_error_is_failed", .running = "other",
               .catalogs = {usual_catalog(), usual_catalog()}, .attempts = {plain_error(), plain_error()},
               .result = "transport error: connection reset", .engine_used = kSmall, .fallback = "failed",
               .attempts_started = 2, .swapped = true, .swapped_to = {kBig, kSmall}, .catalog_reads = 2,
               .generation = 7});
  // The second scripted answer must remain unused; it would deliver if the run climbed after the
  // plain error.
  r.push_back({.name = "plain_error_without_keep_going_ends_the_run", .plan = kTwoCurrentStop,
               .pinned = std::nullopt, .attempts = {plain_error(), said("never")},
               .result = "transport error: connection reset", .engine_used = "user", .attempts_started = 1});
  // Same plan as the row above, but a guard stopped the first attempt, and that climbs whatever
  // the flag says.
  r.push_back({.name = "guard_without_keep_going_still_climbs", .plan = kTwoCurrentStop, .pinned = std::nullopt,
               .attempts = {failed(memory), said("second")}, .result = "second", .delivered = true,
               .engine_used = "user", .attempts_started = 2, .first_guard = GuardCause::NotEnoughMemory});
  // Lighter has no meaning without a pinned engine to compare with, so the rung falls away and the
  // run ends like one with an empty plan.
  r.push_back({.name = "lighter_alone_without_pinned_engine_is_empty", .plan = kOnlyLighterPlan,
               .pinned = std::nullopt, .result = "backend error: empty attempt ladder"});
  r.push_back({.name = "empty_plan", .plan = kEmptyPlan, .result = "backend error: empty attempt ladder"});
  // The live catalog gives no footprint for big-engine, so nothing in it can be judged lighter.
  // The copy says 6 GB and leads to small-engine, not to the mid-engine that only the live catalog
  // lists.
  r.push_back({.name = "live_catalog_without_footprint_yields_to_the_copy",
               .catalogs = {usual_catalog(), catalog_of({{kBig, true, std::nullopt}, {"mid-engine", true, 4.0}})},
               .attempts = {failed(memory), said("from copy")}, .result = "from copy", .delivered = true,
               .engine_used = kSmall, .fallback = "rescued", .attempts_started = 2, .swapped = true,
               .first_guard = GuardCause::NotEnoughMemory, .swapped_to = {kSmall}, .catalog_reads = 2,
               .generation = 6});
  // small-engine is installed at 2 GB, but with the pinned footprint unknown and no copy to ask,
  // it cannot count as lighter.
  r.push_back({.name = "live_catalog_without_footprint_and_no_copy_finds_nothing",
               .catalogs = {no_catalog(), catalog_of({{kBig, true, std::nullopt}, {kSmall, true, 2.0}})},
               .attempts = {failed(memory)},
               .result = "on-device transcription was stopped (not_enough_memory): stopped", .engine_used = "user",
               .attempts_started = 1, .first_guard = GuardCause::NotEnoughMemory, .catalog_reads = 2});
  r.push_back({.name = "live_catalog_unreadable_uses_the_copy", .catalogs = {usual_catalog(), no_catalog()},
               .attempts = {plain_error(), said("copy rescue")}, .result = "copy rescue", .delivered = true,
               .engine_used = kSmall, .fallback = "rescued", .attempts_started = 2, .swapped = true,
               .swapped_to = {kSmall}, .catalog_reads = 2, .generation = 6});
  // Both candidates need 2 GB. b-engine wins by its place in the catalog, where an order by name
  // would have picked a-engine.
  r.push_back({.name = "equal_footprints_try_the_first_listed",
               .catalogs = {no_catalog(), catalog_of({{kBig, true, 6.0}, {"b-engine", true, 2.0}, {"a-engine", true, 2.0}})},
               .attempts = {failed(memory), said("first listed")}, .result = "first listed", .delivered = true,
               .engine_used = "b-engine", .fallback = "rescued", .attempts_started = 2, .swapped = true,
               .first_guard = GuardCause::NotEnoughMemory, .swapped_to = {"b-engine"}, .catalog_reads = 2,
               .generation = 6});
  return r;
}

// Makes a failing case print its name instead of the bytes of the whole row.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class LadderTable : public ::testing::TestWithParam<Row> {};

TEST_P(LadderTable, RunEndsAsScripted) {
  const Row& row = GetParam();
  ScriptedHost host;
  host.running_key = row.running;
  // The scripts are copied into the host, because the row is shared and const while the host works
  // through its own lists.
  host.swaps.assign(row.swaps.begin(), row.swaps.end());
  host.restart = row.restart;
  host.catalogs.assign(row.catalogs.begin(), row.catalogs.end());
  host.attempts.assign(row.attempts.begin(), row.attempts.end());
  // Handed to the ladder by reference, next to the flag in the outcome; both are checked below and
  // have to agree.
  std::atomic<bool> swapped{false};

  auto out = dictation::attempt_ladder::transcribe_ladder(std::vector<uint8_t>(640, 7), row.plan, host, "s1", "en",
                                             "ws://127.0.0.1:9/ws/transcribe", swapped, row.pinned, row.unresponsive);

  // Checked first and fatally, with the text or error in the message, since the remaining fields
  // say little once the run has ended the wrong way.
  ASSERT_EQ(out.result.has_value(), row.delivered) << (out.result ? out.result->text : out.result.error().display());
  EXPECT_EQ(out.result ? out.result->text : out.result.error().display(), row.result);
  EXPECT_EQ(out.engine_used, row.engine_used);
  EXPECT_EQ(out.fallback, row.fallback);
  EXPECT_EQ(out.attempts, row.attempts_started);
  // Ties the reported number to the requests the host actually received.
  EXPECT_EQ(out.attempts, host.seen.size());
  EXPECT_EQ(out.engine_swapped, row.swapped);
  EXPECT_EQ(swapped.load(), row.swapped);
  EXPECT_EQ(out.first_guard, row.first_guard);
  EXPECT_EQ(host.swapped_to, row.swapped_to);
  EXPECT_EQ(host.restarts, row.restarts);
  EXPECT_EQ(host.catalog_reads, row.catalog_reads);
  EXPECT_EQ(out.attempt_generation, row.generation);
}

INSTANTIATE_TEST_SUITE_P(Rows, LadderTable, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// The clip reaches every attempt whole; only the last rung gets the caller's own buffer.
TEST(Ladder, EveryRungReadsTheCallersBufferWithoutACopy) {
  ScriptedHost host;
  host.running_key = kBig;
  host.catalogs = {usual_catalog(), usual_catalog()};
  host.attempts = {failed(guard(GuardCause::Timeout, kBig, false)), said("ok")};
  std::vector<uint8_t> clip(3200);
  // Since 31 is odd, the values run through all 256 bytes before they repeat; index 9, for
  // example, gives 279, stored as 23. A shifted or shortened clip would therefore not compare
  // equal.
  for (size_t i = 0; i < clip.size(); ++i) clip[i] = static_cast<uint8_t>(i * 31);
  const std::vector<uint8_t> expected = clip;
  // Taken before the move. Moving a vector hands over its storage, so the address stays valid and
  // both attempts must report it.
  const uint8_t* own = clip.data();
  std::atomic<bool> swapped{false};

  auto out = dictation::attempt_ladder::transcribe_ladder(std::move(clip), dictation::attempt_ladder::kHotkeyRetry, host, "s2", "fr",
                                             "ws://127.0.0.1:9/ws/transcribe", swapped, kBig, false);

  ASSERT_TRUE(out.result.has_value());
  ASSERT_EQ(host.seen.size(), 2u);
  EXPECT_EQ(host.seen[0].data, own);
  EXPECT_EQ(host.seen[1].data, own);
  // Equal addresses alone would not show a buffer changed between the attempts, so the contents
  // are compared too.
  EXPECT_EQ(host.seen[0].audio, expected);
  EXPECT_EQ(host.seen[1].audio, expected);
}

TEST(Ladder, AttemptsCarryTheCeilingSessionAndLanguage) {
  ScriptedHost host;
  host.attempts = {said("ok")};
  // Left at its defaults, which pins them: a margin of 15 s and a fallback ceiling of 195 s have
  // to reach the request.
  dictation::attempt_ladder::LadderLimits limits;
  auto out = dictation::attempt_ladder::transcribe_first_attempt(std::vector<uint8_t>(64), host, "s3", "de", "ws://x/ws", limits);
  ASSERT_TRUE(out.result.has_value());
  ASSERT_EQ(host.seen.size(), 1u);
  const auto& req = host.seen[0].request;
  EXPECT_EQ(req.server, "ws://x/ws");
  EXPECT_EQ(req.session_id, "s3");
  EXPECT_EQ(req.language, "de");
  EXPECT_EQ(req.margin, std::chrono::seconds(15));
  EXPECT_EQ(req.fallback_ceiling, std::chrono::seconds(195));
}

// Progress: none at each attempt's start and at the lighter rung, the
// candidate's label on the lighter side, and every frame with its record.
TEST(Ladder, ProgressEventsNameTheEngineOfEachStep) {
  ScriptedHost host;
  host.running_key = kBig;
  host.catalogs = {usual_catalog(), catalog_of({{kBig, true, 6.0}, {"parakeet-small", true, 2.0}})};
  host.attempts = {failed(guard(GuardCause::MemoryWatchdog)), said("ok")};
  // The host reports this frame in both attempts, which is why a call with a record appears twice
  // in the expected list.
  host.progress_frame = inference::transport::ProgressRecord{"parakeet-small", 1, 2, 1.0, 2.0};
  std::atomic<bool> swapped{false};

  auto out = dictation::attempt_ladder::transcribe_ladder(std::vector<uint8_t>(64), dictation::attempt_ladder::kHotkeyRetry, host, "s4", "en",
                                             "ws://x/ws", swapped, kBig, false);

  ASSERT_TRUE(out.result.has_value());
  const std::optional<std::string> none;
  const std::optional<std::string> label = "Parakeet";
  // The pinned attempt gives its start and its frame, both without a label. The lighter side gives
  // two calls without a record, one for the rung and one for the attempt's start, and then its
  // frame, all labelled "Parakeet" for parakeet-small.
  EXPECT_EQ(host.progress, (std::vector<ProgressCall>{
                               {none, false}, {none, true}, {label, false}, {label, false}, {label, true}}));
}

TEST(Ladder, GuardLinesNameTheStoppedEngineInItsOptionalForm) {
  auto sink = std::make_shared<util::log::CaptureSink>();
  util::log::set_max_level(util::log::Level::Info);
  util::log::install({sink});
  ScriptedHost host;
  host.running_key = kBig;
  // Only big-engine is listed in the live catalog, so the run ends with the line about nothing
  // lighter.
  host.catalogs = {usual_catalog(), catalog_of({{kBig, true, 6.0}})};
  // The quotes in the name test the escaping: big "x" has to be logged as Some("big \"x\"").
  host.attempts = {failed(guard(GuardCause::NotEnoughMemory, "big \"x\""))};
  std::atomic<bool> swapped{false};
  (void)dictation::attempt_ladder::transcribe_ladder({}, dictation::attempt_ladder::kHotkeyRetry, host, "s5", "en", "ws://x/ws", swapped, kBig,
                                        false);
  ScriptedHost bare;
  // This guard names no engine, which has to come out as None and not as an empty name.
  bare.attempts = {failed(guard(GuardCause::Timeout))};
  (void)dictation::attempt_ladder::transcribe_first_attempt({}, bare, "s6", "en", "ws://x/ws");
  // Taken out before the checks; the sink keeps what it captured and is read directly.
  util::log::install({});

  EXPECT_TRUE(sink->contains("session=s5 ladder: on-device guard (not_enough_memory) on Some(\"big \\\"x\\\"\"): stopped"));
  EXPECT_TRUE(sink->contains("session=s5 ladder: nothing lighter than big-engine installed"));
  EXPECT_TRUE(sink->contains("session=s6 ladder: on-device guard (timeout) on None: stopped"));
}

// A host that throws does not escape the ladder: the run answers an error,
// so a caller's claim on the recorder is released on its ordinary path.
TEST(Ladder, AnExceptionFromTheHostBecomesTheResult) {
  ScriptedHost host;
  host.throw_in_transcribe = true;
  auto out = dictation::attempt_ladder::transcribe_first_attempt(std::vector<uint8_t>(64), host, "s7", "en", "ws://x/ws");
  ASSERT_FALSE(out.result.has_value());
  EXPECT_EQ(out.result.error().kind, ClientError::Kind::Backend);
  EXPECT_EQ(out.result.error().display(), "backend error: the attempt ladder stopped: boom");
  // The attempt is counted although the host threw during it, and the engine it ran on is still
  // reported.
  EXPECT_EQ(out.attempts, 1);
  EXPECT_EQ(out.engine_used, "user");
}

}  // namespace
}  // namespace brindor::ladder::test
