/*
 * Records spans against a hand-stepped clock and checks what comes out in three places: the
 * captured log lines, the calls to the shadow host and the collected records. A test begins a
 * trace, moves the clock, records spans by name and closes the trace with finalize, which produces
 * the output. The active trace, case label, log sinks and collected list belong to the process, so
 * the fixture resets them before each test. The later tests cut a segment off the active trace
 * with hand_over_at_cut and use ClipTrace::pasting to send a thread's plain span calls to that
 * segment.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "telemetry/clip_trace.h"
#include "telemetry/trace.h"
#include "util/log.h"

namespace brindor::telemetry::trace {

// GoogleTest finds this by argument-dependent lookup, so it has to sit beside Span in the named
// namespace and not in the unnamed one below. A failed comparison then prints {resize_done, 90}
// instead of raw bytes.
void PrintTo(const Span& s, std::ostream* out) { *out << "{" << s.name << ", " << s.t_ms << "}"; }

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// One call as the host received it. The defaulted equality compares the four fields together, so a
// wrong character count or pasted flag fails a test as surely as a wrong session.
struct ShadowCall {
  std::string session, outcome;
  uint64_t chars;
  bool pasted;
  bool operator==(const ShadowCall&) const = default;
};

class RecordingShadow final : public PhantomShadowHost {
 public:
  void write_outcome_line(std::string_view session, std::string_view outcome, uint64_t chars, bool pasted) override {
    std::lock_guard lock(mu);
    // The string views are copied into owned strings because the test reads them after the call
    // has returned, when the caller's buffers may be gone.
    calls.push_back({std::string(session), std::string(outcome), chars, pasted});
  }
  std::mutex mu;
  std::vector<ShadowCall> calls;
};

// Messages that start with `prefix`.
std::vector<std::string> lines_starting(const util::log::CaptureSink& sink, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& m : sink.messages())
    if (m.starts_with(prefix)) out.push_back(m);
  return out;
}

class TraceTest : public ::testing::Test {
 protected:
  // The order matters. Sinks are removed first so that closing a leftover trace logs nothing into
  // this test, and the list is emptied after that close because the close itself may add a record.
  // The new sink and host go in last and therefore see this test's output alone.
  void SetUp() override {
    util::log::install({});
    finalize("leftover");  // drops what an earlier test left open
    while (!collected().empty()) pop_last_collected();
    set_case("");
    // This switch is process-wide and stays on after the test. The last test in the file needs it
    // untouched, which is why it stands outside the fixture and runs its body in a fresh process.
    COLLECT = true;
    util::log::set_max_level(util::log::Level::Info);
    util::log::install({capture});
    shadow = std::make_shared<RecordingShadow>();
    set_phantom_shadow_host(shadow);
  }
  // Unhooks the recorder and the capture sink, so a trace closed by a later test does not report
  // into this fixture's objects.
  void TearDown() override {
    set_phantom_shadow_host(nullptr);
    util::log::install({});
    util::log::set_max_level(util::log::Level::Info);
  }
  // Records `name` at `at` after the trace began, on a thread of its own.
  void span_on_thread_at(std::chrono::milliseconds at, std::string_view name) {
    // The clock moves before the thread starts, and the join comes before the return, so the clock
    // is not advanced while the span is being timed. The target is absolute: from 5 ms, a call
    // with 41 ms advances the clock by 36 ms.
    move_to(at);
    std::thread([&] { span(name); }).join();
  }
  // Moves the monotonic reading to `at` after the fixture began.
  void move_to(std::chrono::milliseconds at) { clock.advance(base + at - clock.monotonic()); }
  util::ManualClock clock;
  // Must stay below clock, since members are initialised in declaration order and this one reads
  // it.
  util::Instant base = clock.monotonic();
  std::shared_ptr<util::log::CaptureSink> capture = std::make_shared<util::log::CaptureSink>();
  std::shared_ptr<RecordingShadow> shadow;
};

TEST_F(TraceTest, ScriptedTakeFromSeveralThreadsLogsOneSummary) {
  begin(clock);
  span(names::kGuardsDone);
  bind_session("20260301-140509.123Z");
  span_on_thread_at(3ms, names::kSessionMinted);
  span_on_thread_at(5ms, names::kStateEmitted);
  span_on_thread_at(41ms, names::kAudioStarted);
  span_on_thread_at(60ms, names::kHudModeRecord);
  span_on_thread_at(90ms, names::kResizeDone);
  span_on_thread_at(95ms, names::kResizeDone);  // a repeat keeps the first
  span_on_thread_at(2000ms, names::kStopEntry);
  span_on_thread_at(2030ms, names::kAudioStopped);
  span_on_thread_at(2600ms, names::kTranscriptReceived);
  move_to(2655ms);
  // A ClipTrace built without a segment stands for the whole take: its own span call, and the
  // plain span call inside pasting, both land on the active trace even from another thread.
  std::thread([] {
    ClipTrace whole;
    whole.pasting([] { span(names::kClipboardWritten); });
    whole.span(names::kPasteDispatched);
  }).join();
  // The length and the pasted flag go to the shadow host. The summary line does not print them.
  set_delivery(11, true);
  EXPECT_THAT(lines_starting(*capture, "trace_summary"), IsEmpty());

  finalize("ok");

  // The figures are differences between spans: audio_start is 41 - 3 = 38, emit_to_hudmode 60 - 5
  // = 55, resize 90 - 60 = 30, stop_to_text 2600 - 2000 = 600, text_to_paste 2655 - 2600 = 55 and
  // total_stop 2655 - 2000 = 655. total_press is resize_done counted from the start. Had the
  // repeat at 95 ms counted, it would read 95.
  EXPECT_THAT(lines_starting(*capture, "trace_summary"),
              ElementsAre("trace_summary session=20260301-140509.123Z case=live outcome=ok total_press_ms=90 "
                          "audio_start_ms=38 emit_to_hudmode_ms=55 resize_ms=30 stop_to_text_ms=600 "
                          "text_to_paste_ms=55 total_stop_ms=655"));
  EXPECT_TRUE(capture->contains("[INFO][brindor::telemetry::trace] trace_summary session="));
  EXPECT_THAT(shadow->calls, ElementsAre(ShadowCall{"20260301-140509.123Z", "ok", 11, true}));
  ASSERT_THAT(collected(), SizeIs(1));
  // Spans are listed in recording order, and the recording and segment keys are absent because
  // this take was not cut.
  EXPECT_EQ(collected()[0].to_json().dump(),
            R"({"session_id":"20260301-140509.123Z","case":"live","outcome":"ok","spans":[["guards_done",0],)"
            R"(["session_minted",3],["state_emitted",5],["audio_started",41],["hud_mode_record",60],)"
            R"(["resize_done",90],["stop_entry",2000],["audio_stopped",2030],["transcript_received",2600],)"
            R"(["clipboard_written",2655],["paste_dispatched",2655]]})");

  // Closing again finds no trace: no second line, no second shadow call.
  finalize("ok");
  EXPECT_THAT(lines_starting(*capture, "trace_summary"), SizeIs(1));
  EXPECT_THAT(shadow->calls, SizeIs(1));
}

// Fills an ActiveTrace by hand and calls emit_summary directly, so spans can be given in orders
// and combinations that a stepped clock would not produce.
TEST_F(TraceTest, SummaryValuesFromSpans) {
  struct Case {
    const char* what;
    std::vector<Span> spans;
    std::optional<std::string> recording;
    std::optional<uint32_t> segment;
    std::string session;
    std::string expected;
  };
  // A dash stands for an interval with a missing end or with its end before its start: audio at 5
  // and session at 9 print a dash, not -4. In the segment case the values are 400 - 100 = 300, 420
  // - 400 = 20 and 420 - 100 = 320. The recording suffix needs both the id and the index.
  const Case cases[] = {
      {"a take that never reached the stop",
       {{"session_minted", 2}, {"audio_started", 30}, {"state_emitted", 4}, {"hud_mode_record", 20}, {"resize_done", 50}},
       {}, {}, "s1",
       "trace_summary session=s1 case=live outcome=cancelled:esc total_press_ms=50 audio_start_ms=28 "
       "emit_to_hudmode_ms=16 resize_ms=30 stop_to_text_ms=- text_to_paste_ms=- total_stop_ms=-"},
      {"audio started before the session was minted",
       {{"audio_started", 5}, {"session_minted", 9}}, {}, {}, "s2",
       "trace_summary session=s2 case=live outcome=cancelled:esc total_press_ms=- audio_start_ms=- "
       "emit_to_hudmode_ms=- resize_ms=- stop_to_text_ms=- text_to_paste_ms=- total_stop_ms=-"},
      {"refused before the session was minted", {{"guards_done", 0}}, {}, {}, "",
       "trace_summary session= case=live outcome=cancelled:esc total_press_ms=- audio_start_ms=- "
       "emit_to_hudmode_ms=- resize_ms=- stop_to_text_ms=- text_to_paste_ms=- total_stop_ms=-"},
      {"a segment adds its recording and index",
       {{"stop_entry", 100}, {"transcript_received", 400}, {"paste_dispatched", 420}}, "rec-7", 3u, "rec-7",
       "trace_summary session=rec-7 case=live outcome=cancelled:esc total_press_ms=- audio_start_ms=- "
       "emit_to_hudmode_ms=- resize_ms=- stop_to_text_ms=300 text_to_paste_ms=20 total_stop_ms=320 "
       "recording=rec-7 segment=3"},
      {"a recording id alone adds nothing", {{"stop_entry", 1}}, "rec-8", {}, "s3",
       "trace_summary session=s3 case=live outcome=cancelled:esc total_press_ms=- audio_start_ms=- "
       "emit_to_hudmode_ms=- resize_ms=- stop_to_text_ms=- text_to_paste_ms=- total_stop_ms=-"},
  };
  for (const auto& c : cases) {
    util::log::CaptureSink sink;
    // The sink lives on the stack, so the shared pointer gets a deleter that does nothing. It must
    // be uninstalled at the end of the loop body, before the sink is destroyed.
    util::log::install({std::shared_ptr<util::log::Sink>(&sink, [](auto*) {})});
    ActiveTrace t("live", clock);
    t.session = c.session;
    t.spans = c.spans;
    t.recording = c.recording;
    t.segment = c.segment;
    emit_summary(t, "cancelled:esc");
    EXPECT_THAT(sink.messages(), ElementsAre(c.expected)) << c.what;
    util::log::install({});
  }
}

// A missing end, or an end before its start, leaves that field empty, while two equal times give
// 0. The two must stay distinct, because an empty field means the interval was not measured.
TEST_F(TraceTest, StopLatencyTakesTheFirstOfEachNameAndNeedsOrder) {
  struct Case {
    const char* what;
    std::vector<Span> spans;
    StopLatency expected;
  };
  // In field order this gives 25 - 10 = 15, 27 - 25 = 2, 127 - 27 = 100, 530 - 130 = 400, 560 -
  // 531 = 29, 540 - 10 = 530 and 560 - 10 = 550. Three of them start at stop_entry, so removing it
  // empties those three and leaves the other four.
  const std::vector<Span> full = {{"stop_entry", 10},          {"audio_stopped", 25},      {"ready_wait_started", 27},
                                  {"ready_wait_finished", 127}, {"transcribe_started", 130}, {"transcribe_finished", 530},
                                  {"transcript_received", 531}, {"outcome_ready", 540},      {"paste_dispatched", 560}};
  std::vector<Span> without_stop(full.begin() + 1, full.end());
  std::vector<Span> repeated = full;
  // If the later time were used, the last two fields would be 40 and 60 instead of 530 and 550.
  repeated.push_back({"stop_entry", 500});  // only the first counts
  const Case cases[] = {
      {"every span", full, {15, 2, 100, 400, 29, 530, 550}},
      {"no stop_entry", without_stop, {std::nullopt, 2, 100, 400, 29, std::nullopt, std::nullopt}},
      {"a repeated name", repeated, {15, 2, 100, 400, 29, 530, 550}},
      {"finished before started", {{"transcribe_started", 9}, {"transcribe_finished", 8}}, {}},
      {"the same time is a zero interval", {{"stop_entry", 5}, {"audio_stopped", 5}}, {.audio_stop_ms = 0}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(stop_latency_from(c.spans), c.expected) << c.what;
}

TEST_F(TraceTest, RepeatedSpanKeepsItsFirstTimeAndLogsOnce) {
  // The line for a single span is written at debug level, which the fixture's info level would
  // hide. TearDown puts the level back.
  util::log::set_max_level(util::log::Level::Debug);
  begin(clock);
  clock.advance(5ms);
  span(names::kResizeDone);
  clock.advance(7ms);
  span(names::kResizeDone);
  EXPECT_THAT(lines_starting(*capture, "trace span="), ElementsAre("trace span=resize_done t=5ms"));
  finalize("ok");
  EXPECT_THAT(lines_starting(*capture, "trace_summary"), ElementsAre(HasSubstr(" total_press_ms=5 ")));
}

TEST_F(TraceTest, SpanTimesAreWholeMillisecondsTruncated) {
  begin(clock);
  // 1.999 ms is stored as 1. The next step brings the total to 3999.998999 ms, stored as 3999.
  // Rounding would give 2 and 4000.
  clock.advance(1999us);
  span(names::kGuardsDone);
  clock.advance(3s + 997ms + 999'999ns);
  span(names::kSessionMinted);  // 3999.998999 ms after the start
  finalize("ok");
  ASSERT_THAT(collected(), SizeIs(1));
  EXPECT_THAT(collected()[0].spans, ElementsAre(Span{"guards_done", 1}, Span{"session_minted", 3999}));
}

TEST_F(TraceTest, WithoutAnActiveTraceNothingIsRecordedOrWritten) {
  span(names::kGuardsDone);
  bind_session("s");
  set_delivery(3, true);
  EXPECT_EQ(active_stop_latency(), StopLatency{});
  // With no segment to read, a default ClipTrace asks the active trace, and with none open it
  // reports empty latencies as well.
  EXPECT_EQ(ClipTrace().stop_latency(), StopLatency{});
  finalize("ok");
  EXPECT_THAT(lines_starting(*capture, "trace_summary"), IsEmpty());
  EXPECT_THAT(shadow->calls, IsEmpty());
  EXPECT_THAT(collected(), IsEmpty());
  pop_last_collected();  // nothing to drop
  EXPECT_THAT(collected(), IsEmpty());
}

TEST_F(TraceTest, NewTakeDropsAnOpenTraceAndTakesTheCaseLabel) {
  begin(clock);
  bind_session("old");
  set_case("case-a");
  // Starting again replaces the open trace without closing it: no summary, shadow call or record
  // appears for "old".
  begin(clock);
  bind_session("new");
  finalize("ok");
  EXPECT_THAT(lines_starting(*capture, "trace_summary"),
              ElementsAre(HasSubstr("trace_summary session=new case=case-a outcome=ok ")));
  // The count of 0 and the false flag are what a trace reports when set_delivery was not called on
  // it.
  EXPECT_THAT(shadow->calls, ElementsAre(ShadowCall{"new", "ok", 0, false}));
  pop_last_collected();
  EXPECT_THAT(collected(), IsEmpty());
}

TEST_F(TraceTest, SegmentOfALongDictationHasItsOwnTrace) {
  begin(clock);
  bind_session("take");
  clock.advance(10ms);
  span(names::kAudioStarted);
  clock.advance(100ms);
  // The cut takes the running trace away with its session and spans, stamps stop_entry at 110 ms,
  // and opens a new active trace whose time starts at the cut.
  ClipTrace segment(hand_over_at_cut("rec-1", 0));
  clock.advance(20ms);
  segment.span(names::kAudioStopped);
  segment.pasting([] {
    span(names::kClipboardWritten);  // the paste routine's spans follow the redirect
    span(names::kPasteKeysSynthesized);
  });
  span(names::kHudModeRecord);  // the redirect is gone again: the active trace
  segment.span(names::kPasteDispatched);
  EXPECT_EQ(segment.stop_latency().audio_stop_ms, 20u);
  EXPECT_EQ(segment.stop_latency().stop_to_paste_ms, 20u);

  segment.finalize("ok");
  segment.finalize("ok");  // closed once, whoever closes first
  // A second handle on the same segment. Being closed is a property of the segment and not of the
  // handle, so this other outcome is ignored and one record remains.
  ClipTrace(segment.segment()).finalize("error:cut_failed");
  ASSERT_THAT(collected(), SizeIs(1));
  const TraceRecord first = collected()[0];
  EXPECT_EQ(first.session_id, "take");
  EXPECT_EQ(first.recording_id, "rec-1");
  EXPECT_EQ(first.segment_index, 0u);
  // The segment keeps counting from the start of the take, so audio_stopped is 10 + 100 + 20 =
  // 130. The active trace counts from the cut, which makes its span at the same instant 20.
  EXPECT_THAT(first.spans, ElementsAre(Span{"audio_started", 10}, Span{"stop_entry", 110},
                                       Span{"audio_stopped", 130}, Span{"clipboard_written", 130},
                                       Span{"cmdv_synthesized", 130}, Span{"paste_dispatched", 130}));
  EXPECT_THAT(first.to_json().dump(), HasSubstr(R"(,"recording_id":"rec-1","segment_index":0})"));

  // The recording goes on under a fresh active trace for the next segment.
  finalize("ok");
  ASSERT_THAT(collected(), SizeIs(2));
  EXPECT_EQ(collected()[1].session_id, "rec-1");
  EXPECT_EQ(collected()[1].segment_index, 1u);
  EXPECT_THAT(collected()[1].spans, ElementsAre(Span{"hud_mode_record", 20}));  // from the cut
  const auto summaries = lines_starting(*capture, "trace_summary");
  ASSERT_THAT(summaries, SizeIs(2));
  EXPECT_THAT(summaries[0], ::testing::EndsWith(" total_stop_ms=20 recording=rec-1 segment=0"));
  EXPECT_THAT(summaries[1], ::testing::EndsWith(" recording=rec-1 segment=1"));
  // A segment gives the phantom-press diagnostics nothing; the whole trace did.
  EXPECT_THAT(shadow->calls, ElementsAre(ShadowCall{"rec-1", "ok", 0, false}));
}

TEST_F(TraceTest, CutWithoutAnActiveTraceStartsOneForTheRecording) {
  set_case("c");
  // No trace is open here, so the clock is passed in. The segment gets index 4 and the trace
  // opened behind it gets 5. Both are labelled "live" although set_case ran, since neither was
  // started by begin.
  auto segment = hand_over_at_cut("rec-2", 4, clock);
  segment->finalize("cancelled:empty_cut");
  finalize("ok");
  ASSERT_THAT(collected(), SizeIs(2));
  EXPECT_EQ(collected()[0].to_json().dump(),
            R"({"session_id":"rec-2","case":"live","outcome":"cancelled:empty_cut","spans":[["stop_entry",0]],)"
            R"("recording_id":"rec-2","segment_index":4})");
  EXPECT_EQ(collected()[1].case_name, "live");
  EXPECT_EQ(collected()[1].segment_index, 5u);
}

TEST_F(TraceTest, RedirectIsRestoredWhenThePasteThrows) {
  begin(clock);
  auto outer = hand_over_at_cut("rec-3", 0);
  auto inner = hand_over_at_cut("rec-3", 1);
  ClipTrace outer_clip(outer);
  outer_clip.pasting([&] {
    span(names::kClipboardWritten);
    // The callable returns int to show that pasting takes one with a result. The throw leaves the
    // inner redirect early, and the next span must still reach the outer segment, not the inner
    // one or the active trace.
    EXPECT_THROW(ClipTrace(inner).pasting([]() -> int {
      span(names::kPasteKeysSynthesized);
      throw std::runtime_error("paste failed");
    }),
                 std::runtime_error);
    span(names::kTranscriptReceived);  // back on the outer segment
  });
  span(names::kOutcomeReady);  // no redirect: the active trace
  outer->finalize("ok");
  inner->finalize("ok");
  finalize("ok");
  const auto records = collected();
  ASSERT_THAT(records, SizeIs(3));
  // The clock stands still in this test, so the times would say nothing and the names alone are
  // compared. Records come in the order of the finalize calls: outer, inner, active.
  auto names_of = [](const TraceRecord& r) {
    std::vector<std::string> n;
    for (const auto& s : r.spans) n.push_back(s.name);
    return n;
  };
  EXPECT_THAT(names_of(records[0]), ElementsAre("stop_entry", "clipboard_written", "transcript_received"));
  EXPECT_THAT(names_of(records[1]), ElementsAre("stop_entry", "cmdv_synthesized"));
  EXPECT_THAT(names_of(records[2]), ElementsAre("outcome_ready"));
}

TEST_F(TraceTest, RedirectBelongsToOneThread) {
  begin(clock);
  auto segment = hand_over_at_cut("rec-4", 0);
  ClipTrace(segment).pasting([&] {
    // The thread starts while the redirect is in force and still does not inherit it, so
    // resize_done goes to the active trace.
    std::thread([] { span(names::kResizeDone); }).join();  // another thread: the active trace
    span(names::kClipboardWritten);
  });
  segment->finalize("ok");
  finalize("ok");
  ASSERT_THAT(collected(), SizeIs(2));
  EXPECT_THAT(collected()[0].spans, ElementsAre(Span{"stop_entry", 0}, Span{"clipboard_written", 0}));
  EXPECT_THAT(collected()[1].spans, ElementsAre(Span{"resize_done", 0}));
}

TEST_F(TraceTest, ConcurrentSpansKeepOneOfEachName) {
  begin(clock);
  const std::vector<std::string_view> all = {names::kGuardsDone, names::kSessionMinted, names::kAudioStarted,
                                             names::kHudModeRecord, names::kResizeDone, names::kStopEntry};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Eight threads make 8 x 200 x 6 = 9600 calls for six names, and six spans must remain. Their
    // order depends on scheduling and is not checked.
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round)
        for (auto n : all) span(n);
    });
  }
  for (auto& t : threads) t.join();
  finalize("ok");
  ASSERT_THAT(collected(), SizeIs(1));
  EXPECT_THAT(collected()[0].spans, SizeIs(all.size()));
}

TEST(TraceCollect, OffKeepsNoRecordsButStillLogs) {
  // The threadsafe style runs the test binary again for the child process, so collecting still has
  // its starting value there, whatever the fixture set in this process. The child reports both
  // checks through its exit code.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto sink = std::make_shared<util::log::CaptureSink>();
        util::log::install({sink});
        util::ManualClock clock;
        begin(clock);
        finalize("ok");
        const bool logged = sink->contains("trace_summary session= case=live outcome=ok");
        std::exit(logged && collected().empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brindor::telemetry::trace
