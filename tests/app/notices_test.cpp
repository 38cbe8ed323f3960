// The software notices: the resource copy or the embedded one, and a check
// that what the build collected is in the document with its licence, and
// that every library the shipped programs load was collected.
#include "app/notices.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/posix/process.h"
#include "support/temp_home.h"
#include "util/json.h"
#include "util/text.h"

#include <fmt/format.h>

namespace brindor::app::notices {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks the software notices from two sides: which copy of the text is read, and whether that
// text is complete. read() takes the resource file when it is usable and otherwise the embedded
// text. Completeness is a chain: the libraries the built programs name must be in the build's
// manifest, and each package of the manifest must have its licence in the embedded document. The
// last tests therefore work on the build's own output and on system tools.
TEST(Notices, TheResourcePathTurnsEachParentIntoUp) {
  EXPECT_EQ(resolve_resource("/opt/brindor/share/brindor", kResourcePath),
            fs::path("/opt/brindor/share/brindor/_up_/_up_/THIRD_PARTY_NOTICES.md"));
}

TEST(Notices, ReadsTheResourceCopyElseTheEmbeddedOne) {
  testing::TempDir resources;
  const std::string embedded(embedded_text());
  EXPECT_EQ(read(std::nullopt), embedded);
  EXPECT_EQ(read(resources.path()), embedded);  // no file there
  const fs::path file = resolve_resource(resources.path(), kResourcePath);
  fs::create_directories(file.parent_path());
  testing::write_file(file, "# Third-Party Notices\n\nA local copy.\n");
  EXPECT_EQ(read(resources.path()), "# Third-Party Notices\n\nA local copy.\n");
  // The bytes ff and fe never occur in UTF-8, so the file is rejected as a whole and not shown
  // with damaged characters.
  testing::write_file(file, "# Third-Party Notices \xff\xfe\n");  // not UTF-8
  EXPECT_EQ(read(resources.path()), embedded);
  fs::remove(file);
  // The path now exists but cannot be read, so testing for existence alone would not be enough to
  // choose the copy.
  fs::create_directory(file);  // unreadable as a file
  EXPECT_EQ(read(resources.path()), embedded);
}

TEST(Notices, TheBuildsResourceCopyIsTheEmbeddedOne) {
  const fs::path file = resolve_resource(testing::build_dir() / "share" / "brindor", kResourcePath);
  EXPECT_EQ(testing::read_file(file), embedded_text());
  EXPECT_TRUE(embedded_text().starts_with("# Third-Party Notices\n\nBrindor "));
  // The opening spells license as the acknowledgements do.
  const std::string_view opening = embedded_text().substr(0, embedded_text().find("\n## "));
  // The opening ends before the first section heading, so a match inside some package's licence
  // does not count.
  EXPECT_NE(opening.find("Each one is listed with the license text it is distributed under."), std::string_view::npos)
      << opening;
}

util::Json manifest() { return util::Json::parse(testing::read_file(BRINDOR_NOTICES_MANIFEST)); }

// The licence block under the section heading of `name`, empty when none.
std::string licence_of(std::string_view text, std::string_view name) {
  // The space after the name keeps "libfmt9" from matching a longer name that begins the same way.
  const std::string heading = fmt::format("\n## {} ", name);
  const size_t at = text.find(heading);
  if (at == std::string_view::npos) return {};
  const size_t open = text.find("text\n", at);
  // The search starts behind this heading so that it finds the next section; npos means this is
  // the last one.
  const size_t end = text.find("\n## ", at + heading.size());
  // A block that opens after the next heading belongs to another package, so this one counts as
  // having none.
  if (open == std::string_view::npos || (end != std::string_view::npos && open > end)) return {};
  // Skips the five characters of "text\n". With open at 100 and end at 400, it takes 295
  // characters from 105 on.
  return std::string(text.substr(open + 5, end == std::string_view::npos ? std::string_view::npos : end - open - 5));
}

TEST(Notices, EveryCollectedPackageIsListedWithItsLicence) {
  const auto packages = manifest();
  // An empty or cut-off manifest would let the loop below pass without checking much.
  ASSERT_GT(packages.size(), 10u);
  const std::string_view text = embedded_text();
  std::set<std::string> names;
  for (const auto& p : packages) {
    const auto name = p.at("name").get<std::string>();
    names.insert(name);
    const std::string licence = licence_of(text, name);
    // A missing section gives an empty string and fails here too.
    EXPECT_GT(licence.size(), 100u) << name;
  }
  for (const char* expected : {"libsqlite3-0", "libicu72", "libfmt9", "libssl3", "nlohmann-json3-dev",
                               "libboost1.81-dev", "libtomlplusplus3", "libcurl4", "libsodium23", "libc6"}) {
    EXPECT_TRUE(names.contains(expected)) << expected;
  }
  for (const char* never : {"libgtest-dev", "googletest", "libgmock-dev", "libbenchmark1debian", "libbenchmark-dev"}) {
    EXPECT_FALSE(names.contains(never)) << never;  // test-only libraries are not shipped
  }
}

std::optional<std::string> tool_output(std::string_view tool, std::vector<std::string> args) {
  auto program = platform::posix::find_program(tool);
  if (!program) return std::nullopt;
  auto run = platform::posix::run_tool(*program, std::move(args), platform::posix::minimal_environment(), 60s);
  // A missing tool, a failed start and a non-zero exit all end as nullopt.
  if (!run || run->status.code != 0) return std::nullopt;
  return run->output;
}

// The package that owns a loaded library, trying the /lib name of a merged /usr too.
std::optional<std::string> owner_of(const fs::path& library) {
  std::vector<std::string> candidates{fs::canonical(library).string(), library.string()};
  // The count is fixed before the loop because the loop appends to the same vector. Dropping four
  // characters turns "/usr/lib/x" into "/lib/x".
  for (size_t i = 0, n = candidates.size(); i < n; ++i) {
    if (candidates[i].starts_with("/usr/lib/")) candidates.push_back(candidates[i].substr(4));
  }
  for (const auto& c : candidates) {
    auto out = tool_output("dpkg-query", {"-S", c});
    // The output has the form "libc6:amd64: /path", or lists several owners separated by commas;
    // cutting at the first colon or comma leaves "libc6".
    if (out) return out->substr(0, out->find_first_of(":,"));
  }
  return std::nullopt;
}

// A sanitizer build's own runtime, which no shipped program carries.
bool is_sanitizer_runtime(std::string_view soname) {
  for (std::string_view runtime : {"libasan.so", "libubsan.so", "libtsan.so", "liblsan.so"}) {
    // A prefix test, so any version suffix after ".so" matches.
    if (soname.starts_with(runtime)) return true;
  }
  return false;
}

TEST(Notices, EveryLibraryTheProgramsLoadIsCollected) {
  std::set<std::string> collected;
  for (const auto& p : manifest()) collected.insert(p.at("name").get<std::string>());
  for (const char* name : {"brindor", "brindor-dev", "brindor-audit", "brindor-desktop.so", "voice-server"}) {
    const fs::path program = testing::build_dir() / "bin" / name;
    auto ldd = tool_output("ldd", {program.string()});
    auto needed = tool_output("readelf", {"-d", program.string()});
    if (!ldd || !needed) GTEST_SKIP() << "ldd or readelf is not available";
    std::string_view rest = *ldd;
    while (!rest.empty()) {
      const std::string_view line = rest.substr(0, rest.find('\n'));
      // A last line without a newline is as long as the rest, which then becomes empty and ends
      // the loop.
      rest = line.size() < rest.size() ? rest.substr(line.size() + 1) : std::string_view{};
      const size_t arrow = line.find("=> /");
      // Lines without a resolved absolute path, such as the kernel's virtual library, are passed
      // over.
      if (arrow == std::string_view::npos) continue;
      // "=> " is three characters, so the path starts at arrow + 3. In "libx.so.1 =>
      // /lib/libx.so.1 (0x7f)" the arrow is at 10 and " (" at 27, which gives 14 characters:
      // "/lib/libx.so.1".
      const std::string_view path = line.substr(arrow + 3, line.find(" (", arrow) - arrow - 3);
      // Only what the program itself names (NEEDED), not what those libraries load in turn.
      const std::string soname(util::trim(line.substr(0, line.find(" => "))));
      // readelf prints each needed name in brackets, and including them rules out a match on part
      // of a longer name.
      if (needed->find("[" + soname + "]") == std::string::npos) continue;
      if (is_sanitizer_runtime(soname)) continue;
      auto owner = owner_of(std::string(path));
      // Must stop the test on failure, because the next line dereferences the owner.
      ASSERT_TRUE(owner) << path;
      EXPECT_TRUE(collected.contains(*owner)) << name << " loads " << soname << " of " << *owner;
    }
  }
}

}  // namespace
}  // namespace brindor::app::notices
