// Snapshot of the pasteboard, its misses, and the restore's checks.
#include <gtest/gtest.h>

#include <variant>

#include "dictation/clipboard.h"
#include "paste_fixture.h"

namespace brindor::dictation::paste {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimPasteboard;
using testing::ScriptedTime;

constexpr std::string_view kPlain = "public.utf8-plain-text";
constexpr std::string_view kRtf = "public.rtf";
constexpr std::string_view kPng = "public.png";
// The marker counts by being listed. Its data in these tests is the empty string, so an empty
// value must survive here although empty plain text is dropped.
constexpr std::string_view kConcealed = "org.nspasteboard.ConcealedType";

SimPasteboard::Item item(std::vector<SimPasteboard::Pair> pairs) { return {std::move(pairs)}; }
// A nullopt is a type the item lists without delivering data, while an empty string is data of
// length zero. The snapshot cases tell the two apart.
SimPasteboard::Pair pair(std::string_view type, std::optional<std::string> data) {
  return {std::string(type), std::move(data)};
}
SnapshotItem snap(std::vector<std::pair<std::string, std::string>> pairs) { return {std::move(pairs)}; }

// What happens at the first data read of a snapshot: nothing, a newer copy by the user, or a clock
// jump past the deadline.
enum class During { Nothing, UserCopies, ClockJumps };

struct SnapshotCase {
  const char* name;
  std::vector<SimPasteboard::Item> items;
  uint64_t budget;
  During during;
  // The alternative held here picks the check: a Snapshot asks for success with equal contents, a
  // SnapshotMiss asks for failure with that reason.
  std::variant<Snapshot, SnapshotMiss> expected;
};

// A snapshot is all or nothing. Single types may be left out of an item, but an item with nothing
// left to keep fails the whole call, even when the item before it was readable.
TEST(Snapshot, TakesWhatItCanAndNamesEveryMiss) {
  const std::string ten(10, 'x');
  // The budget is inclusive and runs over the items together: ten bytes against 10 pass, while 6 +
  // 5 = 11 bytes in two items fail although either item would fit alone. What an empty value does
  // depends on its neighbours: beside readable data empty plain text drops out and an empty marker
  // stays, but an empty type on its own makes the item unreadable.
  const SnapshotCase cases[] = {
      {"text and rich text keep the item's order",
       {item({pair(kRtf, "{\\rtf1 hi}"), pair(kPlain, "hi")})}, 1000, During::Nothing,
       Snapshot{snap({{std::string(kRtf), "{\\rtf1 hi}"}, {std::string(kPlain), "hi"}})}},
      {"an empty pasteboard is an empty snapshot", {}, 1000, During::Nothing, Snapshot{}},
      {"two items stay two items", {item({pair(kPlain, "a")}), item({pair(kPng, "png")})}, 1000, During::Nothing,
       Snapshot{snap({{std::string(kPlain), "a"}}), snap({{std::string(kPng), "png"}})}},
      {"an empty plain text beside data is dropped", {item({pair(kPlain, ""), pair(kRtf, "r")})}, 1000,
       During::Nothing, Snapshot{snap({{std::string(kRtf), "r"}})}},
      {"an empty marker type beside data is kept", {item({pair(kPlain, "hi"), pair(kConcealed, "")})}, 1000,
       During::Nothing, Snapshot{snap({{std::string(kPlain), "hi"}, {std::string(kConcealed), ""}})}},
      {"a type listed without data is skipped", {item({pair(kPlain, std::nullopt), pair(kRtf, "r")})}, 1000,
       During::Nothing, Snapshot{snap({{std::string(kRtf), "r"}})}},
      {"an item whose only type is empty is unreadable", {item({pair(kPng, "")})}, 1000, During::Nothing,
       SnapshotMiss::Unreadable},
      {"an item with only empty text is unreadable", {item({pair(kPlain, "")})}, 1000, During::Nothing,
       SnapshotMiss::Unreadable},
      {"an item without types is unreadable", {item({pair(kPlain, "a")}), item({})}, 1000, During::Nothing,
       SnapshotMiss::Unreadable},
      {"data of exactly the budget is taken", {item({pair(kPng, ten)})}, 10, During::Nothing,
       Snapshot{snap({{std::string(kPng), ten}})}},
      {"one byte more is over size", {item({pair(kPng, ten + "x")})}, 10, During::Nothing, SnapshotMiss::OverSize},
      {"the budget spans items", {item({pair(kPng, "123456")}), item({pair(kPng, "12345")})}, 10, During::Nothing,
       SnapshotMiss::OverSize},
      {"a copy during the snapshot is a change", {item({pair(kPlain, "a"), pair(kRtf, "r")})}, 1000,
       During::UserCopies, SnapshotMiss::Changed},
      {"a slow pasteboard runs out of time", {item({pair(kPlain, "a"), pair(kRtf, "r")})}, 1000, During::ClockJumps,
       SnapshotMiss::OverTime},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimPasteboard pb;
    pb.user_copies(c.items);
    ScriptedTime time;
    // The 150 ms jump in the hook below lands 50 ms past this deadline.
    const auto deadline = time.now() + 100ms;
    // The hook may run for more than one type. The flag limits the event to the first read, so an
    // item with two types is interrupted halfway.
    bool once = false;
    pb.on_item_data([&](size_t, std::string_view) {
      if (once) return;
      once = true;
      if (c.during == During::UserCopies) pb.user_copies_text("copied meanwhile");
      if (c.during == During::ClockJumps) time.sleep_for(150ms);
    });
    auto taken = desktop::snapshot_pasteboard(pb, c.budget, deadline, time);
    if (const auto* expected = std::get_if<Snapshot>(&c.expected)) {
      // ASSERT leaves the test function on failure, so the dereference below is not reached
      // without a value. It also means that the cases after a failed one do not run.
      ASSERT_TRUE(taken.has_value()) << miss_name(taken.error());
      EXPECT_EQ(*taken, *expected);
    } else {
      ASSERT_FALSE(taken.has_value());
      // Comparing names instead of enum values makes a mismatch print the reason in words.
      EXPECT_EQ(miss_name(taken.error()), miss_name(std::get<SnapshotMiss>(c.expected)));
    }
  }
}

TEST(Snapshot, AnUnreachablePasteboardIsUnreadable) {
  SimPasteboard pb;
  pb.user_copies_text("x");
  pb.set_reachable(false);
  ScriptedTime time;
  auto taken = desktop::snapshot_pasteboard(pb, 100, time.now() + 100ms, time);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error(), SnapshotMiss::Unreadable);
  // The count reads 0 although a copy was made before, so 0 also stands for a pasteboard that
  // cannot be reached. The restore has to cope with that value, as a later test shows.
  EXPECT_EQ(desktop::pasteboard_change_count(pb), 0);
}

// The summary gives sizes and never the contents: 5 + 2 + 0 bytes in two items, where the item
// with empty data still counts as an item. A snapshot without items and a plain text fallback have
// wordings of their own, so the three kinds can be told apart in a log.
TEST(PriorClipboard, SummaryCountsItemsAndBytesOnly) {
  EXPECT_EQ(PriorClipboard::snapshot({snap({{"a", "12345"}, {"b", "67"}}), snap({{"c", ""}})}).summary(),
            "2 items, 7 bytes");
  EXPECT_EQ(PriorClipboard::snapshot({}).summary(), "empty pasteboard, cleared");
  EXPECT_EQ(PriorClipboard::plain_text("secret").summary(), "plain text fallback");
}

// Items, types and their order pass through unchanged. No concealed marker is added to an unmarked
// item, and a marker that the source set stays in its place.
TEST(PrepareItems, KeepsTheUsersItemsAndMarksOnlyWhatTheirSourceMarked) {
  using platform::PasteboardItem;
  const Snapshot two{snap({{std::string(kPlain), "hi"}, {std::string(kRtf), "r"}}), snap({{std::string(kPng), "p"}})};
  EXPECT_EQ(desktop::prepare_items(two),
            (std::vector<PasteboardItem>{{{{std::string(kPlain), "hi"}, {std::string(kRtf), "r"}}},
                                         {{{std::string(kPng), "p"}}}}));
  const Snapshot marked{snap({{std::string(kConcealed), ""}, {std::string(kPlain), "hi"}})};
  EXPECT_EQ(desktop::prepare_items(marked),
            (std::vector<PasteboardItem>{{{{std::string(kConcealed), ""}, {std::string(kPlain), "hi"}}}}));
  EXPECT_TRUE(desktop::prepare_items({}).empty());
}

// The flag adds the concealed marker, with empty data, after the plain text. The second write
// shows that a write replaces the earlier items: no marker remains from the first one.
TEST(WriteClipboard, TellsOpenFromWriteFailures) {
  SimPasteboard pb;
  ASSERT_TRUE(write_clipboard(pb, "t", true).has_value());
  EXPECT_EQ(pb.items(), (std::vector<SimPasteboard::Item>{item({pair(kPlain, "t"), pair(kConcealed, "")})}));
  ASSERT_TRUE(write_clipboard(pb, "t", false).has_value());
  EXPECT_EQ(pb.items(), (std::vector<SimPasteboard::Item>{item({pair(kPlain, "t")})}));

  pb.fail_text_writes("the store is full");
  EXPECT_EQ(write_clipboard(pb, "t", true).error().display(), "paste error: clipboard write: the store is full");
  // Text writes are still set to fail here, yet the error names the open step, so reaching the
  // pasteboard is checked before the write is tried.
  pb.set_reachable(false);
  EXPECT_EQ(write_clipboard(pb, "t", true).error().display(), "paste error: clipboard open: no general pasteboard");
}

// ---------------------------------------------------------------- restore

// A paste's restore terms: a 500 ms delay and, for a paste not read yet, up to 5 s.
RestoreTerms terms_after(const ScriptedTime& time, int64_t expected) {
  // Both time limits count from the moment of this call, so it belongs directly before the wait.
  // The slice is the polling step: an event at 120 ms is noticed at 150 ms, after polls at 50 and
  // 100 ms.
  return RestoreTerms{.expected = expected,
                      .deadline = time.now() + 500ms,
                      .await_read = true,
                      .latest = time.now() + 5s,
                      .slice = 50ms,
                      .transcript = "transcript"};
}

enum class Script { Nothing, UserCopiesAt120ms, RefuseItemWrites, Unreachable };

struct RestoreCase {
  const char* name;
  PriorClipboard target;
  Script script;
  RestoreOutcome outcome;
  // Scripted time from the start of the wait to the result, which shows whether the wait ran to
  // its deadline or ended early.
  std::chrono::milliseconds ends_after;
  std::vector<SimPasteboard::Item> pasteboard_after;
  bool record_restored;  // the record afterwards: a restore record (true) or the transcript's, untouched
};

TEST(Restore, PutsBackOnlyWhatNobodyOverwrote) {
  const auto transcript = std::vector<SimPasteboard::Item>{item({pair(kPlain, "transcript")})};
  const auto user_copy = std::vector<SimPasteboard::Item>{item({pair(kPlain, "user copy")})};
  // Two endings leave the record as it was. In the aborted case the user's copy stays on the
  // pasteboard. In the refused case the pasteboard ends up empty, since the transcript is already
  // cleared when the item write fails.
  const RestoreCase cases[] = {
      {"a snapshot comes back at the deadline, as it was", PriorClipboard::snapshot({snap({{std::string(kRtf), "r"}})}),
       Script::Nothing, RestoreOutcome::Restored, 500ms, {item({pair(kRtf, "r")})}, true},
      {"a marked snapshot keeps its own marker",
       PriorClipboard::snapshot({snap({{std::string(kRtf), "r"}, {std::string(kConcealed), ""}})}), Script::Nothing,
       RestoreOutcome::Restored, 500ms, {item({pair(kRtf, "r"), pair(kConcealed, "")})}, true},
      {"plain text comes back unmarked", PriorClipboard::plain_text("earlier"), Script::Nothing,
       RestoreOutcome::Restored, 500ms, {item({pair(kPlain, "earlier")})}, true},
      {"an empty snapshot clears the pasteboard", PriorClipboard::snapshot({}), Script::Nothing,
       RestoreOutcome::Restored, 500ms, {}, true},
      {"a newer write ends the wait at the next poll",
       PriorClipboard::snapshot({snap({{std::string(kRtf), "r"}})}), Script::UserCopiesAt120ms,
       RestoreOutcome::Aborted, 150ms, user_copy, false},
      {"a refused item write fails and keeps the record",
       PriorClipboard::snapshot({snap({{std::string(kRtf), "r"}})}), Script::RefuseItemWrites,
       RestoreOutcome::Failed, 500ms, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimPasteboard pb;
    ASSERT_TRUE(write_clipboard(pb, "transcript", false).has_value());
    // The count right after the transcript's own write is the reference: a higher count later
    // means that somebody else has written since.
    const int64_t expected = pb.count();
    PendingRestoreSlot slot;
    // The record starts as the paste leaves it: the user's prior clipboard, the count of the
    // transcript's write, and not yet restored.
    slot.record = PendingRestore{c.target, expected, false};
    ScriptedTime time;
    // The copy is scheduled between two polls, so the case also proves that the wait looks at the
    // count before its deadline.
    if (c.script == Script::UserCopiesAt120ms) time.at(120ms, [&] { pb.user_copies_text("user copy"); });
    if (c.script == Script::RefuseItemWrites) pb.refuse_item_writes(true);

    // The terms ask to await the read, but this pasteboard has not been set to tell reads, so the
    // wait ends at the 500 ms deadline and not at the 5 s cap.
    auto result = restore_after_wait(pb, slot, time, terms_after(time, expected), c.target);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(time.elapsed(), c.ends_after);
    EXPECT_EQ(pb.items(), c.pasteboard_after);
    ASSERT_TRUE(slot.record.has_value());
    EXPECT_EQ(slot.record->restored, c.record_restored);
    // After a restore the record carries the count of the restore's own write. Otherwise it must
    // still carry the transcript's count.
    EXPECT_EQ(slot.record->change_count, c.record_restored ? pb.count() : expected);
  }
}

// A pasteboard that tells when the paste was read: the user's clipboard
// comes back at the later of the delay and the read, never past the cap, and
// a newer write still ends the wait.
TEST(Restore, WaitsPastTheDelayForAPasteNotReadYet) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> read_at;  // when the target reads the paste
    bool user_copies_at_900ms;
    RestoreOutcome outcome;
    std::chrono::milliseconds ends_after;
  };
  // With 50 ms polls, 700 ms and 900 ms fall on a poll, so the wait ends at the very time of the
  // event. A read at 200 ms does not shorten the 500 ms delay.
  const Case cases[] = {
      {"read before the delay: back at the delay", 200ms, false, RestoreOutcome::Restored, 500ms},
      {"read after the delay: back at the next poll after the read", 700ms, false, RestoreOutcome::Restored, 700ms},
      {"never read: back at the cap", std::nullopt, false, RestoreOutcome::Restored, 5000ms},
      {"a copy while the read is awaited wins", std::nullopt, true, RestoreOutcome::Aborted, 900ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimPasteboard pb;
    // This switch is what makes the await_read term matter: the table above passes the same terms
    // without it and is done at 500 ms.
    pb.tell_reads(true);
    ASSERT_TRUE(write_clipboard(pb, "transcript", false).has_value());
    const int64_t expected = pb.count();
    PendingRestoreSlot slot;
    ScriptedTime time;
    if (c.read_at) time.at(*c.read_at, [&] { pb.app_reads(); });
    if (c.user_copies_at_900ms) time.at(900ms, [&] { pb.user_copies_text("user copy"); });
    const auto target = PriorClipboard::plain_text("earlier");
    auto result = restore_after_wait(pb, slot, time, terms_after(time, expected), target);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(time.elapsed(), c.ends_after);
    EXPECT_EQ(pb.text(), c.outcome == RestoreOutcome::Restored ? "earlier" : "user copy");
  }
}

// The check is called directly here, without a wait before it, to cover a copy that arrives
// between the last poll and the restore.
TEST(Restore, TheFinalCheckAbortsOnANewerWrite) {
  SimPasteboard pb;
  ASSERT_TRUE(write_clipboard(pb, "transcript", false).has_value());
  const int64_t expected = pb.count();
  pb.user_copies_text("user copy");
  PendingRestoreSlot slot;
  auto result = finish_restore(pb, slot, expected, PriorClipboard::plain_text("earlier"));
  EXPECT_EQ(result.outcome, RestoreOutcome::Aborted);
  // The result reports the count that was found, one above the expected one for the single user
  // copy.
  EXPECT_EQ(result.change_count, expected + 1);
  EXPECT_EQ(pb.text(), "user copy");
  // An aborted restore does not create a record where there was none.
  EXPECT_FALSE(slot.record.has_value());
}

TEST(Restore, AnUnreachablePasteboardFailsWithoutTouchingTheRecord) {
  SimPasteboard pb;
  PendingRestoreSlot slot;
  slot.record = PendingRestore{std::nullopt, 7, false};
  pb.set_reachable(false);
  // The count reads 0 now: the wait can see no newer write and goes ahead.
  auto result = finish_restore(pb, slot, 2, PriorClipboard::snapshot({snap({{"x", "y"}})}));
  // Failed, not Aborted: the count of 0 differs from the expected 2 but is not above it, so the
  // check must ask for a higher count. A test for mere inequality would take the lost connection
  // for a user's copy.
  EXPECT_EQ(result.outcome, RestoreOutcome::Failed);
  ASSERT_TRUE(slot.record.has_value());
  EXPECT_EQ(slot.record->change_count, 7);
}

// The two ends behave differently. A value below 100 is not raised to 100 but falls back to 500,
// so 99 gives 500 while 100 gives 100. A value above 10000 is cut to 10000.
TEST(RestoreDelay, BoundsAtTheFloorAndTheCap) {
  const std::pair<uint64_t, uint64_t> cases[] = {{0, 500}, {99, 500}, {100, 100}, {10000, 10000}, {10001, 10000}};
  for (auto [given, used] : cases) EXPECT_EQ(bounded_restore_delay(given), used) << given;
}

}  // namespace
}  // namespace brindor::dictation::paste
