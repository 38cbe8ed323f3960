// The registry reader, the path and file checks, the marker, the settle
// state and the status reply.
#include <gtest/gtest.h>

#include <thread>

#include "models/model_fixture.h"
#include "models/registry.h"
#include "models/registry_text.h"
#include "support/temp_home.h"

namespace brindor::testing {
namespace {

namespace bm = models::bundled_model;

// Well formed as a digest, so rows that use it are refused for their path or key and not for the
// digest.
const std::string kDigest(64, 'a');

// Empty, "." and ".." segments are refused, and so are absolute paths and backslashes. The
// marker's name is refused at the top level, where write_marker puts its file, but allowed inside
// a subfolder.
TEST(PlainRelative, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"model.bin", true},       {"a/b/c.txt", true},   {"", false},          {"/abs", false},
      {"a//b", false},           {"a/", false},         {"./a", false},       {"a/../b", false},
      {"..", false},             {"a\\b", false},       {".brindor-verified", false},
      {"dir/.brindor-verified", true},                  {".hidden", true},
  };
  for (const auto& [path, plain] : cases) EXPECT_EQ(bm::plain_relative(path), plain) << path;
}

// The files text comes last, so whatever a caller appends still belongs to this [[model]] table.
// The test for members given twice relies on that to add a second key.
std::string one_entry(std::string_view key, std::string_view files) {
  return fmt::format("[[model]]\nkey = \"{}\"\nrevision = \"r\"\nbundled = true\n{}", key, files);
}
// Path and digest are pasted in unchecked, so that bad ones reach the parser. The doubled braces
// are fmt's way to write a single one.
std::string file_line(std::string_view path, std::string_view sha) {
  return fmt::format("files = [{{ path = \"{}\", size = 1, sha256 = \"{}\" }}]\n", path, sha);
}

// Each row breaks one rule, and the reason must match in full. The two digest rows differ in what
// is wrong: 63 digits are too few, while 63 digits and a "g" have the right length but are not
// hex.
TEST(Registry, RefusalsName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {one_entry("m", ""), "bundled entry m has no [[model.files]] manifest"},
      {one_entry("a/b", file_line("x", kDigest)), "bundled entry key \"a/b\" is not a plain folder name"},
      {one_entry("..", file_line("x", kDigest)), "bundled entry key \"..\" is not a plain folder name"},
      {one_entry("m", file_line("../x", kDigest)), "bundled entry m manifest path \"../x\" is not plain"},
      {one_entry("m", file_line("/x", kDigest)), "bundled entry m manifest path \"/x\" is not plain"},
      {one_entry("m", file_line("a//x", kDigest)), "bundled entry m manifest path \"a//x\" is not plain"},
      {one_entry("m", file_line("a/", kDigest)), "bundled entry m manifest path \"a/\" is not plain"},
      {one_entry("m", file_line(".brindor-verified", kDigest)),
       "bundled entry m manifest path \".brindor-verified\" is not plain"},
      {one_entry("m", file_line("x", std::string(63, 'a'))), "bundled entry m sha256 for x is not 64 hex"},
      {one_entry("m", file_line("x", std::string(63, 'a') + "g")), "bundled entry m sha256 for x is not 64 hex"},
  };
  for (const auto& [text, reason] : cases) {
    auto parsed = bm::parse_bundled(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), reason);
  }
}

// Covers an unclosed header, a key given twice in a table and in an inline table, a missing key,
// and a bundled value that is not a boolean. These errors carry the "registry.toml: " prefix,
// which the refusals of a bundled entry above do not have.
TEST(Registry, ParseFailuresAndTwiceGivenMembers) {
  for (const std::string& text : {
           std::string("[[model]\n"),
           one_entry("m", file_line("x", kDigest)) + "key = \"again\"\n",
           std::string("model = [{ key = \"m\", key = \"n\", revision = \"r\" }]\n"),
           std::string("[[model]]\nrevision = \"r\"\n"),
           std::string("[[model]]\nkey = \"m\"\nrevision = \"r\"\nbundled = \"yes\"\n"),
       }) {
    auto parsed = bm::parse_bundled(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_TRUE(parsed.error().starts_with("registry.toml: ")) << parsed.error();
  }
}

// The first entry is good and the second is not, yet the list comes back empty: the good entry is
// not served alone. The capture has to exist before the call, or the log line would be missed.
TEST(Registry, OneBadEntryEmptiesTheListAndIsLogged) {
  LogCapture log;
  const std::string text = registry_for(tiny_tree()) + one_entry("second", file_line("../x", kDigest));
  EXPECT_TRUE(bm::bundled_entries(text).empty());
  EXPECT_TRUE(log.has("bundled model: bundled entry second manifest path \"../x\" is not plain; the downloader serves "
                      "every model"));
}

TEST(Registry, InlineFormAndUpperCaseDigests) {
  // Digests are accepted in either case and stored in lower case, so this one must read back as 64
  // times "a".
  const std::string upper(64, 'A');
  const std::string text =
      "schema_version = 2\nmodel = [{ key = \"m\", revision = \"r\", bundled = true, unknown = 3, files = [{ path = "
      "\"d/x\", size = 7, sha256 = \"" + upper + "\" }] }, { key = \"n\", revision = \"s\" }]\n";
  auto parsed = bm::parse_bundled(text);
  ASSERT_TRUE(parsed) << parsed.error();
  // Entry n has no bundled member and is left out without an error, as are the unknown member and
  // the schema version.
  ASSERT_EQ(parsed->size(), 1u);
  EXPECT_EQ((*parsed)[0].key, "m");
  EXPECT_EQ((*parsed)[0].files[0].path, "d/x");
  EXPECT_EQ((*parsed)[0].files[0].size, 7u);
  EXPECT_EQ((*parsed)[0].files[0].sha256, std::string(64, 'a'));
}

// The registry the build generates: twelve entries, one bundled, revision of 40 hex digits.
TEST(Registry, TheEmbeddedText) {
  auto parsed = bm::parse_bundled(models::registry_text());
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->size(), 1u);
  EXPECT_EQ((*parsed)[0].key, "parakeet-tdt-0.6b-v3-8bit");
  EXPECT_EQ((*parsed)[0].revision.size(), 40u);
  EXPECT_FALSE((*parsed)[0].files.empty());
  EXPECT_NE(models::registry_text().find("schema_version = 2"), std::string_view::npos);
}

// What the catalog, the tray and the pages show: a name, never the key.
TEST(Registry, EveryModelHasADisplayNameOfItsOwn) {
  auto models = models::registry::parse(models::registry_text());
  ASSERT_TRUE(models) << models.error();
  // This parser returns bundled and other entries alike, so the text that gives parse_bundled one
  // entry gives twelve here.
  ASSERT_EQ(models->size(), 12u);
  for (const auto& m : *models) {
    EXPECT_FALSE(m.display_name.empty()) << m.key;
    EXPECT_NE(m.display_name, m.key);
    if (m.bundled) {
      EXPECT_EQ(m.display_name, "Parakeet TDT 0.6B v3 (8-bit)");
    }
  }
}

TEST(Checks, SizesAndDigestsNameTheFirstFailure) {
  TempDir dir;
  const Tree tree = tiny_tree();
  write_tree(dir.path(), tree);
  const auto entries = bm::parse_bundled(registry_for(tree));
  ASSERT_TRUE(entries);
  const auto& files = (*entries)[0].files;
  EXPECT_EQ(bm::verify(files, dir.path()), std::nullopt);

  // One byte short of the manifest's 3000, so the size check alone is enough to find it.
  write_file(dir.path() / "weights.bin", std::string(2999, 'w'));
  EXPECT_EQ(bm::sizes_match(files, dir.path()), "weights.bin is 2999 bytes, the manifest says 3000");
  // 2999 + 1 is 3000 bytes again with a different last byte. The size check passes and only the
  // digest can tell, which is the difference between sizes_match and verify.
  write_file(dir.path() / "weights.bin", std::string(2999, 'w') + "x");
  EXPECT_EQ(bm::sizes_match(files, dir.path()), std::nullopt);
  EXPECT_EQ(bm::verify(files, dir.path()), "weights.bin fails its SHA-256");
  fs::remove(dir.path() / "config.json");
  // Something does exist under the name now, so the answer is "not a plain file" and not
  // "missing".
  fs::create_directory(dir.path() / "config.json");
  EXPECT_EQ(bm::sizes_match(files, dir.path()), "config.json is not a plain file");
  fs::remove(dir.path() / "config.json");
  // weights.bin still has its altered byte here, so the missing file is reported ahead of that
  // digest failure.
  EXPECT_EQ(bm::verify(files, dir.path()), "config.json is missing");
}

TEST(Checks, UnreadableFileNamesItsError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
  TempDir dir;
  const Tree tree = tiny_tree();
  write_tree(dir.path(), tree);
  // The file keeps its name and size and just cannot be opened, so the reason is the system's own
  // error text and neither a size nor a digest message.
  fs::permissions(dir.path() / "config.json", fs::perms::none);
  const auto entries = bm::parse_bundled(registry_for(tree));
  EXPECT_EQ(bm::verify((*entries)[0].files, dir.path()), "config.json: Permission denied");
}

TEST(Marker, CompactSortedJson) {
  TempDir dir;
  ASSERT_TRUE(bm::write_marker(dir.path(), "abc", bm::ServedBy::BundleCopy));
  EXPECT_EQ(read_file(dir.path() / ".brindor-verified"), R"({"by":"bundle_copy","revision":"abc"})");
  // The folder is not created on demand; writing a marker into a missing one fails.
  EXPECT_FALSE(bm::write_marker(dir.path() / "missing", "abc", bm::ServedBy::Folder));
}

TEST(ShippedRoot, BesideTheExecutable) {
  TempDir dir;
  fs::create_directories(dir.path() / "bin");
  // The executable itself is never created. The answer depends on share/brindor/models being there
  // beside bin, so the same call gives nothing now and a path once the folder exists.
  EXPECT_EQ(bm::bundle_models_root_of(dir.path() / "bin" / "brindor"), std::nullopt);
  fs::create_directories(dir.path() / "share/brindor/models");
  auto root = bm::bundle_models_root_of(dir.path() / "bin" / "brindor");
  ASSERT_TRUE(root);
  // Compares the folders themselves and not their spelling, so a result that goes through ".." or
  // a symbolic link passes.
  EXPECT_TRUE(fs::equivalent(*root, dir.path() / "share/brindor/models"));
  // A bare name has no folder to start from.
  EXPECT_EQ(bm::bundle_models_root_of("brindor"), std::nullopt);
}

TEST(Settle, NeverStartedAnswersNothingAtOnce) {
  bm::Settle settle;
  // The limit is an hour so that a call which really waited would show up as a hanging test.
  EXPECT_EQ(settle.wait_settled(std::chrono::hours(1)), std::nullopt);
}

TEST(Settle, WaitersSeeTheOutcomesAndALimitPasses) {
  LogCapture log;
  bm::Settle settle;
  ASSERT_TRUE(settle.begin());
  // A second begin() is refused while the first is still open, so one caller alone may go on to
  // finish().
  EXPECT_FALSE(settle.begin());
  EXPECT_EQ(settle.wait_settled(std::chrono::milliseconds(20)), std::nullopt);
  // The limit is logged in whole seconds, so 20 ms shows as 0s.
  EXPECT_TRUE(log.has("bundled model: reconcile still running after 0s; going on"));
  std::optional<std::vector<bm::Outcome>> seen;
  // It does not matter whether this thread is already waiting when finish() runs or arrives later;
  // both ways it gets the outcomes. seen is read only after the join.
  std::thread waiter([&] { seen = settle.wait_settled(std::chrono::hours(1)); });
  settle.finish({bm::Outcome{"k", std::nullopt, {}, false, bm::ServedBy::Bundle}});
  waiter.join();
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ((*seen)[0].key, "k");
}

TEST(Settle, SecondStartChangesNothing) {
  TempHome home;
  auto settle = std::make_shared<bm::Settle>();
  const Tree tree = tiny_tree();
  // An empty registry text settles with an empty list, which is different from the nullopt of a
  // state that never started.
  bm::start_at_launch(settle, {std::nullopt, home.path() / "models", "", nullptr, {}, {}});
  auto first = settle->wait_settled(std::chrono::seconds(60));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->empty());
  const std::string registry = registry_for(tree);
  // This registry has an entry, so a second reconcile would leave an outcome. The list staying
  // empty shows that the first result stands.
  bm::start_at_launch(settle, {std::nullopt, home.path() / "models", registry, nullptr, {}, {}});
  auto outcomes = settle->wait_settled(std::chrono::seconds(60));
  ASSERT_TRUE(outcomes);
  EXPECT_TRUE(outcomes->empty());
}

// Not settled and settled with nothing give the same reply. verified is true for the folder, the
// bundle and the bundle copy, and false for a download.
TEST(Status, FirstOutcomeOrNulls) {
  EXPECT_EQ(bm::status_json(std::nullopt).dump(), R"({"key":null,"served":null,"verified":false})");
  EXPECT_EQ(bm::status_json(std::vector<bm::Outcome>{}).dump(), R"({"key":null,"served":null,"verified":false})");
  const std::vector<std::pair<bm::ServedBy, std::string>> cases = {
      {bm::ServedBy::Folder, R"({"key":"k","served":"folder","verified":true})"},
      {bm::ServedBy::Bundle, R"({"key":"k","served":"bundle","verified":true})"},
      {bm::ServedBy::BundleCopy, R"({"key":"k","served":"bundle_copy","verified":true})"},
      {bm::ServedBy::Download, R"({"key":"k","served":"download","verified":false})"},
  };
  for (const auto& [served, json] : cases)
    EXPECT_EQ(bm::status_json(std::vector<bm::Outcome>{{"k", std::nullopt, {}, false, served}}).dump(), json);
}

}  // namespace
}  // namespace brindor::testing
