// Texts a page hands to a command and the command keeps: each is bounded far
// above what a person types, so a page cannot grow a store by megabytes (the
// bridge itself lets 4 MiB through). Through the real command table, in a
// developer build, where every one of these commands runs.
#include <gtest/gtest.h>

#include "app/app_context.h"
#include "app/commands/dispatcher.h"
#include "app/commands/table.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "history/archive.h"
#include "shell_fixture.h"
#include "support/temp_home.h"
#include "util/runtime.h"

namespace brindor::app::commands {
namespace {

namespace fs = std::filesystem;
using util::Json;

// A success gives its JSON text. An error gets a prefix, and a plain string loses its JSON quotes,
// while an object stays JSON, as in error: {"code":"invalid",...}.
std::string reply_text(const shell::InvokeReply& reply) {
  if (reply) return reply->text();
  const auto v = reply.error().value();
  return "error: " + (v.is_string() ? v.get<std::string>() : reply.error().text());
}

// Every byte the run keeps below the temporary HOME.
uintmax_t bytes_below(const fs::path& root) {
  uintmax_t total = 0;
  std::error_code ec;
  // The whole tree is walked, so a text is noticed whichever store or file a command put it in.
  for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
    if (e.is_regular_file(ec)) total += e.file_size(ec);
  }
  return total;
}

// A running shell with the real command table on a temporary HOME. Members are built in the order
// they are declared: the identity and the HOME come before anything that uses the data folder, and
// the runtime exists before the constructor body hands it to the builder and the dispatcher.
struct BoundsShell {
  BoundsShell() : identity(std::string(core::bundle::kDeveloperId)) {
    shell::Builder builder;
    builder.manage(std::make_shared<app::AppContext>());
    builder.manage(runtime);
    builder.invoke_handler(std::make_shared<Dispatcher>(build_command_table({platform::Platform::make_sim()}), runtime));
    shell.build(builder, shell::BuildContext{std::string(core::bundle::kDeveloperId), "Brindor", "0.3.11", {}});
    shell.start();
  }
  ~BoundsShell() {
    // The shell stops first, so that no further command arrives at a runtime that has been shut
    // down.
    shell.stop();
    runtime->shutdown();
  }
  std::string call(const std::string& name, Json args) {
    // Waits for the reply, so a command has answered before the test measures the folder.
    return reply_text(shell.handle().invoke("manage", name, std::move(args)).get());
  }

  core::paths::ScopedBundleId identity;
  testing::TempHome home;
  std::shared_ptr<util::Runtime> runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 2});
  shell::test::RunningShell shell;
};

TEST(SizeBounds, NoCommandKeepsATextOfMegabytes) {
  BoundsShell s;
  const std::vector<uint8_t> samples{1, 0};
  // The set_label rows need an archived recording to attach their text to; this is the session S
  // they name.
  ASSERT_TRUE(history::archive::save_in(history::archive::archive_dir(), "S", samples,
                                        history::archive::ArchiveEntry{.session_id = "S"}));
  // Four million bytes stay below the 4 MiB that the bridge lets through, so a refusal has to come
  // from the command itself.
  const std::string huge(4'000'000, 'x');
  auto text = [](size_t n) { return std::string(n, 'a'); };
  // The length is given because a string built from the literal alone would end at the NUL and
  // hold just "a".
  const std::string nul("a\0b", 3);
  struct Case {
    std::string command;
    Json args;
    std::string reply;  // exactly this, or "ok" for any value
  };
  // The rows run in order against one shell and its stores, so later ones meet what earlier ones
  // left. Several limits are tried at their exact edge: "/" and 4095 characters make the 4096
  // bytes a model path may have, and 496 characters with "keep" make the 500 a profile may have.
  // The NUL rows come after the accepted ones, so the reads below also show that a refusal leaves
  // the stored value alone.
  const Case cases[] = {
      // Cut to 40 characters as it is stored.
      {"set_display_name", {{"name", huge}}, "ok"},
      {"set_updater_skip", {{"version", huge}}, "error: the version to skip is longer than 256 characters"},
      {"set_updater_skip", {{"version", text(256)}}, "null"},
      {"hold_history_delete", {{"hold", {{"key", huge}, {"historyTs", 1}}}},
       "error: the held delete's key is longer than 256 characters"},
      {"hold_history_delete", {{"hold", {{"key", text(256)}, {"historyTs", 1}}}}, "null"},
      {"set_rivozuv_profile", {{"iAm", huge}, {"iDictate", huge}}, "error: the profile is longer than 500 characters"},
      // Only the one known key is ever queued.
      {"record_pack_interest", {{"key", huge}}, "null"},
      {"set_local_compare_model_path", {{"path", "/" + huge}}, "error: the model path is longer than 4096 bytes"},
      {"set_local_compare_model_path", {{"path", "/" + text(4095)}}, "null"},
      {"set_label", {{"sessionId", "S"}, {"groundTruth", huge}}, "error: the label is longer than 65536 characters"},
      {"set_label", {{"sessionId", "S"}, {"groundTruth", text(65'536)}}, "null"},
      {"set_audio_input", {{"value", huge}}, "error: the microphone name is longer than 1024 bytes"},
      {"save_secrets", {{"audioInput", huge}}, "error: the microphone name is longer than 1024 bytes"},
      {"save_secrets", {{"audioInput", text(1024)}}, "ok"},
      // Refused before the recorder is asked for (this shell builds none).
      {"recordings_set_input", {{"name", huge}},
       R"(error: {"code":"invalid","detail":"the microphone name is longer than 1024 bytes"})"},
      {"record_terms_acceptance", {{"version", huge}}, "error: the terms version is longer than 256 characters"},
      {"set_onboarding_model", {{"key", huge}}, "error: the model key is longer than 256 characters"},
      {"set_calibration_model_hidden", {{"model", huge}, {"hidden", true}},
       "error: the model name is longer than 256 characters"},
      {"set_calibration_model_hidden", {{"model", text(256)}, {"hidden", true}}, "ok"},
      // The profile's two fields share 500 characters: more is refused, not cut from the other.
      {"set_rivozuv_profile", {{"iAm", text(501)}, {"iDictate", "keep"}}, "error: the profile is longer than 500 characters"},
      {"set_rivozuv_profile", {{"iAm", text(496)}, {"iDictate", "keep"}}, "ok"},
      // A NUL is refused wherever a text is kept.
      {"set_updater_skip", {{"version", nul}}, "error: the version to skip cannot hold a NUL character"},
      {"set_audio_input", {{"value", nul}}, "error: the microphone name cannot hold a NUL character"},
      {"recordings_set_input", {{"name", nul}},
       R"(error: {"code":"invalid","detail":"the microphone name cannot hold a NUL character"})"},
      {"set_local_compare_model_path", {{"path", "/" + nul}}, "error: the model path cannot hold a NUL character"},
      {"set_label", {{"sessionId", "S"}, {"groundTruth", nul}}, "error: the label cannot hold a NUL character"},
      {"set_rivozuv_profile", {{"iAm", nul}, {"iDictate", ""}}, "error: the profile cannot hold a NUL character"},
      {"record_terms_acceptance", {{"version", nul}}, "error: the terms version cannot hold a NUL character"},
      {"set_onboarding_model", {{"key", nul}}, "error: the model key cannot hold a NUL character"},
      {"set_calibration_model_hidden", {{"model", nul}, {"hidden", true}},
       "error: the model name cannot hold a NUL character"},
  };
  for (const auto& c : cases) {
    // Measured afresh for each row, so growth is blamed on the command that caused it.
    const uintmax_t before = bytes_below(s.home.path());
    const std::string reply = s.call(c.command, c.args);
    if (c.reply == "ok") {
      // Here any reply will do that is not an error, since some commands answer with a value of
      // their own.
      EXPECT_FALSE(reply.starts_with("error: ")) << c.command << ": " << reply;
    } else {
      EXPECT_EQ(reply, c.reply) << c.command;
    }
    // One MiB lies well above the longest accepted text of 65,536 characters and well below the
    // huge one. For set_display_name and record_pack_interest, which accept the huge text without
    // an error, this is the check in the loop that shows it was not kept.
    EXPECT_LT(bytes_below(s.home.path()), before + (uintmax_t{1} << 20)) << c.command << " kept the text";
  }
  const auto settings = core::secrets::load();
  // This is still the 256 characters of the accepted row, although a version with a NUL was sent
  // later.
  EXPECT_EQ(settings.updater.skipped_version, text(256));
  EXPECT_EQ(settings.eval.local_compare_model_path, "/" + text(4095));
  // The name was sent with four million characters and is kept with 40.
  EXPECT_EQ(settings.profile.display_name.size(), 40u);
  EXPECT_EQ(settings.audio.input_device, text(1024));
  // The meetings' own store of the name, which the command above reaches with a recorder.
  EXPECT_EQ(core::secrets::set_meetings_input(text(1025)).error().message,
            "the microphone name is longer than 1024 bytes");
  // The refused name of 1025 bytes must leave the field unset, not holding a shortened name.
  EXPECT_FALSE(core::secrets::load().recordings.input);
  ASSERT_TRUE(core::secrets::set_meetings_input(text(1024)));
  EXPECT_EQ(core::secrets::load().recordings.input, text(1024));
  EXPECT_EQ(history::archive::read_sidecar(history::archive::archive_dir(), "S")->ground_truth, text(65'536));
  // The profile reads back as the last accepted pair; neither the 501 characters nor the NUL
  // replaced any part of it.
  EXPECT_EQ(s.call("get_rivozuv_profile", Json::object()), R"({"i_am":")" + text(496) + R"(","i_dictate":"keep"})");
  // The list holds just the one accepted name, so the huge name and the one with a NUL left no
  // entry.
  EXPECT_EQ(s.call("list_hidden_calibration_models", Json::object()), R"([")" + text(256) + R"("])");
}

}  // namespace
}  // namespace brindor::app::commands
