// The segment timer in virtual time: a scheduler the test pumps, a manual
// clock it moves, the real recorder record, and a host that records what the
// timer asked of the application.
#include "dictation/segment_timer.h"

#include <map>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "util/channel.h"
#include "util/time.h"

namespace brindor::dictation::long_recording {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// One entry of the host's event log. What `detail` holds depends on `what`: the outcome for
// "abandon", the reason for "stopped", the clip's session id for "pipeline", and nothing for the
// others.
struct Happened {
  std::string what;     // "cut", "prompt", "stopped", "skip", "abandon", "pipeline"
  uint64_t at_s = 0;    // seconds since the take began
  uint32_t segment = 0;
  std::string detail;
};

// Scheduled jobs wait in a map keyed by virtual time and run only inside run_until, on the test's
// own thread, so each run comes out the same. The fault switches below are read when the timer
// calls in, so a test may flip them between two calls of run_until.
class VirtualHost final : public TimerHost {
 public:
  VirtualHost() : recorder_(clock_) {}

  const util::Clock& clock() const override { return clock_; }
  Durations durations() const override { return durations_; }
  core::state::AppState& recorder() override { return recorder_; }
  // An instant already past is moved up to now, so the clock never has to go back. Jobs with the
  // same instant run in the order they were added, since a multimap puts an equal key behind the
  // ones it has.
  void run_at(Instant when, std::function<void()> job) override { jobs_.emplace(std::max(when, now()), std::move(job)); }
  // Queued for the current instant and not run inline, so the caller returns before its job
  // starts, as it would with a real worker.
  bool run_blocking(std::function<void()> job) override {
    jobs_.emplace(now(), std::move(job));
    return true;
  }
  // The claim carries nothing this host reads, so the entry has segment 0; tests compare only the
  // outcome text.
  void abandon_cut(CutClaim, std::string_view outcome) override { log("abandon", 0, std::string(outcome)); }
  void emit_prompt(const LongRecordingPrompt& p) override {
    prompts.push_back(p);
    log("prompt", p.segment_index);
  }
  void emit_stopped(const LongRecordingStopped& s) override { log("stopped", s.segment_index, s.reason); }
  void spawn_cut_pipeline(CutSegment segment) override {
    // The recorder has already moved on to the next segment when the pipeline is spawned, so the
    // user's stop has to name `segment + 1`.
    if (stop_before_spawn_fails) {
      (void)recorder_.try_finish_listening_segment(id, segment.segment + 1);
      throw std::runtime_error("no thread for the clip");
    }
    if (fail_pipeline_spawn) throw std::runtime_error("no thread for the clip");
    log("pipeline", segment.segment, segment.session_id);
  }
  // The throw comes before the log entry, so a failed claim leaves no "cut". Every cut time the
  // tests compare is the time of a claim that went through.
  CutClaim claim_cut(const std::string&, uint32_t segment) override {
    if (fail_claim) throw std::runtime_error("claim broke");
    log("cut", segment);
    return {};
  }
  // The answer is sent before the handle is returned, so nobody has to wait for an audio thread.
  // With the default head the clip is 32,000 samples at 16,000 per second, which is 2 s.
  audio::CutHandle request_cut() override {
    auto [tx, rx] = util::make_oneshot<std::expected<audio::CutHead, core::error::ClientError>>();
    if (cut_fails) {
      tx.send(std::unexpected(core::error::ClientError::audio("device lost")));
    } else {
      audio::CutHead head;
      head.head_samples = head_samples;
      head.tail_samples = 16'000;
      head.rate = 16'000;
      head.channels = 1;
      tx.send(std::move(head));
    }
    return audio::CutHandle{std::move(rx)};
  }
  // Computed anew from the elapsed time at every call, so a test can let the room shrink while the
  // take records. Without a `room` function the answer is nullopt, meaning the room is not known.
  std::optional<milliseconds> disk_room() override { return room ? room(elapsed()) : std::nullopt; }
  // The count goes up whether or not a pause is found. The limit is inclusive: with `pause_from`
  // at 125 s the probe at 124 s still gets 0.3 against 0.3, and the one at 126 s gets 0.001
  // against 0.3.
  std::optional<audio::PauseProbe> probe_pause() override {
    ++probes;
    const bool quiet = pause_from && since_segment_start() >= *pause_from;
    return audio::PauseProbe{quiet ? 0.001f : 0.3f, 0.3f};
  }
  // Asks the real recorder, so a stop for a segment it is no longer on is turned down there and
  // not by this host.
  bool stop_segment(const std::string& id, uint32_t segment) override {
    return recorder_.try_finish_listening_segment(id, segment).has_value();
  }
  void skip_turn(const std::string&, uint32_t segment) override { log("skip", segment); }

  // Starts a take and its first segment's timer.
  std::string start(std::shared_ptr<VirtualHost> self) {
    // The id and the start time are set before the timer runs, because the host's answers and log
    // entries are worked out from both.
    id = *recorder_.try_start();
    began_ = now();
    run_segment_timer(self, id, SegmentClocks::of(recorder_, id, now()), 1);
    return id;
  }
  // Runs the jobs due until `s` seconds into the take, moving the clock to each.
  void run_until(uint64_t s) {
    // `s` counts from the start of the take, not from the previous call, so successive calls must
    // not go down if time is to move.
    const Instant limit = began_ + std::chrono::seconds(s);
    // Inclusive, so a job due exactly at `s` runs. The front of the map is read again each round,
    // which also picks up jobs that a job has just added.
    while (!jobs_.empty() && jobs_.begin()->first <= limit) {
      // Taken out of the map before it runs, since the job may schedule others into the same map.
      auto node = jobs_.extract(jobs_.begin());
      if (node.key() > now()) clock_.advance(node.key() - now());
      node.mapped()();
    }
    // Moves the clock the rest of the way even when no job is left, so that the next call and
    // elapsed() start from `s`.
    if (limit > now()) clock_.advance(limit - now());
  }
  std::vector<Happened> named(std::string_view what) const {
    std::vector<Happened> out;
    for (const auto& h : happened) {
      if (h.what == what) out.push_back(h);
    }
    return out;
  }
  std::vector<uint64_t> times_of(std::string_view what) const {
    std::vector<uint64_t> out;
    for (const auto& h : named(what)) out.push_back(h.at_s);
    return out;
  }
  // The map is swapped out first, so `jobs_` is already empty while the waiting closures and what
  // they hold are destroyed.
  void drop_jobs() { std::exchange(jobs_, {}); }
  std::optional<CutOutcome> continue_at(uint32_t segment) {
    std::optional<CutOutcome> answer;
    continue_recording(self_for_continue, id, segment, [&answer](CutOutcome o) { answer = o; });
    // Passing the current second moves no time; it only runs the jobs already due. An answer that
    // has not come by then is returned as nullopt, which the callers assert against.
    run_until(elapsed() / 1000);
    return answer;
  }

  Durations durations_;
  std::function<std::optional<milliseconds>(uint64_t elapsed_ms)> room;
  std::optional<Seconds> pause_from;  // probes from this far into a segment find a pause
  uint64_t head_samples = 32'000;
  bool cut_fails = false;
  bool fail_claim = false;
  bool fail_pipeline_spawn = false;
  bool stop_before_spawn_fails = false;  // the user stops the take while the cut task fails
  int probes = 0;
  std::vector<LongRecordingPrompt> prompts;
  std::vector<Happened> happened;
  std::string id;
  // Points back at this same host because continue_recording takes a shared pointer. That is a
  // cycle, and HostScope has to break it or the host is never freed.
  std::shared_ptr<VirtualHost> self_for_continue;

 private:
  Instant now() const { return clock_.monotonic(); }
  uint64_t elapsed() const { return static_cast<uint64_t>(std::chrono::duration_cast<milliseconds>(now() - began_).count()); }
  // Read from the recorder's own anchors, so it starts again from zero with each segment the
  // recorder enters. Without an anchor it is zero.
  Seconds since_segment_start() const {
    auto anchors = recorder_.anchors_of(id);
    if (!anchors || !anchors->segment) return Seconds(0);
    return std::chrono::duration_cast<Seconds>(now() - *anchors->segment);
  }
  // Whole seconds, rounded down: an event at 180,900 ms is logged at 180.
  void log(std::string what, uint32_t segment, std::string detail = {}) {
    happened.push_back({std::move(what), elapsed() / 1000, segment, std::move(detail)});
  }

  // Declared before `recorder_`, which is constructed from it; members are built in the order of
  // declaration.
  util::ManualClock clock_;
  core::state::AppState recorder_;
  std::multimap<Instant, std::function<void()>> jobs_;
  Instant began_{};
};

std::shared_ptr<VirtualHost> make_host() {
  auto host = std::make_shared<VirtualHost>();
  host->self_for_continue = host;
  return host;
}

// Breaks the host's self-reference when the test ends, and the timers'
// jobs still waiting, which hold the host too.
struct HostScope {
  std::shared_ptr<VirtualHost> host = make_host();
  ~HostScope() {
    host->self_for_continue.reset();
    host->drop_jobs();
  }
  VirtualHost* operator->() const { return host.get(); }
};

// `pause_from` counts from the start of the segment, and nullopt means that no probe finds a
// pause.
struct CutCase {
  const char* name;
  std::optional<Seconds> pause_from;
  uint64_t first_cut_s;
  int probes;  // before the cut, one every 2 s from 120 s
};

class FirstCut : public testing::TestWithParam<CutCase> {};

// Probes come 120 s, 122 s, 124 s ... into the segment; the first that finds a
// pause cuts, and 180 s cuts without one.
TEST_P(FirstCut, ComesAtTheFirstPauseFrom120sOrForcedAt180s) {
  const auto& c = GetParam();
  HostScope h;
  h->pause_from = c.pause_from;
  h->start(h.host);
  // Stopping one second short and then going on to the exact second pins the cut from both sides.
  h->run_until(c.first_cut_s - 1);
  EXPECT_TRUE(h->times_of("cut").empty());
  h->run_until(c.first_cut_s);
  ASSERT_EQ(h->times_of("cut"), std::vector<uint64_t>{c.first_cut_s});
  EXPECT_EQ(h->probes, c.probes);
  EXPECT_EQ(h->named("pipeline").at(0).detail, h->id + "-s01");
  EXPECT_EQ(h->recorder().segment(), 2u);
  // The next segment counts from the cut.
  h->run_until(c.first_cut_s + 119);
  // 119 s into the second segment is still before its first probe, so even the case that pauses at
  // once has not cut again.
  EXPECT_EQ(h->times_of("cut").size(), 1u);
}

// A pause from 125 s is missed at 120, 122 and 124 s and found at 126 s, the fourth probe. One
// from 179 s is missed by all 30 probes from 120 to 178 s, so the forced cut at 180 s comes first,
// with the same numbers as no pause at all.
INSTANTIATE_TEST_SUITE_P(Table, FirstCut,
                         testing::Values(CutCase{"pause_at_once", 0s, 120, 1},
                                         CutCase{"pause_at_125s", 125s, 126, 4},
                                         CutCase{"pause_at_179s", 179s, 180, 30},
                                         CutCase{"no_pause", std::nullopt, 180, 30}),
                         [](const auto& info) { return std::string(info.param.name); });

// Seven forced cuts of 180 s end at 1260 s. The eighth would fall on 1440 s, where the prompt
// takes its place, so segment 8 is still recording when the stop comes.
TEST(SegmentTimer, PromptsAt1440sAndStopsAt1500sWithoutAnAnswer) {
  HostScope h;
  h->start(h.host);
  h->run_until(1439);
  EXPECT_TRUE(h->prompts.empty());
  EXPECT_EQ(h->times_of("cut"), (std::vector<uint64_t>{180, 360, 540, 720, 900, 1080, 1260}));
  h->run_until(1440);
  ASSERT_EQ(h->prompts.size(), 1u);
  EXPECT_EQ(h->prompts[0].segment_index, 8u);
  EXPECT_EQ(h->prompts[0].elapsed_ms, 1'440'000u);
  // Equal to the window's 1440 s although segment 8 itself began at 1260 s: this value does not
  // start again at an automatic cut.
  EXPECT_EQ(h->prompts[0].segment_elapsed_ms, 1'440'000u);
  EXPECT_EQ(h->prompts[0].stops_in_ms, 60'000u);
  EXPECT_FALSE(h->prompts[0].disk_low);
  h->run_until(1499);
  EXPECT_TRUE(h->named("stopped").empty());
  EXPECT_EQ(h->times_of("cut").size(), 7u);  // no cut once the prompt shows
  h->run_until(1500);
  ASSERT_EQ(h->named("stopped").size(), 1u);
  EXPECT_EQ(h->named("stopped")[0].detail, "no_answer");
  EXPECT_EQ(h->recorder().recorder(), core::state::RecorderState::Transcribing);
  // Compared as text, so the order of the keys is fixed too. The doubled braces are fmt's escape
  // for single ones.
  EXPECT_EQ(h->prompts[0].to_json().dump(),
            fmt::format(R"({{"recording_id":"{}","segment_index":8,"elapsed_ms":1440000,"segment_elapsed_ms":1440000,)"
                        R"("stops_in_ms":60000,"disk_low":false}})",
                        h->id));
}

// The answer at 1470 s cuts into segment 9 and starts a new window there, so the next prompt is
// due at 1470 + 1440 = 2910 s and the stop at 1470 + 1500 = 2970 s.
TEST(SegmentTimer, ContinueRestartsTheWindow) {
  HostScope h;
  h->start(h.host);
  h->run_until(1470);
  ASSERT_EQ(h->prompts.size(), 1u);
  auto answer = h->continue_at(8);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, CutOutcome::Kind::Cut);
  EXPECT_EQ(answer->segment, 9u);
  h->run_until(1500);
  EXPECT_TRUE(h->named("stopped").empty());
  EXPECT_EQ(h->recorder().recorder(), core::state::RecorderState::Listening);
  h->run_until(2909);
  EXPECT_EQ(h->prompts.size(), 1u);
  h->run_until(2910);
  ASSERT_EQ(h->prompts.size(), 2u);
  // Counted from the continuation; from the start of the take it would be 2,910,000.
  EXPECT_EQ(h->prompts[1].elapsed_ms, 1'440'000u);
  h->run_until(2970);
  ASSERT_EQ(h->named("stopped").size(), 1u);
}

// The prompt names segment 8, so an answer for 7 is refused while the take still records. At 1500
// s the take stops unanswered, and then even the right segment is refused, with another code.
TEST(SegmentTimer, ContinueRefusesAStalePromptAndAnEndedTake) {
  HostScope h;
  h->start(h.host);
  h->run_until(1440);
  auto stale = h->continue_at(7);
  ASSERT_TRUE(stale);
  EXPECT_EQ(ContinueRefused{stale->kind}.code(), "stale_prompt");
  h->run_until(1500);
  auto ended = h->continue_at(8);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ContinueRefused{ended->kind}.code(), "not_recording");
}

struct DiskCase {
  const char* name;
  milliseconds room_at_start;
  uint64_t prompt_s;
  uint64_t stops_in_ms;
  uint64_t stop_s;
};

class DiskStop : public testing::TestWithParam<DiskCase> {};

// The room shrinks as the take records; the stop comes where it runs out.
TEST_P(DiskStop, ComesEarlyWhenTheDiskRunsShort) {
  const auto& c = GetParam();
  HostScope h;
  // The room falls by one millisecond per millisecond recorded, so elapsed time plus room stays
  // constant and the stop keeps its place however often the timer asks. It is held at zero once
  // used up.
  h->room = [room = c.room_at_start](uint64_t elapsed_ms) {
    return milliseconds(std::max<int64_t>(0, room.count() - static_cast<int64_t>(elapsed_ms)));
  };
  h->start(h.host);
  h->run_until(c.stop_s);
  ASSERT_FALSE(h->prompts.empty());
  EXPECT_EQ(h->times_of("prompt").at(0), c.prompt_s);
  EXPECT_TRUE(h->prompts[0].disk_low);
  EXPECT_EQ(h->prompts[0].stops_in_ms, c.stops_in_ms);
  ASSERT_EQ(h->named("stopped").size(), 1u);
  EXPECT_EQ(h->named("stopped")[0].detail, "disk_space");
  EXPECT_EQ(h->named("stopped")[0].at_s, c.stop_s);
}

// With 600 s of room the stop is at 600 s and the prompt 60 s before it. With 30 s there is no
// full minute to give, so the prompt shows at once and announces 30,000 ms.
INSTANTIATE_TEST_SUITE_P(Table, DiskStop,
                         testing::Values(DiskCase{"room_600s", 600s, 540, 60'000, 600},
                                         DiskCase{"room_30s", 30s, 0, 30'000, 30}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SegmentTimer, ShortWindowsFromTheConfiguration) {
  HostScope h;
  core::config::ClientConfig config;
  config.auto_stop = 30s;
  config.auto_stop_limit = 60s;
  h->durations_ = Durations::of(config);
  h->start(h.host);
  h->run_until(60);
  ASSERT_EQ(h->prompts.size(), 1u);
  EXPECT_EQ(h->times_of("prompt"), std::vector<uint64_t>{30});
  EXPECT_EQ(h->prompts[0].stops_in_ms, 30'000u);
  EXPECT_EQ(h->times_of("stopped"), std::vector<uint64_t>{60});
  // The whole window is shorter than the 120 s before the first pause probe, so the take ends as
  // one segment.
  EXPECT_TRUE(h->times_of("cut").empty());
}

// A cut that produced no clip still passes its segment's turn, and the
// recording goes on in the next segment.
struct NoClipCase {
  const char* name;
  uint64_t head_samples;
  bool cut_fails;
  bool fail_pipeline_spawn;
  std::string_view abandoned;  // empty: no trace abandoned
};

class CutWithoutClip : public testing::TestWithParam<NoClipCase> {};

TEST_P(CutWithoutClip, SkipsItsTurnAndGoesOn) {
  const auto& c = GetParam();
  HostScope h;
  h->head_samples = c.head_samples;
  h->cut_fails = c.cut_fails;
  h->fail_pipeline_spawn = c.fail_pipeline_spawn;
  h->start(h.host);
  h->run_until(180);
  EXPECT_TRUE(h->named("pipeline").empty());
  ASSERT_EQ(h->named("skip").size(), 1u);
  EXPECT_EQ(h->named("skip")[0].segment, 1u);
  if (c.abandoned.empty()) {
    EXPECT_TRUE(h->named("abandon").empty());
  } else {
    ASSERT_EQ(h->named("abandon").size(), 1u);
    EXPECT_EQ(h->named("abandon")[0].detail, c.abandoned);
  }
  EXPECT_EQ(h->recorder().segment(), 2u);
  // The fault is lifted after the first cut, so the second one at 360 s must give the only
  // pipeline. The first still counts as a cut, since it was claimed before it failed.
  h->fail_pipeline_spawn = false;
  h->head_samples = 32'000;
  h->cut_fails = false;
  h->run_until(360);
  EXPECT_EQ(h->times_of("cut"), (std::vector<uint64_t>{180, 360}));
  EXPECT_EQ(h->named("pipeline").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, CutWithoutClip,
                         testing::Values(NoClipCase{"empty_cut", 0, false, false, "cancelled:empty_cut"},
                                         NoClipCase{"failed_cut", 32'000, true, false, "error:cut_failed"},
                                         NoClipCase{"task_failed_after_the_claim", 32'000, false, true, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The recorder no longer listens when the task fails, yet the cut was
// claimed: the final clip (segment 2) must still get its turn.
TEST(SegmentTimer, AClaimedCutWhoseTaskFailsAfterTheTakeStoppedStillPassesItsTurn) {
  // The host finishes the take on segment 2 and then throws, so the skip for segment 1 has to come
  // although the recorder is already transcribing.
  HostScope h;
  h->stop_before_spawn_fails = true;
  h->start(h.host);
  h->run_until(180);
  EXPECT_EQ(h->recorder().recorder(), core::state::RecorderState::Transcribing);
  ASSERT_EQ(h->named("skip").size(), 1u);
  EXPECT_EQ(h->named("skip")[0].segment, 1u);
}

// The claim throws at the first cut, at 180 s, and nothing is scheduled after it. Running to 1600
// s goes past the usual prompt and stop to show that neither comes, and that no turn is skipped
// for a cut never claimed.
TEST(SegmentTimer, ATaskThatFailsBeforeItsClaimLeavesTheTakeWithoutATimer) {
  HostScope h;
  h->fail_claim = true;
  h->start(h.host);
  h->run_until(1600);
  EXPECT_TRUE(h->named("skip").empty());
  EXPECT_EQ(h->recorder().segment(), 1u);
  EXPECT_TRUE(h->prompts.empty());
  EXPECT_EQ(h->recorder().recorder(), core::state::RecorderState::Listening);
}

struct PlanCase {
  const char* name;
  Seconds prompt_after;
  Seconds stop_after;
  std::optional<milliseconds> room;
  Seconds prompt;  // from now; the window starts at now
  Seconds stop;
  bool disk_low;
};

class PlanStop : public testing::TestWithParam<PlanCase> {};

TEST_P(PlanStop, Instants) {
  const auto& c = GetParam();
  // One instant serves as both the window's start and the present, so the expected values are
  // plain offsets from it.
  const Instant now = util::ManualClock().monotonic();
  auto plan = plan_stop(now, now, c.prompt_after, c.stop_after, c.room);
  EXPECT_EQ(plan.prompt - now, c.prompt);
  EXPECT_EQ(plan.stop - now, c.stop);
  EXPECT_EQ(plan.disk_low, c.disk_low);
}

// The largest count of seconds there is. Added to an instant it would overflow, so the plan is
// expected to cap both times at kFarFuture.
constexpr Seconds kHuge{std::numeric_limits<Seconds::rep>::max()};

// Room matters only when it ends before the window: 2000 s changes nothing, while 600 s pulls the
// stop to 600 s and the prompt to 540 s. With 30 s the prompt would fall before now and is held at
// 0 s.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanStop,
    testing::Values(PlanCase{"defaults", 1440s, 1500s, std::nullopt, 1440s, 1500s, false},
                    PlanCase{"room_beyond_the_window", 1440s, 1500s, 2000s, 1440s, 1500s, false},
                    PlanCase{"room_600s", 1440s, 1500s, 600s, 540s, 600s, true},
                    PlanCase{"room_30s", 1440s, 1500s, 30s, 0s, 30s, true},
                    PlanCase{"past_what_an_instant_holds", kHuge, kHuge, std::nullopt, kFarFuture, kFarFuture, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing format and one with a sample rate of 0 give the same fallback. For the real format the
// sum is 48,000 * 2 * 4 + 32,000 = 416,000 bytes per second. Segment numbers are padded to two
// digits but not cut off at 123.
TEST(SegmentTimer, ByteRateOfTheLastCaptureFormat) {
  EXPECT_EQ(byte_rate_of(std::nullopt), 226'445u);
  EXPECT_EQ(byte_rate_of(audio::CaptureFormat{"mic", "F32", 48'000, 2}), 48'000u * 2 * 4 + 32'000);
  EXPECT_EQ(byte_rate_of(audio::CaptureFormat{"mic", "F32", 0, 2}), 226'445u);
  EXPECT_EQ(segment_session_id("20260301-140509.123Z", 3), "20260301-140509.123Z-s03");
  EXPECT_EQ(segment_session_id("r", 123), "r-s123");
}

}  // namespace
}  // namespace brindor::dictation::long_recording
