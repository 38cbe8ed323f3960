// The whole update through the real program: the audit build, pointed at a
// local https feed that serves a minisign-signed archive of a small test
// program, checks, downloads, applies into the install folder the settings
// name and restarts: the orderly quit runs and the new program is started
// with the same arguments (it writes them into a marker file).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/bundle.h"
#include "core/paths.h"
#include "platform/posix/process.h"
#include "process_harness.h"
#include "support/temp_home.h"
#include "support/update_feed.h"
#include "util/base64.h"
#include "util/json.h"
#include "support/time_scale.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Builds a signed update, offers it on the local feed and lets the audit build replace a seeded
// old install with it. Python packs the archive, minisign signs it through run, and the manifest
// carries the signature, so these steps must keep their order. The old install, the settings and
// the script must all be on disk before start_app. The packed program writes its arguments to the
// marker path built into it, which is how the test learns that it was started.
constexpr std::string_view kArchiveScript = R"(
import io, plistlib, sys, tarfile
out, marker, bundle = sys.argv[1], sys.argv[2], sys.argv[3]
program = ('#!/bin/sh\nprintf "%%s\\n" "$@" > %s\n' % marker).encode()
plist = plistlib.dumps({"CFBundleShortVersionString": "0.9.0", "CFBundleIdentifier": bundle,
                        "CFBundleExecutable": "brindor-test"})
with tarfile.open(out, "w:gz") as tar:
    for name, data, mode in [("Brindor.app/Contents/Info.plist", plist, 0o644),
                             ("Brindor.app/Contents/MacOS/brindor-test", program, 0o755)]:
        info = tarfile.TarInfo(name)
        info.size, info.mode = len(data), mode
        tar.addfile(info, io.BytesIO(data))
)";

// Runs one tool to its end with its output appended to log. A failed spawn, a wait past the scaled
// 60 seconds and a nonzero exit all give false, so the caller has to look in the log for the
// cause.
bool run(std::string program, std::vector<std::string> args, const fs::path& log) {
  platform::posix::SpawnSpec spec{.program = std::move(program)};
  spec.args = std::move(args);
  spec.env = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}};
  spec.output_append = log;
  auto child = platform::posix::spawn(spec);
  if (!child) return false;
  auto status = child->wait_for(scaled(60s));
  return status && status->code == 0;
}

TEST(UpdateApplyEndToEnd, DownloadsAppliesAndStartsTheNewProgram) {
  if (!fs::exists("/usr/bin/minisign")) GTEST_SKIP() << "minisign is not installed (scripts/setup-deps)";
  TempHome home;
  TempDir scratch;
  PortLease lease = reserve_port();
  UpdateFeed feed(scratch.path(), lease.port());
  if (!feed.up()) GTEST_SKIP() << "the https feed (python3 and openssl) could not start";

  const fs::path files = scratch.path() / "files";
  fs::create_directories(files);
  const fs::path archive = files / "Brindor-0.9.0.tar.gz";
  const fs::path marker = scratch.path() / "marker.txt";
  const fs::path log = scratch.path() / "tools.log";
  write_file(scratch.path() / "make.py", kArchiveScript);
  // The arguments follow the script's order: archive, marker, bundle id. The id is the one written
  // into the old install's Info.plist below.
  ASSERT_TRUE(run("/usr/bin/python3",
                  {(scratch.path() / "make.py").string(), archive.string(), marker.string(),
                   std::string(core::bundle::kAuditId)},
                  log));
  const fs::path key = scratch.path() / "test";
  // -W makes a key without a password, so neither this step nor the signing stops to ask for one.
  ASSERT_TRUE(run("/usr/bin/minisign", {"-G", "-W", "-p", key.string() + ".pub", "-s", key.string() + ".key"}, log));
  ASSERT_TRUE(run("/usr/bin/minisign", {"-S", "-s", key.string() + ".key", "-m", archive.string()}, log));
  const std::string pub = read_file(key.string() + ".pub");
  // The feed serves the scratch directory's files folder under /files, so the URL has to end in
  // the archive's own name. The signature is the whole text of the .minisig file that signing left
  // beside the archive.
  util::Json manifest = {{"version", "0.9.0"},
                         {"url", fmt::format("https://127.0.0.1:{}/files/Brindor-0.9.0.tar.gz", lease.port())},
                         {"signature", read_file(archive.string() + ".minisig")}};
  feed.set_manifest(manifest.dump());

  const fs::path install = scratch.path() / "opt" / "Brindor";
  write_file(install / "Contents/MacOS/brindor-test", "the old program");
  // The install replaces only an install of this program.
  write_file(install / "Contents/Info.plist",
             fmt::format("<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                         "<string>{}</string></dict></plist>\n",
                         core::bundle::kAuditId));
  // Setup is marked as completed, and install_dir points the updater at the scratch install
  // instead of a real one.
  write_file(core::paths::app_data_dir_in(home.path(), core::bundle::kAuditId) / "secrets.toml",
             fmt::format("[onboarding]\ncompleted = true\n\n[updater]\ninstall_dir = \"{}\"\n", install.string()));
  const fs::path script = scratch.path() / "script.txt";
  // The steps build on each other: check, download, then apply, with the same version named in the
  // last two. There is no quit step, so the run ends only if applying the update restarts the
  // program.
  write_file(script,
             "wait_ready 60000\ninvoke updater_check {\"manual\":true}\n"
             "invoke updater_download {\"version\":\"0.9.0\",\"onEvent\":1}\n"
             "invoke updater_apply {\"version\":\"0.9.0\"}\n");
  const fs::path report = scratch.path() / "report";
  auto app = start_app(Flavour::Audit,
                       {{"HOME", home.path().string()},
                        {"BRINDOR_SIM_SCRIPT", script.string()},
                        {"BRINDOR_SIM_REPORT", report.string()},
                        {"BRINDOR_UPDATER_ENDPOINT", feed.url()},
                        {"BRINDOR_UPDATER_CA_FILE", feed.ca_file().string()},
                        {"BRINDOR_UPDATER_PUBKEY", util::base64_encode(reinterpret_cast<const uint8_t*>(pub.data()), pub.size())}},
                       scratch.path() / "run");
  auto status = app.child.wait_for(scaled(180s));
  const auto client_log = read_file(core::paths::app_log_dir_in(home.path(), core::bundle::kAuditId) / "client.log");
  ASSERT_TRUE(status) << "the run did not end\n" << client_log;
  EXPECT_EQ(status->code, 0) << app.stderr_text() << client_log;
  // Each line is searched for on its own, so their order in the log is not checked.
  for (std::string_view line : {"updater: 0.9.0 (bundles 0.9.0) verified and kept, waiting for Update and Restart",
                                "updater: installed 0.9.0", "updater: restarting",
                                "inference: app exiting — shutting down sidecar", "restart: starting "}) {
    EXPECT_NE(client_log.find(line), std::string::npos) << line << "\n" << client_log;
  }
  // The seeded file began with "the old program"; the nine characters of "#!/bin/sh" show that the
  // archive's script took its place.
  EXPECT_EQ(read_file(install / "Contents/MacOS/brindor-test").substr(0, 9), "#!/bin/sh");
  // Given no arguments, the shell's printf still prints its format once, so a start without
  // arguments leaves a single newline in the marker.
  ASSERT_TRUE(fs::exists(marker)) << client_log;
  // The same arguments as the first run (none beyond the program's name).
  EXPECT_EQ(read_file(marker), "\n");
}

}  // namespace
}  // namespace brindor::testing
