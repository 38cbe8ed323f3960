// The CLIPBOARD pasteboard against xclip and the fixture window, on a private Xvfb.
#include <signal.h>

#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "platform/x11/selection_types.h"
#include "platform/x11/x11_key_synth.h"
#include "platform/x11/x11_pasteboard.h"
#include "x11_desktop_test.h"

namespace brindor::platform::testing {
namespace {

std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

using X11Pasteboard = X11DesktopTest;

TEST_F(X11Pasteboard, PasteReachesTheWindowAndWhatTheOtherClientOwnedComesBackByteForByte) {
  struct Case {
    const char* what;
    std::string target;
    std::string bytes;
  };
  const Case cases[] = {
      {"text", "UTF8_STRING", "the user's own text, caf\xc3\xa9"},
      {"an image", "image/png", random_bytes(64 * 1024, 1)},
      {"several MiB (INCR both ways)", "image/png", random_bytes(6 * 1024 * 1024, 2)},
  };
  auto p = paster();
  std::string received;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    xclip_owns(c.target, c.bytes);
    const std::string words = std::string("dictated over ") + c.what + ". ";
    ASSERT_TRUE(p.paste_text_impl(words, dictation::paste::kRestoreDelayFloorMs, std::nullopt, std::nullopt));
    received += words;
    EXPECT_TRUE(front_->wait_for_text(received, kWait)) << "the window got: " << front_->text();
    join_restores();
    const auto back = xclip_reads(c.target);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), c.bytes.size());
    EXPECT_TRUE(*back == c.bytes);
  }
}

TEST_F(X11Pasteboard, CopyMadeDuringTheRestoreDelayIsNeverOverwritten) {
  auto p = paster();
  xclip_owns("UTF8_STRING", "before the take");
  ASSERT_TRUE(p.paste_text_impl("the transcript", 2000, std::nullopt, std::nullopt));
  ASSERT_TRUE(front_->wait_for_text("the transcript", kWait));
  xclip_owns("UTF8_STRING", "copied while the restore waited");
  join_restores();
  EXPECT_EQ(xclip_reads("UTF8_STRING"), "copied while the restore waited");
}

TEST_F(X11Pasteboard, ChangeCountMovesOncePerOwnerChangeOursOrAnothers) {
  auto& pb = *desktop_->pasteboard;
  const auto start = pb.change_count();
  ASSERT_TRUE(start);
  ASSERT_TRUE(pb.write_text("one", false));
  EXPECT_EQ(pb.change_count(), *start + 1);
  ASSERT_TRUE(pb.write_text("two", true));  // taking it again while we own it is a change too
  EXPECT_EQ(pb.change_count(), *start + 2);
  xclip_owns("UTF8_STRING", "theirs");
  EXPECT_EQ(pb.change_count(), *start + 3);
  EXPECT_EQ(pb.clear_contents(), *start + 4);
  ASSERT_TRUE(pb.write_items({PasteboardItem{{{"image/png", "png bytes"}, {std::string(kPlainTextType), "alt"}}}}));
  EXPECT_EQ(pb.change_count(), *start + 4);  // adding to our own clear moves nothing
  EXPECT_EQ(xclip_reads("image/png"), "png bytes");
  EXPECT_EQ(xclip_reads("UTF8_STRING"), "alt");
}

TEST_F(X11Pasteboard, ServesEveryTargetOfPlainTextAndTheConcealedMarker) {
  auto& pb = *desktop_->pasteboard;
  ASSERT_TRUE(pb.write_text("caf\xc3\xa9 \xe2\x82\xac", true));
  const auto targets = xclip_reads("TARGETS");
  ASSERT_TRUE(targets);
  for (const char* target : {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "UTF8_STRING",
                             "text/plain;charset=utf-8", "STRING", "TEXT", "x-kde-passwordManagerHint"}) {
    EXPECT_NE(targets->find(target), std::string::npos) << target << " missing from " << *targets;
  }
  EXPECT_EQ(xclip_reads("UTF8_STRING"), "caf\xc3\xa9 \xe2\x82\xac");
  EXPECT_EQ(xclip_reads("text/plain;charset=utf-8"), "caf\xc3\xa9 \xe2\x82\xac");
  EXPECT_EQ(xclip_reads("STRING"), "caf\xe9 ?");  // Latin-1; the euro sign has no place there
  EXPECT_EQ(xclip_reads("TEXT"), "caf\xc3\xa9 \xe2\x82\xac");  // UTF-8, as Latin-1 would lose the euro sign
  EXPECT_EQ(xclip_reads(x11::kConcealedTarget), std::string(x11::kConcealedValue));
  ASSERT_TRUE(pb.write_text("caf\xc3\xa9", false));
  EXPECT_EQ(xclip_reads("TEXT"), "caf\xe9");  // Latin-1 holds it all: STRING
  EXPECT_TRUE(xclip_reads("SAVE_TARGETS"));    // a side-effect target, answered empty
  EXPECT_TRUE(xclip_reads("TIMESTAMP"));
}

// A window that reads the paste 700 ms after its keys, later than the
// restore delay: it still gets the transcript, and the user's clipboard comes
// back once it has.
TEST_F(X11Pasteboard, AWindowThatReadsLateGetsTheTranscriptAndTheClipboardComesBackAfter) {
  auto slow = start_busy_front(700ms);
  ASSERT_TRUE(slow) << "the busy window is not in front";
  xclip_owns("UTF8_STRING", "the user's own clipboard");
  auto p = paster();
  ASSERT_TRUE(p.paste_text_impl("read late", dictation::paste::kDefaultRestoreDelayMs, std::nullopt, std::nullopt));
  EXPECT_TRUE(slow->wait_for_text("read late", kWait)) << "the window got: " << slow->text();
  join_restores();
  EXPECT_EQ(xclip_reads("UTF8_STRING"), "the user's own clipboard");
  EXPECT_EQ(slow->text(), "read late");
}

// Another client of the desktop (x11_selection_peer.cpp), started with
// `args` after its ready file and waited for until it is ready.
posix::Child start_peer(const XvfbServer& server, const std::filesystem::path& ready, std::vector<std::string> args) {
  posix::SpawnSpec spec;
  spec.program = BRINDOR_X11_SELECTION_PEER;
  spec.args = {ready.string()};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.env = server.env();
  auto child = posix::spawn(spec);
  EXPECT_TRUE(child) << "the peer did not start";
  if (!child) return {};
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(ready); }, 10s)) << "the peer did not get ready";
  return std::move(*child);
}

// A clipboard history tool copies every new clipboard the moment it
// appears, before the paste keys go out: that copy is not the paste's read,
// so a window that reads late still gets the transcript, and the user's
// clipboard comes back once that window has read it.
TEST_F(X11Pasteboard, AHistoryToolsCopyIsNotTheReadThePasteWaitsFor) {
  auto slow = start_busy_front(700ms);
  ASSERT_TRUE(slow) << "the busy window is not in front";
  const auto copies = dir_.path() / "history.txt";
  owners_.push_back(start_peer(*server_, dir_.path() / "history-ready", {"history", copies.string()}));
  const auto copied = [&](std::string_view text) {
    return brindor::testing::read_file(copies).find(std::string(text) + "\n") != std::string::npos;
  };
  xclip_owns("UTF8_STRING", "the user's own clipboard");
  ASSERT_TRUE(eventually([&] { return copied("the user's own clipboard"); }, kWait)) << "the history tool is not copying";
  auto p = paster();
  ASSERT_TRUE(p.paste_text_impl("read late", dictation::paste::kDefaultRestoreDelayMs, std::nullopt, std::nullopt));
  EXPECT_TRUE(eventually([&] { return copied("read late"); }, kWait)) << "the history tool did not copy the paste";
  EXPECT_TRUE(slow->wait_for_text("read late", kWait)) << "the window got: " << slow->text();
  join_restores();
  EXPECT_EQ(xclip_reads("UTF8_STRING"), "the user's own clipboard");
  EXPECT_EQ(slow->text(), "read late");
}

// A history tool that takes the clipboard over with every copy it makes
// re-serves the transcript right after the paste. That is no newer copy of
// the user's: the window that reads late still gets the transcript (from
// the tool), and then the user's clipboard comes back over the tool's copy.
TEST_F(X11Pasteboard, AToolThatReServesTheTranscriptStillGetsTheUsersClipboardBack) {
  auto slow = start_busy_front(700ms);
  ASSERT_TRUE(slow) << "the busy window is not in front";
  xclip_owns("UTF8_STRING", "the user's own clipboard");
  const auto copies = dir_.path() / "history.txt";
  owners_.push_back(start_peer(*server_, dir_.path() / "history-ready", {"retake", copies.string()}));
  auto p = paster();
  ASSERT_TRUE(p.paste_text_impl("read late", dictation::paste::kDefaultRestoreDelayMs, std::nullopt, std::nullopt));
  EXPECT_TRUE(eventually([&] { return brindor::testing::read_file(copies).find("read late\n") != std::string::npos; },
                         kWait))
      << "the history tool did not copy the paste";
  EXPECT_TRUE(slow->wait_for_text("read late", kWait)) << "the window got: " << slow->text();
  join_restores();
  EXPECT_EQ(xclip_reads("UTF8_STRING"), "the user's own clipboard");
  EXPECT_EQ(slow->text(), "read late");
}

// On a busy machine such a tool can take the transcript over before the
// paste reads the count after its write. That count still names the paste's
// write: the keys for it are noted, and it is not read until its reader asks.
TEST_F(X11Pasteboard, ACountReadOnlyAfterAToolReTookTheWriteStillNamesThePaste) {
  const auto copies = dir_.path() / "history.txt";
  owners_.push_back(start_peer(*server_, dir_.path() / "history-ready", {"retake", copies.string()}));
  auto& pasteboard = *desktop_->pasteboard;
  const auto before = pasteboard.change_count();
  ASSERT_TRUE(before);
  ASSERT_TRUE(pasteboard.write_text("read late", false));
  ASSERT_TRUE(eventually([&] { return pasteboard.change_count() == *before + 2; }, kWait))
      << "the history tool did not take the paste over";
  const int64_t read_after = *pasteboard.change_count();
  EXPECT_EQ(pasteboard.read_text(), "read late");
  EXPECT_EQ(pasteboard.wrote_since(read_after), false);
  pasteboard.note_paste_keys(read_after);
  EXPECT_EQ(pasteboard.contents_read(read_after), false) << "the count was taken for a later write than the paste's";
}

// PRIMARY's owner answers its text at once and another type of its never:
// the paste takes PRIMARY within its budget all the same, and the text is
// what PRIMARY gets back afterwards.
TEST_F(X11Pasteboard, APrimaryOwnerTooSlowForOneTypeGetsItsTextBack) {
  auto* pasteboard = dynamic_cast<x11::X11Pasteboard*>(desktop_->pasteboard.get());
  ASSERT_TRUE(pasteboard);
  const auto primary = [&] { return server_->tool("xclip", {"-selection", "primary", "-o"}); };
  // The budget is short: on a loaded machine a first attempt may not even get the text in time.
  std::optional<std::string> given_back;
  for (int attempt = 0; attempt < 5 && given_back != "the user's selection"; ++attempt) {
    SCOPED_TRACE(attempt);
    auto owner = start_peer(*server_, dir_.path() / fmt::format("primary-ready-{}", attempt),
                            {"primary", "the user's selection", "text/html"});
    ASSERT_TRUE(eventually([&] { return primary() == "the user's selection"; }, kWait));
    ASSERT_TRUE(pasteboard->write_text("the transcript", false));
    const auto written = pasteboard->change_count();
    ASSERT_TRUE(written);
    ASSERT_TRUE(pasteboard->offer_as_primary());
    EXPECT_EQ(primary(), "the transcript");
    pasteboard->restore_companion_selection(*written);
    given_back = primary();
    owner.signal_group(SIGTERM);
    owner.wait();
  }
  EXPECT_EQ(given_back, "the user's selection");
}

TEST_F(X11Pasteboard, ReadsAnotherOwnerWithinTheLimitOnly) {
  auto& pb = *desktop_->pasteboard;
  struct Case {
    const char* what;
    size_t size;
  };
  // xclip serves one INCR transfer at a time and waits forever on one we
  // abandon, so each case reads the whole first and then over the limit.
  const Case cases[] = {{"in one property", 64 * 1024}, {"through INCR", 3 * 1024 * 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = random_bytes(c.size, 3);
    xclip_owns("image/png", image);
    ASSERT_EQ(pb.item_count(), 1u);
    const auto types = pb.item_types(0);
    ASSERT_TRUE(types);
    EXPECT_EQ(*types, std::vector<std::string>{"image/png"});
    EXPECT_EQ(pb.item_data(0, "text/html", 1000).kind, ItemData::Kind::Absent);
    const auto whole = pb.item_data(0, "image/png", image.size());
    EXPECT_EQ(whole.kind, ItemData::Kind::Data);
    EXPECT_TRUE(whole.bytes == image);
    EXPECT_EQ(pb.item_data(0, "image/png", image.size() - 1).kind, ItemData::Kind::TooLarge);
  }
  xclip_owns("UTF8_STRING", "their text");
  EXPECT_EQ(pb.read_text(), "their text");
}

TEST(X11SelectionTypes, OwnersTargetsBecomeTypeIdentifiersOnceEach) {
  const auto types = x11::offered_types(
      {"TARGETS", "TIMESTAMP", "STRING", "UTF8_STRING", "text/plain", "image/png", "x-kde-passwordManagerHint"});
  ASSERT_EQ(types.size(), 3u);
  EXPECT_EQ(types[0].type, kPlainTextType);
  EXPECT_EQ(types[0].target, "UTF8_STRING");  // the best encoding, wherever it was listed
  EXPECT_EQ(types[1].type, "image/png");
  EXPECT_EQ(types[2].type, kConcealedType);
  const auto latin1_only = x11::offered_types({"STRING"});
  ASSERT_EQ(latin1_only.size(), 1u);
  EXPECT_TRUE(latin1_only[0].latin1);
  EXPECT_EQ(x11::latin1_to_utf8("caf\xe9"), "caf\xc3\xa9");
}

}  // namespace
}  // namespace brindor::platform::testing

namespace brindor::platform::testing {
namespace {

TEST(X11ServerLoss, CallsFailOnceTheServerIsGoneAndTheProcessLivesOn) {
  auto server = XvfbServer::start();
  if (!server) GTEST_SKIP() << "Xvfb cannot start here (is the xvfb package installed?)";
  auto desktop = x11::open_desktop(server->display());
  ASSERT_TRUE(desktop);
  ASSERT_TRUE(desktop->pasteboard->write_text("held", false));
  server.reset();  // Xlib's own handler would end this process here
  EXPECT_TRUE(eventually([&] { return !desktop->pasteboard->change_count(); }, 10s));
  const auto written = desktop->pasteboard->write_text("again", false);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().stage, ClipboardFailure::Stage::Open);
  EXPECT_EQ(desktop->workspace->frontmost(), std::nullopt);
  EXPECT_EQ(desktop->key_synth->post_keystroke(9, kFlagCommand).error(), KeySynthFailure::EventSource);
}

}  // namespace
}  // namespace brindor::platform::testing
