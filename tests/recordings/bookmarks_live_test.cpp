// The press machine over a fake world: a manual clock, timers the test runs
// when their time comes, and the recorder's note calls answered from fields.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "recordings/bookmarks_live/machine.h"

namespace brindor::recordings::bookmarks_live {
namespace {

using model::NoteState;
using model::NoteStateChanged;

const std::string kRecA = "rec_aaaaaaaaaaaaaaaaaaaa";
const std::string kRecB = "rec_bbbbbbbbbbbbbbbbbbbb";

// Serves as the machine's template argument, so its method names and signatures must fit the calls
// the machine makes. Everything runs on the test's thread: once a press or advance returns, its
// effects can be read straight from the fields.
struct FakeWorld {
  uint64_t clock = 1'000'000;
  std::optional<Live> running = Live{kRecA, 5'000};
  int made = 0;
  std::vector<NoteStateChanged> told;
  std::vector<std::string> saved;
  std::vector<std::string> begun;
  std::optional<RecError> mic_error, begin_error, end_error;
  // Pairs of absolute due time and task. There is no way to cancel one, so a timer set for a
  // window or note that has since ended still fires, and the machine has to ignore it.
  std::vector<std::pair<uint64_t, std::function<void()>>> timers;

  uint64_t now_ms() { return clock; }
  std::optional<Live> live() { return running; }
  std::expected<std::string, RecError> add_live(const std::string&, uint64_t at_ms) {
    // The counter keeps ids apart even when at_ms repeats, as it does while running stays
    // unchanged. The first press at 5'000 gives bm_000001005000.
    return fmt::format("bm_{:06}{:06}", ++made, at_ms % 1'000'000);
  }
  std::expected<void, RecError> note_mic() {
    if (mic_error) return std::unexpected(*mic_error);
    return {};
  }
  std::expected<void, RecError> note_begin(const std::string&, const std::string& bookmark_id) {
    if (begin_error) return std::unexpected(*begin_error);
    begun.push_back(bookmark_id);
    return {};
  }
  std::expected<capture::NoteClip, RecError> note_end(const std::string&) {
    if (end_error) return std::unexpected(*end_error);
    // The clip names the note begun last, so a note must have begun before this is called: back()
    // on an empty vector is undefined.
    return capture::NoteClip{"notes/x.pcm", begun.back(), 0, 100};
  }
  // The application tells "saved" once its background keep succeeds.
  void save_note(const std::string& rec, const std::string& bookmark_id, const capture::NoteClip&) {
    saved.push_back(bookmark_id);
    tell({rec, bookmark_id, NoteState::Saved, 0});
  }
  void tell(const NoteStateChanged& s) { told.push_back(s); }
  void after(uint64_t ms, std::function<void()> task) { timers.emplace_back(clock + ms, std::move(task)); }

  // Moves the clock, running each timer that falls due in time order.
  void advance(uint64_t ms) {
    const uint64_t until = clock + ms;
    for (;;) {
      // The earliest timer is looked up afresh on each round because a task may add timers that
      // also fall due before the end. Of two with the same time, the one added first runs first.
      auto due = std::min_element(timers.begin(), timers.end(), [](auto& a, auto& b) { return a.first < b.first; });
      if (due == timers.end() || due->first > until) break;
      // A test may have pushed the clock past a timer's due time by hand; the maximum keeps time
      // from running backwards then.
      clock = std::max(clock, due->first);
      // The task is moved out and its entry erased before it runs, since it may call after(), and
      // growing the vector would invalidate the iterator.
      auto task = std::move(due->second);
      timers.erase(due);
      task();
    }
    clock = until;
  }
  std::vector<NoteState> states() const {
    std::vector<NoteState> out;
    for (const auto& s : told) out.push_back(s.state);
    return out;
  }
};

class LiveMachine : public ::testing::Test {
 protected:
  // A failed press is reported here and answered with a default reply, so the test goes on to its
  // own comparisons instead of throwing.
  PressReply press() {
    auto r = machine.on_press();
    EXPECT_TRUE(r.has_value()) << (r ? "" : model::debug_form(r.error()));
    return r.value_or(PressReply{});
  }
  FakeWorld world;
  // Declared after the world, which must be built before the machine takes it and must outlive it.
  Machine<FakeWorld> machine{world};
};

TEST_F(LiveMachine, ThreePressesMakeOneBookmarkWithOneNote) {
  const auto first = press();
  world.advance(3'000);
  const auto second = press();
  world.advance(5'000);
  const auto third = press();
  EXPECT_EQ(first.kind, PressKind::Bookmark);
  EXPECT_EQ(second, (PressReply{PressKind::NoteStarted, first.bookmark_id}));
  EXPECT_EQ(third, (PressReply{PressKind::NoteEnded, first.bookmark_id}));
  EXPECT_EQ(world.states(), (std::vector{NoteState::WindowOpen, NoteState::Recording, NoteState::Saved}));
  // The opening message carries the whole window of 10'000 ms; the later states carry zero.
  EXPECT_EQ(world.told[0], (NoteStateChanged{kRecA, first.bookmark_id, NoteState::WindowOpen, 10'000}));
  EXPECT_EQ(world.told[1].window_left_ms, 0u);
  EXPECT_EQ(world.saved, std::vector{first.bookmark_id});
  world.advance(120'000);  // the stale tickers close nothing
  EXPECT_EQ(world.told.size(), 3u);
  EXPECT_EQ(world.made, 1);
}

// Pins the exact edge: with the press at 1'000'000, the window is still open at 1'009'999 and
// closed at 1'010'000.
TEST_F(LiveMachine, ALonePressClosesItsWindowAfterTenSeconds) {
  const auto b = press();
  world.advance(9'999);
  EXPECT_EQ(world.states(), std::vector{NoteState::WindowOpen});
  world.advance(1);
  EXPECT_EQ(world.told.back(), (NoteStateChanged{kRecA, b.bookmark_id, NoteState::Closed, 0}));
  EXPECT_EQ(machine.phase(), Phase(Idle{}));
  EXPECT_TRUE(world.saved.empty());
}

TEST_F(LiveMachine, ANoteEndsAtSixtySecondsAndAPressInTheGraceEndsItWithoutANewBookmark) {
  const auto b = press();
  press();
  world.advance(60'000);
  EXPECT_EQ(world.saved, std::vector{b.bookmark_id});
  world.advance(2'000);
  // At 62 s the note was already cut and saved, 2 s earlier. The press was probably meant to end
  // it, so it is answered as the end, and the single bookmark stays single.
  EXPECT_EQ(press(), (PressReply{PressKind::NoteEnded, b.bookmark_id}));
  EXPECT_EQ(world.made, 1);
  EXPECT_EQ(machine.phase(), Phase(Idle{}));
}

// With the test above this brackets the grace: 2 s after the cut a press still belongs to the old
// note, 4 s after it a new bookmark is made.
TEST_F(LiveMachine, APressFourSecondsAfterTheCutAddsABookmark) {
  press();
  press();
  world.advance(60'000);
  world.advance(4'000);
  EXPECT_EQ(press().kind, PressKind::Bookmark);
  EXPECT_EQ(world.made, 2);
}

TEST_F(LiveMachine, APressAfterTheWindowRanOutClosesItFirstEvenBeforeTheTicker) {
  const auto first = press();
  // Setting the clock directly, without advance, leaves the timer waiting. The press must
  // therefore compare times itself: 10.5 s is past the 10 s window, so this is a new bookmark and
  // not a note.
  world.clock += 10'500;  // the ticker has not run
  const auto second = press();
  EXPECT_EQ(second.kind, PressKind::Bookmark);
  EXPECT_NE(second.bookmark_id, first.bookmark_id);
  EXPECT_EQ(world.states(), (std::vector{NoteState::WindowOpen, NoteState::Closed, NoteState::WindowOpen}));
  EXPECT_EQ(world.told[1].bookmark_id, first.bookmark_id);
}

TEST_F(LiveMachine, APressWithoutARecordingAnswersNotRecordingAndClosesTheWindow) {
  world.running.reset();
  EXPECT_EQ(machine.on_press().error(), not_recording());
  // From idle there is no window to close, so the refused press tells nothing. The second refusal
  // below does find one open and closes it.
  EXPECT_TRUE(world.told.empty());
  world.running = Live{kRecA, 1};
  press();
  world.running.reset();
  EXPECT_EQ(machine.on_press().error(), not_recording());
  EXPECT_EQ(world.states(), (std::vector{NoteState::WindowOpen, NoteState::Closed}));
}

TEST_F(LiveMachine, ANewRecordingClosesTheOldRecordingsWindowFirst) {
  const auto old = press();
  world.running = Live{kRecB, 10};
  const auto fresh = press();
  EXPECT_EQ(fresh.kind, PressKind::Bookmark);
  ASSERT_EQ(world.told.size(), 3u);
  EXPECT_EQ(world.told[1], (NoteStateChanged{kRecA, old.bookmark_id, NoteState::Closed, 0}));
  EXPECT_EQ(world.told[2].id, kRecB);
  EXPECT_EQ(machine.phase(), Phase(Window{world.clock, kRecB, fresh.bookmark_id}));
}

TEST_F(LiveMachine, AFailedMicrophoneNoteStartOrNoteEndClosesAndAnswersTheError) {
  struct Case {
    const char* name;
    // A pointer to member lets one loop set a different error field for each case.
    std::optional<RecError> FakeWorld::*field;
    int presses_before;
  };
  const RecError boom = RecError::failed("boom");
  for (const auto& c : {Case{"microphone", &FakeWorld::mic_error, 1}, Case{"note start", &FakeWorld::begin_error, 1},
                        Case{"note end", &FakeWorld::end_error, 2}}) {
    SCOPED_TRACE(c.name);
    FakeWorld w;
    Machine<FakeWorld> m{w};
    // The error is set only after these presses. The microphone and note start are reached by the
    // second press, hence one before it; the note's end is reached by the third, hence two.
    for (int i = 0; i < c.presses_before; ++i) ASSERT_TRUE(m.on_press().has_value());
    w.*c.field = boom;
    EXPECT_EQ(m.on_press().error(), boom);
    EXPECT_EQ(w.told.back().state, NoteState::Closed);
    EXPECT_EQ(m.phase(), Phase(Idle{}));
    EXPECT_TRUE(w.saved.empty());
  }
}

TEST_F(LiveMachine, TheRecordingsEndFinishesARunningNoteAndALaterPressIsNotRecording) {
  const auto b = press();
  press();
  machine.recording_ended(kRecB);  // another recording: nothing
  // Index 2 is the phase that the second press led to; an unrelated recording's end must leave it
  // as it was.
  EXPECT_EQ(machine.phase().index(), 2u);
  machine.recording_ended(kRecA);
  EXPECT_EQ(world.saved, std::vector{b.bookmark_id});
  world.running.reset();
  EXPECT_EQ(machine.on_press().error(), not_recording());
}

}  // namespace
}  // namespace brindor::recordings::bookmarks_live
