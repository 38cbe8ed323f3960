// The reconcile of the shipped entry over real folders in a temporary HOME:
// what is kept, replaced, copied, refused and removed, with its log lines,
// statistics records and the onboarding hand-over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "models/model_fixture.h"
#include "platform/sim/sim_file_cloner.h"
#include "support/temp_home.h"

namespace brindor::testing {
namespace {

namespace bm = models::bundled_model;

// One launch in its own temporary HOME. Members are initialised in declaration order, which the
// later ones rely on: the paths need home, and registry needs tree. As built, the shipped copy is
// there and neither the models folder nor dest exists, so a case with an empty setup is a first
// launch.
struct Rig {
  TempHome home;
  fs::path models = home.path() / "data" / "models";
  fs::path shipped = home.path() / "pkg" / "models";
  fs::path dest = models / std::string(kKey);
  Tree tree = tiny_tree();
  std::string registry = registry_for(tree);
  platform::sim::SimFileCloner cloner;
  Recorded recorded;
  LogCapture log;

  Rig() { write_tree(shipped / std::string(kKey), tree); }
  // Passing no shipped root leaves the shipped files on disk; the reconcile is just not told where
  // they are. The inputs point at the cloner inside this Rig, so they must not be used after it is
  // gone.
  bm::Inputs inputs(bool with_shipped = true) {
    return {with_shipped ? std::optional(shipped) : std::nullopt, models, registry, &cloner, recorded.recorder(),
            recorded.hand_over()};
  }
  bm::Outcome run(bool with_shipped = true) {
    auto outcomes = bm::run_reconcile(inputs(with_shipped));
    EXPECT_EQ(outcomes.size(), 1u);
    return outcomes.empty() ? bm::Outcome{} : outcomes[0];
  }
  // A complete folder whose marker names the current revision, which is what lets the reconcile
  // keep it without computing digests.
  void install_marked_copy(std::string_view by = "folder") {
    write_tree(dest, tree);
    write_file(dest / ".brindor-verified", fmt::format(R"({{"by":"{}","revision":"{}"}})", by, kRevision));
  }
  std::string marker() const { return read_file(dest / ".brindor-verified"); }
  bool dest_verified() const { return bm::verify((*bm::parse_bundled(registry))[0].files, dest) == std::nullopt; }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(models, ec))
      if (e.path().filename().string().starts_with(".bundle-")) names.push_back(e.path().filename());
    return names;
  }
};

// The marker is compared as exact text, so the order of its two fields and the lack of spaces are
// part of what is checked.
std::string marker_of(std::string_view by) { return fmt::format(R"({{"by":"{}","revision":"{}"}})", by, kRevision); }

// Fields follow the order in which a case lists them, and those left off the end keep their
// defaults: a case that stops after lines expects no hand-over. refusal is the start of the
// expected text, not all of it.
struct Case {
  std::string name;
  std::function<void(Rig&)> setup;
  bool with_shipped = true;
  bm::ServedBy served;
  std::optional<std::string> refusal;
  bool bad_removed = false;
  std::optional<std::string> marker_by;  // nothing: no folder afterwards
  std::vector<std::string> lines;        // log lines that must be there
  size_t handed = 0;
};

TEST(Reconcile, Table) {
  const std::string key(kKey);
  // The marker's by records how the files got there: bundle for a clone, bundle_copy for a plain
  // copy, folder when files already in place passed the check. served describes this launch
  // instead, so a kept folder is served by Folder while its marker still says bundle.
  const std::vector<Case> cases = {
      {"absent, cloned", [](Rig&) {}, true, bm::ServedBy::Bundle, std::nullopt, false, "bundle", {}},
      {"absent, clone refused", [](Rig& r) { r.cloner.refuse_all("Operation not supported"); }, true,
       bm::ServedBy::BundleCopy, std::nullopt, false, "bundle_copy",
       {fmt::format("bundled model: clonefile refused for {} (Operation not supported); copying", key)}},
      {"marked folder kept", [](Rig& r) { r.install_marked_copy("bundle"); }, true, bm::ServedBy::Folder, std::nullopt,
       false, "bundle", {}},
      {"unmarked good folder is checked and marked",
       [](Rig& r) { write_tree(r.dest, r.tree); }, true, bm::ServedBy::Folder, std::nullopt, false, "folder", {}},
      {"marker of another revision, same files",
       [](Rig& r) {
         r.install_marked_copy();
         // An old revision makes the marker worthless but not the files: they are checked again,
         // pass, and get a new marker, now with by set to folder.
         write_file(r.dest / ".brindor-verified", R"({"by":"bundle","revision":"old"})");
       },
       true, bm::ServedBy::Folder, std::nullopt, false, "folder", {}},
      {"marker that is not JSON", [](Rig& r) {
         r.install_marked_copy();
         write_file(r.dest / ".brindor-verified", "garbage");
       },
       true, bm::ServedBy::Folder, std::nullopt, false, "folder", {}},
      {"one byte short is reinstalled",
       [](Rig& r) {
         r.install_marked_copy();
         // The marker is still valid here, so this shows that sizes are compared even for a marked
         // folder.
         write_file(r.dest / "weights.bin", std::string(2999, 'w'));
       },
       true, bm::ServedBy::Bundle, std::nullopt, false, "bundle",
       {fmt::format("bundled model: the {} folder fails its check (weights.bin is 2999 bytes, the manifest says 3000)", key)}},
      {"changed files under another revision are replaced",
       [](Rig& r) {
         write_tree(r.dest, r.tree);
         // The size stays 3000, so the digest is what catches the change, and it is computed
         // because the marker names another revision. Under the current revision the same change
         // goes unnoticed, as MarkedFolderIsNotHashed shows.
         write_file(r.dest / "weights.bin", std::string(3000, 'x'));
         write_file(r.dest / ".brindor-verified", R"({"by":"bundle","revision":"old"})");
       },
       true, bm::ServedBy::Bundle, std::nullopt, false, "bundle",
       {fmt::format("bundled model: the {} folder fails its check (weights.bin fails its SHA-256)", key)}},
      {"a broken link is replaced",
       [](Rig& r) {
         fs::create_directories(r.models);
         // fs::exists() follows links and would call this path absent, though the name is taken
         // and has to be cleared before the install.
         fs::create_symlink(r.home.path() / "nowhere", r.dest);
       },
       true, bm::ServedBy::Bundle, std::nullopt, false, "bundle",
       {fmt::format("bundled model: the {} folder fails its check (a broken link)", key)}},
      {"a file in the folder's place is replaced", [](Rig& r) { write_file(r.dest, "x"); }, true, bm::ServedBy::Bundle,
       std::nullopt, false, "bundle", {fmt::format("bundled model: the {} folder fails its check (not a folder)", key)}},
      {"no shipped root, nothing there", [](Rig&) {}, false, bm::ServedBy::Download, std::nullopt, false, std::nullopt,
       {}},
      {"no shipped root, bad folder removed and handed over",
       [](Rig& r) {
         r.install_marked_copy();
         // A valid marker does not hide a missing file. With no shipped copy to replace it, the
         // folder is removed and the key handed over once.
         fs::remove(r.dest / "config.json");
       },
       false, bm::ServedBy::Download, std::nullopt, true, std::nullopt,
       {fmt::format("bundled model: {} handed to the downloader (onboarding intent)", key)}, 1},
      {"a corrupt shipped copy is refused",
       [](Rig& r) { write_file(r.shipped / std::string(kKey) / "weights.bin", std::string(3000, 'x')); }, true,
       bm::ServedBy::Download, "weights.bin fails its SHA-256", false, std::nullopt,
       {fmt::format("bundled model: the bundled {} was refused (weights.bin fails its SHA-256); the downloader serves", key)}},
      {"a refused copy of a bad folder removes it",
       [](Rig& r) {
         r.install_marked_copy();
         write_file(r.dest / "weights.bin", "short");
         fs::remove(r.shipped / std::string(kKey) / "config.json");
         // Three conditions meet: the short weights make dest fail its check, the refused clone
         // forces a copy, and the copy stops at the missing config.json. The bad folder still
         // goes, and there is one hand-over; the corrupt shipped copy above, with no folder at
         // dest, expects none.
         r.cloner.refuse_all("EXDEV");
       },
       true, bm::ServedBy::Download, "copy: config.json", true, std::nullopt, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.setup(rig);
    const bm::Outcome outcome = rig.run(c.with_shipped);
    EXPECT_EQ(outcome.key, key);
    EXPECT_EQ(bm::served_word(outcome.served), bm::served_word(c.served));
    if (c.refusal) {
      ASSERT_TRUE(outcome.refusal);
      EXPECT_TRUE(outcome.refusal->starts_with(*c.refusal)) << *outcome.refusal;
    } else {
      EXPECT_EQ(outcome.refusal, std::nullopt);
    }
    EXPECT_EQ(outcome.bad_folder_removed, c.bad_removed);
    if (c.marker_by) {
      EXPECT_EQ(rig.marker(), marker_of(*c.marker_by));
      EXPECT_TRUE(rig.dest_verified());
    } else {
      // symlink_status looks at the name itself, so a link left behind would fail this even if its
      // target is gone.
      EXPECT_FALSE(fs::exists(fs::symlink_status(rig.dest)));
    }
    EXPECT_TRUE(rig.leftovers().empty());
    for (const auto& line : c.lines) EXPECT_TRUE(rig.log.has(line)) << line;
    EXPECT_EQ(rig.recorded.handed.size(), c.handed);
    EXPECT_EQ(rig.log.count_containing(fmt::format("bundled model: {} (0 MB) served by {} in ", key, bm::served_word(c.served))), 1u);
    EXPECT_EQ(rig.log.count_containing("; bundle refused: "), c.refusal ? 1u : 0u);
    EXPECT_EQ(rig.log.count_containing("; a bad folder was removed"), c.bad_removed ? 1u : 0u);
  }
}

// An install from the bundle gives one record: completed with a duration, or failed with the
// fallback flag and no duration. A kept folder gives none.
TEST(Reconcile, StatisticsRecordsByOutcome) {
  {
    Rig rig;
    rig.run();
    ASSERT_EQ(rig.recorded.downloads.size(), 1u);
    EXPECT_EQ(rig.recorded.downloads[0].phase, "completed");
    EXPECT_EQ(rig.recorded.downloads[0].source, "bundle");
    EXPECT_TRUE(rig.recorded.downloads[0].duration_secs);
    EXPECT_FALSE(rig.recorded.downloads[0].fallback);
  }
  {
    Rig rig;
    write_file(rig.shipped / std::string(kKey) / "weights.bin", std::string(3000, 'x'));
    rig.run();
    ASSERT_EQ(rig.recorded.downloads.size(), 1u);
    EXPECT_EQ(rig.recorded.downloads[0].phase, "failed");
    EXPECT_EQ(rig.recorded.downloads[0].source, "bundle");
    EXPECT_FALSE(rig.recorded.downloads[0].duration_secs);
    EXPECT_TRUE(rig.recorded.downloads[0].fallback);
  }
  {
    Rig rig;
    rig.install_marked_copy();
    rig.run();
    EXPECT_TRUE(rig.recorded.downloads.empty());
  }
}

// The launch check of a marked folder trusts the marker: content changed at
// the same size is not noticed, because no digest is computed.
TEST(Reconcile, MarkedFolderIsNotHashed) {
  Rig rig;
  rig.install_marked_copy();
  // Same size, so the check by size passes too; a length of 2999 would be caught, as in the table.
  write_file(rig.dest / "weights.bin", std::string(3000, 'z'));
  EXPECT_EQ(rig.run().served, bm::ServedBy::Folder);
  EXPECT_EQ(read_file(rig.dest / "weights.bin"), std::string(3000, 'z'));
  EXPECT_TRUE(rig.cloner.calls().empty());
}

// Only the manifest files are copied; the clone takes the tree as it is.
TEST(Reconcile, CopyTakesOnlyManifestFiles) {
  Rig rig;
  write_file(rig.shipped / std::string(kKey) / "extra.txt", "not listed");
  rig.cloner.refuse_all("refused");
  EXPECT_EQ(rig.run().served, bm::ServedBy::BundleCopy);
  EXPECT_FALSE(fs::exists(rig.dest / "extra.txt"));
}

TEST(Reconcile, LeftoversOfAnInterruptedLaunchGo) {
  Rig rig;
  // One leftover is half written and the other is a complete tree. Neither is used: the install
  // comes from the shipped root, and half must not turn up in it.
  write_tree(rig.models / ".bundle-tiny-model", {{"half", "x"}});
  write_tree(rig.models / ".bundle-old-tiny-model", rig.tree);
  EXPECT_EQ(rig.run().served, bm::ServedBy::Bundle);
  EXPECT_TRUE(rig.leftovers().empty());
  EXPECT_FALSE(fs::exists(rig.dest / "half"));
}

// A dest that links to a folder outside the models folder: the link is
// replaced (or removed), never followed into, and that folder keeps its files.
TEST(Reconcile, LinkToAnOutsideFolderIsReplacedAndItsFilesSurvive) {
  for (const bool with_shipped : {true, false}) {
    SCOPED_TRACE(with_shipped ? "replaced" : "removed");
    Rig rig;
    const fs::path outside = rig.home.path() / "outside";
    write_tree(outside, rig.tree);
    // The outside folder starts with matching files, so this change is what makes the check
    // through the link fail and brings the replace or remove step into play.
    write_file(outside / "weights.bin", "not the model");
    // Not in the manifest, so it would vanish if a removal followed the link and deleted the
    // target's contents.
    write_file(outside / "keep.txt", "mine");
    fs::create_directories(rig.models);
    fs::create_symlink(outside, rig.dest);
    const bm::Outcome outcome = rig.run(with_shipped);
    EXPECT_EQ(read_file(outside / "keep.txt"), "mine");
    EXPECT_EQ(read_file(outside / "weights.bin"), "not the model");
    EXPECT_EQ(read_file(outside / "config.json"), rig.tree.at("config.json"));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(rig.dest)));
    if (with_shipped) {
      EXPECT_EQ(outcome.served, bm::ServedBy::Bundle);
      EXPECT_TRUE(rig.dest_verified());
    } else {
      EXPECT_TRUE(outcome.bad_folder_removed);
      EXPECT_FALSE(fs::exists(fs::symlink_status(rig.dest)));
    }
  }
}

TEST(Reconcile, ModelsFolderThatCannotBeMadeIsARefusalWithoutTheErrorLine) {
  Rig rig;
  // A file named data blocks the creation of data/models beneath it, whichever user runs the test.
  write_file(rig.home.path() / "data", "a file where the data folder goes");
  const bm::Outcome outcome = rig.run();
  EXPECT_EQ(outcome.served, bm::ServedBy::Download);
  ASSERT_TRUE(outcome.refusal);
  EXPECT_TRUE(outcome.refusal->starts_with("models folder: ")) << *outcome.refusal;
  // This refusal says nothing against the shipped copy, so the line that blames it is left out.
  EXPECT_EQ(rig.log.count_containing("was refused"), 0u);
}

}  // namespace
}  // namespace brindor::testing
