// The recording hotkey's press during a meeting, through the application's
// parts: the real recorder over fake devices holds the microphone with the
// meeting's hold, and `toggle_recording` hands each press to the press
// machine the launch builds. Presses make bookmarks and a voice note and
// never a dictation; a recording that ends while its note runs still keeps
// the note. The recorder and the machine are the process's, so this program
// holds one test.
#include <gtest/gtest.h>

#include <future>

#include "app/meetings/meeting_bookmarks.h"
#include "app/meetings/meeting_capture.h"
#include "core/paths.h"
#include "dictation/capture_owner.h"
#include "fake_devices.h"
#include "recordings/bookmarks_live/bookmarks_live.h"
#include "recordings/capture/recorder.h"
#include "recordings/events/events.h"
#include "recordings/store/store.h"
#include "take_rig.h"

namespace brindor::dictation::test {
namespace {

namespace fs = std::filesystem;
using recordings::model::Bookmark;
using recordings::model::LiveKind;
using recordings::model::LiveStream;
using recordings::testing::FakeDevices;

constexpr uint64_t kMsNs = 1'000'000;

struct MeetingRig {
  TakeRig take;
  std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
  std::shared_ptr<recordings::capture::Recorder> recorder;
  std::string id;

  MeetingRig() {
    take.start();
    recordings::events::APP.set(take.shell.handle());
    recordings::capture::init(app::meetings::meeting_recorder_parts(*take.ctx, devices, "1.0.0", true));
    recorder = *recordings::capture::RECORDER.get();
    app::meetings::init_meeting_bookmarks(*take.runtime, *take.platform->system_tools);
  }

  void press() {
    ASSERT_TRUE(take.invoke("toggle_recording").has_value());
  }
  std::vector<Bookmark> bookmarks() const {
    auto file = recordings::store::Store{core::paths::recordings_dir()}.read_bookmarks(id);
    return file ? file->bookmarks : std::vector<Bookmark>{};
  }
  bool note_running() const {
    auto live = recorder->live_state();
    return live && live->note.has_value();
  }
  // One second of the microphone in ten blocks, the clock keeping step.
  void speak_one_second() {
    for (int i = 0; i < 10; ++i) {
      devices->feed(LiveStream::Input, devices->now_ns(), std::vector<int16_t>(1'600, 900));
      devices->step(100 * kMsNs);
    }
  }
  std::vector<std::string> note_states() {
    std::vector<std::string> out;
    for (const auto& payload : take.payloads("recordings_note_state")) {
      out.push_back(util::Json::parse(payload)["state"].get<std::string>());
    }
    return out;
  }
  // The note of `bookmark`, once its background save has recorded it.
  std::optional<recordings::model::BookmarkNote> kept_note(size_t bookmark) {
    std::optional<recordings::model::BookmarkNote> note;
    eventually([&] {
      auto all = bookmarks();
      if (all.size() <= bookmark || !all[bookmark].note) return false;
      note = all[bookmark].note;
      return true;
    });
    return note;
  }
};

TEST(MeetingPresses, PressesDuringARecordingMakeBookmarksAndNotesAndNeverADictation) {
  MeetingRig rig;
  auto started = rig.recorder->start(LiveKind::InPerson, false, "2026-12-27T10:00:00+01:00", "2026-12-27 10:00");
  ASSERT_TRUE(started.has_value()) << started.error().detail;
  rig.id = started->id;
  ASSERT_EQ(dictation::capture_owner::current(), dictation::capture_owner::Owner::Recording);  // the meeting's hold took it
  const fs::path folder = recordings::store::Store{core::paths::recordings_dir()}.folder_of(rig.id);

  // Press, press, press: one bookmark, its note begun, then ended and kept.
  rig.devices->step(2'000 * kMsNs);
  rig.press();
  ASSERT_TRUE(eventually([&] { return rig.bookmarks().size() == 1; }));
  rig.press();
  ASSERT_TRUE(eventually([&] { return rig.note_running(); }));
  rig.speak_one_second();
  rig.press();
  auto first = rig.kept_note(0);
  ASSERT_TRUE(first) << "the first note was never kept";
  const std::string first_id = rig.bookmarks()[0].id;
  EXPECT_EQ(first->audio, "notes/" + first_id + ".m4a");
  EXPECT_EQ(first->end_ms - first->start_ms, 1'000u);
  EXPECT_TRUE(fs::exists(folder / first->audio));
  // The raw cut goes once the note is kept (no engine here, so no text).
  EXPECT_TRUE(eventually([&] { return !fs::exists(folder / "notes" / (first_id + ".pcm")); }));
  EXPECT_TRUE(eventually([&] { return rig.note_states().size() == 3; }));
  EXPECT_EQ(rig.note_states(), (std::vector<std::string>{"window_open", "recording", "saved"}));

  // A second bookmark whose note is still running when the recording ends.
  rig.press();
  ASSERT_TRUE(eventually([&] { return rig.bookmarks().size() == 2; }));
  rig.press();
  ASSERT_TRUE(eventually([&] { return rig.note_running(); }));
  rig.speak_one_second();
  auto ended = std::async(std::launch::async, [&] { return rig.recorder->finish(recordings::model::EndedReason::Stopped); });
  ASSERT_EQ(ended.wait_for(30s), std::future_status::ready) << "the stop never came back";
  EXPECT_TRUE(ended.get().has_value());
  auto second = rig.kept_note(1);
  ASSERT_TRUE(second) << "the note the stop cut was never kept";
  EXPECT_TRUE(fs::exists(folder / second->audio));
  EXPECT_TRUE(eventually([&] { return rig.note_states().size() == 6; }));
  EXPECT_EQ(rig.note_states(), (std::vector<std::string>{"window_open", "recording", "saved", "window_open",
                                                         "recording", "saved"}));

  // The stop gave the microphone back; a press of the meeting window now finds no recording.
  EXPECT_EQ(dictation::capture_owner::current(), dictation::capture_owner::Owner::Free);
  EXPECT_EQ(recordings::bookmarks_live::on_press().error(), recordings::bookmarks_live::not_recording());

  // None of the five presses began a take.
  EXPECT_TRUE(rig.take.host->streams().empty());
  EXPECT_TRUE(rig.take.trace->finals().empty());
  for (const auto& payload : rig.take.payloads("state_changed")) {
    EXPECT_EQ(payload.find("\"listening\""), std::string::npos) << payload;
  }
  EXPECT_TRUE(rig.take.ctx->history->list(std::nullopt).empty());
  EXPECT_EQ(rig.bookmarks().size(), 2u);
}

}  // namespace
}  // namespace brindor::dictation::test
