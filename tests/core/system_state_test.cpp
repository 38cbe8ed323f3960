#include <gtest/gtest.h>

#include <limits>

#include "core/bundle.h"
#include "core/language.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "core/system_state.h"
#include "platform/posix/linux_system_facts.h"
#include "platform/sim/sim_keychain.h"
#include "platform/sim/sim_system_facts.h"
#include "support/temp_home.h"
#include "util/log.h"

namespace brindor {
namespace {

using platform::LinuxSystemFacts;
using platform::SimSystemFacts;
using testing::TempDir;
using testing::write_file;

TEST(LinuxSystemFacts, ReadsTheLinuxEquivalentsFromAFixtureRoot) {
  TempDir root;
  write_file(root.path() / "proc/stat", "cpu  1 2 3\nintr 5\nbtime 1766300000\nprocesses 9\n");
  write_file(root.path() / "etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n");
  write_file(root.path() / "proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
  write_file(root.path() / "sys/class/dmi/id/product_name", "ThinkPad X1 Carbon\n");
  write_file(root.path() / "proc/meminfo", "MemTotal:       16318480 kB\nMemFree: 1 kB\n");
  write_file(root.path() / "proc/cpuinfo", "processor\t: 0\nmodel name\t: AMD Ryzen 7 PRO 5850U  \n");
  write_file(root.path() / "proc/pressure/memory", "some avg10=12.50 avg60=1.00 avg300=0.00 total=5\nfull avg10=0\n");
  LinuxSystemFacts facts(root.path());
  EXPECT_EQ(facts.boot_time_seconds(), 1766300000);
  EXPECT_EQ(facts.os_product_version(), "12");
  EXPECT_EQ(facts.os_version(), "6.1.0-18-amd64");
  EXPECT_EQ(facts.hardware_model(), "ThinkPad X1 Carbon");
  EXPECT_EQ(facts.memory_bytes(), 16318480ull * 1024);
  EXPECT_EQ(facts.cpu_brand(), "AMD Ryzen 7 PRO 5850U");
  EXPECT_EQ(facts.memory_pressure_level(), 2);
  EXPECT_EQ(system_state::hardware_profile(facts).ram_gb, 16u);
}

TEST(LinuxSystemFacts, MissingFilesAreFailedReads) {
  TempDir root;
  LinuxSystemFacts facts(root.path());
  EXPECT_EQ(facts.boot_time_seconds(), std::nullopt);
  EXPECT_EQ(facts.memory_pressure_level(), std::nullopt);
  EXPECT_EQ(facts.hardware_model(), std::nullopt);
  EXPECT_EQ(system_state::memory_pressure_category(facts), "unknown");
  EXPECT_EQ(system_state::hardware_profile(facts).to_json().dump(), R"({"chip":"","ram_gb":0})");
}

TEST(LinuxSystemFacts, PowerSource) {
  struct Supply {
    const char* name;
    const char* type;
    const char* online;
  };
  struct Case {
    std::vector<Supply> supplies;
    bool on_mains;
  };
  const Case cases[] = {
      {{}, true},                                                    // a desktop or server
      {{{"BAT0", "Battery", "0"}}, false},                           // unplugged laptop
      {{{"BAT0", "Battery", "0"}, {"AC", "Mains", "1"}}, true},      // plugged in
      {{{"BAT0", "Battery", "0"}, {"AC", "Mains", "0"}}, false},
  };
  for (const auto& c : cases) {
    TempDir root;
    std::filesystem::create_directories(root.path() / "sys/class/power_supply");
    for (const auto& s : c.supplies) {
      write_file(root.path() / "sys/class/power_supply" / s.name / "type", std::string(s.type) + "\n");
      write_file(root.path() / "sys/class/power_supply" / s.name / "online", std::string(s.online) + "\n");
    }
    EXPECT_EQ(LinuxSystemFacts(root.path()).on_mains_power(), c.on_mains);
  }
  EXPECT_EQ(LinuxSystemFacts::pressure_level_for(0.0), 1);
  EXPECT_EQ(LinuxSystemFacts::pressure_level_for(39.99), 2);
  EXPECT_EQ(LinuxSystemFacts::pressure_level_for(40.0), 4);
}

TEST(ChillState, FactsToTheReply) {
  SimSystemFacts facts;
  facts.set({.memory_pressure_level = 1, .load_averages = {3.0, 2.0, 1.0}, .available_cores = 4u,
             .idle_seconds = 12.5, .on_mains_power = true});
  EXPECT_EQ(system_state::chill_state(facts).to_json().dump(),
            R"({"on_ac":true,"idle_seconds":12.5,"memory_normal":true,"load_per_core":0.75})");
  facts.set({.memory_pressure_level = 3, .idle_seconds = std::numeric_limits<double>::quiet_NaN()});
  auto calm = system_state::chill_state(facts);
  EXPECT_FALSE(calm.on_ac);
  EXPECT_EQ(calm.idle_seconds, 0);
  EXPECT_FALSE(calm.memory_normal);
  EXPECT_EQ(calm.load_per_core, std::numeric_limits<double>::max());
  EXPECT_EQ(system_state::memory_pressure_category(facts), "unknown");
}

TEST(Language, NormalizeAndBucket) {
  auto capture = std::make_shared<util::log::CaptureSink>();
  util::log::install({capture});
  struct Case {
    const char* text;
    const char* normal;
    const char* bucket;
  };
  const Case cases[] = {
      {" EN ", "en", "other"}, {"en", "en", "en"},       {"fil", "fil", "fil"}, {"", "detect", "other"},
      {"detect", "detect", "detect"}, {"DETECT", "detect", "other"}, {"English", "detect", "other"},
      {"klingon", "detect", "other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(language::normalize(c.text), c.normal) << c.text;
    EXPECT_EQ(language::telemetry_bucket(c.text), c.bucket) << c.text;
  }
  // The first unsupported value logs, with its byte length; later ones do not.
  EXPECT_EQ(capture->messages(),
            std::vector<std::string>{"language: a saved value (7 bytes) is not a supported language; detecting"});
  util::log::install({});
}

TEST(Language, SettingAcceptsOnlyTheNormalForm) {
  testing::TempHome home;
  EXPECT_EXIT(
      {
        paths::init(std::string(bundle::kDeveloperId));
        platform::SimKeychain keychain;
        secrets::install_keychain(&keychain);
        bool ok = language::get_language_setting() == "detect";
        ok = ok && language::set_language_setting("EN").error() == "That language is not available.";
        ok = ok && language::set_language_setting(" en").error() == "That language is not available.";
        ok = ok && language::set_language_setting("en").has_value();
        ok = ok && language::get_language_setting() == "en";
        ok = ok && language::set_language_setting("detect").has_value();
        ok = ok && secrets::load().client.language == "detect";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brindor
