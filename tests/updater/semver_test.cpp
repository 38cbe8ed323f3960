// The version order: precedence agrees with Debian's node-semver on a
// generated list of standard versions, build metadata follows its own table,
// and parsing refuses what SemVer 2.0.0 refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <random>
#include <sstream>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/posix/process.h"
#include "support/temp_home.h"
#include "util/semver.h"
#include "support/time_scale.h"

namespace brindor::util::semver {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A parse failure is recorded with EXPECT, since ASSERT needs a void function. The caller then
// goes on with a default Version, so later mismatches in the same test may only follow from this
// first failure.
Version v(std::string_view text) {
  auto parsed = parse(text);
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error().message);
  return parsed.value_or(Version{});
}

// Versions with numbers around the boundaries that a text comparison gets
// wrong (9 and 10, 0 and 00-free) and pre-release lists of mixed identifiers.
std::vector<std::string> generated_versions() {
  // The seed is fixed and the picks use a plain modulo, so a given build tests the same list on
  // every run and a failure can be repeated.
  std::mt19937 rng(20261227);
  const std::vector<std::string> numbers = {"0", "1", "2", "9", "10", "11", "99", "100"};
  const std::vector<std::string> pre_ids = {"alpha", "beta", "rc", "0", "1", "2", "10", "11",
                                            "a1", "1a", "-", "alpha-1", "A", "Z", "x-y"};
  auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  std::vector<std::string> out;
  // Duplicates are dropped until 400 distinct texts exist. Since no number here has a leading zero
  // and no build metadata is added, distinct texts also differ in precedence. The sorted order is
  // therefore unique, and the two sorts can be compared line by line although std::sort is not
  // stable.
  while (out.size() < 400) {
    std::string text = fmt::format("{}.{}.{}", pick(numbers), pick(numbers), pick(numbers));
    const unsigned pre_count = rng() % 4;
    // The first identifier follows a hyphen and later ones a dot: 1.2.9 with rc and 10 becomes
    // 1.2.9-rc.10. A count of 0 leaves a plain release.
    for (unsigned i = 0; i < pre_count; ++i) text += (i ? "." : "-") + pick(pre_ids);
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
  }
  return out;
}

TEST(SemverOrder, PrecedenceAgreesWithNodeSemver) {
  if (::access("/usr/bin/node", X_OK) != 0 || ::access("/usr/share/nodejs/semver/index.js", R_OK) != 0) {
    GTEST_SKIP() << "node or node-semver is not installed (scripts/setup-deps installs them)";
  }
  TempDir dir;
  auto versions = generated_versions();
  std::string list;
  for (const auto& t : versions) list += t + "\n";
  write_file(dir.path() / "versions.txt", list);
  const auto sorted_path = dir.path() / "sorted.txt";
  // With -e, node puts the first extra argument at process.argv[1], so that is the input list and
  // argv[2] the output path. filter(Boolean) drops the empty piece after the last newline. A
  // version node-semver rejects throws, which ends node with a nonzero code and fails the status
  // check below.
  const std::string script =
      "const semver = require('semver'); const fs = require('fs');"
      "const list = fs.readFileSync(process.argv[1], 'utf8').split('\\n').filter(Boolean);"
      "for (const t of list) if (!semver.valid(t)) throw new Error('invalid ' + t);"
      "fs.writeFileSync(process.argv[2], list.sort(semver.compare).join('\\n') + '\\n');";
  platform::posix::SpawnSpec spec{.program = "/usr/bin/node"};
  spec.args = {"-e", script, (dir.path() / "versions.txt").string(), sorted_path.string()};
  // NODE_PATH lets require('semver') find the system-wide module whose presence was checked above.
  spec.env = {{"PATH", "/usr/bin:/bin"}, {"NODE_PATH", "/usr/share/nodejs"}};
  auto child = platform::posix::spawn(spec);
  ASSERT_TRUE(child);
  auto status = child->wait_for(brindor::testing::scaled(60s));
  ASSERT_TRUE(status && status->code == 0) << "node failed";

  std::vector<Version> ours;
  for (const auto& t : versions) ours.push_back(v(t));
  std::sort(ours.begin(), ours.end(), [](const Version& a, const Version& b) { return precedence(a, b) < 0; });
  std::string ours_text;
  // Each line ends in a newline, as in the script's output, so the whole texts can be compared.
  // This also needs text() to give back exactly what was parsed.
  for (const auto& o : ours) ours_text += o.text() + "\n";
  EXPECT_EQ(ours_text, read_file(sorted_path));
}

TEST(SemverOrder, BuildMetadataBreaksTiesInItsOwnOrder) {
  // Each row: a ranks strictly below b.
  const std::pair<std::string_view, std::string_view> below[] = {
      {"1.0.0", "1.0.0+0"},          // no metadata first
      {"1.0.0+1", "1.0.0+a"},        // digits below other identifiers
      {"1.0.0+2", "1.0.0+10"},       // digits by value
      {"1.0.0+7", "1.0.0+07"},       // the same value: fewer leading zeros first
      {"1.0.0+07", "1.0.0+007"},
      {"1.0.0+a", "1.0.0+b"},        // others bytewise
      {"1.0.0+B", "1.0.0+a"},
      {"1.0.0+a", "1.0.0+a.0"},      // a prefix ranks first
      {"1.0.0+a.9", "1.0.0+a.10"},
      {"1.0.0+99999999999999999999", "1.0.0+100000000000000000000"},  // beyond 64 bits
      {"1.0.0-rc.1+z", "1.0.0+0"},   // precedence first
      {"1.0.0+zzz", "1.0.1"},
  };
  for (const auto& [a, b] : below) {
    EXPECT_TRUE(compare(v(a), v(b)) < 0) << a << " < " << b;
    EXPECT_TRUE(compare(v(b), v(a)) > 0) << b << " > " << a;
    // Precedence must tie exactly when the core numbers and the pre-release list agree, whatever
    // the metadata. For 1.0.0+1 and 1.0.0+a both sides are true; for 1.0.0-rc.1+z and 1.0.0+0 the
    // lists differ and both are false.
    EXPECT_EQ(precedence(v(a), v(b)) == 0, v(a).major == v(b).major && v(a).minor == v(b).minor &&
                                               v(a).patch == v(b).patch && v(a).pre == v(b).pre)
        << a << " " << b;
  }
  EXPECT_TRUE(compare(v("1.0.0+07.x"), v("1.0.0+07.x")) == 0);
  // Equality counts build metadata, although precedence ties these two.
  EXPECT_NE(v("1.4.0+7"), v("1.4.0"));
  EXPECT_EQ(v("1.4.0-rc.1+7"), v("1.4.0-rc.1+7"));
}

TEST(SemverParse, RefusesWhatTheGrammarRefuses) {
  // 18446744073709551616 is 2^64, one more than 64 bits hold, so it must be refused rather than
  // wrapped. A leading zero is refused in the core numbers and in a numeric pre-release identifier
  // such as 01.
  const std::string_view bad[] = {"",        "1",        "1.4",       "v1.4.0",    "1.4.0 ",  " 1.4.0",
                                  "01.4.0",  "1.04.0",   "1.4.00",    "1.4.0-",    "1.4.0+",  "1.4.0-01",
                                  "1.4.0-a..b", "1.4.0+a..b", "1.4.0-a_b", "1.4.0.0", "1.-4.0", "18446744073709551616.0.0",
                                  "1.4.0-\u00e9"};
  for (auto text : bad) EXPECT_FALSE(parse(text)) << text;
  EXPECT_EQ(parse("1.4").error().message, "unexpected end of input while parsing patch version number");
  EXPECT_EQ(parse("01.0.0").error().message, "invalid leading zero in major version number");
  EXPECT_EQ(parse("x").error().message, "unexpected character 'x' while parsing major version number");
}

TEST(SemverParse, KeepsEveryPart) {
  // Holds the largest 64-bit major. Only the first hyphen opens the pre-release, so x-y stays one
  // identifier, and 007 keeps its zeros because build parts are stored as text.
  auto parsed = v("18446744073709551615.0.7-rc.1.x-y+007.b");
  EXPECT_EQ(parsed.major, 18446744073709551615u);
  EXPECT_EQ(parsed.patch, 7u);
  EXPECT_EQ(parsed.pre, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(parsed.build, (std::vector<std::string>{"007", "b"}));
  EXPECT_EQ(parsed.text(), "18446744073709551615.0.7-rc.1.x-y+007.b");
}

}  // namespace
}  // namespace brindor::util::semver
