#include "report_intake/bundle.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "crash/sanitize.h"
#include "platform/posix/posix_system_tools.h"
#include "platform/sim/sim_system_tools.h"
#include "support/temp_home.h"
#include "zip_reader.h"

namespace brindor::report_intake::bundle {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// 2026-12-27 10:00:00 UTC.
const util::SystemTime kAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'798'365'600));

crash::sanitize::Identity alice() {
  crash::sanitize::IdentitySources who;
  who.login = "alice";
  who.gecos = "Alice Liddell";
  who.home = "/home/alice";
  who.host = "wonderland";
  auto identity = crash::sanitize::Identity::from_sources(who);
  identity.add_host("Alice's Laptop");
  return identity;
}

struct BundleFixture {
  TempDir dir;
  platform::posix::PosixSystemTools real_zip;
  platform::sim::SimSystemTools sim_tools;
  std::shared_ptr<const crash::sanitize::Sanitizer> sanitizer =
      std::make_shared<const crash::sanitize::Sanitizer>(alice());

  fs::path logs() const { return dir.path() / "logs"; }
  fs::path reports() const { return dir.path() / "reports"; }
  fs::path pending() const { return dir.path() / "pending"; }

  Request request(bool include_audio = false) const {
    Request r;
    r.prefix = std::string(kKeptPrefix);
    r.include_audio = include_audio;
    r.app_version = "1.2.3";
    r.sidecar_version = "<unreachable: Connection refused>";
    r.sidecar_diag = "<unreachable: Connection refused>";
    r.sidecar_ready = false;
    r.log_dir = logs();
    r.reports_dir = reports();
    return r;
  }
  Sources sources() {
    Sources s;
    s.tools = &real_zip;
    s.os_version = "12";
    s.arch = "x86_64";
    s.proxy_text = proxy_text([](const char*) { return std::nullopt; });
    s.pending_dir = pending();
    s.snapshot.model_key = "parakeet-tdt-0.6b-v3-8bit";
    s.snapshot.tier = "balanced";
    s.snapshot.recording_hotkey = "OptionDouble";
    s.snapshot.paste_hotkey = "";
    s.snapshot.hud_anchor = "bottom-center";
    s.snapshot.microphone = "authorized";
    s.snapshot.native_pill = true;
    s.snapshot.accessibility = true;
    s.sanitize = [sanitizer = sanitizer](std::string_view t) { return sanitizer->diagnostics(t); };
    s.client_filter = [](std::string_view l) { return std::string(l); };
    s.sidecar_filter = [](std::string_view l) { return std::string(l); };
    s.now = [] { return kAt; };
    return s;
  }
  void add_clip(const std::string& session) const {
    fs::create_directories(pending());
    write_file(pending() / (session + ".wav"), "RIFF" + session);
  }
};

constexpr std::string_view kTop = "brindor-report-20261227-100000Z/";

TEST(SettingsSnapshot, ModelKeyOrTierAndSortedKeys) {
  SnapshotInputs in;
  in.tier = "fast";
  in.model_key = "   ";
  EXPECT_EQ(settings_snapshot(in)["dictation_model"], util::Json({{"tier", "fast"}}));
  in.model_key = " m ";
  EXPECT_EQ(settings_snapshot(in)["dictation_model"], util::Json({{"key", " m "}}));
  in.last_error_codes = {"timeout", "network"};
  in.audio_retention_days = 4'294'967'295u;
  in.microphone = "denied";
  EXPECT_EQ(settings_snapshot(in).dump(),
            R"({"audio_retention_days":4294967295,"dictation_model":{"key":" m "},"dictation_ready":false,)"
            R"("history_on":true,"hotkeys":{"paste":"","recording":""},"hud":{"anchor":"","native_pill":false},)"
            R"("last_error_codes":["timeout","network"],"permissions":{"accessibility":false,"microphone":"denied"},)"
            R"("system_proxy":false,"usage_statistics_on":false})");
}

TEST(ProxyInUse, AnyEnableKeyWithOne) {
  struct Case {
    std::string text;
    bool on;
  };
  const Case cases[] = {
      {"<dictionary> {\n  HTTPSEnable : 1\n}\n", true},
      {"  HTTPEnable : 0\n  ExceptionsList : 1\n", false},
      {"ProxyAutoConfigEnable : 1\r\n", true},
      {"Enable : 1", true},
      {"nable : 1", false},
      {"HTTPEnable : 10", false},
      {"HTTPEnable", false},
      {"SOCKSEnable:1", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(proxy_in_use(c.text), c.on) << c.text;
}

TEST(ProxyInUse, TheEnvironmentsProxiesReadAsEnabledKeysWithoutTheirAddresses) {
  const auto env = [](std::map<std::string, std::string> values) {
    return [values](const char* name) -> std::optional<std::string> {
      auto it = values.find(name);
      if (it == values.end()) return std::nullopt;
      return it->second;
    };
  };
  EXPECT_FALSE(proxy_in_use(proxy_text(env({}))));
  EXPECT_FALSE(proxy_in_use(proxy_text(env({{"HTTP_PROXY", "http://p:1"}}))));
  const std::string text = proxy_text(env({{"HTTPS_PROXY", "http://bob:secret@proxy.example:3128"}}));
  EXPECT_TRUE(proxy_in_use(text));
  EXPECT_EQ(text, "<dictionary> {\n  HTTPEnable : 0\n  HTTPSEnable : 1\n  SOCKSEnable : 0\n}\n");
  EXPECT_TRUE(proxy_in_use(proxy_text(env({{"all_proxy", "socks5://p:1"}}))));
}

TEST(DiagnosticBundle, WithoutPendingClipsTheArchiveHoldsTheExactTextsAndNoAudio) {
  if (!testing::zip_tools_present()) GTEST_SKIP() << "zip, unzip and python3 are needed";
  BundleFixture f;
  fs::create_directories(f.logs());
  write_file(f.logs() / "client.log", "2026-12-27T09:00:00.000Z[INFO][brindor::app] app: started\n");
  auto built = assemble_bundle(f.request(true), f.sources());
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_EQ(*built, f.reports() / "brindor-report-20261227-100000Z.zip");
  EXPECT_FALSE(fs::exists(f.reports() / "brindor-report-20261227-100000Z")) << "the folder goes once zipped";
  ASSERT_TRUE(testing::unzip_tests_clean(*built));
  auto entries = testing::zip_entries(*built);
  ASSERT_TRUE(entries.has_value());
  std::set<std::string> names;
  for (const auto& [name, _] : *entries) names.insert(name);
  const std::string top(kTop);
  EXPECT_EQ(names, (std::set<std::string>{top, top + "report.txt", top + "manifest.json", top + "settings.json",
                                          top + "client.log", top + "log-budget.json"}));
  EXPECT_EQ(entries->at(top + "report.txt"),
            "Brindor diagnostic report\n"
            "generated:   20261227-100000Z\n"
            "app version: 1.2.3\n"
            "os:          12\n"
            "arch:        x86_64\n"
            "\n"
            "most recent failed clip:\n"
            "  session_id: <none>\n"
            "  error_code: <none>\n"
            "\n"
            "sidecar /version: <unreachable: Connection refused>\n"
            "sidecar /diag:    <unreachable: Connection refused>\n"
            "\n"
            "system proxy in use: no\n");
  EXPECT_EQ(entries->at(top + "manifest.json"),
            "{\n"
            "  \"app_version\": \"1.2.3\",\n"
            "  \"arch\": \"x86_64\",\n"
            "  \"generated\": \"20261227-100000Z\",\n"
            "  \"include_audio\": true,\n"
            "  \"last_error\": {\n"
            "    \"error_code\": \"<none>\",\n"
            "    \"session_id\": \"<none>\"\n"
            "  },\n"
            "  \"macos\": \"12\",\n"
            "  \"sidecar_diag\": \"<unreachable: Connection refused>\",\n"
            "  \"sidecar_version\": \"<unreachable: Connection refused>\"\n"
            "}\n");
  EXPECT_EQ(entries->at(top + "settings.json"),
            "{\n"
            "  \"audio_retention_days\": 30,\n"
            "  \"dictation_model\": {\n"
            "    \"key\": \"parakeet-tdt-0.6b-v3-8bit\"\n"
            "  },\n"
            "  \"dictation_ready\": false,\n"
            "  \"history_on\": true,\n"
            "  \"hotkeys\": {\n"
            "    \"paste\": \"\",\n"
            "    \"recording\": \"OptionDouble\"\n"
            "  },\n"
            "  \"hud\": {\n"
            "    \"anchor\": \"bottom-center\",\n"
            "    \"native_pill\": true\n"
            "  },\n"
            "  \"last_error_codes\": [],\n"
            "  \"permissions\": {\n"
            "    \"accessibility\": true,\n"
            "    \"microphone\": \"authorized\"\n"
            "  },\n"
            "  \"system_proxy\": false,\n"
            "  \"usage_statistics_on\": false\n"
            "}\n");
  EXPECT_EQ(entries->at(top + "client.log"), read_file(f.logs() / "client.log"));
}

TEST(DiagnosticBundle, TheNewestFiveErrorCodesAndTheNewestClipsAudio) {
  if (!testing::zip_tools_present()) GTEST_SKIP() << "zip, unzip and python3 are needed";
  BundleFixture f;
  auto s = f.sources();
  for (int i = 7; i >= 1; --i) {
    const std::string session = fmt::format("20261227-09000{}.000Z", i);
    f.add_clip(session);
    s.pending.push_back({session, fmt::format("code{}", i)});
  }
  s.proxy_text = "<dictionary> {\n  HTTPSEnable : 1\n}\n";
  auto built = assemble_bundle(f.request(true), s);
  ASSERT_TRUE(built.has_value()) << built.error();
  auto entries = testing::zip_entries(*built);
  ASSERT_TRUE(entries.has_value());
  const std::string top(kTop);
  const auto settings = util::Json::parse(entries->at(top + "settings.json"));
  EXPECT_EQ(settings["last_error_codes"], util::Json({"code7", "code6", "code5", "code4", "code3"}));
  EXPECT_EQ(settings["system_proxy"], true);
  const std::string report = entries->at(top + "report.txt");
  EXPECT_NE(report.find("  session_id: 20261227-090007.000Z\n  error_code: code7\n"), std::string::npos) << report;
  EXPECT_TRUE(report.ends_with("system proxy in use: yes\n"));
  EXPECT_EQ(entries->at(top + "20261227-090007.000Z.wav"), "RIFF20261227-090007.000Z");
  EXPECT_EQ(entries->count(top + "20261227-090006.000Z.wav"), 0u);
  // No log folder: no logs, and the budget's record still says so.
  EXPECT_EQ(util::Json::parse(entries->at(top + "log-budget.json"))["files"], util::Json::array());
}

TEST(DiagnosticBundle, NoNameOfTheUserOrTheMachineReachesTheArchive) {
  if (!testing::zip_tools_present()) GTEST_SKIP() << "zip, unzip and python3 are needed";
  BundleFixture f;
  fs::create_directories(f.logs());
  write_file(f.logs() / "client.log",
             "2026-12-27T09:00:00.000Z[INFO][brindor::app] opened /home/alice/Documents/plan.txt for alice\n"
             "2026-12-27T09:00:01.000Z[WARN][brindor::x] host wonderland.local said hello to Alice Liddell\n");
  write_file(f.logs() / "client_2026-12-01_10-00-00.log", "alice was here on Alice's Laptop\r\n");
  write_file(f.logs() / "inference.log",
             "2026-12-27 09:00:02,000 INFO voice.server loading /home/alice/.cache/model\n"
             "INFO:     GET /home/alice/x HTTP/1.1\n");
  auto r = f.request();
  r.sidecar_version = R"({"name":"voice-server","version":"0.1.0"})";
  r.sidecar_diag = "{\"home\":\"/home/alice\",\"user\":\"alice\"}\nhost=wonderland";
  auto built = assemble_bundle(r, f.sources());
  ASSERT_TRUE(built.has_value()) << built.error();
  auto entries = testing::zip_entries(*built);
  ASSERT_TRUE(entries.has_value());
  for (const auto& [name, text] : *entries) {
    for (std::string_view needle : {"alice", "Alice", "wonderland", "Laptop"}) {
      EXPECT_EQ(text.find(needle), std::string::npos) << name << " holds " << needle << ":\n" << text;
      EXPECT_EQ(name.find(needle), std::string::npos) << name;
    }
  }
  const std::string top(kTop);
  EXPECT_NE(entries->at(top + "inference.log").find("INFO:     GET [path]"), std::string::npos)
      << entries->at(top + "inference.log");
  EXPECT_NE(entries->at(top + "report.txt").find(R"(sidecar /version: {"name":"voice-server","version":"0.1.0"})"),
            std::string::npos)
      << entries->at(top + "report.txt");
}

// A JSON answer keeps its shape and its harmless values; every key and text goes through the sanitizer.
TEST(DiagnosticBundle, ASidecarsJsonAnswerIsSanitizedValueByValue) {
  BundleFixture f;
  const auto sanitize = f.sources().sanitize;
  EXPECT_EQ(sanitize_probe(R"({"active_model_key":"parakeet-tdt-0.6b-v3-8bit","cache":"/home/alice/.cache",)"
                           R"("owner":"alice","loaded":["a","wonderland"],"sessions":3})",
                           sanitize),
            R"({"active_model_key":"parakeet-tdt-0.6b-v3-8bit","cache":"[path]","owner":"[user]",)"
            R"("loaded":["a","[host]"],"sessions":3})");
  EXPECT_EQ(sanitize_probe("<unreachable: Connection refused>", sanitize), "<unreachable: Connection refused>");
  EXPECT_EQ(sanitize_probe("line /home/alice/a\nby alice", sanitize), "line [path]\nby [user]");
}

TEST(DiagnosticBundle, AFailingArchiverKeepsTheFolderAndSaysSo) {
  BundleFixture f;
  auto s = f.sources();
  s.tools = &f.sim_tools;
  f.sim_tools.script_zip({std::nullopt, 12});
  auto failed = assemble_bundle(f.request(), s);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "zip exited 12");
  EXPECT_TRUE(fs::exists(f.reports() / "brindor-report-20261227-100000Z" / "report.txt"));
  f.sim_tools.script_zip({std::string("No such file or directory"), 0});
  s.now = [] { return kAt + std::chrono::seconds(5); };
  EXPECT_EQ(assemble_bundle(f.request(), s).error(), "zip: No such file or directory");
}

TEST(DiagnosticBundle, AFolderThatCannotBeMadeIsTheCreateError) {
  BundleFixture f;
  write_file(f.reports(), "a file where the folder should be");
  auto failed = assemble_bundle(f.request(), f.sources());
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("create " + (f.reports() / "brindor-report-20261227-100000Z").string() + ": "))
      << failed.error();
}

TEST(DiagnosticBundle, ASecondBundleInTheSameSecondWaitsForTheNext) {
  BundleFixture f;
  auto s = f.sources();
  s.tools = &f.sim_tools;
  auto calls = std::make_shared<std::atomic<int>>(0);
  s.now = [calls] { return kAt + std::chrono::milliseconds(400) * calls->fetch_add(1); };
  auto first = assemble_bundle(f.request(), s);
  auto second = assemble_bundle(f.request(), s);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(first->filename(), "brindor-report-20261227-100000Z.zip");
  EXPECT_EQ(second->filename(), "brindor-report-20261227-100001Z.zip");
}

}  // namespace
}  // namespace brindor::report_intake::bundle
