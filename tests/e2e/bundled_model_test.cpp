// The shipped model end to end: the built program, in a temporary HOME,
// installs the staged model into its models folder at launch; sha256sum
// agrees with every registry digest, the marker names the registry revision,
// and the next launch keeps the folder, reports it and dictates with it.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include <fmt/format.h>

#include "core/bundle.h"
#include "core/paths.h"
#include "models/bundled_model.h"
#include "models/registry_text.h"
#include "platform/posix/process.h"
#include "process_harness.h"
#include "spoken_take_runs.h"
#include "support/temp_home.h"
#include "util/json.h"
#include "support/time_scale.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace bm = models::bundled_model;

// sha256sum's digest of one file, or an empty text.
std::string sha256sum(const fs::path& file, const fs::path& out) {
  // Without the tool the result is an empty text, which equals no digest, so the caller's
  // comparison fails instead of passing unnoticed.
  auto program = platform::posix::find_program("sha256sum");
  if (!program) return {};
  platform::posix::SpawnSpec spec;
  spec.program = *program;
  spec.args = {file.string()};
  spec.env = platform::posix::current_environment();
  std::error_code ec;
  // The output is appended and the caller reuses one file for every sum. Left in place, the
  // previous digest would stay at the front and be returned again for the next file.
  fs::remove(out, ec);
  spec.output_append = out;
  auto child = platform::posix::spawn(spec);
  if (!child || child->wait().code != 0) return {};
  // A SHA-256 digest is 32 bytes, printed as 64 hex digits ahead of the file name.
  return read_file(out).substr(0, 64);
}

// Starts the program, waits for the line in its log, then ends it with SIGTERM and waits for the
// exit, so the next launch in this home does not overlap. The whole log is searched, so the line
// must be one that an earlier launch has not already written. A missing line is only an EXPECT,
// which lets the shutdown still run.
void launch_until(const fs::path& home, const fs::path& scratch, std::string_view line) {
  auto app = start_app(Flavour::Developer, {{"HOME", home.string()}}, scratch);
  const auto log_file = core::paths::app_log_dir_in(home, core::bundle::kDeveloperId) / "client.log";
  EXPECT_TRUE(eventually([&] { return read_file(log_file).find(line) != std::string::npos; }, 60s))
      << read_file(log_file) << app.stderr_text();
  ASSERT_TRUE(app.child.signal(SIGTERM));
  auto status = app.child.wait_for(scaled(20s));
  ASSERT_TRUE(status);
}

TEST(BundledModel, TheProgramInstallsTheShippedModelAndKeepsItNextLaunch) {
  TempHome home;
  TempDir scratch;
  auto entries = bm::parse_bundled(models::registry_text());
  // Both tests take the first entry as the shipped model, so they insist that the registry bundles
  // exactly one.
  ASSERT_TRUE(entries && entries->size() == 1u);
  const bm::BundledEntry& entry = (*entries)[0];
  const fs::path folder = core::paths::app_data_dir_in(home.path(), core::bundle::kDeveloperId) / "models" / entry.key;

  launch_until(home.path(), scratch.path(), fmt::format("bundled model: {} (", entry.key));
  for (const auto& file : entry.files)
    EXPECT_EQ(sha256sum(folder / file.path, scratch.path() / "sum.txt"), file.sha256) << file.path;
  // With exceptions switched off, a missing or malformed marker parses to a discarded value, and
  // the is_object check reports it.
  const auto marker = util::Json::parse(read_file(folder / ".brindor-verified"), nullptr, false);
  ASSERT_TRUE(marker.is_object());
  // Either way of installing is accepted; the marker records which one was used.
  EXPECT_TRUE(marker["by"] == "bundle" || marker["by"] == "bundle_copy") << marker.dump();
  EXPECT_EQ(marker["revision"], entry.revision);
  EXPECT_EQ(read_file(folder / ".brindor-verified").find(' '), std::string::npos);

  launch_until(home.path(), scratch.path(), " served by folder in ");
}

using BundledModelRuns = SpokenTakeRuns;

TEST_F(BundledModelRuns, TheNextLaunchReportsTheFolderAndDictatesWithTheInstalledCopy) {
  auto entries = bm::parse_bundled(models::registry_text());
  ASSERT_TRUE(entries && entries->size() == 1u);
  const std::string key = (*entries)[0].key;
  // Both runs share the fixture's home: this one installs the model, so the next must find the
  // folder already there.
  run("install", "wait_ready 30000\n");
  std::ostringstream take;
  // The two taps begin and end the dictation, with a sleep between them as long as the spoken
  // sentence needs. Waiting for either event lets a failed take end the wait without using up the
  // 90 seconds.
  take << "wait_ready 30000\ninvoke bundled_model_status\ntap OptionDouble\nsleep " << take_ms(wav)
       << "\ntap OptionDouble\nwait_event transcript|voice_error 90000\nwait_idle 30000\n";
  run("take", take.str());

  // Doubled braces are fmt's escape, so the text reads
  // {"key":"...","served":"folder","verified":true} with the key filled in.
  const std::string answer = fmt::format(R"({{"key":"{}","served":"folder","verified":true}})", key);
  EXPECT_NE(script_log().find("invoke bundled_model_status ok " + answer), std::string::npos) << script_log();
  const auto row = history_row();
  ASSERT_TRUE(row.is_object()) << read_file(data / "history.jsonl") << script_log();
  EXPECT_NE(row.value("text", "").find("report"), std::string::npos) << row.dump();
  const std::string loaded = fmt::format("engines: loaded {} for dictation in ", key);
  const std::string sidecar_log = read_file(logs / "inference.log");
  const auto at = sidecar_log.find(loaded);
  ASSERT_NE(at, std::string::npos) << sidecar_log;
  // Cuts out the one log line, so the path is looked for in the same entry that names the model.
  // If the line has no newline yet, substr stops at the end of the text.
  const std::string line = sidecar_log.substr(at, sidecar_log.find('\n', at) - at);
  EXPECT_NE(line.find("from " + (data / "models" / key).string()), std::string::npos) << line;
}

}  // namespace
}  // namespace brindor::testing
