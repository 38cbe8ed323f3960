// The live meeting commands through the real table and a headless shell,
// over a recorder on fake devices: the gate for each build identifier, the
// argument reader before it, the idle answers, a recording started and
// stopped, and the meeting microphone saved, read and picked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "meeting_shell.h"
#include "python_run.h"
#include "recordings/capture/control.h"
#include "recordings/capture/inputs.h"
#include "recordings/commands/live.h"
#include "recordings/gate/gate.h"
#include "support/eventually.h"

namespace brindor::app::commands {
namespace {

namespace fs = std::filesystem;
namespace capture = recordings::capture;
namespace model = recordings::model;
using testing::kDevOnly;
using testing::MeetingShell;
using testing::row;

constexpr std::string_view kNotBuilt = R"(error: {"code":"not_built","detail":"capture"})";
constexpr std::string_view kNotRecording = R"(error: {"code":"invalid","detail":"not_recording"})";

// A valid start, shared by the tests that need a recording but do not care about its kind.
const util::Json kStartArgs = {{"kind", "video_call"}, {"voice", false}};
const util::Json kNameArgs = {{"name", "Headset"}};

struct Command {
  std::string name;
  util::Json args;
};
// Every entry needs arguments that pass the reader, because the reader runs before the gate; a bad
// argument would answer with its own error and hide the gate's. A new live command is covered by
// the gate tests only once it is listed here.
const std::vector<Command> kAll = {
    {"recordings_start", kStartArgs},         {"recordings_stop", util::Json::object()},
    {"recordings_live_state", util::Json::object()}, {"recordings_inputs", util::Json::object()},
    {"recordings_get_input", util::Json::object()},  {"recordings_set_input", kNameArgs},
    {"recordings_open_sound_settings", util::Json::object()},
};

TEST(MeetingCommands, OutsideDeveloperBuildsEveryCommandAnswersDevOnly) {
  for (auto id : {core::bundle::kProductionId, core::bundle::kAuditId}) {
    MeetingShell s(id);
    for (const auto& c : kAll) EXPECT_EQ(s.call(c.name, c.args), kDevOnly) << c.name << " as " << id;
    // The loop above included recordings_set_input with a valid name, so a settings file here
    // would mean the save ran ahead of the gate.
    EXPECT_FALSE(fs::exists(core::secrets::settings_path())) << "a refused set_input saved nothing";
  }
}

TEST(MeetingCommands, ArgumentsAreReadBeforeTheGate) {
  // A build the gate refuses is used on purpose: valid arguments would answer kDevOnly here, so an
  // argument error proves that the reader came first.
  MeetingShell s(core::bundle::kProductionId);
  // The kind must match a variant exactly, case included: "Video_Call" is as unknown as "meeting".
  // The last row has a good kind and no voice, so the error names the missing key.
  const struct {
    util::Json args;
    std::string want;
  } cases[] = {
      {{{"kind", "meeting"}, {"voice", false}},
       "error: invalid args `kind` for command `recordings_start`: unknown variant `meeting`, expected one of "
       "`video_call`, `in_person`, `mac_playback`"},
      {{{"kind", "Video_Call"}, {"voice", false}},
       "error: invalid args `kind` for command `recordings_start`: unknown variant `Video_Call`, expected one of "
       "`video_call`, `in_person`, `mac_playback`"},
      {{{"kind", 3}, {"voice", false}},
       "error: invalid args `kind` for command `recordings_start`: invalid type: integer `3`, expected a string"},
      {{{"kind", "in_person"}},
       "error: invalid args `voice` for command `recordings_start`: command recordings_start missing required key "
       "voice"},
  };
  for (const auto& c : cases) EXPECT_EQ(s.call("recordings_start", c.args), c.want) << c.args.dump();
  EXPECT_EQ(s.call("recordings_set_input", util::Json::object()),
            "error: invalid args `name` for command `recordings_set_input`: command recordings_set_input missing "
            "required key name");
}

TEST(MeetingCommands, WithoutTheRecorderEveryCommandAnswersNotBuilt) {
  // The false leaves the recorder out, while the developer identifier passes the gate; the answer
  // therefore comes from the missing recorder and not from the build.
  MeetingShell s(core::bundle::kDeveloperId, false);
  for (const auto& c : kAll) EXPECT_EQ(s.call(c.name, c.args), kNotBuilt) << c.name;
}

TEST(MeetingCommands, IdleAnswers) {
  MeetingShell s(core::bundle::kDeveloperId);
  // With nothing recording, the two reads answer null, which is not an error, while a stop is
  // refused.
  EXPECT_EQ(s.call("recordings_live_state"), "null");
  EXPECT_EQ(s.call("recordings_inputs"), "null");
  EXPECT_EQ(s.call("recordings_stop"), kNotRecording);
}

TEST(MeetingCommands, TheInputChoiceWithoutARecording) {
  MeetingShell s(core::bundle::kDeveloperId);
  // The expected text is a JSON string, so an empty name is two quote characters and not an empty
  // reply.
  EXPECT_EQ(s.call("recordings_get_input"), R"("")") << "nothing saved anywhere";
  // With no meeting choice saved, the answer falls through to the dictation setting in [audio].
  s.write_settings("[audio]\ninput_device = \"Desk Mic\"\n");
  EXPECT_EQ(s.call("recordings_get_input"), R"("Desk Mic")") << "the dictation microphone";
  EXPECT_EQ(s.call("recordings_set_input", kNameArgs), "null");
  EXPECT_EQ(s.call("recordings_get_input"), R"("Headset")");
  // Python's own TOML parser reads the file, so the check does not rest on the code that wrote it.
  // The newline in the expected text comes from print.
  EXPECT_EQ(recordings::testing::run_python("import sys, tomllib\n"
                                            "print(tomllib.load(open(sys.argv[1], 'rb'))['recordings']['input'])",
                                            {core::secrets::settings_path().string()}),
            "Headset\n");
  // A saved empty name is a choice of its own, unlike a missing key: were it treated as missing,
  // the next answer would be "Desk Mic" again.
  EXPECT_EQ(s.call("recordings_set_input", {{"name", ""}}), "null");
  EXPECT_EQ(s.call("recordings_get_input"), R"("")") << "the saved empty choice outranks the dictation microphone";
  EXPECT_EQ(s.traced_count(capture::kPickAsked), 0u) << "no pick without a recording";
}

TEST(MeetingCommands, ARecordingStartedAndStoppedByTheCommands) {
  MeetingShell s(core::bundle::kDeveloperId);
  s.devices->set_inputs({row("Laptop Mic", 1, true), row("Headset", 2, false)}, "Headset");
  // "Desk Mic" is not among the listed rows, so the "Headset" answered during the recording cannot
  // have come from the settings.
  s.write_settings("[recordings]\ninput = \"Desk Mic\"\n");
  auto started = s.call_json("recordings_start", {{"kind", "in_person"}, {"voice", false}});
  ASSERT_TRUE(started.is_object()) << started.dump();
  EXPECT_EQ(started["kind"], "in_person");
  EXPECT_EQ(s.call("recordings_get_input"), R"("Headset")") << "the microphone recorded now";
  EXPECT_EQ(s.call_json("recordings_live_state")["id"], started["id"]);
  // The 16 characters run up to the opening quote of the code, so this pins that the second start
  // is an error and leaves open which one.
  EXPECT_EQ(s.call("recordings_start", kStartArgs).substr(0, 16), R"(error: {"code":")") << "one recording at a time";
  auto summary = s.call_json("recordings_stop");
  EXPECT_EQ(summary["id"], started["id"]);
  EXPECT_EQ(summary["ended_reason"], "stopped");
  EXPECT_EQ(summary["source_kind"], "in_person");
  const std::string title = summary["title"];
  // 10 characters of date, a space and 5 of time make 16.
  EXPECT_EQ(title.size(), 16u) << title;  // "%Y-%m-%d %H:%M"
  EXPECT_EQ(s.call("recordings_live_state"), "null");
  EXPECT_EQ(s.call("recordings_stop"), kNotRecording);
  // The running microphone outranks the saved choice only while a recording lasts, and the
  // recording did not overwrite that choice.
  EXPECT_EQ(s.call("recordings_get_input"), R"("Desk Mic")") << "the saved choice once nothing records";
  // The developer trace has each start with its kind and each stop with its reason, refused ones too.
  EXPECT_EQ(s.traced_count("start InPerson"), 1u);
  // This start was refused because another recording was running, and it is traced all the same.
  EXPECT_EQ(s.traced_count("start VideoCall"), 1u);
  // The stop that ended the recording and the later one answered with kNotRecording.
  EXPECT_EQ(s.traced_count("stop Stopped"), 2u);
}

// A start passes the build's gate, then the terms: refused terms answer
// terms_not_agreed, show the terms again, and leave no recording behind.
TEST(MeetingCommands, AStartWithoutTheCurrentTermsIsRefusedBeforeAnythingOpens) {
  struct Case {
    std::string_view bundle;
    bool agreed;
    // Compared as a prefix, because an accepted start answers with a generated id that the test
    // cannot know.
    std::string_view reply;  // its first characters
    int shown;
  };
  // The production row has no agreement either, yet it expects kDevOnly and no terms shown: the
  // build's gate answers first and the terms are never asked.
  const Case cases[] = {
      {core::bundle::kDeveloperId, false, R"(error: {"code":"terms_not_agreed","detail":"terms"})", 1},
      {core::bundle::kProductionId, false, kDevOnly, 0},
      {core::bundle::kDeveloperId, true, R"({"id":"rec_)", 0},
  };
  for (const auto& c : cases) {
    MeetingShell s(c.bundle);
    recordings::events::Once<recordings::gate::TermsCheck> check;
    recordings::events::Once<recordings::gate::TermsReprompt> reprompt;
    recordings::events::Once<shell::AppHandle> app;
    // Counts how often the terms are put up again; a refusal must do so exactly once.
    std::atomic<int> shown{0};
    check.set([agreed = c.agreed] { return agreed; });
    reprompt.set([&](const shell::AppHandle&) { ++shown; });
    // The reprompt takes an app handle, so one has to be set before the terms are required.
    app.set(s.shell.handle());
    // Captures this iteration's locals by reference, so a start may go through this shell only
    // while they live.
    s.meetings->terms = [&] { return recordings::gate::require_terms(check, reprompt, app); };
    const std::string reply = s.call("recordings_start", kStartArgs);
    EXPECT_EQ(reply.substr(0, c.reply.size()), c.reply) << reply;
    EXPECT_EQ(shown.load(), c.shown);
    if (!c.agreed) {
      // The refusal has to come before the recorder touches a device or the store, so both are
      // checked for traces.
      EXPECT_EQ(s.devices->opens(), 0u) << "no stream opened";
      EXPECT_TRUE(fs::is_empty(s.store_dir.path())) << "no recording folder";
    }
    // Only the agreed row has a recording to end before its shell goes away.
    if (c.agreed) (void)s.call("recordings_stop");
  }
}

// The saved choice is not listed, so the recording falls back to the system
// default input, opened by its name.
TEST(MeetingCommands, PicksDuringARecordingWhileAFallbackMicrophoneRecords) {
  MeetingShell s(core::bundle::kDeveloperId);
  s.devices->set_inputs({row("Laptop Mic", 1, true), row("Headset", 2, false)}, "Gone Mic");
  s.write_settings("[recordings]\ninput = \"Gone Mic\"\n");
  ASSERT_TRUE(s.call_json("recordings_start", kStartArgs).is_object());
  EXPECT_EQ(s.call("recordings_get_input"), R"("Laptop Mic")") << "the fallback, not the saved choice";
  auto listed = s.call_json("recordings_inputs");
  EXPECT_EQ(listed["current"], "Laptop Mic");
  // Nothing has been picked yet. The saved name that could not be found is not reported as wanted.
  EXPECT_TRUE(listed["wanted"].is_null());
  EXPECT_EQ(listed["devices"].size(), 2u);

  EXPECT_EQ(s.call("recordings_set_input", kNameArgs), "null");
  listed = s.call_json("recordings_inputs");
  EXPECT_EQ(listed["wanted"], "Headset") << "wanted at once";
  // No sound is fed to the input in this test, so no trial is ever heard and current stays "Laptop
  // Mic" to the end.
  EXPECT_EQ(listed["current"], "Laptop Mic") << "current only after the swap";
  EXPECT_EQ(s.traced_count(capture::kPickAsked), 1u);

  // The empty name is resolved at the time of the pick, so the list shows the default's real name
  // and not an empty one.
  EXPECT_EQ(s.call("recordings_set_input", {{"name", ""}}), "null");
  EXPECT_EQ(s.call_json("recordings_inputs")["wanted"], "Laptop Mic") << "an empty name picks the default by name";

  // A folder where the settings file goes: the save fails and nothing is picked.
  fs::remove(core::secrets::settings_path());
  // Makes the settings path itself a directory with an entry in it, so it can be neither opened
  // for writing nor replaced by a file. The old file had to go first, since no directory can be
  // made under a regular file.
  fs::create_directories(core::secrets::settings_path() / "blocked");
  EXPECT_EQ(s.call("recordings_set_input", kNameArgs), R"(error: {"code":"failed","detail":"io"})");
  // The reply says only "io"; the log line is where the failed save is described, and only its
  // fixed beginning is compared.
  const auto messages = s.log->messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
    return m.starts_with("recordings: the Meetings microphone was not saved (");
  }));
  listed = s.call_json("recordings_inputs");
  // Still the pick made before the failed save; "Headset" was not taken up.
  EXPECT_EQ(listed["wanted"], "Laptop Mic");
  EXPECT_EQ(listed["current"], "Laptop Mic");
  EXPECT_EQ(s.call("recordings_get_input"), R"("Laptop Mic")");
}

// The sound that lets a trial microphone count as heard.
const std::vector<int16_t> kVoice(160, 700);

using brindor::testing::eventually;

// The keeper tries the pick and swaps it in only once the trial is heard.
TEST(MeetingCommands, APickIsWantedAtOnceAndCurrentOnlyAfterTheKeepersSwap) {
  MeetingShell s(core::bundle::kDeveloperId);
  s.devices->set_inputs({row("Laptop Mic", 1, true), row("Headset", 2, false)}, "Gone Mic");
  s.write_settings("[recordings]\ninput = \"Gone Mic\"\n");
  ASSERT_TRUE(s.call_json("recordings_start", kStartArgs).is_object());
  ASSERT_EQ(s.call("recordings_get_input"), R"("Laptop Mic")") << "a fallback microphone records";

  // The command only records the wish and returns. The trial and the swap happen later on the
  // keeper's side, hence the polling below.
  EXPECT_EQ(s.call("recordings_set_input", kNameArgs), "null");
  auto listed = s.call_json("recordings_inputs");
  EXPECT_EQ(listed["wanted"], "Headset");
  EXPECT_EQ(listed["current"], "Laptop Mic");
  // The first open is the recording's own and the second is the trial. Waiting for it also makes
  // sure that last_request below is the trial's request.
  ASSERT_TRUE(eventually([&] { return s.devices->opens_of(model::LiveStream::Input) == 2; })) << "no trial";
  EXPECT_EQ(s.devices->last_request(model::LiveStream::Input).target->name, "Headset");
  // The trial stream is open but has delivered no samples, so the old microphone must still be the
  // current one.
  EXPECT_EQ(s.call_json("recordings_inputs")["current"], "Laptop Mic") << "tried, not yet heard";
  EXPECT_EQ(s.call("recordings_get_input"), R"("Laptop Mic")");

  // Feeding the input is what completes the trial; without it the wait on the next line would run
  // out.
  s.devices->feed(model::LiveStream::Input, s.devices->now_ns(), kVoice);
  ASSERT_TRUE(eventually([&] { return s.call_json("recordings_inputs")["current"] == "Headset"; }));
  // The wish stays after it is fulfilled, so wanted and current now agree.
  EXPECT_EQ(s.call_json("recordings_inputs")["wanted"], "Headset");
  EXPECT_EQ(s.call("recordings_get_input"), R"("Headset")") << "the microphone recorded now";
}

// A folder where the settings file goes: the save fails, nothing is picked,
// and a later pick is the keeper's first trial.
TEST(MeetingCommands, AFailedSaveLeavesTheRunningMicrophoneUnchanged) {
  MeetingShell s(core::bundle::kDeveloperId);
  // Three rows, so that the later pick differs from the refused one and the trial's name tells
  // them apart.
  s.devices->set_inputs({row("Laptop Mic", 1, true), row("Headset", 2, false), row("USB Mic", 3, false)}, "");
  ASSERT_TRUE(s.call_json("recordings_start", kStartArgs).is_object());
  // The whole reply is kept, so the comparison after the failure covers the device list as well as
  // wanted and current.
  const auto before = s.call_json("recordings_inputs");
  const std::string recorded = s.call("recordings_get_input");
  ASSERT_EQ(recorded, R"("Laptop Mic")") << "nothing saved: the default row";

  // This test has saved nothing so far, so there is no settings file to remove first.
  fs::create_directories(core::secrets::settings_path() / "blocked");
  EXPECT_EQ(s.call("recordings_set_input", kNameArgs), R"(error: {"code":"failed","detail":"io"})");
  EXPECT_EQ(s.call_json("recordings_inputs"), before) << "neither wanted nor current changed";
  EXPECT_EQ(s.call("recordings_get_input"), recorded);
  // The save comes before the pick: when it fails, the keeper is not even asked.
  EXPECT_EQ(s.traced_count(capture::kPickAsked), 0u);

  // remove_all, because the directory is not empty and a plain remove would fail.
  fs::remove_all(core::secrets::settings_path());
  EXPECT_EQ(s.call("recordings_set_input", {{"name", "USB Mic"}}), "null");
  ASSERT_TRUE(eventually([&] { return s.devices->opens_of(model::LiveStream::Input) == 2; })) << "no trial";
  EXPECT_EQ(s.devices->last_request(model::LiveStream::Input).target->name, "USB Mic");
  s.devices->feed(model::LiveStream::Input, s.devices->now_ns(), kVoice);
  ASSERT_TRUE(eventually([&] { return s.call("recordings_get_input") == R"("USB Mic")"; }));
  const auto opened = s.devices->journal();
  // One open for the recording and one for the "USB Mic" trial. A trial of the refused "Headset"
  // would make it 3, and so would a swap that opened the microphone again.
  EXPECT_EQ(std::count(opened.begin(), opened.end(), "opened Input"), 2) << "the refused pick was never tried";
}

TEST(MeetingCommands, AWantedInputBelongsToItsRecording) {
  MeetingShell s(core::bundle::kDeveloperId);
  ASSERT_TRUE(s.call_json("recordings_start", kStartArgs).is_object());
  // No sound is fed, so this pick is still only wanted when the recording stops, which is the
  // state that must not leak into the next one.
  EXPECT_EQ(s.call("recordings_set_input", kNameArgs), "null");
  ASSERT_TRUE(s.call_json("recordings_stop").is_object());
  ASSERT_TRUE(s.call_json("recordings_start", kStartArgs).is_object());
  EXPECT_TRUE(s.call_json("recordings_inputs")["wanted"].is_null());
}

TEST(MeetingCommands, TheSoundSettingsOpener) {
  MeetingShell s(core::bundle::kDeveloperId);
  EXPECT_EQ(s.call("recordings_open_sound_settings"), "null");
  s.devices->set_opener_starts(false);
  EXPECT_EQ(s.call("recordings_open_sound_settings"), R"(error: {"code":"failed","detail":"open_settings"})");
  // The url is noted for both calls, so the failed one did reach the opener and was not refused
  // earlier.
  const std::vector<std::string> asked(2, std::string(recordings::commands::kSoundSettingsUrl));
  EXPECT_EQ(s.devices->settings_urls(), asked);
}

TEST(MeetingCapture, BlockingAnswersTheWorkOrFailedJoin) {
  util::Runtime runtime(util::Runtime::Options{1, 1});
  using Result = std::expected<int, model::RecError>;
  EXPECT_EQ((capture::blocking<int>(runtime, [] { return Result(7); })), Result(7));
  const Result refused = std::unexpected(model::RecError(model::ErrorCode::Busy, "dictation"));
  EXPECT_EQ((capture::blocking<int>(runtime, [&] { return refused; })), refused) << "the work's own error passes";
  // An exception does not escape to the caller: it becomes the "join" failure, and its own text,
  // "boom", is not passed on.
  EXPECT_EQ((capture::blocking<int>(runtime, []() -> Result { throw std::runtime_error("boom"); })),
            Result(std::unexpected(model::RecError::failed("join"))));
}

TEST(MeetingInputs, ResolveRow) {
  // The default row is neither first nor id 7, so a fallback that merely took the first row would
  // be caught.
  const std::vector<model::InputRow> rows = {row("USB Mic", 7, false), row("Laptop Mic", 1, true),
                                             row("Headset", 2, false)};
  // A name must match exactly: " Headset" is not trimmed and "headset" is not folded, so both fall
  // back to the default, id 1. Without a default row there is no answer at all, even when one
  // other microphone is listed.
  const struct {
    std::vector<model::InputRow> rows;
    std::string wanted;
    std::optional<uint32_t> id;
  } cases[] = {
      {rows, "Headset", 2},        {rows, "", 1},          {rows, "   ", 1},
      {rows, " Headset", 1},       {rows, "headset", 1},   {rows, "Gone", 1},
      {{row("USB Mic", 7, false)}, "Gone", std::nullopt},  {{}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = capture::resolve_row(c.rows, c.wanted);
    EXPECT_EQ(got ? std::optional(got->device_id) : std::nullopt, c.id) << "'" << c.wanted << "'";
  }
}

}  // namespace
}  // namespace brindor::app::commands
