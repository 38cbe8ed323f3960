// The developer gate, the meeting events and the tray row label.
#include <gtest/gtest.h>

#include "core/bundle.h"
#include "core/paths.h"
#include "log_capture.h"
#include "recordings/events/events.h"
#include "recordings/gate/gate.h"
#include "samples.h"
#include "shell_fixture.h"
#include "support/temp_home.h"

namespace brindor::recordings {
namespace {

using model::ErrorCode;
using model::RecError;

// ---- the gate ----

TEST(Gate, OnlyIdentifiersEndingInExactlyDotDevPass) {
  struct Case {
    std::string_view id;
    bool passes;
  };
  // The match is on the exact ending: ".dev" passes with nothing before it, while a missing dot, a
  // capital D, or a trailing letter or space fails.
  for (const auto& c : {Case{core::bundle::kDeveloperId, true}, Case{".dev", true}, Case{"x.devx", false},
                        Case{"x.Dev", false}, Case{"dev", false}, Case{"", false}, Case{core::bundle::kProductionId, false},
                        Case{core::bundle::kAuditId, false}, Case{"io.brindor.dev ", false}}) {
    // Both gates must give the same verdict on each identifier. The identifier is passed
    // explicitly because default arguments don't apply through a function pointer.
    for (auto* gate : {&gate::require, &gate::require_dev}) {
      const auto r = gate(c.id);
      EXPECT_EQ(r.has_value(), c.passes) << "'" << c.id << "'";
      if (!r) {
        EXPECT_EQ(r.error(), (RecError{ErrorCode::DevOnly, "dev_only"}));
      }
    }
  }
}

TEST(Gate, ByDefaultAsksThisProcessIdentifier) {
  brindor::testing::TempHome home;
  // The paths are set up once per process, and another test in the same binary may have done it
  // already, so init is skipped then.
  if (!core::paths::is_initialised()) core::paths::init(std::string(core::bundle::kDeveloperId));
  EXPECT_TRUE(gate::require().has_value());
  EXPECT_TRUE(gate::require_dev().has_value());
}

// The terms hooks: nothing installed or a check that agrees lets a start
// pass; a check that refuses shows the terms again through the stored
// handle (when there is one) and answers terms_not_agreed.
TEST(Gate, TheTermsCheckRefusesAStartAndShowsTheTermsAgain) {
  // `passes` is the expected answer and `shown` the exact number of times the terms must come up.
  // The third row has a refusing check with everything in place: the start fails and the terms
  // show once. The last two rows each lack one piece, so the start still fails but nothing is
  // shown.
  struct Case {
    std::optional<bool> check;  // none: no check installed
    bool reprompt_installed;
    bool app_stored;
    bool passes;
    int shown;
  };
  const Case cases[] = {
      {std::nullopt, true, true, true, 0}, {true, true, true, true, 0},   {false, true, true, false, 1},
      {false, false, true, false, 0},      {false, true, false, false, 0},
  };
  for (const auto& c : cases) {
    shell::test::RunningShell shell;
    shell::Builder builder;
    shell.build(builder, shell::BuildContext{std::string(core::bundle::kDeveloperId), "Brindor", "0.3.11", {}});
    shell.start();
    // These are new for each row, since a Once keeps the first value it is given and would carry
    // one row's setup into the next.
    events::Once<gate::TermsCheck> check;
    events::Once<gate::TermsReprompt> reprompt;
    events::Once<shell::AppHandle> app;
    int shown = 0;
    // Starts true so that rows in which the reprompt never runs pass the check below.
    bool right_handle = true;
    // Leaving the slot empty is a case of its own, distinct from a check that answers true.
    if (c.check) check.set([answer = *c.check] { return answer; });
    if (c.reprompt_installed) {
      reprompt.set([&](const shell::AppHandle& handle) {
        ++shown;
        right_handle = handle.context().bundle_identifier == shell.handle().context().bundle_identifier;
      });
    }
    if (c.app_stored) app.set(shell.handle());
    const auto r = gate::require_terms(check, reprompt, app);
    EXPECT_EQ(r.has_value(), c.passes);
    if (!r) {
      EXPECT_EQ(r.error(), (RecError{ErrorCode::TermsNotAgreed, "terms"}));
    }
    EXPECT_EQ(shown, c.shown);
    EXPECT_TRUE(right_handle);
    shell.stop();
  }
}

// ---- the events ----

// The menu's row as the tests see it: every label it was given.
class RecordingTrayRow : public events::TrayRow {
 public:
  std::expected<void, std::string> relabel(std::string_view text) override {
    // The label is kept before the failure is decided, so a refused relabel shows up in the list
    // as well.
    labels.emplace_back(text);
    if (fail) return std::unexpected(std::string("menu gone"));
    return {};
  }
  std::vector<std::string> labels;
  bool fail = false;
};

// Runs a shell with two hidden windows and a registered tray row. The app slot is left empty on
// purpose: each test stores the handle itself, or sends events first to see what happens without
// it.
class MeetingEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::Builder builder;
    shell.build(builder, shell::BuildContext{std::string(core::bundle::kDeveloperId), "Brindor", "0.3.11", {}});
    for (const char* label : {"main", "manage"}) {
      shell::WindowConfig config;
      config.label = label;
      config.visible = false;
      ASSERT_TRUE(shell.handle().create_window(config).has_value());
    }
    shell.start();
    // The slot and the fixture share the row, so a test can make it fail or read its labels after
    // registration.
    tray.set(row);
  }
  void emit(events::Event e) {
    events::emit_through(app, tray, std::move(e));
    // Lets the shell finish its pending work, so that the assertions after an emit see what was
    // delivered.
    shell.settle();
  }
  std::vector<std::string> seen(std::string_view label = "manage") const {
    std::vector<std::string> out;
    // Name and payload are joined into one line, so a single comparison checks both, along with
    // order and count.
    for (const auto& e : shell.front.events_for(label)) out.push_back(e.name + " " + e.payload);
    return out;
  }
  // No reason stands for a recording still under way, which the tray shows as "Stop Recording". A
  // reason means it has ended.
  model::LiveStateChanged live(std::optional<model::EndedReason> reason) {
    return {recordings::testing::sample_live_state(), reason};
  }

  // Members are destroyed in reverse order, so the slots go before the shell whose handle they may
  // hold.
  shell::test::RunningShell shell;
  events::AppSlot app;
  events::TrayRowSlot tray;
  std::shared_ptr<RecordingTrayRow> row = std::make_shared<RecordingTrayRow>();
};

TEST_F(MeetingEvents, BeforeTheHandleIsStoredALiveStateRelabelsTheTrayAndReachesNoWindow) {
  emit(live(std::nullopt));
  emit(events::ListChanged{});
  // Two events but one label: the list change doesn't touch the tray.
  EXPECT_EQ(row->labels, std::vector<std::string>{"Stop Recording"});
  EXPECT_TRUE(seen("main").empty());
  EXPECT_TRUE(seen("manage").empty());
}

TEST_F(MeetingEvents, TheTrayLabelFollowsTheEndedReason) {
  app.set(shell.handle());
  emit(live(std::nullopt));
  emit(live(model::EndedReason::Stopped));
  emit(model::Levels{recordings::testing::kRecId, 0.5f, std::nullopt});  // not a live state: no relabel
  EXPECT_EQ(row->labels, (std::vector<std::string>{"Stop Recording", "Start Recording"}));
}

TEST_F(MeetingEvents, EachEventReachesEveryWindowUnderItsNameWithSortedKeys) {
  app.set(shell.handle());
  const std::string id = recordings::testing::kRecId;
  // Each line is the exact text expected. Job progress shows the sorting: done_ms comes first in
  // the payload although the id is the first value given.
  const std::pair<events::Event, std::string> cases[] = {
      {events::ListChanged{}, "recordings_list_changed null"},
      {model::Levels{id, 0.5f, std::nullopt},
       R"(recordings_levels {"id":"rec_0123456789abcdefghij","input":0.5,"output":null})"},
      {model::Silence{id, model::LiveStream::Output, true},
       R"(recordings_silence {"id":"rec_0123456789abcdefghij","silent":true,"stream":"output"})"},
      {model::TranscriptChanged{id, 3, model::TranscriptFileState::Final},
       R"(recordings_transcript_changed {"id":"rec_0123456789abcdefghij","revision":3,"state":"final"})"},
      {model::JobProgress{id, "job_1", model::JobPurpose::Preview, 10, 20},
       R"(recordings_job_progress {"done_ms":10,"id":"rec_0123456789abcdefghij","job_id":"job_1","purpose":"preview","total_ms":20})"},
      {model::BookmarksChanged{id}, R"(recordings_bookmarks_changed {"id":"rec_0123456789abcdefghij"})"},
  };
  std::vector<std::string> want;
  for (const auto& [event, line] : cases) {
    emit(event);
    want.push_back(line);
  }
  // Comparing whole lists also catches an event that arrives twice, out of order, or at just one
  // of the windows.
  EXPECT_EQ(seen("manage"), want);
  EXPECT_EQ(seen("main"), want);
}

TEST_F(MeetingEvents, TheTenNamesInOrder) {
  // Compares the whole table, so adding, renaming or moving a name fails here until the list below
  // is changed to match.
  const std::vector<std::string> names(std::begin(events::kEventNames), std::end(events::kEventNames));
  EXPECT_EQ(names, (std::vector<std::string>{
                       "recordings_list_changed", "recordings_live_state", "recordings_levels", "recordings_silence",
                       "recordings_transcript_changed", "recordings_job_progress", "recordings_job_failed",
                       "recordings_bookmarks_changed", "recordings_note_state", "recordings_add_progress"}));
  EXPECT_EQ(events::name(model::AddProgress{}), "recordings_add_progress");
  EXPECT_EQ(events::name(model::JobFailed{}), "recordings_job_failed");
}

TEST_F(MeetingEvents, APayloadThatCannotBeWrittenGoesAsNull) {
  app.set(shell.handle());
  // The bytes 0xFF and 0xFE never occur in valid UTF-8, so the id can't be written as JSON text.
  // The event must still go out under its name, with null as its payload.
  emit(model::BookmarksChanged{"rec_\xff\xfe"});
  EXPECT_EQ(seen(), std::vector<std::string>{"recordings_bookmarks_changed null"});
}

TEST_F(MeetingEvents, AFailingOrMissingTrayRowCostsTheEventNothing) {
  app.set(shell.handle());
  row->fail = true;
  // Starts capturing before the emit, so the row's error text is found in the log behind its
  // prefix.
  recordings::testing::LogCapture log;
  emit(live(std::nullopt));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"recordings tray row: menu gone"});
  events::emit_through(app, events::TrayRowSlot{}, live(std::nullopt));  // never registered: a no-op
  shell.settle();
  // One event came past the failing row and one past the empty slot, and both reached the window.
  EXPECT_EQ(seen().size(), 2u);
}

TEST_F(MeetingEvents, AMicCueIsDroppedUntilTheHandleIsStoredThenReachesTheHud) {
  // This cue is lost, not queued: after the handle is stored, the list holds one cue, from the
  // second call.
  events::hud_cue_through(app, "meeting_mic_never_connected", "USB Mic");
  shell.settle();
  EXPECT_TRUE(seen().empty());
  app.set(shell.handle());
  events::hud_cue_through(app, "meeting_mic_never_connected", "USB Mic");
  shell.settle();
  // Unlike the meeting events above, these keys are not in sorted order, and the comparison fixes
  // the order as it stands.
  EXPECT_EQ(seen(), std::vector<std::string>{
                        R"(capture_cue {"kind":"meeting_mic_never_connected","device_name":"USB Mic","captured":true,"preferred":null})"});
}

TEST(AppSlot, TheFirstHandleStoredStays) {
  events::Once<int> once;
  // An empty slot answers with a null pointer, so callers test it before use.
  EXPECT_EQ(once.get(), nullptr);
  EXPECT_TRUE(once.set(1));
  // The second set reports false and leaves the stored 1 untouched.
  EXPECT_FALSE(once.set(2));
  EXPECT_EQ(*once.get(), 1);
}

}  // namespace
}  // namespace brindor::recordings
