#include <gtest/gtest.h>

#include <limits>
#include <sched.h>

#include "core/bundle.h"
#include "core/config.h"
#include "core/language.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "core/system_state.h"
#include "platform/posix/linux_system_facts.h"
#include "platform/sim/sim_keychain.h"
#include "platform/sim/sim_system_facts.h"
#include "support/child_checks.h"
#include "support/temp_home.h"
#include "util/log.h"

namespace brindor {
namespace {

using platform::posix::LinuxSystemFacts;
using platform::sim::SimSystemFacts;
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
  EXPECT_EQ(core::system_state::hardware_profile(facts).ram_gb, 16u);
}

TEST(LinuxSystemFacts, MissingFilesAreFailedReads) {
  TempDir root;
  LinuxSystemFacts facts(root.path());
  EXPECT_EQ(facts.boot_time_seconds(), std::nullopt);
  EXPECT_EQ(facts.memory_pressure_level(), std::nullopt);
  EXPECT_EQ(facts.hardware_model(), std::nullopt);
  EXPECT_EQ(core::system_state::memory_pressure_category(facts), "unknown");
  EXPECT_EQ(core::system_state::hardware_profile(facts).to_json().dump(), R"({"chip":"","ram_gb":0})");
}

TEST(LinuxSystemFacts, TheLidFromTheAcpiFileElseLogind) {
  struct Case {
    const char* what;
    std::optional<std::string> state_file;
    std::optional<bool> logind;
    std::optional<bool> expected;
    int logind_asked;
  };
  const Case cases[] = {
      {"closed", "state:      closed\n", false, true, 0},
      {"open", "state:      open\n", true, false, 0},
      {"no file: logind answers", std::nullopt, true, true, 1},
      {"neither answers", std::nullopt, std::nullopt, std::nullopt, 1},
      {"an unreadable state falls to logind", "state: \n", false, false, 1},
  };
  for (const auto& c : cases) {
    TempDir root;
    if (c.state_file) write_file(root.path() / "proc/acpi/button/lid/LID0/state", *c.state_file);
    int asked = 0;
    LinuxSystemFacts facts(root.path(), [&] {
      ++asked;
      return c.logind;
    });
    EXPECT_EQ(facts.lid_closed(), c.expected) << c.what;
    EXPECT_EQ(asked, c.logind_asked) << c.what;
  }
  SimSystemFacts sim;
  EXPECT_EQ(sim.lid_closed(), std::nullopt);
  sim.set({.lid_closed = true});
  EXPECT_EQ(sim.lid_closed(), true);
}

TEST(LinuxSystemFacts, PowerSource) {
  struct Supply {
    const char* name;
    const char* type;
    const char* online;
    const char* scope = nullptr;  // no scope file when null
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
      {{{"BAT0", "Battery", "0", "System"}, {"ucsi-source-psy-USBC000:001", "USB", "1"}}, true},  // USB-C charger
      {{{"hidpp_battery_0", "Battery", "0", "Device"}}, true},     // a desktop with a wireless mouse
      {{{"BAT0", "Battery", "0"}, {"hidpp_battery_0", "Battery", "0", "Device"}}, false},
  };
  for (const auto& c : cases) {
    TempDir root;
    std::filesystem::create_directories(root.path() / "sys/class/power_supply");
    for (const auto& s : c.supplies) {
      write_file(root.path() / "sys/class/power_supply" / s.name / "type", std::string(s.type) + "\n");
      write_file(root.path() / "sys/class/power_supply" / s.name / "online", std::string(s.online) + "\n");
      if (s.scope) write_file(root.path() / "sys/class/power_supply" / s.name / "scope", std::string(s.scope) + "\n");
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
  EXPECT_EQ(core::system_state::chill_state(facts).to_json().dump(),
            R"({"on_ac":true,"idle_seconds":12.5,"memory_normal":true,"load_per_core":0.75})");
  facts.set({.memory_pressure_level = 3, .idle_seconds = std::numeric_limits<double>::quiet_NaN()});
  auto calm = core::system_state::chill_state(facts);
  EXPECT_FALSE(calm.on_ac);
  EXPECT_EQ(calm.idle_seconds, 0);
  EXPECT_FALSE(calm.memory_normal);
  EXPECT_EQ(calm.load_per_core, std::numeric_limits<double>::max());
  EXPECT_EQ(core::system_state::memory_pressure_category(facts), "unknown");
}

TEST(HardwareProfile, BrandIsCutAtNulTrimmedAndAlwaysValidText) {
  struct Case {
    std::string brand;
    std::string chip;
  };
  const Case cases[] = {
      {"  Test CPU \n", "Test CPU"},
      {std::string("Chip\0junk", 9), "Chip"},
      {"\u2003Wide\u3000", "Wide"},
      {"Bad \xff\xfe end", "Bad \uFFFD\uFFFD end"},
      {"Cut \xe2\x82", "Cut \uFFFD"},                        // a sequence cut short: one replacement
      {"Overlong \xc0\xaf", "Overlong \uFFFD\uFFFD"},
      {"Surrogate \xed\xa0\x80", "Surrogate \uFFFD\uFFFD\uFFFD"},
      {"Caf\u00e9 \U0001F600", "Caf\u00e9 \U0001F600"},     // valid text stays as it is
  };
  SimSystemFacts facts;
  for (const auto& c : cases) {
    facts.set({.cpu_brand = c.brand});
    const auto profile = core::system_state::hardware_profile(facts);
    EXPECT_EQ(profile.chip, c.chip) << c.brand;
    EXPECT_NO_THROW((void)profile.to_json().dump()) << c.brand;
  }
  struct Memory {
    uint64_t bytes;
    uint64_t gb;
  };
  for (const auto& m : {Memory{17179869184ull, 16}, Memory{1610612736ull, 2}, Memory{1610612735ull, 1}}) {
    facts.set({.memory_bytes = m.bytes});
    EXPECT_EQ(core::system_state::hardware_profile(facts).ram_gb, m.gb) << m.bytes;
  }
}

TEST(LinuxSystemFacts, AvailableCoresFollowTheProcessAffinity) {
  EXPECT_EXIT(
      {
        cpu_set_t all;
        CPU_ZERO(&all);
        if (::sched_getaffinity(0, sizeof(all), &all) != 0) std::exit(2);
        int first = 0;
        while (!CPU_ISSET(first, &all)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (::sched_setaffinity(0, sizeof(one), &one) != 0) std::exit(3);
        std::exit(LinuxSystemFacts().available_cores() == 1u ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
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
      {"klingon", "detect", "other"}, {"\u00a0fr\u3000", "fr", "other"},  // Unicode white space trims
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::language::normalize(c.text), c.normal) << c.text;
    EXPECT_EQ(core::language::telemetry_bucket(c.text), c.bucket) << c.text;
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
        const core::paths::ScopedBundleId identity{std::string(core::bundle::kDeveloperId)};
        platform::sim::SimKeychain keychain;
        core::secrets::install_keychain(&keychain);
        bool ok = core::language::get_language_setting() == "detect";
        ok = ok && core::language::set_language_setting("EN").error() == "That language is not available.";
        ok = ok && core::language::set_language_setting(" en").error() == "That language is not available.";
        ok = ok && core::language::set_language_setting("en").has_value();
        ok = ok && core::language::get_language_setting() == "en";
        ok = ok && core::language::set_language_setting("detect").has_value();
        ok = ok && core::secrets::load().client.language == "detect";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Runs in a child, which prints each case that fails: the first unsupported
// language is logged once per process.
bool take_languages_follow_the_rule() {
  const core::paths::ScopedBundleId identity{std::string(core::bundle::kDeveloperId)};
  platform::sim::SimKeychain keychain;
  core::secrets::install_keychain(&keychain);
  struct Case {
    std::optional<std::string> configured;
    const char* take;
  };
  const Case cases[] = {
      {std::nullopt, "de"}, {"", "de"}, {" \t ", "de"}, {" FR ", "fr"}, {"klingon", "detect"},
  };
  testing::ChildChecks check;
  check(core::config::language(core::config::ClientConfig{}) == "detect", "nothing saved reads as detect");
  check(core::language::set_language_setting("de").has_value(), "de is saved");
  for (const auto& c : cases) {
    core::config::ClientConfig cfg;
    cfg.language = c.configured;
    const auto take = core::config::language(cfg);
    check(take == c.take, "configured \"" + c.configured.value_or("(none)") + "\" takes " + take);
  }
  return check.ok();
}

TEST(Language, ATakeUsesTheConfiguredLanguageUnlessItIsBlank) {
  testing::TempHome home;
  EXPECT_EXIT(std::exit(take_languages_follow_the_rule() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brindor
