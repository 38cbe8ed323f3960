/*
 * Checks the command dispatcher from three sides: how it decodes arguments and words its errors,
 * how the real command table is declared, and what a few core commands reply. The dispatcher tests
 * use a small table of echo rows behind a running shell, so each reply shows what was decoded. The
 * table tests hold a written list of expected rows against build_command_table in both directions,
 * so adding, dropping or changing a command means editing that list as well. The final test runs
 * real commands in a child process, because it sets the process's bundle id and keychain.
 */
#include <gtest/gtest.h>

#include <set>

#include <map>

#include "app/app_context.h"
#include "app/commands/core_commands.h"
#include "app/commands/dispatcher.h"
#include "app/commands/table.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "platform/sim/sim_keychain.h"
#include "platform/sim/sim_system_facts.h"
#include "shell_fixture.h"
#include "support/temp_home.h"

namespace brindor::app::commands {
namespace {

using shell::InvokeReply;
using shell::Payload;

// Folds a reply into one string so that a table can hold successes and failures side by side. The
// "(ok) " prefix stops a successful string from passing for an error with the same words.
std::string error_text(const InvokeReply& reply) {
  if (reply) return "(ok) " + reply->text();
  // A string error is returned bare. Any other JSON value falls back to its serialized text, since
  // get<std::string>() would throw on it.
  return reply.error().value().is_string() ? reply.error().value().get<std::string>() : reply.error().text();
}

// The fields a HeldDelete record must have. A payload of {"hold": {"id": "a"}} has the first but
// not the second, so it fails with "missing field `hold`", where `hold` means the inner field and
// not the argument of the same name.
constexpr std::string_view kHeldDeleteFields[] = {"id", "hold"};

// A table of test rows that answer what they decoded.
std::shared_ptr<CommandTable> echo_table() {
  // No row here touches application state, so these tests need no services. A row either echoes an
  // argument, throws, or asks for a context that the fixture does not supply.
  auto t = std::make_shared<CommandTable>();
  // The values are, in order: name, mode, arguments, whether the row needs the managed context,
  // topic, and body.
  t->add({"set_failure_sound", Mode::Sync, {{"value", ArgType::Boolean}}, false, "test",
          [](Call& c) { return ok(c.args.boolean("value")); }});
  // The true in the argument marks it optional. A missing key and an explicit null both arrive as
  // an empty optional, which the body answers as "default" so the tests can tell it from a number.
  t->add({"list_history", Mode::Sync, {{"limit", ArgType::Integer, true}}, false, "test", [](Call& c) {
            auto limit = c.args.opt_integer("limit");
            return ok(limit ? util::Json(*limit) : util::Json("default"));
          }});
  // Gives the record's type name and its required fields. The name appears in the error for a
  // value that is no object: "expected struct HeldDelete".
  t->add({"hold_history_delete", Mode::Sync,
          {{"hold", ArgType::Record, false, "HeldDelete", kHeldDeleteFields}}, false, "test",
          [](Call& c) { return ok(c.args.json("hold")); }});
  // Two required arguments but only the first is echoed. A bad count sent without a label shows
  // which of the two errors is reported.
  t->add({"set_max_count", Mode::Sync, {{"count", ArgType::U32}, {"label", ArgType::Text}}, false, "test",
          [](Call& c) { return ok(c.args.u32("count")); }});
  // Throws on the synchronous path. The Reply return type is spelled out because a body that only
  // throws would otherwise be deduced as void.
  t->add({"sync_throws", Mode::Sync, {}, false, "test",
          [](Call&) -> Reply { throw std::runtime_error("the body broke"); }});
  // The same failure from an async row, which must end in the same kind of reply although the body
  // is run as a task.
  t->add({"async_throws", Mode::Async, {}, false, "test",
          [](Call&) -> Reply { throw std::runtime_error("the task broke"); }});
  // The cut-off text makes the JSON library itself throw, an exception the dispatcher has to tell
  // apart from a body's own.
  t->add({"parse_throws", Mode::Sync, {}, false, "test", [](Call&) { return ok(util::Json::parse("{\"a\":")); }});
  // Asks a JSON string for an int, so the library throws a type error, this time from an async
  // row.
  t->add({"type_throws", Mode::Async, {}, false, "test",
          [](Call&) { return ok(util::Json(util::Json::parse("\"text\"").get<int>())); }});
  // Takes the same argument as set_failure_sound but in async mode, so the decoding texts of the
  // two modes can be compared.
  t->add({"async_value", Mode::Async, {{"value", ArgType::Boolean}}, false, "test",
          [](Call& c) { return ok(c.args.boolean("value")); }});
  // The true asks for a managed AppContext. The fixture manages none, so the call has to be
  // answered with an error and not by the body, which would reply with success.
  t->add({"needs_the_context", Mode::Sync, {}, true, "test", [](Call&) { return ok(); }});
  return t;
}

// Gives each test its own runtime and running shell around the echo table. No AppContext is
// managed, and the needs_the_context row depends on that.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 2});
    shell::Builder builder;
    builder.invoke_handler(std::make_shared<Dispatcher>(echo_table(), runtime));
    shell.build(builder);
    shell.start();
  }
  // Blocks until the reply arrives, so a test's calls run one after another and an async row reads
  // like a sync one. The default payload is an empty object, meaning no arguments at all.
  InvokeReply call(std::string name, shell::InvokePayload payload = util::Json::object()) {
    return shell.handle().invoke("settings", std::move(name), std::move(payload)).get();
  }
  // Declared before the shell and so destroyed after it: the shell goes away while the runtime it
  // was built with still exists.
  std::shared_ptr<util::Runtime> runtime;
  shell::test::RunningShell shell;
};

// The texts are compared in full, down to quotes and backticks, so rewording a message in the
// dispatcher means changing it here too.
TEST_F(DispatcherTest, ArgumentDecodingTexts) {
  struct Case {
    const char* command;
    shell::InvokePayload payload;
    std::string reply;
  };
  // Decoding is strict about type and lenient about extra keys: "yes" and null are no boolean, 5.0
  // is no i64 although it is whole, but an unknown key beside a good value is ignored. The u32 row
  // sends 4294967296, which is 2 to the power of 32 and one more than the type can hold, so the
  // complaint is an invalid value and not an invalid type.
  const Case cases[] = {
      {"set_failure_sound", util::Json::object(),
       "invalid args `value` for command `set_failure_sound`: command set_failure_sound missing required key value"},
      {"set_failure_sound", util::Json{{"value", "yes"}},
       "invalid args `value` for command `set_failure_sound`: invalid type: string \"yes\", expected a boolean"},
      {"set_failure_sound", util::Json{{"value", nullptr}},
       "invalid args `value` for command `set_failure_sound`: invalid type: null, expected a boolean"},
      {"set_failure_sound", util::Json{{"value", true}, {"extra", 1}}, "(ok) true"},
      {"set_failure_sound", shell::RawBytes{1, 2},
       "invalid args `value` for command `set_failure_sound`: command set_failure_sound expected a value for key "
       "value but the IPC call used a bytes payload"},
      {"list_history", util::Json::object(), "(ok) \"default\""},
      {"list_history", util::Json{{"limit", nullptr}}, "(ok) \"default\""},
      {"list_history", util::Json{{"limit", 5}}, "(ok) 5"},
      {"list_history", util::Json{{"limit", 5.0}},
       "invalid args `limit` for command `list_history`: invalid type: floating point `5.0`, expected i64"},
      {"list_history", util::Json{{"limit", -1}}, "(ok) -1"},
      {"hold_history_delete", util::Json{{"hold", "x"}},
       "invalid args `hold` for command `hold_history_delete`: invalid type: string \"x\", expected struct HeldDelete"},
      {"hold_history_delete", util::Json{{"hold", {{"id", "a"}}}},
       "invalid args `hold` for command `hold_history_delete`: missing field `hold`"},
      {"set_max_count", util::Json{{"count", 4294967296ll}, {"label", "x"}},
       "invalid args `count` for command `set_max_count`: invalid value: integer `4294967296`, expected u32"},
      // The first failing parameter ends the call; later ones are not looked at.
      {"set_max_count", util::Json{{"count", "x"}},
       "invalid args `count` for command `set_max_count`: invalid type: string \"x\", expected u32"},
      {"needs_the_context", util::Json::object(),
       "state not managed for field `ctx` on command `needs_the_context`. You must call `.manage()` before using "
       "this command"},
  };
  // All rows go through one shell, so a call that fails must leave the dispatcher able to answer
  // the next one.
  for (const auto& c : cases) EXPECT_EQ(error_text(call(c.command, c.payload)), c.reply) << c.command;
}

// An exception in a body becomes an error reply carrying the command's name and, for an ordinary
// exception, its message. Each call here gets its reply in either mode, and the calls that follow
// show that the shell still works.
TEST_F(DispatcherTest, ThrowingBodiesAnswerOnceAndTheProcessLives) {
  EXPECT_EQ(error_text(call("sync_throws")), "command sync_throws failed: the body broke");
  EXPECT_EQ(error_text(call("async_throws")), "command async_throws failed: the task broke");
  // A JSON library's exception answers the command's failure without the library's text.
  EXPECT_EQ(error_text(call("parse_throws")), "command parse_throws failed");
  // The async counterpart of the line above: a library exception loses its text on this path as
  // well.
  EXPECT_EQ(error_text(call("type_throws")), "command type_throws failed");
  // An async row reports a bad argument in the same words as a sync one. The integer 1 is refused
  // and not taken as true.
  EXPECT_EQ(error_text(call("async_value", util::Json{{"value", 1}})),
            "invalid args `value` for command `async_value`: invalid type: integer `1`, expected a boolean");
  // After four throwing bodies and one rejected argument, a valid call on the same shell and
  // runtime still succeeds.
  EXPECT_EQ(error_text(call("async_value", util::Json{{"value", false}})), "(ok) false");
}

// The near misses are a capital letter, a trailing blank and a prefix of a real name, so a lookup
// that ignores case, trims or matches prefixes would fail here. The others differ in length, from
// 8 to 34 characters, and match no row. The error repeats the name exactly as it was sent,
// trailing blank included.
TEST_F(DispatcherTest, NamesMatchExactlyAndByLength) {
  const std::vector<std::string> names = {"Set_failure_sound", "set_failure_sound ", "set_failure", "12345678",
                                         std::string(34, 'a'), std::string(32, 'a')};
  for (const auto& name : names) {
    EXPECT_EQ(error_text(call(name)), "Command " + name + " not found") << name;
  }
}

// A bad row stops the process while the table is being built, and so does not stay hidden until
// someone calls the command. EXPECT_DEATH runs each add in a child, so the table in this process
// keeps only its first row.
TEST(CommandTable, RowsWithImpossibleNamesOrTwiceAreFatal) {
  CommandTable t;
  // Nine characters, an accepted length, and the row that the next line repeats.
  t.add({"get_state", Mode::Sync, {}, false, "x", [](Call&) { return ok(); }});
  EXPECT_DEATH(t.add({"get_state", Mode::Sync, {}, false, "x", [](Call&) { return ok(); }}), "twice");
  // Eight characters is a length the table refuses, and the message has to mention "length", which
  // tells this stop apart from the one for a duplicate.
  EXPECT_DEATH(t.add({std::string_view("abcdefgh"), Mode::Sync, {}, false, "x", [](Call&) { return ok(); }}),
               "length");
}

// What each landed row must be, by topic: name, mode, arguments (key:type, "?" when optional).
struct ExpectedRow {
  // A view of a string literal in the table below, so it stays valid for the whole run.
  std::string_view name;
  Mode mode;
  // Compared as an ordered list, so swapping two arguments of a command counts as a change.
  std::vector<std::string> args;
};

// Turns an argument's declaration into the short form used in the expected tables: an optional
// integer named limit becomes "limit:integer?", a required one "limit:integer". A record shows
// only as "record", so its type name and fields are not part of this comparison.
std::string describe_arg(const ArgSpec& a) {
  // Looked up with at(), so an ArgType without a word here throws and fails the test, and no
  // half-empty description gets compared.
  static const std::map<ArgType, std::string> words = {
      {ArgType::Text, "text"},       {ArgType::Boolean, "boolean"}, {ArgType::Integer, "integer"},
      {ArgType::NonNegative, "u64"}, {ArgType::U32, "u32"},         {ArgType::Number, "number"},
      {ArgType::TextList, "texts"},  {ArgType::Record, "record"},   {ArgType::Channel, "channel"},
      {ArgType::Json, "json"},       {ArgType::Word, "word"}};
  return std::string(a.key) + ":" + words.at(a.type) + (a.optional ? "?" : "");
}

// The written contract for the command table, grouped by topic. The two tests below read it in
// opposite directions, so a new command needs an entry here under the same topic with its mode and
// arguments in declared order, and a removed command has to leave this list too.
const std::map<std::string_view, std::vector<ExpectedRow>>& expected_rows() {
  // A function-local static is built on first use and then shared, so the reference returned below
  // stays valid and repeated calls inside loops cost no rebuilding.
  static const std::map<std::string_view, std::vector<ExpectedRow>> rows = {
      {"core",
       {
           {"get_state", Mode::Sync, {}},
           {"get_chill_state", Mode::Sync, {}},
           {"get_hardware_profile", Mode::Sync, {}},
           {"get_language_setting", Mode::Sync, {}},
           {"set_language_setting", Mode::Sync, {"value:text"}},
           {"get_secrets_summary", Mode::Sync, {}},
       }},
      {"shell",
       {
           {"is_dev_build", Mode::Sync, {}},
           {"get_ui_prefs", Mode::Sync, {}},
           {"is_setup_complete", Mode::Sync, {}},
           {"complete_onboarding", Mode::Sync, {}},
           {"microphone_authorization_status", Mode::Sync, {}},
           {"request_microphone_access", Mode::Async, {}},
           {"third_party_notices", Mode::Sync, {}},
           {"get_launch_at_login", Mode::Sync, {}},
           {"set_launch_at_login", Mode::Sync, {"enabled:boolean"}},
           {"get_display_name", Mode::Async, {}},
           {"set_display_name", Mode::Async, {"name:text"}},
           {"get_greeting_name", Mode::Async, {}},
           {"log_greeting_lookup", Mode::Async, {"ms:u64", "sinceLoadMs:u64", "late:boolean"}},
           {"open_manage", Mode::Sync, {"tab:text"}},
           {"open_help", Mode::Sync, {}},
           {"open_history", Mode::Sync, {}},
           {"open_settings", Mode::Sync, {}},
           {"open_log_dir", Mode::Sync, {}},
           {"open_external_url", Mode::Sync, {"url:text"}},
           {"open_system_settings_privacy", Mode::Sync, {"section:text"}},
           {"set_ui_prefs", Mode::Sync, {"appearance:text", "labeling:boolean", "hudAnchor:text?"}},
           {"terms_acceptance", Mode::Sync, {}},
           {"terms_current_version", Mode::Sync, {}},
           {"terms_earlier_honoured", Mode::Sync, {}},
           {"record_terms_acceptance", Mode::Sync, {"version:text"}},
           {"onboarding_model_status", Mode::Sync, {}},
           {"set_setup_try_it", Mode::Sync, {"active:boolean"}},
           {"reset_setup", Mode::Async, {}},
           {"clear_api_key", Mode::Async, {}},
       }},
      {"crash_report_stats_updates",
       {
           {"get_home_stats", Mode::Sync, {}},
           {"hud_state_received", Mode::Sync, {}},
           {"updater_check", Mode::Async, {"manual:boolean?"}},
           {"updater_check_skipped", Mode::Sync, {"manual:boolean?", "reason:text"}},
           {"updater_download", Mode::Async, {"version:text", "onEvent:channel"}},
           {"updater_apply", Mode::Async, {"version:text"}},
           {"restart_brindor", Mode::Async, {}},
           {"updater_send_report", Mode::Async, {"version:text"}},
           {"get_updater_prefs", Mode::Sync, {}},
           {"set_updater_skip", Mode::Sync, {"version:text"}},
           {"set_updater_snooze", Mode::Sync, {"epoch:integer"}},
           {"get_telemetry_state", Mode::Sync, {}},
           {"set_telemetry_enabled", Mode::Async, {"enabled:boolean"}},
           {"set_telemetry_performance_enabled", Mode::Async, {"enabled:boolean"}},
           {"telemetry_delete_data", Mode::Sync, {}},
           {"telemetry_reset_id", Mode::Sync, {}},
           {"record_pack_interest", Mode::Sync, {"key:text"}},
           {"record_try_it_finished", Mode::Sync, {"firstPress:text", "hotkeyChangedTo:text", "endedBy:text"}},
           {"send_report", Mode::Async, {"request:json"}},
           {"report_intake_available", Mode::Sync, {}},
           {"feedback_record_start", Mode::Async, {}},
           {"feedback_record_stop", Mode::Async, {}},
           {"feedback_record_cancel", Mode::Sync, {}},
           {"feedback_discard_audio", Mode::Sync, {}},
           {"feedback_discard_files", Mode::Sync, {"paths:texts"}},
           {"feedback_gather_diagnostics", Mode::Async, {}},
           {"build_diagnostic_bundle", Mode::Async, {"includeAudio:boolean"}},
           {"crash_report_prompt", Mode::Sync, {}},
           {"crash_report_preview", Mode::Sync, {}},
           {"crash_report_open_preview", Mode::Sync, {"note:text"}},
           {"crash_report_send", Mode::Async, {}},
           {"crash_report_dismiss", Mode::Sync, {}},
           {"crash_report_close", Mode::Sync, {}},
       }},
      {"history",
       {
           {"list_history", Mode::Sync, {"limit:integer?"}},
           {"list_pending", Mode::Sync, {}},
           {"list_failed_recordings", Mode::Sync, {}},
           {"list_cancelled_recordings", Mode::Sync, {}},
           {"get_keep_recovery_audio", Mode::Sync, {}},
           {"set_keep_recovery_audio", Mode::Sync, {"value:boolean"}},
           {"clear_recovery_audio", Mode::Sync, {}},
           {"recovery_audio_usage", Mode::Sync, {}},
           {"discard_pending", Mode::Sync, {"sessionId:text"}},
           {"list_archive", Mode::Sync, {}},
           {"discard_archive", Mode::Sync, {"sessionId:text"}},
           {"archive_disk_usage", Mode::Sync, {}},
           {"get_archive_retention_days", Mode::Sync, {}},
           {"set_archive_retention_days", Mode::Sync, {"days:u32"}},
           {"clear_history", Mode::Sync, {}},
           {"delete_history_entry", Mode::Sync, {"ts:integer", "archiveSession:text?"}},
           {"hold_history_delete", Mode::Sync, {"hold:record"}},
           {"release_history_delete", Mode::Sync, {"key:text"}},
           {"history_trash_list", Mode::Sync, {}},
           {"history_trash_restore", Mode::Sync, {"id:text"}},
           {"history_trash_purge", Mode::Sync, {"id:text"}},
           {"history_trash_restore_all", Mode::Sync, {"ids:texts"}},
           {"history_trash_purge_all", Mode::Sync, {"ids:texts"}},
           {"get_keep_history", Mode::Sync, {}},
           {"set_keep_history", Mode::Sync, {"value:boolean"}},
           {"export_kept_recording_audio", Mode::Async, {"source:text", "id:text"}},
           {"set_label", Mode::Sync, {"sessionId:text", "groundTruth:text"}},
           {"list_archive_comparisons", Mode::Sync, {}},
       }},
      {"microphone_recogniser_hotkeys",
       {
           {"save_secrets",
            Mode::Async,
            {"apiKey:text?", "hotkey:text?", "pasteHotkey:text?", "audioInput:text?", "keepHistory:boolean?"}},
           {"restart_inference", Mode::Async, {}},
           {"degraded_status", Mode::Sync, {}},
           {"dev_degraded_override", Mode::Sync, {"kind:text?"}},
           {"set_keep_warm_plugged", Mode::Sync, {"enabled:boolean"}},
           {"system_ram_gb", Mode::Sync, {}},
           {"list_audio_inputs", Mode::Async, {}},
           {"resolve_input_device", Mode::Async, {"preferred:text?"}},
           {"set_audio_input", Mode::Sync, {"value:text"}},
           {"get_failure_sound", Mode::Sync, {}},
           {"set_failure_sound", Mode::Sync, {"value:boolean"}},
           {"get_connecting_signal", Mode::Sync, {}},
           {"set_connecting_signal", Mode::Sync, {"value:text"}},
           {"dismiss_bluetooth_note", Mode::Sync, {}},
           {"dismiss_continuity_note", Mode::Sync, {}},
           {"dev_show_mic_note", Mode::Sync, {"kind:text"}},
           {"get_mic_volume", Mode::Async, {"device:text?"}},
           {"set_mic_volume", Mode::Async, {"level:number", "device:text?", "release:boolean?"}},
           {"set_mic_auto_volume", Mode::Async, {"on:boolean", "device:text?"}},
           {"mic_test_record", Mode::Async, {}},
           {"mic_test_stop", Mode::Sync, {}},
           {"mic_test_cancel", Mode::Sync, {}},
           {"get_hotkey", Mode::Sync, {}},
           {"set_recording_hotkey", Mode::Sync, {"value:text"}},
           {"set_paste_hotkey", Mode::Sync, {"value:text"}},
           {"set_hotkey_record_hold", Mode::Sync, {"hold:boolean"}},
       }},
      {"dictation_clipboard_hud",
       {
           {"copy_text", Mode::Sync, {"text:text"}},
           {"paste_text", Mode::Sync, {"text:text"}},
           {"test_paste", Mode::Sync, {}},
           {"accessibility_trusted", Mode::Sync, {}},
           {"prompt_accessibility", Mode::Sync, {}},
           {"get_keep_in_clipboard_history", Mode::Sync, {}},
           {"set_keep_in_clipboard_history", Mode::Sync, {"enabled:boolean"}},
           {"get_clipboard_restore_delay_ms", Mode::Sync, {}},
           {"set_clipboard_restore_delay_ms", Mode::Sync, {"value:u64?"}},
           {"start_recording", Mode::Sync, {}},
           {"stop_recording", Mode::Sync, {}},
           {"toggle_recording", Mode::Sync, {}},
           {"cancel_recording", Mode::Sync, {}},
           {"cancel_long_recording", Mode::Sync, {"recordingId:text"}},
           {"continue_long_recording", Mode::Async, {"recordingId:text", "segmentIndex:u32"}},
           {"discard_cancelled_recording", Mode::Sync, {"recordingId:text"}},
           {"recover_cancelled_recording", Mode::Async, {"recordingId:text", "destination:text"}},
           {"retry_pending", Mode::Async, {"sessionId:text", "destination:text?"}},
           {"globe_key_usage", Mode::Async, {}},
           {"set_hud_mode", Mode::Sync, {"mode:text"}},
           {"set_hud_banner_size", Mode::Sync, {"width:number", "height:number", "mode:text?"}},
           {"set_hud_click_targets", Mode::Sync, {"rects:json"}},
           {"hud_ping_ack", Mode::Sync, {"seq:u64"}},
           {"hud_record_rendered", Mode::Sync, {"sessionId:text?"}},
           {"dismiss_hud", Mode::Sync, {}},
           {"bug_report_summary", Mode::Sync, {}},
           {"active_rules", Mode::Async, {}},
       }},
      {"dictionary",
       {
           {"dict_list", Mode::Sync, {}},
           {"dict_add_word", Mode::Sync, {"text:text"}},
           {"dict_add_correction", Mode::Sync, {"heard:text", "written:text"}},
           {"dict_save_word", Mode::Sync, {"id:text", "text:text", "forms:json"}},
           {"dict_set_off", Mode::Sync, {"id:text", "off:boolean"}},
           {"dict_snippet_list", Mode::Sync, {}},
           {"dict_add_snippet", Mode::Sync, {"s:record"}},
           {"dict_save_snippet", Mode::Sync, {"id:text", "s:record"}},
           {"dict_remove_words", Mode::Sync, {"ids:texts"}},
           {"dict_unremove_words", Mode::Sync, {"ids:texts"}},
           {"dict_purge_words", Mode::Sync, {"ids:texts"}},
           {"dict_remove_snippets", Mode::Sync, {"ids:texts"}},
           {"dict_unremove_snippets", Mode::Sync, {"ids:texts"}},
           {"dict_purge_snippets", Mode::Sync, {"ids:texts"}},
           {"dict_trash_list", Mode::Sync, {}},
           {"dict_import_detect", Mode::Async, {}},
           {"dict_import_pick_superwhisper", Mode::Async, {"direct:boolean?"}},
           {"dict_import", Mode::Sync, {"rows:json", "app:text", "dryRun:boolean"}},
           {"dict_export_save", Mode::Async, {"name:text", "files:json"}},
       }},
      {"models",
       {
           {"bundled_model_status", Mode::Async, {}},
           {"inference_status", Mode::Sync, {}},
           {"get_keep_warm_plugged", Mode::Sync, {}},
           {"retranscribe_archive", Mode::Async, {"sessionId:text", "modelKey:text?"}},
           {"models_catalog", Mode::Async, {}},
           {"download_model", Mode::Async, {"key:text"}},
           {"pause_model_download", Mode::Async, {"key:text"}},
           {"delete_model", Mode::Async, {"key:text"}},
           {"model_downloads_snapshot", Mode::Sync, {}},
           {"set_onboarding_model", Mode::Async, {"key:text"}},
           {"select_backend", Mode::Async, {"backend:text", "tier:text", "modelKey:text?"}},
           {"get_backend_selection", Mode::Sync, {}},
           {"audio_pipeline_rules", Mode::Sync, {}},
           {"list_edge_cases", Mode::Async, {}},
           {"run_edge_cases", Mode::Async, {"settings:text"}},
           {"run_archive_comparison", Mode::Async, {}},
           {"get_local_compare_model_path", Mode::Sync, {}},
           {"set_local_compare_model_path", Mode::Sync, {"path:text"}},
           {"get_machine_check", Mode::Sync, {}},
           {"run_machine_check", Mode::Async, {}},
           {"calibration_passages", Mode::Async, {}},
           {"calibration_record_start", Mode::Sync, {"passageId:text"}},
           {"calibration_record_stop", Mode::Sync, {"passageId:text", "groundTruth:text"}},
           {"calibration_record_cancel", Mode::Sync, {}},
           {"calibration_recordings_status", Mode::Sync, {}},
           {"calibration_reset", Mode::Sync, {}},
           {"get_calibration_result", Mode::Sync, {}},
           {"get_calibration_analysis", Mode::Sync, {}},
           {"run_calibration", Mode::Async, {"models:texts"}},
           {"run_calibration_analysis", Mode::Async, {}},
           {"list_hidden_calibration_models", Mode::Sync, {}},
           {"set_calibration_model_hidden", Mode::Sync, {"model:text", "hidden:boolean"}},
       }},
      {"vocabulary_learning",
       {
           {"get_vocab_suggestions", Mode::Sync, {}},
           {"get_user_vocab", Mode::Sync, {}},
           {"get_user_snippets", Mode::Sync, {}},
           {"get_user_replacements", Mode::Sync, {}},
           {"resolve_vocab_suggestions", Mode::Sync, {"accepted:json"}},
           {"resolve_rivozuv_suggestion", Mode::Sync, {"heard:text", "meant:text", "accept:boolean"}},
           {"resolve_rivozuv_suggestions", Mode::Sync, {"items:json", "accept:boolean"}},
           {"get_rivozuv_engine", Mode::Async, {}},
           {"set_rivozuv_cloud_consent", Mode::Sync, {"consent:boolean", "readExisting:boolean?"}},
           {"get_rivozuv_profile", Mode::Sync, {}},
           {"set_rivozuv_profile", Mode::Sync, {"iAm:text", "iDictate:text"}},
           {"get_rivozuv_enabled", Mode::Sync, {}},
           {"set_rivozuv_enabled", Mode::Sync, {"enabled:boolean"}},
           {"get_rivozuv_invited", Mode::Sync, {}},
           {"get_rivozuv_invite_snoozes_left", Mode::Sync, {}},
           {"mark_rivozuv_invited", Mode::Sync, {}},
           {"snooze_rivozuv_invite", Mode::Sync, {}},
           {"close_rivozuv_invite", Mode::Sync, {}},
           {"get_vocab_packs", Mode::Async, {}},
           {"set_vocab_pack_enabled", Mode::Async, {"id:text", "enabled:boolean"}},
           {"seed_snippets", Mode::Sync, {"seeds:json"}},
           {"seed_identity_vocab", Mode::Sync, {}},
           {"run_vocab_discovery", Mode::Async, {"trigger:text?", "silent:boolean?"}},
       }},
      {"meetings",
       {
           {"recordings_start", Mode::Async, {"kind:word", "voice:boolean"}},
           {"recordings_stop", Mode::Async, {}},
           {"recordings_live_state", Mode::Async, {}},
           {"recordings_inputs", Mode::Async, {}},
           {"recordings_get_input", Mode::Async, {}},
           {"recordings_set_input", Mode::Async, {"name:text"}},
           {"recordings_open_sound_settings", Mode::Async, {}},
           {"recordings_set_muted", Mode::Async, {"stream:word", "muted:boolean"}},
           {"recordings_ask_system_audio", Mode::Async, {}},
           {"recordings_list", Mode::Async, {}},
           {"recordings_trash_list", Mode::Async, {}},
           {"recordings_get_manifest", Mode::Async, {"id:text"}},
           {"recordings_get_transcript", Mode::Async, {"id:text"}},
           {"recordings_get_bookmarks", Mode::Async, {"id:text"}},
           {"recordings_get_chat", Mode::Async, {"id:text"}},
           {"recordings_rename", Mode::Async, {"id:text", "title:text"}},
           {"recordings_delete", Mode::Async, {"id:text"}},
           {"recordings_restore", Mode::Async, {"id:text"}},
           {"recordings_purge", Mode::Async, {"id:text"}},
           {"recordings_dev_load_samples", Mode::Async, {}},
           {"recordings_ask", Mode::Async, {"id:text", "chatId:text", "question:text"}},
           {"recordings_chat_new", Mode::Async, {"id:text"}},
           {"recordings_ask_notice_seen", Mode::Async, {}},
           {"recordings_ask_notice_accept", Mode::Async, {}},
           {"recordings_add_link", Mode::Async, {"kind:word", "link:text"}},
           {"recordings_import_file", Mode::Async, {"path:text"}},
           {"recordings_add_cancel", Mode::Async, {"id:text"}},
           {"recordings_export", Mode::Async, {"id:text", "format:word"}},
           {"recordings_transcribe", Mode::Async, {"id:text"}},
           {"recordings_cancel_transcribe", Mode::Async, {"id:text"}},
           {"recordings_bookmark_press", Mode::Async, {}},
           {"recordings_bookmark_add", Mode::Async, {"id:text", "atMs:u64"}},
           {"recordings_bookmark_set_span", Mode::Async, {"id:text", "bookmarkId:text", "startMs:u64?", "endMs:u64?"}},
           {"recordings_bookmark_delete", Mode::Async, {"id:text", "bookmarkId:text"}},
           {"recordings_bookmark_write", Mode::Async, {"id:text", "bookmarkId:text"}},
       }},
  };
  return rows;
}

// Goes from the real table to the list: each row must have a known topic, be listed under it, and
// agree in mode and arguments. This direction catches a command that was added or changed without
// updating the list.
TEST(CommandTable, EveryLandedRowMatchesItsTopicTable) {
  // A simulated platform is enough, because the rows are only inspected here and no body is run.
  Services services{platform::Platform::make_sim()};
  auto table = build_command_table(services);
  std::map<std::string_view, int> per_topic;
  for (const CommandRow* row : table->rows()) {
    ++per_topic[row->topic];
    auto topic = expected_rows().find(row->topic);
    // Asserted because topic is dereferenced on the next line. A row with an unknown topic ends
    // the test at this point.
    ASSERT_NE(topic, expected_rows().end()) << row->name << " has no expected table for topic " << row->topic;
    // The search stays inside the row's own topic, so a command listed under a different one
    // counts as not listed.
    auto it = std::find_if(topic->second.begin(), topic->second.end(),
                           [&](const ExpectedRow& e) { return e.name == row->name; });
    // Asserted for the same reason: it->mode and it->args are read below, and the end iterator
    // must not be dereferenced.
    ASSERT_NE(it, topic->second.end()) << row->name << " is not in the " << row->topic << " table";
    EXPECT_EQ(row->mode, it->mode) << row->name;
    // Rebuilt for each row in declared order, then compared as a whole. For set_launch_at_login it
    // becomes a single entry, "enabled:boolean".
    std::vector<std::string> args;
    for (const auto& a : row->args) args.push_back(describe_arg(a));
    EXPECT_EQ(args, it->args) << row->name;
  }
  // Printed for information and not checked. Only the core count below is fixed.
  for (const auto& [topic, count] : per_topic) std::cout << "landed rows, " << topic << ": " << count << "\n";
  // Also guards against an empty table, for which the loop above would run no checks at all.
  EXPECT_EQ(per_topic["core"], 6);
}

// The other direction: a row dropped from its topic, or a topic that lost
// every row, fails here.
TEST(CommandTable, EveryExpectedRowIsLanded) {
  Services services{platform::Platform::make_sim()};
  auto table = build_command_table(services);
  // Collects the real table's names by topic. Looking them up here is independent of the order in
  // which rows were added.
  std::map<std::string_view, std::set<std::string_view>> landed;
  for (const CommandRow* row : table->rows()) landed[row->topic].insert(row->name);
  for (const auto& [topic, rows] : expected_rows()) {
    for (const auto& expected : rows) {
      // operator[] creates an empty set for a topic with no rows, so a lost topic reports each of
      // its commands as missing and does not stop the test.
      EXPECT_TRUE(landed[topic].count(expected.name)) << expected.name << " is missing from topic " << topic;
    }
    // The lookups above find missing names, and the equal size rules out extra ones. Together they
    // make the two sets of names the same.
    EXPECT_EQ(landed[topic].size(), rows.size()) << "topic " << topic;
  }
}

// The core commands through the real table and a managed context.
TEST(CoreCommands, RepliesInTheirKeyOrder) {
  // Made outside the child's statement, so the settings written by the language command land in a
  // temporary home.
  testing::TempHome home;
  // The child changes the process's bundle id and keychain, which must not reach other tests. The
  // simulated machine has 17179869184 bytes, divided by 1073741824 gives the 16 in ram_gb, and the
  // padded CPU name has to come back trimmed. "EN" is refused while "fr" is stored and read back.
  // The and-chain stops calling at the first mismatch, and the exit status is then 1. Comparing
  // the raw text also fixes the key order: get_state puts state before elapsed_ms, which sorted
  // keys would not.
  EXPECT_EXIT(
      {
        core::paths::init(std::string(core::bundle::kDeveloperId));
        platform::sim::SimKeychain keychain;
        core::secrets::install_keychain(&keychain);
        std::shared_ptr<platform::Platform> platform = platform::Platform::make_sim();
        static_cast<platform::sim::SimSystemFacts&>(*platform->system_facts)
            .set({.memory_bytes = 17179869184ull, .cpu_brand = std::string("  Test CPU \n")});
        auto runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 1});
        auto ctx = std::make_shared<app::AppContext>();
        ctx->state = std::make_shared<core::state::AppState>();
        shell::Builder builder;
        builder.manage(ctx);
        builder.invoke_handler(std::make_shared<Dispatcher>(build_command_table({platform}), runtime));
        shell::test::RunningShell shell;
        shell.build(builder);
        shell.start();
        auto get = [&](std::string name, util::Json args = util::Json::object()) {
          // Waits for the reply, so the language is stored before the next call reads it.
          return shell.handle().invoke("settings", std::move(name), std::move(args)).get();
        };
        bool ok = get("get_state")->text() == R"({"state":"idle","session_id":null,"elapsed_ms":null})";
        ok = ok && get("get_hardware_profile")->text() == R"({"chip":"Test CPU","ram_gb":16})";
        ok = ok && error_text(get("set_language_setting", {{"value", "EN"}})) == "That language is not available.";
        ok = ok && get("set_language_setting", {{"value", "fr"}}).has_value();
        ok = ok && get("get_language_setting")->text() == "\"fr\"";
        ok = ok && get("get_chill_state")->value().is_object();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brindor::app::commands
