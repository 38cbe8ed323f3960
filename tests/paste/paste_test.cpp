// The paste routine through the sim desktop, with virtual time and the
// restore jobs run by the test.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "core/secrets.h"
#include "core/secrets_updates.h"
#include "dictation/paste.h"
#include "paste_fixture.h"
#include "support/eventually.h"

namespace brindor::dictation::paste {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimPasteboard;

constexpr std::string_view kPlain = "public.utf8-plain-text";
constexpr std::string_view kRtf = "public.rtf";
// Marker type by which clipboard managers are conventionally told not to record an item. Its
// presence matters here, and its data is empty.
constexpr std::string_view kConcealed = "org.nspasteboard.ConcealedType";

// One item in two formats. The RTF text has 15 bytes and the plain text 7, which are the 22 bytes
// in the restore's log line. A restore that kept just the text would lose the first.
SimPasteboard::Item rich_copy() { return {{{std::string(kRtf), "{\\rtf1 earlier}"}, {std::string(kPlain), "earlier"}}}; }

class PasteRoutine : public testing::PasteTest {};

TEST_F(PasteRoutine, PastesIntoTheFrontAppAndPutsTheEarlierClipboardBack) {
  pasteboard().user_copies({rich_copy()});
  const auto pid = *workspace().front_pid();
  auto p = paster();
  // After the text come the restore delay in milliseconds, the number of the chord press that
  // asked for the paste, and the number under which the delivery is recorded. Here the last two
  // are absent.
  ASSERT_TRUE(p.paste_text_impl("hello world", 500, std::nullopt, std::nullopt).has_value());

  EXPECT_EQ(workspace().text_of(pid), "hello world");
  EXPECT_EQ(keys().posted(), (std::vector<platform::sim::SimKeystroke>{{9, platform::kFlagCommand}}));
  // Checked before the restore jobs run: until then the clipboard holds the transcript and the
  // concealed marker, and none of the user's formats.
  EXPECT_EQ(pasteboard().items(),
            (std::vector<SimPasteboard::Item>{{{{std::string(kPlain), "hello world"}, {std::string(kConcealed), ""}}}}));
  const auto pasted_at = time_.elapsed();
  EXPECT_EQ(pasted_at, 8ms);  // a confirmed write settles in 8 ms; nothing held, no gate wait

  // The restore job sleeps out its delay on the virtual clock, on this thread, so the elapsed time
  // measures the delay exactly.
  run_restores();
  EXPECT_EQ(time_.elapsed() - pasted_at, 500ms);
  EXPECT_EQ(pasteboard().items(), (std::vector<SimPasteboard::Item>{rich_copy()}));
  EXPECT_TRUE(logged("clipboard written (11 chars), synthesizing Cmd-V"));
  EXPECT_TRUE(logged("paste: synth Cmd-V; AXIsProcessTrusted=true"));
  EXPECT_TRUE(logged("paste: Cmd-V dispatched (ax_at_dispatch=true)"));
  EXPECT_TRUE(logged("clipboard restore proceeding: prior clipboard put back after 500ms (deadline 500ms; 1 items, 22 bytes)"));
  // The key is 9 here and no keycode line is written; the Dvorak test, where it is 47, expects
  // one.
  EXPECT_FALSE(logged("paste: synth keycode="));
  ASSERT_TRUE(state_.pending_restore.record.has_value());
  EXPECT_TRUE(state_.pending_restore.record->restored);
  // The record takes over the change count of the restore's own write, so that write is not
  // mistaken for a copy by the user.
  EXPECT_EQ(state_.pending_restore.record->change_count, pasteboard().count());
}

TEST_F(PasteRoutine, TheRestoreDelayIsBoundedAtTheFloorAndTheCap) {
  // A delay under 100 ms is replaced by 500 ms, not raised to 100: 99 gives 500 while 100 stays
  // 100. Above the cap, 10001 becomes 10000.
  const std::pair<uint64_t, std::chrono::milliseconds> cases[] = {
      {0, 500ms}, {99, 500ms}, {100, 100ms}, {10000, 10000ms}, {10001, 10000ms}};
  auto p = paster();
  for (auto [given, waited] : cases) {
    SCOPED_TRACE(given);
    pasteboard().user_copies_text("mine");
    ASSERT_TRUE(p.paste_text_impl("dictated", given, std::nullopt, std::nullopt).has_value());
    // Taken after the paste, so its own settle time stays out of the measured delay.
    const auto pasted_at = time_.elapsed();
    run_restores();
    EXPECT_EQ(time_.elapsed() - pasted_at, waited);
    EXPECT_TRUE(logged(fmt::format("(deadline {}ms;", waited.count())));
    EXPECT_EQ(pasteboard().text(), "mine");
  }
}

TEST_F(PasteRoutine, TwoPastesInsideOneDelayRestoreTheUsersClipboardOnce) {
  pasteboard().user_copies_text("the user's");
  auto p = paster();
  ASSERT_TRUE(p.paste_text_impl("first", 500, std::nullopt, std::nullopt).has_value());
  // The first paste ended at 8 ms, so this sleeps the remaining 192 ms and puts the second paste
  // well inside the first one's 500 ms delay.
  time_.sleep_for(200ms - time_.elapsed());
  ASSERT_TRUE(p.paste_text_impl("second", 500, std::nullopt, std::nullopt).has_value());
  // The count left by the second transcript's write. The first restore no longer matches it and
  // must give way; the second one does and acts.
  const int64_t c2 = pasteboard().count();
  const auto second_at = time_.elapsed();
  EXPECT_EQ(workspace().front_text(), "firstsecond");
  EXPECT_EQ(count_logged("clipboard chaining: pasteboard still holds our previous transcript"), 1u);

  ASSERT_EQ(pending_restores(), 2u);
  // The jobs run one after the other on a single clock, yet 500 ms after the second paste
  // everything is done: the first restore adds nothing to the second one's deadline.
  run_restores();
  EXPECT_EQ(pasteboard().text(), "the user's");
  EXPECT_EQ(time_.elapsed() - second_at, 500ms);
  EXPECT_EQ(count_logged("clipboard restore aborted: changeCount advanced"), 1u);
  EXPECT_EQ(count_logged("clipboard restore proceeding"), 1u);
  // The user's text came back through one snapshot write.
  EXPECT_EQ(pasteboard().count_of(SimPasteboard::Op::WriteItems), 1u);
  // Just the two transcripts. Had the second paste taken "first" for the user's text, the
  // clipboard would have ended up with that instead.
  EXPECT_EQ(pasteboard().count_of(SimPasteboard::Op::WriteText), 2u);
  // Another selection the pastes reached (PRIMARY) goes back once too, by the second's restore.
  EXPECT_EQ(pasteboard().companion_restores(), std::vector<int64_t>{c2});
}

TEST_F(PasteRoutine, AUserCopyDuringTheDelayStays) {
  pasteboard().user_copies_text("before");
  auto p = paster();
  ASSERT_TRUE(p.paste_text_impl("dictated", 500, std::nullopt, std::nullopt).has_value());
  const int64_t c1 = pasteboard().count();
  // at() counts from the clock's origin, so the elapsed time is added. The copy then happens 120
  // ms into the restore job's sleep, and raises the change count by one.
  time_.at(time_.elapsed() + 120ms, [&] { pasteboard().user_copies_text("copied by the user"); });
  run_restores();
  EXPECT_EQ(pasteboard().text(), "copied by the user");
  EXPECT_TRUE(logged(fmt::format("clipboard restore aborted: changeCount advanced ({} -> {}); preserving newer write",
                                 c1, c1 + 1)));
  // The user has moved on, so the saved clipboard is dropped; no later paste can bring "before"
  // back.
  EXPECT_FALSE(state_.pending_restore.record.has_value());
  // The user's copy went to the clipboard only: the other selection still goes back.
  EXPECT_EQ(pasteboard().companion_restores(), std::vector<int64_t>{c1});
}

TEST_F(PasteRoutine, TheClipboardSinkWritesButPostsNothingAndStillRestores) {
  // Set before the paste and unset at the end of the scope, so the variable does not leak into
  // other tests.
  testing::ScopedPasteSink sink("clipboard");
  pasteboard().user_copies_text("before");
  pasteboard().tell_reads(true);  // nothing will read it: no key went out
  auto p = paster();
  ASSERT_TRUE(p.paste_text_impl("dictated", 500, std::nullopt, std::nullopt).has_value());
  const auto pasted_at = time_.elapsed();
  EXPECT_TRUE(keys().posted().empty());
  EXPECT_EQ(workspace().front_text(), "");
  EXPECT_EQ(pasteboard().text(), "dictated");
  EXPECT_TRUE(logged("paste: MERLOW_PASTE_SINK=clipboard; wrote clipboard, suppressing chord-release wait + Cmd-V synth"));
  // With no keys to send there is no target to identify, so the focus must not even be read.
  EXPECT_EQ(ax().focus_reads(), 0u);
  run_restores();
  EXPECT_EQ(pasteboard().text(), "before");
  EXPECT_EQ(time_.elapsed() - pasted_at, 500ms);  // the delay, not the wait for a read that cannot come
}

TEST_F(PasteRoutine, AFailedKeyPostLeavesTheTranscriptAndRestoresNothing) {
  pasteboard().user_copies_text("before");
  // The failure comes at the key release, after the transcript is on the clipboard. The text stays
  // there, which lets the user still paste it by hand.
  keys().fail_posts(platform::KeySynthFailure::KeyUp);
  auto p = paster();
  auto pasted = p.paste_text_impl("dictated", 500, std::nullopt, 1);
  ASSERT_FALSE(pasted.has_value());
  EXPECT_EQ(pasted.error().display(), "paste error: the paste key release could not be made");
  EXPECT_EQ(pasteboard().text(), "dictated");
  EXPECT_EQ(pending_restores(), 0u);
  ASSERT_TRUE(state_.pending_restore.record.has_value());
  // The record still matches the transcript on the clipboard although no restore job was started
  // for it.
  EXPECT_EQ(state_.pending_restore.record->change_count, pasteboard().count());
  // The paste was given delivery number 1, but a failed post must not count as delivered.
  EXPECT_FALSE(p.take_delivery(1).has_value());
  // Another selection the paste reached (PRIMARY) goes back at once: no paste will read it.
  EXPECT_EQ(pasteboard().companion_restores(), std::vector<int64_t>{pasteboard().count()});
}

TEST_F(PasteRoutine, AFailedTranscriptWriteChangesNothing) {
  pasteboard().user_copies_text("before");
  // The write is the first step that can fail here, and the ones behind it must not happen: no
  // key, no restore job, no record.
  pasteboard().fail_text_writes("refused");
  auto p = paster();
  auto pasted = p.paste_text_impl("dictated", 500, std::nullopt, std::nullopt);
  ASSERT_FALSE(pasted.has_value());
  EXPECT_EQ(pasted.error().display(), "paste error: clipboard write: refused");
  EXPECT_TRUE(keys().posted().empty());
  EXPECT_EQ(pending_restores(), 0u);
  EXPECT_FALSE(state_.pending_restore.record.has_value());
}

TEST_F(PasteRoutine, AnEmptyPasteboardIsClearedAgain) {
  // A clipboard with no items is a state of its own: the restore must clear the transcript away,
  // not treat this as having nothing to restore.
  pasteboard().user_copies({});
  auto p = paster();
  ASSERT_TRUE(p.paste_text_impl("dictated", 500, std::nullopt, std::nullopt).has_value());
  run_restores();
  EXPECT_TRUE(pasteboard().items().empty());
  EXPECT_TRUE(logged("(deadline 500ms; empty pasteboard, cleared)"));
}

TEST_F(PasteRoutine, AnItemOverTheBudgetFallsBackToPlainTextOrToNothing) {
  // One byte more than 64 MiB, to land just past the snapshot's size limit.
  const std::string huge(64u * 1024 * 1024 + 1, 'x');
  auto p = paster();

  // The picture is too big to save, but the text beside it is not: the restore brings back "the
  // words" alone, without the picture.
  pasteboard().user_copies({{{{std::string(kPlain), "the words"}, {"public.tiff", huge}}}});
  ASSERT_TRUE(p.paste_text_impl("dictated", 500, std::nullopt, std::nullopt).has_value());
  EXPECT_TRUE(logged("clipboard snapshot not taken (OverSize); restore target: plain text"));
  run_restores();
  EXPECT_EQ(pasteboard().items(), (std::vector<SimPasteboard::Item>{{{{std::string(kPlain), "the words"}}}}));
  EXPECT_TRUE(logged("(deadline 500ms; plain text fallback)"));

  // Now there is no text to fall back on, so the transcript must stay: clearing the clipboard
  // would leave the user with neither.
  pasteboard().user_copies({{{{"public.tiff", huge}}}});
  ASSERT_TRUE(p.paste_text_impl("dictated", 500, std::nullopt, std::nullopt).has_value());
  EXPECT_TRUE(logged("clipboard snapshot not taken (OverSize); restore target: none"));
  const int64_t c1 = pasteboard().count();
  // The call count before the restore. It must not change, which rules out a write as well as a
  // clear.
  const auto writes = pasteboard().calls().size();
  run_restores();
  EXPECT_EQ(pasteboard().text(), "dictated");
  EXPECT_EQ(pasteboard().calls().size(), writes);  // nothing to put back on the clipboard
  EXPECT_EQ(count_logged("clipboard restore proceeding"), 1u);
  // Another selection the paste reached still goes back after the delay.
  EXPECT_EQ(pasteboard().companion_restores().back(), c1);
}

// A quit inside a 10 s restore delay cuts the delay, but a paste whose keys
// went out still waits for its target's read within the quit's wait: a
// target that reads late gets the transcript, not the user's clipboard,
// which comes back right after (before the process hands its clipboard to a
// clipboard manager).
TEST_F(PasteRoutine, AQuitCutsTheDelayButWaitsForTheTargetsRead) {
  constexpr auto kQuitWait = 5s;  // shorter than the 10 s delay
  struct Case {
    const char* what;
    bool sink;                                        // no paste keys: nothing will read it
    std::optional<std::chrono::milliseconds> read_at;  // after the paste; the quit begins at once
    std::chrono::milliseconds back_after;
  };
  // The delay is 10 s in each case, so a shorter back_after is due to the quit. The third case
  // ends before the full 5 s so that time is left for the write itself.
  const Case cases[] = {
      {"read before the quit: back at once", false, 0ms, 0ms},
      {"read 300 ms into the quit: back at the next poll", false, 300ms, 300ms},
      {"never read: back by the quit's wait, less the write's allowance", false, std::nullopt,
       kQuitWait - RestoreWaits::kWriteAllowance},
      {"no keys went out: back at once", true, std::nullopt, 0ms},
  };
  pasteboard().tell_reads(true);
  auto p = paster();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Lives for one round of the loop: the variable is set in the sink case and unset before the
    // next round.
    std::optional<testing::ScopedPasteSink> sink;
    if (c.sink) sink.emplace("clipboard");
    pasteboard().user_copies_text("the user's");
    ASSERT_TRUE(p.paste_text_impl("dictated", 10000, std::nullopt, std::nullopt).has_value());
    const auto pasted_at = time_.elapsed();
    std::optional<std::string> read;
    if (c.read_at == 0ms) pasteboard().app_reads();
    // An empty optional compares less than any value, so the never-read case takes neither this
    // branch nor the one above.
    if (c.read_at > 0ms) {
      // The action fires while the restore sleeps, within this round, so it may hold `read` by
      // reference. It notes what the target would have received at that moment.
      time_.at(pasted_at + *c.read_at, [&] {
        pasteboard().app_reads();
        read = pasteboard().text();
      });
    }
    // finish_now waits for the restores, which this thread has yet to run, so it needs a thread of
    // its own.
    auto quit = std::async(std::launch::async, [&] { return state_.restore_waits.finish_now(kQuitWait, time_); });
    // The restore must not start before the quit has been announced, or it could sleep through its
    // full 10 s. This wait is in real time because the quit runs on a real thread.
    ASSERT_TRUE(brindor::testing::eventually([&] { return state_.restore_waits.due(); }, 10s));
    run_restores();
    EXPECT_TRUE(quit.get());
    EXPECT_EQ(pasteboard().text(), "the user's");
    EXPECT_EQ(time_.elapsed() - pasted_at, c.back_after);
    if (c.read_at > 0ms) {
      EXPECT_EQ(read, "dictated");  // the target got the transcript
    }
  }
  // Once the quit's wait is over, a restore waits as ever.
  ASSERT_TRUE(p.paste_text_impl("dictated again", 500, std::nullopt, std::nullopt).has_value());
  // The target has read the text already, yet the restore keeps its full 500 ms: an early read
  // shortens the delay during a quit, not otherwise.
  pasteboard().app_reads();
  const auto again_at = time_.elapsed();
  run_restores();
  EXPECT_EQ(time_.elapsed() - again_at, 500ms);
}

// A clipboard history tool that takes the clipboard over with what it copied
// re-serves the transcript right after the paste: that is no newer copy of
// the user's, so the user's clipboard still comes back over it. A copy of
// other text after it, or this process copying the text again, still wins.
TEST_F(PasteRoutine, AToolReServingTheTranscriptDoesNotKeepItOnTheClipboard) {
  // One step 200 ms after the paste, and what must then be on the clipboard and in the log.
  struct Case {
    const char* what;
    std::function<void()> later;  // 200 ms after the paste
    std::string clipboard_after;
    const char* logged_line;
  };
  // Declared before the cases because the last one calls it through a reference.
  auto p = paster();
  const Case cases[] = {
      {"the tool alone", [] {}, "the user's", "clipboard restore proceeding"},
      {"then the user copies other text", [&] { pasteboard().user_copies_text("copied by the user"); },
       "copied by the user", "clipboard restore aborted: changeCount advanced"},
      {"then this process copies the same text", [&] { ASSERT_TRUE(p.copy_transcript("dictated").has_value()); },
       "dictated", "clipboard restore aborted: changeCount advanced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pasteboard().user_copies_text("the user's");
    const auto start = time_.elapsed();
    // Within the 8 ms the write takes to settle, another program puts the same text on the
    // clipboard. The change count moves on, but the text matches the transcript.
    time_.at(start + 1ms, [&] { pasteboard().user_copies_text("dictated"); });  // during the settle
    // Falls inside the 500 ms delay, when the restore is already waiting.
    time_.at(start + 200ms, c.later);
    // Log lines pile up over the cases, and the last two expect the same one, so each case looks
    // for one line more than before.
    const size_t lines_before = count_logged(c.logged_line);
    ASSERT_TRUE(p.paste_text_impl("dictated", 500, std::nullopt, std::nullopt).has_value());
    run_restores();
    EXPECT_EQ(pasteboard().text(), c.clipboard_after);
    EXPECT_EQ(count_logged(c.logged_line), lines_before + 1);
  }
}

// A second paste finds the tool's copy of the first transcript on the
// clipboard: it inherits the user's clipboard as the first paste's, instead
// of taking the first transcript for the user's.
TEST_F(PasteRoutine, ASecondPasteAfterAToolsCopyOfTheFirstStillRestoresTheUsersClipboard) {
  pasteboard().user_copies_text("the user's");
  auto p = paster();
  // The tool's copy lands during the first paste's settle, so the change count alone would suggest
  // that the user had copied something.
  time_.at(1ms, [&] { pasteboard().user_copies_text("first"); });
  ASSERT_TRUE(p.paste_text_impl("first", 500, std::nullopt, std::nullopt).has_value());
  time_.sleep_for(200ms - time_.elapsed());
  ASSERT_TRUE(p.paste_text_impl("second", 500, std::nullopt, std::nullopt).has_value());
  // The second paste must see through the tool's copy and chain to the first. Otherwise it would
  // save "first" as the user's clipboard and put that back.
  EXPECT_EQ(count_logged("clipboard chaining: pasteboard still holds our previous transcript"), 1u);
  run_restores();
  EXPECT_EQ(pasteboard().text(), "the user's");
  EXPECT_EQ(count_logged("clipboard restore proceeding"), 1u);
}

TEST_F(PasteRoutine, AnEmptyTranscriptDoesNothing) {
  pasteboard().user_copies_text("before");
  // Counted after the user's copy, so any read or write by the paste would show up as a
  // difference.
  const auto calls_before = pasteboard().calls().size();
  auto p = paster();
  // Reports success, so a caller need not treat an empty transcript as an error.
  ASSERT_TRUE(p.paste_text_impl("", 500, std::nullopt, 1).has_value());
  EXPECT_EQ(pasteboard().calls().size(), calls_before);
  EXPECT_TRUE(keys().posted().empty());
  EXPECT_EQ(pending_restores(), 0u);
  EXPECT_TRUE(logged("paste_text: empty string, skipping"));
}

TEST_F(PasteRoutine, TheConcealedMarkerFollowsTheHistorySetting) {
  auto p = paster();
  ASSERT_TRUE(core::secrets::set_keep_in_clipboard_history(true).has_value());
  ASSERT_TRUE(p.paste_text_impl("kept", 500, std::nullopt, std::nullopt).has_value());
  EXPECT_EQ(pasteboard().items(), (std::vector<SimPasteboard::Item>{{{{std::string(kPlain), "kept"}}}}));
  // The same paster follows the change, so the setting is looked up for each paste and not fixed
  // when the paster is made.
  ASSERT_TRUE(core::secrets::set_keep_in_clipboard_history(false).has_value());
  ASSERT_TRUE(p.paste_text_impl("hidden", 500, std::nullopt, std::nullopt).has_value());
  EXPECT_EQ(pasteboard().items(),
            (std::vector<SimPasteboard::Item>{{{{std::string(kPlain), "hidden"}, {std::string(kConcealed), ""}}}}));
}

// A keychain whose every read waits until the test lets it answer: a
// Secret Service that has not answered yet.
class HeldKeychain final : public platform::Keychain {
 public:
  // Counts itself as waiting and wakes await_reader() before it blocks, so the test knows for
  // certain that a read is stuck.
  std::expected<std::optional<std::string>, platform::KeychainError> read(std::string_view, std::string_view) override {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
    --waiting_;
    return std::optional<std::string>("sk-held");
  }
  // Writes and removals fail at once and never block, which leaves reads as the one thing that
  // waits.
  std::expected<void, platform::KeychainError> write(std::string_view, std::string_view, std::string_view) override {
    return std::unexpected(platform::KeychainError{"held"});
  }
  std::expected<void, platform::KeychainError> remove(std::string_view, std::string_view) override {
    return std::unexpected(platform::KeychainError{"held"});
  }
  // Waits until a read is under way; answers false after a generous minute.
  bool await_reader() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::minutes(1), [&] { return waiting_ > 0; });
  }
  int waiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
  }
  // Opens for good: later reads return without waiting.
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool released_ = false;
};

TEST_F(PasteRoutine, APasteNeverWaitsForTheKeychain) {
  // The file asks to keep the transcript in clipboard history: the paste
  // must read it, and must not wait for the keychain to do so.
  brindor::testing::write_file(core::secrets::settings_path(), "[client]\nkeep_in_clipboard_history = true\n");
  HeldKeychain held;
  core::secrets::install_keychain(&held);
  core::secrets::read_keychain_in_background([] { return false; });  // every thread may wait, none needs to
  ASSERT_TRUE(held.await_reader());

  const auto pid = *workspace().front_pid();
  auto p = paster();
  std::promise<bool> pasted;
  auto done = pasted.get_future();
  // The paste gets its own thread so that one stuck on the keychain fails the test after a minute
  // instead of hanging it.
  std::thread paste_thread(
      [&] { pasted.set_value(p.paste_text_impl("not held up", 500, std::nullopt, std::nullopt).has_value()); });
  const bool finished = done.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  // The thread has to be joined before the assertion below can leave the test, since destroying a
  // running std::thread ends the process. A stuck paste must therefore be let go first.
  if (!finished) held.release();  // let a paste that waits for the keychain end
  paste_thread.join();
  ASSERT_TRUE(finished) << "the paste waited for the keychain";
  EXPECT_TRUE(done.get());
  EXPECT_EQ(workspace().text_of(pid), "not held up");
  // No concealed marker: the paste did read the file's setting, and did not get past the held
  // keychain by ignoring the settings.
  EXPECT_EQ(pasteboard().items(), (std::vector<SimPasteboard::Item>{{{{std::string(kPlain), "not held up"}}}}));
  EXPECT_EQ(held.waiting(), 1);  // the keychain has still not answered
  EXPECT_EQ(core::secrets::load().client.keep_in_clipboard_history, true);

  // Must come before the keychain is removed: that call waits for the read, which cannot end while
  // it is held. The removal in turn must come before `held` is destroyed.
  held.release();
  core::secrets::install_keychain(nullptr);  // waits for the read it started
}

TEST_F(PasteRoutine, TheDeliveryIsRecordedUnderItsNumberAndTakenOnce) {
  auto p = paster();
  ASSERT_TRUE(p.paste_text_impl("dictated", 500, std::nullopt, 7).has_value());
  // Asking for another number answers nothing and leaves delivery 7 in place for its owner.
  EXPECT_FALSE(p.take_delivery(8).has_value());
  const auto delivery = p.take_delivery(7);
  ASSERT_TRUE(delivery.has_value());
  EXPECT_EQ(*delivery, (dictation::target_app::Delivery{dictation::target_app::TargetApp{"com.brindor.sim.notes", "Sim Notes"}, true}));
  EXPECT_FALSE(p.take_delivery(7).has_value());
}

TEST_F(PasteRoutine, AFocusedElementOfAnotherAppRecordsThatAppUnconfirmed) {
  workspace().launch({"com.example.palette", "Palette", 900}, false);
  // The pid is the palette's, launched above, so the delivery names the palette and not the front
  // app; its `false` marks it as unconfirmed.
  ax().script_focus(platform::FocusedElement{.pid = 900, .role = "AXTextField"});
  auto p = paster();
  ASSERT_TRUE(p.paste_text_impl("dictated", 500, std::nullopt, 3).has_value());
  EXPECT_EQ(p.take_delivery(3), (dictation::target_app::Delivery{dictation::target_app::TargetApp{"com.example.palette", "Palette"}, false}));
}

TEST_F(PasteRoutine, AnUntrustedProcessStillPostsTheKeys) {
  ax().set_trusted(false);
  auto p = paster();
  ASSERT_TRUE(p.paste_text_impl("dictated", 500, std::nullopt, 2).has_value());
  // Missing trust alone does not stop the keys. The next test shows what does.
  EXPECT_EQ(keys().posted().size(), 1u);
  EXPECT_TRUE(logged("paste: synth Cmd-V; AXIsProcessTrusted=false"));
  EXPECT_TRUE(logged("paste: Cmd-V dispatched (ax_at_dispatch=false)"));
  // The focus read is refused: the delivery falls back to the front app, unconfirmed.
  EXPECT_EQ(p.take_delivery(2), (dictation::target_app::Delivery{dictation::target_app::TargetApp{"com.brindor.sim.notes", "Sim Notes"}, false}));
}

TEST_F(PasteRoutine, WithoutAnyAccessibilityTheTranscriptStaysOnTheClipboard) {
  // A desktop where no key reaches another application (Wayland without X11).
  ax().set_trusted(false);
  // This is what differs from the untrusted case above: there is no accessibility system at all,
  // so posting a key is pointless.
  ax().script_focus(platform::FocusedElement{.system_element = false});
  pasteboard().user_copies_text("before");
  auto p = paster();
  // Succeeds although nothing was pasted, because the transcript is where the user can reach it.
  // No restore may follow, or it would take that text away again.
  ASSERT_TRUE(p.paste_text_impl("dictated", 500, std::nullopt, 4).has_value());
  EXPECT_TRUE(keys().posted().empty());
  EXPECT_EQ(workspace().front_text(), "");
  EXPECT_EQ(pending_restores(), 0u);
  run_restores();
  EXPECT_EQ(pasteboard().text(), "dictated");
  EXPECT_FALSE(p.take_delivery(4).has_value()) << "no application received it";
  EXPECT_TRUE(logged("clipboard written (8 chars), left for the user (no paste, no restore)"));
  EXPECT_TRUE(logged("paste: Accessibility is unavailable, no key can reach another application; the transcript "
                     "stays on the clipboard"));
}

TEST_F(PasteRoutine, ADvorakLayoutPostsItsOwnVKey) {
  layout().set_layout(platform::sim::SimKeyboardLayout::dvorak());
  auto p = paster();
  ASSERT_TRUE(p.paste_text_impl("dictated", 500, std::nullopt, std::nullopt).has_value());
  EXPECT_EQ(keys().posted(), (std::vector<platform::sim::SimKeystroke>{{47, platform::kFlagCommand}}));
  // The sim app receives the text through key 47, so the post counts as a paste under this layout.
  EXPECT_EQ(workspace().front_text(), "dictated");
  EXPECT_TRUE(logged("paste: synth keycode=47 layout_read=fresh"));
}

TEST_F(PasteRoutine, AHeldPasteChordDelaysTheKeysUntilReleased) {
  chord_.press(time_.now());
  keys().set_modifier_flags(platform::kFlagControl | platform::kFlagOption);
  keys().hold_key(9, true);
  // Keys and release stamp clear together at 300 ms, while the gate is waiting.
  time_.at(300ms, [&] {
    keys().set_modifier_flags(0);
    keys().hold_key(9, false);
    chord_.release(time_.now());
  });
  std::vector<platform::sim::SimKeystroke> posted_during_hold;
  // A look 1 ms before the release. It may be scheduled second, since actions run in order of
  // time.
  time_.at(299ms, [&] { posted_during_hold = keys().posted(); });
  auto p = paster();
  ASSERT_TRUE(p.paste_text_impl("dictated", 500, 1, std::nullopt).has_value());
  EXPECT_TRUE(posted_during_hold.empty());
  EXPECT_EQ(keys().posted().size(), 1u);
  // 8 ms for the write to settle, 292 ms of waiting up to the release at 300 ms, then 30 ms of
  // settling.
  EXPECT_EQ(time_.elapsed(), 330ms);
  EXPECT_TRUE(logged("paste: chord released (released_event_seen=true waited=292ms settled=30ms); proceeding with synth"));
  EXPECT_TRUE(logged("live_press=true timed_out=false"));
  EXPECT_TRUE(logged("action_press=1"));
}

TEST_F(PasteRoutine, AChordHeldPastTheLimitIsPastedAnyway) {
  chord_.press(time_.now());
  // Never cleared, so the gate runs to its 800 ms limit, and the key is posted all the same: a
  // late paste is preferred to none.
  keys().set_modifier_flags(platform::kFlagCommand);
  auto p = paster();
  ASSERT_TRUE(p.paste_text_impl("dictated", 500, 1, std::nullopt).has_value());
  EXPECT_EQ(keys().posted().size(), 1u);
  EXPECT_TRUE(logged("paste: chord release gate timed out after 800ms (hid v_down=false mods=0x100000; "
                     "released_event_seen=false; action_press=1); synthesizing anyway"));
}

TEST_F(PasteRoutine, CopyTranscriptLeavesTheTextAndAWaitingRestoreGivesWay) {
  pasteboard().user_copies_text("before");
  auto p = paster();
  ASSERT_TRUE(p.paste_text_impl("pasted", 500, std::nullopt, std::nullopt).has_value());
  // Comes while the first paste's restore is pending. The newer write must win, so "before" does
  // not return over it.
  ASSERT_TRUE(p.copy_transcript("copied").has_value());
  EXPECT_TRUE(logged("clipboard written (6 chars), left for the user (no paste, no restore)"));
  run_restores();
  EXPECT_EQ(pasteboard().text(), "copied");
  EXPECT_TRUE(keys().posted().size() == 1u);

  std::vector<std::string> noted;
  // With the write refused, the callback must not run: a text that never reached the clipboard is
  // not noted as the last transcript. `noted` thus ends up with one entry from two calls.
  pasteboard().fail_text_writes("refused");
  EXPECT_FALSE(copy_to_clipboard_as_last_transcript(p, "again", [&](const std::string& t) { noted.push_back(t); }));
  EXPECT_TRUE(logged("clipboard destination: the clipboard write failed: paste error: clipboard write: refused"));
  pasteboard().fail_text_writes(std::nullopt);
  EXPECT_TRUE(copy_to_clipboard_as_last_transcript(p, "again", [&](const std::string& t) { noted.push_back(t); }));
  EXPECT_EQ(noted, std::vector<std::string>{"again"});
}

// The earlier clipboard can hold a password: no line may carry it or the transcript.
TEST_F(PasteRoutine, NoLogLineCarriesClipboardOrTranscriptText) {
  const std::string password = "hunter2-Pa55word";
  const std::string transcript = "meet me at the secret place";
  auto p = paster();
  auto check_logs = [&] {
    for (const auto& m : messages()) {
      EXPECT_EQ(m.find(password), std::string::npos) << m;
      EXPECT_EQ(m.find(transcript), std::string::npos) << m;
      // A fragment as well, to catch a line that quotes just part of the transcript.
      EXPECT_EQ(m.find("secret place"), std::string::npos) << m;
    }
  };
  // Snapshot restore, plain-text fallback, chaining, abort, failed post, failed restore.
  pasteboard().user_copies_text(password);
  ASSERT_TRUE(p.paste_text_impl(transcript, 500, std::nullopt, 1).has_value());
  // Pastes again before the first restore has run, which takes the chaining path with the password
  // as the saved clipboard.
  ASSERT_TRUE(p.paste_text_impl(transcript, 500, std::nullopt, 2).has_value());
  run_restores();
  // The oversized picture forces the plain-text fallback, and the password is that plain text.
  pasteboard().user_copies({{{{std::string(kPlain), password}, {"public.tiff", std::string(64u * 1024 * 1024 + 1, 'p')}}}});
  ASSERT_TRUE(p.paste_text_impl(transcript, 500, std::nullopt, std::nullopt).has_value());
  pasteboard().refuse_item_writes(true);
  run_restores();
  pasteboard().user_copies_text(password);
  ASSERT_TRUE(p.paste_text_impl(transcript, 500, std::nullopt, std::nullopt).has_value());
  pasteboard().refuse_item_writes(true);
  run_restores();
  keys().fail_posts(platform::KeySynthFailure::KeyDown);
  auto failed = p.paste_text_impl(transcript, 500, std::nullopt, std::nullopt);
  ASSERT_FALSE(failed.has_value());
  // Error texts are checked too, since callers write them to the log.
  EXPECT_EQ(failed.error().display().find(transcript), std::string::npos);
  // Length is what the log may tell: the transcript has 27 characters.
  EXPECT_TRUE(logged("clipboard written (27 chars), synthesizing Cmd-V"));
  EXPECT_TRUE(logged("clipboard restore write failed"));
  // Runs last, over the lines captured from every paste above.
  check_logs();
}

}  // namespace
}  // namespace brindor::dictation::paste
